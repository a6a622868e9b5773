/*
 * Implements the database-neutral connection layer. The pool leases connections by profile name
 * and has its connection factory make them. The factory resolves names to profiles through its
 * profile factory, which creates and caches them. A connection adapter opens its native connection
 * with the profile's refreshed values and reconnects when those values change. Query, command and
 * stored-procedure adapters forward to the native connection or dataset. Each adapter must be
 * built through qvCreate so that AfterConstruction creates its native object before any other
 * call.
 */
#include "qvMQDB.h"

#include <algorithm>

#include "qvCodePage.h"
#include "qvDBStamps.h"
#include "qvDBText.h"
#include "qvErrors.h"

QV_IMPLEMENT_CLASS(TqvDBProfile, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBProfileFactory, TqvObject)
QV_IMPLEMENT_CLASS(TqvSingleProfileFactory, TqvDBProfileFactory)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBConnectionFactory, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBConnectionAdapter, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBQueryAdapter, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBCommandAdapter, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBStoredProcAdapter, TqvObject)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvDBConnectionPool, TqvObject)

namespace {
// Throws EAssertionFailed with the given text. It is used for null checks in constructors and in
// GetProfile.
void Check(bool condition, const char* what) {
  if (!condition) throw EAssertionFailed(std::string("Assertion failed: ") + what);
}
}  // namespace

const char* DatabaseTypeName(TDatabaseType type) {
  switch (type) {
    case dtMssql: return "dtMssql";
    case dtMysql: return "dtMysql";
    case dtOracle: return "dtOracle";
    case dtAccess: return "dtAccess";
    case dtExcel: return "dtExcel";
    case dtPostgres: return "dtPostgres";
    case dtSqlite: return "dtSqlite";
    case dtOdbc: return "dtOdbc";
  }
  // Reached for any value outside the enumerators.
  return "dtUnknown";
}

void RaiseUnsupportedDatabaseType(const std::string& className, TDatabaseType type) {
  throw EDatabaseError(Format("%s 不支持 %s 数据库类型"_ansi, className, DatabaseTypeName(type)));
}

// ---------------------------------------------------------------- profiles

void TqvDBProfile::Refresh() {
  // A profile with no factory keeps whatever values it already holds.
  if (Factory) Factory->DoGetProfile(*this);
}

void TqvDBProfile::Assign(const TqvDBProfile& source) {
  // Factory is not copied, so the target stays tied to its own factory.
  ProfileName = source.ProfileName;
  DatabaseType = source.DatabaseType;
  DatabaseServerName = source.DatabaseServerName;
  DatabaseName = source.DatabaseName;
  DatabaseUserName = source.DatabaseUserName;
  DatabasePassword = source.DatabasePassword;
  DatabaseDriver = source.DatabaseDriver;
  DatabaseOptions = source.DatabaseOptions;
}

bool TqvDBProfile::SameValues(const TqvDBProfile& other) const {
  // ProfileName is left out, so two profiles with different names but equal values compare equal.
  return DatabaseType == other.DatabaseType && DatabaseServerName == other.DatabaseServerName &&
         DatabaseName == other.DatabaseName && DatabaseUserName == other.DatabaseUserName &&
         DatabasePassword == other.DatabasePassword && DatabaseDriver == other.DatabaseDriver &&
         DatabaseOptions == other.DatabaseOptions;
}

TqvDBProfileFactory::~TqvDBProfileFactory() = default;

TqvDBProfile* TqvDBProfileFactory::GetProfile(const std::string& name) {
  // A linear search by exact, case-sensitive name. Existing profiles are returned, so every
  // connection of one name shares a single profile.
  for (auto& p : FProfiles)
    if (p->ProfileName == name) return p.get();
  // The new profile holds only its name. Its values arrive when Refresh calls the factory's
  // DoGetProfile. Because each profile is its own heap object, pointers handed out stay valid as
  // the vector grows.
  auto profile = std::make_unique<TqvDBProfile>();
  profile->Factory = this;
  profile->ProfileName = name;
  FProfiles.push_back(std::move(profile));
  TqvDBProfile* result = FProfiles.back().get();
  Check(result != nullptr, "GetProfile");
  return result;
}

void TqvSingleProfileFactory::DoGetProfile(TqvDBProfile& profile) {
  // The name is saved because Assign copies Values.ProfileName over it.
  std::string name = profile.ProfileName;
  profile.Assign(Values);
  profile.ProfileName = name;
}

