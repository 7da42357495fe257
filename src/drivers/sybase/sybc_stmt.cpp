// sybc_stmt.cpp - Sybase statements: each with its Client-Library command on its
// connection; prepare, the route each statement takes to the server, execute, the results
// of a command, several results, the statement options and the initial SQL file
// (sybc_Cursor ... sybc_MoreResults).
//
// Routes:
// - A SELECT is prepared as a dynamic statement and described at prepare (its markers too).
//   At execute a cursor with the statement's name is declared on it (once per prepare) and
//   opened with the parameter values bound: its rows come in blocks and stay readable while
//   other statements of the connection run. A SELECT with text or image columns executes
//   the dynamic statement directly and its rows are read one by one.
// - Another statement with markers (neither a SELECT nor a change) is a dynamic statement
//   executed with the values bound.
// - INSERT, UPDATE and DELETE go as language commands with the values written in as
//   literals, inside the connection's transaction: "begin transaction" first and, under
//   autocommit, "commit transaction" after a success or "rollback transaction" after a
//   refusal, so a refused batch never leaves its locks or half its work behind. Other
//   statements without markers go as language commands too.
// - A procedure call whose arguments are all markers is a remote procedure call (its return
//   status and output values come back, sybc_proc.cpp); one with literal arguments and no
//   output goes as "exec" with the values written in.
// The server objects (dynamic statement, cursor) live until the next prepare or the free.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/stmt_options.h"
#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_conn.h"
#include "drivers/tsql/tsql_escape.h"
#include "drivers/tsql/tsql_info.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr size_t kMaxProcName = 255;

// Reads the results of a command that returns none (a prepare, a declare, a close, a
// deallocation) to their end: 0; 68 when the server refused it; 15 for any other result or
// a library failure (everything cancelled). A description result goes to describe.
template <typename Describe>
ErrorCode ReadPlain(SybcCursor* c, Describe describe) {
  CS_INT type = 0;
  CS_RETCODE r;
  ErrorCode rc = ERR_SUCCESS;
  while ((r = ct_results(c->cmd, &type)) == CS_SUCCEED) {
    switch (type) {
      case CS_CMD_DONE:
      case CS_CMD_SUCCEED: break;
      case CS_CMD_FAIL:
        if (rc == ERR_SUCCESS) rc = ERR_37000;
        break;
      case CS_DESCRIBE_RESULT: {
        const ErrorCode d = describe();
        if (d != ERR_SUCCESS) {
          ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
          return d;
        }
        break;
      }
      default:
        ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
        return ERR_S1000;
    }
  }
  if (r != CS_END_RESULTS) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    return ERR_S1000;
  }
  return rc;
}
ErrorCode ReadPlain(SybcCursor* c) {
  return ReadPlain(c, [] { return ERR_S1000; });
}

// A dynamic-statement operation on the statement's id, sent, its results read.
template <typename Describe>
ErrorCode DynamicOp(SybcCursor* c, CS_INT type, const char* text, Describe describe) {
  char* name = c->dynamicId;
  if (ct_dynamic(c->cmd, type, name, CS_NULLTERM, const_cast<char*>(text),
                 text != nullptr ? CS_NULLTERM : CS_UNUSED) != CS_SUCCEED)
    return ERR_37000;
  if (ct_send(c->cmd) != CS_SUCCEED) return ERR_S1000;
  return ReadPlain(c, describe);
}
ErrorCode DynamicOp(SybcCursor* c, CS_INT type, const char* text) {
  return DynamicOp(c, type, text, [] { return ERR_S1000; });
}

// A cursor operation (close, deallocate), sent, its results read.
ErrorCode CursorOp(SybcCursor* c, CS_INT type) {
  if (ct_cursor(c->cmd, type, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED) != CS_SUCCEED ||
      ct_send(c->cmd) != CS_SUCCEED)
    return ERR_37000;
  return ReadPlain(c);
}

