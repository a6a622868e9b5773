// The import run: a workbook loaded into the tables of a database as its
// import profile says.
//
// TqvExeclImport reads the profile, opens the data file, leases a connection
// from the pool, runs the profile's SQL before and after, and for every
// chosen Table empties (unless told otherwise) and refills its target table
// from its worksheet, one row per sheet line. Field values come from sheet
// columns with fallbacks for empty cells, from `${...}` expressions
// (TqvImportExpr), from reference tables looked up through an in-memory
// cache (TqvRefTableCache), and may go to join tables (TqvJoinTableList).
//
// Every failure leaves Execute as an exception with a Chinese message,
// except a failed line of a dry run (see DryRun). A failure while a line is
// imported names the table and the line, and the message is also put on the
// clipboard through the user-interface service (not when failed lines are
// set aside: see RejectLines). Without Atomic, DryRun or RejectLines there
// is no transaction: what was written before the failure stays, exactly as
// if every row had been posted on its own. Rows whose server-assigned values
// are not read back are posted deferred (the bindings send them in batches)
// and tagged with their line, so a refused row still stops the run with its
// own line's message and leaves exactly the rows before it. With Atomic the
// whole run is one transaction that is rolled back on failure.
//
// A Table's ImportMode decides what a line whose UniqueField value is
// already stored does: Append skips it; Update and Merge change that row
// (one statement per line, the columns the line leaves empty keep their
// values), and for a line without a stored row Update reports it (or skips
// it with SkipUnmatched) while Merge appends it. Such a Table keeps its
// rows and its join tables' rows. A dry run is rolled back whatever
// happens; with RejectLines failed lines are set aside instead of ending
// the run.
//
// Values from the workbook only ever reach the database as bound values;
// table and field names come from the profile. One thread drives the run;
// the connection is leased on a thread of its own while the workbook is
// read, and is the run's alone once the workbook is.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvClasses.h"
#include "qvDataSet.h"
#include "qvErrors.h"
#include "qvExpressions.h"
#include "qvProgressorIntf.h"
#include "qvTextMap.h"
#include "qvVariant.h"

class TqvDBConnectionPool;
class TqvDBConnectionAdapter;
class TqvDBCommandAdapter;
class TqvDBQueryAdapter;
class TqvExcelWorkBook;
class TqvExcelSheet;
class TqvProfileValidationConfig;
class TqvProfileTable;
class TqvProfileRefTable;
class TqvProfileTableField;
class TqvExeclImport;

// Failures of the import with the run's own messages.
QV_DECLARE_ERROR(EImportError, EqvError);

// What the run did to one Table's target: main rows only (join and
// reference rows are not counted).
struct TqvTableCounts {
  std::string Target;
  int64_t Inserted = 0;
  int64_t Updated = 0;
  // Lines whose unique value was found (Append) or not found (Update with
  // SkipUnmatched), and lines without a unique value.
  int64_t Skipped = 0;
  int64_t Refused = 0;
};

// The evaluator of field expressions. One lives for the whole run, so the
// AutoInc counters continue from table to table.
//
// An expression is parsed once per text and target type; later evaluations
// keep the tree and resolve only its identifiers again, in the order the
// parser met them, so the counters and the Target/Source reads happen
// exactly when and as often as a new parse would make them happen.
class TqvImportExpr {
 public:
  TqvImportExpr();
  ~TqvImportExpr();
  TqvImportExpr(const TqvImportExpr&) = delete;
  TqvImportExpr& operator=(const TqvImportExpr&) = delete;

  // The expression text being evaluated (quoted in error messages).
  std::string Expression;
  // Target of the table whose row is being built (the RefTable's Target for
  // a reference row); the AutoInc counters are kept per table name.
  std::string TableName;
  // The current sheet, on the current line; may be null for evaluations
  // without a sheet (then Source fails).
  const TqvExcelSheet* Sheet = nullptr;
  // The row being built; may be null (then Target fails).
  const TqvDataSet* DataSet = nullptr;
  // The type of the field being assigned: decides how Target and Source read.
  TFieldType FieldType = ftString;

  // Evaluates `expression`; `value` receives a text, float, integer or
  // Boolean. An expression without content leaves `value` as it was.
  void Evaluate(const std::string& expression, TqvVariant& value);
  // The identifier function handed to the parser: the import's functions
  // (Target, Source, AutoInc, AutoIncWithPrefix, GetPY, BoolToStr, Now,
  // NextYear, Date, Time), each computed at once into a literal.
  TqvExpressionPtr ResolveIdentifier(const std::string& name, TqvParameterListPtr parameters);

