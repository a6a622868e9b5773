// Reading a workbook's records into sheets, cells and the string table.
#include "qvBiffWorkbook.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <exception>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "qvCodePage.h"
#include "qvBiffStrings.h"
#include "qvFormat.h"

namespace {

[[noreturn]] void Fail(const std::string& utf8Reason) { throw EqvXlsFormatError(Utf8ToAnsi(utf8Reason)); }

constexpr uint16_t kBiff8Version = 0x0600;
constexpr uint16_t kBiff5Version = 0x0500;
constexpr uint16_t kUtf16CodePage = 1200;
constexpr uint16_t kLatin1CodePage = 1252;
constexpr uint32_t kLastColumn = 0xFF;  // columns 0-255, in every BIFF version

const char* RecordName(uint16_t type) {
  switch (type) {
    case brBOF:
    case brBOF3:
    case brBOF4: return "BOF";
    case brBOUNDSHEET: return "BOUNDSHEET";
    case brSST: return "SST";
    case brLABEL: return "LABEL";
    case brRSTRING: return "RSTRING";
    case brLABELSST: return "LABELSST";
    case brNUMBER: return "NUMBER";
    case brRK: return "RK";
    case brMULRK: return "MULRK";
    case brBOOLERR: return "BOOLERR";
    case brBLANK: return "BLANK";
    case brMULBLANK: return "MULBLANK";
    case brFORMULA:
    case brFORMULA3:
    case brFORMULA4: return "FORMULA";
    case brSTRING: return "STRING";
    case brXF: return "XF";
    case brFORMAT: return "FORMAT";
    case brCODEPAGE: return "CODEPAGE";
    case brDATEMODE: return "DATEMODE";
    case brMERGEDCELLS: return "MERGEDCELLS";
    case brCOLINFO: return "COLINFO";
    default: return "BIFF";
  }
}

[[noreturn]] void ShortRecord(uint16_t type) { Fail(std::string(RecordName(type)) + "记录的内容不完整"); }

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// UTF-16 to ANSI for the few texts converted one by one (sheet names,
// formats): a lone surrogate shows as U+FFFD instead of failing the file,
// and so does a character the ANSI code page has no place for (the system's
// GB18030 tables leave a few private-use characters out), as '?'.
std::string WideToAnsi(std::u16string s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    bool pair = c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
    if (pair) ++i;
    else s[i] = 0xFFFD;
  }
  try {
    return Utf16ToAnsi(s);
  } catch (const EConvertError&) {
    return Utf8ToAnsiLossy(Utf16ToUtf8(s));
  }
}

}  // namespace

class TqvBiffLoader {
 public:
  TqvBiffLoader(TqvBiffWorkbook& book, std::string_view stream)
      : FBook(book), FStream(stream), FStrings(FCellStrings) {}

  // Called with ranges of stream offsets that are not read again.
  void SetReleaser(std::function<void(size_t, size_t)> releaser) { FReleaser = std::move(releaser); }

