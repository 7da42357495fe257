// dispatch.cpp - the dispatcher of the agent program (see dispatch.h).
//
// The procedure table is a constexpr array indexed by procedure number; empty rows are the
// numbers that are not served. The argument area is one static union, cleared as a whole
// (every byte) before each decode and after each free pass, so no pointer of an earlier
// call can survive into the next decode.
//
// Handle bindings: every connection the broker makes (procedure 6) is entered unbound; the
// first client call that names it binds it to that client, and every cursor made on it
// (procedure 8) is entered with the same owner. A client is its TCP connection (the
// transport's serial), or for a datagram or SPX transport its sender's address. A call
// that names a bound handle of another client is served as a call on handle 0 - the
// driver's own "invalid handle" answer - and logged. Handles the dispatcher did not see
// made (environments, made-up numbers) go to the driver as they are.
//
// Refused calls: which leader's failure stops which follower, what counts as failure and
// which call may come between is the pipelining table's (wire/pipeline.h); this file keeps
// the notes per client and answers a follower that is not run with a cleared result record
// of its procedure holding the leader's code.
#include "agent/dispatch.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/procs.h"
#include "agent/readahead.h"
#include "driver/calls.h"
#include "platform/os.h"
#include "platform/os_calls.h"
#include "platform/peer_uid.h"
#include "rpc/netaddr.h"
#include "util/log.h"
#include "wire/pipeline.h"
#include "wire/xdr_records.h"

