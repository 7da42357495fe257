// sync.h - recursive lock and events (classes RecursiveLock, Event).
//
// Contract:
// - RecursiveLock is the critical section of util/mutex.h (it makes no system call, so the
//   folders that stand on util alone can take it too).
// - Event is a kernel event on an eventfd, so it can be waited on alone (Wait) or among
//   other descriptors under poll() (Fd, then Consume). A manual-reset event stays set until
//   Reset; an auto-reset event is cleared by the one waiter that wins it. Set on a set event
//   changes nothing. Open must succeed (0) before any other call; errors are errno values.
// - Wait answers 0 when the event was (and, for auto-reset, is now taken), ETIMEDOUT after
//   the time-out (negative: no limit), or the errno of a failed poll. Time-outs are the
//   caller's named constants, already scaled.
#pragma once
#include <cstdint>

#include "platform/unique_fd.h"
#include "util/mutex.h"

namespace vtr {

enum class EventReset { kManual, kAuto };

class Event {
 public:
  int Open(EventReset mode, bool initiallySet = false);  // 0 or errno
  bool Valid() const { return fd_.Valid(); }

  int Set();
  int Reset();
  int Wait(int64_t timeoutMs);
  bool IsSet() const;  // looks without taking an auto-reset event

  // For poll(): readable while the event is set. After poll reports it, Consume takes an
  // auto-reset event (true when this caller won it); on a manual-reset event it only
  // answers true.
  int Fd() const { return fd_.Get(); }
  bool Consume();

 private:
  UniqueFd fd_;
  EventReset mode_ = EventReset::kManual;
};

}  // namespace vtr
