// release.cpp - BrokerReleaseProc: a client gives its connection back (see release.h).
#include "broker/release.h"

#include "broker/agentproc.h"
#include "broker/agents.h"
#include "broker/transports.h"
#include "util/log.h"

namespace vtr {

int32_t BrokerReleaseProc(uint32_t connectionId, const NetAddr& caller) {
  RecursiveLock::Guard guard(AgentListLock());
  ConnectionRecord* c = ConnLookup(connectionId);
  if (!c) return -1;
  if (!brk_SameHost(c->client, caller)) {
    LOGMSG(LOG_NOTICE, "release of connection %u refused: %s is not the connecting host",
           connectionId, net_AddrToText(caller, 1));
    return -1;
  }
  AgentRecord* agent = c->agent;
  if (c->magic == kConnLive && agent && !agent->stale) {
    ConnForgetId(c);
    ConnLog(LOG_INFO, c, "unmap");
    int32_t status = ConnEnd(c);
    ConnFree(c);
    if (agent->conns.empty()) {
      LOGMSG(LOG_DEBUG, "killing %s agent (pid=%u)",
             agent->section.empty() ? "unknown" : agent->section.c_str(),
             static_cast<unsigned>(agent->pid));
      KillAgent(agent->pid);
    }
    return status;
  }
  if (agent && agent->stale) {
    ConnLog(LOG_INFO, c, "unmapped stale");
    ConnForgetId(c);
    ConnFree(c);
    return kConnEndFailed;
  }
  return -1;
}

int32_t* BrokerReleaseSvc(uint32_t* connectionId, SvcRequest* rq) {
  static int32_t status;
  BeginRequest();
  NetAddr caller;
  if (rq && rq->rq_xprt) brk_CallerAddr(rq->rq_xprt, &caller);
  status = BrokerReleaseProc(*connectionId, caller);
  EndRequest();
  return &status;
}

}  // namespace vtr
