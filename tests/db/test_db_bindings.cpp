// What differs between the bindings: how each opens its database, the
// faults of a connection (wrong password, unknown host, missing database,
// a connection dropped mid-way) and what each stores.
#include <gtest/gtest.h>

#include <algorithm>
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

// Deferred rows go out in COPY's binary form; the rows posted at once go as
// text parameters, read by the server's text input. Both must store the
// same: every value of every type a binary COPY carries, as the server reads
// its text, for a typed value or a text set into the field.
class PgCopy : public PgBinding {
 protected:
  void SetUp() override {
    PgBinding::SetUp();
    if (IsSkipped()) return;
    Pool = MakePool(PgProfile());
    Conn = Pool->Lease("", true);
    Cmd = Conn->CreateCommand();
  }
  void TearDown() override {
    Cmd.reset();
    Pool.reset();
  }
  void Recreate(const std::string& table, const std::string& columns) {
    Cmd->ExecSQL("drop table if exists " + table);
    Cmd->ExecSQL("create table " + table + " (" + columns + ")");
  }
  std::unique_ptr<TqvDBQueryAdapter> Table(const std::string& table) {
    auto q = Conn->CreateQuery();
    q->OpenSQL("select * from " + table);
    return q;
  }
  // Every row of the table as the server shows it, in id order.
  static std::string Rows(const std::string& table, const std::string& order = "id") {
    PgAdmin admin(PgDatabase());
    return admin.Exec("select coalesce(string_agg(row_to_json(r)::text, E'\\n' order by " + order + "), '') from " +
                      table + " r");
  }
  // The statement other sessions see this connection run.
  static std::string RunningCopy(const std::string& table) {
    PgAdmin admin(PgDatabase());
    return admin.Exec("select coalesce(max(query), '<none>') from pg_stat_activity where query like 'copy " + table +
                      " %'");
  }

  std::unique_ptr<TqvDBConnectionPool> Pool;
  TqvDBConnectionAdapter* Conn = nullptr;
  std::unique_ptr<TqvDBCommandAdapter> Cmd;
};

using TRowValues = std::vector<std::pair<const char*, TqvVariant>>;

void PostRow(TqvDataSet& ds, int64_t tag, const TRowValues& values) {
  ds.SetRowTag(tag);
  ds.Append();
  for (const auto& [field, value] : values) ds.FieldByName(field).SetValue(value);
  ds.Post();
}

const char* const kAllTypes =
    "id integer, i2 smallint, i4 integer, i8 bigint, n numeric, n3 numeric(12,3), f4 real, f8 double precision, "
    "b boolean, t text, v varchar(20), c char(5), d date, tm time, ts timestamp, tz timestamptz, by bytea, u uuid";

