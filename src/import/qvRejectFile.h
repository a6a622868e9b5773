// The lines an import refused, written for the user to fix and import
// again with the same profile: each sheet's header and the refused lines'
// cells as read, with one more column "错误原因" holding the line's message.
//
// The kind of file follows the name's extension (any letter case): .xls
// and .xlsx get one worksheet per sheet of the workbook, named as there,
// the cells as texts; .csv is
// UTF-8 text (with a byte-order mark, as spreadsheet programs expect) whose
// sheets follow one another, each with its header, an empty line between.
// Files are written through a temporary file, so a failed write leaves
// nothing half-written.
#pragma once

#include <string>
#include <vector>

#include "qvExcelIO.h"

// The header of the column that holds each line's message.
extern const char* const kRejectReasonColumn;

// Fails with "拒绝文件“%s”的类型不受支持，只能是 .xls、.xlsx 或 .csv" for any other
// extension; checked before an import starts.
void CheckRejectFileName(const std::string& fileName);
// Writes the refused lines (file name ANSI).
void WriteRejectFile(const std::string& fileName, const std::vector<TqvRejectedSheet>& sheets);
