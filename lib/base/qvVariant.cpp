/*
 * Conversions and comparison for TqvVariant. Each As method switches on the kind held and turns
 * Unassigned and Null into the empty text, 0 or false. String values are read with the TryStrTo
 * parsers, and CastError raises EConvertError when a value cannot convert. AsInteger narrows
 * AsInt64, which falls back to AsFloat and rounding, and AsDateTime uses AsFloat for every kind
 * but String. VarToIntDef gives a default instead of converting Null.
 */
#include "qvVariant.h"

#include <cmath>
#include <limits>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFormat.h"

namespace {
[[noreturn]] void CastError(TqvVarType from, const char* to) {
  // The message names the source kind by TypeName, for example "Could not convert variant of type
  // (String) into type (Double)".
  throw EConvertError(std::string("Could not convert variant of type (") + TqvVariant::TypeName(from) +
                      ") into type (" + to + ")");
}
}  // namespace

const char* TqvVariant::TypeName(TqvVarType t) {
  switch (t) {
    case TqvVarType::Unassigned: return "Empty";
    case TqvVarType::Null: return "Null";
    case TqvVarType::Integer: return "Int64";
    case TqvVarType::Float: return "Double";
    case TqvVarType::Boolean: return "Boolean";
    case TqvVarType::String: return "String";
    case TqvVarType::DateTime: return "Date";
  }
  return "?";
}

bool TqvVariant::IsEmptyValue() const {
  if (IsNullOrUnassigned()) return true;
  if (Type() == TqvVarType::String) return StringValue().empty();
  return false;
}

std::string TqvVariant::AsString() const {
  switch (Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return {};
    case TqvVarType::Integer: return std::to_string(IntValue());
    case TqvVarType::Float: return FloatToStr(FloatValue());
    case TqvVarType::Boolean: return BoolValue() ? "True" : "False";
    case TqvVarType::String: return StringValue();
    case TqvVarType::DateTime: return DateTimeToStr(DateTimeValue());
  }
  return {};
}

double TqvVariant::AsFloat() const {
  switch (Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return 0;
    case TqvVarType::Integer: return static_cast<double>(IntValue());
    case TqvVarType::Float: return FloatValue();
    // True converts to -1, false to 0.
    case TqvVarType::Boolean: return BoolValue() ? -1 : 0;
    case TqvVarType::DateTime: return DateTimeValue();
    case TqvVarType::String: {
      double v;
      if (TryStrToFloat(StringValue(), v)) return v;
      CastError(Type(), "Double");
    }
  }
  return 0;
}

int64_t TqvVariant::AsInt64() const {
  switch (Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return 0;
    case TqvVarType::Integer: return IntValue();
    case TqvVarType::Boolean: return BoolValue() ? -1 : 0;
    case TqvVarType::String: {
      int64_t i;
      if (TryStrToInt64(StringValue(), i)) return i;
      // Text that is no integer is read as a float and rounded: "2.5" gives 2 and "3.5" gives 4.
      // Text that is no number raises from AsFloat with the target Double.
      [[fallthrough]];
    }
    case TqvVarType::Float:
    case TqvVarType::DateTime: {
      double v = AsFloat();
      double r = std::nearbyint(v);  // default rounding: half to even
      // The ±9.2e18 bound stays inside the int64_t range, so the cast below is defined; NaN and
      // infinities are refused as well.
      if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) CastError(Type(), "Int64");
      return static_cast<int64_t>(r);
    }
  }
  return 0;
}

int32_t TqvVariant::AsInteger() const {
  int64_t v = AsInt64();
  // A value such as 3000000000 passes AsInt64 but raises here with the target Integer.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) CastError(Type(), "Integer");
  return static_cast<int32_t>(v);
}

bool TqvVariant::AsBoolean() const {
  switch (Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return false;
    case TqvVarType::Boolean: return BoolValue();
    case TqvVarType::Integer: return IntValue() != 0;
    case TqvVarType::Float: return FloatValue() != 0;
    case TqvVarType::DateTime: return DateTimeValue() != 0;
    case TqvVarType::String: {
      const std::string& s = StringValue();
      auto eq = [&](const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (s.size() != n) return false;
        for (size_t i = 0; i < n; ++i)
          if ((s[i] | 0x20) != w[i]) return false;
        return true;
      };
      if (eq("true")) return true;
      if (eq("false")) return false;
      double v;
      if (TryStrToFloat(s, v)) return v != 0;
      CastError(Type(), "Boolean");
    }
  }
  return false;
}

TDateTime TqvVariant::AsDateTime() const {
  if (Type() == TqvVarType::String) {
    TDateTime v;
    if (TryStrToDateTime(StringValue(), v)) return v;
    double f;
    // Text that TryStrToDateTime refuses may still be a plain number, which is taken as the day
    // number.
    if (TryStrToFloat(StringValue(), f)) return f;
    CastError(Type(), "Date");
  }
  // Other kinds go through AsFloat: Null gives 0 and true gives -1.
  return AsFloat();
}

bool TqvVariant::operator==(const TqvVariant& other) const {
  // The kinds must match first, so Integer 1 and Float 1.0 are unequal.
  if (Type() != other.Type()) return false;
  switch (Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return true;
    case TqvVarType::Integer: return IntValue() == other.IntValue();
    case TqvVarType::Float: return FloatValue() == other.FloatValue();
    case TqvVarType::Boolean: return BoolValue() == other.BoolValue();
    case TqvVarType::String: return StringValue() == other.StringValue();
    case TqvVarType::DateTime: return DateTimeValue() == other.DateTimeValue();
  }
  return false;
}

int64_t VarToIntDef(const TqvVariant& value, int64_t def) {
  switch (value.Type()) {
    case TqvVarType::Unassigned:
    case TqvVarType::Null: return def;
    case TqvVarType::Integer:
    case TqvVarType::Float: return value.AsInt64();
    case TqvVarType::String: {
      int64_t i;
      // Unlike AsInt64, text such as "2.5" is not rounded here; it gives def.
      return TryStrToInt64(value.StringValue(), i) ? i : def;
    }
    // Boolean and DateTime values reach this branch and raise.
    default: throw EConvertError(Format("值“%s”不能转为Int类型"_ansi, value.AsString()));
  }
}
