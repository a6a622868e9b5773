// Datasets: the rows, fields and parameters behind the query adapters.
//
// A TqvDataSet runs one statement on a binding's native connection. Opened
// on "select * from T" it knows its fields (names found ignoring ASCII case,
// types as TFieldType) at once, and reads rows only when they are asked for.
// It appends rows: Append, set field values from variants, Post; the
// binding converts each value to its column's type (qvFieldConvert) and
// refuses one that does not fit with the same message on every database;
// the database's own message reaches the caller for the rest. After a plain Post the fields hold what the server
// stored, including keys it assigned.
//
// Deferred posting (SetDeferredPost) lets the binding buffer posted rows and
// send them in batches. Each row carries the caller's tag (SetRowTag). A
// failing batch is replayed row by row, so the database ends in the state
// posting row by row would have left, and the error (EPostError) names the
// failing row's tag and carries the database's message; the failing row's
// values, as they were set (not as the binding sent them), are back in its
// dataset's fields. Rows buffered after it are
// dropped. Buffered rows are sent before any other statement of the
// connection runs, before a dataset closes, on FlushPosts and at the end.
// PostReturning sends the row at once and loads the server's values.
// A caller that stops on an error of its own should FlushPosts first, so a
// refused earlier row is reported before it, as row by row; a dataset
// destroyed with rows still buffered sends them and can report nothing.
//
// Rows read are those the statement gave when first read; posted rows are
// not added to them (open the dataset again to read them). Rows are only
// appended: existing rows are changed with statements.
//
// Statements name their parameters ":name"; values are always bound, never
// written into the text. Not thread-safe: a dataset and its connection are
// used by one thread at a time.
#pragma once

#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvClasses.h"
#include "qvErrors.h"
#include "qvSqlText.h"
#include "qvVariant.h"

// Field types, in the order and with the names the import dispatches on.
enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd
};

// "ftString", "ftBlob", ...
const char* FieldTypeName(TFieldType type);
bool IsTextFieldType(TFieldType type);  // ftString, ftMemo, ftFmtMemo, ftFixedChar, ftWideString, ftGuid
inline bool IsIntegerFieldType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}
inline bool IsFloatFieldType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd; }
inline bool IsDateFieldType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

// Failures of datasets and the database's own messages.
QV_DECLARE_ERROR(EDatabaseError, EqvError);

class TqvDataSet;

// A posted row the database refused. The message is the database's own;
// RowTag is the tag the caller gave the row. DataSet is the dataset the row
// was posted to (valid while that dataset lives; it may differ from the
// dataset whose call raised, when buffered rows of several datasets were
// sent together), and its fields hold the refused row's values.
class EPostError : public EDatabaseError {
 public:
  EPostError(std::string ansiMessage, int64_t rowTag, TqvDataSet* dataSet)
      : EDatabaseError(std::move(ansiMessage)), FRowTag(rowTag), FDataSet(dataSet) {}
  const char* ClassName() const noexcept override { return "EPostError"; }
  int64_t RowTag() const noexcept { return FRowTag; }
  TqvDataSet* DataSet() const noexcept { return FDataSet; }

 private:
  int64_t FRowTag;
  TqvDataSet* FDataSet;
};

// What a binding knows of a result column.
struct TqvFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;  // characters of a bounded text column, 0 otherwise
  int Precision = 0, Scale = 0;
  bool AutoInc = false;   // assigned by the server on insert (identity, serial, rowid alias)
  bool Required = false;  // NOT NULL, when the binding knows it
  int NativeType = 0;     // the binding's own type code
  std::string NativeTypeName;
};

class TqvField {
 public:
  TqvField(TqvDataSet& dataSet, TqvFieldDef def, int index);

  const std::string& FieldName() const { return FDef.Name; }
  TFieldType DataType() const { return FDef.DataType; }
  int Size() const { return FDef.Size; }
  int Index() const { return FIndex; }
  bool IsAutoInc() const { return FDef.AutoInc; }
  bool Required() const { return FDef.Required; }
  const TqvFieldDef& Def() const { return FDef; }
  TqvDataSet& DataSet() const { return *FDataSet; }

