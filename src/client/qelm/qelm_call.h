// qelm_call.h - the synchronous call dispatcher of the QELM build (CallODBC's form here:
// qelm_Call; prefix qelm_).
//
// Every function of the QELM function table runs its handler through qelm_Call on the
// caller's thread, with the library's settings in force (ClientSettingsScope):
// - the call line "\nSQL<name> hEnv=|hDbc=|hStmt=<handle>" (handles in hexadecimal, 32
//   bits), then the arguments formatted by the descriptor's format into one line of at
//   most 252 bytes, and at the end "SQL<name>: returning SQL_<result name>";
// - the handle is looked up by the descriptor's class; one that is not live with the
//   right tag answers -2;
// - busy marks: a connection holds the object whose call is running on it. A call on a
//   connection that is busy answers -1 with 22 (S1010) on the connection; a statement
//   call on a connection busy with that same statement answers 2 (still executing), with
//   anything else -1 with 22 on the statement. Otherwise the connection is marked with the
//   object for the call and the mark is cleared after it. A call made from within a call
//   (a re-entrant use of one connection) is what the marks catch; threads are the
//   caller's business (one caller at a time).
// - the messages earlier calls left on the object are dropped first, so SQLError after a
//   call reports that call's alone; no C++ exception leaves a call (out of memory answers
//   S1001, anything else S1000).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <type_traits>

#include "client/objects.h"

namespace vtr {

enum class QelmClass : int32_t { kNone = 1, kEnv = 2, kDbc = 3, kStmt = 4 };

struct QelmCallDesc {
  const char* name;    // the ODBC name without "SQL"
  const char* format;  // printf format of the arguments (%p, %lld, %llu), or null
  QelmClass handleClass;
};

// Longest argument trace line, with its zero.
inline constexpr size_t kQelmTraceLine = 252;

// One call in progress.
struct QelmCall {
  const QelmCallDesc* desc;
  const void* handle = nullptr;
  void* object = nullptr;  // Envr*, Conn*, Stmt*, or null (class kNone)
  Conn* conn = nullptr;    // the connection whose busy mark this call set, or null
  int16_t rc = SQL_ERROR;
};

// The handle of a driver-manager handle value: false for 0 and values beyond 32 bits.
bool qelm_FromOdbc(const void* handle, Handle* out);
inline void* qelm_ToOdbc(Handle h) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(h));
}
// "SUCCESS", "ERROR", ... ("UNKNOWN_ERROR" for anything else).
const char* qelm_ReturnName(int16_t rc);

// The steps of qelm_Call: Enter traces the call line, finds the object and sets the busy
// mark (false: call.rc is the answer); Leave clears the mark and traces the result.
bool qelm_Enter(QelmCall* call, const void* handle);
int16_t qelm_Leave(QelmCall* call);
// The argument line (the format and values of the descriptor).
void qelm_TraceArgs(const char* format, ...);
// What a handler that threw answers.
int16_t qelm_ExceptionAnswer(QelmCall* call) noexcept;

// The object currently marked on the connection (null: idle).
const void* qelm_BusyWith(const Conn* conn);

// Argument values in the three forms the formats use.
template <class T>
auto qelm_TraceValue(T v) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<const void*>(v);
  else if constexpr (std::is_signed_v<T>)
    return static_cast<long long>(v);
  else
    return static_cast<unsigned long long>(v);
}

// Runs body(Object*) for the call; Object is Envr, Conn, Stmt, or void (class kNone).
template <class Object, class Body, class... Args>
SQLRETURN qelm_Call(const QelmCallDesc& desc, const void* handle, Body body,
                    Args... args) noexcept;

}  // namespace vtr

#include "client/qelm/qelm_lib.h"
#include "client/trace.h"

namespace vtr {

template <class Object, class Body, class... Args>
SQLRETURN qelm_Call(const QelmCallDesc& desc, const void* handle, Body body,
                    Args... args) noexcept {
  ClientSettingsScope settings;
  QelmCall call{&desc};
  try {
    if (!qelm_Enter(&call, handle)) return qelm_Leave(&call);
    if (desc.format && cli_TraceOn()) qelm_TraceArgs(desc.format, qelm_TraceValue(args)...);
    call.rc = body(static_cast<Object*>(call.object));
  } catch (...) {
    call.rc = qelm_ExceptionAnswer(&call);
  }
  return qelm_Leave(&call);
}

}  // namespace vtr
