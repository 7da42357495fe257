// spx_system_test.cpp - the real vtrbroker on the emulated IPX/SPX network: a broker
// "machine" (node A) and this test as a client "machine" (node B) share one private folder.
// SAP advertising (start-up, periodic, going down) and SAP answers, connects over SPX to a
// real agent, the caller named from the HostFile, SPX alone, a taken BrokerPort, a planted
// lock link (SPX not served, TCP goes on), and attacks on the listening process: malformed, oversize and spoofed SAP datagrams and
// malformed SPX records.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "broker/sap.h"
#include "broker_harness.h"
#include "platform/ipx.h"
#include "platform/testing/ipx_fixture.h"
#include "rpc/clnt.h"
#include "rpc/netaddr.h"
#include "rpc/svc_testutil.h"

namespace vtr {
namespace {

constexpr int kWaitMs = 10000 * bt::kSanitizerSlowdown;  // what is on its way arrives in this
constexpr int kQuietMs = 500;  // no answer within this counts as none
constexpr uint16_t kServiceType = 0x321F;

NetAddr SapEveryone() {
  NetAddr a;
  net_AddrInit(&a, NET_IPX);
  std::memset(a.node, 0xFF, 6);
  a.port = htons(kSapSocketNumber);
  return a;
}

// A datagram socket of this "machine" (whatever node is in force), bound to `socket`.
int Datagram(uint16_t socket = 0) {
  int sock = -1;
  NetAddr at;
  net_AddrInit(&at, NET_IPX);
  at.port = htons(socket);
  if (net_Bind(&sock, &at, 0) != 0) return -1;
  net_SetBroadcast(sock);
  return sock;
}

// The next datagram within ms: its bytes (empty on silence) and sender.
std::vector<uint8_t> Receive(int sock, int ms, NetAddr* from) {
  pollfd p{sock, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return {};
  std::vector<uint8_t> buf(4096);
  long n = net_RecvFrom(sock, buf.data(), buf.size(), 0, from);
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// A SAP response of the broker: its fields.
struct Advert {
  uint16_t type = 0, hops = 0;
  std::string name;
  NetAddr spx;
};

bool ParseAdvert(const std::vector<uint8_t>& d, Advert* a) {
  if (d.size() != kSapPacketSize || d[0] != 0 || d[1] != 2) return false;
  a->type = static_cast<uint16_t>(d[2] << 8 | d[3]);
  a->name.assign(reinterpret_cast<const char*>(&d[4]), strnlen(reinterpret_cast<const char*>(&d[4]), 48));
  net_AddrInit(&a->spx, NET_SPX);
  std::memcpy(a->spx.net, &d[52], 4);
  std::memcpy(a->spx.node, &d[56], 6);
  std::memcpy(&a->spx.port, &d[62], 2);
  a->hops = static_cast<uint16_t>(d[64] << 8 | d[65]);
  return true;
}

constexpr uint8_t kQuery[4] = {0x00, 0x01, 0x32, 0x1F};

// Asks for the broker's type until an answer comes (the reply thread may still be binding).
bool AskUntilAnswered(int sock, Advert* advert, NetAddr* from) {
  return bt::WaitFor(
      [&] {
        net_SendTo(SapEveryone(), sock, kQuery, sizeof kQuery);
        return ParseAdvert(Receive(sock, kQuietMs, from), advert);
      },
      kWaitMs);
}

class SpxBrokerTest : public IpxFolderFixture {
 protected:
  // The broker runs as node A with these [Protocol SPX] lines; the test then is node B.
  bool StartBroker(const std::string& spxLines, const std::string& protocols = "TCP,SPX",
                   bool expectStart = true) {
    bt::Rulebook book;
    book.requestBroker = "Protocols = " + protocols + "\n";
    book.mappings = "test = accept Test Agent\n";
    book.sections = "[Test Agent]\nProgram = " + bt::ProgramPath("test_agent") +
                    "\n\n[Protocol SPX]\nHostFile = " + broker_.Dir() + "/hosts.ipx\n" + spxLines;
    bt::WriteFile(broker_.Dir() + "/hosts.ipx",
                  std::string("# emulated machines\n00000000.") + kNodeB + " clientb\n");
    UseNode(kNodeA);  // inherited by the broker and its agents
    bool started = broker_.Start(book, 5, {}, expectStart);
    UseNode(kNodeB);
    return started;
  }
  bt::Broker broker_;
};

TEST_F(SpxBrokerTest, SapQueryFindsTheBrokerAndAConnectOverSpxReachesItsAgent) {
  ASSERT_TRUE(StartBroker("SAPServiceName = BrokerA\nSAPReplyService = Yes\n"))
      << broker_.Output() << broker_.Log();
  ASSERT_TRUE(broker_.WaitLog("started SAP reply service", kWaitMs)) << broker_.Log();
  int sock = Datagram();
  ASSERT_GE(sock, 0);
  Advert advert;
  NetAddr from;
  ASSERT_TRUE(AskUntilAnswered(sock, &advert, &from)) << broker_.Log();
  EXPECT_EQ(advert.name, "BROKERA");
  EXPECT_EQ(advert.type, kServiceType);
  EXPECT_EQ(advert.hops, 1);
  uint8_t net[4], nodeA[6];
  UseNode(kNodeA);
  ipx_local_address(net, nodeA);
  UseNode(kNodeB);
  EXPECT_EQ(std::memcmp(advert.spx.node, nodeA, 6), 0);  // the bound address, never 0/0
  EXPECT_EQ(std::memcmp(advert.spx.net, net, 4), 0);
  EXPECT_EQ(ntohs(advert.spx.port), 60001);
  EXPECT_EQ(std::memcmp(from.node, nodeA, 6), 0);  // sent by the broker's own machine
  EXPECT_TRUE(broker_.WaitLog("sending SAP reply to 00000001:00A0C9000B02", kWaitMs));

  // A query for all types is answered too.
  const uint8_t all[4] = {0x00, 0x01, 0xFF, 0xFF};
  net_SendTo(SapEveryone(), sock, all, sizeof all);
  EXPECT_TRUE(ParseAdvert(Receive(sock, kWaitMs, &from), &advert));

  bt::Client client;
  ASSERT_TRUE(client.OpenAt(advert.spx)) << clnt_spcreateerror("spx");
  bt::ConnectRequest rq;
  rq.domain = "test";
  bt::ConnectOutcome out = client.Connect(rq);
  ASSERT_TRUE(out.called);
  ASSERT_EQ(out.status, 0) << out.message << broker_.Log();
  ASSERT_NE(out.port, 0);
  NetAddr agent = advert.spx;
  agent.port = htons(out.port);  // the agent's SPX socket on the broker's machine
  int32_t code = -1;
  uint32_t cursor = 0;
  ASSERT_EQ(bt::AgentCursorCallAt(agent, out.agentConnection, &code, &cursor), 0);
  EXPECT_EQ(code, 0);
  // The caller is named from the broker's HostFile.
  EXPECT_TRUE(broker_.WaitLog("clientb called", kWaitMs)) << broker_.Log();
  int32_t status = -1;
  ASSERT_TRUE(client.Release(out.connectionId, &status));
  EXPECT_EQ(status, 0);
  client.Close();
  net_Close(sock);
}

TEST_F(SpxBrokerTest, BroadcastsAtStartAndGoingDownWithoutTheReplyService) {
  UseNode(kNodeB);
  int listener = Datagram(kSapSocketNumber);  // another machine's SAP socket
  ASSERT_GE(listener, 0);
  ASSERT_TRUE(StartBroker("SAPServiceName = db1.example.org\nSAPInterval = 5\n"))
      << broker_.Log();
  NetAddr from;
  Advert advert;
  ASSERT_TRUE(ParseAdvert(Receive(listener, kWaitMs, &from), &advert))
      << broker_.Log() << broker_.Output();
  EXPECT_EQ(advert.name, "DB1.EXAMPLE.ORG");
  EXPECT_EQ(advert.hops, 1);
  EXPECT_TRUE(broker_.WaitLog("started advertising SAP service DB1.EXAMPLE.ORG, type 0x321F"));
  // Nobody answers queries now: a query goes unanswered.
  int asker = Datagram();
  net_SendTo(SapEveryone(), asker, kQuery, sizeof kQuery);
  EXPECT_TRUE(Receive(asker, kQuietMs, &from).empty());
  net_Close(asker);
  while (!Receive(listener, 0, &from).empty()) {
  }
  EXPECT_EQ(broker_.Stop(), 0);
  bool down = false;
  for (int i = 0; i < 4 && !down; ++i) {
    std::vector<uint8_t> d = Receive(listener, kWaitMs, &from);
    down = ParseAdvert(d, &advert) && advert.hops == kSapHopsDown;
  }
  EXPECT_TRUE(down) << broker_.Log();
  net_Close(listener);
}

TEST_F(SpxBrokerTest, SpxAloneHasNoTcpListenerNorWatchdog) {
  ASSERT_TRUE(StartBroker("SAPReplyService = Yes\n", "SPX")) << broker_.Log();
  bt::Client tcp;
  EXPECT_FALSE(tcp.Open(broker_.UdpPort(), 2000));  // procedure 5 answers no TCP port
  EXPECT_TRUE(broker_.WaitLog("bound SPX protocol to", kWaitMs));
  EXPECT_EQ(broker_.Log().find("bound TCP protocol"), std::string::npos) << broker_.Log();
  EXPECT_EQ(broker_.Log().find("icmp"), std::string::npos) << broker_.Log();
}

// The broker's TCP service goes on when SPX cannot start; the log says why.
void ExpectTcpServed(const bt::Broker& broker) {
  bt::Client tcp;
  ASSERT_TRUE(tcp.Open(broker.UdpPort())) << broker.Log();
  EXPECT_TRUE(tcp.GetInfo(2).called) << broker.Log();
  EXPECT_NE(broker.Log().find("the SPX protocol is not served; serving the others"),
            std::string::npos)
      << broker.Log();
}

TEST_F(SpxBrokerTest, TakenBrokerPortWithoutBroadcastingNamesTheHolderAndServesTcp) {
  UseNode(kNodeA);
  int holder = -1;
  NetAddr taken;
  net_AddrInit(&taken, NET_SPX);
  taken.port = htons(60001);
  ASSERT_EQ(net_Bind(&holder, &taken, 1), 0);
  ASSERT_EQ(ntohs(taken.port), 60001);
  ASSERT_TRUE(StartBroker("SAPBroadcast = No\n")) << broker_.Log();
  EXPECT_NE(broker_.Log().find("unable to use socket 0xEA61 for the SPX protocol: "
                               "00000001.00A0C9000A01.EA61 is held by another process on "
                               "node 00A0C9000A01"),
            std::string::npos)
      << broker_.Log();
  ExpectTcpServed(broker_);
  net_Close(holder);
}

// Another user plants a link where the broker's lock file of its SPX address goes: the
// emulation never follows it, the broker names the file and serves TCP.
TEST_F(SpxBrokerTest, PlantedLockLinkLeavesSpxUnservedAndTcpServed) {
  uint8_t net[4], nodeA[6];
  UseNode(kNodeA);
  ASSERT_EQ(ipx_local_address(net, nodeA), 0);
  IpxSockaddr wellKnown{};
  wellKnown.family = IPX_AF;
  std::memcpy(wellKnown.net, net, 4);
  std::memcpy(wellKnown.node, nodeA, 6);
  wellKnown.socket = htons(60001);
  const std::string lock = Dir() + "/" + ipx_FileName(wellKnown, IPX_PROTO_SPXII) + ".lock";
  ASSERT_EQ(::symlink((broker_.Dir() + "/elsewhere").c_str(), lock.c_str()), 0);
  ASSERT_TRUE(StartBroker("")) << broker_.Output() << broker_.Log();
  EXPECT_NE(broker_.Log().find("IPX address file " + lock + " cannot be used"),
            std::string::npos)
      << broker_.Log();
  ExpectTcpServed(broker_);
  EXPECT_NE(::access((broker_.Dir() + "/elsewhere").c_str(), F_OK), 0);  // never followed
}

TEST_F(SpxBrokerTest, TakenBrokerPortWithBroadcastingAdvertisesTheDynamicSocket) {
  UseNode(kNodeA);
  int holder = -1;
  NetAddr taken;
  net_AddrInit(&taken, NET_SPX);
  taken.port = htons(60001);
  ASSERT_EQ(net_Bind(&holder, &taken, 1), 0);
  UseNode(kNodeB);
  int listener = Datagram(kSapSocketNumber);
  ASSERT_TRUE(StartBroker("")) << broker_.Log();
  NetAddr from;
  Advert advert;
  ASSERT_TRUE(ParseAdvert(Receive(listener, kWaitMs, &from), &advert)) << broker_.Log();
  EXPECT_NE(ntohs(advert.spx.port), 60001);
  EXPECT_NE(broker_.Log().find("SPX address 00000001.00A0C9000A01.EA61 is held by another "
                               "process on node 00A0C9000A01; serving SPX on socket 0x"),
            std::string::npos)
      << broker_.Log();
  bt::Client client;
  EXPECT_TRUE(client.OpenAt(advert.spx));  // the advertised socket serves
  bt::ControlOutcome info = client.GetInfo(2);
  EXPECT_TRUE(info.called);
  net_Close(listener);
  net_Close(holder);
}

TEST_F(SpxBrokerTest, MalformedOversizeAndSpoofedDatagramsAndRecordsAreRefused) {
  ASSERT_TRUE(StartBroker("SAPServiceName = BrokerA\nSAPReplyService = Yes\n")) << broker_.Log();
  ASSERT_TRUE(broker_.WaitLog("started SAP reply service", kWaitMs));
  int sock = Datagram();
  NetAddr from;
  Advert advert;
  ASSERT_TRUE(AskUntilAnswered(sock, &advert, &from)) << broker_.Log();

  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Bad bad[] = {
      {"two bytes", {0x00, 0x01}},
      {"another type", {0x00, 0x01, 0x12, 0x34}},
      {"not a query", {0x00, 0x02, 0x32, 0x1F}},
      {"nearest-server query", {0x00, 0x03, 0x32, 0x1F}},
      {"empty", {}},
      {"oversize", std::vector<uint8_t>(4096, 0x01)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    net_SendTo(SapEveryone(), sock, b.bytes.data(), b.bytes.size());
    EXPECT_TRUE(Receive(sock, kQuietMs, &from).empty());
  }

  // A sender without an address of the segment (an unbound socket, or one bound outside the
  // folder) gets no answer: its address is not an IPX one.
  UseNode(kNodeA);
  uint8_t net[4], nodeA[6];
  ipx_local_address(net, nodeA);
  UseNode(kNodeB);
  SockaddrIpx sap{};
  sap.family = NET_AF_IPX;
  std::memcpy(sap.net, net, 4);
  std::memcpy(sap.node, nodeA, 6);
  sap.socket = htons(kSapSocketNumber);
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  std::string path = Dir() + "/" + ipx_FileName(sap, IPX_PROTO_IPX);
  std::strcpy(target.sun_path, path.c_str());
  for (bool bound : {false, true}) {
    int raw = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string own = broker_.Dir() + "/spoof.sock";
    if (bound) {
      sockaddr_un me{};
      me.sun_family = AF_UNIX;
      std::strcpy(me.sun_path, own.c_str());
      ASSERT_EQ(::bind(raw, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    }
    ASSERT_EQ(::sendto(raw, kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&target),
                       sizeof target),
              4);
    pollfd p{raw, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, kQuietMs), 0);
    ::close(raw);
    ::unlink(own.c_str());
  }

  // Records that are not calls: the connection is closed, the broker goes on.
  struct BadRecord {
    const char* what;
    std::vector<char> bytes;
  };
  test::Frame garbage;
  garbage.Word(0xDEADBEEF).Word(1).Word(2);
  std::vector<char> hugeMark = {'\x7F', '\xFF', '\xFF', '\xFF'};
  const BadRecord records[] = {
      {"garbage call", garbage.Record()},
      {"record mark beyond the call limit", hugeMark},
  };
  for (const BadRecord& r : records) {
    SCOPED_TRACE(r.what);
    int raw = -1;
    ASSERT_EQ(net_Socket(&raw, NET_SPX), 0);
    ASSERT_EQ(net_ConnectSpx(raw, advert.spx, kWaitMs), 0);
    ASSERT_EQ(::send(raw, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(r.bytes.size()));
    // Garbage is answered or the connection is closed; nothing waits for ever.
    pollfd p{raw, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, kWaitMs), 1);
    net_Close(raw);
  }
  bt::Client client;
  ASSERT_TRUE(client.OpenAt(advert.spx));
  EXPECT_TRUE(client.GetInfo(2).called);
  net_SendTo(SapEveryone(), sock, kQuery, sizeof kQuery);
  EXPECT_TRUE(ParseAdvert(Receive(sock, kWaitMs, &from), &advert));
  net_Close(sock);
}

}  // namespace
}  // namespace vtr
