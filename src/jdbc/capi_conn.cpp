// capi_conn.cpp - the call-interface core's seams, records and handle tables, and its
// connection, statement and option calls; see capi.h.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "jdbc/capi_internal.h"
#include "util/alloc.h"

namespace vtr {
namespace capi {

// Keeps the shared state of the call-interface core, binds it to an ODBC 2 back end and carries
// connections and statements from creation to release. The entry points that take a number look it
// up in the handle tables held here, then call the back end through g.api. A back end must be
// installed before any connect succeeds. Each record remembers the owner set when it was made, and
// CAPI_CloseOwner later collects records by that mark. Statements are dropped before their
// connection, and a connection before its environment.
Core g;

// Without a back end the lookup gives null even for a live handle, so callers that test the record
// need no separate test of g.api before calling through it.
CApiConn* FindConn(uint32_t handle) {
  return g.api ? static_cast<CApiConn*>(HT_Lookup(&g.conns, handle)) : nullptr;
}
CApiStmt* FindStmt(uint32_t handle) {
  return g.api ? static_cast<CApiStmt*>(HT_Lookup(&g.stmts, handle)) : nullptr;
}

}  // namespace capi

namespace {
using namespace capi;

// No constructor runs here: the block is raw until the caller assigns a whole record to it. Null
// when memory runs out; the record is given back with CAPI_Free.
template <class T>
T* NewRecord() {
  return static_cast<T*>(CAPI_Alloc(sizeof(T)));
}

// The connection text in secure mode: the first item beginning with "DSN=" (exact case),
// else "DSN=Default". Empty items are skipped.
std::string_view SecureText(std::string_view text) {
  // "UID=a;DSN=x;PWD=b" gives "DSN=x": everything but the one item is dropped. The result is a
  // view into the caller's text, so that text must outlive it.
  size_t pos = 0;
  // pos may equal the size, which substr accepts as an empty item. After the last item pos is size
  // + 1, which ends the loop before substr could throw.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    if (item.substr(0, 4) == "DSN=") return item;
    pos = end + 1;
  }
  return "DSN=Default";
}

// The caller holds the lock and must not use s afterwards. A record whose back-end statement is
// null is still released in full.
void DropStatement(uint32_t handle, CApiStmt* s) {
  if (s->stmt) g.api->FreeStmt(s->stmt, SQL_DROP);
  s->keptParams = s->keptCols = false;  // gone with the statement
  CAPI_SettleBindings(s);
  CAPI_FreeColDescs(s);
  CAPI_DropCatalogRow(s);
  // The handle leaves the table before the record is freed, so the table never holds a pointer to
  // freed memory.
  HT_Free(&g.stmts, handle);
  CAPI_Free(s);
}

// Expects the lock to be held and a record still in the table. It drops the connection's
// statements whoever owns them, since they cannot outlive it.
void CloseConnection(uint32_t handle, CApiConn* c) {
  // Its statements first: their back-end handles die with the connection, and a later
  // statement could be given the same address by the back end.
  uint32_t index = 0;
  Handle h = 0;
  void* object = nullptr;
  // The walk frees the entry it stands on, so it depends on HT_Next going on from index rather
  // than from the entry just removed.
  while (HT_Next(&g.stmts, &index, &h, &object)) {
    auto* s = static_cast<CApiStmt*>(object);
    if (s->conn == handle) DropStatement(h, s);
  }
  if (!Ok(g.api->Disconnect(c->dbc))) {
    // An open transaction keeps a connection: roll it back and disconnect again.
    g.api->Transact(c->env, c->dbc, SQL_ROLLBACK);
    g.api->Disconnect(c->dbc);
  }
  // ODBC wants the connection handle freed before its environment. The environment can go too
  // because each connection allocates its own.
  g.api->FreeConnect(c->dbc);
  g.api->FreeEnv(c->env);
  HT_Free(&g.conns, handle);
  CAPI_Free(c);
}

// The connection options that carry an integer; the others carry texts or pointers.
bool IntegerConnectOption(int32_t option) {
  // An option not listed counts as not an integer, and CAPI_ConnSetOpt then ignores it. Add an
  // option here only if its value is a plain number.
  switch (option) {
    case SQL_ACCESS_MODE:
    case SQL_AUTOCOMMIT:
    case SQL_LOGIN_TIMEOUT:
    case SQL_OPT_TRACE:
    case SQL_TRANSLATE_OPTION:
    case SQL_TXN_ISOLATION:
    case SQL_ODBC_CURSORS:
    case SQL_PACKET_SIZE:
    case 113:  // SQL_ATTR_CONNECTION_TIMEOUT
      return true;
    default:
      return false;
  }
}

// Maps the core's own option numbers to ODBC ones; any other number is taken as an ODBC option
// already. Setting and reading both go through here, so the two agree.
SQLUSMALLINT ConnectOptionOf(int32_t option) {
  switch (option) {
    case kCapiOptAutoCommit:
      return SQL_AUTOCOMMIT;
    case kCapiOptReadOnly:
      return SQL_ACCESS_MODE;
    case kCapiOptIsolation:
      return SQL_TXN_ISOLATION;
    default:
      return static_cast<SQLUSMALLINT>(option);
  }
}

}  // namespace

