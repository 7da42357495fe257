// syscall_faults_test.cpp - the record stream and the TCP and UDP transports, client and
// server, when the system calls under them fail, are interrupted or move fewer bytes: one
// case a fault, injected through the table of platform/os_calls.h into the real calls of a
// real client and the real server loop. Each case holds that the caller gets its answer
// (the fault was retried) or a clear error within the call's time-out, that no answer is
// made of part of a record, and that no descriptor is left open.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/testing/os_faults.h"
#include "platform/testing/testkit.h"
#include "rpc/clnt.h"
#include "rpc/netaddr.h"
#include "rpc/svc.h"
#include "rpc/svc_testutil.h"
#include "rpc/transport.h"

namespace vtr::rpc_syscall_faults {
namespace {

using test::OsCall;
using test::OsFaultRule;
using test::OsFaults;

constexpr uint32_t kProg = 0x20000C47;
constexpr int kCallMs = 4000;      // a call's time-out: a case that hangs fails within it
constexpr int kSettleMs = 10000;   // bound of a wait for the server to close its side
constexpr size_t kPayload = 20000;  // several fragments and several transfers each way

std::atomic<int> g_served{0};  // calls decoded whole by the server

// Procedure 1 answers its text back.
void EchoDispatch(SvcRequest* rq, SvcTransport* xprt) {
  if (rq->rq_proc != 1) {
    svcerr_noproc(xprt);
    return;
  }
  char* text = nullptr;
  if (!svc_getargs(xprt, XdrProc<xdr_wrapstring>, &text)) {
    svcerr_decode(xprt);
    return;
  }
  ++g_served;
  svc_sendreply(xprt, XdrProc<xdr_wrapstring>, &text);
  svc_freeargs(xprt, XdrProc<xdr_wrapstring>, &text);
}

// A call of procedure 1 with a text of kPayload bytes: its status, and whether the text
// came back whole.
struct EchoResult {
  int32_t status = -1;
  bool whole = false;
};

EchoResult Echo(RpcClient* cl) {
  std::string sent(kPayload, 'x');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  char* arg = sent.data();
  char* got = nullptr;
  EchoResult r;
  r.status = clnt_call(cl, 1, XdrProc<xdr_wrapstring>, &arg, XdrProc<xdr_wrapstring>, &got,
                       clnt_MsTimeval(kCallMs));
  r.whole = got != nullptr && sent == got;
  xdr_free(XdrProc<xdr_wrapstring>, &got);
  return r;
}

// The server loop of this process in a thread, with a TCP listener and a UDP transport of
// the echo program; the thread's id names the server's calls in a rule.
class EchoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ResetServices();
    ASSERT_NE(test::LoopbackListener(NET_TCP, kProg, 1, EchoDispatch, &tcpPort_), nullptr);
    ASSERT_NE(test::LoopbackListener(NET_UDP, kProg, 1, EchoDispatch, &udpPort_), nullptr);
    ASSERT_TRUE(loop_.Start(kSettleMs));
    // One whole call first, so that what the server holds for good (a spare descriptor) is
    // open before the count. The server lets go of a connection before it closes its socket,
    // so the count also waits for that socket: the call leaves no descriptor behind.
    const int before = test::OpenFdCount();
    RpcClient* cl = Tcp();
    ASSERT_NE(cl, nullptr);
    ASSERT_EQ(Echo(cl).status, RPC_SUCCESS);
    clnt_destroy(cl);
    ASSERT_TRUE(test::WaitFor(
        [before] { return svc_TransportCount() == 2 && test::OpenFdCount() <= before; },
        kSettleMs));
    fds_ = test::OpenFdCount();
  }
  void TearDown() override {
    loop_.Stop();
  }

  RpcClient* Tcp(int* sock = nullptr) {
    sockaddr_in a = test::LoopbackNet(tcpPort_);
    int s = -1;
    RpcClient* cl = clnttcp_create(&a, kProg, 1, &s, 0, 0);
    if (sock) *sock = s;
    return cl;
  }
  RpcClient* Udp(int* sock) {
    sockaddr_in a = test::LoopbackNet(udpPort_);
    *sock = -1;
    return clntudp_create(&a, kProg, 1, clnt_MsTimeval(200), sock);
  }
  // Every connection gone and every descriptor back: the server closed its side too.
  void ExpectNothingLeft() {
    EXPECT_TRUE(test::WaitFor(
        [this] { return svc_TransportCount() == 2 && test::OpenFdCount() == fds_; }, kSettleMs))
        << "transports " << svc_TransportCount() << ", descriptors " << test::OpenFdCount()
        << " (before: " << fds_ << ")";
  }

