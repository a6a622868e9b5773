#include "qvDuplicateRows.h"

#include <algorithm>
#include <filesystem>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"
#include "qvProfileValidation.h"
#include "qvUtils.h"
#include "qvXlsEdit.h"

namespace {

// The related line of a record, 0 when it has none.
int RefLine(const TqvProfileValidationError& error) {
  if (!error.HasRefLineNo()) return 0;
  return static_cast<int>(VarToIntDef(error.RefLineNo(), 0));
}

bool IsDeletable(const TqvProfileValidationError& error) { return error.DeleteDuplicateRec() && RefLine(error) > 0; }

}  // namespace

bool HasDeletableDuplicates(const TqvProfileValidationErrorList& errors) {
  for (int i = 0; i < errors.Count(); ++i)
    if (IsDeletable(*errors.Items(i))) return true;
  return false;
}

std::vector<TqvDuplicateLine> DuplicateLinesToDelete(const TqvProfileValidationErrorList& errors,
                                                     const std::string& sheetName) {
  std::vector<TqvDuplicateLine> lines;
  for (int i = 0; i < errors.Count(); ++i) {
    const TqvProfileValidationError& error = *errors.Items(i);
    // Line 1 is the header: never a data line to delete.
    if (IsDeletable(error) && error.LineNo() > 1 && SameAnsiText(error.TableName(), sheetName))
      lines.push_back({error.LineNo(), RefLine(error), error.ErrorField()});
  }
  // Stable, so the first record naming a line gives its column.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TqvDuplicateLine& a, const TqvDuplicateLine& b) { return a.LineNo < b.LineNo; });
  lines.erase(std::unique(lines.begin(), lines.end(),
                          [](const TqvDuplicateLine& a, const TqvDuplicateLine& b) { return a.LineNo == b.LineNo; }),
              lines.end());
  return lines;
}

int DeleteDuplicateLines(const std::vector<TqvDuplicateLine>& lines,
                         const std::function<void(int row, const TqvDuplicateLine& line)>& deleteRow) {
  int deleted = 0;
  for (const TqvDuplicateLine& line : lines) {
    deleteRow(line.LineNo - 1 - deleted, line);
    ++deleted;
  }
  return deleted;
}

std::vector<TqvDeletedLines> DeleteDuplicateRows(TqvWorkbookDocument& document,
                                                 const TqvProfileValidationErrorList& errors) {
  std::vector<TqvDeletedLines> result;
  std::vector<int> done;  // pages already cleaned
  for (int i = 0; i < errors.Count(); ++i) {
    const int page = document.FindSheet(errors.Items(i)->TableName());
    if (page < 0 || std::find(done.begin(), done.end(), page) != done.end()) continue;
    done.push_back(page);
    // By the name the check gave the sheet (a .csv file's one sheet may
    // serve a table of another name).
    std::vector<TqvDuplicateLine> lines = DuplicateLinesToDelete(errors, errors.Items(i)->TableName());
    if (lines.empty()) continue;
    // Deleting the original rows in one go gives the rows that deleting
    // them one by one, each line - 1 less the rows gone before it, gives.
    std::vector<int> rows;
    rows.reserve(lines.size());
    for (const TqvDuplicateLine& line : lines) rows.push_back(line.LineNo - 1);
    document.DeleteRows(page, rows);
    result.push_back({document.SheetName(page), std::move(lines)});
  }
  return result;
}

namespace {

// "D.xls" -> "D.bak.xls"; when that is taken, "D.bak2.xls", "D.bak3.xls"...
// so the backup of an earlier run is never written over.
std::filesystem::path BackupName(const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  const fs::path folder = data.parent_path();
  const fs::path stem = data.stem(), ext = data.extension();
  // path's own += keeps the name in its native characters (UTF-16 on Windows)
  auto named = [&](const std::string& mark) {
    fs::path name = folder / stem;
    name += mark;
    name += ext;
    return name;
  };
  fs::path name = named(".bak");
  for (int n = 2; fs::exists(name); ++n) name = named(".bak" + std::to_string(n));
  return name;
}

// The backup of `fileName` holding `original`, no more widely readable than
// the workbook itself.
std::filesystem::path WriteBackup(const std::string& fileName, const std::vector<uint8_t>& original) {
  std::filesystem::path backup = BackupName(AnsiToPath(fileName));
  SaveFileSafely(PathToAnsi(backup), original, fileName);
  return backup;
}

}  // namespace

std::filesystem::path KeepBackup(const std::string& fileName) {
  std::vector<uint8_t> original;
  if (!FileIdentityOf(fileName, &original).Exists) throw EqvError(Format("Excel文件“%s”读取失败"_ansi, fileName));
  return WriteBackup(fileName, original);
}

TqvDedupeResult DeleteDuplicateRowsOfFile(const std::string& fileName, const TqvFileIdentity& checked,
                                          const TqvProfileValidationErrorList& errors) {
  TqvDedupeResult result;
  std::unique_ptr<TqvWorkbookDocument> doc = OpenWorkbookDocument(fileName, &checked);
  result.Deleted = DeleteDuplicateRows(*doc, errors);
  if (result.Deleted.empty()) return result;
  // The original, byte for byte, before the workbook is written over: the
  // very file that was checked.
  std::vector<uint8_t> original;
  if (!FileIdentityOf(fileName, &original).Same(checked)) throw EqvError(FileChangedSinceCheckMessage());
  std::filesystem::path backup = WriteBackup(fileName, original);
  try {
    result.FormulasToValues = doc->Save().FormulasToValues;
  } catch (...) {
    // The workbook is as it was: a backup of it would only make the next
    // run's backup a ".bak2".
    std::error_code ec;
    std::filesystem::remove(backup, ec);
    throw;
  }
  result.BackupFileName = PathToAnsi(backup);
  return result;
}
