// svc_test.cpp - the server runtime and its UDP and TCP transports, driven pass by pass.
//
// The fixture serves a test program on loopback listeners; each case sends raw frames (or
// opens raw connections), runs svc_RunOnce itself and reads what comes back, so that every
// reply, drop and close is seen as it happens, with bounded waits only.
#include "rpc/svc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/os.h"
#include "platform/testing/testkit.h"
#include "rpc/stream_io.h"
#include "rpc/svc_testutil.h"
#include "rpc/transport.h"
#include "util/alloc.h"
#include "util/netconfig.h"
#include "util/timeout.h"

namespace vtr {
namespace {

using test::Frame;
using test::Reply;

constexpr uint32_t kSvcProg = 0x20000A11;
constexpr int64_t kReplyWaitMs = 2000;  // a reply that should come
constexpr int64_t kQuietWaitMs = 200;   // time in which nothing should come
constexpr int64_t kPassMs = 2000;       // one pass of the loop

enum : uint32_t {
  P_NULL = 0,
  P_WHO = 1,
  P_BLOB = 2,
  P_BADRESULT = 3,
  P_ECHO = 4,
  P_SESSION = 5,
  P_THROW = 6,       // decodes its bytes, then runs out of memory
  P_REPLYTHROW = 7,  // answers, then fails
  P_LATER = 8,       // answered later, through g_later
};

SvcDeferredReply g_later;  // the return address of the last P_LATER call

int32_t g_lastKind = 0;
bool g_lastLocal = false;
uint32_t g_lastAuth = 99;

bool_t FailingResult(XDR*, void*) {
  return 0;
}

struct Blob {
  uint32_t len = 0;
  char* data = nullptr;
};
bool_t xdr_blob(XDR* x, Blob* b) {
  return xdr_bytes(x, &b->data, &b->len, 64u << 20);
}

void Dispatch(SvcRequest* rq, SvcTransport* xprt) {
  g_lastAuth = static_cast<uint32_t>(rq->rq_cred.oa_flavor);
  switch (rq->rq_proc) {
    case P_NULL:
      svc_sendreply(xprt, xdr_void, nullptr);
      return;
    case P_WHO: {
      NetAddr peer;
      net_GetCallerAddr(&peer, xprt);
      g_lastKind = svc_TransportKind(xprt);
      g_lastLocal = net_IsLocalAddress(peer);
      int32_t v = g_lastKind;
      svc_sendreply(xprt, XdrProc<xdr_int>, &v);
      return;
    }
    case P_BLOB: {
      uint32_t n = 0;
      if (!svc_getargs(xprt, XdrProc<xdr_u_int>, &n)) {
        svcerr_decode(xprt);
        return;
      }
      std::vector<char> data(n, 'b');
      Blob b{n, data.data()};
      svc_sendreply(xprt, XdrProc<xdr_blob>, &b);
      return;
    }
    case P_BADRESULT:
      svc_sendreply(xprt, FailingResult, nullptr);
      return;
    case P_ECHO: {
      int32_t v = 0;
      if (!svc_getargs(xprt, XdrProc<xdr_int>, &v)) {
        svcerr_decode(xprt);
        return;
      }
      svc_sendreply(xprt, XdrProc<xdr_int>, &v);
      return;
    }
    case P_SESSION:  // the connection now holds a client session
      xprt->xp_session = true;
      svc_sendreply(xprt, xdr_void, nullptr);
      return;
    case P_THROW: {
      static Blob b;  // decoded bytes the runtime must free
      b = Blob{};
      if (!svc_getargs(xprt, XdrProc<xdr_blob>, &b)) {
        svcerr_decode(xprt);
        return;
      }
      throw std::bad_alloc();
    }
    case P_REPLYTHROW:
      svc_sendreply(xprt, xdr_void, nullptr);
      throw std::runtime_error("failed after the reply");
    case P_LATER:
      svc_DeferReply(xprt, &g_later);
      return;
    default:
      svcerr_noproc(xprt);
  }
}

// Lowers the soft descriptor limit so that the transport table holds `transports`.
class ScopedTableSize {
 public:
  explicit ScopedTableSize(int transports) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = static_cast<rlim_t>(transports + SVC_RESERVED_DESCRIPTORS);
    ::setrlimit(RLIMIT_NOFILE, &low);
  }
  ~ScopedTableSize() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

// IdleTimeout (seconds) from a settings file, for the scope.
class ScopedIdleTimeout {
 public:
  explicit ScopedIdleTimeout(int seconds) {
    char path[] = "/tmp/vtr-svc-idle-XXXXXX";
    int fd = ::mkstemp(path);
    path_ = path;
    std::string text = "[Communications]\nIdleTimeout = " + std::to_string(seconds) + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    net_ConfigRead(path_.c_str());
  }
  ~ScopedIdleTimeout() {
    net_ConfigReset();
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

void OtherDispatch(SvcRequest*, SvcTransport*) {}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ResetServices();
    udp_ = test::LoopbackListener(NET_UDP, kSvcProg, 1, Dispatch, &udpPort_);
    tcp_ = test::LoopbackListener(NET_TCP, kSvcProg, 1, Dispatch, &tcpPort_);
    ASSERT_NE(udp_, nullptr);
    ASSERT_NE(tcp_, nullptr);
    ASSERT_TRUE(svc_register(udp_, kSvcProg, 2, Dispatch, 0));
    client_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client_, 0);
  }
  void TearDown() override {
    ::close(client_);
    for (int s : conns_) ::close(s);
    svc_DestroyAll();
    svc_ResetServices();
  }
  sockaddr_in To(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = port;
    return a;
  }
  void SendUdp(const std::vector<char>& bytes) {
    sockaddr_in a = To(udpPort_);
    ASSERT_EQ(
        ::sendto(client_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
        static_cast<ssize_t>(bytes.size()));
  }
  // Runs passes until a datagram arrives for the client or the wait ends.
  Reply UdpRoundTrip(const Frame& call) {
    SendUdp(call.bytes);
    svc_RunOnce(static_cast<int>(kPassMs));
    std::vector<char> d = test::RecvDatagram(client_, static_cast<int>(kReplyWaitMs));
    return d.empty() ? Reply{} : test::ParseReply(d.data(), d.size());
  }
  bool UdpQuiet() { return test::RecvDatagram(client_, static_cast<int>(kQuietWaitMs)).empty(); }
  // A new TCP connection, accepted by one pass.
  int Connect(int rcvbuf = 0) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a = To(tcpPort_);
    EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    svc_RunOnce(static_cast<int>(kPassMs));
    conns_.push_back(s);
    return s;
  }
  void SendAll(int s, const std::vector<char>& bytes) {
    ASSERT_EQ(::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // True when the peer closed the connection (end of stream within the wait).
  bool ClosedByServer(int s) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kReplyWaitMs)) <= 0) return false;
    char c;
    return ::recv(s, &c, 1, 0) <= 0;
  }
  ScopedIdleTimeout noIdleClose_{0};  // cases that idle on purpose set their own
  SvcTransport* udp_ = nullptr;
  SvcTransport* tcp_ = nullptr;
  uint16_t udpPort_ = 0, tcpPort_ = 0;
  int client_ = -1;
  std::vector<int> conns_;
};

