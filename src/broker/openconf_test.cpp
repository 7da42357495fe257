// openconf_test.cpp - finding and opening the rulebook.
#include "broker/openconf.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

// Runs the rulebook search and opening against real files in throw-away folders. TempDir builds a
// tree under /tmp and removes it, PathGuard swaps PATH for one test, and Real brings expected
// paths into the form realpath gives, so a linked /tmp does not upset the comparison. Most
// searches pass the exePath argument in place of the running program; BesideTheRunningProgram
// leaves it out to use the real one. The last test turns the program's exit into an exception so
// that the fatal path can be observed.
struct TempDir {
  TempDir() {
    // mkdtemp writes the final name into its argument, so this must be a writable array.
    char tmpl[] = "/tmp/vtr-openconf-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Missing folders in rel are made first: "bin/vtrbroker.ini" creates bin. The default text
  // hardly matters to the search tests, as FindConfigFile does not read the contents.
  std::string Make(const std::string& rel, const char* text = "[Mapping Rules]\n") const {
    std::string p = path + "/" + rel;
    std::string dir = p.substr(0, p.rfind('/'));
    std::system(("mkdir -p '" + dir + "'").c_str());
    std::ofstream(p) << text;
    return p;
  }
  std::string path;
};

// Restores PATH when it goes.
struct PathGuard {
  explicit PathGuard(const std::string& value) {
    const char* old = std::getenv("PATH");
    had = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv gave.
    if (had) saved = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathGuard() {
    if (had)
      ::setenv("PATH", saved.c_str(), 1);
    else
      ::unsetenv("PATH");
  }
  // Tells an unset PATH from an empty one, so the destructor restores the right state.
  bool had;
  std::string saved;
};

// Gives "" for a path that does not exist. The table in Choices takes "" as an expected failure,
// so the files must be made before Real is called on them.
std::string Real(const std::string& p) {
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

TEST(FindConfigFile, Choices) {
  TempDir dir;
  const std::string beside = dir.Make("bin/vtrbroker.ini");
  const std::string decoy = dir.Make("decoy/vtrbroker.ini");
  const std::string named = dir.Make("etc/other.ini");
  // The decoy lies first in PATH, so a search that went there too early would show up as a wrong
  // result; only the "PATH fallback" row may find it.
  PathGuard path(dir.path + "/decoy:/usr/bin");
  const std::string exe = dir.path + "/bin/vtrbroker";

  const struct {
    const char* what;
    std::string argv0;
    std::string path;
    // Borrowed from `exe`, which must outlive the table; "" stands for a program file that could
    // not be read.
    const char* exe;
    std::string want;  // expected full path, or "" for failure
    const char* error;
  } cases[] = {
      // beside the program, whatever PATH holds and argv[0] says
      {"beside", "vtrbroker", "", exe.c_str(), Real(beside), nullptr},
      {"beside, argv0 elsewhere", "/somewhere/else/vtrbroker", "", exe.c_str(), Real(beside),
       nullptr},
      // an explicit path wins; '\' counts as '/'
      {"explicit", "vtrbroker", named, exe.c_str(), Real(named), nullptr},
      {"backslashes", "vtrbroker", dir.path + "\\etc\\other.ini", exe.c_str(), Real(named),
       nullptr},
      {"explicit missing", "vtrbroker", dir.path + "/nope.ini", exe.c_str(), "",
       "unable to find the configuration file "},
      // the program's folder unknown: argv[0]'s folder, else PATH
      {"argv0 folder", dir.path + "/bin/vtrbroker", "", "", Real(beside), nullptr},
      {"PATH fallback", "vtrbroker", "", "", Real(decoy), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string full, error;
    int r = FindConfigFile(c.argv0.c_str(), c.path.c_str(), &full, &error, c.exe);
    if (c.want.empty()) {
      EXPECT_EQ(r, -1);
      // rfind from position 0 is a prefix test; the rest of the message holds the temporary
      // folder's name.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      ASSERT_EQ(r, 0) << error;
      EXPECT_EQ(full, c.want);
    }
  }
}

TEST(FindConfigFile, NotInPath) {
  TempDir dir;
  // The first folder exists without a rulebook and the second does not exist, so both ways for a
  // candidate to fail are covered.
  PathGuard path(dir.path + ":" + dir.path + "/none");
  std::string full, error;
  EXPECT_EQ(FindConfigFile("vtrbroker", nullptr, &full, &error, ""), -1);
  EXPECT_EQ(error, "unable to find the configuration file vtrbroker.ini in PATH");
}

// The real /proc/self/exe: the rulebook beside the test program is found while a decoy in
// a PATH directory (here the current directory, '.') is ignored.
TEST(FindConfigFile, BesideTheRunningProgram) {
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string self(exe, size_t(n));
  const std::string beside = self.substr(0, self.rfind('/') + 1) + "vtrbroker.ini";
  TempDir dir;
  dir.Make("vtrbroker.ini");
  PathGuard path(dir.path + ":.");
  { std::ofstream(beside) << "[Mapping Rules]\n"; }
  std::string full, error;
  int r = FindConfigFile("vtrbroker", nullptr, &full, &error);
  // Resolved while the file still exists. The unlink comes before the assertions, so a failed one
  // does not leave a rulebook beside the test program.
  std::string expected = Real(beside);
  ::unlink(beside.c_str());
  ASSERT_EQ(r, 0) << error;
  EXPECT_EQ(full, expected);
  EXPECT_EQ(ServiceDefaultConfigPath(), self + ".ini");
}

// An installed program, <prefix>/sbin/rulecheck, finds the installed rulebook
// <prefix>/etc/vantorel/vtrbroker.ini when none lies beside it; one beside it still wins.
TEST(FindConfigFile, AnInstalledProgramFindsTheInstalledRulebook) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.path + "/sbin").c_str(), 0755), 0);
  std::string full, error;
  // The program file itself is never created: only the folder part of this text is used.
  const std::string exe = dir.path + "/sbin/rulecheck";
  const std::string installed = dir.path + "/etc/vantorel/vtrbroker.ini";
  EXPECT_EQ(FindConfigFile("rulecheck", nullptr, &full, &error, exe.c_str()), -1);
  EXPECT_EQ(error, "unable to find the configuration file " + dir.path +
                       "/sbin/vtrbroker.ini nor " + installed);
  ASSERT_EQ(::mkdir((dir.path + "/etc").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir.path + "/etc/vantorel").c_str(), 0755), 0);
  { std::ofstream(installed) << "[Mapping Rules]\n"; }
  ASSERT_EQ(FindConfigFile("rulecheck", nullptr, &full, &error, exe.c_str()), 0) << error;
  EXPECT_EQ(full, Real(installed));
  const std::string beside = dir.path + "/sbin/vtrbroker.ini";
  { std::ofstream(beside) << "[Mapping Rules]\n"; }
  // The same call as before; only the new file beside the program changes the answer.
  ASSERT_EQ(FindConfigFile("rulecheck", nullptr, &full, &error, exe.c_str()), 0) << error;
  EXPECT_EQ(full, Real(beside));
}