// --- seams ------------------------------------------------------------------------------

void CAPI_SetBackEnd(const CallLevelApi* api) {
  // The pointer is kept, not the table behind it, so the table must stay alive while it is
  // installed. Null makes every handle lookup fail.
  g.api = api;
}
const CallLevelApi* CAPI_BackEnd() {
  return g.api;
}

// The library is tried once per process and the outcome remembered: later calls return the same
// table or the same failure. The table is given whole or not at all, so a single missing function
// refuses it. On success why receives null.
const CallLevelApi* CAPI_UnixOdbcApi(const char** why) {
  static CallLevelApi api{};
  static const char* failure = nullptr;
  static bool tried = false;
  if (!tried) {
    tried = true;
    // The library stays loaded, since the table's pointers lead into it. RTLD_LOCAL keeps its
    // symbols from resolving those of other libraries.
    void* lib = ::dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      failure = "libodbc.so.2 cannot be loaded";
    } else {
      // The cast takes its type from the slot, so nothing checks that name and slot belong
      // together: each pair below must match. Only the first failure is recorded.
      auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
        if (!slot && !failure) failure = "libodbc.so.2 lacks an ODBC 2.x function";
      };
      bind(api.AllocConnect, "SQLAllocConnect");
      bind(api.AllocEnv, "SQLAllocEnv");
      bind(api.AllocStmt, "SQLAllocStmt");
      bind(api.BindCol, "SQLBindCol");
      bind(api.Cancel, "SQLCancel");
      bind(api.ColAttributes, "SQLColAttributes");
      bind(api.DescribeCol, "SQLDescribeCol");
      bind(api.Disconnect, "SQLDisconnect");
      bind(api.Error, "SQLError");
      bind(api.ExecDirect, "SQLExecDirect");
      bind(api.Execute, "SQLExecute");
      bind(api.Fetch, "SQLFetch");
      bind(api.FreeConnect, "SQLFreeConnect");
      bind(api.FreeEnv, "SQLFreeEnv");
      bind(api.FreeStmt, "SQLFreeStmt");
      bind(api.GetCursorName, "SQLGetCursorName");
      bind(api.NumResultCols, "SQLNumResultCols");
      bind(api.Prepare, "SQLPrepare");
      bind(api.RowCount, "SQLRowCount");
      bind(api.SetCursorName, "SQLSetCursorName");
      bind(api.Transact, "SQLTransact");
      bind(api.Columns, "SQLColumns");
      bind(api.DriverConnect, "SQLDriverConnect");
      bind(api.GetConnectOption, "SQLGetConnectOption");
      bind(api.GetData, "SQLGetData");
      bind(api.GetInfo, "SQLGetInfo");
      bind(api.GetStmtOption, "SQLGetStmtOption");
      bind(api.GetTypeInfo, "SQLGetTypeInfo");
      bind(api.SetConnectOption, "SQLSetConnectOption");
      bind(api.SetStmtOption, "SQLSetStmtOption");
      bind(api.SpecialColumns, "SQLSpecialColumns");
      bind(api.Statistics, "SQLStatistics");
      bind(api.Tables, "SQLTables");
      bind(api.ColumnPrivileges, "SQLColumnPrivileges");
      bind(api.ExtendedFetch, "SQLExtendedFetch");
      bind(api.ForeignKeys, "SQLForeignKeys");
      bind(api.MoreResults, "SQLMoreResults");
      bind(api.NativeSql, "SQLNativeSql");
      bind(api.PrimaryKeys, "SQLPrimaryKeys");
      bind(api.ProcedureColumns, "SQLProcedureColumns");
      bind(api.Procedures, "SQLProcedures");
      bind(api.SetPos, "SQLSetPos");
      bind(api.TablePrivileges, "SQLTablePrivileges");
      bind(api.BindParameter, "SQLBindParameter");
    }
  }
  if (why) *why = failure;
  return failure ? nullptr : &api;
}

