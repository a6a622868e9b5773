/*
 * Implements datasets: field type names and value coercion, fields that hold the current or
 * appended row, parameter lists rebuilt from each statement, and the dataset's inactive, browse
 * and insert states. Open only describes the columns; rows are fetched by EnsureRows on the first
 * First, Next, Eof, count or field read. Append and Post hand the row to the connection's PostRow,
 * and the binding answers through LoadPostedValues or RestoreFailedRow. Each dataset registers
 * with its connection when built and unregisters when destroyed; a connection destroyed first
 * detaches its datasets, so their Connection() raises from then on.
 */
#include "qvDataSet.h"

#include <algorithm>
#include <cmath>

#include "qvDBText.h"
#include "qvFormat.h"
#include "qvSqlDialect.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvDataSet, TqvObject)

// ---------------------------------------------------------------- field types

const char* FieldTypeName(TFieldType type) {
  // Indexed by the enum value, so the order must match TFieldType entry for entry.
  static const char* const names[] = {
      "ftUnknown",     "ftString",    "ftSmallint",  "ftInteger",    "ftWord",     "ftBoolean",    "ftFloat",
      "ftCurrency",    "ftBCD",       "ftDate",      "ftTime",       "ftDateTime", "ftBytes",      "ftVarBytes",
      "ftAutoInc",     "ftBlob",      "ftMemo",      "ftGraphic",    "ftFmtMemo",  "ftParadoxOle", "ftDBaseOle",
      "ftTypedBinary", "ftCursor",    "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",        "ftArray",
      "ftReference",   "ftDataSet",   "ftOraBlob",   "ftOraClob",    "ftVariant",  "ftInterface",  "ftIDispatch",
      "ftGuid",        "ftTimeStamp", "ftFMTBcd"};
  auto i = static_cast<size_t>(type);
  // A value past the 38 names, such as a cast 40, reads as "ftUnknown" instead of indexing past
  // the array.
  return i < sizeof names / sizeof names[0] ? names[i] : "ftUnknown";
}

bool IsTextFieldType(TFieldType t) {
  return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftFixedChar || t == ftWideString || t == ftGuid;
}

// Checks run in this order: null and text first, then text, integer, float, Boolean and date field
// kinds; any other kind keeps the value as given.
TqvVariant CoerceToFieldType(TFieldType type, const TqvVariant& value) {
  switch (value.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return TqvVariant::Null();
    case TqvVarType::String: return value;  // the database converts text
    default: break;
  }
  if (IsTextFieldType(type)) return TqvVariant(value.AsString());
  if (IsIntegerFieldType(type)) {
    // A Boolean becomes 1 or 0: true set into an ftInteger field stores the integer 1.
    if (value.Type() == TqvVarType::Boolean) return TqvVariant(value.BoolValue() ? 1 : 0);
    return TqvVariant(static_cast<long long>(value.AsInt64()));
  }
  if (IsFloatFieldType(type)) {
    // An integer stays an integer variant in a float field; only other kinds go through AsFloat.
    if (value.Type() == TqvVarType::Integer) return value;
    if (value.Type() == TqvVarType::Boolean) return TqvVariant(value.BoolValue() ? 1 : 0);
    return TqvVariant(value.AsFloat());
  }
  if (type == ftBoolean) return TqvVariant(value.AsBoolean());
  if (IsDateFieldType(type)) {
    // A number is a workbook day number, which only the binding can read:
    // it knows the date system the number counts in.
    if (value.Type() == TqvVarType::Integer || value.Type() == TqvVarType::Float) return value;
    // A Boolean has no date meaning and is refused, unlike the 1/0 given to number fields.
    if (value.Type() == TqvVarType::Boolean)
      throw EConvertError("Could not convert variant of type (Boolean) into type (Date)");
    return TqvVariant::FromDateTime(value.AsDateTime());
  }
  return value;
}

// ---------------------------------------------------------------- TqvField

TqvField::TqvField(TqvDataSet& dataSet, TqvFieldDef def, int index)
    : FDataSet(&dataSet), FDef(std::move(def)), FIndex(index), FValue(TqvVariant::Null()) {}

namespace {
// One shared null, returned by reference, lets Value() return a const reference for unset fields
// without a temporary.
const TqvVariant& NullValue() {
  static const TqvVariant null = TqvVariant::Null();
  return null;
}
}  // namespace

const TqvVariant& TqvField::BrowsedValue() const {
  // Eof is called for its side effect: EnsureRows fetches and loads the cursor's row into FValue.
  // The state check keeps a closed dataset from raising here.
  if (FDataSet->State() == dsBrowse) FDataSet->Eof();  // fetches the rows on first need
  return FValue;
}