void DropServerObjects(SybcCursor* c) {
  if ((c->objects & SYBC_OBJ_OPEN) != 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    CursorOp(c, CS_CURSOR_CLOSE);
  } else if (c->objects != 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
  }
  if ((c->objects & SYBC_OBJ_DECLARED) != 0) CursorOp(c, CS_CURSOR_DEALLOC);
  if ((c->objects & SYBC_OBJ_DYNAMIC) != 0 &&
      DynamicOp(c, CS_DEALLOC, nullptr) != ERR_SUCCESS)
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
  c->objects = 0;
}

// The translated text with "?" at each marker (no other byte changes).
std::string MarkedText(const StmtText& text) {
  std::string sql(text.nativeText);
  for (uint32_t m = 0; m < text.markerCount; ++m) {
    const uint32_t at = text.markerOffsets[m];
    if (at < sql.size() && ESC_IsMarkerAt(&text, at)) sql[at] = '?';
  }
  return sql;
}

// The server's description of the markers of a SELECT: one "*I" descriptor and one kept
// data format each.
ErrorCode DescribeInputs(SybcCursor* c) {
  CS_INT n = 0;
  if (ct_res_info(c->cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr) != CS_SUCCEED || n < 0 ||
      n > UINT16_MAX)
    return ERR_S1000;
  ut_Free(c->inputs);
  c->inputs = nullptr;
  c->inputCount = 0;
  if (n == 0) return ERR_SUCCESS;
  auto* formats = static_cast<CS_DATAFMT*>(ut_TryCalloc(static_cast<size_t>(n), sizeof(CS_DATAFMT)));
  if (formats == nullptr) return ERR_S1001;
  c->inputs = formats;
  c->inputCount = static_cast<uint16_t>(n);
  SkelCursor& s = c->skel;
  for (CS_INT k = 0; k < n; ++k) {
    if (ct_describe(c->cmd, k + 1, &formats[k]) != CS_SUCCEED) return ERR_S1000;
    if (k < s.paramDescCount) {
      ColumnDescriptor d{};
      if (sybc_DescribeColumn(formats[k], static_cast<uint16_t>(k + 1), &d)) {
        d.text1 = s.paramDescs[k].text1;
        d.text2 = s.paramDescs[k].text2;
        RS_SetColumnName(&d, "*I");
        s.paramDescs[k] = d;
      }
    }
  }
  return ERR_SUCCESS;
}

void NameParams(SybcCursor* c, const char* name) {
  for (uint16_t i = 0; i < c->skel.paramDescCount; ++i) RS_SetColumnName(&c->skel.paramDescs[i], name);
}

// A call's route: the remote procedure call when every argument is a marker, else "exec"
// with the values written in; the procedure's name kept.
ErrorCode RouteCall(SybcCursor* c) {
  const StmtText& text = c->prefix.text;
  const std::string_view sql(text.nativeText);
  size_t at = sql.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos) return ERR_37000;
  size_t end = sql.find_first_of(" \t\r\n", at);
  if (end == std::string_view::npos) end = sql.size();
  if (end - at > kMaxProcName) return ERR_37000;
  ut_Free(c->procName);
  c->procName = ut_TryStrDup(std::string(sql.substr(at, end - at)).c_str());
  if (c->procName == nullptr) return ERR_S1001;
  // Every argument a marker: marker, blanks, comma, blanks, marker ...
  bool markersOnly = true;
  bool wantMarker = true;
  for (size_t i = end; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (wantMarker && ESC_IsMarkerAt(&text, i)) {
      wantMarker = false;
    } else if (!wantMarker && ch == ',') {
      wantMarker = true;
    } else {
      markersOnly = false;
      break;
    }
  }
  if (markersOnly && (end == sql.size() || !wantMarker)) {
    c->route = SybcRoute::Rpc;
    return ERR_SUCCESS;
  }
  // Written into an exec, a call hands no status or output values back.
  if ((text.flags & SYB_RETURNS_VALUE) != 0) return ERR_S1C00;
  c->route = SybcRoute::Exec;
  return ERR_SUCCESS;
}

