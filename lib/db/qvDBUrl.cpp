#include "qvDBUrl.h"

#include <cstdlib>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvPGDB.h"
#include "qvSDACDB.h"
#include "qvSQLiteDB.h"
#include "qvSecrets.h"
#include "qvSqlDialect.h"

namespace {

// Every rejection goes through here, so the message carries the address only after
// MaskConnectionText has processed it.
[[noreturn]] void Bad(const std::string& url, const std::string& why) {
  throw EqvError(Format("数据库地址“%s”无效：%s"_ansi, MaskConnectionText(url), why));
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; the bytes are UTF-8 (the command line's text).
std::string Decode(const std::string& url, const std::string& part) {
  std::string out;
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '%') {
      // A '%' needs two hex digits after it: in "ab%4" the '%' is at index 2 and 2+2 >= 4, so it
      // is rejected.
      if (i + 2 >= part.size() + 0 || Hex(part[i + 1]) < 0 || Hex(part[i + 2]) < 0) Bad(url, "错误的百分号编码"_ansi);
      out += static_cast<char>(Hex(part[i + 1]) * 16 + Hex(part[i + 2]));
      i += 2;
    } else {
      out += part[i];
    }
  }
  try {
    // The decoded bytes are taken as UTF-8 and converted to the system's ANSI text; bytes that are
    // not UTF-8 are rejected.
    return Utf8ToAnsi(out);
  } catch (const EConvertError&) {
    Bad(url, "不是UTF-8文本"_ansi);
  }
}

}  // namespace

