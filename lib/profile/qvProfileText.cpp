/*
 * Byte-level text helpers: trimming by byte value, and case-blind comparison that steps over
 * two-byte GBK characters.
 */
#include "qvProfileText.h"

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

bool SameAnsiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Lead bytes are recognised in a alone, and b must then match both bytes exactly. A lead byte
    // in the last position is compared as a single byte.
    if (x >= 0x81 && x <= 0xFE && i + 1 < a.size()) {  // a two-byte character: compare it exactly
      if (x != y || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
