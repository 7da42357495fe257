// info_test.cpp - SQLGetInfo and SQLGetFunctions on the fake driver: local items before
// and after connecting, the buffer-length rules, texts taken whole and cut with the full
// length, the handle items written pointer-sized, integer outputs that never overrun.
#include "client/info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/exec_testkit.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// Exercises GetInfoHandler and GetFunctionsHandler against a scripted fake driver, checking return
// code, output bytes, reported length and conn->error together. Agent answers are planted with
// fake_SetInfo or fake_SetInfoText before the call that asks for them; attributes probed during
// the connect must be planted before Connected(). Outputs start from a sentinel or another
// unlikely value where a test has to prove what was or was not written. Between calls the
// connection is often looked up again with ConnFromHandle, which clears conn->error, so that a
// later check cannot pass on an earlier call's code.
class InfoTest : public StmtFixture {};

TEST_F(InfoTest, LocalItemsBeforeConnecting) {
  Conn* conn = NewConn();
  char text[32];
  SQLSMALLINT length = 0;
  ASSERT_EQ(GetInfoHandler(conn, SQL_DRIVER_NAME, text, sizeof text, &length), kRcSuccess);
  EXPECT_STREQ(text, "vtrodbc32.DLL");
  // The length counts the text without its terminator: 13 bytes for vtrodbc32.DLL, although 14 are
  // written.
  EXPECT_EQ(length, 13);
  ASSERT_EQ(GetInfoHandler(conn, SQL_DRIVER_ODBC_VER, text, sizeof text, &length), kRcSuccess);
  EXPECT_STREQ(text, "02.50");
  ASSERT_EQ(GetInfoHandler(conn, SQL_DATA_SOURCE_NAME, text, sizeof text, &length), kRcSuccess);
  EXPECT_STREQ(text, "");
  uint32_t mask = 0;
  // Conversion masks need no connection, and a null length pointer is accepted.
  ASSERT_EQ(GetInfoHandler(conn, SQL_CONVERT_INTEGER, &mask, sizeof mask, nullptr), kRcSuccess);
  EXPECT_EQ(mask, 0x73FFu);

  // One sentinel serves both refused calls: a failing item must leave the application's buffer
  // untouched, whether it is a handle item or one that the agent answers.
  uint64_t out = kSentinel;
  EXPECT_EQ(GetInfoHandler(conn, SQL_DRIVER_HDBC, &out, sizeof out, &length), kRcError);
  EXPECT_EQ(conn->error, ERR_08003);
  EXPECT_EQ(GetInfoHandler(conn, SQL_TXN_CAPABLE, &out, sizeof out, &length), kRcError);
  EXPECT_EQ(conn->error, ERR_08003);
  EXPECT_EQ(out, kSentinel);
}

TEST_F(InfoTest, IntegerOutputsKeepTheirWidth) {
  Conn* conn = Connected();
  uint64_t out = kSentinel;
  SQLSMALLINT length = 0;
  ASSERT_EQ(GetInfoHandler(conn, SQL_ACTIVE_STATEMENTS, &out, sizeof out, &length), kRcSuccess);
  EXPECT_EQ(length, 2);
  // The buffer is offered as 8 bytes, yet a 16-bit item may touch only the first two. The upper
  // six keep the sentinel, and the expected value assumes a little-endian layout.
  EXPECT_EQ(out, (kSentinel & ~uint64_t{0xFFFF}) | 1);  // only 2 bytes written
  unsigned char one[1];
  // One byte cannot hold a 16-bit item, so the call is refused instead of writing a partial
  // number.
  EXPECT_EQ(GetInfoHandler(ConnFromHandle(conn->handle), SQL_ACTIVE_STATEMENTS, one, 1, &length),
            kRcError);
  EXPECT_EQ(conn->error, ERR_S1009);

  fake_SetInfo(INFO_OdbcInt(SQL_TXN_CAPABLE), 2);
  out = kSentinel;
  ASSERT_EQ(GetInfoHandler(ConnFromHandle(conn->handle), SQL_TXN_CAPABLE, &out, 2, &length),
            kRcSuccess);
  EXPECT_EQ(out & 0xFFFF, 2u);
  fake_SetInfo(INFO_OdbcInt(SQL_DEFAULT_TXN_ISOLATION), 8);
  out = kSentinel;
  ASSERT_EQ(
      GetInfoHandler(ConnFromHandle(conn->handle), SQL_DEFAULT_TXN_ISOLATION, &out, 4, &length),
      kRcSuccess);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(out, (kSentinel & ~uint64_t{0xFFFFFFFF}) | 8);
  // Three bytes are one short of this 32-bit item. The same item succeeded above with exactly 4,
  // so the two calls pin the limit from both sides.
  EXPECT_EQ(
      GetInfoHandler(ConnFromHandle(conn->handle), SQL_DEFAULT_TXN_ISOLATION, &out, 3, &length),
      kRcError);
  EXPECT_EQ(conn->error, ERR_S1009);
}

