// release.cpp - BrokerReleaseProc: a client gives its connection back (see release.h).
#include "broker/release.h"

#include <chrono>
#include <cstring>
#include <memory>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/transports.h"
#include "broker/workers.h"
#include "util/log.h"
#include "platform/os_calls.h"
#include "util/mutex.h"
#include "util/timeout.h"

namespace vtr {
namespace {

// Refused releases are logged, at most kRefusalLinesPerWindow a window; the next line after
// a window in which more were refused says how many went unlogged. A peer that guesses ids
// cannot fill the log.
constexpr int kRefusalLinesPerWindow = 10;
constexpr int64_t kRefusalWindowMs = 60000;

Mutex g_refusalLock;
int64_t g_refusalWindowEnd VTR_GUARDED_BY(g_refusalLock) = 0;
int g_refusalLines VTR_GUARDED_BY(g_refusalLock) = 0;
uint64_t g_refusalsUnlogged VTR_GUARDED_BY(g_refusalLock) = 0;

void LogRefusal(uint32_t connectionId, const BrokerCall& call, const char* why) {
  MutexLock hold(g_refusalLock);
  const int64_t now = os_NowMs();
  if (now >= g_refusalWindowEnd) {
    if (g_refusalsUnlogged > 0)
      LOGMSG(LOG_WARNING, "%llu more refused releases not logged",
             static_cast<unsigned long long>(g_refusalsUnlogged));
    g_refusalWindowEnd = now + ut_TimeoutMs(kRefusalWindowMs);
    g_refusalLines = 0;
    g_refusalsUnlogged = 0;
  }
  if (g_refusalLines >= kRefusalLinesPerWindow) {
    ++g_refusalsUnlogged;
    return;
  }
  ++g_refusalLines;
  LOGMSG(LOG_WARNING, "release of connection %u from %s refused: %s", connectionId,
         net_AddrToText(call.caller, 1), why);
}

bool IsStream(int32_t kind) {
  return kind == NET_TCP || kind == NET_SPX;
}

// Whether the release comes from the client that made the connection: over a stream, the
// same connection (the transport's serial); over datagrams, the same address and port.
bool FromConnectingClient(const ConnectionRecord& c, const BrokerCall& call) {
  if (IsStream(c.client.kind) || IsStream(call.caller.kind))
    return IsStream(call.caller.kind) && c.clientSerial != 0 && c.clientSerial == call.serial;
  return brk_SameHost(c.client, call.caller) && c.client.port == call.caller.port &&
         std::memcmp(c.client.node, call.caller.node, sizeof c.client.node) == 0;
}

}  // namespace

int32_t BrokerReleaseProc(uint32_t connectionId, const BrokerCall& call) {
  ConnEnding ending;
  int32_t status = -1;
  bool callAgent = false;
  uint32_t agentId = 0;
  {
    RecursiveLock::Guard guard(AgentListLock());
    ConnectionRecord* c = ConnLookup(connectionId);
    if (!c) {
      LogRefusal(connectionId, call, "no such connection");
      return -1;
    }
    if (!FromConnectingClient(*c, call)) {
      LogRefusal(connectionId, call,
                 brk_SameHost(c->client, call.caller)
                     ? "not the client connection that made it"
                     : "not the connecting host");
      return -1;
    }
    AgentRecord* agent = c->agent;
    if (agent && agent->stale) {
      ConnLog(LOG_INFO, c, "unmapped stale");
      ConnForgetId(c);
      ConnFree(c);
      return kConnEndFailed;
    }
    if (c->magic != kConnLive || !agent) return -1;
    ConnForgetId(c);
    ConnLog(LOG_INFO, c, "unmap");
    callAgent = ConnEndBegin(c, &ending, &status);
    agentId = agent->id;
    ConnFree(c);
  }
  // The agent is called without the lock; its record is looked up again afterwards.
  if (callAgent) status = ConnEndCall(ending);
  RecursiveLock::Guard guard(AgentListLock());
  AgentRecord* agent = FindAgentById(agentId);
  if (agent && AgentServesNobody(*agent)) {
    LOGMSG(LOG_DEBUG, "killing %s agent (pid=%u)",
           agent->section.empty() ? "unknown" : agent->section.c_str(),
           static_cast<unsigned>(agent->pid));
    KillAgent(agent->pid);
  }
  return status;
}

int32_t* BrokerReleaseSvc(uint32_t* connectionId, SvcRequest* rq) {
  static int32_t status;
  status = BrokerReleaseProc(*connectionId, brk_CallOf(rq));
  return &status;
}

void BrokerReleaseLater(uint32_t* connectionId, SvcRequest* rq) {
  const BrokerCall call = brk_CallOf(rq);
  SvcDeferredReply later;
  if (rq && rq->rq_xprt) svc_DeferReply(rq->rq_xprt, &later);
  const uint32_t id = *connectionId;
  wrk_Run([id, call, later] {
    auto status = std::make_shared<int32_t>(BrokerReleaseProc(id, call));
    wrk_Post([status, later] { svc_SendDeferredReply(later, XdrProc<xdr_int>, status.get()); });
  });
}

}  // namespace vtr
