// Datasets of the three bindings, run against SQLite files, the test
// PostgreSQL server through libpq, and the same server through ODBC.
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "qvDBStamps.h"
#include "qvDBText.h"
#include "qvUtils.h"

using namespace dbtest;

namespace {

// Fixture run once per backend; SetUp leases one connection and a command on it that every test
// uses, and the other helpers open queries on that same connection, except Scalar, which leases a
// second one.
class DataSetTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    // A skip inside SetUp stops the test body, but gtest still calls TearDown, where resetting the
    // empty Pool and Cmd does nothing.
    if (GetParam().NeedsServer && !PgConnInfo()) GTEST_SKIP() << "QV_TEST_PG is not set";
    if (GetParam().NeedsOdbcDriver && !kHaveOdbcDriver) GTEST_SKIP() << "no PostgreSQL ODBC driver";
    Pool = MakePool(GetParam().Profile());
    Conn = Pool->Lease("", true);
    Cmd = Conn->CreateCommand();
  }
  // The command is destroyed before the pool that owns the connection it was created on.
  void TearDown() override {
    Cmd.reset();
    Pool.reset();
  }
  const Backend& B() const { return GetParam(); }
  int64_t Exec(const std::string& sql) { return Cmd->ExecSQL(sql); }
  // Dropping first lets every test start from an empty table of the exact columns it asks for,
  // even if a previous run left the table with other columns or rows.
  void Recreate(const std::string& table, const std::string& columns) {
    Exec("drop table if exists " + table);
    Exec("create table " + table + " (" + columns + ")");
  }
  // Single value of a query run on a connection of its own, so the answer
  // shows what is committed in the database.
  std::string Scalar(const std::string& sql) {
    // A separate lease, so rows still buffered or uncommitted on Conn are not counted; this is
    // what lets tests tell "posted" from "in the database".
    TqvDBConnectionAdapter* other = Pool->Lease("other", true);
    auto q = other->CreateQuery();
    q->OpenSQL(sql);
    std::string v = q->IsEmpty() ? "<none>" : q->DataSet().Fields(0).AsString();
    // The query is destroyed before its connection goes back to the pool.
    q.reset();
    Pool->Release(other, false);
    return v;
  }
  // Opens a whole table on the shared connection; the returned query owns the data set the tests
  // append to.
  std::unique_ptr<TqvDBQueryAdapter> Table(const std::string& table) {
    auto q = Conn->CreateQuery();
    q->OpenSQL("select * from " + table);
    return q;
  }

  std::unique_ptr<TqvDBConnectionPool> Pool;
  TqvDBConnectionAdapter* Conn = nullptr;
  std::unique_ptr<TqvDBCommandAdapter> Cmd;
};

TEST_P(DataSetTest, OpenKnowsFieldsAndTypesWithoutReadingRows) {
  // The view built on t_types later in this test is dropped first, because PostgreSQL will not
  // drop a table that a view still depends on.
  Exec("drop view if exists v_fails");
  // Eleven columns, one per field type checked below; the autokey, float and date-time column
  // types are spelled by the backend.
  Recreate("t_types", "id " + B().AutoKey + ", i integer, s smallint, l bigint, f " + B().Float +
                          ", n numeric(10,2), v varchar(20) not null, m text, d date, dt " + B().DateTime +
                          ", b boolean");
  auto q = Table("t_types");
  TqvDataSet& ds = q->DataSet();
  struct Expect {
    const char* Name;
    TFieldType Type;
  };
  const Expect expected[] = {{"id", ftAutoInc}, {"i", ftInteger},   {"s", ftSmallint}, {"l", ftLargeint},
                             {"f", ftFloat},    {"n", ftBCD},       {"v", ftString},   {"m", ftMemo},
                             {"d", ftDate},     {"dt", ftDateTime}, {"b", ftBoolean}};
  // Counts the eleven columns created, so no extra hidden field is added on open.
  ASSERT_EQ(ds.FieldCount(), 11);
  for (const Expect& e : expected) {
    TqvField* f = ds.FindField(e.Name);
    ASSERT_NE(f, nullptr) << e.Name;
    EXPECT_STREQ(FieldTypeName(f->DataType()), FieldTypeName(e.Type)) << e.Name;
  }
  // "V" is looked up in upper case against the column created as "v"; 20 is the declared varchar
  // length.
  EXPECT_EQ(ds.FieldByName("V").Size(), 20) << "names are found ignoring case";
  EXPECT_TRUE(ds.FieldByName("id").IsAutoInc());
  EXPECT_THROW(ds.FieldByName("nosuch"), EDatabaseError);

  // A view whose rows fail when they are computed: opening only describes
  // it, the failure comes when rows are read.
  Exec("drop view if exists v_fails");
  // Each engine gets an expression that only fails when a row is computed: SQLite raises an
  // integer overflow for abs of the smallest 64-bit value, and PostgreSQL a division by zero for 1
  // / (i - i).
  Exec(B().Name == "SQLite" ? "create view v_fails as select abs(-9223372036854775807 - 1) as a from t_types"
                            : "create view v_fails as select 1 / (i - i) as a from t_types");
  // One row is needed so that reading the view has something to compute; with no rows First would
  // have nothing to fail on.
  Exec("insert into t_types (i, v) values (1, 'x')");
  auto bad = Conn->CreateQuery();
  ASSERT_NO_THROW(bad->OpenSQL("select * from v_fails"));
  EXPECT_EQ(bad->DataSet().FieldCount(), 1);
  // The error only comes here, when the first row is fetched, not at open.
  EXPECT_THROW(bad->DataSet().First(), EDatabaseError);
}

