// The compound-file and BIFF readers on workbooks built record by record:
// sector sizes, the mini stream, CONTINUE splits, every cell record,
// formula results, BIFF5 code pages, what is kept for a writer, and damaged
// or hostile files.
#include <gtest/gtest.h>

#include "XlsBuilder.h"
#include "qvBiffWorkbook.h"
#include "qvCodePage.h"

using namespace xlstest;

namespace {

// Pads a workbook stream to 4096 bytes so it lives in regular sectors, as
// Excel writes it.
Bytes Padded(Bytes b, size_t size = 4096) {
  // Only grows the stream; a longer stream is returned unchanged, and the padding is zero bytes
  // after the last record.
  if (b.size() < size) b.resize(size, 0);
  return b;
}

// Builds a BIFF8 (0x0600) workbook stream named "Workbook" in a compound file. With pad false, the
// stream stays small enough for the mini stream.
Bytes Book8(const std::vector<Record>& globals, const std::vector<SheetSpec>& sheets, uint32_t sectorSize = 512,
            bool pad = true) {
  Bytes stream = WorkbookStream(0x0600, globals, sheets);
  if (pad) stream = Padded(std::move(stream));
  return CompoundFile({{u"Workbook", stream}}, sectorSize).File;
}

std::unique_ptr<TqvBiffWorkbook> Load(const Bytes& b) { return TqvBiffWorkbook::Load(b); }

// Returns the exception text, or "(loaded)" when loading succeeds, so a failed find prints what
// actually happened.
std::string Reason(const Bytes& b) {
  try {
    Load(b);
  } catch (const EqvXlsFormatError& e) {
    return e.what();
  }
  return "(loaded)";
}

Record Rec(uint16_t type, Bytes data) { return {type, std::move(data)}; }

// A NUMBER record (0x0203): the cell header followed by an 8-byte double.
Record Number(uint16_t row, uint16_t col, double v) {
  Bytes b = Cell(row, col);
  PutF64(b, v);
  return {0x0203, b};
}

// A LABELSST record (0x00FD): the cell header followed by a 32-bit index into the SST.
Record LabelSst(uint16_t row, uint16_t col, uint32_t isst) {
  Bytes b = Cell(row, col);
  Put32(b, isst);
  return {0x00FD, b};
}

// The 8 result bytes sit right after the cell header, followed by flags, chn and a 3-byte token
// array holding ptgInt 1. A result of any length other than 8 would shift every later field.
Record Formula(uint16_t row, uint16_t col, Bytes result) {
  Bytes b = Cell(row, col);
  b.insert(b.end(), result.begin(), result.end());
  Put16(b, 0);        // flags
  Put32(b, 0);        // chn
  Put16(b, 3);        // formula length
  b.push_back(0x1E);  // ptgInt
  Put16(b, 1);
  return {0x0006, b};
}

// The last two bytes, 0xFF 0xFF, mark the result as not a number, and the first byte selects its
// kind. The test below bears out 0 as string (a STRING record follows), 1 as boolean, 2 as error
// and 3 as empty text.
Bytes SpecialResult(uint8_t type, uint8_t value) { return {type, 0, value, 0, 0, 0, 0xFF, 0xFF}; }

// Yields "(not text)" for a missing or non-string cell, so a bad lookup fails the comparison
// instead of dereferencing null. Strings are kept in the workbook's code page and converted here.
std::string Text(const TqvBiffWorkbook& book, const TqvBiffCell* c) {
  if (!c || c->Kind != TqvCellKind::String) return "(not text)";
  return AnsiToUtf8(book.Strings.at(c->StringIndex));
}

}  // namespace

