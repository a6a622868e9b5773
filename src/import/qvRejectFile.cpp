/*
 * Writes the lines an import refused to a reject file, in a format WriteRejectFile picks from the
 * lowercased extension: CSV text built in memory, an .xls book built through TqvXlsDocument, or an
 * .xlsx book through a TqvWorkbookDocument. Each writer lays out every sheet the same way: its
 * header plus one more reason column, then each line's cells with the line's message in that
 * column. WriteRejectFile calls CheckRejectFileName again itself, so an unsupported name fails
 * before any writer starts.
 */
#include "qvRejectFile.h"

#include <cstdint>

#include "qvCodePage.h"
#include "qvFormat.h"
#include "qvUtils.h"
#include "qvWorkbookDocument.h"
#include "qvXlsEdit.h"

// Kept as UTF-8 text; each writer turns it to ANSI with Utf8ToAnsi like the cells, and the CSV
// writer then turns everything back to UTF-8.
const char* const kRejectReasonColumn = "错误原因";

namespace {

// The extension with its dot, lowercased; empty when there is no dot or the last dot lies in a
// directory name, e.g. "out.v2/rej" gives "" while "Rej.XLSX" gives ".xlsx".
std::string Extension(const std::string& fileName) {
  size_t dot = fileName.find_last_of('.');
  size_t slash = fileName.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return AnsiLowerCase(fileName.substr(dot));
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
void AddCsvField(std::string& out, const std::string& ansi) {
  // Cells arrive as ANSI; converting first means the quoting test and the doubling work on the
  // UTF-8 bytes actually written.
  std::string text = AnsiToUtf8Lossy(ansi);
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  // Each quote is doubled inside the surrounding quotes, e.g. a"b is written as "a""b".
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A comma follows each cell but not `last`, which ends the row with CRLF, so the message always
// lands in the column right after the header's.
void AddCsvRow(std::string& out, const std::vector<std::string>& cells, const std::string& last) {
  for (const std::string& cell : cells) {
    AddCsvField(out, cell);
    out += ',';
  }
  AddCsvField(out, last);
  out += "\r\n";
}

void WriteCsv(const std::string& fileName, const std::vector<TqvRejectedSheet>& sheets) {
  // The byte-order mark is written once, before the first sheet, not once per sheet.
  std::string out = "\xEF\xBB\xBF";
  for (size_t i = 0; i < sheets.size(); ++i) {
    // Every sheet after the first is preceded by an empty line.
    if (i) out += "\r\n";
    AddCsvRow(out, sheets[i].Header, Utf8ToAnsi(kRejectReasonColumn));
    for (const TqvRejectedLine& line : sheets[i].Lines) {
      // A line may have fewer cells than the header when the sheet's last
      // columns are empty on it.
      std::vector<std::string> cells = line.Cells;
      // Resizing also cuts cells beyond the header, so the message stays in one column; missing
      // cells become empty fields.
      cells.resize(sheets[i].Header.size());
      AddCsvRow(out, cells, line.Message);
    }
  }
  SaveFileSafely(fileName, std::vector<uint8_t>(out.begin(), out.end()));
}

void WriteXls(const std::string& fileName, const std::vector<TqvRejectedSheet>& sheets) {
  std::vector<std::string> names;
  for (const TqvRejectedSheet& s : sheets) names.push_back(s.Sheet);
  // Worksheets are created up front from the names, then addressed by index in the same order as
  // `sheets`.
  std::unique_ptr<TqvXlsDocument> book = TqvXlsDocument::CreateNew(names);
  for (size_t i = 0; i < sheets.size(); ++i) {
    int sheet = static_cast<int>(i);
    std::vector<std::string> header = sheets[i].Header;
    header.push_back(Utf8ToAnsi(kRejectReasonColumn));
    book->SetHeader(sheet, header);
    for (const TqvRejectedLine& line : sheets[i].Lines) {
      std::vector<TqvVariant> row;
      for (size_t c = 0; c < sheets[i].Header.size(); ++c)
        row.push_back(c < line.Cells.size() && !line.Cells[c].empty() ? TqvVariant(line.Cells[c]) : TqvVariant::Null());
      row.emplace_back(line.Message);
      book->AppendRow(sheet, row);
    }
  }
  SaveFileSafely(fileName, book->SaveToBytes());
}

// Cells go in as texts (as read), so a code like 007 keeps its zeros.
void WriteXlsx(const std::string& fileName, const std::vector<TqvRejectedSheet>& sheets) {
  std::vector<std::string> names;
  for (const TqvRejectedSheet& s : sheets) names.push_back(s.Sheet);
  std::unique_ptr<TqvWorkbookDocument> book = NewXlsxWorkbookDocument(names);
  auto put = [&](int sheet, int row, int col, const std::string& text) {
    // The leading apostrophe is what makes SetInput take the text as text; empty texts leave the
    // cell unset.
    if (!text.empty()) book->SetInput(sheet, row, col, "'" + text);
  };
  for (size_t i = 0; i < sheets.size(); ++i) {
    const int sheet = static_cast<int>(i);
    const std::vector<std::string>& header = sheets[i].Header;
    // The reason column sits right after the header's columns, e.g. column 3 for a three-column
    // header.
    const int reason = static_cast<int>(header.size());
    for (size_t c = 0; c < header.size(); ++c) put(sheet, 0, static_cast<int>(c), header[c]);
    put(sheet, 0, reason, Utf8ToAnsi(kRejectReasonColumn));
    int row = 1;
    for (const TqvRejectedLine& line : sheets[i].Lines) {
      // Cells past the header are dropped, as in the CSV writer.
      for (size_t c = 0; c < header.size() && c < line.Cells.size(); ++c)
        put(sheet, row, static_cast<int>(c), line.Cells[c]);
      put(sheet, row, reason, line.Message);
      ++row;
    }
  }
  book->SaveAs(fileName);
}

}  // namespace

void CheckRejectFileName(const std::string& fileName) {
  std::string ext = Extension(fileName);
  // The extension is already lowercased, so names such as "a.CSV" pass too.
  if (ext != ".xls" && ext != ".xlsx" && ext != ".csv")
    throw EqvError(Format("拒绝文件“%s”的类型不受支持，只能是 .xls、.xlsx 或 .csv"_ansi, fileName));
}

void WriteRejectFile(const std::string& fileName, const std::vector<TqvRejectedSheet>& sheets) {
  CheckRejectFileName(fileName);
  const std::string ext = Extension(fileName);
  // Anything other than .csv or .xlsx is .xls here, since the check above has just passed.
  if (ext == ".csv") WriteCsv(fileName, sheets);
  else if (ext == ".xlsx") WriteXlsx(fileName, sheets);
  else WriteXls(fileName, sheets);
}
