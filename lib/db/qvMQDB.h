// The database-neutral way to reach a database: a pool of connections keyed
// by a connection-profile name, a factory that makes connections for a
// profile, and adapters for a connection, a query, a command and a stored
// procedure. The bindings (SQL Server through ODBC, PostgreSQL, SQLite)
// derive from the adapters here.
//
// Ownership runs from the top: the pool owns its connection factory and
// every connection it made; the connection factory owns its profile
// factory, which owns its profiles. Queries, commands and stored procedures
// belong to whoever made them and must go before their connection. The pool
// may be leased from several threads; everything else is used by one thread
// at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "qvClasses.h"
#include "qvDataSet.h"
#include "qvFormat.h"

// Kinds of database. The wizard keeps the number of the chosen kind in its
// settings (LastDBType), so no value may change: new kinds go at the end.
// The program's own bindings serve dtMssql, dtPostgres, dtSqlite and dtOdbc
// (any database with an ODBC driver, reached by a connection string); the
// other kinds have no binding and fail with the unsupported-type message.
enum TDatabaseType { dtMssql, dtMysql, dtOracle, dtAccess, dtExcel, dtPostgres, dtSqlite, dtOdbc };

const char* DatabaseTypeName(TDatabaseType type);  // "dtMssql", ...

class TqvDBProfileFactory;

// The values a connection is made with.
class TqvDBProfile : public TqvObject {
  QV_CLASS(TqvDBProfile, TqvObject)
 public:
  TqvDBProfileFactory* Factory = nullptr;  // not owned
  std::string ProfileName;
  TDatabaseType DatabaseType = dtMssql;
  // Server, with an optional port: "host", "host:port" or "host,port"
  // ("host\instance" for SQL Server); for dtOdbc the connection string.
  std::string DatabaseServerName;
  // Database; for SQLite the file path.
  std::string DatabaseName;
  std::string DatabaseUserName;
  std::string DatabasePassword;
  // ODBC driver for dtMssql; empty takes the binding's default.
  std::string DatabaseDriver;
  // Connection options for dtMssql ("key=value;...", see
  // TqvSqlServerOptions); empty keeps the defaults.
  std::string DatabaseOptions;

  // Fills the values from the factory, when there is one.
  void Refresh();
  // Copies everything but the factory.
  void Assign(const TqvDBProfile& source);
  // Type, server, database, user, password, driver and options all equal
  // (texts compared exactly); the name is not compared.
  bool SameValues(const TqvDBProfile& other) const;
};

class TqvDBProfileFactory : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDBProfileFactory, TqvObject)
 public:
  TqvDBProfileFactory() = default;
  ~TqvDBProfileFactory() override;

  // Fills a profile's values.
  virtual void DoGetProfile(TqvDBProfile& profile) = 0;
  virtual void DoGetProfileNames(std::vector<std::string>& names) = 0;

  // The profile registered under `name` (exact, case-sensitive); a new,
  // empty one registered under it when there is none. Never null.
  TqvDBProfile* GetProfile(const std::string& name);
  int ProfileCount() const { return static_cast<int>(FProfiles.size()); }

 private:
  std::vector<std::unique_ptr<TqvDBProfile>> FProfiles;
};

// A profile factory that answers every name with one set of values (the
// command line builds its pool on one from a database URL).
class TqvSingleProfileFactory : public TqvDBProfileFactory {
  QV_CLASS(TqvSingleProfileFactory, TqvDBProfileFactory)
 public:
  TqvSingleProfileFactory() = default;
  explicit TqvSingleProfileFactory(const TqvDBProfile& values) { Values.Assign(values); }
  // The values handed out (ProfileName is the one name DoGetProfileNames lists).
  TqvDBProfile Values;
  void DoGetProfile(TqvDBProfile& profile) override;
  void DoGetProfileNames(std::vector<std::string>& names) override;
};

class TqvDBConnectionAdapter;
class TqvDBQueryAdapter;
class TqvDBCommandAdapter;
class TqvDBStoredProcAdapter;

