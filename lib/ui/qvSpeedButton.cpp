/*
 * A tool button that keeps its own icon when given an action, and draws a style focus rectangle
 * inset one pixel while it has the focus.
 */
#include "qvSpeedButton.h"

#include <QAction>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

void TqvSpeedButton::SetAction(QAction* action) {
  const QIcon own = icon();
  setDefaultAction(action);
  if (!own.isNull()) setIcon(own);
}

void TqvSpeedButton::paintEvent(QPaintEvent* event) {
  QToolButton::paintEvent(event);
  if (!hasFocus()) return;
  QStylePainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.rect = rect().adjusted(1, 1, -1, -1);
  option.backgroundColor = palette().color(QPalette::Button);
  painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}
