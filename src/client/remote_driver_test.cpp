// remote_driver_test.cpp - RemoteOpTable against the in-process fake broker and agents over
// the fake driver: the connect request as the broker sees it, one call of each kind (info,
// options, prepare/execute, describe, fetch, texts, catalog, conversions, the scroll
// slots), the agent's messages, per-connection failure reports (a refusal, no broker, an
// agent dying mid-call on one of two connections), disconnect and release, handle checks,
// the program name, and the client objects' connect over this driver.
#include "client/remote_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/build_config.h"
#include "client/objects.h"
#include "client/remote_driver_internal.h"
#include "client/remote_driver_testfixture.h"
#include "client/stderr_testutil.h"
#include "client/trace.h"
#include "driver/rowset.h"
#include "rpc/clnt.h"
#include "util/alloc.h"
#include "util/timeout.h"
#include "wire/agent_records.h"
#include "wire/fetchblock.h"
#include "wire/pipeline.h"

namespace vtr {
namespace {

using test::BrokerScript;
using test::CapturedNetErrors;
using test::RemotePeersTest;

// --- program name -------------------------------------------------------------------------

TEST(ProgramName, CommandLines) {
  // The command line is a std::string so that one case can hold a NUL in its middle; a null name
  // marks the case whose result is compared by length.
  struct Case {
    std::string commandLine;
    const char* name;
  };
  // The directory and the last extension go, and the rest is upper-cased: my.tool.exe gives
  // MY.TOOL. A NUL or a space ends the program part. The python3 case passes 26 bytes, 16 of path,
  // the NUL and 9 of argument. Where nothing is left before the dot or after the last slash, the
  // name is UNKNOWN.
  const Case cases[] = {
      {"C:\\APPS\\my.tool.exe", "MY.TOOL"},
      {"C:\\WINDOWS\\SYSTEM\\KRNL386.EXE", "WOW"},
      {"KRNL386", "WOW"},
      {"/usr/bin/isql", "ISQL"},
      {std::string("/usr/bin/python3\0script.py", 26), "PYTHON3"},
      {"./a.out", "A"},
      {"my prog", "MY"},
      {"/opt/x/", "UNKNOWN"},
      {"", "UNKNOWN"},
      {".hidden", "UNKNOWN"},
      {std::string(100, 'q'), nullptr},  // cut to 59
  };
  for (const Case& c : cases) {
    char out[kProgramNameSize];
    // Filled with a letter so that the terminating NUL has to come from the call and not from a
    // buffer that happened to be zero.
    std::memset(out, 'X', sizeof out);
    ProgramNameFromCommandLine(c.commandLine.data(), c.commandLine.size(), out);
    // The 100 letters must come out as kProgramNameSize - 1 capitals, which leaves the last byte
    // of the buffer for the NUL.
    if (c.name)
      EXPECT_STREQ(out, c.name) << c.commandLine;
    else
      EXPECT_EQ(std::string(out), std::string(kProgramNameSize - 1, 'Q'));
  }
  char out[kProgramNameSize];
  // A null command line of length zero is accepted and named like an empty one.
  ProgramNameFromCommandLine(nullptr, 0, out);
  EXPECT_STREQ(out, "UNKNOWN");
}

TEST(ProgramName, ThisProcessIsNamedAfterItsExecutable) {
  std::string name = RemoteProgramName();
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name, "UNKNOWN");
  for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
  EXPECT_EQ(RemoteProgramName(), RemoteProgramName());  // computed once
}

TEST(RemoteDriverInit, InstallsTheTableWithoutACursorTable) {
  DbEngine engine{};
  ASSERT_EQ(RemoteDriverInit(&engine), ERR_SUCCESS);
  EXPECT_EQ(engine.ops, &RemoteOpTable);
  EXPECT_EQ(engine.cursors, nullptr);
  // A null slot would crash whoever calls through the table, so each index below kDriverSlots is
  // looked up and named on failure.
  for (int slot = 0; slot < kDriverSlots; ++slot)
    EXPECT_NE(DRV_SlotAt(&RemoteOpTable, slot), nullptr) << DRV_SlotName(slot);
  EXPECT_EQ(RemoteOpTable.Prepare, &DRV_PrepareRemote);
  EXPECT_EQ(RemoteOpTable.ExtendedFetch, &DRV_ExtendedFetchRemote);
  EXPECT_EQ(RemoteDriverInit(nullptr), ERR_S1009);
  // The client library's initialiser names the remote session with the table.
  DbEngine client{};
  // Starts at the local session so that the comparison below can hold only if the initialiser
  // replaced the pointer.
  const SessionOps* session = &LocalSession;
  ASSERT_EQ(RemoteClientInit(&client, &session), ERR_SUCCESS);
  EXPECT_EQ(client.ops, &RemoteOpTable);
  EXPECT_EQ(session, &RemoteSession);
}

// --- network error texts ------------------------------------------------------------------


class ShowNetErrorTest : public ::testing::Test {
 protected:
  // The sink, the trace and the settings are shared by the whole process, so they are put back
  // here even when a test stopped at a failed assertion.
  void TearDown() override {
    SetNetErrorSink(nullptr);
    cli_TraceAttach(nullptr);
    ClientShutdown();  // forgets the quiet mode
    net_ConfigReset();
    if (!ini_.empty()) std::remove(ini_.c_str());
  }
  // Writes the text to a file named after the process and makes it the current settings. A second
  // call in the same test overwrites the file, and the reset before the read keeps the earlier
  // values from showing through.
  void Settings(const char* text) {
    ini_ = "/tmp/vtr_shownet_" + std::to_string(getpid()) + ".ini";
    FILE* f = std::fopen(ini_.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
    net_ConfigReset();
    net_ConfigRead(ini_.c_str());
  }
  std::string ini_;
};

TEST_F(ShowNetErrorTest, HeadlessDefaultWritesPrefixedLineToTheTraceAndOnlyQelmToStderr) {
  // The trace goes to an anonymous temporary file, which can be read back through the same FILE.
  FILE* trace = std::tmpfile();
  cli_TraceAttach(trace);
  StderrCapture err;
  ShowNetError("RPC: Unable to receive");
  // An ODBC driver never writes to its host application's terminal.
  EXPECT_EQ(err.Text(), kClientBuild.qelm
                            ? std::string(kClientBuild.netErrorPrefix) + "RPC: Unable to receive\n"
                            : std::string());
  // A stream that was written has to be flushed or repositioned before it is read, and the reading
  // must start at the first line.
  std::fflush(trace);
  std::rewind(trace);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, trace), nullptr);
  EXPECT_NE(std::strstr(line, "RPC: Unable to receive"), nullptr);
  // Detached before the close, so that the trace is not left pointing at a closed FILE.
  cli_TraceAttach(nullptr);
  std::fclose(trace);
}

