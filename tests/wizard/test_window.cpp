// The wizard window: start-up state, page flow and button rules, closing,
// help, the title bar and the error display.
#include <QAction>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <stdexcept>

#include "qvButton.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvLabel.h"
#include "qvLabeledEdit.h"
#include "qvListBox.h"
#include "qvProfile.h"
#include "qvQtText.h"
#include "qvStartWizardAction.h"
#include "qvUtils.h"
#include "qvVersionInfo.h"
#include "qvWizardPages.h"
#include "wizard_test.h"

namespace {

// A page action that writes down each operation as "<page>:<operation>",
// with the window's button states at the time of Apply.
class TRecordingAction : public TqvWizardAction {
 public:
  // FLog is held by reference, so the vector passed in must outlive the action. Each entry is
  // tagged with the page index given here.
  TRecordingAction(TfmProfileImport* wizard, int page, std::vector<std::string>& log)
      : TqvWizardAction(wizard), FPage(page), FLog(log) {}
  void Init() override { Note("Init"); }
  void Done() override { Note("Done"); }
  void Enter() override { Note("Enter"); }
  void Closing() override { Note("Closing"); }
  void Finished() override { Note("Finished"); }
  // The order is fixed: note Apply, sample the buttons, close if asked, then raise. When Raise is
  // set it throws before the Abort check, so with both set only the error leaves.
  void Apply() override {
    Note("Apply");
    // Prior, Help, Close and the pressed button.
    QPushButton* pressed = Wizard->PageIndex() == 3 ? Wizard->btnStart : Wizard->btnNext;
    // The result is true if any of the four buttons is enabled, so false means every one of them
    // was disabled while Apply ran.
    ButtonsEnabledDuringApply = Wizard->btnPrior->isEnabled() || pressed->isEnabled() || Wizard->btnHelp->isEnabled() ||
                                Wizard->btnClose->isEnabled();
    if (CloseDuringApply) {
      // A run's progress windows let events through: a close request then
      // must not take the window away.
      Wizard->close();
      WindowStayedDuringApply = Wizard->isVisible();
    }
    if (!Raise.empty()) throw EqvError(Raise);
    if (Abort) ::Abort();
  }
  std::string Raise;
  bool Abort = false;
  // It starts true, so an EXPECT_FALSE on it fails when Apply never ran.
  bool ButtonsEnabledDuringApply = true;
  bool CloseDuringApply = false;
  bool WindowStayedDuringApply = false;

 private:
  void Note(const char* op) { FLog.push_back(std::to_string(FPage) + ":" + op); }
  int FPage;
  std::vector<std::string>& FLog;
};

class WindowTest : public WizardTest {
 protected:
  // The window with recording actions in place of the real ones.
  TfmProfileImport& Recorded() {
    // Form shows the window with its real actions, so the real page 0 Enter has already run. Those
    // actions are then replaced by four recorders, one per page of pcMain. Log is cleared after
    // they are added, so each test's Log holds only later calls.
    TfmProfileImport& form = Form();
    form.FActions = std::make_unique<TqvWizardActionList>();
    for (int i = 0; i < 4; ++i) {
      auto action = std::make_unique<TRecordingAction>(&form, i, Log);
      // The list owns the actions; Actions keeps plain pointers to the same objects for the tests
      // to configure.
      Actions.push_back(action.get());
      form.FActions->Add(std::move(action));
    }
    Log.clear();
    return form;
  }
  struct TFlow {
    int Page;
    bool Prior, Next, Start;
  };
  TFlow Flow() {
    TfmProfileImport& f = *FForm;
    // isHidden gives each button's own hide state, which is independent of whether the window
    // itself is shown.
    return {f.PageIndex(), !f.btnPrior->isHidden(), !f.btnNext->isHidden(), !f.btnStart->isHidden()};
  }
  std::vector<std::string> Log;
  std::vector<TRecordingAction*> Actions;
};

TEST_F(WindowTest, StartUpState) {
  CopyProfile("sales-orders.xml");
  // Here the real actions are used, not recorders, so page 0's Enter reads the profile copied into
  // the application folder.
  TfmProfileImport& form = Form();
  EXPECT_EQ(form.size(), QSize(609, 337));
  EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form.windowTitle(), QStringLiteral(u"数据导入向导"));
  EXPECT_EQ(TestUI().ApplicationTitle(), "数据导入向导"_ansi);
  EXPECT_EQ(form.lblTitle->text(), QStringLiteral(u"墨川 数 据 导 入 工 具"));
  EXPECT_EQ(form.lblTitle->geometry(), QRect(0, 0, 609, 25));
  EXPECT_EQ(form.Image1->geometry(), QRect(0, 25, 172, 312));
  EXPECT_EQ(form.pcMain->geometry(), QRect(16, 8, 417, 249));
  EXPECT_EQ(form.pcMain->count(), 4);
  EXPECT_EQ(form.pcMain->currentIndex(), 0);
  EXPECT_EQ(form.FActions->Count(), 4);

