// An .xls workbook opened for editing and saving: the document behind the
// correction window's spreadsheet view, and the way new workbooks (demo
// data, benchmark inputs) are written.
//
// The document owns the workbook model read by lib/excel/biff and edits it
// in place: cells are set keeping their format (XF) index, whole rows are
// deleted with everything below moving up (cells, row heights, merged
// ranges, hyperlinks, notes, selections, conditional formats, data
// validations, page breaks, drawing anchors) and with formulas adjusted as
// a spreadsheet program adjusts them (see qvFormulaAdjust). A formula that
// cannot be adjusted safely keeps its last computed value instead; the
// number of such formulas is reported by the save.
//
// Saving writes BIFF8 (a BIFF5/7 or BIFF3/4 workbook is saved as BIFF8)
// through a temporary file in the same folder that is flushed and renamed
// over the file, so a failed save leaves the file as it was. Every failure
// raises EqvError "保存文件“%s”失败，%s".
//
// Pages are the workbook's worksheets in workbook order (charts, macro and
// module sheets are kept but not pages); rows and columns are 0-based. File
// names and texts are ANSI. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvBiffWorkbook.h"
#include "qvBiffWriter.h"
#include "qvDateTime.h"
#include "qvFileIdentity.h"
#include "qvVariant.h"
#include "qvWorkbookDocument.h"

class TqvExcelSheet;

// How a cell's number format shows a number.
enum class TqvXlsFormatKind { General, Number, Text, Date, Time, DateTime };

// The number format's kind for a format text ("yyyy-mm-dd", "0.00", "@").
TqvXlsFormatKind XlsFormatKindOf(const std::string& formatText);
// The text of a built-in number format (index below 164), "" when unknown.
std::string XlsBuiltinFormat(uint16_t index);

class TqvXlsDocument : public TqvWorkbookDocument {
 public:
  // Reads a workbook; fails with "Excel文件“%s”打开失败：%s". With
  // `checked` (the identity of the file a check read), a file that is not
  // that one, unchanged, is refused with "文件在检查后已被其它程序修改，请重新
  // 检查", and so is a save over a file changed since.
  static std::unique_ptr<TqvXlsDocument> Open(const std::string& fileName, const TqvFileIdentity* checked = nullptr);
  // The same from the file's bytes (saving then needs SaveAs or a file
  // named `fileName`).
  static std::unique_ptr<TqvXlsDocument> OpenBytes(std::vector<uint8_t> bytes, const std::string& fileName);
  // A new workbook with these worksheets (at least one), not yet saved.
  static std::unique_ptr<TqvXlsDocument> CreateNew(const std::vector<std::string>& sheetNames);
  ~TqvXlsDocument() override;

  const std::string& FileName() const override { return FFileName; }

  int SheetCount() const override { return static_cast<int>(FPages.size()); }
  const std::string& SheetName(int sheet) const override;
  // The first worksheet whose name equals `name` ignoring letter case; -1.
  int FindSheet(const std::string& name) const override;
  // Rows and columns up to the last used one (0 for an empty sheet).
  int RowCount(int sheet) const override;
  int ColCount(int sheet) const override;

  // Reading cells; a missing cell is Blank.
  TqvCellKind CellKind(int sheet, int row, int col) const;
  bool IsFormula(int sheet, int row, int col) const;
  double CellNumber(int sheet, int row, int col) const;  // 0 unless a number
  // The cell's text as the sheet tables read it (a date as its day number).
  std::string CellText(int sheet, int row, int col) const override;
  // The text a view shows: a number in a date or time format as
  // yyyy-mm-dd / hh:nn:ss / both, otherwise CellText.
  std::string DisplayText(int sheet, int row, int col) const override;
  uint16_t CellXF(int sheet, int row, int col) const;
  // Sizes for a view: a column's width in 1/256 of the width of the
  // character "0" and a row's height in twips (1/20 point), as the sheet
  // sets them (its defaults otherwise); 0 for a hidden column or row.
  int ColumnWidth(int sheet, int col) const;
  int RowHeight(int sheet, int row) const;
  std::string NumberFormat(int sheet, int row, int col) const;
  TqvXlsFormatKind FormatKind(int sheet, int row, int col) const;

