// LibreOffice reads what the writer writes. Slow (LibreOffice starts for
// each batch of files), so labelled "slow":
// - every corpus workbook xlrd reads and the xlwt fixtures, saved without
//   edits, show the same values in every sheet as the originals do;
// - after rows are deleted, LibreOffice's recalculation shows the formulas
//   with their references moved (and #REF! where a referenced row went);
// - a workbook LibreOffice itself wrote (notes with their drawing objects,
//   merged cells, hyperlinks, shared formulas) keeps them, moved, after
//   rows are deleted, as xlrd and LibreOffice read it back.
#include <gtest/gtest.h>

#include <map>

#include "qvCodePage.h"
#include "qvXlsEdit.h"
#include "test_xls_writer_util.h"

using namespace xlswtest;

namespace {

bool HaveLibreOffice() { return RunCommand("command -v libreoffice >/dev/null 2>&1").Status == 0; }

// Converts the files into `outDir` with LibreOffice (one run for all):
// `filter` "csv" writes each sheet as NAME-SHEET.csv.
void Convert(const std::vector<fs::path>& files, const fs::path& outDir, const std::string& filter,
             const fs::path& profile) {
  std::string target =
      filter == "csv" ? "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'" : filter;
  std::string command = "cd " + Quote(outDir.string()) + " && libreoffice -env:UserInstallation=file://" +
                        profile.string() + " --headless --convert-to " + target + " --outdir " + Quote(outDir.string());
  for (const fs::path& f : files) command += " " + Quote(f.string());
  command += " >/dev/null 2>&1";
  CommandResult r = RunCommand(command);
  ASSERT_EQ(r.Status, 0) << command;
}

// The CSV text of every sheet LibreOffice wrote for a file, by sheet name.
std::map<std::string, std::string> Sheets(const fs::path& dir, const std::string& stem) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (e.path().extension() != ".csv" || name.rfind(stem + "-", 0) != 0) continue;
    std::vector<uint8_t> b = ReadBytes(e.path());
    out[name.substr(stem.size() + 1, name.size() - stem.size() - 5)] = std::string(b.begin(), b.end());
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST(XlsWriterLibreOffice, SavedWorkbooksShowTheSameValues) {
  if (!HaveLibreOffice() || !HaveXlrd()) GTEST_SKIP() << "LibreOffice or xlrd is not at hand";
  TempDir dir("xlsw-lo");
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "csv");
  std::vector<fs::path> files;
  for (const fs::path& f : CorpusFiles())
    if (XlrdDump(f).Status == 0) files.push_back(f);
  if (fs::exists(kShared / "tools/make-xls-fixtures.py")) {
    ASSERT_EQ(MakeFixture("edge", dir / "in/edge.xls").Status, 0);
    ASSERT_EQ(MakeFixture("large", dir / "in/large.xls", "2000").Status, 0);
    files.push_back(dir / "in/edge.xls");
    files.push_back(dir / "in/large.xls");
  }
  if (files.empty()) GTEST_SKIP() << "no workbooks at hand";
  std::vector<fs::path> all;
  for (const fs::path& f : files) {
    // Originals and saved copies get different names, so their CSV files
    // do not collide.
    fs::path original = dir / "in" / ("a-" + f.filename().string());
    fs::copy_file(f, original, fs::copy_options::overwrite_existing);
    fs::path saved = dir / "out" / ("b-" + f.filename().string());
    TqvXlsDocument::Open(original.string())->SaveAs(saved.string());
    all.push_back(original);
    all.push_back(saved);
  }
  Convert(all, dir / "csv", "csv", dir / "profile");
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::string stem = f.stem().string();
    auto before = Sheets(dir / "csv", "a-" + stem);
    auto after = Sheets(dir / "csv", "b-" + stem);
    ASSERT_FALSE(before.empty());
    if (before.size() == 1 && after.size() == 1) {
      // A BIFF3/4 file's single sheet has no name of its own.
      EXPECT_EQ(before.begin()->second, after.begin()->second);
    } else {
      EXPECT_EQ(before, after);
    }
  }
}

TEST(XlsWriterLibreOffice, FormulasShowMovedReferencesAfterRowDeletion) {
  if (!HaveLibreOffice() || !HaveXlrd()) GTEST_SKIP() << "LibreOffice or xlrd is not at hand";
  TempDir dir("xlsw-lo-formulas");
  fs::path in = dir / "formulas.xls", out = dir / "deleted.xls";
  std::string script =
      std::string(kPython) + " " + Quote(std::string(QV_SOURCE_DIR) + "/tests/excel/xls_formula_fixture.py");
  ASSERT_EQ(RunCommand(script + " " + Quote(in.string())).Status, 0);
  auto doc = TqvXlsDocument::Open(in.string());
  doc->DeleteRows(0, {4, 5});  // A5 and A6 (5 and 6)
  EXPECT_EQ(doc->SaveAs(out.string()).FormulasToValues, 0);
  Convert({out}, dir.Path(), "csv", dir / "profile");
  Convert({out}, dir.Path(), "fods", dir / "profile");
  auto sheets = Sheets(dir.Path(), "deleted");
  std::vector<std::string> data = Lines(sheets["数据"]);
  ASSERT_EQ(data.size(), 8u);
  const std::vector<std::string> expected = {"1,2,44",     // C1 =SUM(A1:A8)
                                             "2,4,14",     // C2 =SUM($A$3:$A$5)
                                             "3,6,#REF!",  // C3 referred to A5
                                             "4,8,11",     // C4 =$A$7+A2
                                             "7,14,",     "8,16,", "9,18,", "10,20,"};
  EXPECT_EQ(data, expected);
  EXPECT_EQ(Lines(sheets["汇总"]), (std::vector<std::string>{"44", "8"}));
  std::vector<uint8_t> fods = ReadBytes(dir / "deleted.fods");
  std::string text(fods.begin(), fods.end());
  EXPECT_NE(text.find("of:=SUM([.A1:.A8])"), std::string::npos);
  EXPECT_NE(text.find("of:=SUM([.$A$3:.$A$5])"), std::string::npos);
  EXPECT_NE(text.find("of:=[.$A$7]+[.A2]"), std::string::npos);
}

