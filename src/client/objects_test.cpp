// objects_test.cpp - client objects on the fake driver: handles and type tags, opening
// and closing connections, the capability probes, transactions, message queues,
// parameter and column bindings, rows per fetch, and freeing.
#include "client/objects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/fetch.h"
#include "client/test_fixture.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// Drives the client objects through their handlers and internal functions against a scripted fake
// driver, then checks the object fields, the handle tables and what the driver was asked. A
// typical case scripts an answer, makes the call, and reads the return code, the error left on the
// object and the queued messages. The fake's call log and live-object count, the trace and the
// allocation-failure countdown are shared state, so cases clear the log before counting and set
// the countdown back to 0 before going on. Handles are copied before a free, because the object's
// memory is gone afterwards.
class ObjectsTest : public ClientFixture {};

TEST_F(ObjectsTest, HandlesAreValidOnlyInTheirOwnTableAndNeverStale) {
  Envr* envr = NewEnvr();
  ASSERT_NE(envr, nullptr);
  EXPECT_EQ(envr->signature, kEnvrSignature);
  // EnvrOpen by itself leaves state 1, so the fixture's environment has already been moved on to
  // ready.
  EXPECT_EQ(envr->state, kStateReady);
  Conn* conn = NewConn(envr);
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(conn->signature, kConnSignature);
  EXPECT_NE(conn->handle, 0u);
  EXPECT_EQ(ConnFromHandle(envr->handle), nullptr);  // an environment handle
  EXPECT_EQ(EnvrFromHandle(conn->handle), nullptr);
  EXPECT_EQ(StmtFromHandle(conn->handle), nullptr);

  conn->error = ERR_S1000;
  EXPECT_EQ(ConnFromHandle(conn->handle), conn);
  EXPECT_EQ(conn->error, ERR_SUCCESS);  // a lookup starts a call afresh

  // The handle is copied out first: after the free, conn points at released memory and
  // conn->handle may not be read. The number alone must then fail the lookup.
  Handle stale = conn->handle;
  EXPECT_EQ(FreeConnectHandler(conn), 0);
  EXPECT_EQ(ConnFromHandle(stale), nullptr);
  EXPECT_EQ(envr->firstConn, nullptr);
}

TEST_F(ObjectsTest, ConnectFailureLeavesStateOneWith08004AndTheServerText) {
  // The driver refuses with 28000, yet the connection reports 08004: a failed connect has one code
  // of its own, and the driver's reason survives only as queued text.
  fake_ScriptAnswer(DriverSlot::Connect, ERR_28000, "bad password");
  Conn* conn = NewConn();
  EXPECT_EQ(DriverConnectHandler(conn, nullptr, "DSN=x;UID=u;PWD=p", SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT),
            -1);
  EXPECT_EQ(conn->state, kStateAllocated);
  EXPECT_EQ(conn->error, ERR_08004);
  // Both server handles must be back at 0, the value for none, even though the server environment
  // had been opened before the connect step failed.
  EXPECT_EQ(conn->serverEnv, 0u);
  EXPECT_EQ(conn->serverConn, 0u);
  int32_t native = -1;
  char* text = ConnPopMessage(conn, &native);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::strstr(text, "bad password"), nullptr) << text;
  // Popping unlinks the message and hands its text to the caller, so each popped text in these
  // tests is freed with ut_Free.
  ut_Free(text);
  EXPECT_EQ(fake_LiveObjects(), 0u);  // the server environment went back
}

TEST_F(ObjectsTest, NoDriverInstalledIsAConnectFailure) {
  cli_SetDriverInit(nullptr);
  StartTrace();
  Conn* conn = NewConn();
  EXPECT_EQ(ConnOpen(conn), ERR_08004);
  EXPECT_EQ(conn->state, kStateAllocated);
  // The code 08004 is the same as for a refused connect; the trace line is what tells a missing
  // initialiser apart.
  EXPECT_NE(Trace().find("ConnOpen: Unable to initialize driver"), std::string::npos);
}

TEST_F(ObjectsTest, OpenOnAnOpenConnectionIsASequenceError) {
  Conn* conn = Connected();
  // The second open is refused without disturbing the first: the connection stays connected and
  // usable.
  EXPECT_EQ(ConnOpen(conn), ERR_S1010);
  EXPECT_EQ(conn->state, kConnConnected);
}

