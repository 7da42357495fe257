// dates.h - calendar dates of the stand-in engine (namespace vtr::sim).
//
// Dates are stored as the text 'YYYY-MM-DD HH24:MI:SS' (years 1 to 9999, proleptic
// Gregorian, no fraction), which sorts and compares as text and which the sqlite3 shell
// shows as it is.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace vtr::sim {

struct DateTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The calendar fields of the clock's time t, local or universal (utc), to the second.
DateTime ClockDateTime(std::time_t t, bool utc = false);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// True when every field is in range for a real calendar day and time of day.
bool ValidDateTime(const DateTime& d);
// Reads 'YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS' (also with a 'T'); false when not a valid date.
bool ParseDateText(std::string_view text, DateTime& out);
std::string FormatDateText(const DateTime& d);
// A product's date form of three fields: their order, the separators it takes between them
// (empty: none, every field of fixed width, "980315"), and the year's digits (2 or 4; 0 takes
// either). A two-digit year below pivot is 20yy, else 19yy.
enum class DateOrder { MDY, DMY, YMD };
struct DateForm {
  DateOrder order = DateOrder::MDY;
  std::string_view separators = "/";
  int yearDigits = 4;
  int pivot = 50;
};
// Reads text in that form, an optional " hh:mm:ss" after it; hasTime tells whether one was
// there. False when the text is not a valid date of the form.
bool ParseDateForm(std::string_view text, const DateForm& form, DateTime& out, bool& hasTime);
// Reads 'dd-mmm-yyyy[ hh:mm:ss]' with an English month abbreviation in any case ("15-mar-1998").
bool ParseMonthNameDate(std::string_view text, DateTime& out, bool& hasTime);
// The stored text of d: the date alone, or with its time.
std::string StoredDateText(const DateTime& d, bool withTime);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(const DateTime& d);
// 1 to 366.
int DayOfYear(const DateTime& d);

}  // namespace vtr::sim
