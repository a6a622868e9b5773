/*
 * Builds the SQL text and the ODBC connection text that the database bindings send. The shared
 * helpers ColumnList, Markers and ReturningInsert assemble every insert from a dialect's QuoteName
 * and ParamMarker, so each dialect's InsertSQL only decides whether " returning *" is added.
 * UpdateRowSQL returns a TqvSQLText whose parameter marks the binding writes later.
 * CreateSqlDialect picks the dialect from the DBMS name. The rest checks SQL Server options,
 * splits server names, and builds, splits and completes ODBC connection strings, putting braces
 * around any value that could add keywords.
 */
#include "qvSqlDialect.h"

#include <algorithm>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvFormat.h"
#include "qvDataSet.h"
#include "qvPGDB.h"

TqvSqlDialect::~TqvSqlDialect() = default;

// The double-quote form is the base rule, and the PostgreSQL, generic and SQLite dialects inherit
// it because none of them overrides QuoteName.
std::string TqvSqlDialect::QuoteName(const std::string& name) const { return qvdb::QuoteIdentifier(name, '"', '"'); }

namespace {

// Each name is quoted by the dialect's own QuoteName, so the same column list becomes
// bracket-quoted for SQL Server and double-quoted elsewhere.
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
  // The table name is written as the caller gives it, with no quoting added. With no columns the
  // result is "insert into T default values".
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
  // The `returning` flag is dropped here. SQL Server reads the new row back only through
  // InsertReadBackSQL.
  return ReturningInsert(*this, table, columns, false);
}

std::string TqvSqlServerDialect::InsertReadBackSQL(const std::string& table, const std::vector<std::string>& columns,
                                                   const std::string& identityColumn) const {
  std::string sql = InsertSQL(table, columns, false);
  // Without an identity nothing tells the new row from the others.
  if (identityColumn.empty()) return sql;
  // The select runs in the same batch as the insert, so scope_identity() still refers to that
  // insert. Its rows come back as the second result, after the insert's row count.
  return sql + ";\nselect * from " + table + " where " + QuoteName(identityColumn) + " = scope_identity()";
}

std::string TqvPostgresDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                          bool returning) const {
  return ReturningInsert(*this, table, columns, returning);
}

TqvSqlDialect::TNamedInsert TqvPostgresDialect::NamedInsertSQL(const std::string& name, const std::string& table,
                                                               const std::vector<std::string>& columns) const {
  // With no columns there is no prepared insert, and all three texts are empty.
  if (columns.empty()) return {};
  std::string numbered = "(", marks = "(";
  // With columns {a, b}, `numbered` becomes "($1, $2" and `marks` becomes "(?, ?". Both get their
  // closing ")" when the texts are joined below.
  for (size_t i = 0; i < columns.size(); ++i) {
    numbered += (i ? ", $" : "$") + std::to_string(i + 1);
    // Execute always uses "?" marks, whatever ParamMarker returns. Prepare numbers its own $n
    // parameters.
    marks += i ? ", ?" : "?";
  }
  const std::string quoted = QuoteName(name);
  return {
      "prepare " + quoted + " as insert into " + table + " " + ColumnList(*this, columns) + " values " + numbered + ")",
      "execute " + quoted + marks + ")", "deallocate " + quoted};
}

std::string TqvGenericDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                         bool) const {
  // The generic dialect never adds RETURNING, because nothing is known about what the data source
  // supports.
  return ReturningInsert(*this, table, columns, false);
}

std::string TqvSQLiteDialect::InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                        bool returning) const {
  // SQLite adds " returning *" when asked, and its markers are numbered "?1", "?2", ...
  return ReturningInsert(*this, table, columns, returning);
}

TqvSQLText TqvSqlDialect::UpdateRowSQL(const std::string& table, const std::vector<std::string>& columns,
                                       const std::string& keyColumn) const {
  TqvSQLText sql;
  // The default Chunks begins with one empty string. It is cleared here so that the first pushed
  // chunk carries the "update" text.
  sql.Chunks.clear();
  std::string chunk = "update " + table + " set ";
  // For columns {a, b} and key id, the chunks are "update T set <a> = ", ", <b> = ", " where <id>
  // = " and "". The refs are 0, 1, 2, so the key is parameter columns.size().
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) chunk += ", ";
    chunk += QuoteName(columns[i]) + " = ";
    sql.Chunks.push_back(std::move(chunk));
    sql.Refs.push_back(static_cast<int>(i));
    chunk.clear();
  }
  chunk += " where " + QuoteName(keyColumn) + " = ";
  sql.Chunks.push_back(std::move(chunk));
  sql.Refs.push_back(static_cast<int>(columns.size()));
  // The final empty chunk keeps Chunks one longer than Refs, which Render depends on.
  sql.Chunks.emplace_back();
  return sql;
}

std::vector<std::string> InsertColumnNames(const TqvDataSet& dataSet, const std::vector<int>& fields) {
  std::vector<std::string> names;
  names.reserve(fields.size());
  // Names follow the order of `fields`, and a repeated index gives a repeated name.
  for (int i : fields) names.push_back(dataSet.Fields(i).FieldName());
  return names;
}

