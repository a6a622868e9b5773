#include "qvExcel.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvCsvWorkbook.h"
#include "qvXlsBytes.h"
#include "qvXlsxWorkbook.h"

QV_IMPLEMENT_ABSTRACT_CLASS(TqvExcelFile, TqvAbstractDataRepository)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvExcelWorkBook, TqvExcelFile)
QV_IMPLEMENT_ABSTRACT_CLASS(TqvExcelSheet, TqvAbstractDataTable)

namespace {

// A number's text: the shortest form with at most 15 significant digits, as
// FloatToStr gives it; integers and ordinary fractions take a fast path into
// `digits`, the rest go through FloatToStr into `other`.
std::string_view NumberText(double v, char (&digits)[40], std::string& other) {
  if (v == 0) return "0";
  if (std::isfinite(v)) {
    if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
      auto r = std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(v));
      return {digits, static_cast<size_t>(r.ptr - digits)};
    }
    // Money and measures: a value that is the double nearest to a decimal
    // with at most four places and 15 digits has exactly that decimal as
    // its 15-digit text (the double is within half an ulp of it, far less
    // than half a unit in the 15th digit).
    // A value with fewer places passes the four-place test too (its
    // scaled value rounds to the same decimal), so one test settles it
    // unless the value is too large for four places.
    static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
    int fromPlaces = 1;
    if (double m = std::nearbyint(v * 10000); std::fabs(m) < 1e15) {
      if (m / 10000 != v) fromPlaces = 5;  // no decimal with at most four places
      else fromPlaces = 4;
    }
    for (int places = fromPlaces; places <= 4; ++places) {
      double m = std::nearbyint(v * kScale[places]);
      if (!(std::fabs(m) < 1e15) || m / kScale[places] != v) continue;
      int64_t n = static_cast<int64_t>(m);
      if (fromPlaces == 4) {
        while (places > 1 && n % 10 == 0) {
          n /= 10;
          --places;
        }
      }
      char* p = digits;
      if (n < 0) {
        *p++ = '-';
        n = -n;
      }
      char tmp[24];
      auto r = std::to_chars(tmp, tmp + sizeof tmp, n);
      size_t len = static_cast<size_t>(r.ptr - tmp);
      size_t whole = len > static_cast<size_t>(places) ? len - places : 0;
      if (whole == 0) *p++ = '0';
      else p = std::copy(tmp, tmp + whole, p);
      *p++ = '.';
      for (size_t z = len; z < static_cast<size_t>(places); ++z) *p++ = '0';
      p = std::copy(tmp + whole, r.ptr, p);
      return {digits, static_cast<size_t>(p - digits)};
    }
    // %.15g and FloatToStr agree whenever the result is in fixed notation.
    auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 15);
    if (r.ec == std::errc() && std::find(digits, r.ptr, 'e') == r.ptr)
      return {digits, static_cast<size_t>(r.ptr - digits)};
  }
  other = FloatToStr(v);
  return other;
}

std::string NumberText(double v) {
  char digits[40];
  std::string other;
  return std::string(NumberText(v, digits, other));
}

// "A1"-style reference of a cell, for messages.
std::string CellRef(int col, int row) {
  std::string letters;
  for (int c = col + 1; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (c - 1) % 26));
  return letters + std::to_string(row + 1);
}

// What a name given as the workbook names: nothing, a folder or a file.
enum class TqvPathKind { Missing, Folder, File };
TqvPathKind PathKindAnsi(const std::string& ansiName) {
  try {
    std::filesystem::path path(std::u8string(reinterpret_cast<const char8_t*>(AnsiToUtf8(ansiName).c_str())));
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st)) return TqvPathKind::Missing;
    return std::filesystem::is_directory(st) ? TqvPathKind::Folder : TqvPathKind::File;
  } catch (const std::exception&) {
    return TqvPathKind::Missing;
  }
}

char gCsvSeparator = 0;

