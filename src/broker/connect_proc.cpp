// connect_proc.cpp - BrokerConnectProc: one connect request from mapping to reply (see
// connect_proc.h for the contract).
#include "broker/connect_proc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/rulebook.h"
#include "broker/transports.h"
#include "broker/workers.h"
#include "platform/proc_identity.h"
#include "rpc/clnt_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/mutex.h"
#include "util/secret.h"
#include "util/timeout.h"

namespace vtr {

namespace {

ConnectConfig g_connectConfig;

// Whether the section's Program is the proxy agent (its file name, wherever it lies).
bool IsProxyProgram(const AgentSection& section) {
  if (!section.program) return false;
  const std::string& path = *section.program;
  const size_t slash = path.find_last_of('/');
  return path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                      "proxy_agent") == 0;
}

// One lock per agent section with reuse: a request that finds no agent to reuse starts one
// under it, so that requests arriving meanwhile wait for that agent and reuse it (as they
// would one after another) instead of each starting its own. Other sections go on.
Mutex g_sectionLocksLock;
std::map<std::string, std::unique_ptr<Mutex>> g_sectionLocks VTR_GUARDED_BY(g_sectionLocksLock);

Mutex& SectionStartLock(const std::string& name) {
  MutexLock hold(g_sectionLocksLock);
  auto& lock = g_sectionLocks[name];
  if (!lock) lock = std::make_unique<Mutex>();
  return *lock;
}

// Takes one of `max` places of a counter; false when all are taken.
bool Reserve(std::atomic<int32_t>& counter, int32_t max) {
  int32_t v = counter.load();
  do {
    if (v >= max) return false;
  } while (!counter.compare_exchange_weak(v, v + 1));
  return true;
}

const char* Text(const char* text) {
  return text ? text : "";
}

// Replaces a decoded text field by a copy (null stays null).
void Replace(char** field, const char* text) {
  char* copy = text ? ut_StrDup(text) : nullptr;
  ut_Free(*field);
  *field = copy;
}

void Replace(char** field, const std::optional<std::string>& value) {
  if (value) Replace(field, value->c_str());
}

// The same for a password: the text it replaces is wiped first.
void ReplaceSecret(char** field, const std::optional<std::string>& value) {
  if (value) ut_WipeText(*field);
  Replace(field, value);
}

struct Refusal {
  std::string message;
  int level = LOG_INFO;
};

bool IsDatagram(int32_t kind) {
  return kind == NET_UDP || kind == NET_IPX;
}

// The callers over datagrams whose requests are under way (not yet recorded, or just
// recorded and not yet counted off here), for the share of one host. Under the agent-list
// lock.
std::vector<NetAddr> g_datagramPending;

// A place among the connections one host may hold over datagrams, taken at once (so that
// requests side by side cannot pass the share together); DropDatagramPlace gives it back
// when the request ends. False with *refusal set.
bool TakeDatagramPlace(const ConnectConfig& cfg, const NetAddr& caller, Refusal* refusal) {
  const int32_t share = DatagramShare(cfg.maxConnections);
  const int32_t total = DatagramTotal(cfg.maxConnections);
  RecursiveLock::Guard guard(AgentListLock());
  if (share > 0) {
    size_t held = DatagramConnectionsOf(caller);
    for (const NetAddr& p : g_datagramPending)
      if (brk_SameHost(p, caller)) ++held;
    const size_t all = DatagramConnectionsAll() + g_datagramPending.size();
    if (held >= static_cast<size_t>(share) || all >= static_cast<size_t>(total)) {
      LOGMSG(LOG_DEBUG,
             "%s holds %zu connections made over datagrams (its share %d), all hosts %zu (of %d)",
             net_AddrToText(caller, 1), held, static_cast<int>(share), all,
             static_cast<int>(total));
      *refusal = Refusal{kMsgMaxConnections, LOG_ERROR};
      return false;
    }
  }
  g_datagramPending.push_back(caller);
  return true;
}

// The stream requests of peers under way, for the shares of one peer: connections, and
// agents being started. Under the agent-list lock.
std::vector<PeerKey> g_peerPending;
std::vector<PeerKey> g_peerStarting;

size_t PendingOf(const std::vector<PeerKey>& list, const PeerKey& peer) {
  size_t n = 0;
  for (const PeerKey& p : list)
    if (SamePeer(p, peer)) ++n;
  return n;
}

void DropPending(std::vector<PeerKey>* list, const PeerKey& peer) {
  RecursiveLock::Guard guard(AgentListLock());
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (SamePeer(*it, peer)) {
      list->erase(it);
      return;
    }
  }
}

