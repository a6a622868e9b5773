// TqvVariant: the value that moves between workbook cells, expressions,
// profile attributes and database fields.
//
// Kinds: Unassigned, Null, Integer (64-bit), Float, Boolean, String (ANSI),
// DateTime (day number). Unassigned and Null are different: an attribute
// that was never given is Unassigned, a database NULL is Null. Conversion of
// Null (and Unassigned) to text or number is lenient: the empty text or 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qvDateTime.h"

enum class TqvVarType { Unassigned, Null, Integer, Float, Boolean, String, DateTime };

class TqvVariant {
 public:
  struct NullTag {};
  struct DateTag {
    TDateTime Value;
  };

  TqvVariant() = default;  // Unassigned
  TqvVariant(NullTag) : FValue(NullTag{}) {}
  TqvVariant(int v) : FValue(static_cast<int64_t>(v)) {}
  TqvVariant(long v) : FValue(static_cast<int64_t>(v)) {}
  TqvVariant(long long v) : FValue(static_cast<int64_t>(v)) {}
  TqvVariant(unsigned v) : FValue(static_cast<int64_t>(v)) {}
  TqvVariant(double v) : FValue(v) {}
  TqvVariant(bool v) : FValue(v) {}
  TqvVariant(std::string v) : FValue(std::move(v)) {}
  TqvVariant(const char* v) : FValue(std::string(v)) {}
  TqvVariant(DateTag v) : FValue(v) {}

  static TqvVariant Null() { return TqvVariant(NullTag{}); }
  // Makes the value the text, reusing the room of a text held before.
  void AssignString(std::string_view text) {
    if (auto* held = std::get_if<std::string>(&FValue)) held->assign(text);
    else FValue.emplace<std::string>(text);
  }
  static TqvVariant FromDateTime(TDateTime v) { return TqvVariant(DateTag{v}); }

  TqvVarType Type() const { return static_cast<TqvVarType>(FValue.index()); }
  bool IsUnassigned() const { return Type() == TqvVarType::Unassigned; }
  bool IsNull() const { return Type() == TqvVarType::Null; }
  bool IsNullOrUnassigned() const { return IsNull() || IsUnassigned(); }
  // The system's "empty value": null (or unassigned), or a value whose text is empty.
  bool IsEmptyValue() const;
  bool IsNumeric() const { return Type() == TqvVarType::Integer || Type() == TqvVarType::Float; }

  // Conversions. Text that is no number, and kinds that do not convert,
  // raise EConvertError with the run-time's message.
  std::string AsString() const;
  int64_t AsInt64() const;
  int32_t AsInteger() const;  // raises when the value does not fit 32 bits
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Direct access when the kind is known.
  int64_t IntValue() const { return std::get<int64_t>(FValue); }
  double FloatValue() const { return std::get<double>(FValue); }
  bool BoolValue() const { return std::get<bool>(FValue); }
  const std::string& StringValue() const { return std::get<std::string>(FValue); }
  TDateTime DateTimeValue() const { return std::get<DateTag>(FValue).Value; }

  // Same kind and same value (Float compared exactly).
  bool operator==(const TqvVariant& other) const;

  static const char* TypeName(TqvVarType t);

 private:
  friend struct VariantAccess;
  std::variant<std::monostate, NullTag, int64_t, double, bool, std::string, DateTag> FValue;
};

// Null -> def; Integer/Float -> integer value (Float rounded half to even);
// String -> its integer reading, or def when it is none; any other kind
// raises "值“%s”不能转为Int类型" with the value as text.
int64_t VarToIntDef(const TqvVariant& value, int64_t def);