struct ExitCalled {
  int status;
};

TEST(OpenConfigFile, OpensOrEndsTheProgram) {
  TempDir dir;
  const std::string rb = dir.Make("rb.ini", "[Protocol TCP]\nBrokerPort = 60123\n");
  std::string full = OpenConfigFile("vtrbroker", rb.c_str());
  EXPECT_EQ(full, Real(rb));
  ASSERT_NE(ConfigReader(), nullptr);
  // Shows that the program-wide reader really reads the file, not merely that a pointer was set.
  EXPECT_EQ(ini_Find(ConfigReader(), "Protocol TCP", "BrokerPort"), 0);
  CloseConfigFile();
  EXPECT_EQ(ConfigReader(), nullptr);

  // OpenConfigFile would go on after a ProgramExit that returned, so the hook throws to leave it.
  // The ADD_FAILURE below is reached only if no exit was asked for.
  ut_SetProgramExit([](int status) { throw ExitCalled{status}; });
  try {
    OpenConfigFile("vtrbroker", (dir.path + "/missing.ini").c_str());
    ADD_FAILURE() << "did not end the program";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.status, 1);
  }
  // Takes the throwing hook out again so that it does not reach later tests.
  ut_SetProgramExit(nullptr);
}

}  // namespace
}  // namespace vtr
