/*
 * Drives the single progress window. TqvProgressor owns the TfmProgressor and, while a wait
 * animation is set, a TqvProgressThread whose timer steps the wait bar on the window thread. No
 * bar is touched until FProgressBarVisible is on; until then Min, Max and Position are only
 * stored. Show begins the busy cursor, starts the sibling program for server progress, applies the
 * type and shows the window. Hide undoes this, and the destructor hides, destroys the window and
 * only then closes server progress.
 */
#include "qvProgressor.h"

#include "qvDualProgressor.h"
#include "qvQtText.h"
#include "qvServerProgressor.h"
#include "qvUtils.h"

namespace {

constexpr int kBarHeight = 21;
constexpr int kWaitMax = 60;
constexpr int kWaitStepMs = 10;

}  // namespace

TfmProgressor::TfmProgressor()
    : pbMain(NewBar(kCaptionHeight, kBarHeight)), pbWait(NewBar(kCaptionHeight, kBarHeight)) {
  setObjectName(QStringLiteral("fmProgressor"));
  pbMain->hide();
  pbWait->hide();
  pbWait->setRange(0, kWaitMax);
  FitHeight();
}

void TfmProgressor::FitHeight() {
  const bool bar = !pbMain->isHidden() || !pbWait->isHidden();
  setFixedSize(kWidth, bar ? kCaptionHeight + kBarHeight : kCaptionHeight);
}

TqvProgressThread::TqvProgressThread(TqvProgressor* progressor) : FProgressor(progressor) {
  FTimer.setInterval(kWaitStepMs);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { StepWaitBar(); });
  if (TfmProgressor* form = FProgressor->Form()) form->pbWait->setMaximum(kWaitMax);
}

void TqvProgressThread::Resume() { FTimer.start(); }

void TqvProgressThread::Terminate() { FTimer.stop(); }

void TqvProgressThread::StepWaitBar() {
  TfmProgressor* form = FProgressor->Form();
  if (!form) return;
  QProgressBar* bar = form->pbWait;
  // Wraps through 0..60: 59 steps to 60, and 60 goes back to 0. A value below the minimum, as
  // after a reset, starts from the minimum.
  bar->setValue(bar->value() < bar->maximum() ? std::max(bar->value(), bar->minimum()) + 1 : 0);
}

TqvProgressor::TqvProgressor() : FForm(std::make_unique<TfmProgressor>()) {}

TqvProgressor::~TqvProgressor() {
  try {
    Hide();
    if (FProgressBarVisible) SetAnimation(false);
    FForm.reset();
    if (FProgressType == TProgressType::ptServerProgress) CloseServerProgress();
  } catch (...) {
    // Closing a progress display must not escape a destructor.
  }
}

void TqvProgressor::Show(const std::string& caption, TProgressType kind) {
  BeginBusy();
  FBusy = true;
  if (!caption.empty()) SetCaption(caption);
  if (kind == TProgressType::ptServerProgress) StartServerProgress(caption);
  SetProgressType(kind);
  // A thread made by SetAnimation does not step until it is resumed here.
  if (FProgressBarVisible && FThread) FThread->Resume();
  if (FForm && (kind != TProgressType::ptServerProgress || FProgressBarVisible)) {
    FForm->FitHeight();
    // The window is centred only while hidden, so a repeated Show leaves a visible window where it
    // is.
    if (!FForm->isVisible()) FForm->CenterOnScreen();
    FForm->show();
    ProcessMessages();
  }
  if (FProgressBarVisible) SetPosition(0);
}

void TqvProgressor::Hide() {
  if (FProgressBarVisible) StopAnimation();
  // Only the busy cursor of a Show is ended: a Hide before any Show, or a
  // second one (the destructor hides again), leaves other windows' busy
  // cursors alone.
  if (FBusy) {
    FBusy = false;
    EndBusy();
  }
  if (FForm && FForm->isVisible()) {
    FForm->hide();
    ProcessMessages();
  }
}

void TqvProgressor::SetProgressType(TProgressType value) {
  if (value == TProgressType::ptProgress && !FProgressBarVisible) {
    FProgressBarVisible = true;
    // Min and Max set while the bar was off were only stored.
    if (FForm) FForm->pbMain->setRange(FMin, FMax);
  }
  if (FProgressBarVisible && FForm) {
    FForm->pbMain->setVisible(value == TProgressType::ptProgress);
    FForm->pbWait->setVisible(value == TProgressType::ptWait);
    FForm->FitHeight();
  }
  // An unchanged type keeps the current animation. Switching to ptWait makes a new thread that is
  // not yet started, and switching away destroys it.
  if (value == FProgressType) return;
  FProgressType = value;
  if (FProgressBarVisible && FForm) SetAnimation(value == TProgressType::ptWait);
}

void TqvProgressor::SetAnimation(bool on) {
  if (on) {
    FThread = std::make_unique<TqvProgressThread>(this);
    if (FForm) {
      FForm->pbMain->hide();
      FForm->pbWait->show();
    }
  } else {
    if (FThread) {
      FThread->Terminate();
      FThread.reset();
    }
    if (FForm) {
      FForm->pbMain->show();
      FForm->pbWait->hide();
    }
  }
  if (FForm) FForm->FitHeight();
}

void TqvProgressor::StopAnimation() {
  if (FThread) FThread->Terminate();
  // The thread is stopped but kept, so the next Show resumes it; the wait bar is left full.
  if (FForm) FForm->pbWait->setValue(FForm->pbWait->maximum());
}

void TqvProgressor::SetCaption(const std::string& value) {
  FCaption = value;
  if (FForm) {
    FForm->lbMain->SetCaption(AnsiToQString(value));
    ProcessMessages();
  }
}

void TqvProgressor::SetMin(int value) {
  FMin = value;
  if (FProgressBarVisible && FForm) FForm->pbMain->setMinimum(value);
}

void TqvProgressor::SetMax(int value) {
  FMax = value;
  if (FProgressBarVisible && FForm) FForm->pbMain->setMaximum(value);
}

void TqvProgressor::SetPosition(int value) {
  FPosition = value;
  if (FProgressBarVisible && FForm) {
    SetBarValue(FForm->pbMain, value);
    ProcessMessages();
  }
}
