/*
 * Rebuilds an older workbook model in place as BIFF8 records. TqvUpgrader::Run first writes a new
 * globals list: BOF, CODEPAGE, the converted FONT, FORMAT, XF and STYLE records with a few copied
 * ones, WINDOW1, DATEMODE, one BOUNDSHEET per worksheet, and EOF. UpgradeSheet then rewrites the
 * records of each kept sheet. Text in the old code page is turned into ANSI and written back as
 * UTF-16 BIFF8 strings. BIFF3/4 format numbers go into FFormatMap as FORMAT records are read, and
 * Xf looks them up there, so a FORMAT must come before the XFs that name it. Formula cells lose
 * their formula flag, and the count of them is returned.
 */
#include "qvBiffUpgrade.h"

#include <algorithm>
#include <map>

#include "qvBiffBuild.h"
#include "qvCodePage.h"

namespace {

using Bytes = TqvBytes;

// Sheet records whose data BIFF8 reads as the older versions wrote it.
bool SameInBiff8(uint16_t t) {
  // UpgradeSheet copies records of these types byte for byte; it drops any other type it does not
  // handle itself.
  switch (t) {
    case 0x000D:
    case 0x000C:
    case 0x000F:
    case 0x0011:
    case 0x0010:  // calculation settings
    case 0x005F:
    case 0x002A:
    case 0x002B:
    case 0x0082:
    case 0x0080:  // recalc, print, grid, outline
    case 0x0225:
    case 0x0081:
    case 0x0083:
    case 0x0084:  // row height, options, centring
    case 0x0026:
    case 0x0027:
    case 0x0028:
    case 0x0029:  // margins
    case 0x0055:
    case 0x001D:
    case 0x0041:
    case 0x00A0:  // column width, selection, pane, zoom
    case 0x0012:
    case 0x0019:
    case 0x0063:
    case 0x00DD:
    case 0x0013:  // protection
    case 0x0099:  // standard width
      return true;
    default: return false;
  }
}

constexpr auto Get16 = LeU16;
constexpr auto Get32 = LeU32;

class TqvUpgrader {
 public:
  // A code page of 0 is also read as 1252.
  explicit TqvUpgrader(TqvBiffWorkbook& book) : FBook(book) {
    uint16_t cp = book.CodePage;
    // As the reader does: files that claim UTF-16 hold 8-bit text.
    FCodePage = (cp == 1200 || cp == 0) ? 1252 : cp;
  }

