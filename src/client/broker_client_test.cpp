// broker_client_test.cpp - the broker client: protocol names, address equality and the SAP
// parser as tables; location, connect, peer sharing, refusal, a restarted broker, a broker
// that does not answer, and release against the in-process fake broker and agents.
#include "client/broker_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "client/remote_driver_testfixture.h"
#include "platform/testing/ipx_fixture.h"
#include "platform/testing/os_faults.h"
#include "rpc/clnt.h"
#include "util/timeout.h"
#include "wire/broker_records.h"
#include "wire/clients.h"

namespace vtr {
namespace {

using test::BrokerScript;
using test::PeersRequests;
using test::RemotePeersTest;

// Matching ignores case but needs the whole name. "TC" and "TCPX" sit one letter either side of
// "TCP" and give PROTO_NONE, so neither a prefix nor a longer word passes. "IPX" alone is refused
// too, although "spx/ipx" is taken.
TEST(ProtocolIdByName, NamesAndFallback) {
  struct Case {
    const char* name;
    int32_t id;
  };
  const Case cases[] = {
      {"TCP/IP", PROTO_TCP}, {"tcp", PROTO_TCP},     {"Tcp/Ip", PROTO_TCP}, {"SPX/IPX", PROTO_SPX},
      {"spx", PROTO_SPX},    {"spx/ipx", PROTO_SPX}, {"", PROTO_NONE},      {nullptr, PROTO_NONE},
      {"UDP", PROTO_NONE},   {"TCPX", PROTO_NONE},   {"TC", PROTO_NONE},    {"IPX", PROTO_NONE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ProtocolIdByName(c.name), c.id) << (c.name ? c.name : "null");
}

NetAddr Ip(int32_t kind, uint32_t ip, uint16_t port) {
  NetAddr a;
  net_AddrInit(&a, kind);
  net_AddrSetIp(&a, htonl(ip), htons(port));
  return a;
}

// Sets just the last byte of the 4-byte network and of the 6-byte node. The other bytes stay as
// net_AddrInit leaves them, so two addresses built here differ exactly where their arguments do.
NetAddr Ipx(int32_t kind, uint8_t netLast, uint8_t nodeLast, uint16_t socket) {
  NetAddr a;
  net_AddrInit(&a, kind);
  a.net[3] = netLast;
  a.node[5] = nodeLast;
  a.port = htons(socket);
  return a;
}

TEST(NetAddrEqual, KindsAndFields) {
  struct Case {
    NetAddr a, b;
    bool equal;
  };
  // Apart from the last row, an unequal pair differs in one field alone: port, IP address, kind,
  // node, network or socket. The last row holds two identical NET_NONE addresses that must still
  // compare unequal, so an unset address matches nothing, itself included.
  const Case cases[] = {
      {Ip(NET_TCP, 0x7F000001, 80), Ip(NET_TCP, 0x7F000001, 80), true},
      {Ip(NET_TCP, 0x7F000001, 80), Ip(NET_TCP, 0x7F000001, 81), false},
      {Ip(NET_TCP, 0x7F000001, 80), Ip(NET_TCP, 0x7F000002, 80), false},
      {Ip(NET_TCP, 0x7F000001, 80), Ip(NET_UDP, 0x7F000001, 80), false},
      {Ip(NET_UDP, 0x7F000001, 80), Ip(NET_UDP, 0x7F000001, 80), true},
      {Ipx(NET_SPX, 1, 2, 0x452), Ipx(NET_SPX, 1, 2, 0x452), true},
      {Ipx(NET_SPX, 1, 2, 0x452), Ipx(NET_SPX, 1, 3, 0x452), false},
      {Ipx(NET_SPX, 1, 2, 0x452), Ipx(NET_SPX, 9, 2, 0x452), false},
      {Ipx(NET_SPX, 1, 2, 0x452), Ipx(NET_SPX, 1, 2, 0x453), false},
      {Ipx(NET_IPX, 1, 2, 0x452), Ipx(NET_SPX, 1, 2, 0x452), false},
      {Ipx(NET_NONE, 0, 0, 0), Ipx(NET_NONE, 0, 0, 0), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(net_AddrEqual(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
    // The same pair swapped: the answer must not depend on which side an address stands.
    EXPECT_EQ(net_AddrEqual(cases[i].b, cases[i].a), cases[i].equal) << "case " << i;
  }
}

// --- SAP ----------------------------------------------------------------------------------

struct SapEntry {
  uint16_t type;
  const char* name;
  // Last bytes of the network and the node; SapResponse leaves the bytes before them zero.
  uint8_t netLast, nodeLast;
  uint16_t socket;
};

// Builds a datagram of a two-byte operation, high byte first, followed by one fixed-size entry per
// SapEntry. An entry holds the type (2 bytes), name (48), network (4), node (6) and socket (2),
// and whatever is left of it stays zero. The default kind 2 is the one the parser accepts; the
// table passes 1 to see it refused.
std::vector<uint8_t> SapResponse(std::initializer_list<SapEntry> entries, uint8_t kind = 2) {
  std::vector<uint8_t> d = {0x00, kind};
  for (const SapEntry& e : entries) {
    uint8_t entry[kSapEntrySize] = {};
    entry[0] = static_cast<uint8_t>(e.type >> 8);
    entry[1] = static_cast<uint8_t>(e.type);
    // Copies the name without its terminator, since the zeroed entry already pads it. The cap at
    // the field size keeps a long name from running into the network bytes.
    std::memcpy(entry + 2, e.name, std::min(std::strlen(e.name), kSapNameSize));
    entry[2 + 48 + 3] = e.netLast;
    // Offset 2 + 48 + 4 + 5 = 59 is the last node byte; the socket follows at 60 and 61, high byte
    // first.
    entry[2 + 48 + 4 + 5] = e.nodeLast;
    entry[2 + 48 + 10] = static_cast<uint8_t>(e.socket >> 8);
    entry[2 + 48 + 11] = static_cast<uint8_t>(e.socket);
    d.insert(d.end(), entry, entry + sizeof entry);
  }
  return d;
}

// An entry counts only if its type and name match the search and its network and node are those
// the datagram came from. The socket is not part of that comparison: the sender's is 0x452, while
// the entry offers 0x8001, and the entry's is the one handed back.
TEST(SapParseResponse, AcceptsOnlyTheSendersOwnMatchingEntry) {
  const NetAddr sender = Ipx(NET_IPX, 7, 9, 0x452);
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    NetAddr from;
    const char* name;
    bool found;
    uint16_t socket;  // of the entry taken
  };
  // One character more than the 48-byte name field can hold. The string is declared ahead of the
  // table because a row keeps its c_str() pointer.
  const std::string longName(49, 'A');
  const Case cases[] = {
      {"match", SapResponse({{0x321F, "DBHOST", 7, 9, 0x8001}}), sender, "DBHOST", true, 0x8001},
      {"names compare without case", SapResponse({{0x321F, "dbhost", 7, 9, 0x8001}}), sender,
       "DBHost", true, 0x8001},
      {"other service type", SapResponse({{0x0004, "DBHOST", 7, 9, 0x8001}}), sender, "DBHOST",
       false, 0},
      {"other name", SapResponse({{0x321F, "DBHOST2", 7, 9, 0x8001}}), sender, "DBHOST", false, 0},
      {"a prefix is not the name", SapResponse({{0x321F, "DBHOST", 7, 9, 0x8001}}), sender, "DBHO",
       false, 0},
      {"spoofed entry for another node refused, the sender's own taken",
       SapResponse({{0x321F, "DBHOST", 7, 66, 0x6666}, {0x321F, "DBHOST", 7, 9, 0x8001}}), sender,
       "DBHOST", true, 0x8001},
      {"spoofed network refused", SapResponse({{0x321F, "DBHOST", 8, 9, 0x6666}}), sender, "DBHOST",
       false, 0},
      {"not a general service response", SapResponse({{0x321F, "DBHOST", 7, 9, 0x8001}}, 1), sender,
       "DBHOST", false, 0},
      {"sender not an IPX address", SapResponse({{0x321F, "DBHOST", 7, 9, 0x8001}}),
       Ip(NET_UDP, 0x7F000001, 0x452), "DBHOST", false, 0},
      {"name longer than the field", SapResponse({{0x321F, "DBHOST", 7, 9, 0x8001}}), sender,
       longName.c_str(), false, 0},
  };
  for (const Case& c : cases) {
    NetAddr out;
    net_AddrInit(&out, NET_NONE);
    const bool found =
        SapParseResponse(c.datagram.data(), c.datagram.size(), c.from, c.name, 0x321F, &out);
    EXPECT_EQ(found, c.found) << c.what;
    // The address is compared only when an entry was both expected and found; otherwise out holds
    // no result to look at.
    if (found && c.found) {
      // The datagram comes from a NET_IPX address, but the result is of kind NET_SPX, the one to
      // connect to.
      EXPECT_EQ(out.kind, NET_SPX) << c.what;
      EXPECT_EQ(ntohs(out.port), c.socket) << c.what;
      // Node 9 is the sender's. In the row with two entries the first one carries node 66, so this
      // shows which of them was taken.
      EXPECT_EQ(out.node[5], 9) << c.what;
    }
  }
}

// Tries each length from 0 to one byte short of the full datagram, which covers an empty one, a
// bare two-byte header and an entry cut in any field. The full length is accepted at the end,
// proving that the refusals come from the cut and not from the contents.
TEST(SapParseResponse, TruncatedEntriesAreIgnored) {
  const NetAddr sender = Ipx(NET_IPX, 7, 9, 0x452);
  std::vector<uint8_t> d = SapResponse({{0x321F, "DBHOST", 7, 9, 0x8001}});
  NetAddr out;
  for (size_t cut = 0; cut < d.size(); ++cut)
    EXPECT_FALSE(SapParseResponse(d.data(), cut, sender, "DBHOST", 0x321F, &out)) << cut;
  EXPECT_TRUE(SapParseResponse(d.data(), d.size(), sender, "DBHOST", 0x321F, &out));
}

// A SAP query on an emulated IPX segment: a service of this process on node A answers it with
// its own address, the query goes out from node B. A signal that interrupts the wait for the
// answer (an application's timer, say) is waited out, never taken for silence.
class SapQueryTest : public IpxFolderFixture {};

TEST_F(SapQueryTest, AnInterruptedWaitForTheAnswerIsWaitedOut) {
  int service = -1;
  ASSERT_EQ(net_Socket(&service, NET_IPX), 0);
  NetAddr at;
  net_AddrInit(&at, NET_IPX);
  // The service has to sit on the SAP socket, because that is where the query is sent.
  at.port = htons(kSapSocket);
  ASSERT_EQ(net_Bind(&service, &at, 0), 0);
  NetAddr own;
  // Read back after the bind, since the reply must carry the network and node it is sent from; the
  // parser drops an entry that names another node.
  ASSERT_EQ(net_GetLocalAddrOfSocket(service, &own), 0);
  // Switched only after the service is bound, so the service keeps its first node and the query's
  // socket is opened on node B.
  UseNode(kNodeB);
  // SapQuery blocks its caller until an answer comes or its wait ends, so the service has to
  // answer from a second thread.
  std::thread answer([service, own] {
    pollfd p{service, POLLIN, 0};
    // The ten-second bound lets the thread end, and the join below return, even if no query
    // arrives.
    if (::poll(&p, 1, 10000) != 1) return;
    uint8_t query[64];
    NetAddr asker;
    if (net_RecvFrom(service, query, sizeof query, 0, &asker) < 4) return;
    std::vector<uint8_t> reply = {0x00, 0x02};
    // Service type 0x321F, high byte first; the zeros after it pad the name.
    uint8_t entry[kSapEntrySize] = {0x32, 0x1F};
    std::memcpy(entry + 2, "DBHOST", 6);
    std::memcpy(entry + 2 + kSapNameSize, own.net, 4);
    std::memcpy(entry + 2 + kSapNameSize + 4, own.node, 6);
    // Differs from the SAP socket the service is bound to, so the port check at the end shows that
    // the result comes from the entry and not from the sender's address.
    const uint16_t spx = htons(0x8001);
    std::memcpy(entry + 2 + kSapNameSize + 10, &spx, 2);
    reply.insert(reply.end(), entry, entry + sizeof entry);
    net_SendTo(asker, service, reply.data(), reply.size());
  });
  NetAddr found;
  int rc;
  uint64_t fired;
  {
    // The block ends the fault object's life right after the query, so the count has to be read
    // inside it.
    test::OsFaults faults;
    faults.Arm(test::FailNextHere(test::OsCall::kPoll, EINTR));
    rc = SapQuery("DBHOST", 0x321F, &found);
    fired = faults.Fired(test::OsCall::kPoll);
  }
  // Joined before the socket is closed, because the thread still polls, receives and sends on it.
  answer.join();
  net_Close(service);
  // Without this check the test would also pass if the fault had never struck and the wait had
  // simply gone undisturbed.
  EXPECT_EQ(fired, 1u) << "the wait was never interrupted";
  ASSERT_EQ(rc, 0) << "an interrupted wait ended the search as silence";
  EXPECT_EQ(std::memcmp(found.node, own.node, 6), 0);
  EXPECT_EQ(ntohs(found.port), 0x8001);
}

// --- location -----------------------------------------------------------------------------

TEST(BrokerLocate, StatusesWithoutABroker) {
  NetAddr out;
  EXPECT_EQ(BrokerLocate("127.0.0.1", &out, 0), RPC_UNKNOWNPROTO);
  EXPECT_EQ(BrokerLocate("127.0.0.1", &out, 5), RPC_UNKNOWNPROTO);
  EXPECT_EQ(BrokerLocate(nullptr, &out, PROTO_TCP), RPC_UNKNOWNHOST);
  // No IPX network and no HostFile here: SAP finds nothing, the name is unknown.
  EXPECT_EQ(BrokerLocate("DBHOST", &out, PROTO_SPX), RPC_UNKNOWNHOST);
  EXPECT_EQ(SapQuery("DBHOST", 0x321F, &out), -1);
}

class BrokerClientTest : public RemotePeersTest {
 protected:
  // The casts are there because the request's text fields are plain char pointers. The literals
  // behind them must not be written to.
  BrokerConnectRequest Request() {
    BrokerConnectRequest r;
    r.domain = const_cast<char*>("fake");
    r.database = const_cast<char*>("db1");
    r.user = const_cast<char*>("scott");
    r.password = const_cast<char*>("tiger");
    r.opsys = const_cast<char*>("win32");
    r.application = const_cast<char*>("TEST");
    r.processid = 42;
    return r;
  }
  // Builds a fresh request for each call, so connections made in one test differ only in what the
  // fake broker is scripted to answer.
  ErrorCode Connect(AgentLink** link, NetEvent* event, const char* host = "127.0.0.1") {
    BrokerConnectRequest r = Request();
    return BrokerConnect(host, &r, link, PROTO_TCP, event);
  }
};

// The port in the result is the broker's TCP port, learned from a single UDP query, which the fake
// broker counts.
TEST_F(BrokerClientTest, LocateAsksTheUdpPortForTheTcpPort) {
  NetAddr out;
  ASSERT_EQ(BrokerLocate("127.0.0.1", &out, PROTO_TCP), RPC_SUCCESS);
  EXPECT_EQ(out.kind, NET_TCP);
  EXPECT_EQ(ntohs(out.port), ports_.brokerTcp);
  EXPECT_EQ(test::PeersPortQueries(), 1);
}

TEST_F(BrokerClientTest, BrokerThatDoesNotAnswerGivesStatus8WithinThePortQueryTimeOut) {
  test::PeersUseBrokerPort(ports_.silentUdp);
  // Taken through ut_TimeoutMs like the connect limit further down, so the bounds follow whatever
  // that function makes of the constant.
  const int64_t limit = ut_TimeoutMs(kBrokerPortQueryMs);
  auto start = std::chrono::steady_clock::now();
  NetAddr out;
  EXPECT_EQ(BrokerLocate("127.0.0.1", &out, PROTO_TCP), RPC_PROGUNAVAIL);
  const int64_t took = MsSince(start);
  // The lower bound shows that the full wait was spent and no early error was taken for silence;
  // 50 ms allow for clock and timer rounding.
  EXPECT_GE(took, limit - 50);
  EXPECT_LT(took, limit + 2000);

  // Starts as a non-null junk pointer to prove that a failed connect sets the link to null itself.
  AgentLink* link = reinterpret_cast<AgentLink*>(1);
  NetEvent event;
  EXPECT_EQ(Connect(&link, &event), ERR_08S01);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(event.status, RPC_PROGUNAVAIL);
  ASSERT_NE(event.text.get(), nullptr);
  EXPECT_NE(std::strstr(event.text.get(), "RPC: Program unavailable"), nullptr);
  EXPECT_NE(std::strstr(event.text.get(), "no request broker answered"), nullptr);
  // A failed location must leave no broker client behind.
  EXPECT_EQ(BrokerPeerCount(), 0);
}

TEST_F(BrokerClientTest, ConnectFillsTheLinkAndReleaseGivesItBack) {
  AgentLink* link = nullptr;
  NetEvent event;
  ASSERT_EQ(Connect(&link, &event), ERR_SUCCESS);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->magic, kAgentLinkMagic);
  EXPECT_NE(AgentLinkHandle(link), 0u);
  EXPECT_NE(AgentLinkClient(link), nullptr);
  EXPECT_EQ(event.text.get(), nullptr);  // no message with an acceptance
  ASSERT_EQ(PeersRequests().size(), 1u);
  EXPECT_EQ(PeersRequests()[0].database, "db1");
  EXPECT_TRUE(PeersRequests()[0].passwordGiven);
  EXPECT_EQ(test::PeersOpenConnections(), 1);
  // Saved now because the release sets link to null, and the id is needed to check what the broker
  // was told.
  const uint32_t id = link->connectionId;

  EXPECT_EQ(BrokerRelease(&link, &event), ERR_SUCCESS);
  EXPECT_EQ(link, nullptr);
  ASSERT_EQ(test::PeersReleases().size(), 1u);
  EXPECT_EQ(test::PeersReleases()[0], id);
  EXPECT_EQ(test::PeersOpenConnections(), 0);
  EXPECT_EQ(BrokerPeerCount(), 0);
}

TEST_F(BrokerClientTest, TwoConnectionsShareOneBrokerClientAndOneAgentClient) {
  AgentLink* a = nullptr;
  AgentLink* b = nullptr;
  NetEvent event;
  ASSERT_EQ(Connect(&a, &event), ERR_SUCCESS);
  ASSERT_EQ(Connect(&b, &event), ERR_SUCCESS);
  EXPECT_EQ(test::PeersPortQueries(), 1);  // the broker's port is asked once
  // One peer for the broker and one for the agent, both shared by the two links. The handles tell
  // the connections apart on the shared agent client.
  EXPECT_EQ(BrokerPeerCount(), 2);
  EXPECT_EQ(AgentLinkClient(a), AgentLinkClient(b));
  EXPECT_NE(AgentLinkHandle(a), AgentLinkHandle(b));

  EXPECT_EQ(BrokerRelease(&a, &event), ERR_SUCCESS);
  EXPECT_EQ(BrokerPeerCount(), 2);  // still held by the second link
  AgentLink* c = nullptr;
  ASSERT_EQ(Connect(&c, &event), ERR_SUCCESS);  // reuses the surviving clients
  EXPECT_EQ(test::PeersPortQueries(), 1);
  EXPECT_EQ(BrokerRelease(&b, &event), ERR_SUCCESS);
  EXPECT_EQ(BrokerRelease(&c, &event), ERR_SUCCESS);
  EXPECT_EQ(BrokerPeerCount(), 0);
}

TEST_F(BrokerClientTest, ConnectionsOnDifferentAgentsGetTheirOwnAgentClients) {
  BrokerScript second;
  second.agent = 1;
  // Scripts are used up in order, one per connect: the first link gets the default agent, the
  // second gets agent 1.
  test::PeersScriptConnect(BrokerScript{});
  test::PeersScriptConnect(second);
  AgentLink* a = nullptr;
  AgentLink* b = nullptr;
  NetEvent event;
  ASSERT_EQ(Connect(&a, &event), ERR_SUCCESS);
  ASSERT_EQ(Connect(&b, &event), ERR_SUCCESS);
  EXPECT_NE(AgentLinkClient(a), AgentLinkClient(b));
  // The shared broker client plus one client for each of the two agents.
  EXPECT_EQ(BrokerPeerCount(), 3);
  BrokerRelease(&a, &event);
  BrokerRelease(&b, &event);
  EXPECT_EQ(BrokerPeerCount(), 0);
}

TEST_F(BrokerClientTest, RefusalAnswersTheBrokersStatusAndTextAndKeepsNoClient) {
  BrokerScript refuse;
  refuse.status = 53;
  refuse.message = "no rule matches this request";
  test::PeersScriptConnect(refuse);
  AgentLink* link = nullptr;
  NetEvent event;
  // The broker's own status comes back as the return code, unlike the transport failures, which
  // answer ERR_08S01 and put their cause in event.status.
  EXPECT_EQ(Connect(&link, &event), 53);
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(event.status, 0);  // not a transport failure
  ASSERT_NE(event.text.get(), nullptr);
  EXPECT_STREQ(event.text.get(), "no rule matches this request");
  EXPECT_EQ(BrokerPeerCount(), 0);
}

TEST_F(BrokerClientTest, RestartedBrokerGivesExactlyOneRetryOnANewClient) {
  BrokerScript first;
  first.dropAfterReply = true;  // the broker's end of this client goes: it "restarted"
  test::PeersScriptConnect(first);
  AgentLink* a = nullptr;
  AgentLink* b = nullptr;
  NetEvent event;
  ASSERT_EQ(Connect(&a, &event), ERR_SUCCESS);
  // The client left by the first connect is dead by now. This call notices, withdraws it, asks for
  // the port again and succeeds on a new client, so the caller sees no error.
  ASSERT_EQ(Connect(&b, &event), ERR_SUCCESS);
  EXPECT_EQ(test::PeersPortQueries(), 2);  // located again for the new client
  EXPECT_EQ(PeersRequests().size(), 2u);   // the stale attempt never reached a broker
  EXPECT_EQ(BrokerPeerCount(), 3);         // withdrawn broker peer, new one, the agent

  // A later connect reuses the new client, never the withdrawn one.
  AgentLink* c = nullptr;
  ASSERT_EQ(Connect(&c, &event), ERR_SUCCESS);
  EXPECT_EQ(test::PeersPortQueries(), 2);

  // The first link's release goes over the stale client and fails cleanly.
  EXPECT_EQ(BrokerRelease(&a, &event), ERR_08S01);
  EXPECT_NE(event.status, 0);
  // The three connections are those of a, b and c; a's is still open at the broker although its
  // link is gone on this side.
  EXPECT_EQ(test::PeersOpenConnections(), 3);  // that release never reached the broker
  EXPECT_EQ(BrokerPeerCount(), 2);             // the withdrawn peer went with its last link
  EXPECT_EQ(BrokerRelease(&b, &event), ERR_SUCCESS);
  EXPECT_EQ(BrokerRelease(&c, &event), ERR_SUCCESS);
  EXPECT_EQ(BrokerPeerCount(), 0);
}

// The broker is found here and takes the request but stays silent, so the status is RPC_TIMEDOUT
// and not the RPC_PROGUNAVAIL of a port query without an answer.
TEST_F(BrokerClientTest, ConnectThatTheBrokerNeverAnswersTimesOut) {
  BrokerScript silent;
  silent.noReply = true;
  test::PeersScriptConnect(silent);
  AgentLink* link = nullptr;
  NetEvent event;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Connect(&link, &event), ERR_08S01);
  const int64_t took = MsSince(start);
  EXPECT_EQ(event.status, RPC_TIMEDOUT);
  // The text names the broker that kept silent: the host asked and where it was found.
  EXPECT_EQ(std::string(event.text.get()),
            "RPC: Timed out: the request broker of 127.0.0.1 (127.0.0.1, TCP port " +
                std::to_string(ports_.brokerTcp) +
                ") did not answer the connect request within BrokerTimeout");
  // The constant is in seconds. It is widened to 64 bits before the multiplication, so the product
  // in milliseconds is not computed in a narrower type.
  const int64_t limit = ut_TimeoutMs(int64_t{WIRE_DEFAULT_BROKER_TIMEOUT} * 1000);
  EXPECT_GE(took, limit - 100);
  EXPECT_LT(took, limit + 3000);
  EXPECT_EQ(BrokerPeerCount(), 0);
}

TEST_F(BrokerClientTest, DoubleReleaseAnswers54WithTheCorruptionText) {
  AgentLink* link = nullptr;
  NetEvent event;
  ASSERT_EQ(Connect(&link, &event), ERR_SUCCESS);
  ASSERT_EQ(BrokerRelease(&link, &event), ERR_SUCCESS);
  // The first release set link to null, so this call passes a valid pointer to a null link, while
  // the one below passes no pointer at all. Both are refused locally with status 0, as no
  // transport was involved.
  EXPECT_EQ(BrokerRelease(&link, &event), ERR_08S01);
  EXPECT_STREQ(event.text.get(), kLinkCorruptedText);
  EXPECT_EQ(event.status, 0);
  EXPECT_EQ(BrokerRelease(nullptr, &event), ERR_08S01);
  EXPECT_EQ(test::PeersReleases().size(), 1u);  // nothing more reached the broker
}

}  // namespace
}  // namespace vtr
