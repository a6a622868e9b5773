// The Qt user-interface service: message boxes and their captions, the busy
// cursor, the clipboard, help, and the program-wide error display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <stdexcept>

#include "qvApplication.h"
#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvHelpUtils.h"
#include "qvHelpViewer.h"
#include "qvIni.h"
#include "qvQtText.h"
#include "qvUtils.h"
#include "ui_main.h"

namespace {

// What a box looked like when it was built for the screen.
struct TShownBox {
  // A snapshot of the QMessageBox taken as the responder receives it, before any button is
  // clicked.
  QString Title, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QStringList Buttons;
  QString DefaultButton, EscapeButton;
};

// The fixture records and answers every box. TearDown restores a responder that returns the
// default result and clears the title, so later tests inherit neither.
class BoxTest : public ::testing::Test {
 protected:
  // Answers every box by clicking the button with `answer`'s text.
  void SetUp() override {
    TestUI().ClearBoxes();
    TestUI().SetApplicationTitle("");
    // Each box is recorded before it is clicked, so Shown reflects the box as it was built.
    TestUI().SetBoxResponder([this](QMessageBox& box, const TqvMessageBox& request) {
      TShownBox shown;
      shown.Title = box.windowTitle();
      shown.Text = box.text();
      shown.Icon = box.icon();
      for (QAbstractButton* b : box.buttons()) shown.Buttons << b->text();
      shown.DefaultButton = box.defaultButton() ? box.defaultButton()->text() : QString();
      shown.EscapeButton = box.escapeButton() ? box.escapeButton()->text() : QString();
      Shown.push_back(shown);
      for (QAbstractButton* b : box.buttons())
        if (b->text() == Click) b->click();
      return MessageBoxResult(box, request);
    });
  }
  void TearDown() override {
    TestUI().SetBoxResponder([](QMessageBox&, const TqvMessageBox& box) { return MsgDefaultResult(box.Flags); });
    TestUI().SetApplicationTitle("");
  }
  std::vector<TShownBox> Shown;
  QString Click;  // the text of the button to press; none: close the box
};

// The expected captions are as follows. With no application title, ShowInfo uses the fallback.
// With a title, ShowInfo, ShowError and AppAskOkCancel use the title, while ConfirmDefault keeps
// the fallback. AppAskOkCancel with no title gets an empty caption, and Confirm always uses its
// own.
TEST_F(BoxTest, CaptionIsTheTitleOrTheFallback) {
  ShowInfo("a"_ansi);
  TestUI().SetApplicationTitle("数据导入向导"_ansi);
  ShowInfo("b");
  ShowError("c", false);
  ConfirmDefault("d");
  AppAskOkCancel("e");
  TestUI().SetApplicationTitle("");
  AppAskOkCancel("f");  // no fallback here
  Confirm("自定"_ansi, "g");
  ASSERT_EQ(Shown.size(), 7u);
  EXPECT_EQ(Shown[0].Title, QStringLiteral(u"系统提示"));
  EXPECT_EQ(Shown[1].Title, QStringLiteral(u"数据导入向导"));
  EXPECT_EQ(Shown[2].Title, QStringLiteral(u"数据导入向导"));
  EXPECT_EQ(Shown[3].Title, QStringLiteral(u"系统提示"));
  EXPECT_EQ(Shown[4].Title, QStringLiteral(u"数据导入向导"));
  EXPECT_EQ(Shown[5].Title, QString());
  EXPECT_EQ(Shown[6].Title, QStringLiteral(u"自定"));
}

// ShowInfo has one OK button. Confirm has Yes and No, with Yes as default and No as escape.
// AskOkCancel carries the critical icon, with Cancel as escape.
TEST_F(BoxTest, BoxKindsIconsAndButtons) {
  ShowInfo("i");
  ShowError("e");
  Confirm("c", "q");
  AskOkCancel("c", "o");
  ASSERT_EQ(Shown.size(), 4u);
  EXPECT_EQ(Shown[0].Icon, QMessageBox::Information);
  EXPECT_EQ(Shown[0].Buttons, QStringList{QStringLiteral(u"确定")});
  EXPECT_EQ(Shown[1].Icon, QMessageBox::Critical);
  EXPECT_EQ(Shown[2].Icon, QMessageBox::Question);
  EXPECT_EQ(Shown[2].Buttons.size(), 2);
  EXPECT_TRUE(Shown[2].Buttons.contains(QStringLiteral(u"是(&Y)")));
  EXPECT_TRUE(Shown[2].Buttons.contains(QStringLiteral(u"否(&N)")));
  EXPECT_EQ(Shown[2].DefaultButton, QStringLiteral(u"是(&Y)"));
  EXPECT_EQ(Shown[2].EscapeButton, QStringLiteral(u"否(&N)"));
  EXPECT_EQ(Shown[3].Icon, QMessageBox::Critical);
  EXPECT_EQ(Shown[3].EscapeButton, QStringLiteral(u"取消"));
}

TEST_F(BoxTest, AnswersComeFromTheButtonPressed) {
  Click = QStringLiteral(u"否(&N)");
  EXPECT_FALSE(Confirm("c", "q"));
  Click = QStringLiteral(u"是(&Y)");
  // ConfirmFmt formats printf-style, so "%d?" with 3 shows "3?".
  EXPECT_TRUE(ConfirmFmt("%d?", 3));
  EXPECT_EQ(Shown.back().Text, QStringLiteral("3?"));
  Click = QStringLiteral(u"取消");
  EXPECT_FALSE(AskOkCancel("c", "o"));
  Click = QStringLiteral(u"确定");
  EXPECT_TRUE(AskOkCancel("c", "o"));
  // With nothing clicked, both Confirm and AskOkCancel answer false.
  Click.clear();  // closed with the window's close button or Esc
  EXPECT_FALSE(Confirm("c", "q"));
  EXPECT_FALSE(AskOkCancel("c", "o"));
}

TEST_F(BoxTest, OwnButtonCaptionsKeepTheButtonsAnswers) {
  // The fourth field gives captions for the first two YesNoCancel buttons. The third keeps its
  // stock caption.
  const TqvMessageBox box{"系统提示"_ansi,
                          "是否保存？"_ansi,
                          {TqvMsgButtons::YesNoCancel, TqvMsgIcon::Question, 0},
                          {"保存(&S)"_ansi, "不保存(&N)"_ansi}};
  const struct {
    const char16_t* Click;
    TqvMsgResult Result;
  } cases[] = {{u"保存(&S)", TqvMsgResult::Yes},
               {u"不保存(&N)", TqvMsgResult::No},
               {u"取消", TqvMsgResult::Cancel},
               {u"", TqvMsgResult::Cancel}};  // closed with Esc
  for (const auto& c : cases) {
    Click = QString::fromUtf16(c.Click);
    EXPECT_EQ(UserInterface().ShowMessageBox(box), c.Result) << Click.toStdString();
  }
  ASSERT_EQ(Shown.size(), 4u);
  // the third caption is missing: that button keeps its own (the box
  // orders its buttons by role, as the platform lays them out)
  QStringList buttons = Shown[0].Buttons;
  // Both lists are sorted before comparing, since the box orders its buttons by role.
  buttons.sort();
  QStringList expected{QStringLiteral(u"保存(&S)"), QStringLiteral(u"不保存(&N)"), QStringLiteral(u"取消")};
  expected.sort();
  EXPECT_EQ(buttons, expected);
  EXPECT_EQ(Shown[0].DefaultButton, QStringLiteral(u"保存(&S)"));
  EXPECT_EQ(Shown[0].EscapeButton, QStringLiteral(u"取消"));
}

TEST(BoxLook, NeitherTheTitleNorTheTextIsCutOff) {
  struct TCase {
    const char* Caption;
    const char* Text;
  } cases[] = {
      {"数据导入向导", "数据导入成功：2 个表，60,032 行，费时 3.2 秒"},  // the text wider than the title
      {"帐套导入配置文件加载失败，请检查配置文件", "x"},                 // the title wider than the text
  };
  for (const TCase& c : cases) {
    const TqvMessageBox request{
        Utf8ToAnsi(c.Caption), Utf8ToAnsi(c.Text), {TqvMsgButtons::Ok, TqvMsgIcon::Information, 0}};
    std::unique_ptr<QMessageBox> box = CreateMessageBox(request, nullptr);
    // Showing the box and processing events gives it real sizes before the widths are compared.
    box->show();
    QApplication::processEvents();
    // qt_msgbox_label is the object name of QMessageBox's text label.
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << c.Text;
    // The box must be at least the title text's width plus 80 pixels.
    EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) + 80) << c.Caption;
    box->hide();
  }
}

