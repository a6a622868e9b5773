// The correction window over a real workbook and a real check: going from
// error to cell, the buttons, saving and checking, deleting rows and
// duplicate lines, reloading, closing with and without errors left, help,
// and ShowErrors. Boxes are answered by script; saved files are read back by
// the independent reader (xlrd).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <cerrno>
#include <deque>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "fuExcelError.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvObjectListDataSource.h"
#include "qvProfileValidation.h"
#include "qvQtText.h"
#include "qvQtUserInterface.h"
#include "qvSpreadSheet.h"
#include "qvUtils.h"
#include "qvXlsEdit.h"
#include "review_fixtures.h"

using namespace reviewtest;

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Edits that leave the fixture without errors (pages Sheet1..Sheet3).
void FixEveryError(TqvSpreadSheet& sheet) {
  sheet.SetCellText(0, 0, 8, "A09");
  sheet.SetCellText(0, 1, 4, "柚"_ansi);
  sheet.SetCellText(1, 1, 6, "C07");
  sheet.SetCellText(1, 2, 3, "40");
  sheet.SetCellText(2, 0, 249, "K250");
}

class ExcelErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MakeWorkbook(Data())) GTEST_SKIP() << "python3-xlwt is missing";
    WriteProfile(Profile(), DeleteDuplicates());
    TqvQtUserInterface& ui = InstallQtUserInterface();
    ui.ClearBoxes();
    ui.SetBoxResponder([this](QMessageBox&, const TqvMessageBox& box) {
      Shown.push_back(box);
      if (Answers.empty()) return MsgDefaultResult(box.Flags);
      const TqvMsgResult answer = Answers.front();
      Answers.pop_front();
      return answer;
    });
    Validation = std::make_unique<TqvProfileExcelFileValidation>(PathToAnsi(Profile()), nullptr, nullptr,
                                                                 std::vector<std::string>{}, PathToAnsi(Data()));
    Validation->Execute();
  }
  void TearDown() override {
    Form.reset();
    SetSaveFaultInjector(nullptr);
    InstallQtUserInterface().SetBoxResponder(
        [](QMessageBox&, const TqvMessageBox& box) { return MsgDefaultResult(box.Flags); });
  }
  virtual bool DeleteDuplicates() const { return true; }

  TfmExcelError& Open() {
    Form = std::make_unique<TfmExcelError>(*Validation);
    Form->resize(1200, 700);
    Form->show();
    Form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QApplication::processEvents();
    return *Form;
  }
  fs::path Data() const { return Dir.Path() / "数据.xls"; }
  fs::path Profile() const { return Dir.Path() / "profile.xml"; }
  TqvSpreadSheet& Sheet() const { return *Form->ssMain(); }
  int Page(const char* name) const {
    for (int p = 0; p < Sheet().PageCount(); ++p)
      if (Sheet().PageCaption(p) == name) return p;
    return -1;
  }
  std::string ActiveCaption() const { return Sheet().PageCaption(Sheet().ActivePage()); }
  bool Enabled(const char* button) const { return Form->Button(button)->isEnabled(); }
  QString StatusText() const { return Form->sbData()->findChild<QLabel*>(QStringLiteral("pnlDataRows"))->text(); }
  std::string BoxText(size_t i) const { return i < Shown.size() ? AnsiToUtf8(Shown[i].Text) : std::string("<none>"); }

  TempDir Dir{"window"};
  std::unique_ptr<TqvProfileExcelFileValidation> Validation;
  std::unique_ptr<TfmExcelError> Form;
  std::deque<TqvMsgResult> Answers;
  std::vector<TqvMessageBox> Shown;
};

// The errors of the fixture, in the order the check records them:
//   0 Sheet1 line 9 (编码, related 2)   1 Sheet1 line 5 (名称, related 3)
//   2 Sheet2 line 7 (Code, related 3)   3 Sheet2 line 4 (no column, no related line)
//   4 Sheet3 line 250 (Code, related 2)