  // AutoInc counters by key; absent keys count as 0.
  TqvMap& Counters() { return FCounters; }

 private:
  class TName;
  struct TParsed;
  TqvExpressionPtr ResolveName(const std::string& name, const TqvParameterList* parameters);
  TqvExpressionPtr Resolve(const std::string& name, const TqvParameterList* parameters);
  TqvExpressionPtr ReadTarget(const std::string& name, const std::string& field);
  TqvExpressionPtr ReadSource(const std::string& name, const std::string& column);
  std::string NextCounter(const std::string& key, int width);
  // The kept tree of an expression, parsed now when there is none (null
  // when the tree cannot be kept; `fresh` then holds this line's tree).
  TParsed* Parsed(const std::string& expression, TqvExpressionPtr& fresh);

  TqvMap FCounters;
  std::unordered_map<std::string, std::unique_ptr<TParsed>> FParsed;
};

// Reference keys of one table: the texts of its FieldName values mapped to
// the texts of its KeyField values, matched exactly (letter case counts).
// TryGet trims the value it looks up, but Add stores the value's text as it
// is, so a stored text with blanks around it is never found.
class TqvRefTableCache : public TqvObject {
  QV_CLASS(TqvRefTableCache, TqvObject)
 public:
  TqvRefTableCache();
  ~TqvRefTableCache() override;

  // The table opened with "select * from" its Target; reference rows are
  // appended through it. Owned.
  std::unique_ptr<TqvDBQueryAdapter> Query;

  // An empty (trimmed) value is found with a null key; otherwise found when
  // stored, `key` then the stored text. Not found leaves `key` alone.
  bool TryGet(const TqvVariant& value, TqvVariant& key) const;
  // Stores the key's text under the value's text (replacing).
  void Add(const TqvVariant& value, const TqvVariant& key);
  // Forgets a value, or puts back the key it had.
  void Restore(const std::string& value, const std::optional<std::string>& key);

  // While a line may still be rolled back: what Add changed, so it can be
  // undone (the caches then match the database again).
  struct TChange {
    // Null when the entry records that the cache of the table whose Target
    // is Value was made during the line: undoing it drops that whole cache.
    TqvRefTableCache* Cache;
    std::string Value;
    std::optional<std::string> Previous;
  };
  std::vector<TChange>* Journal = nullptr;
  int Count() const { return static_cast<int>(FKeys.Size()); }

 private:
  TqvTextMap FKeys;
};

// The lines of one sheet the database refused, kept so they can be fixed
// and imported again: the sheet's header, and each line's cells as read
// with the line's message.
struct TqvRejectedLine {
  int Line = 0;  // the data line, as the messages number it
  std::vector<std::string> Cells;
  std::string Message;
};
struct TqvRejectedSheet {
  std::string Sheet;
  std::vector<std::string> Header;
  std::vector<TqvRejectedLine> Lines;
};

// The join tables of one imported Table: their open queries by name (exact
// names), each receiving one row per imported line. Lives while its Table
// is imported.
class TqvJoinTableList {
 public:
  // Opens every table of the comma list `listText`, emptying it first
  // when `truncate`.
  TqvJoinTableList(TqvExeclImport& run, const std::string& listText, const std::string& tableName,
                   bool truncate = true);
  ~TqvJoinTableList();
  TqvJoinTableList(const TqvJoinTableList&) = delete;
  TqvJoinTableList& operator=(const TqvJoinTableList&) = delete;

  // The dataset of a join table; "目标表“%s”没有定义关联表“%s”" when none.
  TqvDataSet& Get(const std::string& name) const;
  // The dataset of a join table, or null.
  TqvDataSet* Find(const std::string& name) const;
  // Appends a row to / posts the row of every join table, in ascending
  // order of their names.
  void AppendAll();
  void PostAll();
  // Every join table's dataset, in ascending order of the names.
  std::vector<TqvDataSet*> DataSets() const;
  const std::string& TableName() const { return FTableName; }

 private:
  std::string FTableName;
  std::map<std::string, std::unique_ptr<TqvDBQueryAdapter>> FQueries;
};

class TqvExeclImport {
 public:
  // Loads the profile and prepares the workbook. `pool` must not be null;
  // with `ownsPool` the run frees it. `profileName` is the connection
  // profile leased from it (the wizard's is empty). `chosenTables` lists the sheet names
  // (Table Source values) to import; none means all. Failures to load the
  // profile or to find the data file raise their own messages.
  TqvExeclImport(const std::string& profileFileName, bool ownsPool, const std::string& profileName,
                 TqvDBConnectionPool* pool, const std::optional<std::vector<std::string>>& chosenTables,
                 const std::string& dataFileName);
  ~TqvExeclImport();
  TqvExeclImport(const TqvExeclImport&) = delete;
  TqvExeclImport& operator=(const TqvExeclImport&) = delete;

