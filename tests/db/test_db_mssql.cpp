// A live SQL Server, when QV_TEST_MSSQL names one (an mssql:// URL as the
// command line takes it; the password in QV_DB_PASSWORD); skipped
// otherwise. docs/sqlserver.md tells how to run it and what each case
// proves. Its tables are named qv_t_* and dropped at the end of each case.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db_test_support.h"
#include "qvDBUrl.h"
#include "qvSqlDialect.h"

using namespace dbtest;

namespace {

class SqlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("QV_TEST_MSSQL");
    if (!url || !*url) GTEST_SKIP() << "QV_TEST_MSSQL is not set";
    Pool = CreateConnectionPoolFromUrl(url);
    Conn = Pool->Lease("", true);
    Cmd = Conn->CreateCommand();
    ASSERT_STREQ(static_cast<TqvSDACConnectionAdapter*>(Conn)->Dialect().Name(), "Microsoft SQL Server");
  }
  void TearDown() override {
    for (const std::string& t : Dropped) {
      try {
        Cmd->ExecSQL("drop table if exists " + t);
      } catch (...) {
      }
    }
    Cmd.reset();
    Pool.reset();
  }
  // A fresh table of this test, dropped at its end.
  std::string Table(const std::string& name, const std::string& columns) {
    Cmd->ExecSQL("drop table if exists " + name);
    Cmd->ExecSQL("create table " + name + " (" + columns + ")");
    Dropped.insert(Dropped.begin(), name);
    return name;
  }
  std::string Scalar(const std::string& sql) {
    auto q = Conn->CreateQuery();
    q->OpenSQL(sql);
    return q->IsEmpty() ? "<none>" : q->DataSet().Fields(0).AsString();
  }
  std::unique_ptr<TqvDBQueryAdapter> Open(const std::string& table) {
    auto q = Conn->CreateQuery();
    q->OpenSQL("select * from " + table);
    return q;
  }
  static TqvVariant Day(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    TDateTime t = 0;
    TryEncodeTime(hh, mm, ss, 0, t);
    return TqvVariant::FromDateTime(EncodeDate(y, m, d) + t);
  }

  std::unique_ptr<TqvDBConnectionPool> Pool;
  TqvDBConnectionAdapter* Conn = nullptr;
  std::unique_ptr<TqvDBCommandAdapter> Cmd;
  std::vector<std::string> Dropped;
};

// An enabled AFTER INSERT trigger that inserts into a table with its own
// identity: OUTPUT without INTO would be refused, and @@IDENTITY would give
// the audit row's key. Keys read back are the row's own.
TEST_F(SqlServer, IdentityKeysReadBackPastATrigger) {
  std::string audit = Table("qv_t_audit", "id int identity(1000, 1) primary key, what nvarchar(40)");
  std::string t = Table("qv_t_ref",
                        "id int identity(1, 1) primary key, name nvarchar(20) not null unique, "
                        "made datetime not null default '2001-02-03T04:05:06'");
  Cmd->ExecSQL(
      "create trigger qv_t_ref_ins on qv_t_ref after insert as insert into qv_t_audit (what) select name "
      "from inserted");
  auto q = Open(t);
  TqvDataSet& ds = q->DataSet();
  for (int i = 1; i <= 3; ++i) {
    ds.Append();
    ds.FieldByName("name").SetValue(TqvVariant("类别"_ansi + std::to_string(i)));
    ds.PostReturning();
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), i) << "the row's own key, not the trigger's";
    EXPECT_EQ(DateTimeToStr(ds.FieldByName("made").AsDateTime()), "2001-02-03 04:05:06") << "and its defaults";
  }
  ds.SetDeferredPost(true);
  for (int i = 4; i <= 1500; ++i) {
    ds.SetRowTag(i);
    ds.Append();
    ds.FieldByName("name").SetValue(TqvVariant("类别"_ansi + std::to_string(i)));
    ds.Post();
  }
  ds.FlushPosts();
  EXPECT_EQ(Scalar("select count(*) from " + audit), "1500") << "the trigger ran once per row";
  EXPECT_EQ(Scalar("select max(id) from " + t), "1500");
}

// Dates travel as dates: a British login reading text day first would
// store 3 April as 4 March.
TEST_F(SqlServer, DatesUnderBritishLanguageAndDayFirstFormat) {
  std::string t = Table("qv_t_dates", "d date, dt datetime, dt2 datetime2(3), sdt smalldatetime, tm time(0)");
  Cmd->ExecSQL("set language british");
  Cmd->ExecSQL("set dateformat dmy");
  auto q = Open(t);
  TqvDataSet& ds = q->DataSet();
  ds.Append();
  ds.FieldByName("d").SetValue(Day(2024, 4, 3));
  ds.FieldByName("dt").SetValue(Day(2024, 4, 3, 13, 45, 30));
  ds.FieldByName("dt2").SetValue(Day(2024, 4, 3, 13, 45, 30));
  ds.FieldByName("sdt").SetValue(Day(2024, 4, 3, 13, 45));
  ds.FieldByName("tm").SetValue(Day(1899, 12, 30, 13, 45, 30));
  ds.Post();
  EXPECT_EQ(Scalar("select concat(convert(char(10), d, 23), '|', convert(char(19), dt, 120), '|', "
                   "convert(char(19), dt2, 120), '|', convert(char(16), sdt, 120), '|', convert(char(8), tm, 108)) "
                   "from " +
                   t),
            "2024-04-03|2024-04-03 13:45:30|2024-04-03 13:45:30|2024-04-03 13:45|13:45:30");
}

