// Database naming utilities: the check of a database name the user typed.
#pragma once

#include <string_view>

// A database name: an ASCII letter first, then ASCII letters, digits and
// "_". With `allowWide`, bytes of 0xA0 and above (Chinese characters) may
// stand anywhere. The empty name is not valid.
bool IsValidDatabaseName(std::string_view name, bool allowWide);
// Raises EqvError with the message for the user when the name is not valid.
void CheckDatabaseName(std::string_view name, bool allowWide);
