// jdbc_sv.cpp - the JDBC agent program (see jdbc_sv.h).
//
// Threads: the main thread runs the start-up and then the serving loop, where every call
// of both programs is served; the signal-wait thread runs the console handler and the
// broker's stop, which end the process through the agent spine's end (one end wins).
#include "jdbc/agent/jdbc_sv.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "agent/agent_main.h"
#include "agent/dispatch.h"
#include "client/broker_client.h"
#include "client/qelm/qelm_api.h"
#include "jdbc/agent/orb_dispatch.h"
#include "jdbc/agent/orb_xdr.h"
#include "jdbc/capi.h"
#include "platform/os.h"
#include "platform/signal_thread.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"
#include "util/netconfig.h"
#include "util/options.h"
#include "util/timeout.h"
#include "util/version.h"
#include "wire/agent_records.h"
#include "wire/xdr_records.h"

namespace vtr {

JsvOptions g_jsvOptions;

namespace {

OptionDef g_optionTable[] = {
    {"build-url", 'b', OPT_TEXT, static_cast<void*>(&g_jsvOptions.buildUrl),
     "construct URL for contacting broker, then exit"},
    {"secure", 's', OPT_FLAG, &g_jsvOptions.secure, "the client cannot overrule the DSN settings"},
    {"loglevel", 'l', OPT_NUMBER, &g_jsvOptions.logLevel, "log level"},
    {"logfile", 'L', OPT_TEXT, static_cast<void*>(&g_jsvOptions.logFile), "log file"},
    {"debug", 'd', OPT_FLAG, &g_jsvOptions.debug, "debug mode"},
    {"internal", 0, OPT_TEXT, static_cast<void*>(&g_jsvOptions.internal), "(used by vtrbroker)"},
    {nullptr, 0, 0, nullptr, nullptr},
};

std::string Banner() {
  std::string banner = "Vantorel JDBC/QELM Agent\nVersion ";
  banner += ut_Version();
  banner += " as of ";
  banner += ut_BuildDate();
  banner += ".\nCompiled for Linux\n";
  return banner;
}

void JsvProgramExit(int status) {
  agent_End(status, true);
}

// The static results of the broker's procedures, one record each, reused by every call.
HandleResult g_allocEnvResult{};
Int32Result g_freeEnvResult{};
ConnectResult g_connectResult{};
Int32Result g_disconnectResult{};

void* AllocEnv() {
  LOGMSG(LOG_DEBUG, "Server started");
  g_allocEnvResult.code = ERR_SUCCESS;
  g_allocEnvResult.handle = 0;
  return &g_allocEnvResult;
}
void* FreeEnv() {
  g_freeEnvResult.code = ERR_SUCCESS;
  return &g_freeEnvResult;
}
void* Connect() {
  LOGMSG(LOG_DEBUG, "Client connect");
  g_connectResult.code = ERR_SUCCESS;
  g_connectResult.handle = 0;
  g_connectResult.message = nullptr;
  return &g_connectResult;
}
void* Disconnect() {
  g_disconnectResult.code = ERR_SUCCESS;
  return &g_disconnectResult;
}

// The argument area of the four procedures: one of the records, value-initialised per call.
union BrokerArgs {
  AllocEnvArgs allocEnv;
  ConnectArgs connect;
  HandleArg handle;
};

struct BrokerProcedure {
  uint32_t proc;
  xdrproc_t args;
  xdrproc_t result;
  void* (*serve)();
};
const BrokerProcedure kBrokerProcedures[] = {
    {AGENT_ALLOCENV, XdrProc<xdr_AllocEnvArgs>, XdrProc<xdr_HandleResult>, &AllocEnv},
    {AGENT_FREEENV, XdrProc<xdr_HandleArg>, XdrProc<xdr_Int32Result>, &FreeEnv},
    {AGENT_CONNECT, XdrProc<xdr_ConnectArgs>, XdrProc<xdr_ConnectResult>, &Connect},
    {AGENT_DISCONNECT, XdrProc<xdr_HandleArg>, XdrProc<xdr_Int32Result>, &Disconnect},
};

}  // namespace

// --- the broker's procedures --------------------------------------------------------------

void jsv_AgentDispatch(SvcRequest* request, SvcTransport* xprt) {
  const BrokerProcedure* p = nullptr;
  for (const BrokerProcedure& row : kBrokerProcedures)
    if (row.proc == request->rq_proc) p = &row;
  if (!p) {
    svcerr_noproc(xprt);
    return;
  }
  uid_t owner = static_cast<uid_t>(-1);
  if (!agent_CallerIsBroker(xprt, &owner)) {
    NetAddr caller;
    char text[64] = "?";
    if (net_GetCallerAddr(&caller, xprt) == 0)
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", caller.net[0], caller.net[1], caller.net[2],
                    caller.net[3]);
    LOGMSG(LOG_WARNING, "procedure %u refused to %s (kind %d, uid %d): broker procedures only",
           static_cast<unsigned>(request->rq_proc), text, static_cast<int>(svc_TransportKind(xprt)),
           static_cast<int>(owner));
    svcerr_noproc(xprt);
    return;
  }
  BrokerArgs args{};
  std::memset(&args, 0, sizeof args);
  if (!svc_getargs(xprt, p->args, &args)) {
    xdr_free(p->args, &args);
    svcerr_decode(xprt);
    return;
  }
  void* result = p->serve();
  svc_sendreply(xprt, p->result, result);
  xdr_free(p->args, &args);
}

// --- the end ------------------------------------------------------------------------------

void jsv_Shutdown(int status) {
  if (status == 0) agent_Shutdown();  // the dispatch lock, every core connection closed
  agent_End(status, true);
}

