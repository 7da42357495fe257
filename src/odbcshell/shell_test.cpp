// shell_test.cpp - the dispatcher and the driver's shell through the exported entry
// points (linked statically): trace file lines and its safety rules, the load and unload
// boxes, a refused load, invalid handles, that a password never reaches the trace, and that
// no exception leaves an entry point.
#include "odbcshell/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/trace.h"
#include "odbcshell/dialog.h"
#include "odbcshell/drvcfg.h"
#include "odbcshell/test_folder.h"

namespace vtr {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestFolder();
    ASSERT_FALSE(dir_.empty());
    trace_ = dir_ + "/trace.log";
    settings_ = dir_ + "/vantorel.ini";
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
    setenv(kSettingsEnvName, settings_.c_str(), 1);
    setenv("VTR_TIMEOUT_SCALE", "5", 1);
    std::ofstream(dir_ + "/odbc.ini")
        << "[src]\nDriver=Vantorel\nServerType=test\nHost=127.0.0.1\n";
    dlg_SetProvider(&boxes_);
  }
  void TearDown() override {
    shell_Detach();
    dlg_SetProvider(nullptr);
    unsetenv(kSettingsEnvName);
    unsetenv("VTR_TIMEOUT_SCALE");
    std::system(("rm -rf " + dir_).c_str());
  }
  void Settings(const std::string& odbc, const std::string& extra = "") {
    std::ofstream(settings_) << "[ODBC]\n" << odbc << "\n" << extra;
  }

  std::string dir_, trace_, settings_;
  ScriptedDialogProvider boxes_;
};

TEST_F(DispatchTest, TraceShowsCallAndResultLinesWithTheirGoldenForms) {
  Settings("DebugFile=" + trace_);
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  ASSERT_NE(dbc, nullptr);
  // An environment handle given to a connection call, and made-up handles.
  EXPECT_EQ(SQLDisconnect(env), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLDisconnect(reinterpret_cast<SQLHDBC>(uintptr_t{1} << 40)), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeStmt(dbc, SQL_CLOSE), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);  // the last environment: unload
  EXPECT_FALSE(shell_Attached());

  struct stat st {};
  ASSERT_EQ(stat(trace_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> l = Lines(ReadAll(trace_));
  ASSERT_GE(l.size(), 8u);
  EXPECT_EQ(l[0].rfind("** Vantorel ODBC Trace file for ", 0), 0u) << l[0];
  EXPECT_EQ(l[1].rfind("** started on ", 0), 0u) << l[1];
  EXPECT_EQ(l[2], "");
  EXPECT_EQ(l[3], "SQLAllocEnv");  // no handle
  EXPECT_EQ(l[4].rfind("phenv=0x", 0), 0u) << l[4];
  EXPECT_EQ(l[5], "SQLAllocEnv: returning SQL_SUCCESS");
  EXPECT_EQ(l.back(), "** normal end **");
  auto find = [&](const std::string& prefix) {
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i].rfind(prefix, 0) == 0) return i;
    return l.size();
  };
  size_t freeEnv = find("SQLFreeEnv hEnv=");
  ASSERT_LT(freeEnv + 2, l.size());
  EXPECT_EQ(l[freeEnv + 1], "");  // the environment line ends in a line feed of its own
  EXPECT_EQ(l[freeEnv + 2], "SQLFreeEnv: returning SQL_SUCCESS");
  size_t disc = find("SQLDisconnect hDbc=");
  ASSERT_LT(disc + 1, l.size());
  EXPECT_EQ(l[disc + 1], "SQLDisconnect: returning SQL_INVALID_HANDLE");
  size_t freeStmt = find("SQLFreeStmt hStmt=");
  ASSERT_LT(freeStmt + 1, l.size());
  EXPECT_EQ(l[freeStmt + 1], "SQLFreeStmt: returning SQL_INVALID_HANDLE");  // no argument line
}

