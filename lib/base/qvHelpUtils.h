// Showing the program's help files.
//
// The help viewer belongs to the installed user-interface service
// (qvUserInterface.h); this is the entry point the windows call.
#pragma once

#include <string>

// Shows the help file, optionally at a topic written after "::", as in
// "qvProfileImport.chm::/excelError.htm". `owner` is the owning window of the
// user-interface implementation, or null. A help system that cannot show the
// file raises EqvError with a message for the user.
void ShowHelp(void* owner, const std::string& fileName);
