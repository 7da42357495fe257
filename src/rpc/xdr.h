// xdr.h - XDR streams and primitive routines (prefix xdr_, xdrmem_, xdrstdio_, xdrsize_).
//
// The encoding layer of the RPC runtime, byte-exact with the XDR standard (4-byte big-endian
// words, opaque data padded with zero bytes to a multiple of 4). One routine serves all three
// directions of a stream: encode (value -> stream), decode (stream -> value) and free
// (release what an earlier decode allocated). Every routine answers 1 or 0.
//
// Invariants:
// - Words are moved with memcpy and explicit byte order, never through cast buffer pointers.
// - Every length or count read from the wire is checked in 64-bit arithmetic against the
//   caller's bound and the project bounds (XDR_MAXTEXT for byte blocks and texts,
//   XDR_MAXARRAY elements for arrays) before anything is allocated.
// - Decoding allocates with the non-exiting ut_TryCalloc; a failed decode leaves what it has
//   decoded so far in place, with every pointer either null or owning, so that one free pass
//   (xdr_free with the same routine) releases everything. Blocks are released with ut_Free.
// - `xdr_long`/`xdr_u_long` are one 32-bit word (int32_t/uint32_t) on every platform.
//
// Element routines (xdrproc_t) take the object as void*; the typed primitives are adapted
// with XdrProc<routine>, e.g. xdr_array(x, &p, &n, 100, sizeof(int32_t), XdrProc<xdr_int>).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vtr {

using bool_t = int;

enum xdr_op : int32_t { XDR_ENCODE = 0, XDR_DECODE = 1, XDR_FREE = 2 };

// Project bounds for sizes that come from the wire.
constexpr uint32_t XDR_MAXTEXT = 16u * 1024u * 1024u;    // texts, byte blocks, long cells
constexpr uint32_t XDR_MAXARRAY = 65535u;                // array elements
constexpr uint64_t XDR_MAXBLOCK = 256ull * 1024 * 1024;  // one allocated array block
constexpr uint32_t XDR_UNIT = 4;                         // bytes per XDR word

// Bytes of `n` rounded up to whole words (64-bit, never overflows for 32-bit n).
constexpr uint64_t xdr_RoundUp(uint64_t n) {
  return (n + 3) & ~uint64_t{3};
}

