// jdbc_sv.h - the JDBC agent program: start-up, the broker's side of an agent, the URL
// builder, serving program 300273 (prefix jsv_; library vtr_jdbc_agent).
//
// Towards the broker jdbc_agent is an agent like every other (agent/agent_main.h gives it
// the hand-shake, the log, the console events and the orderly end): it answers the broker's
// procedures 4 to 7 of program 300272 version 2 itself, without a database, and serves the
// 40 methods of the Java-side call interface (program 300273 version 1, orb_dispatch.h)
// through the call-interface core over the QELM build of the client library.
//
// Exit statuses: 0 after +build-url printed its URL, after the broker's stop and after a
// console event; 1 for a usage error, no argument at all, a failed network start, a
// +build-url whose broker is not found, a missing +internal (silently), a failed
// hand-shake, a returned serving loop, a fatal error.
//
// Invariants:
// - The orderly stop (SIGUSR1, console events) takes the dispatch lock within
//   kAgentShutdownLockMs; with it, every core connection is rolled back and closed (so the
//   database agents behind it release their transactions and locks), then the process
//   logs, flushes and ends. No core call starts after it.
// - Procedures 4 to 7 are answered only over UDP to a socket of the broker's user on this
//   host; every other caller, and every other procedure, gets "procedure unavailable".
// - A connection text is never logged or traced.
#pragma once
#include <cstdint>
#include <string>

#include "rpc/svc.h"

namespace vtr {

struct JsvOptions {
  const char* buildUrl = nullptr;  // build-url, b
  int32_t secure = 0;              // secure, s
  int32_t logLevel = -1;           // loglevel, l
  const char* logFile = nullptr;   // logfile, L
  int32_t debug = 0;               // debug, d
  const char* internal = nullptr;  // internal: the broker's process id
};
extern JsvOptions g_jsvOptions;

// The program's start; never returns.
[[noreturn]] void jsv_Main(int argc, char** argv);

// The URL of +build-url for a value "host[/rest]": "jdbc:vantorel://a.b.c.d:port/rest"
// (rest "DSN=default" when the value has no slash; everything after the first slash is
// kept as it is). Answers 0 with *url set, or the locating failure's RPC status.
int32_t jsv_BuildUrl(const char* value, std::string* url);

// Dispatch of program 300272 version 2: procedures 4 to 7 for the broker, nothing else.
void jsv_AgentDispatch(SvcRequest* request, SvcTransport* xprt);

// The orderly end with a status (0: the broker's stop, console events).
[[noreturn]] void jsv_Shutdown(int status);

// The serving loop: serves the transports, closes the core records of clients that went
// away, and ends (status 0) once the broker is gone and no client connection is left.
// Returns only when the loop fails.
void jsv_Serve(pid_t brokerPid, int listeners);

}  // namespace vtr
