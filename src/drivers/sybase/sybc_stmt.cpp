// sybc_stmt.cpp - Sybase statements: each with its Client-Library command on its
// connection; prepare, execute, the description of results by the library's datatypes,
// fetch in blocks with array binding, several results, the statement options and the
// initial SQL file (sybc_Cursor ... sybc_MoreResults).
//
// A SELECT goes through a server cursor declared on its text (values written in as literals)
// and opened at execute: its rows stay readable while other statements of the connection
// run. Other statements go as language commands. INSERT, UPDATE and DELETE run inside the
// connection's transaction: "begin transaction" first and, under autocommit, "commit
// transaction" after a success or "rollback transaction" after a refusal, so a refused batch
// never leaves its locks or half its work behind. The row limit (agent option maxrows and
// the statement's own) is counted here at fetch: the server's limit would stop changes too.
// Results with text or image columns are read row by row, their long values with
// ct_get_data up to what a long cell holds (a longer value answers 19).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/initsql.h"
#include "driver/stmt_options.h"
#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_escape.h"
#include "drivers/tsql/tsql_info.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr uint32_t kMoneyTextWidth = 31;

constexpr uint32_t kCursorDeclared = SYBC_CURSOR_DECLARED;
constexpr uint32_t kCursorOpen = SYBC_CURSOR_OPEN;

ErrorCode Post(SybcCursor* c, ErrorCode code) {
  ERR_Post(&c->prefix.messages, code);
  return code;
}

// Marks c as the statement whose messages the callbacks collect while it lives.
struct Active {
  explicit Active(SybcCursor* c) : saved(sybc_State().active) { sybc_State().active = c; }
  ~Active() { sybc_State().active = saved; }
  SybcCursor* saved;
};

void SetType(ColumnDescriptor* d, int32_t sqlType, uint32_t precision, uint16_t scale,
             uint32_t display, int32_t storage, uint32_t width) {
  d->sqlType = sqlType;
  d->precision = precision;
  d->scale = scale;
  d->displaySize = display;
  d->storageType = storage;
  d->storageWidth = width;
}

void DescribeColumn(const CS_DATAFMT& f, uint16_t expr, ColumnDescriptor* d) {
  if (f.namelen <= 0 || f.name[0] == '\0') {
    char name[24];
    std::snprintf(name, sizeof name, "EXPR_%u", expr);
    RS_SetColumnName(d, name);
  } else {
    RS_SetColumnName(d, std::string(f.name, static_cast<size_t>(f.namelen)).c_str());
  }
  const uint32_t n = f.maxlength < 0 ? 0 : static_cast<uint32_t>(f.maxlength);
  d->nativeType = static_cast<int16_t>(f.datatype);
  d->nullable = (f.status & CS_CANBENULL) != 0 ? 1 : 0;
  const uint32_t p = f.precision < 0 ? 0 : static_cast<uint32_t>(f.precision);
  const uint16_t s = static_cast<uint16_t>(f.scale < 0 ? 0 : f.scale);
  switch (f.datatype) {
    case CS_IMAGE_TYPE: SetType(d, -4, n, 0, 2 * n, CT_LONGBINARY, n); break;
    case CS_TEXT_TYPE: SetType(d, -1, n, 0, n, CT_LONGTEXT, n); break;
    case CS_BINARY_TYPE:
    case CS_LONGBINARY_TYPE: SetType(d, -3, n, 0, 2 * n, CT_VARBIN2, n); break;
    case CS_CHAR_TYPE:
    case CS_LONGCHAR_TYPE: SetType(d, 12, n, 0, n, CT_VARCHAR2, n); break;
    // tinyint is 0-255: an unsigned byte, never the signed one.
    case CS_TINYINT_TYPE: SetType(d, -6, 3, 0, 3, CT_BIT, 1); break;
    case CS_BIT_TYPE:
      SetType(d, -7, 1, 0, 1, CT_UTINYINT, 1);
      d->nullable = 0;
      break;
    case CS_SMALLINT_TYPE: SetType(d, 5, 5, 0, 6, CT_SMALLINT, 2); break;
    case CS_INT_TYPE: SetType(d, 4, 10, 0, 11, CT_INTEGER, 4); break;
    case CS_REAL_TYPE: SetType(d, 7, 7, 0, 13, CT_REAL, 4); break;
    case CS_FLOAT_TYPE: SetType(d, 6, 15, 0, 22, CT_DOUBLE, 8); break;
    case CS_DATETIME4_TYPE: SetType(d, 11, 16, 0, 16, CT_TIMESTAMP, 0); break;
    case CS_DATETIME_TYPE: SetType(d, 11, 23, 3, 23, CT_TIMESTAMP, 0); break;
    case CS_MONEY_TYPE: SetType(d, 3, 19, 4, 21, CT_CSTRING, kMoneyTextWidth); break;
    case CS_MONEY4_TYPE: SetType(d, 3, 10, 4, 12, CT_CSTRING, kMoneyTextWidth); break;
    // Numeric text: sign, digits and point (precision + 2).
    case CS_NUMERIC_TYPE: SetType(d, 2, p, s, p + 2, CT_VARCHAR2, p + 2); break;
    case CS_DECIMAL_TYPE: SetType(d, 3, p, s, p + 2, CT_VARCHAR2, p + 2); break;
    default:
      LOGMSG(LOG_WARNING, "unknown fetch type %d", static_cast<int>(f.datatype));
      SetType(d, 12, n, 0, n, CT_VARCHAR2, n);
      break;
  }
}

