// transport_udp.cpp - the datagram server transport over UDP (prefix svcudp_).
//
// One buffer of max(send size, receive size) rounded up to 4 serves the incoming call and the
// outgoing reply. Datagrams are read with MSG_TRUNC: one longer than the buffer is dropped,
// never decoded cut. A reply that does not fit the buffer is answered "system error" instead
// of being lost, so the caller does not wait out its time-out. A pass of the loop serves up to
// kUdpCallsPerPass datagrams that are waiting: a crowd of callers is answered before their
// retransmissions fill the socket's queue, and the other transports still get their turn.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/os_calls.h"
#include "rpc/transport.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr uint32_t kUdpCallsPerPass = 64;

struct UdpPriv {
  char* buf = nullptr;
  uint32_t bufSize = 0;
  uint32_t servedInPass = 0;
  uint32_t used = 0;  // bytes of the buffer written since it was last wiped
  XDR xdrs;  // over the buffer: decodes the call's arguments after the header
};

UdpPriv* Priv(SvcTransport* x) {
  return static_cast<UdpPriv*>(x->xp_p1);
}

bool_t UdpRecv(SvcTransport* xprt, rpc_msg* msg) {
  UdpPriv* p = Priv(xprt);
  sockaddr_storage from{};
  socklen_t len;
  ssize_t n;
  do {
    len = sizeof from;
    n = os_RecvFrom(xprt->xp_sock, p->buf, p->bufSize, MSG_TRUNC | MSG_DONTWAIT,
                    reinterpret_cast<sockaddr*>(&from), &len);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return 0;
  p->used = std::max(p->used, static_cast<uint32_t>(std::min<uint64_t>(n, p->bufSize)));
  if (static_cast<uint64_t>(n) > p->bufSize) {
    LOGMSG(LOG_WARNING, "datagram of %zd bytes longer than %u, dropped", n, p->bufSize);
    return 0;
  }
  if (static_cast<uint64_t>(n) < SVC_MIN_CALL_BYTES) return 0;
  std::memcpy(&xprt->xp_raddr, &from, sizeof from);
  xprt->xp_addrlen = len;
  xdrmem_create(&p->xdrs, p->buf, static_cast<uint32_t>(n), XDR_DECODE);
  if (!xdr_callmsg(&p->xdrs, msg)) return 0;
  xprt->xp_xid = msg->rm_xid;
  return 1;
}

xprt_stat UdpStat(SvcTransport* xprt) {
  UdpPriv* p = Priv(xprt);
  // The call is served: what it carried (a password among its arguments) goes at once.
  ut_Wipe(p->buf, p->used);
  p->used = 0;
  char peek;
  if (++p->servedInPass < kUdpCallsPerPass &&
      os_Recv(xprt->xp_sock, &peek, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0)
    return XPRT_MOREREQS;
  p->servedInPass = 0;
  return XPRT_IDLE;
}

bool_t UdpGetArgs(SvcTransport* xprt, xdrproc_t proc, void* args) {
  return proc(&Priv(xprt)->xdrs, args);
}

bool_t UdpFreeArgs(SvcTransport*, xdrproc_t proc, void* args) {
  xdr_free(proc, args);
  return 1;
}

bool EncodeReply(SvcTransport* xprt, rpc_msg* msg, uint32_t* length) {
  UdpPriv* p = Priv(xprt);
  XDR x;
  xdrmem_create(&x, p->buf, p->bufSize, XDR_ENCODE);
  msg->rm_xid = xprt->xp_xid;
  const bool encoded = xdr_replymsg(&x, msg);
  *length = xdr_getpos(&x);
  p->used = std::max(p->used, std::min(*length, p->bufSize));
  return encoded;
}

bool_t UdpReply(SvcTransport* xprt, rpc_msg* msg) {
  UdpPriv* p = Priv(xprt);
  uint32_t length = 0;
  if (!EncodeReply(xprt, msg, &length)) {
    if (msg->rm_reply.rp_stat != MSG_ACCEPTED || msg->rm_reply.rp_acpt.ar_stat != SUCCESS) return 0;
    LOGMSG(LOG_ERROR, "reply does not fit the %u-byte datagram, answering system error",
           p->bufSize);
    rpc_msg err = *msg;
    err.rm_reply.rp_acpt.ar_stat = SYSTEM_ERR;
    err.rm_reply.rp_acpt.ar_results.where = nullptr;
    err.rm_reply.rp_acpt.ar_results.proc = xdr_void;
    EncodeReply(xprt, &err, &length);
    os_SendTo(xprt->xp_sock, p->buf, length, MSG_NOSIGNAL,
              reinterpret_cast<sockaddr*>(&xprt->xp_raddr), xprt->xp_addrlen);
    return 0;
  }
  ssize_t n;
  do {
    n = os_SendTo(xprt->xp_sock, p->buf, length, MSG_NOSIGNAL,
                  reinterpret_cast<sockaddr*>(&xprt->xp_raddr), xprt->xp_addrlen);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(length);
}

void UdpDestroy(SvcTransport* xprt) {
  xprt_unregister(xprt);
  net_Close(xprt->xp_sock);
  UdpPriv* p = Priv(xprt);
  if (p) {
    ut_Free(p->buf);
    p->~UdpPriv();
    ut_Free(p);
  }
  xprt->~SvcTransport();
  ut_Free(xprt);
}

constexpr SvcTransportOps kUdpOps = {UdpRecv,  UdpStat,     UdpGetArgs,
                                     UdpReply, UdpFreeArgs, UdpDestroy};

}  // namespace

SvcTransport* svcudp_bufcreate(int sock, uint32_t sendSize, uint32_t receiveSize) {
  bool created = false;
  if (sock < 0) {
    sock = svc_NewBoundSocket(NET_UDP, "svcudp");
    if (sock < 0) return nullptr;
    created = true;
  }
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  os_GetSockName(sock, reinterpret_cast<sockaddr*>(&bound), &blen);
  uint64_t size = sendSize > receiveSize ? sendSize : receiveSize;
  size = xdr_RoundUp(size);
  if (size < SVC_MIN_CALL_BYTES) size = SVC_UDP_BUFSIZE;
  if (size > XDR_MAXTEXT) size = XDR_MAXTEXT;
  void* xmem = ut_TryCalloc(1, sizeof(SvcTransport));
  void* pmem = ut_TryCalloc(1, sizeof(UdpPriv));
  char* buf = static_cast<char*>(ut_TryCalloc(1, size));
  if (!xmem || !pmem || !buf) {
    LOGMSG(LOG_ERROR, "svcudp: out of memory");
    ut_Free(xmem);
    ut_Free(pmem);
    ut_Free(buf);
    if (created) net_Close(sock);
    return nullptr;
  }
  auto* xprt = new (xmem) SvcTransport;
  auto* p = new (pmem) UdpPriv;
  p->buf = buf;
  p->bufSize = static_cast<uint32_t>(size);
  xprt->xp_sock = sock;
  xprt->xp_port = ntohs(bound.sin_port);
  xprt->xp_ops = &kUdpOps;
  xprt->xp_p1 = p;
  xprt->xp_kind = NET_UDP;
  xprt->xp_verf = g_nullAuth;
  if (!xprt_register(xprt)) {
    LOGMSG(LOG_WARNING, "svcudp: transport table full (%d), socket not served",
           svc_MaxTransports());
    if (!created) xprt->xp_sock = -1;
    UdpDestroy(xprt);
    return nullptr;
  }
  return xprt;
}

SvcTransport* svcudp_create(int sock) {
  return svcudp_bufcreate(sock, SVC_UDP_BUFSIZE, SVC_UDP_BUFSIZE);
}

}  // namespace vtr
