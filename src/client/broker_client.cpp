// broker_client.cpp - broker location, connect and release through the broker, and the
// list of shared RPC clients (prefixes Broker, Sap, net_AddrEqual, ProtocolIdByName).
//
// The peer list is doubly linked, newest first. A broker peer is found again by the host
// name the application gave (exact text); an agent peer by its address. A broker peer
// whose client turned out stale is withdrawn: it stays in the list for the links that
// still hold it (their release goes over it and fails cleanly), but is never reused, and
// goes with its last link. Every peer is destroyed when its count reaches 0.
#include "client/broker_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/os_calls.h"
#include "rpc/clnt.h"
#include "util/alloc.h"
#include "util/netconfig.h"
#include "util/strutil.h"
#include "util/timeout.h"
#include "wire/broker_records.h"
#include "wire/clients.h"

namespace vtr {

// --- NetText ------------------------------------------------------------------------------

NetText::~NetText() {
  ut_Free(text_);
}

bool NetText::Set(const char* text) {
  char* copy = nullptr;
  if (text) {
    copy = ut_TryStrDup(text);
    if (!copy) {
      Clear();
      return false;
    }
  }
  ut_Free(text_);
  text_ = copy;
  return true;
}

void NetText::Clear() {
  ut_Free(text_);
  text_ = nullptr;
}

// --- peers --------------------------------------------------------------------------------

struct RpcPeer {
  RpcPeer* next = nullptr;
  RpcPeer* prev = nullptr;
  NetAddr address;
  bool broker = false;     // a broker's client (else an agent's)
  bool withdrawn = false;  // stale: never reused, destroyed with its last link
  int32_t refs = 0;
  NetText host;  // broker entries: the host name as the application gave it
  RpcClient* client = nullptr;
};

namespace {

// Stubs pass this; the client's own time-out, set at creation from the settings,
// replaces it (BrokerTimeout for the broker, ReceiveTimeout for agents).
constexpr int64_t kStubTimeoutMs = 25000;
constexpr int32_t kDefaultBrokerPort = 60001;

RpcPeer* g_peers = nullptr;

timeval MsTimeval(int64_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

timeval StubTimeout() {
  return MsTimeval(ut_TimeoutMs(kStubTimeoutMs));
}

RpcPeer* AddPeer(const NetAddr& address, bool broker, const char* host, RpcClient* client) {
  auto* peer = new (std::nothrow) RpcPeer;
  if (!peer) return nullptr;
  if (host && !peer->host.Set(host)) {
    delete peer;
    return nullptr;
  }
  peer->address = address;
  peer->broker = broker;
  peer->refs = 1;
  peer->client = client;
  peer->next = g_peers;
  if (g_peers) g_peers->prev = peer;
  g_peers = peer;
  return peer;
}

void DestroyPeer(RpcPeer* peer) {
  if (peer->prev)
    peer->prev->next = peer->next;
  else
    g_peers = peer->next;
  if (peer->next) peer->next->prev = peer->prev;
  if (peer->client) clnt_destroy(peer->client);
  delete peer;
}

void DropPeer(RpcPeer* peer) {
  if (peer && --peer->refs <= 0) DestroyPeer(peer);
}

RpcPeer* FindBrokerPeer(const char* host) {
  if (!host) return nullptr;
  for (RpcPeer* p = g_peers; p; p = p->next) {
    if (p->broker && !p->withdrawn && p->host.get() && std::strcmp(p->host.get(), host) == 0)
      return p;
  }
  return nullptr;
}

RpcPeer* FindAgentPeer(const NetAddr& address) {
  for (RpcPeer* p = g_peers; p; p = p->next) {
    if (!p->broker && !p->withdrawn && net_AddrEqual(p->address, address)) return p;
  }
  return nullptr;
}

// A call on a reused broker client that never reached a live broker: the broker restarted
// (or its connection was dropped) since the client was made. A time-out is not one of
// them: the broker may have acted on the request.
bool IsStaleStatus(int32_t status) {
  return status == RPC_CANTSEND || status == RPC_CANTRECV || status == RPC_SYSTEMERROR;
}

ErrorCode TransportFailure(NetEvent* event, int32_t status, const char* text = nullptr) {
  event->status = status == RPC_SUCCESS ? RPC_FAILED : status;
  event->text.Set(text ? text : clnt_sperrno(event->status));
  return ERR_08S01;
}

int32_t CreateStatus() {
  return rpc_createerr.cf_stat != RPC_SUCCESS ? rpc_createerr.cf_stat : RPC_SYSTEMERROR;
}

int32_t BrokerUdpPort() {
  int32_t port = kDefaultBrokerPort;
  if (net_ConfigGet(NC_BrokerPort, &port, NCF_INT, 4) != 0 || port <= 0 || port > 65535)
    port = kDefaultBrokerPort;
  return port;
}

int32_t SpxBrokerSocket() {
  int32_t port = kDefaultBrokerPort;
  if (net_ConfigGet(NC_SPXBrokerPort, &port, NCF_INT, 4) != 0 || port <= 0 || port > 65535)
    port = kDefaultBrokerPort;
  return port;
}

// The text of a failed location: the status's own text and what was tried.
void LocateFailureText(int32_t status, const char* host, int32_t protocolId, char* out,
                       size_t size) {
  const char* what = clnt_sperrno(status);
  if (status == RPC_PROGUNAVAIL && (protocolId == PROTO_UDP || protocolId == PROTO_TCP)) {
    std::snprintf(out, size,
                  "%s: no request broker answered on %s, UDP port %d, within %lld ms (is a "
                  "broker running there with this BrokerPort?)",
                  what, host ? host : "(no host)", static_cast<int>(BrokerUdpPort()),
                  static_cast<long long>(ut_TimeoutMs(kBrokerPortQueryMs)));
  } else if (status == RPC_UNKNOWNHOST) {
    std::snprintf(out, size, "%s: %s", what, host ? host : "(no host)");
  } else {
    std::snprintf(out, size, "%s", what);
  }
}

// Gives a connection back over a client that is about to go (a connect that cannot be
// completed locally), so the broker does not keep it. The answer does not matter.
void ReleaseQuietly(RpcClient* client, uint32_t connectionId) {
  int32_t status = 0;
  clnt_call(client, RPC_BrokerRelease, XdrProc<xdr_Handle>, &connectionId, XdrProc<xdr_int>,
            &status, StubTimeout());
}

}  // namespace

// --- names and addresses ------------------------------------------------------------------

int32_t ProtocolIdByName(const char* name) {
  struct Pair {
    const char* name;
    int32_t id;
  };
  static constexpr Pair kProtocols[] = {
      {"TCP/IP", PROTO_TCP}, {"TCP", PROTO_TCP}, {"SPX/IPX", PROTO_SPX}, {"SPX", PROTO_SPX}};
  if (!name) return PROTO_NONE;
  for (const Pair& p : kProtocols) {
    if (ut_StrCaseCmp(p.name, name) == 0) return p.id;
  }
  return PROTO_NONE;
}

bool net_AddrEqual(const NetAddr& a, const NetAddr& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NET_UDP:
    case NET_TCP:
      return std::memcmp(a.net, b.net, sizeof a.net) == 0 && a.port == b.port;
    case NET_IPX:
    case NET_SPX:
      return std::memcmp(a.net, b.net, sizeof a.net) == 0 &&
             std::memcmp(a.node, b.node, sizeof a.node) == 0 && a.port == b.port;
    default:
      return false;
  }
}

// --- location -----------------------------------------------------------------------------

int32_t BrokerLocate(const char* host, NetAddr* address, int32_t protocolId) {
  if (!address) return RPC_FAILED;
  net_AddrInit(address, NET_NONE);
  switch (protocolId) {
    case PROTO_UDP:
    case PROTO_TCP: {
      NetAddr udp;
      if (!host || net_HostNameToAddr(host, NET_UDP, &udp) != 0) return RPC_UNKNOWNHOST;
      udp.port = htons(static_cast<uint16_t>(BrokerUdpPort()));
      int sock = -1;
      RpcClient* cl = wire_BrokerClient(&udp, &sock);
      if (!cl) return CreateStatus();
      // The port query has its own, shorter time-out than the broker's calls.
      timeval wait = MsTimeval(ut_TimeoutMs(kBrokerPortQueryMs));
      clnt_control(cl, CLSET_TIMEOUT, &wait);
      uint16_t port = 0;
      int32_t status =
          clnt_call(cl, RPC_BrokerGetTcpPort, xdr_void, nullptr, XdrProc<xdr_u_short>, &port, wait);
      clnt_destroy(cl);
      if (status != RPC_SUCCESS || port == 0) return RPC_PROGUNAVAIL;  // not served over TCP
      *address = udp;
      address->kind = NET_TCP;
      address->port = htons(port);
      return RPC_SUCCESS;
    }
    case PROTO_IPX:
    case PROTO_SPX: {
      int32_t querySap = 0;
      int32_t serviceType = 0;
      net_ConfigGet(NC_QuerySAP, &querySap, NCF_INT, 4);
      net_ConfigGet(NC_SAPServiceType, &serviceType, NCF_INT, 4);
      if (querySap && host && SapQuery(host, static_cast<uint16_t>(serviceType), address) == 0)
        return RPC_SUCCESS;
      NetAddr spx;
      if (!host || net_HostNameToAddr(host, NET_SPX, &spx) != 0) return RPC_UNKNOWNHOST;
      spx.kind = NET_SPX;
      spx.port = htons(static_cast<uint16_t>(SpxBrokerSocket()));
      *address = spx;
      return RPC_SUCCESS;
    }
    default:
      return RPC_UNKNOWNPROTO;
  }
}

// --- connect and release ------------------------------------------------------------------

namespace {

// Locates the broker of host and makes a new client for it; on failure the event tells why.
ErrorCode OpenBroker(const char* host, int32_t protocolId, NetEvent* event, NetAddr* brokerAddr,
                     RpcClient** fresh) {
  int32_t status = BrokerLocate(host, brokerAddr, protocolId);
  if (status != RPC_SUCCESS) {
    char text[384];
    LocateFailureText(status, host, protocolId, text, sizeof text);
    return TransportFailure(event, status, text);
  }
  int sock = -1;
  *fresh = wire_BrokerClient(brokerAddr, &sock);
  if (!*fresh) return TransportFailure(event, CreateStatus());
  return ERR_SUCCESS;
}

// What the broker answered a connect request.
struct ConnectAnswer {
  int32_t status = 0;
  uint16_t agentPort = 0;
  uint32_t agentConnection = 0;
  uint32_t connectionId = 0;
};

// Sends the connect request; on RPC_SUCCESS the event holds the broker's message and *answer
// the rest of its reply.
int32_t CallConnect(RpcClient* client, BrokerConnectRequest* request, NetEvent* event,
                    ConnectAnswer* answer) {
  BrokerConnectReply reply{};
  int32_t status = clnt_call(client, RPC_BrokerConnect, XdrProc<xdr_BrokerConnectRequest>, request,
                             XdrProc<xdr_BrokerConnectReply>, &reply, StubTimeout());
  if (status == RPC_SUCCESS) {
    event->text.Set(reply.message);
    answer->status = reply.status;
    answer->agentPort = reply.port;
    answer->agentConnection = reply.agentConnection;
    answer->connectionId = reply.connectionId;
  }
  xdr_free(XdrProc<xdr_BrokerConnectReply>, &reply);
  return status;
}

// Counts the broker peer for a new link: the reused one, or a new peer over fresh. When none
// can be made the connection is given back and fresh destroyed.
ErrorCode HoldBrokerPeer(const char* host, const NetAddr& brokerAddr, RpcClient* fresh,
                         uint32_t connectionId, NetEvent* event, RpcPeer** peer) {
  if (*peer) {
    ++(*peer)->refs;
    return ERR_SUCCESS;
  }
  *peer = AddPeer(brokerAddr, true, host, fresh);
  if (!*peer) {
    ReleaseQuietly(fresh, connectionId);
    clnt_destroy(fresh);
    event->text.Clear();
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

// Counts the peer of the agent at the broker's address and agentPort, made when there is none
// yet. On failure the connection is given back and the broker peer dropped.
ErrorCode HoldAgentPeer(RpcPeer* peer, const NetAddr& brokerAddr, uint16_t agentPort,
                        uint32_t connectionId, NetEvent* event, RpcPeer** agent) {
  NetAddr agentAddr = brokerAddr;
  agentAddr.port = htons(agentPort);
  *agent = FindAgentPeer(agentAddr);
  if (*agent) {
    ++(*agent)->refs;
    return ERR_SUCCESS;
  }
  int sock = -1;
  RpcClient* agentClient = wire_AgentClient(&agentAddr, &sock);
  if (!agentClient) {
    const int32_t createStatus = CreateStatus();
    ReleaseQuietly(peer->client, connectionId);
    DropPeer(peer);
    return TransportFailure(event, createStatus);
  }
  *agent = AddPeer(agentAddr, false, nullptr, agentClient);
  if (!*agent) {
    clnt_destroy(agentClient);
    ReleaseQuietly(peer->client, connectionId);
    DropPeer(peer);
    event->text.Clear();
    return ERR_S1001;
  }
  return ERR_SUCCESS;
}

// The link of an accepted connection over the broker peer (reused, or new over fresh) and
// the agent's peer; on any failure nothing is held and the broker gets the connection back.
ErrorCode LinkAccepted(const char* host, const NetAddr& brokerAddr, RpcPeer* peer, RpcClient* fresh,
                       const ConnectAnswer& answer, AgentLink** link, NetEvent* event) {
  const uint32_t connectionId = answer.connectionId;
  ErrorCode rc = HoldBrokerPeer(host, brokerAddr, fresh, connectionId, event, &peer);
  if (rc != ERR_SUCCESS) return rc;
  RpcPeer* agent = nullptr;
  rc = HoldAgentPeer(peer, brokerAddr, answer.agentPort, connectionId, event, &agent);
  if (rc != ERR_SUCCESS) return rc;
  auto* made = new (std::nothrow)
      AgentLink{kAgentLinkMagic, peer, agent, answer.agentConnection, connectionId};
  if (!made) {
    ReleaseQuietly(peer->client, connectionId);
    DropPeer(agent);
    DropPeer(peer);
    event->text.Clear();
    return ERR_S1001;
  }
  *link = made;
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode BrokerConnect(const char* host, BrokerConnectRequest* request, AgentLink** link,
                        int32_t protocolId, NetEvent* event) {
  if (!link || !event) return ERR_S1009;
  *link = nullptr;
  event->Clear();
  if (!request) return ERR_S1009;

  RpcPeer* reused = FindBrokerPeer(host);
  for (int attempt = 0; attempt < 2; ++attempt) {
    RpcPeer* peer = attempt == 0 ? reused : nullptr;
    if (attempt == 1 && !reused) break;  // only a withdrawn peer earns a second attempt
    RpcClient* fresh = nullptr;
    NetAddr brokerAddr;
    if (peer) {
      brokerAddr = peer->address;
    } else {
      ErrorCode rc = OpenBroker(host, protocolId, event, &brokerAddr, &fresh);
      if (rc != ERR_SUCCESS) return rc;
    }
    RpcClient* client = peer ? peer->client : fresh;

    ConnectAnswer answer;
    int32_t status = CallConnect(client, request, event, &answer);
    if (status != RPC_SUCCESS) {
      if (peer && IsStaleStatus(status)) {
        peer->withdrawn = true;  // the links holding it drop it in their release
        continue;
      }
      if (fresh) clnt_destroy(fresh);
      if (status == RPC_TIMEDOUT) {
        // Which broker kept silent: the one the port query found for host.
        char text[384];
        std::snprintf(text, sizeof text,
                      "%s: the request broker of %s (%u.%u.%u.%u, TCP port %u) did not answer the "
                      "connect request within BrokerTimeout",
                      clnt_sperrno(status), host ? host : "(no host)", brokerAddr.net[0],
                      brokerAddr.net[1], brokerAddr.net[2], brokerAddr.net[3],
                      static_cast<unsigned>(ntohs(brokerAddr.port)));
        return TransportFailure(event, status, text);
      }
      return TransportFailure(event, status);
    }
    if (answer.status != 0) {
      if (fresh) clnt_destroy(fresh);
      return answer.status;
    }
    return LinkAccepted(host, brokerAddr, peer, fresh, answer, link, event);
  }
  // The reused peer was stale and the new attempt could not even be made: reported above.
  return TransportFailure(event, RPC_SYSTEMERROR);
}

ErrorCode BrokerRelease(AgentLink** link, NetEvent* event) {
  NetEvent scratch;
  if (!event) event = &scratch;
  event->Clear();
  if (!link || !*link || (*link)->magic != kAgentLinkMagic) {
    event->text.Set(kLinkCorruptedText);
    return ERR_08S01;
  }
  AgentLink* l = *link;
  *link = nullptr;
  l->magic = 0;
  int32_t brokerStatus = 0;
  uint32_t connectionId = l->connectionId;
  int32_t status = clnt_call(l->broker->client, RPC_BrokerRelease, XdrProc<xdr_Handle>,
                             &connectionId, XdrProc<xdr_int>, &brokerStatus, StubTimeout());
  ErrorCode rc = brokerStatus;
  if (status != RPC_SUCCESS) rc = TransportFailure(event, status);
  DropPeer(l->agent);
  DropPeer(l->broker);
  delete l;
  return rc;
}

void BrokerWithdrawAgent(AgentLink* link) {
  if (link && link->magic == kAgentLinkMagic && link->agent) link->agent->withdrawn = true;
}

uint32_t AgentLinkHandle(const AgentLink* link) {
  return link && link->magic == kAgentLinkMagic ? link->agentConnection : 0;
}

RpcClient* AgentLinkClient(const AgentLink* link) {
  return link && link->magic == kAgentLinkMagic && link->agent ? link->agent->client : nullptr;
}

int BrokerPeerCount() {
  int n = 0;
  for (RpcPeer* p = g_peers; p; p = p->next) ++n;
  return n;
}

void BrokerDropAllPeers() {
  while (g_peers) DestroyPeer(g_peers);
}

// --- SAP ----------------------------------------------------------------------------------

bool SapParseResponse(const uint8_t* data, size_t length, const NetAddr& sender, const char* name,
                      uint16_t serviceType, NetAddr* address) {
  if (!data || !name || !address || length < 2) return false;
  if (sender.kind != NET_IPX && sender.kind != NET_SPX) return false;
  if (data[0] != 0x00 || data[1] != 0x02) return false;  // not a general service response
  const size_t nameLength = std::strlen(name);
  if (nameLength > kSapNameSize) return false;
  uint8_t wanted[kSapNameSize] = {};
  std::memcpy(wanted, name, nameLength);
  for (size_t at = 2; length - at >= kSapEntrySize; at += kSapEntrySize) {
    const uint8_t* e = data + at;
    const uint16_t type = static_cast<uint16_t>((e[0] << 8) | e[1]);
    if (type != serviceType) continue;
    bool same = true;
    for (size_t i = 0; i < kSapNameSize && same; ++i)
      same = std::toupper(e[2 + i]) == std::toupper(wanted[i]);
    if (!same) continue;
    const uint8_t* net = e + 2 + kSapNameSize;
    const uint8_t* node = net + 4;
    // Only the sender may announce itself: an entry naming another host is refused.
    if (std::memcmp(net, sender.net, 4) != 0 || std::memcmp(node, sender.node, 6) != 0) continue;
    net_AddrInit(address, NET_SPX);
    std::memcpy(address->net, net, 4);
    std::memcpy(address->node, node, 6);
    std::memcpy(&address->port, node + 6, 2);  // network byte order as it travels
    return true;
  }
  return false;
}

int SapQuery(const char* name, uint16_t serviceType, NetAddr* address) {
  if (!name || !address) return -1;
  int sock = -1;
  if (net_Socket(&sock, NET_IPX) != 0) return -1;  // no IPX network here
  if (net_SetBroadcast(sock) != 0) {
    net_Close(sock);
    return -1;
  }
  NetAddr everyone;
  net_AddrInit(&everyone, NET_IPX);
  std::memset(everyone.node, 0xFF, sizeof everyone.node);
  everyone.port = htons(kSapSocket);
  const uint8_t query[4] = {0x00, 0x01, static_cast<uint8_t>(serviceType >> 8),
                            static_cast<uint8_t>(serviceType & 0xFF)};
  int found = -1;
  if (net_SendTo(everyone, sock, query, sizeof query) == static_cast<long>(sizeof query)) {
    const int64_t quietMs = ut_TimeoutMs(kSapWaitMs);
    const int64_t deadline = os_NowMs() + ut_TimeoutMs(kSapTotalMs);
    uint8_t datagram[kSapDatagramMax];
    while (found != 0) {
      const int64_t leftMs = deadline - os_NowMs();
      if (leftMs <= 0) break;  // a stream of foreign datagrams cannot keep it going
      const int64_t waitMs = quietMs < leftMs ? quietMs : leftMs;
      pollfd p{sock, POLLIN, 0};
      const int ready = os_Poll(&p, 1, static_cast<int>(waitMs));
      if (ready < 0 && errno == EINTR) continue;  // a signal of the application: wait on
      if (ready <= 0) break;                      // silence: not found
      NetAddr sender;
      const long n = net_RecvFrom(sock, datagram, sizeof datagram, MSG_DONTWAIT, &sender);
      if (n <= 0 || static_cast<size_t>(n) > sizeof datagram) continue;
      if (SapParseResponse(datagram, static_cast<size_t>(n), sender, name, serviceType, address))
        found = 0;
    }
  }
  net_Close(sock);
  return found;
}

}  // namespace vtr
