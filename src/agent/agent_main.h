// agent_main.h - the agent program: start-up, broker hand-shake, serving loop and the
// orderly end (prefix agent_; library vtr_agent_main).
//
// Every database agent is this library linked with one driver: the agent's own main only
// names its title and its driver and calls agent_Main, which never returns. agent_Main:
// blocks the console and stop signals and starts the signal-wait thread; parses the
// options; ends with status 1 without a word when `internal` is missing; reads VTRCONFIG;
// starts the network layer; opens the log sinks; answers the broker over the hand-shake
// channel with the shutdown token and one port per requested transport; composes its
// engine, the cursor layer over the driver's table (agent_ComposeEngine); serves program 300272
// version 2 until the process is ended (or, once its broker is gone, until its last client
// connection has ended).
//
// Exit statuses: 0 the orderly stop ran (console event, the broker's SIGUSR1, or the broker
// is gone and the last client connection ended); 1 usage
// error, no `internal`, network start failed, hand-shake failed, the serving loop returned,
// a fatal error through ProgramExit; 2 the engine did not start.
//
// Invariants:
// - The process ends only through agent_End (also behind ProgramExit and agent_Shutdown):
//   log the reason, flush every stream, _exit. No exit handler or static destructor runs
//   while another thread may still be inside a driver call.
// - The orderly stop runs the driver's shutdown hook only while it holds the dispatch
//   lock (agent_DispatchLock, dispatch.h), which it waits for at most kAgentShutdownLockMs:
//   a stop never hangs behind a driver call that does not come back, and the hook never
//   runs beside one.
// - The hand-shake accepts only the broker: the process named by `internal` (when it is a
//   process id), running as root or as the agent's own user. Its reply never exceeds
//   kPipeReplyMax bytes; a request whose answer would not fit fails the hand-shake.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "driver/engine.h"
#include "driver/ops.h"
#include "platform/handshake_channel.h"
#include "platform/signal_thread.h"
#include "rpc/svc.h"

