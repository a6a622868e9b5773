// The .xlsx reader on small workbooks written byte by byte: the cell forms
// Office and other writers produce, the sheet limits, and the malformed and
// hostile zip files it must refuse with a clear message.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "XlsxBuilder.h"
#include "qvCodePage.h"
#include "qvCrc32.h"
#include "qvExcel.h"
#include "qvXlsxWorkbook.h"
#include "qvZipArchive.h"

using qvtest::XlsxBook;
using qvtest::ZipBuilder;
using qvtest::ZipPart;

namespace {

// Copies the string's bytes into a vector for the reader; format errors propagate to the caller.
std::unique_ptr<TqvBiffWorkbook> Load(const std::string& bytes) {
  return LoadXlsxWorkbook(TqvFileBytes::FromVector(std::vector<uint8_t>(bytes.begin(), bytes.end())));
}

// The reader's message for a file, in UTF-8; "" when it reads.
std::string LoadError(const std::string& bytes) {
  // Only EqvXlsFormatError is turned into a message; any other exception escapes and fails the
  // calling test.
  try {
    Load(bytes);
  } catch (const EqvXlsFormatError& e) {
    return e.what();
  }
  return "";
}

// A whole workbook with one sheet named "S" holding the given sheet data, with the other parts
// left at XlsxBook's defaults.
std::string SheetBytes(const std::string& sheetData) {
  XlsxBook b;
  b.Sheets = {{"S", sheetData}};
  return b.Bytes();
}

// Like SheetBytes, but also sets the shared-string and styles parts as given, then loads the
// bytes.
std::unique_ptr<TqvBiffWorkbook> OneSheet(const std::string& sheetData, const std::string& sst = "",
                                          const std::string& styles = "") {
  XlsxBook b;
  b.Sheets = {{"S", sheetData}};
  b.SharedStrings = sst;
  b.Styles = styles;
  return Load(b.Bytes());
}

// The texts the sheet table reads, as "row,col=text" for every cell.
std::string Texts(const TqvBiffWorkbook& book, size_t sheet = 0, uint32_t fromRow = 0, uint32_t toRow = UINT32_MAX) {
  // Texts go through TqvExcelSheet::CellText, which takes the column first, in the order of the
  // sheet's Cells vector. Rows outside fromRow..toRow, both inclusive, are left out. For example,
  // 12.5 at row 0, column 3 gives "0,3=12.5".
  TqvExcelSheet table(book, *book.Sheets[sheet]);
  std::string out;
  for (const TqvBiffCell& c : book.Sheets[sheet]->Cells) {
    if (c.Row < fromRow || c.Row > toRow) continue;
    if (!out.empty()) out += ";";
    out += std::to_string(c.Row) + "," + std::to_string(c.Col) + "=" + AnsiToUtf8(table.CellText(c.Col, c.Row));
  }
  return out;
}

}  // namespace