// One peer's share of a bound: `held` of it are its own already (those established and
// those of `pending`, its requests under way); below the share a place is added to `pending`
// (given back when the request ends), at it the refusal names the key. `what` is the log's
// word for what it holds. 0 is no share. Under the agent list's lock.
bool TakePeerShare(const PeerKey& peer, int32_t share, size_t established,
                   std::vector<PeerKey>& pending, const char* what, const char* message,
                   const char* key, Refusal* refusal) {
  if (share > 0) {
    const size_t held = established + PendingOf(pending, peer);
    if (held >= static_cast<size_t>(share)) {
      LOGMSG(LOG_INFO, "%s holds %zu %s, its share", PeerText(peer).c_str(), held, what);
      *refusal = Refusal{std::string(message) + " (" + key + " = " + std::to_string(share) + ")",
                         LOG_ERROR};
      return false;
    }
  }
  pending.push_back(peer);
  return true;
}

// A place among the connections one peer may hold over streams, taken at once as above;
// DropPending gives it back when the request ends. False with *refusal set.
bool TakePeerPlace(const ConnectConfig& cfg, const PeerKey& peer, Refusal* refusal) {
  RecursiveLock::Guard guard(AgentListLock());
  return TakePeerShare(peer, cfg.maxConnectionsPerPeer, StreamConnectionsOf(peer), g_peerPending,
                       "connections", kMsgPeerConnections, "MaxConnectionsPerPeer", refusal);
}

// A place among the agents started for one peer's stream requests (g_peerStarting until
// the start is noted). False with *refusal set.
bool TakePeerAgentPlace(const ConnectConfig& cfg, const PeerKey& peer, Refusal* refusal) {
  RecursiveLock::Guard guard(AgentListLock());
  return TakePeerShare(peer, cfg.maxAgentsPerPeer, AgentsStartedFor(peer), g_peerStarting,
                       "agents started for it", kMsgPeerAgents, "MaxAgentsPerPeer", refusal);
}

PeerKey PeerOf(const BrokerCall& call) {
  PeerKey peer;
  peer.host = call.caller;
  peer.byUser = call.peerByUser;
  peer.uid = call.peerUid;
  return peer;
}

void DropDatagramPlace(const NetAddr& caller) {
  RecursiveLock::Guard guard(AgentListLock());
  for (auto it = g_datagramPending.begin(); it != g_datagramPending.end(); ++it) {
    if (brk_SameHost(*it, caller)) {
      g_datagramPending.erase(it);
      return;
    }
  }
}

// Ends the connections made over datagrams whose hold has run out, at `atMs` and later.
void EndHoldsAt(int64_t atMs) {
  wrk_PostAt(atMs, [] { wrk_Run([] { EndHeldConnections(clnt_NowMs()); }); });
}

// What one attempt (reuse or new) produced.
struct Attempt {
  bool reuse = false;
  AgentPorts ports;
  uint32_t serverHandle = 0;
  uint32_t agentConnection = 0;
  uint32_t reusedId = 0;  // the reused agent's record id (looked up again after the calls)
};

// Whether the request comes from a client of this system's library (the ODBC build sends the
// client kind "win32", the QELM build "qelm"), which talks program 300272 to its agent.
bool SpeaksAgentProgram(const BrokerConnectRequest& rq) {
  const char* kind = rq.opsys ? rq.opsys : "";
  return std::strcmp(kind, "win32") == 0 || std::strcmp(kind, "qelm") == 0;
}