  // The version label: the maker, then the program file's version.
  const std::string version = TqvVersionInfo(GetModuleName()).GetValue("FileVersion");
  EXPECT_EQ(version, "1.0.0.1");
  EXPECT_EQ(form.lbVersion->text(), QStringLiteral(u"墨川软件 (v1.0.0.1)"));
  EXPECT_EQ(form.lbVersion->pos(), QPoint(3, 320));

  // The rules along the bottom and the right of the page panel.
  EXPECT_EQ(form.lbBottom->geometry(), QRect(0, 312 - 4, 437 - 1, 3));
  EXPECT_EQ(form.lbRight->geometry(), QRect(437 - 4, 0, 3, 312));

  // Buttons: captions and places; Start stands where Next does.
  EXPECT_EQ(form.btnPrior->text(), QStringLiteral(u"上一步(&B)"));
  EXPECT_EQ(form.btnNext->text(), QStringLiteral(u"下一步(&N)"));
  EXPECT_EQ(form.btnStart->text(), QStringLiteral(u"开始(&S)"));
  EXPECT_EQ(form.btnHelp->text(), QStringLiteral(u"帮助(&H)"));
  EXPECT_EQ(form.btnClose->text(), QStringLiteral(u"退出(&X)"));
  EXPECT_EQ(form.btnPrior->geometry(), QRect(48, 10, 89, 25));
  EXPECT_EQ(form.btnNext->geometry(), QRect(152, 10, 89, 25));
  // Start shares Next's x of 152 but is 81 wide rather than 89.
  EXPECT_EQ(form.btnStart->geometry(), QRect(152, 10, 81, 25));
  EXPECT_EQ(form.btnHelp->geometry(), QRect(264, 10, 73, 25));
  EXPECT_EQ(form.btnClose->geometry(), QRect(344, 10, 73, 25));
  EXPECT_TRUE(form.btnPrior->isHidden());
  EXPECT_FALSE(form.btnNext->isHidden());
  EXPECT_TRUE(form.btnStart->isHidden());
  EXPECT_FALSE(form.btnHelp->isHidden());
  EXPECT_FALSE(form.btnClose->isHidden());

