// The .csv reader: encodings, separators, RFC 4180 quoting, and the
// malformed files it refuses; then the workbook that chooses it by content
// and names its one sheet after the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "qvCodePage.h"
#include "qvCsvWorkbook.h"
#include "qvExcel.h"

namespace {

// The rows as "a|b|c" lines joined with "/", empty fields kept in place.
std::string Rows(const TqvBiffWorkbook& book) {
  const TqvBiffSheet& s = *book.Sheets[0];
  TqvExcelSheet table(book, s);
  std::string out;
  for (int r = 0; r <= s.LastRow(); ++r) {
    if (r) out += "/";
    for (int c = 0; c <= s.LastCol(); ++c) out += (c ? "|" : "") + AnsiToUtf8(table.CellText(c, r));
  }
  return out;
}

std::string Error(const std::string& bytes) {
  try {
    LoadCsvWorkbook(bytes, "s", 0);
  } catch (const EqvXlsFormatError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CsvReader, EncodingsSeparatorsAndQuoting) {
  using Enc = TqvCsvFormat::Encoding;
  struct Case {
    const char* Name;
    std::string Bytes;
    char Separator;  // given, or 0
    std::string Expected;
    Enc Encoding;
    char Found;
  };
  std::string gb = Utf8ToAnsi("编码,名称\r\nA1,苹果\r\n");
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"名\t值\n甲\t1\n")) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  const Case cases[] = {
      {"UTF-8", "编码,名称\nA1,苹果\n", 0, "编码|名称/A1|苹果", Enc::Utf8, ','},
      {"UTF-8 with byte-order mark", "\xEF\xBB\xBF编码,名称\r\nA1,苹果", 0, "编码|名称/A1|苹果", Enc::Utf8Bom, ','},
      {"GB18030", gb, 0, "编码|名称/A1|苹果", Enc::Gb18030, ','},
      {"UTF-16 with byte-order mark, tabs", utf16, 0, "名|值/甲|1", Enc::Utf16Bom, '\t'},
      {"semicolons detected from the header", "a;b;c\n1,5;2;3\n", 0, "a|b|c/1,5|2|3", Enc::Utf8, ';'},
      {"tabs detected", "a\tb\n1\t2\n", 0, "a|b/1|2", Enc::Utf8, '\t'},
      {"a separator given wins", "a;b,c\n", ',', "a;b|c", Enc::Utf8, ','},
      {"quotes: separators, doubled quotes, line breaks",
       "k,v\r\n\"x,y\",\"say \"\"hi\"\"\"\r\n\"two\r\nlines\",\"a\nb\"\r\n", 0, "k|v/x,y|say \"hi\"/two\nlines|a\nb",
       Enc::Utf8, ','},
      {"separators in quotes do not count for detection", "\"a;b;c\",d\n", 0, "a;b;c|d", Enc::Utf8, ','},
      {"empty fields and blank lines keep their places", "a,,c\n\n,b,\n", 0, "a||c/||/|b|", Enc::Utf8, ','},
      {"CR line ends", "a,b\r1,2\r", 0, "a|b/1|2", Enc::Utf8, ','},
      {"text after a closing quote is kept", "\"a\"b,c\n", 0, "ab|c", Enc::Utf8, ','},
      {"a quote inside a field is text", "a\"b,c\n", 0, "a\"b|c", Enc::Utf8, ','},
      {"blanks are kept in the cell, trimmed by the table", " a , b \n", 0, " a | b ", Enc::Utf8, ','},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TqvCsvFormat format;
    auto book = LoadCsvWorkbook(c.Bytes, "s", c.Separator, &format);
    EXPECT_EQ(Rows(*book), c.Expected);
    EXPECT_EQ(format.Text, c.Encoding);
    EXPECT_EQ(format.Separator, c.Found);
    EXPECT_EQ(book->SourceFormat, TqvBookFormat::Csv);
  }
}

