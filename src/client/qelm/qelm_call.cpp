// qelm_call.cpp - the QELM build's policy of the one dispatcher: the call line and the busy
// marks; see qelm_call.h.
#include "client/qelm/qelm_call.h"

#include <cinttypes>
#include <cstddef>
#include <vector>

namespace vtr {
namespace {

// The marks set by calls in progress, innermost last (a call made from within a call is
// the only way two are set at once).
struct BusyMark {
  Conn* conn;
  const void* object;
};
std::vector<BusyMark> g_busy;

const void* BusyWith(const Conn* conn) {
  for (const BusyMark& m : g_busy)
    if (m.conn == conn) return m.object;
  return nullptr;
}

}  // namespace

const void* qelm_BusyWith(const Conn* conn) {
  return BusyWith(conn);
}

void qelm_CallLine(const char* name, CallClass handleClass, const void* handle) {
  if (!cli_TraceOn()) return;
  Handle h = 0;
  const char* label = handleClass == CallClass::kEnv    ? " hEnv="
                      : handleClass == CallClass::kDbc  ? " hDbc="
                      : handleClass == CallClass::kStmt ? " hStmt="
                                                        : nullptr;
  if (!label)
    TraceMessage("\nSQL%s", name);
  else if (call_FromOdbc(handle, &h))
    TraceMessage("\nSQL%s%s%" PRIX32, name, label, h);
  else
    TraceMessage("\nSQL%s%s%p", name, label, handle);
}

bool qelm_Admit(CallClass handleClass, const CallObjects& objects, int16_t* rc, Conn** marked) {
  Conn* conn = objects.conn;
  if (!conn) return true;
  if (const void* busy = BusyWith(conn)) {
    if (handleClass == CallClass::kStmt && busy == objects.object) {
      *rc = SQL_STILL_EXECUTING;
      return false;
    }
    if (handleClass == CallClass::kStmt)
      objects.stmt->error = ERR_S1010;
    else
      conn->error = ERR_S1010;
    *rc = SQL_ERROR;
    return false;
  }
  g_busy.push_back({conn, objects.object});
  *marked = conn;
  return true;
}

void qelm_Unmark(Conn* conn) {
  for (size_t i = g_busy.size(); i-- > 0;) {
    if (g_busy[i].conn == conn) {
      g_busy.erase(g_busy.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

int16_t qelm_ExceptionAnswer(CallClass handleClass, const void* handle, bool admitted,
                             std::exception_ptr e) {
  const char* what = nullptr;
  const ErrorCode code = call_ExceptionCode(e, &what);
  // The object may be gone (a free that threw half-way): only a live one gets the code.
  CallObjects live;
  if (admitted && handleClass != CallClass::kNone && call_Lookup(handleClass, handle, &live))
    *call_ObjectError(handleClass, live) = code;
  return SQL_ERROR;
}

}  // namespace vtr
