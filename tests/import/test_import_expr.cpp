// The import's field expressions and reference-key cache, without a
// database: the import's functions, counters and prefixes, reading a sheet
// cell by the target field's type, and every failure text.
#include <gtest/gtest.h>

#include <regex>

#include "import_test_support.h"
#include "qvDateTime.h"
#include "qvExcel.h"

using namespace importtest;

namespace {

class ImportExprTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = std::filesystem::temp_directory_path() / ("qv-import-expr-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    WriteWorkbook(Dir / "book.xls", {{"商品", {{"Price", "Name", "Flag"}, {12.5, "  苹果 ", true}}},
                                     {"行",
                                      {{"名称", "数", "旗", "前缀"},
                                       {"苹果", 3, true, "A"},
                                       {"香蕉长名", 3000000000.0, false, "B"},
                                       {"x", -7, true, "A"},
                                       {"", 2.5, false, "000"}}}});
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(Dir); }

  void SetUp() override {
    Book = std::make_unique<TqvExcelWorkBook>((Dir / "book.xls").string());
    Book->Open();
    SheetTable = Book->GetSheet(Utf8ToAnsi("商品"));
    SheetTable->First();
    Expr.TableName = "goods";
    Expr.Sheet = SheetTable.get();
  }
  void TearDown() override {
    SheetTable.reset();
    Book.reset();
  }

  // "Type:value" (UTF-8), "unassigned" when the expression has no content,
  // or the failure's message.
  std::string Eval(const std::string& expression, TFieldType type = ftString) {
    Expr.FieldType = type;
    TqvVariant v;
    try {
      Expr.Evaluate(Utf8ToAnsi(expression), v);
    } catch (const EqvError& e) {
      return e.what();
    }
    if (v.IsUnassigned()) return "unassigned";
    return std::string(TqvVariant::TypeName(v.Type())) + ":" + AnsiToUtf8(v.AsString());
  }

  static inline std::filesystem::path Dir;
  std::unique_ptr<TqvExcelWorkBook> Book;
  std::unique_ptr<TqvExcelSheet> SheetTable;
  TqvImportExpr Expr;
};

TEST_F(ImportExprTest, CountersArePerTableAndPrefix) {
  // One counter per table: two fields drawing from it get 0001 and 0002.
  EXPECT_EQ(Eval("AutoInc(4)"), "String:0001");
  EXPECT_EQ(Eval("AutoInc(4)"), "String:0002");
  EXPECT_EQ(Eval("AutoInc(0)"), "String:3");
  EXPECT_EQ(Eval("AutoInc(2)"), "String:04");
  EXPECT_EQ(Eval("AutoIncWithPrefix(3, 'A')"), "String:A001");
  EXPECT_EQ(Eval("AutoIncWithPrefix(3, 'A')"), "String:A002");
  EXPECT_EQ(Eval("AutoIncWithPrefix(3, 'B')"), "String:B001");
  // A prefix of zeros only is no prefix and continues the plain counter.
  EXPECT_EQ(Eval("AutoIncWithPrefix(3, '00')"), "String:005");
  EXPECT_EQ(Eval("AutoInc(1)"), "String:6");
  Expr.TableName = "other";
  EXPECT_EQ(Eval("AutoInc(3)"), "String:001");
  // The counter goes on beyond the width.
  Expr.Counters().PutInteger("other", 999);
  EXPECT_EQ(Eval("AutoInc(3)"), "String:1000");
  // Case of the function name does not matter.
  EXPECT_EQ(Eval("autoinc(3)"), "String:1001");
}

TEST_F(ImportExprTest, TextFunctions) {
  EXPECT_EQ(Eval("GetPY('中国 ABC')"), "String:zgabc");
  EXPECT_EQ(Eval("GetPY('北京市海淀区中关村大街')"), "String:bjshdqzgcdj");
  EXPECT_EQ(Eval("BoolToStr(1 = 1)"), "String:T");
  EXPECT_EQ(Eval("BoolToStr(false)"), "String:F");
  EXPECT_EQ(Eval("'P' + AutoInc(2) + GetPY('商品')"), "String:P01sp");
  EXPECT_EQ(Eval(""), "unassigned");
}

