// The edge between the system's ANSI text and Qt's UTF-16 strings.
//
// ANSI here is GB18030, which holds every Unicode character, so both
// directions are lossless. A QString with an unpaired surrogate raises
// EConvertError like any other invalid text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

QString AnsiToQString(std::string_view ansi);
std::string QStringToAnsi(const QString& text);
