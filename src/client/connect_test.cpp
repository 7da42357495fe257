// connect_test.cpp - the connection-call handlers on the fake driver: connect-string
// keys, quoting of SQLConnect's values, the completed string's truncation answer, data-
// source resolution answers, connection options, SQLNativeSql lengths and answers, and the
// QELM connect.
#include "client/connect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/connstr.h"
#include "client/test_fixture.h"
#include "client/textarg.h"
#include "util/alloc.h"

namespace vtr {
namespace {

// Calls the handlers directly and judges each call by its return (0 success, 1 success with a
// warning, 100 no data, -1 error), by conn->error and by the connection's fields. NewConn supplies
// a handle that is not connected and Connected one that is, so a test picks its starting state by
// which it calls. The fake driver is the other witness: it records the last connect and the calls
// it received, and a scripted answer makes its next call fail. Tests that count calls clear the
// record after connecting. State carries over from one call to the next inside a test, so the
// order of the calls matters.
class ConnectTest : public ClientFixture {};

// Makes null and empty text differ in a comparison, and keeps a null pointer away from the
// std::string constructor, where it would be undefined behaviour.
std::string S(const char* text) {
  return text ? text : "<null>";
}

// The two SVOPTIONS/ServerOptions rows swap the order and still expect "a": SVOPTIONS wins by
// name, not by position. A fetch size that is no number, zero or negative falls back to 60, while
// one that is too large is clamped, so 70000 gives 65535. The last row has no DSN, which reads as
// empty text, and its braces keep the ';' inside the user name.
TEST_F(ConnectTest, ConnectStringKeysTable) {
  struct {
    const char* connStr;
    const char* dsn;
    const char* uid;
    const char* svopts;
    bool readOnly;
    int32_t fetchSize;
  } const cases[] = {
      {"dsn=x;uid=u;pwd=p", "x", "u", "", false, 60},
      {"DSN=x;UID=u;PWD=p", "x", "u", "", false, 60},
      {"DSN=x;SVOPTIONS=a;ServerOptions=b", "x", "", "a", false, 60},
      {"DSN=x;ServerOptions=b;SVOPTIONS=a", "x", "", "a", false, 60},
      {"DSN=x;serveroptions=b", "x", "", "b", false, 60},
      {"DSN=x;READONLY=yes", "x", "", "", true, 60},
      {"DSN=x;READONLY=True", "x", "", "", true, 60},
      {"DSN=x;READONLY=1", "x", "", "", true, 60},
      {"DSN=x;READONLY=on", "x", "", "", true, 60},
      {"DSN=x;READONLY=no", "x", "", "", false, 60},
      {"DSN=x;READONLY=OFF", "x", "", "", false, 60},
      {"DSN=x;FETCHBUFFERSIZE=abc", "x", "", "", false, 60},
      {"DSN=x;FETCHBUFFERSIZE=-5", "x", "", "", false, 60},
      {"DSN=x;FETCHBUFFERSIZE=0", "x", "", "", false, 60},
      {"DSN=x;FETCHBUFFERSIZE= 25 ", "x", "", "", false, 25},
      {"DSN=x;FETCHBUFFERSIZE=70000", "x", "", "", false, 65535},
      {"DSN=x;FETCHBUFFERSIZE=99999999999999999999", "x", "", "", false, 65535},
      {"UID={a;b}", "", "a;b", "", false, 60},
  };
  for (const auto& c : cases) {
    // Names the failing row in the output, since all rows share the same checks.
    SCOPED_TRACE(c.connStr);
    Conn* conn = Connected(c.connStr);
    EXPECT_EQ(S(conn->cn_dsn), c.dsn);
    EXPECT_EQ(S(conn->cn_uid), c.uid);
    EXPECT_EQ(S(conn->cn_svopts), c.svopts);
    EXPECT_EQ((conn->flags & CN_READONLY) != 0, c.readOnly);
    EXPECT_EQ(conn->cn_fetchSize, c.fetchSize);
    EXPECT_EQ(S(conn->cn_dbhost), "");  // missing keys are empty texts
    // The flag on the connection is not enough: the driver must have been told the mode at connect
    // time as well.
    EXPECT_EQ(fake_LastConnect()->readOnly, c.readOnly);
    FreeConnectHandler(conn);
  }
}

// The three values are joined into one connect string and parsed again, so each must survive the
// round trip. Unquoted, the user name would end at its ';' and the rest would be read as a HOST
// item. In the password the '}' has to be doubled, giving PWD={p;w=d}}{}, which reads back as
// p;w=d}{.
TEST_F(ConnectTest, SQLConnectQuotesItsValues) {
  StartTrace();
  Conn* conn = NewConn();
  const char* uid = "u;HOST=evil";
  const char* pwd = "p;w=d}{";
  ASSERT_EQ(ConnectHandler(conn, "sales", SQL_NTS, uid, SQL_NTS, pwd, SQL_NTS), 0);
  EXPECT_STREQ(conn->cn_uid, uid);
  EXPECT_STREQ(conn->cn_pwd, pwd);
  EXPECT_STREQ(conn->cn_dbhost, "");  // not redirected
  EXPECT_EQ(fake_LastConnect()->host, "");
  EXPECT_EQ(fake_LastConnect()->user, uid);
  EXPECT_TRUE(fake_LastConnect()->passwordGiven);
  std::string trace = Trace();
  // The search text stops before the '}' because quoting doubles that character; this prefix is
  // the same in the raw and the quoted form.
  EXPECT_EQ(trace.find("p;w=d"), std::string::npos) << trace;  // never traced
  // Shows that the connect string was traced at all, without which the check above would pass on
  // an empty trace.
  EXPECT_NE(trace.find("connStr=["), std::string::npos);
}

TEST_F(ConnectTest, SQLConnectLengths) {
  Conn* conn = NewConn();
  // A negative length other than SQL_NTS is refused, and the handle stays usable: the next call
  // connects on it.
  EXPECT_EQ(ConnectHandler(conn, "x", -5, "u", SQL_NTS, "p", SQL_NTS), -1);
  EXPECT_EQ(conn->error, ERR_S1090);
  // Explicit lengths count characters and need no terminating zero, so "abcdef" with 3 gives "abc"
  // and "user" with 2 gives "us". A null password of length 0 is an empty one.
  EXPECT_EQ(ConnectHandler(conn, "abcdef", 3, "user", 2, nullptr, 0), 0);
  EXPECT_STREQ(conn->cn_dsn, "abc");
  EXPECT_STREQ(conn->cn_uid, "us");
  EXPECT_STREQ(conn->cn_pwd, "");
  // The handle is now connected, so both ways of connecting must refuse it with the same error.
  EXPECT_EQ(ConnectHandler(conn, "x", SQL_NTS, "u", SQL_NTS, "p", SQL_NTS), -1);
  EXPECT_EQ(conn->error, ERR_08002);
  EXPECT_EQ(DriverConnectHandler(conn, nullptr, "DSN=y", SQL_NTS, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(conn->error, ERR_08002);
}

TEST_F(ConnectTest, CompletedStringCutAnswers01004AndStaysConnected) {
  Conn* conn = NewConn();
  const std::string in = "DSN=x;UID=u;PWD=p";
  // The '#' filler makes a write past the stated buffer size visible.
  std::vector<char> out(32, '#');
  SQLSMALLINT length = -1;
  // The completed string has 17 characters and the buffer 10 bytes, so 9 characters and the zero
  // fit. The length output still reports 17, which tells the caller what size to bring.
  EXPECT_EQ(DriverConnectHandler(conn, nullptr, in.c_str(), SQL_NTS, out.data(), 10, &length, 0),
            1);
  EXPECT_EQ(conn->error, ERR_S1004);
  EXPECT_EQ(conn->state, kConnConnected);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(in.size()));
  EXPECT_STREQ(out.data(), "DSN=x;UID");
  EXPECT_EQ(out[10], '#');

  // Needed before every further attempt, since connecting an open handle answers ERR_08002.
  ASSERT_EQ(DisconnectHandler(conn), 0);
  EXPECT_EQ(DriverConnectHandler(conn, nullptr, in.c_str(), SQL_NTS, out.data(), 32, &length, 0),
            0);
  EXPECT_STREQ(out.data(), in.c_str());
  ASSERT_EQ(DisconnectHandler(conn), 0);
  // A null buffer only asks for the length, so nothing counts as cut and the answer is 0, not 1.
  EXPECT_EQ(DriverConnectHandler(conn, nullptr, in.c_str(), SQL_NTS, nullptr, 0, &length, 0), 0);
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(in.size()));
  ASSERT_EQ(DisconnectHandler(conn), 0);
  EXPECT_EQ(DriverConnectHandler(conn, nullptr, in.c_str(), SQL_NTS, out.data(), -1, &length, 0),
            -1);
  EXPECT_EQ(conn->error, ERR_S1090);
}

// The resolver's return selects the outcome: 0 goes on with the string it wrote, 1 becomes 100
// with no error set, and 7 stands for the other values, which fail with ERR_08001.
TEST_F(ConnectTest, ResolverAnswers) {
  struct {
    DataSourceResolver resolver;
    int16_t answer;
    ErrorCode error;
  } const cases[] = {
      {[](void*, const std::string&, uint16_t, std::string*) { return 1; }, 100, 0},
      {[](void*, const std::string&, uint16_t, std::string*) { return 7; }, -1, ERR_08001},
      {[](void*, const std::string&, uint16_t, std::string* out) {
         *out = "DSN=resolved;HOST=h";
         return 0;
       },
       0, 0},
  };
  for (const auto& c : cases) {
    // The resolver is set without naming a connection, so it has to be in place before the connect
    // that should use it.
    cli_SetDataSourceResolver(c.resolver);
    Conn* conn = NewConn();
    EXPECT_EQ(DriverConnectHandler(conn, nullptr, "DSN=x", SQL_NTS, nullptr, 0, nullptr, 0),
              c.answer);
    EXPECT_EQ(conn->error, c.error);
    if (c.answer == 0) {
      // The input holds only a DSN, so this host can only have come from the resolver's string.
      EXPECT_STREQ(conn->cn_dbhost, "h");
    }
    FreeConnectHandler(conn);
  }
}

TEST_F(ConnectTest, DisconnectKeepsTheStringsUntilTheNextConnect) {
  Conn* conn = NewConn();
  EXPECT_EQ(DisconnectHandler(conn), -1);
  EXPECT_EQ(conn->error, ERR_08003);
  conn = Connected("DSN=x;DATABASE=d");
  EXPECT_EQ(DisconnectHandler(conn), 0);
  EXPECT_EQ(conn->state, kStateAllocated);
  // The state goes back to allocated and the driver's objects are gone, yet the connection still
  // holds its database text.
  EXPECT_STREQ(conn->cn_dbpath, "d");
  EXPECT_EQ(fake_LiveObjects(), 0u);
}

// Integer option outputs are 32 bits: the four bytes after them stay untouched.
struct OptionOut {
  unsigned char bytes[16];
  // The fill pattern lets UntouchedFrom tell bytes a handler wrote from bytes it left alone.
  OptionOut() { std::memset(bytes, 0xDE, sizeof bytes); }
  uint32_t U32() const {
    uint32_t v;
    // Copying avoids reading a byte array through a pointer of another type, which may be
    // misaligned.
    std::memcpy(&v, bytes, 4);
    return v;
  }
  bool UntouchedFrom(size_t n) const {
    for (size_t i = n; i < sizeof bytes; ++i)
      if (bytes[i] != 0xDE) return false;
    return true;
  }
};

// Runs in three passes on one unconnected handle: defaults, then changes, then reading the changes
// back. The first pass must come first, as the second alters what it reads. SQL_ODBC_CURSORS can
// be read but not set, so it appears with a different answer in each table.
TEST_F(ConnectTest, OptionTable) {
  Conn* conn = NewConn();
  struct {
    SQLUSMALLINT option;
    int16_t answer;
    ErrorCode error;
    uint32_t value;
  } const gets[] = {
      {SQL_ASYNC_ENABLE, 0, 0, 0},    {SQL_ACCESS_MODE, 0, 0, 0},   {SQL_AUTOCOMMIT, 0, 0, 1},
      {SQL_LOGIN_TIMEOUT, 0, 0, 120}, {SQL_OPT_TRACE, 0, 0, 0},     {SQL_ODBC_CURSORS, 0, 0, 0},
      {SQL_PACKET_SIZE, 0, 0, 4096},  {SQL_TXN_ISOLATION, 0, 0, 0}, {5, -1, ERR_S1092, 0},
      {9999, -1, ERR_S1092, 0},
  };
  for (const auto& g : gets) {
    SCOPED_TRACE(g.option);
    OptionOut out;
    // Cleared for each row so that an error left by an earlier row cannot satisfy or spoil this
    // row's check.
    conn->error = 0;
    EXPECT_EQ(GetConnectOptionHandler(conn, g.option, out.bytes), g.answer);
    EXPECT_EQ(conn->error, g.error);
    if (g.answer == 0) {
      EXPECT_EQ(out.U32(), g.value);
      EXPECT_TRUE(out.UntouchedFrom(4));
    }
  }
  struct {
    SQLUSMALLINT option;
    SQLULEN value;
    int16_t answer;
    ErrorCode error;
  } const sets[] = {
      {SQL_ASYNC_ENABLE, 1, 0, 0},   {SQL_BIND_TYPE, 3, 0, 0},
      {SQL_ACCESS_MODE, 1, 0, 0},    {SQL_ACCESS_MODE, 2, -1, ERR_S1009},
      {SQL_LOGIN_TIMEOUT, 30, 0, 0}, {SQL_OPT_TRACE, 1, 0, 0},
      {SQL_TXN_ISOLATION, 8, 0, 0},  {SQL_ODBC_CURSORS, 0, -1, ERR_S1092},
      {SQL_PACKET_SIZE, 1, 0, 0},    {9999, 0, -1, ERR_S1092},
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.option);
    conn->error = 0;
    EXPECT_EQ(SetConnectOptionHandler(conn, s.option, s.value), s.answer);
    EXPECT_EQ(conn->error, s.error);
  }
  OptionOut out;
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_ACCESS_MODE, out.bytes), 0);
  // Still 1: the table set 1 and then tried 2, and the refused value must not replace the accepted
  // one.
  EXPECT_EQ(out.U32(), 1u);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_ASYNC_ENABLE, out.bytes), 0);
  EXPECT_EQ(out.U32(), 1u);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_LOGIN_TIMEOUT, out.bytes), 0);
  EXPECT_EQ(out.U32(), 30u);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_TXN_ISOLATION, out.bytes), 0);
  EXPECT_EQ(out.U32(), 8u);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_PACKET_SIZE, nullptr), -1);
  EXPECT_EQ(conn->error, ERR_S1009);
}

