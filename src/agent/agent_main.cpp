// agent_main.cpp - the agent program: start-up, hand-shake, serving loop, orderly end
// (see agent_main.h).
//
// Threads: the main thread runs the start-up and then the server loop; the signal-wait
// thread (platform/signal_thread.h) runs the console handler and the broker's stop. Both
// end the process through agent_End, which takes one end lock for good, so two ends never
// interleave; the stop additionally holds the dispatch lock (bounded wait) before it runs
// the driver's hook, and never gives it back, so no driver call starts after it.
#include "agent/agent_main.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "agent/dispatch.h"
#include "agent/procs.h"
#include "agent/readahead.h"
#include "platform/os.h"
#include "platform/os_calls.h"
#include "rpc/netaddr.h"
#include "rpc/transport.h"
#include "scroll/cursor_layer.h"
#include "scroll/keyset_cache.h"
#include "util/alloc.h"
#include "util/env.h"
#include "util/log.h"
#include "util/netconfig.h"
#include "util/options.h"
#include "util/strutil.h"
#include "util/timeout.h"
#include "util/version.h"
#include "wire/agent_records.h"

namespace vtr {

AgentOptions g_agentOptions;

namespace {

constexpr uint32_t kAllChannels = 0xFFFFFFFFu;
constexpr uint32_t kNoPort = 0xFFFFFFFFu;  // (uint32_t)-1: the transport failed

OptionDef g_optionTable[] = {
    {"maxrows", 'm', OPT_NUMBER, &g_agentOptions.maxRows, "maximum allowed rows to fetch"},
    {"initsql", 'i', OPT_TEXT, static_cast<void*>(&g_agentOptions.initSql),
     "execute SQL from this file for every connection made"},
    {"loglevel", 'l', OPT_INT, &g_agentOptions.logLevel, "log level"},
    {"logfile", 'L', OPT_TEXT, static_cast<void*>(&g_agentOptions.logFile), "log file"},
    {"debug", 'd', OPT_FLAG, &g_agentOptions.debug, "debug mode"},
    {"noautocommit", 'C', OPT_FLAG, &g_agentOptions.noAutoCommit, "turn autocommit off by default"},
    {"jetfix", 'j', OPT_FLAG, &g_agentOptions.jetFix, "Jet Engine Compatibility Features"},
    {"svast", 's', OPT_FLAG, &g_agentOptions.svast, "system views as system tables"},
    {"maxstatements", 0, OPT_NUMBER, &g_agentOptions.maxStatements,
     "most statements one connection may hold open (S1001 past it)"},
    {"keysetmb", 0, OPT_NUMBER, &g_agentOptions.keysetMiB,
     "most MiB of keys one keyset keeps in its temporary file (an error past it)"},
    {"noreadahead", 0, OPT_FLAG, &g_agentOptions.noReadAhead,
     "do not fetch the next block of a result while the client reads the last one"},
    {"internal", 0, OPT_TEXT, static_cast<void*>(&g_agentOptions.internal), ""},
    {nullptr, 0, 0, nullptr, nullptr},
};

DbEngine g_engine{};
std::atomic<AgentShutdownHook> g_shutdownHook{nullptr};

std::mutex& EndLock() {
  static std::mutex lock;
  return lock;
}

void AgentProgramExit(int status) {
  agent_End(status, true);
}

struct ConsoleRow {
  ConsoleEvent event;
  const char* text;
  bool ignored;
};
constexpr ConsoleRow kConsoleRows[] = {
    {ConsoleEvent::kCtrlC, "<ctrl-C>", false},
    {ConsoleEvent::kCtrlBreak, "<ctrl-Break>", false},
    {ConsoleEvent::kClose, "foreground window closed", false},
    {ConsoleEvent::kLogoff, "user logging off", true},
    {ConsoleEvent::kShutdown, "received system shutdown request", false},
};

struct TransportRow {
  const char* word;
  int32_t kind;
};
constexpr TransportRow kTransports[] = {{"udp", NET_UDP}, {"tcp", NET_TCP}, {"spx", NET_SPX}};

// A word from the broker as it may appear in a log line: control characters become '?'.
std::string Printable(const char* word) {
  std::string out(word ? word : "");
  for (char& c : out)
    if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
  return out;
}

std::string Banner(const char* title) {
  std::string banner = title && *title ? title : "Vantorel Database Agent";
  banner += "\nVersion ";
  banner += ut_Version();
  banner += " as of ";
  banner += ut_BuildDate();
  banner += ".\nCompiled for Linux\n";
  return banner;
}

}  // namespace

// --- the end ------------------------------------------------------------------------------

void agent_End(int status, bool announce) {
  EndLock().lock();  // kept: the first end wins, a second caller waits for the _exit
  if (announce) LOGMSG(LOG_INFO, "server shutting down");
  std::fflush(nullptr);
  ::_exit(status);
}

void agent_Shutdown() {
  using std::chrono::milliseconds;
  // Held until the end: no driver call runs beside the hook, and none starts after it.
  bool locked = agent_DispatchLock().try_lock_for(milliseconds(ut_TimeoutMs(kAgentShutdownLockMs)));
  if (locked) {
    if (AgentShutdownHook hook = g_shutdownHook.load()) hook();
  } else {
    LOGMSG(LOG_WARNING, "a driver call is still running, driver shutdown skipped");
  }
  agent_End(AGENT_EXIT_OK, true);
}

bool agent_ConsoleHandler(ConsoleEvent event) {
  for (const ConsoleRow& row : kConsoleRows) {
    if (row.event != event) continue;
    LOGMSG(LOG_DEBUG, "%s", row.text);
    if (row.ignored) return true;
    agent_Shutdown();
  }
  LOGMSG(LOG_INFO, "got signal %d", static_cast<int>(event));
  agent_Shutdown();
}

void agent_SetShutdownHook(AgentShutdownHook hook) {
  g_shutdownHook.store(hook);
}

ErrorCode agent_ComposeEngine(const AgentDriver& driver, DbEngine* engine) {
  ErrorCode rc = driver.initEngine ? driver.initEngine(engine)
                                   : DRV_InitEngine(engine, driver.ops ? driver.ops() : nullptr);
  if (rc == ERR_SUCCESS) rc = scs_Install(engine);  // scrollable cursors over the driver
  if (rc != ERR_SUCCESS) return rc;
  agent_SetEngine(engine);
  return ERR_SUCCESS;
}

// --- log ----------------------------------------------------------------------------------

std::string agent_DefaultLogName(const char* program, uint32_t pid) {
  std::string name = "/tmp/";
  name += program ? program : "";
  name += ".";
  name += std::to_string(pid);
  name += ".log";
  return name;
}

int agent_OpenLog(const AgentOptions& options) {
  int added = 0;
  if (options.logLevel >= 0) {
    std::string path =
        options.logFile && *options.logFile
            ? std::string(options.logFile)
            : agent_DefaultLogName(opt_ProgramName(), static_cast<uint32_t>(::getpid()));
    // The private-file opener: a refusal counts as a file that cannot be opened; it is
    // skipped and said on the standard error stream (no log is open yet).
    std::string why;
    if (FILE* file = logmsg_OpenFile(path.c_str(), &why)) {
      if (logmsg_AddFile(file, options.logLevel, kAllChannels, LOGF_DATELINE | LOGF_TIME))
        ++added;
      else
        std::fclose(file);
    } else {
      std::fprintf(stderr, "%s: log file skipped: %s\n", opt_ProgramName(), why.c_str());
    }
  }
  if (options.debug && logmsg_AddFile(stderr, LOG_DEBUG, kAllChannels, LOGF_PROGRAM)) ++added;
  return added;
}

// --- hand-shake ---------------------------------------------------------------------------

PipePeerRule agent_BrokerRule(const char* internal) {
  PipePeerRule rule;
  rule.uid = ::geteuid();
  if (internal && *internal) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(internal, &end, 10);
    if (errno == 0 && end && *end == '\0' && end != internal && value > 0 && value <= INT_MAX &&
        std::isdigit(static_cast<unsigned char>(internal[0])))
      rule.pid = static_cast<pid_t>(value);
    // The broker that started this agent is its parent, whatever user each runs as (a broker
    // with CAP_SETUID starts agents under other users): the parent's pid cannot be taken
    // over while this process lives.
    if (rule.pid != 0 && rule.pid == ::getppid()) rule.uid = kPipeAnyUid;
  }
  return rule;
}

