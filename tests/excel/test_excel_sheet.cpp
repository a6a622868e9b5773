// Worksheets read as tables: opening a workbook, finding sheets, the header
// row, cell texts and typed reads, the line cursor, and every message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "XlsBuilder.h"
#include "qvCodePage.h"
#include "qvExcel.h"
#include "qvFormat.h"

using namespace xlstest;

namespace {

// Builds a number cell as the cell header followed by the value as an 8-byte double. The format
// index defaults to 15. The date cell passes 21, and CellTexts still expects it to read as the
// plain number 39569.
Record Num(uint16_t row, uint16_t col, double v, uint16_t xf = 15) {
  Bytes b = Cell(row, col, xf);
  PutF64(b, v);
  return {0x0203, b};
}
// Packs an integer into the compact 32-bit form: the value shifted left two bits with the second
// bit set. For 10 this writes 40|2 = 42, and CellTexts expects "10" back from that cell.
Record Rk(uint16_t row, uint16_t col, int32_t v) {
  Bytes b = Cell(row, col);
  Put32(b, (static_cast<uint32_t>(v) << 2) | 2);
  return {0x027E, b};
}
// A text cell is the cell header followed by the string in the encoding Unicode8 produces.
Record Str(uint16_t row, uint16_t col, const std::u16string& s) {
  Bytes b = Cell(row, col);
  Bytes u = Unicode8(s);
  b.insert(b.end(), u.begin(), u.end());
  return {0x0204, b};
}
// One value byte, then a flag telling an error code from a boolean. With the flag set, 0x07 is
// expected to read as "#DIV/0!"; without it, 1 and 0 read as TRUE and FALSE.
Record BoolErr(uint16_t row, uint16_t col, uint8_t v, bool error) {
  Bytes b = Cell(row, col);
  b.push_back(v);
  b.push_back(error ? 1 : 0);
  return {0x0205, b};
}
Record Blank(uint16_t row, uint16_t col) { return {0x0201, Cell(row, col)}; }
// A formula cell with a numeric result: the double, then eight zero bytes in 16-, 32- and 16-bit
// fields. Only the 2.5 is expected back as the cell's value.
Record FormulaNumber(uint16_t row, uint16_t col, double v) {
  Bytes b = Cell(row, col);
  PutF64(b, v);
  Put16(b, 0);
  Put32(b, 0);
  Put16(b, 0);
  return {0x0006, b};
}

// The workbook API takes and returns ANSI code-page strings, so A turns UTF-8 literals into that
// form and U turns results back for comparison.
std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }
std::string U(const std::string& ansi) { return AnsiToUtf8(ansi); }

class ExcelSheetTest : public ::testing::Test {
 protected:
  // Writes the fixture files once for the whole suite, into a folder named with the process id so
  // that concurrent runs do not share files.
  static void SetUpTestSuite() {
    Dir = std::filesystem::temp_directory_path() / ("qv-excel-sheet-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    std::vector<SheetSpec> sheets;
    sheets.push_back(
        {u"商品",
         "",
         {Str(0, 0, u"编码"), Str(0, 1, u"名称"), Str(0, 2, u"单价"), Str(0, 3, u"数量"), Str(0, 4, u"日期"),
          Str(0, 5, u"有效"), Str(0, 6, u"备注"), Str(0, 7, u"code"), Str(0, 8, u"CODE"), Str(0, 9, u"结果"),
          // line 2
          Str(1, 0, u"A001"), Str(1, 1, u"苹果"), Num(1, 2, 3.0), Rk(1, 3, 10), Num(1, 4, 39569, 21),
          BoolErr(1, 5, 1, false), Str(1, 6, u"  两端有空格  "), Str(1, 7, u"x1"), Str(1, 8, u"y1"),
          FormulaNumber(1, 9, 2.5),
          // line 3
          Str(2, 0, u"A002"), Num(2, 2, 12.5), Num(2, 3, 3.5), BoolErr(2, 5, 0, false), Str(2, 6, u"   "),
          BoolErr(2, 9, 0x07, true),
          // line 4 is blank; line 5
          Str(4, 0, u"B001"), Num(4, 2, 1e20), Num(4, 3, -2.5), Num(4, 6, 1.5e-7), Blank(4, 9), Num(5, 1, 0.1)}});
    // "只有表头" has a header and no data rows. "表头不在A1" starts its header in column B and is expected
    // to be refused. "Data" and "DATA" differ only in case, so lookup must pick the first.
    sheets.push_back({u"只有表头", "", {Str(0, 0, u"编码"), Str(0, 1, u"名称")}});
    sheets.push_back({u"表头不在A1", "", {Str(0, 1, u"编码"), Str(1, 1, u"X")}});
    sheets.push_back({u"Data", "", {Str(0, 0, u"Which"), Str(1, 0, u"first")}});
    sheets.push_back({u"DATA", "", {Str(0, 0, u"Which"), Str(1, 0, u"second")}});
    // FindsWorksheetsIgnoringCaseAndRefusesOthers expects this entry both to be left out of
    // WorksheetNames and to be refused by GetSheet.
    sheets.push_back({u"图表", "", {}, 2, 0x0020});
    Bytes stream = WorkbookStream(0x0600, {}, sheets);
    stream.resize(std::max<size_t>(stream.size(), 4096), 0);
    Write("book.xls", CompoundFile({{u"Workbook", stream}}).File);
    Bytes filepass;
    Put16(filepass, 0);
    // A workbook stream holding only a 0x002F record with a zero 16-bit field; opening it is
    // expected to fail with the encrypted-workbook message.
    Bytes locked = WorkbookStream(0x0600, {{0x002F, filepass}}, {});
    locked.resize(4096, 0);
    Write("locked.xls", CompoundFile({{u"Workbook", locked}}).File);
    // Bytes with no compound-document header, for the "不是Excel文件" message.
    Write("text.xls", Bytes{'n', 'o', 't', 0, 'x', 'l', 's'});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir); }

