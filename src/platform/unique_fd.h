// unique_fd.h - the owner of one file descriptor (class UniqueFd).
//
// A UniqueFd closes its descriptor when it is destroyed or reset; it can be moved, never
// copied. -1 means "no descriptor". Every descriptor the platform layer opens is held by one.
#pragma once
#include <unistd.h>

#include <utility>

#include "platform/os_calls.h"

namespace vtr {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) os_Close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace vtr
