// Editing workbooks: formula references across row deletion (token level),
// new workbooks read back by xlrd and the sheet tables, cell edits and row
// deletions checked against xlrd's dump, and shared formulas, array
// formulas, names, merged ranges and hyperlinks of hand-built workbooks
// after rows are deleted.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "XlsBuilder.h"
#include "qvBiffWorkbook.h"
#include "qvCodePage.h"
#include "qvExcel.h"
#include "qvFormulaAdjust.h"
#include "qvXlsEdit.h"
#include "test_xls_writer_util.h"

using namespace xlswtest;
using xlstest::Put16;
using xlstest::Put32;

namespace {

// Converts a UTF-8 literal into the code page encoding that the document and sheet APIs take and
// return, so expected strings compare byte for byte.
std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

// ---------------------------------------------------------------------------
// Tokens.

std::vector<uint8_t> Ref(uint8_t ptg, uint16_t row, uint16_t col) {
  // A cell reference token is the token byte followed by the row and the column word. The column
  // word carries the relative flags in its top bits, as in kRel | 1.
  std::vector<uint8_t> b{ptg};
  Put16(b, row);
  Put16(b, col);
  return b;
}
// The fields go in this order: first row, last row, first column, last column. For example,
// Area(0x25, 1, 9, 0, 0) covers rows 1 to 9 of column 0.
std::vector<uint8_t> Area(uint8_t ptg, uint16_t r1, uint16_t r2, uint16_t c1, uint16_t c2) {
  std::vector<uint8_t> b{ptg};
  Put16(b, r1);
  Put16(b, r2);
  Put16(b, c1);
  Put16(b, c2);
  return b;
}
// The token 0x3A is followed by an index that TqvFormulaContext::XtiToSheet maps to a sheet, then
// by the row and the column.
std::vector<uint8_t> Ref3d(uint16_t ixti, uint16_t row, uint16_t col) {
  std::vector<uint8_t> b{0x3A};
  Put16(b, ixti);
  Put16(b, row);
  Put16(b, col);
  return b;
}
std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(XlsFormulaAdjust, ReferencesFollowDeletedRows) {
  TqvRowDeletion deletion({4, 3});  // rows 4 and 5 of the sheet (0-based 3, 4)
  // Entry 0 stands for the edited sheet and entry 1 for another one. So Ref3d(0, …) is adjusted
  // and Ref3d(1, …) is not, even though SameSheet is false for both.
  std::vector<bool> xti{true, false};
  // kRel sets both top bits of the column word. Inside a name, a relative reference that would
  // move makes the result Unsafe, while an absolute one is simply rewritten.
  constexpr uint16_t kAbs = 0, kRel = 0xC000;
  struct Case {
    const char* what;
    std::vector<uint8_t> tokens;
    bool sameSheet, inName;
    TqvAdjust result;
    std::vector<uint8_t> expected;  // when Changed
  } cases[] = {
      {"a row above stays", Ref(0x24, 2, kRel), true, false, TqvAdjust::Unchanged, {}},
      {"a row below moves up", Ref(0x44, 5, kRel | 1), true, false, TqvAdjust::Changed, Ref(0x44, 3, kRel | 1)},
      {"a deleted row becomes #REF!", Ref(0x24, 4, kAbs), true, false, TqvAdjust::Changed, Ref(0x2A, 4, kAbs)},
      {"an area shrinks", Area(0x25, 1, 9, 0, 0), true, false, TqvAdjust::Changed, Area(0x25, 1, 7, 0, 0)},
      {"an area that starts in deleted rows", Area(0x25, 4, 8, 0, 1), true, false, TqvAdjust::Changed,
       Area(0x25, 3, 6, 0, 1)},
      {"an area of deleted rows only", Area(0x65, 3, 4, 0, 0), true, false, TqvAdjust::Changed, Area(0x6B, 3, 4, 0, 0)},
      {"whole columns stay", Area(0x25, 0, 0xFFFF, 0, 0), true, false, TqvAdjust::Unchanged, {}},
      {"another sheet's plain references stay", Ref(0x24, 5, kRel), false, false, TqvAdjust::Unchanged, {}},
      {"a 3-D reference to the sheet moves", Ref3d(0, 6, kAbs), false, false, TqvAdjust::Changed, Ref3d(0, 4, kAbs)},
      {"a 3-D reference elsewhere stays", Ref3d(1, 6, kAbs), false, false, TqvAdjust::Unchanged, {}},
      {"shared-formula tokens in a cell", Ref(0x2C, 1, kRel), true, false, TqvAdjust::Unsafe, {}},
      {"cached areas with a change",
       Cat({{0x26, 0, 0, 0, 0, 5, 0}, Ref(0x24, 7, kAbs), {0x15}}),
       true,
       false,
       TqvAdjust::Unsafe,
       {}},
      {"a name's relative reference that would move", Ref3d(0, 6, kRel), false, true, TqvAdjust::Unsafe, {}},
      {"a name's absolute reference", Ref3d(0, 6, kAbs), false, true, TqvAdjust::Changed, Ref3d(0, 4, kAbs)},
      {"an unknown token", Cat({Ref(0x24, 7, kAbs), {0x18, 1}}), true, false, TqvAdjust::Unsafe, {}},
      {"functions, numbers and text pass",
       Cat({Ref(0x24, 9, kAbs), {0x1E, 5, 0}, {0x17, 2, 0, 'a', 'b'}, {0x03}, {0x19, 0x10, 0, 0}, {0x22, 1, 4, 0}}),
       true, false, TqvAdjust::Changed,
       Cat({Ref(0x24, 7, kAbs), {0x1E, 5, 0}, {0x17, 2, 0, 'a', 'b'}, {0x03}, {0x19, 0x10, 0, 0}, {0x22, 1, 4, 0}})},
  };
  // Worked rows, with rows 3 and 4 deleted: row 5 becomes 3 and area 1..9 becomes 1..7. Area 4..8
  // starts in a deleted row, so it begins at the next kept row 5, now 3, and ends at 8, now 6,
  // giving 3..6. Area 3..4 lies wholly in deleted rows, so it keeps its rows and only its token
  // byte changes, 0x65 to 0x6B.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on its own copy, because AdjustFormulaRows rewrites the bytes in place.
    std::vector<uint8_t> tokens = c.tokens;
    TqvFormulaContext context;
    context.SameSheet = c.sameSheet;
    context.InName = c.inName;
    context.XtiToSheet = &xti;
    // The size passed is the whole vector, so every token is read. Unchanged and Unsafe must both
    // leave the bytes exactly as they were, which the else branch checks.
    EXPECT_EQ(AdjustFormulaRows(tokens, tokens.size(), context, deletion), c.result);
    if (c.result == TqvAdjust::Changed) EXPECT_EQ(tokens, c.expected);
    else EXPECT_EQ(tokens, c.tokens);  // untouched
  }
}

