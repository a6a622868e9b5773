#include "qvExcelIO.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "qvCodePage.h"
#include "qvDateTime.h"
#include "qvExcel.h"
#include "qvFieldConvert.h"
#include "qvFormat.h"
#include "qvMQDB.h"
#include "qvProfileConfig.h"
#include "qvProfileValidationConfig.h"
#include "qvSqlDialect.h"
#include "qvUtils.h"

// A line-level failure: already carries the line message (and is on the
// clipboard), so no outer handler wraps it again.
QV_DECLARE_ERROR(EImportLineError, EImportError);

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The file name without its folder (either separator).
std::string ExtractFileName(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

// ============================================================== TqvRefTableCache

QV_IMPLEMENT_CLASS(TqvRefTableCache, TqvObject)

TqvRefTableCache::TqvRefTableCache() = default;
TqvRefTableCache::~TqvRefTableCache() = default;

bool TqvRefTableCache::TryGet(const TqvVariant& value, TqvVariant& key) const {
  if (value.IsNullOrUnassigned()) {
    key = TqvVariant::Null();
    return true;
  }
  std::string text = value.AsString();
  std::string_view t = TrimBlanks(text);
  if (t.empty()) {
    key = TqvVariant::Null();
    return true;
  }
  std::string_view stored;
  if (!FKeys.Find(t, stored)) return false;
  key = TqvVariant(std::string(stored));
  return true;
}

void TqvRefTableCache::Add(const TqvVariant& value, const TqvVariant& key) {
  std::string text = value.AsString();
  if (Journal) {
    std::string_view stored;
    Journal->push_back(
        {this, text, FKeys.Find(text, stored) ? std::optional<std::string>(std::string(stored)) : std::nullopt});
  }
  FKeys.Put(text, key.AsString());
}

void TqvRefTableCache::Restore(const std::string& value, const std::optional<std::string>& key) {
  if (key) FKeys.Put(value, *key);
  else FKeys.Erase(value);
}

// ============================================================== TqvJoinTableList

TqvJoinTableList::TqvJoinTableList(TqvExeclImport& run, const std::string& listText, const std::string& tableName,
                                   bool truncate)
    : FTableName(tableName) {
  for (const std::string& item : SplitCommaList(listText)) {
    std::string name(TrimBlanks(item));
    auto query = run.NewQuery();
    TqvDBQueryAdapter& q = *query;
    FQueries[name] = std::move(query);
    // A join table is emptied whenever its Table is imported, whatever
    // KeepOldData or Preload say, unless the Table changes stored rows:
    // their join rows stay with them.
    run.OpenTable(q, name, truncate);
  }
}

TqvJoinTableList::~TqvJoinTableList() = default;

TqvDataSet* TqvJoinTableList::Find(const std::string& name) const {
  auto it = FQueries.find(name);
  return it == FQueries.end() ? nullptr : &it->second->DataSet();
}

TqvDataSet& TqvJoinTableList::Get(const std::string& name) const {
  TqvDataSet* ds = Find(name);
  if (!ds) throw EImportError(Format("目标表“%s”没有定义关联表“%s”"_ansi, FTableName, name));
  return *ds;
}

void TqvJoinTableList::AppendAll() {
  for (auto& [name, query] : FQueries) query->DataSet().Append();
}

void TqvJoinTableList::PostAll() {
  for (auto& [name, query] : FQueries) query->DataSet().Post();
}

std::vector<TqvDataSet*> TqvJoinTableList::DataSets() const {
  std::vector<TqvDataSet*> out;
  for (auto& [name, query] : FQueries) out.push_back(&query->DataSet());
  return out;
}

// ============================================================== TqvExeclImport

// A column specification: a Field's Source, or one of its
// UsePriorFieldsIfEmpty columns.
struct TqvExeclImport::TColumnSpec {
  std::string Text;
  std::vector<std::string> Items;  // the comma list, untrimmed
  std::string LastKey;             // table Source + "." + Text
  // Positions of the Items (then of the whole Text) among the sheet's
  // field names, for the sheet of generation Generation; -1 for none.
  static constexpr size_t kWhole = static_cast<size_t>(-1);
  mutable std::vector<int> Index;
  mutable uint64_t Generation = 0;
};

// What a Field's attributes say, worked out once: the column specifications
// it reads (its Source first, then the UsePriorFieldsIfEmpty items), its
// expression, and where its value goes.
struct TqvExeclImport::TFieldPlan {
  TqvProfileTableField* Field = nullptr;
  TqvProfileTable* Table = nullptr;
  bool IsExpression = false;
  std::string Expression;
  std::vector<TColumnSpec> Specs;  // [0] Source, then the prior columns
  bool UseLast = false;
  // Only the Source's column is read: no fallbacks, nothing remembered.
  bool SingleColumn = false;
  // SingleColumn, one column named, no expression or reference table: the
  // cell's text goes straight into the field.
  bool Direct = false;
  // Target: a join table's name and field, or the field of the row itself.
  bool ToJoin = false;
  std::string JoinName, FieldName;
  // The target field found for a dataset (checked each line against it).
  const TqvDataSet* ResolvedFor = nullptr;
  const TqvJoinTableList* ResolvedJoins = nullptr;
  TqvField* Resolved = nullptr;
};

struct TqvExeclImport::TTablePlan {
  TqvProfileTable* Table = nullptr;
  std::vector<TFieldPlan*> Fields;
  TqvRefTableCache* Cache = nullptr;
  TFieldPlan* Unique = nullptr;
  TqvProfileTable::TImportMode Mode = TqvProfileTable::imAppend;
  TqvTableCounts* Counts = nullptr;
  // The update statements made so far, by the fields they change (lines
  // leave different cells empty).
  struct TUpdate {
    TqvNativeConnection::TRowUpdate Shape;
    TqvSQLText SQL;
    TqvParams Params;
  };
  std::map<std::vector<int>, TUpdate> Updates;
  std::vector<int> LineFields;  // the fields the current line changes
};

TqvExeclImport::TqvExeclImport(const std::string& profileFileName, bool ownsPool, const std::string& profileName,
                               TqvDBConnectionPool* pool, const std::optional<std::vector<std::string>>& chosenTables,
                               const std::string& dataFileName)
    : FChosenTables(chosenTables), FPool(pool), FProfileName(profileName) {
  if (!pool) throw EAssertionFailed("TqvExeclImport needs a connection pool");
  if (ownsPool) FOwnedPool.reset(pool);
  FConfig = std::make_unique<TqvProfileValidationConfig>();
  FConfig->LoadFromFile(profileFileName);
  FWorkBook = std::make_unique<TqvExcelWorkBook>(dataFileName);
}

TqvExeclImport::~TqvExeclImport() {
  FCurrentSheet.reset();
  FRefTableCaches.clear();
  if (FConnection) {
    FCommand.reset();
    FPool->Release(FConnection, false);
  }
  FWorkBook.reset();
  FOwnedPool.reset();
}

bool TqvExeclImport::IsTableChosen(const std::string& sheetName) const {
  if (!FChosenTables) return true;
  for (const std::string& name : *FChosenTables)
    if (SameAnsiText(name, sheetName)) return true;
  return false;
}

bool TqvExeclImport::NeedsPreload(TqvProfileTable& table) const {
  if (table.Preload()) return true;
  // Rows to be updated must be there and known.
  if (!table.InheritsFrom(TqvProfileRefTable::StaticClass()) && table.Mode() != TqvProfileTable::imAppend) return true;
  // A reference table that a Table of this run has already filled keeps
  // those rows and reads them as its keys: emptying it here would throw away
  // what was just imported.
  if (table.InheritsFrom(TqvProfileRefTable::StaticClass()))
    for (const std::string& target : FFilledTargets)
      if (SameAnsiText(target, table.Target())) return true;
  if (!table.LookupOnly()) return false;
  return !IsTableChosen(FConfig->FindTableByTarget(table.Target())->Source());
}

bool TqvExeclImport::NeedsTruncate(TqvProfileTable& table) const {
  return !(table.KeepOldData() || NeedsPreload(table));
}

void TqvExeclImport::ShowStatus(const std::string& text) {
  if (FProgressor) FProgressor->SetCaption(text);
}

void TqvExeclImport::FlushDeferred() {
  if (!FConnection) return;
  TqvNativeConnection& native = FConnection->NativeConnection();
  if (native.HasPendingRows()) native.FlushPosts();
}

void TqvExeclImport::ExecSQL(const std::string& statement, const std::string& caption) {
  if (statement.empty()) return;
  if (caption.empty()) ShowStatus("正在执行SQL：“"_ansi + LeftText(statement, 20) + "..”"_ansi);
  else if (caption != "nil") ShowStatus(caption);
  // Rows posted deferred go first, so a refused one is reported as the
  // row's own failure and not as this statement's. A statement met while a
  // group of lines is open (a reference table's own SQL) runs after the
  // group is committed, as it would after rows posted one by one: scripts
  // may hold transactions of their own.
  FlushDeferred();
  const bool regroup = FGroupCommits;
  if (regroup) CommitGroup(false);
  try {
    FCommand->ExecSQL(statement);
  } catch (const std::exception& e) {
    throw EImportError(Format("%s，执行“%s”失败"_ansi, ExceptionMessage(e), statement));
  }
  if (regroup) {
    FConnection->StartTransaction();
    FGroupCommits = true;
  }
}

void TqvExeclImport::ExecScript(const std::string& script) {
  size_t start = 0;
  while (start < script.size()) {
    size_t end = script.find(';', start);
    if (end == std::string::npos) end = script.size();
    std::string piece(TrimBlanks(std::string_view(script).substr(start, end - start)));
    if (!piece.empty()) ExecSQL(piece);
    start = end + 1;
  }
}

std::unique_ptr<TqvDBQueryAdapter> TqvExeclImport::NewQuery() {
  if (SameAnsiText(FImportTarget, "qv")) return FConnection->CreatePlatformQuery();
  return FConnection->CreateQuery();
}

void TqvExeclImport::CheckSourceTarget(const TqvProfileItem& element, const char* kind) const {
  if (element.Source().empty() || element.Target().empty())
    throw EImportError(Format("配置中%s必须指定Source和Target属性，现在Source=%s、Target=%s"_ansi, kind,
                              element.Source(), element.Target()));
}

void TqvExeclImport::EmptyTable(const std::string& tableName, const std::string& sheetName) {
  ShowStatus("正在清空 "_ansi + sheetName);
  ExecSQL(FConnection->TruncateTableSQL(tableName), "nil");
  // A reference table is emptied when it is first looked up, which can
  // happen in the middle of a sheet's lines (FMainDataSet is set only then):
  // the status goes back to the sheet being imported.
  if (FMainDataSet) ShowStatus("正在导入 "_ansi + FCurrentSheetName);
}

void TqvExeclImport::EmptyDependants(TqvProfileTable& table) {
  // Rows that point at a table go before it: deleting the table's rows first
  // makes the database visit every pointing row per deleted row (cascades,
  // set null, restrict checks), which without an index on them takes hours.
  // Its own join tables point at it, and so do the Tables imported after it
  // that look it up; those are emptied at their turn anyway.
  if (!table.InheritsFrom(TqvProfileRefTable::StaticClass()))
    for (const std::string& item : SplitCommaList(table.JoinTable()))
      EmptyTable(std::string(TrimBlanks(item)), table.Source());
  TqvProfileTables& tables = *FConfig->Tables();
  for (int i = FCurrentTableIndex + 1; i < tables.TableCount(); ++i) {
    TqvProfileTable& later = *tables.Tables(i);
    if (&later == &table || !IsTableChosen(later.Source()) || !NeedsTruncate(later)) continue;
    bool pointsHere = false;
    for (int f = 0; f < later.FieldCount() && !pointsHere; ++f) {
      TqvProfileTableField& field = *later.Fields(f);
      pointsHere = field.HasRefTable() && SameAnsiText(field.RefTable()->Target(), table.Target());
    }
    if (!pointsHere || !FEmptiedEarly.insert(&later).second) continue;
    EmptyDependants(later);
    EmptyTable(later.Target(), later.Source());
  }
}

void TqvExeclImport::OpenTable(TqvDBQueryAdapter& query, const std::string& tableName, bool truncate) {
  if (truncate) EmptyTable(tableName, FCurrentSheetName);
  FlushDeferred();
  try {
    query.OpenSQL("select * from " + tableName);
  } catch (const std::exception& e) {
    throw EImportError(Format("无法打开目标帐套“%s”中的表“%s”：%s"_ansi, FProfileName, tableName, ExceptionMessage(e)));
  }
}

void TqvExeclImport::PrepareTable(TqvProfileTable& table, const std::string& tableName, TqvDBQueryAdapter& query) {
  bool isRefTable = table.InheritsFrom(TqvProfileRefTable::StaticClass());
  if (!isRefTable && table.FieldCount() == 0) throw EImportError("配置中Table必须至少包含一个Field"_ansi);
  for (int i = 0; i < table.FieldCount(); ++i) {
    TqvProfileTableField& field = *table.Fields(i);
    CheckSourceTarget(field, "Field");
    if (field.RefTableCount() > 1)
      throw EImportError(Format("Field配置中目前只支持一个RefTable，现在是%d个"_ansi, field.RefTableCount()));
    if (field.HasRefTable()) {
      TqvProfileRefTable& ref = *field.RefTable();
      // A RefTable always reads the sheet of the table that uses it.
      ref.SetSource(table.Source());
      CheckSourceTarget(ref, "RefTable");
      if (ref.FieldName().empty() || ref.KeyField().empty())
        throw EImportError(Format("配置中RefTable必须指定FieldName和KeyField属性，现在FieldName=%s、KeyField=%s"_ansi,
                                  ref.FieldName(), ref.KeyField()));
    }
  }
  const bool truncate = NeedsTruncate(table);
  if (truncate) EmptyDependants(table);
  OpenTable(query, tableName, truncate);
  ExecScript(table.BeforeImport());
}

TqvProfileTableField* TqvExeclImport::FindUniqueField(TqvProfileTable& table) const {
  for (int i = 0; i < table.FieldCount(); ++i)
    if (SameAnsiText(table.Fields(i)->Target(), table.UniqueField())) return table.Fields(i);
  throw EImportError(Format("“%s”的UniqueField“%s”没有在Field定义中"_ansi, table.Target(), table.UniqueField()));
}

TqvExeclImport::TFieldPlan& TqvExeclImport::PlanOf(TqvProfileTableField& field) {
  auto found = FPlans.find(&field);
  if (found != FPlans.end()) return *found->second;
  auto plan = std::make_unique<TFieldPlan>();
  plan->Field = &field;
  plan->Table = field.Table();
  const std::string& source = field.Source();
  if (source.size() > 2 && StartsWith(source, "${")) {
    plan->IsExpression = true;
    plan->Expression = source.substr(2);
    if (!plan->Expression.empty() && plan->Expression.back() == '}') plan->Expression.pop_back();
  }
  std::string sheetName = plan->Table ? plan->Table->Source() : std::string();
  auto addSpec = [&](const std::string& text) {
    plan->Specs.push_back({text, SplitCommaList(text), sheetName + "." + text, {}, 0});
  };
  addSpec(source);
  for (const std::string& item : FieldListItems(field.UsePriorFieldsIfEmpty())) addSpec(item);
  plan->UseLast = field.UseLastValueIfEmpty();
  plan->SingleColumn = plan->Specs.size() == 1 && !plan->UseLast;
  plan->Direct = plan->SingleColumn && !plan->IsExpression && !field.HasRefTable() && plan->Specs[0].Items.size() <= 1;
  const std::string& target = field.Target();
  size_t dot = target.find('.');
  if (dot != std::string::npos) {
    plan->ToJoin = true;
    plan->JoinName = std::string(TrimBlanks(std::string_view(target).substr(0, dot)));
    plan->FieldName = std::string(TrimBlanks(std::string_view(target).substr(dot + 1)));
  } else {
    plan->FieldName = target;
  }
  return *FPlans.emplace(&field, std::move(plan)).first->second;
}

TqvField& TqvExeclImport::FindTargetField(const TqvDataSet& dataSet, const std::string& fieldName,
                                          const std::string& tableName) {
  TqvField* f = dataSet.FindField(fieldName);
  if (!f) throw EImportError(Format("目标表“%s”配置的有“%s”字段，但实际没有"_ansi, tableName, fieldName));
  return *f;
}

void TqvExeclImport::AssignField(TqvProfileTableField& field, TqvJoinTableList* joins, TqvDataSet& dataSet) {
  AssignPlanned(PlanOf(field), joins, dataSet);
}

void TqvExeclImport::AssignPlanned(TFieldPlan& plan, TqvJoinTableList* joins, TqvDataSet& dataSet) {
  TqvProfileTableField& field = *plan.Field;
  const std::string& tableName = plan.Table->Target();
  // 1. The target field.
  TqvField* target;
  if (plan.ToJoin) {
    if (!joins)
      throw EImportError(Format("目标表“%s”必须先定义关联表“JoinTable=\"%s\"”"_ansi, tableName, plan.JoinName));
    if (plan.ResolvedJoins != joins) {
      TqvDataSet& joinSet = joins->Get(plan.JoinName);
      plan.Resolved = &FindTargetField(joinSet, plan.FieldName, plan.JoinName);
      plan.ResolvedJoins = joins;
    }
  } else if (plan.ResolvedFor != &dataSet) {
    plan.Resolved = &FindTargetField(dataSet, plan.FieldName, tableName);
    plan.ResolvedFor = &dataSet;
  }
  target = plan.Resolved;
  if (plan.Direct) {
    // What the steps below come to for a plain cell with text in it. A
    // number cell for an integer or floating-point field goes in as the
    // number its text reads as: the database gets the same value without
    // the text in between. Exact decimal columns (money, numeric) keep the
    // text, which the server rounds to their scale as it is written.
    int index = ColumnIndex(plan.Specs[0], TColumnSpec::kWhole);
    if (index >= 0) {
      TFieldType type = target->DataType();
      double number;
      if ((type == ftFloat || IsIntegerFieldType(type)) &&
          FCurrentSheet->ColumnNumber(static_cast<size_t>(index), number)) {
        if (type == ftFloat) {
          target->SetValue(TqvVariant(number));
          return;
        }
        if (number == std::trunc(number)) {
          target->SetValue(TqvVariant(static_cast<long long>(number)));
          return;
        }
      }
      TqvExcelSheet::TextBuffer buffer;
      // A number for a date or time column is a day number, whatever the
      // cell's format; the binding reads it in the workbook's date system.
      if (IsDateFieldType(type)) {
        TqvCellValue cell = FCurrentSheet->ColumnValue(static_cast<size_t>(index), buffer);
        if (cell.Kind == TqvValueKind::Number) {
          target->SetValue(TqvVariant(cell.Number));
          return;
        }
      }
      std::string_view text = FCurrentSheet->ColumnView(static_cast<size_t>(index), buffer);
      if (!text.empty()) {
        target->SetText(text);
        return;
      }
    }
  }
  // 2. The value.
  struct TCellNumbers {
    bool& Flag;
    ~TCellNumbers() { Flag = false; }
  } cellNumbers{FCellNumbers};
  FCellNumbers = !plan.IsExpression && !field.HasRefTable() && IsDateFieldType(target->DataType());
  TqvVariant value = plan.IsExpression   ? Evaluate(plan, target->DataType(), dataSet)
                     : plan.SingleColumn ? GetColumnValue(plan, 0)  // what GetSheetValue comes to then
                                         : GetSheetValue(plan);
  FCellNumbers = false;
  if (!plan.IsExpression && field.HasRefTable()) value = RefLookup(*field.RefTable(), value);
  // 3. NotNull: a null value takes the Default, or is an error without one.
  if (field.NotNull() && value.IsNull()) {
    if (!field.HasDefault()) throw EImportError(Format("“%s”为空，请修正"_ansi, field.Source()));
    value = field.Default();
  }
  // 4. A value still unassigned (such as that of an expression that came to
  // nothing) is set as null: the field counts as set either way, so its
  // column is written as null and does not take the database's default.
  if (value.IsUnassigned()) value = TqvVariant::Null();
  target->SetValue(std::move(value));
}

TqvVariant TqvExeclImport::Evaluate(const TFieldPlan& plan, TFieldType fieldType, TqvDataSet& dataSet) {
  FExpr.TableName = plan.Table->Target();
  FExpr.Sheet = FCurrentSheet.get();
  FExpr.DataSet = &dataSet;
  FExpr.FieldType = fieldType;
  TqvVariant value;
  FExpr.Evaluate(plan.Expression, value);
  return value;
}

TqvVariant TqvExeclImport::GetSheetValue(const TFieldPlan& plan) {
  TqvVariant v = LookupSpec(plan, 0, plan.UseLast);
  if (v.IsEmptyValue()) {
    for (size_t i = 1; i < plan.Specs.size(); ++i) {
      v = LookupSpec(plan, i, true);
      if (!v.IsEmptyValue()) break;
    }
  }
  return v;
}

TqvVariant TqvExeclImport::LookupSpec(const TFieldPlan& plan, size_t spec, bool useLast) {
  TqvVariant v = GetColumnValue(plan, spec);
  if (v.IsEmptyValue()) {
    for (size_t i = 1; i < plan.Specs.size(); ++i) {
      v = CellValue(plan.Specs[i], TColumnSpec::kWhole);
      if (!v.IsEmptyValue()) break;
    }
  }
  if (useLast) {
    const std::string& key = plan.Specs[spec].LastKey;
    if (v.IsEmptyValue()) FLastValues.Get(key, v);
    else FLastValues.Put(key, v);
  }
  return v;
}

TqvVariant TqvExeclImport::GetColumnValue(const TFieldPlan& plan, size_t spec) {
  const TColumnSpec& s = plan.Specs[spec];
  try {
    if (s.Items.size() <= 1) return CellValue(s, TColumnSpec::kWhole);
    std::string joined;
    for (size_t i = 0; i < s.Items.size(); ++i) {
      TqvVariant part = CellValue(s, i);
      if (part.IsNullOrUnassigned()) return TqvVariant::Null();
      joined += part.AsString();
    }
    return TqvVariant(std::move(joined));
  } catch (const std::exception& e) {
    throw EImportError(
        Format("从表“%s”取“%s”字段值失败，%s"_ansi, FCurrentSheet->GetName(), s.Text, ExceptionMessage(e)));
  }
}

int TqvExeclImport::ColumnIndex(const TColumnSpec& s, size_t item) {
  // Where each named column sits is worked out once per sheet; the cells are
  // then read by position, as the sheet's GetValue would read them by name.
  if (s.Generation != FSheetGeneration) {
    s.Index.assign(s.Items.size() + 1, -1);
    const std::vector<std::string>& names = FCurrentSheet->FieldNames();
    if (!names.empty()) {
      int first = FCurrentSheet->ColumnOf(names[0]);
      auto locate = [&](const std::string& column) {
        try {
          return FCurrentSheet->ColumnOf(column) - first;
        } catch (const EqvError&) {
          return -1;  // read by name below, which raises the sheet's message
        }
      };
      for (size_t i = 0; i < s.Items.size(); ++i) s.Index[i] = locate(s.Items[i]);
      s.Index.back() = locate(s.Text);
    }
    s.Generation = FSheetGeneration;
  }
  return s.Index[item == TColumnSpec::kWhole ? s.Items.size() : item];
}

TqvVariant TqvExeclImport::CellValue(const TColumnSpec& s, size_t item) {
  const std::string& column = item == TColumnSpec::kWhole ? s.Text : s.Items[item];
  int index = ColumnIndex(s, item);
  if (index < 0) return FCurrentSheet->GetValue(column);
  if (FCellNumbers && item == TColumnSpec::kWhole) {
    TqvExcelSheet::TextBuffer buffer;
    TqvCellValue cell = FCurrentSheet->ColumnValue(static_cast<size_t>(index), buffer);
    if (cell.Kind == TqvValueKind::Number) return TqvVariant(cell.Number);
  }
  std::string text = FCurrentSheet->GetColumnString(static_cast<size_t>(index));
  if (text.empty()) return TqvVariant::Null();
  return TqvVariant(std::move(text));
}

void TqvExeclImport::RememberLineValues(TTablePlan& table) {
  auto remember = [&](const TFieldPlan& plan, size_t spec) {
    if (plan.Specs[spec].Text.empty()) return;
    TqvVariant v = GetColumnValue(plan, spec);
    if (!v.IsEmptyValue()) FLastValues.Put(plan.Specs[spec].LastKey, v);
  };
  for (const TFieldPlan* plan : table.Fields) {
    if (plan->Specs.size() > 1 || plan->Field->UsesPriorFields()) {
      for (size_t i = 1; i < plan->Specs.size(); ++i) remember(*plan, i);
      remember(*plan, 0);
    } else if (plan->UseLast) {
      remember(*plan, 0);
    }
  }
}

std::string TqvExeclImport::DescribeRecord(const TqvDataSet& dataSet) {
  std::string filled, empty;
  for (int i = 0; i < dataSet.FieldCount(); ++i) {
    const TqvField& f = dataSet.Fields(i);
    const TqvVariant& value = f.Value();
    if (value.IsNullOrUnassigned()) empty += f.FieldName() + " ";
    else filled += f.FieldName() + "=“"_ansi + value.AsString() + "” "_ansi;
  }
  return filled + "，值为空的字段："_ansi + empty;
}

void TqvExeclImport::PostRecord(TqvDataSet& dataSet, const std::string& tableName, bool readBack) {
  bool deferred = dataSet.DeferredPost() && !readBack;
  // Rows posted deferred go first, so a refused one is reported as its own
  // line's failure and not as this row's.
  if (!deferred) FlushDeferred();
  int64_t tag = dataSet.RowTag();
  try {
    if (readBack) dataSet.PostReturning();
    else dataSet.Post();
  } catch (const EPostError& e) {
    // A row posted deferred before this one, refused only now: the line
    // handler reports it for its own line.
    if (e.DataSet() != &dataSet || e.RowTag() != tag) throw;
    throw EImportError(Format("“%s”表%s：%s"_ansi, tableName, e.Message(), DescribeRecord(dataSet)));
  } catch (const std::exception& e) {
    throw EImportError(Format("“%s”表%s：%s"_ansi, tableName, ExceptionMessage(e), DescribeRecord(dataSet)));
  }
}

void TqvExeclImport::RaiseLineError(int line, const std::string& message) {
  // In a group of lines the rows before the failing line stay, as they
  // would posted one by one: the group is committed now. Some failures (a
  // full disk) make the database drop the whole group, or its commit fails:
  // the rows of its lines are not there, and the message says so.
  std::string lost;
  if (FGroupCommits) {
    FGroupCommits = false;
    if (!FConnection->InTransaction()) {
      lost = GroupLostNote();
    } else {
      try {
        FConnection->Commit();
      } catch (const std::exception& e) {
        try {
          if (FConnection->InTransaction()) FConnection->Rollback();
        } catch (...) {
        }
        lost = "；"_ansi + ExceptionMessage(e) + GroupLostNote();
      }
    }
  }
  std::string text = Format("导入“%s”数据中第 %d 条记录时出错，%s"_ansi, FCurrentTarget, line, message + lost);
  if (FRefusedLine == 0) {
    FRefusedLine = line;
    FRefusedTable = FCurrentTarget;
    FRefusedMessage = text;
  }
  if (!FTableCounts.empty() && FTableCounts.back().Target == FCurrentTarget) ++FTableCounts.back().Refused;
  // Lines kept for a reject file are not each put on the clipboard.
  if (FRejectLines) throw EImportLineError(text);
  CopyToClipboard(text);
  throw EImportLineError(text);
}

void TqvExeclImport::RaiseRefusedRow(const EPostError& e) {
  int line = static_cast<int>(e.RowTag());
  // A refused update: its row as the line built it is put back in the
  // dataset, as the binding puts back a refused new row's values.
  if (e.DataSet() && e.DataSet() == FMainDataSet) {
    auto update = FPendingUpdates.find(line);
    if (update != FPendingUpdates.end()) {
      FMainDataSet->RestoreFailedRow(update->second.Fields, std::move(update->second.Values));
      FPendingUpdates.erase(update);
    }
  }
  if (e.DataSet() && e.DataSet() == FMainDataSet)
    RaiseLineError(line, Format("“%s”表%s：%s"_ansi, FCurrentTarget, e.Message(), DescribeRecord(*FMainDataSet)));
  // Join rows are posted plainly: the database's own message.
  RaiseLineError(line, e.Message());
}

bool TqvExeclImport::HasOwnKey(const TqvDataSet& dataSet, const TqvProfileTable& table) {
  if (dataSet.FieldByName(table.KeyField()).Value().IsNullOrUnassigned()) return false;
  for (const std::string& name : SplitCommaList(table.FieldName()))
    if (dataSet.FieldByName(name).Value().IsNullOrUnassigned()) return false;
  return true;
}

TqvVariant TqvExeclImport::RowKey(const TqvDataSet& dataSet, const TqvProfileTable& table) const {
  std::vector<std::string> names = SplitCommaList(table.FieldName());
  if (names.size() <= 1) return dataSet.FieldByName(table.FieldName()).Value();
  std::string key;
  for (const std::string& name : names) {
    const TqvField& f = dataSet.FieldByName(name);
    if (!f.IsNull()) key += f.AsString();
  }
  return TqvVariant(std::move(key));
}

TqvRefTableCache& TqvExeclImport::GetRefCache(TqvProfileTable& table) {
  auto found = FRefTableCaches.find(table.Target());
  if (found != FRefTableCaches.end()) return *found->second;
  auto made = std::make_unique<TqvRefTableCache>();
  TqvRefTableCache& cache = *made;
  FRefTableCaches[table.Target()] = std::move(made);
  if (FRejectLines) {
    cache.Journal = &FCacheJournal;
    // Made while a line runs: its emptying and preloading go if the line
    // is rolled back, so the cache goes too and is made again.
    FCacheJournal.push_back({nullptr, table.Target(), std::nullopt});
  }
  cache.Query = NewQuery();
  PrepareTable(table, table.Target(), *cache.Query);
  if (NeedsPreload(table)) {
    FlushDeferred();
    // Only the lookup columns are read where the dialect quotes their
    // names as the database spells them (a keyed table can be large and
    // wide); a data source of unknown dialect reads every column.
    std::unique_ptr<TqvDBQueryAdapter> narrow;
    const TqvSqlDialect& dialect = FConnection->NativeConnection().Dialect();
    if (std::string_view(dialect.Name()) != "ODBC") {
      TqvDataSet& all = cache.Query->DataSet();
      std::string columns;
      std::vector<std::string> names = SplitCommaList(table.FieldName());
      names.push_back(table.KeyField());
      for (const std::string& name : names)
        columns += (columns.empty() ? "" : ", ") + dialect.QuoteName(all.FieldByName(TrimBlanks(name)).FieldName());
      narrow = NewQuery();
      narrow->OpenSQL("select " + columns + " from " + table.Target());
    }
    TqvDataSet& ds = (narrow ? narrow : cache.Query)->DataSet();
    const TqvField& keyField = ds.FieldByName(table.KeyField());
    for (ds.First(); !ds.Eof(); ds.Next()) cache.Add(RowKey(ds, table), keyField.Value());
  }
  return cache;
}

TqvVariant TqvExeclImport::RefLookup(TqvProfileRefTable& refTable, const TqvVariant& value) {
  TqvRefTableCache& cache = GetRefCache(refTable);
  TqvVariant key;
  if (cache.TryGet(value, key)) return key;
  if (refTable.LookupOnly())
    throw EImportError(
        Format("“%s”中找不到“%s”＝“%s”的记录"_ansi, refTable.Target(), refTable.FieldName(), value.AsString()));
  TqvDataSet& ds = cache.Query->DataSet();
  TqvField& nameField = FindTargetField(ds, refTable.FieldName(), refTable.Target());
  TqvField& keyField = FindTargetField(ds, refTable.KeyField(), refTable.Target());
  ds.Append();
  nameField.SetValue(value);
  for (int i = 0; i < refTable.FieldCount(); ++i) AssignField(*refTable.Fields(i), nullptr, ds);
  // Posted at once: the key the database gives the row is read back.
  PostRecord(ds, refTable.Target());
  key = keyField.Value();
  cache.Add(value, key);
  return key;
}

// ---------------------------------------------------------------- the run

// The lease of the run's connection, made on a thread of its own from the
// moment it is made (unless the run has its connection) until Take; a
// connection made and not taken (the workbook could not be read) is still
// released by the run.
class TqvExeclImport::TConnecting {
 public:
  explicit TConnecting(TqvExeclImport& run) : FRun(run) {
    if (run.FConnection) return;
    try {
      FThread = std::thread([this] {
        try {
          FLeased = FRun.FPool->Lease(FRun.FProfileName, true);
        } catch (...) {
          FFailure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      FInline = true;  // no thread to be had: leased when taken
    }
  }
  ~TConnecting() {
    Wait();
    if (FLeased && !FRun.FConnection) FRun.FConnection = FLeased;
  }
  TConnecting(const TConnecting&) = delete;
  TConnecting& operator=(const TConnecting&) = delete;

  // The leased connection; the lease's failure is raised here.
  TqvDBConnectionAdapter* Take() {
    if (FInline) return FRun.FPool->Lease(FRun.FProfileName, true);
    Wait();
    if (FFailure) std::rethrow_exception(FFailure);
    return std::exchange(FLeased, nullptr);
  }

 private:
  void Wait() {
    if (FThread.joinable()) FThread.join();
  }
  TqvExeclImport& FRun;
  std::thread FThread;
  bool FInline = false;
  TqvDBConnectionAdapter* FLeased = nullptr;
  std::exception_ptr FFailure;
};

void TqvExeclImport::Execute() {
  if (FProgressor) {
    FProgressor->Start("开始导入"_ansi);
    FProgressor->SetDetailVisible(true);
  }
  TqvProfileImport& root = *FConfig->ProfileImport();
  if (!SameAnsiText(root.Source(), "xsl"))
    throw EImportError("目前只支持从Excel导入，要求设置“ProfileImport Source=\"xsl\"”"_ansi);
  FImportTarget = root.Target();
  ShowStatus("正在打开 "_ansi + ExtractFileName(FWorkBook->FileName()));
  // Logging in waits for the server and reading the workbook keeps the
  // client busy: the connection is made beside the reading. The
  // workbook's failure is still the one told first, and the connection's
  // is told as before, once the workbook is read.
  TConnecting connecting(*this);
  FWorkBook->Close();
  FWorkBook->Open();
  // A .csv file's one sheet serves a profile of one table whatever its name.
  if (FConfig->Tables()->TableCount() == 1) FWorkBook->SetSoleTable(FConfig->Tables()->Tables(0)->Source());
  ShowStatus("正在连接到目标帐套 "_ansi + FProfileName);
  if (!FConnection) {
    try {
      FConnection = connecting.Take();
      FConnection->SetConnected(true);
      FCommand = FConnection->CreateCommand();
    } catch (const std::exception& e) {
      throw EImportError(Format("无法连接到目标帐套“%s”：%s"_ansi, FProfileName, ExceptionMessage(e)));
    }
  }
  bool inTransaction = false;
  try {
    if (FAtomic || FDryRun || FRejectLines) {
      FConnection->StartTransaction();
      inTransaction = true;
    }
    if (TqvProfileImportSQL* before = FConfig->BeforeImport()) ExecScript(before->SQL());
    TqvProfileTables& tables = *FConfig->Tables();
    if (FProgressor) FProgressor->SetMasterMax(tables.TableCount());
    for (int i = 0; i < tables.TableCount(); ++i) {
      TqvProfileTable& table = *tables.Tables(i);
      FCurrentTableIndex = i;
      if (IsTableChosen(table.Source())) ImportTable(table);
      if (FProgressor) FProgressor->StepMaster();
    }
    if (TqvProfileImportSQL* after = FConfig->AfterImport()) ExecScript(after->SQL());
    FlushDeferred();
    if (inTransaction) {
      inTransaction = false;
      if (FDryRun) FConnection->Rollback();
      else FConnection->Commit();
    }
  } catch (const EImportLineError&) {
    if (inTransaction) {
      try {
        FConnection->Rollback();
      } catch (...) {
        if (FDryRun) throw;  // a trial that cannot undo itself must not look like one
      }
    }
    if (!FDryRun) throw;
  } catch (...) {
    if (inTransaction) {
      try {
        FConnection->Rollback();
      } catch (...) {
        // The failure that ended the run is the one to report.
      }
    }
    throw;
  }
}

void TqvExeclImport::ImportTable(TqvProfileTable& table) {
  CheckSourceTarget(table, "Table");
  const std::string target = table.Target();
  // The unique test asks the table's own lookup keys, which only a Table
  // with FieldName and KeyField has: refuse the profile before anything of
  // the table changes.
  if (!table.UniqueField().empty() && (table.FieldName().empty() || table.KeyField().empty()))
    throw EImportError(
        Format("“%s”的UniqueField“%s”要求同时指定FieldName和KeyField属性，现在FieldName=%s、KeyField=%s"_ansi, target,
               table.UniqueField(), table.FieldName(), table.KeyField()));
  TqvProfileTable::TImportMode mode;
  try {
    mode = table.Mode();
  } catch (const EqvError& e) {
    throw EImportError(e.Message());
  }
  if (mode != TqvProfileTable::imAppend && table.UniqueField().empty())
    throw EImportError(Format("“%s”的ImportMode为“%s”时必须指定UniqueField"_ansi, target, table.ImportMode()));
  FCurrentSheet = FWorkBook->GetSheet(table.Source());
  ++FSheetGeneration;
  std::unique_ptr<TqvDBQueryAdapter> query = NewQuery();
  std::unique_ptr<TqvJoinTableList> joins;
  TTablePlan plan;
  plan.Table = &table;
  plan.Mode = mode;
  FTableCounts.push_back({target});
  plan.Counts = &FTableCounts.back();

  // Whatever happens: the join list, the main query and the sheet go, the
  // remembered values are forgotten.
  struct TCleanup {
    TqvExeclImport& Run;
    std::unique_ptr<TqvDBQueryAdapter>& Query;
    std::unique_ptr<TqvJoinTableList>& Joins;
    TTablePlan& Plan;
    ~TCleanup() {
      Run.FMainDataSet = nullptr;
      Run.FJoins = nullptr;
      Run.FPendingUpdates.clear();
      for (TFieldPlan* f : Plan.Fields) {
        f->ResolvedFor = nullptr;
        f->ResolvedJoins = nullptr;
      }
      Joins.reset();
      Query.reset();
      Run.FCurrentSheet.reset();
      Run.FLastValues.Clear();
    }
  } cleanup{*this, query, joins, plan};

  try {
    // The person watching knows the sheets, not the tables behind them.
    FCurrentSheetName = table.Source();
    ShowStatus("开始导入 "_ansi + table.Source());
    PrepareTable(table, target, *query);
    FFilledTargets.push_back(target);
    if (!table.FieldName().empty() && !table.KeyField().empty()) plan.Cache = &GetRefCache(table);
    if (!table.UniqueField().empty()) plan.Unique = &PlanOf(*FindUniqueField(table));
    if (!table.JoinTable().empty())
      joins = std::make_unique<TqvJoinTableList>(*this, table.JoinTable(), target, mode == TqvProfileTable::imAppend);
    for (int i = 0; i < table.FieldCount(); ++i) plan.Fields.push_back(&PlanOf(*table.Fields(i)));
    if (FProgressor) {
      int steps = FCurrentSheet->RecordCount() / 100;
      FProgressor->SetDetailMax(steps == 0 ? 1 : steps);
      FProgressor->SetDetailPosition(0);
    }
    ShowStatus("正在导入 "_ansi + table.Source());

    TqvDataSet& ds = query->DataSet();
    // Numbers for date columns count in the workbook's date system.
    const bool date1904 = FWorkBook->XLSReader() && FWorkBook->XLSReader()->Date1904;
    ds.SetDate1904(date1904);
    if (joins)
      for (TqvDataSet* j : joins->DataSets()) j->SetDate1904(date1904);
    FCurrentTarget = target;
    FMainDataSet = &ds;
    FJoins = joins.get();
    // Rows are posted deferred (a row whose key the database assigns still
    // goes at once, to read the key back), unless each line has to succeed
    // or fail inside its own savepoint.
    if (!FRejectLines) {
      ds.SetDeferredPost(true);
      if (joins)
        for (TqvDataSet* j : joins->DataSets()) j->SetDeferredPost(true);
    }

    FGroupCommits = GroupsCommits();
    FGroupCommittedLine = FGroupLastLine = 0;
    if (FGroupCommits) FConnection->StartTransaction();
    struct TGroupEnd {
      TqvExeclImport& Run;
      // A line that failed keeps the rows before it, as posting them one by
      // one would have.
      ~TGroupEnd() {
        if (!Run.FGroupCommits) return;
        Run.FGroupCommits = false;
        try {
          if (Run.FConnection->InTransaction()) Run.FConnection->Commit();
        } catch (...) {
          // The line's failure is the one to report.
        }
      }
    } groupEnd{*this};

    ImportLines(table, plan);

    try {
      FlushDeferred();
    } catch (const EPostError& e) {
      RaiseRefusedRow(e);
    }
    if (FGroupCommits) CommitGroup(false);
    query->Close();
    FCurrentSheet->Close();
    joins.reset();
    FJoins = nullptr;
  } catch (const EImportLineError&) {
    throw;
  } catch (...) {
    // Rows posted deferred before the failure are written as they would have
    // been one by one; one of them refused is the first failure.
    try {
      FlushDeferred();
    } catch (const EPostError& e) {
      RaiseRefusedRow(e);
    } catch (...) {
    }
    throw;
  }
  ++FImportedTables;
  ExecScript(table.AfterImport());
}

void TqvExeclImport::ImportLines(TqvProfileTable& table, TTablePlan& plan) {
  TqvExcelSheet& sheet = *FCurrentSheet;
  TqvDataSet& ds = *FMainDataSet;
  TqvJoinTableList* joins = FJoins;
  std::vector<TqvDataSet*> joinSets = joins ? joins->DataSets() : std::vector<TqvDataSet*>();
  const TqvField* keyField = plan.Cache ? &ds.FieldByName(table.KeyField()) : nullptr;
  auto isOwnRow = [&](const EPostError& e) {
    return e.DataSet() == &ds || std::find(joinSets.begin(), joinSets.end(), e.DataSet()) != joinSets.end();
  };
  auto importLine = [&](int line) {
    bool skip = false, update = false;
    TqvVariant key;
    if (plan.Unique) {
      TqvVariant value = GetSheetValue(*plan.Unique);
      bool matched = plan.Cache->TryGet(value, key);
      // A line without a unique value is skipped whatever the mode.
      if (matched) {
        update = plan.Mode != TqvProfileTable::imAppend && !key.IsNull();
        skip = !update;
      } else if (plan.Mode == TqvProfileTable::imUpdate) {
        if (!table.SkipUnmatched()) {
          try {
            FlushDeferred();
          } catch (const EPostError& e) {
            if (isOwnRow(e)) RaiseRefusedRow(e);
            throw;
          }
          RaiseLineError(line, Format("“%s”中没有%s为“%s”的记录可以更新"_ansi, table.Target(), table.FieldName(),
                                      std::string(TrimBlanks(value.AsString()))));
        }
        skip = true;
      }
    }
    if (skip) {
      RememberLineValues(plan);
      ++plan.Counts->Skipped;
    } else {
      ds.SetRowTag(line);
      for (TqvDataSet* j : joinSets) j->SetRowTag(line);
      try {
        if (update) {
          UpdateLine(plan, key);
        } else {
          ds.Append();
          if (joins) joins->AppendAll();
          for (TFieldPlan* field : plan.Fields) AssignPlanned(*field, joins, ds);
          PostRecord(ds, table.Target(), plan.Cache && !HasOwnKey(ds, table));
          if (joins) joins->PostAll();
        }
      } catch (const EImportLineError&) {
        throw;
      } catch (const EPostError& e) {
        if (isOwnRow(e)) RaiseRefusedRow(e);
        RaiseLineError(line, e.Message());
      } catch (const std::exception& e) {
        try {
          FlushDeferred();
        } catch (const EPostError& refused) {
          if (isOwnRow(refused)) RaiseRefusedRow(refused);
        }
        RaiseLineError(line, ExceptionMessage(e));
      }
      ++FImportedRows;
      if (update) {
        ++plan.Counts->Updated;
      } else {
        ++plan.Counts->Inserted;
        if (plan.Cache) plan.Cache->Add(RowKey(ds, table), keyField->Value());
      }
    }
  };
  sheet.First();
  int n = 0;
  while (!sheet.Eof()) {
    int line = sheet.LineNo() - 1;
    if (FRejectLines) ImportOrRejectLine(line, importLine);
    else importLine(line);
    sheet.Next();
    FGroupLastLine = line;
    if (n % 100 == 0 && FProgressor) FProgressor->StepDetail();
    ++n;
    if (FGroupCommits && n % kLinesPerGroup == 0) CommitGroup(true);
  }
}

bool TqvExeclImport::GroupsCommits() {
  // Rows that go at once (rows whose key is read back, reference rows,
  // updates) would each be a transaction of their own, each commit waiting
  // for the disk. A database that writes every row within its post and
  // undoes only a refused statement (SQLite) takes a table's lines in
  // groups instead, as it takes deferred rows in batches; what stays after
  // a failure is the same.
  if (FAtomic || FDryRun || FRejectLines || FConnection->InTransaction()) return false;
  const TqvNativeConnection& native = FConnection->NativeConnection();
  return !native.BuffersRows() && std::string_view(native.Dialect().Name()) == "SQLite";
}

void TqvExeclImport::CommitGroup(bool again) {
  try {
    FConnection->Commit();
  } catch (const std::exception& e) {
    const std::string message = ExceptionMessage(e);
    try {
      if (FConnection->InTransaction()) FConnection->Rollback();
    } catch (...) {
    }
    FGroupCommits = false;
    // Told as the failure of the group's last line, as a lost batch is.
    RaiseLineError(FGroupLastLine, message + GroupLostNote());
  }
  FGroupCommittedLine = FGroupLastLine;
  if (again) FConnection->StartTransaction();
  else FGroupCommits = false;
}

std::string TqvExeclImport::GroupLostNote() const {
  if (FGroupCommittedLine == 0) return "（数据库已自动撤销本批尚未提交的数据，该表本次没有数据写入数据库）"_ansi;
  return Format("（数据库已自动撤销本批尚未提交的数据，该表写入数据库的最后一条是第 %d 条记录）"_ansi,
                static_cast<long long>(FGroupCommittedLine));
}

int64_t TqvExeclImport::RejectedLineCount() const {
  int64_t n = 0;
  for (const TqvRejectedSheet& sheet : FRejected) n += static_cast<int64_t>(sheet.Lines.size());
  return n;
}

void TqvExeclImport::ImportOrRejectLine(int line, const std::function<void(int)>& importLine) {
  TqvNativeConnection& native = FConnection->NativeConnection();
  const TqvSqlDialect& dialect = native.Dialect();
  const std::string savepoint = "qv_line";
  native.ExecuteText(dialect.SavepointSQL(savepoint));
  FCacheJournal.clear();
  std::string message;
  try {
    importLine(line);
    std::string release = dialect.ReleaseSavepointSQL(savepoint);
    if (!release.empty()) native.ExecuteText(release);
    FCacheJournal.clear();
    return;
  } catch (const EImportLineError& e) {
    message = e.Message();
  }
  native.ExecuteText(dialect.RollbackToSavepointSQL(savepoint));
  std::string release = dialect.ReleaseSavepointSQL(savepoint);
  if (!release.empty()) native.ExecuteText(release);
  // A refused row stays in its dataset until it is dropped here; the next
  // Append would post it again.
  FMainDataSet->Cancel();
  if (FJoins)
    for (TqvDataSet* j : FJoins->DataSets()) j->Cancel();
  for (auto& [target, cache] : FRefTableCaches)
    if (cache->Query) cache->Query->DataSet().Cancel();
  for (auto it = FCacheJournal.rbegin(); it != FCacheJournal.rend(); ++it) {
    if (it->Cache) it->Cache->Restore(it->Value, it->Previous);
    else FRefTableCaches.erase(it->Value);
  }
  FCacheJournal.clear();

  const std::string name = FCurrentSheet->GetName();
  if (FRejected.empty() || FRejected.back().Sheet != name) {
    FRejected.push_back({name, FCurrentSheet->FieldNames(), {}});
  }
  TqvRejectedLine& kept = FRejected.back().Lines.emplace_back();
  kept.Line = line;
  kept.Message = std::move(message);
  for (size_t i = 0; i < FCurrentSheet->FieldNames().size(); ++i)
    kept.Cells.push_back(FCurrentSheet->GetColumnString(i));
}

void TqvExeclImport::UpdateLine(TTablePlan& plan, const TqvVariant& key) {
  TqvProfileTable& table = *plan.Table;
  TqvDataSet& ds = *FMainDataSet;
  TqvField& keyField = ds.FieldByName(table.KeyField());
  ds.Append();
  if (FJoins) FJoins->AppendAll();
  // The row shows the stored row's key, so the line's expressions and join
  // rows read it as they read a new row's.
  keyField.SetValue(key);
  for (TFieldPlan* field : plan.Fields) AssignPlanned(*field, FJoins, ds);
  // Fields the line leaves empty keep what is stored (NotNull and Default
  // have already put their value in).
  std::vector<int>& fields = plan.LineFields;
  ds.AssignedFields(fields);
  std::erase_if(fields, [&](int i) {
    const TqvField& f = ds.Fields(i);
    return &f == &keyField || f.Value().IsNullOrUnassigned();
  });
  auto made = plan.Updates.end();
  if (!fields.empty()) {
    made = plan.Updates.find(fields);
    if (made == plan.Updates.end()) {
      if (plan.Updates.size() >= 256) plan.Updates.clear();
      std::vector<std::string> columns, names;
      for (int i : fields) columns.push_back(ds.Fields(i).FieldName());
      for (size_t i = 0; i <= columns.size(); ++i) names.push_back("p" + std::to_string(i));
      made = plan.Updates.emplace(fields, TTablePlan::TUpdate()).first;
      made->second.SQL =
          FConnection->NativeConnection().Dialect().UpdateRowSQL(table.Target(), columns, keyField.FieldName());
      made->second.Params.Rebuild(names);
      made->second.Shape = {table.Target(), std::move(columns), keyField.FieldName()};
    }
  }
  for (size_t k = 0; k < fields.size(); ++k) {
    TqvField& f = ds.Fields(fields[k]);
    // The statement's values convert by the rule a posted row's do; dates
    // go as the text a text-date database stores.
    TqvColumnKind kind = ColumnKindOfField(f.DataType());
    TqvVariant value;
    if (!TryConvertToColumn(f.Value(), kind, ds.Date1904(), value))
      throw EImportError(Format("“%s”表%s：%s"_ansi, table.Target(), FieldMisfitMessage(f.FieldName(), f.Value(), kind),
                                DescribeRecord(ds)));
    if (value.Type() == TqvVarType::DateTime) value = TqvVariant(DateTimeStorageText(value.DateTimeValue(), kind));
    made->second.Params.Items(static_cast<int>(k)).SetValue(value);
  }
  if (!fields.empty()) made->second.Params.Items(static_cast<int>(fields.size())).SetValue(key);
  // The row as the line built it, for the message of a refusal: described
  // now when the statement runs now, kept for a deferred one (describing
  // every line would cost more than the update itself).
  const bool deferred = ds.DeferredPost();
  std::string described;
  TPendingUpdate pending;
  if (!fields.empty()) {
    if (!deferred) {
      described = DescribeRecord(ds);
    } else {
      pending.Fields.reserve(static_cast<size_t>(ds.FieldCount()));
      pending.Values.reserve(static_cast<size_t>(ds.FieldCount()));
      for (int i = 0; i < ds.FieldCount(); ++i)
        if (!ds.Fields(i).Value().IsNullOrUnassigned()) {
          pending.Fields.push_back(i);
          pending.Values.push_back(ds.Fields(i).Value());
        }
    }
  }
  ds.Cancel();
  if (!fields.empty()) {
    TqvNativeConnection& native = FConnection->NativeConnection();
    if (deferred) {
      // Sent with the deferred rows, in line order; a refusal may come at
      // a later flush.
      if (!native.HasPendingRows()) FPendingUpdates.clear();
      FPendingUpdates[ds.RowTag()] = std::move(pending);
      native.ExecuteDeferred(made->second.SQL, made->second.Params, &ds, ds.RowTag(), &made->second.Shape);
    } else {
      FlushDeferred();
      try {
        native.Execute(made->second.SQL, made->second.Params);
      } catch (const EPostError&) {
        throw;
      } catch (const std::exception& e) {
        throw EImportError(Format("“%s”表%s：%s"_ansi, table.Target(), ExceptionMessage(e), described));
      }
    }
  }
  if (FJoins) FJoins->PostAll();
}