TEST_F(ConnectTest, QuietModeIsAWholeSQLULEN) {
  Conn* conn = NewConn();
  OptionOut out;
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_QUIET_MODE, out.bytes), 0);
  SQLULEN v;
  std::memcpy(&v, out.bytes, sizeof v);
  EXPECT_EQ(v, 0u);  // never set reads as 0
  EXPECT_TRUE(out.UntouchedFrom(sizeof(SQLULEN)));

  // Every byte is different and the upper half is not zero, so storing only 32 bits would read
  // back as 0x55667788 and fail.
  const SQLULEN window = static_cast<SQLULEN>(0x1122334455667788ull);
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_QUIET_MODE, window), 0);
  Conn* other = NewConn();  // library-wide
  EXPECT_EQ(GetConnectOptionHandler(other, SQL_QUIET_MODE, out.bytes), 0);
  std::memcpy(&v, out.bytes, sizeof v);
  EXPECT_EQ(v, window);
  SQLULEN kept = 0;
  EXPECT_TRUE(cli_QuietMode(&kept));
  EXPECT_EQ(kept, window);
}

TEST_F(ConnectTest, TranslationLibraryOption) {
  Conn* conn = NewConn();
  // The option call takes no buffer size, so a caller must provide this full length for any text
  // option.
  char out[SQL_MAX_OPTION_STRING_LENGTH];
  // An unset translation library answers 100, whereas the unset trace file at the end of this test
  // answers 0 with empty text.
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_TRANSLATE_DLL, out), 100);
  const char* name = "libxlate.so";
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(name)), 0);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_TRANSLATE_DLL, out), 0);
  EXPECT_STREQ(out, name);
  // A null pointer clears the name, which brings back the 100 answer.
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_TRANSLATE_DLL, 0), 0);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_TRANSLATE_DLL, out), 100);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_OPT_TRACEFILE, out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(ConnectTest, PacketSizeIs4096ConnectedOrNot) {
  Conn* conn = NewConn();
  OptionOut out;
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_PACKET_SIZE, out.bytes), 0);
  EXPECT_EQ(out.U32(), 4096u);
  conn = Connected();
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_PACKET_SIZE, out.bytes), 0);
  EXPECT_EQ(out.U32(), 4096u);
}

