// Renders the progress windows and a message box to PNG files, so a person
// can see them without running a whole import:
//   qv_ui_screenshots OUTPUT_DIR
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "qvTestScreens.h"
#include "qvApplication.h"
#include "qvCodePage.h"
#include "qvDualProgressor.h"
#include "qvIni.h"
#include "qvProgressor.h"
#include "qvQtUserInterface.h"
#include "qvUtils.h"

int main(int argc, char** argv) {
  QDir out;
  // Exit code 2 means ScreenshotFolder rejected the arguments. Exit code 1 means a screenshot
  // failed to save.
  if (!qvtest::ScreenshotFolder(argc, argv, "qv_ui_screenshots", out)) return 2;
  // Keep the person's settings out of it; nothing here broadcasts.
  QTemporaryDir settings;
  // The settings folder is set before the application object is built. QTemporaryDir deletes the
  // folder when `settings` leaves scope at the end of main.
  SetSettingsDirectory(settings.path());
  TqvApplication app(argc, argv);
  // Each SaveScreenshot result is folded in with &=. One failed save gives exit code 1, but the
  // remaining shots are still taken.
  bool ok = true;

  {
    auto p = std::make_shared<TqvDualProgressor>();
    p->Start("正在检查工作表“学生”..."_ansi);
    p->SetMasterMax(4);
    p->SetMasterPosition(1);
    ok &= qvtest::SaveScreenshot(p->Form(), out, "dual-progressor");
    p->SetDetailSteps(2500, 100);
    p->SetDetailPosition(16);
    ok &= qvtest::SaveScreenshot(p->Form(), out, "dual-progressor-detail");
  }
  {
    TqvProgressor p;
    p.Show("正在测试数据库连接，可能持续一两分钟时间 ..."_ansi, TProgressType::ptWait);
    ok &= qvtest::SaveScreenshot(p.Form(), out, "progressor-caption");
    p.SetMax(10);
    p.Show("正在导入 ..."_ansi, TProgressType::ptProgress);
    p.SetPosition(6);
    ok &= qvtest::SaveScreenshot(p.Form(), out, "progressor-bar");
  }
  {
    TqvQtUserInterface& ui = InstallQtUserInterface();
    ui.SetApplicationTitle("数据导入向导"_ansi);
    // The responder takes the place of the modal run. It shows the box, saves it under a name
    // picked by its icon (Question gives box-confirm, anything else box-error), and answers with
    // the default result, so Confirm and ShowError return without a user.
    ui.SetBoxResponder([&](QMessageBox& box, const TqvMessageBox& request) {
      box.show();
      ok &= qvtest::SaveScreenshot(&box, out, request.Flags.Icon == TqvMsgIcon::Question ? "box-confirm" : "box-error");
      return MsgDefaultResult(request.Flags);
    });
    Confirm("导入"_ansi, "数据导入可能需要几分钟时间，导入过程不能被中断，\r您确定继续吗？"_ansi);
    ShowError("数据导入失败：\r表“学生”第 12 行，字段“学号”：值不能为空"_ansi);
  }
  return ok ? 0 : 1;
}
