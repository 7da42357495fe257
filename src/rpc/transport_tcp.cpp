// transport_tcp.cpp - the stream listener and connection transports over TCP (prefixes
// svctcp_, svcstream_).
//
// A listener accepts one connection per ready pass. Every accepted socket either becomes a
// registered connection transport or is closed at once: beyond SVC_MAXTRANSPORTS with a
// WARNING, when memory runs out with an ERROR. A connection reads through a record stream
// whose read routine waits at most the policy's stall time (SVC_STREAM_STALL_MS for
// svctcp_create) and whose write routine sends a whole buffer within its send time
// (SVC_STREAM_SEND_MS); either failing marks the connection dead - the policy's died routine
// is told once - and the loop then destroys it. A connection destroyed while alive counts as
// died too.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "rpc/clnt_internal.h"
#include "rpc/stream_io.h"
#include "rpc/transport.h"
#include "rpc/xdr_rec.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/timeout.h"

namespace vtr {
namespace {

struct ListenerPriv {
  int64_t sendSize = 0;
  int64_t receiveSize = 0;
  const SvcStreamPolicy* policy = nullptr;
};

struct ConnPriv {
  XDR xdrs;
  bool dead = false;
  int sock = -1;
  uint64_t serial = 0;  // the transport's serial once registered
  const SvcStreamPolicy* policy = nullptr;
};

ConnPriv* Conn(SvcTransport* x) {
  return static_cast<ConnPriv*>(x->xp_p1);
}

void Died(ConnPriv* c) {
  if (c->dead) return;
  c->dead = true;
  if (c->policy->died) c->policy->died(c->sock, c->serial);
}

int32_t ConnRead(void* handle, char* buffer, int32_t size) {
  auto* c = static_cast<ConnPriv*>(handle);
  if (c->dead) return -1;
  if (size <= 0) return 0;
  NetIoError error;
  const int64_t deadline = clnt_NowMs() + ut_TimeoutMs(c->policy->stallMs);
  int32_t n = net_RecvSome(c->sock, buffer, size, deadline, &error);
  if (n > 0) return n;
  if (error.timedOut) LOGMSG(LOG_WARNING, "%s", c->policy->stallWarning);
  Died(c);
  return -1;
}

int32_t ConnWrite(void* handle, const char* buffer, int32_t size) {
  auto* c = static_cast<ConnPriv*>(handle);
  if (c->dead) return -1;
  NetIoError error;
  const int64_t deadline = clnt_NowMs() + ut_TimeoutMs(c->policy->sendMs);
  int32_t sent = net_SendAll(c->sock, buffer, size, deadline, &error);
  if (sent >= 0) return sent;
  if (error.timedOut && c->policy->sendWarning) LOGMSG(LOG_WARNING, "%s", c->policy->sendWarning);
  Died(c);
  return -1;
}

// --- connection transport -----------------------------------------------------------------

bool_t ConnRecv(SvcTransport* xprt, rpc_msg* msg) {
  ConnPriv* c = Conn(xprt);
  c->xdrs.x_op = XDR_DECODE;
  if (!xdrrec_skiprecord(&c->xdrs)) return 0;
  if (!xdr_callmsg(&c->xdrs, msg)) return 0;
  xprt->xp_xid = msg->rm_xid;
  return 1;
}

xprt_stat ConnStat(SvcTransport* xprt) {
  ConnPriv* c = Conn(xprt);
  if (c->dead) return XPRT_DIED;
  c->xdrs.x_op = XDR_DECODE;
  bool_t eof = xdrrec_eof(&c->xdrs);
  if (c->dead) return XPRT_DIED;
  return eof ? XPRT_IDLE : XPRT_MOREREQS;
}

bool_t ConnGetArgs(SvcTransport* xprt, xdrproc_t proc, void* args) {
  ConnPriv* c = Conn(xprt);
  c->xdrs.x_op = XDR_DECODE;
  return proc(&c->xdrs, args);
}

bool_t ConnFreeArgs(SvcTransport*, xdrproc_t proc, void* args) {
  xdr_free(proc, args);
  return 1;
}

bool_t ConnReply(SvcTransport* xprt, rpc_msg* msg) {
  ConnPriv* c = Conn(xprt);
  c->xdrs.x_op = XDR_ENCODE;
  msg->rm_xid = xprt->xp_xid;
  bool_t ok = xdr_replymsg(&c->xdrs, msg);
  bool_t sent = xdrrec_endofrecord(&c->xdrs, 1);
  return ok && sent;
}

void ConnDestroy(SvcTransport* xprt) {
  xprt_unregister(xprt);
  ConnPriv* c = Conn(xprt);
  if (c) Died(c);  // no-op for a connection already dead
  net_Close(xprt->xp_sock);
  if (c) {
    xdr_destroy(&c->xdrs);
    c->~ConnPriv();
    ut_Free(c);
  }
  xprt->~SvcTransport();
  ut_Free(xprt);
}

constexpr SvcTransportOps kConnOps = {ConnRecv,  ConnStat,     ConnGetArgs,
                                      ConnReply, ConnFreeArgs, ConnDestroy};

// Makes and registers the connection transport of an accepted socket; on any failure the
// socket is closed here.
void MakeConnection(int sock, const sockaddr_storage& peer, socklen_t peerLen,
                    const ListenerPriv& lp) {
  if (svc_TransportCount() >= SVC_MAXTRANSPORTS) {
    LOGMSG(LOG_WARNING, "too many connections (%d transports), new connection closed",
           SVC_MAXTRANSPORTS);
    net_Close(sock);
    return;
  }
  void* xmem = ut_TryCalloc(1, sizeof(SvcTransport));
  void* cmem = ut_TryCalloc(1, sizeof(ConnPriv));
  if (!xmem || !cmem) {
    LOGMSG(LOG_ERROR, "out of memory for a new connection, closed");
    ut_Free(xmem);
    ut_Free(cmem);
    net_Close(sock);
    return;
  }
  auto* xprt = new (xmem) SvcTransport;
  auto* c = new (cmem) ConnPriv;
  c->sock = sock;
  c->policy = lp.policy;
  if (!xdrrec_create(&c->xdrs, lp.sendSize, lp.receiveSize, c, ConnRead, ConnWrite)) {
    LOGMSG(LOG_ERROR, "out of memory for a new connection, closed");
    xdr_destroy(&c->xdrs);
    c->~ConnPriv();
    ut_Free(c);
    xprt->~SvcTransport();
    ut_Free(xprt);
    net_Close(sock);
    return;
  }
  xprt->xp_sock = sock;
  xprt->xp_port = 0;
  xprt->xp_ops = &kConnOps;
  xprt->xp_p1 = c;
  xprt->xp_kind = NET_TCP;
  xprt->xp_verf = g_nullAuth;
  std::memcpy(&xprt->xp_raddr, &peer, sizeof peer);
  xprt->xp_addrlen = peerLen;
  if (!xprt_register(xprt)) {
    LOGMSG(LOG_WARNING, "too many connections (%d transports), new connection closed",
           SVC_MAXTRANSPORTS);
    c->dead = true;  // never served: nothing to tell
    ConnDestroy(xprt);
    return;
  }
  c->serial = xprt->xp_serial;
}

// --- listener -----------------------------------------------------------------------------

bool_t ListenRecv(SvcTransport* xprt, rpc_msg*) {
  sockaddr_storage peer{};
  socklen_t len;
  int sock;
  do {
    len = sizeof peer;
    sock = ::accept4(xprt->xp_sock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  } while (sock < 0 && errno == EINTR);
  if (sock < 0) return 0;  // a failed accept is dropped
  const auto& lp = *static_cast<ListenerPriv*>(xprt->xp_p1);
  int on = 1;
  if (lp.policy->keepAlive) ::setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  MakeConnection(sock, peer, len, lp);
  return 0;
}

xprt_stat ListenStat(SvcTransport*) {
  return XPRT_IDLE;
}
bool_t ListenNoArgs(SvcTransport*, xdrproc_t, void*) {
  return 0;
}
bool_t ListenNoReply(SvcTransport*, rpc_msg*) {
  return 0;
}

void ListenDestroy(SvcTransport* xprt) {
  xprt_unregister(xprt);
  net_Close(xprt->xp_sock);
  auto* lp = static_cast<ListenerPriv*>(xprt->xp_p1);
  if (lp) {
    lp->~ListenerPriv();
    ut_Free(lp);
  }
  xprt->~SvcTransport();
  ut_Free(xprt);
}

constexpr SvcTransportOps kListenOps = {ListenRecv,    ListenStat,   ListenNoArgs,
                                        ListenNoReply, ListenNoArgs, ListenDestroy};

}  // namespace

const SvcStreamPolicy svcstream_DefaultPolicy = {
    SVC_STREAM_STALL_MS,
    SVC_STREAM_SEND_MS,
    "connection stalled in the middle of a call, closed",
    "peer does not take the reply, connection closed",
    false,
    nullptr,
};

SvcTransport* svcstream_CreateListener(int sock, int64_t sendSize, int64_t receiveSize,
                                       const SvcStreamPolicy* policy) {
  bool created = false;
  if (sock < 0) {
    sock = svc_NewBoundSocket(NET_TCP, "svctcp");
    if (sock < 0) return nullptr;
    created = true;
  }
  auto fail = [&](const char* what) -> SvcTransport* {
    LOGMSG(LOG_ERROR, "svctcp: %s (%m)", what);
    if (created) net_Close(sock);
    return nullptr;
  };
  int listening = 0;
  socklen_t optlen = sizeof listening;
  if (::getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0) listening = 0;
  if (!listening && net_Listen(sock, SVC_TCP_BACKLOG) != 0) return fail("cannot listen");
  sockaddr_in bound{};
  socklen_t blen = sizeof bound;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&bound), &blen) != 0)
    return fail("cannot read the bound address");
  int flags = ::fcntl(sock, F_GETFL);
  if (flags >= 0)
    ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);  // poll may report a vanished
                                                 // connection: accept never blocks
  void* xmem = ut_TryCalloc(1, sizeof(SvcTransport));
  void* lmem = ut_TryCalloc(1, sizeof(ListenerPriv));
  if (!xmem || !lmem) {
    ut_Free(xmem);
    ut_Free(lmem);
    errno = ENOMEM;
    return fail("out of memory");
  }
  auto* xprt = new (xmem) SvcTransport;
  auto* lp = new (lmem) ListenerPriv;
  lp->sendSize = sendSize;
  lp->receiveSize = receiveSize;
  lp->policy = policy;
  xprt->xp_sock = sock;
  xprt->xp_port = ntohs(bound.sin_port);
  xprt->xp_ops = &kListenOps;
  xprt->xp_p1 = lp;
  xprt->xp_kind = NET_TCP;
  xprt->xp_verf = g_nullAuth;
  if (!xprt_register(xprt)) {
    LOGMSG(LOG_WARNING, "svctcp: transport table full (%d), listener not served",
           SVC_MAXTRANSPORTS);
    if (!created) xprt->xp_sock = -1;
    ListenDestroy(xprt);
    return nullptr;
  }
  return xprt;
}

SvcTransport* svctcp_create(int sock, int64_t sendSize, int64_t receiveSize) {
  return svcstream_CreateListener(sock, sendSize, receiveSize, &svcstream_DefaultPolicy);
}

}  // namespace vtr
