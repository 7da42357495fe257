// odbc_info.cpp - information items and options of the ODBC back end (odbc_GetInfo,
// odbc_SetOption).
//
// Items are answered by the level of their InfoId: environment, connection (agent
// attributes, connection options, SQLGetInfo items) and statement (row count, statement
// options). Integer answers from ODBC are read into a zeroed 8-byte buffer (the driver may
// write 16, 32 or 64 bits) and handed out as 32-bit values; text answers are read whole into
// a buffer at least as large as the caller's (up to the largest length SQLGetInfo takes,
// kOdbcInfoTextMax), then copied out, and a text that does not fit answers 19. Values set
// through ODBC are widened without sign.
#include <cstring>
#include <span>
#include <string>

#include "driver/options.h"
#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"

namespace vtr {
namespace {

// Smallest buffer InfoText starts with, and the room ConnInfo gives the current qualifier.
constexpr size_t kOptionTextBuffer = 1024;
// Largest rowset StmtSet accepts; a bigger request is lowered to this and answered with ERR_01S02.
constexpr int32_t kMaxRowsetSize = 100;

// Statement options negotiated against SQL_SCROLL_CONCURRENCY / SQL_SCROLL_OPTIONS.
constexpr int32_t kConcurrencyFallbacks[] = {SQL_CONCUR_LOCK,
                                             SQL_CONCUR_ROWVER,
                                             SQL_CONCUR_ROWVER,
                                             SQL_CONCUR_VALUES,
                                             SQL_CONCUR_VALUES,
                                             SQL_CONCUR_READ_ONLY,
                                             OPT_END};
// Each capability bit of the SQL_SCROLL_CONCURRENCY mask is followed by the SQL_CONCURRENCY value
// it stands for. The order within a pair matters, and OPT_END closes the list.
constexpr int32_t kConcurrencyPairs[] = {
    SQL_SCCO_READ_ONLY,  SQL_CONCUR_READ_ONLY, SQL_SCCO_LOCK,
    SQL_CONCUR_LOCK,     SQL_SCCO_OPT_ROWVER,  SQL_CONCUR_ROWVER,
    SQL_SCCO_OPT_VALUES, SQL_CONCUR_VALUES,    OPT_END};
// Laid out in twos, a value and then the one to fall back to: dynamic and static both lead to
// keyset-driven, and keyset-driven leads to forward-only.
constexpr int32_t kCursorFallbacks[] = {SQL_CURSOR_DYNAMIC,
                                        SQL_CURSOR_KEYSET_DRIVEN,
                                        SQL_CURSOR_STATIC,
                                        SQL_CURSOR_KEYSET_DRIVEN,
                                        SQL_CURSOR_KEYSET_DRIVEN,
                                        SQL_CURSOR_FORWARD_ONLY,
                                        OPT_END};
constexpr int32_t kCursorPairs[] = {SQL_SO_FORWARD_ONLY,
                                    SQL_CURSOR_FORWARD_ONLY,
                                    SQL_SO_KEYSET_DRIVEN,
                                    SQL_CURSOR_KEYSET_DRIVEN,
                                    SQL_SO_DYNAMIC,
                                    SQL_CURSOR_DYNAMIC,
                                    SQL_SO_STATIC,
                                    SQL_CURSOR_STATIC,
                                    OPT_END};
// Ties each negotiable statement option to the information item that tells what is supported, with
// its fallback and pair lists. StmtSet hands the whole array to OPT_Negotiate, the closing
// all-zero row included.
constexpr OptionValueMap kOptionMap[] = {
    {SQL_CONCURRENCY, SQL_SCROLL_CONCURRENCY, kConcurrencyFallbacks, kConcurrencyPairs},
    {SQL_CURSOR_TYPE, SQL_SCROLL_OPTIONS, kCursorFallbacks, kCursorPairs},
    {0, 0, {}, {}},
};

// Fixed answers of SQLGetInfo items that the cursor layer serves.
struct FixedItem {
  uint16_t item;
  int32_t value;
};
// ConnInfo searches this table before it asks the driver, so an item listed here never reaches
// SQLGetInfo.
constexpr FixedItem kFixedItems[] = {
    {SQL_FETCH_DIRECTION, 191}, {SQL_SCROLL_CONCURRENCY, 9}, {SQL_SCROLL_OPTIONS, 3},
    {SQL_LOCK_TYPES, 0},        {SQL_POS_OPERATIONS, 31},    {SQL_BOOKMARK_PERSISTENCE, 74},
};

// Items whose answers are the driver manager's own handles: nothing a remote client can use.
bool IsHandleItem(uint16_t item) {
  return item == SQL_DRIVER_HDBC || item == SQL_DRIVER_HENV || item == SQL_DRIVER_HSTMT ||
         item == SQL_DRIVER_HLIB;
}

// The room is checked before anything is written: a buffer under 4 bytes answers ERR_S1009 and
// stays untouched. Unlike PutText, this posts no message. outLength may be null.
ErrorCode PutInt(void* buffer, uint16_t length, uint16_t* outLength, int32_t value) {
  if (length < 4) return ERR_S1009;
  INFO_PutInt(buffer, value);
  if (outLength != nullptr) *outLength = 4;
  return ERR_SUCCESS;
}

// A nonzero result of ut_StrCopyOut means the text did not fit. The message is posted here to the
// caller's list, so callers just return the code and must not post it a second time.
ErrorCode PutText(ErrorList* list, void* buffer, uint16_t length, uint16_t* outLength,
                  const char* text) {
  if (ut_StrCopyOut(text, static_cast<char*>(buffer), length, outLength) != 0) {
    odbc_Post(list, ERR_S1004);
    return ERR_S1004;
  }
  return ERR_SUCCESS;
}

// Copies the first four bytes as they lie in memory instead of converting the number. On a
// little-endian host this gives the right value whether the driver wrote 2, 4 or 8 bytes, provided
// the array was zeroed first: a 16-bit 5 leaves 05 00 00 00 and reads as 5. A 16-bit answer is not
// sign-extended, so 0xFFFF reads as 65535.
int32_t Low32(const SQLULEN (&value)[2]) {
  int32_t v;
  std::memcpy(&v, &value[0], 4);
  return v;
}

// A text SQLGetInfo item, read whole. SQLGetInfo takes its buffer length as a SQLSMALLINT,
// so at most kOdbcInfoTextMax bytes are asked for, however large the caller's buffer is; a
// text the data source cuts at that size is handed out cut, with 19.
ErrorCode InfoText(OdbcConn* conn, uint16_t item, void* buffer, uint16_t length,
                   uint16_t* outLength) {
  const OdbcApi& api = odbc_A();
  // The driver gets at least kOptionTextBuffer bytes even when the caller offers fewer, so a short
  // caller buffer does not cause a second call: a length of 200 still asks with 1024.
  size_t size = length > kOptionTextBuffer ? length : kOptionTextBuffer;
  if (size > kOdbcInfoTextMax) size = kOdbcInfoTextMax;
  std::string text(size, '\0');
  SQLSMALLINT got = 0;
  ErrorCode rc = odbc_CheckConn(
      conn, "SQLGetInfo",
      api.GetInfo(conn->hdbc, item, text.data(), static_cast<SQLSMALLINT>(size), &got));
  if (rc != ERR_SUCCESS) return rc;
  // SQLGetInfo reports the full text length without the terminator, so a length equal to the
  // buffer size already means a cut. With size 1024 and got 1024, only 1023 characters came, and
  // the second call asks with 1025. A negative length passes as not cut.
  if (got >= 0 && static_cast<size_t>(got) >= size) {
    // Cut by the data source: ask again with room for all of it, when there is more room.
    size_t whole = static_cast<size_t>(got) + 1;
    if (whole > kOdbcInfoTextMax) whole = kOdbcInfoTextMax;
    // When the first call already had the largest buffer there is nothing to gain from a second
    // one, and the cut text goes on to the check below.
    if (whole > size) {
      size = whole;
      text.assign(size, '\0');
      rc = odbc_CheckConn(
          conn, "SQLGetInfo",
          api.GetInfo(conn->hdbc, item, text.data(), static_cast<SQLSMALLINT>(size), &got));
      if (rc != ERR_SUCCESS) return rc;
    }
  }
  // Ends the string inside the buffer whatever the driver wrote, since the copies below read it as
  // a C string.
  text.back() = '\0';
  if (got >= 0 && static_cast<size_t>(got) >= size) {
    // Still cut: hand out what came and say so.
    ut_StrCopyOut(text.c_str(), static_cast<char*>(buffer), length, outLength);
    // Posted whether or not the shortened text fitted the caller's buffer, which is why the result
    // of the copy above is not looked at.
    odbc_Post(&conn->messages, ERR_S1004);
    return ERR_S1004;
  }
  return PutText(&conn->messages, buffer, length, outLength, text.c_str());
}

// Expects a non-null buffer, which odbc_GetInfo checks. The agent class is answered from local
// state alone, the option class asks the driver for the three options it knows, and the ODBC class
// passes on to SQLGetInfo whatever is not settled before that call.
ErrorCode ConnInfo(OdbcConn* conn, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  const OdbcApi& api = odbc_A();
  switch (INFO_Class(id)) {
    case INFO_CLASS_AGENT:
      if (id == INFO_ATTR_BIND_REQUIRED || id == INFO_ATTR_SCROLLABLE) {
        return PutInt(buffer, length, outLength, 1);
      }
      // Without lockByUpdate the item falls through to ERR_IM001 rather than answering 0.
      if (id == INFO_ATTR_LOCK_BY_UPDATE && odbc_State().variant.lockByUpdate) {
        return PutInt(buffer, length, outLength, 1);
      }
      // The MoreResults entry of the driver table may be null; the answer tells the client whether
      // the call exists.
      if (id == INFO_ATTR_MORE_RESULTS) {
        return PutInt(buffer, length, outLength, odbc_A().MoreResults != nullptr ? 1 : 0);
      }
      if (id == INFO_ATTR_WIDEN_CHAR_PARAMS ||
          id == INFO_ATTR_OUTPUT_ON_DEMAND) {
        return PutInt(buffer, length, outLength, 0);
      }
      return ERR_IM001;
    case INFO_CLASS_OPTION: {
      if (id == INFO_CURRENT_QUALIFIER) {
        char text[kOptionTextBuffer + 1] = {};
        ErrorCode rc =
            odbc_CheckConn(conn, "SQLGetConnectOption(CURRENT_QUALIFIER)",
                           api.GetConnectOption(conn->hdbc, SQL_CURRENT_QUALIFIER, text));
        if (rc != ERR_SUCCESS) return rc;
        // The array is one byte longer than kOptionTextBuffer, and this spare byte keeps the text
        // terminated for PutText.
        text[kOptionTextBuffer] = '\0';
        return PutText(&conn->messages, buffer, length, outLength, text);
      }
      SQLUSMALLINT option = 0;
      if (id == INFO_OPT_AUTOCOMMIT) option = SQL_AUTOCOMMIT;
      if (id == INFO_OPT_ACCESS_MODE) option = SQL_ACCESS_MODE;
      // Zero is neither of the two ODBC option numbers, so it marks an id that matched nothing
      // above.
      if (option == 0) return ERR_IM001;
      SQLULEN value[2] = {0, 0};
      ErrorCode rc = odbc_CheckConn(conn, "SQLGetConnectOption",
                                    api.GetConnectOption(conn->hdbc, option, value));
      if (rc != ERR_SUCCESS) return rc;
      return PutInt(buffer, length, outLength, Low32(value));
    }
    case INFO_CLASS_ODBC: {
      uint16_t item = static_cast<uint16_t>(INFO_Item(id));
      for (const FixedItem& f : kFixedItems) {
        if (f.item == item) {
          // These items are integers; asking for one as text is refused instead of being passed to
          // the driver.
          if (INFO_Kind(id) != INFO_KIND_INT) return ERR_IM001;
          // The concurrency mask depends on the variant in use, so for that item the table row
          // only makes the match and its value is not handed out.
          return PutInt(buffer, length, outLength,
                        item == SQL_SCROLL_CONCURRENCY ? odbc_State().variant.scrollConcurrency
                                                       : f.value);
        }
      }
      // A connection the broker made read-only is one, whatever the data source says.
      if (item == SQL_DATA_SOURCE_READ_ONLY && conn->readOnly && INFO_Kind(id) == INFO_KIND_TEXT)
        return PutText(&conn->messages, buffer, length, outLength, "Y");
      if (INFO_Kind(id) == INFO_KIND_TEXT) return InfoText(conn, item, buffer, length, outLength);
      if (INFO_Kind(id) != INFO_KIND_INT) return ERR_IM001;
      // Has to come before the SQLGetInfo call, or part of a handle value would be sent to the
      // client as a number.
      if (IsHandleItem(item)) return ERR_IM001;
      SQLULEN value[2] = {0, 0};
      SQLSMALLINT got = 0;
      ErrorCode rc = odbc_CheckConn(
          conn, "SQLGetInfo",
          api.GetInfo(conn->hdbc, item, value, static_cast<SQLSMALLINT>(sizeof value[0]), &got));
      if (rc != ERR_SUCCESS) return rc;
      return PutInt(buffer, length, outLength, Low32(value));
    }
    default:
      return ERR_IM001;
  }
}

// Expects a non-null buffer, as ConnInfo does. Cursor settings are answered from the statement's
// own ScrollOptions, the ones StmtSet changes; only the row count, the timeout, the scan option
// and the maximum length ask the driver.
ErrorCode StmtInfo(OdbcStmt* stmt, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  const OdbcApi& api = odbc_A();
  if (id == INFO_ROW_COUNT) {
    // Starts at -1, the value ODBC uses for an unknown row count, so a driver that leaves it alone
    // is treated like one that does not know.
    SQLLEN count = -1;
    SQLRETURN r = api.RowCount(stmt->hstmt, &count);
    if ((r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) || count == -1) {
      if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
        // The result is dropped on purpose of the flow here: a failed SQLRowCount does not fail
        // the request, which answers with the rows fetched so far.
        odbc_Check(stmt->henv, stmt->hdbc, stmt->hstmt, nullptr, nullptr, r);
      }
      count = stmt->rowsFetched;
    }
    // SQLLEN can be 64 bits wide while the answer is 32, so the count is held at the limit instead
    // of wrapping: 3000000000 is answered as 2147483647.
    if (count > INT32_MAX) count = INT32_MAX;
    if (count < INT32_MIN) count = INT32_MIN;
    return PutInt(buffer, length, outLength, static_cast<int32_t>(count));
  }
  // Everything above the low 16 bits must match the statement option prefix; the low 16 bits then
  // select the ODBC option in the switch.
  if ((id & 0xFFFF0000u) != INFO_StmtOption(0)) return ERR_IM001;
  const ScrollOptions& sc = stmt->prefix.scroll;
  switch (INFO_Item(id)) {
    case SQL_QUERY_TIMEOUT:
    case SQL_NOSCAN:
    case SQL_MAX_LENGTH: {
      SQLULEN value[2] = {0, 0};
      ErrorCode rc = odbc_CheckStmt(
          stmt, "SQLGetStmtOption",
          api.GetStmtOption(stmt->hstmt, static_cast<SQLUSMALLINT>(INFO_Item(id)), value));
      if (rc != ERR_SUCCESS) return rc;
      return PutInt(buffer, length, outLength, Low32(value));
    }
    case SQL_MAX_ROWS:
      return PutInt(buffer, length, outLength, odbc_RowLimit(stmt));
    // Fixed at 0; for SQL_ASYNC_ENABLE this agrees with StmtSet, which takes no other value.
    case SQL_ASYNC_ENABLE:
    case SQL_ROW_NUMBER:
      return PutInt(buffer, length, outLength, 0);
    case SQL_BIND_TYPE:
      return ERR_IM001;
    case SQL_CURSOR_TYPE:
      return PutInt(buffer, length, outLength, sc.cursorType);
    case SQL_CONCURRENCY:
      return PutInt(buffer, length, outLength, sc.concurrency);
    case SQL_KEYSET_SIZE:
      return PutInt(buffer, length, outLength, sc.keysetSize);
    case SQL_ROWSET_SIZE:
      return PutInt(buffer, length, outLength, sc.rowsetSize);
    case SQL_SIMULATE_CURSOR:
      return PutInt(buffer, length, outLength, sc.simulateCursor);
    case SQL_RETRIEVE_DATA:
      return PutInt(buffer, length, outLength, sc.retrieveData);
    case SQL_USE_BOOKMARKS:
      return PutInt(buffer, length, outLength, sc.useBookmarks);
    case SQL_GET_BOOKMARK:
      return ERR_S1C00;
    default:
      return ERR_IM001;
  }
}

// The step through uint32_t prevents sign extension where SQLULEN has 64 bits: -1 becomes
// 4294967295, not a number with all 64 bits set.
SQLULEN Widen(int32_t v) {
  return static_cast<SQLULEN>(static_cast<uint32_t>(v));
}

// Expects a non-null value, which odbc_SetOption checks.
ErrorCode ConnSet(OdbcConn* conn, InfoId id, const void* value) {
  const OdbcApi& api = odbc_A();
  if (id == INFO_CURRENT_QUALIFIER) {
    const char* text = static_cast<const char*>(value);
    // SQLSetConnectOption has one integer argument for every kind of option, so a text travels as
    // its address.
    return odbc_CheckConn(conn, "SQLSetConnectOption(CURRENT_QUALIFIER)",
                          api.SetConnectOption(conn->hdbc, SQL_CURRENT_QUALIFIER,
                                               reinterpret_cast<SQLULEN>(text ? text : "")));
  }
  if (id == INFO_OPT_AUTOCOMMIT || id == INFO_OPT_ACCESS_MODE) {
    bool on = INFO_GetInt(value) != 0;
    SQLUSMALLINT option = id == INFO_OPT_AUTOCOMMIT ? SQL_AUTOCOMMIT : SQL_ACCESS_MODE;
    // A connection the broker made read-only stays so: its data source keeps the mode.
    if (option == SQL_ACCESS_MODE && conn->readOnly && !on) return ERR_01S02;
    ErrorCode rc = odbc_CheckConn(conn, "SQLSetConnectOption",
                                  api.SetConnectOption(conn->hdbc, option, on ? 1 : 0));
    // The connection's own record of the mode changes only after the driver has accepted it; a
    // failed call leaves the old one in place.
    if (rc == ERR_SUCCESS && option == SQL_ACCESS_MODE) conn->accessReadOnly = on;
    return rc;
  }
  return ERR_S1C00;
}

// Most cursor settings are only stored in the statement's ScrollOptions, where StmtInfo reads them
// back. Answering ERR_01S02 means that the request was taken with another value than the one asked
// for.
ErrorCode StmtSet(OdbcStmt* stmt, InfoId id, const void* value) {
  const OdbcApi& api = odbc_A();
  if ((id & 0xFFFF0000u) != INFO_StmtOption(0)) return ERR_S1C00;
  int32_t v = INFO_GetInt(value);
  ScrollOptions& sc = stmt->prefix.scroll;
  switch (INFO_Item(id)) {
    case SQL_QUERY_TIMEOUT:
    case SQL_NOSCAN:
      return odbc_CheckStmt(
          stmt, "SQLSetStmtOption",
          api.SetStmtOption(stmt->hstmt, static_cast<SQLUSMALLINT>(INFO_Item(id)), Widen(v)));
    case SQL_MAX_ROWS: {
      // The client's own number is kept even when the agent's limit is tighter. With an agent
      // limit of 1000, a request for 500 succeeds, while 5000 or 0 (no limit) answers ERR_01S02.
      // An agent limit of 0 or less skips the comparison.
      stmt->maxRows = v;
      int32_t agent = odbc_Settings().maxRows;
      if (agent > 0 && (v == 0 || v > agent)) return ERR_01S02;
      return ERR_SUCCESS;
    }
    case SQL_MAX_LENGTH: {
      SQLRETURN r = api.SetStmtOption(stmt->hstmt, SQL_MAX_LENGTH, Widen(v));
      // A variant that keeps no maximum length passes the option to the data source only.
      if (!odbc_State().variant.queryMaxLength)
        return odbc_CheckStmt(stmt, "SQLSetStmtOption(MAX_LENGTH)", r);
      if (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
        // Called for its handling of the driver's messages only; success with information still
        // answers ERR_SUCCESS.
        odbc_CheckStmt(stmt, "SQLSetStmtOption(MAX_LENGTH)", r);
        stmt->maxLength = static_cast<uint32_t>(v);
        return ERR_SUCCESS;
      }
      // The failure is collected before the next call on this handle, because an ODBC call
      // discards the diagnostics of the one before it.
      ErrorCode rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(MAX_LENGTH)", r);
      SQLULEN now[2] = {0, 0};
      SQLRETURN g = api.GetStmtOption(stmt->hstmt, SQL_MAX_LENGTH, now);
      // After a refusal the record follows what the data source says is in force, or 0 when that
      // cannot be read either.
      stmt->maxLength = (g == SQL_SUCCESS || g == SQL_SUCCESS_WITH_INFO) ? now[0] : 0;
      return rc;
    }
    case SQL_ASYNC_ENABLE:
      return v != 0 ? ERR_01S02 : ERR_SUCCESS;
    case SQL_BIND_TYPE:
      return ERR_S1C00;
    case SQL_CURSOR_TYPE:
    case SQL_CONCURRENCY: {
      int32_t option = static_cast<int32_t>(INFO_Item(id));
      // v goes in as the wanted value and is read back afterwards, so with ERR_01S02 the field
      // below receives the negotiated value. With other codes nothing is stored here.
      ErrorCode rc = OPT_Negotiate(&sc, std::span<const OptionValueMap>(kOptionMap), option, &v);
      if (rc == ERR_SUCCESS || rc == ERR_01S02) {
        (option == SQL_CURSOR_TYPE ? sc.cursorType : sc.concurrency) = v;
        // The DB2 interface's own concurrency is always 2 (lock); the cursor layer keeps
        // what was negotiated. The answer is that call's.
        if (option == SQL_CONCURRENCY && odbc_State().variant.concurrencyAtSource) {
          return odbc_CheckStmt(stmt, "SQLSetStmtOption(CONCURRENCY)",
                                api.SetStmtOption(stmt->hstmt, SQL_CONCURRENCY, SQL_CONCUR_LOCK));
        }
      }
      return rc;
    }
    case SQL_KEYSET_SIZE:
      // The keyset size is reset to 0 whatever was asked; a nonzero request learns of it through
      // ERR_01S02.
      sc.keysetSize = 0;
      return v != 0 ? ERR_01S02 : ERR_SUCCESS;
    case SQL_ROWSET_SIZE: {
      ErrorCode rc = ERR_SUCCESS;
      // Too large is lowered, too small is refused: 250 becomes 100 with ERR_01S02, while 0 or a
      // negative number answers ERR_S1009 and leaves the old rowset size and state alone.
      if (v > kMaxRowsetSize) {
        v = kMaxRowsetSize;
        rc = ERR_01S02;
      }
      if (v < 1) return ERR_S1009;
      sc.rowsetSize = v;
      // Set on each accepted request, even when the size is the same as before.
      sc.state |= SC_STATE_ROWSET_CHANGED;
      return rc;
    }
    case SQL_SIMULATE_CURSOR:
      sc.simulateCursor = v;
      return ERR_SUCCESS;
    case SQL_RETRIEVE_DATA:
      sc.retrieveData = v;
      return ERR_SUCCESS;
    case SQL_USE_BOOKMARKS:
      sc.useBookmarks = v;
      return ERR_SUCCESS;
    default:
      return ERR_S1C00;
  }
}

}  // namespace

