// Inside the workbook documents for .xlsx and .csv: the file's model as the
// reader filled it stays as read, and the edits lie over it (cell values by
// their row in the file as read, and the set of rows deleted), so a save can
// rewrite the file from its own bytes and the view reads the model in place.
// Not part of the public interface.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qvBiffWorkbook.h"
#include "qvWorkbookDocument.h"
#include "qvXlsxRefs.h"

class TqvOverlayDocument : public TqvWorkbookDocument {
 public:
  ~TqvOverlayDocument() override;

  const std::string& FileName() const override { return FFileName; }
  int SheetCount() const override { return static_cast<int>(FPages.size()); }
  const std::string& SheetName(int sheet) const override;
  int FindSheet(const std::string& name) const override;
  int RowCount(int sheet) const override;
  int ColCount(int sheet) const override;
  std::string CellText(int sheet, int row, int col) const override;
  std::string DisplayText(int sheet, int row, int col) const override;
  void SetInput(int sheet, int row, int col, const std::string& text) override;
  // A cell of the file as read that holds a formula (its text is the
  // cached result, which a save drops when the formula's references move).
  bool IsFormula(int sheet, int row, int col) const;
  void DeleteRows(int sheet, const std::vector<int>& rows) override;
  void DeleteRows(int sheet, int firstRow, int count) override;
  bool Modified() const override { return FModified; }
  TqvXlsSaveReport Save() override { return SaveAs(FFileName); }
  TqvXlsSaveReport SaveAs(const std::string& fileName) override;
  // The file's new bytes with every edit in them (as a save writes them).
  virtual std::vector<uint8_t> SaveToBytes() = 0;

 protected:
  // A cell's value as typed.
  struct TqvEdit {
    TqvCellKind Kind = TqvCellKind::Blank;
    double Number = 0;
    std::string Text;  // ANSI, for String
    // 1: a date, 2: a date and time, in a cell whose format shows neither
    // (the save gives it a date format); 0 otherwise.
    uint8_t DateStyle = 0;
  };
  struct TqvSheetEdits {
    TqvRowDeletionMap Rows;  // rows of the file as read
    // By (row of the file as read) << 14 | column.
    std::map<uint64_t, TqvEdit> Cells;
  };
  static uint64_t Key(uint32_t row, uint32_t col) { return (static_cast<uint64_t>(row) << 14) | col; }
  static uint32_t KeyRow(uint64_t key) { return static_cast<uint32_t>(key >> 14); }
  static uint32_t KeyCol(uint64_t key) { return static_cast<uint32_t>(key & 0x3FFF); }

  TqvOverlayDocument() = default;
  // Takes the model read from the file (and the file's identity when it
  // was read from disk).
  void Attach(std::unique_ptr<TqvBiffWorkbook> book);
  // After a save: the saved bytes become the document's base.
  virtual void Rebase(std::vector<uint8_t> saved) = 0;
  // Whether the file holds texts only (a .csv file).
  virtual bool TextsOnly() const { return false; }

  size_t Model(int sheet) const;
  // The row of the file as read that is now `row`.
  uint32_t SourceRow(int sheet, int row) const;
  const TqvBiffCell* SourceCell(size_t model, uint32_t sourceRow, uint32_t col) const;
  const TqvEdit* EditAt(size_t model, uint32_t sourceRow, uint32_t col) const;
  std::string FormatOf(uint16_t xf) const;
  void Put(int sheet, int row, int col, TqvEdit edit);

  std::unique_ptr<TqvBiffWorkbook> FBook;
  std::vector<size_t> FPages;         // model sheet per page
  std::vector<TqvSheetEdits> FEdits;  // per model sheet
  std::string FFileName;
  TqvFileIdentity FIdentity;
  bool FChecked = false;
  bool FModified = false;
  uint32_t FMaxRows = 1u << 20, FMaxCols = 1u << 14;

  friend std::unique_ptr<TqvWorkbookDocument> OpenWorkbookDocument(const std::string&, const TqvFileIdentity*);
};

std::unique_ptr<TqvOverlayDocument> OpenXlsxDocument(std::vector<uint8_t> bytes, const std::string& fileName);
std::unique_ptr<TqvOverlayDocument> OpenCsvDocument(std::vector<uint8_t> bytes, const std::string& fileName,
                                                    char separator);