class TqvDBConnectionFactory : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDBConnectionFactory, TqvObject)
 public:
  // Takes the profile factory over; it must not be null.
  explicit TqvDBConnectionFactory(std::unique_ptr<TqvDBProfileFactory> profileFactory);
  ~TqvDBConnectionFactory() override;

  virtual std::unique_ptr<TqvDBConnectionAdapter> DoCreateConnection(TqvDBProfile* profile) = 0;

  std::unique_ptr<TqvDBConnectionAdapter> CreateConnection(const std::string& name);
  TqvDBProfile* GetProfile(const std::string& name) { return FProfileFactory->GetProfile(name); }
  TqvDBProfileFactory& ProfileFactory() const { return *FProfileFactory; }

 private:
  std::unique_ptr<TqvDBProfileFactory> FProfileFactory;
};

// Makes an object and then runs its AfterConstruction, where the virtual
// factory methods of a constructor (CreateNativeConnection, CreateDataSet)
// can reach the derived class.
template <class T, class... A>
std::unique_ptr<T> qvCreate(A&&... args) {
  auto object = std::make_unique<T>(std::forward<A>(args)...);
  object->AfterConstruction();
  return object;
}

class TqvDBConnectionAdapter : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDBConnectionAdapter, TqvObject)
 public:
  // The profile must not be null; it is shared, not owned.
  explicit TqvDBConnectionAdapter(TqvDBProfile* profile);
  ~TqvDBConnectionAdapter() override;
  virtual void AfterConstruction();

  bool InUse = false;
  TqvDBProfile* Profile() const { return FProfile; }
  // The values this connection last connected with; null before the first connect.
  const TqvDBProfile* ProfileSnapshot() const { return FProfileSnapshot.get(); }
  TqvNativeConnection& NativeConnection() const { return *FNativeConnection; }

  virtual std::unique_ptr<TqvNativeConnection> CreateNativeConnection() = 0;
  virtual bool GetConnected();
  virtual void DoSetConnected(bool value);
  // Puts Profile's values on the native connection.
  virtual void ApplyProfile() = 0;
  virtual void GetTableNames(std::vector<std::string>& names);
  virtual void StartTransaction();
  virtual void Commit();
  virtual void Rollback();
  virtual bool InTransaction();
  virtual std::unique_ptr<TqvDBQueryAdapter> CreateQuery() = 0;
  virtual std::unique_ptr<TqvDBCommandAdapter> CreateCommand() = 0;
  virtual std::unique_ptr<TqvDBStoredProcAdapter> CreateStoredProc() = 0;
  // CreateQuery, read-only.
  virtual std::unique_ptr<TqvDBQueryAdapter> CreateReadOnlyQuery();
  // CreateQuery whose new rows get the platform record stamps.
  virtual std::unique_ptr<TqvDBQueryAdapter> CreatePlatformQuery();

  // Connects or disconnects; reconnects first when the shared profile
  // changed since this connection connected.
  void SetConnected(bool value);
  bool Connected() { return GetConnected(); }
  // The statement that empties a table on this connection's database.
  std::string TruncateTableSQL(const std::string& tableName) const;
  // Fails with "%s 不支持 %s 数据库类型".
  [[noreturn]] void RaiseUnsupportedType() const;

 protected:
  // For ApplyProfile: the profile's values as connect parameters.
  void ApplyProfileValues();

 private:
  TqvDBProfile* FProfile;
  std::unique_ptr<TqvDBProfile> FProfileSnapshot;
  std::unique_ptr<TqvNativeConnection> FNativeConnection;
};

