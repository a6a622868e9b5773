// Differential test: every workbook of the shared corpus and the fixtures
// written by xlwt, read by the project's reader and by python3-xlrd
// (tools/xls-dump.py); every worksheet name and every cell's type and value
// must agree. Where xlrd refuses a file or reads it wrongly, the case below
// says so and what the project's reader does instead.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "qvBiffWorkbook.h"
#include "qvTestCommand.h"
#include "qvCodePage.h"

namespace fs = std::filesystem;

namespace {

const fs::path kShared = QV_SHARED_DIR;
using qvtest::kPython;

using OracleRun = qvtest::CommandResult;
using qvtest::Quote;
using qvtest::RunCommand;

// Reads the whole file into bytes through stream iterators. A path that cannot be opened gives an
// empty vector, and Load then gets that empty input.
std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Files the two readers see differently, and why.
struct Known {
  // When true, xlrd is expected to exit with status 2, and the project's reader need only load the
  // file. No names or cells are compared for such a file.
  bool XlrdRefuses = false;
  // Keyed by the position among worksheets only, counted the same way Compare counts them after
  // dropping other sheet types.
  std::map<size_t, std::string> SheetName;  // xlrd's name where it invents one
  // Printed with the failing assertion so the reader of the log sees which disagreement was
  // expected.
  const char* Why = "";
};

// Built once, on the first call, as a function-local static. It is looked up by bare file name, so
// a file with the same name in either corpus folder gets the same entry.
const std::map<std::string, Known>& KnownDifferences() {
  static const std::map<std::string, Known> known = {
      {"corrupted_error.xls",
       {true,
        {},
        "xlrd refuses the file because two streams share sectors; the Workbook stream's own chain is "
        "intact, so the project's reader reads it"}},
      {"invalid_formula.xls",
       {true,
        {},
        "xlrd fails inside its formula decompiler (an xlrd fault: cell values need no formula "
        "decompiling); the project's reader reads the cached results"}},
      {"biff4_no_format_no_window2.xls",
       {false,
        {{0, "Sheet 1"}},
        "a bare BIFF4 worksheet has no sheet name; xlrd calls it \"Sheet 1\", the "
        "project's reader \"Sheet1\""}},
  };
  return known;
}

// Runs the dump script and the project's reader on one file, then checks both ways. Each non-blank
// cell of ours must have an xlrd cell of matching type and value, and each xlrd cell must be a
// non-blank cell of ours. Worksheets are paired by position.
void Compare(const fs::path& file) {
  SCOPED_TRACE(file.string());
  std::string name = file.filename().string();
  auto it = KnownDifferences().find(name);
  // A file without an entry gets a default Known, so xlrd must read it and every sheet name must
  // match exactly.
  Known known = it != KnownDifferences().end() ? it->second : Known{};
  // The script's stderr is discarded, so a refusal shows only as its exit status.
  OracleRun oracle = RunCommand(std::string(kPython) + " " + Quote((kShared / "tools/xls-dump.py").string()) + " " +
                                Quote(file.string()) + " 2>/dev/null");
  std::unique_ptr<TqvBiffWorkbook> book;
  std::string error;
  // Only the format error is caught. Any other exception leaves Compare and fails the test as a
  // whole.
  try {
    book = TqvBiffWorkbook::Load(ReadFile(file));
  } catch (const EqvXlsFormatError& e) {
    error = e.what();
  }
  if (known.XlrdRefuses) {
    EXPECT_EQ(oracle.Status, 2) << "xlrd now reads the file: " << known.Why;
    EXPECT_NE(book, nullptr) << error;
    return;
  }
  ASSERT_EQ(oracle.Status, 0) << "xlrd refuses the file";
  ASSERT_NE(book, nullptr) << error;

  // Chart or other non-worksheet sheets are dropped here, so the script is expected to list
  // worksheets alone, in the same order.
  std::vector<const TqvBiffSheet*> sheets;
  for (const auto& s : book->Sheets)
    if (s->Type == TqvSheetType::Worksheet) sheets.push_back(s.get());
  std::vector<std::string> xlrdNames;
  // Per sheet: (row, col) -> xlrd's cell.
  std::vector<std::map<std::pair<int, int>, nlohmann::json>> xlrdCells;
  // Each output line is one JSON object. A line with "sheet" opens a new sheet; any other line is
  // a cell of the latest sheet, keyed by its "r" and "c". The npos check lets the last line end
  // without a newline.
  size_t start = 0;
  while (start < oracle.Out.size()) {
    size_t end = oracle.Out.find('\n', start);
    if (end == std::string::npos) end = oracle.Out.size();
    nlohmann::json j = nlohmann::json::parse(oracle.Out.substr(start, end - start));
    start = end + 1;
    if (j.contains("sheet")) {
      xlrdNames.push_back(j["sheet"]);
      xlrdCells.emplace_back();
    } else {
      xlrdCells.back()[{j["r"].get<int>(), j["c"].get<int>()}] = j;
    }
  }
  ASSERT_EQ(sheets.size(), xlrdNames.size());
  for (size_t i = 0; i < sheets.size(); ++i) {
    const TqvBiffSheet& s = *sheets[i];
    // Sheet names are held in the code page encoding and converted to UTF-8 before being compared
    // with xlrd's JSON strings.
    std::string ours = AnsiToUtf8(s.Name);
    auto renamed = known.SheetName.find(i);
    if (renamed == known.SheetName.end()) {
      EXPECT_EQ(ours, xlrdNames[i]);
    } else {
      // For a renamed sheet only xlrd's name is checked against the recorded one; the project's
      // own name is not compared.
      EXPECT_EQ(xlrdNames[i], renamed->second) << known.Why;
    }
    SCOPED_TRACE(ours);
    size_t compared = 0;
    for (const TqvBiffCell& c : s.Cells) {
      // Blank cells are skipped because the reverse check below rejects any xlrd cell that is
      // blank here. This means the dump is expected to list no blank cells.
      if (c.Kind == TqvCellKind::Blank) continue;
      auto x = xlrdCells[i].find({c.Row, c.Col});
      if (x == xlrdCells[i].end()) {
        ADD_FAILURE() << "cell (" << c.Row << "," << c.Col << ") only in the project's reader";
        continue;
      }
      const nlohmann::json& j = x->second;
      std::string t = j["t"];
      std::string where = "cell (" + std::to_string(c.Row) + "," + std::to_string(c.Col) + ")";
      switch (c.Kind) {
        case TqvCellKind::Number:
          // Either type is accepted because xlrd may type a date-formatted number as "date", while
          // the project's reader keeps it a Number. Only the double value is compared.
          EXPECT_TRUE(t == "number" || t == "date") << where << " " << t;
          if (j["v"].is_number()) {
            EXPECT_EQ(c.Number, j["v"].get<double>()) << where;
          }
          break;
        case TqvCellKind::String:
          EXPECT_EQ(t, "text") << where;
          if (j["v"].is_string()) {
            EXPECT_EQ(AnsiToUtf8(book->Strings[c.StringIndex]), j["v"].get<std::string>()) << where;
          }
          break;
        case TqvCellKind::Boolean:
          EXPECT_EQ(t, "bool") << where;
          if (j["v"].is_boolean()) {
            // A Boolean's Code counts as true when it is non-zero.
            EXPECT_EQ(c.Code != 0, j["v"].get<bool>()) << where;
          }
          break;
        case TqvCellKind::Error:
          EXPECT_EQ(t, "error") << where;
          if (j["v"].is_string()) {
            // The error code is turned into its display text before comparing.
            EXPECT_EQ(BiffErrorText(c.Code), j["v"].get<std::string>()) << where;
          }
          break;
        case TqvCellKind::Blank: break;
      }
      ++compared;
    }
    // Every cell xlrd sees is one of ours.
    for (const auto& [pos, j] : xlrdCells[i]) {
      const TqvBiffCell* c = s.Find(static_cast<uint32_t>(pos.first), static_cast<uint32_t>(pos.second));
      EXPECT_TRUE(c && c->Kind != TqvCellKind::Blank)
          << "cell (" << pos.first << "," << pos.second << ") only in xlrd: " << j.dump();
    }
    // compared counts our non-blank cells that xlrd also has. With the reverse loop above, this
    // makes the two cell sets equal in size as well as in members.
    EXPECT_EQ(compared, xlrdCells[i].size());
  }
}

// Gathers .xls files from both corpus folders, skipping any folder that is absent, and sorts them
// so that failures come in the same order on every run.
std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  for (const char* dir : {"corpus/xls", "corpus/xls-lo"}) {
    fs::path d = kShared / dir;
    if (!fs::is_directory(d)) continue;
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().extension() == ".xls") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The comparison needs both the dump script and an importable xlrd module. If either is lacking,
// the tests skip instead of failing.
bool HaveOracle() {
  return fs::exists(kShared / "tools/xls-dump.py") &&
         RunCommand(std::string(kPython) + " -c 'import xlrd'").Status == 0;
}

}  // namespace

TEST(XlsOracle, CorpusWorkbooks) {
  if (!HaveOracle()) GTEST_SKIP() << "xlrd or tools/xls-dump.py is not at hand";
  std::vector<fs::path> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "the shared corpus is absent";
  for (const fs::path& f : files) Compare(f);
}

TEST(XlsOracle, XlwtFixtures) {
  if (!HaveOracle() || !fs::exists(kShared / "tools/make-xls-fixtures.py"))
    GTEST_SKIP() << "the fixture writer is absent";
  // The process id in the folder name keeps concurrent test processes from writing the same
  // fixtures.
  fs::path dir = fs::temp_directory_path() / ("qv-xls-oracle-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string tool = std::string(kPython) + " " + Quote((kShared / "tools/make-xls-fixtures.py").string());
  ASSERT_EQ(RunCommand(tool + " edge " + Quote((dir / "edge.xls").string())).Status, 0);
  ASSERT_EQ(RunCommand(tool + " large " + Quote((dir / "large-2000.xls").string()) + " 2000").Status, 0);
  Compare(dir / "edge.xls");
  Compare(dir / "large-2000.xls");
  // Reached only when both comparisons return. A failed ASSERT inside this test returns early and
  // leaves the folder in place.
  fs::remove_all(dir);
}