TEST_F(Server, CredentialFlavours) {
  struct Case {
    const char* what;
    int32_t flavor;
    std::string body;
    int32_t replyStat;
    int32_t why;
  };
  std::string unixCred = test::UnixCred("host", 3);
  const Case cases[] = {
      {"none", 0, "", MSG_ACCEPTED, -1},
      {"unix", 1, unixCred, MSG_ACCEPTED, -1},
      {"unix, 16 groups", 1, test::UnixCred("h", 16), MSG_ACCEPTED, -1},
      {"unix, 17 groups", 1, test::UnixCred("h", 17), MSG_DENIED, AUTH_BADCRED},
      {"unix, cut short", 1, unixCred.substr(0, unixCred.size() - 4), MSG_DENIED, AUTH_BADCRED},
      {"unix, name of 256", 1, test::UnixCred(std::string(256, 'n'), 0), MSG_DENIED, AUTH_BADCRED},
      {"short", 2, "abcd", MSG_DENIED, AUTH_REJECTEDCRED},
      {"des", 3, "", MSG_DENIED, AUTH_REJECTEDCRED},
      {"unknown", 77, "", MSG_DENIED, AUTH_REJECTEDCRED},
  };
  uint32_t xid = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reply r = UdpRoundTrip(Frame::Call(++xid, kSvcProg, 1, P_NULL, c.flavor, c.body));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.xid, xid);
    EXPECT_EQ(r.replyStat, c.replyStat);
    if (c.replyStat == MSG_ACCEPTED) {
      EXPECT_EQ(r.acceptStat, SUCCESS);
    } else {
      EXPECT_EQ(r.rejectStat, AUTH_ERROR);
      EXPECT_EQ(r.why, c.why);
    }
  }
}