TEST(XlsxReader, CellValuesReadAsTheSheetTablesShowThem) {
  struct Case {
    const char* Name;
    std::string SheetData;
    std::string Expected;
  };
  // Four items, indexes 0 to 3: a plain text; a rich text of two runs plus a phonetic run; a text
  // with escapes; and an empty <si/>. The second case refers to them by index.
  const std::string sst =
      "<si><t>plain</t></si>"
      "<si><r><rPr><b/></rPr><t>红</t></r><r><t xml:space=\"preserve\"> 富士 </t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>hong</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si><t>a_x000D_b_x005F_x0041_</t></si>"
      "<si/>";
  // Each expected string uses zero-based row and column. For example, r="1048576" with XFD gives
  // "1048575,16383". Cells without r take the column after the previous cell (E1 is then followed
  // by column 5), and rows without r take the next row.
  const Case cases[] = {
      {"numbers in their general form",
       "<row r=\"1\"><c r=\"A1\"><v>3.0</v></c><c r=\"B1\"><v>1E-7</v></c>"
       "<c r=\"C1\"><v>-0</v></c><c r=\"D1\"><v>12.5</v></c><c r=\"E1\"><v>1e20</v></c></row>",
       "0,0=3;0,1=1E-7;0,2=0;0,3=12.5;0,4=1E20"},
      {"shared strings: runs joined, phonetic runs left out, escapes",
       "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
       "<c r=\"D1\" t=\"s\"><v>3</v></c></row>",
       "0,0=plain;0,1=红 富士 ;0,2=a\rb_x0041_;0,3="},
      {"inline strings, character references, CDATA",
       "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>&lt;a&amp;b&gt; &#x4E2D;&#25991;</t></is></c>"
       "<c r=\"B2\" t=\"inlineStr\"><is><r><t>x</t></r><r><t><![CDATA[<y>]]></t></r></is></c>"
       "<c r=\"C2\" t=\"inlineStr\"><is><t>line1\r\nline2</t></is></c></row>",
       "1,0=<a&b> 中文;1,1=x<y>;1,2=line1\nline2"},
      {"Booleans and errors",
       "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>1</v></c><c r=\"B1\" t=\"b\"><v>0</v></c>"
       "<c r=\"C1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c></row>",
       "0,0=TRUE;0,1=FALSE;0,2=#DIV/0!;0,3=#N/A"},
      {"formulas: the cached value, or empty without one",
       "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
       "<c r=\"C1\"><f>NOW()</f></c><c r=\"D1\" t=\"str\"><f>X</f><v></v></c></row>",
       "0,0=2;0,1=ab;0,2=;0,3="},
      {"cells and rows without r follow the previous ones",
       "<row><c><v>1</v></c><c><v>2</v></c><c r=\"E1\"><v>5</v></c><c><v>6</v></c></row>"
       "<row><c t=\"inlineStr\"><is><t>x</t></is></c></row><row r=\"9\"><c><v>9</v></c></row>",
       "0,0=1;0,1=2;0,4=5;0,5=6;1,0=x;8,0=9"},
      {"the last column and row of a sheet", "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>",
       "1048575,16383=1"},
      {"a blank formatted cell is a cell", "<row r=\"1\"><c r=\"A1\" s=\"1\"/><c r=\"C1\"><v>7</v></c></row>",
       "0,0=;0,2=7"},
      {"namespace prefixes", "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c></x:row>",
       "0,0=p"},
      {"a later cell for the same position wins", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>",
       "0,0=2"},
      {"cells out of order are sorted",
       "<row r=\"3\"><c r=\"B3\"><v>2</v></c></row><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "0,0=1;2,1=2"},
  };
  // Each case is loaded as its own workbook with the same shared-string table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto book = OneSheet(c.SheetData, sst);
    EXPECT_EQ(Texts(*book), c.Expected);
  }
}

