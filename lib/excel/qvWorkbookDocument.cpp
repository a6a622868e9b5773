/*
 * Opens a workbook file by what its bytes hold, not by its name: .xls content goes to
 * TqvXlsDocument, while .xlsx and .csv content becomes an overlay document. Every overlay accessor
 * turns a page index into a model sheet through Model and a view row into a row of the file as
 * read through SourceRow, then reads an edit before the model's own cell. SetInput parses typed
 * text into an edit that Put stores. DeleteRows adds to the sorted list of deleted rows. SaveAs
 * writes through SaveWorkbookFile and then makes the saved bytes the new base.
 */
#include "qvWorkbookDocument.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "qvCodePage.h"
#include "qvDateTime.h"
#include "qvErrors.h"
#include "qvExcel.h"
#include "qvFormat.h"
#include "qvUtils.h"
#include "qvOverlayDocument.h"
#include "qvXlsEdit.h"
#include "qvXlsxWorkbook.h"

namespace {

// A serial from a 1904 workbook plus this gives the serial that the date functions below take;
// SetInput subtracts it when it stores a date.
constexpr double kDays1900To1904 = 1462;

const std::string& OpenFailed() {
  static const std::string text = "Excel文件“%s”打开失败：%s"_ansi;
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<TqvWorkbookDocument> OpenWorkbookDocument(const std::string& fileName, const TqvFileIdentity* checked) {
  // The status and the bytes come through one handle, as for .xls.
  std::vector<uint8_t> bytes;
  // FileIdentityOf fills `bytes` through the same handle it reads the status from, so the identity
  // and the content belong to one read.
  TqvFileIdentity identity;
  try {
    identity = FileIdentityOf(fileName, &bytes);
  } catch (const std::bad_alloc&) {
    throw EqvError(Format(OpenFailed(), fileName, "内存不足"_ansi));
  }
  // A missing file is handed to the .xls path so that its own message reports the failure.
  if (!identity.Exists) return TqvXlsDocument::Open(fileName, checked);  // its message says why
  TqvWorkbookContent content;
  try {
    content = WorkbookContentOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), fileName);
  } catch (const std::exception& e) {
    throw EqvError(Format(OpenFailed(), fileName, ExceptionMessage(e)));
  }
  if (content == TqvWorkbookContent::Xls) return TqvXlsDocument::Open(fileName, checked);
  // The .xls path takes `checked` itself, so this test applies only to the overlay formats, and it
  // runs before any parsing.
  if (checked && !identity.Same(*checked)) throw EqvError(FileChangedSinceCheckMessage());
  std::unique_ptr<TqvOverlayDocument> doc;
  try {
    doc = content == TqvWorkbookContent::Xlsx
              ? OpenXlsxDocument(std::move(bytes), fileName)
              : OpenCsvDocument(std::move(bytes), fileName, TqvExcelWorkBook::CsvSeparator());
  } catch (const std::bad_alloc&) {
    throw EqvError(Format(OpenFailed(), fileName, "内存不足"_ansi));
  } catch (const std::exception& e) {
    throw EqvError(Format(OpenFailed(), fileName, ExceptionMessage(e)));
  }
  // These are set after the factory returns (this function is a friend); FChecked later decides
  // which message SaveWorkbookFile gives for a changed file.
  doc->FFileName = fileName;
  doc->FIdentity = identity;
  doc->FChecked = checked != nullptr;
  return doc;
}

// ---------------------------------------------------------------------------

TqvOverlayDocument::~TqvOverlayDocument() = default;

// Only worksheets become pages, but FEdits is indexed by model sheet, so it is sized to every
// sheet of the model.
void TqvOverlayDocument::Attach(std::unique_ptr<TqvBiffWorkbook> book) {
  FBook = std::move(book);
  FPages.clear();
  for (size_t i = 0; i < FBook->Sheets.size(); ++i)
    if (FBook->Sheets[i]->Type == TqvSheetType::Worksheet) FPages.push_back(i);
  FEdits.assign(FBook->Sheets.size(), {});
  FModified = false;
}

// Every page-based method passes through here, so a bad page index throws instead of reaching the
// vectors.
size_t TqvOverlayDocument::Model(int sheet) const {
  if (sheet < 0 || static_cast<size_t>(sheet) >= FPages.size())
    throw EqvError(Format("工作表序号%d超出范围"_ansi, sheet));
  return FPages[static_cast<size_t>(sheet)];
}

const std::string& TqvOverlayDocument::SheetName(int sheet) const { return FBook->Sheets[Model(sheet)]->Name; }

// When no sheet name matches and the file holds texts only with a single page, the answer is page
// 0.
int TqvOverlayDocument::FindSheet(const std::string& name) const {
  for (size_t i = 0; i < FPages.size(); ++i)
    if (SameAnsiText(FBook->Sheets[FPages[i]]->Name, name)) return static_cast<int>(i);
  // A .csv file's one sheet serves whatever table a one-table profile
  // names (as the reader lets it).
  if (TextsOnly() && FPages.size() == 1) return 0;
  return -1;
}