int32_t agent_TransportKind(const char* word) {
  if (!word) return NET_NONE;
  for (const TransportRow& row : kTransports)
    if (std::strcmp(row.word, word) == 0) return row.kind;
  return NET_NONE;
}

uint32_t agent_InstallTransport(const char* word, SvcDispatch dispatch) {
  int32_t kind = agent_TransportKind(word);
  int error = WSAEPROTONOSUPPORT;  // a word that names no transport
  NetAddr address;
  if (kind != NET_NONE && svc_ListenAddress(kind, &address) != 0) {
    kind = NET_NONE;  // an IPAddress that names nothing: no listener on every interface
    error = WSAEADDRNOTAVAIL;
  }
  if (kind != NET_NONE) {
    int sock = -1;
    errno = 0;
    SvcTransport* xprt =
        svc_CreateListener(&address, &sock, VTR_PROGRAM, AGENT_VERSION, dispatch);
    if (xprt) {
      NetAddr local;
      if (net_GetLocalAddr(&local, xprt) == 0 &&
          svc_register(xprt, VTR_PROGRAM, AGENT_VERSION, dispatch, 0)) {
        return ntohs(local.port);
      }
      error = net_LastError();
      xprt->xp_ops->xp_destroy(xprt);
    } else {
      error = net_LastError();
    }
  }
  LOGMSG(LOG_ERROR, "unable to install %s service (%d)", Printable(word).c_str(), error);
  return kNoPort;
}

