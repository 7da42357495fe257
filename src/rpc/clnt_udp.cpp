// clnt_udp.cpp - the datagram client (prefix clntudp_).
//
// The call head is encoded once into the output buffer; each call writes a new transaction
// id into its first word (resends keep it). A call sends, then waits in slices up to the
// next resend, all against one monotonic deadline: replies with another id, short or
// over-long datagrams are ignored without moving the deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/os_calls.h"
#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

// Sends a call as one datagram, resends the same bytes until a matching reply arrives or time runs
// out, and decodes that reply in place. Creation allocates the buffers, encodes the fixed call
// head and opens or adopts a socket; later calls reach the functions here through the operation
// table. Calls share the two buffers, the transaction id and the error record, so a client carries
// one call at a time. The last call's error stays readable until the next call clears it.
struct UdpClient {
  int sock = -1;
  bool ownSocket = false;
  bool connected = false;  // the caller's socket is connected to the server: refusals count
  sockaddr_in raddr{};
  socklen_t raddrLen = sizeof(sockaddr_in);
  timeval retry{};
  timeval total{0, -1};  // tv_usec -1 while unset
  rpc_err err;
  XDR outXdr;
  uint32_t headLen = 0;
  uint32_t sendSize = 0;
  char* outBuf = nullptr;
  uint32_t receiveSize = 0;
  char* inBuf = nullptr;
  uint32_t xid = 0;
};

UdpClient* Priv(RpcClient* cl) {
  return static_cast<UdpClient*>(cl->cl_private);
}

void PutWord(char* at, uint32_t v) {
  uint32_t be = htonl(v);
  std::memcpy(at, &be, 4);
}
uint32_t GetWord(const char* at) {
  uint32_t be;
  std::memcpy(&be, at, 4);
  return ntohl(be);
}

// Sends the first length bytes of outBuf, for the first send and for resends alike. On failure it
// fills in u->err, so the caller only has to return the status.
bool SendCall(UdpClient* u, uint32_t length) {
  ssize_t n;
  do {
    n = os_SendTo(u->sock, u->outBuf, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&u->raddr),
                  u->raddrLen);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(length)) {
    u->err.re_status = RPC_CANTSEND;
    // A datagram sent in part is useless to the server, so a short count is reported as a message
    // of wrong size.
    u->err.re_errno = n < 0 ? net_LastError() : WSAEMSGSIZE;
    return false;
  }
  return true;
}

