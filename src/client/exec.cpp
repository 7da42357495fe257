// exec.cpp - statement execution handlers; see exec.h.
#include "client/exec.h"

#include <cstring>
#include <string>

#include "client/params.h"
#include "client/session.h"
#include "client/textarg.h"
#include "client/trace.h"
#include "driver/ops.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// The driver buffer for a cursor name; names beyond it are answered cut (19).
constexpr uint16_t kCursorNameWork = 1024;

const DriverOps* Ops(const Stmt* stmt) {
  return stmt->engine ? stmt->engine->ops : nullptr;
}

const SessionOps* Session(const Stmt* stmt) {
  return ConnSession(stmt->conn);
}

SQLSMALLINT ClampSmall(size_t value) {
  return value > INT16_MAX ? INT16_MAX : static_cast<SQLSMALLINT>(value);
}

// The width of a statement option's value on the get side: the options that are sizes or
// row counts are SQLULEN (8 bytes), the others 32-bit values. An ODBC 3 application that
// reads SQL_ATTR_CURSOR_TYPE through the driver manager gives room for 4 bytes only.
bool OptionIsULen(SQLUSMALLINT option) {
  switch (option) {
    case SQL_MAX_ROWS:
    case SQL_MAX_LENGTH:
    case SQL_KEYSET_SIZE:
    case SQL_ROWSET_SIZE:
    case SQL_ROW_NUMBER:
      return true;
    default:
      return false;
  }
}

void PutOption(void* out, SQLUSMALLINT option, SQLULEN value) {
  if (OptionIsULen(option)) {
    std::memcpy(out, &value, sizeof value);
  } else {
    SQLUINTEGER v = value > UINT32_MAX ? UINT32_MAX : static_cast<SQLUINTEGER>(value);
    std::memcpy(out, &v, sizeof v);
  }
}

// --- statement options ---

enum class OptKind { Local, Sent, SentStrict, Unsupported };

struct OptionRule {
  SQLUSMALLINT option;
  OptKind set;
  bool getAsksServer;
  bool readBackOnChange;  // 75 (01S02): the value is read back from the server
};

constexpr OptionRule kOptionRules[] = {
    {SQL_QUERY_TIMEOUT, OptKind::Sent, false, false},
    {SQL_MAX_ROWS, OptKind::Sent, true, true},
    {SQL_NOSCAN, OptKind::Sent, true, false},
    {SQL_MAX_LENGTH, OptKind::Sent, false, true},
    {SQL_ASYNC_ENABLE, OptKind::Local, false, false},
    {SQL_BIND_TYPE, OptKind::Local, false, false},
    {SQL_CURSOR_TYPE, OptKind::SentStrict, false, true},
    {SQL_CONCURRENCY, OptKind::SentStrict, false, true},
    {SQL_KEYSET_SIZE, OptKind::SentStrict, false, true},
    {SQL_ROWSET_SIZE, OptKind::Sent, false, true},
    {SQL_SIMULATE_CURSOR, OptKind::SentStrict, false, true},
    {SQL_RETRIEVE_DATA, OptKind::SentStrict, false, false},
    {SQL_USE_BOOKMARKS, OptKind::Local, false, false},
    {SQL_GET_BOOKMARK, OptKind::Unsupported, false, false},
    {SQL_ROW_NUMBER, OptKind::Unsupported, false, false},
    {1048, OptKind::Unsupported, true, false},
    {1049, OptKind::Unsupported, true, false},
};

const OptionRule* FindRule(SQLUSMALLINT option) {
  for (const OptionRule& r : kOptionRules)
    if (r.option == option) return &r;
  return nullptr;
}

