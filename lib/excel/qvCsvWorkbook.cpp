#include "qvCsvWorkbook.h"

#include <cstring>

#include "qvCodePage.h"
#include "qvUtf8.h"
#include "qvXlsBytes.h"

namespace {

[[noreturn]] void Fail(const std::string& utf8Reason) { FailXlsFormat(utf8Reason); }

// The text as ANSI, with the encoding it was found in.
std::string ToAnsi(std::string_view bytes, TqvCsvFormat::Encoding& encoding) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    encoding = TqvCsvFormat::Encoding::Utf8Bom;
    bytes.remove_prefix(3);
    if (!IsValidUtf8(bytes)) Fail("CSV 文件标明为 UTF-8，但其中有无效的 UTF-8 字节");
    return Utf8ToAnsi(bytes);
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    encoding = TqvCsvFormat::Encoding::Utf16Bom;
    bytes.remove_prefix(2);
    std::u16string wide(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i)
      wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    try {
      return Utf16ToAnsi(wide);
    } catch (const EConvertError&) {
      Fail("CSV 文件中有无效的 UTF-16 字符");
    }
  }
  if (bytes.find('\0') != std::string_view::npos) Fail("文件中有零字节，不是文本（CSV）文件");
  if (IsValidUtf8(bytes)) {
    encoding = TqvCsvFormat::Encoding::Utf8;
    return Utf8ToAnsi(bytes);
  }
  encoding = TqvCsvFormat::Encoding::Gb18030;
  try {
    (void)AnsiToUtf8(bytes);  // checks that every byte sequence is GB18030
  } catch (const EConvertError&) {
    Fail("CSV 文件的编码无法识别（既不是 UTF-8 也不是 GB18030）");
  }
  return std::string(bytes);
}

// The separator the first line uses most outside quotes.
char DetectSeparator(std::string_view text) {
  size_t counts[3] = {0, 0, 0};
  static constexpr char kSeps[3] = {',', ';', '\t'};
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (int k = 0; k < 3; ++k)
      if (c == kSeps[k]) ++counts[k];
  }
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (counts[k] > counts[best]) best = k;
  return kSeps[best];
}

}  // namespace

std::unique_ptr<TqvBiffWorkbook> LoadCsvWorkbook(std::string_view bytes, const std::string& sheetName, char separator,
                                                 TqvCsvFormat* format) {
  TqvCsvFormat found;
  std::string text = ToAnsi(bytes, found.Text);
  if (separator != ',' && separator != ';' && separator != '\t') separator = DetectSeparator(text);
  found.Separator = separator;
  if (format) *format = found;

  auto book = std::make_unique<TqvBiffWorkbook>();
  book->SourceFormat = TqvBookFormat::Csv;
  book->BiffVersion = 0;
  auto sheet = std::make_unique<TqvBiffSheet>();
  sheet->Name = sheetName;
  book->Strings.ReserveText(text.size());

  uint32_t row = 0, col = 0;
  std::string field;
  const char* p = text.data();
  const char* end = p + text.size();
  auto addField = [&]() {
    if (col >= TqvBiffCell::MaxCols)
      Fail("CSV 文件第 " + std::to_string(row + 1) + " 行的字段超过 16384 个，超出工作表范围");
    // An empty field, quoted or not, is a blank cell: no cell at all.
    if (!field.empty()) {
      TqvBiffCell cell;
      cell.Row = row;
      cell.Col = static_cast<uint16_t>(col);
      cell.Kind = TqvCellKind::String;
      cell.StringIndex = book->Strings.Add(field);
      sheet->Cells.push_back(cell);
    }
    field.clear();
    ++col;
  };
  auto endLine = [&]() {
    col = 0;
    if (++row >= TqvBiffCell::MaxRows && p < end) Fail("CSV 文件超过 1048576 行，超出工作表范围");
  };
  while (p < end) {
    if (*p == '"') {
      uint32_t startLine = row + 1;
      ++p;
      while (true) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!q) Fail("CSV 文件第 " + std::to_string(startLine) + " 行开始的引号没有结束");
        // Line breaks inside quotes belong to the field: CR LF reads as LF.
        for (const char* s = p; s < q; ++s) {
          if (*s == '\r') {
            field.push_back('\n');
            if (s + 1 < q && s[1] == '\n') ++s;
          } else {
            field.push_back(*s);
          }
        }
        p = q + 1;
        if (p < end && *p == '"') {
          field.push_back('"');
          ++p;
          continue;
        }
        break;
      }
    }
    // The rest of the field up to the separator or the line end (text after
    // a closing quote is kept, as spreadsheet programs keep it).
    while (p < end && *p != separator && *p != '\n' && *p != '\r') field.push_back(*p++);
    addField();
    if (p >= end) break;
    if (*p == separator) {
      ++p;
      if (p >= end) addField();  // a separator at the very end: one more empty field
      continue;
    }
    if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
    ++p;
    endLine();
  }
  sheet->FinishCells();
  book->Sheets.push_back(std::move(sheet));
  return book;
}
