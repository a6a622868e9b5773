// Shared set-up of the wizard tests: the offscreen platform, a private
// settings folder, boxes answered by a script, and progress broadcasts kept
// on the loopback address.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "qvTestScreens.h"
#include "qvApplication.h"
#include "qvIni.h"
#include "wizard_test.h"

namespace {
QString gTestDir;
TqvScriptedUserInterface* gUI = nullptr;
}  // namespace

QString TestDir() { return gTestDir; }
TqvScriptedUserInterface& TestUI() { return *gUI; }

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dir;
  gTestDir = dir.path();
  qvtest::KeepSettingsIn(dir);

  ::testing::InitGoogleTest(&argc, argv);
  TqvApplication app(argc, argv);
  TqvScriptedUserInterface ui;
  gUI = &ui;
  TqvUserInterfaceScope scope(ui);
  return RUN_ALL_TESTS();
}
