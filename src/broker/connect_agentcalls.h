// connect_agentcalls.h - the broker's internal client to its agents and its calls of
// RPC_AllocEnv, RPC_Connect and RPC_Disconnect (prefix agent_ for the calls).
//
// The internal client is a UDP client for program 300272 version 2 at the broker host's own
// address (LocalIpAddr) and the agent's UDP port; each call is sent once and waits the whole
// ReceiveTimeout (its retry time-out equals its total time-out). Main thread only (the
// stubs keep static results).
#pragma once
#include <cstdint>
#include <string>

#include "driver/ops.h"
#include "rpc/clnt.h"

namespace vtr {

RpcClient* CreateInternalClient(uint16_t udpPort);

// Each answers false when the call itself failed (the client's error tells why), else true
// with the agent's code, its handle and (connect) its message.
struct AgentCallResult {
  int32_t code = 0;
  uint32_t handle = 0;
  std::string message;  // empty when the agent sent none
  bool hasMessage = false;
};
bool agent_AllocEnv(RpcClient* cl, AllocEnvArgs* args, AgentCallResult* result);
bool agent_Connect(RpcClient* cl, uint32_t env, ConnectParams* params, AgentCallResult* result);
bool agent_Disconnect(RpcClient* cl, uint32_t connection, AgentCallResult* result);

// Installs the ConnEnd hook that ends a connection at its agent over the internal client.
void InstallAgentCalls();

}  // namespace vtr
