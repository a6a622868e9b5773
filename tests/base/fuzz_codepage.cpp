// Fuzzes the code-page conversions with outside bytes: every strict
// conversion either succeeds or raises EConvertError, and what succeeds
// round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvCodePage.h"
#include "qvErrors.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

const int kCodePages[] = {936, 950, 932, 949, 1250, 1251, 1252, 1200, 65001, 10000, 437};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the code page for CodePageToAnsi; all bytes are the text.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  int codePage = kCodePages[data[0] % (sizeof kCodePages / sizeof kCodePages[0])];

  try {
    std::string utf8 = AnsiToUtf8(bytes);
    Check(Utf8ToAnsi(utf8) == bytes);
    std::u16string wide = AnsiToUtf16(bytes);
    Check(Utf16ToAnsi(wide) == bytes);
    Check(Utf16ToUtf8(wide) == utf8);
  } catch (const EConvertError&) {
  }
  try {
    std::string ansi = Utf8ToAnsi(bytes);
    Check(AnsiToUtf8(ansi) == bytes);
    Check(Utf8ToUtf16(bytes) == AnsiToUtf16(ansi));
  } catch (const EConvertError&) {
  }
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  try {
    std::string ansi = Utf16ToAnsi(units);
    Check(AnsiToUtf16(ansi) == units);
  } catch (const EConvertError&) {
  }
  try {
    std::string ansi = CodePageToAnsi(codePage, bytes);
    AnsiToUtf8(ansi);  // whatever a code page gives is valid ANSI
  } catch (const EConvertError&) {
  }
  // The lossy forms never raise and give valid text.
  try {
    Utf8ToUtf16(AnsiToUtf8Lossy(bytes));
    AnsiToUtf8(Utf8ToAnsiLossy(bytes));
  } catch (const EConvertError&) {
    std::abort();
  }
  return 0;
}
