// One rule for every database binding: a value becomes its column's type
// before it reaches the server, so a value that does not fit is refused by
// the engine with the same message on SQLite, PostgreSQL and SQL Server
// (naming the field, the value and the type), and the server's own message
// is left for what only the server knows (constraints, lengths, keys).
//
// Numbers meant as dates are workbook day numbers (serials): days since
// 1899-12-30 in the 1900 date system, where serials below 61 carry the
// workbook's phantom 1900-02-29 (serial 60, which is refused), or since
// 1904-01-01 in the 1904 system; the fraction is the time of day, rounded
// to the millisecond.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qvDataSet.h"
#include "qvVariant.h"

// What a column holds, as far as converting a value to it goes.
enum class TqvColumnKind : uint8_t { Text, Integer, Decimal, Float, Date, Time, DateTime, Boolean };

// The kind of a column from the type its database declares, in any of the
// bindings' vocabularies: SQLite (a declared type containing DATE or TIME is
// a date/time, BOOL a Boolean), PostgreSQL (date, time, timestamp[tz],
// boolean, numeric, ...) and SQL Server (date, time, datetime, datetime2,
// smalldatetime, datetimeoffset, bit, money, ...). Anything else is Text.
TqvColumnKind ColumnKindOfType(std::string_view declaredType);

// The kind of a dataset field of the given type, as the bindings map their
// columns to field types.
TqvColumnKind ColumnKindOfField(TFieldType type);

// The name of a kind in messages ("整数", "日期", ...).
std::string ColumnKindName(TqvColumnKind kind);

// A workbook serial as a date-time; false for serial 60 of the 1900 system
// (a day that never was), for negative or non-finite serials and for
// serials past 9999-12-31.
bool SerialToDateTime(double serial, bool date1904, TDateTime& value);

// The value as its column takes it: Text a String; Integer an Integer (a
// whole number, also from a text such as "1.5E3"); Decimal the number, or
// the text of a number as written (the server keeps its exact digits);
// Float a Float; Date, Time and DateTime a DateTime (from a serial number,
// or from a text in yyyy-mm-dd[ hh:nn[:ss]] or hh:nn[:ss] form); Boolean a
// Boolean (from true/false, T/F, yes/no, Y/N in any case, or an integer: 0
// false, others true). Null and Unassigned stay as they are. False when the
// value does not fit; `converted` is then unchanged.
bool TryConvertToColumn(const TqvVariant& value, TqvColumnKind kind, bool date1904, TqvVariant& converted);

// TryConvertToColumn, raising EConvertError with FieldMisfitMessage.
TqvVariant ConvertToColumn(const TqvVariant& value, TqvColumnKind kind, const std::string& fieldName,
                           bool date1904 = false);

// "字段“%s”的值“%s”不能转换为%s" for a value that does not fit.
std::string FieldMisfitMessage(const std::string& fieldName, const TqvVariant& value, TqvColumnKind kind);

// A date-time as a database that keeps dates in text stores it (what
// SQLite's date functions read): "yyyy-mm-dd" for Date, "hh:nn:ss[.zzz]"
// for Time, "yyyy-mm-dd hh:nn:ss[.zzz]" for DateTime (milliseconds only
// when there are any).
std::string DateTimeStorageText(TDateTime value, TqvColumnKind kind);
