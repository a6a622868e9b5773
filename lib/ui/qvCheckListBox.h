// TqvCheckListBox: a list whose items carry a tick each (Space or a click
// toggles it); Enter moves to the next control.
#pragma once

#include <QListWidget>

#include "qvEnterKey.h"

class TqvCheckListBox : public TqvEnterKeyControl<QListWidget> {
 public:
  using TqvEnterKeyControl<QListWidget>::TqvEnterKeyControl;

  // Appends an item and returns its index.
  int AddItem(const QString& text, bool checked = false);
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  // The texts of the ticked items, in list order.
  QStringList CheckedItems() const;
};
