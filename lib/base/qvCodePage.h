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