TEST(XlsFormulaAdjust, SharedTokensBecomeTheCellsOwn) {
  // In a shared formula, B6 = A5 + $A$1 is stored relative to its cell.
  std::vector<uint8_t> tokens = Cat({Ref(0x2C, 0xFFFF, 0xC0FF), Ref(0x2C, 0, 0), {0x03}});
  // The cell is row 5, column 1 (0-based). In the first reference, row word 0xFFFF adds -1 to give
  // row 4, and column low byte 0xFF adds -1 to give column 0, with the relative bits kept. The
  // second reference has no relative bits and stays at row 0, column 0. Both tokens take the plain
  // byte 0x24.
  ASSERT_TRUE(UnshareFormula(tokens, tokens.size(), 5, 1));
  EXPECT_EQ(tokens, Cat({Ref(0x24, 4, 0xC000), Ref(0x24, 0, 0), {0x03}}));
}

// ---------------------------------------------------------------------------
// Whole workbooks, checked through xlrd.

namespace {

// Sheets holds one header object per sheet in dump order. Cells holds, at the same index, that
// sheet's cells keyed by (row, col).
struct Dump {
  std::vector<nlohmann::json> Sheets;
  std::vector<std::map<std::pair<int, int>, nlohmann::json>> Cells;
};

Dump ParseDump(const std::string& out) {
  Dump d;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    nlohmann::json j = nlohmann::json::parse(out.substr(start, end - start));
    start = end + 1;
    if (j.contains("sheet")) {
      d.Sheets.push_back(j);
      d.Cells.emplace_back();
    } else {
      d.Cells.back()[{j["r"].get<int>(), j["c"].get<int>()}] = j;
    }
  }
  return d;
}

// A failed dump is recorded as a failure but still parsed, so later checks see whatever output
// there was.
Dump DumpOf(const fs::path& file) {
  CommandResult r = XlrdDump(file);
  EXPECT_EQ(r.Status, 0) << file;
  return ParseDump(r.Out);
}

// Uses the same keys the dump writes for a cell, so whole objects can be compared with ==. xf is
// the cell's format record index.
nlohmann::json CellJson(int r, int c, const char* type, nlohmann::json value, int xf) {
  return {{"r", r}, {"c", c}, {"t", type}, {"v", value}, {"xf", xf}};
}

}  // namespace

