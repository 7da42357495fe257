// svc.cpp - registry, poll loop, call checking and the standard replies (prefix svc_).
//
// The transport table keeps registration order; each pass of the loop polls a snapshot of
// it (plus the wake-up eventfd) and serves the ready transports in that order. Transports
// are named in the snapshot by their serial, so a socket number that was closed and reused
// by a newly accepted connection in the same pass is not mistaken for the old transport.
// After the ready transports, every transport whose wake time has passed gets its time-out
// operation; the poll waits at most until the nearest wake time.
#include "rpc/svc.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "platform/os.h"
#include "platform/os_calls.h"
#include "rpc/clnt.h"
#include "rpc/clnt_internal.h"
#include "rpc/stream_io.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"

namespace vtr {
namespace {

struct ServiceEntry {
  uint32_t prog;
  uint32_t vers;
  SvcDispatch dispatch;
};

std::vector<SvcTransport*> g_xprts;    // registration order
std::unordered_map<uint64_t, SvcTransport*> g_bySerial;
std::vector<ServiceEntry> g_services;  // oldest first; searched newest first
uint64_t g_nextSerial = 1;
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_stopRequested{false};
std::atomic<bool> g_spinWait{false};  // svc_SetSpinWait
NetSpin g_spin;                       // what the loop's looks learnt (the loop's own thread)

// The call a dispatch routine is serving: whether it was answered and which decoded
// arguments it still holds, so that a routine that throws can be cleaned up after.
struct CallInProgress {
  SvcTransport* xprt = nullptr;
  bool answered = false;
  xdrproc_t argsProc = nullptr;
  void* args = nullptr;
};
CallInProgress g_call;

void NoteAnswered(SvcTransport* xprt) {
  if (g_call.xprt == xprt) g_call.answered = true;
}

constexpr uint32_t kMachineNameMax = 255;
constexpr uint32_t kUnixGidsMax = 16;

// Decodes the body of an AUTH_UNIX credential; 1 when it is well formed and the body covers
// every field.
bool DecodeUnixCred(const opaque_auth& cred, SvcUnixCred* out) {
  XDR x;
  xdrmem_create(&x, cred.oa_base, cred.oa_length, XDR_DECODE);
  uint32_t len = 0;
  if (!xdr_u_int(&x, &out->stamp) || !xdr_u_int(&x, &len) || len > kMachineNameMax) return false;
  if (!xdr_opaque(&x, out->machine, len)) return false;
  out->machine[len] = '\0';
  if (!xdr_u_int(&x, &out->uid) || !xdr_u_int(&x, &out->gid)) return false;
  if (!xdr_u_int(&x, &out->ngids) || out->ngids > kUnixGidsMax) return false;
  for (uint32_t i = 0; i < out->ngids; ++i)
    if (!xdr_u_int(&x, &out->gids[i])) return false;
  return true;
}

// Checks the credential of a call; AUTH_OK or the reason of the refusal.
int32_t Authenticate(SvcRequest* rq, SvcUnixCred* ucred) {
  switch (rq->rq_cred.oa_flavor) {
    case AUTH_NONE:
      return AUTH_OK;
    case AUTH_UNIX:
      if (!DecodeUnixCred(rq->rq_cred, ucred)) return AUTH_BADCRED;
      rq->rq_clntcred = ucred;
      return AUTH_OK;
    default:
      return AUTH_REJECTEDCRED;
  }
}

// An accepted reply: its status, the version range of PROG_MISMATCH, the results of SUCCESS.
bool SendAccepted(SvcTransport* xprt, int32_t status, uint32_t low = 0, uint32_t high = 0,
                  xdrproc_t proc = xdr_void, void* results = nullptr) {
  rpc_msg m;
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_ACCEPTED;
  m.rm_reply.rp_acpt.ar_verf = xprt->xp_verf;
  m.rm_reply.rp_acpt.ar_stat = status;
  m.rm_reply.rp_acpt.ar_vers.low = low;
  m.rm_reply.rp_acpt.ar_vers.high = high;
  m.rm_reply.rp_acpt.ar_results.where = results;
  m.rm_reply.rp_acpt.ar_results.proc = proc;
  NoteAnswered(xprt);
  return xprt->xp_ops->xp_reply(xprt, &m);
}

const char* ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs a dispatch routine so that no exception leaves the server loop (whose callers and
// peers know only RPC replies): what a routine that throws has decoded is freed, its call
// is answered "system error" unless it was answered already, and the loop goes on.
void ServeCall(SvcDispatch dispatch, SvcRequest* rq, SvcTransport* xprt) {
  g_call = CallInProgress{xprt};
  try {
    dispatch(rq, xprt);
  } catch (...) {
    LOGMSG(LOG_ERROR, "procedure %u of program %u version %u failed: %s", rq->rq_proc, rq->rq_prog,
           rq->rq_vers, ExceptionText(std::current_exception()));
    if (g_call.argsProc) xprt->xp_ops->xp_freeargs(xprt, g_call.argsProc, g_call.args);
    if (!g_call.answered) SendAccepted(xprt, SYSTEM_ERR);
  }
  g_call = CallInProgress{};
}

// Transports (by serial) that had more calls here when their turn ended.
std::vector<uint64_t> g_turnEnded;

// Calls: receive, check, dispatch; then the transport's status decides what follows, up to
// SVC_CALLS_PER_TURN calls.
void ServeTransport(SvcTransport* xprt) {
  for (int served = 1;; ++served) {
    char credArea[MAX_AUTH_BYTES];
    char verfArea[MAX_AUTH_BYTES];
    rpc_msg msg;
    msg.rm_call.cb_cred.oa_base = credArea;
    msg.rm_call.cb_verf.oa_base = verfArea;
    if (xprt->xp_ops->xp_recv(xprt, &msg)) {
      SvcRequest rq;
      SvcUnixCred ucred;
      rq.rq_prog = msg.rm_call.cb_prog;
      rq.rq_vers = msg.rm_call.cb_vers;
      rq.rq_proc = msg.rm_call.cb_proc;
      rq.rq_cred = msg.rm_call.cb_cred;
      rq.rq_xprt = xprt;
      xprt->xp_verf = g_nullAuth;
      int32_t why = Authenticate(&rq, &ucred);
      if (why != AUTH_OK) {
        svcerr_auth(xprt, why);
      } else {
        // The newest entry of the pair serves it; entries of the same program tell the
        // lowest and highest version for a mismatch reply.
        bool seen = false;
        uint32_t low = UINT32_MAX, high = 0;
        SvcDispatch dispatch = nullptr;
        for (auto it = g_services.rbegin(); it != g_services.rend(); ++it) {
          if (it->prog != rq.rq_prog) continue;
          if (it->vers == rq.rq_vers && !dispatch) dispatch = it->dispatch;
          seen = true;
          if (it->vers < low) low = it->vers;
          if (it->vers > high) high = it->vers;
        }
        if (dispatch) {
          ServeCall(dispatch, &rq, xprt);
        } else if (seen) {
          svcerr_progvers(xprt, low, high);
        } else {
          svcerr_noprog(xprt);
        }
      }
    }
    xprt_stat st = xprt->xp_ops->xp_stat(xprt);
    if (st == XPRT_DIED) {
      xprt->xp_ops->xp_destroy(xprt);
      return;
    }
    if (st != XPRT_MOREREQS) return;
    if (served >= SVC_CALLS_PER_TURN) {
      g_turnEnded.push_back(xprt->xp_serial);
      return;
    }
  }
}

SvcTransport* FindBySerial(uint64_t serial) {
  auto it = g_bySerial.find(serial);
  return it == g_bySerial.end() ? nullptr : it->second;
}

// The next turn of transports whose calls waited (those not gone or held meanwhile).
void ServeTurns(const std::vector<uint64_t>& turns) {
  for (uint64_t serial : turns) {
    SvcTransport* x = FindBySerial(serial);
    if (x && !x->xp_readHold) ServeTransport(x);
  }
}

// Calls the time-out operation of every transport (of the snapshot) whose time has come.
void ExpireTransports(const std::vector<uint64_t>& serials) {
  const int64_t now = clnt_NowMs();
  for (uint64_t serial : serials) {
    SvcTransport* x = FindBySerial(serial);
    if (x && x->xp_wakeMs > 0 && x->xp_wakeMs <= now && x->xp_ops->xp_timeout)
      x->xp_ops->xp_timeout(x);
  }
}

}  // namespace

// --- transport table ----------------------------------------------------------------------

bool_t xprt_register(SvcTransport* xprt) {
  if (!xprt || xprt->xp_sock < 0) return 0;
  VTR_DCHECK_OR(g_xprts.size() == g_bySerial.size(), "each watched transport has its serial",
                return 0);
  for (SvcTransport* x : g_xprts)
    if (x == xprt) return 1;
  if (static_cast<int>(g_xprts.size()) >= svc_MaxTransports()) return 0;
  xprt->xp_serial = g_nextSerial++;
  g_xprts.push_back(xprt);
  g_bySerial[xprt->xp_serial] = xprt;
  return 1;
}

void xprt_unregister(SvcTransport* xprt) {
  auto it = std::find(g_xprts.begin(), g_xprts.end(), xprt);
  if (it == g_xprts.end()) return;
  g_xprts.erase(it);
  g_bySerial.erase(xprt->xp_serial);
}

int svc_TransportCount() {
  return static_cast<int>(g_xprts.size());
}

int svc_MaxTransports() {
  const long limit = os_FileLimit();
  if (limit == LONG_MAX) return INT32_MAX;
  const long long usable = static_cast<long long>(limit) - SVC_RESERVED_DESCRIPTORS;
  return static_cast<int>(std::clamp<long long>(usable, SVC_MIN_TRANSPORTS, INT32_MAX));
}

void svc_DestroyAll() {
  while (!g_xprts.empty()) {
    SvcTransport* x = g_xprts.back();
    x->xp_ops->xp_destroy(x);
    if (!g_xprts.empty() && g_xprts.back() == x) xprt_unregister(x);  // a kind that did not
  }
}

// --- services -----------------------------------------------------------------------------

bool_t svc_register(SvcTransport* xprt, uint32_t prog, uint32_t vers, SvcDispatch dispatch,
                    int protocol) {
  if (!dispatch) return 0;
  bool found = false;
  for (const ServiceEntry& e : g_services) {
    if (e.prog == prog && e.vers == vers) {
      if (e.dispatch != dispatch) return 0;
      found = true;
    }
  }
  if (!found) g_services.push_back({prog, vers, dispatch});
  if (protocol != 0 && xprt)
    return pmap_set(prog, vers, static_cast<uint32_t>(protocol), xprt->xp_port);
  return 1;
}

void svc_ResetServices() {
  g_services.clear();
}

// --- the loop -----------------------------------------------------------------------------

int svc_WakeFd() {
  static std::once_flag once;
  std::call_once(once, [] { g_wakeFd.store(os_WakeEventCreate()); });
  return g_wakeFd.load();
}

void svc_Stop() {
  g_stopRequested.store(true);
  int fd = g_wakeFd.load();
  if (fd >= 0) os_WakeEventSignal(fd);
}

void svc_getreq_sock(int sock) {
  for (SvcTransport* x : g_xprts) {
    if (x->xp_sock == sock) {
      ServeTransport(x);
      return;
    }
  }
}

void svc_SetSpinWait(bool on) {
  g_spinWait.store(on);
}

int svc_RunOnce(int timeoutMs) {
  const int wake = svc_WakeFd();
  std::vector<pollfd> fds;
  std::vector<uint64_t> serials;
  fds.reserve(g_xprts.size() + 1);
  fds.push_back({wake, POLLIN, 0});
  int64_t nearest = 0;  // the earliest wake time, 0 for none
  for (SvcTransport* x : g_xprts) {
    const bool out = x->xp_writeWait && x->xp_ops->xp_flush;
    const bool in = !x->xp_readHold;
    fds.push_back({x->xp_sock, static_cast<short>((in ? POLLIN : 0) | (out ? POLLOUT : 0)), 0});
    serials.push_back(x->xp_serial);
    if (x->xp_wakeMs > 0 && (nearest == 0 || x->xp_wakeMs < nearest)) nearest = x->xp_wakeMs;
  }
  if (g_stopRequested.load()) return 0;
  int waitMs = g_turnEnded.empty() ? timeoutMs : 0;  // calls already here: no wait
  if (nearest > 0) {
    const int untilWake = clnt_PollMs(nearest);
    if (waitMs < 0 || untilWake < waitMs) waitMs = untilWake;
  }
  int n = g_spinWait.load() && waitMs != 0 ? net_PollLearnt(&g_spin, fds.data(), fds.size()) : 0;
  if (n == 0) n = os_Poll(fds.data(), fds.size(), waitMs);
  if (n < 0) return errno == EINTR ? 0 : -1;
  std::vector<uint64_t> turns;
  turns.swap(g_turnEnded);
  if (n == 0) {
    ServeTurns(turns);
    ExpireTransports(serials);
    return 0;
  }
  if (fds[0].revents) {
    os_WakeEventDrain(wake);
    if (g_stopRequested.load()) return 0;
  }
  int ready = 0;
  for (size_t i = 1; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    SvcTransport* x = FindBySerial(serials[i - 1]);
    if (!x) continue;  // destroyed earlier in this pass
    ++ready;
    if (fds[i].revents & POLLNVAL) {
      LOGMSG(LOG_ERROR, "transport socket %d is no longer open, unwatched", x->xp_sock);
      xprt_unregister(x);
      continue;
    }
    const bool held = x->xp_readHold;
    if ((fds[i].revents & POLLOUT || held) && x->xp_writeWait && x->xp_ops->xp_flush &&
        !x->xp_ops->xp_flush(x)) {
      x->xp_ops->xp_destroy(x);
      continue;
    }
    if (held && !x->xp_readHold) {
      ServeTransport(x);  // its replies drained: its calls are served again
    } else if (!x->xp_readHold && (fds[i].revents & ~POLLOUT)) {
      ServeTransport(x);
    }
  }
  ServeTurns(turns);
  ExpireTransports(serials);
  return ready;
}

int svc_run() {
  for (;;) {
    int rc = svc_RunOnce(-1);
    if (rc < 0) return -1;
    if (g_stopRequested.exchange(false)) return 0;
  }
}

// --- replies ------------------------------------------------------------------------------

bool_t svc_getargs(SvcTransport* xprt, xdrproc_t proc, void* args) {
  if (g_call.xprt == xprt) {
    g_call.argsProc = proc;
    g_call.args = args;
  }
  return xprt->xp_ops->xp_getargs(xprt, proc, args);
}

bool_t svc_freeargs(SvcTransport* xprt, xdrproc_t proc, void* args) {
  if (g_call.xprt == xprt && g_call.args == args) g_call.argsProc = nullptr;
  return xprt->xp_ops->xp_freeargs(xprt, proc, args);
}

void svc_DeferReply(SvcTransport* xprt, SvcDeferredReply* later) {
  ++xprt->xp_deferred;
  later->serial = xprt->xp_serial;
  later->xid = xprt->xp_xid;
  later->addrlen = xprt->xp_addrlen;
  later->raddr = xprt->xp_raddr;
}

SvcTransport* svc_FindTransport(uint64_t serial) {
  return FindBySerial(serial);
}

bool_t svc_SendDeferredReply(const SvcDeferredReply& later, xdrproc_t proc, void* results) {
  SvcTransport* xprt = FindBySerial(later.serial);
  if (!xprt) return 0;
  if (xprt->xp_deferred > 0) --xprt->xp_deferred;
  // The transport serves other calls meanwhile: its return address is this call's for the
  // time of the reply only.
  const uint32_t xid = xprt->xp_xid;
  const socklen_t addrlen = xprt->xp_addrlen;
  const sockaddr_storage raddr = xprt->xp_raddr;
  xprt->xp_xid = later.xid;
  xprt->xp_addrlen = later.addrlen;
  xprt->xp_raddr = later.raddr;
  xprt->xp_verf = g_nullAuth;
  bool_t sent = svc_sendreply(xprt, proc, results);
  xprt->xp_xid = xid;
  xprt->xp_addrlen = addrlen;
  xprt->xp_raddr = raddr;
  return sent;
}

bool_t svc_sendreply(SvcTransport* xprt, xdrproc_t proc, void* results) {
  if (!proc) proc = xdr_void;
  if (xdr_Sizeof(proc, results) < 0) {
    LOGMSG(LOG_ERROR, "reply results cannot be encoded, answering system error");
    SendAccepted(xprt, SYSTEM_ERR);
    return 0;
  }
  return SendAccepted(xprt, SUCCESS, 0, 0, proc, results);
}

void svcerr_noprog(SvcTransport* xprt) {
  SendAccepted(xprt, PROG_UNAVAIL);
}
void svcerr_progvers(SvcTransport* xprt, uint32_t low, uint32_t high) {
  SendAccepted(xprt, PROG_MISMATCH, low, high);
}
void svcerr_noproc(SvcTransport* xprt) {
  SendAccepted(xprt, PROC_UNAVAIL);
}
void svcerr_decode(SvcTransport* xprt) {
  SendAccepted(xprt, GARBAGE_ARGS);
}
void svcerr_systemerr(SvcTransport* xprt) {
  SendAccepted(xprt, SYSTEM_ERR);
}

void svcerr_auth(SvcTransport* xprt, int32_t why) {
  rpc_msg m;
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_DENIED;
  m.rm_reply.rp_rjct.rj_stat = AUTH_ERROR;
  m.rm_reply.rp_rjct.rj_why = why;
  NoteAnswered(xprt);
  xprt->xp_ops->xp_reply(xprt, &m);
}

void svcerr_weakauth(SvcTransport* xprt) {
  svcerr_auth(xprt, AUTH_TOOWEAK);
}

// --- addresses of a request ---------------------------------------------------------------

int net_GetCallerAddr(NetAddr* address, const SvcTransport* xprt) {
  const sockaddr* sa = reinterpret_cast<const sockaddr*>(&xprt->xp_raddr);
  if (xprt->xp_addrlen > 0 && sa->sa_family == AF_INET &&
      net_SockaddrToAddr(sa, xprt->xp_addrlen, NET_UDP, address) == 0)
    return 0;
  if (xprt->xp_addrlen > 0 && sa->sa_family == NET_AF_IPX &&
      net_SockaddrToAddr(sa, xprt->xp_addrlen, NET_IPX, address) == 0)
    return 0;
  net_AddrInit(address, NET_NONE);
  return 0;
}

int net_GetLocalAddr(NetAddr* address, const SvcTransport* xprt) {
  return net_GetLocalAddrOfSocket(xprt->xp_sock, address);
}

// --- small routines -----------------------------------------------------------------------

void* rpc_malloc(size_t size) {
  return ut_TryCalloc(1, size);
}
void rpc_free(void* block, size_t) {
  ut_Free(block);
}
int rpc_dtablesize() {
  const int most = svc_MaxTransports();
  return most < INT32_MAX ? most + 1 : most;
}

int rpc_gettimeofday(timeval* tv) {
  tv->tv_sec = std::time(nullptr);
  tv->tv_usec = 0;
  return 0;
}

int rpc_getpid() {
  return static_cast<int>(::getpid());
}

}  // namespace vtr