bool agent_HandshakeReply(const std::string& request, uint32_t token, SvcDispatch dispatch,
                          std::string* reply) {
  reply->clear();
  if (!pipe_AppendNumber(reply, token)) return false;
  // The request holds at most kPipeRequestMax bytes, so at most 30 items.
  for (size_t n = 1; n <= kPipeRequestMax; ++n) {
    char* item = ut_ListItem(request.c_str(), n);
    if (!item) break;
    uint32_t port = agent_InstallTransport(item, dispatch);
    ut_Free(item);
    if (!pipe_AppendNumber(reply, port)) {
      LOGMSG(LOG_ERROR, "hand-shake reply for \"%s\" does not fit in %u bytes",
             Printable(request.c_str()).c_str(), static_cast<unsigned>(kPipeReplyMax));
      return false;
    }
  }
  return true;
}

int agent_BrokerHandshake(const PipePeerRule& rule, SvcDispatch dispatch) {
  const int64_t stepMs = ut_TimeoutMs(kAgentHandshakeStepMs);
  PipeListener listener;
  if (int rc = listener.Open(static_cast<uint32_t>(::getpid()))) {
    LOGMSG(LOG_ERROR, "unable to create a named pipe (%d)", rc);
    return 0;
  }
  pipe_NotifyListening();  // the broker calls at once
  PipeConn conn;
  PipePeer peer;
  int rc = listener.Accept(rule, stepMs, &conn, &peer, [](const PipePeer& refused) {
    LOGMSG(LOG_WARNING, "hand-shake refused to process %d (uid %u)", static_cast<int>(refused.pid),
           static_cast<unsigned>(refused.uid));
  });
  std::string request, reply;
  if (rc == 0) rc = conn.Receive(kPipeRequestMax, stepMs, &request);
  if (rc == 0) {
    if (!agent_HandshakeReply(request, sig_StopToken(&agent_Shutdown), dispatch, &reply))
      rc = EMSGSIZE;
  }
  if (rc == 0) rc = conn.Send(reply, kPipeReplyMax, stepMs);
  if (rc != 0) {
    LOGMSG(LOG_ERROR, "Broker communication failed (%d)", rc);
    return 0;
  }
  agent_SetBrokerUid(peer.uid);  // procedures 4 to 7 are served to its sockets only
  LOGMSG(LOG_DEBUG, "hand-shake with process %d: \"%s\" -> \"%s\"", static_cast<int>(peer.pid),
         Printable(request.c_str()).c_str(), reply.c_str());
  conn.Close();
  listener.Close();
  return 1;
}

// --- serving ------------------------------------------------------------------------------

bool agent_BrokerGone(pid_t brokerPid, pid_t parentAtStart) {
  if (brokerPid <= 0) return false;
  // The broker starts its agents itself: once it is gone the agent has another parent. An
  // agent started otherwise asks after the process itself.
  if (parentAtStart == brokerPid) return ::getppid() != brokerPid;
  return os_Kill(brokerPid, 0) != 0 && errno == ESRCH;
}

bool agent_BrokerGoneAndNoClient(pid_t brokerPid, pid_t parentAtStart, int listeners) {
  if (svc_TransportCount() > listeners || !agent_BrokerGone(brokerPid, parentAtStart))
    return false;
  // A pass may end (its time-out) just before a client connects and the broker ends: that
  // client waits in a listen queue. Once the broker is known to be gone, serve what is
  // already there, so that every client who connected while the broker lived is accepted
  // before the last one is counted.
  if (svc_RunOnce(0) < 0) return false;  // the serving loop's next pass sees the failure
  return svc_TransportCount() <= listeners;
}