// The description of the current result.
ErrorCode Describe(SybcCursor* c) {
  SkelCursor& s = c->skel;
  if (s.results != nullptr) RS_FreeColDescs(s.results, s.resultCount);
  s.results = nullptr;
  s.resultCount = 0;
  CS_INT n = 0;
  if (ct_res_info(c->cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr) != CS_SUCCEED) return ERR_S1000;
  if (n <= 0) return ERR_SUCCESS;
  if (n > UINT16_MAX) return ERR_S1000;
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(n));
  if (d == nullptr) return ERR_S1001;
  for (CS_INT k = 0; k < n; ++k) {
    CS_DATAFMT f{};
    if (ct_describe(c->cmd, k + 1, &f) != CS_SUCCEED) {
      RS_FreeColDescs(d, static_cast<uint16_t>(n));
      return ERR_S1000;
    }
    DescribeColumn(f, static_cast<uint16_t>(k + 1), &d[k]);
  }
  s.results = d;
  s.resultCount = static_cast<uint16_t>(n);
  return ERR_SUCCESS;
}

bool HasLongColumns(const SybcCursor* c) {
  for (uint16_t k = 0; k < c->skel.resultCount; ++k)
    if (RS_IsLongType(c->skel.results[k].storageType)) return true;
  return false;
}

// Reads results until one with rows (described, SYBC_ROWS) or their end (SYBC_END). 68 for
// a command failure (after the rest was read), 15 for a library failure.
ErrorCode ReadResults(SybcCursor* c) {
  CS_INT type = 0;
  CS_RETCODE r;
  bool failed = false;
  while ((r = ct_results(c->cmd, &type)) == CS_SUCCEED) {
    switch (type) {
      case CS_ROW_RESULT:
      case CS_CURSOR_RESULT: {
        if (failed) {
          ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT);
          break;
        }
        ErrorCode rc = Describe(c);
        if (rc != ERR_SUCCESS) {
          ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
          return rc;
        }
        c->flags |= SYBC_ROWS;
        c->flags &= ~SYBC_END;
        return ERR_SUCCESS;
      }
      case CS_CMD_DONE: {
        CS_INT count = 0;
        if (ct_res_info(c->cmd, CS_ROW_COUNT, &count, CS_UNUSED, nullptr) == CS_SUCCEED &&
            count >= 0)
          c->rowsAffected = count;
        break;
      }
      case CS_CMD_SUCCEED: break;
      case CS_CMD_FAIL: failed = true; break;
      default: ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT); break;  // status, parameters
    }
  }
  if (r != CS_END_RESULTS) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    return ERR_S1000;
  }
  c->flags |= SYBC_END;
  return failed ? ERR_37000 : ERR_SUCCESS;
}

