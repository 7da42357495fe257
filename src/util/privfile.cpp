// privfile.cpp - the private output file opener; see privfile.h.
#include "util/privfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vtr {
namespace {

constexpr mode_t kPrivateMode = 0600;

// The error comes in as a parameter and errno is set last, because close and the string building
// may change errno. A negative fd means there is nothing to close; a null reason falls back to the
// system's text for err.
int Refuse(int fd, int err, const char* path, const char* reason, std::string* why) {
  if (fd >= 0) ::close(fd);
  if (why != nullptr) {
    *why = std::string("cannot open ") + path + ": " + (reason ? reason : std::strerror(err));
  }
  errno = err;
  return -1;
}

}  // namespace

int ut_OpenPrivate(const char* path, PrivateMode mode, std::string* why) {
  if (path == nullptr || *path == '\0') return Refuse(-1, EINVAL, "", "no file name", why);
  // O_NONBLOCK so that a FIFO without a reader fails or is seen at once instead of hanging
  // the opener; O_TRUNC waits until the file is known to be ours.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  if (mode == PrivateMode::kAppend) flags |= O_APPEND;
  if (mode == PrivateMode::kCreateNew) flags |= O_EXCL;
  int fd = ::open(path, flags, kPrivateMode);
  if (fd < 0) {
    int err = errno;
    return Refuse(-1, err, path, err == ELOOP ? "it is a symbolic link" : nullptr, why);
  }
  struct stat st {};
  // The checks look at the open descriptor, not the path, so they hold for the very file that will
  // be written even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return Refuse(fd, errno, path, nullptr, why);
  if (!S_ISREG(st.st_mode)) return Refuse(fd, EINVAL, path, "not a regular file", why);
  if (st.st_uid != ::geteuid()) {
    return Refuse(fd, EPERM, path, "the file belongs to another user", why);
  }
  // The mask includes the setuid, setgid and sticky bits. The mode is read again after fchmod,
  // since success alone does not prove that the file system applied it.
  if ((st.st_mode & 07777) != kPrivateMode) {
    if (::fchmod(fd, kPrivateMode) != 0) return Refuse(fd, errno, path, nullptr, why);
    if (::fstat(fd, &st) != 0) return Refuse(fd, errno, path, nullptr, why);
    if ((st.st_mode & 07777) != kPrivateMode) {
      return Refuse(fd, EPERM, path, "its mode cannot be set to 0600", why);
    }
  }
  // Emptying comes after the checks, so a refused file keeps its contents.
  if (mode == PrivateMode::kTruncate && ::ftruncate(fd, 0) != 0) {
    return Refuse(fd, errno, path, nullptr, why);
  }
  // Non-blocking mode was needed only for the open; other flags such as O_APPEND are kept.
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return Refuse(fd, errno, path, nullptr, why);
  }
  return fd;
}

FILE* ut_OpenPrivateStream(const char* path, PrivateMode mode, std::string* why) {
  int fd = ut_OpenPrivate(path, mode, why);
  if (fd < 0) return nullptr;
  // "w" does not truncate with fdopen. On success the stream owns the descriptor; on failure
  // Refuse closes it.
  FILE* stream = ::fdopen(fd, mode == PrivateMode::kAppend ? "a" : "w");
  if (stream == nullptr) {
    Refuse(fd, errno, path, nullptr, why);
    return nullptr;
  }
  return stream;
}

}  // namespace vtr