// Runs the statement's command directly: the dynamic statement with the values bound, or a
// language command with them written in; its results read up to the first with rows.
ErrorCode RunDirect(SybcCursor* c) {
  const bool dynamic = c->route == SybcRoute::Dynamic || c->route == SybcRoute::Cursor;
  SybcParamStore store;
  ErrorCode rc = ERR_SUCCESS;
  if (dynamic) {
    if (ct_dynamic(c->cmd, CS_EXECUTE, c->dynamicId, CS_NULLTERM, nullptr, CS_UNUSED) !=
        CS_SUCCEED) {
      rc = ERR_37000;
    } else if (c->prefix.text.paramCount > 0) {
      rc = sybc_BindParams(c, &store);
      if (rc != ERR_SUCCESS) ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    }
  } else {
    std::string text;
    rc = syb_BuildParamText(c->prefix.text, c->skel.params, c->bindings.rows, c->bindings.count,
                            &text);
    if (rc == ERR_SUCCESS && c->route == SybcRoute::Exec) text.insert(0, "exec ");
    if (rc == ERR_SUCCESS &&
        ct_command(c->cmd, CS_LANG_CMD, text.data(), CS_NULLTERM, CS_UNUSED) != CS_SUCCEED)
      rc = ERR_37000;
  }
  if (rc == ERR_SUCCESS && ct_send(c->cmd) != CS_SUCCEED) rc = ERR_37000;
  if (rc != ERR_SUCCESS) return rc;
  return sybc_ReadResults(c);
}

// Opens the SELECT's cursor (declared on its dynamic statement first) with the values bound.
ErrorCode OpenCursor(SybcCursor* c) {
  ErrorCode rc;
  if ((c->objects & SYBC_OBJ_DECLARED) == 0) {
    // The cursor takes the statement's name as it is now (a name set after the prepare too).
    rc = DynamicOp(c, CS_CURSOR_DECLARE, c->skel.cursorName);
    if (rc != ERR_SUCCESS) return rc == ERR_S1000 ? rc : ERR_37000;
    c->objects |= SYBC_OBJ_DECLARED;
  }
  if (ct_cursor(c->cmd, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED) !=
      CS_SUCCEED)
    return ERR_S1000;
  SybcParamStore store;
  rc = c->prefix.text.paramCount > 0 ? sybc_BindParams(c, &store) : ERR_SUCCESS;
  if (rc != ERR_SUCCESS) ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
  if (rc == ERR_SUCCESS && ct_send(c->cmd) != CS_SUCCEED) rc = ERR_37000;
  if (rc != ERR_SUCCESS) return rc;
  c->objects |= SYBC_OBJ_OPEN;
  return sybc_ReadResults(c);
}

// A statement's run, after the result before it was closed.
ErrorCode Run(SybcCursor* c) {
  SybcConn* conn = c->conn;
  ErrorCode rc;
  switch (c->route) {
    case SybcRoute::Rpc:
      return sybc_ExecProcedure(c);
    case SybcRoute::Cursor:
      if (sybc_HasLongColumns(c)) {
        c->cursorMode = 0;
        return RunDirect(c);
      }
      c->cursorMode = 1;
      return OpenCursor(c);
    case SybcRoute::Language:
      if (c->prefix.text.kind == STMT_CHANGE) {
        if ((rc = sybc_Transact(conn, SybcTxn::Begin)) != ERR_SUCCESS) return rc;
        rc = RunDirect(c);
        if (rc != ERR_SUCCESS) {
          // Under autocommit a refused change is undone at once: no open transaction holds
          // its locks, and no later commit keeps half of the batch.
          if (conn->autocommit && conn->txnOpen && !conn->readOnly) {
            conn->txnOpen = 0;
            sybc_SendText(conn->cmd, "rollback transaction");
          }
          return rc;
        }
        break;
      }
      if ((rc = RunDirect(c)) != ERR_SUCCESS) return rc;
      break;
    case SybcRoute::Exec:
      // Written into an exec, values only go: no output comes back.
      for (uint16_t i = 0; i < c->bindings.count; ++i)
        if (c->bindings.rows[i].direction != PB_INPUT) return ERR_S1C00;
      [[fallthrough]];
    case SybcRoute::Dynamic:
      if ((rc = RunDirect(c)) != ERR_SUCCESS) return rc;
      break;
  }
  // Under autocommit a transaction left open from before is committed by the next
  // statement that succeeds (never while its rows wait on the connection).
  if (conn->autocommit && (c->flags & SYBC_ROWS) == 0)
    return sybc_Transact(conn, SybcTxn::Commit);
  return ERR_SUCCESS;
}