TEST_F(ConnectTest, AutocommitGoesToTheServerWhenConnected) {
  Conn* conn = Connected();
  // Drops the calls made while connecting, so that the count below covers the option call alone.
  fake_ClearCalls();
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_AUTOCOMMIT, 0), 0);
  ASSERT_EQ(fake_CallCount(DriverSlot::SetOption), 1u);
  // The recorded call carries the option number in value and the new setting as decimal text.
  EXPECT_EQ(fake_Calls().back().value, INFO_OPT_AUTOCOMMIT);
  EXPECT_EQ(fake_Calls().back().text, "0");
  EXPECT_FALSE(conn->flags & CN_AUTOCOMMIT);

  fake_ScriptAnswer(DriverSlot::SetOption, ERR_S1C00, "cannot");
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_AUTOCOMMIT, 1), -1);
  EXPECT_EQ(conn->error, ERR_S1C00);
  EXPECT_FALSE(conn->flags & CN_AUTOCOMMIT);  // unchanged after the refusal
  // The driver's message is queued on the connection; popping it hands the text to the caller, who
  // must release it with ut_Free.
  char* text = ConnPopMessage(conn, nullptr);
  ASSERT_NE(text, nullptr);
  ut_Free(text);
}

// Read-only mode set on an open connection reaches its server, which refuses the writes;
// a server that cannot take it leaves the mode as it was, so the connection never reads as
// read-only while writes still run.
TEST_F(ConnectTest, AccessModeGoesToTheServerWhenConnected) {
  Conn* conn = Connected();
  fake_ClearCalls();
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY), 0);
  ASSERT_EQ(fake_CallCount(DriverSlot::SetOption), 1u);
  EXPECT_EQ(fake_Calls().back().value, INFO_OPT_ACCESS_MODE);
  EXPECT_EQ(fake_Calls().back().text, "1");
  EXPECT_TRUE(conn->flags & CN_READONLY);
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_ACCESS_MODE, SQL_MODE_READ_WRITE), 0);
  ASSERT_EQ(fake_CallCount(DriverSlot::SetOption), 2u);
  EXPECT_EQ(fake_Calls().back().text, "0");
  EXPECT_FALSE(conn->flags & CN_READONLY);

  fake_ScriptAnswer(DriverSlot::SetOption, ERR_S1C00, "cannot");
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_ACCESS_MODE, SQL_MODE_READ_ONLY), -1);
  EXPECT_EQ(conn->error, ERR_S1C00);
  // Read through the handler, so the check covers what an application would be told after the
  // refusal.
  OptionOut out;
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_ACCESS_MODE, out.bytes), 0);
  EXPECT_EQ(out.U32(), static_cast<uint32_t>(SQL_MODE_READ_WRITE));  // unchanged
  char* text = ConnPopMessage(conn, nullptr);
  ASSERT_NE(text, nullptr);
  ut_Free(text);
  // A bad value is refused before anything is sent.
  fake_ClearCalls();
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_ACCESS_MODE, 2), -1);
  EXPECT_EQ(conn->error, ERR_S1009);
  EXPECT_EQ(fake_CallCount(DriverSlot::SetOption), 0u);
}

