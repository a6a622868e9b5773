// The data file's worksheets as tables: an Excel workbook (.xls, .xlsx or
// .xlsm) or a .csv file, told apart by content, is a repository whose
// tables are its worksheets (a .csv file has one, named after the file). A worksheet's first row holds
// the field names, every following row is a data line; fields are read as
// the cell's text (numbers in their shortest decimal form, a date as its
// day number, TRUE/FALSE, error texts such as #DIV/0!, a formula as its
// computed result).
//
// TqvExcelWorkBook reads the whole file on its first Open through the
// project's own readers (lib/excel/biff, lib/excel/xlsx), which fill one
// workbook model; every failure to read becomes
// "Excel文件“%s”打开失败：%s" with the reason. Sheets from GetSheet are owned
// by the caller and must be freed before the workbook. Single-threaded.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qvAbstractDataIO.h"
#include "qvBiffWorkbook.h"
#include "qvCsvWorkbook.h"
#include "qvFileIdentity.h"

class TqvExcelSheet;

// What a cell holds, as read in place from the workbook model.
enum class TqvValueKind : uint8_t { Empty, Text, Number, Boolean, Error };

struct TqvCellValue {
  TqvValueKind Kind = TqvValueKind::Empty;
  double Number = 0;  // Number: the number; Boolean: 1 or 0
  // A number cell whose number format shows a date or a time: Number is
  // then a day number in the workbook's date system (TqvBiffWorkbook::
  // Date1904).
  bool IsDate = false;
  // The text GetString gives for the cell (trimmed of blanks and control
  // characters); a view valid until the buffer it was read into is used
  // again, or as long as the workbook for text, Boolean and error cells.
  std::string_view Text;
};

// A number cell's text as the sheet tables read it (its general decimal
// form, at most 15 significant digits).
std::string ExcelNumberText(double value);

// Which reader a workbook file's bytes need, told by their content whatever
// the name: a zip is .xlsx/.xlsm, text is .csv, anything else goes to the .xls
// reader, which refuses what it cannot read. Text that is a web page or XML,
// or that carries an Excel file name (`ansiName`: .xls, .xlsx, ...), is
// refused with EqvXlsFormatError saying what to do instead.
enum class TqvWorkbookContent { Xls, Xlsx, Csv };
TqvWorkbookContent WorkbookContentOf(std::string_view bytes, const std::string& ansiName);

class TqvExcelFile : public TqvAbstractDataRepository {
  QV_ABSTRACT_CLASS(TqvExcelFile, TqvAbstractDataRepository)
 public:
  // FileName is the name trimmed of blanks and control characters.
  explicit TqvExcelFile(const std::string& fileName);

  const std::string& FileName() const { return FFileName; }
  // Fails with "%s.InternalGetCount 没有实现".
  int InternalGetCount() override;
  // GetTable(name) as a worksheet table.
  std::unique_ptr<TqvExcelSheet> GetSheet(const std::string& name);

 private:
  std::string FFileName;
};

class TqvExcelWorkBook : public TqvExcelFile {
  QV_ABSTRACT_CLASS(TqvExcelWorkBook, TqvExcelFile)
 public:
  // Fails with "Excel文件名不能为空" for an empty name, with
  // "Excel文件“%s”不存在" when no file has the name as given and with
  // "“%s”是文件夹，不是Excel文件" for a folder. Reads nothing.
  explicit TqvExcelWorkBook(const std::string& fileName);
  ~TqvExcelWorkBook() override;

  // Reads the workbook (on the first Open only). The content decides the
  // reader, whatever the name: a zip file is read as .xlsx/.xlsm; a compound
  // file, a bare BIFF stream and anything else that is not text (an empty
  // file, or a byte 0 in the first 64 KiB without a UTF-16 byte-order mark)
  // go to the .xls reader, which refuses what it cannot read. Text is read
  // as .csv, with two exceptions refused with what to do instead: a web page
  // or XML file (under any name), and text under an Excel file name (.xls,
  // .xlsx, .xlsm, ...), which is a damaged or mislabelled file.
  void DoOpen() override;
  // The separator of .csv files opened after this call (',', ';' or '\t';
  // 0, the default, detects it from the first line). Process-wide, as the
  // command line gives it.
  static void SetCsvSeparator(char separator);
  static char CsvSeparator();
  // A profile with a single table: a .csv file's one sheet is read for
  // that table whatever its name.
  void SetSoleTable(const std::string& name) { FSoleTable = name; }
  // How a .csv workbook was written (after Open).
  const TqvCsvFormat& CsvFormat() const { return FCsvFormat; }
  void DoClose() override {}
  // The first worksheet whose name equals `name` without regard to case.
  // Fails with "Excel文件“%s”中没有工作表“%s”", or, when its cell A1 holds
  // no text, "Excel文件“%s”中工作表“%s”必须至少有一行来定义字段列表".
  std::unique_ptr<TqvAbstractDataTable> GetTable(const std::string& name) override;

  // The worksheets in workbook order (charts and macro sheets left out);
  // empty before a successful Open.
  std::vector<std::string> WorksheetNames() const;
  // The workbook model the worksheets are read from (null before Open), for
  // the spreadsheet view and the writer.
  TqvBiffWorkbook* XLSReader() const { return FReader.get(); }
  // The file as it was when Open read it (taken as it was read), for an
  // editor that must apply what was read to that file only.
  const TqvFileIdentity& Identity() const { return FIdentity; }