TEST_F(ExcelErrorTest, OpensWithTheGridTheToolbarAndTheFirstError) {
  ASSERT_EQ(Validation->ErrorCount(), 5);
  TfmExcelError& form = Open();
  EXPECT_EQ(form.windowTitle(), Q("数据错误处理"));
  QStringList captions;
  for (QToolButton* b : form.findChild<QToolBar*>(QStringLiteral("tbMain"))->findChildren<QToolButton*>())
    if (b->objectName().startsWith(QLatin1String("btn"))) captions << b->text();
  EXPECT_EQ(captions.join(QLatin1Char('|')),
            Q("上一错误(&P)|下一错误(&N)|到错误行(&E)|到关联行(&R)|保存数据(&S)|保存并检查(&C)|删除数据行(&D)|"
              "刷新数据(&Z)|帮助(&H)|关闭(&X)"));
  EXPECT_EQ(form.pmiDeleteCurrentRow()->text(), Q("删除当前数据行(&C)"));
  EXPECT_EQ(form.pmiDeleteDuplicateRow()->text(), Q("删除多余数据行(&F)"));

  // The grid: captions, widths, the hidden duplicate mark, one editable column.
  QTableView* grid = form.tvError();
  const char* caps[] = {"序号", "工作表", "行号", "错误信息", "关联行", "已修正"};
  const int widths[] = {32, 60, 37, 192, 42, 42};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(grid->model()->headerData(c, Qt::Horizontal).toString(), Q(caps[c]));
    EXPECT_EQ(grid->columnWidth(c), widths[c]) << c;
    EXPECT_EQ(bool(grid->model()->flags(grid->model()->index(0, c)) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)),
              c == 5)
        << c;
  }
  EXPECT_TRUE(grid->isColumnHidden(6));
  EXPECT_EQ(grid->model()->index(4, 0).data().toString(), QStringLiteral("5"));
  EXPECT_EQ(grid->model()->index(0, 3).data().toString(), Q("编码与第2行重复"));
  EXPECT_EQ(grid->model()->index(3, 4).data().toString(), QString());
  EXPECT_EQ(form.ErrorCountFooter()->text(), Q("错误数: 5"));

  // The first error is focused and shown: Sheet1, column 编码, line 9.
  EXPECT_EQ(form.FocusedRow(), 0);
  EXPECT_EQ(ActiveCaption(), "Sheet1");
  EXPECT_EQ(Sheet().ActiveCol(), 0);
  EXPECT_EQ(Sheet().ActiveRow(), 8);
  EXPECT_EQ(StatusText(), Q("数据行: 9"));
  EXPECT_TRUE(Enabled("btnPrevError") && Enabled("btnNextError") && Enabled("btnGotoErrorLine"));
  EXPECT_TRUE(Enabled("btnGotoRefLine"));
  EXPECT_TRUE(form.pmiDeleteDuplicateRow()->isEnabled());
  // Cells show what the engine reads, dates as dates.
  EXPECT_EQ(Sheet().CellText(Page("Sheet2"), 3, 1), "2008-05-02");
  EXPECT_EQ(Sheet().CellText(Page("Sheet1"), 1, 2), "香蕉"_ansi);
  EXPECT_TRUE(Shown.empty());
}

TEST_F(ExcelErrorTest, GoesToTheCellOfTheErrorColumnOrColumnA) {
  TfmExcelError& form = Open();
  form.FocusRow(2);  // Sheet2 line 7, column Code
  EXPECT_EQ(ActiveCaption(), "Sheet2");
  EXPECT_EQ(Sheet().ActiveCol(), 1);
  EXPECT_EQ(Sheet().ActiveRow(), 6);
  EXPECT_EQ(StatusText(), Q("数据行: 7"));
  EXPECT_TRUE(Enabled("btnGotoRefLine"));
  form.btnGotoRefLineClick();
  EXPECT_EQ(Sheet().ActiveCol(), 0);
  EXPECT_EQ(Sheet().ActiveRow(), 2);
  form.btnGotoErrorLineClick();
  EXPECT_EQ(Sheet().ActiveCol(), 1);
  EXPECT_EQ(Sheet().ActiveRow(), 6);

  form.FocusRow(3);  // the expression error: no column, no related line
  EXPECT_EQ(Sheet().ActiveCol(), 0);
  EXPECT_EQ(Sheet().ActiveRow(), 3);
  EXPECT_FALSE(Enabled("btnGotoRefLine"));

  // A line far down comes into view; the status bar follows the page.
  form.FocusRow(4);
  EXPECT_EQ(ActiveCaption(), "Sheet3");
  EXPECT_EQ(Sheet().ActiveRow(), 249);
  EXPECT_LE(Sheet().TopRow(), 249);
  EXPECT_GE(Sheet().BottomRow(), 249);
  EXPECT_EQ(StatusText(), Q("数据行: 300"));
  form.btnGotoRefLineClick();
  EXPECT_EQ(Sheet().ActiveRow(), 1);
  EXPECT_LE(Sheet().TopRow(), 1);
}

TEST_F(ExcelErrorTest, PreviousAndNextWrapAround) {
  TfmExcelError& form = Open();
  form.btnPrevErrorClick();
  EXPECT_EQ(form.FocusedRow(), 4);
  EXPECT_EQ(ActiveCaption(), "Sheet3");
  form.btnNextErrorClick();
  EXPECT_EQ(form.FocusedRow(), 0);
  form.btnNextErrorClick();
  EXPECT_EQ(form.FocusedRow(), 1);
  EXPECT_EQ(Sheet().ActiveRow(), 4);
  EXPECT_EQ(Sheet().ActiveCol(), 1);  // 名称
  // The accelerators press the buttons (with the button's short animation).
  QTest::keyClick(&form, Qt::Key_P, Qt::AltModifier);
  for (int i = 0; i < 50 && form.FocusedRow() != 0; ++i) QTest::qWait(20);
  EXPECT_EQ(form.FocusedRow(), 0);
}