// Text has no byte 0 (binary formats all have them early on), unless it
// is UTF-16 with its byte-order mark.
bool LooksLikeText(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return true;
  return !bytes.empty() && bytes.substr(0, 1 << 16).find('\0') == std::string_view::npos;
}

// A web page or XML file under a workbook's name (as some systems export
// "Excel" files): it would read as one column of markup.
bool LooksLikeMarkup(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  size_t i = 0;
  while (i < bytes.size() && i < 4096 && static_cast<unsigned char>(bytes[i]) <= ' ') ++i;
  return i < bytes.size() && bytes[i] == '<';
}

// The file name without folder and extension (ANSI).
std::string BaseNameOf(const std::string& ansiPath) {
  size_t slash = ansiPath.find_last_of("/\\");
  std::string name = slash == std::string::npos ? ansiPath : ansiPath.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// A name an Excel workbook has (.xls, .xlsx, .xlsm, .xlsb, .xlt...): text
// under such a name is a damaged or mislabelled file, not data to guess at.
bool HasExcelExtension(const std::string& ansiPath) {
  size_t slash = ansiPath.find_last_of("/\\");
  size_t dot = ansiPath.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = ansiPath.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext.size() >= 3 && ext.size() <= 4 && ext.compare(0, 2, "xl") == 0;
}

}  // namespace

TqvWorkbookContent WorkbookContentOf(std::string_view bytes, const std::string& ansiName) {
  TqvWorkbookFileKind kind = WorkbookFileKind(bytes.substr(0, 8));
  if (kind == TqvWorkbookFileKind::Zip) return TqvWorkbookContent::Xlsx;
  if (kind == TqvWorkbookFileKind::Xls || !LooksLikeText(bytes)) return TqvWorkbookContent::Xls;
  if (LooksLikeMarkup(bytes))
    throw EqvXlsFormatError(
        "文件是网页（HTML）或 XML 格式，不是 Excel 工作簿，也不是 CSV 文件；请在 Excel 中另存为 .xlsx 或 .xls 格式"_ansi);
  if (HasExcelExtension(ansiName))
    throw EqvXlsFormatError("文件内容是文本，不是 Excel 工作簿；如果它是 CSV 文件，请把扩展名改为 .csv"_ansi);
  return TqvWorkbookContent::Csv;
}

void TqvExcelWorkBook::SetCsvSeparator(char separator) { gCsvSeparator = separator; }
char TqvExcelWorkBook::CsvSeparator() { return gCsvSeparator; }

std::string ExcelNumberText(double value) { return NumberText(value); }

// ---------------------------------------------------------------------------

TqvExcelFile::TqvExcelFile(const std::string& fileName) : FFileName(TrimBlanks(fileName)) {}

int TqvExcelFile::InternalGetCount() {
  static const std::string fmt = "%s.InternalGetCount 没有实现"_ansi;
  throw EqvError(Format(fmt, ClassName()));
}

