// svc.h - the RPC server runtime (prefix svc_, svcerr_, xprt_).
//
// A process serves (program, version) pairs through dispatch routines over the transports it
// has registered: datagram sockets, stream listeners and stream connections (transport.h).
// svc_run is the one poll() loop over the registered transports in registration order; per
// ready transport it receives a call, checks its credential, finds the service and calls the
// dispatch routine, which answers with svc_sendreply or one of the svcerr_ replies.
//
// Invariants:
// - At most svc_MaxTransports() transports are watched: the process's descriptor limit less
//   SVC_RESERVED_DESCRIPTORS for files, logs and database connections (os_RaiseFileLimit
//   lifts the soft limit to the hard one at start). A registration beyond that fails; a
//   connection accepted beyond it is closed at once with a WARNING (never left unwatched).
// - No transport waits inside the loop for a peer to take its bytes either: a reply the
//   socket cannot take at once waits in the transport (xp_writeWait), and the loop writes it
//   when poll() says the socket has room (xp_flush). A transport whose waiting replies
//   passed its bound (xp_readHold) is not read from until they drain.
// - No peer holds the loop: a transport is served at most SVC_CALLS_PER_TURN calls in a
//   row; the calls it has sent already wait for the next pass, which comes without waiting.
// - A transport may ask to be looked at by a time (xp_wakeMs, monotonic ms of clnt_NowMs):
//   the loop wakes by then even when its socket stays quiet and calls its xp_timeout, which
//   may destroy it. So no transport waits inside the loop for a slow peer's bytes.
// - The service list is process-wide and only grows.
// - A reply whose results cannot be encoded is never sent half-made: svc_sendreply sizes the
//   results first and answers "system error" (accept status 5) when they do not encode.
// - No exception leaves the loop: a dispatch routine that throws has its decoded arguments
//   freed (those of its last svc_getargs not yet given to svc_freeargs) and its call
//   answered "system error" unless it had answered; an ERROR line names the procedure.
// - Single-threaded: the loop, the dispatch routines and every transport operation run on the
//   thread of svc_run. Only svc_Stop may be called from another thread (or a signal handler).
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>

#include "rpc/auth.h"
#include "rpc/netaddr.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"

