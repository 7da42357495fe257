// broker_dispatch_test.cpp - the broker's dispatcher over a transport that works on memory
// buffers: unknown procedures, the TCP port, log lines, garbage arguments, the stack a
// connect leaves.
#include "broker/broker_dispatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// The answer to an unknown control kind is logged and carries the kind and 512 zero words.
TEST(BrokerRecords, UnknownControlAnswerIs512ZeroWords) {
  LogCapture log;
  ControlReply reply;
  reply.kind = 99;
  reply.u.raw[0] = 'x';
  broker_UnknownControl(&reply, 3);
  EXPECT_NE(log.Text().find("unknown control message received"), std::string::npos);
  Bytes want;
  W(want, 3);
  for (int i = 0; i < 512; ++i) W(want, 0);
  EXPECT_EQ(Encode(xdr_ControlReply, &reply), want);
}

// ---- dispatch over a transport that works on memory buffers -------------------------------

struct FakeTransport {
  SvcTransport xprt;
  Bytes args;              // the call's arguments
  int32_t replyStat = -1;  // accept status of the reply, -1 when none was sent
  Bytes results;           // encoded results of a successful reply
  int replies = 0;
};

FakeTransport* Fake(SvcTransport* x) {
  return static_cast<FakeTransport*>(x->xp_p1);
}

bool_t FakeGetArgs(SvcTransport* x, xdrproc_t proc, void* args) {
  std::vector<char> buf(Fake(x)->args.begin(), Fake(x)->args.end());
  XDR xdrs;
  xdrmem_create(&xdrs, buf.data(), uint32_t(buf.size()), XDR_DECODE);
  return proc(&xdrs, args);
}

bool_t FakeReply(SvcTransport* x, rpc_msg* msg) {
  FakeTransport* f = Fake(x);
  ++f->replies;
  f->replyStat = msg->rm_reply.rp_acpt.ar_stat;
  if (f->replyStat == SUCCESS) {
    std::vector<char> buf(1 << 16);
    XDR xdrs;
    xdrmem_create(&xdrs, buf.data(), uint32_t(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(
        msg->rm_reply.rp_acpt.ar_results.proc(&xdrs, msg->rm_reply.rp_acpt.ar_results.where));
    f->results.assign(buf.begin(), buf.begin() + xdr_getpos(&xdrs));
  }
  return 1;
}

bool_t FakeFreeArgs(SvcTransport*, xdrproc_t proc, void* args) {
  xdr_free(proc, args);
  return 1;
}

const SvcTransportOps kFakeOps = {nullptr, nullptr, FakeGetArgs, FakeReply, FakeFreeArgs, nullptr};

class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    f_.xprt.xp_ops = &kFakeOps;
    f_.xprt.xp_p1 = &f_;
    broker_SetServer(BrokerServer{});
  }
  void TearDown() override { broker_SetServer(BrokerServer{}); }
  void Call(uint32_t proc, Bytes args) {
    f_.args = std::move(args);
    f_.replyStat = -1;
    f_.results.clear();
    f_.replies = 0;
    SvcRequest rq;
    rq.rq_prog = VTR_PROGRAM;
    rq.rq_vers = BROKER_VERSION;
    rq.rq_proc = proc;
    rq.rq_xprt = &f_.xprt;
    broker_Dispatch(&rq, &f_.xprt);
  }
  FakeTransport f_;
};

TEST_F(DispatchTest, UnknownProceduresAreUnavailable) {
  for (uint32_t proc : {0u, 4u, 7u, 1000u}) {
    Call(proc, {});
    EXPECT_EQ(f_.replyStat, PROC_UNAVAIL) << proc;
  }
  // Procedures whose server function is not installed yet.
  for (uint32_t proc : {1u, 2u, 6u}) {
    Call(proc, {});
    EXPECT_EQ(f_.replyStat, PROC_UNAVAIL) << proc;
  }
}

TEST_F(DispatchTest, TcpPort) {
  Call(RPC_BrokerGetTcpPort, {});
  EXPECT_EQ(f_.replyStat, SUCCESS);
  EXPECT_EQ(f_.results, (Bytes{0, 0, 0, 0}));  // TCP not served
  BrokerServer s;
  s.tcpPort = [] { return uint16_t(60002); };
  broker_SetServer(s);
  Call(RPC_BrokerGetTcpPort, {});
  Bytes want;
  W(want, 60002);
  EXPECT_EQ(f_.results, want);
}