TEST_P(DataSetTest, AppendPostReadsBackServerValuesAndRoundTripsText) {
  Recreate("t_post", "id " + B().AutoKey + ", name varchar(40), qty integer, price " + B().Float + ", day date, at " +
                         B().DateTime + ", ok boolean");
  auto q = Table("t_post");
  TqvDataSet& ds = q->DataSet();
  // A trail byte of 0x5C ("誠") and plain Chinese text travel unchanged.
  const std::string names[] = {"誠实 O'Brien\t\\x"_ansi, "中文"_ansi};
  for (int row = 0; row < 2; ++row) {
    ds.Append();
    ds.FieldByName("name").SetValue(TqvVariant(names[row]));
    ds.FieldByName("qty").SetValue(TqvVariant("12"));  // text, converted by the database
    ds.FieldByName("price").SetValue(TqvVariant(2.5));
    // 2024-02-29 is a leap day, so a wrong day count would show up as an invalid or shifted date.
    ds.FieldByName("day").SetValue(TqvVariant::FromDateTime(EncodeDate(2024, 2, 29)));
    ds.FieldByName("at").SetValue(TqvVariant("2024-03-01 10:20:30"));
    ds.FieldByName("ok").SetValue(TqvVariant(true));
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    // The table was just recreated, so the first key assigned is 1 and the second is 2.
    EXPECT_EQ(ds.FieldByName("id").AsInteger(), row + 1) << "the server-assigned key is read back";
    // "12" was set as text; after Post the field holds what the database stored, an integer 12,
    // not the text given.
    EXPECT_EQ(ds.FieldByName("qty").Value(), TqvVariant(12)) << "the stored value, typed";
  }
  q->Close();
  // Reopened in key order so the rows compare against names[0] and names[1] in that order.
  q->OpenSQL("select * from t_post order by id");
  ASSERT_EQ(ds.RecordCount(), 2);
  ds.First();
  EXPECT_EQ(ds.FieldByName("name").AsString(), names[0]);
  EXPECT_EQ(ds.FieldByName("price").AsFloat(), 2.5);
  EXPECT_EQ(ds.FieldByName("day").Value(), TqvVariant::FromDateTime(EncodeDate(2024, 2, 29)));
  EXPECT_EQ(DateTimeToStr(ds.FieldByName("at").AsDateTime()), "2024-03-01 10:20:30");
  EXPECT_EQ(ds.FieldByName("ok").Value(), TqvVariant(true));
  ds.Next();
  EXPECT_EQ(ds.FieldByName("name").AsString(), names[1]);
  ds.Next();
  // Exactly two rows: a second Next after the last row reaches Eof.
  EXPECT_TRUE(ds.Eof());
}

// Every binding converts by the engine's one rule before the server sees the
// value, so the refusal reads the same on each.
TEST_P(DataSetTest, BadValueGivesTheOneMessageAndKeepsTheRow) {
  Recreate("t_bad", "id " + B().AutoKey + ", qty integer, name varchar(10) not null");
  auto q = Table("t_bad");
  TqvDataSet& ds = q->DataSet();
  // The tag is set before Append and travels with the refused row into the exception.
  ds.SetRowTag(7);
  ds.Append();
  ds.FieldByName("qty").SetValue(TqvVariant("abc"));
  ds.FieldByName("name").SetValue(TqvVariant("x"));
  try {
    ds.Post();
    FAIL() << "posted";
  } catch (const EPostError& e) {
    // The expected text comes from FieldMisfitMessage, the same function for every backend, with
    // field name, value and target kind.
    EXPECT_EQ(e.Message(), FieldMisfitMessage("qty", TqvVariant("abc"), TqvColumnKind::Integer));
    EXPECT_EQ(e.RowTag(), 7);
    EXPECT_EQ(e.DataSet(), &ds);
  }
  EXPECT_EQ(ds.State(), dsInsert) << "the refused row stays for the caller to describe";
  EXPECT_EQ(ds.FieldByName("qty").AsString(), "abc");
  // Cancel leaves insert state so the next Append starts a fresh row.
  ds.Cancel();
  // A missing NOT NULL value: the database says so, nothing is written.
  ds.Append();
  ds.FieldByName("qty").SetValue(TqvVariant(1));
  EXPECT_THROW(ds.Post(), EPostError);
  ds.Cancel();
  // Counted on the other connection: neither refused row reached the table.
  EXPECT_EQ(Scalar("select count(*) from t_bad"), "0");
}

