/*
 * Builds the shared progress window: a frameless tool window with a fixed caption label across the
 * top and a box frame laid over the whole window. The frame is kept on top and at full size on
 * every show and resize, and subclasses add their bars with NewBar.
 */
#include "qvProgressForm.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

TqvProgressForm::TqvProgressForm()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint),
      lbMain(new TqvLabel(QStringLiteral(u"正在努力工作，请稍候 ..."), this)) {
  // The opacity is 200 out of 255.
  setWindowOpacity(200.0 / 255.0);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  // With auto-size off the label keeps the full width, so a new caption stays centred instead of
  // shrinking the label.
  lbMain->SetAutoSize(false);
  lbMain->setGeometry(0, 0, kWidth, kCaptionHeight);
  lbMain->setAlignment(Qt::AlignCenter);
  QPalette lp = lbMain->palette();
  lp.setColor(QPalette::WindowText, Qt::blue);
  lbMain->setPalette(lp);
  FBorder = new QFrame(this);
  static_cast<QFrame*>(FBorder)->setFrameShape(QFrame::Box);
  QPalette bp = FBorder->palette();
  bp.setColor(QPalette::WindowText, QColor(48, 57, 157));
  FBorder->setPalette(bp);
  FBorder->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TqvProgressForm::showEvent(QShowEvent* event) {
  // Over the bars, which were placed after it, and as large as the window.
  FBorder->setGeometry(rect());
  FBorder->raise();
  QWidget::showEvent(event);
}

void TqvProgressForm::resizeEvent(QResizeEvent* event) {
  FBorder->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void TqvProgressForm::CenterOnScreen() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect r = frameGeometry();
  r.moveCenter(screen->availableGeometry().center());
  move(r.topLeft());
}

QProgressBar* TqvProgressForm::NewBar(int top, int height) {
  auto* bar = new QProgressBar(this);  // owned by the window
  bar->setGeometry(0, top, kWidth, height);
  bar->setTextVisible(false);
  return bar;
}

void SetBarValue(QProgressBar* bar, int value) {
  // The upper bound never falls below the minimum, as std::clamp requires. With range 0..100, 150
  // shows as 100 and -5 shows as 0.
  bar->setValue(std::clamp(value, bar->minimum(), std::max(bar->minimum(), bar->maximum())));
}
