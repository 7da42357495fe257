// program_exit.cpp - the program-level exit hook and the checked allocators that end the
// program when memory runs out (prefix ut_). They live in vtr_util_program, which programs
// link and no shared object does: code that runs inside an application's process uses the
// non-exiting allocators of alloc.cpp and reports the failure to its caller.
#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

void DefaultExit(int status) {
  std::exit(status);
}

std::atomic<ProgramExitHook> g_exitHook{&DefaultExit};

[[noreturn]] void OutOfMemory() {
  LOGMSG(LOG_ERROR, "out of memory");
  ProgramExit(1);
}

}  // namespace

void ut_SetProgramExit(ProgramExitHook hook) {
  g_exitHook.store(hook ? hook : &DefaultExit);
}

void ProgramExit(int status) {
  g_exitHook.load()(status);
  // A hook must not come back; if it does, the program still ends.
  std::exit(status);
}

void* ut_Calloc(size_t count, size_t size) {
  void* block = ut_TryCalloc(count, size);
  if (!block) OutOfMemory();
  return block;
}

void* ut_Realloc(void* block, size_t size) {
  void* grown = ut_TryRealloc(block, size);
  if (!grown) OutOfMemory();
  return grown;
}

char* ut_StrDup(const char* text) {
  if (!text) return nullptr;
  char* copy = ut_TryStrDup(text);
  if (!copy) OutOfMemory();
  return copy;
}

void ut_KeepFreedMemory(size_t keepBytes) {
  // glibc takes a mapping threshold of at most 32 MiB on a 64-bit system.
  constexpr size_t kMostKept = size_t{32} << 20;
  const int keep = static_cast<int>(keepBytes > kMostKept ? kMostKept : keepBytes);
  mallopt(M_TRIM_THRESHOLD, keep);
  // Setting the trim threshold fixes the mapping threshold too (glibc no longer raises it
  // as large blocks are freed): blocks up to the kept size come from the heap.
  mallopt(M_MMAP_THRESHOLD, keep);
}

}  // namespace vtr