// Rows and cells as Office writes them are read straight from the bytes;
// every form around them goes token by token. Both must give the same
// cells, wherever the reader's pieces of the part end.
TEST(XlsxReader, PlainCellsAndTheirNeighboursAtEveryPieceEdge) {
  // Two shared items; E100000 refers to index 1, so its expected text is "一".
  const std::string sst = "<si><t>零</t></si><si><t>一</t></si>";
  // Two rows holding the forms read at once next to those handed on.
  const std::string tested =
      "<row r=\"100000\" spans=\"1:12\" x14ac:dyDescent=\"0.25\">"
      "<c t=\"inlineStr\" r=\"A100000\" s=\"1\"><is><t>&lt;甲&amp;乙&gt;_x000D_x&#x41;</t></is></c>"
      "<c s=\"2\" r=\"B100000\"><v>-12.5</v></c><c r=\"C100000\"><v>1E-7</v></c>"
      "<c r=\"D100000\"><v>0.30000000000000004</v></c><c r=\"E100000\" t=\"s\"><v>1</v></c>"
      "<c t=\"b\"><v>1</v></c><c r=\"G100000\" t=\"e\"><v>#N/A</v></c>"
      "<c r=\"H100000\" t=\"str\"><f>A1</f><v>式</v></c><c r=\"I100000\" cm=\"1\"><v>7</v></c>"
      "<c r=\"J100000\" s=\"3\"/><c r=\"K100000\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> 空 </t></is></c>"
      "<c r=\"L100000\" t=\"n\"><v>4473</v></c></row>\n"
      "<row><c><v>1</v></c><c r=\"C100001\" t=\"str\"><v>a_x005F_x0041_</v></c><x:c r=\"D100001\"><x:v>9</x:v></x:c>"
      "<c r=\"E100001\"><v>2</v></c></row>";
  // The rows are numbered 100000 and 100001 in the XML, which gives zero-based 99999 and 100000.
  // F100000 has no r and follows E, so it is column 5. The "0.30000000000000004" value shows as
  // "0.3" in the sheet table, and the cm attribute leaves the cached 7.
  const std::string expected =
      "99999,0=<甲&乙>\rxA;99999,1=-12.5;99999,2=1E-7;99999,3=0.3;99999,4=一;99999,5=TRUE;99999,6=#N/A;"
      "99999,7=式;99999,8=7;99999,9=;99999,10= 空 ;99999,11=4473;"
      "100000,0=1;100000,2=a_x0041_;100000,3=9;100000,4=2";
  // First, the tested rows alone, with no piece edge inside them.
  XlsxBook alone;
  alone.Sheets = {{"S", tested}};
  alone.SharedStrings = sst;
  ASSERT_EQ(Texts(*Load(alone.Bytes())), expected);

  // The part is read in pieces of 1 MiB: filler rows before the tested
  // ones put the first piece's end at each of their bytes in turn.
  const std::string head = "<?xml version=\"1.0\"?><worksheet><sheetData>";
  const std::string tail = "</sheetData></worksheet>";
  std::string filler, trailer;
  std::vector<size_t> rowEnds;
  // Filler rows of about 2 KB each are added until they pass 1 MiB. The offset after each row is
  // recorded so that part() can cut the filler at a row boundary.
  for (int r = 1; filler.size() < (1u << 20); ++r) {
    std::string n = std::to_string(r);
    filler += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
              "\" t=\"inlineStr\"><is><t>" + std::string(2000, 'f') + "</t></is></c></row>";
    rowEnds.push_back(filler.size());
  }
  // More rows after, for a part large enough to be inflated ahead.
  for (int r = 100002; trailer.size() < (4u << 20); ++r) {
    std::string n = std::to_string(r);
    trailer += "<row r=\"" + n + "\"><c r=\"B" + n + "\" t=\"inlineStr\"><is><t>尾" + n + "</t></is></c></row>";
  }
  // room is whatever is left of the first MiB after head and edgeAt bytes of the tested rows. The
  // filler is cut at the last row end not beyond room, found with upper_bound minus one, and
  // spaces fill the gap, so the tested text starts at 1 MiB − edgeAt. For example, edgeAt 0 puts
  // the edge at its first byte, and tested.size() puts it right after its last byte.
  auto part = [&](size_t edgeAt, bool large) {
    size_t room = (1u << 20) - head.size() - edgeAt;
    size_t rows = *(std::upper_bound(rowEnds.begin(), rowEnds.end(), room) - 1);
    return head + filler.substr(0, rows) + std::string(room - rows, ' ') + tested + (large ? trailer : "") + tail;
  };
  // Filler row n holds n in column A and one text cell, so n filler rows give 2n cells before
  // zero-based row 99999. For example, with 500 rows, before is 1000 and cells[998].Number is 500,
  // and 500 × 2 = 1000.
  auto check = [&](bool deflate, size_t edgeAt, bool large) {
    XlsxBook b;
    b.Deflate = deflate;
    b.SharedStrings = sst;
    b.Sheets = {{"S", part(edgeAt, large)}};
    auto book = Load(b.Bytes());
    // Filler row n holds n in column A (and a text in B): none lost either.
    const auto& cells = book->Sheets[0]->Cells;
    size_t before = 0;
    while (before < cells.size() && cells[before].Row < 99999) ++before;
    if (before < 2 || cells[before - 2].Number * 2 != static_cast<double>(before)) return std::string("filler lost");
    return Texts(*book, 0, 99999, 100000);
  };
  // Stored parts are checked with the edge at every byte of the tested rows, including just past
  // the end.
  for (size_t at = 0; at <= tested.size(); ++at)
    ASSERT_EQ(check(false, at, false), expected) << "stored, edge at " << at;
  // Inflated ahead by a second thread, in pieces of the same size.
  for (size_t at = 0; at <= tested.size(); at += 37) ASSERT_EQ(check(true, at, true), expected) << "edge at " << at;
}

