/*
 * Shared helpers for the whole program. Every box and question passes through MsgBox to
 * UserInterface(), and logging goes through one replaceable handler. ANSI file names are converted
 * at the file system's edge, and a counter nests the busy cursor. The abort helpers show their box
 * first and then call Abort. IsNumeric rests on IsNumber, which rests on IsNumberChars and
 * TryStrToFloat, and PinyinAbbreviation walks GBK byte pairs and takes each initial from
 * CharInitial.
 */
#include "qvUtils.h"

#include <array>
#include <random>

#include "qvCodePage.h"
#include "qvErrors.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

// ---- Message boxes

std::string AppCaption() {
  std::string title = UserInterface().ApplicationTitle();
  return title.empty() ? "系统提示"_ansi : title;
}

TqvMsgResult MsgBox(const std::string& caption, const std::string& text, const TqvMsgFlags& flags) {
  return UserInterface().ShowMessageBox(TqvMessageBox{caption, text, flags});
}

void ShowInfo(const std::string& text) { MsgBox(AppCaption(), text, {TqvMsgButtons::Ok, TqvMsgIcon::Information}); }

void ShowError(const std::string& text, bool log) {
  if (log) LogMessage(text);
  MsgBox(AppCaption(), text, {TqvMsgButtons::Ok, TqvMsgIcon::Error});
}

bool Confirm(const std::string& caption, const std::string& text) {
  return MsgBox(caption, text, {TqvMsgButtons::YesNo, TqvMsgIcon::Question}) == TqvMsgResult::Yes;
}

bool ConfirmDefault(const std::string& text) { return Confirm("系统提示"_ansi, text); }

bool AskOkCancel(const std::string& caption, const std::string& text) {
  return MsgBox(caption, text, {TqvMsgButtons::OkCancel, TqvMsgIcon::Error}) == TqvMsgResult::Ok;
}

bool AppAskOkCancel(const std::string& text) { return AskOkCancel(UserInterface().ApplicationTitle(), text); }

void InfoAbort(const std::string& text) {
  ShowInfo(text);
  Abort();
}

void ErrorAbort(const std::string& text) {
  ShowError(text, false);
  Abort();
}

// ---- Logging

namespace {
// A function-local static is built on first use, so the handler slot exists even when logging
// starts during another file's static initialisation.
TqvLogHandler& LogHandler() {
  static TqvLogHandler handler;
  return handler;
}
}  // namespace

TqvLogHandler SetOnLogMessage(TqvLogHandler handler) {
  TqvLogHandler previous = std::move(LogHandler());
  LogHandler() = std::move(handler);
  return previous;
}

const TqvLogHandler& OnLogMessage() { return LogHandler(); }

void LogMessage(const std::string& text) {
  // An empty std::function throws when called, so when no handler is installed the text is
  // dropped.
  if (LogHandler()) LogHandler()(text);
}

// ---- Files and folders

std::filesystem::path AnsiToPath(std::string_view ansi) {
#ifdef _WIN32
  std::u16string wide = AnsiToUtf16(ansi);
  // Each UTF-16 unit is copied into a wchar_t, which is 16 bits on Windows, so the units map one
  // to one.
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(AnsiToUtf8(ansi));
#endif
}

std::string PathToAnsi(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& wide = path.native();
  return Utf16ToAnsi(std::u16string(wide.begin(), wide.end()));
#else
  const std::string& name = path.native();
  try {
    return Utf8ToAnsi(name);
  } catch (const EConvertError&) {
    // A name that is not UTF-8 has no text form; keep its bytes, which is
    // still the best handle on the file there is.
    return name;
  }
#endif
}

std::string GetModuleName() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH, L'\0');
  // GetModuleFileNameW returns the buffer size when the path was cut short, so the buffer doubles
  // from MAX_PATH until the length is below the size. A return of 0 means failure and gives an
  // empty name.
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return PathToAnsi(std::filesystem::path(buf));
#else
  std::error_code ec;
  // Any error reading the /proc/self/exe link gives an empty name, and GetAppPath then gives an
  // empty folder.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return PathToAnsi(exe);
#endif
}