void agent_Serve(pid_t brokerPid, int listeners) {
  const pid_t parent = ::getppid();
  svc_SetSpinWait(true);  // the client's next call often follows its reply at once
  for (;;) {
    if (svc_RunOnce(static_cast<int>(ut_TimeoutMs(kAgentBrokerCheckMs))) < 0) return;
    if (agent_BrokerGoneAndNoClient(brokerPid, parent, listeners)) {
      LOGMSG(LOG_INFO, "the broker (pid %d) is gone and no client is connected",
             static_cast<int>(brokerPid));
      agent_End(AGENT_EXIT_OK, true);
    }
  }
}

// --- start-up -----------------------------------------------------------------------------

EngineSettings agent_DriverSettings(const AgentOptions& options) {
  EngineSettings settings;
  settings.maxRows = options.maxRows > 0 ? options.maxRows : 0;
  if (options.initSql) settings.initSql = options.initSql;
  settings.noAutoCommit = options.noAutoCommit != 0;
  settings.jetFix = options.jetFix != 0;
  settings.systemViewsAsTables = options.svast != 0;
  settings.debug = options.debug != 0;
  return settings;
}

void agent_Main(int argc, char** argv, const AgentDriver& driver) {
  ut_SetProgramExit(&AgentProgramExit);
  // Each Fetch allocates a block of rows and frees it once the reply is out: kept, its
  // pages are not given back and faulted in again for the next one.
  ut_KeepFreedMemory(kAgentKeptFreeMemory);

  // Console events and the broker's stop: blocked here, before any thread, and taken by
  // the signal-wait thread. (Each agent runs in a process group of its own.)
  if (sig_BlockSignals() != 0) agent_End(AGENT_EXIT_FAILURE, false);
  SignalHandlers handlers;
  handlers.console = [](ConsoleEvent event) { agent_ConsoleHandler(event); };
  handlers.stop = [](pid_t sender) {
    LOGMSG(LOG_DEBUG, "stop requested by process %d", static_cast<int>(sender));
    agent_Shutdown();
  };
  if (sig_Start(std::move(handlers)) != 0) agent_End(AGENT_EXIT_FAILURE, false);

  // The driver may start loading what its first connect needs.
  if (const char* source = ut_GetEnv(kAgentDataSourceEnv); driver.preload && source && *source)
    driver.preload(source);

  // Options (a usage error prints the usage text and ends with status 1).
  static const std::string banner = Banner(driver.title);
  static const ProgramDesc desc = {banner.c_str(), "", PD_RESPONSEFILE, g_optionTable};
  opt_ParseArgs(&desc, &argc, &argv);
  RA_SetEnabled(g_agentOptions.noReadAhead == 0);
  agent_SetStatementLimit(g_agentOptions.maxStatements);
  if (g_agentOptions.keysetMiB > 0)
    KC_SetDataLimit(static_cast<uint64_t>(g_agentOptions.keysetMiB) << 20);

  // Only the broker starts an agent.
  if (!g_agentOptions.internal) agent_End(AGENT_EXIT_FAILURE, false);

  // Settings and the network layer.
  if (const char* config = ut_GetEnv("VTRCONFIG"); config && *config && net_ConfigRead(config) != 0) {
    LOGMSG(LOG_ERROR, "out of memory");
    agent_End(AGENT_EXIT_FAILURE, false);
  }
  if (net_Init() != 0) agent_End(AGENT_EXIT_FAILURE, false);
  os_RaiseFileLimit();  // connections are bound by the descriptor limit

  // The log file, when the options ask for one.
  agent_OpenLog(g_agentOptions);
  LOGMSG(LOG_INFO, "server started");

  // The broker learns the stop token and the ports.
  if (!agent_BrokerHandshake(agent_BrokerRule(g_agentOptions.internal), &agent_Dispatch)) {
    LOGMSG(LOG_ERROR, "unable to install RPC services");
    agent_End(AGENT_EXIT_FAILURE, true);
  }

  // The driver: its settings, its registration, its shutdown hook.
  if (driver.configure) driver.configure(agent_DriverSettings(g_agentOptions));
  ErrorCode rc = agent_ComposeEngine(driver, &g_engine);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "unable to initialize database engine");
    agent_End(AGENT_EXIT_ENGINE, true);
  }
  if (driver.shutdown) agent_SetShutdownHook(driver.shutdown);

  // Serve until the process is ended from the signal thread, or until the broker is
  // gone and the last client connection has ended.
  agent_Serve(agent_BrokerRule(g_agentOptions.internal).pid, svc_TransportCount());
  LOGMSG(LOG_ERROR, "svc_run() returned");
  agent_End(AGENT_EXIT_FAILURE, true);
}

}  // namespace vtr