// The same for the shared-string table: plain items are read in a run,
// the others token by token, wherever the pieces end.
TEST(XlsxReader, SharedStringItemsAtEveryPieceEdge) {
  // Items 0 to 7 cover a plain text with an entity, an empty item, an escape, two runs, preserved
  // spaces, a plain word, a phonetic run and character references.
  const std::string tested =
      "<si><t>甲&amp;乙</t></si><si/><si><t>a_x000D_b</t></si><si><r><t>富</t></r><r><t>士</t></r></si>\n"
      "<si><t xml:space=\"preserve\"> x </t></si><si><t>plain</t></si>"
      "<si><t>漢</t><rPh sb=\"0\" eb=\"1\"><t>kan</t></rPh></si><si><t>&#x41;&lt;</t></si>";
  const char* expected = "0,0=甲&乙;1,0=;2,0=a\rb;3,0=富士;4,0= x ;5,0=plain;6,0=漢;7,0=A<";
  const std::string head =
      "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // Each filler item is about 2 KB. items is how many whole items fit in room, and spaces pad the
  // rest, so the tested items start exactly at 1 MiB − at.
  const std::string item = "<si><t>" + std::string(2000, 'f') + "</t></si>";
  for (size_t at = 0; at <= tested.size(); ++at) {
    size_t room = (1u << 20) - head.size() - at;
    size_t items = room / item.size();
    std::string rows;
    // The eight rows refer to indexes items to items+7, the tested items after the filler; row k
    // gives "k,0".
    for (int k = 0; k < 8; ++k)
      rows += "<row r=\"" + std::to_string(k + 1) + "\"><c r=\"A" + std::to_string(k + 1) + "\" t=\"s\"><v>" +
              std::to_string(items + k) + "</v></c></row>";
    XlsxBook b;
    b.Deflate = false;
    b.Sheets = {{"S", rows}};
    std::string filler;
    filler.reserve(room);
    for (size_t i = 0; i < items; ++i) filler += item;
    b.SharedStrings = filler + std::string(room - filler.size(), ' ') + tested;
    ASSERT_EQ(Texts(*Load(b.Bytes())), expected) << "edge at " << at;
  }
}

// Plain decimals are read by a shortcut; it must give the very double the
// general reading gives, whatever the digits.
TEST(XlsxReader, NumbersReadExactly) {
  // Covers signs, a missing integer or fraction part, an exponent, leading zeros, 15 to 20
  // significant digits, and 9007199254740993 (2^53+1), which no double holds exactly.
  std::vector<std::string> numbers = {"0",
                                      "-0",
                                      "1",
                                      "0.1",
                                      "0.3",
                                      "-12.5",
                                      "5.",
                                      ".5",
                                      "1.5E3",
                                      "123456789012345",
                                      "1234567890123456",
                                      "12345678901234567890",
                                      "0.000000000000001",
                                      "9007199254740993",
                                      "999999999999999",
                                      "0.123456789012345",
                                      "2105083.26",
                                      "00012",
                                      "1.0000000000000001"};
  // The fixed seed gives the same 3000 numbers on every run. Each has up to 15 digits. A point is
  // inserted only when its position is inside the digits, and the sign is random.
  std::mt19937_64 random(5);
  for (int i = 0; i < 3000; ++i) {
    std::string digits = std::to_string(random() % 1000000000000000ull);
    size_t point = random() % (digits.size() + 1);
    if (point > 0 && point < digits.size()) digits.insert(point, ".");
    numbers.push_back((random() & 1 ? "-" : "") + digits);
  }
  std::string rows;
  for (size_t i = 0; i < numbers.size(); ++i)
    rows += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) + "\"><v>" + numbers[i] +
            "</v></c></row>";
  auto book = OneSheet(rows);
  const auto& cells = book->Sheets[0]->Cells;
  // One cell per row, so cells[i] is numbers[i].
  ASSERT_EQ(cells.size(), numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    const std::string& n = numbers[i];
    double want = 0;
    // std::from_chars does not accept a leading '+', so one is stepped over.
    const char* from = n.data() + (n[0] == '+');
    // from_chars must consume the whole text; its double is the reference value.
    ASSERT_EQ(std::from_chars(from, n.data() + n.size(), want).ptr, n.data() + n.size()) << n;
    ASSERT_EQ(cells[i].Kind, TqvCellKind::Number) << n;
    // memcmp compares bit patterns, so "-0" must give negative zero and every bit must match.
    EXPECT_EQ(std::memcmp(&cells[i].Number, &want, sizeof want), 0) << n << " read as " << cells[i].Number;
  }
}

