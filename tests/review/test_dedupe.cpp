// The duplicate-deletion rule shared by the correction window and
// `qvimport dedupe`: which lines go, in which order, and the command itself
// with the saved workbook read back by xlrd.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>

#include "qvCodePage.h"
#include "qvDuplicateRows.h"
#include "qvExcel.h"
#include "qvProfileValidation.h"
#include "qvUtils.h"
#include "qvXlsEdit.h"
#include "review_fixtures.h"

using namespace reviewtest;

namespace {

struct Rec {
  const char* Sheet;
  int Line;
  int Ref;  // 0: Null
  bool Delete;
  const char* Field = "";
};

void Fill(TqvProfileValidationErrorList& list, const std::vector<Rec>& recs) {
  for (const Rec& r : recs) {
    auto e = std::make_unique<TqvProfileValidationError>();
    e->SetTableName(r.Sheet);
    e->SetLineNo(r.Line);
    e->SetRefLineNo(r.Ref ? TqvVariant(r.Ref) : TqvVariant::Null());
    e->SetDeleteDuplicateRec(r.Delete);
    e->SetErrorField(r.Field);
    list.Add(std::move(e));
  }
}

std::vector<int> Lines(const std::vector<TqvDuplicateLine>& lines) {
  std::vector<int> out;
  for (const auto& l : lines) out.push_back(l.LineNo);
  return out;
}

TEST(DuplicateRule, WhichLinesGoAndInWhatOrder) {
  TqvProfileValidationErrorList list;
  Fill(list, {
                 {"Sheet1", 9, 2, true, "Code"},
                 {"Sheet1", 5, 3, true, "Name"},
                 {"sheet1", 9, 4, true, "Name"},  // the same line again, other case
                 {"Sheet1", 7, 0, true},          // no related line
                 {"Sheet1", 8, 2, false},         // not marked
                 {"Sheet2", 4, 2, true},          // another sheet
             });
  const std::vector<TqvDuplicateLine> lines = DuplicateLinesToDelete(list, "SHEET1");
  EXPECT_EQ(Lines(lines), (std::vector<int>{5, 9}));
  // The first record naming a line gives its column and related line.
  EXPECT_EQ(lines[1].ErrorField, "Code");
  EXPECT_EQ(lines[1].RefLineNo, 2);
  EXPECT_EQ(Lines(DuplicateLinesToDelete(list, "Sheet2")), (std::vector<int>{4}));
  EXPECT_TRUE(DuplicateLinesToDelete(list, "Sheet3").empty());

  // Rows move up as rows above them go.
  std::vector<int> rows;
  EXPECT_EQ(DeleteDuplicateLines(lines, [&](int row, const TqvDuplicateLine&) { rows.push_back(row); }), 2);
  EXPECT_EQ(rows, (std::vector<int>{4, 7}));
}

TEST(DuplicateRule, SomethingToDeleteNeedsTheMarkAndARelatedLine) {
  TqvProfileValidationErrorList list;
  EXPECT_FALSE(HasDeletableDuplicates(list));
  Fill(list, {{"Sheet1", 5, 0, true}, {"Sheet1", 6, 3, false}});
  EXPECT_FALSE(HasDeletableDuplicates(list));
  Fill(list, {{"Sheet2", 6, 3, true}});
  EXPECT_TRUE(HasDeletableDuplicates(list));
}

class DedupeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MakeWorkbook(Data())) GTEST_SKIP() << "python3-xlwt is missing";
    WriteProfile(Profile());
  }
  fs::path Data() const { return Dir.Path() / "数据.xls"; }
  fs::path Profile() const { return Dir.Path() / "profile.xml"; }
  TempDir Dir{"dedupe"};
};

