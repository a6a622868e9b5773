// The SQL text the bindings write for the database they are talking to:
// inserts (with the new row read back where the database can), the emptying
// of a table, savepoints, and the session's setup.
//
// The ODBC binding learns the database from the driver (SQL_DBMS_NAME) and
// takes the matching dialect: SQL Server (bracket quoting, the new row read
// back by its identity with SCOPE_IDENTITY() in the insert's own batch, SAVE
// TRANSACTION), PostgreSQL (RETURNING, SAVEPOINT), or a generic one for any
// other data source (no server values); these mark parameters with "?". The
// libpq binding numbers its parameters ($1, $2, ...), the SQLite binding too
// (?1, ?2, ...) and empties a table with DELETE. No dialect touches the
// text of a caller's own statement. Everything here is pure text, so it is
// tested without a server.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvSqlText.h"

class TqvDataSet;

class TqvSqlDialect {
 public:
  virtual ~TqvSqlDialect();
  virtual const char* Name() const = 0;

  virtual std::string QuoteName(const std::string& name) const;
  // The mark of the statement's parameter `index` (from 0).
  virtual std::string ParamMarker(size_t index) const { return "?"; }
  // insert into T (cols) values (?, ...), reading back every column of the
  // new row when `returning` and the database can.
  virtual std::string InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                                bool returning) const = 0;
  virtual bool SupportsReturning() const { return false; }
  // The insert that reads every column of the new row back, for a table
  // whose server-assigned key is `identityColumn` (empty: none known). The
  // row comes back as the batch's first result set.
  virtual std::string InsertReadBackSQL(const std::string& table, const std::vector<std::string>& columns,
                                        const std::string& identityColumn) const {
    return InsertSQL(table, columns, SupportsReturning());
  }
  // Savepoint statements: the ODBC binding puts one around a batch of rows
  // it sends inside the caller's transaction, and the import one around each
  // line when failed lines are set aside. An empty release statement means
  // the database cannot release a savepoint (SQL Server): it is left
  // standing and ends with the transaction.
  virtual std::string SavepointSQL(const std::string& name) const { return "savepoint " + name; }
  virtual std::string RollbackToSavepointSQL(const std::string& name) const { return "rollback to savepoint " + name; }
  virtual std::string ReleaseSavepointSQL(const std::string& name) const { return "release savepoint " + name; }
  virtual std::string TruncateTableSQL(const std::string& table) const { return "truncate table " + table; }
  // An insert the database keeps prepared for the session under `name`:
  // Prepare makes it once, Execute (one "?" a column) runs it for one row,
  // Deallocate drops it. All empty when the database has no such statements.
  struct TNamedInsert {
    std::string Prepare, Execute, Deallocate;
  };
  virtual TNamedInsert NamedInsertSQL(const std::string& name, const std::string& table,
                                      const std::vector<std::string>& columns) const {
    return {};
  }
  // update T set c1 = P0, ... where key = Pn: one stored row's columns
  // changed, found by its key. The references are left to the binding to
  // mark, so one text serves every way of numbering parameters.
  TqvSQLText UpdateRowSQL(const std::string& table, const std::vector<std::string>& columns,
                          const std::string& keyColumn) const;
};

// SQL Server refuses OUTPUT without INTO on a table with an enabled trigger,
// so inserts never carry an OUTPUT clause: the new row is selected by
// SCOPE_IDENTITY(), which a trigger's own inserts do not change.
class TqvSqlServerDialect : public TqvSqlDialect {
 public:
  const char* Name() const override { return "Microsoft SQL Server"; }
  std::string QuoteName(const std::string& name) const override;
  // A plain insert whatever `returning` asks: read-backs go through
  // InsertReadBackSQL.
  std::string InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                        bool returning) const override;
  bool SupportsReturning() const override { return true; }
  std::string InsertReadBackSQL(const std::string& table, const std::vector<std::string>& columns,
                                const std::string& identityColumn) const override;
  std::string SavepointSQL(const std::string& name) const override { return "save transaction " + name; }
  std::string RollbackToSavepointSQL(const std::string& name) const override { return "rollback transaction " + name; }
  std::string ReleaseSavepointSQL(const std::string&) const override { return {}; }
};

