// What each rule finds on a worksheet: messages, related lines, fields and
// the delete mark exactly, and the failures that stop a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "validation_test_support.h"
#include "qvValidationRules.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vtest::Check;
using vtest::Error;
using vtest::Sheets;

namespace {

// ---- UniqueValidation

TEST(UniqueRule, LaterLinesWithASeenKeyPointAtTheFirst) {
  auto out = Check(
      R"x(<UniqueValidation Source="S" UniqueFieldList="Code" Desc="编码与第%d行重复" DeleteDuplicateRec="True"/>)x",
      Sheets{{"S", {{"Code"}, {"A"}, {"B"}, {"A"}, {"A"}}}});
  EXPECT_EQ(out.Failure, "");
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 4, "编码与第2行重复", "Code", 2, true},
                                      Error{"S", 5, "编码与第2行重复", "Code", 2, true}));
}

TEST(UniqueRule, EmptyNotNullFieldIsReportedWithoutTheDeleteMark) {
  auto out = Check(R"x(<UniqueValidation Source="S" UniqueFieldList="Code" NotNullFieldList="Code, Name"
                        Desc="重复%d" DeleteDuplicateRec="True"/>)x",
                   Sheets{{"S", {{"Code", "Name"}, {"A", "x"}, {"B", nullptr}, {"C", "   "}}}});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 3, "“Name”不能为空", "Name", 0, false},
                                      Error{"S", 4, "“Name”不能为空", "Name", 0, false}));
}

TEST(UniqueRule, KeysAreJoinedWithoutSeparatorAndEmptyKeysCollide) {
  auto out = Check(R"x(<UniqueValidation Source="S" UniqueFieldList="A,B" Desc="第%d行"/>)x",
                   Sheets{{"S", {{"A", "B"}, {"AB", "C"}, {"A", "BC"}, {nullptr, nullptr}, {nullptr}, {"Z", "Z"}}}});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 3, "第2行", "A", 2, false}, Error{"S", 5, "第4行", "A", 4, false}));
}

TEST(UniqueRule, NumbersAreComparedAsTheirText) {
  // 1 and 1.0 are the same cell value and the same text; "1" typed as text too.
  auto out = Check(R"x(<UniqueValidation Source="S" UniqueFieldList="N" Desc="%d"/>)x",
                   Sheets{{"S", {{"N"}, {1}, {1.0}, {"1"}, {"01"}}}});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 3, "2", "N", 2, false}, Error{"S", 4, "2", "N", 2, false}));
}

// ---- UnionUniqueValidation

TEST(UnionUniqueRule, NameFoundAmongListedValuesRelatesToTheLastOrFirstLine) {
  const Sheets sheet = {{"S", {{"Name", "Alias"}, {"a", "P"}, {"b", "P"}, {"P", nullptr}, {nullptr, nullptr}}}};
  auto last =
      Check(R"x(<UnionUniqueValidation Source="S" FieldName="Name" Desc="与第%d行的别名相同" DeleteDuplicateRec="True">
                         <UnionUniqueValidationField Source="Alias"/></UnionUniqueValidation>)x",
            sheet);
  EXPECT_THAT(last.Errors, ElementsAre(Error{"S", 4, "与第3行的别名相同", "Name", 3, true}));
  auto first = Check(R"x(<UnionUniqueValidation Source="S" FieldName="Name" Desc="与第%d行的别名相同">
                          <UnionUniqueValidationField Source="Alias" Unique="True"/></UnionUniqueValidation>)x",
                     sheet);
  EXPECT_THAT(first.Errors, ElementsAre(Error{"S", 4, "与第2行的别名相同", "Name", 2, false}));
}

TEST(UnionUniqueRule, AValueComingBackAfterAnotherRunIsReported) {
  auto out = Check(R"x(<UnionUniqueValidation Source="S" FieldName="Name" Desc="%d">
                        <UnionUniqueValidationField Source="Alias"/></UnionUniqueValidation>)x",
                   Sheets{{"S",
                           {{"Name", "Alias"},
                            {nullptr, "X"},
                            {nullptr, "X"},
                            {nullptr, "Y"},
                            {nullptr, nullptr},
                            {nullptr, "X"},
                            {nullptr, "X"},
                            {nullptr, "Y"}}}});
  // Blank lines do not break a run; each later run is reported at its first line.
  EXPECT_THAT(out.Errors,
              ElementsAre(Error{"S", 6, "“Alias”的值“X”已在第2行出现，相同的值应排在一起", "Alias", 2, false},
                          Error{"S", 8, "“Alias”的值“Y”已在第4行出现，相同的值应排在一起", "Alias", 4, false}));
}