TEST_F(BoxTest, LineBreaksAndChineseText) {
  // A lone \r and a \r\n both become \n in the shown text.
  ShowInfo("数据导入失败：\r第一行\r\n第二行"_ansi);
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Text, QStringLiteral(u"数据导入失败：\n第一行\n第二行"));
}

// Each helper shows its box and then throws EAbort. Three boxes are recorded although every call
// throws.
TEST_F(BoxTest, AbortHelpersTellThenAbortSilently) {
  EXPECT_THROW(InfoAbort("请输入 用户名"_ansi), EAbort);
  EXPECT_THROW(ErrorAbort("x"), EAbort);
  EXPECT_THROW(InfoFmtAbort("%s", "y"), EAbort);
  ASSERT_EQ(Shown.size(), 3u);
  EXPECT_EQ(Shown[0].Icon, QMessageBox::Information);
  EXPECT_EQ(Shown[1].Icon, QMessageBox::Critical);
  EXPECT_EQ(Shown[2].Text, QStringLiteral("y"));
}

// True only while an override cursor exists and it is a wait cursor.
bool BusyShown() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c && c->shape() == Qt::WaitCursor;
}

// Begin and End calls nest: the cursor stays until the count returns to 0, and then no override
// cursor remains.
TEST(Cursor, BusyCursorNests) {
  ASSERT_EQ(BusyCount(), 0);
  BeginBusy();
  BeginBusy();
  EXPECT_TRUE(BusyShown());
  EndBusy();
  EXPECT_TRUE(BusyShown());
  EndBusy();
  EXPECT_FALSE(BusyShown());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// An extra End drops the count to -1 with no cursor. The next Begin goes to 1, not 0, so the
// surplus End is discarded.
TEST(Cursor, AnEndTooManyIsForgottenByTheNextBegin) {
  EndBusy();
  EXPECT_EQ(BusyCount(), -1);
  EXPECT_FALSE(BusyShown());
  BeginBusy();
  EXPECT_EQ(BusyCount(), 1);
  EXPECT_TRUE(BusyShown());
  EndBusy();
  EXPECT_FALSE(BusyShown());
  EXPECT_EQ(BusyCount(), 0);
}

// ShowHourglass is not counted, so after two calls a single HideHourglass removes the cursor.
TEST(Cursor, HourglassIsNotNested) {
  ShowHourglass();
  ShowHourglass();
  EXPECT_TRUE(BusyShown());
  HideHourglass();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(Clipboard, RoundTrip) {
  // The text round-trips from ANSI through the Unicode clipboard and back to ANSI unchanged.
  CopyToClipboard("第 12 行：出错"_ansi);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(u"第 12 行：出错"));
  EXPECT_EQ(UserInterface().ClipboardText(), "第 12 行：出错"_ansi);
}

const std::string kHelpFile = QV_BINARY_DIR "/bin/qvProfileImport.chm";

TEST(Help, TopicsOpenInTheHelpWindow) {
  // A "::/topic" suffix opens that page from the help folder beside the binary. A bare file name
  // opens index.htm.
  ShowHelp(nullptr, kHelpFile + "::/excelError.htm");
  QTextBrowser* browser = HelpBrowser();
  ASSERT_NE(browser, nullptr);
  EXPECT_TRUE(browser->window()->isVisible());
  EXPECT_TRUE(browser->source().toLocalFile().endsWith(QStringLiteral("help/qvProfileImport/excelError.htm")));
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral(u"错误")));
  ShowHelp(nullptr, kHelpFile);
  EXPECT_TRUE(browser->source().toLocalFile().endsWith(QStringLiteral("help/qvProfileImport/index.htm")));
  browser->window()->close();
}

