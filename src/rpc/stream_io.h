// stream_io.h - the stream-connection routines of the RPC runtime, for the stream clients and
// server transports here and for a program's own stream transport built on them (prefixes
// net_, svcstream_). Internal: only the runtime and a server program's transport code use it.
//
// - net_RecvSome / net_SendAll move bytes on a connected socket against one deadline
//   (monotonic milliseconds, the clock of clnt_NowMs): every wait is a poll() with the time
//   left, EINTR is retried, every send uses MSG_NOSIGNAL | MSG_DONTWAIT. A failure tells
//   whether the deadline passed and the WinSock number of what went wrong.
// - net_PollSpin looks for a while without sleeping before a wait sleeps: a peer that
//   answers within kNetSpinMicros is seen without waking a sleeping process, which on an
//   idle processor (above all a virtual machine's) costs more than the loopback round trip.
//   A NetSpin learns from a connection's waits whether looking pays: after a look that came
//   up empty only one wait in kNetSpinProbe looks, until a look finds its answer again; so
//   a peer that takes longer (a data source's own round trip behind it, a long statement)
//   costs no processor time in looks. net_RecvSome looks so when given a NetSpin; a server
//   loop does so when svc_SetSpinWait asks.
// - svcstream_CreateListener makes the stream listener of svctcp_create (transport.h) with a
//   policy: the time-outs of its connections, the WARNING texts of a call that is not whole
//   in time and of a reply that does not leave, keep-alive on accepted sockets, and a
//   routine told once
//   when a connection dies (a read or write failed, or the transport went away while alive).
//   The policy is not copied: it must outlive every transport made with it.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "rpc/svc.h"

namespace vtr {

// How a transfer failed.
struct NetIoError {
  bool timedOut = false;  // the deadline passed first (code WSAETIMEDOUT)
  int code = 0;           // WinSock number; WSAECONNRESET for a peer that closed
};

// How long a wait first looks without sleeping: about two loopback round trips between
// sleeping processes, a tenth of a millisecond of processor time at most per wait.
inline constexpr int64_t kNetSpinMicros = 100;
// After a look that came up empty, one wait in this many looks again.
inline constexpr uint32_t kNetSpinProbe = 16;

// poll() without sleeping for at most budgetUs, handing the processor to any other runnable
// thread between looks: poll's answer (> 0 ready, 0 nothing in the budget, < 0 failure).
int net_PollSpin(pollfd* fds, size_t count, int64_t budgetUs);

// What the waits of one connection (or one server loop) learnt.
struct NetSpin {
  uint32_t waitsToProbe = 0;  // waits left that sleep at once
};
// The look before one wait, as net_PollSpin with kNetSpinMicros, or 0 at once when the
// looks before it came up empty and this wait is not the probe.
int net_PollLearnt(NetSpin* spin, pollfd* fds, size_t count);

// Waits until data arrives (at most until deadlineMs) and reads at most size (> 0) bytes:
// the count read, or -1 with *error set (a closed connection is an error too). With a
// NetSpin the wait looks first (net_PollLearnt).
int32_t net_RecvSome(int sock, char* buffer, int32_t size, int64_t deadlineMs, NetIoError* error,
                     NetSpin* spin = nullptr);
// Sends all size bytes, waiting for room at most until deadlineMs: size, or -1 with *error.
int32_t net_SendAll(int sock, const char* buffer, int32_t size, int64_t deadlineMs,
                    NetIoError* error);
// Sends what the socket takes now, never waiting: the count sent (0 when it has no room),
// or -1 with *error.
int64_t net_SendNow(int sock, const char* buffer, size_t size, NetIoError* error);

struct SvcStreamPolicy {
  int64_t stallMs;           // nominal (through ut_TimeoutMs): a whole call from its first byte
  int64_t sendMs;            // nominal: waiting replies must move within this
  const char* stallWarning;  // logged when a call is not whole in time
  const char* sendWarning;   // logged when waiting replies do not move; null: a plain text
  bool keepAlive;            // keep-alive probes on accepted sockets (TCP_NODELAY always)
  // Told once when a registered connection dies, with its socket and its transport's
  // serial (xp_serial). Null: nothing to tell.
  void (*died)(int sock, uint64_t serial);
  // Bytes a connection's record stream moves per transfer (xdrrec_SetTransferSize): a
  // server of large replies gains from big transfers; 0 keeps the stream's own buffers
  // (SendSize and ReceiveSize), for a server of small calls that may hold many peers.
  uint32_t transferSize;
  // The bytes of a call are wiped once it is served, and those of a connection before its
  // buffers go (a server whose calls carry passwords).
  bool wipeCalls;
};

// The runtime's own policy: SVC_STREAM_STALL_MS, SVC_STREAM_SEND_MS, keep-alive,
// XDRREC_TRANSFERSIZE.
extern const SvcStreamPolicy svcstream_DefaultPolicy;

// svctcp_create (transport.h) with the policy given for its connections.
SvcTransport* svcstream_CreateListener(int sock, int64_t sendSize, int64_t receiveSize,
                                       const SvcStreamPolicy* policy);
// svcspx_create (transport.h) with the policy given for its connections.
SvcTransport* svcstream_CreateSpxListener(int sock, int64_t sendSize, int64_t receiveSize,
                                          const SvcStreamPolicy* policy);

}  // namespace vtr
