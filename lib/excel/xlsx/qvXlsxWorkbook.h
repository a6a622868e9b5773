// Reading .xlsx and .xlsm workbooks (Office Open XML spreadsheets) into the
// same workbook model the .xls reader fills (TqvBiffWorkbook): the sheets
// in workbook order with their names and visibility (chart and macro sheets
// listed, without cells), the date system, every worksheet's cells in the
// compact sorted arrays, and one string table in ANSI text, the shared
// strings first (SstCount of them), then inline and formula strings.
//
// Values read as for .xls: numbers as the doubles the file writes, shared
// and inline strings (rich-text runs joined, phonetic runs left out,
// "_xHHHH_" escapes decoded), Booleans, errors, and formulas' cached values
// (a formula with no cached value is an empty cell). Cells carry their
// style index, and XFs/Formats hold the cell formats' number formats, so
// date cells are known (TqvBiffWorkbook::IsDateCell).
//
// Worksheets and the shared strings are streamed: memory holds the cells,
// the strings and a piece of the part being read. A cell beyond row
// 1,048,576 or column XFD is a format error. Encrypted workbooks, .xlsb and
// .ods files are refused with a message saying what the file is. Every
// failure raises EqvXlsFormatError (ANSI text).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qvBiffWorkbook.h"

// The kind of workbook file, judged by its first bytes and, for zip and
// compound files, by what they hold.
enum class TqvWorkbookFileKind { Xls, Zip, Other };
TqvWorkbookFileKind WorkbookFileKind(std::string_view firstBytes);

// Where the workbook's parts lie in the zip file (resolved part names).
struct TqvXlsxParts {
  std::string Workbook, Styles, SharedStrings;
  std::vector<std::string> Sheets;  // by sheet of the model ("" for a sheet without a part)
};

// Reads an .xlsx/.xlsm workbook from a zip file's bytes; `parts`
// (optional) receives where its parts lie.
std::unique_ptr<TqvBiffWorkbook> LoadXlsxWorkbook(std::unique_ptr<TqvFileBytes> bytes, TqvXlsxParts* parts = nullptr);

class TqvZipArchive;
struct TqvXlsxRelationship {
  std::string Id, Type, Target;  // Type: the last segment of the type URI; Target: resolved part name
};
// The relationships of a part to other parts of the package (external
// targets left out).
std::vector<TqvXlsxRelationship> XlsxRelationships(const TqvZipArchive& zip, const std::string& part);