// Asks the agent of one attempt for its server and connection handles: 0 with the
// agent's connection handle, or -1 with the message set; *stop tells a refusal that must
// not be retried (a reused agent's 53), *gone an agent that did not answer at all. A reused
// agent is asked the null procedure first, within the short bound, so a stopped one costs
// that and no more. Runs without the lock.
int AskAgent(const AgentSection& section, const BrokerConnectRequest& rq,
             const BrokerConnectRequest& copy, bool callerIsSpx, Attempt* at, std::string* message,
             bool* stop, bool* gone) {
  *stop = false;
  *gone = false;
  if ((callerIsSpx ? at->ports.spx : at->ports.tcp) == 0) {
    LOGMSG(LOG_ERROR, "agent %s serves no %s port", section.name.c_str(),
           callerIsSpx ? "SPX" : "TCP");
    *message = kMsgCannotContact;
    return -1;
  }
  AgentInternalClient link(at->ports.udp);
  if (!link) {
    *message = kMsgCannotContact;
    return -1;
  }
  RpcClient* cl = link.Get();
  auto callFailed = [&]() {
    LOGMSG(LOG_ERROR, "agent %s (pid=%u): %s", section.name.c_str(),
           static_cast<unsigned>(at->ports.pid), agent_CallError(cl).c_str());
    *message = kMsgCannotContact;
    *gone = true;
    return -1;
  };
  if (at->reuse) {
    // A late answer from an agent that still runs is load, not absence: starting another
    // agent beside it would only add to that load. A stopped or ended one is passed over.
    if (!agent_Ping(cl)) {
      if (!proc_IsRunnable(static_cast<pid_t>(at->ports.pid))) return callFailed();
      LOGMSG(LOG_WARNING, "agent %s (pid=%u) answers late; reused all the same",
             section.name.c_str(), static_cast<unsigned>(at->ports.pid));
    }
  } else {
    LOGMSG(LOG_DEBUG, "asking agent for server handle");
    AllocEnvArgs args{rq.serveropts, copy.domain};
    AgentCallResult res;
    if (!agent_AllocEnv(cl, &args, &res)) return callFailed();
    if (res.code != 0) {
      LOGMSG(LOG_ERROR, "unable to get server handle for %s (error %d)", section.name.c_str(),
             static_cast<int>(res.code));
      *message = kMsgNoServerHandle;
      return -1;
    }
    at->serverHandle = res.handle;
    LOGMSG(LOG_DEBUG, "got it!");
  }
  LOGMSG(LOG_DEBUG, "asking agent for connection handle");
  ConnectParams params{};
  params.host = section.host ? const_cast<char*>(section.host->c_str()) : nullptr;
  params.serverOptions = rq.serveropts;
  params.serverType = rq.domain;
  params.database = rq.database;
  params.dataSource = copy.database;
  params.options = rq.connectopts;
  params.readOnly = rq.readonly ? 1 : 0;
  params.user = rq.user;
  params.password = rq.password;
  params.loginTimeout = static_cast<uint16_t>(rq.loginTimeout & 0xFFFF);
  params.protocol = nullptr;
  params.reserved = 0;
  AgentCallResult res;
  if (!agent_Connect(cl, at->serverHandle, &params, &res)) return callFailed();
  if (res.code == 0 && res.handle == 0 && SpeaksAgentProgram(rq)) {
    // A database agent's connection handles are never 0: this one (jdbc_agent) serves no
    // connections of program 300272, and the client would fail at its first statement.
    LOGMSG(LOG_ERROR, "agent %s answered no connection handle: it serves no ODBC clients "
           "(is its Program jdbc_agent?)", section.name.c_str());
    *message = kMsgNoClientConnections;
    *stop = at->reuse;  // a reused one serves its own clients on; a new one is stopped
    return -1;
  }
  if (res.code == 0) {
    at->agentConnection = res.handle;
    return 0;
  }
  *message = res.hasMessage ? res.message : kMsgUnknownError;
  if (at->reuse && res.code == BROKER_REFUSED) {
    *stop = true;
    return -1;
  }
  LOGMSG(LOG_INFO, "agent %s rejected connection (reason %d: %s)", section.name.c_str(),
         static_cast<int>(res.code), message->c_str());
  return -1;
}

