// The page actions of the wizard's first three pages: the import profile and
// data file (page 0), the target database and its login (page 1) and the
// tables to import (page 2).
//
// They find the import profiles beside the program, remember the user's
// last choices per profile in the settings store (the password enciphered)
// and test the database login before the wizard moves on. Input problems
// are told in a box, the focus goes to the control at fault and the silent
// abort keeps the page.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "fuProfileImport.h"

class QFileDialog;
class QLineEdit;

// Page 0: which import profile, which data file.
class TqvConfigWizardAction : public TqvWizardAction {
  QV_ABSTRACT_CLASS(TqvConfigWizardAction, TqvWizardAction)
 public:
  using TqvWizardAction::TqvWizardAction;

  void Init() override;
  void Done() override;
  void Apply() override;
  void Enter() override;
  void Closing() override;

  void btnOpenClick();
  void lbConfigClick();
  // True iff the file holds "<?xml" and "ProfileImport"; `caption` is then
  // the text of its first Desc="..." or else its file name.
  static bool IsImportProfile(const std::string& fileName, std::string& caption);

  // Full paths of the listed profiles, parallel to the items of lbConfig.
  std::vector<std::string> FProfileFiles;

 private:
  bool FScanning = false;  // Enter is filling lbConfig
  // The profile whose remembered data file the edit was filled from.
  std::string FRememberedFor;
};

// Page 1: the database and the login, tested before the wizard moves on.
class TqvDBServerWizardAction : public TqvWizardAction {
  QV_ABSTRACT_CLASS(TqvDBServerWizardAction, TqvWizardAction)
 public:
  using TqvWizardAction::TqvWizardAction;

  void Init() override;
  void Apply() override;
  void Enter() override;

  bool CheckInput();
  bool ValidateDatabaseName();
  // An ODBC connection string: no password in it (refused, shown masked)
  // and not the development database.
  bool CheckConnectionString();
  bool CheckPasswords();
  bool TestConnection();

  // The kind chosen in cbDBType.
  TDatabaseType SelectedDatabaseType() const;
  void SelectDatabaseType(TDatabaseType type);
  // Enables the controls the chosen kind uses (an SQLite database is a file:
  // no server, no login; ODBC has a connection string for server and
  // database).
  void UpdateDatabaseControls();
  // The page's explanation for the chosen kind.
  void UpdateIntro();
  void btnDBFileClick();

 private:
  // The settings section the edits were filled from.
  std::string FRememberedFor;
};

// Page 2: the tables (sheets) to import.
class TqvSelectTableWizardAction : public TqvWizardAction {
  QV_ABSTRACT_CLASS(TqvSelectTableWizardAction, TqvWizardAction)
 public:
  using TqvWizardAction::TqvWizardAction;

  void Init() override;
  void Apply() override;
  void Enter() override;

 private:
  // The profile the list was filled for.
  std::string FRememberedFor;
};

// The file dialogs of the pages. A test responder, when set, answers in
// place of the person: it gets the dialog's filter and returns the chosen
// file (empty: cancelled).
struct TqvOpenDialog {
  QString Title;
  QString Filter;
  QString DefaultExt;
  QString InitialDir;
  QString FileName;
  // True when a file was chosen (then in FileName).
  bool Execute(QWidget* parent);

  using Responder = std::function<QString(const TqvOpenDialog&)>;
  static void SetResponder(Responder responder);
};

// Sets up an open dialog of the toolkit: one existing file, its buttons and
// labels in Chinese.
void ConfigureOpenDialog(QFileDialog& dialog);

// Runs a file dialog (the program folder first) and puts the chosen file
// into `edit`; a cancelled dialog leaves the edit as it was.
void ChooseFile(QLineEdit* edit, const QString& title, const QString& filter, const QString& defaultExt);

// The names of a string list as one comma text: a name holding a blank, a
// control character, a double quote or a comma is enclosed in double quotes
// with its inner quotes doubled.
std::string CommaText(const std::vector<std::string>& names);