  static void Write(const char* name, const Bytes& bytes) {
    std::ofstream((Dir / name).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string PathOf(const char* name) { return (Dir / name).string(); }

  // Each test gets its own opened workbook, so cursor moves in one test do not leak into another.
  void SetUp() override {
    Book = std::make_unique<TqvExcelWorkBook>(PathOf("book.xls"));
    Book->Open();
  }

  // Returns the thrown message, or "(no error)" so that a call that fails to throw shows up in the
  // EXPECT_EQ output.
  static std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const EqvError& e) {
      return e.what();
    }
    return "(no error)";
  }

  static inline std::filesystem::path Dir;
  std::unique_ptr<TqvExcelWorkBook> Book;
};

}  // namespace

TEST_F(ExcelSheetTest, ConstructionAndOpeningMessages) {
  // The constructor itself checks the name: an empty name, a blank name, a missing path and a
  // folder are each refused before Open is called.
  EXPECT_EQ(Message([] { TqvExcelWorkBook b(""); }), "Excel文件名不能为空");
  EXPECT_EQ(Message([] { TqvExcelWorkBook b("   "); }), "Excel文件“   ”不存在");
  EXPECT_EQ(Message([] { TqvExcelWorkBook b("/no/such/file.xls"); }), "Excel文件“/no/such/file.xls”不存在");
  EXPECT_EQ(Message([] { TqvExcelWorkBook b(Dir.string()); }), "“" + Dir.string() + "”是文件夹，不是Excel文件");
  std::string locked = PathOf("locked.xls");
  TqvExcelWorkBook lockedBook(locked);
  EXPECT_EQ(Message([&] { lockedBook.Open(); }),
            "Excel文件“" + locked + "”打开失败：工作簿已加密（设置了打开密码），无法读取；请在Excel中取消密码后另存");
  std::string text = PathOf("text.xls");
  TqvExcelWorkBook textBook(text);
  EXPECT_EQ(Message([&] { textBook.Open(); }), "Excel文件“" + text + "”打开失败：不是Excel文件（缺少复合文档文件头）");
  EXPECT_EQ(Message([&] { Book->InternalGetCount(); }), "TqvExcelWorkBook.InternalGetCount 没有实现");
}

// Open reads the file only the first time. Close clears Active but keeps the parsed workbook,
// which the second Open reuses.
TEST_F(ExcelSheetTest, ActiveOpensOnceAndCloseKeepsTheWorkbook) {
  TqvExcelWorkBook b(PathOf("book.xls"));
  EXPECT_FALSE(b.Active());
  EXPECT_EQ(b.XLSReader(), nullptr);
  b.Open();
  EXPECT_TRUE(b.Active());
  const TqvBiffWorkbook* read = b.XLSReader();
  ASSERT_NE(read, nullptr);
  b.Close();
  EXPECT_FALSE(b.Active());
  b.Open();
  EXPECT_EQ(b.XLSReader(), read);  // read on the first Open only
  EXPECT_NE(b.GetSheet(A("商品")), nullptr);
}