TEST(XlsEdit, NewWorkbookReadsBackThroughXlrdAndTheSheetTables) {
  if (!HaveXlrd()) GTEST_SKIP() << "xlrd is not at hand";
  TempDir dir("xlsw-new");
  auto doc = TqvXlsDocument::CreateNew({A("商品"), A("空表")});
  doc->SetHeader(0, {A("编码"), A("名称"), A("单价"), A("上架日期"), A("有效")});
  doc->AppendRow(0, {TqvVariant(A("A001")), TqvVariant(A("苹果")), TqvVariant(3.5),
                     TqvVariant::FromDateTime(EncodeDate(2008, 5, 1)), TqvVariant(true)});
  doc->AppendRow(0, {TqvVariant(A("A002")), TqvVariant::Null(), TqvVariant(12), TqvVariant::FromDateTime(39569.5),
                     TqvVariant(false)});
  // The header counts as a row in the document, so RowCount is 3, while the sheet table's
  // RecordCount further down is 2.
  EXPECT_EQ(doc->RowCount(0), 3);
  EXPECT_EQ(doc->ColCount(0), 5);
  fs::path file = dir / "new.xls";
  doc->SaveAs(file.string());

  Dump d = DumpOf(file);
  ASSERT_EQ(d.Sheets.size(), 2u);
  EXPECT_EQ(d.Sheets[0]["sheet"], "商品");
  EXPECT_EQ(d.Sheets[0]["nrows"], 3);
  EXPECT_EQ(d.Sheets[1]["sheet"], "空表");
  EXPECT_EQ(d.Sheets[1]["nrows"], 0);
  // Different kinds get different XFs here: 18 for header text, 15 for plain values, 16 for a date
  // and 17 for a date with a time. These checks fix those indices.
  EXPECT_EQ(d.Cells[0].at({0, 1}), CellJson(0, 1, "text", "名称", 18));
  EXPECT_EQ(d.Cells[0].at({1, 2}), CellJson(1, 2, "number", 3.5, 15));
  EXPECT_EQ(d.Cells[0].at({1, 3}), CellJson(1, 3, "date", 39569.0, 16));
  EXPECT_EQ(d.Cells[0].at({2, 3}), CellJson(2, 3, "date", 39569.5, 17));
  EXPECT_EQ(d.Cells[0].at({1, 4}), CellJson(1, 4, "bool", true, 15));
  // A Null value writes no cell at all, not even a blank one.
  EXPECT_EQ(d.Cells[0].count({2, 1}), 0u);  // null: no cell

  TqvExcelWorkBook book(file.string());
  book.Open();
  auto sheet = book.GetSheet(A("商品"));
  sheet->First();
  EXPECT_EQ(sheet->GetString(A("名称")), A("苹果"));
  // The sheet table gives a date cell as its raw day number, not in the date's display form.
  EXPECT_EQ(sheet->GetString(A("上架日期")), "39569");
  EXPECT_TRUE(sheet->GetBoolean(A("有效")));
  EXPECT_EQ(sheet->RecordCount(), 2);

  auto again = TqvXlsDocument::Open(file.string());
  EXPECT_EQ(again->FormatKind(0, 1, 3), TqvXlsFormatKind::Date);
  // DisplayText applies the cell's format, while CellText gives the stored value. Day 39569 shows
  // as 2008-05-01, and 39569.5 adds 12:00:00.
  EXPECT_EQ(again->DisplayText(0, 1, 3), "2008-05-01");
  EXPECT_EQ(again->DisplayText(0, 2, 3), "2008-05-01 12:00:00");
  EXPECT_EQ(again->CellText(0, 1, 3), "39569");
  EXPECT_EQ(again->DisplayText(0, 1, 2), "3.5");
}

TEST(XlsEdit, CellEditsAndRowDeletionsMatchXlrd) {
  if (!HaveXlrd() || !fs::exists(kShared / "tools/make-xls-fixtures.py"))
    GTEST_SKIP() << "the fixture writer is absent";
  TempDir dir("xlsw-edit");
  fs::path in = dir / "edge.xls", out = dir / "edited.xls";
  ASSERT_EQ(MakeFixture("edge", in).Status, 0);
  Dump before = DumpOf(in);

  auto doc = TqvXlsDocument::Open(in.string());
  ASSERT_EQ(doc->SheetName(0), A("商品"));
  doc->SetText(0, 1, 1, A("梨"));        // text over text
  doc->SetNumber(0, 2, 4, 99.5);         // number over number
  doc->SetBoolean(0, 1, 6, false);       // Boolean over Boolean
  doc->SetInput(0, 4, 7, "");            // clears a text cell
  doc->SetInput(0, 4, 5, "2021-03-04");  // a date typed into a date cell
  doc->SetText(0, 2, 12, A("新"));       // a new cell
  doc->DeleteRows(0, {5, 3});            // B002 and the blank line
  doc->SaveAs(out.string());

  // The expectation is xlrd's dump of the input with the same edits applied and then shifted for
  // the deleted rows, so only the edited cells may differ.
  std::map<std::pair<int, int>, nlohmann::json> expected;
  auto& cells = before.Cells[0];
  cells[{1, 1}]["v"] = "梨";
  cells[{2, 4}]["v"] = 99.5;
  cells[{1, 6}]["v"] = false;
  cells.erase({4, 7});
  // A date typed into a date cell is stored as its day number, so the expected value is the double
  // from EncodeDate.
  cells[{4, 5}]["v"] = static_cast<double>(EncodeDate(2021, 3, 4));
  cells[{2, 12}] = CellJson(2, 12, "text", "新", 15);
  // The pair is taken by value, so changing j's row leaves before's map intact.
  for (auto [pos, j] : cells) {
    auto [r, c] = pos;
    if (r == 3 || r == 5) continue;
    // A row moves up by one for each deleted row above it. With rows 3 and 5 deleted, row 4
    // becomes 3 and row 6 becomes 4.
    int moved = r - (r > 3) - (r > 5);
    j["r"] = moved;
    expected[{moved, c}] = j;
  }
  Dump after = DumpOf(out);
  EXPECT_EQ(after.Cells[0], expected);
  EXPECT_EQ(after.Sheets[0]["nrows"], doc->RowCount(0));
  EXPECT_EQ(after.Sheets[0]["ncols"], doc->ColCount(0));
  // Sheets other than the first must come out cell for cell as they went in.
  for (size_t s = 1; s < before.Cells.size(); ++s) EXPECT_EQ(after.Cells[s], before.Cells[s]) << "sheet " << s;
}

// ---------------------------------------------------------------------------
// Hand-built workbooks with the structures xlwt does not write.

