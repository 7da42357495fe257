// objects.cpp - the client objects, their handle tables and queues; see objects.h.
#include "client/objects.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <type_traits>

#include "client/session.h"
#include "client/trace.h"
#include "driver/errors.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// Keeps the client's environments, connections and statements as linked records, each also
// reachable through a handle table, and drives the server side of them through the engine's
// operations. Control runs from EnvrOpen to ConnAlloc, ConnOpen and StmtAlloc; teardown goes the
// other way, children before parents, because a statement uses its connection's engine and a
// connection its environment's list. Errors stay in the record's error field, while message texts
// wait in its queue until popped. The FromHandle lookups clear that field, so each call starts
// without an old code. The lists, tables and library-wide settings hang off one shared state
// record.
struct ClientState {
  Envr* envs = nullptr;
  // Numbers environments in the order they were opened; ClientShutdown does not set it back.
  uint32_t envCounter = 0;
  HandleTable envTable{};
  HandleTable connTable{};
  HandleTable stmtTable{};
  // Tells a value of 0 that was set from one that was never set.
  bool quietSet = false;
  SQLULEN quietValue = 0;
  // Survives ClientShutdown, so new connections can be opened afterwards without registering it
  // again.
  ClientDriverInit driverInit = nullptr;
};
ClientState g;

// A zeroed, value-initialised record from the non-exiting allocator (records here are
// trivially destructible: they are released with ut_Free).
template <class T>
T* TryNew() {
  static_assert(std::is_trivially_destructible_v<T>);
  void* p = ut_TryCalloc(1, sizeof(T));
  return p ? new (p) T{} : nullptr;
}

// Overwrites the text before releasing it. explicit_bzero is used because a plain memset just
// before a free may be optimised away.
void WipeFree(char** text) {
  if (*text) {
    explicit_bzero(*text, std::strlen(*text));
    ut_Free(*text);
  }
  *text = nullptr;
}

void FreeText(char** text) {
  ut_Free(*text);
  *text = nullptr;
}

// --- message queues ---

void QueueAdd(MsgQueue* queue, const char* text, int32_t native) {
  // Without memory for the node or its text the message is dropped and the queue stays as it was.
  // A null text is queued as an empty one.
  MsgNode* node = TryNew<MsgNode>();
  if (!node) return;
  node->text = ut_TryStrDup(text ? text : "");
  if (!node->text) {
    ut_Free(node);
    return;
  }
  node->native = native;
  if (queue->tail)
    queue->tail->next = node;
  else
    queue->head = node;
  queue->tail = node;
}

// Hands the text over to the caller, who releases it with ut_Free. On an empty queue the native
// code is left unwritten.
char* QueuePop(MsgQueue* queue, int32_t* native) {
  MsgNode* node = queue->head;
  if (!node) return nullptr;
  queue->head = node->next;
  // Without this the tail would point at the freed node, and the next QueueAdd would link its
  // message there.
  if (!queue->head) queue->tail = nullptr;
  char* text = node->text;
  if (native) *native = node->native;
  ut_Free(node);
  return text;
}

void QueueDrop(MsgQueue* queue) {
  while (char* text = QueuePop(queue, nullptr)) ut_Free(text);
  // The mark describes the messages just dropped, so it must not carry over to the next ones.
  queue->fromSource = false;
}

// DRV_GetErrors of handle into queue; the number of texts queued.
int QueueFetch(MsgQueue* queue, const DbEngine& engine, Handle handle) {
  if (!engine.ops || !engine.ops->GetErrors || handle == 0) return 0;
  MessageList list{};
  if (engine.ops->GetErrors(handle, &list) != ERR_SUCCESS) {
    // The list is released on failure too, since the driver may have filled part of it. On success
    // QueueAdd has copied the texts, so nothing queued points into it.
    ERR_FreeMessageList(&list);
    return 0;
  }
  int queued = 0;
  for (int32_t i = 0; i < list.count; ++i) {
    if (!list.texts || !list.texts[i]) continue;
    QueueAdd(queue, list.texts[i], list.nativeCode);
    ++queued;
  }
  ERR_FreeMessageList(&list);
  return queued;
}

// The connection's 08004 told with the reason of the first queued message (its text up to
// its state): the bare "Connection rejected by data source" used to come alone where an
// application shows one record, and the reason was lost on the way.
void QueueRejection(Conn* conn) {
  const MsgNode* first = conn->messages.head;
  if (first == nullptr || first->text == nullptr) return;
  // With a first message "bad password[SQLSTATE:28000]" the reason becomes "bad password", and the
  // new text is the table's 08004 text, a colon, that reason and the tag for 08004. A message that
  // begins with its tag leaves no reason, and nothing is added.
  std::string reason = first->text;
  const size_t tag = reason.find("[SQLSTATE:");
  if (tag != std::string::npos) reason.resize(tag);
  if (reason.empty()) return;
  const std::string text = std::string(SqlStateTable[ERR_08004].text) + ": " + reason +
                           "[SQLSTATE:" + SqlStateTable[ERR_08004].sqlState + "]";
  // Goes to the tail, behind the driver's own messages, and carries the first one's native code.
  QueueAdd(&conn->messages, text.c_str(), first->native);
  conn->messages.fromSource = true;  // the bare 08004 is told by this record
}

// Walks the links rather than the records, so removing the first connection needs no case of its
// own.
void UnlinkConn(Conn* conn) {
  Envr* envr = conn->envr;
  if (!envr) return;
  for (Conn** p = &envr->firstConn; *p; p = &(*p)->next) {
    if (*p == conn) {
      *p = conn->next;
      break;
    }
  }
  conn->next = nullptr;
}

void UnlinkStmt(Stmt* stmt) {
  Conn* conn = stmt->conn;
  if (!conn) return;
  for (Stmt** p = &conn->firstStmt; *p; p = &(*p)->next) {
    if (*p == stmt) {
      *p = stmt->next;
      break;
    }
  }
  stmt->next = nullptr;
}

