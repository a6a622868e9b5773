/*
 * Walks BIFF8 formula token arrays, stepping from token to token with FormulaTokenSize, and
 * rewrites row fields for a row deletion. TqvRowDeletion keeps the deleted rows sorted and
 * distinct and answers each query by counting, with binary search, the deleted rows numbered below
 * a given row. AdjustFormulaRows edits a private copy and writes it back only for a Changed
 * result, so Unchanged and Unsafe leave the caller's bytes as they were. UnshareFormula and
 * FormulaHas3dReference use the same walk and return false at the first token that cannot be
 * sized.
 */
#include "qvFormulaAdjust.h"

#include <algorithm>
#include <cstring>

#include "qvBiffBuild.h"

namespace {

// Base token numbers (the reference class of classified tokens).
enum : uint8_t {
  // Base values only; the classified variants reach them through Base.
  tExp = 0x01,
  tTbl = 0x02,
  tParen = 0x15,
  tMissArg = 0x16,
  tStr = 0x17,
  tAttr = 0x19,
  tErr = 0x1C,
  tBool = 0x1D,
  tInt = 0x1E,
  tNum = 0x1F,
  tArray = 0x20,
  tFunc = 0x21,
  tFuncVar = 0x22,
  tName = 0x23,
  tRef = 0x24,
  tArea = 0x25,
  tMemArea = 0x26,
  tMemErr = 0x27,
  tMemNoMem = 0x28,
  tMemFunc = 0x29,
  tRefErr = 0x2A,
  tAreaErr = 0x2B,
  tRefN = 0x2C,
  tAreaN = 0x2D,
  tNameX = 0x39,
  tRef3d = 0x3A,
  tArea3d = 0x3B,
  tRefErr3d = 0x3C,
  tAreaErr3d = 0x3D,
};

constexpr uint8_t kAttrChoose = 0x04;
// The column field carries the flags in bits 14 and 15, and the column number in the low 14 bits.
constexpr uint16_t kRowRelative = 0x4000;  // in the column field
constexpr uint16_t kColRelative = 0x8000;
constexpr uint16_t kColumnBits = 0x3FFF;
constexpr uint16_t kLastRow = 0xFFFF;
// A plain reference token becomes its error form 6 numbers later
// (ptgRef -> ptgRefErr, ptgArea -> ptgAreaErr, and the 3-D ones too).
constexpr uint8_t kToErrorForm = 6;

// Below 0x20 a byte is unchanged. Above it, the low 5 bits are kept and 0x20 is set, so 0x44 and
// 0x64 both map to 0x24, and 0x5A maps to 0x3A.
uint8_t Base(uint8_t t) { return t < 0x20 ? t : static_cast<uint8_t>((t & 0x1F) | 0x20); }

constexpr auto Get16 = LeU16;

}  // namespace

// Sorting and deduplicating lets Above count distinct rows with lower_bound.
TqvRowDeletion::TqvRowDeletion(std::vector<uint16_t> rows) : FRows(std::move(rows)) {
  std::sort(FRows.begin(), FRows.end());
  FRows.erase(std::unique(FRows.begin(), FRows.end()), FRows.end());
}

bool TqvRowDeletion::Deleted(uint32_t row) const {
  // Rows beyond 65535 are never deleted; testing first keeps 65536 from wrapping to row 0 in the
  // cast.
  return row <= kLastRow && std::binary_search(FRows.begin(), FRows.end(), static_cast<uint16_t>(row));
}

uint32_t TqvRowDeletion::Above(uint32_t row) const {
  // Past the last row every deleted row counts, which lets MoveRange query last + 1 = 65536.
  if (row > kLastRow) return static_cast<uint32_t>(FRows.size());
  return static_cast<uint32_t>(std::lower_bound(FRows.begin(), FRows.end(), static_cast<uint16_t>(row)) -
                               FRows.begin());
}

// With {3, 5} deleted, the range 2..6 has 2 deleted rows out of 5, so it becomes 2..4. With {3}
// deleted, 3..4 becomes 3..3: a deleted first row maps to the row that moves into its place.
bool TqvRowDeletion::MoveRange(uint32_t first, uint32_t last, uint32_t& newFirst, uint32_t& newLast) const {
  uint32_t deletedInside = Above(last + 1) - Above(first);
  if (deletedInside >= last - first + 1) return false;
  newFirst = first - Above(first);
  newLast = last - Above(last + 1);
  return true;
}

