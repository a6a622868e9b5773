// A loaded sheet's cells in reading order and its formulas; the record list.
#include "qvBiffWorkbook.h"

#include <algorithm>
#include <limits>

// Each entry stores the type, the size as 16 bits, and the offset in the shared FBytes buffer
// where the record's appended bytes start.
void TqvBiffRecordList::Add(uint16_t type, const uint8_t* data, size_t size) {
  FItems.push_back({type, static_cast<uint16_t>(size), static_cast<uint32_t>(FBytes.size())});
  FBytes.insert(FBytes.end(), data, data + size);
}

const TqvBiffCell* TqvBiffSheet::Find(uint32_t row, uint32_t col) const {
  std::span<const TqvBiffCell> cells = RowCells(row);
  if (cells.empty()) return nullptr;
  // A row without gaps is indexed directly.
  uint32_t first = cells.front().Col;
  // Example: a row with cells in columns 4, 5 and 6 has 6 - 4 + 1 = 3 cells, so column 5 is
  // cells[1]. A row with gaps falls back to a binary search on Col.
  if (cells.back().Col - first + 1u == cells.size())
    return col >= first && col - first < cells.size() ? &cells[col - first] : nullptr;
  auto it =
      std::lower_bound(cells.begin(), cells.end(), col, [](const TqvBiffCell& c, uint32_t v) { return c.Col < v; });
  return it != cells.end() && it->Col == col ? &*it : nullptr;
}

std::span<const TqvBiffCell> TqvBiffSheet::RowCells(uint32_t row) const {
  // FFirstRow stays -1 until IndexCells finds a cell, so an empty sheet gives an empty span.
  if (FFirstRow < 0 || static_cast<int64_t>(row) < FFirstRow || static_cast<int64_t>(row) > FLastRow) return {};
  size_t i;
  // When every row between the first and last is present, the slot is row - FFirstRow; otherwise
  // FRows is searched. FRowStart has one more entry than FRows, so [i + 1] ends the row.
  if (FDenseRows) {
    i = row - static_cast<uint32_t>(FFirstRow);
  } else {
    auto it = std::lower_bound(FRows.begin(), FRows.end(), row);
    if (it == FRows.end() || *it != row) return {};
    i = static_cast<size_t>(it - FRows.begin());
  }
  return {Cells.data() + FRowStart[i], Cells.data() + FRowStart[i + 1]};
}

const TqvBiffFormula* TqvBiffSheet::FindFormula(uint32_t row, uint32_t col) const {
  // Formulas must be sorted by row, then column, as FinishCells leaves them.
  auto it = std::lower_bound(Formulas.begin(), Formulas.end(), std::pair<uint32_t, uint32_t>(row, col),
                             [](const TqvBiffFormula& f, std::pair<uint32_t, uint32_t> v) {
                               return std::pair<uint32_t, uint32_t>(f.Row, f.Col) < v;
                             });
  return it != Formulas.end() && it->Row == row && it->Col == col ? &*it : nullptr;
}

bool TqvBiffSheet::IndexCells() {
  FRows.clear();
  FRowStart.clear();
  FFirstRow = FLastRow = FFirstCol = FLastCol = -1;
  if (Cells.empty()) return true;
  // One pass: each line's first and last cell give its columns.
  int firstCol = std::numeric_limits<int>::max(), lastCol = -1;
  uint64_t prevKey = 0;
  for (size_t i = 0; i < Cells.size(); ++i) {
    const TqvBiffCell& c = Cells[i];
    // The key puts row above column, so cells in reading order have strictly rising keys. A false
    // return here leaves FRows and FRowStart partly filled, and FinishCells then sorts and indexes
    // again.
    uint64_t key = (static_cast<uint64_t>(c.Row) << 16) | c.Col;
    if (i > 0 && key <= prevKey) return false;  // out of order or repeated
    if (i == 0 || c.Row != Cells[i - 1].Row) {
      // A row's last column is taken when the next row starts. The final row's last column is
      // taken after the loop.
      if (i > 0) lastCol = std::max<int>(lastCol, Cells[i - 1].Col);
      firstCol = std::min<int>(firstCol, c.Col);
      FRows.push_back(c.Row);
      FRowStart.push_back(static_cast<uint32_t>(i));
    }
    prevKey = key;
  }
  lastCol = std::max<int>(lastCol, Cells.back().Col);
  FRowStart.push_back(static_cast<uint32_t>(Cells.size()));
  FFirstRow = Cells.front().Row;
  FLastRow = Cells.back().Row;
  FFirstCol = firstCol;
  FLastCol = lastCol;
  // Example: rows 2, 3 and 5 give 3 rows over a span of 4, so lookups use the binary search.
  FDenseRows = FRows.size() == static_cast<size_t>(FLastRow - FFirstRow + 1);
  return true;
}

void TqvBiffSheet::FinishCells() {
  // Writers emit cells in row order almost always; sort only when needed,
  // keeping the last record written for a position.
  if (!IndexCells()) {
    auto before = [](const TqvBiffCell& a, const TqvBiffCell& b) {
      return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
    };
    std::stable_sort(Cells.begin(), Cells.end(), before);
    size_t out = 0;
    for (size_t i = 0; i < Cells.size(); ++i) {
      // After the stable sort, records for the same position stay in reading order, and each later
      // one overwrites the one kept. So (2,3) A followed by (2,3) B keeps B.
      if (out > 0 && !before(Cells[out - 1], Cells[i])) Cells[out - 1] = Cells[i];
      else Cells[out++] = Cells[i];
    }
    Cells.resize(out);
    // The deduplicated cells are now strictly ordered, so this second pass succeeds.
    IndexCells();
  }
  auto fbefore = [](const TqvBiffFormula& a, const TqvBiffFormula& b) {
    return a.Row != b.Row ? a.Row < b.Row : a.Col < b.Col;
  };
  if (!std::is_sorted(Formulas.begin(), Formulas.end(), fbefore))
    std::stable_sort(Formulas.begin(), Formulas.end(), fbefore);
}

const char* BiffErrorText(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    // Any code not listed gives #ERR!.
    default: return "#ERR!";
  }
}