  uint16_t tcpPort_ = 0;
  uint16_t udpPort_ = 0;
  int fds_ = 0;
  test::SvcLoopThread loop_;
};

// One fault of one call, on the client's socket or in the server's thread.
struct StreamFault {
  const char* name;
  bool server;  // the server's calls (its thread); else the client's (its socket)
  OsCall call;
  int error;        // 0: a short transfer of maxBytes
  size_t maxBytes;  // bytes a cut transfer moves
  uint32_t nth;
  uint32_t times;  // 0: every call from the nth on
  int32_t status;  // what the call answers (RPC_SUCCESS: the text back whole)
};

const StreamFault kStreamFaults[] = {
    // Interrupted and spurious wake-ups are retried: the caller never sees them.
    {"ClientRecvInterrupted", false, OsCall::kRecv, EINTR, 0, 1, 3, RPC_SUCCESS},
    {"ClientRecvNothingYet", false, OsCall::kRecv, EAGAIN, 0, 1, 3, RPC_SUCCESS},
    {"ClientSendInterrupted", false, OsCall::kSend, EINTR, 0, 1, 3, RPC_SUCCESS},
    {"ClientSendBufferFull", false, OsCall::kSend, EAGAIN, 0, 1, 2, RPC_SUCCESS},
    {"ClientPollInterrupted", false, OsCall::kPoll, EINTR, 0, 1, 3, RPC_SUCCESS},
    {"ServerRecvInterrupted", true, OsCall::kRecv, EINTR, 0, 1, 3, RPC_SUCCESS},
    {"ServerRecvNothingYet", true, OsCall::kRecv, EAGAIN, 0, 1, 3, RPC_SUCCESS},
    {"ServerSendBufferFull", true, OsCall::kSend, EAGAIN, 0, 1, 2, RPC_SUCCESS},
    {"ServerSendInterrupted", true, OsCall::kSend, EINTR, 0, 1, 2, RPC_SUCCESS},
    {"ServerPollInterrupted", true, OsCall::kPoll, EINTR, 0, 1, 3, RPC_SUCCESS},
    {"ServerAcceptInterrupted", true, OsCall::kAccept, EINTR, 0, 1, 2, RPC_SUCCESS},
    {"ServerAcceptAborted", true, OsCall::kAccept, ECONNABORTED, 0, 1, 1, RPC_SUCCESS},
    // Short transfers: every record is put together from pieces, never taken in part.
    {"ClientRecvOneByteAtATime", false, OsCall::kRecv, 0, 1, 1, 0, RPC_SUCCESS},
    {"ClientSendSevenBytesAtATime", false, OsCall::kSend, 0, 7, 1, 0, RPC_SUCCESS},
    {"ServerRecvThreeBytesAtATime", true, OsCall::kRecv, 0, 3, 1, 0, RPC_SUCCESS},
    {"ServerSendFiveBytesAtATime", true, OsCall::kSend, 0, 5, 1, 0, RPC_SUCCESS},
    // A dead connection is a clear error at the client, never a hang or an answer.
    {"ClientRecvReset", false, OsCall::kRecv, ECONNRESET, 0, 1, 1, RPC_CANTRECV},
    {"ClientSendBrokenPipe", false, OsCall::kSend, EPIPE, 0, 1, 1, RPC_CANTSEND},
    {"ClientSendResetMidRecord", false, OsCall::kSend, ECONNRESET, 0, 2, 1, RPC_CANTSEND},
    {"ClientPollFails", false, OsCall::kPoll, EIO, 0, 1, 1, RPC_CANTRECV},
    {"ServerRecvReset", true, OsCall::kRecv, ECONNRESET, 0, 1, 1, RPC_CANTRECV},
    {"ServerSendBrokenPipe", true, OsCall::kSend, EPIPE, 0, 1, 1, RPC_CANTRECV},
    // The reply cut after its first bytes: the client has part of a record, then the end.
    {"ServerSendResetMidRecord", true, OsCall::kSend, ECONNRESET, 0, 2, 1, RPC_CANTRECV},
};

class StreamFaults : public EchoServer, public ::testing::WithParamInterface<StreamFault> {};

void PrintTo(const StreamFault& f, std::ostream* os) { *os << f.name; }