TEST_F(ObjectsTest, ConnectParamsAndProbes) {
  // Set before connecting, because the probes run as part of the connect and their answers are
  // kept on the connection. The value 7 also shows that a nonzero answer is stored as plain 1 in
  // cn_scrollable.
  fake_SetInfo(INFO_ATTR_BIND_REQUIRED, 1);
  fake_SetInfo(INFO_ATTR_SCROLLABLE, 7);
  Conn* conn = Connected("UID=scott;DATABASE=db;HOST=h1;READONLY=Y");
  auto info = fake_LastConnect();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->user, "scott");
  EXPECT_EQ(info->database, "db");
  EXPECT_EQ(info->host, "h1");
  EXPECT_EQ(info->dataSource, "Default");  // no DSN given
  EXPECT_TRUE(info->readOnly);
  EXPECT_FALSE(info->passwordGiven);
  EXPECT_EQ(info->loginTimeout, 99);
  EXPECT_EQ(conn->cn_declareParams, 1);
  EXPECT_EQ(conn->cn_scrollable, 1);
  EXPECT_EQ(conn->cn_moreResults, 0);
  EXPECT_EQ(conn->opTableValid, 1);
  EXPECT_GT(conn->opTableCount, 0u);

  // The fake's log gives the attributes in the order they were asked. The comparison pins both the
  // set and the order, so adding or moving a probe in the connect needs a change here; note that
  // the last two are not in numeric order.
  std::vector<int64_t> asked;
  for (const FakeCall& c : fake_Calls())
    if (c.slot == DriverSlot::GetInfo) asked.push_back(c.value);
  EXPECT_EQ(asked,
            (std::vector<int64_t>{0x22010002, 0x22010003, 0x22010004, 0x22010006, 0x22010005}));

  Stmt* stmt = NewStmt(conn);
  ASSERT_NE(stmt, nullptr);
  // The probe answer stored in cn_declareParams reaches the statement as a flag when it is
  // allocated, so the handlers can test the statement alone.
  EXPECT_TRUE(stmt->flags & ST_DECLARE_PARAMS);
  EXPECT_EQ(stmt->paramRows, 1u);
  EXPECT_EQ(stmt->cursorState.rowsetSize, 1u);
  EXPECT_EQ(stmt->cursorState.concurrency, 1u);
  EXPECT_EQ(stmt->cursorState.retrieveData, 1u);
  // -1 stands for an unknown row count, which keeps it distinct from a result of 0 rows.
  EXPECT_EQ(stmt->cursorState.rowCount, -1);
}