TEST_F(Server, ProgramVersionAndProcedure) {
  Reply r = UdpRoundTrip(Frame::Call(1, kSvcProg, 3, P_NULL));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.acceptStat, PROG_MISMATCH);
  EXPECT_EQ(r.low, 1u);
  EXPECT_EQ(r.high, 2u);
  r = UdpRoundTrip(Frame::Call(2, kSvcProg + 1, 1, P_NULL));
  EXPECT_EQ(r.acceptStat, PROG_UNAVAIL);
  r = UdpRoundTrip(Frame::Call(3, kSvcProg, 2, 99));
  EXPECT_EQ(r.acceptStat, PROC_UNAVAIL);
  r = UdpRoundTrip(Frame::Call(4, kSvcProg, 1, P_ECHO));  // argument missing
  EXPECT_EQ(r.acceptStat, GARBAGE_ARGS);
}

TEST_F(Server, DatagramsThatAreNotAnswered) {
  // RPC version 3 does not decode: no call arrived.
  SendUdp(Frame::Call(5, kSvcProg, 1, P_NULL, 0, "", 3).bytes);
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_TRUE(UdpQuiet());
  // A credential body of 401 bytes does not decode either.
  SendUdp(Frame::Call(6, kSvcProg, 1, P_NULL, 1, std::string(401, 'c')).bytes);
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_TRUE(UdpQuiet());
  // 15 bytes are too short for a call.
  Frame f = Frame::Call(7, kSvcProg, 1, P_NULL);
  SendUdp(std::vector<char>(f.bytes.begin(), f.bytes.begin() + 15));
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_TRUE(UdpQuiet());
  // 9000 bytes are longer than the buffer: dropped, never decoded cut.
  Frame big = Frame::Call(8, kSvcProg, 1, P_ECHO);
  big.Word(42);
  big.bytes.resize(9000, 0);
  long mark = test::WarningLog().Mark();
  SendUdp(big.bytes);
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_TRUE(UdpQuiet());
  EXPECT_NE(test::WarningLog().Since(mark).find("9000 bytes"), std::string::npos);
  // The transport serves on.
  Reply r = UdpRoundTrip(Frame::Call(9, kSvcProg, 1, P_NULL));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.xid, 9u);
}

TEST_F(Server, RegistrationTwice) {
  EXPECT_TRUE(svc_register(udp_, kSvcProg, 1, Dispatch, 0));
  EXPECT_FALSE(svc_register(udp_, kSvcProg, 1, OtherDispatch, 0));
  EXPECT_TRUE(svc_register(udp_, kSvcProg, 7, OtherDispatch, 0));
  Reply r = UdpRoundTrip(Frame::Call(1, kSvcProg, 9, P_NULL));
  EXPECT_EQ(r.low, 1u);
  EXPECT_EQ(r.high, 7u);
}

TEST_F(Server, ResultsThatCannotBeEncodedAnswerSystemError) {
  Reply r = UdpRoundTrip(Frame::Call(1, kSvcProg, 1, P_BADRESULT));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.acceptStat, SYSTEM_ERR);
  r = UdpRoundTrip(Frame::Call(2, kSvcProg, 1, P_BLOB).Word(20000));  // beyond the datagram
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.acceptStat, SYSTEM_ERR);

  int s = Connect();
  SendAll(s, Frame::Call(3, kSvcProg, 1, P_BADRESULT).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  std::vector<char> rec = test::ReadRecord(s, static_cast<int>(kReplyWaitMs));
  r = test::ParseReply(rec.data(), rec.size());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.acceptStat, SYSTEM_ERR);
  EXPECT_TRUE(r.results.empty());
}

