// lhash.h - the linear-hashing table of the dialog framework (prefix LH_): items are the
// caller's, the table keeps nodes (item, hash, next) in a bucket array that grows one bucket
// split at a time.
//
// Buckets in use start at 8 in an array of 16 (level size N = 8, the array is always 2N).
// An insert that finds more than two items per bucket in use first splits the bucket at the
// split index; when the split index reaches N the array doubles. When the array cannot grow,
// N and the split index stay as they are and the doubling is tried again at the next split,
// so every item stays where a lookup finds it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr {

using LH_HashFn = uint32_t (*)(const void* key);
using LH_EqualFn = int (*)(const void* item, const void* key);  // 0 means equal
using LH_VisitFn = int (*)(void* item, void* arg);               // -1 stops the walk

struct LinearHash;

// Null arguments take the text hash and strcmp. Null when memory runs out.
LinearHash* LH_Create(LH_HashFn hash, LH_EqualFn equal);
// The item replaced (same key), or null. *inserted (when given) says whether the item is in
// the table now: an allocation failure leaves it out.
void* LH_Insert(LinearHash* table, void* item, bool* inserted = nullptr);
void* LH_Find(const LinearHash* table, const void* key);
// Visits every item, buckets in order, each chain from its head: 0, or -1 when fn did.
int LH_ForEach(const LinearHash* table, LH_VisitFn fn, void* arg);
void LH_Destroy(LinearHash* table);

// The text hash: each byte read as a signed char and widened with its sign, mixed in with
// shifts by a running sum modulo 24 (which may be negative). Null or "" hash to 0.
uint32_t LH_TextHash(const void* text);

struct LH_Shape {
  size_t count, bucketsInUse, arraySize, split, level;
};
LH_Shape LH_GetShape(const LinearHash* table);

}  // namespace vtr
