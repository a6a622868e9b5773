// qvimport import --profile P.xml --data D.xls --db URL [--tables A,B]
// [--atomic] [--dry-run] [--reject-file F] [--format text|json]: imports
// the workbook as the profile says, without checking it first, and ends
// with a summary of the tables and rows imported and the time taken.
// --dry-run does the same in a transaction it always rolls back and tells
// what the import would do; --reject-file goes on past refused lines and
// writes them to F.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "qvCodePage.h"
#include "qvDBUrl.h"
#include "qvErrors.h"
#include "qvExcelIO.h"
#include "qvFormat.h"
#include "qvImportCommand.h"
#include "qvMQDB.h"
#include "qvRejectFile.h"
#include "qvRunReport.h"
#include "qvSecrets.h"
#include "qvTerminalProgressor.h"

namespace qvcli {

void AddImportOptions(CLI::App& cmd, TqvImportOptions& opts) {
  cmd.add_option("--profile", opts.Profile, "the import profile (.xml)")->required();
  AddDataOptions(cmd, opts.Data);
  cmd.add_option("--db", opts.Db,
                 "the database: sqlite:PATH, postgresql://USER@HOST[:PORT]/DB, mssql://USER@HOST[:PORT]/DB "
                 "(password from QV_DB_PASSWORD)")
      ->required();
  cmd.add_option("--tables", opts.Tables, "only these sheets (comma list)")->delimiter(',');
  cmd.add_flag("--atomic", opts.Atomic, "one transaction for the whole import, rolled back on failure");
  cmd.add_flag("--dry-run", opts.DryRun,
               "try the import in one transaction that is always rolled back; print what it would do");
  cmd.add_option("--reject-file", opts.RejectFile,
                 "go on past lines the database refuses and write them to this .xls, .xlsx or .csv file to fix");
  cmd.add_option("--report", opts.Report, "write a report of the run to this JSON file");
  cmd.add_option("--format", opts.Format, "text or json")->check(CLI::IsMember({"text", "json"}));
}

// Returns nullopt rather than an empty list when --tables was not given, which the engine takes as
// every sheet. Each given name is converted from UTF-8 to the ANSI code page the profile's sheet
// names are compared in.
std::optional<std::vector<std::string>> ChosenTables(const TqvImportOptions& opts) {
  if (opts.Tables.empty()) return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& t : opts.Tables) out.push_back(Utf8ToAnsi(t));
  return out;
}

IqvDualProgressorPtr TerminalProgressor() { return TqvTerminalDualProgressor::CreateForStderr(); }

namespace {

// A refused line ends a trial without raising, because Execute swallows the line error when
// dry-running. So RefusedLine above 0 is the only sign of it here, and it turns the exit status
// into kExitDataErrors.
int PrintDryRun(const TqvExeclImport& run, const std::string& format) {
  if (format == "json") {
    nlohmann::json tables = nlohmann::json::array();
    for (const TqvTableCounts& c : run.TableCounts())
      tables.push_back({{"table", AnsiToUtf8Lossy(c.Target)},
                        {"inserted", c.Inserted},
                        {"updated", c.Updated},
                        {"skipped", c.Skipped},
                        {"refused", c.Refused}});
    nlohmann::json out = {{"dryRun", true}, {"tables", tables}};
    // The "refused" object is present only when some line was refused; the per-table Refused
    // counts are in the JSON alone, not in the text form.
    if (run.RefusedLine() > 0)
      out["refused"] = {{"table", AnsiToUtf8Lossy(run.RefusedTable())},
                        {"line", run.RefusedLine()},
                        {"message", AnsiToUtf8Lossy(run.RefusedMessage())}};
    std::printf("%s\n", out.dump().c_str());
  } else {
    // The text is built in the ANSI code page, with the sheet and table names as the engine holds
    // them, and converted to UTF-8 once at printing.
    std::string text = "试运行，数据库没有改变："_ansi + "\n";
    for (const TqvTableCounts& c : run.TableCounts())
      text += Format("  %s：新增 %d 行，更新 %d 行，跳过 %d 行\n"_ansi, c.Target, static_cast<long long>(c.Inserted),
                     static_cast<long long>(c.Updated), static_cast<long long>(c.Skipped));
    if (run.RefusedLine() > 0) text += run.RefusedMessage() + "\n";
    std::printf("%s", AnsiToUtf8Lossy(text).c_str());
  }
  return run.RefusedLine() > 0 ? kExitDataErrors : kExitOk;
}

}  // namespace

// Finished is taken at this call, so the report spans from started to now. The database URL is
// masked before it is stored, so a password in it never reaches the file.
void WriteReportIfAsked(const TqvImportOptions& opts, std::time_t started, const TqvExeclImport* run,
                        const std::string& failure) {
  if (opts.Report.empty()) return;
  TqvRunReportInfo info;
  info.Program = "qvimport";
  info.Version = QV_FILE_VERSION_TEXT;
  info.Profile = Utf8ToAnsi(opts.Profile);
  info.Workbook = Utf8ToAnsi(opts.Data);
  info.Database = MaskConnectionText(Utf8ToAnsi(opts.Db));
  info.Started = started;
  info.Finished = std::time(nullptr);
  info.DryRun = opts.DryRun;
  info.RejectFile = Utf8ToAnsi(opts.RejectFile);
  info.Failure = failure;
  WriteRunReport(Utf8ToAnsi(opts.Report), info, run);
}

