/*
 * Writes a workbook model back out as a BIFF8 workbook stream and an .xls compound file.
 * WriteBiff8Stream first plans the shared string table, then copies the globals records, putting a
 * regenerated SST and EXTSST where the SST stood, and patches each BOUNDSHEET offset just before
 * that sheet is written. TqvSheetWriter copies each sheet's kept records and regenerates its cell
 * table, ROW, DBCELL, INDEX and DIMENSIONS records. Every step appends to or patches one TqvOut
 * buffer, whose positions are the stream offsets. ReadSstFormatting recovers rich-text runs and
 * extended bytes from an original SST, since the model's strings do not hold them, and WriteSst
 * writes them back.
 */
#include "qvBiffWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qvBiffBuild.h"
#include "qvCodePage.h"
#include "qvCompoundFileWriter.h"

namespace {

// Writer failures raise the same error as reading, with the reason converted from UTF-8 to ANSI
// like the model's other text.
[[noreturn]] void Fail(const char* utf8Reason) { throw EqvXlsFormatError(Utf8ToAnsi(utf8Reason)); }

// WriteXlsFile pads shorter streams with zero bytes up to this size.
constexpr uint16_t kMinWorkbookStream = 4096;
// Rows are grouped by row / 32. Rows 0-31 form block 0 and row 40 is in block 1. Each block gets
// one DBCELL and one INDEX slot.
constexpr uint32_t kRowsPerBlock = 32;
constexpr uint32_t kNoIndex = 0xFFFFFFFF;
// Height for new ROW records when the sheet has no DEFAULTROWHEIGHT record of at least 4 bytes.
constexpr uint16_t kDefaultRowHeight = 0x00FF;
constexpr uint16_t kRowReservedBit = 0x0100;  // ROW option bit that BIFF8 always sets
// XF index written into ROW records made for rows that had no ROW record.
constexpr uint16_t kDefaultCellXF = 15;

// SST string option bits.
constexpr uint8_t kStrHighByte = 0x01;
// The string carries extended bytes after its runs, and a 32-bit count of them follows the option
// byte.
constexpr uint8_t kStrExt = 0x04;
// Formatting runs follow the characters, 4 bytes each, and a 16-bit run count follows the option
// byte.
constexpr uint8_t kStrRich = 0x08;

constexpr auto IsBof = IsBiffBof;

// A little-endian byte buffer for the whole workbook stream. A position taken from Pos is the
// offset that BOUNDSHEET, INDEX, DBCELL and EXTSST store, so patching later is how forward
// references are filled in.
class TqvOut {
 public:
  std::vector<uint8_t> B;
  size_t Pos() const { return B.size(); }
  void U8(uint8_t v) { B.push_back(v); }
  void U16(uint32_t v) {
    B.push_back(static_cast<uint8_t>(v));
    B.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void F64(double d) {
    // The IEEE bits are written low word first, giving the 8 little-endian bytes BIFF stores.
    uint64_t u;
    std::memcpy(&u, &d, 8);
    U32(static_cast<uint32_t>(u));
    U32(static_cast<uint32_t>(u >> 32));
  }
  void Bytes(const uint8_t* p, size_t n) { B.insert(B.end(), p, p + n); }
  void Patch16(size_t at, uint32_t v) {
    B[at] = static_cast<uint8_t>(v);
    B[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void Patch32(size_t at, uint32_t v) {
    Patch16(at, v & 0xFFFF);
    Patch16(at + 2, v >> 16);
  }
  // A record whose data is written next; End sets its length.
  size_t Begin(uint16_t type) {
    size_t at = Pos();
    U16(type);
    U16(0);
    return at;
  }
  // Length is the bytes written after the 4-byte header. Begin at 100 and data ending at 110 gives
  // length 6.
  void End(size_t at) { Patch16(at + 2, static_cast<uint32_t>(Pos() - at - 4)); }
  void Record(uint16_t type, std::span<const uint8_t> data) {
    U16(type);
    U16(static_cast<uint32_t>(data.size()));
    Bytes(data.data(), data.size());
  }
  // Stream offsets are 32-bit fields, so a stream past that range cannot be saved.
  uint32_t Pos32() const {
    if (B.size() > 0xFFFFFFFFu) Fail("工作簿太大，无法保存");
    return static_cast<uint32_t>(B.size());
  }
};

// ---------------------------------------------------------------------------
// Reading the SST's formatting again (see ReadSstFormatting).

class TqvSegmentReader {
 public:
  // Reads the SST body and its CONTINUE bodies as one byte sequence. It keeps pointers only, so
  // the records must outlive the reader.
  void Add(const uint8_t* p, size_t n) { FSegs.push_back({p, n}); }
  bool Byte(uint8_t& v) {
    // Steps past exhausted segments, empty ones included, before taking a byte.
    while (FSeg < FSegs.size() && FPos >= FSegs[FSeg].second) {
      ++FSeg;
      FPos = 0;
    }
    if (FSeg >= FSegs.size()) return false;
    v = FSegs[FSeg].first[FPos++];
    return true;
  }
  bool U16(uint16_t& v) {
    uint8_t a, b;
    if (!Byte(a) || !Byte(b)) return false;
    v = static_cast<uint16_t>(a | (b << 8));
    return true;
  }
  bool U32(uint32_t& v) {
    uint16_t a, b;
    if (!U16(a) || !U16(b)) return false;
    v = a | (static_cast<uint32_t>(b) << 16);
    return true;
  }
  // With a null out the bytes are skipped. Bytes may span segments freely.
  bool Bytes(size_t n, std::vector<uint8_t>* out) {
    while (n > 0) {
      if (FSeg >= FSegs.size()) return false;
      size_t avail = FSegs[FSeg].second - FPos;
      if (avail == 0) {
        ++FSeg;
        FPos = 0;
        continue;
      }
      size_t k = std::min(n, avail);
      if (out) out->insert(out->end(), FSegs[FSeg].first + FPos, FSegs[FSeg].first + FPos + k);
      FPos += k;
      n -= k;
    }
    return true;
  }
  // Skips `chars` characters; at a segment boundary the characters go on
  // after a fresh option byte.
  bool Chars(size_t chars, bool high) {
    while (chars > 0) {
      if (FSeg >= FSegs.size()) return false;
      size_t avail = FSegs[FSeg].second - FPos;
      // A string's characters that run into the next record start with a new option byte, which
      // can change the character width.
      if (avail == 0) {
        ++FSeg;
        FPos = 0;
        uint8_t flags;
        if (!Byte(flags)) return false;
        high = flags & kStrHighByte;
        continue;
      }
      size_t width = high ? 2 : 1;
      size_t k = std::min(chars, avail / width);
      // A 2-byte character split across records leaves k at 0. The string is treated as
      // unreadable.
      if (k == 0) return false;
      FPos += k * width;
      chars -= k;
    }
    return true;
  }

 private:
  std::vector<std::pair<const uint8_t*, size_t>> FSegs;
  size_t FSeg = 0, FPos = 0;
};

// ---------------------------------------------------------------------------
// The shared string table to write: the strings cells use, the file's own
// SST strings first in their order, then the others in order of first use.

struct TqvSstPlan {
  std::vector<uint32_t> NewIndex;  // per model string; kNoIndex when unused
  std::vector<uint32_t> Order;     // model string per SST entry
  uint32_t References = 0;
};

// Example: SstCount 3 and non-formula string cells using strings 2, 0, 5, 2. This gives used
// {0,2,5}, Order [0,2,5], NewIndex[0]=0, [2]=1, [5]=2 and References 4.
TqvSstPlan PlanSst(const TqvBiffWorkbook& book) {
  TqvSstPlan plan;
  plan.NewIndex.assign(book.Strings.size(), kNoIndex);
  std::vector<uint32_t> later;
  std::vector<uint8_t> used(book.Strings.size(), 0);
  for (const auto& sheet : book.Sheets) {
    for (const TqvBiffCell& c : sheet->Cells) {
      // Formula string results are cached in the formula's STRING record, not the SST, so they are
      // neither counted nor given an index.
      if (c.Kind != TqvCellKind::String || (c.Flags & cfFormula)) continue;
      if (c.StringIndex >= book.Strings.size()) Fail("单元格引用了不存在的字符串");
      ++plan.References;
      if (used[c.StringIndex]) continue;
      used[c.StringIndex] = 1;
      if (c.StringIndex >= book.SstCount) later.push_back(c.StringIndex);
    }
  }
  // The used.size() bound keeps an SstCount larger than the table from reading past used.
  for (uint32_t i = 0; i < book.SstCount && i < used.size(); ++i)
    if (used[i]) plan.Order.push_back(i);
  plan.Order.insert(plan.Order.end(), later.begin(), later.end());
  for (size_t k = 0; k < plan.Order.size(); ++k) plan.NewIndex[plan.Order[k]] = static_cast<uint32_t>(k);
  return plan;
}

// UTF-16 texts of the planned strings: ASCII directly, the rest converted
// in one batch (joined by U+0000, which only a text holding a zero byte
// itself would contain; such texts are converted alone).
std::vector<std::u16string> WideStrings(const TqvBiffWorkbook& book, const std::vector<uint32_t>& order) {
  std::vector<std::u16string> out(order.size());
  std::string batch;
  std::vector<size_t> slots;
  for (size_t k = 0; k < order.size(); ++k) {
    std::string_view s = book.Strings[order[k]];
    // ASCII bytes map to the same UTF-16 code units, so no conversion call is needed.
    if (IsAsciiText(s)) {
      out[k].assign(s.begin(), s.end());
    } else if (s.find('\0') != std::string::npos) {
      out[k] = AnsiToUtf16(s);
    } else {
      batch += s;
      batch.push_back('\0');
      slots.push_back(k);
    }
  }
  if (!slots.empty()) {
    std::u16string wide = AnsiToUtf16(batch);
    size_t pos = 0;
    for (size_t k : slots) {
      size_t end = wide.find(u'\0', pos);
      // Fewer separators than batched strings means the conversion did not keep the joins.
      if (end == std::u16string::npos) Fail("字符串转换失败");
      out[k].assign(wide, pos, end - pos);
      pos = end + 1;
    }
  }
  return out;
}

// Writes data that continues in CONTINUE records when a record is full.
class TqvContinued {
 public:
  // Room is the data space left in the current record, SST or CONTINUE, under kBiff8MaxRecordData.
  TqvContinued(TqvOut& out, uint16_t type) : O(out) { FAt = O.Begin(type); }
  size_t Room() const { return kBiff8MaxRecordData - (O.Pos() - FAt - 4); }
  size_t RecordStart() const { return FAt; }
  // Closes the full record and opens a CONTINUE. A caller splitting a string's characters must
  // write the fresh option byte itself.
  void Next() {
    O.End(FAt);
    FAt = O.Begin(brCONTINUE);
  }
  void Ensure(size_t n) {
    if (Room() < n) Next();
  }
  void Finish() { O.End(FAt); }
  TqvOut& O;

 private:
  size_t FAt;
};

// The formatting of a model string, when it is one of the file's own SST
// strings and still has the length the runs were made for.
const TqvSstFormatting::Entry* FormattingOf(const TqvSstFormatting* formatting, const TqvBiffWorkbook& book,
                                            uint32_t index, const std::u16string& text) {
  // Only strings with an index below SstCount are the file's own SST strings. The runs refer to
  // character positions, so a string whose length changed gets none.
  if (!formatting || index >= book.SstCount) return nullptr;
  const auto& entries = formatting->Entries;
  // The binary search relies on Entries being in ascending Index, which ReadSstFormatting
  // produces.
  auto it = std::lower_bound(entries.begin(), entries.end(), index,
                             [](const TqvSstFormatting::Entry& e, uint32_t v) { return e.Index < v; });
  if (it == entries.end() || it->Index != index || it->Chars != text.size()) return nullptr;
  return &*it;
}

void WriteSst(TqvOut& o, const TqvBiffWorkbook& book, const TqvSstPlan& plan, const TqvSstFormatting* formatting) {
  std::vector<std::u16string> wide = WideStrings(book, plan.Order);
  uint32_t count = static_cast<uint32_t>(plan.Order.size());
  // Strings per EXTSST bucket: at least 8, otherwise enough to keep about 128 buckets. 100 strings
  // gives 8 per bucket; 2000 gives (2000+127)/128 = 16.
  uint32_t perBucket = std::max<uint32_t>(8, (count + 127) / 128);
  std::vector<std::pair<uint32_t, uint16_t>> buckets;

  TqvContinued w(o, brSST);
  // Total non-formula string cells, then the number of distinct strings written.
  o.U32(plan.References);
  o.U32(count);
  for (uint32_t k = 0; k < count; ++k) {
    const std::u16string& s = wide[k];
    // The SST character count is a 16-bit field.
    if (s.size() > 0xFFFF) Fail("单元格文字超过65535个字符，无法保存");
    // Strings with any character above 0xFF are stored as 2-byte characters, the rest as 1 byte
    // each.
    bool high = std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
    const TqvSstFormatting::Entry* extra = FormattingOf(formatting, book, plan.Order[k], s);
    size_t header = 3 + (extra && extra->Runs ? 2 : 0) + (extra && !extra->ExtBytes.empty() ? 4 : 0);
    // The header and the first character must share a record, so a string never starts with its
    // characters in a CONTINUE. Doing this before the bucket entry makes that entry point at where
    // the string really begins.
    w.Ensure(header + (s.empty() ? 0 : (high ? 2 : 1)));
    // The bucket holds the string's absolute stream position and its offset from the header of the
    // record it lies in.
    if (k % perBucket == 0) buckets.push_back({o.Pos32(), static_cast<uint16_t>(o.Pos() - w.RecordStart())});
    o.U16(static_cast<uint32_t>(s.size()));
    uint8_t flags = high ? kStrHighByte : 0;
    if (extra && extra->Runs) flags |= kStrRich;
    if (extra && !extra->ExtBytes.empty()) flags |= kStrExt;
    o.U8(flags);
    if (extra && extra->Runs) o.U16(extra->Runs);
    if (extra && !extra->ExtBytes.empty()) o.U32(static_cast<uint32_t>(extra->ExtBytes.size()));
    size_t width = high ? 2 : 1;
    size_t i = 0;
    while (i < s.size()) {
      if (w.Room() < width) {
        w.Next();
        // The continued characters keep the same width, restated in the new option byte.
        o.U8(high ? kStrHighByte : 0);
      }
      size_t n = std::min(s.size() - i, w.Room() / width);
      for (size_t j = i; j < i + n; ++j) {
        if (high) o.U16(s[j]);
        else o.U8(static_cast<uint8_t>(s[j]));
      }
      i += n;
    }
    if (extra) {
      // Each 4-byte run stays whole within one record.
      for (size_t r = 0; r + 4 <= extra->RunBytes.size(); r += 4) {
        w.Ensure(4);
        o.Bytes(extra->RunBytes.data() + r, 4);
      }
      size_t e = 0;
      // Extended bytes may be split anywhere across records.
      while (e < extra->ExtBytes.size()) {
        if (w.Room() == 0) w.Next();
        size_t n = std::min(extra->ExtBytes.size() - e, w.Room());
        o.Bytes(extra->ExtBytes.data() + e, n);
        e += n;
      }
    }
  }
  w.Finish();

  // EXTSST holds the strings per bucket, then per bucket the position, the in-record offset and a
  // reserved zero.
  size_t at = o.Begin(brEXTSST);
  o.U16(perBucket);
  for (auto [pos, offset] : buckets) {
    o.U32(pos);
    o.U16(offset);
    o.U16(0);
  }
  o.End(at);
}

// ---------------------------------------------------------------------------
// Sheets.

struct TqvRowOut {
  // One entry per row that has cells or a ROW record. Its cells are S.Cells[CellBegin, CellEnd).
  uint16_t Row;
  uint32_t RowRecord;  // index in the sheet's records, or kNoIndex
  size_t CellBegin, CellEnd;
};

// Writes one sheet's substream. Survey must run before the cell table is written; Write calls it
// first.
class TqvSheetWriter {
 public:
  TqvSheetWriter(TqvOut& out, const TqvBiffSheet& sheet, const TqvSstPlan& sst) : O(out), S(sheet), FSst(sst) {}

  void Write() {
    const TqvBiffRecordList& rec = S.Records;
    Survey();
    // Chart and VB module substreams are copied record for record.
    bool cells = S.Type == TqvSheetType::Worksheet || S.Type == TqvSheetType::MacroSheet;
    int depth = 0;
    size_t indexAt = 0;
    uint32_t defColWidthPos = 0;
    bool wroteTable = false;
    for (size_t i = 0; i < rec.Count(); ++i) {
      uint16_t t = rec.Type(i);
      // The cell table is written just before the record at FTableAt, where the original table
      // began.
      if (cells && i == FTableAt && !wroteTable) {
        WriteCellTable();
        wroteTable = true;
      }
      // Depth is taken before this record's own BOF/EOF is counted. Records of nested substreams,
      // such as embedded charts, are copied untouched.
      bool top = depth == 1;
      if (IsBof(t)) ++depth;
      if (t == brEOF) --depth;
      if (cells && top) {
        switch (t) {
          case brROW:
          case brDBCELL: continue;
          case brINDEX:
            indexAt = O.Begin(brINDEX);
            // INDEX holds a reserved word, first row, last row + 1, the DEFCOLWIDTH position, and
            // one DBCELL position per block. These are zeros here and patched after the table is
            // written.
            O.B.resize(O.B.size() + 16 + 4 * FBlocks, 0);
            O.End(indexAt);
            continue;
          case brDIMENSIONS: WriteDimensions(); continue;
          case brDEFCOLWIDTH: defColWidthPos = O.Pos32(); break;
          default: break;
        }
      }
      O.Record(t, rec.Data(i));
    }
    // This is reachable only when the sheet has no records at all, because FTableAt is clamped
    // into range.
    if (cells && !wroteTable && (!S.Cells.empty() || !FRows.empty())) Fail("工作表缺少结束记录，无法保存");
    // A sheet is written after the globals, so an INDEX written here is never at position 0.
    if (indexAt) {
      size_t p = indexAt + 4;
      O.Patch32(p, 0);
      O.Patch32(p + 4, FRows.empty() ? 0 : FRows.front().Row);
      // Rows 3 to 40 give 3 and 41.
      O.Patch32(p + 8, FRows.empty() ? 0 : FRows.back().Row + 1u);
      O.Patch32(p + 12, defColWidthPos);
      // An INDEX forces FDbCell, so one DBCELL is written per block and there is one position for
      // each slot.
      for (size_t b = 0; b < FDbCells.size(); ++b) O.Patch32(p + 16 + 4 * b, FDbCells[b]);
    }
  }

 private:
  // Scans only the sheet's top-level records. A ROW record is kept only when it has its full 16
  // bytes, and its row is the first field.
  void Survey() {
    const TqvBiffRecordList& rec = S.Records;
    std::vector<std::pair<uint16_t, uint32_t>> rowRecs;
    int depth = 0;
    size_t dimsAt = SIZE_MAX;
    for (size_t i = 0; i < rec.Count(); ++i) {
      uint16_t t = rec.Type(i);
      bool top = depth == 1;
      if (IsBof(t)) ++depth;
      if (t == brEOF) --depth;
      if (!top) continue;
      if (t == brROW && rec.Data(i).size() >= 16)
        rowRecs.push_back({BiffU16(rec.Data(i).data()), static_cast<uint32_t>(i)});
      else if (t == brINDEX) FIndex = true;
      else if (t == brDBCELL) FDbCell = true;
      else if (t == brDIMENSIONS) dimsAt = i;
      else if (t == brDEFAULTROWHEIGHT && rec.Data(i).size() >= 4) FDefaultHeight = BiffU16(rec.Data(i).data() + 2);
    }
    // A later ROW record for the same row wins, as for cells.
    std::stable_sort(rowRecs.begin(), rowRecs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The sheet had ROW records or an INDEX, which also requires ROW records; otherwise the blocks
    // hold only cells.
    FRowRecords = !rowRecs.empty() || FIndex;
    // INDEX slots point at DBCELLs, so a sheet with an INDEX always gets them.
    FDbCell = FDbCell || FIndex;

    const std::vector<TqvBiffCell>& cells = S.Cells;
    // Strict order is required: a repeated position or a row out of order fails before anything is
    // planned.
    for (size_t i = 1; i < cells.size(); ++i) {
      const TqvBiffCell& a = cells[i - 1];
      const TqvBiffCell& b = cells[i];
      if (a.Row > b.Row || (a.Row == b.Row && a.Col >= b.Col)) Fail("工作表的单元格没有排序，无法保存");
    }
    // Merges cell rows and ROW-record rows into one ascending list. Example: cells in rows 2, 2, 5
    // and ROW records for 2 and 3. This gives row 2 with its record and 2 cells, row 3 with its
    // record and no cells, and row 5 with no record and 1 cell.
    size_t c = 0, r = 0;
    while (c < cells.size() || r < rowRecs.size()) {
      uint16_t row;
      if (c < cells.size() && (r >= rowRecs.size() || cells[c].Row <= rowRecs[r].first)) row = cells[c].Row;
      else row = rowRecs[r].first;
      TqvRowOut out{row, kNoIndex, c, c};
      while (r < rowRecs.size() && rowRecs[r].first == row) out.RowRecord = rowRecs[r++].second;
      while (c < cells.size() && cells[c].Row == row) ++c;
      out.CellEnd = c;
      FRows.push_back(out);
    }
    // FRows is ascending, so a block starts whenever row / 32 changes. Rows 2, 3, 40 make 2
    // blocks.
    for (size_t i = 0; i < FRows.size(); ++i)
      if (i == 0 || FRows[i].Row / kRowsPerBlock != FRows[i - 1].Row / kRowsPerBlock) ++FBlocks;

    FTableAt = S.CellsAt;
    bool hadTable = !rowRecs.empty() || FDbCell || !cells.empty();
    // A sheet that had no cells gets its cell table after DIMENSIONS.
    if (!hadTable && dimsAt != SIZE_MAX) FTableAt = dimsAt + 1;
    // Clamps to the last record, normally EOF, so the table is still written before it.
    if (FTableAt >= rec.Count()) FTableAt = rec.Count() ? rec.Count() - 1 : 0;
  }

  // Cells are sorted, so the first and last cells give the row span. The columns need a scan. Rows
  // are 32-bit and the ends are exclusive.
  void WriteDimensions() {
    size_t at = O.Begin(brDIMENSIONS);
    if (S.Cells.empty()) {
      O.U32(0);
      O.U32(0);
      O.U16(0);
      O.U16(0);
    } else {
      uint16_t firstCol = 0xFFFF, lastCol = 0;
      for (const TqvBiffCell& c : S.Cells) {
        firstCol = std::min(firstCol, c.Col);
        lastCol = std::max(lastCol, c.Col);
      }
      O.U32(S.Cells.front().Row);
      O.U32(S.Cells.back().Row + 1u);
      O.U16(firstCol);
      O.U16(lastCol + 1u);
    }
    O.U16(0);
    O.End(at);
  }

  // A kept ROW record is copied with its row and column span patched. A new one gets the default
  // height and XF.
  void WriteRowRecord(const TqvRowOut& r) {
    size_t at = O.Begin(brROW);
    uint16_t colMic = 0, colMac = 0;
    if (r.CellEnd > r.CellBegin) {
      colMic = S.Cells[r.CellBegin].Col;
      // The span is exclusive: cells in columns 2 to 7 give 2 and 8. A row with no cells gets 0
      // and 0.
      colMac = static_cast<uint16_t>(S.Cells[r.CellEnd - 1].Col + 1u);
    }
    if (r.RowRecord != kNoIndex) {
      std::span<const uint8_t> d = S.Records.Data(r.RowRecord);
      O.Bytes(d.data(), d.size());
      O.Patch16(at + 4, r.Row);
      O.Patch16(at + 6, colMic);
      O.Patch16(at + 8, colMac);
    } else {
      O.U16(r.Row);
      O.U16(colMic);
      O.U16(colMac);
      O.U16(FDefaultHeight);
      O.U16(0);
      O.U16(0);
      O.U16(kRowReservedBit);
      O.U16(kDefaultCellXF);
    }
    O.End(at);
  }

  // Each block is written as its ROW records, then its cells row by row, then a DBCELL.
  void WriteCellTable() {
    size_t i = 0;
    while (i < FRows.size()) {
      size_t end = i;
      while (end < FRows.size() && FRows[end].Row / kRowsPerBlock == FRows[i].Row / kRowsPerBlock) ++end;
      size_t firstRowAt = O.Pos();
      size_t firstRowEnd = 0;
      std::vector<size_t> rowStarts;  // where each ROW record's cells begin
      if (FRowRecords) {
        for (size_t k = i; k < end; ++k) {
          WriteRowRecord(FRows[k]);
          if (k == i) firstRowEnd = O.Pos();
        }
      }
      for (size_t k = i; k < end; ++k) {
        rowStarts.push_back(O.Pos());
        WriteCells(FRows[k].CellBegin, FRows[k].CellEnd);
      }
      if (FDbCell) {
        size_t at = O.Begin(brDBCELL);
        FDbCells.push_back(static_cast<uint32_t>(at));
        // Back-offset from the DBCELL to the block's first ROW record, or to its first cell when
        // no ROW records are written.
        O.U32(static_cast<uint32_t>(at - firstRowAt));
        if (FRowRecords) {
          // The first row's offset is counted from the end of the first ROW record. Example: ROW
          // records at 1000 and 1020, row cells at 1040 and 1070, DBCELL at 1100. This gives 100,
          // 20, 30.
          size_t prev = firstRowEnd;
          for (size_t start : rowStarts) {
            O.U16(static_cast<uint32_t>(start - prev));
            prev = start;
          }
        }
        O.End(at);
      }
      i = end;
    }
  }

  // Formula results are never written as RK, since formulas carry their own records.
  uint32_t RkOf(const TqvBiffCell& c, bool& ok) const {
    uint32_t rk = 0;
    ok = c.Kind == TqvCellKind::Number && !(c.Flags & cfFormula) && EncodeBiffRk(c.Number, rk);
    return rk;
  }

  void WriteCells(size_t begin, size_t end) {
    const std::vector<TqvBiffCell>& cells = S.Cells;
    size_t i = begin;
    while (i < end) {
      const TqvBiffCell& c = cells[i];
      if (c.Flags & cfFormula) {
        // A cell flagged as a formula whose formula records are missing falls through to be
        // written as a plain value.
        if (const TqvBiffFormula* f = S.FindFormula(c.Row, c.Col)) {
          WriteFormula(c, *f);
          ++i;
          continue;
        }
      }
      switch (c.Kind) {
        case TqvCellKind::Number: {
          bool ok;
          uint32_t rk = RkOf(c, ok);
          if (!ok) {
            size_t at = O.Begin(brNUMBER);
            CellHeader(c);
            O.F64(c.Number);
            O.End(at);
            ++i;
            break;
          }
          // A run of RK-encodable numbers in adjacent columns becomes one MULRK. Numbers in
          // columns 1, 2, 4 give a MULRK for 1-2 and an RK for 4.
          size_t j = i + 1;
          bool more = true;
          while (j < end && more) {
            bool okj;
            RkOf(cells[j], okj);
            more = okj && cells[j].Col == cells[j - 1].Col + 1;
            if (more) ++j;
          }
          if (j - i == 1) {
            size_t at = O.Begin(brRK);
            CellHeader(c);
            O.U32(rk);
            O.End(at);
          } else {
            size_t at = O.Begin(brMULRK);
            O.U16(c.Row);
            O.U16(c.Col);
            for (size_t k = i; k < j; ++k) {
              bool okk;
              O.U16(cells[k].XF);
              O.U32(RkOf(cells[k], okk));
            }
            // MULRK and MULBLANK end with the last column of the run.
            O.U16(cells[j - 1].Col);
            O.End(at);
          }
          i = j;
          break;
        }
        case TqvCellKind::Blank: {
          size_t j = i + 1;
          // Blanks flagged as formulas are left out of runs and written alone.
          while (j < end && cells[j].Kind == TqvCellKind::Blank && !(cells[j].Flags & cfFormula) &&
                 cells[j].Col == cells[j - 1].Col + 1)
            ++j;
          if (j - i == 1) {
            size_t at = O.Begin(brBLANK);
            CellHeader(c);
            O.End(at);
          } else {
            size_t at = O.Begin(brMULBLANK);
            O.U16(c.Row);
            O.U16(c.Col);
            for (size_t k = i; k < j; ++k) O.U16(cells[k].XF);
            O.U16(cells[j - 1].Col);
            O.End(at);
          }
          i = j;
          break;
        }
        case TqvCellKind::String: {
          size_t at = O.Begin(brLABELSST);
          CellHeader(c);
          // The SST index PlanSst assigned to this model string.
          O.U32(FSst.NewIndex[c.StringIndex]);
          O.End(at);
          ++i;
          break;
        }
        case TqvCellKind::Boolean:
        case TqvCellKind::Error: {
          size_t at = O.Begin(brBOOLERR);
          CellHeader(c);
          O.U8(c.Code);
          // The second byte tells an error code (1) from a boolean (0).
          O.U8(c.Kind == TqvCellKind::Error ? 1 : 0);
          O.End(at);
          ++i;
          break;
        }
      }
    }
  }

  void CellHeader(const TqvBiffCell& c) {
    O.U16(c.Row);
    O.U16(c.Col);
    O.U16(c.XF);
  }

  // The first record is always written as FORMULA with the cell's current row, column and XF
  // patched in. The following records (SHRFMLA, ARRAY, TABLE, STRING, CONTINUE) are written as
  // stored.
  void WriteFormula(const TqvBiffCell& c, const TqvBiffFormula& f) {
    const TqvBiffRecordList& fr = S.FormulaRecords;
    for (uint32_t k = 0; k < f.RecordCount; ++k) {
      uint32_t i = f.FirstRecord + k;
      size_t at = O.Pos();
      O.Record(k == 0 ? static_cast<uint16_t>(brFORMULA) : fr.Type(i), fr.Data(i));
      if (k == 0 && fr.Data(i).size() >= 6) {
        O.Patch16(at + 4, c.Row);
        O.Patch16(at + 6, c.Col);
        O.Patch16(at + 8, c.XF);
      }
    }
  }

  TqvOut& O;
  const TqvBiffSheet& S;
  const TqvSstPlan& FSst;
  std::vector<TqvRowOut> FRows;
  size_t FBlocks = 0;
  size_t FTableAt = 0;
  bool FIndex = false, FDbCell = false, FRowRecords = false;
  uint16_t FDefaultHeight = kDefaultRowHeight;
  std::vector<uint32_t> FDbCells;
};

}  // namespace

// Tries the four RK forms in turn and accepts one only if BiffRk decodes it to the very same bits,
// so values such as -0.0 that would change fall back to NUMBER. Example: 5 gives (5 << 2) | 2 =
// 22. 0.5 has bits 0x3FE0000000000000, whose low 34 bits are zero, so it gives 0x3FE00000.
bool EncodeBiffRk(double value, uint32_t& rk) {
  auto exact = [&](uint32_t candidate) {
    double back = BiffRk(candidate);
    if (std::memcmp(&back, &value, sizeof value) != 0) return false;
    rk = candidate;
    return true;
  };
  if (!std::isfinite(value)) return false;
  // An integer within 30 signed bits is stored shifted left 2 with flag bit 1 set.
  if (value == std::trunc(value) && value >= -536870912.0 && value <= 536870911.0 &&
      exact((static_cast<uint32_t>(static_cast<int32_t>(value)) << 2) | 2))
    return true;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The top 32 bits of the double, whose low 2 bits must be free for the flags, so the low 34 bits
  // must all be zero.
  if ((bits & 0x3FFFFFFFFull) == 0 && exact(static_cast<uint32_t>(bits >> 32))) return true;
  // The same two forms again for the value times 100, marked with flag bit 0.
  double hundred = value * 100;
  if (hundred == std::trunc(hundred) && hundred >= -536870912.0 && hundred <= 536870911.0 &&
      exact((static_cast<uint32_t>(static_cast<int32_t>(hundred)) << 2) | 3))
    return true;
  std::memcpy(&bits, &hundred, sizeof bits);
  if ((bits & 0x3FFFFFFFFull) == 0 && exact(static_cast<uint32_t>(bits >> 32) | 1)) return true;
  return false;
}

// Only BIFF8 models can be written, since their strings, records and offsets are laid out for
// BIFF8.
std::vector<uint8_t> WriteBiff8Stream(const TqvBiffWorkbook& book, const TqvSstFormatting* formatting) {
  if (book.BiffVersion != 8) Fail("只能按Excel 97-2003格式保存BIFF8工作簿");
  TqvSstPlan sst = PlanSst(book);
  TqvOut o;
  size_t estimate = 0;
  // A rough size hint of 12 bytes a cell plus room for the globals.
  for (const auto& s : book.Sheets) estimate += s->Cells.size() * 12;
  o.B.reserve(estimate + 65536);

  std::vector<size_t> boundSheets;
  const TqvBiffRecordList& g = book.Globals;
  bool wroteSst = false;
  for (size_t i = 0; i < g.Count(); ++i) {
    uint16_t t = g.Type(i);
    // The SST goes where it stood. When the file had none (SstAt 0), it goes before the globals
    // EOF, but only if some cell uses a string.
    if (!wroteSst && ((book.SstAt > 0 && i == book.SstAt) || (t == brEOF && (book.SstAt > 0 || !sst.Order.empty())))) {
      WriteSst(o, book, sst, formatting);
      wroteSst = true;
    }
    // Notes where this BOUNDSHEET's stream offset lies, its first 4 data bytes.
    if (t == brBOUNDSHEET) boundSheets.push_back(o.Pos() + 4);
    o.Record(t, g.Data(i));
    if (t == brEOF) break;
  }
  // BOUNDSHEETs are matched to Sheets by order, so the counts must agree.
  if (boundSheets.size() != book.Sheets.size()) Fail("工作簿的工作表列表与工作表不一致，无法保存");
  for (size_t i = 0; i < book.Sheets.size(); ++i) {
    // Each sheet's BOF offset is the stream position just before its substream is written.
    o.Patch32(boundSheets[i], o.Pos32());
    TqvSheetWriter(o, *book.Sheets[i], sst).Write();
  }
  o.Pos32();  // the stream's offsets must fit in 32 bits
  return std::move(o.B);
}

std::vector<uint8_t> WriteXlsFile(const TqvBiffWorkbook& book, const TqvSstFormatting* formatting) {
  std::vector<uint8_t> stream = WriteBiff8Stream(book, formatting);
  if (stream.size() < kMinWorkbookStream) stream.resize(kMinWorkbookStream, 0);
  // A workbook read from a compound file keeps its other streams, with only the workbook stream
  // replaced. Otherwise a new file holds a root Workbook stream alone.
  if (book.File() && book.WorkbookStream() > 0)
    return TqvCompoundFileWriter::Rewrite(*book.File(), static_cast<uint32_t>(book.WorkbookStream()), u"Workbook",
                                          std::move(stream));
  TqvCompoundFileWriter w;
  w.AddStream(TqvCompoundFileWriter::Root, u"Workbook", std::move(stream));
  return w.Write();
}

// Any malformed record stops the scan with an empty result. A string cut short stops the walk,
// keeping the entries read so far. Entries come out in ascending Index, as FormattingOf needs.
TqvSstFormatting ReadSstFormatting(std::string_view stream) {
  TqvSstFormatting result;
  TqvBiffCursor cursor(stream, 0);
  TqvBiffRecord r;
  TqvSegmentReader in;
  bool found = false;
  try {
    while (!found && cursor.Next(r)) {
      if (r.Type == brEOF) break;
      if (r.Type != brSST) continue;
      in.Add(r.Data, r.Size);
      while (cursor.PeekType() == brCONTINUE && cursor.Next(r)) in.Add(r.Data, r.Size);
      found = true;
    }
  } catch (const EqvXlsFormatError&) {
    return result;
  }
  uint32_t total, unique;
  if (!found || !in.U32(total) || !in.U32(unique)) return result;
  for (uint32_t i = 0; i < unique; ++i) {
    uint16_t chars, runs = 0;
    uint8_t flags;
    uint32_t ext = 0;
    if (!in.U16(chars) || !in.Byte(flags)) break;
    if ((flags & kStrRich) && !in.U16(runs)) break;
    if ((flags & kStrExt) && !in.U32(ext)) break;
    if (!in.Chars(chars, flags & kStrHighByte)) break;
    // Strings without runs or extended bytes need no entry.
    if (runs == 0 && ext == 0) continue;
    TqvSstFormatting::Entry e;
    e.Index = i;
    e.Chars = chars;
    e.Runs = runs;
    // Runs, 4 bytes each, follow the characters, and the extended bytes follow the runs.
    if (!in.Bytes(static_cast<size_t>(runs) * 4, &e.RunBytes) || !in.Bytes(ext, &e.ExtBytes)) break;
    result.Entries.push_back(std::move(e));
  }
  return result;
}

// An empty result when the bytes are not a compound file, have no root Workbook stream, or fail to
// parse.
TqvSstFormatting ReadSstFormattingOfFile(const std::vector<uint8_t>& fileBytes) {
  std::string_view raw(reinterpret_cast<const char*>(fileBytes.data()), fileBytes.size());
  if (!TqvCompoundFile::HasSignature(raw)) return {};
  try {
    auto file = TqvCompoundFile::Open(TqvFileBytes::FromVector(fileBytes));
    int index = file->FindRootStream(u"Workbook");
    if (index < 0) return {};
    TqvStreamData stream = file->ReadStream(static_cast<uint32_t>(index));
    return ReadSstFormatting(stream.View());
  } catch (const EqvXlsFormatError&) {
    return {};
  }
}
