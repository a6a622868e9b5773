// What the compound-file, BIFF and .xlsx readers share: the error they raise,
// the little-endian field readers and a few byte helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "qvErrors.h"

// A file that is not a readable .xls container or workbook. The message is
// the reason, as the user sees it after "打开失败：".
QV_DECLARE_ERROR(EqvXlsFormatError, EqvError);

// Raises EqvXlsFormatError with a reason written in UTF-8 (shown in ANSI).
// Bytes of the file quoted in the reason that are not valid text become
// '?': the message about a broken file must not fail in turn.
[[noreturn]] void FailXlsFormat(const std::string& utf8Reason);

inline uint16_t LeU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LeU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LeU64(const uint8_t* p) { return LeU32(p) | (static_cast<uint64_t>(LeU32(p + 4)) << 32); }

// Equal bytes, for short texts (field names, cell texts): a few word
// compares (overlapping at the end) instead of a library call or a byte
// loop. Reads only the n bytes of each.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  auto load8 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Asks the system to back a large, not yet touched array with huge pages
// where it can, so filling it costs a few hundred page faults instead of
// thousands. Only a hint: nothing changes where the system cannot.
void AdviseHugePages(void* data, size_t bytes);
