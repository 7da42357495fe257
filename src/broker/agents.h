// agents.h - the broker's book of running agents and of the client connections mapped onto
// them (no single prefix: Agent*, Conn*, the request bracket and the counters).
//
// Records:
// - AgentRecord: one per agent that completed a connect; the agent list holds them newest
//   first. An agent whose process ended is marked not alive by the task monitor and removed
//   at once, or - while a request runs on the main thread - when that request ends
//   (EndRequest), so no record the main thread holds is freed under it.
// - ConnectionRecord: one per mapped client connection, newest first in its agent's list.
//   Its connection id is a handle of the broker's connection HandleTable (random key per
//   process, so ids cannot be guessed from one another). The records of a dead agent move
//   to the stale holder, a pseudo agent that is never in the list, and keep their ids until
//   the client releases them.
//
// Invariants:
// - Every walk or change of the agent list, of an agent's connection list, of the stale
//   holder and of the flags (alive, request in progress, deferred removal, shutdown mode)
//   happens under the agent-list lock (a recursive lock: AgentDied re-enters it through
//   RemoveDeadAgents, AbortConnections through ConnEnd). The counters are atomics.
// - A live record has the magic kConnLive; ConnUnlink turns it into kConnDead.
// - Every path that frees a connection record removes its id from the HandleTable first.
// - Lock order: the agent-list lock before the monitor locks (KillAgent is called with the
//   agent-list lock held); AgentDied takes it with no monitor lock held.
// - Nobody holds the agent-list lock across a call to an agent or any other wait: the task
//   monitors need it to report a death. A call is made on a copy of what it needs, and
//   whoever made it looks its records up again (by id) afterwards.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "driver/handles.h"
#include "platform/sync.h"
#include "rpc/netaddr.h"