// The request as it came.
void LogRequestAsItCame(const BrokerConnectRequest& rq) {
  LOGMSG(LOG_INFO, "request: domain=%s database=%s serveropts=%s", Text(rq.domain),
         Text(rq.database), Text(rq.serveropts));
  LOGMSG(LOG_INFO, "  connectopts=%s user=%s opsys=%s readonly=%d", Text(rq.connectopts),
         Text(rq.user), Text(rq.opsys), rq.readonly ? 1 : 0);
  LOGMSG(LOG_INFO, "  application=%s processid=%lu", rq.application ? rq.application : "unknown",
         static_cast<unsigned long>(static_cast<uint32_t>(rq.processid)));
}

// The request as the agent will see it.
void LogRequestForAgent(const BrokerConnectRequest& rq) {
  LOGMSG(LOG_DEBUG, "connect params: domain=%s db=%s serveropts=%s readonly=%d", Text(rq.domain),
         Text(rq.database), Text(rq.serveropts), rq.readonly ? 1 : 0);
  LOGMSG(LOG_DEBUG, "  connectopts=%s user=%s opsys=%s machine=%s application=%s",
         Text(rq.connectopts), Text(rq.user), Text(rq.opsys), Text(rq.machine),
         Text(rq.application));
}

// The values the section sets in place of the client's.
void ApplySection(const AgentSection& section, BrokerConnectRequest* rq) {
  Replace(&rq->database, section.database);
  Replace(&rq->serveropts, section.serverOptions);
  Replace(&rq->connectopts, section.connectOptions);
  Replace(&rq->user, section.userId);
  ReplaceSecret(&rq->password, section.password);
  Replace(&rq->domain, section.serverType);
  if (section.flags & AGENT_READONLY_SET)
    rq->readonly = (section.flags & AGENT_READONLY_YES) ? 1 : 0;
}

// An agent of the section that may serve the request too: its id and ports go into *at.
void FindReuse(const AgentSection& section, const BrokerConnectRequest& rq, uid_t uid,
               Attempt* at) {
  RecursiveLock::Guard guard(AgentListLock());
  const AgentRecord* found = FindReusableAgent(section, rq, uid);
  if (!found) return;
  at->reuse = true;
  at->reusedId = found->id;
  at->ports.udp = found->udpPort;
  at->ports.tcp = found->tcpPort;
  at->ports.spx = found->spxPort;
  at->ports.pid = found->pid;
  at->serverHandle = found->serverHandle;
  LOGMSG(LOG_DEBUG, "found reuse pid=%u udpport=%u tcpport=%u spxport=%u dntport=%s",
         static_cast<unsigned>(found->pid), at->ports.udp, at->ports.tcp, at->ports.spx, "");
}

// The connection's record: the client's values as it sent them (copy), the caller's
// transport and the agent's handle.
ConnValues ValuesOf(const BrokerConnectRequest& copy, const BrokerConnectRequest& rq,
                    const BrokerCall& call, uint32_t agentConnection) {
  ConnValues v;
  v.clientSocket = call.socket;
  v.clientSerial = call.serial;
  v.agentConnection = agentConnection;
  v.domain = copy.domain;
  v.database = copy.database;
  v.connectopts = copy.connectopts;
  v.user = copy.user;
  v.opsys = copy.opsys;
  v.application = copy.application;
  v.machine = copy.machine;
  v.processid = rq.processid;
  v.readonly = rq.readonly != 0;
  v.client = call.caller;
  if (IsDatagram(call.caller.kind)) v.holdUntilMs = clnt_NowMs() + ut_TimeoutMs(kDatagramHoldMs);
  v.peer = PeerOf(call);
  return v;
}

// What became of an agent's answer.
enum class Recorded { kDone, kReusedGone, kRefused };

