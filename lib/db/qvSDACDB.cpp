#include "qvSDACDB.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvFieldConvert.h"
#include "qvPendingRows.h"
#include "qvSqlDialect.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACConnectionFactory, TqvDBConnectionFactory)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACConnectionAdapter, TqvDBConnectionAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvMSQuery, TqvDataSet)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACQueryAdapter, TqvDBQueryAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACCommandAdapter, TqvDBCommandAdapter)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvSDACStoredProcAdapter, TqvDBStoredProcAdapter)

#ifdef _WIN32
std::string TqvSDACConnectionFactory::DefaultDriver;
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
    SQLRETURN rc =
        SQLGetDiagRecW(type, handle, i, state, &native, msg.data(), static_cast<SQLSMALLINT>(msg.size()), &len);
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

// ---------------------------------------------------------------- typed parameters

// The type of a parameter as the server describes the column it fills:
// the SQL type with its size (characters, or a decimal's precision) and
// digits (a decimal's scale, a timestamp's fraction digits).
struct TParamType {
  SQLSMALLINT SqlType = SQL_WVARCHAR;
  SQLULEN Size = 0;
  SQLSMALLINT Digits = 0;
};

TParamType ParamTypeOf(const TqvFieldDef& def) {
  switch (def.DataType) {
    case ftBCD:
    case ftCurrency:
    case ftFMTBcd:
      return {static_cast<SQLSMALLINT>(def.NativeType), static_cast<SQLULEN>(def.Precision),
              static_cast<SQLSMALLINT>(def.Scale)};
    default:
      return {static_cast<SQLSMALLINT>(def.NativeType), static_cast<SQLULEN>(std::max(def.Size, def.Precision)),
              static_cast<SQLSMALLINT>(def.Scale)};
  }
}

// A statement parameter has no column: its value's own kind decides.
TParamType ParamTypeOf(const TqvVariant& v) {
  switch (v.Type()) {
    case TqvVarType::Integer: return {SQL_BIGINT, 19, 0};
    case TqvVarType::Float: return {SQL_DOUBLE, 15, 0};
    case TqvVarType::Boolean: return {SQL_BIT, 1, 0};
    case TqvVarType::DateTime: return {SQL_TYPE_TIMESTAMP, 23, 3};
    default: return {SQL_WVARCHAR, 0, 0};
  }
}

// How a column's values travel: the C form the driver reads.
enum class TParamKind { Integer, Double, Bit, Date, Time, Timestamp, Decimal, Text, Binary };

TParamKind KindOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT: return TParamKind::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return TParamKind::Double;
    case SQL_BIT: return TParamKind::Bit;
    case SQL_TYPE_DATE:
    case SQL_DATE: return TParamKind::Date;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSsTime2: return TParamKind::Time;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case kSsDateTimeOffset: return TParamKind::Timestamp;
    case SQL_DECIMAL:
    case SQL_NUMERIC: return TParamKind::Decimal;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return TParamKind::Binary;
    default: return TParamKind::Text;
  }
}

// What the engine's conversion makes of a value for a column of this type.
TqvColumnKind ColumnKindOf(SQLSMALLINT sqlType) {
  switch (KindOf(sqlType)) {
    case TParamKind::Integer: return TqvColumnKind::Integer;
    case TParamKind::Double: return TqvColumnKind::Float;
    case TParamKind::Bit: return TqvColumnKind::Boolean;
    case TParamKind::Date: return TqvColumnKind::Date;
    case TParamKind::Time: return TqvColumnKind::Time;
    case TParamKind::Timestamp: return TqvColumnKind::DateTime;
    case TParamKind::Decimal: return TqvColumnKind::Decimal;
    default: return TqvColumnKind::Text;
  }
}

// Whether a value already has the form the kind's C type holds; a value
// that has not (text for a number column) goes as text for the whole
// column, and the server reads it.
bool Fits(TParamKind kind, const TqvVariant& v) {
  switch (v.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return true;
    case TqvVarType::Integer: return kind != TParamKind::Binary;
    case TqvVarType::Float:
      if (kind == TParamKind::Integer) {
        double d = v.FloatValue();
        return d == std::nearbyint(d) && std::fabs(d) < 9.2e18;
      }
      return kind != TParamKind::Bit && kind != TParamKind::Binary;
    case TqvVarType::Boolean:
      return kind != TParamKind::Date && kind != TParamKind::Time && kind != TParamKind::Timestamp;
    case TqvVarType::DateTime:
      return kind == TParamKind::Date || kind == TParamKind::Time || kind == TParamKind::Timestamp ||
             kind == TParamKind::Text;
    case TqvVarType::String:
      return kind == TParamKind::Text || kind == TParamKind::Decimal || kind == TParamKind::Binary;
  }
  return false;
}

