// xdr.cpp - XDR primitive routines (prefix xdr_).
//
// One routine per type for all three directions. Lengths and counts from the wire are
// checked in 64-bit arithmetic against the caller's bound and the project bounds before any
// allocation; decoding allocates with ut_TryCalloc and leaves partial results, always with
// owning-or-null pointers, to the free pass.
#include "rpc/xdr.h"

#include <algorithm>
#include <cstring>

#include "util/alloc.h"

namespace vtr {

namespace {

// Both word helpers dispatch through the stream's operation table, so the primitives below work
// alike on memory, stdio and sizing streams.
inline bool_t getWord(XDR* x, int32_t* v) {
  return x->x_ops->x_getlong(x, v);
}
inline bool_t putWord(XDR* x, int32_t v) {
  return x->x_ops->x_putlong(x, &v);
}

const char kZeros[4] = {0, 0, 0, 0};

// A 32-bit unsigned word through the signed word operations.
bool_t xdrWord(XDR* x, uint32_t* v) {
  switch (x->x_op) {
    case XDR_ENCODE:
      return putWord(x, static_cast<int32_t>(*v));
    case XDR_DECODE: {
      int32_t w;
      // Reading into a local leaves *v untouched when the stream runs out.
      if (!getWord(x, &w)) return 0;
      *v = static_cast<uint32_t>(w);
      return 1;
    }
    case XDR_FREE:
      return 1;
  }
  // Reached only when x_op holds none of the three directions; answering 0 makes a bad stream
  // fail.
  return 0;
}

}  // namespace

// Touches neither argument, so it can fill any xdrproc_t slot that has nothing to carry.
bool_t xdr_void(XDR*, void*) {
  return 1;
}

bool_t xdr_int(XDR* x, int32_t* v) {
  switch (x->x_op) {
    case XDR_ENCODE:
      return putWord(x, *v);
    case XDR_DECODE:
      return getWord(x, v);
    case XDR_FREE:
      return 1;
  }
  return 0;
}

bool_t xdr_u_int(XDR* x, uint32_t* v) {
  return xdrWord(x, v);
}
bool_t xdr_long(XDR* x, int32_t* v) {
  return xdr_int(x, v);
}
bool_t xdr_u_long(XDR* x, uint32_t* v) {
  return xdrWord(x, v);
}
bool_t xdr_enum(XDR* x, int32_t* v) {
  return xdr_int(x, v);
}

bool_t xdr_short(XDR* x, int16_t* v) {
  // Only encoding reads *v; when decoding, the target may still be uninitialized.
  int32_t w = x->x_op == XDR_ENCODE ? *v : 0;
  if (!xdr_int(x, &w)) return 0;
  // Going through uint16_t keeps the bit pattern: a word of 65535 decodes to -1, and 70000 to
  // 4464.
  if (x->x_op == XDR_DECODE) *v = static_cast<int16_t>(static_cast<uint16_t>(w & 0xFFFF));
  return 1;
}

bool_t xdr_u_short(XDR* x, uint16_t* v) {
  uint32_t w = x->x_op == XDR_ENCODE ? *v : 0;
  if (!xdrWord(x, &w)) return 0;
  if (x->x_op == XDR_DECODE) *v = static_cast<uint16_t>(w & 0xFFFF);
  return 1;
}

bool_t xdr_char(XDR* x, char* v) {
  // Where char is signed, a negative value is sign-extended, so -1 travels as 0xFFFFFFFF; decoding
  // keeps the low byte and gets the same char back.
  int32_t w = x->x_op == XDR_ENCODE ? *v : 0;
  if (!xdr_int(x, &w)) return 0;
  if (x->x_op == XDR_DECODE) *v = static_cast<char>(static_cast<unsigned char>(w & 0xFF));
  return 1;
}

bool_t xdr_u_char(XDR* x, unsigned char* v) {
  uint32_t w = x->x_op == XDR_ENCODE ? *v : 0;
  if (!xdrWord(x, &w)) return 0;
  if (x->x_op == XDR_DECODE) *v = static_cast<unsigned char>(w & 0xFF);
  return 1;
}

bool_t xdr_bool(XDR* x, bool_t* v) {
  int32_t w = (x->x_op == XDR_ENCODE && *v) ? 1 : 0;
  if (!xdr_int(x, &w)) return 0;
  if (x->x_op == XDR_DECODE) *v = w ? 1 : 0;
  return 1;
}

bool_t xdr_u_hyper(XDR* x, uint64_t* v) {
  uint32_t hi = 0, lo = 0;
  if (x->x_op == XDR_ENCODE) {
    hi = static_cast<uint32_t>(*v >> 32);
    lo = static_cast<uint32_t>(*v);
  }
  // The high word must go first: 0x0000000100000002 travels as 1, then 2. If the second word
  // fails, the first is already consumed, but *v is unchanged.
  if (!xdrWord(x, &hi) || !xdrWord(x, &lo)) return 0;
  if (x->x_op == XDR_DECODE) *v = (static_cast<uint64_t>(hi) << 32) | lo;
  return 1;
}

bool_t xdr_hyper(XDR* x, int64_t* v) {
  uint64_t u = x->x_op == XDR_ENCODE ? static_cast<uint64_t>(*v) : 0;
  if (!xdr_u_hyper(x, &u)) return 0;
  if (x->x_op == XDR_DECODE) *v = static_cast<int64_t>(u);
  return 1;
}

bool_t xdr_float(XDR* x, float* v) {
  static_assert(sizeof(float) == 4);
  uint32_t w = 0;
  // memcpy moves the bit pattern without a numeric conversion or an aliasing violation, so
  // negative zero survives.
  if (x->x_op == XDR_ENCODE) std::memcpy(&w, v, 4);
  if (!xdrWord(x, &w)) return 0;
  if (x->x_op == XDR_DECODE) std::memcpy(v, &w, 4);
  return 1;
}

bool_t xdr_double(XDR* x, double* v) {
  static_assert(sizeof(double) == 8);
  uint64_t u = 0;
  if (x->x_op == XDR_ENCODE) std::memcpy(&u, v, 8);
  if (!xdr_u_hyper(x, &u)) return 0;
  if (x->x_op == XDR_DECODE) std::memcpy(v, &u, 8);
  return 1;
}

bool_t xdr_opaque(XDR* x, char* bytes, uint32_t n) {
  // Returning before `bytes` is used lets xdr_bytes encode an empty block whose pointer is null.
  if (n == 0) return 1;
  // 0 to 3 bytes: n = 5 rounds up to 8 and gives 3, n = 8 gives 0.
  const uint32_t pad = static_cast<uint32_t>(xdr_RoundUp(n) - n);
  switch (x->x_op) {
    case XDR_DECODE: {
      if (!x->x_ops->x_getbytes(x, bytes, n)) return 0;
      if (pad == 0) return 1;
      // Padding has to be read to leave the stream on a word boundary for the next item; its value
      // is not checked.
      char skip[4];
      return x->x_ops->x_getbytes(x, skip, pad);
    }
    case XDR_ENCODE:
      if (!x->x_ops->x_putbytes(x, bytes, n)) return 0;
      if (pad == 0) return 1;
      return x->x_ops->x_putbytes(x, kZeros, pad);
    case XDR_FREE:
      return 1;
  }
  return 0;
}

bool_t xdr_bytes(XDR* x, char** bytes, uint32_t* size, uint32_t maxsize) {
  const uint32_t bound = std::min(maxsize, XDR_MAXTEXT);
  if (x->x_op == XDR_FREE) {
    ut_Free(*bytes);
    *bytes = nullptr;
    return 1;
  }
  // When decoding, this stores the wire's count in *size before the bound check, so *size means
  // nothing after a failure.
  if (!xdrWord(x, size)) return 0;
  const uint32_t n = *size;
  if (n > bound) return 0;
  if (x->x_op == XDR_ENCODE) {
    if (n != 0 && *bytes == nullptr) return 0;
    return xdr_opaque(x, *bytes, n);
  }
  // Decoding.
  if (n == 0) return 1;
  // Any non-null pointer is taken as the caller's buffer, so a pointer field must be null before a
  // decode that is meant to allocate.
  if (*bytes == nullptr) {
    *bytes = static_cast<char*>(ut_TryCalloc(n, 1));
    if (*bytes == nullptr) return 0;
  }
  return xdr_opaque(x, *bytes, n);
}

bool_t xdr_string(XDR* x, char** text, uint32_t maxsize) {
  const uint32_t bound = std::min(maxsize, XDR_MAXTEXT);
  if (x->x_op == XDR_FREE) {
    ut_Free(*text);
    *text = nullptr;
    return 1;
  }
  uint32_t n = 0;
  if (x->x_op == XDR_ENCODE) {
    if (*text == nullptr) return 0;
    const size_t len = std::strlen(*text);
    // Compared as size_t before narrowing, so a huge length cannot wrap into an acceptable 32-bit
    // one.
    if (len > bound) return 0;
    n = static_cast<uint32_t>(len);
  }
  if (!xdrWord(x, &n)) return 0;
  // This check matters for decoding, where n has just come from the wire; an encoded length has
  // already passed it.
  if (n > bound) return 0;
  if (x->x_op == XDR_ENCODE) return xdr_opaque(x, *text, n);
  // Decoding: length + 1 in 64-bit (n <= 16 MiB, so it cannot overflow anyway).
  const uint64_t need = uint64_t{n} + 1;
  if (*text == nullptr) {
    *text = static_cast<char*>(ut_TryCalloc(static_cast<size_t>(need), 1));
    if (*text == nullptr) return 0;
  }
  (*text)[n] = '\0';
  // The terminator is written first, so it stands even if this read fails. A text of 5 characters
  // takes 6 bytes in memory and 8 in the stream, after the length word.
  if (!xdr_opaque(x, *text, n)) return 0;
  return 1;
}

bool_t xdr_wrapstring(XDR* x, char** text) {
  return xdr_string(x, text, XDR_MAXTEXT);
}

bool_t xdr_array(XDR* x, char** array, uint32_t* count, uint32_t maxsize, uint32_t elsize,
                 xdrproc_t elproc) {
  const uint32_t bound = std::min(maxsize, XDR_MAXARRAY);
  // Freeing relies on the *count left by decoding to know how many elements to release, so it must
  // not change in between.
  uint32_t n = x->x_op == XDR_DECODE ? 0 : *count;
  if (x->x_op != XDR_FREE) {
    if (!xdrWord(x, &n)) return 0;
    if (n > bound) return 0;
    // Set before the elements are decoded: if one fails, the free pass still covers all n, and
    // those not reached are zero in a freshly allocated block.
    if (x->x_op == XDR_DECODE) *count = n;
  }
  const uint64_t total = uint64_t{n} * elsize;  // both 32-bit: fits in 64 bits
  char* base = *array;
  if (base == nullptr) {
    if (x->x_op == XDR_FREE) return 1;
    // A null array can be encoded only as an empty one; its zero count is already written.
    if (x->x_op == XDR_ENCODE) return n == 0;
    if (n == 0) return 1;
    // Bounds the product as well as the count: 65535 elements of 4096 bytes (268431360) fit under
    // XDR_MAXBLOCK, while 4097 bytes each do not.
    if (elsize == 0 || total > XDR_MAXBLOCK) return 0;
    base = static_cast<char*>(ut_TryCalloc(n, elsize));
    if (base == nullptr) {
      *count = 0;
      return 0;
    }
    *array = base;
  }
  bool_t ok = 1;
  for (uint32_t i = 0; i < n && ok; ++i) ok = elproc(x, base + uint64_t{i} * elsize);
  // The block goes last because the element routines above still read it to release what each
  // element owns.
  if (x->x_op == XDR_FREE) {
    ut_Free(*array);
    *array = nullptr;
  }
  return ok;
}

// Allocates and releases nothing itself; in free mode the element routine runs on each element,
// and `base` stays the caller's.
bool_t xdr_vector(XDR* x, char* base, uint32_t nelem, uint32_t elsize, xdrproc_t elproc) {
  for (uint32_t i = 0; i < nelem; ++i)
    if (!elproc(x, base + uint64_t{i} * elsize)) return 0;
  return 1;
}

bool_t xdr_reference(XDR* x, char** object, uint32_t size, xdrproc_t proc) {
  char* p = *object;
  if (p == nullptr) {
    switch (x->x_op) {
      case XDR_FREE:
        return 1;
      case XDR_ENCODE:
        return 0;
      case XDR_DECODE:
        // A size of 0 still asks for one byte, so a null result means that the allocation failed.
        p = static_cast<char*>(ut_TryCalloc(size ? size : 1, 1));
        if (p == nullptr) return 0;
        *object = p;
        break;
    }
  }
  // *object already holds a new record here, so one that fails halfway can still be reached by the
  // free pass.
  const bool_t ok = proc(x, p);
  if (x->x_op == XDR_FREE) {
    ut_Free(p);
    *object = nullptr;
  }
  return ok;
}

bool_t xdr_pointer(XDR* x, char** object, uint32_t size, xdrproc_t proc) {
  bool_t present = *object != nullptr;
  // Freeing has no "present" word to consult; the pointer alone decides, and xdr_reference accepts
  // null.
  if (x->x_op == XDR_FREE) return xdr_reference(x, object, size, proc);
  if (!xdr_bool(x, &present)) return 0;
  // Decoding "absent" leaves *object as it is (null for a fresh or freed record).
  if (!present) return 1;
  return xdr_reference(x, object, size, proc);
}

bool_t xdr_union(XDR* x, int32_t* discriminant, char* arm, const xdr_discrim* choices,
                 xdrproc_t dfault) {
  // In free mode this leaves the discriminant as it is, so the stored value picks the arm to
  // release and must still match what was decoded.
  if (!xdr_enum(x, discriminant)) return 0;
  // A null table is allowed and goes straight to `dfault`; with duplicate values the first entry
  // wins.
  for (const xdr_discrim* c = choices; c && c->proc; ++c)
    if (c->value == *discriminant) return c->proc(x, arm);
  return dfault ? dfault(x, arm) : 0;
}

void xdr_free(xdrproc_t proc, void* object) {
  // This stream has no operation table, so a routine run in free mode must not call stream
  // operations such as xdr_getpos; the primitives above return before using x_ops.
  XDR x;
  x.x_op = XDR_FREE;
  proc(&x, object);
}

}  // namespace vtr
