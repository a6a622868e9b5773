// The helpers every part of the program uses: message boxes and questions,
// the silent-abort helpers, logging, the program folder, the busy cursor, and
// small text and number helpers including the pinyin-initial abbreviation.
//
// Boxes, cursors and the clipboard go through the installed user-interface
// service (qvUserInterface.h), so these functions work headless too. Box
// captions are the application title, "系统提示" when the title is empty.
// Texts are ANSI; lengths and positions count bytes, the first position is 1.
// The busy counter and the log handler are program-wide state for the window
// thread; nothing here is synchronised.
//
// Dates and times always read "yyyy-mm-dd" and "hh:nn:ss" (qvDateTime.h), and
// Null converts leniently to "" or 0 (qvVariant.h): those conventions hold
// from the start without any set-up call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "qvFormat.h"
#include "qvUserInterface.h"
#include "qvVariant.h"

// ---- Message boxes

// The application title, or "系统提示" when it is empty.
std::string AppCaption();

// A box with the given caption, text and look; the button pressed.
TqvMsgResult MsgBox(const std::string& caption, const std::string& text, const TqvMsgFlags& flags);
// Information icon, OK.
void ShowInfo(const std::string& text);
// Error icon, OK; the text also goes to LogMessage when `log` is true.
void ShowError(const std::string& text, bool log = false);
// Question icon, Yes and No, with the caption given; true iff Yes.
bool Confirm(const std::string& caption, const std::string& text);
// Confirm under the caption "系统提示".
bool ConfirmDefault(const std::string& text);
// Error icon, OK and Cancel; true iff OK.
bool AskOkCancel(const std::string& caption, const std::string& text);
// AskOkCancel under the application title, even when that is empty.
bool AppAskOkCancel(const std::string& text);

template <class... A>
void ShowInfoFmt(std::string_view format, const A&... args) {
  ShowInfo(Format(format, args...));
}
template <class... A>
bool ConfirmFmt(std::string_view format, const A&... args) {
  return ConfirmDefault(Format(format, args...));
}
template <class... A>
bool ConfirmFmtCaption(const std::string& caption, std::string_view format, const A&... args) {
  return Confirm(caption, Format(format, args...));
}

// ---- Silent abort: tell the user, then unwind the current handler quietly.

[[noreturn]] void InfoAbort(const std::string& text);
[[noreturn]] void ErrorAbort(const std::string& text);
template <class... A>
[[noreturn]] void InfoFmtAbort(std::string_view format, const A&... args) {
  InfoAbort(Format(format, args...));
}

// ---- Logging

using TqvLogHandler = std::function<void(const std::string&)>;
// Installs the program-wide log handler (empty: none) and returns the old one.
TqvLogHandler SetOnLogMessage(TqvLogHandler handler);
const TqvLogHandler& OnLogMessage();
// Passes the text to the log handler, if one is installed.
void LogMessage(const std::string& text);
template <class... A>
void LogMessageFmt(std::string_view format, const A&... args) {
  LogMessage(Format(format, args...));
}

// ---- Files and folders

// The full path of the running program file, as ANSI text.
std::string GetModuleName();
// The folder of the running program file, ending in a path separator.
std::string GetAppPath();
// File names are ANSI text inside the program; these convert at the file
// system's edge (UTF-8 names on Linux, wide names on Windows).
std::filesystem::path AnsiToPath(std::string_view ansi);
std::string PathToAnsi(const std::filesystem::path& path);

// ---- Cursors

// The hourglass / the default cursor; not nested.
void ShowHourglass();
void HideHourglass();
// Nested busy cursor: shown from the outermost BeginBusy to the outermost
// EndBusy. An EndBusy too many drives the count negative; the next BeginBusy
// starts again from zero.
void BeginBusy();
void EndBusy();
int BusyCount();
// The animated busy cursor beside the program: GetAppPath() + "cpBusy.ani".
std::string BusyCursorFileName();

// ---- Clipboard

void CopyToClipboard(const std::string& text);

// ---- Text and value helpers

// True iff every byte is a tab, line feed, carriage return or space (true
// for the empty text).
bool IsBlank(std::string_view text);
// False when blank or when the first "-" is not the first byte; otherwise
// true iff every byte is "-", "." or a digit.
bool IsNumberChars(std::string_view text);
// 1-based position of the first `ch`, 0 when none.
int CharPos(char ch, std::string_view text);
// IsNumberChars, and the whole text reads as a decimal number.
bool IsNumber(std::string_view text);
// Trims blanks (bytes up to the space) at both ends; when the result holds a
// comma and is at least 4 bytes long, every comma goes.
std::string RemoveThousandsSeparators(std::string_view text);
// A number, possibly with thousands separators. With `noLeadingZero`, a text
// of more than one byte that begins with "0" and has no "." is no number.
bool IsNumeric(std::string_view text, bool noLeadingZero = false);
// The value with at least `width` digits, zero padded; a width of 0 means 6.
std::string ZeroPad(uint64_t value, int width = 0);
// "T" or "F".
std::string BoolToTF(bool flag);
TqvVariant IIfVariant(bool condition, const TqvVariant& a, const TqvVariant& b);
// The first / last `n` bytes (the whole text when shorter; empty when n < 1).
std::string LeftText(std::string_view text, int n);
std::string RightText(std::string_view text, int n);
// A caption without its accelerator suffix: "导入文件(&F)" -> "导入文件".
std::string StripAccelerator(std::string_view caption);
// A new random GUID as 36 upper-case characters, 8-4-4-4-12, no braces.
std::string NewIdText();

// The pinyin initials of a text: "中国 ABC" -> "zgabc". Spaces and the
// GB2312 symbol rows (full-width punctuation and spaces) are dropped,
// full-width ASCII signs become ASCII, letters become lower case, and every
// Chinese character becomes the first letter of its reading (a space for the
// three radicals that have none). When 0 < maxLen < the length, the result
// is its first maxLen - 1 bytes and its last byte. Characters outside GBK
// (four-byte GB18030 sequences), GBK characters beyond the GB2312 level-2
// table with a lead byte of 0xD8 or more, and a lead byte without its trail
// byte are dropped.
std::string PinyinAbbreviation(std::string_view text, int maxLen = 0);
