// qvimport dump and version as a user runs them: JSON and text lines of a
// workbook as the engine reads them, messages on stderr, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "XlsBuilder.h"
#include "XlsxBuilder.h"
#include "qvTestCommand.h"

using namespace xlstest;
using qvtest::CommandResult;
using qvtest::Qvimport;
namespace fs = std::filesystem;

namespace {

Record Str(uint16_t row, uint16_t col, const std::u16string& s) {
  Bytes b = Cell(row, col);
  Bytes u = Unicode8(s);
  b.insert(b.end(), u.begin(), u.end());
  return {0x0204, b};
}
Record Num(uint16_t row, uint16_t col, double v) {
  Bytes b = Cell(row, col);
  PutF64(b, v);
  return {0x0203, b};
}

class QvimportDump : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("qvimport-dump-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    Bytes stream = WorkbookStream(
        0x0600, {},
        {{u"商品", "", {Str(0, 0, u"编码"), Str(0, 1, u"单价"), Str(1, 0, u" A1 "), Num(1, 1, 3.0), Num(3, 1, 0.5)}},
         {u"空表", "", {Str(0, 1, u"不在A1")}},
         {u"Sheet2", "", {}},
         {u"Sheet3", "", {{0x0201, Cell(2, 2)}}}});  // a formatted blank cell only
    stream.resize(4096, 0);
    Bytes file = CompoundFile({{u"Workbook", stream}}).File;
    Book = (Dir / "数据.xls").string();
    std::ofstream(Book, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  void TearDown() override { fs::remove_all(Dir); }
  fs::path Dir;
  std::string Book;
};

}  // namespace

TEST_F(QvimportDump, JsonLinesOfOneSheet) {
  CommandResult r = Qvimport("dump --data '" + Book + "' --sheet 商品 --format json");
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  while (start < r.Out.size()) {
    size_t end = r.Out.find('\n', start);
    lines.push_back(nlohmann::json::parse(r.Out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            nlohmann::json::parse(R"({"sheet":"商品","line":1,"values":["编码","单价"],"types":["text","text"]})"));
  EXPECT_EQ(lines[1],
            nlohmann::json::parse(R"({"sheet":"商品","line":2,"values":["A1","3"],"types":["text","number"]})"));
  EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"sheet":"商品","line":3,"values":["",""],"types":["empty","empty"]})"));
  EXPECT_EQ(lines[3],
            nlohmann::json::parse(R"({"sheet":"商品","line":4,"values":["","0.5"],"types":["empty","number"]})"));
  CommandResult empty = Qvimport("dump --data '" + Book + "' --sheet sheet2 --format json");
  EXPECT_EQ(empty.Status, 0) << empty.Err;
  EXPECT_EQ(nlohmann::json::parse(empty.Out), nlohmann::json::parse(R"({"sheet":"Sheet2","empty":true})"));
}