namespace vtr {

// Exit statuses of an agent.
enum : int { AGENT_EXIT_OK = 0, AGENT_EXIT_FAILURE = 1, AGENT_EXIT_ENGINE = 2 };

// Named time-outs (nominal; through ut_TimeoutMs).
constexpr int64_t kAgentHandshakeStepMs = 10000;  // accept, receive, send: each
constexpr int64_t kAgentShutdownLockMs = 5000;    // the stop's wait for the dispatch lock
constexpr int64_t kAgentBrokerCheckMs = 1000;     // how often the serving loop looks for the broker

// The statements one connection may hold open unless +maxstatements says otherwise: a
// statement of a Transact-SQL agent holds a server connection of its own (a descriptor and
// some 220 KB), so the default stays far below the descriptor limit of any agent.
constexpr int32_t kAgentDefaultStatements = 128;
// Freed memory the agent keeps for its next blocks of rows instead of giving it back.
constexpr size_t kAgentKeptFreeMemory = size_t{32} << 20;

// The option variables, process-wide, filled by the option parser. Text options point to
// the argument itself. Drivers read maxRows, initSql, noAutoCommit, jetFix and svast.
struct AgentOptions {
  int32_t maxRows = 0;             // maxrows, m
  const char* initSql = nullptr;   // initsql, i
  int32_t logLevel = -1;           // loglevel, l: -1 opens no log file
  const char* logFile = nullptr;   // logfile, L
  int32_t debug = 0;               // debug, d
  int32_t noAutoCommit = 0;        // noautocommit, C
  int32_t jetFix = 0;              // jetfix, j
  int32_t svast = 0;               // svast, s
  int32_t noReadAhead = 0;         // noreadahead: no block is fetched ahead (readahead.h)
  int32_t maxStatements = kAgentDefaultStatements;  // maxstatements: per connection (dispatch.h)
  int32_t keysetMiB = -1;  // keysetmb: a keyset's key file bound (keyset_cache.h); -1 default
  const char* internal = nullptr;  // internal: the broker's process id
};
extern AgentOptions g_agentOptions;

// What an agent program links in: its title (first banner line) and its driver.
struct AgentDriver {
  const char* title;          // e.g. "Vantorel Test Database Agent"
  const DriverOps* (*ops)();  // the driver's own table
  // Optional: registers the driver in place of DRV_InitEngine(engine, ops()); the driver
  // keeps engine and reaches slot 8 through it (agent_ComposeEngine).
  ErrorCode (*initEngine)(DbEngine* engine) = nullptr;
  // Optional: takes the settings of the command line, before the driver is registered.
  void (*configure)(const EngineSettings& settings) = nullptr;
  // Optional: the driver shutdown hook (agent_SetShutdownHook), installed once the driver
  // is registered.
  void (*shutdown)() = nullptr;
  // Optional: called first thing with the data source the broker names in the environment
  // (kAgentDataSourceEnv of platform/handshake_channel.h), so that the driver can load what
  // its connect will need while the agent starts. Never called without the name.
  void (*preload)(const char* dataSource) = nullptr;
};

// The driver's part of the agent's options.
EngineSettings agent_DriverSettings(const AgentOptions& options);

// The entry point of every agent: does not return. Call it from main before any thread
// exists (the signal mask it sets is inherited by every later thread).
[[noreturn]] void agent_Main(int argc, char** argv, const AgentDriver& driver);

// The orderly stop (the broker's SIGUSR1, every console event but log-off): takes the
// dispatch lock within kAgentShutdownLockMs, runs the driver's shutdown hook only when it
// got it, logs "server shutting down" (INFO), ends with status 0.
[[noreturn]] void agent_Shutdown();

// Logs the event and runs agent_Shutdown; answers true (and returns) for an ignored event
// (log-off).
bool agent_ConsoleHandler(ConsoleEvent event);

// Ends the process: "server shutting down" (INFO) when `announce`, every stream flushed,
// _exit(status). ProgramExit of an agent comes here with announce set.
[[noreturn]] void agent_End(int status, bool announce);

// The one driver shutdown hook (null: none). A driver installs it, e.g. in its connect.
using AgentShutdownHook = void (*)();
void agent_SetShutdownHook(AgentShutdownHook hook);

// Composes the engine the agent serves: the driver registers into engine (its initEngine,
// which keeps the engine, else DRV_InitEngine with its table), the cursor layer goes over
// the driver's table (scs_Install: a driver without a cursor table keeps its own), and
// the server functions serve it (agent_SetEngine). 0, or the first refusal (nothing served
// then).
ErrorCode agent_ComposeEngine(const AgentDriver& driver, DbEngine* engine);

// Opens the log sinks from the options: the log file (loglevel >= 0; logFile or
// agent_DefaultLogName) through the safe opener, a refusal skipped; standard error at
// DEBUG with the program name when debug is set. Answers the number of sinks added.
int agent_OpenLog(const AgentOptions& options);
// "/tmp/<program>.<pid>.log".
std::string agent_DefaultLogName(const char* program, uint32_t pid);

// The peer rule of the hand-shake for an `internal` value: its process id when it is one
// (decimal, 1 .. INT_MAX), else any process; the agent's own uid (root always passes).
PipePeerRule agent_BrokerRule(const char* internal);

// Transport word -> kind: "udp" 1, "tcp" 2, "spx" 4, exact case; 0 for any other word.
int32_t agent_TransportKind(const char* word);

// Creates a listener for the word and registers (300272, 2, dispatch) on it, without the
// portmapper. Answers its port in host order, or 0xFFFFFFFF after logging
// "unable to install %s service (%d)".
uint32_t agent_InstallTransport(const char* word, SvcDispatch dispatch);

// The hand-shake reply for a request: "%u" of token, then ",%u" of the port of each item of
// the comma-separated list (trimmed; the list ends at the first missing item). false when
// the next number would not fit in kPipeReplyMax bytes (the reply then holds what fit).
bool agent_HandshakeReply(const std::string& request, uint32_t token, SvcDispatch dispatch,
                          std::string* reply);

// The hand-shake over the channel of this process: 1 when it completed, 0 otherwise
// (logged).
int agent_BrokerHandshake(const PipePeerRule& rule, SvcDispatch dispatch);

// True when the broker `brokerPid` (0: unknown, never gone) has ended: the agent's parent
// changed from it (when it was the parent at start), else no such process exists.
bool agent_BrokerGone(pid_t brokerPid, pid_t parentAtStart);
// True when the broker is gone (agent_BrokerGone) and no client connection is left beyond
// the first `listeners` transports (the agent's own listeners). The broker is asked after
// first; then what is already waiting is served in one pass that does not wait, so that a
// client who connected before the broker ended but is not yet accepted (a connection in
// the listen queue) counts as a client.
bool agent_BrokerGoneAndNoClient(pid_t brokerPid, pid_t parentAtStart, int listeners);
// The serving loop: serves the registered transports; once the broker is gone, the agent
// keeps serving its clients and ends (status 0, logged) when no transport beyond the first
// `listeners` (its own listeners) is left - a new broker would not know it. Returns only
// when the loop fails.
void agent_Serve(pid_t brokerPid, int listeners);

}  // namespace vtr
