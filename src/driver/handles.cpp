// handles.cpp - handle tables (prefix HT_): slot arrays, serials and per-table keys.
//
// Keys: one random 32-bit base per process (getrandom), then each table gets the next
// number of a process-wide counter passed through a 32-bit bijective mixer, so keys are
// unpredictable from outside and distinct for every table of the process.
#include "driver/handles.h"

#include <sys/random.h>

#include <cstring>
#include <ctime>

#include "util/alloc.h"

namespace vtr {
namespace {

uint32_t g_keyBase;
bool g_keyBaseSet;
uint32_t g_keyCounter;

uint32_t Mix32(uint32_t x) {  // bijective finaliser: distinct inputs give distinct outputs
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

uint32_t NextKey() {
  if (!g_keyBaseSet) {
    uint32_t base = 0;
    if (getrandom(&base, sizeof base, 0) != static_cast<ssize_t>(sizeof base)) {
      // No entropy source: still differ between processes and runs.
      struct timespec ts;
      clock_gettime(CLOCK_MONOTONIC, &ts);
      base = static_cast<uint32_t>(ts.tv_nsec) ^ static_cast<uint32_t>(ts.tv_sec) ^
             reinterpret_cast<uintptr_t>(&ts);
    }
    g_keyBase = base;
    g_keyBaseSet = true;
  }
  return Mix32(g_keyBase + g_keyCounter++);
}

uint16_t Limit(const HandleTable* table) {
  return table->slotLimit ? table->slotLimit : kHandleMaxSlots;
}

}  // namespace

ErrorCode HT_Alloc(HandleTable* table, Handle* out, void* object) {
  if (!table || !out || !object) return ERR_S1009;
  if (!table->keyed) {
    table->key = NextKey();
    table->keyed = true;
  }
  uint32_t index = table->slotCount;
  if (table->freeCount > 0) {
    for (uint32_t i = table->firstFree; i < table->slotCount; ++i) {
      if (table->slots[i].serial == 0) {
        index = i;
        break;
      }
    }
  }
  if (index == table->slotCount) {
    // Grow by kHandleGrowBy, never past the limit (counts stay within 16 bits).
    uint32_t limit = Limit(table);
    if (table->slotCount >= limit) return ERR_S1001;
    uint32_t grown = table->slotCount + kHandleGrowBy;
    if (grown > limit) grown = limit;
    auto* slots = static_cast<HandleSlot*>(ut_TryRealloc(table->slots, grown * sizeof(HandleSlot)));
    if (!slots) return ERR_S1001;  // the old array stays
    std::memset(slots + table->slotCount, 0, (grown - table->slotCount) * sizeof(HandleSlot));
    table->slots = slots;
    table->freeCount = static_cast<uint16_t>(table->freeCount + (grown - table->slotCount));
    table->slotCount = static_cast<uint16_t>(grown);
  }
  table->firstFree = static_cast<uint16_t>(index + 1 < 0xFFFF ? index + 1 : 0xFFFF);
  // 16-bit serial arithmetic; 0 marks a free slot and is skipped.
  // A serial whose handle would come out as 0 (plain value equal to the key) is skipped
  // too: 0 is never a handle, callers and the driver manager read it as "no handle".
  uint16_t serial = static_cast<uint16_t>(table->serial);
  do {
    serial = static_cast<uint16_t>(serial + 1);
  } while (serial == 0 || (((static_cast<uint32_t>(serial) << 16) | index) ^ table->key) == 0);
  table->serial = static_cast<int16_t>(serial);
  table->slots[index].serial = serial;
  table->slots[index].object = object;
  table->freeCount--;
  *out = ((static_cast<uint32_t>(serial) << 16) | index) ^ table->key;
  return ERR_SUCCESS;
}

void* HT_Lookup(const HandleTable* table, Handle handle) {
  if (!table || !table->keyed || !table->slots) return nullptr;
  uint32_t plain = handle ^ table->key;
  uint32_t index = plain & 0xFFFF;
  uint16_t serial = static_cast<uint16_t>(plain >> 16);
  if (index >= table->slotCount || serial == 0) return nullptr;
  const HandleSlot& slot = table->slots[index];
  if (slot.serial != serial) return nullptr;
  return slot.object;
}

int16_t HT_Free(HandleTable* table, Handle handle) {
  if (!HT_Lookup(table, handle)) return 0;
  uint32_t plain = handle ^ table->key;
  HandleSlot& slot = table->slots[plain & 0xFFFF];
  slot.serial = 0;
  slot.object = nullptr;
  table->freeCount++;
  uint16_t index = static_cast<uint16_t>(plain & 0xFFFF);
  if (index < table->firstFree) table->firstFree = index;
  return static_cast<int16_t>(plain >> 16);
}

uint16_t HT_LiveCount(const HandleTable* table) {
  if (!table) return 0;
  return static_cast<uint16_t>(table->slotCount - table->freeCount);
}

bool HT_Next(const HandleTable* table, uint32_t* index, Handle* handle, void** object) {
  if (!table || !index) return false;
  for (uint32_t i = *index; i < table->slotCount; ++i) {
    const HandleSlot& slot = table->slots[i];
    if (slot.serial == 0) continue;
    *index = i + 1;
    if (handle) *handle = ((static_cast<uint32_t>(slot.serial) << 16) | i) ^ table->key;
    if (object) *object = slot.object;
    return true;
  }
  *index = table->slotCount;
  return false;
}

void HT_Reset(HandleTable* table) {
  if (!table) return;
  ut_Free(table->slots);
  table->slots = nullptr;
  table->slotCount = 0;
  table->freeCount = 0;
  table->firstFree = 0;
}

}  // namespace vtr
