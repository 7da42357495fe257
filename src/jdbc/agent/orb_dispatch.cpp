// orb_dispatch.cpp - the dispatcher of program 300273 (see orb_dispatch.h).
//
// The argument area and the result of a call are value-initialised per call; the argument
// routine follows the procedure's signature on decoding and frees every field on the free
// pass, so a decode that stops half-way leaves nothing behind.
//
// Handle ownership: the handles a client got from CONN_driverConnect and
// CONN_createStatement are noted with its owner number; a handle that the caller does not
// own reaches the core as 0, which no live record has, so the call gives its failure value.
#include "jdbc/agent/orb_dispatch.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "agent/dispatch.h"
#include "jdbc/agent/orb_xdr.h"
#include "jdbc/agent/orbrt.h"
#include "jdbc/capi.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

using K = CapiResultKind;

// Serves the Java-side calls that arrive on stream connections and confines each client to its own
// handles. capi_Dispatch finds the procedure's row here; the row's signature steers XdrArgs, Call
// runs the matching core function, and the row's result kind steers XdrResult. g_owners links
// connection serials to owner numbers and handles to owners, and calls, sweep and orderly stop
// share it under the dispatch lock. The serving loop runs capi_SweepOwners after each round to
// close what departed clients left open.
constexpr CapiProcedure kTable[RPC_JDBC_LAST_PROC] = {
    {"CONN_driverConnect", "s", K::kLong},
    {"CONN_close", "h", K::kNone},
    {"CONN_createStatement", "h", K::kLong},
    {"CONN_nativeSQL", "hs", K::kString},
    {"CONN_transact", "hb", K::kNone},
    {"CONN_setOpt", "hll", K::kNone},
    {"CONN_getOpt", "hl", K::kLong},
    {"STMT_execimm", "hs", K::kLong},
    {"STMT_prepare", "hs", K::kLong},
    {"STMT_execute", "hP", K::kLong},
    {"STMT_fetch", "h", K::kLong},
    {"STMT_fetchPar", "h", K::kTexts},
    {"STMT_close", "h", K::kNone},
    {"STMT_getColNames", "h", K::kTexts},
    {"STMT_getColDesc", "h", K::kDescs},
    {"STMT_getInteger", "hl", K::kLong},
    {"STMT_setInteger", "hll", K::kLong},
    {"STMT_cancel", "h", K::kLong},
    {"STMT_rowcount", "h", K::kLong},
    {"INFO_getString", "hl", K::kString},
    {"INFO_getInteger", "hl", K::kLong},
    {"CAT_getTables", "hsssT", K::kLong},
    {"CAT_getTablePrivileges", "hsss", K::kLong},
    {"CAT_getProcedures", "hsss", K::kLong},
    {"CAT_getProcedureColumns", "hssss", K::kLong},
    {"CAT_getColumns", "hssss", K::kLong},
    {"CAT_getColumnPrivileges", "hssss", K::kLong},
    {"CAT_getTypeInfo", "hl", K::kLong},
    {"CAT_getSpecialColumns", "hlssslb", K::kLong},
    {"CAT_getPrimaryKeys", "hsss", K::kLong},
    {"CAT_getCrossReference", "hssssss", K::kLong},
    {"CAT_getIndexInfo", "hsssbb", K::kLong},
    {"ERROR_getErrors", "hh", K::kString},
    {"STMT_setCursorName", "hs", K::kNone},
    {"STMT_getCursorName", "h", K::kString},
    {"STMT_getMoreResults", "h", K::kLong},
    {"STMT_getData", "hll", K::kString},
    {"STMT_extendedFetch", "hll", K::kLong},
    {"STMT_setPos", "hlll", K::kLong},
    {"STMT_addUpdate", "hlllP", K::kLong},
};

// The values count from 1 in the order of kTable's rows: kFetch is 11 and its row is kTable[10]. A
// procedure added to one must take the same place in the other, or a call would be decoded by one
// signature and run as another.
enum Proc : uint32_t {
  kDriverConnect = 1, kConnClose, kCreateStatement, kNativeSql, kTransact, kSetOpt, kGetOpt,
  kExecimm, kPrepare, kExecute, kFetch, kFetchPar, kStmtClose, kGetColNames, kGetColDesc,
  kGetInteger, kSetInteger, kCancel, kRowcount, kInfoString, kInfoInteger, kTables,
  kTablePrivileges, kProcedures, kProcedureColumns, kColumns, kColumnPrivileges, kTypeInfo,
  kSpecialColumns, kPrimaryKeys, kCrossReference, kIndexInfo, kGetErrors, kSetCursorName,
  kGetCursorName, kMoreResults, kGetData, kExtendedFetch, kSetPos, kAddUpdate,
};

