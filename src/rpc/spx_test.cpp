// spx_test.cpp - RPC over the emulated SPX network: this system's SPX listener and client
// between two emulated machines, the caller's IPX address, peers that close or stall in
// the middle of a call, refused connects, and the kinds without a client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/testing/ipx_fixture.h"
#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "rpc/svc.h"
#include "rpc/svc_testutil.h"
#include "rpc/transport.h"

namespace vtr {
namespace {

constexpr uint32_t kSpxProg = 0x20000C12;
constexpr int kPeerMs = 5000;  // an in-test peer or server answers within this
constexpr int64_t kCallMs = 3000;

// Written on the server loop's thread before the reply leaves and read by the test after its call
// returned, so it holds the caller of the last answered call.
NetAddr g_caller;

// Procedure 1 answers its argument plus one, so 41 comes back as 42; any other procedure or an
// undecodable argument gets an RPC error reply.
void EchoDispatch(SvcRequest* rq, SvcTransport* xprt) {
  if (rq->rq_proc != 1) {
    svcerr_noproc(xprt);
    return;
  }
  int32_t v = 0;
  if (!svc_getargs(xprt, XdrProc<xdr_int>, &v)) {
    svcerr_decode(xprt);
    return;
  }
  net_GetCallerAddr(&g_caller, xprt);
  int32_t r = v + 1;
  svc_sendreply(xprt, XdrProc<xdr_int>, &r);
}

int32_t CallInt(RpcClient* cl, int32_t v, int32_t* result) {
  return clnt_call(cl, 1, XdrProc<xdr_int>, &v, XdrProc<xdr_int>, result, clnt_MsTimeval(kCallMs));
}

// The service and transport tables belong to the process, not to the fixture, so TearDown must
// empty them before the next test.
class SpxRpc : public IpxFolderFixture {
 protected:
  // The server "machine" A serves kSpxProg on an SPX listener; the loop runs in a thread.
  void StartServer() {
    svc_ResetServices();
    UseNode(kNodeA);
    net_AddrInit(&server_, NET_SPX);
    int sock = -1;
    ASSERT_NE(svc_CreateListener(&server_, &sock, kSpxProg, 1, EchoDispatch), nullptr);
    // Creates the wake event before the thread starts, because svc_Stop signals it only if it
    // already exists.
    svc_WakeFd();
    loop_ = std::thread([] { svc_run(); });
    // An ASSERT that fails above returns before this, so TearDown never joins a thread that was
    // not started.
    running_ = true;
  }
  void TearDown() override {
    if (running_) {
      // The loop has to end first: the transport table has no lock, and svc_DestroyAll would
      // change it under a running svc_RunOnce.
      svc_Stop();
      loop_.join();
      svc_DestroyAll();
      svc_ResetServices();
    }
    IpxFolderFixture::TearDown();
  }
  NetAddr server_;
  std::thread loop_;
  bool running_ = false;
};

TEST_F(SpxRpc, CallsTravelBetweenTwoMachinesAndTheCallerIsItsIpxAddress) {
  StartServer();
  EXPECT_GE(ntohs(server_.port), IPX_DYNAMIC_LOW);
  uint8_t net[4], nodeA[6];
  ASSERT_EQ(ipx_local_address(net, nodeA), 0);
  EXPECT_EQ(std::memcmp(server_.node, nodeA, 6), 0);  // the bound address, not 0/0

  UseNode(kNodeB);
  int sock = -1;
  RpcClient* cl = clnt_CreateForAddr(&server_, kSpxProg, 1, &sock);
  ASSERT_NE(cl, nullptr) << clnt_spcreateerror("spx");
  int32_t result = 0;
  ASSERT_EQ(CallInt(cl, 41, &result), RPC_SUCCESS);
  EXPECT_EQ(result, 42);
  ASSERT_EQ(CallInt(cl, 1, &result), RPC_SUCCESS);  // the connection stays
  EXPECT_EQ(result, 2);

  NetAddr clientAddr;
  ASSERT_EQ(net_GetLocalAddrOfSocket(sock, &clientAddr), 0);
  // net_GetCallerAddr maps an address of family NET_AF_IPX to NET_IPX, so the SPX connection does
  // not show in the kind.
  EXPECT_EQ(g_caller.kind, NET_IPX);
  EXPECT_EQ(std::memcmp(g_caller.node, clientAddr.node, 6), 0);
  EXPECT_EQ(g_caller.port, clientAddr.port);
  uint8_t nodeB[6];
  ipx_local_address(net, nodeB);
  EXPECT_EQ(std::memcmp(g_caller.node, nodeB, 6), 0);

  SockaddrIpx got{};
  ASSERT_TRUE(clnt_control(cl, CLGET_SERVER_ADDR, &got));
  EXPECT_EQ(got.family, NET_AF_IPX);
  EXPECT_EQ(got.socket, server_.port);
  clnt_destroy(cl);
}

TEST_F(SpxRpc, StalledRecordDropsTheConnection) {
  // The scale works as a percentage, 35 s * 2 / 100 = 0.7 s, which fits well inside the kPeerMs
  // that the poll below allows.
  test::ScopedTimeoutScale fast(2);  // 35 s become 0.7 s
  StartServer();
  UseNode(kNodeB);
  int raw = ipx_socket(IPX_PROTO_SPXII);
  SockaddrIpx to;
  sockaddr_storage ss;
  net_AddrToSockaddr(server_, &ss, nullptr);
  std::memcpy(&to, &ss, sizeof to);
  ASSERT_EQ(ipx_connect(raw, to, kPeerMs), 0);
  std::vector<char> rec = test::Frame::Call(7, kSpxProg, 1, 1).Word(5).Record();
  // Without its last two bytes the record stays incomplete, so the server waits for the rest until
  // its stall time-out.
  ASSERT_EQ(::send(raw, rec.data(), rec.size() - 2, MSG_NOSIGNAL),
            static_cast<ssize_t>(rec.size() - 2));  // never whole
  pollfd p{raw, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kPeerMs), 1);
  char b;
  EXPECT_EQ(::recv(raw, &b, 1, 0), 0);  // closed by the server
  ipx_close(raw);
}

// An SPX peer in a thread that accepts one connection and runs `behave` on it.
class SpxPeer {
 public:
  // The socket listens before the constructor returns, so a client may connect even if the thread
  // has not reached its poll yet. The thread keeps a pointer to this object, which therefore must
  // not move.
  template <class F>
  explicit SpxPeer(F behave) {
    listen_ = ipx_socket(IPX_PROTO_SPXII);
    SockaddrIpx any{};
    any.family = NET_AF_IPX;
    ipx_bind(listen_, any);
    ipx_listen(listen_, 1);
    ipx_getsockname(listen_, &addr_);
    thread_ = std::thread([this, behave] {
      pollfd p{listen_, POLLIN, 0};
      // Gives up after kPeerMs without a client, so the join in the destructor does not wait
      // forever for one.
      if (::poll(&p, 1, kPeerMs) != 1) return;
      SockaddrIpx peer;
      int c = ipx_accept(listen_, &peer);
      if (c < 0) return;
      behave(c);
      ipx_close(c);
    });
  }
  ~SpxPeer() {
    // Joined before the close, since the thread may still poll and accept on listen_.
    thread_.join();
    ipx_close(listen_);
  }
  NetAddr Address() const {
    NetAddr a;
    // The family NET_AF_IPX serves both IPX kinds, so NET_SPX has to be named here for the address
    // to mean a stream peer.
    net_SockaddrToAddr(reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_, NET_SPX, &a);
    return a;
  }