void FreeRecord(SybcCursor* c) {
  if (c->cmd != nullptr) ct_cmd_drop(c->cmd);
  SKL_FreeCursorState(&c->skel);
  syb_FreeBindings(&c->bindings);
  ESC_FreeText(&c->prefix.text);
  ERR_Clear(&c->prefix.messages);
  RS_Destroy(c->outputs);
  RS_Destroy(c->statusRows);
  ut_Free(c->inputs);
  ut_Free(c->procName);
  ut_Free(c->dynamicId);
  ut_Free(c);
}

// One result of a command, as it comes.
ErrorCode OnResult(SybcCursor* c, CS_INT type) {
  switch (type) {
    case CS_ROW_RESULT:
    case CS_CURSOR_RESULT: {
      const ErrorCode rc = sybc_DescribeResult(c);
      if (rc != ERR_SUCCESS) return rc;
      c->flags &= ~SYBC_END;
      c->flags |= SYBC_ROWS;
      return ERR_SUCCESS;
    }
    case CS_PARAM_RESULT: {
      const ErrorCode rc = sybc_FetchOutParams(c);
      if (rc != ERR_SUCCESS) return rc;
      c->flags |= SYBC_PARAMS_IN;
      return (c->flags & SYBC_STATUS_IN) != 0 ? sybc_FinishOutputs(c) : ERR_SUCCESS;
    }
    case CS_STATUS_RESULT: {
      const ErrorCode rc = sybc_FetchStatus(c);
      if (rc != ERR_SUCCESS) return rc;
      c->flags |= SYBC_STATUS_IN;
      if ((c->prefix.text.flags & SYB_RETURNS_VALUE) != 0 && (c->flags & SYBC_PARAMS_IN) != 0)
        return sybc_FinishOutputs(c);
      return ERR_SUCCESS;
    }
    case CS_CMD_DONE: {
      CS_INT count = 0;
      if (ct_res_info(c->cmd, CS_ROW_COUNT, &count, CS_UNUSED, nullptr) == CS_SUCCEED && count >= 0)
        c->rowsAffected = count;
      return ERR_SUCCESS;
    }
    case CS_CMD_SUCCEED: return ERR_SUCCESS;
    default: return ERR_37000;  // the command failed
  }
}

}  // namespace

ErrorCode sybc_Post(SybcCursor* c, ErrorCode code) {
  ERR_Post(&c->prefix.messages, code);
  return code;
}

ErrorCode sybc_Fail(SybcCursor* c, ErrorCode code) {
  if (ERR_Count(&c->prefix.messages) == 0) ERR_Post(&c->prefix.messages, code);
  return code;
}

ErrorCode sybc_ReadResults(SybcCursor* c) {
  CS_INT type = 0;
  CS_RETCODE r;
  while ((r = ct_results(c->cmd, &type)) == CS_SUCCEED) {
    const ErrorCode rc = OnResult(c, type);
    if (rc != ERR_SUCCESS) {
      ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
      return rc;
    }
    if ((c->flags & SYBC_ROWS) != 0) return ERR_SUCCESS;
  }
  if (r != CS_END_RESULTS) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    return ERR_S1000;
  }
  c->flags |= SYBC_END;
  return ERR_SUCCESS;
}