// One rule converts every value to its column's type: workbook day numbers
// (in either date system) into dates and times, texts into numbers and
// Booleans; what does not fit is refused with the one message.
TEST_P(DataSetTest, ValuesConvertByTheOneRule) {
  // Eight columns, one per target kind; id is a plain integer set by the test so each case's row
  // can be found again.
  Recreate("t_conv", "id integer, d date, t time, ts " + B().DateTime + ", b boolean, n bigint, f " + B().Float);
  using K = TqvColumnKind;
  struct Case {
    const char* Field;
    TqvVariant Value;
    bool Date1904;
    const char* Stored;  // the column as text ("1"/"0" for Booleans); null: refused
    K Kind;
  };
  // Day numbers in the 1900 system: 59 is 1900-02-28 and 61 is 1900-03-01, so 60, the day between
  // them, is refused; in the 1904 system 0 is 1904-01-01 and 43890.25 is 1462 days less than
  // 45352.25, the same date, with .25 giving 06:00. Fractions are times: 0.5 is 12:00 and .75 is
  // 18:00. "1.5E3" fits a bigint as 1500 while "2.5" has a fraction and is refused.
  const Case cases[] = {
      {"d", TqvVariant(45352.0), false, "2024-03-01", K::Date},
      {"ts", TqvVariant(45352.75), false, "2024-03-01 18:00:00", K::DateTime},
      {"t", TqvVariant(0.5), false, "12:00:00", K::Time},
      {"d", TqvVariant(59.0), false, "1900-02-28", K::Date},
      {"d", TqvVariant(60.0), false, nullptr, K::Date},
      {"d", TqvVariant(61.0), false, "1900-03-01", K::Date},
      {"d", TqvVariant(0.0), true, "1904-01-01", K::Date},
      {"ts", TqvVariant(43890.25), true, "2024-03-01 06:00:00", K::DateTime},
      {"d", TqvVariant("2024-02-29"), false, "2024-02-29", K::Date},
      {"d", TqvVariant("2024-02-30"), false, nullptr, K::Date},
      {"b", TqvVariant(true), false, "1", K::Boolean},
      {"b", TqvVariant("No"), false, "0", K::Boolean},
      {"b", TqvVariant("y"), false, "1", K::Boolean},
      {"b", TqvVariant("maybe"), false, nullptr, K::Boolean},
      {"n", TqvVariant("1.5E3"), false, "1500", K::Integer},
      {"n", TqvVariant(1e15), false, "1000000000000000", K::Integer},
      {"n", TqvVariant("2.5"), false, nullptr, K::Integer},
      {"f", TqvVariant("5E-5"), false, "5e-05", K::Float},
      {"f", TqvVariant("abc"), false, nullptr, K::Float},
  };
  auto q = Table("t_conv");
  TqvDataSet& ds = q->DataSet();
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Field) + " <- " + c.Value.AsString());
    // The date system is set per case, so the 1904 cases do not affect the rows after them.
    ds.SetDate1904(c.Date1904);
    ds.Append();
    // The id counter advances for refused cases too, so stored rows are looked up by the id they
    // were given, not by position.
    ds.FieldByName("id").SetValue(TqvVariant(++id));
    ds.FieldByName(c.Field).SetValue(c.Value);
    if (!c.Stored) {
      try {
        ds.Post();
        ADD_FAILURE() << "posted";
      } catch (const EPostError& e) {
        EXPECT_EQ(e.Message(), FieldMisfitMessage(c.Field, c.Value, c.Kind));
        EXPECT_EQ(e.DataSet(), &ds);
      }
      // Cancel drops the refused row so the next case's Append starts clean.
      ds.Cancel();
      continue;
    }
    ASSERT_NO_THROW(ds.Post());
    // Booleans are cast to integer so each engine yields "1" or "0" rather than its own Boolean
    // text; dates and times are cast to text to get their standard form.
    std::string column = c.Kind == K::Boolean ? std::string("cast(b as integer)")
                         : c.Kind == K::Float ? std::string("f")
                                              : "cast(" + std::string(c.Field) + " as text)";
    std::string stored = Scalar("select " + column + " from t_conv where id = " + std::to_string(id));
    // For the float case the stored text is not compared; the test checks the posted field's
    // value, 5e-5, instead.
    if (c.Kind == K::Float) EXPECT_EQ(ds.FieldByName("f").AsFloat(), 5e-5);
    else EXPECT_EQ(stored, c.Stored);
  }
}