// The shortest text that reads back as the same double, without exponent:
// 2.675 is "2.675", so a decimal column rounds what the user wrote.
std::string ExactText(double d) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A value as text, for text columns and for columns sent as text.
std::string TextOf(const TqvVariant& v) {
  switch (v.Type()) {
    case TqvVarType::Float: return ExactText(v.FloatValue());
    case TqvVarType::Boolean: return v.BoolValue() ? "1" : "0";
    case TqvVarType::DateTime: {
      TqvDateParts d = DecodeDateTime(v.DateTimeValue());
      return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d", d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, d.MSec);
    }
    case TqvVarType::String: return v.StringValue();
    default: return v.AsString();
  }
}

// Digits before and after the point of a plain decimal text ("-12.50": 2
// and 2); false for anything else, which the server judges.
bool DecimalDigits(std::string_view t, int& whole, int& fraction) {
  t = TrimBlanks(t);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  size_t dot = t.find('.');
  std::string_view a = t.substr(0, dot), b = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (a.empty() && b.empty()) return false;
  if (!digits(a) || !digits(b)) return false;
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  whole = static_cast<int>(a.size());
  fraction = static_cast<int>(b.size());
  return true;
}

// One parameter's values for every row of a parameter array, column-wise:
// Width bytes a row in Data, and each row's length or null mark in Ind.
struct TParamColumn {
  TParamKind Kind = TParamKind::Text;
  SQLSMALLINT CType = SQL_C_WCHAR, SqlType = SQL_WVARCHAR;
  SQLULEN Size = 1;
  SQLSMALLINT Digits = 0;
  SQLLEN Width = 0;
  std::vector<unsigned char> Data;
  std::vector<SQLLEN> Ind;
  void* At(size_t row) { return Data.data() + row * static_cast<size_t>(Width); }
};

// Text for a driver without wide characters: the locale's encoding, which
// is UTF-8 on Linux and the system's code page on Windows.
std::string NarrowText(const std::string& ansi) {
#ifdef _WIN32
  return ansi;
#else
  return AnsiToUtf8(ansi);
#endif
}

std::string FromNarrowText(const std::string& text) {
#ifdef _WIN32
  return text;
#else
  return Utf8ToAnsiLossy(text);
#endif
}