// A procedure that throws never takes the server loop down: its decoded arguments are
// freed (the sanitizer build's leak check sees it), its call gets "system error" once, a
// procedure that had answered gets no second reply, and the next call is served.
TEST_F(Server, ProcedureThatThrowsAnswersSystemErrorAndTheLoopGoesOn) {
  long mark = test::WarningLog().Mark();
  Reply r = UdpRoundTrip(Frame::Call(1, kSvcProg, 1, P_THROW).Opaque(std::string(5000, 'x')));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.xid, 1u);
  EXPECT_EQ(r.acceptStat, SYSTEM_ERR);
  EXPECT_TRUE(UdpQuiet());
  std::string log = test::WarningLog().Since(mark);
  EXPECT_NE(log.find("procedure 6 of program 536873489 version 1 failed: out of memory"),
            std::string::npos)
      << log;
  r = UdpRoundTrip(Frame::Call(2, kSvcProg, 1, P_ECHO).Word(9));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.acceptStat, SUCCESS);

  int s = Connect();
  struct Case {
    uint32_t proc;
    int32_t status;
  } cases[] = {{P_THROW, SYSTEM_ERR}, {P_REPLYTHROW, SUCCESS}, {P_ECHO, SUCCESS}};
  uint32_t xid = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proc);
    Frame call = Frame::Call(++xid, kSvcProg, 1, c.proc);
    if (c.proc == P_THROW) call.Opaque("abc");
    if (c.proc == P_ECHO) call.Word(4);
    SendAll(s, call.Record());
    svc_RunOnce(static_cast<int>(kPassMs));
    std::vector<char> rec = test::ReadRecord(s, static_cast<int>(kReplyWaitMs));
    r = test::ParseReply(rec.data(), rec.size());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.xid, xid);
    EXPECT_EQ(r.acceptStat, c.status);
    EXPECT_TRUE(test::ReadRecord(s, static_cast<int>(kQuietWaitMs)).empty()) << "a second reply";
  }
  EXPECT_NE(test::WarningLog().Since(mark).find("failed: failed after the reply"),
            std::string::npos);
  EXPECT_EQ(svc_TransportCount(), 3);
}

TEST_F(Server, TransportKindAndCallerOfARequest) {
  Reply r = UdpRoundTrip(Frame::Call(1, kSvcProg, 1, P_WHO));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(g_lastKind, NET_UDP);
  EXPECT_TRUE(g_lastLocal);
  int s = Connect();
  SendAll(s, Frame::Call(2, kSvcProg, 1, P_WHO).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_FALSE(test::ReadRecord(s, static_cast<int>(kReplyWaitMs)).empty());
  EXPECT_EQ(g_lastKind, NET_TCP);
  EXPECT_TRUE(g_lastLocal);
  NetAddr local;
  ASSERT_EQ(net_GetLocalAddr(&local, tcp_), 0);
  EXPECT_EQ(local.port, tcpPort_);
}

TEST_F(Server, PipelinedCallsAreServedInOnePass) {
  int s = Connect();
  std::vector<char> two = Frame::Call(11, kSvcProg, 1, P_ECHO).Word(1).Record();
  std::vector<char> second = Frame::Call(12, kSvcProg, 1, P_ECHO).Word(2).Record();
  two.insert(two.end(), second.begin(), second.end());
  SendAll(s, two);
  ASSERT_TRUE(test::WaitUntilAcknowledged(s, static_cast<int>(kReplyWaitMs)));  // both there
  EXPECT_EQ(svc_RunOnce(static_cast<int>(kPassMs)), 1);
  for (uint32_t xid : {11u, 12u}) {  // no further pass: both replies are already there
    std::vector<char> rec = test::ReadRecord(s, static_cast<int>(kQuietWaitMs));
    Reply r = test::ParseReply(rec.data(), rec.size());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.xid, xid);
    EXPECT_EQ(r.acceptStat, SUCCESS);
  }
}

