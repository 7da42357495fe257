// exec_test.cpp - statement execution handlers on the fake driver: prepare and execute,
// the sequence errors, long statement texts, cursor names, row counts, more results,
// SQLFreeStmt, SQLCancel and the statement options with their 8-byte outputs.
#include "client/exec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "client/exec_testkit.h"
#include "client/params.h"
#include "util/timeout.h"

namespace vtr {
namespace {

// Drives the statement handlers directly against the fake driver and checks three things after a
// call: the return code, the diagnostics left on the statement, and which driver slots were
// reached. A test takes its statement from Ready(), and Begin(stmt) stands in for the dispatcher
// by clearing the previous call's error before the next handler runs. Driver answers are scripted
// before the call that is to meet them, and capabilities read at connection time are set before
// Ready(). TestOps() is one static table shared by the tests; SetUp copies the fake's slots into
// it again, so a slot replaced in one test does not reach the next.
class ExecTest : public StmtFixture {};

TEST_F(ExecTest, ExecuteBeforePrepareIsASequenceError) {
  Stmt* stmt = Ready();
  EXPECT_EQ(ExecuteHandler(stmt), kRcError);
  EXPECT_EQ(LastState(stmt), "S1010");
  // A count of zero shows that the client refuses the call from its own state, without asking the
  // driver.
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), 0u);
}

TEST_F(ExecTest, PrepareDescribesParametersAndExecuteRunsOnTheServer) {
  Stmt* stmt = Ready();
  ASSERT_EQ(PrepareHandler(stmt, "UPDATE t SET a = ? WHERE b = ?", SQL_NTS), kRcSuccess);
  EXPECT_EQ(stmt->state, kStmtActive);
  EXPECT_EQ(stmt->paramCount, 2);
  // Both markers count as input parameters although nothing has been bound yet.
  EXPECT_EQ(stmt->inParams, 2);
  // These counts are read before the direct execution below, because ExecDirectHandler also goes
  // through the Prepare slot.
  EXPECT_EQ(fake_CallCount(DriverSlot::Prepare), 1u);
  EXPECT_EQ(fake_CallCount(DriverSlot::DescribeParams), 1u);

  // The length 13 is the exact character count of the text, so this call covers an explicit length
  // where the one above used SQL_NTS.
  ASSERT_EQ(ExecDirectHandler(Begin(stmt), "DELETE FROM t", 13), kRcSuccess);
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), 1u);
  EXPECT_TRUE(stmt->flags & ST_RESULT_OPEN);
}

TEST_F(ExecTest, AStatementLongerThan16BitsArrivesWhole) {
  Stmt* stmt = Ready();
  // The text is 8 + 70000 + 1 = 70009 bytes. A length cut to 16 bits would be 70009 - 65536 =
  // 4473, so any narrowing on the way shows up in the size check.
  std::string sql = "SELECT '" + std::string(70000, 'x') + "'";
  ASSERT_EQ(PrepareHandler(stmt, sql.c_str(), static_cast<SQLINTEGER>(sql.size())), kRcSuccess);
  std::string sent;
  for (const FakeCall& c : fake_Calls())
    if (c.slot == DriverSlot::Prepare) sent = c.text;
  EXPECT_EQ(sent.size(), sql.size());
  EXPECT_EQ(sent, sql);
}

TEST_F(ExecTest, BadTextArgumentsAreRefused) {
  Stmt* stmt = Ready();
  struct Case {
    const char* text;
    // SQL_NTS is the one negative length with a meaning for a statement text; -1 and -5 must not
    // be taken for it, and a null text is refused even with SQL_NTS.
    SQLINTEGER length;
  } const cases[] = {{nullptr, SQL_NTS}, {"SELECT 1", -5}, {"SELECT 1", -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareHandler(Begin(stmt), c.text, c.length), kRcError);
    EXPECT_EQ(LastState(stmt), "S1090");
    EXPECT_EQ(ExecDirectHandler(Begin(stmt), c.text, c.length), kRcError);
    EXPECT_EQ(LastState(stmt), "S1090");
  }
  // Three cases through two handlers make six refusals, none of which may reach the driver.
  EXPECT_EQ(fake_CallCount(DriverSlot::Prepare), 0u);
}