// Count and valid flag are cleared together with the rows, because ConnCanConvert reads the rows
// whenever the flag is set.
void FreeOpRows(Conn* conn) {
  ut_Free(conn->opTableRows);
  conn->opTableRows = nullptr;
  conn->opTableCount = 0;
  conn->opTableValid = 0;
}

// A copy of a connect text in the record allocator (the driver may replace it with
// DRV_ReplaceText); fallback when the text is null (or empty, with emptyToo).
bool CopyParam(char** field, const char* text, const char* fallback, bool emptyToo = false) {
  const char* value = text;
  // A null text takes the fallback; an empty one does so only with emptyToo. If the fallback is
  // null as well, the field becomes null and the copy still succeeds, so false means out of
  // memory.
  if (!value || (emptyToo && !*value)) value = fallback;
  if (!value) {
    *field = nullptr;
    return true;
  }
  *field = ut_TryStrDup(value);
  return *field != nullptr;
}

// The ConnectParams record of a connection, owning its texts.
struct ConnectParamsCopy {
  ConnectParams p{};
  // Copes with a half-filled record: p starts with null texts, and Fill stops at the first failed
  // copy. The password stands apart from the loop because it is wiped before it is released.
  ~ConnectParamsCopy() {
    for (char** f : {&p.host, &p.serverOptions, &p.serverType, &p.database, &p.dataSource,
                     &p.options, &p.user, &p.protocol})
      ut_Free(*f);
    WipeFree(&p.password);
  }
  bool Fill(const Conn& c) {
    p.readOnly = (c.flags & CN_READONLY) ? 1 : 0;
    // The timeout is passed as on or off: 0 stays 0, and any other value, such as 15, becomes 99.
    p.loginTimeout = c.loginTimeout != 0 ? 99 : 0;
    p.reserved = 0;
    return CopyParam(&p.host, c.cn_dbhost, nullptr) &&
           CopyParam(&p.serverOptions, c.cn_svopts, nullptr) &&
           CopyParam(&p.serverType, c.cn_svtype, nullptr) &&
           CopyParam(&p.database, c.cn_dbpath, nullptr) &&
           CopyParam(&p.dataSource, c.cn_dsn, "Default", true) &&
           CopyParam(&p.options, c.cn_dbopts, nullptr) && CopyParam(&p.user, c.cn_uid, "") &&
           CopyParam(&p.password, c.cn_pwd, "") && CopyParam(&p.protocol, c.cn_protocol, nullptr);
  }
};

// The agent's attributes of a new connection, all asked for in one exchange.
void ProbeFlags(Conn* conn) {
  // kIds and flags are paired by index, so an attribute added to one needs its partner at the same
  // place in the other.
  static constexpr InfoId kIds[] = {INFO_ATTR_BIND_REQUIRED, INFO_ATTR_MORE_RESULTS,
                                    INFO_ATTR_WIDEN_CHAR_PARAMS, INFO_ATTR_SCROLLABLE,
                                    INFO_ATTR_OUTPUT_ON_DEMAND};
  int32_t* const flags[] = {&conn->cn_declareParams, &conn->cn_moreResults,
                            &conn->cn_paramArrays, &conn->cn_scrollable,
                            &conn->cn_outputOnDemand};
  constexpr size_t kCount = sizeof kIds / sizeof kIds[0];
  // Starting from 0 means that an attribute left unanswered counts as off.
  int32_t values[kCount] = {};
  ConnSession(conn)->GetInfoNumbers(conn->engine.ops, conn->serverConn, kIds, values, kCount);
  for (size_t i = 0; i < kCount; ++i) *flags[i] = values[i] != 0 ? 1 : 0;
}

// Copies the cursor, the server connection and the engine out of the statement, so these must be
// set before the call.
void InitCursorState(Stmt* stmt) {
  ClientCursorState& c = stmt->cursorState;
  c = ClientCursorState{};
  c.rowsetSize = 1;
  c.concurrency = 1;
  c.retrieveData = 1;
  c.rowCount = -1;
  c.cursor = stmt->cursor;
  c.serverConn = stmt->conn->serverConn;
  c.engine = stmt->engine;
}

// nextRow and the leftover of a partly read value refer to the block, so they are reset with it.
void DropFetchBlock(Stmt* stmt) {
  if (stmt->fetchBlock) RS_Destroy(stmt->fetchBlock);
  stmt->fetchBlock = nullptr;
  stmt->nextRow = 0;
  StmtClearLeftover(stmt);
}

void FreeRowStatus(Stmt* stmt) {
  ut_Free(stmt->cursorState.rowStatus);
  stmt->cursorState.rowStatus = nullptr;
  stmt->cursorState.rowStatusCount = 0;
}

// Serves column and parameter bindings alike. Each row value is an allocation of its own, so
// rowEntries must still match the array here. The pointers end up null, which makes a second call
// harmless.
template <class Binding>
void FreeArrays(Binding* b) {
  if (b->rowValues) {
    for (uint32_t i = 0; i < b->rowEntries; ++i) ut_Free(b->rowValues[i]);
  }
  ut_Free(b->rowValues);
  ut_Free(b->rowLengths);
  b->rowValues = nullptr;
  b->rowLengths = nullptr;
  b->rowEntries = 0;
}

template <class Binding>
bool AllocArrays(Binding* b, uint32_t entries) {
  FreeArrays(b);
  if (entries == 0) return true;
  auto* values = static_cast<void**>(ut_TryCalloc(entries, sizeof(void*)));
  auto* lengths = static_cast<SQLLEN*>(ut_TryCalloc(entries, sizeof(SQLLEN)));
  // The binding is changed only once both arrays exist. After a failure it has no arrays and zero
  // entries, never one array without the other.
  if (!values || !lengths) {
    ut_Free(values);
    ut_Free(lengths);
    return false;
  }
  b->rowValues = values;
  b->rowLengths = lengths;
  b->rowEntries = entries;
  return true;
}