void sybc_RunInitialSql(SybcConn* conn, const char* name) {
  std::string path;
  StmtText stmt{};
  if (!syb_PrepareInitialSql(name, kSybcInitSqlMax, &path, &stmt)) return;
  // One batch: the server separates its statements. Anything but a statement done or
  // succeeded (rows among them, which nobody reads) is logged, and reading goes on.
  CS_COMMAND* cmd = conn->cmd;
  const bool sent =
      ct_command(cmd, CS_LANG_CMD, stmt.nativeText, CS_NULLTERM, CS_UNUSED) == CS_SUCCEED;
  ESC_FreeText(&stmt);
  if (!sent) {
    LOGMSG(LOG_ERROR, "command initialisation on %s failed", path.c_str());
    return;
  }
  if (ct_send(cmd) != CS_SUCCEED) {
    LOGMSG(LOG_ERROR, "execution of %s failed", path.c_str());
    return;
  }
  CS_INT type = 0;
  CS_RETCODE r;
  while ((r = ct_results(cmd, &type)) == CS_SUCCEED) {
    if (type == CS_CMD_DONE || type == CS_CMD_SUCCEED) continue;
    LOGMSG(LOG_ERROR, "execution of %s failed", path.c_str());
    if (type != CS_CMD_FAIL) ct_cancel(nullptr, cmd, CS_CANCEL_CURRENT);
  }
  if (r != CS_END_RESULTS) {
    ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
    LOGMSG(LOG_ERROR, "execution of %s failed", path.c_str());
    return;
  }
  LOGMSG(LOG_DEBUG, "executed %s", path.c_str());
}

ErrorCode sybc_Cursor(ConnHandle connHandle, CursorHandle* out) {
  if (out != nullptr) *out = 0;
  SybcConn* conn = sybc_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  SybcState& st = sybc_State();
  auto* c = static_cast<SybcCursor*>(ut_TryCalloc(1, sizeof(SybcCursor)));
  if (c == nullptr) return ERR_S1001;
  c->conn = conn;
  if (ct_cmd_alloc(conn->con, &c->cmd) != CS_SUCCEED) {
    FreeRecord(c);
    return ERR_S1001;
  }
  SybcCursor* self = c;
  if (ct_cmd_props(c->cmd, CS_SET, CS_USERDATA, &self, sizeof self, nullptr) != CS_SUCCEED) {
    LOGMSG(LOG_ERROR, "DRV_Cursor: ct_cmd_props() failed");
    FreeRecord(c);
    return ERR_S1000;
  }
  const ErrorCode rc = SKL_RegisterCursor(sybc_Traits(), connHandle, c, ++st.cursorSerial, out);
  if (rc != ERR_SUCCESS) FreeRecord(c);
  return rc;
}

ErrorCode sybc_FreeCursor(CursorHandle handle) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  sybc_ResetStatement(c);
  HT_Free(&sybc_State().cursors, handle);
  if (sybc_State().active == c) sybc_State().active = nullptr;
  FreeRecord(c);
  return ERR_SUCCESS;
}