TEST_F(Server, ConnectionsAreBoundByTheDescriptorLimitOnly) {
  // Far more than the 61 connections of a fixed table: every one is watched and served.
  constexpr int kMany = 300;
  ASSERT_GT(svc_MaxTransports(), kMany + 2);
  for (int i = 0; i < kMany; ++i) Connect();
  ASSERT_EQ(svc_TransportCount(), kMany + 2);
  int s = conns_[kMany - 1];
  SendAll(s, Frame::Call(5, kSvcProg, 1, P_NULL).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_FALSE(test::ReadRecord(s, static_cast<int>(kReplyWaitMs)).empty());
}

TEST_F(Server, ConnectionBeyondTheTableIsClosedAtOnce) {
  constexpr int kTable = 20;
  ScopedTableSize limit(kTable);
  ASSERT_EQ(svc_MaxTransports(), kTable);
  ASSERT_EQ(svc_TransportCount(), 2);
  for (int i = 0; i < kTable - 2; ++i) Connect();
  ASSERT_EQ(svc_TransportCount(), kTable);
  long mark = test::WarningLog().Mark();
  int extra = Connect();
  EXPECT_TRUE(ClosedByServer(extra));
  EXPECT_EQ(svc_TransportCount(), kTable);
  std::string log = test::WarningLog().Since(mark);
  EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
  EXPECT_NE(log.find("too many connections"), std::string::npos) << log;
  // The watched connections are still served.
  int s = conns_[5];
  SendAll(s, Frame::Call(5, kSvcProg, 1, P_NULL).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_FALSE(test::ReadRecord(s, static_cast<int>(kReplyWaitMs)).empty());
}

TEST_F(Server, ConnectionWhenDescriptorsRunOutIsClosedAtOnce) {
  ScopedTableSize limit(40);
  std::vector<int> filler;  // takes every free descriptor but two
  for (;;) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) break;
    filler.push_back(fd);
  }
  ASSERT_GE(filler.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    ::close(filler.back());
    filler.pop_back();
  }
  long mark = test::WarningLog().Mark();
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // takes one of the two
  ASSERT_GE(s, 0);
  sockaddr_in a = To(tcpPort_);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // and the last one
  for (int pass = 0; pass < 3; ++pass) svc_RunOnce(static_cast<int>(kQuietWaitMs));
  for (int fd : filler) ::close(fd);
  if (other >= 0) ::close(other);
  conns_.push_back(s);
  EXPECT_TRUE(ClosedByServer(s));
  std::string log = test::WarningLog().Since(mark);
  EXPECT_NE(log.find("too many open files"), std::string::npos) << log;
  EXPECT_EQ(svc_TransportCount(), 2);
  // Served again once descriptors are free.
  int t = Connect();
  SendAll(t, Frame::Call(6, kSvcProg, 1, P_NULL).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_FALSE(test::ReadRecord(t, static_cast<int>(kReplyWaitMs)).empty());
}

TEST_F(Server, OutOfMemoryAfterAcceptClosesTheSocket) {
  ut_FailAllocAfter(1);
  int s = Connect();
  ut_FailAllocAfter(0);
  EXPECT_TRUE(ClosedByServer(s));
  EXPECT_EQ(svc_TransportCount(), 2);
  int t = Connect();
  SendAll(t, Frame::Call(1, kSvcProg, 1, P_NULL).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_FALSE(test::ReadRecord(t, static_cast<int>(kReplyWaitMs)).empty());
}

TEST_F(Server, CallThatStopsInTheMiddleLosesItsConnection) {
  test::ScopedTimeoutScale scale(1);  // 35 s -> 350 ms
  int s = Connect();
  std::vector<char> rec = Frame::Call(1, kSvcProg, 1, P_ECHO).Word(7).Record();
  SendAll(s, std::vector<char>(rec.begin(), rec.begin() + 10));
  long mark = test::WarningLog().Mark();
  auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 50 && svc_TransportCount() == 3; ++pass)
    svc_RunOnce(static_cast<int>(kPassMs));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(ut_TimeoutMs(SVC_STREAM_STALL_MS) + 1500));
  EXPECT_TRUE(ClosedByServer(s));
  EXPECT_EQ(svc_TransportCount(), 2);
  EXPECT_NE(test::WarningLog().Since(mark).find("not complete in time"), std::string::npos);
}