// The kept value of an option (for the get side and the read-back).
void KeepOption(Stmt* stmt, SQLUSMALLINT option, uint32_t value) {
  ClientCursorState& c = stmt->cursorState;
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      stmt->queryTimeout = value;
      break;
    case SQL_MAX_ROWS:
      stmt->maxRows = value > 65535 ? 65535 : static_cast<uint16_t>(value);
      break;
    case SQL_NOSCAN:
      stmt->noScan = value;
      break;
    case SQL_MAX_LENGTH:
      stmt->maxLength = value;
      break;
    case SQL_ASYNC_ENABLE:
      stmt->asyncEnable = value;
      break;
    case SQL_BIND_TYPE:
      stmt->bindType = value;
      break;
    case SQL_CURSOR_TYPE:
      c.cursorType = c.cursorTypeSet = value;
      break;
    case SQL_CONCURRENCY:
      c.concurrency = value;
      break;
    case SQL_KEYSET_SIZE:
      c.keysetSize = value;
      break;
    case SQL_ROWSET_SIZE:
      c.rowsetSize = value;
      break;
    case SQL_SIMULATE_CURSOR:
      c.simulateCursor = value;
      break;
    case SQL_RETRIEVE_DATA:
      c.retrieveData = value;
      break;
    case SQL_USE_BOOKMARKS:
      c.useBookmarks = value;
      break;
    default:
      break;
  }
}

uint32_t KeptOption(const Stmt* stmt, SQLUSMALLINT option) {
  const ClientCursorState& c = stmt->cursorState;
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      return stmt->queryTimeout;
    case SQL_MAX_ROWS:
      return stmt->maxRows;
    case SQL_NOSCAN:
      return stmt->noScan;
    case SQL_MAX_LENGTH:
      return stmt->maxLength;
    case SQL_ASYNC_ENABLE:
      return stmt->asyncEnable;
    case SQL_BIND_TYPE:
      return stmt->bindType;
    case SQL_CURSOR_TYPE:
      return c.cursorType;
    case SQL_CONCURRENCY:
      return c.concurrency;
    case SQL_KEYSET_SIZE:
      return c.keysetSize;
    case SQL_ROWSET_SIZE:
      return c.rowsetSize;
    case SQL_SIMULATE_CURSOR:
      return c.simulateCursor;
    case SQL_RETRIEVE_DATA:
      return c.retrieveData;
    case SQL_USE_BOOKMARKS:
      return c.useBookmarks;
    default:
      return 0;
  }
}

// DRV_GetInfo on the cursor for a 4-byte statement option.
ErrorCode AskServer(Stmt* stmt, SQLUSMALLINT option, int32_t* value) {
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->GetInfo) return ERR_S1092;
  unsigned char buffer[4] = {};
  uint16_t length = 0;
  if (ops->GetInfo(stmt->cursor, INFO_StmtOption(option), buffer, sizeof buffer, &length) !=
      ERR_SUCCESS)
    return ERR_S1092;
  *value = INFO_GetInt(buffer);
  return ERR_SUCCESS;
}

// The rows of the first block to fetch with the execute of stmt, or 0. Only for a result
// the application can read by SQLFetch alone and whose answers do not depend on when the
// agent reads the block: its columns known from the last execute of the same statement,
// forward-only and read-only without bookmarks, no output parameters, no asynchronous
// execution, autocommit (no transaction end between the execute and the first fetch).
uint16_t FoldRows(const Stmt* stmt) {
  if (!stmt->colDescs || stmt->colCount == 0 || !StmtReadsByFetchAlone(stmt)) return 0;
  return stmt->rowsPerFetch > 0 ? stmt->rowsPerFetch : 1;  // as the first SQLFetch asks
}

}  // namespace

bool StmtReadsByFetchAlone(const Stmt* stmt) {
  const ClientCursorState& c = stmt->cursorState;
  return stmt->outParams + stmt->inOutParams == 0 && c.cursorType == SQL_CURSOR_FORWARD_ONLY &&
         c.concurrency == SQL_CONCUR_READ_ONLY && c.useBookmarks == SQL_UB_OFF &&
         c.retrieveData == SQL_RD_ON && stmt->asyncEnable == 0 && stmt->conn &&
         (stmt->conn->flags & CN_AUTOCOMMIT);
}

int16_t StmtFail(Stmt* stmt, ErrorCode code) {
  stmt->error = code;
  return kRcError;
}

int16_t StmtFailServer(Stmt* stmt, ErrorCode code) {
  StmtFetchMessages(stmt);
  stmt->error = code;
  return kRcError;
}

