// release.cpp - BrokerReleaseProc: a client gives its connection back (see release.h).
#include "broker/release.h"

#include <memory>

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/transports.h"
#include "broker/workers.h"
#include "util/log.h"

namespace vtr {

int32_t BrokerReleaseProc(uint32_t connectionId, const NetAddr& caller) {
  ConnEnding ending;
  int32_t status = -1;
  bool call = false;
  uint32_t agentId = 0;
  {
    RecursiveLock::Guard guard(AgentListLock());
    ConnectionRecord* c = ConnLookup(connectionId);
    if (!c) return -1;
    if (!brk_SameHost(c->client, caller)) {
      LOGMSG(LOG_NOTICE, "release of connection %u refused: %s is not the connecting host",
             connectionId, net_AddrToText(caller, 1));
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
    call = ConnEndBegin(c, &ending, &status);
    agentId = agent->id;
    ConnFree(c);
  }
  // The agent is called without the lock; its record is looked up again afterwards.
  if (call) status = ConnEndCall(ending);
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
  NetAddr caller;
  if (rq && rq->rq_xprt) brk_CallerAddr(rq->rq_xprt, &caller);
  status = BrokerReleaseProc(*connectionId, caller);
  return &status;
}

void BrokerReleaseLater(uint32_t* connectionId, SvcRequest* rq) {
  NetAddr caller;
  SvcDeferredReply later;
  if (rq && rq->rq_xprt) {
    brk_CallerAddr(rq->rq_xprt, &caller);
    svc_DeferReply(rq->rq_xprt, &later);
  }
  const uint32_t id = *connectionId;
  wrk_Run([id, caller, later] {
    auto status = std::make_shared<int32_t>(BrokerReleaseProc(id, caller));
    wrk_Post([status, later] { svc_SendDeferredReply(later, XdrProc<xdr_int>, status.get()); });
  });
}

}  // namespace vtr
