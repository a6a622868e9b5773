// What differs between the bindings: how each opens its database, the
// faults of a connection (wrong password, unknown host, missing database,
// a connection dropped mid-way) and what each stores.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db_test_support.h"
#include "qvSqlDialect.h"

using namespace dbtest;

namespace {

std::string LeaseError(const TqvDBProfile& values) {
  auto pool = MakePool(values);
  try {
    pool->Lease("erp", true);
  } catch (const EqvError& e) {
    return e.Message();
  }
  return "<connected>";
}

// ---------------------------------------------------------------- SQLite

TEST(SQLiteBinding, OpensOnlyExistingDatabaseFiles) {
  TqvDBProfile p;
  p.DatabaseType = dtSqlite;
  std::filesystem::path dir = std::filesystem::path(QV_BINARY_DIR) / "tests" / "db" / "sqlite";
  std::filesystem::create_directories(dir);
  std::filesystem::path missing = dir / "missing.db";
  std::filesystem::remove(missing);
  p.DatabaseName = missing.string();
  EXPECT_EQ(LeaseError(p), "连接到帐套“erp”失败：unable to open database file"_ansi);
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a plain path never creates a database";

  std::filesystem::path garbage = dir / "garbage.db";
  std::ofstream(garbage) << std::string(4096, 'x');
  p.DatabaseName = garbage.string();
  EXPECT_EQ(LeaseError(p), "连接到帐套“erp”失败：file is not a database"_ansi);

  p.DatabaseType = dtPostgres;
  p.DatabaseName = NewSqliteFile("type");
  auto pool = std::make_unique<TqvDBConnectionPool>(
      std::make_unique<TqvSQLiteConnectionFactory>(std::make_unique<TqvSingleProfileFactory>(p)));
  try {
    pool->Lease("", true);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), "连接到帐套“”失败：TqvSQLiteConnectionAdapter 不支持 dtPostgres 数据库类型"_ansi);
  }
}

TEST(SQLiteBinding, StoresUtf8TypedValuesAndEnforcesForeignKeys) {
  TqvDBProfile p;
  p.DatabaseType = dtSqlite;
  p.DatabaseName = NewSqliteFile("store");
  auto pool = MakePool(p);
  TqvDBConnectionAdapter* c = pool->Lease("", true);
  auto cmd = c->CreateCommand();
  cmd->ExecSQL("create table parent (id integer primary key)");
  cmd->ExecSQL(
      "create table t (pid integer references parent (id), qty integer, price numeric(10,2), day date, "
      "name text)");
  cmd->ExecSQL("insert into parent (id) values (1)");
  auto q = c->CreateQuery();
  q->OpenSQL("select * from t");
  TqvDataSet& ds = q->DataSet();
  ds.Append();
  ds.FieldByName("pid").SetValue(TqvVariant(1));
  ds.FieldByName("qty").SetValue(TqvVariant(" 3.0 "));
  ds.FieldByName("price").SetValue(TqvVariant("12.50"));
  ds.FieldByName("day").SetValue(TqvVariant("2024/1/5"));
  ds.FieldByName("name").SetValue(TqvVariant("中文"_ansi));
  ds.Post();
  auto check = c->CreateQuery();
  check->OpenSQL("select typeof(qty), typeof(price), day, hex(name) from t");
  EXPECT_EQ(check->DataSet().Fields(0).AsString(), "integer");
  EXPECT_EQ(check->DataSet().Fields(1).AsString(), "real");
  EXPECT_EQ(check->DataSet().Fields(2).AsString(), "2024-01-05");
  EXPECT_EQ(check->DataSet().Fields(3).AsString(), "E4B8ADE69687") << "text is stored as UTF-8";

  ds.Append();
  ds.FieldByName("pid").SetValue(TqvVariant(2));
  try {
    ds.Post();
    FAIL() << "the foreign key was not enforced";
  } catch (const EPostError& e) {
    EXPECT_STREQ(e.what(), "FOREIGN KEY constraint failed");
  }
  ds.Cancel();
  for (const char* bad : {"", "1.5", "x"}) {
    ds.Append();
    ds.FieldByName("qty").SetValue(TqvVariant(bad));
    EXPECT_THROW(ds.Post(), EPostError) << bad;
    ds.Cancel();
  }
  ds.Append();
  ds.FieldByName("day").SetValue(TqvVariant("2024-02-30"));
  EXPECT_THROW(ds.Post(), EPostError);
}