// Wire size of one cell of a storage type in a fetch block.
uint64_t WireCellBytes(const ColumnDescriptor& d) {
  switch (d.storageType) {
    case CT_NONE:
    case CT_UTINYINT:
    case CT_TINYINT:
    case CT_BIT:
      return 1;
    case CT_SMALLINT:
    case CT_USMALLINT:
      return 2;
    case CT_INTEGER:
    case CT_UINTEGER:
    case CT_REAL:
      return 4;
    case CT_DATE:
    case CT_TIME:
      return 6;
    case CT_TIMESTAMP:
      return 16;
    default:
      // The range test depends on the order of the storage type codes: a code placed between
      // CT_LONGTEXT and CT_VARBIN4 counts as 8 bytes, whatever its storageWidth.
      if (d.storageType == CT_DOUBLE ||
          (d.storageType >= CT_LONGTEXT && d.storageType <= CT_VARBIN4))
        return 8;
      return d.storageWidth;  // fixed text and binary: the column's own width
  }
}

}  // namespace

// --- library-wide ---

void cli_SetDriverInit(ClientDriverInit init) {
  g.driverInit = init;
}
ClientDriverInit cli_DriverInit() {
  return g.driverInit;
}

void cli_SetQuietMode(SQLULEN value) {
  g.quietSet = true;
  g.quietValue = value;
}

bool cli_QuietMode(SQLULEN* value) {
  if (value) *value = g.quietSet ? g.quietValue : 0;
  return g.quietSet;
}

Envr* cli_Environments() {
  return g.envs;
}

void ClientShutdown() {
  // EnvrFree unlinks the head, which moves the loop on. The tables are reset afterwards because
  // freeing each record still gives its handle back to them.
  while (Envr* envr = g.envs) {
    EnvrCloseAll(envr);
    EnvrFree(envr);
  }
  HT_Reset(&g.stmtTable);
  HT_Reset(&g.connTable);
  HT_Reset(&g.envTable);
  g.quietSet = false;
  g.quietValue = 0;
}

// --- environments ---

Envr* EnvrOpen() {
  Envr* envr = TryNew<Envr>();
  if (!envr) return nullptr;
  // The record is not linked yet, so on failure releasing it is the whole cleanup.
  if (HT_Alloc(&g.envTable, &envr->handle, envr) != ERR_SUCCESS) {
    ut_Free(envr);
    return nullptr;
  }
  envr->signature = kEnvrSignature;
  envr->state = kStateAllocated;
  envr->sequence = ++g.envCounter;
  envr->next = g.envs;
  g.envs = envr;
  return envr;
}

// Returns null for an unknown handle or a record without the environment's signature. A successful
// lookup clears the stored error, so a caller that needs the previous code must read it first.
Envr* EnvrFromHandle(Handle handle) {
  auto* envr = static_cast<Envr*>(HT_Lookup(&g.envTable, handle));
  if (!envr || envr->signature != kEnvrSignature) return nullptr;
  envr->error = ERR_SUCCESS;
  return envr;
}

// Clears the connection's error like the environment lookup does, but leaves its queued messages
// alone; callers that start a new operation drop those themselves.
Conn* ConnFromHandle(Handle handle) {
  auto* conn = static_cast<Conn*>(HT_Lookup(&g.connTable, handle));
  if (!conn || conn->signature != kConnSignature) return nullptr;
  conn->error = ERR_SUCCESS;
  return conn;
}

Stmt* StmtFromHandle(Handle handle) {
  auto* stmt = static_cast<Stmt*>(HT_Lookup(&g.stmtTable, handle));
  if (!stmt || stmt->signature != kStmtSignature) return nullptr;
  stmt->error = ERR_SUCCESS;
  return stmt;
}

void EnvrCloseAll(Envr* envr) {
  // Outside kStateReady nothing is closed here; connections still linked are then taken down by
  // EnvrFree.
  if (!envr || envr->state != kStateReady) return;
  while (Conn* conn = envr->firstConn) {
    ConnClose(conn);
    ConnFree(conn);
  }
  envr->state = kStateAllocated;
}

void EnvrFree(Envr* envr) {
  if (!envr) return;
  while (Conn* conn = envr->firstConn) {  // none after EnvrCloseAll; never leak one
    ConnClose(conn);
    ConnFree(conn);
  }
  for (Envr** p = &g.envs; *p; p = &(*p)->next) {
    if (*p == envr) {
      *p = envr->next;
      break;
    }
  }
  QueueDrop(&envr->messages);
  envr->signature = kFreedSignature;
  envr->state = kStateFreed;
  // The handle leaves its table before the memory is released, so a later lookup does not lead to
  // a freed record.
  HT_Free(&g.envTable, envr->handle);
  ut_Free(envr);
}

// --- connections ---

Conn* ConnAlloc(Envr* envr) {
  if (!envr) return nullptr;
  Conn* conn = TryNew<Conn>();
  // Without a connection there is nowhere else to keep the error, so it goes on the environment.
  // The record may be null here or merely lack a handle; the one release covers both.
  if (!conn || HT_Alloc(&g.connTable, &conn->handle, conn) != ERR_SUCCESS) {
    ut_Free(conn);
    envr->error = ERR_S1001;
    return nullptr;
  }
  conn->signature = kConnSignature;
  conn->state = kStateAllocated;
  conn->envr = envr;
  conn->flags = CN_AUTOCOMMIT;
  conn->loginTimeout = kDefaultLoginTimeout;
  conn->cn_fetchSize = kDefaultFetchSize;
  conn->sequence = ++envr->connCounter;
  conn->next = envr->firstConn;
  envr->firstConn = conn;
  return conn;
}

// Falls back to LocalSession for a null connection or one that has not chosen a session, so
// callers can use the result without a null check.
const SessionOps* ConnSession(const Conn* conn) {
  return conn && conn->session ? conn->session : &LocalSession;
}

