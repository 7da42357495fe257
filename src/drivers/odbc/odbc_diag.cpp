// odbc_diag.cpp - ODBC return codes into ErrorCodes, and the data source's diagnostics into
// the handle's ErrorList (prefix odbc_).
//
// Diagnostics are read with SQLError at three levels, statement first, then connection, then
// environment, each level until SQLError stops answering success (at most
// kOdbcMaxDiagnostics per level, so a driver that never says "no more" cannot hang the
// agent). The target list is emptied once before the first record (unless its keep flag is
// set), so all the diagnostics of one failure stay, in that order.
//
// This system speaks ODBC 2.x, while data sources report ODBC 3 and SQL-standard states
// (23505, 42601, HY000...): each state is classified by the row that carries it exactly,
// else by its ODBC 2 counterpart (one table of aliases: 42S02 and PostgreSQL's 42P01 ->
// S0002, 42703 -> S0022...; then HYxxx -> S1xxx, other class 42 -> 37000,
// another class -> its subclass-000 row such as 23000), else as S1000. The record keeps the
// data source's own text; its tag shows the state of the classifying row. A failure that
// left the data source's connection dead (SQL_ATTR_CONNECTION_DEAD) and has no more precise
// state is the lost link, 08S01.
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
ErrorRecord* AppendRecord(ErrorList* list, ErrorCode code, int32_t native, const char* text) {
  ErrorRecord* record = ERR_New(code);
  if (record == nullptr) return nullptr;  // out of memory: the message is lost, the code stays
  record->nativeCode = native;
  ERR_SetText(record, text);
  int32_t keep = list->keep;
  list->keep = 1;
  record = ERR_Append(list, record);
  list->keep = keep;
  return record;
}

// The state shown for a warning whose own state has no row (a PostgreSQL NOTICE comes as
// 00000 or 01000): the general warning.
constexpr const char kGeneralWarning[] = "01000";

// Reads the diagnostics of one level; found receives the first known code. Warnings (the
// diagnostics of SQL_SUCCESS_WITH_INFO) are appended after the ones already on the list.
void CollectLevel(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorList* target, ErrorCode* found,
                  bool* cleared, bool warnings) {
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
      if (!target->keep && !warnings) ERR_Clear(target);
      *cleared = true;
    }
    if (warnings && code == ERR_SUCCESS) {
      ErrorRecord* record = AppendRecord(target, ERR_IM902, native, message);
      if (record != nullptr) record->sqlState = kGeneralWarning;
      continue;
    }
    AppendRecord(target, code != ERR_SUCCESS ? code : ERR_S1000, native, message);
  }
}

// The row that carries exactly this five-character state, 0 when none does.
ErrorCode ExactCode(const char* state) {
  for (int code = 1; code < kSqlStateRows; ++code) {
    const char* row = SqlStateTable[code].sqlState;
    if (row[0] != '\0' && std::strncmp(row, state, 5) == 0) return code;
  }
  return ERR_SUCCESS;
}

// States whose ODBC 2 state is not found by the class rules below: ODBC 3 names of ODBC 2
// states, and the data sources' own subclasses (PostgreSQL's "P" states and the standard
// ones it reports) that mean what an ODBC 2 state names.
struct StateAlias {
  const char* from;
  const char* to;
};
constexpr StateAlias kStateAliases[] = {
    {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"}, {"42S12", "S0012"},
    {"42S21", "S0021"}, {"42S22", "S0022"}, {"22007", "22008"}, {"22018", "22005"},
    {"HY018", "70100"}, {"HY019", "22003"}, {"07005", "24000"}, {"08006", "08S01"},
    // PostgreSQL: undefined or duplicate table and column, a text that is no value of the
    // type, a lost or refused link, a deadlock, a cancelled statement, no memory.
    {"42P01", "S0002"}, {"42P07", "S0001"}, {"42703", "S0022"}, {"42701", "S0021"},
    {"22P02", "22005"}, {"08P01", "08S01"}, {"57P01", "08S01"}, {"57P02", "08S01"},
    {"40P01", "40001"}, {"57014", "S1008"}, {"53200", "S1001"},
};
// HY states that must not reach a row through their S1 namesake (HY004, S1004 in ODBC 2, is
// an invalid SQL data type; this system's truncation row is 01004).
constexpr const char* kHyNotS1[] = {"HY004"};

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
  char s[6] = {};
  for (int i = 0; i < 5 && state[i] != '\0'; ++i) s[i] = state[i];
  if (s[4] == '\0') return ERR_SUCCESS;  // not a five-character state
  if (ErrorCode exact = ExactCode(s); exact != ERR_SUCCESS) return exact;
  // ODBC 3 names of ODBC 2 states that are not a mere change of class.
  for (const StateAlias& alias : kStateAliases) {
    if (std::strncmp(alias.from, s, 5) == 0) return ExactCode(alias.to);
  }
  // HYxxx is S1xxx, except where this system's S1xxx row means something else.
  if (s[0] == 'H' && s[1] == 'Y') {
    for (const char* own : kHyNotS1) {
      if (std::strncmp(own, s, 5) == 0) return ERR_SUCCESS;
    }
    char odbc2[6] = {'S', '1', s[2], s[3], s[4], '\0'};
    return ExactCode(odbc2);
  }
  // Class 42 (syntax error or access rule violation) is ODBC 2's 37000.
  if (s[0] == '4' && s[1] == '2') return ERR_37000;
  // Any other class of the SQL standard's own (first character 0-4 or A-H): its row without
  // subclass ("23000" for 23505), when the table has one. Classes that drivers define for
  // themselves (S1, IM, XX...) have no such rule.
  bool standardClass = (s[0] >= '0' && s[0] <= '4') || (s[0] >= 'A' && s[0] <= 'H');
  if (!standardClass) return ERR_SUCCESS;
  char general[6] = {s[0], s[1], '0', '0', '0', '\0'};
  return ExactCode(general);
}

