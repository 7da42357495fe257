// sqlite_ref.cpp - the SQLite reference driver's own slots (prefix sqr_): information and
// options, connections, cursors, the cursor-name check, prepare, execute, fetch, commit and
// rollback. The shared operations (cursor names kept, parameter values, the two describe
// slots among them) come from the skeleton (SkeletonOps<kSqrTraits>).
//
// Invariants:
// - Every slot looks its handle up first and answers 21 when it is absent.
// - A failure leaves its message on the handle's list: the database's text under the
//   SQLSTATE its result code maps to, or the table text of the ErrorCode.
// - A cursor holds at most one sqlite3_stmt; its resetStatement hook finalizes it, so no statement
//   outlives its cursor and sqlite3_close_v2 never waits on one.
// - Parameter rows of a change run inside one savepoint: all of them or none take effect.
#include "driver/sqlite_ref/sqlite_ref.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/sqlite_ref/sqlite_ref_internal.h"
#include "driver/stmt_options.h"
#include "util/alloc.h"
#include "util/strutil.h"
#include "util/timeout.h"

namespace vtr {
namespace {

// These tables turn handles into records for the environment, the connections and the cursors.
// sqr_Reset empties all three, and sqr_LiveObjects adds up what they still hold.
HandleTable gEnvs{}, gConns{}, gCursors{};
DbEngine* gEngine = nullptr;  // the engine sqr_InitEngine was given
// Agent attributes 0x22010002..0x22010007 as the connections answer them (sqr_SetAttribute).
int32_t gAttributes[INFO_ATTR_LOCK_BY_UPDATE - INFO_ATTR_DRIVER + 1] = {};
SkeletonEnv gEnv{};
// Numbers the default cursor names made in Cursor. It counts across all connections, so two
// connections do not both get SQL_CUR1; only sqr_Reset starts it again.
uint32_t gCursorSerial = 0;

// How long a statement waits for a lock held by another connection of the same file.
constexpr int64_t kBusyTimeoutMs = 5000;
// The most rows of one block whose cells stay under this size; long cells of one block may
// add this much before the block is ended early (the rest comes with the next fetch).
constexpr size_t kBlockBytesBudget = size_t{64} << 20;
// Longest accepted cursor name in characters: SetCursorName takes 128 and refuses 129.
constexpr size_t kMaxCursorName = 128;
constexpr const char kSavepoint[] = "sqr_parameter_rows";

// Negotiable options: cursor type against SQL_SCROLL_OPTIONS (44), concurrency against
// SQL_SCROLL_CONCURRENCY (43).
constexpr int32_t kCursorTypeFallbacks[] = {3, 1, 2, 1, 1, 0, OPT_END};
constexpr int32_t kCursorTypePairs[] = {0x01, 0, 0x02, 1, 0x04, 2, 0x10, 3, OPT_END};
constexpr int32_t kConcurrencyFallbacks[] = {2, 3, 3, 4, 4, 1, OPT_END};
constexpr int32_t kConcurrencyPairs[] = {0x01, 1, 0x02, 2, 0x04, 3, 0x08, 4, OPT_END};
// Each row ties a statement option to the ODBC information item that tells which values are
// offered. Items 44 and 43 are the ones OdbcInt answers, so a change to those answers has to agree
// with these tables.
const OptionValueMap kOptionMap[] = {
    {kOptCursorType, 44, kCursorTypeFallbacks, kCursorTypePairs},
    {kOptConcurrency, 43, kConcurrencyFallbacks, kConcurrencyPairs},
    {0, 0, {}, {}},
};

SqrConn* Conn(Handle h) {
  return static_cast<SqrConn*>(HT_Lookup(&gConns, h));
}
SqrCursor* Cur(Handle h) {
  return static_cast<SqrCursor*>(HT_Lookup(&gCursors, h));
}

// Hands the code back so that a caller can record a failure and return it in one expression.
ErrorCode Post(ErrorList* list, ErrorCode code) {
  ERR_Post(list, code);
  return code;
}
ErrorCode PostText(ErrorList* list, ErrorCode code, const char* text) {
  ERR_PostText(list, code, 0, text);
  return code;
}

// --- the two hooks ---

void CloseResult(void* record) {
  auto* c = static_cast<SqrCursor*>(record);
  if (c->stmt != nullptr) sqlite3_reset(c->stmt);
  c->resultOpen = false;
  c->rowPending = false;
  c->atEnd = false;
  c->deferred = ERR_SUCCESS;
  c->delivered = 0;
  c->skel.typeInfo.active = false;
}

// Takes the cursor back to the state before Prepare. The result is closed first, while the
// statement still exists. Then the statement is finalized and its pointer cleared, so a second
// call finds nothing to finalize. Prepare calls this at its start and on its failure paths after
// that.
void ResetStatement(void* record) {
  auto* c = static_cast<SqrCursor*>(record);
  CloseResult(c);
  if (c->stmt != nullptr) sqlite3_finalize(c->stmt);
  c->stmt = nullptr;
  c->prefix.stmtFlags &= ~CPX_PREPARED;
  SKL_FreeDescriptions(&c->skel);
  ESC_FreeText(&c->prefix.text);
  c->prefix.text = StmtText{};
}

SkelCursor* CursorState(void* record) {
  return &static_cast<SqrCursor*>(record)->skel;
}

ErrorCode Prepare(CursorHandle cursor, const char* sql, uint32_t flags);
ErrorCode Execute(CursorHandle cursor);

bool OnlyBlanks(const char* text) {
  return *ut_SkipBlanks(text) == '\0';
}

// True when tail holds nothing but blanks, semicolons and comments.
bool NothingAfter(sqlite3* db, const char* tail) {
  for (int guard = 0; guard < 1000 && tail != nullptr && !OnlyBlanks(tail); ++guard) {
    sqlite3_stmt* next = nullptr;
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, -1, &next, &rest);
    if (next != nullptr) sqlite3_finalize(next);
    if (rc != SQLITE_OK || next != nullptr) return false;
    // No progress would mean the same text again on the next round, so the loop stops here.
    if (rest == tail) return false;
    tail = rest;
  }
  return tail == nullptr || OnlyBlanks(tail);
}

// Runs SQL that returns no rows. The caller chooses the list because Connect must report on the
// environment, before the client has a connection handle.
ErrorCode Exec(SqrConn* conn, const char* sql, ErrorList* list) {
  int rc = sqlite3_exec(conn->db, sql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return ERR_SUCCESS;
  return sqr_PostDb(list, conn->db, rc, ERR_S1000);
}

// With autocommit off, every statement runs inside a transaction the client ends.
ErrorCode EnsureTransaction(SqrConn* conn, ErrorList* list) {
  if (conn->autocommit || !sqlite3_get_autocommit(conn->db)) return ERR_SUCCESS;
  return Exec(conn, "BEGIN", list);
}

// Ownership test that Disconnect passes to DRV_FreeConnectionCursors to pick out the cursors of
// one connection.
bool CursorOfConn(const void* cursor, const void* conn) {
  return static_cast<const SqrCursor*>(cursor)->conn == conn;
}

// Frees the record and what it owns, but leaves the handle table alone. FreeCursor removes the
// handle first, and sqr_Reset clears the whole table afterwards, so no lookup should follow this
// call while the handle still points here.
void DestroyCursor(void* record) {
  auto* c = static_cast<SqrCursor*>(record);
  ResetStatement(c);
  SKL_FreeCursorState(&c->skel);
  ERR_Clear(&c->prefix.messages);
  ut_Free(c);
}

// Ends the open results of the connection's cursors (a transaction's end closes them).
void CloseConnectionResults(SqrConn* conn) {
  uint32_t index = 0;
  void* object = nullptr;
  while (HT_Next(&gCursors, &index, nullptr, &object)) {
    auto* c = static_cast<SqrCursor*>(object);
    if (c->conn == conn && c->resultOpen) CloseResult(c);
  }
}

// Rows of one block: at most maximum, and few enough that the cells stay in the budget.
uint16_t BlockRows(const SqrCursor* c, uint16_t maximum) {
  uint64_t rowBytes = 0;
  for (uint16_t i = 0; i < c->skel.resultCount; ++i) {
    uint32_t width = 0;
    const ColumnDescriptor& d = c->skel.results[i];
    // A column without a fixed width counts as the largest one, which makes the row exceed the
    // budget and brings the block down to a single row.
    if (!RS_CellWidth(d.storageType, d.storageWidth, &width)) width = UINT32_MAX;
    rowBytes += uint64_t{width} + sizeof(int16_t);
  }
  uint64_t fit = rowBytes == 0 ? maximum : kBlockBytesBudget / rowBytes;
  // A row larger than the whole budget must still be delivered; zero rows would tell the caller
  // that the data has ended.
  if (fit < 1) fit = 1;
  uint64_t n = maximum < fit ? maximum : fit;
  // A maxRows of 0 means no limit. With a limit of 10 and 8 rows delivered, a request for 5 is cut
  // to 2.
  if (c->maxRows > 0) {
    uint64_t left = static_cast<uint64_t>(c->maxRows - c->delivered);
    if (left < n) n = left;
  }
  // The cast loses nothing, because n never exceeds maximum, which is itself 16 bits wide.
  return static_cast<uint16_t>(n);
}

// Steps to the next row; a failure ends the result and is answered.
ErrorCode Step(SqrCursor* c) {
  int rc = sqlite3_step(c->stmt);
  if (rc == SQLITE_ROW) {
    c->rowPending = true;
    return ERR_SUCCESS;
  }
  c->rowPending = false;
  c->atEnd = true;
  if (rc == SQLITE_DONE) return ERR_SUCCESS;
  // The message is read before the reset, because it belongs to the latest call on the connection
  // and a later call may replace it.
  ErrorCode code = sqr_PostDb(&c->prefix.messages, c->conn->db, rc, ERR_S1000);
  sqlite3_reset(c->stmt);
  return code;
}

// Fills the markers from one parameter row. SQLite numbers markers from 1 and the parameter
// columns start at 0, so marker m takes column m - 1. The caller must have reset the statement,
// since SQLite refuses to bind while it is running.
ErrorCode BindRow(SqrCursor* c, uint16_t row) {
  int markers = sqlite3_bind_parameter_count(c->stmt);
  // Bindings survive sqlite3_reset, so values of the previous row or execution are cleared before
  // new ones go in.
  sqlite3_clear_bindings(c->stmt);
  for (int m = 1; m <= markers; ++m) {
    ErrorCode rc = sqr_BindCell(c->stmt, m, c->skel.params, row, static_cast<uint16_t>(m - 1));
    if (rc != ERR_SUCCESS) {
      char text[64];
      // Rows are counted from 1 in the message: the third marker of row index 1 reads "parameter
      // 3, row 2 cannot be bound".
      std::snprintf(text, sizeof text, "parameter %d, row %u cannot be bound", m,
                    unsigned{row} + 1);
      return PostText(&c->prefix.messages, rc, text);
    }
  }
  return ERR_SUCCESS;
}

// A change statement once per parameter row; several rows inside one savepoint.
ErrorCode ExecuteChange(SqrCursor* c, uint16_t rows) {
  sqlite3* db = c->conn->db;
  bool savepoint = rows > 1;
  ErrorList* list = &c->prefix.messages;
  if (savepoint) {
    std::string sql = std::string("SAVEPOINT ") + kSavepoint;
    ErrorCode rc = Exec(c->conn, sql.c_str(), list);
    if (rc != ERR_SUCCESS) return rc;
  }
  // The count is the difference between two running totals, so it covers all parameter rows
  // together. SQLite includes rows changed by triggers and foreign key actions in this total.
  sqlite3_int64 before = sqlite3_total_changes64(db);
  ErrorCode rc = ERR_SUCCESS;
  for (uint16_t r = 0; r < rows && rc == ERR_SUCCESS; ++r) {
    sqlite3_reset(c->stmt);
    if (c->skel.params != nullptr) rc = BindRow(c, r);
    if (rc != ERR_SUCCESS) break;
    int s = SQLITE_ROW;
    while (s == SQLITE_ROW) s = sqlite3_step(c->stmt);
    // The error is recorded here, ahead of the savepoint's rollback, because the statements that
    // undo the work would replace the database's message.
    if (s != SQLITE_DONE) rc = sqr_PostDb(list, db, s, ERR_S1000);
    sqlite3_reset(c->stmt);
  }
  if (savepoint) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so a RELEASE has to follow to
    // remove it.
    std::string end = rc == ERR_SUCCESS
                          ? std::string("RELEASE ") + kSavepoint
                          : std::string("ROLLBACK TO ") + kSavepoint + "; RELEASE " + kSavepoint;
    int e = sqlite3_exec(db, end.c_str(), nullptr, nullptr, nullptr);
    // An error while ending the savepoint is reported only if the rows themselves succeeded;
    // otherwise the first error remains the answer.
    if (e != SQLITE_OK && rc == ERR_SUCCESS) rc = sqr_PostDb(list, db, e, ERR_S1000);
  }
  sqlite3_int64 changed = sqlite3_total_changes64(db) - before;
  // The client's row count has 32 bits, so a larger total is held at INT32_MAX. A failure answers
  // 0.
  c->rowCount =
      rc == ERR_SUCCESS ? static_cast<int32_t>(changed > INT32_MAX ? INT32_MAX : changed) : 0;
  return rc;
}

// --- slot 0 and 1 ---

// ODBC 2.x information items answered as integers.
bool OdbcInt(uint16_t item, const SqrConn* conn, int32_t* value) {
  switch (item) {
    case 8:  // SQL_FETCH_DIRECTION: next only
      *value = 1;
      return true;
    // Agrees with EndTransaction, which closes the open results of the connection but leaves its
    // statements prepared.
    case 23:  // SQL_CURSOR_COMMIT_BEHAVIOR: close
    case 24:  // SQL_CURSOR_ROLLBACK_BEHAVIOR: close
      *value = 1;
      return true;
    case 26:  // SQL_DEFAULT_TXN_ISOLATION: serializable
    case 72:  // SQL_TXN_ISOLATION_OPTION
      *value = 8;
      return true;
    // These answers describe what Fetch can do, which is to move forward through the rows.
    case 43:  // SQL_SCROLL_CONCURRENCY: read only
    case 44:  // SQL_SCROLL_OPTIONS: forward only
      *value = 1;
      return true;
    case 46:  // SQL_TXN_CAPABLE: DML and DDL
      *value = 2;
      return true;
    case 78:  // SQL_LOCK_TYPES
    case 79:  // SQL_POS_OPERATIONS
    case 80:  // SQL_POSITIONED_STATEMENTS
    case 82:  // SQL_BOOKMARK_PERSISTENCE
    case 83:  // SQL_STATIC_SENSITIVITY
      *value = 0;
      return true;
    default:
      (void)conn;
      return false;
  }
}

// ODBC 2.x information items answered as texts.
const char* OdbcText(uint16_t item, const SqrConn* conn) {
  switch (item) {
    case 11:  // SQL_ROW_UPDATES
      return "N";
    case 14:  // SQL_SEARCH_PATTERN_ESCAPE
      return "\\";
    case 16:  // SQL_DATABASE_NAME
      return "main";
    case 17:  // SQL_DBMS_NAME
      return kSqliteProduct;
    case 18:  // SQL_DBMS_VER
      return sqlite3_libversion();
    case 25:  // SQL_DATA_SOURCE_READ_ONLY
      return conn->readOnly ? "Y" : "N";
    case 29:  // SQL_IDENTIFIER_QUOTE_CHAR
      return "\"";
    default:
      return nullptr;
  }
}

// A buffer under four bytes is refused before anything is written. The outLength pointer is
// optional.
ErrorCode AnswerInt(void* buffer, uint16_t length, uint16_t* outLength, int32_t value) {
  if (length < 4) return ERR_S1009;
  INFO_PutInt(buffer, value);
  if (outLength != nullptr) *outLength = 4;
  return ERR_SUCCESS;
}

ErrorCode AnswerText(ErrorList* list, void* buffer, uint16_t length, uint16_t* outLength,
                     const char* text) {
  if (ut_StrCopyOut(text, static_cast<char*>(buffer), length, outLength) != 0)
    return Post(list, ERR_S1004);
  return ERR_SUCCESS;
}

// Separates a handle of this driver that does not support a request from a handle the driver does
// not know. GetInfo and SetOption answer the two cases with different codes.
bool IsOurs(Handle h) {
  return SKL_EnvRecord(kSqrTraits, h) != nullptr || Conn(h) != nullptr || Cur(h) != nullptr;
}

// The level coded in the item id decides which table the handle is looked up in, so a cursor
// handle with a connection item fails with ERR_S1009. The kind then selects an integer or a text
// answer, and a combination without an answer gives ERR_IM001.
ErrorCode GetInfo(Handle handle, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  const uint32_t kind = INFO_Kind(id);
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      if (SKL_EnvRecord(kSqrTraits, handle) == nullptr) return ERR_S1009;
      return ERR_IM001;  // no environment items
    case INFO_LEVEL_CONN: {
      SqrConn* conn = Conn(handle);
      if (conn == nullptr || buffer == nullptr) return ERR_S1009;
      if (kind == INFO_KIND_INT) {
        int32_t value = 0;
        bool known = true;
        // The driver item is a constant. The attributes after it come from gAttributes, indexed by
        // their distance from this id, so element 0 of that array is not read here.
        if (id == INFO_ATTR_DRIVER) {
          value = 1;
        } else if (id > INFO_ATTR_DRIVER && id <= INFO_ATTR_LOCK_BY_UPDATE) {
          value = gAttributes[id - INFO_ATTR_DRIVER];
        } else if (id == INFO_OPT_AUTOCOMMIT) {
          value = conn->autocommit;
        } else if (id == INFO_OPT_ACCESS_MODE) {
          value = conn->readOnly;
        } else if (INFO_Class(id) == INFO_CLASS_ODBC) {
          known = OdbcInt(static_cast<uint16_t>(INFO_Item(id)), conn, &value);
        } else {
          known = false;
        }
        return known ? AnswerInt(buffer, length, outLength, value) : ERR_IM001;
      }
      if (kind == INFO_KIND_TEXT) {
        const char* text = nullptr;
        if (id == INFO_CURRENT_QUALIFIER)
          text = "main";
        else if (INFO_Class(id) == INFO_CLASS_ODBC)
          text = OdbcText(static_cast<uint16_t>(INFO_Item(id)), conn);
        if (text == nullptr) return ERR_IM001;
        return AnswerText(&conn->messages, buffer, length, outLength, text);
      }
      return ERR_IM001;
    }
    case INFO_LEVEL_STMT: {
      SqrCursor* c = Cur(handle);
      if (c == nullptr || buffer == nullptr) return ERR_S1009;
      if (kind != INFO_KIND_INT) return ERR_IM001;
      const ScrollOptions& s = c->prefix.scroll;
      int32_t value = 0;
      if (id == INFO_ROW_COUNT) {
        value = c->rowCount;
      } else if (INFO_Class(id) == INFO_CLASS_OPTION) {
        switch (INFO_Item(id)) {
          case kOptMaxRows:
            value = c->maxRows;
            break;
          case kOptNoScan:
            value = c->noScan;
            break;
          case kOptMaxLength:
            value = c->maxLength;
            break;
          case kOptCursorType:
            value = s.cursorType;
            break;
          case kOptConcurrency:
            value = s.concurrency;
            break;
          case kOptKeysetSize:
            value = s.keysetSize;
            break;
          case kOptRowsetSize:
            value = s.rowsetSize;
            break;
          case kOptSimulateCursor:
            value = s.simulateCursor;
            break;
          case kOptRetrieveData:
            value = s.retrieveData;
            break;
          case kOptUseBookmarks:
            value = s.useBookmarks;
            break;
          default:
            return ERR_IM001;
        }
      } else {
        return ERR_IM001;
      }
      return AnswerInt(buffer, length, outLength, value);
    }
    default:
      return IsOurs(handle) ? ERR_IM001 : ERR_S1009;
  }
}

