// Values turned into their column's type before they reach a database:
// the kinds of declared types, workbook serials in both date systems, every
// conversion with its refusals, and the one message for a misfit.
#include <gtest/gtest.h>

#include "qvCodePage.h"
#include "qvErrors.h"
#include "qvFieldConvert.h"

namespace {

using K = TqvColumnKind;

// Every variant is shown as a type tag plus its value, so a mismatch reports both at once. Text is
// converted to UTF-8 for printing, and a date-time is shown in the DateTime storage form.
std::string Shown(const TqvVariant& v) {
  switch (v.Type()) {
    case TqvVarType::Null: return "null";
    case TqvVarType::Integer: return "int " + std::to_string(v.IntValue());
    case TqvVarType::Float: return "float " + v.AsString();
    case TqvVarType::Boolean: return v.BoolValue() ? "bool true" : "bool false";
    case TqvVarType::String: return "text " + AnsiToUtf8(v.StringValue());
    case TqvVarType::DateTime: return "date " + DateTimeStorageText(v.DateTimeValue(), K::DateTime);
    default: return "unassigned";
  }
}

// A failed TryConvertToColumn becomes the single word "refused", so refusals compare like any
// other result. The 1900 date system is the default.
std::string Convert(const TqvVariant& v, K kind, bool date1904 = false) {
  TqvVariant out;
  return TryConvertToColumn(v, kind, date1904, out) ? Shown(out) : "refused";
}

}  // namespace

// ColumnKindOfType ignores case and size suffixes such as "(12,2)". "interval" and "point" count
// as text, money types as decimal, bit as boolean, and an empty type name as text.
TEST(FieldConvert, DeclaredTypesOfEveryDatabase) {
  struct Case {
    const char* type;
    K kind;
  } cases[] = {
      {"INTEGER", K::Integer},
      {"bigint", K::Integer},
      {"int4", K::Integer},
      {"UNSIGNED BIG INT", K::Integer},
      {"bigserial", K::Integer},
      {"tinyint", K::Integer},
      {"interval", K::Text},
      {"point", K::Text},
      {"numeric(12,2)", K::Decimal},
      {"DECIMAL", K::Decimal},
      {"money", K::Decimal},
      {"smallmoney", K::Decimal},
      {"double precision", K::Float},
      {"REAL", K::Float},
      {"float", K::Float},
      {"DATE", K::Date},
      {"time", K::Time},
      {"time without time zone", K::Time},
      {"timestamp", K::DateTime},
      {"timestamptz", K::DateTime},
      {"datetime2", K::DateTime},
      {"smalldatetime", K::DateTime},
      {"datetimeoffset", K::DateTime},
      {"DATETIME", K::DateTime},
      {"BOOLEAN", K::Boolean},
      {"bool", K::Boolean},
      {"bit", K::Boolean},
      {"varchar(20)", K::Text},
      {"TEXT", K::Text},
      {"", K::Text},
  };
  for (const Case& c : cases) EXPECT_EQ(ColumnKindOfType(c.type), c.kind) << c.type;
}

// In the 1900 system serial 1 is 1900-01-01. Serial 60 would be 1900-02-29, which the calendar
// lacks, so it is refused, and serial 61 is 1900-03-01. In the 1904 system serial 0 is 1904-01-01,
// and the same day is 1462 lower: 39569 against 38107. Negative serials and anything from 2958466
// on are refused. Fractions of a day are kept to the millisecond.
TEST(FieldConvert, SerialsInBothDateSystems) {
  struct Case {
    double serial;
    bool date1904;
    const char* stored;  // DateTime storage text, or "refused"
  } cases[] = {
      {1, false, "1900-01-01 00:00:00"},
      {59, false, "1900-02-28 00:00:00"},
      {60, false, "refused"},
      {61, false, "1900-03-01 00:00:00"},
      {39569, false, "2008-05-01 00:00:00"},
      {39569.75, false, "2008-05-01 18:00:00"},
      {0.5, false, "1899-12-31 12:00:00"},
      {45000.1234567, false, "2023-03-15 02:57:46.659"},
      {0, true, "1904-01-01 00:00:00"},
      {38107, true, "2008-05-01 00:00:00"},
      {-1, false, "refused"},
      {2958466, false, "refused"},
      {2958465.99999, false, "9999-12-31 23:59:59.136"},
  };
  for (const Case& c : cases) {
    TDateTime d;
    std::string got = SerialToDateTime(c.serial, c.date1904, d) ? DateTimeStorageText(d, K::DateTime) : "refused";
    EXPECT_EQ(got, c.stored) << c.serial << (c.date1904 ? " (1904)" : "");
  }
  // DateTimeStorageText takes the column kind and shows only the date part or only the time part
  // of the same value.
  TDateTime d;
  ASSERT_TRUE(SerialToDateTime(39569.5, false, d));
  EXPECT_EQ(DateTimeStorageText(d, K::Date), "2008-05-01");
  EXPECT_EQ(DateTimeStorageText(d, K::Time), "12:00:00");
  // The last fraction is below half a millisecond from 1, so the result rounds to serial 1, which
  // is 1900-01-01.
  ASSERT_TRUE(SerialToDateTime(0.999999999, false, d));  // rounds to the next midnight
  EXPECT_EQ(DateTimeStorageText(d, K::DateTime), "1900-01-01 00:00:00");
}

