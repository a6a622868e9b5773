// The import wizard's main window, TfmProfileImport: a borderless window of
// four pages (profile and data file, database, tables, summary and start)
// driven through one page action per page.
//
// A page action (TqvWizardAction) is told when its page becomes current
// (Enter), when Next or Start is pressed on it (Apply: check and take over the
// page's input, raising to stay on the page), when the window closes
// (Closing) and when the import has finished (Finished). The window owns the
// connection objects the pages fill (the connection profile and the pool
// over it), the list of chosen tables and the actions for its whole life.
//
// Everything runs on the window thread. While an action's Apply runs, the
// flow, help and close buttons are disabled: the progress windows of a run
// let the event loop run, and no second run or page change may start then.
#pragma once

#include <QWidget>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvClasses.h"
#include "qvMQDB.h"

class QAction;
class QComboBox;
class QPushButton;
class QTextEdit;
class QStackedWidget;
class TfmProfileImport;
class TqvButton;
class TqvCheckBox;
class TqvCheckListBox;
class TqvGroupBox;
class TqvLabel;
class TqvLabeledEdit;
class TqvListBox;
class TqvProfile;
class TqvSpeedButton;

// The behaviour of one wizard page. Create() makes an action and runs its
// Init; the action list runs Done before it frees an action (a constructor or
// destructor cannot reach the derived class's operations).
class TqvWizardAction : public TqvObject {
  QV_ABSTRACT_CLASS(TqvWizardAction, TqvObject)
 public:
  explicit TqvWizardAction(TfmProfileImport* wizard) : Wizard(wizard) {}

  template <class T, class... A>
  static std::unique_ptr<T> Create(TfmProfileImport* wizard, A&&... args) {
    auto action = std::make_unique<T>(wizard, std::forward<A>(args)...);
    action->Init();
    return action;
  }

  // The owning window (not owned).
  TfmProfileImport* Wizard;

  virtual void Init() {}
  virtual void Done() {}
  // Next or Start on this page; raises (an error or the silent abort) to stay.
  virtual void Apply() {}
  // The page has become current.
  virtual void Enter() {}
  // The window has agreed to close.
  virtual void Closing() {}
  // The import has completed.
  virtual void Finished() {}

  // Makes `memo` the page's explanatory text: read-only, borderless, arrow
  // cursor; when it receives the focus, the focus moves on to `focusControl`.
  void SetupIntroMemo(QTextEdit* memo, QWidget* focusControl);
};

// The page actions in page order; owns them.
class TqvWizardActionList : public TqvObjectList {
  QV_CLASS(TqvWizardActionList, TqvObjectList)
 public:
  ~TqvWizardActionList() override;
  TqvWizardAction* Items(int index) const { return ItemAs<TqvWizardAction>(index); }
  // Closing on every action, first to last.
  void CloseAll();
};

// The profile factory of the window's pool: every name is answered with the
// values of the window's connection profile (not owned), the password
// deciphered, under the database type the factory was made for.
class TqvMemProfileFactory : public TqvDBProfileFactory {
  QV_ABSTRACT_CLASS(TqvMemProfileFactory, TqvDBProfileFactory)
 public:
  explicit TqvMemProfileFactory(TqvProfile& profile, TDatabaseType databaseType = dtMssql);
  void DoGetProfile(TqvDBProfile& profile) override;
  // Not available: raises "TqvMemProfileFactory.DoGetProfileNames 没有实现".
  void DoGetProfileNames(std::vector<std::string>& names) override;

 private:
  TqvProfile& FProfile;
  TDatabaseType FDatabaseType;
};

// The program folder the wizard looks for profiles and demo data in: the
// folder of the program file (GetAppPath()), unless tests chose another.
// Ends in a path separator.
std::string WizardAppPath();
void SetWizardAppPath(const std::string& folder);

// The handler the program-wide error display goes through, as a crash
// reporter calls it: `step` 0 is the step before the reporter's own display;
// the hook then clears `show` and shows the error's text itself.
using TqvErrorHook = void (*)(std::exception_ptr error, int step, bool& show);
// Installs the hook (null: none); returns the one installed before.
TqvErrorHook SetErrorHook(TqvErrorHook hook);
TqvErrorHook ErrorHook();
// Runs an event handler of the windows: an error escaping it goes to the
// installed hook (or, without one, to the program-wide error display), so
// no exception leaves through the toolkit's frames.
void RunHandler(const std::function<void()>& handler);