namespace {

using xlstest::Bytes;
using xlstest::Record;

Record Rec(uint16_t type, Bytes data) { return {type, std::move(data)}; }

Record Number(uint16_t row, uint16_t col, double v) {
  Bytes b = xlstest::Cell(row, col);
  xlstest::PutF64(b, v);
  return {0x0203, b};
}

// A FORMULA record with a number result and these tokens.
Record Formula(uint16_t row, uint16_t col, double result, const Bytes& tokens, uint16_t options = 0) {
  // The layout after Cell's header is an 8-byte result, the 16-bit options and four zero bytes.
  // The token length follows, then the tokens. TokensAt reads this layout back, with the length at
  // byte 20 and the tokens from byte 22.
  Bytes b = xlstest::Cell(row, col);
  xlstest::PutF64(b, result);
  Put16(b, options);
  Put32(b, 0);
  Put16(b, static_cast<uint32_t>(tokens.size()));
  b.insert(b.end(), tokens.begin(), tokens.end());
  return {0x0006, b};
}

Bytes Exp(uint16_t row, uint16_t col) {
  // Each cell of a shared or array group carries this token, pointing at the group's first cell.
  // For example, Exp(1, 1) is used for every cell of B2:B5.
  Bytes b{0x01};
  Put16(b, row);
  Put16(b, col);
  return b;
}

// SHRFMLA / ARRAY: the group's range, then the tokens.
Record Shared(uint16_t r1, uint16_t r2, uint8_t c1, uint8_t c2, const Bytes& tokens) {
  // Rows are written as 16-bit values and columns as single bytes. Then come a zero byte and a
  // byte holding the row span: 4 for rows 1 to 4.
  Bytes b;
  Put16(b, r1);
  Put16(b, r2);
  b.push_back(c1);
  b.push_back(c2);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(r2 - r1 + 1));
  Put16(b, static_cast<uint32_t>(tokens.size()));
  b.insert(b.end(), tokens.begin(), tokens.end());
  return {0x04BC, b};
}
Record Array(uint16_t r1, uint16_t r2, uint8_t c1, uint8_t c2, const Bytes& tokens) {
  // The range layout is the same as Shared's, but a 16-bit and a 32-bit zero come before the token
  // length instead of the span byte.
  Bytes b;
  Put16(b, r1);
  Put16(b, r2);
  b.push_back(c1);
  b.push_back(c2);
  Put16(b, 0);
  Put32(b, 0);
  Put16(b, static_cast<uint32_t>(tokens.size()));
  b.insert(b.end(), tokens.begin(), tokens.end());
  return {0x0221, b};
}

Bytes Ranges(uint16_t count, std::vector<std::array<uint16_t, 4>> ranges) {
  Bytes b;
  // The count is written as given, not taken from ranges.size(). Each range is four 16-bit values,
  // so {11, 12, 0, 1} as a merged range is A12:B13.
  Put16(b, count);
  for (auto& r : ranges)
    for (uint16_t v : r) Put16(b, v);
  return b;
}

// The tokens of the formula at a cell, after reading a saved file.
Bytes TokensAt(const TqvBiffSheet& s, uint16_t row, uint16_t col) {
  // A cell without a formula gives an empty vector. Otherwise the first record of the formula is
  // read with the same layout Formula writes.
  const TqvBiffFormula* f = s.FindFormula(row, col);
  if (!f) return {};
  auto d = s.FormulaRecords.Data(f->FirstRecord);
  // Reads the token length as two little-endian bytes at 20 and 21.
  size_t cce = d[20] | (d[21] << 8);
  return Bytes(d.begin() + 22, d.begin() + 22 + static_cast<ptrdiff_t>(cce));
}

std::vector<std::pair<uint16_t, Bytes>> RecordsOfType(const TqvBiffRecordList& list, uint16_t type) {
  // Copies the data of every record of the given type, in list order, so a test can count records
  // and read fixed offsets in them.
  std::vector<std::pair<uint16_t, Bytes>> out;
  for (size_t i = 0; i < list.Count(); ++i)
    if (list.Type(i) == type) out.push_back({type, Bytes(list.Data(i).begin(), list.Data(i).end())});
  return out;
}

}  // namespace

