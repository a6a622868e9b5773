// The validation run: rules in order over the chosen sheets, the error list
// refilled by every run, failures and their messages, progress arithmetic,
// the error record's published properties and the line map.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "qvTerminalProgressor.h"
#include "validation_test_support.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vtest::Check;
using vtest::Error;
using vtest::Sheets;

namespace {

// Records the calls a run makes, as text.
class TRecordingProgressor : public TqvAbstractDualProgressor {
 public:
  std::vector<std::string> Calls;
  void Start(const std::string& caption) override {
    Calls.push_back("Start " + AnsiToUtf8(caption));
    // FStarting stays true only while the base Start runs, so any caption that Start sets itself
    // is left out of Calls; the "Start" entry already carries that caption.
    FStarting = true;
    TqvAbstractDualProgressor::Start(caption);
    FStarting = false;
  }
  void Stop() override {
    Calls.push_back("Stop");
    TqvAbstractDualProgressor::Stop();
  }
  void SetCaption(const std::string& value) override {
    if (!FStarting) Calls.push_back("Caption " + AnsiToUtf8(value));
    TqvAbstractDualProgressor::SetCaption(value);
  }
  void SetMasterMax(int value) override {
    Calls.push_back("MasterMax " + std::to_string(value));
    TqvAbstractDualProgressor::SetMasterMax(value);
  }
  void SetDetailVisible(bool value) override {
    Calls.push_back(std::string("DetailVisible ") + (value ? "true" : "false"));
    TqvAbstractDualProgressor::SetDetailVisible(value);
  }
  void SetDetailMax(int value) override {
    Calls.push_back("DetailMax " + std::to_string(value));
    TqvAbstractDualProgressor::SetDetailMax(value);
  }
  void SetDetailPosition(int value) override {
    // Only resets to zero are recorded and other positions are dropped, so the expected lists show
    // where detail progress begins, not each step.
    if (value == 0) Calls.push_back("DetailPosition 0");
    TqvAbstractDualProgressor::SetDetailPosition(value);
  }
  void StepMaster() override {
    Calls.push_back("StepMaster");
    TqvAbstractDualProgressor::StepMaster();
  }

 private:
  bool FStarting = false;
};

// There are two rules, one for each sheet, and each wants column N to hold numbers.
const char* kTwoSheetRules = R"x(<NumberValidation Source="S1" NumberFieldList="N" Desc="x"/>
                                 <NumberValidation Source="S2" NumberFieldList="N" Desc="x"/>)x";
const Sheets kTwoSheets = {{"S1", {{"N"}, {"a"}}}, {"S2", {{"N"}, {"b"}}}};

// With no rules the master maximum is 0 and no caption or step is recorded between Start and Stop.
TEST(ValidationRun, EmptyValidationsRunsCleanAndShowsAndHidesProgress) {
  auto progress = std::make_shared<TRecordingProgressor>();
  std::string book = vtest::WriteWorkbook(Sheets{{"S", {{"A"}, {"1"}}}});
  TqvProfileExcelFileValidation check(vtest::WriteProfile(""), nullptr, progress, {}, book);
  check.Execute();
  EXPECT_FALSE(check.HasErrors());
  EXPECT_EQ(check.ErrorCount(), 0);
  EXPECT_THAT(progress->Calls,
              ElementsAre("Start 开始检查Excel文件 " + book, "MasterMax 0", "DetailVisible true", "Stop"));
  EXPECT_FALSE(progress->IsActive());
}

// Only "s2" is chosen, in lower case. S1's rule still gets its caption and StepMaster, so the
// master reaches 2 of 2, but it starts no detail progress and adds no error.
TEST(ValidationRun, RulesOfSheetsNotChosenAreSkippedButCounted) {
  auto progress = std::make_shared<TRecordingProgressor>();
  TqvProfileExcelFileValidation check(vtest::WriteProfile(kTwoSheetRules), nullptr, progress, {"s2"},
                                      vtest::WriteWorkbook(kTwoSheets));
  check.Execute();
  EXPECT_THAT(vtest::ErrorsOf(check.Errors()), ElementsAre(Error{"S2", 2, "“N”必须是数字", "N", 0, false}));
  EXPECT_EQ(progress->GetMasterPosition(), 2);
  EXPECT_THAT(progress->Calls, ElementsAre(HasSubstr("Start"), "MasterMax 2", "DetailVisible true",
                                           "Caption 正在检查 S1 ...", "StepMaster", "Caption 正在检查 S2 ...",
                                           "DetailMax 1", "DetailPosition 0", "StepMaster", "Stop"));
}