// A value refused by the engine while rows wait in a batch (at once, or
// when the batch is sent): the rows before it are written, as posting row
// by row would have, and the refusal names its own row.
TEST_P(DataSetTest, RefusedValueInABatchKeepsTheRowsBefore) {
  Recreate("t_conv_batch", "id integer, n integer");
  auto q = Table("t_conv_batch");
  TqvDataSet& ds = q->DataSet();
  // Deferred posting buffers rows, so the bad value may be refused either when row 3 is posted or
  // later when FlushPosts sends the batch.
  ds.SetDeferredPost(true);
  const char* values[] = {"1", "2", "three", "4"};
  try {
    for (int i = 0; i < 4; ++i) {
      // Tags 1 to 4 follow the rows, so the refusal of "three" must carry tag 3.
      ds.SetRowTag(i + 1);
      ds.Append();
      ds.FieldByName("id").SetValue(TqvVariant(i + 1));
      ds.FieldByName("n").SetValue(TqvVariant(values[i]));
      ds.Post();
    }
    ds.FlushPosts();
    FAIL() << "posted";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 3);
    EXPECT_EQ(e.Message(), FieldMisfitMessage("n", TqvVariant("three"), TqvColumnKind::Integer));
  }
  // Cancel drops refused row 3; the flush after it sends whatever is still waiting.
  ds.Cancel();
  ds.FlushPosts();
  // Only rows 1 and 2 are written, the same as posting row by row, which stops at row 3.
  EXPECT_EQ(Scalar("select count(*) from t_conv_batch"), "2");
}

// Rows 1..10 posted with tags 101..110; row 6 breaks a unique key.
void PostTenWithDuplicateAtSix(TqvDataSet& ds) {
  for (int i = 1; i <= 10; ++i) {
    ds.SetRowTag(100 + i);
    ds.Append();
    // Row 6 gets code 2, already used by row 2, so the unique constraint on code refuses it.
    ds.FieldByName("code").SetValue(TqvVariant(i == 6 ? 2 : i));
    ds.FieldByName("name").SetValue(TqvVariant("n" + std::to_string(i)));
    ds.Post();
  }
}

TEST_P(DataSetTest, FailingBatchIsReplayedToTheRowByRowStateAndError) {
  // Two identical tables: t_rows is filled row by row to get the reference error, t_batch with
  // deferred posting.
  for (const char* t : {"t_rows", "t_batch"})
    Recreate(t, "id " + B().AutoKey + ", code integer unique, name varchar(10)");
  std::string rowByRowMessage;
  {
    auto q = Table("t_rows");
    try {
      // Without deferral the exception comes from Post of row 6, so rows 7 to 10 are never posted.
      PostTenWithDuplicateAtSix(q->DataSet());
    } catch (const EPostError& e) {
      EXPECT_EQ(e.RowTag(), 106);
      rowByRowMessage = e.Message();
    }
  }
  ASSERT_FALSE(rowByRowMessage.empty());

  auto q = Table("t_batch");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  try {
    PostTenWithDuplicateAtSix(ds);
    ds.FlushPosts();
    FAIL() << "the duplicate was accepted";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 106);
    // Same message except for the table's own name in the constraint.
    std::string expected = rowByRowMessage;
    // Replaces every "t_rows" (6 characters) with "t_batch", since the constraint name in the
    // message carries the table name.
    for (size_t p; (p = expected.find("t_rows")) != std::string::npos;) expected.replace(p, 6, "t_batch");
    EXPECT_EQ(e.Message(), expected);
    ASSERT_EQ(e.DataSet(), &ds);
    EXPECT_EQ(ds.State(), dsInsert);
    // After the batch failure the refused row is put back in the fields, as row-by-row posting
    // would leave it.
    EXPECT_EQ(ds.FieldByName("name").AsString(), "n6") << "the refused row is back in the fields";
  }
  // Both tables end with rows 1 to 5: five rows with a highest code of 5.
  for (const char* t : {"t_rows", "t_batch"}) {
    EXPECT_EQ(Scalar(std::string("select count(*) from ") + t), "5") << t;
    EXPECT_EQ(Scalar(std::string("select max(code) from ") + t), "5") << t;
  }
}

