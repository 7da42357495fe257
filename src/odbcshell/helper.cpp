// helper.cpp - the exports' dispatcher CallODBC, the helper thread with the execution step
// of dispatched calls with it on, and HelperCancel; see helper.h.
#include "odbcshell/helper.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client/exec.h"
#include "client/trace.h"
#include "odbcshell/dialog.h"
#include "util/mutex.h"

namespace vtr {
namespace {

// How long the worker waits for the driver lock before it looks whether the library is
// being unloaded (an unload holds the lock while it stops the worker).
constexpr int kWorkerLockPollMs = 20;

// The flags and the result of a record are read and written under the helper's mutex.
struct HelperRequest {
  CallContext call{};  // args point into argsCopy
  std::unique_ptr<std::max_align_t[]> argsCopy;
  HelperMode mode = HelperMode::kDirect;
  bool running = false;    // the worker is in its handler
  bool withdrawn = false;  // taken back before it started: the handler does not run
  bool cancelled = false;  // SQLCancel came while it ran: its poll answers S1008
  bool done = false;
  int16_t result = SQL_ERROR;
  std::vector<uint64_t> covers;  // the cover keys this request holds
};

enum class CoverRole { kOwner, kSibling, kConnection };
struct Cover {
  HelperRequest* request;
  CoverRole role;
  ErrorCode* error;  // the covered object's error code
};

struct HelperState {
  Mutex mu;
  std::condition_variable_any work;        // a request was handed over, or quit (on mu)
  std::condition_variable_any changed;     // the slot was freed, or a request is done (on mu)
  bool active VTR_GUARDED_BY(mu) = false;  // configured on for this load
  // active as last set, for hlp_Active's look without the lock on every call (hlp_Call
  // decides again under it).
  std::atomic<bool> activeSeen{false};
  bool blocking VTR_GUARDED_BY(mu) = true;
  bool workerRunning VTR_GUARDED_BY(mu) = false;
  bool quit VTR_GUARDED_BY(mu) = false;
  pthread_t worker VTR_GUARDED_BY(mu){};
  bool slotBusy VTR_GUARDED_BY(mu) = false;             // from hand-over until the request is done
  HelperRequest* handed VTR_GUARDED_BY(mu) = nullptr;   // handed over, not yet taken by the worker
  HelperRequest* current VTR_GUARDED_BY(mu) = nullptr;  // taken by the worker
  std::unordered_map<uint64_t, Cover> covers VTR_GUARDED_BY(mu);
  // Statements whose pending request SQLCancel took back: the function that was pending.
  std::unordered_map<Handle, const CallDesc*> cancelled VTR_GUARDED_BY(mu);
  // The asynchronous records, owned here until polled or cancelled.
  std::unordered_map<HelperRequest*, std::unique_ptr<HelperRequest>> pending VTR_GUARDED_BY(mu);
};
HelperState g;
thread_local bool t_onWorker = false;

uint64_t Key(HandleClass cls, Handle h) {
  return (static_cast<uint64_t>(cls) << 32) | h;
}

// Forgets a pending asynchronous request: its covers, and the record itself. Under mu.
void Release(HelperRequest* r) VTR_REQUIRES(g.mu) {
  for (uint64_t k : r->covers) {
    auto it = g.covers.find(k);
    if (it != g.covers.end() && it->second.request == r) g.covers.erase(it);
  }
  g.pending.erase(r);
}

// --- the worker ---------------------------------------------------------------------------

int16_t RunBody(const CallContext& call) {
  g.mu.AssertNotHeld();  // a handler never runs under the helper's own lock
  try {
    return call.body(call.object, call.args);
  } catch (...) {
    return shell_ExceptionAnswer(call.desc->name, shell_ObjectError(call), std::current_exception());
  }
}

// The driver lock for the worker: false when an unload asks it to quit meanwhile.
bool TakeDriverLock() VTR_TRY_ACQUIRE(true, shell_CallLock()) VTR_EXCLUDES(g.mu) {
  for (;;) {
    if (shell_LockFor(kWorkerLockPollMs)) return true;
    MutexLock look(g.mu);
    if (g.quit) return false;
  }
}

void* WorkerMain(void*) {
  t_onWorker = true;
  UniqueMutexLock lock(g.mu);
  for (;;) {
    while (!g.quit && !g.handed) g.work.wait(g.mu);
    if (!g.handed) break;  // quit with nothing handed over
    HelperRequest* r = g.handed;
    g.handed = nullptr;
    g.current = r;
    lock.Unlock();
    int16_t rc = SQL_ERROR;
    if (TakeDriverLock()) {
      lock.Lock();
      if (!r->withdrawn && !g.quit) {
        r->running = true;
        lock.Unlock();
        rc = RunBody(r->call);
        lock.Lock();
        r->running = false;
      }
      shell_Unlock();
    } else {
      lock.Lock();
    }
    r->result = rc;
    r->done = true;
    g.current = nullptr;
    g.slotBusy = false;
    g.changed.notify_all();
  }
  return nullptr;
}

// Starts the worker with every asynchronous signal blocked, so the application's handlers
// never run on it. Under mu. False when the thread cannot be created.
bool EnsureWorker() VTR_REQUIRES(g.mu) {
  if (g.workerRunning) return true;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int rc = pthread_create(&g.worker, nullptr, &WorkerMain, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) return false;
  g.workerRunning = true;
  g.quit = false;
  return true;
}

// fork: the child has no worker; the parent's requests are not the child's to finish.
void ForkPrepare() VTR_ACQUIRE(g.mu) {
  g.mu.Lock();
}
void ForkParent() VTR_RELEASE(g.mu) {
  g.mu.Unlock();
}
void ForkChild() VTR_RELEASE(g.mu) {
  g.workerRunning = false;
  g.quit = false;
  g.slotBusy = false;
  g.handed = nullptr;
  g.current = nullptr;
  g.covers.clear();
  g.cancelled.clear();
  g.pending.clear();
  g.mu.Unlock();
}

// Process exit: the worker stops before the image's static objects (this state, the
// client library's tables) are destroyed. A request in its handler ends first (it holds
// the driver lock); a worker left waiting would keep the exit in the destruction of the
// condition it waits on.
void ExitStop() {
  DriverLock lock;
  hlp_Stop();
}

// --- the checks before a call runs ---------------------------------------------------------

enum class Verdict { kRun, kAnswer, kRefuse };

// What the pending requests say about this call (under mu): kAnswer with *rc (a poll),
// kRefuse (S1010 on the call's object), or kRun. A refusal of another object than the
// pending statement is written here, without the driver lock (*rc -1): the request's
// handler touches no other object, a call on the connection's objects cannot run meanwhile
// (they are all covered), and the driver lock may be held for as long as the request runs
// (or by a call on another connection while the request waits for it to start).
Verdict CheckCovers(const CallContext& call, Handle h, int16_t* rc) VTR_REQUIRES(g.mu) {
  auto it = g.covers.find(Key(call.desc->handleClass, h));
  if (it == g.covers.end()) return Verdict::kRun;
  const Cover& cover = it->second;
  if (cover.role != CoverRole::kOwner) {
    *cover.error = ERR_S1010;
    *rc = SQL_ERROR;
    return Verdict::kAnswer;
  }
  if (!call.desc->asyncCapable) return Verdict::kRefuse;
  HelperRequest* r = cover.request;
  if (!r->done) {
    *rc = SQL_STILL_EXECUTING;
    return Verdict::kAnswer;
  }
  if (r->cancelled) {  // the answer is the cancel's, given under the driver lock
    g.cancelled[h] = r->call.desc;
    Release(r);
    return Verdict::kRun;
  }
  *rc = r->result;
  Release(r);
  return Verdict::kAnswer;
}

// S1010 on the call's object, written under the driver lock; -1 (-2 when the handle went
// meanwhile).
int16_t RefuseLocked(CallContext& call, const void* handle) {
  DriverLock lock;
  if (!shell_Lookup(call, handle)) return SQL_INVALID_HANDLE;
  if (ErrorCode* error = shell_ObjectError(call)) *error = ERR_S1010;
  return SQL_ERROR;
}

HelperMode ChooseMode(const CallContext& call) VTR_REQUIRES(g.mu) {
  if (!call.desc->asyncCapable) return HelperMode::kDirect;
  if (call.desc->handleClass == HandleClass::kStmt &&
      (call.stmt->asyncEnable || (call.conn && (call.conn->flags & CN_ASYNC))))
    return HelperMode::kAsync;
  return g.blocking ? HelperMode::kDirect : HelperMode::kNonBlocking;
}

// The record of a request handed to the worker: the call with its own copy of the
// argument record (the export's frame ends while an asynchronous request runs).
std::unique_ptr<HelperRequest> MakeRequest(const CallContext& call, HelperMode mode) {
  auto r = std::make_unique<HelperRequest>();
  r->call = call;
  r->mode = mode;
  size_t words = (call.argsSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  r->argsCopy = std::make_unique<std::max_align_t[]>(words ? words : 1);
  if (call.argsSize) std::memcpy(r->argsCopy.get(), call.args, call.argsSize);
  r->call.args = r->argsCopy.get();
  return r;
}

// A statement request covers its statement, the connection's other statements and the
// connection. Under mu and the driver lock.
void AddCovers(HelperRequest* r) VTR_REQUIRES(g.mu, shell_CallLock()) {
  Stmt* stmt = r->call.stmt;
  Conn* conn = r->call.conn;
  auto add = [&](HandleClass cls, Handle h, CoverRole role, ErrorCode* error) VTR_REQUIRES(g.mu) {
    uint64_t k = Key(cls, h);
    g.covers[k] = Cover{r, role, error};
    r->covers.push_back(k);
  };
  add(HandleClass::kStmt, stmt->handle, CoverRole::kOwner, &stmt->error);
  if (!conn) return;
  add(HandleClass::kDbc, conn->handle, CoverRole::kConnection, &conn->error);
  for (Stmt* s = conn->firstStmt; s; s = s->next)
    if (s != stmt) add(HandleClass::kStmt, s->handle, CoverRole::kSibling, &s->error);
}

// The call on this thread, holding the driver lock (re-entry from a handler on the worker).
int16_t RunNested(CallContext& call, const void* handle) {
  DriverLock lock;
  if (!shell_Lookup(call, handle)) return SQL_INVALID_HANDLE;
  shell_ClearDiagnostics(call);
  try {
    return shell_RunDirect(call);
  } catch (...) {
    return shell_ExceptionAnswer(call.desc->name, shell_ObjectError(call), std::current_exception());
  }
}

// The call line: the handle as the driver manager gave it, in hexadecimal.
void CallLine(const CallDesc& desc, const void* handle) {
  if (!cli_TraceOn()) return;
  unsigned long shown = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle));
  switch (desc.handleClass) {
    case HandleClass::kStmt:
      TraceMessage("\nSQL%s hStmt=%lX", desc.name, shown);
      break;
    case HandleClass::kDbc:
      TraceMessage("\nSQL%s hDbc=%lX", desc.name, shown);
      break;
    case HandleClass::kEnv:
      TraceMessage("\nSQL%s hEnv=%lX\n", desc.name, shown);
      break;
    case HandleClass::kNone:
      TraceMessage("\nSQL%s", desc.name);
      break;
  }
}

// A dispatched call on the caller's thread, holding the call lock from the lookup to the end
// of its execution.
int16_t RunLocked(CallContext& call, const void* handle) {
  DriverLock lock;
  try {
    if (!shell_Lookup(call, handle)) return SQL_INVALID_HANDLE;
    if (dlg_InModalLoop()) {
      // A call from a dialog's event loop, under the call that opened the dialog.
      if (ErrorCode* error = shell_ObjectError(call)) *error = ERR_S1010;
      return SQL_ERROR;
    }
    shell_ClearDiagnostics(call);
    return shell_RunStep(call);
  } catch (...) {
    return shell_ExceptionAnswer(call.desc->name, shell_ObjectError(call),
                                 std::current_exception());
  }
}

}  // namespace