TEST_F(ExcelErrorTest, DeletesTheDuplicateLinesOfTheActiveSheetAscending) {
  TfmExcelError& form = Open();
  ASSERT_EQ(ActiveCaption(), "Sheet1");
  Answers = {TqvMsgResult::Yes};
  form.pmiDeleteDuplicateRowClick();
  ASSERT_EQ(Shown.size(), 1u) << BoxText(1);
  EXPECT_EQ(BoxText(0), "您确定删除当前Excel工作表多余的重复行吗？");
  EXPECT_EQ(AnsiToUtf8(Shown[0].Caption), "系统提示");
  EXPECT_EQ(Shown[0].Flags.Buttons, TqvMsgButtons::YesNo);

  // Lines 9 and 5 were flagged in that order; the lines that were 5 and 9
  // are gone, and their first lines 2 and 3 stay.
  const Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(Column(d.Sheets.at("Sheet1"), 0),
            (std::vector<std::string>{"A01", "A02", "A03", "A05", "A06", "A07", "A08"}));
  EXPECT_EQ(Column(d.Sheets.at("Sheet1"), 1),
            (std::vector<std::string>{"苹果", "香蕉", "橙子", "梨", "桃", "李", "枣"}));
  EXPECT_EQ(d.Sheets.at("Sheet2").size(), 8u);
  EXPECT_EQ(d.Sheets.at("Sheet3").size(), 301u);
  // Saved and checked again: the Sheet1 errors are gone, nothing more to delete.
  EXPECT_EQ(Validation->ErrorCount(), 3);
  EXPECT_EQ(form.ErrorCountFooter()->text(), Q("错误数: 3"));
  EXPECT_FALSE(form.pmiDeleteDuplicateRow()->isEnabled());
  EXPECT_EQ(Sheet().RowCount(Page("Sheet1")), 8);
}

TEST_F(ExcelErrorTest, DuplicatesOfAnotherSheetDeleteNothingHere) {
  TfmExcelError& form = Open();
  form.FocusRow(2);
  ASSERT_EQ(ActiveCaption(), "Sheet2");
  Answers = {TqvMsgResult::Yes};
  form.pmiDeleteDuplicateRowClick();
  const Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(d.Sheets.at("Sheet1").size(), 10u);
  EXPECT_EQ(d.Sheets.at("Sheet2").size(), 8u);
  EXPECT_EQ(Validation->ErrorCount(), 5);

  // Answering No deletes nothing and saves nothing.
  const auto before = fs::last_write_time(Data());
  form.FocusRow(0);
  Answers = {TqvMsgResult::No};
  form.pmiDeleteDuplicateRowClick();
  EXPECT_EQ(Sheet().RowCount(Page("Sheet1")), 10);
  EXPECT_EQ(fs::last_write_time(Data()), before);
}

class NoDuplicateMarkTest : public ExcelErrorTest {
  bool DeleteDuplicates() const override { return false; }
};

TEST_F(NoDuplicateMarkTest, DuplicateItemIsDisabled) {
  TfmExcelError& form = Open();
  EXPECT_FALSE(form.pmiDeleteDuplicateRow()->isEnabled());
  EXPECT_TRUE(form.pmiDeleteCurrentRow()->isEnabled());
}

