// conns.cpp - connection records: create, link, unlink, free, end at the agent, log, and
// the connection HandleTable (see agents.h for the invariants).
#include <algorithm>
#include <ctime>

#include "broker/agents.h"
#include "broker/broker_program_seams.h"
#include "util/check.h"
#include "util/log.h"

namespace vtr {

namespace {

// Maps the ids given out by ConnCreate to their records; each use below holds AgentListLock. An
// entry outlives ConnUnlink, so a dead record can still be looked up until ConnForgetId or
// ConnFree removes it.
HandleTable g_connTable{};
ConnEndHook g_connEndHook = nullptr;

// ConnLink and ConnUnlink share this test, so a ping host added for a client is released by the
// same rule.
bool IsIpClient(const NetAddr& a) {
  return a.kind == NET_UDP || a.kind == NET_TCP;
}

// Building a std::string from a null pointer is undefined, so absent texts become empty ones.
const char* OrEmpty(const char* text) {
  return text ? text : "";
}

}  // namespace

void SetConnEndHook(ConnEndHook hook) {
  g_connEndHook = hook;
}

ConnectionRecord* ConnCreate(AgentRecord* agent, const ConnValues& v, uint32_t* id) {
  auto* c = new ConnectionRecord;
  c->magic = kConnLive;
  // Separate from the handle: BrokerGetInfo reports this number, while ConnLookup takes the handle
  // returned through *id.
  c->id = NextObjectId();
  c->domain = OrEmpty(v.domain);
  c->database = OrEmpty(v.database);
  c->connectopts = OrEmpty(v.connectopts);
  c->user = OrEmpty(v.user);
  c->opsys = OrEmpty(v.opsys);
  c->application = OrEmpty(v.application);
  c->machine = OrEmpty(v.machine);
  c->processid = v.processid;
  c->readonly = v.readonly;
  c->clientSocket = v.clientSocket;
  c->clientSerial = v.clientSerial;
  c->agentConnection = v.agentConnection;
  c->connectTime = std::time(nullptr);
  c->client = v.client;
  c->holdUntilMs = v.holdUntilMs;
  c->peer = v.peer;
  // Held from the table entry through ConnLink, which takes the recursive lock again, so no other
  // thread can look up an id whose record has no agent yet.
  RecursiveLock::Guard guard(AgentListLock());
  Handle h = 0;
  // On failure the record is in no list yet, so deleting it is the whole cleanup, and *id is left
  // unset.
  if (HT_Alloc(&g_connTable, &h, c) != 0) {
    delete c;
    return nullptr;
  }
  c->handle = h;
  if (id) *id = h;
  ConnLink(c, agent);
  return c;
}

void ConnLink(ConnectionRecord* c, AgentRecord* agent) {
  RecursiveLock::Guard guard(AgentListLock());
  // A record is in one list at most: live in an agent's, unlinked (dead) in the stale holder's.
  VTR_DCHECK(agent && !c->agent && (c->magic == kConnDead) == agent->stale,
             "a connection record is linked once, live to an agent or dead to the stale holder");
  agent->conns.insert(agent->conns.begin(), c);
  c->agent = agent;
  if (!agent->stale && IsIpClient(c->client)) PingHostAdd(c->client);
}

void ConnUnlink(ConnectionRecord* c) {
  RecursiveLock::Guard guard(AgentListLock());
  VTR_DCHECK(c->magic == kConnLive || c->magic == kConnDead, "a connection record's magic");
  // Set even for a record in no list; a repeated call then stops at the null agent below.
  c->magic = kConnDead;
  AgentRecord* agent = c->agent;
  if (!agent) return;
  auto it = std::find(agent->conns.begin(), agent->conns.end(), c);
  VTR_DCHECK(it != agent->conns.end(), "a linked connection record is in its agent's list");
  if (it != agent->conns.end()) agent->conns.erase(it);
  // The stale holder's records were never counted for the watchdog (ConnLink skips it).
  if (!agent->stale && IsIpClient(c->client)) PingHostRelease(c->client);
  // Cleared so that ConnLink accepts the record again, now dead, for the stale holder.
  c->agent = nullptr;
}

void ConnFree(ConnectionRecord* c) {
  if (!c) return;
  RecursiveLock::Guard guard(AgentListLock());
  if (c->handle) ConnForgetId(c);
  ConnUnlink(c);
  delete c;
}

void ConnForgetId(ConnectionRecord* c) {
  RecursiveLock::Guard guard(AgentListLock());
  // The entry is freed only while it still names this record; zeroing the handle makes a second
  // call do nothing.
  if (c->handle && HT_Lookup(&g_connTable, c->handle) == c) HT_Free(&g_connTable, c->handle);
  c->handle = 0;
}

// The guard ends on return, so a caller must hold AgentListLock itself while it uses the pointer,
// or ConnFree on another thread could delete the record.
ConnectionRecord* ConnLookup(uint32_t id) {
  RecursiveLock::Guard guard(AgentListLock());
  auto* c = static_cast<ConnectionRecord*>(HT_Lookup(&g_connTable, id));
  VTR_DCHECK(!c || (c->handle == id && (c->magic == kConnLive || c->magic == kConnDead)),
             "the connection table maps an id to the record that holds it");
  return c;
}

void ConnLog(int level, const ConnectionRecord* c, const char* word) {
  LOGMSG(level, "%s %s@%s.%s", word, c->user.c_str(), c->machine.c_str(), c->application.c_str());
}

// Copies what the call needs, so ConnEndCall never touches the record again. True means
// endingCalls was raised and ConnEndCall or ConnEndDrop must follow; false means *status is
// already the final answer.
bool ConnEndBegin(ConnectionRecord* c, ConnEnding* ending, int32_t* status) {
  RecursiveLock::Guard guard(AgentListLock());
  *status = kConnEndFailed;
  VTR_DCHECK(c->magic == kConnDead || (c->magic == kConnLive && (!c->agent || !c->agent->stale)),
             "a live connection record belongs to an agent, not to the stale holder");
  if (c->magic != kConnLive) return false;
  UncountConnection(c);
  if (!c->agentConnection || !c->agent) return false;
  // The connection went with its agent's process, so there is nobody to call and the ending counts
  // as done.
  if (!c->agent->alive) {
    *status = 0;
    return false;
  }
  ending->agentConnection = c->agentConnection;
  ending->agent.id = c->agent->id;
  ending->agent.section = c->agent->section;
  ending->agent.pid = c->agent->pid;
  ending->agent.udpPort = c->agent->udpPort;
  ending->agent.tcpPort = c->agent->tcpPort;
  ++c->agent->endingCalls;
  return true;
}

// Looks the agent up by id, not by a kept pointer, because its record may have gone during the
// call.
void ConnEndDrop(const ConnEnding& ending) {
  RecursiveLock::Guard guard(AgentListLock());
  AgentRecord* a = FindAgentById(ending.agent.id);
  VTR_DCHECK(!a || a->endingCalls > 0, "an ending is counted at its agent until it is done");
  if (a && a->endingCalls > 0) --a->endingCalls;
}

int32_t ConnEndCall(const ConnEnding& ending) {
  int32_t code = kConnEndFailed;
  // A missing hook, or one that returns false, ends in kConnEndFailed whatever is in code; the
  // count is dropped either way.
  const bool called = g_connEndHook && g_connEndHook(ending.agent, ending.agentConnection, &code);
  ConnEndDrop(ending);
  if (!called) {
    LOGMSG(LOG_DEBUG, "unable to end connection %u at agent %s", ending.agentConnection,
           ending.agent.section.c_str());
    return kConnEndFailed;
  }
  return code;
}

int32_t ConnEnd(ConnectionRecord* c) {
  ConnEnding ending;
  int32_t status = kConnEndFailed;
  if (!ConnEndBegin(c, &ending, &status)) return status;
  return ConnEndCall(ending);
}

}  // namespace vtr