TEST_F(DedupeFixture, DocumentLosesTheMarkedLinesOnly) {
  TqvProfileExcelFileValidation validation(PathToAnsi(Profile()), nullptr, nullptr, {}, PathToAnsi(Data()));
  validation.Execute();
  ASSERT_EQ(validation.ErrorCount(), 5);
  std::unique_ptr<TqvXlsDocument> doc = TqvXlsDocument::Open(PathToAnsi(Data()));
  const std::vector<TqvDeletedLines> deleted = DeleteDuplicateRows(*doc, validation.Errors());
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].SheetName, "Sheet1");
  EXPECT_EQ(Lines(deleted[0].Lines), (std::vector<int>{5, 9}));
  doc->Save();

  const Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(Column(d.Sheets.at("Sheet1"), 0),
            (std::vector<std::string>{"A01", "A02", "A03", "A05", "A06", "A07", "A08"}));
  EXPECT_EQ(d.Sheets.at("Sheet2").size(), 8u);
  EXPECT_EQ(d.Sheets.at("Sheet3").size(), 301u);
  validation.Execute();
  EXPECT_EQ(validation.ErrorCount(), 3);
}

std::vector<uint8_t> Bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts the modification time of `file` back to `time` (another program
// that covers its tracks).
void SetModified(const fs::path& file, const struct stat& time) {
  const struct timespec times[2] = {time.st_atim, time.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const EqvError& e) {
    return e.what();
  }
  return "(no failure)";
}

// The check read one file; whatever stands under its name when the edit
// begins must be that file, unchanged, or nothing is edited. Each swap is
// made between the check and the edit, so the outcome never depends on
// timing.
TEST_F(DedupeFixture, OnlyTheCheckedFileIsEdited) {
  const std::string data = PathToAnsi(Data());
  TqvProfileExcelFileValidation validation(PathToAnsi(Profile()), nullptr, nullptr, {}, data);
  validation.Execute();
  ASSERT_TRUE(HasDeletableDuplicates(validation.Errors()));
  const TqvFileIdentity checked = validation.CheckedFile();
  ASSERT_TRUE(checked.Exists);
  const std::vector<uint8_t> original = Bytes(Data());
  struct stat before;
  ASSERT_EQ(::stat(Data().c_str(), &before), 0);

  // another workbook renamed over it (a new inode); then the same bytes as
  // the original but one, written in place with the time put back
  const fs::path other = Dir.Path() / "other.xls";
  {
    auto doc = TqvXlsDocument::Open(data);
    doc->SetText(0, 1, 1, "改过");
    doc->SaveAs(PathToAnsi(other));
  }
  std::vector<uint8_t> oneByteOff = original;
  oneByteOff[oneByteOff.size() / 2] ^= 0x55;
  const fs::path kept = Dir.Path() / "kept.xls";
  struct Swap {
    std::function<void()> Make, Undo;
  } swaps[] = {
      {[&] {
         WriteBytes(Data(), oneByteOff);
         SetModified(Data(), before);
       },
       [&] {
         WriteBytes(Data(), original);
         SetModified(Data(), before);
       }},
      {[&] {
         fs::rename(Data(), kept);
         fs::rename(other, Data());
       },
       [&] {
         fs::rename(Data(), other);
         fs::rename(kept, Data());
       }},
  };
  for (const Swap& swap : swaps) {
    swap.Make();
    const std::vector<uint8_t> swapped = Bytes(Data());
    EXPECT_EQ(Failure([&] { DeleteDuplicateRowsOfFile(data, checked, validation.Errors()); }),
              "文件在检查后已被其它程序修改，请重新检查");
    EXPECT_EQ(Failure([&] { TqvXlsDocument::Open(data, &checked); }), "文件在检查后已被其它程序修改，请重新检查");
    EXPECT_EQ(Bytes(Data()), swapped);
    EXPECT_FALSE(fs::exists(Dir.Path() / "数据.bak.xls"));
    swap.Undo();
  }

  // The checked file back as it was: edited. A file opened as the checked
  // one and changed before the save is not overwritten.
  auto doc = TqvXlsDocument::Open(data, &checked);
  doc->SetText(0, 1, 1, "mine");
  WriteBytes(Data(), oneByteOff);
  SetModified(Data(), before);
  EXPECT_EQ(Failure([&] { doc->Save(); }),
            "保存文件“" + Data().string() + "”失败，文件在检查后已被其它程序修改，请重新检查");
  EXPECT_EQ(Bytes(Data()), oneByteOff);
  WriteBytes(Data(), original);
  SetModified(Data(), before);
  const TqvDedupeResult done = DeleteDuplicateRowsOfFile(data, checked, validation.Errors());
  ASSERT_EQ(done.Deleted.size(), 1u);
  EXPECT_EQ(Lines(done.Deleted[0].Lines), (std::vector<int>{5, 9}));
  EXPECT_EQ(Bytes(Dir.Path() / "数据.bak.xls"), original);
}

// A save that fails leaves the workbook as it was and no backup: the next
// run's backup is "数据.bak.xls" again, not "数据.bak2.xls". The backup of a
// private workbook is as private.
TEST_F(DedupeFixture, AFailedSaveLeavesNoBackupBehind) {
  const std::string data = PathToAnsi(Data());
  ::chmod(Data().c_str(), 0600);
  const std::vector<uint8_t> original = Bytes(Data());
  TqvProfileExcelFileValidation validation(PathToAnsi(Profile()), nullptr, nullptr, {}, data);
  validation.Execute();
  int creates = 0;
  SetSaveFaultInjector([&](TqvSaveStep step) { return step == TqvSaveStep::Create && ++creates == 2 ? ENOSPC : 0; });
  const std::string failure =
      Failure([&] { DeleteDuplicateRowsOfFile(data, validation.CheckedFile(), validation.Errors()); });
  SetSaveFaultInjector(nullptr);
  EXPECT_EQ(failure, "保存文件“" + Data().string() + "”失败，磁盘空间不足");
  EXPECT_EQ(Bytes(Data()), original);
  EXPECT_FALSE(fs::exists(Dir.Path() / "数据.bak.xls"));

  const TqvDedupeResult done = DeleteDuplicateRowsOfFile(data, validation.CheckedFile(), validation.Errors());
  EXPECT_EQ(done.BackupFileName, PathToAnsi(Dir.Path() / "数据.bak.xls"));
  EXPECT_EQ(Bytes(Dir.Path() / "数据.bak.xls"), original);
  EXPECT_EQ(fs::status(Dir.Path() / "数据.bak.xls").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(Dir.Path() / "数据.bak2.xls"));
}

#ifdef QV_QVIMPORT
TEST_F(DedupeFixture, CommandKeepsTheOriginalAndReportsWhatIsLeft) {
  const std::vector<uint8_t> original = [&] {
    std::ifstream in(Data(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  const RunResult r = RunCommand(std::string(QV_QVIMPORT) + " dedupe --profile " + Quote(Profile().string()) +
                                 " --data " + Quote(Data().string()) + " --format json 2>&1");
  EXPECT_EQ(r.Status, 1) << r.Out;  // Sheet2 and Sheet3 still have errors
  std::vector<nlohmann::json> rows;
  size_t start = 0;
  while (start < r.Out.size()) {
    size_t end = r.Out.find('\n', start);
    if (end == std::string::npos) end = r.Out.size();
    if (end > start) rows.push_back(nlohmann::json::parse(r.Out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(rows.size(), 2u + 3u + 1u) << r.Out;
  EXPECT_EQ(rows[0]["line"], 5);
  EXPECT_EQ(rows[0]["ref_line"], 3);
  EXPECT_EQ(rows[1]["line"], 9);
  EXPECT_EQ(rows[1]["ref_line"], 2);
  EXPECT_EQ(rows[2]["sheet"], "Sheet2");
  EXPECT_EQ(rows[2]["line"], 7);
  EXPECT_EQ(rows[5]["deleted_lines"], 2);
  EXPECT_EQ(rows[5]["errors"], 3);

  const fs::path backup = Dir.Path() / "数据.bak.xls";
  EXPECT_EQ(rows[5]["backup"], backup.string());
  std::ifstream in(backup, std::ios::binary);
  EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), original);
  const Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(Column(d.Sheets.at("Sheet1"), 0),
            (std::vector<std::string>{"A01", "A02", "A03", "A05", "A06", "A07", "A08"}));

  // Nothing left to delete: no save, no second backup, same answer.
  const RunResult again = RunCommand(std::string(QV_QVIMPORT) + " dedupe --profile " + Quote(Profile().string()) +
                                     " --data " + Quote(Data().string()) + " 2>&1");
  EXPECT_EQ(again.Status, 1) << again.Out;
  EXPECT_NE(again.Out.find("没有可删除的重复行"), std::string::npos) << again.Out;
  EXPECT_FALSE(fs::exists(Dir.Path() / "数据.bak2.xls"));
}

// The same workbook saved as .xlsx by LibreOffice: the same errors, the
// same lines deleted, the original kept as .bak.xlsx and the saved file
// still an .xlsx workbook.
TEST_F(DedupeFixture, CommandCleansAnXlsxWorkbookInItsOwnFormat) {
  if (RunCommand("command -v soffice >/dev/null 2>&1").Status != 0) GTEST_SKIP() << "LibreOffice is not installed";
  const fs::path xlsx = Dir.Path() / "数据.xlsx";
  ASSERT_EQ(RunCommand("cd " + Quote(Dir.Path().string()) + " && soffice -env:UserInstallation=file://" +
                       (Dir.Path() / "lo").string() + " --headless --convert-to xlsx " + Quote(Data().string()) +
                       " >/dev/null 2>&1")
                .Status,
            0);
  ASSERT_TRUE(fs::exists(xlsx));
  const std::vector<uint8_t> original = Bytes(xlsx);
  const RunResult r = RunCommand(std::string(QV_QVIMPORT) + " dedupe --profile " + Quote(Profile().string()) +
                                 " --data " + Quote(xlsx.string()) + " 2>&1");
  EXPECT_EQ(r.Status, 1) << r.Out;
  EXPECT_NE(r.Out.find("已删除工作表“Sheet1”第 5 行（与第 3 行重复）"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("已删除工作表“Sheet1”第 9 行（与第 2 行重复）"), std::string::npos) << r.Out;
  EXPECT_EQ(Bytes(Dir.Path() / "数据.bak.xlsx"), original);
  const std::vector<uint8_t> saved = Bytes(xlsx);
  ASSERT_GE(saved.size(), 4u);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 2), "PK");
  TqvProfileExcelFileValidation validation(PathToAnsi(Profile()), nullptr, nullptr, {}, PathToAnsi(xlsx));
  validation.Execute();
  EXPECT_EQ(validation.ErrorCount(), 3);
  TqvExcelWorkBook book(PathToAnsi(xlsx));
  book.Open();
  std::unique_ptr<TqvExcelSheet> sheet = book.GetSheet("Sheet1");
  ASSERT_TRUE(sheet);
  std::vector<std::string> first;
  for (int row = 1; !sheet->CellText(0, row).empty(); ++row) first.push_back(sheet->CellText(0, row));
  EXPECT_EQ(first, (std::vector<std::string>{"A01", "A02", "A03", "A05", "A06", "A07", "A08"}));
}

TEST_F(DedupeFixture, CommandExitsZeroWhenOnlyDuplicatesWereWrongAndTwoOnFailure) {
  // Only the Sheet1 rules: after the clean-up nothing is left.
  const RunResult r = RunCommand(std::string(QV_QVIMPORT) + " dedupe --profile " + Quote(Profile().string()) +
                                 " --data " + Quote(Data().string()) + " --tables Sheet1 2>&1");
  EXPECT_EQ(r.Status, 0) << r.Out;
  EXPECT_NE(r.Out.find("已删除工作表“Sheet1”第 5 行（与第 3 行重复）"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("没有发现错误"), std::string::npos) << r.Out;
  const RunResult missing = RunCommand(std::string(QV_QVIMPORT) + " dedupe --profile " + Quote(Profile().string()) +
                                       " --data " + Quote((Dir.Path() / "none.xls").string()) + " 2>&1");
  EXPECT_EQ(missing.Status, 2);
  EXPECT_NE(missing.Out.find("none.xls"), std::string::npos) << missing.Out;
}
#endif

}  // namespace
