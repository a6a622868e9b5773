/*
 * Keeps the label sized to its text while AutoSize is on: construction, a new caption, an AutoSize
 * change and a font change all call Fit. Caption and font changes also raise CaptionChanged.
 */
#include "qvLabel.h"

#include <QEvent>

TqvLabel::TqvLabel(QWidget* parent) : QLabel(parent) { Fit(); }

TqvLabel::TqvLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) { Fit(); }

void TqvLabel::SetCaption(const QString& caption) {
  setText(caption);
  Fit();
  CaptionChanged();
}

void TqvLabel::SetAutoSize(bool value) {
  FAutoSize = value;
  Fit();
}

void TqvLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    Fit();
    CaptionChanged();
  }
}

void TqvLabel::Fit() {
  // With AutoSize off, the label keeps its current size.
  if (FAutoSize) resize(sizeHint());
}
