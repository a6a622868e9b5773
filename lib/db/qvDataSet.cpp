#include "qvDataSet.h"

#include <algorithm>
#include <cmath>

#include "qvDBText.h"
#include "qvFormat.h"

using qvdb::AnsiCharLength;
using qvdb::SameText;

QV_IMPLEMENT_ABSTRACT_CLASS(TqvDataSet, TqvObject)

// ---------------------------------------------------------------- field types

const char* FieldTypeName(TFieldType type) {
  static const char* const names[] = {
      "ftUnknown",   "ftString",    "ftSmallint",    "ftInteger",   "ftWord",     "ftBoolean",  "ftFloat",
      "ftCurrency",  "ftBCD",       "ftDate",        "ftTime",      "ftDateTime", "ftBytes",    "ftVarBytes",
      "ftAutoInc",   "ftBlob",      "ftMemo",        "ftGraphic",   "ftFmtMemo",  "ftParadoxOle", "ftDBaseOle",
      "ftTypedBinary", "ftCursor",  "ftFixedChar",   "ftWideString", "ftLargeint", "ftADT",     "ftArray",
      "ftReference", "ftDataSet",   "ftOraBlob",     "ftOraClob",   "ftVariant",  "ftInterface", "ftIDispatch",
      "ftGuid",      "ftTimeStamp", "ftFMTBcd"};
  auto i = static_cast<size_t>(type);
  return i < sizeof names / sizeof names[0] ? names[i] : "ftUnknown";
}

bool IsTextFieldType(TFieldType t) {
  return t == ftString || t == ftMemo || t == ftFmtMemo || t == ftFixedChar || t == ftWideString || t == ftGuid;
}