  const IqvDualProgressorPtr& Progressor() const { return FProgressor; }
  void SetProgressor(IqvDualProgressorPtr value) { FProgressor = std::move(value); }
  // The whole run in one transaction, rolled back on any failure.
  bool Atomic() const { return FAtomic; }
  void SetAtomic(bool value) { FAtomic = value; }
  // A trial: the whole run (the profile's SQL too) in one transaction that
  // is always rolled back. A line the database refuses ends it as it would
  // end the real run, but Execute returns normally and the line and its
  // message are kept (RefusedLine, RefusedMessage).
  bool DryRun() const { return FDryRun; }
  void SetDryRun(bool value) { FDryRun = value; }
  // Goes on past lines that fail: each line runs inside a savepoint, and a
  // failed line is rolled back alone and kept in RejectedSheets (with its
  // message) instead of ending the run. The whole run is one transaction,
  // committed at the end (unless DryRun) and rolled back on any failure
  // that is not a line's.
  bool RejectLines() const { return FRejectLines; }
  void SetRejectLines(bool value) { FRejectLines = value; }
  const std::vector<TqvRejectedSheet>& RejectedSheets() const { return FRejected; }
  int64_t RejectedLineCount() const;

  // The run; called once.
  void Execute();

  // What the run did (valid after Execute): the tables imported and the rows
  // posted to them (join and reference rows not counted).
  int ImportedTableCount() const { return FImportedTables; }
  int64_t ImportedRowCount() const { return FImportedRows; }
  // Per imported Table, in the order they were imported.
  const std::vector<TqvTableCounts>& TableCounts() const { return FTableCounts; }
  // The first line that failed, its table's target and its message (the
  // whole line message); line 0 when none did.
  int RefusedLine() const { return FRefusedLine; }
  const std::string& RefusedTable() const { return FRefusedTable; }
  const std::string& RefusedMessage() const { return FRefusedMessage; }

  TqvProfileValidationConfig& Config() const { return *FConfig; }
  TqvImportExpr& Expr() { return FExpr; }

  // ---- used by the join tables and the reference caches
  std::unique_ptr<TqvDBQueryAdapter> NewQuery();
  void OpenTable(TqvDBQueryAdapter& query, const std::string& tableName, bool truncate);
  // The cache of a RefTable, or of a Table with FieldName and KeyField.
  TqvRefTableCache& GetRefCache(TqvProfileTable& table);
  // The key of a sheet value in a reference table, inserting a missing row.
  TqvVariant RefLookup(TqvProfileRefTable& refTable, const TqvVariant& value);

 private:
  struct TColumnSpec;
  struct TFieldPlan;
  struct TTablePlan;
  class TConnecting;