std::vector<TRowValues> AllTypeRows() {
  const TDateTime at = EncodeDate(2024, 2, 29) + (10 * 3600 + 20 * 60 + 30.25) / 86400.0;
  auto text = [](const char* s) { return TqvVariant(std::string(s)); };
  auto when = [](TDateTime t) { return TqvVariant::FromDateTime(t); };
  return {
      // Typed values, in range, at the edges.
      {{"i2", TqvVariant(-32768)},
       {"i4", TqvVariant(2147483647LL)},
       {"i8", TqvVariant(INT64_MIN)},
       {"n", text("123456789012345678901234567890.123456789")},
       {"n3", TqvVariant(1.0005)},
       {"f4", TqvVariant(3.4e38)},
       {"f8", TqvVariant(0.1 + 0.2)},
       {"b", TqvVariant(true)},
       {"t", TqvVariant("誠信\t中文\\n\r\n“引号”"_ansi)},
       {"v", TqvVariant("商品1号"_ansi)},
       {"c", text("ab")},
       {"d", when(EncodeDate(1601, 1, 1))},
       {"tm", when(0.5 + 0.123 / 86400)},
       {"ts", when(at)},
       {"tz", when(at)},
       {"by", text("\\x00ff41")},
       {"u", text("{A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11}")}},
      {{"i2", TqvVariant(32767)},
       {"i4", TqvVariant(-2147483648LL)},
       {"i8", TqvVariant(INT64_MAX)},
       {"n", text(" -0.000001 ")},
       {"n3", text("-99.9995")},
       {"f4", TqvVariant(1.5e-45)},
       {"f8", TqvVariant(-5e-324)},
       {"b", TqvVariant(false)},
       {"t", text("")},
       {"v", text("")},
       {"c", TqvVariant("五个字"_ansi)},
       {"d", when(EncodeDate(2038, 1, 20))},
       {"tm", text("23:59:59")},
       {"ts", when(EncodeDate(1899, 12, 30))},
       {"tz", when(EncodeDate(2100, 1, 1) + 0.001 / 86400)},
       {"by", text("a\\\\b\\001")},
       {"u", text("a0eebc999c0b4ef8bb6d6bb9bd380a11")}},
      // Texts and numbers the one rule converts; numerics in every written form.
      {{"i2", text(" 12 ")},
       {"i4", text("1.5E3")},
       {"i8", TqvVariant(1e15)},
       {"n", text("1.5E-3")},
       {"n3", TqvVariant(7)},
       {"f4", text("0.1")},
       {"f8", text("-1e308")},
       {"b", text("yes")},
       {"t", TqvVariant(42)},
       {"v", TqvVariant(2.5)},
       {"c", TqvVariant(true)},
       {"d", TqvVariant(45352.0)},
       {"tm", TqvVariant(0.75)},
       {"ts", text("1950-06-15 08:00")},
       {"tz", text("2024-03-01 18:00:00")},
       {"by", text("plain")},
       {"u", text("a0ee-bc99-9c0b-4ef8-bb6d-6bb9-bd38-0a11")}},
      {{"n", TqvVariant(1e20)},
       {"n3", text("0.00")},
       {"d", when(EncodeDate(9999, 12, 31))},
       {"ts", when(EncodeDate(1, 1, 1))},
       {"by", text("\\x 41 42\n43")}},
      {{"n", text("1e-1000")}, {"n3", text("123456789.4994")}, {"ts", when(EncodeDate(2262, 4, 12) + 0.5)}},
      {{"n", text("+.5")}, {"n3", text("-0")}},
      {{"n", text("-99999999999999999999e+280")}, {"n3", TqvVariant(-1.5)}},
      {},  // every column null
  };
}

// Posts the rows into `table`, deferred (binary COPY) or at once (text).
void PostAll(TqvDataSet& ds, const std::vector<TRowValues>& rows, bool deferred) {
  ds.SetDeferredPost(deferred);
  int id = 0;
  for (TRowValues row : rows) {
    row.insert(row.begin(), {"id", TqvVariant(++id)});
    PostRow(ds, id, row);
  }
  ds.FlushPosts();
}

