// testprog_xdr.h - the argument and result types of the test program (testprog.h) with their
// XDR routines, as this system's test server and the peer tests code them.
#pragma once
#include <cstdint>

#include "rpc/peers/testprog.h"
#include "rpc/xdr.h"

namespace vtr::testprog {

// The arguments of TESTPROC_ADD.
struct Pair {
  int32_t a = 0;
  int32_t b = 0;
};
inline bool_t xdr_pair(XDR* x, Pair* p) {
  return xdr_int(x, &p->a) && xdr_int(x, &p->b);
}

// The result of TESTPROC_BLOB.
struct Blob {
  uint32_t len = 0;
  char* data = nullptr;
};
inline bool_t xdr_blob(XDR* x, Blob* b) {
  return xdr_bytes(x, &b->data, &b->len, TESTPROC_MAXBLOB);
}

}  // namespace vtr::testprog
