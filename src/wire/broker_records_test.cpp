// broker_records_test.cpp - golden bytes, round trips and bounds of the broker's
// version-1 records.
#include "wire/broker_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/log_capture.h"
#include "util/log.h"
#include "wire/testing/wire_bytes.h"

namespace vtr {
namespace {

using namespace wire_testing;

TEST(BrokerRecords, ConnectRequestGoldenBytesAndRoundTrip) {
  BrokerConnectRequest r;
  r.domain = C("ora");
  r.database = nullptr;
  r.connectopts = C("");
  r.serveropts = C("abcd");
  r.user = C("u");
  r.password = C("pw");
  // Only xdr_bool normalises like this, so the decoded record differs from r here: 7 goes out and
  // 1 comes back.
  r.readonly = 7;  // any non-zero value travels as 1
  r.loginTimeout = LOGIN_TIMEOUT_MARK;
  r.opsys = C("linux");
  r.application = C("isql");
  r.machine = nullptr;
  r.processid = -2;
  Bytes want;
  S(want, "ora");
  S(want, nullptr);
  S(want, "");
  S(want, "abcd");
  S(want, "u");
  S(want, "pw");
  W(want, 1);
  W(want, 99);
  S(want, "linux");
  S(want, "isql");
  S(want, nullptr);
  // -2 in two's complement; the signed field keeps its bit pattern on the wire.
  W(want, 0xFFFFFFFE);
  const Bytes got = Encode(xdr_BrokerConnectRequest, &r);
  EXPECT_EQ(got, want);
  // Spot checks of the cstring form: null is one word 0, "" is the word 1 alone, "abcd" is
  // the word 5, four bytes and no padding, "ora" is 4, three bytes and one zero byte.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 8), (Bytes{0, 0, 0, 4, 'o', 'r', 'a', 0}));

  BrokerConnectRequest back;
  ASSERT_TRUE(Decode(xdr_BrokerConnectRequest, got, &back));
  EXPECT_STREQ(back.domain, "ora");
  EXPECT_EQ(back.database, nullptr);
  EXPECT_STREQ(back.connectopts, "");
  EXPECT_EQ(back.readonly, 1);
  EXPECT_EQ(back.processid, -2);
  // Encoding the decoded record again covers the fields that have no comparison of their own
  // above.
  EXPECT_EQ(Encode(xdr_BrokerConnectRequest, &back), want);
  // The free pass must also null the pointers, so that a second xdr_free on the same record would
  // find nothing to release.
  xdr_free(XdrProc<xdr_BrokerConnectRequest>, &back);
  EXPECT_EQ(back.domain, nullptr);
  ExpectPrefixesFail(xdr_BrokerConnectRequest, got);
}

TEST(BrokerRecords, ConnectReplyGoldenBytes) {
  BrokerConnectReply ok;
  ok.status = 0;
  ok.message = nullptr;  // null on success: the single word 0
  // 40001 is above 32767, so a port coded as a signed short would show up as a sign-extended word.
  // The handle 0x80000001 tests the top bit in the same way.
  ok.port = 40001;
  ok.agentConnection = 0x12345678;
  ok.connectionId = 0x80000001;
  ok.readonly = 1;
  Bytes want;
  W(want, 0);
  W(want, 0);
  W(want, 40001);
  W(want, 0x12345678);
  W(want, 0x80000001);
  W(want, 1);
  EXPECT_EQ(Encode(xdr_BrokerConnectReply, &ok), want);

  BrokerConnectReply refused;
  refused.status = BROKER_REFUSED;
  refused.message = C("the broker cannot resolve your request");
  Bytes want2;
  W(want2, 53);
  S(want2, refused.message);
  // The port, both handles and readonly keep their default of zero, but a refusal still carries
  // all four words.
  for (int i = 0; i < 4; ++i) W(want2, 0);
  const Bytes got = Encode(xdr_BrokerConnectReply, &refused);
  EXPECT_EQ(got, want2);
  BrokerConnectReply back;
  ASSERT_TRUE(Decode(xdr_BrokerConnectReply, got, &back));
  EXPECT_EQ(back.status, 53);
  EXPECT_STREQ(back.message, refused.message);
  xdr_free(XdrProc<xdr_BrokerConnectReply>, &back);
  ExpectPrefixesFail(xdr_BrokerConnectReply, got);
}

TEST(BrokerRecords, LogLineAndControlMessages) {
  LogLine line;
  // -1 lies outside the log levels 0..7 and still travels unchanged, because the XDR routine does
  // no clamping.
  line.level = -1;
  line.text = C("hello");
  Bytes want;
  W(want, 0xFFFFFFFF);  // a short travels sign-extended in one word
  S(want, "hello");
  EXPECT_EQ(Encode(xdr_LogLine, &line), want);

  ControlRequest info;
  info.kind = CONTROL_GETINFO;
  // The flags combine as 2 | 4 = 6, the last word expected below.
  info.u.getinfo = {0, uint16_t(GETINFO_AGENTS | GETINFO_CONNECTIONS)};
  Bytes wantInfo;
  W(wantInfo, 1);
  W(wantInfo, 0);
  W(wantInfo, 6);
  EXPECT_EQ(Encode(xdr_ControlRequest, &info), wantInfo);

  ControlRequest msg;
  msg.kind = CONTROL_MESSAGE;
  msg.u.message = {0, CONTROL_GRACEFUL, C("admin")};
  Bytes wantMsg;
  W(wantMsg, 2);
  W(wantMsg, 0);
  W(wantMsg, 1);
  S(wantMsg, "admin");
  const Bytes got = Encode(xdr_ControlRequest, &msg);
  EXPECT_EQ(got, wantMsg);
  ControlRequest back;
  ASSERT_TRUE(Decode(xdr_ControlRequest, got, &back));
  EXPECT_EQ(back.u.message.opcode, CONTROL_GRACEFUL);
  EXPECT_STREQ(back.u.message.user, "admin");
  xdr_free(XdrProc<xdr_ControlRequest>, &back);
  ExpectPrefixesFail(xdr_ControlRequest, got);

  ControlReply result;
  result.kind = CONTROL_MESSAGE;
  // A control reply of kind 2 uses the result member: status 66, the reserved zero, then the
  // message text.
  result.u.result = {66, 0, C("You are not authorized to initiate shutdown")};
  Bytes wantResult;
  W(wantResult, 2);
  W(wantResult, 66);
  W(wantResult, 0);
  S(wantResult, result.u.result.message);
  EXPECT_EQ(Encode(xdr_ControlReply, &result), wantResult);
}

TEST(BrokerRecords, UnknownControlKindIs512Words) {
  Bytes req;
  // Kind 3 is neither CONTROL_GETINFO nor CONTROL_MESSAGE, so decoding takes the default branch
  // and fills raw.
  W(req, 3);
  for (int i = 0; i < 512; ++i) W(req, uint32_t(i % 256));
  ControlRequest back;
  ASSERT_TRUE(Decode(xdr_ControlRequest, req, &back));
  EXPECT_EQ(back.kind, 3);
  // 511 % 256 is 255, which a signed char would hold as -1; the cast makes the comparison
  // independent of the sign of char.
  EXPECT_EQ(uint8_t(back.u.raw[511]), 511 % 256);
  // Dropping four bytes removes exactly one character, and 511 of them are not enough. Reusing
  // back without xdr_free leaks nothing, since raw holds no pointers.
  EXPECT_FALSE(Decode(xdr_ControlRequest, Bytes(req.begin(), req.end() - 4), &back));
}

// Only the id and the connect time vary. The expected bytes in the array test repeat the process
// id 4242 and the readonly value 1 as literals, so they must change together with these.
ConnectionInfo MakeConn(int32_t id, int64_t when) {
  ConnectionInfo c{};
  c.id = id;
  c.domain = C("oracle");
  c.database = C("db");
  c.connectopts = nullptr;
  c.user = C("scott");
  c.opsys = C("linux");
  c.application = C("isql");
  c.machine = C("host1");
  c.processid = 4242;
  c.readonly = 1;
  c.connectTime = when;
  return c;
}

TEST(BrokerRecords, GetInfoArraysAndConnectTime) {
  const int64_t late = 3000000000;  // above 2^31: still one unsigned word
  // The two times cover a value that a signed 32-bit word could not hold and the lower bound 0.
  ConnectionInfo conns[2] = {MakeConn(11, late), MakeConn(12, 0)};
  AgentInfo agents[2] = {};
  // The first 2 is connectionCount and the second is connectionsLen, the length of conns; both
  // appear as words of their own below.
  agents[0] = {1, C("Oracle RO"), 100, 2, 5001, 5002, 0, 2, conns};
  agents[1] = {2, C("Oracle RW"), 101, 0, 5003, 5004, 5005, 0, nullptr};
  ControlReply reply;
  reply.kind = CONTROL_GETINFO;
  reply.u.info = {0, 2, agents, nullptr, 0};

  Bytes want;
  W(want, 1);
  W(want, 0);
  W(want, 2);
  W(want, 1);
  S(want, "Oracle RO");
  W(want, 100);
  W(want, 2);
  W(want, 5001);
  W(want, 5002);
  // This 0 is the SPX port; the 2 after it is the array count that precedes the connections.
  W(want, 0);
  W(want, 2);
  for (const ConnectionInfo& c : conns) {
    W(want, uint32_t(c.id));
    for (const char* s :
         {c.domain, c.database, c.connectopts, c.user, c.opsys, c.application, c.machine})
      S(want, s);
    W(want, 4242);
    W(want, 1);
    W(want, uint32_t(c.connectTime));
  }
  W(want, 2);
  S(want, "Oracle RW");
  W(want, 101);
  W(want, 0);
  W(want, 5003);
  W(want, 5004);
  W(want, 5005);
  W(want, 0);  // no connections: count 0
  S(want, nullptr);
  W(want, 0);
  const Bytes got = Encode(xdr_ControlReply, &reply);
  EXPECT_EQ(got, want);

  ControlReply back;
  ASSERT_TRUE(Decode(xdr_ControlReply, got, &back));
  ASSERT_EQ(back.u.info.agentsLen, 2u);
  ASSERT_EQ(back.u.info.agents[0].connectionsLen, 2u);
  EXPECT_EQ(back.u.info.agents[0].connections[0].connectTime, late);
  EXPECT_STREQ(back.u.info.agents[0].connections[1].machine, "host1");
  // A count of 0 decodes without allocating, so the pointer stays null.
  EXPECT_EQ(back.u.info.agents[1].connections, nullptr);
  EXPECT_EQ(Encode(xdr_ControlReply, &back), want);
  xdr_free(XdrProc<xdr_ControlReply>, &back);
  ExpectPrefixesFail(xdr_ControlReply, got);

  // An empty agent list.
  ControlReply empty;
  empty.kind = CONTROL_GETINFO;
  // With no agents the zero count is followed directly by the message, then by the reserved word.
  empty.u.info = {15, 0, nullptr, C("unimplemented getinfo request"), 0};
  Bytes wantEmpty;
  W(wantEmpty, 1);
  W(wantEmpty, 15);
  W(wantEmpty, 0);
  S(wantEmpty, "unimplemented getinfo request");
  W(wantEmpty, 0);
  EXPECT_EQ(Encode(xdr_ControlReply, &empty), wantEmpty);
}

TEST(BrokerRecords, BoundsOnCountsTimesAndTexts) {
  // An agent count of 70000 fails before anything is allocated.
  Bytes huge;
  W(huge, 1);
  W(huge, 0);
  // 70000 exceeds XDR_MAXARRAY, 65535. No element follows, but the count alone must already cause
  // the failure.
  W(huge, 70000);
  ControlReply back;
  EXPECT_FALSE(Decode(xdr_ControlReply, huge, &back));
  xdr_free(XdrProc<xdr_ControlReply>, &back);
  // The same for the connections of one agent.
  Bytes nested;
  W(nested, 1);
  W(nested, 0);
  W(nested, 1);
  W(nested, 1);
  S(nested, "s");
  // Five zero words stand for the process id, the connection count and the UDP, TCP and SPX ports,
  // so the next word is read as the array count. 65536 is one above the bound.
  for (int i = 0; i < 5; ++i) W(nested, 0);
  W(nested, 65536);
  ControlReply back2;
  EXPECT_FALSE(Decode(xdr_ControlReply, nested, &back2));
  // Unlike the first case, one agent was partly decoded here, so this call has its section text
  // and the agent array to release.
  xdr_free(XdrProc<xdr_ControlReply>, &back2);

  // Connect times outside 0..2^32-1 do not encode.
  for (int64_t t : {int64_t{-1}, int64_t{1} << 32}) {
    ConnectionInfo c = MakeConn(1, t);
    // Starting from true means that only Encode can produce the false expected below.
    bool ok = true;
    Encode(xdr_ConnectionInfo, &c, &ok);
    EXPECT_FALSE(ok) << t;
  }
  // 4294967295 is the largest time that fits, one below the 2^32 refused above.
  ConnectionInfo top = MakeConn(1, int64_t{UINT32_MAX});
  ConnectionInfo topBack{};
  ASSERT_TRUE(Decode(xdr_ConnectionInfo, Encode(xdr_ConnectionInfo, &top), &topBack));
  EXPECT_EQ(topBack.connectTime, int64_t{UINT32_MAX});
  xdr_free(XdrProc<xdr_ConnectionInfo>, &topBack);

  // cstrings: 65534 characters travel, 65535 do not; a count word above 65535 fails.
  std::string longest(AGENT_MAX_CSTRING, 'x');
  // The text points into the std::string's own buffer, so this record must never go to xdr_free;
  // only lineBack, filled by decoding, does.
  LogLine line{LOG_INFO, longest.data()};
  bool ok = false;
  Bytes got = Encode(xdr_LogLine, &line, &ok);
  ASSERT_TRUE(ok);
  LogLine lineBack{};
  ASSERT_TRUE(Decode(xdr_LogLine, got, &lineBack));
  EXPECT_EQ(std::strlen(lineBack.text), AGENT_MAX_CSTRING);
  xdr_free(XdrProc<xdr_LogLine>, &lineBack);
  // The count word is length + 1, so 65535 characters would need 65536, one more than the limit of
  // 65535.
  std::string tooLong(AGENT_MAX_CSTRING + 1, 'x');
  line.text = tooLong.data();
  Encode(xdr_LogLine, &line, &ok);
  EXPECT_FALSE(ok);
  Bytes bigCount;
  W(bigCount, 5);
  // 65537 announces 65536 characters, and exactly that many bytes follow. The input is therefore
  // complete, and only the bound on the count can make the decode fail.
  W(bigCount, 65537);
  bigCount.resize(bigCount.size() + 65536, 'y');
  EXPECT_FALSE(Decode(xdr_LogLine, bigCount, &lineBack));
  xdr_free(XdrProc<xdr_LogLine>, &lineBack);
}

}  // namespace
}  // namespace vtr
