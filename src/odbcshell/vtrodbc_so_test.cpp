// vtrodbc_so_test.cpp - the shared library as a driver manager sees it: loaded with
// dlopen, entry points bound by name, loaded and unloaded again and again (as with
// DontDLClose=0) with nothing left running or leaking, handles checked by kind.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "util/testing/temp_dir.h"

namespace {

using AllocEnvFn = SQLRETURN (*)(SQLHENV*);
using AllocConnectFn = SQLRETURN (*)(SQLHENV, SQLHDBC*);
using FreeEnvFn = SQLRETURN (*)(SQLHENV);
using FreeConnectFn = SQLRETURN (*)(SQLHDBC);
using GetInfoFn = SQLRETURN (*)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
using LoadByOrdinalFn = int (*)();

// Linux keeps one directory per live thread under /proc/self/task, so counting the entries counts
// the threads; the names "." and ".." are skipped by their first character. The answer is -1 when
// the directory cannot be opened.
int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

class SharedLibraryTest : public vtr::test::TempDirTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the paths used below lie in the test's own folder.
    TempDirTest::SetUp();
    // The variables have to be in place before the test body calls dlopen. The debug file goes to
    // trace.log in that folder, where the test reads it back at the end.
    setenv("VANTORELINI",
           Write("vantorel.ini", "[ODBC]\nDebugFile=" + Path("trace.log") + "\n").c_str(), 1);
    setenv("ODBCSYSINI", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VANTORELINI");
    TempDirTest::TearDown();
  }
};

// A name the library does not export gives a null pointer here, not a failure; the caller has to
// check the result before calling through it.
template <class F>
F Bind(void* lib, const char* name) {
  return reinterpret_cast<F>(dlsym(lib, name));
}

TEST_F(SharedLibraryTest, LoadsBindsByNameAndUnloadsCleanlyThreeTimes) {
  // Taken before the first load, so each round is held to the count of a process that has never
  // had the library in it.
  int threadsBefore = ThreadCount();
  for (int round = 0; round < 3; ++round) {
    // RTLD_NOW resolves every function at load, so a missing symbol fails here with a dlerror text
    // and not later at the first call. RTLD_LOCAL keeps the library's symbols out of later global
    // lookups.
    void* lib = dlopen(VTR_ODBC_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto allocEnv = Bind<AllocEnvFn>(lib, "SQLAllocEnv");
    auto allocConnect = Bind<AllocConnectFn>(lib, "SQLAllocConnect");
    auto freeConnect = Bind<FreeConnectFn>(lib, "SQLFreeConnect");
    auto freeEnv = Bind<FreeEnvFn>(lib, "SQLFreeEnv");
    auto getInfo = Bind<GetInfoFn>(lib, "SQLGetInfo");
    auto loadByOrdinal = Bind<LoadByOrdinalFn>(lib, "LoadByOrdinal");
    ASSERT_TRUE(allocEnv && allocConnect && freeConnect && freeEnv && getInfo && loadByOrdinal);
    EXPECT_EQ(dlsym(lib, "SQLGetFunctions"), nullptr);  // left to the driver manager
    EXPECT_EQ(dlsym(lib, "SQLBrowseConnect"), nullptr);
    EXPECT_EQ(dlsym(lib, "net_ConfigRead"), nullptr);  // nothing of our own code
    EXPECT_EQ(loadByOrdinal(), 1);

    SQLHENV env = nullptr;
    ASSERT_EQ(allocEnv(&env), SQL_SUCCESS);
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(allocConnect(env, &dbc), SQL_SUCCESS);
    char buffer[64];
    SQLSMALLINT length = 0;
    // An environment handle handed to a connection call.
    EXPECT_EQ(getInfo(env, SQL_DRIVER_ODBC_VER, buffer, sizeof buffer, &length),
              SQL_INVALID_HANDLE);
    // The connection goes before the environment it was allocated from.
    EXPECT_EQ(freeConnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(freeEnv(env), SQL_SUCCESS);
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(ThreadCount(), threadsBefore) << "a thread outlived the unload";
  }
  // Read only after the last dlclose, so lines written during the unload are included.
  std::ifstream trace(dir_ + "/trace.log");
  std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("SQLGetInfo: returning SQL_INVALID_HANDLE"), std::string::npos) << text;
  EXPECT_NE(text.find("** normal end **"), std::string::npos);
}

}  // namespace
