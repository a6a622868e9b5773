// qvimport run --profile P.xml --data D.xls --db URL [--tables A,B]
// [--atomic] [--dry-run] [--reject-file F] [--report R] [--format
// text|json]: checks the workbook against the profile's validation rules
// and imports it only when nothing was found; otherwise prints the errors
// as `check` does and exits with 1.
#include <chrono>
#include <cstdio>

#include "qvCheckCommand.h"
#include "qvCodePage.h"
#include "qvFormat.h"
#include "qvDBUrl.h"
#include "qvImportCommand.h"
#include "qvMQDB.h"
#include "qvProfileValidation.h"

namespace {

qvcli::TqvCommandRun SetupRun(CLI::App& app) {
  auto opts = std::make_shared<qvcli::TqvImportOptions>();
  CLI::App* cmd = app.add_subcommand("run", "check the workbook, then import it when no error was found");
  qvcli::AddImportOptions(*cmd, *opts);
  return [opts]() {
    auto start = std::chrono::steady_clock::now();
    auto startedAt = std::chrono::system_clock::now();
    std::unique_ptr<TqvDBConnectionPool> pool = CreateConnectionPoolFromUrl(opts->Db);
    IqvDualProgressorPtr progressor = qvcli::TerminalProgressor();
    {
      std::optional<std::vector<std::string>> chosen = qvcli::ChosenTables(*opts);
      TqvProfileExcelFileValidation check(Utf8ToAnsi(opts->Profile), pool.get(), progressor,
                                          chosen ? *chosen : std::vector<std::string>(), Utf8ToAnsi(opts->Data));
      check.Execute();
      if (check.HasErrors()) {
        if (progressor) progressor->EndProgress();
        qvcli::WriteReportIfAsked(*opts, std::chrono::system_clock::to_time_t(startedAt), nullptr,
                                  "工作簿没有通过检查，没有导入"_ansi);
        std::string text = opts->Format == "json" ? qvcli::FormatCheckErrorsJson(check.Errors())
                                                  : qvcli::FormatCheckErrorsText(check.Errors());
        std::fwrite(text.data(), 1, text.size(), stdout);
        return qvcli::kExitDataErrors;
      }
    }
    double checked = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return qvcli::RunImport(*opts, *pool, progressor, checked);
  };
}

}  // namespace

QV_COMMAND("run", 25, SetupRun);
