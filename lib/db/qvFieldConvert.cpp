/*
 * Converts a cell value into the form its target column takes, so that a misfit is refused before
 * any SQL runs. ColumnKindOfType and ColumnKindOfField reduce a declared type or a dataset field
 * type to a TqvColumnKind. TryConvertToColumn then switches on that kind and on the value's
 * variant type, using the text helpers and SerialToDateTime along the way. ConvertToColumn wraps
 * it and throws EConvertError with FieldMisfitMessage, which shows the kind through
 * ColumnKindName. DateTimeStorageText writes a converted date-time as text for databases that
 * store dates as text.
 */
#include "qvFieldConvert.h"

#include <cmath>
#include <cstdio>

#include "qvCodePage.h"
#include "qvDBText.h"
#include "qvErrors.h"
#include "qvFormat.h"

namespace {

// Day fractions are rounded to whole milliseconds by multiplying by this, rounding, and dividing
// again.
constexpr double kMsPerDay = 86400000.0;
constexpr double kDays1900To1904 = 1462;
// A day count at or above this is refused, and the test runs after the 1900 or 1904 shift.
constexpr double kLastSerial1900 = 2958466;  // 10000-01-01

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }
bool StartsWith(const std::string& text, std::string_view part) { return text.rfind(part, 0) == 0; }
// The size test comes first because text.size() - part.size() would wrap around when part is
// longer.
bool EndsWith(const std::string& text, std::string_view part) {
  return text.size() >= part.size() && text.compare(text.size() - part.size(), part.size(), part) == 0;
}

// A whole number from a float, when it is one and fits 64 bits.
bool WholeNumber(double v, int64_t& out) {
  // NaN fails the equality and infinities fail the range. The upper bound is exclusive because
  // 2^63 does not fit in int64_t, while -2^63 does. For example, 1500.0 gives 1500 and 1.5 gives
  // false.
  if (!(v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  out = static_cast<int64_t>(v);
  return true;
}

bool TextToNumber(std::string_view text, double& v) {
  text = TrimBlanks(text);
  // Blank text, NaN and infinity texts are all refused, so a parsed value is always finite.
  return !text.empty() && TryStrToFloat(text, v) && std::isfinite(v);
}

bool TextToBoolean(std::string_view text, bool& out) {
  text = TrimBlanks(text);
  // on/off as well: the databases took them before the engine converted.
  static const char* const kTrue[] = {"true", "t", "yes", "y", "on"};
  static const char* const kFalse[] = {"false", "f", "no", "n", "off"};
  for (const char* t : kTrue)
    if (SameAnsiText(text, t)) return out = true, true;
  for (const char* f : kFalse)
    if (SameAnsiText(text, f)) return out = false, true;
  int64_t n;
  // Words that are not in either list are read as an integer: "2" is true, "0" is false, and "1.0"
  // or "abc" fail.
  if (!text.empty() && TryStrToInt64(text, n)) return out = n != 0, true;
  return false;
}

// Whether an ISO date-time text ends in a time zone ("Z", "+08", "-05:00"):
// the engine keeps no zone, and dropping it would shift the time.
bool HasZone(std::string_view text) {
  // The search starts at index 8 so the hyphens of the date part are never taken for a zone sign.
  // In a "yyyy-mm-ddThh:nn-05:00" text the T sits at index 10 and the '-' at index 16 is found. A
  // text with no time separator has no zone.
  size_t time = text.find_first_of("Tt ", 8);
  if (time == std::string_view::npos) return false;
  return text.find_first_of("Zz+-", time) != std::string_view::npos;
}

}  // namespace

TqvColumnKind ColumnKindOfType(std::string_view declaredType) {
  // Trimmed and lowercased, so " BIGINT " matches as "bigint". The tests below run in order and
  // the first match wins.
  const std::string t = AnsiLowerCase(TrimBlanks(declaredType));
  if (Contains(t, "bool") || t == "bit") return TqvColumnKind::Boolean;
  // This test comes before the "date" and "time" tests because "timestamp", "smalldatetime" and
  // "datetimeoffset" also contain those words.
  if (Contains(t, "timestamp") || Contains(t, "datetime") || (Contains(t, "date") && Contains(t, "time")))
    return TqvColumnKind::DateTime;
  if (Contains(t, "date")) return TqvColumnKind::Date;
  if (Contains(t, "time")) return TqvColumnKind::Time;
  // "interval" starts with "int", so it must be caught before the integer test would claim it.
  if (StartsWith(t, "interval")) return TqvColumnKind::Text;
  // bigint, smallint, "unsigned big int" (but not the geometric point)
  if (StartsWith(t, "int") || (EndsWith(t, "int") && !EndsWith(t, "point")) || Contains(t, "serial") ||
      StartsWith(t, "integer"))
    return TqvColumnKind::Integer;
  // "numeric(18,2)", "decimal(10)", "money" and "smallmoney" all end here.
  if (StartsWith(t, "numeric") || StartsWith(t, "decimal") || Contains(t, "money")) return TqvColumnKind::Decimal;
  // Matches "real", "float(24)" and "double precision". Anything still unmatched, such as varchar
  // or blob types, is Text.
  if (Contains(t, "real") || Contains(t, "float") || Contains(t, "double")) return TqvColumnKind::Float;
  return TqvColumnKind::Text;
}

// Every field type not listed below, including strings and blobs, maps to Text.
TqvColumnKind ColumnKindOfField(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return TqvColumnKind::Integer;
    case ftFloat: return TqvColumnKind::Float;
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: return TqvColumnKind::Decimal;
    case ftBoolean: return TqvColumnKind::Boolean;
    case ftDate: return TqvColumnKind::Date;
    case ftTime: return TqvColumnKind::Time;
    case ftDateTime:
    case ftTimeStamp: return TqvColumnKind::DateTime;
    default: return TqvColumnKind::Text;
  }
}

