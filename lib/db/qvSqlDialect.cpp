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

std::string Markers(size_t n) {
  std::string s = "(";
  for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
  return s + ")";
}

}  // namespace

std::string TqvSqlDialect::MultiRowInsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                             int rows) const {
  std::string sql = "insert into " + table + " " + ColumnList(*this, columns) + " values ";
  std::string one = Markers(columns.size());
  for (int r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    sql += one;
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
  sql += columns.empty() ? " default values" : " values " + Markers(columns.size());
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
  std::string sql = "insert into " + table;
  sql += columns.empty() ? " default values" : " " + ColumnList(*this, columns) + " values " + Markers(columns.size());
  if (returning) sql += " returning *";
  return sql;
}

int TqvPostgresDialect::MaxRowsPerInsert(int columns) const {
  if (columns <= 0) return 1;
  return std::max(1, std::min(1000, 30000 / columns));
}

std::string TqvGenericDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                         bool) const {
  std::string sql = "insert into " + table;
  sql += columns.empty() ? " default values" : " " + ColumnList(*this, columns) + " values " + Markers(columns.size());
  return sql;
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