TEST_F(ConnectTest, CurrentQualifier) {
  Conn* conn = NewConn();
  const char* db = "otherdb";
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(db)), 0);
  EXPECT_EQ(fake_CallCount(DriverSlot::SetOption), 0u);  // nothing sent before the connect
  // This option's value is a text pointer, so 0 is a null name and is refused, unlike the
  // translation library, where 0 clears it.
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_CURRENT_QUALIFIER, 0), -1);
  EXPECT_EQ(conn->error, ERR_S1009);

  conn = Connected("DSN=x;DATABASE=first");
  char out[SQL_MAX_OPTION_STRING_LENGTH];
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_CURRENT_QUALIFIER, out), 0);
  EXPECT_STREQ(out, "first");  // the server does not tell: the kept one
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>(db)), 0);
  EXPECT_STREQ(conn->cn_dbpath, db);
  EXPECT_EQ(GetConnectOptionHandler(conn, SQL_CURRENT_QUALIFIER, out), 0);
  EXPECT_STREQ(out, db);
  fake_SetInfoText(INFO_CURRENT_QUALIFIER, "fromserver");  // e.g. after a "use" statement
  // Here both sources have a name, and the server's answer wins over the "kept" one from the
  // connect string.
  Conn* other = Connected("DSN=x;DATABASE=kept");
  EXPECT_EQ(GetConnectOptionHandler(other, SQL_CURRENT_QUALIFIER, out), 0);
  EXPECT_STREQ(out, "fromserver");

  Stmt* stmt = NewStmt(conn);
  // Setting the flag by hand stands in for an open result. One such statement blocks a change of
  // database for its whole connection, and the kept name must stay as it was.
  stmt->flags |= ST_RESULT_OPEN;
  EXPECT_EQ(SetConnectOptionHandler(conn, SQL_CURRENT_QUALIFIER, reinterpret_cast<SQLULEN>("x")),
            -1);
  EXPECT_EQ(conn->error, ERR_24000);
  EXPECT_STREQ(conn->cn_dbpath, db);
}

