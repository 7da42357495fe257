// clnt_test.cpp - the UDP and TCP clients against in-test peers, and the error texts.
//
// The in-test peers misbehave on purpose: they drop, duplicate, delay, answer with stale ids,
// flood the client with stray datagrams, close in the middle of a call or trickle a reply.
#include "rpc/clnt.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/testing/testkit.h"
#include "rpc/clnt_internal.h"
#include "rpc/svc.h"
#include "rpc/svc_testutil.h"
#include "rpc/transport.h"
#include "util/mutex.h"
#include "util/timeout.h"

namespace vtr {
namespace {

using test::Frame;

// Each peer opens a loopback socket on a port the kernel picks and serves it from its own thread,
// while the test thread makes calls through the client and checks status, result and elapsed time.
// The scripted peers take a callback that decides what goes back, so a test states its
// misbehaviour in a few lines. The fixture instead starts the real service loop and registers a
// dispatcher that counts calls. Peers must be built before the client, which needs their port, and
// their destructors join the thread. The last tests check message formatting without a network.
constexpr uint32_t kProg = 0x20000C11;
constexpr int64_t kPeerLifeMs = 5000;  // an in-test peer gives up after this
constexpr int64_t kSlackMs = 400;      // scheduling slack of a timed expectation
constexpr int kLoopStartMs = 10000;    // the server loop's thread has begun within this

// Yields the port the kernel chose for a bind to port 0. It stays in network byte order, as it
// sits in sin_port, so it can go straight into another address but must not be passed through
// htons again.
uint16_t BoundPort(int s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return a.sin_port;
}

// Builds an accepted, successful reply carrying one integer: id, reply marker, accepted, verifier
// flavour and body, success status, result. The result goes last, where the client's result
// decoder picks it up.
Frame ReplyFrame(uint32_t xid, int32_t result) {
  Frame f;
  f.Word(xid).Word(1).Word(0).Word(0).Opaque("").Word(0).Word(static_cast<uint32_t>(result));
  return f;
}

// Here i counts 4-byte words, not bytes, and nothing checks the bounds: the caller must know that
// the data holds at least 4 * (i + 1) bytes.
uint32_t WordAt(const std::vector<char>& d, size_t i) {
  uint32_t w;
  std::memcpy(&w, d.data() + 4 * i, 4);
  return ntohl(w);
}

// A UDP peer in a thread: `behave` sees each datagram (arrival ms, xid, argument word) and
// answers through `send`.
class UdpPeer {
 public:
  using Send = std::function<void(const std::vector<char>&)>;
  using Behave = std::function<void(int64_t ms, uint32_t xid, int32_t arg, const Send& send)>;

  // The socket is bound before the thread starts and before the constructor returns, so Port() is
  // valid at once and an early datagram waits in the socket's queue.
  explicit UdpPeer(Behave behave) : behave_(std::move(behave)) {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = test::LoopbackNet(0);
    ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    thread_ = std::thread([this] { Loop(); });
  }
  // The join comes before the close, so the loop cannot poll a descriptor that is already closed.
  // With a 5 ms poll the loop sees stop_ quickly.
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
    ::close(sock_);
  }
  uint16_t Port() const { return BoundPort(sock_); }
  // Returns a copy made under the lock, because the peer's thread may be appending while the test
  // looks at the list.
  std::vector<std::pair<int64_t, uint32_t>> Arrivals() {
    MutexLock lock(mu_);
    return arrivals_;
  }
  // Sends a datagram to the last caller every `everyMs` until stopped (a flood).
  void Flood(int everyMs) { floodMs_ = everyMs; }