void TqvSingleProfileFactory::DoGetProfileNames(std::vector<std::string>& names) {
  names.push_back(Values.ProfileName);
}

// ---------------------------------------------------------------- connection factory

TqvDBConnectionFactory::TqvDBConnectionFactory(std::unique_ptr<TqvDBProfileFactory> profileFactory)
    : FProfileFactory(std::move(profileFactory)) {
  Check(FProfileFactory != nullptr, "TqvDBConnectionFactory needs a profile factory");
}

TqvDBConnectionFactory::~TqvDBConnectionFactory() = default;

std::unique_ptr<TqvDBConnectionAdapter> TqvDBConnectionFactory::CreateConnection(const std::string& name) {
  // GetProfile creates a profile for an unknown name, so this never fails on the name itself.
  return DoCreateConnection(GetProfile(name));
}

// ---------------------------------------------------------------- connection adapter

TqvDBConnectionAdapter::TqvDBConnectionAdapter(TqvDBProfile* profile) : FProfile(profile) {
  Check(profile != nullptr, "TqvDBConnectionAdapter needs a profile");
}

TqvDBConnectionAdapter::~TqvDBConnectionAdapter() {
  // Null only if AfterConstruction never ran.
  if (FNativeConnection) {
    try {
      FNativeConnection->Close();
    } catch (...) {
      // Closing at destruction has nobody left to tell.
    }
  }
}

// FNativeConnection stays null until this runs, and nearly every method dereferences it.
void TqvDBConnectionAdapter::AfterConstruction() { FNativeConnection = CreateNativeConnection(); }

bool TqvDBConnectionAdapter::GetConnected() { return FNativeConnection->Connected(); }

void TqvDBConnectionAdapter::DoSetConnected(bool value) {
  if (value) FNativeConnection->Open();
  else FNativeConnection->Close();
}

void TqvDBConnectionAdapter::ApplyProfileValues() {
  TqvNativeConnection::TConnectParams& p = FNativeConnection->ConnectParams;
  p.Server = FProfile->DatabaseServerName;
  p.Database = FProfile->DatabaseName;
  p.UserName = FProfile->DatabaseUserName;
  p.Password = FProfile->DatabasePassword;
  p.Driver = FProfile->DatabaseDriver;
  p.Options = FProfile->DatabaseOptions;
  // Cleared so that no connection string from an earlier connect stays on the native connection.
  p.ConnectionString.clear();
#ifdef _WIN32
  // PostgreSQL goes through ODBC on Windows, by the driver its installer
  // registers unless the profile names another.
  if (FProfile->DatabaseType == dtPostgres && p.Driver.empty()) p.Driver = "PostgreSQL Unicode(x64)";
#endif
}

void TqvDBConnectionAdapter::GetTableNames(std::vector<std::string>& names) { FNativeConnection->GetTableNames(names); }
void TqvDBConnectionAdapter::StartTransaction() { FNativeConnection->StartTransaction(); }
void TqvDBConnectionAdapter::Commit() { FNativeConnection->Commit(); }
void TqvDBConnectionAdapter::Rollback() { FNativeConnection->Rollback(); }
bool TqvDBConnectionAdapter::InTransaction() { return FNativeConnection->InTransaction(); }

std::unique_ptr<TqvDBQueryAdapter> TqvDBConnectionAdapter::CreateReadOnlyQuery() {
  auto query = CreateQuery();
  query->SetReadOnly(true);
  return query;
}

std::unique_ptr<TqvDBQueryAdapter> TqvDBConnectionAdapter::CreatePlatformQuery() {
  auto query = CreateQuery();
  TqvDataSet& ds = query->DataSet();
  // These handlers are assigned, not added, so they replace any OnNewRecord or BeforePost already
  // set on the dataset.
  ds.OnNewRecord = [](TqvDataSet& d) { SetNewRecordStamps(d); };
  ds.BeforePost = [](TqvDataSet& d) {
    SetPostStamps(d);
    SetPinyinField(d);
  };
  return query;
}

