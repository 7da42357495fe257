// dib_global.cpp - the handle table of global memory blocks.
#include "dib/dib_global.h"

#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace vtr {
namespace {

// Hands out zero-filled heap blocks under integer handles kept in one process-wide table. Lookups
// and changes run under the table's mutex, which does not guard the bytes themselves. A pointer
// from GlobalLock is good only until GlobalFree, which erases the block whatever its lock count.
struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  unsigned locks = 0;
};

struct Table {
  std::mutex mutex;
  std::unordered_map<HGLOBAL, Block> blocks;
  HGLOBAL last = 0;
};

Table& Globals() {
  static Table* t = new Table;  // lives to the end of the process
  return *t;
}

}  // namespace

HGLOBAL GlobalAlloc(unsigned /*flags*/, size_t bytes) {
  if (bytes > kGlobalMaxBytes) return 0;
  Block b;
  // An empty block still gets one byte, so locking it yields a non-null pointer.
  b.bytes.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]());
  if (!b.bytes) return 0;
  b.size = bytes;
  Table& t = Globals();
  std::lock_guard<std::mutex> lock(t.mutex);
  // After the counter wraps, this skips 0 and handles still alive.
  do {
    ++t.last;
  } while (t.last == 0 || t.blocks.count(t.last));
  t.blocks.emplace(t.last, std::move(b));
  return t.last;
}

void* GlobalLock(HGLOBAL h) {
  Table& t = Globals();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(h);
  if (it == t.blocks.end()) return nullptr;
  ++it->second.locks;
  return it->second.bytes.get();
}

bool GlobalUnlock(HGLOBAL h) {
  Table& t = Globals();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(h);
  if (it == t.blocks.end() || it->second.locks == 0) return false;
  // True while locks remain: after two locks, the first unlock gives true and the second false.
  return --it->second.locks != 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  Table& t = Globals();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.blocks.erase(h) ? 0 : h;
}

size_t GlobalSize(HGLOBAL h) {
  Table& t = Globals();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.blocks.find(h);
  return it == t.blocks.end() ? 0 : it->second.size;
}

size_t GlobalCount() {
  Table& t = Globals();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.blocks.size();
}

}  // namespace vtr
