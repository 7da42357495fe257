// ora_stmt.cpp - Oracle cursors, prepare and the description of results and parameters
// (ora_Cursor, ora_FreeCursor, ora_Prepare) and the two skeleton hooks. Cursor names, the
// parameter values and the describe slots are the skeleton's (SkeletonOps, with the
// describe answer that shows a call's parameters when it has no result).
//
// A prepare translates the text (unless no-scan is on), refuses anything but a query on a
// read-only connection (95, "IM916"), parses it deferred with version 7 behaviour and
// describes a query's columns from Oracle's types. Cursor names are "CN" and the hexadecimal
// digits of a per-agent counter: unique, and telling nothing about the agent's memory.
#include <cstdio>
#include <cstring>

#include "drivers/oracle/ora_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

constexpr uint16_t kDescribeGrowBy = 15;
constexpr uint32_t kLongPrecision = 2147483646;

// Oracle internal types.
enum : int16_t {
  kOraVarchar2 = 1,
  kOraNumber = 2,
  kOraLong = 8,
  kOraRowid = 11,
  kOraDate = 12,
  kOraRaw = 23,
  kOraLongRaw = 24,
  kOraChar = 96,
  kOraMlslabel = 106,
};

}  // namespace

void ora_DescribeType(ColumnDescriptor* d, int16_t type, int32_t displaySize, int16_t precision,
                      int16_t scale, bool jetfix) {
  uint32_t ds = displaySize <= 0 ? 1 : static_cast<uint32_t>(displaySize);
  uint32_t p = precision < 0 ? 0 : static_cast<uint32_t>(precision);
  d->nativeType = type;
  switch (type) {
    case kOraVarchar2:
      RS_SetColumnType(d, 12, ds, 0, ds, CT_VARCHAR2, ds);
      return;
    case kOraChar:
    case kOraRowid:
    case kOraMlslabel:
      RS_SetColumnType(d, 1, ds, 0, ds, CT_CHAR, ds);
      return;
    case kOraNumber: {
      if (scale == -127) {  // a floating NUMBER (FLOAT)
        // Past a double's digits the value travels as its text, and is still a number: a
        // client that asks for a double gets one, one that asks for text every digit.
        if (p <= 50 || jetfix)
          RS_SetColumnType(d, 8, 15, 0, 22, CT_DOUBLE, 8);
        else
          RS_SetColumnType(d, 8, ((p * 315653u) >> 20) + 1, 0, ds, CT_VARCHAR2, ds);
        return;
      }
      uint16_t s = static_cast<uint16_t>(scale < 0 ? 0 : scale);
      if (scale != 0) {
        if (p <= 14 && jetfix)
          RS_SetColumnType(d, 8, 15, s, 22, CT_DOUBLE, 8);
        else
          RS_SetColumnType(d, 3, p, s, ds, CT_VARCHAR2, ds);
        return;
      }
      if (p == 0) {
        if (ut_StrNCaseCmp(d->name, "COUNT(", 6) == 0)
          RS_SetColumnType(d, 4, 10, 0, ds, CT_INTEGER, 4);
        else if (jetfix)
          RS_SetColumnType(d, 8, 15, 0, 22, CT_DOUBLE, 8);
        else
          RS_SetColumnType(d, 3, ds, 0, ds, CT_VARCHAR2, ds);
      } else if (p <= 2) {
        RS_SetColumnType(d, -6, p, 0, ds, CT_TINYINT, 1);
      } else if (p <= 4) {
        RS_SetColumnType(d, 5, p, 0, ds, CT_SMALLINT, 2);
      } else if (p <= 9) {
        RS_SetColumnType(d, 4, p, 0, ds, CT_INTEGER, 4);
      } else if (p <= 15) {
        RS_SetColumnType(d, 8, p, 0, ds, CT_VARCHAR2, ds);
      } else if (jetfix) {
        RS_SetColumnType(d, 8, 15, 0, 22, CT_DOUBLE, 8);
      } else {
        RS_SetColumnType(d, 3, p, 0, ds, CT_VARCHAR2, ds);
      }
      return;
    }
    case kOraLong:
      RS_SetColumnType(d, -1, kLongPrecision, 0, kLongPrecision, CT_LONGTEXT, 0);
      return;
    case kOraDate:
      RS_SetColumnType(d, 11, 19, 0, 19, CT_TIMESTAMP, 16);
      return;
    case kOraRaw:
      RS_SetColumnType(d, -3, ds, 0, ds, CT_VARBIN2, ds / 2 > 0 ? ds / 2 : 1);
      return;
    default:  // LONG RAW and anything unlisted
      RS_SetColumnType(d, -4, kLongPrecision, 0, kLongPrecision, CT_LONGBINARY, 0);
      return;
  }
}

