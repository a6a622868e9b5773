// Typed values through the ODBC binding, against the test PostgreSQL server
// with both of its ODBC drivers (Unicode and ANSI, and the Unicode driver
// told to send each row of an array on its own, prepared by the driver). The database reads dates
// day first ("SQL, DMY"), so a date that travelled as text such as
// 03/04/2024 would land in the wrong month: only typed values arrive right.
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "qvDBUrl.h"
#include "qvFieldConvert.h"

using namespace dbtest;

namespace {

class OdbcTyped : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!PgConnInfo()) GTEST_SKIP() << "QV_TEST_PG is not set";
    if (!kHaveOdbcDriver) GTEST_SKIP() << "no PostgreSQL ODBC driver";
    static bool once = [] {
      PgAdmin admin;
      admin.Exec("alter database " + PgDatabase() + " set datestyle = 'SQL, DMY'");
      return true;
    }();
    (void)once;
    TqvDBProfile p = OdbcProfile();
    p.DatabaseDriver = GetParam();
    size_t options = GetParam().find(';');
    if (options != std::string::npos) {
      p.DatabaseType = dtOdbc;
      p.DatabaseServerName = "Driver={" + GetParam().substr(0, options) + "};Server=" + PgParam("host") +
                             ";Port=" + PgParam("port") + ";Database=" + PgDatabase() + GetParam().substr(options);
      p.DatabaseName.clear();
    }
    Pool = MakePool(p);
    Conn = Pool->Lease("", true);
    Cmd = Conn->CreateCommand();
  }
  void TearDown() override {
    Cmd.reset();
    Pool.reset();
  }
  // The table of this driver's run.
  std::string T() const {
    return "t_typed_" + std::string(GetParam() == "qvPostgreSQL" ? "w" : GetParam() == "qvPostgreSQLAnsi" ? "a" : "r");
  }
  // A value of the committed data, as libpq reads it.
  static std::string Server(const std::string& sql) {
    PgAdmin admin(PgDatabase());
    return admin.Exec(sql);
  }
  void Recreate() {
    Cmd->ExecSQL("drop table if exists " + T());
    Cmd->ExecSQL("create table " + T() +
                 " (id serial primary key, d date, t time, ts timestamp(3), ok boolean, qty integer check (qty >= 0),"
                 " big bigint, price numeric(18,2), rate double precision, name varchar(20), note text,"
                 " code char(4) default 'NEW', at timestamp default timestamp '2001-02-03 04:05:06')");
  }
  std::unique_ptr<TqvDBQueryAdapter> Table() {
    auto q = Conn->CreateQuery();
    q->OpenSQL("select * from " + T());
    return q;
  }
  static TqvVariant Day(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0, int ms = 0) {
    TDateTime date = EncodeDate(y, m, d), time = 0;
    TryEncodeTime(hh, mm, ss, ms, time);
    return TqvVariant::FromDateTime(date + time);
  }

  void RefuseRowOf2500(int refused);

  std::unique_ptr<TqvDBConnectionPool> Pool;
  TqvDBConnectionAdapter* Conn = nullptr;
  std::unique_ptr<TqvDBCommandAdapter> Cmd;
};