TEST_F(ConnectTest, NativeSqlTakesSqlIntegerLengthsWhole) {
  Conn* conn = Connected();
  // The prefix is 20 characters long, which makes exactly 70000. That is past the 16-bit range: a
  // length cut to 16 bits would be 4464.
  std::string sql = "DELETE FROM t WHERE " + std::string(70000 - 20, 'x');
  ASSERT_EQ(sql.size(), 70000u);
  std::vector<char> out(16);
  SQLINTEGER length = 0;
  fake_ClearCalls();
  EXPECT_EQ(NativeSqlHandler(conn, sql.data(), static_cast<SQLINTEGER>(sql.size()), out.data(),
                             static_cast<SQLINTEGER>(out.size()), &length),
            1);
  ASSERT_EQ(fake_CallCount(DriverSlot::NativeSql), 1u);
  EXPECT_EQ(fake_Calls().back().text.size(), 70000u);  // the driver got all of it
  EXPECT_EQ(conn->error, ERR_S1004);
}

TEST_F(ConnectTest, NativeSqlAnswers) {
  Conn* conn = NewConn();
  char out[8];
  SQLINTEGER length = -1;
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT 1", SQL_NTS, out, sizeof out, &length), -1);
  EXPECT_EQ(conn->error, ERR_08003);
  conn = Connected();
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT 1", -5, out, sizeof out, &length), -1);
  EXPECT_EQ(conn->error, ERR_S1090);
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT 1", SQL_NTS, out, -1, &length), -1);
  EXPECT_EQ(conn->error, ERR_S1090);

  // Four bytes hold three characters and the zero.
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT 1", SQL_NTS, out, 4, &length), 1);
  EXPECT_EQ(conn->error, ERR_S1004);
  EXPECT_EQ(length, 8);  // the full length
  EXPECT_STREQ(out, "SEL");
  // The length limits the input to "SELECT 1", hence 8 and not 9. With no buffer there is nothing
  // to cut, so the answer is 0.
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT 12", 8, nullptr, 0, &length), 0);
  EXPECT_EQ(length, 8);
  // The boundary case: 8 characters need 9 bytes with the zero, so an 8-byte buffer still cuts.
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT 1", SQL_NTS, out, sizeof out, &length), 1);
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT", SQL_NTS, out, sizeof out, &length), 0);
  EXPECT_STREQ(out, "SELECT");

  // a failure of the driver or the link is never reported as success
  fake_ScriptAnswer(DriverSlot::NativeSql, ERR_08S01, "link down");
  EXPECT_EQ(NativeSqlHandler(conn, "SELECT", SQL_NTS, out, sizeof out, &length), -1);
  EXPECT_EQ(conn->error, ERR_08S01);
  char* text = ConnPopMessage(conn, nullptr);
  ASSERT_NE(text, nullptr);
  ut_Free(text);
}

