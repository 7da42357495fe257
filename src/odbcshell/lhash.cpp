// lhash.cpp - the linear-hashing table; see lhash.h.
#include "odbcshell/lhash.h"

#include <cstring>

#include "util/alloc.h"

namespace vtr {
namespace {

// Stores caller-owned pointers in chained buckets and grows by splitting a single bucket per
// insert, so no insert rehashes the whole table. Insert, find and split agree on an item's place
// through BucketOf, which reads the level and split index. Insert may split before it looks up its
// bucket; the array doubles once a level is finished. There is no locking here.
constexpr size_t kInitialLevel = 8;
constexpr uint32_t kMaxLoad256 = 512;  // two items per bucket in use

struct Node {
  void* item;
  Node* next;
  // Kept so Split can move nodes without calling the hash function, and lookups compare it before
  // calling equal.
  uint32_t hash;
};

int TextEqual(const void* item, const void* key) {
  return std::strcmp(static_cast<const char*>(item), static_cast<const char*>(key));
}

}  // namespace

struct LinearHash {
  Node** buckets;
  LH_EqualFn equal;
  LH_HashFn hash;
  size_t bucketsInUse;
  size_t arraySize;
  // Buckets below this index are already split at this level; bucketsInUse stays level + split.
  size_t split;
  size_t level;  // N
  size_t count;
};

uint32_t LH_TextHash(const void* key) {
  const char* text = static_cast<const char*>(key);
  if (!text) return 0;
  uint32_t h = 0;
  int32_t s = 0;
  for (; *text; ++text) {
    int32_t c = static_cast<signed char>(*text);  // signed on every target
    uint32_t u = static_cast<uint32_t>(c);
    // Masking keeps both shift counts in range when s is negative: after byte 0xC3 (-61), s is
    // -13, giving shifts of 3 and 19.
    h ^= (u << (s & 3)) | (u << (s & 31));
    s = (s + c) % 24;
  }
  return h;
}

LinearHash* LH_Create(LH_HashFn hash, LH_EqualFn equal) {
  auto* t = static_cast<LinearHash*>(ut_TryCalloc(1, sizeof(LinearHash)));
  if (!t) return nullptr;
  t->buckets = static_cast<Node**>(ut_TryCalloc(2 * kInitialLevel, sizeof(Node*)));
  if (!t->buckets) {
    ut_Free(t);
    return nullptr;
  }
  t->hash = hash ? hash : LH_TextHash;
  t->equal = equal ? equal : TextEqual;
  t->bucketsInUse = kInitialLevel;
  t->arraySize = 2 * kInitialLevel;
  t->level = kInitialLevel;
  return t;
}

namespace {

// With level 8 and split 1, hash 24 first gives bucket 0, already split, so modulo 16 sends it to
// 8; hash 9 stays in 1.
size_t BucketOf(const LinearHash* t, uint32_t h) {
  size_t b = h % t->level;
  if (b < t->split) b = h % (2 * t->level);
  return b;
}

// Doubles the array once every bucket of this level is split. A failure keeps the level
// and the split index at N: the doubling is retried before the next split.
bool GrowIfLevelDone(LinearHash* t) {
  if (t->split < t->level) return true;
  size_t newSize = 2 * t->arraySize;
  void* grown = ut_TryRealloc(t->buckets, newSize * sizeof(Node*));
  if (!grown) return false;
  t->buckets = static_cast<Node**>(grown);
  // Realloc leaves the new half uninitialized, and LH_Destroy walks all of it.
  std::memset(t->buckets + t->arraySize, 0, (newSize - t->arraySize) * sizeof(Node*));
  t->level = t->arraySize;
  t->arraySize = newSize;
  t->split = 0;
  return true;
}

void Split(LinearHash* t) {
  if (!GrowIfLevelDone(t)) return;  // the table keeps its shape; lookups stay right
  size_t from = t->split;
  size_t to = t->level + from;
  Node** link = &t->buckets[from];
  while (*link) {
    Node* n = *link;
    // A node here can only belong in from or level + from, so one test decides.
    if (n->hash % (2 * t->level) != from) {
      *link = n->next;
      n->next = t->buckets[to];
      t->buckets[to] = n;
    } else {
      link = &n->next;
    }
  }
  ++t->bucketsInUse;
  ++t->split;
  GrowIfLevelDone(t);
}

}  // namespace

void* LH_Insert(LinearHash* t, void* item, bool* inserted) {
  if (inserted) *inserted = false;
  if (!t) return nullptr;
  // Must precede the bucket lookup, since a split can move chains and the array. A replacing
  // insert can split too.
  if (t->count * 256 / t->bucketsInUse >= kMaxLoad256) Split(t);
  uint32_t h = t->hash(item);
  Node** link = &t->buckets[BucketOf(t, h)];
  for (; *link; link = &(*link)->next) {
    if ((*link)->hash == h && t->equal((*link)->item, item) == 0) {
      void* old = (*link)->item;
      (*link)->item = item;
      if (inserted) *inserted = true;
      return old;
    }
  }
  auto* n = static_cast<Node*>(ut_TryCalloc(1, sizeof(Node)));
  // Null also means a new key was added; only *inserted tells them apart.
  if (!n) return nullptr;
  n->item = item;
  n->hash = h;
  *link = n;
  ++t->count;
  if (inserted) *inserted = true;
  return nullptr;
}

void* LH_Find(const LinearHash* t, const void* key) {
  if (!t) return nullptr;
  uint32_t h = t->hash(key);
  for (Node* n = t->buckets[BucketOf(t, h)]; n; n = n->next)
    if (n->hash == h && t->equal(n->item, key) == 0) return n->item;
  return nullptr;
}

int LH_ForEach(const LinearHash* t, LH_VisitFn fn, void* arg) {
  if (!t) return 0;
  // fn must not insert into this table: a split could relink the chain being walked.
  for (size_t b = 0; b < t->bucketsInUse; ++b)
    for (Node* n = t->buckets[b]; n; n = n->next)
      if (fn(n->item, arg) == -1) return -1;
  return 0;
}

void LH_Destroy(LinearHash* t) {
  if (!t) return;
  for (size_t b = 0; b < t->arraySize; ++b) {
    Node* n = t->buckets[b];
    while (n) {
      Node* next = n->next;
      ut_Free(n);
      n = next;
    }
  }
  ut_Free(t->buckets);
  ut_Free(t);
}

LH_Shape LH_GetShape(const LinearHash* t) {
  return {t->count, t->bucketsInUse, t->arraySize, t->split, t->level};
}

}  // namespace vtr
