/*
 * Checks the bytes in one pass: each lead byte sets a sequence length, and the bytes that follow
 * it are then checked.
 */
#include "qvUtf8.h"

#include <cstddef>

bool IsValidUtf8(std::string_view s) noexcept {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
    // Leads F5..FF land in the three-byte branch above, so this test rejects them; C0, C1 and
    // stray continuation bytes already got length 0.
    if (len == 0 || (len == 3 && c > 0xEF) || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
      return false;
    i += len;
  }
  return true;
}