// One row of every kind, posted at once and read back with the server's
// key and defaults; what is stored is read by libpq.
TEST_P(OdbcTyped, EveryKindArrivesAsTheSameValue) {
  Recreate();
  EXPECT_EQ(Server("show datestyle"), "SQL, DMY");
  auto q = Table();
  TqvDataSet& ds = q->DataSet();
  struct Row {
    TqvVariant D, T, Ts, Ok, Qty, Big, Price, Rate, Name;
    std::string Stored;
  } rows[] = {
      {Day(2024, 4, 3), Day(1899, 12, 30, 13, 45, 30), Day(2024, 4, 3, 13, 45, 30, 250), TqvVariant(true),
       TqvVariant(7), TqvVariant(9007199254740993LL), TqvVariant(2.675), TqvVariant(0.1), TqvVariant("中文测试"_ansi),
       "2024-04-03|13:45:30|2024-04-03 13:45:30.25|t|7|9007199254740993|2.68|0.1|中文测试"},
      {Day(1999, 12, 31), Day(1899, 12, 30, 0, 0, 1), Day(2000, 1, 2, 23, 59, 59, 999), TqvVariant(false),
       TqvVariant(0), TqvVariant(-5), TqvVariant("1234567890123456.75"), TqvVariant(-1.5e-7),
       TqvVariant("ＡＢ 𠀀"_ansi),
       "1999-12-31|00:00:01|2000-01-02 23:59:59.999|f|0|-5|1234567890123456.75|-1.5e-07|ＡＢ 𠀀"},
      {TqvVariant::Null(), TqvVariant::Null(), TqvVariant::Null(), TqvVariant::Null(), TqvVariant::Null(),
       TqvVariant::Null(), TqvVariant(0.1 + 0.2), TqvVariant::Null(), TqvVariant(""), "0.30|"},  // nulls are left out
  };
  int id = 0;
  for (const Row& r : rows) {
    ds.Append();
    ds.FieldByName("d").SetValue(r.D);
    ds.FieldByName("t").SetValue(r.T);
    ds.FieldByName("ts").SetValue(r.Ts);
    ds.FieldByName("ok").SetValue(r.Ok);
    ds.FieldByName("qty").SetValue(r.Qty);
    ds.FieldByName("big").SetValue(r.Big);
    ds.FieldByName("price").SetValue(r.Price);
    ds.FieldByName("rate").SetValue(r.Rate);
    ds.FieldByName("name").SetValue(r.Name);
    ds.Post();
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), ++id) << "the server's key is read back";
    EXPECT_EQ(ds.FieldByName("code").AsString(), "NEW ") << "and its defaults";
    EXPECT_EQ(DateTimeToStr(ds.FieldByName("at").AsDateTime()), "2001-02-03 04:05:06");
    std::string stored = Server(
        "select concat_ws('|', to_char(d, 'YYYY-MM-DD'), to_char(t, 'HH24:MI:SS'), "
        "rtrim(rtrim(to_char(ts, 'YYYY-MM-DD HH24:MI:SS.MS'), '0'), '.'), ok, qty, big, price, rate, "
        "name) from " +
        T() + " where id = " + std::to_string(id));
    EXPECT_EQ(stored, r.Stored) << "row " << id;
  }
  // Reading back through the binding gives the same values.
  q = Table();
  EXPECT_EQ(DateTimeToStr(q->DataSet().FieldByName("ts").AsDateTime()), "2024-04-03 13:45:30");
  EXPECT_EQ(DateToStr(q->DataSet().FieldByName("d").AsDateTime()), "2024-04-03");
  EXPECT_TRUE(q->DataSet().FieldByName("ok").AsBoolean());
  EXPECT_EQ(q->DataSet().FieldByName("name").AsString(), "中文测试"_ansi);
}

// Texts and workbook numbers become the column's type by the engine's one
// rule before they are bound: a day-first server never sees date text.
TEST_P(OdbcTyped, TextsAreConvertedByTheEnginesRule) {
  Recreate();
  auto q = Table();
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  ds.SetRowTag(1);
  ds.Append();
  ds.FieldByName("d").SetValue(TqvVariant("2024-04-03"));
  ds.FieldByName("ts").SetValue(TqvVariant(45385.5));  // a workbook serial: 2024-04-03 12:00
  ds.FieldByName("ok").SetValue(TqvVariant("T"));
  ds.FieldByName("qty").SetValue(TqvVariant("1.5E3"));
  ds.FieldByName("price").SetValue(TqvVariant("2.675"));
  ds.Post();
  ds.SetRowTag(2);
  ds.Append();
  ds.FieldByName("d").SetValue(TqvVariant("03/04/2024x"));
  ds.Post();
  try {
    ds.FlushPosts();
    FAIL() << "a date that is no date was accepted";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 2);
    EXPECT_EQ(e.Message(), FieldMisfitMessage("d", TqvVariant("03/04/2024x"), TqvColumnKind::Date));
  }
  ds.Cancel();
  EXPECT_EQ(Server("select concat_ws('|', to_char(d, 'YYYY-MM-DD'), to_char(ts, 'YYYY-MM-DD HH24:MI'), ok, qty, "
                   "price) from " +
                   T()),
            "2024-04-03|2024-04-03 12:00|t|1500|2.68");
}