// Bits from Booleans and from the texts users write; decimals rounded by
// the server from the exact digits (2.675 is 2.67499... as a double).
TEST_F(SqlServer, BitsAndExactDecimals) {
  std::string t = Table("qv_t_bits", "n int, b bit, price decimal(18,2), m money");
  auto q = Open(t);
  TqvDataSet& ds = q->DataSet();
  struct Case {
    TqvVariant B;
    int Expected;
  } cases[] = {{TqvVariant(true), 1},   {TqvVariant(false), 0}, {TqvVariant("T"), 1}, {TqvVariant("F"), 0},
               {TqvVariant("True"), 1}, {TqvVariant("1"), 1},   {TqvVariant(1), 1},   {TqvVariant(0), 0}};
  int n = 0;
  for (const Case& c : cases) {
    ds.Append();
    ds.FieldByName("n").SetValue(TqvVariant(++n));
    ds.FieldByName("b").SetValue(c.B);
    ds.FieldByName("price").SetValue(TqvVariant(2.675));
    ds.FieldByName("m").SetValue(TqvVariant("1234567890.1234"));
    ds.Post();
    EXPECT_EQ(Scalar("select cast(b as int) from " + t + " where n = " + std::to_string(n)), std::to_string(c.Expected))
        << "case " << n;
  }
  EXPECT_EQ(Scalar("select min(convert(varchar(30), price)) + '|' + min(convert(varchar(30), m, 2)) from " + t),
            "2.68|1234567890.1234");
}

// GBK text reaches a varchar column of a Chinese collation byte for byte
// and an nvarchar column as the same characters.
TEST_F(SqlServer, ChineseTextInVarcharAndNvarchar) {
  std::string t = Table("qv_t_text", "v varchar(40) collate Chinese_PRC_CI_AS, nv nvarchar(20)");
  auto q = Open(t);
  TqvDataSet& ds = q->DataSet();
  const std::string text = "深圳市鲜丰果业有限公司"_ansi;
  ds.Append();
  ds.FieldByName("v").SetValue(TqvVariant(text));
  ds.FieldByName("nv").SetValue(TqvVariant(text));
  ds.Post();
  std::string hex;
  for (unsigned char c : text) hex += Format("%.2X", static_cast<int>(c));
  EXPECT_EQ(Scalar("select convert(varchar(100), cast(v as varbinary(40)), 2) from " + t), hex);
  EXPECT_EQ(Scalar("select case when nv = N'" + std::string("深圳市鲜丰果业有限公司") +
                   "' then 'same' else nv end from " + t),
            "same");
  q = Open(t);
  EXPECT_EQ(q->DataSet().FieldByName("v").AsString(), text);
  EXPECT_EQ(q->DataSet().FieldByName("nv").AsString(), text);
}

// The user's script runs as written (no SET NOCOUNT, nothing appended);
// its rows-affected counts every statement.
TEST_F(SqlServer, ScriptRunsAsWrittenAndCountsEveryStatement) {
  std::string t = Table("qv_t_script", "n int");
  EXPECT_EQ(Cmd->ExecSQL("insert into " + t + " values (1), (2), (3);\nupdate " + t +
                         " set n = n + 10 where n > 1;"
                         "\ndelete from " +
                         t + " where n = 1"),
            6);
  EXPECT_EQ(Cmd->ExecSQL("update " + t + " set n = 0 where n > 100"), 0);
  EXPECT_EQ(Scalar("select @@options & 512"), "0") << "NOCOUNT was never set";
}

// A rolled-back transaction (--atomic) leaves nothing; a refused row in the
// middle of a parameter array is named by its tag, the earlier rows kept.
TEST_F(SqlServer, AtomicRollbackAndARefusedRowInAnArray) {
  std::string t = Table("qv_t_batch", "n int not null check (n >= 0), s nvarchar(10)");
  auto q = Open(t);
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  Conn->StartTransaction();
  for (int i = 1; i <= 100; ++i) {
    ds.Append();
    ds.FieldByName("n").SetValue(TqvVariant(i));
    ds.Post();
  }
  Conn->Rollback();
  EXPECT_EQ(Scalar("select count(*) from " + t), "0");

  try {
    for (int i = 1; i <= 2500; ++i) {
      ds.SetRowTag(i);
      ds.Append();
      ds.FieldByName("n").SetValue(TqvVariant(i == 1700 ? -1 : i));
      ds.FieldByName("s").SetValue(TqvVariant("行"_ansi));
      ds.Post();
    }
    ds.FlushPosts();
    FAIL() << "the refused row was not reported";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 1700);
  }
  ds.Cancel();
  EXPECT_EQ(Scalar("select concat(count(*), '|', max(n)) from " + t), "1699|1699");
}

}  // namespace
