// xdr_records_cstring.cpp - the protocol's own text form and the handle word (prefix
// xdr_; declared in xdr_records.h).
//
// Kept in an object file of its own: these two routines are all that the broker's records
// need of the agent records, and a program may link an equivalent stand-in of them.
//
// xdr_cstring: a word holding the 16-bit count n, 0 for a null text, else length + 1;
// when n > 1 the n - 1 characters follow, padded to a word. Decoding allocates n bytes
// (characters and a NUL) with the non-exiting allocator; a count above 65535 fails, and so
// does encoding a text of more than AGENT_MAX_CSTRING characters. xdr_secret is the same
// form for a password: its free pass wipes the text before it releases it.
#include <cstring>

#include "util/alloc.h"
#include "wire/xdr_records.h"

namespace vtr {

bool_t xdr_cstring(XDR* xdrs, char** text) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      ut_Free(*text);
      *text = nullptr;
      return 1;
    case XDR_ENCODE: {
      uint32_t n = 0;
      size_t length = 0;
      if (*text) {
        length = std::strlen(*text);
        if (length > AGENT_MAX_CSTRING) return 0;
        n = static_cast<uint32_t>(length) + 1;
      }
      if (!xdr_u_int(xdrs, &n)) return 0;
      return length == 0 ? 1 : xdr_opaque(xdrs, *text, static_cast<uint32_t>(length));
    }
    case XDR_DECODE: {
      uint32_t n = 0;
      if (!xdr_u_int(xdrs, &n)) return 0;
      if (n > AGENT_MAX_CSTRING + 1) return 0;
      if (n == 0) {
        *text = nullptr;
        return 1;
      }
      auto* block = static_cast<char*>(ut_TryCalloc(n, 1));
      if (!block) return 0;
      *text = block;  // owned from here on: the free pass releases it after a failure
      return n == 1 ? 1 : xdr_opaque(xdrs, block, n - 1);
    }
  }
  return 0;
}

bool_t xdr_secret(XDR* xdrs, char** text) {
  if (xdrs->x_op == XDR_FREE) ut_WipeText(*text);
  return xdr_cstring(xdrs, text);
}

bool_t xdr_Handle(XDR* xdrs, uint32_t* handle) {
  return xdr_u_int(xdrs, handle) ? 1 : 0;
}

}  // namespace vtr