namespace vtr {

// Descriptors kept out of the transport table: log and trace files, database connections,
// the hand-shake, the spare descriptor of a listener that hits the limit.
constexpr int SVC_RESERVED_DESCRIPTORS = 64;
constexpr int SVC_MIN_TRANSPORTS = 8;  // however low the limit

enum xprt_stat : int32_t { XPRT_DIED = 0, XPRT_MOREREQS = 1, XPRT_IDLE = 2 };

struct SvcTransport;

// Operations of a transport kind, in this order.
struct SvcTransportOps {
  bool_t (*xp_recv)(SvcTransport* xprt, rpc_msg* msg);  // one call header, 0 when none
  xprt_stat (*xp_stat)(SvcTransport* xprt);
  bool_t (*xp_getargs)(SvcTransport* xprt, xdrproc_t proc, void* args);
  bool_t (*xp_reply)(SvcTransport* xprt, rpc_msg* msg);
  bool_t (*xp_freeargs)(SvcTransport* xprt, xdrproc_t proc, void* args);
  void (*xp_destroy)(SvcTransport* xprt);  // unregisters, closes, frees
  // Called once xp_wakeMs has passed (null: the kind never sets it); may destroy xprt.
  void (*xp_timeout)(SvcTransport* xprt);
  // Called when the socket can take data while xp_writeWait is set (null: the kind never
  // sets it): writes what waits; 0 when the connection failed (the loop destroys it).
  bool_t (*xp_flush)(SvcTransport* xprt);
};

struct SvcTransport {
  int xp_sock = -1;
  uint16_t xp_port = 0;  // a listener's own port (host order), 0 for a connection
  const SvcTransportOps* xp_ops = nullptr;
  socklen_t xp_addrlen = 0;  // the peer's socket address (datagram: of the last call)
  sockaddr_storage xp_raddr{};
  opaque_auth xp_verf;         // verifier to send in replies
  void* xp_p1 = nullptr;       // private data of the transport kind
  int32_t xp_kind = NET_NONE;  // NetKind on which requests arrive: NET_UDP, NET_TCP, ...
  uint64_t xp_serial = 0;      // set by xprt_register; tells a reused socket number apart
  uint32_t xp_xid = 0;         // transaction id of the call being served (set by xp_recv)
  int64_t xp_wakeMs = 0;       // 0, or when the loop calls xp_timeout (clnt_NowMs clock)
  // Set by the program while the connection holds a client session (state of the program
  // that lives as long as the connection): such a connection is never closed for being idle.
  bool xp_session = false;
  // Replies owed on this connection (svc_DeferReply, not yet sent): a connection waiting
  // for its answer is not idle either.
  int xp_deferred = 0;
  // Output waits for the socket to take it: the loop also polls for POLLOUT and then calls
  // xp_flush. Set and cleared by the transport kind.
  bool xp_writeWait = false;
  // The peer's waiting replies passed the transport's bound: the loop neither reads nor
  // serves its calls until an xp_flush clears it (set and cleared by the transport kind).
  bool xp_readHold = false;
};

// Calls one transport is served in a row before the loop turns to the others; the calls
// of its that are here already are served in the passes after (the loop does not wait).
constexpr int SVC_CALLS_PER_TURN = 64;

// The decoded AUTH_UNIX credential (flavour 1).
struct SvcUnixCred {
  uint32_t stamp = 0;
  char machine[256] = {};
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t ngids = 0;
  uint32_t gids[16] = {};
};

// One call as the dispatch routine sees it.
struct SvcRequest {
  uint32_t rq_prog = 0;
  uint32_t rq_vers = 0;
  uint32_t rq_proc = 0;
  opaque_auth rq_cred;                       // body points into a MAX_AUTH_BYTES area
  const SvcUnixCred* rq_clntcred = nullptr;  // flavour 1 only
  SvcTransport* rq_xprt = nullptr;
};

using SvcDispatch = void (*)(SvcRequest* request, SvcTransport* xprt);

// --- transport table ----------------------------------------------------------------------
bool_t xprt_register(SvcTransport* xprt);  // 0 when svc_MaxTransports() are watched already
void xprt_unregister(SvcTransport* xprt);
int svc_TransportCount();
// The most transports watched at once, from the current descriptor limit (see above).
int svc_MaxTransports();
void svc_DestroyAll();  // destroys every registered transport (orderly stop; tests)

// --- services -----------------------------------------------------------------------------
// Adds (program, version, dispatch). The same pair again with the same routine succeeds,
// with another routine fails. protocol != 0 also registers the transport's port with the
// local portmapper and answers that result.
bool_t svc_register(SvcTransport* xprt, uint32_t prog, uint32_t vers, SvcDispatch dispatch,
                    int protocol);
void svc_ResetServices();  // forget every service (tests)

// --- the loop -----------------------------------------------------------------------------
// Serves until svc_Stop (answers 0) or a poll failure other than EINTR (answers -1).
int svc_run();
// One pass: waits up to timeoutMs (-1 for ever) and serves what is ready. Answers the number
// of ready transports, 0 on time-out or stop, -1 on failure.
int svc_RunOnce(int timeoutMs);
// On: a pass that would wait first looks for ready sockets without sleeping, as a client's
// wait for its reply does (net_PollLearnt): for a server that one client keeps busy with
// call after call. Off (the default): a pass sleeps at once.
void svc_SetSpinWait(bool on);
// Serves the transport(s) registered with this socket, as one ready socket of a pass.
void svc_getreq_sock(int sock);
// Makes a running (or the next) svc_run return. Safe from any thread and signal handlers.
void svc_Stop();
int svc_WakeFd();  // the descriptor svc_Stop signals (an eventfd), created once

// --- replies (from dispatch routines) -----------------------------------------------------
bool_t svc_getargs(SvcTransport* xprt, xdrproc_t proc, void* args);
bool_t svc_freeargs(SvcTransport* xprt, xdrproc_t proc, void* args);
bool_t svc_sendreply(SvcTransport* xprt, xdrproc_t proc, void* results);
void svcerr_noprog(SvcTransport* xprt);                                 // status 1
void svcerr_progvers(SvcTransport* xprt, uint32_t low, uint32_t high);  // status 2
void svcerr_noproc(SvcTransport* xprt);                                 // status 3
void svcerr_decode(SvcTransport* xprt);                                 // status 4
void svcerr_systemerr(SvcTransport* xprt);                              // status 5
void svcerr_auth(SvcTransport* xprt, int32_t why);                      // denied
void svcerr_weakauth(SvcTransport* xprt);

// --- replies sent later ------------------------------------------------------------------
// A dispatch routine that cannot answer at once keeps the call's return address and
// answers later, still on the thread of svc_run (the loop stays free for other calls
// meanwhile). The transport is named by its serial: when it was destroyed in between (a
// stream client that went away), the reply is dropped and svc_SendDeferredReply answers 0.
struct SvcDeferredReply {
  uint64_t serial = 0;
  uint32_t xid = 0;
  socklen_t addrlen = 0;
  sockaddr_storage raddr{};
};
void svc_DeferReply(SvcTransport* xprt, SvcDeferredReply* later);
SvcTransport* svc_FindTransport(uint64_t serial);  // the registered transport, or null
bool_t svc_SendDeferredReply(const SvcDeferredReply& later, xdrproc_t proc, void* results);

// --- what a dispatch routine may ask about its request ------------------------------------
inline int32_t svc_TransportKind(const SvcTransport* xprt) {
  return xprt->xp_kind;
}
// The peer of the request: kind 1 for an IPv4 peer, 3 for an IPX one, else cleared. 0.
int net_GetCallerAddr(NetAddr* address, const SvcTransport* xprt);
// The local address of the transport's socket. 0 or -1.
int net_GetLocalAddr(NetAddr* address, const SvcTransport* xprt);

// --- small routines of the runtime --------------------------------------------------------
void* rpc_malloc(size_t size);  // zeroed, null when memory runs out
void rpc_free(void* block, size_t size);
int rpc_dtablesize();               // svc_MaxTransports() + 1
int rpc_gettimeofday(timeval* tv);  // whole seconds, microseconds 0
int rpc_getpid();

}  // namespace vtr
