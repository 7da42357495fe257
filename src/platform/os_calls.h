// os_calls.h - the system calls of the socket, process and file layers, through one table
// (prefix os_). Every caller in src/rpc, src/broker, src/agent and src/meeting reaches the
// kernel for these through the wrappers below, never directly, so that a test can put a
// table of its own in front of the C library's (src/platform/testing/os_faults.h) and have
// a call fail, be interrupted or transfer fewer bytes at the moment it chooses. The plain
// build pays one indirect call per system call.
//
// Each wrapper has the C library call's arguments, answer and errno. os_VforkRun is the one
// that differs: vfork cannot return through a table, so the child's whole path (which ends
// in execve or _exit and never returns) is handed in; the parent gets the child's pid or -1.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vtr {

struct OsCalls {
  int (*socket)(int domain, int type, int protocol);
  int (*connect)(int fd, const sockaddr* addr, socklen_t len);
  int (*bind)(int fd, const sockaddr* addr, socklen_t len);
  int (*listen)(int fd, int backlog);
  int (*accept4)(int fd, sockaddr* addr, socklen_t* len, int flags);
  int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
  ssize_t (*send)(int fd, const void* buf, size_t len, int flags);
  ssize_t (*sendto)(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                    socklen_t toLen);
  ssize_t (*recv)(int fd, void* buf, size_t len, int flags);
  ssize_t (*recvfrom)(int fd, void* buf, size_t len, int flags, sockaddr* from,
                      socklen_t* fromLen);
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dirFd, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*pipe2)(int fds[2], int flags);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  pid_t (*vforkRun)(void (*child)(void* arg), void* arg);
};

// The C library's table.
const OsCalls& os_LibcCalls();
// The table in force (the C library's unless a test installed another).
extern std::atomic<const OsCalls*> g_osCalls;
// Puts a table in force (null: the C library's); answers the one it replaces. For tests.
const OsCalls* os_InstallCalls(const OsCalls* table);

inline const OsCalls& os_Calls() { return *g_osCalls.load(std::memory_order_acquire); }

// ---- The clock ----------------------------------------------------------------------------
// Deadlines, idle time-outs, pauses and every poll() time-out read one monotonic clock,
// os_NowUs: CLOCK_MONOTONIC plus an offset that only a test moves. Without a test clock (as
// in production) the offset is 0 and os_Poll waits as poll() does. Under a test clock a
// pause (os_SleepUs) and a poll() time-out are measured on this clock: the wait is made in
// short real slices that re-read the clock, so advancing it ends a wait on a deadline at
// once, in this process and in every process that reads the same clock file. Real time
// still passes under a test clock: a wait never ends later than it would without one.
//
// The clock file: VTR_TEST_CLOCK names a regular file of at least 8 bytes that the
// process's effective user owns and nobody else may write; its first 8 bytes are the offset
// in microseconds (a native int64, advanced atomically and never moved back by the test,
// platform/testing/test_clock.h). It is read at the first reading of the clock and mapped
// for the process's life. A setting that names anything else is refused with a line on
// standard error, and the process keeps the real clock.
namespace clock_detail {
extern std::atomic<bool> g_settled;              // the clock file's setting was read
extern std::atomic<const int64_t*> g_offsetUs;   // the offset in force; null: the real clock
void Settle();
inline const int64_t* Offset() {
  if (!g_settled.load(std::memory_order_acquire)) Settle();
  return g_offsetUs.load(std::memory_order_acquire);
}
}  // namespace clock_detail

// Microseconds of the monotonic clock (with the test offset, if one is in force).
int64_t os_NowUs();
inline int64_t os_NowMs() { return os_NowUs() / 1000; }
// Whether a test clock is in force in this process.
inline bool os_TestClock() { return clock_detail::Offset() != nullptr; }
// Pauses for `us` microseconds of the clock (0 or less: not at all); a signal does not
// shorten the pause.
void os_SleepUs(int64_t us);
// poll() whose time-out is measured on a test clock (os_Poll under a test clock).
int os_PollOnTestClock(pollfd* fds, nfds_t count, int timeoutMs);
// Puts the offset at `cell` in force in this process (null: the real clock) and answers the
// one it replaces; the cell must outlive every reading of the clock. For tests.
const int64_t* os_InstallClockOffset(const int64_t* cell);
// ----------------------------------------------------------------------------------------

inline int os_Socket(int domain, int type, int protocol) {
  return os_Calls().socket(domain, type, protocol);
}
inline int os_Connect(int fd, const sockaddr* addr, socklen_t len) {
  return os_Calls().connect(fd, addr, len);
}
inline int os_Bind(int fd, const sockaddr* addr, socklen_t len) {
  return os_Calls().bind(fd, addr, len);
}
inline int os_Listen(int fd, int backlog) { return os_Calls().listen(fd, backlog); }
inline int os_Accept4(int fd, sockaddr* addr, socklen_t* len, int flags) {
  return os_Calls().accept4(fd, addr, len, flags);
}
inline int os_Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  if (timeoutMs > 0 && os_TestClock()) return os_PollOnTestClock(fds, count, timeoutMs);
  return os_Calls().poll(fds, count, timeoutMs);
}
inline ssize_t os_Send(int fd, const void* buf, size_t len, int flags) {
  return os_Calls().send(fd, buf, len, flags);
}
inline ssize_t os_SendTo(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                         socklen_t toLen) {
  return os_Calls().sendto(fd, buf, len, flags, to, toLen);
}
inline ssize_t os_Recv(int fd, void* buf, size_t len, int flags) {
  return os_Calls().recv(fd, buf, len, flags);
}
inline ssize_t os_RecvFrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                           socklen_t* fromLen) {
  return os_Calls().recvfrom(fd, buf, len, flags, from, fromLen);
}
inline ssize_t os_Read(int fd, void* buf, size_t len) { return os_Calls().read(fd, buf, len); }
inline ssize_t os_Write(int fd, const void* buf, size_t len) {
  return os_Calls().write(fd, buf, len);
}
inline int os_Open(const char* path, int flags, mode_t mode = 0) {
  return os_Calls().open(path, flags, mode);
}
inline int os_OpenAt(int dirFd, const char* path, int flags, mode_t mode = 0) {
  return os_Calls().openat(dirFd, path, flags, mode);
}
inline int os_Close(int fd) { return os_Calls().close(fd); }
inline int os_Pipe2(int fds[2], int flags) { return os_Calls().pipe2(fds, flags); }
inline pid_t os_WaitPid(pid_t pid, int* status, int options) {
  return os_Calls().waitpid(pid, status, options);
}
inline pid_t os_VforkRun(void (*child)(void* arg), void* arg) {
  return os_Calls().vforkRun(child, arg);
}

}  // namespace vtr