TEST_F(Server, TricklingCallHoldsUpNobodyAndEndsAtOneBound) {
  test::ScopedTimeoutScale scale(2);  // 35 s -> 700 ms for the whole call
  const int64_t boundMs = ut_TimeoutMs(SVC_STREAM_STALL_MS);
  int slow = Connect();
  int other = Connect();
  std::vector<char> rec = Frame::Call(1, kSvcProg, 1, P_ECHO).Opaque(std::string(400, 'x')).Record();
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
  };
  size_t sent = 0;
  int64_t worstMs = 0;
  uint32_t xid = 100;
  bool closed = false;
  // One byte every 20 ms: each byte comes well within the bound, the call never does.
  while (!closed && sent < rec.size() && elapsed() < 4 * boundMs) {
    if (::send(slow, rec.data() + sent, 1, MSG_NOSIGNAL) == 1) ++sent;
    auto asked = std::chrono::steady_clock::now();
    ++xid;
    SendAll(other, Frame::Call(xid, kSvcProg, 1, P_ECHO).Word(xid).Record());
    std::vector<char> reply;
    for (int pass = 0; pass < 20 && reply.empty(); ++pass) {
      svc_RunOnce(20);
      reply = test::ReadRecord(other, 0);
    }
    ASSERT_FALSE(reply.empty());
    worstMs = std::max<int64_t>(
        worstMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - asked)
                     .count());
    closed = svc_TransportCount() == 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(closed) << "sent " << sent << " of " << rec.size();
  EXPECT_LT(sent, rec.size());
  EXPECT_LT(elapsed(), boundMs + 1000);
  EXPECT_LT(worstMs, 200) << "another client waited for the trickling one";
  EXPECT_TRUE(ClosedByServer(slow));
}

TEST_F(Server, QuietConnectionIsClosedUnlessItHoldsASession) {
  test::ScopedTimeoutScale scale(20);  // IdleTimeout 1 s -> 200 ms
  ScopedIdleTimeout idle(1);
  int quiet = Connect();
  int session = Connect();
  SendAll(session, Frame::Call(1, kSvcProg, 1, P_SESSION).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  ASSERT_FALSE(test::ReadRecord(session, static_cast<int>(kReplyWaitMs)).empty());
  auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 50 && svc_TransportCount() == 4; ++pass)
    svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(ClosedByServer(quiet));
  // The session outlives several idle times and is still served.
  for (int pass = 0; pass < 4; ++pass) svc_RunOnce(static_cast<int>(ut_TimeoutMs(1000)));
  EXPECT_EQ(svc_TransportCount(), 3);
  SendAll(session, Frame::Call(2, kSvcProg, 1, P_NULL).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_FALSE(test::ReadRecord(session, static_cast<int>(kReplyWaitMs)).empty());
}

TEST_F(Server, ConnectionOwedAnAnswerIsNotIdleAndIdlesFromTheAnswer) {
  test::ScopedTimeoutScale scale(20);  // IdleTimeout 1 s -> 200 ms
  ScopedIdleTimeout idle(1);
  int waiting = Connect();
  SendAll(waiting, Frame::Call(9, kSvcProg, 1, P_LATER).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  // Several idle times pass while the answer is being worked out: the connection stays.
  for (int pass = 0; pass < 4; ++pass) svc_RunOnce(static_cast<int>(ut_TimeoutMs(1000)));
  EXPECT_EQ(svc_TransportCount(), 3);
  ASSERT_TRUE(svc_SendDeferredReply(g_later, xdr_void, nullptr));
  std::vector<char> reply = test::ReadRecord(waiting, static_cast<int>(kReplyWaitMs));
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(test::ParseReply(reply.data(), reply.size()).xid, 9u);
  // Answered, it is quiet again and closed one idle time after the answer.
  auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < 50 && svc_TransportCount() == 3; ++pass)
    svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_TRUE(ClosedByServer(waiting));
}

TEST_F(Server, CallBeyondTheLargestRecordIsDroppedAtItsMark) {
  // A mark that promises more than any call may hold: dropped before a byte is kept.
  int s = Connect();
  int other = Connect();
  long mark = test::WarningLog().Mark();
  Frame f;
  f.Word(0x00000000u).Word(0x80000000u | static_cast<uint32_t>(SVC_MAX_CALL_BYTES));
  SendAll(s, f.bytes);  // an empty fragment, then the promise
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_TRUE(ClosedByServer(s));
  EXPECT_NE(test::WarningLog().Since(mark).find("call of more than"), std::string::npos);
  SendAll(other, Frame::Call(3, kSvcProg, 1, P_NULL).Record());
  svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_FALSE(test::ReadRecord(other, static_cast<int>(kReplyWaitMs)).empty());
}

TEST_F(Server, WholeCallBeforeTheEndOfStreamIsStillAnswered) {
  int s = Connect();
  SendAll(s, Frame::Call(4, kSvcProg, 1, P_ECHO).Word(5).Record());
  ASSERT_EQ(::shutdown(s, SHUT_WR), 0);
  // The call and the end of the stream are both on the server's side before its pass.
  ASSERT_TRUE(test::WaitUntilAcknowledged(s, static_cast<int>(kReplyWaitMs)));
  svc_RunOnce(static_cast<int>(kPassMs));
  std::vector<char> rec = test::ReadRecord(s, static_cast<int>(kReplyWaitMs));
  Reply r = test::ParseReply(rec.data(), rec.size());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.xid, 4u);
  EXPECT_TRUE(ClosedByServer(s));
  EXPECT_EQ(svc_TransportCount(), 2);
}

