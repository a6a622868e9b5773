// libFuzzer target: the worksheet scanner. The input is a worksheet part
// (XML), put into an otherwise valid workbook with a shared-string table
// and styles, stored uncompressed so the scanner sees the bytes as given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "XlsxBuilder.h"
#include "qvExcel.h"
#include "qvXlsxWorkbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvtest::XlsxBook b;
  b.Deflate = false;
  b.Sheets = {{"S", "<?xml" + std::string(reinterpret_cast<const char*>(data), size)}};
  b.SharedStrings = "<si><t>a</t></si><si><r><t>b</t></r><rPh><t>c</t></rPh></si>";
  b.Styles =
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs>";
  std::string bytes = b.Bytes();
  std::unique_ptr<TqvBiffWorkbook> book;
  try {
    book = LoadXlsxWorkbook(TqvFileBytes::FromVector(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  } catch (const EqvXlsFormatError&) {
    return 0;
  }
  for (const auto& sheet : book->Sheets) {
    TqvExcelSheet table(*book, *sheet);
    for (const TqvBiffCell& c : sheet->Cells) {
      (void)table.CellText(c.Col, c.Row);
      (void)book->IsDateCell(c);
    }
  }
  return 0;
}