void StmtDropResult(Stmt* stmt, bool keepDescriptors) {
  if (stmt->fetchBlock) RS_Destroy(stmt->fetchBlock);
  stmt->fetchBlock = nullptr;
  stmt->nextRow = 0;
  StmtClearLeftover(stmt);
  if (!keepDescriptors) {
    if (stmt->colDescs) RS_FreeColDescs(stmt->colDescs, stmt->colCount);
    stmt->colDescs = nullptr;
    stmt->colCount = 0;
  }
  stmt->cursorState.rowsetStart = 0;
  stmt->cursorState.rowCount = -1;
  stmt->cursorState.currentRow = 0;
  stmt->cursorState.lastRowsFetched = 0;
  stmt->cursorState.streamed = false;
}

// --- prepare and execute ---

int16_t StmtPrepare(Stmt* stmt, const char* text) {
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  StmtCloseCursor(stmt);
  StmtFreeResult(stmt);
  stmt->flags &= static_cast<uint16_t>(
      ~(ST_PREPARED | ST_RESULT_OPEN | ST_PARAMS_DECLARED | ST_LATER_RESULT | ST_EXECUTED_DESCS));
  stmt->inParams = stmt->outParams = stmt->inOutParams = 0;
  stmt->unknownDirection = 0;
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->Prepare) return StmtFail(stmt, ERR_IM001);
  // The prepare and the description of its markers in one exchange.
  uint16_t count = 0;
  ColumnDescriptor* descs = nullptr;
  ErrorCode described = ERR_SUCCESS;
  ErrorCode rc =
      Session(stmt)->PrepareDescribing(ops, stmt->cursor, text, &described, &count, &descs);
  if (rc != ERR_SUCCESS) return StmtFailServer(stmt, rc);
  rc = described;
  if (rc != ERR_SUCCESS) {
    if (descs) RS_FreeColDescs(descs, count);
    if (ops->CloseCursor) ops->CloseCursor(stmt->cursor);
    return StmtFailServer(stmt, rc);
  }
  if (count == 0 && descs) {
    RS_FreeColDescs(descs, count);
    descs = nullptr;
  }
  stmt->paramDescs = descs;
  stmt->paramCount = descs ? count : 0;
  ParamCountDirections(stmt, false);
  stmt->dataAtExec = 0;
  stmt->dataAtExecPos = 0;
  stmt->dataAtExecLast = kNoParamHandedOut;
  stmt->scanParamRow = 0;
  stmt->currentParamRow = 0;
  stmt->flags |= ST_PREPARED;
  stmt->state = kStmtActive;
  return kRcSuccess;
}

int16_t PrepareHandler(Stmt* stmt, const char* text, SQLINTEGER length) {
  if (!stmt) return kRcInvalidHandle;
  if (!text || (length < 0 && length != SQL_NTS)) return StmtFail(stmt, ERR_S1090);
  std::string sql;
  ErrorCode rc = cli_TextArg(text, length, &sql);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  TraceMessage("  [%s]", sql.c_str());
  return StmtPrepare(stmt, sql.c_str());
}

int16_t ExecuteHandler(Stmt* stmt) {
  if (!stmt) return kRcInvalidHandle;
  if (!(stmt->flags & ST_PREPARED) && stmt->dataAtExec == 0) return StmtFail(stmt, ERR_S1010);
  int16_t rc = ParamBeginExecute(stmt);
  if (rc != kRcSuccess) return rc;
  return StmtExecute(stmt);
}

int16_t ExecDirectHandler(Stmt* stmt, const char* text, SQLINTEGER length) {
  if (!stmt) return kRcInvalidHandle;
  int16_t rc = PrepareHandler(stmt, text, length);
  if (rc != kRcSuccess || stmt->error != ERR_SUCCESS) return rc;
  rc = ParamBeginExecute(stmt);
  if (rc != kRcSuccess) return rc;
  return StmtExecute(stmt);
}

