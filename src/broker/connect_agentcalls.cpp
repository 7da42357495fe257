// connect_agentcalls.cpp - the broker's internal client to its agents and the client stubs
// of the null procedure, RPC_AllocEnv, RPC_Connect and RPC_Disconnect (program 300272
// version 2).
#include "broker/connect_agentcalls.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "broker/agents.h"
#include "broker/transports.h"
#include "platform/os_calls.h"
#include "rpc/clnt_internal.h"
#include "util/log.h"
#include "util/netconfig.h"
#include "util/timeout.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {

namespace {

// Lets the broker act as RPC client to one of its agents. A caller builds an AgentInternalClient
// for the agent's UDP port, tests it, then passes its Get() to the agent_ functions. Apart from
// the ping, these go through Call, which sets the time-outs and leaves decoded results that the
// wrapper copies out and frees. A false return means the exchange failed; an agent's refusal comes
// back as true with a nonzero code.
timeval BoundedTimeout() {
  return clnt_MsTimeval(ut_TimeoutMs(kAgentCallMs));
}

timeval ConnectTimeout() {
  // The default stands when the setting is missing, zero or negative.
  int32_t seconds = CLNT_DEFAULT_RECEIVE_TIMEOUT;
  if (net_ConfigGet(NC_ReceiveTimeout, &seconds, NCF_INT, 4) != 0 || seconds <= 0)
    seconds = CLNT_DEFAULT_RECEIVE_TIMEOUT;
  // Widened before multiplying: from 2147484 seconds on, the milliseconds would overflow 32 bits.
  return clnt_MsTimeval(ut_TimeoutMs(int64_t{seconds} * 1000));
}

// One call, sent once, waiting at most `timeout`; the results are the caller's.
template <typename Result>
bool Call(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
          Result* result, timeval timeout) {
  *result = Result{};
  // Set on every call because the client keeps them: after agent_Ping, its short bound would
  // otherwise still be in force.
  clnt_control(cl, CLSET_TIMEOUT, &timeout);
  // A retry interval as long as the whole wait leaves no time for a resend, so the agent does not
  // get the same connect twice.
  clnt_control(cl, CLSET_RETRY_TIMEOUT, &timeout);
  int32_t status = clnt_call(cl, proc, xargs, args, xres, result, timeout);
  if (status != RPC_SUCCESS) {
    // A reply that failed halfway through decoding may already own memory; the reset then leaves
    // no dangling pointers.
    xdr_free(xres, result);
    *result = Result{};
    return false;
  }
  return true;
}

// Opens a client for this one call. On false, *code is untouched; on true it is the agent's own
// answer, which may still be an error.
bool EndAtAgent(const AgentRecord& agent, uint32_t agentConnection, int32_t* code) {
  AgentInternalClient link(agent.udpPort);
  if (!link) return false;
  AgentCallResult result;
  if (!agent_Disconnect(link.Get(), agentConnection, &result)) {
    LOGMSG(LOG_DEBUG, "agent %s (pid=%u): %s", agent.section.c_str(),
           static_cast<unsigned>(agent.pid), agent_CallError(link.Get()).c_str());
    return false;
  }
  *code = result.code;
  return true;
}

}  // namespace

// Any failure leaves cl_ null, which operator bool reports; a socket already opened stays in sock_
// for the destructor.
AgentInternalClient::AgentInternalClient(uint16_t udpPort) {
  NetAddr address;
  if (LocalIpAddr(&address) != 0) {
    LOGMSG(LOG_ERROR, "unable to get the local address (%m)");
    return;
  }
  address.kind = NET_UDP;
  address.port = htons(udpPort);
  sockaddr_storage ss;
  socklen_t len = 0;
  net_AddrToSockaddr(address, &ss, &len);
  sock_ = os_Socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock_ < 0 || os_Connect(sock_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    LOGMSG(LOG_ERROR, "cannot create internal connection (%m)");
    return;
  }
  // The client gets a copy to point at, so sock_ remains the descriptor the destructor closes.
  int sock = sock_;
  cl_ = clntudp_create(reinterpret_cast<sockaddr_in*>(&ss), VTR_PROGRAM, AGENT_VERSION,
                       BoundedTimeout(), &sock);
  if (!cl_) LOGMSG(LOG_ERROR, "cannot create internal connection");
}