TEST(Help, EveryPageOfTheHelpLinksToPagesThatExist) {
  const QDir dir(QStringLiteral(QV_BINARY_DIR "/bin/help/qvProfileImport"));
  const QStringList pages = dir.entryList({QStringLiteral("*.htm")});
  ASSERT_GE(pages.size(), 6);
  // Captures each href target up to its first quote, '#' or ':'. A link with an anchor is checked
  // by its file part, and a pure anchor link never matches.
  const QRegularExpression link(QStringLiteral("href=\"([^\"#:]+)"));
  for (const QString& page : pages) {
    QFile f(dir.filePath(page));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    for (auto m = link.globalMatch(html); m.hasNext();) {
      const QString target = m.next().captured(1);
      EXPECT_TRUE(dir.exists(target)) << page.toStdString() << " -> " << target.toStdString();
    }
  }
}

// A missing topic throws EqvError whose message names the help file and the topic.
TEST(Help, AMissingTopicIsReported) {
  try {
    ShowHelp(nullptr, kHelpFile + "::/nothing.htm");
    FAIL();
  } catch (const EqvError& e) {
    EXPECT_NE(AnsiToUtf8(e.Message()).find("帮助文件"), std::string::npos);
    EXPECT_NE(AnsiToUtf8(e.Message()).find("nothing.htm"), std::string::npos);
  }
}

