// broker_dispatch.cpp - the dispatcher and the small server functions of the broker's
// program (see broker_dispatch.h).
#include "broker/broker_dispatch.h"

#include <cstring>
#include <string>

#include "util/log.h"
#include "util/secret.h"
#include "util/thread_annotations.h"

namespace vtr {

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
  // A connect call's record, password and all, went through vector registers (the C
  // library's memcpy of it in the transport and the record stream), and the dynamic
  // linker's lazy binding saves every one of them on the stack at a first call of a library
  // function (the hand-over to a worker makes such calls): no copy stays in the frames below.
  if (rq->rq_proc == RPC_BrokerConnect) ut_ScrubStack();
}

ControlReply* broker_UnknownControl(ControlReply* reply, int32_t kind) {
  LOGMSG(LOG_ERROR, "unknown control message received");
  std::memset(static_cast<void*>(reply), 0, sizeof *reply);
  reply->kind = kind;
  return reply;
}

}  // namespace vtr
