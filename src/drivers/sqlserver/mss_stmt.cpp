// mss_stmt.cpp - SQL Server statements: each with its own DB-Library connection; prepare,
// execute with the parameter values written into the text, the description of results by the
// library's types, fetch with dbbind and dbnextrow (the columns bound once a block to a
// staging row), several results of a batch, the statement options and the initial SQL file
// (mss_Cursor ... mss_MoreResults).
//
// A SELECT without markers runs at prepare, so its description is there before the execute.
// The row limit (agent option maxrows and the statement's own) is counted here at fetch: the
// server's row limit would stop UPDATE and DELETE as well. A read failure after rows were read
// delivers those rows; the next fetch answers 15 with the library's messages.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/stmt_options.h"
#include "drivers/sqlserver/mss_internal.h"
#include "drivers/tsql/tsql_conn.h"
#include "drivers/tsql/tsql_escape.h"
#include "drivers/tsql/tsql_info.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

enum : uint16_t { kOptQueryTimeout = 0 };
constexpr size_t kMoneyTextWidth = 31;

ErrorCode Post(MssCursor* c, ErrorCode code) {
  ERR_Post(&c->prefix.messages, code);
  return code;
}

// A library failure: its messages are on the statement already; 68 unless one is.
ErrorCode LibraryFailure(MssCursor* c) {
  if (ERR_Count(&c->prefix.messages) == 0) ERR_Post(&c->prefix.messages, ERR_37000);
  return ERR_37000;
}

// The description of the current result (none for a result without columns).
ErrorCode Describe(MssCursor* c) {
  auto describe = [](void* context, uint16_t k, ColumnDescriptor* d) {
    const auto column = static_cast<uint16_t>(k + 1);
    mss_DescribeColumn(static_cast<DBPROCESS*>(context), column, column, d);
    return true;
  };
  const ErrorCode rc = syb_DescribeResult(&c->skel, dbnumcols(c->proc), describe, c->proc);
  return rc == ERR_SUCCESS ? rc : Post(c, rc);
}

// Builds the text with its values, sends it and reads the first result with its description.
ErrorCode Run(MssCursor* c) {
  std::string text;
  ErrorCode rc = syb_BuildParamText(c->prefix.text, c->skel.params, c->bindings.rows,
                                    c->bindings.count, &text);
  if (rc != ERR_SUCCESS) return Post(c, rc);
  char* copy = ut_TryStrDup(text.c_str());
  if (copy == nullptr) return Post(c, ERR_S1001);
  ut_Free(c->text);
  c->text = copy;
  if ((c->flags & (MSS_RESULT_OPEN | MSS_REPLY_PENDING)) != 0) mss_CloseResult(c);
  c->serverError = 0;
  if (dbcmd(c->proc, c->text) != SUCCEED || dbsqlexec(c->proc) != SUCCEED)
    return LibraryFailure(c);
  // Whatever the rest answers, the reply is cancelled before the statement's next text.
  c->flags |= MSS_REPLY_PENDING;
  c->flags &= ~MSS_TEXT_TO_QUEUE;
  const RETCODE r = dbresults(c->proc);
  if (r == FAIL) {
    // The server refused the command (a value its column cannot take): what is left of the
    // batch goes, so that the statement's next command can be sent.
    const ErrorCode failed = LibraryFailure(c);
    dbcancel(c->proc);
    return failed;
  }
  if (r == NO_MORE_RESULTS) c->flags |= MSS_END;
  rc = Describe(c);
  if (rc != ERR_SUCCESS) return rc;
  if (c->prefix.text.kind != STMT_QUERY) c->rowsAffected = dbcount(c->proc);
  return ERR_SUCCESS;
}

