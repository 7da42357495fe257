// broker_program.h - the broker program: options, service actions, service main routine,
// start-up, listeners, the stop and the exit routine (prefix none: the program's own names).
//
// Modes:
// - service: the process carries the service marker (service.h); BrokerServiceMain reads
//   the service's configuration and runs the broker, reporting its states to the manager.
// - foreground: started from a console (or by systemd) with `foreground` and no `service`
//   action, the program runs the broker itself in this process, logging to the console too.
// - console: anything else acts on the service (start when no action is given) and ends.
//
// Stop and console events arrive on the signal-wait thread (SIGINT 0, SIGQUIT 1, SIGHUP 2;
// SIGTERM is the service stop). That thread only notes the event and wakes svc_run; the
// main thread then aborts the connections, waits kStopGraceMs for the agents, terminates
// those left, reports STOPPED and ends. When the main thread does not get there within
// kStopAnswerMs (a request that blocks), the signal thread signals the agents itself,
// reports STOPPED and ends the process.
//
// The process ends only through BrokerProgramExit (the ProgramExit hook): it logs, flushes
// every stream, reports the status and calls _exit, so no destructor runs under the task
// monitor threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "broker/rulebook.h"
#include "util/log.h"
#include "util/options.h"

namespace vtr {

// Named time-outs (nominal; through ut_TimeoutMs).
constexpr int64_t kStopGraceMs = 3000;    // agents' time to end after the connections are aborted
constexpr int64_t kStopAnswerMs = 10000;  // the main thread's time to take up a stop

enum ServiceAction : int32_t {
  ACTION_NONE = 0,
  ACTION_START = 1,
  ACTION_STOP = 2,
  ACTION_CREATE = 3,
  ACTION_DELETE = 4,
};

struct BrokerOptions {
  int32_t foreground = 0;
  int32_t loglevel = 5;
  const char* logfile = nullptr;  // null: DefaultLogFile()
  int32_t debug = 0;
  const char* configfile = nullptr;
  int32_t version = 0;
  int32_t action = ACTION_NONE;
};
constexpr const char* kDefaultLogFile = "vtrbroker.log";
// The log when +logfile names none: kDefaultLogFile in the binary directory (the current
// folder by then) for root; for another user, who as a rule cannot write there, the same
// name in its own state folder, $XDG_STATE_HOME/vantorel (else ~/.local/state/vantorel,
// made mode 0700 when missing).
std::string DefaultLogFile();
// The broker's name with the service control manager, and the name it shows.
constexpr const char* kServiceName = "Vtrbroker";
constexpr const char* kServiceDisplayName = "Vantorel Request Broker";

// What the program keeps while it runs: one object (broker_Program()).
struct BrokerProgram {
  BrokerOptions options;          // the command line's, then the rulebook's CommandLine
  std::string defaultConfigPath;  // the service's rulebook when no option names one
  std::atomic<bool> running{false};
  std::atomic<bool> service{false};
  std::atomic<bool> stopRequested{false};  // a console event or signal asked for the stop
  std::atomic<bool> stopIsConsole{false};  // ... and it was not the system's shutdown
  bool interactive = false;
  uint32_t protocols = 0;
  int32_t maxAgents = 0;
  int32_t maxConnections = 0;
  int32_t maxAgentsPerPeer = -1;       // -1: the default share (connect_proc.h)
  int32_t maxConnectionsPerPeer = -1;
  std::string binaryDirectory;
  std::string rulebookPath;
  std::string logPath;  // the log file in use
  Rulebook rulebook;
  LogSink* consoleSink = nullptr;
  LogSink* fileSink = nullptr;
  std::string userName;
  std::string serviceName;
};
BrokerProgram& broker_Program();

const ProgramDesc& BrokerProgramDesc();
std::string BrokerBanner();

// `service` option callback.
void ParseServiceAction(const OptionDef* row, const char* value);
void BrokerUsageExit();

// Console side.
int ServiceCommand(int32_t action, const char* argv0);  // 0 or -1
int OpenServiceManager(int32_t action, const char* argv0);
std::vector<std::string> ServiceStartArgs();

// Service side.
int StartDispatcher(int argc, char** argv);  // 0, or 1
void BrokerServiceMain(int argc, char** argv);
int ReportServiceStatus(int32_t state, int32_t code);

[[noreturn]] void BrokerRun(int argc, char** argv);
void BrokerStartup(int argc, char** argv);
int InstallRpcServices();  // 1 or 0

// The stop (service stop control or console event), on the main thread.
[[noreturn]] void BrokerStop(bool consoleEvent);
// Signal-thread side: note the event, wake the main thread, watch it.
void BrokerConsoleHandler(int event);

[[noreturn]] void BrokerProgramExit(int status);

// Parses a [Request Broker] Protocols value into the protocol set (unknown items logged).
uint32_t ParseProtocols(const char* value);
// A CommandLine value as the service reads it: cut at its last ';'.
std::string CutAtLastSemicolon(const std::string& text);

}  // namespace vtr
