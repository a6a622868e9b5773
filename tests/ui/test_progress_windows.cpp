// The progress windows, and the progress broadcast received on loopback.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <QUdpSocket>

#include "qvCodePage.h"
#include "qvDualProgressor.h"
#include "qvNetUtils.h"
#include "qvProgressor.h"
#include "qvQtText.h"
#include "qvServerProgressor.h"
#include "qvUDPBroadcaster.h"
#include "qvUtils.h"
#include "ui_main.h"

namespace {

// Every test must start and end with no busy cursor outstanding. This catches a Show or Start left
// without its matching end.
class ProgressWindowTest : public ::testing::Test {
 protected:
  // ASSERT stops the test at once if an earlier test leaked a busy count.
  void SetUp() override { ASSERT_EQ(BusyCount(), 0); }
  void TearDown() override { EXPECT_EQ(BusyCount(), 0) << "every busy cursor begun was ended"; }
};

TEST_F(ProgressWindowTest, DualProgressorWindow) {
  auto p = std::make_shared<TqvDualProgressor>();
  TfmDualProgressor* form = p->Form();
  EXPECT_FALSE(form->isVisible());
  // The form is built hidden, 391 pixels wide, frameless, with an opacity of 200/255.
  EXPECT_EQ(form->width(), 391);
  EXPECT_EQ(form->lbMain->text(), QStringLiteral(u"正在努力工作，请稍候 ..."));
  EXPECT_TRUE(form->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_NEAR(form->windowOpacity(), 200.0 / 255.0, 0.01);

  p->Start("正在验证数据"_ansi);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(p->IsActive());
  EXPECT_EQ(form->lbMain->text(), QStringLiteral(u"正在验证数据"));
  // Start begins exactly one busy cursor.
  EXPECT_EQ(BusyCount(), 1);
  EXPECT_FALSE(p->GetDetailVisible());
  // The window is 36 pixels high with the detail bar hidden and 55 with it shown.
  EXPECT_EQ(form->height(), 36);

  // A maximum of 0 is raised to 1.
  p->SetMasterMax(0);
  EXPECT_EQ(p->GetMasterMax(), 1);
  EXPECT_EQ(form->pbMaster->maximum(), 1);
  p->SetMasterMax(4);
  p->StepMaster();
  p->StepMaster();
  EXPECT_EQ(form->pbMaster->value(), 2);
  p->CompleteMaster();
  EXPECT_EQ(form->pbMaster->value(), 4);

  // 250 steps of 100 give a maximum of 3, a rounded-up division, and the bar shows. With 200 by
  // 100 the test expects the bar hidden again and the height back at 36.
  p->SetDetailSteps(250, 100);
  EXPECT_TRUE(p->GetDetailVisible());
  EXPECT_TRUE(form->pbDetail->isVisible());
  EXPECT_EQ(form->pbDetail->maximum(), 3);
  EXPECT_EQ(form->height(), 55);
  p->StepDetail();
  EXPECT_EQ(form->pbDetail->value(), 1);
  p->SetDetailSteps(200, 100);
  EXPECT_FALSE(p->GetDetailVisible());
  EXPECT_EQ(form->height(), 36);

  // A second Start keeps the one busy cursor, keeps a caption when given
  // none, hides the detail bar and resets the positions.
  p->SetDetailVisible(true);
  p->Start("");
  EXPECT_EQ(BusyCount(), 1);
  EXPECT_EQ(form->lbMain->text(), QStringLiteral(u"正在验证数据"));
  EXPECT_FALSE(p->GetDetailVisible());
  EXPECT_EQ(p->GetMasterPosition(), 0);
  EXPECT_EQ(form->pbMaster->value(), 0);

  p->Stop();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(p->IsActive());
  EXPECT_EQ(BusyCount(), 0);
  p->Stop();  // a second Stop ends nothing more
  EXPECT_EQ(BusyCount(), 0);
}

// The window lives while any shared reference remains. Only the last reset deletes it and removes
// the override cursor.
TEST_F(ProgressWindowTest, DroppingTheLastReferenceClosesTheWindow) {
  IqvDualProgressorPtr p = CreateDualProgressor();
  p->Start("导入");
  // A QPointer is used so the form's deletion can be observed.
  QPointer<TfmDualProgressor> form = static_cast<TqvDualProgressor*>(p.get())->Form();
  ASSERT_TRUE(form && form->isVisible());
  EXPECT_TRUE(QGuiApplication::overrideCursor() != nullptr);
  IqvDualProgressorPtr second = p;
  p.reset();
  EXPECT_TRUE(form && form->isVisible());
  second.reset();
  EXPECT_TRUE(form.isNull());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// A wait-kind Show with no bar ever shown gives a 16-pixel window with the caption only, no bars,
// no thread, and one busy cursor.
TEST_F(ProgressWindowTest, ProgressorWaitShowsTheCaptionAlone) {
  TqvProgressor p;
  p.Show("正在连接数据库 ..."_ansi, TProgressType::ptWait);
  TfmProgressor* form = p.Form();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->lbMain->text(), QStringLiteral(u"正在连接数据库 ..."));
  EXPECT_FALSE(form->pbMain->isVisible());
  EXPECT_FALSE(form->pbWait->isVisible());
  EXPECT_EQ(form->height(), 16);
  EXPECT_EQ(p.Thread(), nullptr);
  EXPECT_EQ(BusyCount(), 1);
  p.Hide();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(BusyCount(), 0);
}

// The inner block lets the destructor run before the final busy count check.
TEST_F(ProgressWindowTest, ProgressorBarAndWaitAnimation) {
  {
    TqvProgressor p;
    p.SetMax(10);
    p.Show("a", TProgressType::ptProgress);
    TfmProgressor* form = p.Form();
    EXPECT_TRUE(p.ProgressBarVisible());
    EXPECT_TRUE(form->pbMain->isVisible());
    EXPECT_EQ(form->height(), 37);
    EXPECT_EQ(form->pbMain->maximum(), 10);
    p.SetPosition(7);
    EXPECT_EQ(form->pbMain->value(), 7);

    // Once the bar is on, the wait kind animates it on the window thread.
    p.SetProgressType(TProgressType::ptWait);
    ASSERT_NE(p.Thread(), nullptr);
    EXPECT_TRUE(form->pbWait->isVisible());
    EXPECT_FALSE(form->pbMain->isVisible());
    // A second Show adds a second busy cursor, so the count is 2.
    p.Show("", TProgressType::ptWait);
    EXPECT_EQ(BusyCount(), 2);
    EXPECT_TRUE(p.Thread()->Running());
    const int before = form->pbWait->value();
    // Waiting 60 ms gives the thread time to step the wait bar at least once.
    QTest::qWait(60);
    EXPECT_NE(form->pbWait->value(), before);
    // Stepping from 60 gives 0, so the test expects the bar to wrap at a maximum of 60.
    form->pbWait->setValue(60);
    p.Thread()->StepWaitBar();
    EXPECT_EQ(form->pbWait->value(), 0);  // wraps at its maximum

    p.Hide();
    EXPECT_FALSE(p.Thread()->Running());
    // Hide stops the thread and leaves the bar at its last value.
    EXPECT_EQ(form->pbWait->value(), 60);
    EXPECT_EQ(BusyCount(), 1);
    // This ends the extra cursor so TearDown sees 0.
    EndBusy();  // Show was called twice; Hide ends the last Show's cursor
  }
  EXPECT_EQ(BusyCount(), 0) << "the destructor's Hide ends no busy cursor twice";
}

// Receives on 127.0.0.1 at the broadcast's port.
class TReceiver {
 public:
  // The receiver binds loopback at port 37096, which the next test checks is the server
  // progressor's port.
  TReceiver() { EXPECT_TRUE(FSocket.bind(QHostAddress::LocalHost, 37096)) << FSocket.errorString().toStdString(); }
  std::vector<QByteArray> Take(size_t count) {
    std::vector<QByteArray> got;
    // Waits up to 50 times for 100 ms, about 5 seconds in all, and drains every pending datagram
    // each round, so it may return more than count.
    for (int i = 0; i < 50 && got.size() < count; ++i) {
      FSocket.waitForReadyRead(100);
      while (FSocket.hasPendingDatagrams()) {
        // The buffer is sized to the pending datagram so each one is read whole.
        QByteArray data(static_cast<qsizetype>(FSocket.pendingDatagramSize()), '\0');
        FSocket.readDatagram(data.data(), data.size());
        got.push_back(data);
      }
    }
    return got;
  }

 private:
  QUdpSocket FSocket;
};

TEST(ProgressBroadcast, TheEndGoesOutTwiceAs27Bytes) {
  ASSERT_EQ(BroadcastAddress(), "127.0.0.1") << "tests send to loopback only";
  TReceiver receiver;
  {
    TqvServerProgressor progressor("PC-01");
    EXPECT_EQ(progressor.Broadcaster().Port(), 37096);
    EXPECT_EQ(progressor.Broadcaster().Address(), "127.0.0.1");
    // Finish sends the end message "Computer=PC-01\r\nPosition=-1", whose length is 9 + 5 + 2 + 11
    // = 27 bytes.
    EXPECT_TRUE(progressor.Finish());
  }
  const std::vector<QByteArray> got = receiver.Take(2);
  ASSERT_EQ(got.size(), 2u);
  for (const QByteArray& d : got) {
    EXPECT_EQ(d.size(), 27);
    EXPECT_EQ(d, QByteArray("Computer=PC-01\r\nPosition=-1"));
  }
}

TEST(ProgressBroadcast, ClosingTheServerProgressAnnouncesThisComputer) {
  TReceiver receiver;
  CloseServerProgress();
  const std::vector<QByteArray> got = receiver.Take(2);
  ASSERT_EQ(got.size(), 2u);
  const std::string expected = "Computer=" + ComputerName() + "\r\nPosition=-1";
  EXPECT_EQ(got[0].toStdString(), expected);
  EXPECT_EQ(got[1].toStdString(), expected);
  // The test expects the computer name to be at most 15 characters long and upper-case.
  EXPECT_LE(ComputerName().size(), 15u);
  EXPECT_EQ(AnsiToQString(ComputerName()), AnsiToQString(ComputerName()).toUpper());
}

TEST(ProgressBroadcast, TheServerKindAnnouncesItsEndWhenItGoes) {
  TReceiver receiver;
  {
    TqvProgressor p;
    // The server kind shows no window. Leaving scope is expected to broadcast the end twice and
    // leave no busy cursor.
    p.Show("正在更新"_ansi, TProgressType::ptServerProgress);  // qvUpdate is not there: ignored
    EXPECT_FALSE(p.Form()->isVisible());
  }
  EXPECT_EQ(receiver.Take(2).size(), 2u);
  EXPECT_EQ(BusyCount(), 0);
}

TEST(ProgressBroadcast, AFailedSendIsLoggedAndAnsweredFalse) {
  std::vector<std::string> log;
  // Log lines are captured here, and the previous handler is restored right after the send.
  TqvLogHandler previous = SetOnLogMessage([&](const std::string& text) { log.push_back(text); });
  // 168168 is beyond the 16-bit UDP port range and the host is not an address, so Send is expected
  // to fail and log once.
  TqvUDPBroadcaster broadcaster(168168, "no-such-address");
  EXPECT_FALSE(broadcaster.Send("Computer=X"));
  SetOnLogMessage(previous);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(AnsiToUtf8(log[0]).rfind("UDP广播“Computer=X”失败：", 0), 0u) << AnsiToUtf8(log[0]);
}

}  // namespace
