// qvimport: checks and imports workbooks as the wizard does, without a
// window. The subcommands register themselves (qvCommands.h).
#include <exception>
#include <iostream>
#include <sstream>

#include "qvCommands.h"
#include "qvErrors.h"
#include "qvSecrets.h"

int main(int argc, char** argv) {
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
