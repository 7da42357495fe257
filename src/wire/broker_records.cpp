// brokerproto.cpp - XDR routines, dispatch and the small server functions of the broker's
// program (see brokerproto.h).
#include "broker/brokerproto.h"

#include <cstring>
#include <string>

#include "util/log.h"
#include "util/thread_annotations.h"

namespace vtr {

// ---- records -----------------------------------------------------------------------------

bool_t xdr_BrokerConnectRequest(XDR* xdrs, BrokerConnectRequest* r) {
  return xdr_cstring(xdrs, &r->domain) && xdr_cstring(xdrs, &r->database) &&
         xdr_cstring(xdrs, &r->connectopts) && xdr_cstring(xdrs, &r->serveropts) &&
         xdr_cstring(xdrs, &r->user) && xdr_cstring(xdrs, &r->password) &&
         xdr_bool(xdrs, &r->readonly) && xdr_long(xdrs, &r->loginTimeout) &&
         xdr_cstring(xdrs, &r->opsys) && xdr_cstring(xdrs, &r->application) &&
         xdr_cstring(xdrs, &r->machine) && xdr_long(xdrs, &r->processid);
}

bool_t xdr_BrokerConnectReply(XDR* xdrs, BrokerConnectReply* r) {
  return xdr_long(xdrs, &r->status) && xdr_cstring(xdrs, &r->message) &&
         xdr_u_short(xdrs, &r->port) && xdr_Handle(xdrs, &r->agentConnection) &&
         xdr_Handle(xdrs, &r->connectionId) && xdr_bool(xdrs, &r->readonly);
}

bool_t xdr_LogLine(XDR* xdrs, LogLine* r) {
  return xdr_short(xdrs, &r->level) && xdr_cstring(xdrs, &r->text);
}

bool_t xdr_GetInfoRequest(XDR* xdrs, GetInfoRequest* r) {
  return xdr_long(xdrs, &r->selector) && xdr_u_short(xdrs, &r->flags);
}

bool_t xdr_ControlMessage(XDR* xdrs, ControlMessage* r) {
  return xdr_long(xdrs, &r->target) && xdr_u_short(xdrs, &r->opcode) && xdr_cstring(xdrs, &r->user);
}

namespace {

// The 512 characters of an unknown control kind, one word each.
bool_t xdr_ControlRaw(XDR* xdrs, char* raw) {
  return xdr_vector(xdrs, raw, CONTROL_RAW_SIZE, sizeof(char), XdrProc<xdr_char>);
}

// A time_t as an unsigned 32-bit word.
bool_t xdr_Time32(XDR* xdrs, int64_t* t) {
  uint32_t word = 0;
  switch (xdrs->x_op) {
    case XDR_ENCODE:
      if (*t < 0 || *t > int64_t(UINT32_MAX)) return 0;
      word = uint32_t(*t);
      return xdr_u_int(xdrs, &word);
    case XDR_DECODE:
      if (!xdr_u_int(xdrs, &word)) return 0;
      *t = int64_t(word);
      return 1;
    case XDR_FREE:
      return 1;
  }
  return 0;
}

}  // namespace

bool_t xdr_ControlRequest(XDR* xdrs, ControlRequest* r) {
  if (!xdr_int(xdrs, &r->kind)) return 0;
  switch (r->kind) {
    case CONTROL_GETINFO:
      return xdr_GetInfoRequest(xdrs, &r->u.getinfo);
    case CONTROL_MESSAGE:
      return xdr_ControlMessage(xdrs, &r->u.message);
    default:
      return xdr_ControlRaw(xdrs, r->u.raw);
  }
}

bool_t xdr_ConnectionInfo(XDR* xdrs, ConnectionInfo* r) {
  return xdr_long(xdrs, &r->id) && xdr_cstring(xdrs, &r->domain) &&
         xdr_cstring(xdrs, &r->database) && xdr_cstring(xdrs, &r->connectopts) &&
         xdr_cstring(xdrs, &r->user) && xdr_cstring(xdrs, &r->opsys) &&
         xdr_cstring(xdrs, &r->application) && xdr_cstring(xdrs, &r->machine) &&
         xdr_long(xdrs, &r->processid) && xdr_short(xdrs, &r->readonly) &&
         xdr_Time32(xdrs, &r->connectTime);
}

bool_t xdr_AgentInfo(XDR* xdrs, AgentInfo* r) {
  return xdr_long(xdrs, &r->id) && xdr_cstring(xdrs, &r->section) &&
         xdr_long(xdrs, &r->processid) && xdr_u_short(xdrs, &r->connectionCount) &&
         xdr_u_short(xdrs, &r->udpPort) && xdr_u_short(xdrs, &r->tcpPort) &&
         xdr_u_short(xdrs, &r->spxPort) &&
         xdr_array(xdrs, reinterpret_cast<char**>(&r->connections), &r->connectionsLen,
                   XDR_MAXARRAY, sizeof(ConnectionInfo), XdrProc<xdr_ConnectionInfo>);
}

bool_t xdr_GetInfoReply(XDR* xdrs, GetInfoReply* r) {
  return xdr_int(xdrs, &r->status) &&
         xdr_array(xdrs, reinterpret_cast<char**>(&r->agents), &r->agentsLen, XDR_MAXARRAY,
                   sizeof(AgentInfo), XdrProc<xdr_AgentInfo>) &&
         xdr_cstring(xdrs, &r->message) && xdr_long(xdrs, &r->reserved);
}

bool_t xdr_ControlResult(XDR* xdrs, ControlResult* r) {
  return xdr_int(xdrs, &r->status) && xdr_short(xdrs, &r->reserved) &&
         xdr_cstring(xdrs, &r->message);
}

bool_t xdr_ControlReply(XDR* xdrs, ControlReply* r) {
  if (!xdr_int(xdrs, &r->kind)) return 0;
  switch (r->kind) {
    case CONTROL_GETINFO:
      return xdr_GetInfoReply(xdrs, &r->u.info);
    case CONTROL_MESSAGE:
      return xdr_ControlResult(xdrs, &r->u.result);
    default:
      return xdr_ControlRaw(xdrs, r->u.raw);
  }
}

// ---- server functions and dispatch --------------------------------------------------------

namespace {

// What the server functions and the dispatcher keep: one object for the program.
struct ProtoState {
  BrokerServer server;
  BrokerArgs args;       // the argument area of the call being served (main thread only)
  uint16_t tcpPort = 0;  // the answer of RPC_BrokerGetTcpPort
};

ProtoState g_state;

}  // namespace

void broker_SetServer(const BrokerServer& server) {
  g_state.server = server;
}

void BrokerLogProc(const LogLine* line) {
  int level = line->level;
  if (level < LOG_EMERG) level = LOG_EMERG;
  if (level > LOG_DEBUG) level = LOG_DEBUG;
  std::string text = line->text ? line->text : "";
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  LOGMSG(level, "%s", text.c_str());
}

uint16_t* BrokerGetTcpPortProc() {
  g_state.tcpPort = g_state.server.tcpPort ? g_state.server.tcpPort() : 0;
  return &g_state.tcpPort;
}

void broker_Dispatch(SvcRequest* rq, SvcTransport* xprt) {
  // One argument area: the broker serves one request at a time on its main thread.
  BrokerArgs& args = g_state.args;
  VTR_ASSERT_MAIN_THREAD();
  xdrproc_t argProc;
  xdrproc_t resultProc;
  switch (rq->rq_proc) {
    case RPC_BrokerConnect:
      if (!g_state.server.connect && !g_state.server.connectLater) return svcerr_noproc(xprt);
      argProc = XdrProc<xdr_BrokerConnectRequest>;
      resultProc = XdrProc<xdr_BrokerConnectReply>;
      break;
    case RPC_BrokerRelease:
      if (!g_state.server.release && !g_state.server.releaseLater) return svcerr_noproc(xprt);
      argProc = XdrProc<xdr_Handle>;
      resultProc = XdrProc<xdr_int>;
      break;
    case RPC_BrokerLog:
      argProc = XdrProc<xdr_LogLine>;
      resultProc = xdr_void;
      break;
    case RPC_BrokerGetTcpPort:
      argProc = xdr_void;
      resultProc = XdrProc<xdr_u_short>;
      break;
    case RPC_BrokerControl:
      if (!g_state.server.control) return svcerr_noproc(xprt);
      argProc = XdrProc<xdr_ControlRequest>;
      resultProc = XdrProc<xdr_ControlReply>;
      break;
    default:
      return svcerr_noproc(xprt);
  }

  std::memset(static_cast<void*>(&args), 0, sizeof args);
  if (!svc_getargs(xprt, argProc, &args)) {
    xdr_free(argProc, &args);  // what was decoded before the failure
    svcerr_decode(xprt);
    return;
  }

  void* result = nullptr;
  switch (rq->rq_proc) {
    case RPC_BrokerConnect: {
      if (g_state.server.connectLater) {
        g_state.server.connectLater(&args.connect, rq);  // marks the session when it is accepted
        break;
      }
      auto* reply = g_state.server.connect(&args.connect, rq);
      // A client connected over this transport: its connections end with it, so it is no
      // longer closed for being idle.
      if (reply && reply->status == 0) xprt->xp_session = true;
      result = reply;
      break;
    }
    case RPC_BrokerRelease:
      if (g_state.server.releaseLater)
        g_state.server.releaseLater(&args.connectionId, rq);
      else
        result = g_state.server.release(&args.connectionId, rq);
      break;
    case RPC_BrokerLog: {
      BrokerLogProc(&args.log);
      static char none;
      result = &none;
      break;
    }
    case RPC_BrokerGetTcpPort:
      result = BrokerGetTcpPortProc();
      break;
    case RPC_BrokerControl:
      result = g_state.server.control(&args.control, rq);
      break;
  }
  if (result != nullptr) svc_sendreply(xprt, resultProc, result);
  if (!svc_freeargs(xprt, argProc, &args)) xdr_free(argProc, &args);
}

ControlReply* broker_UnknownControl(ControlReply* reply, int32_t kind) {
  LOGMSG(LOG_ERROR, "unknown control message received");
  std::memset(static_cast<void*>(reply), 0, sizeof *reply);
  reply->kind = kind;
  return reply;
}

}  // namespace vtr