// Runs driver initialisation, AllocEnv, Connect, the probes and the autocommit switch in that
// order. A failing step undoes the ones before it on the server and leaves the connection in
// kStateAllocated, so it can be tried again. A connection in another state is refused with S1010
// before anything is touched.
ErrorCode ConnOpen(Conn* conn) {
  if (!conn) return ERR_S1009;
  if (conn->state != kStateAllocated) {
    conn->error = ERR_S1010;
    return conn->error;
  }
  conn->serverEnv = 0;
  conn->serverConn = 0;
  conn->error = ERR_08004;  // stays when any step fails

  // Engine and session are reset first, so a retry does not run on what an earlier attempt left;
  // the initialiser receives both and may replace the session.
  conn->engine = DbEngine{};
  conn->session = &LocalSession;
  if (!g.driverInit || g.driverInit(&conn->engine, &conn->session) != ERR_SUCCESS ||
      !conn->engine.ops) {
    TraceMessage("ConnOpen: Unable to initialize driver");
    return conn->error;
  }
  const DriverOps* ops = conn->engine.ops;

  AllocEnvArgs args{conn->cn_svopts, conn->cn_svtype};
  if (!ops->AllocEnv || ops->AllocEnv(&args, &conn->serverEnv) != ERR_SUCCESS) {
    TraceMessage("ConnOpen: Unable to allocate server handle");
    // The messages sit on the server environment, so they are fetched before it is freed. With no
    // environment handle QueueFetch asks nothing.
    QueueFetch(&conn->messages, conn->engine, conn->serverEnv);
    if (conn->serverEnv && ops->FreeEnv) ops->FreeEnv(conn->serverEnv);
    conn->serverEnv = 0;
    return conn->error;
  }

  ConnectParamsCopy params;
  // Stands when a parameter copy fails or the engine has no Connect, so both take the failure path
  // below. The caller still gets 08004, as rc is not what that path returns.
  ErrorCode rc = ERR_S1001;
  if (params.Fill(*conn) && ops->Connect)
    rc = ops->Connect(conn->serverEnv, &params.p, &conn->serverConn);
  if (rc != ERR_SUCCESS) {
    TraceMessage("ConnOpen: Unable to allocate connection handle");
    // The driver leaves a failed connect's messages on the environment (there is no
    // connection yet): keep them on this connection for SQLError.
    if (QueueFetch(&conn->messages, conn->engine, conn->serverEnv) > 0) QueueRejection(conn);
    // Freed only after the fetch above, since the reason for the failed connect is kept on this
    // handle.
    if (ops->FreeEnv) ops->FreeEnv(conn->serverEnv);
    conn->serverEnv = 0;
    conn->serverConn = 0;
    return conn->error;
  }

  conn->state = kConnConnected;
  conn->error = ERR_SUCCESS;
  // Neither probe can fail the connect. Without conversion rows opTableValid stays 0, and
  // ConnCanConvert then answers false.
  GetOpTableProbe(conn);
  ProbeFlags(conn);
  conn->cn_cursorNameMax = -1;  // asked when a statement first sets a name
  // Autocommit switched off before the connect takes effect now: a server that cannot work
  // in transactions would commit every statement, so the connect fails instead.
  if (!(conn->flags & CN_AUTOCOMMIT)) {
    unsigned char off[4];
    INFO_PutInt(off, 0);
    rc = ops->SetOption ? ops->SetOption(conn->serverConn, INFO_OPT_AUTOCOMMIT, off) : ERR_S1C00;
    if (rc != ERR_SUCCESS) {
      TraceMessage("ConnOpen: Unable to switch autocommit off");
      // Fetched before Disconnect, because the messages belong to the connection handle.
      QueueFetch(&conn->messages, conn->engine, conn->serverConn);
      if (ops->Disconnect) ops->Disconnect(conn->serverConn);
      if (ops->FreeEnv) ops->FreeEnv(conn->serverEnv);
      conn->serverConn = 0;
      conn->serverEnv = 0;
      conn->state = kStateAllocated;
      // Unlike the earlier failures, this one reports the driver's own code, or S1C00 when the
      // engine has no SetOption, in place of 08004.
      conn->error = rc;
      return rc;
    }
  }
  return ERR_SUCCESS;
}

// Can be called again, or on a connection that was never opened: the server part runs only while
// connected. The connect texts are kept for another ConnOpen; ConnFreeStrings releases them.
void ConnClose(Conn* conn) {
  if (!conn) return;
  if (conn->state == kConnConnected) {
    while (Stmt* stmt = conn->firstStmt) {
      // StmtFree does not close an open result itself, so that comes first. It does unlink the
      // statement, which ends the loop.
      StmtCloseCursor(stmt);
      StmtFree(stmt);
    }
    const DriverOps* ops = conn->engine.ops;
    // Disconnect comes before FreeEnv because the connection was made under that server
    // environment.
    if (ops && ops->Disconnect) ops->Disconnect(conn->serverConn);
    if (ops && ops->FreeEnv) ops->FreeEnv(conn->serverEnv);
    conn->serverConn = 0;
    conn->serverEnv = 0;
    conn->state = kStateAllocated;
  }
  FreeText(&conn->translateLib);
  FreeOpRows(conn);
}

void ConnFreeStrings(Conn* conn) {
  if (!conn) return;
  FreeText(&conn->cn_dsn);
  FreeText(&conn->cn_uid);
  WipeFree(&conn->cn_pwd);
  FreeText(&conn->cn_dbpath);
  FreeText(&conn->cn_dbopts);
  FreeText(&conn->cn_dbhost);
  FreeText(&conn->cn_svtype);
  FreeText(&conn->cn_svopts);
  FreeText(&conn->cn_protocol);
}

void ConnFree(Conn* conn) {
  if (!conn) return;
  ConnClose(conn);  // nothing left on the server when the caller forgot it
  ConnFreeStrings(conn);
  UnlinkConn(conn);
  QueueDrop(&conn->messages);
  conn->signature = kFreedSignature;
  conn->state = kStateFreed;
  HT_Free(&g.connTable, conn->handle);
  ut_Free(conn);
}