namespace {

// Declares the parameters to the driver once per prepare when the statement asks for it.
void DeclareParams(Stmt* stmt, const DriverOps* ops, uint16_t n) {
  if ((stmt->flags & ST_DECLARE_PARAMS) && !(stmt->flags & ST_PARAMS_DECLARED)) {
    if (ops->BindParams) ops->BindParams(stmt->cursor, n, stmt->paramWire);  // advisory
    stmt->flags |= ST_PARAMS_DECLARED;
  }
}

// Sends the input values; with no declaration due between them, the execute goes with them
// in one exchange (*executed, its code in *rc). kRcSuccess, or the failure answered.
int16_t SendInputValues(Stmt* stmt, const DriverOps* ops, uint16_t n, uint16_t foldRows,
                        ErrorCode* rc, bool* executed) {
  RowSet* values = nullptr;
  *rc = ParamBuildRowSet(stmt, &values);
  if (*rc != ERR_SUCCESS) return StmtFail(stmt, *rc);
  if (!ops->SetParams) {
    RS_Destroy(values);
    return StmtFail(stmt, ERR_IM001);
  }
  // SetParams takes values (driver/ops.h): the statement builds a new set per execute.
  const bool declareDue = (stmt->flags & ST_DECLARE_PARAMS) && !(stmt->flags & ST_PARAMS_DECLARED);
  ErrorCode paramsRc = ERR_SUCCESS;
  if (declareDue) {
    paramsRc = ops->SetParams(stmt->cursor, values);
  } else {
    *rc = Session(stmt)->SetParamsExecute(ops, stmt->cursor, values, &paramsRc, foldRows);
    *executed = true;
  }
  if (paramsRc != ERR_SUCCESS) return StmtFailServer(stmt, paramsRc);
  DeclareParams(stmt, ops, n);
  return kRcSuccess;
}

// A failed execute: its messages are queued, and the rows processed before the failing
// one counted when the application asked for them.
int16_t ExecuteFailed(Stmt* stmt, const DriverOps* ops, ErrorCode rc) {
  StmtFetchMessages(stmt);
  stmt->error = rc;
  if (stmt->processedRows) {
    unsigned char buffer[4] = {};
    uint16_t length = 0;
    if (ops->GetInfo &&
        ops->GetInfo(stmt->cursor, INFO_ROW_COUNT, buffer, sizeof buffer, &length) == ERR_SUCCESS)
      *stmt->processedRows = static_cast<SQLULEN>(static_cast<int64_t>(INFO_GetInt(buffer)) + 1);
  }
  return kRcError;
}

// An execute that ran with warnings: they are queued, and the cursor type is the one the
// agent runs.
void ExecuteWarned(Stmt* stmt) {
  StmtFetchMessages(stmt);
  stmt->error = ERR_IM902;
  // A scrollable statement the agent could build no keyset for runs forward-only (01S02).
  ClientCursorState& cursor = stmt->cursorState;
  int32_t actual = 0;
  if (cursor.cursorType != SQL_CURSOR_FORWARD_ONLY &&
      AskServer(stmt, SQL_CURSOR_TYPE, &actual) == ERR_SUCCESS)
    cursor.cursorType = static_cast<uint32_t>(actual);
}

// The statement's result is open after an execute that answered rc: the answer, 1 when it
// warned, or that of reading the output values.
int16_t OpenResult(Stmt* stmt, ErrorCode rc, bool warned) {
  if (stmt->processedRows) *stmt->processedRows = stmt->paramRows;
  stmt->currentParamRow = 0;
  // Descriptors read after the prepare alone are asked for again: the executed statement
  // describes its result as it is (a column SQLite types only from its values, a call whose
  // value went to a bound output). Those read after an execute stay for the next ones.
  if (stmt->colDescs && !(stmt->flags & ST_EXECUTED_DESCS)) {
    RS_FreeColDescs(stmt->colDescs, stmt->colCount);
    stmt->colDescs = nullptr;
    stmt->colCount = 0;
  }
  stmt->flags |= ST_RESULT_OPEN;
  stmt->state = kStmtActive;
  int16_t answer = warned ? kRcSuccessInfo : kRcSuccess;
  if (stmt->outParams + stmt->inOutParams > 0 &&
      (!stmt->conn->cn_outputOnDemand || rc == ERR_IM906)) {
    int16_t out = ParamReadOutputs(stmt);
    if (out != kRcSuccess) answer = out;
  }
  return answer;
}

}  // namespace