TEST_F(ExcelErrorTest, DeletesTheSelectedRowsThenSavesAndChecks) {
  TfmExcelError& form = Open();
  form.FocusRow(3);  // Sheet2 line 4, the negative quantity
  Answers = {TqvMsgResult::Yes};
  form.pmiDeleteCurrentRowClick();
  ASSERT_GE(Shown.size(), 1u);
  EXPECT_EQ(BoxText(0), "您确定删除当前Excel工作表“Sheet2”第 4 行吗？");
  const Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(Column(d.Sheets.at("Sheet2"), 0), (std::vector<std::string>{"N2", "N3", "N5", "N6", "N7", "N8"}));
  EXPECT_EQ(Sheet().RowCount(Page("Sheet2")), 7);
  // The check went back to the first error; the status bar shows its sheet.
  EXPECT_EQ(ActiveCaption(), "Sheet1");
  EXPECT_EQ(StatusText(), Q("数据行: 9"));
  // The expression error is gone; the duplicate Code is now on line 6.
  EXPECT_EQ(Validation->ErrorCount(), 4);
  EXPECT_EQ(Validation->Errors().Items(2)->LineNo(), 6);

  // Several selected rows go together; the question names the first.
  Shown.clear();
  Sheet().SetActivePage(Page("Sheet3"));
  QTableView* view = Sheet().View(Page("Sheet3"));
  view->clearSelection();
  view->selectionModel()->select(view->model()->index(10, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view->selectionModel()->select(view->model()->index(12, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  Answers = {TqvMsgResult::Yes};
  form.pmiDeleteCurrentRowClick();
  EXPECT_EQ(BoxText(0), "您确定删除当前Excel工作表“Sheet3”第 11 行吗？");
  const Dump after = XlrdDump(Data());
  const std::vector<std::string> codes = Column(after.Sheets.at("Sheet3"), 0);
  ASSERT_EQ(codes.size(), 298u);
  EXPECT_EQ(codes[8], "K010");
  EXPECT_EQ(codes[9], "K012");
  EXPECT_EQ(codes[10], "K014");
}

TEST_F(ExcelErrorTest, ClosingWithoutChangesSavesNothingAndAsksAboutTheErrorsLeft) {
  TfmExcelError& form = Open();
  const auto written = fs::last_write_time(Data());
  Answers = {TqvMsgResult::Cancel};
  form.close();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(BoxText(0), "数据还有 5 个错误，点“确定”将关闭，点“取消”继续修改");
  EXPECT_EQ(Shown[0].Flags.Buttons, TqvMsgButtons::OkCancel);
  EXPECT_EQ(Shown[0].Flags.Icon, TqvMsgIcon::Error);
  EXPECT_TRUE(form.StopText().empty());

  // Esc asks the same.
  Answers = {TqvMsgResult::Cancel};
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Shown.size(), 2u);

  // OK closes, with the stop text; the file was never written.
  Answers = {TqvMsgResult::Ok};
  form.close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(AnsiToUtf8(form.StopText()), "数据还有 5 个错误，不能继续导入");
  EXPECT_EQ(fs::last_write_time(Data()), written);
  EXPECT_FALSE(fs::exists(Dir.Path() / "数据.bak.xls"));
}

TEST_F(ExcelErrorTest, ClosingWithChangesAsksToSaveThem) {
  struct TCase {
    const char* Name;
    TqvMsgResult Answer;  // to the save question
    bool Saved;           // the edit reached the file
    size_t Boxes;         // boxes shown in all
  };
  const TCase cases[] = {
      {"cancel", TqvMsgResult::Cancel, false, 1},
      {"do not save", TqvMsgResult::No, false, 2},
      {"save", TqvMsgResult::Yes, true, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(MakeWorkbook(Data()));
    fs::remove(Dir.Path() / "数据.bak.xls");
    Validation->Execute();
    Shown.clear();
    TfmExcelError& form = Open();
    Sheet().SetCellText(Page("Sheet1"), 2, 1, "99");
    Answers = {c.Answer, TqvMsgResult::Ok};
    form.close();
    ASSERT_GE(Shown.size(), 1u);
    EXPECT_EQ(BoxText(0), "是否保存对“" + AnsiToUtf8(PathToAnsi(Data())) + "”的修改？");
    EXPECT_EQ(Shown[0].Flags.Buttons, TqvMsgButtons::YesNoCancel);
    EXPECT_EQ(Shown[0].ButtonCaptions, (std::vector<std::string>{"保存(&S)"_ansi, "不保存(&N)"_ansi, "取消"_ansi}));
    EXPECT_EQ(Shown.size(), c.Boxes);
    EXPECT_EQ(form.isVisible(), c.Answer == TqvMsgResult::Cancel);
    const Dump d = XlrdDump(Data());
    ASSERT_EQ(d.Status, 0);
    EXPECT_EQ(d.Sheets.at("Sheet1")[1][2], c.Saved ? "99" : "1");
    EXPECT_EQ(fs::exists(Dir.Path() / "数据.bak.xls"), c.Saved);
    Form.reset();
  }
}

TEST_F(ExcelErrorTest, OnlyTheFileTheCheckReadIsEdited) {
  // Another workbook put in its place after the check (a new file under the
  // same name): its lines are not the ones the errors name.
  const fs::path other = Dir.Path() / "other.xls";
  auto replace = [&](const char* code) {
    ASSERT_TRUE(MakeWorkbook(other));
    std::unique_ptr<TqvXlsDocument> doc = TqvXlsDocument::Open(PathToAnsi(other));
    doc->SetText(0, 1, 0, code);
    doc->Save();
    fs::rename(other, Data());
  };
  const std::string changed = "文件在检查后已被其它程序修改，请重新检查"_ansi;
  replace("X01");
  try {
    Open();
    FAIL() << "a replaced file was opened";
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), changed) << e.what();
  }
  Form.reset();

  // Checked again, it opens; replaced while the window is open, it is not
  // written over, and no backup is left of the save that did not happen.
  Validation->Execute();
  TfmExcelError& form = Open();
  EXPECT_EQ(Sheet().CellText(Page("Sheet1"), 0, 1), "X01");
  replace("X02");
  Sheet().SetCellText(Page("Sheet1"), 2, 1, "99");
  try {
    form.btnSaveClick();
    FAIL() << "a file replaced since the check was written over";
  } catch (const EqvError& e) {
    EXPECT_NE(e.Message().find(changed), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(Dir.Path() / "数据.bak.xls"));
  Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(d.Sheets.at("Sheet1")[1][0], "X02");
  EXPECT_EQ(d.Sheets.at("Sheet1")[1][2], "1");

  // Reloading takes the file as it is now, checked again, and edits it.
  Answers = {TqvMsgResult::Yes};
  form.btnRefreshClick();
  EXPECT_EQ(Sheet().CellText(Page("Sheet1"), 0, 1), "X02");
  Sheet().SetCellText(Page("Sheet1"), 2, 1, "99");
  form.btnSaveClick();
  d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(d.Sheets.at("Sheet1")[1][2], "99");
  EXPECT_EQ(AnsiToUtf8(form.BackupName()), (Dir.Path() / "数据.bak.xls").string());
}

TEST_F(ExcelErrorTest, TheBackupIsNoMoreOpenThanTheOriginal) {
  struct TCase {
    mode_t Umask, Mode;
  };
  const TCase cases[] = {{022, 0600}, {022, 0640}, {077, 0644}, {077, 0600}};
  const mode_t saved = umask(022);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Umask) + " " + std::to_string(c.Mode));
    umask(c.Umask);
    fs::remove(Dir.Path() / "数据.bak.xls");
    ASSERT_TRUE(MakeWorkbook(Data()));
    fs::permissions(Data(), static_cast<fs::perms>(c.Mode));
    Validation->Execute();
    TfmExcelError& form = Open();
    Sheet().SetCellText(Page("Sheet1"), 2, 1, "99");
    form.btnSaveClick();
    struct stat backup {
    }, data{};
    ASSERT_EQ(stat((Dir.Path() / "数据.bak.xls").c_str(), &backup), 0);
    ASSERT_EQ(stat(Data().c_str(), &data), 0);
    EXPECT_EQ(backup.st_mode & 07777, c.Mode);
    EXPECT_EQ(data.st_mode & 07777, c.Mode);
    Form.reset();
  }
  umask(saved);
}

