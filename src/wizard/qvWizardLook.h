// The look of the wizard window: its font, the title bar that drags the
// borderless window, the thin rules, the picture on the left, the button
// with its glyph on the right, and the explanatory memos.
#pragma once

#include <QFont>
#include <QPoint>
#include <QStringList>
#include <QWidget>

#include "qvButton.h"
#include "qvLabel.h"

class QTextEdit;

// 宋体 12 px where the system has it, else the nearest Chinese font.
QFont WizardFont();

// Fills a memo with plain lines, `pitch` pixels apart whatever the font's own
// leading (CJK faces carry a generous one; the memos are sized for 12-pixel
// text at 14 pixels a line).
constexpr int kMemoLinePitch = 14;
void SetMemoLines(QTextEdit* memo, const QStringList& lines, int pitch = kMemoLinePitch);
// An explanatory memo shows its lines as they are: no wrapping, no scroll bars.
void MakeIntroMemo(QTextEdit* memo);
// The memo's lines, as SetMemoLines gave them.
QStringList MemoLines(const QTextEdit* memo);

// The title bar: pressing any mouse button on it drags the window.
class TqvTitleLabel : public TqvLabel {
 public:
  using TqvLabel::TqvLabel;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool FDragging = false;
  QPoint FGrabOffset;  // where the window was grabbed, relative to its corner
};

// A thin rule: a label that draws one of its edges.
class TqvRuleLabel : public TqvLabel {
 public:
  enum TEdge { Bottom, Right };
  static const QColor kColor;  // RGB(48, 57, 157)

  TqvRuleLabel(TEdge edge, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TEdge FEdge;
};

// A push button whose glyph stands to the right of its caption.
class TqvGlyphRightButton : public TqvButton {
 public:
  using TqvButton::TqvButton;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The picture on the left of the window.
class TqvWizardPicture : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
