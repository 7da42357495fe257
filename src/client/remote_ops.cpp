// remote_ops.cpp - the remote driver's entries that call the agent, RemoteOpTable, and the
// remote session's exchanges, RemoteSession (prefix DRV_*Remote, Remote*).
//
// Each entry looks its handle up (21 when it is not live, of the wrong kind, or an
// environment), sends one procedure of program 300272 version 2 with the agent-side handle
// and answers the agent's ErrorCode; a transport failure answers 54 and is recorded on the
// handle's connection (remote_Call). Result records are local to each call and released
// before it returns, except for the parts handed to the caller. Table slot n calls
// procedure n + 1 (n = 0 to 2, 7 to 24), 26 (slot 36), 27 (slot 37) and n + 5 (25 to 35).
//
// Which cursor call ends or moves the result (and so drops a folded or fetched-ahead
// block), which calls go without waiting for a reply and how a leader's answer decides
// whether its follower ran: the pipelining table of wire/pipeline.h, which the agent
// reads too. The session's exchanges send only the pairs it allows (checked at compile
// time); over a transport that cannot pipeline they are LocalSession's plain calls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "client/remote_driver.h"
#include "client/remote_driver_internal.h"
#include "client/session.h"
#include "driver/calls.h"
#include "driver/errors.h"
#include "driver/rowset.h"
#include "util/alloc.h"
#include "util/check.h"
#include "wire/agent_records.h"
#include "wire/catalog_wire.h"
#include "wire/fetchblock.h"
#include "wire/pipeline.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

constexpr uint32_t kMaxCopiedLength = 65535;  // lengths handed back are 16-bit

bool g_folding = true;     // remote_SetFolding
bool g_pipelining = true;  // remote_SetPipelining
// The cursors that may have a Fetch sent ahead (stale entries are dropped as they are met).
std::vector<Handle> g_aheads;

// A handle that can reach an agent: a live connection or cursor with an agent client. A
// call on a cursor other than GetErrors: the messages of a folded fetch are no longer the
// last ones. Fetches sent ahead on its stream are read first.
RemoteHandle* AgentObject(Handle handle) {
  RemoteHandle* o = remote_LookupAny(handle);
  if (!o || o->kind == RemoteKind::Environment || !o->client) return nullptr;
  remote_SettleAhead(o->client);
  VTR_DCHECK_OR(remote_FlagsHold(o), "a handle's fold, ahead and scrolled flags agree",
                return nullptr);
  if (o->kind == RemoteKind::Cursor) ERR_FreeMessageList(&o->foldMessagesDue);
  return o;
}


RemoteHandle* AgentObject(Handle handle, RemoteKind kind) {
  RemoteHandle* o = AgentObject(handle);
  return o && o->kind == kind ? o : nullptr;
}

// A cursor call that ends or replaces the cursor's result: a folded block can no longer be
// asked for, and the reply of a Fetch sent ahead is left for the next call to pass over.
RemoteHandle* EndingObject(Handle handle) {
  if (RemoteHandle* c = remote_Lookup(handle, RemoteKind::Cursor)) {
    c->aheadSent = false;
    c->agentAtEnd = false;
  }
  RemoteHandle* o = AgentObject(handle, RemoteKind::Cursor);
  if (o) remote_DropFold(o);
  return o;
}

// Whether the client ends what it holds of the cursor's result before sending proc: the
// calls the pipelining table says end it, and a leader whose follower ends it (SetParams
// goes only as the start of its Execute, so the result is gone already).
constexpr bool EndsHere(uint32_t proc) {
  if (PIPE_ResultEffect(proc) == PipeResultEffect::Ends) return true;
  const int i = PIPE_PairIndex(proc);
  return i >= 0 && kPipePairs[i].stops && kPipePairs[i].follower != kPipeAnyCall &&
         PIPE_ResultEffect(kPipePairs[i].follower) == PipeResultEffect::Ends;
}
static_assert(EndsHere(AGENT_SETPARAMS) && !EndsHere(AGENT_FETCH) &&
              !EndsHere(AGENT_EXTENDEDFETCH));

// The cursor of a call of procedure proc (see EndsHere; the calls that move the result
// unfold first, see Unfold).
RemoteHandle* CursorObject(Handle handle, uint32_t proc) {
  return EndsHere(proc) ? EndingObject(handle) : AgentObject(handle, RemoteKind::Cursor);
}

// Copies text into buffer (as much as fits, with a NUL); *outLength gets the whole length.
// Answers 19 when the text was cut and code was 0, else code.
ErrorCode CopyText(const char* text, char* buffer, uint16_t length, uint16_t* outLength,
                   ErrorCode code) {
  if (!text) text = "";
  const size_t whole = std::strlen(text);
  if (outLength)
    *outLength = static_cast<uint16_t>(whole > kMaxCopiedLength ? kMaxCopiedLength : whole);
  if (!buffer || length == 0) return code == ERR_SUCCESS && whole > 0 ? ERR_S1004 : code;
  const size_t n = whole < static_cast<size_t>(length) ? whole : length - 1u;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return n < whole && code == ERR_SUCCESS ? ERR_S1004 : code;
}

// The common shape: handle and one argument record in, Int32Result out.
template <auto Xdr, typename Args>
ErrorCode CallInt(RemoteHandle* o, uint32_t proc, Args* args) {
  Int32Result res{};
  if (!remote_Call(o, proc, XdrProc<Xdr>, args, XdrProc<xdr_Int32Result>, &res)) return ERR_08S01;
  return res.code;
}

// A call whose answer is a text (TextResult): copied into buffer as CopyText says.
template <auto Xdr, typename Args>
ErrorCode CallText(RemoteHandle* o, uint32_t proc, Args* args, char* buffer, uint16_t length,
                   uint16_t* outLength) {
  TextResult res{};
  if (!remote_Call(o, proc, XdrProc<Xdr>, args, XdrProc<xdr_TextResult>, &res)) return ERR_08S01;
  const ErrorCode rc = CopyText(res.text, buffer, length, outLength, res.code);
  xdr_free(XdrProc<xdr_TextResult>, &res);
  return rc;
}