void RunInitialSql(MssCursor* c, const char* name) {
  std::string path;
  StmtText stmt{};
  if (!syb_PrepareInitialSql(name, kMssInitSqlMax, &path, &stmt)) return;
  bool ok = dbcmd(c->proc, stmt.nativeText) == SUCCEED && dbsqlexec(c->proc) == SUCCEED;
  ESC_FreeText(&stmt);
  RETCODE r = FAIL;
  if (ok) {
    while ((r = dbresults(c->proc)) == SUCCEED) dbcanquery(c->proc);
  }
  if (r == NO_MORE_RESULTS)
    LOGMSG(LOG_DEBUG, "executed %s", path.c_str());
  else
    LOGMSG(LOG_ERROR, "execution of %s failed", path.c_str());
}

void FreeRecord(MssCursor* c) {
  if (c->proc != nullptr) dbclose(c->proc);
  SKL_FreeCursorState(&c->skel);
  syb_FreeBindings(&c->bindings);
  ESC_FreeText(&c->prefix.text);
  ERR_Clear(&c->prefix.messages);
  ut_Free(c->text);
  ut_Free(c);
}

// The bind of a column by its storage type: the library's bind type and length (type 0: the
// column is read from its data after the row is read; -1: no bind fits the type).
struct ColumnBind {
  int type;
  DBINT length;
};
ColumnBind BindOf(const RowSetColumn& col) {
  switch (col.type) {
    case CT_UTINYINT: return {BITBIND, 0};
    case CT_BIT: return {TINYBIND, 0};
    case CT_SMALLINT: return {SMALLBIND, 0};
    case CT_INTEGER: return {INTBIND, 0};
    case CT_REAL: return {REALBIND, 0};
    case CT_DOUBLE: return {FLT8BIND, 0};
    case CT_VARCHAR2: return {VARYCHARBIND, static_cast<DBINT>(col.width - 2)};
    case CT_VARBIN2: return {VARYBINBIND, static_cast<DBINT>(col.width - 2)};
    case CT_TIMESTAMP:
    case CT_LONGTEXT:
    case CT_LONGBINARY:
    case CT_CSTRING:
      return {0, 0};
    default:
      return {-1, 0};
  }
}

// The bytes dbnextrow writes for a bind into its cell: the fixed size, or the length prefix
// and the bytes it counts.
size_t BoundBytes(const ColumnBind& b, const uint8_t* cell) {
  switch (b.type) {
    case BITBIND:
    case TINYBIND: return 1;
    case SMALLBIND: return 2;
    case INTBIND:
    case REALBIND: return 4;
    case FLT8BIND: return 8;
    default: {
      int16_t n = 0;
      std::memcpy(&n, cell, sizeof n);
      return 2 + static_cast<size_t>(n < 0 ? 0 : std::min<DBINT>(n, b.length));
    }
  }
}

// One block of rows read with its columns bound once: dbnextrow writes the bound columns of
// each row into a staging row, whose written bytes then go to the row's cells.
struct BlockReader {
  MssCursor* c;
  RowSet* rows;
  std::vector<ColumnBind> binds;
  std::vector<int> libTypes;   // the library type of each column
  std::vector<size_t> offsets;  // of each column's cell in staging
  std::vector<uint8_t> staging;

  bool Bind() {
    const uint16_t n = rows->columnCount;
    binds.resize(n);
    libTypes.resize(n);
    offsets.resize(n);
    size_t total = 0;
    for (uint16_t k = 0; k < n; ++k) {
      offsets[k] = total;
      total += rows->columns[k].width;
    }
    staging.assign(total + 1, 0);
    for (uint16_t k = 0; k < n; ++k) {
      const ColumnBind b = binds[k] = BindOf(rows->columns[k]);
      libTypes[k] = dbcoltype(c->proc, k + 1);
      if (b.type < 0) {
        LOGMSG(LOG_WARNING, "Fetch: illegal fetch type encountered");
        return false;
      }
      if (b.type == 0) continue;
      if (dbbind(c->proc, k + 1, b.type, b.length, staging.data() + offsets[k]) != SUCCEED) {
        LOGMSG(LOG_WARNING, "Fetch: dbbind failed on column %d, type %d", k + 1, b.type);
        return false;
      }
    }
    return true;
  }