  // Page 0's Enter has run: the profile is listed and chosen.
  ASSERT_EQ(form.lbConfig->count(), 1);
  EXPECT_EQ(form.lbConfig->currentRow(), 0);
  EXPECT_EQ(form.FProfileFileName, AppPath() + "sales-orders.xml");
  EXPECT_EQ(form.ProfileSection(), "ProfileImport\\sales-orders.xml");
  EXPECT_EQ(form.focusWidget(), form.edDataFileName);
  EXPECT_FALSE(form.FFinished);
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(WindowTest, NextPriorAndStartFollowThePage) {
  TfmProfileImport& form = Recorded();
  form.btnNext->click();
  EXPECT_EQ(Flow().Page, 1);
  EXPECT_TRUE(Flow().Prior && Flow().Next && !Flow().Start);
  // The keys act on the new page: its first control has the focus.
  EXPECT_EQ(Focused(), form.edDBServerName);
  form.btnNext->click();
  form.btnNext->click();
  // The last page: Start in Next's place, Prior stays.
  EXPECT_EQ(Flow().Page, 3);
  EXPECT_TRUE(Flow().Prior && !Flow().Next && Flow().Start);
  EXPECT_EQ(form.btnStart->x(), form.btnNext->x());
  // Start that returns without raising (the question answered No) stays.
  form.btnStart->click();
  EXPECT_EQ(Flow().Page, 3);
  // Each Next applies the current page and then enters the next one. Page 0's first Enter is
  // missing because Recorded cleared the log.
  EXPECT_EQ(Log, (std::vector<std::string>{"0:Apply", "1:Enter", "1:Apply", "2:Enter", "2:Apply", "3:Enter", "3:Apply",
                                           "3:Enter"}));
  Log.clear();
  // Prior never applies; the page that becomes current enters again.
  form.btnPrior->click();
  form.btnPrior->click();
  EXPECT_EQ(Flow().Page, 1);
  EXPECT_EQ(Log, (std::vector<std::string>{"2:Enter", "1:Enter"}));
  form.btnPrior->click();
  EXPECT_EQ(Flow().Page, 0);
  EXPECT_TRUE(!Flow().Prior && Flow().Next && !Flow().Start);
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(WindowTest, ApplyThatRaisesKeepsThePageAndEnablesTheButtons) {
  TfmProfileImport& form = Recorded();
  // An error with a message: raised out of the handler, shown by the
  // program-wide display.
  Actions[0]->Raise = "验证“客户”时发现错误"_ansi;
  // Calling the handler directly lets EXPECT_THROW see the error. A click, as below, passes the
  // error to the program-wide display instead, which records a box.
  EXPECT_THROW(form.btnNextClick(form.btnNext), EqvError);
  EXPECT_FALSE(Actions[0]->ButtonsEnabledDuringApply);
  EXPECT_EQ(Flow().Page, 0);
  for (QWidget* b : {form.btnPrior, form.btnNext, form.btnHelp, form.btnClose}) EXPECT_TRUE(b->isEnabled());
  form.btnNext->click();
  EXPECT_EQ(Flow().Page, 0);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"验证“客户”时发现错误"});
  // TakeBoxes cleared the records as well as returning them.
  EXPECT_EQ(TestUI().Boxes().size(), 0u);

  // The silent abort: nothing more is shown.
  Actions[0]->Raise.clear();
  Actions[0]->Abort = true;
  // With Raise empty, Abort is the path taken. It leaves the page at 0 and shows no box.
  form.btnNext->click();
  EXPECT_EQ(Flow().Page, 0);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_TRUE(form.btnNext->isEnabled());

  // On the last page too, Start comes back enabled.
  Actions[0]->Abort = false;
  // Pages 0, 1 and 2 apply without raising, so three Nexts reach page 3.
  for (int i = 0; i < 3; ++i) form.btnNext->click();
  Actions[3]->Raise = "数据导入失败：\rx"_ansi;
  form.btnStart->click();
  EXPECT_FALSE(Actions[3]->ButtonsEnabledDuringApply);
  EXPECT_EQ(Flow().Page, 3);
  for (QWidget* b : {form.btnPrior, form.btnStart, form.btnHelp, form.btnClose}) EXPECT_TRUE(b->isEnabled());
  // The text is compared exactly, including the carriage return.
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"数据导入失败：\rx"});
}

TEST_F(WindowTest, CloseAsksAndOnlyYesRunsClosing) {
  TfmProfileImport& form = Recorded();
  // The queued No answers the confirmation box, so the window stays and no Closing is logged.
  TestUI().QueueAnswer(TqvMsgResult::No);
  form.btnClose->click();
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  const TqvMessageBox box = TestUI().Boxes()[0];
  EXPECT_EQ(AnsiToUtf8(box.Caption), "数据导入向导");
  EXPECT_EQ(BoxText(box), "您确定退出 数据导入向导 吗？");
  EXPECT_EQ(box.Flags.Buttons, TqvMsgButtons::YesNo);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(Log.empty());
  TakeBoxes();

  // Esc presses Close.
  TestUI().QueueAnswer(TqvMsgResult::Yes);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(TakeBoxes(), std::vector<std::string>{"您确定退出 数据导入向导 吗？"});
  EXPECT_FALSE(form.isVisible());
  // After Yes, each action's Closing runs in page order and the window is hidden.
  EXPECT_EQ(Log, (std::vector<std::string>{"0:Closing", "1:Closing", "2:Closing", "3:Closing"}));
}