// Deleted must be sorted and unique, as DeleteRows keeps it. For example, with {2, 5} deleted the
// tested values are 2 and 4: view row 2 gives lo=1 and source row 3, and view row 4 gives lo=2 and
// source row 6.
uint32_t TqvOverlayDocument::SourceRow(int sheet, int row) const {
  const std::vector<uint32_t>& gone = FEdits[Model(sheet)].Rows.Deleted;
  // The k-th deleted row lies below the rows that stay before it: the
  // source row is `row` plus the deleted rows at or above where it lands.
  size_t lo = 0, hi = gone.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (gone[mid] - mid <= static_cast<uint32_t>(row)) lo = mid + 1;
    else hi = mid;
  }
  return static_cast<uint32_t>(row) + static_cast<uint32_t>(lo);
}

const TqvBiffCell* TqvOverlayDocument::SourceCell(size_t model, uint32_t sourceRow, uint32_t col) const {
  return FBook->Sheets[model]->Find(sourceRow, col);
}

const TqvOverlayDocument::TqvEdit* TqvOverlayDocument::EditAt(size_t model, uint32_t sourceRow, uint32_t col) const {
  const auto& cells = FEdits[model].Cells;
  auto it = cells.find(Key(sourceRow, col));
  return it == cells.end() ? nullptr : &it->second;
}

// The last row that is not deleted and has cells in the model, mapped to its view row, is one
// bound. The edit with the largest key is on the highest edited source row, which is the other
// bound. DeleteRows erases the edits of deleted rows, so that row is never a deleted one.
int TqvOverlayDocument::RowCount(int sheet) const {
  size_t m = Model(sheet);
  const TqvBiffSheet& s = *FBook->Sheets[m];
  const TqvSheetEdits& e = FEdits[m];
  int rows = 0;
  for (int r = s.LastRow(); r >= 0 && r >= s.FirstRow(); --r) {
    if (!e.Rows.IsDeleted(static_cast<uint32_t>(r)) && !s.RowCells(static_cast<uint32_t>(r)).empty()) {
      rows = static_cast<int>(e.Rows.Map(static_cast<uint32_t>(r))) + 1;
      break;
    }
  }
  if (!e.Cells.empty()) rows = std::max(rows, static_cast<int>(e.Rows.Map(KeyRow(e.Cells.rbegin()->first))) + 1);
  return rows;
}

// Deleted rows are not taken into account here: the model's last column and every edited column
// both count.
int TqvOverlayDocument::ColCount(int sheet) const {
  size_t m = Model(sheet);
  int cols = FBook->Sheets[m]->LastCol() + 1;
  for (const auto& [key, edit] : FEdits[m].Cells) cols = std::max(cols, static_cast<int>(KeyCol(key)) + 1);
  return cols;
}

// An edit hides the model's cell entirely, so a Blank edit reads as empty even when the file holds
// a value there.
std::string TqvOverlayDocument::CellText(int sheet, int row, int col) const {
  size_t m = Model(sheet);
  if (row < 0 || col < 0) return std::string();
  uint32_t source = SourceRow(sheet, row);
  if (const TqvEdit* e = EditAt(m, source, static_cast<uint32_t>(col))) {
    switch (e->Kind) {
      case TqvCellKind::Number: return ExcelNumberText(e->Number);
      case TqvCellKind::String: return e->Text;
      case TqvCellKind::Boolean: return e->Number != 0 ? "TRUE" : "FALSE";
      default: return std::string();
    }
  }
  const TqvBiffCell* c = SourceCell(m, source, static_cast<uint32_t>(col));
  if (!c) return std::string();
  switch (c->Kind) {
    case TqvCellKind::Number: return ExcelNumberText(c->Number);
    case TqvCellKind::String:
      // A string index past the shared table reads as empty rather than throwing.
      return c->StringIndex < FBook->Strings.size() ? std::string(FBook->Strings[c->StringIndex]) : std::string();
    case TqvCellKind::Boolean: return c->Code ? "TRUE" : "FALSE";
    case TqvCellKind::Error: return BiffErrorText(c->Code);
    case TqvCellKind::Blank: break;
  }
  return std::string();
}

// Any edit replaces the formula, so an edited cell is never reported as one.
bool TqvOverlayDocument::IsFormula(int sheet, int row, int col) const {
  size_t m = Model(sheet);
  if (row < 0 || col < 0) return false;
  uint32_t source = SourceRow(sheet, row);
  if (EditAt(m, source, static_cast<uint32_t>(col))) return false;
  const TqvBiffCell* c = SourceCell(m, source, static_cast<uint32_t>(col));
  return c && (c->Flags & cfFormula);
}

