/* testprog_tirpc.h - the argument and result types of the test program (testprog.h) with
 * their XDR routines, for the libtirpc peer server and client (C, libtirpc only). */
#ifndef VTR_RPC_PEERS_TESTPROG_TIRPC_H
#define VTR_RPC_PEERS_TESTPROG_TIRPC_H

#include <rpc/rpc.h>

#include "testprog.h"

/* The arguments of TESTPROC_ADD. */
struct Pair {
  int a, b;
};
static bool_t xdr_pair(XDR* x, struct Pair* p) {
  return xdr_int(x, &p->a) && xdr_int(x, &p->b);
}

/* The result of TESTPROC_BLOB. */
struct Blob {
  u_int len;
  char* data;
};
static bool_t xdr_blob(XDR* x, struct Blob* b) {
  return xdr_bytes(x, &b->data, &b->len, TESTPROC_MAXBLOB);
}

#endif
