#include "qvCommands.h"

#include <algorithm>
#include <iostream>

#include "qvCodePage.h"
#include "qvExcel.h"
#include "qvSecrets.h"

namespace qvcli {

static std::vector<TqvCommand>& Registry() {
  static std::vector<TqvCommand> commands;
  return commands;
}

void AddDataOptions(CLI::App& cmd, std::string& data, const std::string& more) {
  cmd.add_option("--data", data, "the workbook (.xls, .xlsx, .xlsm or .csv)" + more)->required();
  cmd.add_option_function<std::string>(
         "--separator", [](const std::string& s) { TqvExcelWorkBook::SetCsvSeparator(s == "tab" ? '\t' : s[0]); },
         "the separator of a .csv file: , ; or tab (found from its first line when not given)")
      ->check(CLI::IsMember({",", ";", "tab"}));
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