 private:
  void Loop() {
    const int64_t start = clnt_NowMs();
    const int64_t end = start + kPeerLifeMs;
    sockaddr_in from{};
    socklen_t fromLen = 0;
    int64_t nextFlood = 0;
    while (!stop_ && clnt_NowMs() < end) {
      pollfd p{sock_, POLLIN, 0};
      // The short wait keeps the loop responsive to stop_ and to the flood schedule even when no
      // datagram arrives.
      if (::poll(&p, 1, 5) > 0) {
        std::vector<char> d(9000);
        fromLen = sizeof from;
        ssize_t n =
            ::recvfrom(sock_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // A call with empty credential and verifier has ten header words, 40 bytes; anything
        // shorter cannot be one.
        if (n < 40) continue;
        d.resize(static_cast<size_t>(n));
        int64_t ms = clnt_NowMs() - start;
        uint32_t xid = WordAt(d, 0);
        // The first argument is word 10, bytes 40 to 43, so it exists only from 44 bytes on; a
        // call without arguments reports 0.
        int32_t arg = n >= 44 ? static_cast<int32_t>(WordAt(d, 10)) : 0;
        {
          MutexLock lock(mu_);
          // Recorded before behave_ runs, so a datagram that the behaviour drops still counts as
          // an arrival.
          arrivals_.push_back({ms, xid});
        }
        // Captures the sender's address by reference, so it is only good for use during the
        // behave_ call and answers whoever sent the latest datagram.
        Send send = [&](const std::vector<char>& bytes) {
          ::sendto(sock_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   fromLen);
        };
        behave_(ms, xid, arg, send);
      }
      // Until a first datagram has filled in the sender, fromLen is 0 and there is nobody to
      // flood. As nextFlood starts at 0, the first stray leaves in the same pass that learns the
      // address.
      if (floodMs_ > 0 && fromLen > 0 && clnt_NowMs() >= nextFlood) {
        // The stray is a complete, successful reply under a fixed id, so the client has to reject
        // it by the id and not by its shape.
        std::vector<char> stray = ReplyFrame(0xDEAD0000u, 0).bytes;
        ::sendto(sock_, stray.data(), stray.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        nextFlood = clnt_NowMs() + floodMs_;
      }
    }
  }
  Behave behave_;
  int sock_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> floodMs_{0};
  Mutex mu_;
  std::vector<std::pair<int64_t, uint32_t>> arrivals_;
  std::thread thread_;
};

// What a test needs to know about one finished call; ms is the time the client held the caller.
struct Call {
  int32_t status;
  int32_t result;
  int64_t ms;
};

// Calls procedure 1 with one integer. The result starts at -1, so a call that fails before
// decoding anything leaves a value the tests do not expect from a reply.
Call CallInt(RpcClient* cl, int32_t arg, int64_t timeoutMs) {
  int32_t result = -1;
  int64_t start = clnt_NowMs();
  int32_t st = clnt_call(cl, 1, XdrProc<xdr_int>, &arg, XdrProc<xdr_int>, &result,
                         clnt_MsTimeval(timeoutMs));
  return {st, result, clnt_NowMs() - start};
}

RpcClient* UdpClient(uint16_t port, int64_t retryMs) {
  sockaddr_in a = test::LoopbackNet(port);
  // A negative descriptor makes the client open its own socket, which clnt_destroy then closes;
  // the local copy can be forgotten.
  int sock = -1;
  return clntudp_create(&a, kProg, 1, clnt_MsTimeval(retryMs), &sock);
}

TEST(UdpClient, ResendsOnScheduleAndStopsAtTheDeadline) {
  test::ScopedTimeoutScale scale(10);  // 10 s total, 4 s retry -> 1 s and 400 ms
  const int64_t total = ut_TimeoutMs(10000), retry = ut_TimeoutMs(4000);
  UdpPeer peer([](int64_t, uint32_t, int32_t, const UdpPeer::Send&) {});  // drops all
  RpcClient* cl = UdpClient(peer.Port(), retry);
  // With a total of 1000 ms and a retry of 400 ms, sends fall at 0, 400 and 800. The next would be
  // due at 1200, after the deadline, so the peer must see exactly three.
  Call c = CallInt(cl, 5, total);
  EXPECT_EQ(c.status, RPC_TIMEDOUT);
  EXPECT_GE(c.ms, total - 20);
  EXPECT_LT(c.ms, total + kSlackMs);
  // Every resend left before the call answered; wait until the peer has read all three.
  EXPECT_TRUE(test::WaitFor([&] { return peer.Arrivals().size() >= 3; }, 10000));
  auto arrivals = peer.Arrivals();
  ASSERT_EQ(arrivals.size(), 3u);  // at 0, 4 and 8 (scaled)
  for (size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_EQ(arrivals[i].second, arrivals[0].second);  // a resend keeps its id
    // The 150 ms tolerance is less than half the 400 ms spacing, so a missing or extra resend
    // cannot pass as a late one.
    EXPECT_NEAR(static_cast<double>(arrivals[i].first - arrivals[0].first),
                static_cast<double>(retry * static_cast<int64_t>(i)), 150.0);
  }
  rpc_err e;
  clnt_geterr(cl, &e);
  EXPECT_STREQ(clnt_sperror(cl, "agent"), "agent: RPC: Timed out\n");
  clnt_destroy(cl);
}

TEST(UdpClient, StaleAndDuplicateRepliesAreIgnored) {
  // Every call is answered by four datagrams of which only the third is valid. For the second call
  // the queue still holds the first call's duplicate with result 10, then comes xid - 1, which is
  // that same earlier id, then two bytes, and at last 20. Taking a wrong one would show in the
  // result.
  UdpPeer peer([](int64_t, uint32_t xid, int32_t arg, const UdpPeer::Send& send) {
    send(ReplyFrame(xid - 1, -100).bytes);  // stale id
    send(std::vector<char>{1, 2});          // shorter than an id
    send(ReplyFrame(xid, arg * 10).bytes);
    send(ReplyFrame(xid, arg * 10).bytes);  // duplicate: stale for the next call
  });
  RpcClient* cl = UdpClient(peer.Port(), 200);
  for (int32_t arg : {1, 2, 3}) {
    Call c = CallInt(cl, arg, 2000);
    EXPECT_EQ(c.status, RPC_SUCCESS);
    EXPECT_EQ(c.result, arg * 10);
  }
  clnt_destroy(cl);
}

TEST(UdpClient, DelayedReplyToAResendIsTaken) {
  UdpPeer peer([](int64_t, uint32_t xid, int32_t arg, const UdpPeer::Send& send) {
    // Static, so the count survives from one datagram to the next: the first is dropped and the
    // second, the resend with the same id, gets the answer.
    static int seen = 0;
    if (++seen % 2 == 0) send(ReplyFrame(xid, arg).bytes);  // only the resend is answered
  });
  RpcClient* cl = UdpClient(peer.Port(), 100);
  Call c = CallInt(cl, 77, 2000);
  EXPECT_EQ(c.status, RPC_SUCCESS);
  EXPECT_EQ(c.result, 77);
  // The retry is 100 ms, so an answer before about 90 ms could not have come from the resend; 10
  // ms are left for clock rounding.
  EXPECT_GE(c.ms, 90);
  clnt_destroy(cl);
}

TEST(UdpClient, StrayFloodDoesNotPassTheDeadline) {
  UdpPeer peer([](int64_t, uint32_t, int32_t, const UdpPeer::Send&) {});
  // A stray every 2 ms keeps the socket readable, so the client's poll seldom runs into its own
  // time out. The call can then end only if the deadline is also checked after a rejected
  // datagram.
  peer.Flood(2);
  RpcClient* cl = UdpClient(peer.Port(), 10000);  // no resend within the call
  Call c = CallInt(cl, 1, 500);
  EXPECT_EQ(c.status, RPC_TIMEDOUT);
  EXPECT_LT(c.ms, 500 + kSlackMs);
  clnt_destroy(cl);
}

TEST(UdpClient, ZeroTotalSendsAndAnswersTimedOutAtOnce) {
  UdpPeer peer([](int64_t, uint32_t, int32_t, const UdpPeer::Send&) {});
  RpcClient* cl = UdpClient(peer.Port(), 100);
  timeval zero{0, 0};
  ASSERT_TRUE(clnt_control(cl, CLSET_TIMEOUT, &zero));  // replaces the call's own
  // The 5000 ms passed here must lose against the zero set through clnt_control; if it won, the
  // call would last far beyond the 100 ms allowed below.
  Call c = CallInt(cl, 1, 5000);
  EXPECT_EQ(c.status, RPC_TIMEDOUT);
  EXPECT_LT(c.ms, 100);
  // The call returns without waiting for the peer, so the datagram may still be unread at that
  // moment. Once it has arrived, the count of one shows that no resend was made.
  EXPECT_TRUE(test::WaitFor([&] { return !peer.Arrivals().empty(); }, 10000));
  EXPECT_EQ(peer.Arrivals().size(), 1u);
  timeval got{};
  ASSERT_TRUE(clnt_control(cl, CLGET_RETRY_TIMEOUT, &got));
  // The retry of 100 ms given at creation comes back as 100000 microseconds.
  EXPECT_EQ(got.tv_usec, 100000);
  sockaddr_in server{};
  ASSERT_TRUE(clnt_control(cl, CLGET_SERVER_ADDR, &server));
  EXPECT_EQ(server.sin_port, peer.Port());
  // An unknown request is refused with false.
  EXPECT_FALSE(clnt_control(cl, 99, &got));
  clnt_destroy(cl);
}

// --- TCP against this system's own server, run by svc_run in a thread ----------------------

int32_t g_calls = 0;

// Procedure 1 counts the call and answers ten times its argument, procedure 2 reports the count
// without adding to it, and other numbers are refused. It runs on the service loop's thread, so
// tests read g_calls through procedure 2 and not directly.
void CountDispatch(SvcRequest* rq, SvcTransport* xprt) {
  if (rq->rq_proc == 1) {
    int32_t v = 0;
    // Arguments that cannot be decoded get an error reply and leave the counter alone.
    if (!svc_getargs(xprt, XdrProc<xdr_int>, &v)) {
      svcerr_decode(xprt);
      return;
    }
    ++g_calls;
    int32_t r = v * 10;
    svc_sendreply(xprt, XdrProc<xdr_int>, &r);
  } else if (rq->rq_proc == 2) {
    svc_sendreply(xprt, XdrProc<xdr_int>, &g_calls);
  } else {
    svcerr_noproc(xprt);
  }
}

class TcpAgainstOurServer : public ::testing::Test {
 protected:
  // The order matters: old registrations go first, the counter is cleared while no loop is
  // running, and the listener must exist and have filled in port_ before the loop starts serving.
  void SetUp() override {
    svc_ResetServices();
    g_calls = 0;
    ASSERT_NE(test::LoopbackListener(NET_TCP, kProg, 1, CountDispatch, &port_), nullptr);
    ASSERT_TRUE(loop_.Start(kLoopStartMs));
  }
  void TearDown() override { loop_.Stop(); }
  uint16_t port_ = 0;
  test::SvcLoopThread loop_;
};

TEST_F(TcpAgainstOurServer, BatchedCallsAnswerZeroAndTravelWithTheNext) {
  sockaddr_in a = test::LoopbackNet(port_);
  int sock = -1;
  RpcClient* cl = clnttcp_create(&a, kProg, 1, &sock, 0, 0);
  ASSERT_NE(cl, nullptr) << clnt_spcreateerror("create");
  timeval zero{0, 0};
  for (int32_t v : {1, 2, 3}) {
    // No result decoder and a zero time out make this a batched call: it reports success without
    // waiting for a reply.
    EXPECT_EQ(clnt_call(cl, 1, XdrProc<xdr_int>, &v, nullptr, nullptr, zero), RPC_SUCCESS);
  }
  int32_t count = -1;
  // This call waits, so it pushes out what was batched before it. The server takes the calls of
  // one connection in order, so by the time it answers it has counted all three.
  EXPECT_EQ(clnt_call(cl, 2, xdr_void, nullptr, XdrProc<xdr_int>, &count, clnt_MsTimeval(2000)),
            RPC_SUCCESS);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(CallInt(cl, 4, 2000).result, 40);
  EXPECT_EQ(clnt_call(cl, 9, xdr_void, nullptr, xdr_void, nullptr, clnt_MsTimeval(2000)),
            RPC_PROCUNAVAIL);
  clnt_destroy(cl);
}

TEST_F(TcpAgainstOurServer, PipelinedCallsKeepTheirRepliesApart) {
  sockaddr_in a = test::LoopbackNet(port_);
  int sock = -1;
  RpcClient* cl = clnttcp_create(&a, kProg, 1, &sock, 0, 0);
  ASSERT_NE(cl, nullptr) << clnt_spcreateerror("create");
  ASSERT_TRUE(clnt_CanPipeline(cl));
  timeval wait = clnt_MsTimeval(2000);
  // clnt_receive takes no time out of its own, so the wait is set on the client beforehand.
  ASSERT_TRUE(clnt_control(cl, CLSET_TIMEOUT, &wait));
  // A call whose reply nobody reads, then two in one write read in turn: each reply is
  // its own call's, and the unread one is passed over.
  uint32_t unread = 0, first = 0, second = 0;
  int32_t v1 = 1, v2 = 2, v3 = 3;
  ASSERT_EQ(clnt_send(cl, 1, XdrProc<xdr_int>, &v1, 1, &unread), RPC_SUCCESS);
  // The 0 holds this call back and the 1 on the next one lets both go, which gives the single
  // write with two calls.
  ASSERT_EQ(clnt_send(cl, 1, XdrProc<xdr_int>, &v2, 0, &first), RPC_SUCCESS);
  ASSERT_EQ(clnt_send(cl, 1, XdrProc<xdr_int>, &v3, 1, &second), RPC_SUCCESS);
  EXPECT_TRUE(unread != first && first != second);
  int32_t r = 0;
  // The reply to v1, 10, is first on the connection. The receive must discard it by its id and go
  // on to 20, the reply to v2.
  ASSERT_EQ(clnt_receive(cl, first, XdrProc<xdr_int>, &r), RPC_SUCCESS);
  EXPECT_EQ(r, 20);
  ASSERT_EQ(clnt_receive(cl, second, XdrProc<xdr_int>, &r), RPC_SUCCESS);
  EXPECT_EQ(r, 30);
  // A sent call left unread, then a plain call: the plain call gets its own reply.
  ASSERT_EQ(clnt_send(cl, 1, XdrProc<xdr_int>, &v1, 1, &unread), RPC_SUCCESS);
  int32_t count = -1;
  EXPECT_EQ(clnt_call(cl, 2, xdr_void, nullptr, XdrProc<xdr_int>, &count, wait), RPC_SUCCESS);
  // The server handled 1, 2, 3 and the repeated 1. Calls whose replies nobody reads are still
  // executed and counted.
  EXPECT_EQ(count, 4);
  clnt_destroy(cl);
}

TEST_F(TcpAgainstOurServer, ClientForAddressUsesTheSettings) {
  NetAddr a;
  net_AddrInit(&a, NET_TCP);
  net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), port_);
  int sock = -1;
  RpcClient* cl = clnt_CreateForAddr(&a, kProg, 1, &sock);
  ASSERT_NE(cl, nullptr);
  timeval tv{};
  ASSERT_TRUE(clnt_control(cl, CLGET_TIMEOUT, &tv));
  EXPECT_EQ(clnt_TimevalMs(tv), ut_TimeoutMs(120000));  // ReceiveTimeout
  EXPECT_EQ(CallInt(cl, 5, 0).result, 50);              // the call's own zero is replaced
  clnt_destroy(cl);
  net_AddrInit(&a, NET_UDP);
  net_AddrSetIp(&a, htonl(INADDR_LOOPBACK), port_);
  // The earlier create may have stored its descriptor here, and clnt_destroy has ended that
  // client; -1 asks for a fresh socket. No call is made on the UDP client, so nothing has to
  // listen on that port.
  sock = -1;
  // A caller's own setting replaces ReceiveTimeout; its value is read, not the fallback.
  cl = clnt_CreateForAddr(&a, kProg, 1, &sock, ClntTimeoutSetting{NC_BrokerTimeout, 7});
  ASSERT_NE(cl, nullptr);
  ASSERT_TRUE(clnt_control(cl, CLGET_TIMEOUT, &tv));
  EXPECT_EQ(clnt_TimevalMs(tv), ut_TimeoutMs(30000));  // BrokerTimeout
  ASSERT_TRUE(clnt_control(cl, CLGET_RETRY_TIMEOUT, &tv));
  EXPECT_EQ(clnt_TimevalMs(tv), ut_TimeoutMs(5000));  // RetryTimeout
  clnt_destroy(cl);
}

// --- TCP against misbehaving peers --------------------------------------------------------

class TcpPeer {
 public:
  explicit TcpPeer(std::function<void(int conn)> behave) : behave_(std::move(behave)) {
    sock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = test::LoopbackNet(0);
    ::bind(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(sock_, 4);
    thread_ = std::thread([this] {
      pollfd p{sock_, POLLIN, 0};
      // The bounded wait lets the thread finish, and the destructor's join return, even if no
      // client ever connects.
      if (::poll(&p, 1, static_cast<int>(kPeerLifeMs)) <= 0) return;
      int c = ::accept(sock_, nullptr, nullptr);
      if (c < 0) return;
      behave_(c);
      ::close(c);
    });
  }
  // There is no stop flag: the join waits for the behaviour to end by itself, so each one passed
  // in must bound its own waits and loops.
  ~TcpPeer() {
    thread_.join();
    ::close(sock_);
  }
  uint16_t Port() const { return BoundPort(sock_); }

 private:
  std::function<void(int)> behave_;
  int sock_ = -1;
  std::thread thread_;
};

RpcClient* TcpClient(uint16_t port) {
  sockaddr_in a = test::LoopbackNet(port);
  int sock = -1;
  return clnttcp_create(&a, kProg, 1, &sock, 0, 0);
}

TEST(TcpClient, PeerClosingMidCallIsConnectionReset) {
  // Reading the complete call first makes the close fall into the client's wait for the reply
  // rather than into its send, hence RPC_CANTRECV below.
  TcpPeer peer([](int c) { test::ReadRecord(c, 2000); });
  RpcClient* cl = TcpClient(peer.Port());
  ASSERT_NE(cl, nullptr);
  Call c = CallInt(cl, 1, 3000);
  EXPECT_EQ(c.status, RPC_CANTRECV);
  rpc_err e;
  clnt_geterr(cl, &e);
  // Error codes are kept as Winsock numbers whatever the system's own errno is; 10054 is the
  // connection reset that the text below spells out.
  EXPECT_EQ(e.re_errno, 10054);
  EXPECT_STREQ(clnt_sperror(cl, "x"),
               "x: RPC: Unable to receive; errno = Connection reset by peer\n");
  clnt_destroy(cl);
}

TEST(TcpClient, StaleReplyRecordIsSkipped) {
  TcpPeer peer([](int c) {
    std::vector<char> call = test::ReadRecord(c, 2000);
    if (call.size() < 44) return;
    uint32_t xid = WordAt(call, 0);
    int32_t arg = static_cast<int32_t>(WordAt(call, 10));
    // Both records go out in one send, so the client may find them in a single read. It has to
    // step over the whole record with id xid + 7 and then decode the next one, 41 + 1 = 42.
    std::vector<char> out = ReplyFrame(xid + 7, -1).Record();
    std::vector<char> good = ReplyFrame(xid, arg + 1).Record();
    out.insert(out.end(), good.begin(), good.end());
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    test::ReadRecord(c, 500);  // until the client is gone
  });
  RpcClient* cl = TcpClient(peer.Port());
  ASSERT_NE(cl, nullptr);
  Call c = CallInt(cl, 41, 3000);
  EXPECT_EQ(c.status, RPC_SUCCESS);
  EXPECT_EQ(c.result, 42);
  clnt_destroy(cl);
}

TEST(TcpClient, TimeOutBoundsTheWholeCall) {
  // Declared before the peer so that it is destroyed after it: the peer's thread reads this flag
  // until the destructor has joined it.
  std::atomic<bool> done{false};
  TcpPeer peer([&done](int c) {
    std::vector<char> call = test::ReadRecord(c, 2000);
    Frame mark;
    // The high bit marks the last fragment and the low bits promise 100 bytes. At one byte per 20
    // ms that takes about 2 s, well past the 300 ms of the call, while each single read succeeds.
    // A time out restarted by every read would not fire in time.
    mark.Word(0x80000000u | 100);  // a record that never completes, one byte at a time
    ::send(c, mark.bytes.data(), 4, MSG_NOSIGNAL);
    for (int i = 0; i < 100 && !done; ++i) {
      char b = 0;
      if (::send(c, &b, 1, MSG_NOSIGNAL) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the peer's own slowness
    }
  });
  RpcClient* cl = TcpClient(peer.Port());
  ASSERT_NE(cl, nullptr);
  Call c = CallInt(cl, 1, 300);
  // Lets the peer leave its loop early, so the join at the end of the test is short.
  done = true;
  EXPECT_EQ(c.status, RPC_TIMEDOUT);
  EXPECT_LT(c.ms, 300 + kSlackMs);
  clnt_destroy(cl);
}

TEST(TcpClient, RefusedConnectIsASystemError) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = test::LoopbackNet(0);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Binding and then closing yields a port number that was free a moment ago, so connecting to it
  // is refused.
  uint16_t port = BoundPort(s);
  ::close(s);  // nobody listens there now
  int sock = -1;
  a = test::LoopbackNet(port);
  EXPECT_EQ(clnttcp_create(&a, kProg, 1, &sock, 0, 0), nullptr);
  // A failed create must leave the caller's descriptor as it was, or the caller might close a
  // socket it does not have.
  EXPECT_EQ(sock, -1);
  EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
  EXPECT_EQ(rpc_createerr.cf_error.re_errno, 10061);
  EXPECT_STREQ(clnt_spcreateerror("broker"),
               "broker: RPC: Remote system error - Connection refused\n");
}

TEST(ClientForAddress, KindsWithoutAClient) {
  NetAddr a;
  int sock = -1;
  // Address kinds for which no client exists must fail at creation with a null pointer and
  // RPC_UNKNOWNPROTO in rpc_createerr.
  for (int32_t kind : {int32_t{NET_NONE}, int32_t{NET_IPX}, int32_t{9}}) {
    net_AddrInit(&a, kind);
    EXPECT_EQ(clnt_CreateForAddr(&a, kProg, 1, &sock), nullptr);
    EXPECT_EQ(rpc_createerr.cf_stat, RPC_UNKNOWNPROTO);
  }
}

// --- texts --------------------------------------------------------------------------------

TEST(ClientTexts, StatusAndAuthenticationTexts) {
  EXPECT_STREQ(clnt_sperrno(0), "RPC: Success");
  EXPECT_STREQ(clnt_sperrno(5), "RPC: Timed out");
  // 17 is the last status with a text of its own; 18 and -1 check the lookup just past either end
  // of the known range.
  EXPECT_STREQ(clnt_sperrno(17), "RPC: Unknown protocol");
  EXPECT_STREQ(clnt_sperrno(18), "RPC: (unknown error code)");
  EXPECT_STREQ(clnt_sperrno(-1), "RPC: (unknown error code)");
  EXPECT_STREQ(clnt_autherrmsg(2), "Server rejected credential");
  // An unknown code gives null here, so the formatter has to supply a text itself, as the case
  // with reason 42 below shows.
  EXPECT_EQ(clnt_autherrmsg(8), nullptr);

  struct Case {
    rpc_err err;
    const char* text;
  };
  // Fills every field, whichever the status uses. This works because rpc_err holds them side by
  // side, and it shows that the status alone decides which are printed.
  auto err = [](int32_t st, int32_t code, int32_t why, uint32_t lo, uint32_t hi) {
    rpc_err e;
    e.re_status = st;
    e.re_errno = code;
    e.re_why = why;
    e.re_vers.low = lo;
    e.re_vers.high = hi;
    return e;
  };
  // Besides the plain texts the rows cover the fallbacks: error 99999 has no name and prints its
  // number, version 4294967295 must come out unsigned, status 12 ignores its error 5, and the
  // unknown status 40 prints the two version fields as s1 and s2.
  const Case cases[] = {
      {err(3, 10061, 0, 0, 0), "p: RPC: Unable to send; errno = Connection refused\n"},
      {err(4, 99999, 0, 0, 0), "p: RPC: Unable to receive; errno = Error 99999\n"},
      {err(6, 0, 0, 2, 2),
       "p: RPC: Incompatible versions of RPC; low version = 2, high "
       "version = 2\n"},
      {err(9, 0, 0, 1, 4294967295u),
       "p: RPC: Program/version mismatch; low version = 1, "
       "high version = 4294967295\n"},
      {err(7, 0, 1, 0, 0), "p: RPC: Authentication error; why = Invalid client credential\n"},
      {err(7, 0, 42, 0, 0),
       "p: RPC: Authentication error; why = (unknown authentication "
       "error - 42)\n"},
      {err(12, 5, 0, 0, 0), "p: RPC: Remote system error\n"},
      {err(40, 0, 0, 7, 8), "p: RPC: (unknown error code); s1 = 7, s2 = 8\n"},
  };
  for (const Case& c : cases) EXPECT_STREQ(clnt_SpErrorOf(c.err, "p"), c.text);

  // rpc_createerr keeps what earlier failures left in it, so it is cleared before the fields of
  // this case are set.
  rpc_createerr = RpcCreateError{};
  rpc_createerr.cf_stat = RPC_PMAPFAILURE;
  // For a port mapper failure the text names the inner status after the dash, that is, why asking
  // the port mapper failed.
  rpc_createerr.cf_error.re_status = RPC_TIMEDOUT;
  EXPECT_STREQ(clnt_spcreateerror("q"), "q: RPC: Port mapper failure - RPC: Timed out");
}

TEST(ClientTexts, LongPrefixIsCut) {
  std::string prefix(1000, 'p');
  rpc_err e;
  e.re_status = RPC_CANTSEND;
  e.re_errno = 10054;
  const char* t = clnt_SpErrorOf(e, prefix.c_str());
  // The limit is 255 characters in total. A prefix of 1000 uses it up, so the status text is lost
  // and the beginning of the prefix stays.
  EXPECT_EQ(std::strlen(t), 255u);
  EXPECT_EQ(std::string(t, 10), std::string(10, 'p'));
  rpc_createerr.cf_stat = RPC_SYSTEMERROR;
  EXPECT_EQ(std::strlen(clnt_spcreateerror(prefix.c_str())), 255u);
}

}  // namespace
}  // namespace vtr
