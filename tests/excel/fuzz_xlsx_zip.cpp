// libFuzzer target: the zip container and the whole .xlsx reader on
// arbitrary bytes, then every cell's text through the sheet table.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvExcel.h"
#include "qvXlsxWorkbook.h"
#include "qvZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  try {
    TqvZipArchive zip(TqvFileBytes::FromVector(bytes));
    for (const TqvZipEntry& e : zip.Entries()) {
      try {
        (void)zip.ReadAll(e, 1 << 20);
      } catch (const EqvXlsFormatError&) {
      }
    }
  } catch (const EqvXlsFormatError&) {
  }
  std::unique_ptr<TqvBiffWorkbook> book;
  try {
    book = LoadXlsxWorkbook(TqvFileBytes::FromVector(std::move(bytes)));
  } catch (const EqvXlsFormatError&) {
    return 0;
  }
  for (const auto& sheet : book->Sheets) {
    TqvExcelSheet table(*book, *sheet);
    for (const TqvBiffCell& c : sheet->Cells) (void)table.CellText(c.Col, c.Row);
  }
  return 0;
}
