/*
 * Derives the computer name from the host name: "ws7.corp" becomes "WS7".
 */
#include "qvNetUtils.h"

#include <QSysInfo>

#include "qvQtText.h"

std::string ComputerName() {
  QString name = QSysInfo::machineHostName();
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  // A dot in first place leaves the name whole.
  if (dot > 0) name.truncate(dot);
  return QStringToAnsi(name.left(15).toUpper());
}
