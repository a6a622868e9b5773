// qvimport: checks and imports workbooks as the wizard does, without a
// window. The subcommands register themselves (qvCommands.h).
#include <exception>
#include <iostream>
#include <sstream>

#include "qvCommands.h"
#include "qvErrors.h"
#include "qvSecrets.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "qvCodePage.h"

namespace {

// The arguments as the user typed them: argv holds them in the ANSI code
// page, which loses every character it lacks (a Chinese file name on an
// English system); the subcommands take UTF-8, as on Linux.
std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 0; i < count; ++i) {
    std::wstring w(wide[i]);
    args.push_back(Utf16ToUtf8(std::u16string(w.begin(), w.end())));
  }
  LocalFree(wide);
  return args;
}

// Messages are UTF-8; a console shows them as such while its output code
// page is UTF-8, and gets its own code page back when the program ends.
class TqvUtf8Console {
 public:
  TqvUtf8Console() : FOutput(GetConsoleOutputCP()) {
    if (FOutput != 0) SetConsoleOutputCP(CP_UTF8);
  }
  ~TqvUtf8Console() {
    if (FOutput != 0) SetConsoleOutputCP(FOutput);
  }
  TqvUtf8Console(const TqvUtf8Console&) = delete;
  TqvUtf8Console& operator=(const TqvUtf8Console&) = delete;

 private:
  UINT FOutput;  // 0 without a console
};

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  TqvUtf8Console console;
  std::vector<std::string> utf8Args = Utf8Arguments();
  std::vector<char*> utf8Argv;
  for (std::string& a : utf8Args) utf8Argv.push_back(a.data());
  utf8Argv.push_back(nullptr);
  if (!utf8Args.empty()) {
    argc = static_cast<int>(utf8Args.size());
    argv = utf8Argv.data();
  }
#endif
  CLI::App app{"qvimport: check and import Excel workbooks into a database as an import profile says", "qvimport"};
  app.require_subcommand(1);
  std::vector<std::pair<CLI::App*, qvcli::TqvCommandRun>> runs;
  for (const auto& command : qvcli::Commands()) {
    size_t before = app.get_subcommands({}).size();
    qvcli::TqvCommandRun run = command.Setup(app);
    auto subs = app.get_subcommands({});
    if (subs.size() > before) runs.push_back({subs.back(), std::move(run)});
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The parser echoes what it could not take, a --db value too.
    std::ostringstream out, err;
    int rc = app.exit(e, out, err);
    std::cout << MaskPasswords(out.str());
    std::cerr << MaskPasswords(err.str());
    return rc == 0 ? qvcli::kExitOk : qvcli::kExitFailure;
  }
  try {
    for (auto& [sub, run] : runs)
      if (sub->parsed()) return run();
  } catch (const std::exception& e) {
    qvcli::PrintError(ExceptionMessage(e));
    return qvcli::kExitFailure;
  }
  return qvcli::kExitFailure;
}