int32_t UdpCall(RpcClient* cl, uint32_t proc, xdrproc_t xargs, void* args, xdrproc_t xres,
                void* res, timeval timeout) {
  UdpClient* u = Priv(cl);
  u->err = rpc_err{};
  if (!xargs) xargs = xdr_void;
  if (!xres) xres = xdr_void;
  // A total set through UdpControl overrides the time out passed with the call.
  const int64_t totalMs = clnt_TimevalMs(u->total.tv_usec != -1 ? u->total : timeout);
  int64_t retryMs = clnt_TimevalMs(u->retry);
  // Without a positive retry nextSend would not move ahead and the loop would resend on every
  // pass. Using the total puts the first resend at the deadline, where the time out is checked
  // first, so none is sent.
  if (retryMs <= 0) retryMs = totalMs > 0 ? totalMs : 1;

  // Encode: head with a new transaction id, procedure, credential and verifier, arguments.
  XDR* x = &u->outXdr;
  x->x_op = XDR_ENCODE;
  u->xid += 1;
  PutWord(u->outBuf, u->xid);
  // Going back to headLen overwrites the previous call's procedure and arguments but keeps the
  // encoded head. The order is that of the wire format, and a call too big for the buffer fails
  // here before anything is sent.
  if (!xdr_setpos(x, u->headLen) || !xdr_u_int(x, &proc) || !auth_marshal(cl->cl_auth, x) ||
      !xargs(x, args)) {
    u->err.re_status = RPC_CANTENCODEARGS;
    return u->err.re_status;
  }
  const uint32_t length = xdr_getpos(x);
  if (!SendCall(u, length)) return u->err.re_status;
  // A zero total sends and does not look for a reply: the caller gets RPC_TIMEDOUT even though the
  // datagram went out.
  if (totalMs == 0) {
    u->err.re_status = RPC_TIMEDOUT;
    return u->err.re_status;
  }

  const int64_t start = clnt_NowMs();
  const int64_t deadline = start + totalMs;
  int64_t nextSend = start + retryMs;
  for (;;) {
    // With a total of 1000 ms and a retry of 400 ms, the waits end at 400, 800 and 1000.
    int64_t until = nextSend < deadline ? nextSend : deadline;
    pollfd pfd{u->sock, POLLIN, 0};
    int rc = os_Poll(&pfd, 1, clnt_PollMs(until));
    if (rc < 0) {
      if (errno == EINTR) continue;
      u->err.re_status = RPC_CANTRECV;
      u->err.re_errno = net_LastError();
      return u->err.re_status;
    }
    const int64_t now = clnt_NowMs();
    if (rc == 0) {
      // Tested before the resend, so when both fall due together the call ends without another
      // datagram.
      if (now >= deadline) {
        u->err.re_status = RPC_TIMEDOUT;
        return u->err.re_status;
      }
      if (now >= nextSend) {
        if (!SendCall(u, length)) return u->err.re_status;
        // Stepping from the planned time and not from now keeps a late wake-up from shifting the
        // later resends.
        nextSend += retryMs;
      }
      continue;
    }
    ssize_t n;
    do {
      // MSG_TRUNC returns the datagram's real length even if it did not fit, which is how an
      // over-long one is noticed below. MSG_DONTWAIT is needed because poll may announce a
      // datagram that is gone by the time of the read, and a caller's socket may be a blocking
      // one.
      n = os_RecvFrom(u->sock, u->inBuf, u->receiveSize, MSG_TRUNC | MSG_DONTWAIT, nullptr,
                      nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // On a shared socket a refusal may be a stale ICMP error of an earlier send; on a
      // socket connected to this server it says that nobody serves the port any more.
      if (errno == ECONNREFUSED && !u->connected) continue;
      u->err.re_status = RPC_CANTRECV;
      u->err.re_errno = net_LastError();
      return u->err.re_status;
    }
    // The length test comes first, so GetWord reads an id only if four bytes were received.
    if (n < 4 || static_cast<uint64_t>(n) > u->receiveSize || GetWord(u->inBuf) != u->xid) {
      // Strays that never let the socket run dry must not hold the call past its deadline.
      if (now >= deadline) {
        u->err.re_status = RPC_TIMEDOUT;
        return u->err.re_status;
      }
      continue;
    }

    // The reply of this call.
    XDR in;
    xdrmem_create(&in, u->inBuf, static_cast<uint32_t>(n), XDR_DECODE);
    rpc_msg reply;
    // Starts with a null body, so the check at the end frees only what decoding has put there.
    reply.rm_reply.rp_acpt.ar_verf = opaque_auth{};
    // The results are decoded straight into the caller's memory. They may already be there when
    // the verifier check below turns the status into RPC_AUTHERROR.
    reply.rm_reply.rp_acpt.ar_results.where = res;
    reply.rm_reply.rp_acpt.ar_results.proc = xres;
    if (xdr_replymsg(&in, &reply)) {
      rpc_SetErrReply(&reply, &u->err);
      if (u->err.re_status == RPC_SUCCESS &&
          !auth_validate(cl->cl_auth, &reply.rm_reply.rp_acpt.ar_verf)) {
        u->err.re_status = RPC_AUTHERROR;
        u->err.re_why = AUTH_INVALIDRESP;
      }
    } else {
      u->err.re_status = RPC_CANTDECODERES;
    }
    if (reply.rm_reply.rp_acpt.ar_verf.oa_base)
      xdr_free(XdrProc<xdr_opaque_auth>, &reply.rm_reply.rp_acpt.ar_verf);
    return u->err.re_status;
  }
}

// Nothing to cancel: a call is over by the time UdpCall returns.
void UdpAbort(RpcClient*) {}

void UdpGetErr(RpcClient* cl, rpc_err* err) {
  *err = Priv(cl)->err;
}

bool_t UdpFreeRes(RpcClient*, xdrproc_t xres, void* res) {
  if (xres) xdr_free(xres, res);
  return 1;
}

// Also cleans up after a failed creation, so it must cope with a client that has no socket yet;
// ownSocket is false then. Both objects were built with placement new in ut_ memory, hence the
// explicit destructor calls before ut_Free.
void UdpDestroy(RpcClient* cl) {
  UdpClient* u = Priv(cl);
  if (u) {
    if (u->ownSocket) net_Close(u->sock);
    xdr_destroy(&u->outXdr);
    // A call may have carried a secret (the broker's connect to an agent: a password).
    ut_Wipe(u->outBuf, u->sendSize);
    ut_Wipe(u->inBuf, u->receiveSize);
    ut_Free(u->outBuf);
    ut_Free(u->inBuf);
    u->~UdpClient();
    ut_Free(u);
  }
  cl->~RpcClient();
  ut_Free(cl);
}

bool_t UdpControl(RpcClient* cl, int request, void* info) {
  UdpClient* u = Priv(cl);
  if (!info) return 0;
  switch (request) {
    case CLSET_TIMEOUT:
      u->total = *static_cast<timeval*>(info);
      // A tv_usec of -1 means unset, so a caller's -1 is turned into 0; otherwise the setting
      // would be ignored.
      if (u->total.tv_usec == -1) u->total.tv_usec = 0;
      return 1;
    case CLGET_TIMEOUT:
      *static_cast<timeval*>(info) = u->total;
      return 1;
    case CLGET_SERVER_ADDR:
      *static_cast<sockaddr_in*>(info) = u->raddr;
      return 1;
    case CLSET_RETRY_TIMEOUT:
      u->retry = *static_cast<timeval*>(info);
      return 1;
    case CLGET_RETRY_TIMEOUT:
      *static_cast<timeval*>(info) = u->retry;
      return 1;
    default:
      return 0;
  }
}

// The entries are matched by position and must follow the order of the members of RpcClientOps.
constexpr RpcClientOps kUdpOps = {UdpCall, UdpAbort, UdpGetErr, UdpFreeRes, UdpDestroy, UdpControl};

void CreateError(int32_t status, int code) {
  rpc_createerr.cf_stat = status;
  rpc_createerr.cf_error = rpc_err{};
  rpc_createerr.cf_error.re_status = status;
  rpc_createerr.cf_error.re_errno = code;
}

}  // namespace

