// fake_driver_test.cpp - the fake driver's scripting: results fetched in blocks, scripted
// answers and messages, connect refusals on the environment, recorded calls, injected
// allocation failures and the engine-start failure.
#include "driver/fake/fake_driver.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util/alloc.h"

namespace vtr {
namespace {

// Drives the fake driver through the table of calls that fake_InitEngine fills in. Each fixture
// test starts from a reset fake with one environment; Connect adds a connection and a cursor where
// a test needs them. A test scripts results, answers or failures first, then makes the driver call
// that uses them, and checks the returned code, the messages or the recorded calls. TearDown
// disarms allocation failures, resets the fake and expects no live objects, so tests need not
// close what they opened.
struct Fake : ::testing::Test {
  void SetUp() override {
    fake_Reset();
    ASSERT_EQ(fake_InitEngine(&engine), ERR_SUCCESS);
    ops = engine.ops;
    ASSERT_EQ(ops->AllocEnv(nullptr, &env), ERR_SUCCESS);
  }
  void TearDown() override {
    ut_FailAllocAfter(0);
    fake_Reset();
    EXPECT_EQ(fake_LiveObjects(), 0u);
  }
  void Connect() {
    ConnectParams p{};
    p.user = ut_TryStrDup("scott");
    p.password = ut_TryStrDup("tiger");
    ASSERT_EQ(ops->Connect(env, &p, &conn), ERR_SUCCESS);
    // database was passed as null and Connect put an allocated text there, so it is freed along
    // with the two texts made here.
    for (char* t : {p.user, p.password, p.database}) ut_Free(t);
    ASSERT_EQ(ops->Cursor(conn, &cursor), ERR_SUCCESS);
  }
  // Copies the texts into strings before the list is freed, so the result outlives the list; a
  // null text shows up as "(null)" instead of crashing the comparison.
  std::vector<std::string> Messages(Handle h) {
    MessageList m{};
    EXPECT_EQ(ops->GetErrors(h, &m), ERR_SUCCESS);
    std::vector<std::string> out;
    for (int i = 0; i < m.count; ++i) out.push_back(m.texts[i] ? m.texts[i] : "(null)");
    ERR_FreeMessageList(&m);
    return out;
  }
  DbEngine engine{};
  const DriverOps* ops = nullptr;
  EnvHandle env = 0;
  ConnHandle conn = 0;
  CursorHandle cursor = 0;
};

TEST_F(Fake, ScriptedResultIsFetchedInBlocksThenEmpty) {
  Connect();
  FakeResult result;
  result.columns = {fake_Column("ID", CT_INTEGER), fake_Column("NAME", CT_CSTRING, 10),
                    fake_Column("AT", CT_TIMESTAMP)};
  // Cells are scripted as text and converted to the column's type: "2" is read back as the integer
  // 2, nullopt as a null cell, and the fraction .250000000 as 250000000, in nanoseconds.
  result.rows = {{"1", "one", "1997-03-04 05:06:07.250000000"},
                 {"2", std::nullopt, std::nullopt},
                 {"3", "three", "2000-01-01 00:00:00.0"}};
  fake_ScriptResult("SELECT id, name, at FROM t", result);
  ASSERT_EQ(ops->Prepare(cursor, "SELECT id, name, at FROM t"), ERR_SUCCESS);
  ASSERT_EQ(ops->Execute(cursor), ERR_SUCCESS);
  uint16_t count = 0;
  ColumnDescriptor* descs = nullptr;
  ASSERT_EQ(ops->DescribeColumns(cursor, &count, &descs), ERR_SUCCESS);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(descs[1].name, "NAME");
  RS_FreeColDescs(descs, count);

  RowSet rows{};
  // Three rows in blocks of at most two arrive as 2, then 1, then an empty set; the end is a
  // success with no columns, not an error code.
  ASSERT_EQ(ops->Fetch(cursor, 2, &rows), ERR_SUCCESS);
  ASSERT_EQ(rows.rowCount, 2);
  int64_t id = 0;
  ASSERT_TRUE(RS_GetInt(&rows, 1, 0, &id));
  EXPECT_EQ(id, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(RS_Cell(&rows, 0, 1)), "one");
  EXPECT_TRUE(RS_IsNull(&rows, 1, 1));
  RsTimestamp ts;
  // The cell is raw bytes, so the timestamp is copied out instead of being read through a cast
  // pointer.
  std::memcpy(&ts, RS_Cell(&rows, 0, 2), sizeof ts);
  EXPECT_EQ(ts.year, 1997);
  EXPECT_EQ(ts.fraction, 250000000u);
  RS_Free(&rows);
  ASSERT_EQ(ops->Fetch(cursor, 2, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows.rowCount, 1);
  RS_Free(&rows);
  ASSERT_EQ(ops->Fetch(cursor, 2, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows.columnCount, 0) << "an empty row set at the end";
  char buffer[kInfoBufferSize];
  ASSERT_EQ(ops->GetInfo(cursor, INFO_ROW_COUNT, buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
}

TEST_F(Fake, ScriptedAnswerPostsItsMessage) {
  Connect();
  // Without a count the answer serves one call of that slot; Prepare, a different slot, does not
  // use it up.
  fake_ScriptAnswer(DriverSlot::Execute, ERR_37000, "table or view does not exist", 942);
  ASSERT_EQ(ops->Prepare(cursor, "SELECT * FROM nowhere"), ERR_SUCCESS);
  EXPECT_EQ(ops->Execute(cursor), ERR_37000);
  MessageList m{};
  ASSERT_EQ(ops->GetErrors(cursor, &m), ERR_SUCCESS);
  ASSERT_EQ(m.count, 1);
  EXPECT_EQ(m.nativeCode, 942);
  // The scripted text comes back wrapped: the server prefix in front, the SQLSTATE of the scripted
  // code behind.
  EXPECT_STREQ(m.texts[0], "[Fake Server]table or view does not exist[SQLSTATE:37000]");
  ERR_FreeMessageList(&m);
  EXPECT_EQ(ops->Execute(cursor), ERR_SUCCESS) << "scripted once";
}

TEST_F(Fake, RefusedLoginLeavesItsMessageOnTheEnvironment) {
  // A count of -1 keeps the answer in force, so both attempts below are refused.
  fake_ScriptAnswer(DriverSlot::Connect, ERR_08004, "invalid username/password", 1017, -1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    ConnectParams p{};
    p.password = ut_TryStrDup("secret");
    // Starts non-zero so that the check below proves a refused connect writes 0 to the handle.
    ConnHandle c = 77;
    EXPECT_EQ(ops->Connect(env, &p, &c), ERR_08004);
    EXPECT_EQ(c, 0u);
    ut_Free(p.password);
    // A refused login yields no connection to ask, so the message is read from the environment.
    // Exactly one is expected on the second attempt too: messages do not pile up.
    EXPECT_EQ(Messages(env),
              (std::vector<std::string>{"[Fake Server]invalid username/password[SQLSTATE:08004]"}));
  }
  // Refused attempts are recorded as well, but of the password only the fact that one was given.
  auto info = fake_LastConnect();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->passwordGiven);
  for (const FakeCall& call : fake_Calls()) {
    EXPECT_EQ(call.text.find("secret"), std::string::npos) << "passwords are never recorded";
  }
}

TEST_F(Fake, ConnectFillsDefaultsWithAFreshText) {
  ConnectParams p{};
  ASSERT_EQ(ops->Connect(env, &p, &conn), ERR_SUCCESS);
  ASSERT_NE(p.database, nullptr);
  EXPECT_STREQ(p.database, "fakedb");
  ut_Free(p.database);  // the caller's free pass releases it (sanitizer: no bad free)
}

TEST_F(Fake, SequenceAndMarkerErrors) {
  Connect();
  // Nothing is prepared on the cursor yet, which makes Execute a sequence error.
  EXPECT_EQ(ops->Execute(cursor), ERR_S1010);
  ASSERT_EQ(ops->Prepare(cursor, "INSERT INTO t VALUES (?, '?')"), ERR_SUCCESS);
  EXPECT_EQ(ops->Execute(cursor), ERR_07001) << "one marker, no values";
  uint16_t count = 0;
  // A null descriptor pointer asks for the marker count alone.
  ASSERT_EQ(ops->DescribeParams(cursor, &count, nullptr), ERR_SUCCESS);
  EXPECT_EQ(count, 1) << "the quoted ? is no marker";
  RowSet* values = RS_New();
  ColumnDescriptor d = fake_Column("P1", CT_INTEGER);
  ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
  ASSERT_EQ(RS_SetInt(values, 0, 0, 5), ERR_SUCCESS);
  values->rowCount = 1;
  ASSERT_EQ(ops->SetParams(cursor, values), ERR_SUCCESS);
  // The cursor holds the very pointer it was given, not a copy, and the test does not free the row
  // set after handing it over.
  EXPECT_EQ(fake_CursorParams(cursor), values);
  EXPECT_EQ(ops->Execute(cursor), ERR_SUCCESS);
  RowSet rows{};
  // The INSERT ran without opening a result, so Fetch is a sequence error here, unlike the empty
  // set that ends a real result.
  EXPECT_EQ(ops->Fetch(cursor, 10, &rows), ERR_S1010) << "no result is open";
}

TEST_F(Fake, ReadOnlyConnectionRefusesNonQueries) {
  ConnectParams p{};
  p.readOnly = 1;
  p.database = ut_TryStrDup("db");
  ASSERT_EQ(ops->Connect(env, &p, &conn), ERR_SUCCESS);
  ut_Free(p.database);
  ASSERT_EQ(ops->Cursor(conn, &cursor), ERR_SUCCESS);
  // The refusal comes at Prepare, before anything could be executed.
  EXPECT_EQ(ops->Prepare(cursor, "DELETE FROM t"), ERR_IM916);
  // Leading blanks and lower case do not keep a statement from counting as a query.
  EXPECT_EQ(ops->Prepare(cursor, "  select 1"), ERR_SUCCESS);
}

TEST_F(Fake, InfoAndOptions) {
  Connect();
  char buffer[kInfoBufferSize] = {};
  uint16_t length = 0;
  ASSERT_EQ(ops->GetInfo(conn, INFO_ATTR_BIND_REQUIRED, buffer, sizeof buffer, &length),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0);
  EXPECT_EQ(length, 4);
  // Changing the value affects a connection that is already open, as the next GetInfo shows.
  fake_SetInfo(INFO_ATTR_BIND_REQUIRED, 1);
  ASSERT_EQ(ops->GetInfo(conn, INFO_ATTR_BIND_REQUIRED, buffer, sizeof buffer, &length),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
  fake_SetInfoText(INFO_CURRENT_QUALIFIER, "warehouse");
  ASSERT_EQ(ops->GetInfo(conn, INFO_CURRENT_QUALIFIER, buffer, sizeof buffer, &length),
            ERR_SUCCESS);
  EXPECT_STREQ(buffer, "warehouse");
  // Four bytes hold three characters and the terminator: "warehouse" is cut to "war", and the code
  // reports the cut.
  EXPECT_EQ(ops->GetInfo(conn, INFO_CURRENT_QUALIFIER, buffer, 4, &length), ERR_S1004);
  EXPECT_STREQ(buffer, "war");
  EXPECT_EQ(ops->GetInfo(conn, INFO_OdbcInt(9999), buffer, sizeof buffer, &length), ERR_IM001);
  int32_t off = 0;
  ASSERT_EQ(ops->SetOption(conn, INFO_OPT_AUTOCOMMIT, &off), ERR_SUCCESS);
  ASSERT_EQ(ops->GetInfo(conn, INFO_OPT_AUTOCOMMIT, buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0);
  int32_t rowset = 20;
  ASSERT_EQ(ops->SetOption(cursor, INFO_STMT_ROWSET_SIZE, &rowset), ERR_SUCCESS);
  ASSERT_EQ(ops->GetInfo(cursor, INFO_STMT_ROWSET_SIZE, buffer, sizeof buffer, &length),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 20);
  // A statement option is refused on a connection handle; the same option was accepted on the
  // cursor above.
  EXPECT_EQ(ops->SetOption(conn, INFO_STMT_ROWSET_SIZE, &rowset), ERR_S1009);
  fake_ScriptAnswer(DriverSlot::SetOption, ERR_01S02);
  EXPECT_EQ(ops->SetOption(cursor, INFO_STMT_ROWSET_SIZE, &rowset), ERR_01S02);
}

TEST_F(Fake, CallsAreRecordedInOrderWithTheirArguments) {
  Connect();
  // Drops the calls made by Connect, so that index 0 below is the DDTables call.
  fake_ClearCalls();
  CatalogArgs4 args{};
  char owner[] = "SCOTT", name[] = "EMP%";
  args.owner = owner;
  args.name = name;
  // A catalog result is scripted under the name of the driver function, as there is no statement
  // text to match.
  fake_ScriptResult("DRV_DDTables", {{fake_Column("TABLE_NAME", CT_CSTRING, 30)}, {{"EMP"}}});
  ASSERT_EQ(ops->DDTables(cursor, &args), ERR_SUCCESS);
  RowSet rows{};
  ASSERT_EQ(ops->Fetch(cursor, 100, &rows), ERR_SUCCESS) << "catalog results need no execute";
  EXPECT_EQ(rows.rowCount, 1);
  RS_Free(&rows);
  ParamBinding b[2] = {{4, 4, 10, 0, PB_INPUT}, {12, 1, 20, 0, PB_OUTPUT}};
  ASSERT_EQ(ops->BindParams(cursor, 2, b), ERR_SUCCESS);
  EXPECT_EQ(fake_CursorBindings(cursor).size(), 2u);
  std::vector<FakeCall> calls = fake_Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].slot, DriverSlot::DDTables);
  EXPECT_EQ(calls[0].handle, cursor);
  // The four arguments are joined by bars; the first and last were left null and are written as
  // "(null)".
  EXPECT_EQ(calls[0].text, "(null)|SCOTT|EMP%|(null)");
  EXPECT_EQ(calls[1].slot, DriverSlot::Fetch);
  // value holds the rows asked for, not the one row delivered; for BindParams it holds the number
  // of bindings.
  EXPECT_EQ(calls[1].value, 100);
  EXPECT_EQ(calls[2].value, 2);
  EXPECT_EQ(fake_CallCount(DriverSlot::Fetch), 1u);
}

TEST_F(Fake, InjectedAllocationFailureAnswers16) {
  Connect();
  // Fails the first allocation made inside the next Cursor call; the handle preset to 5 must then
  // come back as 0.
  fake_FailAllocIn(DriverSlot::Cursor, 1);
  CursorHandle c = 5;
  EXPECT_EQ(ops->Cursor(conn, &c), ERR_S1001);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(ops->Cursor(conn, &c), ERR_SUCCESS) << "only the one call fails";
  // Fetch with the row-set allocation failing: 16 and nothing left allocated.
  fake_DefaultResult({{fake_Column("X", CT_CSTRING, 8)}, {{"a"}, {"b"}}});
  // No result was scripted for this text, so the default result answers it.
  ASSERT_EQ(ops->Prepare(c, "SELECT x FROM t"), ERR_SUCCESS);
  ASSERT_EQ(ops->Execute(c), ERR_SUCCESS);
  // The second allocation fails, so Fetch already holds the first one and has to release it before
  // answering.
  fake_FailAllocIn(DriverSlot::Fetch, 2);
  RowSet rows{};
  EXPECT_EQ(ops->Fetch(c, 10, &rows), ERR_S1001);
  EXPECT_EQ(rows.columns, nullptr);
}

TEST_F(Fake, EnvironmentIsSharedWithAUseCount) {
  EnvHandle second = 0;
  ASSERT_EQ(ops->AllocEnv(nullptr, &second), ERR_SUCCESS);
  EXPECT_EQ(second, env);
  // SetUp and the call above took one use each. This gives one back, and the environment must
  // still accept a connection.
  EXPECT_EQ(ops->FreeEnv(env), ERR_SUCCESS);
  ConnectParams p{};
  ASSERT_EQ(ops->Connect(env, &p, &conn), ERR_SUCCESS);
  ut_Free(p.database);
  // This would be the last use, and it is refused while a connection lives. The refusal leaves the
  // use in place, so the same call succeeds after Disconnect.
  EXPECT_EQ(ops->FreeEnv(env), ERR_S1010) << "a connection is still open";
  ASSERT_EQ(ops->Disconnect(conn), ERR_SUCCESS);
  EXPECT_EQ(ops->FreeEnv(env), ERR_SUCCESS);
  // The last use is gone, so the handle no longer names an environment.
  EXPECT_EQ(ops->FreeEnv(env), ERR_S1009);
}

// Stands outside the fixture because SetUp there requires the engine to start; it therefore resets
// the fake itself, before and after.
TEST(FakeEngine, StartCanBeToldToFail) {
  fake_Reset();
  fake_FailInitEngine(ERR_S1000);
  DbEngine engine{};
  EXPECT_EQ(fake_InitEngine(&engine), ERR_S1000);
  EXPECT_EQ(engine.ops, nullptr) << "a refused start fills nothing";
  EXPECT_EQ(fake_InitEngine(&engine), ERR_SUCCESS) << "once";
  EXPECT_EQ(engine.ops, fake_Ops());
  fake_Reset();
}

}  // namespace
}  // namespace vtr
