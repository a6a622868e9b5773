// Conversions between the system's ANSI text and the encodings at its edges.
//
// ANSI text is std::string holding GB18030 bytes: identical to GBK for every
// GBK character, and able to hold any Unicode character, so nothing read from
// a workbook is lost. Conversions happen only at the edges: workbook strings
// (UTF-16) to ANSI, ANSI to and from UTF-8 (SQLite, terminals, source
// literals) and UTF-16 (Qt, ODBC wide calls).
//
// The strict conversions raise EConvertError naming the first byte offset
// that is not valid in the source encoding; nothing is silently dropped. The
// Lossy forms replace invalid input (U+FFFD, or '?' in ANSI) and never raise;
// they serve only diagnostics. All functions are thread-safe.
#pragma once

#include <string>
#include <string_view>

std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);

// Bytes in a Windows code page (936, 1252, 950, ... as BIFF5 CODEPAGE records
// name them; 1200 is UTF-16LE) to ANSI. Unknown code pages raise.
std::string CodePageToAnsi(int codePage, std::string_view bytes);

std::string AnsiToUtf8Lossy(std::string_view ansi) noexcept;
std::string Utf8ToAnsiLossy(std::string_view utf8) noexcept;

// True when every byte is below 0x80 (the text reads the same in every
// encoding the system meets).
bool IsAsciiText(std::string_view text) noexcept;

// A UTF-8 source literal as ANSI text: "数据导入向导"_ansi. Converted on each
// use; keep the result in a static where it sits on a hot path.
std::string operator""_ansi(const char* utf8, std::size_t length);

// ---- ANSI text character by character
//
// A GB18030 character is one byte (below 0x80), two (a lead byte 0x81..0xFE
// and a trail byte 0x40..0xFE other than 0x7F) or four (lead, digit, lead,
// digit). Trail bytes include "\", "]", "|" and the ASCII letters, so
// anything that scans, folds or compares ANSI text steps over whole
// characters; only single-byte ASCII letters ever change case.

constexpr bool IsAnsiLeadByte(unsigned char c) noexcept { return c >= 0x81 && c <= 0xFE; }

// Bytes of the character that starts at p (1, 2 or 4), never reaching past
// end. A malformed lead byte counts as one byte. Needs p < end.
std::size_t AnsiCharLength(const char* p, const char* end) noexcept;
inline std::size_t AnsiCharLength(std::string_view text, std::size_t i) noexcept {
  return AnsiCharLength(text.data() + i, text.data() + text.size());
}

// Without the blanks and control characters (bytes up to and including the
// space) at both ends.
std::string_view TrimBlanks(std::string_view text) noexcept;

// Equal when the ASCII letters are compared without regard to case; other
// characters, multi-byte ones whole, must be equal byte for byte.
bool SameAnsiText(std::string_view a, std::string_view b) noexcept;

// The text with its ASCII letters in lower (upper) case, multi-byte
// characters kept: SameAnsiText(a, b) exactly when the folded forms are
// equal. The Append forms add the result to `out`.
std::string AnsiLowerCase(std::string_view text);
std::string AnsiUpperCase(std::string_view text);
void AppendAnsiLowerCase(std::string& out, std::string_view text);
void AppendAnsiUpperCase(std::string& out, std::string_view text);