class TfmProfileImport : public QWidget {
 public:
  static constexpr int kClientWidth = 609;
  static constexpr int kClientHeight = 337;

  explicit TfmProfileImport(QWidget* parent = nullptr);
  ~TfmProfileImport() override;

  // ---- window frame
  TqvLabel* lblTitle;
  QWidget* Image1;
  TqvLabel* lbVersion;
  QWidget* pMain;
  QStackedWidget* pcMain;
  QWidget* tsConfig;
  QWidget* tsDBServer;
  QWidget* tsSelectTable;
  QWidget* tsStart;
  QWidget* Panel2;
  TqvButton* btnPrior;
  TqvButton* btnNext;
  TqvButton* btnStart;
  TqvButton* btnHelp;
  TqvButton* btnClose;
  TqvLabel* lbBottom;
  TqvLabel* lbRight;
  QAction* acHelp;

  // ---- page 0: profile and data file
  QTextEdit* mlConfig;
  TqvGroupBox* qvGroupBox1;
  TqvLabel* lblConfig;
  TqvListBox* lbConfig;
  TqvLabeledEdit* edDataFileName;
  TqvSpeedButton* btnOpen;
  TqvCheckBox* cbSaveIni;

  // ---- page 1: database
  QTextEdit* mlDBServer;
  TqvGroupBox* qvGroupBox3;
  TqvLabel* lblDBType;
  QComboBox* cbDBType;
  TqvLabeledEdit* edDBServerName;
  // In the server's place for an ODBC database: the whole connection string.
  TqvLabeledEdit* edDBConnectionString;
  TqvLabeledEdit* edDBName;
  TqvSpeedButton* btnDBFile;
  TqvLabeledEdit* edDBUserName;
  TqvLabeledEdit* edDBPassword;
  TqvLabeledEdit* edDBPassword1;

  // ---- page 2: tables
  QTextEdit* mlSelectTable;
  TqvLabel* lblSelectTable;
  TqvCheckListBox* lbSelectTable;

  // ---- page 3: summary and start
  QTextEdit* mlStart;
  TqvCheckBox* cbStart;
  TqvButton* btnTrial;

  // ---- state of the run
  std::unique_ptr<TqvProfile> FProfile;
  std::unique_ptr<TqvDBConnectionPool> FConnectionPool;
  std::vector<std::string> FImportTables;
  std::unique_ptr<TqvWizardActionList> FActions;
  std::string FProfileFileName;
  std::string FDataFileName;
  bool FFinished = false;

  // The kind of database the pool connects to (chosen on page 1).
  TDatabaseType DatabaseType() const { return FDatabaseType; }
  // Rebuilds the pool for another kind of database; the same kind keeps it.
  void SetDatabaseType(TDatabaseType type);

  void UpdatePage();
  TqvWizardAction* CurrentAction() const;
  int PageIndex() const;
  void btnPriorClick(QObject* sender);
  // The handler of Next and Start.
  void btnNextClick(QObject* sender);
  // Runs `work` with the flow, help and close buttons and `button` disabled
  // and the window kept open; they are enabled again however it ends.
  void RunLocked(QPushButton* button, const std::function<void()>& work);
  void btnCloseClick(QObject* sender);
  void btnHelpClick(QObject* sender);
  void acHelpExecute(QObject* sender);
  // The help file with the topic of the current page.
  std::string HelpTopic() const;
  // Puts the focus on the current page's first control that takes it.
  void FocusPage();
  // Called by the start page after a successful import: closes without asking.
  void FinishWizard();
  void FormCloseQuery(bool& canClose);
  // "ProfileImport\" + the file name of the chosen profile: the settings
  // section of the per-profile values.
  std::string ProfileSection() const;

  // The error display of the program: for step 0 shows the error's message
  // when it holds Chinese text, else "发生未知错误", and clears `show`.
  static void ErrorMessageHook(std::exception_ptr error, int step, bool& show);
  static void InstallErrorHook();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void CreateFrame();
  void CreatePages();
  void NameControls();
  void CreateConnectionPool();

  TDatabaseType FDatabaseType = dtMssql;
  bool FApplying = false;  // an action's Apply is running
};

// The text of the version label: the maker's caption, " (v", the program
// file's FileVersion, ")".
std::string VersionCaption();
