// qvimport import, run and eval as a user runs them, on SQLite: the summary
// line, the errors a check prints, the messages of a failed import, the exit
// statuses, and what --atomic and --tables do to the database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "import_test_support.h"
#include "qvTestCommand.h"

using namespace importtest;
using qvtest::CommandResult;
using qvtest::Qvimport;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The profile maps the sheet 类别 to category and 商品 to goods. sku comes from AutoIncWithPrefix(3,
// 'G'), which the first test expects as G001 and G002 for two rows. The NotNull on 名称 is the rule
// the failing tests break. The UniqueValidation's %d is filled with the earlier line, so the run
// test gets 编码与第2行重复.
const char* kProfile = R"X(<?xml version="1.0" encoding="GBK"?>
<ProfileImport Source="xsl" Target="db">
  <Tables>
    <Table Source="类别" Target="category"><Field Source="名称" Target="name"/></Table>
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/>
      <Field Source="名称" Target="name" NotNull="True"/>
      <Field Source="${AutoIncWithPrefix(3, 'G')}" Target="sku"/>
    </Table>
  </Tables>
  <Validations>
    <UniqueValidation Source="商品" UniqueFieldList="编码" Desc="编码与第%d行重复"/>
  </Validations>
</ProfileImport>
)X";

// Each test starts from a target that holds one old row per table, so the assertions can tell
// replaced, kept and untouched tables apart.
class QvimportCli : public ImportTestBase {
 protected:
  void SetUp() override {
    ImportTestBase::SetUp();
    // The rows 旧 and OLD are the baseline: when a test still sees only them, the import wrote
    // nothing to that table. code is the primary key of goods.
    Db->Exec(
        "create table category (name varchar(10)); insert into category values ('旧');"
        "create table goods (code varchar(10) primary key, name varchar(20) not null, sku varchar(10));"
        "insert into goods values ('OLD', '旧', null)");
    Profile(kProfile);
    // Each path is wrapped in single quotes for the shell. Tests append options to Args, and one
    // cuts it at "--db" to swap in another database.
    Args = "--profile '" + (Dir / "profile.xml").string() + "' --data '" + (Dir / "data.xls").string() +
           "' --db 'sqlite:" + (Dir / "target.db").string() + "'";
  }
  // Holds the options shared by every import and run call of a test.
  std::string Args;
};

TEST_P(QvimportCli, ImportPrintsItsSummary) {
  // One category row and two goods rows give the expected totals: tables 2, rows 3.
  Book({{"类别", {{"名称"}, {"水果"}}}, {"商品", {{"编码", "名称"}, {"A1", "苹果"}, {"A2", "梨"}}}});
  CommandResult r = Qvimport("import " + Args + " --format json");
  ASSERT_EQ(r.Status, 0) << r.Err;
  nlohmann::json summary = nlohmann::json::parse(r.Out);
  EXPECT_EQ(summary["tables"], 2);
  EXPECT_EQ(summary["rows"], 3);
  EXPECT_TRUE(summary["seconds"].is_number());
  EXPECT_EQ(r.Err, "");  // no terminal, no progress bars
  // Only A1 and A2 are left, so the import replaced the old OLD row. The sku counter starts at
  // G001 for the first row.
  EXPECT_THAT(Db->Rows("select code, name, sku from goods order by code"), ElementsAre("A1|苹果|G001", "A2|梨|G002"));

  // --tables limits the run to those sheets; text output.
  Book({{"类别", {{"名称"}, {"蔬菜"}}}, {"商品", {{"编码", "名称"}, {"B1", "桃"}}}});
  // Only 商品 is named, so category keeps 水果 from the first import even though the new book holds
  // 蔬菜. The summary then counts 1 table and 1 row.
  r = Qvimport("import " + Args + " --tables 商品");
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Without --format json the summary is one text line. The seconds are matched by a pattern
  // because the timing varies.
  EXPECT_THAT(r.Out, testing::MatchesRegex("数据导入成功：1 个表，1 行，费时 [0-9.]+ 秒\n"));
  EXPECT_THAT(Db->Rows("select name from category"), ElementsAre("水果"));
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("B1"));
}

