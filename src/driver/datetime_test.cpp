// Tests of the date, time and timestamp literal parsers: values, nanosecond fractions and
// the validity answer.
#include "driver/datetime.h"

#include <gtest/gtest.h>

namespace vtr {
namespace {

// Table-driven checks of the three literal parsers. A row pairs a text with the expected answer
// and the expected fields, and the loops compare both, because a parser fills its output even when
// it answers false. A refused row therefore also pins which parts were read before the walk
// stopped. Null text and null output are checked apart from the tables.
struct TsCase {
  const char* text;
  bool valid;
  SqlTimestamp value;
};

TEST(UtParseTimestamp, Table) {
  // "1997-03-04 05" reads four parts and is refused although hour 5 is in range; adding ":06"
  // makes five parts and passes with second 0. The twenty-digit year saturates while it is read
  // and is judged before narrowing, so it fails as above 9999 and is stored as 65535.
  const TsCase cases[] = {
      {"'1997-03-04 05:06:07.25'", true, {1997, 3, 4, 5, 6, 7, 250000000}},
      {"1997-03-04 05:06:07.5", true, {1997, 3, 4, 5, 6, 7, 500000000}},
      {"1997-03-04 05:06:07.05", true, {1997, 3, 4, 5, 6, 7, 50000000}},
      {"1997-03-04 05:06:07.123456789", true, {1997, 3, 4, 5, 6, 7, 123456789}},
      {"1997-03-04 05:06:07.1234567891", true, {1997, 3, 4, 5, 6, 7, 123456789}},  // cut
      {"1997/03/04-05:06:07", true, {1997, 3, 4, 5, 6, 7, 0}},
      {"1997-03-04", true, {1997, 3, 4, 0, 0, 0, 0}},
      {"1997-03-04 05:06", true, {1997, 3, 4, 5, 6, 0, 0}},
      {"1997-03-04 05", false, {1997, 3, 4, 5, 0, 0, 0}},
      {"1997-13-01 00:00:00", false, {1997, 13, 1, 0, 0, 0, 0}},
      {"1997-02-30 00:00:00", false, {1997, 2, 30, 0, 0, 0, 0}},
      {"1996-02-29 00:00:00", true, {1996, 2, 29, 0, 0, 0, 0}},
      {"1900-02-29", false, {1900, 2, 29, 0, 0, 0, 0}},
      {"2000-02-29", true, {2000, 2, 29, 0, 0, 0, 0}},
      {"1997-03-04 25:00:00", false, {1997, 3, 4, 25, 0, 0, 0}},
      {"1997-03-04 23:60:00", false, {1997, 3, 4, 23, 60, 0, 0}},
      {"1997-03-04 23:59:61", true, {1997, 3, 4, 23, 59, 61, 0}},
      {"1997-03-04 23:59:62", false, {1997, 3, 4, 23, 59, 62, 0}},
      {"", false, {0, 0, 0, 0, 0, 0, 0}},
      {"99999999999999999999-01-01", false, {65535, 1, 1, 0, 0, 0, 0}},
  };
  for (const TsCase& c : cases) {
    SqlTimestamp ts{};
    EXPECT_EQ(ut_ParseTimestamp(&ts, c.text), c.valid) << c.text;
    EXPECT_EQ(ts.year, c.value.year) << c.text;
    EXPECT_EQ(ts.month, c.value.month) << c.text;
    EXPECT_EQ(ts.day, c.value.day) << c.text;
    EXPECT_EQ(ts.hour, c.value.hour) << c.text;
    EXPECT_EQ(ts.minute, c.value.minute) << c.text;
    EXPECT_EQ(ts.second, c.value.second) << c.text;
    EXPECT_EQ(ts.fraction, c.value.fraction) << c.text;
  }
  // The fields start nonzero, so the zeros below show that a null text still overwrites the
  // output.
  SqlTimestamp ts{1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(ut_ParseTimestamp(&ts, nullptr));
  EXPECT_EQ(ts.year, 0);
  EXPECT_EQ(ts.fraction, 0u);
}

struct DateCase {
  const char* text;
  bool valid;
  SqlDate value;
};

TEST(UtParseDate, Table) {
  // "1997.03.05" stops at the first point, which is not a date separator, so month and day stay 0.
  // "-03-05" has no leading digit and reads no part.
  const DateCase cases[] = {
      {"'1997-03-05'", true, {1997, 3, 5}}, {"1997/3/5", true, {1997, 3, 5}},
      {"1997-13-01", false, {1997, 13, 1}}, {"1997-02-30", false, {1997, 2, 30}},
      {"1997-04-31", false, {1997, 4, 31}}, {"1997-03", false, {1997, 3, 0}},
      {"1997.03.05", false, {1997, 0, 0}},  {"-03-05", false, {0, 0, 0}},
  };
  for (const DateCase& c : cases) {
    SqlDate d{};
    EXPECT_EQ(ut_ParseDate(&d, c.text), c.valid) << c.text;
    EXPECT_EQ(d.year, c.value.year) << c.text;
    EXPECT_EQ(d.month, c.value.month) << c.text;
    EXPECT_EQ(d.day, c.value.day) << c.text;
  }
  EXPECT_TRUE(ut_ParseDate(nullptr, "2024-02-29"));
}

struct TimeCase {
  const char* text;
  bool valid;
  SqlTime value;
};

TEST(UtParseTime, Table) {
  // Two parts are enough, so "13:05" passes with second 0, while "13" is refused for its missing
  // minute. The empty text gives the same zeros as "00:00:00"; only the count of parts read tells
  // them apart.
  const TimeCase cases[] = {
      {"'13:05:09'", true, {13, 5, 9}}, {"00:00:00", true, {0, 0, 0}},
      {"25:00:00", false, {25, 0, 0}},  {"23:60:00", false, {23, 60, 0}},
      {"13:05", true, {13, 5, 0}},      {"13", false, {13, 0, 0}},
      {"", false, {0, 0, 0}},
  };
  for (const TimeCase& c : cases) {
    SqlTime t{};
    EXPECT_EQ(ut_ParseTime(&t, c.text), c.valid) << c.text;
    EXPECT_EQ(t.hour, c.value.hour) << c.text;
    EXPECT_EQ(t.minute, c.value.minute) << c.text;
    EXPECT_EQ(t.second, c.value.second) << c.text;
  }
}

}  // namespace
}  // namespace vtr