// "S1" matches its sheet, and the unknown "SHEET9" adds no error. In the second check the rule's
// Source "SHEET1" still reaches sheet "Sheet1", and the error is reported under the workbook's
// spelling.
TEST(ValidationRun, ChosenSheetNamesIgnoreCase) {
  auto out = Check(kTwoSheetRules, kTwoSheets, nullptr, {"S1", "SHEET9"});
  EXPECT_THAT(out.Errors, ElementsAre(Error{"S1", 2, "“N”必须是数字", "N", 0, false}));
  auto upper = Check(R"x(<NumberValidation Source="SHEET1" NumberFieldList="N" Desc="x"/>)x",
                     Sheets{{"Sheet1", {{"N"}, {"a"}}}}, nullptr, {"Sheet1"});
  EXPECT_THAT(upper.Errors, ElementsAre(Error{"Sheet1", 2, "“N”必须是数字", "N", 0, false}));
}

// Desc's %d takes the line that the duplicate repeats.
TEST(ValidationRun, EveryRunRefillsTheListAndSeesTheFileAsItIsNow) {
  std::string profile = vtest::WriteProfile(R"x(<UniqueValidation Source="S" UniqueFieldList="Code" Desc="第%d行"/>)x");
  std::string book = vtest::WriteWorkbook(Sheets{{"S", {{"Code"}, {"A"}, {"A"}}}});
  TqvProfileExcelFileValidation check(profile, nullptr, nullptr, {}, book);
  check.Execute();
  auto first = vtest::ErrorsOf(check.Errors());
  check.Execute();
  // The second run replaces the list instead of appending to it, so the count stays 1.
  EXPECT_EQ(vtest::ErrorsOf(check.Errors()), first);
  EXPECT_EQ(check.ErrorCount(), 1);

  // The profile is read once; the workbook by every run.
  std::ofstream(profile, std::ios::binary) << "not a profile";
  // The same test and suffix give the same file name, so this overwrites the workbook the check
  // already holds.
  vtest::WriteWorkbook(Sheets{{"S", {{"Code"}, {"A"}, {"B"}, {"B"}}}});
  check.Execute();
  EXPECT_THAT(vtest::ErrorsOf(check.Errors()), ElementsAre(Error{"S", 4, "第3行", "Code", 3, false}));
}

TEST(ValidationRun, AFailingRuleKeepsTheErrorsFoundBeforeIt) {
  // The expression divides by the code's length: the third line has none.
  auto out = Check(R"x(<UniqueValidation Source="S" UniqueFieldList="Name" Desc="第%d行"/>
                      <ExpressionValidation Source="S" ErrorExpression="1 / LENGTH(Code) &gt; 0.5" Desc="短"/>
                      <NumberValidation Source="S" NumberFieldList="Name" Desc="x"/>)x",
                   Sheets{{"S", {{"Code", "Name"}, {"A", "n"}, {"B", "n"}, {nullptr, "m"}, {"C", "m"}}}});
  EXPECT_THAT(out.Failure, HasSubstr("验证“S”时发现"));
  EXPECT_THAT(out.Errors,
              ElementsAre(Error{"S", 3, "第2行", "Name", 2, false}, Error{"S", 5, "第4行", "Name", 4, false},
                          Error{"S", 2, "短", "", 0, false}, Error{"S", 3, "短", "", 0, false}));
}

// The unique rule hands Desc a line number, which "%s" does not fit, so the run stops with a
// message quoting the Desc and keeps no error.
TEST(ValidationRun, DescThatDoesNotFitItsArgumentStopsTheRun) {
  auto out = Check(R"x(<UniqueValidation Source="S" UniqueFieldList="Code" Desc="与“%s”重复"/>)x",
                   Sheets{{"S", {{"Code"}, {"A"}, {"A"}}}});
  EXPECT_THAT(out.Failure, HasSubstr("验证“S”时发现"));
  EXPECT_THAT(out.Failure, HasSubstr("与“%s”重复"));
  EXPECT_TRUE(out.Errors.empty());
}