TEST_P(QvimportCli, FailedImportSaysWhyAndAtomicChangesNothing) {
  // The empty 名称 of A2 breaks NotNull. The message counts data records, not sheet lines, so A2 is
  // record 2.
  Book({{"类别", {{"名称"}, {"水果"}}}, {"商品", {{"编码", "名称"}, {"A1", "苹果"}, {"A2", ""}}}});
  CommandResult r = Qvimport("import " + Args + " --atomic");
  // Status 2 marks a failed import. This differs from the 1 that later tests get for check errors
  // and rejected lines.
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "导入“goods”数据中第 2 条记录时出错，“名称”为空，请修正\n");
  // With --atomic both tables keep their old rows, even category, whose sheet came before the
  // failing one.
  EXPECT_THAT(Db->Rows("select name from category"), ElementsAre("旧"));
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("OLD"));

  // Without --atomic what was written before the failing line stays.
  r = Qvimport("import " + Args);
  EXPECT_EQ(r.Status, 2);
  // Without --atomic, category was already replaced, and goods keeps A1, the record before the
  // failing one.
  EXPECT_THAT(Db->Rows("select name from category"), ElementsAre("水果"));
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("A1"));

  EXPECT_EQ(Qvimport("import --profile x.xml --data y.xls").Status, 2);  // --db is required
  // Cutting Args before "--db" keeps the profile and data options. The oracle address is not
  // accepted, and the refusal must print a message.
  r = Qvimport("import " + Args.substr(0, Args.find("--db")) + " --db 'oracle://u@h/d'");
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err, "");
}

// A real full disk: a small tmpfs in a mount namespace of its own (skipped
// where none can be made). The cause is reported with the line, never "no
// transaction is active"; without --atomic the tables committed before stay
// and the lost batch is named, with --atomic nothing changes.
TEST_P(QvimportCli, AFullDiskReportsItsCauseWithAndWithoutAtomic) {
  // The target file has to live inside the small mount, which only makes sense for a SQLite file.
  if (GetParam() != Kind::SQLite) GTEST_SKIP() << "the disk of a SQLite file";
  std::vector<Row> goods = {{"编码", "名称"}};
  // These 6000 goods rows are enough to overflow the 96k tmpfs mounted below.
  for (int i = 0; i < 6000; ++i) goods.push_back({"A" + std::to_string(i), "商品名称" + std::to_string(i)});
  Book({{"类别", {{"名称"}, {"水果"}}}, {"商品", goods}});
  const std::filesystem::path mount = Dir / "small";
  std::filesystem::create_directories(mount);
  // Each mode works on a fresh tmpfs with a new copy of target.db, because every pass runs the
  // script in a new mount namespace.
  for (bool atomic : {false, true}) {
    SCOPED_TRACE(atomic ? "--atomic" : "batches");
    // exit 77 on a failed mount becomes a skip below. The status echo goes to stderr, after
    // qvimport's own messages. sqlite3 prints two counts to stdout: the categories other than 旧,
    // then all goods rows.
    const std::string script =
        "mount -t tmpfs -o size=96k tmpfs " + qvtest::Quote(mount.string()) + " 2>/dev/null || exit 77; cp " +
        qvtest::Quote((Dir / "target.db").string()) + " " + qvtest::Quote((mount / "t.db").string()) + "; " +
        qvtest::Quote(std::string(QV_BINARY_DIR) + "/bin/qvimport") + " import --profile " +
        qvtest::Quote((Dir / "profile.xml").string()) + " --data " + qvtest::Quote((Dir / "data.xls").string()) +
        " --db " + qvtest::Quote("sqlite:" + (mount / "t.db").string()) + (atomic ? " --atomic" : "") +
        "; echo \"status=$?\" >&2; sqlite3 " + qvtest::Quote((mount / "t.db").string()) +
        " \"select count(*) from category where name <> '旧'; select count(*) from goods\"";
    // unshare -m is tried first; -rm adds a user namespace where plain -m is not permitted.
    // Because of the ||, a 77 from the first attempt also triggers the second.
    CommandResult r = qvtest::RunCapturing("{ unshare -m sh -c " + qvtest::Quote(script) + " || unshare -rm sh -c " +
                                           qvtest::Quote(script) + "; }");
    // Status 77 arrives here only when the mount failed in both attempts.
    if (r.Status == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_THAT(r.Err, HasSubstr("status=2")) << r.Err;
    EXPECT_THAT(r.Err, HasSubstr("database or disk is full"));
    EXPECT_EQ(r.Err.find("no transaction"), std::string::npos) << r.Err;
    if (atomic) {                  // the line, when the disk fills before the final commit
      EXPECT_EQ(r.Out, "0\n1\n");  // as before: 旧 and OLD only
    } else {
      // The record where the disk filled is not fixed, so only the message prefix is checked.
      EXPECT_THAT(r.Err, HasSubstr("导入“goods”数据中第 "));
      EXPECT_THAT(r.Err, HasSubstr("数据库已自动撤销本批尚未提交的数据，该表本次没有数据写入数据库"));
      // the emptied categories got 水果 before the goods began; the emptied
      // goods lost their only batch
      EXPECT_EQ(r.Out, "1\n0\n");
    }
  }
}

TEST_P(QvimportCli, RunImportsOnlyAWorkbookWithoutErrors) {
  Book({{"类别", {{"名称"}, {"水果"}}}, {"商品", {{"编码", "名称"}, {"A1", "苹果"}, {"A1", "梨"}}}});
  CommandResult r = Qvimport("run " + Args + " --format json");
  // Status 1 marks a check error. The database keeps OLD because run stops before importing
  // anything.
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_EQ(nlohmann::json::parse(r.Out), nlohmann::json::parse(R"({"sheet":"商品","line":3,"error":"编码与第2行重复",
            "field":"编码","ref_line":2,"delete_duplicate":false})"));
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("OLD"));

  Book({{"类别", {{"名称"}, {"水果"}}}, {"商品", {{"编码", "名称"}, {"A1", "苹果"}, {"A2", "梨"}}}});
  r = Qvimport("run " + Args + " --format json");
  ASSERT_EQ(r.Status, 0) << r.Err;
  // 3 rows: 1 category row plus 2 goods rows.
  EXPECT_EQ(nlohmann::json::parse(r.Out)["rows"], 3);
  EXPECT_THAT(Db->Rows("select code from goods order by code"), ElementsAre("A1", "A2"));
}

