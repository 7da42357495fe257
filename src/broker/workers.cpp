// workers.cpp - the job queue, its worker threads and the hand-back transport (see
// workers.h).
//
// The hand-back transport is a SvcTransport over an eventfd: its receive routine drains the
// posted functions and runs them, and answers "no call", so the loop serves it like any
// other ready socket and never dispatches anything for it.
#include "broker/workers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "platform/os.h"
#include "platform/os_calls.h"
#include "rpc/clnt_internal.h"
#include "rpc/svc.h"
#include "util/log.h"
#include "util/mutex.h"

namespace vtr {

namespace {

Mutex g_jobLock;
std::condition_variable_any g_jobReady;
std::deque<std::function<void()>> g_jobs VTR_GUARDED_BY(g_jobLock);
size_t g_threads VTR_GUARDED_BY(g_jobLock) = 0;
size_t g_idle VTR_GUARDED_BY(g_jobLock) = 0;

Mutex g_postLock;
std::deque<std::function<void()>> g_posted VTR_GUARDED_BY(g_postLock);
// The eventfd of the hand-back transport; -1 before wrk_Start.
int g_postFd VTR_GUARDED_BY(g_postLock) = -1;

std::condition_variable_any g_jobsDone;  // a worker went idle

// Functions posted for a time, by that time; the main thread's only.
std::multimap<int64_t, std::function<void()>> g_timed;

void WorkerMain() {
  g_jobLock.Lock();
  for (;;) {
    ++g_idle;
    g_jobsDone.notify_all();
    while (g_jobs.empty()) g_jobReady.wait(g_jobLock);
    --g_idle;
    std::function<void()> job = std::move(g_jobs.front());
    g_jobs.pop_front();
    g_jobLock.Unlock();
    job();
    g_jobLock.Lock();
  }
}

void RunPosted() {
  std::deque<std::function<void()>> ready;
  {
    MutexLock hold(g_postLock);
    ready.swap(g_posted);
  }
  for (auto& fn : ready) fn();
}

bool_t PostRecv(SvcTransport* xprt, rpc_msg*) {
  os_WakeEventDrain(xprt->xp_sock);
  RunPosted();
  return 0;
}

xprt_stat PostStat(SvcTransport*) {
  return XPRT_IDLE;
}

bool_t PostNoArgs(SvcTransport*, xdrproc_t, void*) {
  return 0;
}

bool_t PostNoReply(SvcTransport*, rpc_msg*) {
  return 0;
}

SvcTransport g_postTransport;

void ArmTimer() {
  g_postTransport.xp_wakeMs = g_timed.empty() ? 0 : std::max<int64_t>(1, g_timed.begin()->first);
}

void PostTimeout(SvcTransport*) {
  const int64_t now = clnt_NowMs();
  while (!g_timed.empty() && g_timed.begin()->first <= now) {
    std::function<void()> fn = std::move(g_timed.begin()->second);
    g_timed.erase(g_timed.begin());
    fn();
  }
  ArmTimer();
}

void PostDestroy(SvcTransport* xprt) {
  xprt_unregister(xprt);  // the eventfd and the record stay: posts still wake nobody
}

constexpr SvcTransportOps kPostOps = {PostRecv,   PostStat,    PostNoArgs, PostNoReply,
                                      PostNoArgs, PostDestroy, PostTimeout};

}  // namespace

int wrk_Start() {
  {
    MutexLock hold(g_postLock);
    if (g_postFd >= 0) return 0;
  }
  int fd = os_WakeEventCreate();
  if (fd < 0) {
    LOGMSG(LOG_ERROR, "unable to create the workers' wake-up event (%m)");
    return -1;
  }
  g_postTransport.xp_sock = fd;
  g_postTransport.xp_ops = &kPostOps;
  g_postTransport.xp_kind = NET_NONE;
  if (!xprt_register(&g_postTransport)) {
    LOGMSG(LOG_ERROR, "unable to register the workers' hand-back transport");
    os_Close(fd);
    g_postTransport.xp_sock = -1;
    return -1;
  }
  MutexLock hold(g_postLock);
  g_postFd = fd;
  return 0;
}

void wrk_Run(std::function<void()> job) {
  {
    MutexLock hold(g_postLock);
    if (g_postFd < 0) {
      job();
      return;
    }
  }
  MutexLock hold(g_jobLock);
  g_jobs.push_back(std::move(job));
  if (g_idle < g_jobs.size() && g_threads < kBrokerWorkersMax) {
    try {
      std::thread(WorkerMain).detach();
      ++g_threads;
    } catch (const std::system_error& e) {
      // The queued job waits for a worker that exists; with none at all it runs later
      // when one can be made.
      LOGMSG(LOG_ERROR, "unable to start a worker thread (%d)", e.code().value());
    }
  }
  g_jobReady.notify_one();
}

void wrk_Post(std::function<void()> onMain) {
  int fd;
  {
    MutexLock hold(g_postLock);
    fd = g_postFd;
    if (fd >= 0) g_posted.push_back(std::move(onMain));
  }
  if (fd < 0) {
    onMain();
    return;
  }
  os_WakeEventSignal(fd);
}

void wrk_PostAt(int64_t atMs, std::function<void()> onMain) {
  wrk_Post([atMs, fn = std::move(onMain)]() mutable {
    bool serving;
    {
      MutexLock hold(g_postLock);
      serving = g_postFd >= 0;
    }
    if (!serving) return;  // no loop to keep the time: nothing is due
    g_timed.emplace(atMs, std::move(fn));
    ArmTimer();
  });
}

bool wrk_Drain(int ms) {
  bool idle;
  {
    MutexLock hold(g_jobLock);
    // The wait is measured on the seam's clock; under a test clock in short slices that
    // re-read it.
    const int64_t end = os_NowMs() + ms;
    idle = g_jobs.empty() && g_idle == g_threads;
    for (int64_t left = ms; !idle && left > 0; left = end - os_NowMs()) {
      if (os_TestClock()) left = std::min<int64_t>(left, 10);
      g_jobsDone.wait_for(g_jobLock, std::chrono::milliseconds(left));
      idle = g_jobs.empty() && g_idle == g_threads;
    }
  }
  RunPosted();
  return idle;
}

size_t wrk_Threads() {
  MutexLock hold(g_jobLock);
  return g_threads;
}

}  // namespace vtr