ErrorCode LibraryFailure(SybcCursor* c, ErrorCode code) {
  if (ERR_Count(&c->prefix.messages) == 0) ERR_Post(&c->prefix.messages, code);
  return code;
}

// Sends a cursor operation and reads its results; 68 for a failure.
ErrorCode CursorOp(SybcCursor* c, CS_INT type, const char* text) {
  char* name = c->skel.cursorName;
  CS_RETCODE r = type == CS_CURSOR_DECLARE
                     ? ct_cursor(c->cmd, type, name, CS_NULLTERM, const_cast<char*>(text),
                                 CS_NULLTERM, CS_UNUSED)
                     : ct_cursor(c->cmd, type, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED);
  if (r != CS_SUCCEED || ct_send(c->cmd) != CS_SUCCEED) return ERR_37000;
  if (type == CS_CURSOR_OPEN) return ReadResults(c);
  CS_INT result = 0;
  bool failed = false;
  while ((r = ct_results(c->cmd, &result)) == CS_SUCCEED)
    if (result == CS_CMD_FAIL) failed = true;
  if (r != CS_END_RESULTS) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    return ERR_S1000;
  }
  return failed ? ERR_37000 : ERR_SUCCESS;
}

void DropCursor(SybcCursor* c) {
  if ((c->flags & kCursorOpen) != 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    CursorOp(c, CS_CURSOR_CLOSE, nullptr);
  }
  if ((c->flags & kCursorDeclared) != 0) CursorOp(c, CS_CURSOR_DEALLOC, nullptr);
  c->flags &= ~(kCursorOpen | kCursorDeclared);
}

// Builds the text with the parameter values and runs it: a SELECT through its cursor, any
// other statement as a language command inside the transaction rules.
ErrorCode Run(SybcCursor* c) {
  // A call goes as a language command with its values written in: inputs only, since such a
  // command hands no output values back.
  if ((c->prefix.text.flags & STMT_CALL) != 0) {
    for (uint16_t i = 0; i < c->bindings.count; ++i)
      if (c->bindings.rows[i].direction != PB_INPUT && c->bindings.rows[i].direction != 0)
        return Post(c, ERR_S1C00);
  }
  std::string text;
  ErrorCode rc = syb_BuildParamText(c->prefix.text, c->skel.params, c->bindings.rows,
                                    c->bindings.count, &text);
  if (rc != ERR_SUCCESS) return Post(c, rc);
  sybc_CloseResult(c);
  c->rowsAffected = 0;
  c->commandFailed = 0;
  SybcConn* conn = c->conn;
  const int16_t kind = c->prefix.text.kind;
  if (kind == STMT_QUERY) {
    DropCursor(c);
    if ((rc = CursorOp(c, CS_CURSOR_DECLARE, text.c_str())) != ERR_SUCCESS)
      return LibraryFailure(c, rc);
    c->flags |= kCursorDeclared;
    if ((rc = CursorOp(c, CS_CURSOR_OPEN, nullptr)) != ERR_SUCCESS) return LibraryFailure(c, rc);
    c->flags |= kCursorOpen | SYBC_EXECUTED;
    return ERR_SUCCESS;
  }
  const bool change = kind == STMT_CHANGE;
  if (change && (rc = sybc_Transact(conn, SybcTxn::Begin)) != ERR_SUCCESS)
    return LibraryFailure(c, rc);
  if (ct_command(c->cmd, CS_LANG_CMD, text.data(), CS_NULLTERM, CS_UNUSED) != CS_SUCCEED ||
      ct_send(c->cmd) != CS_SUCCEED) {
    rc = ERR_37000;
  } else {
    rc = ReadResults(c);
  }
  c->flags |= SYBC_EXECUTED;
  if (rc != ERR_SUCCESS) {
    // Under autocommit a refused change is undone at once: no open transaction holds its
    // locks, and no later commit keeps half of the batch.
    if (change && conn->autocommit && conn->txnOpen && !conn->readOnly) {
      conn->txnOpen = 0;
      sybc_SendText(conn->cmd, "rollback transaction");
    }
    return LibraryFailure(c, rc);
  }
  if (conn->autocommit && (c->flags & SYBC_ROWS) == 0) {
    if ((rc = sybc_Transact(conn, SybcTxn::Commit)) != ERR_SUCCESS) return LibraryFailure(c, rc);
  }
  return ERR_SUCCESS;
}

