// odbc_diag.cpp - ODBC return codes into ErrorCodes, and the data source's diagnostics into
// the handle's ErrorList (prefix odbc_).
//
// Diagnostics are read with SQLError at three levels, statement first, then connection, then
// environment, each level until SQLError stops answering success (at most
// kOdbcMaxDiagnostics per level, so a driver that never says "no more" cannot hang the
// agent). The target list is emptied once before the first record (unless its keep flag is
// set), so all the diagnostics of one failure stay, in that order.
#include <cstdio>
#include <cstring>

#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr SQLSMALLINT kMessageBuffer = 512;

// Trailing white space removed in place.
void TrimRight(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' ||
                   text[n - 1] == '\n')) {
    text[--n] = '\0';
  }
}

// Appends one record without clearing the list.
void AppendRecord(ErrorList* list, ErrorCode code, int32_t native, const char* text) {
  ErrorRecord* record = ERR_New(code);
  if (record == nullptr) return;  // out of memory: the message is lost, the code stays
  record->nativeCode = native;
  ERR_SetText(record, text);
  int32_t keep = list->keep;
  list->keep = 1;
  ERR_Append(list, record);
  list->keep = keep;
}

// Reads the diagnostics of one level; found receives the first known code.
void CollectLevel(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorList* target, ErrorCode* found,
                  bool* cleared) {
  const OdbcApi& api = odbc_A();
  for (int i = 0; i < kOdbcMaxDiagnostics; ++i) {
    SQLCHAR state[8] = {};
    SQLINTEGER native = 0;
    char message[kMessageBuffer + 1] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = api.Error(henv, hdbc, hstmt, state, &native, reinterpret_cast<SQLCHAR*>(message),
                             kMessageBuffer, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return;
    message[kMessageBuffer] = '\0';
    state[5] = '\0';
    if (target == nullptr) continue;
    TrimRight(message);
    ErrorCode code = odbc_CodeOfSqlState(reinterpret_cast<const char*>(state));
    if (code != ERR_SUCCESS && *found == ERR_SUCCESS) *found = code;
    if (!*cleared) {
      if (!target->keep) ERR_Clear(target);
      *cleared = true;
    }
    AppendRecord(target, code != ERR_SUCCESS ? code : ERR_S1000, native, message);
  }
}

const char* ReturnName(SQLRETURN rc) {
  switch (rc) {
    case SQL_STILL_EXECUTING:
      return "SQL_STILL_EXECUTING";
    case SQL_INVALID_HANDLE:
      return "SQL_INVALID_HANDLE";
    case SQL_NEED_DATA:
      return "SQL_NEED_DATA";
    default:
      return "an unexpected return code";
  }
}

}  // namespace

ErrorCode odbc_CodeOfSqlState(const char* state) {
  if (state == nullptr || state[0] == '\0') return ERR_SUCCESS;
  for (int code = 1; code < kSqlStateRows; ++code) {
    const char* row = SqlStateTable[code].sqlState;
    if (row[0] != '\0' && std::strncmp(row, state, 5) == 0) return code;
  }
  return ERR_SUCCESS;
}

void odbc_Post(ErrorList* list, ErrorCode code) {
  if (list != nullptr) ERR_Post(list, code);
}

ErrorCode odbc_Check(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorList* target,
                     const char* call, SQLRETURN rc) {
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA_FOUND) return ERR_SUCCESS;
  if (rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR) {
    // No diagnostics describe these; say what happened so the client is not left without a
    // message.
    if (target != nullptr) {
      char text[kErrorTextSize];
      std::snprintf(text, sizeof text, "%s answered %s (%d)", call ? call : "ODBC call",
                    ReturnName(rc), static_cast<int>(rc));
      ERR_PostText(target, ERR_S1000, 0, text);
    }
    return ERR_S1000;
  }
  ErrorList* list = rc == SQL_ERROR ? target : nullptr;
  ErrorCode found = ERR_SUCCESS;
  bool cleared = false;
  if (hstmt != SQL_NULL_HSTMT) CollectLevel(henv, hdbc, hstmt, list, &found, &cleared);
  if (hdbc != SQL_NULL_HDBC) CollectLevel(henv, hdbc, SQL_NULL_HSTMT, list, &found, &cleared);
  if (henv != SQL_NULL_HENV) {
    CollectLevel(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT, list, &found, &cleared);
  }
  if (rc == SQL_SUCCESS_WITH_INFO) return ERR_SUCCESS;
  if (list != nullptr && !cleared) {
    char text[kErrorTextSize];
    std::snprintf(text, sizeof text, "%s failed without a diagnostic", call ? call : "ODBC call");
    ERR_PostText(list, ERR_S1000, 0, text);
  }
  if (call != nullptr) LOGMSG(LOG_DEBUG, "%s failed (%d)", call, found ? found : ERR_S1000);
  return found != ERR_SUCCESS ? found : ERR_S1000;
}

ErrorCode odbc_CheckConn(OdbcConn* conn, const char* call, SQLRETURN rc) {
  if (conn == nullptr)
    return odbc_Check(SQL_NULL_HENV, SQL_NULL_HDBC, SQL_NULL_HSTMT, nullptr, call, rc);
  return odbc_Check(conn->henv, conn->hdbc, SQL_NULL_HSTMT, &conn->messages, call, rc);
}

ErrorCode odbc_CheckStmt(OdbcStmt* stmt, const char* call, SQLRETURN rc) {
  return odbc_Check(stmt->henv, stmt->hdbc, stmt->hstmt, &stmt->prefix.messages, call, rc);
}

ErrorCode odbc_GetErrors(Handle h, MessageList* out) {
  OdbcState& s = odbc_State();
  DriverErrorSource source{s.variant.product, &s.cursors, &s.conns, &s.envs, nullptr};
  return DRV_GetErrors(source, h, out);
}

}  // namespace vtr
