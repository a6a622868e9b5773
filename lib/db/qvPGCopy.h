// PostgreSQL's wire forms of values, for the libpq binding: the text a value
// is sent as, and COPY's binary form of the types whose binary form the
// server reads exactly as it reads their text (so a table goes out in binary
// and the server skips parsing every value, and nothing stored differs).
//
// The binary encoders take a value already converted to its column's kind
// (TryConvertToColumn) and decline, leaving the output as it was, when the
// value has no binary form that the server would store as it stores the
// value's text: a number outside a smallint or integer, a real outside a
// real column's range, a numeric text with an exponent beyond what the
// server reads, a bytea or uuid text the server would refuse. The caller
// then sends that row as text, where the server judges it with its own
// message. Texts stay in the session's client encoding: the server converts
// binary text values from it as it converts COPY text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qvDataSet.h"
#include "qvVariant.h"

namespace qvpg {

// Type OIDs of the built-in types (pg_type.h).
enum : unsigned {
  kBool = 16,
  kBytea = 17,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kFloat4 = 700,
  kFloat8 = 701,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestampTz = 1184,
  kTimeTz = 1266,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802
};

// The text a value is sent as, for a column of the given field type (dates
// and times in ISO form, reals in their shortest exact form); false for null.
bool ValueToText(const TqvVariant& v, TFieldType type, std::string& out);

// Whether COPY's binary form carries columns of this type. timestamptz only
// when the session's time zone is UTC: a text without zone is read in the
// session's zone, which the client does not know.
bool HasBinaryForm(unsigned type, bool sessionInUtc);

// The header and the trailer of a binary COPY stream.
void AppendBinaryHeader(std::string& out);
void AppendBinaryTrailer(std::string& out);

// One field of a binary COPY row (its length, then its bytes) for a column of
// `type` declared as `fieldType`; null values as the null field. False, with
// `out` unchanged, when the value has to go as text (see above).
bool AppendBinaryField(std::string& out, const TqvVariant& v, TFieldType fieldType, unsigned type);

// The binary numeric of a decimal text as the server's numeric input reads
// it (blanks around, a sign, digits with one point, an exponent), with the
// same display scale; exact, never through a double. False for anything
// else (NaN, Infinity, an exponent beyond 1000, more than 1000 digits).
bool AppendNumericValue(std::string& out, std::string_view text);

// bytea's text input ("\x" and hex digits, or the escape form) as bytes;
// false for what the server refuses, and for characters beyond ASCII (the
// server would convert those from the client encoding first).
bool ParseByteaText(std::string_view text, std::string& bytes);

// uuid's text input (32 hex digits, a hyphen allowed after each group of
// four, optionally in braces) as its 16 bytes; false for anything else.
bool ParseUuidText(std::string_view text, unsigned char bytes[16]);

// A binary field's value as a variant, for types whose binary form reads
// back exactly as the value that was encoded (integers, double precision,
// Booleans, texts); Null for the others, whose values the caller keeps.
TqvVariant ValueFromBinary(unsigned type, const char* data, size_t length);

}  // namespace qvpg