TEST_F(ExcelErrorTest, TheFirstSaveKeepsTheOriginalOnce) {
  TfmExcelError& form = Open();
  const fs::path backup = Dir.Path() / "数据.bak.xls";
  // An older backup beside it is never written over.
  { std::ofstream(backup) << "older"; }
  Sheet().SetCellText(Page("Sheet1"), 2, 1, "99");
  form.btnSaveClick();
  Sheet().SetCellText(Page("Sheet1"), 2, 1, "98");
  form.btnSaveClick();
  const fs::path kept = Dir.Path() / "数据.bak2.xls";
  EXPECT_EQ(AnsiToUtf8(form.BackupName()), kept.string());
  EXPECT_FALSE(fs::exists(Dir.Path() / "数据.bak3.xls"));
  std::ifstream older(backup);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
  const Dump original = XlrdDump(kept), saved = XlrdDump(Data());
  ASSERT_EQ(original.Status, 0);
  ASSERT_EQ(saved.Status, 0);
  EXPECT_EQ(original.Sheets.at("Sheet1")[1][2], "1");
  EXPECT_EQ(saved.Sheets.at("Sheet1")[1][2], "98");
}

TEST_F(ExcelErrorTest, ACheckThatFailsOnClosingStillLetsTheUserLeave) {
  TfmExcelError& form = Open();
  Sheet().SetCellText(Page("Sheet2"), 1, 0, "");  // the Code header goes
  Answers = {TqvMsgResult::Yes, TqvMsgResult::Cancel};
  form.close();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_NE(BoxText(1).find("验证“Sheet2”时发现"), std::string::npos) << BoxText(1);
  EXPECT_NE(BoxText(1).find("点“确定”将关闭并停止导入，点“取消”继续修改"), std::string::npos) << BoxText(1);
  EXPECT_EQ(Shown[1].Flags.Buttons, TqvMsgButtons::OkCancel);
  // Saved already: the next close asks no save question, only whether to stop.
  Shown.clear();
  Answers = {TqvMsgResult::Ok};
  form.close();
  EXPECT_FALSE(form.isVisible());
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(AnsiToUtf8(form.StopText()), "数据没有通过检查，不能继续导入");
}