ErrorCode HandleOnly(Handle handle, uint32_t proc, RemoteKind kind) {
  RemoteHandle* o =
      kind == RemoteKind::Cursor ? CursorObject(handle, proc) : AgentObject(handle, kind);
  if (!o) return ERR_S1009;
  HandleArg args{o->agentHandle};
  return CallInt<xdr_HandleArg>(o, proc, &args);
}

ErrorCode HandleAndText(Handle handle, uint32_t proc, const char* text) {
  RemoteHandle* o = CursorObject(handle, proc);
  if (!o) return ERR_S1009;
  HandleText args{o->agentHandle, const_cast<char*>(text)};
  return CallInt<xdr_HandleText>(o, proc, &args);
}

// The entry of a catalog slot (25 to 35): the agent-side handle and the slot's one argument
// in the slot's record (wire/catalog_wire.h), sent as procedure Proc.
template <DriverSlot Slot, uint32_t Proc, typename Arg>
ErrorCode CatalogRemote(CursorHandle cursor, Arg argument) {
  static_assert(Proc == static_cast<uint32_t>(Slot) + 5, "table slot n calls procedure n + 5");
  RemoteHandle* o = CursorObject(cursor, Proc);
  if (!o) return ERR_S1009;
  typename CatalogWire<Arg>::Type args{o->agentHandle, argument};
  return CallInt<CatalogWire<Arg>::kXdr>(o, Proc, &args);
}

ErrorCode Describe(Handle handle, uint32_t proc, uint16_t* count, ColumnDescriptor** out) {
  if (count) *count = 0;
  if (out) *out = nullptr;
  RemoteHandle* o = CursorObject(handle, proc);
  if (!o) return ERR_S1009;
  HandleArg args{o->agentHandle};
  DescribeResult res{};
  if (!remote_Call(o, proc, XdrProc<xdr_HandleArg>, &args, XdrProc<xdr_DescribeResult>, &res))
    return ERR_08S01;
  if (out && count) {
    *count = static_cast<uint16_t>(res.count);  // bounded at 65535 by the decode
    *out = res.descriptors;
    res.descriptors = nullptr;
    res.count = 0;
  } else if (count) {
    *count = static_cast<uint16_t>(res.count);
  }
  xdr_free(XdrProc<xdr_DescribeResult>, &res);
  return res.code;
}

// The one message of a pending report, in the form the client's diagnostics read.
ErrorCode HandOutReport(RemoteReport* report, MessageList* out) {
  const char* text = report->text.get() ? report->text.get() : "";
  const char* state = report->sqlState ? report->sqlState : "08S01";
  const size_t size = std::strlen(text) + std::strlen(state) + sizeof "[SQLSTATE:]";
  char* message = static_cast<char*>(ut_TryCalloc(size, 1));
  char** texts = static_cast<char**>(ut_TryCalloc(1, sizeof(char*)));
  if (!message || !texts) {
    ut_Free(message);
    ut_Free(texts);
    return ERR_S1001;  // stays pending
  }
  std::snprintf(message, size, "%s[SQLSTATE:%s]", text, state);
  texts[0] = message;
  if (out) {
    out->nativeCode = report->native;
    out->count = 1;
    out->texts = texts;
  } else {
    ut_Free(message);
    ut_Free(texts);
  }
  report->Clear();
  return ERR_SUCCESS;
}

// The first n rows of *from into *out (new storage); from keeps the rest, moved up, with
// the cells behind them cleared (a long cell's block then belongs to one row only). False
// when memory runs out (nothing changed).
bool SplitFirstRows(RowSet* from, uint16_t n, RowSet* out) {
  RowSet part{};
  if (RS_Init(&part, from->columnCount) != ERR_SUCCESS) return false;
  part.columnCount = from->columnCount;
  part.rowsAllocated = n;
  for (uint16_t c = 0; c < from->columnCount; ++c) {
    part.columns[c].type = from->columns[c].type;
    part.columns[c].width = from->columns[c].width;
    if (RS_AllocColumn(&part.columns[c], n) != ERR_SUCCESS) {
      RS_Free(&part);
      return false;
    }
  }
  const uint16_t rest = static_cast<uint16_t>(from->rowCount - n);
  for (uint16_t c = 0; c < from->columnCount; ++c) {
    RowSetColumn& src = from->columns[c];
    const size_t cells = static_cast<size_t>(n) * src.width;
    std::memcpy(part.columns[c].data, src.data, cells);
    std::memcpy(part.columns[c].indicators, src.indicators, n * sizeof(int16_t));
    std::memmove(src.data, src.data + cells, static_cast<size_t>(rest) * src.width);
    std::memmove(src.indicators, src.indicators + n, rest * sizeof(int16_t));
    std::memset(src.data + static_cast<size_t>(rest) * src.width, 0, cells);
    for (uint16_t r = rest; r < from->rowCount; ++r) src.indicators[r] = -1;
  }
  part.rowCount = n;
  from->rowCount = rest;
  *out = part;
  return true;
}

// A Fetch of up to maximum rows answered from the cursor's folded block: its rows (the
// first maximum of them, the rest stays held) and its code; the messages of a fetch that did
// not answer 0 become due for the GetErrors that follows.
ErrorCode TakeFold(RemoteHandle* o, uint16_t maximum, RowSet* rows) {
  VTR_DCHECK_OR(o->fold.held && remote_FlagsHold(o), "a block is held to be taken",
                return ERR_S1000);
  RemoteFold& f = o->fold;
  const ErrorCode code = f.code;
  if (f.block.rowCount > maximum) {
    RowSet first{};
    if (!SplitFirstRows(&f.block, maximum, &first)) return ERR_S1001;  // nothing taken
    if (rows) *rows = first;
    else RS_Free(&first);
    f.code = ERR_SUCCESS;  // the fetch's note goes with its first rows
  } else {
    if (rows) *rows = f.block;
    else RS_Free(&f.block);
    f.block = RowSet{};
    f.held = false;  // from here the agent's cursor is where the application is
  }
  if (code != ERR_SUCCESS) {
    ERR_FreeMessageList(&o->foldMessagesDue);
    o->foldMessagesDue = f.messages;
    f.messages = MessageList{};
  }
  if (!f.held) remote_DropFold(o);  // the row count and the rest
  return code;
}