// ---------------------------------------------------------------- PostgreSQL

TEST(PgMessages, EachLineIsShownOnce) {
  // libpq's message after trying both addresses of "localhost"
  const std::string hint = "\tIs the server running on that host and accepting TCP/IP connections?";
  const std::string twice = "connection to server at \"localhost\" (::1), port 1 failed: Connection refused\n" + hint +
                            "\nconnection to server at \"localhost\" (127.0.0.1), port 1 failed: Connection refused\n" +
                            hint + "\n";
  EXPECT_EQ(TrimServerMessage(twice),
            "connection to server at \"localhost\" (::1), port 1 failed: Connection refused\n" + hint +
                "\nconnection to server at \"localhost\" (127.0.0.1), port 1 failed: Connection refused");
  EXPECT_EQ(TrimServerMessage("ERROR:  x\r\n\nDETAIL:  y  \n\n"), "ERROR:  x\nDETAIL:  y");
  EXPECT_EQ(TrimServerMessage(""), "");
}

class PgBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgConnInfo()) GTEST_SKIP() << "QV_TEST_PG is not set";
  }
};

TEST_F(PgBinding, ConnectFaultsGiveTheServersMessages) {
  PgAdmin admin;
  admin.Exec("drop role if exists qv_login");
  admin.Exec("create role qv_login login password 'right-one'");
  TqvDBProfile p = PgProfile();
  p.DatabaseUserName = "qv_login";
  p.DatabasePassword = "wrong";
  EXPECT_NE(LeaseError(p).find("password authentication failed for user \"qv_login\""), std::string::npos);
  p.DatabasePassword = "right-one";
  EXPECT_EQ(LeaseError(p), "<connected>");

  p = PgProfile();
  p.DatabaseName = "qv_nosuch_db";
  EXPECT_NE(LeaseError(p).find("database \"qv_nosuch_db\" does not exist"), std::string::npos);

  p = PgProfile();
  p.DatabaseServerName = "no-such-host.invalid:5432";
  std::string msg = LeaseError(p);
  EXPECT_NE(msg.find("no-such-host.invalid"), std::string::npos) << msg;

  p = PgProfile();
  p.DatabaseType = dtOracle;
  auto pool = std::make_unique<TqvDBConnectionPool>(
      std::make_unique<TqvPGConnectionFactory>(std::make_unique<TqvSingleProfileFactory>(p)));
  try {
    pool->Lease("erp", true);
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), "连接到帐套“erp”失败：TqvPGConnectionAdapter 不支持 dtOracle 数据库类型"_ansi);
  }
}

TEST_F(PgBinding, SessionSpeaksGB18030AndRunsProcedures) {
  auto pool = MakePool(PgProfile());
  TqvDBConnectionAdapter* c = pool->Lease("", true);
  auto q = c->CreateQuery();
  q->OpenSQL("show client_encoding");
  EXPECT_EQ(q->DataSet().Fields(0).AsString(), "GB18030");
  auto cmd = c->CreateCommand();
  cmd->ExecSQL("drop table if exists t_proc");
  cmd->ExecSQL("create table t_proc (v integer, s text)");
  cmd->ExecSQL(
      "create or replace procedure p_add(a integer, b text) language sql as $$ insert into t_proc values (a, b) $$");
  auto sp = c->CreateStoredProc();
  sp->SetStoredProcName("p_add");
  sp->SetParamNames({"a", "b"});
  sp->SetParamValue("a", TqvVariant(5));
  sp->SetParamValueAt(1, TqvVariant("誠"_ansi));
  sp->ExecProc();
  q->OpenSQL("select v, s, octet_length(convert_to(s, 'UTF8')) from t_proc");
  EXPECT_EQ(q->DataSet().Fields(0).AsInteger(), 5);
  EXPECT_EQ(q->DataSet().Fields(1).AsString(), "誠"_ansi);
  EXPECT_EQ(q->DataSet().Fields(2).AsInteger(), 3) << "stored as one character";
}