TEST_F(WindowTest, NoClosingWhileAnActionRuns) {
  TfmProfileImport& form = Recorded();
  // close() is called from inside Apply. No confirmation box appears, the window stays visible,
  // and once Apply returns the move to page 1 still happens.
  Actions[0]->CloseDuringApply = true;
  form.btnNext->click();
  EXPECT_TRUE(Actions[0]->WindowStayedDuringApply);
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(form.PageIndex(), 1);
}

TEST_F(WindowTest, FinishWizardClosesWithoutAsking) {
  TfmProfileImport& form = Recorded();
  form.FinishWizard();
  EXPECT_TRUE(form.FFinished);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(TakeBoxes().empty());
  // Finished runs for all four pages, then Closing for all four, with no question asked.
  EXPECT_EQ(Log, (std::vector<std::string>{"0:Finished", "1:Finished", "2:Finished", "3:Finished", "0:Closing",
                                           "1:Closing", "2:Closing", "3:Closing"}));
}

TEST_F(WindowTest, ActionsInitInOrderAndDoneWithTheWindow) {
  // The log is declared outside the block so it outlives the actions, which hold a reference to
  // it.
  std::vector<std::string> log;
  {
    TfmProfileImport form;
    form.FActions = std::make_unique<TqvWizardActionList>();
    // Create yields Init for each action as it is added, in page order. Leaving the block destroys
    // the window, and Done follows in the same order.
    for (int i = 0; i < 2; ++i) form.FActions->Add(TqvWizardAction::Create<TRecordingAction>(&form, i, log));
  }
  EXPECT_EQ(log, (std::vector<std::string>{"0:Init", "1:Init", "0:Done", "1:Done"}));
}

TEST_F(WindowTest, HelpFromTheButtonAndF1) {
  TfmProfileImport& form = Recorded();
  // The topic of the page the user is on.
  form.btnHelp->click();
  QTest::keyClick(&form, Qt::Key_F1);
  form.btnNext->click();
  form.btnNext->click();
  QTest::keyClick(&form, Qt::Key_F1);
  // Each request is the application folder, the help file, "::/" and the current page's topic.
  // Page 0 gives config.htm from both the button and F1, and page 2 gives selectTable.htm.
  const std::string help = AppPath() + "qvProfileImport.chm::/";
  EXPECT_EQ(TestUI().HelpRequests(),
            (std::vector<std::string>{help + "config.htm", help + "config.htm", help + "selectTable.htm"}));
}

TEST_F(WindowTest, TitleBarDragsWithAnyButton) {
  TfmProfileImport& form = Recorded();
  for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    const QPoint before = form.pos();
    QTest::mousePress(form.lblTitle, button, {}, QPoint(100, 10));
    // For a move, the event's button is NoButton and the held button goes in the buttons mask. The
    // press at (100, 10) and the move to (130, 30) should move the window by (30, 20).
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 30), form.lblTitle->mapToGlobal(QPointF(130, 30)), Qt::NoButton,
                     button, Qt::NoModifier);
    QApplication::sendEvent(form.lblTitle, &move);
    QTest::mouseRelease(form.lblTitle, button, {}, QPoint(130, 30));
    EXPECT_EQ(form.pos(), before + QPoint(30, 20)) << button;
  }
}

// ---- The error display

struct TErrorCase {
  const char* Name;
  std::function<void()> Raise;
  const char* Shown;  // UTF-8; empty: nothing
};