// Procedures whose first handle is a connection (the others name a statement first).
bool FirstIsConnection(uint32_t proc) {
  // The first comparison relies on the connection procedures holding numbers 1 to 7. A connection
  // procedure added elsewhere must be named here, or its handle would be looked up among the
  // statements and reach the core as 0.
  return proc <= kGetOpt || proc == kInfoString || proc == kInfoInteger || proc == kGetErrors;
}

// The decoded arguments of one call, sorted by type and not by position. The six strings are just
// enough for CAT_getCrossReference, the signature with the most of them.
struct Args {
  // One letter for each argument in wire order: h handle, l integer, b boolean, s string, T text
  // array, P parameter array. It points into kTable and is neither sent nor freed.
  const char* sig = "";
  uint32_t h[2] = {};
  // Integers and booleans share this array in signature order.
  int32_t v[6] = {};
  char* s[6] = {};
  OrbTextArray types;
  OrbParamArray params;
};

bool_t XdrArgs(XDR* xdrs, Args* a) {
  // The free pass does not consult the signature, so it also works after a decode that stopped
  // early: strings not reached are still null from the initialiser.
  if (xdrs->x_op == XDR_FREE) {
    for (char*& text : a->s) orb_XdrString(xdrs, &text);
    orb_XdrTextArray(xdrs, &a->types);
    orb_XdrParamArray(xdrs, &a->params);
    return 1;
  }
  int nh = 0, nv = 0, ns = 0;
  // Each letter consumes the next free slot of its type. The bound is tested before the slot is
  // used, so a signature with a third h fails the decode and writes nothing past the array.
  for (const char* c = a->sig; *c; ++c) {
    bool_t ok = 0;
    switch (*c) {
      case 'h': ok = nh < 2 && xdr_u_int(xdrs, &a->h[nh++]); break;
      case 'l': ok = nv < 6 && xdr_long(xdrs, &a->v[nv++]); break;
      case 'b': ok = nv < 6 && xdr_bool(xdrs, &a->v[nv++]); break;
      case 's': ok = ns < 6 && orb_XdrString(xdrs, &a->s[ns++]); break;
      case 'T': ok = orb_XdrTextArray(xdrs, &a->types); break;
      case 'P': ok = orb_XdrParamArray(xdrs, &a->params); break;
      // An unknown letter leaves ok at 0 and so fails the whole decode.
      default: break;
    }
    if (!ok) return 0;
  }
  return 1;
}

// One call's outcome. kind names the single field that is sent; the others keep their defaults.
// Texts and arrays belong to the core until FreeResult hands them back.
struct Result {
  K kind = K::kNone;
  int32_t value = 0;
  char* text = nullptr;
  OrbTextArray texts;
  OrbColDescArray descs;
};

bool_t XdrResult(XDR* xdrs, Result* r) {
  switch (r->kind) {
    // A procedure without a result succeeds with nothing encoded.
    case K::kNone: return 1;
    case K::kLong: return xdr_long(xdrs, &r->value);
    case K::kString: return orb_XdrString(xdrs, &r->text);
    case K::kTexts: return orb_XdrTextArray(xdrs, &r->texts);
    case K::kDescs: return orb_XdrColDescArray(xdrs, &r->descs);
  }
  return 0;
}

// What the core handed over goes back through the core's own release routines.
void FreeResult(Result* r) {
  CAPI_Free(r->text);
  r->text = nullptr;
  // The count goes back with the array, so it must still be the one Call stored; the fields are
  // cleared afterwards so that no released pointer stays behind.
  if (r->texts.items) CAPI_FreeTextArray(r->texts.items, static_cast<int32_t>(r->texts.count));
  r->texts = {};
  if (r->descs.items) CAPI_FreeColDescArray(r->descs.items, static_cast<int32_t>(r->descs.count));
  r->descs = {};
}

// --- owners -----------------------------------------------------------------------------