  // The value of the current row. Reading rows of a freshly opened dataset
  // fetches them first.
  const TqvVariant& Value() const;  // inline below TqvDataSet
  bool IsNull() const { return Value().IsNullOrUnassigned(); }
  std::string AsString() const { return Value().AsString(); }
  int64_t AsInteger() const { return Value().AsInt64(); }
  double AsFloat() const { return Value().AsFloat(); }
  bool AsBoolean() const { return Value().AsBoolean(); }
  TDateTime AsDateTime() const { return Value().AsDateTime(); }

  // Sets the value of the row being appended (the dataset must be in insert
  // state). Numbers, Booleans and dates are converted to the field's kind
  // here (a float into an integer field rounds half to even), except that a
  // number for a date or time field stays a day number; text is kept as it
  // is. The binding converts what is left by the one rule of
  // qvFieldConvert when the row is posted.
  void SetValue(const TqvVariant& value);
  void SetValue(TqvVariant&& value);  // takes a text over without copying
  // SetValue of a text, reusing the room of the field's previous text.
  void SetText(std::string_view text);
  void SetAsString(const std::string& value) { SetValue(TqvVariant(value)); }
  void Clear() { SetValue(TqvVariant::Null()); }
  // True when the value was set since the row was appended. Only such
  // fields are written, so columns left alone keep their database defaults.
  bool Assigned() const { return FAssigned; }

 private:
  friend class TqvDataSet;
  const TqvVariant& BrowsedValue() const;
  static const TqvVariant& UnsetValue();
  TqvDataSet* FDataSet;
  TqvFieldDef FDef;
  int FIndex;
  TqvVariant FValue;
  bool FAssigned = false;
};

class TqvParam {
 public:
  explicit TqvParam(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  const TqvVariant& Value() const { return FValue; }
  void SetValue(const TqvVariant& value) { FValue = value; }
  void Clear() { FValue = TqvVariant::Null(); }
  bool IsNull() const { return FValue.IsNullOrUnassigned(); }

 private:
  std::string FName;
  TqvVariant FValue;
};

// The parameters of a statement, in order of first appearance.
class TqvParams {
 public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TqvParam& Items(int index) const;                    // raises on a bad index
  TqvParam* FindParam(std::string_view name) const;    // ignoring ASCII case
  TqvParam& ParamByName(std::string_view name) const;  // raises "Parameter '%s' not found"
  // Replaces the list by `names`, keeping the values of names already present.
  void Rebuild(const std::vector<std::string>& names);