TEST(XlsxReader, WrongOrMissingDimensionIsIgnored) {
  // A too-small extent, the whole-sheet extent and no dimension element at all; LastRow and
  // LastCol must come from the cells present (B70000 and D1 give 69999 and 3).
  for (const char* dim : {"<dimension ref=\"A1\"/>", "<dimension ref=\"A1:XFD1048576\"/>", ""}) {
    std::string part = std::string("<?xml version=\"1.0\"?><worksheet>") + dim +
                       "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"D1\"><v>4</v></c></row>"
                       "<row r=\"70000\"><c r=\"B70000\"><v>2</v></c></row></sheetData></worksheet>";
    auto book = OneSheet(part);
    const TqvBiffSheet& s = *book->Sheets[0];
    EXPECT_EQ(s.LastRow(), 69999) << dim;
    EXPECT_EQ(s.LastCol(), 3) << dim;
    EXPECT_EQ(Texts(*book), "0,0=1;0,3=4;69999,1=2");
  }
}

TEST(XlsxReader, WorkbookPartsSheetsAndDateCells) {
  // Date1904 is set on the built workbook, and the ISO date cell is expected to read as 1.0 under
  // it.
  XlsxBook b;
  b.Date1904 = true;
  b.Sheets = {
      {"商品",
       "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>100</v></c><c r=\"B1\" s=\"2\"><v>100</v></c>"
       "<c r=\"C1\" s=\"3\"><v>0.5</v></c><c r=\"D1\" s=\"4\"><v>1</v></c><c r=\"E1\" t=\"d\"><v>1904-01-02</v></c></row>"},
      {"A&amp;B", ""}};
  // Style s=n selects the n-th cellXfs entry: s=1 is built-in 14, s=2 is 165 (colour and a quoted
  // word), s=3 is 166 (elapsed hours) and s=4 is 164 (quoted Chinese between date codes). The
  // cellStyleXfs and dxfs formats are present alongside these.
  b.Styles =
      "<numFmts count=\"3\"><numFmt numFmtId=\"164\" formatCode=\"yyyy&quot;年&quot;m&quot;月&quot;\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[Red]0.00;&quot;day&quot;\"/><numFmt numFmtId=\"166\" formatCode=\"[h]:mm\"/></numFmts>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"164\"/></cellXfs>"
      "<dxfs><dxf><numFmt numFmtId=\"167\" formatCode=\"yyyy\"/></dxf></dxfs>";
  auto book = Load(b.Bytes());
  EXPECT_TRUE(book->Date1904);
  ASSERT_EQ(book->Sheets.size(), 2u);
  EXPECT_EQ(AnsiToUtf8(book->Sheets[0]->Name), "商品");
  EXPECT_EQ(AnsiToUtf8(book->Sheets[1]->Name), "A&B");
  const auto& cells = book->Sheets[0]->Cells;
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_TRUE(book->IsDateCell(cells[0]));   // built-in 14
  EXPECT_FALSE(book->IsDateCell(cells[1]));  // colour and quoted text only
  EXPECT_TRUE(book->IsDateCell(cells[2]));   // elapsed hours
  EXPECT_TRUE(book->IsDateCell(cells[3]));   // Chinese date format
  EXPECT_EQ(cells[4].Number, 1.0);           // an ISO date in the 1904 system
}