// Before a call that moves the result (PipeResultEffect::Moves: an extended fetch, a position):
// a folded block the application never asked for is given back by executing the statement
// again, so that the call starts from the first row as it would have; folding and fetching
// ahead end for the cursor. A block fetched ahead in the middle of a result is dropped as
// the agent drops the block it read ahead.
static_assert(PIPE_ResultEffect(AGENT_EXTENDEDFETCH) == PipeResultEffect::Moves &&
              PIPE_ResultEffect(AGENT_SETPOS) == PipeResultEffect::Moves);
ErrorCode Unfold(RemoteHandle* o) {
  o->scrolled = true;
  if (!o->fold.held) return ERR_SUCCESS;
  const bool again = o->fold.afterExecute;
  remote_DropFold(o);
  if (!again) return ERR_SUCCESS;
  HandleArg args{o->agentHandle};
  const ErrorCode rc = CallInt<xdr_HandleArg>(o, AGENT_EXECUTE, &args);
  return rc == ERR_IM902 ? ERR_SUCCESS : rc;
}

// One number of the connection's agent (GetInfo), or fallback when it is not answered.
int32_t AskNumber(RemoteHandle* conn, InfoId id, int32_t fallback) {
  remote_SettleAhead(conn->client);  // no reply of a Fetch sent ahead is passed over
  HandleLong args{conn->agentHandle, static_cast<int32_t>(id)};
  InfoResult res{};
  if (!remote_Call(conn, AGENT_GETINFO, XdrProc<xdr_HandleLong>, &args, XdrProc<xdr_InfoResult>,
                   &res))
    return fallback;
  const int32_t value =
      res.code == ERR_SUCCESS && res.value.kind == IV_INT ? res.value.integer : fallback;
  xdr_free(XdrProc<xdr_InfoResult>, &res);
  return value;
}

// After a transaction end (proc AGENT_COMMIT or AGENT_ROLLBACK) reached the data source on
// conn, by SQLTransact or as text on any of its statements: where the data source's cursors
// do not outlive it, no cursor of conn answers a block read before it (held, or a Fetch
// sent ahead whose reply is still to come); its next Fetch asks the agent, as reading each
// block in turn would. The replies of the calls that ended it were read after every Fetch
// sent ahead on the stream, so those are held by now.
void MeetTransactionEnd(Handle connHandle, uint32_t proc) {
  RemoteHandle* conn = remote_Lookup(connHandle, RemoteKind::Connection);
  if (!conn) return;
  std::vector<RemoteHandle*> holding;
  for (Handle h : remote_CursorsOf(connHandle)) {
    RemoteHandle* o = remote_Lookup(h, RemoteKind::Cursor);
    if (o && (o->fold.held || o->aheadSent)) holding.push_back(o);
  }
  if (holding.empty()) return;
  int32_t& behaviour = proc == AGENT_COMMIT ? conn->cursorCommit : conn->cursorRollback;
  if (behaviour < 0)
    behaviour = AskNumber(conn,
                          INFO_OdbcInt(proc == AGENT_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR
                                                            : SQL_CURSOR_ROLLBACK_BEHAVIOR),
                          -1);
  if (behaviour == SQL_CB_PRESERVE) return;
  for (RemoteHandle* o : holding) {
    o->aheadSent = false;  // its reply is passed over by the next call on the stream
    remote_DropFold(o);
  }
}

// After cursor's Execute answered rc: a statement that ends the transaction ended it.
void MeetExecuted(const RemoteHandle* o, ErrorCode rc) {
  if (o->endsTransaction != 0 && (rc == ERR_SUCCESS || rc == ERR_IM902))
    MeetTransactionEnd(o->owner, o->endsTransaction);
}

// Whether the cursor's connection shares its transaction with the agent's other
// connections (the agent counts its ends): another connection's end may then end the
// result at any time, unseen here, so no block is held ahead of the application's Fetch:
// each Fetch asks the agent, which holds its own read-ahead against that count.
bool SharesTransaction(const RemoteHandle* cursor) {
  RemoteHandle* conn = remote_Lookup(cursor->owner, RemoteKind::Connection);
  if (!conn) return true;
  if (conn->sharedTransaction < 0)
    conn->sharedTransaction = AskNumber(conn, INFO_ATTR_TRANSACTION_ENDS, -1) >= 0 ? 1 : 0;
  return conn->sharedTransaction != 0;
}

// Reads the reply of the Fetch xid sent on the cursor into its fold (held, code, block; the
// caller sets the rest). A fetch that did not answer 0 has its messages read at once, before
// any other call on the cursor replaces them.
void HoldFetchReply(RemoteHandle* o, uint32_t xid) {
  RemoteFold& f = o->fold;
  f.held = true;
  FetchResult block{};
  if (!remote_Receive(o, xid, XdrProc<xdr_FetchResult>, &block)) {
    f.code = ERR_08S01;  // recorded on the connection; the first Fetch answers it
    return;
  }
  f.code = block.code;
  f.block = block.rows;
  o->agentAtEnd = f.code == ERR_SUCCESS && f.block.rowCount < f.rows;
  if (f.code == ERR_SUCCESS) return;
  HandleArg args{o->agentHandle};
  MessagesResult m{};
  if (remote_Call(o, AGENT_GETERRORS, XdrProc<xdr_HandleArg>, &args, XdrProc<xdr_MessagesResult>,
                  &m)) {
    f.messages = m.messages;
    m.messages = MessageList{};
    xdr_free(XdrProc<xdr_MessagesResult>, &m);
  }
}

// SetParams (withParams), Execute and, with foldRows, the result's row count and first
// block, in one write over a stream; their replies in turn. The pairs are the pipelining
// table's: the agent runs no follower behind a leader that stops it (it answers the
// leader's code and posts nothing), so when SetParams or Execute fails nothing more was
// done and the failure's messages are the agent's last ones; the later replies are passed
// over.
static_assert(PIPE_Allows(AGENT_SETPARAMS, AGENT_EXECUTE) &&
              PIPE_Allows(AGENT_EXECUTE, AGENT_FETCH) &&
              PIPE_AllowsBetween(AGENT_EXECUTE, AGENT_FETCH, AGENT_GETINFO));
