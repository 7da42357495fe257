// remote_driver_testpeers.h - the peers of the remote driver's tests: a scriptable fake
// request broker (program 300272 version 1, the broker's own dispatch routine with scripted
// server functions) and two fake agents (version 2, the agent's dispatcher over the fake
// driver), all served in process on 127.0.0.1 by the project's server runtime on one
// thread. Test code only.
//
// The broker's connect opens a connection on the engine the agents serve (agent_Engine(),
// the fake driver's, set in the test's set-up) and answers the port of agent 0 or 1; release
// disconnects it again. Everything the peers saw is recorded for the test to inspect. The svc
// tables are made before the thread starts and only the thread touches them afterwards; scripts and
// records are under a lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/engine.h"

namespace vtr::test {

// One scripted answer of the broker's connect procedure (the default accepts on agent 0).
struct BrokerScript {
  int32_t status = 0;  // non-zero: refused with this status and message
  std::string message;
  int agent = 0;                // which fake agent the connection lands on
  bool noReply = false;         // the broker never answers this call
  bool dropAfterReply = false;  // the broker's end of this TCP connection goes after the reply
};

// What the broker received in one connect request (the password only as "given").
struct SeenRequest {
  std::string domain, database, connectopts, serveropts, user, opsys, application;
  bool machineNull = false;
  bool passwordGiven = false;
  bool readonly = false;
  int32_t loginTimeout = 0;
  int32_t processid = 0;
};

struct PeerPorts {
  uint16_t brokerUdp = 0;  // host order
  uint16_t brokerTcp = 0;
  uint16_t agent[2] = {};
  uint16_t silentUdp = 0;  // a bound UDP socket that never answers
};

// Starts the peers once per process (later calls answer the same ports); false when a
// socket could not be made.
bool PeersStart(PeerPorts* ports);
// Forgets scripts, records and open connections (call after fake_Reset, in each test's
// set-up; the server and its sockets stay).
void PeersReset();
// The engine the fake agents and the broker's connect serve (the test's, the fake driver
// registered on it); null: none.
void PeersServe(const DbEngine* engine);

void PeersScriptConnect(const BrokerScript& script);  // queued, one per connect call
// The next call that reaches agent `agent` finds it dead: the connection is cut, no reply.
void PeersKillAgentOnNextCall(int agent);

int PeersPortQueries();                    // procedure 5 calls
std::vector<SeenRequest> PeersRequests();  // connect calls, in order
std::vector<uint32_t> PeersReleases();     // connection ids released, in order
int PeersOpenConnections();                // broker connections not yet released

// Writes a settings file with [Protocol TCP] BrokerPort = port and reads it.
void PeersUseBrokerPort(uint16_t port);

}  // namespace vtr::test

// --- between the broker half and the agent half of the peers --------------------------------
namespace vtr {
struct SvcRequest;
struct SvcTransport;
}  // namespace vtr

namespace vtr::test::detail {
void AgentDispatch(SvcRequest* request, SvcTransport* xprt);  // version 2, kill switch first
void SetAgentPorts(uint16_t first, uint16_t second);
void KillAgentOnNextCall(int agent);
void ReleaseAgentResults();
}  // namespace vtr::test::detail