int16_t StmtExecute(Stmt* stmt) {
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  if (!(stmt->flags & ST_PREPARED)) return StmtFail(stmt, ERR_S1010);
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->Execute) return StmtFail(stmt, ERR_IM001);
  const uint16_t n = static_cast<uint16_t>(
      stmt->paramCount < stmt->paramBindCount ? stmt->paramCount : stmt->paramBindCount);
  stmt->dataAtExec = 0;
  stmt->dataAtExecLast = kNoParamHandedOut;
  if (stmt->unknownDirection) ParamCountDirections(stmt, true);

  // A result still held from the last execute is the client's to drop. The column
  // descriptors of the prepared statement's result stay: executing it again gives the same
  // columns, so they are not asked for again (those of a later result are dropped).
  StmtDropResult(stmt, !(stmt->flags & ST_LATER_RESULT));
  stmt->flags &= static_cast<uint16_t>(~ST_LATER_RESULT);
  stmt->cursorState.cursorType = stmt->cursorState.cursorTypeSet;
  const uint16_t foldRows = FoldRows(stmt);

  ErrorCode rc = ERR_SUCCESS;
  bool executed = false;
  if (stmt->inParams + stmt->inOutParams > 0) {
    const int16_t sent = SendInputValues(stmt, ops, n, foldRows, &rc, &executed);
    if (sent != kRcSuccess) return sent;
  } else if (stmt->outParams > 0) {
    DeclareParams(stmt, ops, n);
  }
  if (!executed)
    rc = foldRows > 0 && stmt->outParams == 0
             ? Session(stmt)->ExecuteFolding(ops, stmt->cursor, foldRows)
             : ops->Execute(stmt->cursor);

  // IM902: the statement ran and the server has warnings (a PostgreSQL NOTICE, ...): they
  // are queued and the execute answers 1 with its result open like any other success.
  const bool warned = rc == ERR_IM902;
  if (rc != ERR_SUCCESS && rc != ERR_IM906 && !warned) return ExecuteFailed(stmt, ops, rc);
  if (warned) ExecuteWarned(stmt);
  return OpenResult(stmt, rc, warned);
}

// --- cursor names, row count, more results, free ---

int16_t SetCursorNameHandler(Stmt* stmt, const char* name, SQLSMALLINT length) {
  if (!stmt) return kRcInvalidHandle;
  std::string copy;
  ErrorCode rc = cli_TextArg(name, length, &copy);
  if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
  TraceMessage("SetCursorName [%s]\n", copy.c_str());
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->SetCursorName) return StmtFail(stmt, ERR_IM001);
  // A name longer than the data source's SQL_MAX_CURSOR_NAME_LEN (0: no limit) is not one;
  // the connection asks once.
  Conn* conn = stmt->conn;
  unsigned char limit[4] = {};
  uint16_t got = 0;
  if (conn && conn->cn_cursorNameMax < 0 && ops->GetInfo &&
      ops->GetInfo(conn->serverConn, INFO_OdbcInt(SQL_MAX_CURSOR_NAME_LEN), limit, sizeof limit,
                   &got) == ERR_SUCCESS) {
    const int32_t answer = INFO_GetInt(limit);
    conn->cn_cursorNameMax = answer > 0 ? answer : 0;
  }
  const int32_t most = conn ? conn->cn_cursorNameMax : 0;
  if (most > 0 && copy.size() > static_cast<size_t>(most)) return StmtFail(stmt, ERR_34000);
  rc = ops->SetCursorName(stmt->cursor, copy.c_str());
  if (rc != ERR_SUCCESS) return StmtFailServer(stmt, rc);
  return kRcSuccess;
}

