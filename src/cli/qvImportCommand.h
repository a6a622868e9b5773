// What `qvimport import` and `qvimport run` share: their options, the
// database pool a URL gives, and the import run with its progress bars and
// final summary (defined in cmd_import.cpp).
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qvCommands.h"
#include "qvProgressorIntf.h"

class TqvDBConnectionPool;
class TqvExeclImport;

namespace qvcli {

struct TqvImportOptions {
  std::string Profile, Data, Db, Format = "text";
  std::vector<std::string> Tables;  // UTF-8, as given; empty for all
  bool Atomic = false;
  bool DryRun = false;
  std::string RejectFile;  // UTF-8; empty for none
  std::string Report;      // UTF-8; empty for none
};

// Adds --profile, --data, --db, --tables, --atomic, --dry-run, --reject-file,
// --report and --format.
void AddImportOptions(CLI::App& cmd, TqvImportOptions& opts);
// The chosen sheets as the engine takes them (ANSI); none for all.
std::optional<std::vector<std::string>> ChosenTables(const TqvImportOptions& opts);
// A progress display for stderr when it is a terminal; otherwise none.
IqvDualProgressorPtr TerminalProgressor();
// Imports with the pool and prints the summary; the exit status. A trial
// run prints what each table would get and the line that would be refused
// (then exits 1). With a reject file the refused lines go there and the
// run exits 1 when there were any.
int RunImport(const TqvImportOptions& opts, TqvDBConnectionPool& pool, const IqvDualProgressorPtr& progressor,
              double secondsBefore);
// Writes the run report when --report asked for one; `run` null when no
// import ran, `failure` the message of what ended the run otherwise.
void WriteReportIfAsked(const TqvImportOptions& opts, std::time_t started, const TqvExeclImport* run,
                        const std::string& failure);

}  // namespace qvcli