// The column name and value are copied into the message as text, so their percent signs neither
// change it nor cause a failure.
TEST(UnionUniqueRule, PercentSignsInTheColumnNameAndValueAreNoFormatCodes) {
  auto out = Check(R"x(<UnionUniqueValidation Source="S" FieldName="Name" Desc="%d">
                        <UnionUniqueValidationField Source="占比%"/></UnionUniqueValidation>)x",
                   Sheets{{"S", {{"Name", "占比%"}, {nullptr, "5%d"}, {nullptr, "Y"}, {nullptr, "5%d"}}}});
  EXPECT_EQ(out.Failure, "");
  EXPECT_THAT(out.Errors,
              ElementsAre(Error{"S", 4, "“占比%”的值“5%d”已在第2行出现，相同的值应排在一起", "占比%", 2, false}));
}

// ---- ExpressionValidation

TEST(ExpressionRule, LengthCountsBytesAndDescShowsZero) {
  auto out = Check(R"x(<ExpressionValidation Source="S" ErrorExpression="LENGTH(Code) &gt; 10" Desc="编码超长(%d)"
                        DeleteDuplicateRec="True"/>)x",
                   Sheets{{"S", {{"Code"}, {"ABCDEFGHIJK"}, {"短"}, {"中文字符串六个"}, {"ABCDEFGHIJ"}}}});
  EXPECT_THAT(out.Errors,
              ElementsAre(Error{"S", 2, "编码超长(0)", "", 0, true}, Error{"S", 4, "编码超长(0)", "", 0, true}));
}

// Amount is text, so "> 100" compares strings. "99" > "100" because '9' > '1', "1000" > "100" as
// the longer text with the same start, and "20" > "100". "100" itself is not greater.
TEST(ExpressionRule, ColumnsAreTextSoComparisonWithANumberComparesText) {
  auto out = Check(R"x(<ExpressionValidation Source="S" ErrorExpression="Amount &gt; 100" Desc="过大"/>)x",
                   Sheets{{"S", {{"Amount"}, {99}, {100}, {1000}, {"20"}}}});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 2, "过大", "", 0, false}, Error{"S", 4, "过大", "", 0, false},
                                      Error{"S", 5, "过大", "", 0, false}));
}

// Errors are listed line by line, with items in profile order within a line. Adding 'x' makes
// every value non-numeric, so the second item fires on every line. The test expects "abc" and the
// empty cell to fail IsNotNumber, while "1,234", "012" and all number cells pass.
TEST(ExpressionRule, IsNotNumberFollowsTheLineValues) {
  auto out = Check(R"x(<ExpressionValidation Source="S" Desc="unused">
                        <ExpressionValidationItem ErrorExpression="IsNotNumber(Price)" Desc="单价不是数字"/>
                        <ExpressionValidationItem ErrorExpression="isnotnumber(Price + 'x')" Desc="带x"/>
                      </ExpressionValidation>)x",
                   Sheets{{"S", {{"Price"}, {"abc"}, {"1,234"}, {"012"}, {12.5}, {nullptr}, {"1e5"}, {1e15}, {5e-5}}}});
  // "1e5" is a number to the float conversion; number cells are numbers in any form.
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 2, "单价不是数字", "", 0, false}, Error{"S", 2, "带x", "", 0, false},
                                      Error{"S", 3, "带x", "", 0, false}, Error{"S", 4, "带x", "", 0, false},
                                      Error{"S", 5, "带x", "", 0, false}, Error{"S", 6, "单价不是数字", "", 0, false},
                                      Error{"S", 6, "带x", "", 0, false}, Error{"S", 7, "带x", "", 0, false},
                                      Error{"S", 8, "带x", "", 0, false}, Error{"S", 9, "带x", "", 0, false}));
}

