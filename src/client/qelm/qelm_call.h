// qelm_call.h - the QELM build's front end of the one dispatcher (call_dispatch.h): its
// policy and qelm_Call (prefix qelm_).
//
// Every function of the QELM function table is a row of the call table (driver/calls.h)
// and runs its handler through qelm_Call on the caller's thread, with the library's
// settings in force (ClientSettingsScope):
// - the call line "\nSQL<name> hEnv=|hDbc=|hStmt=<handle>" (handles in hexadecimal, 32
//   bits), then the arguments formatted by the row's QELM format into one line of at most
//   252 bytes, and at the end "SQL<name>: returning SQL_<result name>";
// - the handle is looked up by the row's class; one that is not live with the right tag
//   answers -2;
// - busy marks (the admission): a connection holds the object whose call is running on
//   it. A call on a connection that is busy answers -1 with 22 (S1010) on the connection;
//   a statement call on a connection busy with that same statement answers 2 (still
//   executing), with anything else -1 with 22 on the statement. Otherwise the connection
//   is marked with the object for the call and the mark is cleared after it. A call made
//   from within a call (a re-entrant use of one connection) is what the marks catch;
//   threads are the caller's business (one caller at a time), so there is no lock.
// - the messages earlier calls left on the object are dropped first, so SQLError after a
//   call reports that call's alone; no C++ exception leaves a call (out of memory answers
//   S1001, anything else S1000, on the object when it is still live).
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include "client/call_dispatch.h"
#include "client/objects.h"
#include "client/qelm/qelm_lib.h"
#include "client/trace.h"
#include "driver/calls.h"

namespace vtr {

// The object currently marked on the connection (null: idle).
const void* qelm_BusyWith(const Conn* conn);

// The parts of the QELM policy: the call line; the busy check and mark (false: refused,
// *rc the answer; *marked the connection marked); the mark cleared; what a call that threw
// answers (admitted: its object may have been set a code on, when still live).
void qelm_CallLine(const char* name, CallClass handleClass, const void* handle);
bool qelm_Admit(CallClass handleClass, const CallObjects& objects, int16_t* rc, Conn** marked);
void qelm_Unmark(Conn* conn);
int16_t qelm_ExceptionAnswer(CallClass handleClass, const void* handle, bool admitted,
                             std::exception_ptr e);

// The QELM format of a row converts each value as the QELM build always has: pointers %p,
// signed values %lld, unsigned ones %llu.
template <CallId Id, class... Args, size_t... I>
constexpr bool qelm_FormatFitsTypes(std::index_sequence<I...>) {
  using Types = std::tuple<Args...>;
  return ((call_ConversionAt(CALL_Row(Id).qelmFormat, static_cast<int>(I)) ==
           call_QelmConversion<std::tuple_element_t<I, Types>>()) &&
          ...);
}

template <CallId Id, class Object, class Body, class... Args>
struct QelmPolicy {
  const char* name;
  CallClass handleClass;
  const void* handle;
  CallObjects objects;
  Body& body;
  std::tuple<const Args&...> args;
  Conn* marked = nullptr;
  bool admitted = false;

  int16_t UnknownClass() {
    TraceMessage("SQL%s: returning SQL_%s", name, call_ReturnName(SQL_ERROR));
    return SQL_ERROR;
  }
  void CallLine() { qelm_CallLine(name, handleClass, handle); }
  bool Handover(int16_t*) { return false; }
  struct Guard {
    explicit Guard(QelmPolicy&) {}
  };
  bool Admit(int16_t* rc) {
    admitted = qelm_Admit(handleClass, objects, rc, &marked);
    return admitted;
  }
  int16_t Run() {
    if constexpr (CALL_Row(Id).qelmFormat != nullptr) {
      if (cli_TraceOn()) {
        char line[kCallTraceLine];
        std::apply(
            [&](const auto&... values) {
              call_FormatArgs<&CallFormats<Id>::qelm>(line, sizeof line, values...);
            },
            args);
        TraceMessage("%s", line);
      }
    }
    return body(static_cast<Object*>(objects.object));
  }
  int16_t Answer(std::exception_ptr e) {
    return qelm_ExceptionAnswer(handleClass, handle, admitted, e);
  }
  void Leave() {
    if (marked) qelm_Unmark(marked);
    marked = nullptr;
  }
  int16_t Unwound(std::exception_ptr) {
    Leave();
    return UnknownClass();
  }
};

// Runs body(Object*) for call Id, args its arguments after the handle (all of them for
// class kNone) for the argument line; Object is the row's client object (void for kNone).
template <CallId Id, class Body, class... Args>
SQLRETURN qelm_Call(const void* handle, Body body, Args... args) noexcept {
  constexpr CallRow row = CALL_Row(Id);
  static_assert(row.fronts == CallFronts::kBoth, "a call the QELM build offers");
  if constexpr (row.qelmFormat != nullptr)
    static_assert(qelm_FormatFitsTypes<Id, Args...>(
        std::make_index_sequence<CALL_Conversions(row.qelmFormat)>{}));
  using Object = CallObject<row.handleClass>;
  ClientSettingsScope settings;
  QelmPolicy<Id, Object, Body, Args...> policy{
      row.name, row.handleClass, handle, {}, body, std::tuple<const Args&...>(args...)};
  return call_Dispatch(policy);
}

// The plain QELM function of a row whose work is Handler(object, args...) (texts passed as
// char).
template <CallId Id, auto Handler, class... Args>
SQLRETURN qelm_Plain(const void* handle, Args... args) noexcept {
  return qelm_Call<Id>(
      handle,
      [&](CallObject<CALL_Row(Id).handleClass>* object) -> int16_t {
        return Handler(object, call_Pass(args)...);
      },
      args...);
}

}  // namespace vtr
