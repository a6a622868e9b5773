// Text and value forms at the edge of the database bindings.
//
// The system's text is GB18030 ("ANSI"); SQLite wants UTF-8, PostgreSQL
// sessions speak GB18030, ODBC wide calls UTF-16. GB18030 is not ASCII-safe
// byte by byte (a trail byte may be "\", "]" or "|"), so anything that
// scans or escapes text walks whole characters (qvCodePage.h); names of
// fields, parameters and profiles compare with SameAnsiText. Dates travel as ISO texts.
// Nothing here holds state beyond a lazily built, read-only conversion
// table; all functions are thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qvCodePage.h"
#include "qvDateTime.h"

namespace qvdb {

// Appends `ansi` converted to UTF-8; fast for ASCII and the two-byte range.
// Raises EConvertError on bytes that are not GB18030.
void AppendAnsiAsUtf8(std::string& out, std::string_view ansi);

// Identifier quoting that doubles the closing quote only where it stands as
// a character of its own, never as the trail byte of a double-byte one.
std::string QuoteIdentifier(std::string_view name, char open, char close);

// ISO forms of a day number: "yyyy-mm-dd", "hh:nn:ss[.zzz]" and
// "yyyy-mm-dd hh:nn:ss[.zzz]" (milliseconds only when not zero).
std::string IsoDate(TDateTime value);
std::string IsoTime(TDateTime value);
std::string IsoDateTime(TDateTime value);

// Reads "yyyy-mm-dd", "yyyy-mm-dd[ T]hh:nn[:ss[.fraction]]" with an optional
// zone suffix (ignored), or "hh:nn[:ss[.fraction]]". False for anything else.
bool ParseIsoDateTime(std::string_view text, TDateTime& value);

// The shortest text that reads back as the same double ("0.1", "1e+20").
std::string FloatToWire(double value);

}  // namespace qvdb