  void Run(bool bare) {
    TqvBiffCursor cursor(FStream, 0);
    TqvBiffRecord bof;
    if (!cursor.Next(bof) || !IsBof(bof.Type)) Fail("工作簿流不是以BOF记录开始");
    uint16_t substream = ReadBof(bof);
    if (bare) {
      // A BIFF3/4 file holding one worksheet.
      if (substream == bsWorkspace) Fail("不支持Excel 4.0的工作簿格式（请另存为Excel 97-2003格式）");
      if (substream != bsWorksheet) Fail("文件中没有工作表");
      auto sheet = std::make_unique<TqvBiffSheet>();
      sheet->Name = "Sheet1";
      ReadSheet(*sheet, 0, 1, FStream.size());
      FBook.Sheets.push_back(std::move(sheet));
      FinishStrings();
      JoinStrings(std::vector<size_t>{0});
      return;
    }
    if (substream != bsGlobals) Fail("工作簿流的第一部分不是工作簿全局数据");
    ReadGlobals(cursor, bof);
    for (size_t i = 0; i < FSheetEntries.size(); ++i) {
      const SheetEntry& e = FSheetEntries[i];
      auto sheet = std::make_unique<TqvBiffSheet>();
      sheet->Name = ConvertPending(e.NameIndex);
      sheet->Type = static_cast<TqvSheetType>(e.Type);
      sheet->Visibility = e.Visibility;
      sheet->StreamOffset = e.Offset;
      FBook.Sheets.push_back(std::move(sheet));
    }
    for (auto& [index, slot] : FFormatNames) FBook.Formats.push_back({index, ConvertPending(slot)});
    // Substreams are read in stream order and may not overlap, so every
    // byte of the stream is read once however the BOUNDSHEETs point.
    std::vector<size_t> order(FSheetEntries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return FSheetEntries[a].Offset < FSheetEntries[b].Offset; });
    // The shared strings and the cells are independent: a large SST is
    // read on a second thread while this one reads the sheets. Cell
    // strings go to a table of their own, numbered after the SST as it is
    // declared, and are joined to the SST afterwards.
    FStrings.SetBase(FSstDeclared);
    std::exception_ptr sstError;
    std::thread sstThread;
    bool parallel = FSstBytes >= kParallelSstBytes && !order.empty() && std::thread::hardware_concurrency() > 1;
    if (parallel) {
      try {
        sstThread = std::thread([this, &sstError] {
          try {
            ReadSstStrings();
          } catch (...) {
            sstError = std::current_exception();
          }
        });
        FReleaseFloor = FGlobalsEnd;  // the SST lies in the globals
      } catch (const std::system_error&) {
        parallel = false;  // no thread to be had: read it here
      }
    }
    if (!parallel) ReadSstStrings();
    std::exception_ptr sheetError;
    try {
      size_t readTo = FGlobalsEnd;
      for (size_t k = 0; k < order.size(); ++k) {
        size_t i = order[k];
        int number = static_cast<int>(i + 1);
        if (FSheetEntries[i].Offset >= FStream.size()) Fail(Format("第%d个工作表的位置超出工作簿流", number));
        if (FSheetEntries[i].Offset < readTo) Fail(Format("第%d个工作表的位置与其他部分重叠", number));
        size_t end = k + 1 < order.size() ? std::min<size_t>(FSheetEntries[order[k + 1]].Offset, FStream.size())
                                          : FStream.size();
        readTo = ReadSheet(*FBook.Sheets[i], FSheetEntries[i].Offset, number, end);
      }
      FinishStrings();
    } catch (...) {
      sheetError = std::current_exception();
    }
    if (sstThread.joinable()) sstThread.join();
    // The globals come first in the stream: their fault is the one to tell.
    if (sstError) std::rethrow_exception(sstError);
    if (sheetError) std::rethrow_exception(sheetError);
    JoinStrings(order);
  }

 private:
  struct SheetEntry {
    uint32_t Offset;
    uint8_t Visibility, Type;
    uint32_t NameIndex;
  };
  struct PendingText {
    std::u16string Wide;
    std::string Narrow;
  };

  static bool IsBof(uint16_t type) { return type == brBOF || type == brBOF4 || type == brBOF3; }

  bool Wide() const { return FBook.BiffVersion >= 8; }

  int NarrowCodePage() const {
    uint16_t cp = FBook.CodePage;
    // BIFF5/7 files written by some programs claim UTF-16 for 8-bit text.
    if (cp == kUtf16CodePage || cp == 0) return kLatin1CodePage;
    return cp;
  }

  // The collector refuses text it cannot convert with the reason itself.
  void FinishStrings() { FStrings.Finish(NarrowCodePage()); }

  // Puts the cells' own strings after the SST. When the SST held fewer
  // strings than it declared, the cells' numbers move down to match, and a
  // cell that refers to one of the missing SST entries fails.
  void JoinStrings(const std::vector<size_t>& order) {
    uint32_t actual = static_cast<uint32_t>(FBook.Strings.size());
    if (actual < FSstDeclared) {
      uint32_t gap = FSstDeclared - actual;
      for (size_t i : order) {
        for (TqvBiffCell& c : FBook.Sheets[i]->Cells) {
          if (c.Kind != TqvCellKind::String || c.StringIndex < actual) continue;
          if (c.StringIndex < FSstDeclared)
            Fail(Format("第%d个工作表的单元格引用了不存在的共享字符串%u", static_cast<int>(i + 1), c.StringIndex));
          c.StringIndex -= gap;
        }
      }
    }
    FBook.SstCount = actual;
    FBook.Strings.Append(std::move(FCellStrings));
  }

  std::string ConvertPending(uint32_t index) {
    PendingText& t = FPending[index];
    if (Wide()) return WideToAnsi(std::move(t.Wide));
    try {
      return CodePageToAnsi(NarrowCodePage(), t.Narrow);
    } catch (const EConvertError& e) {
      Fail(Format("工作簿的文字无法按代码页%d读取（%s）", NarrowCodePage(), e.what()));
    }
  }

  uint16_t ReadBof(const TqvBiffRecord& r) {
    if (r.Size < 4) ShortRecord(r.Type);
    uint16_t version = BiffU16(r.Data);
    uint16_t substream = BiffU16(r.Data + 2);
    if (r.Type == brBOF4) {
      FBook.BiffVersion = 4;
    } else if (r.Type == brBOF3) {
      FBook.BiffVersion = 3;
    } else if (version == kBiff8Version) {
      FBook.BiffVersion = 8;
    } else if (version == kBiff5Version) {
      FBook.BiffVersion = 5;
    } else {
      // Some writers leave the version empty; BIFF8's BOF is the longer one.
      FBook.BiffVersion = r.Size >= 16 ? 8 : 5;
    }
    FBook.CodePage = FBook.BiffVersion >= 8 ? kUtf16CodePage : kLatin1CodePage;
    return substream;
  }

  void ReadGlobals(TqvBiffCursor& cursor, const TqvBiffRecord& bof) {
    FBook.Globals.Add(bof.Type, bof.Data, bof.Size);
    TqvBiffRecord r;
    bool sawEof = false;
    while (cursor.Next(r)) {
      switch (r.Type) {
        case brFILEPASS: Fail(kEncrypted);
        case brSST: ReadSst(cursor, r); continue;  // not kept: regenerated from Strings
        case brEXTSST: continue;
        case brCODEPAGE: ReadCodePage(r); break;
        case brDATEMODE: ReadDateMode(r); break;
        case brBOUNDSHEET: ReadBoundSheet(r); break;
        case brXF: ReadXf(r); break;
        case brFORMAT: ReadFormat(r); break;
        default: break;
      }
      FBook.Globals.Add(r.Type, r.Data, r.Size);
      if (r.Type == brEOF) {
        sawEof = true;
        break;
      }
    }
    if (!sawEof) Fail("工作簿全局数据没有结束记录（文件被截断）");
    FGlobalsEnd = cursor.Position();
  }

  static void Need(const TqvBiffRecord& r, size_t size) {
    if (r.Size < size) ShortRecord(r.Type);
  }

  void ReadCodePage(const TqvBiffRecord& r) {
    Need(r, 2);
    FBook.CodePage = BiffU16(r.Data);
  }

  void ReadDateMode(const TqvBiffRecord& r) {
    Need(r, 2);
    FBook.Date1904 = BiffU16(r.Data) == 1;
  }

  void ReadXf(const TqvBiffRecord& r) {
    Need(r, 4);
    FBook.XFs.push_back({BiffU16(r.Data), BiffU16(r.Data + 2)});
  }

  // Takes in an SST record with its CONTINUEs; the strings are read by
  // ReadSstStrings.
  void ReadSst(TqvBiffCursor& cursor, const TqvBiffRecord& sst) {
    FBook.SstAt = FBook.Globals.Count();
    auto in = std::make_unique<TqvBiffReader>("SST");
    in->AddSegment(sst.Data, sst.Size);
    size_t bytes = sst.Size;
    TqvBiffRecord r;
    while (cursor.PeekType() == brCONTINUE) {
      cursor.Next(r);
      in->AddSegment(r.Data, r.Size);
      bytes += r.Size;
    }
    in->U32();  // total references
    uint32_t unique = in->U32();
    // Each string takes at least three bytes: no more can be there.
    unique = static_cast<uint32_t>(std::min<size_t>(unique, in->Remaining() / 3));
    if (FSstDeclared + static_cast<uint64_t>(unique) > std::numeric_limits<uint32_t>::max() / 2)
      Fail("共享字符串表太大");
    FSstDeclared += unique;
    FSstBytes += bytes;
    FSsts.push_back({std::move(in), unique});
  }

  void ReadSstStrings() {
    size_t total = 0;
    for (auto& sst : FSsts) total += sst.Unique;
    FBook.Strings.reserve(total);
    // Converted text is about as long as its BIFF form.
    FBook.Strings.ReserveText(FSstBytes);
    TqvStringCollector collector(FBook.Strings);
    for (auto& sst : FSsts) ReadSstStrings(*sst.Reader, sst.Unique, collector);
    collector.Finish(NarrowCodePage());
  }

  void ReadSstStrings(TqvBiffReader& in, uint32_t unique, TqvStringCollector& collector) {
    std::u16string s;
    std::string_view bytes;
    for (uint32_t i = 0; i < unique && !in.AtEnd(); ++i) {
      size_t chars = in.U16();
      bool compressed = in.ReadCompressedString(chars, bytes);
      if (compressed && IsAsciiText(bytes)) {
        collector.AddAscii(bytes);
        continue;
      }
      s.clear();
      if (compressed) {
        s.resize(bytes.size());  // Latin-1 beyond ASCII
        for (size_t k = 0; k < bytes.size(); ++k) s[k] = static_cast<unsigned char>(bytes[k]);
      } else {
        in.ReadString(chars, true, s);
      }
      collector.AddWide(s, true);
    }
  }

  void ReadBoundSheet(const TqvBiffRecord& r) {
    if (r.Size < 7) ShortRecord(r.Type);
    SheetEntry e;
    e.Offset = BiffU32(r.Data);
    e.Visibility = r.Data[4] & 0x03;
    e.Type = r.Data[5];
    TqvBiffReader in("BOUNDSHEET");
    in.AddSegment(r.Data + 6, r.Size - 6u);
    size_t chars = in.U8();
    e.NameIndex = ReadPendingText(in, chars);
    FSheetEntries.push_back(e);
  }

  void ReadFormat(const TqvBiffRecord& r) {
    if (FBook.BiffVersion < 5) return;  // kept as a raw record only
    TqvBiffReader in("FORMAT");
    in.AddSegment(r.Data, r.Size);
    uint16_t index = in.U16();
    size_t chars = Wide() ? in.U16() : in.U8();
    FFormatNames.push_back({index, ReadPendingText(in, chars)});
  }

  // Sheet names and format texts, converted when the code page is known.
  uint32_t ReadPendingText(TqvBiffReader& in, size_t chars) {
    FPending.push_back({});
    if (Wide()) in.ReadString(chars, false, FPending.back().Wide);
    else in.ReadBytes(chars, FPending.back().Narrow);
    return static_cast<uint32_t>(FPending.size() - 1);
  }

  // A cell string (LABEL, RSTRING) or a formula's STRING result.
  uint32_t ReadCellString(TqvBiffReader& in) {
    size_t chars = in.U16();
    if (Wide()) {
      FWideTemp.clear();
      in.ReadString(chars, false, FWideTemp);
      return FStrings.AddWide(FWideTemp, false);
    }
    FNarrowTemp.clear();
    in.ReadBytes(chars, FNarrowTemp);
    return FStrings.AddNarrow(FNarrowTemp);
  }

  uint32_t EmptyString() {
    FWideTemp.clear();
    return FStrings.AddWide(FWideTemp, false);
  }

  static TqvBiffCell& AddCell(TqvBiffSheet& sheet, uint16_t row, uint16_t col, uint16_t xf, TqvCellKind kind) {
    TqvBiffCell& c = sheet.Cells.emplace_back();
    c.Row = row;
    c.Col = col;
    c.XF = xf;
    c.Kind = kind;
    return c;
  }

  // Makes room for the cells a substream of `bytes` bytes can hold, so the
  // cell array is allocated once: every cell record but MULRK and MULBLANK
  // takes at least ten bytes (those two grow the array if they must). The
  // room is only address space until cells are written into it.
  void ReserveCells(TqvBiffSheet& sheet, size_t bytes) {
    sheet.Cells.reserve(bytes / 10 + 1);
    AdviseHugePages(sheet.Cells.data(), sheet.Cells.capacity() * sizeof(TqvBiffCell));
  }

  // What the records of one substream share while it is read.
  struct SheetState {
    TqvBiffSheet& Sheet;
    TqvBiffCursor& Cursor;
    int Number;  // the sheet's number in messages, from 1
    bool CellsAtSet = false;
    bool FormulaTail = false;    // records after a FORMULA that belong to it
    int64_t PendingString = -1;  // cell whose formula result comes in a STRING record
  };

  // Reads one substream, which ends before `end`, or at its EOF; returns
  // the stream offset after its EOF.
  size_t ReadSheet(TqvBiffSheet& sheet, uint32_t offset, int number, size_t end);

  // One function per record kind of a worksheet, each called from one place
  // in ReadSheet's loop; defined in the class so the compiler may inline
  // them there. Every cell is added through AddCell(SheetState&, ...).

  static void MarkCells(SheetState& s) {
    if (!s.CellsAtSet) {
      s.Sheet.CellsAt = s.Sheet.Records.Count();
      s.CellsAtSet = true;
    }
  }

  // A cell of record `r`. Every BIFF version has 256 columns (rows fit the
  // record's 16 bits): a cell further right is refused, or one stray cell
  // would make the sheet as wide as 65,536 columns.
  static TqvBiffCell& AddCell(SheetState& s, const TqvBiffRecord& r, uint16_t row, uint32_t col, uint16_t xf,
                              TqvCellKind kind) {
    if (col > kLastColumn)
      Fail(Format("第%d个工作表的%s记录：单元格位置超出工作表范围（第%u行第%u列，最多256列）", s.Number,
                  RecordName(r.Type), static_cast<unsigned>(row) + 1, static_cast<unsigned>(col) + 1));
    return AddCell(s.Sheet, row, static_cast<uint16_t>(col), xf, kind);
  }

  // The row, column and XF that begin most cell records.
  static TqvBiffCell& AddCell(SheetState& s, const TqvBiffRecord& r, TqvCellKind kind) {
    return AddCell(s, r, BiffU16(r.Data), BiffU16(r.Data + 2), BiffU16(r.Data + 4), kind);
  }

  static void ReadNumber(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 14);
    MarkCells(s);
    AddCell(s, r, TqvCellKind::Number).Number = BiffF64(r.Data + 6);
  }

  static void ReadRk(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 10);
    MarkCells(s);
    AddCell(s, r, TqvCellKind::Number).Number = BiffRk(BiffU32(r.Data + 6));
  }

  static void ReadMulRk(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 6);
    MarkCells(s);
    uint16_t row = BiffU16(r.Data);
    uint32_t col = BiffU16(r.Data + 2);
    size_t n = (r.Size - 6u) / 6;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = r.Data + 4 + 6 * i;
      AddCell(s, r, row, static_cast<uint32_t>(col + i), BiffU16(p), TqvCellKind::Number).Number =
          BiffRk(BiffU32(p + 2));
    }
  }

  static void ReadBlank(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 6);
    MarkCells(s);
    AddCell(s, r, TqvCellKind::Blank);
  }

  static void ReadMulBlank(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 6);
    MarkCells(s);
    uint16_t row = BiffU16(r.Data);
    uint32_t col = BiffU16(r.Data + 2);
    size_t n = (r.Size - 6u) / 2;
    for (size_t i = 0; i < n; ++i)
      AddCell(s, r, row, static_cast<uint32_t>(col + i), BiffU16(r.Data + 4 + 2 * i), TqvCellKind::Blank);
  }

  static void ReadBoolErr(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 8);
    MarkCells(s);
    AddCell(s, r, r.Data[7] ? TqvCellKind::Error : TqvCellKind::Boolean).Code = r.Data[6];
  }

  void ReadLabelSst(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 10);
    MarkCells(s);
    uint32_t isst = BiffU32(r.Data + 6);
    if (isst >= FSstDeclared) Fail(Format("第%d个工作表的单元格引用了不存在的共享字符串%u", s.Number, isst));
    AddCell(s, r, TqvCellKind::String).StringIndex = isst;
  }

  // LABEL and RSTRING: the cell's text in the record (RSTRING's runs are
  // not read).
  void ReadLabel(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 8);
    MarkCells(s);
    TqvBiffReader in(r.Type == brLABEL ? "LABEL" : "RSTRING");
    in.AddSegment(r.Data + 6, r.Size - 6u);
    uint32_t index = ReadCellString(in);
    AddCell(s, r, TqvCellKind::String).StringIndex = index;
  }

  // The cell takes the formula's cached result; the formula itself and the
  // records that follow it (ReadFormulaTail) are kept for saving.
  void ReadFormula(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 14);
    MarkCells(s);
    TqvBiffSheet& sheet = s.Sheet;
    uint16_t row = BiffU16(r.Data), col = BiffU16(r.Data + 2);
    TqvBiffFormula f;
    f.Row = row;
    f.Col = col;
    f.FirstRecord = static_cast<uint32_t>(sheet.FormulaRecords.Count());
    f.RecordCount = 1;
    sheet.FormulaRecords.Add(r.Type, r.Data, r.Size);
    sheet.Formulas.push_back(f);
    const uint8_t* v = r.Data + 6;
    TqvBiffCell& c = AddCell(s, r, row, col, BiffU16(r.Data + 4), TqvCellKind::Number);
    c.Flags = cfFormula;
    s.FormulaTail = true;
    if (BiffU16(v + 6) != 0xFFFF) {
      c.Number = BiffF64(v);
      return;
    }
    switch (v[0]) {
      case 0:  // text in the STRING record that follows
        c.Kind = TqvCellKind::String;
        c.StringIndex = EmptyString();
        s.PendingString = static_cast<int64_t>(sheet.Cells.size() - 1);
        break;
      case 1:
        c.Kind = TqvCellKind::Boolean;
        c.Code = v[2] ? 1 : 0;
        break;
      case 2:
        c.Kind = TqvCellKind::Error;
        c.Code = v[2];
        break;
      default:  // 3: the empty text
        c.Kind = TqvCellKind::String;
        c.StringIndex = EmptyString();
        break;
    }
  }

  // A record after a FORMULA: SHRFMLA, ARRAY, TABLE and STRING (with its
  // CONTINUEs) belong to the formula and return true; any other ends the
  // formula's records and returns false.
  bool ReadFormulaTail(SheetState& s, const TqvBiffRecord& r) {
    if (r.Type != brSHRFMLA && r.Type != brARRAY && r.Type != brTABLE && r.Type != brSTRING) {
      s.FormulaTail = false;
      s.PendingString = -1;
      return false;
    }
    TqvBiffSheet& sheet = s.Sheet;
    TqvBiffFormula& f = sheet.Formulas.back();
    sheet.FormulaRecords.Add(r.Type, r.Data, r.Size);
    ++f.RecordCount;
    if (r.Type != brSTRING) return true;
    TqvBiffReader in("STRING");
    in.AddSegment(r.Data, r.Size);
    TqvBiffRecord c;
    while (s.Cursor.PeekType() == brCONTINUE) {
      s.Cursor.Next(c);
      in.AddSegment(c.Data, c.Size);
      sheet.FormulaRecords.Add(c.Type, c.Data, c.Size);
      ++f.RecordCount;
    }
    uint32_t index = ReadCellString(in);
    if (s.PendingString >= 0) sheet.Cells[static_cast<size_t>(s.PendingString)].StringIndex = index;
    s.PendingString = -1;
    return true;
  }

  // The records below are kept in the sheet's records as well.

  static void ReadMergedCells(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 2);
    size_t n = std::min<size_t>(BiffU16(r.Data), (r.Size - 2u) / 8);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = r.Data + 2 + 8 * i;
      s.Sheet.MergedCells.push_back({BiffU16(p), BiffU16(p + 2), BiffU16(p + 4), BiffU16(p + 6)});
    }
  }

  static void ReadColInfo(SheetState& s, const TqvBiffRecord& r) {
    Need(r, 10);
    s.Sheet.Columns.push_back(
        {BiffU16(r.Data), BiffU16(r.Data + 2), BiffU16(r.Data + 4), BiffU16(r.Data + 6), BiffU16(r.Data + 8)});
  }

  // Only a bare BIFF3/4 worksheet, which has no globals, sets the code page
  // from its own CODEPAGE.
  void ReadSheetCodePage(const TqvBiffRecord& r) {
    Need(r, 2);
    if (FBook.Sheets.empty() && FSheetEntries.empty()) FBook.CodePage = BiffU16(r.Data);
  }

  static constexpr const char* kEncrypted = "工作簿已加密（设置了打开密码），无法读取；请在Excel中取消密码后另存";

  struct PendingSst {
    std::unique_ptr<TqvBiffReader> Reader;
    uint32_t Unique;  // strings declared, bounded by the bytes there are
  };
  static constexpr size_t kParallelSstBytes = 256 << 10;

  TqvBiffWorkbook& FBook;
  std::string_view FStream;
  std::vector<PendingSst> FSsts;
  uint32_t FSstDeclared = 0;  // the cells' own strings are numbered from here
  size_t FSstBytes = 0;
  TqvBiffStringTable FCellStrings;  // strings of LABEL, RSTRING and STRING records
  TqvStringCollector FStrings;
  std::vector<SheetEntry> FSheetEntries;
  size_t FGlobalsEnd = 0;
  std::function<void(size_t, size_t)> FReleaser;
  size_t FReleasedTo = 0;
  size_t FReleaseFloor = 0;  // nothing before it is given back
  std::vector<std::pair<uint16_t, uint32_t>> FFormatNames;
  std::vector<PendingText> FPending;
  std::u16string FWideTemp;
  std::string FNarrowTemp;
};