struct Owners {
  // The key is the transport's serial, which svc_FindTransport also takes, so the sweep can ask
  // whether the client is still there without keeping a pointer to its transport.
  std::unordered_map<uint64_t, uint32_t> bySerial;  // stream connection -> owner
  uint32_t next = 1;
  struct Tie {
    uint32_t owner;
    uint32_t conn;  // statements: their connection
  };
  // Both are keyed by core handle. A connection's entry has 0 in conn; a statement's entry has its
  // connection's handle, by which ForgetConnection finds it.
  std::unordered_map<uint32_t, Tie> conns, stmts;
};
// Hold agent_DispatchLock() while using this; the helpers below take no lock themselves.
Owners g_owners;

// An unknown handle and another client's handle give the same false. Handle 0 is never entered, so
// it is never owned.
bool Owns(const std::unordered_map<uint32_t, Owners::Tie>& table, uint32_t handle,
          uint32_t owner) {
  auto it = table.find(handle);
  return it != table.end() && it->second.owner == owner;
}

// Clears only the handle tables; the sweep closes the core's records and removes the serial
// itself.
void ForgetOwner(uint32_t owner) {
  std::erase_if(g_owners.conns, [&](const auto& e) { return e.second.owner == owner; });
  std::erase_if(g_owners.stmts, [&](const auto& e) { return e.second.owner == owner; });
}

// The connection's statements go too, or their handles would still pass the ownership check after
// the connection is closed.
void ForgetConnection(uint32_t conn) {
  g_owners.conns.erase(conn);
  std::erase_if(g_owners.stmts, [&](const auto& e) { return e.second.conn == conn; });
}

const char* const* Texts(const OrbTextArray& a) {
  return a.items;
}