  int Run() {
    // With no globals records, the fonts, formats and XFs come from the first sheet's own records,
    // so at least one sheet must exist then.
    bool bare = FBook.Globals.Count() == 0;
    TqvBiffRecordList globals;
    AddGlobal(globals, brBOF, Biff8Bof(bsGlobals));
    // The new globals declare UTF-16, which matches the strings PutWide writes and the CodePage
    // set at the end of Run.
    Put(globals, brCODEPAGE, 1200);
    // Globals: the workbook's own, or for a one-sheet BIFF3/4 file those of
    // its sheet stream.
    const TqvBiffRecordList& source = bare ? FBook.Sheets[0]->Records : FBook.Globals;
    size_t formatCount = 0;
    std::vector<std::pair<uint16_t, std::string>> formats;
    std::vector<TqvBiffXF> xfs;
    bool window = false, dateMode = false;
    // The source list is read to its end before FBook.Globals is replaced, so the reference stays
    // valid through the whole loop.
    for (size_t i = 0; i < source.Count(); ++i) {
      uint16_t t = source.Type(i);
      auto d = source.Data(i);
      switch (t) {
        case brFONT:
        case brFONT34: AddGlobal(globals, brFONT, Font(t, d)); break;
        case brFORMAT:
        case brFORMAT3: {
          // BIFF5 names the format's index; BIFF3/4 number formats by order
          // and they become custom formats.
          bool explicitIndex = FBook.BiffVersion >= 5;
          // The length byte is at offset 2 for BIFF5 and BIFF4 FORMAT records and at offset 0 for
          // BIFF3 FORMAT3. The text length is clamped to the bytes present.
          size_t at = explicitIndex ? 2 : (t == brFORMAT3 ? 0 : 2);
          if (d.size() < at + 1) break;
          // Unnumbered formats take indexes from 164 in order. The third one gets 166, and
          // FFormatMap[2] = 166 lets Xf translate references to it.
          uint16_t index = explicitIndex ? Get16(d.data()) : static_cast<uint16_t>(164 + formatCount);
          if (!explicitIndex) FFormatMap[static_cast<uint16_t>(formatCount)] = index;
          ++formatCount;
          std::string text = Narrow(d.subspan(at + 1, std::min<size_t>(d[at], d.size() - at - 1)));
          Bytes b;
          Put16(b, index);
          PutWide(b, text, 2);
          AddGlobal(globals, brFORMAT, b);
          formats.push_back({index, text});
          break;
        }
        case brXF:
        case brXF3:
        case brXF4: {
          Bytes xf = Xf(t, d);
          if (xf.empty()) break;
          AddGlobal(globals, brXF, xf);
          // The model's XF list takes font and format from the first two fields of the rebuilt
          // record. An XF too short to convert is left out of both lists.
          xfs.push_back({Get16(xf.data()), Get16(xf.data() + 2)});
          break;
        }
        case brSTYLE:
          // If bit 15 of the first field is set, the first 4 bytes are kept as they are. Otherwise
          // the 8-bit name, whose length is at byte 2, is rewritten as a BIFF8 string with a
          // 2-byte length.
          if (d.size() >= 4 && (Get16(d.data()) & 0x8000)) {
            AddGlobal(globals, brSTYLE, Bytes(d.begin(), d.begin() + 4));
          } else if (d.size() >= 3) {
            Bytes b;
            Put16(b, Get16(d.data()));
            PutWide(b, Narrow(d.subspan(3, std::min<size_t>(d[2], d.size() - 3))), 2);
            AddGlobal(globals, brSTYLE, b);
          }
          break;
        case brPALETTE:
        case brPRECISION:
        case brCOUNTRY:
        case 0x0012:
        case 0x0019:
        case 0x0013:  // workbook protection
          AddGlobal(globals, t, Bytes(d.begin(), d.end()));
          break;
        case brWINDOW1:
          if (d.size() >= 18) {
            AddGlobal(globals, t, Bytes(d.begin(), d.begin() + 18));
            window = true;
          }
          break;
        case brDATEMODE:
          // The value comes from FBook.Date1904, not from the record. The flag stops a second
          // DATEMODE from being added after the loop.
          Put(globals, brDATEMODE, FBook.Date1904 ? 1 : 0);
          dateMode = true;
          break;
        default: break;
      }
    }
    // Without a usable WINDOW1, fixed values are written, so the new globals carry one either way.
    if (!window) {
      Bytes w;
      for (uint32_t v : {0u, 0u, 0x4000u, 0x2000u, 0x0038u, 0u, 0u, 1u, 0x0258u}) Put16(w, v);
      AddGlobal(globals, brWINDOW1, w);
    }
    if (!dateMode) Put(globals, brDATEMODE, FBook.Date1904 ? 1 : 0);
    // Only worksheets carry over: the older versions' charts, modules and
    // macro sheets are in forms BIFF8 does not read.
    std::vector<std::unique_ptr<TqvBiffSheet>> sheets;
    // Worksheets are moved out of FBook.Sheets and the other sheet types are dropped. The
    // moved-from entries stay null until FBook.Sheets is replaced below.
    for (auto& s : FBook.Sheets)
      if (s->Type == TqvSheetType::Worksheet) sheets.push_back(std::move(s));
    for (size_t i = 0; i < sheets.size(); ++i) {
      Bytes b;
      // Each BOUNDSHEET gets a stream position of 0, the sheet's visibility byte, a type byte of 0
      // and the name with a 1-byte length.
      Put32(b, 0);
      b.push_back(sheets[i]->Visibility);
      b.push_back(0);
      PutWide(b, sheets[i]->Name, 1);
      AddGlobal(globals, brBOUNDSHEET, b);
    }
    // SstAt is set to the index the EOF record takes.
    FBook.SstAt = globals.Count();
    AddGlobal(globals, brEOF, {});
    FBook.Globals = std::move(globals);
    FBook.XFs = std::move(xfs);
    FBook.Formats = std::move(formats);
    FBook.Sheets = std::move(sheets);
    FBook.SstCount = 0;  // no BIFF8 SST to keep formatting of
    int values = 0;
    for (auto& s : FBook.Sheets) values += UpgradeSheet(*s);
    FBook.BiffVersion = 8;
    FBook.CodePage = 1200;
    return values;
  }

