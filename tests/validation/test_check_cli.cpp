// qvimport check on the example profiles, with workbooks made to match them:
// what a person reads, the JSON lines, the CSV report and the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "qvTestCommand.h"
#include "qvDBUrl.h"
#include "qvMQDB.h"
#include "validation_test_support.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vtest::Sheets;

namespace {

// The file is read in binary mode, so the CSV report's byte-order mark and \r\n line ends reach
// the comparisons unchanged.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs qvimport with the arguments (each quoted), stdout and stderr apart.
qvtest::CommandResult Qvimport(const std::vector<std::string>& args) {
  // Every argument goes through qvtest::Quote and gets a leading space. For {"check","--data","a
  // b.xls"}, the line becomes three quoted words, each preceded by a space.
  std::string line;
  for (const std::string& a : args) line += " " + qvtest::Quote(a);
  return qvtest::Qvimport(line);
}

// Example profiles are read from the source tree, so these tests check the profiles that are
// shipped.
std::string Example(const std::string& name) { return std::string(QV_SOURCE_DIR) + "/examples/profiles/" + name; }

const Sheets kEmployees = {
    {"部门", {{"部门名称", "负责人"}, {"销售部", "刘一"}, {"财务部", "陈二"}, {"研发部", nullptr}}},
    {"员工",
     {{"工号", "姓名", "性别", "身份证号", "部门", "基本工资"},
      {"E001", "张三", "男", "110101199001011234", "销售部", 8000},
      {"E002", "李四", "女", nullptr, "财务部", 9000.5},
      {"E001", "王五", "男", "11010119900101123", "研发部", 7000},
      {"E003", nullptr, "男", "110101199202022345", "市场部", "8k"},
      {"E004", "赵六", "未知", "110101199001011234", "销售部", "1,200"}}},
};

// Exit status 1 means errors were found, and stderr stays empty. The text format lists only sheets
// that have errors, each with its count, then the total. Here the errors appear in line order.
TEST(CheckCommand, EmployeesAsAPersonReadsThem) {
  std::string book = vtest::WriteWorkbook(kEmployees);
  qvtest::CommandResult r = Qvimport({"check", "--profile", Example("employees.xml"), "--data", book});
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out,
            "工作表“员工”：7 个错误\n"
            "  第 4 行  工号与第2行重复  （列“工号”，相关行 2，可删除的重复行）\n"
            "  第 4 行  身份证号必须是18位\n"
            "  第 5 行  “姓名”不能为空  （列“姓名”）\n"
            "  第 5 行  “基本工资”必须是数字  （列“基本工资”）\n"
            "  第 5 行  部门“市场部”不在部门表中  （列“部门”）\n"
            "  第 6 行  身份证号与第2行相同  （列“身份证号”，相关行 2）\n"
            "  第 6 行  性别只能是“男”或“女”\n"
            "共 7 个错误\n");
}

TEST(CheckCommand, JsonLinesAndCsvReportKeepTheRunsOrder) {
  std::string book = vtest::WriteWorkbook(kEmployees);
  std::string report = vtest::TestFileName(".csv");
  qvtest::CommandResult r = Qvimport(
      {"check", "--profile", Example("employees.xml"), "--data", book, "--format", "json", "--report", report});
  EXPECT_EQ(r.Status, 1) << r.Err;
  // Splits stdout at each '\n'. Text after the last newline would be dropped; JSON output ends
  // every object with one.
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = r.Out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.Out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(
      lines[0],
      R"({"sheet":"员工","line":4,"error":"工号与第2行重复","field":"工号","ref_line":2,"delete_duplicate":true})");
  EXPECT_EQ(
      lines[1],
      R"({"sheet":"员工","line":5,"error":"“姓名”不能为空","field":"姓名","ref_line":null,"delete_duplicate":false})");
  EXPECT_EQ(
      lines[6],
      R"({"sheet":"员工","line":5,"error":"部门“市场部”不在部门表中","field":"部门","ref_line":null,"delete_duplicate":false})");

  // The CSV starts with the UTF-8 byte-order mark and a header row, and every row ends in \r\n. A
  // missing related line or column is an empty field, and the delete mark is written as 是 or 否.
  std::string csv = Slurp(report);
  EXPECT_THAT(csv, StartsWith("\xEF\xBB\xBF工作表,行号,错误,列,相关行,可删除的重复行\r\n"
                              "员工,4,工号与第2行重复,工号,2,是\r\n"
                              "员工,5,“姓名”不能为空,姓名,,否\r\n"));
  EXPECT_THAT(csv, HasSubstr("员工,6,性别只能是“男”或“女”,,,否\r\n"));
}

// The Desc holds a comma and double quotes, given in the XML as &quot;. The CSV field is therefore
// wrapped in quotes, with each inner quote doubled.
TEST(CheckCommand, CsvFieldsWithSeparatorsAreQuoted) {
  std::string book = vtest::WriteWorkbook(Sheets{{"S", {{"N"}, {"a"}}}});
  std::string profile = vtest::WriteProfile(
      R"x(<ExpressionValidation Source="S" ErrorExpression="N = 'a'" Desc="含,逗号和&quot;引号&quot;"/>)x");
  std::string report = vtest::TestFileName(".csv");
  qvtest::CommandResult r = Qvimport({"check", "--profile", profile, "--data", book, "--report", report});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(Slurp(report),
            "\xEF\xBB\xBF工作表,行号,错误,列,相关行,可删除的重复行\r\nS,2,\"含,逗号和\"\"引号\"\"\",,,否\r\n");
}

