// The spreadsheet view of the correction window: a data file (.xls, .xlsx,
// .xlsm or .csv) shown and edited in place, one page per worksheet under
// the sheet's name.
//
// The view holds the file as a workbook document (qvWorkbookDocument) of
// the kind its content shows and edits it directly: a typed cell keeps its
// format, deleted rows take everything below them up, and saving writes the
// file back in its own format with the safe save, so the user's other
// sheets, formats and parts stay as they were. Cells show the texts the engine reads from them, dates as dates.
//
// Rows and columns are counted over the used range from A1 (RowCount is one
// past the last used row); the view shows some spare rows and columns below
// and to the right for typing new lines. Window thread only.
#pragma once

#include <QTabWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvWorkbookDocument.h"

class QHeaderView;
class QLineEdit;
class QTableView;
class TqvSheetModel;

class TqvSpreadSheet : public QWidget {
 public:
  explicit TqvSpreadSheet(QWidget* parent = nullptr);
  ~TqvSpreadSheet() override;

  // Reads the file (ANSI name) and shows its worksheets; the unsaved edits
  // of the file shown before are dropped. A file that cannot be read raises
  // "Excel文件“%s”打开失败：%s". With `checked`, a file that is no longer
  // the one a check read is refused, and so is a later save over a file
  // changed since ("文件在检查后已被其它程序修改，请重新检查").
  void LoadFromFile(const std::string& fileName, const TqvFileIdentity* checked = nullptr);
  // Writes the workbook over the file (ANSI name), in its own format.
  // Failures raise "保存文件“%s”失败，%s"; the file on disk is then as it was.
  void SaveToFile(const std::string& fileName);
  const std::string& FileName() const { return FFileName; }
  // Changed since it was loaded or saved.
  bool Modified() const;
  // What the last save reported (formulas turned into values).
  const TqvXlsSaveReport& LastSave() const { return FLastSave; }

  // ---- Pages: one per worksheet, in workbook order.
  int PageCount() const;
  std::string PageCaption(int page) const;  // ANSI
  int ActivePage() const;
  void SetActivePage(int page);
  // Called when another page becomes active, with that page.
  std::function<void(int newPage)> OnActiveSheetChanging;

  // ---- The sheet of a page.
  int RowCount(int page) const;
  int ColumnCount(int page) const;
  // The cell's text as shown ("" for an empty cell).
  std::string CellText(int page, int col, int row) const;
  // Sets a cell from typed text as the view's editor does.
  void SetCellText(int page, int col, int row, const std::string& text);
  // Deletes whole rows of a page's sheet; the rows below move up.
  void DeleteRows(int page, int firstRow, int count);

  // ---- The active page's cursor (0-based).
  int ActiveRow() const;
  int ActiveCol() const;
  // The rows of the current selection, ascending, each once (the active
  // cell's row when nothing else is selected); empty when there is none.
  std::vector<int> SelectedRows() const;
  // Selects the cell on the active page and scrolls it into view when its
  // row is above the first or below the last visible row.
  void SelectCell(int col, int row);
  // The first and last rows the active page shows whole.
  int TopRow() const;
  int BottomRow() const;

  QTabWidget* Pages() const { return FPages; }
  // The line above the sheet with the current cell's whole text.
  QLineEdit* CellEdit() const { return FCellEdit; }
  QTableView* View(int page) const;
  // The page's first row, kept in sight above the sheet view (which hides
  // its own first row); it shares the sheet view's model and selection.
  QTableView* FrozenRow(int page) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Clear();
  void CurrentChanged(int page);
  void UpdateCellEdit();
  void SetUpSheetView(QTableView* view);
  QTableView* CreateFrozenRow(QTableView* view, QHeaderView* header);
  // Scrolls the view when its current cell's row is out of sight.
  static void ScrollIntoView(QTableView* view);
  static int LastWholeRow(const QTableView* view);

  QTabWidget* FPages;
  QLineEdit* FCellEdit;
  std::unique_ptr<TqvWorkbookDocument> FDoc;
  std::vector<TqvSheetModel*> FModels;                     // owned by their views
  std::vector<QTableView*> FFrozen;                        // per page, children of the views
  std::map<QObject*, std::function<void()>> FPlaceFrozen;  // by header and viewport
  std::string FFileName;
  TqvXlsSaveReport FLastSave;
  int FLastPage = -1;
};