TEST(CompoundFile, ReadsBothSectorSizesAndTheMiniStream) {
  std::vector<Record> sst = Sst({u"甲", u"abc"});
  SheetSpec sheet{u"表一", "", {LabelSst(0, 0, 0), LabelSst(0, 1, 1), Number(1, 0, 2.5)}};
  struct Case {
    uint32_t sectorSize;
    bool pad;  // false: the stream is small enough for the mini stream
  } cases[] = {{512, true}, {4096, true}, {512, false}, {4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectorSize) + (c.pad ? " regular" : " mini"));
    auto book = Load(Book8(sst, {sheet}, c.sectorSize, c.pad));
    ASSERT_EQ(book->Sheets.size(), 1u);
    EXPECT_EQ(AnsiToUtf8(book->Sheets[0]->Name), "表一");
    EXPECT_EQ(Text(*book, book->Sheets[0]->Find(0, 0)), "甲");
    EXPECT_EQ(Text(*book, book->Sheets[0]->Find(0, 1)), "abc");
    EXPECT_EQ(book->Sheets[0]->Find(1, 0)->Number, 2.5);
    // Confirms the file was read with the sector size it was built with.
    EXPECT_EQ(book->File()->SectorSize(), c.sectorSize);
  }
}

TEST(CompoundFile, FindsTheStreamIgnoringCaseAndKeepsOtherStreams) {
  Bytes stream = Padded(WorkbookStream(0x0600, Sst({u"x"}), {{u"S", "", {LabelSst(0, 0, 0)}}}));
  auto L = CompoundFile({{u"\x05SummaryInformation", Bytes(200, 7)}, {u"WORKBOOK", stream}});
  auto book = Load(L.File);
  ASSERT_NE(book->File(), nullptr);
  const TqvCompoundFile& f = *book->File();
  size_t used = 0;
  // Counts the root entry plus the two streams.
  for (const auto& e : f.Entries()) used += e.Type != TqvCfbEntryType::Empty;
  EXPECT_EQ(used, 3u);
  EXPECT_EQ(f.PathOf(static_cast<uint32_t>(book->WorkbookStream())), u"WORKBOOK");
  // A lowercase name still finds the stream stored with a mixed-case name, and its 200 bytes of 7
  // come back intact.
  int other = f.FindRootStream(u"\x05summaryinformation");
  ASSERT_GT(other, 0);
  EXPECT_EQ(f.ReadStream(static_cast<uint32_t>(other)).View(), std::string(200, 7));
}

TEST(BiffReader, SstSplitAcrossContinueRecords) {
  // Chunks of 11 bytes split strings inside their characters, switching
  // between 8-bit and 16-bit parts.
  std::vector<std::u16string> strings = {u"plain ascii text", u"中文字符串跨越记录边界", u"x", u"mixé 中"};
  // Chunks of 11 bytes split the SST into CONTINUE records. The assertion ensures there are more
  // than four records, so the splits really happen.
  std::vector<Record> sst = Sst(strings, 11);
  ASSERT_GT(sst.size(), 4u);
  std::vector<Record> cells;
  for (uint16_t i = 0; i < strings.size(); ++i) cells.push_back(LabelSst(i, 0, i));
  auto book = Load(Book8(sst, {{u"S", "", cells}}));
  for (uint16_t i = 0; i < strings.size(); ++i)
    EXPECT_EQ(Text(*book, book->Sheets[0]->Find(i, 0)), Utf16ToUtf8(strings[i])) << i;
  EXPECT_EQ(book->SstCount, strings.size());
}