TEST_P(StreamFaults, TheCallerGetsItsAnswerOrAClearErrorAndNothingStaysOpen) {
  const StreamFault& f = GetParam();
  // The rules of the fault: on the server's thread, or on the client's socket.
  auto arm = [&f, this](OsFaults& faults, int sock) {
    OsFaultRule rule;
    rule.call = f.call;
    rule.error = f.error;
    rule.maxBytes = f.maxBytes;
    rule.nth = f.nth;
    rule.times = f.times;
    if (f.server) {
      rule.thread = loop_.Tid();
    } else {
      rule.fd = [sock](int fd) { return fd == sock; };
    }
    if (f.call == OsCall::kSend && f.error != 0 && f.nth > 1) {
      // The first send of the record moves a few bytes, a later one finds the fault.
      OsFaultRule cut = rule;
      cut.error = 0;
      cut.maxBytes = 6;
      cut.nth = 1;
      cut.times = f.nth - 1;
      faults.Arm(cut);
    }
    if (f.call == OsCall::kPoll && !f.server) {
      // The client waits only when the reply is not there yet: make it so.
      OsFaultRule notYet;
      notYet.call = OsCall::kRecv;
      notYet.error = EAGAIN;
      notYet.fd = rule.fd;
      faults.Arm(notYet);
    }
    faults.Arm(rule);
  };
  // The server's rules come before the connection (its accept among them); the client's
  // name its socket, so they come after.
  int sock = -1;
  std::optional<OsFaults> faults;
  if (f.server) {
    faults.emplace();
    arm(*faults, -1);
  }
  RpcClient* cl = Tcp(&sock);
  ASSERT_NE(cl, nullptr);
  if (!f.server) {
    faults.emplace();
    arm(*faults, sock);
  }
  {
    const int served = g_served.load();
    EchoResult r = Echo(cl);
    EXPECT_GT(faults->Fired(f.call), 0u) << "the fault never came";
    if (!f.server && f.call == OsCall::kSend && f.status != RPC_SUCCESS) {
      // The call never left whole: the server, which sees part of a record and then the
      // end, serves nothing.
      clnt_destroy(cl);
      cl = nullptr;
      ExpectNothingLeft();
      EXPECT_EQ(g_served.load(), served) << "part of a record was served as a call";
    }
    EXPECT_EQ(r.status, f.status) << clnt_sperrno(static_cast<clnt_stat>(r.status));
    if (f.status == RPC_SUCCESS) {
      EXPECT_TRUE(r.whole);
    } else {
      EXPECT_FALSE(r.whole);
      if (cl) {
        rpc_err err;
        clnt_geterr(cl, &err);
        EXPECT_NE(err.re_errno, 0) << "a failed call names its cause";
      }
    }
  }
  faults.reset();
  // A client whose call succeeded calls on over the same connection.
  if (f.status == RPC_SUCCESS) {
    EXPECT_EQ(Echo(cl).status, RPC_SUCCESS);
  }
  if (cl) clnt_destroy(cl);
  // The server serves the next client whatever happened to this one.
  RpcClient* next = Tcp();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Echo(next).status, RPC_SUCCESS);
  clnt_destroy(next);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(OneFault, StreamFaults, ::testing::ValuesIn(kStreamFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// The listener out of descriptors: the connection that waits is taken and closed (its
// client hears so at once), the listener does not spin on it, and the next client is served.
TEST_F(EchoServer, AListenerOutOfDescriptorsClosesTheWaitingConnectionAndServesTheNext) {
  for (int error : {EMFILE, ENFILE}) {
    SCOPED_TRACE(error);
    int sock = -1;
    OsFaults faults;
    OsFaultRule rule;
    rule.call = OsCall::kAccept;
    rule.error = error;
    rule.thread = loop_.Tid();
    faults.Arm(rule);
    RpcClient* cl = Tcp(&sock);
    ASSERT_NE(cl, nullptr);
    EchoResult r = Echo(cl);
    EXPECT_EQ(faults.Fired(OsCall::kAccept), 1u);
    EXPECT_EQ(r.status, RPC_CANTRECV) << clnt_sperrno(static_cast<clnt_stat>(r.status));
    clnt_destroy(cl);
    RpcClient* next = Tcp();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Echo(next).status, RPC_SUCCESS);
    clnt_destroy(next);
    ExpectNothingLeft();
  }
}

// Datagrams: a lost send or receive at either end is made good by the client's resend; an
// error of the client's own socket ends its call with that error.
struct DatagramFault {
  const char* name;
  bool server;
  OsCall call;
  int error;
  uint32_t times;
  int32_t status;
};

const DatagramFault kDatagramFaults[] = {
    {"ClientSendInterrupted", false, OsCall::kSendTo, EINTR, 2, RPC_SUCCESS},
    {"ClientRecvInterrupted", false, OsCall::kRecvFrom, EINTR, 2, RPC_SUCCESS},
    {"ClientRecvNothingYet", false, OsCall::kRecvFrom, EAGAIN, 2, RPC_SUCCESS},
    {"ClientPollInterrupted", false, OsCall::kPoll, EINTR, 2, RPC_SUCCESS},
    {"ClientSendNoBuffers", false, OsCall::kSendTo, ENOBUFS, 1, RPC_CANTSEND},
    {"ClientRecvFails", false, OsCall::kRecvFrom, EIO, 1, RPC_CANTRECV},
    {"ServerRecvInterrupted", true, OsCall::kRecvFrom, EINTR, 2, RPC_SUCCESS},
    {"ServerRecvNothingYet", true, OsCall::kRecvFrom, EAGAIN, 2, RPC_SUCCESS},
    {"ServerRecvFails", true, OsCall::kRecvFrom, EIO, 1, RPC_SUCCESS},
    {"ServerSendInterrupted", true, OsCall::kSendTo, EINTR, 1, RPC_SUCCESS},
    {"ServerSendNoBuffers", true, OsCall::kSendTo, ENOBUFS, 2, RPC_SUCCESS},
    {"ServerSendRefused", true, OsCall::kSendTo, ECONNREFUSED, 2, RPC_SUCCESS},
};

void PrintTo(const DatagramFault& f, std::ostream* os) { *os << f.name; }

class DatagramFaults : public EchoServer, public ::testing::WithParamInterface<DatagramFault> {};

TEST_P(DatagramFaults, TheResendMakesGoodALostDatagramAndAnErrorIsClear) {
  const DatagramFault& f = GetParam();
  int sock = -1;
  RpcClient* cl = Udp(&sock);
  ASSERT_NE(cl, nullptr);
  char* arg = const_cast<char*>("a datagram's text");
  {
    OsFaults faults;
    OsFaultRule rule;
    rule.call = f.call;
    rule.error = f.error;
    rule.times = f.times;
    if (f.server) {
      rule.thread = loop_.Tid();
    } else {
      rule.fd = [sock](int fd) { return fd == sock; };
    }
    faults.Arm(rule);
    char* got = nullptr;
    int32_t status = clnt_call(cl, 1, XdrProc<xdr_wrapstring>, &arg, XdrProc<xdr_wrapstring>,
                               &got, clnt_MsTimeval(kCallMs));
    EXPECT_GT(faults.Fired(f.call), 0u) << "the fault never came";
    EXPECT_EQ(status, f.status) << clnt_sperrno(static_cast<clnt_stat>(status));
    if (f.status == RPC_SUCCESS) {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, arg);
    }
    xdr_free(XdrProc<xdr_wrapstring>, &got);
  }
  char* again = nullptr;
  EXPECT_EQ(clnt_call(cl, 1, XdrProc<xdr_wrapstring>, &arg, XdrProc<xdr_wrapstring>, &again,
                      clnt_MsTimeval(kCallMs)),
            RPC_SUCCESS);
  xdr_free(XdrProc<xdr_wrapstring>, &again);
  clnt_destroy(cl);
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(OneFault, DatagramFaults, ::testing::ValuesIn(kDatagramFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A client that cannot get its socket or its connection says so and holds nothing; an
// interrupted connect is waited out.
TEST_F(EchoServer, AClientThatCannotConnectSaysSoAndHoldsNoDescriptor) {
  struct Case {
    OsCall call;
    int error;
    bool made;
  };
  for (const Case& c : {Case{OsCall::kSocket, EMFILE, false}, Case{OsCall::kSocket, ENFILE, false},
                        Case{OsCall::kConnect, ECONNREFUSED, false},
                        Case{OsCall::kConnect, ENETUNREACH, false},
                        Case{OsCall::kConnect, EINTR, true}}) {
    SCOPED_TRACE(c.error);
    OsFaults faults;
    OsFaultRule rule;
    rule.call = c.call;
    rule.error = c.error;
    rule.thread = test::ThisThread();
    faults.Arm(rule);
    RpcClient* cl = Tcp();
    EXPECT_EQ(faults.Fired(c.call), 1u);
    if (c.made) {
      ASSERT_NE(cl, nullptr) << clnt_spcreateerror("create");
      EXPECT_EQ(Echo(cl).status, RPC_SUCCESS);
      clnt_destroy(cl);
      ExpectNothingLeft();
    } else {
      EXPECT_EQ(cl, nullptr);
      EXPECT_NE(rpc_createerr.cf_stat, RPC_SUCCESS);
      EXPECT_NE(rpc_createerr.cf_error.re_errno, 0);
      EXPECT_EQ(test::OpenFdCount(), fds_);
    }
  }
}

}  // namespace
}  // namespace vtr::rpc_syscall_faults