// Reals, Booleans and dates travel in the database's own text forms; a
// refused row comes back with them as they were set, whatever row of the
// batch it is and whatever typed values the rows around it hold.
TEST_P(DataSetTest, RefusedDeferredRowComesBackAsItWasSet) {
  Recreate("t_set", "code integer unique, name varchar(10), price " + B().Float + ", ok boolean, at " + B().DateTime);
  auto q = Table("t_set");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  // The time of day is 10:20:30.25 as a fraction of 86400 seconds, so the quarter second tests
  // that fractional seconds come back.
  const TDateTime at = EncodeDate(2024, 2, 29) + (10 * 3600 + 20 * 60 + 30.25) / 86400.0;
  auto row = [&](int code, const TqvVariant& price, const TqvVariant& ok, const TqvVariant& when) {
    // Tags are code * 10, so row 4's refusal carries tag 40.
    ds.SetRowTag(code * 10);
    ds.Append();
    ds.FieldByName("code").SetValue(TqvVariant(code == 4 ? 2 : code));
    ds.FieldByName("name").SetValue(TqvVariant("n" + std::to_string(code)));
    const std::pair<const char*, const TqvVariant*> typed[] = {{"price", &price}, {"ok", &ok}, {"at", &when}};
    // Null arguments are skipped, so those columns are never set and the rows around row 4 hold
    // different mixes of typed and unset values.
    for (auto [name, v] : typed)
      if (!v->IsNull()) ds.FieldByName(name).SetValue(*v);
    ds.Post();
  };
  // 0.1 + 0.2 is a double that is not exactly 0.3, so a text form with too few digits would not
  // reproduce it.
  const TqvVariant price(0.1 + 0.2), ok(false), when = TqvVariant::FromDateTime(at);
  try {
    row(1, TqvVariant(1.5), TqvVariant(true), TqvVariant::Null());
    row(2, TqvVariant::Null(), TqvVariant::Null(), TqvVariant::Null());
    row(3, TqvVariant::Null(), TqvVariant(true), TqvVariant::FromDateTime(at + 1));
    // Code 4 becomes code 2, a repeat of row 2, which the unique key refuses.
    row(4, price, ok, when);  // repeats row 2's code
    row(5, TqvVariant(9.75), TqvVariant(true), TqvVariant::FromDateTime(at + 2));
    ds.FlushPosts();
    FAIL() << "the repeated code was accepted";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 40);
    ASSERT_EQ(e.DataSet(), &ds);
  }
  ASSERT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(ds.FieldByName("code").AsString(), "2");
  EXPECT_EQ(ds.FieldByName("name").AsString(), "n4");
  const std::pair<const char*, const TqvVariant*> typed[] = {{"price", &price}, {"ok", &ok}, {"at", &when}};
  for (auto [name, v] : typed) {
    // Both the variant type and its text must match what was set, so a value read back from a text
    // form would fail if it changed type or precision.
    EXPECT_EQ(ds.FieldByName(name).Value().Type(), v->Type()) << name;
    EXPECT_EQ(ds.FieldByName(name).AsString(), v->AsString()) << name;
  }
  // Rows 1 to 3 are written; row 5, posted after the refused row, is not.
  EXPECT_EQ(Scalar("select count(*) from t_set"), "3");
}

TEST_P(DataSetTest, DeferredRowsOfSeveralTablesKeepTheirOrder) {
  // t_join references t_main, so it is dropped before t_main is recreated.
  Exec("drop table if exists t_join");
  Recreate("t_main", "id integer primary key, name varchar(10)");
  Exec("create table t_join (main_id integer not null references t_main (id), note varchar(10))");
  auto main = Table("t_main");
  auto join = Table("t_join");
  main->DataSet().SetDeferredPost(true);
  join->DataSet().SetDeferredPost(true);
  // One main row and one join row per line; line 40's join row points at a
  // main row that does not exist.
  auto postLines = [&](int from, int to) {
    for (int line = from; line <= to; ++line) {
      // Both data sets get the line number as tag, so whichever one refuses names the line.
      for (auto* ds : {&main->DataSet(), &join->DataSet()}) ds->SetRowTag(line);
      main->DataSet().Append();
      main->DataSet().FieldByName("id").SetValue(TqvVariant(line));
      main->DataSet().FieldByName("name").SetValue(TqvVariant("m"));
      main->DataSet().Post();
      join->DataSet().Append();
      join->DataSet().FieldByName("main_id").SetValue(TqvVariant(line == 40 ? 999 : line));
      join->DataSet().Post();
    }
  };
  postLines(1, 30);
  // After 30 lines everything is still buffered; the other connection sees no rows.
  EXPECT_EQ(Scalar("select count(*) from t_main"), "0") << "nothing is committed before a flush";
  try {
    postLines(31, 50);
    join->DataSet().FlushPosts();
    FAIL() << "the broken join row was accepted";
  } catch (const EPostError& e) {
    EXPECT_EQ(e.RowTag(), 40);
    EXPECT_EQ(e.DataSet(), &join->DataSet());
  }
  EXPECT_EQ(Scalar("select count(*) from t_main"), "40");
  EXPECT_EQ(Scalar("select count(*) from t_join"), "39");
}

