// A data file opened for correcting and saving in its own format: what the
// correction window's spreadsheet view and `qvimport dedupe` work on. The
// kind is judged by content, as the readers do: an .xls workbook
// (TqvXlsDocument), an .xlsx/.xlsm workbook (saved by rewriting only the
// parts that changed) or a .csv file (saved in the encoding and separator
// it was read with).
//
// Pages are the worksheets in workbook order; rows and columns are 0-based.
// Texts and file names are ANSI. Saving goes through a temporary file in
// the same folder that is flushed and renamed over the file, so a failed
// save leaves the file as it was; every failure raises EqvError
// "保存文件“%s”失败，%s". Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvFileIdentity.h"

struct TqvXlsSaveReport {
  // Formulas turned into their last computed values since the document
  // was opened or last saved, because they could not be adjusted safely.
  int FormulasToValues = 0;
};

class TqvWorkbookDocument {
 public:
  virtual ~TqvWorkbookDocument() = default;

  virtual const std::string& FileName() const = 0;
  virtual int SheetCount() const = 0;
  virtual const std::string& SheetName(int sheet) const = 0;
  // The first worksheet whose name equals `name` ignoring letter case; -1.
  virtual int FindSheet(const std::string& name) const = 0;
  // Rows and columns up to the last used one (0 for an empty sheet).
  virtual int RowCount(int sheet) const = 0;
  virtual int ColCount(int sheet) const = 0;
  // The cell's text as the sheet tables read it (a date as its day number).
  virtual std::string CellText(int sheet, int row, int col) const = 0;
  // The text a view shows: a number in a date or time format as
  // yyyy-mm-dd / hh:nn:ss / both, otherwise CellText.
  virtual std::string DisplayText(int sheet, int row, int col) const = 0;

  // As a user typed it: empty clears; a leading ' keeps the rest as text;
  // in a text (@) format everything is text; otherwise a number, TRUE or
  // FALSE, or a date/time (yyyy-mm-dd, hh:nn[:ss]) becomes that, and
  // anything else is text. A .csv file holds texts only: what was typed is
  // kept as it stands (less a leading ').
  virtual void SetInput(int sheet, int row, int col, const std::string& text) = 0;
  // Deletes whole rows (in any order; duplicates and rows beyond the sheet
  // are ignored); the rows below move up.
  virtual void DeleteRows(int sheet, const std::vector<int>& rows) = 0;
  virtual void DeleteRows(int sheet, int firstRow, int count) = 0;

  virtual bool Modified() const = 0;
  // Saves to FileName() / to another file (which then becomes FileName()),
  // in the document's own format. Refuses to overwrite a file that another
  // program replaced or changed since it was opened or last saved here.
  virtual TqvXlsSaveReport Save() = 0;
  virtual TqvXlsSaveReport SaveAs(const std::string& fileName) = 0;
};

// The save every document makes: `fileName` written with the bytes
// `save` gives, through the safe save. Refuses to overwrite the file the
// document was read from (`openedName`, with the identity it had then)
// when another program wrote it since ("文件在检查后已被其它程序修改，请重新
// 检查" when it was opened as the file a check read). Failures raise
// "保存文件“%s”失败，%s".
void SaveWorkbookFile(const std::string& fileName, const std::string& openedName, const TqvFileIdentity& opened,
                      bool checked, const std::function<std::vector<uint8_t>()>& save);

// Reads a data file for editing, of the kind its content shows; fails with
// "Excel文件“%s”打开失败：%s". With `checked` (the identity of the file a
// check read), a file that is not that one, unchanged, is refused with
// "文件在检查后已被其它程序修改，请重新检查", and so is a save over a file
// changed since. A .csv file is read with the separator the sheet tables
// use (TqvExcelWorkBook::SetCsvSeparator), so its lines are the ones a
// check read.
std::unique_ptr<TqvWorkbookDocument> OpenWorkbookDocument(const std::string& fileName,
                                                          const TqvFileIdentity* checked = nullptr);

// A new .xlsx workbook of empty worksheets with these names (ANSI), in
// that order, saved nowhere yet: SaveAs writes it.
std::unique_ptr<TqvWorkbookDocument> NewXlsxWorkbookDocument(const std::vector<std::string>& sheetNames);
