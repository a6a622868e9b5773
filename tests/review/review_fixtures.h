// Shared material of the correction-window and dedupe tests: the fixture
// workbook (written by xlwt), the profile that checks it, a private folder,
// and the independent reader (xls-dump.py, xlrd) for saved files.
#pragma once

#include "qvTestCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qvCodePage.h"

namespace reviewtest {

namespace fs = std::filesystem;

using qvtest::kPython;

using RunResult = qvtest::CommandResult;
using qvtest::Quote;
using qvtest::RunCommand;

// A folder of its own, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    static int counter = 0;
    FPath = fs::temp_directory_path() /
            ("qv-review-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// Writes the fixture workbook (see make-review-fixtures.py); false when
// xlwt is missing.
inline bool MakeWorkbook(const fs::path& file) {
  const std::string script = std::string(QV_SOURCE_DIR) + "/tests/review/make-review-fixtures.py";
  return RunCommand(std::string(kPython) + " " + Quote(script) + " " + Quote(file.string()) + " 2>&1").Status == 0;
}

// The profile that checks the fixture: two unique rules on Sheet1 (编码
// first, then 名称) that may delete duplicates when `deleteDuplicates`, a
// unique rule on Sheet2.Code, an expression rule on Sheet2.Qty and a unique
// rule on Sheet3.Code. Written as the program reads profiles: GBK bytes.
inline void WriteProfile(const fs::path& file, bool deleteDuplicates = true) {
  const std::string del = deleteDuplicates ? " DeleteDuplicateRec=\"True\"" : "";
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n"
      "<ProfileImport Source=\"xsl\" Target=\"db\" Desc=\"测试\">\r\n"
      "  <Validations>\r\n"
      "    <UniqueValidation Source=\"Sheet1\" UniqueFieldList=\"编码\" Desc=\"编码与第%d行重复\"" +
      del +
      "/>\r\n"
      "    <UniqueValidation Source=\"Sheet1\" UniqueFieldList=\"名称\" Desc=\"名称与第%d行重复\"" +
      del +
      "/>\r\n"
      "    <UniqueValidation Source=\"Sheet2\" UniqueFieldList=\"Code\" Desc=\"Code与第%d行重复\"/>\r\n"
      "    <ExpressionValidation Source=\"Sheet2\" ErrorExpression=\"Qty &lt; 0\" Desc=\"数量不能为负\"/>\r\n"
      "    <UniqueValidation Source=\"Sheet3\" UniqueFieldList=\"Code\" Desc=\"Code与第%d行重复\"/>\r\n"
      "  </Validations>\r\n"
      "</ProfileImport>\r\n";
  std::ofstream out(file, std::ios::binary);
  out << Utf8ToAnsi(xml);
}

// A saved workbook as the independent reader sees it: per sheet, the rows
// of cell texts (numbers as xlrd prints them, dates as day numbers).
using SheetRows = std::vector<std::vector<std::string>>;
struct Dump {
  int Status = -1;
  std::map<std::string, SheetRows> Sheets;  // UTF-8 names
  std::vector<std::string> Order;
};

inline Dump XlrdDump(const fs::path& file) {
  Dump d;
  const RunResult r = RunCommand(std::string(kPython) + " " + Quote(std::string(QV_SHARED_DIR) + "/tools/xls-dump.py") +
                                 " " + Quote(file.string()) + " 2>&1");
  d.Status = r.Status;
  if (r.Status != 0) return d;
  std::string sheet;
  size_t start = 0;
  while (start < r.Out.size()) {
    size_t end = r.Out.find('\n', start);
    if (end == std::string::npos) end = r.Out.size();
    const std::string line = r.Out.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const nlohmann::json j = nlohmann::json::parse(line);
    if (j.contains("sheet")) {
      sheet = j["sheet"].get<std::string>();
      d.Order.push_back(sheet);
      d.Sheets[sheet].assign(j["nrows"].get<size_t>(), {});
      continue;
    }
    SheetRows& rows = d.Sheets[sheet];
    const size_t row = j["r"].get<size_t>(), col = j["c"].get<size_t>();
    if (rows.size() <= row) rows.resize(row + 1);
    if (rows[row].size() <= col) rows[row].resize(col + 1);
    const nlohmann::json& v = j["v"];
    if (v.is_string()) {
      rows[row][col] = v.get<std::string>();
    } else if (v.is_number_integer()) {
      rows[row][col] = std::to_string(v.get<long long>());
    } else if (v.is_number()) {
      const double x = v.get<double>();
      rows[row][col] = x == static_cast<double>(static_cast<long long>(x)) ? std::to_string(static_cast<long long>(x))
                                                                           : std::to_string(x);
    } else {
      rows[row][col] = v.dump();
    }
  }
  return d;
}

// Column `col` of a sheet's rows, from row `from` on.
inline std::vector<std::string> Column(const SheetRows& rows, size_t col, size_t from = 1) {
  std::vector<std::string> out;
  for (size_t r = from; r < rows.size(); ++r) out.push_back(col < rows[r].size() ? rows[r][col] : std::string());
  return out;
}

}  // namespace reviewtest
