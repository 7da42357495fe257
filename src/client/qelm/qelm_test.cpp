// qelm_test.cpp - the QELM build through its function table over the fake driver: the
// table's 44 entries and a call of each kind, handle checks, the busy marks of a call made
// from within a call (a driver operation that re-enters the table, SQLCancel included),
// the choice of the settings file and its warnings, two start/stop cycles that re-read it
// while the host's own settings stay as they were, a trace that never shows a password and
// refuses a planted symbolic link, and a connect with no broker (one standard-error line,
// the same text from SQLError).
#include "client/qelm/qelm_api.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "client/qelm/qelm_lib.h"
#include "client/remote_driver.h"
#include "client/test_fixture.h"
#include "client/stderr_testutil.h"
#include "driver/fake/fake_driver.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so a check that
// some text is absent needs a second check that other text is present.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Rc(SQLRETURN rc) {
  return std::to_string(rc);
}

// Each test gets a folder of its own, with QELMINI naming a file in it that does not exist until
// WriteIni is called; a test that writes none runs on the defaults.
class QelmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_ = cli_QelmApi();
    char pattern[] = "/tmp/vtr_qelm_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ini_ = dir_ + "/qelm.ini";
    // Set before the first environment, because ClientLibInit reads the variable once, at the
    // start of the library.
    setenv("QELMINI", ini_.c_str(), 1);
    fake_Reset();
    log_ = std::tmpfile();
    // The level name on each line is what SettingsFileProblemsAreWarnedOnce counts: the warning
    // texts themselves do not hold the word WARNING.
    logmsg_AddFile(log_, LOG_WARNING, 0xFFFFFFFFu, LOGF_LEVEL);
  }
  void TearDown() override {
    // Stops a library that a test ended early has left running, and returns at once when the last
    // FreeEnv has already stopped it. It comes before the count of server objects, since the stop
    // is what releases those of a forgotten environment.
    ClientLibTerm();
    unsetenv("QELMINI");
    // The log must let go of the stream before it is closed, or a later message would be written
    // to a closed FILE.
    logmsg_ResetSinks();
    std::fclose(log_);
    EXPECT_EQ(fake_LiveObjects(), 0u) << "server objects left behind";
    fake_Reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  void WriteIni(const std::string& text, mode_t mode = 0600) {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // its mode changes.
    std::ofstream(ini_, std::ios::trunc) << text;
    // The mode is set explicitly because a new file's mode depends on the umask and a truncated
    // file keeps its old one; the tests of the password warning need the exact bits.
    ASSERT_EQ(::chmod(ini_.c_str(), mode), 0);
  }
  std::string Log() {
    std::fflush(log_);
    // Reads from the beginning to the end of the file, which leaves the position at the end: later
    // messages follow those already read, and a second call returns the old ones again.
    std::rewind(log_);
    std::string text;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) text.append(buf, n);
    return text;
  }

  // An environment through the table; the connections go to the fake driver.
  SQLHENV Env(ClientDriverInit init = &FakeClientDriverInit) {
    SQLHENV env = nullptr;
    EXPECT_EQ(api_->AllocEnv(&env), SQL_SUCCESS);
    // Must follow AllocEnv: the start of the library installs RemoteClientInit and would replace a
    // driver set earlier. A null init therefore leaves the remote driver in place.
    if (init) cli_SetDriverInit(init);
    return env;
  }
  // A connected connection; the completed string in *out when given.
  SQLHDBC Connected(SQLHENV env, const char* in, std::string* out = nullptr) {
    SQLHDBC dbc = nullptr;
    EXPECT_EQ(api_->AllocConnect(env, &dbc), SQL_SUCCESS);
    SQLCHAR text[512] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = api_->DriverConnect(dbc, nullptr, (SQLCHAR*)in, SQL_NTS, text, sizeof text,
                                       &length, SQL_DRIVER_NOPROMPT);
    // The diagnostic is fetched only when the check fails, so a successful connect leaves the
    // connection's queue untouched.
    EXPECT_EQ(rc, SQL_SUCCESS) << State(nullptr, dbc, nullptr);
    if (out) *out = reinterpret_cast<char*>(text);
    return dbc;
  }
  // The first pending diagnostic: "STATE text".
  std::string State(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    // No diagnostic and a refused handle both give "". A successful call takes the entry off the
    // queue, so repeated calls walk through the diagnostics and end with "".
    if (api_->Error(env, dbc, stmt, state, &native, text, sizeof text, nullptr) != SQL_SUCCESS)
      return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }

  const CallLevelApi* api_ = nullptr;
  std::string dir_, ini_;
  FILE* log_ = nullptr;
};