ErrorCode SetConnOption(SqrConn* conn, InfoId id, const void* value) {
  if (INFO_Kind(id) == INFO_KIND_TEXT && id == INFO_CURRENT_QUALIFIER) {
    // One database per connection: only its own name is accepted.
    if (ut_StrCaseCmp(static_cast<const char*>(value), "main") == 0) return ERR_SUCCESS;
    return Post(&conn->messages, ERR_S1C00);
  }
  if (INFO_Kind(id) != INFO_KIND_INT) return Post(&conn->messages, ERR_S1C00);
  int32_t v = INFO_GetInt(value);
  // Turning the option off opens nothing at once; the next Execute starts the transaction through
  // EnsureTransaction.
  if (id == INFO_OPT_AUTOCOMMIT) {
    // Turning autocommit on ends the open transaction with a commit.
    if (v != 0 && !conn->autocommit && !sqlite3_get_autocommit(conn->db)) {
      // Open results are closed before the COMMIT, as in EndTransaction. If the COMMIT fails, the
      // option keeps its old value and still matches the open transaction.
      CloseConnectionResults(conn);
      ErrorCode rc = Exec(conn, "COMMIT", &conn->messages);
      if (rc != ERR_SUCCESS) return rc;
    }
    conn->autocommit = v != 0;
    return ERR_SUCCESS;
  }
  if (id == INFO_OPT_ACCESS_MODE) {
    ErrorCode rc =
        Exec(conn, v != 0 ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0", &conn->messages);
    if (rc == ERR_SUCCESS) conn->readOnly = v != 0;
    return rc;
  }
  return Post(&conn->messages, ERR_S1C00);
}

ErrorCode SetStmtOption(SqrCursor* c, InfoId id, const void* value) {
  ErrorList* list = &c->prefix.messages;
  if (INFO_Kind(id) != INFO_KIND_INT || INFO_Class(id) != INFO_CLASS_OPTION)
    return Post(list, ERR_S1C00);
  int32_t v = INFO_GetInt(value);
  ScrollOptions& s = c->prefix.scroll;
  uint32_t option = INFO_Item(id);
  switch (option) {
    case kOptMaxRows:
    case kOptMaxLength:
    case kOptKeysetSize:
      // Zero is allowed for these three; for kOptMaxRows it means no limit in BlockRows and Fetch.
      if (v < 0) return Post(list, ERR_S1009);
      if (option == kOptMaxRows) c->maxRows = v;
      if (option == kOptMaxLength) c->maxLength = v;
      if (option == kOptKeysetSize) s.keysetSize = v;
      return ERR_SUCCESS;
    case kOptNoScan:
      c->noScan = v != 0;
      return ERR_SUCCESS;
    case kOptCursorType:
    case kOptConcurrency: {
      // OPT_Negotiate may replace v with another value. ERR_01S02 reports that as a warning, so
      // the value is stored all the same, and the warning is both posted and returned.
      ErrorCode rc = OPT_Negotiate(&s, kOptionMap, static_cast<int32_t>(option), &v);
      if (rc != ERR_SUCCESS && rc != ERR_01S02) return Post(list, rc);
      if (option == kOptCursorType)
        s.cursorType = v;
      else
        s.concurrency = v;
      if (rc == ERR_01S02) ERR_Post(list, rc);
      return rc;
    }
    case kOptRowsetSize:
      if (v < 1) return Post(list, ERR_S1009);
      // The state bit is raised only for a real change of size; setting the same value again
      // leaves it as it was.
      if (v != s.rowsetSize) s.state |= SC_STATE_ROWSET_CHANGED;
      s.rowsetSize = v;
      return ERR_SUCCESS;
    case kOptSimulateCursor:
      s.simulateCursor = v;
      return ERR_SUCCESS;
    case kOptRetrieveData:
      s.retrieveData = v;
      return ERR_SUCCESS;
    case kOptUseBookmarks:
      s.useBookmarks = v;
      return ERR_SUCCESS;
    default:
      return Post(list, ERR_S1C00);
  }
}

ErrorCode SetOption(Handle handle, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_CONN: {
      SqrConn* conn = Conn(handle);
      if (conn == nullptr || value == nullptr) return ERR_S1009;
      return SetConnOption(conn, id, value);
    }
    case INFO_LEVEL_STMT: {
      SqrCursor* c = Cur(handle);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      return SetStmtOption(c, id, value);
    }
    default:
      return IsOurs(handle) ? ERR_S1C00 : ERR_S1009;
  }
}