TEST_F(DispatchTest, LogLinesAreDataClampedAndOneLine) {
  const struct {
    int16_t level;
    const char* text;
    const char* logged;  // what must appear
    const char* levelName;
  } cases[] = {
      {LOG_INFO, "100%s done %n", "100%s done %n", "INFO"},
      {99, "clamped high", "clamped high", "DEBUG"},
      {-5, "clamped low", "clamped low", "EMERG"},
      {LOG_NOTICE, "a\nERROR x\r\x1b[2J", "a ERROR x  [2J", "NOTICE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    LogLine line{c.level, C(c.text)};
    Call(RPC_BrokerLog, Encode(xdr_LogLine, &line));
    EXPECT_EQ(f_.replyStat, SUCCESS);
    EXPECT_TRUE(f_.results.empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_NE(text.find(c.levelName), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

BrokerConnectReply* EchoConnect(BrokerConnectRequest* request, SvcRequest*) {
  static BrokerConnectReply reply;
  reply = BrokerConnectReply{};
  reply.status = BROKER_REFUSED;
  reply.message = request->domain;
  return &reply;
}

TEST_F(DispatchTest, GarbageArgumentsAreRefusedAndFreed) {
  BrokerServer s;
  s.connect = EchoConnect;
  broker_SetServer(s);
  BrokerConnectRequest r;
  r.domain = C("oracle");
  r.database = C("some database name");
  const Bytes good = Encode(xdr_BrokerConnectRequest, &r);
  Call(RPC_BrokerConnect, good);
  EXPECT_EQ(f_.replyStat, SUCCESS);
  Bytes want;
  W(want, 53);
  S(want, "oracle");
  for (int i = 0; i < 4; ++i) W(want, 0);
  EXPECT_EQ(f_.results, want);
  // Cut after the first two texts: garbage arguments, and the decoded texts are freed
  // (the sanitizer build reports a leak otherwise).
  Call(RPC_BrokerConnect, Bytes(good.begin(), good.begin() + 40));
  EXPECT_EQ(f_.replyStat, GARBAGE_ARGS);
  EXPECT_EQ(f_.replies, 1);
}

// Leaves the text in a frame of its own that is gone when it returns, as the C library's
// routines and the dynamic linker's lazy binding do with what passed through them.
__attribute__((noinline)) void LeaveInAFinishedFrame(const char* text) {
  volatile char frame[4096];
  for (size_t i = 0; text[i] != '\0' && i < sizeof frame; ++i) frame[i] = text[i];
}

BrokerConnectReply* ConnectLeavingACopy(BrokerConnectRequest* request, SvcRequest*) {
  LeaveInAFinishedFrame(request->password);
  static BrokerConnectReply reply;
  reply = BrokerConnectReply{};
  return &reply;
}

// Whether the 64 KiB of stack below the caller's frame hold the text (read through
// /proc/self/mem, page by page: the pages the stack has not grown into are passed over).
__attribute__((noinline)) bool StackBelowHolds(const std::string& text) {
  volatile char here = 0;
  constexpr uintptr_t kPage = 4096;
  const uintptr_t end = reinterpret_cast<uintptr_t>(&here);
  const uintptr_t from = (end - 64 * 1024) & ~(kPage - 1);
  std::vector<char> below(end - from);
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  EXPECT_GE(mem, 0);
  for (uintptr_t at = from; at < end; at += kPage) {
    const size_t n = static_cast<size_t>(std::min(kPage, end - at));
    char* to = below.data() + (at - from);
    if (::pread(mem, to, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n))
      std::fill_n(to, n, '\0');
  }
  ::close(mem);
  return std::search(below.begin(), below.end(), text.begin(), text.end()) != below.end();
}

// A served connect leaves no copy of its password in the finished frames below the
// dispatch, wherever its calls left one; the check sees a copy that other calls leave.
TEST_F(DispatchTest, ServedConnectLeavesNoCopyOfThePasswordOnTheStack) {
  BrokerServer s;
  s.connect = ConnectLeavingACopy;
  broker_SetServer(s);
  BrokerConnectRequest r;
  r.user = C("rider");
  r.password = C("Pw-on-the-stack-5e1f");
  const std::string password = r.password;
  Call(RPC_BrokerConnect, Encode(xdr_BrokerConnectRequest, &r));
  EXPECT_EQ(f_.replyStat, SUCCESS);
  EXPECT_FALSE(StackBelowHolds(password));
  LeaveInAFinishedFrame(password.c_str());
  EXPECT_TRUE(StackBelowHolds(password));
}

}  // namespace
}  // namespace vtr
