// helper.h - the ODBC front end's dispatcher (CallODBC) and the helper thread it hands calls
// to: asynchronous execution (SQL_ASYNC_ENABLE), non-blocking calls and the cancel of a
// pending request (prefix hlp_, HelperCancel).
//
// CallODBC is the one road of every export (exports.h, shell_Call): for a dispatched call
// the call line, then the helper thread's hand-over when it is on, otherwise, under the call
// lock, the handle looked up by the row's class, the refusal of a call from a dialog's event
// loop (S1010), the messages earlier calls left dropped and the execution step
// (shell_RunStep); the exception answer; the result line. SQLError and SQLTransact, which
// find their objects themselves and write their own lines, run only under the call lock; a
// cancel first tells a call of its statement that runs on another thread, or its request
// on the helper thread, and answers at once, otherwise it runs under the lock too. No
// exception leaves CallODBC (shell_ExceptionAnswer).
//
// With [Blocking] HelperThread on, every dispatched call runs through hlp_Call instead of
// running straight on the caller's thread under the driver lock:
// - An asynchronous call (an async-capable statement call whose statement, or connection,
//   has option 4 on) is handed to the one worker thread as a request record and answers
//   SQL_STILL_EXECUTING at once; the record belongs to the statement until a later call
//   collects its result (the poll) or SQLCancel takes it back.
// - With [Blocking] Default off, other async-capable calls run on the worker while the
//   caller waits for that request's own done flag (non-blocking mode).
// - Everything else runs on the caller's thread under the driver lock.
//
// Invariants:
// - One request at a time: the worker holds the request slot from hand-over to completion;
//   callers wait for the slot without holding the driver lock, and the worker runs every
//   handler holding the driver lock, so handlers never run beside each other.
// - The helper's own state (the slot, the records, the handles a pending request covers)
//   is guarded by one mutex, never held while a handler runs or while anyone waits. The
//   checks before a call runs use only that state and the handle's value, so a poll, an
//   S1010 refusal and an S1008 answer return at once, without the driver lock, however
//   long the running request takes.
// - A pending request covers its statement (polls; any function that is not async-capable
//   answers S1010 there and does nothing), the other statements of its connection and the
//   connection itself (S1010 on that object). A call whose checks pass clears the object's
//   error code and messages only then, so a poll leaves the failed request's diagnostics
//   for SQLError.
// - HelperCancel of a request in its handler only marks it and answers 1: the poll that
//   finds it done drops its result and answers -1 with S1008 (operation cancelled). A
//   request that has not started yet is withdrawn (the wait for the worker to see that is
//   short), and one that is done is taken back; the result is dropped, and the next call of
//   the same function on that statement answers -1 with S1008.
// - hlp_Stop (unload) withdraws what has not started, joins the worker and frees every
//   record; the worker never outlives the image. At process exit it runs from an exit
//   handler, before the image's static objects go (a request in its handler ends first).
//   A forked child starts without a worker and makes its own at its first call that needs
//   one.
#pragma once
#include <cstdint>

#include "odbcshell/shell.h"

namespace vtr {

// The dispatcher of the exports: body(object, args) is the call's work over its argument
// record, traceArgs (null: none) its argument line.
int16_t CallODBC(const CallDesc& desc, const void* handle, const void* args, size_t argsSize,
                 int16_t (*body)(void*, const void*),
                 void (*traceArgs)(const void*, char*, size_t)) noexcept;

// Request modes.
enum class HelperMode : int32_t { kDirect = 0, kAsync = 1, kNonBlocking = 2 };

// Starts the worker (helper thread on) with the blocking flag of the settings; 0, or -1
// when the thread cannot be created (the load is refused).
int hlp_Start(bool blocking);
// Joins the worker and forgets every request (unload). Safe when not started.
void hlp_Stop();
bool hlp_Active();

// SQL_ASYNC_ENABLE (statement or connection) asked on while the helper thread is off:
// nothing could run asynchronously, so *value becomes off and the answer is true; the set
// then answers 1 with 01S02 (hlp_ValueChanged) once it has kept that value.
bool hlp_AsyncRefused(SQLUSMALLINT option, SQLULEN* value);
int16_t hlp_ValueChanged(int16_t rc, ErrorCode* error);
// The set of an option (SQLSetConnectOption, SQLSetStmtOption) by Handler, under that rule.
template <auto Handler, class Object>
int16_t hlp_SetOption(Object* object, SQLUSMALLINT option, SQLULEN asked) {
  SQLULEN value = asked;
  if (hlp_AsyncRefused(option, &value))
    return hlp_ValueChanged(Handler(object, option, value), &object->error);
  return Handler(object, option, value);
}

// Runs one dispatched call (handle checked here, under the rules above); the answer is the
// call's return code. The call line and the result line are the caller's to trace.
int16_t hlp_Call(CallContext& call, const void* handle);

// SQLCancel's part before the statement is closed: 1 when the statement's request is in
// its handler (marked; SQLCancel answers at once and does not close the statement); else 0,
// the pending request taken back (withdrawn when it has not started). Called without the
// driver lock.
int HelperCancel(const void* hstmt);

}  // namespace vtr