// A small SST is read before the sheets, a large one beside them; either
// way the cells' own strings (LABEL, formula STRING) come after the SST's,
// also when the SST holds fewer strings than it declares.
TEST(BiffReader, SstAndCellStringsSmallAndLarge) {
  // 3 strings exercise the small SST path and 40000 the large one; the comment above says where
  // each is read.
  for (size_t count : {3u, 40000u}) {
    for (uint32_t missing : {0u, 5u}) {
      SCOPED_TRACE(std::to_string(count) + " strings, " + std::to_string(missing) + " missing");
      std::vector<std::u16string> strings;
      for (size_t i = 0; i < count; ++i)
        strings.push_back(i % 3 == 1 ? u"文字" + Utf8ToUtf16(std::to_string(i))
                                     : u"text" + Utf8ToUtf16(std::to_string(i)));
      std::vector<Record> sst = Sst(strings);
      uint32_t declared = static_cast<uint32_t>(count) + missing;
      // Overwrites bytes 4 to 7 of the first SST record, the second 32-bit count, with declared,
      // so the SST claims missing more strings than it holds.
      for (int k = 0; k < 4; ++k) sst[0].Data[4 + k] = static_cast<uint8_t>(declared >> (8 * k));
      Bytes label = Cell(0, 1);
      Bytes u = Unicode8(u"单元格自己的文字");
      label.insert(label.end(), u.begin(), u.end());
      std::vector<Record> cells = {LabelSst(0, 0, 0), Rec(0x0204, label),
                                   LabelSst(1, 0, static_cast<uint32_t>(count - 1)), Formula(1, 1, SpecialResult(0, 0)),
                                   Rec(0x0207, Unicode8(u"公式结果"))};
      auto book = Load(Book8(sst, {{u"S", "", cells}}));
      const TqvBiffSheet& s = *book->Sheets[0];
      EXPECT_EQ(book->SstCount, count);
      EXPECT_EQ(Text(*book, s.Find(0, 0)), "text0");
      EXPECT_EQ(Text(*book, s.Find(0, 1)), "单元格自己的文字");
      EXPECT_EQ(Text(*book, s.Find(1, 0)), Utf16ToUtf8(strings.back()));
      EXPECT_EQ(Text(*book, s.Find(1, 1)), "公式结果");
      EXPECT_EQ(book->Strings.size(), count + 3);  // the label, "" and the formula result
      // A cell naming a string the SST only declared, or one beyond it.
      for (uint32_t bad : {static_cast<uint32_t>(count), declared}) {
        if (bad == count && missing == 0) continue;
        std::vector<Record> broken = cells;
        broken.push_back(LabelSst(2, 0, bad));
        std::string reason = Reason(Book8(sst, {{u"S", "", broken}}));
        EXPECT_NE(reason.find("共享字符串" + std::to_string(bad)), std::string::npos) << reason;
      }
    }
  }
}

TEST(BiffReader, SstRichTextAndPhoneticDataAreSkipped) {
  Bytes sst;
  Put32(sst, 2);
  Put32(sst, 2);
  // First string: 2 characters, option flags 0x0C (rich text and extended data), 1 run, 6 bytes of
  // extended data, then "ab", a 4-byte run and 6 filler bytes. The reader must skip the run and
  // the filler, or "c" would be read from the wrong bytes.
  Put16(sst, 2);  // "ab" with 1 run and 6 bytes of Far East data
  sst.push_back(0x0C);
  Put16(sst, 1);
  Put32(sst, 6);
  PutBytes(sst, "ab");
  Put32(sst, 0x00050000);
  sst.insert(sst.end(), 6, 0xEE);
  Put16(sst, 1);
  // Second string: 1 character with 8-bit flags.
  sst.push_back(0);
  PutBytes(sst, "c");
  auto book = Load(Book8({Rec(0x00FC, sst)}, {{u"S", "", {LabelSst(0, 0, 0), LabelSst(0, 1, 1)}}}));
  EXPECT_EQ(Text(*book, book->Sheets[0]->Find(0, 0)), "ab");
  EXPECT_EQ(Text(*book, book->Sheets[0]->Find(0, 1)), "c");
}

