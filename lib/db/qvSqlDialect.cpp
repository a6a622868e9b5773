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

std::string TqvSqlServerDialect::QuoteName(const std::string& name) const {
  return qvdb::QuoteIdentifier(name, '[', ']');
}

std::string TqvSqlServerDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                           bool) const {
  return ReturningInsert(*this, table, columns, false);
}

std::string TqvSqlServerDialect::InsertReadBackSQL(const std::string& table, const std::vector<std::string>& columns,
                                                   const std::string& identityColumn) const {
  std::string sql = InsertSQL(table, columns, false);
  // Without an identity nothing tells the new row from the others.
  if (identityColumn.empty()) return sql;
  return sql + ";\nselect * from " + table + " where " + QuoteName(identityColumn) + " = scope_identity()";
}

std::string TqvPostgresDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                          bool returning) const {
  return ReturningInsert(*this, table, columns, returning);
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

std::string BuildOdbcConnectionString(const std::string& driver, const std::string& server, const std::string& database,
                                      const std::string& user, const std::string& password) {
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