namespace {

// Ends the statement's result (sybc_CloseResult): 0; with the server cursor open what its
// cancel and close answer, otherwise 15 when the command could not be cancelled. A cursor
// that could not be closed stays marked open, so the next close tries again: forgotten, it
// would stay open on the server and refuse the next open.
ErrorCode CloseResult(SybcCursor* c) {
  ErrorCode rc = ERR_SUCCESS;
  if ((c->objects & SYBC_OBJ_OPEN) != 0) {
    rc = ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL) == CS_SUCCEED ? CursorOp(c, CS_CURSOR_CLOSE)
                                                                 : ERR_S1000;
    if (rc == ERR_SUCCESS) c->objects &= ~SYBC_OBJ_OPEN;
  } else if ((c->flags & SYBC_EXECUTED) != 0 && c->cmd != nullptr &&
             ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL) != CS_SUCCEED) {
    rc = ERR_S1000;
  }
  c->flags &= ~(SYBC_ROWS | SYBC_EXECUTED | SYBC_END | SYBC_STATUS_IN | SYBC_PARAMS_IN |
                SYBC_OUTPUTS);
  c->skel.typeInfo.active = false;
  c->delivered = 0;
  RS_Destroy(c->outputs);
  c->outputs = nullptr;
  RS_Destroy(c->statusRows);
  c->statusRows = nullptr;
  return rc;
}

}  // namespace

void sybc_CloseResult(void* record) {
  CloseResult(static_cast<SybcCursor*>(record));
}

void sybc_ResetStatement(void* record) {
  auto* c = static_cast<SybcCursor*>(record);
  sybc_CloseResult(c);
  DropServerObjects(c);
  c->flags &= ~SYBC_PREPARED;
  c->prefix.stmtFlags &= ~CPX_PREPARED;
  c->route = SybcRoute::Language;
  c->hook = nullptr;
  c->hookIndex = 0;
  SKL_FreeDescriptions(&c->skel);
  syb_FreeBindings(&c->bindings);
  ESC_FreeText(&c->prefix.text);
  ut_Free(c->inputs);
  c->inputs = nullptr;
  c->inputCount = 0;
  ut_Free(c->procName);
  c->procName = nullptr;
  ut_Free(c->dynamicId);
  c->dynamicId = nullptr;
}

ErrorCode sybc_Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr || sql == nullptr) return ERR_S1009;
  SybcActive active(c);
  ERR_Clear(&c->prefix.messages);
  sybc_ResetStatement(c);
  // Catalog queries are the driver's own texts: no translation and no read-only rule.
  const bool own = (flags & SKL_PREPARE_NATIVE) != 0;
  StmtText& text = c->prefix.text;
  ErrorCode rc = own || c->noScan ? ESC_Keep(&text, sql, syb_Classify)
                                  : ESC_Translate(&text, sql, syb_RewriteEscapes, syb_Classify);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, c->noScan ? "NoScanRequest prepare failed: %s" : "Request prepare failed: %s",
           sql);
    if (const char* refusal = own || c->noScan ? nullptr : ESC_Refusal()) {
      ERR_PostText(&c->prefix.messages, rc, 0, refusal);
      return rc;
    }
    return sybc_Post(c, rc);
  }
  if (!own && sybc_IsReadOnly(c->conn) && syb_CheckReadOnly(&text) != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Non SELECT in r/o connection");
    return sybc_Post(c, ERR_IM916);
  }
  if ((rc = CAT_DefaultColDescs(sybc_Traits(), c)) != ERR_SUCCESS) return sybc_Post(c, rc);
  NameParams(c, "*I");
  if ((text.flags & STMT_CALL) != 0) {
    if ((rc = RouteCall(c)) != ERR_SUCCESS) return sybc_Post(c, rc);
    if (c->route == SybcRoute::Rpc) NameParams(c, "*U");  // the bindings say each direction
  } else if (text.kind == STMT_QUERY || (text.kind == STMT_OTHER && text.paramCount > 0)) {
    // The dynamic statement keeps the name it was prepared under.
    c->dynamicId = ut_TryStrDup(c->skel.cursorName != nullptr ? c->skel.cursorName : "");
    if (c->dynamicId == nullptr) return sybc_Post(c, ERR_S1001);
    const std::string marked = MarkedText(text);
    rc = DynamicOp(c, CS_PREPARE, marked.c_str());
    if (rc != ERR_SUCCESS) return sybc_Fail(c, rc);
    c->objects |= SYBC_OBJ_DYNAMIC;
    c->route = SybcRoute::Dynamic;
    if (text.kind == STMT_QUERY) {
      c->route = SybcRoute::Cursor;
      rc = DynamicOp(c, CS_DESCRIBE_OUTPUT, nullptr, [c] { return sybc_DescribeResult(c); });
      if (rc == ERR_SUCCESS && text.paramCount > 0)
        rc = DynamicOp(c, CS_DESCRIBE_INPUT, nullptr, [c] { return DescribeInputs(c); });
      if (rc != ERR_SUCCESS) return sybc_Fail(c, rc);
    }
  }
  c->flags |= SYBC_PREPARED;
  c->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

