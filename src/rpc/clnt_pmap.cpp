// clnt_pmap.cpp - the portmapper client (prefix pmap_).
//
// Program 100000 version 2 over UDP: procedure 1 (set), 2 (unset), 3 (get port), each with
// the record {program, version, protocol, port}. Calls use PMAP_BUFSIZE buffers, resend
// every PMAP_RETRY_MS and give up after PMAP_TOTAL_MS; the socket is closed afterwards.
// Registering is the server program's choice; nothing here registers by itself.
#include <arpa/inet.h>

#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "util/timeout.h"

namespace vtr {
namespace {

enum : uint32_t { PMAPPROC_SET = 1, PMAPPROC_UNSET = 2, PMAPPROC_GETPORT = 3 };

struct PmapArgs {
  uint32_t prog = 0;
  uint32_t vers = 0;
  uint32_t prot = 0;
  uint32_t port = 0;
};

bool_t xdr_pmap(XDR* x, PmapArgs* p) {
  return xdr_u_int(x, &p->prog) && xdr_u_int(x, &p->vers) && xdr_u_int(x, &p->prot) &&
         xdr_u_int(x, &p->port);
}

uint16_t g_pmapPort = 0;  // 0: PMAP_PORT

// One call to the portmapper at `address`; the status, with the call's error in *err.
int32_t PmapCall(const sockaddr_in& address, uint32_t proc, PmapArgs* args, xdrproc_t xres,
                 void* res, rpc_err* err) {
  sockaddr_in to = address;
  to.sin_port = htons(g_pmapPort ? g_pmapPort : PMAP_PORT);
  int sock = -1;
  timeval retry = clnt_MsTimeval(ut_TimeoutMs(PMAP_RETRY_MS));
  timeval total = clnt_MsTimeval(ut_TimeoutMs(PMAP_TOTAL_MS));
  RpcClient* cl =
      clntudp_bufcreate(&to, PMAP_PROG, PMAP_VERS, retry, &sock, PMAP_BUFSIZE, PMAP_BUFSIZE);
  if (!cl) {
    *err = rpc_createerr.cf_error;
    err->re_status = rpc_createerr.cf_stat;
    return err->re_status;
  }
  int32_t st = clnt_call(cl, proc, XdrProc<xdr_pmap>, args, xres, res, total);
  clnt_geterr(cl, err);
  clnt_destroy(cl);  // owns and closes the socket
  return st;
}

}  // namespace

void pmap_SetPortForTests(uint16_t port) {
  g_pmapPort = port;
}

bool_t pmap_set(uint32_t prog, uint32_t vers, uint32_t protocol, uint16_t port) {
  sockaddr_in me;
  get_myaddress(&me);
  PmapArgs args{prog, vers, protocol, port};
  bool_t result = 0;
  rpc_err err;
  if (PmapCall(me, PMAPPROC_SET, &args, XdrProc<xdr_bool>, &result, &err) != RPC_SUCCESS) {
    rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    rpc_createerr.cf_error = err;
    return 0;
  }
  return result;
}

bool_t pmap_unset(uint32_t prog, uint32_t vers) {
  sockaddr_in me;
  get_myaddress(&me);
  PmapArgs args{prog, vers, 0, 0};
  bool_t result = 0;
  rpc_err err;
  if (PmapCall(me, PMAPPROC_UNSET, &args, XdrProc<xdr_bool>, &result, &err) != RPC_SUCCESS)
    return 0;
  return result;
}

uint16_t pmap_getport(const sockaddr_in* address, uint32_t prog, uint32_t vers, uint32_t protocol) {
  PmapArgs args{prog, vers, protocol, 0};
  uint32_t port = 0;
  rpc_err err;
  if (PmapCall(*address, PMAPPROC_GETPORT, &args, XdrProc<xdr_u_int>, &port, &err) != RPC_SUCCESS) {
    rpc_createerr.cf_stat = RPC_PMAPFAILURE;
    rpc_createerr.cf_error = err;
    return 0;
  }
  if (port == 0 || port > 65535) {
    rpc_createerr.cf_stat = RPC_PROGNOTREGISTERED;
    rpc_createerr.cf_error = rpc_err{};
    return 0;
  }
  return static_cast<uint16_t>(port);
}

}  // namespace vtr
