// Round trips without edits: every workbook of the shared corpus that xlrd
// reads and the fixtures written by xlwt are loaded, written back, and
// compared: xlrd's dump with formatting (every cell's type, value and XF
// index) must not change, and the project's reader must find the same
// records, cells and formulas again.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "qvBiffWorkbook.h"
#include "qvCompoundFile.h"
#include "qvBiffWriter.h"
#include "qvXlsEdit.h"
#include "test_xls_writer_util.h"

using namespace xlswtest;

namespace {

// The kept records of a record list, for comparison; offsets that the writer
// recomputes are masked.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>> Kept(const TqvBiffRecordList& list, bool globals) {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
  int depth = 0;
  for (size_t i = 0; i < list.Count(); ++i) {
    uint16_t t = list.Type(i);
    bool top = depth == 1;
    if (t == brBOF || t == brBOF3 || t == brBOF4) ++depth;
    if (t == brEOF) --depth;
    std::vector<uint8_t> d(list.Data(i).begin(), list.Data(i).end());
    if (!globals && top && (t == brROW || t == brDBCELL || t == brINDEX || t == brDIMENSIONS)) continue;
    if (globals && t == brBOUNDSHEET && d.size() >= 4) std::fill(d.begin(), d.begin() + 4, 0);
    out.push_back({t, std::move(d)});
  }
  return out;
}

void ExpectSameModel(const TqvBiffWorkbook& a, const TqvBiffWorkbook& b) {
  EXPECT_EQ(Kept(a.Globals, true), Kept(b.Globals, true));
  ASSERT_EQ(a.Sheets.size(), b.Sheets.size());
  for (size_t i = 0; i < a.Sheets.size(); ++i) {
    const TqvBiffSheet& x = *a.Sheets[i];
    const TqvBiffSheet& y = *b.Sheets[i];
    SCOPED_TRACE("sheet " + std::to_string(i));
    EXPECT_EQ(x.Name, y.Name);
    EXPECT_EQ(Kept(x.Records, false), Kept(y.Records, false));
    ASSERT_EQ(x.Cells.size(), y.Cells.size());
    for (size_t c = 0; c < x.Cells.size(); ++c) {
      const TqvBiffCell& p = x.Cells[c];
      const TqvBiffCell& q = y.Cells[c];
      ASSERT_TRUE(p.Row == q.Row && p.Col == q.Col && p.XF == q.XF && p.Kind == q.Kind && p.Flags == q.Flags)
          << "cell " << c << " at (" << p.Row << "," << p.Col << ")";
      switch (p.Kind) {
        case TqvCellKind::Number: EXPECT_EQ(std::memcmp(&p.Number, &q.Number, 8), 0) << p.Row << "," << p.Col; break;
        case TqvCellKind::String:
          EXPECT_EQ(a.Strings[p.StringIndex], b.Strings[q.StringIndex]) << p.Row << "," << p.Col;
          break;
        case TqvCellKind::Boolean:
        case TqvCellKind::Error: EXPECT_EQ(p.Code, q.Code); break;
        case TqvCellKind::Blank: break;
      }
    }
    ASSERT_EQ(x.Formulas.size(), y.Formulas.size());
    for (size_t f = 0; f < x.Formulas.size(); ++f) {
      const TqvBiffFormula& p = x.Formulas[f];
      const TqvBiffFormula& q = y.Formulas[f];
      ASSERT_EQ(p.RecordCount, q.RecordCount);
      for (uint32_t k = 0; k < p.RecordCount; ++k) {
        auto dp = x.FormulaRecords.Data(p.FirstRecord + k);
        auto dq = y.FormulaRecords.Data(q.FirstRecord + k);
        EXPECT_TRUE(std::equal(dp.begin(), dp.end(), dq.begin(), dq.end())) << "formula " << f << " record " << k;
      }
    }
  }
}