TEST(CheckCommand, OpeningStockAndTheChosenTables) {
  std::string book = vtest::WriteWorkbook(
      Sheets{{"物料", {{"物料编码", "物料名称"}, {"M01", "螺丝"}, {"M02", "螺母"}, {"M01", "垫片"}}},
             {"期初库存",
              {{"仓库", "物料编码", "数量", "金额"},
               {"一号库", "M01", 10, 5.5},
               {"一号库", "M02", "十", 3},
               {"一号库", "M01", 2, nullptr},
               {"二号库", "M09", 1, 1}}}});
  qvtest::CommandResult all = Qvimport({"check", "--profile", Example("opening-stock.xml"), "--data", book});
  EXPECT_EQ(all.Status, 1);
  EXPECT_EQ(all.Out,
            "工作表“物料”：1 个错误\n"
            "  第 4 行  物料编码与第2行重复  （列“物料编码”，相关行 2，可删除的重复行）\n"
            "工作表“期初库存”：3 个错误\n"
            "  第 3 行  “数量”必须是数字  （列“数量”）\n"
            "  第 4 行  同一仓库的物料与第2行重复  （列“仓库”，相关行 2）\n"
            "  第 5 行  物料“M09”不在物料表中  （列“物料编码”）\n"
            "共 4 个错误\n");
  // With --tables only the named sheet is checked, so the total drops from 4 to 1.
  qvtest::CommandResult chosen =
      Qvimport({"check", "--profile", Example("opening-stock.xml"), "--data", book, "--tables", "物料"});
  EXPECT_EQ(chosen.Status, 1);
  EXPECT_THAT(chosen.Out, StartsWith("工作表“物料”：1 个错误\n"));
  EXPECT_THAT(chosen.Out, HasSubstr("共 1 个错误\n"));
}

Sheets SalesOrders(const char* salesman) {
  return Sheets{
      {"客户", {{"客户编码", "客户名称"}, {"C01", "甲公司"}, {"C02", "乙公司"}}},
      {"产品",
       {{"产品编码", "产品名称", "条形码", "产品类别"},
        {"P01", "苹果", "690001", "水果"},
        {"P02", "香蕉", "690002", "水果"}}},
      {"订单",
       {{"订单号", "客户编码", "业务员编码", "产品编码", "数量", "单价", "备注"},
        {"SO2024000001", "C01", "E01", "P01", 3, 2.5, nullptr},
        {"SO2024000001", "C01", salesman, "P02", 1, 4, nullptr}}},
  };
}

TEST(CheckCommand, SalesOrdersLookUpTheDatabase) {
  std::string db = vtest::TestFileName(".db");
  // Removes a file left by an earlier run; "create table" would fail if Employee already existed.
  std::filesystem::remove(db);
  {
    // mode=rwc lets SQLite create the file. The pool lives only in this block, so it is gone
    // before qvimport opens the same file.
    auto pool = CreateConnectionPoolFromUrl("sqlite:file:" + db + "?mode=rwc");
    TqvDBConnectionAdapter* connection = pool->Lease("", true);
    connection->CreateCommand()->ExecSQL("create table Employee (EmpCode varchar(20))");
    connection->CreateCommand()->ExecSQL("insert into Employee values ('E01')");
    pool->Release(connection, true);
  }
  qvtest::CommandResult clean = Qvimport({"check", "--profile", Example("sales-orders.xml"), "--data",
                                          vtest::WriteWorkbook(SalesOrders("E01")), "--db", "sqlite:" + db});
  // With E01 present in Employee no error is found: status 0 and a single summary line.
  EXPECT_EQ(clean.Status, 0) << clean.Err;
  EXPECT_EQ(clean.Out, "没有发现错误\n");

  std::string book = vtest::WriteWorkbook(SalesOrders("E77"));
  qvtest::CommandResult found =
      Qvimport({"check", "--profile", Example("sales-orders.xml"), "--data", book, "--db", "sqlite:" + db});
  EXPECT_EQ(found.Status, 1) << found.Err;
  EXPECT_EQ(found.Out, "工作表“订单”：1 个错误\n  第 3 行  业务员“E77”在数据库中不存在\n共 1 个错误\n");

  // Without a database the lookup cannot run: what was found before is
  // listed, the reason goes to stderr, and the status says failure.
  qvtest::CommandResult noDb = Qvimport({"check", "--profile", Example("sales-orders.xml"), "--data", book});
  EXPECT_EQ(noDb.Status, 2);
  EXPECT_EQ(noDb.Out, "");
  EXPECT_EQ(noDb.Err, "验证“订单”时发现没有数据库连接，不能在数据库表“Employee”中查找“EmpCode”\n");
}

// Status 2 covers a missing data file, a profile that cannot be loaded and an unknown --format. In
// the second case x.xls does not exist either, yet stderr reports the profile, so the profile is
// loaded first.
TEST(CheckCommand, FailuresExitWithTwo) {
  qvtest::CommandResult noFile =
      Qvimport({"check", "--profile", Example("employees.xml"), "--data", vtest::TestFileName(".none.xls")});
  EXPECT_EQ(noFile.Status, 2);
  EXPECT_THAT(noFile.Err, HasSubstr("不存在"));
  qvtest::CommandResult noProfile =
      Qvimport({"check", "--profile", vtest::TestFileName(".none.xml"), "--data", "x.xls"});
  EXPECT_EQ(noProfile.Status, 2);
  EXPECT_THAT(noProfile.Err, HasSubstr("帐套导入配置文件加载失败："));
  qvtest::CommandResult badFormat =
      Qvimport({"check", "--profile", Example("employees.xml"), "--data", "x.xls", "--format", "xml"});
  EXPECT_EQ(badFormat.Status, 2);
}

}  // namespace