 private:
  std::vector<std::unique_ptr<TqvParam>> FItems;
};

enum TDataSetState { dsInactive, dsBrowse, dsInsert };

class TqvNativeConnection;
class TqvSqlDialect;

class TqvDataSet : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDataSet, TqvObject)
 public:
  explicit TqvDataSet(TqvNativeConnection& connection);
  ~TqvDataSet() override;
  TqvDataSet(const TqvDataSet&) = delete;
  TqvDataSet& operator=(const TqvDataSet&) = delete;

  // The native connection; raises when it was destroyed first.
  TqvNativeConnection& Connection() const;
  // Free for the owner's use (the query adapters keep themselves here).
  TqvObject* Tag = nullptr;

  // --- the statement
  const std::string& SQL() const { return FSQL; }
  void SetSQL(const std::string& text);  // closes the dataset first
  void AddSQL(const std::string& text);  // appends a line
  TqvParams& Params() { return FParams; }
  const TqvParams& Params() const { return FParams; }
  TqvParam& ParamByName(std::string_view name) const { return FParams.ParamByName(name); }
  const TqvSQLText& ParsedSQL() const { return FParsed; }

  // --- opening, running
  void Open();
  void Close();
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool value) { value ? Open() : Close(); }
  // Runs a statement that returns no rows; the number of rows it changed.
  int64_t ExecSQL();
  int64_t RowsAffected() const { return FRowsAffected; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  TDataSetState State() const { return FState; }
  // True while the fields show a row being appended or just posted rather
  // than a row read from the database.
  bool ShowsAppendedRow() const { return FState == dsInsert || (FState == dsBrowse && !FShowingCursor); }

  // --- fields
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TqvField& Fields(int index) const {
    if (index < 0 || index >= static_cast<int>(FFields.size())) FieldIndexOutOfBounds(index);
    return *FFields[static_cast<size_t>(index)];
  }
  TqvField* FindField(std::string_view name) const;    // ignoring ASCII case
  TqvField& FieldByName(std::string_view name) const;  // raises "Field '%s' not found"
  // The table rows are appended to (from "select ... from T"); empty when none.
  const std::string& UpdateTableName() const { return FUpdateTable; }

  // --- reading rows (fetched on first need)
  void First();
  void Next();
  bool Eof() const;
  bool IsEmpty() const;
  int64_t RecordCount() const;

  // --- appending rows
  // Starts a new row (a pending one is posted first); fields are null and
  // unassigned, then OnNewRecord runs.
  void Append();
  // Runs BeforePost and hands the row to the binding: deferred when
  // deferred posting is on, otherwise written at once with the server's
  // values loaded back.
  void Post();
  // Writes the row at once (sending buffered rows first) and loads the
  // values the server stored, whatever the posting mode.
  void PostReturning();
  // Drops the row being appended.
  void Cancel();

  void SetDeferredPost(bool value);
  bool DeferredPost() const { return FDeferredPost; }
  // The tag of the rows appended from now on, reported with their errors.
  void SetRowTag(int64_t tag) { FRowTag = tag; }
  // The date system of the numbers set into date and time fields: they are
  // workbook day numbers, counted from 1899-12-30 (with the workbook's
  // phantom 1900-02-29) or, when true, from 1904-01-01.
  void SetDate1904(bool value) { FDate1904 = value; }
  bool Date1904() const { return FDate1904; }
  int64_t RowTag() const { return FRowTag; }
  // Sends the connection's buffered rows now.
  void FlushPosts();

  std::function<void(TqvDataSet&)> OnNewRecord;
  std::function<void(TqvDataSet&)> BeforePost;

  // --- for bindings
  // Loads the values of the row just written (in field order; a binding may
  // give fewer values, leaving the rest as they are) and leaves insert state.
  void LoadPostedValues(std::vector<TqvVariant> values);
  // Puts a refused row's values back into the fields, in insert state.
  void RestoreFailedRow(const std::vector<int>& fieldIndexes, std::vector<TqvVariant> values);
  // Called by the connection when it goes away first.
  void Detach() { FConnection = nullptr; }
  // The row being posted: the indexes of the assigned fields.
  std::vector<int> AssignedFields() const;
  void AssignedFields(std::vector<int>& out) const;

 private:
  [[noreturn]] static void FieldIndexOutOfBounds(int index);
  void CheckActive() const;
  void EnsureRows() const;
  void LoadRow(size_t index) const;
  void PostCommon(bool returning);

  TqvNativeConnection* FConnection;
  std::string FSQL;
  TqvSQLText FParsed;
  TqvParams FParams;
  std::vector<std::unique_ptr<TqvField>> FFields;
  std::string FUpdateTable;
  TDataSetState FState = dsInactive;
  bool FReadOnly = false;
  bool FDeferredPost = false;
  int64_t FRowTag = 0;
  bool FDate1904 = false;
  int64_t FRowsAffected = 0;
  // Rows read from the server, the cursor into them, and whether the
  // fields show the cursor's row or a posted one.
  mutable bool FFetched = false;
  mutable std::vector<std::vector<TqvVariant>> FRows;
  mutable size_t FCursor = 0;
  mutable bool FShowingCursor = true;
};

inline const TqvVariant& TqvField::Value() const {
  // The appended row's fields that were not set read as null; their
  // storage keeps its text buffers from row to row.
  if (FDataSet->ShowsAppendedRow()) return FAssigned ? FValue : UnsetValue();
  return BrowsedValue();
}

// The platform connection object of a binding: opens the session, runs
// statements, writes posted rows and keeps the deferred ones. Datasets made
// on it register themselves; destroying the connection detaches them.
class TqvNativeConnection {
 public:
  // The values a connection is made with (put here by ApplyProfile).
  struct TConnectParams {
    std::string Server, Database, UserName, Password, Driver;
    std::string Options;           // the binding's connection options
    std::string ConnectionString;  // a whole connection string, used as it is
  };

