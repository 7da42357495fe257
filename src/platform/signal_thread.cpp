// signal_thread.cpp - the signal-wait thread.
//
// The thread blocks in sigwaitinfo on the five signals. Its own end is asked for with
// pthread_sigqueue(SIGUSR1) carrying a private cookie from this process: a SIGUSR1 queued by
// this process with that value is the end request, any other SIGUSR1 is the broker's stop.
// State is process-wide and guarded by one mutex; handlers run without it held, so a
// handler may call sig_Running but never sig_StopThread (which joins this thread).
#include "platform/signal_thread.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "util/mutex.h"

namespace vtr {
namespace {

struct SignalEventRow {
  int signo;
  ConsoleEvent event;
};
constexpr SignalEventRow kConsoleSignals[] = {
    {SIGINT, ConsoleEvent::kCtrlC},
    {SIGQUIT, ConsoleEvent::kCtrlBreak},
    {SIGHUP, ConsoleEvent::kClose},
    {SIGTERM, ConsoleEvent::kShutdown},
};
constexpr int kStopSignal = SIGUSR1;
constexpr intptr_t kEndCookie = 0x56545253;  // value of the thread's own end request

Mutex g_mutex;
std::thread g_thread VTR_GUARDED_BY(g_mutex);
bool g_running VTR_GUARDED_BY(g_mutex) = false;

sigset_t WaitSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& row : kConsoleSignals) sigaddset(&set, row.signo);
  sigaddset(&set, kStopSignal);
  return set;
}

void ThreadMain(SignalHandlers handlers) {
  sigset_t set = WaitSet();
  pid_t self = ::getpid();
  for (;;) {
    siginfo_t info{};
    int signo = ::sigwaitinfo(&set, &info);
    if (signo < 0) continue;  // EINTR (a signal outside the set with a handler)
    if (signo == kStopSignal) {
      if (info.si_code == SI_QUEUE && info.si_pid == self &&
          info.si_value.sival_ptr == reinterpret_cast<void*>(kEndCookie))
        return;
      if (handlers.stop) handlers.stop(info.si_pid);
      continue;
    }
    int event = sig_ConsoleEventOf(signo);
    if (event >= 0 && handlers.console) handlers.console(static_cast<ConsoleEvent>(event));
  }
}

}  // namespace

int sig_BlockSignals() {
  sigset_t set = WaitSet();
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr)) return rc;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return errno;
  return 0;
}

int sig_Start(SignalHandlers handlers) {
  MutexLock hold(g_mutex);
  if (g_running) return EBUSY;
  // The thread must start with the signals blocked even when main forgot to block them.
  sigset_t set = WaitSet(), old;
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, &old)) return rc;
  int rc = 0;
  try {
    g_thread = std::thread(ThreadMain, std::move(handlers));
    g_running = true;
  } catch (const std::system_error& e) {
    rc = e.code().value() ? e.code().value() : EAGAIN;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return rc;
}

void sig_StopThread() {
  std::thread thread;
  {
    MutexLock hold(g_mutex);
    if (!g_running) return;
    if (g_thread.get_id() == std::this_thread::get_id()) return;  // a handler cannot join itself
    sigval value;
    value.sival_ptr = reinterpret_cast<void*>(kEndCookie);
    ::pthread_sigqueue(g_thread.native_handle(), kStopSignal, value);
    thread = std::move(g_thread);
  }
  thread.join();
  MutexLock hold(g_mutex);
  g_running = false;
}

bool sig_Running() {
  MutexLock hold(g_mutex);
  return g_running;
}

int sig_ConsoleEventOf(int signo) {
  for (const auto& row : kConsoleSignals)
    if (row.signo == signo) return static_cast<int>(row.event);
  return -1;
}

uint32_t sig_StopToken(void (*routine)()) {
  auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine));
  return low != 0 ? low : 1;
}

}  // namespace vtr