void TqvDBConnectionAdapter::SetConnected(bool value) {
  if (value) {
    if (!FProfileSnapshot) {
      FProfileSnapshot = std::make_unique<TqvDBProfile>();
      FProfileSnapshot->Assign(*FProfile);
    } else if (!FProfileSnapshot->SameValues(*FProfile)) {
      SetConnected(false);
    }
  }
  // Nothing happens when the state already matches, which also covers a disconnect request on a
  // closed connection.
  if (value == GetConnected()) return;
  if (value) {
    // Refresh runs before the snapshot and ApplyProfile, so the snapshot records exactly the
    // values the native connection is opened with.
    FProfile->Refresh();
    FProfileSnapshot->Assign(*FProfile);
    ApplyProfile();
  }
  DoSetConnected(value);
}

std::string TqvDBConnectionAdapter::TruncateTableSQL(const std::string& tableName) const {
  return FNativeConnection->TruncateTableSQL(tableName);
}

void TqvDBConnectionAdapter::RaiseUnsupportedType() const {
  RaiseUnsupportedDatabaseType(ClassName(), FProfile->DatabaseType);
}

// ---------------------------------------------------------------- query adapter

TqvDBQueryAdapter::TqvDBQueryAdapter(TqvDBConnectionAdapter* connection) : FConnection(connection) {
  Check(connection != nullptr, "TqvDBQueryAdapter needs a connection");
}

TqvDBQueryAdapter::~TqvDBQueryAdapter() = default;

void TqvDBQueryAdapter::AfterConstruction() {
  FDataSet = CreateDataSet(FConnection->NativeConnection());
  // Tag points the dataset back at this adapter.
  FDataSet->Tag = this;
}

bool TqvDBQueryAdapter::GetActive() { return FDataSet->Active(); }
void TqvDBQueryAdapter::SetActive(bool value) { FDataSet->SetActive(value); }
bool TqvDBQueryAdapter::GetReadOnly() { return FDataSet->ReadOnly(); }
void TqvDBQueryAdapter::SetReadOnly(bool value) { FDataSet->SetReadOnly(value); }
int64_t TqvDBQueryAdapter::GetRowsAffected() { return FDataSet->RowsAffected(); }
TqvParams& TqvDBQueryAdapter::GetParams() { return FDataSet->Params(); }
TqvVariant TqvDBQueryAdapter::GetParamValue(const std::string& name) { return GetParams().ParamByName(name).Value(); }
void TqvDBQueryAdapter::SetParamValue(const std::string& name, const TqvVariant& value) {
  GetParams().ParamByName(name).SetValue(value);
}
TqvVariant TqvDBQueryAdapter::GetParamValueAt(int index) { return GetParams().Items(index).Value(); }
void TqvDBQueryAdapter::SetParamValueAt(int index, const TqvVariant& value) {
  GetParams().Items(index).SetValue(value);
}
void TqvDBQueryAdapter::SetSQL(const std::string& text) { FDataSet->SetSQL(text); }
void TqvDBQueryAdapter::AddSQL(const std::string& text) { FDataSet->AddSQL(text); }
int64_t TqvDBQueryAdapter::Execute() { return FDataSet->ExecSQL(); }

// ---------------------------------------------------------------- command adapter

void TqvDBCommandAdapter::SetSQL(const std::string& text) {
  FSQL = text;
  std::vector<std::string> names;
  // The SQL is parsed once here, and the parameter list is rebuilt from the names found in it.
  // Execute then reuses the parsed text.
  FParsed = ParseSQLParams(FSQL, names);
  FParams.Rebuild(names);
}

int64_t TqvDBCommandAdapter::Execute() {
  FRowsAffected = NativeConnection().Execute(FParsed, FParams);
  return FRowsAffected;
}

// ---------------------------------------------------------------- stored procedure adapter

void TqvDBStoredProcAdapter::SetStoredProcName(const std::string& name) {
  // Only a changed name clears FPrepared. Setting the same name keeps it.
  if (name != FName) FPrepared = false;
  FName = name;
}

void TqvDBStoredProcAdapter::SetParamValueAt(int index, const TqvVariant& value) {
  TqvParam& p = FParams.Items(index);
  // The parameter is cleared before the new value is set, here and in SetParamValue.
  p.Clear();
  p.SetValue(value);
}

void TqvDBStoredProcAdapter::SetParamValue(const std::string& name, const TqvVariant& value) {
  TqvParam& p = FParams.ParamByName(name);
  p.Clear();
  p.SetValue(value);
}

