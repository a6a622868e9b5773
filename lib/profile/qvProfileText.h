// Small text helpers of the profile units: trimming and letter-case-blind
// comparison of ANSI text.
#pragma once

#include <string>
#include <string_view>

// Without the blanks and control characters (bytes up to and including the
// space) at both ends.
std::string_view TrimBlanks(std::string_view text);

// Equal when the ASCII letters are compared without regard to case. A
// two-byte GBK character is compared as a whole, so its trail byte (which may
// look like an ASCII letter) is never folded.
bool SameAnsiText(std::string_view a, std::string_view b);