int16_t GetCursorNameHandler(Stmt* stmt, char* buffer, SQLSMALLINT size, SQLSMALLINT* length) {
  if (!stmt) return kRcInvalidHandle;
  if (size < 0) return StmtFail(stmt, ERR_S1090);
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->GetCursorName) return StmtFail(stmt, ERR_IM001);
  char work[kCursorNameWork] = {};
  uint16_t got = 0;
  ErrorCode rc = ops->GetCursorName(stmt->cursor, work, sizeof work, &got);
  if (rc != ERR_SUCCESS && rc != ERR_S1004) return StmtFailServer(stmt, rc);
  if (rc == ERR_S1004) StmtFetchMessages(stmt);  // the server's own note of the cut
  const size_t full = ::strnlen(work, sizeof work);
  if (length) *length = ClampSmall(full);
  bool cut = rc == ERR_S1004;
  if (buffer) {
    if (size == 0) {
      cut = cut || full > 0;
    } else {
      size_t n = full < static_cast<size_t>(size) - 1 ? full : static_cast<size_t>(size) - 1;
      std::memcpy(buffer, work, n);
      buffer[n] = '\0';
      cut = cut || n < full;
    }
  }
  if (cut) {
    stmt->error = ERR_S1004;
    return kRcSuccessInfo;
  }
  return kRcSuccess;
}

int16_t RowCountHandler(Stmt* stmt, SQLLEN* rows) {
  if (!stmt) return kRcInvalidHandle;
  if (!rows) return StmtFail(stmt, ERR_S1009);
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->GetInfo) return StmtFail(stmt, ERR_IM001);
  unsigned char buffer[4] = {};
  uint16_t length = 0;
  ErrorCode rc = ops->GetInfo(stmt->cursor, INFO_ROW_COUNT, buffer, sizeof buffer, &length);
  if (rc != ERR_SUCCESS) return StmtFailServer(stmt, rc);
  *rows = static_cast<SQLLEN>(INFO_GetInt(buffer));  // -1 (unknown) stays -1
  return kRcSuccess;
}

int16_t MoreResultsHandler(Stmt* stmt) {
  if (!stmt) return kRcInvalidHandle;
  VTR_DCHECK_OR(StmtStateHolds(stmt), "a statement's state and flags agree",
                return StmtFail(stmt, ERR_S1000));
  if (stmt->state != kStmtActive) return kRcNoData;
  if (!stmt->conn->cn_moreResults) {
    stmt->error = ERR_SUCCESS;
    return kRcNoData;
  }
  const DriverOps* ops = Ops(stmt);
  if (!ops || !ops->MoreResults) {
    stmt->error = ERR_SUCCESS;
    return kRcNoData;
  }
  StmtDropResult(stmt);
  stmt->flags |= ST_LATER_RESULT;
  ErrorCode rc = ops->MoreResults(stmt->cursor);
  if (rc == ERR_IM906) {
    if (stmt->outParams + stmt->inOutParams > 0) {
      int16_t out = ParamReadOutputs(stmt);
      if (out != kRcSuccess) return out;
    }
    rc = ops->MoreResults(stmt->cursor);
  }
  if (rc == ERR_IM901) {
    stmt->error = ERR_SUCCESS;
    stmt->flags &= static_cast<uint16_t>(~ST_RESULT_OPEN);
    return kRcNoData;
  }
  if (rc != ERR_SUCCESS) return StmtFailServer(stmt, rc);
  stmt->flags |= ST_RESULT_OPEN;
  return StmtGetColDescs(stmt) || stmt->error == ERR_SUCCESS ? kRcSuccess : kRcError;
}

int16_t FreeStmtHandler(Stmt* stmt, SQLUSMALLINT option) {
  if (!stmt) return kRcInvalidHandle;
  switch (option) {
    case SQL_CLOSE:
      StmtCloseCursor(stmt);
      break;
    case SQL_DROP:
      StmtCloseCursor(stmt);
      StmtFree(stmt);
      return kRcSuccess;
    case SQL_UNBIND:
      StmtUnbindColumns(stmt);
      break;
    case SQL_RESET_PARAMS:
      StmtResetParams(stmt);
      break;
    default:
      return StmtFail(stmt, ERR_S1092);
  }
  return stmt->error != ERR_SUCCESS ? kRcError : kRcSuccess;
}