TEST_F(ObjectsTest, ZeroLoginTimeoutSendsNoMarker) {
  Conn* conn = NewConn();
  // The option has to be set before the connect, since the timeout travels with the connect
  // request. With 0 the driver receives 0, where ConnectParamsAndProbes sees 99.
  ASSERT_EQ(SetConnectOptionHandler(conn, SQL_LOGIN_TIMEOUT, 0), 0);
  EXPECT_EQ(DriverConnectHandler(conn, nullptr, "DSN=x", SQL_NTS, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(fake_LastConnect()->loginTimeout, 0);
}

TEST_F(ObjectsTest, TransactUsesTheConnectionBeforeTheEnvironment) {
  Envr* envr = NewEnvr();
  Conn* a = Connected("DSN=a", envr);
  Conn* b = Connected("DSN=b", envr);
  Conn* idle = NewConn(envr);  // never connected: nothing to end there
  (void)idle;

  EXPECT_EQ(cli_Transact(0, 0, 0), kRcInvalidHandle);
  // A non-null connection handle that is invalid ends the call at once; it does not fall back to
  // the environment, although that handle is good.
  EXPECT_EQ(cli_Transact(envr->handle, 0xBAD0BAD, 0), kRcInvalidHandle);

  // The connects above are in the log too; clearing it makes the counts below cover this one call.
  fake_ClearCalls();
  EXPECT_EQ(cli_Transact(envr->handle, a->handle, 0), 0);
  ASSERT_EQ(fake_CallCount(DriverSlot::Commit), 1u);
  for (const FakeCall& c : fake_Calls()) {
    if (c.slot == DriverSlot::Commit) {
      // One commit, on the server connection of a: the environment handle passed beside it does
      // not widen the call to b.
      EXPECT_EQ(c.handle, a->serverConn);
    }
  }

  fake_ClearCalls();
  EXPECT_EQ(cli_Transact(envr->handle, 0, 1), 0);
  // Three connections hang under the environment but only a and b are connected, so the rollback
  // is sent twice and the idle one is passed over without an error.
  EXPECT_EQ(fake_CallCount(DriverSlot::Rollback), 2u);

  // Types other than 0 and 1 are refused with S1012, set on whichever handle the call used: the
  // connection here, the environment below.
  EXPECT_EQ(cli_Transact(0, b->handle, 2), -1);
  EXPECT_EQ(b->error, ERR_S1012);
  EXPECT_EQ(cli_Transact(envr->handle, 0, 2), -1);
  EXPECT_EQ(envr->error, ERR_S1012);
}

TEST_F(ObjectsTest, TransactErrorsAndServerMessages) {
  Conn* conn = NewConn();
  // Named directly, an unconnected connection is an error, unlike in the environment-wide call,
  // which skips it. The code is set on the connection and on its environment.
  EXPECT_EQ(cli_Transact(0, conn->handle, 0), -1);
  EXPECT_EQ(conn->error, ERR_08003);
  EXPECT_EQ(conn->envr->error, ERR_08003);

  conn = Connected();
  // Unlike a failed connect, a failed commit keeps the driver's own code: 40001 arrives unchanged
  // on the connection, with the text and native code 60 in its queue.
  fake_ScriptAnswer(DriverSlot::Commit, ERR_40001, "deadlock", 60);
  EXPECT_EQ(cli_Transact(0, conn->handle, 0), -1);
  EXPECT_EQ(conn->error, ERR_40001);
  int32_t native = 0;
  char* text = ConnPopMessage(conn, &native);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::strstr(text, "deadlock"), nullptr);
  EXPECT_EQ(native, 60);
  ut_Free(text);
}

TEST_F(ObjectsTest, MessageQueuesAreFirstInFirstOut) {
  Envr* envr = NewEnvr();
  ConnAddMessage(envr, "first", 1);
  ConnAddMessage(envr, "second", 2);
  // A null text is still a message: it is queued as an empty string and keeps its native code.
  ConnAddMessage(envr, nullptr, 3);
  struct {
    const char* text;
    int32_t native;
  } const expected[] = {{"first", 1}, {"second", 2}, {"", 3}};
  for (const auto& e : expected) {
    int32_t native = 0;
    char* text = ConnPopMessage(envr, &native);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, e.text);
    EXPECT_EQ(native, e.native);
    ut_Free(text);
  }
  // An empty queue gives null, and a null pointer for the native code is accepted.
  EXPECT_EQ(ConnPopMessage(envr, nullptr), nullptr);

  // The countdown names the allocation that fails: 1 is the next one, 2 lets one through first,
  // and 0 turns the failures off. Adding a message allocates the node and then the text, so the
  // two settings reach both failure points.
  ut_FailAllocAfter(1);  // the node cannot be made: the message is dropped, nothing fails
  ConnAddMessage(envr, "lost", 4);
  ut_FailAllocAfter(2);  // the text cannot be copied
  ConnAddMessage(envr, "lost", 4);
  ut_FailAllocAfter(0);
  EXPECT_EQ(ConnPopMessage(envr, nullptr), nullptr);
  ConnAddMessage(envr, "left for the free", 5);  // freed with the environment (LSan)
}

