// qvimport check --profile P.xml --data D.xls [--db URL] [--tables A,B]
// [--format text|json] [--report errors.csv]: checks the workbook against
// the profile's validation rules and lists what it found. Exit status 0
// when nothing was found, 1 when errors were, 2 when the check could not
// run to its end (the errors found until then are still listed).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "qvCheckCommand.h"
#include "qvCodePage.h"
#include "qvCommands.h"
#include "qvDBUrl.h"
#include "qvErrors.h"
#include "qvMQDB.h"
#include "qvProfileValidation.h"
#include "qvTerminalProgressor.h"

namespace qvcli {

std::string FormatCheckErrorsText(const TqvProfileValidationErrorList& errors) {
  // Sheets in the order they first appear; within a sheet by line, the
  // run's order kept for errors of one line.
  std::vector<std::string> sheets;
  std::vector<std::vector<const TqvProfileValidationError*>> bySheet;
  for (int i = 0; i < errors.Count(); ++i) {
    const TqvProfileValidationError* e = errors.Items(i);
    auto at = std::find(sheets.begin(), sheets.end(), e->TableName());
    if (at == sheets.end()) {
      sheets.push_back(e->TableName());
      bySheet.emplace_back();
      // The name was just appended, so point at the new last slot; the push below then goes into
      // the new sheet's empty list.
      at = sheets.end() - 1;
    }
    bySheet[static_cast<size_t>(at - sheets.begin())].push_back(e);
  }
  std::string out;
  for (size_t s = 0; s < sheets.size(); ++s) {
    auto& list = bySheet[s];
    // Sorts pointers only, so the caller's list keeps the run's order. The stable sort keeps
    // errors of the same line in the order they were reported.
    std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->LineNo() < b->LineNo(); });
    out += "工作表“" + AnsiToUtf8Lossy(sheets[s]) + "”：" + std::to_string(list.size()) + " 个错误\n";
    for (const TqvProfileValidationError* e : list) {
      out += "  第 " + std::to_string(e->LineNo()) + " 行  " + AnsiToUtf8Lossy(e->Error());
      std::string details;
      if (!e->ErrorField().empty()) details += "列“" + AnsiToUtf8Lossy(e->ErrorField()) + "”";
      if (e->HasRefLineNo()) {
        // The optional details are joined by a full-width comma, which is only put in when
        // something comes before it. When no detail applies, the parentheses are left out too.
        if (!details.empty()) details += "，";
        details += "相关行 " + std::to_string(e->RefLineNo().AsInt64());
      }
      if (e->DeleteDuplicateRec()) {
        if (!details.empty()) details += "，";
        details += "可删除的重复行";
      }
      if (!details.empty()) out += "  （" + details + "）";
      out += "\n";
    }
  }
  // With no errors, no sheet heading was written, so this line is the whole output.
  if (errors.Count() == 0) out += "没有发现错误\n";
  else out += "共 " + std::to_string(errors.Count()) + " 个错误\n";
  return out;
}

// Writes one compact JSON object per line, one per error, in the run's order and not grouped. The
// object's keys keep the order shown because of ordered_json. No errors gives an empty string,
// with no summary object.
std::string FormatCheckErrorsJson(const TqvProfileValidationErrorList& errors) {
  std::string out;
  for (int i = 0; i < errors.Count(); ++i) {
    const TqvProfileValidationError& e = *errors.Items(i);
    nlohmann::ordered_json row = {{"sheet", AnsiToUtf8Lossy(e.TableName())},
                                  {"line", e.LineNo()},
                                  {"error", AnsiToUtf8Lossy(e.Error())},
                                  {"field", AnsiToUtf8Lossy(e.ErrorField())},
                                  {"ref_line", nullptr},
                                  {"delete_duplicate", e.DeleteDuplicateRec()}};
    // ref_line stays null unless the error carries a related line.
    if (e.HasRefLineNo()) row["ref_line"] = e.RefLineNo().AsInt64();
    // The replace handler turns byte sequences that are not valid UTF-8 into U+FFFD instead of
    // letting dump throw.
    out += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '\n';
  }
  return out;
}