// A query whose rows can be read and appended.
class TqvDBQueryAdapter : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDBQueryAdapter, TqvObject)
 public:
  explicit TqvDBQueryAdapter(TqvDBConnectionAdapter* connection);
  ~TqvDBQueryAdapter() override;
  virtual void AfterConstruction();

  TqvDBConnectionAdapter* Connection() const { return FConnection; }
  TqvDataSet& DataSet() const { return *FDataSet; }

  virtual std::unique_ptr<TqvDataSet> CreateDataSet(TqvNativeConnection& nativeConnection) = 0;
  virtual bool GetActive();
  virtual void SetActive(bool value);
  virtual bool GetReadOnly();
  virtual void SetReadOnly(bool value);
  virtual int64_t GetRowsAffected();
  virtual TqvParams& GetParams();
  virtual TqvVariant GetParamValue(const std::string& name);
  virtual void SetParamValue(const std::string& name, const TqvVariant& value);
  virtual TqvVariant GetParamValueAt(int index);
  virtual void SetParamValueAt(int index, const TqvVariant& value);
  virtual void SetSQL(const std::string& text);
  virtual void AddSQL(const std::string& text);
  virtual int64_t Execute();
  int64_t ExecSQL(const std::string& text) {
    SetSQL(text);
    return Execute();
  }

  bool IsEmpty() { return FDataSet->IsEmpty(); }
  // Statement text built with Format. Only names belong in it: values go
  // through parameters.
  template <class... A>
  void SetSQLFmt(std::string_view format, const A&... args) {
    SetSQL(Format(format, args...));
  }
  void Open() { FDataSet->Open(); }
  void OpenSQL(const std::string& text) {
    SetSQL(text);
    Open();
  }
  template <class... A>
  void OpenSQLFmt(std::string_view format, const A&... args) {
    SetSQLFmt(format, args...);
    Open();
  }
  void Close() { FDataSet->Close(); }
  TqvParam& ParamByName(const std::string& name) { return GetParams().ParamByName(name); }

 private:
  TqvDBConnectionAdapter* FConnection;
  std::unique_ptr<TqvDataSet> FDataSet;
};

// A statement without result rows.
class TqvDBCommandAdapter : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDBCommandAdapter, TqvObject)
 public:
  explicit TqvDBCommandAdapter(TqvDBConnectionAdapter* connection) : FConnection(connection) {}
  virtual void AfterConstruction() {}

  TqvDBConnectionAdapter* Connection() const { return FConnection; }
  TqvNativeConnection& NativeConnection() const { return FConnection->NativeConnection(); }

  virtual int64_t GetRowsAffected() { return FRowsAffected; }
  virtual TqvParams& GetParams() { return FParams; }
  virtual void SetSQL(const std::string& text);
  virtual int64_t Execute();
  int64_t ExecSQL(const std::string& text) {
    SetSQL(text);
    return Execute();
  }
  const std::string& SQL() const { return FSQL; }

 private:
  TqvDBConnectionAdapter* FConnection;
  std::string FSQL;
  TqvSQLText FParsed;
  TqvParams FParams;
  int64_t FRowsAffected = 0;
};

// A stored procedure. Its parameters are those the caller adds by name; the
// procedure is run with them in that order.
class TqvDBStoredProcAdapter : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDBStoredProcAdapter, TqvObject)
 public:
  explicit TqvDBStoredProcAdapter(TqvDBConnectionAdapter* connection) : FConnection(connection) {}
  virtual void AfterConstruction() {}

  TqvDBConnectionAdapter* Connection() const { return FConnection; }
  TqvNativeConnection& NativeConnection() const { return FConnection->NativeConnection(); }

  virtual int64_t GetRowsAffected() { return FRowsAffected; }
  virtual TqvParams& GetParams() { return FParams; }
  virtual std::string GetStoredProcName() { return FName; }
  virtual void SetStoredProcName(const std::string& name);
  virtual bool GetPrepared() { return FPrepared; }
  virtual void SetPrepared(bool value) { FPrepared = value; }
  virtual TqvVariant GetParamValueAt(int index) { return FParams.Items(index).Value(); }
  virtual void SetParamValueAt(int index, const TqvVariant& value);
  virtual TqvVariant GetParamValue(const std::string& name) { return FParams.ParamByName(name).Value(); }
  virtual void SetParamValue(const std::string& name, const TqvVariant& value);
  // Declares the procedure's parameters, in call order.
  void SetParamNames(const std::vector<std::string>& names) { FParams.Rebuild(names); }
  virtual void ExecProc();

 protected:
  // The call statement for the procedure with `count` parameters.
  virtual std::string CallSQL(const std::string& name, int count) const = 0;

 private:
  TqvDBConnectionAdapter* FConnection;
  std::string FName;
  bool FPrepared = false;
  TqvParams FParams;
  int64_t FRowsAffected = 0;
};