TEST_F(InfoTest, HandleItemsAreOursAndPointerSized) {
  Conn* conn = Connected();
  Stmt* stmt = NewStmt(conn);
  uint64_t out = kSentinel;
  SQLSMALLINT length = 0;
  ASSERT_EQ(GetInfoHandler(conn, SQL_DRIVER_HDBC, &out, sizeof out, &length), kRcSuccess);
  EXPECT_EQ(out, conn->handle);
  EXPECT_EQ(length, 8);
  ASSERT_EQ(GetInfoHandler(conn, SQL_DRIVER_HENV, &out, sizeof out, &length), kRcSuccess);
  EXPECT_EQ(out, conn->envr->handle);
  // SQL_DRIVER_HSTMT uses the buffer in both directions: the application passes its statement
  // handle in and receives the answer in the same place.
  out = stmt->handle;
  ASSERT_EQ(GetInfoHandler(conn, SQL_DRIVER_HSTMT, &out, sizeof out, &length), kRcSuccess);
  EXPECT_EQ(out, stmt->handle);
  out = kSentinel;
  ASSERT_EQ(GetInfoHandler(conn, SQL_DRIVER_HLIB, &out, sizeof out, &length), kRcSuccess);
  EXPECT_NE(out, kSentinel);
  // A handle is 8 bytes here, so a 4-byte buffer is refused rather than given half a handle.
  EXPECT_EQ(GetInfoHandler(conn, SQL_DRIVER_HDBC, &out, 4, &length), kRcError);
  EXPECT_EQ(conn->error, ERR_S1009);
  // None of them is asked of the agent.
  for (const FakeCall& c : fake_Calls()) {
    // Connecting also makes GetInfo calls, so the check looks at the upper half of the InfoId and
    // not at whether a call took place.
    if (c.slot == DriverSlot::GetInfo) {
      EXPECT_NE(c.value & 0xFFFF0000, 0x22040000) << c.value;
    }
  }
}

TEST_F(InfoTest, ATextItemComesWholeAndIsCutWithItsFullLength) {
  std::string keywords;
  // The loop stops at the first size of 3000 or more. Entries of 9, 10 and 11 bytes bring it to
  // 3003, which fits the 4096-byte buffer and stays far above the small one.
  for (int i = 0; keywords.size() < 3000; ++i) keywords += "KEYWORD" + std::to_string(i) + ",";
  fake_SetInfoText(INFO_OdbcText(SQL_KEYWORDS), keywords);
  Conn* conn = Connected();
  std::string whole(4096, '\0');
  SQLSMALLINT length = 0;
  ASSERT_EQ(GetInfoHandler(conn, SQL_KEYWORDS, whole.data(), 4096, &length), kRcSuccess);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(keywords.size()));
  EXPECT_EQ(std::string(whole.c_str()), keywords);

  char small[10];
  // The counter runs on across calls, so its value is taken before the cut and the difference is
  // compared: 1 with checks on, 0 with them off.
  const uint64_t cuts = ut_BoundCount("info.text_cut");
  ASSERT_EQ(
      GetInfoHandler(ConnFromHandle(conn->handle), SQL_KEYWORDS, small, sizeof small, &length),
      kRcSuccessInfo);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(keywords.size()));
  // Ten bytes leave room for nine and the terminator, which gives "KEYWORD0,", while the length
  // still reports 3003.
  EXPECT_EQ(std::string(small), keywords.substr(0, 9));
  EXPECT_EQ(conn->error, ERR_S1004);
  EXPECT_EQ(ut_BoundCount("info.text_cut") - cuts, ut_ChecksOn() ? 1u : 0u);

  // The length alone.
  ASSERT_EQ(GetInfoHandler(ConnFromHandle(conn->handle), SQL_KEYWORDS, nullptr, 0, &length),
            kRcSuccess);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(keywords.size()));
}

// SQL_MULT_RESULT_SETS is the server's answer only where the agent delivers later results.
TEST_F(InfoTest, SeveralResultsAreClaimedOnlyWhereTheAgentDeliversThem) {
  fake_SetInfoText(INFO_OdbcText(SQL_MULT_RESULT_SETS), "Y");
  for (const int32_t delivers : {0, 1}) {
    // The attribute is read once, while connecting, so the first round's connection must go and
    // the new value be planted before the next connect. ClientShutdown keeps the registered driver
    // initialiser, so connecting again works.
    ClientShutdown();
    fake_SetInfo(INFO_ATTR_MORE_RESULTS, delivers);
    Conn* conn = Connected();
    char answer[4] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(GetInfoHandler(conn, SQL_MULT_RESULT_SETS, answer, sizeof answer, &length),
              kRcSuccess);
    EXPECT_STREQ(answer, delivers ? "Y" : "N");
    EXPECT_EQ(length, 1);
  }
}

