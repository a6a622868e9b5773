// How `qvimport check` shows the errors of a validation run (defined in
// cmd_check.cpp), for every subcommand that checks a workbook.
#pragma once

#include <string>

class TqvProfileValidationErrorList;

namespace qvcli {

// The errors as a person reads them: grouped by sheet (in the order the
// sheets first appear), each sheet's errors by line, then message, column
// and related line; a closing count. UTF-8.
std::string FormatCheckErrorsText(const TqvProfileValidationErrorList& errors);
// One JSON object a line, in the order the run recorded them:
// {"sheet","line","error","field","ref_line","delete_duplicate"}.
std::string FormatCheckErrorsJson(const TqvProfileValidationErrorList& errors);
// The errors as CSV in UTF-8 with a byte-order mark (so spreadsheet
// programs take it as UTF-8), a header line and CRLF line ends. Raises
// EqvError when the file cannot be written.
void WriteCheckReport(const std::string& utf8FileName, const TqvProfileValidationErrorList& errors);

}  // namespace qvcli