void FreeRecord(SybcCursor* c) {
  if (c->cmd != nullptr) ct_cmd_drop(c->cmd);
  SKL_FreeCursorState(&c->skel);
  syb_FreeBindings(&c->bindings);
  ESC_FreeText(&c->prefix.text);
  ERR_Clear(&c->prefix.messages);
  RS_Destroy(c->outputs);
  ut_Free(c->procName);
  ut_Free(c);
}

// The library's datatype a cell of type is bound with, and the bytes per row.
bool BindFormat(const RowSetColumn& col, CS_DATAFMT* f) {
  *f = CS_DATAFMT{};
  switch (col.type) {
    case CT_INTEGER: f->datatype = CS_INT_TYPE; f->maxlength = 4; break;
    case CT_SMALLINT: f->datatype = CS_SMALLINT_TYPE; f->maxlength = 2; break;
    case CT_BIT: f->datatype = CS_TINYINT_TYPE; f->maxlength = 1; break;
    case CT_UTINYINT: f->datatype = CS_BIT_TYPE; f->maxlength = 1; break;
    case CT_REAL: f->datatype = CS_REAL_TYPE; f->maxlength = 4; break;
    case CT_DOUBLE: f->datatype = CS_FLOAT_TYPE; f->maxlength = 8; break;
    case CT_TIMESTAMP: f->datatype = CS_DATETIME_TYPE; f->maxlength = sizeof(CS_DATETIME); break;
    case CT_VARCHAR2:
    case CT_CSTRING:
      f->datatype = CS_CHAR_TYPE;
      f->maxlength = static_cast<CS_INT>(col.width);  // at least the text and one more
      break;
    case CT_VARBIN2: f->datatype = CS_BINARY_TYPE; f->maxlength = static_cast<CS_INT>(col.width); break;
    default: return false;
  }
  return true;
}

struct Scratch {
  std::vector<uint8_t> bytes;
  std::vector<CS_INT> lengths;
  std::vector<CS_SMALLINT> indicators;
  CS_DATAFMT fmt{};
  bool bound = false;
};

// Copies row j of the scratch buffers into row i of the cells.
ErrorCode CopyCell(RowSet* rows, uint16_t i, uint16_t k, const Scratch& s, size_t j) {
  RowSetColumn& col = rows->columns[k];
  if (s.indicators[j] == -1) return RS_SetNull(rows, i, k);
  const uint8_t* at = s.bytes.data() + j * static_cast<size_t>(s.fmt.maxlength);
  const size_t n = s.lengths[j] < 0 ? 0 : static_cast<size_t>(s.lengths[j]);
  uint8_t* cell = RS_Cell(rows, i, k);
  switch (col.type) {
    case CT_TIMESTAMP: {
      CS_DATETIME dt{};
      std::memcpy(&dt, at, sizeof dt);
      CS_DATEREC d{};
      if (cs_dt_crack(sybc_State().context, CS_DATETIME_TYPE, &dt, &d) != CS_SUCCEED)
        return ERR_S1000;
      RsTimestamp t{static_cast<int16_t>(d.dateyear), static_cast<uint16_t>(d.datemonth + 1),
                    static_cast<uint16_t>(d.datedmonth), static_cast<uint16_t>(d.datehour),
                    static_cast<uint16_t>(d.dateminute), static_cast<uint16_t>(d.datesecond),
                    static_cast<uint32_t>(d.datemsecond) * 1000000u};
      std::memcpy(cell, &t, sizeof t);
      break;
    }
    case CT_VARCHAR2:
    case CT_VARBIN2:
      return RS_SetBytes(rows, i, k, at, n);
    case CT_CSTRING: {
      std::string text(reinterpret_cast<const char*>(at), n);
      return RS_SetString(rows, i, k, text.c_str());
    }
    default:
      std::memcpy(cell, at, static_cast<size_t>(s.fmt.maxlength));
      break;
  }
  col.indicators[i] = 0;
  return ERR_SUCCESS;
}

