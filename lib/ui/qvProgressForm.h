// What the two progress windows share: an 80 % opaque white window without
// the system's frame but with a thin one of its own, 391 pixels wide, centred on its screen, with a blue caption line
// 16 pixels high across the top ("正在努力工作，请稍候 ..." at first).
#pragma once

#include <QProgressBar>
#include <QWidget>

#include "qvLabel.h"

class TqvProgressForm : public QWidget {
 public:
  static constexpr int kWidth = 391;
  static constexpr int kCaptionHeight = 16;

  TqvProgressForm();

  void CenterOnScreen();

  TqvLabel* lbMain;

 protected:
  // A bar across the window at `top`, owned by it.
  QProgressBar* NewBar(int top, int height);
  // The window has no frame of the system's: it draws a thin one of its
  // own over its parts, so it stands out from the window behind it.
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* FBorder = nullptr;
};

// Sets a bar's position; positions beyond its range show at its end instead
// of being ignored.
void SetBarValue(QProgressBar* bar, int value);