// --- slot 2 ---

ErrorCode GetErrors(Handle handle, MessageList* out) {
  DriverErrorSource source{kSqliteProduct, &gCursors, &gConns, &gEnvs, nullptr};
  return DRV_GetErrors(source, handle, out);
}

// --- slots 5 to 10 ---

bool IsUriName(const char* name) {
  return ut_StrNCaseCmp(name, "file:", 5) == 0;
}

// Opens a database in three stages: check the name, open and configure the SQLite connection, then
// publish a handle. Messages go to the environment throughout, because the client has no
// connection handle to ask until this succeeds.
ErrorCode Connect(EnvHandle envHandle, ConnectParams* params, ConnHandle* out) {
  if (out != nullptr) *out = 0;
  EnvRecord* env = SKL_EnvRecord(kSqrTraits, envHandle);
  if (env == nullptr || params == nullptr || out == nullptr) return ERR_S1009;
  // No name means a private in-memory database. The name is written back into params, so the
  // caller sees which one was opened.
  if (params->database == nullptr || params->database[0] == '\0') {
    if (DRV_ReplaceText(&params->database, ":memory:") != ERR_SUCCESS)
      return Post(&env->messages, ERR_S1001);
  }
  const char* name = params->database;
  // The test ignores case, so "FILE:x.db" is refused as well as "file:x.db".
  if (IsUriName(name))
    return PostText(&env->messages, ERR_08001, "URI database names are not accepted");
  auto* conn = static_cast<SqrConn*>(ut_TryCalloc(1, sizeof(SqrConn)));
  if (conn == nullptr) return Post(&env->messages, ERR_S1001);
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use
  // the same connection at once. SQLITE_OPEN_CREATE makes a missing file.
  int rc = sqlite3_open_v2(
      name, &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    ErrorCode code = rc == SQLITE_NOMEM ? ERR_S1001 : ERR_08001;
    // SQLite usually hands back a connection even when the open fails. It carries the error text
    // and still has to be closed, in that order.
    if (conn->db != nullptr) {
      ERR_PostText(&env->messages, code, sqlite3_extended_errcode(conn->db),
                   sqlite3_errmsg(conn->db));
      sqlite3_close_v2(conn->db);
    } else {
      ERR_Post(&env->messages, code);
    }
    ut_Free(conn);
    return code;
  }
  // Extended codes give the client a more exact native code. sqr_MapError cuts them back to the
  // primary code before choosing a SQLSTATE.
  sqlite3_extended_result_codes(conn->db, 1);
  sqlite3_busy_timeout(conn->db, static_cast<int>(ut_TimeoutMs(kBusyTimeoutMs)));
  sqlite3_db_config(conn->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // With no attached databases allowed, ATTACH fails. This keeps the rule of one database per
  // connection, on which the fixed answer "main" depends.
  sqlite3_limit(conn->db, SQLITE_LIMIT_ATTACHED, 0);
  // A statement with more markers than kMaxParamMarkers is then refused by sqlite3_prepare_v2
  // itself.
  sqlite3_limit(conn->db, SQLITE_LIMIT_VARIABLE_NUMBER, static_cast<int>(kMaxParamMarkers));
  conn->env = env;
  conn->autocommit = 1;
  ErrorCode code = ERR_SUCCESS;
  if (sqr_RegisterFunctions(conn->db) != SQLITE_OK)
    code = sqr_PostDb(&env->messages, conn->db, SQLITE_ERROR, ERR_08001);
  if (code == ERR_SUCCESS && params->readOnly) {
    code = Exec(conn, "PRAGMA query_only = 1", &env->messages);
    conn->readOnly = 1;
  }
  // The handle is allocated last, so that a lookup cannot find a connection that is only partly
  // set up.
  if (code == ERR_SUCCESS) code = HT_Alloc(&gConns, out, conn);
  if (code != ERR_SUCCESS) {
    // Exec and sqr_PostDb have already left their text; a failed HT_Alloc has not, so its code is
    // posted when the list is empty.
    if (ERR_Count(&env->messages) == 0) ERR_Post(&env->messages, code);
    sqlite3_close_v2(conn->db);
    ut_Free(conn);
    *out = 0;
    return code;
  }
  // Paired with SKL_ConnectionClosed in Disconnect; failed opens do not reach this call.
  SKL_ConnectionOpened(env);
  return ERR_SUCCESS;
}

ErrorCode FreeCursor(CursorHandle handle);

// The order matters: cursors are destroyed while the connection is still open, because
// sqlite3_close_v2 would otherwise keep the database open until the last statement is finalized.
// conn->env is read before the record is freed.
ErrorCode Disconnect(ConnHandle handle) {
  SqrConn* conn = Conn(handle);
  if (conn == nullptr) return ERR_S1009;
  // Cursors the client left behind go first, through the engine's slot 8.
  DRV_FreeConnectionCursors(gEngine, &gCursors, conn, &CursorOfConn, &FreeCursor, &DestroyCursor);
  // Work not committed is rolled back by the close.
  sqlite3_close_v2(conn->db);
  SKL_ConnectionClosed(conn->env);
  ERR_Clear(&conn->messages);
  HT_Free(&gConns, handle);
  ut_Free(conn);
  return ERR_SUCCESS;
}

// The name is made before the handle, so a cursor that can be looked up has a name. If either step
// fails, both allocations are released and the message goes to the connection, as there is no
// cursor to hold it.
ErrorCode Cursor(ConnHandle connHandle, CursorHandle* out) {
  if (out != nullptr) *out = 0;
  SqrConn* conn = Conn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  auto* c = static_cast<SqrCursor*>(ut_TryCalloc(1, sizeof(SqrCursor)));
  if (c == nullptr) return Post(&conn->messages, ERR_S1001);
  char name[32];
  std::snprintf(name, sizeof name, "SQL_CUR%u", ++gCursorSerial);
  c->skel.cursorName = ut_TryStrDup(name);
  CursorHandle handle = 0;
  ErrorCode rc = c->skel.cursorName == nullptr ? ERR_S1001 : HT_Alloc(&gCursors, &handle, c);
  if (rc != ERR_SUCCESS) {
    ut_Free(c->skel.cursorName);
    ut_Free(c);
    return Post(&conn->messages, rc);
  }
  c->conn = conn;
  // -1 stands for a row count not known, the same value Execute sets for a query.
  c->rowCount = -1;
  CPX_InitScroll(&c->prefix.scroll, connHandle, gEngine);
  *out = handle;
  return ERR_SUCCESS;
}

ErrorCode FreeCursor(CursorHandle handle) {
  SqrCursor* c = Cur(handle);
  if (c == nullptr) return ERR_S1009;
  // The handle goes first, so it no longer leads to the record while that is being taken apart.
  HT_Free(&gCursors, handle);
  DestroyCursor(c);
  return ERR_SUCCESS;
}

// Names are compared without regard to case, and only among cursors of the same connection. The
// cursor itself is skipped, so it may be given its present name again.
ErrorCode SetCursorName(CursorHandle handle, const char* name) {
  SqrCursor* c = Cur(handle);
  if (c == nullptr || name == nullptr) return ERR_S1009;
  ErrorList* list = &c->prefix.messages;
  // Reads at most 129 characters, enough to tell a name that is too long without walking the rest
  // of it.
  size_t n = strnlen(name, kMaxCursorName + 1);
  if (n == 0) return Post(list, ERR_34000);
  if (n > kMaxCursorName) return Post(list, ERR_S1090);
  uint32_t index = 0;
  void* object = nullptr;
  while (HT_Next(&gCursors, &index, nullptr, &object)) {
    auto* other = static_cast<SqrCursor*>(object);
    if (other != c && other->conn == c->conn && other->skel.cursorName != nullptr &&
        ut_StrCaseCmp(other->skel.cursorName, name) == 0)
      return Post(list, ERR_3C000);
  }
  return DRV_SetCursorName(kSqrTraits, handle, name);
}

// --- slots 11 to 16 ---

ErrorCode DescribeResult(SqrCursor* c, const SqrResultColumn* shape, uint16_t shapeCount) {
  int columns = sqlite3_column_count(c->stmt);
  if (columns <= 0) return ERR_SUCCESS;
  if (columns > kMaxSelectItems) return ERR_37000;
  if (shape != nullptr && columns != shapeCount)
    return PostText(&c->prefix.messages, ERR_S1000, "catalog result does not match its shape");
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(columns));
  if (d == nullptr) return ERR_S1001;
  for (int i = 0; i < columns; ++i) {
    if (shape != nullptr)
      sqr_DescribeResultColumn(&d[i], shape[i]);
    else
      sqr_Describe(&d[i], sqlite3_column_name(c->stmt, i),
                   sqr_MapDeclType(sqlite3_column_decltype(c->stmt, i)));
  }
  c->skel.results = d;
  c->skel.resultCount = static_cast<uint16_t>(columns);
  return ERR_SUCCESS;
}

