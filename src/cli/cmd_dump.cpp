// qvimport dump --data FILE [--sheet NAME] [--format text|json]: prints each
// worksheet's lines as the engine reads them, header line (1) first, each
// column's text from the first column on.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "qvCodePage.h"
#include "qvCommands.h"
#include "qvErrors.h"
#include "qvExcel.h"

namespace {

struct DumpOptions {
  std::string Data, Sheet, Format = "text";
};

// Output is buffered and only written once it grows past 65536 bytes (1 << 16), or when forced.
// Forcing is used at the end and before an error message, to keep stdout in order.
void Emit(std::string& out, bool force = false) {
  if (out.size() > (1u << 16) || force) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  }
}

// A number flagged IsDate is shown as "date". Empty cells, and any kind not listed, fall through
// to "empty".
const char* KindName(const TqvCellValue& cell) {
  switch (cell.Kind) {
    case TqvValueKind::Text: return "text";
    case TqvValueKind::Number: return cell.IsDate ? "date" : "number";
    case TqvValueKind::Boolean: return "bool";
    case TqvValueKind::Error: return "error";
    case TqvValueKind::Empty: break;
  }
  return "empty";
}

// A worksheet without a value in any cell (the untouched Sheet2 and Sheet3 of
// most workbooks) is shown as empty rather than refused for its missing
// header line.
void DumpEmptySheet(const std::string& ansiName, bool json, std::string& out) {
  std::string name = AnsiToUtf8(ansiName);
  if (json)
    out += nlohmann::json({{"sheet", name}, {"empty", true}})
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  else out += "== " + name + "\n(空)";
  out += '\n';
}

// The worksheet of that name when it is empty, else null.
const TqvBiffSheet* EmptySheet(const TqvExcelWorkBook& book, const std::string& name) {
  // Without a BIFF model (XLSReader is null), no sheet counts as empty, and the normal path is
  // taken.
  const TqvBiffWorkbook* model = book.XLSReader();
  if (!model) return nullptr;
  // Only worksheets are looked at, and the first one whose name matches decides. A sheet with no
  // cells at all also counts as empty, since all_of holds on an empty range.
  for (const auto& s : model->Sheets)
    if (s->Type == TqvSheetType::Worksheet && SameAnsiText(s->Name, name))
      return std::all_of(s->Cells.begin(), s->Cells.end(),
                         [](const TqvBiffCell& c) { return c.Kind == TqvCellKind::Blank; })
                 ? s.get()
                 : nullptr;
  return nullptr;
}

// In text, each line is its line number followed by tab-separated column texts, e.g.
// "1\tName\tAge", then "2\tAmy\t30". In JSON, each line is one object whose values and types
// arrays run in parallel.
void DumpSheet(TqvExcelSheet& sheet, bool json, std::string& out) {
  std::string name = AnsiToUtf8(sheet.GetName());
  if (!json) out += "== " + name + "\n";
  auto line = [&]() {
    // The column count comes from the header's field names, so cells to the right of the last
    // named column are not shown.
    size_t n = sheet.FieldNames().size();
    if (json) {
      nlohmann::json values = nlohmann::json::array(), types = nlohmann::json::array();
      TqvExcelSheet::TextBuffer buffer;
      for (size_t i = 0; i < n; ++i) {
        TqvCellValue cell = sheet.ColumnValue(i, buffer);
        values.push_back(AnsiToUtf8(cell.Text));
        types.push_back(KindName(cell));
      }
      nlohmann::json row = {
          {"sheet", name}, {"line", sheet.LineNo()}, {"values", std::move(values)}, {"types", std::move(types)}};
      out += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      out += std::to_string(sheet.LineNo());
      for (size_t i = 0; i < n; ++i) {
        out += '\t';
        out += AnsiToUtf8(sheet.GetColumnString(i));
      }
    }
    out += '\n';
    Emit(out);
  };
  // The header line has to be read first, then First() restarts at the data lines.
  sheet.Close();  // the header row
  line();
  for (sheet.First(); !sheet.Eof(); sheet.Next()) line();
}

qvcli::TqvCommandRun SetupDump(CLI::App& app) {
  auto opts = std::make_shared<DumpOptions>();
  CLI::App* cmd = app.add_subcommand("dump", "print each sheet's lines as the engine reads them");
  qvcli::AddDataOptions(*cmd, opts->Data);
  cmd->add_option("--sheet", opts->Sheet, "only this worksheet");
  cmd->add_option("--format", opts->Format, "text or json")->check(CLI::IsMember({"text", "json"}));
  return [opts]() {
    TqvExcelWorkBook book(Utf8ToAnsi(opts->Data));
    book.Open();
    std::vector<std::string> names;
    // With --sheet given, only that name is dumped; otherwise every worksheet name of the book is.
    if (!opts->Sheet.empty()) names.push_back(Utf8ToAnsi(opts->Sheet));
    else names = book.WorksheetNames();
    bool json = opts->Format == "json";
    int rc = qvcli::kExitOk;
    std::string out;
    for (const std::string& name : names) {
      // Each sheet is tried on its own, so one bad sheet is reported, the status becomes 2, and
      // the remaining sheets are still dumped.
      try {
        if (const TqvBiffSheet* empty = EmptySheet(book, name)) {
          DumpEmptySheet(empty->Name, json, out);
          continue;
        }
        std::unique_ptr<TqvExcelSheet> sheet = book.GetSheet(name);
        DumpSheet(*sheet, json, out);
      } catch (const EqvError& e) {
        // Output already built is written before the error message, so the message follows the
        // lines produced so far.
        Emit(out, true);
        std::fflush(stdout);
        qvcli::PrintError(e.Message());
        rc = qvcli::kExitFailure;
      }
    }
    Emit(out, true);
    return rc;
  };
}

}  // namespace

QV_COMMAND("dump", 50, SetupDump);