TEST_F(ObjectsTest, StatementAllocationFailures) {
  Conn* conn = NewConn();
  EXPECT_EQ(StmtAlloc(conn), nullptr);
  EXPECT_EQ(conn->error, ERR_08003);
  // Starts at a nonzero value so that the handler's reset to 0 on failure can be seen.
  Handle h = 1;
  EXPECT_EQ(AllocStmtHandler(conn, &h), -1);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(AllocStmtHandler(conn, nullptr), -1);
  EXPECT_EQ(conn->error, ERR_S1009);

  conn = Connected();
  StartTrace();
  // The agent out of room for statements (its bound, or memory), and a lost connection to
  // it, are told apart from the rest.
  const struct {
    // The driver's answer and the code the connection should end with. The first three pass
    // through unchanged; 37000 stands for the rest, which are folded into S1000.
    ErrorCode answer, error;
  } refusals[] = {{ERR_S1001, ERR_S1001}, {ERR_S1000, ERR_S1000}, {ERR_08S01, ERR_08S01},
                  {ERR_37000, ERR_S1000}};
  for (const auto& r : refusals) {
    fake_ScriptAnswer(DriverSlot::Cursor, r.answer);
    EXPECT_EQ(StmtAlloc(conn), nullptr);
    EXPECT_EQ(conn->error, r.error) << r.answer;
  }
  EXPECT_NE(Trace().find("Unable to allocate statement handle"), std::string::npos);

  // The freed slots matter to the count below: if a handle table had to grow, that allocation
  // would shift the countdown and the failure would land somewhere other than on the statement
  // record.
  StmtFree(NewStmt(conn));  // both handle tables have free slots now
  ut_FailAllocAfter(2);     // the fake's allocation probe passes, the statement record fails
  EXPECT_EQ(StmtAlloc(conn), nullptr);
  ut_FailAllocAfter(0);
  EXPECT_EQ(conn->error, ERR_S1001);
  EXPECT_EQ(conn->firstStmt, nullptr);  // and the server cursor was given back (TearDown)
}

TEST_F(ObjectsTest, ConnAllocOutOfMemorySetsTheEnvironmentError) {
  Envr* envr = NewEnvr();
  // The first allocation to fail is the connection record itself. No connection exists to carry
  // the error, so it goes on the environment, and the list must stay empty.
  ut_FailAllocAfter(1);
  EXPECT_EQ(ConnAlloc(envr), nullptr);
  ut_FailAllocAfter(0);
  EXPECT_EQ(envr->error, ERR_S1001);
  EXPECT_EQ(envr->firstConn, nullptr);
}

TEST_F(ObjectsTest, FreeingAConnectedConnectionClosesEverything) {
  Conn* conn = Connected("DSN=x;UID=u;PWD=secret;DATABASE=d");
  Stmt* s1 = NewStmt(conn);
  Stmt* s2 = NewStmt(conn);
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(conn->firstStmt, s2);  // most recent first
  Handle stmtHandle = s1->handle;
  // Closing frees the statements under the connection, so s1 and s2 dangle from here on and only
  // the copied handle may be used. The connection record itself stays, back in state 1 and ready
  // for another connect.
  ConnClose(conn);
  EXPECT_EQ(conn->state, kStateAllocated);
  EXPECT_EQ(StmtFromHandle(stmtHandle), nullptr);
  EXPECT_STREQ(conn->cn_pwd, "secret");  // kept until the next connect or the free
  ConnFreeStrings(conn);
  // Freeing must also null the fields, or a later ConnFree would release the same strings again.
  for (char* field : {conn->cn_dsn, conn->cn_uid, conn->cn_pwd, conn->cn_dbpath, conn->cn_dbopts,
                      conn->cn_dbhost, conn->cn_svtype, conn->cn_svopts, conn->cn_protocol})
    EXPECT_EQ(field, nullptr);
  EXPECT_EQ(fake_LiveObjects(), 0u);
}

TEST_F(ObjectsTest, FreeEnvFreesConnectionsAndStatements) {
  Envr* envr = NewEnvr();
  Conn* conn = Connected("DSN=x", envr);
  NewStmt(conn);
  // Copied because freeing the environment also frees conn; the pointer is dead after
  // FreeEnvHandler.
  Handle connHandle = conn->handle;
  EXPECT_EQ(FreeEnvHandler(envr), 0);
  EXPECT_EQ(ConnFromHandle(connHandle), nullptr);
  EXPECT_EQ(cli_Environments(), nullptr);
  EXPECT_EQ(fake_LiveObjects(), 0u);
}

// Builds a valid input binding with 4-byte values. The data and indicator pointers stay null,
// which is enough here because these tests bind parameters without executing. Zeroing the rest
// also means there are no per-row arrays for the binding to own.
ParamBind Param(uint16_t number, int16_t cType = SQL_C_LONG, int16_t sqlType = SQL_INTEGER) {
  ParamBind p{};
  p.number = number;
  p.cType = cType;
  p.sqlType = sqlType;
  p.precision = 10;
  p.direction = PB_INPUT;
  p.valueSize = 4;
  return p;
}

