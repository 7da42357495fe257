// shell.h - the driver's shell: load and unload, the process-wide call lock, the trace
// file, and what runs a dispatched call on its thread (prefix shell_). The dispatcher
// itself (CallODBC) is the front end's policy and sits with the helper thread it hands calls
// to (helper.h); load and unload, which start and stop that thread, are load.cpp's.
//
// Invariants:
// - Every handler runs holding the one process-wide recursive lock (DriverLock), so the
//   client library, which keeps its state without locks, sees one call at a time. Without
//   the helper thread each export holds it for its whole run; with it, the checks of a
//   dispatched call and the hand-over to the worker run beside it (helper.h). The lock is
//   made at its first use and never destroyed, so it works during load and unload alike.
// - Load (shell_Attach) runs from SQLAllocEnv, once per loaded image until unload; unload
//   (shell_Detach) runs when the last environment is freed and from the image's destructor,
//   and leaves nothing running (the detach hooks join whatever the execution step
//   started).
// - Each export passes its arguments as one typed record (CallArgs): 8-byte SQLLEN values
//   and pointers keep their width. The record's body runs with the object behind the
//   handle; the execution step (the helper thread's, when it is on) decides where.
// - No C++ exception crosses an entry point (the driver manager is C): CallODBC catches
//   everything its call throws, and the entry points outside it run their work through
//   shell_NoThrow; out of memory answers S1001, anything else S1000.
// - Handles are the client library's 32-bit handles carried in the driver manager's
//   pointer-sized handles; a value outside 32 bits, 0, a stale handle or a handle of
//   another kind answers -2 with its trace lines and records no error.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "client/call_dispatch.h"
#include "client/objects.h"
#include "driver/calls.h"
#include "util/mutex.h"

namespace vtr {

// The process-wide call lock (recursive: a handler may re-enter a dispatched path), and its
// holder for one scope.
RecursiveLock& shell_CallLock();
class VTR_SCOPED_CAPABILITY DriverLock {
 public:
  DriverLock() VTR_ACQUIRE(shell_CallLock());
  ~DriverLock() VTR_RELEASE();
  DriverLock(const DriverLock&) = delete;
  DriverLock& operator=(const DriverLock&) = delete;
};

using HandleClass = CallClass;

// How CallODBC runs a call: dispatched (its handle looked up by class, the call and result
// lines traced, the helper thread's hand-over), or, for the calls that find their objects
// themselves and write their own trace lines, only under the call lock; a cancel first tells
// a call of its statement that runs on another thread.
enum class CallRoad : int32_t { kDispatched, kOwnObjects, kCancel };

struct CallDesc {
  const char* name;         // the ODBC name without "SQL"
  int32_t asyncCapable;     // 0 or 1
  HandleClass handleClass;  // what the first argument is
  CallRoad road = CallRoad::kDispatched;
};
// The road of a call of the table: SQLError and SQLTransact take an environment, a
// connection or a statement as they come; SQLCancel must reach a call that holds the lock.
constexpr CallRoad shell_Road(CallId id) {
  if (id == CallId::Cancel) return CallRoad::kCancel;
  if (id == CallId::Error || id == CallId::Transact) return CallRoad::kOwnObjects;
  return CallRoad::kDispatched;
}
// The descriptor of a call of the table (driver/calls.h).
constexpr CallDesc shell_Desc(CallId id) {
  return {CALL_Row(id).name, CALL_Row(id).asyncCapable, CALL_Row(id).handleClass, shell_Road(id)};
}

// What one dispatched call carries to its execution.
struct CallContext {
  const CallDesc* desc;
  void* object;      // Envr*, Conn* or Stmt* (null for class kNone)
  Conn* conn;        // the connection (the statement's for kStmt), or null
  Stmt* stmt;        // for kStmt
  const void* args;  // the export's typed argument record (trivially copyable)
  size_t argsSize;   // its size in bytes
  int16_t (*body)(void* object, const void* args);
  void (*traceArgs)(const void* args, char* line, size_t size);  // null: nothing traced
};

// Finds the object behind the handle by the descriptor's class (call.object, conn, stmt);
// false for a handle that is not live with the right tag. Resets the object's error code.
// The caller holds the driver lock.
bool shell_Lookup(CallContext& call, const void* handle);
// Drops the messages earlier calls left on the call's object (every call starts afresh).
void shell_ClearDiagnostics(const CallContext& call);
// The error code of the call's object, or null (class kNone, no object).
ErrorCode* shell_ObjectError(const CallContext& call);
// Traces the arguments and runs the body on this thread; the caller holds the driver lock.
int16_t shell_RunDirect(const CallContext& call);
// The step that runs a call on the caller's thread once its handle is checked: a test seam
// (tests put faults here), shell_RunDirect unless a test set another; null puts
// shell_RunDirect back. Set between calls only.
using ExecutionStep = int16_t (*)(const CallContext& call);
void shell_SetExecutionStep(ExecutionStep step);
// Runs a call through the step. An asynchronous-capable statement call is watched while it
// runs: a cancel from another thread meanwhile (shell_CancelRunning) makes it drop its
// result and answer -1 with S1008 when it ends.
int16_t shell_RunStep(const CallContext& call);
// SQLCancel's part for a statement whose call runs on another thread (shell_RunStep): notes
// the cancel, without the driver lock, and answers true; false when no call of that
// statement runs on another thread.
bool shell_CancelRunning(Handle hstmt);
// The driver lock taken within a bounded wait (the helper thread, so that an unload that
// holds the lock can stop it): true when taken; shell_Unlock gives it back.
bool shell_LockFor(int milliseconds) VTR_TRY_ACQUIRE(true, shell_CallLock());
void shell_Unlock() VTR_RELEASE(shell_CallLock());

// Longest argument trace line.
inline constexpr size_t kTraceLineMax = 251;

// Load and unload (load.cpp). 0 when loaded (or already loaded), -1 when the load is
// refused (the refusal's box has been shown). Callers hold the lock.
int shell_Attach();
void shell_Detach();
bool shell_Attached();
// The texts of the load steps that can refuse.
inline constexpr const char* kRefuseSettings = "Unable to initialize the working parameters.";
inline constexpr const char* kRefuseNetwork = "Unable to initialize the network layer.";
inline constexpr const char* kRefuseOdbcLayer = "Unable to initialize the ODBC layer.";
inline constexpr const char* kLoadedText = "Vantorel ODBC Agent Loaded.";
inline constexpr const char* kUnloadedText = "Vantorel ODBC Agent Unloaded.";

// The trace file: opened with O_NOFOLLOW, mode 0600, a regular file only (truncated at
// the first load of the image, appended to at a later load). False when not opened.
// Both under the call lock.
bool OpenTraceFile(const std::string& path) VTR_REQUIRES(shell_CallLock());
void CloseTraceFile() VTR_REQUIRES(shell_CallLock());
// The answer of entry point `name` (without "SQL") whose work threw: SQL_ERROR, a trace
// line, and S1001 (out of memory) or S1000 (anything else) in *error when it is given (the
// error of the call's object).
int16_t shell_ExceptionAnswer(const char* name, ErrorCode* error, std::exception_ptr e);

// The connection whose connect is resolving its data source (set by the connect exports,
// under the lock), so resolution can queue its messages there (load.cpp).
void shell_SetResolvingConn(Conn* conn);

}  // namespace vtr