FakeResult Letters() {
  FakeResult r;
  r.columns = {fake_Column("L", CT_CHAR, 8, SQL_CHAR)};
  for (const char* v : {"a", "b", "c"}) r.rows.push_back({std::string(v)});
  return r;
}

TEST_F(QelmTest, TableHoldsEveryFunctionAndRunsACallOfEachKind) {
  // Views the table as a plain array of function pointers, which holds as long as its members are
  // nothing but function pointers. An entry left out of the table's initialiser would show up as a
  // null slot.
  auto* slots = reinterpret_cast<void (*const*)()>(api_);
  for (int i = 0; i < kCallLevelApiFunctions; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;

  WriteIni("[sales]\nHost = h\n");
  SQLHENV env = Env();
  std::string out;
  SQLHDBC dbc = Connected(env, "DSN=sales;UID=u;PWD={p;w}", &out);
  // HOST=h comes from section [sales], chosen by the DSN. The password keeps its braces in the
  // completed string, since without them its ';' would end the value after "p".
  EXPECT_EQ(out, "DSN=sales;UID=u;PWD={p;w};DATABASE=;HOST=h;FBS=60");
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(api_->AllocStmt(dbc, &stmt), SQL_SUCCESS);
  fake_ScriptResult("SELECT l FROM t", Letters());
  ASSERT_EQ(api_->ExecDirect(stmt, (SQLCHAR*)"SELECT l FROM t", SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT cols = 0;
  EXPECT_EQ(api_->NumResultCols(stmt, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 1);
  std::string seen;
  SQLRETURN rc;
  while ((rc = api_->Fetch(stmt)) == SQL_SUCCESS) {
    char cell[8] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(api_->GetData(stmt, 1, SQL_C_CHAR, cell, sizeof cell, &ind), SQL_SUCCESS);
    seen += cell;
  }
  EXPECT_EQ(rc, SQL_NO_DATA_FOUND);
  EXPECT_EQ(seen, "abc");
  // SQL_CLOSE ends the result but keeps the statement, which the catalogue call below uses again.
  EXPECT_EQ(api_->FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(api_->Tables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"T%", SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  // SetUp reset the fake driver, so the count covers this test alone.
  EXPECT_EQ(fake_CallCount(DriverSlot::DDTables), 1u);
  EXPECT_EQ(api_->FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  // A statement error and its diagnostic.
  fake_ScriptAnswer(DriverSlot::Prepare, ERR_S1000, "no such table: u [SQLSTATE:42S02]");
  EXPECT_EQ(api_->ExecDirect(stmt, (SQLCHAR*)"SELECT * FROM u", SQL_NTS), SQL_ERROR);
  // The failure is scripted for the driver's Prepare, yet the text has to reach the statement on
  // which ExecDirect was called.
  EXPECT_NE(State(nullptr, nullptr, stmt).find("no such table"), std::string::npos);
  // The scrollable fetch reaches the client library's handler: this driver has none.
  SQLULEN rows = 0;
  EXPECT_EQ(api_->ExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &rows, nullptr), SQL_ERROR);
  // IM001 is the ODBC state for a function the driver does not support; getting it rather than an
  // invalid handle shows that the call passed the handle check.
  EXPECT_EQ(State(nullptr, nullptr, stmt).substr(0, 5), "IM001");
  // Connection calls.
  SQLUINTEGER autocommit = 9;
  EXPECT_EQ(api_->GetConnectOption(dbc, SQL_AUTOCOMMIT, &autocommit), SQL_SUCCESS);
  EXPECT_EQ(api_->Transact(env, dbc, SQL_COMMIT), SQL_SUCCESS);
  // With neither an environment nor a connection there is nothing to commit, so the answer is
  // about the handles and not a silent success.
  EXPECT_EQ(api_->Transact(nullptr, nullptr, SQL_COMMIT), SQL_INVALID_HANDLE);
  EXPECT_EQ(api_->Cancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(api_->FreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(api_->Disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(api_->FreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
  // Freeing the last environment is what stops the library; no separate stop call is made.
  EXPECT_FALSE(cli_QelmStarted());
}

TEST_F(QelmTest, HandlesThatAreNotLiveAnswerInvalidHandle) {
  SQLHENV env = Env();
  SQLHDBC dbc = Connected(env, "DSN=x");
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(api_->AllocStmt(dbc, &stmt), SQL_SUCCESS);
  // Bit 40 is set on top of the live handle: a value of 0x5 becomes 0x10000000005. A lookup that
  // cut the pointer to 32 bits would find the live statement again.
  void* beyond32 = reinterpret_cast<void*>(uintptr_t{1} << 40 | reinterpret_cast<uintptr_t>(stmt));
  EXPECT_EQ(api_->Fetch(nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(api_->Fetch(beyond32), SQL_INVALID_HANDLE);
  EXPECT_EQ(api_->Fetch(dbc), SQL_INVALID_HANDLE);  // a handle of another kind
  EXPECT_EQ(api_->Disconnect(stmt), SQL_INVALID_HANDLE);
  // The handle is of the wrong kind and the output pointer is null; the answer shows that the
  // handle is judged first.
  EXPECT_EQ(api_->AllocConnect(dbc, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(api_->Error(beyond32, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);
  ASSERT_EQ(api_->FreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(api_->Fetch(stmt), SQL_INVALID_HANDLE);  // stale
  // The connection is still open here. FreeEnv has to close it, and TearDown checks that no server
  // object is left.
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
}

// --- busy marks -----------------------------------------------------------------------------

// A driver whose fetch re-enters the table while the statement's fetch runs.
struct Reentry {
  const CallLevelApi* api;
  SQLHDBC dbc;
  // stmt is the one whose fetch is running during the re-entry; other is an idle statement on the
  // same connection.
  SQLHSTMT stmt, other;
  std::vector<std::string> answers;
};
// Non-null only while a test has armed the re-entry; otherwise ReenteringFetch passes straight
// through to the fake driver.
Reentry* g_reentry = nullptr;
// Static storage, because the engine keeps a pointer to this table after ReenteringInit has
// returned.
DriverOps g_reenterOps;

ErrorCode ReenteringFetch(CursorHandle cursor, uint16_t maximum, RowSet* rows) {
  if (Reentry* r = g_reentry) {
    // Disarmed before the first nested call, so a nested fetch that did reach the driver would not
    // re-enter again, and the later fetches of the test run plainly.
    g_reentry = nullptr;  // once
    auto state = [&](SQLHDBC dbc, SQLHSTMT stmt) {
      SQLCHAR s[6] = {};
      r->api->Error(nullptr, dbc, stmt, s, nullptr, nullptr, 0, nullptr);
      return std::string(reinterpret_cast<char*>(s));
    };
    // Each call first, then its diagnostic (the operands of + are not sequenced).
    auto note = [&](const char* what, SQLRETURN rc, SQLHDBC dbc, SQLHSTMT stmt) {
      std::string line = std::string(what) + " " + Rc(rc);
      // The diagnostic is read only for calls that name a handle here; for those on the running
      // statement the return code alone is noted.
      if (dbc || stmt) line += " " + state(dbc, stmt);
      r->answers.push_back(line);
    };
    note("fetch same", r->api->Fetch(r->stmt), nullptr, nullptr);
    note("fetch other", r->api->Fetch(r->other), nullptr, r->other);
    note("cancel same", r->api->Cancel(r->stmt), nullptr, nullptr);
    note("cancel other", r->api->Cancel(r->other), nullptr, r->other);
    note("drop same", r->api->FreeStmt(r->stmt, SQL_DROP), nullptr, nullptr);
    note("disconnect", r->api->Disconnect(r->dbc), r->dbc, nullptr);
  }
  // The real fetch runs after all the nested calls, with the arguments of the outer one, so it
  // would hit a cursor or row set that a nested call had closed or freed.
  return fake_Ops()->Fetch(cursor, maximum, rows);
}

ErrorCode ReenteringInit(DbEngine* engine, const SessionOps**) {
  // A copy of the fake driver's operations with only Fetch exchanged; everything else behaves as
  // in the other tests.
  g_reenterOps = *fake_Ops();
  g_reenterOps.Fetch = &ReenteringFetch;
  engine->ops = &g_reenterOps;
  return ERR_SUCCESS;
}

TEST_F(QelmTest, ACallFromWithinACallIsRefusedAndLeavesTheRunningOneIntact) {
  SQLHENV env = Env(&ReenteringInit);
  SQLHDBC dbc = Connected(env, "DSN=x");
  Reentry r{api_, dbc, nullptr, nullptr, {}};
  ASSERT_EQ(api_->AllocStmt(dbc, &r.stmt), SQL_SUCCESS);
  ASSERT_EQ(api_->AllocStmt(dbc, &r.other), SQL_SUCCESS);
  fake_ScriptResult("SELECT l FROM t", Letters());
  ASSERT_EQ(api_->ExecDirect(r.stmt, (SQLCHAR*)"SELECT l FROM t", SQL_NTS), SQL_SUCCESS);
  // Armed after ExecDirect, so that the re-entry falls in the Fetch that follows.
  g_reentry = &r;
  ASSERT_EQ(api_->Fetch(r.stmt), SQL_SUCCESS);
  // Null proves that the fetch reached the driver and the nested calls were made.
  EXPECT_EQ(g_reentry, nullptr);
  // 2 is SQL_STILL_EXECUTING, the answer for fetching or dropping the busy statement; -1 is
  // SQL_ERROR. S1010, function sequence error, is what the idle statement and the connection
  // report while the call runs.
  const std::vector<std::string> expected = {
      "fetch same 2",          "fetch other -1 S1010", "cancel same -1",
      "cancel other -1 S1010", "drop same 2",          "disconnect -1 S1010"};
  EXPECT_EQ(r.answers, expected);
  // The running fetch's block is whole (ASan would see a block freed under it).
  std::string seen;
  SQLRETURN rc = SQL_SUCCESS;
  // Starts as if a fetch had just succeeded, because the first row was fetched above: "a" is read
  // before the loop calls Fetch for "b".
  for (; rc == SQL_SUCCESS; rc = api_->Fetch(r.stmt)) {
    char cell[8] = {};
    SQLLEN ind = 0;
    ASSERT_EQ(api_->GetData(r.stmt, 1, SQL_C_CHAR, cell, sizeof cell, &ind), SQL_SUCCESS);
    seen += cell;
  }
  EXPECT_EQ(rc, SQL_NO_DATA_FOUND);
  EXPECT_EQ(seen, "abc");
  // With the call over, the marks are gone.
  EXPECT_EQ(api_->Cancel(r.stmt), SQL_SUCCESS);
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
}

// --- settings file --------------------------------------------------------------------------

TEST_F(QelmTest, SettingsFileFromQelminiElseTheCurrentFolder) {
  WriteIni("[Default]\nHost = fromenv\n");
  std::string out;
  SQLHENV env = Env();
  // An empty connect string names no data source, so the host comes from [Default].
  Connected(env, "", &out);
  EXPECT_NE(out.find("HOST=fromenv"), std::string::npos) << out;
  EXPECT_EQ(cli_QelmIniPath(), ini_);
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);

  unsetenv("QELMINI");
  const std::string subdir = dir_ + "/cwd";
  ASSERT_EQ(::mkdir(subdir.c_str(), 0700), 0);
  std::ofstream(subdir + "/qelm.ini") << "[Default]\nHost = fromfolder\n";
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  // The folder must change before Env, since the start of the library opens the relative name
  // "qelm.ini" against the current folder.
  ASSERT_EQ(::chdir(subdir.c_str()), 0);
  env = Env();
  Connected(env, "", &out);
  EXPECT_EQ(cli_QelmIniPath(), "qelm.ini");
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
  // Back to the old folder before TearDown removes the one the process is standing in.
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_NE(out.find("HOST=fromfolder"), std::string::npos) << out;
}

TEST_F(QelmTest, SettingsFileProblemsAreWarnedOnce) {
  struct Case {
    const char* what;
    bool directory;
    const char* text;
    mode_t mode;
    const char* warning;  // null: none
  } const cases[] = {
      {"a folder in its place", true, "", 0, "the defaults are used"},
      {"a password readable by others", false, "[Default]\nPassword = pw\nHost = h\n", 0644,
       "holds a Password and can be read by group or others"},
      {"a password kept private", false, "[Default]\nPassword = pw\nHost = h\n", 0600, nullptr},
      {"open, without a password", false, "[Default]\nHost = h\n", 0644, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(ini_.c_str());
    if (c.directory)
      ASSERT_EQ(::mkdir(ini_.c_str(), 0700), 0);
    else
      WriteIni(c.text, c.mode);
    // Drops the messages of the previous case. The stream's position does not move, so new
    // messages may follow a run of zero bytes; Log appends by length and keeps whatever comes
    // after them.
    ASSERT_EQ(::ftruncate(::fileno(log_), 0), 0);
    std::string out;
    SQLHENV env = Env();
    Connected(env, "", &out);
    EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
    std::string log = Log();
    if (c.warning) {
      EXPECT_NE(log.find(c.warning), std::string::npos) << log;
      EXPECT_NE(log.find(ini_), std::string::npos) << log;
      // First and last occurrence at the same place means there is no second warning.
      EXPECT_EQ(log.find("WARNING"), log.rfind("WARNING")) << "one warning: " << log;
    } else {
      EXPECT_EQ(log.find("WARNING"), std::string::npos) << log;
    }
    // The folder case falls back to the defaults, hence an empty host. The ';' in the pattern
    // makes the whole value count, so "HOST=h1" would not pass for "h".
    EXPECT_NE(out.find(c.directory ? "HOST=;" : "HOST=h;"), std::string::npos) << out;
    if (c.directory) {
      ASSERT_EQ(::rmdir(ini_.c_str()), 0);
    }
  }
}

// Every allocation of the library's start fails in turn (the settings file's readers, its
// section names, the settings), and then some past the last: each start either refuses the
// first environment with nothing started or runs with all the settings in force, and the
// host process goes on.
TEST_F(QelmTest, EachFailedAllocationOfTheStartRefusesTheEnvironment) {
  WriteIni("[QELM]\nFetchBufferSize = 4\n[Protocol TCP]\nBrokerPort = 7100\n[Default]\nHost = h1\n");
  int refused = 0, started = 0;
  for (long n = 1; n <= 60; ++n) {
    // A non-null value to begin with, so that the null expected after a refusal shows that
    // AllocEnv wrote it.
    SQLHENV env = reinterpret_cast<SQLHENV>(1);
    ut_FailAllocAfter(n);
    const SQLRETURN rc = api_->AllocEnv(&env);
    // Switched off before the checks and the connect below, which allocate as well and are not
    // under test.
    ut_FailAllocAfter(0);
    if (rc != SQL_SUCCESS) {
      ++refused;
      ASSERT_EQ(rc, SQL_ERROR) << n;
      EXPECT_EQ(env, nullptr) << n;
      EXPECT_FALSE(cli_QelmStarted()) << n;
      continue;
    }
    {
      // Outside a scope the host's settings answer net_ConfigGet, so the port of the library's
      // file can be seen only in here. The block ends the scope before the connection calls.
      ClientSettingsScope library;  // the library's own network settings
      int32_t port = 0;
      net_ConfigGet(NC_BrokerPort, &port, NCF_INT, 4);
      // A start that succeeds must have read the whole file; falling back to the default port
      // after a failed allocation would show here.
      EXPECT_EQ(port, 7100) << n;
    }
    // Needed in each round, as the start has just installed the remote driver again.
    cli_SetDriverInit(&FakeClientDriverInit);
    std::string out;
    SQLHDBC dbc = Connected(env, "UID=u", &out);
    EXPECT_NE(out.find("HOST=h1"), std::string::npos) << n << " " << out;
    EXPECT_EQ(api_->Disconnect(dbc), SQL_SUCCESS);
    // Stops the library, so the next round is again a first environment with all the allocations
    // of a start.
    EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
    ++started;
  }
  // Guards the loop itself: several rounds must have hit the start's allocations, and at least one
  // must have gone past the last of them, or 60 rounds would be too few.
  EXPECT_GT(refused, 3);
  EXPECT_GT(started, 0);
}

TEST_F(QelmTest, EachStartRereadsTheFileAndTheHostSettingsStayAsTheyWere) {
  // The host's own settings (a server inside which the library runs).
  const std::string host = dir_ + "/host.ini";
  std::ofstream(host) << "[Protocol TCP]\nBrokerPort = 7000\n[Communications]\n"
                         "DataEncryption = Yes\n";
  net_ConfigUseQelm(false);
  net_ConfigRead(host.c_str());
  // Takes the runtime values, DataEncryption among them, from the settings just read; the check of
  // g_netRuntime rests on this.
  net_Init();
  auto hostUnchanged = [&] {
    int32_t port = 0;
    char file[32] = {};
    net_ConfigGet(NC_BrokerPort, &port, NCF_INT, 4);
    net_ConfigGet(NC_INIFile, file, NCF_BUFFER, sizeof file);
    EXPECT_EQ(port, 7000);
    // The host's file sets no INIFile, so this is the default of the host's table; the library's
    // table would answer "qelm.ini".
    EXPECT_STREQ(file, "odbc.ini");
    EXPECT_EQ(g_netRuntime.dataEncryption, 1);
  };
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    const std::string trace = dir_ + "/" + round + ".trc";
    // Port and encryption are the opposite of the host's values, so a setting leaking either way
    // is noticed; the host name differs in each round, so a file not read again is noticed too.
    WriteIni(std::string("[QELM]\nDebugFile = ") + trace +
             "\n[Protocol TCP]\nBrokerPort = 7100\n[Communications]\nDataEncryption = No\n"
             "[Default]\nHost = " + round + "\n");
    SQLHENV env = Env();
    hostUnchanged();  // between calls, the host's settings are in force
    std::string out;
    SQLHDBC dbc = Connected(env, "UID=u", &out);
    EXPECT_NE(out.find(std::string("HOST=") + round), std::string::npos) << out;
    EXPECT_EQ(fake_LastConnect()->host, round);
    EXPECT_EQ(api_->Disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
    hostUnchanged();
    // Read after FreeEnv, because the stop writes the closing line and closes the trace.
    std::string text = ReadAll(trace);
    EXPECT_NE(text.find("** Vantorel QELM Trace file for "), std::string::npos) << text;
    const std::string end = "** normal end **\n";
    // Asserted first, as the subtraction below would wrap round for a shorter text.
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
  }
  // The host's settings were put in force by this test, and ClientLibTerm clears only the
  // library's own set, so they are cleared here for the tests that follow.
  net_ConfigReset();
  g_netRuntime = NetRuntime{};
}

// --- trace ----------------------------------------------------------------------------------

TEST_F(QelmTest, TraceShowsTheKeysButNeverAPassword) {
  const std::string trace = dir_ + "/trace.trc";
  WriteIni("[QELM]\nDebugFile = " + trace + "\n[Default]\nServerOptions = -secretopt\n");
  SQLHENV env = Env();
  // Upper-case and lower-case keys, and a braced value whose ';' would let the rest of the
  // password through if the trace cut the string at each semicolon.
  for (const char* in : {"UID=u;HOST=h;PWD=s3cr3t", "uid=u;host=h;pwd=s3cr3t",
                         "UID=u;PWD={s;3};HOST=h"}) {
    SCOPED_TRACE(in);
    std::string out;
    SQLHDBC dbc = Connected(env, in, &out);
    EXPECT_NE(out.find("PWD="), std::string::npos);  // the caller gets it back
    EXPECT_EQ(api_->FreeConnect(dbc), SQL_SUCCESS);
  }
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
  const std::string text = ReadAll(trace);
  for (const char* secret : {"s3cr3t", "s;3", "secretopt"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  // These lines prove that a trace was written at all; with an empty file the search for secrets
  // above would pass without testing anything.
  EXPECT_NE(text.find("  key=[UID] data=[u] supplied=1"), std::string::npos) << text;
  EXPECT_NE(text.find("  key=[HOST] data=[h] supplied=1"), std::string::npos) << text;
  EXPECT_EQ(text.find("key=[PWD]"), std::string::npos) << text;
  EXPECT_EQ(text.find("key=[ServerOptions]"), std::string::npos) << text;
  EXPECT_NE(text.find("\nSQLDriverConnect hDbc="), std::string::npos) << text;
  EXPECT_NE(text.find("SQLDriverConnect: returning SQL_SUCCESS"), std::string::npos) << text;
}

TEST_F(QelmTest, TraceFileBehindASymbolicLinkIsRefused) {
  const std::string target = dir_ + "/target";
  const std::string link = dir_ + "/trace.trc";
  std::ofstream(target) << "";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  WriteIni("[QELM]\nDebugFile = " + link + "\n");
  SQLHENV env = Env();
  // The connect has to succeed all the same: a refused trace file costs the trace and one warning,
  // not the start of the library.
  Connected(env, "UID=u");
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
  EXPECT_EQ(ReadAll(target), "");
  EXPECT_NE(Log().find("trace off"), std::string::npos) << Log();
}

TEST_F(QelmTest, AFailedCopyOfTheConnectKeysAnswersOutOfMemory) {
  SQLHENV env = Env();
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(api_->AllocConnect(env, &dbc), SQL_SUCCESS);
  // Armed after the connection exists, so the first allocation that fails is one made by
  // DriverConnect itself.
  ut_FailAllocAfter(1);
  SQLRETURN rc = api_->DriverConnect(dbc, nullptr, (SQLCHAR*)"UID=u;PWD=p", SQL_NTS, nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT);
  ut_FailAllocAfter(0);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(State(nullptr, dbc, nullptr).substr(0, 5), "S1001");
  EXPECT_EQ(fake_LastConnect(), std::nullopt);  // no connect without its credentials
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
}

// --- network errors -------------------------------------------------------------------------

TEST_F(QelmTest, NoBrokerGivesOneStandardErrorLineAndTheSameTextFromSQLError) {
  // A UDP port of 127.0.0.1 that nobody serves; every time-out shortened.
  int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is zero in the address, so the system picks a free one, and getsockname then tells
  // which. Once the socket is closed, nothing answers on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ::close(sock);
  WriteIni("[Protocol TCP]\nBrokerPort = " + std::to_string(ntohs(a.sin_port)) +
           "\n[Communications]\nBrokerTimeout = 2\n");
  setenv("VTR_TIMEOUT_SCALE", "10", 1);
  SQLHENV env = Env(nullptr);  // the remote driver
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(api_->AllocConnect(env, &dbc), SQL_SUCCESS);
  StderrCapture err;
  EXPECT_EQ(api_->DriverConnect(dbc, nullptr, (SQLCHAR*)"HOST=127.0.0.1;UID=u;PWD=p", SQL_NTS,
                                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  const std::string text = err.Text();
  unsetenv("VTR_TIMEOUT_SCALE");
  const std::string prefix = "Vantorel QELM: ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  // The first newline is the last character, so there is exactly one line. An empty text cannot
  // slip through, as the prefix check comes before.
  ASSERT_EQ(text.find('\n'), text.size() - 1) << "one line: " << text;
  // The text without prefix and newline: a prefix of 15 characters, 3 of text and a newline make
  // 19, and 19 - 15 - 1 leaves 3.
  const std::string shown = text.substr(prefix.size(), text.size() - prefix.size() - 1);
  std::string all;
  // Each State call takes one diagnostic off the queue, so the loop gathers them all; the text may
  // stand in any of them.
  for (std::string d; !(d = State(nullptr, dbc, nullptr)).empty();) all += d + "\n";
  EXPECT_NE(all.find(shown), std::string::npos) << all << "\nstderr: " << text;
  EXPECT_EQ(api_->FreeEnv(env), SQL_SUCCESS);
}

// A text from the broker or the network cannot start a line of its own on the terminal.
TEST_F(QelmTest, NetworkErrorTextOnStandardErrorShowsItsControlCharacters) {
  StderrCapture err;
  // Called directly, without an environment. The hexadecimal escape ends at '[', which is no
  // hexadecimal digit, so the text holds a newline and a single ESC byte.
  ShowNetError("refused\n\x1b[2Jforged");
  // The newline inside the text comes out as backslash and n, ESC as the four characters \x1b;
  // only the final newline is real.
  EXPECT_EQ(err.Text(), "Vantorel QELM: refused\\n\\x1b[2Jforged\n");
}

}  // namespace
}  // namespace vtr
