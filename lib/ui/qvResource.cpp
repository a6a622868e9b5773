/*
 * Registers the bitmap resource file under /qvResource on first use and loads PNG bitmaps from it.
 * One process-wide state records the chosen file and the file actually registered.
 */
#include "qvResource.h"

#include <QCoreApplication>
#include <QDir>
#include <QResource>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvQtText.h"

namespace {

// The library's bitmaps appear under this root once it is registered.
const QString kRoot = QStringLiteral("/qvResource");

struct TResourceState {
  QString FileName;  // empty: beside the program
  // Registered is kept apart from FileName, so unregistering uses the registered path even after
  // another file is chosen.
  QString Registered;
};

TResourceState& State() {
  static TResourceState state;
  return state;
}

void Unregister() {
  TResourceState& s = State();
  if (!s.Registered.isEmpty()) QResource::unregisterResource(s.Registered, kRoot);
  s.Registered.clear();
}

}  // namespace

QString ResourceFileName() {
  const QString& chosen = State().FileName;
  if (!chosen.isEmpty()) return chosen;
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qvResource.rcc"));
}

void SetResourceFileName(const QString& fileName) {
  Unregister();
  State().FileName = fileName;
}

void ResourceLibrary() {
  TResourceState& s = State();
  if (!s.Registered.isEmpty()) return;
  const QString file = ResourceFileName();
  // On failure Registered stays empty, so the next call tries again.
  if (!QResource::registerResource(file, kRoot))
    throw EqvError(Format("装载 %s 失败"_ansi, QStringToAnsi(QDir::toNativeSeparators(file))));
  s.Registered = file;
}

QPixmap LoadResourceBitmap(const QString& name) {
  ResourceLibrary();
  // A name such as rbOk resolves to ":/qvResource/rbOk.png".
  return QPixmap(QStringLiteral(":") + kRoot + QStringLiteral("/") + name + QStringLiteral(".png"));
}