TEST(XlsWriterLibreOffice, NotesMergedCellsAndLinksMoveWithTheirRows) {
  if (!HaveLibreOffice() || !HaveXlrd()) GTEST_SKIP() << "LibreOffice or xlrd is not at hand";
  TempDir dir("xlsw-lo-notes");
  // Rows 1-12: A = the row number (notes on A3, A6, A10), B = A*2 (one
  // shared formula in LibreOffice's file), C8:D9 merged, links on C5 and
  // C11, rich text (a bold word) in C3 and C12.
  std::string rows;
  for (int r = 1; r <= 12; ++r) {
    std::string note = r == 3 ? "note three" : r == 6 ? "note six" : r == 10 ? "note ten" : "";
    std::string a = "<table:table-cell office:value-type=\"float\" office:value=\"" + std::to_string(r) + "\">";
    if (!note.empty())
      a += "<office:annotation><dc:creator>qv</dc:creator><text:p>" + note + "</text:p></office:annotation>";
    a += "<text:p>" + std::to_string(r) + "</text:p></table:table-cell>";
    std::string b = "<table:table-cell table:formula=\"of:=[.A" + std::to_string(r) +
                    "]*2\" office:value-type=\"float\" office:value=\"" + std::to_string(2 * r) + "\"/>";
    std::string c;
    if (r == 8)
      c = "<table:table-cell table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" "
          "office:value-type=\"string\"><text:p>merged</text:p></table:table-cell><table:covered-table-cell/>";
    if (r == 9) c = "<table:covered-table-cell/><table:covered-table-cell/>";
    if (r == 3 || r == 12)
      c = "<table:table-cell office:value-type=\"string\"><text:p>plain <text:span text:style-name=\"T1\">bold" +
          std::to_string(r) + "</text:span></text:p></table:table-cell>";
    if (r == 5 || r == 11)
      c = "<table:table-cell office:value-type=\"string\"><text:p><text:a xlink:href=\"http://example.com/" +
          std::to_string(r) + "\">link" + std::to_string(r) + "</text:a></text:p></table:table-cell>";
    rows += "<table:table-row>" + a + b + c + "</table:table-row>";
  }
  std::string fods =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "office:version=\"1.2\" office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\">"
      "<office:automatic-styles><style:style style:name=\"T1\" style:family=\"text\">"
      "<style:text-properties fo:font-weight=\"bold\"/></style:style></office:automatic-styles><office:body>"
      "<office:spreadsheet><table:table table:name=\"S\">" +
      rows + "</table:table></office:spreadsheet></office:body></office:document>";
  WriteBytes(dir / "made.fods", std::vector<uint8_t>(fods.begin(), fods.end()));
  Convert({dir / "made.fods"}, dir.Path(), "xls", dir / "profile");
  fs::path made = dir / "made.xls", out = dir / "deleted.xls";
  ASSERT_TRUE(fs::exists(made));

  std::string extras =
      std::string(kPython) + " " + Quote(std::string(QV_SOURCE_DIR) + "/tests/excel/xls_extras_dump.py");
  CommandResult before = RunCommand(extras + " " + Quote(made.string()));
  ASSERT_EQ(before.Status, 0);
  ASSERT_NE(before.Out.find("note six"), std::string::npos) << before.Out;

  // The rich text's font runs as LibreOffice wrote them, on the rows they
  // move to.
  std::string runs;
  for (const std::string& line : Lines(before.Out)) {
    if (line.rfind("{\"runs\": [2, 2]", 0) == 0) runs += line + "\n";
    if (line.rfind("{\"runs\": [11, 2]", 0) == 0) runs += "{\"runs\": [9, 2]" + line.substr(16) + "\n";
  }
  ASSERT_NE(runs.find("[9, 2]"), std::string::npos) << before.Out;
  auto doc = TqvXlsDocument::Open(made.string());
  doc->DeleteRows(0, {4, 5});  // rows 5 and 6: the note on A6 and the link on C5 go
  doc->SaveAs(out.string());

  CommandResult after = RunCommand(extras + " " + Quote(out.string()));
  ASSERT_EQ(after.Status, 0);
  EXPECT_EQ(after.Out,
            "{\"sheet\": \"S\"}\n"
            "{\"note\": [2, 0], \"text\": \"note three\"}\n"
            "{\"note\": [7, 0], \"text\": \"note ten\"}\n"
            "{\"merged\": [5, 6, 2, 3]}\n"
            "{\"link\": [8, 2], \"url\": \"http://example.com/11\"}\n" +
                runs);
  CommandResult dump = XlrdDump(out);
  ASSERT_EQ(dump.Status, 0);

  // LibreOffice reads the file with its changed drawing (its headless
  // conversion leaves notes out, so xlrd checked them above): values and
  // the shared formula's cells moved.
  Convert({out}, dir.Path(), "csv", dir / "profile");
  std::vector<std::string> lines = Lines(Sheets(dir.Path(), "deleted")["S"]);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[3], "4,8,");
  EXPECT_EQ(lines[4], "7,14,");
  EXPECT_EQ(lines[5], "8,16,merged");
  EXPECT_EQ(lines[9], "12,24,plain bold12");
}