ErrorCode ExecuteExchange(const DriverOps* ops, CursorHandle cursor, bool withParams,
                          RowSet* values, ErrorCode* paramsCode, uint16_t foldRows) {
  RemoteHandle* o = ops && ops->Execute && (!withParams || ops->SetParams)
                        ? CursorObject(cursor, withParams ? AGENT_SETPARAMS : AGENT_EXECUTE)
                        : nullptr;
  if (!o || !remote_CanPipeline(o)) {
    if (withParams) return LocalSession.SetParamsExecute(ops, cursor, values, paramsCode, 0);
    *paramsCode = ERR_SUCCESS;
    return LocalSession.ExecuteFolding(ops, cursor, 0);
  }
  *paramsCode = withParams ? ERR_IM001 : ERR_SUCCESS;
  // Folding needs a cursor whose results the application reads by Fetch.
  const bool fold = g_folding && foldRows > 0 && o->plainFetched && !o->scrolled;
  ParamsArgs params{o->agentHandle, values};  // sent, then freed: SetParams takes them
  struct SentValues {
    RowSet* rows;
    ~SentValues() { RS_Destroy(rows); }
  } sent{withParams ? values : nullptr};
  HandleArg execute{o->agentHandle};
  HandleLong rowCount{o->agentHandle, static_cast<int32_t>(INFO_ROW_COUNT)};
  HandleShort fetch{o->agentHandle, foldRows};
  uint32_t paramsXid = 0, executeXid = 0, countXid = 0, fetchXid = 0;
  if ((withParams &&
       !remote_Send(o, AGENT_SETPARAMS, XdrProc<xdr_ParamsArgs>, &params, false, &paramsXid)) ||
      !remote_Send(o, AGENT_EXECUTE, XdrProc<xdr_HandleArg>, &execute, !fold, &executeXid) ||
      (fold && (!remote_Send(o, AGENT_GETINFO, XdrProc<xdr_HandleLong>, &rowCount, false,
                             &countXid) ||
                !remote_Send(o, AGENT_FETCH, XdrProc<xdr_HandleShort>, &fetch, true, &fetchXid)))) {
    if (withParams) *paramsCode = ERR_08S01;
    return ERR_08S01;
  }
  Int32Result res{};
  if (withParams) {
    if (!remote_Receive(o, paramsXid, XdrProc<xdr_Int32Result>, &res)) {
      *paramsCode = ERR_08S01;
      return ERR_08S01;
    }
    *paramsCode = res.code;
    if (PIPE_Stops(AGENT_SETPARAMS, res.code)) return res.code;
    res = Int32Result{};
  }
  if (!remote_Receive(o, executeXid, XdrProc<xdr_Int32Result>, &res)) return ERR_08S01;
  MeetExecuted(o, res.code);
  if (!fold || PIPE_Stops(AGENT_EXECUTE, res.code)) return res.code;

  RemoteFold& f = o->fold;
  f.held = true;
  f.rows = foldRows;
  InfoResult count{};
  if (remote_Receive(o, countXid, XdrProc<xdr_InfoResult>, &count)) {
    f.rowCountCode = count.code;
    f.rowCount = count.value.kind == IV_INT ? count.value.integer : -1;
    xdr_free(XdrProc<xdr_InfoResult>, &count);
  } else {
    f.rowCountCode = ERR_08S01;
  }
  f.afterExecute = true;
  HoldFetchReply(o, fetchXid);
  return res.code;
}

}  // namespace

// --- 0 to 2 -------------------------------------------------------------------------------

ErrorCode DRV_GetInfoRemote(Handle handle, InfoId id, void* buffer, uint16_t length,
                            uint16_t* outLength) {
  if (outLength) *outLength = 0;
  RemoteHandle* o = AgentObject(handle);
  if (!o) return ERR_S1009;
  if (o->fold.held && o->fold.afterExecute && id == INFO_ROW_COUNT) {  // as the agent answered it before the fetch
    if (o->fold.rowCountCode != ERR_SUCCESS) return o->fold.rowCountCode;
    if (!buffer || length < 4) return ERR_S1004;
    INFO_PutInt(buffer, o->fold.rowCount);
    if (outLength) *outLength = 4;
    return ERR_SUCCESS;
  }
  HandleLong args{o->agentHandle, static_cast<int32_t>(id)};
  InfoResult res{};
  if (!remote_Call(o, AGENT_GETINFO, XdrProc<xdr_HandleLong>, &args, XdrProc<xdr_InfoResult>, &res))
    return ERR_08S01;
  ErrorCode rc = res.code;
  if (res.value.kind == IV_TEXT) {
    rc = CopyText(res.value.text, static_cast<char*>(buffer), length, outLength, rc);
  } else if (res.value.kind == IV_INT) {
    if (buffer && length >= 4) {
      INFO_PutInt(buffer, res.value.integer);
      if (outLength) *outLength = 4;
    } else if (rc == ERR_SUCCESS) {
      rc = ERR_S1004;
    }
  }
  xdr_free(XdrProc<xdr_InfoResult>, &res);
  return rc;
}

ErrorCode DRV_SetOptionRemote(Handle handle, InfoId id, const void* value) {
  RemoteHandle* o = AgentObject(handle);
  if (!o) return ERR_S1009;
  SetOptionArgs args{o->agentHandle, id, InfoValue{IV_NONE, nullptr, 0}};
  if (INFO_Kind(id) == INFO_KIND_TEXT) {
    args.value.kind = IV_TEXT;
    args.value.text = const_cast<char*>(static_cast<const char*>(value));
  } else if (INFO_Kind(id) == INFO_KIND_INT) {
    if (!value) return ERR_S1009;
    args.value.kind = IV_INT;
    args.value.integer = INFO_GetInt(value);
  }
  return CallInt<xdr_SetOptionArgs>(o, AGENT_SETOPTION, &args);
}

