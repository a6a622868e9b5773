/*
 * Keeps a caption label beside an edit as a sibling on the edit's parent. Moves, resizes and
 * reparenting of the edit, and caption size changes of the label, end in PlaceLabel, which reads
 * the edit's geometry and the label's current size. Showing, hiding, the enabled state and the
 * reading direction are copied to the label in event.
 */
#include "qvLabeledEdit.h"

#include <QEvent>

TqvBoundLabel::TqvBoundLabel(TqvLabeledEdit* edit) : TqvLabel(edit->parentWidget()), FEdit(edit) { setBuddy(edit); }

void TqvBoundLabel::CaptionChanged() { FEdit->PlaceLabel(); }

TqvLabeledEdit::TqvLabeledEdit(QWidget* parent) : TqvEdit(parent), FEditLabel(new TqvBoundLabel(this)) { PlaceLabel(); }

TqvLabeledEdit::TqvLabeledEdit(const QString& labelCaption, QWidget* parent) : TqvLabeledEdit(parent) {
  FEditLabel->SetCaption(labelCaption);
}

TqvLabeledEdit::~TqvLabeledEdit() {
  // The label sits on the parent, which may already have deleted it.
  delete FEditLabel.data();
}

void TqvLabeledEdit::SetLabelPosition(TLabelPosition value) {
  FLabelPosition = value;
  PlaceLabel();
}

void TqvLabeledEdit::SetLabelSpacing(int value) {
  FLabelSpacing = value;
  PlaceLabel();
}

void TqvLabeledEdit::PlaceLabel() {
  if (!FEditLabel) return;
  const QRect r = geometry();
  const int w = FEditLabel->width(), h = FEditLabel->height(), s = FLabelSpacing;
  QPoint p;
  switch (FLabelPosition) {
    case TLabelPosition::lpAbove: p = {r.left(), r.top() - h - s}; break;
    case TLabelPosition::lpBelow: p = {r.left(), r.top() + r.height() + s}; break;
    // Left and right placements centre the label vertically. For example, an edit at (100, 50)
    // sized 120 by 24, with a 40 by 16 label and spacing 3, puts the label at (57, 54).
    case TLabelPosition::lpLeft: p = {r.left() - w - s, r.top() + (r.height() - h) / 2}; break;
    case TLabelPosition::lpRight: p = {r.left() + r.width() + s, r.top() + (r.height() - h) / 2}; break;
  }
  FEditLabel->move(p);
}

bool TqvLabeledEdit::event(QEvent* e) {
  const bool result = TqvEdit::event(e);
  if (!FEditLabel) return result;
  switch (e->type()) {
    case QEvent::ParentChange:
      // Reparenting hides a widget in Qt, so the label is shown again only when the edit has a
      // parent and is not hidden itself.
      FEditLabel->setParent(parentWidget());
      PlaceLabel();
      if (parentWidget() && !isHidden()) FEditLabel->show();
      break;
    case QEvent::ShowToParent: FEditLabel->show(); break;
    case QEvent::HideToParent: FEditLabel->hide(); break;
    case QEvent::EnabledChange: FEditLabel->setEnabled(isEnabled()); break;
    case QEvent::LayoutDirectionChange: FEditLabel->setLayoutDirection(layoutDirection()); break;
    default: break;
  }
  return result;
}

void TqvLabeledEdit::moveEvent(QMoveEvent* e) {
  TqvEdit::moveEvent(e);
  PlaceLabel();
}

void TqvLabeledEdit::resizeEvent(QResizeEvent* e) {
  TqvEdit::resizeEvent(e);
  PlaceLabel();
}