TEST(ErrorDisplay, ChineseMessagesShowOthersAreUnknown) {
  // Only the first case shows its own message. The other thrown cases all show the same generic
  // text, and the abort shows nothing.
  const std::vector<TErrorCase> cases = {
      {"Chinese message", [] { throw EqvError("连接到帐套“”失败：拒绝连接"_ansi); }, "连接到帐套“”失败：拒绝连接"},
      {"English message", [] { throw std::runtime_error("Access violation at address 0"); }, "发生未知错误"},
      {"English EqvError", [] { throw EqvError("Syntax error"); }, "发生未知错误"},
      {"empty message", [] { throw EqvError(""); }, "发生未知错误"},
      {"no exception object", [] { throw 42; }, "发生未知错误"},
      {"silent abort", [] { Abort(); }, ""},
  };
  // The previous hook is kept so it can be put back after the cases have run.
  TqvErrorHook old = SetErrorHook(&TfmProfileImport::ErrorMessageHook);
  for (const TErrorCase& c : cases) {
    TestUI().ClearRecords();
    RunHandler(c.Raise);
    const auto& boxes = TestUI().Boxes();
    // An empty Shown means no box is expected for the case.
    if (*c.Shown == 0) {
      EXPECT_TRUE(boxes.empty()) << c.Name;
      continue;
    }
    ASSERT_EQ(boxes.size(), 1u) << c.Name;
    EXPECT_EQ(BoxText(boxes[0]), c.Shown) << c.Name;
    EXPECT_EQ(boxes[0].Flags.Icon, TqvMsgIcon::Error) << c.Name;
  }
  TestUI().ClearRecords();
  SetErrorHook(old);
}

TEST(ErrorDisplay, HookActsOnlyAtStepZero) {
  TestUI().ClearRecords();
  // std::current_exception keeps the thrown EqvError alive so the hook can be called with it
  // twice.
  std::exception_ptr error;
  try {
    throw EqvError("数据导入失败"_ansi);
  } catch (...) {
    error = std::current_exception();
  }
  bool show = true;
  // At step 1 the hook leaves show unchanged and shows no box. Only at step 0 does it show the
  // message and set show to false.
  TfmProfileImport::ErrorMessageHook(error, 1, show);
  EXPECT_TRUE(show);
  EXPECT_TRUE(TestUI().Boxes().empty());
  TfmProfileImport::ErrorMessageHook(error, 0, show);
  EXPECT_FALSE(show);
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  EXPECT_EQ(BoxText(TestUI().Boxes()[0]), "数据导入失败");
  TestUI().ClearRecords();
}

// ---- The window's connection profile

TEST(MemProfileFactory, AnswersEveryNameWithTheWindowsProfile) {
  // SetPassword stores the password in another form. After Refresh, the returned profile gives it
  // back as plain DatabasePassword.
  TqvProfile profile;
  profile.DatabaseServerName = "db1,1433";
  profile.DatabaseName = "销售"_ansi;
  profile.DatabaseUserName = "sa";
  profile.SetPassword("p@ss");
  EXPECT_NE(profile.DatabaseEncryptedPassword, "p@ss");
  TqvMemProfileFactory factory(profile);
  // Both the empty name and another name get the same profile, with dtMssql as the type when none
  // is given.
  for (const char* name : {"", "other"}) {
    TqvDBProfile* p = factory.GetProfile(name);
    p->Refresh();
    EXPECT_EQ(p->DatabaseType, dtMssql);
    EXPECT_EQ(p->DatabaseServerName, "db1,1433");
    EXPECT_EQ(p->DatabaseName, "销售"_ansi);
    EXPECT_EQ(p->DatabaseUserName, "sa");
    EXPECT_EQ(p->DatabasePassword, "p@ss");
  }
  // The second constructor argument chooses the database type.
  TqvMemProfileFactory sqlite(profile, dtSqlite);
  TqvDBProfile* p = sqlite.GetProfile("");
  p->Refresh();
  EXPECT_EQ(p->DatabaseType, dtSqlite);
  std::vector<std::string> names;
  // DoGetProfileNames must throw EqvError. If it returns instead, the test is marked failed.
  try {
    factory.DoGetProfileNames(names);
    ADD_FAILURE() << "DoGetProfileNames answered";
  } catch (const EqvError& e) {
    EXPECT_EQ(AnsiToUtf8(e.Message()), "TqvMemProfileFactory.DoGetProfileNames 没有实现");
  }
}

}  // namespace
