// testkit.h - what tests of every folder wait with and look up (namespace vtr::test): a free
// loopback port, a scratch folder, a bounded wait for an event, and the processes of /proc (a parent's
// children, a status field), so that no test carries a copy of its own.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vtr::test {

// A folder of the test's own under $TMPDIR (/tmp when unset), named "<tag>-XXXXXX", removed
// with what it holds when the object goes, however the test ended. path() is empty when it
// could not be made.
class ScratchDir {
 public:
  explicit ScratchDir(const char* tag);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A UDP port of 127.0.0.1 that was free a moment ago (the kernel's pick); 0 when none.
uint16_t FreeUdpPort();

// Asks done() every 20 ms until it answers true or ms milliseconds have passed; its last
// answer. The bound is generous by intent: the wait ends with the event, never by a sleep.
bool WaitFor(const std::function<bool()>& done, int ms);

// One process of /proc: its id, its parent's, its state letter and command name (comm, at
// most 15 characters).
struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  char state = 0;
  std::string comm;
};
std::vector<ProcEntry> ProcList();
// The children of a process, zombies included.
std::vector<pid_t> ProcChildren(pid_t parent);
// The kernel's id of the calling thread.
pid_t ThisThread();
// The other threads of this process (ids of /proc/self/task), the caller left out.
std::vector<pid_t> OtherThreads();
// The system call that thread tid of this process sleeps in (its number, as in
// <sys/syscall.h>), or -1 while it runs or is gone. A test that must act only once another
// thread waits (in a poll, on a lock, for a child) waits for this sign, never for a time.
long BlockedIn(pid_t tid);
// Waits (as WaitFor) until thread tid sleeps in one of the system calls given (any
// system call when the list is empty).
bool WaitUntilBlocked(pid_t tid, const std::vector<long>& calls, int ms);

// Waits (as WaitFor) until the peer of the TCP socket fd has acknowledged every byte
// written to it, its end of stream too: what was sent is in the peer's receive queue.
bool WaitUntilAcknowledged(int fd, int ms);

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long ProcStatusKiB(pid_t pid, const char* field);

}  // namespace vtr::test
