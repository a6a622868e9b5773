// Reads every cell's text of every worksheet through TqvExcelSheet, field
// by field as the validation and import runs do, and prints how many cells
// and bytes it read (so the work cannot be optimised away).
#include <cstdio>
#include <exception>

#include "qvErrors.h"
#include "qvExcel.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xls_read_all FILE.xls\n");
    return 2;
  }
  try {
    TqvExcelWorkBook book(argv[1]);
    book.Open();
    size_t cells = 0, bytes = 0;
    for (const std::string& name : book.WorksheetNames()) {
      std::unique_ptr<TqvExcelSheet> sheet;
      try {
        sheet = book.GetSheet(name);
      } catch (const EqvError&) {
        continue;  // not a table (no header in A1)
      }
      std::vector<std::string> fields = sheet->FieldNames();
      for (sheet->First(); !sheet->Eof(); sheet->Next()) {
        for (const std::string& f : fields) {
          bytes += sheet->GetString(f).size();
          ++cells;
        }
      }
    }
    std::printf("%zu cells, %zu bytes of text\n", cells, bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}
