/*
 * Shows a small window with a caption, a master bar and a detail bar that can be hidden. Each
 * setter stores the value in the base state, then updates the widget. Caption and position changes
 * pump pending events so the window repaints while a run holds the window thread. Start shows the
 * window and calls BeginBusy; Stop calls EndBusy and hides it.
 */
#include "qvDualProgressor.h"

#include <QCoreApplication>

#include "qvQtText.h"
#include "qvUtils.h"

namespace {

constexpr int kBarHeight = 20;
constexpr int kDetailTop = 35;

}  // namespace

void ProcessMessages() { QCoreApplication::processEvents(); }

TfmDualProgressor::TfmDualProgressor()
    : pbMaster(NewBar(kCaptionHeight, kBarHeight)), pbDetail(NewBar(kDetailTop, kBarHeight)) {
  setObjectName(QStringLiteral("fmDualProgressor"));
  pbDetail->hide();
  FitHeight();
}

void TfmDualProgressor::FitHeight() {
  // The window shrinks to drop the detail bar's row when that bar is hidden; with it shown the
  // height is 35 + 20 = 55.
  const int height = pbDetail->isHidden() ? kCaptionHeight + kBarHeight : kDetailTop + kBarHeight;
  setFixedSize(kWidth, height);
}

TqvDualProgressor::TqvDualProgressor() : FForm(std::make_unique<TfmDualProgressor>()) {}

TqvDualProgressor::~TqvDualProgressor() {
  try {
    Stop();
  } catch (...) {
    // Stopping only hides the window; nothing may escape a destructor.
  }
}

IqvDualProgressorPtr CreateDualProgressor() { return std::make_shared<TqvDualProgressor>(); }

void TqvDualProgressor::SetCaption(const std::string& value) {
  TqvAbstractDualProgressor::SetCaption(value);
  FForm->lbMain->SetCaption(AnsiToQString(value));
  ProcessMessages();
}

void TqvDualProgressor::SetMasterMin(int value) {
  TqvAbstractDualProgressor::SetMasterMin(value);
  FForm->pbMaster->setMinimum(FMasterMin);
  SetBarValue(FForm->pbMaster, FMasterPosition);
}

void TqvDualProgressor::SetMasterMax(int value) {
  TqvAbstractDualProgressor::SetMasterMax(value);
  FForm->pbMaster->setMaximum(FMasterMax);
  SetBarValue(FForm->pbMaster, FMasterPosition);
}

void TqvDualProgressor::SetMasterPosition(int value) {
  TqvAbstractDualProgressor::SetMasterPosition(value);
  SetBarValue(FForm->pbMaster, FMasterPosition);
  ProcessMessages();
}

void TqvDualProgressor::SetDetailMin(int value) {
  TqvAbstractDualProgressor::SetDetailMin(value);
  FForm->pbDetail->setMinimum(FDetailMin);
  SetBarValue(FForm->pbDetail, FDetailPosition);
}

void TqvDualProgressor::SetDetailMax(int value) {
  TqvAbstractDualProgressor::SetDetailMax(value);
  FForm->pbDetail->setMaximum(FDetailMax);
  SetBarValue(FForm->pbDetail, FDetailPosition);
}

void TqvDualProgressor::SetDetailPosition(int value) {
  TqvAbstractDualProgressor::SetDetailPosition(value);
  SetBarValue(FForm->pbDetail, FDetailPosition);
  ProcessMessages();
}

// Reads the widget rather than FDetailVisible, since Start hides the bar directly.
bool TqvDualProgressor::GetDetailVisible() { return !FForm->pbDetail->isHidden(); }

void TqvDualProgressor::SetDetailVisible(bool value) {
  // Nothing changes when the visibility is already as asked, so the window is not resized and
  // events are not pumped.
  if (value == GetDetailVisible()) return;
  TqvAbstractDualProgressor::SetDetailVisible(value);
  FForm->pbDetail->setVisible(value);
  FForm->FitHeight();
  ProcessMessages();
}

void TqvDualProgressor::Start(const std::string& caption) {
  FActive = true;
  FCancelled = false;
  // Sets its state without calling the base Start. An empty caption keeps the previous one. An
  // already visible window is only raised, so BeginBusy runs once per showing.
  if (!caption.empty()) SetCaption(caption);
  if (FForm->isVisible()) {
    FForm->raise();
  } else {
    BeginBusy();
    FForm->CenterOnScreen();
    FForm->show();
  }
  FDetailVisible = false;
  FForm->pbDetail->hide();
  FForm->FitHeight();
  ProcessMessages();
  ResetPositions();
}

void TqvDualProgressor::Stop() {
  TqvAbstractDualProgressor::Stop();
  // EndBusy only when the window was shown, matching Start's single BeginBusy; a second Stop does
  // not end it again.
  if (FForm->isVisible()) EndBusy();
  FForm->hide();
  ProcessMessages();
}
