/*
 * Wraps QListWidget items with a user-checkable tick, reading and setting ticks by index.
 */
#include "qvCheckListBox.h"

int TqvCheckListBox::AddItem(const QString& text, bool checked) {
  auto* item = new QListWidgetItem(text, this);  // owned by the list
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  return count() - 1;
}

bool TqvCheckListBox::Checked(int index) const {
  // An index out of range gives no item and so reads as unticked; SetChecked ignores it.
  const QListWidgetItem* it = item(index);
  return it && it->checkState() == Qt::Checked;
}

void TqvCheckListBox::SetChecked(int index, bool checked) {
  if (QListWidgetItem* it = item(index)) it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

QStringList TqvCheckListBox::CheckedItems() const {
  QStringList result;
  for (int i = 0; i < count(); ++i)
    if (item(i)->checkState() == Qt::Checked) result << item(i)->text();
  return result;
}