 private:
  int listen_ = -1;
  SockaddrIpx addr_{};
  std::thread thread_;
};

TEST_F(SpxRpc, PeerClosingMidCallIsConnectionReset) {
  // Reading the whole call first lets the client's send succeed, so the close is met while it
  // waits for the reply.
  SpxPeer peer([](int c) { test::ReadRecord(c, kPeerMs); });
  UseNode(kNodeB);
  NetAddr to = peer.Address();
  int sock = -1;
  RpcClient* cl = clnt_CreateForAddr(&to, kSpxProg, 1, &sock);
  ASSERT_NE(cl, nullptr) << clnt_spcreateerror("spx");
  int32_t result = 0;
  EXPECT_EQ(CallInt(cl, 1, &result), RPC_CANTRECV);
  EXPECT_STREQ(clnt_sperror(cl, "x"),
               "x: RPC: Unable to receive; errno = Connection reset by peer\n");
  clnt_destroy(cl);
}

TEST_F(SpxRpc, UnboundAddressIsRefusedAndKindsWithoutAClientAreUnknownProtocols) {
  NetAddr nobody;
  net_AddrInit(&nobody, NET_SPX);
  nobody.port = htons(0x5555);
  int sock = -1;
  EXPECT_EQ(clnt_CreateForAddr(&nobody, kSpxProg, 1, &sock), nullptr);
  EXPECT_EQ(sock, -1);
  EXPECT_EQ(rpc_createerr.cf_stat, RPC_SYSTEMERROR);
  EXPECT_STREQ(clnt_spcreateerror("broker"),
               "broker: RPC: Remote system error - Connection refused\n");

  for (int32_t kind : {int32_t{NET_IPX}, int32_t{NET_NONE}, int32_t{9}}) {
    rpc_createerr = RpcCreateError{};
    // If an unsupported kind left rpc_createerr untouched, the text below would report this
    // time-out instead.
    rpc_createerr.cf_stat = RPC_TIMEDOUT;  // an earlier, unrelated failure
    NetAddr a;
    net_AddrInit(&a, kind);
    EXPECT_EQ(clnt_CreateForAddr(&a, kSpxProg, 1, &sock), nullptr);
    EXPECT_STREQ(clnt_spcreateerror("x"), "x: RPC: Unknown protocol");
  }
}

TEST_F(SpxRpc, DatagramsAndBroadcastThroughTheSocketLayer) {
  UseNode(kNodeA);
  int receiver = -1;
  NetAddr at;
  net_AddrInit(&at, NET_IPX);
  at.port = htons(0x0452);
  ASSERT_EQ(net_Bind(&receiver, &at, 0), 0);
  UseNode(kNodeB);
  NetAddr everyone;
  net_AddrInit(&everyone, NET_IPX);
  std::memset(everyone.node, 0xFF, 6);
  everyone.port = htons(0x0452);
  EXPECT_EQ(net_SendTo(everyone, -1, "abcd", 4), 4);  // its own socket allows broadcasts
  pollfd p{receiver, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, kPeerMs), 1);
  char buf[16];
  NetAddr from;
  EXPECT_EQ(net_RecvFrom(receiver, buf, sizeof buf, 0, &from), 4);
  EXPECT_EQ(from.kind, NET_IPX);
  uint8_t net[4], nodeB[6];
  ipx_local_address(net, nodeB);
  // The datagram carries node B's address although the test bound no socket there itself.
  EXPECT_EQ(std::memcmp(from.node, nodeB, 6), 0);
  EXPECT_EQ(std::memcmp(from.net, net, 4), 0);
  net_Close(receiver);
}

}  // namespace
}  // namespace vtr
