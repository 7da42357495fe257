// xdr_cstring.cpp - the protocol's text form and handle word (see xdr_cstring.h).
#include "broker/xdr_cstring.h"

#include <cstring>

#include "util/alloc.h"

namespace vtr {

bool_t xdr_cstring(XDR* xdrs, char** text) {
  switch (xdrs->x_op) {
    case XDR_FREE:
      ut_Free(*text);
      *text = nullptr;
      return 1;
    case XDR_ENCODE: {
      uint32_t n = 0;
      size_t len = 0;
      if (*text != nullptr) {
        len = std::strlen(*text);
        if (len > XDR_CSTRING_MAX) return 0;
        n = uint32_t(len) + 1;
      }
      if (!xdr_u_int(xdrs, &n)) return 0;
      return len == 0 ? 1 : xdr_opaque(xdrs, *text, uint32_t(len));
    }
    case XDR_DECODE: {
      uint32_t n;
      if (!xdr_u_int(xdrs, &n)) return 0;
      if (n > XDR_CSTRING_MAX + 1) return 0;
      if (n == 0) {
        *text = nullptr;
        return 1;
      }
      char* block = static_cast<char*>(ut_TryCalloc(n, 1));
      if (block == nullptr) return 0;
      *text = block;  // owned from here on, so the free pass releases it after a failure
      return n == 1 ? 1 : xdr_opaque(xdrs, block, n - 1);
    }
  }
  return 0;
}

bool_t xdr_Handle(XDR* xdrs, uint32_t* handle) {
  return xdr_u_int(xdrs, handle);
}

}  // namespace vtr