AgentInternalClient::~AgentInternalClient() {
  if (cl_) clnt_destroy(cl_);  // the socket is ours: the client leaves it open
  if (sock_ >= 0) net_Close(sock_);
}

bool agent_Ping(RpcClient* cl) {
  // Any answer of the agent's program shows that it serves; "procedure unavailable" is
  // the answer of an agent without a null procedure.
  timeval timeout = clnt_MsTimeval(ut_TimeoutMs(kAgentPingMs));
  clnt_control(cl, CLSET_TIMEOUT, &timeout);
  clnt_control(cl, CLSET_RETRY_TIMEOUT, &timeout);
  // Not made through Call, which would turn RPC_PROCUNAVAIL into a plain failure.
  int32_t status = clnt_call(cl, 0, xdr_void, nullptr, xdr_void, nullptr, timeout);
  return status == RPC_SUCCESS || status == RPC_PROCUNAVAIL;
}

bool agent_AllocEnv(RpcClient* cl, AllocEnvArgs* args, AgentCallResult* result) {
  HandleResult res;
  if (!Call(cl, AGENT_ALLOCENV, XdrProc<xdr_AllocEnvArgs>, args, XdrProc<xdr_HandleResult>, &res,
            BoundedTimeout()))
    return false;
  result->code = res.code;
  result->handle = res.handle;
  xdr_free(XdrProc<xdr_HandleResult>, &res);
  return true;
}

// `env` is the server handle from agent_AllocEnv, or the one recorded for a reused agent.
bool agent_Connect(RpcClient* cl, uint32_t env, ConnectParams* params, AgentCallResult* result) {
  ConnectArgs args{env, params};
  ConnectResult res;
  if (!Call(cl, AGENT_CONNECT, XdrProc<xdr_ConnectArgs>, &args, XdrProc<xdr_ConnectResult>, &res,
            ConnectTimeout()))
    return false;
  result->code = res.code;
  result->handle = res.handle;
  // Keeps a missing message apart from an empty one, as both give an empty string.
  result->hasMessage = res.message != nullptr;
  result->message = res.message ? res.message : "";
  // Only after the message was copied, since this frees its text.
  xdr_free(XdrProc<xdr_ConnectResult>, &res);
  return true;
}

bool agent_Disconnect(RpcClient* cl, uint32_t connection, AgentCallResult* result) {
  HandleArg args{connection};
  Int32Result res;
  if (!Call(cl, AGENT_DISCONNECT, XdrProc<xdr_HandleArg>, &args, XdrProc<xdr_Int32Result>, &res,
            BoundedTimeout()))
    return false;
  result->code = res.code;
  xdr_free(XdrProc<xdr_Int32Result>, &res);
  return true;
}

// Reads the client's last error, so ask before the next call on it and while its
// AgentInternalClient lives.
std::string agent_CallError(RpcClient* cl) {
  rpc_err err;
  clnt_geterr(cl, &err);
  std::string text = "internal rpc call failed: ";
  text += clnt_sperrno(err.re_status);
  if ((err.re_status == RPC_CANTSEND || err.re_status == RPC_CANTRECV) && err.re_errno != 0) {
    text += " - ";
    text += net_StrError(err.re_errno);
  }
  return text;
}

bool agent_PortRefused(RpcClient* cl) {
  rpc_err err;
  clnt_geterr(cl, &err);
  // re_errno is compared as a net_ErrnoToCode value, not as a raw errno.
  return (err.re_status == RPC_CANTSEND || err.re_status == RPC_CANTRECV) &&
         err.re_errno == net_ErrnoToCode(ECONNREFUSED);
}

void InstallAgentCalls() {
  SetConnEndHook(&EndAtAgent);
}

}  // namespace vtr