// Reads a long column of the current row whole: 0, 19 when longer than a long cell holds
// (stored cut), 15 on failure.
ErrorCode ReadLong(SybcCursor* c, RowSet* rows, uint16_t i, uint16_t k) {
  std::string value;
  char piece[8192];
  bool any = false;
  for (;;) {
    CS_INT got = 0;
    CS_RETCODE r = ct_get_data(c->cmd, k + 1, piece, sizeof piece, &got);
    if (r != CS_SUCCEED && r != CS_END_ITEM && r != CS_END_DATA) return ERR_S1000;
    if (got > 0) {
      any = true;
      if (value.size() <= kRsLongCellMax)
        value.append(piece, static_cast<size_t>(got));  // never more than one piece past it
    }
    if (r != CS_SUCCEED) break;
  }
  if (!any) return RS_SetNull(rows, i, k);  // an empty text or image reads as NULL
  ErrorCode note = syb_CheckLongValue(value.size());
  if (note != ERR_SUCCESS) value.resize(kRsLongCellMax);
  if (RS_SetBytes(rows, i, k, value.data(), value.size()) != ERR_SUCCESS) return ERR_S1001;
  return note;
}

}  // namespace

void sybc_RunInitialSql(SybcConn* conn, const char* name) {
  std::string path;
  std::string text;
  if (!DRV_ReadInitialSql(name, kSybcInitSqlMax, &path, &text)) return;
  StmtText stmt{};
  ErrorCode rc = std::memchr(text.data(), '\0', text.size()) != nullptr
                     ? ERR_37000
                     : ESC_Translate(&stmt, text.c_str(), syb_RewriteEscapes, syb_Classify);
  if (rc != ERR_SUCCESS || stmt.nativeText == nullptr) {
    ESC_FreeText(&stmt);
    LOGMSG(LOG_ERROR, "preparation of %s failed", path.c_str());
    return;
  }
  rc = sybc_SendText(conn->cmd, stmt.nativeText);
  ESC_FreeText(&stmt);
  if (rc == ERR_SUCCESS)
    LOGMSG(LOG_DEBUG, "executed %s", path.c_str());
  else
    LOGMSG(LOG_ERROR, "execution of %s failed", path.c_str());
}

ErrorCode sybc_Cursor(ConnHandle connHandle, CursorHandle* out) {
  if (out != nullptr) *out = 0;
  SybcConn* conn = sybc_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  SybcState& st = sybc_State();
  auto* c = static_cast<SybcCursor*>(ut_TryCalloc(1, sizeof(SybcCursor)));
  if (c == nullptr) return ERR_S1001;
  c->conn = conn;
  char name[24];
  std::snprintf(name, sizeof name, "CN%X", ++st.cursorSerial);
  c->skel.cursorName = ut_TryStrDup(name);
  if (c->skel.cursorName == nullptr || ct_cmd_alloc(conn->con, &c->cmd) != CS_SUCCEED) {
    FreeRecord(c);
    return ERR_S1001;
  }
  SybcCursor* self = c;
  if (ct_cmd_props(c->cmd, CS_SET, CS_USERDATA, &self, sizeof self, nullptr) != CS_SUCCEED) {
    LOGMSG(LOG_ERROR, "DRV_Cursor: ct_cmd_props() failed");
    FreeRecord(c);
    return ERR_S1000;
  }
  ErrorCode rc = HT_Alloc(&st.cursors, out, c);
  if (rc != ERR_SUCCESS) {
    FreeRecord(c);
    *out = 0;
    return rc;
  }
  CPX_InitScroll(&c->prefix.scroll, connHandle, *out, DRV_Engine(), c);
  return ERR_SUCCESS;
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

void sybc_CloseResult(void* record) {
  auto* c = static_cast<SybcCursor*>(record);
  if ((c->flags & kCursorOpen) != 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
    CursorOp(c, CS_CURSOR_CLOSE, nullptr);
    c->flags &= ~kCursorOpen;
  } else if ((c->flags & SYBC_EXECUTED) != 0 && c->cmd != nullptr) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
  }
  c->flags &= ~(SYBC_ROWS | SYBC_EXECUTED | SYBC_END);
  c->skel.typeInfo.active = false;
  c->delivered = 0;
  RS_Destroy(c->outputs);
  c->outputs = nullptr;
}

