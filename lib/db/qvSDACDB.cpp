#include "qvSDACDB.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvPendingRows.h"
#include "qvSqlDialect.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACConnectionFactory, TqvDBConnectionFactory)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACConnectionAdapter, TqvDBConnectionAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvMSQuery, TqvDataSet)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACQueryAdapter, TqvDBQueryAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACCommandAdapter, TqvDBCommandAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACStoredProcAdapter, TqvDBStoredProcAdapter)

#ifdef _WIN32
std::string TqvSDACConnectionFactory::DefaultDriver = "SQL Server";
#else
std::string TqvSDACConnectionFactory::DefaultDriver = "FreeTDS";
#endif

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters must be UTF-16 code units");

namespace {

constexpr SQLSMALLINT kSsTime2 = -154, kSsDateTimeOffset = -155;

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// The driver's messages without their "[vendor][driver]" prefixes.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle, std::string* firstState = nullptr) {
  std::string out, info;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> msg(4096);
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, msg.data(), static_cast<SQLSMALLINT>(msg.size()), &len);
    if (!Ok(rc)) break;
    std::u16string text(reinterpret_cast<const char16_t*>(msg.data()),
                        static_cast<size_t>(std::min<int>(len, static_cast<int>(msg.size()) - 1)));
    while (!text.empty() && text[0] == u'[') {
      size_t close = text.find(u']');
      if (close == std::u16string::npos) break;
      text.erase(0, close + 1);
    }
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
    std::string s = Utf16ToAnsi(text);
    std::string st(state, state + 5);
    if (firstState && firstState->empty() && st.compare(0, 2, "01") != 0) *firstState = st;
    std::string& target = st.compare(0, 2, "01") == 0 ? info : out;
    if (!target.empty()) target += "\n";
    target += s;
  }
  if (out.empty()) out = info;
  return out.empty() ? "Unknown ODBC error" : out;
}

struct TStmt {
  SQLHSTMT H = nullptr;
  TStmt() = default;
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  ~TStmt() {
    if (H) SQLFreeHandle(SQL_HANDLE_STMT, H);
  }
};

// One bound parameter value; kept alive until the statement ran.
struct TBind {
  SQLSMALLINT CType = SQL_C_WCHAR, SqlType = SQL_WVARCHAR;
  SQLULEN Size = 1;
  SQLSMALLINT Digits = 0;
  SQLLEN Ind = SQL_NULL_DATA;
  std::u16string Text;
  SQLBIGINT I = 0;
  double D = 0;
  unsigned char B = 0;
  SQL_TIMESTAMP_STRUCT Ts{};
  SQL_DATE_STRUCT Dt{};
  SQL_TIME_STRUCT Tm{};
  void* Ptr() {
    switch (CType) {
      case SQL_C_SBIGINT: return &I;
      case SQL_C_DOUBLE: return &D;
      case SQL_C_BIT: return &B;
      case SQL_C_TYPE_TIMESTAMP: return &Ts;
      case SQL_C_TYPE_DATE: return &Dt;
      case SQL_C_TYPE_TIME: return &Tm;
      default: return Text.empty() ? static_cast<void*>(&B) : static_cast<void*>(Text.data());
    }
  }
};

void SetType(TBind& b, TFieldType type) {
  if (IsIntegerFieldType(type)) {
    b.CType = SQL_C_SBIGINT;
    b.SqlType = SQL_BIGINT;
    b.Size = 19;
  } else if (IsFloatFieldType(type)) {
    b.CType = SQL_C_DOUBLE;
    b.SqlType = SQL_DOUBLE;
    b.Size = 15;
  } else if (type == ftBoolean) {
    b.CType = SQL_C_BIT;
    b.SqlType = SQL_BIT;
    b.Size = 1;
  } else if (type == ftDate) {
    b.CType = SQL_C_TYPE_DATE;
    b.SqlType = SQL_TYPE_DATE;
    b.Size = 10;
  } else if (type == ftTime) {
    b.CType = SQL_C_TYPE_TIME;
    b.SqlType = SQL_TYPE_TIME;
    b.Size = 8;
  } else if (IsDateFieldType(type)) {
    b.CType = SQL_C_TYPE_TIMESTAMP;
    b.SqlType = SQL_TYPE_TIMESTAMP;
    b.Size = 23;
    b.Digits = 3;
  } else {
    b.CType = SQL_C_WCHAR;
    b.SqlType = SQL_WVARCHAR;
    b.Size = 1;
  }
}

