#include "qvCommands.h"

#include <algorithm>
#include <iostream>

#include "qvCodePage.h"
#include "qvSecrets.h"

namespace qvcli {

static std::vector<TqvCommand>& Registry() {
  static std::vector<TqvCommand> commands;
  return commands;
}

bool RegisterCommand(TqvCommand command) {
  auto& all = Registry();
  all.push_back(std::move(command));
  std::stable_sort(all.begin(), all.end(), [](const TqvCommand& a, const TqvCommand& b) { return a.Order < b.Order; });
  return true;
}

const std::vector<TqvCommand>& Commands() { return Registry(); }

// Scheduled jobs log stderr: a password the user put where it does not
// belong (a URL, a connection string) is masked in every message.
void PrintError(const std::string& ansiMessage) {
  std::cerr << MaskPasswords(AnsiToUtf8Lossy(ansiMessage)) << std::endl;
}

}  // namespace qvcli
