// capi_conn_test.cpp - the call-interface core's connection, statement and option calls:
// over a scripted fake back end (what reaches it: secure-mode texts, the option tables, the
// refused options, 8-byte sentinels, a failed disconnect, a cut translation, the row-set
// size the driver chose, closing by owner) and over unixODBC with the SQLite driver.
#include "jdbc/capi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/odbc/testing/odbc_ini.h"

namespace vtr {
namespace {

// --- the fake back end --------------------------------------------------------------------

struct FakeState {
  // Holds, in call order, the connect, disconnect, transact and option calls. Allocating and
  // freeing handles and NativeSql are not noted, so expected lists leave them out.
  std::vector<std::string> calls;
  // Raised by the Alloc functions and lowered by the matching Free functions; TearDown requires
  // their sum to be 0.
  int liveEnv = 0, liveDbc = 0, liveStmt = 0;
  int disconnectFailures = 0;  // the next n disconnects fail
  SQLULEN rowsetChosen = 0;    // non-zero: the driver keeps this row-set size (01S02)
  std::string nativeAnswer = "translated";
  SQLRETURN connectAnswer = SQL_SUCCESS;
};
// The back end is a table of plain functions with no context argument, so their state has to be
// file-wide; SetUp replaces it before each fixture test.
FakeState f;

// Distinct non-null handle values.
void* Next() {
  // The counter is not reset between tests, so a later test never gets a handle value of an
  // earlier one.
  static uintptr_t n = 0x1000;
  return reinterpret_cast<void*>(n += 16);
}
void Call(std::string text) {
  f.calls.push_back(std::move(text));
}

SQLRETURN SQL_API AllocEnv(SQLHENV* env) {
  *env = Next();
  ++f.liveEnv;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API AllocConnect(SQLHENV, SQLHDBC* dbc) {
  *dbc = Next();
  ++f.liveDbc;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API FreeEnv(SQLHENV) {
  --f.liveEnv;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API FreeConnect(SQLHDBC) {
  --f.liveDbc;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API DriverConnect(SQLHDBC, SQLHWND, SQLCHAR* in, SQLSMALLINT, SQLCHAR* out,
                                SQLSMALLINT outMax, SQLSMALLINT*, SQLUSMALLINT completion) {
  // Noted as text, then completion: "DSN=sales" with completion 0 (SQL_DRIVER_NOPROMPT) becomes
  // "connect DSN=sales 0". The text is read up to its zero.
  Call("connect " + std::string(reinterpret_cast<char*>(in)) + " " + std::to_string(completion));
  // No zero ends the filled buffer, so code that read it as a string would run past its end.
  if (out && outMax > 0) std::memset(out, 'x', static_cast<size_t>(outMax));  // filled whole
  return f.connectAnswer;
}
SQLRETURN SQL_API Disconnect(SQLHDBC) {
  Call("disconnect");
  // Each failing call uses up one failure: with 1 set, the first disconnect fails and a retry
  // succeeds.
  if (f.disconnectFailures > 0) {
    --f.disconnectFailures;
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}
SQLRETURN SQL_API Transact(SQLHENV, SQLHDBC, SQLUSMALLINT type) {
  // In ODBC type 0 commits and 1 rolls back, so "transact 1" in the expectations is a rollback.
  Call("transact " + std::to_string(type));
  return SQL_SUCCESS;
}
SQLRETURN SQL_API AllocStmt(SQLHDBC, SQLHSTMT* stmt) {
  *stmt = Next();
  ++f.liveStmt;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API FreeStmt(SQLHSTMT, SQLUSMALLINT option) {
  // Only SQL_DROP ends a statement; closing its cursor or resetting its bindings leaves the handle
  // alive and the count as it is.
  if (option == SQL_DROP) --f.liveStmt;
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SetConnectOption(SQLHDBC, SQLUSMALLINT option, SQLULEN value) {
  Call("setconn " + std::to_string(option) + " " + std::to_string(value));
  return SQL_SUCCESS;
}
// Writes 8 bytes for every option (a pointer-sized value, as some drivers do).
SQLRETURN SQL_API GetConnectOption(SQLHDBC, SQLUSMALLINT option, SQLPOINTER value) {
  Call("getconn " + std::to_string(option));
  // The large value tells clamping from cutting: its low 32 bits are 0x55667788, a believable
  // positive number, while a clamped answer is INT32_MAX.
  SQLULEN v = option == SQL_AUTOCOMMIT ? 1 : 0x1122334455667788ull;
  // The caller has to offer 8 bytes whatever the option, or its neighbouring memory is
  // overwritten.
  std::memcpy(value, &v, sizeof v);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SetStmtOption(SQLHSTMT, SQLUSMALLINT option, SQLULEN value) {
  Call("setstmt " + std::to_string(option) + " " + std::to_string(value));
  // The requested value is only noted, not stored. With rowsetChosen set the answer reports a
  // substitution, and the size in force must be read back through GetStmtOption.
  return option == SQL_ROWSET_SIZE && f.rowsetChosen ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
SQLRETURN SQL_API GetStmtOption(SQLHSTMT, SQLUSMALLINT option, SQLPOINTER value) {
  // Until rowsetChosen is set the row-set size reads as 20 whatever was requested. The
  // SQL_MAX_LENGTH value is 2 to the power 32, which would become 0 if cut to 32 bits.
  SQLULEN v = option == SQL_ROWSET_SIZE ? (f.rowsetChosen ? f.rowsetChosen : 20)
                                        : (option == SQL_MAX_LENGTH ? 0x100000000ull : 7);
  std::memcpy(value, &v, sizeof v);  // 8 bytes, as unixODBC writes options 1, 3, 8, 9
  return SQL_SUCCESS;
}
SQLRETURN SQL_API NativeSql(SQLHDBC, SQLCHAR*, SQLINTEGER, SQLCHAR* out, SQLINTEGER outMax,
                            SQLINTEGER* length) {
  const std::string& a = f.nativeAnswer;
  // Copies at most outMax - 1 characters to leave room for the zero. outMax must be at least 1,
  // since the subtraction is unsigned.
  size_t n = a.size() < static_cast<size_t>(outMax) - 1 ? a.size() : static_cast<size_t>(outMax) - 1;
  std::memcpy(out, a.data(), n);
  out[n] = '\0';
  *length = static_cast<SQLINTEGER>(a.size());
  // A cut shows in two ways: this return code, and a length that gives the whole text's size
  // rather than the copied part's.
  return n < a.size() ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

CallLevelApi FakeApi() {
  // Entries not assigned below, such as ExecDirect and Fetch, stay null, so tests on this fake
  // must not make calls that need them.
  CallLevelApi api{};
  api.AllocEnv = AllocEnv;
  api.AllocConnect = AllocConnect;
  api.FreeEnv = FreeEnv;
  api.FreeConnect = FreeConnect;
  api.DriverConnect = DriverConnect;
  api.Disconnect = Disconnect;
  api.Transact = Transact;
  api.AllocStmt = AllocStmt;
  api.FreeStmt = FreeStmt;
  api.SetConnectOption = SetConnectOption;
  api.GetConnectOption = GetConnectOption;
  api.SetStmtOption = SetStmtOption;
  api.GetStmtOption = GetStmtOption;
  api.NativeSql = NativeSql;
  return api;
}

// Gives each test a fresh fake back end and afterwards checks that neither the core nor the fake
// has a handle left.
class CapiFake : public ::testing::Test {
 protected:
  void SetUp() override {
    f = FakeState{};
    api_ = FakeApi();
    CAPI_SetBackEnd(&api_);
  }
  void TearDown() override {
    // Closing needs the back end, so it comes before the table is taken away. It covers owner 0
    // only: a test that sets another owner closes that owner's connections itself.
    CAPI_CloseOwner(0);
    CAPI_SetSecureMode(false);
    CAPI_SetOwner(0);
    // The table is a member of the fixture, so the core must let go of it before the fixture is
    // destroyed.
    CAPI_SetBackEnd(nullptr);
    EXPECT_EQ(CAPI_LiveConnections(), 0u);
    EXPECT_EQ(CAPI_LiveStatements(), 0u);
    EXPECT_EQ(f.liveEnv + f.liveDbc + f.liveStmt, 0) << "back-end handles left behind";
  }
  // Hands over the calls noted since the last Take and starts an empty list, so each expectation
  // covers only the steps in between.
  std::vector<std::string> Take() {
    std::vector<std::string> c = std::move(f.calls);
    f.calls.clear();
    return c;
  }
  CallLevelApi api_{};
};

// In secure mode the first item spelled exactly DSN= is sent and the rest is dropped:
// ";;DSN=a;DSN=b" sends "DSN=a". With no such item, or a null text, "DSN=Default" is sent.
TEST_F(CapiFake, SecureModeKeepsTheDataSourceItemAlone) {
  struct Case {
    const char* text;
    const char* sent;
  } const cases[] = {
      {"UID=eve;DSN=sales;PWD=x", "DSN=sales"},
      {"UID=eve;PWD=x;HOST=evil", "DSN=Default"},
      {"dsn=sales;UID=eve", "DSN=Default"},  // exact case only
      {";;DSN=a;DSN=b", "DSN=a"},
      {nullptr, "DSN=Default"},
  };
  CAPI_SetSecureMode(true);
  for (const Case& c : cases) {
    uint32_t h = CAPI_ConnDriverConnect(c.text);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(Take().front(), std::string("connect ") + c.sent + " 0") << (c.text ? c.text : "");
    CAPI_ConnClose(h);
    // Discards the disconnect, so that the next case finds its connect at the front of the list.
    Take();
  }
  CAPI_SetSecureMode(false);
  uint32_t h = CAPI_ConnDriverConnect("UID=u;DSN=d");
  EXPECT_EQ(Take().front(), "connect UID=u;DSN=d 0");
  CAPI_ConnClose(h);
}

TEST_F(CapiFake, TextInReadOnlyMemoryConnects) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* mem = ::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  std::strcpy(static_cast<char*>(mem), "DSN=Default");
  // The text is copied in first; from here on a write into the caller's text during the connect
  // would fault.
  ASSERT_EQ(::mprotect(mem, static_cast<size_t>(page), PROT_READ), 0);
  uint32_t h = CAPI_ConnDriverConnect(static_cast<const char*>(mem));
  EXPECT_NE(h, 0u);
  CAPI_ConnClose(h);
  ::munmap(mem, static_cast<size_t>(page));
}

// The environment and connection handles exist before the connect is tried, so a failure must free
// both. The core's count is checked here and the fake's in TearDown.
TEST_F(CapiFake, FailedConnectFreesWhatItMade) {
  f.connectAnswer = SQL_ERROR;
  EXPECT_EQ(CAPI_ConnDriverConnect("DSN=x"), 0u);
  EXPECT_EQ(CAPI_LiveConnections(), 0u);
}

// Options 0, 1 and 2 go out as 102, 101 and 108. For 0 and 1 a non-zero value becomes 1, so option
// 0 with 5 sends "setconn 102 1", while 2 keeps its value. ODBC options 105, 106 and 109 take a
// text, so an integer passed on would be taken for an address.
TEST_F(CapiFake, ConnectionOptionsPassOnlyAsIntegers) {
  uint32_t h = CAPI_ConnDriverConnect("DSN=x");
  Take();
  struct Set {
    int32_t option, value;
    const char* sent;  // null: dropped
  } const sets[] = {
      {0, 5, "setconn 102 1"},     {0, 0, "setconn 102 0"},    {1, 7, "setconn 101 1"},
      {1, 0, "setconn 101 0"},     {2, 8, "setconn 108 8"},    {103, 30, "setconn 103 30"},
      {112, 4096, "setconn 112 4096"}, {105, 12345, nullptr}, {106, 12345, nullptr},
      {109, 12345, nullptr},       {111, 1, nullptr},          {5, 1, nullptr},
      {10010, 1, nullptr},
  };
  for (const Set& s : sets) {
    CAPI_ConnSetOpt(h, s.option, s.value);
    std::vector<std::string> c = Take();
    if (s.sent) {
      ASSERT_EQ(c.size(), 1u) << s.option;
      EXPECT_EQ(c[0], s.sent);
    } else {
      EXPECT_TRUE(c.empty()) << s.option << " reached the back end";
    }
  }
  EXPECT_EQ(CAPI_ConnGetOpt(h, 0), 1);
  EXPECT_EQ(Take(), std::vector<std::string>{"getconn 102"});
  EXPECT_EQ(CAPI_ConnGetOpt(h, 2), INT32_MAX);  // an 8-byte answer is clamped, not cut
  for (int32_t text : {105, 106, 109}) EXPECT_EQ(CAPI_ConnGetOpt(h, text), -1) << text;
  // Only option 2 was asked of the back end; the three text options were answered -1 without a
  // call.
  EXPECT_EQ(Take(), std::vector<std::string>{"getconn 108"});
  // These four answers are fixed and do not depend on the handle: none, a live one and an unknown
  // one give the same.
  for (uint32_t any : {0u, h, 12345u}) {
    EXPECT_EQ(CAPI_ConnGetOpt(any, 2001), 3);
    EXPECT_EQ(CAPI_ConnGetOpt(any, 2002), 4);
    EXPECT_EQ(CAPI_ConnGetOpt(any, 2003), 3);
    EXPECT_EQ(CAPI_ConnGetOpt(any, 2004), 3);
  }
  EXPECT_EQ(CAPI_ConnGetOpt(12345, 0), -1);
  CAPI_ConnClose(h);
}

TEST_F(CapiFake, StatementOptionsAndTheRowsetSizeInForce) {
  uint32_t c = CAPI_ConnDriverConnect("DSN=x");
  uint32_t s = CAPI_ConnCreateStatement(c);
  ASSERT_NE(s, 0u);
  Take();
  EXPECT_EQ(CAPI_StmtGetInteger(s, SQL_MAX_LENGTH), INT32_MAX);  // 8 bytes, clamped
  EXPECT_EQ(CAPI_StmtGetInteger(s, SQL_QUERY_TIMEOUT), 7);
  EXPECT_EQ(CAPI_StmtSetInteger(s, SQL_ROWSET_SIZE, 20), 0);
  EXPECT_EQ(CAPI_StmtGetInteger(s, SQL_ROWSET_SIZE), 20);
  f.rowsetChosen = 100;
  EXPECT_EQ(CAPI_StmtSetInteger(s, SQL_ROWSET_SIZE, 40000), 1);  // the driver chose 100
  EXPECT_EQ(CAPI_StmtGetInteger(s, SQL_ROWSET_SIZE), 100);
  Take();
  // Each pair must be refused before the back end sees it, which the empty call list afterwards
  // proves.
  struct Refused {
    int32_t option, value;
  } const refused[] = {{SQL_ROWSET_SIZE, 65536}, {SQL_ROWSET_SIZE, 0}, {SQL_BIND_TYPE, 16},
                       {13, 1},                  {25, 1},              {10010, 1},
                       {SQL_MAX_ROWS, -1}};
  for (const Refused& r : refused)
    EXPECT_EQ(CAPI_StmtSetInteger(s, r.option, r.value), -1) << r.option << " " << r.value;
  EXPECT_TRUE(Take().empty());
  // Binding by column (0) is accepted, while 16 was refused above. CAPI_StmtAddUpdate binds a
  // separate buffer per column, which binding by row would misread.
  EXPECT_EQ(CAPI_StmtSetInteger(s, SQL_BIND_TYPE, 0), 0);
  EXPECT_EQ(CAPI_StmtSetInteger(12345, SQL_MAX_ROWS, 1), -1);
  EXPECT_EQ(CAPI_StmtGetInteger(12345, SQL_MAX_ROWS), -1);
  CAPI_StmtClose(s);
  CAPI_StmtClose(s);  // twice: nothing the second time
  CAPI_ConnClose(c);
}

TEST_F(CapiFake, CloseDropsTheStatementsAndRetriesAFailedDisconnect) {
  uint32_t c = CAPI_ConnDriverConnect("DSN=x");
  uint32_t other = CAPI_ConnDriverConnect("DSN=y");
  uint32_t s1 = CAPI_ConnCreateStatement(c), s2 = CAPI_ConnCreateStatement(c);
  uint32_t kept = CAPI_ConnCreateStatement(other);
  ASSERT_EQ(CAPI_LiveStatements(), 3u);
  Take();
  f.disconnectFailures = 1;
  CAPI_ConnClose(c);
  // The first disconnect fails, the core rolls back and then disconnects again. Dropping s1 and s2
  // is not noted by the fake, so the statement count below shows it.
  EXPECT_EQ(Take(), (std::vector<std::string>{"disconnect", "transact 1", "disconnect"}));
  EXPECT_EQ(CAPI_LiveStatements(), 1u);
  EXPECT_EQ(CAPI_StmtGetInteger(s1, 0), -1);
  EXPECT_EQ(CAPI_StmtGetInteger(s2, 0), -1);
  EXPECT_NE(CAPI_StmtGetInteger(kept, 0), -1);
  CAPI_ConnClose(c);  // twice: nothing
  EXPECT_TRUE(Take().empty());
  CAPI_ConnClose(other);
}

TEST_F(CapiFake, ClosingAnOwnerRollsBackAndClosesOnlyItsOwn) {
  CAPI_SetOwner(7);
  uint32_t mine = CAPI_ConnDriverConnect("DSN=x");
  uint32_t myStmt = CAPI_ConnCreateStatement(mine);
  CAPI_SetOwner(8);
  uint32_t theirs = CAPI_ConnDriverConnect("DSN=y");
  Take();
  // The current owner is 8 here, so it is the argument that picks what is closed.
  CAPI_CloseOwner(7);
  // Closing by owner rolls back before the first disconnect, whereas CAPI_ConnClose above did so
  // only after a disconnect had failed.
  EXPECT_EQ(Take(), (std::vector<std::string>{"transact 1", "disconnect"}));
  EXPECT_EQ(CAPI_StmtGetInteger(myStmt, 0), -1);
  EXPECT_EQ(CAPI_ConnGetOpt(mine, 0), -1);
  EXPECT_EQ(CAPI_ConnGetOpt(theirs, 0), 1);
  // TearDown closes owner 0 only, so this connection would otherwise be left over.
  CAPI_CloseOwner(8);
}

TEST_F(CapiFake, NativeSqlAnswersAbsentForACutText) {
  uint32_t c = CAPI_ConnDriverConnect("DSN=x");
  char* text = CAPI_ConnNativeSQL(c, "SELECT 1");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "translated");
  CAPI_Free(text);
  // Too long for the core's buffer, so the fake cuts it; the call must then answer null rather
  // than half a statement.
  f.nativeAnswer.assign(70000, 'n');
  EXPECT_EQ(CAPI_ConnNativeSQL(c, "SELECT 2"), nullptr);
  EXPECT_EQ(CAPI_ConnNativeSQL(12345, "SELECT 3"), nullptr);
  EXPECT_EQ(f.liveStmt, 0);  // the scratch statements are gone
  // The argument is a flag, not the ODBC type: non-zero commits (type 0) and 0 rolls back (type
  // 1), so 5 then 0 gives "transact 0", "transact 1".
  CAPI_ConnTransact(c, 5);
  CAPI_ConnTransact(c, 0);
  std::vector<std::string> calls = Take();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"transact 0", "transact 1"}));
  CAPI_ConnClose(c);
}

// The bridges' allocator answers null when memory runs out: nothing is kept, nothing leaks.
TEST_F(CapiFake, AFailingAllocatorFailsTheCallCleanly) {
  CAPI_SetAllocator([](size_t) -> void* { return nullptr; });
  EXPECT_EQ(CAPI_ConnDriverConnect("DSN=x"), 0u);
  // Null brings back the default allocator, which the next connect needs to succeed.
  CAPI_SetAllocator(nullptr);
  uint32_t c = CAPI_ConnDriverConnect("DSN=x");
  CAPI_SetAllocator([](size_t) -> void* { return nullptr; });
  EXPECT_EQ(CAPI_ConnCreateStatement(c), 0u);
  EXPECT_EQ(CAPI_ConnNativeSQL(c, "SELECT 1"), nullptr);
  // Restored before the close and before later tests, because TearDown does not reset the
  // allocator.
  CAPI_SetAllocator(nullptr);
  CAPI_ConnClose(c);
}

TEST_F(CapiFake, LockHooksSurroundEveryCall) {
  // Static, because the hooks are plain function pointers and their lambdas cannot capture locals.
  static int depth = 0, entered = 0;
  CAPI_SetLockHooks([] { ++depth, ++entered; }, [] { --depth; });
  uint32_t c = CAPI_ConnDriverConnect("DSN=x");
  CAPI_ConnSetOpt(c, 0, 1);
  CAPI_ConnClose(c);
  // Removed before the checks, as TearDown makes core calls too and does not clear the hooks.
  CAPI_SetLockHooks(nullptr, nullptr);
  EXPECT_EQ(depth, 0);
  // One entry each for connect, set option and close; a depth of 0 shows that each was left again.
  EXPECT_EQ(entered, 3);
}

// --- over unixODBC with the SQLite driver ---------------------------------------------------

TEST(CapiUnixOdbc, ConnectionsStatementsAndOptionsOnSqlite) {
  std::string reason;
  ASSERT_TRUE(odbcini_ProcessConfig(false, &reason)) << reason;
  const char* why = nullptr;
  const CallLevelApi* api = CAPI_UnixOdbcApi(&why);
  ASSERT_NE(api, nullptr) << why;
  CAPI_SetBackEnd(api);
  // A failed connect leaves no handle: its messages (the driver manager's IM002 here) are
  // the caller's through both handles 0, once, and no other owner's.
  CAPI_SetOwner(3);
  EXPECT_EQ(CAPI_ConnDriverConnect("DSN=nosuchsource"), 0u);
  CAPI_SetOwner(4);
  // Another owner's request must neither see the message nor use it up, since owner 3 reads it
  // next.
  EXPECT_EQ(CAPI_ErrorGetErrors(0, 0), nullptr);
  CAPI_SetOwner(3);
  char* note = CAPI_ErrorGetErrors(0, 0);
  ASSERT_NE(note, nullptr);
  // A search that may match only at position 0 tests how the message starts.
  EXPECT_EQ(std::string(note).rfind("[IM002][0]", 0), 0u) << note;
  CAPI_Free(note);
  EXPECT_EQ(CAPI_ErrorGetErrors(0, 0), nullptr);
  CAPI_SetOwner(0);
  uint32_t c = CAPI_ConnDriverConnect("DSN=default");
  ASSERT_NE(c, 0u);
  CAPI_ConnSetOpt(c, kCapiOptAutoCommit, 0);
  EXPECT_EQ(CAPI_ConnGetOpt(c, kCapiOptAutoCommit), 0);
  // A non-zero value is brought to 1, so 9 reads back as 1.
  CAPI_ConnSetOpt(c, kCapiOptAutoCommit, 9);
  EXPECT_EQ(CAPI_ConnGetOpt(c, kCapiOptAutoCommit), 1);
  EXPECT_EQ(CAPI_ConnGetOpt(c, 109), -1);
  uint32_t s = CAPI_ConnCreateStatement(c);
  ASSERT_NE(s, 0u);
  EXPECT_GE(CAPI_StmtSetInteger(s, SQL_ROWSET_SIZE, 20), 0);
  EXPECT_EQ(CAPI_StmtGetInteger(s, SQL_ROWSET_SIZE), 20);
  EXPECT_EQ(CAPI_StmtSetInteger(s, SQL_ROWSET_SIZE, 65536), -1);
  // A refused size leaves the earlier one in force.
  EXPECT_EQ(CAPI_StmtGetInteger(s, SQL_ROWSET_SIZE), 20);
  CAPI_ConnClose(c);  // drops s too
  EXPECT_EQ(CAPI_StmtGetInteger(s, SQL_ROWSET_SIZE), -1);
  // This test has no fixture, so it checks the counts and takes the back end away itself.
  EXPECT_EQ(CAPI_LiveConnections(), 0u);
  EXPECT_EQ(CAPI_LiveStatements(), 0u);
  CAPI_SetBackEnd(nullptr);
}

}  // namespace
}  // namespace vtr

// The SQLite driver keeps a few connection strings past SQLFreeConnect, and loads and unloads
// the installer library for its settings: what they keep is theirs, not the core's. The
// installer is pinned so that the sanitizer can name it.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by its fixed name; each line suppresses leaks whose stack
  // has a matching module, file or function name.
  return "leak:libsqlite3odbc\nleak:libodbcinst\n";
}
namespace {
// RTLD_NODELETE keeps the library mapped after the driver unloads it, so its addresses can still
// be matched to the suppression at exit.
[[maybe_unused]] void* const g_pinnedInstaller =
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}  // namespace