TEST_F(ExcelErrorTest, ChoosingAnErrorPutsTheKeysInItsCell) {
  TfmExcelError& form = Open();
  // Error 0: Sheet1 line 9, column 编码 (A).
  form.FocusRow(1);
  form.FocusRow(0);
  QTableView* view = Sheet().View(Page("Sheet1"));
  form.tvError()->setFocus();
  form.Button("btnGotoErrorLine")->click();
  ASSERT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(view->currentIndex().row(), 8);
  EXPECT_EQ(view->currentIndex().column(), 0);
  // Typing replaces the cell's text, Enter takes it.
  QTest::keyClicks(view, "A");
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(view->isAncestorOf(editor));
  QTest::keyClicks(editor, "09");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the view takes the text in a queued call
  EXPECT_EQ(Sheet().CellText(Page("Sheet1"), 0, 8), "A09");
  // F2 edits the cell in place as well.
  view->setFocus();
  QTest::keyClick(view, Qt::Key_F2);
  editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(view->isAncestorOf(editor));
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "X");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Sheet().CellText(Page("Sheet1"), 0, 8), "A09X");
  // The next error moves the keys on to its cell (Sheet1 line 5, 名称).
  form.Button("btnNextError")->click();
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(view->currentIndex().row(), 4);
  EXPECT_EQ(view->currentIndex().column(), 1);
  // The cell's whole text is in the line above the sheet and its tooltip.
  EXPECT_EQ(QStringToAnsi(Sheet().CellEdit()->text()), Sheet().CellText(Page("Sheet1"), 1, 4));
  EXPECT_EQ(view->currentIndex().data(Qt::ToolTipRole).toString(), Sheet().CellEdit()->text());
  // Tab leads from the error list to the sheet.
  form.tvError()->setFocus();
  for (int i = 0; i < 4 && QApplication::focusWidget() != view; ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), view);
}

TEST_F(ExcelErrorTest, TheHeaderLineStaysInSightAboveTheRows) {
  TfmExcelError& form = Open();
  form.FocusRow(4);  // Sheet3 line 250: far down
  const int page = Page("Sheet3");
  QTableView* view = Sheet().View(page);
  QTableView* frozen = Sheet().FrozenRow(page);
  ASSERT_NE(frozen, nullptr);
  ASSERT_GT(Sheet().TopRow(), 100);
  QApplication::processEvents();
  // The first line is shown above the rows, below the column letters, and
  // covers none of them.
  ASSERT_TRUE(frozen->isVisible());
  const QRect shown = frozen->visualRect(frozen->model()->index(0, 0));
  EXPECT_TRUE(frozen->viewport()->rect().contains(shown.center()));
  EXPECT_EQ(frozen->indexAt(shown.center()).data().toString(), QStringLiteral("Code"));
  EXPECT_EQ(view->horizontalHeader()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("A"));
  EXPECT_EQ(frozen->geometry().bottom() + 1, view->viewport()->geometry().top());
  EXPECT_GE(frozen->geometry().top(), view->horizontalHeader()->geometry().top() + 8);
  EXPECT_EQ(frozen->width(), view->verticalHeader()->width() + view->viewport()->width());
  // Its columns follow the sheet's width and scrolling.
  view->setColumnWidth(0, 150);
  EXPECT_EQ(frozen->columnWidth(0), 150);
  view->horizontalScrollBar()->setValue(2);
  EXPECT_EQ(frozen->horizontalScrollBar()->value(), 2);
  view->horizontalScrollBar()->setValue(0);

  // The keys go up into it and back down; what is typed there goes into
  // the first line.
  Sheet().SelectCell(0, 1);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_Up);
  EXPECT_EQ(Sheet().ActiveRow(), 0);
  ASSERT_EQ(QApplication::focusWidget(), frozen);
  QTest::keyClick(frozen, Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(frozen->isAncestorOf(editor));
  QTest::keyClick(editor, Qt::Key_End);
  QTest::keyClicks(editor, "2");
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Sheet().CellText(page, 0, 0), "Code2");
  frozen->setFocus();
  QTest::keyClick(frozen, Qt::Key_Down);
  EXPECT_EQ(Sheet().ActiveRow(), 1);
  EXPECT_EQ(QApplication::focusWidget(), view);
  // Choosing the first line from outside puts the keys above as well.
  Sheet().SelectCell(0, 0);
  view->setFocus();
  EXPECT_EQ(QApplication::focusWidget(), frozen);
}