// One word in big-endian byte order at p (any alignment); for the stream kinds' buffers.
inline void xdr_PutWord(char* p, uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                              static_cast<unsigned char>(v >> 16),
                              static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::memcpy(p, b, 4);
}
inline uint32_t xdr_GetWord(const char* p) {
  unsigned char b[4];
  std::memcpy(b, p, 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

struct XDR;

// Operation table of a stream kind, in this order.
struct xdr_ops {
  bool_t (*x_getlong)(XDR* xdrs, int32_t* value);                // read one word
  bool_t (*x_putlong)(XDR* xdrs, const int32_t* value);          // write one word
  bool_t (*x_getbytes)(XDR* xdrs, char* buf, uint32_t n);        // read n bytes
  bool_t (*x_putbytes)(XDR* xdrs, const char* buf, uint32_t n);  // write n bytes
  uint32_t (*x_getpostn)(XDR* xdrs);              // position; UINT32_MAX when not supported
  bool_t (*x_setpostn)(XDR* xdrs, uint32_t pos);  // 0 when not supported / out of range
  // Direct access to n bytes of the buffer (advances the position); null when the stream
  // cannot give it, and the caller then falls back to getbytes/putbytes.
  int32_t* (*x_inline)(XDR* xdrs, uint32_t n);
  void (*x_destroy)(XDR* xdrs);
};

// A stream: direction, operation table, and the private state of the stream kind.
struct XDR {
  xdr_op x_op = XDR_ENCODE;
  const xdr_ops* x_ops = nullptr;
  char* x_public = nullptr;   // free for the user of the stream
  void* x_private = nullptr;  // stream kind: current position / state record
  char* x_base = nullptr;     // stream kind: buffer start / handle
  uint32_t x_handy = 0;       // stream kind: bytes left / counters
};

using xdrproc_t = bool_t (*)(XDR* xdrs, void* object);

// Adapter from a typed routine bool_t f(XDR*, T*) to xdrproc_t.
template <typename F>
struct xdr_ArgOf;
template <typename T>
struct xdr_ArgOf<bool_t (*)(XDR*, T*)> {
  using type = T;
};
template <auto F>
bool_t xdr_Thunk(XDR* xdrs, void* object) {
  return F(xdrs, static_cast<typename xdr_ArgOf<decltype(F)>::type*>(object));
}
template <auto F>
inline constexpr xdrproc_t XdrProc = &xdr_Thunk<F>;

// Stream operations as calls.
inline uint32_t xdr_getpos(XDR* xdrs) {
  return xdrs->x_ops->x_getpostn(xdrs);
}
inline bool_t xdr_setpos(XDR* xdrs, uint32_t pos) {
  return xdrs->x_ops->x_setpostn(xdrs, pos);
}
inline int32_t* xdr_inline(XDR* xdrs, uint32_t n) {
  return xdrs->x_ops->x_inline(xdrs, n);
}
inline void xdr_destroy(XDR* xdrs) {
  if (xdrs->x_ops && xdrs->x_ops->x_destroy) xdrs->x_ops->x_destroy(xdrs);
}

// ---- primitives: (stream, value address[, bounds]) -> 1 or 0 ----
bool_t xdr_void(XDR* xdrs, void* unused);  // nothing; always 1 (already an xdrproc_t)
bool_t xdr_int(XDR* xdrs, int32_t* value);
bool_t xdr_u_int(XDR* xdrs, uint32_t* value);
bool_t xdr_long(XDR* xdrs, int32_t* value);     // one word, 32-bit on every platform
bool_t xdr_u_long(XDR* xdrs, uint32_t* value);  // one word
bool_t xdr_short(XDR* xdrs, int16_t* value);    // one word; decoding keeps the low 16 bits
bool_t xdr_u_short(XDR* xdrs, uint16_t* value);
bool_t xdr_char(XDR* xdrs, char* value);  // one word; decoding keeps the low 8 bits
bool_t xdr_u_char(XDR* xdrs, unsigned char* value);
bool_t xdr_bool(XDR* xdrs, bool_t* value);    // encodes 1 for non-zero; decodes to 1 or 0
bool_t xdr_enum(XDR* xdrs, int32_t* value);   // one signed word
bool_t xdr_hyper(XDR* xdrs, int64_t* value);  // two words, high 32 bits first
bool_t xdr_u_hyper(XDR* xdrs, uint64_t* value);
bool_t xdr_float(XDR* xdrs, float* value);    // IEEE single, one word
bool_t xdr_double(XDR* xdrs, double* value);  // IEEE double, two words, high word first

// n bytes then zero padding to a multiple of 4; padding read on decoding is discarded.
bool_t xdr_opaque(XDR* xdrs, char* bytes, uint32_t n);

// Counted bytes: word length (above min(maxsize, XDR_MAXTEXT) fails, except when freeing),
// then opaque. Decoding allocates the block when *bytes is null (length 0 leaves it null);
// otherwise decodes into the caller's buffer, which must hold maxsize bytes. Freeing
// releases *bytes and nulls it.
bool_t xdr_bytes(XDR* xdrs, char** bytes, uint32_t* size, uint32_t maxsize);

// Text: word length (above min(maxsize, XDR_MAXTEXT) fails), then opaque. Decoding
// allocates length + 1 when *text is null, else writes into the caller's buffer, which must
// hold maxsize + 1 bytes; the text ends with a NUL. Encoding a null text fails. Freeing a
// null text succeeds; freeing releases *text and nulls it.
bool_t xdr_string(XDR* xdrs, char** text, uint32_t maxsize);
bool_t xdr_wrapstring(XDR* xdrs, char** text);  // xdr_string with XDR_MAXTEXT

// Counted array: word count (above min(maxsize, XDR_MAXARRAY) fails), then the elements.
// Decoding allocates count x elsize bytes, zeroed, when *array is null (otherwise it decodes
// into the caller's block, which must hold maxsize elements). Freeing runs the
// element routine on each element, releases the block and nulls the pointer. *count is the
// element count (set on decoding).
bool_t xdr_array(XDR* xdrs, char** array, uint32_t* count, uint32_t maxsize, uint32_t elsize,
                 xdrproc_t elproc);

// Fixed array: nelem elements of elsize bytes at `base`, no count on the wire.
bool_t xdr_vector(XDR* xdrs, char* base, uint32_t nelem, uint32_t elsize, xdrproc_t elproc);

// The record *object points to; decoding allocates it zeroed when null; freeing runs the
// routine, releases the record and nulls the pointer.
bool_t xdr_reference(XDR* xdrs, char** object, uint32_t size, xdrproc_t proc);

// Optional record: boolean "present", then the record as xdr_reference; null is 0.
bool_t xdr_pointer(XDR* xdrs, char** object, uint32_t size, xdrproc_t proc);

// Discriminated union: arm table ended by an entry with a null proc.
struct xdr_discrim {
  int32_t value;
  xdrproc_t proc;
};
// Discriminant word, then the arm whose value matches; no match uses `dfault`, or fails
// when there is none.
bool_t xdr_union(XDR* xdrs, int32_t* discriminant, char* arm, const xdr_discrim* choices,
                 xdrproc_t dfault);

// Runs `proc` in free mode over a decoded object (clears nothing else).
void xdr_free(xdrproc_t proc, void* object);

// ---- memory stream ----
// Reads and writes go to [buffer, buffer + size); any operation that would pass the end
// fails. Position = bytes used; set position moves within the buffer; inline answers a
// pointer into the buffer and advances (null when fewer bytes are left or the address is not
// aligned for int32_t); destroy does nothing.
void xdrmem_create(XDR* xdrs, char* buffer, uint32_t size, xdr_op op);

// ---- stdio stream ----
// Over an open FILE (the caller keeps and closes it). Position = ftell; inline answers null;
// destroy flushes.
void xdrstdio_create(XDR* xdrs, FILE* file, xdr_op op);

// ---- sizing stream ----
// An encode stream that only counts: every write adds its (padded) size. Reads fail.
void xdrsize_create(XDR* xdrs);
uint64_t xdrsize_Bytes(const XDR* xdrs);  // bytes counted so far
// True for a sizing stream: a routine may then count what it would write in one step.
bool xdrsize_Is(const XDR* xdrs);
// Adds `bytes` to a sizing stream's count; false when the total passes a 32-bit position.
bool_t xdrsize_Add(XDR* xdrs, uint64_t bytes);
// Encoded size of `object` under `proc`, or -1 when the routine fails.
int64_t xdr_Sizeof(xdrproc_t proc, void* object);

}  // namespace vtr