int16_t CallODBC(const CallDesc& desc, const void* handle, const void* args, size_t argsSize,
                 int16_t (*body)(void*, const void*),
                 void (*traceArgs)(const void*, char*, size_t)) noexcept {
  CallContext call{&desc, nullptr, nullptr, nullptr, args, argsSize, body, traceArgs};
  try {
    if (desc.road != CallRoad::kDispatched) {
      // A call of the statement running on another thread, or its pending asynchronous
      // request running on the helper thread, is told and answers S1008 when it ends; the
      // cancel does not wait for it. (Nothing is traced here: the trace is written under
      // the call lock, which the running call holds.)
      Handle h = 0;
      if (desc.road == CallRoad::kCancel && call_FromOdbc(handle, &h) &&
          (shell_CancelRunning(h) || HelperCancel(handle) != 0))
        return SQL_SUCCESS;
      // The work finds its objects from the handles as they came.
      DriverLock lock;
      return body(const_cast<void*>(handle), args);
    }
    if (!call_KnownClass(desc.handleClass)) return SQL_ERROR;
    CallLine(desc, handle);
    const int16_t rc = hlp_Active() ? hlp_Call(call, handle) : RunLocked(call, handle);
    if (cli_TraceOn()) TraceMessage("SQL%s: returning SQL_%s", desc.name, call_ReturnName(rc));
    return rc;
  } catch (...) {
    // Only the trace lines (and the hand-over's own bookkeeping) can get here: the work's
    // exceptions are answered where it runs, under the lock.
    DriverLock lock;
    return shell_ExceptionAnswer(desc.name, nullptr, std::current_exception());
  }
}