// The offsets the writer computes: INDEX entries lead to DBCELL records,
// whose offsets lead back to the block's first ROW record and to the first
// cell record of each row; INDEX names the DEFCOLWIDTH record.
void ExpectValidIndexes(const std::vector<uint8_t>& file) {
  auto cf = TqvCompoundFile::Open(TqvFileBytes::FromVector(file));
  int index = cf->FindRootStream(u"Workbook");
  ASSERT_GE(index, 0);
  TqvStreamData stream = cf->ReadStream(static_cast<uint32_t>(index));
  std::map<size_t, uint16_t> typeAt;  // record start -> type
  std::vector<size_t> indexes, dbcells;
  TqvBiffCursor cursor(stream.View(), 0);
  TqvBiffRecord r;
  while (cursor.Next(r)) {
    typeAt[r.Offset] = r.Type;
    if (r.Type == brINDEX) indexes.push_back(r.Offset);
    if (r.Type == brDBCELL) dbcells.push_back(r.Offset);
  }
  auto u16 = [&](size_t at) { return static_cast<size_t>(LeU16(stream.Data() + at)); };
  auto u32 = [&](size_t at) { return static_cast<size_t>(LeU32(stream.Data() + at)); };
  size_t listed = 0;
  for (size_t at : indexes) {
    size_t size = u16(at + 2);
    if (u32(at + 16)) {
      EXPECT_EQ(typeAt[u32(at + 16)], brDEFCOLWIDTH) << "INDEX at " << at;
    }
    for (size_t k = 20; k + 4 <= size + 4; k += 4, ++listed)
      EXPECT_EQ(typeAt[u32(at + k)], brDBCELL) << "INDEX at " << at << " entry " << (k - 20) / 4;
  }
  EXPECT_EQ(listed, dbcells.size());
  for (size_t at : dbcells) {
    size_t size = u16(at + 2);
    size_t firstRow = at - u32(at + 4);
    ASSERT_EQ(typeAt[firstRow], brROW) << "DBCELL at " << at;
    size_t pos = firstRow + 4 + u16(firstRow + 2);
    for (size_t k = 8; k + 2 <= size + 4; k += 2) {
      pos += u16(at + k);
      EXPECT_TRUE(typeAt.count(pos)) << "DBCELL at " << at << " offset " << (k - 8) / 2;
    }
  }
}

// Opens as a document and saves without edits; a BIFF8 workbook must read
// back as the same model.
void RoundTrip(const fs::path& file, const fs::path& out) {
  auto doc = TqvXlsDocument::Open(file.string());
  doc->SaveAs(out.string());
  auto before = TqvBiffWorkbook::Load(ReadBytes(file));
  auto after = TqvBiffWorkbook::Load(ReadBytes(out));
  EXPECT_EQ(after->BiffVersion, 8);
  ExpectValidIndexes(ReadBytes(out));
  if (before->BiffVersion == 8) ExpectSameModel(*before, *after);
}

// A one-sheet BIFF3/4 file has no sheet names: xlrd calls its sheet
// "Sheet 1", the reader (and so the saved BIFF8 file) "Sheet1".
std::string SameSheetNames(std::string dump) {
  const std::string a = "{\"sheet\": \"Sheet 1\"";
  size_t at = dump.find(a);
  if (at != std::string::npos) dump.replace(at, a.size(), "{\"sheet\": \"Sheet1\"");
  return dump;
}

void CheckWithXlrd(const fs::path& file, const fs::path& out) {
  SCOPED_TRACE(file.filename().string());
  CommandResult before = XlrdDump(file);
  if (before.Status != 0) return;  // xlrd does not read it: nothing to compare with
  RoundTrip(file, out);
  CommandResult after = XlrdDump(out);
  ASSERT_EQ(after.Status, 0) << "xlrd cannot read the written file";
  EXPECT_EQ(SameSheetNames(before.Out), after.Out);
}

}  // namespace

TEST(XlsWriterRoundTrip, CorpusWorkbooks) {
  if (!HaveXlrd()) GTEST_SKIP() << "xlrd or tools/xls-dump.py is not at hand";
  std::vector<fs::path> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "the shared corpus is absent";
  TempDir dir("xlsw-corpus");
  for (const fs::path& f : files) CheckWithXlrd(f, dir / f.filename().string());
}

TEST(XlsWriterRoundTrip, XlwtFixtures) {
  if (!HaveXlrd() || !fs::exists(kShared / "tools/make-xls-fixtures.py"))
    GTEST_SKIP() << "the fixture writer is absent";
  TempDir dir("xlsw-fixtures");
  ASSERT_EQ(MakeFixture("edge", dir / "edge.xls").Status, 0);
  ASSERT_EQ(MakeFixture("large", dir / "large.xls", "3000").Status, 0);
  CheckWithXlrd(dir / "edge.xls", dir / "edge-out.xls");
  CheckWithXlrd(dir / "large.xls", dir / "large-out.xls");
}

TEST(XlsWriterRoundTrip, NewWorkbooksHaveValidIndexes) {
  auto doc = TqvXlsDocument::CreateNew({"A", "B"});
  for (int r = 0; r < 200; ++r) {
    if (r % 7 == 3) continue;  // rows without cells inside blocks
    doc->SetNumber(0, r, 0, r);
    doc->SetText(0, r, 1, "x" + std::to_string(r));
    doc->SetNumber(0, r, 2, r * 0.5);
  }
  ExpectValidIndexes(doc->SaveToBytes());
  doc->DeleteRows(0, {0, 31, 32, 100});
  ExpectValidIndexes(doc->SaveToBytes());
}