// Builds the statement in steps: translate the text, compile it, check it, then describe its
// columns. CPX_PREPARED is set only at the very end, so a failure on the way leaves a cursor that
// Execute refuses.
ErrorCode Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  SqrCursor* c = Cur(handle);
  if (c == nullptr) return ERR_S1009;
  // The shape serves one Prepare only. It is taken and cleared before anything can fail, so it
  // cannot be applied to a later, unrelated statement.
  const SqrResultColumn* shape = c->pendingShape;
  uint16_t shapeCount = c->pendingShapeCount;
  c->pendingShape = nullptr;
  c->pendingShapeCount = 0;
  ResetStatement(c);
  ErrorList* list = &c->prefix.messages;
  if (sql == nullptr) return Post(list, ERR_S1009);
  StmtText* text = &c->prefix.text;
  // Native text skips the escape translation, either because the caller's flag says so or because
  // the cursor's kOptNoScan option is on.
  bool native = (flags & SKL_PREPARE_NATIVE) != 0 || c->noScan != 0;
  ErrorCode rc = native ? ESC_Keep(text, sql) : SKL_Translate(kSqrTraits, text, sql);
  // SQLite answers queries without FROM ("SELECT 1"): the database decides those.
  if (rc == ERR_37000 && text->kind == STMT_QUERY && text->nativeText != nullptr) rc = ERR_SUCCESS;
  if (rc != ERR_SUCCESS) {
    ResetStatement(c);
    return Post(list, rc);
  }
  sqlite3* db = c->conn->db;
  const char* tail = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int src = sqlite3_prepare_v2(db, text->nativeText, -1, &stmt, &tail);
  if (src != SQLITE_OK) {
    rc = sqr_PostDb(list, db, src, ERR_37000);
    ResetStatement(c);
    return rc;
  }
  // SQLite reports success with no statement for text made up of blanks or comments.
  if (stmt == nullptr) {
    ResetStatement(c);
    return PostText(list, ERR_37000, "the text holds no statement");
  }
  // The cursor takes ownership before the next checks, so ResetStatement finalizes the statement
  // when one of them fails.
  c->stmt = stmt;
  if (!NothingAfter(db, tail)) {
    ResetStatement(c);
    return PostText(list, ERR_37000, "one statement at a time");
  }
  if (c->conn->readOnly && !sqlite3_stmt_readonly(stmt)) {
    ResetStatement(c);
    return Post(list, ERR_IM916);
  }
  // SQLite's own count decides here. It is the highest marker number, so a text with only ?5
  // counts as 5, and Execute then asks for five parameter columns.
  int markers = sqlite3_bind_parameter_count(stmt);
  text->paramCount = static_cast<uint32_t>(markers);
  if (markers > 0)
    text->flags |= STMT_MARKERS;
  else
    text->flags &= static_cast<uint16_t>(~STMT_MARKERS);
  rc = DescribeResult(c, shape, shapeCount);
  if (rc == ERR_SUCCESS) rc = CAT_DefaultColDescs(kSqrTraits, c);
  if (rc != ERR_SUCCESS) {
    ResetStatement(c);
    // DescribeResult may have posted a text already; the bare code is added only when the list is
    // empty.
    return ERR_Count(list) > 0 ? rc : Post(list, rc);
  }
  c->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

