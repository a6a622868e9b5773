// Which worksheet lines are redundant duplicates, and how they are deleted:
// the one rule shared by the correction window's "删除多余数据行" and by
// `qvimport dedupe`.
//
// A line may go when some error record of its sheet marks it
// (DeleteDuplicateRec) as a duplicate of an earlier line (RefLineNo above 0).
// Each such line is deleted once, in ascending order; the earlier line of
// each group (the RefLineNo) is not touched by its own record. Because rows
// move up as rows above them go, the row deleted for a line is its line
// number - 1 less the number of rows already deleted.
//
// Free of Qt and of any particular workbook: the caller deletes a row the
// way its own view of the sheet does it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qvFileIdentity.h"

class TqvProfileValidationErrorList;
class TqvWorkbookDocument;

// One line to delete, with the column the first record naming it concerns
// (its ErrorField; empty when it names none).
struct TqvDuplicateLine {
  int LineNo = 0;
  int RefLineNo = 0;  // the earlier line it repeats (of that first record)
  std::string ErrorField;
};

// True when some record marks a line as a deletable duplicate
// (DeleteDuplicateRec set and RefLineNo above 0), in any sheet.
bool HasDeletableDuplicates(const TqvProfileValidationErrorList& errors);

// The deletable lines of the sheet `sheetName` (compared without regard to
// letter case), ascending, each once.
std::vector<TqvDuplicateLine> DuplicateLinesToDelete(const TqvProfileValidationErrorList& errors,
                                                     const std::string& sheetName);

// Deletes the lines through `deleteRow(row, line)`, in the order given
// (ascending, from DuplicateLinesToDelete), where row is the 0-based row the
// line occupies once the rows before it are gone. Returns how many rows
// were deleted.
int DeleteDuplicateLines(const std::vector<TqvDuplicateLine>& lines,
                         const std::function<void(int row, const TqvDuplicateLine& line)>& deleteRow);

// Copies the workbook (ANSI name), byte for byte, to "D.bak.xls" beside
// "D.xls" before it is written over; when that name is taken, "D.bak2.xls",
// "D.bak3.xls"..., so an earlier backup is never lost. Returns the copy's
// path. Raises "Excel文件“%s”读取失败" when the workbook cannot be read and
// the safe save's messages when the copy cannot be written.
std::filesystem::path KeepBackup(const std::string& fileName);

// The lines deleted from one worksheet of a document.
struct TqvDeletedLines {
  std::string SheetName;  // as the document names it
  std::vector<TqvDuplicateLine> Lines;
};

// The clean-up without a window: in every sheet the records name (the first
// worksheet of that name, ignoring case; a sheet the document lacks is
// skipped), deletes the lines DuplicateLinesToDelete gives, all at once, as
// the window deletes them one by one. Sheets in the order the records first
// name them; sheets with nothing to delete are left out.
std::vector<TqvDeletedLines> DeleteDuplicateRows(TqvWorkbookDocument& document,
                                                 const TqvProfileValidationErrorList& errors);

// What the clean-up of a workbook file did.
struct TqvDedupeResult {
  std::vector<TqvDeletedLines> Deleted;
  std::string BackupFileName;  // ANSI; empty when nothing was deleted
  int FormulasToValues = 0;    // of the save (TqvXlsSaveReport)
};

// The clean-up of `qvimport dedupe`, after its check: opens the workbook
// the check read (refused with "文件在检查后已被其它程序修改，请重新检查" when
// `fileName` is no longer that file, unchanged: `checked` is the check's
// CheckedFile), deletes the lines DeleteDuplicateRows gives and, when any
// went, keeps the original's bytes beside it as NAME.bak.EXT (NAME.bak2.EXT
// ... when taken, with the original's permissions) and saves the workbook
// in its own format (.xls, .xlsx/.xlsm or .csv) with the safe save. A save that fails leaves no backup behind.
TqvDedupeResult DeleteDuplicateRowsOfFile(const std::string& fileName, const TqvFileIdentity& checked,
                                          const TqvProfileValidationErrorList& errors);