TEST_F(ExecTest, AServerErrorKeepsItsCodeAndMessage) {
  Stmt* stmt = Ready();
  // The failure is scripted on Prepare, the first half of a direct execution, so Execute must
  // never be called.
  fake_ScriptAnswer(DriverSlot::Prepare, ERR_37000, "syntax error at FROMM", 1064);
  EXPECT_EQ(ExecDirectHandler(stmt, "SELECT * FROMM t", SQL_NTS), kRcError);
  auto d = Diags(stmt);
  ASSERT_EQ(d.size(), 1u);  // the server's message alone: the code is not added after it
  EXPECT_EQ(d[0].state, "37000");
  // The third bracket names the server for a message that came from it; a message raised by the
  // client has [Driver] there, as the cancel test shows.
  EXPECT_EQ(d[0].text, "[Vantorel][ODBC][Fake Server]syntax error at FROMM");
  EXPECT_EQ(d[0].native, 1064);
  EXPECT_EQ(stmt->error, ERR_SUCCESS) << "the code went with the message";
  EXPECT_EQ(fake_CallCount(DriverSlot::Execute), 0u);

}

TEST_F(ExecTest, ExecuteFailureAndTheWarningAnswer) {
  Stmt* stmt = Ready();
  ASSERT_EQ(PrepareHandler(stmt, "INSERT INTO t VALUES (1)", SQL_NTS), kRcSuccess);
  fake_ScriptAnswer(DriverSlot::Execute, ERR_23000, "duplicate key", 19);
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(Diags(stmt).front().state, "23000");

  fake_ScriptAnswer(DriverSlot::Execute, ERR_IM902, "value rounded", 0);
  // The statement is not prepared again after the failed execution: a server error leaves it
  // executable. ERR_IM902 means the work was done with warnings, so it maps to success with
  // information.
  EXPECT_EQ(ExecuteHandler(Begin(stmt)), kRcSuccessInfo);
  auto d = Diags(stmt);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.back().state, "IM902");
}

TEST_F(ExecTest, CursorNames) {
  Stmt* stmt = Ready();
  ASSERT_EQ(SetCursorNameHandler(stmt, "CURSOR_WITH_A_LONG_NAME", SQL_NTS), kRcSuccess);
  char name[64];
  SQLSMALLINT length = 0;
  ASSERT_EQ(GetCursorNameHandler(Begin(stmt), name, sizeof name, &length), kRcSuccess);
  EXPECT_STREQ(name, "CURSOR_WITH_A_LONG_NAME");
  // The length leaves out the terminator: the name has 23 characters.
  EXPECT_EQ(length, 23);

  // Six bytes hold five characters and the terminator, hence CURSO.
  char small[6];
  EXPECT_EQ(GetCursorNameHandler(Begin(stmt), small, sizeof small, &length), kRcSuccessInfo);
  EXPECT_STREQ(small, "CURSO");
  EXPECT_EQ(length, 23);  // the full length
  EXPECT_EQ(LastState(stmt), "01004");

  // A transport failure is an error, not a success with information.
  fake_ScriptAnswer(DriverSlot::GetCursorName, ERR_08S01, "connection reset", 5);
  EXPECT_EQ(GetCursorNameHandler(Begin(stmt), name, sizeof name, &length), kRcError);
  EXPECT_EQ(Diags(stmt).front().state, "08S01");
  // A negative buffer size is an argument error with its own state, distinct from the transport
  // failure just before.
  EXPECT_EQ(GetCursorNameHandler(Begin(stmt), name, -1, &length), kRcError);
  EXPECT_EQ(LastState(stmt), "S1090");
}