void sybc_ResetStatement(void* record) {
  auto* c = static_cast<SybcCursor*>(record);
  sybc_CloseResult(c);
  DropCursor(c);
  c->flags &= ~(SYBC_PREPARED | SYBC_EXEC_AT_PREPARE | SYBC_RPC);
  c->prefix.stmtFlags &= ~CPX_PREPARED;
  c->hook = nullptr;
  c->hookIndex = 0;
  SKL_FreeDescriptions(&c->skel);
  syb_FreeBindings(&c->bindings);
  ESC_FreeText(&c->prefix.text);
}

ErrorCode sybc_Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr || sql == nullptr) return ERR_S1009;
  Active active(c);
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
    return Post(c, rc);
  }
  if (!own && sybc_IsReadOnly(c->conn) && syb_CheckReadOnly(&text) != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Non SELECT in r/o connection");
    return Post(c, ERR_IM916);
  }
  if ((rc = CAT_DefaultColDescs(sybc_Traits(), c)) != ERR_SUCCESS) return Post(c, rc);
  // A SELECT without markers runs now, so that its description is there before the execute.
  if (text.kind == STMT_QUERY && text.paramCount == 0) {
    if ((rc = Run(c)) != ERR_SUCCESS) return rc;
    c->flags |= SYBC_EXEC_AT_PREPARE;
  }
  c->flags |= SYBC_PREPARED;
  c->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

ErrorCode sybc_Execute(CursorHandle handle) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  Active active(c);
  if ((c->flags & SYBC_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    return Post(c, ERR_S1010);
  }
  if ((c->flags & SYBC_EXEC_AT_PREPARE) != 0) {
    c->flags &= ~SYBC_EXEC_AT_PREPARE;  // the result of the prepare stands
    c->delivered = 0;
    return ERR_SUCCESS;
  }
  ERR_Clear(&c->prefix.messages);
  if (c->prefix.text.paramCount > 0 && c->skel.params == nullptr) {
    LOGMSG(LOG_WARNING, "execute without prior parameters set");
    return Post(c, ERR_07001);
  }
  ErrorCode rc = Run(c);
  c->delivered = 0;
  return rc;
}

