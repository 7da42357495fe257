// privfile.h - the one opener of private output files: logs and traces (prefix ut_).
//
// A log or trace file may sit in a folder that other users can write (/tmp, a shared
// folder). ut_OpenPrivate opens it only when it is safe to write there: the last path
// component is never followed as a symbolic link (O_NOFOLLOW), the file must be a regular
// file (a FIFO or device planted at the path is refused without blocking the opener), it
// must belong to the calling user (a file another user created is refused), and it ends
// with mode 0600 (a wider mode is narrowed; a narrowing that fails is an error). On a
// refusal the descriptor is closed and `why` says what was wrong.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vtr {

// How the file is written.
enum class PrivateMode : uint8_t {
  kAppend,    // keep what is there, write at the end (O_APPEND)
  kTruncate,  // empty it once it is known to be a private regular file
  kCreateNew  // must not exist yet (O_EXCL)
};

// A write-only descriptor (close-on-exec, blocking) or -1 with errno set and `why` (when
// given) holding a one-line reason that names the path.
int ut_OpenPrivate(const char* path, PrivateMode mode, std::string* why = nullptr);

// The same as a stdio stream ("a" for kAppend, "w" otherwise), or null.
FILE* ut_OpenPrivateStream(const char* path, PrivateMode mode, std::string* why = nullptr);

}  // namespace vtr