TEST_F(ExcelSheetTest, FindsWorksheetsIgnoringCaseAndRefusesOthers) {
  // "data" matches "Data", the first of the two names that differ only in case, and GetName
  // returns the name as stored.
  auto data = Book->GetSheet("data");
  data->First();
  EXPECT_EQ(U(data->GetString("Which")), "first");
  EXPECT_EQ(U(Book->GetSheet("DATA")->GetName()), "Data");
  std::string f = PathOf("book.xls");
  EXPECT_EQ(Message([&] { Book->GetSheet(A("没有")); }), "Excel文件“" + f + "”中没有工作表“没有”");
  EXPECT_EQ(Message([&] { Book->GetSheet(A("图表")); }), "Excel文件“" + f + "”中没有工作表“图表”");
  EXPECT_EQ(Message([&] { Book->GetSheet(A("表头不在A1")); }),
            "Excel文件“" + f + "”中工作表“表头不在A1”必须至少有一行来定义字段列表");
  std::vector<std::string> names;
  for (const auto& n : Book->WorksheetNames()) names.push_back(U(n));
  EXPECT_EQ(names, (std::vector<std::string>{"商品", "只有表头", "表头不在A1", "Data", "DATA"}));
}

TEST_F(ExcelSheetTest, HeaderAndFieldLookup) {
  auto s = Book->GetSheet(A("商品"));
  ASSERT_EQ(s->FieldNames().size(), 10u);
  EXPECT_EQ(U(s->FieldNames()[1]), "名称");
  EXPECT_EQ(s->ColumnOf("Code"), 7);  // the leftmost of "code" and "CODE"
  s->First();
  EXPECT_EQ(s->GetString("CODE"), "x1");
  EXPECT_EQ(Message([&] { s->GetString(A("价格")); }), "字段“价格”不存在");
  // Before First the cursor stands on the header row.
  s->Close();
  EXPECT_EQ(s->LineNo(), 1);
  EXPECT_EQ(U(s->GetString(A("名称"))), "名称");
}

TEST_F(ExcelSheetTest, CellTexts) {
  auto s = Book->GetSheet(A("商品"));
  s->First();
  using K = TqvValueKind;
  struct Case {
    int line;
    const char* field;
    const char* text;
    K kind;
    double number;
  } cases[] = {
      {2, "单价", "3", K::Number, 3},
      {2, "数量", "10", K::Number, 10},
      {2, "日期", "39569", K::Number, 39569},
      {2, "有效", "TRUE", K::Boolean, 1},
      {2, "备注", "两端有空格", K::Text, 0},
      {2, "结果", "2.5", K::Number, 2.5},
      {3, "单价", "12.5", K::Number, 12.5},
      {3, "有效", "FALSE", K::Boolean, 0},
      {3, "备注", "", K::Text, 0},
      {3, "结果", "#DIV/0!", K::Error, 0},
      {3, "名称", "", K::Empty, 0},
      {5, "单价", "1E20", K::Number, 1e20},
      {5, "数量", "-2.5", K::Number, -2.5},
      {5, "备注", "1.5E-7", K::Number, 1.5e-7},
      {5, "结果", "", K::Empty, 0},
      {6, "名称", "0.1", K::Number, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " line " + std::to_string(c.line));
    while (s->LineNo() < c.line) s->Next();
    EXPECT_EQ(U(s->GetString(A(c.field))), c.text);
    TqvVariant v = s->GetValue(A(c.field));
    // An empty text, whether from a missing cell or a blank-only string, is expected as a null
    // variant rather than an empty string.
    if (*c.text) EXPECT_EQ(U(v.StringValue()), c.text);
    else EXPECT_TRUE(v.IsNull());
    // The typed accessor gives the same text, with the kind and number.
    TqvExcelSheet::TextBuffer buffer;
    TqvCellValue cell = s->CellValue(s->ColumnOf(A(c.field)), buffer);
    EXPECT_EQ(U(std::string(cell.Text)), c.text);
    EXPECT_EQ(cell.Kind, c.kind);
    EXPECT_EQ(cell.Number, c.number);
    if (s->LineNo() != c.line) s->First();
  }
  // Only the table's texts are trimmed; CellText returns the stored string unchanged.
  EXPECT_EQ(s->CellText(6, 1), A("  两端有空格  "));  // untrimmed underneath
}

TEST_F(ExcelSheetTest, TypedReads) {
  auto s = Book->GetSheet(A("商品"));
  s->First();  // line 2
  EXPECT_EQ(s->GetInteger(A("单价")), 3);
  EXPECT_EQ(s->GetInteger(A("数量")), 10);
  // Fractions round half to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  EXPECT_EQ(s->GetInteger(A("结果")), 2);  // 2.5 to the even neighbour
  EXPECT_EQ(s->GetFloat(A("结果")), 2.5);
  EXPECT_EQ(s->GetFloat(A("名称")), 0);
  EXPECT_TRUE(s->GetBoolean(A("有效")));
  EXPECT_EQ(Message([&] { s->GetInteger(A("名称")); }), "单元格B2的内容“苹果”不是数值，不能读为整数");
  EXPECT_EQ(Message([&] { s->GetBoolean(A("单价")); }), "单元格C2的内容“3”不是布尔值");
  s->Next();                               // line 3
  EXPECT_EQ(s->GetInteger(A("数量")), 4);  // 3.5
  EXPECT_EQ(s->GetFloat(A("名称")), 0);    // missing
  EXPECT_FALSE(s->GetBoolean(A("有效")));
  EXPECT_EQ(Message([&] { s->GetInteger(A("名称")); }), "单元格B3没有值，不能读为整数");
  s->Next();
  s->Next();                                // line 5
  EXPECT_EQ(s->GetInteger(A("数量")), -2);  // -2.5
  EXPECT_EQ(Message([&] { s->GetInteger(A("单价")); }), "单元格C5的数值1E20超出整数的范围");
  EXPECT_EQ(Message([&] { s->GetInteger(A("结果")); }), "单元格J5没有值，不能读为整数");
}