// After the agent answered: the connection's record, under the lock (the agent may have
// ended while it was asked). A reused agent that is going away records nothing; a new one
// is entered in the agent list. The place among MaxConnections goes to the record.
Recorded RecordConnection(const AgentSection& section, uid_t uid, const Attempt& at,
                          const BrokerConnectRequest& copy, const BrokerConnectRequest& rq,
                          const BrokerCall& call, bool callerIsSpx, bool* placeTaken,
                          uint32_t* connectionId, uint16_t* agentPort, Refusal* refusal) {
  RecursiveLock::Guard guard(AgentListLock());
  AgentRecord* agent = nullptr;
  if (at.reuse) {
    agent = FindAgentById(at.reusedId);
    if (!agent || !agent->alive || StopRequested(agent->pid)) return Recorded::kReusedGone;
  } else {
    if (!IsProcessRunning(at.ports.pid)) {
      LOGMSG(LOG_ERROR, "agent %s ended after it answered", section.name.c_str());
      *refusal = Refusal{kMsgCannotContact, LOG_INFO};
      return Recorded::kRefused;
    }
    agent = AgentAdd(section.name.c_str(), at.ports.pid, at.serverHandle);
    agent->udpPort = at.ports.udp;
    agent->tcpPort = at.ports.tcp;
    agent->spxPort = at.ports.spx;
    agent->decnetName = at.ports.decnet;
    agent->uid = uid;
  }
  LOGMSG(LOG_DEBUG, "got it!");
  ConnectionRecord* record =
      ConnCreate(agent, ValuesOf(copy, rq, call, at.agentConnection), connectionId);
  if (!record) {
    LOGMSG(LOG_ERROR, "no room for another connection record");
    if (AgentServesNobody(*agent)) KillAgent(agent->pid);
    *refusal = Refusal{kMsgMaxConnections, LOG_ERROR};
    return Recorded::kRefused;
  }
  if (!*placeTaken && !IsDatagram(call.caller.kind)) g_openConnections.fetch_add(1);
  *placeTaken = false;  // the record holds it now
  ConnLog(LOG_INFO, record, "accepted");
  *agentPort = callerIsSpx ? agent->spxPort : agent->tcpPort;
  return Recorded::kDone;
}

// A place among MaxConnections, taken at once (so requests that run side by side cannot pass
// the limit together; *placeTaken tells it), and no new connection while the broker shuts
// down. False with *refusal set.
bool TakePlace(const ConnectConfig& cfg, bool datagram, bool* placeTaken, Refusal* refusal) {
  if (cfg.maxConnections != 0 && !datagram) {  // datagrams: TakeDatagramPlace
    if (!Reserve(g_openConnections, cfg.maxConnections)) {
      *refusal = Refusal{kMsgMaxConnections, LOG_ERROR};
      return false;
    }
    *placeTaken = true;
  }
  if (InShutdownMode()) {
    *refusal = Refusal{kMsgShuttingDown, LOG_INFO};
    return false;
  }
  return true;
}

// The agent section the rulebook maps the request to, with a program to run (copy gets the
// client's values as it sent them). Null with *refusal set.
const AgentSection* MapToSection(const ConnectConfig& cfg, const BrokerConnectRequest& rq,
                                 BrokerConnectRequest* copy, Refusal* refusal) {
  if (!cfg.rulebook) {
    *refusal = Refusal{kCannotResolve, LOG_WARNING};
    return nullptr;
  }
  MappingDecision decision = ResolveMapping(*cfg.rulebook, rq, copy);
  if (!decision.accepted()) {
    const bool reject = decision.rule && decision.rule->action == RULE_REJECT;
    refusal->message = decision.refusal.empty() ? kCannotResolve : decision.refusal;
    refusal->level = reject ? LOG_NOTICE : LOG_WARNING;
    return nullptr;
  }
  const AgentSection* section = decision.section;
  if (!section->present) {
    LOGMSG(LOG_ERROR, "the rulebook has no section [%s], which a mapping rule accepts to",
           section->name.c_str());
    *refusal = Refusal{kMsgNoSection + section->name + "]", LOG_ERROR};
    return nullptr;
  }
  if (section->environment && !section->environmentPresent) {
    LOGMSG(LOG_ERROR, "the rulebook has no section [Environment %s], which section %s names",
           section->environment->c_str(), section->name.c_str());
    *refusal = Refusal{kMsgNoEnvironment + *section->environment + "]", LOG_ERROR};
    return nullptr;
  }
  if (!section->program || section->program->empty()) {
    LOGMSG(LOG_ERROR, "`Program' not defined in section %s", section->name.c_str());
    *refusal = Refusal{kMsgNotAvailable, LOG_ERROR};
    return nullptr;
  }
  LOGMSG(LOG_DEBUG, "using [%s] ServerProgram=%s", section->name.c_str(),
         section->program->c_str());
  return section;
}