// Fills a column from `rows` values, `stride` apart; `narrow` for a driver
// that takes no wide characters.
void FillColumn(TParamColumn& col, const TParamType& type, const TqvVariant* values, size_t rows, size_t stride,
                bool narrow) {
  col.Kind = KindOf(type.SqlType);
  col.SqlType = type.SqlType;
  col.Size = type.Size;
  col.Digits = type.Digits;
  for (size_t r = 0; r < rows && col.Kind != TParamKind::Text; ++r)
    if (!Fits(col.Kind, values[r * stride])) col.Kind = TParamKind::Text;
  col.Ind.assign(rows, SQL_NULL_DATA);
  auto isNull = [&](size_t r) { return values[r * stride].IsNullOrUnassigned(); };
  auto fixed = [&](SQLSMALLINT ctype, size_t width) {
    col.CType = ctype;
    col.Width = static_cast<SQLLEN>(width);
    col.Data.assign(rows * width, 0);
  };
  switch (col.Kind) {
    case TParamKind::Integer:
      fixed(SQL_C_SBIGINT, sizeof(SQLBIGINT));
      for (size_t r = 0; r < rows; ++r) {
        if (isNull(r)) continue;
        const TqvVariant& v = values[r * stride];
        SQLBIGINT i = v.Type() == TqvVarType::Boolean ? v.BoolValue()
                      : v.Type() == TqvVarType::Float ? static_cast<SQLBIGINT>(v.FloatValue())
                                                      : v.IntValue();
        std::memcpy(col.At(r), &i, sizeof i);
        col.Ind[r] = 0;
      }
      return;
    case TParamKind::Double:
      fixed(SQL_C_DOUBLE, sizeof(double));
      for (size_t r = 0; r < rows; ++r) {
        if (isNull(r)) continue;
        double d = values[r * stride].AsFloat();
        std::memcpy(col.At(r), &d, sizeof d);
        col.Ind[r] = 0;
      }
      return;
    case TParamKind::Bit:
      fixed(SQL_C_BIT, 1);
      for (size_t r = 0; r < rows; ++r) {
        if (isNull(r)) continue;
        const TqvVariant& v = values[r * stride];
        *static_cast<unsigned char*>(col.At(r)) = v.Type() == TqvVarType::Boolean ? v.BoolValue() : v.IntValue() != 0;
        col.Ind[r] = 0;
      }
      return;
    case TParamKind::Date:
    case TParamKind::Time:
    case TParamKind::Timestamp: {
      if (col.Kind == TParamKind::Date) fixed(SQL_C_TYPE_DATE, sizeof(SQL_DATE_STRUCT));
      else if (col.Kind == TParamKind::Time) fixed(SQL_C_TYPE_TIME, sizeof(SQL_TIME_STRUCT));
      else fixed(SQL_C_TYPE_TIMESTAMP, sizeof(SQL_TIMESTAMP_STRUCT));
      // Fractions finer than the column keeps would be refused as an
      // overflow; the column could not hold them anyway.
      int digits = std::clamp<int>(col.Digits, 0, 9);
      SQLUINTEGER unit = 1;
      for (int i = digits; i < 9; ++i) unit *= 10;
      if (col.Kind == TParamKind::Timestamp) {
        col.Size = std::max<SQLULEN>(col.Size, digits ? 20 + static_cast<SQLULEN>(digits) : 19);
      }
      for (size_t r = 0; r < rows; ++r) {
        if (isNull(r)) continue;
        TqvDateParts d = DecodeDateTime(values[r * stride].AsDateTime());
        if (col.Kind == TParamKind::Date) {
          SQL_DATE_STRUCT s{static_cast<SQLSMALLINT>(d.Year), static_cast<SQLUSMALLINT>(d.Month),
                            static_cast<SQLUSMALLINT>(d.Day)};
          std::memcpy(col.At(r), &s, sizeof s);
        } else if (col.Kind == TParamKind::Time) {
          SQL_TIME_STRUCT s{static_cast<SQLUSMALLINT>(d.Hour), static_cast<SQLUSMALLINT>(d.Minute),
                            static_cast<SQLUSMALLINT>(d.Second)};
          std::memcpy(col.At(r), &s, sizeof s);
        } else {
          SQLUINTEGER fraction = static_cast<SQLUINTEGER>(d.MSec) * 1000000u;
          SQL_TIMESTAMP_STRUCT s{static_cast<SQLSMALLINT>(d.Year),    static_cast<SQLUSMALLINT>(d.Month),
                                 static_cast<SQLUSMALLINT>(d.Day),    static_cast<SQLUSMALLINT>(d.Hour),
                                 static_cast<SQLUSMALLINT>(d.Minute), static_cast<SQLUSMALLINT>(d.Second),
                                 fraction - fraction % unit};
          std::memcpy(col.At(r), &s, sizeof s);
        }
        col.Ind[r] = 0;
      }
      return;
    }
    case TParamKind::Binary: {
      size_t width = 1;
      for (size_t r = 0; r < rows; ++r)
        if (!isNull(r)) width = std::max(width, values[r * stride].StringValue().size());
      fixed(SQL_C_BINARY, width);
      for (size_t r = 0; r < rows; ++r) {
        if (isNull(r)) continue;
        const std::string& s = values[r * stride].StringValue();
        std::memcpy(col.At(r), s.data(), s.size());
        col.Ind[r] = static_cast<SQLLEN>(s.size());
      }
      col.Size = std::max<SQLULEN>(col.Size, width);
      return;
    }
    case TParamKind::Decimal:
    case TParamKind::Text: {
      // Text travels as UTF-16 and the server stores it in the column's own
      // encoding (a varchar's code page, an nvarchar's UTF-16), so no
      // client character set stands between. Exact decimals travel as their
      // digits, declared with as many places as they have, so the server,
      // not a binary double or the driver, rounds them to the column.
      std::vector<std::u16string> texts(rows);
      std::vector<std::string> bytes(narrow ? rows : 0);
      size_t units = 1;
      int whole = 0, fraction = 0;
      bool plain = true;
      for (size_t r = 0; r < rows; ++r) {
        if (isNull(r)) continue;
        std::string t = TextOf(values[r * stride]);
        if (col.Kind == TParamKind::Decimal) {
          int w = 0, f = 0;
          if (DecimalDigits(t, w, f)) {
            whole = std::max(whole, w);
            fraction = std::max(fraction, f);
          } else {
            plain = false;
          }
        }
        if (narrow) {
          bytes[r] = NarrowText(t);
          units = std::max(units, bytes[r].size());
        } else {
          texts[r] = AnsiToUtf16(t);
          units = std::max(units, texts[r].size());
        }
      }
      const size_t unit = narrow ? 1 : sizeof(char16_t);
      col.CType = narrow ? SQL_C_CHAR : SQL_C_WCHAR;
      col.Width = static_cast<SQLLEN>((units + 1) * unit);
      col.Data.assign(rows * static_cast<size_t>(col.Width), 0);
      for (size_t r = 0; r < rows; ++r) {
        if (isNull(r)) continue;
        size_t length = narrow ? bytes[r].size() : texts[r].size() * sizeof(char16_t);
        std::memcpy(col.At(r), narrow ? static_cast<const void*>(bytes[r].data()) : texts[r].data(), length);
        col.Ind[r] = static_cast<SQLLEN>(length);
      }
      if (col.Kind == TParamKind::Decimal) {
        if (plain) {
          int scale = std::min(38, std::max<int>(fraction, col.Digits));
          int precision = std::min(38, std::max<int>(whole + scale, static_cast<int>(col.Size)));
          col.Digits = static_cast<SQLSMALLINT>(scale);
          col.Size = static_cast<SQLULEN>(std::max(precision, 1));
        }
        return;
      }
      switch (col.SqlType) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
          // Declared as national text: the server converts it into a
          // varchar column's code page, character for character.
          if (narrow)
            col.SqlType =
                col.SqlType == SQL_LONGVARCHAR || col.SqlType == SQL_WLONGVARCHAR ? SQL_LONGVARCHAR : SQL_VARCHAR;
          else
            col.SqlType =
                col.SqlType == SQL_LONGVARCHAR || col.SqlType == SQL_WLONGVARCHAR ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
          col.Size = std::max<SQLULEN>(col.Size, units);
          break;
        case SQL_GUID: col.Size = 36; break;
        default: col.Size = std::max<SQLULEN>(col.Size, units); break;
      }
      return;
    }
  }
}