// Deferred rows travel as parameter arrays of up to 1000 rows, which the
// driver sends 100 rows a round trip; a row the server refuses is reported
// by its tag, the rows posted before it are kept and those after it are not
// written: in the middle of the driver's second round trip, first of the
// second array, and last of a round trip in the middle of an array.
TEST_P(OdbcTyped, RefusedRowInAnArrayIsNamedAndEarlierRowsKept) {
  for (const int refused : {150, 1001, 1500}) {
    SCOPED_TRACE(refused);
    RefuseRowOf2500(refused);
  }
}

// Each row is a statement of its own for the server, also in an array: a
// statement trigger runs once a row and sees the rows before it, and a row
// trigger changes every row.
TEST_P(OdbcTyped, TriggersSeeOneRowAStatement) {
  Recreate();
  const std::string log = T() + "_log";
  Cmd->ExecSQL("drop table if exists " + log);
  Cmd->ExecSQL("create table " + log + " (seen bigint)");
  Cmd->ExecSQL("create or replace function " + T() +
               "_each() returns trigger language plpgsql as $$ begin insert into " + log + " select count(*) from " +
               T() + "; return null; end $$");
  Cmd->ExecSQL("create or replace function " + T() +
               "_row() returns trigger language plpgsql as $$ begin new.name = 'r' || new.qty; return new; end $$");
  Cmd->ExecSQL("create trigger each_statement after insert on " + T() + " for each statement execute function " + T() +
               "_each()");
  Cmd->ExecSQL("create trigger each_row before insert on " + T() + " for each row execute function " + T() + "_row()");
  auto q = Table();
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  for (int i = 1; i <= 1234; ++i) {
    ds.SetRowTag(i);
    ds.Append();
    ds.FieldByName("qty").SetValue(TqvVariant(i));
    ds.Post();
  }
  ds.FlushPosts();
  EXPECT_EQ(
      Server("select count(*) || '|' || min(seen) || '|' || max(seen) || '|' || count(distinct seen) from " + log),
      "1234|1|1234|1234");
  EXPECT_EQ(Server("select count(*) from " + T() + " where name = 'r' || qty"), "1234");
  Cmd->ExecSQL("drop table " + log);
}

// A table made again with other column types between two imports through
// one connection: the inserts prepared on the server for the first are
// dropped, not used for the second.
TEST_P(OdbcTyped, ArraysFollowATableRecreatedWithOtherTypes) {
  for (const char* kind : {"integer", "varchar(8)"}) {
    SCOPED_TRACE(kind);
    Cmd->ExecSQL("drop table if exists " + T() + "_k");
    Cmd->ExecSQL("create table " + T() + "_k (k " + std::string(kind) + ", n integer)");
    auto q = Conn->CreateQuery();
    q->OpenSQL("select * from " + T() + "_k");
    TqvDataSet& ds = q->DataSet();
    ds.SetDeferredPost(true);
    for (int i = 1; i <= 300; ++i) {
      ds.Append();
      ds.FieldByName("k").SetValue(std::string(kind) == "integer" ? TqvVariant(i)
                                                                  : TqvVariant("0" + std::to_string(i)));
      ds.FieldByName("n").SetValue(TqvVariant(i));
      ds.Post();
    }
    ds.FlushPosts();
    EXPECT_EQ(Server("select count(*) || '|' || min(k::text) || '|' || sum(n) from " + T() + "_k"),
              std::string(kind) == "integer" ? "300|1|45150" : "300|01|45150");
  }
  Cmd->ExecSQL("drop table " + T() + "_k");
  auto left = Conn->CreateQuery();
  left->OpenSQL("select count(*) from pg_prepared_statements where name like 'qv_insert%'");
  EXPECT_EQ(left->DataSet().Fields(0).AsInteger(), 0) << "the server keeps no statement prepared for a dropped table";
}