  bool IsTableChosen(const std::string& sheetName) const;
  bool NeedsPreload(TqvProfileTable& table) const;
  bool NeedsTruncate(TqvProfileTable& table) const;
  void ShowStatus(const std::string& text);
  void ExecSQL(const std::string& statement, const std::string& caption = std::string());
  void ExecScript(const std::string& script);
  void CheckSourceTarget(const class TqvProfileItem& element, const char* kind) const;
  void PrepareTable(TqvProfileTable& table, const std::string& tableName, TqvDBQueryAdapter& query);
  void EmptyTable(const std::string& tableName, const std::string& sheetName);
  // Empties what points at `table` before it is emptied itself.
  void EmptyDependants(TqvProfileTable& table);
  void ImportTable(TqvProfileTable& table);
  void ImportLines(TqvProfileTable& table, TTablePlan& plan);
  TqvProfileTableField* FindUniqueField(TqvProfileTable& table) const;
  TFieldPlan& PlanOf(TqvProfileTableField& field);
  void AssignField(TqvProfileTableField& field, TqvJoinTableList* joins, TqvDataSet& dataSet);
  void AssignPlanned(TFieldPlan& plan, TqvJoinTableList* joins, TqvDataSet& dataSet);
  static TqvField& FindTargetField(const TqvDataSet& dataSet, const std::string& fieldName,
                                   const std::string& tableName);
  TqvVariant Evaluate(const TFieldPlan& plan, TFieldType fieldType, TqvDataSet& dataSet);
  TqvVariant GetSheetValue(const TFieldPlan& plan);
  TqvVariant LookupSpec(const TFieldPlan& plan, size_t spec, bool useLast);
  TqvVariant GetColumnValue(const TFieldPlan& plan, size_t spec);
  TqvVariant CellValue(const TColumnSpec& spec, size_t item);
  // The position of a column among the current sheet's fields, -1 when it
  // is not one of them.
  int ColumnIndex(const TColumnSpec& spec, size_t item);
  void RememberLineValues(TTablePlan& plan);
  // Runs one line inside a savepoint; a failed line is rolled back and kept.
  void ImportOrRejectLine(int line, const std::function<void(int)>& importLine);
  // Changes the stored row whose key is `key` to the line's values.
  void UpdateLine(TTablePlan& plan, const TqvVariant& key);
  // Whether a table's lines are written in transactions of kLinesPerGroup
  // lines (see the definition); CommitGroup ends the open one, raising the
  // failure of a commit as its last line's, and with `again` opens the next.
  bool GroupsCommits();
  void CommitGroup(bool again);
  std::string GroupLostNote() const;
  static constexpr int kLinesPerGroup = 50000;
  bool FGroupCommits = false;
  int FGroupCommittedLine = 0;  // the table's last line a group committed
  int FGroupLastLine = 0;       // the last line imported into the open group
  // Posts the row, deferred when its dataset posts so, unless `readBack`
  // asks for the values the database stored.
  void PostRecord(TqvDataSet& dataSet, const std::string& tableName, bool readBack = false);
  // Whether the row carries its own key and lookup values, so nothing of
  // the stored row has to be read back to remember it.
  static bool HasOwnKey(const TqvDataSet& dataSet, const TqvProfileTable& table);
  static std::string DescribeRecord(const TqvDataSet& dataSet);
  TqvVariant RowKey(const TqvDataSet& dataSet, const TqvProfileTable& table) const;
  // Sends the rows posted deferred so far; a refused one raises EPostError.
  void FlushDeferred();
  // The line message for a refused deferred row of the table being imported.
  [[noreturn]] void RaiseRefusedRow(const EPostError& e);
  [[noreturn]] void RaiseLineError(int line, const std::string& message);

  IqvDualProgressorPtr FProgressor;
  bool FAtomic = false;
  bool FDryRun = false;
  bool FRejectLines = false;
  std::vector<TqvRejectedSheet> FRejected;
  std::vector<TqvRefTableCache::TChange> FCacheJournal;
  int FRefusedLine = 0;
  std::string FRefusedTable, FRefusedMessage;
  TqvImportExpr FExpr;
  std::map<std::string, std::unique_ptr<TqvRefTableCache>> FRefTableCaches;
  TqvMap FLastValues;
  std::unique_ptr<TqvProfileValidationConfig> FConfig;
  std::optional<std::vector<std::string>> FChosenTables;
  std::unique_ptr<TqvExcelWorkBook> FWorkBook;
  TqvDBConnectionPool* FPool;
  std::unique_ptr<TqvDBConnectionPool> FOwnedPool;
  TqvDBConnectionAdapter* FConnection = nullptr;
  std::unique_ptr<TqvDBCommandAdapter> FCommand;
  std::string FImportTarget;
  std::string FProfileName;
  std::unique_ptr<TqvExcelSheet> FCurrentSheet;
  uint64_t FSheetGeneration = 0;
  // While a date or time field's value is read: a number cell gives its
  // number (a day number), not its text.
  bool FCellNumbers = false;

  // Per-field plans: the parts of a Field's attributes every line needs.
  std::unordered_map<const TqvProfileTableField*, std::unique_ptr<TFieldPlan>> FPlans;
  // While a table is imported: its name, main dataset and join list, for
  // turning a refused deferred row into its line's message.
  std::string FCurrentTarget;
  TqvDataSet* FMainDataSet = nullptr;
  TqvJoinTableList* FJoins = nullptr;
  // The rows of the updates sent deferred and not yet known to be written,
  // as their lines built them (the fields with a value), by line.
  struct TPendingUpdate {
    std::vector<int> Fields;
    std::vector<TqvVariant> Values;
  };
  std::unordered_map<int64_t, TPendingUpdate> FPendingUpdates;

  // Targets of the Tables this run has emptied and filled so far.
  std::vector<std::string> FFilledTargets;
  // The Table being imported (its position in the profile, its sheet) and
  // the later Tables already emptied for it.
  int FCurrentTableIndex = -1;
  std::string FCurrentSheetName;
  std::set<const TqvProfileTable*> FEmptiedEarly;
  int FImportedTables = 0;
  int64_t FImportedRows = 0;
  std::vector<TqvTableCounts> FTableCounts;
};