// Every parameter of a statement for one or many rows, and what the driver
// reports per row.
struct TParamSet {
  std::vector<TParamColumn> Columns;
  std::vector<SQLUSMALLINT> Status;
  SQLULEN Processed = 0;
  size_t Rows = 1;
};

// The set for rows x columns values (row-major), typed by `types`.
void FillParamSet(TParamSet& set, const std::vector<TParamType>& types, const TqvVariant* values, size_t rows,
                  bool narrow) {
  set.Rows = rows;
  set.Columns.resize(types.size());
  for (size_t c = 0; c < types.size(); ++c)
    FillColumn(set.Columns[c], types[c], values + c, rows, types.size(), narrow);
  set.Status.assign(rows, SQL_PARAM_UNUSED);
  set.Processed = 0;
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
    case kSsDateTimeOffset:
      def.DataType = ftDateTime;
      def.Precision = static_cast<int>(size);
      def.Scale = digits;  // places of the seconds' fraction
      break;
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

  const TqvSqlDialect& Dialect() const override {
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
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv)))
      throw EDatabaseError("Cannot allocate an ODBC environment");
    SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc))) {
      std::string msg = Diagnostics(SQL_HANDLE_ENV, FEnv);
      Disconnect();
      throw EDatabaseError(msg);
    }
    std::u16string conn;
    try {
      if (!ConnectParams.ConnectionString.empty()) {
        conn = AnsiToUtf16(CompleteOdbcConnectionString(ConnectParams.ConnectionString, ConnectParams.UserName,
                                                        ConnectParams.Password));
      } else {
        TqvSqlServerOptions options = ParseSqlServerOptions(ConnectParams.Options);
        SQLSetConnectAttr(FDbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options.LoginTimeout)), 0);
        std::string driver = ConnectParams.Driver;
        if (driver.empty()) driver = TqvSDACConnectionFactory::DefaultDriver;
        if (driver.empty()) driver = PickSqlServerDriver(InstalledDrivers());
        conn = AnsiToUtf16(BuildOdbcConnectionString(driver, ConnectParams.Server, ConnectParams.Database,
                                                     ConnectParams.UserName, ConnectParams.Password, options));
      }
    } catch (...) {
      Disconnect();
      throw;
    }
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
      FNarrow = !TakesWideText();
      FNamedInserts = true;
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
    TParamSet set;
    BindParams(p.H, sql, params, set);
    SQLRETURN rc = SQLExecute(p.H);
    if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(p.H, true);
    if (rc != SQL_NO_DATA) {
      for (;;) {
        rc = SQLFetch(p.H);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) FailStmt(p.H, true);
        std::vector<TqvVariant> row;
        for (size_t c = 0; c < p.SqlTypes.size(); ++c)
          row.push_back(ReadColumn(p.H, static_cast<SQLUSMALLINT>(c + 1), p.SqlTypes[c]));
        rows.push_back(std::move(row));
      }
    }
    SQLFreeStmt(p.H, SQL_CLOSE);
    SQLFreeStmt(p.H, SQL_RESET_PARAMS);
  }

  int64_t Execute(const TqvSQLText& sql, const TqvParams& params) override {
    FlushPosts();
    CheckOpen();
    // The caller's text goes as written; its rows-affected is what the
    // driver counts over every statement of the batch.
    std::string text = Render(sql);
    TStmt st;
    AllocStmt(st);
    TParamSet set;
    BindParams(st.H, sql, params, set);
    std::u16string w = AnsiToUtf16(text);
    SQLRETURN rc = SQLExecDirectW(st.H, W(w), static_cast<SQLINTEGER>(w.size()));
    if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(st.H, false);
    int64_t count = 0;
    for (;;) {
      SQLSMALLINT cols = 0;
      if (rc != SQL_NO_DATA) SQLNumResultCols(st.H, &cols);
      if (cols == 0 && rc != SQL_NO_DATA) {
        SQLLEN n = -1;
        if (Ok(SQLRowCount(st.H, &n)) && n > 0) count += n;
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
    size_t refused = pending.size();
    if (SendBatch(groups, pending, pending.size(), refused)) return;
    // The batch left nothing behind. The rows posted before the one the
    // driver marked refused go again together; from that row on, row by
    // row, so the refusal is reported as posting row by row would have.
    size_t from = 0, again = 0;
    if (refused < pending.size() && Connected() && SendBatch(groups, pending, refused, again)) from = refused;
    for (size_t i = from; i < pending.size(); ++i) {
      const TPending::TRow& row = pending[i];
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
    for (auto it = FInserts.begin(); it != FInserts.end();)
      it = it->first.first == ds ? FInserts.erase(it) : std::next(it);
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
    if (!Connected())
      throw EDatabaseError(FLostMessage.empty() ? "The connection to the database was lost" : FLostMessage);
  }

  // The names of the ODBC drivers installed.
  std::vector<std::string> InstalledDrivers() {
    std::vector<std::string> names;
    SQLWCHAR name[256], attributes[1024];
    SQLSMALLINT nameLen = 0, attributesLen = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (Ok(SQLDriversW(FEnv, direction, name, 256, &nameLen, attributes, 1024, &attributesLen))) {
      names.push_back(Utf16ToAnsi(std::u16string(reinterpret_cast<const char16_t*>(name),
                                                 static_cast<size_t>(std::clamp<int>(nameLen, 0, 255)))));
      direction = SQL_FETCH_NEXT;
    }
    return names;
  }

  // Whether the driver takes wide-character values: an ANSI driver (such as
  // PostgreSQL's) refuses them as an unsupported C type. A statement the
  // database does not understand tells nothing, and wide text stays.
  bool TakesWideText() {
    TStmt st;
    AllocStmt(st);
    std::u16string sql = u"select ?";
    char16_t one[2] = {u'1', 0};
    SQLLEN len = sizeof(char16_t);
    if (!Ok(SQLBindParameter(st.H, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, one, sizeof one, &len)))
      return false;
    if (Ok(SQLExecDirectW(st.H, W(sql), static_cast<SQLINTEGER>(sql.size())))) return true;
    std::string state;
    Diagnostics(SQL_HANDLE_STMT, st.H, &state);
    return state != "HYC00" && state != "HY003" && state != "HY004";
  }

  void Disconnect() noexcept {
    FNarrow = false;
    FNamedInserts = false;
    FCache.clear();
    FInserts.clear();
    FNamed.clear();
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
    if (close) ReleaseParams(h);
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
    // A named insert keeps the column types it was prepared with.
    for (const auto& named : FNamed) TryDirect(named.second.Deallocate);
    FNamed.clear();
  }

  // The statement a parameter array of `insert` runs. PostgreSQL's driver
  // sends an array as one statement text a row, which the server parses
  // and plans row after row; an insert prepared once on the server and run
  // by name spares it that, and each row stays a statement of its own.
  const std::string& ArrayInsert(const std::string& insert, const std::string& table,
                                 const std::vector<std::string>& columns) {
    if (!FNamedInserts) return insert;
    auto it = FNamed.find(insert);
    if (it != FNamed.end()) return it->second.Execute;
    TqvSqlDialect::TNamedInsert named =
        Dialect().NamedInsertSQL("qv_insert_" + std::to_string(++FNamedCount), table, columns);
    // A database that speaks PostgreSQL but keeps no named statements gets
    // plain inserts (a fault of the insert itself shows when it runs).
    if (named.Prepare.empty() || !TryDirect(named.Prepare)) {
      FNamedInserts = false;
      return insert;
    }
    return FNamed.emplace(insert, std::move(named)).first->second.Execute;
  }

  static std::string Render(const TqvSQLText& sql) {
    return sql.Render([](int, int) { return std::string("?"); });
  }

  // Binds a statement's parameters, typed by their values.
  void BindParams(SQLHSTMT h, const TqvSQLText& sql, const TqvParams& params, TParamSet& set) {
    std::vector<TqvVariant> values;
    std::vector<TParamType> types;
    for (int p : sql.Refs) {
      values.push_back(p < params.Count() ? params.Items(p).Value() : TqvVariant::Null());
      types.push_back(ParamTypeOf(values.back()));
    }
    FillParamSet(set, types, values.data(), 1, FNarrow);
    BindSet(h, set);
  }

  // Binds the set's columns for all its rows at once; a set of many rows
  // runs as one parameter array with each row's status reported.
  void BindSet(SQLHSTMT h, TParamSet& set) {
    bool many = set.Rows > 1;
    if (!Ok(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0)) ||
        !Ok(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(set.Rows), 0)) ||
        !Ok(SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, many ? set.Status.data() : nullptr, 0)) ||
        !Ok(SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, many ? &set.Processed : nullptr, 0)))
      FailStmt(h, true);
    for (size_t i = 0; i < set.Columns.size(); ++i) {
      TParamColumn& c = set.Columns[i];
      SQLRETURN rc = SQLBindParameter(h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, c.CType, c.SqlType, c.Size,
                                      c.Digits, c.Data.data(), c.Width, c.Ind.data());
      if (!Ok(rc)) FailStmt(h, true);
    }
  }

  // Leaves a cached statement as a single-row statement without bindings.
  static void ReleaseParams(SQLHSTMT h) {
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
    SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  }

  // The parameter types of an insert of these fields, from the columns as
  // the server described them.
  static std::vector<TParamType> InsertTypes(const TqvDataSet& ds, const std::vector<int>& fields) {
    std::vector<TParamType> types;
    types.reserve(fields.size());
    for (int i : fields) types.push_back(ParamTypeOf(ds.Fields(i).Def()));
    return types;
  }

  // The statement prepared once and cached; its result columns described
  // unless `describe` is false (an insert's batch is described when run).
  TPrepared& Prepared(const std::string& sql, bool describe = true) {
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
    if (describe && !Ok(SQLNumResultCols(p->H, &cols))) FailStmt(p->H, false);
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      SQLWCHAR name[512] = {};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!Ok(SQLDescribeColW(p->H, static_cast<SQLUSMALLINT>(c), name, 512, &nameLen, &type, &size, &digits,
                              &nullable)))
        FailStmt(p->H, false);
      SQLLEN autoUnique = SQL_FALSE;
      SQLColAttributeW(p->H, static_cast<SQLUSMALLINT>(c), SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr,
                       &autoUnique);
      SQLWCHAR typeName[128] = {};
      SQLSMALLINT typeLen = 0;
      SQLColAttributeW(p->H, static_cast<SQLUSMALLINT>(c), SQL_DESC_TYPE_NAME, typeName, sizeof typeName, &typeLen,
                       nullptr);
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
          size_t got =
              ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > sizeof buf ? sizeof buf : static_cast<size_t>(ind);
          out.append(buf, got);
          if (rc == SQL_SUCCESS) break;
        }
        return TqvVariant(out);
      }
      default: {
        if (FNarrow) {
          std::string out;
          char buf[8192];
          for (;;) {
            rc = SQLGetData(h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
            if (rc == SQL_NO_DATA) break;
            if (!Ok(rc)) FailStmt(h, true);
            if (ind == SQL_NULL_DATA) return TqvVariant::Null();
            out.append(buf, ind == SQL_NO_TOTAL || static_cast<size_t>(ind) >= sizeof buf ? sizeof buf - 1
                                                                                          : static_cast<size_t>(ind));
            if (rc == SQL_SUCCESS) break;
          }
          return TqvVariant(FromNarrowText(out));
        }
        std::u16string out;
        std::vector<SQLWCHAR> buf(4096);
        const size_t bytes = buf.size() * sizeof(SQLWCHAR);
        for (;;) {
          rc = SQLGetData(h, col, SQL_C_WCHAR, buf.data(), static_cast<SQLLEN>(bytes), &ind);
          if (rc == SQL_NO_DATA) break;
          if (!Ok(rc)) FailStmt(h, true);
          if (ind == SQL_NULL_DATA) return TqvVariant::Null();
          size_t got =
              ind == SQL_NO_TOTAL || static_cast<size_t>(ind) >= bytes ? bytes / 2 - 1 : static_cast<size_t>(ind) / 2;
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
      return Prepared(it->second.SQL, false);
    std::string identity;
    for (int i = 0; i < ds.FieldCount() && identity.empty(); ++i)
      if (ds.Fields(i).IsAutoInc()) identity = ds.Fields(i).FieldName();
    std::vector<std::string> names = InsertColumnNames(ds, fields);
    std::string sql = ret ? Dialect().InsertReadBackSQL(ds.UpdateTableName(), names, identity)
                          : Dialect().InsertSQL(ds.UpdateTableName(), names, false);
    FInserts[key] = TInsertEntry{ds.UpdateTableName(), fields, sql};
    return Prepared(sql, false);
  }

  // The columns of the result the statement is on: names and SQL types.
  void DescribeResult(SQLHSTMT h, SQLSMALLINT cols, std::vector<std::string>& names, std::vector<SQLSMALLINT>& types) {
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      SQLWCHAR name[512] = {};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      if (!Ok(SQLDescribeColW(h, static_cast<SQLUSMALLINT>(c), name, 512, &nameLen, &type, &size, &digits, &nullable)))
        FailStmt(h, true);
      names.push_back(Utf16ToAnsi(
          std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(std::min<int>(nameLen, 511)))));
      types.push_back(type);
    }
  }

  void InsertNow(TqvDataSet& ds, const std::vector<int>& fields, const std::vector<TqvVariant>& values, bool returning,
                 int64_t tag) {
    try {
      TPrepared& p = InsertFor(ds, fields, returning);
      std::vector<TParamType> types = InsertTypes(ds, fields);
      std::vector<TqvVariant> converted(values.size());
      for (size_t i = 0; i < values.size(); ++i)
        converted[i] =
            ConvertToColumn(values[i], ColumnKindOf(types[i].SqlType), ds.Fields(fields[i]).FieldName(), ds.Date1904());
      TParamSet set;
      FillParamSet(set, types, converted.data(), 1, FNarrow);
      BindSet(p.H, set);
      SQLRETURN rc = SQLExecute(p.H);
      if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(p.H, true);
      std::vector<TqvVariant> loaded;
      bool got = false;
      // The new row is the batch's first result set: row counts (the
      // insert's, a trigger's) come before it.
      while (returning) {
        SQLSMALLINT cols = 0;
        if (rc != SQL_NO_DATA && !Ok(SQLNumResultCols(p.H, &cols))) FailStmt(p.H, true);
        if (cols > 0) {
          std::vector<std::string> names;
          std::vector<SQLSMALLINT> types;
          DescribeResult(p.H, cols, names, types);
          rc = SQLFetch(p.H);
          if (!Ok(rc) && rc != SQL_NO_DATA) FailStmt(p.H, true);
          if (rc == SQL_NO_DATA) break;
          for (int i = 0; i < ds.FieldCount(); ++i) loaded.push_back(ds.Fields(i).Value());
          for (size_t c = 0; c < names.size(); ++c)
            if (TqvField* f = ds.FindField(names[c]))
              loaded[static_cast<size_t>(f->Index())] = ReadColumn(p.H, static_cast<SQLUSMALLINT>(c + 1), types[c]);
          got = true;
          break;
        }
        rc = SQLMoreResults(p.H);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) FailStmt(p.H, true);
      }
      // The rest of the batch runs to its end, so its failures show.
      for (;;) {
        rc = SQLMoreResults(p.H);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) FailStmt(p.H, true);
      }
      ReleaseParams(p.H);
      if (got) ds.LoadPostedValues(std::move(loaded));
    } catch (const EPostError&) {
      throw;
    } catch (const EqvError& e) {
      throw EPostError(e.Message(), tag, &ds);
    }
  }

  // Sends the first `count` rows of `pending` in one transaction (or under
  // a savepoint inside the caller's), group by group; on a refusal
  // everything is rolled back, and `refused` is the position in `pending`
  // of the row the driver marked (`count` when it marked none).
  bool SendBatch(std::vector<TPending::TGroup>& groups, const std::vector<TPending::TRow>& pending, size_t count,
                 size_t& refused) {
    refused = count;
    std::vector<size_t> rows(groups.size(), 0);
    for (size_t i = 0; i < count; ++i) ++rows[pending[i].Group];
    bool own = !FUserTx;
    const std::string savepoint = "qv_flush";
    bool ok = Connected();
    if (ok) {
      if (own)
        ok = Ok(SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
      else ok = TryDirect(Dialect().SavepointSQL(savepoint));
    }
    for (size_t gi = 0; ok && gi < groups.size(); ++gi) {
      if (rows[gi] == 0) continue;
      size_t failed = rows[gi];
      ok = SendRows(groups[gi], 0, rows[gi], failed);
      if (!ok && failed < rows[gi]) {
        for (size_t i = 0; i < count; ++i)
          if (pending[i].Group == gi && pending[i].Offset == failed) refused = i;
      }
    }
    if (ok) {
      if (own) ok = Ok(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_COMMIT));
      else if (!Dialect().ReleaseSavepointSQL(savepoint).empty())
        ok = TryDirect(Dialect().ReleaseSavepointSQL(savepoint));
    }
    if (!ok && Connected()) {
      if (own) {
        SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK);
      } else if (TryDirect(Dialect().RollbackToSavepointSQL(savepoint))) {
        if (!Dialect().ReleaseSavepointSQL(savepoint).empty()) TryDirect(Dialect().ReleaseSavepointSQL(savepoint));
      }
    }
    if (own && FDbc) SQLSetConnectAttr(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    return ok;
  }

  // Rows sent by parameter arrays of this many rows: enough to spare the
  // round trips, few enough to keep the buffers small.
  static constexpr size_t kArrayRows = 1000;

  // Sends a group's rows [from, to) as parameter arrays: one statement per
  // row for the server, so its row triggers and constraints act row by row.
  // False on a refusal, with `failed` the group's row the driver marked
  // refused (or `to` when it marked none).
  bool SendRows(const TPending::TGroup& g, size_t from, size_t to, size_t& failed) {
    failed = to;
    try {
      size_t n = g.Fields.size();
      std::vector<std::string> columns = InsertColumnNames(*g.DataSet, g.Fields);
      const std::string insert = Dialect().InsertSQL(g.Table, columns, false);
      std::vector<TParamType> types = InsertTypes(*g.DataSet, g.Fields);
      std::vector<TqvColumnKind> kinds;
      for (const TParamType& t : types) kinds.push_back(ColumnKindOf(t.SqlType));
      TParamSet set;
      std::vector<TqvVariant> converted;
      for (size_t row = from; row < to;) {
        size_t rows = std::min(kArrayRows, to - row);
        if (n == 0) rows = 1;  // default values: nothing to put in an array
        // Each value as its column takes it; a value that does not fit
        // is the row's refusal, reported when the row is replayed.
        converted.assign(rows * n, TqvVariant());
        for (size_t r = 0; r < rows; ++r)
          for (size_t c = 0; c < n; ++c)
            if (!TryConvertToColumn(g.Data[(row + r) * n + c], kinds[c], g.DataSet->Date1904(), converted[r * n + c])) {
              failed = row + r;
              return false;
            }
        // A single row goes as the plain insert: a driver prepares a
        // one-row set on the server, where an EXECUTE's parameters have no
        // types.
        const std::string& sql = rows > 1 ? ArrayInsert(insert, g.Table, columns) : insert;
        const bool named = &sql != &insert;
        TPrepared& p = Prepared(sql, false);
        FillParamSet(set, types, converted.data(), rows, FNarrow);
        BindSet(p.H, set);
        SQLRETURN rc = SQLExecute(p.H);
        // A driver that prepares the named insert's EXECUTE itself (told not
        // to send arrays as text) cannot type its parameters, and a server
        // reached through a transaction pooler may not know the name: this
        // connection goes back to plain inserts, and the rows are replayed.
        if (!Ok(rc) && rc != SQL_NO_DATA && named) {
          std::string state;
          Diagnostics(SQL_HANDLE_STMT, p.H, &state);
          if (state == "42P18" || state == "26000") FNamedInserts = false;
        }
        // Drivers report a refused row either on the call or, running on
        // past it, only in the status array.
        bool ok = Ok(rc) || rc == SQL_NO_DATA;
        if (ok) {
          while (Ok(rc = SQLMoreResults(p.H))) {
          }
          if (rc != SQL_NO_DATA) ok = false;
        }
        size_t bad = rows;
        if (rows > 1) {
          for (size_t r = 0; r < rows && bad == rows; ++r)
            if (set.Status[r] == SQL_PARAM_ERROR) bad = r;
        }
        ReleaseParams(p.H);
        if (!ok || bad < rows) {
          if (bad < rows) failed = row + bad;
          return false;
        }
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
  bool FNarrow = false;  // the driver takes no wide-character values
  std::string FLostMessage;
  bool FUserTx = false;
  std::string FDbmsName;
  std::unique_ptr<TqvSqlDialect> FDialect;
  std::map<std::string, std::unique_ptr<TPrepared>> FCache;
  std::map<std::pair<const TqvDataSet*, bool>, TInsertEntry> FInserts;
  // Inserts prepared on the server by their text (see ArrayInsert); off for
  // a database or driver that cannot run them.
  bool FNamedInserts = false;
  std::map<std::string, TqvSqlDialect::TNamedInsert> FNamed;
  int FNamedCount = 0;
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

void TqvSDACConnectionAdapter::ApplyProfile() {
  TDatabaseType type = Profile()->DatabaseType;
#ifdef _WIN32
  // Windows has no libpq: PostgreSQL profiles are served here too.
  if (type != dtMssql && type != dtOdbc && type != dtPostgres) RaiseUnsupportedType();
#else
  if (type != dtMssql && type != dtOdbc) RaiseUnsupportedType();
#endif
  ApplyProfileValues();
  if (type == dtOdbc) NativeConnection().ConnectParams.ConnectionString = Profile()->DatabaseServerName;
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