ErrorCode sybc_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  Active active(c);
  *rows = RowSet{};
  if (c->skel.typeInfo.active)
    return syb_FetchTypeInfo(sybc_Traits().typeInfo, &c->skel.typeInfo, maximum, rows);
  if ((c->flags & SYBC_EXECUTED) == 0) return Post(c, ERR_S1010);
  if ((c->flags & SYBC_ROWS) == 0 || (c->flags & SYBC_END) != 0 || maximum == 0)
    return ERR_SUCCESS;
  const bool longMode = HasLongColumns(c);
  if (longMode && c->prefix.scroll.rowsetSize < 2) maximum = 1;
  const uint32_t limit = syb_RowLimit(sybc_State().settings.maxRows, c->maxRows);
  const uint16_t n = syb_RowsAllowed(limit, c->delivered, maximum);
  if (n == 0 || c->skel.resultCount == 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT);
    c->flags |= SYBC_END;
    return ERR_SUCCESS;
  }
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, n, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return Post(c, rc);
  }
  const uint16_t columns = rows->columnCount;
  const size_t block = longMode ? 1 : n;
  std::vector<Scratch> scratch(columns);
  for (uint16_t k = 0; k < columns; ++k) {
    Scratch& s = scratch[k];
    if (RS_IsLongType(rows->columns[k].type)) {
      ct_bind(c->cmd, k + 1, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    if (!BindFormat(rows->columns[k], &s.fmt)) {
      RS_Free(rows);
      LOGMSG(LOG_WARNING, "Fetch: illegal fetch type encountered");
      return Post(c, ERR_S1000);
    }
    s.fmt.count = static_cast<CS_INT>(block);
    s.bytes.assign(block * static_cast<size_t>(s.fmt.maxlength), 0);
    s.lengths.assign(block, 0);
    s.indicators.assign(block, 0);
    if (ct_bind(c->cmd, k + 1, &s.fmt, s.bytes.data(), s.lengths.data(), s.indicators.data()) !=
        CS_SUCCEED) {
      RS_Free(rows);
      return LibraryFailure(c, ERR_S1000);
    }
    s.bound = true;
  }
  ErrorCode note = ERR_SUCCESS;
  uint16_t filled = 0;
  while (filled < n) {
    CS_INT got = 0;
    const CS_RETCODE r = ct_fetch(c->cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &got);
    if (r == CS_END_DATA) {
      c->flags |= SYBC_END;
      break;
    }
    if (r != CS_SUCCEED) {
      ct_cancel(nullptr, c->cmd, CS_CANCEL_ALL);
      c->flags |= SYBC_END;
      RS_Free(rows);
      return LibraryFailure(c, ERR_S1000);
    }
    for (CS_INT j = 0; j < got && filled < n; ++j, ++filled) {
      for (uint16_t k = 0; k < columns; ++k) {
        ErrorCode cell = scratch[k].bound
                             ? CopyCell(rows, filled, k, scratch[k], static_cast<size_t>(j))
                             : ReadLong(c, rows, filled, k);
        if (cell == ERR_S1004) {
          note = cell;
        } else if (cell != ERR_SUCCESS) {
          RS_Free(rows);
          return Post(c, cell);
        }
      }
      rows->rowCount = static_cast<uint16_t>(filled + 1);
    }
    if (!longMode) break;  // one block per fetch
  }
  c->delivered += rows->rowCount;
  if (limit != 0 && c->delivered >= limit && (c->flags & SYBC_END) == 0) {
    ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT);  // the rest of the result is not read
    c->flags |= SYBC_END;
  }
  if (c->hook != nullptr) c->hook(c, rows);
  return note == ERR_SUCCESS ? ERR_SUCCESS : Post(c, note);
}

ErrorCode sybc_MoreResults(CursorHandle handle) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  Active active(c);
  if ((c->flags & SYBC_EXECUTED) == 0) return Post(c, ERR_S1010);
  if ((c->flags & kCursorOpen) != 0 || ((c->flags & SYBC_END) != 0 && (c->flags & SYBC_ROWS) == 0)) {
    c->flags |= SYBC_END;
    c->flags &= ~SYBC_ROWS;
    return ERR_IM901;
  }
  if ((c->flags & SYBC_ROWS) != 0 && (c->flags & SYBC_END) == 0)
    ct_cancel(nullptr, c->cmd, CS_CANCEL_CURRENT);
  c->flags &= ~(SYBC_ROWS | SYBC_END);
  c->delivered = 0;
  SKL_FreeDescriptions(&c->skel);
  ErrorCode rc = ReadResults(c);
  if (rc != ERR_SUCCESS) return LibraryFailure(c, rc);
  if ((c->flags & SYBC_ROWS) == 0) return ERR_IM901;
  return ERR_SUCCESS;
}

ErrorCode sybc_BindParams(CursorHandle handle, uint16_t count, const ParamBinding* rows) {
  SybcCursor* c = sybc_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ErrorCode rc = syb_KeepBindings(&c->bindings, count, rows);
  return rc == ERR_SUCCESS ? rc : Post(c, rc);
}

ErrorCode sybc_SetStmtOption(SybcCursor* c, InfoId id, int32_t v) {
  if (INFO_Class(id) != INFO_CLASS_OPTION) return Post(c, ERR_S1C00);
  bool handled = false;
  const ErrorCode rc = syb_SetStmtOption(c->prefix.scroll, &c->maxRows, &c->noScan, &c->maxLength,
                                         sybc_State().settings.maxRows, INFO_Item(id), v,
                                         &c->prefix.messages, &handled);
  return handled ? rc : Post(c, ERR_S1C00);
}

}  // namespace vtr
