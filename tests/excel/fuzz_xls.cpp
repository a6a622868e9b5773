// libFuzzer target: the compound-file and BIFF readers, then every cell's
// text through the sheet table, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvBiffWorkbook.h"
#include "qvExcel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TqvBiffWorkbook> book;
  try {
    book = TqvBiffWorkbook::Load(std::vector<uint8_t>(data, data + size));
  } catch (const EqvXlsFormatError&) {
    return 0;
  }
  for (const auto& sheet : book->Sheets) {
    TqvExcelSheet table(*book, *sheet);
    for (const TqvBiffCell& c : sheet->Cells) (void)table.CellText(c.Col, c.Row);
    table.First();
    for (size_t i = 0; i < table.FieldNames().size() && i < 8; ++i) (void)table.GetColumnString(i);
  }
  return 0;
}
