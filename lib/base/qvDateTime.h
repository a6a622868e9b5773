// Date-time values and their texts.
//
// A date-time is a day number: days since 1899-12-30 as a double, the time
// of day its fraction (the form workbooks, the expression engine and the
// databases' date columns meet in). The texts use the program's fixed
// formats "yyyy-mm-dd" and "hh:nn:ss"; a date-time at exactly midnight reads
// as the date alone.
#pragma once

#include <string>

using TDateTime = double;

struct TqvDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// False when the parts do not form a valid date (or time).
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& value);
TDateTime EncodeDate(int year, int month, int day);  // raises EConvertError
TqvDateParts DecodeDateTime(TDateTime value);

std::string DateToStr(TDateTime value);      // yyyy-mm-dd
std::string TimeToStr(TDateTime value);      // hh:nn:ss
std::string DateTimeToStr(TDateTime value);  // yyyy-mm-dd hh:nn:ss, or the date alone at midnight

// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss]", "hh:nn[:ss]" (also with "/"
// between date parts). False when the text is none of these.
bool TryStrToDateTime(const std::string& text, TDateTime& value);

TDateTime Now();
TDateTime Date();  // today at midnight