TEST_F(DispatchTest, PasswordNeverReachesTheTrace) {
  // The broker port is closed: the connect fails quickly, after resolution and tracing.
  Settings("DebugFile=" + trace_,
           "[Protocol TCP]\nBrokerPort=9\n[Communications]\nBrokerTimeout=1\nRetryTimeout=1\n"
           "ShowErrors=No\n");
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  const char* pwd = "Sekr1t;pw={x}";
  EXPECT_EQ(
      SQLConnect(dbc, (SQLCHAR*)"src", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)pwd, SQL_NTS),
      SQL_ERROR);
  std::string in = "DSN=src;UID=alice;PWD={Sekr1t;pw={x}}}}";
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  std::string text = ReadAll(trace_);
  EXPECT_NE(text.find("SQLConnect hDbc="), std::string::npos);
  EXPECT_NE(text.find("ResolveDataSource"), std::string::npos);
  EXPECT_EQ(text.find("Sekr1t"), std::string::npos) << text;
}

TEST_F(DispatchTest, TraceFileIsNotFollowedThroughASymlink) {
  std::string target = dir_ + "/target";
  std::ofstream(target) << "keep\n";
  ASSERT_EQ(symlink(target.c_str(), trace_.c_str()), 0);
  Settings("DebugFile=" + trace_);
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  EXPECT_FALSE(cli_TraceOn());
  SQLFreeEnv(env);
  EXPECT_EQ(ReadAll(target), "keep\n");
}

TEST_F(DispatchTest, NonRegularTraceFileIsRefused) {
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Settings("DebugFile=" + fifo);
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);  // and does not hang on the FIFO
  EXPECT_FALSE(cli_TraceOn());
  SQLFreeEnv(env);
}

TEST_F(DispatchTest, EmptyDebugFileGivesNoTrace) {
  Settings("DebugFile=");
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  EXPECT_FALSE(cli_TraceOn());
  SQLFreeEnv(env);
  EXPECT_NE(access(trace_.c_str(), F_OK), 0);
}

TEST_F(DispatchTest, LoadAndUnloadBoxesFollowShowLoadUnload) {
  struct Case {
    const char* value;
    size_t boxes;
  } const cases[] = {{"no", 0}, {"Yes", 2}, {"n", 0}, {"1", 2}};
  for (const Case& c : cases) {
    boxes_.asked.clear();
    Settings(std::string("ShowLoadUnload=") + c.value);
    SQLHENV env = nullptr;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    SQLFreeEnv(env);
    ASSERT_EQ(boxes_.asked.size(), c.boxes) << c.value;
    if (c.boxes) {
      EXPECT_EQ(boxes_.asked[0].text, kLoadedText);
      EXPECT_EQ(boxes_.asked[1].text, kUnloadedText);
    }
  }
}

TEST_F(DispatchTest, HeadlessBoxesGoToStandardErrorWithThePrefix) {
  dlg_SetProvider(nullptr);
  Settings("ShowLoadUnload=Yes");
  testing::internal::CaptureStderr();
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  SQLFreeEnv(env);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Vantorel ODBC: Vantorel ODBC Agent Loaded.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("Vantorel ODBC: Vantorel ODBC Agent Unloaded.\n"), std::string::npos);
}

TEST_F(DispatchTest, UnreadableSettingsRefuseTheLoad) {
  setenv(kSettingsEnvName, dir_.c_str(), 1);  // a folder, not a settings file
  SQLHENV env = reinterpret_cast<SQLHENV>(1);
  EXPECT_EQ(SQLAllocEnv(&env), SQL_ERROR);
  EXPECT_EQ(env, nullptr);
  EXPECT_FALSE(shell_Attached());
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].text, kRefuseSettings);
  // The next attempt with a good file loads.
  setenv(kSettingsEnvName, settings_.c_str(), 1);
  Settings("");
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  SQLFreeEnv(env);
}

