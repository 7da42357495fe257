// diag_test.cpp - SQLError: the cutting of server messages (tags, blanks, malformed and
// short tags), the order queued messages -> own code -> no data, the prefixes, short
// buffers for both kinds of text, long texts, and handles that are null or invalid.
#include "client/diag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/exec_testkit.h"

namespace vtr {
namespace {

// Checks the two text builders directly with tables of inputs, then drives cli_Error through real
// statement, connection and environment objects. Those tests queue messages or set an error code
// on an object, read the diagnostics back, and compare state, native code, text and length.
// Reading consumes, so the order of calls within a test matters: several later expectations hold
// only because an earlier read emptied the object.
TEST(DiagFromServerMessage, Table) {
  struct Case {
    const char* message;
    const char* text;
    const char* state;
  } const cases[] = {
      {"  Table t not found[SQLSTATE:S0002]", "[Vantorel][ODBC]Table t not found", "S0002"},
      {"[Fake Server]no tag here", "[Vantorel][ODBC][Fake Server]no tag here", "S1000"},
      {"bad[sqlstate:23000]", "[Vantorel][ODBC]bad", "23000"},  // any case
      {"x[SQLSTATE:42]", "[Vantorel][ODBC]x", "S1000"},         // too short
      {"x[SQLSTATE:4200", "[Vantorel][ODBC]x", "S1000"},        // at the end
      {"x[SQLSTATE:", "[Vantorel][ODBC]x", "S1000"},
      {"x[SQLSTATE:42S02] tail", "[Vantorel][ODBC]x", "42S02"},  // rest dropped
      {"x[SQLSTATE:4200123]", "[Vantorel][ODBC]x", "42001"},     // 5 at most
      {"", "[Vantorel][ODBC]", "S1000"},
      {"a[SQLSTATE:HY000][SQLSTATE:08S01]", "[Vantorel][ODBC]a", "HY000"},  // the first tag
  };
  for (const Case& c : cases) {
    DiagMessage d = DiagFromServerMessage(c.message);
    EXPECT_EQ(d.text, c.text) << c.message;
    EXPECT_STREQ(d.sqlState, c.state) << c.message;
  }
}

TEST(DiagFromErrorCode, TableTextsAndOutOfRange) {
  DiagMessage d = DiagFromErrorCode(ERR_S1010);
  EXPECT_EQ(d.text, "[Vantorel][ODBC][Driver]Function sequence error");
  EXPECT_STREQ(d.sqlState, "S1010");
  // None of these codes has a state of its own in the table, so all must fall back to the
  // ERR_S1000 row. The negative one shows that the lookup also has to cope with values below the
  // table.
  for (int32_t code : {78, 97, 5000, -3}) {
    d = DiagFromErrorCode(code);
    EXPECT_STREQ(d.sqlState, "S1000") << code;
    EXPECT_EQ(d.text, "[Vantorel][ODBC][Driver]General error") << code;
  }
}

class DiagTest : public StmtFixture {};

// The own code is set while two messages wait, and must come out third. This needs the queue's
// fromSource to be false; otherwise the code would be cleared unreported and only two diagnostics
// would come back.
TEST_F(DiagTest, QueuedMessagesThenTheOwnCodeThenNoData) {
  Stmt* stmt = Ready();
  StmtAddMessage(stmt, "[Fake Server]first[SQLSTATE:42S02]", 1);
  StmtAddMessage(stmt, "[Fake Server]second[SQLSTATE:23000]", 2);
  stmt->error = ERR_S1010;
  auto d = Diags(stmt);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].state, "42S02");
  EXPECT_EQ(d[0].native, 1);
  EXPECT_EQ(d[0].text, "[Vantorel][ODBC][Fake Server]first");
  EXPECT_EQ(d[1].state, "23000");
  EXPECT_EQ(d[1].native, 2);
  EXPECT_EQ(d[2].state, "S1010");  // not lost under the queued messages
  EXPECT_EQ(d[2].text, "[Vantorel][ODBC][Driver]Function sequence error");
  // An own code has no server number, so native must be 0 and not the 2 left from the message
  // before.
  EXPECT_EQ(d[2].native, 0);
  EXPECT_EQ(stmt->error, ERR_SUCCESS);
}

TEST_F(DiagTest, NoDataAnswer) {
  // The outputs start with junk so that the checks below prove cli_Error writes each of them, even
  // with nothing to report.
  SQLCHAR state[6] = "xxxxx";
  SQLCHAR text[8] = "garbage";
  SQLINTEGER native = 9;
  SQLSMALLINT length = 9;
  EXPECT_EQ(cli_Error(0, 0, 0, state, &native, text, sizeof text, &length), kRcNoData);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "00000");
  EXPECT_STREQ(reinterpret_cast<char*>(text), "");
  EXPECT_EQ(native, 0);
  EXPECT_EQ(length, 0);
  Stmt* stmt = Ready();
  // A valid statement with an empty queue and no code gives the same answer as three null handles.
  EXPECT_EQ(cli_Error(0, 0, stmt->handle, state, &native, text, sizeof text, &length), kRcNoData);
}

