// clnt.h - the RPC client runtime (prefix clnt_, clntudp_, clnttcp_, pmap_).
//
// An RpcClient is a handle to one remote (program, version) over UDP or TCP: call, abort, get
// error, free results, destroy, control. Datagram clients resend every retry interval and
// stop at one monotonic deadline per call (stray or stale datagrams never extend it);
// stream clients send records (xdr_rec.h) and bound the whole call - writing and reading -
// by the call's time-out. Calls never raise: the status is answered and the last error is
// kept for clnt_geterr.
//
// Time-outs passed to calls are taken as they are; the ones this runtime names itself (the
// settings read by clnt_CreateForAddr, the portmapper's, the connect wait) pass through
// ut_TimeoutMs. rpc_createerr, the error-text buffer and the static texts are process-wide:
// use them under the caller's serialisation.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstdint>

#include "rpc/auth.h"
#include "rpc/netaddr.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"
#include "util/netconfig.h"

namespace vtr {

constexpr int32_t RPC_UNKNOWNPROTO = 17;  // after RPC_FAILED (rpc_msg.h)

// Control codes.
enum : int {
  CLSET_TIMEOUT = 1,        // timeval: total time-out, replaces the calls' own
  CLGET_TIMEOUT = 2,        // timeval
  CLGET_SERVER_ADDR = 3,    // sockaddr_in (SPX: the 14-byte IPX address)
  CLSET_RETRY_TIMEOUT = 4,  // timeval (UDP)
  CLGET_RETRY_TIMEOUT = 5,  // timeval (UDP)
};

// Named time-outs of the runtime (nominal; through ut_TimeoutMs).
constexpr int64_t CLNT_CONNECT_MS = 30000;  // TCP connect of a new stream client
constexpr int64_t PMAP_RETRY_MS = 5000;     // portmapper calls: retry interval
constexpr int64_t PMAP_TOTAL_MS = 60000;    // portmapper calls: total
constexpr uint32_t CLNT_UDP_BUFSIZE = 8800;
constexpr uint32_t PMAP_BUFSIZE = 400;
constexpr uint32_t PMAP_PROG = 100000;
constexpr uint32_t PMAP_VERS = 2;
constexpr uint16_t PMAP_PORT = 111;

// Settings defaults when a setting cannot be read (seconds).
constexpr int32_t CLNT_DEFAULT_RECEIVE_TIMEOUT = 120;
constexpr int32_t CLNT_DEFAULT_RETRY_TIMEOUT = 5;

// The setting (util/netconfig.h, seconds) that gives a client's call time-out, and its
// value when the setting cannot be read.
struct ClntTimeoutSetting {
  uint16_t id;
  int32_t fallbackSec;
};
inline constexpr ClntTimeoutSetting CLNT_RECEIVE_TIMEOUT{NC_ReceiveTimeout,
                                                         CLNT_DEFAULT_RECEIVE_TIMEOUT};

struct RpcClient;

struct RpcClientOps {
  int32_t (*cl_call)(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                     void* res, timeval timeout);
  void (*cl_abort)(RpcClient* cl);
  void (*cl_geterr)(RpcClient* cl, rpc_err* err);
  bool_t (*cl_freeres)(RpcClient* cl, xdrproc_t xres, void* res);
  void (*cl_destroy)(RpcClient* cl);
  bool_t (*cl_control)(RpcClient* cl, int request, void* info);
  // Pipelined calls (stream clients only; null elsewhere): see clnt_send.
  int32_t (*cl_send)(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, bool_t flush,
                     uint32_t* xid);
  int32_t (*cl_receive)(RpcClient* cl, uint32_t xid, xdrproc_t xres, void* res);
};

struct RpcClient {
  AUTH* cl_auth = nullptr;
  const RpcClientOps* cl_ops = nullptr;
  void* cl_private = nullptr;
};

inline int32_t clnt_call(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                         void* res, timeval timeout) {
  return cl->cl_ops->cl_call(cl, proc, xargs, args, xres, res, timeout);
}
inline void clnt_abort(RpcClient* cl) {
  cl->cl_ops->cl_abort(cl);
}
inline void clnt_geterr(RpcClient* cl, rpc_err* err) {
  cl->cl_ops->cl_geterr(cl, err);
}
inline bool_t clnt_freeres(RpcClient* cl, xdrproc_t xres, void* res) {
  return cl->cl_ops->cl_freeres(cl, xres, res);
}
inline void clnt_destroy(RpcClient* cl) {
  cl->cl_ops->cl_destroy(cl);
}
inline bool_t clnt_control(RpcClient* cl, int request, void* info) {
  return cl->cl_ops->cl_control(cl, request, info);
}

// Pipelined calls, on clients that keep the order of calls and replies (stream clients):
// clnt_send encodes a call and gives its transaction id; with flush it is written at once
// together with every call queued before it, else it waits for the next flushed call.
// clnt_receive reads the reply of call xid, passing over the replies of earlier calls
// that nobody waits for (a call sent and never received). Both are bounded by the
// client's time-out as clnt_call is; a failed write or read leaves the stream unusable.
inline bool_t clnt_CanPipeline(const RpcClient* cl) {
  return cl->cl_ops->cl_send != nullptr && cl->cl_ops->cl_receive != nullptr;
}
inline int32_t clnt_send(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, bool_t flush,
                         uint32_t* xid) {
  return cl->cl_ops->cl_send(cl, proc, xargs, args, flush, xid);
}
inline int32_t clnt_receive(RpcClient* cl, uint32_t xid, xdrproc_t xres, void* res) {
  return cl->cl_ops->cl_receive(cl, xid, xres, res);
}

// Status of the last failed client creation: cf_stat, and in cf_error the underlying status
// (for RPC_PMAPFAILURE) and the system error code (for RPC_SYSTEMERROR, a WinSock number).
struct RpcCreateError {
  int32_t cf_stat = RPC_SUCCESS;
  rpc_err cf_error;
};
extern RpcCreateError rpc_createerr;

// --- creation -----------------------------------------------------------------------------
// Datagram client. Port 0 asks the server's portmapper first. *sock -1: a new non-blocking
// UDP socket, owned (closed on destroy). A caller's socket stays the caller's; when it is
// connected to the server, a refused port ends a call at once (RPC_CANTRECV, the WinSock
// code of ECONNREFUSED) instead of waiting out its time-out. Null on failure (rpc_createerr
// set).
RpcClient* clntudp_bufcreate(const sockaddr_in* raddr, uint32_t prog, uint32_t vers, timeval wait,
                             int* sock, uint32_t sendSize, uint32_t receiveSize);
RpcClient* clntudp_create(const sockaddr_in* raddr, uint32_t prog, uint32_t vers, timeval wait,
                          int* sock);  // 8800-byte buffers
// Stream client. Port 0 asks the portmapper; *sock -1: a new socket connected within
// CLNT_CONNECT_MS, owned. Sizes 0 let the record stream choose.
RpcClient* clnttcp_create(const sockaddr_in* raddr, uint32_t prog, uint32_t vers, int* sock,
                          int64_t sendSize, int64_t receiveSize);
// Stream client over SPX: the TCP client over an emulated SPX socket (*sock -1: a new one
// connected within CLNT_CONNECT_MS, owned); control 3 gives the 14-byte IPX address.
RpcClient* clntspx_create(const SockaddrIpx* raddr, uint32_t prog, uint32_t vers, int* sock,
                          int64_t sendSize, int64_t receiveSize);
// The client for an address of kind 1 (UDP), 2 (TCP) or 4 (SPX) with the time-outs and
// sizes of the settings: the call time-out is the setting `timeout` names (ReceiveTimeout
// unless the caller's protocol has its own); UDP resends every RetryTimeout. Any other kind
// (the IPX datagram kind 3 included): null with rpc_createerr status 17 (RPC: Unknown
// protocol).
RpcClient* clnt_CreateForAddr(const NetAddr* address, uint32_t prog, uint32_t vers, int* sock,
                              ClntTimeoutSetting timeout = CLNT_RECEIVE_TIMEOUT);

// --- error texts --------------------------------------------------------------------------
const char* clnt_sperrno(int32_t status);
const char* clnt_autherrmsg(int32_t status);  // null for an unknown status
// "prefix: text[; detail]\n" in one 256-byte buffer shared by both; a longer text is cut.
const char* clnt_sperror(RpcClient* cl, const char* prefix);
const char* clnt_spcreateerror(const char* prefix);
// The same texts from an error record (for callers that keep one).
const char* clnt_SpErrorOf(const rpc_err& err, const char* prefix);

// --- portmapper client (program 100000 version 2 over UDP) --------------------------------
// Registers (prog, vers, protocol, port) with the portmapper of this host. 1 or 0.
bool_t pmap_set(uint32_t prog, uint32_t vers, uint32_t protocol, uint16_t port);
bool_t pmap_unset(uint32_t prog, uint32_t vers);
// The server's port for (prog, vers, protocol), host order; 0 with rpc_createerr set to
// RPC_PMAPFAILURE (call failed) or RPC_PROGNOTREGISTERED (port 0).
uint16_t pmap_getport(const sockaddr_in* address, uint32_t prog, uint32_t vers, uint32_t protocol);

// Test seam: the port the portmapper client calls (host order; 0 restores 111).
void pmap_SetPortForTests(uint16_t port);

}  // namespace vtr