struct DiagRecord {
  std::string state, text;
  bool operator==(const DiagRecord&) const = default;
};
void PrintTo(const DiagRecord& r, std::ostream* os) {
  *os << r.state << " " << r.text;
}
std::vector<DiagRecord> ReadDiags(SQLHDBC dbc) {
  std::vector<DiagRecord> out;
  for (int i = 0; i < 20; ++i) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLError(SQL_NULL_HENV, dbc, SQL_NULL_HSTMT, state, &native, text, sizeof text, &length) !=
        SQL_SUCCESS)
      break;
    out.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)});
  }
  return out;
}
std::string Show(const std::vector<DiagRecord>& d) {
  std::string s;
  for (const DiagRecord& r : d) s += r.state + " " + r.text + "\n";
  return s;
}

// Each call on a handle starts without the diagnostics that earlier calls left unread: after
// a failed connect whose messages nobody read, the next failure reports only its own.
TEST_F(DispatchTest, ACallDropsTheUnreadDiagnosticsOfEarlierCalls) {
  // The broker port is closed: the connect fails at once with the network's message queued.
  Settings("",
           "[Protocol TCP]\nBrokerPort=9\n[Communications]\nBrokerTimeout=1\nRetryTimeout=1\n"
           "ShowErrors=No\n");
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  const struct {
    const char* what;
    std::function<SQLRETURN(SQLHDBC)> call;
  } seconds[] = {
      {"SQLGetInfo",
       [](SQLHDBC dbc) {
         char buffer[64];
         SQLSMALLINT length = 0;
         return SQLGetInfo(dbc, SQL_KEYWORDS, buffer, sizeof buffer, &length);
       }},
      {"SQLTransact", [](SQLHDBC dbc) { return SQLTransact(SQL_NULL_HENV, dbc, SQL_COMMIT); }},
      {"SQLNativeSql",
       [](SQLHDBC dbc) {
         char out[64];
         SQLINTEGER length = 0;
         return SQLNativeSql(dbc, (SQLCHAR*)"SELECT 1", SQL_NTS, (SQLCHAR*)out, sizeof out,
                             &length);
       }},
  };
  for (const auto& second : seconds) {
    SCOPED_TRACE(second.what);
    // What the call reports on a connection that holds nothing else.
    SQLHDBC fresh = nullptr;
    ASSERT_EQ(SQLAllocConnect(env, &fresh), SQL_SUCCESS);
    EXPECT_EQ(second.call(fresh), SQL_ERROR);
    std::vector<DiagRecord> alone = ReadDiags(fresh);
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(SQLFreeConnect(fresh), SQL_SUCCESS);
    // The same call after a failed connect whose messages stay unread.
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLConnect(dbc, (SQLCHAR*)"src", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw",
                         SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(second.call(dbc), SQL_ERROR);
    std::vector<DiagRecord> after = ReadDiags(dbc);
    EXPECT_EQ(after, alone) << "after a failed connect:\n"
                            << Show(after) << "alone:\n"
                            << Show(alone);
    // The connect's own messages were there to read right after it.
    EXPECT_EQ(SQLConnect(dbc, (SQLCHAR*)"src", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw",
                         SQL_NTS),
              SQL_ERROR);
    std::vector<DiagRecord> connect = ReadDiags(dbc);
    ASSERT_GE(connect.size(), 2u) << Show(connect);  // the network's message, then 08001
    EXPECT_NE(connect, alone) << Show(connect);
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  }
  SQLFreeEnv(env);
}

// What the work of a call throws never leaves the entry point: the call answers SQL_ERROR
// with S1001 for memory (S1000 for anything else) on its handle and a trace line, the call
// lock is free again, and the handles go on working.
std::function<void()> g_raise;
int16_t RaisingStep(const CallContext&) {
  g_raise();
  return SQL_SUCCESS;
}

TEST_F(DispatchTest, ExceptionsOfACallAnswerTheirStateAndNeverLeaveTheEntryPoint) {
  Settings("DebugFile=" + trace_);
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  const struct {
    const char* what;
    std::function<void()> raise;
    const char* state;
    const char* traced;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "S1001",
       "SQLSetConnectOption: out of memory: returning SQL_ERROR"},
      {"a standard exception", [] { throw std::runtime_error("broken rule"); }, "S1000",
       "SQLSetConnectOption: broken rule: returning SQL_ERROR"},
      {"something else", [] { throw 42; }, "S1000",
       "SQLSetConnectOption: unknown exception: returning SQL_ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_raise = c.raise;
    shell_SetExecutionStep(&RaisingStep);
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_LOGIN_TIMEOUT, 5), SQL_ERROR);
    shell_SetExecutionStep(nullptr);
    std::vector<DiagRecord> diags = ReadDiags(dbc);
    ASSERT_EQ(diags.size(), 1u) << Show(diags);
    EXPECT_EQ(diags[0].state, c.state);
  }
  // On an environment call too.
  g_raise = [] { throw std::bad_alloc(); };
  shell_SetExecutionStep(&RaisingStep);
  SQLHDBC other = nullptr;
  EXPECT_EQ(SQLAllocConnect(env, &other), SQL_ERROR);
  shell_SetExecutionStep(nullptr);
  SQLCHAR state[6] = {}, text[256] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  EXPECT_EQ(
      SQLError(env, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, &native, text, sizeof text, &length),
      SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "S1001");
  // The lock was let go (another thread gets it) and the connection still works.
  SQLRETURN rc = SQL_ERROR;
  std::thread([&] { rc = SQLSetConnectOption(dbc, SQL_LOGIN_TIMEOUT, 5); }).join();
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_TRUE(ReadDiags(dbc).empty());
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  std::string trace = ReadAll(trace_);
  for (const auto& c : cases) EXPECT_NE(trace.find(c.traced), std::string::npos) << c.traced;
  EXPECT_NE(trace.find("SQLAllocConnect: out of memory: returning SQL_ERROR"), std::string::npos);
}

