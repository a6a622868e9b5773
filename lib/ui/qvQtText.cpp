/*
 * Converts between ANSI std::string and QString through the UTF-16 functions of qvCodePage, with
 * lengths given as UTF-16 code-unit counts.
 */
#include "qvQtText.h"

#include "qvCodePage.h"

QString AnsiToQString(std::string_view ansi) {
  std::u16string u = AnsiToUtf16(ansi);
  return QString::fromUtf16(u.data(), static_cast<qsizetype>(u.size()));
}

std::string QStringToAnsi(const QString& text) {
  return Utf16ToAnsi(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())));
}
