// TqvListBox: the program's list box; Enter moves to the next control.
#pragma once

#include <QListWidget>

#include "qvEnterKey.h"

class TqvListBox : public TqvEnterKeyControl<QListWidget> {
 public:
  using TqvEnterKeyControl<QListWidget>::TqvEnterKeyControl;
};
