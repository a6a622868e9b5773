// What the offscreen window tests and the screenshot programs share:
// settings kept out of the person's own, and windows rendered to PNG files.
// For Qt test folders only.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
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

// The workbook `from` converted by LibreOffice into `toDir` as `format`
// ("xlsx"), as a person would save it again; the new file's path, or an
// empty string (with the reason on stderr) when LibreOffice is missing or
// fails. Its profile lives in a folder of its own under `toDir`.
inline QString ConvertWithLibreOffice(const QString& from, const QString& toDir, const QString& format) {
  QProcess lo;
  lo.setProcessChannelMode(QProcess::MergedChannels);
  lo.start(
      QStringLiteral("soffice"),
      {QStringLiteral("-env:UserInstallation=file://") + QDir(toDir).filePath(QStringLiteral("lo-profile")),
       QStringLiteral("--headless"), QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), toDir, from});
  const QString result = QDir(toDir).filePath(QFileInfo(from).completeBaseName() + u'.' + format);
  if (!lo.waitForFinished(120000) || lo.exitStatus() != QProcess::NormalExit || lo.exitCode() != 0 ||
      !QFile::exists(result)) {
    std::fprintf(stderr, "LibreOffice could not convert %s to %s: %s%s\n", qPrintable(from), qPrintable(format),
                 qPrintable(lo.errorString()), lo.readAll().constData());
    return {};
  }
  return result;
}

}  // namespace qvtest