ErrorCode odbc_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  // Cleared before any check, so a request refused early reports a length of 0.
  if (outLength != nullptr) *outLength = 0;
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      // The environment level has no items, but the handle is still looked up so that a bad one
      // answers ERR_S1009 and not ERR_IM001.
      return odbc_LookupEnv(h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      OdbcConn* conn = odbc_LookupConn(h);
      if (conn == nullptr || buffer == nullptr) return ERR_S1009;
      return ConnInfo(conn, id, buffer, length, outLength);
    }
    case INFO_LEVEL_STMT: {
      OdbcStmt* stmt = odbc_LookupStmt(h);
      if (stmt == nullptr || buffer == nullptr) return ERR_S1009;
      return StmtInfo(stmt, id, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

// Handle and value are checked here, before ConnSet and StmtSet read the value. A known level with
// an option that cannot be set answers ERR_S1C00; an unknown level answers ERR_IM001.
ErrorCode odbc_SetOption(Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return odbc_LookupEnv(h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      OdbcConn* conn = odbc_LookupConn(h);
      if (conn == nullptr) return ERR_S1009;
      if (value == nullptr) return ERR_S1009;
      return ConnSet(conn, id, value);
    }
    case INFO_LEVEL_STMT: {
      OdbcStmt* stmt = odbc_LookupStmt(h);
      if (stmt == nullptr) return ERR_S1009;
      if (value == nullptr) return ERR_S1009;
      return StmtSet(stmt, id, value);
    }
    default:
      return ERR_IM001;
  }
}

}  // namespace vtr