// Slot 17: the skeleton's DRV_NativeSql, except that a query without FROM is SQLite's to
// judge, as in Prepare.
ErrorCode NativeSql(ConnHandle handle, const char* sql, char* buffer, uint16_t length,
                    uint16_t* outLength) {
  if (outLength != nullptr) *outLength = 0;
  SqrConn* conn = Conn(handle);
  if (conn == nullptr || sql == nullptr || buffer == nullptr) return ERR_S1009;
  StmtText text{};
  ErrorCode rc = SKL_Translate(kSqrTraits, &text, sql);
  if (rc == ERR_37000 && text.kind == STMT_QUERY && text.nativeText != nullptr) rc = ERR_SUCCESS;
  if (rc == ERR_SUCCESS && ut_StrCopyOut(text.nativeText, buffer, length, outLength) != 0)
    rc = ERR_S1004;
  ESC_FreeText(&text);
  return rc == ERR_SUCCESS ? rc : Post(&conn->messages, rc);
}

ErrorCode PrepareSlot(CursorHandle handle, const char* sql) {
  return Prepare(handle, sql, 0);
}

// Runs the prepared statement. One without columns goes to ExecuteChange with all parameter rows;
// one with columns, including INSERT ... RETURNING, uses parameter row 0 only and leaves its rows
// for Fetch.
ErrorCode Execute(CursorHandle handle) {
  SqrCursor* c = Cur(handle);
  if (c == nullptr) return ERR_S1009;
  ErrorList* list = &c->prefix.messages;
  if ((c->prefix.stmtFlags & CPX_PREPARED) == 0 || c->stmt == nullptr) return Post(list, ERR_S1010);
  CloseResult(c);
  c->rowCount = 0;
  int markers = sqlite3_bind_parameter_count(c->stmt);
  uint16_t rows = 1;
  if (markers > 0) {
    // More parameter columns than markers are accepted, fewer are not. Checking this before
    // EnsureTransaction means that missing parameters do not open a transaction.
    if (c->skel.params == nullptr || c->skel.params->columnCount < markers || c->skel.params->rowCount == 0)
      return Post(list, ERR_07001);
    rows = c->skel.params->rowCount;
  }
  ErrorCode rc = EnsureTransaction(c->conn, list);
  if (rc != ERR_SUCCESS) return rc;
  if (sqlite3_column_count(c->stmt) == 0) return ExecuteChange(c, rows);

  // A query: the first parameter row, then the first result row.
  sqlite3_reset(c->stmt);
  if (markers > 0) {
    rc = BindRow(c, 0);
    if (rc != ERR_SUCCESS) return rc;
  }
  // The first step is taken here, so an error at the start of the query comes from Execute and not
  // from the first Fetch. An empty result is opened too, with rowPending false.
  rc = Step(c);
  if (rc != ERR_SUCCESS) return rc;
  c->resultOpen = true;
  c->rowCount = -1;
  return ERR_SUCCESS;
}