using qvtest::HaveSchemaValidator;
using qvtest::SchemaComplaint;

// nlohmann::json::parse throws on an unreadable or empty file, which fails the calling test.
nlohmann::json ReadJson(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in);
}

TEST_P(QvimportCli, DryRunTellsWhatTheImportWouldDoAndChangesNothing) {
  if (!HaveSchemaValidator()) GTEST_SKIP() << "python3-jsonschema is not installed";
  // A2 has an empty 名称, and A3 comes after it, so the counts below show where the trial stopped.
  Book({{"类别", {{"名称"}, {"水果"}}}, {"商品", {{"编码", "名称"}, {"A1", "苹果"}, {"A2", ""}, {"A3", "梨"}}}});
  std::filesystem::path report = Dir / "run.json";
  CommandResult r = Qvimport("import " + Args + " --dry-run --report '" + report.string() + "'");
  // The trial exits 1 for the refused record, where a real import with the same data gave 2.
  EXPECT_EQ(r.Status, 1) << r.Err;
  // goods shows one insert: only A1 before the failing record. A3 is not counted. Here the error
  // is printed on stdout together with the summary.
  EXPECT_EQ(r.Out,
            "试运行，数据库没有改变：\n"
            "  category：新增 1 行，更新 0 行，跳过 0 行\n"
            "  goods：新增 1 行，更新 0 行，跳过 0 行\n"
            "导入“goods”数据中第 2 条记录时出错，“名称”为空，请修正\n");
  EXPECT_THAT(Db->Rows("select name from category"), ElementsAre("旧"));
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("OLD"));
  // An empty complaint means the report passed the schema.
  EXPECT_EQ(SchemaComplaint(report), "");
  nlohmann::json j = ReadJson(report);
  EXPECT_EQ(j["dryRun"], true);
  EXPECT_EQ(j["outcome"], "refused");
  EXPECT_EQ(j["failure"]["line"], 2);
  EXPECT_EQ(j["failure"]["table"], "goods");
  // tables[1] is goods, the second table in profile order.
  EXPECT_EQ(j["tables"][1]["refused"], 1);

  // Without the refused line the trial succeeds and still changes nothing.
  Book({{"类别", {{"名称"}, {"水果"}}}, {"商品", {{"编码", "名称"}, {"A1", "苹果"}}}});
  r = Qvimport("run " + Args + " --dry-run --format json");
  EXPECT_EQ(r.Status, 0) << r.Err;
  // With --format json the dry run prints the per-table counts instead of the text summary.
  EXPECT_EQ(nlohmann::json::parse(r.Out), nlohmann::json::parse(R"({"dryRun":true,"tables":[
            {"table":"category","inserted":1,"updated":0,"skipped":0,"refused":0},
            {"table":"goods","inserted":1,"updated":0,"skipped":0,"refused":0}]})"));
  EXPECT_THAT(Db->Rows("select code from goods"), ElementsAre("OLD"));
}