// Text in scientific notation counts as a whole number when its value is whole. 1e300 is refused
// as out of range. Decimal keeps the text exactly as written, while Float parses it and refuses
// overflow and empty text. Serial 60 is refused as a date too.
TEST(FieldConvert, ValuesIntoEachKind) {
  struct Case {
    TqvVariant value;
    K kind;
    const char* result;
  } cases[] = {
      // Integers: whole numbers in any form; fractions and words refused.
      {TqvVariant(" 42 "), K::Integer, "int 42"},
      {TqvVariant("1.5E3"), K::Integer, "int 1500"},
      {TqvVariant("1E15"), K::Integer, "int 1000000000000000"},
      {TqvVariant(1e15), K::Integer, "int 1000000000000000"},
      {TqvVariant(-0.0), K::Integer, "int 0"},
      {TqvVariant(2.5), K::Integer, "refused"},
      {TqvVariant("2e-4"), K::Integer, "refused"},
      {TqvVariant("abc"), K::Integer, "refused"},
      {TqvVariant(1e300), K::Integer, "refused"},
      {TqvVariant(true), K::Integer, "int 1"},
      // Exact decimals keep a number's text as written; floats read it.
      {TqvVariant("12.50"), K::Decimal, "text 12.50"},
      {TqvVariant("5E-5"), K::Decimal, "text 5E-5"},
      {TqvVariant("十二"), K::Decimal, "refused"},
      {TqvVariant(7), K::Decimal, "int 7"},
      {TqvVariant("2e-4"), K::Float, "float 0.0002"},
      {TqvVariant(1e308), K::Float, "float 1E308"},
      {TqvVariant("1E+309"), K::Float, "refused"},
      {TqvVariant(""), K::Float, "refused"},
      // Dates: serials, and texts in the program's forms.
      {TqvVariant(39569), K::Date, "date 2008-05-01 00:00:00"},
      {TqvVariant("2008-05-01"), K::Date, "date 2008-05-01 00:00:00"},
      {TqvVariant("2008/5/1 8:30"), K::DateTime, "date 2008-05-01 08:30:00"},
      {TqvVariant("2008-05-01T08:30:15.250"), K::DateTime, "date 2008-05-01 08:30:15.250"},
      {TqvVariant("2008-05-01T08:30:15+08:00"), K::DateTime, "refused"},  // a zone the value cannot keep
      {TqvVariant("2008-05-01 08:30Z"), K::DateTime, "refused"},
      {TqvVariant("明天"), K::Date, "refused"},
      {TqvVariant(60), K::Date, "refused"},
      {TqvVariant(true), K::Date, "refused"},
      // Booleans: the run-time's words in any case, and integers.
      {TqvVariant("Yes"), K::Boolean, "bool true"},
      {TqvVariant("f"), K::Boolean, "bool false"},
      {TqvVariant("TRUE"), K::Boolean, "bool true"},
      {TqvVariant("n"), K::Boolean, "bool false"},
      {TqvVariant("0"), K::Boolean, "bool false"},
      {TqvVariant("On"), K::Boolean, "bool true"},  // what the databases took before
      {TqvVariant("off"), K::Boolean, "bool false"},
      {TqvVariant(-3), K::Boolean, "bool true"},
      {TqvVariant(1.0), K::Boolean, "bool true"},
      {TqvVariant(0.5), K::Boolean, "refused"},
      {TqvVariant("maybe"), K::Boolean, "refused"},
      // Text takes anything; null stays null everywhere.
      {TqvVariant(2.5), K::Text, "text 2.5"},
      {TqvVariant::Null(), K::Boolean, "null"},
      {TqvVariant::Null(), K::Date, "null"},
  };
  // On a mismatch the failure reports the value through Shown and the column kind by its name.
  for (const Case& c : cases)
    EXPECT_EQ(Convert(c.value, c.kind), c.result) << Shown(c.value) << " into " << AnsiToUtf8(ColumnKindName(c.kind));
  // The 1904 flag reaches the serial conversion, so 38107 lands on the same day that 39569 gives
  // in the 1900 system.
  EXPECT_EQ(Convert(TqvVariant(38107), K::Date, true), "date 2008-05-01 00:00:00");
}

TEST(FieldConvert, OneMessageNamesFieldValueAndType) {
  try {
    // The field name is passed in the ANSI code page, while what() is compared with UTF-8 text.
    ConvertToColumn(TqvVariant("maybe"), K::Boolean, Utf8ToAnsi("有效"));
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "字段“有效”的值“maybe”不能转换为布尔值");
  }
  // FieldMisfitMessage returns ANSI text, so it is converted before the comparison. It names the
  // field, the value as written and the kind.
  EXPECT_EQ(AnsiToUtf8(FieldMisfitMessage("Qty", TqvVariant("1,5"), K::Integer)), "字段“Qty”的值“1,5”不能转换为整数");
  // A value that fits comes back converted; the text "3" becomes the integer 3.
  EXPECT_EQ(ConvertToColumn(TqvVariant("3"), K::Integer, "Qty").IntValue(), 3);
}