 private:
  static void AddGlobal(TqvBiffRecordList& list, uint16_t type, const Bytes& b) { list.Add(type, b.data(), b.size()); }
  static void Put(TqvBiffRecordList& list, uint16_t type, uint32_t v) {
    Bytes b;
    Put16(b, v);
    AddGlobal(list, type, b);
  }

  // Text in the workbook's code page as ANSI; bytes that do not convert
  // keep the text readable rather than failing the save.
  std::string Narrow(std::span<const uint8_t> bytes) const {
    // A failed conversion gives one '?' per byte, so the text keeps its length.
    std::string raw(bytes.begin(), bytes.end());
    try {
      return CodePageToAnsi(FCodePage, raw);
    } catch (const EqvError&) {
      return std::string(raw.size(), '?');
    }
  }

  // A BIFF8 string of ANSI text.
  static void PutWide(Bytes& b, const std::string& ansi, int lengthBytes) {
    PutBiff8String(b, AnsiToUtf16(ansi), lengthBytes);
  }

  // A BIFF5 FONT keeps its first 14 bytes and only its name is re-encoded. A record too short for
  // its form gives Font34Default.
  Bytes Font(uint16_t type, std::span<const uint8_t> d) const {
    Bytes b;
    if (type == brFONT) {  // BIFF5: the BIFF8 fields, then an 8-bit name
      if (d.size() < 15) return Font34Default();
      b.assign(d.begin(), d.begin() + 14);
      PutWide(b, Narrow(d.subspan(15, std::min<size_t>(d[14], d.size() - 15))), 1);
      return b;
    }
    // BIFF3/4: height, options (bold, italic, underline, strike-out,
    // outline, shadow), colour, name.
    if (d.size() < 7) return Font34Default();
    // Bit 0 of the options chooses weight 700 over 400, and bit 2 sets the underline byte to 1.
    // The bits kept by the 0x3A mask stay where they are.
    uint16_t options = Get16(d.data() + 2);
    Put16(b, Get16(d.data()));
    Put16(b, options & 0x3A);  // italic, strike-out, outline, shadow
    Put16(b, Colour(Get16(d.data() + 4)));
    Put16(b, (options & 0x01) ? 700 : 400);
    Put16(b, 0);
    b.push_back((options & 0x04) ? 1 : 0);
    b.push_back(0);
    b.push_back(FCodePage == 936 ? 134 : 0);
    b.push_back(0);
    PutWide(b, Narrow(d.subspan(7, std::min<size_t>(d[6], d.size() - 7))), 1);
    return b;
  }
  // Height 200, colour 0x7FFF and weight 400, then the name Arial as a 5-character compressed
  // BIFF8 string.
  static Bytes Font34Default() {
    Bytes b;
    for (uint32_t v : {200u, 0u, 0x7FFFu, 400u, 0u}) Put16(b, v);
    b.insert(b.end(), {0, 0, 0, 0});
    b.insert(b.end(), {5, 0, 'A', 'r', 'i', 'a', 'l'});
    return b;
  }

  // The older versions' colour indexes: 0x18 and up are the system's
  // window colours, 0x40 and up in BIFF8.
  static uint16_t Colour(uint32_t c) { return static_cast<uint16_t>(c >= 0x18 && c < 0x40 ? c - 0x18 + 0x40 : c); }

  // A BIFF3/4 format number that no FORMAT record defined maps to 0.
  uint16_t FormatOf(uint16_t index) const {
    if (FBook.BiffVersion >= 5) return index;
    auto it = FFormatMap.find(index);
    return it == FFormatMap.end() ? 0 : it->second;
  }