// The classes a binding derives from to name its own adapters: a
// connection factory making TConnection, a connection adapter serving one
// database type with the binding's query, command and stored-procedure
// adapters, and a query adapter over the binding's dataset class.
template <class TConnection>
class TqvBindingConnectionFactory : public TqvDBConnectionFactory {
 public:
  using TqvDBConnectionFactory::TqvDBConnectionFactory;
  std::unique_ptr<TqvDBConnectionAdapter> DoCreateConnection(TqvDBProfile* profile) override {
    return qvCreate<TConnection>(profile);
  }
};

template <TDatabaseType Type, class TQuery, class TCommand, class TStoredProc>
class TqvBindingConnectionAdapter : public TqvDBConnectionAdapter {
 public:
  using TqvDBConnectionAdapter::TqvDBConnectionAdapter;
  // Another database type fails with the unsupported-type message.
  void ApplyProfile() override {
    if (Profile()->DatabaseType != Type) RaiseUnsupportedType();
    ApplyProfileValues();
  }
  std::unique_ptr<TqvDBQueryAdapter> CreateQuery() override { return qvCreate<TQuery>(this); }
  std::unique_ptr<TqvDBCommandAdapter> CreateCommand() override { return qvCreate<TCommand>(this); }
  std::unique_ptr<TqvDBStoredProcAdapter> CreateStoredProc() override { return qvCreate<TStoredProc>(this); }
};

template <class TDataSetClass>
class TqvBindingQueryAdapter : public TqvDBQueryAdapter {
 public:
  using TqvDBQueryAdapter::TqvDBQueryAdapter;
  std::unique_ptr<TqvDataSet> CreateDataSet(TqvNativeConnection& nativeConnection) override {
    return std::make_unique<TDataSetClass>(nativeConnection);
  }
};

// Connections by profile name, made on demand and reused.
class TqvDBConnectionPool : public TqvObject {
  QV_ABSTRACT_CLASS(TqvDBConnectionPool, TqvObject)
 public:
  static constexpr int kMaxConnections = 500;
  static constexpr std::chrono::milliseconds kWaitTimeout{5000};

  // Takes the factory over; it must not be null.
  explicit TqvDBConnectionPool(std::unique_ptr<TqvDBConnectionFactory> factory);
  ~TqvDBConnectionPool() override;

  // A free connection of that profile name (compared ignoring case), or a
  // new one; `connect` connects a new one ("连接到帐套“%s”失败：%s").
  TqvDBConnectionAdapter* Lease(const std::string& profileName, bool connect);
  void Release(TqvDBConnectionAdapter* connection, bool disconnect);

  TqvDBConnectionFactory& Factory() const { return *FFactory; }
  int ConnectionCount();
  TqvDBConnectionAdapter* Connections(int index);
  int MaxConnections = kMaxConnections;
  std::chrono::milliseconds WaitTimeout = kWaitTimeout;

 private:
  std::unique_ptr<TqvDBConnectionFactory> FFactory;
  std::vector<std::unique_ptr<TqvDBConnectionAdapter>> FConnections;
  std::mutex FLock;
  std::counting_semaphore<kMaxConnections> FSemaphore{kMaxConnections};
};

// The unsupported-type failure shared by the bindings.
[[noreturn]] void RaiseUnsupportedDatabaseType(const std::string& className, TDatabaseType type);
