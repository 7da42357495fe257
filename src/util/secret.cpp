// secret.cpp - kept secrets in mappings of their own (see secret.h).
#include "util/secret.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "util/check.h"

namespace vtr {
namespace {

// The head of each block: its whole size, so that the drop unmaps what was mapped.
struct SecretHead {
  size_t size;
  uint64_t mark;
};
constexpr uint64_t kSecretMark = 0x5ec2e7b10c4ed00dULL;

size_t PageSize() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace

char* ut_SecretKeep(const char* text, size_t length) {
  if (text == nullptr && length != 0) return nullptr;
  const size_t page = PageSize();
  if (length > SIZE_MAX - sizeof(SecretHead) - page) return nullptr;
  const size_t size = (sizeof(SecretHead) + length + 1 + page - 1) / page * page;
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Left out of a core file; the lock keeps it out of swap where the limit allows (optional).
  if (::madvise(block, size, MADV_DONTDUMP) != 0) {
    ::munmap(block, size);
    return nullptr;
  }
  (void)::mlock(block, size);
  auto* head = static_cast<SecretHead*>(block);
  head->size = size;
  head->mark = kSecretMark;
  char* kept = reinterpret_cast<char*>(head + 1);
  if (length) std::memcpy(kept, text, length);
  kept[length] = '\0';
  return kept;
}

void ut_SecretDrop(char* kept) {
  if (kept == nullptr) return;
  auto* head = reinterpret_cast<SecretHead*>(kept) - 1;
  VTR_DCHECK(head->mark == kSecretMark, "a secret dropped that ut_SecretKeep did not keep");
  const size_t size = head->size;
  explicit_bzero(head, size);
  (void)::munlock(head, size);
  ::munmap(head, size);
}

__attribute__((noinline)) void ut_ScrubStack() {
  unsigned char below[128 * 1024];
  explicit_bzero(below, sizeof below);
  __asm__ __volatile__("" : : "r"(below) : "memory");
}

}  // namespace vtr