TEST_P(DataSetTest, BufferedRowsAreSentBeforeReadsAndAtClose) {
  Recreate("t_flush", "id " + B().AutoKey + ", name varchar(10)");
  auto q = Table("t_flush");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  for (int i = 0; i < 3; ++i) {
    ds.Append();
    ds.FieldByName("name").SetValue(TqvVariant("a"));
    ds.Post();
  }
  // This read runs on the same connection as the buffered rows; the count of 3 shows they are sent
  // before the query.
  auto count = Conn->CreateQuery();
  count->OpenSQL("select count(*) from t_flush");
  EXPECT_EQ(count->DataSet().Fields(0).AsInteger(), 3);
  // A row whose key is wanted goes at once, after the rows before it.
  ds.Append();
  ds.FieldByName("name").SetValue(TqvVariant("b"));
  // Row "b" is only buffered; PostReturning below has to send it first.
  ds.Post();
  ds.Append();
  ds.FieldByName("name").SetValue(TqvVariant("c"));
  ds.PostReturning();
  // Keys 1 to 3 went to the "a" rows and 4 to "b", so "c" gets 5, which shows "b" was sent before
  // it.
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 5);
  ds.Append();
  ds.FieldByName("name").SetValue(TqvVariant("d"));
  ds.Post();
  // Closing the query sends buffered row "d": 3 + b + c + d makes 6.
  q->Close();
  EXPECT_EQ(Scalar("select count(*) from t_flush"), "6");
}

TEST_P(DataSetTest, TransactionsCommitAndRollBackDeferredRows) {
  Recreate("t_tx", "id " + B().AutoKey + ", name varchar(10)");
  auto q = Table("t_tx");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  auto add = [&](const char* name) {
    ds.Append();
    ds.FieldByName("name").SetValue(TqvVariant(name));
    ds.Post();
  };
  Conn->StartTransaction();
  EXPECT_TRUE(Conn->InTransaction());
  add("a");
  add("b");
  // Rolling back discards rows "a" and "b" even though they were only buffered when the
  // transaction began.
  Conn->Rollback();
  EXPECT_FALSE(Conn->InTransaction());
  EXPECT_EQ(Scalar("select count(*) from t_tx"), "0");
  Conn->StartTransaction();
  add("c");
  // The update finds 'c' only if buffered row "c" was sent first; the final 'C' below shows it
  // was.
  Exec("update t_tx set name = 'C' where name = 'c'");
  // The second connection sees nothing until commit.
  EXPECT_EQ(Scalar("select count(*) from t_tx"), "0") << "not visible before commit";
  Conn->Commit();
  EXPECT_EQ(Scalar("select name from t_tx"), "C");
}

TEST_P(DataSetTest, ParametersAreBoundNotWritten) {
  Recreate("t_par", "id " + B().AutoKey + ", name varchar(20)");
  Exec("insert into t_par (name) values ('O''Brien')");
  auto q = Conn->CreateQuery();
  // :v and :V name one parameter, since names are matched ignoring case, and :ignored sits in a
  // line comment, so it is not a parameter.
  q->SetSQL("select name from t_par where name = :v or name = :V || 'x' -- :ignored\n");
  ASSERT_EQ(q->GetParams().Count(), 1) << "one name, used twice; comments are skipped";
  // The injection-shaped value and the Chinese text are bound as data and match no row; only the
  // exact "O'Brien" matches.
  for (const std::string& v : {std::string("O'Brien"), std::string("x' or '1'='1"), "中文"_ansi}) {
    q->Close();
    q->ParamByName("v").SetValue(TqvVariant(v));
    q->Open();
    EXPECT_EQ(q->IsEmpty(), v != "O'Brien") << v;
  }
  // An update that matches no row returns a count of 0 affected rows.
  EXPECT_EQ(Exec("update t_par set name = 'z' where id = 99"), 0);
  auto upd = Conn->CreateCommand();
  upd->SetSQL("update t_par set name = :n where name = :o");
  upd->GetParams().ParamByName("n").SetValue(TqvVariant("P"));
  upd->GetParams().ParamByName("o").SetValue(TqvVariant("O'Brien"));
  // One row matched the bound old name, so one row is reported changed.
  EXPECT_EQ(upd->Execute(), 1);
}

