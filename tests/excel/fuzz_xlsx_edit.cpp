// libFuzzer target: an .xlsx workbook of arbitrary bytes opened for
// editing, rows deleted at both ends and in the middle, cells typed, and the
// result written and read again: the rewriting of sheets, shared strings,
// styles, the workbook part and the zip container meets hostile input, and
// what it writes must read back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvErrors.h"
#include "qvOverlayDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TqvOverlayDocument> doc;
  try {
    doc = OpenXlsxDocument(std::vector<uint8_t>(data, data + size), "fuzz.xlsx");
  } catch (const EqvError&) {
    return 0;
  }
  std::vector<uint8_t> saved;
  try {
    for (int s = 0; s < doc->SheetCount() && s < 4; ++s) {
      int rows = doc->RowCount(s);
      doc->DeleteRows(s, {0, rows / 2, rows - 1, rows + 3});
      doc->SetInput(s, 1, 1, "x<&_x0041_");
      doc->SetInput(s, 2, 0, "2008-05-01");
      doc->SetInput(s, 3, 2, "12.5");
      doc->SetInput(s, 0, 0, "");
      (void)doc->DisplayText(s, 1, 1);
    }
    saved = doc->SaveToBytes();
  } catch (const EqvError&) {
    // A workbook the editor refuses to write is reported, never corrupted.
    return 0;
  }
  // What the editor wrote from a workbook it could read reads back.
  OpenXlsxDocument(std::move(saved), "again.xlsx");
  return 0;
}
