// Helpers of the writer tests: files, the xlrd oracle (tools/xls-dump.py)
// and LibreOffice run as child processes.
#pragma once

#include "qvTestCommand.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace xlswtest {

namespace fs = std::filesystem;

inline const fs::path kShared = QV_SHARED_DIR;
using qvtest::kPython;

using qvtest::CommandResult;
using qvtest::Quote;
using qvtest::RunCommand;

inline std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline bool HaveXlrd() {
  return fs::exists(kShared / "tools/xls-dump.py") &&
         RunCommand(std::string(kPython) + " -c 'import xlrd' 2>/dev/null").Status == 0;
}

// xlrd's dump of a workbook with formatting (cell types, values, XF
// indexes); Status 2 when xlrd refuses the file.
inline CommandResult XlrdDump(const fs::path& file) {
  return RunCommand(std::string(kPython) + " " + Quote((kShared / "tools/xls-dump.py").string()) + " " +
                    Quote(file.string()) + " --formatting 2>/dev/null");
}

inline CommandResult MakeFixture(const std::string& kind, const fs::path& out, const std::string& extra = "") {
  return RunCommand(std::string(kPython) + " " + Quote((kShared / "tools/make-xls-fixtures.py").string()) + " " + kind +
                    " " + Quote(out.string()) + (extra.empty() ? "" : " " + extra) + " 2>&1");
}

// A folder of its own under the system's temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    FPath = fs::temp_directory_path() / ("qv-" + tag + "-" + std::to_string(getpid()));
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
  }
  const fs::path& Path() const { return FPath; }
  fs::path operator/(const std::string& name) const { return FPath / name; }

 private:
  fs::path FPath;
};

inline std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  fs::path d = kShared / "corpus/xls";
  if (fs::is_directory(d))
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().extension() == ".xls") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace xlswtest