// Each call passes a live handle in the position of another kind. The lookup for a position walks
// only objects of that kind, so the handle isn't found and the answer is kRcError, not no data.
TEST_F(DiagTest, InvalidHandles) {
  Stmt* stmt = Ready();
  SQLCHAR state[6];
  SQLCHAR text[64];
  EXPECT_EQ(cli_Error(0, 0, conn_->handle, state, nullptr, text, sizeof text, nullptr), kRcError);
  EXPECT_EQ(cli_Error(0, stmt->handle, 0, state, nullptr, text, sizeof text, nullptr), kRcError);
  EXPECT_EQ(cli_Error(stmt->handle, 0, 0, state, nullptr, text, sizeof text, nullptr), kRcError);
}

// One server message and one own code go through the same ten-byte buffer, since both kinds share
// the copying code but are consumed in different branches.
TEST_F(DiagTest, ShortBuffersCutAndReportTheFullLength) {
  Stmt* stmt = Ready();
  StmtAddMessage(stmt, "[Fake Server]a long message[SQLSTATE:37000]", 7);
  stmt->error = ERR_S1010;
  struct Expect {
    const char* state;
    std::string full;
  } const expect[] = {
      {"37000", "[Vantorel][ODBC][Fake Server]a long message"},
      {"S1010", "[Vantorel][ODBC][Driver]Function sequence error"},
  };
  for (const Expect& e : expect) {
    SQLCHAR state[6];
    SQLCHAR text[10];
    SQLSMALLINT length = 0;
    SQLINTEGER native = -1;
    EXPECT_EQ(cli_Error(0, 0, stmt->handle, state, &native, text, sizeof text, &length),
              kRcSuccessInfo);
    // Nine characters plus the terminator fill the buffer. Both texts are cut to "[Vantorel", so
    // the length and state checks are what tell them apart.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), e.full.substr(0, 9));
    // The length is that of the uncut text, 43 for the server message and 47 for the own code, so
    // a caller can see how much room it needed.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(e.full.size()));
    EXPECT_STREQ(reinterpret_cast<char*>(state), e.state);
  }
  EXPECT_EQ(stmt->error, ERR_SUCCESS);  // consumed although cut
  EXPECT_TRUE(Diags(stmt).empty());
}

TEST_F(DiagTest, ALongTextReportsAClampedLength) {
  Stmt* stmt = Ready();
  // With the 16-character prefix the full text has 40016 characters, more than SQLSMALLINT can
  // hold. The reported length must stop at 32767 and not wrap to a negative value.
  StmtAddMessage(stmt, std::string(40000, 'm').c_str(), 0);
  SQLCHAR text[16];
  SQLSMALLINT length = 0;
  EXPECT_EQ(cli_Error(0, 0, stmt->handle, nullptr, nullptr, text, sizeof text, &length),
            kRcSuccessInfo);
  EXPECT_EQ(length, 32767);
}

TEST_F(DiagTest, ConnectionAndEnvironmentDiagnostics) {
  Conn* conn = NewConn();
  conn->error = ERR_08003;
  // Queued after the own code was set, yet expected first: the order depends on the kind of
  // diagnostic, not on when it was recorded.
  ConnAddMessage(conn, "[Fake Server]refused[SQLSTATE:08004]", 3);
  auto d = Diags(0, conn->handle, 0);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].state, "08004");
  EXPECT_EQ(d[1].state, "08003");
  Envr* envr = conn->envr;
  envr->error = ERR_S1001;
  d = Diags(envr->handle, 0, 0);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].text, "[Vantorel][ODBC][Driver]Memory allocation failure");
  // The statement handle wins over the others; the connection handle over the environment.
  envr->error = ERR_S1001;
  // The connection was drained above, so it has nothing to report. The environment's code must not
  // be used in its place, although its handle is passed too.
  EXPECT_EQ(Diags(envr->handle, conn->handle, 0).size(), 0u);
  // The code is still there, which shows that the call before neither reported nor cleared it.
  EXPECT_EQ(Diags(envr->handle, 0, 0).size(), 1u);
}

TEST_F(DiagTest, NullOutputsAreSkipped) {
  Stmt* stmt = Ready();
  stmt->error = ERR_S1009;
  SQLSMALLINT length = 0;
  // A null message buffer with size 0 is no truncation: the answer is kRcSuccess and the full
  // length is still given. The code is consumed all the same, so asking for the length this way
  // uses up the diagnostic.
  EXPECT_EQ(cli_Error(0, 0, stmt->handle, nullptr, nullptr, nullptr, 0, &length), kRcSuccess);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(
                        std::strlen("[Vantorel][ODBC][Driver]Invalid argument value")));
}

}  // namespace
}  // namespace vtr
