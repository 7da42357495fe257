// sync.cpp - eventfd events.
//
// An event is an eventfd in non-blocking mode whose counter is 0 (clear) or above 0 (set).
// Set writes 1; Reset and the auto-reset take read the counter back to 0. Several waiters of
// an auto-reset event may all wake from poll; the read decides the one that wins, the others
// go on waiting for the rest of their time-out.
#include "platform/sync.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>

#include "platform/deadline.h"
#include "platform/os_calls.h"

namespace vtr {

int Event::Open(EventReset mode, bool initiallySet) {
  int fd = ::eventfd(initiallySet ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return errno;
  fd_.Reset(fd);
  mode_ = mode;
  return 0;
}

int Event::Set() {
  if (!fd_.Valid()) return EBADF;
  eventfd_t one = 1;
  for (;;) {
    if (::write(fd_.Get(), &one, sizeof one) == sizeof one) return 0;
    if (errno == EINTR) continue;
    // EAGAIN: the counter is at its limit, so the event is set already.
    return errno == EAGAIN ? 0 : errno;
  }
}

int Event::Reset() {
  if (!fd_.Valid()) return EBADF;
  eventfd_t value;
  for (;;) {
    if (::read(fd_.Get(), &value, sizeof value) == sizeof value) return 0;
    if (errno == EINTR) continue;
    return errno == EAGAIN ? 0 : errno;  // already clear
  }
}

bool Event::IsSet() const {
  if (!fd_.Valid()) return false;
  pollfd p{fd_.Get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::Consume() {
  if (!fd_.Valid()) return false;
  if (mode_ == EventReset::kManual) return IsSet();
  eventfd_t value;
  for (;;) {
    if (::read(fd_.Get(), &value, sizeof value) == sizeof value) return true;
    if (errno != EINTR) return false;  // EAGAIN: another waiter took it
  }
}

int Event::Wait(int64_t timeoutMs) {
  if (!fd_.Valid()) return EBADF;
  Deadline deadline(timeoutMs);
  for (;;) {
    pollfd p{fd_.Get(), POLLIN, 0};
    int n = os_Poll(&p, 1, deadline.PollMs());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 1 && (p.revents & POLLIN) && Consume()) return 0;
    if (n == 1 && (p.revents & (POLLERR | POLLNVAL))) return EBADF;
    if (deadline.Expired() || (n == 0 && deadline.PollMs() == 0)) return ETIMEDOUT;
  }
}

}  // namespace vtr