  // The values of row i: the bound ones from the staging row; timestamps cracked, long values
  // copied and money as text from the column's data. 0, 19 when a long value was longer than
  // a cell carries, 15 or 16 on failure.
  ErrorCode ReadRow(uint16_t i, ErrorCode* note) {
    for (uint16_t k = 0; k < rows->columnCount; ++k) {
      RowSetColumn& col = rows->columns[k];
      uint8_t* cell = RS_Cell(rows, i, k);
      if (binds[k].type > 0) {
        const uint8_t* bound = staging.data() + offsets[k];
        std::memcpy(cell, bound, std::min<size_t>(BoundBytes(binds[k], bound), col.width));
      }
      const BYTE* data = dbdata(c->proc, k + 1);
      if (data == nullptr) {
        RS_SetNull(rows, i, k);
        continue;
      }
      const int libType = libTypes[k];
      switch (col.type) {
        case CT_TIMESTAMP: {
          DBDATETIME dt{};
          if (libType == DBT_SMALLDATETIME) {
            if (dbconvert(c->proc, libType, data, dbdatlen(c->proc, k + 1), DBT_DATETIME,
                          reinterpret_cast<BYTE*>(&dt), sizeof dt) < 0)
              return ERR_S1000;
          } else {
            std::memcpy(&dt, data, sizeof dt);
          }
          DBDATEREC parts{};
          if (dbdatecrack(c->proc, &parts, &dt) != SUCCEED) return ERR_S1000;
          RsTimestamp t{static_cast<int16_t>(parts.year), static_cast<uint16_t>(parts.month),
                        static_cast<uint16_t>(parts.day), static_cast<uint16_t>(parts.hour),
                        static_cast<uint16_t>(parts.minute), static_cast<uint16_t>(parts.second),
                        static_cast<uint32_t>(parts.millisecond) * 1000000u};
          std::memcpy(cell, &t, sizeof t);
          break;
        }
        case CT_LONGTEXT:
        case CT_LONGBINARY: {
          const DBINT length = dbdatlen(c->proc, k + 1);
          size_t n = length < 0 ? 0 : static_cast<size_t>(length);
          if (syb_CheckLongValue(n) != ERR_SUCCESS) {
            *note = ERR_S1004;
            n = kRsLongCellMax;
          }
          if (RS_SetBytes(rows, i, k, data, n) != ERR_SUCCESS) return ERR_S1001;
          break;
        }
        case CT_CSTRING: {  // money and smallmoney, converted from the column's own data
          const DBINT room = static_cast<DBINT>(col.width > 0 ? col.width - 1 : 0);
          DBINT n = dbconvert(c->proc, libType, data, dbdatlen(c->proc, k + 1), DBT_CHAR, cell,
                              room);
          if (n < 0) return ERR_S1000;
          cell[n] = '\0';
          break;
        }
        default:
          break;
      }
      col.indicators[i] = 0;
    }
    return ERR_SUCCESS;
  }
};

}  // namespace

