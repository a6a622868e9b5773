// Renders the wizard's four pages, the database page for SQLite, the file
// dialog choosing an .xlsx workbook and the closing message to PNG files, so
// a person can look at them:
//   qv_wizard_screenshots OUTPUT_DIR
// The window runs in a program folder of its own with the example profiles,
// the demo and an empty SQLite database; the person's settings are not
// touched.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "qvTestScreens.h"
#include "fuProfileImport.h"
#include "qvApplication.h"
#include "qvButton.h"
#include "qvCheckBox.h"
#include "qvCodePage.h"
#include "qvDualProgressor.h"
#include "qvIni.h"
#include "qvLabeledEdit.h"
#include "qvQtText.h"
#include "qvQtUserInterface.h"
#include "qvSpeedButton.h"
#include "qvStartWizardAction.h"
#include "qvUtils.h"
#include "qvWizardLook.h"

namespace {

bool Copy(const QString& from, const QString& to) {
  QFile::remove(to);
  return QFile::copy(from, to);
}

}  // namespace

int main(int argc, char** argv) {
  QDir out;
  if (!qvtest::ScreenshotFolder(argc, argv, "qv_wizard_screenshots", out)) return 2;
  QTemporaryDir settings, folder;
  SetSettingsDirectory(settings.path());
  TqvApplication app(argc, argv);
  QApplication::setFont(WizardFont());
  // The program folder as the build lays it out (see src/wizard).
  const QDir appDir(folder.path());
  const QString examples = QStringLiteral(QV_SOURCE_DIR "/examples/");
  for (const char* name : {"sales-orders.xml", "employees.xml", "opening-stock.xml"})
    Copy(examples + QStringLiteral("profiles/") + QLatin1String(name), appDir.filePath(QLatin1String(name)));
  Copy(examples + QStringLiteral("demo/master-data.xml"), appDir.filePath(QStringLiteral("demo.xml")));
  Copy(examples + QStringLiteral("demo/master-data.xls"), appDir.filePath(QStringLiteral(u"据导演示数据.xls")));
  {
    // The connection test only opens it: an empty file is an empty database.
    QFile database(appDir.filePath(QStringLiteral("demo.db")));
    if (database.open(QIODevice::WriteOnly)) database.close();
  }
  SetWizardAppPath(QStringToAnsi(folder.path()));

  TqvQtUserInterface& ui = InstallQtUserInterface();
  bool ok = true;
  {
    TfmProfileImport form;
    form.show();
    ok &= qvtest::SaveScreenshot(&form, out, "wizard-0-config");
    form.btnNext->click();
    ok &= qvtest::SaveScreenshot(&form, out, "wizard-1-dbserver");
    // SQLite proposes the database beside the program named after the profile.
    form.cbDBType->setCurrentIndex(form.cbDBType->findData(static_cast<int>(dtSqlite)));
    ok &= qvtest::SaveScreenshot(&form, out, "wizard-1-dbserver-sqlite");
    form.btnNext->click();
    ok &= qvtest::SaveScreenshot(&form, out, "wizard-2-tables");
    form.btnNext->click();
    form.cbStart->setChecked(true);
    ok &= qvtest::SaveScreenshot(&form, out, "wizard-3-start");
    form.FFinished = true;  // no question when the window goes
  }
  {
    // Choosing a workbook in Excel's own format: the demo saved again as
    // .xlsx beside the .xls, the file dialog on the program folder with it
    // chosen, then page 0 with the choice made.
    QTemporaryDir converted;
    const QString xlsx = qvtest::ConvertWithLibreOffice(appDir.filePath(QStringLiteral(u"据导演示数据.xls")),
                                                        converted.path(), QStringLiteral("xlsx"));
    const QString chosen = appDir.filePath(QStringLiteral(u"据导演示数据.xlsx"));
    ok &= !xlsx.isEmpty() && Copy(xlsx, chosen);
    TfmProfileImport form;
    form.show();
    bool dialogShot = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialogShot) return;
      dialogShot = true;
      poll.stop();
      dialog->resize(760, 460);
      QTest::qWait(500);  // the folder is listed in the background
      // As a person picks it: in the list, which puts its name below (the
      // name box keeps what it has while it holds the focus).
      for (const char* view : {"listView", "treeView"})
        if (auto* v = dialog->findChild<QAbstractItemView*>(QLatin1String(view)); v && v->isVisible()) v->setFocus();
      dialog->selectFile(QFileInfo(chosen).fileName());
      ok &= qvtest::SaveScreenshot(dialog, out, "wizard-0-choose-xlsx");
      static_cast<QDialog*>(dialog)->accept();                           // as the Open button does
      if (dialog->isVisible()) static_cast<QDialog*>(dialog)->reject();  // never left waiting
    });
    poll.start(50);
    form.btnOpen->click();
    if (!dialogShot || form.edDataFileName->text() != chosen) {
      std::fprintf(stderr, "screenshots: the file dialog did not choose %s\n", qPrintable(chosen));
      ok = false;
    }
    ok &= qvtest::SaveScreenshot(&form, out, "wizard-0-config-xlsx");
    form.FFinished = true;
  }
  ui.SetApplicationTitle("数据导入向导"_ansi);
  ui.SetBoxResponder([&](QMessageBox& box, const TqvMessageBox& request) {
    box.show();
    ok &= qvtest::SaveScreenshot(&box, out, "wizard-finished");
    return MsgDefaultResult(request.Flags);
  });
  ShowInfo(SuccessText(2, 60032, 3.24));
  return ok ? 0 : 1;
}
