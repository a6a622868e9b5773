// libFuzzer target: a workbook of arbitrary bytes opened for editing (the
// upgrade of older versions included), rows deleted at both ends and in the
// middle, cells set, and the result written and read again: every parser
// of the editing side (formula tokens, drawings, ranges of the row
// records, the SST's formatting) meets hostile input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvXlsEdit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<TqvXlsDocument> doc;
  try {
    doc = TqvXlsDocument::OpenBytes(std::vector<uint8_t>(data, data + size), "fuzz.xls");
  } catch (const EqvError&) {
    return 0;
  }
  try {
    for (int s = 0; s < doc->SheetCount() && s < 4; ++s) {
      int rows = doc->RowCount(s);
      doc->DeleteRows(s, {0, rows / 2, rows - 1, rows + 3});
      doc->SetText(s, 1, 1, "x");
      doc->SetInput(s, 2, 0, "2008-05-01");
      doc->SetEmpty(s, 0, 0);
      (void)doc->DisplayText(s, 1, 1);
    }
    std::vector<uint8_t> saved = doc->SaveToBytes();
    TqvXlsDocument::OpenBytes(std::move(saved), "again.xls");
  } catch (const EqvError&) {
    // A workbook the editor refuses to write is reported, never corrupted.
  }
  return 0;
}
