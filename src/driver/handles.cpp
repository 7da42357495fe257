// handles.cpp - handle tables (prefix HT_): slot arrays, a hash index per table, and the
// process-wide set of live handles that keeps every handle distinct.
//
// Random values come from the system's random source in batches (one system call per kRandomBatch handles);
// a value that is 0, already live anywhere in the process, or the last handle of the chosen
// slot is drawn again.
#include "driver/handles.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/os.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"
#include "util/mutex.h"

namespace vtr {
namespace {

using Index = std::unordered_map<uint32_t, uint16_t>;

constexpr size_t kRandomBatch = 64;

Mutex g_liveLock;
std::unordered_set<uint32_t>* g_live VTR_GUARDED_BY(g_liveLock) = nullptr;  // every live handle
uint32_t g_batch[kRandomBatch] VTR_GUARDED_BY(g_liveLock);
size_t g_batchLeft VTR_GUARDED_BY(g_liveLock) = 0;
HandleRandomFn g_source = nullptr;

// One random value; under g_liveLock. False when the system has no random source.
bool NextRandom(uint32_t* value) VTR_REQUIRES(g_liveLock) {
  if (g_source) {
    *value = g_source();
    return true;
  }
  if (g_batchLeft == 0) {
    if (!os_RandomBytes(g_batch, sizeof g_batch)) {
      LOGMSG(LOG_ERROR, "no random source for handles (%m)");
      return false;
    }
    g_batchLeft = kRandomBatch;
  }
  *value = g_batch[--g_batchLeft];
  return true;
}

// A fresh handle, recorded as live; 0 when none can be made.
uint32_t NewHandle(uint32_t previous) {
  MutexLock hold(g_liveLock);
  try {
    if (!g_live) g_live = new std::unordered_set<uint32_t>;
    for (;;) {
      uint32_t h = 0;
      if (!NextRandom(&h)) return 0;
      if (h == 0 || h == previous || g_live->count(h)) continue;
      g_live->insert(h);
      return h;
    }
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void ForgetHandle(uint32_t h) {
  MutexLock hold(g_liveLock);
  if (!g_live) return;
  g_live->erase(h);
  if (g_live->empty()) {  // nothing live: a library unloaded now leaves nothing behind
    delete g_live;
    g_live = nullptr;
  }
}

Index* IndexOf(const HandleTable* table) {
  return static_cast<Index*>(table->index);
}

uint16_t Limit(const HandleTable* table) {
  return table->slotLimit ? table->slotLimit : kHandleMaxSlots;
}

// Makes room for at least `needed` slots (needed <= limit): the array doubles, up to the
// limit, so that a table filled one handle at a time is copied O(log n) times. When the
// doubled block cannot be had, exactly `needed` is tried before giving up; on failure the
// old array stays and false is answered.
bool Reserve(HandleTable* table, uint32_t needed, uint32_t limit) {
  uint32_t want = table->capacity * 2u;
  if (want < needed) want = needed;
  if (want > limit) want = limit;
  void* block = ut_TryRealloc(table->slots, want * sizeof(HandleSlot));
  if (!block && want > needed) {
    want = needed;
    block = ut_TryRealloc(table->slots, want * sizeof(HandleSlot));
  }
  if (!block) return false;
  table->slots = static_cast<HandleSlot*>(block);
  table->capacity = static_cast<uint16_t>(want);
  return true;
}

// The counts agree: the free slots are among the slots in use, those within the array.
bool Counted(const HandleTable* table) {
  return table->freeCount <= table->slotCount && table->slotCount <= table->capacity &&
         (table->capacity == 0 || table->slots != nullptr);
}

}  // namespace

ErrorCode HT_Alloc(HandleTable* table, Handle* out, void* object) {
  if (!table || !out || !object) return ERR_S1009;
  VTR_DCHECK_OR(Counted(table), "a table's counts agree", return ERR_S1001);
  if (!table->index) {
    table->index = new (std::nothrow) Index;
    if (!table->index) return ERR_S1001;
  }
  uint32_t index = table->slotCount;
  if (table->freeCount > 0) {
    for (uint32_t i = table->firstFree; i < table->slotCount; ++i) {
      if (table->slots[i].object == nullptr) {
        index = i;
        break;
      }
    }
  }
  if (index == table->slotCount) {
    // Grow by kHandleGrowBy, never past the limit (counts stay within 16 bits).
    uint32_t limit = Limit(table);
    if (table->slotCount >= limit) {
      VTR_BOUND("handles.table_full");
      return ERR_S1001;
    }
    uint32_t grown = table->slotCount + kHandleGrowBy;
    if (grown > limit) grown = limit;
    if (grown > table->capacity && !Reserve(table, grown, limit)) return ERR_S1001;
    std::memset(table->slots + table->slotCount, 0,
                (grown - table->slotCount) * sizeof(HandleSlot));
    table->freeCount = static_cast<uint16_t>(table->freeCount + (grown - table->slotCount));
    table->slotCount = static_cast<uint16_t>(grown);
  }
  HandleSlot& slot = table->slots[index];
  const uint32_t h = NewHandle(slot.handle);
  if (h == 0) return ERR_S1001;
  try {
    IndexOf(table)->emplace(h, static_cast<uint16_t>(index));
  } catch (const std::bad_alloc&) {
    ForgetHandle(h);
    return ERR_S1001;
  }
  table->firstFree = static_cast<uint16_t>(index + 1 < 0xFFFF ? index + 1 : 0xFFFF);
  slot.handle = h;
  slot.object = object;
  table->freeCount--;
  *out = h;
  return ERR_SUCCESS;
}

void* HT_Lookup(const HandleTable* table, Handle handle) {
  if (!table || !table->index || handle == 0) return nullptr;
  const Index& index = *IndexOf(table);
  auto it = index.find(handle);
  if (it == index.end()) return nullptr;
  VTR_DCHECK_OR(it->second < table->slotCount && table->slots[it->second].handle == handle &&
                    table->slots[it->second].object != nullptr,
                "an indexed handle is its slot's live handle", return nullptr);
  return table->slots[it->second].object;
}

int16_t HT_Free(HandleTable* table, Handle handle) {
  if (!HT_Lookup(table, handle)) return 0;
  Index& index = *IndexOf(table);
  auto it = index.find(handle);
  const uint16_t at = it->second;
  index.erase(it);
  ForgetHandle(handle);
  table->slots[at].object = nullptr;  // the handle stays as the slot's last one
  table->freeCount++;
  if (at < table->firstFree) table->firstFree = at;
  return 1;
}

uint16_t HT_LiveCount(const HandleTable* table) {
  if (!table) return 0;
  return static_cast<uint16_t>(table->slotCount - table->freeCount);
}

bool HT_Next(const HandleTable* table, uint32_t* index, Handle* handle, void** object) {
  if (!table || !index) return false;
  for (uint32_t i = *index; i < table->slotCount; ++i) {
    const HandleSlot& slot = table->slots[i];
    if (slot.object == nullptr) continue;
    *index = i + 1;
    if (handle) *handle = slot.handle;
    if (object) *object = slot.object;
    return true;
  }
  *index = table->slotCount;
  return false;
}

void HT_Reset(HandleTable* table) {
  if (!table) return;
  if (Index* index = IndexOf(table)) {
    for (const auto& entry : *index) ForgetHandle(entry.first);
    delete index;
  }
  table->index = nullptr;
  ut_Free(table->slots);
  table->slots = nullptr;
  table->slotCount = 0;
  table->capacity = 0;
  table->freeCount = 0;
  table->firstFree = 0;
}

void HT_SetRandomSource(HandleRandomFn source) {
  MutexLock hold(g_liveLock);
  g_source = source;
}

}  // namespace vtr