void mss_DescribeColumn(DBPROCESS* proc, int column, uint16_t exprNumber, ColumnDescriptor* d) {
  const char* name = dbcolname(proc, column);
  if (name == nullptr || name[0] == '\0') {
    char expr[24];
    std::snprintf(expr, sizeof expr, "EXPR_%u", exprNumber);
    RS_SetColumnName(d, expr);
  } else {
    RS_SetColumnName(d, name);  // cut to kColumnNameSize - 1 characters
  }
  const int type = dbcoltype(proc, column);
  const DBINT len = dbcollen(proc, column);
  const uint32_t n = len < 0 ? 0 : static_cast<uint32_t>(len);
  d->nativeType = static_cast<int16_t>(type);
  d->nullable = 2;
  switch (type) {
    case DBT_IMAGE: RS_SetColumnType(d, -4, n, 0, 2 * n, CT_LONGBINARY, n); break;
    case DBT_TEXT: RS_SetColumnType(d, -1, n, 0, n, CT_LONGTEXT, n); break;
    case DBT_VARBINARY:
    case DBT_BINARY: RS_SetColumnType(d, -3, n, 0, 2 * n, CT_VARBIN2, n); break;
    case DBT_VARCHAR:
    case DBT_CHAR: RS_SetColumnType(d, 12, n, 0, n, CT_VARCHAR2, n + 1); break;
    // tinyint is 0-255: an unsigned byte, never the signed one.
    case DBT_TINYINT: RS_SetColumnType(d, -6, 3, 0, 4, CT_BIT, n); break;
    case DBT_BIT:
      RS_SetColumnType(d, -7, 1, 0, 1, CT_UTINYINT, n);
      d->nullable = 0;
      break;
    case DBT_SMALLINT: RS_SetColumnType(d, 5, 5, 0, 6, CT_SMALLINT, n); break;
    case DBT_INT: RS_SetColumnType(d, 4, 10, 0, 11, CT_INTEGER, n); break;
    case DBT_SMALLDATETIME:
    case DBT_DATETIME: syb_DescribeDateTime(type == DBT_SMALLDATETIME, d); break;
    case DBT_REAL: RS_SetColumnType(d, 7, 7, 0, 13, CT_REAL, n); break;
    case DBT_FLOAT: RS_SetColumnType(d, 6, 15, 0, 22, CT_DOUBLE, n); break;
    case DBT_MONEY: RS_SetColumnType(d, 3, 19, 4, 22, CT_CSTRING, kMoneyTextWidth); break;
    case DBT_SMALLMONEY: RS_SetColumnType(d, 3, 10, 4, 13, CT_CSTRING, kMoneyTextWidth); break;
    case DBT_DECIMAL:
    case DBT_NUMERIC: {
      const int32_t sqlType = type == DBT_DECIMAL ? 3 : 2;
      DBCOL info{};
      info.SizeOfStruct = sizeof info;
      if (dbcolinfo(proc, CI_REGULAR, column, 0, &info) == SUCCEED) {
        RS_SetColumnType(d, sqlType, info.Precision, info.Scale, info.Precision + 2u,
                         CT_VARCHAR2, info.Precision + 3u);
      } else {
        LOGMSG(LOG_DEBUG, "dbcolinfo failed");
        RS_SetColumnType(d, sqlType, 0, 0, 0, CT_VARCHAR2, n);
      }
      break;
    }
    default:
      LOGMSG(LOG_WARNING, "unknown fetch type %d", type);
      RS_SetColumnType(d, -1, n, 0, n, CT_VARCHAR2, n);
      break;
  }
}

ErrorCode mss_Cursor(ConnHandle connHandle, CursorHandle* out) {
  if (out != nullptr) *out = 0;
  MssConn* conn = mss_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  MssState& st = mss_State();
  auto* c = static_cast<MssCursor*>(ut_TryCalloc(1, sizeof(MssCursor)));
  if (c == nullptr) return ERR_S1001;
  c->conn = conn;
  c->proc = mss_Open(conn);
  if (c->proc == nullptr ||
      (conn->database[0] != '\0' && dbuse(c->proc, conn->database) != SUCCEED)) {
    FreeRecord(c);
    if (ERR_Count(&st.global) == 0) ERR_Post(&st.global, ERR_08004);
    return ERR_08004;
  }
  dbsetuserdata(c->proc, c);
  if (st.defaultQueryTimeout > 0)
    dbsetopt(c->proc, DBSETTIME, std::to_string(st.defaultQueryTimeout).c_str(), 0);
  // Numbered only once its command is open.
  ErrorCode rc = SKL_RegisterCursor(mss_Traits(), connHandle, c, ++st.cursorSerial, out);
  if (rc != ERR_SUCCESS) {
    FreeRecord(c);
    return rc;
  }
  if (!st.settings.initSql.empty()) RunInitialSql(c, st.settings.initSql.c_str());
  // Quoted names, and long values whole up to what one cell carries.
  const std::string setup = "set quoted_identifier on " + syb_TextSizeCommand();
  if (mss_SendText(c, setup.c_str()) != ERR_SUCCESS) {
    LOGMSG(LOG_ERROR, "execution failed");
    HT_Free(&st.cursors, *out);
    FreeRecord(c);
    *out = 0;
    return ERR_S1000;
  }
  ERR_Clear(&c->prefix.messages);
  if (!conn->autocommit) mss_TransactionEvent(c, MssEvent::Begin);
  return ERR_SUCCESS;
}

