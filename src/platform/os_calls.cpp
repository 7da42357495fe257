// os_calls.cpp - the C library's table of os_calls.h.
#include "platform/os_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace vtr {
namespace {

int LibcOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int LibcOpenAt(int dirFd, const char* path, int flags, mode_t mode) {
  return ::openat(dirFd, path, flags, mode);
}

// The child runs in the parent's memory until it calls execve or _exit, and never returns
// from here; the parent resumes when it has. A child path that returned would break that:
// the trap ends the child alone (a process of its own), never the caller's process, which
// this library may live in.
pid_t LibcVforkRun(void (*child)(void*), void* arg) {
  pid_t pid = ::vfork();
  if (pid == 0) {
    child(arg);
    __builtin_trap();
  }
  return pid;
}

int LibcFcntl(int fd, int cmd, long arg) { return ::fcntl(fd, cmd, arg); }
int LibcFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int LibcStat(const char* path, struct stat* st) { return ::stat(path, st); }
int LibcLstat(const char* path, struct stat* st) { return ::lstat(path, st); }

const OsCalls kLibc = {
    ::socket, ::connect, ::bind,  ::listen,  ::accept4,  ::poll,  ::send,    ::sendto,
    ::recv,   ::recvfrom, ::read, ::write,   LibcOpen,   LibcOpenAt, ::close, ::pipe2,
    ::waitpid, LibcVforkRun,
    // descriptors, socket options, the file system, mappings and signals
    LibcFcntl, ::dup, ::setsockopt, ::getsockopt, ::getsockname, ::getpeername, ::shutdown,
    LibcFstat, LibcStat, LibcLstat, ::lseek, ::fsync, ::ftruncate, ::posix_fallocate,
    ::fchmod, ::fchown, ::chmod, ::mkdir, ::rmdir, ::unlink, ::unlinkat, ::rename, ::chdir,
    ::getcwd, ::mmap, ::munmap, ::msync, ::kill,
};

}  // namespace

std::atomic<const OsCalls*> g_osCalls{&kLibc};

const OsCalls& os_LibcCalls() { return kLibc; }

const OsCalls* os_InstallCalls(const OsCalls* table) {
  return g_osCalls.exchange(table ? table : &kLibc, std::memory_order_acq_rel);
}

}  // namespace vtr
