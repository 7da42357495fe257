// exports.h - helpers of the exported entry points (prefix shell_): the typed argument
// record of each export goes to CallODBC through two trampolines made from stateless
// lambdas, one for the body and one for the argument trace line.
//
// Include this header first in a file that defines exports: it takes the driver manager's
// headers with default visibility, so the definitions keep the prototypes of those headers
// and stay visible while everything else in the library is hidden.
#pragma once
#pragma GCC visibility push(default)
#include <sql.h>
#include <sqlext.h>
#pragma GCC visibility pop

#include <cstdio>
#include <type_traits>

#include "odbcshell/shell.h"

#define VTR_ODBC_EXPORT extern "C" __attribute__((visibility("default")))

namespace vtr {

struct NoArgTrace {};

template <class Object, class Args, class Body>
int16_t shell_BodyTrampoline(void* object, const void* args) {
  return Body{}(static_cast<Object*>(object), *static_cast<const Args*>(args));
}

template <class Args, class Trace>
void shell_TraceTrampoline(const void* args, char* line, size_t size) {
  Trace{}(*static_cast<const Args*>(args), line, size);
}

// Runs one export: Object is the client object of the handle class (void for none).
template <class Object, class Args, class Body, class Trace>
SQLRETURN shell_Dispatch(const CallDesc& desc, const void* handle, const Args& args, Body, Trace) {
  void (*trace)(const void*, char*, size_t) = nullptr;
  if constexpr (!std::is_same_v<Trace, NoArgTrace>) trace = &shell_TraceTrampoline<Args, Trace>;
  // An asynchronous call runs on after the export has returned: the record is copied.
  static_assert(std::is_trivially_copyable_v<Args>);
  return CallODBC(desc, handle, &args, sizeof(Args), &shell_BodyTrampoline<Object, Args, Body>,
                  trace);
}

// Runs the work of an entry point that does not go through CallODBC (or does more than
// that), so that no exception leaves it.
template <class Work>
SQLRETURN shell_NoThrow(const char* name, Work work) noexcept {
  try {
    return work();
  } catch (...) {
    DriverLock lock;
    return shell_ExceptionAnswer(name, nullptr, std::current_exception());
  }
}

inline const void* shell_Ptr(const void* p) {
  return p;
}

// The argument record of SQLBindCol and SQLGetData: a column and the application's buffer
// for its value, and the trace line both give it.
struct ColumnBufferArgs {
  SQLUSMALLINT column;
  SQLSMALLINT cType;
  SQLPOINTER value;
  SQLLEN bufferLength;
  SQLLEN* indicator;
};

struct ColumnBufferTrace {
  void operator()(const ColumnBufferArgs& x, char* line, size_t n) const {
    std::snprintf(line, n, "icol=%u fCType=%d rgbValue=%p cbValueMax=%ld pcbValue=%p",
                  static_cast<unsigned>(x.column), x.cType, shell_Ptr(x.value),
                  static_cast<long>(x.bufferLength), shell_Ptr(x.indicator));
  }
};

}  // namespace vtr
