// The SQL Server binding, through ODBC; it serves any other database with
// an ODBC driver too (dtOdbc).
//
// The pool of the wizard is built on TqvSDACConnectionFactory. SQL Server
// connections log in with SQL Server authentication (user and password of
// the profile) through the profile's ODBC driver, or DefaultDriver when the
// profile names none, with the profile's connection options (TDS version,
// encryption, trusting the certificate, login timeout; see
// TqvSqlServerOptions). A dtOdbc profile's server is a whole connection
// string, used as written with the password added as PWD. Calls are
// wide-character: the system's ANSI text is converted to UTF-16 at this
// edge (a driver without wide characters gets the locale's bytes).
//
// After connecting the binding asks the driver which database it reached
// and writes that database's SQL (see qvSqlDialect.h); a database it does
// not know gets the generic dialect. The caller's statements go as written.
// Every value is bound with the C and SQL type of the column it fills, as
// the server describes the column: numbers, Booleans, dates and times as
// such, exact decimals as their digits, text as UTF-16 stored by the server
// in the column's own encoding. Deferred rows go out as ODBC parameter
// arrays, one statement per row for the server, one transaction (or
// savepoint) per batch; on a refusal the rows before the one the driver
// marked are sent again and the rest replayed row by row.
#pragma once

#include "qvMQDB.h"

class TqvSqlDialect;

// The dataset of the SQL Server query adapter.
class TqvMSQuery : public TqvDataSet {
  QV_ABSTRACT_CLASS(TqvMSQuery, TqvDataSet)
 public:
  using TqvDataSet::TqvDataSet;
};

class TqvSDACQueryAdapter : public TqvBindingQueryAdapter<TqvMSQuery> {
  QV_ABSTRACT_CLASS(TqvSDACQueryAdapter, TqvDBQueryAdapter)
 public:
  using TqvBindingQueryAdapter::TqvBindingQueryAdapter;
};

class TqvSDACCommandAdapter : public TqvDBCommandAdapter {
  QV_ABSTRACT_CLASS(TqvSDACCommandAdapter, TqvDBCommandAdapter)
 public:
  using TqvDBCommandAdapter::TqvDBCommandAdapter;
};

// Runs "{call NAME(?, ...)}".
class TqvSDACStoredProcAdapter : public TqvDBStoredProcAdapter {
  QV_ABSTRACT_CLASS(TqvSDACStoredProcAdapter, TqvDBStoredProcAdapter)
 public:
  using TqvDBStoredProcAdapter::TqvDBStoredProcAdapter;

 protected:
  std::string CallSQL(const std::string& name, int count) const override;
};

class TqvSDACConnectionAdapter : public TqvBindingConnectionAdapter<dtMssql, TqvSDACQueryAdapter, TqvSDACCommandAdapter,
                                                                    TqvSDACStoredProcAdapter> {
  QV_ABSTRACT_CLASS(TqvSDACConnectionAdapter, TqvDBConnectionAdapter)
 public:
  using TqvBindingConnectionAdapter::TqvBindingConnectionAdapter;
  std::unique_ptr<TqvNativeConnection> CreateNativeConnection() override;
  // dtMssql and dtOdbc profiles (and dtPostgres on Windows, which has no
  // libpq); other types fail with the unsupported-type
  // message.
  void ApplyProfile() override;
  // The dialect in use (valid while connected).
  const TqvSqlDialect& Dialect() const;
};

class TqvSDACConnectionFactory : public TqvBindingConnectionFactory<TqvSDACConnectionAdapter> {
  QV_ABSTRACT_CLASS(TqvSDACConnectionFactory, TqvDBConnectionFactory)
 public:
  using TqvBindingConnectionFactory::TqvBindingConnectionFactory;
  // Initialises COM for the calling thread on Windows (a thread already
  // initialised is fine), then makes the connection.
  std::unique_ptr<TqvDBConnectionAdapter> DoCreateConnection(TqvDBProfile* profile) override;
  // The driver of profiles that name none (the program's settings may
  // change it): "FreeTDS" on Linux; on Windows empty, which takes the best
  // SQL Server driver installed (PickSqlServerDriver).
  static std::string DefaultDriver;
};
