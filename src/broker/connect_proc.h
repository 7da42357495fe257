// connect_proc.h - the connect procedure of the broker's program and the broker's calls to its
// agents (prefix none: BrokerConnectProc, CreateInternalClient, rpc_*_2).
//
// BrokerConnectProc turns a BrokerConnectRequest into a connection on a reused or new agent:
// aliases and mapping rules, the section's replacements, the logon seam, the reuse test or
// a new agent within MaxAgents, RPC_AllocEnv (new agent) and RPC_Connect over an internal
// datagram client, then the agent and connection records. Every refusal answers status 53
// with its reason. The machine field of the request is replaced by the caller's host name
// (forward-confirmed, else the dotted address) before anything looks at it.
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
  LogonIdentity brokerIdentity;  // agents without OpsysLogin: the broker's or the ServiceUser
};
void SetConnectConfig(const ConnectConfig& config);

// A connect request over datagrams (UDP, IPX; the driver sends its own over TCP or SPX,
// whose end ends the connections made over it) makes a connection that lasts
// kDatagramHoldMs (nominal, through ut_TimeoutMs): then the broker ends it at its agent and
// frees its place. One host holds at most DatagramShare(MaxConnections) such connections
// at once (requests under way included); past it a request is refused as past
// MaxConnections. Without MaxConnections there is no share.
constexpr int64_t kDatagramHoldMs = 60000;
int32_t DatagramShare(int32_t maxConnections);  // a quarter, at least 1; 0 for none
ConnectConfig& GetConnectConfig();

// Fills *reply (the caller frees it with xdr_free); rq's texts are replaced as the steps say.
void BrokerConnectWork(BrokerConnectRequest* rq, const BrokerCall& call,
                       BrokerConnectReply* reply);
BrokerConnectReply* BrokerConnectProc(BrokerConnectRequest* request, SvcRequest* rq);
// The served form (BrokerServer::connectLater): takes the request over and answers later.
void BrokerConnectLater(BrokerConnectRequest* request, SvcRequest* rq);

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
// followed by ": " and the kind of failure (kWhyAgent*)
inline constexpr const char* kMsgCannotStart = "unable to start the requested database agent";
inline constexpr const char* kMsgCannotContact = "unable to contact the requested database agent";
inline constexpr const char* kMsgNoServerHandle = "unable to get a server handle";
inline constexpr const char* kMsgUnknownError = "unknown error";
inline constexpr const char* kMsgNoClientConnections =
    "the requested database agent serves no ODBC clients: its section's Program answers Java "
    "clients only (program 300273)";

}  // namespace vtr