TEST_F(Server, CallInManyPiecesAndManyFragmentsIsServedWhole) {
  // The head, a fragment boundary inside a word, the rest: three passes, one reply.
  std::vector<char> body = Frame::Call(9, kSvcProg, 1, P_ECHO).Word(42).bytes;
  std::vector<char> wire;
  auto fragment = [&](size_t from, size_t to, bool last) {
    uint32_t mark = htonl((last ? 0x80000000u : 0u) | static_cast<uint32_t>(to - from));
    const char* m = reinterpret_cast<const char*>(&mark);
    wire.insert(wire.end(), m, m + 4);
    wire.insert(wire.end(), body.begin() + from, body.begin() + to);
  };
  fragment(0, 6, false);
  fragment(6, 30, false);
  fragment(30, body.size(), true);
  int s = Connect();
  size_t from = 0;
  for (size_t at : {size_t{3}, size_t{17}, wire.size()}) {
    SendAll(s, std::vector<char>(wire.begin() + from, wire.begin() + at));
    from = at;
    ASSERT_TRUE(test::WaitUntilAcknowledged(s, static_cast<int>(kReplyWaitMs)));  // one piece
    svc_RunOnce(static_cast<int>(kQuietWaitMs));
  }
  std::vector<char> rec = test::ReadRecord(s, static_cast<int>(kReplyWaitMs));
  Reply r = test::ParseReply(rec.data(), rec.size());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.xid, 9u);
  EXPECT_EQ(r.acceptStat, SUCCESS);
}

TEST_F(Server, PeerThatStopsReadingIsDroppedWhileOthersAreServed) {
  test::ScopedTimeoutScale scale(20);  // 7 s for a waiting reply to move: far beyond a pass
  int slow = Connect(4096);
  int other = Connect();
  SendAll(slow, Frame::Call(1, kSvcProg, 1, P_BLOB).Word(12u << 20).Record());  // 12 MiB
  long mark = test::WarningLog().Mark();
  svc_RunOnce(static_cast<int>(kPassMs));  // the reply waits in the connection, not the loop
  EXPECT_EQ(svc_TransportCount(), 4);
  // The other peer is answered while the slow one's reply still waits.
  SendAll(other, Frame::Call(2, kSvcProg, 1, P_NULL).Record());
  std::vector<char> answer;
  for (int i = 0; i < 20 && answer.empty(); ++i) {
    svc_RunOnce(static_cast<int>(kPassMs));
    answer = test::ReadRecord(other, static_cast<int>(kQuietWaitMs));
  }
  EXPECT_FALSE(answer.empty());
  EXPECT_EQ(svc_TransportCount(), 4);
  // Once the waiting reply has not moved for the send time, the slow peer goes.
  for (int i = 0; i < 100 && svc_TransportCount() != 3; ++i)
    svc_RunOnce(static_cast<int>(kPassMs));
  EXPECT_EQ(svc_TransportCount(), 3);
  EXPECT_NE(test::WarningLog().Since(mark).find("does not take the reply"), std::string::npos);
}