// A name longer than the server's SQL_MAX_CURSOR_NAME_LEN is refused before it goes out; the
// connection asks for the limit once.
TEST_F(ExecTest, CursorNamesLongerThanTheServersLimitAreRefused) {
  fake_SetInfo(INFO_OdbcInt(SQL_MAX_CURSOR_NAME_LEN), 8);
  Stmt* stmt = Ready();
  // Eight characters equal the limit of 8 and pass, so the bound is inclusive; nine are the first
  // to fail.
  EXPECT_EQ(SetCursorNameHandler(stmt, "EIGHT_CH", SQL_NTS), kRcSuccess);
  // Both counts are taken after the first name is set, so the single question about the limit is
  // already included and must not be repeated.
  const size_t sent = fake_CallCount(DriverSlot::SetCursorName);
  const size_t asked = fake_CallCount(DriverSlot::GetInfo);
  EXPECT_EQ(SetCursorNameHandler(Begin(stmt), "NINE_CHAR", SQL_NTS), kRcError);
  EXPECT_EQ(LastState(stmt), "34000");
  EXPECT_EQ(SetCursorNameHandler(Begin(stmt), "NINE_CHARS", 8), kRcSuccess);  // 8 of them
  // Two more calls were made but only one went out: the refused name never reached the driver.
  EXPECT_EQ(fake_CallCount(DriverSlot::SetCursorName), sent + 1);
  EXPECT_EQ(fake_CallCount(DriverSlot::GetInfo), asked);
  fake_SetInfo(INFO_OdbcInt(SQL_MAX_CURSOR_NAME_LEN), 0);  // no limit, on a new connection
  stmt = Ready();
  EXPECT_EQ(SetCursorNameHandler(stmt, std::string(300, 'c').c_str(), SQL_NTS), kRcSuccess);
}

TEST_F(ExecTest, RowCountIsWidenedToEightBytes) {
  Stmt* stmt = Ready();
  fake_ScriptResult("UPDATE t SET a = 1", FakeResult{{}, {}, 7});
  ASSERT_EQ(ExecDirectHandler(stmt, "UPDATE t SET a = 1", SQL_NTS), kRcSuccess);
  // The pattern fills all 8 bytes. If a handler stored only a 32-bit 7, a little-endian machine
  // would read back 0xDEADBEEF00000007 and the comparison would fail.
  SQLLEN rows = static_cast<SQLLEN>(kSentinel);
  ASSERT_EQ(RowCountHandler(Begin(stmt), &rows), kRcSuccess);
  EXPECT_EQ(rows, 7);

  // A server that does not know the count answers -1.
  TestOps().GetInfo = [](Handle, InfoId id, void* buffer, uint16_t, uint16_t* length) {
    if (id != INFO_ROW_COUNT) return ERR_IM001;
    // The server's count is a 4-byte integer, so the handler has to extend its sign; extended with
    // zeros, -1 would become 4294967295.
    INFO_PutInt(buffer, -1);
    *length = 4;
    return ERR_SUCCESS;
  };
  rows = static_cast<SQLLEN>(kSentinel);
  ASSERT_EQ(RowCountHandler(Begin(stmt), &rows), kRcSuccess);
  EXPECT_EQ(rows, -1);  // unknown stays -1 in all 8 bytes

  // Scripted answers are given by the fake's own function, so its slot has to be back in place
  // before the next script can take effect.
  TestOps().GetInfo = fake_Ops()->GetInfo;
  fake_ScriptAnswer(DriverSlot::GetInfo, ERR_08S01, "link down");
  EXPECT_EQ(RowCountHandler(Begin(stmt), &rows), kRcError);
  EXPECT_EQ(RowCountHandler(Begin(stmt), nullptr), kRcError);
}