void ConnAddMessage(Envr* envr, const char* text, int32_t native) {
  if (envr) QueueAdd(&envr->messages, text, native);
}
void ConnAddMessage(Conn* conn, const char* text, int32_t native) {
  if (conn) QueueAdd(&conn->messages, text, native);
}
// The text returned belongs to the caller, who releases it with ut_Free; null means an empty queue
// or no record.
char* ConnPopMessage(Envr* envr, int32_t* native) {
  return envr ? QueuePop(&envr->messages, native) : nullptr;
}
char* ConnPopMessage(Conn* conn, int32_t* native) {
  return conn ? QueuePop(&conn->messages, native) : nullptr;
}

void EnvrClearMessages(Envr* envr) {
  if (envr) QueueDrop(&envr->messages);
}
void ConnClearMessages(Conn* conn) {
  if (conn) QueueDrop(&conn->messages);
}

// Does not set fromSource, unlike StmtFetchMessages; a caller that wants the texts to stand for
// its error code sets the mark itself.
int ConnFetchMessages(Conn* conn) {
  if (!conn) return 0;
  return QueueFetch(&conn->messages, conn->engine, conn->serverConn);
}

// Type 0 commits and 1 rolls back. Refusals made here are stored on the connection and its
// environment; a failure of the driver's operation is stored on the connection alone, and
// cli_Transact copies it up when it was called for the environment.
int16_t ConnTransact(Conn* conn, uint16_t type) {
  if (!conn) return kRcError;
  TraceMessage("%s", type == 0 ? "[Commit]" : "[Rollback]");
  Envr* envr = conn->envr;
  auto fail = [&](ErrorCode code) {
    // Kept on both handles: the caller may ask either for the diagnostic.
    conn->error = code;
    if (envr) envr->error = code;
    return kRcError;
  };
  if (conn->state != kConnConnected) return fail(ERR_08003);
  if (type > 1) return fail(ERR_S1012);
  const DriverOps* ops = conn->engine.ops;
  auto op = type == 0 ? ops->Commit : ops->Rollback;
  ErrorCode rc = op ? op(conn->serverConn) : ERR_S1C00;
  conn->error = rc;
  if (rc != ERR_SUCCESS) {
    if (ConnFetchMessages(conn) > 0) conn->messages.fromSource = true;
    return kRcError;
  }
  return kRcSuccess;
}

// A connection handle takes precedence when both are given. With an environment handle alone the
// connected connections are ended one after another, stopping at the first failure: if the second
// of three fails, the first is already ended and the third is untouched.
int16_t cli_Transact(Handle henv, Handle hdbc, uint16_t type) {
  TraceMessage("\nSQLTransact: fType=%u", static_cast<unsigned>(type));
  int16_t rc = kRcSuccess;
  if (hdbc != 0) {
    Conn* conn = ConnFromHandle(hdbc);
    if (!conn) return kRcInvalidHandle;
    ConnClearMessages(conn);
    rc = ConnTransact(conn, type);
  } else if (henv != 0) {
    Envr* envr = EnvrFromHandle(henv);
    if (!envr) return kRcInvalidHandle;
    EnvrClearMessages(envr);
    // Checked here as well, because an environment without connected connections never reaches the
    // check in ConnTransact.
    if (type > 1) {
      envr->error = ERR_S1012;
      rc = kRcError;
    }
    for (Conn* conn = envr->firstConn; conn && rc == kRcSuccess; conn = conn->next) {
      if (conn->state != kConnConnected) continue;  // nothing to end there
      rc = ConnTransact(conn, type);
      if (rc != kRcSuccess) envr->error = conn->error;
    }
  } else {
    return kRcInvalidHandle;
  }
  TraceMessage("%s", rc == kRcSuccess ? "returning SQL_SUCCESS" : "returning SQL_ERROR");
  return rc;
}

void GetOpTableProbe(Conn* conn) {
  FreeOpRows(conn);
  const DriverOps* ops = conn->engine.ops;
  OpTable table{};
  table.kind = kOpTableKindConversions;
  ErrorCode rc = ops && ops->GetOpTable ? ops->GetOpTable(conn->serverConn, &table) : ERR_S1C00;
  // A driver without conversion rows is not an error for the caller: the table just stays invalid,
  // as it does when the copy below finds no memory.
  if (rc != ERR_SUCCESS || table.count == 0 || !table.entries) {
    TraceMessage("GetOpTable failed for type %d", static_cast<int>(kOpTableKindConversions));
    return;
  }
  auto* rows = static_cast<OpTableEntry*>(ut_TryCalloc(table.count, sizeof(OpTableEntry)));
  if (!rows) return;
  std::memcpy(rows, table.entries, size_t{table.count} * sizeof(OpTableEntry));
  conn->opTableRows = rows;
  conn->opTableCount = table.count;
  conn->opTableValid = 1;
}

// One row must hold the whole mask. If type 9 has a row with 0x200, asking for 0x200 succeeds, but
// 0x4200 fails even when another row holds 0x4000. Without a valid table the answer is false.
bool ConnCanConvert(const Conn* conn, int32_t sqlType, uint32_t mask) {
  if (!conn || !conn->opTableValid) return false;
  for (uint32_t i = 0; i < conn->opTableCount; ++i) {
    const OpTableEntry& e = conn->opTableRows[i];
    if (e.cType == sqlType && (e.mask & mask) == mask) return true;
  }
  return false;
}

// --- statements ---