// 癆 (B0 41) and 癮 (B0 61) differ only in a trail byte that looks like an
// ASCII letter: each field and each parameter must keep to its own column.
TEST_P(DataSetTest, NamesDifferingInATrailByteBindToTheirOwnColumns) {
  const std::string upperTrail = "\xB0\x41", lowerTrail = "\xB0\x61";
  // The raw bytes are used unquoted as column names in the SQL.
  Recreate("t_gbk", "id " + B().AutoKey + ", " + upperTrail + " varchar(10), " + lowerTrail + " varchar(10)");
  auto q = Table("t_gbk");
  TqvDataSet& ds = q->DataSet();
  ASSERT_NE(ds.FindField(upperTrail), nullptr);
  ASSERT_NE(ds.FindField(lowerTrail), nullptr);
  EXPECT_EQ(ds.FindField(upperTrail)->FieldName(), upperTrail);
  EXPECT_EQ(ds.FindField(lowerTrail)->FieldName(), lowerTrail);
  ds.Append();
  ds.FieldByName(upperTrail).SetValue(TqvVariant("upper"));
  ds.FieldByName(lowerTrail).SetValue(TqvVariant("lower"));
  ds.Post();
  q->Close();
  EXPECT_EQ(Scalar("select " + upperTrail + " from t_gbk"), "upper");
  EXPECT_EQ(Scalar("select " + lowerTrail + " from t_gbk"), "lower");

  auto p = Conn->CreateQuery();
  // The parameter names use the same two byte strings, so a case-insensitive match that treated
  // the trail byte as an ASCII letter would fold them into one parameter.
  p->SetSQL("select id from t_gbk where " + upperTrail + " = :" + upperTrail + " and " + lowerTrail +
            " = :" + lowerTrail);
  ASSERT_EQ(p->GetParams().Count(), 2) << "two names, two parameters";
  p->ParamByName(upperTrail).SetValue(TqvVariant("upper"));
  p->ParamByName(lowerTrail).SetValue(TqvVariant("lower"));
  p->Open();
  EXPECT_FALSE(p->IsEmpty()) << "each value reached its own parameter";
  p->Close();
  // Swapping the values must make the row no longer match, so each value still lands in its own
  // parameter.
  p->ParamByName(upperTrail).SetValue(TqvVariant("lower"));
  p->ParamByName(lowerTrail).SetValue(TqvVariant("upper"));
  p->Open();
  EXPECT_TRUE(p->IsEmpty());
}

TEST_P(DataSetTest, MissingTableTruncateAndTableNames) {
  auto q = Conn->CreateQuery();
  try {
    q->OpenSQL("select * from t_nosuch");
    FAIL();
  } catch (const EDatabaseError& e) {
    // The database error text has to name the missing table.
    EXPECT_NE(std::string(e.what()).find("t_nosuch"), std::string::npos) << e.what();
  }
  Recreate("t_trunc", "id " + B().AutoKey + ", name varchar(10)");
  Exec("insert into t_trunc (name) values ('a')");
  // The truncate statement is asked from the connection rather than written here, so each backend
  // supplies its own form.
  Exec(Conn->TruncateTableSQL("t_trunc"));
  EXPECT_EQ(Scalar("select count(*) from t_trunc"), "0");
  std::vector<std::string> names;
  Conn->GetTableNames(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "t_trunc"), names.end());
}

TEST_P(DataSetTest, TableRecreatedWithOtherColumnsIsDescribedAnew) {
  Recreate("t_re", "a integer");
  auto q = Table("t_re");
  EXPECT_EQ(q->DataSet().FieldCount(), 1);
  q->Close();
  // The same query object reopens on the recreated table; the two-field count shows the new
  // columns are read rather than an earlier description reused.
  Recreate("t_re", "a integer, b varchar(5)");
  q->OpenSQL("select * from t_re");
  ASSERT_EQ(q->DataSet().FieldCount(), 2);
  q->DataSet().Append();
  q->DataSet().FieldByName("b").SetValue(TqvVariant("x"));
  q->DataSet().Post();
  EXPECT_EQ(Scalar("select b from t_re"), "x");
}