TEST_F(PgCopy, EveryTypeStoresAsItsTextWould) {
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    SCOPED_TRACE(zone);
    // A zone other than UTC sends the table as text (timestamptz) and must
    // store the same.
    Cmd->ExecSQL(std::string("set timezone = '") + zone + "'");
    Recreate("t_bin", kAllTypes);
    Recreate("t_txt", kAllTypes);
    auto bin = Table("t_bin");
    auto txt = Table("t_txt");
    bin->DataSet().SetDeferredPost(true);
    PostRow(bin->DataSet(), 0, {{"id", TqvVariant(0)}, {"tz", TqvVariant::FromDateTime(EncodeDate(2000, 1, 1))}});
    std::string copy = RunningCopy("t_bin");
    EXPECT_EQ(copy.find("format binary") != std::string::npos, std::string(zone) == "UTC") << copy;
    Cmd->ExecSQL("delete from t_bin");  // sends the row first
    PostAll(bin->DataSet(), AllTypeRows(), true);
    PostAll(txt->DataSet(), AllTypeRows(), false);
    std::string stored = Rows("t_bin");
    EXPECT_EQ(stored, Rows("t_txt"));
    // A few values as the server shows them, against faults both paths share.
    for (const char* expected : {"\"i8\":-9223372036854775808",
                                 "\"n\":123456789012345678901234567890.123456789",
                                 "\"n3\":1.001",
                                 "\"n3\":-100.000",
                                 "\"n\":-0.000001",
                                 "\"n\":0.0015",
                                 "\"n\":100000000000000000000",
                                 "\"n3\":123456789.499",
                                 "\"n\":0.5,",
                                 "\"n3\":0.000",
                                 "\"f8\":0.30000000000000004",
                                 "\"c\":\"ab   \"",
                                 "\"d\":\"1601-01-01\"",
                                 "\"d\":\"2038-01-20\"",
                                 "\"d\":\"9999-12-31\"",
                                 "\"ts\":\"2024-02-29T10:20:30.25\"",
                                 "\"ts\":\"0001-01-01T00:00:00\"",
                                 "\"ts\":\"2262-04-12T12:00:00\"",
                                 "\"tm\":\"12:00:00.123\"",
                                 "\"by\":\"\\\\x00ff41\"",
                                 "\"by\":\"\\\\x615c6201\"",
                                 "\"by\":\"\\\\x414243\"",
                                 "\"u\":\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"",
                                 "\"b\":true",
                                 "\"t\":\"42\"",
                                 "\"v\":\"2.5\""})
      EXPECT_NE(stored.find(expected), std::string::npos) << expected << "\n" << stored;
    PgAdmin admin(PgDatabase());
    EXPECT_EQ(
        admin.Exec(
            "select count(*) from t_bin where t = convert_from('\\xe8aaa0e4bfa109e4b8ade696875c6e0d0ae2809ce5bc95e58fb7e2809d', 'UTF8')"),
        "1")
        << "Chinese text, tabs, line ends and backslashes arrive byte for byte";
    EXPECT_EQ(admin.Exec("select count(*) from t_bin where i2 is null and by is null and u is null"), "4");
    EXPECT_EQ(admin.Exec("select length(n::text) from t_bin where id = 5"), "1002");
  }
}

// A value with no binary form the server reads alike (a number beyond a
// smallint, a real beyond a real, a bytea or uuid text the server refuses)
// goes as text: the server refuses it with the message it gives the text,
// naming its row, and the rows before it are written.
TEST_F(PgCopy, ValueWithoutBinaryFormIsJudgedAsText) {
  struct Case {
    const char* Column;
    TqvVariant Value;
  };
  const Case cases[] = {
      {"i2", TqvVariant(40000)},       {"i4", TqvVariant(1LL << 40)}, {"f4", TqvVariant(1e39)},
      {"f4", TqvVariant(1e-50)},       {"by", TqvVariant("\\xZZ")},   {"by", TqvVariant("a\\b")},
      {"u", TqvVariant("not-a-uuid")}, {"n3", TqvVariant("1e5000")},  {"v", TqvVariant(std::string(21, 'x'))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Column) + " <- " + c.Value.AsString());
    Recreate("t_bad", kAllTypes);
    std::string atOnce;
    {
      auto q = Table("t_bad");
      try {
        PostRow(q->DataSet(), 1, {{"id", TqvVariant(0)}, {c.Column, c.Value}});
        ADD_FAILURE() << "taken at once";
      } catch (const EPostError& e) {
        atOnce = e.Message();
      }
    }
    Cmd->ExecSQL("delete from t_bad");
    auto q = Table("t_bad");
    TqvDataSet& ds = q->DataSet();
    ds.SetDeferredPost(true);
    try {
      for (int i = 1; i <= 3000; ++i)
        PostRow(ds, i, {{"id", TqvVariant(i)}, {"t", TqvVariant(std::string(100, 'a'))}, {"v", TqvVariant("ok")}});
      PostRow(ds, 3001, {{"id", TqvVariant(3001)}, {c.Column, c.Value}});
      PostRow(ds, 3002, {{"id", TqvVariant(3002)}});
      ds.FlushPosts();
      ADD_FAILURE() << "the value was taken";
    } catch (const EPostError& e) {
      EXPECT_EQ(e.RowTag(), 3001);
      EXPECT_EQ(e.Message(), atOnce);
      EXPECT_EQ(e.DataSet(), &ds);
      EXPECT_EQ(ds.FieldByName(c.Column).AsString(), c.Value.AsString()) << "the refused row is back as it was set";
    }
    ds.Cancel();
    PgAdmin admin(PgDatabase());
    EXPECT_EQ(admin.Exec("select count(*) || ' ' || max(id) from t_bad"), "3000 3000");
  }
}

