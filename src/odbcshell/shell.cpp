// shell.cpp - load and unload, the call lock, the trace file and CallODBC; see
// shell.h.
#include "odbcshell/shell.h"

#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#include "client/connect.h"
#include "client/connstr.h"
#include "client/exec.h"
#include "client/remote_driver.h"
#include "client/trace.h"
#include "odbcshell/dialog.h"
#include "odbcshell/drvcfg.h"
#include "odbcshell/dsn.h"
#include "odbcshell/helper.h"
#include "util/netconfig.h"
#include "util/privfile.h"

namespace vtr {
namespace {

// The image's own state: everything but the execution step (set by tests between calls) is
// read and written under the call lock.
struct DriverState {
  bool attached VTR_GUARDED_BY(shell_CallLock()) = false;
  bool loadBoxShown VTR_GUARDED_BY(shell_CallLock()) = false;
  // A trace file was opened by this image already.
  bool tracedOnce VTR_GUARDED_BY(shell_CallLock()) = false;
  DriverSettings settings VTR_GUARDED_BY(shell_CallLock());
  FILE* trace VTR_GUARDED_BY(shell_CallLock()) = nullptr;
  Conn* resolvingConn VTR_GUARDED_BY(shell_CallLock()) = nullptr;
  ExecutionStep step = nullptr;
};
DriverState g;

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

// Resolution of the connect string, as the client library's connect handlers ask it.
int DriverResolver(void* window, const std::string& in, uint16_t completion,
                   std::string* completed) {
  TraceMessage("ResolveDataSource: in=[%s] fDriverCompletion=%u", ConnStrMaskPassword(in).c_str(),
               static_cast<unsigned>(completion));
  std::vector<std::string> messages;
  shell_CallLock().AssertHeld();  // it runs inside a connect handler
  int rc = ResolveDataSource(window, in, completion, completed, &messages);
  for (const std::string& m : messages) {
    TraceMessage("ResolveDataSource: %s", m.c_str());
    if (g.resolvingConn) ConnAddMessage(g.resolvingConn, m.c_str(), 0);
  }
  TraceMessage("ResolveDataSource: returning %d", rc);
  return rc;
}

// Network error texts (when [Communications] ShowErrors is on): an error box when a dialog
// provider is installed. Without one the text goes to the trace only: it is in the handle's
// diagnostic records already, and a driver does not write to its host's terminal.
void NetErrorBox(const char* text) {
  if (!text || !*text) return;
  if (dynamic_cast<HeadlessDialogProvider*>(dlg_Provider())) {
    TraceMessage("Vantorel ODBC: %s", text);
    return;
  }
  ShowMessageBox(text, BoxStyle::kError);
}

void WriteTraceHeader() {
  call_TraceHeader("ODBC", GetProgramName().c_str());
}

void LockEnter() VTR_ACQUIRE(shell_CallLock()) {
  shell_CallLock().Lock();
}
void LockLeave() VTR_RELEASE(shell_CallLock()) {
  shell_CallLock().Unlock();
}

int Refuse(const char* text) {
  ShowMessageBox(text, BoxStyle::kExclamation);
  net_ConfigReset();
  return -1;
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
  g.step = step;
}
int16_t shell_RunStep(const CallContext& call) {
  if (call.desc->handleClass != HandleClass::kStmt || !call.desc->asyncCapable || !call.stmt)
    return g.step ? g.step(call) : shell_RunDirect(call);
  const Handle h = call.stmt->handle;
  RunningMark mark(h);
  int16_t rc = g.step ? g.step(call) : shell_RunDirect(call);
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
void shell_SetResolvingConn(Conn* conn) {
  shell_CallLock().AssertHeld();  // a connect handler's
  g.resolvingConn = conn;
}
bool shell_Attached() {
  DriverLock lock;
  return g.attached;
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

int shell_Attach() {
  DriverLock lock;
  if (g.attached) return 0;
  // Settings: the file and the network table it carries.
  bool fromEnvironment = false;
  std::string path = shell_SettingsPath(&fromEnvironment);
  shell_SetSettingsFile(path);
  net_ConfigUseQelm(false);
  if (shell_ReadNetConfig(path) != 0) return Refuse(kRefuseSettings);
  if (net_Init() != 0) return Refuse(kRefuseNetwork);
  g.settings = shell_ReadSettings(GetProgramName());
  if (g.settings.helperThread && hlp_Start(g.settings.blocking) != 0)
    return Refuse(kRefuseOdbcLayer);
  // The client library's hooks: the remote driver, data-source resolution, error boxes.
  cli_SetDriverInit(&RemoteClientInit);
  cli_SetExportLock(&LockEnter, &LockLeave);
  cli_SetDataSourceResolver(&DriverResolver);
  SetNetErrorSink(&NetErrorBox);
  g.attached = true;
  g.loadBoxShown = g.settings.showLoadUnload;
  if (g.loadBoxShown) ShowMessageBox(kLoadedText, BoxStyle::kInformation);
  OpenTraceFile(g.settings.debugFile);
  return 0;
}

void shell_Detach() {
  DriverLock lock;
  if (!g.attached) return;
  hlp_Stop();
  ClientShutdown();
  cli_SetDataSourceResolver(nullptr);
  cli_SetDriverInit(nullptr);
  SetNetErrorSink(nullptr);
  TraceEnd();
  CloseTraceFile();
  net_ConfigReset();
  g.attached = false;
  g.resolvingConn = nullptr;
  if (g.loadBoxShown) ShowMessageBox(kUnloadedText, BoxStyle::kInformation);
  g.loadBoxShown = false;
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

namespace {

// The ODBC front end's policy of call_Dispatch: the call lock held from the lookup to the
// end of the execution, a call from a dialog's event loop refused, the helper thread's
// hand-over when it is on, the execution step in force.
struct OdbcPolicy {
  CallContext& call;
  const char* name;
  HandleClass handleClass;
  const void* handle;
  CallObjects objects;

  int16_t UnknownClass() { return SQL_ERROR; }
  void CallLine() {
    if (!cli_TraceOn()) return;
    unsigned long shown = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle));
    switch (handleClass) {
      case HandleClass::kStmt:
        TraceMessage("\nSQL%s hStmt=%lX", name, shown);
        break;
      case HandleClass::kDbc:
        TraceMessage("\nSQL%s hDbc=%lX", name, shown);
        break;
      case HandleClass::kEnv:
        TraceMessage("\nSQL%s hEnv=%lX\n", name, shown);
        break;
      case HandleClass::kNone:
        TraceMessage("\nSQL%s", name);
        break;
    }
  }
  bool Handover(int16_t* rc) {
    if (!hlp_Active()) return false;
    *rc = hlp_Call(call, handle);
    return true;
  }
  // The call lock for the dispatcher's scope. Taken and given back here: the lock analysis
  // follows no guard across the dispatcher's template.
  struct Guard {
    explicit Guard(OdbcPolicy&) VTR_NO_THREAD_SAFETY_ANALYSIS { shell_CallLock().Lock(); }
    ~Guard() VTR_NO_THREAD_SAFETY_ANALYSIS { shell_CallLock().Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
  };
  bool Admit(int16_t* rc) {
    shell_CallLock().AssertHeld();
    call.object = objects.object;
    call.conn = objects.conn;
    call.stmt = objects.stmt;
    if (!dlg_InModalLoop()) return true;
    // A call from a dialog's event loop, under the call that opened the dialog.
    if (ErrorCode* error = shell_ObjectError(call)) *error = ERR_S1010;
    *rc = SQL_ERROR;
    return false;
  }
  int16_t Run() { return shell_RunStep(call); }
  int16_t Answer(std::exception_ptr e) {
    return shell_ExceptionAnswer(name, call_ObjectError(handleClass, objects), e);
  }
  void Leave() {}
  int16_t Unwound(std::exception_ptr e) {
    // Only the trace lines can get here (the bodies' exceptions are answered where they
    // run, under the lock).
    DriverLock lock;
    return shell_ExceptionAnswer(name, nullptr, e);
  }
};

}  // namespace

int16_t CallODBC(const CallDesc& desc, const void* handle, const void* args, size_t argsSize,
                 int16_t (*body)(void*, const void*),
                 void (*traceArgs)(const void*, char*, size_t)) noexcept {
  CallContext call{&desc, nullptr, nullptr, nullptr, args, argsSize, body, traceArgs};
  OdbcPolicy policy{call, desc.name, desc.handleClass, handle, {}};
  return call_Dispatch(policy);
}

}  // namespace vtr
