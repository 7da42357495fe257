// transport_listener.cpp - svc_CreateListener: one listener of a kind with its program;
// svc_NewBoundSocket: the socket of a transport made without one; svc_ListenAddress: the
// configured address listeners bind.
//
// The table of listener kinds is the one place where a transport kind meets its factory.
#include <sys/socket.h>

#include <cerrno>

#include "platform/os_calls.h"
#include "rpc/transport.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

// Drops the two configured sizes so that the datagram factory fits the table's signature: a UDP
// listener keeps its 8800-byte buffers whatever SendSize and ReceiveSize say.
SvcTransport* MakeUdp(int sock, int64_t, int64_t) {
  return svcudp_create(sock);
}

struct ListenerKind {
  int32_t kind;
  SvcTransport* (*make)(int sock, int64_t sendSize, int64_t receiveSize);
};

constexpr ListenerKind kListenerKinds[] = {
    {NET_UDP, MakeUdp},
    {NET_TCP, svctcp_create},
    {NET_SPX, svcspx_create},
};

}  // namespace

int svc_ListenAddress(int32_t kind, NetAddr* address) {
  net_AddrInit(address, kind);
  if (kind != NET_UDP && kind != NET_TCP) return 0;
  char* setting = nullptr;
  net_ConfigGet(NC_IPAddress, &setting, NCF_ALLOC, 0);
  int rc = 0;
  if (setting && *setting) {
    NetAddr found;
    if (net_HostNameToAddr(setting, kind, &found) != 0) {
      LOGMSG(LOG_ERROR, "IPAddress %s cannot be resolved", setting);
      rc = -1;
    } else {
      net_AddrSetIp(address, net_AddrIp(found), 0);
    }
  }
  // Reached after a failed lookup too, so the string allocated through NCF_ALLOC is released on
  // both outcomes.
  ut_Free(setting);
  return rc;
}

int svc_NewBoundSocket(int32_t kind, const char* who) {
  int sock = -1;
  if (net_Socket(&sock, kind) != 0) {
    LOGMSG(LOG_ERROR, "%s: cannot create socket (%m)", who);
    return -1;
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (vtr::bindresvport(sock, &any) != 0) {
    // Failing to get a reserved port is not an error yet: port 0 lets the kernel pick any free
    // one, whatever the first attempt left in the structure.
    any.sin_port = 0;
    if (os_Bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      LOGMSG(LOG_ERROR, "%s: cannot bind socket (%m)", who);
      net_Close(sock);
      return -1;
    }
  }
  return sock;
}

SvcTransport* svc_CreateListener(NetAddr* address, int* sock, uint32_t prog, uint32_t vers,
                                 SvcDispatch dispatch) {
  // A size that is not configured stays 0, which the stream factories take as the record stream's
  // default.
  int32_t sendSize = 0, receiveSize = 0;
  net_ConfigGet(NC_SendSize, &sendSize, NCF_INT, 4);
  net_ConfigGet(NC_ReceiveSize, &receiveSize, NCF_INT, 4);
  bool created = false;
  // `created` records who owns the socket: one bound here is closed on failure and *sock goes back
  // to -1, while one passed in stays open for the caller.
  if (*sock == -1) {
    if (net_Bind(sock, address, SVC_LISTEN_BACKLOG) != 0) {
      LOGMSG(LOG_ERROR, "unable to create listener (%m)");
      *sock = -1;
      return nullptr;
    }
    created = true;
  }
  SvcTransport* xprt = nullptr;
  // A kind without a table entry leaves xprt null and ends in the failure branch below.
  for (const ListenerKind& k : kListenerKinds)
    if (k.kind == address->kind) xprt = k.make(*sock, sendSize, receiveSize);
  if (!xprt || !svc_register(xprt, prog, vers, dispatch, 0)) {
    LOGMSG(LOG_ERROR, "unable to register transport layer");
    if (xprt) {
      if (!created)
        xprt->xp_sock = -1;  // the caller's socket stays open
      else
        *sock = -1;
      // Destroying the transport also closes its xp_sock, so a socket bound here must not be
      // closed a second time.
      xprt->xp_ops->xp_destroy(xprt);
    } else if (created) {
      // No transport took the socket over, and the stream factories leave a socket they were given
      // open when they fail, so it is closed here.
      net_Close(*sock);
      *sock = -1;
    }
    return nullptr;
  }
  return xprt;
}

}  // namespace vtr