TEST_F(ExcelErrorTest, AfterSaveAndCheckFoundNothingClosingAsksNothingAndDoesNotSave) {
  TfmExcelError& form = Open();
  FixEveryError(Sheet());
  Answers = {TqvMsgResult::No};
  form.btnSaveThenValidateClick();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(BoxText(0), "已经没有错误，是否现在关闭窗口？");
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(Validation->ErrorCount(), 0);
  EXPECT_EQ(form.ErrorCountFooter()->text(), Q("错误数: 0"));
  EXPECT_FALSE(Enabled("btnNextError"));
  EXPECT_FALSE(Enabled("btnGotoRefLine"));

  // A later edit is the user's to keep or drop: "不保存" leaves the file as
  // it was saved.
  Sheet().SetCellText(Page("Sheet1"), 1, 1, "改过"_ansi);
  Shown.clear();
  Answers = {TqvMsgResult::No};
  form.close();
  EXPECT_FALSE(form.isVisible());
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Flags.Buttons, TqvMsgButtons::YesNoCancel);
  EXPECT_TRUE(form.StopText().empty());
  const Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(d.Sheets.at("Sheet1")[1][1], "苹果");
  EXPECT_EQ(d.Sheets.at("Sheet1")[8][0], "A09");
  EXPECT_EQ(d.Sheets.at("Sheet2")[3][2], "40");
}

TEST_F(ExcelErrorTest, SaveAndCheckOffersToCloseWhenNothingIsLeft) {
  TfmExcelError& form = Open();
  FixEveryError(Sheet());
  Answers = {TqvMsgResult::Yes};
  form.Button("btnSaveThenValidate")->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Shown.size(), 1u);
  EXPECT_TRUE(form.StopText().empty());
}

TEST_F(ExcelErrorTest, FailedSaveIsReportedAndKeepsTheWindowOpen) {
  TfmExcelError& form = Open();
  form.btnSaveClick();  // the backup is kept by this first save
  Sheet().SetCellText(Page("Sheet1"), 2, 1, "99");
  SetSaveFaultInjector([](TqvSaveStep step) { return step == TqvSaveStep::Create ? EACCES : 0; });
  const std::string expected =
      Format("保存文件“%s”失败，请先关闭其它打开该文件的程序，比如Excel"_ansi, PathToAnsi(Data()));
  try {
    form.btnSaveClick();
    FAIL() << "the save did not fail";
  } catch (const EqvError& e) {
    EXPECT_EQ(e.Message(), expected) << e.what();
  }
  EXPECT_TRUE(Enabled("btnSave"));
  EXPECT_EQ(BusyCount(), 0);

  // Through the button and on closing: an error box, and the window stays.
  QTest::mouseClick(form.Button("btnSave"), Qt::LeftButton);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Text, expected);
  EXPECT_EQ(Shown[0].Flags.Icon, TqvMsgIcon::Error);
  // Closing: save, the save fails, and the user may stay or leave.
  Answers = {TqvMsgResult::Yes, TqvMsgResult::Cancel};
  form.close();
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(Shown.size(), 3u);
  EXPECT_EQ(Shown[2].Text.substr(0, expected.size()), expected);
  const Dump d = XlrdDump(Data());
  EXPECT_EQ(d.Sheets.at("Sheet1")[1][2], "1");

  SetSaveFaultInjector(nullptr);
  Answers = {TqvMsgResult::Yes, TqvMsgResult::Ok};
  form.close();
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ExcelErrorTest, FailedCheckShowsTheErrorsCollectedBeforeIt) {
  TfmExcelError& form = Open();
  Sheet().SetCellText(Page("Sheet2"), 1, 0, "");  // the Code header goes
  try {
    form.SaveAndRecheck();
    FAIL() << "the check did not fail";
  } catch (const EqvError& e) {
    EXPECT_NE(e.Message().find("验证“Sheet2”时发现"_ansi), std::string::npos) << e.what();
  }
  // The Sheet1 rules ran before the failing one.
  EXPECT_EQ(form.DataSource().RecordCount(), 2);
  EXPECT_EQ(form.ErrorCountFooter()->text(), Q("错误数: 2"));
  EXPECT_EQ(form.FocusedRow(), 0);
}

TEST_F(ExcelErrorTest, ReloadDropsUnsavedEdits) {
  TfmExcelError& form = Open();
  Sheet().SetCellText(Page("Sheet1"), 1, 1, "改过"_ansi);
  Answers = {TqvMsgResult::No};
  form.btnRefreshClick();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Text, Format("您确定放弃当前变动从文件“%s”重新加载数据吗？"_ansi, PathToAnsi(Data())));
  EXPECT_EQ(Sheet().CellText(Page("Sheet1"), 1, 1), "改过"_ansi);
  Answers = {TqvMsgResult::Yes};
  form.btnRefreshClick();
  EXPECT_EQ(Sheet().CellText(Page("Sheet1"), 1, 1), "苹果"_ansi);
  EXPECT_EQ(Validation->ErrorCount(), 5);
  EXPECT_EQ(form.FocusedRow(), 0);
  EXPECT_EQ(ActiveCaption(), "Sheet1");
}

