/*
 * Converts between civil dates and day numbers counted from 1899-12-30, using a days-since-1970
 * count as the common scale. DaysFromCivil and CivilFromDays work on that scale, and kEpochOffset
 * shifts it to day numbers. DecodeDateTime splits a day number into parts for the text functions,
 * and TryStrToDateTime parses the fixed texts back through the Try encoders.
 */
#include "qvDateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <algorithm>

#include "qvErrors.h"

namespace {

constexpr double kMSecsPerDay = 86400000.0;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Days from 0001-01-01 to the given civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
  // The result counts days from 1970-01-01 (0 for that date); months are counted from March so the
  // leap day ends each year.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;  // days since 1970-01-01
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Equals -25569, so TryEncodeDate(1970, 1, 1) gives 0 - (-25569) = 25569, and day number 0 is
// 1899-12-30.
const long long kEpochOffset = DaysFromCivil(1899, 12, 30);

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  // The month is checked first, so the || chain stops before DaysInMonth indexes its table with a
  // bad month - 1.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  value = static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  // For 12:00:00.000 this gives 43200000 / 86400000 = 0.5.
  value = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Invalid argument to date encode");
  return v;
}

TqvDateParts DecodeDateTime(TDateTime value) {
  TqvDateParts p;
  // Non-finite or far-out values give the default parts, 1899-12-30 00:00:00.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return p;
  // The date is the whole part; the time the absolute fraction, in whole
  // milliseconds (so 0.99999999 rounds up to the next day's midnight).
  double whole = std::trunc(value);
  long long ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  long long days = static_cast<long long>(whole);
  if (ms >= static_cast<long long>(kMSecsPerDay)) {
    ms -= static_cast<long long>(kMSecsPerDay);
    // The carried day moves away from zero, as the fraction is measured away from zero: -1.25
    // decodes to 1899-12-29 06:00.
    days += value < 0 ? -1 : 1;
  }
  CivilFromDays(days + kEpochOffset, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  return p;
}

std::string DateToStr(TDateTime value) {
  TqvDateParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

std::string TimeToStr(TDateTime value) {
  TqvDateParts p = DecodeDateTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  return buf;
}

std::string DateTimeToStr(TDateTime value) {
  TqvDateParts p = DecodeDateTime(value);
  // MSec is checked too, so a value a few milliseconds past midnight still shows " 00:00:00".
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MSec == 0) return DateToStr(value);
  return DateToStr(value) + " " + TimeToStr(value);
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep1 = 0, sep2 = 0;
  int consumed = 0;
  const char* t = text.c_str();
  while (*t == ' ') ++t;
  // The %d conversions also skip blanks and take a sign; both separators must be the same, '-' or
  // '/', so "2024-01/05" fails.
  if (std::sscanf(t, "%d%c%d%c%d%n", &y, &sep1, &mo, &sep2, &d, &consumed) == 5 && sep1 == sep2 &&
      (sep1 == '-' || sep1 == '/')) {
    TDateTime date;
    if (!TryEncodeDate(y, mo, d, date)) return false;
    const char* rest = t + consumed;
    while (*rest == ' ') ++rest;
    // Blanks may follow a date alone, but a time after the date must run exactly to the end of the
    // text.
    if (!*rest) {
      value = date;
      return true;
    }
    int n2 = 0;
    s = 0;
    if (std::sscanf(rest, "%d:%d:%d%n", &h, &mi, &s, &n2) == 3 ||
        (s = 0, std::sscanf(rest, "%d:%d%n", &h, &mi, &n2) == 2)) {
      TDateTime tm;
      if (rest[n2] != '\0' || !TryEncodeTime(h, mi, s, 0, tm)) return false;
      // On negative dates the time is subtracted, matching DecodeDateTime: 1899-12-29 06:00 gives
      // -1 - 0.25 = -1.25.
      value = date + (date < 0 ? -tm : tm);
      return true;
    }
    return false;
  }
  int n2 = 0;
  // A time alone yields just the fraction, on day 0.
  if (std::sscanf(t, "%d:%d:%d%n", &h, &mi, &s, &n2) == 3 || (s = 0, std::sscanf(t, "%d:%d%n", &h, &mi, &n2) == 2)) {
    TDateTime tm;
    if (t[n2] != '\0' || !TryEncodeTime(h, mi, s, 0, tm)) return false;
    value = tm;
    return true;
  }
  return false;
}

TDateTime Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // Milliseconds come from a separate clock read, taken modulo 1000.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() %
            1000;
  TDateTime d = 0, t = 0;
  TryEncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, d);
  // A leap second (tm_sec 60) is held at 59 so TryEncodeTime accepts it; a part that fails to
  // encode stays 0.
  TryEncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(ms), t);
  return d + t;
}

TDateTime Date() { return std::trunc(Now()); }
