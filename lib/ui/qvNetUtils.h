// The computer's name as the progress broadcast announces it.
#pragma once

#include <string>

// The host name without its domain, at most 15 characters, upper-cased
// (ANSI).
std::string ComputerName();
