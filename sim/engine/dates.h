// dates.h - calendar dates of the stand-in engine (namespace vtr::sim).
//
// Dates are stored as the text 'YYYY-MM-DD HH24:MI:SS' (years 1 to 9999, proleptic
// Gregorian, no fraction), which sorts and compares as text and which the sqlite3 shell
// shows as it is.
#pragma once
#include <string>
#include <string_view>

namespace vtr::sim {

struct DateTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// True when every field is in range for a real calendar day and time of day.
bool ValidDateTime(const DateTime& d);
// Reads 'YYYY-MM-DD' or 'YYYY-MM-DD HH:MM:SS' (also with a 'T'); false when not a valid date.
bool ParseDateText(std::string_view text, DateTime& out);
std::string FormatDateText(const DateTime& d);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(const DateTime& d);
// 1 to 366.
int DayOfYear(const DateTime& d);

}  // namespace vtr::sim
