// call_dispatch.cpp - the parts of the one dispatcher that are not templates, and the call
// table's procedure numbers held to the agent program's (driver/calls.h cannot see
// wire/agent_records.h; this folder sees both); see call_dispatch.h.
#include "client/call_dispatch.h"

#include <ctime>
#include <new>

#include "wire/agent_records.h"

namespace vtr {

namespace call_check {
// VTR_CALLS expands to one VTR_CALL per table row, so this definition turns each row into a check
// of its procedure number. It is undefined afterwards because other places expand the same table
// with their own VTR_CALL.
#define VTR_CALL CALL_CHECK_PROCEDURE
VTR_CALLS
#undef VTR_CALL
}  // namespace call_check

bool call_FromOdbc(const void* p, Handle* out) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  // Refuses a wide value instead of cutting it: 0x100000001 would otherwise become handle 1 and
  // could hit a live object. On false, *out is left untouched.
  if (v == 0 || v > UINT32_MAX) return false;
  *out = static_cast<Handle>(v);
  return true;
}

const char* call_ReturnName(int16_t rc) {
  static constexpr struct {
    int16_t rc;
    const char* name;
  } kNames[] = {
      {SQL_SUCCESS, "SUCCESS"},
      {SQL_SUCCESS_WITH_INFO, "SUCCESS_WITH_INFO"},
      {SQL_STILL_EXECUTING, "STILL_EXECUTING"},
      {SQL_NEED_DATA, "NEED_DATA"},
      {SQL_NO_DATA_FOUND, "NO_DATA_FOUND"},
      {SQL_INVALID_HANDLE, "INVALID_HANDLE"},
      {SQL_ERROR, "ERROR"},
  };
  for (const auto& n : kNames)
    if (n.rc == rc) return n.name;
  return "UNKNOWN_ERROR";
}

bool call_KnownClass(CallClass handleClass) {
  // Relies on the enum keeping its four classes together, with kNone first and kStmt last.
  if (handleClass >= CallClass::kNone && handleClass <= CallClass::kStmt) return true;
  TraceMessage("CallODBC: internal error (fclass)");
  return false;
}

bool call_Lookup(CallClass handleClass, const void* handle, CallObjects* out) {
  Handle h = 0;
  // A bad value does not end the lookup here, because class kNone must succeed whatever the handle
  // is.
  const bool valid = call_FromOdbc(handle, &h);
  *out = CallObjects{};
  switch (handleClass) {
    case CallClass::kStmt:
      out->stmt = valid ? StmtFromHandle(h) : nullptr;
      out->object = out->stmt;
      // A statement call also gets its connection; an environment call leaves conn null.
      if (out->stmt) out->conn = out->stmt->conn;
      break;
    case CallClass::kDbc:
      out->conn = valid ? ConnFromHandle(h) : nullptr;
      out->object = out->conn;
      break;
    case CallClass::kEnv:
      out->object = valid ? EnvrFromHandle(h) : nullptr;
      break;
    case CallClass::kNone:
      return true;
  }
  return out->object != nullptr;
}

// Needs the objects of a successful lookup with the same class, as the pointers are passed on
// unchecked.
void call_ClearDiagnostics(CallClass handleClass, const CallObjects& objects) {
  switch (handleClass) {
    case CallClass::kStmt:
      StmtClearMessages(objects.stmt);
      break;
    case CallClass::kDbc:
      ConnClearMessages(objects.conn);
      break;
    case CallClass::kEnv:
      EnvrClearMessages(static_cast<Envr*>(objects.object));
      break;
    case CallClass::kNone:
      break;
  }
}

// The pointer leads into the object itself, so it is good only while that object lives. The null
// check lets it be called after a failed lookup.
ErrorCode* call_ObjectError(CallClass handleClass, const CallObjects& objects) {
  if (!objects.object) return nullptr;
  switch (handleClass) {
    case CallClass::kStmt:
      return &objects.stmt->error;
    case CallClass::kDbc:
      return &objects.conn->error;
    case CallClass::kEnv:
      return &static_cast<Envr*>(objects.object)->error;
    case CallClass::kNone:
      break;
  }
  return nullptr;
}

void call_TraceHeader(const char* front, const char* program) {
  TraceMessage("** Vantorel %s Trace file for %s **", front, program);
  char when[64] = {};
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(when, sizeof when, "** started on %a %b %d, %H:%M **", &local);
  TraceMessage("%s", when);
}

// Rethrows the exception to sort it by type. bad_alloc has to be caught first, since it is a
// std::exception too and would otherwise answer S1000. The text from what() belongs to the
// exception object, so the caller must keep that alive while using it.
ErrorCode call_ExceptionCode(std::exception_ptr e, const char** what) {
  *what = "unknown exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    *what = "out of memory";
    return ERR_S1001;
  } catch (const std::exception& x) {
    *what = x.what();
  } catch (...) {
  }
  return ERR_S1000;
}

}  // namespace vtr