std::string ColumnKindName(TqvColumnKind kind) {
  switch (kind) {
    case TqvColumnKind::Text: return "文本"_ansi;
    case TqvColumnKind::Integer: return "整数"_ansi;
    case TqvColumnKind::Decimal: return "精确小数"_ansi;
    case TqvColumnKind::Float: return "浮点数"_ansi;
    case TqvColumnKind::Date: return "日期"_ansi;
    case TqvColumnKind::Time: return "时间"_ansi;
    case TqvColumnKind::DateTime: return "日期时间"_ansi;
    case TqvColumnKind::Boolean: return "布尔值"_ansi;
  }
  // Reached only for a value outside the enumerators.
  return std::string();
}

bool SerialToDateTime(double serial, bool date1904, TDateTime& value) {
  if (!std::isfinite(serial) || serial < 0) return false;
  // The serial is rounded to the millisecond first, so 100.0000000001 becomes 100. The 1900 tests
  // below then apply to the rounded value.
  double days = std::nearbyint(serial * kMsPerDay) / kMsPerDay;
  if (date1904) {
    // Serial 0 of the 1904 system becomes day 1462 of the engine's count.
    days += kDays1900To1904;
  } else {
    // After rounding, 60.0 through 60.999 are refused. Serial 59.5 becomes 60.5, while serial 61
    // is kept as 61.
    if (days >= 60 && days < 61) return false;  // 1900-02-29, which the 1900 system counts but never was
    if (days < 60) days += 1;                   // before it, serial 1 is 1900-01-01
  }
  if (days >= kLastSerial1900) return false;
  value = days;
  return true;
}

