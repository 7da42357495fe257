// stream_io.cpp - bytes on a connected stream socket against a deadline (prefix net_; see
// stream_io.h). Shared by the stream client and the stream server transports.
#include "rpc/stream_io.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/os_calls.h"
#include "rpc/clnt_internal.h"

namespace vtr {
namespace {

// Records how the transfer failed and answers -1.
int32_t Failed(NetIoError* error, bool timedOut, int code) {
  error->timedOut = timedOut;
  error->code = code;
  return -1;
}

}  // namespace

// The clock is checked after the poll, so even a budget of 0 looks once. An interrupted poll
// counts as an empty look and does not end the spin.
int net_PollSpin(pollfd* fds, size_t count, int64_t budgetUs) {
  const int64_t until = os_NowUs() + budgetUs;
  for (;;) {
    const int n = os_Poll(fds, static_cast<nfds_t>(count), 0);
    if (n != 0 && !(n < 0 && errno == EINTR)) return n;
    if (os_NowUs() >= until) return 0;
    ::sched_yield();  // a process woken on this processor (the peer, say) runs at once
  }
}

int net_PollLearnt(NetSpin* spin, pollfd* fds, size_t count) {
  if (spin->waitsToProbe > 0) {
    --spin->waitsToProbe;
    return 0;
  }
  const int n = net_PollSpin(fds, count, kNetSpinMicros);
  // With kNetSpinProbe at 16 this stores 15: the next 15 waits return 0 at once and the 16th looks
  // again. A hit or a failure leaves 0, so the next wait looks too.
  if (n == 0) spin->waitsToProbe = kNetSpinProbe - 1;
  return n;
}

int32_t net_RecvSome(int sock, char* buffer, int32_t size, int64_t deadlineMs, NetIoError* error,
                     NetSpin* spin) {
  // Bytes already there are taken at once; the wait comes only when none are.
  for (;;) {
    ssize_t n = os_Recv(sock, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int32_t>(n);
    // A receive of size 0 would also answer 0, so size must be positive or an open connection
    // would be reported as closed.
    if (n == 0) return Failed(error, false, WSAECONNRESET);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Failed(error, false, net_LastError());
    pollfd pfd{sock, POLLIN, 0};
    // Without a spin, or when the look is skipped or empty, rc is 0 and the sleeping poll decides;
    // only that poll can report the time-out.
    int rc = spin ? net_PollLearnt(spin, &pfd, 1) : 0;
    if (rc == 0) rc = os_Poll(&pfd, 1, clnt_PollMs(deadlineMs));
    if (rc == 0) return Failed(error, true, WSAETIMEDOUT);
    if (rc < 0 && errno != EINTR) return Failed(error, false, net_LastError());
  }
}

int32_t net_SendAll(int sock, const char* buffer, int32_t size, int64_t deadlineMs,
                    NetIoError* error) {
  int32_t sent = 0;
  while (sent < size) {
    ssize_t n =
        os_Send(sock, buffer + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // The socket may take only part: of 10 bytes with 4 taken, the next round offers 6 from
      // offset 4.
      sent += static_cast<int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd{sock, POLLOUT, 0};
      // The time left is computed anew each round, so an interrupted or repeated wait does not
      // extend the deadline.
      int rc = os_Poll(&pfd, 1, clnt_PollMs(deadlineMs));
      if (rc > 0 || (rc < 0 && errno == EINTR)) continue;
      if (rc == 0) return Failed(error, true, WSAETIMEDOUT);
      return Failed(error, false, net_LastError());
    }
    return Failed(error, false, n < 0 ? net_LastError() : WSAECONNRESET);
  }
  return sent;
}

int64_t net_SendNow(int sock, const char* buffer, size_t size, NetIoError* error) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = os_Send(sock, buffer + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full socket is no error here: the count so far goes back and the caller keeps the rest. A
    // hard error after a partial send answers -1 without that count.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return Failed(error, false, n < 0 ? net_LastError() : WSAECONNRESET);
  }
  return static_cast<int64_t>(sent);
}

}  // namespace vtr
