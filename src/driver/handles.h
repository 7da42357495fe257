// handles.h - handle tables: object pointers to the 32-bit handles that cross the wire
// (prefix HT_).
//
// A driver keeps one table per kind of object (environments, connections, cursors); the
// client library uses the same tables for its ODBC handles. Every handle is an independent
// random 32-bit value from the system's CSPRNG (os_RandomBytes), never 0, distinct from every
// other live handle of the process (of any table), and found through the table's index: so
// one handle tells nothing about any other, and handles of another table, stale handles and
// made-up numbers fail the lookup. A pointer is never cast into a handle.
//
// Invariants:
// - A live slot has a non-null object and its handle; a free slot has a null object (its
//   handle field keeps the last handle it held, which is never issued again for it next).
// - Slots grow 5 at a time up to slotLimit (65535 when 0); a full table answers 16. The
//   array under them (capacity slots) starts at 5 and doubles, so filling a table moves it
//   a handful of times, not once per 5 handles; slots beyond slotCount are not in use.
// - Free slots are reused lowest index first. Lookups are constant time (hash index).
// - A table starts zero-initialised (`HandleTable t{};`), owns only its slot array and
//   index (HT_Reset frees them), never the objects.
// A table is used by one thread at a time; the process-wide set of live handles has a lock.
#pragma once
#include <cstdint>

#include "driver/sqlstate.h"

namespace vtr {

using Handle = uint32_t;
using EnvHandle = uint32_t;
using ConnHandle = uint32_t;
using CursorHandle = uint32_t;

struct HandleSlot {
  uint32_t handle;  // the live handle; for a free slot the last one it held
  void* object;     // null: free
};

struct HandleTable {
  uint16_t slotCount;  // slots of the table, live or free
  uint16_t freeCount;  // free slots
  HandleSlot* slots;   // capacity entries, the first slotCount in use
  uint16_t slotLimit;  // most slots the table may hold; 0 = kHandleMaxSlots (tests lower it)
  uint16_t firstFree;  // no free slot below this index (search hint)
  void* index;         // handle -> slot index (owned; null until the first handle)
  uint16_t capacity;   // entries allocated in slots (>= slotCount)
};

inline constexpr uint16_t kHandleGrowBy = 5;
inline constexpr uint16_t kHandleMaxSlots = 65535;

// Stores object in the first free slot, growing the array when none is free; 16 when
// memory runs out or the table is at its limit, 21 for a null table, out or object.
ErrorCode HT_Alloc(HandleTable* table, Handle* out, void* object);
// The object of a live handle, or null (null table, foreign, stale or made-up handle).
void* HT_Lookup(const HandleTable* table, Handle handle);
// Frees the slot of a live handle; answers 1 (callers ignore it), or 0 when nothing changed.
int16_t HT_Free(HandleTable* table, Handle handle);
// Live objects in the table.
uint16_t HT_LiveCount(const HandleTable* table);
// Walks live slots: from *index on, finds the next live slot, answers true with its
// handle and object and leaves *index after it; false at the end.
bool HT_Next(const HandleTable* table, uint32_t* index, Handle* handle, void** object);
// Frees the slot array and the index (not the objects) and empties the table.
void HT_Reset(HandleTable* table);

// Test hook: the source of random values (null restores the CSPRNG).
using HandleRandomFn = uint32_t (*)();
void HT_SetRandomSource(HandleRandomFn source);

}  // namespace vtr
