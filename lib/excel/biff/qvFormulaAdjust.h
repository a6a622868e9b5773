// Formulas across the deletion of whole rows: the BIFF8 parsed-formula
// tokens (rgce) are walked and every reference to the sheet that loses rows
// is moved as a spreadsheet program moves it. A reference to a deleted row
// becomes #REF! (the same token of the error kind, so the formula keeps its
// length); an area loses its deleted rows and becomes #REF! when none is
// left; whole-column areas stay.
//
// Which references point at the sheet: the plain ones (ptgRef, ptgArea)
// when the formula lives on it, and the 3-D ones (ptgRef3d, ptgArea3d)
// whose EXTERNSHEET entry names exactly that sheet of this workbook. A
// formula whose references would need a change that the walker cannot make
// safely (unknown tokens, cached areas of ptgMemArea, relative references
// in shared forms) is reported as Unsafe; the caller then keeps its cached
// value instead.
//
// Also: turning a shared formula's tokens (ptgRefN/ptgAreaN, relative to
// the cell) into a cell's own tokens. Plain functions over bytes; no state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The rows deleted from one sheet, ascending and distinct.
class TqvRowDeletion {
 public:
  explicit TqvRowDeletion(std::vector<uint16_t> rows);
  bool Empty() const { return FRows.empty(); }
  const std::vector<uint16_t>& Rows() const { return FRows; }
  bool Deleted(uint32_t row) const;
  // The number of deleted rows above `row` (row itself not counted).
  uint32_t Above(uint32_t row) const;
  // Where a row that stays moves to.
  uint32_t Moved(uint32_t row) const { return row - Above(row); }
  // The rows [first, last] after the deletion; false when all are deleted.
  bool MoveRange(uint32_t first, uint32_t last, uint32_t& newFirst, uint32_t& newLast) const;
  // True when a deleted row lies in [first, last].
  bool Touches(uint32_t first, uint32_t last) const;

 private:
  std::vector<uint16_t> FRows;
};

enum class TqvAdjust { Unchanged, Changed, Unsafe };

struct TqvFormulaContext {
  // The formula lives on the sheet that loses rows: its plain references
  // point there.
  bool SameSheet = false;
  // For each EXTERNSHEET entry: true when it names exactly the sheet that
  // loses rows.
  const std::vector<bool>* XtiToSheet = nullptr;
  // A defined name's formula: relative 3-D references are not moved.
  bool InName = false;
};

// Adjusts the tokens rgce[0, cce) and their extra data (the bytes after
// them) in place. On Unsafe nothing is changed.
TqvAdjust AdjustFormulaRows(std::span<uint8_t> formula, size_t cce, const TqvFormulaContext& context,
                            const TqvRowDeletion& deletion);

// True when the tokens hold a 3-D reference (ptgRef3d, ptgArea3d, or their
// error forms); false also for tokens that cannot be walked.
bool FormulaHas3dReference(std::span<const uint8_t> formula, size_t cce);

// A shared formula's tokens made the tokens of the cell (row, col):
// ptgRefN/ptgAreaN become ptgRef/ptgArea. False when a token cannot be
// walked.
bool UnshareFormula(std::span<uint8_t> formula, size_t cce, uint16_t row, uint16_t col);

// The byte length of the token at formula[pos] (without extra data); 0 when
// it is unknown or runs past `cce`.
size_t FormulaTokenSize(std::span<const uint8_t> formula, size_t pos, size_t cce);
