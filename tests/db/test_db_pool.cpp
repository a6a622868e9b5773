// The connection pool, profile factories and the connection adapter's
// connect rule, over a recording fake binding.
#include <gtest/gtest.h>

#include <thread>

#include "qvCodePage.h"
#include "qvMQDB.h"
#include "qvProfile.h"

namespace {

// Counters shared by every fake native connection one test's pool makes; Opens counts only
// successful opens, ServersConnected keeps the server of each of them in order, and FailConnect
// makes the next Open throw.
struct FakeLog {
  int Opens = 0;
  int Closes = 0;
  std::vector<std::string> ServersConnected;
  bool FailConnect = false;
};

// Stands in for the binding: only Open and Close do anything, and both only record in the shared
// log; every describe, fetch, execute, post and transaction call is empty.
class FakeNative : public TqvNativeConnection {
 public:
  explicit FakeNative(FakeLog& log) : FLog(log) {}
  bool Connected() const override { return FConnected; }
  void Open() override {
    // The throw comes before the counter and FConnected change, so a failed connect leaves the
    // native closed and Opens unchanged; the pool is expected to wrap this text with the profile
    // name.
    if (FLog.FailConnect) throw EDatabaseError("Login failed for user 'sa'.");
    ++FLog.Opens;
    FLog.ServersConnected.push_back(ConnectParams.Server);
    FConnected = true;
  }
  void Close() override {
    // Counted only when open, so closing a closed native adds nothing;
    // ChangedProfileReconnectsWithTheNewValues relies on this to expect exactly two closes, one
    // from SetConnected(false) and one from the reconnect.
    if (FConnected) ++FLog.Closes;
    FConnected = false;
  }
  void Describe(const TqvSQLText&, const TqvParams&, std::vector<TqvFieldDef>&) override {}
  void Fetch(const TqvSQLText&, const TqvParams&, const std::vector<TqvFieldDef>&,
             std::vector<std::vector<TqvVariant>>&) override {}
  int64_t Execute(const TqvSQLText&, const TqvParams&) override { return 0; }
  void PostRow(TqvDataSet&, bool, bool) override {}
  void FlushPosts() override {}
  void DiscardPosts() override {}
  bool HasPendingRows() const override { return false; }
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  bool InTransaction() const override { return false; }
  void GetTableNames(std::vector<std::string>&) override {}
  std::string TruncateTableSQL(const std::string& t) const override { return "truncate table " + t; }

 private:
  FakeLog& FLog;
  bool FConnected = false;
};

class FakeConnection : public TqvDBConnectionAdapter {
 public:
  FakeConnection(TqvDBProfile* profile, FakeLog& log) : TqvDBConnectionAdapter(profile), FLog(log) {}
  std::unique_ptr<TqvNativeConnection> CreateNativeConnection() override { return std::make_unique<FakeNative>(FLog); }
  // Only dtMssql passes; any other type raises the adapter's unsupported-type error before the
  // profile values are applied.
  void ApplyProfile() override {
    if (Profile()->DatabaseType != dtMssql) RaiseUnsupportedType();
    ApplyProfileValues();
  }
  // These tests never run SQL, so the query, command and stored procedure factories return null.
  std::unique_ptr<TqvDBQueryAdapter> CreateQuery() override { return nullptr; }
  std::unique_ptr<TqvDBCommandAdapter> CreateCommand() override { return nullptr; }
  std::unique_ptr<TqvDBStoredProcAdapter> CreateStoredProc() override { return nullptr; }

 private:
  FakeLog& FLog;
};

// The wizard's kind of profile factory: every profile filled from one set
// of values that the test changes between connects.
class FakeProfileFactory : public TqvDBProfileFactory {
 public:
  explicit FakeProfileFactory(TqvDBProfile& source) : FSource(source) {}
  // Copies every value of the shared source, then restores the requested name, so each named
  // profile carries the source's current values under its own name; changing Source between
  // connects changes what the next fill gives.
  void DoGetProfile(TqvDBProfile& p) override {
    std::string name = p.ProfileName;
    p.Assign(FSource);
    p.ProfileName = name;
  }
  // Listing profile names is refused with an error.
  void DoGetProfileNames(std::vector<std::string>&) override { throw EqvError("not provided"); }

