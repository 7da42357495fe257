// alloc.cpp - the non-exiting allocators and allocation fault injection (prefix ut_).
//
// Every allocation of the utility library passes through one gate (AllocMayProceed), so the
// injected failure of ut_FailAllocAfter reaches the non-exiting allocators here and the
// checked ones of program_exit.cpp (which are built on them) alike. Blocks come from the C
// heap and are released with ut_Free.
#include "util/alloc.h"

#include <string.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vtr {
namespace {

// Fault injection: g_failCountdown counts the allocations still allowed before the
// failing one (0 = injection off); g_failSticky keeps failing after it fired.
std::atomic<long> g_failCountdown{0};
std::atomic<bool> g_failSticky{false};
std::atomic<bool> g_failFiring{false};

bool AllocMayProceed() {
  if (g_failFiring.load(std::memory_order_relaxed)) return false;
  long left = g_failCountdown.load(std::memory_order_relaxed);
  if (left <= 0) return true;
  left = g_failCountdown.fetch_sub(1, std::memory_order_relaxed);
  if (left == 1) {
    if (g_failSticky.load(std::memory_order_relaxed)) g_failFiring.store(true);
    return false;
  }
  return true;
}

}  // namespace

void ut_FailAllocAfter(long n, bool sticky) {
  g_failFiring.store(false);
  g_failSticky.store(sticky);
  g_failCountdown.store(n > 0 ? n : 0);
}

void* ut_TryCalloc(size_t count, size_t size) {
  if (!AllocMayProceed()) return nullptr;
  if (count == 0 || size == 0) count = size = 1;
  if (count > SIZE_MAX / size) return nullptr;  // count * size does not fit
  return std::calloc(count, size);
}

void* ut_TryMalloc(size_t size) {
  if (!AllocMayProceed()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* ut_TryRealloc(void* block, size_t size) {
  if (!AllocMayProceed()) return nullptr;  // the old block stays valid, as with realloc
  return std::realloc(block, size ? size : 1);
}

char* ut_TryStrDup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(ut_TryCalloc(n, 1));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void ut_Wipe(void* block, size_t size) {
  if (block && size) explicit_bzero(block, size);
}

void ut_WipeText(char* text) {
  if (text) explicit_bzero(text, std::strlen(text));
}

void ut_Free(void* block) {
  std::free(block);
}

}  // namespace vtr