ErrorCode sybc_Execute(CursorHandle handle) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  SybcActive active(c);
  if ((c->flags & SYBC_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    return sybc_Post(c, ERR_S1010);
  }
  ERR_Clear(&c->prefix.messages);
  // What the last execute left is ended first; a cursor that does not close, or a command
  // that cannot be cancelled, is the answer.
  const bool cursorOpen = (c->objects & SYBC_OBJ_OPEN) != 0;
  if (const ErrorCode closed = CloseResult(c); closed != ERR_SUCCESS) {
    if (!cursorOpen) LOGMSG(LOG_ERROR, "DRV_Execute: ct_cancel() failed.");
    return sybc_Fail(c, closed);
  }
  c->rowsAffected = 0;
  if (c->prefix.text.kind != STMT_QUERY) c->flags |= SYBC_END;
  if (c->route != SybcRoute::Rpc && c->prefix.text.paramCount > 0 && c->skel.params == nullptr) {
    LOGMSG(LOG_WARNING, "execute without prior parameters set");
    return sybc_Post(c, ERR_07001);
  }
  ErrorCode rc = Run(c);
  c->flags |= SYBC_EXECUTED;
  if (rc == ERR_IM906) return rc;
  return rc == ERR_SUCCESS ? rc : sybc_Fail(c, rc);
}

ErrorCode sybc_MoreResults(CursorHandle handle) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  SybcActive active(c);
  if ((c->flags & SYBC_EXECUTED) == 0) return sybc_Post(c, ERR_S1010);
  ERR_Clear(&c->prefix.messages);
  c->flags &= ~(SYBC_ROWS | SYBC_OUTPUTS);
  RS_Destroy(c->outputs);  // output values the caller did not fetch
  c->outputs = nullptr;
  if (ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT) != CS_SUCCEED) return sybc_Fail(c, ERR_S1000);
  c->delivered = 0;
  syb_FreeResults(&c->skel);
  ErrorCode rc = sybc_ReadResults(c);
  if (rc != ERR_SUCCESS) return sybc_Fail(c, rc);
  if ((c->flags & SYBC_ROWS) == 0) return ERR_IM901;
  // Output values that complete now wait for the caller's zero-row fetch, as after execute.
  return (c->flags & SYBC_OUTPUTS) != 0 ? ERR_IM906 : ERR_SUCCESS;
}

ErrorCode sybc_KeepParamBindings(CursorHandle handle, uint16_t count, const ParamBinding* rows) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ErrorCode rc = syb_KeepBindings(&c->bindings, count, rows);
  return rc == ERR_SUCCESS ? rc : sybc_Post(c, rc);
}

ErrorCode sybc_SetStmtOption(SybcCursor* c, InfoId id, int32_t v) {
  if (INFO_Class(id) != INFO_CLASS_OPTION) return sybc_Post(c, ERR_S1C00);
  bool handled = false;
  const ErrorCode rc = syb_SetStmtOption(c->prefix.scroll, &c->maxRows, &c->noScan, &c->maxLength,
                                         sybc_State().settings.maxRows, INFO_Item(id), v,
                                         &c->prefix.messages, &handled);
  return handled ? rc : sybc_Post(c, ERR_S1C00);
}

}  // namespace vtr