bool TqvRowDeletion::Touches(uint32_t first, uint32_t last) const { return Above(last + 1) > Above(first); }

size_t FormulaTokenSize(std::span<const uint8_t> formula, size_t pos, size_t cce) {
  // Also 0 when pos is at or past cce, or cce exceeds the buffer.
  if (pos >= cce || cce > formula.size()) return 0;
  const uint8_t* p = formula.data() + pos;
  size_t left = cce - pos;
  size_t n = 0;
  uint8_t t = p[0];
  switch (Base(t)) {
    case tExp:
    case tTbl: n = 5; break;
    case tStr: {
      if (left < 3) return 0;
      size_t chars = p[1];
      // Sizes include the token byte. Five compressed characters give 3 + 5 = 8; with the 0x01
      // flag set they give 3 + 10 = 13.
      n = 3 + chars * ((p[2] & 0x01) ? 2 : 1);
      break;
    }
    case tAttr: {
      if (left < 4) return 0;
      n = 4;
      // A choose attribute adds (count + 1) two-byte offsets: a count of 3 adds 8, for 12 in all.
      if (p[1] & kAttrChoose) n += (static_cast<size_t>(Get16(p + 2)) + 1) * 2;
      break;
    }
    case tErr:
    case tBool: n = 2; break;
    case tInt: n = 3; break;
    case tNum: n = 9; break;
    case tArray: n = 8; break;
    case tFunc:
    case tMemFunc: n = 3; break;
    case tFuncVar: n = 4; break;
    case tName:
    case tRef:
    case tRefErr:
    case tRefN: n = 5; break;
    case tArea:
    case tAreaErr:
    case tAreaN: n = 9; break;
    case tMemArea:
    case tMemErr:
    case tMemNoMem:
    case tNameX:
    case tRef3d:
    case tRefErr3d: n = 7; break;
    case tArea3d:
    case tAreaErr3d: n = 11; break;
    default:
      // Bytes 0x03–0x16 are one byte long; any other byte, 0x00 included, is unknown and gives 0.
      if (t >= 0x03 && t <= tMissArg) n = 1;  // operators, parentheses, missing argument
      break;
  }
  return n <= left ? n : 0;
}

TqvAdjust AdjustFormulaRows(std::span<uint8_t> formula, size_t cce, const TqvFormulaContext& context,
                            const TqvRowDeletion& deletion) {
  if (cce > formula.size()) return TqvAdjust::Unsafe;
  std::vector<uint8_t> work(formula.begin(), formula.begin() + static_cast<ptrdiff_t>(cce));
  bool changed = false, cachedAreas = false;
  // False when no table is given or the index lies outside it.
  auto xtiIsOurs = [&](uint16_t ixti) {
    return context.XtiToSheet && ixti < context.XtiToSheet->size() && (*context.XtiToSheet)[ixti];
  };
  // Moves one row field; false when the row is deleted.
  auto moveRow = [&](uint8_t* field) {
    uint16_t row = Get16(field);
    if (deletion.Deleted(row)) return false;
    uint32_t moved = deletion.Moved(row);
    if (moved != row) {
      Set16(field, moved);
      changed = true;
    }
    return true;
  };
  auto moveArea = [&](uint8_t* token, uint8_t* rows) {
    uint16_t a = Get16(rows), b = Get16(rows + 2);
    if (a == 0 && b == kLastRow) return;  // whole columns
    // Areas may store their rows reversed. The range is normalised here and written back in the
    // stored orientation.
    uint32_t lo = std::min(a, b), hi = std::max(a, b), nlo, nhi;
    if (!deletion.MoveRange(lo, hi, nlo, nhi)) {
      *token = static_cast<uint8_t>(*token + kToErrorForm);
      changed = true;
      return;
    }
    if (nlo != lo || nhi != hi) {
      Set16(rows, a <= b ? nlo : nhi);
      Set16(rows + 2, a <= b ? nhi : nlo);
      changed = true;
    }
  };
  size_t pos = 0;
  while (pos < cce) {
    size_t n = FormulaTokenSize(work, pos, cce);
    if (n == 0) return TqvAdjust::Unsafe;
    uint8_t* p = work.data() + pos;
    switch (Base(p[0])) {
      case tRef:
        if (context.SameSheet && !context.InName && !moveRow(p + 1)) {
          p[0] = static_cast<uint8_t>(p[0] + kToErrorForm);
          changed = true;
        }
        break;
      case tArea:
        if (context.SameSheet && !context.InName) moveArea(p, p + 1);
        break;
      case tRefN:
      case tAreaN:
        // Tokens relative to the cell cannot be moved here when they may point at this sheet.
        if (context.SameSheet) return TqvAdjust::Unsafe;
        break;
      case tRef3d:
        if (xtiIsOurs(Get16(p + 1))) {
          // In a name, a relative 3-D reference is left alone when its stored row stays put, and
          // the formula is Unsafe otherwise.
          if (context.InName && (Get16(p + 5) & (kRowRelative | kColRelative))) {
            uint16_t row = Get16(p + 3);
            if (deletion.Deleted(row) || deletion.Moved(row) != row) return TqvAdjust::Unsafe;
            break;
          }
          if (!moveRow(p + 3)) {
            p[0] = static_cast<uint8_t>(p[0] + kToErrorForm);
            changed = true;
          }
        }
        break;
      case tArea3d:
        if (xtiIsOurs(Get16(p + 1))) {
          if (context.InName && ((Get16(p + 7) | Get16(p + 9)) & (kRowRelative | kColRelative))) {
            // moveArea runs on a copy only to see whether it would change anything; any change
            // makes the formula Unsafe.
            std::vector<uint8_t> probe(p, p + n);
            bool before = changed;
            moveArea(probe.data(), probe.data() + 3);
            if (changed != before) return TqvAdjust::Unsafe;
            break;
          }
          moveArea(p, p + 3);
        }
        break;
      case tMemArea: cachedAreas = true; break;
      default: break;
    }
    pos += n;
  }
  // Unchanged takes precedence, so cached areas matter only when something changed.
  if (!changed) return TqvAdjust::Unchanged;
  if (cachedAreas) return TqvAdjust::Unsafe;
  std::memcpy(formula.data(), work.data(), cce);
  return TqvAdjust::Changed;
}

