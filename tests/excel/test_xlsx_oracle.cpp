// Differential test: every workbook of the shared .xlsx corpus (written by
// Excel) and the fixtures written by xlsxwriter, read by the project's
// reader and by python3-openpyxl (tools/xlsx-dump.py); every worksheet name
// and every cell's type (date cells included) and value must agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "qvCodePage.h"
#include "qvTestCommand.h"
#include "qvXlsxWorkbook.h"

namespace fs = std::filesystem;

namespace {

// Root of the shared directory, taken from the build's QV_SHARED_DIR macro; the corpus, the dump
// tool and the fixture writer are all found under it.
const fs::path kShared = QV_SHARED_DIR;
using qvtest::kPython;
using qvtest::Quote;
using qvtest::RunCommand;

// What openpyxl reported for one file. Status stays -1 until a marker line for the file is read.
// Names and Cells grow together, one entry per "sheet" line, so index i in both is the same
// worksheet. Each sheet maps (row, col) to the whole JSON object dumped for that cell.
struct OracleBook {
  int Status = -1;
  std::vector<std::string> Names;
  std::vector<std::map<std::pair<int, int>, nlohmann::json>> Cells;  // per sheet
};

// Runs the oracle over many files in one Python process (importing
// openpyxl once), each file's dump behind a marker line.
std::map<std::string, OracleBook> RunOracle(const std::vector<fs::path>& files) {
  // The loop runs xlsx-dump.py as __main__ once per file, with stdout captured and stderr dropped.
  // A 20-second SIGALRM raises Slow, a BaseException subclass, so an "except Exception" clause
  // does not catch it; that gives status 124. SystemExit keeps its code, and None becomes 0. Any
  // other exception gives 2. The marker line is printed before the captured dump.
  std::string script =
      "import io, runpy, signal, sys, contextlib\n"
      "class Slow(BaseException): pass\n"
      "def alarm(*a): raise Slow()\n"
      "signal.signal(signal.SIGALRM, alarm)\n"
      "tool = sys.argv[1]\n"
      "for f in sys.argv[2:]:\n"
      "    out = io.StringIO()\n"
      "    sys.argv = [tool, f]\n"
      "    signal.alarm(20)\n"
      "    try:\n"
      "        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):\n"
      "            runpy.run_path(tool, run_name='__main__')\n"
      "        status = 0\n"
      "    except SystemExit as e:\n"
      "        status = e.code or 0\n"
      "    except Slow:\n"
      "        status = 124\n"
      "    except Exception:\n"
      "        status = 2\n"
      "    signal.alarm(0)\n"
      "    print('\\x01' + f + '\\x01' + str(status))\n"
      "    sys.stdout.write(out.getvalue())\n";
  // Python gets the script through -c, the dump tool's path as sys.argv[1] and the files after it;
  // each argument is quoted for the shell.
  std::string cmd =
      std::string(kPython) + " -c " + Quote(script) + " " + Quote((kShared / "tools/xlsx-dump.py").string());
  for (const fs::path& f : files) cmd += " " + Quote(f.string());
  // Only stdout is read; the process's own exit status is not looked at, and each file's status
  // comes from its marker line.
  std::string out = RunCommand(cmd).Out;
  std::map<std::string, OracleBook> books;
  OracleBook* current = nullptr;
  size_t start = 0;
  // The output is split on '\n'; a last line without a newline still counts, because end falls
  // back to out.size().
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    // A marker line is "\x01<path>\x01<status>". The text between the two marker bytes picks the
    // book, and the rest is its status. For example, marker + "a.xlsx" + marker + "124" selects
    // books["a.xlsx"] with Status 124. The key is the path exactly as it was passed, which is how
    // CompareAll looks it up.
    if (!line.empty() && line[0] == '\x01') {
      size_t second = line.find('\x01', 1);
      current = &books[line.substr(1, second - 1)];
      current->Status = std::stoi(line.substr(second + 1));
      continue;
    }
    // Empty lines and lines before the first marker are skipped; every other line must be one JSON
    // object, and nlohmann::json::parse throws otherwise.
    if (!current || line.empty()) continue;
    nlohmann::json j = nlohmann::json::parse(line);
    // A "sheet" object opens a new sheet. Cell objects go to the sheet opened last, keyed by their
    // "r" and "c"; for a repeated position, the later object replaces the earlier one.
    if (j.contains("sheet")) {
      current->Names.push_back(j["sheet"]);
      current->Cells.emplace_back();
    } else {
      current->Cells.back()[{j["r"].get<int>(), j["c"].get<int>()}] = j;
    }
  }
  return books;
}

