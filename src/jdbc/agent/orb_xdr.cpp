// orb_xdr.cpp - the scrambled strings, records and arrays of program 300273 (see
// orb_xdr.h).
#include "jdbc/agent/orb_xdr.h"

#include <cstring>

#include "util/alloc.h"
#include "wire/xdr_records.h"

namespace vtr {
namespace {

// Converts call data between memory and the wire, each routine serving encode, decode and free
// according to the stream's x_op. Text passes through a byte scramble between the caller's plain
// copy and the transmitted copy; records are built from such texts plus plain words, and the array
// routines share one template that runs an element routine over pointer slots. A decode that fails
// partway returns 0 and leaves what it has built in place, so the caller must follow it with a
// free pass over the same object.
constexpr uint32_t kM = kOrbScrambleModulus;

// Adds a plain byte, taken as a signed 8-bit value, to the running sum (mod 2^32).
uint32_t AddSigned(uint32_t s, unsigned char plain) {
  // Bytes from 128 up lower the sum: 200 counts as -56, so a sum of 10 wraps to 2^32 - 46. Both
  // directions must share this rule or they drift apart after the first such byte.
  return s + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(plain)));
}

// The array of `T*` slots of a decode grows by doubling; new slots are null.
template <typename T>
bool Grow(T*** items, uint32_t* capacity, uint32_t need) {
  if (need <= *capacity) return true;
  uint32_t grown = *capacity ? *capacity * 2 : 8;
  // Capacities run 8, 16, 32 and so on; the doubling to 65536 is cut to 65535, which still covers
  // any need because the caller has already bounded the count.
  if (grown < need) grown = need;
  if (grown > XDR_MAXARRAY) grown = XDR_MAXARRAY;
  auto* more = static_cast<T**>(ut_TryRealloc(*items, size_t{grown} * sizeof(T*)));
  // On failure the old array and capacity stay as they were, so the slots already filled can still
  // be freed.
  if (!more) return false;
  std::memset(more + *capacity, 0, size_t{grown - *capacity} * sizeof(T*));
  *items = more;
  *capacity = grown;
  return true;
}

// A counted array of owned element pointers: count, then each element through `element`
// (which encodes, decodes into an empty slot, or frees a slot).
template <typename T, typename Element>
bool_t XdrPointerArray(XDR* xdrs, uint32_t* count, T*** items, Element element) {
  switch (xdrs->x_op) {
    case XDR_FREE: {
      if (*items)
        for (uint32_t i = 0; i < *count; ++i) element(xdrs, &(*items)[i]);
      // Clearing the pointer and the count afterwards makes a second free pass find no elements.
      ut_Free(*items);
      *items = nullptr;
      *count = 0;
      return 1;
    }
    case XDR_ENCODE: {
      // Checked before the count goes out, so a bad array writes nothing at all.
      if (*count > XDR_MAXARRAY || (*count > 0 && !*items)) return 0;
      uint32_t n = *count;
      if (!xdr_u_int(xdrs, &n)) return 0;
      for (uint32_t i = 0; i < n; ++i)
        if (!element(xdrs, &(*items)[i])) return 0;
      return 1;
    }
    case XDR_DECODE: {
      *count = 0;
      *items = nullptr;
      uint32_t n = 0;
      if (!xdr_u_int(xdrs, &n) || n > XDR_MAXARRAY) return 0;
      uint32_t capacity = 0;
      for (uint32_t i = 0; i < n; ++i) {
        if (!Grow(items, &capacity, i + 1)) return 0;
        *count = i + 1;  // the slot being decoded is covered by the free pass
        if (!element(xdrs, &(*items)[i])) return 0;
      }
      return 1;
    }
  }
  return 0;
}

}  // namespace

// --- scramble ---------------------------------------------------------------------------

void orb_Scramble(const unsigned char* plain, size_t n, unsigned char* out) {
  uint32_t s = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    // The product must wrap at 32 bits before the modulus. 2^32 leaves remainder 1 modulo 255, so
    // a wider type would give other shifts once the product overflows.
    const uint32_t shift = static_cast<uint32_t>(s * static_cast<uint32_t>(i + 1)) % kM;
    // For "ab", s starts at 2: 'a' (97) gives (96 + 2) % 255 + 1 = 99, stored last. Then s = 99,
    // the shift is 198, and 'b' (98) gives (97 + 198) % 255 + 1 = 41, stored first.
    out[n - 1 - i] = static_cast<unsigned char>(((plain[i] - 1u) + shift) % kM + 1u);
    s = AddSigned(s, plain[i]);
  }
}

void orb_Unscramble(const unsigned char* scrambled, size_t n, unsigned char* out) {
  uint32_t s = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t shift = static_cast<int32_t>(static_cast<uint32_t>(s * static_cast<uint32_t>(i + 1)) % kM);
    int32_t v = static_cast<int32_t>(scrambled[n - 1 - i]) - 1 - shift;
    // Both terms lie in 0 to 254, so the difference is at least -254 and one addition brings it
    // back into range. In the "ab" example, 41 - 1 - 198 = -158 becomes 97, hence 'b'.
    if (v < 0) v += static_cast<int32_t>(kM);
    out[i] = static_cast<unsigned char>(v + 1);
    // The sum runs over plain bytes, so it needs the byte just recovered; this forces decoding
    // from the end of the scrambled text forwards.
    s = AddSigned(s, out[i]);
  }
}