Stmt* StmtAlloc(Conn* conn) {
  if (!conn) return nullptr;
  if (conn->state != kConnConnected) {
    conn->error = ERR_08003;
    return nullptr;
  }
  const DriverOps* ops = conn->engine.ops;
  // The server's cursor is obtained before the local record, so a failure after this point has to
  // give it back.
  CursorHandle cursor = 0;
  const ErrorCode made = ops->Cursor ? ops->Cursor(conn->serverConn, &cursor) : ERR_S1000;
  if (made != ERR_SUCCESS) {
    TraceMessage("Unable to allocate statement handle");
    ConnFetchMessages(conn);
    // An agent out of room for statements (its bound, or memory) says so, and so does a lost
    // connection to it (this used to answer a general error first); else a general error.
    conn->error = made == ERR_S1001 || made == ERR_08S01 ? made : ERR_S1000;
    return nullptr;
  }
  Stmt* stmt = TryNew<Stmt>();
  if (!stmt || HT_Alloc(&g.stmtTable, &stmt->handle, stmt) != ERR_SUCCESS) {
    ut_Free(stmt);
    if (ops->FreeCursor) ops->FreeCursor(cursor);
    conn->error = ERR_S1001;
    return nullptr;
  }
  stmt->signature = kStmtSignature;
  stmt->state = kStateAllocated;
  stmt->conn = conn;
  // Points into the connection instead of copying, so a statement must not outlive its connection;
  // ConnClose frees the statements before it disconnects.
  stmt->engine = &conn->engine;
  stmt->cursor = cursor;
  stmt->sequence = ++conn->stmtCounter;
  stmt->paramRows = 1;
  stmt->maxRows = 0;
  if (conn->cn_declareParams) stmt->flags |= ST_DECLARE_PARAMS;
  // Comes after conn, engine and cursor are set, as it copies from them.
  InitCursorState(stmt);
  stmt->next = conn->firstStmt;
  conn->firstStmt = stmt;
  return stmt;
}

// Ends the open result but keeps the server cursor, the bindings and the column descriptions, so
// the statement can be used again. dataAtExec is reset in any state; the rest applies only to an
// active statement.
void StmtCloseCursor(Stmt* stmt) {
  if (!stmt) return;
  stmt->dataAtExec = 0;
  if (stmt->state != kStmtActive) return;
  DropFetchBlock(stmt);
  FreeRowStatus(stmt);
  stmt->cursorState.currentRow = 0;
  const DriverOps* ops = stmt->engine ? stmt->engine->ops : nullptr;
  ConnSession(stmt->conn)->CloseCursorUnheeded(ops, stmt->cursor);  // its answer changes nothing
  stmt->flags &= static_cast<uint16_t>(~ST_RESULT_OPEN);
  stmt->state = kStateAllocated;
}

// Releases results, bindings and the server cursor, then takes the record out of its list and
// table. The connection must still exist, because its engine and statement list are used here. An
// open result should be ended first with StmtCloseCursor.
void StmtFree(Stmt* stmt) {
  if (!stmt) return;
  StmtFreeResult(stmt);
  StmtUnbindColumns(stmt);
  StmtResetParams(stmt);
  const DriverOps* ops = stmt->engine ? stmt->engine->ops : nullptr;
  if (ops && ops->FreeCursor && stmt->cursor) ops->FreeCursor(stmt->cursor);
  stmt->cursor = 0;
  FreeRowStatus(stmt);
  UnlinkStmt(stmt);
  QueueDrop(&stmt->messages);
  stmt->signature = kFreedSignature;
  stmt->state = kStateFreed;
  HT_Free(&g.stmtTable, stmt->handle);
  ut_Free(stmt);
}

void StmtAddMessage(Stmt* stmt, const char* text, int32_t native) {
  if (stmt) QueueAdd(&stmt->messages, text, native);
}
char* StmtPopMessage(Stmt* stmt, int32_t* native) {
  return stmt ? QueuePop(&stmt->messages, native) : nullptr;
}
void StmtClearMessages(Stmt* stmt) {
  if (stmt) QueueDrop(&stmt->messages);
}
int StmtFetchMessages(Stmt* stmt) {
  if (!stmt || !stmt->engine) return 0;
  int queued = QueueFetch(&stmt->messages, *stmt->engine, stmt->cursor);
  // Set only when something arrived, so a bare error code is not treated as explained by messages
  // that do not exist.
  if (queued > 0) stmt->messages.fromSource = true;
  return queued;
}

// Keeps one binding per column. Binding a column again replaces the entry where it stands in the
// list; a new column goes to the end.
ErrorCode ColBindSet(Stmt* stmt, const ColBind& binding) {
  if (!stmt) return ERR_S1009;
  ColBind** tail = &stmt->colBinds;
  for (ColBind* b = stmt->colBinds; b; b = b->next) {
    if (b->column == binding.column) {
      FreeArrays(b);
      // The assignment overwrites the link as well, so it is saved and put back; otherwise the
      // bindings behind this one would be lost.
      ColBind* next = b->next;
      *b = binding;
      b->next = next;
      b->rowEntries = 0;
      b->rowValues = nullptr;
      b->rowLengths = nullptr;
      return ERR_SUCCESS;
    }
    tail = &b->next;
  }
  ColBind* b = TryNew<ColBind>();
  if (!b) {
    stmt->error = ERR_S1001;
    return stmt->error;
  }
  *b = binding;
  b->next = nullptr;
  // Array pointers that came with the caller's record are not taken over, so two bindings cannot
  // own the same arrays.
  b->rowEntries = 0;
  b->rowValues = nullptr;
  b->rowLengths = nullptr;
  *tail = b;
  return ERR_SUCCESS;
}

void ColBindRemove(Stmt* stmt, uint16_t column) {
  if (!stmt) return;
  for (ColBind** p = &stmt->colBinds; *p; p = &(*p)->next) {
    if ((*p)->column == column) {
      ColBind* b = *p;
      *p = b->next;
      FreeArrays(b);
      ut_Free(b);
      return;
    }
  }
}

const ColBind* ColBindFind(const Stmt* stmt, uint16_t column) {
  for (const ColBind* b = stmt ? stmt->colBinds : nullptr; b; b = b->next)
    if (b->column == column) return b;
  return nullptr;
}