int16_t cli_Cancel(Handle hstmt) {
  TraceMessage("SQLCancel");
  Stmt* stmt = StmtFromHandle(hstmt);
  if (!stmt) return kRcInvalidHandle;
  StmtClearMessages(stmt);  // a call on the statement: earlier diagnostics go
  StmtDropForCancel(stmt);
  stmt->error = ERR_01S05;
  return kRcSuccessInfo;
}

void StmtDropForCancel(Stmt* stmt) {
  stmt->dataAtExec = 0;
  stmt->dataAtExecLast = kNoParamHandedOut;
  StmtCloseCursor(stmt);
  StmtDropResult(stmt);
}

// --- statement options ---

int16_t SetStmtOptionHandler(Stmt* stmt, SQLUSMALLINT option, SQLULEN value) {
  if (!stmt) return kRcInvalidHandle;
  const OptionRule* rule = FindRule(option);
  if (!rule || rule->set == OptKind::Unsupported) return StmtFail(stmt, ERR_S1092);

  uint32_t v = value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
  switch (option) {
    case SQL_MAX_ROWS:
      if (static_cast<SQLLEN>(value) < 0) v = 0;
      break;
    case SQL_NOSCAN:
    case SQL_ASYNC_ENABLE:
      v = value != 0 ? 1 : 0;
      break;
    case SQL_ROWSET_SIZE:
      if (static_cast<SQLLEN>(value) < 1) v = 1;
      break;
    default:
      break;
  }
  if (rule->set == OptKind::Local) {
    KeepOption(stmt, option, v);
    return kRcSuccess;
  }

  const DriverOps* ops = Ops(stmt);
  unsigned char buffer[4];
  INFO_PutInt(buffer, static_cast<int32_t>(v));
  ErrorCode rc = ops && ops->SetOption
                     ? ops->SetOption(stmt->cursor, INFO_StmtOption(option), buffer)
                     : ERR_S1C00;
  if (rc == ERR_S1C00 && option == SQL_QUERY_TIMEOUT) rc = ERR_SUCCESS;  // kept locally
  if (rc == ERR_01S02) {
    int32_t actual = 0;
    if (rule->readBackOnChange && AskServer(stmt, option, &actual) == ERR_SUCCESS)
      v = static_cast<uint32_t>(actual);
    KeepOption(stmt, option, v);
    StmtFetchMessages(stmt);
    stmt->error = ERR_01S02;
    return kRcSuccessInfo;
  }
  if (rc != ERR_SUCCESS) {
    if (rule->set == OptKind::SentStrict) return StmtFail(stmt, ERR_S1092);
    return StmtFailServer(stmt, rc);
  }
  KeepOption(stmt, option, v);
  return kRcSuccess;
}

int16_t GetStmtOptionHandler(Stmt* stmt, SQLUSMALLINT option, void* value) {
  if (!stmt) return kRcInvalidHandle;
  const OptionRule* rule = FindRule(option);
  if (!rule) return StmtFail(stmt, ERR_S1092);
  if (!value) return kRcSuccess;
  if (option == SQL_GET_BOOKMARK && !stmt->cursorState.useBookmarks)
    return StmtFail(stmt, ERR_S1011);
  if (option == SQL_GET_BOOKMARK || option == SQL_ROW_NUMBER) {
    // The current row of the result: the block's first row number plus its position.
    if (!(stmt->flags & ST_RESULT_OPEN) || !stmt->fetchBlock || stmt->nextRow == 0)
      return StmtFail(stmt, ERR_24000);
    int64_t base = stmt->cursorState.rowsetStart > 0 ? stmt->cursorState.rowsetStart : 1;
    PutOption(value, option, static_cast<SQLULEN>(base + stmt->nextRow - 1));
    return kRcSuccess;
  }
  if (rule->getAsksServer) {
    int32_t v = 0;
    ErrorCode rc = AskServer(stmt, option, &v);
    if (rc != ERR_SUCCESS) return StmtFail(stmt, rc);
    PutOption(value, option, static_cast<SQLULEN>(static_cast<SQLLEN>(v)));
    return kRcSuccess;
  }
  PutOption(value, option, KeptOption(stmt, option));
  return kRcSuccess;
}

}  // namespace vtr