size_t TqvBiffLoader::ReadSheet(TqvBiffSheet& sheet, uint32_t offset, int number, size_t end) {
  TqvBiffCursor cursor(FStream, offset);
  TqvBiffRecord r;
  if (!cursor.Next(r) || !IsBof(r.Type) || r.Size < 4) Fail(Format("第%d个工作表的位置上没有BOF记录", number));
  uint16_t substream = BiffU16(r.Data + 2);
  bool withCells = substream == bsWorksheet || substream == bsMacroSheet;
  sheet.Records.Add(r.Type, r.Data, r.Size);
  SheetState s{sheet, cursor, number};
  int depth = 1;
  bool sawEof = false;
  if (withCells) ReserveCells(sheet, end > offset ? end - offset : 0);
  constexpr size_t kReleaseStep = 1 << 20;
  while (cursor.Next(r)) {
    if (FReleaser && cursor.Position() >= FReleasedTo + 2 * kReleaseStep) {
      // Everything before the current record has been taken in; a
      // pending STRING is read from records after it.
      FReleasedTo = r.Offset / kReleaseStep * kReleaseStep;
      if (FReleasedTo > FReleaseFloor) FReleaser(FReleaseFloor, FReleasedTo);
    }
    if (depth > 1 || !withCells) {
      // Embedded charts and sheets without cells are kept as they are.
      sheet.Records.Add(r.Type, r.Data, r.Size);
      if (IsBof(r.Type)) ++depth;
      if (r.Type == brEOF && --depth == 0) {
        sawEof = true;
        break;
      }
      continue;
    }
    if (s.FormulaTail && ReadFormulaTail(s, r)) continue;
    switch (r.Type) {
      // Cell records are taken into the cells, not kept as records.
      case brNUMBER: ReadNumber(s, r); continue;
      case brRK: ReadRk(s, r); continue;
      case brMULRK: ReadMulRk(s, r); continue;
      case brBLANK: ReadBlank(s, r); continue;
      case brMULBLANK: ReadMulBlank(s, r); continue;
      case brBOOLERR: ReadBoolErr(s, r); continue;
      case brLABELSST: ReadLabelSst(s, r); continue;
      case brLABEL:
      case brRSTRING: ReadLabel(s, r); continue;
      case brFORMULA:
      case brFORMULA3:
      case brFORMULA4: ReadFormula(s, r); continue;
      case brROW:
      case brDBCELL: MarkCells(s); break;
      case brMERGEDCELLS: ReadMergedCells(s, r); break;
      case brCOLINFO: ReadColInfo(s, r); break;
      case brCODEPAGE: ReadSheetCodePage(r); break;
      case brFILEPASS: Fail(kEncrypted);
      default: break;
    }
    sheet.Records.Add(r.Type, r.Data, r.Size);
    if (IsBof(r.Type)) ++depth;
    if (r.Type == brEOF) {
      sawEof = true;
      break;
    }
  }
  if (!sawEof) Fail(Format("第%d个工作表没有结束记录（文件被截断）", number));
  if (!s.CellsAtSet) sheet.CellsAt = sheet.Records.Count() - 1;
  sheet.FinishCells();
  return cursor.Position();
}