bool FormulaHas3dReference(std::span<const uint8_t> formula, size_t cce) {
  size_t pos = 0;
  while (pos < cce) {
    size_t n = FormulaTokenSize(formula, pos, cce);
    if (n == 0) return false;
    uint8_t b = Base(formula[pos]);
    if (b == tRef3d || b == tArea3d || b == tRefErr3d || b == tAreaErr3d) return true;
    pos += n;
  }
  return false;
}

bool UnshareFormula(std::span<uint8_t> formula, size_t cce, uint16_t row, uint16_t col) {
  // A relative row is a signed offset; a relative column is a signed offset
  // in the low byte.
  auto rowOf = [&](const uint8_t* rowField, uint16_t colField) {
    uint16_t r = Get16(rowField);
    // The offset is signed and wraps modulo 65536: cell row 10 with a stored 0xFFFF gives 9.
    if (colField & kRowRelative) r = static_cast<uint16_t>(row + static_cast<int16_t>(r));
    return r;
  };
  auto colOf = [&](uint16_t colField) {
    uint16_t flags = colField & (kRowRelative | kColRelative);
    uint16_t c = colField & kColumnBits;
    // Cell column 5 with a low byte of 0xFE (−2) gives 3. The result is cut to 8 bits, and both
    // flags are kept.
    if (colField & kColRelative) c = static_cast<uint8_t>(col + static_cast<int8_t>(colField & 0xFF));
    return static_cast<uint16_t>(c | flags);
  };
  size_t pos = 0;
  while (pos < cce) {
    size_t n = FormulaTokenSize(formula, pos, cce);
    // Tokens before the failing one are already converted in place.
    if (n == 0) return false;
    uint8_t* p = formula.data() + pos;
    uint8_t b = Base(p[0]);
    if (b == tRefN) {
      uint16_t cf = Get16(p + 3);
      Set16(p + 1, rowOf(p + 1, cf));
      Set16(p + 3, colOf(cf));
      // tRefN − tRef is 8, so 0x2C becomes 0x24, and a classified 0x4C becomes 0x44.
      p[0] = static_cast<uint8_t>(p[0] - (tRefN - tRef));
    } else if (b == tAreaN) {
      uint16_t c1 = Get16(p + 5), c2 = Get16(p + 7);
      Set16(p + 1, rowOf(p + 1, c1));
      Set16(p + 3, rowOf(p + 3, c2));
      Set16(p + 5, colOf(c1));
      Set16(p + 7, colOf(c2));
      p[0] = static_cast<uint8_t>(p[0] - (tAreaN - tArea));
    }
    pos += n;
  }
  return true;
}