 private:
  TqvDBProfile& FSource;
};

class FakeFactory : public TqvDBConnectionFactory {
 public:
  FakeFactory(std::unique_ptr<TqvDBProfileFactory> p, FakeLog& log) : TqvDBConnectionFactory(std::move(p)), FLog(log) {}
  // Each connection this factory makes writes to the same log as the test.
  std::unique_ptr<TqvDBConnectionAdapter> DoCreateConnection(TqvDBProfile* profile) override {
    return qvCreate<FakeConnection>(profile, FLog);
  }

 private:
  FakeLog& FLog;
};

// Pool is declared after Source and Log, so it is destroyed first, while the profile source and
// log its factories refer to still exist.
class PoolTest : public ::testing::Test {
 protected:
  PoolTest() {
    Source.DatabaseServerName = "server1";
    Source.DatabaseName = "db";
    Source.DatabaseUserName = "sa";
    Source.DatabasePassword = "pw";
    Pool = std::make_unique<TqvDBConnectionPool>(
        std::make_unique<FakeFactory>(std::make_unique<FakeProfileFactory>(Source), Log));
  }
  TqvDBProfile Source;
  FakeLog Log;
  std::unique_ptr<TqvDBConnectionPool> Pool;
};

// Lease's second argument asks to connect; while "Shop" is in use, "shop" cannot reuse it and gets
// a second connection.
TEST_F(PoolTest, LeasesReuseReleasedConnectionsByNameIgnoringCase) {
  TqvDBConnectionAdapter* a = Pool->Lease("Shop", true);
  TqvDBConnectionAdapter* b = Pool->Lease("shop", true);
  EXPECT_NE(a, b);
  EXPECT_EQ(Log.Opens, 2);
  // Profiles are registered case-sensitively: two names, two profiles.
  EXPECT_NE(a->Profile(), b->Profile());
  EXPECT_EQ(Pool->Factory().ProfileFactory().ProfileCount(), 2);

  Pool->Release(a, false);
  EXPECT_TRUE(a->GetConnected());
  TqvDBConnectionAdapter* c = Pool->Lease("SHOP", false);
  EXPECT_EQ(c, a);
  EXPECT_TRUE(c->GetConnected()) << "released without disconnect stays connected";
  EXPECT_EQ(Log.Opens, 2) << "a reused connection is not connected again";

  // Release with true disconnects, and the next lease hands the same adapter back still
  // disconnected, because that lease passes false.
  Pool->Release(c, true);
  EXPECT_FALSE(c->GetConnected());
  TqvDBConnectionAdapter* d = Pool->Lease("shop", false);
  EXPECT_EQ(d, a);
  EXPECT_FALSE(d->GetConnected()) << "the lease does not connect a reused connection";
  EXPECT_EQ(Pool->ConnectionCount(), 2);
}

TEST_F(PoolTest, ChangedProfileReconnectsWithTheNewValues) {
  TqvDBConnectionAdapter* a = Pool->Lease("", true);
  a->SetConnected(true);
  EXPECT_EQ(Log.Opens, 1);
  // The wizard's test disconnects at its end; the user changes the server.
  a->SetConnected(false);
  Pool->Release(a, false);
  Source.DatabaseServerName = "server2";
  TqvDBConnectionAdapter* b = Pool->Lease("", true);
  ASSERT_EQ(a, b);
  b->SetConnected(true);
  ASSERT_EQ(Log.ServersConnected.size(), 2u);
  EXPECT_EQ(Log.ServersConnected[1], "server2");
  // The snapshot holds the values the last connect used, which is how a later connect can tell
  // that the shared profile has changed.
  EXPECT_EQ(b->ProfileSnapshot()->DatabaseServerName, "server2");

  // A connection still connected with old values reconnects when the shared
  // profile changed under it.
  b->Profile()->DatabaseServerName = "server3";
  // The profile now says server3 while the snapshot says server2, so this connect closes and
  // reopens; the reopen fills the profile from the factory again, giving server2 rather than
  // server3.
  b->SetConnected(true);
  EXPECT_EQ(Log.Closes, 2);
  ASSERT_EQ(Log.ServersConnected.size(), 3u);
  // Refresh fills the profile from the factory again (server2 in the source).
  EXPECT_EQ(Log.ServersConnected[2], "server2");
}

TEST_F(PoolTest, FailedConnectIsWrappedAndLeavesTheLeaseBehind) {
  Log.FailConnect = true;
  try {
    Pool->Lease("ERP", true);
    FAIL() << "connect should fail";
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), "连接到帐套“ERP”失败：Login failed for user 'sa'."_ansi);
  }
  // The failed connection stays in the list marked in use and is not reused, so the second lease
  // adds a connection.
  EXPECT_EQ(Pool->ConnectionCount(), 1);
  EXPECT_TRUE(Pool->Connections(0)->InUse);
  Log.FailConnect = false;
  TqvDBConnectionAdapter* second = Pool->Lease("ERP", true);
  EXPECT_NE(second, Pool->Connections(0)) << "a second test makes a new connection";
  EXPECT_TRUE(second->GetConnected());
}