void ora_CloseResult(void* record) {
  auto* c = static_cast<OraCursor*>(record);
  // The database's cursor lets its query go (and what it holds) before the query's end.
  if ((c->flags & ORA_RESULT_OPEN) != 0) ocan(&c->cda);
  c->flags &= static_cast<uint16_t>(~(ORA_RESULT_OPEN | ORA_AT_END));
  c->rowsLastFetch = 0;
  c->rowsDelivered = 0;
  c->skel.typeInfo.active = false;
}

void ora_ResetStatement(void* record) {
  auto* c = static_cast<OraCursor*>(record);
  ora_CloseResult(c);
  c->flags &= static_cast<uint16_t>(
      ~(ORA_PREPARED | ORA_CALL | ORA_CALL_NO_RESULT | ORA_CALL_FUNCTION));
  c->prefix.stmtFlags &= ~CPX_PREPARED;
  SKL_FreeDescriptions(&c->skel);
  RS_Destroy(c->pendingOutput);
  c->pendingOutput = nullptr;
  c->callResultWidth = 0;
  c->postFetch = nullptr;
  ESC_FreeText(&c->prefix.text);
  c->prefix.text = StmtText{};
}

namespace {

void DestroyCursor(OraCursor* c) {
  oclose(&c->cda);
  ora_ResetStatement(c);
  SKL_FreeCursorState(&c->skel);
  ERR_Clear(&c->prefix.messages);
  ut_Free(c);
}

}  // namespace

ErrorCode ora_Cursor(ConnHandle connHandle, CursorHandle* out) {
  if (out != nullptr) *out = 0;
  OraConn* conn = ora_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  auto* c = static_cast<OraCursor*>(ut_TryCalloc(1, sizeof(OraCursor)));
  if (c == nullptr) return ora_Post(&conn->messages, ERR_S1001);
  conn->lda.rc = 0;
  if (oopen(&c->cda, &conn->lda, nullptr, -1, -1, nullptr, -1) != 0) {
    int32_t number = conn->lda.rc != 0 ? conn->lda.rc : c->cda.rc;
    ora_PostError(&conn->messages, &conn->lda, number);
    ut_Free(c);
    return ERR_S1001;
  }
  c->conn = conn;
  // Numbered only once the database has opened it.
  ErrorCode rc = SKL_RegisterCursor(ora_Traits(), connHandle, c, ++ora_State().cursorSerial, out);
  if (rc != ERR_SUCCESS) {
    DestroyCursor(c);
    return ora_Post(&conn->messages, rc);
  }
  return ERR_SUCCESS;
}

ErrorCode ora_FreeCursor(CursorHandle handle) {
  OraCursor* c = ora_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  HT_Free(&ora_State().cursors, handle);
  DestroyCursor(c);
  return ERR_SUCCESS;
}