void ParseDatabaseUrl(const std::string& url, TqvDBProfile& profile) {
  if (url.rfind("sqlite:", 0) == 0) {
    std::string path = url.substr(7);
    if (path.rfind("///", 0) == 0) path = path.substr(2);  // sqlite:///abs -> /abs
    if (path.empty()) Bad(url, "缺少数据库文件"_ansi);
    profile.DatabaseType = dtSqlite;
    // Fields that don't apply are cleared so nothing from the profile's earlier values carries
    // over.
    profile.DatabaseServerName.clear();
    profile.DatabaseName = Decode(url, path);
    profile.DatabaseUserName.clear();
    profile.DatabaseDriver.clear();
    profile.DatabaseOptions.clear();
    return;
  }
  if (url.rfind("odbc:", 0) == 0) {
    // The connection string as the user wrote it, for the driver to read;
    // only a password is refused, which belongs in QV_DB_PASSWORD.
    std::string cs = url.substr(5);
    if (TrimBlanks(cs).empty()) Bad(url, "缺少连接字符串"_ansi);
    // Every key of the connection string is checked, not just the first one.
    for (const auto& [key, value] : SplitOdbcConnectionString(cs))
      if (IsPasswordKeyword(key)) Bad(url, "密码不能写在地址中，请使用环境变量 QV_DB_PASSWORD"_ansi);
    try {
      profile.DatabaseServerName = Utf8ToAnsi(cs);
    } catch (const EConvertError&) {
      Bad(url, "不是UTF-8文本"_ansi);
    }
    profile.DatabaseType = dtOdbc;
    profile.DatabaseName.clear();
    profile.DatabaseUserName.clear();
    profile.DatabaseDriver.clear();
    profile.DatabaseOptions.clear();
    return;
  }
  TDatabaseType type;
  std::string rest;
  if (url.rfind("postgresql://", 0) == 0) {
    type = dtPostgres;
    rest = url.substr(13);
  } else if (url.rfind("postgres://", 0) == 0) {
    type = dtPostgres;
    rest = url.substr(11);
  } else if (url.rfind("mssql://", 0) == 0) {
    type = dtMssql;
    rest = url.substr(8);
  } else {
    // Bad never returns, so type and rest are set on every path past this point.
    Bad(url, "应为 sqlite:、postgresql://、mssql:// 或 odbc: 开头"_ansi);
  }
  std::string query;
  if (size_t q = rest.find('?'); q != std::string::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
  }
  // The last '@' ends the user part, so "a@b@h/db" gives the user "a@b".
  size_t at = rest.rfind('@');
  if (at == std::string::npos) Bad(url, "缺少用户名"_ansi);
  std::string user = rest.substr(0, at);
  // Checked before decoding: "u:pw@" is refused, while an encoded colon, "u%3Ax@", decodes to the
  // user "u:x".
  if (user.find(':') != std::string::npos) Bad(url, "密码不能写在地址中，请使用环境变量 QV_DB_PASSWORD"_ansi);
  user = Decode(url, user);
  if (user.empty()) Bad(url, "缺少用户名"_ansi);
  std::string hostPart = rest.substr(at + 1);
  // Everything after the first slash is the database name, decoded, so "h/sales/x" names
  // "sales/x".
  size_t slash = hostPart.find('/');
  if (slash == std::string::npos) Bad(url, "缺少数据库名"_ansi);
  std::string database = Decode(url, hostPart.substr(slash + 1));
  hostPart.resize(slash);
  if (database.empty()) Bad(url, "缺少数据库名"_ansi);
  std::string host = hostPart, port;
  bool hasPort = false;
  // A bracketed host keeps its brackets: "[::1]:5432" gives the host "[::1]" and the port "5432".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) Bad(url, "主机地址不完整"_ansi);
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') Bad(url, "主机地址不完整"_ansi);
      port = host.substr(close + 2);
      hasPort = true;
    }
    host = host.substr(0, close + 1);
  } else if (size_t colon = host.find(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host.resize(colon);
    hasPort = true;
  }
  host = Decode(url, host);
  if (host.empty()) Bad(url, "缺少主机名"_ansi);
  if (hasPort) {
    char* end = nullptr;
    long n = std::strtol(port.c_str(), &end, 10);
    // The whole port must read as a number from 1 to 65535: "54x" fails at *end, and an empty port
    // fails by the first test.
    if (port.empty() || *end || n < 1 || n > 65535) Bad(url, "端口应为 1 到 65535"_ansi);
  }
  std::string driver, options;
  // Query items are split at '&' and key from value at the first '='. Keys are compared as
  // written, undecoded, and any key not allowed for the type is rejected.
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string item = query.substr(0, amp);
    query = amp == std::string::npos ? std::string() : query.substr(amp + 1);
    size_t eq = item.find('=');
    std::string key = item.substr(0, eq), value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (IsPasswordKeyword(key)) Bad(url, "密码不能写在地址中，请使用环境变量 QV_DB_PASSWORD"_ansi);
    if (type == dtMssql && key == "driver" && !value.empty()) {
      driver = Decode(url, value);
    } else if (type == dtMssql && (key == "tds_version" || key == "encrypt" || key == "trust_server_certificate" ||
                                   key == "login_timeout")) {
      try {
        // Options build up as "key=value;" pairs, with each value passed through
        // NormalizeSqlServerOption; an error there is reported with the masked address.
        options += key + "=" + NormalizeSqlServerOption(key, Decode(url, value)) + ";";
      } catch (const EDatabaseError& e) {
        Bad(url, e.Message());
      }
#ifdef _WIN32
    } else if (type == dtPostgres && key == "driver" && !value.empty()) {
      driver = Decode(url, value);
#endif
    } else {
      Bad(url, Format("不支持的参数“%s”"_ansi, Decode(url, key)));
    }
  }
  profile.DatabaseType = type;
  // SQL Server joins host and port with a comma, the others with a colon: "db1,1433" against
  // "db1:5432".
  profile.DatabaseServerName = port.empty() ? host : host + (type == dtMssql ? "," : ":") + port;
  profile.DatabaseName = database;
  profile.DatabaseUserName = user;
  profile.DatabaseDriver = driver;
  profile.DatabaseOptions = options;
}

std::unique_ptr<TqvDBConnectionFactory> CreateConnectionFactory(TDatabaseType type,
                                                                std::unique_ptr<TqvDBProfileFactory> profiles) {
  switch (type) {
    case dtMssql:
    case dtOdbc: return std::make_unique<TqvSDACConnectionFactory>(std::move(profiles));
#ifdef _WIN32
    // No libpq on Windows: PostgreSQL is reached through its ODBC driver.
    case dtPostgres: return std::make_unique<TqvSDACConnectionFactory>(std::move(profiles));
#else
    case dtPostgres: return std::make_unique<TqvPGConnectionFactory>(std::move(profiles));
#endif
    case dtSqlite: return std::make_unique<TqvSQLiteConnectionFactory>(std::move(profiles));
    default: RaiseUnsupportedDatabaseType("TqvDBConnectionFactory", type);
  }
}

std::unique_ptr<TqvDBConnectionPool> CreateConnectionPoolFromUrl(const std::string& url) {
  auto profiles = std::make_unique<TqvSingleProfileFactory>();
  ParseDatabaseUrl(url, profiles->Values);
  if (const char* password = std::getenv("QV_DB_PASSWORD")) profiles->Values.DatabasePassword = password;
  // Read before the call because the same call moves profiles into its second argument.
  TDatabaseType type = profiles->Values.DatabaseType;
  return std::make_unique<TqvDBConnectionPool>(CreateConnectionFactory(type, std::move(profiles)));
}
