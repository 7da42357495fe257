// broker_client.h - the client side of the request broker: locating a broker, connecting
// through it to an agent, releasing the connection, and the open RPC clients that several
// connections share (prefixes Broker, Sap, net_AddrEqual, ProtocolIdByName).
//
// A connection through the broker is an AgentLink: the broker peer (one RPC client of
// program 300272 version 1 per broker host name), the agent peer (one client of version 2
// per agent address), the agent's connection handle and the broker's connection id. Peers
// are reference-counted by the links that hold them and destroyed with their last link.
//
// Locating a broker over IP asks its UDP port (BrokerPort of [Protocol TCP]) for the TCP
// port with procedure 5 within kBrokerPortQueryMs; every later call goes over TCP. IPX and
// SPX (kinds 3, 4) are resolved here already (SAP, then HostFile); the SPX client itself
// comes with the IPX emulation, until then creating it fails with status 17.
//
// Nothing here is library-wide state visible to callers: what a step leaves to report (the
// RPC status of a transport failure and a text) goes into the caller's NetEvent, so every
// connection reports only its own failures.
//
// Single-threaded: one call at a time in the process (the ODBC driver's lock serialises
// callers). SAP location is unauthenticated: an entry is accepted only when it names the
// network and node of the datagram's own sender, which stops a third host from redirecting
// the connection, but any host may answer for itself.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/sqlstate.h"
#include "rpc/netaddr.h"

namespace vtr {

struct RpcClient;
struct BrokerConnectRequest;

// Protocol ids of the connect string's PROTOCOL.
enum : int32_t { PROTO_NONE = 0, PROTO_UDP = 1, PROTO_TCP = 2, PROTO_IPX = 3, PROTO_SPX = 4 };

// Named time-outs and limits (nominal; through ut_TimeoutMs).
inline constexpr int64_t kBrokerPortQueryMs = 5000;  // procedure 5 over UDP
inline constexpr int64_t kSapWaitMs = 3000;          // SAP: silence that ends the search
inline constexpr int64_t kSapTotalMs = 10000;        // SAP: the whole search, at most
inline constexpr size_t kSapDatagramMax = 2048;
inline constexpr uint16_t kSapSocket = 0x0452;
inline constexpr size_t kSapNameSize = 48;
inline constexpr size_t kSapEntrySize = 64;
inline constexpr uint32_t kAgentLinkMagic = 0x1234;
inline constexpr const char* kLinkCorruptedText = "internal handle table corrupted";

// An owned, zero-terminated text from the non-exiting allocator; empty when null.
class NetText {
 public:
  NetText() = default;
  ~NetText();
  NetText(const NetText&) = delete;
  NetText& operator=(const NetText&) = delete;
  // Keeps a copy of text (null clears). False when memory runs out (then empty).
  bool Set(const char* text);
  void Clear();
  const char* get() const { return text_; }
  bool empty() const { return !text_ || !*text_; }

 private:
  char* text_ = nullptr;
};

// What a network step leaves for its caller: the RPC status of a transport failure (0
// none; reported with SQLSTATE 08S01) and the pending text (a transport failure's status
// text, or the broker's message).
struct NetEvent {
  int32_t status = 0;
  NetText text;
  void Clear() {
    status = 0;
    text.Clear();
  }
};

struct RpcPeer;  // one open RPC client, shared by the links that hold it

struct AgentLink {
  uint32_t magic;            // kAgentLinkMagic while the link is live
  RpcPeer* broker;           // the broker's client
  RpcPeer* agent;            // the agent's client
  uint32_t agentConnection;  // the agent's connection handle (the broker's reply)
  uint32_t connectionId;     // the broker's connection id, sent back on release
};

// "TCP/IP", "TCP" -> 2; "SPX/IPX", "SPX" -> 4; case-insensitive; any other name and null 0.
int32_t ProtocolIdByName(const char* name);
// The names ProtocolIdByName knows, for a message that refuses another.
inline constexpr const char* kProtocolNamesKnown = "TCP/IP (or TCP), SPX/IPX (or SPX, IPX/SPX)";

// Equal when both kinds are the same and 1 to 4: for 1, 2 the IPv4 address and port, for
// 3, 4 the network, node and socket.
bool net_AddrEqual(const NetAddr& a, const NetAddr& b);

// The broker's address for host: kind 2 at the TCP port the broker answers (IP), or kind 4
// at [Protocol SPX] BrokerPort (IPX/SPX). Answers an RPC status: 0 found, 17 protocol id
// not 1 to 4, 13 host unknown, 8 no answer to the port query within kBrokerPortQueryMs,
// or the creation status of the UDP client.
int32_t BrokerLocate(const char* host, NetAddr* address, int32_t protocolId);

// Connects through the broker of host. *link is cleared first; on 0 it holds the new link.
// Answers 0, the broker's non-zero status (its message in event->text), 16 (no memory) or
// 54 (a transport failure: event->status and its text). A broker peer of the same host
// name is reused; when a call on a reused peer fails in transport (the broker restarted),
// that peer is withdrawn from reuse and the connect is tried once more on a new client.
ErrorCode BrokerConnect(const char* host, BrokerConnectRequest* request, AgentLink** link,
                        int32_t protocolId, NetEvent* event);

// Gives the connection back to the broker and frees the link (*link becomes null). 54 with
// "internal handle table corrupted" for a null or dead link; 54 after a transport failure
// (event->status and its text); else the broker's status.
ErrorCode BrokerRelease(AgentLink** link, NetEvent* event);

// Marks the link's agent client as broken (a transport failure on it): it is never handed
// to a new connection again and goes with its last link.
void BrokerWithdrawAgent(AgentLink* link);

// The agent's connection handle and RPC client of a link; 0 / null for a null link or one
// without the magic.
uint32_t AgentLinkHandle(const AgentLink* link);
RpcClient* AgentLinkClient(const AgentLink* link);

// Asks the IPX network for a service of the type named name (SAP general service query).
// 0 found (address kind 4), -1 not found (or no IPX network).
int SapQuery(const char* name, uint16_t serviceType, NetAddr* address);
// One SAP datagram from sender: true when it is a general service response holding an
// entry of serviceType whose 48-byte name equals name (case-insensitive, padding
// included) and whose network and node are the sender's own; *address gets the entry.
bool SapParseResponse(const uint8_t* data, size_t length, const NetAddr& sender, const char* name,
                      uint16_t serviceType, NetAddr* address);

// Live peers (tests), and the whole peer list destroyed (library unload, tests). Links
// still held by callers must not be used after BrokerDropAllPeers.
int BrokerPeerCount();
void BrokerDropAllPeers();

}  // namespace vtr