TEST(XlsxReader, CellsBeyondTheSheetLimitsAreFormatErrors) {
  // Just past the last column (XFE), just past the last row, given on the row and in the
  // reference, and a four-letter column; each must give the out-of-range message.
  const char* far[] = {
      "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>",
      "<row r=\"1048577\"><c><v>1</v></c></row>",
      "<row r=\"1\"><c r=\"A1048577\"><v>1</v></c></row>",
      "<row r=\"1\"><c r=\"AAAA1\"><v>1</v></c></row>",
  };
  for (const char* data : far) EXPECT_NE(LoadError(SheetBytes(data)).find("超出工作表范围"), std::string::npos) << data;
  // Each malformed form must give a message containing its fragment. Bytes 0xBA and 0xFF are not
  // valid text and must appear as '?' in the quoted part.
  struct Bad {
    std::string Data;
    const char* Message;
  } bad[] = {
      {"<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>", "无效"},
      {"<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>", "数值“abc”无效"},
      {"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>", "共享字符串"},
      {"<row r=\"1\"><c r=\"A1\" t=\"b\"><v>2</v></c></row>", "布尔值"},
      {"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&bogus;</t></is></c></row>", "实体"},
      {"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&#0;</t></is></c></row>", "字符引用"},
      {"<row r=\"1\"><c r=\"A1\"", "标记不完整"},
      // Bytes of the file quoted in a message that are not text do not
      // break the message.
      {"<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&\xBAt;</t></is></c></row>", "实体“?t”"},
      {"<row r=\"1\"><c r=\"A1\"><v>1\xFF</v></c></row>", "数值“1?”无效"},
      {"<row r=\"1\"><c r=\"A\xFF\"><v>1</v></c></row>", "“A?”无效"},
      {"<row r=\"1\"><c r=\"A1\" \xFF><v>1</v></c></row>", "属性“?”缺少值"},
  };
  for (const Bad& b : bad) EXPECT_NE(LoadError(SheetBytes(b.Data)).find(b.Message), std::string::npos) << b.Data;
}

