// xdr_cstring.h - the protocol's own text form and the handle word (prefix xdr_).
//
// Stand-in until the agent protocol records provide these routines; the broker records
// are written against exactly this interface, so they move over unchanged.
//
// xdr_cstring: a word holding an unsigned 16-bit count n: 0 for a null pointer, otherwise
// the text's length + 1 (1 for an empty text); when n > 1 the n - 1 characters follow as
// opaque data padded to a multiple of 4. Decoding allocates n bytes (ut_TryCalloc, never
// the exiting allocator) for n > 0 and gives null for n = 0; a count word above 65535
// fails. Texts of more than XDR_CSTRING_MAX characters do not encode. Freeing releases the
// text (ut_Free) and nulls the pointer.
//
// xdr_Handle: a 32-bit handle as one word.
#pragma once
#include <cstdint>

#include "rpc/xdr.h"

namespace vtr {

constexpr uint32_t XDR_CSTRING_MAX = 65534;  // characters of one cstring

bool_t xdr_cstring(XDR* xdrs, char** text);
bool_t xdr_Handle(XDR* xdrs, uint32_t* handle);

}  // namespace vtr