TEST(BiffReader, EveryCellRecordAndFormulaResult) {
  Bytes rk = Cell(0, 1);
  // RK values keep their number in the top 30 bits. Bit 1 marks an integer and bit 0 means divide
  // by 100, so (12345 << 2) | 3 reads as 123.45.
  Put32(rk, (123u << 2) | 2);  // integer 123
  Bytes rk100 = Cell(0, 2);
  Put32(rk100, (12345u << 2) | 3);  // 123.45
  // MULRK layout: row 1, first column 2, two (XF, RK) pairs, then last column 3. The -8 relies on
  // a sign-preserving shift to come back out of the top 30 bits.
  Bytes mulrk;
  Put16(mulrk, 1);
  Put16(mulrk, 2);
  for (int v : {7, -8}) {
    Put16(mulrk, 15);
    Put32(mulrk, (static_cast<uint32_t>(v) << 2) | 2);
  }
  Put16(mulrk, 3);
  // BOOLERR: a value byte followed by a flag, where 0 marks a boolean and 1 an error code (0x07
  // here).
  Bytes boolerr = Cell(2, 0);
  boolerr.push_back(1);
  boolerr.push_back(0);
  Bytes err = Cell(2, 1);
  err.push_back(0x07);
  err.push_back(1);
  Bytes mulblank;
  // MULBLANK layout: row 3, first column 4, XFs 15 and 16, last column 5.
  Put16(mulblank, 3);
  Put16(mulblank, 4);
  Put16(mulblank, 15);
  Put16(mulblank, 16);
  Put16(mulblank, 5);
  Bytes label = Cell(2, 2);
  Bytes u = Unicode8(u"标签");
  label.insert(label.end(), u.begin(), u.end());
  Bytes str = Unicode8(u"公式文本");
  std::vector<Record> cells = {
      Number(0, 0, 0.5),
      Rec(0x027E, rk),
      Rec(0x027E, rk100),
      Rec(0x00BD, mulrk),
      Rec(0x0205, boolerr),
      Rec(0x0205, err),
      Rec(0x00BE, mulblank),
      Rec(0x0201, Cell(4, 0)),
      Rec(0x0204, label),
      Formula(5, 0,
              [] {
                Bytes b;
                PutF64(b, 42.25);
                return b;
              }()),
      Formula(5, 1, SpecialResult(0, 0)),
      Rec(0x0207, str),
      Formula(5, 2, SpecialResult(1, 1)),
      Formula(5, 3, SpecialResult(2, 0x2A)),
      Formula(5, 4, SpecialResult(3, 0)),
  };
  auto book = Load(Book8({}, {{u"S", "", cells}}));
  const TqvBiffSheet& s = *book->Sheets[0];
  EXPECT_EQ(s.Find(0, 0)->Number, 0.5);
  EXPECT_EQ(s.Find(0, 1)->Number, 123);
  EXPECT_DOUBLE_EQ(s.Find(0, 2)->Number, 123.45);
  EXPECT_EQ(s.Find(1, 2)->Number, 7);
  EXPECT_EQ(s.Find(1, 3)->Number, -8);
  EXPECT_EQ(s.Find(2, 0)->Kind, TqvCellKind::Boolean);
  EXPECT_EQ(s.Find(2, 0)->Code, 1);
  EXPECT_EQ(s.Find(2, 1)->Kind, TqvCellKind::Error);
  EXPECT_STREQ(BiffErrorText(s.Find(2, 1)->Code), "#DIV/0!");
  EXPECT_EQ(Text(*book, s.Find(2, 2)), "标签");
  EXPECT_EQ(s.Find(3, 4)->Kind, TqvCellKind::Blank);
  EXPECT_EQ(s.Find(3, 5)->XF, 16);
  EXPECT_EQ(s.Find(4, 0)->Kind, TqvCellKind::Blank);
  EXPECT_EQ(s.Find(5, 0)->Number, 42.25);
  EXPECT_EQ(s.Find(5, 0)->Flags & cfFormula, cfFormula);
  EXPECT_EQ(Text(*book, s.Find(5, 1)), "公式文本");
  EXPECT_EQ(s.Find(5, 2)->Kind, TqvCellKind::Boolean);
  EXPECT_EQ(s.Find(5, 3)->Kind, TqvCellKind::Error);
  EXPECT_STREQ(BiffErrorText(s.Find(5, 3)->Code), "#N/A");
  EXPECT_EQ(Text(*book, s.Find(5, 4)), "");
  // The used range counts formatted blanks.
  EXPECT_EQ(s.FirstRow(), 0);
  EXPECT_EQ(s.LastRow(), 5);
  EXPECT_EQ(s.FirstCol(), 0);
  EXPECT_EQ(s.LastCol(), 5);
  // Formulas keep their records (the string formula keeps its STRING).
  ASSERT_EQ(s.Formulas.size(), 5u);
  const TqvBiffFormula* f = s.FindFormula(5, 1);
  ASSERT_NE(f, nullptr);
  // The string formula spans two records: FORMULA followed by STRING.
  EXPECT_EQ(f->RecordCount, 2u);
  EXPECT_EQ(s.FormulaRecords.Type(f->FirstRecord + 1), 0x0207);
  EXPECT_EQ(s.Find(9, 9), nullptr);
}

