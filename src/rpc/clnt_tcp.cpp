// clnt_tcp.cpp - the stream clients over TCP and SPX (prefixes clnttcp_, clntspx_).
//
// The SPX client is the TCP client over an emulated SPX socket (platform/ipx.h): it differs
// in how it connects and in the server address that control 3 gives (the 14-byte IPX one).
//
// Calls travel as records through a record stream over the socket. One deadline per call,
// set from the client's time-out (control 1) or the call's, bounds the write and every read
// of that call: a stalled peer gives "timed out" (status 5), a peer that closes gives status
// 4 with 10054, a send that fails or cannot finish gives status 3. The socket is blocking;
// every wait is a poll() against the deadline, every send uses MSG_NOSIGNAL (net_RecvSome,
// net_SendAll of stream_io.h). Pipelined calls (clnt_send, clnt_receive) split a call into
// its write and its read; the reply of a call that nobody reads is passed over by the next
// read, which looks for its own transaction id.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/os_calls.h"
#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "rpc/stream_io.h"
#include "rpc/xdr_rec.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/timeout.h"

namespace vtr {
namespace {

constexpr uint32_t kHeadMax = 24;

struct TcpClient {
  int sock = -1;
  bool ownSocket = false;
  timeval wait{};
  bool waitSet = false;
  sockaddr_storage raddr{};  // sockaddr_in, or SockaddrIpx for SPX
  socklen_t raddrLen = 0;
  rpc_err err;
  char head[kHeadMax] = {};
  uint32_t headLen = 0;
  XDR xdrs;
  uint32_t xid = 0;
  int64_t deadline = 0;  // monotonic ms of the call in progress
  NetSpin spin;          // whether a wait for the reply looks before it sleeps
};

TcpClient* Priv(RpcClient* cl) {
  return static_cast<TcpClient*>(cl->cl_private);
}

int32_t TcpRead(void* handle, char* buffer, int32_t size) {
  auto* t = static_cast<TcpClient*>(handle);
  if (size <= 0) return 0;
  NetIoError error;
  int32_t n = net_RecvSome(t->sock, buffer, size, t->deadline, &error, &t->spin);
  if (n > 0) return n;
  if (error.timedOut) {
    t->err.re_status = RPC_TIMEDOUT;
  } else {
    t->err.re_status = RPC_CANTRECV;
    t->err.re_errno = error.code;
  }
  return -1;
}

int32_t TcpWrite(void* handle, const char* buffer, int32_t size) {
  auto* t = static_cast<TcpClient*>(handle);
  NetIoError error;
  int32_t sent = net_SendAll(t->sock, buffer, size, t->deadline, &error);
  if (sent < 0) {
    t->err.re_status = RPC_CANTSEND;
    t->err.re_errno = error.code;
  }
  return sent;
}

// Encodes a call under a new transaction id and ends its record; written at once with
// shipNow, else kept with the calls batched before it until the next written one.
int32_t TcpEncode(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, bool shipNow) {
  TcpClient* t = Priv(cl);
  XDR* x = &t->xdrs;
  if (!xargs) xargs = xdr_void;
  t->deadline = clnt_NowMs() + clnt_TimevalMs(t->wait);
  t->err = rpc_err{};

  x->x_op = XDR_ENCODE;
  t->xid += 1;
  uint32_t be = htonl(t->xid);
  std::memcpy(t->head, &be, 4);
  if (!x->x_ops->x_putbytes(x, t->head, t->headLen) || !xdr_u_int(x, &proc) ||
      !auth_marshal(cl->cl_auth, x) || !xargs(x, args)) {
    if (t->err.re_status == RPC_SUCCESS) t->err.re_status = RPC_CANTENCODEARGS;
    xdrrec_endofrecord(x, 1);
    return t->err.re_status;
  }
  if (!xdrrec_endofrecord(x, shipNow)) {
    if (t->err.re_status == RPC_SUCCESS) t->err.re_status = RPC_CANTSEND;
    return t->err.re_status;
  }
  return RPC_SUCCESS;
}

// Reads records until the reply of call xid (replies of earlier calls are passed over)
// and decodes its results, within the deadline already set.
int32_t TcpReadReply(RpcClient* cl, uint32_t xid, xdrproc_t xres, void* res) {
  TcpClient* t = Priv(cl);
  XDR* x = &t->xdrs;
  rpc_msg reply;
  for (;;) {
    reply = rpc_msg{};
    reply.rm_reply.rp_acpt.ar_verf = opaque_auth{};
    reply.rm_reply.rp_acpt.ar_results.where = nullptr;
    reply.rm_reply.rp_acpt.ar_results.proc = xdr_void;
    x->x_op = XDR_DECODE;
    if (!xdrrec_skiprecord(x)) {
      if (t->err.re_status == RPC_SUCCESS) t->err.re_status = RPC_CANTRECV;
      return t->err.re_status;
    }
    if (!xdr_replymsg(x, &reply)) {
      if (reply.rm_reply.rp_acpt.ar_verf.oa_base)
        xdr_free(XdrProc<xdr_opaque_auth>, &reply.rm_reply.rp_acpt.ar_verf);
      if (t->err.re_status != RPC_SUCCESS) return t->err.re_status;
      continue;  // not a reply we can read: skip the record
    }
    if (reply.rm_xid == xid) break;
    if (reply.rm_reply.rp_acpt.ar_verf.oa_base)
      xdr_free(XdrProc<xdr_opaque_auth>, &reply.rm_reply.rp_acpt.ar_verf);
  }
  rpc_SetErrReply(&reply, &t->err);
  if (t->err.re_status == RPC_SUCCESS) {
    if (!auth_validate(cl->cl_auth, &reply.rm_reply.rp_acpt.ar_verf)) {
      t->err.re_status = RPC_AUTHERROR;
      t->err.re_why = AUTH_INVALIDRESP;
    } else if (xres && !xres(x, res)) {
      if (t->err.re_status == RPC_SUCCESS) t->err.re_status = RPC_CANTDECODERES;
    }
  }
  if (reply.rm_reply.rp_acpt.ar_verf.oa_base)
    xdr_free(XdrProc<xdr_opaque_auth>, &reply.rm_reply.rp_acpt.ar_verf);
  return t->err.re_status;
}

int32_t TcpCall(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                void* res, timeval timeout) {
  TcpClient* t = Priv(cl);
  if (!t->waitSet) t->wait = timeout;
  const int64_t waitMs = clnt_TimevalMs(t->wait);
  const bool shipNow = !(xres == nullptr && waitMs == 0);
  int32_t status = TcpEncode(cl, proc, xargs, args, shipNow);
  if (status != RPC_SUCCESS || !shipNow) return status;
  if (waitMs == 0) {
    t->err.re_status = RPC_TIMEDOUT;
    return t->err.re_status;
  }
  return TcpReadReply(cl, t->xid, xres, res);
}

int32_t TcpSend(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, bool_t flush,
                uint32_t* xid) {
  int32_t status = TcpEncode(cl, proc, xargs, args, flush != 0);
  if (xid) *xid = Priv(cl)->xid;
  return status;
}

int32_t TcpReceive(RpcClient* cl, uint32_t xid, xdrproc_t xres, void* res) {
  TcpClient* t = Priv(cl);
  const int64_t waitMs = clnt_TimevalMs(t->wait);
  t->err = rpc_err{};
  if (waitMs == 0) {
    t->err.re_status = RPC_TIMEDOUT;
    return t->err.re_status;
  }
  t->deadline = clnt_NowMs() + waitMs;
  return TcpReadReply(cl, xid, xres, res);
}

void TcpAbort(RpcClient*) {}
void TcpGetErr(RpcClient* cl, rpc_err* err) {
  *err = Priv(cl)->err;
}

bool_t TcpFreeRes(RpcClient*, xdrproc_t xres, void* res) {
  if (xres) xdr_free(xres, res);
  return 1;
}

void TcpDestroy(RpcClient* cl) {
  TcpClient* t = Priv(cl);
  if (t) {
    if (t->ownSocket) net_Close(t->sock);
    xdr_destroy(&t->xdrs);
    t->~TcpClient();
    ut_Free(t);
  }
  cl->~RpcClient();
  ut_Free(cl);
}

bool_t TcpControl(RpcClient* cl, int request, void* info) {
  TcpClient* t = Priv(cl);
  if (!info) return 0;
  switch (request) {
    case CLSET_TIMEOUT:
      t->wait = *static_cast<timeval*>(info);
      t->waitSet = true;
      return 1;
    case CLGET_TIMEOUT:
      *static_cast<timeval*>(info) = t->wait;
      return 1;
    case CLGET_SERVER_ADDR:
      std::memcpy(info, &t->raddr, t->raddrLen);
      return 1;
    default:
      return 0;
  }
}

constexpr RpcClientOps kTcpOps = {TcpCall,    TcpAbort,   TcpGetErr, TcpFreeRes,
                                  TcpDestroy, TcpControl, TcpSend,   TcpReceive};

void CreateError(int32_t status, int code) {
  rpc_createerr.cf_stat = status;
  rpc_createerr.cf_error = rpc_err{};
  rpc_createerr.cf_error.re_status = status;
  rpc_createerr.cf_error.re_errno = code;
}

// Connects within CLNT_CONNECT_MS; 0, or the WinSock number of the failure.
int ConnectBounded(int sock, const sockaddr_in& to) {
  int flags = os_Fcntl(sock, F_GETFL);
  if (flags < 0) return net_LastError();
  os_Fcntl(sock, F_SETFL, flags | O_NONBLOCK);
  int code = 0;
  if (os_Connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      code = net_LastError();
    } else {
      const int64_t deadline = clnt_NowMs() + ut_TimeoutMs(CLNT_CONNECT_MS);
      for (;;) {
        pollfd pfd{sock, POLLOUT, 0};
        int rc = os_Poll(&pfd, 1, clnt_PollMs(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
          code = net_LastError();
        } else if (rc == 0) {
          code = WSAETIMEDOUT;
        } else {
          int soerr = 0;
          socklen_t len = sizeof soerr;
          os_GetSockOpt(sock, SOL_SOCKET, SO_ERROR, &soerr, &len);
          code = soerr ? net_ErrnoToCode(soerr) : 0;
        }
        break;
      }
    }
  }
  os_Fcntl(sock, F_SETFL, flags);
  return code;
}

// The stream client of the kind (NET_TCP: raddr a sockaddr_in; NET_SPX: a SockaddrIpx).
RpcClient* CreateStream(int32_t kind, const void* raddr, uint32_t prog, uint32_t vers,
                               int* sock, int64_t sendSize, int64_t receiveSize) {
  if (!raddr || !sock) {
    CreateError(RPC_SYSTEMERROR, WSAEFAULT);
    return nullptr;
  }
  void* cmem = ut_TryCalloc(1, sizeof(RpcClient));
  void* tmem = ut_TryCalloc(1, sizeof(TcpClient));
  if (!cmem || !tmem) {
    ut_Free(cmem);
    ut_Free(tmem);
    CreateError(RPC_SYSTEMERROR, net_ErrnoToCode(ENOMEM));
    return nullptr;
  }
  auto* cl = new (cmem) RpcClient;
  auto* t = new (tmem) TcpClient;
  cl->cl_private = t;
  cl->cl_ops = &kTcpOps;
  cl->cl_auth = authnone_create();
  auto fail = [&]() -> RpcClient* {
    TcpDestroy(cl);
    return nullptr;
  };

  if (kind == NET_SPX) {
    t->raddrLen = sizeof(SockaddrIpx);
    std::memcpy(&t->raddr, raddr, sizeof(SockaddrIpx));
  } else {
    sockaddr_in server;
    std::memcpy(&server, raddr, sizeof server);
    if (server.sin_port == 0) {
      uint16_t port = pmap_getport(&server, prog, vers, IPPROTO_TCP);
      if (port == 0) return fail();
      server.sin_port = htons(port);
    }
    t->raddrLen = sizeof server;
    std::memcpy(&t->raddr, &server, sizeof server);
  }
  if (*sock < 0) {
    if (net_Socket(sock, kind) != 0) {
      CreateError(RPC_SYSTEMERROR, net_LastError());
      return fail();
    }
    t->sock = *sock;
    t->ownSocket = true;
    int code;
    if (kind == NET_SPX) {
      NetAddr to;
      net_SockaddrToAddr(reinterpret_cast<sockaddr*>(&t->raddr), t->raddrLen, NET_SPX, &to);
      code = net_ConnectSpx(*sock, to, static_cast<int>(ut_TimeoutMs(CLNT_CONNECT_MS))) == 0
                 ? 0
                 : net_LastError();
    } else {
      sockaddr_in server;
      std::memcpy(&server, &t->raddr, sizeof server);
      code = ConnectBounded(*sock, server);
    }
    if (code != 0) {
      CreateError(RPC_SYSTEMERROR, code);
      *sock = -1;
      return fail();
    }
    int on = 1;
    if (kind == NET_TCP) os_SetSockOpt(t->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  t->sock = *sock;
  t->xid = clnt_StartXid(true);

  rpc_msg head;
  head.rm_xid = t->xid;
  head.rm_call.cb_prog = prog;
  head.rm_call.cb_vers = vers;
  XDR hx;
  xdrmem_create(&hx, t->head, kHeadMax, XDR_ENCODE);
  if (!xdr_callhdr(&hx, &head)) {
    CreateError(RPC_CANTENCODEARGS, 0);
    if (t->ownSocket) *sock = -1;
    return fail();
  }
  t->headLen = xdr_getpos(&hx);
  if (!xdrrec_create(&t->xdrs, sendSize, receiveSize, t, TcpRead, TcpWrite)) {
    CreateError(RPC_SYSTEMERROR, net_ErrnoToCode(ENOMEM));
    if (t->ownSocket) *sock = -1;
    return fail();
  }
  xdrrec_SetTransferSize(&t->xdrs, XDRREC_TRANSFERSIZE);  // else the stream's own buffers
  return cl;
}

}  // namespace

RpcClient* clnttcp_create(const sockaddr_in* raddr, uint32_t prog, uint32_t vers, int* sock,
                          int64_t sendSize, int64_t receiveSize) {
  return CreateStream(NET_TCP, raddr, prog, vers, sock, sendSize, receiveSize);
}

RpcClient* clntspx_create(const SockaddrIpx* raddr, uint32_t prog, uint32_t vers, int* sock,
                          int64_t sendSize, int64_t receiveSize) {
  return CreateStream(NET_SPX, raddr, prog, vers, sock, sendSize, receiveSize);
}

}  // namespace vtr