// Goes through the silencers one at a time: no text, the quiet mode, then the ShowErrors setting.
// The last step turns the setting back on, which shows that the silence before it came from the
// setting and not from a sink that does not work.
TEST_F(ShowNetErrorTest, SilencedBySettingQuietModeAndEmptyText) {
  {
    StderrCapture err;
    ShowNetError(nullptr);
    ShowNetError("");
    EXPECT_EQ(err.Text(), "");
  }
  // The quiet mode is checked in builds other than qelm; with if constexpr the condition is
  // settled when the file is compiled.
  if constexpr (!kClientBuild.qelm) {
    cli_SetQuietMode(0);  // no boxes for this application
    StderrCapture err;
    ShowNetError("quiet please");
    EXPECT_EQ(err.Text(), "");
  }
  // Ends the quiet mode set above, which could otherwise account for the silence that the setting
  // is meant to cause.
  ClientShutdown();
  Settings("[Communications]\nShowErrors=No\n");
  std::vector<std::string> seen;
  // The sink is a lambda without captures, and such a lambda can still name a static variable. The
  // pointer is aimed at this run's vector, and TearDown removes the sink.
  static std::vector<std::string>* sink;
  sink = &seen;
  SetNetErrorSink([](const char* text) { sink->push_back(text); });
  StderrCapture err;
  ShowNetError("not shown");
  EXPECT_EQ(err.Text(), "");
  EXPECT_TRUE(seen.empty());
  Settings("[Communications]\nShowErrors=Yes\n");
  ShowNetError("shown");
  ASSERT_EQ(seen.size(), 1u);  // the installed sink, not stderr
  EXPECT_EQ(seen[0], "shown");
}

// --- through the peers --------------------------------------------------------------------

class RemoteDriverTest : public RemotePeersTest {
 protected:
  // A failed ASSERT in the base SetUp returns from that function only, so the failure is asked for
  // here before the table is used. Each test then starts with one open environment and no
  // connection.
  void SetUp() override {
    RemotePeersTest::SetUp();
    if (HasFatalFailure()) return;
    ops_ = &RemoteOpTable;
    AllocEnvArgs args{};
    ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
    ASSERT_NE(env_, 0u);
  }

  // Each text differs from the others, so a field that travelled in another's place shows up in
  // the comparison. The pointers refer to string literals and stay valid after the return; the
  // caller gets its own copy of the struct to change.
  ConnectParams Params() {
    ConnectParams p{};
    p.host = const_cast<char*>("127.0.0.1");
    p.serverType = const_cast<char*>("fake");
    p.database = const_cast<char*>("db1");
    p.options = const_cast<char*>("opt=1");
    p.serverOptions = const_cast<char*>("-d");
    p.dataSource = const_cast<char*>("MyDsn");
    p.user = const_cast<char*>("scott");
    p.password = const_cast<char*>("tiger");
    p.readOnly = 1;
    p.loginTimeout = 99;
    p.protocol = const_cast<char*>("tcp/ip");
    return p;
  }

  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. After
  // a failure the test goes on with whatever handle came back, possibly zero.
  ConnHandle Connect() {
    ConnectParams p = Params();
    ConnHandle conn = 0;
    EXPECT_EQ(ops_->Connect(env_, &p, &conn), ERR_SUCCESS);
    EXPECT_NE(conn, 0u);
    return conn;
  }

  CursorHandle Cursor(ConnHandle conn) {
    CursorHandle cursor = 0;
    EXPECT_EQ(ops_->Cursor(conn, &cursor), ERR_SUCCESS);
    EXPECT_NE(cursor, 0u);
    return cursor;
  }

  // The messages GetErrors answers: code, native code of the first, texts.
  struct Messages {
    ErrorCode code;
    int32_t native;
    std::vector<std::string> texts;
  };
  // Reading is part of the state under test: messages are handed out once, so a second call for
  // the same handle comes back empty. The texts are copied before the list is freed, and a null
  // text becomes an empty one to keep the count right.
  Messages Errors(Handle h) {
    MessageList list{};
    Messages m;
    m.code = ops_->GetErrors(h, &list);
    m.native = list.nativeCode;
    for (int32_t i = 0; i < list.count; ++i)
      m.texts.push_back(list.texts && list.texts[i] ? list.texts[i] : "");
    ERR_FreeMessageList(&list);
    return m;
  }

  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
};

TEST_F(RemoteDriverTest, ConnectRequestCarriesTheConnectParamsInTheirPlaces) {
  ConnHandle conn = Connect();
  // Fatal, because the next line indexes the first request.
  ASSERT_EQ(test::PeersRequests().size(), 1u);
  const test::SeenRequest r = test::PeersRequests()[0];
  EXPECT_EQ(r.domain, "fake");
  EXPECT_EQ(r.database, "db1");
  EXPECT_EQ(r.connectopts, "opt=1");
  EXPECT_EQ(r.serveropts, "-d");
  EXPECT_EQ(r.user, "scott");
  // The broker's record says whether a password was given, not what it was.
  EXPECT_TRUE(r.passwordGiven);
  EXPECT_TRUE(r.readonly);
  EXPECT_EQ(r.loginTimeout, 99);
  EXPECT_EQ(r.opsys, "win32");
  EXPECT_EQ(r.application, RemoteProgramName());
  EXPECT_TRUE(r.machineNull);
  EXPECT_EQ(r.processid, static_cast<int32_t>(getpid()));
  // This is what the agent's driver was handed, a step beyond the broker's request: the database
  // and the user have to survive both.
  auto seen = fake_LastConnect();
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->database, "db1");
  EXPECT_EQ(seen->user, "scott");
  EXPECT_EQ(ops_->Disconnect(conn), ERR_SUCCESS);
}

