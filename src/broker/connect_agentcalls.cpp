// connect_agentcalls.cpp - the broker's internal client to its agents and the client stubs
// of RPC_AllocEnv, RPC_Connect and RPC_Disconnect (program 300272 version 2).
#include "broker/connect_agentcalls.h"

#include <cstring>

#include "agent/records.h"
#include "agent/xdr_records.h"
#include "broker/agents.h"
#include "broker/transports.h"
#include "util/log.h"

namespace vtr {

HandleResult* rpc_allocenv_2(AllocEnvArgs* args, RpcClient* cl);
ConnectResult* rpc_connect_2(ConnectArgs* args, RpcClient* cl);
Int32Result* rpc_disconnect_2(HandleArg* args, RpcClient* cl);

namespace {

timeval CallTimeout(RpcClient* cl) {
  timeval tv{};
  if (!clnt_control(cl, CLGET_TIMEOUT, &tv)) tv = timeval{CLNT_DEFAULT_RECEIVE_TIMEOUT, 0};
  return tv;
}

template <typename Result>
Result* Call(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
             Result* result) {
  xdr_free(xres, result);
  *result = Result{};
  int32_t status = clnt_call(cl, proc, xargs, args, xres, result, CallTimeout(cl));
  if (status != RPC_SUCCESS) {
    xdr_free(xres, result);
    *result = Result{};
    return nullptr;
  }
  return result;
}

bool EndAtAgent(const AgentRecord& agent, uint32_t agentConnection, int32_t* code) {
  RpcClient* cl = CreateInternalClient(agent.udpPort);
  if (!cl) return false;
  AgentCallResult result;
  bool ok = agent_Disconnect(cl, agentConnection, &result);
  clnt_destroy(cl);
  if (!ok) return false;
  *code = result.code;
  return true;
}

}  // namespace

RpcClient* CreateInternalClient(uint16_t udpPort) {
  NetAddr address;
  if (LocalIpAddr(&address) != 0) {
    LOGMSG(LOG_ERROR, "unable to get the local address (%m)");
    return nullptr;
  }
  address.kind = NET_UDP;
  address.port = htons(udpPort);
  int sock = -1;
  RpcClient* cl = clnt_CreateForAddr(&address, AGENT_PROGRAM, AGENT_VERSION, &sock);
  if (!cl) {
    std::string text = clnt_spcreateerror("cannot create internal connection");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    LOGMSG(LOG_ERROR, "%s", text.c_str());
    return nullptr;
  }
  // Each call is sent once and waits the whole time-out.
  timeval total{};
  if (clnt_control(cl, CLGET_TIMEOUT, &total)) clnt_control(cl, CLSET_RETRY_TIMEOUT, &total);
  return cl;
}

// Client stubs of program 300272 version 2 (static results, valid until the next call).
HandleResult* rpc_allocenv_2(AllocEnvArgs* args, RpcClient* cl) {
  static HandleResult result;
  return Call(cl, AGENT_ALLOCENV, XdrProc<xdr_AllocEnvArgs>, args, XdrProc<xdr_HandleResult>,
              &result);
}

ConnectResult* rpc_connect_2(ConnectArgs* args, RpcClient* cl) {
  static ConnectResult result;
  return Call(cl, AGENT_CONNECT, XdrProc<xdr_ConnectArgs>, args, XdrProc<xdr_ConnectResult>,
              &result);
}

Int32Result* rpc_disconnect_2(HandleArg* args, RpcClient* cl) {
  static Int32Result result;
  return Call(cl, AGENT_DISCONNECT, XdrProc<xdr_HandleArg>, args, XdrProc<xdr_Int32Result>,
              &result);
}

bool agent_AllocEnv(RpcClient* cl, AllocEnvArgs* args, AgentCallResult* result) {
  HandleResult* res = rpc_allocenv_2(args, cl);
  if (!res) return false;
  result->code = res->code;
  result->handle = res->handle;
  return true;
}

bool agent_Connect(RpcClient* cl, uint32_t env, ConnectParams* params, AgentCallResult* result) {
  ConnectArgs args{env, params};
  ConnectResult* res = rpc_connect_2(&args, cl);
  if (!res) return false;
  result->code = res->code;
  result->handle = res->handle;
  result->hasMessage = res->message != nullptr;
  result->message = res->message ? res->message : "";
  return true;
}

bool agent_Disconnect(RpcClient* cl, uint32_t connection, AgentCallResult* result) {
  HandleArg args{connection};
  Int32Result* res = rpc_disconnect_2(&args, cl);
  if (!res) return false;
  result->code = res->code;
  return true;
}

void InstallAgentCalls() {
  SetConnEndHook(&EndAtAgent);
}

}  // namespace vtr