ErrorCode DRV_GetErrorsRemote(Handle handle, MessageList* out) {
  if (out) *out = MessageList{};
  RemoteHandle* o = remote_LookupAny(handle);
  if (!o) return ERR_S1009;
  if (o->client) remote_SettleAhead(o->client);
  RemoteReport* report = remote_ReportOf(o);
  if (report && report->pending) return HandOutReport(report, out);
  if (o->foldMessagesDue.count > 0) {  // those of the folded fetch just taken
    if (out) *out = o->foldMessagesDue;
    else ERR_FreeMessageList(&o->foldMessagesDue);
    o->foldMessagesDue = MessageList{};
    return ERR_SUCCESS;
  }
  if (o->kind == RemoteKind::Environment || !o->client) return ERR_SUCCESS;  // nothing kept
  HandleArg args{o->agentHandle};
  MessagesResult res{};
  if (!remote_Call(o, AGENT_GETERRORS, XdrProc<xdr_HandleArg>, &args, XdrProc<xdr_MessagesResult>,
                   &res))
    return ERR_08S01;
  if (out) {
    *out = res.messages;
    res.messages = MessageList{};
  }
  xdr_free(XdrProc<xdr_MessagesResult>, &res);
  return res.code;
}

// --- 7 to 24 ------------------------------------------------------------------------------

ErrorCode DRV_CursorRemote(ConnHandle conn, CursorHandle* out) {
  if (!out) return ERR_S1009;
  *out = 0;
  RemoteHandle* c = AgentObject(conn, RemoteKind::Connection);
  if (!c) return ERR_S1009;
  HandleArg args{c->agentHandle};
  HandleResult res{};
  if (!remote_Call(c, AGENT_CURSOR, XdrProc<xdr_HandleArg>, &args, XdrProc<xdr_HandleResult>, &res))
    return ERR_08S01;
  if (res.code != ERR_SUCCESS) return res.code;
  auto* cursor = new (std::nothrow) RemoteHandle;
  if (cursor) {
    cursor->kind = RemoteKind::Cursor;
    cursor->agentHandle = res.handle;
    cursor->client = c->client;
    cursor->owner = conn;
    if (remote_Add(cursor, out) == ERR_SUCCESS) return ERR_SUCCESS;
    delete cursor;
  }
  // Not kept here: give the agent's cursor back rather than leave it open.
  HandleArg back{res.handle};
  Int32Result ignored{};
  remote_Call(c, AGENT_FREECURSOR, XdrProc<xdr_HandleArg>, &back, XdrProc<xdr_Int32Result>,
              &ignored);
  return ERR_S1001;
}

ErrorCode DRV_FreeCursorRemote(CursorHandle cursor) {
  RemoteHandle* o = CursorObject(cursor, AGENT_FREECURSOR);
  if (!o) return ERR_S1009;
  HandleArg args{o->agentHandle};
  ErrorCode rc = CallInt<xdr_HandleArg>(o, AGENT_FREECURSOR, &args);
  if (rc == ERR_SUCCESS) remote_Remove(cursor);
  return rc;
}

ErrorCode DRV_GetCursorNameRemote(CursorHandle cursor, char* buffer, uint16_t length,
                                  uint16_t* outLength) {
  if (outLength) *outLength = 0;
  RemoteHandle* o = CursorObject(cursor, AGENT_GETCURSORNAME);
  if (!o) return ERR_S1009;
  HandleArg args{o->agentHandle};
  return CallText<xdr_HandleArg>(o, AGENT_GETCURSORNAME, &args, buffer, length, outLength);
}

ErrorCode DRV_SetCursorNameRemote(CursorHandle cursor, const char* name) {
  return HandleAndText(cursor, AGENT_SETCURSORNAME, name);
}

ErrorCode DRV_PrepareRemote(CursorHandle cursor, const char* sql) {
  const ErrorCode rc = HandleAndText(cursor, AGENT_PREPARE, sql);
  if (RemoteHandle* o = remote_Lookup(cursor, RemoteKind::Cursor))
    o->endsTransaction = rc == ERR_SUCCESS ? PIPE_TransactionEndByText(sql) : 0;
  return rc;
}

ErrorCode DRV_SetParamsRemote(CursorHandle cursor, RowSet* values) {
  RemoteHandle* o = CursorObject(cursor, AGENT_SETPARAMS);
  if (!o) {
    RS_Destroy(values);  // SetParams takes them on every path (driver/ops.h)
    return ERR_S1009;
  }
  ParamsArgs args{o->agentHandle, values};  // sent, then freed
  const ErrorCode rc = CallInt<xdr_ParamsArgs>(o, AGENT_SETPARAMS, &args);
  RS_Destroy(values);
  return rc;
}

ErrorCode DRV_ExecuteRemote(CursorHandle cursor) {
  const ErrorCode rc = HandleOnly(cursor, AGENT_EXECUTE, RemoteKind::Cursor);
  if (const RemoteHandle* o = remote_Lookup(cursor, RemoteKind::Cursor)) MeetExecuted(o, rc);
  return rc;
}

ErrorCode DRV_ReservedRemote(CursorHandle cursor, uint16_t first, uint16_t second,
                             uint16_t* value) {
  RemoteHandle* o = CursorObject(cursor, AGENT_RESERVED);
  if (!o) return ERR_S1009;
  HandleShorts args{o->agentHandle, first, second};
  ShortResult res{};
  if (!remote_Call(o, AGENT_RESERVED, XdrProc<xdr_HandleShorts>, &args, XdrProc<xdr_ShortResult>,
                   &res))
    return ERR_08S01;
  if (value) *value = res.value;
  return res.code;
}

ErrorCode DRV_DescribeColumnsRemote(CursorHandle cursor, uint16_t* count,
                                    ColumnDescriptor** descriptors) {
  return Describe(cursor, AGENT_DESCRIBECOLUMNS, count, descriptors);
}

ErrorCode DRV_DescribeParamsRemote(CursorHandle cursor, uint16_t* count,
                                   ColumnDescriptor** descriptors) {
  return Describe(cursor, AGENT_DESCRIBEPARAMS, count, descriptors);
}