// Runs the core function of the procedure on the decoded arguments.
void Call(uint32_t proc, Args& a, Result& r, uint32_t owner) {
  const uint32_t h = a.h[0];
  const int32_t* v = a.v;
  char** s = a.s;
  int32_t count = 0;
  switch (proc) {
    case kDriverConnect:
      r.value = static_cast<int32_t>(CAPI_ConnDriverConnect(s[0]));
      // A failed connect answers 0 and is not noted, which keeps 0 out of the table.
      if (r.value != 0) g_owners.conns[static_cast<uint32_t>(r.value)] = {owner, 0};
      break;
    case kConnClose:
      CAPI_ConnClose(h);
      // h is 0 when the caller did not own the connection, and then there is no entry to drop.
      if (h) ForgetConnection(h);
      break;
    case kCreateStatement:
      r.value = static_cast<int32_t>(CAPI_ConnCreateStatement(h));
      // The statement is tied to its connection h as well as to its owner, so closing either one
      // clears it.
      if (r.value != 0) g_owners.stmts[static_cast<uint32_t>(r.value)] = {owner, h};
      break;
    case kNativeSql: r.text = CAPI_ConnNativeSQL(h, s[0]); break;
    case kTransact: CAPI_ConnTransact(h, v[0]); break;
    case kSetOpt: CAPI_ConnSetOpt(h, v[0], v[1]); break;
    case kGetOpt: r.value = CAPI_ConnGetOpt(h, v[0]); break;
    case kExecimm: r.value = CAPI_StmtExecimm(h, s[0]); break;
    case kPrepare: r.value = CAPI_StmtPrepare(h, s[0]); break;
    case kExecute:
      r.value = CAPI_StmtExecute(h, static_cast<int32_t>(a.params.count), a.params.items);
      break;
    case kFetch: r.value = CAPI_StmtFetch(h); break;
    case kFetchPar:
      r.texts.items = CAPI_StmtFetchPar(h, &count);
      // A null array or a negative count becomes 0; a plain cast would turn -1 into 4294967295
      // items for the encoder to walk. The column names and descriptions below are guarded the
      // same way.
      r.texts.count = r.texts.items && count > 0 ? static_cast<uint32_t>(count) : 0;
      break;
    case kStmtClose:
      CAPI_StmtClose(h);
      if (h) g_owners.stmts.erase(h);
      break;
    case kGetColNames:
      r.texts.items = CAPI_StmtGetColNames(h, &count);
      r.texts.count = r.texts.items && count > 0 ? static_cast<uint32_t>(count) : 0;
      break;
    case kGetColDesc:
      r.descs.items = CAPI_StmtGetColDesc(h, &count);
      r.descs.count = r.descs.items && count > 0 ? static_cast<uint32_t>(count) : 0;
      break;
    case kGetInteger: r.value = CAPI_StmtGetInteger(h, v[0]); break;
    case kSetInteger: r.value = CAPI_StmtSetInteger(h, v[0], v[1]); break;
    case kCancel: r.value = CAPI_StmtCancel(h); break;
    case kRowcount: r.value = CAPI_StmtRowcount(h); break;
    case kInfoString: r.text = CAPI_InfoGetString(h, v[0]); break;
    case kInfoInteger: r.value = CAPI_InfoGetInteger(h, v[0]); break;
    case kTables:
      r.value = CAPI_CatGetTables(h, s[0], s[1], s[2], static_cast<int32_t>(a.types.count),
                                  Texts(a.types));
      break;
    case kTablePrivileges: r.value = CAPI_CatGetTablePrivileges(h, s[0], s[1], s[2]); break;
    case kProcedures: r.value = CAPI_CatGetProcedures(h, s[0], s[1], s[2]); break;
    case kProcedureColumns:
      r.value = CAPI_CatGetProcedureColumns(h, s[0], s[1], s[2], s[3]);
      break;
    case kColumns: r.value = CAPI_CatGetColumns(h, s[0], s[1], s[2], s[3]); break;
    case kColumnPrivileges:
      r.value = CAPI_CatGetColumnPrivileges(h, s[0], s[1], s[2], s[3]);
      break;
    case kTypeInfo: r.value = CAPI_CatGetTypeInfo(h, v[0]); break;
    // The signature hlssslb puts one integer before the strings and two values after them, hence
    // v[0] first and v[1], v[2] last.
    case kSpecialColumns:
      r.value = CAPI_CatGetSpecialColumns(h, v[0], s[0], s[1], s[2], v[1], v[2]);
      break;
    case kPrimaryKeys: r.value = CAPI_CatGetPrimaryKeys(h, s[0], s[1], s[2]); break;
    case kCrossReference:
      r.value = CAPI_CatGetCrossReference(h, s[0], s[1], s[2], s[3], s[4], s[5]);
      break;
    case kIndexInfo: r.value = CAPI_CatGetIndexInfo(h, s[0], s[1], s[2], v[0], v[1]); break;
    // The only call with two handles: a connection, then a statement. The dispatcher has already
    // set to 0 whichever one the caller does not own.
    case kGetErrors: r.text = CAPI_ErrorGetErrors(h, a.h[1]); break;
    case kSetCursorName: CAPI_StmtSetCursorName(h, s[0]); break;
    case kGetCursorName: r.text = CAPI_StmtGetCursorName(h); break;
    case kMoreResults: r.value = CAPI_StmtGetMoreResults(h); break;
    case kGetData: r.text = CAPI_StmtGetData(h, v[0], v[1]); break;
    case kExtendedFetch: r.value = CAPI_StmtExtendedFetch(h, v[0], v[1]); break;
    case kSetPos: r.value = CAPI_StmtSetPos(h, v[0], v[1], v[2]); break;
    case kAddUpdate:
      r.value = CAPI_StmtAddUpdate(h, v[0], v[1], v[2], static_cast<int32_t>(a.params.count),
                                   a.params.items);
      break;
    default: break;
  }
}

}  // namespace

// The range check must come before the lookup: the index is proc - 1, so procedure 0 would wrap
// round to a huge index.
const CapiProcedure* capi_Procedure(uint32_t proc) {
  if (proc < RPC_JDBC_FIRST_PROC || proc > RPC_JDBC_LAST_PROC) return nullptr;
  return &kTable[proc - 1];
}

// Gives a connection its owner number on its first call and the same number on later ones. The
// caller holds the dispatch lock.
uint32_t capi_OwnerOf(const SvcTransport* xprt) {
  auto [it, added] = g_owners.bySerial.try_emplace(xprt->xp_serial, g_owners.next);
  // The counter moves only when a new entry was made. It steps over 0 on wrapping, because 0 is
  // the owner set in the core between calls.
  if (added && ++g_owners.next == 0) g_owners.next = 1;
  return it->second;
}