void MakeBind(TBind& b, const TqvVariant& v, TFieldType type) {
  switch (v.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null:
      SetType(b, type);
      b.Ind = SQL_NULL_DATA;
      return;
    case TqvVarType::Integer:
      SetType(b, IsFloatFieldType(type) ? ftFloat : ftLargeint);
      if (b.CType == SQL_C_DOUBLE) b.D = static_cast<double>(v.IntValue());
      else b.I = v.IntValue();
      b.Ind = 0;
      return;
    case TqvVarType::Float:
      SetType(b, ftFloat);
      b.D = v.FloatValue();
      b.Ind = 0;
      return;
    case TqvVarType::Boolean:
      SetType(b, ftBoolean);
      b.B = v.BoolValue() ? 1 : 0;
      b.Ind = 0;
      return;
    case TqvVarType::DateTime: {
      TqvDateParts d = DecodeDateTime(v.DateTimeValue());
      SetType(b, type == ftDate || type == ftTime ? type : ftDateTime);
      b.Ts = {static_cast<SQLSMALLINT>(d.Year), static_cast<SQLUSMALLINT>(d.Month), static_cast<SQLUSMALLINT>(d.Day),
              static_cast<SQLUSMALLINT>(d.Hour), static_cast<SQLUSMALLINT>(d.Minute), static_cast<SQLUSMALLINT>(d.Second),
              static_cast<SQLUINTEGER>(d.MSec) * 1000000u};
      b.Dt = {b.Ts.year, b.Ts.month, b.Ts.day};
      b.Tm = {b.Ts.hour, b.Ts.minute, b.Ts.second};
      b.Ind = 0;
      return;
    }
    case TqvVarType::String:
      SetType(b, ftString);
      b.Text = AnsiToUtf16(v.StringValue());
      b.Ind = static_cast<SQLLEN>(b.Text.size() * sizeof(char16_t));
      b.Size = std::max<SQLULEN>(1, b.Text.size());
      if (b.Size > 4000) b.SqlType = SQL_WLONGVARCHAR;
      return;
  }
}

TqvFieldDef DefFromSqlType(std::string name, SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits, bool autoUnique,
                           const std::string& typeName) {
  TqvFieldDef def;
  def.Name = std::move(name);
  def.NativeType = type;
  def.NativeTypeName = typeName;
  switch (type) {
    case SQL_CHAR:
    case SQL_WCHAR:
      def.DataType = ftFixedChar;
      def.Size = static_cast<int>(size);
      break;
    case SQL_VARCHAR:
    case SQL_WVARCHAR:
      if (size == 0 || size > 8000) {
        def.DataType = ftMemo;
      } else {
        def.DataType = ftString;
        def.Size = static_cast<int>(size);
      }
      break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: def.DataType = ftMemo; break;
    case SQL_BIT: def.DataType = ftBoolean; break;
    case SQL_TINYINT:
    case SQL_SMALLINT: def.DataType = ftSmallint; break;
    case SQL_INTEGER: def.DataType = ftInteger; break;
    case SQL_BIGINT: def.DataType = ftLargeint; break;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: def.DataType = ftFloat; break;
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      std::string t = AnsiLowerCase(typeName);
      def.DataType = t.find("money") != std::string::npos ? ftCurrency : ftBCD;
      def.Precision = static_cast<int>(size);
      def.Scale = digits;
      break;
    }
    case SQL_TYPE_DATE:
    case SQL_DATE: def.DataType = ftDate; break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2: def.DataType = ftTime; break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case kSsDateTimeOffset: def.DataType = ftDateTime; break;
    case SQL_BINARY: def.DataType = ftBytes; break;
    case SQL_VARBINARY: def.DataType = ftVarBytes; break;
    case SQL_LONGVARBINARY: def.DataType = ftBlob; break;
    case SQL_GUID: def.DataType = ftGuid; break;
    default: def.DataType = ftString; break;
  }
  if (autoUnique) {
    def.AutoInc = true;
    if (IsIntegerFieldType(def.DataType)) def.DataType = ftAutoInc;
  }
  return def;
}