// Code and code name one column, read from the same line. "AA" and 11 have equal first two
// characters; "AB" and 12 do not.
TEST(ExpressionRule, AColumnUsedTwiceReadsTheSameLine) {
  auto out = Check(
      R"x(<ExpressionValidation Source="S" ErrorExpression="COPY(Code, 1, 1) = COPY(code, 2, 1)" Desc="首两位相同"/>)x",
      Sheets{{"S", {{"Code"}, {"AA"}, {"AB"}, {11}, {12}}}});
  EXPECT_THAT(out.Errors,
              ElementsAre(Error{"S", 2, "首两位相同", "", 0, false}, Error{"S", 4, "首两位相同", "", 0, false}));
}

// IF may take branches of different types on different lines; the answers
// are those of reading every line on its own.
TEST(ExpressionRule, ConditionalsWithBranchesOfDifferentTypes) {
  // Where K = 'a', IF yields 10 and 10 + 1 = 11, so the line is reported. Where K is anything else
  // it yields 'x' and the comparison is false. Starting the second sheet with a 'b' line shows the
  // text branch coming first causes no failure and does not change later lines.
  const char* rule = R"x(<ExpressionValidation Source="S" ErrorExpression="IF(K = 'a', 10, 'x') + 1 = 11" Desc="e"/>)x";
  EXPECT_THAT(Check(rule, Sheets{{"S", {{"K"}, {"a"}, {"b"}, {"a"}}}}).Errors,
              ElementsAre(Error{"S", 2, "e", "", 0, false}, Error{"S", 4, "e", "", 0, false}));
  auto out = Check(rule, Sheets{{"S", {{"K"}, {"b"}, {"a"}}}});
  EXPECT_EQ(out.Failure, "");
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 3, "e", "", 0, false}));
}

// Each bad formula stops the run with the sheet prefix, and no errors are recorded. Unknown
// symbols are named in upper case. A formula that is not boolean, such as LENGTH(Price), has its
// own message. For the incomplete "Price = " only the prefix is checked.
TEST(ExpressionRule, BadFormulasStopTheRunWithTheWrappedMessage) {
  struct Case {
    const char* Formula;
    const char* Message;
  } cases[] = {
      {"IsNotNumber(Price, 1)",
       "验证“S”时发现表达式“IsNotNumber(Price, 1)”计算出错，不能处理符号“ISNOTNUMBER”，因为IsNotNumber 函数只能是1个参数，但现在是 2"},
      {"Nope = 'x'", "验证“S”时发现表达式“Nope = 'x'”计算出错，不能处理符号“NOPE”，因为字段“NOPE”不存在"},
      {"Twice(Price) = 1", "验证“S”时发现表达式“Twice(Price) = 1”计算出错，不能处理符号“TWICE”，因为不支持“TWICE”函数"},
      {"LENGTH(Price)", "验证“S”时发现“LENGTH(Price)”不是布尔表达式"},
      {"Price = ", "验证“S”时发现"},
  };
  for (const Case& c : cases) {
    std::string rule =
        std::string(R"x(<ExpressionValidation Source="S" ErrorExpression=")x") + c.Formula + R"x(" Desc="d"/>)x";
    auto out = Check(rule, Sheets{{"S", {{"Price"}, {"1"}}}});
    EXPECT_THAT(out.Failure, HasSubstr(c.Message)) << c.Formula;
    EXPECT_TRUE(out.Errors.empty()) << c.Formula;
  }
}

TEST(ExpressionRule, BlankFormulasCountAsFalse) {
  auto out = Check(R"x(<ExpressionValidation Source="S" Desc="d">
                        <ExpressionValidationItem ErrorExpression="()" Desc="x"/>
                        <ExpressionValidationItem Desc="y"/>
                        <ExpressionValidationItem ErrorExpression="Code = 'A'"/>
                      </ExpressionValidation>)x",
                   Sheets{{"S", {{"Code"}, {"A"}, {"B"}}}});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 2, "", "", 0, false}));
}

// ---- NumberValidation

