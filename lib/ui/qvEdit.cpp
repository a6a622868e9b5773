#include "qvEdit.h"

TqvEdit::TqvEdit(QWidget* parent) : TqvEnterKeyControl<QLineEdit>(parent) {}

void TqvEdit::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    int key = event->key();
    if (HandleArrowKey(this, TabOnEnter(), key)) {
      event->accept();
      return;
    }
  }
  TqvEnterKeyControl<QLineEdit>::keyPressEvent(event);
}
