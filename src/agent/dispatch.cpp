// dispatch.cpp - the dispatcher of the agent program (see dispatch.h).
//
// The procedure table is a constexpr array indexed by procedure number; empty rows are the
// numbers that are not served. The argument area is one static union, cleared as a whole
// (every byte) before each decode and after each free pass, so no pointer of an earlier
// call can survive into the next decode.
#include "agent/dispatch.h"

#include <cstring>

#include "agent/procs.h"
#include "agent/readahead.h"
#include "agent/xdr_records.h"
#include "rpc/netaddr.h"
#include "util/log.h"

namespace vtr {

namespace {

AgentArgs g_args;

std::timed_mutex& Lock() {
  static std::timed_mutex lock;
  return lock;
}

void ClearArgs() {
  std::memset(static_cast<void*>(&g_args), 0, sizeof g_args);
}

// The server function F on member M of the argument area.
template <auto F, auto M>
void* Serve(AgentArgs* args) {
  return F(&(args->*M));
}

template <auto F>
constexpr xdrproc_t P = XdrProc<F>;

constexpr AgentProcedure kNone{nullptr, nullptr, nullptr, nullptr, false};

constexpr AgentProcedure kProcedures[AGENT_MAXPROC + 1] = {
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
    /* 28 */ kNone,
    /* 29 */ kNone,
    /* 30 */
    {"RPC_DDColumnPrivileges", P<xdr_Catalog4Args>, P<xdr_Int32Result>,
     Serve<rpc_ddcolumnprivileges_2_svc, &AgentArgs::catalog4>, false},
    /* 31 */
    {"RPC_DDColumns", P<xdr_Catalog4Args>, P<xdr_Int32Result>,
     Serve<rpc_ddcolumns_2_svc, &AgentArgs::catalog4>, false},
    /* 32 */
    {"RPC_DDForeignKeys", P<xdr_Catalog6Args>, P<xdr_Int32Result>,
     Serve<rpc_ddforeignkeys_2_svc, &AgentArgs::catalog6>, false},
    /* 33 */
    {"RPC_DDPrimaryKeys", P<xdr_Catalog3Args>, P<xdr_Int32Result>,
     Serve<rpc_ddprimarykeys_2_svc, &AgentArgs::catalog3>, false},
    /* 34 */
    {"RPC_DDProcedureColumns", P<xdr_Catalog4Args>, P<xdr_Int32Result>,
     Serve<rpc_ddprocedurecolumns_2_svc, &AgentArgs::catalog4>, false},
    /* 35 */
    {"RPC_DDProcedures", P<xdr_Catalog3Args>, P<xdr_Int32Result>,
     Serve<rpc_ddprocedures_2_svc, &AgentArgs::catalog3>, false},
    /* 36 */
    {"RPC_DDSpecialColumns", P<xdr_SpecialColumnsArgsPtr>, P<xdr_Int32Result>,
     Serve<rpc_ddspecialcolumns_2_svc, &AgentArgs::specialColumns>, false},
    /* 37 */
    {"RPC_DDStatistics", P<xdr_StatisticsArgsPtr>, P<xdr_Int32Result>,
     Serve<rpc_ddstatistics_2_svc, &AgentArgs::statistics>, false},
    /* 38 */
    {"RPC_DDTablePrivileges", P<xdr_Catalog3Args>, P<xdr_Int32Result>,
     Serve<rpc_ddtableprivileges_2_svc, &AgentArgs::catalog3>, false},
    /* 39 */
    {"RPC_DDTables", P<xdr_Catalog4Args>, P<xdr_Int32Result>,
     Serve<rpc_ddtables_2_svc, &AgentArgs::catalog4>, false},
    /* 40 */
    {"RPC_DDTypeInfo", P<xdr_TypeInfoArgs>, P<xdr_Int32Result>,
     Serve<rpc_ddtypeinfo_2_svc, &AgentArgs::typeInfo>, false},
};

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

void agent_Dispatch(SvcRequest* request, SvcTransport* xprt) {
  const AgentProcedure* p = agent_Procedure(request->rq_proc);
  if (!p) {
    svcerr_noproc(xprt);
    return;
  }
  if (p->localOnly && !agent_CallerIsLocalUdp(xprt)) {
    NetAddr caller;
    net_GetCallerAddr(&caller, xprt);
    const char* who = caller.kind == NET_NONE ? "unknown" : net_AddrToText(caller, 1);
    LOGMSG(LOG_WARNING, "%s refused: only served over UDP from this host, caller %s (%s)", p->name,
           who, svc_TransportKind(xprt) == NET_UDP ? "udp" : "not udp");
    svcerr_noproc(xprt);
    return;
  }
  ClearArgs();
  if (!svc_getargs(xprt, p->args, &g_args)) {
    svc_freeargs(xprt, p->args, &g_args);
    ClearArgs();
    svcerr_decode(xprt);
    return;
  }
  void* result;
  {
    std::lock_guard<std::timed_mutex> hold(Lock());
    result = RA_Serve(request->rq_proc, &g_args);
    if (!result) result = p->serve(&g_args);
    RA_Served(request->rq_proc, &g_args, result);
  }
  svc_sendreply(xprt, p->result, result);  // a failure to send is not reported
  svc_freeargs(xprt, p->args, &g_args);
  ClearArgs();
  {
    // While the client reads the block just sent, the driver fetches the next one.
    std::lock_guard<std::timed_mutex> hold(Lock());
    RA_AfterReply();
  }
}

}  // namespace vtr