std::unique_ptr<TqvBiffWorkbook> TqvBiffWorkbook::Load(std::unique_ptr<TqvFileBytes> fileBytes) {
  auto book = std::make_unique<TqvBiffWorkbook>();
  std::string_view raw(reinterpret_cast<const char*>(fileBytes->Data()), fileBytes->Size());
  if (TqvCompoundFile::HasSignature(raw)) {
    book->FFile = TqvCompoundFile::Open(std::move(fileBytes));
    TqvCompoundFile& file = *book->FFile;
    int index = file.FindRootStream(u"Workbook");
    if (index < 0) index = file.FindRootStream(u"Book");
    if (index < 0 && file.FindRootStream(u"EncryptedPackage") >= 0)
      Fail("工作簿已加密（设置了打开密码），无法读取；请在Excel中取消密码后另存");
    if (index < 0) Fail("文件中没有Excel工作簿（复合文档中缺少Workbook流）");
    book->FWorkbookStream = index;
    {
      TqvStreamData stream = file.ReadStream(static_cast<uint32_t>(index));
      TqvBiffLoader loader(*book, stream.View());
      // A stream that lies in one run of a mapped file is given back to the
      // system as it is read, so the file and the model are not both
      // resident at once.
      int64_t at = file.FileOffsetOf(static_cast<uint32_t>(index));
      if (at >= 0)
        loader.SetReleaser([&file, at](size_t begin, size_t end) {
          file.Bytes().Release(static_cast<size_t>(at) + begin, static_cast<size_t>(at) + end);
        });
      loader.Run(false);
    }
    file.Detach(static_cast<uint32_t>(index));
    book->MarkDateFormats();
    return book;
  }
  // A bare BIFF3/4 worksheet file begins with its BOF record.
  uint16_t first = raw.size() >= 4 ? BiffU16(fileBytes->Data()) : 0;
  if (first == brBOF3 || first == brBOF4) {
    TqvBiffLoader(*book, raw).Run(true);
    book->MarkDateFormats();
    return book;
  }
  if (first == 0x0009) Fail("不支持Excel 2.1的文件格式（请另存为Excel 97-2003格式）");
  if (raw.size() >= 4 && raw.substr(0, 4) == std::string_view("PK\x03\x04", 4))
    Fail("文件是Excel 2007及以后的xlsx格式，不是xls格式（请另存为Excel 97-2003格式）");
  Fail("不是Excel文件（缺少复合文档文件头）");
}