TEST_F(PoolTest, UnsupportedTypeNamesAdapterClassAndType) {
  Source.DatabaseType = dtOracle;
  TqvDBConnectionAdapter* a = Pool->Lease("", false);
  try {
    a->SetConnected(true);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), "TqvDBConnectionAdapter 不支持 dtOracle 数据库类型"_ansi);
  }
}

TEST_F(PoolTest, FullListAndExhaustedSlotsHaveTheirMessages) {
  // With two connections leased and a limit of two, the third lease finds the list full and gets
  // the internal-error message rather than waiting.
  Pool->MaxConnections = 2;
  Pool->Lease("a", false);
  Pool->Lease("a", false);
  try {
    Pool->Lease("a", false);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), "内部错误导致无法租用连接，当前连接数：2，最大数：2"_ansi);
  }

  // Every semaphore unit leased: the next lease waits WaitTimeout and fails.
  Pool->MaxConnections = TqvDBConnectionPool::kMaxConnections;
  Pool->WaitTimeout = std::chrono::milliseconds(20);
  std::vector<TqvDBConnectionAdapter*> leased;
  // Starts at 2 because the two "a" leases still hold slots, so after this loop every one of
  // kMaxConnections slots is taken and the next lease can only time out.
  for (int i = 2; i < TqvDBConnectionPool::kMaxConnections; ++i) leased.push_back(Pool->Lease("b", false));
  EXPECT_THROW(
      {
        try {
          Pool->Lease("b", false);
        } catch (const EqvError& e) {
          EXPECT_EQ(e.Message(), "服务器太忙了，请稍后重试"_ansi);
          throw;
        }
      },
      EqvError);
  // A release from another thread frees a slot for a waiting lease.
  Pool->WaitTimeout = std::chrono::milliseconds(2000);
  // The release comes after 50 ms, well inside the 2000 ms wait, so the waiting lease receives the
  // connection this thread frees.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Pool->Release(leased.back(), false);
  });
  TqvDBConnectionAdapter* got = Pool->Lease("B", false);
  releaser.join();
  EXPECT_EQ(got, leased.back());
  // Releasing twice gives one slot back, not two.
  Pool->Release(got, false);
  // The second release of an already released connection must not free another slot: after one
  // re-lease, a further lease with a 10 ms wait has to fail.
  Pool->Release(got, false);
  Pool->Lease("b", false);
  Pool->WaitTimeout = std::chrono::milliseconds(10);
  EXPECT_THROW(Pool->Lease("b", false), EqvError);
}

// SameValues ignores ProfileName but compares the text values case for case, so "Srv" and "srv"
// differ.
TEST(Profile, SameValuesIgnoresNameAndComparesTextExactly) {
  TqvDBProfile a, b;
  a.ProfileName = "x";
  a.DatabaseServerName = "Srv";
  b.Assign(a);
  b.ProfileName = "y";
  EXPECT_TRUE(a.SameValues(b));
  b.DatabaseServerName = "srv";
  EXPECT_FALSE(a.SameValues(b));
}

TEST(Profile, PasswordIsKeptEnciphered) {
  TqvProfile p;
  p.SetPassword("secret口令"_ansi);
  EXPECT_NE(p.DatabaseEncryptedPassword, "secret口令"_ansi);
  // The stored form has two characters plus two per password byte, for example 14 for a 6-byte
  // password; an empty password is stored empty, and a stored text that does not decode makes
  // GetPassword throw.
  EXPECT_EQ(p.DatabaseEncryptedPassword.size(), 2 + 2 * std::string("secret口令"_ansi).size());
  EXPECT_EQ(p.GetPassword(), "secret口令"_ansi);
  p.SetPassword("");
  EXPECT_EQ(p.DatabaseEncryptedPassword, "");
  p.DatabaseEncryptedPassword = "zz00";
  EXPECT_THROW(p.GetPassword(), EqvError);
}

}  // namespace
