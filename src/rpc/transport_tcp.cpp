// transport_tcp.cpp - the stream listener and connection transports over TCP (prefixes
// svctcp_, svcspx_, svcstream_).
//
// The same listener and connection serve SPX: a listener over an emulated SPX socket
// accepts through the emulation (platform/ipx.h), its connections are plain stream sockets
// whose peer is the caller's 14-byte IPX address, and TCP's socket options are not set.
//
// A listener accepts one connection per ready pass. Every accepted socket either becomes a
// registered connection transport or is closed at once: beyond svc_MaxTransports() or when
// the process is out of descriptors with a WARNING, when memory runs out with an ERROR.
//
// A connection never waits for its peer inside the loop: each ready pass takes what the
// socket holds (without blocking) into the connection's assembly buffer and follows the
// record marks; only a record that has arrived whole is handed to the record stream and
// decoded. A record must be whole within the policy's stall time from its first byte
// (SVC_STREAM_STALL_MS for svctcp_create), else the connection is dropped with the policy's
// WARNING; so a peer that trickles its bytes holds up nobody. A connection that holds no
// client session (xp_session) and is quiet for IdleTimeout seconds is closed. A reply is
// never waited for either: what the socket does not take at once waits in the connection's
// output queue, written when poll() says the socket has room. A peer whose waiting replies
// pass SVC_STREAM_QUEUE_BYTES (one that sends calls and does not read the answers) is not
// read from, nor are its calls that are here served, until they drain to half of that
// (xp_readHold): so it costs the server that queue and what the socket buffers hold, and
// the others are served meanwhile. A connection is dropped with a WARNING when a reply
// owed later (svc_DeferReply) finds more than the bound waiting, and when its queue has
// not moved for the policy's send time (SVC_STREAM_SEND_MS). A failure marks the
// connection dead - the policy's died routine is told once - and the loop then destroys it;
// a connection destroyed while alive counts as died too.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/os_calls.h"
#include "rpc/clnt_internal.h"
#include "rpc/stream_io.h"
#include "rpc/transport.h"
#include "rpc/xdr_rec.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/netconfig.h"
#include "util/timeout.h"