TEST_F(ImportExprTest, DatesAndTimes) {
  std::regex dateTime(R"(String:\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?)");
  EXPECT_TRUE(std::regex_match(Eval("Now"), dateTime)) << Eval("Now");
  EXPECT_TRUE(std::regex_match(Eval("Now()"), dateTime)) << Eval("Now()");
  EXPECT_TRUE(std::regex_match(Eval("Now(1, 2)"), dateTime));
  EXPECT_EQ(Eval("Date"), "String:" + DateToStr(Date()));
  EXPECT_TRUE(std::regex_match(Eval("Time"), std::regex(R"(String:\d\d:\d\d:\d\d)")));
  std::string next = Eval("NextYear");
  TqvDateParts today = DecodeDateTime(Date());
  EXPECT_EQ(next.substr(0, 11), "String:" + std::to_string(today.Year + 1)) << next;
}

TEST_F(ImportExprTest, SourceReadsByTheTargetFieldType) {
  EXPECT_EQ(Eval("Source('Price')", ftFloat), "Double:12.5");
  EXPECT_EQ(Eval("Source('Price') * 2", ftCurrency), "Double:25");
  EXPECT_EQ(Eval("Source('Price')", ftString), "String:12.5");
  EXPECT_EQ(Eval("Source('Name')", ftString), "String:苹果");
  EXPECT_EQ(Eval("Source('Name')", ftDateTime), "String:苹果");
  EXPECT_EQ(Eval("Source('Flag')", ftBoolean), "Boolean:True");
  EXPECT_EQ(Eval("Source('Price')", ftInteger), "Int64:12");
  EXPECT_EQ(Eval("Source('price')", ftFloat), "Double:12.5");
}

TEST_F(ImportExprTest, FailuresNameTheExpressionAndTheSymbol) {
  struct Case {
    const char* Expression;
    TFieldType Type;
    const char* Message;
  } cases[] = {
      {"BoolToStr(1, 2)", ftString,
       "表达式“BoolToStr(1, 2)”计算出错，不能处理符号“BOOLTOSTR”，因为BoolToDBStr 函数只能是1个参数，但现在是 2"},
      {"AutoInc", ftString,
       "表达式“AutoInc”计算出错，不能处理符号“AUTOINC”，因为AutoInc 函数只能是1个参数，但现在是 0"},
      {"AutoIncWithPrefix(3)", ftString,
       "表达式“AutoIncWithPrefix(3)”计算出错，不能处理符号“AUTOINCWITHPREFIX”，因为AutoIncWithPrefix 函数只能是2个参数，但现在是 1"},
      {"GetPY()", ftString, "表达式“GetPY()”计算出错，不能处理符号“GETPY”，因为Missing parameter 1"},
      {"Target('x', 'y')", ftString,
       "表达式“Target('x', 'y')”计算出错，不能处理符号“TARGET”，因为TARGET 函数只能是1个参数，但现在是 2"},
      // An unquoted column name is itself resolved as a function.
      {"Source(Price)", ftFloat, "表达式“Source(Price)”计算出错，不能处理符号“PRICE”，因为不支持“PRICE”函数"},
      {"Foo(1)", ftString, "表达式“Foo(1)”计算出错，不能处理符号“FOO”，因为不支持“FOO”函数"},
      {"Source('Missing')", ftString,
       "表达式“Source('Missing')”计算出错，不能处理符号“SOURCE”，因为字段“Missing”不存在"},
      {"Source('Name')", ftBlob,
       "表达式“Source('Name')”计算出错，不能处理符号“SOURCE”，因为SOURCE 中不支持 ftBlob 类型表达式字段"},
      {"Source('Name')", ftInteger,
       "表达式“Source('Name')”计算出错，不能处理符号“SOURCE”，因为单元格B2的内容“  苹果 ”不是数值，不能读为整数"},
      // Target needs the row being built; there is none here.
      {"Target('code')", ftString, "表达式“Target('code')”计算出错，不能处理符号“TARGET”，因为找不到字段“code”"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.Expression, c.Type), c.Message) << c.Expression;
  // The engine's own errors are not wrapped.
  EXPECT_EQ(Eval("1 +"), "Unexpected end of factor");
}