// The second record at (3,1) replaces the first, leaving 3 cells sorted by row then column, so
// Cells[0] is (0,0).
TEST(BiffReader, CellsOutOfOrderAreSortedAndALaterRecordWins) {
  auto book = Load(Book8({}, {{u"S", "", {Number(3, 1, 1), Number(0, 2, 2), Number(3, 1, 3), Number(0, 0, 4)}}}));
  const TqvBiffSheet& s = *book->Sheets[0];
  ASSERT_EQ(s.Cells.size(), 3u);
  EXPECT_EQ(s.Find(3, 1)->Number, 3);
  EXPECT_EQ(s.Cells[0].Col, 0);
  EXPECT_EQ(s.RowCells(0).size(), 2u);
  EXPECT_TRUE(s.RowCells(1).empty());
}

TEST(BiffReader, StringsAreSharedPerDistinctText) {
  Bytes a = Cell(0, 0), b = Cell(1, 0), c = Cell(2, 0);
  for (Bytes* x : {&a, &b}) {
    Bytes u = Unicode8(u"同一文字");
    x->insert(x->end(), u.begin(), u.end());
  }
  // The third label is encoded with Unicode8's other flag setting, yet all three resolve to one
  // string entry.
  Bytes u = Unicode8(u"同一文字", false);
  c.insert(c.end(), u.begin(), u.end());
  auto book = Load(Book8({}, {{u"S", "", {Rec(0x0204, a), Rec(0x0204, b), Rec(0x0204, c)}}}));
  const TqvBiffSheet& s = *book->Sheets[0];
  EXPECT_EQ(s.Find(0, 0)->StringIndex, s.Find(1, 0)->StringIndex);
  EXPECT_EQ(s.Find(0, 0)->StringIndex, s.Find(2, 0)->StringIndex);
  EXPECT_EQ(book->Strings.size(), 1u);
}