std::unique_ptr<TqvSqlDialect> CreateSqlDialect(const std::string& dbmsName) {
  // The name is matched as a substring and SQL Server is tested first. Any other name, including
  // SQLite, gets the generic dialect. This factory never returns the libpq or SQLite dialects.
  if (dbmsName.find("SQL Server") != std::string::npos) return std::make_unique<TqvSqlServerDialect>();
  if (dbmsName.find("PostgreSQL") != std::string::npos) return std::make_unique<TqvPostgresDialect>();
  return std::make_unique<TqvGenericDialect>();
}

namespace {
// A value goes in braces when it holds a character that could end it or
// start another keyword; plain values stay bare, as every driver reads them.
std::string Braced(const std::string& value) {
  // A value stays bare unless it holds ";", "{", "}" or "=", or starts or ends with a space. An
  // empty value stays empty.
  bool plain = value.find_first_of(";{}=") == std::string::npos &&
               (value.empty() || (value.front() != ' ' && value.back() != ' '));
  if (plain) return value;
  std::string s = "{";
  for (char c : value) {
    s += c;
    // Each "}" is doubled, so "a}b" becomes "{a}}b}" and the value cannot close the braces early.
    if (c == '}') s += '}';
  }
  return s + "}";
}
bool IsMicrosoftDriver(const std::string& driver) {
  // "SQL Server" must match exactly. The other two names match anywhere in the driver name.
  return driver == "SQL Server" || driver.find("ODBC Driver") != std::string::npos ||
         driver.find("Native Client") != std::string::npos;
}
}  // namespace

std::string NormalizeSqlServerOption(const std::string& key, const std::string& value) {
  // The value is compared after trimming and lowering case, but any error message shows the value
  // as it was given.
  std::string v = AnsiLowerCase(TrimBlanks(value));
  auto bad = [&](const std::string& why) {
    return EDatabaseError(Format("连接选项 %s 的值“%s”无效%s"_ansi, key, value, why));
  };
  // Only encrypt passes strict=true, so "strict" is accepted for encrypt and rejected for
  // trust_server_certificate.
  auto yesNo = [&](bool strict) -> std::string {
    if (v == "yes" || v == "true" || v == "1") return "yes";
    if (v == "no" || v == "false" || v == "0") return "no";
    if (strict && v == "strict") return "strict";
    throw bad("");
  };
  if (key == "encrypt") return yesNo(true);
  if (key == "trust_server_certificate") return yesNo(false);
  if (key == "tds_version") {
    for (const char* known : {"4.2", "5.0", "7.0", "7.1", "7.2", "7.3", "7.4", "8.0", "auto"})
      if (v == known) return v;
    throw bad("");
  }
  if (key == "login_timeout") {
    // At most four digits keeps std::stoi within range. A sign, a blank or an empty value leaves n
    // at 0, and the range check then rejects it.
    bool digits =
        !v.empty() && v.size() <= 4 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    int n = digits ? std::stoi(v) : 0;
    if (n < 1 || n > 3600) throw bad("：应为 1 到 3600 秒"_ansi);
    // Leading zeros are dropped, so "0030" is kept as "30".
    return std::to_string(n);
  }
  throw EDatabaseError(Format("不支持的连接选项“%s”"_ansi, key));
}

TqvSqlServerOptions ParseSqlServerOptions(const std::string& text) {
  TqvSqlServerOptions o;
  size_t start = 0;
  // Items are split on ";" and empty items are skipped. For example, "Encrypt =
  // TRUE;;login_timeout=30" gives Encrypt "yes" and LoginTimeout 30.
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item(TrimBlanks(std::string_view(text).substr(start, end - start)));
    start = end + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string key = AnsiLowerCase(TrimBlanks(std::string_view(item).substr(0, eq)));
    // An item with no "=" is checked with an empty value, which every key rejects. An unknown key
    // raises an error before any field is set.
    std::string value = NormalizeSqlServerOption(key, eq == std::string::npos ? std::string() : item.substr(eq + 1));
    // A key given twice keeps its last value. Options that are left out keep the struct's
    // defaults: empty strings and 15 seconds.
    if (key == "encrypt") o.Encrypt = value;
    else if (key == "trust_server_certificate") o.TrustServerCertificate = value;
    else if (key == "tds_version") o.TdsVersion = value;
    else o.LoginTimeout = std::stoi(value);
  }
  return o;
}

// Also used without libpq (the Windows build reaches PostgreSQL through ODBC).
void SplitServerName(const std::string& server, std::string& host, std::string& port) {
  host = server;
  port.clear();
  // A bracketed host keeps its colons. "[::1]:5432" gives host "::1" and port "5432", and "[::1]"
  // gives no port. A "[" with no "]" falls through to the plain rules.
  if (!server.empty() && server[0] == '[') {
    size_t close = server.find(']');
    if (close != std::string::npos) {
      host = server.substr(1, close - 1);
      if (close + 1 < server.size() && (server[close + 1] == ':' || server[close + 1] == ','))
        port = server.substr(close + 2);
      return;
    }
  }
  size_t sep = server.find(',');
  // A colon counts as the separator only when there is exactly one. "db:1433" splits, but an
  // unbracketed "fe80::1" stays whole as the host. A comma always wins.
  if (sep == std::string::npos && std::count(server.begin(), server.end(), ':') == 1) sep = server.find(':');
  if (sep != std::string::npos) {
    host = server.substr(0, sep);
    port = server.substr(sep + 1);
  }
}