std::string orb_ScrambleText(const std::string& plain) {
  // A separate buffer is needed because output is written from the far end and would overwrite
  // input not yet read.
  std::string out(plain.size(), '\0');
  orb_Scramble(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
               reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::string orb_UnscrambleText(const std::string& scrambled) {
  std::string out(scrambled.size(), '\0');
  orb_Unscramble(reinterpret_cast<const unsigned char*>(scrambled.data()), scrambled.size(),
                 reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// --- strings ----------------------------------------------------------------------------

bool_t orb_XdrString(XDR* xdrs, char** text) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      return xdr_cstring(xdrs, text);
    case XDR_ENCODE: {
      const size_t n = *text ? std::strlen(*text) : 0;
      if (n > kOrbMaxText) return 0;
      char* scratch = nullptr;
      if (n > 0) {
        // The extra zeroed byte terminates the scrambled copy; the caller's text is left
        // unchanged.
        scratch = static_cast<char*>(ut_TryCalloc(n + 1, 1));
        if (!scratch) return 0;
        orb_Scramble(reinterpret_cast<const unsigned char*>(*text), n,
                     reinterpret_cast<unsigned char*>(scratch));
      }
      bool_t ok = xdr_cstring(xdrs, &scratch);
      ut_Free(scratch);
      return ok;
    }
    case XDR_DECODE: {
      *text = nullptr;
      char* received = nullptr;
      // A failed read may already have allocated the buffer, so it is released here and *text
      // stays null.
      if (!xdr_cstring(xdrs, &received)) {
        ut_Free(received);
        return 0;
      }
      const size_t n = received ? std::strlen(received) : 0;
      if (n == 0) {  // absent and empty arrive alike
        ut_Free(received);
        return 1;
      }
      auto* plain = static_cast<char*>(ut_TryCalloc(n + 1, 1));
      if (plain)
        orb_Unscramble(reinterpret_cast<const unsigned char*>(received), n,
                       reinterpret_cast<unsigned char*>(plain));
      ut_Free(received);
      *text = plain;
      // Null here means the allocation failed, since empty text has already returned 1; the
      // received copy is freed either way.
      return plain ? 1 : 0;
    }
  }
  return 0;
}

// --- records ----------------------------------------------------------------------------

bool_t xdr_Parameter(XDR* xdrs, Parameter* p) {
  // The chain stops at the first item that fails, leaving later fields untouched.
  return orb_XdrString(xdrs, &p->value) && xdr_long(xdrs, &p->sqlType) &&
         xdr_long(xdrs, &p->scale) && xdr_long(xdrs, &p->isOutput);
}

bool_t xdr_ColDesc(XDR* xdrs, ColDesc* c) {
  if (xdrs->x_op == XDR_FREE) {  // the texts only: every one of them, whatever decoded
    for (char** t : {&c->label, &c->catalogName, &c->schemaName, &c->tableName,
                     &c->columnName, &c->typeName})
      orb_XdrString(xdrs, t);
    return 1;
  }
  // The order of this chain is the wire order. Text pointers after a failed item keep their
  // earlier values, yet the free branch releases all six, so a record must start with null texts
  // before it is decoded.
  return orb_XdrString(xdrs, &c->label) && orb_XdrString(xdrs, &c->catalogName) &&
         orb_XdrString(xdrs, &c->schemaName) && orb_XdrString(xdrs, &c->tableName) &&
         orb_XdrString(xdrs, &c->columnName) && orb_XdrString(xdrs, &c->typeName) &&
         xdr_short(xdrs, &c->sqlType) && xdr_long(xdrs, &c->precision) &&
         xdr_short(xdrs, &c->scale) && xdr_long(xdrs, &c->displaySize) &&
         xdr_short(xdrs, &c->reserved1) && xdr_long(xdrs, &c->reserved2) &&
         xdr_short(xdrs, &c->nullable) && xdr_short(xdrs, &c->updatable) &&
         xdr_bool(xdrs, &c->autoIncrement) && xdr_bool(xdrs, &c->caseSensitive) &&
         xdr_bool(xdrs, &c->searchable) && xdr_bool(xdrs, &c->currency) &&
         xdr_bool(xdrs, &c->isSigned);
}

// --- arrays -----------------------------------------------------------------------------

bool_t orb_XdrTextArray(XDR* xdrs, OrbTextArray* a) {
  return XdrPointerArray(xdrs, &a->count, &a->items,
                         [](XDR* x, char** slot) { return orb_XdrString(x, slot); });
}

bool_t orb_XdrParamArray(XDR* xdrs, OrbParamArray* a) {
  return XdrPointerArray(xdrs, &a->count, &a->items, [](XDR* x, Parameter** slot) {
    // A null slot travels as an absent record and comes back null, so positions in the array are
    // kept.
    return xdr_pointer(x, reinterpret_cast<char**>(slot), sizeof(Parameter),
                       XdrProc<xdr_Parameter>);
  });
}

bool_t orb_XdrColDescArray(XDR* xdrs, OrbColDescArray* a) {
  return XdrPointerArray(xdrs, &a->count, &a->items, [](XDR* x, ColDesc** slot) {
    return xdr_pointer(x, reinterpret_cast<char**>(slot), sizeof(ColDesc),
                       XdrProc<xdr_ColDesc>);
  });
}

}  // namespace vtr