TEST(BiffReader, Biff5TextInTheWorkbookCodePage) {
  struct Case {
    uint16_t codePage;
    std::string bytes;  // in that code page
    const char* utf8;
  } cases[] = {
      {936, "\xD6\xD0\xCE\xC4", "中文"},
      {1252, "caf\xE9", "café"},
      {1251, "\xCC\xEE\xF1\xEA\xE2\xE0", "Москва"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    Bytes cp;
    Put16(cp, c.codePage);
    Bytes label = Cell(0, 0);
    Put16(label, static_cast<uint32_t>(c.bytes.size()));
    PutBytes(label, c.bytes);
    // Under BIFF5 (0x0500) with a CODEPAGE record (0x0042), the sheet name is given as raw
    // code-page bytes. The label uses a 16-bit length followed by bytes, with no flags byte, and
    // the stream is named "Book".
    SheetSpec sheet{u"", c.bytes, {Rec(0x0204, label)}};
    Bytes stream = Padded(WorkbookStream(0x0500, {Rec(0x0042, cp)}, {sheet}));
    auto book = Load(CompoundFile({{u"Book", stream}}).File);
    EXPECT_EQ(book->BiffVersion, 5);
    EXPECT_EQ(AnsiToUtf8(book->Sheets[0]->Name), c.utf8);
    EXPECT_EQ(Text(*book, book->Sheets[0]->Find(0, 0)), c.utf8);
  }
}

TEST(BiffReader, KeepsWhatItDoesNotInterpretForAWriter) {
  Bytes font(20, 0);
  Bytes colinfo;
  // COLINFO covering columns 1 to 3 with width 4000 and XF 15.
  for (uint32_t v : {1u, 3u, 4000u, 15u, 0u, 0u}) Put16(colinfo, v);
  Bytes merged;
  Put16(merged, 1);
  // One merged range: rows 0 to 1, columns 0 to 2.
  for (uint32_t v : {0u, 1u, 0u, 2u}) Put16(merged, v);
  Bytes dims(14, 0);
  auto book =
      Load(Book8({Rec(0x0031, font), Sst({u"a"})[0]},
                 {{u"S", "", {Rec(0x0200, dims), Rec(0x007D, colinfo), LabelSst(0, 0, 0), Rec(0x00E5, merged)}}}));
  // Globals: BOF, FONT, BOUNDSHEET, EOF (the SST is regenerated from Strings).
  ASSERT_EQ(book->Globals.Count(), 4u);
  EXPECT_EQ(book->Globals.Type(1), 0x0031);
  EXPECT_EQ(book->Globals.Data(1).size(), 20u);
  EXPECT_EQ(book->SstAt, 2u);
  const TqvBiffSheet& s = *book->Sheets[0];
  // BOF, DIMENSIONS, COLINFO, MERGEDCELLS, EOF; the cell table stood after COLINFO.
  ASSERT_EQ(s.Records.Count(), 5u);
  EXPECT_EQ(s.Records.Type(3), 0x00E5);
  // CellsAt is the index where the cell table is reinserted; MERGEDCELLS now sits at index 3
  // because the LABELSST left the kept records.
  EXPECT_EQ(s.CellsAt, 3u);
  ASSERT_EQ(s.Columns.size(), 1u);
  EXPECT_EQ(s.Columns[0].Width, 4000);
  ASSERT_EQ(s.MergedCells.size(), 1u);
  EXPECT_EQ(s.MergedCells[0].LastCol, 2);
}

TEST(BiffReader, ChartAndMacroSheetsAreKeptButHoldNoCells) {
  // A sheet whose BOF carries type 0x0020 is taken as a chart and keeps its BOF, the 0x1002 record
  // and its EOF.
  SheetSpec chart{u"图表", "", {Rec(0x1002, Bytes(16, 0))}, 2, 0x0020};
  auto book = Load(Book8({}, {{u"S", "", {Number(0, 0, 1)}}, chart}));
  ASSERT_EQ(book->Sheets.size(), 2u);
  EXPECT_EQ(book->Sheets[1]->Type, TqvSheetType::Chart);
  EXPECT_TRUE(book->Sheets[1]->Cells.empty());
  EXPECT_EQ(book->Sheets[1]->Records.Count(), 3u);
}

TEST(BiffReader, BadInputFailsWithAReason) {
  Bytes good = Book8(Sst({u"a"}), {{u"S", "", {LabelSst(0, 0, 0)}}});
  // The FAT's first sector follows the 512-byte header, so the entry for sector n lies at 512 +
  // 4n.
  auto withFat = [&](uint32_t sector, uint32_t value) {
    Bytes b = good;
    size_t off = 512 + 4 * sector;
    for (int k = 0; k < 4; ++k) b[off + k] = static_cast<uint8_t>(value >> (8 * k));
    return b;
  };
  // The offsets used with this lambda take the header's sector-size field at 30, the FAT sector
  // count at 44, and the directory at 1024 with 128-byte entries.
  auto patched = [&](size_t off, std::vector<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(off));
    return b;
  };
  CompoundLayout L = CompoundFile({{u"Workbook", Padded(WorkbookStream(0x0600, Sst({u"a"}), {}))}});
  // Taken from a layout built the same way, so it gives the workbook stream's first sector in good
  // as well.
  uint32_t wb = L.StreamStart[0];
  Bytes filepass;
  Put16(filepass, 1);
  Bytes encrypted = Book8({Rec(0x002F, filepass)}, {});
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"text file", Bytes{'h', 'e', 'l', 'l', 'o'}, "不是Excel文件"},
      {"xlsx", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}, "xlsx"},
      {"empty", Bytes{}, "不是Excel文件"},
      {"header only", Bytes(good.begin(), good.begin() + 512), "没有任何扇区"},
      {"sector size", patched(30, {10, 0}), "扇区大小无效"},
      {"FAT cycle", withFat(wb + 2, wb), "有环"},
      {"FAT points outside", withFat(wb, 0x00FFFFFF), "文件之外"},
      {"directory cycle", patched(512 + 512 + 128 + 72, {1, 0, 0, 0}), "目录链接有环"},
      {"directory link outside", patched(512 + 512 + 76, {0x50, 0, 0, 0}), "不存在的条目"},
      {"stream larger than file", patched(512 + 512 + 128 + 120, {0, 0, 0, 0x10}), "超出文件大小"},
      {"FAT sector count", patched(44, {0xFF, 0xFF, 0, 0}), "FAT扇区数"},
      {"encrypted", encrypted, "已加密"},
      {"no workbook stream", CompoundFile({{u"Other", Bytes(5000, 0)}}).File, "缺少Workbook流"},
      {"not a BIFF stream", CompoundFile({{u"Workbook", Bytes(5000, 1)}}).File, "BOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason = Reason(c.file);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

TEST(BiffReader, DamagedRecordsFailWithAReason) {
  Bytes shortNumber = Cell(0, 0);  // NUMBER without its value
  Bytes sheetAt(8, 0);
  struct Case {
    const char* name;
    Bytes stream;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"short NUMBER", WorkbookStream(0x0600, {}, {{u"S", "", {Rec(0x0203, shortNumber)}}}), "NUMBER记录的内容不完整"},
      {"SST index outside", WorkbookStream(0x0600, Sst({u"a"}), {{u"S", "", {LabelSst(0, 0, 5)}}}), "共享字符串"},
      {"SST cut short", WorkbookStream(0x0600, {Rec(0x00FC, {1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 'a'})}, {}), "SST"},
      // every BIFF version has 256 columns: one stray cell must not make the
      // sheet 65,536 columns wide
      {"cell at column 65,535", WorkbookStream(0x0600, {}, {{u"S", "", {Number(0, 0, 1), Number(3, 0xFFFF, 2)}}}),
       "第1个工作表的NUMBER记录：单元格位置超出工作表范围（第4行第65536列"},
      {"MULBLANK past column 255",
       WorkbookStream(
           0x0600, {},
           {{u"S", "", {Rec(0x00BE, {0, 0, 250, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 0, 1})}}}),
       "MULBLANK记录：单元格位置超出工作表范围（第1行第257列"},
  };
  // U+E81E has no place in GB18030 as the C library here converts it
  // (elsewhere it may have one). A text with a NUL converts alone, a long one in a
  // batch of its own while the SST is still being read: both refuse the
  // workbook with the reason.
  bool lacksE81E = false;
  try {
    Utf16ToAnsi(u"\uE81E");
  } catch (const EConvertError&) {
    lacksE81E = true;
  }
  if (lacksE81E) {
    cases.push_back({"SST text with a NUL and a character GB18030 lacks",
                     WorkbookStream(0x0600, Sst({std::u16string(u"a\0\uE81E", 3)}), {{u"S", "", {LabelSst(0, 0, 0)}}}),
                     "工作簿的文字无法转换"});
    cases.push_back(
        {"long SST text with a character GB18030 lacks",
         WorkbookStream(0x0600, Sst({std::u16string(40000, u'文') + u"\uE81E"}), {{u"S", "", {LabelSst(0, 0, 0)}}}),
         "工作簿的文字无法转换"});
  }
  // Two sheets pointing at one substream.
  Bytes shared = WorkbookStream(0x0600, {}, {{u"A", "", {Number(0, 0, 1)}}, {u"B", "", {Number(0, 0, 2)}}});
  std::vector<size_t> boundSheets;
  // Walks the record headers (2-byte type, 2-byte length) to collect the data offsets of the
  // BOUNDSHEET records (0x0085), stopping at the globals' EOF (0x000A).
  for (size_t pos = 0; pos + 4 <= shared.size();) {
    uint16_t type = static_cast<uint16_t>(shared[pos] | (shared[pos + 1] << 8));
    if (type == 0x0085) boundSheets.push_back(pos + 4);
    if (type == 0x000A) break;
    pos += 4 + static_cast<size_t>(shared[pos + 2] | (shared[pos + 3] << 8));
  }
  ASSERT_EQ(boundSheets.size(), 2u);
  // Copies the first sheet's 4-byte stream position into the second, so both names point at one
  // substream.
  std::copy_n(shared.begin() + static_cast<ptrdiff_t>(boundSheets[0]), 4,
              shared.begin() + static_cast<ptrdiff_t>(boundSheets[1]));
  cases.push_back({"sheets overlap", shared, "重叠"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason = Reason(CompoundFile({{u"Workbook", Padded(c.stream)}}).File);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  // A stream cut inside a record, or before a sheet's end.
  Bytes full = WorkbookStream(0x0600, Sst({u"a"}), {{u"S", "", {LabelSst(0, 0, 0), Number(1, 1, 2)}}});
  // These streams are not padded, so each cut of 2, 4 or 10 bytes from the end falls inside a
  // record or before a sheet's EOF.
  for (size_t cut : {full.size() - 2, full.size() - 4, full.size() - 10}) {
    Bytes part(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
    std::string reason = Reason(CompoundFile({{u"Workbook", part}}).File);
    EXPECT_NE(reason.find("截断"), std::string::npos) << cut << " " << reason;
  }
}

TEST(BiffReader, EveryTruncationOfAFileFailsCleanlyOrLoads) {
  Bytes good = Book8(Sst({u"甲乙", u"b"}), {{u"S", "", {LabelSst(0, 0, 0), LabelSst(1, 0, 1), Number(2, 0, 3)}}});
  // Steps of 97 bytes cover header, FAT, directory and stream cuts. Any exception other than the
  // format error escapes and fails the test.
  for (size_t cut = 0; cut < good.size(); cut += 97) {
    Bytes part(good.begin(), good.begin() + static_cast<ptrdiff_t>(cut));
    try {
      Load(part);
    } catch (const EqvXlsFormatError&) {
    }
  }
}

// No compound file here: the whole input is one BIFF4 substream, whose BOF (0x0409) carries type
// 0x0010. Its LABEL has a 16-bit length followed by raw bytes.
TEST(BiffReader, BareBiff4WorksheetIsOneSheet) {
  Bytes bof;
  Put16(bof, 0);
  Put16(bof, 0x0010);
  Put16(bof, 0);
  Substream s;
  s.Add(0x0409, bof);
  Bytes label = Cell(0, 0);
  Put16(label, 2);
  PutBytes(label, "ID");
  s.Add(0x0204, label);
  Bytes num = Cell(1, 0);
  PutF64(num, 7);
  s.Add(0x0203, num);
  s.Add(0x000A);
  Bytes file;
  s.AppendTo(file);
  auto book = Load(file);
  EXPECT_EQ(book->BiffVersion, 4);
  ASSERT_EQ(book->Sheets.size(), 1u);
  EXPECT_EQ(Text(*book, book->Sheets[0]->Find(0, 0)), "ID");
  EXPECT_EQ(book->Sheets[0]->Find(1, 0)->Number, 7);
}