// A row the server refuses inside a large binary batch (a repeated key, a
// text too long for its column) is found by replaying the batch row by
// row: its message is the one posting it alone gives, the rows before it
// stay, the refused row comes back with its values as set.
TEST_F(PgCopy, RefusedRowInALargeBinaryBatchKeepsTheRowsBefore) {
  Recreate("t_big", "id integer primary key, name varchar(12), price double precision, at timestamp, n numeric");
  std::string alone;
  {
    auto q = Table("t_big");
    PostRow(q->DataSet(), 1, {{"id", TqvVariant(7)}});
    try {
      PostRow(q->DataSet(), 2, {{"id", TqvVariant(7)}});
    } catch (const EPostError& e) {
      alone = e.Message();
    }
    Cmd->ExecSQL("delete from t_big");
  }
  ASSERT_FALSE(alone.empty());
  auto q = Table("t_big");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  const TDateTime at = EncodeDate(1999, 12, 31) + 0.75;
  auto row = [&](int line, int id) {
    PostRow(ds, line,
            {{"id", TqvVariant(id)},
             {"name", TqvVariant("名称"_ansi + std::to_string(line))},
             {"price", TqvVariant(line * 0.01)},
             {"at", TqvVariant::FromDateTime(at + line)},
             {"n", TqvVariant(std::to_string(line) + ".50")}});
  };
  try {
    for (int line = 1; line <= 12000; ++line) row(line, line == 7000 ? 17 : line);
    ds.FlushPosts();
    FAIL() << "the repeated key was taken";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 7000);
    std::string expected = alone;
    for (size_t p; (p = expected.find("(7)")) != std::string::npos;) expected.replace(p, 3, "(17)");
    EXPECT_EQ(e.Message(), expected);
  }
  EXPECT_EQ(ds.FieldByName("price").Value().Type(), TqvVarType::Float);
  EXPECT_EQ(ds.FieldByName("price").AsFloat(), 7000 * 0.01);
  EXPECT_EQ(ds.FieldByName("at").AsDateTime(), at + 7000);
  EXPECT_EQ(ds.FieldByName("n").AsString(), "7000.50");
  EXPECT_EQ(ds.FieldByName("name").AsString(), "名称7000"_ansi);
  ds.Cancel();
  PgAdmin admin(PgDatabase());
  EXPECT_EQ(admin.Exec("select count(*) || ' ' || max(id) || ' ' || sum(n - id) from t_big"), "6999 6999 3499.50");
  // A text too long, later in another batch: same.
  try {
    row(12001, 12001);
    PostRow(ds, 12002, {{"id", TqvVariant(12002)}, {"name", TqvVariant(std::string(13, 'x'))}});
    ds.FlushPosts();
    FAIL() << "the long name was taken";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 12002);
    EXPECT_EQ(e.Message(), "value too long for type character varying(12)");
  }
  ds.Cancel();
  EXPECT_EQ(admin.Exec("select count(*) from t_big"), "7000");
}

