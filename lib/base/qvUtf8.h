// Checking bytes for UTF-8 before they are converted as UTF-8, for the
// readers that take a file as UTF-8 only when it really is.
#pragma once

#include <string_view>

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool IsValidUtf8(std::string_view text) noexcept;