TEST_F(Server, PeerThatClosesBeforeTheReplyRaisesNoSigpipe) {
  int s = Connect();
  SendAll(s, Frame::Call(1, kSvcProg, 1, P_BLOB).Word(4u << 20).Record());
  linger off{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);  // close with a reset
  ::close(s);
  conns_.pop_back();
  svc_RunOnce(static_cast<int>(kPassMs));  // the process would die here of SIGPIPE
  for (int i = 0; i < 3 && svc_TransportCount() != 2; ++i)
    svc_RunOnce(static_cast<int>(kQuietWaitMs));
  EXPECT_EQ(svc_TransportCount(), 2);
}

TEST_F(Server, StopFromAnotherThreadEndsTheLoop) {
  svc_WakeFd();
  // Stopped once the loop waits in its poll.
  const pid_t loop = test::ThisThread();
  std::thread stopper([loop] {
    EXPECT_TRUE(test::WaitUntilBlocked(loop, {SYS_poll, SYS_ppoll}, static_cast<int>(kReplyWaitMs)));
    svc_Stop();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(svc_run(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReplyWaitMs));
  stopper.join();
  // A stop requested before the loop starts ends it at once, too.
  svc_Stop();
  EXPECT_EQ(svc_run(), 0);
}

TEST_F(Server, ALoopThatLooksBeforeItSleepsServesCallsAndStops) {
  struct SpinOn {
    SpinOn() { svc_SetSpinWait(true); }
    ~SpinOn() { svc_SetSpinWait(false); }
  } on;
  int s = Connect();
  for (uint32_t xid = 21; xid < 21 + 2 * kNetSpinProbe; ++xid) {
    // A call is served whether this pass looks (the first, a probe) or has learnt to sleep.
    SendAll(s, Frame::Call(xid, kSvcProg, 1, P_ECHO).Word(xid).Record());
    EXPECT_EQ(svc_RunOnce(static_cast<int>(kPassMs)), 1);
    std::vector<char> rec = test::ReadRecord(s, static_cast<int>(kReplyWaitMs));
    Reply r = test::ParseReply(rec.data(), rec.size());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.xid, xid);
    EXPECT_EQ(svc_RunOnce(0), 0);  // nothing ready and no wait: no look either
    EXPECT_EQ(svc_RunOnce(1), 0);  // nothing comes: a look that comes up empty, or none
  }
  std::thread stopper([] { svc_Stop(); });
  EXPECT_EQ(svc_run(), 0);
  stopper.join();
}

TEST(ServerTable, RegistrationBeyondTheLimitFails) {
  constexpr int kTable = 12;
  ScopedTableSize limit(kTable);
  std::vector<SvcTransport*> made;
  for (int i = 0; i < kTable; ++i) {
    SvcTransport* x = svcudp_create(-1);
    ASSERT_NE(x, nullptr) << i;
    made.push_back(x);
  }
  EXPECT_EQ(svcudp_create(-1), nullptr);
  EXPECT_EQ(svc_TransportCount(), kTable);
  svc_DestroyAll();
  EXPECT_EQ(svc_TransportCount(), 0);
}

TEST(ServerTable, FileLimitIsRaisedToTheHardOne) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(os_RaiseFileLimit(), static_cast<long>(old.rlim_max));
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(svc_MaxTransports(), static_cast<int>(old.rlim_max) - SVC_RESERVED_DESCRIPTORS);
  ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
}  // namespace vtr