// A table first met while a batch streams (a join table) cannot be
// described then: its rows go as text, and from the next batch on in
// binary. The COPY statements are seen by a statement trigger.
TEST_F(PgCopy, JoinTableMetWhileStreamingGoesBinaryFromTheNextBatch) {
  Cmd->ExecSQL("drop table if exists t_join, t_main, t_seen");
  Recreate("t_main", "id integer primary key, name varchar(10)");
  Recreate("t_join", "main_id integer not null references t_main (id), note text, at date");
  Recreate("t_seen", "n serial, q text");
  Cmd->ExecSQL(
      "create or replace function qv_seen() returns trigger language plpgsql as "
      "$$ begin insert into t_seen (q) values (current_query()); return null; end $$");
  Cmd->ExecSQL("create trigger t_join_seen after insert on t_join for each statement execute function qv_seen()");
  Conn->NativeConnection().BatchRows = 200;  // rows of both tables
  auto main = Table("t_main");
  auto join = Table("t_join");
  main->DataSet().SetDeferredPost(true);
  join->DataSet().SetDeferredPost(true);
  for (int line = 1; line <= 250; ++line) {
    PostRow(main->DataSet(), line, {{"id", TqvVariant(line)}, {"name", TqvVariant("名"_ansi)}});
    PostRow(join->DataSet(), line,
            {{"main_id", TqvVariant(line)},
             {"note", TqvVariant("备注"_ansi + std::to_string(line))},
             {"at", TqvVariant(45352.0 + line)}});
  }
  join->DataSet().FlushPosts();
  PgAdmin admin(PgDatabase());
  EXPECT_EQ(admin.Exec("select count(*) from t_seen"), "3") << "one COPY a batch";
  EXPECT_EQ(admin.Exec("select string_agg((q like '%format binary%')::text, ' ' order by n) from t_seen"),
            "false true true");
  EXPECT_EQ(admin.Exec("select count(*) || ' ' || sum(main_id) || ' ' || max(at) || ' ' || "
                       "sum(length(note)) from t_join"),
            "250 31375 2024-11-06 " + std::to_string(9 * 3 + 90 * 4 + 151 * 5));
  EXPECT_EQ(admin.Exec("select count(*) from t_join where note = '备注17'"), "1");
}

// The connection drops while the sender thread streams a batch: the next
// post learns it, and the error names the batch's first row (the first one
// not written); nothing of the batch is written.
TEST_F(PgCopy, SenderLosingTheConnectionStopsThePosting) {
  Recreate("t_lost", "id integer, note text");
  std::string pid = BackendPid(Conn);
  auto q = Table("t_lost");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  const std::string note(500, 'n');
  int line = 0;
  try {
    for (line = 1; line <= 45000; ++line) {
      PostRow(ds, line, {{"id", TqvVariant(line)}, {"note", TqvVariant(note)}});
      if (line == 5000) Terminate(pid);
    }
    ADD_FAILURE() << "every row posted on a dropped connection";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 1);
    EXPECT_LT(line, 45000) << "the sender's failure ends the batch before its end";
  }
  ds.Cancel();
  EXPECT_FALSE(Conn->GetConnected());
  PgAdmin admin(PgDatabase());
  EXPECT_EQ(admin.Exec("select count(*) from t_lost"), "0");
}

// What the server says of a table's columns (not null, assigned by the
// server) is asked once per table, and anew after a statement changed it.
TEST_F(PgCopy, ColumnsChangedByAStatementAreDescribedAnew) {
  Recreate("t_attr", "id integer not null, code varchar(10)");
  auto describe = [&] {
    auto q = Conn->CreateQuery();
    q->OpenSQL("select code, id from t_attr");
    const TqvDataSet& ds = q->DataSet();
    std::string seen;
    for (const char* name : {"id", "code"})
      seen += std::string(name) + (ds.FieldByName(name).Required() ? " required" : "") +
              (ds.FieldByName(name).IsAutoInc() ? " auto" : "") + ";";
    return seen;
  };
  EXPECT_EQ(describe(), "id required;code;");
  EXPECT_EQ(Table("t_attr")->DataSet().FieldByName("id").Required(), true);
  Cmd->ExecSQL("alter table t_attr alter column code set not null, alter column id add generated always as identity");
  EXPECT_EQ(describe(), "id required auto;code required;");
}