// An expression is parsed once and its identifiers resolved again on each
// line. The oracle is the same text with trailing blanks that differ on
// every evaluation, so it is parsed anew each time: every line must give the
// same value or failure, and leave the counters as that new parse does.
TEST_F(ImportExprTest, KeptExpressionsActAsANewParseOnEveryLine) {
  std::unique_ptr<TqvExcelSheet> rows = Book->GetSheet(Utf8ToAnsi("行"));
  const struct {
    const char* Expression;
    TFieldType Type;
  } cases[] = {
      // Side effects in the parser's order, a prefix read from the line.
      {"AutoInc(3) + '-' + GetPY(Source('名称')) + AutoIncWithPrefix(2, Source('前缀'))", ftString},
      // The same text for another type reads the cells otherwise; a number
      // beyond 32 bits fails on its line only.
      {"Source('数') * 2", ftInteger},
      {"Source('数') * 2", ftFloat},
      // An IF under an operator changes the operand's type between lines.
      {"IF(Source('数') > 0, 1, 1.5) + 1", ftFloat},
      // Counters under an IF count on every line, whichever branch is taken.
      {"IF(Source('名称') = 'x', AutoInc(2), 'no' + AutoIncWithPrefix(1, 'N'))", ftString},
      {"Copy(Source('名称'), 1, 2) + BoolToStr(Length(Source('名称')) > 2)", ftString},
      {"Source('旗') and (Source('数') > 0)", ftBoolean},
      {"Target('x')", ftString},
      {"", ftString},
  };
  TqvImportExpr fresh;
  fresh.TableName = Expr.TableName = "rows";
  fresh.Sheet = Expr.Sheet = rows.get();
  size_t pad = 0;
  int line = 0;
  for (rows->First(); !rows->Eof(); rows->Next()) {
    ++line;
    for (const auto& c : cases) {
      const std::string text = c.Expression;  // UTF-8, as the messages are
      const std::string padded = text + std::string(++pad, ' ');
      auto run = [&](TqvImportExpr& expr, const std::string& expression) {
        expr.FieldType = c.Type;
        TqvVariant v = TqvVariant("unassigned");
        try {
          expr.Evaluate(Utf8ToAnsi(expression), v);
        } catch (const EqvError& e) {
          std::string message = e.what();
          if (const size_t at = message.find(padded); at != std::string::npos) message.replace(at, padded.size(), text);
          return "failed: " + message;
        }
        return std::string(TqvVariant::TypeName(v.Type())) + ":" + AnsiToUtf8Lossy(v.AsString());
      };
      const std::string kept = run(Expr, text);
      EXPECT_EQ(kept, run(fresh, padded)) << "line " << line << ": " << c.Expression;
      for (const char* key : {"rows", "rowsA", "rowsB", "rowsN"})
        EXPECT_EQ(Expr.Counters().GetInteger(key), fresh.Counters().GetInteger(key))
            << "line " << line << ": " << c.Expression << " counter " << key;
    }
  }
  EXPECT_EQ(line, 4);
  // The counters did move: AutoInc(3) and AutoInc(2) on every line, and the
  // prefix of zeros on line 4 draws from the plain counter too.
  EXPECT_EQ(Expr.Counters().GetInteger("rows"), 9);
}

TEST(RefTableCacheTest, LookupsAreTrimmedStoredKeysAreNot) {
  TqvRefTableCache cache;
  cache.Add(TqvVariant(Utf8ToAnsi("水果")), TqvVariant(7));
  cache.Add(TqvVariant("padded  "), TqvVariant(8));
  TqvVariant key;
  EXPECT_TRUE(cache.TryGet(TqvVariant(Utf8ToAnsi("  水果\t")), key));
  EXPECT_EQ(key, TqvVariant("7"));
  EXPECT_FALSE(cache.TryGet(TqvVariant("padded"), key));
  EXPECT_FALSE(cache.TryGet(TqvVariant("padded  "), key));
  EXPECT_FALSE(cache.TryGet(TqvVariant(Utf8ToAnsi("水 果")), key));
  EXPECT_FALSE(cache.TryGet(TqvVariant("Padded"), key));
  // Empty values are found, with a null key.
  key = TqvVariant(1);
  EXPECT_TRUE(cache.TryGet(TqvVariant("   "), key));
  EXPECT_TRUE(key.IsNull());
  EXPECT_TRUE(cache.TryGet(TqvVariant::Null(), key));
  // Storing under a present key replaces its text.
  cache.Add(TqvVariant(Utf8ToAnsi("水果")), TqvVariant(9.5));
  EXPECT_TRUE(cache.TryGet(TqvVariant(Utf8ToAnsi("水果")), key));
  EXPECT_EQ(key, TqvVariant("9.5"));
  EXPECT_EQ(cache.Count(), 2);
}

}  // namespace