TEST_P(QvimportCli, RejectFileTakesTheRefusedLinesAndTheReportTellsTheRun) {
  if (!HaveSchemaValidator()) GTEST_SKIP() << "python3-jsonschema is not installed";
  Book({{"类别", {{"名称"}, {"水果"}}},
        {"商品", {{"编码", "名称"}, {"A1", "苹果"}, {"A2", ""}, {"A3", "梨"}, {"A4,\"x\"", ""}}}});
  std::filesystem::path rejects = Dir / "rejected.CSV", report = Dir / "run.json";
  CommandResult r =
      Qvimport("import " + Args + " --reject-file '" + rejects.string() + "' --report '" + report.string() + "'");
  // Status 1 here means some lines were rejected while the rest imported.
  EXPECT_EQ(r.Status, 1);
  EXPECT_THAT(r.Err, HasSubstr("2 行被拒绝"));
  // The rejected records are skipped, and the table goes on: A1 and A3 are written.
  EXPECT_THAT(Db->Rows("select code, name from goods order by code"), ElementsAre("A1|苹果", "A3|梨"));
  std::ifstream in(rejects, std::ios::binary);
  std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The reject file starts with the UTF-8 byte order mark, ends lines with CRLF, and adds a reason
  // column. A quote inside a quoted field is doubled, so A4,"x" becomes "A4,""x""".
  EXPECT_EQ(csv,
            "\xEF\xBB\xBF编码,名称,错误原因\r\n"
            "A2,,导入“goods”数据中第 2 条记录时出错，“名称”为空，请修正\r\n"
            "\"A4,\"\"x\"\"\",,导入“goods”数据中第 4 条记录时出错，“名称”为空，请修正\r\n");

  EXPECT_EQ(SchemaComplaint(report), "");
  nlohmann::json j = ReadJson(report);
  EXPECT_EQ(j["outcome"], "partial");
  EXPECT_EQ(j["rejected"], 2);
  // Rejected lines are not a failure, so the report has no failure entry.
  EXPECT_EQ(j["failure"], nullptr);
  EXPECT_EQ(j["tables"][1],
            nlohmann::json::parse(R"({"table":"goods","inserted":2,"updated":0,"skipped":0,"refused":2})"));
  EXPECT_EQ(j["workbook"]["name"], "data.xls");
  EXPECT_EQ(j["workbook"]["size"], std::filesystem::file_size(Dir / "data.xls"));
  // The first 64 characters of sha256sum output are the hex digest, before the file name.
  CommandResult sum = qvtest::RunCommand("sha256sum '" + (Dir / "data.xls").string() + "'");
  EXPECT_EQ(j["workbook"]["sha256"], sum.Out.substr(0, 64));
  EXPECT_EQ(j["database"], "sqlite:" + (Dir / "target.db").string());

  // The schema does catch a report that lacks a part.
  j.erase("tables");
  std::ofstream(Dir / "bad.json") << j.dump();
  EXPECT_NE(SchemaComplaint(Dir / "bad.json"), "");

  // A run that cannot start still leaves its report.
  r = Qvimport("import --profile '" + (Dir / "missing.xml").string() + "' --data '" + (Dir / "data.xls").string() +
               "' --db 'sqlite:" + (Dir / "target.db").string() + "' --report '" + report.string() + "'");
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(SchemaComplaint(report), "");
  EXPECT_EQ(ReadJson(report)["outcome"], "failed");

  // rejected.CSV was accepted above, but r.txt as a reject file is refused with status 2.
  EXPECT_EQ(Qvimport("import " + Args + " --reject-file '" + (Dir / "r.txt").string() + "'").Status, 2);
}