namespace vtr {

namespace {

// The client of a call: kind, and the serial of its TCP transport or its sender's address.
struct ClientId {
  int32_t kind = NET_NONE;
  uint64_t serial = 0;
  NetAddr address;
  bool operator==(const ClientId& o) const {
    return kind == o.kind && serial == o.serial && address.kind == o.address.kind &&
           std::memcmp(address.net, o.address.net, sizeof address.net) == 0 &&
           std::memcmp(address.node, o.address.node, sizeof address.node) == 0 &&
           address.port == o.address.port;
  }
};

struct ClientIdHash {
  size_t operator()(const ClientId& c) const {
    uint64_t h = static_cast<uint64_t>(c.kind) * 0x9E3779B97F4A7C15ull ^ c.serial;
    const auto mix = [&h](const uint8_t* p, size_t n) {
      for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    };
    mix(reinterpret_cast<const uint8_t*>(c.address.net), sizeof c.address.net);
    mix(reinterpret_cast<const uint8_t*>(c.address.node), sizeof c.address.node);
    h = (h ^ static_cast<uint64_t>(c.address.port)) * 0x100000001B3ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};

struct Binding {
  bool bound = false;
  ClientId owner;
  Handle connection = 0;  // for a cursor: its connection; 0 for a connection
};

// The note of a leader that failed (pipeline.h), kept until its client's next call, so
// that the follower the client sent right behind it in the same write (without waiting for
// the answer) is not run: it answers the leader's code and posts nothing. A client that
// waits for each reply never sends such a call (it reads the messages first).
//
// A note is made only for a cursor bound to its client (one the broker's connection made
// for it), or one the dispatcher did not see made that the driver took (not its
// invalid-handle answer); one note per client at most, and it goes with the cursor's
// binding (the cursor freed, its connection ended): so a caller that holds no handle of
// this agent leaves nothing behind, and each call finds its client's note by one lookup.
// A leader on a handle the driver does not know needs no note: its follower meets the
// same invalid handle on its own.
struct RefusedCall {
  ClientId client;
  Handle cursor = 0;
  ErrorCode code = ERR_SUCCESS;
  const PipePair* pair = nullptr;  // the leader's: its follower is not run
};

// The answer of a call that is not run: its result record holding only the code (every
// result record begins with it; a cleared record is what the encoder takes as empty).
union RefusedAnswer {
  Int32Result int32;
  HandleResult handle;
  ConnectResult connect;
  InfoResult info;
  TextResult text;
  MessagesResult messages;
  ShortResult shortValue;
  DescribeResult describe;
  FetchResult fetch;
  OpTableResult opTable;
  ExtFetchResult extFetch;
  RowStatusResult rowStatus;
};

// What the dispatcher keeps between calls: one object for the program.
struct DispatchState {
  AgentArgs args;  // the argument area of the call being served
  uid_t brokerUid = ::geteuid();
  std::unordered_map<Handle, Binding> bindings;
  int32_t statementLimit = 0;  // cursors per connection; 0: no bound
  // A refusal the dispatcher made itself, by the handle it was made on: the text the next
  // GetErrors of that handle answers (one per handle, gone with the handle).
  std::unordered_map<Handle, std::string> ownMessages;
  std::unordered_map<ClientId, RefusedCall, ClientIdHash> refusedCalls;  // by client
  std::unordered_map<Handle, ClientId> refusedByCursor;                 // the same, by cursor
  RefusedAnswer refusedAnswer;
};

DispatchState g_state;

// After proc on cursor answered code (S1000 when it could not be decoded or gave no
// result): the note for its follower when it leads a stopping pair and failed.
void DropNote(std::unordered_map<ClientId, RefusedCall, ClientIdHash>::iterator it) {
  g_state.refusedByCursor.erase(it->second.cursor);
  g_state.refusedCalls.erase(it);
}

// The note on a cursor, when there is one (its binding is going).
void DropNoteOfCursor(Handle cursor) {
  auto by = g_state.refusedByCursor.find(cursor);
  if (by == g_state.refusedByCursor.end()) return;
  auto it = g_state.refusedCalls.find(by->second);
  g_state.refusedByCursor.erase(by);
  if (it != g_state.refusedCalls.end()) g_state.refusedCalls.erase(it);
}

bool BoundTo(Handle cursor, const ClientId& client) {
  auto it = g_state.bindings.find(cursor);
  return it != g_state.bindings.end() && it->second.bound && it->second.owner == client;
}

// Whether a failed leader on cursor needs a note: a cursor bound to its client; one the
// dispatcher did not see made (not a broker's connection) only when the driver itself
// answered with something else than its invalid-handle code.
bool NoteWanted(const ClientId& client, Handle cursor, ErrorCode code, bool decoded) {
  if (cursor == 0) return false;
  if (g_state.bindings.count(cursor)) return BoundTo(cursor, client);
  return decoded && code != ERR_S1009;
}

void NoteAnswer(const ClientId& client, uint32_t proc, Handle cursor, ErrorCode code,
                bool decoded = true) {
  const PipePair* pair = PIPE_PairOf(proc);
  if (!pair || !PIPE_Stops(*pair, code) || !NoteWanted(client, cursor, code, decoded)) return;
  if (auto old = g_state.refusedCalls.find(client); old != g_state.refusedCalls.end())
    DropNote(old);
  DropNoteOfCursor(cursor);
  g_state.refusedCalls.emplace(client, RefusedCall{client, cursor, code, pair});
  g_state.refusedByCursor.emplace(cursor, client);
}

// Takes the client's refused call, if any: true (with its code) when proc on args is the
// follower that is not run. The call the pair lets come between leaves the note in place.
bool TakeRefused(const ClientId& client, uint32_t proc, const AgentArgs& args, ErrorCode* code) {
  auto it = g_state.refusedCalls.find(client);
  if (it == g_state.refusedCalls.end()) return false;
  const RefusedCall& note = it->second;
  if (PIPE_IsBetween(*note.pair, proc, args, note.cursor)) return false;  // the note waits
  const bool follows = PIPE_IsFollower(*note.pair, proc, args, note.cursor);
  *code = note.code;
  DropNote(it);
  return follows;
}

ClientId ClientOf(const SvcTransport* xprt) {
  ClientId id;
  id.kind = svc_TransportKind(xprt);
  if (id.kind == NET_TCP) {
    id.serial = xprt->xp_serial;
  } else {
    net_GetCallerAddr(&id.address, xprt);
  }
  return id;
}

std::string CallerText(const SvcTransport* xprt) {
  NetAddr caller;
  net_GetCallerAddr(&caller, xprt);
  return caller.kind == NET_NONE ? "unknown" : net_AddrToText(caller, 1);
}

// Checks (and on first use makes) the binding of the handle a client call names. False
// when the handle belongs to another client.
bool ClaimHandle(Handle handle, const ClientId& client, SvcTransport* xprt) {
  auto it = g_state.bindings.find(handle);
  if (it == g_state.bindings.end()) return true;
  Binding& b = it->second;
  if (!b.bound) {
    b.bound = true;
    b.owner = client;
  }
  if (!(b.owner == client)) return false;
  xprt->xp_session = true;  // a connection that holds a handle is not closed for idling
  return true;
}

// Enters what a served call made or ended.
void RecordOutcome(uint32_t proc, Handle named, const void* result) {
  switch (proc) {
    case AGENT_CONNECT: {
      const auto* r = static_cast<const ConnectResult*>(result);
      if (r->code == ERR_SUCCESS && r->handle != 0) g_state.bindings[r->handle] = Binding{};
      break;
    }
    case AGENT_DISCONNECT:
      if (static_cast<const Int32Result*>(result)->code != ERR_SUCCESS) break;
      for (auto it = g_state.bindings.begin(); it != g_state.bindings.end();) {
        if (it->first != named && it->second.connection != named) {
          ++it;
          continue;
        }
        DropNoteOfCursor(it->first);
        g_state.ownMessages.erase(it->first);
        it = g_state.bindings.erase(it);
      }
      break;
    case AGENT_CURSOR: {
      const auto* r = static_cast<const HandleResult*>(result);
      auto conn = g_state.bindings.find(named);
      if (r->code == ERR_SUCCESS && r->handle != 0 && conn != g_state.bindings.end()) {
        Binding cursor = conn->second;
        cursor.connection = named;
        g_state.bindings[r->handle] = cursor;
      }
      break;
    }
    case AGENT_FREECURSOR:
      if (static_cast<const Int32Result*>(result)->code == ERR_SUCCESS) {
        DropNoteOfCursor(named);
        g_state.bindings.erase(named);
      }
      break;
    default:
      break;
  }
}

// The statements (cursors) the connection holds.
int32_t StatementsOf(Handle connection) {
  int32_t held = 0;
  for (const auto& [handle, b] : g_state.bindings)
    if (b.connection == connection && handle != connection) ++held;
  return held;
}

// Whether a Cursor call on the connection would pass the statement limit.
bool StatementLimitReached(Handle connection) {
  if (g_state.statementLimit <= 0 || connection == 0) return false;
  return StatementsOf(connection) >= g_state.statementLimit;
}

// The descriptors the process may still open (its soft limit less those open), or -1 when
// that cannot be told.
int64_t DescriptorsLeft(int64_t* limit) {
  const long most = os_FileLimit();
  const long open = most == LONG_MAX ? -1 : os_OpenDescriptors();
  if (open < 0) return -1;
  *limit = most;
  return int64_t{most} - open;
}

// Whether another statement would leave the agent's other connections short of
// descriptors (a statement of some drivers holds one of its own): the last eighth of the
// limit (at least kAgentDescriptorReserve) is kept for them. Looked at only once the agent
// holds that many statements, so the common case costs nothing.
bool DescriptorsShort(Handle connection, int64_t* left, int64_t* limit) {
  if (g_state.bindings.size() < static_cast<size_t>(kAgentDescriptorReserve)) return false;
  *left = DescriptorsLeft(limit);
  if (*left < 0) return false;
  if (*left > std::max<int64_t>(kAgentDescriptorReserve, *limit / 8)) return false;
  // In the reserve: the connections that hold few statements still get theirs.
  return *left <= kAgentReserveStatements || StatementsOf(connection) >= kAgentReserveStatements;
}

void ClearArgs();

// Answers a Cursor call that is not run with S1001 and the text its GetErrors gives.
void RefuseCursor(SvcRequest* request, SvcTransport* xprt, const AgentProcedure* p, Handle named,
                  const std::string& text) {
  (void)request;
  LOGMSG(LOG_WARNING, "%s refused: %s", p->name, text.c_str());
  if (named != 0 && g_state.bindings.count(named))
    g_state.ownMessages[named] = text + "[SQLSTATE:S1001]";
  HandleResult none{};
  none.code = ERR_S1001;
  svc_sendreply(xprt, p->result, &none);
  svc_freeargs(xprt, p->args, &g_state.args);
  ClearArgs();
}

// GetErrors of a handle whose refusal the dispatcher made: its text, and nothing of the
// driver's. False when the handle has none.
bool AnswerOwnMessage(SvcTransport* xprt, const AgentProcedure* p, Handle named) {
  auto it = g_state.ownMessages.find(named);
  if (it == g_state.ownMessages.end()) return false;
  char* texts[1] = {it->second.data()};
  MessagesResult m{};
  m.code = ERR_SUCCESS;
  m.messages.count = 1;
  m.messages.nativeCode = 0;
  m.messages.texts = texts;
  svc_sendreply(xprt, p->result, &m);
  g_state.ownMessages.erase(it);
  svc_freeargs(xprt, p->args, &g_state.args);
  ClearArgs();
  return true;
}

std::timed_mutex& Lock() {
  static std::timed_mutex lock;
  return lock;
}

void ClearArgs() {
  std::memset(static_cast<void*>(&g_state.args), 0, sizeof g_state.args);
}

// The server function F on member M of the argument area.
template <auto F, auto M>
void* Serve(AgentArgs* args) {
  return F(&(args->*M));
}

template <auto F>
constexpr xdrproc_t P = XdrProc<F>;

constexpr AgentProcedure kNone{nullptr, nullptr, nullptr, nullptr, false};

// The row of a catalog procedure (30 to 40): the record of its driver slot's argument
// (wire/catalog_wire.h) and the one catalog server function over the slot.
template <auto Slot>
constexpr AgentProcedure CatalogProcedure(const char* name) {
  using Wire = CatalogWireOfSlot<Slot>;
  return {name, P<Wire::kXdr>, P<xdr_Int32Result>, Serve<agent_ServeCatalog<Slot>, Wire::kMember>,
          false};
}

// The table: the rows written here, and the catalog procedures' rows (30 to 40) from the call
// table (driver/calls.h), one per catalog row, at its procedure number, over its slot. The
// numbers not served (0, 28, 29) are empty rows.
constexpr std::array<AgentProcedure, AGENT_MAXPROC + 1> Procedures() {
  std::array<AgentProcedure, AGENT_MAXPROC + 1> t = {{
      /*  0 */ kNone,
      /*  1 */
      {"RPC_GetInfo", P<xdr_HandleLong>, P<xdr_InfoResult>,
       Serve<rpc_getinfo_2_svc, &AgentArgs::handleLong>, false},
      /*  2 */
      {"RPC_SetOption", P<xdr_SetOptionArgs>, P<xdr_Int32Result>,
       Serve<rpc_setoption_2_svc, &AgentArgs::setOption>, false},
      /*  3 */
      {"RPC_GetErrors", P<xdr_HandleArg>, P<xdr_MessagesResult>,
       Serve<rpc_geterrors_2_svc, &AgentArgs::handleArg>, false},
      /*  4 */
      {"RPC_AllocEnv", P<xdr_AllocEnvArgs>, P<xdr_HandleResult>,
       Serve<rpc_allocenv_2_svc, &AgentArgs::allocEnv>, true},
      /*  5 */
      {"RPC_FreeEnv", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_freeenv_2_svc, &AgentArgs::handleArg>, true},
      /*  6 */
      {"RPC_Connect", P<xdr_ConnectArgs>, P<xdr_ConnectResult>,
       Serve<rpc_connect_2_svc, &AgentArgs::connect>, true},
      /*  7 */
      {"RPC_Disconnect", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_disconnect_2_svc, &AgentArgs::handleArg>, true},
      /*  8 */
      {"RPC_Cursor", P<xdr_HandleArg>, P<xdr_HandleResult>,
       Serve<rpc_cursor_2_svc, &AgentArgs::handleArg>, false},
      /*  9 */
      {"RPC_FreeCursor", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_freecursor_2_svc, &AgentArgs::handleArg>, false},
      /* 10 */
      {"RPC_GetCursorName", P<xdr_HandleArg>, P<xdr_TextResult>,
       Serve<rpc_getcursorname_2_svc, &AgentArgs::handleArg>, false},
      /* 11 */
      {"RPC_SetCursorName", P<xdr_HandleText>, P<xdr_Int32Result>,
       Serve<rpc_setcursorname_2_svc, &AgentArgs::handleText>, false},
      /* 12 */
      {"RPC_Prepare", P<xdr_HandleText>, P<xdr_Int32Result>,
       Serve<rpc_prepare_2_svc, &AgentArgs::handleText>, false},
      /* 13 */
      {"RPC_SetParams", P<xdr_ParamsArgs>, P<xdr_Int32Result>,
       Serve<rpc_setparams_2_svc, &AgentArgs::params>, false},
      /* 14 */
      {"RPC_Execute", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_execute_2_svc, &AgentArgs::handleArg>, false},
      /* 15 */
      {"RPC_Reserved", P<xdr_HandleShorts>, P<xdr_ShortResult>,
       Serve<rpc_reserved_2_svc, &AgentArgs::handleShorts>, false},
      /* 16 */
      {"RPC_DescribeColumns", P<xdr_HandleArg>, P<xdr_DescribeResult>,
       Serve<rpc_describecolumns_2_svc, &AgentArgs::handleArg>, false},
      /* 17 */
      {"RPC_DescribeParams", P<xdr_HandleArg>, P<xdr_DescribeResult>,
       Serve<rpc_describeparams_2_svc, &AgentArgs::handleArg>, false},
      /* 18 */
      {"RPC_NativeSql", P<xdr_HandleText>, P<xdr_TextResult>,
       Serve<rpc_nativesql_2_svc, &AgentArgs::handleText>, false},
      /* 19 */
      {"RPC_BindParams", P<xdr_BindParamsArgs>, P<xdr_Int32Result>,
       Serve<rpc_bindparams_2_svc, &AgentArgs::bindParams>, false},
      /* 20 */
      {"RPC_Fetch", P<xdr_HandleShort>, P<xdr_FetchResult>,
       Serve<rpc_fetch_2_svc, &AgentArgs::handleShort>, false},
      /* 21 */
      {"RPC_CloseCursor", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_closecursor_2_svc, &AgentArgs::handleArg>, false},
      /* 22 */
      {"RPC_Commit", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_commit_2_svc, &AgentArgs::handleArg>, false},
      /* 23 */
      {"RPC_Rollback", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_rollback_2_svc, &AgentArgs::handleArg>, false},
      /* 24 */
      {"RPC_GetOpTable", P<xdr_HandleShort>, P<xdr_OpTableResult>,
       Serve<rpc_getoptable_2_svc, &AgentArgs::handleShort>, false},
      /* 25 */
      {"RPC_MoreResults", P<xdr_HandleArg>, P<xdr_Int32Result>,
       Serve<rpc_moreresults_2_svc, &AgentArgs::handleArg>, false},
      /* 26 */
      {"RPC_ExtendedFetch", P<xdr_HandleLong>, P<xdr_ExtFetchResult>,
       Serve<rpc_extendedfetch_2_svc, &AgentArgs::handleLong>, false},
      /* 27 */
      {"RPC_SetPos", P<xdr_SetPosArgs>, P<xdr_RowStatusResult>,
       Serve<rpc_setpos_2_svc, &AgentArgs::setPos>, false},
  }};
#define VTR_CALL(G, ...) VTR_CALL_##G(__VA_ARGS__)
#define VTR_CALL_CALL(...)
#define VTR_CALL_CAT(N, C, A, F, S, SN, P, PN, ...) \
  t[AGENT_##PN] = CatalogProcedure<&DriverOps::SN>("RPC_" #SN);
  VTR_CALLS
#undef VTR_CALL_CAT
#undef VTR_CALL_CALL
#undef VTR_CALL
  return t;
}

constexpr std::array<AgentProcedure, AGENT_MAXPROC + 1> kProcedures = Procedures();

// Every row of the call table that names a procedure finds it here, as the one of its slot.
#define VTR_CALL(G, N, C, A, F, S, SN, P, PN, ...)                               \
  static_assert(P == 0 || call_check::SameText(kProcedures[P].name, "RPC_" #SN), \
                #N ": the call table's procedure is the one of its slot");
VTR_CALLS
#undef VTR_CALL

}  // namespace

const AgentProcedure* agent_Procedure(uint32_t proc) {
  if (proc > AGENT_MAXPROC || !kProcedures[proc].serve) return nullptr;
  return &kProcedures[proc];
}

std::timed_mutex& agent_DispatchLock() {
  return Lock();
}

bool agent_CallerIsLocalUdp(const SvcTransport* xprt) {
  if (!xprt || svc_TransportKind(xprt) != NET_UDP) return false;
  NetAddr caller;
  if (net_GetCallerAddr(&caller, xprt) != 0 || caller.kind == NET_NONE) return false;
  return net_IsLocalAddress(caller);
}

void agent_SetStatementLimit(int32_t limit) { g_state.statementLimit = limit > 0 ? limit : 0; }

void agent_SetBrokerUid(uid_t uid) {
  g_state.brokerUid = uid;
}

bool agent_CallerIsBroker(const SvcTransport* xprt, uid_t* owner) {
  if (!agent_CallerIsLocalUdp(xprt)) return false;
  const auto* peer = reinterpret_cast<const sockaddr_in*>(&xprt->xp_raddr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (os_GetSockName(xprt->xp_sock, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      local.sin_family != AF_INET)
    return false;
  uid_t uid = 0;
  if (plat_LocalPeerUid(IPPROTO_UDP, *peer, local, &uid) != 0) return false;
  if (owner) *owner = uid;
  return uid == g_state.brokerUid;
}

void agent_ForgetBindings() {
  g_state.bindings.clear();
  g_state.refusedCalls.clear();
  g_state.refusedByCursor.clear();
  g_state.ownMessages.clear();
}

size_t agent_RefusedNoteCount() {
  return g_state.refusedCalls.size();
}

void agent_Dispatch(SvcRequest* request, SvcTransport* xprt) {
  const AgentProcedure* p = agent_Procedure(request->rq_proc);
  if (!p) {
    svcerr_noproc(xprt);
    return;
  }
  if (p->localOnly && !agent_CallerIsLocalUdp(xprt)) {
    LOGMSG(LOG_WARNING, "%s refused: only served over UDP from this host, caller %s (%s)", p->name,
           CallerText(xprt).c_str(), svc_TransportKind(xprt) == NET_UDP ? "udp" : "not udp");
    svcerr_noproc(xprt);
    return;
  }
  if (uid_t owner = static_cast<uid_t>(-1); p->localOnly && !agent_CallerIsBroker(xprt, &owner)) {
    LOGMSG(LOG_WARNING, "%s refused: only served to the broker, caller %s (uid %d)", p->name,
           CallerText(xprt).c_str(),
           owner == static_cast<uid_t>(-1) ? -1 : static_cast<int>(owner));
    svcerr_noproc(xprt);
    return;
  }
  ClearArgs();
  if (!svc_getargs(xprt, p->args, &g_state.args)) {
    const Handle cursor = g_state.args.handleArg.handle;  // decoded first, when there was one
    svc_freeargs(xprt, p->args, &g_state.args);
    ClearArgs();
    if (!p->localOnly) NoteAnswer(ClientOf(xprt), request->rq_proc, cursor, ERR_S1000, false);
    svcerr_decode(xprt);
    return;
  }
  // Every record of a client procedure starts with its handle (a common initial member).
  Handle named = request->rq_proc == AGENT_ALLOCENV || request->rq_proc == AGENT_CONNECT
                     ? 0
                     : g_state.args.handleArg.handle;
  if (!p->localOnly && !ClaimHandle(named, ClientOf(xprt), xprt)) {
    LOGMSG(LOG_WARNING, "%s refused: handle of another client's connection, caller %s", p->name,
           CallerText(xprt).c_str());
    g_state.args.handleArg.handle = 0;  // answered as the invalid handle it is for this caller
    named = 0;
  }
  ErrorCode refused = ERR_SUCCESS;
  if (!g_state.refusedCalls.empty() && !p->localOnly &&
      TakeRefused(ClientOf(xprt), request->rq_proc, g_state.args, &refused)) {
    std::memset(static_cast<void*>(&g_state.refusedAnswer), 0, sizeof g_state.refusedAnswer);
    g_state.refusedAnswer.int32.code = refused;
    svc_sendreply(xprt, p->result, &g_state.refusedAnswer);
    NoteAnswer(ClientOf(xprt), request->rq_proc, g_state.args.handleArg.handle, refused);
    svc_freeargs(xprt, p->args, &g_state.args);
    ClearArgs();
    return;
  }
  if (request->rq_proc == AGENT_GETERRORS && !g_state.ownMessages.empty() &&
      AnswerOwnMessage(xprt, p, named))
    return;
  if (request->rq_proc == AGENT_CURSOR && StatementLimitReached(named)) {
    RefuseCursor(request, xprt, p, named,
                 "the connection holds " + std::to_string(g_state.statementLimit) +
                     " statements, the most allowed (maxstatements)");
    return;
  }
  int64_t left = 0, limit = 0;
  if (request->rq_proc == AGENT_CURSOR && DescriptorsShort(named, &left, &limit)) {
    RefuseCursor(request, xprt, p, named,
                 "no descriptor left for another statement: the agent keeps its last " +
                     std::to_string(left) + " of " + std::to_string(limit) +
                     " for its other connections");
    return;
  }
  void* result;
  {
    std::lock_guard<std::timed_mutex> hold(Lock());
    result = RA_Serve(request->rq_proc, &g_state.args);
    if (!result) result = p->serve(&g_state.args);
    RA_Served(request->rq_proc, &g_state.args, result);
  }
  if (result) RecordOutcome(request->rq_proc, named, result);
  if (!p->localOnly)
    NoteAnswer(ClientOf(xprt), request->rq_proc, g_state.args.handleArg.handle,
               result ? static_cast<const Int32Result*>(result)->code : ERR_S1000);
  svc_sendreply(xprt, p->result, result);  // a failure to send is not reported
  svc_freeargs(xprt, p->args, &g_state.args);
  ClearArgs();
  {
    // While the client reads the block just sent, the driver fetches the next one.
    std::lock_guard<std::timed_mutex> hold(Lock());
    RA_AfterReply();
  }
}

}  // namespace vtr
