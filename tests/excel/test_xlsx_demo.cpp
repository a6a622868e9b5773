// The demo's workbooks saved as .xlsx by LibreOffice check and import as
// their .xls originals do: the same errors (line, column, message) and the
// same rows in every table.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvTestCommand.h"

namespace fs = std::filesystem;
using qvtest::CommandResult;
using qvtest::Quote;
using qvtest::Qvimport;
using qvtest::RunCommand;

namespace {

// Source-tree folder holding the two demo workbooks, the master-data.xml profile and schema.sql,
// all used as they are; only copies are converted.
const fs::path kDemo = fs::path(QV_SOURCE_DIR) / "examples/demo";

// Replaces every occurrence, searching again from just after the inserted text so a replacement
// that contains the searched text is not rescanned.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

class XlsxDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both tools are needed, so a machine without either skips the test instead of failing it.
    if (RunCommand("command -v soffice >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "LibreOffice is not installed";
    if (RunCommand("command -v sqlite3 >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "sqlite3 is not installed";
    // One folder per process, cleared first so files left by an earlier run with the same pid
    // cannot mix with this run's output.
    Dir = fs::temp_directory_path() / ("qv_xlsx_demo_" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "xls");
    for (const char* name : {"master-data.xls", "master-data-errors.xls"})
      fs::copy_file(kDemo / name, Dir / "xls" / name);
    // Converts both copies into Dir/xlsx under their own base names, which Check and Import rely
    // on, with a LibreOffice user profile of its own under Dir.
    std::string command = "cd " + Quote(Dir.string()) + " && soffice -env:UserInstallation=file://" +
                          (Dir / "lo").string() + " --headless --convert-to xlsx --outdir " +
                          Quote((Dir / "xlsx").string()) + " " + Quote((Dir / "xls/master-data.xls").string()) + " " +
                          Quote((Dir / "xls/master-data-errors.xls").string()) + " >/dev/null 2>&1";
    ASSERT_EQ(RunCommand(command).Status, 0);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // What `qvimport check` says about a workbook, its folder and extension
  // left out.
  std::string Check(const std::string& kind, const std::string& name) {
    // For example kind "xlsx" and name "master-data" give Dir/xlsx/master-data.xlsx.
    fs::path data = Dir / kind / (name + "." + kind);
    CommandResult r = Qvimport("check --profile " + Quote((kDemo / "master-data.xml").string()) + " --data " +
                               Quote(data.string()) + " --format json");
    // The full path is replaced before the bare file name: the other order would turn the path
    // into Dir/xlsx/master-data and leave the folder in, so the xls and xlsx outputs would never
    // compare equal.
    return std::to_string(r.Status) + "\n" + Replace(Replace(r.Out, data.string(), name), name + "." + kind, name);
  }

  // The rows without the times of day the import stamps them with.
  static std::string WithoutTimes(std::string rows) {
    auto digit = [&](size_t i) { return i < rows.size() && rows[i] >= '0' && rows[i] <= '9'; };
    // Removes each " HH:MM:SS" of nine characters; the bound keeps rows[i+3] and rows[i+6] in
    // range. For example "2024-01-05 10:22:33|x" becomes "2024-01-05|x".
    for (size_t i = 0; i + 9 <= rows.size(); ++i)
      if (rows[i] == ' ' && digit(i + 1) && digit(i + 2) && rows[i + 3] == ':' && digit(i + 4) && digit(i + 5) &&
          rows[i + 6] == ':' && digit(i + 7) && digit(i + 8))
        rows.erase(i, 9);
    return rows;
  }

  // Imports the workbook into a new database; every table's rows.
  std::string Import(const std::string& kind) {
    // A fresh database per kind, built from schema.sql, so the two imports cannot see each other's
    // rows.
    fs::path db = Dir / (kind + ".db");
    EXPECT_EQ(RunCommand("sqlite3 " + Quote(db.string()) + " < " + Quote((kDemo / "schema.sql").string())).Status, 0);
    CommandResult r =
        Qvimport("run --profile " + Quote((kDemo / "master-data.xml").string()) + " --data " +
                 Quote((Dir / kind / ("master-data." + kind)).string()) + " --db sqlite:" + Quote(db.string()));
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    std::string rows;
    // Ordered by the first column so the comparison does not depend on the order in which the
    // import inserted rows.
    for (const char* table : {"supplier", "category", "goods", "goods_price"})
      rows += RunCommand("sqlite3 " + Quote(db.string()) + " 'select * from " + table + " order by 1'").Out;
    return WithoutTimes(rows);
  }

  fs::path Dir;
};

TEST_F(XlsxDemo, SameErrorsAndRowsAsTheXlsOriginals) {
  const std::string xlsErrors = Check("xls", "master-data-errors");
  // The check of the errors workbook must end with status 1, so the two outputs compared below are
  // real error reports.
  EXPECT_EQ(xlsErrors.substr(0, 2), "1\n") << xlsErrors;
  EXPECT_EQ(Check("xlsx", "master-data-errors"), xlsErrors);
  EXPECT_EQ(Check("xlsx", "master-data"), Check("xls", "master-data"));
  const std::string rows = Import("xls");
  // More than 20 lines proves the import wrote rows, so two empty dumps cannot pass as equal.
  EXPECT_GT(std::count(rows.begin(), rows.end(), '\n'), 20);
  EXPECT_EQ(Import("xlsx"), rows);
}

}  // namespace