// An item's id decides how its value travels, as a four-byte integer or as text, and both
// directions are checked: values set in the fake driver are read through GetInfo, and options set
// through SetOption are read back.
TEST_F(RemoteDriverTest, InfoAndOptionsTravelByKind) {
  ConnHandle conn = Connect();
  const InfoId kIntItem = INFO_OdbcInt(46);
  const InfoId kTextItem = INFO_OdbcText(13);
  fake_SetInfo(kIntItem, 0x12345678);
  fake_SetInfoText(kTextItem, "fake server name");

  unsigned char buffer[64];
  // The filler makes any byte written past the value visible, and the odd starting length shows
  // that the call sets it.
  std::memset(buffer, 0xEE, sizeof buffer);
  uint16_t length = 777;
  ASSERT_EQ(ops_->GetInfo(conn, kIntItem, buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0x12345678);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer[4], 0xEE);  // nothing beyond the four bytes

  ASSERT_EQ(ops_->GetInfo(conn, kTextItem, buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "fake server name");
  EXPECT_EQ(length, 16);

  // A short buffer: cut with a NUL, the whole length, and 19 so the caller can say 01004.
  char small[5];
  // Five bytes hold four characters and the NUL, so fake server name is cut to fake while the
  // length still says 16. A caller can tell from it how large a buffer to bring.
  EXPECT_EQ(ops_->GetInfo(conn, kTextItem, small, sizeof small, &length), ERR_S1004);
  EXPECT_STREQ(small, "fake");
  EXPECT_EQ(length, 16);

  // Options: integer by the value it points to, text by the pointer.
  const int32_t off = 0;
  EXPECT_EQ(ops_->SetOption(conn, INFO_OPT_AUTOCOMMIT, &off), ERR_SUCCESS);
  ASSERT_EQ(ops_->GetInfo(conn, INFO_OPT_AUTOCOMMIT, buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0);
  EXPECT_EQ(ops_->SetOption(conn, INFO_CURRENT_QUALIFIER, "db2"), ERR_SUCCESS);
  ASSERT_EQ(ops_->GetInfo(conn, INFO_CURRENT_QUALIFIER, buffer, sizeof buffer, &length),
            ERR_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "db2");
  // An integer option is read through the pointer, so a null one is refused.
  EXPECT_EQ(ops_->SetOption(conn, INFO_OPT_AUTOCOMMIT, nullptr), ERR_S1009);
  ops_->Disconnect(conn);
}

TEST_F(RemoteDriverTest, PrepareExecuteDescribeAndFetchAQuery) {
  // Three rows of two columns; std::nullopt in the second row becomes a NULL that has to arrive as
  // one and not as an empty text.
  fake_ScriptResult("SELECT a, b FROM t",
                    {{fake_Column("A", CT_INTEGER), fake_Column("B", CT_CSTRING, 20)},
                     {{"1", "one"}, {"2", std::nullopt}, {"3", "three"}}});
  ConnHandle conn = Connect();
  CursorHandle cur = Cursor(conn);
  ASSERT_EQ(ops_->Prepare(cur, "SELECT a, b FROM t"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(cur), ERR_SUCCESS);

  uint16_t count = 0;
  ColumnDescriptor* cols = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(cur, &count, &cols), ERR_SUCCESS);
  ASSERT_EQ(count, 2);
  ASSERT_NE(cols, nullptr);
  EXPECT_STREQ(cols[0].name, "A");
  EXPECT_STREQ(cols[1].name, "B");
  // The descriptors belong to the caller once the call succeeds and are released together with
  // their count.
  RS_FreeColDescs(cols, count);
  EXPECT_EQ(ops_->DescribeColumns(cur, &count, nullptr), ERR_SUCCESS);  // freed here
  EXPECT_EQ(count, 2);

  RowSet rows{};
  // The first fetch asks for two of the three rows. Row index 1 is the second row, with 2 in
  // column 0 and the NULL in column 1.
  ASSERT_EQ(ops_->Fetch(cur, 2, &rows), ERR_SUCCESS);
  ASSERT_EQ(rows.rowCount, 2);
  ASSERT_EQ(rows.columnCount, 2);
  int64_t v = 0;
  ASSERT_TRUE(RS_GetInt(&rows, 1, 0, &v));
  EXPECT_EQ(v, 2);
  EXPECT_TRUE(RS_IsNull(&rows, 1, 1));
  RS_Free(&rows);
  // Ten are asked for and one is left. Reaching the end is not an error: the next fetch succeeds
  // as well, with zero rows.
  ASSERT_EQ(ops_->Fetch(cur, 10, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows.rowCount, 1);
  RS_Free(&rows);
  ASSERT_EQ(ops_->Fetch(cur, 10, &rows), ERR_SUCCESS);
  EXPECT_EQ(rows.rowCount, 0);  // the end
  RS_Free(&rows);

  // A query with a single result answers ERR_IM901 when asked for another.
  EXPECT_EQ(ops_->MoreResults(cur), ERR_IM901);
  EXPECT_EQ(ops_->CloseCursor(cur), ERR_SUCCESS);
  EXPECT_EQ(ops_->FreeCursor(cur), ERR_SUCCESS);
  // FreeCursor ends the handle, while CloseCursor before it left the handle usable.
  EXPECT_EQ(ops_->Prepare(cur, "SELECT 1"), ERR_S1009);  // gone
  ops_->Disconnect(conn);
}

TEST_F(RemoteDriverTest, ParametersTravelAndStayWithTheCaller) {
  ConnHandle conn = Connect();
  CursorHandle cur = Cursor(conn);
  ASSERT_EQ(ops_->Prepare(cur, "SELECT a FROM t WHERE a = ?"), ERR_SUCCESS);
  ParamBinding binding{4, 4, 10, 0, PB_INPUT};
  ASSERT_EQ(ops_->BindParams(cur, 1, &binding), ERR_SUCCESS);
  // The agent has cursor handles of its own, so the handle is taken from the last call the fake
  // driver recorded and not from cur.
  ASSERT_EQ(fake_CursorBindings(fake_Calls().back().handle).size(), 1u);
  // A count of one without a binding is refused; the pointer is needed as soon as there is
  // something to read.
  EXPECT_EQ(ops_->BindParams(cur, 1, nullptr), ERR_S1009);

  RowSet* values = RS_New();
  ASSERT_NE(values, nullptr);
  ColumnDescriptor d{};
  d.storageType = CT_CSTRING;
  d.storageWidth = 10;
  // Makes a set of one column with room for one row. The cell is filled next, and rowCount is then
  // set to 1 by hand, the count that must show up on the agent's side.
  ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(values, 0, 0, "abc"), ERR_SUCCESS);
  values->rowCount = 1;
  // SetParams takes the row set and frees it once sent (the sanitizer build catches a
  // double free or a leak); the agent's driver holds what arrived.
  ASSERT_EQ(ops_->SetParams(cur, values), ERR_SUCCESS);
  const RowSet* arrived = fake_CursorParams(fake_Calls().back().handle);
  ASSERT_NE(arrived, nullptr);
  EXPECT_EQ(arrived->rowCount, 1);
  // The call takes ownership on failure too, so a caller must not free the set after an error.
  EXPECT_EQ(ops_->SetParams(0, RS_New()), ERR_S1009) << "refused: freed all the same";
  EXPECT_EQ(ops_->Execute(cur), ERR_SUCCESS);
  ops_->Disconnect(conn);
}

TEST_F(RemoteDriverTest, TextsConversionsCatalogAndScrollSlots) {
  ConnHandle conn = Connect();
  CursorHandle cur = Cursor(conn);

  ASSERT_EQ(ops_->SetCursorName(cur, "C_ONE"), ERR_SUCCESS);
  char name[32];
  uint16_t length = 0;
  ASSERT_EQ(ops_->GetCursorName(cur, name, sizeof name, &length), ERR_SUCCESS);
  EXPECT_STREQ(name, "C_ONE");
  EXPECT_EQ(length, 5);
  char cut[3];
  // Three bytes hold C_ and the NUL; the length stays 5, that of the whole name, as with GetInfo.
  EXPECT_EQ(ops_->GetCursorName(cur, cut, sizeof cut, &length), ERR_S1004);
  EXPECT_STREQ(cut, "C_");
  EXPECT_EQ(length, 5);

  char native[64];
  ASSERT_EQ(ops_->NativeSql(conn, "SELECT 1", native, sizeof native, &length), ERR_SUCCESS);
  EXPECT_STREQ(native, "SELECT 1");
  EXPECT_EQ(length, 8);

  OpTable table{};
  table.kind = kOpTableKindConversions;
  ASSERT_EQ(ops_->GetOpTable(conn, &table), ERR_SUCCESS);
  ASSERT_EQ(table.count, 3u);
  ASSERT_NE(table.entries, nullptr);
  EXPECT_EQ(table.entries[0].cType, 1);
  EXPECT_EQ(table.entries[0].mask, 0x0FFEu);
  // A second, fresh table asks for the same kind. The entries are not released here: they are kept
  // on the driver's side, so a caller should not hold on to the first pointer after this call.
  OpTable again{};
  again.kind = kOpTableKindConversions;
  ASSERT_EQ(ops_->GetOpTable(conn, &again), ERR_SUCCESS);  // replaces the kept entries
  EXPECT_EQ(again.count, 3u);
  OpTable other{};
  // A kind the agent does not answer must leave the entries null, so that a caller cannot walk
  // them by mistake.
  other.kind = 2;
  EXPECT_NE(ops_->GetOpTable(conn, &other), ERR_SUCCESS);
  EXPECT_EQ(other.entries, nullptr);

  // Null and given texts are mixed, as a catalog call may leave out any of its patterns. The fake
  // driver's last call shows that the request reached the intended slot.
  CatalogArgs4 tables{nullptr, const_cast<char*>("owner"), const_cast<char*>("T%"), nullptr};
  EXPECT_EQ(ops_->DDTables(cur, &tables), ERR_SUCCESS);
  EXPECT_EQ(fake_Calls().back().slot, DriverSlot::DDTables);
  EXPECT_EQ(ops_->DDTypeInfo(cur, 4), ERR_SUCCESS);
  EXPECT_EQ(fake_Calls().back().value, 4);
  StatisticsArgs stats{nullptr, nullptr, const_cast<char*>("T"), 1, 0};
  EXPECT_EQ(ops_->DDStatistics(cur, &stats), ERR_SUCCESS);
  EXPECT_EQ(ops_->DDPrimaryKeys(cur, nullptr), ERR_SUCCESS);  // no argument record travels

  uint16_t reserved = 0xBEEF;
  EXPECT_EQ(ops_->Reserved(cur, 1, 2, &reserved), ERR_S1C00);

  // The agent here runs without the scroll layer: its slots 36 and 37 are empty.
  FetchBlock* block = reinterpret_cast<FetchBlock*>(1);
  int32_t fetched = -5, rowCount = -5;
  EXPECT_EQ(ops_->ExtendedFetch(cur, &block, 1, &fetched, &rowCount), ERR_S1C00);
  EXPECT_EQ(block, nullptr);
  // The same for SetPos: a refusal leaves no status array and a count of zero, in place of the 9
  // put there.
  uint16_t* statuses = reinterpret_cast<uint16_t*>(1);
  uint16_t statusCount = 9;
  EXPECT_EQ(ops_->SetPos(cur, 1, 0, 0, &statuses, &statusCount, nullptr, nullptr, 0), ERR_S1C00);
  EXPECT_EQ(statuses, nullptr);
  EXPECT_EQ(statusCount, 0);

  EXPECT_EQ(ops_->Commit(conn), ERR_SUCCESS);
  EXPECT_EQ(ops_->Rollback(conn), ERR_SUCCESS);
  ops_->Disconnect(conn);
}

TEST_F(RemoteDriverTest, AgentMessagesAreFetchedForTheirHandle) {
  ConnHandle conn = Connect();
  CursorHandle cur = Cursor(conn);
  // Scripts the next Execute in the fake driver to fail with this code, text and native number;
  // Prepare goes through unaffected.
  fake_ScriptAnswer(DriverSlot::Execute, ERR_37000, "table not found", 942);
  ASSERT_EQ(ops_->Prepare(cur, "SELECT * FROM missing"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Execute(cur), ERR_37000);
  Messages m = Errors(cur);
  EXPECT_EQ(m.code, ERR_SUCCESS);
  ASSERT_EQ(m.texts.size(), 1u);
  EXPECT_EQ(m.texts[0], "[Fake Server]table not found[SQLSTATE:37000]");
  EXPECT_EQ(m.native, 942);
  // The first read emptied the cursor's messages, and the connection never had a copy of them.
  EXPECT_TRUE(Errors(cur).texts.empty());
  EXPECT_TRUE(Errors(conn).texts.empty());
  EXPECT_TRUE(Errors(env_).texts.empty());  // an environment asks no agent
  // With a valid handle a null list is accepted; the next test shows the same null with a bad
  // handle being refused.
  MessageList* none = nullptr;
  EXPECT_EQ(ops_->GetErrors(cur, none), ERR_SUCCESS);
  ops_->Disconnect(conn);
}

TEST_F(RemoteDriverTest, HandlesAreCheckedByKind) {
  ConnHandle conn = Connect();
  CursorHandle cur = Cursor(conn);
  // Mixes the three live handles into a value that is expected to be none of them, which is a
  // harder case than zero.
  const Handle madeUp = (conn ^ cur ^ env_) + 0x1357;
  char buffer[16];
  uint16_t length = 0;
  // Zero and the made-up value go through calls that want a connection, an environment, a cursor
  // or any kind, and are refused alike.
  for (Handle bad : {Handle{0}, madeUp}) {
    EXPECT_EQ(ops_->GetInfo(bad, INFO_OPT_AUTOCOMMIT, buffer, sizeof buffer, &length), ERR_S1009);
    EXPECT_EQ(ops_->GetErrors(bad, nullptr), ERR_S1009);
    EXPECT_EQ(ops_->Disconnect(bad), ERR_S1009);
    EXPECT_EQ(ops_->FreeEnv(bad), ERR_S1009);
    EXPECT_EQ(ops_->Execute(bad), ERR_S1009);
  }
  // Wrong kinds never reach an agent with a meaningless handle.
  EXPECT_EQ(ops_->Commit(cur), ERR_S1009);
  // The handles from here on are live but of another kind. Finding a handle is therefore not
  // enough; its kind has to match the call.
  EXPECT_EQ(ops_->Execute(conn), ERR_S1009);
  EXPECT_EQ(ops_->Prepare(env_, "SELECT 1"), ERR_S1009);
  EXPECT_EQ(ops_->GetInfo(env_, INFO_OPT_AUTOCOMMIT, buffer, sizeof buffer, &length), ERR_S1009);
  EXPECT_EQ(ops_->Disconnect(cur), ERR_S1009);
  EXPECT_EQ(ops_->Disconnect(env_), ERR_S1009);
  EXPECT_EQ(ops_->FreeEnv(conn), ERR_S1009);
  EXPECT_EQ(ops_->Cursor(cur, nullptr), ERR_S1009);
  ConnectParams p = Params();
  EXPECT_EQ(ops_->Connect(conn, &p, nullptr), ERR_S1009);
  EXPECT_EQ(ops_->Connect(madeUp, &p, nullptr), ERR_S1009);
  // Without a place to put the new handle nothing is allocated.
  EXPECT_EQ(ops_->AllocEnv(nullptr, nullptr), ERR_S1009);
  ops_->Disconnect(conn);
}

// Follows the handle count from 4 down to 1 and then 0. The cursors are left open on purpose:
// Disconnect has to free them with their connection, on the client and in the agent, and send a
// single release to the broker.
TEST_F(RemoteDriverTest, DisconnectReleasesAndFreesTheConnectionsCursors) {
  ConnHandle conn = Connect();
  Cursor(conn);
  Cursor(conn);
  EXPECT_EQ(RemoteHandleCount(), 4);  // environment, connection, two cursors
  EXPECT_EQ(test::PeersOpenConnections(), 1);
  EXPECT_EQ(ops_->Disconnect(conn), ERR_SUCCESS);
  EXPECT_EQ(RemoteHandleCount(), 1);
  EXPECT_EQ(test::PeersReleases().size(), 1u);
  EXPECT_EQ(test::PeersOpenConnections(), 0);
  EXPECT_EQ(fake_LiveObjects(), 0u);  // the agent side went with the release
  EXPECT_EQ(BrokerPeerCount(), 0);
  // The handle went with the first call, so a repeat is refused and sends no second release.
  EXPECT_EQ(ops_->Disconnect(conn), ERR_S1009);
  EXPECT_EQ(ops_->FreeEnv(env_), ERR_SUCCESS);
  EXPECT_EQ(RemoteHandleCount(), 0);
}

TEST_F(RemoteDriverTest, FreeingTheLastEnvironmentReleasesWhatWasLeft) {
  // The connection and its cursor are left open, so FreeEnv has to do the disconnect's work
  // itself, the release to the broker included.
  Cursor(Connect());
  EXPECT_EQ(ops_->FreeEnv(env_), ERR_SUCCESS);
  EXPECT_EQ(RemoteHandleCount(), 0);
  EXPECT_EQ(test::PeersReleases().size(), 1u);
  EXPECT_EQ(BrokerPeerCount(), 0);
}

TEST_F(RemoteDriverTest, RefusalIsReportedOnTheEnvironmentTaggedConnectionRejected) {
  BrokerScript refuse;
  // The scripted refusal takes the place of the broker's normal answer to the next connect.
  refuse.status = ERR_08004;
  refuse.message = "[Vantorel][Broker]access denied by rule 3";
  test::PeersScriptConnect(refuse);
  ConnectParams p = Params();
  // Starts with a value other than zero, so that the zero below proves that the failed call wrote
  // it.
  ConnHandle conn = 0x5555;
  EXPECT_EQ(ops_->Connect(env_, &p, &conn), ERR_08004);
  EXPECT_EQ(conn, 0u);
  ASSERT_EQ(CapturedNetErrors().size(), 1u);  // shown (headless: the sink stands in)
  EXPECT_EQ(CapturedNetErrors()[0], refuse.message);
  // A failed connect leaves no connection handle, so its message is kept on the environment.
  Messages m = Errors(env_);
  ASSERT_EQ(m.texts.size(), 1u);
  // The broker's text is passed on as it came, with the state added at the end. There is no native
  // server code here, and the refusal's own code stands in its place.
  EXPECT_EQ(m.texts[0], refuse.message + "[SQLSTATE:08004]");
  EXPECT_EQ(m.native, ERR_08004);
  EXPECT_TRUE(Errors(env_).texts.empty());  // handed out once
  // Only the environment is left; the half-made connection was taken out of the handle table.
  EXPECT_EQ(RemoteHandleCount(), 1);
}

TEST_F(RemoteDriverTest, NoBrokerIsACommunicationFailureWithinThePortQueryTimeOut) {
  // From here on the broker is looked for at a UDP port where nothing answers.
  test::PeersUseBrokerPort(ports_.silentUdp);
  ConnectParams p = Params();
  ConnHandle conn = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ops_->Connect(env_, &p, &conn), ERR_08S01);
  // The limit follows the time-out scale in force, and the two extra seconds allow for a slow
  // machine.
  EXPECT_LT(MsSince(start), ut_TimeoutMs(kBrokerPortQueryMs) + 2000);
  Messages m = Errors(env_);
  ASSERT_EQ(m.texts.size(), 1u);
  // For a failure below the broker's answer the native code is the RPC status, and the text begins
  // with that status's words. The rfind from position 0 is a test for a prefix.
  EXPECT_EQ(m.native, RPC_PROGUNAVAIL);
  EXPECT_EQ(m.texts[0].rfind("RPC: Program unavailable", 0), 0u) << m.texts[0];
  EXPECT_NE(m.texts[0].find("[SQLSTATE:08S01]"), std::string::npos);
}

TEST_F(RemoteDriverTest, AgentDyingMidCallFailsOnlyItsOwnConnection) {
  // Scripts are used in the order they are queued: the first connect gets the default agent,
  // number 0, and the second agent 1, so that A and B do not share a process.
  BrokerScript onSecond;
  onSecond.agent = 1;
  test::PeersScriptConnect(BrokerScript{});
  test::PeersScriptConnect(onSecond);
  ConnHandle a = Connect();
  ConnHandle b = Connect();
  CursorHandle curA = Cursor(a);
  CursorHandle curB = Cursor(b);
  // Cleared so that the count after the failure covers this one call.
  CapturedNetErrors().clear();

  // Agent 0 is the one that serves A. It goes down while the Prepare is under way, not before it.
  test::PeersKillAgentOnNextCall(0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ops_->Prepare(curA, "SELECT 1"), ERR_08S01);
  EXPECT_LT(MsSince(start), 2000);  // the cut stream is noticed at once, not at the time-out
  ASSERT_EQ(CapturedNetErrors().size(), 1u);

  // Only A's connection (asked through its cursor or itself) reports the failure.
  Messages other = Errors(curB);
  EXPECT_EQ(other.code, ERR_SUCCESS);
  EXPECT_TRUE(other.texts.empty());
  EXPECT_TRUE(Errors(b).texts.empty());
  EXPECT_EQ(ops_->Prepare(curB, "SELECT 1"), ERR_SUCCESS);

  Messages m = Errors(curA);
  EXPECT_EQ(m.code, ERR_SUCCESS);
  ASSERT_EQ(m.texts.size(), 1u);
  // The text is compared with the status the driver itself reported, because the cut can be
  // noticed while sending or while receiving, and both are correct.
  EXPECT_EQ(m.texts[0], std::string(clnt_sperrno(m.native)) + "[SQLSTATE:08S01]");
  EXPECT_TRUE(m.native == RPC_CANTRECV || m.native == RPC_CANTSEND) << m.native;

  // A stays broken; a new connection to the same agent gets a fresh client.
  EXPECT_EQ(ops_->Execute(curA), ERR_08S01);
  // The default script leads to agent 0 again, the one whose stream was cut, and here the call has
  // to work.
  test::PeersScriptConnect(BrokerScript{});
  ConnHandle c = Connect();
  CursorHandle curC = Cursor(c);
  EXPECT_EQ(ops_->Prepare(curC, "SELECT 1"), ERR_SUCCESS);

  EXPECT_EQ(ops_->Disconnect(a), ERR_SUCCESS);  // the broker is alive: release works
  EXPECT_EQ(ops_->Disconnect(b), ERR_SUCCESS);
  EXPECT_EQ(ops_->Disconnect(c), ERR_SUCCESS);
  EXPECT_EQ(BrokerPeerCount(), 0);
}

// --- the pipelining table, the client's side --------------------------------------------

// Every stopping pair of the pipelining table, sent in one write by the remote session to the
// agent's dispatcher with the leader answering each code of a set: the session answers the
// leader's code; the follower reached the driver exactly when the table says the leader did
// not stop it, and when it did not, GetErrors answers the leader's message.
TEST_F(RemoteDriverTest, EveryStoppingPairGoesInOneExchangeAndIsAnsweredAsThePipeliningTableSays) {
  // Three rows, so that a folded fetch of two has something to bring.
  fake_ScriptResult("SELECT a FROM t", {{fake_Column("A", CT_INTEGER)}, {{"1"}, {"2"}, {"3"}}});
  ConnHandle conn = Connect();
  CursorHandle cur = Cursor(conn);
  ASSERT_EQ(ops_->Prepare(cur, "SELECT a FROM t"), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(cur), ERR_SUCCESS);
  RowSet rows{};
  ASSERT_EQ(ops_->Fetch(cur, 1, &rows), ERR_SUCCESS);  // read by Fetch: an execute may fold
  RS_Free(&rows);
  // One way of sending a leader and its follower together. The slots say which calls to count in
  // the fake driver, and send has to answer the leader's code even where the session reports the
  // two separately.
  struct Exchange {
    uint32_t leader, follower;
    DriverSlot leaderSlot, followerSlot;
    std::function<ErrorCode()> send;  // answers the leader's code as the session gives it
    // Whether the session took the follower's answer as its own (null: nothing to see).
    std::function<bool()> tookFollower;
  };
  // Lives outside the lambdas because one writes it and another reads it afterwards.
  ErrorCode described = ERR_IM001;
  const std::vector<Exchange> exchanges = {
      {AGENT_SETPARAMS, AGENT_EXECUTE, DriverSlot::SetParams, DriverSlot::Execute,
       [&] {
         // Starts as an error, so a session that forgets to set it cannot pass for a success. The
         // same is done with described further down.
         ErrorCode paramsCode = ERR_S1000;
         // Here the return value is the execute's and the leader's code comes through paramsCode.
         // When the parameters failed, nothing was executed and both must be the same.
         const ErrorCode rc = RemoteSession.SetParamsExecute(ops_, cur, nullptr, &paramsCode, 0);
         if (paramsCode != ERR_SUCCESS) {
           EXPECT_EQ(rc, paramsCode) << "nothing executed";
         }
         return paramsCode;
       },
       nullptr},
      {AGENT_EXECUTE, AGENT_FETCH, DriverSlot::Execute, DriverSlot::Fetch,
       [&] { return RemoteSession.ExecuteFolding(ops_, cur, 2); },
       [&] { return remote_Lookup(cur, RemoteKind::Cursor)->fold.held; }},
      {AGENT_PREPARE, AGENT_DESCRIBEPARAMS, DriverSlot::Prepare, DriverSlot::DescribeParams,
       [&] {
         described = ERR_S1000;
         uint16_t count = 0;
         ColumnDescriptor* descriptors = nullptr;
         const ErrorCode rc = RemoteSession.PrepareDescribing(ops_, cur, "SELECT a FROM t",
                                                              &described, &count, &descriptors);
         // The descriptors are set when the follower's answer was taken, and are then the caller's
         // to free.
         if (descriptors) RS_FreeColDescs(descriptors, count);
         return rc;
       },
       [&] { return described == ERR_SUCCESS; }},
  };
  // A success, a plain error and two further codes, since whether a leader stops its follower
  // depends on the code and is not simply a matter of failure.
  const ErrorCode codes[] = {ERR_SUCCESS, ERR_S1000, ERR_IM902, ERR_IM906};
  for (const PipePair& pair : kPipePairs) {
    if (!pair.stops) continue;
    auto x = std::find_if(exchanges.begin(), exchanges.end(), [&](const Exchange& e) {
      return e.leader == pair.leader && e.follower == pair.follower;
    });
    // Walking the table and not the list above makes a newly added stopping pair fail here until
    // it has an exchange of its own.
    ASSERT_NE(x, exchanges.end()) << "a stopping pair the session does not send: "
                                  << pair.leader;
    for (const ErrorCode code : codes) {
      SCOPED_TRACE("leader " + std::to_string(pair.leader) + " answering " +
                   std::to_string(code));
      // Nothing is scripted for success, the fake driver's normal answer. The note is the text
      // looked for once the follower has been stopped.
      if (code != ERR_SUCCESS) fake_ScriptAnswer(x->leaderSlot, code, "leader note");
      // The counts run on through the whole test, so each round compares against the values just
      // before its own exchange.
      const size_t leaders = fake_CallCount(x->leaderSlot);
      const size_t followers = fake_CallCount(x->followerSlot);
      EXPECT_EQ(x->send(), code);
      if (x->tookFollower) {
        EXPECT_EQ(x->tookFollower(), !PIPE_Stops(pair, code));
      }
      // GetErrors comes after the follower on the stream: the agent has served both.
      const Messages m = Errors(cur);
      // The leader runs exactly once in each round. For the follower it matters whether it ran at
      // all: a stopped one must leave its count unchanged.
      EXPECT_EQ(fake_CallCount(x->leaderSlot), leaders + 1);
      const bool stopped = PIPE_Stops(pair, code);
      EXPECT_EQ(fake_CallCount(x->followerSlot) > followers, !stopped);
      if (stopped) {
        ASSERT_EQ(m.texts.size(), 1u) << "the leader's message, nothing of the follower";
        EXPECT_NE(m.texts[0].find("leader note"), std::string::npos) << m.texts[0];
      }
    }
  }
  ops_->Disconnect(conn);
}

// A block the remote session folded into the execute's exchange is dropped by every call the
// pipelining table says ends or moves the result, before it goes; the calls that keep the
// result leave it held for the first Fetch.
TEST_F(RemoteDriverTest, AFoldedBlockIsDroppedExactlyByTheCallsThePipeliningTableSaysEndTheResult) {
  // Six rows numbered from 1, so the value of a row tells its position in the result.
  FakeResult result{{fake_Column("A", CT_INTEGER)}, {}};
  for (int i = 1; i <= 6; ++i) result.rows.push_back({std::to_string(i)});
  fake_ScriptResult("SELECT a FROM t", result);
  ConnHandle conn = Connect();
  // The argument records hold plain char pointers, so these are writable arrays and not literals.
  static char q[] = "q", o[] = "o", n[] = "n", p[] = "p";
  CatalogArgs3 a3{q, o, n};
  CatalogArgs4 a4{q, o, n, p};
  CatalogArgs6 a6{q, o, n, q, o, p};
  SpecialColumnsArgs special{q, o, n, 1, 0, 1};
  StatisticsArgs statistics{q, o, n, 0, 1};
  // Pairs a procedure number, by which the pipelining table is asked, with the call through the
  // driver table that sends it.
  struct Entry {
    uint32_t proc;
    std::function<void(CursorHandle)> call;
  };
  // The calls' own answers are ignored. Some may be refused by the agent, and the block must be
  // gone all the same, because it is dropped before the request is sent.
  const std::vector<Entry> entries = {
      {AGENT_FREECURSOR, [&](CursorHandle c) { ops_->FreeCursor(c); }},
      {AGENT_PREPARE, [&](CursorHandle c) { ops_->Prepare(c, "SELECT a FROM t"); }},
      {AGENT_EXECUTE, [&](CursorHandle c) { ops_->Execute(c); }},
      {AGENT_CLOSECURSOR, [&](CursorHandle c) { ops_->CloseCursor(c); }},
      {AGENT_MORERESULTS, [&](CursorHandle c) { ops_->MoreResults(c); }},
      {AGENT_EXTENDEDFETCH,
       [&](CursorHandle c) {
         FetchBlock* block = nullptr;
         int32_t fetched = 0, count = 0;
         ops_->ExtendedFetch(c, &block, 1, &fetched, &count);
         // Releases a block if one came back; a refused call leaves the pointer null.
         FB_Free(&block);
       }},
      {AGENT_SETPOS,
       [&](CursorHandle c) {
         uint16_t* statuses = nullptr;
         uint16_t count = 0;
         ops_->SetPos(c, 1, 0, 0, &statuses, &count, nullptr, nullptr, 0);
         ut_Free(statuses);
       }},
      {AGENT_DDCOLUMNPRIVILEGES, [&](CursorHandle c) { ops_->DDColumnPrivileges(c, &a4); }},
      {AGENT_DDCOLUMNS, [&](CursorHandle c) { ops_->DDColumns(c, &a4); }},
      {AGENT_DDFOREIGNKEYS, [&](CursorHandle c) { ops_->DDForeignKeys(c, &a6); }},
      {AGENT_DDPRIMARYKEYS, [&](CursorHandle c) { ops_->DDPrimaryKeys(c, &a3); }},
      {AGENT_DDPROCEDURECOLUMNS, [&](CursorHandle c) { ops_->DDProcedureColumns(c, &a4); }},
      {AGENT_DDPROCEDURES, [&](CursorHandle c) { ops_->DDProcedures(c, &a3); }},
      {AGENT_DDSPECIALCOLUMNS, [&](CursorHandle c) { ops_->DDSpecialColumns(c, &special); }},
      {AGENT_DDSTATISTICS, [&](CursorHandle c) { ops_->DDStatistics(c, &statistics); }},
      {AGENT_DDTABLEPRIVILEGES, [&](CursorHandle c) { ops_->DDTablePrivileges(c, &a3); }},
      {AGENT_DDTABLES, [&](CursorHandle c) { ops_->DDTables(c, &a4); }},
      {AGENT_DDTYPEINFO, [&](CursorHandle c) { ops_->DDTypeInfo(c, 0); }},
      // Calls that keep the result.
      {AGENT_DESCRIBECOLUMNS,
       [&](CursorHandle c) {
         uint16_t count = 0;
         ops_->DescribeColumns(c, &count, nullptr);
       }},
      {AGENT_GETCURSORNAME,
       [&](CursorHandle c) {
         char name[32];
         uint16_t length = 0;
         ops_->GetCursorName(c, name, sizeof name, &length);
       }},
      {AGENT_GETINFO,
       [&](CursorHandle c) {
         unsigned char buffer[4];
         uint16_t length = 0;
         ops_->GetInfo(c, INFO_ROW_COUNT, buffer, sizeof buffer, &length);
       }},
  };
  // The check in the other direction: a procedure added to the table without an entry above is
  // reported here and does not go untested.
  for (const PipeResultCall& ending : kPipeResultCalls)
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [&](const Entry& e) { return e.proc == ending.proc; }))
        << "no entry for procedure " << ending.proc;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.proc);
    // A new cursor for each entry, because some calls free it or leave it without a result.
    CursorHandle cur = Cursor(conn);
    ASSERT_EQ(ops_->Prepare(cur, "SELECT a FROM t"), ERR_SUCCESS);
    ASSERT_EQ(ops_->Execute(cur), ERR_SUCCESS);
    RowSet rows{};
    // Reading by Fetch is what lets the next execute fold. That execute runs the query anew and
    // brings two rows with it, so the held block starts at row 1 again and not at row 2.
    ASSERT_EQ(ops_->Fetch(cur, 1, &rows), ERR_SUCCESS);
    RS_Free(&rows);
    ASSERT_EQ(RemoteSession.ExecuteFolding(ops_, cur, 2), ERR_SUCCESS);
    // Without a held block at this point the check after the call would prove nothing.
    ASSERT_TRUE(remote_Lookup(cur, RemoteKind::Cursor)->fold.held);
    e.call(cur);
    // Looked up again because the call may have removed the handle, which makes an earlier pointer
    // useless.
    const RemoteHandle* after = remote_Lookup(cur, RemoteKind::Cursor);
    // A freed cursor has no fold to ask about, and skipping the rest also avoids freeing it twice.
    if (e.proc == AGENT_FREECURSOR) {
      EXPECT_EQ(after, nullptr);
      continue;
    }
    ASSERT_NE(after, nullptr);
    // Checked both ways: a block kept too long would hand out rows of an old result, and one
    // dropped too early would lose rows the agent has already sent.
    EXPECT_EQ(after->fold.held, !PIPE_EndsResult(e.proc));
    if (!PIPE_EndsResult(e.proc)) {
      ASSERT_EQ(ops_->Fetch(cur, 2, &rows), ERR_SUCCESS);  // the held block: rows 1 and 2
      int64_t first = 0;
      ASSERT_EQ(rows.rowCount, 2);
      EXPECT_TRUE(RS_GetInt(&rows, 0, 0, &first));
      EXPECT_EQ(first, 1);
      RS_Free(&rows);
    }
    ops_->FreeCursor(cur);
  }
  ops_->Disconnect(conn);
}

