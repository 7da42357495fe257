// call_dispatch.h - what the two front ends (the ODBC driver's exports and the QELM build's
// function table) share of a call's road, and the QELM build's dispatcher (prefix call_).
//
// A call of either front end takes the same steps: the call line, the handle looked up by
// the row's class (driver/calls.h), the front end's admission, the messages earlier calls
// left dropped, the execution (the argument line and the body), the exception answer, the
// result line. The ODBC front end writes them in one function with its call lock and its
// helper thread (CallODBC, src/odbcshell/helper.cpp); the QELM build runs them through
// call_Dispatch with its Policy, which holds the call's name, handleClass, handle and
// objects:
// - UnknownClass(): the answer for a class outside the four (the internal error traced);
// - CallLine(): the call line, the handle shown the front end's way;
// - Handover(&rc): true when the call is handed over elsewhere and rc is its answer;
//   nothing else of the dispatcher runs then;
// - Guard: the lock policy, a guard made from the policy and held from the lookup to the end
//   of the execution;
// - Admit(&rc): false when the front end refuses the call (rc its answer): a busy
//   connection; it may mark the call (Leave() clears that);
// - Run(): the execution step; Answer(e): what a call whose lookup, admission or execution
//   threw answers; Unwound(e): what it answers when anything else threw.
// The handle conversion (driver-manager handle values to the client library's 32-bit
// handles) is the same for both: 0, a value beyond 32 bits, a stale handle or one of
// another kind answers -2 with its trace lines and records no error.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/objects.h"
#include "client/trace.h"
#include "driver/calls.h"

namespace vtr {

// The objects behind a call's handle: object is the Envr*, Conn* or Stmt* (null for class
// kNone), conn the connection (the statement's for kStmt).
struct CallObjects {
  void* object = nullptr;
  Conn* conn = nullptr;
  Stmt* stmt = nullptr;
};

// The handle of a driver-manager handle value: false for 0 and values beyond 32 bits.
bool call_FromOdbc(const void* p, Handle* out);
inline void* call_ToOdbc(Handle h) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(h));
}
// "SUCCESS", "ERROR", ... for a return code ("UNKNOWN_ERROR" for others).
const char* call_ReturnName(int16_t rc);
// The objects of the handle by class (class kNone: none, true); false when the handle is
// not live with the class's tag. The lookup resets the object's error code.
bool call_Lookup(CallClass handleClass, const void* handle, CallObjects* out);
// Drops the messages earlier calls left on the call's object.
void call_ClearDiagnostics(CallClass handleClass, const CallObjects& objects);
// The error code of the call's object, or null (class kNone, no object).
ErrorCode* call_ObjectError(CallClass handleClass, const CallObjects& objects);
// The code a call that threw answers: S1001 for out of memory, S1000 for anything else;
// *what its text.
ErrorCode call_ExceptionCode(std::exception_ptr e, const char** what);
// True for the four classes; otherwise the internal error is traced.
bool call_KnownClass(CallClass handleClass);

// The head of a front end's trace file: "** Vantorel <front> Trace file for <program> **"
// and the time it started.
void call_TraceHeader(const char* front, const char* program);

// Longest argument trace line, with its zero.
inline constexpr size_t kCallTraceLine = 252;

// --- argument lines from the table's formats ---

enum class CallConversion {
  kNone,
  kPointer,
  kInt,
  kUnsigned,
  kLong,
  kULong,
  kLongLong,
  kULongLong
};

// The conversion of value i (0 first) of a format.
constexpr CallConversion call_ConversionAt(const char* format, int i) {
  for (const char* p = format; p && *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (i-- > 0) continue;
    int longs = 0;
    for (++p; *p == 'l'; ++p) ++longs;
    const bool isUnsigned = *p == 'u' || *p == 'x' || *p == 'X';
    if (*p == 'p') return CallConversion::kPointer;
    if (longs == 0) return isUnsigned ? CallConversion::kUnsigned : CallConversion::kInt;
    if (longs == 1) return isUnsigned ? CallConversion::kULong : CallConversion::kLong;
    return isUnsigned ? CallConversion::kULongLong : CallConversion::kLongLong;
  }
  return CallConversion::kNone;
}

// A value as its conversion reads it.
template <CallConversion K, class T>
auto call_TraceValue(T v) {
  if constexpr (K == CallConversion::kPointer) {
    static_assert(std::is_pointer_v<T>, "%p takes a pointer");
    return static_cast<const void*>(v);
  } else {
    static_assert(std::is_integral_v<T>, "an integer conversion takes an integer");
    if constexpr (K == CallConversion::kInt)
      return static_cast<int>(v);
    else if constexpr (K == CallConversion::kUnsigned)
      return static_cast<unsigned>(v);
    else if constexpr (K == CallConversion::kLong)
      return static_cast<long>(v);
    else if constexpr (K == CallConversion::kULong)
      return static_cast<unsigned long>(v);
    else if constexpr (K == CallConversion::kLongLong)
      return static_cast<long long>(v);
    else
      return static_cast<unsigned long long>(v);
  }
}

