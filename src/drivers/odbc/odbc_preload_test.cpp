// odbc_preload_test.cpp - loading a data source's driver library ahead of the connect: which
// names are looked up, which entries are followed, what is loaded. Each case runs in a fresh
// process (this binary started again), since a library loaded once stays in a process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "drivers/odbc/odbc_driver.h"
#include "drivers/odbc/testing/odbc_ini.h"

namespace vtr {
namespace {

constexpr const char* kChildVar = "VTR_PRELOAD_TEST_SOURCE";
constexpr const char* kLibraryVar = "VTR_PRELOAD_TEST_LIBRARY";

// In the child: preload the named source, then say whether the library is in the process.
const bool g_child = [] {
  const char* source = std::getenv(kChildVar);
  if (source == nullptr) return false;
  odbc_Preload(source);
  odbc_AwaitPreload();
  const char* library = std::getenv(kLibraryVar);
  const bool loaded = library && ::dlopen(library, RTLD_LAZY | RTLD_NOLOAD) != nullptr;
  std::fputs(loaded ? "loaded" : "not loaded", stdout);
  std::fflush(stdout);
  ::_exit(0);
}();

std::string SelfPath() {
  std::array<char, 4096> path{};
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

TEST(OdbcPreloadTest, LoadsTheLibraryTheSourceNamesAndNothingElse) {
  // The SQLite driver: a process of this binary loads it only through a connect.
  const std::string library = odbcini_SqliteDriverPath();
  ASSERT_FALSE(library.empty()) << "the SQLite ODBC driver is not installed";
  char folder[] = "/tmp/vtr_preload_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dir = folder;
  std::ofstream(dir + "/odbcinst.ini") << "[PreDriver]\nDriver = " << library << "\n";
  std::ofstream(dir + "/odbc.ini") << "[byentry]\nDriver = PreDriver\n"
                                   << "[bypath]\nDriver = " << library << "\n"
                                   << "[relative]\nDriver = libsqlite3odbc.so\n";
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"byentry", "loaded"},         // odbc.ini names an odbcinst.ini entry
      {"bypath", "loaded"},          // odbc.ini names the library itself
      {"relative", "not loaded"},    // only an absolute path is loaded
      {"missing", "not loaded"},     // no such source
      {"byentry;UID=a", "not loaded"},  // a connect text, not a name
      {"", "not loaded"},
  };
  const std::string self = SelfPath();
  ASSERT_FALSE(self.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string command = "env -i ODBCSYSINI='" + dir + "' ODBCINI='" + dir + "/odbc.ini' HOME='" +
                                dir + "' " + kChildVar + "='" + c.source + "' " + kLibraryVar + "='" +
                                library + "' '" + self + "'";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char buf[64] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_EQ(std::string(buf, n), c.expected);
  }
  for (const char* f : {"/odbcinst.ini", "/odbc.ini"}) std::remove((dir + f).c_str());
  ::rmdir(folder);
}

}  // namespace
}  // namespace vtr
