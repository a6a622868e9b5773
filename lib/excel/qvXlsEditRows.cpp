// The workbook changes behind TqvXlsDocument that reach beyond one cell:
// formula groups and the deletion of whole rows.
#include <algorithm>
#include <cstring>

#include "qvBiffBuild.h"
#include "qvCodePage.h"
#include "qvXlsDrawing.h"
#include "qvXlsEditor.h"

namespace {

using Bytes = TqvBytes;
using RecordVec = std::vector<std::pair<uint16_t, Bytes>>;

constexpr size_t kMergedPerRecord = 1026;  // ranges one MERGEDCELLS record holds

constexpr auto Get16 = LeU16;
constexpr auto Get32 = LeU32;
constexpr auto IsBof = IsBiffBof;
// Strips the operand class from a formula token. A token from 0x20 up carries its class in bits
// 5–6, so 0x44 and 0x64 both become 0x24; a control token below 0x20, such as 0x01 or 0x02, is
// returned unchanged.
uint8_t TokenBase(uint8_t t) { return t < 0x20 ? t : static_cast<uint8_t>((t & 0x1F) | 0x20); }

// Where a row goes: a row that stays moves up by the deleted rows above it;
// a deleted row's position is taken by the next row that stays.
uint32_t Shift(const TqvRowDeletion& d, uint32_t row) { return row - d.Above(row); }

// Moves the rows [first, last] of a range stored as two 16-bit row fields;
// false when every row of it is deleted.
bool MoveRows(const TqvRowDeletion& d, uint8_t* firstField, uint8_t* lastField) {
  // The two fields are read as 16-bit row numbers. A range stored with its rows reversed is put in
  // order before it is moved, so it is written back with the first row above the last.
  uint32_t a = Get16(firstField), b = Get16(lastField), na, nb;
  if (a > b) std::swap(a, b);
  // When the whole range is deleted, false comes back and both fields are left as they were, so
  // the caller can drop the record that holds them.
  if (!d.MoveRange(a, b, na, nb)) return false;
  Set16(firstField, na);
  Set16(lastField, nb);
  return true;
}

// A list of Ref8U ranges (rows 16 bits, columns 16 bits) after the
// deletion, without the ranges it removes entirely.
std::vector<TqvBiffRange> MoveRanges(const TqvRowDeletion& d, const std::vector<TqvBiffRange>& in) {
  std::vector<TqvBiffRange> out;
  for (TqvBiffRange r : in) {
    uint32_t a, b;
    // Rows are passed to MoveRange in ascending order whatever order the range stores them in.
    // Columns are left as they are, because only rows are deleted.
    if (!d.MoveRange(std::min(r.FirstRow, r.LastRow), std::max(r.FirstRow, r.LastRow), a, b)) continue;
    r.FirstRow = static_cast<uint16_t>(a);
    r.LastRow = static_cast<uint16_t>(b);
    out.push_back(r);
  }
  return out;
}

void PutRanges(Bytes& b, const std::vector<TqvBiffRange>& ranges) {
  for (const TqvBiffRange& r : ranges) {
    Put16(b, r.FirstRow);
    Put16(b, r.LastRow);
    Put16(b, r.FirstCol);
    Put16(b, r.LastCol);
  }
}

std::vector<TqvBiffRange> GetRanges(const uint8_t* p, size_t count) {
  std::vector<TqvBiffRange> out(count);
  // Each range takes 8 bytes, read in the order first row, last row, first column, last column,
  // the same order PutRanges writes. The caller must make sure `count` ranges fit in the buffer.
  for (size_t i = 0; i < count; ++i, p += 8) out[i] = {Get16(p), Get16(p + 2), Get16(p + 4), Get16(p + 6)};
  return out;
}

// The byte length of an XLUnicodeString (16-bit length) at p, 0 when it
// runs past `end`.
size_t UnicodeStringSize(const uint8_t* p, const uint8_t* end) {
  if (end - p < 3) return 0;
  // The header is 3 bytes: a 16-bit character count, then a flag byte whose bit 0 means 2-byte
  // characters. For example, a count of 5 with the flag set needs 3 + 10 = 13 bytes.
  size_t n = 3 + static_cast<size_t>(Get16(p)) * ((p[2] & 1) ? 2 : 1);
  return static_cast<size_t>(end - p) >= n ? n : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Formula records.

bool TqvXlsDocument::Editor::ExpTarget(std::span<const uint8_t> f, Key& key) {
  // A cell of a group holds exactly one 5-byte token: the token byte, then the group's first row
  // and first column as 16 bits each. Any other token length means the cell has formula tokens of
  // its own.
  if (f.size() < kFormulaRgceAt + 5 || Get16(f.data() + kFormulaCceAt) != 5) return false;
  uint8_t t = TokenBase(f[kFormulaRgceAt]);
  if (t != 0x01 && t != 0x02) return false;  // ptgExp, ptgTbl
  // The key is the group's first cell. AdjustFormulas reads its row back as `key >> 16`.
  key = KeyOf(Get16(f.data() + kFormulaRgceAt + 1), Get16(f.data() + kFormulaRgceAt + 3));
  return true;
}

std::map<TqvXlsDocument::Editor::Key, TqvXlsDocument::Editor::Owner> TqvXlsDocument::Editor::Owners(
    const TqvBiffSheet& s) const {
  std::map<Key, Owner> owners;
  for (size_t i = 0; i < s.Formulas.size(); ++i) {
    const TqvBiffFormula& f = s.Formulas[i];
    // The run starts at k = 1, which skips the formula's own FORMULA record. A group record in the
    // run belongs to that formula's cell, the first cell of the group.
    for (uint32_t k = 1; k < f.RecordCount; ++k) {
      uint32_t rec = f.FirstRecord + k;
      uint16_t t = s.FormulaRecords.Type(rec);
      if ((t == brSHRFMLA || t == brARRAY || t == brTABLE) && s.FormulaRecords.Data(rec).size() >= 6) {
        const uint8_t* d = s.FormulaRecords.Data(rec).data();
        // Every group record starts with its range: rows (16 bits), then
        // columns (8 bits); the group's cells point at its first cell.
        owners[KeyOf(Get16(d), d[4])] = {i, rec, t};
      }
    }
  }
  return owners;
}

RecordVec TqvXlsDocument::Editor::RecordsOf(const TqvBiffSheet& s, size_t formula) const {
  RecordVec out;
  const TqvBiffFormula& f = s.Formulas[formula];
  for (uint32_t k = 0; k < f.RecordCount; ++k) {
    auto d = s.FormulaRecords.Data(f.FirstRecord + k);
    out.push_back({s.FormulaRecords.Type(f.FirstRecord + k), Bytes(d.begin(), d.end())});
  }
  return out;
}

// The new records are appended at the end of FormulaRecords and the formula is pointed at them.
// The old records stay where they were, unreferenced, until Compact. Earlier record indices
// therefore remain valid, which Unshare depends on.
void TqvXlsDocument::Editor::SetRecords(TqvBiffSheet& s, size_t formula, const RecordVec& recs) {
  TqvBiffFormula& f = s.Formulas[formula];
  f.FirstRecord = static_cast<uint32_t>(s.FormulaRecords.Count());
  f.RecordCount = static_cast<uint32_t>(recs.size());
  for (const auto& [type, data] : recs) s.FormulaRecords.Add(type, data.data(), data.size());
}

void TqvXlsDocument::Editor::ToValue(TqvBiffSheet& s, size_t formula) {
  TqvBiffFormula& f = s.Formulas[formula];
  // A formula with no records counts as already dropped. Without this return a second call would
  // count the same formula twice.
  if (f.RecordCount == 0) return;  // already gone
  f.RecordCount = 0;
  if (const TqvBiffCell* c = s.Find(f.Row, f.Col)) {
    TqvBiffCell& cell = s.Cells[static_cast<size_t>(c - s.Cells.data())];
    // Only the formula flag is cleared. The cell keeps its cached result, so the result is written
    // as a plain value, and each such formula adds one to the count the save reports.
    cell.Flags = static_cast<uint8_t>(cell.Flags & ~cfFormula);
  }
  ++FDoc.FFormulasToValues;
}

// Copies only live formulas, those with records, into a fresh list and renumbers their
// FirstRecord. This drops the formulas that were zeroed and the orphaned records SetRecords left
// behind. The indices into s.Formulas change as a result, so it must come after every step that
// holds such an index.
void TqvXlsDocument::Editor::Compact(TqvBiffSheet& s) {
  std::vector<TqvBiffFormula> kept;
  TqvBiffRecordList records;
  kept.reserve(s.Formulas.size());
  for (const TqvBiffFormula& f : s.Formulas) {
    if (f.RecordCount == 0) continue;
    TqvBiffFormula g = f;
    g.FirstRecord = static_cast<uint32_t>(records.Count());
    for (uint32_t k = 0; k < f.RecordCount; ++k) {
      auto d = s.FormulaRecords.Data(f.FirstRecord + k);
      records.Add(s.FormulaRecords.Type(f.FirstRecord + k), d.data(), d.size());
    }
    kept.push_back(g);
  }
  s.Formulas = std::move(kept);
  s.FormulaRecords = std::move(records);
}

void TqvXlsDocument::Editor::Unshare(size_t sheet, const std::function<bool(const Owner&)>& pick) {
  TqvBiffSheet& s = *Book().Sheets[sheet];
  std::map<Key, Owner> owners = Owners(s);
  bool any = false;
  // Returns early when no shared formula is picked, so a sheet with nothing to unshare is not
  // walked and its records are not copied.
  for (const auto& [key, owner] : owners) any = any || (owner.Type == brSHRFMLA && pick(owner));
  if (!any) return;
  // The shared tokens are read from the old records, which stay in the
  // list until it is compacted.
  for (size_t i = 0; i < s.Formulas.size(); ++i) {
    if (s.Formulas[i].RecordCount == 0) continue;
    RecordVec recs = RecordsOf(s, i);
    Key key;
    if (!ExpTarget(recs[0].second, key)) continue;
    auto it = owners.find(key);
    // A cell that points at a group with no group record on the sheet has tokens that cannot be
    // rebuilt, whatever `pick` says.
    if (it == owners.end()) {
      // A cell of a shared formula whose shared record is missing: only its
      // value can be kept.
      ToValue(s, i);
      continue;
    }
    const Owner& owner = it->second;
    // Array formulas, data tables and shared groups that were not picked keep their 5-byte pointer
    // unchanged.
    if (owner.Type != brSHRFMLA || !pick(owner)) continue;
    auto shared = s.FormulaRecords.Data(owner.Record);
    // SHRFMLA: range (6), reserved, use count, token length, tokens, extra.
    if (shared.size() < 10) {
      ToValue(s, i);
      continue;
    }
    size_t cce = Get16(shared.data() + 8);
    if (10 + cce > shared.size()) {
      ToValue(s, i);
      continue;
    }
    // The copy takes everything from offset 10 to the end, so the extra data after the `cce`
    // tokens travels with them into the cell's own FORMULA record.
    Bytes tokens(shared.begin() + 10, shared.end());
    const TqvBiffFormula& f = s.Formulas[i];
    // UnshareFormula rewrites the shared tokens for this cell's row and column. When it returns
    // false the cell keeps only its value.
    if (!UnshareFormula(tokens, cce, f.Row, f.Col)) {
      ToValue(s, i);
      continue;
    }
    RecordVec out;
    Bytes formula(recs[0].second.begin(), recs[0].second.begin() + kFormulaCceAt);
    // The FORMULA header up to the token length is row, column and XF, then the 8-byte result,
    // then the options at offset 14. The shared bit is cleared there so a reader no longer looks
    // for a SHRFMLA.
    Set16(formula.data() + 14, Get16(formula.data() + 14) & ~kFormulaShared);
    Put16(formula, static_cast<uint32_t>(cce));
    formula.insert(formula.end(), tokens.begin(), tokens.end());
    out.push_back({brFORMULA, std::move(formula)});
    for (size_t k = 1; k < recs.size(); ++k)
      if (recs[k].first != brSHRFMLA) out.push_back(std::move(recs[k]));
    SetRecords(s, i, out);
  }
}

void TqvXlsDocument::Editor::GroupsToValues(size_t sheet, const std::set<Key>& keys, const TqvRowDeletion* deleted) {
  if (keys.empty()) return;
  TqvBiffSheet& s = *Book().Sheets[sheet];
  for (size_t i = 0; i < s.Formulas.size(); ++i) {
    TqvBiffFormula& f = s.Formulas[i];
    if (f.RecordCount == 0) continue;
    Key key;
    // A formula is chosen either because it is a member that points at one of the keys, or because
    // it sits at a key's cell and so owns the group.
    if (!(ExpTarget(s.FormulaRecords.Data(f.FirstRecord), key) && keys.count(key)) && !keys.count(KeyOf(f.Row, f.Col)))
      continue;
    // A formula in a row being deleted is zeroed without being counted. MoveCells removes its cell
    // in any case.
    if (deleted && deleted->Deleted(f.Row)) f.RecordCount = 0;  // goes with its row: not a value kept
    else ToValue(s, i);
  }
}

void TqvXlsDocument::Editor::DropFormula(size_t sheet, uint16_t row, uint16_t col) {
  TqvBiffSheet& s = *Book().Sheets[sheet];
  const TqvBiffFormula* found = s.FindFormula(row, col);
  if (!found) return;
  size_t index = static_cast<size_t>(found - s.Formulas.data());
  Key key;
  bool member = ExpTarget(s.FormulaRecords.Data(found->FirstRecord), key);
  std::map<Key, Owner> owners = Owners(s);
  auto own = owners.find(KeyOf(row, col));
  // An owner found at this cell counts only when it belongs to this same formula; otherwise it is
  // treated as absent.
  if (own != owners.end() && own->second.Formula != index) own = owners.end();
  if (member) {
    auto it = owners.find(key);
    if (it != owners.end() && it->second.Type == brSHRFMLA) {
      // When the cell belongs to a shared group, only that group is unshared. Its other cells get
      // their own tokens and keep their formulas.
      Unshare(sheet, [&](const Owner& o) { return o.Record == it->second.Record; });
    } else if (it != owners.end()) {
      // When the cell is part of an array formula or data table, the whole group becomes values,
      // because a group cannot lose just one cell.
      GroupsToValues(sheet, {key});  // an array formula or data table
    }
  } else if (own != owners.end() && own->second.Type == brSHRFMLA) {
    // A cell that owns a shared group is handled the same way: the group's other cells are
    // unshared first, before this cell's records go.
    Unshare(sheet, [&](const Owner& o) { return o.Record == own->second.Record; });
  }
  // The cell's own formula goes without being counted: its cell gets a
  // value from the user.
  found = s.FindFormula(row, col);
  if (found && found->RecordCount) {
    size_t i = static_cast<size_t>(found - s.Formulas.data());
    s.Formulas[i].RecordCount = 0;
  }
  Compact(s);
}

// ---------------------------------------------------------------------------
// 3-D references: which EXTERNSHEET entries name the sheet.

std::vector<bool> TqvXlsDocument::Editor::XtiToSheet(size_t sheet) const {
  const TqvBiffRecordList& g = Book().Globals;
  // SUPBOOK records are numbered in order, starting from 0. Only the number of the workbook's own
  // SUPBOOK is kept, because that is the value an XTI entry's first field holds for a sheet of the
  // same file.
  int supBook = -1, ownBook = -1;
  Bytes xti;
  for (size_t i = 0; i < g.Count(); ++i) {
    uint16_t t = g.Type(i);
    if (t == brSUPBOOK) {
      ++supBook;
      auto d = g.Data(i);
      // The workbook's own entry: sheet count, then the marker 0x0401.
      if (d.size() == 4 && Get16(d.data() + 2) == 0x0401) ownBook = supBook;
    } else if (t == brEXTERNSHEET) {
      auto d = g.Data(i);
      xti.assign(d.begin(), d.end());
      // EXTERNSHEET data is joined with its CONTINUE records so that entries split across records
      // are read in one piece.
      while (i + 1 < g.Count() && g.Type(i + 1) == brCONTINUE) {
        auto c = g.Data(++i);
        xti.insert(xti.end(), c.begin(), c.end());
      }
    }
  }
  std::vector<bool> out;
  if (ownBook < 0 || xti.size() < 2) return out;
  // The stated entry count is clamped to the number of whole 6-byte entries actually present.
  size_t n = std::min<size_t>(Get16(xti.data()), (xti.size() - 2) / 6);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = xti.data() + 2 + 6 * i;
    // An entry counts only when it lies in the workbook itself and spans this one sheet (first ==
    // last == sheet). An entry for a range of sheets is false.
    out.push_back(Get16(p) == ownBook && Get16(p + 2) == sheet && Get16(p + 4) == sheet);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Deleting rows.

void TqvXlsDocument::Editor::DeleteRows(size_t sheet, const TqvRowDeletion& deletion) {
  // The XTI table is read before any change is made. The same vector then serves every formula and
  // name that is adjusted.
  std::vector<bool> xti = XtiToSheet(sheet);
  // Shared formulas of the sheet, and those elsewhere that may point at it,
  // give their cells their own tokens first: the rows between a cell and
  // what it refers to may change for some cells of a group and not others.
  for (size_t k = 0; k < Book().Sheets.size(); ++k) {
    TqvBiffSheet& s = *Book().Sheets[k];
    if (s.Formulas.empty()) continue;
    Unshare(k, [&](const Owner& o) {
      // On the sheet itself every shared formula is unshared. On other sheets only a shared
      // formula whose tokens hold a 3-D reference is unshared, since only such a formula can reach
      // this sheet's rows.
      if (k == sheet) return true;
      auto d = s.FormulaRecords.Data(o.Record);
      return d.size() >= 10 && 10u + Get16(d.data() + 8) <= d.size() &&
             FormulaHas3dReference(d.subspan(10), Get16(d.data() + 8));
    });
  }
  // Formulas are adjusted while every f.Row still holds its old row, because AdjustFormulas asks
  // Deleted(f.Row). MoveCells renumbers those rows, so it has to come after.
  for (size_t k = 0; k < Book().Sheets.size(); ++k) AdjustFormulas(k, k == sheet, deletion, xti);
  AdjustNames(deletion, xti);
  TqvBiffSheet& s = *Book().Sheets[sheet];
  MoveCells(s, deletion);
  MoveRecords(s, deletion);
  // Every sheet is compacted, not only this one, since unsharing and turning formulas into values
  // on other sheets also leaves zeroed formulas and orphaned records behind.
  for (auto& other : Book().Sheets) Compact(*other);
}

void TqvXlsDocument::Editor::AdjustFormulas(size_t sheet, bool sameSheet, const TqvRowDeletion& deletion,
                                            const std::vector<bool>& xti) {
  TqvBiffSheet& s = *Book().Sheets[sheet];
  if (s.Formulas.empty()) return;
  std::map<Key, Owner> owners = Owners(s);
  std::set<Key> toValues;
  TqvFormulaContext context;
  context.XtiToSheet = &xti;
  context.SameSheet = sameSheet;
  // Array formulas and data tables on the sheet: a group whose rows are
  // cut, or a table whose cells or inputs move, keeps its values.
  if (context.SameSheet) {
    for (const auto& [key, owner] : owners) {
      auto d = s.FormulaRecords.Data(owner.Record);
      // Every group record begins with its first and last row (Owners checked at least 6 bytes). A
      // TABLE's input cells follow: rows at offsets 8 and 12, behind 2 option bytes and each
      // 16-bit row.
      uint32_t first = Get16(d.data()), last = Get16(d.data() + 2);
      if (owner.Type == brARRAY && deletion.Touches(first, last)) toValues.insert(key);
      if (owner.Type == brTABLE) {
        uint32_t top = std::max(first, last);
        if (d.size() >= 16) top = std::max<uint32_t>({top, Get16(d.data() + 8), Get16(d.data() + 12)});
        // Above(top + 1) counts the deleted rows at or above the lowest row the table uses. For
        // example, a table on rows 10–20 whose input row is 5 becomes values when row 3 is
        // deleted, and stays when only row 25 is deleted.
        if (deletion.Above(top + 1) > 0) toValues.insert(key);
      }
    }
    // The groups are converted before the main loop, so their cells already have no records when
    // the loop reaches them.
    GroupsToValues(sheet, toValues, &deletion);
    toValues.clear();
  }
  for (size_t i = 0; i < s.Formulas.size(); ++i) {
    const TqvBiffFormula& f = s.Formulas[i];
    if (f.RecordCount == 0) continue;
    // A formula in a row being deleted is neither adjusted nor counted; its cell is removed along
    // with the row.
    if (context.SameSheet && deletion.Deleted(f.Row)) continue;  // goes with its row
    RecordVec recs = RecordsOf(s, i);
    bool changed = false, unsafe = false;
    Bytes& formula = recs[0].second;
    Key key;
    // A FORMULA record too short to reach its tokens cannot be adjusted, so it keeps only its
    // value.
    if (formula.size() < kFormulaRgceAt) {
      unsafe = true;
    } else if (ExpTarget(formula, key)) {
      // A cell of an array formula or data table points at the group's
      // first cell, which moves with the rows.
      if (context.SameSheet) {
        uint32_t row = key >> 16;
        if (deletion.Moved(row) != row) {
          // The pointer's row field is rewritten to the new row of the group's first cell. A cell
          // on another sheet points at a cell of its own sheet, so there it stays.
          Set16(formula.data() + kFormulaRgceAt + 1, deletion.Moved(row));
          changed = true;
        }
      }
    } else {
      size_t cce = Get16(formula.data() + kFormulaCceAt);
      std::span<uint8_t> tokens(formula.data() + kFormulaRgceAt, formula.size() - kFormulaRgceAt);
      TqvAdjust a = AdjustFormulaRows(tokens, cce, context, deletion);
      unsafe = a == TqvAdjust::Unsafe;
      changed = a == TqvAdjust::Changed;
    }
    // A formula already marked unsafe skips its group records, because it is turned into a value
    // whole.
    for (size_t k = 1; k < recs.size() && !unsafe; ++k) {
      if (recs[k].first != brARRAY && recs[k].first != brTABLE) continue;
      Bytes& d = recs[k].second;
      if (d.size() < 6) continue;
      Key own = KeyOf(Get16(d.data()), d[4]);
      if (context.SameSheet) {
        uint16_t before = Get16(d.data());
        // The ARRAY or TABLE record's own range moves with the rows. Only a change to the first
        // row is checked to decide whether the records must be rewritten.
        MoveRows(deletion, d.data(), d.data() + 2);
        changed = changed || Get16(d.data()) != before;
      }
      if (recs[k].first == brARRAY && d.size() >= 14) {
        // ARRAY: range (6), options (2), chn (4), token length, tokens.
        size_t cce = Get16(d.data() + 12);
        std::span<uint8_t> tokens(d.data() + 14, d.size() - 14);
        TqvAdjust a = AdjustFormulaRows(tokens, cce, context, deletion);
        // Array tokens that cannot be adjusted turn the whole group into values. That happens
        // after the loop, through `toValues`, so the loop is not working on records that are
        // changing under it.
        if (a == TqvAdjust::Unsafe) toValues.insert(own);
        if (a == TqvAdjust::Changed) changed = true;
      }
    }
    if (unsafe) {
      ToValue(s, i);
      continue;
    }
    // Records are rewritten only when something changed, so a formula that was not touched keeps
    // its place in FormulaRecords.
    if (changed) SetRecords(s, i, recs);
  }
  // On other sheets no row is deleted, so every formula chosen there is turned into a value and
  // counted.
  GroupsToValues(sheet, toValues, sameSheet ? &deletion : nullptr);
}

void TqvXlsDocument::Editor::AdjustNames(const TqvRowDeletion& deletion, const std::vector<bool>& xti) {
  // When no XTI entry names the sheet, no name's tokens can refer to its rows.
  if (xti.empty()) return;  // no 3-D reference can name the sheet
  TqvBiffRecordList& g = Book().Globals;
  TqvFormulaContext context;
  context.InName = true;
  context.XtiToSheet = &xti;
  TqvBiffRecordList out;
  bool any = false;
  for (size_t i = 0; i < g.Count(); ++i) {
    auto d = g.Data(i);
    Bytes data(d.begin(), d.end());
    bool continued = i + 1 < g.Count() && g.Type(i + 1) == brCONTINUE;
    // NAME: options, key, name length, token length, (reserved, sheet,
    // four text lengths), then the name and the tokens.
    if (g.Type(i) == brNAME && !continued && data.size() >= 15) {
      size_t cce = Get16(data.data() + 4);
      // The name text begins at offset 14 with a flag byte, so the tokens follow it: 15 + length,
      // doubled for 2-byte characters. For example, a 4-character 1-byte name puts the tokens at
      // offset 19.
      size_t at = 15 + static_cast<size_t>(data[3]) * ((data[14] & 1) ? 2 : 1);
      if (at + cce <= data.size()) {
        std::span<uint8_t> tokens(data.data() + at, data.size() - at);
        any = AdjustFormulaRows(tokens, cce, context, deletion) == TqvAdjust::Changed || any;
      }
    }
    out.Add(g.Type(i), data.data(), data.size());
  }
  // The globals are replaced only when some name changed; otherwise the copy is thrown away.
  if (any) g = std::move(out);
}

void TqvXlsDocument::Editor::MoveCells(TqvBiffSheet& s, const TqvRowDeletion& deletion) {
  // The walk assumes Rows() lists the deleted rows in ascending order without duplicates.
  const std::vector<uint16_t>& rows = deletion.Rows();
  // Cells and formulas are sorted by row: one walk beside the deleted rows.
  size_t out = 0, d = 0;
  for (size_t i = 0; i < s.Cells.size(); ++i) {
    TqvBiffCell c = s.Cells[i];
    while (d < rows.size() && rows[d] < c.Row) ++d;
    if (d < rows.size() && rows[d] == c.Row) continue;
    // When the cell is reached, `d` is the number of deleted rows above it. With rows 2 and 5
    // deleted, a cell on row 7 moves to row 5 and a cell on row 5 is dropped.
    c.Row = static_cast<uint16_t>(c.Row - d);
    s.Cells[out++] = c;
  }
  s.Cells.resize(out);
  d = 0;
  for (TqvBiffFormula& f : s.Formulas) {
    while (d < rows.size() && rows[d] < f.Row) ++d;
    // The formula of a deleted row is zeroed, so Compact removes it later.
    if (d < rows.size() && rows[d] == f.Row) f.RecordCount = 0;
    else f.Row = static_cast<uint16_t>(f.Row - d);
  }
  std::vector<TqvBiffRange> merged;
  for (const TqvBiffRange& r : MoveRanges(deletion, s.MergedCells))
    if (r.FirstRow != r.LastRow || r.FirstCol != r.LastCol) merged.push_back(r);
  s.MergedCells = std::move(merged);
  s.FinishCells();
}

void TqvXlsDocument::Editor::MoveRecords(TqvBiffSheet& s, const TqvRowDeletion& deletion) {
  const TqvBiffRecordList& in = s.Records;
  // Notes in deleted rows go with their drawing objects.
  std::set<uint16_t> goneNotes;
  {
    int depth = 0;
    for (size_t i = 0; i < in.Count(); ++i) {
      uint16_t t = in.Type(i);
      // `top` is computed before the depth changes, so it is true only for records directly inside
      // the sheet's own BOF…EOF. The sheet's BOF and EOF are not top, and neither is a record
      // inside an embedded substream.
      bool top = depth == 1;
      if (IsBof(t)) ++depth;
      if (t == brEOF) --depth;
      // A NOTE starts with its row, and its object id is at offset 6. The ids collected here are
      // the drawing objects to remove with their notes.
      if (top && t == brNOTE && in.Data(i).size() >= 8 && deletion.Deleted(Get16(in.Data(i).data())))
        goneNotes.insert(Get16(in.Data(i).data() + 6));
    }
  }
  TqvSheetDrawing drawing(in, deletion);
  std::set<uint16_t> removedObjects = drawing.Apply(goneNotes);

  TqvBiffRecordList out;
  int depth = 0;
  bool mergedDone = false, hlinkGone = false, inRemovedObject = false;
  size_t skipCf = 0;
  size_t dvalAt = SIZE_MAX;
  uint32_t dvGone = 0;
  auto add = [&](uint16_t type, const Bytes& data) { out.Add(type, data.data(), data.size()); };
  size_t cellsAt = 0;
  for (size_t i = 0; i < in.Count(); ++i) {
    // The position of the cell records is carried over into the new list. Records before it may
    // have been dropped or split, so its index can change.
    if (i == s.CellsAt) cellsAt = out.Count();
    uint16_t t = in.Type(i);
    auto raw = in.Data(i);
    Bytes d(raw.begin(), raw.end());
    bool top = depth == 1;
    if (IsBof(t)) ++depth;
    if (t == brEOF) --depth;
    if (!top) {
      add(t, d);
      continue;
    }
    // The TXO and CONTINUE records of a removed note follow its OBJ.
    if (inRemovedObject) {
      // After a removed OBJ, the records that follow it are skipped until one appears that is not
      // TXO, CONTINUE, or an MSODRAWING the drawing has emptied.
      if (t == brTXO || t == brCONTINUE || (t == brMSODRAWING && drawing.NewData(i) && drawing.NewData(i)->empty()))
        continue;
      inRemovedObject = false;
    }
    // An HLINKTOOLTIP belongs to the HLINK right before it, so the flag only covers records that
    // come straight after that HLINK.
    if (t != brHLINKTOOLTIP) hlinkGone = false;
    // A CONDFMT whose ranges were all deleted is followed by its CF records. The number to skip
    // comes from the CONDFMT's first field, and any record that is not a CF ends the skip.
    if (skipCf > 0 && t == brCF) {
      --skipCf;
      continue;
    }
    skipCf = 0;
    switch (t) {
      case brROW:
        if (d.size() < 2 || deletion.Deleted(Get16(d.data()))) continue;
        // A ROW record's first field is its row number. The row is dropped when it is deleted and
        // renumbered otherwise.
        Set16(d.data(), deletion.Moved(Get16(d.data())));
        break;
      case brMERGEDCELLS: {
        // s.MergedCells already holds the moved ranges from MoveCells, so only the first
        // MERGEDCELLS record writes them all and the rest are dropped. For example, 2100 ranges
        // are written as 1026 + 1026 + 48; 2 + 1026 × 8 bytes keeps a record within the BIFF8
        // record size limit. With no ranges left, no record is written.
        if (mergedDone) continue;
        mergedDone = true;
        for (size_t k = 0; k < s.MergedCells.size(); k += kMergedPerRecord) {
          size_t n = std::min(kMergedPerRecord, s.MergedCells.size() - k);
          Bytes b;
          Put16(b, static_cast<uint32_t>(n));
          PutRanges(b, std::vector<TqvBiffRange>(s.MergedCells.begin() + static_cast<ptrdiff_t>(k),
                                                 s.MergedCells.begin() + static_cast<ptrdiff_t>(k + n)));
          add(brMERGEDCELLS, b);
        }
        continue;
      }
      case brHLINK:
        // The first 8 bytes of an HLINK are its range. A link whose rows are all deleted is
        // dropped, and so is the tooltip that follows it.
        if (d.size() >= 8 && !MoveRows(deletion, d.data(), d.data() + 2)) {
          hlinkGone = true;
          continue;
        }
        break;
      case brHLINKTOOLTIP:
        if (hlinkGone) continue;
        // After its 2-byte record type, the tooltip repeats the link's range, so its rows are
        // moved as well.
        if (d.size() >= 10 && !MoveRows(deletion, d.data() + 2, d.data() + 4)) continue;
        break;
      case brNOTE:
        if (d.size() < 8) break;
        if (deletion.Deleted(Get16(d.data()))) {
          // A note of a deleted row is dropped when its object was removed, or when the drawing
          // reports itself Empty.
          if (removedObjects.count(Get16(d.data() + 6)) || drawing.Empty()) continue;
          // A note whose drawing could not be changed stays, on the next row.
        }
        // Shift puts a note kept from a deleted row on the next row that stays.
        Set16(d.data(), Shift(deletion, Get16(d.data())));
        break;
      case brMSODRAWING:
        if (const Bytes* nd = drawing.NewData(i)) {
          if (nd->empty()) continue;
          d = *nd;
        }
        break;
      case brOBJ:
        if (drawing.RemovedObj(i)) {
          inRemovedObject = true;
          continue;
        }
        break;
      case brSELECTION: {
        // pane, active cell (row, col), active range, count, ranges (RefU).
        if (d.size() < 9) break;
        // The active cell's row sits at offset 1, after the 1-byte pane number. The ranges begin
        // at offset 9, each 6 bytes: 16-bit rows, then 8-bit columns.
        Set16(d.data() + 1, Shift(deletion, Get16(d.data() + 1)));
        size_t n = std::min<size_t>(Get16(d.data() + 7), (d.size() - 9) / 6);
        for (size_t k = 0; k < n; ++k) {
          uint8_t* r = d.data() + 9 + 6 * k;
          uint32_t a = Shift(deletion, Get16(r)), b = Shift(deletion, Get16(r + 2));
          Set16(r, a);
          // The last row is raised to at least the first, because a range whose rows were all
          // deleted can end up with its rows crossed.
          Set16(r + 2, std::max(a, b));
        }
        break;
      }
      case brWINDOW2:
        // WINDOW2's first visible row, at offset 2, and PANE's top row of the lower pane, at
        // offset 4, are shifted so the view stays on the same data.
        if (d.size() >= 4) Set16(d.data() + 2, Shift(deletion, Get16(d.data() + 2)));
        break;
      case brPANE:
        if (d.size() >= 6) Set16(d.data() + 4, Shift(deletion, Get16(d.data() + 4)));
        break;
      case brHORIZONTALPAGEBREAKS: {
        if (d.size() < 2) break;
        size_t n = std::min<size_t>(Get16(d.data()), (d.size() - 2) / 6);
        Bytes b;
        Put16(b, 0);
        uint32_t last = 0, count = 0;
        for (size_t k = 0; k < n; ++k) {
          const uint8_t* e = d.data() + 2 + 6 * k;
          // Each break is 6 bytes: its row, then its first and last column. The row is shifted and
          // the columns are copied as they are.
          uint32_t row = Shift(deletion, Get16(e));
          // Breaks keep ascending order and stay distinct. For example, with rows 10–11 deleted,
          // breaks at rows 10 and 12 both shift to 10, so the second is dropped; a break that
          // shifts to row 0 is dropped too.
          if (row == 0 || row <= last) continue;  // a break that no longer separates rows
          last = row;
          ++count;
          Put16(b, row);
          b.insert(b.end(), e + 2, e + 6);
        }
        // The record is removed when no break is left, rather than written with a count of zero.
        if (count == 0) continue;
        Set16(b.data(), count);
        d = std::move(b);
        break;
      }
      case brCONDFMT: {
        // count of CF records, options, bounding range, ranges.
        if (d.size() < 14) break;
        // The CF count and options (4 bytes) are kept. The 8-byte bounding range at offset 4 is
        // recomputed from the moved ranges, whose count is at offset 12 and which start at offset
        // 14.
        size_t n = std::min<size_t>(Get16(d.data() + 12), (d.size() - 14) / 8);
        std::vector<TqvBiffRange> ranges = MoveRanges(deletion, GetRanges(d.data() + 14, n));
        if (ranges.empty()) {
          skipCf = Get16(d.data());
          continue;
        }
        TqvBiffRange bound = ranges[0];
        for (const TqvBiffRange& r : ranges) {
          bound.FirstRow = std::min(bound.FirstRow, r.FirstRow);
          bound.LastRow = std::max(bound.LastRow, r.LastRow);
          bound.FirstCol = std::min(bound.FirstCol, r.FirstCol);
          bound.LastCol = std::max(bound.LastCol, r.LastCol);
        }
        Bytes b(d.begin(), d.begin() + 4);
        PutRanges(b, {bound});
        Put16(b, static_cast<uint32_t>(ranges.size()));
        PutRanges(b, ranges);
        // The bytes after the original ranges are carried over unchanged.
        b.insert(b.end(), d.begin() + 14 + static_cast<ptrdiff_t>(8 * n), d.end());
        d = std::move(b);
        break;
      }
      // The position of DVAL in the output is remembered so that its DV count can be lowered once
      // the number of removed DV records is known.
      case brDVAL: dvalAt = out.Count(); break;
      case brDV: {
        // options, four texts, two formulas (length, reserved, tokens), then
        // the ranges.
        const uint8_t* p = d.data() + 4;
        const uint8_t* end = d.data() + d.size();
        bool ok = d.size() >= 4;
        for (int k = 0; k < 4 && ok; ++k) {
          size_t n = UnicodeStringSize(p, end);
          ok = n > 0;
          p += n;
        }
        for (int k = 0; k < 2 && ok; ++k) {
          // Each formula is 2 bytes of token length, 2 reserved bytes, then its tokens. If any
          // text or formula runs past the record, the DV is copied unchanged.
          ok = end - p >= 4 && static_cast<size_t>(end - p) >= 4u + Get16(p);
          if (ok) p += 4 + Get16(p);
        }
        if (!ok || end - p < 2) break;
        size_t at = static_cast<size_t>(p - d.data());
        // The count of 8-byte ranges after the formulas is clamped to what the record holds. A DV
        // whose ranges are all deleted is dropped and counted.
        size_t n = std::min<size_t>(Get16(p), static_cast<size_t>(end - p - 2) / 8);
        std::vector<TqvBiffRange> ranges = MoveRanges(deletion, GetRanges(p + 2, n));
        if (ranges.empty()) {
          ++dvGone;
          continue;
        }
        Bytes b(d.begin(), d.begin() + static_cast<ptrdiff_t>(at));
        Put16(b, static_cast<uint32_t>(ranges.size()));
        PutRanges(b, ranges);
        d = std::move(b);
        break;
      }
      default: break;
    }
    add(t, d);
  }
  // DVAL comes before its DV records, so its count is lowered in a second pass over the finished
  // list. The count is at offset 14 and cannot go below 0; for example, 5 with 2 removed becomes
  // 3.
  if (dvGone && dvalAt != SIZE_MAX) {
    // DVAL counts the DV records after it.
    TqvBiffRecordList fixed;
    for (size_t i = 0; i < out.Count(); ++i) {
      auto raw = out.Data(i);
      Bytes d(raw.begin(), raw.end());
      if (i == dvalAt && d.size() >= 18) {
        uint32_t count = Get32(d.data() + 14);
        count = count > dvGone ? count - dvGone : 0;
        Set32(d.data() + 14, count);
      }
      fixed.Add(out.Type(i), d.data(), d.size());
    }
    out = std::move(fixed);
  }
  s.Records = std::move(out);
  s.CellsAt = cellsAt;
}