TEST_F(ObjectsTest, ParamBindSetGrowsAndChecksTheNumber) {
  Stmt* stmt = NewStmt(Connected());
  // The steps run in order on one statement, and entries is the array size after each. The array
  // grows by tens, so 1 gives 10, 10 still fits and 11 gives 20. It stops at kMaxParams: 248 gives
  // 255 rather than 250. The refused numbers 0 and 256 leave the size as it was.
  struct {
    uint16_t number;
    ErrorCode rc;
    uint32_t entries;
  } const steps[] = {
      {0, ERR_S1093, 0}, {1, 0, 10},    {10, 0, 10},           {11, 0, 20},
      {248, 0, 255},     {255, 0, 255}, {256, ERR_S1093, 255},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.number);
    EXPECT_EQ(ParamBindSet(stmt, Param(s.number)), s.rc);
    EXPECT_EQ(stmt->paramBindCount, s.entries);
  }
  // Parameter n lives at index n - 1, in paramBinds and in paramWire alike, so 248 is found at
  // 247. The two arrays have to grow together.
  EXPECT_EQ(stmt->paramBinds[247].number, 248);
  EXPECT_EQ(stmt->paramWire[247].sqlType, SQL_INTEGER);
  EXPECT_EQ(stmt->paramBinds[0].number, 1);  // kept through the growth
}

TEST_F(ObjectsTest, ParamBindSetGrowsFrom247To255) {
  Stmt* stmt = NewStmt(Connected());
  // Rounding 247 up to a ten would give 250; the array goes straight to its full 255 instead, also
  // when it starts empty.
  EXPECT_EQ(ParamBindSet(stmt, Param(247)), 0);
  EXPECT_EQ(stmt->paramBindCount, 255u);
}

TEST_F(ObjectsTest, ParamBindSetOutOfMemoryChangesNothing) {
  Stmt* stmt = NewStmt(Connected());
  ASSERT_EQ(ParamBindSet(stmt, Param(1)), 0);
  // Growing takes two allocations, the bindings and then their wire descriptions. The second one
  // fails here, so neither array may be replaced until both are in hand; otherwise the old 10
  // entries would be lost or the pair would differ in size.
  ut_FailAllocAfter(2);  // the wire descriptions of the grown array
  EXPECT_EQ(ParamBindSet(stmt, Param(30)), ERR_S1001);
  ut_FailAllocAfter(0);
  EXPECT_EQ(stmt->paramBindCount, 10u);
  EXPECT_EQ(stmt->paramBinds[0].number, 1);
}