ErrorCode ParamBindSet(Stmt* stmt, const ParamBind& binding) {
  if (!stmt) return ERR_S1009;
  const uint16_t number = binding.number;
  if (number == 0 || number > kMaxParams) {
    stmt->error = ERR_S1093;
    return stmt->error;
  }
  if (number > stmt->paramBindCount) {
    // Grows with spare room so that binding parameters in order does not reallocate each time:
    // number 1 gives 10 entries, number 11 gives 20. Close to the limit the size is exactly
    // kMaxParams, so it never exceeds it.
    uint32_t entries = number >= kMaxParams - 8 ? kMaxParams : number + 9u;
    auto* binds = static_cast<ParamBind*>(ut_TryCalloc(entries, sizeof(ParamBind)));
    auto* wire = static_cast<ParamBinding*>(ut_TryCalloc(entries, sizeof(ParamBinding)));
    // Both new arrays must exist before the old ones go, so running out of memory leaves the
    // earlier bindings usable.
    if (!binds || !wire) {
      ut_Free(binds);
      ut_Free(wire);
      stmt->error = ERR_S1001;
      return stmt->error;
    }
    if (stmt->paramBindCount) {
      // The copy carries the row array pointers along, so the old block is released without
      // FreeArrays; calling that would free arrays the new entries own.
      std::memcpy(binds, stmt->paramBinds, stmt->paramBindCount * sizeof(ParamBind));
      std::memcpy(wire, stmt->paramWire, stmt->paramBindCount * sizeof(ParamBinding));
    }
    ut_Free(stmt->paramBinds);
    ut_Free(stmt->paramWire);
    stmt->paramBinds = binds;
    stmt->paramWire = wire;
    stmt->paramBindCount = entries;
  }
  ParamBind& entry = stmt->paramBinds[number - 1];
  // Entries come zeroed, so number 0 marks a parameter that is not bound; numbers may be bound in
  // any order and leave gaps.
  const bool wasBound = entry.number != 0;
  // One bit per parameter: number 10 sets bit 1 of byte 1. StmtResetParams leaves these bits set.
  stmt->paramsBoundOnce[(number - 1) / 8] |= static_cast<uint8_t>(1u << ((number - 1) % 8));
  FreeArrays(&entry);
  entry = binding;
  entry.rowEntries = 0;
  entry.rowValues = nullptr;
  entry.rowLengths = nullptr;

  ParamBinding desc{};
  desc.sqlType = binding.sqlType;
  desc.cType = binding.cType;
  desc.precision = binding.precision;
  desc.scale = static_cast<uint16_t>(binding.scale);
  desc.direction = binding.direction;
  ParamBinding& held = stmt->paramWire[number - 1];
  // Binding again with just another buffer keeps the declaration. A change of type, precision,
  // scale or direction, or a first binding, clears ST_PARAMS_DECLARED because what was declared no
  // longer matches.
  if (!wasBound || held.sqlType != desc.sqlType || held.cType != desc.cType ||
      held.precision != desc.precision || held.scale != desc.scale ||
      held.direction != desc.direction) {
    held = desc;
    stmt->flags &= static_cast<uint16_t>(~ST_PARAMS_DECLARED);
  }
  return ERR_SUCCESS;
}

void StmtUnbindColumns(Stmt* stmt) {
  if (!stmt) return;
  while (ColBind* b = stmt->colBinds) {
    stmt->colBinds = b->next;
    FreeArrays(b);
    ut_Free(b);
  }
}

void StmtResetParams(Stmt* stmt) {
  if (!stmt) return;
  // The row arrays go first, since the pointers to them are in the entries released next.
  for (uint32_t i = 0; i < stmt->paramBindCount; ++i) FreeArrays(&stmt->paramBinds[i]);
  ut_Free(stmt->paramBinds);
  ut_Free(stmt->paramWire);
  stmt->paramBinds = nullptr;
  stmt->paramWire = nullptr;
  stmt->paramBindCount = 0;
  stmt->flags &= static_cast<uint16_t>(~ST_PARAMS_DECLARED);
}

void StmtFreeResult(Stmt* stmt) {
  if (!stmt) return;
  DropFetchBlock(stmt);
  // The descriptor counts are needed for the release, so they are zeroed only afterwards.
  if (stmt->colDescs) RS_FreeColDescs(stmt->colDescs, stmt->colCount);
  if (stmt->paramDescs) RS_FreeColDescs(stmt->paramDescs, stmt->paramCount);
  stmt->colDescs = nullptr;
  stmt->paramDescs = nullptr;
  stmt->colCount = 0;
  stmt->paramCount = 0;
}

// Asks the driver once and then answers from the stored descriptions until StmtFreeResult drops
// them. Null can also mean a statement without columns, so callers tell that from a failure by
// stmt->error. Such an empty answer is not remembered, and the next call asks again.
const ColumnDescriptor* StmtGetColDescs(Stmt* stmt) {
  if (!stmt) return nullptr;
  if (stmt->colDescs) return stmt->colDescs;
  const DriverOps* ops = stmt->engine ? stmt->engine->ops : nullptr;
  if (!ops || !ops->DescribeColumns) {
    stmt->error = ERR_S1C00;
    return nullptr;
  }
  uint16_t count = 0;
  ColumnDescriptor* descs = nullptr;
  ErrorCode rc = ops->DescribeColumns(stmt->cursor, &count, &descs);
  if (rc != ERR_SUCCESS) {
    // A failing driver may still have handed over descriptors, which are released here.
    if (descs) RS_FreeColDescs(descs, count);
    stmt->error = rc;
    StmtFetchMessages(stmt);
    return nullptr;
  }
  if (count == 0 && descs) {
    RS_FreeColDescs(descs, count);
    descs = nullptr;
  }
  stmt->colDescs = descs;
  stmt->colCount = descs ? count : 0;
  if (stmt->flags & ST_RESULT_OPEN) stmt->flags |= ST_EXECUTED_DESCS;
  uint16_t rows = RowsPerFetch(stmt->colDescs, stmt->colCount);
  int32_t fetchSize = stmt->conn ? stmt->conn->cn_fetchSize : kDefaultFetchSize;
  // A size outside 1 to kMaxFetchSize is replaced by the default, which then goes through the
  // default-size rule below.
  if (fetchSize < 1 || fetchSize > kMaxFetchSize) fetchSize = kDefaultFetchSize;
  // At the default size a block fills the wire's block: fewer blocks, and rows enough
  // ahead of the application to cover a data source's own round trip behind the agent
  // (a data source read in pages of its own). Any other size is the block in rows.
  if (fetchSize == kDefaultFetchSize) fetchSize = DefaultBlockRows(stmt->colDescs, stmt->colCount);
  // The smaller of the two wins, so the cast cannot lose digits: it is reached only when fetchSize
  // is no larger than the 16-bit rows. Without columns the result is 0.
  stmt->rowsPerFetch = rows < fetchSize ? rows : static_cast<uint16_t>(fetchSize);
  return stmt->colDescs;
}