ErrorCode ora_DescribeResult(OraCursor* c) {
  uint16_t capacity = c->prefix.text.selectCount > 0 &&
                              (c->prefix.text.flags & STMT_ASTERISK) == 0
                          ? static_cast<uint16_t>(c->prefix.text.selectCount)
                          : kDescribeGrowBy;
  ColumnDescriptor* d = RS_AllocColDescs(capacity);
  if (d == nullptr) return ora_Post(&c->prefix.messages, ERR_S1001);
  uint16_t count = 0;
  for (sword pos = 1;; ++pos) {
    sb4 dbsize = 0, dsize = 0;
    sb2 dbtype = 0, prec = 0, scale = 0, nullok = 0;
    sb1 name[kOraNameBuffer] = {};
    sb4 nameLength = static_cast<sb4>(kOraNameBuffer - 1);
    sword rc = odescr(&c->cda, pos, &dbsize, &dbtype, name, &nameLength, &dsize, &prec, &scale,
                      &nullok);
    if (rc == -303) break;
    if (rc != 0) {
      RS_FreeColDescs(d, capacity);
      // With the deferred parse a statement's own fault shows at the first describe.
      return ora_CursorFailure(c, pos == 1 ? ERR_37000 : ERR_24000);
    }
    if (count == UINT16_MAX || count >= kMaxSelectItems) {
      RS_FreeColDescs(d, capacity);
      return ora_PostText(&c->prefix.messages, ERR_37000, "too many result columns");
    }
    if (count == capacity) {
      uint32_t grown = uint32_t{capacity} + kDescribeGrowBy;
      if (grown > UINT16_MAX) grown = UINT16_MAX;
      ColumnDescriptor* bigger = RS_AllocColDescs(static_cast<uint16_t>(grown));
      if (bigger == nullptr) {
        RS_FreeColDescs(d, capacity);
        return ora_Post(&c->prefix.messages, ERR_S1001);
      }
      std::memcpy(bigger, d, sizeof(ColumnDescriptor) * capacity);
      ut_Free(d);  // the texts moved with the entries
      d = bigger;
      capacity = static_cast<uint16_t>(grown);
    }
    ColumnDescriptor* col = &d[count++];
    size_t n = nameLength < 0 ? 0 : static_cast<size_t>(nameLength);
    if (n > kOraNameBuffer - 1) n = kOraNameBuffer - 1;
    name[n] = 0;
    RS_SetColumnName(col, reinterpret_cast<const char*>(name));
    col->nullable = nullok != 0 ? 1 : 0;
    ora_DescribeType(col, dbtype, dsize, prec, scale, ora_Settings().jetFix);
  }
  if (count == 0) {
    RS_FreeColDescs(d, capacity);
    return ERR_SUCCESS;
  }
  // Entries past count are zeroed and own no texts.
  c->skel.results = d;
  c->skel.resultCount = count;
  return ERR_SUCCESS;
}

ErrorCode ora_Classify(StmtText* record) {
  ErrorCode rc = ESC_Classify(record);
  if (rc == ERR_37000 && record->kind == STMT_QUERY && record->nativeText != nullptr)
    rc = ERR_SUCCESS;
  return rc;
}

ErrorCode ora_Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  OraCursor* c = ora_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ora_ResetStatement(c);
  ErrorList* list = &c->prefix.messages;
  if (sql == nullptr) return ora_Post(list, ERR_S1009);
  StmtText* text = &c->prefix.text;
  bool native = c->noScan != 0 || (flags & SKL_PREPARE_NATIVE) != 0;
  ErrorCode rc =
      native ? ESC_Keep(text, sql, ora_Classify) : SKL_Translate(ora_Traits(), text, sql);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, native ? "NoScanRequest prepare failed: %s" : "Request prepare failed: %s",
           sql);
    ora_ResetStatement(c);
    const char* refusal = native ? nullptr : ESC_Refusal();
    return refusal != nullptr ? ora_PostText(list, rc, refusal) : ora_Post(list, rc);
  }
  if (text->kind != STMT_QUERY && (c->conn->readOnly || c->conn->accessMode)) {
    LOGMSG(LOG_DEBUG, "Non SELECT in r/o connection");
    ora_ResetStatement(c);
    return ora_Post(list, ERR_IM916);
  }
  if ((text->flags & STMT_CALL) != 0) {
    rc = ora_PrepareCall(c);
    if (rc != ERR_SUCCESS) {
      ora_ResetStatement(c);
      return rc;
    }
    c->flags |= ORA_PREPARED | ORA_CALL;
    c->prefix.stmtFlags |= CPX_PREPARED;
    return ERR_SUCCESS;
  }
  const char* parsed = text->nativeText;
  c->cda.rc = 0;
  if (oparse(&c->cda, parsed, -1, 1, 1) != 0) {
    LOGMSG(LOG_DEBUG, "%s", parsed);
    LOGMSG(LOG_DEBUG, "osql3 failed, off = %u", unsigned{c->cda.peo});
    rc = ora_CursorFailure(c, ERR_37000);
    ora_ResetStatement(c);
    return rc;
  }
  if (text->kind == STMT_QUERY) {
    rc = ora_DescribeResult(c);
    if (rc != ERR_SUCCESS) {
      ora_ResetStatement(c);
      return rc;
    }
  }
  rc = CAT_DefaultColDescs(ora_Traits(), c);
  if (rc != ERR_SUCCESS) {
    ora_ResetStatement(c);
    return ora_Post(list, rc);
  }
  c->flags |= ORA_PREPARED;
  c->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

}  // namespace vtr
