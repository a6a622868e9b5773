#include "qvSQLiteDB.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvFieldConvert.h"
#include "qvFormat.h"
#include "qvSqlDialect.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvSQLiteConnectionFactory, TqvDBConnectionFactory)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSQLiteConnectionAdapter, TqvDBConnectionAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSQLiteQuery, TqvDataSet)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSQLiteQueryAdapter, TqvDBQueryAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSQLiteCommandAdapter, TqvDBCommandAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSQLiteStoredProcAdapter, TqvDBStoredProcAdapter)

using qvdb::AppendAnsiAsUtf8;

namespace {

std::string ToUtf8(std::string_view ansi) {
  std::string out;
  AppendAnsiAsUtf8(out, ansi);
  return out;
}

std::string FromUtf8(const char* text, size_t length) {
  std::string_view s(text ? text : "", text ? length : 0);
  try {
    return Utf8ToAnsi(s);
  } catch (const EConvertError&) {
    return Utf8ToAnsiLossy(s);
  }
}

std::string FromUtf8(const char* text) { return FromUtf8(text, text ? std::char_traits<char>::length(text) : 0); }

// "(n)" or "(p, s)" after a type name.
void ParseTypeSize(const std::string& decl, int& a, int& b) {
  a = b = 0;
  size_t open = decl.find('(');
  if (open == std::string::npos) return;
  a = std::atoi(decl.c_str() + open + 1);
  size_t comma = decl.find(',', open);
  if (comma != std::string::npos) b = std::atoi(decl.c_str() + comma + 1);
}

}  // namespace

TqvFieldDef SQLiteFieldDef(const std::string& name, const std::string& declaredType) {
  TqvFieldDef def;
  def.Name = name;
  def.NativeTypeName = declaredType;
  std::string t = AnsiUpperCase(declaredType);
  auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
  int a, b;
  ParseTypeSize(t, a, b);
  if (has("INT")) {
    if (has("BIGINT") || has("INT8")) def.DataType = ftLargeint;
    else if (has("SMALLINT") || has("TINYINT") || has("INT2")) def.DataType = ftSmallint;
    else def.DataType = ftInteger;
  } else if (has("CHAR")) {
    def.DataType = ftString;
    def.Size = a;
  } else if (has("CLOB") || has("TEXT")) {
    def.DataType = ftMemo;
  } else if (has("BLOB")) {
    def.DataType = ftBlob;
  } else if (has("BOOL") || t == "BIT") {
    def.DataType = ftBoolean;
  } else if (has("DATETIME") || has("TIMESTAMP")) {
    def.DataType = ftDateTime;
  } else if (has("DATE")) {
    def.DataType = ftDate;
  } else if (has("TIME")) {
    def.DataType = ftTime;
  } else if (has("REAL") || has("FLOA") || has("DOUB")) {
    def.DataType = ftFloat;
  } else if (has("MONEY") || has("CURRENCY")) {
    def.DataType = ftCurrency;
  } else if (has("DEC") || has("NUMERIC")) {
    def.DataType = ftBCD;
    def.Precision = a;
    def.Scale = b;
  } else if (has("GUID") || has("UUID") || has("UNIQUEIDENTIFIER")) {
    def.DataType = ftGuid;
  } else if (t.empty()) {
    def.DataType = ftString;  // a column declared without a type takes anything
  } else {
    def.DataType = ftString;
  }
  return def;
}

namespace {

class TqvSQLiteConnection : public TqvNativeConnection {
 public:
  TqvSQLiteConnection() { BatchRows = 100000; }
  ~TqvSQLiteConnection() override {
    DetachAll();
    CloseHandle();
  }

  bool Connected() const override { return FDb != nullptr; }