TEST(CsvReader, MalformedFilesAreRefusedClearly) {
  struct Case {
    std::string Bytes;
    const char* Message;
  } cases[] = {
      {"a,b\n1,\"open\n2,3\n", "第 2 行开始的引号没有结束"},
      {std::string("a,b\n1,\0\n", 8), "零字节"},
      {"\xEF\xBB\xBF"
       "a,\xFF\xFE\n",
       "无效的 UTF-8"},
      {"a,\x81\x20\n", "编码无法识别"},
  };
  for (const Case& c : cases) EXPECT_NE(Error(c.Bytes).find(c.Message), std::string::npos) << Error(c.Bytes);
  std::string wide(TqvBiffCell::MaxCols + 1, ',');
  EXPECT_NE(Error(wide).find("超出工作表范围"), std::string::npos);
  std::string tall(TqvBiffCell::MaxRows + 1, '\n');
  tall += "x";
  EXPECT_NE(Error(tall).find("超出工作表范围"), std::string::npos);
}

TEST(CsvReader, WorkbookReadsCsvByContentAndNamesTheSheetAfterTheFile) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-csv-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The name as UTF-8 both ways: a narrow path is in the ANSI code page on
  // Windows.
  fs::path csv = dir / u8"商品清单.csv";
  std::ofstream(csv, std::ios::binary) << "\xEF\xBB\xBF编码;名称\n A1 ;苹果\nA2;\"香蕉\"\n";
  std::u8string utf8 = csv.u8string();
  TqvExcelWorkBook book(Utf8ToAnsi(std::string(utf8.begin(), utf8.end())));
  book.Open();
  ASSERT_EQ(book.WorksheetNames().size(), 1u);
  EXPECT_EQ(AnsiToUtf8(book.WorksheetNames()[0]), "商品清单");
  EXPECT_EQ(book.CsvFormat().Separator, ';');
  auto sheet = book.GetSheet("商品清单"_ansi);
  sheet->First();
  EXPECT_EQ(AnsiToUtf8(sheet->GetString("编码"_ansi)), "A1");
  sheet->Next();
  EXPECT_EQ(AnsiToUtf8(sheet->GetString("名称"_ansi)), "香蕉");
  sheet->Next();
  EXPECT_TRUE(sheet->Eof());
  // Another name only when the profile has this one table.
  EXPECT_THROW(book.GetSheet("商品"_ansi), EqvError);
  book.SetSoleTable("商品"_ansi);
  EXPECT_NE(book.GetSheet("商品"_ansi), nullptr);
  EXPECT_THROW(book.GetSheet("供应商"_ansi), EqvError);

  // A web page saved as .xls is not read as a column of markup.
  fs::path html = dir / "export.xls";
  std::ofstream(html, std::ios::binary) << "\n<html><table><tr><td>1</td></tr></table></html>";
  TqvExcelWorkBook page(Utf8ToAnsi(html.string()));
  try {
    page.Open();
    ADD_FAILURE() << "a web page opened";
  } catch (const EqvError& e) {
    EXPECT_NE(std::string(e.what()).find("网页"), std::string::npos) << e.what();
  }
  // Text under an Excel name is refused with what to do; under any other
  // name the same bytes are a .csv file.
  for (const char* name : {"data.xls", "data.XLSX", "data.xlsm"}) {
    std::ofstream(dir / name, std::ios::binary) << "a,b\n1,2\n";
    TqvExcelWorkBook text(Utf8ToAnsi((dir / name).string()));
    try {
      text.Open();
      ADD_FAILURE() << name << " opened as text";
    } catch (const EqvError& e) {
      EXPECT_NE(std::string(e.what()).find(".csv"_ansi), std::string::npos) << e.what();
    }
  }
  std::ofstream(dir / "data.txt", std::ios::binary) << "a,b\n1,2\n";
  TqvExcelWorkBook plain(Utf8ToAnsi((dir / "data.txt").string()));
  plain.Open();
  EXPECT_EQ(plain.GetSheet("data")->FieldNames().size(), 2u);
  // A separator given on the command line is used for files opened later.
  fs::path commas = dir / "c.csv";
  std::ofstream(commas, std::ios::binary) << "a;b,c\n1;2,3\n";
  TqvExcelWorkBook::SetCsvSeparator(',');
  TqvExcelWorkBook given(commas.string());
  given.Open();
  TqvExcelWorkBook::SetCsvSeparator(0);
  EXPECT_EQ(given.GetSheet("c")->FieldNames().size(), 2u);
  fs::remove_all(dir);
}