// The identity the agent runs under: the client's logon (made into *logon, *loggedOn set)
// when the section asks for it, else the broker's; checked against the admitted user ids.
// Null with *refusal set.
const LogonIdentity* AgentIdentity(const ConnectConfig& cfg, const AgentSection& section,
                                   const BrokerConnectRequest& rq, LogonIdentity* logon,
                                   bool* loggedOn, Refusal* refusal) {
  const LogonIdentity* identity = &cfg.brokerIdentity;
  if (section.flags & AGENT_OPSYSLOGIN) {
    if (OpsysLogon(rq.user, rq.password, logon) != 0) {
      *refusal = Refusal{kMsgBadLogin, LOG_NOTICE};
      return nullptr;
    }
    *loggedOn = true;
    identity = logon;
  }
  if (UserIdCheck(section, rq, *identity) != 0) {
    *refusal = Refusal{kMsgBadLogin, LOG_NOTICE};
    return nullptr;
  }
  return identity;
}

// What the agent that serves a request gave.
struct Served {
  Attempt at;
  uint32_t connectionId = 0;
  uint16_t agentPort = 0;
};

// Finds a reusable agent or starts one (within MaxAgents), asks it, then records the
// connection; a reused agent that fails makes way for a new one. *starting holds the
// section's start lock while one starts; the agent-list lock is taken for the records only,
// never across a call to an agent or its start. False with *refusal set.
bool ServeByAgent(const ConnectConfig& cfg, const AgentSection& section,
                  const BrokerConnectRequest& rq, const BrokerConnectRequest& copy,
                  const BrokerCall& call, bool callerIsSpx, const LogonIdentity& identity,
                  std::unique_lock<Mutex>* starting, bool* placeTaken, Served* served,
                  Refusal* refusal) {
  Attempt& at = served->at;
  const bool mayReuse = section.reuse != 0 && !(section.reuse & REUSE_NEVER);
  bool skipReuse = false;  // a reused agent failed: a new one this time
  std::string message;
  for (;;) {
    at = Attempt{};
    if (!skipReuse) FindReuse(section, rq, identity.uid, &at);
    if (at.reuse && starting->owns_lock()) starting->unlock();
    if (!at.reuse && mayReuse && !skipReuse && !starting->owns_lock()) {
      *starting = std::unique_lock<Mutex>(SectionStartLock(section.name));
      continue;  // look again: the request before may have just started one
    }
    if (!at.reuse) {
      // A new agent, within MaxAgents (or the datagram path's own bound), and within the
      // peer's share.
      const bool datagram = IsDatagram(call.caller.kind);
      std::atomic<int32_t>& counter = datagram ? g_datagramAgents : g_startedAgents;
      const int32_t most = datagram ? DatagramTotal(cfg.maxAgents) : cfg.maxAgents;
      if (most != 0 && !Reserve(counter, most)) {
        *refusal = Refusal{kMsgMaxAgents, LOG_ERROR};
        return false;
      }
      const PeerKey peer = PeerOf(call);
      if (!datagram && !TakePeerAgentPlace(cfg, peer, refusal)) {
        if (most != 0) counter.fetch_sub(1);
        return false;
      }
      const char* why = kWhyAgentNotRun;
      const int started = StartAgent(section, rq, identity, &at.ports, &why);
      {
        RecursiveLock::Guard guard(AgentListLock());
        if (at.ports.pid != 0)
          NoteAgentStarted(at.ports.pid, peer, datagram, IsProxyProgram(section));
      }
      if (!datagram) DropPending(&g_peerStarting, peer);
      if (started != 0) {
        // A process that ran gives its place back when its death is reported.
        if (most != 0 && at.ports.pid == 0) counter.fetch_sub(1);
        *refusal = Refusal{std::string(kMsgCannotStart) + ": " + why, LOG_ERROR};
        return false;
      }
    }
    // The agent's handles.
    bool stop = false, gone = false;
    if (AskAgent(section, rq, copy, callerIsSpx, &at, &message, &stop, &gone) == 0) {
      const Recorded done =
          RecordConnection(section, identity.uid, at, copy, rq, call, callerIsSpx, placeTaken,
                           &served->connectionId, &served->agentPort, refusal);
      if (done == Recorded::kReusedGone) {
        skipReuse = true;  // it is going away: a new agent serves this request
        continue;
      }
      return done != Recorded::kRefused;
    }
    if (stop) {
      *refusal = Refusal{message, LOG_INFO};
      return false;
    }
    if (at.reuse) {
      if (gone) {
        RecursiveLock::Guard guard(AgentListLock());
        if (AgentRecord* agent = FindAgentById(at.reusedId)) agent->unreachable = true;
      }
      skipReuse = true;  // once more with a new agent
      continue;
    }
    KillAgent(at.ports.pid);
    *refusal = Refusal{message, LOG_INFO};
    return false;
  }
}

