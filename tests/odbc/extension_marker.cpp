// extension_marker.cpp - a SQLite extension that shows it was loaded: as the library is
// opened it writes the uid of the process into the file VTR_TEST_EXTENSION_MARK names. The
// read-only and load-extension tests hand it to load_extension() and expect no such file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void Mark() {
  const char* path = std::getenv("VTR_TEST_EXTENSION_MARK");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "w")) {
    std::fprintf(f, "loaded by uid %u\n", static_cast<unsigned>(::getuid()));
    std::fclose(f);
  }
}

}  // namespace

extern "C" int sqlite3_extension_init(void*, char**, const void*) {
  return 0;
}