TEST_F(InfoTest, ItemsOutOfRangeAndAgentFailures) {
  Conn* conn = Connected();
  uint32_t out = 0;
  EXPECT_EQ(GetInfoHandler(conn, 115, &out, 4, nullptr), kRcError);
  EXPECT_EQ(conn->error, ERR_S1096);
  EXPECT_EQ(GetInfoHandler(ConnFromHandle(conn->handle), 2000, &out, 4, nullptr), kRcError);
  EXPECT_EQ(conn->error, ERR_S1096);
  // A high number is not refused for its size alone: 2000 is out of range, while 65003 is passed
  // to the agent and its 5 comes back.
  fake_SetInfo(INFO_OdbcInt(65003), 5);
  EXPECT_EQ(GetInfoHandler(ConnFromHandle(conn->handle), 65003, &out, 4, nullptr), kRcSuccess);
  EXPECT_EQ(out, 5u);

  // The agent's own error code must reach conn->error unchanged, and its state must show in the
  // diagnostic record as well.
  fake_ScriptAnswer(DriverSlot::GetInfo, ERR_08S01, "agent gone", 104);
  char text[64];
  EXPECT_EQ(GetInfoHandler(ConnFromHandle(conn->handle), SQL_DBMS_NAME, text, sizeof text, nullptr),
            kRcError);
  EXPECT_EQ(conn->error, ERR_08S01);
  auto d = Diags(0, conn->handle, 0);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d[0].state, "08S01");
}

TEST_F(InfoTest, ConversionItemsFollowTheServersRows) {
  Conn* conn = Connected();
  // The fake's rows hold no binary, date, time or timestamp conversions.
  for (SQLUSMALLINT item : {SQL_CONVERT_BINARY, SQL_CONVERT_DATE, SQL_CONVERT_TIMESTAMP}) {
    uint32_t mask = 0xFFFF;
    ASSERT_EQ(GetInfoHandler(conn, item, &mask, 4, nullptr), kRcSuccess);
    EXPECT_EQ(mask, 0u) << item;
  }
  // With a row for SQL_C_DATE (9) that has the date bit.
  static const OpTableEntry kRows[] = {{9, 0, 0x200}, {-2, 0, 0x4000}};
  // The replacement rows come from the same allocator because the connection later releases them
  // with ut_Free. Count and valid flag are set with them, since lookups rely on both.
  ut_Free(conn->opTableRows);
  conn->opTableRows = static_cast<OpTableEntry*>(ut_TryCalloc(2, sizeof(OpTableEntry)));
  ASSERT_NE(conn->opTableRows, nullptr);
  std::memcpy(conn->opTableRows, kRows, sizeof kRows);
  conn->opTableCount = 2;
  conn->opTableValid = 1;
  uint32_t mask = 0;
  ASSERT_EQ(GetInfoHandler(conn, SQL_CONVERT_DATE, &mask, 4, nullptr), kRcSuccess);
  EXPECT_EQ(mask, 0x28301u);
  ASSERT_EQ(GetInfoHandler(conn, SQL_CONVERT_VARBINARY, &mask, 4, nullptr), kRcSuccess);
  EXPECT_EQ(mask, 0x40F01u);
  // Neither row serves the time item, so 0 is expected even though the table is valid. The mask
  // still holds the previous answer, which proves that the 0 was written.
  ASSERT_EQ(GetInfoHandler(conn, SQL_CONVERT_TIME, &mask, 4, nullptr), kRcSuccess);
  EXPECT_EQ(mask, 0u);
}

TEST_F(InfoTest, Functions) {
  Conn* conn = NewConn();
  // 7 is neither SQL_TRUE nor SQL_FALSE, so the check fails if nothing is written.
  SQLUSMALLINT one = 7;
  ASSERT_EQ(GetFunctionsHandler(conn, SQL_API_SQLEXECDIRECT, &one), kRcSuccess);
  EXPECT_EQ(one, SQL_TRUE);
  ASSERT_EQ(GetFunctionsHandler(conn, SQL_API_SQLBROWSECONNECT, &one), kRcSuccess);
  EXPECT_EQ(one, SQL_FALSE);
  SQLUSMALLINT all[100];
  ASSERT_EQ(GetFunctionsHandler(conn, SQL_API_ALL_FUNCTIONS, all), kRcSuccess);
  EXPECT_EQ(all[SQL_API_SQLBINDPARAMETER], SQL_TRUE);
  EXPECT_EQ(all[SQL_API_SQLGETFUNCTIONS], SQL_FALSE);
  SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
  ASSERT_EQ(GetFunctionsHandler(conn, SQL_API_ODBC3_ALL_FUNCTIONS, bits), kRcSuccess);
  // SQL_FUNC_EXISTS takes the word id / 16 and the bit id % 16. SQLFetch (13) is bit 13 of word 0,
  // and SQLFetchScroll (1021) is bit 13 of word 63, so a bitmap filled with the wrong word step
  // would show here.
  EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCH));
  EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCHSCROLL));
  EXPECT_EQ(GetFunctionsHandler(conn, 1, nullptr), kRcError);
}

}  // namespace
}  // namespace vtr
