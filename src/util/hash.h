// hash.h - chained hash table (prefix hash_).
//
// Keys are either terminated texts (key length 0) or fixed-length byte strings (key length
// n: every key is n bytes). The table owns its entries and their key copies, never the
// values. Text keys spread over the buckets by a shift-and-add hash; fixed-length keys all
// go to bucket 0 (the table is then a plain list, found bytewise). `collisions` counts the
// insertions into a bucket that already held an entry, less the removals that leave a
// bucket non-empty.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr {

struct HashEntry {
  void* key;  // owned copy (ut_Free-able)
  void* value;
  HashEntry* next;
};

struct HashTable {
  HashEntry** buckets;
  size_t bucketCount;
  size_t keyLength;  // 0: terminated text keys
  size_t entryCount;
  size_t collisions;
};

// Checked allocation; a bucket count of 0 counts as 1.
HashTable* hash_Create(size_t bucketCount, size_t keyLength);  // null: out of memory
// Frees every entry and key copy, then the table (values are the caller's). Null is ignored.
void hash_Destroy(HashTable* table);

// The raw hash of a text key (before the bucket modulo), computed in 32 bits.
uint32_t hash_TextHash(const char* key);
size_t hash_Index(const HashTable* table, const void* key);

HashEntry* hash_FindEntry(const HashTable* table, const void* key);
void* hash_Get(const HashTable* table, const void* key);

// An existing key gets the new value; otherwise a new entry with a copy of the key goes to
// the head of its bucket. 0, or -1 when memory runs out (the table is then unchanged).
int hash_Put(HashTable* table, const void* key, void* value);

// Puts a prepared entry at the head of its bucket: the entry (allocated with ut_TryCalloc) and
// the key (a ut_Free-able copy) then belong to the table. Does not look for a duplicate.
void hash_Link(HashTable* table, HashEntry* entry, void* key, void* value);

// Removes the key's entry from its bucket and answers it (the caller then owns the entry
// and its key: hash_FreeEntry), or null.
HashEntry* hash_Unlink(HashTable* table, const void* key);
void hash_FreeEntry(HashEntry* entry);

// 1 when the key existed (entry and key copy freed), else 0.
int hash_Delete(HashTable* table, const void* key);

}  // namespace vtr