// The call of a connect request, with the user of a stream caller on this host (looked up
// on the thread that serves its transport, while its socket is the caller's).
BrokerCall ConnectCallOf(const SvcRequest* svcrq) {
  BrokerCall call = brk_CallOf(svcrq);
  if (svcrq && svcrq->rq_xprt)
    call.peerByUser = brk_LocalStreamCallerUid(svcrq->rq_xprt, &call.peerUid);
  return call;
}

}  // namespace

int32_t DatagramTotal(int32_t limit) {
  if (limit <= 0) return 0;
  return std::max<int32_t>(2, limit / 8);
}

int32_t DatagramShare(int32_t maxConnections) {
  if (maxConnections <= 0) return 0;
  return std::max<int32_t>(1, DatagramTotal(maxConnections) / 2);
}

int32_t PeerShare(int32_t configured, int32_t limit) {
  if (configured >= 0) return configured;
  if (limit <= 0) return 0;
  return std::max<int32_t>(1, limit / 4);
}

void SetConnectConfig(const ConnectConfig& config) {
  g_connectConfig = config;
}

ConnectConfig& GetConnectConfig() {
  return g_connectConfig;
}

void BrokerConnectWork(BrokerConnectRequest* rq, const BrokerCall& call,
                       BrokerConnectReply* reply) {
  *reply = BrokerConnectReply{};
  BrokerConnectRequest copy{};
  LogonIdentity requestIdentity;
  bool loggedOn = false;
  Refusal refusal;
  bool refused = false;

  // The caller and its name (the name service may take its time: no lock held).
  const NetAddr& caller = call.caller;
  const std::string host = brk_CallerHostName(caller);
  Replace(&rq->machine, host.c_str());
  LOGMSG(LOG_DEBUG, "%s called (%s)", host.c_str(), net_AddrToText(caller, 1));
  const bool callerIsSpx = caller.kind == NET_IPX || caller.kind == NET_SPX;

  LogRequestAsItCame(*rq);

  const ConnectConfig& cfg = g_connectConfig;
  bool placeTaken = false;  // a place among MaxConnections, given back on refusal
  bool datagramPlace = false;  // a place in the caller's share over datagrams
  bool peerPlace = false;      // a place in the peer's share over streams
  const PeerKey peer = PeerOf(call);

  do {
    if (net_IsLocalAddress(caller)) {
      RecursiveLock::Guard guard(AgentListLock());
      if (IsOwnProxyAgentPid(static_cast<pid_t>(rq->processid))) {
        refusal = Refusal{kMsgProxyLoop, LOG_ERROR};
        refused = true;
        break;
      }
    }
    if (!TakePlace(cfg, IsDatagram(caller.kind), &placeTaken, &refusal)) {
      refused = true;
      break;
    }
    if (IsDatagram(caller.kind)) {
      if (!TakeDatagramPlace(cfg, caller, &refusal)) {
        refused = true;
        break;
      }
      datagramPlace = true;
    } else {
      if (!TakePeerPlace(cfg, peer, &refusal)) {
        refused = true;
        break;
      }
      peerPlace = true;
    }
    const AgentSection* section = MapToSection(cfg, *rq, &copy, &refusal);
    if (!section) {
      refused = true;
      break;
    }
    ApplySection(*section, rq);
    const LogonIdentity* identity =
        AgentIdentity(cfg, *section, *rq, &requestIdentity, &loggedOn, &refusal);
    if (!identity) {
      refused = true;
      break;
    }

    LogRequestForAgent(*rq);

    std::unique_lock<Mutex> starting;  // the section's start lock, while one starts
    Served served;
    if (!ServeByAgent(cfg, *section, *rq, copy, call, callerIsSpx, *identity, &starting,
                      &placeTaken, &served, &refusal)) {
      refused = true;
      break;
    }

    if (loggedOn) OpsysLogoff(&requestIdentity);
    loggedOn = false;
    reply->status = 0;
    reply->message = nullptr;
    reply->port = served.agentPort;
    reply->agentConnection = served.at.agentConnection;
    reply->connectionId = served.connectionId;
    reply->readonly = rq->readonly ? 1 : 0;
    if (datagramPlace) EndHoldsAt(clnt_NowMs() + ut_TimeoutMs(kDatagramHoldMs));
    LOGMSG(LOG_NOTICE, "accepted %s@%s.%s for %s: agent %s pid %lu (%s), connection %lu",
           Text(rq->user), Text(rq->machine), Text(rq->application), AskedFor(copy).c_str(),
           section->name.c_str(), static_cast<unsigned long>(served.at.ports.pid),
           served.at.reuse ? "reused" : "started", static_cast<unsigned long>(served.connectionId));
  } while (false);

  if (placeTaken) g_openConnections.fetch_sub(1);
  if (datagramPlace) DropDatagramPlace(caller);
  if (peerPlace) DropPending(&g_peerPending, peer);
  if (refused) {
    // A refusal: the logon ends, and the client gets the message.
    if (loggedOn) OpsysLogoff(&requestIdentity);
    // Every refusal shows at the default level (NOTICE), the graver ones at their own.
    const int level = refusal.level > LOG_NOTICE ? LOG_NOTICE : refusal.level;
    LOGMSG(level, "rejected %s@%s.%s (%s) for %s", Text(rq->user), Text(rq->machine),
           Text(rq->application), refusal.message.c_str(),
           AskedFor(copy.domain ? copy : *rq).c_str());
    *reply = BrokerConnectReply{};
    reply->status = BROKER_REFUSED;
    reply->message = ut_StrDup(refusal.message.c_str());
  }
  // The login is done with the password: no copy of it stays (the request is freed later).
  ut_WipeText(rq->password);
  ut_WipeText(copy.password);
  xdr_free(XdrProc<xdr_BrokerConnectRequest>, &copy);
}

