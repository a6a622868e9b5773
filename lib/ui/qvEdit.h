// TqvEdit: the program's one-line edit (an input mask is available through
// QLineEdit::setInputMask). Enter moves to the next control, Up and Down to
// the previous and next one, unless the edit works inside an item view.
#pragma once

#include <QLineEdit>

#include "qvEnterKey.h"

class TqvEdit : public TqvEnterKeyControl<QLineEdit> {
 public:
  explicit TqvEdit(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};