void TqvDBStoredProcAdapter::ExecProc() {
  if (FName.empty()) throw EDatabaseError("No stored procedure name");
  TqvSQLText call;
  std::string text = CallSQL(FName, FParams.Count());
  // CallSQL marks each parameter with "\x01"; split there so the binding
  // writes its own markers and binds the values.
  call.Chunks.clear();
  // There is always one more chunk than markers. For "call p(\x01,\x01)" the chunks are "call p(",
  // "," and ")" with Refs 0 and 1, so the i-th parameter fills the i-th marker.
  call.Chunks.emplace_back();
  int n = 0;
  for (char c : text) {
    if (c == '\x01') {
      call.Refs.push_back(n++);
      call.Chunks.emplace_back();
    } else {
      call.Chunks.back() += c;
    }
  }
  // The parameters bind in the order they were declared with SetParamNames.
  FRowsAffected = NativeConnection().Execute(call, FParams);
}

// ---------------------------------------------------------------- pool

TqvDBConnectionPool::TqvDBConnectionPool(std::unique_ptr<TqvDBConnectionFactory> factory)
    : FFactory(std::move(factory)) {
  Check(FFactory != nullptr, "TqvDBConnectionPool needs a factory");
}

TqvDBConnectionPool::~TqvDBConnectionPool() {
  // Connections go in order of making, before the factory and its profiles.
  FConnections.clear();
  FFactory.reset();
}

TqvDBConnectionAdapter* TqvDBConnectionPool::Lease(const std::string& profileName, bool connect) {
  // The semaphore counts outstanding leases across threads. It starts at kMaxConnections, not at
  // MaxConnections, and a lease waits up to WaitTimeout for a slot before failing.
  if (!FSemaphore.try_acquire_for(WaitTimeout)) throw EqvError("服务器太忙了，请稍后重试"_ansi);
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto& c : FConnections) {
      // InUse is set under FLock, so two threads never take the same free connection. The name is
      // compared ignoring case.
      if (!c->InUse && SameAnsiText(c->Profile()->ProfileName, profileName)) {
        c->InUse = true;
        return c.get();
      }
    }
  }
  TqvDBConnectionAdapter* connection = nullptr;
  int count = 0;
  try {
    std::lock_guard<std::mutex> guard(FLock);
    count = static_cast<int>(FConnections.size());
    if (count < MaxConnections) {
      // The connection is made while FLock is held, so other leases wait during creation. The
      // count is read under the same lock as the push.
      auto made = FFactory->CreateConnection(profileName);
      made->InUse = true;
      connection = made.get();
      FConnections.push_back(std::move(made));
    }
  } catch (...) {
    FSemaphore.release();  // nothing was leased
    throw;
  }
  // Null here means the pool already holds MaxConnections connections, so the slot is given back
  // before the throw.
  if (!connection) {
    FSemaphore.release();
    throw EqvError(Format("内部错误导致无法租用连接，当前连接数：%d，最大数：%d"_ansi, count, MaxConnections));
  }
  // Only a newly made connection is connected here. A reused one is returned in whatever state it
  // was released in.
  if (connect) {
    // A failure leaves the new connection leased to the caller: its slot is
    // given back only by Release.
    try {
      connection->SetConnected(true);
    } catch (const std::exception& e) {
      throw EqvError(Format("连接到帐套“%s”失败：%s"_ansi, profileName, ExceptionMessage(e)));
    }
  }
  return connection;
}

void TqvDBConnectionPool::Release(TqvDBConnectionAdapter* connection, bool disconnect) {
  if (!connection) return;
  // The disconnect runs before FLock is taken, so closing does not block other threads.
  if (disconnect && connection->GetConnected()) connection->SetConnected(false);
  std::lock_guard<std::mutex> guard(FLock);
  // A pointer the pool did not make is ignored.
  for (auto& c : FConnections) {
    if (c.get() == connection) {
      // A second release of the same lease gives nothing back twice.
      if (c->InUse) {
        c->InUse = false;
        FSemaphore.release();
      }
      return;
    }
  }
}

int TqvDBConnectionPool::ConnectionCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FConnections.size());
}

TqvDBConnectionAdapter* TqvDBConnectionPool::Connections(int index) {
  std::lock_guard<std::mutex> guard(FLock);
  // at throws std::out_of_range for an index outside the list.
  return FConnections.at(static_cast<size_t>(index)).get();
}