TEST_F(ExecTest, MoreResults) {
  Stmt* stmt = Ready();
  EXPECT_EQ(MoreResultsHandler(stmt), kRcNoData);  // no result at all
  ASSERT_EQ(ExecDirectHandler(Begin(stmt), "SELECT 1", SQL_NTS), kRcSuccess);
  EXPECT_EQ(MoreResultsHandler(Begin(stmt)), kRcNoData);  // the server cannot
  EXPECT_EQ(stmt->error, ERR_SUCCESS);
  EXPECT_EQ(fake_CallCount(DriverSlot::MoreResults), 0u);

  // Whether the server offers more results is settled per connection, so the test starts afresh:
  // shut down, reset the fake, set the capability, then connect. The old statement pointer must
  // not be used past this point.
  ClientShutdown();
  fake_Reset();
  fake_SetInfo(INFO_ATTR_MORE_RESULTS, 1);
  stmt = Ready();
  ASSERT_EQ(conn_->cn_moreResults, 1);
  ASSERT_EQ(ExecDirectHandler(stmt, "SELECT 1", SQL_NTS), kRcSuccess);
  EXPECT_EQ(MoreResultsHandler(Begin(stmt)), kRcNoData);  // the fake answers IM901
  EXPECT_EQ(stmt->error, ERR_SUCCESS);
  EXPECT_EQ(fake_CallCount(DriverSlot::MoreResults), 1u);

  fake_ScriptAnswer(DriverSlot::MoreResults, ERR_SUCCESS);
  EXPECT_EQ(MoreResultsHandler(Begin(stmt)), kRcSuccess);
  // The count also covers the execution and the no-data call before it, neither of which asked for
  // a column description.
  EXPECT_EQ(fake_CallCount(DriverSlot::DescribeColumns), 1u);  // the new result described
  fake_ScriptAnswer(DriverSlot::MoreResults, ERR_S1000, "lost");
  EXPECT_EQ(MoreResultsHandler(Begin(stmt)), kRcError);
  EXPECT_EQ(Diags(stmt).front().state, "S1000");
}

TEST_F(ExecTest, FreeStmtOptions) {
  Stmt* stmt = Ready();
  ASSERT_EQ(ExecDirectHandler(stmt, "SELECT 1", SQL_NTS), kRcSuccess);
  EXPECT_EQ(FreeStmtHandler(Begin(stmt), SQL_CLOSE), kRcSuccess);
  EXPECT_EQ(stmt->state, kStateAllocated);
  EXPECT_EQ(fake_CallCount(DriverSlot::CloseCursor), 1u);

  int value = 0;
  SQLLEN ind = 0;
  ColBind b{};
  // Result columns count from 1; column 0 is the bookmark.
  b.column = 1;
  b.cType = SQL_C_LONG;
  b.data = &value;
  b.indicator = &ind;
  ASSERT_EQ(ColBindSet(stmt, b), ERR_SUCCESS);
  EXPECT_EQ(FreeStmtHandler(Begin(stmt), SQL_UNBIND), kRcSuccess);
  EXPECT_EQ(stmt->colBinds, nullptr);

  ASSERT_EQ(BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 0,
                                 &ind),
            kRcSuccess);
  EXPECT_EQ(FreeStmtHandler(Begin(stmt), SQL_RESET_PARAMS), kRcSuccess);
  EXPECT_EQ(stmt->paramBindCount, 0u);

  EXPECT_EQ(FreeStmtHandler(Begin(stmt), 9), kRcError);
  EXPECT_EQ(LastState(stmt), "S1092");

  // The handle is copied first because the statement must not be read after SQL_DROP. The lookup
  // below then has to answer null.
  Handle h = stmt->handle;
  EXPECT_EQ(FreeStmtHandler(Begin(stmt), SQL_DROP), kRcSuccess);
  EXPECT_EQ(StmtFromHandle(h), nullptr);
  EXPECT_EQ(fake_CallCount(DriverSlot::FreeCursor), 1u);
}