  TqvNativeConnection() = default;
  virtual ~TqvNativeConnection();
  TqvNativeConnection(const TqvNativeConnection&) = delete;
  TqvNativeConnection& operator=(const TqvNativeConnection&) = delete;

  TConnectParams ConnectParams;

  virtual bool Connected() const = 0;
  virtual void Open() = 0;
  // Sends buffered rows, then closes; a failure of the sending is raised
  // after the connection is closed.
  virtual void Close() = 0;

  // Fields of a statement without fetching rows.
  virtual void Describe(const TqvSQLText& sql, const TqvParams& params, std::vector<TqvFieldDef>& defs) = 0;
  // All rows of a statement, values in field order.
  virtual void Fetch(const TqvSQLText& sql, const TqvParams& params, const std::vector<TqvFieldDef>& defs,
                     std::vector<std::vector<TqvVariant>>& rows) = 0;
  // A statement without rows; the number of rows it changed.
  virtual int64_t Execute(const TqvSQLText& sql, const TqvParams& params) = 0;
  int64_t ExecuteText(const std::string& sql);
  // What an update of one stored row changes: the table, the columns set
  // (parameters 0..n-1) and the key column that finds the row (parameter n).
  struct TRowUpdate {
    std::string Table;
    std::vector<std::string> Columns;
    std::string KeyColumn;
  };
  // A statement that changes stored rows, taken among the deferred rows: a
  // binding may hold it and send it later, in the order it was given among
  // them. A refusal raises EPostError with `tag` and `owner`, as a deferred
  // row's does, then or at a later flush, and leaves written exactly what
  // came before it. With `shape` (the statement is that update of one row)
  // a binding may send a batch of them and the rows posted with them as
  // one statement per table and column set, when the outcome is the same.
  // This default runs it at once.
  virtual void ExecuteDeferred(const TqvSQLText& sql, const TqvParams& params, TqvDataSet* owner, int64_t tag,
                               const TRowUpdate* shape = nullptr);

  // Writes (or, when `deferred`, may buffer) the dataset's row being
  // appended. With `returning` the row is written at once and the server's
  // values are loaded into the dataset.
  virtual void PostRow(TqvDataSet& dataSet, bool deferred, bool returning) = 0;
  virtual void FlushPosts() = 0;
  // False when every row is written (or refused) within its PostRow, so no
  // row can be refused after its PostRow has returned.
  virtual bool BuffersRows() const { return true; }
  // Forgets buffered rows without writing them (a rollback does this).
  virtual void DiscardPosts() = 0;
  virtual bool HasPendingRows() const = 0;

  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;

  virtual void GetTableNames(std::vector<std::string>& names) = 0;
  // The statement that empties a table ("truncate table T" where the
  // database has it).
  virtual std::string TruncateTableSQL(const std::string& tableName) const = 0;
  // The SQL text this database takes for statements the callers write
  // (updates of stored rows, savepoints); a generic one where the binding
  // has none of its own.
  virtual const TqvSqlDialect& Dialect() const;
  // Rows a deferred batch holds before it is sent.
  int BatchRows = 5000;

  void Register(TqvDataSet* dataSet);
  // A dataset going away; bindings drop what they kept for it.
  virtual void Unregister(TqvDataSet* dataSet);

 protected:
  // Detaches every dataset still registered; bindings call it from their
  // destructors before they free their handles.
  void DetachAll();
  // What Close comes to in every binding: buffered rows are sent (when
  // `flush`), the session is released whatever happens, and a failure of
  // the sending is raised afterwards.
  template <class Release>
  void FlushThenRelease(bool flush, Release release) {
    std::exception_ptr failure;
    try {
      if (flush) FlushPosts();
    } catch (...) {
      failure = std::current_exception();
    }
    release();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  std::vector<TqvDataSet*> FDataSets;
};

// Converts a value to what a field of `type` holds (see TqvField::SetValue).
TqvVariant CoerceToFieldType(TFieldType type, const TqvVariant& value);