// Null brings back the default allocator. CAPI_Free hands blocks to ut_Free whatever allocator is
// set, so a replacement must return blocks that ut_Free can take.
void CAPI_SetAllocator(CapiAllocFn alloc) {
  g.alloc = alloc;
}

void* CAPI_Alloc(size_t size) {
  return g.alloc ? g.alloc(size) : ut_TryCalloc(1, size);
}

void CAPI_Free(void* block) {
  ut_Free(block);
}

// The text needs no terminating zero, as exactly length bytes are read. With length 0 it may even
// be null, as the data of an empty view can be: memcpy is skipped and the copy is "".
char* CAPI_StrDup(const char* text, size_t length) {
  auto* copy = static_cast<char*>(CAPI_Alloc(length + 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void CAPI_SetLockHooks(CapiLockFn enter, CapiLockFn leave) {
  g.enter = enter;
  g.leave = leave;
}

void CAPI_SetSecureMode(bool on) {
  g.secure = on;
}

// Marks only what is made from now on: connections, statements and kept connect messages. Existing
// records keep their owner.
void CAPI_SetOwner(uint32_t owner) {
  g.owner = owner;
}

void CAPI_CloseOwner(uint32_t owner) {
  Locked lock;
  if (!g.api) return;
  uint32_t index = 0;
  Handle h = 0;
  void* object = nullptr;
  while (HT_Next(&g.conns, &index, &h, &object)) {
    auto* c = static_cast<CApiConn*>(object);
    if (c->owner != owner) continue;
    // The rollback comes before the first disconnect attempt, so the owner's open work is undone
    // even where a back end would let the disconnect through.
    g.api->Transact(c->env, c->dbc, SQL_ROLLBACK);
    CloseConnection(h, c);
  }
  // Statements of the owner on connections of others (a handle is valid for any client).
  index = 0;
  // Statements on the owner's connections went with the first walk, so those dropped here belong
  // to connections that are still open.
  while (HT_Next(&g.stmts, &index, &h, &object)) {
    auto* s = static_cast<CApiStmt*>(object);
    if (s->owner == owner) DropStatement(h, s);
  }
}

uint32_t CAPI_LiveConnections() {
  return HT_LiveCount(&g.conns);
}
uint32_t CAPI_LiveStatements() {
  return HT_LiveCount(&g.stmts);
}

// --- connections ------------------------------------------------------------------------

namespace {

// Keeps the messages of a failed connect for CAPI_ErrorGetErrors(0, 0) (see Core).
void KeepConnectNotes(const CallLevelApi* api, SQLHENV env, SQLHDBC dbc) {
  g.connectOwner = g.owner;
  g.connectNoteCount = g.connectNoteNext = 0;
  // Each call to Error takes one message off the handle, so the loop ends when none is left or the
  // notes are full.
  while (api->Error && g.connectNoteCount < Core::kConnectNotes) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    // The 40 bytes held back cover the prefix: 5 characters of state, up to 11 of a 32-bit number
    // and 4 brackets make 20, so the longest message still fits its note uncut.
    SQLCHAR message[Core::kConnectNoteBytes - 40] = {};
    SQLSMALLINT length = 0;
    if (!Ok(api->Error(env, dbc, nullptr, state, &native, message, sizeof message, &length)))
      break;
    state[5] = '\0';
    message[sizeof message - 1] = '\0';
    std::snprintf(g.connectNotes[g.connectNoteCount++], Core::kConnectNoteBytes, "[%s][%ld]%s",
                  reinterpret_cast<char*>(state), static_cast<long>(native),
                  reinterpret_cast<char*>(message));
  }
}

}  // namespace

// Returns a handle, or 0 with everything allocated on the way released again.
uint32_t CAPI_ConnDriverConnect(const char* text) {
  Locked lock;
  const CallLevelApi* api = g.api;
  if (!api) return 0;
  // Cleared before anything can fail, so messages of an earlier connect are never read as those of
  // this one.
  g.connectNoteCount = g.connectNoteNext = 0;
  SQLHENV env = nullptr;
  if (!Ok(api->AllocEnv(&env))) return 0;
  SQLHDBC dbc = nullptr;
  if (!Ok(api->AllocConnect(env, &dbc))) {
    // The messages live on the handles and must be read before these are freed; the same order
    // holds at the end of the function.
    KeepConnectNotes(api, env, nullptr);
    api->FreeEnv(env);
    return 0;
  }
  std::string_view given = text ? text : "";
  std::string_view chosen = g.secure ? SecureText(given) : given;
  // The back end gets its own copy, zero-terminated (the client's text is never written).
  char* in = CAPI_StrDup(chosen.data(), chosen.size());
  SQLCHAR out[257] = {};
  SQLSMALLINT outLength = 0;
  // A failed copy becomes SQL_ERROR, so it takes the same release path as a refused connect.
  SQLRETURN rc = in ? api->DriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in), SQL_NTS,
                                         out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT)
                    : SQL_ERROR;
  if (in) {
    // The text can carry a password. explicit_bzero is used because a plain memset just before a
    // free may be optimized away.
    explicit_bzero(in, chosen.size());
    CAPI_Free(in);
  }
  explicit_bzero(out, sizeof out);  // the completed text holds the password
  CApiConn* c = Ok(rc) ? NewRecord<CApiConn>() : nullptr;
  Handle h = 0;
  if (c) {
    *c = CApiConn{env, dbc, g.owner};
    // The only successful exit: the table entry now holds the record, and the record the two
    // back-end handles. If no handle can be had, the open connection must be disconnected before
    // it is freed below.
    if (HT_Alloc(&g.conns, &h, c) == ERR_SUCCESS) return h;
    CAPI_Free(c);
    api->Disconnect(dbc);
  }
  if (!Ok(rc)) KeepConnectNotes(api, env, dbc);
  api->FreeConnect(dbc);
  api->FreeEnv(env);
  return 0;
}

