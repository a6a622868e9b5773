// Writing a workbook model (qvBiffWorkbook) as a BIFF8 .xls file.
//
// The workbook stream is regenerated from the model: every kept record is
// written as it was, in its place, while what depends on positions and on
// the cells is computed again: the BOUNDSHEET stream offsets, the shared
// string table (SST with its CONTINUE records, only the strings cells use,
// rich-text runs of the file's own strings kept) and its EXTSST index, each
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
#include <vector>

#include "qvBiffWorkbook.h"

// Largest data part of one BIFF8 record; longer data continues in CONTINUE
// records.
constexpr size_t kBiff8MaxRecordData = 8224;

// The BIFF8 workbook stream. Raises EqvXlsFormatError when the model is not
// BIFF8 or its BOUNDSHEET records do not match its sheets.
std::vector<uint8_t> WriteBiff8Stream(const TqvBiffWorkbook& book);

// The whole .xls file: the workbook stream (padded to 4096 bytes, which
// Excel requires) as "Workbook" in a compound file that holds every other
// stream and storage of book.File(), or nothing else for a new workbook.
std::vector<uint8_t> WriteXlsFile(const TqvBiffWorkbook& book);

// An RK number for `value` when one holds it exactly.
bool EncodeBiffRk(double value, uint32_t& rk);
