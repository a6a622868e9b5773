// What the wizard tests share: the scripted user interface, a program
// folder of their own with the example profiles, and a window in it.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "fuProfileImport.h"
#include "qvUserInterface.h"

// The private folder of this test run.
QString TestDir();
// The service every box of the tests goes to.
TqvScriptedUserInterface& TestUI();

// UTF-8 literal text of a recorded ANSI box.
std::string BoxText(const TqvMessageBox& box);

// A program folder with the example profiles, fresh settings and a clean
// record of boxes for each test.
class WizardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the window (and shows it, active).
  TfmProfileImport& Form();
  // The program folder (ends in "/") and a file in it.
  std::string AppPath() const;
  QString AppFile(const QString& name) const;
  // Writes `bytes` to a file of the program folder.
  void WriteAppFile(const QString& name, const std::string& bytes) const;
  // Copies an example profile into the program folder.
  void CopyProfile(const QString& exampleName, const QString& as = {}) const;
  // The texts (UTF-8) of the boxes shown so far; then forgets them.
  std::vector<std::string> TakeBoxes();
  // The focused control of the window.
  QWidget* Focused();

  std::unique_ptr<QTemporaryDir> FFolder;
  std::unique_ptr<TfmProfileImport> FForm;
};
