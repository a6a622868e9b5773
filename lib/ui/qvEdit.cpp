#include "qvEdit.h"

TqvEdit::TqvEdit(QWidget* parent) : TqvEnterKeyControl<QLineEdit>(parent) {}

void TqvEdit::keyPressEvent(QKeyEvent* event) {
  // Alt with a letter is a shortcut; one that no control of the window
  // answers must not type its letter into the text. (AltGr arrives as Ctrl+Alt
  // on Windows and types its character.)
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if ((modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier) && !event->text().isEmpty() &&
      event->text().at(0).isPrint()) {
    event->ignore();
    return;
  }
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    int key = event->key();
    if (HandleArrowKey(this, TabOnEnter(), key)) {
      event->accept();
      return;
    }
  }
  TqvEnterKeyControl<QLineEdit>::keyPressEvent(event);
}
