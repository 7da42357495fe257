// brokerrec_peer_test.cpp - the broker records against an independent coder built on
// libtirpc's XDR primitives: it must read exactly the fields this system encoded and
// encode them again into the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wire/broker_records.h"

namespace vtr {
namespace {

// Checks this system's record coders against a separate program. ExpectPeerAgrees encodes a record
// with HexOf, passes the hex to the peer through RunPeer and compares the two lines that come
// back: the decoded fields, then the bytes encoded again. The first line shows a field read in the
// wrong place or width; the second also covers fields the peer does not print. Each test only
// fills records and states the expected text.
template <typename T>
std::string HexOf(bool_t (*proc)(XDR*, T*), T* object) {
  std::vector<char> buf(1 << 16);
  XDR x;
  xdrmem_create(&x, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
  EXPECT_TRUE(proc(&x, object));
  std::string hex;
  char two[3];
  for (uint32_t i = 0; i < xdr_getpos(&x); ++i) {
    // Without the cast a byte such as 0x80 in a signed char would become ffffff80 and be cut to
    // "ff".
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(buf[i]));
    hex += two;
  }
  return hex;
}

// Runs the peer on `hex`: its two output lines (decoded fields, bytes encoded again).
std::vector<std::string> RunPeer(const char* record, const std::string& hex) {
  // popen gives a pipe in one direction only, so the input goes through a file and the output
  // through the pipe.
  char path[] = "/tmp/vtr-peer-in-XXXXXX";
  int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, hex.data(), hex.size()), ssize_t(hex.size()));
  ::close(fd);
  std::string cmd = std::string(TIRPC_BROKERREC) + " " + record + " < " + path;
  FILE* p = ::popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  std::string line;
  // A failed popen skips the loop and leaves status -1. A last line without a newline is dropped,
  // which the line count in ExpectPeerAgrees then catches.
  for (int c; p && (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += char(c);
    }
  }
  int status = p ? ::pclose(p) : -1;
  ::unlink(path);
  EXPECT_EQ(status, 0) << record;
  return lines;
}

// The record fields are plain char*, so literals need the cast. These records are only encoded;
// xdr_free on one would try to free a literal.
char* C(const char* s) {
  return const_cast<char*>(s);
}

template <typename T>
void ExpectPeerAgrees(const char* record, bool_t (*proc)(XDR*, T*), T* object,
                      const std::string& fields) {
  SCOPED_TRACE(record);
  const std::string hex = HexOf(proc, object);
  std::vector<std::string> out = RunPeer(record, hex);
  // Stops here on a wrong count, since both elements are read next.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], fields);
  EXPECT_EQ(out[1], hex);
}

TEST(BrokerRecordPeer, ConnectRequestAndReply) {
  // database and machine stay unset and must arrive as null, while the empty connectopts must
  // arrive as an empty text: the length word is 0 for null and 1 for "".
  BrokerConnectRequest r;
  r.domain = C("ora");
  r.connectopts = C("");
  r.serveropts = C("abcd");
  r.user = C("u");
  r.password = C("pw");
  r.readonly = 1;
  r.loginTimeout = LOGIN_TIMEOUT_MARK;
  r.opsys = C("linux");
  r.application = C("isql");
  // A negative number shows that the sign survives.
  r.processid = -2;
  ExpectPeerAgrees("request", xdr_BrokerConnectRequest, &r,
                   "domain=ora database=(null) connectopts= serveropts=abcd user=u password=pw "
                   "readonly=1 marker=99 opsys=linux application=isql machine=(null) pid=-2");

  BrokerConnectReply ok;
  ok.port = 40001;
  // Four different bytes, so a wrong byte order would change the expected 305419896.
  ok.agentConnection = 0x12345678;
  // The top bit is set: read as signed, this would not print as 2147483649.
  ok.connectionId = 0x80000001;
  ok.readonly = 1;
  ExpectPeerAgrees("reply", xdr_BrokerConnectReply, &ok,
                   "status=0 message=(null) port=40001 conn=305419896 id=2147483649 readonly=1");
  // Only status and message are set; the other fields must travel as zero.
  BrokerConnectReply refused;
  refused.status = BROKER_REFUSED;
  refused.message = C("go away");
  ExpectPeerAgrees("reply", xdr_BrokerConnectReply, &refused,
                   "status=53 message=go away port=0 conn=0 id=0 readonly=0");
}

TEST(BrokerRecordPeer, LogLineAndControl) {
  // The "%s" inside the text must come back unchanged, which shows that it is handled as data and
  // not as a format.
  LogLine line{5, C("100%s")};  // NOTICE
  ExpectPeerAgrees("logline", xdr_LogLine, &line, "level=5 text=100%s");

  ControlRequest info;
  info.kind = CONTROL_GETINFO;
  info.u.getinfo = {0, 6};
  ExpectPeerAgrees("control", xdr_ControlRequest, &info, "kind=1 a=0 b=6 user=(null)");
  ControlRequest msg;
  msg.kind = CONTROL_MESSAGE;
  msg.u.message = {7, CONTROL_IMMEDIATE, C("admin")};
  ExpectPeerAgrees("control", xdr_ControlRequest, &msg, "kind=2 a=7 b=2 user=admin");
  ControlRequest raw;
  // Neither of the two known kinds, so the body is the raw block of 512 bytes. Its first and last
  // bytes are set to show that the whole block travels ('A' is 65, 'B' is 66).
  raw.kind = 3;
  raw.u.raw[0] = 'A';
  raw.u.raw[511] = 'B';
  ExpectPeerAgrees("control", xdr_ControlRequest, &raw, "kind=3 raw0=65 raw511=66");

  ControlReply result;
  result.kind = CONTROL_MESSAGE;
  result.u.result = {15, 0, C("target not found")};
  ExpectPeerAgrees("controlreply", xdr_ControlReply, &result,
                   "kind=2 status=15 message=target not found");
}

TEST(BrokerRecordPeer, GetInfoWithAgentsAndConnections) {
  ConnectionInfo conns[2] = {};
  for (int i = 0; i < 2; ++i) {
    // The peer prints only id, user, machine, ro and when. The other members, with the null third
    // text, are covered by the comparison of the bytes. The flag takes the loop index, so both 0
    // and 1 occur.
    conns[i] = {11 + i,    C("oracle"), C("db"), nullptr,    C("scott"), C("linux"),
                C("isql"), C("host1"),  4242,    int16_t(i), 0};
  }
  conns[0].connectTime = 3000000000;  // above 2^31
  conns[1].connectTime = 1700000000;
  AgentInfo agents[2] = {};
  agents[0] = {1, C("Oracle RO"), 100, 2, 5001, 5002, 0, 2, conns};
  // An agent without connections: an array of length 0 with a null pointer must encode and decode
  // too.
  agents[1] = {2, C("Oracle RW"), 101, 0, 5003, 5004, 5005, 0, nullptr};
  ControlReply reply;
  reply.kind = CONTROL_GETINFO;
  reply.u.info = {0, 2, agents, nullptr, 0};
  ExpectPeerAgrees("controlreply", xdr_ControlReply, &reply,
                   "kind=1 status=0 agents=2 [id=1 section=Oracle RO pid=100 count=2 "
                   "ports=5001/5002/0 conns=2 (id=11 user=scott machine=host1 ro=0 "
                   "when=3000000000) (id=12 user=scott machine=host1 ro=1 when=1700000000)] "
                   "[id=2 section=Oracle RW pid=101 count=0 ports=5003/5004/5005 conns=0] "
                   "message=(null)");
}

}  // namespace
}  // namespace vtr
