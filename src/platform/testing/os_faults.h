// os_faults.h - system-call faults on demand for tests (namespace vtr::test).
//
// An OsFaults object puts a table of its own in front of the C library's (platform/
// os_calls.h) for its lifetime and restores the previous one when it goes. Each call counts
// against the rules armed for it; a rule names the call, which of the matching calls fires
// first (nth, 1 = the next one), how many fire from there (times, 0 = every one after), and
// what happens:
// - error != 0: the call is not made; it answers -1 with errno = error (EINTR, EAGAIN,
//   ECONNRESET, EPIPE, EMFILE, ENFILE, ENOSPC, EIO ...), as its kind of answer has it
//   (mmap MAP_FAILED, getcwd null, posix_fallocate the error itself). An interrupted connect is the
//   kernel's: a network connection is begun and goes on, the call answers EINTR (a local
//   socket's is not made);
// - otherwise, maxBytes > 0: a read, write, send or receive is made for at most maxBytes
//   bytes (a short transfer, as a full socket buffer or a signal gives it).
// A call matches when its descriptor passes `fd` (null: any descriptor; calls without one,
// such as socket, vforkRun, the calls that take a path and kill, see -1; poll sees its first
// descriptor, unlinkat its folder's) and it is made by
// thread `thread` (0: any thread). Every rule counts each call that matches it; the first
// rule armed that fires on a call decides it. A short transfer is a stream's fault: a
// datagram is never cut by the kernel, so maxBytes is not for sendto and recvfrom.
// The fd predicate runs under the rules' lock: it must not itself call through the table.
// Only one OsFaults may live at a time. Calls made after it went see the previous table.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace vtr::test {

enum class OsCall : uint8_t {
  kSocket, kConnect, kBind, kListen, kAccept, kPoll, kSend, kSendTo, kRecv, kRecvFrom,
  kRead, kWrite, kOpen, kOpenAt, kClose, kPipe, kWaitPid, kVforkRun,
  // descriptors, socket options, the file system, mappings and signals
  kFcntl, kDup, kSetSockOpt, kGetSockOpt, kGetSockName, kGetPeerName, kShutdown, kFstat, kStat,
  kLstat, kLseek, kFsync, kFtruncate, kFallocate, kFchmod, kFchown, kChmod, kMkdir, kRmdir,
  kUnlink, kUnlinkAt, kRename, kChdir, kGetcwd, kMmap, kMunmap, kMsync, kKill,
  kCount
};

struct OsFaultRule {
  OsCall call = OsCall::kRead;
  uint32_t nth = 1;
  uint32_t times = 1;
  int error = 0;
  size_t maxBytes = 0;
  std::function<bool(int fd)> fd;
  pid_t thread = 0;
};

class OsFaults {
 public:
  OsFaults();
  ~OsFaults();
  OsFaults(const OsFaults&) = delete;
  OsFaults& operator=(const OsFaults&) = delete;

  void Arm(OsFaultRule rule);
  void Clear();
  // Faults injected so far for the call (all rules), and calls of it made so far.
  uint64_t Fired(OsCall call) const;
  uint64_t Calls(OsCall call) const;
};

// A rule that fails the next call of `call` that this thread makes with `error`.
OsFaultRule FailNextHere(OsCall call, int error);

// The descriptors this process holds open (the entries of /proc/self/fd, the one the count
// itself opens left out).
int OpenFdCount();

}  // namespace vtr::test