ErrorCode DRV_NativeSqlRemote(ConnHandle conn, const char* sql, char* buffer, uint16_t length,
                              uint16_t* outLength) {
  if (outLength) *outLength = 0;
  RemoteHandle* o = AgentObject(conn, RemoteKind::Connection);
  if (!o) return ERR_S1009;
  HandleText args{o->agentHandle, const_cast<char*>(sql)};
  return CallText<xdr_HandleText>(o, AGENT_NATIVESQL, &args, buffer, length, outLength);
}

ErrorCode DRV_BindParamsRemote(CursorHandle cursor, uint16_t count, const ParamBinding* bindings) {
  RemoteHandle* o = CursorObject(cursor, AGENT_BINDPARAMS);
  if (!o) return ERR_S1009;
  if (count > 0 && !bindings) return ERR_S1009;
  BindParamsArgs args{o->agentHandle, count, const_cast<ParamBinding*>(bindings)};
  return CallInt<xdr_BindParamsArgs>(o, AGENT_BINDPARAMS, &args);
}

ErrorCode DRV_FetchRemote(CursorHandle cursor, uint16_t maximum, RowSet* rows) {
  if (rows) *rows = RowSet{};
  RemoteHandle* o = CursorObject(cursor, AGENT_FETCH);
  if (!o) return ERR_S1009;
  if (maximum > 0) {
    o->plainFetched = true;
    if (o->fold.held) return TakeFold(o, maximum, rows);
  }
  HandleShort args{o->agentHandle, maximum};
  FetchResult res{};
  if (!remote_Call(o, AGENT_FETCH, XdrProc<xdr_HandleShort>, &args, XdrProc<xdr_FetchResult>, &res))
    return ERR_08S01;
  o->agentAtEnd = maximum > 0 && res.code == ERR_SUCCESS && res.rows.rowCount < maximum;
  if (rows) {
    *rows = res.rows;
    res.rows = RowSet{};
  }
  xdr_free(XdrProc<xdr_FetchResult>, &res);
  return res.code;
}

ErrorCode DRV_CloseCursorRemote(CursorHandle cursor) {
  return HandleOnly(cursor, AGENT_CLOSECURSOR, RemoteKind::Cursor);
}

void remote_SetFolding(bool on) {
  g_folding = on;
}

void remote_SetPipelining(bool on) {
  g_pipelining = on;
}