  // Both older layouts are unpacked into one set of fields and packed into the 20-byte BIFF8 XF. A
  // record shorter than its version needs gives an empty result.
  Bytes Xf(uint16_t type, std::span<const uint8_t> d) const {
    uint16_t font, format, protect;
    uint8_t align, rotation = 0, used;
    uint32_t fill, fore, back, lineStyle[4], lineColour[4];  // top, left, bottom, right
    if (type == brXF) {                                      // BIFF5
      if (d.size() < 16) return {};
      font = Get16(d.data());
      format = Get16(d.data() + 2);
      protect = Get16(d.data() + 4);
      uint16_t w = Get16(d.data() + 6);
      align = static_cast<uint8_t>(w & 0xFF);
      static const uint8_t kRotation[] = {0, 255, 90, 180};
      // The 2-bit orientation picks a BIFF8 rotation from the table. The six used-attribute bits
      // move up by 2 into bits 2-7.
      rotation = kRotation[(w >> 8) & 3];
      used = static_cast<uint8_t>(((w >> 10) & 0x3F) << 2);
      uint32_t a = Get32(d.data() + 8), b = Get32(d.data() + 12);
      fore = a & 0x7F;
      back = (a >> 7) & 0x7F;
      fill = (a >> 16) & 0x3F;
      lineStyle[2] = (a >> 22) & 7;
      lineColour[2] = (a >> 25) & 0x7F;
      lineStyle[0] = b & 7;
      lineStyle[1] = (b >> 3) & 7;
      lineStyle[3] = (b >> 6) & 7;
      lineColour[0] = (b >> 9) & 0x7F;
      lineColour[1] = (b >> 16) & 0x7F;
      lineColour[3] = (b >> 23) & 0x7F;
    } else {  // BIFF3/4: 12 bytes
      if (d.size() < 12) return {};
      font = d[0];
      format = FormatOf(d[1]);
      if (type == brXF4) {
        protect = Get16(d.data() + 2);
        uint8_t a = d[4];
        align = static_cast<uint8_t>(a & 0x3F);
        static const uint8_t kRotation[] = {0, 255, 90, 180};
        rotation = kRotation[(a >> 6) & 3];
        used = static_cast<uint8_t>(d[5] & 0xFC);
      } else {
        uint16_t w = Get16(d.data() + 4);
        // BIFF3 keeps the low protection nibble in byte 2 and the upper 12 bits in the word, and
        // 0x20 is or-ed into the alignment.
        protect = static_cast<uint16_t>((d[2] & 0x0F) | (w & 0xFFF0));
        align = static_cast<uint8_t>((w & 0x0F) | 0x20);
        used = static_cast<uint8_t>(d[3] & 0xFC);
      }
      // The pattern word holds 6 fill bits, then 5 bits of foreground colour and 5 of background
      // colour, and each colour passes through Colour.
      uint16_t pattern = Get16(d.data() + 6);
      fill = pattern & 0x3F;
      fore = Colour((pattern >> 6) & 0x1F);
      back = Colour((pattern >> 11) & 0x1F);
      // Each border byte, in top, left, bottom, right order, holds 3 style bits and 5 colour bits.
      // For example, 0x09 gives style 1 and colour 1.
      uint32_t border = Get32(d.data() + 8);
      for (int k = 0; k < 4; ++k) {
        lineStyle[k] = (border >> (8 * k)) & 7;
        lineColour[k] = Colour((border >> (8 * k + 3)) & 0x1F);
      }
    }
    Bytes b;
    Put16(b, font);
    Put16(b, format);
    Put16(b, protect);
    b.push_back(align);
    b.push_back(rotation);
    b.push_back(0);
    b.push_back(used);
    // BIFF8 puts the left, right, top and bottom styles in 4-bit fields, then the left colour at
    // bit 16 and the right colour at bit 23.
    Put32(b, lineStyle[1] | (lineStyle[3] << 4) | (lineStyle[0] << 8) | (lineStyle[2] << 12) | (lineColour[1] << 16) |
                 (lineColour[3] << 23));
    // The top and bottom colours sit in 7-bit fields with the fill pattern at bit 26. The last
    // field holds the foreground and background colours 7 bits apart.
    Put32(b, lineColour[0] | (lineColour[2] << 7) | (fill << 26));
    Put16(b, fore | (back << 7));
    return b;
  }