TEST(TextArgTest, LengthRule) {
  std::string out;
  EXPECT_EQ(cli_TextArg("abc", SQL_NTS, &out), 0);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(cli_TextArg("abcdef", 4, &out), 0);
  EXPECT_EQ(out, "abcd");
  EXPECT_EQ(cli_TextArg(nullptr, 10, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(cli_TextArg("ab\0cd", 5, &out), 0);  // a C string ends at its zero
  EXPECT_EQ(out, "ab");
  // SQL_NTS is the one negative length with a meaning, and it is -3, so -1 is an error.
  EXPECT_EQ(cli_TextArg("abc", -1, &out), ERR_S1090);
  // The text is far shorter than the stated length, so the limit has to be checked before any byte
  // is read.
  EXPECT_EQ(cli_TextArg("abc", static_cast<SQLINTEGER>(kMaxTextArgBytes + 1), &out), ERR_S1090);
  std::string big(70000, 'y');
  EXPECT_EQ(cli_TextArg(big.data(), 70000, &out), 0);
  EXPECT_EQ(out.size(), 70000u);
  std::string huge(static_cast<size_t>(kMaxTextArgBytes) + 1, 'z');
  // The limit also holds when the length is measured from the text itself.
  EXPECT_EQ(cli_TextArg(huge.c_str(), SQL_NTS, &out), ERR_S1090);
}

TEST_F(ConnectTest, QelmConnectReadsTheSettingsFileAndQuotesTheOutput) {
  // An array and not a literal pointer, because mkstemp writes the final name over the X
  // characters.
  char name[] = "/tmp/qelmconnXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const char* ini =
      "[Default]\nDatabase = \"d;b\"\nPassword = filepw\nHost = h\nNoLoginBox = Y\n"
      "UserName = guest\nServerOptions = -o\n";
  ASSERT_EQ(write(fd, ini, std::strlen(ini)), static_cast<ssize_t>(std::strlen(ini)));
  close(fd);
  // cli_QelmSettingsPath looks at this variable at each call, so it must be set before the
  // connect. ConnStrParse uses that path when it is given none and the library has no settings
  // file open.
  setenv("QELMINI", name, 1);
  StartTrace();

  Conn* conn = NewConn();
  char out[128];
  SQLSMALLINT length = 0;
  // With no DSN in the string, the section read is "Default", and the keys the string lacks are
  // filled from it. FBS is in the string, so the file is not asked for it, and its 0 becomes the
  // default 60.
  ASSERT_EQ(DriverConnectQelm(conn, "FBS=0;READONLY=yes", SQL_NTS, out, sizeof out, &length), 0);
  EXPECT_STREQ(conn->cn_dsn, "Default");
  EXPECT_STREQ(conn->cn_uid, "guest");
  EXPECT_STREQ(conn->cn_pwd, "filepw");
  EXPECT_STREQ(conn->cn_svopts, "-o");
  EXPECT_EQ(conn->cn_fetchSize, 60);
  EXPECT_TRUE(conn->flags & CN_READONLY);
  // The output holds the values in effect, so FBS is 60 and not the 0 passed in. The quotes around
  // d;b belonged to the settings file; here the ';' calls for braces, so that the string can be
  // used to connect again.
  EXPECT_STREQ(out, "DSN=Default;UID=guest;PWD=filepw;DATABASE={d;b};HOST=h;FBS=60");
  EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(out)));
  std::string trace = Trace();
  EXPECT_EQ(trace.find("filepw"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("-o"), std::string::npos) << trace;
  // supplied=0 marks a value that came from the settings file and not from the connect string.
  EXPECT_NE(trace.find("  key=[DATABASE] data=[d;b] supplied=0"), std::string::npos) << trace;
  // The key table is shared by the whole library, so no value, the password above all, may remain
  // in it once the connect is done.
  for (int k = 0; k < kQelmKeyCount; ++k) EXPECT_EQ(cli_QelmConnKeys()[k].value, nullptr);

  // The environment belongs to the whole process, so later tests would otherwise look for a file
  // that is removed here.
  unsetenv("QELMINI");
  std::remove(name);
}

}  // namespace
}  // namespace vtr