bool TryConvertToColumn(const TqvVariant& value, TqvColumnKind kind, bool date1904, TqvVariant& converted) {
  // Null and Unassigned pass for every kind, unchanged.
  if (value.IsNullOrUnassigned()) {
    converted = value;
    return true;
  }
  const TqvVarType type = value.Type();
  switch (kind) {
    case TqvColumnKind::Text:
      // Any non-string value, such as a number, date or Boolean, becomes its AsString text.
      converted = type == TqvVarType::String ? value : TqvVariant(value.AsString());
      return true;
    case TqvColumnKind::Integer: {
      int64_t n;
      double v;
      switch (type) {
        case TqvVarType::Integer: converted = value; return true;
        case TqvVarType::Boolean:
          converted = TqvVariant(static_cast<long long>(value.BoolValue() ? 1 : 0));
          return true;
        case TqvVarType::Float: v = value.FloatValue(); break;
        case TqvVarType::String:
          // Integer text is parsed exactly first, so a 19-digit value keeps digits that a double
          // would lose. Only after that fails does "1.5E3" go through the float path and become
          // 1500, while "1.5" is refused by WholeNumber.
          if (std::string_view t = TrimBlanks(value.StringValue()); !t.empty() && TryStrToInt64(t, n)) {
            converted = TqvVariant(static_cast<long long>(n));
            return true;
          }
          if (!TextToNumber(value.StringValue(), v)) return false;
          break;
        default: return false;
      }
      if (!WholeNumber(v, n)) return false;
      converted = TqvVariant(static_cast<long long>(n));
      return true;
    }
    case TqvColumnKind::Decimal:
    case TqvColumnKind::Float: {
      double v;
      if (type == TqvVarType::Integer) {
        // A Decimal column keeps the Integer as it is. A Float column gets the same value as a
        // double.
        converted = kind == TqvColumnKind::Float ? TqvVariant(static_cast<double>(value.IntValue())) : value;
        return true;
      }
      if (type == TqvVarType::Float) {
        // NaN and infinite floats are refused for both kinds.
        if (!std::isfinite(value.FloatValue())) return false;
        converted = value;
        return true;
      }
      if (type != TqvVarType::String || !TextToNumber(value.StringValue(), v)) return false;
      converted =
          kind == TqvColumnKind::Float ? TqvVariant(v) : TqvVariant(std::string(TrimBlanks(value.StringValue())));
      return true;
    }
    case TqvColumnKind::Date:
    case TqvColumnKind::Time:
    case TqvColumnKind::DateTime: {
      TDateTime d;
      if (type == TqvVarType::DateTime) {
        converted = value;
        return true;
      }
      if (type == TqvVarType::Integer || type == TqvVarType::Float) {
        double serial = type == TqvVarType::Integer ? static_cast<double>(value.IntValue()) : value.FloatValue();
        if (!SerialToDateTime(serial, date1904, d)) return false;
      } else if (type == TqvVarType::String) {
        std::string_view t = TrimBlanks(value.StringValue());
        // The general parser is tried first. The ISO parser is used only when the text has no
        // zone, so a "...T10:00Z" text is refused rather than read at a shifted time.
        if (!TryStrToDateTime(std::string(t), d) && !(!HasZone(t) && qvdb::ParseIsoDateTime(t, d))) return false;
      } else {
        return false;
      }
      // Date, Time and DateTime all get the full date-time. Nothing here strips the date or the
      // time part.
      converted = TqvVariant::FromDateTime(d);
      return true;
    }
    case TqvColumnKind::Boolean: {
      bool b;
      int64_t n;
      switch (type) {
        case TqvVarType::Boolean: converted = value; return true;
        case TqvVarType::Integer: converted = TqvVariant(value.IntValue() != 0); return true;
        case TqvVarType::Float:
          // 1.0 becomes true and 0.0 becomes false. 0.5, NaN and infinities are refused.
          if (!WholeNumber(value.FloatValue(), n)) return false;
          converted = TqvVariant(n != 0);
          return true;
        case TqvVarType::String:
          if (!TextToBoolean(value.StringValue(), b)) return false;
          converted = TqvVariant(b);
          return true;
        default: return false;
      }
    }
  }
  // Reached only for a kind outside the enumerators.
  return false;
}

std::string FieldMisfitMessage(const std::string& fieldName, const TqvVariant& value, TqvColumnKind kind) {
  return Format("字段“%s”的值“%s”不能转换为%s"_ansi, fieldName, value.AsString(), ColumnKindName(kind));
}

TqvVariant ConvertToColumn(const TqvVariant& value, TqvColumnKind kind, const std::string& fieldName, bool date1904) {
  TqvVariant converted;
  // On failure nothing is returned, and the exception message carries the original value.
  if (!TryConvertToColumn(value, kind, date1904, converted))
    throw EConvertError(FieldMisfitMessage(fieldName, value, kind));
  return converted;
}

std::string DateTimeStorageText(TDateTime value, TqvColumnKind kind) {
  // Rounded to the millisecond first, so 23:59:59.9996 is the next day.
  TqvDateParts p = DecodeDateTime(std::nearbyint(value * kMsPerDay) / kMsPerDay);
  char date[16], time[20];
  // The date buffer holds "yyyy-mm-dd" plus the terminator. snprintf truncates rather than
  // overruns if a field is wider.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  int n = std::snprintf(time, sizeof time, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
  // For hh:nn:ss, n is 8, so ".zzz" is written from offset 8. When MSec is 0 the text stays
  // "12:00:00".
  if (p.MSec) std::snprintf(time + n, sizeof time - static_cast<size_t>(n), ".%03d", p.MSec);
  switch (kind) {
    case TqvColumnKind::Date: return date;
    case TqvColumnKind::Time: return time;
    // DateTime, and any other kind, gets the date and the time joined by one space.
    default: return std::string(date) + ' ' + time;
  }
}