ErrorCode mss_FreeCursor(CursorHandle handle) {
  MssCursor* c = mss_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  mss_TransactionEvent(c, MssEvent::End);  // a statement freed keeps its work
  mss_ResetStatement(c);
  HT_Free(&mss_State().cursors, handle);
  FreeRecord(c);
  return ERR_SUCCESS;
}

ErrorCode mss_CloseCursor(CursorHandle handle) {
  MssCursor* c = mss_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  // The statement's work stays in the connection's transaction until the connection commits
  // or rolls back.
  mss_CloseResult(c);
  return ERR_SUCCESS;
}

void mss_CloseResult(void* record) {
  auto* c = static_cast<MssCursor*>(record);
  if ((c->flags & (MSS_RESULT_OPEN | MSS_REPLY_PENDING)) != 0 && c->proc != nullptr)
    dbcancel(c->proc);
  c->flags &= ~(MSS_RESULT_OPEN | MSS_END | MSS_TEXT_TO_QUEUE | MSS_FETCH_FAILED |
                MSS_REPLY_PENDING);
  c->skel.typeInfo.active = false;
  c->delivered = 0;
}

void mss_ResetStatement(void* record) {
  auto* c = static_cast<MssCursor*>(record);
  mss_CloseResult(c);
  c->flags &= ~(MSS_PREPARED | MSS_EXEC_AT_PREPARE | MSS_RESULT_ENDED);
  c->prefix.stmtFlags &= ~CPX_PREPARED;
  SKL_FreeDescriptions(&c->skel);
  ut_Free(c->text);
  c->text = nullptr;
  syb_FreeBindings(&c->bindings);
  ESC_FreeText(&c->prefix.text);
}

ErrorCode mss_Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  MssCursor* c = mss_LookupCursor(handle);
  if (c == nullptr || sql == nullptr) return ERR_S1009;
  ERR_Clear(&c->prefix.messages);
  mss_ResetStatement(c);
  // Catalog calls are the driver's own texts: no translation, no read-only or DDL rule.
  const bool own = (flags & SKL_PREPARE_NATIVE) != 0;
  StmtText& text = c->prefix.text;
  ErrorCode rc = own ? ESC_Keep(&text, sql, syb_Classify)
                     : ESC_Translate(&text, sql, syb_RewriteEscapes, syb_Classify);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Request prepare failed: %s", sql);
    if (const char* refusal = own ? nullptr : ESC_Refusal()) {
      ERR_PostText(&c->prefix.messages, rc, 0, refusal);
      return rc;
    }
    return Post(c, rc);
  }
  if (!own && mss_IsReadOnly(c->conn) && syb_CheckReadOnly(&text) != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Non SELECT in r/o connection");
    return Post(c, ERR_IM916);
  }
  if (!own) {
    // DDL runs outside a transaction: the open one is committed first, a new one begun with
    // the next statement of another kind.
    if (text.kind == STMT_OTHER && (c->flags & MSS_TXN_OPEN) != 0) {
      if ((rc = mss_TransactionEvent(c, MssEvent::End)) != ERR_SUCCESS) return rc;
      c->flags |= MSS_BEGIN_AFTER_DDL;
    } else if (text.kind != STMT_OTHER && (c->flags & MSS_BEGIN_AFTER_DDL) != 0) {
      c->flags &= ~MSS_BEGIN_AFTER_DDL;
      if ((rc = mss_TransactionEvent(c, MssEvent::Begin)) != ERR_SUCCESS) return rc;
    }
  }
  if ((rc = CAT_DefaultColDescs(mss_Traits(), c)) != ERR_SUCCESS) return Post(c, rc);
  if (text.kind == STMT_QUERY && text.paramCount == 0) {
    if ((rc = Run(c)) != ERR_SUCCESS) return rc;
    c->flags |= MSS_EXEC_AT_PREPARE;
  }
  c->flags |= MSS_PREPARED;
  c->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

