// check.cpp - what a failed debug check does (see check.h).
#include "util/check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "util/log.h"

#if defined(__SANITIZE_ADDRESS__)
#define VTR_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VTR_SANITIZER_RUNTIME 1
#endif
#endif
#if defined(VTR_SANITIZER_RUNTIME)
#include <sanitizer/common_interface_defs.h>
#endif

namespace vtr {

void ut_CheckFailed(const char* cond, const char* message, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s: %s\n", file, line, cond, message);
  std::fflush(stderr);
  logmsg(LOG_CRIT, file, line, "check failed: %s: %s", cond, message);
#if defined(VTR_SANITIZER_RUNTIME)
  __sanitizer_print_stack_trace();
#endif
  // A trap, not abort(): the libraries that run inside an application's process name no
  // function that ends it, and a checking build stops at the fault all the same.
  __builtin_trap();
}

void ut_CheckLogged(const char* cond, const char* message, const char* file, int line) {
  logmsg(LOG_ERROR, file, line, "check failed: %s: %s", cond, message);
}

namespace {

// Passes per bound name, checks on only. A fixed table, no heap: the marks also run in
// libraries that an application loads and unloads, which must leave nothing behind.
struct BoundCount {
  char name[48];
  uint64_t passes;
};
constexpr size_t kBoundNames = 64;
std::mutex g_boundsLock;
BoundCount g_bounds[kBoundNames];

// The entry of name, a new one when `add`; null when absent or the table is full.
BoundCount* FindBound(const char* name, bool add) {
  for (BoundCount& b : g_bounds) {
    if (b.name[0] == '\0') {
      if (!add) return nullptr;
      std::snprintf(b.name, sizeof b.name, "%s", name);
      return &b;
    }
    if (std::strncmp(b.name, name, sizeof b.name - 1) == 0) return &b;
  }
  return nullptr;
}

}  // namespace

void ut_BoundReached(const char* name) {
  std::lock_guard<std::mutex> hold(g_boundsLock);
  BoundCount* b = FindBound(name, true);
  if (b == nullptr || ++b->passes != 1) return;  // a mark past the table only goes unseen
  // The first pass of this process: one short line with O_APPEND, whole even when several
  // processes of one test write the same file.
  const char* path = std::getenv("VTR_BOUNDS_FILE");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "ae")) {
    std::fprintf(f, "%s\n", name);
    std::fclose(f);
  }
}

uint64_t ut_BoundCount(const char* name) {
  std::lock_guard<std::mutex> hold(g_boundsLock);
  const BoundCount* b = FindBound(name, false);
  return b == nullptr ? 0 : b->passes;
}

}  // namespace vtr