void CAPI_ConnClose(uint32_t conn) {
  Locked lock;
  if (CApiConn* c = FindConn(conn)) CloseConnection(conn, c);
}

uint32_t CAPI_ConnCreateStatement(uint32_t conn) {
  Locked lock;
  CApiConn* c = FindConn(conn);
  if (!c) return 0;
  SQLHSTMT stmt = nullptr;
  if (!Ok(g.api->AllocStmt(c->dbc, &stmt))) return 0;
  CApiStmt* s = NewRecord<CApiStmt>();
  Handle h = 0;
  if (s) {
    *s = CApiStmt{};
    s->conn = conn;
    s->dbc = c->dbc;
    s->stmt = stmt;
    s->rowsetSize = 1;
    // The owner is the current caller, who may differ from the connection's owner; hence the
    // second walk in CAPI_CloseOwner.
    s->owner = g.owner;
    if (HT_Alloc(&g.stmts, &h, s) == ERR_SUCCESS) return h;
    CAPI_Free(s);
  }
  g.api->FreeStmt(stmt, SQL_DROP);
  return 0;
}

// The caller owns the returned text. Null stands for a bad handle, a null statement text, a
// refusal by the back end and a result too long for the buffer.
char* CAPI_ConnNativeSQL(uint32_t conn, const char* sql) {
  Locked lock;
  CApiConn* c = FindConn(conn);
  if (!c || !sql) return nullptr;
  SQLHSTMT scratch = nullptr;
  if (!Ok(g.api->AllocStmt(c->dbc, &scratch))) return nullptr;
  auto* buffer = static_cast<char*>(CAPI_Alloc(kCapiNativeSqlBytes));
  char* answer = nullptr;
  if (buffer) {
    SQLINTEGER length = 0;
    SQLRETURN rc = g.api->NativeSql(c->dbc, (SQLCHAR*)sql, SQL_NTS,
                                    reinterpret_cast<SQLCHAR*>(buffer),
                                    static_cast<SQLINTEGER>(kCapiNativeSqlBytes), &length);
    buffer[kCapiNativeSqlBytes - 1] = '\0';
    // A text the buffer could not hold whole is no translation: absent, never cut.
    const bool whole = length >= 0 && static_cast<size_t>(length) < kCapiNativeSqlBytes &&
                       std::strlen(buffer) == static_cast<size_t>(length);
    if (Ok(rc) && whole)
      answer = buffer;
    else
      CAPI_Free(buffer);
  }
  // The scratch statement is dropped on every path once allocated, including when the buffer could
  // not be had.
  g.api->FreeStmt(scratch, SQL_DROP);
  return answer;
}

