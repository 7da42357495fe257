// check.cpp - what a failed debug check does (see check.h).
#include "util/check.h"

#include <cstdio>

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

}  // namespace vtr
