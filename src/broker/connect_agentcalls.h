// connect_agentcalls.h - the broker's internal client to its agents and its calls of the
// null procedure, RPC_AllocEnv, RPC_Connect and RPC_Disconnect (prefix agent_ for the
// calls).
//
// The internal client is a UDP client for program 300272 version 2 at the broker host's own
// address (LocalIpAddr) and the agent's UDP port, over a socket connected to that port: a
// port nobody serves any more (the agent is gone) ends a call at once. Each call is sent
// once and waits at most its own bounded time-out:
// - the null procedure, asked of a reused agent before it gets a new connection:
//   kAgentPingMs (a stopped agent costs the next client that much, then it is passed over);
// - RPC_AllocEnv and RPC_Disconnect: kAgentCallMs (long enough for a reused agent busy with
//   hundreds of clients to reach the queued call; these calls run on a worker, so no other
//   client waits on them);
// - RPC_Connect, which logs on to the database: the ReceiveTimeout setting.
// Every call runs on whatever thread calls it (results are the caller's; no shared buffer),
// and nobody may hold the agent-list lock across one.
#pragma once
#include <cstdint>
#include <string>

#include "driver/ops.h"
#include "rpc/clnt.h"

namespace vtr {

// Named time-outs (nominal; through ut_TimeoutMs).
constexpr int64_t kAgentPingMs = 500;
constexpr int64_t kAgentCallMs = 10000;

// The internal client of one agent and its connected socket; both go with the object.
class AgentInternalClient {
 public:
  explicit AgentInternalClient(uint16_t udpPort);  // logs why when it fails
  ~AgentInternalClient();
  AgentInternalClient(const AgentInternalClient&) = delete;
  AgentInternalClient& operator=(const AgentInternalClient&) = delete;
  RpcClient* Get() const { return cl_; }
  explicit operator bool() const { return cl_ != nullptr; }

 private:
  RpcClient* cl_ = nullptr;
  int sock_ = -1;
};

// Each answers false when the call itself failed (agent_CallError tells why), else true
// with the agent's code, its handle and (connect) its message.
struct AgentCallResult {
  int32_t code = 0;
  uint32_t handle = 0;
  std::string message;  // empty when the agent sent none
  bool hasMessage = false;
};
bool agent_Ping(RpcClient* cl);  // true when the agent answers at all
bool agent_AllocEnv(RpcClient* cl, AllocEnvArgs* args, AgentCallResult* result);
bool agent_Connect(RpcClient* cl, uint32_t env, ConnectParams* params, AgentCallResult* result);
bool agent_Disconnect(RpcClient* cl, uint32_t connection, AgentCallResult* result);
// "internal rpc call failed: <status text>[ - <system error>]" of the client's last call.
std::string agent_CallError(RpcClient* cl);
// True when the last call failed because nobody serves the agent's port.
bool agent_PortRefused(RpcClient* cl);

// Installs the ConnEnd hook that ends a connection at its agent over the internal client.
void InstallAgentCalls();

}  // namespace vtr
