// signal_thread.h - console events and the broker's stop from signals (prefix sig_).
//
// Contract:
// - sig_BlockSignals runs in main before any thread exists: it blocks SIGINT, SIGQUIT,
//   SIGHUP, SIGTERM and SIGUSR1 in the calling thread (every later thread inherits the mask,
//   so none of them is ever interrupted by these) and ignores SIGPIPE. SIGCHLD is left alone.
// - sig_Start starts the one signal-wait thread. It takes the five signals with
//   sigwaitinfo: SIGINT, SIGQUIT, SIGHUP and SIGTERM become the console events 0, 1, 2 and 6
//   and call `console`; SIGUSR1 is the broker's stop and calls `stop` (the orderly shutdown
//   routine). A handler runs on the signal-wait thread and normally ends the process; when
//   it returns, the thread waits for the next signal. A handler that is not set is skipped.
// - Only process-directed signals reach the thread (kill, not raise: a signal sent to one
//   thread that blocks it stays pending on that thread).
// - sig_StopThread ends the thread and joins it (for orderly ends and tests); sig_Start may
//   then be called again. One thread at a time: a second sig_Start answers EBUSY.
// - sig_StopToken gives the non-zero number that the hand-shake reports for the shutdown
//   routine: the low 32 bits of its address, or 1 when those are 0.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace vtr {

enum class ConsoleEvent : int32_t {
  kCtrlC = 0,      // SIGINT
  kCtrlBreak = 1,  // SIGQUIT
  kClose = 2,      // SIGHUP
  kLogoff = 5,     // never raised here
  kShutdown = 6,   // SIGTERM
};

struct SignalHandlers {
  std::function<void(ConsoleEvent event)> console;
  std::function<void(pid_t sender)> stop;  // SIGUSR1, with the sending process id
};

int sig_BlockSignals();                  // 0 or errno
int sig_Start(SignalHandlers handlers);  // 0, EBUSY, or errno
void sig_StopThread();
bool sig_Running();

// The console event of a signal, or -1 for a signal that is not one.
int sig_ConsoleEventOf(int signo);

uint32_t sig_StopToken(void (*routine)());

}  // namespace vtr
