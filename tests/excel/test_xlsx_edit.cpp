// Correcting and saving .xlsx and .csv files in their own format:
// - references moved by row deletion (a table of formulas, ranges, lists);
// - cell edits and a row deletion in an .xlsx workbook with shared
//   formulas, merged cells, a table, validations, conditional formats, a
//   hyperlink, defined names and a second sheet referring to the first, read
//   back by openpyxl with exactly those edits, every part the edits do not
//   concern copied as stored, and LibreOffice's recalculation showing the
//   moved references and #REF!;
// - .csv round trips in each encoding and separator;
// - the file identity checks and the refusal of a save over a changed file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "XlsxBuilder.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvExcel.h"
#include "qvOverlayDocument.h"
#include "qvWorkbookDocument.h"
#include "qvXlsxRefs.h"
#include "qvZipArchive.h"
#include "test_xls_writer_util.h"

using namespace xlswtest;

namespace {

// Converts a UTF-8 literal to the code page the document calls take, the same conversion Encode
// uses for gb18030.
std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

// Returns what() of any std::exception f throws, or "(no error)" when it throws nothing, so tests
// can compare messages directly.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Builds a deletion map from 0-based indexes of the rows removed.
TqvRowDeletionMap Deleting(std::vector<uint32_t> rows) { return TqvRowDeletionMap{std::move(rows)}; }

TEST(XlsxRefs, FormulasFollowDeletedRows) {
  // Rows 4 and 6 (0-based 3 and 5) of "Data" go.
  TqvRowDeletionMap data = Deleting({3, 5});
  // own is a formula on Data itself, so unqualified references follow the map; other is a formula
  // on another sheet, where only references qualified with Data follow it.
  TqvRefContext own;
  own.Own = &data;
  own.Sheets = {{"Data", &data}};
  TqvRefContext other;
  other.Sheets = {{"Data", &data}};
  // For example B5 (0-based 4) has one deleted row above it and becomes B4, and $B$7 (0-based 6)
  // has two and becomes $B$5. A reference to a deleted row becomes #REF!, and "data!B4" shows that
  // the sheet name matches without regard to case.
  struct Case {
    const TqvRefContext* Context;
    const char* In;
    const char* Out;
  } cases[] = {
      {&own, "B2*2", "B2*2"},
      {&own, "B5+$B$7+B$8", "B4+$B$5+B$6"},
      {&own, "B4+1", "#REF!+1"},
      {&own, "SUM(B2:B9)", "SUM(B2:B7)"},
      {&own, "SUM(B4:B6)", "SUM(B4:B4)"},  // a range that keeps one row
      {&own, "SUM(B4:B4)", "SUM(#REF!)"},
      {&own, "SUM(A:A)+SUM(3:9)", "SUM(A:A)+SUM(3:7)"},
      {&own, "\"B5\"&B5", "\"B5\"&B4"},  // a string is no reference
      {&own, "LOG10(B9)+Other!B9", "LOG10(B7)+Other!B9"},
      {&own, "T1[Col]+[1]Data!B9", "T1[Col]+[1]Data!B9"},  // structured and external references stay
      {&own, "#REF!+#N/A", "#REF!+#N/A"},
      {&other, "B9+Data!B9+data!B4", "B9+Data!B7+#REF!"},
      {&other, "'Data'!$A$1:$C$9", "'Data'!$A$1:$C$7"},
      {&other, "Data:Other!B9", "Data:Other!B9"},  // 3-D references are left as written
  };
  for (const Case& c : cases) EXPECT_EQ(XlsxAdjustFormula(c.In, *c.Context), c.Out) << c.In;

  // The member's relative rows are moved down by ShiftRows before the map applies: B2 becomes B5,
  // then B4 after the deletion, while $C$1 and B$2 keep their absolute rows; B1 becomes B4, which
  // is deleted, so #REF!.
  TqvRefContext shared = own;
  shared.ShiftRows = 3;  // a shared formula's member three rows below its master
  EXPECT_EQ(XlsxAdjustFormula("B2*$C$1+B$2", shared), "B4*$C$1+B$2");
  EXPECT_EQ(XlsxAdjustFormula("B1", shared), "#REF!");

  // A range keeps its unaffected ends and shrinks. A single cell on a deleted row becomes empty,
  // and in an sqref such pieces (A4, C6:D6) are dropped while E10 moves up two rows to E8.
  EXPECT_EQ(XlsxAdjustRange("A2:C9", data), "A2:C7");
  EXPECT_EQ(XlsxAdjustRange("A4", data), "");
  EXPECT_EQ(XlsxAdjustSqref("A4 B2:B9 C6:D6 E10", data), "B2:B7 E8");
  // 16383 is the last 0-based column index of a worksheet.
  EXPECT_EQ(XlsxColumnName(16383), "XFD");
}

// ---------------------------------------------------------------------------

const char kNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char kPkgRel[] = "http://schemas.openxmlformats.org/package/2006/relationships";

// A workbook as Excel writes one: shared strings, a shared formula down a
// column, a calculation chain, a table, validations, conditional formats,
// a hyperlink, merged cells, defined names and a second sheet that refers
// to the first. Its parts, by name.
std::vector<std::pair<std::string, std::string>> FixtureParts() {
  // Data sheet layout: header row 1; rows 2 to 6 hold a to e with B values 1 to 5 and C = B*2 as
  // one shared formula; row 7 has the totals; row 8 is a merged inline string.
  const std::string ns = kNs, rel = kRel;
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  std::string types =
      head + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" +
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet3.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "<Override PartName=\"/xl/tables/table1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\"/>"
      "<Override PartName=\"/xl/calcChain.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
      "</Types>";
  std::string rootRels = head + "<Relationships xmlns=\"" + kPkgRel + "\">" + "<Relationship Id=\"rId1\" Type=\"" +
                         rel + "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                         "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";
  std::string app = head +
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                    "<Application>Microsoft Excel</Application></Properties>";
  std::string workbook =
      head + "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
      "\"><workbookPr/><bookViews><workbookView/></bookViews><sheets>"
      "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Sum\" sheetId=\"2\" r:id=\"rId2\"/>"
      "<sheet name=\"Other\" sheetId=\"3\" r:id=\"rId3\"/></sheets>"
      "<definedNames><definedName name=\"_xlnm.Print_Area\" localSheetId=\"0\">Data!$A$1:$C$8</definedName>"
      "<definedName name=\"Total\">Data!$B$7</definedName></definedNames><calcPr calcId=\"191029\"/></workbook>";
  std::string wbRels = head + "<Relationships xmlns=\"" + kPkgRel + "\">" + "<Relationship Id=\"rId1\" Type=\"" + rel +
                       "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                       "/worksheet\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
                       "/worksheet\" Target=\"worksheets/sheet3.xml\"/><Relationship Id=\"rId4\" Type=\"" + rel +
                       "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId5\" Type=\"" + rel +
                       "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId6\" Type=\"" + rel +
                       "/calcChain\" Target=\"calcChain.xml\"/></Relationships>";
  std::string styles = head + "<styleSheet xmlns=\"" + ns +
                       "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                       "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                       "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/>"
                       "<bottom/><diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" "
                       "fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"2\"><xf "
                       "numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"14\" "
                       "fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
                       "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
                       "</styleSheet>";
  // Shared strings 0 to 8, referred to by index through s() below; count and uniqueCount match the
  // nine entries.
  const char* strings[] = {"名称", "数量", "合计", "a", "b", "c", "d", "e", "总计"};
  std::string sst = head + "<sst xmlns=\"" + ns + "\" count=\"9\" uniqueCount=\"9\">";
  for (const char* s : strings) sst += std::string("<si><t>") + s + "</t></si>";
  sst += "</sst>";
  // Helpers for one cell each: s a shared-string cell, n a number, f a formula with its cached
  // value.
  auto s = [](const char* ref, int index) {
    return std::string("<c r=\"") + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
  };
  auto n = [](const char* ref, int value) {
    return std::string("<c r=\"") + ref + "\"><v>" + std::to_string(value) + "</v></c>";
  };
  auto f = [](const char* ref, const char* formula, int value) {
    return std::string("<c r=\"") + ref + "\"><f>" + formula + "</f><v>" + std::to_string(value) + "</v></c>";
  };
  std::string data = head + "<worksheet xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                     "\"><dimension ref=\"A1:D8\"/><sheetViews><sheetView workbookViewId=\"0\"><selection "
                     "activeCell=\"B6\" sqref=\"B6\"/></sheetView></sheetViews><sheetFormatPr "
                     "defaultRowHeight=\"15\"/><sheetData>";
  data += "<row r=\"1\">" + s("A1", 0) + s("B1", 1) + s("C1", 2) + "</row>";
  data += "<row r=\"2\">" + s("A2", 3) + n("B2", 1) +
          "<c r=\"C2\"><f t=\"shared\" ref=\"C2:C6\" si=\"0\">B2*2</f><v>2</v></c></row>";
  for (int r = 3; r <= 6; ++r) {
    std::string row = std::to_string(r);
    // A3 to A6 take strings 4 to 7 (b to e), B3 to B6 hold r-1 (2 to 5), and C caches 2*(r-1).
    data += "<row r=\"" + row + "\">" + s(("A" + row).c_str(), r + 1) + n(("B" + row).c_str(), r - 1) + "<c r=\"C" +
            row + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(2 * (r - 1)) + "</v></c></row>";
  }
  // C7 refers to B4, the row Correct deletes, so it must become #REF!+1. D7 uses style 1, the
  // cellXfs entry with numFmtId 14, which makes 45000 display as a date.
  data += "<row r=\"7\">" + s("A7", 8) + f("B7", "SUM(B2:B6)", 15) + f("C7", "B4+1", 4) +
          "<c r=\"D7\" s=\"1\"><v>45000</v></c></row>";
  data += "<row r=\"8\"><c r=\"A8\" t=\"inlineStr\"><is><t>合并</t></is></c></row>";
  // The merge, conditional format and hyperlink on row 4 sit on the deleted row and must vanish,
  // while those below it or spanning it move or shrink (expected: merge A7:B7, link A5, validation
  // B2:B5, format C2:C5).
  data +=
      "</sheetData><mergeCells count=\"2\"><mergeCell ref=\"A8:B8\"/><mergeCell ref=\"A4:B4\"/></mergeCells>"
      "<conditionalFormatting sqref=\"C2:C6\"><cfRule type=\"cellIs\" priority=\"1\" operator=\"greaterThan\">"
      "<formula>5</formula></cfRule></conditionalFormatting><conditionalFormatting sqref=\"A4\"><cfRule "
      "type=\"expression\" priority=\"2\"><formula>A4&lt;&gt;\"\"</formula></cfRule></conditionalFormatting>"
      "<dataValidations count=\"1\"><dataValidation type=\"whole\" allowBlank=\"1\" sqref=\"B2:B6\"><formula1>0"
      "</formula1><formula2>1000</formula2></dataValidation></dataValidations><hyperlinks><hyperlink ref=\"A6\" "
      "location=\"Sum!A1\" display=\"Sum\"/><hyperlink ref=\"A4\" location=\"Sum!A1\" display=\"Sum\"/></hyperlinks>"
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
      "<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts></worksheet>";
  // Links the table part to sheet1 under rId1, the id the worksheet's tablePart uses.
  std::string dataRels = head + "<Relationships xmlns=\"" + kPkgRel + "\"><Relationship Id=\"rId1\" Type=\"" + rel +
                         "/table\" Target=\"../tables/table1.xml\"/></Relationships>";
  // Table T1 covers A1:C6, so deleting row 4 must shrink it to A1:C5.
  std::string table = head + "<table xmlns=\"" + ns +
                      "\" id=\"1\" name=\"T1\" displayName=\"T1\" ref=\"A1:C6\"><autoFilter ref=\"A1:C6\"/>"
                      "<tableColumns count=\"3\"><tableColumn id=\"1\" name=\"名称\"/><tableColumn id=\"2\" "
                      "name=\"数量\"/><tableColumn id=\"3\" name=\"合计\"/></tableColumns><tableStyleInfo "
                      "name=\"TableStyleMedium2\" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" "
                      "showColumnStripes=\"0\"/></table>";
  // Sum refers to Data cells above, on and below the deleted row: B5 becomes B4, B2:B6 becomes
  // B2:B5, B4 becomes #REF!, and the quoted 'Data'!B7 becomes B6.
  std::string sum = head + "<worksheet xmlns=\"" + ns + "\"><sheetData><row r=\"1\">" + f("A1", "Data!B5", 4) +
                    "</row><row r=\"2\">" + f("A2", "SUM(Data!B2:B6)", 15) + "</row><row r=\"3\">" +
                    f("A3", "Data!B4", 3) + "</row><row r=\"4\">" + f("A4", "'Data'!B7", 15) +
                    "</row></sheetData></worksheet>";
  // Other refers to no sheet and has no edits in Correct, so its part must be copied as stored.
  std::string other =
      head + "<worksheet xmlns=\"" + ns + "\"><sheetData><row r=\"1\">" + n("A1", 7) + "</row></sheetData></worksheet>";
  // The calculation chain lists the formula cells; after the save it must be gone, since rows and
  // formulas changed.
  std::string chain = head + "<calcChain xmlns=\"" + ns +
                      "\"><c r=\"C2\" i=\"1\"/><c r=\"C3\"/><c r=\"C4\"/><c r=\"C5\"/><c r=\"C6\"/><c r=\"B7\"/>"
                      "<c r=\"C7\"/><c r=\"A1\" i=\"2\"/><c r=\"A2\"/><c r=\"A3\"/><c r=\"A4\"/></calcChain>";
  return {{"[Content_Types].xml", types},
          {"_rels/.rels", rootRels},
          {"docProps/app.xml", app},
          {"xl/workbook.xml", workbook},
          {"xl/_rels/workbook.xml.rels", wbRels},
          {"xl/styles.xml", styles},
          {"xl/sharedStrings.xml", sst},
          {"xl/worksheets/sheet1.xml", data},
          {"xl/worksheets/_rels/sheet1.xml.rels", dataRels},
          {"xl/tables/table1.xml", table},
          {"xl/worksheets/sheet2.xml", sum},
          {"xl/worksheets/sheet3.xml", other},
          {"xl/calcChain.xml", chain}};
}

// Packs the parts in the order FixtureParts lists them and writes the archive to file.
void WriteFixture(const fs::path& file) {
  qvtest::ZipBuilder zip;
  for (const auto& [name, text] : FixtureParts()) zip.Add(name, text);
  std::string bytes = zip.Bytes();
  WriteBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Each entry's stored bytes (compressed as they are in the file), by name.
std::map<std::string, std::string> StoredEntries(const fs::path& file) {
  // Each entry is sliced raw from the archive, from DataOffset for CompressedSize bytes, so equal
  // strings mean an entry was copied without being decompressed and compressed again.
  TqvZipArchive zip(TqvFileBytes::FromFile(file.string()));
  std::map<std::string, std::string> out;
  for (const TqvZipEntry& e : zip.Entries())
    out[e.Name] = std::string(reinterpret_cast<const char*>(zip.Bytes().Data() + e.DataOffset), e.CompressedSize);
  return out;
}

class XlsxEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name is part of the folder, so tests of this class never share a workbook.
    Dir = fs::temp_directory_path() / ("qv_xlsx_edit_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    File = Dir / "book.xlsx";
    WriteFixture(File);
  }
  void TearDown() override { fs::remove_all(Dir); }

  // The corrections a user makes: one line deleted, cells typed.
  void Correct(TqvWorkbookDocument& doc) {
    // FindSheet("data") finding sheet 0 shows that sheet names match without regard to case.
    ASSERT_EQ(doc.SheetCount(), 3);
    ASSERT_EQ(doc.FindSheet("data"), 0);
    // Row indexes after this call refer to the rows left: 0-based row 3 is now "d" and row 4 is
    // "e".
    doc.DeleteRows(0, {3});  // line 4, "c"
    // The edits, in order: B2 = 10; A3 a new text; A2 a text the shared strings already hold; B5
    // (e) = 50; D2 a date; E3 a boolean; B3 emptied; C7 with a leading apostrophe, stored as the
    // text 0012.
    doc.SetInput(0, 1, 1, "10");
    doc.SetInput(0, 2, 0, A("新名"));  // a text not yet in the shared strings
    doc.SetInput(0, 1, 0, "b");        // one that is
    doc.SetInput(0, 4, 1, "50");       // line 5 now: "e", below the deleted line
    doc.SetInput(0, 1, 3, "2024-01-05");
    doc.SetInput(0, 2, 4, "true");
    doc.SetInput(0, 2, 1, "");
    doc.SetInput(0, 6, 2, "'0012");  // in the merged line, as text
  }

  fs::path Dir, File;
};

TEST_F(XlsxEdit, EditsAndDeletionsReadBackByOpenpyxl) {
  auto doc = OpenWorkbookDocument(File.string());
  Correct(*doc);
  // The view shows the corrections before they are saved.
  EXPECT_EQ(doc->RowCount(0), 7);
  EXPECT_EQ(doc->CellText(0, 3, 0), "d");
  EXPECT_EQ(doc->CellText(0, 4, 1), "50");
  EXPECT_EQ(doc->DisplayText(0, 1, 3), "2024-01-05");
  EXPECT_EQ(doc->CellText(0, 2, 4), "TRUE");
  EXPECT_EQ(doc->DisplayText(0, 5, 3), "2023-03-15");
  EXPECT_TRUE(doc->Modified());
  const auto before = StoredEntries(File);
  doc->Save();
  EXPECT_FALSE(doc->Modified());

  // Only the parts the corrections concern are new; the rest is copied as
  // stored, and the calculation chain is gone.
  const auto after = StoredEntries(File);
  // Every part that changed; all others, including docProps, the root relationships, sheet3 and
  // sheet1's relationships, must come back with the same stored bytes.
  const std::set<std::string> rewritten = {
      "[Content_Types].xml",  "xl/_rels/workbook.xml.rels", "xl/workbook.xml",          "xl/styles.xml",
      "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml",   "xl/worksheets/sheet2.xml", "xl/tables/table1.xml"};
  for (const auto& [name, stored] : before) {
    if (name == "xl/calcChain.xml") {
      EXPECT_EQ(after.count(name), 0u);
    } else if (!rewritten.count(name)) {
      ASSERT_EQ(after.count(name), 1u) << name;
      EXPECT_EQ(after.at(name), stored) << name;
    } else {
      // A part in the rewritten set must really differ, so the set cannot list parts the save
      // leaves alone.
      EXPECT_NE(after.at(name), stored) << name;
    }
  }

  // Our own reader and the document read the saved file as the view showed it.
  auto again = OpenWorkbookDocument(File.string());
  // Five columns cover A to E, the widest the edits reach.
  for (int r = 0; r < doc->RowCount(0); ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(again->CellText(0, r, c), doc->CellText(0, r, c)) << r << "," << c;

  // The openpyxl comparison is skipped only after our own reader's checks have run.
  if (RunCommand(std::string(kPython) + " -c 'import openpyxl' 2>/dev/null").Status != 0)
    GTEST_SKIP() << "python3-openpyxl is not installed";
  CommandResult dump =
      RunCommand(std::string(kPython) + " " + Quote(std::string(QV_SOURCE_DIR) + "/tests/excel/xlsx_edit_dump.py") +
                 " " + Quote(File.string()));
  ASSERT_EQ(dump.Status, 0);
  nlohmann::json got = nlohmann::json::parse(dump.Out);
  // Shared formula members are expanded per row (=B3*2 and so on). B3 is absent because Correct
  // emptied it, and E3 is the typed boolean.
  nlohmann::json want = nlohmann::json::parse(R"J({
    "Data": {"cells": {"A1": "名称", "B1": "数量", "C1": "合计",
                       "A2": "b", "B2": "10", "C2": "=B2*2", "D2": "2024-01-05",
                       "A3": "新名", "C3": "=B3*2", "E3": "TRUE",
                       "A4": "d", "B4": "4", "C4": "=B4*2",
                       "A5": "e", "B5": "50", "C5": "=B5*2",
                       "A6": "总计", "B6": "=SUM(B2:B5)", "C6": "=#REF!+1", "D6": "2023-03-15",
                       "A7": "合并", "C7": "0012"},
             "merged": ["A7:B7"], "validations": ["B2:B5"], "formats": ["C2:C5"], "links": ["A5"],
             "tables": {"T1": "A1:C5"}, "print_area": ["$A$1:$C$7"]},
    "Sum": {"cells": {"A1": "=Data!B4", "A2": "=SUM(Data!B2:B5)", "A3": "=#REF!", "A4": "='Data'!B6"},
            "merged": [], "validations": [], "formats": [], "links": [], "tables": {}, "print_area": null},
    "Other": {"cells": {"A1": "7"},
              "merged": [], "validations": [], "formats": [], "links": [], "tables": {}, "print_area": null},
    "names": {"Total": "Data!$B$6"}
  })J");
  // dump(1) prints the received JSON indented, so a mismatch shows which sheet and key differ.
  EXPECT_EQ(got, want) << got.dump(1);
}

TEST_F(XlsxEdit, LibreOfficeRecalculatesMovedReferences) {
  if (RunCommand("command -v soffice >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "LibreOffice is not installed";
  auto doc = OpenWorkbookDocument(File.string());
  Correct(*doc);
  doc->Save();
  fs::path profile = Dir / "lo-profile";
  // Each sheet is written to Dir as book-<sheet>.csv, the names the sheet lambda reads.
  std::string command = "cd " + Quote(Dir.string()) + " && soffice -env:UserInstallation=file://" + profile.string() +
                        " --headless --convert-to "
                        "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1' --outdir " +
                        Quote(Dir.string()) + " " + Quote(File.string()) + " >/dev/null 2>&1";
  ASSERT_EQ(RunCommand(command).Status, 0);
  auto sheet = [&](const std::string& name) {
    std::vector<uint8_t> b = ReadBytes(Dir / ("book-" + name + ".csv"));
    return std::string(b.begin(), b.end());
  };
  // LibreOffice calculates the formulas whose cached values went (the ones
  // whose references moved); it keeps the others' values, where Excel,
  // told to calculate on opening, renews them all (C2 and C3 would be 20
  // and 0).
  EXPECT_EQ(sheet("Data"),
            "名称,数量,合计,,\n"
            "b,10,2,01/05/2024,\n"
            "新名,,4,,TRUE\n"
            "d,4,8,,\n"
            "e,50,100,,\n"
            "总计,64,#REF!,03/15/2023,\n"
            "合并,,0012,,\n");
  // Sum!A1 is Data!B4 = 4, A2 and A4 are the new total 64, and A3 referred to the deleted row.
  EXPECT_EQ(sheet("Sum"), "4\n64\n#REF!\n64\n");
}

TEST_F(XlsxEdit, RefusesAFileChangedSinceItWasChecked) {
  // The identity of the file at the time of its check. Passing it to OpenWorkbookDocument binds
  // the document to that state of the file.
  TqvFileIdentity checked = FileIdentityOf(File.string());
  // Opened as the file checked: a save over a file changed since is refused.
  auto doc = OpenWorkbookDocument(File.string(), &checked);
  doc->SetInput(0, 1, 1, "9");
  auto bytes = ReadBytes(File);
  // Appending one byte is enough to change the file's identity.
  bytes.push_back(0);
  WriteBytes(File, bytes);
  EXPECT_NE(Message([&] { doc->Save(); }).find("文件在检查后已被其它程序修改，请重新检查"), std::string::npos);
  // The refused save left the other program's bytes untouched.
  EXPECT_EQ(ReadBytes(File), bytes);
  // Opening with the stale identity is refused as well, with exactly the message and no more.
  EXPECT_EQ(Message([&] { OpenWorkbookDocument(File.string(), &checked); }),
            "文件在检查后已被其它程序修改，请重新检查");
  // Saved elsewhere, the corrections are there.
  doc->SaveAs((Dir / "copy.xlsx").string());
  EXPECT_EQ(OpenWorkbookDocument((Dir / "copy.xlsx").string())->CellText(0, 1, 1), "9");
}

TEST_F(XlsxEdit, TheSheetTablesReadTheSavedWorkbook) {
  auto doc = OpenWorkbookDocument(File.string());
  // Other has only A1, so row 3 lies beyond its last row; the next input mixes XML special
  // characters with text shaped like an OOXML _xHHHH_ escape, which must come back unchanged.
  doc->SetInput(2, 3, 2, A("新行"));  // a row beyond the sheet's last
  doc->SetInput(2, 0, 1, "x<&>\"_x0041_");
  doc->Save();
  // A second reader, not the document, reads the saved file. Its CellText takes the column first,
  // then the row: CellText(1, 0) is the cell SetInput(2, 0, 1) set.
  TqvExcelWorkBook book(File.string());
  book.Open();
  std::unique_ptr<TqvExcelSheet> other = book.GetSheet("Other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->CellText(1, 0), "x<&>\"_x0041_");
  EXPECT_EQ(other->CellText(2, 3), A("新行"));
  EXPECT_EQ(other->CellText(0, 0), "7");
}

// Every workbook Excel wrote in the corpus: a line deleted in every sheet
// and cells typed, saved, and read back as the view showed it.
TEST(XlsxEditCorpus, ExcelWorkbooksReadBackAsShown) {
  const fs::path corpus = kShared / "corpus/xlsx-excel";
  if (!fs::exists(corpus)) GTEST_SKIP() << "the shared corpus is not at hand";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() != ".xlsx" && entry.path().extension() != ".xlsm") continue;
    std::vector<uint8_t> bytes = ReadBytes(entry.path());
    std::unique_ptr<TqvOverlayDocument> doc;
    try {
      doc = OpenXlsxDocument(bytes, entry.path().string());
    } catch (const EqvError&) {
      continue;  // what the reader refuses (encrypted files) the oracle test covers
    }
    ++files;
    for (int s = 0; s < doc->SheetCount(); ++s) {
      // In each sheet: the second row deleted, then B3 and A4 typed, so the edits land on rows
      // that moved.
      doc->DeleteRows(s, {1});
      doc->SetInput(s, 2, 1, A("改过"));
      doc->SetInput(s, 3, 0, "42");
    }
    std::vector<uint8_t> saved;
    // Saved to memory and reopened from those bytes, so the corpus files themselves are never
    // changed.
    ASSERT_NO_THROW(saved = doc->SaveToBytes()) << entry.path();
    std::unique_ptr<TqvOverlayDocument> again;
    ASSERT_NO_THROW(again = OpenXlsxDocument(saved, "again.xlsx")) << entry.path();
    ASSERT_EQ(again->SheetCount(), doc->SheetCount()) << entry.path();
    for (int s = 0; s < doc->SheetCount(); ++s) {
      ASSERT_EQ(again->RowCount(s), doc->RowCount(s)) << entry.path() << " " << s;
      // At most 300 rows and 40 columns per sheet are compared, which bounds the run time over the
      // whole corpus.
      const int rows = std::min(doc->RowCount(s), 300), cols = std::min(doc->ColCount(s), 40);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          // A formula whose references moved lost its cached result.
          if (doc->IsFormula(s, r, c) && again->CellText(s, r, c).empty()) continue;
          ASSERT_EQ(again->CellText(s, r, c), doc->CellText(s, r, c))
              << entry.path() << " " << s << ":" << r << "," << c;
        }
    }
  }
  // More than 900 files must have opened, so a corpus the reader refuses almost entirely cannot
  // pass.
  EXPECT_GT(files, 900);
}