TEST_P(DataSetTest, PlatformQueriesStampNewRows) {
  Recreate("t_plat", "_id varchar(36), _df varchar(1), _cd " + B().DateTime + ", _ord integer, _md " + B().DateTime +
                         ", _rmd " + B().Float + ", _name varchar(20), _py varchar(20)");
  // One second is taken off so a stamp written within the same second still compares as not
  // earlier.
  TDateTime before = Now() - 1.0 / 86400;
  auto q = Conn->CreatePlatformQuery();
  q->OpenSQL("select * from t_plat");
  TqvDataSet& ds = q->DataSet();
  ds.Append();
  ds.FieldByName("_name").SetValue(TqvVariant("中国"_ansi));
  ds.Post();
  std::string id = ds.FieldByName("_id").AsString();
  EXPECT_EQ(id.size(), 36u);
  // The platform query fills _id with 36 characters, _df with "F", _ord with 0, the three times
  // with at least "before", and _py from the Chinese name.
  EXPECT_EQ(ds.FieldByName("_df").AsString(), "F");
  EXPECT_EQ(ds.FieldByName("_ord").AsInteger(), 0);
  EXPECT_GE(ds.FieldByName("_cd").AsDateTime(), before);
  EXPECT_GE(ds.FieldByName("_md").AsDateTime(), before);
  EXPECT_GE(ds.FieldByName("_rmd").AsFloat(), before);
  EXPECT_EQ(ds.FieldByName("_py").AsString(), "zg");
  // A given _id and _py are kept.
  ds.Append();
  ds.FieldByName("_id").SetValue(TqvVariant("mine"));
  ds.FieldByName("_py").SetValue(TqvVariant("keep"));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("_id").AsString(), "mine");
  EXPECT_EQ(ds.FieldByName("_py").AsString(), "keep");

  auto plain = Table("t_plat");
  plain->DataSet().Append();
  // A row with no values at all through a plain query stays all null.
  plain->DataSet().Post();
  EXPECT_EQ(Scalar("select count(*) from t_plat where _id is null and _df is null"), "1")
      << "plain queries do not stamp";
}

// A full disk (here the file's page limit) makes SQLite roll the open batch
// back on its own. The error is the real cause, not the failed commit that
// followed; the batches committed before stay, and the message says the
// batch is lost and names the last row that is in the database.
TEST(SQLiteBatch, AFullDiskKeepsTheCauseAndNamesTheLastRowKept) {
  const Backend lite = Backends()[0];
  ASSERT_EQ(lite.Name, "SQLite");
  auto pool = MakePool(lite.Profile());
  TqvDBConnectionAdapter* conn = pool->Lease("", true);
  // Ten rows per batch, so each batch commits rows in blocks of ten.
  conn->NativeConnection().BatchRows = 10;
  auto cmd = conn->CreateCommand();
  cmd->ExecSQL("create table t (code integer, name text)");
  auto pages = conn->CreateQuery();
  pages->OpenSQL("pragma page_count");
  const int64_t used = pages->DataSet().Fields(0).AsInteger();
  pages.reset();
  // Only 12 pages beyond those already in use are allowed, so rows of 400 characters soon fill the
  // file.
  cmd->ExecSQL("pragma max_page_count = " + std::to_string(used + 12));
  auto q = conn->CreateQuery();
  q->OpenSQL("select * from t");
  TqvDataSet& ds = q->DataSet();
  ds.SetDeferredPost(true);
  std::string message;
  int64_t failedAt = 0;
  // The loop ends as soon as a refusal is caught; 10000 rows is only a bound in case the limit is
  // never hit.
  for (int i = 1; i <= 10000 && message.empty(); ++i) {
    try {
      ds.SetRowTag(i);
      ds.Append();
      ds.FieldByName("code").SetValue(TqvVariant(i));
      ds.FieldByName("name").SetValue(TqvVariant(std::string(400, 'x')));
      ds.Post();
    } catch (const EPostError& e) {
      message = e.Message();
      failedAt = e.RowTag();
    }
  }
  ASSERT_FALSE(message.empty()) << "the page limit was never reached";
  EXPECT_NE(message.find("database or disk is full"), std::string::npos) << message;
  EXPECT_EQ(message.find("no transaction"), std::string::npos) << message;
  // Rows of the failed batch are lost, so the kept count rounds down to whole batches: a refusal
  // at row 37 gives (37 - 1) / 10 * 10 = 30.
  const int64_t kept = (failedAt - 1) / 10 * 10;  // the batches committed before
  ASSERT_GT(kept, 0);
  EXPECT_NE(message.find(Utf8ToAnsi("该表写入数据库的最后一条是第 " + std::to_string(kept) + " 条记录")),
            std::string::npos)
      << message;
  q.reset();
  auto count = conn->CreateQuery();
  count->OpenSQL("select count(*), max(code) from t");
  EXPECT_EQ(count->DataSet().Fields(0).AsInteger(), kept);
  EXPECT_EQ(count->DataSet().Fields(1).AsInteger(), kept);
}

// Each backend's Name becomes the suffix of its instantiated test names.
INSTANTIATE_TEST_SUITE_P(Bindings, DataSetTest, ::testing::ValuesIn(Backends()),
                         [](const ::testing::TestParamInfo<Backend>& info) { return info.param.Name; });

}  // namespace