void odbc_Post(ErrorList* list, ErrorCode code) {
  if (list != nullptr) ERR_Post(list, code);
}

namespace {

// The data source's connection is gone (it reports SQL_ATTR_CONNECTION_DEAD). What the
// question may leave on the connection is read off, so it is not taken for a later
// failure's diagnostics.
bool LinkLost(SQLHENV henv, SQLHDBC hdbc) {
  // A whole SQLULEN: drivers write options of this call in that width on 64 bits (the
  // upper half stays zero for one that writes 32 bits).
  SQLULEN dead = SQL_CD_FALSE;
  SQLRETURN rc = odbc_A().GetConnectOption(hdbc, SQL_ATTR_CONNECTION_DEAD, &dead);
  if (rc != SQL_SUCCESS) {
    ErrorCode ignored = ERR_SUCCESS;
    bool cleared = false;
    CollectLevel(henv, hdbc, SQL_NULL_HSTMT, nullptr, &ignored, &cleared, false);
    return false;
  }
  return dead == SQL_CD_TRUE;
}

// A failure on a connection the data source lost: the link's state (08S01) classifies it
// and the records the data source gave without a state of their own.
ErrorCode LinkFailure(ErrorList* list) {
  const char* general = ERR_Row(ERR_S1000).sqlState;
  if (list != nullptr)
    for (ErrorRecord* r = list->first; r != nullptr; r = r->next)
      if (r->sqlState == general || std::strcmp(r->sqlState, general) == 0)
        r->sqlState = ERR_Row(ERR_08S01).sqlState;
  return ERR_08S01;
}

ErrorCode Check(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorList* target, const char* call,
                SQLRETURN rc, bool* warned) {
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA_FOUND) return ERR_SUCCESS;
  if (rc != SQL_SUCCESS_WITH_INFO && rc != SQL_ERROR) {
    // No diagnostics describe these; say what happened so the client is not left without a
    // message.
    if (target != nullptr) {
      char text[kErrorTextBytes];
      std::snprintf(text, ERR_TextLimit(), "%s answered %s (%d)", call ? call : "ODBC call",
                    ReturnName(rc), static_cast<int>(rc));
      ERR_PostText(target, ERR_S1000, 0, text);
    }
    return ERR_S1000;
  }
  const bool warnings = rc == SQL_SUCCESS_WITH_INFO && warned != nullptr;
  ErrorList* list = rc == SQL_ERROR || warnings ? target : nullptr;
  ErrorCode found = ERR_SUCCESS;
  bool cleared = false;
  if (hstmt != SQL_NULL_HSTMT) CollectLevel(henv, hdbc, hstmt, list, &found, &cleared, warnings);
  if (hdbc != SQL_NULL_HDBC)
    CollectLevel(henv, hdbc, SQL_NULL_HSTMT, list, &found, &cleared, warnings);
  if (henv != SQL_NULL_HENV) {
    CollectLevel(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT, list, &found, &cleared, warnings);
  }
  if (rc == SQL_SUCCESS_WITH_INFO) {
    if (warnings && cleared) *warned = true;
    return ERR_SUCCESS;
  }
  if (list != nullptr && !cleared) {
    char text[kErrorTextBytes];
    std::snprintf(text, ERR_TextLimit(), "%s failed without a diagnostic", call ? call : "ODBC call");
    ERR_PostText(list, ERR_S1000, 0, text);
  }
  if ((found == ERR_SUCCESS || found == ERR_S1000) && hdbc != SQL_NULL_HDBC &&
      LinkLost(henv, hdbc))
    found = LinkFailure(list);
  if (call != nullptr) LOGMSG(LOG_DEBUG, "%s failed (%d)", call, found ? found : ERR_S1000);
  return found != ERR_SUCCESS ? found : ERR_S1000;
}

}  // namespace

ErrorCode odbc_Check(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, ErrorList* target,
                     const char* call, SQLRETURN rc) {
  return Check(henv, hdbc, hstmt, target, call, rc, nullptr);
}

ErrorCode odbc_CheckStmtInfo(OdbcStmt* stmt, const char* call, SQLRETURN rc) {
  return Check(stmt->henv, stmt->hdbc, stmt->hstmt, &stmt->prefix.messages, call, rc,
               &stmt->warned);
}

void odbc_BeginWarnings(OdbcStmt* stmt) {
  if (!stmt->prefix.messages.keep) ERR_Clear(&stmt->prefix.messages);
  stmt->warned = false;
}

ErrorCode odbc_Warned(OdbcStmt* stmt, ErrorCode rc) {
  bool warned = stmt->warned;
  stmt->warned = false;
  return rc == ERR_SUCCESS && warned ? ERR_IM902 : rc;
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