TEST_P(QvimportCli, EvalPrintsTypeAndValue) {
  // Each case pairs a command line with its exact stdout. Text output is type, a tab, then the
  // value.
  struct Case {
    const char* Args;
    const char* Out;
  } cases[] = {
      {"eval \"AutoInc(4)\"", "String\t0001\n"},
      {"eval \"GetPY('中华人民共和国')\" --format json", "{\"type\":\"String\",\"value\":\"zhrmghg\"}\n"},
      {"eval \"7 div 2\"", "Integer\t3\n"},
      {"eval \"7 div 2\" --format json", "{\"type\":\"Integer\",\"value\":3}\n"},
      {"eval \"1.5 * 3\"", "Float\t4.5\n"},
      {"eval \"1.5 * 3\" --format json", "{\"type\":\"Float\",\"value\":4.5}\n"},
      {"eval \"BoolToStr(2 > 1)\"", "String\tT\n"},
      {"eval \"2 > 1\" --format json", "{\"type\":\"Boolean\",\"value\":true}\n"},
      {"eval \"2 < 1\"", "Boolean\tFalse\n"},
  };
  // Every case must exit 0. The arguments are attached to each failure so a failing case can be
  // named.
  for (const Case& c : cases) {
    CommandResult r = Qvimport(c.Args);
    EXPECT_EQ(r.Status, 0) << c.Args << r.Err;
    EXPECT_EQ(r.Out, c.Out) << c.Args;
  }
  // Source names a field, and eval has no row to take one from, so the expression fails with
  // status 2.
  CommandResult bad = Qvimport("eval \"Source('单价')\"");
  EXPECT_EQ(bad.Status, 2);
  EXPECT_EQ(bad.Err, "表达式“Source('单价')”计算出错，不能处理符号“SOURCE”，因为字段“单价”不存在\n");
  // An empty expression is refused with status 2.
  EXPECT_EQ(Qvimport("eval \"\"").Status, 2);
}

// Only SQLite is instantiated here. The full-disk test still checks the kind itself.
INSTANTIATE_TEST_SUITE_P(Databases, QvimportCli, testing::Values(Kind::SQLite), KindName);

