// Writing a workbook model (qvBiffWorkbook) as a BIFF8 .xls file.
//
// The workbook stream is regenerated from the model: every kept record is
// written as it was, in its place, while what depends on positions and on
// the cells is computed again: the BOUNDSHEET stream offsets, the shared
// string table (SST with its CONTINUE records, only the strings cells use)
// and its EXTSST index, each
// sheet's cell table (ROW records, cells, DBCELL per block of 32 rows), its
// INDEX and DIMENSIONS. Formulas are written with the records that belong to
// them. The compound file around the stream keeps every other stream and
// storage of the file the model was read from (summary information, macros).
//
// The model must be BIFF8 (see qvBiffUpgrade for older workbooks) and its
// sheets' cells sorted (TqvBiffSheet::FinishCells). Writing only reads the
// model.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qvBiffWorkbook.h"

// Largest data part of one BIFF8 record; longer data continues in CONTINUE
// records.
constexpr size_t kBiff8MaxRecordData = 8224;

// Rich-text runs and phonetic data of a workbook's own SST strings, which
// the model does not keep: read from the file before or beside loading it
// and given to the writer, which writes them again for every SST string
// whose length has not changed.
struct TqvSstFormatting {
  struct Entry {
    uint32_t Index = 0;  // SST position = model string index
    uint16_t Chars = 0;  // the string's length the runs belong to
    uint16_t Runs = 0;
    std::vector<uint8_t> RunBytes;  // 4 bytes a run
    std::vector<uint8_t> ExtBytes;  // phonetic data
  };
  std::vector<Entry> Entries;  // only the formatted strings, by Index
};
// From a BIFF8 workbook stream, or the bytes of an .xls file; empty when
// there is none or it cannot be read.
TqvSstFormatting ReadSstFormatting(std::string_view workbookStream);
TqvSstFormatting ReadSstFormattingOfFile(const std::vector<uint8_t>& fileBytes);

// The BIFF8 workbook stream. Raises EqvXlsFormatError when the model is not
// BIFF8 or its BOUNDSHEET records do not match its sheets.
std::vector<uint8_t> WriteBiff8Stream(const TqvBiffWorkbook& book, const TqvSstFormatting* formatting = nullptr);

// The whole .xls file: the workbook stream (padded to 4096 bytes, which
// Excel requires) as "Workbook" in a compound file that holds every other
// stream and storage of book.File(), or nothing else for a new workbook.
std::vector<uint8_t> WriteXlsFile(const TqvBiffWorkbook& book, const TqvSstFormatting* formatting = nullptr);

// An RK number for `value` when one holds it exactly.
bool EncodeBiffRk(double value, uint32_t& rk);