// The client objects over this driver: a refused connect leaves the broker's text on the
// connection for SQLError, with no dialog (the sink is the headless stand-in here).
TEST_F(RemoteDriverTest, ClientObjectsQueueTheRefusalOnTheConnection) {
  BrokerScript refuse;
  refuse.status = ERR_08004;
  refuse.message = "server type not configured";
  test::PeersScriptConnect(refuse);
  // Set before the environment is opened, so that the client objects work over the remote table.
  cli_SetDriverInit(RemoteClientInit);
  Envr* envr = EnvrOpen();
  ASSERT_NE(envr, nullptr);
  Conn* conn = ConnAlloc(envr);
  ASSERT_NE(conn, nullptr);
  conn->cn_dbhost = ut_TryStrDup("127.0.0.1");
  conn->cn_svtype = ut_TryStrDup("fake");
  ConnOpen(conn);
  // ConnOpen's result is read from the connection: it is not connected and carries the broker's
  // code.
  EXPECT_NE(conn->state, kConnConnected);
  EXPECT_EQ(conn->error, ERR_08004);
  int32_t native = 0;
  // Takes the message off the connection's queue and hands the text to the caller, who frees it
  // with ut_Free.
  char* text = ConnPopMessage(conn, &native);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "server type not configured[SQLSTATE:08004]");
  EXPECT_EQ(native, ERR_08004);
  ut_Free(text);
  // The client is shut down while the remote initialiser is still in place; after that the choice
  // of driver is cleared for later tests.
  ClientShutdown();
  cli_SetDriverInit(nullptr);
}

}  // namespace
}  // namespace vtr
