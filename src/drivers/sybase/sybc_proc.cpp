// sybc_proc.cpp - Sybase procedure calls as remote procedure calls: the parameters by their
// directions, the call, its return status and output parameters gathered into one RowSet
// that the caller fetches with a fetch of zero rows (sybc_ExecProcedure and the result
// handler's parts).
//
// A call with a return-value marker ({?= call p(...)}) hands the status out as the first
// output column ("EXPR_0"), before the output parameters in their order. Transact-SQL
// procedures report their errors by negative statuses: such a status answers 68.
#include <cstring>

#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_escape.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr CS_INT kStatusPreset = -99;

bool Returns(const SybcCursor* c) {
  return (c->prefix.text.flags & SYB_RETURNS_VALUE) != 0;
}

// Checks the directions the bindings give against the call's markers and binds them.
ErrorCode BindProcParams(SybcCursor* c, SybcParamStore* store) {
  const SybBindings& kept = c->bindings;
  const uint32_t n = kept.count;
  if (n != c->prefix.text.paramCount && !Returns(c)) return ERR_07001;
  uint32_t inputs = 0, inOuts = 0, outputs = 0;
  for (uint32_t i = 0; i < n; ++i) {
    switch (kept.rows[i].direction) {
      case PB_INPUT: ++inputs; break;
      case PB_INPUT_OUTPUT: ++inOuts; break;
      case PB_OUTPUT: ++outputs; break;
      default:
        LOGMSG(LOG_ERROR, "invalid parameter type SQL_PARAM_xxx encountered (%d)",
               static_cast<int>(kept.rows[i].direction));
        return ERR_S1000;
    }
  }
  if (Returns(c) && outputs > 0) --outputs;  // the return value is no parameter
  if (outputs == 0 && inOuts == 0) c->flags |= SYBC_PARAMS_IN;  // none will come
  if (inputs + inOuts > 0) {
    const RowSet* params = c->skel.params;
    if (params == nullptr || params->columnCount != inputs + inOuts) {
      LOGMSG(LOG_WARNING, "execute without prior parameters set");
      return ERR_07001;
    }
  }
  return sybc_BindParams(c, store);
}

ErrorCode StatusRowSet(int32_t status, RowSet** holder) {
  ColumnDescriptor d{};
  RS_SetColumnName(&d, "EXPR_0");
  d.nativeType = CS_INT_TYPE;
  d.nullable = 2;
  RS_SetColumnType(&d, 4, 10, 0, 11, CT_INTEGER, 4);
  RowSet* rows = RS_New();
  if (rows == nullptr) return ERR_S1001;
  ErrorCode rc = RS_FromColDescs(&d, 1, 1, rows);
  if (rc == ERR_SUCCESS) rc = RS_SetInt(rows, 0, 0, status);
  if (rc != ERR_SUCCESS) {
    RS_Destroy(rows);
    return rc;
  }
  rows->rowCount = 1;
  RS_Destroy(*holder);
  *holder = rows;
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode sybc_ExecProcedure(SybcCursor* c) {
  c->flags &= ~(SYBC_STATUS_IN | SYBC_PARAMS_IN | SYBC_OUTPUTS);
  if (!Returns(c)) c->flags |= SYBC_STATUS_IN;  // no status is awaited
  c->cursorMode = 0;
  if (ct_command(c->cmd, CS_RPC_CMD, c->procName, CS_NULLTERM, CS_UNUSED) != CS_SUCCEED)
    return ERR_37000;
  if (c->prefix.text.paramCount > 0) {
    SybcParamStore store;
    ErrorCode rc = BindProcParams(c, &store);
    if (rc == ERR_SUCCESS && ct_send(c->cmd) != CS_SUCCEED) rc = ERR_37000;
    if (rc != ERR_SUCCESS) {
      ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
      return rc;
    }
  } else {
    c->flags |= SYBC_PARAMS_IN;
    if (ct_send(c->cmd) != CS_SUCCEED) return ERR_37000;
  }
  const ErrorCode rc = sybc_ReadResults(c);
  if (rc != ERR_SUCCESS) return rc;
  return (c->flags & SYBC_OUTPUTS) != 0 ? ERR_IM906 : ERR_SUCCESS;
}

ErrorCode sybc_FetchOutParams(SybcCursor* c) {
  ErrorCode rc = sybc_DescribeResult(c);
  if (rc != ERR_SUCCESS) return rc;
  RS_Destroy(c->outputs);
  c->outputs = RS_New();
  if (c->outputs == nullptr) return ERR_S1001;
  const uint32_t end = c->flags & SYBC_END;
  rc = sybc_FetchRows(c, 1, false, c->outputs);
  if ((c->flags & SYBC_END) == 0) ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT);  // one row
  c->flags = (c->flags & ~SYBC_END) | end;
  // The values carry their own layout: the call has no result columns of its own yet.
  syb_FreeResults(&c->skel);
  if (rc != ERR_SUCCESS && rc != ERR_S1004) {
    RS_Destroy(c->outputs);
    c->outputs = nullptr;
    return rc;
  }
  return ERR_SUCCESS;
}

ErrorCode sybc_FetchStatus(SybcCursor* c) {
  CS_INT status = kStatusPreset;
  CS_INT length = 0;
  CS_SMALLINT indicator = 0;
  CS_DATAFMT f{};
  f.datatype = CS_INT_TYPE;
  f.maxlength = sizeof status;
  f.count = 1;
  if (ct_bind(c->cmd, 1, &f, &status, &length, &indicator) != CS_SUCCEED) return ERR_S1000;
  CS_RETCODE r;
  CS_INT got = 0;
  while ((r = ct_fetch(c->cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &got)) == CS_SUCCEED) {
  }
  if (r != CS_END_DATA) {
    if (r != CS_CANCELED) ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    return ERR_37000;
  }
  c->status = status;
  if (status < 0) {
    LOGMSG(LOG_DEBUG, "procedure %s returned status %d", c->procName ? c->procName : "",
           static_cast<int>(status));
    return ERR_37000;
  }
  return StatusRowSet(status, &c->statusRows);
}

ErrorCode sybc_FinishOutputs(SybcCursor* c) {
  if (Returns(c)) {
    if (c->statusRows == nullptr) return ERR_S1000;
    if (c->outputs == nullptr) {
      c->outputs = c->statusRows;  // the status alone
    } else {
      // The status first, then the parameters in their order; the buffers move.
      const ErrorCode rc = RS_MergeColumns(c->outputs, c->statusRows);
      if (rc != ERR_SUCCESS) return rc;
      RS_Destroy(c->statusRows);
    }
    c->statusRows = nullptr;
  }
  if (c->outputs == nullptr) return ERR_SUCCESS;
  c->flags |= SYBC_ROWS | SYBC_OUTPUTS;
  c->flags &= ~SYBC_END;
  return ERR_SUCCESS;
}

}  // namespace vtr
