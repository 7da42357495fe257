// mpl.h - growable object pool and string buffer (prefix mpl_).
//
// One object is built at a time by appending bytes; mpl_Finish ends it and the next one
// begins right behind it. An object always lies in one piece inside one chunk: when it
// outgrows its chunk it moves, whole, to a bigger new chunk. Finished objects stay where
// they are until mpl_Free, so pointers to them stay valid; the pointers into the object
// being built do not survive an append. Running out of memory never ends the program: the
// pool is marked failed, later appends do nothing, and mpl_Finish answers null (its caller
// reports the failure); the chunks and finished objects stay as they were until mpl_Free.
#pragma once
#include <cstddef>

namespace vtr {

struct MplChunk {
  MplChunk* next;  // older chunk
  char* end;       // end of this chunk's data
  // data bytes follow the header
};
static_assert(sizeof(MplChunk) == 16, "the chunk header is two pointers");

inline char* mpl_ChunkData(MplChunk* chunk) {
  return reinterpret_cast<char*>(chunk + 1);
}

constexpr size_t MPL_CHUNK_SIZE = 4096;  // least number of data bytes of a chunk

struct MemPool {
  MplChunk* chunk;    // current chunk (newest)
  char* objectStart;  // start of the object being built
  char* writePos;     // where the next byte goes
  char* chunkEnd;     // end of the current chunk's data
  bool failed;        // memory ran out since mpl_Init (or mpl_Free)
};

// One chunk of MPL_CHUNK_SIZE bytes, empty object (no chunk, failed, when memory runs out).
void mpl_Init(MemPool* pool);
void mpl_Append(MemPool* pool, const void* bytes, size_t n);
void mpl_AppendText(MemPool* pool, const char* text);  // without its NUL
void mpl_AppendChar(MemPool* pool, char c);
// Makes room: a new chunk of max(MPL_CHUNK_SIZE, n + L + L/8 + 100) bytes, L being the
// object's length so far, which moves to its start. A chunk that held only that object is
// freed; otherwise the new chunk goes in front of it.
void mpl_Grow(MemPool* pool, size_t n);
size_t mpl_Length(const MemPool* pool);  // of the object being built
// Ends the object: answers its start and, when end is given, its end; both null when the
// pool has failed.
char* mpl_Finish(MemPool* pool, char** end = nullptr);
bool mpl_Failed(const MemPool* pool);
// Frees every chunk; the pool is then empty and not failed (mpl_Init again).
void mpl_Free(MemPool* pool);

MplChunk* mpl_NewChunk(size_t size);  // header + size data bytes, or null
void mpl_FreeChunk(MplChunk* chunk);

}  // namespace vtr