// Returns null on failure with the reason in rpc_createerr. A port of 0 in raddr is looked up at
// the port mapper, and a negative *sock is replaced by a new socket that the client owns; a socket
// passed in stays the caller's to close.
RpcClient* clntudp_bufcreate(const sockaddr_in* raddr, uint32_t prog, uint32_t vers, timeval wait,
                             int* sock, uint32_t sendSize, uint32_t receiveSize) {
  if (!raddr || !sock) {
    CreateError(RPC_SYSTEMERROR, WSAEFAULT);
    return nullptr;
  }
  sockaddr_in server = *raddr;
  if (server.sin_port == 0) {
    uint16_t port = pmap_getport(&server, prog, vers, IPPROTO_UDP);
    if (port == 0) return nullptr;  // rpc_createerr set by the portmapper client
    server.sin_port = htons(port);
  }
  // Zero selects the default size. Rounding goes up to whole 4-byte XDR units, so 1401 becomes
  // 1404, and the cap comes afterwards so that rounding cannot exceed it.
  sendSize = static_cast<uint32_t>(xdr_RoundUp(sendSize ? sendSize : CLNT_UDP_BUFSIZE));
  receiveSize = static_cast<uint32_t>(xdr_RoundUp(receiveSize ? receiveSize : CLNT_UDP_BUFSIZE));
  if (sendSize > XDR_MAXTEXT) sendSize = XDR_MAXTEXT;
  if (receiveSize > XDR_MAXTEXT) receiveSize = XDR_MAXTEXT;
  void* cmem = ut_TryCalloc(1, sizeof(RpcClient));
  void* umem = ut_TryCalloc(1, sizeof(UdpClient));
  char* outBuf = static_cast<char*>(ut_TryCalloc(1, sendSize));
  char* inBuf = static_cast<char*>(ut_TryCalloc(1, receiveSize));
  // All four blocks are checked before any object is constructed, so this path has only raw memory
  // to give back.
  if (!cmem || !umem || !outBuf || !inBuf) {
    ut_Free(cmem);
    ut_Free(umem);
    ut_Free(outBuf);
    ut_Free(inBuf);
    CreateError(RPC_SYSTEMERROR, net_ErrnoToCode(ENOMEM));
    return nullptr;
  }
  auto* cl = new (cmem) RpcClient;
  auto* u = new (umem) UdpClient;
  cl->cl_private = u;
  cl->cl_ops = &kUdpOps;
  cl->cl_auth = authnone_create();
  u->raddr = server;
  u->retry = wait;
  u->sendSize = sendSize;
  u->outBuf = outBuf;
  u->receiveSize = receiveSize;
  u->inBuf = inBuf;
  u->xid = clnt_StartXid(false);

  rpc_msg head;
  // This id is only a filler for the head's first word; UdpCall writes the real one there before
  // each send.
  head.rm_xid = u->xid;
  head.rm_call.cb_prog = prog;
  head.rm_call.cb_vers = vers;
  xdrmem_create(&u->outXdr, outBuf, sendSize, XDR_ENCODE);
  if (!xdr_callhdr(&u->outXdr, &head)) {
    CreateError(RPC_CANTENCODEARGS, 0);
    UdpDestroy(cl);
    return nullptr;
  }
  u->headLen = xdr_getpos(&u->outXdr);

  if (*sock < 0) {
    if (net_Socket(sock, NET_UDP) != 0) {
      CreateError(RPC_SYSTEMERROR, net_LastError());
      UdpDestroy(cl);
      return nullptr;
    }
    int flags = os_Fcntl(*sock, F_GETFL);
    os_Fcntl(*sock, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);
    u->ownSocket = true;
  }
  u->sock = *sock;
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  // getpeername succeeds only on a connected socket. One opened here is never connected, so a
  // refusal on it does not end a call.
  u->connected = !u->ownSocket &&
                 os_GetPeerName(*sock, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0;
  return cl;
}

RpcClient* clntudp_create(const sockaddr_in* raddr, uint32_t prog, uint32_t vers, timeval wait,
                          int* sock) {
  return clntudp_bufcreate(raddr, prog, vers, wait, sock, CLNT_UDP_BUFSIZE, CLNT_UDP_BUFSIZE);
}

}  // namespace vtr
