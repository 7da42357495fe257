// shell.cpp - the call lock, a dispatched call's run on its thread and the trace file; see
// shell.h.
#include "odbcshell/shell.h"

#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "client/exec.h"
#include "client/trace.h"
#include "odbcshell/drvcfg.h"
#include "util/privfile.h"

namespace vtr {
namespace {

// The trace file's state, read and written under the call lock, and the execution step (a
// test seam, set between calls).
struct ShellState {
  // A trace file was opened by this image already.
  bool tracedOnce VTR_GUARDED_BY(shell_CallLock()) = false;
  FILE* trace VTR_GUARDED_BY(shell_CallLock()) = nullptr;
  ExecutionStep step = &shell_RunDirect;
};
ShellState g;

// The statement call that runs on some thread through shell_RunStep, for SQLCancel from
// another thread. Calls run one at a time under the driver lock, so one slot is enough;
// a nested call keeps the outer one's slot and gives it back.
struct RunningCall {
  Handle stmt = 0;
  std::thread::id thread;
  bool cancelled = false;
};
Mutex g_runMu;
RunningCall g_running VTR_GUARDED_BY(g_runMu);

class RunningMark {
 public:
  RunningMark(Handle stmt) {
    MutexLock lock(g_runMu);
    outer_ = g_running;
    g_running = RunningCall{stmt, std::this_thread::get_id(), false};
  }
  ~RunningMark() {
    MutexLock lock(g_runMu);
    g_running = outer_;
  }
  bool Cancelled() {
    MutexLock lock(g_runMu);
    return g_running.cancelled;
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  RunningCall outer_;
};

void WriteTraceHeader() {
  call_TraceHeader("ODBC", GetProgramName().c_str());
}

}  // namespace

RecursiveLock& shell_CallLock() {
  // Made in the image's own static storage and never destroyed: unload runs late, and an
  // image loaded again leaves nothing behind on the heap.
  alignas(RecursiveLock) static unsigned char storage[sizeof(RecursiveLock)];
  static RecursiveLock* lock = new (storage) RecursiveLock;
  return *lock;
}

DriverLock::DriverLock() {
  shell_CallLock().Lock();
}
DriverLock::~DriverLock() {
  shell_CallLock().Unlock();
}

namespace {
CallObjects ObjectsOf(const CallContext& call) {
  return {call.object, call.conn, call.stmt};
}
}  // namespace

// Each call on a handle starts afresh: the lookup reset the object's error code, and the
// messages that earlier calls left unread go too, so what SQLError reports after this call
// is this call's alone. (SQLError does not come through here.)
void shell_ClearDiagnostics(const CallContext& call) {
  call_ClearDiagnostics(call.desc->handleClass, ObjectsOf(call));
}

ErrorCode* shell_ObjectError(const CallContext& call) {
  return call_ObjectError(call.desc->handleClass, ObjectsOf(call));
}

void shell_SetExecutionStep(ExecutionStep step) {
  g.step = step ? step : &shell_RunDirect;
}
int16_t shell_RunStep(const CallContext& call) {
  if (call.desc->handleClass != HandleClass::kStmt || !call.desc->asyncCapable || !call.stmt)
    return g.step(call);
  const Handle h = call.stmt->handle;
  RunningMark mark(h);
  int16_t rc = g.step(call);
  // Cancelled meanwhile: what the call made goes, and it answers the cancel.
  if (mark.Cancelled() && StmtFromHandle(h) == call.stmt) {
    StmtClearMessages(call.stmt);
    StmtDropForCancel(call.stmt);
    call.stmt->error = ERR_S1008;
    TraceMessage("SQL%s: cancelled from another thread while it ran", call.desc->name);
    rc = SQL_ERROR;
  }
  return rc;
}

bool shell_CancelRunning(Handle hstmt) {
  MutexLock lock(g_runMu);
  if (g_running.stmt != hstmt || g_running.thread == std::this_thread::get_id()) return false;
  g_running.cancelled = true;
  return true;
}

bool shell_LockFor(int milliseconds) {
  return shell_CallLock().TryLockFor(milliseconds);
}
void shell_Unlock() {
  shell_CallLock().Unlock();
}

bool OpenTraceFile(const std::string& path) {
  if (path.empty()) return false;
  // The first trace of the process starts the file afresh; later ones add to it.
  std::string why;
  FILE* stream = ut_OpenPrivateStream(
      path.c_str(), g.tracedOnce ? PrivateMode::kAppend : PrivateMode::kTruncate, &why);
  if (!stream) {
    // The application has no other channel for it; the trace stays off.
    std::fprintf(stderr, "vtrodbc: trace off: %s\n", why.c_str());
    return false;
  }
  CloseTraceFile();
  g.trace = stream;
  g.tracedOnce = true;
  cli_TraceAttach(stream);
  WriteTraceHeader();
  return true;
}

void CloseTraceFile() {
  if (!g.trace) return;
  cli_TraceAttach(nullptr);
  std::fclose(g.trace);
  g.trace = nullptr;
}

int16_t shell_RunDirect(const CallContext& call) {
  shell_CallLock().AssertHeld();
  if (call.traceArgs && cli_TraceOn()) {
    char line[kTraceLineMax + 1];
    line[0] = '\0';
    call.traceArgs(call.args, line, sizeof line);
    TraceMessage("%s", line);
  }
  return call.body(call.object, call.args);
}

bool shell_Lookup(CallContext& call, const void* handle) {
  shell_CallLock().AssertHeld();
  CallObjects objects;
  const bool found = call_Lookup(call.desc->handleClass, handle, &objects);
  call.object = objects.object;
  call.conn = objects.conn;
  call.stmt = objects.stmt;
  return found;
}

int16_t shell_ExceptionAnswer(const char* name, ErrorCode* error, std::exception_ptr e) {
  const char* what = nullptr;
  const ErrorCode code = call_ExceptionCode(e, &what);
  if (error) *error = code;
  TraceMessage("SQL%s: %s: returning SQL_ERROR", name, what);
  return SQL_ERROR;
}

}  // namespace vtr
