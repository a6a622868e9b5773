// What the compound-file and BIFF readers share: the error they raise and
// the little-endian field readers of both formats.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Asks the system to back a large, not yet touched array with huge pages
// where it can, so filling it costs a few hundred page faults instead of
// thousands. Only a hint: nothing changes where the system cannot.
void AdviseHugePages(void* data, size_t bytes);