std::string BuildOdbcConnectionString(const std::string& driver, const std::string& server, const std::string& database,
                                      const std::string& user, const std::string& password,
                                      const TqvSqlServerOptions& options) {
  std::string host, port;
  SplitServerName(server, host, port);
  std::string s = "DRIVER={" + driver + "};";
  // For a Microsoft driver, "db:1433" becomes "SERVER=db,1433;". For FreeTDS it becomes
  // "SERVER=db;PORT=1433;".
  if (IsMicrosoftDriver(driver) || port.empty()) {
    s += "SERVER=" + Braced(port.empty() ? host : host + "," + port) + ";";
  } else {
    s += "SERVER=" + Braced(host) + ";PORT=" + Braced(port) + ";";
  }
  if (!database.empty()) s += "DATABASE=" + Braced(database) + ";";
  if (IsMicrosoftDriver(driver)) {
    // The TDS version is the driver's own choice here.
    if (!options.Encrypt.empty()) s += "Encrypt=" + options.Encrypt + ";";
    if (!options.TrustServerCertificate.empty()) s += "TrustServerCertificate=" + options.TrustServerCertificate + ";";
  } else {
    // FreeTDS checks a certificate only against a CA file of its own
    // configuration; without one it accepts any.
    if (!options.TdsVersion.empty()) s += "TDS_Version=" + options.TdsVersion + ";";
    // The normalized encrypt value maps to FreeTDS's own words: yes to require, no to off, and
    // anything else to strict. TrustServerCertificate and LoginTimeout are not written for these
    // drivers.
    if (!options.Encrypt.empty())
      s += std::string("Encryption=") +
           (options.Encrypt == "yes"  ? "require"
            : options.Encrypt == "no" ? "off"
                                      : "strict") +
           ";";
  }
  // UID and PWD are always written. Braced leaves an empty value empty.
  s += "UID=" + Braced(user) + ";PWD=" + Braced(password) + ";";
  return s;
}

std::vector<std::pair<std::string, std::string>> SplitOdbcConnectionString(const std::string& cs) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < cs.size()) {
    size_t eq = cs.find('=', i), semi = cs.find(';', i);
    // A part with no "=" before its ";" is skipped whole.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (semi == std::string::npos) break;  // a last part without "="
      i = semi + 1;
      continue;
    }
    std::string key(TrimBlanks(std::string_view(cs).substr(i, eq - i)));
    std::string value;
    size_t j = eq + 1;
    while (j < cs.size() && cs[j] == ' ') ++j;
    if (j < cs.size() && cs[j] == '{') {
      // Braced: "}}" stands for "}", a lone "}" ends the value.
      for (++j; j < cs.size(); ++j) {
        if (cs[j] == '}') {
          if (j + 1 < cs.size() && cs[j + 1] == '}') {
            value += '}';
            ++j;
            continue;
          }
          ++j;
          break;
        }
        value += cs[j];
      }
      // Any text after the closing brace, up to the next ";", is dropped. For example,
      // "PWD={a;b}}c} ;UID=u" gives ("PWD", "a;b}c") and then ("UID", "u").
      size_t next = cs.find(';', j);
      i = next == std::string::npos ? cs.size() : next + 1;
    } else {
      size_t next = cs.find(';', eq + 1);
      size_t end = next == std::string::npos ? cs.size() : next;
      value = std::string(TrimBlanks(std::string_view(cs).substr(eq + 1, end - eq - 1)));
      i = next == std::string::npos ? cs.size() : next + 1;
    }
    // Pairs with an empty key are dropped.
    if (!key.empty()) out.emplace_back(key, value);
  }
  return out;
}

std::string CompleteOdbcConnectionString(const std::string& connectionString, const std::string& user,
                                         const std::string& password) {
  std::string s = connectionString;
  while (!s.empty() && (s.back() == ' ' || s.back() == ';')) s.pop_back();
  bool hasUser = false;
  for (const auto& [key, value] : SplitOdbcConnectionString(s))
    if (SameAnsiText(key, "UID") || SameAnsiText(key, "User") || SameAnsiText(key, "Username")) hasUser = true;
  if (!hasUser && !user.empty()) s += ";UID=" + Braced(user);
  // PWD is added whenever a password is given, whether or not the string already holds one.
  if (!password.empty()) s += ";PWD=" + Braced(password);
  return s + ";";
}

std::string PickSqlServerDriver(const std::vector<std::string>& installed) {
  // The outer loop walks the preference list, so version 18 wins over 17 whatever order
  // `installed` is in. The preferred spelling is returned, not the installed one.
  for (const char* preferred : {"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server", "SQL Server"})
    for (const std::string& name : installed)
      if (SameAnsiText(name, preferred)) return preferred;
  return "SQL Server";
}