TEST(ValidationRun, MissingSheetAndFilesAreReportedAsTheWorkbookWordsThem) {
  std::string book = vtest::WriteWorkbook(Sheets{{"S", {{"A"}, {"1"}}}});
  TqvProfileExcelFileValidation noSheet(
      vtest::WriteProfile(R"x(<NumberValidation Source="Nope" NumberFieldList="A" Desc="x"/>)x"), nullptr, nullptr, {},
      book);
  auto out = vtest::Run(noSheet);
  EXPECT_EQ(out.Failure, "Excel文件“" + book + "”中没有工作表“Nope”");

  TqvProfileExcelFileValidation noFile(vtest::WriteProfile(""), nullptr, nullptr, {}, book + ".missing");
  EXPECT_EQ(vtest::Run(noFile).Failure, "Excel文件“" + book + ".missing”不存在");

  // A text file with an .xls name cannot be opened as a workbook. The message ends with the reason
  // after the colon.
  std::string garbage = vtest::TestFileName(".garbage.xls");
  std::ofstream(garbage) << "not a workbook";
  TqvProfileExcelFileValidation badFile(vtest::WriteProfile(""), nullptr, nullptr, {}, garbage);
  EXPECT_THAT(vtest::Run(badFile).Failure, HasSubstr("Excel文件“" + garbage + "”打开失败："));
}

TEST(ValidationRun, ProgrammingErrorsAndProfileFailures) {
  // An empty workbook name is refused when the check is built.
  EXPECT_THROW(TqvProfileExcelFileValidation("p.xml", nullptr, nullptr, {}, ""), EAssertionFailed);
  std::string book = vtest::WriteWorkbook(Sheets{{"S", {{"A"}, {"1"}}}});
  // The ".xml" name is never written before the first run, so loading the profile fails.
  TqvProfileExcelFileValidation check(vtest::TestFileName(".xml"), nullptr, nullptr, {}, book);
  // Errors() asserts until a profile has loaded. Run reads the errors only when Config() is set,
  // which is why the failed run below does not throw.
  EXPECT_THROW(check.Errors(), EAssertionFailed);
  EXPECT_THAT(vtest::Run(check).Failure, HasSubstr("帐套导入配置文件加载失败："));
  EXPECT_THROW(check.Errors(), EAssertionFailed);
  // A profile put right after a failed load is read by the next run.
  vtest::WriteProfile(R"x(<NumberValidation Source="S" NumberFieldList="A" Desc="x"/>)x");
  EXPECT_EQ(vtest::Run(check).Failure, "");

  TqvProfileValidations validations;
  // A run built straight from validations has no workbook name, so Execute raises EqvError instead
  // of reading anything.
  TqvValidationRun run(validations);
  try {
    run.Execute();
    ADD_FAILURE() << "no data file";
  } catch (const EqvError& e) {
    EXPECT_STREQ(e.what(), "执行 Validations.Execute 前必须程序指定 ExcelFileName");
  }
}

TEST(ValidationRun, ProgressDetailArithmetic) {
  TqvProfileValidations validations;
  TqvValidationRun run(validations);
  run.BeginProgress(250);  // no progress: nothing happens
  run.StepProgress();

  auto progress = std::make_shared<TRecordingProgressor>();
  run.SetProgressor(progress);
  // For 250 rows the detail maximum is 250 / 100 = 2.
  run.BeginProgress(250);
  EXPECT_EQ(progress->GetDetailMax(), 2);
  EXPECT_EQ(progress->GetDetailPosition(), 0);
  std::vector<int> advancedAt;
  for (int call = 1; call <= 250; ++call) {
    int before = progress->GetDetailPosition();
    run.StepProgress();
    if (progress->GetDetailPosition() != before) advancedAt.push_back(call);
  }
  // The position moves on the first call and then on every hundredth after it (1, 101, 201).
  EXPECT_THAT(advancedAt, ElementsAre(1, 101, 201));
  // 50 / 100 would be 0, yet the maximum is 1, and one step moves the position to 1.
  run.BeginProgress(50);
  EXPECT_EQ(progress->GetDetailMax(), 1);
  EXPECT_EQ(progress->GetDetailPosition(), 0);
  run.StepProgress();
  EXPECT_EQ(progress->GetDetailPosition(), 1);
}