// Posts 2500 rows, the one tagged `refused` breaking a constraint.
void OdbcTyped::RefuseRowOf2500(int refused) {
  Recreate();
  auto q = Table();
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  try {
    for (int i = 1; i <= 2500; ++i) {
      ds.SetRowTag(i);
      ds.Append();
      ds.FieldByName("qty").SetValue(TqvVariant(i == refused ? -1 : i));
      ds.FieldByName("d").SetValue(Day(2024, 1 + i % 12, 1 + i % 28));
      ds.FieldByName("name").SetValue(TqvVariant("行"_ansi + std::to_string(i)));
      ds.Post();
    }
    ds.FlushPosts();
    FAIL() << "the refused row was not reported";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), refused);
    EXPECT_NE(std::string(e.what()).find("check"), std::string::npos) << e.what();
    EXPECT_EQ(ds.FieldByName("qty").AsInteger(), -1) << "the refused row is back in the fields";
  }
  ds.Cancel();
  const std::string kept = std::to_string(refused - 1);
  EXPECT_EQ(Server("select count(*) || '|' || coalesce(min(qty), 1) || '|' || coalesce(max(qty), 0) from " + T()),
            kept + "|1|" + kept);
  EXPECT_EQ(Server("select count(*) from " + T() +
                   " where d = make_date(2024, 1 + qty % 12, 1 + qty % 28) and name = "
                   "'行' || qty"),
            kept);
}

// The caller's statements go as written and the row count covers every
// statement of the batch.
TEST_P(OdbcTyped, StatementsRunAsWrittenAndCountEveryResult) {
  Recreate();
  EXPECT_EQ(Cmd->ExecSQL("insert into " + T() + " (qty) values (1), (2), (3)"), 3);
  EXPECT_EQ(Cmd->ExecSQL("update " + T() + " set qty = qty + 1 where qty > 1; delete from " + T() + " where qty = 1"),
            3);
  EXPECT_EQ(Cmd->ExecSQL("update " + T() + " set qty = 0 where qty > 100"), 0);
  auto q = Conn->CreateQuery();
  q->OpenSQL("select count(*) from " + T() + " where d = :d and ok = :ok");
  q->DataSet().ParamByName("d").SetValue(Day(2024, 4, 3));
  q->DataSet().ParamByName("ok").SetValue(TqvVariant(true));
  EXPECT_EQ(q->DataSet().Fields(0).AsInteger(), 0);
  Cmd->ExecSQL("update " + T() + " set d = date '2024-04-03', ok = true where qty = 3");
  q->OpenSQL("select count(*) from " + T() + " where d = :d and ok = :ok");
  q->DataSet().ParamByName("d").SetValue(Day(2024, 4, 3));
  q->DataSet().ParamByName("ok").SetValue(TqvVariant(true));
  EXPECT_EQ(q->DataSet().Fields(0).AsInteger(), 1) << "a date parameter is a date, not day-first text";
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcTyped,
                         ::testing::Values("qvPostgreSQL", "qvPostgreSQLAnsi", "qvPostgreSQL;BatchSize=1"),
                         [](const auto& info) {
                           return info.param == "qvPostgreSQL"       ? "Unicode"
                                  : info.param == "qvPostgreSQLAnsi" ? "Ansi"
                                                                     : "UnicodeRowByRow";
                         });

}  // namespace
