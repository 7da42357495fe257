// mpl.cpp - growable object pool and string buffer (prefix mpl_).
//
// Invariant: objectStart <= writePos <= chunkEnd, all inside the current chunk's data (or
// all null for a pool that holds no chunk). "Reaching" the chunk's end grows the chunk, so
// after every append at least one byte of room is left (callers may terminate in place).
#include "util/mpl.h"

#include <cstdint>
#include <cstring>

#include "util/alloc.h"
#include "util/log.h"

namespace vtr {

MplChunk* mpl_NewChunk(size_t size) {
  if (size > SIZE_MAX - sizeof(MplChunk)) return nullptr;
  auto* chunk = static_cast<MplChunk*>(ut_TryCalloc(1, sizeof(MplChunk) + size));
  if (!chunk) return nullptr;
  chunk->next = nullptr;
  chunk->end = mpl_ChunkData(chunk) + size;
  return chunk;
}

void mpl_FreeChunk(MplChunk* chunk) {
  ut_Free(chunk);
}

void mpl_Init(MemPool* pool) {
  MplChunk* chunk = mpl_NewChunk(MPL_CHUNK_SIZE);
  pool->failed = !chunk;
  if (!chunk) {
    LOGMSG(LOG_ERROR, "out of memory");
    pool->chunk = nullptr;
    pool->objectStart = pool->writePos = pool->chunkEnd = nullptr;
    return;
  }
  pool->chunk = chunk;
  pool->objectStart = pool->writePos = mpl_ChunkData(chunk);
  pool->chunkEnd = chunk->end;
}

size_t mpl_Length(const MemPool* pool) {
  return size_t(pool->writePos - pool->objectStart);
}

void mpl_Grow(MemPool* pool, size_t n) {
  size_t length = mpl_Length(pool);
  size_t size = MPL_CHUNK_SIZE;
  size_t extra = length + length / 8 + 100;
  MplChunk* chunk = nullptr;
  if (n <= SIZE_MAX - extra) {
    if (n + extra > size) size = n + extra;
    chunk = mpl_NewChunk(size);
  }
  if (!chunk) {  // the pool stays as it was, failed
    LOGMSG(LOG_ERROR, "out of memory");
    pool->failed = true;
    return;
  }
  char* data = mpl_ChunkData(chunk);
  if (length) std::memcpy(data, pool->objectStart, length);
  MplChunk* old = pool->chunk;
  if (old && pool->objectStart == mpl_ChunkData(old)) {
    chunk->next = old->next;  // the old chunk held nothing but this object
    mpl_FreeChunk(old);
  } else {
    chunk->next = old;
  }
  pool->chunk = chunk;
  pool->objectStart = data;
  pool->writePos = data + length;
  pool->chunkEnd = chunk->end;
}

void mpl_Append(MemPool* pool, const void* bytes, size_t n) {
  if (pool->failed) return;
  if (n >= size_t(pool->chunkEnd - pool->writePos)) {
    mpl_Grow(pool, n);
    if (pool->failed) return;
  }
  if (n) std::memcpy(pool->writePos, bytes, n);
  pool->writePos += n;
}

void mpl_AppendText(MemPool* pool, const char* text) {
  if (text) mpl_Append(pool, text, std::strlen(text));
}

void mpl_AppendChar(MemPool* pool, char c) {
  mpl_Append(pool, &c, 1);
}

char* mpl_Finish(MemPool* pool, char** end) {
  if (pool->failed) {
    if (end) *end = nullptr;
    return nullptr;
  }
  char* start = pool->objectStart;
  if (end) *end = pool->writePos;
  pool->objectStart = pool->writePos;
  return start;
}

bool mpl_Failed(const MemPool* pool) {
  return pool->failed;
}

void mpl_Free(MemPool* pool) {
  MplChunk* chunk = pool->chunk;
  while (chunk) {
    MplChunk* next = chunk->next;
    mpl_FreeChunk(chunk);
    chunk = next;
  }
  pool->chunk = nullptr;
  pool->objectStart = pool->writePos = pool->chunkEnd = nullptr;
  pool->failed = false;
}

}  // namespace vtr
