// Test support for the database bindings: a private PostgreSQL database per
// test process (on the server QV_TEST_PG names), and the backends the
// shared dataset tests run against.
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qvCodePage.h"
#include "qvFieldConvert.h"
#include "qvMQDB.h"
#include "qvPGDB.h"
#include "qvSDACDB.h"
#include "qvSQLiteDB.h"

namespace dbtest {

inline const char* PgConnInfo() { return std::getenv("QV_TEST_PG"); }

// The PostgreSQL ODBC driver was found when the tests were configured.
#ifdef QV_HAVE_PSQLODBC
constexpr bool kHaveOdbcDriver = true;
#else
constexpr bool kHaveOdbcDriver = false;
#endif

// A superuser session on the test server, for setting things up.
class PgAdmin {
 public:
  explicit PgAdmin(const std::string& dbname = "postgres") {
    std::string info = std::string(PgConnInfo()) + " dbname=" + dbname;
    FConn = PQconnectdb(info.c_str());
    if (PQstatus(FConn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FConn));
    PQsetNoticeProcessor(
        FConn, [](void*, const char*) {}, nullptr);
  }
  ~PgAdmin() { PQfinish(FConn); }
  PgAdmin(const PgAdmin&) = delete;
  PgAdmin& operator=(const PgAdmin&) = delete;
  // Runs a statement; returns the first value of the first row ("" for none).
  std::string Exec(const std::string& sql) {
    PGresult* r = PQexec(FConn, sql.c_str());
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      std::string msg = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(sql + ": " + msg);
    }
    std::string out = PQntuples(r) > 0 && PQnfields(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return out;
  }

 private:
  PGconn* FConn;
};

inline std::string PgParam(const std::string& key) {
  std::string info = PgConnInfo() ? PgConnInfo() : "";
  size_t p = info.find(key + "=");
  if (p == std::string::npos) return {};
  p += key.size() + 1;
  return info.substr(p, info.find(' ', p) - p);
}

// The database of this test process, made on first use and dropped at exit.
inline const std::string& PgDatabase() {
  static std::string name = [] {
    std::string n = "qvt_" + std::to_string(getpid());
    PgAdmin admin;
    admin.Exec("drop database if exists " + n);
    admin.Exec("create database " + n + " encoding 'UTF8' template template0");
    std::atexit([] {
      try {
        PgAdmin admin;
        admin.Exec("drop database if exists qvt_" + std::to_string(getpid()) + " with (force)");
      } catch (...) {
      }
    });
    return n;
  }();
  return name;
}

inline std::string PgServer() { return PgParam("host") + ":" + PgParam("port"); }

// Profile values for the kinds of connection the tests make.
inline TqvDBProfile PgProfile() {
  TqvDBProfile p;
  p.DatabaseType = dtPostgres;
  p.DatabaseServerName = PgServer();
  p.DatabaseName = PgDatabase();
  p.DatabaseUserName = PgParam("user");
  return p;
}

// The PostgreSQL ODBC driver, registered in the build folder's own
// odbcinst.ini (ODBCSYSINI points there while the tests run).
inline TqvDBProfile OdbcProfile() {
  TqvDBProfile p = PgProfile();
  p.DatabaseType = dtMssql;
  p.DatabaseDriver = "qvPostgreSQL";
  return p;
}

inline std::unique_ptr<TqvDBConnectionPool> MakePool(const TqvDBProfile& values) {
  auto profiles = std::make_unique<TqvSingleProfileFactory>(values);
  std::unique_ptr<TqvDBConnectionFactory> factory;
  switch (values.DatabaseType) {
    case dtSqlite: factory = std::make_unique<TqvSQLiteConnectionFactory>(std::move(profiles)); break;
    case dtPostgres: factory = std::make_unique<TqvPGConnectionFactory>(std::move(profiles)); break;
    default: factory = std::make_unique<TqvSDACConnectionFactory>(std::move(profiles)); break;
  }
  return std::make_unique<TqvDBConnectionPool>(std::move(factory));
}

// A fresh SQLite database file in the build folder.
inline std::string NewSqliteFile(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(QV_BINARY_DIR) / "tests" / "db" / "sqlite";
  std::filesystem::create_directories(dir);
  std::filesystem::path file = dir / (name + "_" + std::to_string(getpid()) + ".db");
  std::filesystem::remove(file);
  return "file:" + file.string() + "?mode=rwc";
}

// One database the shared dataset tests run against, with the few type
// names that differ between them.
struct Backend {
  std::string Name;
  std::function<TqvDBProfile()> Profile;
  bool NeedsServer;
  bool NeedsOdbcDriver;
  std::string AutoKey;   // column definition of a server-assigned integer key
  std::string DateTime;  // the date-and-time type
  std::string Float;     // an 8-byte float type
};

inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.Name; }

inline std::vector<Backend> Backends() {
  return {
      {"SQLite",
       [] {
         TqvDBProfile p;
         p.DatabaseType = dtSqlite;
         p.DatabaseName = NewSqliteFile("ds");
         return p;
       },
       false, false, "integer primary key", "datetime", "real"},
      {"PostgreSQL", PgProfile, true, false, "serial primary key", "timestamp", "double precision"},
      {"ODBC", OdbcProfile, true, true, "serial primary key", "timestamp", "double precision"},
  };
}

}  // namespace dbtest