// Closes the connections of clients whose transport no longer exists and answers how many clients
// that were. It takes the dispatch lock itself, so it must not be called with the lock held.
int capi_SweepOwners() {
  std::lock_guard<std::timed_mutex> lock(agent_DispatchLock());
  std::vector<uint32_t> gone;
  for (auto it = g_owners.bySerial.begin(); it != g_owners.bySerial.end();) {
    if (svc_FindTransport(it->first)) {
      ++it;
      continue;
    }
    gone.push_back(it->second);
    // erase returns the following element, which keeps the loop valid while entries are removed.
    it = g_owners.bySerial.erase(it);
  }
  if (gone.empty()) return 0;
  for (uint32_t owner : gone) {
    // Core records and table entries go under the same lock, so no call can find one without the
    // other.
    CAPI_CloseOwner(owner);
    ForgetOwner(owner);
  }
  LOGMSG(LOG_DEBUG, "%zu client(s) gone, their connections closed", gone.size());
  return static_cast<int>(gone.size());
}

// The hook of the orderly stop, which already holds the dispatch lock; taking that non-recursive
// lock again here would not work. The core's records are closed first, while the owner numbers are
// still listed.
void capi_CloseAllOwners() {
  for (const auto& [serial, owner] : g_owners.bySerial) CAPI_CloseOwner(owner);
  g_owners.bySerial.clear();
  g_owners.conns.clear();
  g_owners.stmts.clear();
}

// Counts clients that have made at least one call; one that left is included until the next sweep.
int capi_OwnerCount() {
  return static_cast<int>(g_owners.bySerial.size());
}

// Decoding and replying happen outside the dispatch lock and only the core call inside it, so a
// client slow to take its reply does not keep the orderly stop waiting for the lock.
void capi_Dispatch(SvcRequest* request, SvcTransport* xprt) {
  // The program lives on a stream connection's record stream; a datagram has none.
  if (svc_TransportKind(xprt) == NET_UDP || svc_TransportKind(xprt) == NET_IPX) {
    svcerr_noprog(xprt);
    return;
  }
  const CapiProcedure* p = capi_Procedure(request->rq_proc);
  if (!p) {
    orb_ReplyHeader(xprt, ORB_STATUS_NOPROC);
    return;
  }
  Args args;
  // Must be set before the decode: with the default empty signature XdrArgs would read nothing and
  // still report success.
  args.sig = p->args;
  if (!svc_getargs(xprt, XdrProc<XdrArgs>, &args)) {
    // Releases whatever was decoded before the failure.
    xdr_free(XdrProc<XdrArgs>, &args);
    LOGMSG(LOG_WARNING, "%s: arguments do not decode", p->name);
    svcerr_decode(xprt);
    return;
  }
  Result result;
  result.kind = p->result;
  {
    // The owner tables and the core are shared with the orderly stop.
    std::lock_guard<std::timed_mutex> lock(agent_DispatchLock());
    const uint32_t owner = capi_OwnerOf(xprt);
    // Handles of another client are unknown here.
    const bool conn = FirstIsConnection(request->rq_proc);
    // CONN_driverConnect names no handle, so it is exempt. If client 2 sends statement handle 7
    // that belongs to client 1, the owners differ and the core is given 0.
    if (request->rq_proc != kDriverConnect &&
        !Owns(conn ? g_owners.conns : g_owners.stmts, args.h[0], owner))
      args.h[0] = 0;
    // The check above covers the first handle only; the second one here is a statement's.
    if (request->rq_proc == kGetErrors && !Owns(g_owners.stmts, args.h[1], owner)) args.h[1] = 0;
    // The core is told whom it works for during this one call, then set back to 0, a number no
    // client has.
    CAPI_SetOwner(owner);
    Call(request->rq_proc, args, result, owner);
    CAPI_SetOwner(0);
    // A client that holds connections is a session: never closed for being quiet.
    xprt->xp_session = std::any_of(g_owners.conns.begin(), g_owners.conns.end(),
                                   [&](const auto& e) { return e.second.owner == owner; });
  }
  // The reply is encoded straight from the core's memory, so the result may be released only after
  // it. Arguments are freed by their XDR routine, the result by the core's own.
  orb_Reply(xprt, XdrProc<XdrResult>, &result);
  xdr_free(XdrProc<XdrArgs>, &args);
  FreeResult(&result);
}

}  // namespace vtr
