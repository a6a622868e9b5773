/*
 * Turns variants into PostgreSQL's wire forms: the text a value is sent as, and the fields of a
 * binary COPY stream. A stream is the header from AppendBinaryHeader, then rows the caller starts
 * with a 16-bit field count and fills field by field with AppendBinaryField, then the trailer.
 * Each field is a 32-bit big-endian length, or -1 for null, followed by big-endian bytes. Numeric,
 * bytea and uuid values are parsed from their text so the bytes match what the server's own text
 * input would store. ValueFromBinary reads a few of these forms back into variants.
 */
#include "qvPGCopy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "qvDBText.h"
#include "qvDateTime.h"
#include "qvFieldConvert.h"

namespace qvpg {

namespace {

// Big-endian low 16 bits; -1 comes out as FF FF, which is the trailer's field count.
void PutInt16(std::string& out, int v) {
  const char b[2] = {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
  out.append(b, 2);
}
// Takes int64_t so byte counts and raw float bits can be passed in; only the low 32 bits are kept,
// so -1 becomes FF FF FF FF, the null field's length.
void PutInt32(std::string& out, int64_t v) {
  const char b[4] = {static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                     static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
  out.append(b, 4);
}
void PutInt64(std::string& out, int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  char b[8];
  for (int i = 7; i >= 0; --i, u >>= 8) b[i] = static_cast<char>(u & 0xFF);
  out.append(b, 8);
}
// Reads n big-endian bytes as a signed number. For example, n=2 with bytes FF FE gives u=0xFFFE;
// bit 15 is set, so the upper bits are filled and the result is -2.
int64_t GetInt(const char* p, size_t n) {
  uint64_t u = 0;
  for (size_t i = 0; i < n; ++i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  // Sign-extend from n bytes.
  if (n < 8 && (u >> (n * 8 - 1)) & 1) u |= ~uint64_t{0} << (n * 8);
  return static_cast<int64_t>(u);
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts from March so a leap day is the last day of its year, and splits time into 400-year
  // eras of 146097 days; the era uses floor division for negative years. Trace for 1970-01-01:
  // y=1969, era=4, yoe=369, doy=306, doe=135080, so 584388+135080-719468=0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
// Binary date and timestamp values count from 2000-01-01; this is 10957 days after 1970-01-01 (30
// years, 7 of them leap years).
const int64_t kPgEpochDays = DaysFromCivil(2000, 1, 1);
constexpr int64_t kUsecsPerDay = 86400LL * 1000000;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Null and unassigned give false, so callers write their own null marker. A DateTime variant is
// formatted by the column's field type: date only, time only, or both.
bool ValueToText(const TqvVariant& v, TFieldType type, std::string& out) {
  switch (v.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return false;
    case TqvVarType::Integer: out = std::to_string(v.IntValue()); return true;
    case TqvVarType::Float: out = qvdb::FloatToWire(v.FloatValue()); return true;
    case TqvVarType::Boolean: out = v.BoolValue() ? "true" : "false"; return true;
    case TqvVarType::DateTime:
      out = type == ftDate   ? qvdb::IsoDate(v.DateTimeValue())
            : type == ftTime ? qvdb::IsoTime(v.DateTimeValue())
                             : qvdb::IsoDateTime(v.DateTimeValue());
      return true;
    case TqvVarType::String: out = v.StringValue(); return true;
  }
  return false;
}

bool HasBinaryForm(unsigned type, bool sessionInUtc) {
  switch (type) {
    case kBool:
    case kBytea:
    case kInt8:
    case kInt2:
    case kInt4:
    case kText:
    case kFloat4:
    case kFloat8:
    case kBpchar:
    case kVarchar:
    case kDate:
    case kTime:
    case kTimestamp:
    case kNumeric:
    case kUuid: return true;
    case kTimestampTz: return sessionInUtc;
    default: return false;
  }
}

// An 11-byte signature, then a zero flags word and a zero header-extension length, each 32-bit.
void AppendBinaryHeader(std::string& out) {
  static const char kSignature[11] = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', '\xFF', '\r', '\n', '\0'};
  out.append(kSignature, sizeof kSignature);
  PutInt32(out, 0);  // flags: no OIDs
  PutInt32(out, 0);  // no header extension
}

void AppendBinaryTrailer(std::string& out) { PutInt16(out, -1); }

// Writes numeric's binary form: digit-group count, weight, sign, display scale, then base-10000
// groups. Trace for "12.5": digits "125", fraction 1, scale 1, low -1. pad 3 gives "125000" and
// low -4; two leading zeros give "00125000", so groups=2, weight=-1+2-1=0, and the groups are 0012
// and 5000.
bool AppendNumericValue(std::string& out, std::string_view text) {
  size_t i = 0, n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  int fraction = 0;
  bool point = false, any = false;
  for (; i < n; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      any = true;
      // Leading zeros are not kept but still count as fraction digits: "0.05" keeps "5" with
      // fraction 2.
      if (!digits.empty() || c != '0') digits += c;
      if (point) ++fraction;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    if (i >= n || text[i] < '0' || text[i] > '9') return false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      if (exponent > 1000) return false;  // the server refuses it, in its words
    }
    if (expNegative) exponent = -exponent;
  }
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n || digits.size() > 1000 || fraction > 1000) return false;
  // Scale is the number of decimals the text shows after the exponent: "1.5e3" gives 0, "1e-2"
  // gives 2.
  const int scale = std::max<long>(0, fraction - exponent);
  // digits × 10^low, without leading zeros; trailing zeros only move `low`.
  long low = exponent - fraction;
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++low;
  }
  if (digits.empty()) {
    // ndigits 0, weight 0 and a positive sign, with only the scale kept, so "-0.00" writes scale
    // 2.
    PutInt16(out, 0);  // no digits: zero, whatever its sign
    PutInt16(out, 0);
    PutInt16(out, 0);
    PutInt16(out, scale);
    return true;
  }
  // Base-10000 digits line up on powers of 10 that are multiples of 4.
  long pad = ((low % 4) + 4) % 4;
  digits.append(static_cast<size_t>(pad), '0');
  low -= pad;
  digits.insert(0, (4 - digits.size() % 4) % 4, '0');
  const size_t groups = digits.size() / 4;
  const long weight = low / 4 + static_cast<long>(groups) - 1;
  PutInt16(out, static_cast<int>(groups));
  PutInt16(out, static_cast<int>(weight));
  // 0x4000 is numeric's negative sign flag; the value itself is the magnitude in the groups.
  PutInt16(out, negative ? 0x4000 : 0x0000);
  PutInt16(out, scale);
  for (size_t g = 0; g < groups; ++g) {
    const char* d = digits.data() + g * 4;
    PutInt16(out, (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0'));
  }
  return true;
}

// Output is raw bytes. Any byte of 0x80 or above is refused before parsing. In hex form blanks are
// skipped only between digit pairs, and an odd digit count fails.
bool ParseByteaText(std::string_view text, std::string& bytes) {
  bytes.clear();
  size_t n = text.size();
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  if (n >= 2 && text[0] == '\\' && text[1] == 'x') {
    for (size_t i = 2; i < n;) {
      if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r') {
        ++i;
        continue;
      }
      if (i + 1 >= n) return false;
      int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    return true;
  }
  for (size_t i = 0; i < n;) {
    if (text[i] != '\\') {
      bytes += text[i++];
    } else if (i + 3 < n && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' && text[i + 2] <= '7' &&
               text[i + 3] >= '0' && text[i + 3] <= '7') {
      // Octal escape whose first digit is at most 3, so the byte fits in 0..255: "\101" gives 65.
      bytes += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 4;
    } else if (i + 1 < n && text[i + 1] == '\\') {
      bytes += '\\';
      i += 2;
    } else {
      // A backslash that is neither a valid octal escape nor a doubled backslash makes the whole
      // text fail.
      return false;
    }
  }
  return true;
}

// A hyphen is accepted only after an odd-numbered byte, that is after each four hex digits, and
// never after the last byte. An opening brace requires the closing one, and nothing may follow.
bool ParseUuidText(std::string_view text, unsigned char bytes[16]) {
  size_t i = 0, n = text.size();
  bool braces = n > 0 && text[0] == '{';
  if (braces) ++i;
  for (int b = 0; b < 16; ++b) {
    if (i + 1 >= n) return false;
    int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[b] = static_cast<unsigned char>(hi * 16 + lo);
    i += 2;
    if (b % 2 == 1 && b < 15 && i < n && text[i] == '-') ++i;
  }
  if (braces) {
    if (i >= n || text[i] != '}') return false;
    ++i;
  }
  return i == n;
}

// Every non-null refusal returns before anything is appended, except numeric, which trims its own
// partial output; so on false `out` is as it was.
bool AppendBinaryField(std::string& out, const TqvVariant& v, TFieldType fieldType, unsigned type) {
  if (v.IsNullOrUnassigned()) {
    PutInt32(out, -1);
    return true;
  }
  const TqvVarType vt = v.Type();
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8: {
      if (vt != TqvVarType::Integer) return false;
      const int64_t x = v.IntValue();
      if (type == kInt2) {
        // smallint and integer values outside their range go as text so the server reports them.
        if (x < INT16_MIN || x > INT16_MAX) return false;
        PutInt32(out, 2);
        PutInt16(out, static_cast<int>(x));
      } else if (type == kInt4) {
        if (x < INT32_MIN || x > INT32_MAX) return false;
        PutInt32(out, 4);
        PutInt32(out, x);
      } else {
        PutInt32(out, 8);
        PutInt64(out, x);
      }
      return true;
    }
    case kFloat8: {
      if (vt != TqvVarType::Float) return false;
      double d = v.FloatValue();
      int64_t bits;
      // float8's binary form is the IEEE bits of the double, sent big-endian.
      std::memcpy(&bits, &d, 8);
      PutInt32(out, 8);
      PutInt64(out, bits);
      return true;
    }
    case kFloat4: {
      if (vt != TqvVarType::Float) return false;
      // The real the server makes of the text it would get, with its
      // range check: overflow, and underflow to zero, are refused.
      std::string text = qvdb::FloatToWire(v.FloatValue());
      errno = 0;
      float f = std::strtof(text.c_str(), nullptr);
      // Only underflow to zero and overflow to infinity are refused; a denormal result that set
      // ERANGE is still sent.
      if (errno == ERANGE && (f == 0.0F || std::isinf(f))) return false;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      PutInt32(out, 4);
      PutInt32(out, bits);
      return true;
    }
    case kBool:
      if (vt != TqvVarType::Boolean) return false;
      PutInt32(out, 1);
      out += v.BoolValue() ? '\1' : '\0';
      return true;
    case kNumeric: {
      std::string text;
      if (!ValueToText(v, fieldType, text)) return false;
      // Four placeholder bytes hold the length until the numeric's size is known, then are
      // overwritten; on a parse failure `out` is cut back to `at`.
      size_t at = out.size();
      PutInt32(out, 0);
      if (!AppendNumericValue(out, text)) {
        out.resize(at);
        return false;
      }
      const int64_t length = static_cast<int64_t>(out.size() - at - 4);
      std::string len;
      PutInt32(len, length);
      out.replace(at, 4, len);
      return true;
    }
    case kDate:
    case kTime:
    case kTimestamp:
    case kTimestampTz: {
      if (vt != TqvVarType::DateTime) return false;
      // The parts the ISO text would show, so both forms store the same.
      const TqvDateParts p = DecodeDateTime(v.DateTimeValue());
      // Years outside 1..9999 go as text.
      if (p.Year < 1 || p.Year > 9999) return false;
      const int64_t day = DaysFromCivil(p.Year, p.Month, p.Day) - kPgEpochDays;
      // Microseconds since midnight; for example 01:02:03.004 gives 3723004000.
      const int64_t usec = ((p.Hour * 60LL + p.Minute) * 60 + p.Second) * 1000000 + p.MSec * 1000LL;
      if (type == kDate) {
        PutInt32(out, 4);
        PutInt32(out, day);
      } else {
        PutInt32(out, 8);
        // A time is just the microseconds of the day; a timestamp adds whole days since 2000-01-01
        // times 86400000000.
        PutInt64(out, type == kTime ? usec : day * kUsecsPerDay + usec);
      }
      return true;
    }
    case kText:
    case kVarchar:
    case kBpchar: {
      if (vt == TqvVarType::String) {
        const std::string& s = v.StringValue();
        PutInt32(out, static_cast<int64_t>(s.size()));
        out += s;
        return true;
      }
      std::string text;
      // A non-string value goes as its text form, for example Integer 42 as the two bytes "42".
      ValueToText(v, fieldType, text);
      PutInt32(out, static_cast<int64_t>(text.size()));
      out += text;
      return true;
    }
    case kBytea: {
      std::string text, bytes;
      // bytea is sent as the bytes its text input decodes to, so "\x41" stores one byte, 0x41.
      if (!ValueToText(v, fieldType, text) || !ParseByteaText(text, bytes)) return false;
      PutInt32(out, static_cast<int64_t>(bytes.size()));
      out += bytes;
      return true;
    }
    case kUuid: {
      std::string text;
      unsigned char bytes[16];
      if (!ValueToText(v, fieldType, text) || !ParseUuidText(text, bytes)) return false;
      PutInt32(out, 16);
      out.append(reinterpret_cast<const char*>(bytes), 16);
      return true;
    }
    default: return false;
  }
}

// Integer width follows the field's length, not the column type, so any of 2, 4 or 8 bytes is read
// and sign-extended. Other lengths, and types not listed, give Null.
TqvVariant ValueFromBinary(unsigned type, const char* data, size_t length) {
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
      if (length == 2 || length == 4 || length == 8) return TqvVariant(static_cast<long long>(GetInt(data, length)));
      break;
    case kFloat8:
      if (length == 8) {
        uint64_t bits = static_cast<uint64_t>(GetInt(data, 8));
        double d;
        std::memcpy(&d, &bits, 8);
        return TqvVariant(d);
      }
      break;
    case kBool:
      if (length == 1) return TqvVariant(data[0] != 0);
      break;
    case kText:
    case kVarchar:
    // Text types come back as their bytes unchanged, including embedded zero bytes.
    case kBpchar: return TqvVariant(std::string(data, length));
    default: break;
  }
  return TqvVariant::Null();
}

}  // namespace qvpg
