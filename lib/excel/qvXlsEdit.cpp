/*
 * Reads, edits and writes BIFF8 .xls workbooks as TqvXlsDocument, and classifies number format
 * codes. Open reads the file's bytes and identity together. OpenBytes loads the records, upgrading
 * older BIFF versions, and maps page numbers to worksheet indexes. Reads go through Find, which
 * rebuilds a sheet's cell index only when cells were appended (FDirty), and through cached
 * TqvExcelSheet tables that each change drops. Every cell write funnels into Put, with strings
 * pooled by StringIndex and date formats found or made by Editor::DateXF. Saving runs
 * Editor::PrepareSave and writes through SaveWorkbookFile.
 */
#include "qvXlsEdit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qvBiffBuild.h"
#include "qvBiffUpgrade.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvExcel.h"
#include "qvFormat.h"
#include "qvXlsEditor.h"

namespace {

// The BIFF8 worksheet limits; CheckPosition refuses writes beyond them and Find reports no cell
// there.
constexpr int kMaxRows = 65536;
constexpr int kMaxCols = 256;
// XF 15 is taken as the default cell format: a blank cell with it is erased, and an absent cell
// reports it.
constexpr uint16_t kDefaultXF = 15;
// Added when reading and subtracted when writing day numbers in workbooks that count from 1904.
constexpr double kDays1900To1904 = 1462;
constexpr uint16_t kStandardWidth = 0x0099;     // STANDARDWIDTH record
constexpr uint16_t kDefaultRowHeight = 0x0225;  // DEFAULTROWHEIGHT record
constexpr uint16_t kColumnHidden = 0x0001;      // COLINFO option
constexpr uint16_t kRowHidden = 0x0020;         // ROW option
constexpr uint16_t kDefaultRowHidden = 0x0002;  // DEFAULTROWHEIGHT option
constexpr int kColumnPadding = 182;             // about 5 pixels of a 7-pixel "0", in 1/256 characters
// The height, in twips, that RowHeight gives until a DEFAULTROWHEIGHT record says otherwise.
constexpr uint16_t kDefaultRowTwips = 255;

std::filesystem::path PathOf(const std::string& ansi) {
  // The path is built from a UTF-8 u8string, so the ANSI name is not reinterpreted by the
  // narrow-string conversion.
  std::string utf8 = AnsiToUtf8(ansi);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The text with quoted parts, escaped characters and bracketed parts
// (colours, conditions, locales) taken out, lower case; `elapsed` is set
// for [h], [m], [s].
std::string FormatCodeLetters(const std::string& format, bool& elapsed) {
  std::string out;
  elapsed = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // Only the first section (positive numbers) decides the kind; the sections after ';' are not
    // read.
    if (c == ';') break;  // the first section decides
    if (c == '"') {
      size_t end = format.find('"', i + 1);
      // An unclosed quote swallows the rest of the code.
      i = end == std::string::npos ? format.size() : end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t end = format.find(']', i + 1);
      std::string inside = format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      // Elapsed only for one letter repeated, such as [h] or [mm]; [Red] or [$-804] is skipped
      // without setting it.
      if (!inside.empty() && std::string("hHmMsS").find(inside[0]) != std::string::npos &&
          inside.find_first_not_of(inside[0]) == std::string::npos)
        elapsed = true;
      i = end == std::string::npos ? format.size() : end;
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

}  // namespace

// For example, "yyyy/m/d h:mm" has y, d and h and is DateTime; "mm:ss" has s only and is Time;
// "[h]:mm:ss" is Time through `elapsed`; "0.00E+00" is Number. An all-literal code such as "\"-\""
// reduces to nothing and is General.
TqvXlsFormatKind XlsFormatKindOf(const std::string& format) {
  bool elapsed;
  std::string code = FormatCodeLetters(format, elapsed);
  if (code == "general") return TqvXlsFormatKind::General;
  if (code == "@") return TqvXlsFormatKind::Text;
  if (code.empty() && !elapsed) return TqvXlsFormatKind::General;
  bool date = code.find_first_of("yd") != std::string::npos;
  bool time = elapsed || code.find_first_of("hs") != std::string::npos;
  // An m with no y, d, h or s reads as months, so "mmm" is a Date.
  if (!date && !time && code.find('m') != std::string::npos) date = true;  // months alone
  if (date && time) return TqvXlsFormatKind::DateTime;
  if (date) return TqvXlsFormatKind::Date;
  if (time) return TqvXlsFormatKind::Time;
  return TqvXlsFormatKind::Number;
}

std::string XlsBuiltinFormat(uint16_t index) {
  // The formats every BIFF8 workbook has without FORMAT records, with the
  // Chinese (PRC) forms of the locale-dependent dates and times.
  static const char* const kFormats[] = {"General",
                                         "0",
                                         "0.00",
                                         "#,##0",
                                         "#,##0.00",
                                         "\"￥\"#,##0;\"￥\"-#,##0",
                                         "\"￥\"#,##0;[Red]\"￥\"-#,##0",
                                         "\"￥\"#,##0.00;\"￥\"-#,##0.00",
                                         "\"￥\"#,##0.00;[Red]\"￥\"-#,##0.00",
                                         "0%",
                                         "0.00%",
                                         "0.00E+00",
                                         "# ?/?",
                                         "# ?\?/??",
                                         "yyyy/m/d",
                                         "d-mmm-yy",
                                         "d-mmm",
                                         "mmm-yy",
                                         "h:mm AM/PM",
                                         "h:mm:ss AM/PM",
                                         "h:mm",
                                         "h:mm:ss",
                                         "yyyy/m/d h:mm",
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         "yyyy\"年\"m\"月\"",
                                         "m\"月\"d\"日\"",
                                         "m\"月\"d\"日\"",
                                         "m-d-yy",
                                         "yyyy\"年\"m\"月\"d\"日\"",
                                         "h\"时\"mm\"分\"",
                                         "h\"时\"mm\"分\"ss\"秒\"",
                                         "上午/下午h\"时\"mm\"分\"",
                                         "上午/下午h\"时\"mm\"分\"ss\"秒\"",
                                         "yyyy\"年\"m\"月\"",
                                         "#,##0;(#,##0)",
                                         "#,##0;[Red](#,##0)",
                                         "#,##0.00;(#,##0.00)",
                                         "#,##0.00;[Red](#,##0.00)",
                                         "_-* #,##0_-;-* #,##0_-;_-* \"-\"_-;_-@_-",
                                         "_-\"￥\"* #,##0_-;-\"￥\"* #,##0_-;_-\"￥\"* \"-\"_-;_-@_-",
                                         "_-* #,##0.00_-;-* #,##0.00_-;_-* \"-\"??_-;_-@_-",
                                         "_-\"￥\"* #,##0.00_-;-\"￥\"* #,##0.00_-;_-\"￥\"* \"-\"??_-;_-@_-",
                                         "mm:ss",
                                         "[h]:mm:ss",
                                         "mm:ss.0",
                                         "##0.0E+0",
                                         "@",
                                         "yyyy\"年\"m\"月\"",
                                         "yyyy\"年\"m\"月\"",
                                         "yyyy\"年\"m\"月\"d\"日\"",
                                         "yyyy\"年\"m\"月\"",
                                         "m\"月\"d\"日\"",
                                         "m\"月\"d\"日\"",
                                         "上午/下午h\"时\"mm\"分\"",
                                         "上午/下午h\"时\"mm\"分\"ss\"秒\"",
                                         "yyyy\"年\"m\"月\"d\"日\""};
  // Unlisted indexes and the gaps in the table give an empty text, which XlsFormatKindOf treats as
  // General. The table is written in UTF-8 and is converted so callers get ANSI like the file's
  // own FORMAT texts.
  if (index >= std::size(kFormats) || !kFormats[index]) return std::string();
  return Utf8ToAnsi(kFormats[index]);
}

// ---------------------------------------------------------------------------

TqvXlsDocument::TqvXlsDocument() : FEditor(std::make_unique<Editor>(*this)) {}
TqvXlsDocument::~TqvXlsDocument() = default;

std::unique_ptr<TqvXlsDocument> TqvXlsDocument::Open(const std::string& fileName, const TqvFileIdentity* checked) {
  // The status and the bytes come through one handle: a file changed
  // while it is read is then taken as changed since, and not overwritten.
  std::vector<uint8_t> bytes;
  TqvFileIdentity identity;
  try {
    // FileIdentityOf fills `bytes` from the same read it takes the identity from. Running out of
    // memory is reported as the open failure rather than escaping as bad_alloc.
    identity = FileIdentityOf(fileName, &bytes);
  } catch (const std::bad_alloc&) {
    throw EqvError(Format("Excel文件“%s”打开失败：%s"_ansi, fileName, "内存不足"_ansi));
  }
  if (!identity.Exists) {
    std::error_code ec;
    // A missing file and a folder get different messages; the error code only keeps is_directory
    // from throwing.
    bool folder = std::filesystem::is_directory(PathOf(fileName), ec);
    throw EqvError(
        Format("Excel文件“%s”打开失败：%s"_ansi, fileName, folder ? "这是一个文件夹"_ansi : "无法打开文件"_ansi));
  }
  // The line numbers of a check belong to the file it read, and to no other.
  if (checked && !identity.Same(*checked)) throw EqvError(FileChangedSinceCheckMessage());
  auto doc = OpenBytes(std::move(bytes), fileName);
  // The identity is kept so Save can refuse to overwrite a file that changed since. FChecked
  // selects the after-check message for that refusal.
  doc->FIdentity = identity;
  doc->FChecked = checked != nullptr;
  return doc;
}

std::unique_ptr<TqvXlsDocument> TqvXlsDocument::OpenBytes(std::vector<uint8_t> bytes, const std::string& fileName) {
  std::unique_ptr<TqvXlsDocument> doc(new TqvXlsDocument());
  doc->FFileName = fileName;
  try {
    // The SST formatting is read before Load, because Load takes the bytes by move.
    doc->FSstFormatting = ReadSstFormattingOfFile(bytes);
    doc->FBook = TqvBiffWorkbook::Load(std::move(bytes));
    // The formulas the upgrade turns into values are counted into the next save's report.
    if (doc->FBook->BiffVersion != 8) doc->FFormulasToValues += UpgradeToBiff8(*doc->FBook);
  } catch (const std::bad_alloc&) {
    throw EqvError(Format("Excel文件“%s”打开失败：%s"_ansi, fileName, "内存不足"_ansi));
  } catch (const std::exception& e) {
    throw EqvError(Format("Excel文件“%s”打开失败：%s"_ansi, fileName, ExceptionMessage(e)));
  }
  // FPages maps page numbers to sheet indexes; sheets that are not worksheets get no page.
  for (size_t i = 0; i < doc->FBook->Sheets.size(); ++i)
    if (doc->FBook->Sheets[i]->Type == TqvSheetType::Worksheet) doc->FPages.push_back(i);
  // Strings already in the file are marked as indexed, so StringIndex never looks them up.
  doc->FStringsIndexed = doc->FBook->Strings.size();
  // FDirty and FTables are indexed by sheet index, not by page number.
  doc->FDirty.assign(doc->FBook->Sheets.size(), 0);
  doc->FTables.resize(doc->FBook->Sheets.size());
  return doc;
}

size_t TqvXlsDocument::Model(int sheet) const {
  // Every accessor that takes a page goes through here, so a bad page number raises this error
  // rather than indexing out of range.
  if (sheet < 0 || static_cast<size_t>(sheet) >= FPages.size())
    throw EqvError(Format("工作表序号%d超出范围"_ansi, sheet));
  return FPages[static_cast<size_t>(sheet)];
}

TqvBiffSheet& TqvXlsDocument::SheetAt(int sheet) const { return *FBook->Sheets[Model(sheet)]; }

void TqvXlsDocument::Ready(size_t model) const {
  // FinishCells runs only when cells were appended since the last rebuild; it clears the flag so
  // repeated reads cost nothing.
  if (FDirty[model]) {
    FBook->Sheets[model]->FinishCells();
    FDirty[model] = 0;
  }
}

void TqvXlsDocument::ReadyAll() const {
  for (size_t i = 0; i < FDirty.size(); ++i) Ready(i);
}

void TqvXlsDocument::Changed(size_t model) {
  FModified = true;
  // Only this sheet's cached table is dropped; CellText rebuilds it on the next read.
  FTables[model].reset();
}

void TqvXlsDocument::RowsChanged() {
  FModified = true;
  // A row deletion drops every cached table and the row-height cache, because row numbers shift.
  for (auto& t : FTables) t.reset();
  FRowHeights.clear();
}

const std::string& TqvXlsDocument::SheetName(int sheet) const { return SheetAt(sheet).Name; }

int TqvXlsDocument::FindSheet(const std::string& name) const {
  for (size_t i = 0; i < FPages.size(); ++i)
    if (SameAnsiText(FBook->Sheets[FPages[i]]->Name, name)) return static_cast<int>(i);
  return -1;
}

int TqvXlsDocument::RowCount(int sheet) const {
  // Cells are kept in row order even while the index waits to be rebuilt.
  const TqvBiffSheet& s = SheetAt(sheet);
  // Only cells count: with its last cell at row 9 a sheet has 10 rows, and a ROW record without
  // cells adds none.
  return s.Cells.empty() ? 0 : s.Cells.back().Row + 1;
}

int TqvXlsDocument::ColCount(int sheet) const {
  // LastCol needs the cell index, so any pending appends are indexed first.
  Ready(Model(sheet));
  return SheetAt(sheet).LastCol() + 1;
}

const TqvBiffCell* TqvXlsDocument::Find(int sheet, int row, int col) const {
  size_t m = Model(sheet);
  // Positions out of range give no cell instead of the error Put raises; only a bad page throws.
  if (row < 0 || col < 0 || row >= kMaxRows || col >= kMaxCols) return nullptr;
  const TqvBiffSheet& s = *FBook->Sheets[m];
  // Beyond the last cell there is none: no need to rebuild the index while
  // rows are being appended.
  if (s.Cells.empty()) return nullptr;
  const TqvBiffCell& last = s.Cells.back();
  if (row > last.Row || (row == last.Row && col > last.Col)) return nullptr;
  Ready(m);
  return s.Find(static_cast<uint32_t>(row), static_cast<uint32_t>(col));
}

TqvExcelSheet& TqvXlsDocument::Table(int sheet) const {
  size_t m = Model(sheet);
  Ready(m);
  // The table is built on first use and kept until Changed or RowsChanged drops it.
  if (!FTables[m]) FTables[m] = std::make_unique<TqvExcelSheet>(*FBook, *FBook->Sheets[m]);
  return *FTables[m];
}

TqvCellKind TqvXlsDocument::CellKind(int sheet, int row, int col) const {
  const TqvBiffCell* c = Find(sheet, row, col);
  return c ? c->Kind : TqvCellKind::Blank;
}

bool TqvXlsDocument::IsFormula(int sheet, int row, int col) const {
  const TqvBiffCell* c = Find(sheet, row, col);
  return c && (c->Flags & cfFormula);
}

double TqvXlsDocument::CellNumber(int sheet, int row, int col) const {
  const TqvBiffCell* c = Find(sheet, row, col);
  return c && c->Kind == TqvCellKind::Number ? c->Number : 0.0;
}

std::string TqvXlsDocument::CellText(int sheet, int row, int col) const { return Table(sheet).CellText(col, row); }

uint16_t TqvXlsDocument::CellXF(int sheet, int row, int col) const {
  const TqvBiffCell* c = Find(sheet, row, col);
  // An absent cell reports XF 15 even where its column has another format; Put gives new cells the
  // column's XF.
  return c ? c->XF : kDefaultXF;
}

int TqvXlsDocument::ColumnWidth(int sheet, int col) const {
  const TqvBiffSheet& s = SheetAt(sheet);
  for (const TqvBiffColumnInfo& c : s.Columns)
    if (col >= c.FirstCol && col <= c.LastCol) return (c.Options & kColumnHidden) ? 0 : c.Width;
  // STANDARDWIDTH is already in 1/256 characters; DEFCOLWIDTH counts
  // characters, to which Excel adds a little padding.
  int width = 8 * 256 + kColumnPadding;
  for (size_t i = 0; i < s.Records.Count(); ++i) {
    auto d = s.Records.Data(i);
    if (d.size() < 2) continue;
    // STANDARDWIDTH wins as soon as it is met. A DEFCOLWIDTH of 10 gives 10*256+182 = 2742, and
    // with neither record the width is 8*256+182 = 2230.
    if (s.Records.Type(i) == kStandardWidth) return LeU16(d.data());
    if (s.Records.Type(i) == brDEFCOLWIDTH) width = LeU16(d.data()) * 256 + kColumnPadding;
  }
  return width;
}

int TqvXlsDocument::RowHeight(int sheet, int row) const {
  size_t m = Model(sheet);
  // The cache is sized on first use and emptied by RowsChanged; cell edits leave it alone, since
  // they do not change heights.
  if (FRowHeights.size() != FBook->Sheets.size()) FRowHeights.assign(FBook->Sheets.size(), {});
  std::vector<uint16_t>& heights = FRowHeights[m];
  if (heights.empty()) {
    // The default first, then a height per row up to the last ROW record.
    const TqvBiffSheet& s = *FBook->Sheets[m];
    heights.push_back(kDefaultRowTwips);
    for (size_t i = 0; i < s.Records.Count(); ++i) {
      auto d = s.Records.Data(i);
      uint16_t t = s.Records.Type(i);
      if (t == kDefaultRowHeight && d.size() >= 4) {
        heights[0] = (LeU16(d.data()) & kDefaultRowHidden) ? 0 : LeU16(d.data() + 2);
      } else if (t == brROW && d.size() >= 16) {
        size_t r = LeU16(d.data());
        // Slot r+1 holds row r. Rows in between get 0xFFFF, which means "no ROW record" and falls
        // back to the default in slot 0.
        if (heights.size() < r + 2) heights.resize(r + 2, 0xFFFF);
        bool hidden = LeU16(d.data() + 12) & kRowHidden;
        // The low 15 bits are the height in twips; a hidden row counts as 0 high.
        heights[r + 1] = hidden ? 0 : (LeU16(d.data() + 6) & 0x7FFF);
      }
    }
  }
  // For example, a single ROW record for row 4 with height 300 makes row 4 return 300, and row 2
  // or row 50 return the default.
  if (row >= 0 && static_cast<size_t>(row) + 1 < heights.size() && heights[static_cast<size_t>(row) + 1] != 0xFFFF)
    return heights[static_cast<size_t>(row) + 1];
  return heights[0];
}

std::string TqvXlsDocument::NumberFormat(int sheet, int row, int col) const {
  uint16_t xf = CellXF(sheet, row, col);
  // An XF index past the table reads as General.
  if (xf >= FBook->XFs.size()) return XlsBuiltinFormat(0);
  uint16_t format = FBook->XFs[xf].Format;
  // A FORMAT record with the index overrides the built-in format of the same number.
  for (const auto& [index, text] : FBook->Formats)
    if (index == format) return text;
  return XlsBuiltinFormat(format);
}

TqvXlsFormatKind TqvXlsDocument::FormatKind(int sheet, int row, int col) const {
  return XlsFormatKindOf(NumberFormat(sheet, row, col));
}

std::string TqvXlsDocument::DisplayText(int sheet, int row, int col) const {
  const TqvBiffCell* c = Find(sheet, row, col);
  // Only non-negative numbers below 2958466 are shown as dates or times; others, and numbers in
  // other formats, fall back to CellText.
  if (c && c->Kind == TqvCellKind::Number && c->Number >= 0 && c->Number < 2958466) {
    // Day numbers count from 1904-01-01 in workbooks that say so.
    TDateTime value = c->Number + (FBook->Date1904 ? kDays1900To1904 : 0);
    switch (FormatKind(sheet, row, col)) {
      case TqvXlsFormatKind::Date: return DateToStr(value);
      case TqvXlsFormatKind::Time: return TimeToStr(value);
      case TqvXlsFormatKind::DateTime: return DateTimeToStr(value);
      default: break;
    }
  }
  return CellText(sheet, row, col);
}

// ---------------------------------------------------------------------------
// Editing.

namespace {

void CheckPosition(int row, int col) {
  if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxCols)
    throw EqvError(Format("单元格位置（第%d行第%d列）超出Excel 97-2003工作表的范围"_ansi, row + 1, col + 1));
}

uint16_t ColumnXF(const TqvBiffSheet& s, int col) {
  for (const TqvBiffColumnInfo& c : s.Columns)
    if (col >= c.FirstCol && col <= c.LastCol && c.XF != 0) return c.XF;
  return kDefaultXF;
}

}  // namespace

// Every cell write passes through Put. `fill` sets the kind and value; the row and column are
// kept, and the XF is kept for an existing cell or taken from the column for a new one. Writing a
// blank default-formatted cell at an empty position adds nothing and does not mark the document
// modified.
void TqvXlsDocument::Put(int sheet, int row, int col, const std::function<void(TqvBiffCell&)>& fill) {
  CheckPosition(row, col);
  size_t m = Model(sheet);
  TqvBiffSheet& s = *FBook->Sheets[m];
  uint16_t r = static_cast<uint16_t>(row), c = static_cast<uint16_t>(col);
  auto fresh = [&]() {
    TqvBiffCell cell;
    cell.Row = r;
    cell.Col = c;
    cell.XF = ColumnXF(s, col);
    fill(cell);
    return cell;
  };
  // A blank cell with the default format is no cell at all.
  auto nothing = [](const TqvBiffCell& cell) { return cell.Kind == TqvCellKind::Blank && cell.XF == kDefaultXF; };
  // Cells stay sorted while the index waits: only cells after the last one
  // are added without it.
  bool after = s.Cells.empty() || s.Cells.back().Row < r || (s.Cells.back().Row == r && s.Cells.back().Col < c);
  if (after) {
    // Appending in row order (new workbooks, new rows) leaves the index to
    // be rebuilt once, at the next read.
    TqvBiffCell cell = fresh();
    // Nothing is appended for an empty write, so FDirty and FModified stay unchanged.
    if (nothing(cell)) return;
    s.Cells.push_back(cell);
    FDirty[m] = 1;
    Changed(m);
    return;
  }
  Ready(m);
  const TqvBiffCell* found = s.Find(r, c);
  if (found && (found->Flags & cfFormula)) {
    // A formula cell is removed through the editor first. The cell is then looked up again after
    // Ready instead of reusing `found`.
    FEditor->DropFormula(m, r, c);
    Ready(m);
    found = s.Find(r, c);
  }
  if (found) {
    size_t at = static_cast<size_t>(found - s.Cells.data());
    TqvBiffCell& cell = s.Cells[at];
    // The formula flag is cleared so the cell keeps only the new value, along with its own XF.
    cell.Flags = static_cast<uint8_t>(cell.Flags & ~cfFormula);
    fill(cell);
    if (nothing(cell)) {
      // A cleared cell with the default XF is erased; with any other XF it stays as a formatted
      // blank.
      s.Cells.erase(s.Cells.begin() + static_cast<ptrdiff_t>(at));
      s.FinishCells();
    }
  } else {
    TqvBiffCell cell = fresh();
    if (nothing(cell)) return;
    // A new cell inside the range is inserted at its (row, column) place, and the index is rebuilt
    // at once, because only appends may wait.
    auto at = std::lower_bound(s.Cells.begin(), s.Cells.end(), cell, [](const TqvBiffCell& a, const TqvBiffCell& b) {
      return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    });
    s.Cells.insert(at, cell);
    s.FinishCells();
  }
  Changed(m);
}

uint32_t TqvXlsDocument::StringIndex(const std::string& text) {
  // Equal texts written through the document share one string. The file's
  // own strings are not looked up (building that map would cost more than
  // a user's edits ever save; an equal string twice in the table is
  // harmless).
  TqvBiffStringTable& strings = FBook->Strings;
  // First, strings added to the table since the last look are taken in, from FStringsIndexed up to
  // the end. The file's own strings lie below the mark set at open, so they are never taken in.
  if (FStringsIndexed != strings.size()) {
    FStringIndex.reserve(strings.size() + 1024);
    for (size_t i = FStringsIndexed; i < strings.size(); ++i)
      FStringIndex.emplace(std::string(strings[i]), static_cast<uint32_t>(i));
    FStringsIndexed = strings.size();
  }
  auto it = FStringIndex.find(text);
  if (it != FStringIndex.end()) return it->second;
  // For example, in a file with 100 strings, the first SetText of "a" adds string 100. Every later
  // "a" gets 100 back.
  uint32_t index = strings.Add(text);
  FStringIndex.emplace(text, index);
  FStringsIndexed = strings.size();
  return index;
}

void TqvXlsDocument::SetText(int sheet, int row, int col, const std::string& text) {
  // Texts over 131070 ANSI bytes are refused before anything is added to the string table.
  if (text.size() > 0xFFFF * 2) throw EqvError("单元格文字太长"_ansi);
  uint32_t index = StringIndex(text);
  Put(sheet, row, col, [&](TqvBiffCell& c) {
    c.Kind = TqvCellKind::String;
    c.StringIndex = index;
  });
}

void TqvXlsDocument::SetNumber(int sheet, int row, int col, double value) {
  // NaN and infinities are refused; BIFF number cells hold finite values here.
  if (!std::isfinite(value)) throw EqvError("单元格的数值无效"_ansi);
  Put(sheet, row, col, [&](TqvBiffCell& c) {
    c.Kind = TqvCellKind::Number;
    c.Number = value;
  });
}

void TqvXlsDocument::SetBoolean(int sheet, int row, int col, bool value) {
  Put(sheet, row, col, [&](TqvBiffCell& c) {
    c.Kind = TqvCellKind::Boolean;
    c.Code = value ? 1 : 0;
  });
}

void TqvXlsDocument::SetEmpty(int sheet, int row, int col) {
  // Clearing a position without a cell does nothing, so it neither creates a cell nor marks the
  // document modified.
  if (!Find(sheet, row, col)) return;
  Put(sheet, row, col, [&](TqvBiffCell& c) {
    c.Kind = TqvCellKind::Blank;
    c.Number = 0;
  });
}

void TqvXlsDocument::SetDate(int sheet, int row, int col, TDateTime value) {
  if (!std::isfinite(value) || value < 0) throw EqvError("单元格的日期无效"_ansi);
  // The cell's present format is kept when it can show the value. A DateTime format shows
  // anything, a Date format only whole days, a Time format only values below 1. Otherwise DateXF
  // gives a date or date-time XF, for example for 45000.5 in a Date format.
  bool withTime = value != std::floor(value);
  TqvXlsFormatKind kind = FormatKind(sheet, row, col);
  bool shows = kind == TqvXlsFormatKind::DateTime || (kind == TqvXlsFormatKind::Date && !withTime) ||
               (kind == TqvXlsFormatKind::Time && value < 1);
  // When the format already shows the value, the 0 is not used: `fill` then leaves the cell's XF
  // as it is.
  uint16_t xf = shows ? 0 : FEditor->DateXF(withTime);
  // In a 1904 workbook the stored number is 1462 lower than the value given.
  double stored = FBook->Date1904 ? value - kDays1900To1904 : value;
  Put(sheet, row, col, [&](TqvBiffCell& c) {
    c.Kind = TqvCellKind::Number;
    c.Number = stored;
    if (!shows) c.XF = xf;
  });
}

void TqvXlsDocument::SetValue(int sheet, int row, int col, const TqvVariant& value) {
  switch (value.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: SetEmpty(sheet, row, col); break;
    case TqvVarType::Integer: SetNumber(sheet, row, col, static_cast<double>(value.IntValue())); break;
    case TqvVarType::Float: SetNumber(sheet, row, col, value.FloatValue()); break;
    case TqvVarType::Boolean: SetBoolean(sheet, row, col, value.BoolValue()); break;
    case TqvVarType::DateTime: SetDate(sheet, row, col, value.DateTimeValue()); break;
    case TqvVarType::String: SetText(sheet, row, col, value.StringValue()); break;
  }
}

void TqvXlsDocument::SetInput(int sheet, int row, int col, const std::string& text) {
  if (text.empty()) {
    SetEmpty(sheet, row, col);
    return;
  }
  if (text[0] == '\'') {
    SetText(sheet, row, col, text.substr(1));
    return;
  }
  TqvXlsFormatKind kind = FormatKind(sheet, row, col);
  if (kind == TqvXlsFormatKind::Text) {
    SetText(sheet, row, col, text);
    return;
  }
  double number;
  // The number test also requires that the first character not be a space, so " 12" is not read as
  // a number here.
  if (TryStrToFloat(text, number) && std::isfinite(number) && text.find_first_not_of(" ") == 0) {
    SetNumber(sheet, row, col, number);
    return;
  }
  std::string upper = AnsiUpperCase(text);
  // TRUE and FALSE are matched in any letter case, after numbers and before dates.
  if (upper == "TRUE" || upper == "FALSE") {
    SetBoolean(sheet, row, col, upper == "TRUE");
    return;
  }
  TDateTime date;
  // Dates before day 0 are not taken as dates; the input then falls through to text.
  if (TryStrToDateTime(text, date) && date >= 0) {
    SetDate(sheet, row, col, date);
    return;
  }
  SetText(sheet, row, col, text);
}

void TqvXlsDocument::SetHeader(int sheet, const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    SetText(sheet, 0, static_cast<int>(i), names[i]);
    // Only a new workbook formats its header. Ready first, since SetText may have appended without
    // indexing.
    if (FNew) {
      size_t m = Model(sheet);
      Ready(m);
      const TqvBiffCell* c = FBook->Sheets[m]->Find(0, static_cast<uint32_t>(i));
      if (c) FBook->Sheets[m]->Cells[static_cast<size_t>(c - FBook->Sheets[m]->Cells.data())].XF = kNewHeaderXF;
    }
  }
}

void TqvXlsDocument::AppendRow(int sheet, const std::vector<TqvVariant>& values) {
  // The row after the last cell. Null values create no cells, so after an all-null row the next
  // AppendRow uses the same row.
  int row = RowCount(sheet);
  for (size_t i = 0; i < values.size(); ++i) SetValue(sheet, row, static_cast<int>(i), values[i]);
}

void TqvXlsDocument::DeleteRows(int sheet, const std::vector<int>& rows) {
  size_t m = Model(sheet);
  std::vector<uint16_t> valid;
  valid.reserve(rows.size());
  for (int r : rows)
    if (r >= 0 && r < kMaxRows) valid.push_back(static_cast<uint16_t>(r));
  TqvRowDeletion deletion(std::move(valid));
  if (deletion.Empty()) return;
  // Every sheet's pending appends are indexed before the editor runs.
  ReadyAll();
  FEditor->DeleteRows(m, deletion);
  RowsChanged();
}

void TqvXlsDocument::DeleteRows(int sheet, int firstRow, int count) {
  std::vector<int> rows;
  // A count of 0 or less gives no rows, which the other overload returns on.
  for (int i = 0; i < count; ++i) rows.push_back(firstRow + i);
  DeleteRows(sheet, rows);
}

// ---------------------------------------------------------------------------
// Saving.

std::vector<uint8_t> TqvXlsDocument::SaveToBytes() {
  // Appended cells still waiting for the index are indexed before the records are written.
  ReadyAll();
  // PrepareSave runs only after edits, so an unchanged workbook keeps its RECALCID record.
  if (FModified) FEditor->PrepareSave();
  // The SST formatting is passed only when the file had some.
  return WriteXlsFile(*FBook, FSstFormatting.Entries.empty() ? nullptr : &FSstFormatting);
}

TqvXlsSaveReport TqvXlsDocument::Save() { return SaveAs(FFileName); }

TqvXlsSaveReport TqvXlsDocument::SaveAs(const std::string& fileName) {
  // The write comes first; if it throws, the name, identity, modified flag and formula count below
  // all stay as they were.
  SaveWorkbookFile(fileName, FFileName, FIdentity, FChecked, [&] { return SaveToBytes(); });
  // A different file is not the one a check read, so later saves no longer give the after-check
  // message.
  if (fileName != FFileName) FChecked = false;
  FFileName = fileName;
  FNew = false;
  // The identity is read again after writing, so the next Save compares against what was written
  // here.
  FIdentity = FileIdentityOf(fileName);
  FModified = false;
  TqvXlsSaveReport report;
  report.FormulasToValues = FFormulasToValues;
  // The count is cleared so each report covers only the time since the previous save.
  FFormulasToValues = 0;
  return report;
}

// ---------------------------------------------------------------------------
// Formats and saving.

uint16_t TqvXlsDocument::Editor::DateXF(bool withTime) {
  // The first XF record that is not a style XF (bit 0x0004 of its word at offset 4) and whose
  // format has the wanted kind is reused. XF record x is paired with XFs[x].
  TqvXlsFormatKind want = withTime ? TqvXlsFormatKind::DateTime : TqvXlsFormatKind::Date;
  TqvBiffRecordList& g = Book().Globals;
  std::vector<size_t> xfRecords;
  size_t lastFormat = SIZE_MAX;
  for (size_t i = 0; i < g.Count(); ++i) {
    if (g.Type(i) == brXF) xfRecords.push_back(i);
    if (g.Type(i) == brFORMAT) lastFormat = i;
  }
  auto formatText = [&](uint16_t index) {
    for (const auto& [i, text] : Book().Formats)
      if (i == index) return text;
    return XlsBuiltinFormat(index);
  };
  for (size_t x = 0; x < xfRecords.size() && x < Book().XFs.size(); ++x) {
    auto d = g.Data(xfRecords[x]);
    bool style = d.size() >= 6 && (LeU16(d.data() + 4) & 0x0004);
    if (!style && XlsFormatKindOf(formatText(Book().XFs[x].Format)) == want) return static_cast<uint16_t>(x);
  }
  // Otherwise the format text is looked up among the FORMAT texts. A new one gets one above the
  // highest index in use, and never less than 164.
  std::string text = withTime ? "yyyy-mm-dd hh:mm:ss" : "yyyy-mm-dd";
  int format = -1;
  uint16_t highest = 163;
  for (const auto& [i, t] : Book().Formats) {
    if (t == text) format = i;
    highest = std::max(highest, i);
  }
  TqvBytes formatRecord;
  if (format < 0) {
    format = highest + 1;
    // FORMAT body: index, character count, a 0 flag byte for 8-bit characters, then the text.
    Put16(formatRecord, static_cast<uint32_t>(format));
    Put16(formatRecord, static_cast<uint32_t>(text.size()));
    formatRecord.push_back(0);
    formatRecord.insert(formatRecord.end(), text.begin(), text.end());
    Book().Formats.push_back({static_cast<uint16_t>(format), text});
  }
  if (xfRecords.empty()) throw EqvError("工作簿没有单元格格式记录"_ansi);
  // The new XF is the default cell XF with the date format.
  size_t model = xfRecords.size() > 15 ? xfRecords[15] : xfRecords.back();
  auto md = g.Data(model);
  TqvBytes xf(md.begin(), md.end());
  if (xf.size() < 10) throw EqvError("工作簿的单元格格式记录不完整"_ansi);
  // The XF's number format index is at offset 2.
  Set16(xf.data() + 2, static_cast<uint32_t>(format));
  Set16(xf.data() + 4, LeU16(xf.data() + 4) & ~0x0004u);  // a cell XF
  xf[9] = static_cast<uint8_t>(xf[9] | 0x04);             // its own number format
  // The FORMAT record goes after the last FORMAT, or before the first XF when there is none; the
  // new XF goes right after the last XF.
  size_t formatAt = lastFormat != SIZE_MAX ? lastFormat + 1 : xfRecords.front();
  size_t xfAt = xfRecords.back() + 1;
  TqvBiffRecordList out;
  size_t sstAt = Book().SstAt;
  // The loop runs to Count() inclusive so a record inserted after the last one is still written.
  for (size_t i = 0; i <= g.Count(); ++i) {
    if (i == formatAt && !formatRecord.empty()) {
      // Each record inserted at or before the SST moves its index down by one; an SstAt of 0 means
      // there is no SST to follow.
      if (Book().SstAt && i <= Book().SstAt) ++sstAt;
      out.Add(brFORMAT, formatRecord.data(), formatRecord.size());
    }
    if (i == xfAt) {
      if (Book().SstAt && i <= Book().SstAt) ++sstAt;
      out.Add(brXF, xf.data(), xf.size());
    }
    if (i < g.Count()) out.Add(g.Type(i), g.Data(i).data(), g.Data(i).size());
  }
  g = std::move(out);
  Book().SstAt = sstAt;
  // XFs is cut to the record count before the new entry is added, so the new XF's index equals the
  // old record count, which is returned.
  Book().XFs.resize(xfRecords.size());
  Book().XFs.push_back({LeU16(xf.data()), static_cast<uint16_t>(format)});
  return static_cast<uint16_t>(xfRecords.size());
}

void TqvXlsDocument::Editor::PrepareSave() {
  // Without its RECALCID record Excel takes the workbook as calculated by
  // an older version and calculates every formula again when opening it,
  // so no formula shows a result computed before the edits.
  TqvBiffRecordList& g = Book().Globals;
  TqvBiffRecordList out;
  size_t sstAt = Book().SstAt;
  bool dropped = false;
  for (size_t i = 0; i < g.Count(); ++i) {
    // Each RECALCID before the SST moves the SST's index up by one.
    if (g.Type(i) == brRECALCID) {
      if (Book().SstAt && i < Book().SstAt) --sstAt;
      dropped = true;
      continue;
    }
    out.Add(g.Type(i), g.Data(i).data(), g.Data(i).size());
  }
  // Without a RECALCID the record list and SstAt stay untouched.
  if (!dropped) return;
  g = std::move(out);
  Book().SstAt = sstAt;
}