void remote_SettleAhead(RpcClient* client) {
  for (size_t i = 0; i < g_aheads.size();) {
    RemoteHandle* o = remote_Lookup(g_aheads[i], RemoteKind::Cursor);
    if (!o || !o->aheadSent) {
      g_aheads.erase(g_aheads.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (o->client == client) {
      o->aheadSent = false;
      g_aheads.erase(g_aheads.begin() + static_cast<std::ptrdiff_t>(i));
      remote_DropFold(o);  // nothing is held while a fetch is ahead
      o->fold.rows = o->aheadRows;
      HoldFetchReply(o, o->aheadXid);
      continue;
    }
    ++i;
  }
}

bool remote_FlagsHold(const RemoteHandle* o) {
  if (!o) return false;
  if (o->kind != RemoteKind::Cursor)
    return !o->fold.held && !o->aheadSent && !o->scrolled && !o->plainFetched;
  if (o->aheadSent && (o->fold.held || o->scrolled)) return false;
  return !(o->fold.held && o->scrolled);
}

void remote_DropFold(RemoteHandle* o) {
  RS_Free(&o->fold.block);
  ERR_FreeMessageList(&o->fold.messages);
  o->fold = RemoteFold{};
}

// --- the remote session -------------------------------------------------------------------

namespace {

static_assert(PIPE_Allows(AGENT_CLOSECURSOR, kPipeAnyCall));
void RemoteCloseCursorUnheeded(const DriverOps* ops, CursorHandle cursor) {
  const RemoteHandle* before = remote_Lookup(cursor, RemoteKind::Cursor);
  // A cursor whose driver has come to the end of its result (read by Fetch only) holds
  // no rows: its close goes in the same write as the next call on the stream, which the
  // agent reads first. A lookup used to cost a write, and the agent a wake-up, for it.
  const bool wait = before && before->agentAtEnd && !before->scrolled;
  RemoteHandle* o = ops ? CursorObject(cursor, AGENT_CLOSECURSOR) : nullptr;
  if (o && remote_CanPipeline(o)) {
    HandleArg args{o->agentHandle};
    uint32_t xid = 0;
    remote_Send(o, AGENT_CLOSECURSOR, XdrProc<xdr_HandleArg>, &args, !wait, &xid);
    return;  // the reply is passed over by the next call on the stream
  }
  LocalSession.CloseCursorUnheeded(ops, cursor);
}

ErrorCode RemoteSetParamsExecute(const DriverOps* ops, CursorHandle cursor, RowSet* values,
                                 ErrorCode* paramsCode, uint16_t foldRows) {
  return ExecuteExchange(ops, cursor, true, values, paramsCode, foldRows);
}

static_assert(PIPE_Allows(AGENT_PREPARE, AGENT_DESCRIBEPARAMS));
ErrorCode RemotePrepareDescribing(const DriverOps* ops, CursorHandle cursor, const char* sql,
                                  ErrorCode* describeCode, uint16_t* count,
                                  ColumnDescriptor** descriptors) {
  RemoteHandle* o = ops && ops->Prepare ? CursorObject(cursor, AGENT_PREPARE) : nullptr;
  if (!o || !remote_CanPipeline(o))
    return LocalSession.PrepareDescribing(ops, cursor, sql, describeCode, count, descriptors);
  *describeCode = ERR_IM001;
  *count = 0;
  *descriptors = nullptr;
  HandleText prepare{o->agentHandle, const_cast<char*>(sql)};
  HandleArg describe{o->agentHandle};
  uint32_t prepareXid = 0, describeXid = 0;
  if (!remote_Send(o, AGENT_PREPARE, XdrProc<xdr_HandleText>, &prepare, false, &prepareXid) ||
      !remote_Send(o, AGENT_DESCRIBEPARAMS, XdrProc<xdr_HandleArg>, &describe, true,
                   &describeXid))
    return ERR_08S01;
  Int32Result res{};
  o->endsTransaction = 0;
  if (!remote_Receive(o, prepareXid, XdrProc<xdr_Int32Result>, &res)) return ERR_08S01;
  if (res.code == ERR_SUCCESS) o->endsTransaction = PIPE_TransactionEndByText(sql);
  if (PIPE_Stops(AGENT_PREPARE, res.code)) return res.code;  // the describe's is passed over
  DescribeResult d{};
  if (!remote_Receive(o, describeXid, XdrProc<xdr_DescribeResult>, &d)) {
    *describeCode = ERR_08S01;
    return res.code;
  }
  *describeCode = d.code;
  *count = static_cast<uint16_t>(d.count);  // bounded at 65535 by the decode
  *descriptors = d.descriptors;
  d.descriptors = nullptr;
  d.count = 0;
  xdr_free(XdrProc<xdr_DescribeResult>, &d);
  return res.code;
}

ErrorCode RemoteExecuteFolding(const DriverOps* ops, CursorHandle cursor, uint16_t foldRows) {
  ErrorCode ignored = ERR_SUCCESS;
  return ExecuteExchange(ops, cursor, false, nullptr, &ignored, foldRows);
}

static_assert(PIPE_Allows(AGENT_GETINFO, AGENT_GETINFO));
void RemoteGetInfoNumbers(const DriverOps* ops, ConnHandle conn, const InfoId* ids,
                          int32_t* values, size_t count) {
  RemoteHandle* o =
      ops && ops->GetInfo && count > 0 ? AgentObject(conn, RemoteKind::Connection) : nullptr;
  if (!o || !remote_CanPipeline(o))
    return LocalSession.GetInfoNumbers(ops, conn, ids, values, count);
  for (size_t i = 0; i < count; ++i) values[i] = 0;
  std::vector<uint32_t> xids(count, 0);
  size_t sent = 0;
  for (; sent < count; ++sent) {
    HandleLong args{o->agentHandle, static_cast<int32_t>(ids[sent])};
    if (!remote_Send(o, AGENT_GETINFO, XdrProc<xdr_HandleLong>, &args, sent + 1 == count,
                     &xids[sent]))
      return;  // the transport failed: recorded on the connection, the rest stay 0
  }
  for (size_t i = 0; i < sent; ++i) {
    InfoResult res{};
    if (!remote_Receive(o, xids[i], XdrProc<xdr_InfoResult>, &res)) return;
    if (res.code == ERR_SUCCESS && res.value.kind == IV_INT) values[i] = res.value.integer;
    xdr_free(XdrProc<xdr_InfoResult>, &res);
  }
}

static_assert(PIPE_Allows(AGENT_FETCH, kPipeAnyCall));
ErrorCode RemoteFetchAhead(const DriverOps* ops, CursorHandle cursor, uint16_t maximum,
                           RowSet* rows) {
  RemoteHandle* o = ops && ops->Fetch ? remote_Lookup(cursor, RemoteKind::Cursor) : nullptr;
  if (!o || !rows || maximum == 0 || !g_pipelining || !remote_CanPipeline(o))
    return LocalSession.FetchAhead(ops, cursor, maximum, rows);
  // A fetch is sent ahead only when nothing is held, and its reply is read into the fold
  // before anything else may be held.
  VTR_DCHECK_OR(!o->aheadSent || (!o->fold.held && !o->scrolled &&
                                  std::find(g_aheads.begin(), g_aheads.end(), cursor) !=
                                      g_aheads.end()),
                "a cursor with a fetch ahead holds no block, was never scrolled and is listed",
                return ERR_S1000);
  ErrorCode rc = ERR_SUCCESS;
  if (o->aheadSent && o->aheadRows == maximum && !o->fold.held) {
    // The reply of the Fetch sent when the last block came: the application's next block.
    o->aheadSent = false;
    ERR_FreeMessageList(&o->foldMessagesDue);
    *rows = RowSet{};
    FetchResult res{};
    // A block read by fetch alone: its texts decoded without a block per value.
    if (!remote_Receive(o, o->aheadXid, XdrProc<xdr_FetchResultToRead>, &res)) return ERR_08S01;
    o->agentAtEnd = res.code == ERR_SUCCESS && res.rows.rowCount < maximum;
    *rows = res.rows;
    res.rows = RowSet{};
    xdr_free(XdrProc<xdr_FetchResult>, &res);
    rc = res.code;
  } else {
    rc = DRV_FetchRemote(cursor, maximum, rows);  // reads a fetch ahead of another size first
  }
  // A full block without warnings: the next one is asked for now, as the agent reads it ahead.
  // Its reply is read before any other call, or passed over behind one that ends the result.
  if (rc == ERR_SUCCESS && rows->rowCount == maximum && !o->fold.held && !o->scrolled &&
      !SharesTransaction(o)) {
    HandleShort args{o->agentHandle, maximum};
    uint32_t xid = 0;
    if (remote_Send(o, AGENT_FETCH, XdrProc<xdr_HandleShort>, &args, true, &xid)) {
      o->aheadSent = true;
      o->aheadRows = maximum;
      o->aheadXid = xid;
      if (std::find(g_aheads.begin(), g_aheads.end(), cursor) == g_aheads.end())
        g_aheads.push_back(cursor);
    }
  }
  return rc;
}

}  // namespace

const SessionOps RemoteSession = {RemoteCloseCursorUnheeded, RemotePrepareDescribing,
                                  RemoteSetParamsExecute,    RemoteExecuteFolding,
                                  RemoteFetchAhead,          RemoteGetInfoNumbers};

ErrorCode DRV_CommitRemote(ConnHandle conn) {
  const ErrorCode rc = HandleOnly(conn, AGENT_COMMIT, RemoteKind::Connection);
  if (rc == ERR_SUCCESS) MeetTransactionEnd(conn, AGENT_COMMIT);
  return rc;
}

ErrorCode DRV_RollbackRemote(ConnHandle conn) {
  const ErrorCode rc = HandleOnly(conn, AGENT_ROLLBACK, RemoteKind::Connection);
  if (rc == ERR_SUCCESS) MeetTransactionEnd(conn, AGENT_ROLLBACK);
  return rc;
}

ErrorCode DRV_GetOpTableRemote(ConnHandle conn, OpTable* table) {
  RemoteHandle* c = AgentObject(conn, RemoteKind::Connection);
  if (!c || !table) return ERR_S1009;
  table->count = 0;
  table->entries = nullptr;
  HandleShort args{c->agentHandle, table->kind};
  OpTableResult res{};
  if (!remote_Call(c, AGENT_GETOPTABLE, XdrProc<xdr_HandleShort>, &args, XdrProc<xdr_OpTableResult>,
                   &res))
    return ERR_08S01;
  if (res.table) {
    // Kept on the connection, so the caller may treat them as a driver's static table.
    ut_Free(c->opEntries);
    c->opEntries = const_cast<OpTableEntry*>(res.table->entries);
    c->opCount = res.table->count;
    res.table->entries = nullptr;
    res.table->count = 0;
    table->kind = res.table->kind;
    table->count = c->opCount;
    table->entries = c->opEntries;
  }
  xdr_free(XdrProc<xdr_OpTableResult>, &res);
  return res.code;
}

ErrorCode DRV_MoreResultsRemote(CursorHandle cursor) {
  return HandleOnly(cursor, AGENT_MORERESULTS, RemoteKind::Cursor);
}

// --- 36, 37: scrolling --------------------------------------------------------------------

ErrorCode DRV_ExtendedFetchRemote(CursorHandle cursor, FetchBlock** block, int32_t position,
                                  int32_t* rowsFetched, int32_t* rowCount) {
  if (block) *block = nullptr;
  RemoteHandle* o = CursorObject(cursor, AGENT_EXTENDEDFETCH);
  if (!o) return ERR_S1009;
  if (ErrorCode rc = Unfold(o); rc != ERR_SUCCESS) return rc;
  HandleLong args{o->agentHandle, position};
  ExtFetchResult res{};
  if (!remote_Call(o, AGENT_EXTENDEDFETCH, XdrProc<xdr_HandleLong>, &args,
                   XdrProc<xdr_ExtFetchResult>, &res))
    return ERR_08S01;
  if (block) {
    *block = res.block;
    res.block = nullptr;
  }
  if (rowsFetched) *rowsFetched = res.rowsFetched;
  if (rowCount) *rowCount = res.rowCount;
  xdr_free(XdrProc<xdr_ExtFetchResult>, &res);
  return res.code;
}

ErrorCode DRV_SetPosRemote(CursorHandle cursor, int32_t row, uint16_t operation, uint16_t lock,
                           uint16_t** statuses, uint16_t* statusCount, RowSet* values,
                           uint16_t* columns, uint16_t columnCount) {
  if (statuses) *statuses = nullptr;
  if (statusCount) *statusCount = 0;
  RemoteHandle* o = CursorObject(cursor, AGENT_SETPOS);
  if (!o) return ERR_S1009;
  if (ErrorCode rc = Unfold(o); rc != ERR_SUCCESS) return rc;
  if (columnCount > 0 && !columns) return ERR_S1009;
  // Sent as they are; the caller keeps the values and the column numbers.
  SetPosArgs args{o->agentHandle, row, operation, lock, values, columnCount, columns};
  RowStatusResult res{};
  if (!remote_Call(o, AGENT_SETPOS, XdrProc<xdr_SetPosArgs>, &args, XdrProc<xdr_RowStatusResult>,
                   &res))
    return ERR_08S01;
  if (statusCount) *statusCount = static_cast<uint16_t>(res.count);
  if (statuses) {
    *statuses = res.statuses;
    res.statuses = nullptr;
    res.count = 0;
  }
  xdr_free(XdrProc<xdr_RowStatusResult>, &res);
  return res.code;
}

// --- the table ------------------------------------------------------------------------------

// Slots 25 to 35 from the call table (driver/calls.h): each catalog row's slot and procedure.
#define VTR_CALL(G, ...) VTR_CALL_##G(__VA_ARGS__)
#define VTR_CALL_CALL(...)
#define VTR_CALL_CAT(N, C, A, F, S, SN, P, PN, ...) .SN = CatalogRemote<DriverSlot::SN, AGENT_##PN>,
const DriverOps RemoteOpTable = {
    .GetInfo = DRV_GetInfoRemote,
    .SetOption = DRV_SetOptionRemote,
    .GetErrors = DRV_GetErrorsRemote,
    .AllocEnv = DRV_AllocEnvRemote,
    .FreeEnv = DRV_FreeEnvRemote,
    .Connect = DRV_ConnectRemote,
    .Disconnect = DRV_DisconnectRemote,
    .Cursor = DRV_CursorRemote,
    .FreeCursor = DRV_FreeCursorRemote,
    .GetCursorName = DRV_GetCursorNameRemote,
    .SetCursorName = DRV_SetCursorNameRemote,
    .Prepare = DRV_PrepareRemote,
    .SetParams = DRV_SetParamsRemote,
    .Execute = DRV_ExecuteRemote,
    .Reserved = DRV_ReservedRemote,
    .DescribeColumns = DRV_DescribeColumnsRemote,
    .DescribeParams = DRV_DescribeParamsRemote,
    .NativeSql = DRV_NativeSqlRemote,
    .BindParams = DRV_BindParamsRemote,
    .Fetch = DRV_FetchRemote,
    .CloseCursor = DRV_CloseCursorRemote,
    .Commit = DRV_CommitRemote,
    .Rollback = DRV_RollbackRemote,
    .GetOpTable = DRV_GetOpTableRemote,
    .MoreResults = DRV_MoreResultsRemote,
    // clang-format off
    VTR_CALLS
    // clang-format on
    .ExtendedFetch = DRV_ExtendedFetchRemote,
    .SetPos = DRV_SetPosRemote,
};
#undef VTR_CALL_CAT
#undef VTR_CALL_CALL
#undef VTR_CALL

}  // namespace vtr
