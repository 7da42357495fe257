// Tests of the own environment list: set, replace, remove, the 1023-character bound,
// copies that leave the own list alone, and /usr/bin/env started with the list.
#include "util/env.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace vtr {
namespace {

// The "=" is part of the comparison, so VTR_UT_A does not count an entry such as VTR_UT_AB=x.
size_t CountName(const std::vector<std::string>& env, const std::string& name) {
  return size_t(std::count_if(env.begin(), env.end(), [&](const std::string& e) {
    return e.compare(0, name.size() + 1, name + "=") == 0;
  }));
}

// Runs /usr/bin/env -0 with envp and answers its entries.
std::vector<std::string> RunEnv(const EnvBlock& block) {
  std::vector<std::string> out;
  int fds[2];
  // Failures answer an empty list, which the callers notice because they compare it with a list
  // holding at least one entry.
  if (pipe(fds) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // With -0 each entry ends in a zero byte instead of a newline, so a value containing newlines
  // stays one entry.
  char arg0[] = "env", arg1[] = "-0";
  char* argv[] = {arg0, arg1, nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/usr/bin/env", &actions, nullptr, argv, block.envp());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to be closed before reading, or read would never report the end of
  // the output and the loop would hang.
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(fds[0]);
  if (rc != 0) return out;
  int status = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block on writing and never exit.
  waitpid(pid, &status, 0);
  // For "A=1\0B=2\0" the zero at 3 yields "A=1" and moves start to 4; the zero at 7 yields "B=2".
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// The own list lives as long as the process, so names set by one test would be seen by the next
// unless removed here.
class EnvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* n : {"VTR_UT_A", "VTR_UT_B", "VTR_UT_LONG"}) ut_SetEnv(n, nullptr);
    ut_EnvMirror(true);
  }
};

TEST_F(EnvTest, SetReplaceRemove) {
  ASSERT_EQ(ut_SetEnv("VTR_UT_A", "one"), 0);
  EXPECT_STREQ(ut_GetEnv("VTR_UT_A"), "one");
  EXPECT_STREQ(getenv("VTR_UT_A"), "one");
  ASSERT_EQ(ut_SetEnv("VTR_UT_A", "two"), 0);
  auto env = ut_EnvCopy();
  EXPECT_EQ(CountName(env, "VTR_UT_A"), 1u);
  EXPECT_NE(std::find(env.begin(), env.end(), "VTR_UT_A=two"), env.end());
  EXPECT_STREQ(getenv("VTR_UT_A"), "two");

  ASSERT_EQ(ut_SetEnv("VTR_UT_A", ""), 0);  // an empty value removes
  EXPECT_EQ(ut_GetEnv("VTR_UT_A"), nullptr);
  EXPECT_EQ(getenv("VTR_UT_A"), nullptr);
  ASSERT_EQ(ut_SetEnv("VTR_UT_B", "x"), 0);
  ASSERT_EQ(ut_SetEnv("VTR_UT_B", nullptr), 0);  // so does a null one
  EXPECT_EQ(CountName(ut_EnvCopy(), "VTR_UT_B"), 0u);
  EXPECT_EQ(ut_SetEnv("VTR_UT_B", nullptr), 0);  // removing an absent name is fine
}

TEST_F(EnvTest, EntryLengthBoundAndBadNames) {
  const std::string name = "VTR_UT_LONG";
  // The name has 11 characters, so the value gets 1011; one more makes 1024 and is refused before
  // the list or the C library's environment changes.
  std::string fits(1023 - name.size() - 1, 'v');  // "NAME=" + value = 1023
  ASSERT_EQ(ut_SetEnv(name.c_str(), fits.c_str()), 0);
  EXPECT_EQ(ut_GetEnv(name.c_str()), fits);
  std::string over = fits + "v";
  EXPECT_EQ(ut_SetEnv(name.c_str(), over.c_str()), -1);
  EXPECT_EQ(ut_GetEnv(name.c_str()), fits);  // unchanged
  EXPECT_EQ(getenv(name.c_str()), fits);

  EXPECT_EQ(ut_SetEnv(nullptr, "x"), -1);
  EXPECT_EQ(ut_SetEnv("", "x"), -1);
  EXPECT_EQ(ut_SetEnv("A=B", "x"), -1);
}

TEST_F(EnvTest, ChangingACopyLeavesTheOwnListAlone) {
  ASSERT_EQ(ut_SetEnv("VTR_UT_A", "own"), 0);
  auto copy = ut_EnvCopy();
  ASSERT_EQ(ut_EnvSet(copy, "VTR_UT_A", "child"), 0);
  ASSERT_EQ(ut_EnvSet(copy, "VTR_UT_B", "only-child"), 0);
  // The entry would take 8 + 1 + 2000 = 2009 characters, so the copy keeps "only-child".
  EXPECT_EQ(ut_EnvSet(copy, "VTR_UT_B", std::string(2000, 'x').c_str()), -1);
  EXPECT_STREQ(ut_GetEnv("VTR_UT_A"), "own");
  EXPECT_EQ(ut_GetEnv("VTR_UT_B"), nullptr);
  EXPECT_EQ(CountName(copy, "VTR_UT_A"), 1u);
}

TEST_F(EnvTest, StartedProgramSeesExactlyTheList) {
  ASSERT_EQ(ut_SetEnv("VTR_UT_A", "seen by the child"), 0);
  ASSERT_EQ(ut_SetEnv("HOME", "/nonexistent/vtr-home"), 0);  // a replaced entry
  auto env = ut_EnvCopy();
  // Vector equality also checks the order. The temporary block lives until the whole expression
  // ends, so its pointers hold while the child is started.
  EXPECT_EQ(RunEnv(EnvBlock(env)), env);

  auto copy = env;
  ut_EnvSet(copy, "VTR_UT_B", "copy only");
  ut_EnvSet(copy, "VTR_UT_A", nullptr);
  auto seen = RunEnv(EnvBlock(copy));
  EXPECT_EQ(seen, copy);
  EXPECT_EQ(CountName(seen, "VTR_UT_A"), 0u);
  EXPECT_EQ(CountName(seen, "VTR_UT_B"), 1u);
}

TEST_F(EnvTest, MirrorOffKeepsTheCLibraryEnvironment) {
  ut_EnvMirror(false);
  ASSERT_EQ(ut_SetEnv("VTR_UT_A", "list only"), 0);
  EXPECT_STREQ(ut_GetEnv("VTR_UT_A"), "list only");
  // This relies on earlier tests having removed the name with the mirror still on, which took it
  // out of the C library's environment too.
  EXPECT_EQ(getenv("VTR_UT_A"), nullptr);
}

}  // namespace
}  // namespace vtr
