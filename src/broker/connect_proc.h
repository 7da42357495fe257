// connect_proc.h - the connect procedure of the broker's program and the broker's calls to its
// agents (prefix none: BrokerConnectProc, CreateInternalClient, rpc_*_2).
//
// BrokerConnectProc turns a BrokerConnectRequest into a connection on a reused or new agent:
// aliases and mapping rules, the section's replacements, the logon seam, the reuse test or
// a new agent within MaxAgents, RPC_AllocEnv (new agent) and RPC_Connect over an internal
// datagram client, then the agent and connection records. Every refusal answers status 53
// with its reason. The machine field of the request is replaced by the caller's host name
// (forward-confirmed, else the dotted address) before anything looks at it. A request from
// this host whose process id is one of this broker's running proxy agents is refused
// (kMsgProxyLoop); other agents (the JDBC agent) reach their databases through it as any
// client does.
//
// The calls to the agents are those of connect_agentcalls.h (bounded, without the lock).
//
// Threads: BrokerConnectWork runs on any thread and may wait (agent start, calls, the name
// service); requests run side by side. A served request takes the BrokerConnectLater road:
// the main thread hands the request to a worker and goes on serving; the reply goes back
// through the main thread. BrokerConnectProc is the immediate form (static reply, kept
// until the next call).
#pragma once
#include <cstdint>
#include <string>

#include "broker/broker_dispatch.h"
#include "broker/broker_program_seams.h"
#include "broker/connect_agentcalls.h"
#include "rpc/clnt.h"
#include "rpc/svc.h"

namespace vtr {

struct Rulebook;

// What the connect procedure reads of the program-wide state.
struct ConnectConfig {
  const Rulebook* rulebook = nullptr;
  int32_t maxAgents = 0;       // 0: unlimited
  int32_t maxConnections = 0;  // 0: unlimited
  int32_t maxAgentsPerPeer = 0;       // of one peer (see PeerShare); 0: no share
  int32_t maxConnectionsPerPeer = 0;
  LogonIdentity brokerIdentity;  // agents without OpsysLogin: the broker's or the ServiceUser
};

// The share of one peer - a local peer is the user that owns its socket, a remote one its
// address - of the connections it holds and the agents started for it: the rulebook's
// MaxConnectionsPerPeer and MaxAgentsPerPeer ([Request Broker]). A key not set gives
// a quarter of its limit (at least 1), no share when the limit is unlimited; 0 is no share.
// Past it a request is refused with kMsgPeerConnections or kMsgPeerAgents and the key's
// value. A stream request's share is counted over its own kind: connections made over
// datagrams have their own bounds (below).
int32_t PeerShare(int32_t configured, int32_t limit);
void SetConnectConfig(const ConnectConfig& config);

// A connect request over datagrams (UDP, IPX; the driver sends its own over TCP or SPX,
// whose end ends the connections made over it) makes a connection that lasts
// kDatagramHoldMs (nominal, through ut_TimeoutMs): then the broker ends it at its agent and
// frees its place. Such connections are not among those MaxConnections counts for streams:
// all of them together (whatever the addresses) are at most DatagramTotal(MaxConnections),
// one host's at most DatagramShare(MaxConnections), requests under way included; and the
// agents started for them are not among MaxAgents either: at most
// DatagramTotal(MaxAgents) together. Past a bound a request is refused as past
// MaxConnections (MaxAgents). Without the limit there is no bound. So what the datagram
// path holds is never what a stream client needs to connect.
constexpr int64_t kDatagramHoldMs = 60000;
int32_t DatagramTotal(int32_t limit);           // an eighth, at least 2; 0 for none
int32_t DatagramShare(int32_t maxConnections);  // half the total, at least 1; 0 for none
ConnectConfig& GetConnectConfig();

// rq is the connect request, svcrq the call it came in (its transport and caller).
// Fills *reply (the caller frees it with xdr_free); rq's texts are replaced as the steps say.
void BrokerConnectWork(BrokerConnectRequest* rq, const BrokerCall& call,
                       BrokerConnectReply* reply);
BrokerConnectReply* BrokerConnectProc(BrokerConnectRequest* rq, SvcRequest* svcrq);
// The served form (BrokerServer::connectLater): takes rq over and answers svcrq later.
void BrokerConnectLater(BrokerConnectRequest* rq, SvcRequest* svcrq);

// Refusal messages.
inline constexpr const char* kMsgMaxConnections = "exceeded maximum number of allowed connections";
inline constexpr const char* kMsgShuttingDown = "the broker is being shut down";
inline constexpr const char* kMsgNotAvailable =
    "the requested database agent is not available: its section names no Program";
// followed by the section's name and "]"
inline constexpr const char* kMsgNoSection =
    "the requested database agent is not available: the rulebook has no section [";
inline constexpr const char* kMsgNoEnvironment =
    "the requested database agent is not available: the rulebook has no section [Environment ";
inline constexpr const char* kMsgBadLogin = "invalid username/password";
inline constexpr const char* kMsgMaxAgents = "exceeded maximum number of agent processes";
// A request from one of this broker's own agents (a proxy agent whose Host is this broker
// and whose ServerType maps back to a proxy section): refused, so a loop cannot take every
// agent place and worker.
inline constexpr const char* kMsgProxyLoop =
    "the request came back from one of this broker's own agents (a proxy loop)";
// followed by " (KEY = N)"
inline constexpr const char* kMsgPeerConnections =
    "exceeded this peer's share of the allowed connections";
inline constexpr const char* kMsgPeerAgents = "exceeded this peer's share of agent processes";
// followed by ": " and the kind of failure (kWhyAgent*)
inline constexpr const char* kMsgCannotStart = "unable to start the requested database agent";
inline constexpr const char* kMsgCannotContact = "unable to contact the requested database agent";
inline constexpr const char* kMsgNoServerHandle = "unable to get a server handle";
inline constexpr const char* kMsgUnknownError = "unknown error";
inline constexpr const char* kMsgNoClientConnections =
    "the requested database agent serves no ODBC clients: its section's Program answers Java "
    "clients only (program 300273)";

}  // namespace vtr