TEST(NumberRule, EmptyCellsPassAndTextThatIsNoNumberIsReported) {
  auto out =
      Check(R"x(<NumberValidation Source="S" NumberFieldList="Price Qty" Desc="不用" DeleteDuplicateRec="True"/>)x",
            Sheets{{"S",
                    {{"Price", "Qty"},
                     {12, "3"},
                     {nullptr, "1,234"},
                     {"12a", -3},
                     {0.5, "x"},
                     {1e20, 1.5e-7},
                     {" 7 ", true},
                     {1e15, 5e-5},
                     {-0.0, 1e308},
                     {"1.5E3", "2e-4"},
                     {"1E+309", "e5"}}}});
  // Every number cell is a number whatever its text (1E20, 1.5E-7, 1E15,
  // 5E-5, -0, 1E308), and so is a text the float conversion reads; TRUE is
  // no number, nor is a text out of range.
  const char* price = "“Price”必须是数字";
  // The message is built from the column name; Desc is not used. The delete mark follows
  // DeleteDuplicateRec.
  const char* qty = "“Qty”必须是数字";
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 4, price, "Price", 0, true}, Error{"S", 5, qty, "Qty", 0, true},
                                      Error{"S", 7, qty, "Qty", 0, true}, Error{"S", 11, price, "Price", 0, true},
                                      Error{"S", 11, qty, "Qty", 0, true}));
}

// ---- ExistsValidation, sheet mode

TEST(ExistsRule, SheetModeReportsValuesMissingFromTheLookupColumn) {
  // Sheet "d" and column "NAME" find D and Name without regard to case. " 研发 " in the lookup
  // matches "研发", and 3 matches 3.0 because both read as "3". "销售" is no prefix match for "销售部".
  // The empty cell is skipped, and "%s" in a value appears in the message as it is.
  auto out = Check(R"x(<ExistsValidation Source="S" FieldName="Dept" LookupSheetName="d" LookupColumnName="NAME"
                        Desc="部门“%s”不存在" DeleteDuplicateRec="True"/>)x",
                   Sheets{{"S", {{"Dept"}, {"销售部"}, {"财务%s部"}, {nullptr}, {"研发"}, {"销售"}, {3}}},
                          {"D", {{"Name"}, {"销售部"}, {" 研发 "}, {3.0}}}});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 3, "部门“财务%s部”不存在", "Dept", 0, true},
                                      Error{"S", 6, "部门“销售”不存在", "Dept", 0, true}));
}

TEST(ExistsRule, TwoRulesOverOneLookupColumnGiveTheSameAnswers) {
  auto out =
      Check(R"x(<ExistsValidation Source="S" FieldName="A" LookupSheetName="D" LookupColumnName="Name" Desc="A:%s"/>
                      <ExistsValidation Source="S" FieldName="B" LookupSheetName="D" LookupColumnName="name" Desc="B:%s"/>)x",
            Sheets{{"S", {{"A", "B"}, {"x", "y"}, {"y", "z"}}}, {"D", {{"Name"}, {"x"}, {"z"}}}});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 3, "A:y", "A", 0, false}, Error{"S", 2, "B:y", "B", 0, false}));
}

// A missing lookup sheet fails naming the Excel file and the sheet, and a missing lookup column
// fails with the exact field message. A Desc with %d for this rule, filled for the missing "y",
// fails the run with the Desc quoted.
TEST(ExistsRule, SheetModeFailures) {
  const Sheets sheets = {{"S", {{"Dept"}, {"x"}}}, {"D", {{"Name"}, {"x"}}}};
  auto noSheet = Check(
      R"x(<ExistsValidation Source="S" FieldName="Dept" LookupSheetName="Nope" LookupColumnName="Name" Desc="%s"/>)x",
      sheets);
  EXPECT_THAT(noSheet.Failure, HasSubstr("验证“S”时发现Excel文件“"));
  EXPECT_THAT(noSheet.Failure, HasSubstr("”中没有工作表“Nope”"));
  auto noColumn = Check(
      R"x(<ExistsValidation Source="S" FieldName="Dept" LookupSheetName="D" LookupColumnName="Nope" Desc="%s"/>)x",
      sheets);
  EXPECT_EQ(noColumn.Failure, "验证“S”时发现字段“Nope”不存在");
  auto badDesc = Check(
      R"x(<ExistsValidation Source="S" FieldName="Dept" LookupSheetName="D" LookupColumnName="Name" Desc="%d"/>)x",
      Sheets{{"S", {{"Dept"}, {"y"}}}, {"D", {{"Name"}, {"x"}}}});
  EXPECT_THAT(badDesc.Failure, HasSubstr("验证“S”时发现"));
  EXPECT_THAT(badDesc.Failure, HasSubstr("%d"));
}

// ---- GroupUniqueValidation

