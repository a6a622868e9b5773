// The SQL Server binding, through ODBC.
//
// The pool of the wizard is built on TqvSDACConnectionFactory. Connections
// log in with SQL Server authentication (user and password of the profile)
// through the profile's ODBC driver, or DefaultDriver when the profile names
// none (FreeTDS on Linux). Calls are wide-character: the system's ANSI text
// is converted to UTF-16 at this edge. After connecting the binding asks
// the driver which database it reached and writes that database's SQL (see
// qvSqlDialect.h): for SQL Server it sets NOCOUNT on and reads server values
// back with OUTPUT INSERTED; any other ODBC data source is served with a
// generic dialect (PostgreSQL's driver is how this binding is tested).
// Deferred rows go out as multi-row inserts, one transaction (or savepoint)
// per batch; a refused batch is rolled back and replayed row by row.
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

class TqvSDACConnectionAdapter : public TqvBindingConnectionAdapter<dtMssql, TqvSDACQueryAdapter,
                                                                    TqvSDACCommandAdapter, TqvSDACStoredProcAdapter> {
  QV_ABSTRACT_CLASS(TqvSDACConnectionAdapter, TqvDBConnectionAdapter)
 public:
  using TqvBindingConnectionAdapter::TqvBindingConnectionAdapter;
  std::unique_ptr<TqvNativeConnection> CreateNativeConnection() override;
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
  // change it): "FreeTDS" on Linux, "SQL Server" on Windows.
  static std::string DefaultDriver;
};
