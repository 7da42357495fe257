// remote_driver_peers_agent_test.cpp - the fake agents of the remote driver's tests: the
// agent's own dispatcher over the registered (fake) engine, behind a kill switch that cuts
// the connection of the next call instead of answering it. Test code only (no tests here).
#include <sys/socket.h>

#include <atomic>
#include <set>

#include "agent/dispatch.h"
#include "agent/procs.h"
#include "client/remote_driver_testpeers.h"
#include "rpc/svc.h"

namespace vtr::test::detail {
namespace {

std::atomic<uint16_t> g_agentPorts[2];
std::atomic<bool> g_kill[2];
std::set<uint64_t> g_dead;  // server thread only: connections of a dead agent

int AgentOf(SvcTransport* xprt) {
  NetAddr local;
  if (net_GetLocalAddr(&local, xprt) != 0) return -1;
  const uint16_t port = ntohs(local.port);
  for (int i = 0; i < 2; ++i)
    if (g_agentPorts[i].load() == port) return i;
  return -1;
}

}  // namespace

void AgentDispatch(SvcRequest* request, SvcTransport* xprt) {
  const int agent = AgentOf(xprt);
  if (g_dead.count(xprt->xp_serial) || (agent >= 0 && g_kill[agent].exchange(false))) {
    // The agent dies in the middle of the call: no answer, the stream ends, and nothing
    // that still arrives on that connection is acted on.
    g_dead.insert(xprt->xp_serial);
    ::shutdown(xprt->xp_sock, SHUT_RDWR);
    return;
  }
  agent_Dispatch(request, xprt);
}

void SetAgentPorts(uint16_t first, uint16_t second) {
  g_agentPorts[0] = first;
  g_agentPorts[1] = second;
}

void KillAgentOnNextCall(int agent) {
  if (agent >= 0 && agent < 2) g_kill[agent] = true;
}

void ReleaseAgentResults() {
  g_kill[0] = g_kill[1] = false;
  agent_ReleaseResults();
}

}  // namespace vtr::test::detail