const ColumnDescriptor* StmtGetColDesc(Stmt* stmt, uint16_t n) {
  if (!stmt) return nullptr;
  const ColumnDescriptor* descs = StmtGetColDescs(stmt);
  // Null without an error means no columns. The range check below then refuses any n, as colCount
  // is 0, so the null array is never indexed.
  if (!descs && stmt->error != ERR_SUCCESS) return nullptr;
  if (n == 0 || n > stmt->colCount) {
    stmt->error = ERR_S1002;
    return nullptr;
  }
  return &descs[n - 1];
}

ErrorCode ParamArraysAlloc(Stmt* stmt) {
  if (!stmt) return ERR_S1009;
  for (uint32_t i = 0; i < stmt->paramBindCount; ++i) {
    ParamBind& b = stmt->paramBinds[i];
    // Skips the gaps between bound parameters. If memory runs out part way, the arrays already
    // made stay with their bindings and are released by the next allocation or StmtResetParams.
    if (b.number == 0) continue;
    if (!AllocArrays(&b, stmt->paramRows)) {
      stmt->error = ERR_S1001;
      return stmt->error;
    }
  }
  return ERR_SUCCESS;
}

ErrorCode ColArraysAlloc(Stmt* stmt) {
  if (!stmt) return ERR_S1009;
  uint32_t entries = stmt->cursorState.rowsetSize;
  // Room is made for the larger of the two row counts: a rowset of 10 with 25 positioned rows gets
  // 25 entries per column.
  if (stmt->cursorState.positionedRows > entries) entries = stmt->cursorState.positionedRows;
  for (ColBind* b = stmt->colBinds; b; b = b->next) {
    if (!AllocArrays(b, entries)) {
      stmt->error = ERR_S1001;
      return stmt->error;
    }
  }
  return ERR_SUCCESS;
}

void FreeValueArrays(ColBind* binding) {
  if (binding) FreeArrays(binding);
}
void FreeValueArrays(ParamBind* binding) {
  if (binding) FreeArrays(binding);
}

void StmtClearLeftover(Stmt* stmt) {
  if (stmt) stmt->leftover = GetDataLeftover{};
}

// Tests the rules that tie a statement's fields together and changes nothing. An open result or a
// fetch block requires the active state, declared parameters require ST_DECLARE_PARAMS, and a row
// status count requires its array. An active statement without an open result is allowed.
bool StmtStateHolds(const Stmt* stmt) {
  if (!stmt || stmt->signature != kStmtSignature) return false;
  const bool active = stmt->state == kStmtActive;
  if (!active && stmt->state != kStateAllocated) return false;
  if ((stmt->flags & ST_RESULT_OPEN) && !active) return false;
  if ((stmt->flags & ST_PARAMS_DECLARED) && !(stmt->flags & ST_DECLARE_PARAMS)) return false;
  if (stmt->fetchBlock && !active) return false;
  const ClientCursorState& c = stmt->cursorState;
  return stmt->dataAtExec <= 4 && (c.rowStatusCount == 0 || c.rowStatus) && c.currentRow >= -2;
}

// Counts how many rows fit in 65535 bytes, each cell costing 2 bytes plus its wire size. An
// integer and a timestamp column take 6 + 18 = 24 bytes a row, which gives 2730 rows. Without
// columns the answer is 0.
uint16_t RowsPerFetch(const ColumnDescriptor* descriptors, uint16_t count) {
  if (!descriptors || count == 0) return 0;
  uint64_t bytes = 0;
  for (uint16_t i = 0; i < count; ++i) bytes += 2 + WireCellBytes(descriptors[i]);
  uint64_t rows = 65535 / bytes;
  if (rows < 1) rows = 1;  // a row wider than 64 KiB still fetches one row at a time
  // Each column adds at least 2 bytes, so the division never meets 0 and the result is at most
  // 32767, which fits 16 bits.
  return static_cast<uint16_t>(rows);
}

uint16_t DefaultBlockRows(const ColumnDescriptor* descriptors, uint16_t count) {
  if (!descriptors || count == 0) return 0;
  uint64_t bytes = 0;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t width = 0;
    // A single long column, or one for which no cell width can be told, makes the whole block fall
    // back to the default row count.
    if (RS_IsLongType(descriptors[i].storageType) ||
        !RS_CellWidth(descriptors[i].storageType, descriptors[i].storageWidth, &width))
      return kDefaultFetchSize;
    bytes += sizeof(int16_t) + width;
  }
  uint64_t rows = bytes > 0 ? 65535 / bytes : kDefaultFetchSize;
  // The default row count is the lower bound and RowsPerFetch the upper one, and the upper one
  // wins. Very wide rows can therefore still give fewer rows than the default.
  if (rows < static_cast<uint64_t>(kDefaultFetchSize)) rows = kDefaultFetchSize;
  const uint16_t most = RowsPerFetch(descriptors, count);
  return rows < most ? static_cast<uint16_t>(rows) : most;
}

}  // namespace vtr
