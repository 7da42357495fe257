// dates.cpp - the engine's date text and calendar arithmetic.
#include "engine/dates.h"

#include <cstdio>

namespace vtr::sim {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

bool ValidDateTime(const DateTime& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= DaysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 &&
         d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

namespace {

bool Digits(std::string_view t, size_t at, size_t n, int& out) {
  if (at + n > t.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

bool ParseDateText(std::string_view t, DateTime& out) {
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  DateTime d;
  if (!Digits(t, 0, 4, d.year) || t.size() < 10 || t[4] != '-' || !Digits(t, 5, 2, d.month) ||
      t[7] != '-' || !Digits(t, 8, 2, d.day)) {
    return false;
  }
  if (t.size() > 10) {
    if (t.size() < 19 || (t[10] != ' ' && t[10] != 'T') || !Digits(t, 11, 2, d.hour) ||
        t[13] != ':' || !Digits(t, 14, 2, d.minute) || t[16] != ':' ||
        !Digits(t, 17, 2, d.second)) {
      return false;
    }
    // A fraction of a second (from other writers) is accepted and dropped.
    if (t.size() > 19) {
      if (t[19] != '.') return false;
      for (size_t i = 20; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
      }
    }
  }
  if (!ValidDateTime(d)) return false;
  out = d;
  return true;
}

std::string FormatDateText(const DateTime& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                d.minute, d.second);
  return buf;
}

int DayOfYear(const DateTime& d) {
  int n = d.day;
  for (int m = 1; m < d.month; ++m) n += DaysInMonth(d.year, m);
  return n;
}

int DayOfWeek(const DateTime& d) {
  // Days since 0001-01-01 (a Monday in the proleptic Gregorian calendar).
  long y = d.year - 1;
  long days = y * 365 + y / 4 - y / 100 + y / 400 + DayOfYear(d) - 1;
  return static_cast<int>((days + 1) % 7) + 1;  // 0001-01-01 -> 2 (Monday)
}

}  // namespace vtr::sim
