// The data file's worksheets as tables: an Excel workbook (.xls) is a
// repository whose tables are its worksheets. A worksheet's first row holds
// the field names, every following row is a data line; fields are read as
// the cell's text (numbers in their shortest decimal form, a date as its
// day number, TRUE/FALSE, error texts such as #DIV/0!, a formula as its
// computed result).
//
// TqvExcelWorkBook reads the whole file on its first Open through the
// project's own BIFF reader (lib/excel/biff); every failure to read becomes
// "Excel文件“%s”打开失败：%s" with the reason. Sheets from GetSheet are owned
// by the caller and must be freed before the workbook. Single-threaded.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qvAbstractDataIO.h"
#include "qvBiffWorkbook.h"

class TqvExcelSheet;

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
  // Fails with "Excel文件名不能为空" for an empty name and with
  // "Excel文件“%s”不存在" when no file has the name as given. Reads nothing.
  explicit TqvExcelWorkBook(const std::string& fileName);
  ~TqvExcelWorkBook() override;

  // Reads the workbook (on the first Open only).
  void DoOpen() override;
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

 private:
  std::unique_ptr<TqvBiffWorkbook> FReader;
  bool FRead = false;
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
  // The number in the field at a position in FieldNames on the current line
  // when its text (as GetColumnString gives it) reads back as exactly this
  // number: integers below 10^15 and decimals of at most four places, the
  // cells that hold money, counts and measures. False for any other cell.
  bool ColumnNumber(size_t index, double& value) const;
  // The cell's text, untrimmed ("" for a missing or blank cell).
  std::string CellText(int col, int row) const;

 private:
  const TqvBiffWorkbook& FBook;
  const TqvBiffSheet& FSheet;
  // The cell's text without copying: a view into the workbook's strings,
  // into `buffer`, or of a literal.
  std::string_view TextOf(const TqvBiffCell* cell, TextBuffer& buffer) const;
  // The cell at a worksheet column on the current line, or null. The line's
  // cells are looked up once per line (the cells do not change while a
  // table over them exists: an edited document drops its tables).
  const TqvBiffCell* CellAt(int col) const;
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
};
