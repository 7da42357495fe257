// xdr_mem.cpp - the memory, stdio and sizing XDR streams (prefix xdrmem_, xdrstdio_, xdrsize_).
//
// Memory stream state: x_base = buffer start, x_private = current position, x_handy = bytes
// left; an operation that would pass the end fails and moves nothing. Stdio stream state:
// x_private = the FILE. Sizing stream state: x_handy = bytes counted; a write that would
// pass UINT32_MAX fails (no such message can be sent anyway).
#include <cstring>
#include <limits>

#include "rpc/xdr.h"

namespace vtr {

namespace {

// ---- memory ----
char* memPos(XDR* x) {
  return static_cast<char*>(x->x_private);
}

// The room check comes before the load, so a failed read leaves the position, the count and the
// caller's value as they were.
bool_t memGetLong(XDR* x, int32_t* v) {
  if (x->x_handy < 4) return 0;
  *v = static_cast<int32_t>(xdr_GetWord(memPos(x)));
  x->x_private = memPos(x) + 4;
  x->x_handy -= 4;
  return 1;
}

bool_t memPutLong(XDR* x, const int32_t* v) {
  if (x->x_handy < 4) return 0;
  xdr_PutWord(memPos(x), static_cast<uint32_t>(*v));
  x->x_private = memPos(x) + 4;
  x->x_handy -= 4;
  return 1;
}

bool_t memGetBytes(XDR* x, char* buf, uint32_t n) {
  if (x->x_handy < n) return 0;
  // A stream created over a null buffer has a null position, and memcpy must not be given null
  // even for zero bytes.
  if (n) std::memcpy(buf, memPos(x), n);
  x->x_private = memPos(x) + n;
  x->x_handy -= n;
  return 1;
}

bool_t memPutBytes(XDR* x, const char* buf, uint32_t n) {
  if (x->x_handy < n) return 0;
  if (n) std::memcpy(memPos(x), buf, n);
  x->x_private = memPos(x) + n;
  x->x_handy -= n;
  return 1;
}

uint32_t memGetPos(XDR* x) {
  return static_cast<uint32_t>(memPos(x) - x->x_base);
}

bool_t memSetPos(XDR* x, uint32_t pos) {
  // The buffer size is not stored, so it is rebuilt as bytes passed plus bytes left: at position 4
  // with 12 left it is 16, and moving to 10 leaves 6. Moving to 16 itself is allowed and leaves no
  // room.
  const uint64_t size = static_cast<uint64_t>(memPos(x) - x->x_base) + x->x_handy;
  if (pos > size) return 0;
  x->x_private = x->x_base + pos;
  x->x_handy = static_cast<uint32_t>(size - pos);
  return 1;
}

int32_t* memInline(XDR* x, uint32_t n) {
  char* p = memPos(x);
  // Only aligned words may be handed out as int32_t*.
  if (x->x_handy < n || reinterpret_cast<uintptr_t>(p) % alignof(int32_t) != 0) return nullptr;
  x->x_private = p + n;
  x->x_handy -= n;
  return reinterpret_cast<int32_t*>(p);
}

// The buffer belongs to the caller, so there is nothing to release.
void memDestroy(XDR*) {}

constexpr xdr_ops kMemOps = {memGetLong, memPutLong, memGetBytes, memPutBytes,
                             memGetPos,  memSetPos,  memInline,   memDestroy};

// ---- stdio ----
FILE* stdioFile(XDR* x) {
  return static_cast<FILE*>(x->x_private);
}

bool_t stdioGetLong(XDR* x, int32_t* v) {
  char b[4];
  // Unlike the memory stream, a failed read can still move the position: with 3 bytes left in the
  // file, fread consumes them and then reports no whole item.
  if (std::fread(b, 4, 1, stdioFile(x)) != 1) return 0;
  *v = static_cast<int32_t>(xdr_GetWord(b));
  return 1;
}

bool_t stdioPutLong(XDR* x, const int32_t* v) {
  char b[4];
  xdr_PutWord(b, static_cast<uint32_t>(*v));
  return std::fwrite(b, 4, 1, stdioFile(x)) == 1;
}

bool_t stdioGetBytes(XDR* x, char* buf, uint32_t n) {
  // fread returns 0 for a zero-length item, which would look like a failure, so empty transfers
  // succeed before the call.
  return n == 0 || std::fread(buf, n, 1, stdioFile(x)) == 1;
}

bool_t stdioPutBytes(XDR* x, const char* buf, uint32_t n) {
  return n == 0 || std::fwrite(buf, n, 1, stdioFile(x)) == 1;
}

uint32_t stdioGetPos(XDR* x) {
  const long pos = std::ftell(stdioFile(x));
  // UINT32_MAX stands both for a failed ftell and for an offset too large for 32 bits.
  if (pos < 0 || static_cast<unsigned long>(pos) >= std::numeric_limits<uint32_t>::max())
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(pos);
}

bool_t stdioSetPos(XDR* x, uint32_t pos) {
  return std::fseek(stdioFile(x), static_cast<long>(pos), SEEK_SET) == 0;
}

int32_t* stdioInline(XDR*, uint32_t) {
  return nullptr;
}

void stdioDestroy(XDR* x) {
  // Pushes buffered output out but leaves the FILE open; closing it stays with the caller.
  std::fflush(stdioFile(x));
}

constexpr xdr_ops kStdioOps = {stdioGetLong, stdioPutLong, stdioGetBytes, stdioPutBytes,
                               stdioGetPos,  stdioSetPos,  stdioInline,   stdioDestroy};

// ---- sizing ----
bool_t sizeAdd(XDR* x, uint64_t n) {
  // The sum is taken in 64 bits because a 32-bit one would wrap: 4294967292 + 4 would become 0
  // instead of failing. On failure the count keeps its old value.
  const uint64_t total = uint64_t{x->x_handy} + n;
  if (total > std::numeric_limits<uint32_t>::max()) return 0;
  x->x_handy = static_cast<uint32_t>(total);
  return 1;
}

bool_t sizeGetLong(XDR*, int32_t*) {
  return 0;
}
bool_t sizePutLong(XDR* x, const int32_t*) {
  return sizeAdd(x, 4);
}
bool_t sizeGetBytes(XDR*, char*, uint32_t) {
  return 0;
}
bool_t sizePutBytes(XDR* x, const char*, uint32_t n) {
  return sizeAdd(x, n);
}
uint32_t sizeGetPos(XDR* x) {
  return x->x_handy;
}
bool_t sizeSetPos(XDR*, uint32_t) {
  return 0;
}
int32_t* sizeInline(XDR*, uint32_t) {
  return nullptr;
}
void sizeDestroy(XDR*) {}

constexpr xdr_ops kSizeOps = {sizeGetLong, sizePutLong, sizeGetBytes, sizePutBytes,
                              sizeGetPos,  sizeSetPos,  sizeInline,   sizeDestroy};

}  // namespace

void xdrmem_create(XDR* x, char* buffer, uint32_t size, xdr_op op) {
  x->x_op = op;
  x->x_ops = &kMemOps;
  x->x_base = buffer;
  x->x_private = buffer;
  // With no buffer the room is zero whatever size was passed, so the bounds checks reject any
  // non-empty transfer.
  x->x_handy = buffer ? size : 0;
}

void xdrstdio_create(XDR* x, FILE* file, xdr_op op) {
  x->x_op = op;
  x->x_ops = &kStdioOps;
  x->x_private = file;
  x->x_base = nullptr;
  x->x_handy = 0;
}

void xdrsize_create(XDR* x) {
  // Encoding is the only useful direction here, since the get operations of this stream always
  // fail.
  x->x_op = XDR_ENCODE;
  x->x_ops = &kSizeOps;
  x->x_private = nullptr;
  x->x_base = nullptr;
  x->x_handy = 0;
}

uint64_t xdrsize_Bytes(const XDR* x) {
  return x->x_handy;
}

bool xdrsize_Is(const XDR* x) {
  // The address of the operations table identifies the kind of stream, so x_ops must already be
  // set.
  return x->x_ops == &kSizeOps;
}

bool_t xdrsize_Add(XDR* x, uint64_t bytes) {
  // Bounding bytes first keeps the 64-bit sum in sizeAdd from wrapping: a count of 8 plus 2^64 - 4
  // would come out as 4 and be accepted.
  return xdrsize_Is(x) && bytes <= std::numeric_limits<uint32_t>::max() ? sizeAdd(x, bytes) : 0;
}

// Runs the encoder against a counting stream, so nothing is stored. The signed 64-bit result holds
// every 32-bit count and keeps -1 free for failure.
int64_t xdr_Sizeof(xdrproc_t proc, void* object) {
  XDR x;
  xdrsize_create(&x);
  if (!proc(&x, object)) return -1;
  return static_cast<int64_t>(xdrsize_Bytes(&x));
}

}  // namespace vtr