  // The sheet's records in BIFF8 form; returns the formulas turned into
  // values.
  int UpgradeSheet(TqvBiffSheet& s) {
    TqvBiffRecordList out;
    const TqvBiffRecordList& in = s.Records;
    size_t cellsAt = 0;
    bool wroteDims = false;
    // depth counts open BOF/EOF pairs, and top is taken before the current record changes it.
    // Trace: the sheet's BOF is replaced. An embedded chart's BOF is seen at depth 1 and dropped
    // as a type not kept. The chart's records and its EOF are seen at depth 2 and skipped. The
    // sheet's own EOF, seen at depth 1, is written.
    int depth = 0;
    for (size_t i = 0; i < in.Count(); ++i) {
      // This is the position in the output where the input's CellsAt record would land, taken
      // before that record is added or dropped.
      if (i == s.CellsAt) cellsAt = out.Count();
      uint16_t t = in.Type(i);
      auto d = in.Data(i);
      bool top = depth == 1;
      if (IsBiffBof(t)) ++depth;
      if (t == brEOF) --depth;
      if (i == 0) {
        AddGlobal(out, brBOF, Biff8Bof(bsWorksheet));
        continue;
      }
      if (!top) continue;  // embedded charts of the older versions
      Bytes b(d.begin(), d.end());
      switch (t) {
        case brEOF: break;
        case brDIMENSIONS:
          // Only the first DIMENSIONS is kept, zeroed to the 14-byte BIFF8 size.
          if (wroteDims) continue;
          wroteDims = true;
          b.assign(14, 0);  // the writer fills it
          break;
        case brROW:
          // ROW records under 16 bytes are dropped and longer ones are cut to 16. COLINFO needs 10
          // bytes and is padded or cut to 12.
          if (b.size() < 16) continue;
          b.resize(16);
          break;
        case brCOLINFO:
          if (b.size() < 10) continue;
          b.resize(12, 0);
          break;
        case brWINDOW2: {
          if (b.size() < 6) continue;
          // The first 6 bytes are kept, and fixed fields bring the record to 18 bytes.
          Bytes w(b.begin(), b.begin() + 6);
          Put16(w, 0x40);
          Put16(w, 0);
          Put16(w, 0);
          Put16(w, 0);
          Put32(w, 0);
          b = std::move(w);
          break;
        }
        case brHEADER:
        case brFOOTER:
          if (!b.empty()) {
            Bytes h;
            PutWide(h, Narrow(std::span<const uint8_t>(b).subspan(1, std::min<size_t>(b[0], b.size() - 1))), 2);
            b = std::move(h);
          }
          break;
        case brHORIZONTALPAGEBREAKS:
        case brVERTICALPAGEBREAKS: {
          if (b.size() < 2) continue;
          // The count is clamped to the entries present: a count of 3 with 4 bytes after it gives
          // 2. Each break becomes its position, a 0, and an end of 0xFF for horizontal breaks or
          // 0xFFFF for vertical ones.
          size_t n = std::min<size_t>(Get16(b.data()), (b.size() - 2) / 2);
          Bytes p;
          Put16(p, static_cast<uint32_t>(n));
          for (size_t k = 0; k < n; ++k) {
            Put16(p, Get16(b.data() + 2 + 2 * k));
            Put16(p, 0);
            Put16(p, t == brHORIZONTALPAGEBREAKS ? 0xFF : 0xFFFF);
          }
          b = std::move(p);
          break;
        }
        case brSETUP:
          // SETUP is kept only when it is exactly 34 bytes long.
          if (b.size() != 34) continue;
          break;
        default:
          if (!SameInBiff8(t)) continue;
          break;
      }
      AddGlobal(out, t, b);
    }
    if (!wroteDims) {
      // BIFF8 places DIMENSIONS before the cell table.
      TqvBiffRecordList withDims;
      for (size_t i = 0; i < out.Count(); ++i) {
        // The zero DIMENSIONS goes in at cellsAt and shifts the cell table one place, which is why
        // cellsAt is incremented after the loop.
        if (i == cellsAt) AddGlobal(withDims, brDIMENSIONS, Bytes(14, 0));
        withDims.Add(out.Type(i), out.Data(i).data(), out.Data(i).size());
      }
      out = std::move(withDims);
      ++cellsAt;
    }
    s.Records = std::move(out);
    // CellsAt is held between 1, just after the BOF, and the last record index.
    s.CellsAt = std::max<size_t>(1, std::min(cellsAt, s.Records.Count() - 1));
    // The older formula tokens are not BIFF8's: the cells keep their last
    // computed values.
    int values = 0;
    for (TqvBiffCell& c : s.Cells) {
      // Each formula cell is counted and keeps its cached value with the flag cleared. The formula
      // lists are emptied because their tokens are not carried over.
      if (c.Flags & cfFormula) ++values;
      c.Flags = static_cast<uint8_t>(c.Flags & ~cfFormula);
    }
    s.Formulas.clear();
    s.FormulaRecords = TqvBiffRecordList();
    s.Type = TqvSheetType::Worksheet;
    return values;
  }

  TqvBiffWorkbook& FBook;
  int FCodePage;
  std::map<uint16_t, uint16_t> FFormatMap;  // BIFF3/4 format number -> BIFF8 index
};

}  // namespace

int UpgradeToBiff8(TqvBiffWorkbook& book) {
  // A BIFF8 model is left unchanged and gives 0. Any other version is upgraded.
  if (book.BiffVersion == 8) return 0;
  return TqvUpgrader(book).Run();
}