TEST_F(ObjectsTest, RebindingWithSameTypesKeepsTheDeclaration) {
  Stmt* stmt = NewStmt(Connected());
  ASSERT_EQ(ParamBindSet(stmt, Param(1)), 0);
  // Set by hand in place of an execute, so that the test can see whether a binding clears it.
  stmt->flags |= ST_PARAMS_DECLARED;  // execute declared them
  ParamBind same = Param(1);
  int32_t other = 5;
  same.data = &other;  // another buffer: no new declaration
  EXPECT_EQ(ParamBindSet(stmt, same), 0);
  EXPECT_TRUE(stmt->flags & ST_PARAMS_DECLARED);

  // Each case alters one field that is part of what the server was told about the parameter. A
  // change in any of them must clear ST_PARAMS_DECLARED, so that the next execute declares the
  // parameters again.
  struct {
    const char* what;
    void (*change)(ParamBind*);
  } const changes[] = {
      {"sql type", [](ParamBind* p) { p->sqlType = SQL_SMALLINT; }},
      {"c type", [](ParamBind* p) { p->cType = SQL_C_SHORT; }},
      {"precision", [](ParamBind* p) { p->precision = 5; }},
      {"scale", [](ParamBind* p) { p->scale = 2; }},
      {"direction", [](ParamBind* p) { p->direction = PB_OUTPUT; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // Returns to the baseline binding first, since the previous case left an altered one. The flag
    // is set only after this call, because going back is itself a change of types and clears it.
    ASSERT_EQ(ParamBindSet(stmt, Param(1)), 0);
    stmt->flags |= ST_PARAMS_DECLARED;
    ParamBind changed = Param(1);
    c.change(&changed);
    EXPECT_EQ(ParamBindSet(stmt, changed), 0);
    EXPECT_FALSE(stmt->flags & ST_PARAMS_DECLARED);
  }
  // a new parameter number is always a new declaration
  stmt->flags |= ST_PARAMS_DECLARED;
  EXPECT_EQ(ParamBindSet(stmt, Param(2)), 0);
  EXPECT_FALSE(stmt->flags & ST_PARAMS_DECLARED);

  stmt->paramRows = 3;
  // One entry per parameter row is made in the binding's two arrays, so paramRows of 3 gives
  // rowEntries of 3. paramRows must therefore be set before this call.
  EXPECT_EQ(ParamArraysAlloc(stmt), 0);
  EXPECT_EQ(stmt->paramBinds[0].rowEntries, 3u);
  // The binding owns this buffer once it is stored in rowValues, so replacing the binding has to
  // free it along with the array; the test never frees it itself.
  stmt->paramBinds[0].rowValues[1] = ut_TryCalloc(1, 16);  // data at execution, owned
  EXPECT_EQ(ParamBindSet(stmt, Param(1)), 0);              // frees the per-row arrays
  EXPECT_EQ(stmt->paramBinds[0].rowEntries, 0u);
  StmtResetParams(stmt);
  EXPECT_EQ(stmt->paramBindCount, 0u);
}

TEST_F(ObjectsTest, ColumnBindings) {
  Stmt* stmt = NewStmt(Connected());
  ColBind b{};
  b.column = 2;
  b.cType = SQL_C_LONG;
  ASSERT_EQ(ColBindSet(stmt, b), 0);
  b.column = 1;
  ASSERT_EQ(ColBindSet(stmt, b), 0);
  b.column = 2;
  b.cType = SQL_C_CHAR;
  ASSERT_EQ(ColBindSet(stmt, b), 0);  // replaces, keeps the order
  ASSERT_NE(stmt->colBinds, nullptr);
  // The list follows the order of binding, not the column number: 2 was bound first and stays at
  // the head when it is bound again with another type.
  EXPECT_EQ(stmt->colBinds->column, 2);
  EXPECT_EQ(stmt->colBinds->cType, SQL_C_CHAR);
  EXPECT_EQ(stmt->colBinds->next->column, 1);
  EXPECT_EQ(stmt->colBinds->next->next, nullptr);

  stmt->cursorState.rowsetSize = 4;
  // The per-row arrays have to serve both the rowset and a pending positioned operation, so the
  // larger count decides: 6 rather than 4.
  stmt->cursorState.positionedRows = 6;
  EXPECT_EQ(ColArraysAlloc(stmt), 0);
  EXPECT_EQ(stmt->colBinds->rowEntries, 6u);
  ColBindRemove(stmt, 7);  // not bound: no error
  ColBindRemove(stmt, 2);
  EXPECT_EQ(ColBindFind(stmt, 2), nullptr);
  EXPECT_NE(ColBindFind(stmt, 1), nullptr);
}

// Fixed-size types may leave the width at 0, because their size in a row follows from the storage
// type; for CT_CHAR and CT_BINARY the width is what counts.
ColumnDescriptor Desc(int32_t storageType, uint32_t width = 0) {
  ColumnDescriptor d{};
  d.storageType = storageType;
  d.storageWidth = width;
  return d;
}

// A result's columns and the rows a block of them takes.
struct RowsCase {
  const char* what;
  std::vector<ColumnDescriptor> columns;
  uint16_t rows;
};

TEST(RowsPerFetchTest, BytesPerRowTable) {
  // A cell costs its storage plus a 2-byte indicator, and the rows are 65535 divided by the sum,
  // rounded down. One integer takes 4 + 2 = 6 bytes, giving 10922; a date and a double take 8 + 10
  // = 18, giving 3640. A long text counts as 10 bytes whatever its width. A row wider than the
  // block still gives 1. The last case needs a sum wider than 32 bits: wrapped, its two columns
  // would add up to 2 bytes and give 32767 rows.
  const RowsCase cases[] = {
      {"no columns", {}, 0},
      {"one integer", {Desc(CT_INTEGER)}, 10922},
      {"three integers", {Desc(CT_INTEGER), Desc(CT_INTEGER), Desc(CT_INTEGER)}, 3640},
      {"bytes", {Desc(CT_TINYINT), Desc(CT_BIT)}, 10922},
      {"timestamp", {Desc(CT_TIMESTAMP)}, 3640},
      {"date and double", {Desc(CT_DATE), Desc(CT_DOUBLE)}, 3640},
      {"long text", {Desc(CT_LONGTEXT, 100000)}, 6553},
      {"char 98", {Desc(CT_CHAR, 98)}, 655},
      {"a 70000-byte column", {Desc(CT_CHAR, 70000)}, 1},
      {"beyond 32 bits in sum", {Desc(CT_BINARY, 0xFFFFFFFF), Desc(CT_BINARY, 0xFFFFFFFF)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RowsPerFetch(c.columns.empty() ? nullptr : c.columns.data(),
                           static_cast<uint16_t>(c.columns.size())),
              c.rows);
  }
}

// At the default fetch buffer size (60), a block's cells and indicators fill at most 65535
// bytes (texts at their described width), never fewer than 60 rows nor more than
// RowsPerFetch; a long column keeps the block at 60 rows, as its values have no bound.
TEST(RowsPerFetchTest, DefaultBlockFillsTheWiresBlock) {
  // The mixed row takes 154 bytes, so 425 rows fit. The wide text fits only 32 rows of 2006 bytes
  // and is raised to 60. The 4002-byte CHAR row is not raised: its RowsPerFetch is 16, and that
  // cap wins over the minimum of 60.
  const RowsCase cases[] = {
      {"no columns", {}, 0},
      {"one integer", {Desc(CT_INTEGER)}, 10922},
      {"integers, texts and a double",
       {Desc(CT_INTEGER), Desc(CT_INTEGER), Desc(CT_VARCHAR4, 40), Desc(CT_DOUBLE),
        Desc(CT_VARCHAR4, 80)},
       65535 / (6 + 6 + 46 + 10 + 86)},
      {"char 98", {Desc(CT_CHAR, 98)}, 655},
      {"a wide text", {Desc(CT_VARCHAR4, 2000)}, 60},
      {"a wide row", {Desc(CT_CHAR, 4000)}, 65535 / 4002},
      {"beside a long text", {Desc(CT_INTEGER), Desc(CT_LONGTEXT, 100000)}, 60},
      {"long bytes", {Desc(CT_LONGBINARY, 100000)}, 60},
      {"a 70000-byte column", {Desc(CT_CHAR, 70000)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DefaultBlockRows(c.columns.empty() ? nullptr : c.columns.data(),
                               static_cast<uint16_t>(c.columns.size())),
              c.rows);
  }
}

TEST_F(ObjectsTest, RowsPerFetchIsCappedByTheFetchBufferSize) {
  FakeResult result;
  result.columns = {fake_Column("A", CT_INTEGER)};
  fake_ScriptResult("SELECT a FROM t", result);
  struct {
    // Exactly 60 is treated as if nothing had been named, so the block is sized by bytes, while
    // its neighbours 59 and 61 are taken literally. Values outside 1..65535, here 0, -5 and 99999,
    // fall back to the default and so give 10922 as well.
    const char* connStr;
    uint16_t rows;
  } const cases[] = {{"DSN=x", 10922},  // the default: the block is sized by bytes
                     {"DSN=x;FETCHBUFFERSIZE=60", 10922},
                     {"DSN=x;FETCHBUFFERSIZE=59", 59},
                     {"DSN=x;FETCHBUFFERSIZE=61", 61},
                     {"DSN=x;FETCHBUFFERSIZE=30", 30},
                     {"DSN=x;FETCHBUFFERSIZE=1000", 1000},
                     {"DSN=x;FETCHBUFFERSIZE=0", 10922},
                     {"DSN=x;FETCHBUFFERSIZE=-5", 10922},
                     {"DSN=x;FETCHBUFFERSIZE=99999", 10922}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connStr);
    Conn* conn = Connected(c.connStr);
    Stmt* stmt = NewStmt(conn);
    // Prepared directly through the driver's operations, so no statement handler has read the
    // descriptors yet; StmtGetColDescs below fetches them and sets colCount and rowsPerFetch on
    // the way.
    ASSERT_EQ(stmt->engine->ops->Prepare(stmt->cursor, "SELECT a FROM t"), 0);
    const ColumnDescriptor* d = StmtGetColDescs(stmt);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(stmt->colCount, 1);
    EXPECT_EQ(stmt->rowsPerFetch, c.rows);
    // Columns count from 1, so column 1 is the start of the array. 0 and 2 are outside this
    // one-column result and give null with S1002.
    EXPECT_EQ(StmtGetColDesc(stmt, 1), d);
    EXPECT_EQ(StmtGetColDesc(stmt, 2), nullptr);
    EXPECT_EQ(stmt->error, ERR_S1002);
    EXPECT_EQ(StmtGetColDesc(stmt, 0), nullptr);
    FreeConnectHandler(conn);
  }
}

TEST_F(ObjectsTest, ShutdownFreesEverything) {
  // Each round leaves one connected connection with a statement and one that never connected, so
  // the shutdown has to handle both kinds under several environments.
  for (int i = 0; i < 3; ++i) {
    Envr* envr = NewEnvr();
    Conn* conn = Connected("DSN=x", envr);
    NewStmt(conn);
    NewConn(envr);
  }
  ClientShutdown();
  EXPECT_EQ(cli_Environments(), nullptr);
  EXPECT_EQ(fake_LiveObjects(), 0u);
}

// The handlers rely on a statement's state and flags agreeing; each way of breaking that is
// seen.
TEST_F(ObjectsTest, AStatementsStateAndFlagsAgree) {
  Stmt* stmt = NewStmt(Connected());
  ASSERT_NE(stmt, nullptr);
  EXPECT_TRUE(StmtStateHolds(stmt));
  // Each entry breaks one rule on an otherwise consistent statement, so a failure names the rule
  // that StmtStateHolds missed.
  const struct {
    const char* what;
    void (*breakIt)(Stmt*);
  } breaks[] = {
      {"a result open while not active", [](Stmt* s) { s->flags |= ST_RESULT_OPEN; }},
      {"parameters declared on a statement that declares none",
       [](Stmt* s) {
         // ST_DECLARE_PARAMS is cleared as well as ST_PARAMS_DECLARED being set: if the
         // connection's probe had turned it on, the second flag alone would be legitimate.
         s->flags = static_cast<uint16_t>((s->flags & ~ST_DECLARE_PARAMS) | ST_PARAMS_DECLARED);
       }},
      {"a state of neither kind", [](Stmt* s) { s->state = 7; }},
      {"a freed statement's tag", [](Stmt* s) { s->signature = kFreedSignature; }},
      {"data at execution past its last step", [](Stmt* s) { s->dataAtExec = 5; }},
      {"row statuses counted but absent", [](Stmt* s) { s->cursorState.rowStatusCount = 3; }},
      {"a current row below every row", [](Stmt* s) { s->cursorState.currentRow = -3; }},
  };
  for (const auto& b : breaks) {
    // A whole copy of the struct, put back after the check, keeps the cases independent. It also
    // restores the tag and state before the fixture frees the statement; a case that allocated or
    // freed something could not be undone this way.
    const Stmt kept = *stmt;
    b.breakIt(stmt);
    EXPECT_FALSE(StmtStateHolds(stmt)) << b.what;
    *stmt = kept;  // the cases change plain fields only
  }
  // Confirms that the restoring worked and the failures above came from the breaks alone.
  EXPECT_TRUE(StmtStateHolds(stmt));
}

// Kept as a suite of its own because GoogleTest runs suites whose names end in DeathTest before
// the others, while the process is likely to have fewer threads.
class ObjectsDeathTest : public ClientFixture {};

// A handler meets a statement whose flags disagree with its state: a checking build stops
// there; a plain build, inside the application's process, answers S1000 and goes on.
TEST_F(ObjectsDeathTest, AHandlerRefusesAStatementWhoseFlagsDisagree) {
  Stmt* stmt = NewStmt(Connected());
  ASSERT_NE(stmt, nullptr);
  stmt->flags |= ST_RESULT_OPEN;  // while allocated: no result to read
  if (ut_ChecksOn()) {
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of continuing from a bare fork, which is more reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler dies in the child process; in this one the statement is untouched, apart from
    // the flag set above.
    EXPECT_DEATH(StmtFetchRow(stmt), "a statement's state and flags agree");
  } else {
    EXPECT_EQ(StmtFetchRow(stmt), kRcError);
    EXPECT_EQ(stmt->error, ERR_S1000);
  }
  // Brings flags and state back into agreement before the fixture tears the statement down, on
  // both build paths.
  stmt->flags &= static_cast<uint16_t>(~ST_RESULT_OPEN);
}

}  // namespace
}  // namespace vtr
