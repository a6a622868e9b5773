// Data as the user means it, end to end on SQLite and PostgreSQL: date cells
// of either date system into date and time columns, numbers in any form,
// Booleans, the one message for a value that does not fit (the same on both
// databases), and profiles saved as UTF-8.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "XlsxBuilder.h"
#include "import_test_support.h"

using namespace importtest;
using testing::ElementsAre;

namespace {

std::string ProfileXml(const std::string& tables, const std::string& encoding = "GBK") {
  return "<?xml version=\"1.0\" encoding=\"" + encoding +
         "\"?>\n<ProfileImport Source=\"xsl\" Target=\"db\">\n<Tables>\n" + tables +
         "</Tables>\n<Validations/>\n</ProfileImport>\n";
}

class ImportDataTest : public ImportTestBase {
 protected:
  std::string DateTime() const { return Db->IsPg() ? "timestamp" : "datetime"; }
  // An .xlsx workbook (read by content, whatever its name) with one sheet
  // "数据" given as its rows; styles 1, 2 and 3 show a date, a date and
  // time, and a time (built-in formats 14, 22 and 21).
  void XlsxData(const std::string& rows, bool date1904) {
    qvtest::XlsxBook b;
    b.Date1904 = date1904;
    b.Sheets = {{"数据", rows}};
    b.Styles =
        "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"22\"/><xf "
        "numFmtId=\"21\"/></cellXfs>";
    std::ofstream(Dir / "data.xls", std::ios::binary) << b.Bytes();
  }
};

// A number cell: its value, with a style.
std::string Num(const char* ref, const char* value, int style = 0) {
  return std::string("<c r=\"") + ref + "\"" + (style ? " s=\"" + std::to_string(style) + "\"" : "") + "><v>" + value +
         "</v></c>";
}
std::string Text(const char* ref, const char* text) {
  return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

const char* const kDateTables = R"X(
    <Table Source="数据" Target="t">
      <Field Source="编号" Target="id"/>
      <Field Source="日期" Target="d"/>
      <Field Source="时刻" Target="ts"/>
      <Field Source="时间" Target="tm"/>
      <Field Source="备用" Target="d2" UsePriorFieldsIfEmpty="日期"/>
    </Table>)X";

std::string DateHeader() {
  return "<row r=\"1\">" + Text("A1", "编号") + Text("B1", "日期") + Text("C1", "时刻") + Text("D1", "时间") +
         Text("E1", "备用") + "</row>";
}

// Day numbers of date, date-time and time cells in the 1900 and 1904 date
// systems; a number without a date format and a text date go in as well.
TEST_P(ImportDataTest, DateCellsOfBothDateSystemsIntoDateAndTimeColumns) {
  struct Case {
    bool Date1904;
    const char *Serial, *Stored;  // the date cell, and d as stored
    const char *DateTimeSerial, *StoredDateTime;
  };
  const Case cases[] = {
      {false, "45352", "2024-03-01", "45352.75", "2024-03-01 18:00:00"},
      {false, "59", "1900-02-28", "59.5", "1900-02-28 12:00:00"},
      {false, "61", "1900-03-01", "1", "1900-01-01 00:00:00"},
      {true, "43890", "2024-03-01", "0.25", "1904-01-01 06:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Serial) + (c.Date1904 ? " (1904)" : " (1900)"));
    Db->Exec("drop table if exists t; create table t (id integer, d date, ts " + DateTime() + ", tm time, d2 date)");
    Profile(ProfileXml(kDateTables));
    XlsxData(DateHeader() + "<row r=\"2\">" + Num("A2", "1") + Num("B2", c.Serial, 1) + Num("C2", c.DateTimeSerial, 2) +
                 Num("D2", "0.5", 3) +
                 "</row>"
                 // no date format, and a text date into the column the first falls back from
                 "<row r=\"3\">" +
                 Num("A3", "2") + Num("B3", c.Serial) + Text("C3", "2024-02-29 08:30:00") + Text("D3", "23:59:59") +
                 Text("E3", "2024-02-29") + "</row>",
             c.Date1904);
    ASSERT_EQ(Run(), "");
    EXPECT_THAT(Db->Rows("select id, cast(d as text), cast(ts as text), cast(tm as text), cast(d2 as text) from t "
                         "order by id"),
                ElementsAre(std::string("1|") + c.Stored + "|" + c.StoredDateTime + "|12:00:00|" + c.Stored,
                            std::string("2|") + c.Stored + "|2024-02-29 08:30:00|23:59:59|2024-02-29"));
  }
}

// Serial 60 of the 1900 system is the day that never was; a text that is
// no date is refused the same way.
TEST_P(ImportDataTest, ImpossibleDatesAreRefusedWithTheOneMessage) {
  struct Case {
    std::string Cell, Message;
  };
  const Case cases[] = {
      {Num("B2", "60", 1),
       "导入“t”数据中第 1 条记录时出错，“t”表字段“d”的值“60”不能转换为日期：id=“1” d=“60” d2=“60” ，值为空的字段：ts tm "},
      {Text("B2", "2024-02-30"),
       "导入“t”数据中第 1 条记录时出错，“t”表字段“d”的值“2024-02-30”不能转换为日期：id=“1” d=“2024-02-30” "
       "d2=“2024-02-30” ，值为空的字段：ts tm "},
  };
  for (const Case& c : cases) {
    Db->Exec("drop table if exists t; create table t (id integer, d date, ts " + DateTime() + ", tm time, d2 date)");
    Profile(ProfileXml(kDateTables));
    XlsxData(DateHeader() + "<row r=\"2\">" + Num("A2", "1") + c.Cell + "</row>", false);
    EXPECT_EQ(Run(), c.Message);
    EXPECT_EQ(Db->Value("select count(*) from t"), "0");
  }
}

// Numbers in every form into number columns; Boolean cells and the texts
// the Boolean conversion reads into a Boolean column, "maybe" refused.
TEST_P(ImportDataTest, NumbersAndBooleansAsTheUserMeansThem) {
  Db->Exec("create table t (id integer, big bigint, f double precision, b boolean)");
  Profile(ProfileXml(R"X(
    <Table Source="数据" Target="t">
      <Field Source="编号" Target="id"/>
      <Field Source="大数" Target="big"/>
      <Field Source="小数" Target="f"/>
      <Field Source="标志" Target="b"/>
    </Table>)X"));
  Book({{"数据",
         {{"编号", "大数", "小数", "标志"},
          {1, 1e15, 5e-5, true},
          {2, "1.5E3", -0.0, false},
          {3, "2e3", 1e308, "Yes"},
          {4, 7, "2.5E-3", "n"},
          {5, 8, 1, "0"},
          {6, 9, 2, "T"}}}});
  ASSERT_EQ(Run(), "");
  std::vector<std::string> rows = Db->Rows("select id, big, f, cast(b as integer) from t order by id");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].substr(0, 19), "1|1000000000000000|");
  EXPECT_THAT(rows[0], testing::EndsWith("|1"));
  EXPECT_THAT(rows[1], testing::MatchesRegex("2\\|1500\\|-?0(\\.0)?\\|0"));
  EXPECT_THAT(rows[2], testing::MatchesRegex("3\\|2000\\|1(\\.0)?e\\+308\\|1"));
  EXPECT_THAT(rows[3], testing::MatchesRegex("4\\|7\\|0\\.0025\\|0"));
  EXPECT_EQ(rows[4].back(), '0');
  EXPECT_EQ(rows[5].back(), '1');

  Db->Exec("delete from t");
  Book({{"数据", {{"编号", "大数", "小数", "标志"}, {1, 1, 1, "Y"}, {2, 2, 2, "maybe"}}}});
  EXPECT_EQ(Run(),
            "导入“t”数据中第 2 条记录时出错，“t”表字段“b”的值“maybe”不能转换为布尔值：id=“2” big=“2” f=“2” "
            "b=“maybe” ，值为空的字段：");
  EXPECT_EQ(Db->Value("select count(*) from t"), "1");
}

// A line that changes a stored row converts its values as an appended row
// does: a date cell, a Boolean text and a time reach the update statement
// typed, and "maybe" is refused with the same message.
TEST_P(ImportDataTest, ChangedRowsConvertLikeAppendedOnes) {
  const std::string tables = R"X(
    <Table Source="数据" Target="t" FieldName="code" KeyField="id" UniqueField="code" ImportMode="Update">
      <Field Source="编码" Target="code"/>
      <Field Source="日期" Target="d"/>
      <Field Source="标志" Target="b"/>
      <Field Source="时间" Target="tm"/>
    </Table>)X";
  const std::string header =
      "<row r=\"1\">" + Text("A1", "编码") + Text("B1", "日期") + Text("C1", "标志") + Text("D1", "时间") + "</row>";
  Db->Exec("create table t (id " + Db->AutoKey() +
           ", code varchar(10), d date, b boolean, tm time); insert into t (code) values ('A')");
  Profile(ProfileXml(tables));
  XlsxData(header + "<row r=\"2\">" + Text("A2", "A") + Num("B2", "43890", 1) + Text("C2", "yes") +
               Num("D2", "0.75", 3) + "</row>",
           true);
  ASSERT_EQ(Run(), "");
  EXPECT_EQ(Db->Value("select code, cast(d as text), cast(b as integer), cast(tm as text) from t"),
            "A|2024-03-01|1|18:00:00");
  XlsxData(header + "<row r=\"2\">" + Text("A2", "A") + Text("C2", "maybe") + "</row>", false);
  EXPECT_EQ(Run(),
            "导入“t”数据中第 1 条记录时出错，“t”表字段“b”的值“maybe”不能转换为布尔值：id=“1” code=“A” b=“maybe” "
            "，值为空的字段：d tm ");
}

// The same profile saved as UTF-8, as UTF-8 with a byte-order mark, and as
// GBK wrongly declared UTF-8: each imports the sheet it names.
TEST_P(ImportDataTest, Utf8AndMislabelledProfilesImport) {
  const std::string xml = ProfileXml(R"X(
    <Table Source="商品" Target="goods">
      <Field Source="名称" Target="name"/>
    </Table>)X",
                                     "UTF-8");
  const std::string bytes[] = {xml, "\xEF\xBB\xBF" + xml, Utf8ToAnsi(xml)};
  Book({{"商品", {{"名称"}, {"苹果"}}}});
  for (const std::string& b : bytes) {
    Db->Exec("drop table if exists goods; create table goods (name varchar(20))");
    std::ofstream(Dir / "profile.xml", std::ios::binary) << b;
    ASSERT_EQ(Run(), "");
    EXPECT_THAT(Db->Rows("select name from goods"), ElementsAre("苹果"));
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ImportDataTest, testing::Values(Kind::SQLite, Kind::PostgreSQL), KindName);

}  // namespace