std::string GetAppPath() {
  std::string name = GetModuleName();
#ifdef _WIN32
  size_t slash = name.find_last_of("\\/:");
#else
  size_t slash = name.rfind('/');
#endif
  // The separator is kept so a file name can be appended directly: "/opt/qv/qv" gives "/opt/qv/".
  // With no separator the folder is empty.
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// ---- Cursors

namespace {
// Counts the BeginBusy calls not yet matched by EndBusy; the cursor changes only when this count
// moves between 0 and 1.
int gBusyCount = 0;
}

void ShowHourglass() { UserInterface().SetCursor(TqvCursor::Hourglass); }

void HideHourglass() { UserInterface().SetCursor(TqvCursor::Default); }

void BeginBusy() {
  if (gBusyCount < 0) gBusyCount = 0;
  if (++gBusyCount != 1) return;
  try {
    UserInterface().SetCursor(TqvCursor::Busy);
  } catch (...) {
    // The busy cursor is a nicety; the hourglass says the same.
    UserInterface().SetCursor(TqvCursor::Hourglass);
  }
}

void EndBusy() {
  // The post-decrement tests the old count. Begin, Begin, End, End restores the cursor on the
  // second End only, and an End at 0 leaves -1 with no cursor change.
  if (gBusyCount-- == 1) UserInterface().SetCursor(TqvCursor::Default);
}

int BusyCount() { return gBusyCount; }

std::string BusyCursorFileName() { return GetAppPath() + "cpBusy.ani"; }

// ---- Clipboard

void CopyToClipboard(const std::string& text) { UserInterface().SetClipboardText(text); }

// ---- Text and value helpers

namespace {
bool IsBlankByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsBlank(std::string_view text) {
  for (char c : text)
    if (!IsBlankByte(c)) return false;
  return true;
}

bool IsNumberChars(std::string_view text) {
  if (IsBlank(text)) return false;
  size_t minus = text.find('-');
  if (minus != std::string_view::npos && minus > 0) return false;
  // Only the set of bytes is checked here: "1.2.3" and "--" pass, and IsNumber leaves them to
  // TryStrToFloat.
  for (char c : text)
    if (c != '-' && c != '.' && !IsDigit(c)) return false;
  return true;
}

int CharPos(char ch, std::string_view text) {
  size_t p = text.find(ch);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

bool IsNumber(std::string_view text) {
  double v;
  return IsNumberChars(text) && TryStrToFloat(text, v);
}

std::string RemoveThousandsSeparators(std::string_view text) {
  std::string s(TrimBlanks(text));
  // Commas go wherever they stand: "1,234" and "12,34" both become "1234", while the three-byte
  // "1,2" keeps its comma.
  if (s.size() >= 4 && s.find(',') != std::string::npos) std::erase(s, ',');
  return s;
}

bool IsNumeric(std::string_view text, bool noLeadingZero) {
  // The leading-zero test sees the untrimmed text: "007" is refused, while "0" and "0.5" are not.
  if (noLeadingZero && text.size() > 1 && text[0] == '0' && text.find('.') == std::string_view::npos) return false;
  return IsNumber(text) || IsNumber(RemoveThousandsSeparators(text));
}

std::string ZeroPad(uint64_t value, int width) {
  if (width == 0) width = 6;
  return Format("%0.*u", width, static_cast<unsigned long long>(value));
}

std::string BoolToTF(bool flag) { return flag ? "T" : "F"; }

TqvVariant IIfVariant(bool condition, const TqvVariant& a, const TqvVariant& b) { return condition ? a : b; }

std::string LeftText(std::string_view text, int n) {
  if (n < 1) return {};
  return std::string(text.substr(0, static_cast<size_t>(n)));
}

std::string RightText(std::string_view text, int n) {
  if (n < 1) return {};
  // This test comes first because text.size() - n would wrap around when n exceeds the length.
  if (static_cast<size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - static_cast<size_t>(n)));
}

std::string StripAccelerator(std::string_view caption) {
  std::string_view s = TrimBlanks(caption);
  // When the & is third from the end, the last four bytes go, so "(&F)" is removed. A three-byte
  // caption that starts with & becomes empty.
  if (s.size() >= 3 && s[s.size() - 3] == '&') s = s.substr(0, s.size() >= 4 ? s.size() - 4 : 0);
  return std::string(s);
}

std::string NewIdText() {
  // A version-4 (random) GUID from the operating system's random source.
  static thread_local std::random_device device;
  std::array<unsigned char, 16> b;
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t r = device();
    for (size_t k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

// ---- Pinyin initials

namespace {

// GB2312 level 1 is ordered by reading: a character's initial is the one
// below the first of these boundaries that it sorts before.
struct TqvPinyinBoundary {
  uint16_t Code;
  char Initial;
};
// Must stay in ascending order: CharInitial returns the Initial of the first boundary that the
// code is below.
constexpr TqvPinyinBoundary kLevel1Boundaries[] = {
    {0xB0C5, 'a'}, {0xB2C1, 'b'}, {0xB4EE, 'c'}, {0xB6EA, 'd'}, {0xB7A2, 'e'}, {0xB8C1, 'f'},
    {0xB9FE, 'g'}, {0xBBF7, 'h'}, {0xBFA6, 'j'}, {0xC0AC, 'k'}, {0xC2E8, 'l'}, {0xC4C3, 'm'},
    {0xC5B7, 'n'}, {0xC5BE, 'o'}, {0xC6DA, 'p'}, {0xC8BB, 'q'}, {0xC8F6, 'r'}, {0xCBFA, 's'},
    {0xCDDA, 't'}, {0xCEF4, 'w'}, {0xD1B9, 'x'}, {0xD4D1, 'y'},
};

// Level 2 is ordered by radical, so it needs a table: rows are lead bytes
// 0xD8..0xF7, columns trail bytes 0xA1..0xFE.
constexpr unsigned char kLevel2FirstLead = 0xD8, kLevel2LastLead = 0xF7;
constexpr unsigned char kFirstTrail = 0xA1, kLastTrail = 0xFE;
// One string per lead byte, indexed by trail - kFirstTrail; the static_assert checks the row
// count, not the row lengths.
const char* const kLevel2Initials[] = {
#include "qvPinyinTable.inc"
};
static_assert(sizeof(kLevel2Initials) / sizeof(kLevel2Initials[0]) == kLevel2LastLead - kLevel2FirstLead + 1);

// The initial of a two-byte character, or 0 when it has none we can give.
char CharInitial(unsigned char lead, unsigned char trail) {
  if (lead < kLevel2FirstLead) {
    uint16_t code = static_cast<uint16_t>(lead << 8 | trail);
    for (const TqvPinyinBoundary& b : kLevel1Boundaries)
      if (code < b.Code) return b.Initial;
    return 'z';
  }
  // A lead above kLevel2LastLead or a trail outside kFirstTrail..kLastTrail has no table cell, so
  // the 0 returned drops the character.
  if (lead > kLevel2LastLead || trail < kFirstTrail || trail > kLastTrail) return 0;
  return kLevel2Initials[lead - kLevel2FirstLead][trail - kFirstTrail];
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string PinyinAbbreviation(std::string_view text, int maxLen) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b != ' ') out += LowerAscii(static_cast<char>(b));
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lead byte without its trail byte
    unsigned char c = static_cast<unsigned char>(text[i + 1]);
    // A second byte in 0x30..0x39 marks the four-byte form. All four bytes are skipped, which ends
    // the loop if fewer remain.
    if (c >= 0x30 && c <= 0x39) {  // a four-byte GB18030 character: outside GBK
      i += 4;
      continue;
    }
    i += 2;
    if (b == 0xA3 && c >= 0xA1 && c <= 0xFD) {  // full-width ASCII sign
      // Row 0xA3 sits 0x80 above ASCII: trail 0xC1 gives 0x41, which is 'A', then 'a'.
      out += LowerAscii(static_cast<char>(c - 0x80));
    } else if (b < 0xA0 || b > 0xAF) {
      if (char initial = CharInitial(b, c)) out += initial;
    }
    // else: GB2312 symbol rows (punctuation, full-width space, ...) are dropped
  }
  if (maxLen > 0 && static_cast<size_t>(maxLen) < out.size()) {
    // For "zgabc" with maxLen 3 the result is "zg" plus "c", giving "zgc"; maxLen 1 keeps only the
    // last byte.
    out = out.substr(0, static_cast<size_t>(maxLen) - 1) + out.back();
  }
  return out;
}
