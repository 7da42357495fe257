// hash.cpp - chained hash table (prefix hash_).
//
// The text hash runs in uint32_t: h = c + (h >> 28, arithmetic) + 8 * h for each character
// c taken as a signed 8-bit value, then the magnitude of h read as a signed 32-bit number,
// modulo the bucket count. The shift is made arithmetic by hand and the magnitude is taken
// unsigned, so the value INT_MIN gives 2^31 and no step overflows signed arithmetic.
#include "util/hash.h"

#include <cstring>

#include "util/alloc.h"

namespace vtr {
namespace {

// Keeps caller values under keys in singly linked bucket chains. Lookup, insertion and removal
// pick a chain with hash_Index and match with KeysEqual, so both must follow the key mode fixed by
// keyLength at creation. LinkAtHead and hash_Unlink change a chain and its counts together.
// Nothing here locks or rehashes.
bool KeysEqual(const HashTable* table, const void* a, const void* b) {
  if (table->keyLength == 0)
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
  return std::memcmp(a, b, table->keyLength) == 0;
}

void* CopyKey(const HashTable* table, const void* key) {
  // The + 1 takes the terminator along, which later compares and hashing of the stored key rely
  // on.
  size_t n = table->keyLength ? table->keyLength : std::strlen(static_cast<const char*>(key)) + 1;
  void* copy = ut_TryCalloc(n, 1);
  if (copy) std::memcpy(copy, key, n);
  return copy;
}

void LinkAtHead(HashTable* table, HashEntry* entry) {
  // The bucket is computed from entry->key, so the caller must set the key before linking.
  HashEntry** bucket = &table->buckets[hash_Index(table, entry->key)];
  // Tested before the entry goes in: three entries in one bucket count two collisions.
  if (*bucket) ++table->collisions;
  entry->next = *bucket;
  *bucket = entry;
  ++table->entryCount;
}

}  // namespace

HashTable* hash_Create(size_t bucketCount, size_t keyLength) {
  if (bucketCount == 0) bucketCount = 1;
  auto* table = static_cast<HashTable*>(ut_TryCalloc(1, sizeof(HashTable)));
  if (!table) return nullptr;
  table->buckets = static_cast<HashEntry**>(ut_TryCalloc(bucketCount, sizeof(HashEntry*)));
  if (!table->buckets) {
    ut_Free(table);
    return nullptr;
  }
  table->bucketCount = bucketCount;
  table->keyLength = keyLength;
  return table;
}

void hash_Destroy(HashTable* table) {
  if (!table) return;
  for (size_t i = 0; i < table->bucketCount; ++i) {
    HashEntry* entry = table->buckets[i];
    while (entry) {
      // Read before the entry is freed, because the link lives inside it.
      HashEntry* next = entry->next;
      hash_FreeEntry(entry);
      entry = next;
    }
  }
  ut_Free(table->buckets);
  ut_Free(table);
}

// Example: "AB" gives 65 after the first character, then 66 + 0 + 8 * 65 = 586. An empty key gives
// 0.
uint32_t hash_TextHash(const char* key) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
    uint32_t c = *p >= 0x80 ? uint32_t(*p) | 0xFFFFFF00u : uint32_t(*p);  // signed 8-bit
    uint32_t shifted = h >> 28;
    if (h & 0x80000000u) shifted |= 0xFFFFFFF0u;  // arithmetic shift
    h = c + shifted + 8u * h;
  }
  return h;
}

size_t hash_Index(const HashTable* table, const void* key) {
  if (table->keyLength != 0) return 0;
  uint32_t h = hash_TextHash(static_cast<const char*>(key));
  // Negation wraps modulo 2^32: 0xFFFFFFFF becomes 1, so with 7 buckets the index is 1.
  uint32_t magnitude = (h & 0x80000000u) ? 0u - h : h;
  return magnitude % table->bucketCount;
}

HashEntry* hash_FindEntry(const HashTable* table, const void* key) {
  if (!table || !key) return nullptr;
  for (HashEntry* e = table->buckets[hash_Index(table, key)]; e; e = e->next)
    if (KeysEqual(table, e->key, key)) return e;
  return nullptr;
}

// Null means either an absent key or a stored null value; hash_FindEntry tells them apart.
void* hash_Get(const HashTable* table, const void* key) {
  HashEntry* entry = hash_FindEntry(table, key);
  return entry ? entry->value : nullptr;
}

int hash_Put(HashTable* table, const void* key, void* value) {
  if (!table || !key) return -1;
  if (HashEntry* found = hash_FindEntry(table, key)) {
    found->value = value;
    return 0;
  }
  auto* entry = static_cast<HashEntry*>(ut_TryCalloc(1, sizeof(HashEntry)));
  if (!entry) return -1;
  // Both allocations come before LinkAtHead, so a failure leaves no chain or count to undo.
  entry->key = CopyKey(table, key);
  if (!entry->key) {
    ut_Free(entry);
    return -1;
  }
  entry->value = value;
  LinkAtHead(table, entry);
  return 0;
}

void hash_Link(HashTable* table, HashEntry* entry, void* key, void* value) {
  entry->key = key;
  entry->value = value;
  LinkAtHead(table, entry);
}

HashEntry* hash_Unlink(HashTable* table, const void* key) {
  if (!table || !key) return nullptr;
  HashEntry** bucket = &table->buckets[hash_Index(table, key)];
  // link addresses the pointer that leads to the entry, either the bucket head or a next field, so
  // one assignment unlinks at any position.
  for (HashEntry** link = bucket; *link; link = &(*link)->next) {
    HashEntry* entry = *link;
    if (!KeysEqual(table, entry->key, key)) continue;
    *link = entry->next;
    entry->next = nullptr;
    --table->entryCount;
    // Looks at the bucket after the removal: going from three entries to two drops one collision,
    // going from one to none drops nothing.
    if (*bucket) --table->collisions;
    return entry;
  }
  return nullptr;
}

void hash_FreeEntry(HashEntry* entry) {
  if (!entry) return;
  ut_Free(entry->key);
  ut_Free(entry);
}

int hash_Delete(HashTable* table, const void* key) {
  HashEntry* entry = hash_Unlink(table, key);
  if (!entry) return 0;
  hash_FreeEntry(entry);
  return 1;
}

}  // namespace vtr
