// ifx_types_test.cpp - the face's own value codecs held to the engine's general ones over the
// boundary values of each type: day numbers to the calendar, date-time literals to the engine's
// date text, formatted dates to the engine's date forms, DECIMAL values kept as doubles to the
// exact texts.
#include "informix/ifx_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "informix/ifx.h"
#include "informix/ifx_sql.h"

namespace {

using namespace vtr::sim;
using namespace vtr::sim::ifx;

struct Ymd {
  int y, m, d;
};

// The boundary days: the first and last of the years, of leap and plain Februaries, of
// centuries, of months of 30 and 31 days, and the days just past each.
const Ymd kDays[] = {
    {1, 1, 1},     {1, 12, 31},   {9999, 12, 31}, {9999, 1, 1},   {1899, 12, 31}, {1900, 1, 1},
    {1900, 2, 28}, {1900, 2, 29}, {1900, 3, 1},   {2000, 2, 29},  {2000, 2, 30},  {2004, 2, 29},
    {2100, 2, 29}, {2001, 4, 30}, {2001, 4, 31},  {2001, 1, 31},  {2001, 1, 32},  {1999, 12, 31},
    {2000, 1, 1},  {1752, 9, 3},  {1582, 10, 10}, {4, 2, 29},     {400, 2, 29},   {0, 1, 1},
    {0, 12, 31},   {10000, 1, 1}, {2001, 0, 1},   {2001, 13, 1},  {2001, 6, 0},   {-1, 6, 1},
};

// A day number is the day's place in the engine's calendar: valid exactly when the engine's
// date is, one more for each next day, its weekday the engine's (day 0, 1899-12-31, a Sunday),
// and the day it names back again.
TEST(IfxTypes, DayNumbersAreTheCalendarsDays) {
  for (const Ymd& c : kDays) {
    DateTime dt;
    dt.year = c.y;
    dt.month = c.m;
    dt.day = c.d;
    int32_t n = 0;
    const bool valid = ValidDateTime(dt);
    ASSERT_EQ(DayNumber(c.y, c.m, c.d, n), valid) << c.y << "-" << c.m << "-" << c.d;
    const int16_t mdy[3] = {static_cast<int16_t>(c.m), static_cast<int16_t>(c.d),
                            static_cast<int16_t>(c.y)};
    ifx_date jul = 77;
    const int32_t rc = rmdyjul(mdy, &jul);
    EXPECT_EQ(rc == 0, valid) << c.y << "-" << c.m << "-" << c.d;
    if (!valid) {
      EXPECT_EQ(jul, 77);
      continue;
    }
    EXPECT_EQ(jul, n);
    EXPECT_EQ(((n % 7) + 7) % 7 + 1, DayOfWeek(dt)) << c.y << "-" << c.m << "-" << c.d;
    int y = 0, m = 0, d = 0;
    FromDayNumber(n, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    int16_t back[3] = {};
    ASSERT_EQ(rjulmdy(n, back), 0);
    EXPECT_EQ(back[0] * 100 + back[1], c.m * 100 + c.d);
    EXPECT_EQ(back[2], c.y);
  }
  // Every year's first day follows the last day of the year before, and each year has the
  // engine's days; past the calendar's ends a day number names no date.
  int32_t prev = 0;
  ASSERT_TRUE(DayNumber(1, 1, 1, prev));
  int16_t mdy[3];
  EXPECT_EQ(rjulmdy(prev - 1, mdy), -1204);
  for (int y = 1; y <= 9999; ++y) {
    int32_t first = 0, last = 0;
    ASSERT_TRUE(DayNumber(y, 1, 1, first));
    ASSERT_TRUE(DayNumber(y, 12, 31, last));
    if (y > 1) ASSERT_EQ(first, prev + 1) << y;
    ASSERT_EQ(last - first + 1, IsLeapYear(y) ? 366 : 365) << y;
    prev = last;
  }
  EXPECT_EQ(rjulmdy(prev + 1, mdy), -1204);
}

// The literal form of YEAR TO SECOND (and YEAR TO DAY, YEAR TO FRACTION) is the engine's date
// text: a text is read exactly when the engine reads it, and written back as the engine writes
// it.
TEST(IfxTypes, DateTimeLiteralsAreTheEngineDateTexts) {
  const char* stamps[] = {
      "0001-01-01 00:00:00", "9999-12-31 23:59:59", "2000-02-29 00:00:00", "1900-02-29 00:00:00",
      "1900-02-28 23:59:59", "2001-04-30 12:00:00", "2001-04-31 12:00:00", "2001-12-31 23:59:59",
      "2001-01-01 24:00:00", "2001-01-01 23:60:00", "2001-01-01 23:59:60", "2001-00-01 00:00:00",
      "2001-13-01 00:00:00", "2001-01-00 00:00:00", "0000-01-01 00:00:00", "0000-12-31 23:59:59",
      "1999-12-31 23:59:59", "2000-01-01 00:00:00", "2004-02-29 06:07:08", "2100-02-29 00:00:00",
  };
  const int toSecond = MakeQualifier(IFX_TU_YEAR, IFX_TU_SECOND);
  const int toDay = MakeQualifier(IFX_TU_YEAR, IFX_TU_DAY);
  const int toFraction = MakeQualifier(IFX_TU_YEAR, IFX_TU_SECOND + 3);
  for (const char* stamp : stamps) {
    DateTime general;
    const bool ok = ParseDateText(stamp, general);
    DtFields f;
    EXPECT_EQ(ParseDateTime(stamp, toSecond, f) == 0, ok) << stamp;
    if (ok) {
      EXPECT_EQ(FormatDateTime(f, toSecond), FormatDateText(general)) << stamp;
    }
    const std::string day(stamp, 10);
    DateTime generalDay;
    const bool dayOk = ParseDateText(day, generalDay);
    EXPECT_EQ(ParseDateTime(day, toDay, f) == 0, dayOk) << day;
    if (dayOk) {
      EXPECT_EQ(FormatDateTime(f, toDay), StoredDateText(generalDay, false)) << day;
    }
    const std::string frac = std::string(stamp) + ".500";
    EXPECT_EQ(ParseDateTime(frac, toFraction, f) == 0, ok) << frac;
    if (ok) {
      EXPECT_EQ(FormatDateTime(f, toFraction), FormatDateText(general) + ".500") << frac;
    }
    // What dtcvasc takes, dttoasc gives back unchanged.
    dtime_t v{};
    v.dt_qual = static_cast<int16_t>(toSecond);
    EXPECT_EQ(dtcvasc(stamp, &v) == 0, ok) << stamp;
    if (ok) {
      char text[32];
      ASSERT_EQ(dttoasc(&v, text), 0) << stamp;
      EXPECT_EQ(std::string(text), FormatDateText(general));
    }
  }
}

// A date read by a format is the date the engine's reading of the same form gives: the same
// texts taken, the same day.
TEST(IfxTypes, FormattedDatesAreTheEngineDateForms) {
  struct Form {
    const char* format;
    DateForm general;
  };
  const Form forms[] = {{"mm/dd/yyyy", {DateOrder::MDY, "/", 4}},
                        {"dd/mm/yyyy", {DateOrder::DMY, "/", 4}},
                        {"yyyy/mm/dd", {DateOrder::YMD, "/", 4}}};
  for (const Form& form : forms) {
    for (const Ymd& c : kDays) {
      if (c.y < 0 || c.y > 9999 || c.m < 0 || c.d < 0) continue;  // no text of the form
      char text[32];
      const std::string_view fmt = form.format;
      if (fmt[0] == 'm') std::snprintf(text, sizeof text, "%02d/%02d/%04d", c.m, c.d, c.y);
      if (fmt[0] == 'd') std::snprintf(text, sizeof text, "%d/%d/%04d", c.d, c.m, c.y);
      if (fmt[0] == 'y') std::snprintf(text, sizeof text, "%04d/%02d/%d", c.y, c.m, c.d);
      DateTime general;
      bool hasTime = false;
      const bool ok = ParseDateForm(text, form.general, general, hasTime);
      ifx_date n = 5;
      EXPECT_EQ(rdefmtdate(&n, form.format, text) == 0, ok) << form.format << " " << text;
      if (!ok) continue;
      int32_t want = 0;
      ASSERT_TRUE(DayNumber(general.year, general.month, general.day, want));
      EXPECT_EQ(n, want) << text;
    }
  }
}

// A DECIMAL or MONEY column kept as a double stores the number its exact text is, and takes a
// value exactly when the exact column does and SQLite keeps its digits.
TEST(IfxTypes, DecimalsKeptAsDoublesAreTheExactTexts) {
  const char* numbers[] = {
      "0",      "-0",       "0.00",     "0.005",     "-0.005",    "0.004999",  "999.99",
      "999.994", "999.995", "-999.995", "-999.99",   "1e2",       "1.5E-3",    "  12.5  ",
      "99999999999999.99", "999999999999999.9", "12345678901234567890", "1e-130", "1e125",
      "abc",    "",         "1.2.3",    "0.000000000000000000000000000000015",
  };
  const IfxType types[] = {{IFX_SQLDECIMAL, 5 * 256 + 2},   {IFX_SQLDECIMAL, 16 * 256 + 2},
                           {IFX_SQLMONEY, 17 * 256 + 2},    {IFX_SQLDECIMAL, 32 * 256 + 0},
                           {IFX_SQLDECIMAL, 32 * 256 + 30}, {IFX_SQLDECIMAL, 1 * 256 + 0}};
  for (const IfxType& t : types) {
    const int p = t.collength >> 8, s = t.collength & 0xff;
    for (const char* number : numbers) {
      std::string asDouble, exactText;
      Value d, exact;
      const int rcDouble = DecimalToStore(number, t, asDouble, d, false);
      const int rcExact = DecimalToStore(number, t, exactText, exact, true);
      std::string stored;
      const DecimalFit fit = StoredDecimal(number, p, s, stored);
      Value n;
      if (!ParseNumber(number, n)) {
        EXPECT_EQ(rcDouble, 1) << number;
        EXPECT_EQ(rcExact, 1) << number;
        continue;
      }
      EXPECT_EQ(rcExact == 0, fit == DecimalFit::Fits) << number << " " << p << "," << s;
      if (rcExact != 0) {
        EXPECT_EQ(rcDouble, rcExact) << number;
        continue;
      }
      EXPECT_EQ(exact.s, stored) << number;
      if (rcDouble != 0) {
        EXPECT_GT(SignificantDigits(stored), kMaxExactDigits) << number << " " << p << "," << s;
        continue;
      }
      Value fromText;
      ASSERT_TRUE(ParseNumber(stored, fromText)) << stored;
      const double a = d.type == ValueType::Integer ? static_cast<double>(d.i) : d.r;
      const double b = fromText.type == ValueType::Integer ? static_cast<double>(fromText.i)
                                                            : fromText.r;
      EXPECT_EQ(a, b) << number << " " << p << "," << s;
      EXPECT_EQ(asDouble, stored) << number;
    }
  }
}

}  // namespace
