/*
 * Implements run-time-style Format and the number texts it builds on. FormatArgs walks the format
 * once. It copies literal runs and, for each specifier, takes the next or indexed argument and
 * renders it through InsertSeparators, Fixed, Scientific or FloatToStrGeneral before padding it to
 * the width. Any mismatch raises EConvertError. TryStrToFloat and TryStrToInt64 read numbers back
 * and fail on trailing text.
 */
#include "qvFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvErrors.h"

namespace {

[[noreturn]] void Invalid(std::string_view format) {
  throw EConvertError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

[[noreturn]] void Missing(std::string_view format) {
  throw EConvertError("No argument for format '" + std::string(format) + "'");
}

// For "-1234567.5": start is 1 and n is 7, and commas after the first and fourth digits give
// "-1,234,567.5"; the sign and the fraction pass through unchanged.
std::string InsertSeparators(std::string digits) {
  // digits: optional '-', integer digits, optional fraction starting at '.'.
  size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
  size_t end = digits.find('.');
  if (end == std::string::npos) end = digits.size();
  std::string out = digits.substr(0, start);
  size_t n = end - start;
  for (size_t i = 0; i < n; ++i) {
    out += digits[start + i];
    size_t left = n - i - 1;
    if (left > 0 && left % 3 == 0) out += ',';
  }
  out += digits.substr(end);
  return out;
}

// Scientific text with the run-time's exponent form: at least `expDigits`
// digits, "+" shown when `plus`.
std::string Scientific(double v, int sigDigits, int expDigits, bool plus, bool trimZeros) {
  char buf[64];
  // For Scientific(12345, 3, 3, true, false), printf gives "1.23E+04" and the exponent is rebuilt
  // to give "1.23E+004"; with expDigits 0 and no plus it would give "1.23E4".
  std::snprintf(buf, sizeof buf, "%.*E", sigDigits - 1, v);
  std::string s(buf);
  size_t e = s.find('E');
  std::string mant = s.substr(0, e);
  int exp = std::atoi(s.c_str() + e + 1);
  if (trimZeros && mant.find('.') != std::string::npos) {
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
  }
  std::string ex = std::to_string(std::abs(exp));
  while (static_cast<int>(ex.size()) < expDigits) ex.insert(ex.begin(), '0');
  return mant + "E" + (exp < 0 ? "-" : (plus ? "+" : "")) + ex;
}

std::string Fixed(double v, int decimals) {
  char buf[400];
  // Below this bound, at most 301 integer digits plus the sign, the point and at most 38 printed
  // decimals fit the buffer.
  if (std::fabs(v) >= 1e300) return Scientific(v, 15, 3, true, false);
  // Round half away from zero on the exact decimal expansion, as the
  // run-time does ("%0.0n" of 1234.5 is 1,235), not half to even as printf.
  std::snprintf(buf, sizeof buf, "%.*f", decimals + 20, v);
  std::string s(buf);
  size_t point = s.find('.');
  // The digit just after the kept decimals decides the rounding; with decimals 0 that is the first
  // fractional digit.
  bool up = s[point + 1 + static_cast<size_t>(decimals)] >= '5';
  s.resize(decimals > 0 ? point + 1 + static_cast<size_t>(decimals) : point);
  if (up) {
    // The carry runs right to left, over the point and through nines: "99" becomes "100", and
    // "-99" becomes "-100" with the 1 inserted after the sign.
    size_t i = s.size();
    while (i > 0) {
      --i;
      if (s[i] == '.') continue;
      if (s[i] == '-') {
        s.insert(i + 1, "1");
        break;
      }
      if (s[i] == '9') {
        s[i] = '0';
        if (i == 0) {
          s.insert(0, "1");
          break;
        }
        continue;
      }
      s[i] = static_cast<char>(s[i] + 1);
      break;
    }
  }
  // -0.004 at two decimals reads "-0.00" and is returned as "0.00".
  if (s == "-0" || (s.rfind("-0.", 0) == 0 && s.find_first_not_of("0.", 1) == std::string::npos))
    s.erase(0, 1);  // no negative zero
  return s;
}

}  // namespace

std::string FloatToStrGeneral(double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Precision is held to 1..18, and zero of either sign is "0".
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (value == 0) return "0";
  char buf[64];
  // The %E form gives the exponent after rounding to the precision: 99999.96 at precision 6 reads
  // "1.00000E+05", exponent 5, so it prints in fixed form as "100000".
  std::snprintf(buf, sizeof buf, "%.*E", precision - 1, value);
  int exp = std::atoi(std::strchr(buf, 'E') + 1);
  // Outside -4..precision-1 the text is scientific with its zeros trimmed: 1e15 at 15 digits is
  // "1E15", and 0.00001 is "1E-5".
  if (exp < -4 || exp >= precision) return Scientific(value, precision, 0, false, true);
  // 123.456 at 15 digits has exponent 2, so 12 decimals are printed and the trailing zeros
  // dropped, giving "123.456".
  int decimals = precision - 1 - exp;
  if (decimals < 0) decimals = 0;
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s(buf);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string FloatToStr(double value) { return FloatToStrGeneral(value, 15); }

std::string IntToStrWithSeparators(int64_t value) { return InsertSeparators(std::to_string(value)); }

// A specifier reads %[index:][-][width][.precision]type; "%%" writes one '%'.
std::string FormatArgs(std::string_view format, const std::vector<TqvFormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = format.size();
  // Arguments are taken in order from argIndex; running past the last one raises the
  // missing-argument error.
  auto nextArg = [&]() -> const TqvFormatArg& {
    if (argIndex >= args.size()) Missing(format);
    return args[argIndex++];
  };
  // A '*' takes its value from the next argument, which must be an integer; a written number above
  // 100000 is refused.
  auto readNumber = [&](int& value) -> bool {  // digits or '*'
    if (i < n && format[i] == '*') {
      const TqvFormatArg& a = nextArg();
      if (a.GetKind() != TqvFormatArg::Kind::Integer && a.GetKind() != TqvFormatArg::Kind::Unsigned) Invalid(format);
      value = static_cast<int>(a.AsInt());
      ++i;
      return true;
    }
    if (i < n && format[i] >= '0' && format[i] <= '9') {
      value = 0;
      while (i < n && format[i] >= '0' && format[i] <= '9') {
        value = value * 10 + (format[i] - '0');
        if (value > 100000) Invalid(format);
        ++i;
      }
      return true;
    }
    return false;
  };

  while (i < n) {
    char c = format[i];
    if (c != '%') {
      size_t next = format.find('%', i);
      if (next == std::string_view::npos) next = n;
      out.append(format.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    if (i >= n) Invalid(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index ":"]
    {
      size_t save = i;
      int idx = 0;
      // An index moves the argument position for this specifier and the ones after it: in "%1:s %s
      // %0:s" the arguments used are 1, 2 and 0.
      if (readNumber(idx) && i < n && format[i] == ':') {
        if (idx < 0) Invalid(format);
        argIndex = static_cast<size_t>(idx);
        ++i;
      } else {
        // Not an index: undo, including an argument '*' may have consumed.
        if (save < n && format[save] == '*' && argIndex > 0) --argIndex;
        i = save;
      }
    }
    bool left = false;
    if (i < n && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = -1, prec = -1;
    readNumber(width);
    if (i < n && format[i] == '.') {
      ++i;
      if (!readNumber(prec)) prec = 0;
    }
    // A negative '*' width left-justifies: "%*d" with -5 and 42 gives "42   ".
    if (width < 0 && width != -1) {
      left = true;
      width = -width;
    }
    if (i >= n) Invalid(format);
    // OR-ing with 0x20 lowers an ASCII capital, so "%D" works as "%d".
    char type = static_cast<char>(format[i] | 0x20);  // case-insensitive type
    ++i;
    std::string field;
    const TqvFormatArg& a = nextArg();
    using K = TqvFormatArg::Kind;
    auto isInt = a.GetKind() == K::Integer || a.GetKind() == K::Unsigned;
    switch (type) {
      case 'd': {
        if (!isInt) Invalid(format);
        int64_t v = a.AsInt();
        // The magnitude is formed in unsigned arithmetic so INT64_MIN negates without overflow;
        // for Unsigned arguments v is set to 0 so no sign is written.
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (a.GetKind() == K::Unsigned) mag = a.AsUInt(), v = 0;
        std::string digits = std::to_string(mag);
        // Precision pads the digits with zeros after the sign: "%.4d" of -7 is "-0007".
        if (prec > 0 && static_cast<int>(digits.size()) < prec)
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        field = (v < 0 ? "-" : "") + digits;
        break;
      }
      case 'u':
      case 'x': {
        if (!isInt) Invalid(format);
        uint64_t v = a.AsUInt();
        // A negative Integer within the 32-bit range shows as its 32-bit unsigned form: "%x" of -1
        // is "FFFFFFFF" and "%u" of -1 is 4294967295.
        if (a.GetKind() == K::Integer && a.AsInt() < 0 && a.AsInt() >= INT32_MIN) v = static_cast<uint32_t>(a.AsInt());
        std::string digits;
        if (type == 'u') {
          digits = std::to_string(v);
        } else {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
          digits = buf;
        }
        if (prec > 0 && static_cast<int>(digits.size()) < prec)
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        field = digits;
        break;
      }
      case 's': {
        if (a.GetKind() != K::Text) Invalid(format);
        std::string_view s = a.AsText();
        // Precision cuts the text to that many bytes.
        if (prec >= 0 && static_cast<size_t>(prec) < s.size()) s = s.substr(0, static_cast<size_t>(prec));
        field = std::string(s);
        break;
      }
      case 'f':
      case 'n':
      case 'e':
      case 'g': {
        double v;
        if (a.GetKind() == K::Float) v = a.AsFloat();
        else Invalid(format);
        if (type == 'f' || type == 'n') {
          // "%f" and "%n" default to 2 decimals: "%n" of 1234.5 is "1,234.50"; a text in E form
          // gets no separators.
          int dec = prec < 0 ? 2 : std::min(prec, 18);
          field = Fixed(v, dec);
          if (type == 'n' && std::isfinite(v) && field.find('E') == std::string::npos) field = InsertSeparators(field);
        } else if (type == 'e') {
          // "%e" defaults to 15 significant digits with a signed three-digit exponent: 1234.5
          // gives "1.23450000000000E+003".
          int digits = prec < 0 ? 15 : std::clamp(prec, 1, 18);
          if (!std::isfinite(v)) field = FloatToStr(v);
          else field = Scientific(v, digits, 3, true, false);
        } else {
          int digits = prec < 0 ? 15 : std::clamp(prec, 1, 18);
          field = FloatToStrGeneral(v, digits);
        }
        break;
      }
      default: Invalid(format);
    }
    // Padding uses spaces and never cuts a field longer than the width.
    if (width > 0 && static_cast<int>(field.size()) < width) {
      std::string pad(static_cast<size_t>(width) - field.size(), ' ');
      field = left ? field + pad : pad + field;
    }
    out += field;
  }
  return out;
}

// Leading spaces and tabs are skipped; anything after the number, trailing blanks included, makes
// it fail.
bool TryStrToFloat(std::string_view text, double& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::string_view t = text.substr(i);
  if (t.empty()) return false;
  // The usual case, a plain decimal of at most 2^53 units in its last
  // place and at most 22 places: the integer divided by an exact power of
  // ten is correctly rounded, the same double any exact reader gives.
  {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr uint64_t kExact = uint64_t(1) << 53;
    size_t j = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') neg = t[j++] == '-';
    uint64_t m = 0;
    int places = -1;  // digits after the point; -1 before one
    bool digits = false, plain = true;
    for (; j < t.size(); ++j) {
      char c = t[j];
      if (c >= '0' && c <= '9') {
        // Stops before m * 10 could pass 2^53; longer digit strings take the general path.
        if (m > kExact / 10) {
          plain = false;
          break;
        }
        m = m * 10 + static_cast<uint64_t>(c - '0');
        digits = true;
        if (places >= 0) ++places;
      } else if (c == '.' && places < 0) {
        places = 0;
      } else {
        plain = false;
        break;
      }
    }
    // "12.345" gives m = 12345 and places = 3, and 12345 / 1e3 is one correctly rounded division
    // of two exact doubles.
    if (plain && digits && m <= kExact && places <= 22) {
      double v = static_cast<double>(m);
      if (places > 0) v /= kPow10[places];
      value = neg ? -v : v;
      return true;
    }
  }
  // Only the decimal forms: digits, point, exponent. No "inf", "nan" or hex.
  size_t j = 0;
  if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
  bool digits = false;
  while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, digits = true;
  if (j < t.size() && t[j] == '.') {
    ++j;
    while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j, digits = true;
  }
  // A sign or point with no digit, such as "-" or ".", is not a number.
  if (!digits) return false;
  if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
    size_t k = j + 1;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    bool ed = false;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k, ed = true;
    // An 'e' needs at least one exponent digit, so "1e" and "1e+" fail.
    if (!ed) return false;
    j = k;
  }
  if (j != t.size()) return false;
  // from_chars reads the same decimal forms, correctly rounded as strtod
  // does, without a copy or the locale; it takes no '+' and leaves values
  // beyond the range of double to strtod (infinity, zero or a denormal).
  std::string_view body = t[0] == '+' ? t.substr(1) : t;
  if (!body.empty() && body[0] != '+' && body[0] != '-') {
    double v;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec == std::errc() && r.ptr == body.data() + body.size()) {
      value = v;
      return true;
    }
  }
  std::string s(t);
  char* end = nullptr;
  // Reached for values that from_chars reports out of range: "1e400" gives infinity.
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  value = v;
  return true;
}

// Accepts leading blanks, one sign and a '$' or "0x" hexadecimal prefix; from_chars must then take
// the rest, so a second sign or trailing text fails.
bool TryStrToInt64(std::string_view text, int64_t& value) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') base = 16, ++i;
  else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) base = 16, i += 2;
  if (i >= text.size()) return false;
  uint64_t mag = 0;
  auto r = std::from_chars(text.data() + i, text.data() + text.size(), mag, base);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
  if (base == 10) {
    // Decimal values are range-checked, so "-9223372036854775808" is accepted and
    // "9223372036854775808" is not.
    if (neg ? mag > static_cast<uint64_t>(INT64_MAX) + 1 : mag > static_cast<uint64_t>(INT64_MAX)) return false;
    value = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  } else {
    // Hexadecimal takes any 64-bit pattern and wraps: "$FFFFFFFFFFFFFFFF" is -1, and "-$10" is
    // -16.
    value = static_cast<int64_t>(neg ? 0 - mag : mag);
  }
  return true;
}