TEST(XlsxReader, ContainerForms) {
  XlsxBook b;
  b.Sheets = {{"S", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"}};
  // Four containers: stored or deflated, each with and without Zip64 records.
  for (bool deflate : {false, true}) {
    for (bool zip64 : {false, true}) {
      b.Deflate = deflate;
      b.Zip64 = zip64;
      EXPECT_EQ(Texts(*Load(b.Bytes())), "0,0=x") << deflate << zip64;
    }
  }
  // A long sheet and a long shared-string table cross many of the reader's
  // pieces, a long text too; the cells take every form the reader reads
  // at once or token by token, so both meet the pieces' edges.
  std::string rows, sst, longText(3 << 20, 'L');
  // Expected text of row r, column c. For example, r = 20 gives "行20 & <6>", "20.25", "共享20" and,
  // since 20 % 3 ≠ 0, "式9".
  auto expected = [](int r, int c) -> std::string {
    switch (c) {
      case 0: return "行" + std::to_string(r) + (r % 5 == 0 ? " & <" + std::to_string(r % 7) + ">" : "");
      case 1: return std::to_string(r) + (r % 4 == 0 ? ".25" : "");
      case 2: return "共享" + std::to_string(r);
      default: return r % 3 == 0 ? "TRUE" : "式" + std::to_string(r % 11);
    }
  };
  for (int r = 1; r <= 60000; ++r) {
    std::string n = std::to_string(r);
    std::string text = "行" + n + (r % 5 == 0 ? " &amp; &lt;" + std::to_string(r % 7) + "&gt;" : "");
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c><c r=\"B" + n +
            "\" s=\"0\"><v>" + expected(r, 1) + "</v></c><c r=\"C" + n + "\" t=\"s\"><v>" + std::to_string(r - 1) +
            "</v></c>" +
            (r % 3 == 0
                 ? "<c r=\"D" + n + "\" t=\"b\"><f>TRUE()</f><v>1</v></c>"
                 : "<c r=\"D" + n + "\" t=\"str\"><f>\"式\"&amp;MOD(ROW(),11)</f><v>" + expected(r, 3) + "</v></c>") +
            "</row>";
    // Each item is padded with 60 spaces after its <t>, which makes the table larger without
    // changing the texts.
    sst += "<si><t>共享" + n + "</t>" + std::string(60, ' ') + "</si>";
  }
  rows += "<row r=\"60001\"><c r=\"A60001\" t=\"inlineStr\"><is><t>" + longText + "</t></is></c></row>";
  b.Sheets = {{"S", rows}};
  b.SharedStrings = sst;
  b.Deflate = true;
  auto book = Load(b.Bytes());
  TqvExcelSheet table(*book, *book->Sheets[0]);
  int wrong = 0;
  // Stops reporting after five mismatches.
  for (int r = 1; r <= 60000 && wrong < 5; ++r)
    for (int c = 0; c < 4; ++c)
      if (AnsiToUtf8(table.CellText(c, r - 1)) != expected(r, c)) {
        ADD_FAILURE() << "row " << r << " column " << c << ": " << AnsiToUtf8(table.CellText(c, r - 1));
        ++wrong;
      }
  // The 3 MiB text cell at zero-based row 60000 must keep its full length.
  EXPECT_EQ(table.CellText(0, 60000).size(), longText.size());
  // A long part that stops in the middle of a tag is refused as such.
  b.Sheets = {{"S", "<?xml version=\"1.0\"?><worksheet><sheetData>" + rows.substr(0, rows.size() / 2)}};
  b.Sheets[0].second.resize(b.Sheets[0].second.rfind("<c r=") + 9);
  b.SharedStrings = sst;
  EXPECT_NE(LoadError(b.Bytes()).find("XML 在标记中间结束"), std::string::npos);
}

TEST(XlsxReader, EntryChecksumAgreesWithZlib) {
  // Every length around the folding's steps (16 and 64 bytes), at every
  // alignment, whole and continued from a running value at any split.
  std::mt19937 random(21);
  std::vector<unsigned char> data(4096 + 64);
  for (unsigned char& b : data) b = static_cast<unsigned char>(random());
  auto zlibCrc = [](uint32_t crc, const unsigned char* p, size_t n) {
    return static_cast<uint32_t>(crc32(crc, p, static_cast<uInt>(n)));
  };
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t n : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 1000u, 4096u}) {
      const unsigned char* p = data.data() + offset;
      ASSERT_EQ(Crc32(0, p, n), zlibCrc(0, p, n)) << offset << " " << n;
      // Splits at or beyond n are skipped; for n of 0 or 1, only the whole-buffer check runs.
      for (size_t split : {size_t{1}, n / 3, n - n / 5}) {
        if (split >= n) continue;
        ASSERT_EQ(Crc32(Crc32(0, p, split), p + split, n - split), zlibCrc(0, p, n)) << n << " " << split;
      }
    }
  }
  // 1 MiB of zero bytes and 1 MiB of 0xFF bytes.
  std::vector<unsigned char> zeros(1 << 20, 0), ones(1 << 20, 0xFF);
  EXPECT_EQ(Crc32(0, zeros.data(), zeros.size()), zlibCrc(0, zeros.data(), zeros.size()));
  EXPECT_EQ(Crc32(0, ones.data(), ones.size()), zlibCrc(0, ones.data(), ones.size()));
  // The standard CRC-32 check value for "123456789".
  EXPECT_EQ(Crc32(0, "123456789", 9), 0xCBF43926u);
}