TEST_F(ExecTest, CancelClosesAndLeaves01S05) {
  Stmt* stmt = Ready();
  ASSERT_EQ(ExecDirectHandler(stmt, "SELECT 1", SQL_NTS), kRcSuccess);
  // This goes in by handle and not by pointer, which is why the invalid handle answers can be
  // tested below.
  EXPECT_EQ(cli_Cancel(stmt->handle), kRcSuccessInfo);
  EXPECT_EQ(stmt->state, kStateAllocated);
  auto d = Diags(stmt);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "01S05");
  EXPECT_EQ(d[0].text, "[Vantorel][ODBC][Driver]SQLCancel closed the statement");
  EXPECT_EQ(cli_Cancel(stmt->handle + 1), kRcInvalidHandle);
  EXPECT_EQ(cli_Cancel(0), kRcInvalidHandle);

  // Cancelling a statement waiting for data at execution ends the wait.
  SQLINTEGER v = 5;
  // The binding keeps the addresses of v and ind, and the indicator is looked at when the
  // statement executes, so both must outlive the ExecuteHandler call.
  SQLLEN ind = SQL_DATA_AT_EXEC;
  ASSERT_EQ(PrepareHandler(Begin(stmt), "INSERT INTO t VALUES (?)", SQL_NTS), kRcSuccess);
  ASSERT_EQ(
      BindParameterHandler(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &ind),
      kRcSuccess);
  ASSERT_EQ(ExecuteHandler(Begin(stmt)), kRcNeedData);
  EXPECT_EQ(cli_Cancel(stmt->handle), kRcSuccessInfo);
  EXPECT_EQ(stmt->dataAtExec, 0);
  EXPECT_EQ(PutDataHandler(Begin(stmt), &v, 4), kRcError);
  EXPECT_EQ(LastState(stmt), "S1010");
}