  void Open() override {
    if (FDb) return;
    const std::string& path = ConnectParams.Database;
    if (path.empty()) throw EDatabaseError("unable to open database file: no file name given");
    std::string utf8 = ToUtf8(path);
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (utf8.rfind("file:", 0) == 0) {
      // A URI chooses its own access mode (mode=rwc creates the file);
      // without one it opens an existing database only, like a plain path.
      flags |= SQLITE_OPEN_URI | SQLITE_OPEN_CREATE;
      if (utf8.find("mode=") == std::string::npos)
        utf8 += utf8.find('?') == std::string::npos ? "?mode=rw" : "&mode=rw";
    }
    int rc = sqlite3_open_v2(utf8.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db ? FromUtf8(sqlite3_errmsg(db)) : std::string("out of memory");
      sqlite3_close_v2(db);
      throw EDatabaseError(msg);
    }
    FDb = db;
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, 5000);
    try {
      // Reading the schema proves the file is a database.
      Exec("PRAGMA foreign_keys = ON");
      Exec("SELECT count(*) FROM sqlite_master");
    } catch (...) {
      CloseHandle();
      throw;
    }
  }

  void Close() override {
    if (FDb) FlushThenRelease(true, [this] { CloseHandle(); });
  }

  void Describe(const TqvSQLText& sql, const TqvParams&, std::vector<TqvFieldDef>& defs) override {
    sqlite3_stmt* st = Cached(Render(sql));
    int n = sqlite3_column_count(st);
    for (int i = 0; i < n; ++i) {
      const char* decl = sqlite3_column_decltype(st, i);
      TqvFieldDef def = SQLiteFieldDef(FromUtf8(sqlite3_column_name(st, i)), decl ? decl : "");
      if (!decl) def.DataType = ftUnknown;  // an expression: its values decide
      const char* table = sqlite3_column_table_name(st, i);
      const char* origin = sqlite3_column_origin_name(st, i);
      const char* schema = sqlite3_column_database_name(st, i);
      if (table && origin) {
        int notNull = 0, primaryKey = 0, autoInc = 0;
        if (sqlite3_table_column_metadata(FDb, schema, table, origin, nullptr, nullptr, &notNull, &primaryKey,
                                          &autoInc) == SQLITE_OK) {
          def.Required = notNull != 0;
          // An INTEGER PRIMARY KEY is the rowid: SQLite assigns it.
          if (primaryKey && AnsiUpperCase(decl ? decl : "") == "INTEGER") {
            def.AutoInc = true;
            def.DataType = ftAutoInc;
          }
        }
      }
      defs.push_back(std::move(def));
    }
  }