TEST(XlsxReader, HostileAndMalformedContainers) {
  XlsxBook good;
  good.Sheets = {{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}};
  std::string bytes = good.Bytes();
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Message;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated", bytes.substr(0, bytes.size() / 2), "目录"});
  cases.push_back({"empty", "", "文件太短"});
  {
    ZipBuilder z;
    ZipPart p{"xl/workbook.xml", std::string(100000, 'a'), true};
    p.DeclaredSize = 4000000000ull;  // far beyond what deflate can make of its bytes
    z.Add(p);
    cases.push_back({"declared size impossible", z.Bytes(), "压缩炸弹"});
  }
  {
    ZipBuilder z;
    ZipPart p{"_rels/.rels", std::string(5000, 'a'), true};
    p.DeclaredSize = 100;  // inflates beyond what it declares
    z.Add(p);
    cases.push_back({"more than declared", z.Bytes(), "超出声明的大小"});
  }
  {
    ZipBuilder z;
    ZipPart p{"_rels/.rels", "<Relationships/>", false};
    p.BadCrc = true;
    z.Add(p);
    cases.push_back({"checksum", z.Bytes(), "校验和"});
  }
  {
    ZipBuilder z;
    ZipPart p{"xl/workbook.xml", "secret", false};
    // Bit 0 of the ZIP general-purpose flags marks an entry as encrypted.
    p.Flags = 1;
    z.Add(p);
    cases.push_back({"encrypted entry", z.Bytes(), "加密"});
  }
  {
    ZipBuilder z;
    z.Add("xl/workbook.bin", "binary");
    cases.push_back({"xlsb", z.Bytes(), ".xlsb"});
  }
  {
    ZipBuilder z;
    z.Add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", false);
    z.Add("content.xml", "<office:document-content/>");
    cases.push_back({"ods", z.Bytes(), ".ods"});
  }
  {
    ZipBuilder z;
    z.Add("hello.txt", "hello");
    cases.push_back({"another zip", z.Bytes(), "没有 Excel 工作簿"});
  }
  {
    // Two directory entries pointing at the same bytes.
    ZipBuilder z;
    z.Add("a.xml", std::string(1000, 'x'));
    std::string one = z.Bytes();
    // Offsets of the central directory's first header and of the end record, found by their ZIP
    // signatures; the entry's header is copied once more before the end record.
    size_t dir = one.find(std::string("\x50\x4b\x01\x02", 4));
    size_t end = one.find(std::string("\x50\x4b\x05\x06", 4));
    std::string entry = one.substr(dir, end - dir);
    std::string twice = one.substr(0, end) + entry + one.substr(end);
    // These offsets count back from the end of a 22-byte end record without a comment: both entry
    // counts and the directory size. Only the low byte of each is written, which is enough while
    // the doubled directory stays under 256 bytes; the directory offset is unchanged.
    twice[twice.size() - 12] = 2;  // entries on this disk
    twice[twice.size() - 14] = 2;
    twice[twice.size() - 10] = static_cast<char>(entry.size() * 2);
    cases.push_back({"overlapping entries", twice, "重叠"});
  }
  // On failure, LoadError runs again so the actual message is shown.
  for (const Case& c : cases)
    EXPECT_NE(LoadError(c.Bytes).find(c.Message), std::string::npos) << c.Name << ": " << LoadError(c.Bytes);
}

TEST(XlsxReader, WorkbookChoosesTheReaderByContent) {
  namespace fs = std::filesystem;
  // The process id in the directory name keeps concurrent runs from sharing files.
  fs::path dir = fs::temp_directory_path() / ("qv-xlsx-kind-" + std::to_string(getpid()));
  fs::create_directories(dir);
  XlsxBook b;
  b.Sheets = {{"数据",
               "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>编码</t></is></c></row>"
               "<row r=\"2\"><c r=\"A2\"><v>7</v></c></row>"},
              {"Chart1", ""}};
  // Named .xls, holding an .xlsx: read as what it holds.
  fs::path file = dir / "book.xls";
  // The temporary stream is flushed and closed at the end of this statement, before Open reads the
  // file.
  std::ofstream(file, std::ios::binary) << b.Bytes();
  // The workbook API takes the path in the ANSI code page, hence Utf8ToAnsi.
  TqvExcelWorkBook wb(Utf8ToAnsi(file.string()));
  wb.Open();
  EXPECT_EQ(wb.WorksheetNames().size(), 2u);
  auto sheet = wb.GetSheet("数据"_ansi);
  ASSERT_NE(sheet, nullptr);
  sheet->First();
  // After First(), the column headed "编码" in row 1 must give the 7 from row 2.
  EXPECT_EQ(sheet->GetString("编码"_ansi), "7");
  fs::remove_all(dir);
}