void CAPI_ConnTransact(uint32_t conn, int32_t commit) {
  Locked lock;
  if (CApiConn* c = FindConn(conn))
    g.api->Transact(c->env, c->dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
}

void CAPI_ConnSetOpt(uint32_t conn, int32_t option, int32_t value) {
  Locked lock;
  CApiConn* c = FindConn(conn);
  if (!c) return;
  // Going through uint32_t stops sign extension: -1 is passed as 4294967295, not as a 64-bit value
  // with all bits set.
  SQLULEN v = static_cast<SQLULEN>(static_cast<uint32_t>(value));
  switch (option) {
    case kCapiOptAutoCommit:
      v = value ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
      break;
    case kCapiOptReadOnly:
      v = value ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE;
      break;
    case kCapiOptIsolation:
      break;
    default:
      // A text or pointer option would make the back end dereference the client's number.
      if (!IntegerConnectOption(option)) return;
      break;
  }
  g.api->SetConnectOption(c->dbc, ConnectOptionOf(option), v);
}

int32_t CAPI_ConnGetOpt(uint32_t conn, int32_t option) {
  // These are answered before the lock and the lookup, so they succeed for any handle and without
  // a back end.
  if (option == 2001 || option == 2003 || option == 2004) return 3;
  if (option == 2002) return 4;
  Locked lock;
  CApiConn* c = FindConn(conn);
  if (!c) return -1;
  const SQLUSMALLINT code = ConnectOptionOf(option);
  if (code == SQL_CURRENT_QUALIFIER || code == SQL_OPT_TRACEFILE || code == SQL_TRANSLATE_DLL)
    return -1;  // texts, not numbers
  // A driver may write a text or a pointer-sized value whatever the option: room for both.
  alignas(8) unsigned char area[SQL_MAX_OPTION_STRING_LENGTH + 8] = {};
  if (!Ok(g.api->GetConnectOption(c->dbc, code, area))) return -1;
  // The area starts zeroed, so on a little-endian machine a driver that writes only 4 bytes still
  // yields its number: a 32-bit 1 reads as 1 in 64 bits.
  SQLULEN value = 0;
  std::memcpy(&value, area, sizeof value);
  return Clamp32(value);
}

// --- statements -------------------------------------------------------------------------

void CAPI_StmtClose(uint32_t stmt) {
  Locked lock;
  if (CApiStmt* s = FindStmt(stmt)) DropStatement(stmt, s);
}

int32_t CAPI_StmtGetInteger(uint32_t stmt, int32_t option) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  // The range test keeps the cast from changing the option: 65536 would otherwise be asked for as
  // option 0.
  if (!s || option < 0 || option > UINT16_MAX) return -1;
  // Options 1, 3, 8 and 9 are pointer-sized: the whole SQLULEN, zeroed first.
  SQLULEN value = 0;
  if (!Ok(g.api->GetStmtOption(s->stmt, static_cast<SQLUSMALLINT>(option), &value))) return -1;
  return Clamp32(value);
}

// Returns the back end's own success code, so a success with information stays distinct from a
// plain one, or -1 when the option is refused here or by the back end.
int32_t CAPI_StmtSetInteger(uint32_t stmt, int32_t option, int32_t value) {
  Locked lock;
  CApiStmt* s = FindStmt(stmt);
  if (!s) return -1;
  // Only the ODBC 2 statement options, which are all counts or switches; row-wise binding
  // would make bound columns run past their buffers.
  if (option < SQL_QUERY_TIMEOUT || option > SQL_USE_BOOKMARKS || value < 0) return -1;
  if (option == SQL_BIND_TYPE && value != SQL_BIND_BY_COLUMN) return -1;
  if (option == SQL_ROWSET_SIZE && (value < 1 || value > kCapiMaxRowsetSize)) return -1;
  // Settled only after all checks have passed, so a refused option leaves the current bindings as
  // they were.
  CAPI_SettleBindings(s);  // columns bound for an earlier row set go first
  SQLRETURN rc = g.api->SetStmtOption(s->stmt, static_cast<SQLUSMALLINT>(option),
                                      static_cast<SQLULEN>(value));
  if (!Ok(rc)) return -1;
  if (option == SQL_ROWSET_SIZE) {
    // The driver may have chosen another size (01S02): the arrays follow the one in force.
    SQLULEN effective = 0;
    // Asked for 100 rows, a driver may settle on 50, and 50 is then recorded. If it cannot say, or
    // names a size outside 1 to kCapiMaxRowsetSize, the requested value is used, which was already
    // checked against that range.
    if (Ok(g.api->GetStmtOption(s->stmt, SQL_ROWSET_SIZE, &effective)) && effective >= 1 &&
        effective <= static_cast<SQLULEN>(kCapiMaxRowsetSize))
      s->rowsetSize = static_cast<int32_t>(effective);
    else
      s->rowsetSize = value;
  }
  return rc;
}

}  // namespace vtr
