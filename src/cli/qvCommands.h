// The subcommands of qvimport. Each cmd_<name>.cpp defines one subcommand
// and registers it with a QV_COMMAND line, so main.cpp never changes when a
// subcommand is added.
//
// A subcommand's setup function adds its CLI11 subcommand (options and a
// callback) to the application. The callback returns the process exit
// status: 0 success, 1 the check found data errors, 2 failure. Messages of
// failures go to stderr as the system words them (UTF-8); output is UTF-8.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace qvcli {

// What a subcommand's callback returns through the application.
using TqvCommandRun = std::function<int()>;

struct TqvCommand {
  const char* Name;
  int Order;  // position in the help listing
  // Adds the subcommand to `app`; the returned function runs it after parsing.
  std::function<TqvCommandRun(CLI::App& app)> Setup;
};

// Registers a subcommand (at static initialisation).
bool RegisterCommand(TqvCommand command);
const std::vector<TqvCommand>& Commands();

// Adds --data (a workbook: .xls, .xlsx, .xlsm or .csv, told apart by
// content) and --separator (of .csv files) to a subcommand.
void AddDataOptions(CLI::App& cmd, std::string& data, const std::string& more = "");

// Writes an ANSI message to stderr as UTF-8, with a line end.
void PrintError(const std::string& ansiMessage);
// Exit statuses.
constexpr int kExitOk = 0, kExitDataErrors = 1, kExitFailure = 2;

}  // namespace qvcli

#define QV_COMMAND_CONCAT2(a, b) a##b
#define QV_COMMAND_CONCAT(a, b) QV_COMMAND_CONCAT2(a, b)
// QV_COMMAND("dump", 50, SetupDump): registers a subcommand from a cmd_*.cpp.
#define QV_COMMAND(name, order, setup) \
  static const bool QV_COMMAND_CONCAT(qvCommandRegistered_, __LINE__) = ::qvcli::RegisterCommand({name, order, setup})