class TqvODBCConnection : public TqvNativeConnection {
 public:
  TqvODBCConnection() { BatchRows = 5000; }
  ~TqvODBCConnection() override {
    DetachAll();
    Disconnect();
  }

  const TqvSqlDialect& Dialect() const {
    if (!FDialect) throw EDatabaseError("Not connected to the database");
    return *FDialect;
  }

  bool Connected() const override {
    if (!FDbc || FDead) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (Ok(SQLGetConnectAttr(FDbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE) return false;
    return true;
  }

  void Open() override {
    if (Connected()) return;
    Disconnect();
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv))) throw EDatabaseError("Cannot allocate an ODBC environment");
    SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc))) {
      std::string msg = Diagnostics(SQL_HANDLE_ENV, FEnv);
      Disconnect();
      throw EDatabaseError(msg);
    }
    SQLSetConnectAttr(FDbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    std::string driver = ConnectParams.Driver.empty() ? TqvSDACConnectionFactory::DefaultDriver : ConnectParams.Driver;
    std::u16string conn = AnsiToUtf16(BuildOdbcConnectionString(driver, ConnectParams.Server, ConnectParams.Database,
                                                                 ConnectParams.UserName, ConnectParams.Password));
    SQLWCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnectW(FDbc, nullptr, W(conn), static_cast<SQLSMALLINT>(conn.size()), out, 1024, &outLen,
                                     SQL_DRIVER_NOPROMPT);
    std::fill(conn.begin(), conn.end(), u'\0');  // the password is in there
    if (!Ok(rc)) {
      std::string msg = Diagnostics(SQL_HANDLE_DBC, FDbc);
      Disconnect();
      throw EDatabaseError(msg);
    }
    FConnected = true;
    try {
      SQLWCHAR name[256] = {};
      SQLSMALLINT len = 0;
      SQLGetInfoW(FDbc, SQL_DBMS_NAME, name, sizeof name, &len);
      FDbmsName = Utf16ToAnsi(std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(len) / 2));
      FDialect = CreateSqlDialect(FDbmsName);
      for (const std::string& sql : FDialect->SessionSetupSQL()) Direct(sql);
    } catch (...) {
      Disconnect();
      throw;
    }
  }

  void Close() override {
    if (FDbc) FlushThenRelease(Connected(), [this] { Disconnect(); });
  }

  void Describe(const TqvSQLText& sql, const TqvParams&, std::vector<TqvFieldDef>& defs) override {
    defs = Prepared(Render(sql)).Defs;
  }

  void Fetch(const TqvSQLText& sql, const TqvParams& params, const std::vector<TqvFieldDef>&,
             std::vector<std::vector<TqvVariant>>& rows) override {
    FlushPosts();
    TPrepared& p = Prepared(Render(sql));
    std::vector<TBind> binds = ParamBinds(sql, params);
    BindAll(p.H, binds);
    SQLRETURN rc = SQLExecute(p.H);
    if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(p.H, true);
    if (rc != SQL_NO_DATA) {
      for (;;) {
        rc = SQLFetch(p.H);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) FailStmt(p.H, true);
        std::vector<TqvVariant> row;
        for (size_t c = 0; c < p.SqlTypes.size(); ++c) row.push_back(ReadColumn(p.H, static_cast<SQLUSMALLINT>(c + 1), p.SqlTypes[c]));
        rows.push_back(std::move(row));
      }
    }
    SQLFreeStmt(p.H, SQL_CLOSE);
    SQLFreeStmt(p.H, SQL_RESET_PARAMS);
  }

  int64_t Execute(const TqvSQLText& sql, const TqvParams& params) override {
    FlushPosts();
    CheckOpen();
    bool countSelected = false;
    std::string text = Dialect().CommandSQL(Render(sql), countSelected);
    TStmt st;
    AllocStmt(st);
    std::vector<TBind> binds = ParamBinds(sql, params);
    BindAll(st.H, binds);
    std::u16string w = AnsiToUtf16(text);
    SQLRETURN rc = SQLExecDirectW(st.H, W(w), static_cast<SQLINTEGER>(w.size()));
    if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(st.H, false);
    int64_t count = 0;
    for (;;) {
      SQLSMALLINT cols = 0;
      if (rc != SQL_NO_DATA) SQLNumResultCols(st.H, &cols);
      if (cols > 0) {
        if (countSelected && Ok(SQLFetch(st.H))) {
          SQLBIGINT v = 0;
          SQLLEN ind = 0;
          if (Ok(SQLGetData(st.H, 1, SQL_C_SBIGINT, &v, 0, &ind)) && ind != SQL_NULL_DATA) count = v;
        }
      } else if (!countSelected && rc != SQL_NO_DATA) {
        SQLLEN n = -1;
        if (Ok(SQLRowCount(st.H, &n)) && n >= 0) count = n;
      }
      rc = SQLMoreResults(st.H);
      if (rc == SQL_NO_DATA) break;
      if (!Ok(rc)) FailStmt(st.H, false);
    }
    std::string kw = LeadingKeyword(text);
    if (kw == "create" || kw == "alter" || kw == "drop" || kw == "exec" || kw == "execute" || kw == "do")
      ForgetStatements();
    return count;
  }

  void PostRow(TqvDataSet& ds, bool deferred, bool returning) override {
    // On a lost connection the first buffered row is the first one not
    // written: report that one.
    if (!Connected()) FlushPosts();
    CheckOpen();
    if (ds.UpdateTableName().empty()) throw EDatabaseError("Cannot append: the statement reads no single table");
    std::vector<int> fields = ds.AssignedFields();
    if (!deferred) {
      FlushPosts();
      std::vector<TqvVariant> values;
      for (int i : fields) values.push_back(ds.Fields(i).Value());
      InsertNow(ds, fields, values, returning, ds.RowTag());
      return;
    }
    TPending::TGroup& g = FPending.GroupFor(ds, fields);
    for (int i : fields) g.Data.push_back(ds.Fields(i).Value());
    FPending.Add(g, g.Rows++, 1, ds.RowTag());
    if (static_cast<int>(FPending.Count()) >= BatchRows) FlushPosts();
  }

  void FlushPosts() override {
    if (FPending.Empty()) return;
    std::vector<TPending::TGroup> groups;
    std::vector<TPending::TRow> pending;
    FPending.Take(groups, pending);
    bool own = !FUserTx;
    const std::string savepoint = "qv_flush";
    bool ok = Connected();
    if (ok) {
      if (own) ok = Ok(SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
      else ok = TryDirect(Dialect().SavepointSQL(savepoint));
    }
    for (size_t i = 0; ok && i < groups.size(); ++i) ok = SendGroup(groups[i]);
    if (ok) {
      if (own) ok = Ok(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_COMMIT));
      else if (!Dialect().ReleaseSavepointSQL(savepoint).empty()) ok = TryDirect(Dialect().ReleaseSavepointSQL(savepoint));
    }
    if (!ok && Connected()) {
      if (own) {
        SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK);
      } else if (TryDirect(Dialect().RollbackToSavepointSQL(savepoint))) {
        if (!Dialect().ReleaseSavepointSQL(savepoint).empty()) TryDirect(Dialect().ReleaseSavepointSQL(savepoint));
      }
    }
    if (own && FDbc) SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (ok) return;
    // Row by row in posting order, as if nothing had been deferred.
    for (const TPending::TRow& row : pending) {
      TPending::TGroup& g = groups[row.Group];
      size_t n = g.Fields.size();
      std::vector<TqvVariant> values(g.Data.begin() + static_cast<ptrdiff_t>(row.Offset * n),
                                     g.Data.begin() + static_cast<ptrdiff_t>((row.Offset + 1) * n));
      try {
        InsertNow(*g.DataSet, g.Fields, values, false, row.Tag);
      } catch (const EPostError&) {
        g.DataSet->RestoreFailedRow(g.Fields, values);
        throw;
      }
    }
  }

  void DiscardPosts() override { FPending.Clear(); }

  bool HasPendingRows() const override { return !FPending.Empty(); }

  void Unregister(TqvDataSet* ds) override {
    if (FPending.Holds(ds)) DiscardPosts();
    for (auto it = FInserts.begin(); it != FInserts.end();) it = it->first.first == ds ? FInserts.erase(it) : std::next(it);
    TqvNativeConnection::Unregister(ds);
  }

  void StartTransaction() override {
    FlushPosts();
    CheckOpen();
    if (!Ok(SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
      throw EDatabaseError(Diagnostics(SQL_HANDLE_DBC, FDbc));
    FUserTx = true;
  }

  void Commit() override {
    FlushPosts();
    CheckOpen();
    EndTransaction(SQL_COMMIT);
  }

  void Rollback() override {
    DiscardPosts();
    CheckOpen();
    EndTransaction(SQL_ROLLBACK);
  }

  bool InTransaction() const override { return FUserTx; }

  void GetTableNames(std::vector<std::string>& names) override {
    FlushPosts();
    CheckOpen();
    TStmt st;
    AllocStmt(st);
    std::u16string pattern = u"%", types = u"TABLE,VIEW";
    if (!Ok(SQLTablesW(st.H, nullptr, 0, nullptr, 0, W(pattern), SQL_NTS, W(types), SQL_NTS))) FailStmt(st.H, false);
    while (Ok(SQLFetch(st.H))) {
      TqvVariant v = ReadColumn(st.H, 3, SQL_WVARCHAR);
      if (!v.IsNull()) names.push_back(v.AsString());
    }
  }

  std::string TruncateTableSQL(const std::string& tableName) const override {
    return FDialect ? FDialect->TruncateTableSQL(tableName) : "truncate table " + tableName;
  }

 private:
  struct TPrepared {
    SQLHSTMT H = nullptr;
    std::vector<TqvFieldDef> Defs;
    std::vector<SQLSMALLINT> SqlTypes;
    ~TPrepared() {
      if (H) SQLFreeHandle(SQL_HANDLE_STMT, H);
    }
  };
  // Buffered rows as their values, Rows x Fields; a row's offset is its number.
  using TPending = TqvPendingRows<std::vector<TqvVariant>>;

  void CheckOpen() const {
    if (!FDbc || !FConnected) throw EDatabaseError("Not connected to the database");
    if (!Connected()) throw EDatabaseError(FLostMessage.empty() ? "The connection to the database was lost" : FLostMessage);
  }

  void Disconnect() noexcept {
    FCache.clear();
    FInserts.clear();
    FPending.Clear();
    FDialect.reset();
    FUserTx = false;
    FDead = false;
    FLostMessage.clear();
    if (FDbc) {
      if (FConnected) SQLDisconnect(FDbc);
      SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
      FDbc = nullptr;
    }
    if (FEnv) {
      SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
      FEnv = nullptr;
    }
    FConnected = false;
  }

  void EndTransaction(SQLSMALLINT how) {
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, FDbc, how);
    std::string msg = Ok(rc) ? std::string() : Diagnostics(SQL_HANDLE_DBC, FDbc);
    SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    FUserTx = false;
    if (!msg.empty()) throw EDatabaseError(msg);
  }

  void AllocStmt(TStmt& st) {
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st.H))) {
      st.H = nullptr;
      throw EDatabaseError(Diagnostics(SQL_HANDLE_DBC, FDbc));
    }
  }

  // Raises the statement's error; a lost connection is remembered.
  [[noreturn]] void FailStmt(SQLHSTMT h, bool close) {
    std::string state;
    std::string msg = Diagnostics(SQL_HANDLE_STMT, h, &state);
    if (state.compare(0, 2, "08") == 0) {
      FDead = true;
      FLostMessage = msg;
    }
    if (close) {
      SQLFreeStmt(h, SQL_CLOSE);
      SQLFreeStmt(h, SQL_RESET_PARAMS);
    }
    throw EDatabaseError(msg);
  }

  void Direct(const std::string& sql) {
    TStmt st;
    AllocStmt(st);
    std::u16string w = AnsiToUtf16(sql);
    SQLRETURN rc = SQLExecDirectW(st.H, W(w), static_cast<SQLINTEGER>(w.size()));
    if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(st.H, false);
  }

  bool TryDirect(const std::string& sql) {
    try {
      Direct(sql);
      return true;
    } catch (const EDatabaseError&) {
      return false;
    }
  }

  void ForgetStatements() {
    FCache.clear();
    FInserts.clear();
  }

  static std::string Render(const TqvSQLText& sql) {
    return sql.Render([](int, int) { return std::string("?"); });
  }

  static std::vector<TBind> ParamBinds(const TqvSQLText& sql, const TqvParams& params) {
    std::vector<TBind> binds(sql.Refs.size());
    for (size_t i = 0; i < sql.Refs.size(); ++i) {
      int p = sql.Refs[i];
      MakeBind(binds[i], p < params.Count() ? params.Items(p).Value() : TqvVariant::Null(), ftUnknown);
    }
    return binds;
  }

  void BindAll(SQLHSTMT h, std::vector<TBind>& binds) {
    for (size_t i = 0; i < binds.size(); ++i) {
      TBind& b = binds[i];
      SQLLEN bufLen = b.CType == SQL_C_WCHAR ? static_cast<SQLLEN>(b.Text.size() * sizeof(char16_t)) : 0;
      SQLRETURN rc = SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.CType, b.SqlType, b.Size,
                                      b.Digits, b.Ptr(), bufLen, &b.Ind);
      if (!Ok(rc)) FailStmt(h, true);
    }
  }

  TPrepared& Prepared(const std::string& sql) {
    CheckOpen();
    auto it = FCache.find(sql);
    if (it != FCache.end()) return *it->second;
    if (FCache.size() >= 128) FCache.clear();
    auto p = std::make_unique<TPrepared>();
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &p->H))) {
      p->H = nullptr;
      throw EDatabaseError(Diagnostics(SQL_HANDLE_DBC, FDbc));
    }
    std::u16string w = AnsiToUtf16(sql);
    if (!Ok(SQLPrepareW(p->H, W(w), static_cast<SQLINTEGER>(w.size())))) FailStmt(p->H, false);
    SQLSMALLINT cols = 0;
    if (!Ok(SQLNumResultCols(p->H, &cols))) FailStmt(p->H, false);
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      SQLWCHAR name[512] = {};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!Ok(SQLDescribeColW(p->H, static_cast<SQLUSMALLINT>(c), name, 512, &nameLen, &type, &size, &digits, &nullable)))
        FailStmt(p->H, false);
      SQLLEN autoUnique = SQL_FALSE;
      SQLColAttributeW(p->H, static_cast<SQLUSMALLINT>(c), SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &autoUnique);
      SQLWCHAR typeName[128] = {};
      SQLSMALLINT typeLen = 0;
      SQLColAttributeW(p->H, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLen, nullptr);
      std::string colName = Utf16ToAnsi(
          std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(std::min<int>(nameLen, 511))));
      std::string tn = Utf16ToAnsi(std::u16string(reinterpret_cast<const char16_t*>(typeName),
                                                  static_cast<size_t>(std::min<int>(typeLen / 2, 127))));
      // Some drivers show Boolean columns as text (PostgreSQL's "bool" as
      // varchar by default); the type name tells, and the driver converts
      // the text to a bit when asked.
      if (SameAnsiText(tn, "bool") || SameAnsiText(tn, "boolean")) type = SQL_BIT;
      TqvFieldDef def = DefFromSqlType(colName, type, size, digits, autoUnique == SQL_TRUE, tn);
      def.Required = nullable == SQL_NO_NULLS;
      p->Defs.push_back(std::move(def));
      p->SqlTypes.push_back(type);
    }
    return *FCache.emplace(sql, std::move(p)).first->second;
  }

  TqvVariant ReadColumn(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT type) {
    SQLLEN ind = 0;
    SQLRETURN rc;
    switch (type) {
      case SQL_BIT: {
        unsigned char v = 0;
        rc = SQLGetData(h, col, SQL_C_BIT, &v, sizeof v, &ind);
        if (!Ok(rc)) FailStmt(h, true);
        return ind == SQL_NULL_DATA ? TqvVariant::Null() : TqvVariant(v != 0);
      }
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT: {
        SQLBIGINT v = 0;
        rc = SQLGetData(h, col, SQL_C_SBIGINT, &v, sizeof v, &ind);
        if (!Ok(rc)) FailStmt(h, true);
        return ind == SQL_NULL_DATA ? TqvVariant::Null() : TqvVariant(static_cast<long long>(v));
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_DECIMAL:
      case SQL_NUMERIC: {
        double v = 0;
        rc = SQLGetData(h, col, SQL_C_DOUBLE, &v, sizeof v, &ind);
        if (!Ok(rc)) FailStmt(h, true);
        return ind == SQL_NULL_DATA ? TqvVariant::Null() : TqvVariant(v);
      }
      case SQL_TYPE_TIME:
      case SQL_TIME:
      case kSsTime2: {
        SQL_TIME_STRUCT t{};
        rc = SQLGetData(h, col, SQL_C_TYPE_TIME, &t, sizeof t, &ind);
        if (!Ok(rc)) FailStmt(h, true);
        if (ind == SQL_NULL_DATA) return TqvVariant::Null();
        TDateTime v = 0;
        TryEncodeTime(t.hour, t.minute, t.second, 0, v);
        return TqvVariant::FromDateTime(v);
      }
      case SQL_TYPE_DATE:
      case SQL_DATE:
      case SQL_TYPE_TIMESTAMP:
      case SQL_TIMESTAMP:
      case kSsDateTimeOffset: {
        SQL_TIMESTAMP_STRUCT t{};
        rc = SQLGetData(h, col, SQL_C_TYPE_TIMESTAMP, &t, sizeof t, &ind);
        if (!Ok(rc)) FailStmt(h, true);
        if (ind == SQL_NULL_DATA) return TqvVariant::Null();
        TDateTime d = 0, tm = 0;
        TryEncodeDate(t.year, t.month, t.day, d);
        TryEncodeTime(t.hour, t.minute, t.second, static_cast<int>(t.fraction / 1000000u), tm);
        return TqvVariant::FromDateTime(d >= 0 ? d + tm : d - tm);
      }
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY: {
        std::string out;
        char buf[8192];
        for (;;) {
          rc = SQLGetData(h, col, SQL_C_BINARY, buf, sizeof buf, &ind);
          if (rc == SQL_NO_DATA) break;
          if (!Ok(rc)) FailStmt(h, true);
          if (ind == SQL_NULL_DATA) return TqvVariant::Null();
          size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > sizeof buf ? sizeof buf : static_cast<size_t>(ind);
          out.append(buf, got);
          if (rc == SQL_SUCCESS) break;
        }
        return TqvVariant(out);
      }
      default: {
        std::u16string out;
        std::vector<SQLWCHAR> buf(4096);
        const size_t bytes = buf.size() * sizeof(SQLWCHAR);
        for (;;) {
          rc = SQLGetData(h, col, SQL_C_WCHAR, buf.data(), static_cast<SQLLEN>(bytes), &ind);
          if (rc == SQL_NO_DATA) break;
          if (!Ok(rc)) FailStmt(h, true);
          if (ind == SQL_NULL_DATA) return TqvVariant::Null();
          size_t got = ind == SQL_NO_TOTAL || static_cast<size_t>(ind) >= bytes ? bytes / 2 - 1 : static_cast<size_t>(ind) / 2;
          out.append(reinterpret_cast<const char16_t*>(buf.data()), got);
          if (rc == SQL_SUCCESS) break;
        }
        return TqvVariant(Utf16ToAnsi(out));
      }
    }
  }

  // The prepared insert of a dataset for its assigned fields.
  TPrepared& InsertFor(TqvDataSet& ds, const std::vector<int>& fields, bool returning) {
    bool ret = returning && Dialect().SupportsReturning();
    auto key = std::make_pair(&ds, ret);
    auto it = FInserts.find(key);
    if (it != FInserts.end() && it->second.Fields == fields && it->second.Table == ds.UpdateTableName())
      return Prepared(it->second.SQL);
    TInsertEntry e{ds.UpdateTableName(), fields, Dialect().InsertSQL(ds.UpdateTableName(), InsertColumnNames(ds, fields), ret)};
    std::string sql = e.SQL;
    FInserts[key] = std::move(e);
    return Prepared(sql);
  }

  void InsertNow(TqvDataSet& ds, const std::vector<int>& fields, const std::vector<TqvVariant>& values, bool returning,
                 int64_t tag) {
    try {
      TPrepared& p = InsertFor(ds, fields, returning);
      std::vector<TBind> binds(fields.size());
      for (size_t i = 0; i < fields.size(); ++i) MakeBind(binds[i], values[i], ds.Fields(fields[i]).DataType());
      BindAll(p.H, binds);
      SQLRETURN rc = SQLExecute(p.H);
      if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(p.H, true);
      std::vector<TqvVariant> loaded;
      bool got = false;
      if (returning && !p.SqlTypes.empty() && Ok(SQLFetch(p.H))) {
        for (int i = 0; i < ds.FieldCount(); ++i) loaded.push_back(ds.Fields(i).Value());
        for (size_t c = 0; c < p.Defs.size(); ++c)
          if (TqvField* f = ds.FindField(p.Defs[c].Name))
            loaded[static_cast<size_t>(f->Index())] = ReadColumn(p.H, static_cast<SQLUSMALLINT>(c + 1), p.SqlTypes[c]);
        got = true;
      }
      SQLFreeStmt(p.H, SQL_CLOSE);
      SQLFreeStmt(p.H, SQL_RESET_PARAMS);
      if (got) ds.LoadPostedValues(std::move(loaded));
    } catch (const EPostError&) {
      throw;
    } catch (const EqvError& e) {
      throw EPostError(e.Message(), tag, &ds);
    }
  }

  bool SendGroup(const TPending::TGroup& g) {
    try {
      size_t n = g.Fields.size();
      int per = n == 0 ? 1 : Dialect().MaxRowsPerInsert(static_cast<int>(n));
      std::vector<std::string> names = InsertColumnNames(*g.DataSet, g.Fields);
      for (size_t row = 0; row < g.Rows;) {
        size_t rows = std::min<size_t>(static_cast<size_t>(per), g.Rows - row);
        std::string sql = n == 0 || rows == 1 ? Dialect().InsertSQL(g.Table, names, false)
                                              : Dialect().MultiRowInsertSQL(g.Table, names, static_cast<int>(rows));
        TPrepared& p = Prepared(sql);
        std::vector<TBind> binds(rows * n);
        for (size_t r = 0; r < rows; ++r)
          for (size_t c = 0; c < n; ++c)
            MakeBind(binds[r * n + c], g.Data[(row + r) * n + c], g.DataSet->Fields(g.Fields[c]).DataType());
        BindAll(p.H, binds);
        SQLRETURN rc = SQLExecute(p.H);
        SQLFreeStmt(p.H, SQL_CLOSE);
        SQLFreeStmt(p.H, SQL_RESET_PARAMS);
        if (!Ok(rc) && rc != SQL_NO_DATA) return false;
        row += rows;
      }
      return true;
    } catch (const EqvError&) {
      return false;
    }
  }

  struct TInsertEntry {
    std::string Table;
    std::vector<int> Fields;
    std::string SQL;
  };

  SQLHENV FEnv = nullptr;
  SQLHDBC FDbc = nullptr;
  bool FConnected = false;
  bool FDead = false;
  std::string FLostMessage;
  bool FUserTx = false;
  std::string FDbmsName;
  std::unique_ptr<TqvSqlDialect> FDialect;
  std::map<std::string, std::unique_ptr<TPrepared>> FCache;
  std::map<std::pair<const TqvDataSet*, bool>, TInsertEntry> FInserts;
  TPending FPending;
};

}  // namespace

std::unique_ptr<TqvDBConnectionAdapter> TqvSDACConnectionFactory::DoCreateConnection(TqvDBProfile* profile) {
#ifdef _WIN32
  // The platform's data access wants COM on the connecting thread; a thread
  // already initialised is fine.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
  return qvCreate<TqvSDACConnectionAdapter>(profile);
}

std::unique_ptr<TqvNativeConnection> TqvSDACConnectionAdapter::CreateNativeConnection() {
  return std::make_unique<TqvODBCConnection>();
}

const TqvSqlDialect& TqvSDACConnectionAdapter::Dialect() const {
  return static_cast<TqvODBCConnection&>(NativeConnection()).Dialect();
}

std::string TqvSDACStoredProcAdapter::CallSQL(const std::string& name, int count) const {
  std::string sql = "{call " + name + "(";
  for (int i = 0; i < count; ++i) sql += i ? ", \x01" : "\x01";
  return sql + ")}";
}
