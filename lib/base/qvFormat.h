// The system's text formatter and number-to-text conversions.
//
// Format follows the run-time formatter the system's texts were written for:
// "%" [index ":"] ["-"] [width] ["." precision] type, with the types
//   d  signed integer (precision = minimum digits, zero padded)
//   u  unsigned integer (likewise; a negative 32-bit value reads as unsigned)
//   x  hexadecimal in upper case (precision = minimum digits)
//   s  text (precision = maximum bytes)
//   f  fixed, precision decimals (default 2)
//   n  like f, with thousands separators ("%0.0n" gives 1,234,567)
//   e  scientific, precision significant digits (default 15), E+000 exponent
//   g  general, shortest of fixed and scientific (default 15 digits)
// "*" takes a width or precision from the argument list, "%%" is a percent
// sign. A format that does not fit its arguments (missing argument, text for
// a number, number for a text, unknown type) raises EConvertError instead of
// reading garbage. Profile texts are formatted only through this function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TqvFormatArg {
 public:
  enum class Kind { Integer, Unsigned, Float, Text };

  TqvFormatArg(int v) : FKind(Kind::Integer), FInt(v) {}
  TqvFormatArg(long v) : FKind(Kind::Integer), FInt(v) {}
  TqvFormatArg(long long v) : FKind(Kind::Integer), FInt(v) {}
  TqvFormatArg(unsigned v) : FKind(Kind::Unsigned), FUInt(v) {}
  TqvFormatArg(unsigned long v) : FKind(Kind::Unsigned), FUInt(v) {}
  TqvFormatArg(unsigned long long v) : FKind(Kind::Unsigned), FUInt(v) {}
  TqvFormatArg(double v) : FKind(Kind::Float), FFloat(v) {}
  TqvFormatArg(const char* v) : FKind(Kind::Text), FText(v ? v : "") {}
  TqvFormatArg(std::string_view v) : FKind(Kind::Text), FText(v) {}
  TqvFormatArg(const std::string& v) : FKind(Kind::Text), FText(v) {}

  Kind GetKind() const { return FKind; }
  int64_t AsInt() const { return FKind == Kind::Unsigned ? static_cast<int64_t>(FUInt) : FInt; }
  uint64_t AsUInt() const { return FKind == Kind::Unsigned ? FUInt : static_cast<uint64_t>(FInt); }
  double AsFloat() const { return FFloat; }
  std::string_view AsText() const { return FText; }

 private:
  Kind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string_view FText;
};

std::string FormatArgs(std::string_view format, const std::vector<TqvFormatArg>& args);

template <class... A>
std::string Format(std::string_view format, const A&... args) {
  return FormatArgs(format, std::vector<TqvFormatArg>{TqvFormatArg(args)...});
}

// The shortest text with at most 15 significant digits: 0.5, 3, 0.0001,
// 1E-5, 1.5E-7, 1E20. Fixed notation when the decimal exponent lies in
// -5 < exp < 15 (so 0.0001 is fixed and 1E-5 scientific), scientific otherwise. NaN gives "NAN", infinities "INF" and
// "-INF".
std::string FloatToStr(double value);

// Like FloatToStr with a given number of significant digits (1..18).
std::string FloatToStrGeneral(double value, int precision);

// A decimal integer with thousands separators: 1234567 -> 1,234,567.
std::string IntToStrWithSeparators(int64_t value);

// Text to number the way the run-time reads numbers: optional blanks before,
// sign, digits with an optional decimal point and exponent, nothing after.
// Returns false when the whole text is not such a number.
bool TryStrToFloat(std::string_view text, double& value);
// Decimal integer (optional leading blanks, sign) or "$"/"0x" hexadecimal;
// false on anything else or on overflow of 64 bits.
bool TryStrToInt64(std::string_view text, int64_t& value);
