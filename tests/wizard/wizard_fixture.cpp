/*
 * Gives each wizard test a fresh temporary application folder and makes it the wizard's
 * application path. SetUp also erases the ProfileImport settings section and resets the test UI's
 * records and responders. Form creates and shows the window only on first use, and TearDown
 * destroys it before clearing the path. The other helpers write or copy files into that folder and
 * return recorded message boxes as UTF-8 text.
 */
#include <QApplication>
#include <QFile>
#include <QTest>

#include "qvCodePage.h"
#include "qvIni.h"
#include "qvQtText.h"
#include "qvWizardPages.h"
#include "wizard_test.h"

std::string BoxText(const TqvMessageBox& box) { return AnsiToUtf8(box.Text); }

void WizardTest::SetUp() {
  // QTemporaryDir fills in the XXXXXX with unique characters, so each test gets its own folder,
  // and the folder goes away when FFolder is destroyed.
  FFolder = std::make_unique<QTemporaryDir>(TestDir() + QStringLiteral("/app-XXXXXX"));
  ASSERT_TRUE(FFolder->isValid());
  SetWizardAppPath(AppPath());
  Settings().EraseSection("ProfileImport");
  TestUI().ClearRecords();
  TestUI().SetResponder({});
  TqvOpenDialog::SetResponder({});
}

void WizardTest::TearDown() {
  // The window is destroyed first, so its actions' Done runs while the application path is still
  // set.
  FForm.reset();
  SetWizardAppPath("");
  EXPECT_EQ(TestUI().PendingAnswers(), 0) << "answers queued and not used";
  // Left-over answers would leak into the next test.
  while (TestUI().PendingAnswers() > 0) {
    TqvMessageBox none;
    TestUI().ShowMessageBox(none);
  }
  TestUI().ClearRecords();
}

TfmProfileImport& WizardTest::Form() {
  if (!FForm) {
    FForm = std::make_unique<TfmProfileImport>();
    FForm->show();
    // The window is waited on until it is active, so focus and key tests find it in front.
    FForm->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(FForm.get()));
  }
  return *FForm;
}

// The trailing slash lets callers append a file name directly, as in AppPath() +
// "sales-orders.xml".
std::string WizardTest::AppPath() const { return QStringToAnsi(FFolder->path()) + "/"; }

QString WizardTest::AppFile(const QString& name) const { return FFolder->filePath(name); }

void WizardTest::WriteAppFile(const QString& name, const std::string& bytes) const {
  QFile file(AppFile(name));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void WizardTest::CopyProfile(const QString& exampleName, const QString& as) const {
  const QString from = QStringLiteral(QV_SOURCE_DIR "/examples/profiles/") + exampleName;
  const QString to = AppFile(as.isEmpty() ? exampleName : as);
  // QFile::copy does not overwrite an existing file, so any earlier copy is removed first. An
  // empty as keeps the example's own name.
  QFile::remove(to);
  ASSERT_TRUE(QFile::copy(from, to)) << from.toStdString();
}

std::vector<std::string> WizardTest::TakeBoxes() {
  std::vector<std::string> texts;
  for (const TqvMessageBox& box : TestUI().Boxes()) texts.push_back(BoxText(box));
  // The records are cleared, so each call returns only the boxes shown since the previous clear.
  TestUI().ClearRecords();
  return texts;
}

QWidget* WizardTest::Focused() {
  // A progress window shown meanwhile takes the activation; the window
  // asks for it back, which the platform grants a moment later.
  if (FForm && FForm->isVisible() && !FForm->isActiveWindow()) {
    EXPECT_TRUE(QTest::qWaitForWindowActive(FForm.get(), 1000)) << "the window did not come back to the front";
  }
  return QApplication::focusWidget();
}