TEST(ValidationError, PropertiesAreReadAndWrittenByName) {
  TqvProfileValidations validations;
  TqvValidationRun run(validations);
  TqvProfileValidationError& e = run.AddError("S", 7, 3, "与第%d行重复"_ansi, "Code", true);
  // This record has no reference line, so its RefLineNo is Null and reads as empty text.
  TqvProfileValidationError& plain = run.AddEmptyError("S", 8, "Name");

  std::vector<std::string> names;
  for (const TqvPropertyInfo* p : e.Properties().All()) names.push_back(p->Name);
  // Properties come back in this fixed order, seven in all.
  EXPECT_THAT(names,
              ElementsAre("TableName", "LineNo", "Error", "ErrorField", "RefLineNo", "Checked", "DeleteDuplicateRec"));

  // Names are looked up ignoring case, so "lineno" finds LineNo.
  EXPECT_EQ(e.GetProperty("lineno").Type(), TqvVarType::Integer);
  EXPECT_EQ(e.GetProperty("LineNo").AsInt64(), 7);
  EXPECT_EQ(e.GetProperty("RefLineNo").AsInt64(), 3);
  EXPECT_EQ(AnsiToUtf8(e.GetPropertyText("Error")), "与第3行重复");
  EXPECT_EQ(e.GetPropertyText("Checked"), "False");
  EXPECT_TRUE(plain.GetProperty("RefLineNo").IsNull());
  EXPECT_EQ(plain.GetPropertyText("RefLineNo"), "");

  SetProperty(e, "Checked", "True");
  SetProperty(e, "LineNo", "12");
  // Setting empty text makes RefLineNo Null again, which HasRefLineNo then reports as false.
  SetProperty(e, "RefLineNo", "");
  e.Properties().Find("ErrorField")->Set(e, TqvVariant("Other"));
  EXPECT_TRUE(e.Checked());
  EXPECT_EQ(e.LineNo(), 12);
  EXPECT_FALSE(e.HasRefLineNo());
  EXPECT_EQ(e.ErrorField(), "Other");
  // Both AddError and AddEmptyError append to the run's list.
  EXPECT_EQ(run.ErrorCount(), 2);
}

TEST(LineMap, PutReplacesFindGivesZeroForAbsentKeys) {
  TqvLineMap map;
  EXPECT_EQ(map.Find("a"), 0);
  map.Put("a", 2);
  // Keys are case-sensitive, so "A" is a key of its own. Putting "a" again replaces 2 with 4.
  map.Put("A", 3);
  map.Put("a", 4);
  EXPECT_EQ(map.Find("a"), 4);
  EXPECT_EQ(map.Find("A"), 3);
  // FindOrPut returns an existing value and keeps it. For an absent key it returns 0 and stores
  // the given value, as the empty key shows with 5.
  EXPECT_EQ(map.FindOrPut("a", 9), 4);
  EXPECT_EQ(map.FindOrPut("", 5), 0);
  EXPECT_EQ(map.Find(""), 5);
  // The whole key counts, so "a" followed by a NUL byte and "b" is not "a".
  EXPECT_EQ(map.Find(std::string("a\0b", 3)), 0);
  // Many keys: growth keeps every line.
  for (int i = 0; i < 20000; ++i) map.Put("k" + std::to_string(i), i + 10);
  for (int i = 0; i < 20000; i += 997) EXPECT_EQ(map.Find("k" + std::to_string(i)), i + 10);
  // There are 20000 "k" keys plus "a", "A" and the empty key.
  EXPECT_EQ(map.Count(), 20003);
  // After Clear the map takes new keys again.
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Find("k5"), 0);
  map.Put("k5", 1);
  EXPECT_EQ(map.Find("k5"), 1);
}

#ifndef _WIN32  // open_memstream is POSIX's
TEST(TerminalProgressor, DrawsTwoBarsInPlaceAndErasesThemOnStop) {
  char* buffer = nullptr;
  size_t size = 0;
  // open_memstream updates buffer and size on each fflush, so the drawn bytes can be read back
  // while the stream stays open.
  std::FILE* out = open_memstream(&buffer, &size);
  {
    // The progressor draws into `out` with a width of 60.
    TqvTerminalDualProgressor progress(out, 60);
    progress.Start("开始检查 a.xls"_ansi);
    progress.SetMasterMax(4);
    progress.SetDetailVisible(true);
    progress.SetDetailMax(10);
    progress.StepMaster();
    progress.SetCaption("正在检查 商品 ..."_ansi);
    progress.Stop();
    std::fflush(out);
    std::string text(buffer, size);
    EXPECT_THAT(text, HasSubstr("正在检查 商品 ...\n"));
    // One StepMaster of 4 shows "1/4" on the master bar. The detail bar shows 0% of its 10.
    EXPECT_THAT(text, HasSubstr("] 1/4\n"));
    EXPECT_THAT(text, HasSubstr("] 0%\n"));
    // Stop went up over the three lines and erased them.
    EXPECT_THAT(text.substr(text.size() - 3 * 9), "\x1b[1A\r\x1b[2K\x1b[1A\r\x1b[2K\x1b[1A\r\x1b[2K");
    size_t before = size;
    progress.SetMasterPosition(2);  // not active: nothing drawn
    std::fflush(out);
    EXPECT_EQ(size, before);
  }
  // The buffer belongs to the caller and is freed only after the stream is closed.
  std::fclose(out);
  std::free(buffer);
}
#endif

}  // namespace
