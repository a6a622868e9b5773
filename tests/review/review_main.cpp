// The window tests run on the offscreen platform with the program's Qt
// user-interface service in test mode: every box is built, answered by the
// test's script and recorded, never shown. Settings live in a private folder.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "qvTestScreens.h"
#include "qvApplication.h"
#include "qvIni.h"
#include "qvQtUserInterface.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dir;
  qvtest::KeepSettingsIn(dir);
  ::testing::InitGoogleTest(&argc, argv);
  TqvApplication app(argc, argv);
  // No test may block in a modal loop: unexpected boxes answer their default.
  InstallQtUserInterface().SetBoxResponder(
      [](QMessageBox&, const TqvMessageBox& box) { return MsgDefaultResult(box.Flags); });
  return RUN_ALL_TESTS();
}
