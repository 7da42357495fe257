// dates.cpp - the engine's date text and calendar arithmetic.
#include "engine/dates.h"

#include <cstdio>

namespace vtr::sim {

// Converts between clock time, date text and calendar fields, and derives the day of the year and
// of the week. The three public parsers fill a local DateTime, pass it through ValidDateTime and
// only then assign out, so a refused text leaves out untouched. Fields are read by two helpers,
// one for an exact width and one for a run of digits, and a shared tail reader handles the
// optional time of day.
DateTime ClockDateTime(std::time_t t, bool utc) {
  std::tm tm{};
  if (utc) {
    gmtime_r(&t, &tm);
  } else {
    localtime_r(&t, &tm);
  }
  DateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  return d;
}

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the table index; the answer 0 also means that no day can be valid in such a month.
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// The month is tested before the day because the day's limit depends on it. 1998-02-29 fails here,
// as does a second of 60.
bool ValidDateTime(const DateTime& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= DaysInMonth(d.year, d.month) && d.hour >= 0 && d.hour <= 23 &&
         d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

namespace {

// Needs exactly n digits from position at, and checks the length itself, so callers may use it
// before testing t's size. On failure out keeps its value.
bool ReadDigits(std::string_view t, size_t at, size_t n, int& out) {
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
  // The length test must come before t[4] and t[7] are read. Text of exactly 10 characters skips
  // the time part and keeps the default midnight.
  if (!ReadDigits(t, 0, 4, d.year) || t.size() < 10 || t[4] != '-' || !ReadDigits(t, 5, 2, d.month) ||
      t[7] != '-' || !ReadDigits(t, 8, 2, d.day)) {
    return false;
  }
  if (t.size() > 10) {
    if (t.size() < 19 || (t[10] != ' ' && t[10] != 'T') || !ReadDigits(t, 11, 2, d.hour) ||
        t[13] != ':' || !ReadDigits(t, 14, 2, d.minute) || t[16] != ':' ||
        !ReadDigits(t, 17, 2, d.second)) {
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

namespace {

// Reads a run of 1 to max digits at t[i]; exactly max when fixed.
bool Field(std::string_view t, size_t& i, int max, bool fixed, int& out, int& digits) {
  // Reading stops at max even when more digits follow, and i is left behind the last one read.
  // This is how "980315" splits into 98, 03 and 15 without separators.
  size_t from = i;
  int v = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9' && static_cast<int>(i - from) < max) {
    v = v * 10 + (t[i++] - '0');
  }
  digits = static_cast<int>(i - from);
  out = v;
  return digits > 0 && (!fixed || digits == max);
}

// Reads an optional " hh:mm:ss" (also with a fraction, dropped) from t[i] to the end.
bool TimeTail(std::string_view t, size_t i, DateTime& d, bool& hasTime) {
  hasTime = false;
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  // i stands just behind a digit, so stripping trailing blanks cannot make t shorter than i.
  if (i == t.size()) return true;
  if (t[i] != ' ') return false;
  while (i < t.size() && t[i] == ' ') ++i;
  if (!ReadDigits(t, i, 2, d.hour) || i + 8 > t.size() || t[i + 2] != ':' ||
      !ReadDigits(t, i + 3, 2, d.minute) || t[i + 5] != ':' || !ReadDigits(t, i + 6, 2, d.second)) {
    return false;
  }
  i += 8;
  if (i < t.size()) {
    if (t[i] != '.') return false;
    for (++i; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
    }
  }
  // Set only once the whole tail has been read, so a malformed time never reports true.
  hasTime = true;
  return true;
}

}  // namespace

bool ParseDateForm(std::string_view t, const DateForm& form, DateTime& out, bool& hasTime) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // Without separators nothing marks where a field ends, so each must have its full width.
  bool fixed = form.separators.empty();
  int yearMax = form.yearDigits == 2 ? 2 : 4;
  // Maps the position in the text to the field it fills, so one loop serves all three orders.
  int* slot[3];
  DateTime d;
  int yearAt = form.order == DateOrder::YMD ? 0 : 2;
  switch (form.order) {
    case DateOrder::MDY: slot[0] = &d.month; slot[1] = &d.day; slot[2] = &d.year; break;
    case DateOrder::DMY: slot[0] = &d.day; slot[1] = &d.month; slot[2] = &d.year; break;
    case DateOrder::YMD: slot[0] = &d.year; slot[1] = &d.month; slot[2] = &d.day; break;
  }
  size_t i = 0;
  char sep = 0;
  int yearDigits = 0;
  for (int k = 0; k < 3; ++k) {
    int digits = 0;
    // With separators, month and day may have one digit. The year must have its full width unless
    // yearDigits is 0; then a run of 1 to 4 is read, and the check after the loop accepts only 2
    // or 4.
    if (!Field(t, i, k == yearAt ? yearMax : 2, fixed || (k == yearAt && form.yearDigits != 0),
               *slot[k], digits)) {
      return false;
    }
    if (k == yearAt) yearDigits = digits;
    if (k < 2 && !fixed) {
      if (i >= t.size() || form.separators.find(t[i]) == std::string_view::npos) return false;
      if (sep != 0 && t[i] != sep) return false;  // one separator throughout
      sep = t[i++];
    }
  }
  // The count of digits decides, not the value: with pivot 50, "49" becomes 2049 and "50" becomes
  // 1950, while "0050" stays year 50.
  if (yearDigits == 2) d.year += d.year < form.pivot ? 2000 : 1900;
  else if (yearDigits != 4) return false;
  if (!TimeTail(t, i, d, hasTime) || !ValidDateTime(d)) return false;
  out = d;
  return true;
}

bool ParseMonthNameDate(std::string_view t, DateTime& out, bool& hasTime) {
  static const char* const kMon[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  DateTime d;
  size_t i = 0;
  int digits = 0;
  // The five characters of "-mar-" must all be present before they are indexed; the day before
  // them may have one or two digits.
  if (!Field(t, i, 2, false, d.day, digits) || i + 5 > t.size() || t[i] != '-' || t[i + 4] != '-') {
    return false;
  }
  d.month = 0;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "MAR" and "Mar" both match
    // "mar".
    for (int k = 0; k < 3; ++k) same = same && (t[i + 1 + k] | 0x20) == kMon[m][k];
    if (same) d.month = m + 1;
  }
  if (d.month == 0) return false;
  i += 5;
  // Takes exactly four digits. A fifth would be left for TimeTail, which refuses anything but a
  // blank there.
  if (!Field(t, i, 4, true, d.year, digits)) return false;
  if (!TimeTail(t, i, d, hasTime) || !ValidDateTime(d)) return false;
  out = d;
  return true;
}

std::string StoredDateText(const DateTime& d, bool withTime) {
  std::string s = FormatDateText(d);
  // The date is the first 10 characters, which holds for years of four digits, 1 to 9999 with zero
  // padding.
  if (!withTime) s.resize(10);
  return s;
}

int DayOfYear(const DateTime& d) {
  // Adds the lengths of the months before: 1 March 2000 gives 1 + 31 + 29 = 61.
  int n = d.day;
  for (int m = 1; m < d.month; ++m) n += DaysInMonth(d.year, m);
  return n;
}

int DayOfWeek(const DateTime& d) {
  // Days since 0001-01-01 (a Monday in the proleptic Gregorian calendar).
  long y = d.year - 1;
  // y counts the full years before d, and the divisions add their leap days. For 1998-03-15, y is
  // 1997: 728905 + 499 - 19 + 4 + 74 - 1 = 729462.
  long days = y * 365 + y / 4 - y / 100 + y / 400 + DayOfYear(d) - 1;
  // Day 0 is a Monday, so adding 1 before the remainder makes Sunday 0 and the last + 1 makes it
  // 1. For 729462 the remainder is 0, giving 1, a Sunday.
  return static_cast<int>((days + 1) % 7) + 1;  // 0001-01-01 -> 2 (Monday)
}

}  // namespace vtr::sim