ErrorCode mss_Execute(CursorHandle handle) {
  MssCursor* c = mss_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  if ((c->flags & MSS_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    return Post(c, ERR_S1010);
  }
  c->flags &= ~(MSS_END | MSS_RESULT_ENDED | MSS_FETCH_FAILED);
  if ((c->flags & MSS_EXEC_AT_PREPARE) != 0) {
    c->flags &= ~MSS_EXEC_AT_PREPARE;  // the result of the prepare stands
  } else {
    ERR_Clear(&c->prefix.messages);
    if (c->prefix.text.paramCount > 0 && c->skel.params == nullptr) {
      LOGMSG(LOG_WARNING, "execute without prior parameters set");
      return Post(c, ERR_07001);
    }
    // The text carries its values as literals: an output, an input-output or a return value
    // has no way back, so such a call is refused before anything is sent.
    if (PB_AnyOutput(c->bindings.rows, c->bindings.count)) {
      ERR_PostText(&c->prefix.messages, ERR_S1C00, 0,
                   "procedure outputs and return values are not supported: parameters are "
                   "sent as inputs only");
      return ERR_S1C00;
    }
    ErrorCode rc = Run(c);
    if (rc != ERR_SUCCESS) return rc;
  }
  if (c->prefix.text.kind != STMT_QUERY) c->flags |= MSS_WORK_PENDING;
  c->flags |= MSS_RESULT_OPEN;
  c->delivered = 0;
  if (c->serverError != 0) {
    c->serverError = 0;
    if (ERR_Count(&c->prefix.messages) == 0) ERR_Post(&c->prefix.messages, ERR_S1000);
    return ERR_S1000;
  }
  return ERR_SUCCESS;
}

ErrorCode mss_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  MssCursor* c = mss_LookupCursor(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  *rows = RowSet{};
  if (c->skel.typeInfo.active)
    return syb_FetchTypeInfo(syb_TypeInfo(), &c->skel.typeInfo, maximum, rows);
  if ((c->flags & MSS_RESULT_ENDED) != 0) {
    c->flags &= ~MSS_RESULT_ENDED;
    return Post(c, ERR_24000);
  }
  if ((c->flags & MSS_RESULT_OPEN) == 0) return Post(c, ERR_S1010);
  if ((c->flags & MSS_FETCH_FAILED) != 0) {
    c->flags &= ~MSS_FETCH_FAILED;
    c->flags |= MSS_END;
    if (ERR_Count(&c->prefix.messages) == 0) ERR_Post(&c->prefix.messages, ERR_S1000);
    return ERR_S1000;
  }
  if (maximum == 0 || (c->flags & MSS_END) != 0) return ERR_SUCCESS;
  const uint32_t limit = OPT_RowLimit(mss_State().settings.maxRows, c->maxRows);
  const uint16_t n = syb_RowsAllowed(limit, c->delivered, maximum);
  if (n == 0 || c->skel.resultCount == 0) {
    dbcanquery(c->proc);
    c->flags |= MSS_END;
    return ERR_SUCCESS;
  }
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, n, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return Post(c, rc);
  }
  ErrorCode note = ERR_SUCCESS;
  BlockReader block{c, rows, {}, {}, {}, {}};
  if (!block.Bind()) {
    RS_Free(rows);
    return Post(c, ERR_S1000);
  }
  for (uint16_t i = 0; i < n; ++i) {
    const STATUS s = dbnextrow(c->proc);
    if (s == NO_MORE_ROWS) {
      c->flags |= MSS_END;
      break;
    }
    if (s != REG_ROW) {
      LOGMSG(LOG_WARNING, "Fetch: dbnextrow returned status %d", static_cast<int>(s));
      if (i == 0) {
        RS_Free(rows);
        c->flags |= MSS_END;
        if (ERR_Count(&c->prefix.messages) == 0) ERR_Post(&c->prefix.messages, ERR_S1000);
        return ERR_S1000;
      }
      c->flags |= MSS_FETCH_FAILED;  // the rows read are delivered; the next fetch says so
      break;
    }
    if ((rc = block.ReadRow(i, &note)) != ERR_SUCCESS) {
      RS_Free(rows);
      return Post(c, rc);
    }
    rows->rowCount = static_cast<uint16_t>(i + 1);
  }
  c->delivered += rows->rowCount;
  if (limit != 0 && c->delivered >= limit && (c->flags & MSS_END) == 0) {
    dbcanquery(c->proc);  // the rest of the result is not read
    c->flags |= MSS_END;
  }
  return note == ERR_SUCCESS ? ERR_SUCCESS : Post(c, note);
}

