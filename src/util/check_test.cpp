// check_test.cpp - a failed check stops a checking build at the fault; in a plain build
// VTR_DCHECK leaves its condition unevaluated and VTR_DCHECK_OR logs and answers.
#include "util/check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/log.h"

namespace vtr {
namespace {

int Guarded(int value, int* evaluations) {
  VTR_DCHECK_OR(++*evaluations > 0 && value >= 0, "a count is never negative", return -1);
  return value * 2;
}

TEST(CheckTest, AHeldCheckChangesNothing) {
  int evaluations = 0;
  VTR_DCHECK(++evaluations > 0, "always true");
  EXPECT_EQ(evaluations, ut_ChecksOn() ? 1 : 0);  // off: compiled, never evaluated
  EXPECT_EQ(Guarded(21, &evaluations), 42);
}

// One test for both builds: each does what its kind of build must.
TEST(CheckDeathTest, AFailedCheckStopsACheckingBuildAndIsLoggedAndAnsweredInAPlainOne) {
  int evaluations = 0;
  if (ut_ChecksOn()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(VTR_DCHECK(1 + 1 == 3, "arithmetic holds"),
                 "check failed: 1 \\+ 1 == 3: arithmetic holds");
    EXPECT_DEATH(Guarded(-1, &evaluations), "a count is never negative");
    return;
  }
  VTR_DCHECK(1 + 1 == 3, "compiled out");  // nothing happens
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  logmsg_ResetSinks();
  logmsg_AddFile(log, LOG_ERROR, ~0u, 0);
  EXPECT_EQ(Guarded(-1, &evaluations), -1);
  EXPECT_EQ(evaluations, 1);
  logmsg_ResetSinks();
  std::rewind(log);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
  std::fclose(log);
  EXPECT_NE(std::string(line).find("check failed: ++*evaluations > 0 && value >= 0: a count is "
                                   "never negative"),
            std::string::npos)
      << line;
}

void PassTheBound() {
  VTR_BOUND("check_test.bound");
}

// A checking build counts each pass of a mark and writes its name once per process to the
// file VTR_BOUNDS_FILE names; a plain build does neither.
TEST(CheckTest, BoundMarksAreCountedAndWrittenOncePerProcess) {
  std::string dir = (std::filesystem::temp_directory_path() / "vtr-bounds-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string file = dir + "/bounds";
  ASSERT_EQ(::setenv("VTR_BOUNDS_FILE", file.c_str(), 1), 0);
  const uint64_t before = ut_BoundCount("check_test.bound");
  for (int i = 0; i < 3; ++i) PassTheBound();
  ::unsetenv("VTR_BOUNDS_FILE");
  EXPECT_EQ(ut_BoundCount("check_test.bound") - before, ut_ChecksOn() ? 3u : 0u);
  EXPECT_EQ(ut_BoundCount("check_test.never"), 0u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), ut_ChecksOn() && before == 0 ? "check_test.bound\n" : "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vtr
