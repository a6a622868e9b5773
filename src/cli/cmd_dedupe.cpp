// qvimport dedupe --profile P.xml --data D.xls|.xlsx|.xlsm|.csv [--separator S]
//                 [--db URL] [--tables A,B] [--format text|json]:
// checks the workbook, deletes in every checked sheet the redundant
// duplicate lines the check marked (the lines the correction window's
// "删除多余数据行" deletes, by the same rule), keeps the original beside it
// as D.bak.xls (D.bak.xlsx, ...), saves the workbook in its own format with
// the safe save, checks it again and prints what was deleted and which
// errors are left. Exit 0 when nothing is
// left, 1 when errors are, 2 when it could not run to its end.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "qvCheckCommand.h"
#include "qvCodePage.h"
#include "qvCommands.h"
#include "qvDBUrl.h"
#include "qvDuplicateRows.h"
#include "qvErrors.h"
#include "qvMQDB.h"
#include "qvProfileValidation.h"
#include "qvTerminalProgressor.h"
#include "qvUtils.h"
#include "qvWorkbookDocument.h"

namespace {

// Unlike check, this command has no --report option.
struct TqvDedupeOptions {
  std::string Profile, Data, Db, Format = "text";
  std::vector<std::string> Tables;  // UTF-8, as given; empty for all
};

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Writes one line per deleted line, naming its sheet and the line it duplicated. When nothing was
// deleted, a single message is written instead.
std::string DeletedText(const std::vector<TqvDeletedLines>& deleted) {
  std::string out;
  size_t count = 0;
  for (const TqvDeletedLines& sheet : deleted)
    for (const TqvDuplicateLine& line : sheet.Lines) {
      ++count;
      out += "已删除工作表“" + AnsiToUtf8Lossy(sheet.SheetName) + "”第 " + std::to_string(line.LineNo) + " 行（与第 " +
             std::to_string(line.RefLineNo) + " 行重复）\n";
    }
  if (count == 0) out += "没有可删除的重复行\n";
  return out;
}

// Each object is tagged deleted:true so a reader can tell these objects apart from the error
// objects printed after them on the same stream.
std::string DeletedJson(const std::vector<TqvDeletedLines>& deleted) {
  std::string out;
  for (const TqvDeletedLines& sheet : deleted)
    for (const TqvDuplicateLine& line : sheet.Lines) {
      nlohmann::ordered_json row = {{"deleted", true},
                                    {"sheet", AnsiToUtf8Lossy(sheet.SheetName)},
                                    {"line", line.LineNo},
                                    {"ref_line", line.RefLineNo},
                                    {"field", AnsiToUtf8Lossy(line.ErrorField)}};
      out += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
  return out;
}

// Runs the check, deletes and saves only when the check marked deletable duplicates, and checks
// again only if some line was actually deleted. The errors and the exit status therefore describe
// the file as it is left. Exceptions are not caught here.
int RunDedupe(const TqvDedupeOptions& opts) {
  std::unique_ptr<TqvDBConnectionPool> pool;
  if (!opts.Db.empty()) pool = CreateConnectionPoolFromUrl(opts.Db);
  std::vector<std::string> chosen;
  for (const std::string& table : opts.Tables) chosen.push_back(Utf8ToAnsi(table));
  const std::string data = Utf8ToAnsi(opts.Data);
  IqvDualProgressorPtr progressor = TqvTerminalDualProgressor::CreateForStderr();
  TqvProfileExcelFileValidation check(Utf8ToAnsi(opts.Profile), pool.get(), progressor, chosen, data);
  // The guard ends the progress display when Execute or the deletion throws, so a stopped run does
  // not leave its progress drawn.
  struct EndProgress {
    IqvDualProgressorPtr& P;
    ~EndProgress() {
      if (P) P->EndProgress();
    }
  } endProgress{progressor};

  check.Execute();
  TqvDedupeResult cleaned;
  if (HasDeletableDuplicates(check.Errors())) {
    cleaned = DeleteDuplicateRowsOfFile(data, check.CheckedFile(), check.Errors());
    // After deletion, later lines move up. The second run makes the printed line numbers and the
    // remaining errors match the saved file.
    if (!cleaned.Deleted.empty()) check.Execute();
  }
  const std::vector<TqvDeletedLines>& deleted = cleaned.Deleted;
  const int formulasToValues = cleaned.FormulasToValues;
  const std::string& backup = cleaned.BackupFileName;
  // Ends the progress display before anything is printed on a run that did not throw.
  if (progressor) progressor->EndProgress();

  const std::string backupName = AnsiToUtf8Lossy(backup);
  if (opts.Format == "json") {
    Print(DeletedJson(deleted));
    Print(qvcli::FormatCheckErrorsJson(check.Errors()));
    int count = 0;
    for (const TqvDeletedLines& sheet : deleted) count += static_cast<int>(sheet.Lines.size());
    // The summary object comes after all deleted and error objects. Its backup is null when no
    // copy was made.
    nlohmann::ordered_json summary = {{"deleted_lines", count},
                                      {"errors", check.ErrorCount()},
                                      {"backup", nullptr},
                                      {"formulas_to_values", formulasToValues}};
    if (!backup.empty()) summary["backup"] = backupName;
    Print(summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } else {
    std::string out = DeletedText(deleted);
    if (!backup.empty()) out += "原文件已保存为“" + backupName + "”\n";
    if (formulasToValues > 0) out += std::to_string(formulasToValues) + " 个公式无法随删除的行调整，已改为其计算结果\n";
    Print(out);
    Print(qvcli::FormatCheckErrorsText(check.Errors()));
  }
  std::fflush(stdout);
  // The status follows the last check run, so duplicates that were all deleted do not count.
  return check.HasErrors() ? qvcli::kExitDataErrors : qvcli::kExitOk;
}

qvcli::TqvCommandRun SetupDedupe(CLI::App& app) {
  auto opts = std::make_shared<TqvDedupeOptions>();
  CLI::App* cmd = app.add_subcommand(
      "dedupe", "delete the duplicate lines the check marks for deletion, keep a copy, save and check again");
  cmd->add_option("--profile", opts->Profile, "the import profile (.xml)")->required();
  qvcli::AddDataOptions(*cmd, opts->Data, "; the original is kept as NAME.bak.EXT");
  cmd->add_option("--db", opts->Db,
                  "the database for lookups in tables: sqlite:PATH, postgresql://USER@HOST[:PORT]/DB, mssql://... "
                  "(password from QV_DB_PASSWORD)");
  cmd->add_option("--tables", opts->Tables, "only the rules of these sheets (comma list)")->delimiter(',');
  cmd->add_option("--format", opts->Format, "text or json")->check(CLI::IsMember({"text", "json"}));
  return [opts]() { return RunDedupe(*opts); };
}

}  // namespace

QV_COMMAND("dedupe", 30, SetupDedupe);