TEST_F(ExcelSheetTest, CursorVisitsEveryLineUpToTheLastUsedRow) {
  auto s = Book->GetSheet(A("商品"));
  // Five data lines, 2 through 6: the empty row between them still counts, because the cursor runs
  // to the last used row.
  EXPECT_EQ(s->RecordCount(), 5);
  EXPECT_TRUE(s->Eof());  // before First
  std::vector<std::string> codes;
  for (s->First(); !s->Eof(); s->Next()) codes.push_back(std::to_string(s->LineNo()) + ":" + s->GetString(A("编码")));
  EXPECT_EQ(codes, (std::vector<std::string>{"2:A001", "3:A002", "4:", "5:B001", "6:"}));
  s->Close();
  EXPECT_EQ(s->Row(), 0);
  auto h = Book->GetSheet(A("只有表头"));
  EXPECT_EQ(h->RecordCount(), 0);
  h->First();
  EXPECT_TRUE(h->Eof());
}

// Numbers read as FloatToStr writes them, whatever path the text takes.
TEST(ExcelSheetNumbers, TextsAgreeWithFloatToStr) {
  TqvBiffWorkbook book;
  auto sheet = std::make_unique<TqvBiffSheet>();
  // Fixed cases cover binary-decimal ties, the 15-digit boundary, the smallest subnormal, the
  // largest double and negative zero.
  std::vector<double> values = {0.1,
                                -0.1,
                                0.05,
                                -0.05,
                                12.5,
                                0.0001,
                                -0.0001,
                                1e-5,
                                123456789012.3456,
                                99999999999999.9,
                                0.13,
                                1.005,
                                2.675,
                                1e14 + 0.5,
                                0.1 + 0.2,
                                1234.5678,
                                1e15,
                                -1e15,
                                999999999999999.0,
                                5e-324,
                                1.7976931348623157e308,
                                -0.0};
  // A fixed seed keeps the run repeatable. Each draw adds two values: one rounded to 0–6 decimals,
  // and one scaled by 10^-20 to 10^19.
  std::mt19937_64 gen(20081201);
  std::uniform_real_distribution<double> spread(-1e6, 1e6);
  for (int i = 0; i < 20000; ++i) {
    double x = spread(gen);
    double scale = std::pow(10.0, static_cast<double>(gen() % 7));
    values.push_back(std::round(x * scale) / scale);
    values.push_back(x * std::pow(10.0, static_cast<double>(static_cast<int>(gen() % 40) - 20)));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    TqvBiffCell c;
    // 200 cells per row, so value 450 goes to row 2, column 50. The 40022 values fill rows 0 to
    // 200, which fits the 16-bit row field.
    c.Row = static_cast<uint16_t>(i / 200);
    c.Col = static_cast<uint16_t>(i % 200);
    c.Kind = TqvCellKind::Number;
    c.Number = values[i];
    sheet->Cells.push_back(c);
  }
  // FinishCells runs after all cells are added and before the table reads them.
  sheet->FinishCells();
  TqvExcelSheet table(book, *sheet);
  int mismatches = 0;
  // Stops after ten mismatches so that a broken formatter does not flood the output.
  for (size_t i = 0; i < values.size() && mismatches < 10; ++i) {
    std::string got = table.CellText(static_cast<int>(i % 200), static_cast<int>(i / 200));
    if (got != FloatToStr(values[i])) {
      ++mismatches;
      // hexfloat prints the exact bits of the double that failed.
      ADD_FAILURE() << std::hexfloat << values[i] << ": " << got << " vs " << FloatToStr(values[i]);
    }
    // A text said to be exact is a plain decimal that reads back as the
    // same number.
    if (TqvExcelSheet::NumberTextIsExact(values[i]) &&
        (got.find('E') != std::string::npos || std::strtod(got.c_str(), nullptr) != values[i])) {
      ++mismatches;
      ADD_FAILURE() << std::hexfloat << values[i] << " said exact, but its text is " << got;
    }
  }
}