// A small workbook with one cell far outside the format's 256 columns is a
// format error, not a sheet 65,536 columns wide (gigabytes of dump output,
// thousands of check errors); the last column is still read.
TEST_F(QvimportDump, ACellBeyondTheLastColumnIsAFormatError) {
  const fs::path wide = Dir / "wide.xls";
  Bytes stream =
      WorkbookStream(0x0600, {}, {{u"S", "", {Str(0, 0, u"编码"), Str(0, 255, u"末列"), Num(1, 0xFFFF, 1)}}});
  stream.resize(4096, 0);
  Bytes file = CompoundFile({{u"Workbook", stream}}).File;
  std::ofstream(wide, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  CommandResult r = Qvimport("dump --data '" + wide.string() + "'");
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(r.Err.find("第1个工作表的NUMBER记录：单元格位置超出工作表范围（第2行第65536列"), std::string::npos)
      << r.Err;

  stream = WorkbookStream(0x0600, {}, {{u"S", "", {Str(0, 0, u"编码"), Str(0, 255, u"末列"), Num(1, 255, 1)}}});
  stream.resize(4096, 0);
  file = CompoundFile({{u"Workbook", stream}}).File;
  std::ofstream(wide, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  r = Qvimport("dump --data '" + wide.string() + "'");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("末列"), std::string::npos);
  EXPECT_LT(r.Out.size(), 2000u);
}

TEST_F(QvimportDump, TextOfEverySheetAndItsFailures) {
  CommandResult r = Qvimport("dump --data '" + Book + "'");
  EXPECT_EQ(r.Status, 2);  // the second sheet is no table; the empty ones are shown empty
  EXPECT_EQ(r.Out, "== 商品\n1\t编码\t单价\n2\tA1\t3\n3\t\t\n4\t\t0.5\n== Sheet2\n(空)\n== Sheet3\n(空)\n");
  EXPECT_EQ(r.Err, "Excel文件“" + Book + "”中工作表“空表”必须至少有一行来定义字段列表\n");
  CommandResult missing = Qvimport("dump --data /no/such.xls");
  EXPECT_EQ(missing.Status, 2);
  EXPECT_EQ(missing.Err, "Excel文件“/no/such.xls”不存在\n");
  const std::string folder = fs::temp_directory_path().string();
  CommandResult folderGiven = Qvimport("dump --data '" + folder + "'");
  EXPECT_EQ(folderGiven.Status, 2);
  EXPECT_EQ(folderGiven.Err, "“" + folder + "”是文件夹，不是Excel文件\n");
  EXPECT_EQ(Qvimport("dump").Status, 2);  // --data is required
  CommandResult version = Qvimport("version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("qvimport ", 0), 0u);
}

TEST_F(QvimportDump, XlsxAndCsvGiveTheLinesOfTheSameXls) {
  // The first sheet of the .xls above, as Excel writes it in .xlsx (shared
  // strings, a number as "3.0"), and as .csv with semicolons.
  qvtest::XlsxBook x;
  x.SharedStrings = "<si><t>编码</t></si><si><t>单价</t></si><si><t xml:space=\"preserve\"> A1 </t></si>";
  x.Sheets = {{"商品",
               "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>"
               "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>2</v></c><c r=\"B2\"><v>3.0</v></c></row>"
               "<row r=\"4\"><c r=\"B4\"><v>0.5</v></c></row>"}};
  fs::path xlsx = Dir / "数据.xlsx";
  std::ofstream(xlsx, std::ios::binary) << x.Bytes();
  fs::path csv = Dir / "商品.csv";
  std::ofstream(csv, std::ios::binary) << "编码;单价\r\n A1 ;3\r\n;\r\n;0.5\r\n";
  std::string expected = "== 商品\n1\t编码\t单价\n2\tA1\t3\n3\t\t\n4\t\t0.5\n";
  for (const fs::path& f : {xlsx, csv}) {
    CommandResult r = Qvimport("dump --data '" + f.string() + "' --sheet 商品");
    EXPECT_EQ(r.Status, 0) << f << r.Err;
    EXPECT_EQ(r.Out, expected) << f;
  }
  // A separator given that the file does not use: one column.
  CommandResult given = Qvimport("dump --data '" + csv.string() + "' --separator ,");
  EXPECT_EQ(given.Status, 0) << given.Err;
  EXPECT_EQ(given.Out.substr(0, given.Out.find('\n', given.Out.find('\n') + 1)), "== 商品\n1\t编码;单价");
}

// A number cell shown as a date or time is typed "date": the built-in dates
// (14, and the Chinese 27-36 and 50-58) and custom date codes; other number
// formats stay "number". The value is the cell's day number.
TEST_F(QvimportDump, DateFormattedNumbersAreTypedAsDates) {
  qvtest::XlsxBook x;
  x.Styles =
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0.00&quot;d&quot;\"/></numFmts>"
      "<cellXfs count=\"7\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"31\"/><xf numFmtId=\"57\"/>"
      "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"4\"/></cellXfs>";
  std::string header = "<row r=\"1\">", values = "<row r=\"2\">";
  for (int i = 0; i < 7; ++i) {
    std::string col(1, static_cast<char>('A' + i));
    header += "<c r=\"" + col + "1\" t=\"inlineStr\"><is><t>c" + std::to_string(i) + "</t></is></c>";
    values += "<c r=\"" + col + "2\" s=\"" + std::to_string(i) + "\"><v>45352</v></c>";
  }
  x.Sheets = {{"日期", header + "</row>" + values + "</row>"}};
  fs::path xlsx = Dir / "日期.xlsx";
  std::ofstream(xlsx, std::ios::binary) << x.Bytes();
  CommandResult r = Qvimport("dump --data '" + xlsx.string() + "' --format json");
  ASSERT_EQ(r.Status, 0) << r.Err;
  nlohmann::json line = nlohmann::json::parse(r.Out.substr(r.Out.find('\n') + 1));
  EXPECT_EQ(line["types"], nlohmann::json::parse(R"(["number","date","date","date","date","number","number"])"));
  EXPECT_EQ(line["values"][1], "45352");
}