// --- slot 19 ---

ErrorCode ColumnError(SqrCursor* c, ErrorCode code, int column) {
  char text[128];
  const char* name = column < c->skel.resultCount ? c->skel.results[column].name : "?";
  std::snprintf(text, sizeof text, "value of column %d (%.43s) does not fit its description",
                column + 1, name);
  return PostText(&c->prefix.messages, code, text);
}

// Copies rows into a block, one row ahead as Step describes. For five rows and a maximum of 2,
// successive calls return 2, 2, 1 and then 0 rows, the last marking the end.
ErrorCode Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  SqrCursor* c = Cur(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  *rows = RowSet{};
  ErrorList* list = &c->prefix.messages;
  // Type information has no SQLite statement behind it, so it is served before the check for an
  // open result.
  if (c->skel.typeInfo.active) {
    ErrorCode rc = SKL_FetchTypeInfo(kSqrTraits, c, maximum, rows);
    if (rc != ERR_SUCCESS) return Post(list, rc);
    c->rowCount = rows->rowCount;
    return ERR_SUCCESS;
  }
  if (!c->resultOpen) return Post(list, ERR_S1010);
  // An error met after some rows of a block is returned by the call after that block, once. The
  // result stays open, so further calls can go on with the remaining rows.
  if (c->deferred != ERR_SUCCESS) {  // its message is already pending
    ErrorCode rc = c->deferred;
    c->deferred = ERR_SUCCESS;
    c->rowCount = 0;
    return rc;
  }
  c->rowCount = 0;
  // A maximum of 0 also gives the empty set, without using up the waiting row.
  uint16_t n = maximum == 0 || !c->rowPending ? 0 : BlockRows(c, maximum);
  if (n == 0) return ERR_SUCCESS;  // an empty row set: the end of the data
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, n, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return Post(list, rc);
  }
  size_t longBytes = 0;
  uint16_t r = 0;
  while (r < n && c->rowPending) {
    for (int i = 0; i < c->skel.resultCount && rc == ERR_SUCCESS; ++i) {
      rc = sqr_StoreCell(c->stmt, i, rows, r, &longBytes);
      // ERR_S1001 is left out because lack of memory says nothing about the column; it gets its
      // own message below.
      if (rc != ERR_SUCCESS && rc != ERR_S1001) ColumnError(c, rc, i);
    }
    if (rc == ERR_S1001) {
      ERR_Post(list, rc);
      // No memory: the row stays pending for the next fetch; rows before it go out.
      if (r == 0) {
        RS_Free(rows);
        return rc;
      }
      break;
    }
    if (rc != ERR_SUCCESS) {
      // A value that does not fit: the rows before stay delivered; this row's error goes to
      // the caller now when it is the first of the block, else to the next fetch. Either way
      // the row is passed, so the rows after it still come.
      Step(c);
      if (r == 0) {
        RS_Free(rows);
        return rc;
      }
      c->deferred = rc;
      break;
    }
    ++r;
    ++c->delivered;
    rc = Step(c);
    if (rc != ERR_SUCCESS) {
      c->deferred = rc;  // the message is on the cursor; the rows so far go out
      rc = ERR_SUCCESS;
      break;
    }
    // Clearing rowPending ends the data for the client, although the statement may stand on one
    // more row.
    if (c->maxRows > 0 && c->delivered >= c->maxRows) c->rowPending = false;
    // Long cells are counted as they are stored, so the limit is tested after a complete row and a
    // block ended here holds at least one.
    if (longBytes > kBlockBytesBudget) break;
  }
  // The block was allocated for n rows, so the count is cut to those actually stored. A row left
  // half-filled by an error lies beyond it.
  rows->rowCount = r;
  c->rowCount = r;
  return ERR_SUCCESS;
}