TEST_F(ExecTest, StatementOptionsAreSentKeptAndWrittenInTheirOwnWidth) {
  Stmt* stmt = Ready();
  // Rowset size 0 is sent as 1.
  ASSERT_EQ(SetStmtOptionHandler(stmt, SQL_ROWSET_SIZE, 0), kRcSuccess);
  const FakeCall last = fake_Calls().back();
  EXPECT_EQ(last.slot, DriverSlot::SetOption);
  // The option travels under the driver's own id with its value as text, not under the ODBC option
  // number.
  EXPECT_EQ(last.value, INFO_STMT_ROWSET_SIZE);
  EXPECT_EQ(last.text, "1");
  uint64_t out = kSentinel;
  ASSERT_EQ(GetStmtOptionHandler(Begin(stmt), SQL_ROWSET_SIZE, &out), kRcSuccess);
  EXPECT_EQ(out, 1u);  // a size: all 8 bytes written

  // Local options: a 32-bit value, the 4 bytes after it untouched.
  ASSERT_EQ(SetStmtOptionHandler(Begin(stmt), SQL_ASYNC_ENABLE, 7), kRcSuccess);
  out = kSentinel;
  ASSERT_EQ(GetStmtOptionHandler(Begin(stmt), SQL_ASYNC_ENABLE, &out), kRcSuccess);
  // The value 7 is stored as 1, and only the low half changes: 0xDEADBEEF00000001.
  EXPECT_EQ(out, (kSentinel & ~uint64_t{0xFFFFFFFF}) | 1u);

  // A server that cannot time out keeps the value locally.
  fake_ScriptAnswer(DriverSlot::SetOption, ERR_S1C00);
  EXPECT_EQ(SetStmtOptionHandler(Begin(stmt), SQL_QUERY_TIMEOUT, 30), kRcSuccess);
  out = kSentinel;
  ASSERT_EQ(GetStmtOptionHandler(Begin(stmt), SQL_QUERY_TIMEOUT, &out), kRcSuccess);
  EXPECT_EQ(out, (kSentinel & ~uint64_t{0xFFFFFFFF}) | 30u);

  // Option value changed: read back, kept, 01S02, answer 1.
  fake_ScriptAnswer(DriverSlot::SetOption, ERR_01S02);
  // This is the value the server settled on; the handler asks for it after the 01S02 answer, so
  // 100 replaces the requested 5000.
  fake_SetInfo(INFO_STMT_KEYSET_SIZE, 100);
  EXPECT_EQ(SetStmtOptionHandler(Begin(stmt), SQL_KEYSET_SIZE, 5000), kRcSuccessInfo);
  EXPECT_EQ(stmt->error, ERR_01S02);
  EXPECT_EQ(Diags(stmt).back().state, "01S02");
  out = kSentinel;
  ASSERT_EQ(GetStmtOptionHandler(Begin(stmt), SQL_KEYSET_SIZE, &out), kRcSuccess);
  EXPECT_EQ(out, 100u);

  // Another failure of a cursor option is "option out of range".
  fake_ScriptAnswer(DriverSlot::SetOption, ERR_S1000);
  EXPECT_EQ(SetStmtOptionHandler(Begin(stmt), SQL_CURSOR_TYPE, 3), kRcError);
  EXPECT_EQ(stmt->error, ERR_S1092);

  // Maximum rows: negative is 0; asked of the server on the get side.
  ASSERT_EQ(SetStmtOptionHandler(Begin(stmt), SQL_MAX_ROWS, static_cast<SQLULEN>(-5)), kRcSuccess);
  // The cast turns -5 into 0xFFFFFFFFFFFFFFFB. The handler has to see it as negative, or it would
  // send an enormous limit.
  EXPECT_EQ(fake_Calls().back().text, "0");
  ASSERT_EQ(SetStmtOptionHandler(Begin(stmt), SQL_MAX_ROWS, 25), kRcSuccess);
  // Reading back the keyset size above also used GetInfo, so the log is emptied to count the next
  // question alone.
  fake_ClearCalls();
  out = kSentinel;
  ASSERT_EQ(GetStmtOptionHandler(Begin(stmt), SQL_MAX_ROWS, &out), kRcSuccess);
  EXPECT_EQ(out, 25u);
  ASSERT_EQ(fake_CallCount(DriverSlot::GetInfo), 1u);  // asked of the server
  EXPECT_EQ(fake_Calls().back().value, INFO_STMT_MAX_ROWS);
}

TEST_F(ExecTest, StatementOptionErrors) {
  Stmt* stmt = Ready();
  uint64_t out = kSentinel;
  struct Case {
    SQLUSMALLINT option;
    // Chooses the handler, since the same option can fail differently: SQL_GET_BOOKMARK gives
    // S1011 when read without bookmarks but S1092 when set.
    bool set;
    const char* state;
  } const cases[] = {
      {SQL_GET_BOOKMARK, false, "S1011"},  // bookmarks off
      {SQL_ROW_NUMBER, false, "24000"},    // no result
      {999, false, "S1092"},
      {999, true, "S1092"},
      {SQL_GET_BOOKMARK, true, "S1092"},
      {SQL_ROW_NUMBER, true, "S1092"},
  };
  for (const Case& c : cases) {
    int16_t rc = c.set ? SetStmtOptionHandler(Begin(stmt), c.option, 1)
                       : GetStmtOptionHandler(Begin(stmt), c.option, &out);
    EXPECT_EQ(rc, kRcError) << c.option;
    EXPECT_EQ(LastState(stmt), c.state) << c.option;
  }
  // The failed reads must leave the caller's output untouched, all 8 bytes of it.
  EXPECT_EQ(out, kSentinel);
  // A null output is accepted here, unlike in RowCountHandler, where it is an error.
  EXPECT_EQ(GetStmtOptionHandler(Begin(stmt), SQL_ROWSET_SIZE, nullptr), kRcSuccess);
}

}  // namespace
}  // namespace vtr