TEST(XlsEdit, FormulasNamesAndRangesAfterRowDeletion) {
  // Sheet "数据": A1:A10 numbers; B2:B5 a shared formula =A(n-1)*2 (B2 is
  // its first cell); C3 =A9; C2 =SUM(A1:A10); D3:D4 an array formula over
  // A1:A2; merged A12:B13 and A4:B4; a hyperlink on A9 and one on A5.
  // Sheet "汇总": =数据!A8 through EXTERNSHEET entry 0. A name "区域" =
  // 数据!$A$6:$A$9.
  std::vector<Record> cells;
  // Row r holds r + 1, so a value names its original row. After the deletion, A4 holding 6 shows
  // that rows 3 and 4 went.
  for (uint16_t r = 0; r < 10; ++r) cells.push_back(Number(r, 0, r + 1));
  Bytes sharedTokens = Cat({Ref(0x2C, 0xFFFF, 0xC0FF), {0x1E, 2, 0}, {0x05}});  // A(row-1) * 2
  // Each group cell's cached result is its row times 2. For example, B3 (row 2) is A2*2 = 4.
  cells.push_back(Formula(1, 1, 2, Exp(1, 1), 0x0008));
  cells.push_back(Shared(1, 4, 1, 1, sharedTokens));
  for (uint16_t r = 2; r < 5; ++r) cells.push_back(Formula(r, 1, r * 2, Exp(1, 1), 0x0008));
  cells.push_back(Formula(2, 2, 9, Ref(0x44, 8, 0xC000)));
  cells.push_back(Formula(1, 2, 55, Cat({Area(0x25, 0, 9, 0, 0), {0x19, 0x10, 0, 0}})));
  cells.push_back(Formula(2, 3, 4, Exp(2, 3)));
  cells.push_back(Array(2, 3, 3, 3, Area(0x65, 0, 1, 0, 0)));
  cells.push_back(Formula(3, 3, 5, Exp(2, 3)));
  cells.push_back(Rec(0x00E5, Ranges(2, {{11, 12, 0, 1}, {3, 3, 0, 1}})));
  Bytes link;
  // The link covers rows 8 to 8 and columns 0 to 0, which is A9. link2 sets its first and last row
  // to 4, which is A5.
  for (uint16_t v : {8, 8, 0, 0}) Put16(link, v);
  link.resize(link.size() + 24, 0);  // link class and options: not read here
  cells.push_back(Rec(0x01B8, link));
  Bytes link2 = link;
  link2[0] = link2[2] = 4;
  cells.push_back(Rec(0x01B8, link2));

  Bytes extern3d;
  Put16(extern3d, 1);
  // There is one entry, with all three words zero. Both the formula on 汇总 and the name refer to it
  // as index 0, which leads to sheet 数据.
  for (uint16_t v : {0, 0, 0}) Put16(extern3d, v);
  Bytes supbook;
  Put16(supbook, 2);
  Put16(supbook, 0x0401);
  Bytes name{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::u16string nameText = u"区域";
  // Byte 3 of the 14-byte header holds the name's length and byte 4 its token length. The byte 1
  // and the wide text follow, then the tokens. This is why the check below takes the tokens from
  // the record's end.
  name[3] = static_cast<uint8_t>(nameText.size());
  Bytes nameTokens = Cat({{0x3B}, {0, 0}, {5, 0, 8, 0, 0, 0, 0, 0}});  // ptgArea3d ixti 0 rows 5..8 col A
  name[4] = static_cast<uint8_t>(nameTokens.size());
  name.push_back(1);
  xlstest::PutWide(name, nameText);
  name.insert(name.end(), nameTokens.begin(), nameTokens.end());
  std::vector<Record> globals{Rec(0x01AE, supbook), Rec(0x0017, extern3d), Rec(0x0018, name)};
  // This is =数据!A8: index 0, row 7, column 0. After rows 3 and 4 go, row 7 must become 5.
  std::vector<Record> summary{Formula(0, 0, 8, Cat({{0x3A}, {0, 0}, {7, 0}, {0, 0}}))};
  Bytes stream = xlstest::WorkbookStream(0x0600, globals, {{u"数据", "", cells}, {u"汇总", "", summary}});
  stream.resize(std::max<size_t>(stream.size(), 4096), 0);

  TempDir dir("xlsw-formulas");
  fs::path in = dir / "formulas.xls", out = dir / "after.xls";
  WriteBytes(in, xlstest::CompoundFile({{u"Workbook", stream}}).File);
  auto doc = TqvXlsDocument::Open(in.string());
  doc->DeleteRows(0, {3, 4});  // A4:A5 (values 4 and 5)
  TqvXlsSaveReport report = doc->SaveAs(out.string());
  // The array group D3:D4 is cut by the deletion, since D4 is row 3. The D3 that stays can no
  // longer be a formula, so it keeps its cached value 4.
  EXPECT_EQ(report.FormulasToValues, 1);  // the array formula's cell that stays

  auto book = TqvBiffWorkbook::Load(ReadBytes(out));
  const TqvBiffSheet& s = *book->Sheets[0];
  // The shared formula's cells that stay have their own tokens: B2 =A1*2,
  // B3 =A2*2; B4:B5 went with their rows.
  EXPECT_EQ(TokensAt(s, 1, 1), Cat({Ref(0x2C - 8, 0, 0xC000), {0x1E, 2, 0}, {0x05}}));
  EXPECT_EQ(TokensAt(s, 2, 1), Cat({Ref(0x24, 1, 0xC000), {0x1E, 2, 0}, {0x05}}));
  // Row 3 now holds the old row 5, whose column B had no formula.
  EXPECT_EQ(s.FindFormula(3, 1), nullptr);             // was B6, no formula
  // Row 8 minus the two deleted rows above it gives 6.
  EXPECT_EQ(TokensAt(s, 2, 2), Ref(0x44, 6, 0xC000));  // =A9 is now =A7
  // SUM's rows 0..9 lose two rows and become 0..7.
  EXPECT_EQ(TokensAt(s, 1, 2), Cat({Area(0x25, 0, 7, 0, 0), {0x19, 0x10, 0, 0}}));
  // The array formula cut by the deletion keeps its value.
  EXPECT_EQ(s.FindFormula(2, 3), nullptr);
  ASSERT_NE(s.Find(2, 3), nullptr);
  EXPECT_EQ(s.Find(2, 3)->Number, 4);
  // No SHRFMLA records remain, since every group cell that stayed got its own tokens.
  EXPECT_TRUE(RecordsOfType(s.FormulaRecords, 0x04BC).empty());
  // Merged A12:B13 moved up; A4:B4 went. The link on A9 moved to A7, the
  // one on A5 went.
  ASSERT_EQ(s.MergedCells.size(), 1u);
  // Rows 11..12 become 9..10. A4:B4 lay wholly in a deleted row and was dropped.
  EXPECT_EQ(s.MergedCells[0].FirstRow, 9);
  EXPECT_EQ(s.MergedCells[0].LastRow, 10);
  auto links = RecordsOfType(s.Records, 0x01B8);
  ASSERT_EQ(links.size(), 1u);
  // Bytes 0 and 2 hold the link's first and last row: 8 becomes 6. The link on A5 was in a deleted
  // row and is gone.
  EXPECT_EQ(links[0].second[0], 6);
  EXPECT_EQ(links[0].second[2], 6);
  // The other sheet's 3-D reference and the name follow.
  EXPECT_EQ(TokensAt(*book->Sheets[1], 0, 0), Cat({{0x3A}, {0, 0}, {5, 0}, {0, 0}}));
  auto names = RecordsOfType(book->Globals, 0x0018);
  ASSERT_EQ(names.size(), 1u);
  Bytes nt(names[0].second.end() - static_cast<ptrdiff_t>(nameTokens.size()), names[0].second.end());
  // The name's rows 5..8 became 3..6, with its columns kept.
  EXPECT_EQ(nt, Cat({{0x3B}, {0, 0}, {3, 0, 6, 0, 0, 0, 0, 0}}));
  // Cells moved: A4 holds 6 now.
  EXPECT_EQ(s.Find(3, 0)->Number, 6);
}

TEST(XlsEdit, SettingAFormulaCellKeepsTheOtherCellsOfItsGroup) {
  std::vector<Record> cells;
  // Column A holds 1 to 4. The group B1:B4 computes A(row)*3, with offsets of row 0 and column -1
  // from the cell.
  for (uint16_t r = 0; r < 4; ++r) cells.push_back(Number(r, 0, r + 1));
  Bytes sharedTokens = Cat({Ref(0x2C, 0, 0xC0FF), {0x1E, 3, 0}, {0x05}});  // A(row) * 3 in column B
  cells.push_back(Formula(0, 1, 3, Exp(0, 1), 0x0008));
  cells.push_back(Shared(0, 3, 1, 1, sharedTokens));
  for (uint16_t r = 1; r < 4; ++r) cells.push_back(Formula(r, 1, (r + 1) * 3, Exp(0, 1), 0x0008));
  Bytes stream = xlstest::WorkbookStream(0x0600, {}, {{u"S", "", cells}});
  stream.resize(std::max<size_t>(stream.size(), 4096), 0);
  TempDir dir("xlsw-shared");
  fs::path in = dir / "in.xls", out = dir / "out.xls";
  WriteBytes(in, xlstest::CompoundFile({{u"Workbook", stream}}).File);

  auto doc = TqvXlsDocument::Open(in.string());
  EXPECT_TRUE(doc->IsFormula(0, 0, 1));
  doc->SetNumber(0, 0, 1, 100);  // the group's first cell, which holds the shared tokens
  EXPECT_FALSE(doc->IsFormula(0, 0, 1));
  EXPECT_TRUE(doc->IsFormula(0, 2, 1));
  // Zero shows that no other cell of the group was turned into a value on save.
  EXPECT_EQ(doc->SaveAs(out.string()).FormulasToValues, 0);
  auto book = TqvBiffWorkbook::Load(ReadBytes(out));
  const TqvBiffSheet& s = *book->Sheets[0];
  EXPECT_EQ(s.Find(0, 1)->Number, 100);
  // Row r gets an absolute row r in column 0, with the relative bits. This is the shared offset of
  // row 0 and column -1 applied to cell (r, 1).
  for (uint16_t r = 1; r < 4; ++r) EXPECT_EQ(TokensAt(s, r, 1), Cat({Ref(0x24, r, 0xC000), {0x1E, 3, 0}, {0x05}})) << r;
}

TEST(XlsEdit, FormatKindsAndTypedInput) {
  struct Kind {
    const char* format;
    TqvXlsFormatKind kind;
  } kinds[] = {
      {"General", TqvXlsFormatKind::General},
      {"0.00", TqvXlsFormatKind::Number},
      {"@", TqvXlsFormatKind::Text},
      {"yyyy-mm-dd", TqvXlsFormatKind::Date},
      {"yyyy\"年\"m\"月\"d\"日\"", TqvXlsFormatKind::Date},
      {"h:mm:ss", TqvXlsFormatKind::Time},
      {"[h]:mm", TqvXlsFormatKind::Time},
      {"yyyy/m/d h:mm", TqvXlsFormatKind::DateTime},
      {"[Red]#,##0.00;\"d\"", TqvXlsFormatKind::Number},
      {"mmm", TqvXlsFormatKind::Date},
      {"\"days\" 0", TqvXlsFormatKind::Number},
  };
  // Quoted literals do not count as date codes. So "\"days\" 0" and a section with "d" in quotes
  // stay Number. [h] and h:mm parts give Time, a lone mmm is Date, and date plus time parts give
  // DateTime.
  for (const Kind& k : kinds) EXPECT_EQ(XlsFormatKindOf(A(k.format)), k.kind) << k.format;
  EXPECT_EQ(XlsFormatKindOf(XlsBuiltinFormat(14)), TqvXlsFormatKind::Date);
  EXPECT_EQ(XlsFormatKindOf(XlsBuiltinFormat(31)), TqvXlsFormatKind::Date);
  EXPECT_EQ(XlsFormatKindOf(XlsBuiltinFormat(22)), TqvXlsFormatKind::DateTime);

  auto doc = TqvXlsDocument::CreateNew({"S"});
  struct Input {
    const char* typed;
    TqvCellKind kind;
    const char* text;
  } inputs[] = {
      {"12.50", TqvCellKind::Number, "12.5"},
      {"007", TqvCellKind::Number, "7"},
      {"'007", TqvCellKind::String, "007"},
      {"true", TqvCellKind::Boolean, "TRUE"},
      {"2008-05-01", TqvCellKind::Number, "39569"},
      {"A001", TqvCellKind::String, "A001"},
      {"", TqvCellKind::Blank, ""},
  };
  // Every input overwrites the same cell A1, so kind and text reflect only the latest one. "007"
  // becomes the number 7 while "'007" keeps the text. "true" shows as TRUE, the date becomes day
  // 39569, and "" blanks the cell.
  for (const Input& in : inputs) {
    doc->SetInput(0, 0, 0, in.typed);
    EXPECT_EQ(doc->CellKind(0, 0, 0), in.kind) << in.typed;
    EXPECT_EQ(doc->CellText(0, 0, 0), in.text) << in.typed;
  }
  doc->SetInput(0, 1, 0, "2008-05-01");
  // The new cell shows as a date, so typing a date also gave it a date format.
  EXPECT_EQ(doc->DisplayText(0, 1, 0), "2008-05-01");
  // Rows are 0 to 65535 and columns 0 to 255. One past either limit throws EqvError.
  EXPECT_THROW(doc->SetText(0, 65536, 0, "x"), EqvError);
  EXPECT_THROW(doc->SetText(0, 0, 256, "x"), EqvError);
}

TEST(XlsEdit, Biff5WorkbookIsSavedAsBiff8) {
  if (!HaveXlrd()) GTEST_SKIP() << "xlrd is not at hand";
  // An Excel 95 workbook in code page 936: fonts, a date format, style and
  // cell XFs, text, numbers, a date, a Boolean and a formula with a text
  // result, column widths and a row height.
  auto gbk = [](const char* utf8) {
    std::string a = Utf8ToAnsi(utf8);  // GB18030 = GBK for these characters
    return Bytes(a.begin(), a.end());
  };
  auto font = [&](uint16_t weight) {
    Bytes b;
    // The weight is the fourth word, at bytes 6-7. This is where the check at the end looks for
    // 700.
    for (uint32_t v : {200u, 0u, 0x7FFFu, static_cast<uint32_t>(weight), 0u}) Put16(b, v);
    b.insert(b.end(), {0, 0, 134, 0});
    Bytes name = gbk("宋体");
    b.push_back(static_cast<uint8_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    return Rec(0x0031, b);
  };
  auto xf = [](uint16_t format, bool style, uint16_t used) {
    Bytes b;
    Put16(b, 0);
    Put16(b, format);
    Put16(b, style ? 0xFFF5 : 0x0001);
    Put16(b, 0x0020 | used);
    Put32(b, 0x20C0);
    Put32(b, 0);
    return Rec(0x00E0, b);
  };
  // The bytes 0xA8 0x03 read little-endian are 936, the code page. There are four regular fonts
  // and then one bold font of weight 700.
  std::vector<Record> globals{Rec(0x0042, {0xA8, 0x03}), font(400), font(400), font(400), font(400), font(700)};
  Bytes format;
  Put16(format, 164);
  format.push_back(10);
  xlstest::PutBytes(format, "yyyy-mm-dd");
  globals.push_back(Rec(0x041E, format));
  // Fifteen style XFs come first, so the cell XFs are 15 (General) and 16 (format 164,
  // yyyy-mm-dd). The date cell below uses 16.
  for (int i = 0; i < 15; ++i) globals.push_back(xf(0, true, 0));
  globals.push_back(xf(0, false, 0));
  globals.push_back(xf(164, false, 0x0400));
  // In this version a text cell is a 16-bit byte count followed by the code page bytes, with no
  // flag byte.
  auto label = [&](uint16_t r, uint16_t c, const char* utf8) {
    Bytes b = xlstest::Cell(r, c);
    Bytes t = gbk(utf8);
    Put16(b, static_cast<uint32_t>(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    return Rec(0x0204, b);
  };
  Bytes colinfo;
  // Columns 0 to 1 get width 4000. Column 2 has no entry and must read back with the default
  // 8*256+182.
  for (uint32_t v : {0u, 1u, 4000u, 15u, 0u, 0u}) Put16(colinfo, v);
  Bytes row;
  // Row 1 spans columns 0 to 4 and has height 400. Row 0 has no ROW record and reads back as 255.
  for (uint32_t v : {1u, 0u, 4u, 400u, 0u, 0u, 0x0140u, 15u}) Put16(row, v);
  Bytes dims;
  for (uint32_t v : {0u, 2u, 0u, 4u, 0u}) Put16(dims, v);
  Bytes date = xlstest::Cell(1, 1, 16);
  xlstest::PutF64(date, 39569);
  Bytes boolean = xlstest::Cell(1, 2);
  boolean.insert(boolean.end(), {1, 0});
  Bytes formula = xlstest::Cell(1, 3);
  // The text of this result comes in the record result, placed right after the formula in cells.
  formula.insert(formula.end(), {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});  // a text result
  Put16(formula, 0);
  Put32(formula, 0);
  Put16(formula, 3);
  formula.insert(formula.end(), {0x1E, 1, 0});
  Bytes result;
  Bytes resultText{'o', 'k'};  // (readers count a double-byte result differently)
  Put16(result, static_cast<uint32_t>(resultText.size()));
  result.insert(result.end(), resultText.begin(), resultText.end());
  Bytes window2;
  for (uint32_t v : {0x06B6u, 0u, 0u, 0u, 0u}) Put16(window2, v);
  std::vector<Record> cells{Rec(0x007D, colinfo), Rec(0x0200, dims),   Rec(0x0208, row),    label(0, 0, "名称"),
                            Number(0, 1, 2.5),    label(1, 0, "苹果"), Rec(0x0203, date),   Rec(0x0205, boolean),
                            Rec(0x0006, formula), Rec(0x0207, result), Rec(0x023E, window2)};
  xlstest::SheetSpec sheet{u"", "", cells};
  sheet.Name8 = Utf8ToAnsi("数据");
  Bytes stream = xlstest::WorkbookStream(0x0500, globals, {sheet});
  stream.resize(std::max<size_t>(stream.size(), 4096), 0);
  TempDir dir("xlsw-biff5");
  fs::path in = dir / "excel95.xls", out = dir / "saved.xls";
  WriteBytes(in, xlstest::CompoundFile({{u"Book", stream}}).File);
  CommandResult before = XlrdDump(in);
  ASSERT_EQ(before.Status, 0);

  auto doc = TqvXlsDocument::Open(in.string());
  // The one formula is reported as turned into a value, yet xlrd's whole dump must be identical
  // before and after the save.
  EXPECT_EQ(doc->SaveAs(out.string()).FormulasToValues, 1);
  CommandResult after = XlrdDump(out);
  ASSERT_EQ(after.Status, 0);
  EXPECT_EQ(after.Out, before.Out);
  auto book = TqvBiffWorkbook::Load(ReadBytes(out));
  // The saved file is BIFF8 even though the input was version 0x0500.
  EXPECT_EQ(book->BiffVersion, 8);
  EXPECT_EQ(book->Sheets[0]->Name, Utf8ToAnsi("数据"));
  ASSERT_EQ(book->Sheets[0]->Columns.size(), 1u);
  EXPECT_EQ(book->Sheets[0]->Columns[0].Width, 4000);
  auto again = TqvXlsDocument::Open(out.string());
  EXPECT_EQ(again->DisplayText(0, 1, 1), "2008-05-01");
  EXPECT_EQ(again->CellText(0, 1, 3), "ok");
  EXPECT_EQ(again->ColumnWidth(0, 1), 4000);
  EXPECT_EQ(again->ColumnWidth(0, 2), 8 * 256 + 182);
  EXPECT_EQ(again->RowHeight(0, 1), 400);
  EXPECT_EQ(again->RowHeight(0, 0), 255);
  // The row's height moves with it.
  again->DeleteRows(0, {0});
  EXPECT_EQ(again->RowHeight(0, 0), 400);
  EXPECT_EQ(again->RowHeight(0, 1), 255);
  // The header font is still bold, in 宋体.
  bool bold = false;
  // Finds the weight-700 font and checks its name. Byte 14 is the length 2 and byte 15 is the flag
  // 1, followed by 宋 in UTF-16 little-endian. The GBK bytes were written out as wide text.
  for (size_t i = 0; i < book->Globals.Count(); ++i) {
    auto d = book->Globals.Data(i);
    if (book->Globals.Type(i) == 0x0031 && d.size() > 16 && (d[6] | (d[7] << 8)) == 700)
      bold = d[14] == 2 && d[15] == 1 && d[16] == 0x8B && d[17] == 0x5B;  // UTF-16 宋 (U+5B8B)
  }
  EXPECT_TRUE(bold);
}

TEST(XlsEdit, FilesThatCannotBeOpenedSayWhy) {
  TempDir dir("xlsw-open");
  fs::path missing = dir / "missing.xls", text = dir / "text.xls";
  WriteBytes(text, {'n', 'o', 't', ' ', 'x', 'l', 's'});
  struct Case {
    fs::path file;
    std::string reason;
  } cases[] = {{missing, "无法打开文件"}, {text, "不是Excel文件（缺少复合文档文件头）"}};
  for (const Case& c : cases) {
    try {
      TqvXlsDocument::Open(c.file.string());
      ADD_FAILURE() << c.file << " opened";
    } catch (const EqvError& e) {
      // A missing file and a file without the compound document header both raise EqvError. The
      // message is the same prefix with the path, and only the reason after the colon differs.
      EXPECT_EQ(std::string(e.what()), "Excel文件“" + c.file.string() + "”打开失败：" + c.reason);
    }
  }
}