namespace {

// One CSV field: quoted when it holds a separator, a quote or a line end.
std::string CsvField(const std::string& utf8) {
  // A field without a comma, quote, CR or LF is written bare.
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string out = "\"";
  for (char c : utf8) {
    // An embedded quote is doubled, so a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// The CSV starts with the UTF-8 byte order mark and a header row, uses CRLF line ends, and lists
// the errors in the run's order. The related-line column is empty when an error has none.
void WriteCheckReport(const std::string& utf8FileName, const TqvProfileValidationErrorList& errors) {
  std::string text = "\xEF\xBB\xBF工作表,行号,错误,列,相关行,可删除的重复行\r\n";
  for (int i = 0; i < errors.Count(); ++i) {
    const TqvProfileValidationError& e = *errors.Items(i);
    text += CsvField(AnsiToUtf8Lossy(e.TableName())) + "," + std::to_string(e.LineNo()) + "," +
            CsvField(AnsiToUtf8Lossy(e.Error())) + "," + CsvField(AnsiToUtf8Lossy(e.ErrorField())) + "," +
            (e.HasRefLineNo() ? std::to_string(e.RefLineNo().AsInt64()) : std::string()) + "," +
            (e.DeleteDuplicateRec() ? "是" : "否") + "\r\n";
  }
  // The path is built from a u8string, so the name is read as UTF-8 and not in the narrow code
  // page.
  std::filesystem::path path(std::u8string(reinterpret_cast<const char8_t*>(utf8FileName.c_str())));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the test makes a failed open, write or final flush all show up in the stream
  // state. Each of these becomes the EqvError below.
  out.close();
  if (!out) throw EqvError(Utf8ToAnsiLossy("错误报告“" + utf8FileName + "”写入失败"));
}

}  // namespace qvcli

namespace {

struct TqvCheckOptions {
  std::string Profile, Data, Db, Format = "text", Report;
  std::vector<std::string> Tables;  // UTF-8, as given; empty for all
};

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// opts is shared between the option bindings and the returned closure. CLI11 fills these fields
// while parsing, after this setup has returned and before the closure runs.
qvcli::TqvCommandRun SetupCheck(CLI::App& app) {
  auto opts = std::make_shared<TqvCheckOptions>();
  CLI::App* cmd = app.add_subcommand("check", "check the workbook against the profile's validation rules");
  cmd->add_option("--profile", opts->Profile, "the import profile (.xml)")->required();
  qvcli::AddDataOptions(*cmd, opts->Data);
  cmd->add_option("--db", opts->Db,
                  "the database for lookups in tables: sqlite:PATH, postgresql://USER@HOST[:PORT]/DB, mssql://... "
                  "(password from QV_DB_PASSWORD)");
  cmd->add_option("--tables", opts->Tables, "only the rules of these sheets (comma list)")->delimiter(',');
  cmd->add_option("--format", opts->Format, "text or json")->check(CLI::IsMember({"text", "json"}));
  cmd->add_option("--report", opts->Report, "also write the errors to this CSV file");
  return [opts]() {
    std::unique_ptr<TqvDBConnectionPool> pool;
    if (!opts->Db.empty()) pool = CreateConnectionPoolFromUrl(opts->Db);
    std::vector<std::string> chosen;
    for (const std::string& table : opts->Tables) chosen.push_back(Utf8ToAnsi(table));
    IqvDualProgressorPtr progressor = TqvTerminalDualProgressor::CreateForStderr();
    TqvProfileExcelFileValidation check(Utf8ToAnsi(opts->Profile), pool.get(), progressor, chosen,
                                        Utf8ToAnsi(opts->Data));
    std::string failure;
    // A failed run is caught rather than propagated, so the errors found until then can still be
    // listed. The status is then 2 whatever was found.
    try {
      check.Execute();
    } catch (const std::exception& e) {
      failure = ExceptionMessage(e);
    }
    // A run that stopped leaves its progress drawn; take it away first.
    if (progressor) progressor->EndProgress();
    int status = failure.empty() ? (check.HasErrors() ? qvcli::kExitDataErrors : qvcli::kExitOk) : qvcli::kExitFailure;
    // The listing is only printed when check.Config() is non-null.
    if (check.Config()) {
      const TqvProfileValidationErrorList& errors = check.Errors();
      if (opts->Format == "json") Print(qvcli::FormatCheckErrorsJson(errors));
      else if (failure.empty() || errors.Count() > 0) Print(qvcli::FormatCheckErrorsText(errors));
      // Flushed so the listing is written out before any error message that follows.
      std::fflush(stdout);
      if (!opts->Report.empty()) {
        try {
          qvcli::WriteCheckReport(opts->Report, errors);
        } catch (const EqvError& e) {
          qvcli::PrintError(e.Message());
          // A report that cannot be written makes the status 2 even when the check itself passed.
          status = qvcli::kExitFailure;
        }
      }
    }
    // The failure message comes last, after whatever listing was printed.
    if (!failure.empty()) qvcli::PrintError(failure);
    return status;
  };
}

}  // namespace

QV_COMMAND("check", 20, SetupCheck);