TqvVariant CoerceToFieldType(TFieldType type, const TqvVariant& value) {
  switch (value.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return TqvVariant::Null();
    case TqvVarType::String: return value;  // the database converts text
    default: break;
  }
  if (IsTextFieldType(type)) return TqvVariant(value.AsString());
  if (IsIntegerFieldType(type)) {
    if (value.Type() == TqvVarType::Boolean) return TqvVariant(value.BoolValue() ? 1 : 0);
    return TqvVariant(static_cast<long long>(value.AsInt64()));
  }
  if (IsFloatFieldType(type)) {
    if (value.Type() == TqvVarType::Integer) return value;
    if (value.Type() == TqvVarType::Boolean) return TqvVariant(value.BoolValue() ? 1 : 0);
    return TqvVariant(value.AsFloat());
  }
  if (type == ftBoolean) return TqvVariant(value.AsBoolean());
  if (IsDateFieldType(type)) {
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
const TqvVariant& NullValue() {
  static const TqvVariant null = TqvVariant::Null();
  return null;
}
}  // namespace

const TqvVariant& TqvField::BrowsedValue() const {
  if (FDataSet->State() == dsBrowse) FDataSet->Eof();  // fetches the rows on first need
  return FValue;
}

const TqvVariant& TqvField::UnsetValue() { return NullValue(); }

void TqvField::SetValue(const TqvVariant& value) {
  if (FDataSet->State() != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  if (value.Type() == TqvVarType::String) FValue = value;  // text is kept as it is
  else FValue = CoerceToFieldType(FDef.DataType, value);
  FAssigned = true;
}

void TqvField::SetText(std::string_view text) {
  if (FDataSet->State() != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  FValue.AssignString(text);
  FAssigned = true;
}

void TqvField::SetValue(TqvVariant&& value) {
  if (FDataSet->State() != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  TqvVarType kind = value.Type();
  // Text, and numbers already of the field's kind, are kept as they are.
  if (kind == TqvVarType::String || (kind == TqvVarType::Float && IsFloatFieldType(FDef.DataType)) ||
      (kind == TqvVarType::Integer && IsIntegerFieldType(FDef.DataType)))
    FValue = std::move(value);
  else
    FValue = CoerceToFieldType(FDef.DataType, value);
  FAssigned = true;
}

// ---------------------------------------------------------------- parameters

TqvParam& TqvParams::Items(int index) const {
  if (index < 0 || index >= Count()) throw EDatabaseError(Format("List index out of bounds (%d)", index));
  return *FItems[static_cast<size_t>(index)];
}

TqvParam* TqvParams::FindParam(std::string_view name) const {
  for (auto& p : FItems)
    if (SameText(p->Name(), name)) return p.get();
  return nullptr;
}

TqvParam& TqvParams::ParamByName(std::string_view name) const {
  TqvParam* p = FindParam(name);
  if (!p) throw EDatabaseError(Format("Parameter '%s' not found", std::string(name)));
  return *p;
}

void TqvParams::Rebuild(const std::vector<std::string>& names) {
  std::vector<std::unique_ptr<TqvParam>> items;
  for (const std::string& name : names) {
    auto p = std::make_unique<TqvParam>(name);
    if (TqvParam* old = FindParam(name)) p->SetValue(old->Value());
    items.push_back(std::move(p));
  }
  FItems = std::move(items);
}

std::string TqvSQLText::Render(const std::function<std::string(int, int)>& marker) const {
  std::string out = Chunks[0];
  for (size_t i = 0; i < Refs.size(); ++i) {
    int param = Refs[i];
    int occurrence = static_cast<int>(std::count(Refs.begin(), Refs.begin() + static_cast<ptrdiff_t>(i), param));
    out += marker(param, occurrence);
    out += Chunks[i + 1];
  }
  return out;
}

namespace {

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

// Skips a quoted run or a comment starting at `i`; returns the index after
// it, or `i` when nothing starts there.
size_t SkipQuotedOrComment(std::string_view s, size_t i) {
  const char* base = s.data();
  const char* end = base + s.size();
  char c = s[i];
  char close = 0;
  if (c == '\'' || c == '"' || c == '`') close = c;
  else if (c == '[') close = ']';
  if (close) {
    size_t j = i + 1;
    while (j < s.size()) {
      size_t n = AnsiCharLength(base + j, end);
      if (n == 1 && s[j] == close) {
        if (j + 1 < s.size() && s[j + 1] == close) {  // doubled quote
          j += 2;
          continue;
        }
        return j + 1;
      }
      j += n;
    }
    return s.size();
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    size_t j = s.find('\n', i);
    return j == std::string_view::npos ? s.size() : j + 1;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    size_t j = s.find("*/", i + 2);
    return j == std::string_view::npos ? s.size() : j + 2;
  }
  return i;
}

}  // namespace

TqvSQLText ParseSQLParams(std::string_view sql, std::vector<std::string>& names) {
  TqvSQLText out;
  names.clear();
  const char* end = sql.data() + sql.size();
  size_t i = 0;
  size_t chunkStart = 0;
  while (i < sql.size()) {
    size_t skipped = SkipQuotedOrComment(sql, i);
    if (skipped != i) {
      i = skipped;
      continue;
    }
    if (sql[i] == ':') {
      if (i + 1 < sql.size() && (sql[i + 1] == ':' || sql[i + 1] == '=')) {
        i += 2;
        continue;
      }
      size_t j = i + 1;
      while (j < sql.size() && IsNameByte(static_cast<unsigned char>(sql[j]))) j += AnsiCharLength(sql.data() + j, end);
      if (j > i + 1 && !(i > 0 && sql[i - 1] == ':')) {
        std::string name(sql.substr(i + 1, j - i - 1));
        out.Chunks.back().append(sql.substr(chunkStart, i - chunkStart));
        int index = -1;
        for (size_t k = 0; k < names.size(); ++k)
          if (SameText(names[k], name)) index = static_cast<int>(k);
        if (index < 0) {
          index = static_cast<int>(names.size());
          names.push_back(name);
        }
        out.Refs.push_back(index);
        out.Chunks.emplace_back();
        chunkStart = i = j;
        continue;
      }
    }
    i += AnsiCharLength(sql.data() + i, end);
  }
  out.Chunks.back().append(sql.substr(chunkStart));
  return out;
}

namespace {

// A small tokenizer for the leading words of a statement.
class TSqlScanner {
 public:
  explicit TSqlScanner(std::string_view s) : FS(s) {}
  void SkipBlanks() {
    while (FPos < FS.size()) {
      unsigned char c = static_cast<unsigned char>(FS[FPos]);
      if (c <= ' ') {
        ++FPos;
        continue;
      }
      if ((c == '-' && Peek(1) == '-') || (c == '/' && Peek(1) == '*')) {
        FPos = SkipQuotedOrComment(FS, FPos);
        continue;
      }
      break;
    }
  }
  bool AtEnd() const { return FPos >= FS.size(); }
  char Current() const { return FS[FPos]; }
  char Peek(size_t ahead) const { return FPos + ahead < FS.size() ? FS[FPos + ahead] : '\0'; }
  size_t Pos() const { return FPos; }
  void SetPos(size_t p) { FPos = p; }
  // A bare word (letters, digits, _, $, #, @, multibyte) at the position.
  std::string_view Word() {
    size_t start = FPos;
    const char* end = FS.data() + FS.size();
    while (FPos < FS.size()) {
      unsigned char c = static_cast<unsigned char>(FS[FPos]);
      if (!(IsNameByte(c) || c == '$' || c == '#' || c == '@')) break;
      FPos += AnsiCharLength(FS.data() + FPos, end);
    }
    return FS.substr(start, FPos - start);
  }
  std::string_view Text() const { return FS; }

 private:
  std::string_view FS;
  size_t FPos = 0;
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

std::string LeadingKeyword(std::string_view sql) {
  TSqlScanner sc(sql);
  for (;;) {
    sc.SkipBlanks();
    if (!sc.AtEnd() && sc.Current() == '(') {
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    break;
  }
  return sc.AtEnd() ? std::string() : Lower(sc.Word());
}

std::string ParseSelectTable(std::string_view sql) {
  TSqlScanner sc(sql);
  sc.SkipBlanks();
  if (Lower(sc.Word()) != "select") return {};
  int depth = 0;
  for (;;) {
    sc.SkipBlanks();
    if (sc.AtEnd()) return {};
    char c = sc.Current();
    size_t skipped = SkipQuotedOrComment(sc.Text(), sc.Pos());
    if (skipped != sc.Pos()) {
      sc.SetPos(skipped);
      continue;
    }
    if (c == '(') {
      ++depth;
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    if (c == ')') {
      --depth;
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    std::string_view w = sc.Word();
    if (w.empty()) {
      sc.SetPos(sc.Pos() + AnsiCharLength(sc.Text().data() + sc.Pos(), sc.Text().data() + sc.Text().size()));
      continue;
    }
    if (depth == 0 && Lower(w) == "from") break;
  }
  sc.SkipBlanks();
  size_t start = sc.Pos();
  for (;;) {
    if (sc.AtEnd()) break;
    char c = sc.Current();
    if (c == '"' || c == '[' || c == '`') {
      sc.SetPos(SkipQuotedOrComment(sc.Text(), sc.Pos()));
    } else if (sc.Word().empty()) {
      break;
    }
    if (!sc.AtEnd() && sc.Current() == '.') {
      sc.SetPos(sc.Pos() + 1);
      continue;
    }
    break;
  }
  return std::string(sql.substr(start, sc.Pos() - start));
}

// ---------------------------------------------------------------- TqvDataSet

TqvDataSet::TqvDataSet(TqvNativeConnection& connection) : FConnection(&connection) {
  connection.Register(this);
}

TqvDataSet::~TqvDataSet() {
  if (!FConnection) return;
  // Rows still buffered are written as they would have been row by row;
  // a refusal here cannot be reported any more and is dropped.
  try {
    if (FConnection->HasPendingRows()) FConnection->FlushPosts();
  } catch (...) {
  }
  FConnection->Unregister(this);
}

TqvNativeConnection& TqvDataSet::Connection() const {
  if (!FConnection) throw EDatabaseError("The dataset's connection no longer exists");
  return *FConnection;
}

void TqvDataSet::SetSQL(const std::string& text) {
  Close();
  FSQL = text;
  std::vector<std::string> names;
  FParsed = ParseSQLParams(FSQL, names);
  FParams.Rebuild(names);
}

void TqvDataSet::AddSQL(const std::string& text) {
  SetSQL(FSQL.empty() ? text : FSQL + "\n" + text);
}

void TqvDataSet::CheckActive() const {
  if (FState == dsInactive) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TqvDataSet::Open() {
  if (Active()) return;
  std::vector<TqvFieldDef> defs;
  Connection().Describe(FParsed, FParams, defs);
  if (defs.empty()) throw EDatabaseError("The statement returns no result set");
  FFields.clear();
  for (size_t i = 0; i < defs.size(); ++i)
    FFields.push_back(std::make_unique<TqvField>(*this, std::move(defs[i]), static_cast<int>(i)));
  FUpdateTable = ParseSelectTable(FSQL);
  FFetched = false;
  FRows.clear();
  FCursor = 0;
  FShowingCursor = true;
  FState = dsBrowse;
}

void TqvDataSet::Close() {
  if (!Active()) return;
  if (FState == dsInsert) Cancel();
  // Buffered rows go out first; when one is refused the dataset stays open
  // so the caller can still read the refused row.
  if (FConnection && FConnection->HasPendingRows()) FConnection->FlushPosts();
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
    if (SameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

TqvField& TqvDataSet::FieldByName(std::string_view name) const {
  TqvField* f = FindField(name);
  if (!f) throw EDatabaseError(Format("Field '%s' not found", std::string(name)));
  return *f;
}

void TqvDataSet::EnsureRows() const {
  if (FFetched) return;
  auto* self = const_cast<TqvDataSet*>(this);
  std::vector<TqvFieldDef> defs;
  defs.reserve(FFields.size());
  for (auto& f : FFields) defs.push_back(f->Def());
  FRows.clear();
  self->Connection().Fetch(FParsed, FParams, defs, FRows);
  FFetched = true;
  FCursor = 0;
  if (FShowingCursor) LoadRow(0);
}

void TqvDataSet::LoadRow(size_t index) const {
  if (index >= FRows.size()) {
    for (auto& f : FFields) f->FValue = TqvVariant::Null();
    return;
  }
  const auto& row = FRows[index];
  for (size_t i = 0; i < FFields.size(); ++i) FFields[i]->FValue = i < row.size() ? row[i] : TqvVariant::Null();
}

void TqvDataSet::First() {
  CheckActive();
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
  if (!FShowingCursor) {
    FShowingCursor = true;
    LoadRow(FCursor);
    return;
  }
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
  if (FState == dsInsert) Post();
  for (auto& f : FFields) f->FAssigned = false;
  FState = dsInsert;
  FShowingCursor = false;
  if (OnNewRecord) OnNewRecord(*this);
}

void TqvDataSet::PostCommon(bool returning) {
  if (FState != dsInsert) throw EDatabaseError("Dataset not in edit or insert mode");
  if (BeforePost) BeforePost(*this);
  Connection().PostRow(*this, FDeferredPost && !returning, returning || !FDeferredPost);
  if (FState == dsInsert) FState = dsBrowse;
}

void TqvDataSet::Post() { PostCommon(false); }
void TqvDataSet::PostReturning() { PostCommon(true); }

void TqvDataSet::Cancel() {
  if (FState != dsInsert) return;
  FState = dsBrowse;
  FShowingCursor = true;
  if (FFetched) LoadRow(FCursor);
  else
    for (auto& f : FFields) f->FValue = TqvVariant::Null();
}

void TqvDataSet::SetDeferredPost(bool value) {
  if (FDeferredPost && !value && FConnection && FConnection->HasPendingRows()) FConnection->FlushPosts();
  FDeferredPost = value;
}

void TqvDataSet::FlushPosts() { Connection().FlushPosts(); }

std::vector<int> TqvDataSet::AssignedFields() const {
  std::vector<int> out;
  AssignedFields(out);
  return out;
}

void TqvDataSet::AssignedFields(std::vector<int>& out) const {
  out.clear();
  for (auto& f : FFields)
    if (f->FAssigned) out.push_back(f->FIndex);
}

void TqvDataSet::LoadPostedValues(std::vector<TqvVariant> values) {
  for (size_t i = 0; i < values.size() && i < FFields.size(); ++i) {
    FFields[i]->FValue = std::move(values[i]);
    FFields[i]->FAssigned = true;
  }
  FState = dsBrowse;
}

void TqvDataSet::RestoreFailedRow(const std::vector<int>& fieldIndexes, std::vector<TqvVariant> values) {
  if (FState == dsInactive) return;
  for (auto& f : FFields) {
    f->FValue = TqvVariant::Null();
    f->FAssigned = false;
  }
  for (size_t i = 0; i < fieldIndexes.size() && i < values.size(); ++i) {
    auto& f = FFields.at(static_cast<size_t>(fieldIndexes[i]));
    f->FValue = std::move(values[i]);
    f->FAssigned = true;
  }
  FState = dsInsert;
  FShowingCursor = false;
}

// ---------------------------------------------------------------- TqvNativeConnection

TqvNativeConnection::~TqvNativeConnection() { DetachAll(); }

void TqvNativeConnection::Register(TqvDataSet* dataSet) { FDataSets.push_back(dataSet); }

void TqvNativeConnection::Unregister(TqvDataSet* dataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TqvNativeConnection::DetachAll() {
  for (TqvDataSet* ds : FDataSets) ds->Detach();
  FDataSets.clear();
}

int64_t TqvNativeConnection::ExecuteText(const std::string& sql) {
  TqvSQLText text;
  text.Chunks[0] = sql;
  return Execute(text, TqvParams());
}
