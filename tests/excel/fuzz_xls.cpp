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
    for (int r = 0; r <= sheet->LastRow(); ++r)
      for (int c = sheet->FirstCol(); c >= 0 && c <= sheet->LastCol(); ++c) (void)table.CellText(c, r);
  }
  return 0;
}