namespace vtr {
namespace {

struct ListenerPriv {
  int32_t kind = NET_TCP;  // NET_TCP or NET_SPX, given to every connection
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
  // Assembly: bytes received and not yet handed to the record stream are in[pos, len).
  // The marks up to `scan` are followed; recordEnd > 0 ends a whole record at the front.
  char* in = nullptr;
  size_t cap = 0, len = 0, pos = 0, scan = 0, recordEnd = 0;
  uint64_t recordBytes = 0;  // bytes (marks and data) of the record being assembled
  int64_t recordDeadline = 0;  // the begun record must be whole by then (0: none begun)
  int64_t idleMs = 0;          // scaled IdleTimeout, 0: never closed for being quiet
  int64_t lastActive = 0;      // when the last bytes arrived or the last reply left
  bool peerClosed = false;     // end of stream seen: what is whole is still served
  bool inPass = false;         // between a call handed out and the pass's end (ConnStat)
  bool repliesKept = false;    // replies of this pass not yet written (see ConnReply)
  bool heldBefore = false;     // its reading was held once already (logged once)
  // Output queue: bytes the socket has not taken yet are out[outPos, outLen).
  char* out = nullptr;
  size_t outCap = 0, outLen = 0, outPos = 0;
  int64_t sendDeadline = 0;  // the queue must move by then (0: nothing waits)
  SvcTransport* xprt = nullptr;  // the transport of this connection
};

ConnPriv* Conn(SvcTransport* x) {
  return static_cast<ConnPriv*>(x->xp_p1);
}

void Died(ConnPriv* c) {
  if (c->dead) return;
  c->dead = true;
  // The loop looks at it in this pass even when its socket stays quiet (a reply sent later
  // that failed) and destroys it.
  if (c->xprt) c->xprt->xp_wakeMs = 1;
  if (c->policy->died) c->policy->died(c->sock, c->serial);
}

// Hands the record stream bytes of the whole record at the front, never beyond it.
int32_t ConnRead(void* handle, char* buffer, int32_t size) {
  auto* c = static_cast<ConnPriv*>(handle);
  if (c->dead || size <= 0) return -1;
  if (c->pos >= c->recordEnd) {
    Died(c);  // the stream wants more than the record holds: out of step
    return -1;
  }
  const size_t take = std::min<size_t>(static_cast<size_t>(size), c->recordEnd - c->pos);
  std::memcpy(buffer, c->in + c->pos, take);
  c->pos += take;
  return static_cast<int32_t>(take);
}

size_t Queued(const ConnPriv* c) {
  return c->outLen - c->outPos;
}

// Writes what the queue holds as far as the socket takes it now. False when the connection
// failed (it is then dead).
bool SendQueued(ConnPriv* c) {
  if (Queued(c) == 0) return true;
  NetIoError error;
  const int64_t n = net_SendNow(c->sock, c->out + c->outPos, Queued(c), &error);
  if (n < 0) {
    Died(c);
    return false;
  }
  if (n > 0) {
    c->outPos += static_cast<size_t>(n);
    c->sendDeadline = clnt_NowMs() + ut_TimeoutMs(c->policy->sendMs);  // it moves
  }
  if (Queued(c) == 0) {
    c->outPos = c->outLen = 0;
    c->sendDeadline = 0;
    if (c->outCap > SVC_STREAM_KEEP) {
      ut_Free(c->out);
      c->out = nullptr;
      c->outCap = 0;
    }
  }
  c->xprt->xp_writeWait = Queued(c) > 0;
  return true;
}

// The record stream's output: sent at once as far as the socket takes it, the rest queued
// for the loop to write (never waited for here).
int32_t ConnWrite(void* handle, const char* buffer, int32_t size) {
  auto* c = static_cast<ConnPriv*>(handle);
  if (c->dead) return -1;
  if (size <= 0) return 0;
  size_t done = 0;
  if (Queued(c) == 0) {
    NetIoError error;
    const int64_t n = net_SendNow(c->sock, buffer, static_cast<size_t>(size), &error);
    if (n < 0) {
      Died(c);
      return -1;
    }
    done = static_cast<size_t>(n);
  }
  const size_t rest = static_cast<size_t>(size) - done;
  if (rest == 0) return size;
  if (c->outPos > 0 && c->outCap - c->outLen < rest) {  // what left goes first
    std::memmove(c->out, c->out + c->outPos, Queued(c));
    c->outLen -= c->outPos;
    c->outPos = 0;
  }
  if (c->outCap - c->outLen < rest) {
    const size_t grown = std::max(c->outCap * 2, c->outLen + rest);
    auto* more = static_cast<char*>(ut_TryRealloc(c->out, grown));
    if (!more) {
      LOGMSG(LOG_ERROR, "out of memory for a reply, connection closed");
      Died(c);
      return -1;
    }
    c->out = more;
    c->outCap = grown;
  }
  std::memcpy(c->out + c->outLen, buffer + done, rest);
  c->outLen += rest;
  if (c->sendDeadline == 0) c->sendDeadline = clnt_NowMs() + ut_TimeoutMs(c->policy->sendMs);
  c->xprt->xp_writeWait = true;
  return size;
}

// Follows the marks from c->scan; sets recordEnd when a record is whole. False when the
// marks are malformed or the record is beyond SVC_MAX_CALL_BYTES (the connection is dead).
bool FollowMarks(ConnPriv* c) {
  while (c->recordEnd == 0 && c->len - c->scan >= 4) {
    const uint32_t mark = xdr_GetWord(c->in + c->scan);
    const bool scrambled = (mark & XDRREC_SCRAMBLED) != 0;
    const uint32_t count = scrambled ? mark & (XDRREC_SCRAMBLED - 1) : mark & ~XDRREC_LASTFRAG;
    if (scrambled && count < 4) {
      LOGMSG(LOG_WARNING, "record stream: scrambled fragment of %u bytes, connection closed",
             count);
      return false;
    }
    if (c->recordBytes + 4 + count > SVC_MAX_CALL_BYTES) {  // marks count too
      LOGMSG(LOG_WARNING, "call of more than %llu bytes, connection closed",
             static_cast<unsigned long long>(SVC_MAX_CALL_BYTES));
      return false;
    }
    if (c->len - c->scan - 4 < count) break;  // the fragment is not all here yet
    c->recordBytes += 4 + uint64_t{count};
    c->scan += 4 + static_cast<size_t>(count);
    if (mark & XDRREC_LASTFRAG) {
      c->recordEnd = c->scan;
      c->recordBytes = 0;
    }
  }
  return true;
}

// Whether the record after the one at the front is already here whole: a client sent its
// calls together and waits for the last reply.
bool NextCallHere(const ConnPriv* c) {
  if (c->recordEnd == 0) return false;
  size_t at = c->recordEnd;
  while (c->len - at >= 4) {
    const uint32_t mark = xdr_GetWord(c->in + at);
    const uint32_t count = (mark & XDRREC_SCRAMBLED) ? mark & (XDRREC_SCRAMBLED - 1)
                                                     : mark & ~XDRREC_LASTFRAG;
    if (c->len - at - 4 < count) return false;
    at += 4 + static_cast<size_t>(count);
    if (mark & XDRREC_LASTFRAG) return true;
  }
  return false;
}

// Takes what the socket holds without waiting (at most SVC_STREAM_SLICE bytes a pass).
// False when the connection failed; a peer that closed sets peerClosed.
bool TakeInput(ConnPriv* c) {
  if (c->pos > 0) {  // what the stream has taken goes
    std::memmove(c->in, c->in + c->pos, c->len - c->pos);
    if (c->policy->wipeCalls) ut_Wipe(c->in + c->len - c->pos, c->pos);  // their old place
    c->len -= c->pos;
    c->scan -= c->pos;
    c->recordEnd = c->recordEnd > c->pos ? c->recordEnd - c->pos : 0;
    c->pos = 0;
  }
  size_t taken = 0;
  while (taken < SVC_STREAM_SLICE) {
    if (c->cap - c->len < SVC_STREAM_CHUNK) {
      const size_t grown = std::max(c->cap * 2, c->len + SVC_STREAM_CHUNK);
      auto* more = static_cast<char*>(c->policy->wipeCalls ? ut_TryCalloc(grown, 1)
                                                           : ut_TryRealloc(c->in, grown));
      if (more && c->policy->wipeCalls) {  // no copy left behind in the old block
        if (c->len) std::memcpy(more, c->in, c->len);
        ut_Wipe(c->in, c->cap);
        ut_Free(c->in);
      }
      if (!more) {
        LOGMSG(LOG_ERROR, "out of memory for a call, connection closed");
        return false;
      }
      c->in = more;
      c->cap = grown;
    }
    ssize_t n = os_Recv(c->sock, c->in + c->len, c->cap - c->len, MSG_DONTWAIT);
    if (n > 0) {
      c->len += static_cast<size_t>(n);
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return false;
    c->peerClosed = true;
    break;
  }
  if (taken > 0) c->lastActive = clnt_NowMs();
  return true;
}

// The next time the loop must look at the connection: the end of a begun record, else the
// end of its idle time when it holds no session.
// When a quiet connection is closed for being idle: never while it holds a session or is
// owed a reply; 0 for never.
int64_t IdleWake(const SvcTransport* xprt, const ConnPriv* c) {
  if (c->idleMs <= 0 || xprt->xp_session || xprt->xp_deferred > 0) return 0;
  return c->lastActive + c->idleMs;
}

// The earlier of two wake times (0: none).
int64_t Earlier(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

// The wake time without a begun record: the end of the idle time, or the time by which
// waiting output must move.
int64_t QuietWake(const SvcTransport* xprt, const ConnPriv* c) {
  return Earlier(Queued(c) > 0 ? 0 : IdleWake(xprt, c), c->sendDeadline);
}

void SetWake(SvcTransport* xprt) {
  ConnPriv* c = Conn(xprt);
  if (c->recordEnd == 0 && c->len > c->pos) {
    if (c->recordDeadline == 0) c->recordDeadline = clnt_NowMs() + ut_TimeoutMs(c->policy->stallMs);
    xprt->xp_wakeMs = Earlier(c->recordDeadline, c->sendDeadline);
    return;
  }
  c->recordDeadline = 0;
  xprt->xp_wakeMs = QuietWake(xprt, c);
  if (c->len == c->pos && c->cap > SVC_STREAM_KEEP) {  // an idle connection keeps little
    if (c->policy->wipeCalls) ut_Wipe(c->in, c->cap);
    ut_Free(c->in);
    c->in = nullptr;
    c->cap = c->len = c->pos = c->scan = 0;
  }
}

// --- connection transport -----------------------------------------------------------------

// Whether the peer's waiting replies passed the bound: then nothing more is read or served
// until they drain (xp_readHold; ConnFlush lifts it).
bool HoldReading(SvcTransport* xprt, ConnPriv* c) {
  if (!xprt->xp_readHold && Queued(c) > SVC_STREAM_QUEUE_BYTES) {
    xprt->xp_readHold = true;
    if (!c->heldBefore)
      LOGMSG(LOG_WARNING,
             "peer does not read its replies (%zu bytes waiting): nothing more is read from it "
             "until they drain",
             Queued(c));
    c->heldBefore = true;
  }
  return xprt->xp_readHold;
}

bool_t ConnRecv(SvcTransport* xprt, rpc_msg* msg) {
  ConnPriv* c = Conn(xprt);
  if (c->dead || HoldReading(xprt, c)) return 0;
  if (c->recordEnd == 0) {
    if (!TakeInput(c) || !FollowMarks(c)) {
      Died(c);
      return 0;
    }
    if (c->recordEnd == 0) {
      if (c->peerClosed) {
        Died(c);  // gone in the middle of a call, or between calls
        return 0;
      }
      SetWake(xprt);
      return 0;  // not whole yet: served when the rest is here
    }
  }
  c->xdrs.x_op = XDR_DECODE;
  if (!xdrrec_skiprecord(&c->xdrs)) return 0;
  if (!xdr_callmsg(&c->xdrs, msg)) return 0;
  xprt->xp_xid = msg->rm_xid;
  c->inPass = true;
  return 1;
}

xprt_stat ConnStat(SvcTransport* xprt) {
  ConnPriv* c = Conn(xprt);
  c->inPass = false;
  if (c->dead) return XPRT_DIED;
  if (c->recordEnd > 0 && c->pos < c->recordEnd) {
    // A call served (or refused): the rest of its record goes.
    c->xdrs.x_op = XDR_DECODE;
    xdrrec_eof(&c->xdrs);
    if (c->dead) return XPRT_DIED;
  }
  if (c->recordEnd > 0 && c->pos >= c->recordEnd) {
    if (c->policy->wipeCalls) {  // the served call's bytes, here and in the record stream
      ut_Wipe(c->in, c->pos);
      xdrrec_WipeInput(&c->xdrs);
    }
    c->recordEnd = 0;
    if (!FollowMarks(c)) {  // the next record, already (partly) here
      Died(c);
      return XPRT_DIED;
    }
  }
  if (c->recordEnd == 0 && c->peerClosed) {
    Died(c);  // its last whole call is answered
    return XPRT_DIED;
  }
  SetWake(xprt);
  if (c->recordEnd > 0 && !HoldReading(xprt, c)) return XPRT_MOREREQS;
  if (c->repliesKept) {  // the pass is over: its replies leave together
    c->repliesKept = false;
    c->xdrs.x_op = XDR_ENCODE;
    if (!xdrrec_Flush(&c->xdrs)) {
      Died(c);
      return XPRT_DIED;
    }
    SetWake(xprt);  // what the socket did not take must move in time
  }
  HoldReading(xprt, c);
  return XPRT_IDLE;
}

// The connection's time came: a record that is still not whole, or a quiet connection
// without a session.
void ConnTimeout(SvcTransport* xprt) {
  ConnPriv* c = Conn(xprt);
  const int64_t now = clnt_NowMs();
  if (c->dead) {
    // Failed outside a pass of its own (a reply sent later): destroyed now.
  } else if (c->sendDeadline > 0 && now >= c->sendDeadline) {
    LOGMSG(LOG_WARNING, "%s (%zu bytes not taken)",
           c->policy->sendWarning ? c->policy->sendWarning
                                  : "peer does not take its replies, connection closed",
           Queued(c));
    Died(c);
  } else if (c->recordDeadline > 0 && now >= c->recordDeadline) {
    LOGMSG(LOG_WARNING, "%s", c->policy->stallWarning);
    Died(c);
  } else if (c->recordDeadline == 0 && Queued(c) == 0 && IdleWake(xprt, c) > 0 &&
             now >= IdleWake(xprt, c)) {
    LOGMSG(LOG_DEBUG, "connection idle for %lld ms, closed", static_cast<long long>(c->idleMs));
    Died(c);
  } else {
    SetWake(xprt);  // the session or the activity changed meanwhile
    return;
  }
  xprt->xp_ops->xp_destroy(xprt);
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
  if (c->dead) return 0;
  if (Queued(c) > SVC_STREAM_QUEUE_BYTES) {
    // Earlier replies are still not taken and the peer keeps calling: it does not read.
    LOGMSG(LOG_WARNING,
           "peer does not read its replies (%zu bytes waiting), connection closed", Queued(c));
    Died(c);
    return 0;
  }
  c->xdrs.x_op = XDR_ENCODE;
  msg->rm_xid = xprt->xp_xid;
  bool_t ok = xdr_replymsg(&c->xdrs, msg);
  // While the client's next call is already here whole, the reply waits for the replies of
  // the calls after it, up to the end of the pass: calls that came together are answered
  // together (one write, one wake-up of the client).
  const bool keep = c->inPass && xprt->xp_deferred == 0 && NextCallHere(c);
  bool_t sent = xdrrec_endofrecord(&c->xdrs, !keep);
  c->repliesKept = keep;
  c->lastActive = clnt_NowMs();  // the idle time of a late answer counts from the answer
  if (!c->dead)
    xprt->xp_wakeMs = c->recordDeadline == 0 ? QuietWake(xprt, c)
                                             : Earlier(c->recordDeadline, c->sendDeadline);
  return ok && sent;
}

// The socket has room: what waits goes.
bool_t ConnFlush(SvcTransport* xprt) {
  ConnPriv* c = Conn(xprt);
  if (c->dead || !SendQueued(c)) return 0;
  if (Queued(c) == 0) c->lastActive = clnt_NowMs();
  if (Queued(c) <= SVC_STREAM_QUEUE_BYTES / 2) xprt->xp_readHold = false;  // drained enough
  SetWake(xprt);
  return 1;
}

void ConnDestroy(SvcTransport* xprt) {
  xprt_unregister(xprt);
  ConnPriv* c = Conn(xprt);
  if (c) {
    if (!c->dead) SendQueued(c);  // what the socket takes now still goes; no wait
    Died(c);  // no-op for a connection already dead
  }
  net_Close(xprt->xp_sock);
  if (c) {
    if (c->policy && c->policy->wipeCalls) {
      xdrrec_WipeInput(&c->xdrs);
      ut_Wipe(c->in, c->cap);
    }
    xdr_destroy(&c->xdrs);
    ut_Free(c->in);
    ut_Free(c->out);
    c->~ConnPriv();
    ut_Free(c);
  }
  xprt->~SvcTransport();
  ut_Free(xprt);
}

constexpr SvcTransportOps kConnOps = {ConnRecv,     ConnStat,    ConnGetArgs, ConnReply,
                                      ConnFreeArgs, ConnDestroy, ConnTimeout, ConnFlush};

// IdleTimeout in milliseconds (scaled), 0 for never.
int64_t IdleTimeoutMs() {
  int32_t seconds = 0;
  if (net_ConfigGet(NC_IdleTimeout, &seconds, NCF_INT, 4) != 0 || seconds <= 0) return 0;
  return ut_TimeoutMs(int64_t{seconds} * 1000);
}

// Makes and registers the connection transport of an accepted socket; on any failure the
// socket is closed here.
void MakeConnection(int sock, const sockaddr_storage& peer, socklen_t peerLen,
                    const ListenerPriv& lp) {
  if (svc_TransportCount() >= svc_MaxTransports()) {
    LOGMSG(LOG_WARNING, "too many connections (%d transports), new connection closed",
           svc_MaxTransports());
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
  c->xprt = xprt;
  c->policy = lp.policy;
  c->idleMs = IdleTimeoutMs();
  c->lastActive = clnt_NowMs();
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
  if (lp.policy->transferSize != 0)  // else the stream's own buffers
    xdrrec_SetTransferSize(&c->xdrs, lp.policy->transferSize);
  xprt->xp_sock = sock;
  xprt->xp_port = 0;
  xprt->xp_ops = &kConnOps;
  xprt->xp_p1 = c;
  xprt->xp_kind = lp.kind;
  xprt->xp_verf = g_nullAuth;
  std::memcpy(&xprt->xp_raddr, &peer, sizeof peer);
  xprt->xp_addrlen = peerLen;
  if (!xprt_register(xprt)) {
    LOGMSG(LOG_WARNING, "too many connections (%d transports), new connection closed",
           svc_MaxTransports());
    c->dead = true;  // never served: nothing to tell
    ConnDestroy(xprt);
    return;
  }
  c->serial = xprt->xp_serial;
  SetWake(xprt);
}

// --- listener -----------------------------------------------------------------------------

// A descriptor held back so that a listener out of descriptors can still accept (and close)
// the connection that waits, instead of seeing it ready on every pass.
int g_spareFd = -1;

void HoldSpare() {
  if (g_spareFd < 0) g_spareFd = os_Open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// Keep-alive probes on an accepted connection. A socket that refuses them is served all the
// same (the probes only find a peer that vanished without a word); the log says which
// connection goes without, and why.
void SetKeepAlive(int sock) {
  int on = 1;
  if (os_SetSockOpt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    LOGMSG(LOG_WARNING, "keep-alive refused on connection %d (%m): a vanished peer is not found",
           sock);
    return;
  }
  int idle = SVC_KEEPALIVE_IDLE_S, interval = SVC_KEEPALIVE_INTERVAL_S,
      count = SVC_KEEPALIVE_PROBES;
  if (os_SetSockOpt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      os_SetSockOpt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      os_SetSockOpt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) != 0) {
    LOGMSG(LOG_WARNING, "keep-alive timing refused on connection %d (%m): the system's is used",
           sock);
  }
}

// Accepts one connection: TCP directly, SPX through the emulation (a caller without an IPX
// address gets no peer address: len 0).
int Accept(int listenSock, int32_t kind, sockaddr_storage* peer, socklen_t* len) {
  int sock;
  do {
    if (kind == NET_SPX) {
      SockaddrIpx ipx;
      sock = ipx_accept(listenSock, &ipx);
      *len = sock >= 0 && ipx.family == NET_AF_IPX ? sizeof ipx : 0;
      if (*len) std::memcpy(peer, &ipx, sizeof ipx);
    } else {
      *len = sizeof *peer;
      sock = os_Accept4(listenSock, reinterpret_cast<sockaddr*>(peer), len, SOCK_CLOEXEC);
    }
  } while (sock < 0 && errno == EINTR);
  return sock;
}

bool_t ListenRecv(SvcTransport* xprt, rpc_msg*) {
  sockaddr_storage peer{};
  socklen_t len = 0;
  const auto& lp = *static_cast<ListenerPriv*>(xprt->xp_p1);
  int sock = Accept(xprt->xp_sock, lp.kind, &peer, &len);
  if (sock < 0 && (errno == EMFILE || errno == ENFILE) && g_spareFd >= 0) {
    LOGMSG(LOG_WARNING, "too many open files (%d transports), new connection closed",
           svc_TransportCount());
    os_Close(g_spareFd);
    g_spareFd = -1;
    int refused = Accept(xprt->xp_sock, lp.kind, &peer, &len);
    if (refused >= 0) net_Close(refused);
    HoldSpare();
    return 0;
  }
  if (sock < 0) return 0;  // a failed accept is dropped
  if (lp.kind == NET_TCP) {
    int on = 1;
    if (lp.policy->keepAlive) SetKeepAlive(sock);
    os_SetSockOpt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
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
    "call not complete in time, connection closed",
    "peer does not take the reply, connection closed",
    true,
    nullptr,
    XDRREC_TRANSFERSIZE,
    false,
};

namespace {

// The listener of a kind (NET_TCP or NET_SPX) over sock, -1 for a new one: TCP on a
// reserved port, else any; SPX on a cleared IPX address (a dynamic socket number).
SvcTransport* CreateListener(int32_t kind, int sock, int64_t sendSize, int64_t receiveSize,
                             const SvcStreamPolicy* policy) {
  const char* who = kind == NET_SPX ? "svcspx" : "svctcp";
  bool created = false;
  if (sock < 0) {
    if (kind == NET_SPX) {
      NetAddr any;
      net_AddrInit(&any, NET_SPX);
      if (net_Bind(&sock, &any, 0) != 0) {
        LOGMSG(LOG_ERROR, "%s: cannot bind socket (%m)", who);
        return nullptr;
      }
    } else {
      sock = svc_NewBoundSocket(NET_TCP, who);
      if (sock < 0) return nullptr;
    }
    created = true;
  }
  auto fail = [&](const char* what) -> SvcTransport* {
    LOGMSG(LOG_ERROR, "%s: %s (%m)", who, what);
    if (created) net_Close(sock);
    return nullptr;
  };
  int listening = 0;
  socklen_t optlen = sizeof listening;
  if (os_GetSockOpt(sock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) != 0) listening = 0;
  if (!listening && (kind == NET_SPX ? ipx_listen(sock, SVC_TCP_BACKLOG)
                                     : net_Listen(sock, SVC_TCP_BACKLOG)) != 0)
    return fail("cannot listen");
  NetAddr bound;
  if (net_GetLocalAddrOfSocket(sock, &bound) != 0 || bound.kind == NET_NONE)
    return fail("cannot read the bound address");
  int flags = os_Fcntl(sock, F_GETFL);
  if (flags >= 0)
    os_Fcntl(sock, F_SETFL, flags | O_NONBLOCK);  // poll may report a vanished
                                                  // connection: accept never blocks
  void* xmem = ut_TryCalloc(1, sizeof(SvcTransport));
  void* lmem = ut_TryCalloc(1, sizeof(ListenerPriv));
  if (!xmem || !lmem) {
    ut_Free(xmem);
    ut_Free(lmem);
    errno = ENOMEM;
    return fail("out of memory");
  }
  HoldSpare();
  auto* xprt = new (xmem) SvcTransport;
  auto* lp = new (lmem) ListenerPriv;
  lp->kind = kind;
  lp->sendSize = sendSize;
  lp->receiveSize = receiveSize;
  lp->policy = policy;
  xprt->xp_sock = sock;
  xprt->xp_port = ntohs(bound.port);
  xprt->xp_ops = &kListenOps;
  xprt->xp_p1 = lp;
  xprt->xp_kind = kind;
  xprt->xp_verf = g_nullAuth;
  if (!xprt_register(xprt)) {
    LOGMSG(LOG_WARNING, "%s: transport table full (%d), listener not served", who,
           svc_MaxTransports());
    if (!created) xprt->xp_sock = -1;
    ListenDestroy(xprt);
    return nullptr;
  }
  return xprt;
}

}  // namespace

SvcTransport* svcstream_CreateListener(int sock, int64_t sendSize, int64_t receiveSize,
                                       const SvcStreamPolicy* policy) {
  return CreateListener(NET_TCP, sock, sendSize, receiveSize, policy);
}

SvcTransport* svcstream_CreateSpxListener(int sock, int64_t sendSize, int64_t receiveSize,
                                          const SvcStreamPolicy* policy) {
  return CreateListener(NET_SPX, sock, sendSize, receiveSize, policy);
}

SvcTransport* svctcp_create(int sock, int64_t sendSize, int64_t receiveSize) {
  return svcstream_CreateListener(sock, sendSize, receiveSize, &svcstream_DefaultPolicy);
}

SvcTransport* svcspx_create(int sock, int64_t sendSize, int64_t receiveSize) {
  return svcstream_CreateSpxListener(sock, sendSize, receiveSize, &svcstream_DefaultPolicy);
}

}  // namespace vtr