std::unique_ptr<TqvExcelSheet> TqvExcelFile::GetSheet(const std::string& name) {
  std::unique_ptr<TqvAbstractDataTable> table = GetTable(name);
  if (auto* sheet = dynamic_cast<TqvExcelSheet*>(table.get())) {
    table.release();
    return std::unique_ptr<TqvExcelSheet>(sheet);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

TqvExcelWorkBook::TqvExcelWorkBook(const std::string& fileName) : TqvExcelFile(fileName) {
  if (fileName.empty()) throw EqvError("Excel文件名不能为空"_ansi);
  switch (PathKindAnsi(fileName)) {
    case TqvPathKind::Missing: throw EqvError(Format("Excel文件“%s”不存在"_ansi, fileName));
    case TqvPathKind::Folder: throw EqvError(Format("“%s”是文件夹，不是Excel文件"_ansi, fileName));
    case TqvPathKind::File: break;
  }
}

TqvExcelWorkBook::~TqvExcelWorkBook() = default;

void TqvExcelWorkBook::DoOpen() {
  if (FRead) return;
  FRead = true;
  // The identity is the hash of the whole file: on a second core it is taken
  // while the workbook is parsed. The future waits for it on every way out.
  std::future<TqvFileIdentity> identity;
  if (std::thread::hardware_concurrency() > 1) {
    try {
      identity = std::async(std::launch::async, [name = FileName()] { return FileIdentityOf(name); });
    } catch (const std::system_error&) {
    }
  }
  if (!identity.valid()) FIdentity = FileIdentityOf(FileName());
  auto settle = [&identity, this] {
    try {
      if (identity.valid()) FIdentity = identity.get();
    } catch (...) {
    }
  };
  try {
    // The kind of file is judged by its content, whatever its extension.
    std::unique_ptr<TqvFileBytes> bytes = TqvFileBytes::FromFile(AnsiToUtf8(FileName()));
    std::string_view all(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
    switch (WorkbookContentOf(all, FileName())) {
      case TqvWorkbookContent::Xlsx: FReader = LoadXlsxWorkbook(std::move(bytes)); break;
      case TqvWorkbookContent::Xls: FReader = TqvBiffWorkbook::Load(std::move(bytes)); break;
      case TqvWorkbookContent::Csv:
        FReader = LoadCsvWorkbook(all, BaseNameOf(FileName()), gCsvSeparator, &FCsvFormat);
        break;
    }
    settle();
  } catch (const std::bad_alloc&) {
    FReader.reset();
    settle();
    throw EqvError(Format("Excel文件“%s”打开失败：%s"_ansi, FileName(), "内存不足"_ansi));
  } catch (const std::exception& e) {
    FReader.reset();
    settle();
    throw EqvError(Format("Excel文件“%s”打开失败：%s"_ansi, FileName(), ExceptionMessage(e)));
  }
}

std::vector<std::string> TqvExcelWorkBook::WorksheetNames() const {
  std::vector<std::string> names;
  if (FReader)
    for (const auto& s : FReader->Sheets)
      if (s->Type == TqvSheetType::Worksheet) names.push_back(s->Name);
  return names;
}

std::unique_ptr<TqvAbstractDataTable> TqvExcelWorkBook::GetTable(const std::string& name) {
  const TqvBiffSheet* found = nullptr;
  if (FReader) {
    for (const auto& s : FReader->Sheets) {
      if (s->Type == TqvSheetType::Worksheet && SameAnsiText(s->Name, name)) {
        found = s.get();
        break;
      }
    }
    if (!found && FReader->SourceFormat == TqvBookFormat::Csv && !FReader->Sheets.empty() && !FSoleTable.empty() &&
        SameAnsiText(FSoleTable, name))
      found = FReader->Sheets.front().get();
  }
  if (!found) throw EqvError(Format("Excel文件“%s”中没有工作表“%s”"_ansi, FileName(), name));
  auto sheet = std::make_unique<TqvExcelSheet>(*FReader, *found);
  if (sheet->CellText(0, 0).empty())
    throw EqvError(Format("Excel文件“%s”中工作表“%s”必须至少有一行来定义字段列表"_ansi, FileName(), name));
  return sheet;
}

// ---------------------------------------------------------------------------

TqvExcelSheet::TqvExcelSheet(const TqvBiffWorkbook& book, const TqvBiffSheet& sheet) : FBook(book), FSheet(sheet) {
  if (sheet.FirstCol() >= 0)
    for (int c = sheet.FirstCol(); c <= sheet.LastCol(); ++c) FFieldNames.push_back(CellText(c, 0));
  // Names equal ignoring case have equal folded keys; a set of them finds
  // repeats in one pass even in a header of thousands of columns.
  std::unordered_set<std::string> seen;
  FFirstOfName.assign(FFieldNames.size(), 1);
  for (size_t i = 0; i < FFieldNames.size(); ++i) FFirstOfName[i] = seen.insert(AnsiLowerCase(FFieldNames[i])).second;
}

std::string TqvExcelSheet::GetName() const { return FSheet.Name; }

std::string_view TqvExcelSheet::TextOf(const TqvBiffCell* c, TextBuffer& buffer) const {
  if (!c) return {};
  switch (c->Kind) {
    case TqvCellKind::Number: return NumberText(c->Number, buffer.Digits, buffer.Long);
    case TqvCellKind::String:
      return c->StringIndex < FBook.Strings.size() ? std::string_view(FBook.Strings[c->StringIndex])
                                                   : std::string_view();
    case TqvCellKind::Boolean: return c->Code ? "TRUE" : "FALSE";
    case TqvCellKind::Error: return BiffErrorText(c->Code);
    case TqvCellKind::Blank: break;
  }
  return {};
}

std::string TqvExcelSheet::CellText(int col, int row) const {
  if (col < 0 || row < 0) return std::string();
  TextBuffer scratch;
  return std::string(TextOf(FSheet.Find(static_cast<uint32_t>(row), static_cast<uint32_t>(col)), scratch));
}

void TqvExcelSheet::LoadRow() const {
  FRowCells = FRow >= 0 ? FSheet.RowCells(static_cast<uint32_t>(FRow)) : std::span<const TqvBiffCell>();
  FRowDense = !FRowCells.empty() && FRowCells.back().Col - FRowCells.front().Col + 1u == FRowCells.size();
  if (FReadAhead && FRow >= 0 && FCachedRow == FRow - 1) PrefetchAhead(static_cast<uint32_t>(FRow));
  FCachedRow = FRow;
}

const TqvBiffCell* TqvExcelSheet::SearchRow(uint32_t col) const {
  auto it = std::lower_bound(FRowCells.begin(), FRowCells.end(), col,
                             [](const TqvBiffCell& cell, uint32_t v) { return cell.Col < v; });
  return it != FRowCells.end() && it->Col == col ? &*it : nullptr;
}

void TqvExcelSheet::PrefetchAhead(uint32_t row) const {
  // Lines are read one after another: the strings of the next line are
  // fetched now, and the entries of the line after it, so their memory is
  // at hand when they are read (they lie wherever the string table put
  // them, which the hardware cannot guess).
  for (const TqvBiffCell& c : FSheet.RowCells(row + 1))
    if (c.Kind == TqvCellKind::String) FBook.Strings.PrefetchText(c.StringIndex);
  for (const TqvBiffCell& c : FSheet.RowCells(row + 2))
    if (c.Kind == TqvCellKind::String) FBook.Strings.PrefetchEntry(c.StringIndex);
}

int TqvExcelSheet::ColumnOf(const std::string& field) const {
  // Callers read the fields of a line in the same order line after line:
  // try the field after the last match first.
  size_t n = FFieldNames.size();
  if (n > 0) {
    size_t guess = FLastField + 1 < n ? FLastField + 1 : 0;
    const std::string& name = FFieldNames[guess];
    if (FFirstOfName[guess] && name.size() == field.size() && SameBytes(name.data(), field.data(), name.size())) {
      FLastField = guess;
      return static_cast<int>(guess) + FSheet.FirstCol();
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (SameAnsiText(FFieldNames[i], field)) {
      FLastField = i;
      return static_cast<int>(i) + FSheet.FirstCol();
    }
  }
  throw EqvError(Format("字段“%s”不存在"_ansi, field));
}

std::string TqvExcelSheet::GetString(const std::string& field) const {
  int col = ColumnOf(field);
  TextBuffer scratch;
  return std::string(TrimBlanks(TextOf(CellAt(col), scratch)));
}

std::string TqvExcelSheet::GetColumnString(size_t index) const {
  TextBuffer scratch;
  return std::string(ColumnView(index, scratch));
}

bool TqvExcelSheet::NumberTextIsExact(double v) {
  if (v == 0) return true;  // "0", whatever the sign
  if (!(std::fabs(v) < 1e15)) return false;
  if (v == std::trunc(v)) return true;
  // The four-place test of NumberText: such a value's text is exactly its
  // decimal, which reads back as the same double.
  double m = std::nearbyint(v * 10000);
  return std::fabs(m) < 1e15 && m / 10000 == v;
}

bool TqvExcelSheet::ColumnNumber(size_t index, double& value) const {
  if (index >= FFieldNames.size()) return false;
  const TqvBiffCell* c = CellAt(static_cast<int>(index) + FSheet.FirstCol());
  if (!c || c->Kind != TqvCellKind::Number || !NumberTextIsExact(c->Number)) return false;
  value = c->Number == 0 ? 0 : c->Number;
  return true;
}

std::string_view TqvExcelSheet::ColumnView(size_t index, TextBuffer& buffer) const {
  if (index >= FFieldNames.size()) return {};
  return TrimBlanks(TextOf(CellAt(static_cast<int>(index) + FSheet.FirstCol()), buffer));
}

namespace {

TqvValueKind KindOf(const TqvBiffCell* c, double& number) {
  number = 0;
  if (!c) return TqvValueKind::Empty;
  switch (c->Kind) {
    case TqvCellKind::Blank: break;
    case TqvCellKind::String: return TqvValueKind::Text;
    case TqvCellKind::Number: number = c->Number; return TqvValueKind::Number;
    case TqvCellKind::Boolean: number = c->Code ? 1 : 0; return TqvValueKind::Boolean;
    case TqvCellKind::Error: return TqvValueKind::Error;
  }
  return TqvValueKind::Empty;
}

}  // namespace

TqvCellValue TqvExcelSheet::CellValue(int col, TextBuffer& buffer) const {
  TqvCellValue value;
  const TqvBiffCell* c = CellAt(col);
  value.Kind = KindOf(c, value.Number);
  if (c) {
    value.Text = TrimBlanks(TextOf(c, buffer));
    value.IsDate = FBook.IsDateCell(*c);
  }
  return value;
}

TqvValueKind TqvExcelSheet::CellKind(int col, double& number) const { return KindOf(CellAt(col), number); }

TqvVariant TqvExcelSheet::GetValue(const std::string& field) const {
  std::string s = GetString(field);
  if (s.empty()) return TqvVariant::Null();
  return TqvVariant(std::move(s));
}

int64_t TqvExcelSheet::GetInteger(const std::string& field) const {
  int col = ColumnOf(field);
  const TqvBiffCell* c = CellAt(col);
  if (!c || c->Kind == TqvCellKind::Blank)
    throw EqvError(Format("单元格%s没有值，不能读为整数"_ansi, CellRef(col, FRow)));
  if (c->Kind != TqvCellKind::Number)
    throw EqvError(Format("单元格%s的内容“%s”不是数值，不能读为整数"_ansi, CellRef(col, FRow), CellText(col, FRow)));
  // The default rounding mode takes a half to the even neighbour.
  double r = std::nearbyint(c->Number);
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    throw EqvError(Format("单元格%s的数值%s超出整数的范围"_ansi, CellRef(col, FRow), NumberText(c->Number)));
  return static_cast<int64_t>(r);
}

double TqvExcelSheet::GetFloat(const std::string& field) const {
  int col = ColumnOf(field);
  const TqvBiffCell* c = CellAt(col);
  return c && c->Kind == TqvCellKind::Number ? c->Number : 0.0;
}

bool TqvExcelSheet::GetBoolean(const std::string& field) const {
  int col = ColumnOf(field);
  const TqvBiffCell* c = CellAt(col);
  if (!c || c->Kind != TqvCellKind::Boolean)
    throw EqvError(Format("单元格%s的内容“%s”不是布尔值"_ansi, CellRef(col, FRow), CellText(col, FRow)));
  return c->Code != 0;
}

int TqvExcelSheet::RecordCount() const { return FSheet.LastRow() < 0 ? 0 : FSheet.LastRow(); }

bool TqvExcelSheet::Eof() const { return FRow < 1 || FRow > FSheet.LastRow(); }
