// handles.h - handle tables: object pointers to the 32-bit handles that cross the wire
// (prefix HT_).
//
// A driver keeps one table per kind of object (environments, connections, cursors); the
// client library uses the same tables for its ODBC handles. A handle is the slot's serial
// in the high 16 bits and the slot index in the low 16 bits, exclusive-or'ed with the
// table's key. Keys are random per process and distinct per table, assigned when a table
// stores its first object; so handles of another table, stale handles and made-up numbers
// fail the lookup. A pointer is never cast into a handle.
//
// Invariants:
// - A live slot has a non-zero serial; serial 0 marks a free slot. The table's serial
//   counts in 16-bit arithmetic and skips 0 when it wraps.
// - Slots grow 5 at a time up to slotLimit (65535 when 0); a full table answers 16.
// - Free slots are reused lowest index first. Lookups are constant time.
// - A table starts zero-initialised (`HandleTable t{};`), owns only its slot array
//   (HT_Reset frees it), never the objects.
// Single-threaded, as every caller's request loop is.
#pragma once
#include <cstdint>

#include "driver/sqlstate.h"

namespace vtr {

using Handle = uint32_t;
using EnvHandle = uint32_t;
using ConnHandle = uint32_t;
using CursorHandle = uint32_t;

struct HandleSlot {
  uint16_t serial;  // 0: free
  void* object;
};

struct HandleTable {
  uint32_t key;        // this table's key (valid once keyed is set)
  int16_t serial;      // serial of the newest handle
  uint16_t slotCount;  // slots in the array
  uint16_t freeCount;  // free slots
  HandleSlot* slots;   // grows by kHandleGrowBy
  uint16_t slotLimit;  // most slots the table may hold; 0 = kHandleMaxSlots (tests lower it)
  bool keyed;          // key assigned
  uint16_t firstFree;  // no free slot below this index (search hint)
};

inline constexpr uint16_t kHandleGrowBy = 5;
inline constexpr uint16_t kHandleMaxSlots = 65535;

// Stores object in the first free slot, growing the array when none is free; 16 when
// memory runs out or the table is at its limit, 21 for a null table, out or object.
ErrorCode HT_Alloc(HandleTable* table, Handle* out, void* object);
// The object of a live handle, or null (null table, foreign, stale or made-up handle).
void* HT_Lookup(const HandleTable* table, Handle handle);
// Frees the slot of a live handle; answers the handle's serial (callers ignore it), or 0
// when nothing changed.
int16_t HT_Free(HandleTable* table, Handle handle);
// Live objects in the table.
uint16_t HT_LiveCount(const HandleTable* table);
// Walks live slots: from *index on, finds the next live slot, answers true with its
// handle and object and leaves *index after it; false at the end.
bool HT_Next(const HandleTable* table, uint32_t* index, Handle* handle, void** object);
// Frees the slot array (not the objects) and empties the table; the key stays.
void HT_Reset(HandleTable* table);

}  // namespace vtr