// The conversion that reads a value of type T as the QELM build traces it.
template <class T>
constexpr CallConversion call_QelmConversion() {
  if constexpr (std::is_pointer_v<T>)
    return CallConversion::kPointer;
  else if constexpr (std::is_signed_v<T>)
    return CallConversion::kLongLong;
  else
    return CallConversion::kULongLong;
}

template <const char* const* Format, class Tuple, size_t... I>
void call_FormatInto(char* line, size_t size, const Tuple& values, std::index_sequence<I...>) {
  constexpr const char* format = *Format;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(
      line, size, format,
      call_TraceValue<call_ConversionAt(format, static_cast<int>(I))>(std::get<I>(values))...);
#pragma GCC diagnostic pop
}

// The argument line of a format: its values are the leading ones of values... (as many as
// the format converts), each converted to what its conversion reads.
template <const char* const* Format, class... Ts>
void call_FormatArgs(char* line, size_t size, const Ts&... values) {
  constexpr int count = CALL_Conversions(*Format);
  static_assert(count <= static_cast<int>(sizeof...(Ts)), "more conversions than values");
  call_FormatInto<Format>(line, size, std::forward_as_tuple(values...),
                          std::make_index_sequence<count>{});
}

// The formats of a row as template arguments.
template <CallId Id>
struct CallFormats {
  static constexpr const char* odbc = CALL_Row(Id).odbcFormat;
  static constexpr const char* qelm = CALL_Row(Id).qelmFormat;
};

// --- the dispatcher ---

template <class Policy>
int16_t call_Dispatch(Policy& policy) noexcept {
  try {
    if (!call_KnownClass(policy.handleClass)) return policy.UnknownClass();
    policy.CallLine();
    int16_t rc;
    if (!policy.Handover(&rc)) {
      [[maybe_unused]] typename Policy::Guard guard(policy);
      try {
        if (!call_Lookup(policy.handleClass, policy.handle, &policy.objects))
          rc = SQL_INVALID_HANDLE;
        else if (policy.Admit(&rc)) {
          call_ClearDiagnostics(policy.handleClass, policy.objects);
          rc = policy.Run();
        }
      } catch (...) {
        rc = policy.Answer(std::current_exception());
      }
      policy.Leave();
    }
    if (cli_TraceOn()) TraceMessage("SQL%s: returning SQL_%s", policy.name, call_ReturnName(rc));
    return rc;
  } catch (...) {
    return policy.Unwound(std::current_exception());
  }
}

// --- argument records ---

// The trivially copyable record of a call's arguments (the ODBC front end copies it for an
// asynchronous call) and its values by position (call_Get<0> the first).
template <class... Ts>
struct CallRecord;
template <>
struct CallRecord<> {};
template <class T, class... Ts>
struct CallRecord<T, Ts...> {
  T head;
  CallRecord<Ts...> tail;
};
inline CallRecord<> call_Record() {
  return {};
}
template <class T, class... Ts>
CallRecord<T, Ts...> call_Record(T head, Ts... rest) {
  return {head, call_Record(rest...)};
}
template <size_t I, class T, class... Ts>
constexpr const auto& call_Get(const CallRecord<T, Ts...>& record) {
  if constexpr (I == 0)
    return record.head;
  else
    return call_Get<I - 1>(record.tail);
}

// A text argument passed on to a handler that takes char texts.
struct CallText {
  SQLCHAR* text;
  operator const char*() const { return reinterpret_cast<const char*>(text); }
  operator char*() const { return reinterpret_cast<char*>(text); }
  operator SQLCHAR*() const { return text; }
};
inline CallText call_Pass(SQLCHAR* text) {
  return {text};
}
template <class T>
T call_Pass(T value) {
  return value;
}

// An allocation call: Handler(object, &handle) (no handle asked for when out is null), the
// handle into the caller's pointer-sized handle, null unless the call succeeded.
template <auto Handler, class Object>
int16_t call_Allocate(Object* object, SQLHANDLE* out) {
  Handle h = 0;
  const int16_t rc = Handler(object, out ? &h : nullptr);
  if (out) *out = rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? call_ToOdbc(h) : nullptr;
  return rc;
}

// The client object of a handle class (void for kNone).
template <CallClass C>
using CallObject =
    std::conditional_t<C == CallClass::kStmt, Stmt,
                       std::conditional_t<C == CallClass::kDbc, Conn,
                                          std::conditional_t<C == CallClass::kEnv, Envr, void>>>;

// The prototype of a row: SQLRETURN (SQL_API*)(params), for checking a front end against it.
template <CallId Id>
struct CallPrototype;
#define VTR_CALL(G, N, C, A, F, S, SN, P, PN, params, args, ...) \
  template <>                                                    \
  struct CallPrototype<CallId::N> {                              \
    using type = SQLRETURN(SQL_API*) params;                     \
  };
VTR_CALLS
#undef VTR_CALL

}  // namespace vtr