// A full batch of the connection's own transaction ends on the sender while
// the caller builds the next one. A refusal found only then gives what a
// flush at the boundary gave: the refused row's own tag and message (its
// values back in the dataset), every row before it written, nothing after
// it, not even rows of the next batch built meanwhile.
TEST_F(PgCopy, RefusalFoundAfterTheBatchBoundaryKeepsRowOrder) {
  Recreate("t_edge", "id integer primary key, price integer constraint price_sign check (price >= 0)");
  Conn->NativeConnection().BatchRows = 100;
  auto q = Table("t_edge");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  const int lines = 350;
  PgAdmin admin(PgDatabase());
  struct Case {
    int Refused, RaisedAfter, RaisedBy;  // the post that learns it lies in (after, by]
  };
  for (Case c : {Case{60, 100, 200}, Case{100, 100, 200}, Case{101, 200, 300}, Case{250, 300, lines},
                 Case{lines, lines - 1, lines}}) {
    SCOPED_TRACE(c.Refused);
    int line = 0;
    try {
      for (line = 1; line <= lines; ++line)
        PostRow(ds, line, {{"id", TqvVariant(line)}, {"price", TqvVariant(line == c.Refused ? -1 : line)}});
      line = lines;
      ds.FlushPosts();
      ADD_FAILURE() << "the negative price was taken";
    } catch (const EPostError& e) {
      EXPECT_EQ(e.RowTag(), c.Refused);
      EXPECT_NE(e.Message().find("price_sign"), std::string::npos) << e.Message();
      EXPECT_GT(line, c.RaisedAfter) << "the caller did not go on past the boundary";
      EXPECT_LE(line, c.RaisedBy);
      EXPECT_EQ(ds.FieldByName("id").AsInteger(), c.Refused);
      EXPECT_EQ(ds.FieldByName("price").AsInteger(), -1);
    }
    ds.Cancel();
    const int before = c.Refused - 1;
    EXPECT_EQ(
        admin.Exec("select count(*) || ' ' || coalesce(sum(id), 0) || ' ' || coalesce(sum(price), 0) from t_edge"),
        std::to_string(before) + " " + std::to_string(before * (before + 1) / 2) + " " +
            std::to_string(before * (before + 1) / 2));
    Cmd->ExecSQL("delete from t_edge");
  }
  // The connection goes on: a clean run over the same boundaries.
  for (int line = 1; line <= lines; ++line)
    PostRow(ds, line, {{"id", TqvVariant(line)}, {"price", TqvVariant(line * 3)}});
  ds.FlushPosts();
  EXPECT_EQ(admin.Exec("select count(*) || ' ' || sum(id) || ' ' || sum(price) from t_edge"),
            std::to_string(lines) + " " + std::to_string(lines * (lines + 1) / 2) + " " +
                std::to_string(3 * lines * (lines + 1) / 2));
}

