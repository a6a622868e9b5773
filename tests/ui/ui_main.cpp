#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "qvTestScreens.h"
#include "qvApplication.h"
#include "qvIni.h"
#include "ui_main.h"

namespace {
QString gTestDir;
}

QString TestDir() { return gTestDir; }

TqvQtUserInterface& TestUI() { return InstallQtUserInterface(); }

int main(int argc, char** argv) {
  // The crash-report test runs this program again to crash it:
  // test_ui --crash DIR
  if (argc == 3 && QByteArray(argv[1]) == "--crash") {
    SetSettingsDirectory(QString::fromLocal8Bit(argv[2]));
    InstallCrashReport(QStringLiteral("qvCrashTest"));
    std::raise(SIGSEGV);
    return 0;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dir;
  gTestDir = dir.path();
  // Nothing of the tests may reach the person's own settings, and the
  // progress broadcast must stay on this machine.
  qvtest::KeepSettingsIn(dir);

  ::testing::InitGoogleTest(&argc, argv);
  TqvApplication app(argc, argv);
  TqvQtUserInterface& ui = TestUI();
  // No test may block in a modal loop: unexpected boxes answer their default.
  ui.SetBoxResponder([](QMessageBox&, const TqvMessageBox& box) { return MsgDefaultResult(box.Flags); });
  return RUN_ALL_TESTS();
}