TEST(GroupUniqueRule, AValueInTwoGroupsIsReportedOnceAtTheLaterRecord) {
  auto out =
      Check(R"x(<GroupUniqueValidation Source="S" GroupFieldName="G" UnionFieldList="A,B" Desc="已在第%d行的其他组使用"
                        DeleteDuplicateRec="True"/>)x",
            Sheets{{"S",
                    {{"G", "A", "B"},
                     {"G2", "P1", nullptr},
                     {"G1", "P1", nullptr},
                     {"g1", nullptr, "p1"},
                     {"G1", "Q", "Q"},
                     {"G3", "r", nullptr},
                     {"G1", "R", nullptr}}}});
  // Sorted: P1G1(3) p1g1(4) P1G2(2) QG1(5) QG1(5) RG1(7) rG3(6).
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 2, "已在第4行的其他组使用", "A", 4, false},
                                      Error{"S", 6, "已在第7行的其他组使用", "A", 7, false}));
}

TEST(GroupUniqueRule, RecordsWithEqualSortTextsStayInLineOrder) {
  // "A" in group "BC" and "AB" in group "C" sort as one text, ABC, and keep
  // their line order; the record after them meets whichever came last.
  const char* rule = R"x(<GroupUniqueValidation Source="S" GroupFieldName="G" UnionFieldList="V" Desc="%d"/>)x";
  EXPECT_THAT(Check(rule, Sheets{{"S", {{"G", "V"}, {"BC", "A"}, {"C", "AB"}, {"D", "AB"}}}}).Errors,
              ElementsAre(Error{"S", 4, "3", "V", 3, false}));
  EXPECT_TRUE(Check(rule, Sheets{{"S", {{"G", "V"}, {"C", "AB"}, {"BC", "A"}, {"D", "AB"}}}}).Errors.empty());
}

TEST(GroupUniqueRule, SortIsByValueFollowedByGroupIgnoringCaseAndStable) {
  // The second member does not enter the order: the F2 record sorts first and the F1 records fall
  // around it.
  std::vector<TqvProfileGroupUniqueRecord> records = {
      {"b", "F1", 2, "x"}, {"A", "F1", 3, "Z"}, {"ab", "F2", 4, "c"}, {"a", "F1", 5, "z"}, {"_", "F1", 6, ""}};
  SortGroupUniqueRecords(records);
  std::vector<int> lines;
  for (const auto& r : records) lines.push_back(r.Line);
  // "ABC" < "AZ" = "AZ" (kept in order) < "BX" < "_" (upper-case folding puts _ after letters).
  EXPECT_THAT(lines, ElementsAre(4, 3, 5, 2, 6));
}

// ---- every rule

TEST(AllRules, ASheetWithoutDataLinesRecordsNothing) {
  // Every rule names missing columns, yet with no data lines nothing is reported and the run does
  // not fail.
  auto out = Check(R"x(<UniqueValidation Source="S" UniqueFieldList="Nope" NotNullFieldList="Nope2" Desc="%d"/>
                      <UnionUniqueValidation Source="S" FieldName="Nope" Desc="%d"><UnionUniqueValidationField Source="N2"/></UnionUniqueValidation>
                      <ExpressionValidation Source="S" ErrorExpression="Nope = 1" Desc="x"/>
                      <NumberValidation Source="S" NumberFieldList="Nope" Desc="x"/>
                      <ExistsValidation Source="S" FieldName="Nope" LookupSheetName="S" LookupColumnName="N2" Desc="%s"/>
                      <GroupUniqueValidation Source="S" GroupFieldName="Nope" UnionFieldList="N2" Desc="%d"/>)x",
                   Sheets{{"S", {{"Code"}}}});
  EXPECT_EQ(out.Failure, "");
  EXPECT_TRUE(out.Errors.empty());
}

TEST(AllRules, AMissingColumnStopsTheRunNamingTheSheet) {
  // Source "s" finds sheet "S" without regard to case. The failure spells the sheet as the rule
  // does, while recorded errors use the workbook's name.
  auto out = Check(R"x(<NumberValidation Source="s" NumberFieldList="Price,Nope" Desc="x"/>)x",
                   Sheets{{"S", {{"Price"}, {"abc"}}}});
  EXPECT_EQ(out.Failure, "验证“s”时发现字段“Nope”不存在");
  // The line's first field was checked before the missing one was asked for.
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S", 2, "“Price”必须是数字", "Price", 0, false}));
}

}  // namespace