// Batches of two tables (a main row and its join row per line) across many
// boundaries: the second table's rows go in the same transaction as the
// first's, on the sender. The tables hold exactly the lines' rows; a join
// row refused in a later batch leaves the lines before it, both tables.
TEST_F(PgCopy, BatchesOfTwoTablesAcrossManyBoundaries) {
  Cmd->ExecSQL("drop table if exists t_bj, t_bm");
  Recreate("t_bm", "id integer primary key, name varchar(20), price double precision");
  Recreate("t_bj", "main_id integer not null references t_bm (id), qty integer check (qty >= 0), note text");
  Conn->NativeConnection().BatchRows = 100;
  auto main = Table("t_bm");
  auto join = Table("t_bj");
  main->DataSet().SetDeferredPost(true);
  join->DataSet().SetDeferredPost(true);
  const int lines = 1000;
  auto post = [&](int refused) {
    for (int line = 1; line <= lines; ++line) {
      PostRow(main->DataSet(), line,
              {{"id", TqvVariant(line)},
               {"name", TqvVariant("n" + std::to_string(line))},
               {"price", TqvVariant(line + 0.25)}});
      PostRow(join->DataSet(), line,
              {{"main_id", TqvVariant(line)},
               {"qty", TqvVariant(line == refused ? -line : line % 7)},
               {"note", TqvVariant(std::string(line % 50, 'x') + "\t\\")}});
    }
    join->DataSet().FlushPosts();
  };
  // The stored rows as the server shows them, main rows then join rows.
  auto expected = [&](int mainRows, int joinRows) {
    std::string m, j;
    for (int line = 1; line <= mainRows; ++line)
      m += (line > 1 ? "," : "") + std::to_string(line) + ":n" + std::to_string(line) + ":" + std::to_string(line) +
           ".25";
    for (int line = 1; line <= joinRows; ++line)
      j += (line > 1 ? "," : "") + std::to_string(line) + ":" + std::to_string(line % 7) + ":" +
           std::to_string(line % 50 + 2);
    return m + "|" + j;
  };
  auto same = [](const std::string& got, const std::string& want) {
    if (got == want) return testing::AssertionSuccess();
    size_t at =
        static_cast<size_t>(std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
    return testing::AssertionFailure() << "differs at " << at << ": \"" << got.substr(at > 20 ? at - 20 : 0, 60)
                                       << "\" for \"" << want.substr(at > 20 ? at - 20 : 0, 60) << "\"";
  };
  PgAdmin admin(PgDatabase());
  auto stored = [&] {
    return admin.Exec(
        "select coalesce((select string_agg(id || ':' || name || ':' || price, ',' "
        "order by id) from t_bm), '') || '|' || coalesce((select string_agg(main_id || ':' || qty || ':' || "
        "length(note), ',' order by main_id) from t_bj), '')");
  };
  try {
    post(777);
    ADD_FAILURE() << "the negative quantity was taken";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 777);
    EXPECT_EQ(e.DataSet(), &join->DataSet());
    EXPECT_EQ(join->DataSet().FieldByName("qty").AsInteger(), -777);
  }
  main->DataSet().Cancel();
  join->DataSet().Cancel();
  // Rows go in posting order: the line's main row came before its join row.
  EXPECT_TRUE(same(stored(), expected(777, 776)));
  Cmd->ExecSQL("delete from t_bj; delete from t_bm");
  post(0);
  EXPECT_TRUE(same(stored(), expected(lines, lines)));
}

// The connection drops while batches end on the sender behind the caller:
// the error names the first row of the first batch not committed, and
// exactly the batches before it are written.
TEST_F(PgCopy, ConnectionLostBetweenBatchesNamesTheFirstRowNotWritten) {
  Recreate("t_lost2", "id integer, note text");
  std::string pid = BackendPid(Conn);
  Conn->NativeConnection().BatchRows = 1000;
  auto q = Table("t_lost2");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  const std::string note(200, 'n');
  int64_t first = 0;
  try {
    for (int line = 1; line <= 6000; ++line) {
      PostRow(ds, line, {{"id", TqvVariant(line)}, {"note", TqvVariant(note)}});
      if (line == 2500) Terminate(pid);
    }
    ds.FlushPosts();
    ADD_FAILURE() << "every row posted on a dropped connection";
  } catch (const EPostError& e) {
    first = e.RowTag();
  }
  ds.Cancel();
  EXPECT_EQ(first % 1000, 1) << first;
  PgAdmin admin(PgDatabase());
  EXPECT_EQ(admin.Exec("select count(*) || ' ' || coalesce(max(id), 0) from t_lost2"),
            std::to_string(first - 1) + " " + std::to_string(first - 1));
}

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
