// The exists rule's database mode against SQLite and, when the test
// command runs a PostgreSQL server (QV_TEST_PG), against PostgreSQL: the
// looked-up value is bound, never pasted into the statement, and failures
// stop the run with the wrapped message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "qvDBUrl.h"
#include "qvMQDB.h"
#include "validation_test_support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vtest::Check;
using vtest::Error;
using vtest::Sheets;

namespace {

// Name becomes the suffix of each parameterized test's name.
struct Database {
  std::string Name;
  // A pool on a fresh database (null when the server is not there); `table`
  // is the name to use for the lookup table.
  std::function<std::unique_ptr<TqvDBConnectionPool>()> Pool;
};

// Returns the text after "key=" up to the next space or the end. For "host=h port=5433 user=u" and
// key "port", it returns "5433". An absent key gives an empty string.
std::string PgParam(const std::string& info, const std::string& key) {
  size_t p = info.find(key + "=");
  if (p == std::string::npos) return {};
  p += key.size() + 1;
  return info.substr(p, info.find(' ', p) - p);
}

// SQLite is always available. PostgreSQL is available only when QV_TEST_PG is set, with its URL
// built from that variable's user, host, port and dbname values.
std::vector<Database> Databases() {
  return {
      {"SQLite",
       [] {
         std::string file = vtest::TestFileName(".db");
         // Deleting the file makes every SQLite pool start on an empty database.
         std::filesystem::remove(file);
         return CreateConnectionPoolFromUrl("sqlite:file:" + file + "?mode=rwc");
       }},
      {"PostgreSQL",
       []() -> std::unique_ptr<TqvDBConnectionPool> {
         const char* info = std::getenv("QV_TEST_PG");
         if (!info) return nullptr;
         return CreateConnectionPoolFromUrl("postgresql://" + PgParam(info, "user") + "@" + PgParam(info, "host") +
                                            ":" + PgParam(info, "port") + "/" + PgParam(info, "dbname"));
       }},
  };
}

// The table name includes the process id, so runs sharing one PostgreSQL server use different
// tables. The seeded codes include a quote, a percent sign and non-ASCII text.
class ExistsInDatabase : public ::testing::TestWithParam<Database> {
 protected:
  void SetUp() override {
    FPool = GetParam().Pool();
    // A skip in SetUp still leads to TearDown, which is why TearDown checks FPool.
    if (!FPool) GTEST_SKIP() << "QV_TEST_PG is not set";
    FTable = "qv_emp_" + std::to_string(getpid());
    Exec("drop table if exists " + FTable);
    Exec("create table " + FTable + " (EmpCode varchar(40), EmpName varchar(40))");
    // Seed values are converted to ANSI and pasted as literals with their quotes doubled.
    for (const char* code : {"E01", "O'Brien", "100%", "张三"})
      Exec("insert into " + FTable + " (EmpCode) values ('" + EscapeQuotes(Utf8ToAnsi(code)) + "')");
  }
  void TearDown() override {
    if (FPool) Exec("drop table if exists " + FTable);
  }

  // Each quote is doubled, and the search resumes two characters on so the pair is not found
  // again. "O'Brien" becomes "O''Brien".
  static std::string EscapeQuotes(std::string text) {
    for (size_t i = text.find('\''); i != std::string::npos; i = text.find('\'', i + 2)) text.insert(i, 1, '\'');
    return text;
  }
  // The command is destroyed in the inner block before its connection goes back to the pool.
  void Exec(const std::string& sql) {
    TqvDBConnectionAdapter* connection = FPool->Lease("", true);
    {
      auto command = connection->CreateCommand();
      command->ExecSQL(sql);
    }
    FPool->Release(connection, false);
  }
  std::string Rule(const std::string& table, const std::string& field = "EmpCode") {
    return R"x(<ExistsValidation Source="S" FieldName="Emp" LookupTableName=")x" + table + R"x(" LookupFieldName=")x" +
           field + R"x(" Desc="业务员“%s”不存在" DeleteDuplicateRec="True"/>)x";
  }

  std::unique_ptr<TqvDBConnectionPool> FPool;
  std::string FTable;
};

TEST_P(ExistsInDatabase, ValuesAreBoundAndMissingOnesReported) {
  auto out = Check(Rule(FTable),
                   Sheets{{"S",
                           {{"Emp"},
                            {"E01"},
                            {"O'Brien"},
                            {"E02"},
                            {"100%"},
                            {nullptr},
                            {"E02"},
                            {"x' or '1'='1"},
                            {"张三"},
                            {"E0_"}}}},
                   FPool.get());
  EXPECT_EQ(out.Failure, "");
  const char* e02 = "业务员“E02”不存在";
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 4, e02, "", 0, true}, Error{"S", 7, e02, "", 0, true},
                                      Error{"S", 8, "业务员“x' or '1'='1”不存在", "", 0, true},
                                      Error{"S", 10, "业务员“E0_”不存在", "", 0, true}));
  // The connection went back to the pool.
  ASSERT_GE(FPool->ConnectionCount(), 1);
  // Every connection the check leased must have been released.
  for (int i = 0; i < FPool->ConnectionCount(); ++i) EXPECT_FALSE(FPool->Connections(i)->InUse);
}

// The lookup table does not exist. The failure carries the sheet prefix and the table name, and
// connections are still returned.
TEST_P(ExistsInDatabase, AFailingQueryStopsTheRun) {
  auto out = Check(Rule(FTable + "_missing"), Sheets{{"S", {{"Emp"}, {"E01"}}}}, FPool.get());
  EXPECT_THAT(out.Failure, HasSubstr("验证“S”时发现"));
  EXPECT_THAT(out.Failure, HasSubstr(FTable + "_missing"));
  for (int i = 0; i < FPool->ConnectionCount(); ++i) EXPECT_FALSE(FPool->Connections(i)->InUse);
}

// Tests are named by database, e.g.
// Databases/ExistsInDatabase.ValuesAreBoundAndMissingOnesReported/SQLite.
INSTANTIATE_TEST_SUITE_P(Databases, ExistsInDatabase, ::testing::ValuesIn(Databases()),
                         [](const auto& info) { return info.param.Name; });

// Without a pool the run stops with a fixed message naming the table and field. With a pool on a
// path that cannot be opened, it stops with the connection failure.
TEST(ExistsInDatabaseWithout, NoPoolOrUnreachableDatabaseStopsTheRun) {
  const char* rule =
      R"x(<ExistsValidation Source="S" FieldName="Emp" LookupTableName="T" LookupFieldName="F" Desc="%s"/>)x";
  auto noPool = Check(rule, Sheets{{"S", {{"Emp"}, {"E01"}}}});
  EXPECT_EQ(noPool.Failure, "验证“S”时发现没有数据库连接，不能在数据库表“T”中查找“F”");

  auto unreachable = CreateConnectionPoolFromUrl("sqlite:" + vtest::TestFileName("/no/such/dir.db"));
  auto out = Check(rule, Sheets{{"S", {{"Emp"}, {"E01"}}}}, unreachable.get());
  EXPECT_THAT(out.Failure, HasSubstr("验证“S”时发现连接到帐套“”失败："));
}

}  // namespace
