// What the offscreen window tests and the screenshot programs share:
// settings kept out of the person's own, and windows rendered to PNG files.
// For Qt test folders only.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>

#include "qvIni.h"

namespace qvtest {

// Keeps the program's settings and Qt's configuration inside `dir`, and
// the progress broadcast on this machine.
inline void KeepSettingsIn(const QTemporaryDir& dir) {
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg"))));
  SetSettingsDirectory(dir.filePath(QStringLiteral("settings")));
  Settings().WriteString("ServerProgress", "BroadcastAddress", "127.0.0.1");
}

// The folder a screenshot program writes to, made when missing: its one
// argument. False, with the usage on stderr, for any other arguments.
inline bool ScreenshotFolder(int argc, char** argv, const char* program, QDir& out) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", program);
    return false;
  }
  out = QDir(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(out.path());
  return true;
}

// Renders a window to DIR/NAME.png once pending events have run, and says
// on stdout what was written. With QV_SCREENSHOT_FRAME set (a window manager
// runs), the picture is taken from the screen with the manager's frame
// around the window, as a person sees it.
inline bool SaveScreenshot(QWidget* w, const QDir& dir, const char* name) {
  QCoreApplication::processEvents();
  const QString file = dir.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
  bool ok = false;
  if (qEnvironmentVariableIsSet("QV_SCREENSHOT_FRAME") && w->isWindow() && w->isVisible() && w->screen()) {
    // Time for the manager to place and decorate the window.
    static_cast<void>(QTest::qWaitForWindowExposed(w));
    QTest::qWait(300);
    const QRect frame = w->frameGeometry();
    ok = w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(file);
  } else {
    ok = w->grab().save(file);
  }
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
  return ok;
}

}  // namespace qvtest