std::string BackendPid(TqvDBConnectionAdapter* c) {
  auto q = c->CreateQuery();
  q->OpenSQL("select pg_backend_pid()");
  return q->DataSet().Fields(0).AsString();
}

// Drops the backend of a connection from another session.
void Terminate(const std::string& pid) {
  PgAdmin admin;
  admin.Exec("select pg_terminate_backend(" + pid + ")");
}

void DroppedConnection(const TqvDBProfile& values) {
  auto pool = MakePool(values);
  TqvDBConnectionAdapter* c = pool->Lease("", true);
  auto cmd = c->CreateCommand();
  cmd->ExecSQL("drop table if exists t_drop");
  cmd->ExecSQL("create table t_drop (id integer primary key, name varchar(10))");
  {
    std::string pid = BackendPid(c);
    auto q = c->CreateQuery();
    q->OpenSQL("select * from t_drop");
    TqvDataSet& ds = q->DataSet();
    ds.SetDeferredPost(true);
    for (int i = 1; i <= 20; ++i) {
      ds.SetRowTag(i);
      ds.Append();
      ds.FieldByName("id").SetValue(TqvVariant(i));
      ds.Post();
    }
    Terminate(pid);
    try {
      ds.FlushPosts();
      FAIL() << "rows reported written on a dropped connection";
    } catch (const EPostError& e) {
      EXPECT_EQ(e.RowTag(), 1) << "the first row not written is named";
      EXPECT_FALSE(std::string(e.what()).empty());
    }
    EXPECT_FALSE(c->GetConnected());
    EXPECT_THROW(q->OpenSQL("select * from t_drop"), EDatabaseError);
  }
  // Connecting again works, and nothing of the lost batch was written.
  c->SetConnected(true);
  auto q = c->CreateQuery();
  q->OpenSQL("select count(*) from t_drop");
  EXPECT_EQ(q->DataSet().Fields(0).AsInteger(), 0);
}

TEST_F(PgBinding, DroppedConnectionReportsAndReconnects) { DroppedConnection(PgProfile()); }

// ---------------------------------------------------------------- ODBC

class OdbcBinding : public PgBinding {
 protected:
  void SetUp() override {
    PgBinding::SetUp();
    if (!kHaveOdbcDriver) GTEST_SKIP() << "no PostgreSQL ODBC driver";
  }
};

TEST_F(OdbcBinding, DetectsTheDatabaseAndReportsLoginFaults) {
  auto pool = MakePool(OdbcProfile());
  auto* c = static_cast<TqvSDACConnectionAdapter*>(pool->Lease("", true));
  EXPECT_STREQ(c->Dialect().Name(), "PostgreSQL");
  EXPECT_EQ(c->ClassName(), "TqvSDACConnectionAdapter");

  PgAdmin admin;
  admin.Exec("drop role if exists qv_odbc");
  admin.Exec("create role qv_odbc login password 'right-one'");
  TqvDBProfile p = OdbcProfile();
  p.DatabaseUserName = "qv_odbc";
  p.DatabasePassword = "wrong";
  EXPECT_NE(LeaseError(p).find("password authentication failed for user \"qv_odbc\""), std::string::npos)
      << LeaseError(p);
  p.DatabasePassword = "right-one";
  EXPECT_EQ(LeaseError(p), "<connected>");

  p = OdbcProfile();
  p.DatabaseDriver = "qvNoSuchDriver";
  EXPECT_NE(LeaseError(p).find("qvNoSuchDriver"), std::string::npos) << LeaseError(p);

  p = OdbcProfile();
  p.DatabaseType = dtOracle;
  EXPECT_EQ(LeaseError(p), "连接到帐套“erp”失败：TqvSDACConnectionAdapter 不支持 dtOracle 数据库类型"_ansi);
}

TEST_F(OdbcBinding, DroppedConnectionReportsAndReconnects) { DroppedConnection(OdbcProfile()); }

}  // namespace