int hlp_Start(bool blocking) {
  static std::once_flag atfork;
  std::call_once(atfork, [] {
    pthread_atfork(&ForkPrepare, &ForkParent, &ForkChild);
    std::atexit(&ExitStop);  // runs before the destructors of what was made before it
  });
  MutexLock lock(g.mu);
  g.blocking = blocking;
  if (!EnsureWorker()) return -1;
  g.active = true;
  g.activeSeen.store(true, std::memory_order_release);
  TraceMessage("helper thread started (%s)", blocking ? "blocking" : "non-blocking");
  return 0;
}

void hlp_Stop() {
  UniqueMutexLock lock(g.mu);
  if (!g.active) return;
  g.active = false;
  g.activeSeen.store(false, std::memory_order_release);
  g.quit = true;
  if (g.handed) g.handed->withdrawn = true;
  g.work.notify_all();
  if (g.workerRunning) {
    pthread_t worker = g.worker;
    lock.Unlock();
    pthread_join(worker, nullptr);
    lock.Lock();
    g.workerRunning = false;
  }
  if (HelperRequest* r = g.handed) {  // never taken: the worker had quit
    r->done = true;
    g.handed = nullptr;
  }
  g.quit = false;
  g.slotBusy = false;
  g.current = nullptr;
  g.covers.clear();
  g.cancelled.clear();
  g.pending.clear();
  g.changed.notify_all();
}