TEST(ErrorDisplay, Rule) {
  // The generic lambda wraps any thrown value in an exception_ptr and converts the display text to
  // UTF-8 for comparison.
  auto text = [](auto error) { return AnsiToUtf8(ErrorDisplayText(std::make_exception_ptr(error))); };
  EXPECT_EQ(text(EqvError("验证“唯一”时发现错误"_ansi)), "验证“唯一”时发现错误");
  // The English messages, an empty message and a non-exception value all give the generic text.
  // The Chinese messages pass through, and EAbort gives an empty string.
  EXPECT_EQ(text(EqvError("Access violation at address 0")), "发生未知错误");
  EXPECT_EQ(text(EqvError("")), "发生未知错误");
  EXPECT_EQ(text(std::runtime_error("disk full")), "发生未知错误");
  EXPECT_EQ(text(std::runtime_error("磁盘已满")), "磁盘已满");  // UTF-8 what() reaches ANSI
  EXPECT_EQ(text(42), "发生未知错误");
  EXPECT_EQ(text(EAbort("x")), "");
}

// An object whose event handler fails as the windows' handlers may.
class TFailing : public QObject {
 public:
  std::exception_ptr Error;
  // Throws out of event() on QEvent::User so the application's event delivery sees the error.
  // Other events go to QObject as usual.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) std::rethrow_exception(Error);
    return QObject::event(e);
  }
};

TEST(ErrorDisplay, TheApplicationShowsWhatEscapesAHandler) {
  TestUI().ClearBoxes();
  TFailing target;
  QEvent event(QEvent::User);
  target.Error = std::make_exception_ptr(EqvError("数据导入失败：\r表不存在"_ansi));
  // sendEvent delivers synchronously. The test expects the application to catch the error and
  // record one error box with the original text.
  QCoreApplication::sendEvent(&target, &event);
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  EXPECT_EQ(AnsiToUtf8(TestUI().Boxes()[0].Text), "数据导入失败：\r表不存在");
  EXPECT_EQ(TestUI().Boxes()[0].Flags.Icon, TqvMsgIcon::Error);

  // EAbort adds no box.
  target.Error = std::make_exception_ptr(EAbort(""));
  QCoreApplication::sendEvent(&target, &event);
  EXPECT_EQ(TestUI().Boxes().size(), 1u);

  // An exception from outside this library is shown with the generic text.
  target.Error = std::make_exception_ptr(std::logic_error("vector::at"));
  QCoreApplication::sendEvent(&target, &event);
  ASSERT_EQ(TestUI().Boxes().size(), 2u);
  EXPECT_EQ(AnsiToUtf8(TestUI().Boxes()[1].Text), "发生未知错误");
}

// Runs this test program as a child with --crash and a folder. The child must die by signal and
// leave a crash log under that folder.
TEST(CrashReport, ACrashLeavesAReportAndTheNextStartSaysWhere) {
  const QString dir = TestDir() + QStringLiteral("/crash");
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--crash"), dir});
  // The child gets up to 60 seconds to finish.
  ASSERT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  const QString report = dir + QStringLiteral("/Tarvo/qvCrashTest-crash.log");
  QFile f(report);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << report.toStdString();
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("qvCrashTest crashed: SIGSEGV")) << text.constData();
  // The backtrace must name this test program.
  EXPECT_TRUE(text.contains("test_ui")) << "the backtrace names the program: " << text.constData();
  // The child's standard error must name the report's path.
  EXPECT_TRUE(child.readAllStandardError().contains(QFile::encodeName(report)));

  // The next start in that folder tells the user once.
  const QString previous = SettingsDirectory();
  TestUI().ClearBoxes();
  // The settings folder is switched to the crash folder so InstallCrashReport finds the report,
  // and it is restored afterwards.
  SetSettingsDirectory(dir);
  InstallCrashReport(QStringLiteral("qvCrashTest"));
  // Calling twice for the same name still gives one box. The report is announced only once.
  InstallCrashReport(QStringLiteral("qvCrashTest"));
  SetSettingsDirectory(previous);
  // A name with no report in the restored folder adds no box.
  InstallCrashReport(QStringLiteral("test_ui"));
  ASSERT_EQ(TestUI().Boxes().size(), 1u);
  // The box text holds the report path with native separators.
  EXPECT_NE(AnsiToQString(TestUI().Boxes()[0].Text).indexOf(QDir::toNativeSeparators(report)), -1);
}

}  // namespace
