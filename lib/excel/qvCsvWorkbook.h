// Reading a .csv file into the workbook model as a workbook of one sheet:
// every non-empty field a text cell, lines as rows, fields as columns.
//
// The encoding is UTF-8 (with or without a byte-order mark), UTF-16 with a
// byte-order mark, or else GB18030; texts become ANSI. The separator is a
// comma, semicolon or tab: the one given, or the one the first line uses
// most outside quotes (a comma when it uses none). Quoting follows RFC 4180:
// a field in double quotes may hold separators, line breaks and doubled
// quotes. A line may end in CR LF, LF or CR.
//
// A quote left open at the end of the file, a byte 0 (a binary file),
// text that is neither UTF-8 nor GB18030, or more than 1,048,576 lines or
// 16,384 fields in a line raise EqvXlsFormatError (ANSI) naming the line.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "qvBiffWorkbook.h"

// How a .csv file was written, so it can be saved the same way.
struct TqvCsvFormat {
  enum class Encoding : uint8_t { Utf8, Utf8Bom, Utf16Bom, Gb18030 } Text = Encoding::Utf8;
  char Separator = ',';
};

// `sheetName` (ANSI) names the one sheet; `separator` is ',', ';' or '\t',
// or 0 to detect it. `format` (optional) receives what was found.
std::unique_ptr<TqvBiffWorkbook> LoadCsvWorkbook(std::string_view bytes, const std::string& sheetName, char separator,
                                                 TqvCsvFormat* format = nullptr);