 private:
  std::unique_ptr<TqvBiffWorkbook> FReader;
  TqvFileIdentity FIdentity;
  bool FRead = false;
  std::string FSoleTable;
  TqvCsvFormat FCsvFormat;
};

// One worksheet read as a table: FieldNames from row 0, a cursor Row over
// the data lines (row 1 = worksheet line 2). Reading a field at Row 0 reads
// the header row itself.
class TqvExcelSheet : public TqvAbstractDataTable {
  QV_ABSTRACT_CLASS(TqvExcelSheet, TqvAbstractDataTable)
 public:
  // `sheet` and `book` must outlive the table.
  TqvExcelSheet(const TqvBiffWorkbook& book, const TqvBiffSheet& sheet);

  // The texts of row 0 from the first to the last used column, untrimmed.
  const std::vector<std::string>& FieldNames() const { return FFieldNames; }
  int Row() const { return FRow; }
  // Worksheet column of the first field named `field` (ignoring case); fails
  // with "字段“%s”不存在".
  int ColumnOf(const std::string& field) const;

  std::string GetName() const override;
  std::string GetString(const std::string& field) const override;
  TqvVariant GetValue(const std::string& field) const override;
  int64_t GetInteger(const std::string& field) const override;
  double GetFloat(const std::string& field) const override;
  bool GetBoolean(const std::string& field) const override;
  void Close() override { FRow = 0; }
  int RecordCount() const override;
  int LineNo() const override { return FRow + 1; }
  void First() override { FRow = 1; }
  void Next() override { ++FRow; }
  bool Eof() const override;

  // The trimmed text of the field at a position in FieldNames on the
  // current line (for dumps that go column by column).
  std::string GetColumnString(size_t index) const;
  // Room for a number's text in its usual forms.
  struct TextBuffer {
    char Digits[40];
    std::string Long;  // the rare forms that need FloatToStr
  };
  // GetColumnString without copying: a view into the workbook's strings,
  // into `buffer` or of a literal, valid until the buffer is used again.
  std::string_view ColumnView(size_t index, TextBuffer& buffer) const;
  // The cell at a worksheet column (as ColumnOf gives it) on the current
  // line, typed; its Text is what GetString and ColumnView give. Every
  // reader of a line's cells goes through this one accessor, so the text a
  // check sees is the text an import writes.
  TqvCellValue CellValue(int col, TextBuffer& buffer) const;
  // CellValue of the field at a position in FieldNames.
  TqvCellValue ColumnValue(size_t index, TextBuffer& buffer) const {
    return index < FFieldNames.size() ? CellValue(static_cast<int>(index) + FSheet.FirstCol(), buffer) : TqvCellValue();
  }
  // CellValue without the text (which a number would have to be written
  // out for): the kind, and the number of a number or Boolean cell.
  TqvValueKind CellKind(int col, double& number) const;
  // The number in the field at a position in FieldNames on the current line
  // when its text (as GetColumnString gives it) reads back as exactly this
  // number (see NumberTextIsExact). False for any other cell.
  bool ColumnNumber(size_t index, double& value) const;
  // Whether a number cell's text is exactly its decimal value, so that the
  // text reads back as the same number and is a plain decimal without an
  // exponent: integers below 10^15 and decimals of at most four places,
  // the cells that hold money, counts and measures.
  static bool NumberTextIsExact(double value);
  // The cell's text, untrimmed ("" for a missing or blank cell).
  std::string CellText(int col, int row) const;
  // Whether moving to the next line fetches the strings of the lines ahead
  // into the cache (on by default). That pays for readers of whole lines;
  // a reader of one or two columns turns it off, or it would bring in the
  // strings of every column.
  void SetReadAhead(bool on) { FReadAhead = on; }

 private:
  const TqvBiffWorkbook& FBook;
  const TqvBiffSheet& FSheet;
  // The cell's text without copying: a view into the workbook's strings,
  // into `buffer`, or of a literal.
  std::string_view TextOf(const TqvBiffCell* cell, TextBuffer& buffer) const;
  // The cell at a worksheet column on the current line, or null. The line's
  // cells are looked up once per line (the cells do not change while a
  // table over them exists: an edited document drops its tables).
  const TqvBiffCell* CellAt(int col) const {
    if (FCachedRow != FRow) LoadRow();
    if (FRowCells.empty() || col < 0) return nullptr;
    // A row without gaps before the column has it at its place.
    uint32_t c = static_cast<uint32_t>(col), first = FRowCells.front().Col;
    if (size_t at = c - first; c >= first && at < FRowCells.size() && FRowCells[at].Col == c) return &FRowCells[at];
    return FRowDense ? nullptr : SearchRow(c);
  }
  void LoadRow() const;
  const TqvBiffCell* SearchRow(uint32_t col) const;
  void PrefetchAhead(uint32_t row) const;

  std::vector<std::string> FFieldNames;
  // Per field: true when no field before it has the same name ignoring
  // case, so a lookup that lands on it directly is the leftmost match.
  std::vector<uint8_t> FFirstOfName;
  mutable size_t FLastField = 0;  // where the previous lookup matched
  int FRow = 0;
  mutable int FCachedRow = -1;  // the line FRowCells belong to
  mutable std::span<const TqvBiffCell> FRowCells;
  mutable bool FRowDense = false;  // FRowCells has no gaps between columns
  bool FReadAhead = true;
};