  void Fetch(const TqvSQLText& sql, const TqvParams& params, const std::vector<TqvFieldDef>& defs,
             std::vector<std::vector<TqvVariant>>& rows) override {
    sqlite3_stmt* st = Cached(Render(sql));
    BindParams(st, params);
    int n = sqlite3_column_count(st);
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) Fail(st);
      std::vector<TqvVariant> row;
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i)
        row.push_back(ReadColumn(
            st, i, static_cast<size_t>(i) < defs.size() ? defs[static_cast<size_t>(i)].DataType : ftUnknown));
      rows.push_back(std::move(row));
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }

  int64_t Execute(const TqvSQLText& sql, const TqvParams& params) override {
    FlushPosts();
    CheckOpen();
    std::string text = Render(sql);
    sqlite3_int64 before = sqlite3_total_changes64(FDb);
    bool schemaChanged = false;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
      sqlite3_stmt* st = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(FDb, p, static_cast<int>(end - p), &st, &tail) != SQLITE_OK) Fail(nullptr);
      p = tail;
      if (!st) continue;  // blanks or a comment
      std::string kw = LeadingKeyword(sqlite3_sql(st));
      if (kw == "create" || kw == "alter" || kw == "drop") schemaChanged = true;
      BindParams(st, params);
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) {
        std::string msg = FromUtf8(sqlite3_errmsg(FDb));
        sqlite3_finalize(st);
        throw EDatabaseError(msg);
      }
      sqlite3_finalize(st);
    }
    // Cached statements re-prepare themselves when they run after a schema
    // change, but their column lists are read before they run: forget them.
    if (schemaChanged) ForgetStatements();
    return sqlite3_total_changes64(FDb) - before;
  }

  void PostRow(TqvDataSet& ds, bool deferred, bool returning) override {
    CheckOpen();
    if (!deferred) FlushPosts();
    TInsert& ins = InsertFor(ds, returning);
    if (deferred && !FImplicitTx && sqlite3_get_autocommit(FDb)) {
      Exec("BEGIN");
      FImplicitTx = true;
      FImplicitRows = 0;
    }
    sqlite3_stmt* st = ins.Stmt;
    ReserveScratch(ins.Fields.size());
    try {
      int k = 0;
      for (int index : ins.Fields) {
        BindField(st, k + 1, ds.Fields(index), ds, static_cast<size_t>(k));
        ++k;
      }
    } catch (const EqvError& e) {
      sqlite3_reset(st);
      std::string msg = e.Message();
      if (FImplicitTx) KeepRowsBefore(ds, msg);
      throw EPostError(msg, ds.RowTag(), &ds);
    }
    std::vector<TqvVariant> values;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (returning) {
        values.assign(static_cast<size_t>(ds.FieldCount()), TqvVariant::Null());
        for (size_t c = 0; c < ins.ReturnedToField.size(); ++c) {
          int fi = ins.ReturnedToField[c];
          if (fi >= 0) values[static_cast<size_t>(fi)] = ReadColumn(st, static_cast<int>(c), ds.Fields(fi).DataType());
        }
      }
    }
    if (rc != SQLITE_DONE) {
      std::string msg = FromUtf8(sqlite3_errmsg(FDb));
      sqlite3_reset(st);
      if (FImplicitTx) KeepRowsBefore(ds, msg);
      throw EPostError(msg, ds.RowTag(), &ds);
    }
    sqlite3_reset(st);
    if (returning) ds.LoadPostedValues(std::move(values));
    if (FImplicitTx) {
      NotePosted(ds);
      if (++FImplicitRows >= BatchRows) {
        std::string msg;
        if (!CommitBatch(msg)) throw EPostError(msg + BatchLostNote(ds), ds.RowTag(), &ds);
      }
    }
  }

  // From a kept statement, at once, inside the batch of deferred rows (so
  // a run of updates is not a transaction each).
  void ExecuteDeferred(const TqvSQLText& sql, const TqvParams& params, TqvDataSet* owner, int64_t tag,
                       const TRowUpdate* shape) override {
    if (!owner) {
      TqvNativeConnection::ExecuteDeferred(sql, params, owner, tag, shape);
      return;
    }
    CheckOpen();
    sqlite3_stmt* st = DeferredStatement(sql);
    if (!FImplicitTx && sqlite3_get_autocommit(FDb)) {
      Exec("BEGIN");
      FImplicitTx = true;
      FImplicitRows = 0;
    }
    std::string msg;
    try {
      // "?N" is parameter N: bound by position, each value where it lies.
      const int count = std::min(params.Count(), sqlite3_bind_parameter_count(st));
      ReserveScratch(static_cast<size_t>(count));
      TqvFieldDef any;
      for (int i = 0; i < count; ++i) BindValue(st, i + 1, any, params.Items(i).Value(), static_cast<size_t>(i), true);
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) msg = FromUtf8(sqlite3_errmsg(FDb));
    } catch (const EqvError& e) {
      msg = e.Message();
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (!msg.empty()) {
      if (FImplicitTx) KeepRowsBefore(*owner, msg);
      throw EPostError(msg, tag, owner);
    }
    if (FImplicitTx) {
      NotePosted(*owner);
      if (++FImplicitRows >= BatchRows) {
        if (!CommitBatch(msg)) throw EPostError(msg + BatchLostNote(*owner), tag, owner);
      }
    }
  }

  // The batch's commit failing (a full disk) loses the batch: reported as
  // the failure of its last row, with the last row kept named.
  void FlushPosts() override {
    if (!FImplicitTx) return;
    std::pair<TqvDataSet*, int64_t> last = FLastPosted;
    std::string failure;
    if (CommitBatch(failure)) return;
    if (!last.first) throw EDatabaseError(failure);
    throw EPostError(failure + BatchLostNote(*last.first), last.second, last.first);
  }

  void Unregister(TqvDataSet* ds) override {
    FInserts.erase(ds);
    FCommitted.erase(ds);
    if (FLastPosted.first == ds) FLastPosted = {nullptr, 0};
    std::erase_if(FPosted, [ds](const auto& p) { return p.first == ds; });
    TqvNativeConnection::Unregister(ds);
  }

  void DiscardPosts() override {
    if (!FImplicitTx) return;
    FImplicitTx = false;
    FPosted.clear();
    FLastPosted = {nullptr, 0};
    sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool HasPendingRows() const override { return FImplicitTx; }
  // Deferred rows are inserted at once, inside a transaction that only
  // batches the commits.
  bool BuffersRows() const override { return false; }

  void StartTransaction() override {
    FlushPosts();
    CheckOpen();
    Exec("BEGIN");
  }
  void Commit() override {
    FlushPosts();
    CheckOpen();
    Exec("COMMIT");
  }
  void Rollback() override {
    DiscardPosts();
    CheckOpen();
    Exec("ROLLBACK");
  }
  bool InTransaction() const override { return FDb && !FImplicitTx && !sqlite3_get_autocommit(FDb); }

  void GetTableNames(std::vector<std::string>& names) override {
    CheckOpen();
    sqlite3_stmt* st = Cached(
        "SELECT name FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "ORDER BY name");
    while (sqlite3_step(st) == SQLITE_ROW)
      names.push_back(FromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    sqlite3_reset(st);
  }

  std::string TruncateTableSQL(const std::string& tableName) const override {
    return FDialect.TruncateTableSQL(tableName);
  }
  const TqvSqlDialect& Dialect() const override { return FDialect; }

 private:
  struct TInsert {
    std::vector<int> Fields;
    bool Returning = false;
    sqlite3_stmt* Stmt = nullptr;
    std::vector<int> ReturnedToField;  // returned column -> dataset field, -1 for none
  };

  void CheckOpen() const {
    if (!FDb) throw EDatabaseError("Not connected to the database");
  }

  // The kept statement of a deferred one; the texts last seen are kept
  // with theirs, so a statement given again is not written out again.
  sqlite3_stmt* DeferredStatement(const TqvSQLText& sql) {
    for (auto& [text, st] : FDeferred)
      if (text.Chunks == sql.Chunks && text.Refs == sql.Refs) return st;
    sqlite3_stmt* st = Cached(Render(sql));
    if (FDeferred.size() >= 16) FDeferred.erase(FDeferred.begin());
    FDeferred.emplace_back(sql, st);
    return st;
  }

  // Finalizes every cached statement (inserts hold theirs from the cache).
  void ForgetStatements() noexcept {
    FInserts.clear();
    FDeferred.clear();
    for (auto& [sql, st] : FCache) sqlite3_finalize(st);
    FCache.clear();
  }

  void CloseHandle() noexcept {
    if (!FDb) return;
    ForgetStatements();
    FImplicitTx = false;
    sqlite3_close_v2(FDb);
    FDb = nullptr;
  }

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = FromUtf8(err ? err : sqlite3_errmsg(FDb));
      sqlite3_free(err);
      throw EDatabaseError(msg);
    }
  }

  // A refused row: the statement undid itself, and the rows before it stay
  // as they would have row by row. Some failures (a full disk, an I/O error,
  // no memory, a lock held too long) make SQLite roll the whole open
  // transaction back on its own: committing then would only fail with "no
  // transaction is active" and hide the cause. The batch is lost; the
  // message says so and names the last row that is in the database.
  void KeepRowsBefore(TqvDataSet& ds, std::string& msg) {
    if (sqlite3_get_autocommit(FDb)) {
      FImplicitTx = false;
      FPosted.clear();
      FLastPosted = {nullptr, 0};
      msg += BatchLostNote(ds);
      return;
    }
    std::string commitFailure;
    if (!CommitBatch(commitFailure)) msg += "；" + commitFailure + BatchLostNote(ds);
  }

  // Commits the batch; on failure rolls it back, leaves the reason in
  // `failure` and returns false.
  bool CommitBatch(std::string& failure) {
    FImplicitTx = false;
    char* err = nullptr;
    if (sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, &err) != SQLITE_OK) {
      failure = FromUtf8(err ? err : sqlite3_errmsg(FDb));
      sqlite3_free(err);
      if (!sqlite3_get_autocommit(FDb)) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
      FPosted.clear();
      FLastPosted = {nullptr, 0};
      return false;
    }
    for (const auto& [posted, tag] : FPosted) FCommitted[posted] = tag;
    FPosted.clear();
    FLastPosted = {nullptr, 0};
    return true;
  }

  void NotePosted(TqvDataSet& ds) {
    FLastPosted = {&ds, ds.RowTag()};
    for (auto& [posted, tag] : FPosted)
      if (posted == &ds) {
        tag = ds.RowTag();
        return;
      }
    FPosted.emplace_back(&ds, ds.RowTag());
  }

  // The rows of the batch are gone: which row of the dataset is the last
  // one in the database (its tag, the import's line).
  std::string BatchLostNote(TqvDataSet& ds) const {
    auto found = FCommitted.find(&ds);
    if (found == FCommitted.end())
      return Utf8ToAnsi("（数据库已自动撤销本批尚未提交的数据，该表本次没有数据写入数据库）");
    return Format(Utf8ToAnsi("（数据库已自动撤销本批尚未提交的数据，该表写入数据库的最后一条是第 %d 条记录）"),
                  static_cast<long long>(found->second));
  }

  [[noreturn]] void Fail(sqlite3_stmt* st) {
    std::string msg = FromUtf8(sqlite3_errmsg(FDb));
    if (st) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
    throw EDatabaseError(msg);
  }

  // Parameters are written "?N", N the parameter's number, so a name used
  // twice binds once.
  static std::string Render(const TqvSQLText& sql) {
    std::string text = sql.Render([](int param, int) { return "?" + std::to_string(param + 1); });
    return ToUtf8(text);
  }

  sqlite3_stmt* Cached(const std::string& utf8) {
    CheckOpen();
    auto it = FCache.find(utf8);
    if (it != FCache.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    if (FCache.size() >= 256) ForgetStatements();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(FDb, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail) !=
        SQLITE_OK)
      Fail(nullptr);
    if (!st) throw EDatabaseError("The statement is empty");
    FCache.emplace(utf8, st);
    return st;
  }

  // `stable`: the parameters stay as they are until the statement has run.
  void BindParams(sqlite3_stmt* st, const TqvParams& params, bool stable = false) {
    int n = sqlite3_bind_parameter_count(st);
    ReserveScratch(static_cast<size_t>(n));
    for (int i = 1; i <= n; ++i) {
      const char* name = sqlite3_bind_parameter_name(st, i);
      int index = name && name[0] == '?' ? std::atoi(name + 1) - 1 : i - 1;
      if (index < 0 || index >= params.Count()) continue;
      TqvFieldDef any;
      BindValue(st, i, any, params.Items(index).Value(), static_cast<size_t>(i - 1), stable);
    }
  }

  // Binds a value as it is (BindField converts a posted row's values first).
  // `stable`: the value stays as it is until the statement has run, so an
  // ASCII text (already UTF-8) is bound where it lies.
  void BindValue(sqlite3_stmt* st, int k, const TqvFieldDef& def, const TqvVariant& v, size_t scratch,
                 bool stable = false) {
    int rc = SQLITE_OK;
    switch (v.Type()) {
      case TqvVarType::Unassigned:
      case TqvVarType::Null: rc = sqlite3_bind_null(st, k); break;
      case TqvVarType::Integer: rc = sqlite3_bind_int64(st, k, v.IntValue()); break;
      case TqvVarType::Float: rc = sqlite3_bind_double(st, k, v.FloatValue()); break;
      case TqvVarType::Boolean: rc = sqlite3_bind_int(st, k, v.BoolValue() ? 1 : 0); break;
      case TqvVarType::DateTime: rc = BindText(st, k, DateText(def.DataType, v.DateTimeValue()), scratch); break;
      case TqvVarType::String: rc = BindString(st, k, def, v.StringValue(), scratch, stable); break;
    }
    if (rc != SQLITE_OK) Fail(st);
  }

  // A posted row's value, converted to its column's type by the rule every
  // binding shares (raising its message for a value that does not fit):
  // Booleans as 1/0, dates and times in the text forms SQLite's date
  // functions read.
  void BindField(sqlite3_stmt* st, int k, const TqvField& f, const TqvDataSet& ds, size_t scratch) {
    const TqvVariant& v = f.Value();
    TqvColumnKind kind = ColumnKindOfField(f.DataType());
    if (kind == TqvColumnKind::Text || v.IsNullOrUnassigned()) {
      BindValue(st, k, f.Def(), v, scratch, true);
      return;
    }
    TqvVariant c;
    if (!TryConvertToColumn(v, kind, ds.Date1904(), c)) throw EConvertError(FieldMisfitMessage(f.FieldName(), v, kind));
    int rc = SQLITE_OK;
    switch (c.Type()) {
      case TqvVarType::Integer: rc = sqlite3_bind_int64(st, k, c.IntValue()); break;
      case TqvVarType::Float: rc = sqlite3_bind_double(st, k, c.FloatValue()); break;
      case TqvVarType::Boolean: rc = sqlite3_bind_int(st, k, c.BoolValue() ? 1 : 0); break;
      case TqvVarType::DateTime: rc = BindText(st, k, DateTimeStorageText(c.DateTimeValue(), kind), scratch); break;
      case TqvVarType::String: {
        // A decimal as written: stored as the number it reads as, as a
        // NUMERIC column would store its text.
        double d;
        rc = TryStrToFloat(TrimBlanks(c.StringValue()), d) ? sqlite3_bind_double(st, k, d)
                                                           : BindText(st, k, c.StringValue(), scratch);
        break;
      }
      default: rc = sqlite3_bind_null(st, k); break;
    }
    if (rc != SQLITE_OK) Fail(st);
  }

  static std::string DateText(TFieldType type, TDateTime value) {
    if (type == ftDate) return qvdb::IsoDate(value);
    if (type == ftTime) return qvdb::IsoTime(value);
    return qvdb::IsoDateTime(value);
  }

  // Texts are bound without copying from one buffer per parameter; the
  // buffers must exist before the first is bound, since growing the list
  // would move them.
  void ReserveScratch(size_t n) {
    if (FScratch.size() < n) FScratch.resize(n);
  }

  int BindText(sqlite3_stmt* st, int k, std::string_view ansi, size_t scratch) {
    std::string& buf = FScratch.at(scratch);
    buf.clear();
    AppendAnsiAsUtf8(buf, ansi);
    return sqlite3_bind_text(st, k, buf.data(), static_cast<int>(buf.size()), SQLITE_STATIC);
  }

  int BindString(sqlite3_stmt* st, int k, const TqvFieldDef& def, const std::string& s, size_t scratch, bool stable) {
    TFieldType t = def.DataType;
    if (t == ftBlob || t == ftBytes || t == ftVarBytes || t == ftGraphic)
      return sqlite3_bind_blob(st, k, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    if (stable && IsAsciiText(s)) return sqlite3_bind_text(st, k, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    return BindText(st, k, s, scratch);
  }

  TqvVariant ReadColumn(sqlite3_stmt* st, int i, TFieldType type) {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_NULL: return TqvVariant::Null();
      case SQLITE_INTEGER: {
        sqlite3_int64 v = sqlite3_column_int64(st, i);
        if (type == ftBoolean) return TqvVariant(v != 0);
        if (IsDateFieldType(type)) return TqvVariant::FromDateTime(static_cast<double>(v));
        return TqvVariant(static_cast<long long>(v));
      }
      case SQLITE_FLOAT: {
        double v = sqlite3_column_double(st, i);
        if (IsDateFieldType(type)) return TqvVariant::FromDateTime(v);
        return TqvVariant(v);
      }
      case SQLITE_TEXT: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        size_t n = static_cast<size_t>(sqlite3_column_bytes(st, i));
        if (IsDateFieldType(type)) {
          TDateTime d;
          if (qvdb::ParseIsoDateTime(std::string_view(text, n), d)) return TqvVariant::FromDateTime(d);
        }
        return TqvVariant(FromUtf8(text, n));
      }
      default: {
        const char* blob = static_cast<const char*>(sqlite3_column_blob(st, i));
        return TqvVariant(std::string(blob ? blob : "", static_cast<size_t>(sqlite3_column_bytes(st, i))));
      }
    }
  }

  // The insert statement of the dataset's table for its assigned fields,
  // kept while the same fields are assigned row after row.
  TInsert& InsertFor(TqvDataSet& ds, bool returning) {
    if (ds.UpdateTableName().empty()) throw EDatabaseError("Cannot append: the statement reads no single table");
    std::vector<int>& fields = FFieldsScratch;
    ds.AssignedFields(fields);
    auto it = FInserts.find(&ds);
    if (it != FInserts.end() && it->second.Returning == returning && it->second.Fields == fields &&
        it->second.Table == ds.UpdateTableName())
      return it->second.Insert;
    std::string sql = FDialect.InsertSQL(ds.UpdateTableName(), InsertColumnNames(ds, fields), returning);
    sqlite3_stmt* st = Cached(ToUtf8(sql));
    TInsertEntry entry;
    entry.Table = ds.UpdateTableName();
    entry.Fields = fields;
    entry.Returning = returning;
    entry.Insert.Fields = fields;
    entry.Insert.Returning = returning;
    entry.Insert.Stmt = st;
    if (returning) {
      int n = sqlite3_column_count(st);
      for (int c = 0; c < n; ++c) {
        TqvField* f = ds.FindField(FromUtf8(sqlite3_column_name(st, c)));
        entry.Insert.ReturnedToField.push_back(f ? f->Index() : -1);
      }
    }
    return (FInserts[&ds] = std::move(entry)).Insert;
  }

  struct TInsertEntry {
    std::string Table;
    std::vector<int> Fields;
    bool Returning = false;
    TInsert Insert;
  };

  sqlite3* FDb = nullptr;
  std::map<std::string, sqlite3_stmt*> FCache;
  std::map<const TqvDataSet*, TInsertEntry> FInserts;
  std::vector<std::pair<TqvSQLText, sqlite3_stmt*>> FDeferred;
  std::vector<std::string> FScratch;
  std::vector<int> FFieldsScratch;
  TqvSQLiteDialect FDialect;
  bool FImplicitTx = false;
  int FImplicitRows = 0;
  // The tag of the last row of each dataset in the open batch, and in the
  // database (committed), for the message of a lost batch.
  std::vector<std::pair<TqvDataSet*, int64_t>> FPosted;
  std::unordered_map<TqvDataSet*, int64_t> FCommitted;
  std::pair<TqvDataSet*, int64_t> FLastPosted{nullptr, 0};
};

}  // namespace

std::unique_ptr<TqvNativeConnection> TqvSQLiteConnectionAdapter::CreateNativeConnection() {
  return std::make_unique<TqvSQLiteConnection>();
}

std::string TqvSQLiteStoredProcAdapter::CallSQL(const std::string& name, int) const {
  throw EDatabaseError(Format("SQLite has no stored procedures (%s)", name));
}
