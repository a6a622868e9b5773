#include "qvSpeedButton.h"

#include <QAction>

void TqvSpeedButton::SetAction(QAction* action) {
  const QIcon own = icon();
  setDefaultAction(action);
  if (!own.isNull()) setIcon(own);
}
