// check.cpp - what a failed debug check does (see check.h).
#include "util/check.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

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

std::mutex g_boundsLock;
// Passes per bound name (checks on only; the names are few and live as long as the process).
std::map<std::string, uint64_t>* g_bounds = nullptr;

}  // namespace

void ut_BoundReached(const char* name) {
  std::lock_guard<std::mutex> hold(g_boundsLock);
  try {
    if (g_bounds == nullptr) g_bounds = new std::map<std::string, uint64_t>;
    if (++(*g_bounds)[name] != 1) return;
  } catch (...) {
    return;  // a mark that cannot be counted only goes unseen
  }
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
  if (g_bounds == nullptr) return 0;
  auto it = g_bounds->find(name);
  return it == g_bounds->end() ? 0 : it->second;
}

}  // namespace vtr
