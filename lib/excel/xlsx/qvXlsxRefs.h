// A1 references in the texts of .xlsx parts (formulas, defined names,
// cell ranges and lists of ranges) moved as a spreadsheet program moves
// them when whole rows of a sheet are deleted: a reference below deleted
// rows moves up, a range loses the deleted rows, and a reference whose
// cells are all gone becomes #REF!. Shared formulas are also re-based here
// (the relative parts moved by the offset of a member from the master).
//
// Texts are UTF-8 as the parts hold them (entities already decoded).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The rows deleted from one sheet, as 0-based rows of the file as read.
struct TqvRowDeletionMap {
  std::vector<uint32_t> Deleted;  // ascending, each once
  bool Empty() const { return Deleted.empty(); }
  bool IsDeleted(uint32_t row) const;
  // Where a row that stays is now.
  uint32_t Map(uint32_t row) const;
  // The rows [first, last] as they stay, false when all of them go.
  bool MapSpan(uint32_t first, uint32_t last, uint32_t& newFirst, uint32_t& newLast) const;
};

struct TqvRefContext {
  // The deletions in the sheet the text belongs to (unqualified references),
  // null when it has none or the text belongs to no sheet.
  const TqvRowDeletionMap* Own = nullptr;
  // Sheets with deletions by their UTF-8 names, for qualified references.
  std::vector<std::pair<std::string, const TqvRowDeletionMap*>> Sheets;
  // The offset applied first to the relative parts of every reference.
  int ShiftRows = 0, ShiftCols = 0;
};

// The formula with its references adjusted; strings, names, functions,
// structured references and references to other workbooks stay as written.
std::string XlsxAdjustFormula(std::string_view formula, const TqvRefContext& context);
// A range or cell ("B2:D9", "$A$1") of the sheet itself; "" when every
// cell of it is deleted.
std::string XlsxAdjustRange(std::string_view ref, const TqvRowDeletionMap& deletion);
// A space-separated list of ranges; "" when nothing is left.
std::string XlsxAdjustSqref(std::string_view sqref, const TqvRowDeletionMap& deletion);
// "A" for column 0, "XFD" for 16383.
std::string XlsxColumnName(uint32_t col);