// --- slots 21, 22 ---

ErrorCode EndTransaction(ConnHandle handle, const char* sql) {
  SqrConn* conn = Conn(handle);
  if (conn == nullptr) return ERR_S1009;
  if (sqlite3_get_autocommit(conn->db)) return ERR_SUCCESS;  // nothing open
  CloseConnectionResults(conn);
  return Exec(conn, sql, &conn->messages);
}

ErrorCode Commit(ConnHandle handle) {
  return EndTransaction(handle, "COMMIT");
}
ErrorCode Rollback(ConnHandle handle) {
  return EndTransaction(handle, "ROLLBACK");
}

DriverOps MakeOps();

}  // namespace

// The values are matched by position, so their order must follow DriverTraits. Prepare is given
// here with its flags argument, while the slot table uses PrepareSlot, which passes 0.
const DriverTraits kSqrTraits{
    kSqliteProduct,
    &gEnvs,
    &gConns,
    &gCursors,
    &gEnv,
    CloseResult,
    ResetStatement,
    Prepare,
    Execute,
    CursorState,
    kSqrTypeInfo,
    kSqrOpTable,
    kOptionMap,
    sqr_RewriteEscapes,
    kSqrScalarFunctions,
    kSqrConversions,
};

namespace {

DriverOps MakeOps() {
  DriverOps ops{};
  // The skeleton fills the table first, so that the assignments below replace its entries. Calling
  // it later would undo them.
  SkeletonOps<kSqrTraits>::Fill(&ops);
  ops.GetInfo = GetInfo;
  ops.SetOption = SetOption;
  ops.GetErrors = GetErrors;
  ops.Connect = Connect;
  ops.Disconnect = Disconnect;
  ops.Cursor = Cursor;
  ops.FreeCursor = FreeCursor;
  ops.SetCursorName = SetCursorName;
  ops.NativeSql = NativeSql;
  ops.Prepare = PrepareSlot;
  ops.Execute = Execute;
  ops.Fetch = Fetch;
  ops.Commit = Commit;
  ops.Rollback = Rollback;
  CatalogOps<kSqrCatalog>::Fill(&ops);
  return ops;
}

}  // namespace