// ---------------------------------------------------------------------------

struct CsvCase {
  // One CSV round trip: the file name also becomes the sheet's name.
  const char* Name;
  std::string Original;  // UTF-8 text before encoding
  std::string Encoding;  // utf8, bom, gb18030, utf16
  std::string Expected;  // after the corrections
};

// bom prefixes the UTF-8 byte order mark; utf16 writes FF FE, then each UTF-16 unit low byte
// first; any other name leaves the UTF-8 text as it is.
std::string Encode(const std::string& utf8, const std::string& encoding) {
  if (encoding == "bom") return "\xEF\xBB\xBF" + utf8;
  if (encoding == "gb18030") return Utf8ToAnsi(utf8);
  if (encoding == "utf16") {
    std::string out = "\xFF\xFE";
    for (char16_t u : Utf8ToUtf16(utf8)) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
    return out;
  }
  return utf8;
}

TEST(CsvEdit, SavedInTheEncodingAndSeparatorItWasReadWith) {
  // After B2 = "1,5", deletion of the 乙 row and B3 = 说"明: the comma value is quoted only where the
  // comma is the separator, the inner quote is doubled, each file's line ending and missing final
  // newline are kept, and in the tab case the deleted row's quoted two-line field goes with it.
  const CsvCase cases[] = {
      {"utf8", "名称,数量\r\n甲,1\r\n乙,2\r\n丙,3\r\n", "utf8", "名称,数量\r\n甲,\"1,5\"\r\n丙,\"说\"\"明\"\r\n"},
      {"bom", "名称,数量\n甲,1\n乙,2\n丙,3\n", "bom", "名称,数量\n甲,\"1,5\"\n丙,\"说\"\"明\"\n"},
      {"gb", "名称;数量\r\n甲;1\r\n乙;2\r\n丙;3", "gb18030", "名称;数量\r\n甲;1,5\r\n丙;\"说\"\"明\""},
      {"tab", "名称\t数量\n甲\t1\n乙\t\"2\n二\"\n丙\t3\n", "utf16", "名称\t数量\n甲\t1,5\n丙\t\"说\"\"明\"\n"},
  };
  // One folder per process for all four files, removed after the last case.
  fs::path dir = fs::temp_directory_path() / ("qv_csv_edit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const CsvCase& c : cases) {
    fs::path file = dir / (std::string(c.Name) + ".csv");
    std::string bytes = Encode(c.Original, c.Encoding);
    WriteBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    auto doc = OpenWorkbookDocument(file.string());
    ASSERT_EQ(doc->SheetCount(), 1) << c.Name;
    EXPECT_EQ(doc->SheetName(0), c.Name);
    // Whatever name is asked for, a CSV's one sheet is found as sheet 0.
    EXPECT_EQ(doc->FindSheet(A("任何表")), 0);  // the one sheet serves a one-table profile
    doc->SetInput(0, 1, 1, "1,5");
    // This overload deletes one row starting at 0-based row 2 (乙), so row 2 is then 丙, which the
    // next check confirms.
    doc->DeleteRows(0, 2, 1);
    doc->SetInput(0, 2, 1, A("说\"明"));
    EXPECT_EQ(doc->CellText(0, 2, 0), A("丙"));
    doc->Save();
    std::vector<uint8_t> saved = ReadBytes(file);
    // The whole file is compared byte for byte against the expected text in the same encoding, so
    // the BOM, separator, quoting and line endings all count.
    EXPECT_EQ(std::string(saved.begin(), saved.end()), Encode(c.Expected, c.Encoding)) << c.Name;
    // And it reads back as it was shown.
    auto again = OpenWorkbookDocument(file.string());
    EXPECT_EQ(again->CellText(0, 1, 1), "1,5") << c.Name;
    EXPECT_EQ(again->CellText(0, 2, 1), A("说\"明")) << c.Name;
  }
  fs::remove_all(dir);
}

}  // namespace
