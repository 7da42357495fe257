// qelm_call.cpp - the QELM build's synchronous dispatcher: handle lookup, busy marks and
// the call trace; see qelm_call.h.
#include "client/qelm/qelm_call.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>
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

void TraceCallLine(const QelmCallDesc& desc, const void* handle) {
  if (!cli_TraceOn()) return;
  Handle h = 0;
  const char* label = desc.handleClass == QelmClass::kEnv    ? " hEnv="
                      : desc.handleClass == QelmClass::kDbc  ? " hDbc="
                      : desc.handleClass == QelmClass::kStmt ? " hStmt="
                                                             : nullptr;
  if (!label)
    TraceMessage("\nSQL%s", desc.name);
  else if (qelm_FromOdbc(handle, &h))
    TraceMessage("\nSQL%s%s%" PRIX32, desc.name, label, h);
  else
    TraceMessage("\nSQL%s%s%p", desc.name, label, handle);
}

// The object of the handle by class, with its connection; null when not live.
void* Lookup(QelmClass handleClass, const void* handle, Conn** conn) {
  Handle h = 0;
  *conn = nullptr;
  if (!qelm_FromOdbc(handle, &h)) return nullptr;
  switch (handleClass) {
    case QelmClass::kEnv:
      return EnvrFromHandle(h);
    case QelmClass::kDbc:
      return *conn = ConnFromHandle(h);
    case QelmClass::kStmt: {
      Stmt* stmt = StmtFromHandle(h);
      if (stmt) *conn = stmt->conn;
      return stmt;
    }
    case QelmClass::kNone:
      break;
  }
  return nullptr;
}

}  // namespace

bool qelm_FromOdbc(const void* handle, Handle* out) {
  uintptr_t v = reinterpret_cast<uintptr_t>(handle);
  if (v == 0 || v > UINT32_MAX) return false;
  *out = static_cast<Handle>(v);
  return true;
}

const char* qelm_ReturnName(int16_t rc) {
  switch (rc) {
    case SQL_INVALID_HANDLE:
      return "INVALID_HANDLE";
    case SQL_ERROR:
      return "ERROR";
    case SQL_SUCCESS:
      return "SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
      return "SUCCESS_WITH_INFO";
    case SQL_STILL_EXECUTING:
      return "STILL_EXECUTING";
    case SQL_NEED_DATA:
      return "NEED_DATA";
    case SQL_NO_DATA_FOUND:
      return "NO_DATA_FOUND";
    default:
      return "UNKNOWN_ERROR";
  }
}

const void* qelm_BusyWith(const Conn* conn) {
  return BusyWith(conn);
}

bool qelm_Enter(QelmCall* call, const void* handle) {
  const QelmCallDesc& desc = *call->desc;
  switch (desc.handleClass) {
    case QelmClass::kNone:
      TraceCallLine(desc, handle);
      return true;
    case QelmClass::kEnv:
    case QelmClass::kDbc:
    case QelmClass::kStmt:
      break;
    default:
      TraceMessage("CallODBC: internal error (fclass)");
      call->rc = SQL_ERROR;
      return false;
  }
  TraceCallLine(desc, handle);
  call->handle = handle;
  Conn* conn = nullptr;
  void* object = Lookup(desc.handleClass, handle, &conn);
  if (!object) {
    call->rc = SQL_INVALID_HANDLE;
    return false;
  }
  if (conn) {
    if (const void* busy = BusyWith(conn)) {
      if (desc.handleClass == QelmClass::kStmt && busy == object) {
        call->rc = SQL_STILL_EXECUTING;
        return false;
      }
      if (desc.handleClass == QelmClass::kStmt)
        static_cast<Stmt*>(object)->error = ERR_S1010;
      else
        conn->error = ERR_S1010;
      call->rc = SQL_ERROR;
      return false;
    }
    g_busy.push_back({conn, object});
    call->conn = conn;
  }
  call->object = object;
  switch (desc.handleClass) {
    case QelmClass::kEnv:
      EnvrClearMessages(static_cast<Envr*>(object));
      break;
    case QelmClass::kDbc:
      ConnClearMessages(conn);
      break;
    default:
      StmtClearMessages(static_cast<Stmt*>(object));
      break;
  }
  return true;
}

int16_t qelm_Leave(QelmCall* call) {
  if (call->conn) {
    for (size_t i = g_busy.size(); i-- > 0;) {
      if (g_busy[i].conn == call->conn) {
        g_busy.erase(g_busy.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    call->conn = nullptr;
  }
  TraceMessage("SQL%s: returning SQL_%s", call->desc->name, qelm_ReturnName(call->rc));
  return call->rc;
}

void qelm_TraceArgs(const char* format, ...) {
  char line[kQelmTraceLine];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TraceMessage("%s", line);
}

int16_t qelm_ExceptionAnswer(QelmCall* call) noexcept {
  ErrorCode code = ERR_S1000;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    code = ERR_S1001;
  } catch (...) {
  }
  // The object may be gone (a free that threw half-way): only a live one gets the code.
  Conn* conn = nullptr;
  void* live = call->object ? Lookup(call->desc->handleClass, call->handle, &conn) : nullptr;
  if (live) {
    switch (call->desc->handleClass) {
      case QelmClass::kEnv:
        static_cast<Envr*>(live)->error = code;
        break;
      case QelmClass::kDbc:
        static_cast<Conn*>(live)->error = code;
        break;
      default:
        static_cast<Stmt*>(live)->error = code;
        break;
    }
  }
  return SQL_ERROR;
}

}  // namespace vtr
