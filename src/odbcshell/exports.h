// exports.h - helpers of the exported entry points (prefix shell_): each export is a row of
// the call table (driver/calls.h) whose descriptor and argument trace line come from the
// row; its arguments go to CallODBC as one typed record through two trampolines, one for
// the body (a stateless lambda) and one for the trace line of the row's format.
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

#include "client/call_dispatch.h"
#include "driver/calls.h"
#include "odbcshell/shell.h"

#define VTR_ODBC_EXPORT extern "C" __attribute__((visibility("default")))

namespace vtr {

// Every export has the driver manager's prototype of its row.
#define VTR_CALL(G, N, ...) \
  static_assert(std::is_same_v<decltype(&::SQL##N), CallPrototype<CallId::N>::type>, #N);
VTR_CALLS
#undef VTR_CALL

template <class Object, class Record, class Body>
int16_t shell_BodyTrampoline(void* object, const void* args) {
  return static_cast<const Record*>(args)->Apply([&](const auto&... values) -> int16_t {
    return Body{}(static_cast<Object*>(object), values...);
  });
}

template <CallId Id, class Record>
void shell_TraceTrampoline(const void* args, char* line, size_t size) {
  static_cast<const Record*>(args)->Apply([&](const auto&... values) {
    call_FormatArgs<&CallFormats<Id>::odbc>(line, size, values...);
  });
}

// Runs export Id with its arguments after the handle (all of them for class kNone):
// body(Object*, args...) is a stateless lambda, Object the client object of the row's
// handle class (void for none).
template <CallId Id, class Body, class... Args>
SQLRETURN shell_Call(const void* handle, Body, Args... args) {
  static constexpr CallDesc desc = shell_Desc(Id);
  using Object = CallObject<CALL_Row(Id).handleClass>;
  using Record = CallRecord<Args...>;
  static_assert(std::is_empty_v<Body>, "the body is a stateless lambda");
  // An asynchronous call runs on after the export has returned: the record is copied.
  static_assert(std::is_trivially_copyable_v<Record>);
  const Record record = call_Record(args...);
  void (*trace)(const void*, char*, size_t) = nullptr;
  if constexpr (CALL_Row(Id).odbcFormat != nullptr) trace = &shell_TraceTrampoline<Id, Record>;
  return CallODBC(desc, handle, &record, sizeof record, &shell_BodyTrampoline<Object, Record, Body>,
                  trace);
}

// The plain export of a row whose work is Handler(object, args...) (texts passed as char).
template <CallId Id, auto Handler, class... Args>
SQLRETURN shell_Plain(const void* handle, Args... args) {
  return shell_Call<Id>(
      handle,
      [](CallObject<CALL_Row(Id).handleClass>* object, const Args&... values) -> int16_t {
        return Handler(object, call_Pass(values)...);
      },
      args...);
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

}  // namespace vtr