// Workbooks whose texts hold Office's "_xHHHH_" escapes: openpyxl leaves
// them as they stand in inline strings and some shared strings, and reads
// "_x005F_x005F_" (an escaped "_x005F_") as "_". The project's reader
// decodes them as Office does (its unit test shows each form); here such
// texts are left out of the comparison, every other cell of these files
// is compared.
bool OracleKeepsEscapes(const std::string& fileName) {
  // Matched on the bare file name only, so a file of the same name in any directory is treated the
  // same way.
  static const std::set<std::string> files = {"escapes09.xlsx",        "optimize06.xlsx",
                                              "optimize07.xlsx",       "shared_strings01.xlsx",
                                              "shared_strings02.xlsx", "shared_strings03.xlsx"};
  return files.count(fileName) > 0;
}

// Checks one file both ways. Each of the project reader's non-blank cells must be in the dump with
// the same type and value, and each dumped cell must be a non-blank cell of the reader.
void Compare(const fs::path& file, const OracleBook& oracle) {
  SCOPED_TRACE(file.string());
  bool keepsEscapes = OracleKeepsEscapes(file.filename().string());
  std::unique_ptr<TqvBiffWorkbook> book;
  std::string error;
  // Only EqvXlsFormatError is caught, and its message is kept for the assertions below; any other
  // exception ends the test.
  try {
    book = LoadXlsxWorkbook(TqvFileBytes::FromFile(file.string()));
  } catch (const EqvXlsFormatError& e) {
    error = e.what();
  }
  // When openpyxl timed out, the only check is that the project's reader loaded the file.
  if (oracle.Status == 124) {
    // openpyxl builds every empty cell up to the sheet's declared extent
    // (A1:XFD1048576 in some of Excel's files) and does not finish; the
    // project's reader holds only the cells present.
    ASSERT_NE(book, nullptr) << error;
    std::cout << "openpyxl too slow, compared nothing: " << file.filename().string() << "\n";
    return;
  }
  // The oracle's status is checked before the book, so a file openpyxl cannot read is reported as
  // such rather than as a reader failure.
  ASSERT_EQ(oracle.Status, 0) << "openpyxl refuses the file";
  ASSERT_NE(book, nullptr) << error;

  // Only worksheets are compared, in the book's order, matched by index to the oracle's sheet
  // list; sheets of other types are left out.
  std::vector<const TqvBiffSheet*> sheets;
  for (const auto& s : book->Sheets)
    if (s->Type == TqvSheetType::Worksheet) sheets.push_back(s.get());
  ASSERT_EQ(sheets.size(), oracle.Names.size());
  for (size_t i = 0; i < sheets.size(); ++i) {
    const TqvBiffSheet& s = *sheets[i];
    // Sheet names are converted with AnsiToUtf8 because the oracle's names are UTF-8 JSON strings.
    std::string ours = AnsiToUtf8(s.Name);
    EXPECT_EQ(ours, oracle.Names[i]);
    SCOPED_TRACE(ours);
    size_t compared = 0;
    for (const TqvBiffCell& c : s.Cells) {
      // Blank cells and empty-text cells are not counted. An oracle cell that matches only an
      // empty-text cell therefore passes the reverse loop below but makes the count check at the
      // end fail.
      if (c.Kind == TqvCellKind::Blank) continue;
      if (c.Kind == TqvCellKind::String && book->Strings[c.StringIndex].empty()) continue;
      std::string where = "cell (" + std::to_string(c.Row) + "," + std::to_string(c.Col) + ")";
      // The reader's unsigned row and column are cast to int to match the map's key; both sides
      // must number rows and columns the same way.
      auto x = oracle.Cells[i].find({static_cast<int>(c.Row), static_cast<int>(c.Col)});
      if (x == oracle.Cells[i].end()) {
        ADD_FAILURE() << where << " only in the project's reader";
        continue;
      }
      const nlohmann::json& j = x->second;
      std::string t = j["t"];
      switch (c.Kind) {
        case TqvCellKind::Number:
          // Date cells need the "date" type. The value may differ by up to 2e-8 days, which is
          // 2e-8 × 86400 ≈ 1.7 ms, and that covers openpyxl's rounding to microseconds.
          if (book->IsDateCell(c)) {
            EXPECT_EQ(t, "date") << where;
            // openpyxl goes through a datetime (microseconds) and back.
            if (j["v"].is_number()) {
              EXPECT_NEAR(c.Number, j["v"].get<double>(), 2e-8) << where;
            }
          } else {
            EXPECT_EQ(t, "number") << where;
            if (j["v"].is_number()) {
              // Plain numbers must be exactly the same double.
              EXPECT_EQ(c.Number, j["v"].get<double>()) << where;
            }
          }
          break;
        case TqvCellKind::String:
          EXPECT_EQ(t, "text") << where;
          // In the files listed by OracleKeepsEscapes, a text is skipped when either side contains
          // "_x"; all other texts, and all texts of other files, must be equal byte for byte in
          // UTF-8.
          if (j["v"].is_string() &&
              !(keepsEscapes && (j["v"].get<std::string>().find("_x") != std::string::npos ||
                                 AnsiToUtf8(book->Strings[c.StringIndex]).find("_x") != std::string::npos))) {
            EXPECT_EQ(AnsiToUtf8(book->Strings[c.StringIndex]), j["v"].get<std::string>()) << where;
          }
          break;
        case TqvCellKind::Boolean:
          EXPECT_EQ(t, "bool") << where;
          if (j["v"].is_boolean()) {
            // Any non-zero Code counts as TRUE.
            EXPECT_EQ(c.Code != 0, j["v"].get<bool>()) << where;
          }
          break;
        case TqvCellKind::Error:
          EXPECT_EQ(t, "error") << where;
          if (j["v"].is_string()) {
            // The reader's error code is turned into its text, such as "#N/A", before comparing.
            EXPECT_EQ(BiffErrorText(c.Code), j["v"].get<std::string>()) << where;
          }
          break;
        case TqvCellKind::Blank: break;
      }
      // Counts every cell found in the oracle, whether or not its type and value checks passed.
      ++compared;
    }
    // Reverse direction: each cell openpyxl dumped must exist in the reader's sheet and must not
    // be blank.
    for (const auto& [pos, j] : oracle.Cells[i]) {
      const TqvBiffCell* c = s.Find(static_cast<uint32_t>(pos.first), static_cast<uint32_t>(pos.second));
      EXPECT_TRUE(c && c->Kind != TqvCellKind::Blank)
          << "cell (" << pos.first << "," << pos.second << ") only in openpyxl: " << j.dump();
    }
    // Both loops together mean the reader and the oracle hold the same set of positions, apart
    // from the blank cells skipped above.
    EXPECT_EQ(compared, oracle.Cells[i].size());
  }
}