namespace vtr {

struct AgentSection;
struct BrokerConnectRequest;

constexpr uint32_t kConnLive = 0x44556677;
constexpr uint32_t kConnDead = 0xDEADDEAD;
constexpr int32_t kConnEndFailed = 54;  // ErrorCode of a connection that cannot be ended

struct AgentRecord;

// The peer of a connect request, for the shares of one peer (connect_proc.h): a caller on
// this host over a stream by the user owning its socket, any other by its host.
struct PeerKey {
  bool byUser = false;
  uid_t uid = static_cast<uid_t>(-1);
  NetAddr host;
};
bool SamePeer(const PeerKey& a, const PeerKey& b);
std::string PeerText(const PeerKey& peer);

struct ConnectionRecord {
  uint32_t magic = kConnLive;
  uint32_t id = 0;               // from the shared id counter (log and get-info)
  Handle handle = 0;             // the connection id in the HandleTable, 0 when none
  AgentRecord* agent = nullptr;  // owning agent (or the stale holder)
  int clientSocket = -1;         // the transport that carried the connect request
  uint64_t clientSerial = 0;     // that transport's serial (tells a reused socket apart)
  uint32_t agentConnection = 0;  // the agent's connection handle
  std::string domain, database, connectopts, user, opsys, application, machine;
  int32_t processid = 0;
  bool readonly = false;
  time_t connectTime = 0;
  NetAddr client;  // the caller's address
  // Made over datagrams (no stream whose end ends it): ended by then, ms of clnt_NowMs.
  // 0 for a connection made over a stream.
  int64_t holdUntilMs = 0;
  PeerKey peer;  // who asked for it
};

struct AgentRecord {
  uint32_t id = 0;
  std::string section;
  pid_t pid = 0;
  uint32_t serverHandle = 0;
  uint16_t udpPort = 0, tcpPort = 0, spxPort = 0;  // host order
  std::string decnetName;                          // always empty
  std::vector<ConnectionRecord*> conns;            // newest first; owned
  bool alive = true;
  bool stale = false;        // the stale holder
  bool unreachable = false;  // did not answer a call: not reused again (its clients go on)
  int endingCalls = 0;       // connections freed here whose end the agent is still being told
  uid_t uid = static_cast<uid_t>(-1);  // the identity it runs under (OpsysLogin: the client's)
};

// The agent-list lock.
RecursiveLock& AgentListLock();

// Whether the agent may be stopped: it has no connection, and no connection's end is still
// on its way to it (a stop would drop that call, and its release would report a failure).
// Under the lock.
inline bool AgentServesNobody(const AgentRecord& a) {
  AgentListLock().AssertHeld();
  return a.conns.empty() && a.endingCalls == 0;
}

// The shared id counter: 1, 2, ...
uint32_t NextObjectId();

// Counters of the connect procedure: stream connections and the agents started for stream
// requests (MaxConnections, MaxAgents), and the agents started for datagram requests
// (their own bound; connect_proc.h).
extern std::atomic<int32_t> g_openConnections;
extern std::atomic<int32_t> g_startedAgents;
extern std::atomic<int32_t> g_datagramAgents;
// A record's place among the counted connections goes (stream connections only).
inline void UncountConnection(const ConnectionRecord* c) {
  if (c->holdUntilMs == 0) g_openConnections.fetch_sub(1);
}
// The shutdown mode (graceful shutdown through the control procedure).
bool InShutdownMode();
void SetShutdownMode();
// True once the last agent went in shutdown mode: the service loop was stopped and the
// process ends when it returns.
bool LastAgentGone();

// --- agents -------------------------------------------------------------------------------
AgentRecord* AgentAdd(const char* section, pid_t pid, uint32_t serverHandle);
void AgentRemove(AgentRecord* agent);  // unlinks and frees; see the shutdown rule in .cpp
void AgentDied(pid_t pid);             // task-monitor thread
void RemoveDeadAgents();
// With OpsysLogin only an agent running as `uid` (the request's logged-on identity) is
// reused, whatever the reuse rule says.
const AgentRecord* FindReusableAgent(const AgentSection& section,
                                     const BrokerConnectRequest& request,
                                     uid_t uid = static_cast<uid_t>(-1));
// Ends (at their agents) and frees the connections that came over `socket` (serial 0:
// any transport on that socket number; socket 0: all); agents left without connections are
// stopped; stale records of that socket are freed. The records go at once; the calls to
// the agents follow without the lock, and an agent that fails one gets no further call.
void AbortConnections(int socket, uint64_t serial = 0);
// The same as a job of a worker thread (the main thread's form: it never waits).
void AbortConnectionsLater(int socket, uint64_t serial);
// Ends and frees, as AbortConnections does, the connections made over datagrams whose hold
// ran out by nowMs (clnt_NowMs); the others stay.
void EndHeldConnections(int64_t nowMs);
// How many connections made over datagrams the host of `caller` holds (brk_SameHost), stale
// ones included. Under the lock.
size_t DatagramConnectionsOf(const NetAddr& caller);
// How many connections made over datagrams are held, by every host together. Under the lock.
size_t DatagramConnectionsAll();
// How many connections made over streams the peer holds, stale ones included. Under the lock.
size_t StreamConnectionsOf(const PeerKey& peer);
// An agent process started for a request of `peer` (over datagrams or not; proxy: its
// section's Program is proxy_agent): its death gives its place back to the counter it was
// taken from. Under the lock.
void NoteAgentStarted(pid_t pid, const PeerKey& peer, bool datagram, bool proxy);
// How many agents started for the peer's stream requests run. Under the lock.
size_t AgentsStartedFor(const PeerKey& peer);
// Whether pid is a proxy agent process this broker started that still runs (recorded or
// still being asked). Under the lock.
bool IsOwnProxyAgentPid(pid_t pid);
// The agent with that id (alive or not), or null. Under the lock.
AgentRecord* FindAgentById(uint32_t id);
// Calls fn for every agent in list order, under the lock.
void ForEachAgent(const std::function<void(const AgentRecord&)>& fn);
size_t AgentCount();
AgentRecord* StaleHolder();

// --- the request bracket ------------------------------------------------------------------
void BeginRequest();
void EndRequest();
bool RequestInProgress();

// --- connections --------------------------------------------------------------------------
struct ConnValues {
  int clientSocket = -1;
  uint64_t clientSerial = 0;
  uint32_t agentConnection = 0;
  const char *domain = nullptr, *database = nullptr, *connectopts = nullptr, *user = nullptr,
             *opsys = nullptr, *application = nullptr, *machine = nullptr;
  int32_t processid = 0;
  bool readonly = false;
  NetAddr client;
  int64_t holdUntilMs = 0;
  PeerKey peer;
};
// Makes the record, links it to the agent and stores it in the HandleTable (*id). Null
// when the table is full (nothing is linked then).
ConnectionRecord* ConnCreate(AgentRecord* agent, const ConnValues& values, uint32_t* id);
void ConnLink(ConnectionRecord* record, AgentRecord* agent);
void ConnUnlink(ConnectionRecord* record);
void ConnFree(ConnectionRecord* record);  // unlinks, then frees
// Ending a connection at its agent in two steps, so that the call runs without the lock:
// ConnEndBegin (under the lock) uncounts the record and tells whether a call is needed
// (else *status is the answer: 54 for a record that cannot be ended, 0 when its agent is
// dead); ConnEndCall makes the call on the copy.
struct ConnEnding {
  AgentRecord agent;  // a copy: section, id, pid, ports
  uint32_t agentConnection = 0;
};
// ConnEndBegin answers true when the agent is to be called (counted in its endingCalls
// until ConnEndCall is done); every such ending must reach ConnEndCall, or ConnEndDrop
// when the agent is not to be called after all.
bool ConnEndBegin(ConnectionRecord* record, ConnEnding* ending, int32_t* status);
int32_t ConnEndCall(const ConnEnding& ending);
void ConnEndDrop(const ConnEnding& ending);
int32_t ConnEnd(ConnectionRecord* record);  // both steps (the caller holds no lock)
void ConnLog(int level, const ConnectionRecord* record, const char* word);

// The connection HandleTable: id -> record, or null.
ConnectionRecord* ConnLookup(uint32_t id);
void ConnForgetId(ConnectionRecord* record);  // removes its id from the table

// Hook that ends a connection at its agent (RPC_Disconnect over UDP): true and the agent's
// code, or false when the agent cannot be reached. Set by the connect module; tests
// replace it. It runs without the agent-list lock, on a copy of the agent's record.
using ConnEndHook = bool (*)(const AgentRecord& agent, uint32_t agentConnection, int32_t* code);
void SetConnEndHook(ConnEndHook hook);

// Forgets every record (tests).
void ResetAgentBook();

}  // namespace vtr