TEST_F(ExcelErrorTest, HelpOpensTheWindowsTopicAlsoWithF1) {
  TfmExcelError& form = Open();
  TqvScriptedUserInterface scripted;
  TqvUserInterfaceScope scope(scripted);
  form.acHelpExecute();
  QTest::keyClick(&form, Qt::Key_F1);
  ASSERT_EQ(scripted.HelpRequests().size(), 2u);
  EXPECT_EQ(scripted.HelpRequests()[0], GetAppPath() + "qvProfileImport.chm::/excelError.htm");
  EXPECT_EQ(scripted.HelpRequests()[1], scripted.HelpRequests()[0]);
}

TEST_F(ExcelErrorTest, CellsTakeWhatIsTypedAndKeepTheirFormat) {
  TfmExcelError& form = Open();
  QAbstractItemModel* sheet2 = Sheet().View(Page("Sheet2"))->model();
  EXPECT_EQ(sheet2->index(1, 3).data().toString(), QStringLiteral("2008-05-02"));
  EXPECT_TRUE(sheet2->setData(sheet2->index(1, 3), QStringLiteral("2009-01-02")));
  EXPECT_TRUE(sheet2->setData(sheet2->index(1, 2), QStringLiteral("12.5")));
  // Typing below the used range makes the sheet longer; the view keeps
  // spare rows below it.
  QAbstractItemModel* sheet1 = Sheet().View(Page("Sheet1"))->model();
  const int shown = sheet1->rowCount();
  EXPECT_TRUE(sheet1->setData(sheet1->index(shown - 1, 0), QStringLiteral("A99")));
  EXPECT_EQ(Sheet().RowCount(Page("Sheet1")), shown);
  EXPECT_GT(sheet1->rowCount(), shown);
  form.btnSaveClick();

  const Dump d = XlrdDump(Data());
  ASSERT_EQ(d.Status, 0);
  EXPECT_EQ(d.Sheets.at("Sheet2")[1][3], "39815");  // 2009-01-02 as a day number, still a date cell
  EXPECT_EQ(d.Sheets.at("Sheet2")[1][2], "12.500000");
  EXPECT_EQ(d.Sheets.at("Sheet1").size(), static_cast<size_t>(shown));
  EXPECT_EQ(d.Sheets.at("Sheet1")[static_cast<size_t>(shown - 1)][0], "A99");
  const RunResult types =
      RunCommand(std::string(kPython) + " " + Quote(std::string(QV_SHARED_DIR) + "/tools/xls-dump.py") + " " +
                 Quote(Data().string()) + " | grep '\"r\": 1, \"c\": 3'");
  EXPECT_NE(types.Out.find("\"date\""), std::string::npos) << types.Out;
}

TEST_F(ExcelErrorTest, TheSplitterNeverHidesTheGrid) {
  TfmExcelError& form = Open();
  QSplitter* splitter = form.spMain();
  EXPECT_FALSE(splitter->isCollapsible(0));
  splitter->setSizes({0, 2000});
  QApplication::processEvents();
  EXPECT_GE(splitter->sizes()[0], 100);
  EXPECT_TRUE(form.tvError()->isVisible());
}

TEST_F(ExcelErrorTest, TheCheckedMarkIsStoredInTheRecord) {
  TfmExcelError& form = Open();
  QAbstractItemModel* model = form.tvError()->model();
  EXPECT_TRUE(model->setData(model->index(1, 5), Qt::Checked, Qt::CheckStateRole));
  EXPECT_TRUE(Validation->Errors().Items(1)->Checked());
  EXPECT_FALSE(model->setData(model->index(1, 3), QStringLiteral("x"), Qt::EditRole));
  EXPECT_EQ(Validation->Errors().Items(1)->Error(), "名称与第3行重复"_ansi);
}

// ShowErrors runs the window modally; the script closes it.
TEST_F(ExcelErrorTest, ShowErrorsAbortsWithTheStopText) {
  QTimer::singleShot(0, [this] {
    auto* form = dynamic_cast<TfmExcelError*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isMaximized());
    Answers = {TqvMsgResult::Ok};
    form->close();
  });
  EXPECT_THROW(TfmExcelError::ShowErrors(*Validation), EAbort);
  ASSERT_EQ(Shown.size(), 2u);
  EXPECT_EQ(BoxText(1), "数据还有 5 个错误，不能继续导入");
  EXPECT_EQ(Shown[1].Flags.Icon, TqvMsgIcon::Error);
}

TEST_F(ExcelErrorTest, ShowErrorsReturnsWhenNothingIsLeft) {
  QTimer::singleShot(0, [this] {
    auto* form = dynamic_cast<TfmExcelError*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    FixEveryError(*form->ssMain());
    form->close();
  });
  EXPECT_NO_THROW(TfmExcelError::ShowErrors(*Validation));
  // Only the question whether to save the edits (answered 保存).
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Flags.Buttons, TqvMsgButtons::YesNoCancel);
  EXPECT_EQ(Validation->ErrorCount(), 0);
}

}  // namespace