  // Editing. A cell that exists keeps its XF; a new cell takes its
  // column's format or the default. Positions beyond 65536 rows or 256
  // columns fail. Setting a cell that holds a formula removes the formula
  // (a shared formula's other cells keep theirs; an array formula or data
  // table becomes values).
  void SetText(int sheet, int row, int col, const std::string& text);
  void SetNumber(int sheet, int row, int col, double value);
  void SetBoolean(int sheet, int row, int col, bool value);
  // A date-time; when the cell's format does not show dates it gets a date
  // (or date and time) format.
  void SetDate(int sheet, int row, int col, TDateTime value);
  // Clears the value; a formatted cell stays as a blank cell.
  void SetEmpty(int sheet, int row, int col);
  // By the variant's type: null/unassigned empty, integer and float
  // numbers, Boolean, text, date-time as SetDate.
  void SetValue(int sheet, int row, int col, const TqvVariant& value);
  // As a user typed it: empty clears; a leading ' keeps the rest as text;
  // in a text (@) format everything is text; otherwise a number, TRUE or
  // FALSE, or a date/time (yyyy-mm-dd, hh:nn[:ss]) becomes that, and
  // anything else is text.
  void SetInput(int sheet, int row, int col, const std::string& text) override;
  // Row 0 as the header of a table (bold in new workbooks).
  void SetHeader(int sheet, const std::vector<std::string>& names);
  // The values in the row after the last used row, from column 0.
  void AppendRow(int sheet, const std::vector<TqvVariant>& values);

  // Deletes whole rows (in any order; duplicates and rows beyond the sheet
  // are ignored); the rows below move up.
  void DeleteRows(int sheet, const std::vector<int>& rows) override;
  void DeleteRows(int sheet, int firstRow, int count) override;

  bool Modified() const override { return FModified; }

  // Saves to FileName() / to another file (which then becomes FileName()).
  // Refuses to overwrite a file that another program replaced or changed
  // since it was opened or last saved here.
  TqvXlsSaveReport Save() override;
  TqvXlsSaveReport SaveAs(const std::string& fileName) override;
  // The workbook as .xls bytes (as a save writes them).
  std::vector<uint8_t> SaveToBytes();

  // The model, for readers that work on it directly (the sheet tables).
  const TqvBiffWorkbook& Book() const { return *FBook; }

 private:
  TqvXlsDocument();
  class Editor;
  friend class Editor;

  size_t Model(int sheet) const;
  TqvBiffSheet& SheetAt(int sheet) const;
  void Ready(size_t model) const;
  void ReadyAll() const;
  const TqvBiffCell* Find(int sheet, int row, int col) const;
  TqvExcelSheet& Table(int sheet) const;
  void Changed(size_t model);
  void RowsChanged();
  // Sets a cell: `fill` gives it its value and may change its XF (it has
  // the existing cell's XF, or its column's for a new cell). A blank cell
  // with the default XF is removed instead.
  void Put(int sheet, int row, int col, const std::function<void(TqvBiffCell&)>& fill);
  uint32_t StringIndex(const std::string& text);

  std::unique_ptr<TqvBiffWorkbook> FBook;
  TqvSstFormatting FSstFormatting;
  std::string FFileName;
  TqvFileIdentity FIdentity;         // of the file as read or last saved here
  bool FChecked = false;             // opened as the file a check read
  std::vector<size_t> FPages;        // model sheet index per page
  mutable std::vector<char> FDirty;  // per model sheet: cells appended unsorted
  mutable std::vector<std::unique_ptr<TqvExcelSheet>> FTables;
  // Per model sheet, built on first use: row heights from the ROW records
  // (0xFFFF where a row has none) and the default height.
  mutable std::vector<std::vector<uint16_t>> FRowHeights;
  std::unique_ptr<Editor> FEditor;
  std::unordered_map<std::string, uint32_t> FStringIndex;
  size_t FStringsIndexed = 0;
  bool FModified = false;
  bool FNew = false;
  int FFormulasToValues = 0;
};

// Writes `bytes` as the file `fileName` (ANSI) through a temporary file in
// the same folder that is flushed and then renamed over the file; on
// failure the file is as it was and EqvError "保存文件“%s”失败，%s" is raised,
// with "请先关闭其它打开该文件的程序，比如Excel" when the file cannot be created
// or opened for writing, otherwise the failure's own message.
// The file keeps its permissions (and, where allowed, its owner); a new
// file gets those of `permissionsOf` (the original a backup copies) when
// given, else the umask's default.
void SaveFileSafely(const std::string& fileName, const std::vector<uint8_t>& bytes);
void SaveFileSafely(const std::string& fileName, const std::vector<uint8_t>& bytes, const std::string& permissionsOf);

// For tests: called before each step of a safe save; a non-zero result is
// taken as that step failing with this errno value.
enum class TqvSaveStep { Create, Write, Flush, Replace };
void SetSaveFaultInjector(std::function<int(TqvSaveStep)> injector);
