// Inside qvXlsEdit: the changes to the workbook model that go beyond one
// cell (formula groups, row deletion, new formats, the records a save
// regenerates). Not part of the public interface.
#pragma once

#include <functional>
#include <map>
#include <set>

#include "qvFormulaAdjust.h"
#include "qvXlsEdit.h"

// BIFF8 FORMULA record layout: row, col, xf, cached value (8), options,
// chn (4), then the token length and the tokens.
constexpr size_t kFormulaCceAt = 20;
constexpr size_t kFormulaRgceAt = 22;
constexpr uint16_t kFormulaShared = 0x0008;  // FORMULA option: a member of a shared formula

// The XFs every new workbook has (qvXlsNewBook).
constexpr uint16_t kNewDateXF = 16;
constexpr uint16_t kNewDateTimeXF = 17;
constexpr uint16_t kNewHeaderXF = 18;

class TqvXlsDocument::Editor {
 public:
  explicit Editor(TqvXlsDocument& doc) : FDoc(doc) {}

  // Before a cell that holds a formula gets a value: the formula goes; a
  // shared formula's other cells get their own tokens, an array formula's
  // or data table's cells become values.
  void DropFormula(size_t sheet, uint16_t row, uint16_t col);
  void DeleteRows(size_t sheet, const TqvRowDeletion& deletion);
  // An XF showing dates (or dates and times), made when there is none.
  uint16_t DateXF(bool withTime);
  // Before writing an edited workbook: Excel is made to recalculate on
  // opening, so cached results of formulas over changed cells are renewed.
  void PrepareSave();

 private:
  struct Owner {  // the formula that carries a group's SHRFMLA/ARRAY/TABLE record
    size_t Formula;
    uint32_t Record;
    uint16_t Type;
  };
  using Key = uint32_t;  // (row << 16) | col of a group's first cell
  static Key KeyOf(uint32_t row, uint32_t col) { return (row << 16) | col; }

  std::map<Key, Owner> Owners(const TqvBiffSheet& s) const;
  static bool ExpTarget(std::span<const uint8_t> formula, Key& key);
  // Replaces a formula's records (appended; the old ones are dropped when
  // the sheet's formula records are compacted).
  void SetRecords(TqvBiffSheet& s, size_t formula, const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& recs);
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> RecordsOf(const TqvBiffSheet& s, size_t formula) const;
  // Gives the members of shared formulas whose owner `pick` accepts their
  // own tokens.
  void Unshare(size_t sheet, const std::function<bool(const Owner&)>& pick);
  // Turns every member of these groups into values (those in `deleted`
  // rows simply go).
  void GroupsToValues(size_t sheet, const std::set<Key>& keys, const TqvRowDeletion* deleted = nullptr);
  // Marks a formula as gone: its cell keeps the cached value.
  void ToValue(TqvBiffSheet& s, size_t formula);
  // Drops the formulas marked gone and the records no formula uses.
  void Compact(TqvBiffSheet& s);
  // Per EXTERNSHEET entry: whether it names exactly this sheet.
  std::vector<bool> XtiToSheet(size_t sheet) const;

  void AdjustFormulas(size_t sheet, bool sameSheet, const TqvRowDeletion& deletion, const std::vector<bool>& xti);
  void AdjustNames(const TqvRowDeletion& deletion, const std::vector<bool>& xti);
  void MoveCells(TqvBiffSheet& s, const TqvRowDeletion& deletion);
  void MoveRecords(TqvBiffSheet& s, const TqvRowDeletion& deletion);

  TqvBiffWorkbook& Book() const { return *FDoc.FBook; }
  TqvXlsDocument& FDoc;
};