class TqvPostgresDialect : public TqvSqlDialect {
 public:
  const char* Name() const override { return "PostgreSQL"; }
  std::string InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                        bool returning) const override;
  bool SupportsReturning() const override { return true; }
  // prepare NAME as insert ... values ($1, ...); execute NAME(?, ...). The
  // parameters take the types of the columns they fill.
  TNamedInsert NamedInsertSQL(const std::string& name, const std::string& table,
                              const std::vector<std::string>& columns) const override;
};

class TqvGenericDialect : public TqvSqlDialect {
 public:
  const char* Name() const override { return "ODBC"; }
  std::string InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                        bool returning) const override;
};

// libpq: PostgreSQL with numbered parameters.
class TqvLibpqDialect : public TqvPostgresDialect {
 public:
  std::string ParamMarker(size_t index) const override { return "$" + std::to_string(index + 1); }
};

class TqvSQLiteDialect : public TqvSqlDialect {
 public:
  const char* Name() const override { return "SQLite"; }
  std::string ParamMarker(size_t index) const override { return "?" + std::to_string(index + 1); }
  std::string InsertSQL(const std::string& table, const std::vector<std::string>& columns,
                        bool returning) const override;
  bool SupportsReturning() const override { return true; }
  // SQLite has no TRUNCATE; a DELETE without WHERE empties the table as fast.
  std::string TruncateTableSQL(const std::string& table) const override { return "delete from " + table; }
};

// The names of a dataset's fields at these indices, for an insert's column
// list.
std::vector<std::string> InsertColumnNames(const TqvDataSet& dataSet, const std::vector<int>& fields);

// The dialect for a DBMS name as SQLGetInfo(SQL_DBMS_NAME) gives it.
std::unique_ptr<TqvSqlDialect> CreateSqlDialect(const std::string& dbmsName);

// Connection options for SQL Server, kept in a profile as
// "key=value;..." with the keys of the mssql:// URL's query:
//   tds_version=7.4                 the TDS protocol version (FreeTDS)
//   encrypt=yes|no|strict           encryption of the connection
//   trust_server_certificate=yes|no accept a certificate no authority signed
//   login_timeout=SECONDS           how long a login may take (1 to 3600)
// An option left out keeps the driver's own default; the login timeout
// defaults to 15 seconds.
struct TqvSqlServerOptions {
  std::string TdsVersion, Encrypt, TrustServerCertificate;
  int LoginTimeout = 15;
};
// Raises EDatabaseError naming an unknown key or a value out of range.
TqvSqlServerOptions ParseSqlServerOptions(const std::string& text);
// Checks one option; the value in the form the profile keeps ("yes" for
// "true" or "1"), or raises EDatabaseError.
std::string NormalizeSqlServerOption(const std::string& key, const std::string& value);

// The ODBC connection string for a driver, server ("host", "host:port",
// "host,port", "host\instance"), database, user and password. A value that
// holds ";", "{", "}" or "=" is enclosed in braces (a "}" doubled), so no
// value can add keywords.
// Microsoft's drivers take the port as "host,port"; others (FreeTDS,
// PostgreSQL) as a PORT keyword. The options go in the driver's own
// keywords.
std::string BuildOdbcConnectionString(const std::string& driver, const std::string& server, const std::string& database,
                                      const std::string& user, const std::string& password,
                                      const TqvSqlServerOptions& options = {});

// A user's own connection string (odbc:...), completed with the user name
// when it names none and the password as PWD when there is one.
std::string CompleteOdbcConnectionString(const std::string& connectionString, const std::string& user,
                                         const std::string& password);
// The KEY=VALUE pairs of an ODBC connection string, braces removed.
std::vector<std::pair<std::string, std::string>> SplitOdbcConnectionString(const std::string& connectionString);

// The SQL Server driver to use when none is named: the first of the
// preferred ones that is installed ("ODBC Driver 18 for SQL Server", then
// 17, then "SQL Server", which every Windows has).
std::string PickSqlServerDriver(const std::vector<std::string>& installed);