int RunImport(const TqvImportOptions& opts, TqvDBConnectionPool& pool, const IqvDualProgressorPtr& progressor,
              double secondsBefore) {
  auto start = std::chrono::steady_clock::now();
  // started is moved back by secondsBefore, the time a preceding check took, so the report covers
  // check and import. For example, a 4.7 s check gives now minus 4, since the cast drops the
  // fraction.
  std::time_t started = std::time(nullptr) - static_cast<std::time_t>(secondsBefore);
  std::unique_ptr<TqvExeclImport> made;
  try {
    // false: the caller's unique_ptr keeps the pool. A profile or workbook that cannot be loaded
    // fails here, before any connection; the report then has no run, and the exception goes on to
    // main.
    made = std::make_unique<TqvExeclImport>(Utf8ToAnsi(opts.Profile), false, "", &pool, ChosenTables(opts),
                                            Utf8ToAnsi(opts.Data));
  } catch (const std::exception& e) {
    WriteReportIfAsked(opts, started, nullptr, ExceptionMessage(e));
    throw;
  }
  TqvExeclImport& run = *made;
  run.SetProgressor(progressor);
  run.SetAtomic(opts.Atomic);
  run.SetDryRun(opts.DryRun);
  std::string rejectFile = Utf8ToAnsi(opts.RejectFile);
  // The name is checked before Execute, so a reject file that could not be written fails before
  // any row reaches the database.
  if (!rejectFile.empty()) {
    CheckRejectFileName(rejectFile);
    run.SetRejectLines(true);
  }
  try {
    run.Execute();
    // Refused lines are written only after Execute returns; a run that throws writes no reject
    // file.
    if (run.RejectedLineCount() > 0) WriteRejectFile(rejectFile, run.RejectedSheets());
  } catch (const std::exception& e) {
    // A line's failure is told by the run itself.
    WriteReportIfAsked(opts, started, &run, run.RefusedLine() > 0 ? std::string() : ExceptionMessage(e));
    throw;
  }
  WriteReportIfAsked(opts, started, &run, std::string());
  // Progress ends before any summary is printed, so the bars on stderr do not interleave with the
  // output.
  if (progressor) progressor->EndProgress();
  // A trial returns here, without the timing summary; its counts come from the rolled-back
  // transaction.
  if (opts.DryRun) return PrintDryRun(run, opts.Format);
  double seconds = secondsBefore + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Rounds to milliseconds: 12.34567 s gives 12345.67 + 0.5 = 12346.17, truncated to 12346, then
  // 12.346.
  seconds = static_cast<double>(static_cast<int64_t>(seconds * 1000 + 0.5)) / 1000;
  if (opts.Format == "json") {
    nlohmann::json summary = {
        {"tables", run.ImportedTableCount()}, {"rows", run.ImportedRowCount()}, {"seconds", seconds}};
    // "rejected" appears whenever --reject-file was given, even when zero lines were refused.
    if (!rejectFile.empty()) summary["rejected"] = run.RejectedLineCount();
    std::printf("%s\n", summary.dump().c_str());
  } else {
    std::string line = Format("数据导入成功：%d 个表，%d 行，费时 %0.2f 秒"_ansi, run.ImportedTableCount(),
                              static_cast<long long>(run.ImportedRowCount()), seconds);
    std::printf("%s\n", AnsiToUtf8Lossy(line).c_str());
  }
  // The rest of the import was committed, but refused lines still give exit status 1 so scripts
  // notice them.
  if (run.RejectedLineCount() > 0) {
    std::string line =
        Format("%d 行被拒绝，已写入“%s”"_ansi, static_cast<long long>(run.RejectedLineCount()), rejectFile);
    std::fprintf(stderr, "%s\n", AnsiToUtf8Lossy(line).c_str());
    return kExitDataErrors;
  }
  return kExitOk;
}

}  // namespace qvcli

namespace {

// opts is shared so the fields CLI11 binds during setup outlive this function and are read by the
// callback after parsing. The pool is created from the URL only when the command actually runs.
qvcli::TqvCommandRun SetupImport(CLI::App& app) {
  auto opts = std::make_shared<qvcli::TqvImportOptions>();
  CLI::App* cmd = app.add_subcommand("import", "import a workbook into the database without checking it");
  qvcli::AddImportOptions(*cmd, *opts);
  return [opts]() {
    std::unique_ptr<TqvDBConnectionPool> pool = CreateConnectionPoolFromUrl(opts->Db);
    return qvcli::RunImport(*opts, *pool, qvcli::TerminalProgressor(), 0);
  };
}

}  // namespace

// Order 20 lists import before run (25) in the help.
QV_COMMAND("import", 20, SetupImport);
