// agents.cpp - agent records, death of an agent, the reuse test, aborting connections and
// the request bracket (see agents.h for the invariants).
#include "broker/agents.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "broker/agentproc.h"
#include "broker/rulebook.h"
#include "broker/transports.h"
#include "broker/workers.h"
#include "rpc/svc.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"

namespace vtr {

// Keeps the list of agent records with their client connections, and decides when an agent is
// reused, stopped or forgotten. AgentAdd lists a new agent and FindReusableAgent picks one for a
// request. When a process ends, AgentDied marks its record dead; RemoveDeadAgents then moves the
// connections to the stale holder and frees the record, at once or, during a request, in
// EndRequest. The list, the holder and the map of started processes share one recursive lock,
// while the counters and shutdown flags are atomic.
std::atomic<int32_t> g_openConnections{0};
std::atomic<int32_t> g_startedAgents{0};
std::atomic<int32_t> g_datagramAgents{0};

namespace {

// Recursive because functions here call each other with it held: RemoveDeadAgents, for one, calls
// StaleHolder and AgentRemove, which both lock it again.
RecursiveLock g_agentLock;
std::vector<AgentRecord*> g_agents VTR_GUARDED_BY(g_agentLock);  // newest first
// Takes over the connections of dead agents. It is not in g_agents, so searches for an agent
// cannot return it, and code that counts or ends connections has to visit it separately.
AgentRecord g_staleHolder VTR_GUARDED_BY(g_agentLock);
bool g_requestInProgress VTR_GUARDED_BY(g_agentLock) = false;
bool g_deferredRemoval VTR_GUARDED_BY(g_agentLock) = false;
// The agent processes started for requests, by pid: for whom, and whether over datagrams.
struct StartedFor {
  PeerKey peer;
  bool datagram = false;
  bool proxy = false;  // a proxy agent (its requests to this broker are a chain)
};
// An entry lives from NoteAgentStarted until AgentDied, independently of any AgentRecord, so a
// process is counted for its peer even while it has no record.
std::map<pid_t, StartedFor> g_startedFor VTR_GUARDED_BY(g_agentLock);

// What the module keeps outside the agent-list lock: one object for the program.
struct AgentsState {
  std::atomic<uint32_t> nextId{1};  // NextObjectId's next answer
  std::atomic<bool> shutdownMode{false};
  std::atomic<bool> lastAgentGone{false};  // in shutdown mode, the last agent has ended
};

AgentsState g_agentsState;

const char* TextOrEmpty(const char* text) {
  return text ? text : "";
}

// Lowers the counter but never below 0. A failed exchange reloads v: if two threads both read 1,
// one stores 0, the other then sees 0 and leaves the loop.
void DecrementStarted(std::atomic<int32_t>& counter) {
  int32_t v = counter.load();
  while (v > 0 && !counter.compare_exchange_weak(v, v - 1)) {
  }
}

}  // namespace

RecursiveLock& AgentListLock() {
  return g_agentLock;
}

// fetch_add returns the value before the addition, so the first id is 1. Ids let code refer to an
// agent across a release of the lock, when a pointer might dangle.
uint32_t NextObjectId() {
  return g_agentsState.nextId.fetch_add(1);
}

bool LastAgentGone() {
  return g_agentsState.lastAgentGone.load();
}

bool InShutdownMode() {
  return g_agentsState.shutdownMode.load();
}

// Only raises the flag; AgentRemove acts on it when a removal leaves the list empty.
void SetShutdownMode() {
  g_agentsState.shutdownMode.store(true);
}

// Sets the flags on each call, so the holder is marked stale and not alive before anyone links a
// connection to it.
AgentRecord* StaleHolder() {
  RecursiveLock::Guard guard(g_agentLock);
  g_staleHolder.stale = true;
  g_staleHolder.alive = false;
  return &g_staleHolder;
}

// The record is filled before the lock is taken, so other threads never see it half set. The list
// owns it from the insertion on, and AgentRemove or ResetAgentBook deletes it. A null section is
// stored as empty text.
AgentRecord* AgentAdd(const char* section, pid_t pid, uint32_t serverHandle) {
  auto* agent = new AgentRecord;
  agent->id = NextObjectId();
  agent->section = TextOrEmpty(section);
  agent->pid = pid;
  agent->serverHandle = serverHandle;
  agent->alive = true;
  RecursiveLock::Guard guard(g_agentLock);
  g_agents.insert(g_agents.begin(), agent);
  return agent;
}

void AgentRemove(AgentRecord* agent) {
  bool lastGone = false;
  {
    RecursiveLock::Guard guard(g_agentLock);
    VTR_DCHECK(agent != &g_staleHolder, "the stale holder is never removed");
    auto it = std::find(g_agents.begin(), g_agents.end(), agent);
    // An agent no longer listed is left alone; only its address has been compared, so a repeated
    // removal does not touch freed memory.
    if (it == g_agents.end()) return;
    g_agents.erase(it);
    // Connections still linked (a caller that did not move them) are freed with it.
    for (ConnectionRecord* c : std::vector<ConnectionRecord*>(agent->conns)) {
      ConnForgetId(c);
      ConnFree(c);
    }
    delete agent;
    // Decided while the lock is held, so the empty list and the mode belong together. With two
    // agents in shutdown mode, removing the first gives false and the second true.
    lastGone = g_agents.empty() && g_agentsState.shutdownMode.load();
  }
  if (lastGone) {
    // The call that brought the last agent down (a release, say) still owes its caller
    // a reply: the service loop ends after the pass that sends it, then the process.
    LOGMSG(LOG_DEBUG, "last agent disconnected");
    // Set before svc_Stop, so that whoever runs once the service loop ends already finds
    // LastAgentGone true.
    g_agentsState.lastAgentGone.store(true);
    svc_Stop();
  }
}

// Dead agents are collected first and removed in a second pass, because AgentRemove erases from
// the list the first loop walks.
void RemoveDeadAgents() {
  RecursiveLock::Guard guard(g_agentLock);
  g_deferredRemoval = false;
  std::vector<AgentRecord*> dead;
  for (AgentRecord* a : g_agents)
    if (!a->alive) dead.push_back(a);
  AgentRecord* holder = StaleHolder();
  for (AgentRecord* a : dead) {
    LOGMSG(LOG_DEBUG, "removing agent %s with %u connections", a->section.c_str(),
           static_cast<unsigned>(a->conns.size()));
    // Walks a copy, since unlinking changes a->conns. The records must be moved before
    // AgentRemove, which frees whatever is still linked; on the holder they stay until they are
    // ended.
    for (ConnectionRecord* c : std::vector<ConnectionRecord*>(a->conns)) {
      VTR_DCHECK(c->agent == a && c->magic == kConnLive,
                 "an agent's connection records are live and name it");
      ConnLog(LOG_DEBUG, c, "remove");
      UncountConnection(c);
      ConnUnlink(c);
      ConnLink(c, holder);
    }
    AgentRemove(a);
  }
}

// Runs on a monitor's thread. The counter is chosen from the started-for entry, which must
// therefore be read before it is erased; a process without an entry is taken off g_startedAgents.
// An agent that ended before it got a record is only logged.
void AgentDied(pid_t pid) {
  RecursiveLock::Guard guard(g_agentLock);
  LOGMSG(LOG_DEBUG, "agent gone (pid=%u)", static_cast<unsigned>(pid));
  auto startedFor = g_startedFor.find(pid);
  const bool datagram = startedFor != g_startedFor.end() && startedFor->second.datagram;
  DecrementStarted(datagram ? g_datagramAgents : g_startedAgents);
  if (startedFor != g_startedFor.end()) g_startedFor.erase(startedFor);
  AgentRecord* found = nullptr;
  for (AgentRecord* a : g_agents)
    if (a->pid == pid) found = a;
  if (!found) {
    LOGMSG(LOG_INFO, "unable to find an agent with pid %u", static_cast<unsigned>(pid));
    return;
  }
  // From here Reusable refuses the agent, even if the record stays listed until the end of the
  // running request.
  found->alive = false;
  if (g_requestInProgress)
    g_deferredRemoval = true;
  else
    RemoveDeadAgents();
}

// While the flag is set, AgentDied does not free records, so the request's agent and connection
// pointers survive a death. It is a flag and not a count, so brackets must not be nested.
void BeginRequest() {
  RecursiveLock::Guard guard(g_agentLock);
  g_requestInProgress = true;
}

void EndRequest() {
  RecursiveLock::Guard guard(g_agentLock);
  // The removal put off by AgentDied and the clearing of the flag happen under one hold of the
  // lock, so no death can slip in between.
  if (g_deferredRemoval) RemoveDeadAgents();
  g_requestInProgress = false;
}

bool RequestInProgress() {
  RecursiveLock::Guard guard(g_agentLock);
  return g_requestInProgress;
}

namespace {

// An exact, case-sensitive comparison in which a null request text equals an empty recorded one.
bool SameText(const std::string& recorded, const char* requested) {
  return recorded == TextOrEmpty(requested);
}

// The ifsame tests between the request and the agent's newest connection.
bool IfSameHolds(uint16_t flags, const BrokerConnectRequest& rq, const ConnectionRecord& c) {
  // Each flag that is set adds a condition and all must hold; with none of these flags set the
  // result is true.
  if ((flags & REUSE_DATABASE) && !SameText(c.database, rq.database)) return false;
  if ((flags & REUSE_USER) && !SameText(c.user, rq.user)) return false;
  if ((flags & REUSE_APPLICATION) && !SameText(c.application, rq.application)) return false;
  if ((flags & REUSE_OPSYS) && !SameText(c.opsys, rq.opsys)) return false;
  if ((flags & REUSE_PROCESS) && c.processid != rq.processid) return false;
  if ((flags & REUSE_MACHINE) && !SameText(c.machine, rq.machine)) return false;
  if ((flags & REUSE_OPTIONS) && !SameText(c.connectopts, rq.connectopts)) return false;
  return true;
}

bool Reusable(const AgentRecord& a, const AgentSection& section, const BrokerConnectRequest& rq,
              uid_t uid) {
  if (!a.alive || a.unreachable || a.section != section.name) return false;
  // With upto 5, an agent with 4 connections may take another and one with 5 may not. This comes
  // before the "always" test, so the limit binds there too.
  if ((section.reuse & REUSE_UPTO) && a.conns.size() >= section.upto) return false;
  // Without a connection there is nothing to compare the request with, so an idle agent is not
  // reused.
  if (a.conns.empty()) return false;
  VTR_DCHECK(!a.stale && a.conns.front()->agent == &a && a.endingCalls >= 0,
             "a listed agent's newest connection names it");
  const uint16_t flags = section.reuse;
  if (flags == 0 || (flags & REUSE_NEVER)) return false;
  const ConnectionRecord& newest = *a.conns.front();
  // An agent that runs under a client's identity serves only that user, whatever else the
  // rule says ("always" included).
  // The user text alone is not enough: aliases may map two users to one text.
  if ((section.flags & AGENT_OPSYSLOGIN) && (a.uid != uid || !SameText(newest.user, rq.user)))
    return false;
  if (flags & REUSE_ALWAYS) return true;
  if ((flags & REUSE_IFREADONLY) && !rq.readonly) return false;
  return IfSameHolds(flags, rq, newest);
}

}  // namespace

// The list is newest first, so the youngest agent that fits wins; null means that none does.
const AgentRecord* FindReusableAgent(const AgentSection& section,
                                     const BrokerConnectRequest& request, uid_t uid) {
  RecursiveLock::Guard guard(g_agentLock);
  for (const AgentRecord* a : g_agents)
    if (Reusable(*a, section, request, uid)) return a;
  return nullptr;
}

namespace {

// Ends (at their agents) and frees the connections that `matches`; logged with `word`. The
// number of records freed.
size_t EndConnectionsWhere(const std::function<bool(const ConnectionRecord*)>& matches,
                           const char* word) {
  size_t freed = 0;
  std::vector<ConnEnding> endings;
  std::vector<uint32_t> touched;  // agents that lost connections
  {
    RecursiveLock::Guard guard(g_agentLock);
    for (AgentRecord* a : g_agents) {
      bool any = false;
      for (ConnectionRecord* c : std::vector<ConnectionRecord*>(a->conns)) {
        if (!matches(c)) continue;
        any = true;
        ConnLog(LOG_INFO, c, word);
        ++freed;
        ConnEnding ending;
        int32_t status = 0;
        // What the call needs is gathered before the record is freed below; when ConnEndBegin
        // returns false, no call is made for this connection.
        if (ConnEndBegin(c, &ending, &status)) endings.push_back(std::move(ending));
        ConnForgetId(c);
        ConnFree(c);
      }
      if (any) touched.push_back(a->id);
    }
    AgentRecord* holder = StaleHolder();
    // These belong to dead agents, so they are freed with no call to make.
    for (ConnectionRecord* c : std::vector<ConnectionRecord*>(holder->conns)) {
      if (!matches(c)) continue;
      ConnLog(LOG_INFO, c, (std::string(word) + " stale").c_str());
      ++freed;
      ConnForgetId(c);
      ConnFree(c);
    }
  }
  // The calls, without the lock; an agent that fails one (stopped, gone) gets no more.
  std::vector<uint32_t> failed;
  for (const ConnEnding& ending : endings) {
    // If an agent has three endings and the first call fails, the other two are dropped, so a dead
    // agent costs one failed call and not three.
    if (std::find(failed.begin(), failed.end(), ending.agent.id) != failed.end()) {
      ConnEndDrop(ending);
      continue;
    }
    if (ConnEndCall(ending) == kConnEndFailed) failed.push_back(ending.agent.id);
  }
  RecursiveLock::Guard guard(g_agentLock);
  for (uint32_t id : touched) {
    // Looked up anew by id, as the agent may have been removed while the lock was free; it may
    // also have gained a client, so AgentServesNobody is asked now.
    AgentRecord* a = FindAgentById(id);
    if (a && AgentServesNobody(*a)) KillAgent(a->pid);
  }
  return freed;
}

}  // namespace

void AbortConnections(int socket, uint64_t serial) {
  EndConnectionsWhere(
      [&](const ConnectionRecord* c) {
        // Socket 0 matches every connection and serial 0 any serial. The serial tells clients
        // apart when a socket number is used again: a call for socket 9, serial 41 spares the
        // connection of serial 42 on socket 9.
        if (socket == 0) return true;
        return c->clientSocket == socket && (serial == 0 || c->clientSerial == serial);
      },
      "aborted");
}

// A holdUntilMs of 0 means no time limit, so such connections are passed over. A hold until 5000
// ends when nowMs is 5000, not one later.
void EndHeldConnections(int64_t nowMs) {
  const size_t ended = EndConnectionsWhere(
      [nowMs](const ConnectionRecord* c) { return c->holdUntilMs != 0 && c->holdUntilMs <= nowMs; },
      "hold ended");
  if (ended > 0) LOGMSG(LOG_INFO, "%zu connections made over datagrams ended", ended);
}

// A peer known by user never equals one known by host, even if both are the same machine.
bool SamePeer(const PeerKey& a, const PeerKey& b) {
  if (a.byUser != b.byUser) return false;
  return a.byUser ? a.uid == b.uid : brk_SameHost(a.host, b.host);
}

std::string PeerText(const PeerKey& peer) {
  if (peer.byUser) return "uid " + std::to_string(peer.uid);
  NetAddr host = peer.host;
  // Cleared in a copy, so one host gives the same text whichever port it called from.
  host.port = 0;
  return net_AddrToText(host, 0);
}

// The caller must hold the lock, so that the number is still true when it acts on it. Connections
// on the stale holder count too: the death of their agent does not free their place.
size_t DatagramConnectionsAll() {
  g_agentLock.AssertHeld();
  size_t held = 0;
  auto count = [&](const AgentRecord& a) {
    for (const ConnectionRecord* c : a.conns)
      if (c->holdUntilMs != 0) ++held;
  };
  for (const AgentRecord* a : g_agents) count(*a);
  count(g_staleHolder);
  return held;
}

size_t StreamConnectionsOf(const PeerKey& peer) {
  g_agentLock.AssertHeld();
  size_t held = 0;
  auto count = [&](const AgentRecord& a) {
    for (const ConnectionRecord* c : a.conns)
      if (c->holdUntilMs == 0 && SamePeer(c->peer, peer)) ++held;
  };
  for (const AgentRecord* a : g_agents) count(*a);
  count(g_staleHolder);
  return held;
}

void NoteAgentStarted(pid_t pid, const PeerKey& peer, bool datagram, bool proxy) {
  g_agentLock.AssertHeld();
  // Replaces an older entry of the same pid. The started counters are not changed here.
  g_startedFor[pid] = StartedFor{peer, datagram, proxy};
}

size_t AgentsStartedFor(const PeerKey& peer) {
  g_agentLock.AssertHeld();
  size_t n = 0;
  for (const auto& [pid, s] : g_startedFor)
    if (!s.datagram && SamePeer(s.peer, peer)) ++n;
  return n;
}

bool IsOwnProxyAgentPid(pid_t pid) {
  g_agentLock.AssertHeld();
  if (pid <= 0) return false;
  auto it = g_startedFor.find(pid);
  return it != g_startedFor.end() && it->second.proxy;
}

size_t DatagramConnectionsOf(const NetAddr& caller) {
  g_agentLock.AssertHeld();
  size_t held = 0;
  auto count = [&](const AgentRecord& a) {
    // Compares the recorded client address, not the peer key that StreamConnectionsOf uses.
    for (const ConnectionRecord* c : a.conns)
      if (c->holdUntilMs != 0 && brk_SameHost(c->client, caller)) ++held;
  };
  for (const AgentRecord* a : g_agents) count(*a);
  count(g_staleHolder);
  return held;
}

void AbortConnectionsLater(int socket, uint64_t serial) {
  // Both values are copied into the job, which may run after this call has returned; by then the
  // socket number may be in use again, hence the serial.
  wrk_Run([socket, serial] { AbortConnections(socket, serial); });
}

AgentRecord* FindAgentById(uint32_t id) {
  g_agentLock.AssertHeld();  // the record is only safe to use while the caller holds it
  for (AgentRecord* a : g_agents)
    if (a->id == id) return a;
  return nullptr;
}

// fn runs with the lock held and may call functions that need it, but must not add or remove
// agents, which would upset the loop.
void ForEachAgent(const std::function<void(const AgentRecord&)>& fn) {
  RecursiveLock::Guard guard(g_agentLock);
  for (const AgentRecord* a : g_agents) fn(*a);
}

size_t AgentCount() {
  RecursiveLock::Guard guard(g_agentLock);
  return g_agents.size();
}

// Empties the list without AgentRemove, so clearing it in shutdown mode does not stop the service
// loop. Connections are freed before the agent they point to. nextId keeps running, so an id from
// before the reset matches no later agent.
void ResetAgentBook() {
  RecursiveLock::Guard guard(g_agentLock);
  for (AgentRecord* a : g_agents) {
    for (ConnectionRecord* c : std::vector<ConnectionRecord*>(a->conns)) {
      ConnForgetId(c);
      ConnFree(c);
    }
    delete a;
  }
  g_agents.clear();
  for (ConnectionRecord* c : std::vector<ConnectionRecord*>(g_staleHolder.conns)) {
    ConnForgetId(c);
    ConnFree(c);
  }
  g_requestInProgress = false;
  g_deferredRemoval = false;
  g_agentsState.shutdownMode.store(false);
  g_agentsState.lastAgentGone.store(false);
  g_openConnections.store(0);
  g_startedAgents.store(0);
  g_datagramAgents.store(0);
  g_startedFor.clear();
}

}  // namespace vtr
