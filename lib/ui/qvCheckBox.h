// TqvCheckBox: the program's check box; Enter moves to the next control.
#pragma once

#include <QCheckBox>

#include "qvEnterKey.h"

class TqvCheckBox : public TqvEnterKeyControl<QCheckBox> {
 public:
  using TqvEnterKeyControl<QCheckBox>::TqvEnterKeyControl;

  QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }
};
