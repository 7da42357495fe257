// Tests of the time-out scaling by VTR_TIMEOUT_SCALE: the percentage, its floor of 1,
// malformed values, the least result of 1 and saturation.
#include "util/timeout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vtr {
namespace {

class TimeoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("VTR_TIMEOUT_SCALE");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_)
      setenv("VTR_TIMEOUT_SCALE", old_.c_str(), 1);
    else
      unsetenv("VTR_TIMEOUT_SCALE");
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(TimeoutTest, ScaleTable) {
  struct Case {
    const char* scale;  // null: unset
    int64_t nominal;
    int64_t ms;
  };
  const Case cases[] = {
      {nullptr, 5000, 5000},
      {"100", 5000, 5000},
      {"50", 5000, 2500},
      {"10", 5000, 500},
      {"1", 10, 1},     // at least 1
      {"0", 5000, 50},  // below 1 counts as 1
      {"-20", 5000, 50},
      {"abc", 5000, 5000},  // not a number: 100
      {"50x", 5000, 5000},
      {"", 5000, 5000},
      {"300", 5000, 15000},
      {"10", 0, 0},                        // "do not wait" stays
      {"10", -1, -1},                      // "for ever" stays
      {"1000", INT64_MAX / 2, INT64_MAX},  // saturates
  };
  for (const Case& c : cases) {
    if (c.scale)
      setenv("VTR_TIMEOUT_SCALE", c.scale, 1);
    else
      unsetenv("VTR_TIMEOUT_SCALE");
    EXPECT_EQ(ut_TimeoutMs(c.nominal), c.ms) << (c.scale ? c.scale : "unset") << " " << c.nominal;
  }
}

TEST_F(TimeoutTest, Seconds) {
  setenv("VTR_TIMEOUT_SCALE", "10", 1);
  EXPECT_EQ(ut_TimeoutSec(90), 9);
  EXPECT_EQ(ut_TimeoutSec(5), 1);  // 0.5 s rounds down, but never below 1
  EXPECT_EQ(ut_TimeoutSec(0), 0);
  setenv("VTR_TIMEOUT_SCALE", "400", 1);
  EXPECT_EQ(ut_TimeoutSec(INT32_MAX / 2), INT32_MAX);
}

}  // namespace
}  // namespace vtr