// An out-of-range XF falls back to built-in format 0. The file's own formats are searched before
// the built-in ones, so a file can redefine a built-in index.
std::string TqvOverlayDocument::FormatOf(uint16_t xf) const {
  if (xf >= FBook->XFs.size()) return XlsBuiltinFormat(0);
  uint16_t format = FBook->XFs[xf].Format;
  for (const auto& [index, text] : FBook->Formats)
    if (index == format) return text;
  return XlsBuiltinFormat(format);
}

// An edited number keeps the model cell's format unless its DateStyle asks for a date or a date
// and time. Any other edit, and any cell that is not a number, shows as CellText.
std::string TqvOverlayDocument::DisplayText(int sheet, int row, int col) const {
  size_t m = Model(sheet);
  if (row < 0 || col < 0) return std::string();
  uint32_t source = SourceRow(sheet, row);
  const TqvBiffCell* c = SourceCell(m, source, static_cast<uint32_t>(col));
  const TqvEdit* e = EditAt(m, source, static_cast<uint32_t>(col));
  double number = 0;
  TqvXlsFormatKind kind = TqvXlsFormatKind::General;
  if (e) {
    if (e->Kind != TqvCellKind::Number) return CellText(sheet, row, col);
    number = e->Number;
    kind = e->DateStyle == 1   ? TqvXlsFormatKind::Date
           : e->DateStyle == 2 ? TqvXlsFormatKind::DateTime
           : c                 ? XlsFormatKindOf(FormatOf(c->XF))
                               : TqvXlsFormatKind::General;
  } else if (c && c->Kind == TqvCellKind::Number) {
    number = c->Number;
    kind = XlsFormatKindOf(FormatOf(c->XF));
  }
  // Only serials from 0 up to this bound are shown as dates; numbers outside it fall through to
  // CellText.
  if (number >= 0 && number < 2958466) {
    TDateTime value = number + (FBook->Date1904 ? kDays1900To1904 : 0);
    switch (kind) {
      case TqvXlsFormatKind::Date: return DateToStr(value);
      case TqvXlsFormatKind::Time: return TimeToStr(value);
      case TqvXlsFormatKind::DateTime: return DateTimeToStr(value);
      default: break;
    }
  }
  return CellText(sheet, row, col);
}

// The column is checked on the view position. The row is checked only after mapping, because
// deletions make the source row larger than the view row.
void TqvOverlayDocument::Put(int sheet, int row, int col, TqvEdit edit) {
  size_t m = Model(sheet);
  if (row < 0 || col < 0 || static_cast<uint32_t>(col) >= FMaxCols)
    throw EqvError(Format("单元格位置（第%d行第%d列）超出工作表的范围"_ansi, row + 1, col + 1));
  uint32_t source = SourceRow(sheet, row);
  if (source >= FMaxRows) throw EqvError(Format("单元格位置（第%d行第%d列）超出工作表的范围"_ansi, row + 1, col + 1));
  // Clearing a cell that holds nothing leaves nothing to save.
  if (edit.Kind == TqvCellKind::Blank && !EditAt(m, source, static_cast<uint32_t>(col)) &&
      !SourceCell(m, source, static_cast<uint32_t>(col)))
    return;
  // A Blank edit is stored so that it hides the model's cell when the file is saved.
  FEdits[m].Cells[Key(source, static_cast<uint32_t>(col))] = std::move(edit);
  FModified = true;
}

// An empty text clears the cell. A leading apostrophe forces text and is stripped. A .csv file
// keeps every input as text. A negative position goes straight to Put, which throws.
void TqvOverlayDocument::SetInput(int sheet, int row, int col, const std::string& text) {
  TqvEdit edit;
  if (text.empty()) {
    Put(sheet, row, col, edit);
    return;
  }
  edit.Kind = TqvCellKind::String;
  if (text[0] == '\'') {
    edit.Text = text.substr(1);
    Put(sheet, row, col, std::move(edit));
    return;
  }
  edit.Text = text;
  if (TextsOnly() || row < 0 || col < 0) {
    Put(sheet, row, col, std::move(edit));
    return;
  }
  size_t m = Model(sheet);
  const TqvBiffCell* c = SourceCell(m, SourceRow(sheet, row), static_cast<uint32_t>(col));
  TqvXlsFormatKind kind = XlsFormatKindOf(FormatOf(c ? c->XF : 0));
  // A cell whose format is Text keeps the input as a string; otherwise the order is number, then
  // boolean, then date.
  if (kind != TqvXlsFormatKind::Text) {
    double number;
    TDateTime date;
    std::string upper = AnsiUpperCase(text);
    // The input must start with a non-space character to count as a number, so " 12" stays text.
    if (TryStrToFloat(text, number) && std::isfinite(number) && text.find_first_not_of(" ") == 0) {
      edit.Kind = TqvCellKind::Number;
      edit.Number = number;
    } else if (upper == "TRUE" || upper == "FALSE") {
      edit.Kind = TqvCellKind::Boolean;
      edit.Number = upper == "TRUE" ? 1 : 0;
    } else if (TryStrToDateTime(text, date) && date >= 0 && date < 2958466) {
      // For example, a date with a time typed into a General cell or a Date cell gets DateStyle 2,
      // while a plain date in a General cell gets 1.
      bool withTime = date != std::floor(date);
      bool shows = kind == TqvXlsFormatKind::DateTime || (kind == TqvXlsFormatKind::Date && !withTime) ||
                   (kind == TqvXlsFormatKind::Time && date < 1);
      edit.Kind = TqvCellKind::Number;
      edit.Number = FBook->Date1904 ? date - kDays1900To1904 : date;
      // In a 1904 workbook, a date before that system's start would give a negative serial.
      if (edit.Number < 0) throw EqvError("单元格的日期无效"_ansi);
      edit.DateStyle = shows ? 0 : withTime ? 2 : 1;
    }
  }
  if (edit.Kind != TqvCellKind::String) edit.Text.clear();
  Put(sheet, row, col, std::move(edit));
}

