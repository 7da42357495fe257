// vtrsimload_main.cpp - makes stand-in fixture databases from a script.
//
//   vtrsimload --face ora <root> <SID> <file.sql>
// Creates <root>/ora/<SID>/ (folders 0700, files 0600) when missing and runs the script with
// the face's own rewriter (see oci/ora_admin.h for the script's extra statements).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/root.h"
#include "oci/ora_admin.h"

namespace {

// Largest script read into memory: 64 << 20 is 67108864 bytes, so a file of exactly 64 MiB passes
// and one byte more is refused.
constexpr size_t kMaxScriptBytes = size_t{64} << 20;

int Usage() {
  std::fprintf(stderr, "usage: vtrsimload --face ora <root> <SID> <file.sql>\n");
  return 2;
}

bool ReadFile(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The buffer is sized from st_size, which tells the length of a regular file only, so a pipe or
  // a device is refused here.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxScriptBytes) {
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // Cut to the bytes that arrived, so a file that shrank after fstat leaves no zero bytes at the
  // end of the script.
  out.resize(got);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || std::strcmp(argv[1], "--face") != 0) return Usage();
  if (std::strcmp(argv[2], "ora") != 0) {
    std::fprintf(stderr, "vtrsimload: unknown face %s\n", argv[2]);
    return 2;
  }
  std::string rootDir = argv[3];
  if (rootDir.empty() || rootDir[0] != '/') {
    std::fprintf(stderr, "vtrsimload: the root must be an absolute path\n");
    return 2;
  }
  // Must come before the first folder or file is made: 077 masks off the mode bits for group and
  // others, which gives the 0700 and 0600 of the header.
  umask(077);
  if (!vtr::sim::MakeDirectories(rootDir)) {
    std::fprintf(stderr, "vtrsimload: cannot make %s\n", rootDir.c_str());
    return 1;
  }
  std::string text;
  if (!ReadFile(argv[5], text)) {
    std::fprintf(stderr, "vtrsimload: cannot read %s\n", argv[5]);
    return 1;
  }
  vtr::sim::Root root(rootDir);
  vtr::sim::Error err;
  if (!vtr::sim::ValidName(argv[4])) {
    std::fprintf(stderr, "vtrsimload: bad database name\n");
    return 2;
  }
  // The name is upper-cased here, so orders and ORDERS load the same database. Exit code 1 means
  // the work failed, 2 that the arguments were wrong.
  if (!vtr::sim::ora::LoadScript(root, vtr::sim::UpperAscii(argv[4]), text, err)) {
    std::fprintf(stderr, "vtrsimload: %s\n", err.message.c_str());
    return 1;
  }
  return 0;
}
