// exports.h - the road of the exported entry points (prefix shell_): each export is a row of
// the call table (driver/calls.h) and runs its work through shell_Call, which gives
// CallODBC (helper.h) the row's descriptor, the arguments as one typed record, the body
// that hands them to the work and the trace line of the row's format.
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
#include <utility>

#include "client/call_dispatch.h"
#include "driver/calls.h"
#include "odbcshell/helper.h"
#include "odbcshell/shell.h"

#define VTR_ODBC_EXPORT extern "C" __attribute__((visibility("default")))

namespace vtr {

// Every export has the driver manager's prototype of its row.
#define VTR_CALL(G, N, ...) \
  static_assert(std::is_same_v<decltype(&::SQL##N), CallPrototype<CallId::N>::type>, #N);
VTR_CALLS
#undef VTR_CALL

// The body of a call: Work(object, arguments...) over the record (texts passed as char).
template <class Object, auto Work, class Record, size_t... I>
int16_t shell_Body(void* object, [[maybe_unused]] const void* args) {
  [[maybe_unused]] const Record& record = *static_cast<const Record*>(args);
  return Work(static_cast<Object*>(object), call_Pass(call_Get<I>(record))...);
}
template <class Object, auto Work, class Record, size_t... I>
constexpr auto shell_BodyOf(std::index_sequence<I...>) {
  return &shell_Body<Object, Work, Record, I...>;
}

// The argument line of row Id from the record.
template <CallId Id, class Record, size_t... I>
void shell_Trace(const void* args, char* line, size_t size) {
  [[maybe_unused]] const Record& record = *static_cast<const Record*>(args);
  call_FormatArgs<&CallFormats<Id>::odbc>(line, size, call_Get<I>(record)...);
}
template <CallId Id, class Record, size_t... I>
constexpr auto shell_TraceOf(std::index_sequence<I...>) {
  return &shell_Trace<Id, Record, I...>;
}

// Runs export Id: Work(object, args...) with its arguments after the handle (all of them
// for class kNone). Object is the client object of the row's handle class (void for none);
// a call that finds its objects itself (CallRoad) gets the handle as it came instead.
// Work is a function, or a stateless callable object.
template <CallId Id, auto Work, class... Args>
SQLRETURN shell_Call(const void* handle, Args... args) {
  static constexpr CallDesc desc = shell_Desc(Id);
  using Object = std::conditional_t<desc.road == CallRoad::kDispatched,
                                    CallObject<CALL_Row(Id).handleClass>, void>;
  using Record = CallRecord<Args...>;
  using Values = std::index_sequence_for<Args...>;
  // An asynchronous call runs on after the export has returned: the record is copied.
  static_assert(std::is_trivially_copyable_v<Record>);
  const Record record = call_Record(args...);
  void (*trace)(const void*, char*, size_t) = nullptr;
  if constexpr (CALL_Row(Id).odbcFormat != nullptr) trace = shell_TraceOf<Id, Record>(Values{});
  return CallODBC(desc, handle, &record, sizeof record,
                  shell_BodyOf<Object, Work, Record>(Values{}), trace);
}

// Runs the work of an entry point that does more than its call (load and unload around
// it), so that no exception leaves it.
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
