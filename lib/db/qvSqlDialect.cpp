#include "qvSqlDialect.h"

#include <algorithm>

#include "qvDBText.h"
#include "qvDataSet.h"
#include "qvPGDB.h"

TqvSqlDialect::~TqvSqlDialect() = default;

std::string TqvSqlDialect::QuoteName(const std::string& name) const { return qvdb::QuoteIdentifier(name, '"', '"'); }

namespace {

std::string ColumnList(const TqvSqlDialect& d, const std::vector<std::string>& columns) {
  std::string s = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) s += ", ";
    s += d.QuoteName(columns[i]);
  }
  return s + ")";
}

// The markers of `n` parameters, numbered from `first`.
std::string Markers(const TqvSqlDialect& d, size_t n, size_t first = 0) {
  std::string s = "(";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += d.ParamMarker(first + i);
  }
  return s + ")";
}

// insert ... default values, or with columns; RETURNING reads the new row.
std::string ReturningInsert(const TqvSqlDialect& d, const std::string& table, const std::vector<std::string>& columns,
                            bool returning) {
  std::string sql = "insert into " + table;
  sql += columns.empty() ? " default values" : " " + ColumnList(d, columns) + " values " + Markers(d, columns.size());
  if (returning) sql += " returning *";
  return sql;
}

}  // namespace

std::string TqvSqlDialect::MultiRowInsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                             int rows) const {
  std::string sql = "insert into " + table + " " + ColumnList(*this, columns) + " values ";
  for (int r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    sql += Markers(*this, columns.size(), static_cast<size_t>(r) * columns.size());
  }
  return sql;
}

std::string TqvSqlServerDialect::QuoteName(const std::string& name) const {
  return qvdb::QuoteIdentifier(name, '[', ']');
}

std::string TqvSqlServerDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                           bool returning) const {
  std::string sql = "insert into " + table;
  if (!columns.empty()) sql += " " + ColumnList(*this, columns);
  if (returning) sql += " output inserted.*";
  sql += columns.empty() ? " default values" : " values " + Markers(*this, columns.size());
  return sql;
}

int TqvSqlServerDialect::MaxRowsPerInsert(int columns) const {
  // A table value constructor holds at most 1000 rows, a request at most
  // 2100 parameters.
  if (columns <= 0) return 1;
  return std::max(1, std::min(1000, 2000 / columns));
}

std::string TqvSqlServerDialect::CommandSQL(const std::string& sql, bool& countSelected) const {
  // With NOCOUNT on the server sends no row counts; the count of the
  // caller's last statement is selected after it. Statements that must
  // stand alone in their batch are sent as they are.
  std::string kw = LeadingKeyword(sql);
  if (kw == "create" || kw == "alter") {
    countSelected = false;
    return sql;
  }
  countSelected = true;
  return sql + "\nselect @@ROWCOUNT";
}

std::string TqvPostgresDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                          bool returning) const {
  return ReturningInsert(*this, table, columns, returning);
}

int TqvPostgresDialect::MaxRowsPerInsert(int columns) const {
  if (columns <= 0) return 1;
  return std::max(1, std::min(1000, 30000 / columns));
}

std::string TqvGenericDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                         bool) const {
  return ReturningInsert(*this, table, columns, false);
}

std::string TqvSQLiteDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                        bool returning) const {
  return ReturningInsert(*this, table, columns, returning);
}

std::vector<std::string> InsertColumnNames(const TqvDataSet& dataSet, const std::vector<int>& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  for (int i : fields) names.push_back(dataSet.Fields(i).FieldName());
  return names;
}

std::unique_ptr<TqvSqlDialect> CreateSqlDialect(const std::string& dbmsName) {
  if (dbmsName.find("SQL Server") != std::string::npos) return std::make_unique<TqvSqlServerDialect>();
  if (dbmsName.find("PostgreSQL") != std::string::npos) return std::make_unique<TqvPostgresDialect>();
  return std::make_unique<TqvGenericDialect>();
}

namespace {
// A value goes in braces when it holds a character that could end it or
// start another keyword; plain values stay bare, as every driver reads them.
std::string Braced(const std::string& value) {
  bool plain = value.find_first_of(";{}=") == std::string::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return value;
  std::string s = "{";
  for (char c : value) {
    s += c;
    if (c == '}') s += '}';
  }
  return s + "}";
}
bool IsMicrosoftDriver(const std::string& driver) {
  return driver == "SQL Server" || driver.find("ODBC Driver") != std::string::npos ||
         driver.find("Native Client") != std::string::npos;
}
}  // namespace

std::string BuildOdbcConnectionString(const std::string& driver, const std::string& server,
                                      const std::string& database, const std::string& user,
                                      const std::string& password) {
  std::string host, port;
  SplitServerName(server, host, port);
  std::string s = "DRIVER={" + driver + "};";
  if (IsMicrosoftDriver(driver) || port.empty()) {
    s += "SERVER=" + Braced(port.empty() ? host : host + "," + port) + ";";
  } else {
    s += "SERVER=" + Braced(host) + ";PORT=" + Braced(port) + ";";
  }
  if (!database.empty()) s += "DATABASE=" + Braced(database) + ";";
  s += "UID=" + Braced(user) + ";PWD=" + Braced(password) + ";";
  return s;
}