BrokerConnectReply* BrokerConnectProc(BrokerConnectRequest* rq, SvcRequest* svcrq) {
  static BrokerConnectReply reply;
  xdr_free(XdrProc<xdr_BrokerConnectReply>, &reply);
  BrokerConnectWork(rq, ConnectCallOf(svcrq), &reply);
  return &reply;
}

void BrokerConnectLater(BrokerConnectRequest* rq, SvcRequest* svcrq) {
  auto request = std::make_shared<BrokerConnectRequest>(*rq);
  *rq = BrokerConnectRequest{};  // taken over: the dispatch frees nothing of it
  const BrokerCall call = ConnectCallOf(svcrq);
  SvcDeferredReply later;
  if (svcrq && svcrq->rq_xprt) svc_DeferReply(svcrq->rq_xprt, &later);
  wrk_Run([request, call, later] {
    auto reply = std::make_shared<BrokerConnectReply>();
    BrokerConnectWork(request.get(), call, reply.get());
    xdr_free(XdrProc<xdr_BrokerConnectRequest>, request.get());
    // A worker started for this request began with the main thread's vector registers,
    // which held the call's record, and the dynamic linker's lazy binding saves them all on
    // the stack at a first call of a library function: the password goes from its frames too.
    ut_ScrubStack();
    wrk_Post([reply, call, later] {
      // A client connected over this transport: its connections end with it, so it is no
      // longer closed for being idle.
      if (reply->status == 0)
        if (SvcTransport* xprt = svc_FindTransport(call.serial)) xprt->xp_session = true;
      const bool sent = svc_SendDeferredReply(later, XdrProc<xdr_BrokerConnectReply>, reply.get());
      // A stream client that went away meanwhile never learns of its connection: it ends.
      if (!sent && reply->status == 0 && call.caller.kind == NET_TCP)
        AbortConnectionsLater(call.socket, call.serial);
      xdr_free(XdrProc<xdr_BrokerConnectReply>, reply.get());
    });
  });
}

}  // namespace vtr