ErrorCode mss_MoreResults(CursorHandle handle) {
  MssCursor* c = mss_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  if ((c->flags & MSS_RESULT_OPEN) == 0) return Post(c, ERR_S1010);
  if (dbcanquery(c->proc) != SUCCEED) return LibraryFailure(c);
  c->flags &= ~(MSS_FETCH_FAILED | MSS_END);
  c->delivered = 0;
  c->serverError = 0;
  const RETCODE r = dbresults(c->proc);
  if (r == FAIL) return LibraryFailure(c);
  if (r == NO_MORE_RESULTS) {
    c->flags |= MSS_END;
    return ERR_IM901;
  }
  ErrorCode rc = Describe(c);
  if (rc != ERR_SUCCESS) return rc;
  if (c->skel.resultCount == 0) c->rowsAffected = dbcount(c->proc);
  if (c->serverError != 0) {
    c->serverError = 0;
    return ERR_S1000;
  }
  return ERR_SUCCESS;
}

ErrorCode mss_BindParams(CursorHandle handle, uint16_t count, const ParamBinding* rows) {
  MssCursor* c = mss_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ErrorCode rc = syb_KeepBindings(&c->bindings, count, rows);
  return rc == ERR_SUCCESS ? rc : Post(c, rc);
}

ErrorCode mss_SetStmtOption(MssCursor* c, InfoId id, int32_t v) {
  if (INFO_Class(id) != INFO_CLASS_OPTION) return Post(c, ERR_S1C00);
  const uint32_t option = INFO_Item(id);
  if (option == kOptQueryTimeout) {
    if (dbsetopt(c->proc, DBSETTIME, std::to_string(v < 0 ? 0 : v).c_str(), 0) != SUCCEED)
      return Post(c, ERR_01S02);
    return ERR_SUCCESS;
  }
  bool handled = false;
  const ErrorCode rc = syb_SetStmtOption(c->prefix.scroll, &c->maxRows, &c->noScan, &c->maxLength,
                                         mss_State().settings.maxRows, option, v,
                                         &c->prefix.messages, &handled);
  return handled ? rc : Post(c, ERR_S1C00);
}

}  // namespace vtr