// Every view row is mapped to its source row before anything changes, so all the indices refer to
// the same state. Rows out of range are dropped, and duplicates collapse in the unique step.
void TqvOverlayDocument::DeleteRows(int sheet, const std::vector<int>& rows) {
  size_t m = Model(sheet);
  int count = RowCount(sheet);
  std::vector<uint32_t> sources;
  for (int r : rows)
    if (r >= 0 && r < count) sources.push_back(SourceRow(sheet, r));
  if (sources.empty()) return;
  TqvSheetEdits& e = FEdits[m];
  for (uint32_t s : sources) {
    // A column is below 2^14, so the keys from (s, 0) up to (s+1, 0) cover every edit in source
    // row s.
    auto lo = e.Cells.lower_bound(Key(s, 0));
    auto hi = e.Cells.lower_bound(Key(s + 1, 0));
    e.Cells.erase(lo, hi);
  }
  std::vector<uint32_t>& gone = e.Rows.Deleted;
  gone.insert(gone.end(), sources.begin(), sources.end());
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  FModified = true;
}

void TqvOverlayDocument::DeleteRows(int sheet, int firstRow, int count) {
  std::vector<int> rows;
  // A count of zero or less gives an empty list, which changes nothing.
  for (int i = 0; i < count; ++i) rows.push_back(firstRow + i);
  DeleteRows(sheet, rows);
}

void SaveWorkbookFile(const std::string& fileName, const std::string& openedName, const TqvFileIdentity& opened,
                      bool checked, const std::function<std::vector<uint8_t>()>& save) {
  static const std::string kFailed = "保存文件“%s”失败，%s"_ansi;
  if (fileName.empty()) throw EqvError(Format(kFailed, fileName, "文件名为空"_ansi));
  // A file that another program wrote since we read it is not ours to
  // overwrite: the user would lose that program's changes.
  if (fileName == openedName && opened.Exists) {
    TqvFileIdentity now = FileIdentityOf(fileName);
    if (now.Exists && !now.Same(opened))
      throw EqvError(
          Format(kFailed, fileName,
                 checked ? FileChangedSinceCheckMessage() : "文件在打开后已被其它程序修改，请先刷新数据"_ansi));
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = save();
  } catch (const std::bad_alloc&) {
    throw EqvError(Format(kFailed, fileName, "内存不足"_ansi));
  } catch (const std::exception& e) {
    throw EqvError(Format(kFailed, fileName, ExceptionMessage(e)));
  }
  // The file on disk is touched only after save() has produced all of the bytes.
  SaveFileSafely(fileName, bytes);
}

TqvXlsSaveReport TqvOverlayDocument::SaveAs(const std::string& fileName) {
  std::vector<uint8_t> bytes;
  // The lambda keeps its own copy of the bytes so that Rebase can take them once the write has
  // succeeded.
  SaveWorkbookFile(fileName, FFileName, FIdentity, FChecked, [&] {
    bytes = SaveToBytes();
    return bytes;
  });
  if (fileName != FFileName) FChecked = false;
  FFileName = fileName;
  // The identity is refreshed from the file just written, so the next save's change test compares
  // against that file.
  FIdentity = FileIdentityOf(fileName);
  try {
    // A failure here comes after the file is already written; it is reported as an open failure
    // because the file itself is saved.
    Rebase(std::move(bytes));
  } catch (const std::exception& e) {
    // The file is saved; only reading it back failed.
    throw EqvError(Format(OpenFailed(), fileName, ExceptionMessage(e)));
  }
  return TqvXlsSaveReport();
}