// The oracle is available when the dump script exists and the configured Python can import
// openpyxl.
bool HaveOracle() {
  return fs::exists(kShared / "tools/xlsx-dump.py") &&
         RunCommand(std::string(kPython) + " -c 'import openpyxl'").Status == 0;
}

// One Python run covers all files. oracle[f.string()] creates an entry with Status -1 when the
// output has no marker for f, so that file fails the Status == 0 assertion.
void CompareAll(const std::vector<fs::path>& files) {
  std::map<std::string, OracleBook> oracle = RunOracle(files);
  for (const fs::path& f : files) Compare(f, oracle[f.string()]);
}

}  // namespace

// Takes the .xlsx and .xlsm files directly in the corpus directory, without recursing, sorted so
// every run compares them in the same order; the test is skipped when the oracle or the corpus is
// absent.
TEST(XlsxOracle, CorpusWorkbooks) {
  if (!HaveOracle()) GTEST_SKIP() << "openpyxl or tools/xlsx-dump.py is not at hand";
  std::vector<fs::path> files;
  fs::path dir = kShared / "corpus/xlsx-excel";
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".xlsx" || e.path().extension() == ".xlsm") files.push_back(e.path());
  if (files.empty()) GTEST_SKIP() << "the shared corpus is absent";
  std::sort(files.begin(), files.end());
  CompareAll(files);
}

// Needs xlsxwriter and make-xlsx-fixtures.py as well as the oracle. Four workbooks are written
// into a temporary directory whose name includes the process id: the "edge" fixture in the default
// and the 1904 date systems, and the "large" fixture with and without --shared-strings.
TEST(XlsxOracle, XlsxwriterFixtures) {
  if (!HaveOracle() || RunCommand(std::string(kPython) + " -c 'import xlsxwriter'").Status != 0 ||
      !fs::exists(kShared / "tools/make-xlsx-fixtures.py"))
    GTEST_SKIP() << "the fixture writer is absent";
  fs::path dir = fs::temp_directory_path() / ("qv-xlsx-oracle-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string tool = std::string(kPython) + " " + Quote((kShared / "tools/make-xlsx-fixtures.py").string());
  std::vector<fs::path> files = {dir / "edge.xlsx", dir / "edge-1904.xlsx", dir / "large.xlsx", dir / "large-sst.xlsx"};
  ASSERT_EQ(RunCommand(tool + " edge " + Quote(files[0].string())).Status, 0);
  ASSERT_EQ(RunCommand(tool + " edge " + Quote(files[1].string()) + " --1904").Status, 0);
  ASSERT_EQ(RunCommand(tool + " large " + Quote(files[2].string()) + " 3000").Status, 0);
  ASSERT_EQ(RunCommand(tool + " large " + Quote(files[3].string()) + " 3000 --shared-strings").Status, 0);
  CompareAll(files);
  fs::remove_all(dir);
}