const TqvVariant& TqvField::UnsetValue() { return NullValue(); }

void TqvField::SetValue(const TqvVariant& value) {
  // Only dsInsert is accepted; no state edits rows that were read.
  if (FDataSet->State() != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  if (value.Type() == TqvVarType::String) FValue = value;  // text is kept as it is
  else FValue = CoerceToFieldType(FDef.DataType, value);
  FAssigned = true;
}

void TqvField::SetText(std::string_view text) {
  if (FDataSet->State() != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  // Assigns into the existing variant instead of building a new one.
  FValue.AssignString(text);
  FAssigned = true;
}

// A value already of the field's kind is moved in. An integer for a float field still goes through
// CoerceToFieldType, which returns it unchanged.
void TqvField::SetValue(TqvVariant&& value) {
  if (FDataSet->State() != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  TqvVarType kind = value.Type();
  // Text, and numbers already of the field's kind, are kept as they are.
  if (kind == TqvVarType::String || (kind == TqvVarType::Float && IsFloatFieldType(FDef.DataType)) ||
      (kind == TqvVarType::Integer && IsIntegerFieldType(FDef.DataType)))
    FValue = std::move(value);
  else FValue = CoerceToFieldType(FDef.DataType, value);
  FAssigned = true;
}

// ---------------------------------------------------------------- parameters

TqvParam& TqvParams::Items(int index) const {
  // Negative or too large indexes raise instead of reaching the vector.
  if (index < 0 || index >= Count()) throw EDatabaseError(Format("List index out of bounds (%d)", index));
  return *FItems[static_cast<size_t>(index)];
}

TqvParam* TqvParams::FindParam(std::string_view name) const {
  for (auto& p : FItems)
    if (SameAnsiText(p->Name(), name)) return p.get();
  return nullptr;
}

TqvParam& TqvParams::ParamByName(std::string_view name) const {
  TqvParam* p = FindParam(name);
  if (!p) throw EDatabaseError(Format("Parameter '%s' not found", std::string(name)));
  return *p;
}

// Builds the new list in the order of `names`, taking values from old entries matched ignoring
// ASCII case; new names start empty. FItems is replaced only at the end, so FindParam searches the
// old list throughout.
void TqvParams::Rebuild(const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<TqvParam>> items;
  for (const std::string& name : names) {
    auto p = std::make_unique<TqvParam>(name);
    if (TqvParam* old = FindParam(name)) p->SetValue(old->Value());
    items.push_back(std::move(p));
  }
  FItems = std::move(items);
}

// ---------------------------------------------------------------- TqvDataSet

TqvDataSet::TqvDataSet(TqvNativeConnection& connection) : FConnection(&connection) { connection.Register(this); }

TqvDataSet::~TqvDataSet() {
  // A detached dataset has no connection to flush or unregister from.
  if (!FConnection) return;
  // Rows still buffered are written as they would have been row by row;
  // a refusal here cannot be reported any more and is dropped.
  try {
    // Flushes every buffered row of the connection, not only this dataset's.
    if (FConnection->HasPendingRows()) FConnection->FlushPosts();
  } catch (...) {
  }
  // Without this, the connection's DetachAll would later call into a destroyed dataset.
  FConnection->Unregister(this);
}

TqvNativeConnection& TqvDataSet::Connection() const {
  if (!FConnection) throw EDatabaseError("The dataset's connection no longer exists");
  return *FConnection;
}

void TqvDataSet::SetSQL(const std::string& text) {
  // Closing first drops the old statement's fields and rows; it may raise while flushing buffered
  // rows.
  Close();
  FSQL = text;
  std::vector<std::string> names;
  FParsed = ParseSQLParams(FSQL, names);
  FParams.Rebuild(names);
}

void TqvDataSet::AddSQL(const std::string& text) { SetSQL(FSQL.empty() ? text : FSQL + "\n" + text); }

void TqvDataSet::CheckActive() const {
  if (FState == dsInactive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TqvDataSet::Open() {
  // Opening an open dataset does nothing and does not run the statement again; Close then Open to
  // reread.
  if (Active()) return;
  std::vector<TqvFieldDef> defs;
  Connection().Describe(FParsed, FParams, defs);
  // Statements without a result set belong in ExecSQL.
  if (defs.empty()) throw EDatabaseError("The statement returns no result set");
  FFields.clear();
  for (size_t i = 0; i < defs.size(); ++i)
    FFields.push_back(std::make_unique<TqvField>(*this, std::move(defs[i]), static_cast<int>(i)));
  FUpdateTable = ParseSelectTable(FSQL);
  // Rows are not fetched yet. Fetch later runs with the parameter values current at the first
  // read, not those seen by Describe.
  FFetched = false;
  FRows.clear();
  FCursor = 0;
  FShowingCursor = true;
  FState = dsBrowse;
}

void TqvDataSet::Close() {
  if (!Active()) return;
  // A row being appended when Close is called is dropped, not posted.
  if (FState == dsInsert) Cancel();
  // Buffered rows go out first; when one is refused the dataset stays open
  // so the caller can still read the refused row.
  if (FConnection && FConnection->HasPendingRows()) FConnection->FlushPosts();
  // State is cleared only after a successful flush.
  FState = dsInactive;
  FFields.clear();
  FRows.clear();
  FFetched = false;
  FUpdateTable.clear();
}

int64_t TqvDataSet::ExecSQL() {
  Close();
  FRowsAffected = Connection().Execute(FParsed, FParams);
  return FRowsAffected;
}

void TqvDataSet::FieldIndexOutOfBounds(int index) {
  throw EDatabaseError(Format("List index out of bounds (%d)", index));
}

TqvField* TqvDataSet::FindField(std::string_view name) const {
  for (auto& f : FFields)
    if (SameAnsiText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TqvField& TqvDataSet::FieldByName(std::string_view name) const {
  TqvField* f = FindField(name);
  if (!f) throw EDatabaseError(Format("Field '%s' not found", std::string(name)));
  return *f;
}

void TqvDataSet::EnsureRows() const {
  if (FFetched) return;
  // Reading methods are const while fetching fills the mutable row cache.
  auto* self = const_cast<TqvDataSet*>(this);
  std::vector<TqvFieldDef> defs;
  defs.reserve(FFields.size());
  for (auto& f : FFields) defs.push_back(f->Def());
  FRows.clear();
  self->Connection().Fetch(FParsed, FParams, defs, FRows);
  FFetched = true;
  FCursor = 0;
  // When the fields show a posted row, it is not overwritten by row 0.
  if (FShowingCursor) LoadRow(0);
}

void TqvDataSet::LoadRow(size_t index) const {
  // Past the end, or on an empty result, every field reads null.
  if (index >= FRows.size()) {
    for (auto& f : FFields) f->FValue = TqvVariant::Null();
    return;
  }
  const auto& row = FRows[index];
  // A row shorter than the field list is padded with nulls.
  for (size_t i = 0; i < FFields.size(); ++i) FFields[i]->FValue = i < row.size() ? row[i] : TqvVariant::Null();
}

void TqvDataSet::First() {
  CheckActive();
  // A pending appended row is posted before the cursor moves; a refusal raises before moving.
  if (FState == dsInsert) Post();
  EnsureRows();
  FCursor = 0;
  FShowingCursor = true;
  LoadRow(0);
}

void TqvDataSet::Next() {
  CheckActive();
  if (FState == dsInsert) Post();
  EnsureRows();
  // After a Post the fields show the posted row, so the first Next shows the cursor's row again
  // without advancing: with the cursor at 2, Append, Post, Next shows row 2.
  if (!FShowingCursor) {
    FShowingCursor = true;
    LoadRow(FCursor);
    return;
  }
  // The cursor stops at FRows.size(), where Eof is true; stepping off the last row leaves its
  // values in the fields.
  if (FCursor < FRows.size()) ++FCursor;
  if (FCursor < FRows.size()) LoadRow(FCursor);
}

bool TqvDataSet::Eof() const {
  CheckActive();
  EnsureRows();
  return FCursor >= FRows.size();
}

bool TqvDataSet::IsEmpty() const {
  CheckActive();
  EnsureRows();
  return FRows.empty();
}

int64_t TqvDataSet::RecordCount() const {
  CheckActive();
  EnsureRows();
  return static_cast<int64_t>(FRows.size());
}

void TqvDataSet::Append() {
  CheckActive();
  if (FReadOnly) throw EDatabaseError("Cannot modify a read-only dataset");
  if (FUpdateTable.empty()) throw EDatabaseError("Cannot append: the statement reads no single table");
  // A refused pending row raises here and stays in the fields.
  if (FState == dsInsert) Post();
  // Values are kept so their buffers are reused; Value() reads unassigned fields as null.
  for (auto& f : FFields) f->FAssigned = false;
  FState = dsInsert;
  FShowingCursor = false;
  if (OnNewRecord) OnNewRecord(*this);
}

void TqvDataSet::PostCommon(bool returning) {
  if (FState != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  if (BeforePost) BeforePost(*this);
  // Deferred Post passes (true, false); plain Post without deferral and PostReturning pass (false,
  // true), so the server's values are loaded back.
  Connection().PostRow(*this, FDeferredPost && !returning, returning || !FDeferredPost);
  // A buffered row returns still in insert state; FShowingCursor stays false, so the fields keep
  // showing the posted row.
  if (FState == dsInsert) FState = dsBrowse;
}

void TqvDataSet::Post() { PostCommon(false); }
void TqvDataSet::PostReturning() { PostCommon(true); }

void TqvDataSet::Cancel() {
  if (FState != dsInsert) return;
  FState = dsBrowse;
  FShowingCursor = true;
  // Without fetched rows the fields are nulled; the next read fetches and loads row 0.
  if (FFetched) LoadRow(FCursor);
  else
    for (auto& f : FFields) f->FValue = TqvVariant::Null();
}

void TqvDataSet::SetDeferredPost(bool value) {
  // Switching deferral off sends buffered rows first, so rows posted afterward cannot overtake
  // them.
  if (FDeferredPost && !value && FConnection && FConnection->HasPendingRows()) FConnection->FlushPosts();
  FDeferredPost = value;
}

void TqvDataSet::FlushPosts() { Connection().FlushPosts(); }

std::vector<int> TqvDataSet::AssignedFields() const {
  std::vector<int> out;
  AssignedFields(out);
  return out;
}

// Indexes come out in ascending field order.
void TqvDataSet::AssignedFields(std::vector<int>& out) const {
  out.clear();
  for (auto& f : FFields)
    if (f->FAssigned) out.push_back(f->FIndex);
}

void TqvDataSet::LoadPostedValues(std::vector<TqvVariant> values) {
  // Values beyond the field count are ignored; missing ones leave fields as they are.
  for (size_t i = 0; i < values.size() && i < FFields.size(); ++i) {
    FFields[i]->FValue = std::move(values[i]);
    FFields[i]->FAssigned = true;
  }
  // FShowingCursor is left false, so the fields keep showing the written row.
  FState = dsBrowse;
}

void TqvDataSet::RestoreFailedRow(const std::vector<int>& fieldIndexes, std::vector<TqvVariant> values) {
  // A dataset already closed keeps no refused row.
  if (FState == dsInactive) return;
  for (auto& f : FFields) {
    f->FValue = TqvVariant::Null();
    f->FAssigned = false;
  }
  for (size_t i = 0; i < fieldIndexes.size() && i < values.size(); ++i) {
    // at() raises std::out_of_range for an index beyond the fields.
    auto& f = FFields.at(static_cast<size_t>(fieldIndexes[i]));
    f->FValue = std::move(values[i]);
    f->FAssigned = true;
  }
  // The refused row is shown in insert state, ready to be read or posted again.
  FState = dsInsert;
  FShowingCursor = false;
}

// ---------------------------------------------------------------- TqvNativeConnection

TqvNativeConnection::~TqvNativeConnection() { DetachAll(); }

void TqvNativeConnection::Register(TqvDataSet* dataSet) { FDataSets.push_back(dataSet); }

void TqvNativeConnection::Unregister(TqvDataSet* dataSet) {
  // Removes every occurrence of the dataset.
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TqvNativeConnection::DetachAll() {
  // Each dataset's pointer is nulled, so its later Connection() raises and its destructor skips
  // flushing.
  for (TqvDataSet* ds : FDataSets) ds->Detach();
  FDataSets.clear();
}

const TqvSqlDialect& TqvNativeConnection::Dialect() const {
  static const TqvGenericDialect generic;
  return generic;
}

void TqvNativeConnection::ExecuteDeferred(const TqvSQLText& sql, const TqvParams& params, TqvDataSet* owner,
                                          int64_t tag, const TRowUpdate*) {
  try {
    Execute(sql, params);
  } catch (const EPostError&) {
    throw;  // a deferred row sent before it, refused
  } catch (const EDatabaseError& e) {
    // This default ignores `shape` and reports the statement's own tag and owner.
    throw EPostError(e.Message(), tag, owner);
  }
}

int64_t TqvNativeConnection::ExecuteText(const std::string& sql) {
  TqvSQLText text;
  // The whole text goes in the first chunk, with no parameters.
  text.Chunks[0] = sql;
  return Execute(text, TqvParams());
}