// Any database with an ODBC driver: odbc:CONNECTION-STRING with the password
// from QV_DB_PASSWORD, here the test server through PostgreSQL's driver
// (registered in the build folder's odbcinst.ini).
class QvimportOdbc : public ImportTestBase {
 protected:
  void SetUp() override {
    ImportTestBase::SetUp();
    // When the base setup skipped, nothing is created.
    if (IsSkipped()) return;
#ifndef QV_HAVE_PSQLODBC
    GTEST_SKIP() << "no PostgreSQL ODBC driver";
#endif
    // ODBCSYSINI points unixODBC at the build folder's configuration directory, and ODBCINSTINI
    // names the driver file inside it.
    setenv("ODBCSYSINI", QV_BINARY_DIR "/tests/db/odbc", 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    dbtest::PgAdmin admin;
    // The role is dropped first so that a rerun does not fail on an existing role.
    admin.Exec("drop role if exists qv_cli");
    admin.Exec("create role qv_cli login password 'cli-Secret9'");
    // The grant on sequences is needed because id is serial and draws from a sequence on insert.
    Db->Exec(
        "create table goods (id serial primary key, code varchar(10) unique, name varchar(20), "
        "made date, price numeric(10,2)); grant usage on schema public to qv_cli; grant all on all tables in schema public to qv_cli;"
        "grant all on all sequences in schema public to qv_cli");
    Profile(R"X(<?xml version="1.0" encoding="GBK"?>
<ProfileImport Source="xsl" Target="db">
  <Tables>
    <Table Source="商品" Target="goods">
      <Field Source="编码" Target="code"/><Field Source="名称" Target="name"/>
      <Field Source="日期" Target="made"/><Field Source="价格" Target="price"/>
    </Table>
  </Tables>
  <Validations/>
</ProfileImport>
)X");
    // The connection string has no PWD, so the password has to come from QV_DB_PASSWORD.
    Url = "odbc:Driver={qvPostgreSQL};Server=127.0.0.1;Port=" + dbtest::PgParam("port") +
          ";Database=" + dbtest::PgDatabase() + ";UID=qv_cli";
    Args = "--profile '" + (Dir / "profile.xml").string() + "' --data '" + (Dir / "data.xls").string() + "' --db '" +
           Url + "'";
  }
  std::string Url, Args;
};

TEST_P(QvimportOdbc, ImportsThroughAConnectionString) {
  // 2.675 goes into numeric(10,2) and is expected back as 2.68. The empty date is expected to
  // print as ~.
  Book({{"商品", {{"编码", "名称", "日期", "价格"}, {"A1", "苹果", "2024-04-03", "2.675"}, {"A2", "梨", "", "3"}}}});
  CommandResult r = Qvimport("import " + Args);
  EXPECT_EQ(r.Status, 2) << "no password given";
  EXPECT_THAT(r.Err, HasSubstr("no password supplied"));

  // Dropping the last character removes the closing quote, so ;PWD=... lands inside the quoted
  // value. The message must name QV_DB_PASSWORD and never echo the password.
  r = Qvimport("import " + Args.substr(0, Args.size() - 1) + ";PWD=cli-Secret9'");
  EXPECT_EQ(r.Status, 2);
  EXPECT_THAT(r.Err, HasSubstr("QV_DB_PASSWORD"));
  EXPECT_THAT(r.Err, testing::Not(HasSubstr("cli-Secret9")));

  // The variable is set only around this one call, then removed.
  setenv("QV_DB_PASSWORD", "cli-Secret9", 1);
  r = Qvimport("import " + Args);
  unsetenv("QV_DB_PASSWORD");
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_THAT(Db->Rows("select code, name, to_char(made, 'YYYY-MM-DD'), price from goods order by code"),
              ElementsAre("A1|苹果|2024-04-03|2.68", "A2|梨|~|3.00"));
}

INSTANTIATE_TEST_SUITE_P(Databases, QvimportOdbc, testing::Values(Kind::PostgreSQL), KindName);

}  // namespace

// A password written into the --db value is refused, and no message shows it,
// whatever form the value has (stderr of scheduled jobs is logged).
TEST(QvimportMessages, NoPasswordReachesStderr) {
  // The list covers URL, query-parameter, ODBC and key=value forms. One password contains an @,
  // and the ODBC one is a braced value with a semicolon. None of its characters may appear in
  // stderr.
  for (const char* db : {"postgresql://imp:s3@cret@127.0.0.1/erp", "postgresql://imp@127.0.0.1/erp?password=s3cret",
                         "mssql://sa@127.0.0.1/erp?PWD=s3cret", "postgresql:/imp:s3cret@127.0.0.1/erp",
                         "imp:s3cret@127.0.0.1/erp", "odbc:DSN=erp;UID=sa;PWD={s3;cret}", "host=h password=s3cret"}) {
    CommandResult r = Qvimport("import --profile p.xml --data d.xls --db " + qvtest::Quote(db));
    EXPECT_EQ(r.Status, 2) << db;
    EXPECT_THAT(r.Err, HasSubstr("数据库地址")) << db;
    EXPECT_EQ(r.Err.find("s3"), std::string::npos) << r.Err;
  }
  // what the parser could not take, it echoes: masked too
  CommandResult r = Qvimport("import --profile p.xml --data d.xls --db sqlite:x.db postgresql://imp:s3cret@h/erp");
  EXPECT_EQ(r.Status, 2);
  EXPECT_THAT(r.Err, HasSubstr("postgresql://imp:***@h/erp"));
  EXPECT_EQ(r.Err.find("s3cret"), std::string::npos) << r.Err;
}
