// The correction window ("数据错误处理"): the error list of a validation run
// on the left, the data file itself as an editable spreadsheet on the right.
//
// Choosing an error selects its line (and the cell of the column it names)
// in the spreadsheet; the user edits cells, deletes rows or the redundant
// duplicate lines the check marked, saves the file and has it checked again
// with the same validation object. Closing with errors left saves and checks
// once more and, when the user accepts, sets the stop text that makes
// ShowErrors abort the start of the import.
//
// The window does not own the validation object; it owns the grid's data
// source over the object's error list, which every check refills.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QTableView;
class QToolBar;
class QToolButton;
class TqvObjectListDataSource;
class TqvProfileExcelFileValidation;
class TqvSpreadSheet;

class TfmExcelError : public QDialog {
 public:
  // Shows the window modally for a validation object that has run and
  // found errors. When the user closed it with errors left, the stop text
  // goes to ErrorAbort (an error box, then the silent abort); otherwise it
  // returns and the import may go ahead.
  static void ShowErrors(TqvProfileExcelFileValidation& validation);

  // Reads the data file into the spreadsheet and fills the grid. The
  // validation object must have run (its error list exists).
  explicit TfmExcelError(TqvProfileExcelFileValidation& validation, QWidget* parent = nullptr);
  ~TfmExcelError() override;

  // Set by a close with errors left; empty otherwise.
  const std::string& StopText() const { return FStopText; }
  // The backup the first save kept (ANSI); empty before it.
  const std::string& BackupName() const { return FBackupName; }

  // ---- Event handlers, also driven by tests.
  // The focused error changed: go to its line.
  void tvErrorFocusedRecordChanged();
  void btnPrevErrorClick();
  void btnNextErrorClick();
  void btnGotoErrorLineClick() { GoToLine(false); }
  void btnGotoRefLineClick() { GoToLine(true); }
  void btnSaveClick();
  void btnSaveThenValidateClick();
  void pmiDeleteCurrentRowClick();
  void pmiDeleteDuplicateRowClick();
  void btnRefreshClick();
  void acHelpExecute();
  // Whether the window may close now (see the header comment).
  bool FormCloseQuery();
  void ssMainActiveSheetChanging(int newPage);

  // Saves, then checks again; true when no error is left.
  bool SaveAndRecheck();
  // Checks the file on disk again; true when no error is left.
  bool Recheck();

  // ---- Parts, for tests and screenshots.
  TqvObjectListDataSource& DataSource() const { return *FDataSource; }
  TqvSpreadSheet* ssMain() const { return FSheet; }
  QTableView* tvError() const { return FErrorView; }
  QSplitter* spMain() const { return FSplitter; }
  QStatusBar* sbData() const { return FStatusBar; }
  QLabel* ErrorCountFooter() const { return FFooter; }
  QToolButton* Button(const char* name) const;
  QAction* pmiDeleteCurrentRow() const { return FDeleteCurrent; }
  QAction* pmiDeleteDuplicateRow() const { return FDeleteDuplicate; }
  // The 0-based focused row of the grid, -1 for none.
  int FocusedRow() const;
  void FocusRow(int row);

 protected:
  void showEvent(QShowEvent* event) override;
  // The window's close button, btnClose and Esc all end up here.
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void CreateControls();
  QToolButton* AddButton(QToolBar* bar, const char* name, const QString& caption, int icon);
  void RefreshGrid();
  void GoToLine(bool refLine);
  void UpdateDuplicateMenuItem();
  void UpdateStatusBar(int page);
  void UpdateFooter();
  // Column of the active sheet whose header equals `field` ignoring case; 0
  // when none (or the sheet is empty, or the field is empty).
  int ColumnOfField(const std::string& field) const;
  // Save and check, then offer to close when no error is left.
  void SaveThenValidateAndOfferClose();

  TqvProfileExcelFileValidation& FValidation;
  std::unique_ptr<TqvObjectListDataSource> FDataSource;
  std::string FStopText;
  // The first save of the window keeps the file's original beside it.
  bool FBackedUp = false;
  std::string FBackupName;
  bool FClosing = false;   // the close query runs
  bool FAccepted = false;  // the query let the window close

  QToolBar* FToolBar = nullptr;
  QTableView* FErrorView = nullptr;
  QLabel* FFooter = nullptr;
  QWidget* FFooterBar = nullptr;
  QSplitter* FSplitter = nullptr;
  TqvSpreadSheet* FSheet = nullptr;
  QStatusBar* FStatusBar = nullptr;
  QLabel* FStatusPanel = nullptr;
  QLabel* FStatusNote = nullptr;  // what the last save had to change
  QMenu* FDeleteMenu = nullptr;
  QAction* FDeleteCurrent = nullptr;
  QAction* FDeleteDuplicate = nullptr;
  QAction* FHelp = nullptr;
};