SqrCursor* sqr_Cursor(CursorHandle cursor) {
  return Cur(cursor);
}

// Chooses a SQLSTATE from the primary code in the low byte: a unique constraint failure, 2067,
// becomes 2067 & 0xFF = 19, SQLITE_CONSTRAINT. SQLITE_ERROR covers many cases, so there the
// English message text decides, and the fallback applies when nothing matches.
ErrorCode sqr_MapError(int rc, const char* message, ErrorCode fallback) {
  const char* m = message != nullptr ? message : "";
  switch (rc & 0xFF) {
    case SQLITE_NOMEM:
      return ERR_S1001;
    case SQLITE_CONSTRAINT:
      return ERR_23000;
    case SQLITE_TOOBIG:
      return ERR_22001;
    case SQLITE_MISMATCH:
      return ERR_22005;
    case SQLITE_RANGE:
      return ERR_07001;
    case SQLITE_READONLY:
    case SQLITE_AUTH:
    case SQLITE_PERM:
      return ERR_42000;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERR_S1T00;
    case SQLITE_INTERRUPT:
      return ERR_S1008;
    case SQLITE_CANTOPEN:
      return ERR_08001;
    case SQLITE_ERROR:
      if (std::strstr(m, "no such table") != nullptr) return ERR_S0002;
      if (std::strstr(m, "no such column") != nullptr) return ERR_S0022;
      if (std::strstr(m, "no such index") != nullptr) return ERR_S0012;
      // "index i already exists" gives ERR_S0011, while "table t already exists" gives ERR_S0001.
      if (std::strstr(m, "already exists") != nullptr)
        return std::strncmp(m, "index", 5) == 0 ? ERR_S0011 : ERR_S0001;
      if (std::strstr(m, "duplicate column") != nullptr) return ERR_S0021;
      return fallback;
    default:
      return fallback;
  }
}

// Must be called straight after the failing call, because SQLite keeps only the latest error of a
// connection. Without a connection the general text for rc is used.
ErrorCode sqr_PostDb(ErrorList* list, sqlite3* db, int rc, ErrorCode fallback) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int native = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  ErrorCode code = sqr_MapError(rc, message, fallback);
  ERR_PostText(list, code, native, message);
  return code;
}

const DriverOps* sqr_Ops() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid.
  static const DriverOps ops = MakeOps();
  return &ops;
}

ErrorCode sqr_InitEngine(DbEngine* engine) {
  ErrorCode rc = DRV_InitEngine(engine, sqr_Ops(), &gCursors);
  // Kept only on success; Cursor and Disconnect pass it on later.
  if (rc == ERR_SUCCESS) gEngine = engine;
  return rc;
}

// Cursors are destroyed before the connections, since their statements belong to them. The tables
// are reset only after the loops, which still walk them.
void sqr_Reset() {
  for (int32_t& a : gAttributes) a = 0;
  uint32_t index = 0;
  void* object = nullptr;
  while (HT_Next(&gCursors, &index, nullptr, &object)) DestroyCursor(object);
  index = 0;
  while (HT_Next(&gConns, &index, nullptr, &object)) {
    auto* conn = static_cast<SqrConn*>(object);
    sqlite3_close_v2(conn->db);
    ERR_Clear(&conn->messages);
    ut_Free(conn);
  }
  HT_Reset(&gCursors);
  HT_Reset(&gConns);
  SKL_ResetEnv(kSqrTraits);
  HT_Reset(&gEnvs);
  gCursorSerial = 0;
  gEngine = nullptr;
}

uint32_t sqr_LiveObjects() {
  return uint32_t{HT_LiveCount(&gEnvs)} + HT_LiveCount(&gConns) + HT_LiveCount(&gCursors);
}

// The text belongs to the cursor and lasts until the statement is reset, for example by the next
// Prepare or by FreeCursor. The caller must not free it.
const char* sqr_StatementText(CursorHandle cursor) {
  SqrCursor* c = Cur(cursor);
  return c != nullptr ? c->prefix.text.nativeText : nullptr;
}

const HandleTable* sqr_CursorTable() {
  return &gCursors;
}

// Ids outside the range are ignored. The driver item itself is left out as well, because GetInfo
// answers it with a constant.
void sqr_SetAttribute(InfoId id, int32_t value) {
  if (id > INFO_ATTR_DRIVER && id <= INFO_ATTR_LOCK_BY_UPDATE) gAttributes[id - INFO_ATTR_DRIVER] = value;
}

}  // namespace vtr
