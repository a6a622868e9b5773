// qvimport version: the program's four-part file version.
#include <iostream>

#include "qvCommands.h"

namespace {

qvcli::TqvCommandRun SetupVersion(CLI::App& app) {
  app.add_subcommand("version", "print the program's version");
  return [] {
    std::cout << "qvimport " << QV_FILE_VERSION_TEXT << "\n";
    return qvcli::kExitOk;
  };
}

}  // namespace

QV_COMMAND("version", 90, SetupVersion);