TEST_F(DispatchTest, HandlesStayWithinThirtyTwoBitsAndAreNeverNull) {
  Settings("");
  SQLHENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  std::vector<SQLHDBC> dbcs(20);
  for (SQLHDBC& d : dbcs) {
    ASSERT_EQ(SQLAllocConnect(env, &d), SQL_SUCCESS);
    EXPECT_NE(d, nullptr);
    EXPECT_LE(reinterpret_cast<uintptr_t>(d), uintptr_t{UINT32_MAX});
  }
  for (SQLHDBC d : dbcs) EXPECT_EQ(SQLFreeConnect(d), SQL_SUCCESS);
  for (SQLHDBC d : dbcs) EXPECT_EQ(SQLFreeConnect(d), SQL_INVALID_HANDLE);  // stale
  SQLFreeEnv(env);
}

#ifndef NDEBUG
// The client library keeps its state without locks: it relies on every handle lookup and
// every body running under the driver lock. A debug build stops a path that forgets it;
// with the lock held the same calls run.
int16_t NoopBody(void*, const void*) {
  return SQL_SUCCESS;
}

TEST(DispatchDeathTest, LookupAndBodyWithoutTheDriverLockStopADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const CallDesc kDesc{"Noop", 0, HandleClass::kNone};
  CallContext call{&kDesc, nullptr, nullptr, nullptr, nullptr, 0, &NoopBody, nullptr};
  EXPECT_DEATH(shell_Lookup(call, nullptr), "the caller holds the lock");
  EXPECT_DEATH(shell_RunDirect(call), "the caller holds the lock");
  DriverLock lock;
  EXPECT_TRUE(shell_Lookup(call, nullptr));
  EXPECT_EQ(shell_RunDirect(call), SQL_SUCCESS);
}
#endif

}  // namespace
}  // namespace vtr