bool hlp_Active() {
  return g.activeSeen.load(std::memory_order_acquire);
}

bool hlp_AsyncRefused(SQLUSMALLINT option, SQLULEN* value) {
  if (option != SQL_ASYNC_ENABLE || *value == SQL_ASYNC_ENABLE_OFF || hlp_Active()) return false;
  *value = SQL_ASYNC_ENABLE_OFF;
  return true;
}

int16_t hlp_ValueChanged(int16_t rc, ErrorCode* error) {
  if (rc != SQL_SUCCESS) return rc;
  *error = ERR_01S02;
  return SQL_SUCCESS_WITH_INFO;
}

int16_t hlp_Call(CallContext& call, const void* handle) {
  if (t_onWorker) return RunNested(call, handle);
  Handle h = 0;
  const bool valid = call_FromOdbc(handle, &h);
  {
    UniqueMutexLock lock(g.mu);
    int16_t rc = SQL_SUCCESS;
    switch (valid ? CheckCovers(call, h, &rc) : Verdict::kRun) {
      case Verdict::kAnswer:
        return rc;
      case Verdict::kRefuse:
        lock.Unlock();
        return RefuseLocked(call, handle);
      case Verdict::kRun:
        break;
    }
  }
  for (;;) {
    std::unique_ptr<HelperRequest> request;
    HelperRequest* handed = nullptr;
    {
      DriverLock api;
      if (!shell_Lookup(call, handle)) return SQL_INVALID_HANDLE;
      UniqueMutexLock lock(g.mu);
      int16_t rc = SQL_SUCCESS;
      switch (CheckCovers(call, h, &rc)) {
        case Verdict::kAnswer:
          return rc;
        case Verdict::kRefuse:
          if (ErrorCode* error = shell_ObjectError(call)) *error = ERR_S1010;
          return SQL_ERROR;
        case Verdict::kRun:
          break;
      }
      if (call.desc->handleClass == HandleClass::kStmt) {
        auto it = g.cancelled.find(h);
        if (it != g.cancelled.end()) {
          const bool same = it->second == call.desc;
          g.cancelled.erase(it);
          StmtDropForCancel(call.stmt);  // what the cancelled request made goes
          if (same) {  // the function SQLCancel took back: it ends here
            call.stmt->error = ERR_S1008;
            return SQL_ERROR;
          }
        }
      }
      const HelperMode mode = ChooseMode(call);
      if (mode == HelperMode::kDirect || !g.active) {
        lock.Unlock();
        shell_ClearDiagnostics(call);
        try {
          return shell_RunStep(call);
        } catch (...) {
          return shell_ExceptionAnswer(call.desc->name, shell_ObjectError(call),
                                     std::current_exception());
        }
      }
      if (!g.slotBusy) {
        if (!EnsureWorker()) {
          if (ErrorCode* error = shell_ObjectError(call)) *error = ERR_S1001;
          return SQL_ERROR;
        }
        // The call runs: it starts without the diagnostics of earlier calls.
        shell_ClearDiagnostics(call);
        if (call.traceArgs && cli_TraceOn()) {
          char line[kTraceLineMax + 1];
          line[0] = '\0';
          call.traceArgs(call.args, line, sizeof line);
          TraceMessage("%s", line);
        }
        request = MakeRequest(call, mode);
        handed = request.get();
        if (mode == HelperMode::kAsync) {
          AddCovers(handed);
          g.pending.emplace(handed, std::move(request));
        }
        g.slotBusy = true;
        g.handed = handed;
        g.work.notify_one();
        if (mode == HelperMode::kAsync) return SQL_STILL_EXECUTING;
      }
    }
    MutexLock lock(g.mu);
    if (!handed) {  // the worker is busy: wait for the slot without the driver lock
      while (g.slotBusy && g.active) g.changed.wait(g.mu);
      if (!g.active) return SQL_ERROR;
      continue;
    }
    while (!handed->done) g.changed.wait(g.mu);
    return handed->result;
  }
}

int HelperCancel(const void* hstmt) {
  // It waits for the worker, which needs the driver lock to finish.
  shell_CallLock().AssertNotHeld();
  Handle h = 0;
  if (!call_FromOdbc(hstmt, &h)) return 0;
  MutexLock lock(g.mu);
  auto it = g.covers.find(Key(HandleClass::kStmt, h));
  if (it == g.covers.end() || it->second.role != CoverRole::kOwner) return 0;
  HelperRequest* r = it->second.request;
  const CallDesc* desc = r->call.desc;
  if (r->running || (r->done && r->cancelled)) {  // its poll answers the cancel
    r->cancelled = true;
    return 1;
  }
  if (!r->running && !r->done) r->withdrawn = true;
  // An unload meanwhile frees the record: the flag is looked at first.
  while (g.active && !r->done) g.changed.wait(g.mu);
  if (!g.active) return 0;
  Release(r);
  g.cancelled[h] = desc;
  return 0;
}

}  // namespace vtr