// --- URL ----------------------------------------------------------------------------------

int32_t jsv_BuildUrl(const char* value, std::string* url) {
  std::string text = value ? value : "";
  std::string host = text, rest = "DSN=default";
  if (size_t slash = text.find('/'); slash != std::string::npos) {
    host = text.substr(0, slash);
    rest = text.substr(slash + 1);
  }
  NetAddr address;
  int32_t status = BrokerLocate(host.c_str(), &address, PROTO_TCP);
  if (status != 0) return status;
  char head[64];
  std::snprintf(head, sizeof head, "jdbc:vantorel://%u.%u.%u.%u:%u/", address.net[0],
                address.net[1], address.net[2], address.net[3],
                static_cast<unsigned>(ntohs(address.port)));
  *url = head + rest;
  return 0;
}

// --- serving ------------------------------------------------------------------------------

void jsv_Serve(pid_t brokerPid, int listeners) {
  const pid_t parent = ::getppid();
  svc_SetSpinWait(true);  // the client's next call often follows its reply at once
  for (;;) {
    if (svc_RunOnce(static_cast<int>(ut_TimeoutMs(kAgentBrokerCheckMs))) < 0) return;
    capi_SweepOwners();
    if (agent_BrokerGoneAndNoClient(brokerPid, parent, listeners)) {
      LOGMSG(LOG_INFO, "the broker (pid %d) is gone and no client is connected",
             static_cast<int>(brokerPid));
      jsv_Shutdown(0);
    }
  }
}

// --- start-up -----------------------------------------------------------------------------

void jsv_Main(int argc, char** argv) {
  ut_SetProgramExit(&JsvProgramExit);
  // The agent is a program: running out of memory in the core ends it, as everywhere else.
  CAPI_SetAllocator([](size_t size) { return ut_Calloc(1, size); });

  // Console events and the broker's stop go to the signal-wait thread.
  if (sig_BlockSignals() != 0) agent_End(AGENT_EXIT_FAILURE, false);
  SignalHandlers handlers;
  handlers.console = [](ConsoleEvent event) { agent_ConsoleHandler(event); };
  handlers.stop = [](pid_t sender) {
    LOGMSG(LOG_DEBUG, "stop requested by process %d", static_cast<int>(sender));
    jsv_Shutdown(0);
  };
  if (sig_Start(std::move(handlers)) != 0) agent_End(AGENT_EXIT_FAILURE, false);

  const bool noArguments = argc <= 1;
  static const std::string banner = Banner();
  static const ProgramDesc desc = {banner.c_str(), "", PD_RESPONSEFILE, g_optionTable};
  opt_ParseArgs(&desc, &argc, &argv);
  if (noArguments) {
    opt_Usage();
    agent_End(AGENT_EXIT_FAILURE, false);
  }

  if (const char* config = ut_GetEnv("VTRCONFIG"); config && *config && net_ConfigRead(config) != 0) {
    LOGMSG(LOG_ERROR, "out of memory");
    agent_End(AGENT_EXIT_FAILURE, false);
  }
  if (net_Init() != 0) agent_End(AGENT_EXIT_FAILURE, false);

  if (g_jsvOptions.buildUrl) {
    // The broker's port is the rulebook's: a rulebook this user may not read (mode 0640, as
    // the broker's own) would leave the default port asked, so the refusal names it.
    if (const char* config = ut_GetEnv("VTRCONFIG");
        config && *config && ::access(config, R_OK) != 0) {
      std::fprintf(stderr,
                   "jdbc_agent: cannot read the rulebook %s that VTRCONFIG names (%s): its "
                   "BrokerPort is not known\n",
                   config, std::strerror(errno));
      agent_End(AGENT_EXIT_FAILURE, false);
    }
    std::string url;
    if (jsv_BuildUrl(g_jsvOptions.buildUrl, &url) != 0) {
      std::string host = g_jsvOptions.buildUrl;
      host = host.substr(0, host.find('/'));
      std::fprintf(stderr, "unable to get vtrbroker address for host %s\n", host.c_str());
      agent_End(AGENT_EXIT_FAILURE, false);
    }
    std::printf("%s\n", url.c_str());
    agent_End(AGENT_EXIT_OK, false);
  }

  if (!g_jsvOptions.internal) agent_End(AGENT_EXIT_FAILURE, false);
  os_RaiseFileLimit();

  AgentOptions logOptions;
  logOptions.logLevel = g_jsvOptions.logLevel;
  logOptions.logFile = g_jsvOptions.logFile;
  logOptions.debug = g_jsvOptions.debug;
  agent_OpenLog(logOptions);
  LOGMSG(LOG_INFO, "server started");

  // The core over the QELM build; its records are closed by the orderly stop.
  CAPI_SetBackEnd(cli_QelmApi());
  CAPI_SetSecureMode(g_jsvOptions.secure != 0);
  agent_SetShutdownHook(&capi_CloseAllOwners);

  // Both programs on every transport the broker asks for (the service list is
  // process-wide: the listeners register 300272, and 300273 is served beside it).
  if (!svc_register(nullptr, RPC_JDBC_PROGRAM, RPC_JDBC_VERSION, &capi_Dispatch, 0) ||
      !agent_BrokerHandshake(agent_BrokerRule(g_jsvOptions.internal), &jsv_AgentDispatch)) {
    LOGMSG(LOG_ERROR, "unable to install RPC services");
    agent_End(AGENT_EXIT_FAILURE, true);
  }

  jsv_Serve(agent_BrokerRule(g_jsvOptions.internal).pid, svc_TransportCount());
  LOGMSG(LOG_ERROR, "svc_run() returned");
  agent_End(AGENT_EXIT_FAILURE, true);
}

}  // namespace vtr
