/* tirpc_client.c - calls of the test program through libtirpc, as an independent peer.
 *
 * Usage: vtr_tirpc_client udp|tcp PORT VERSION PROC [ARG] [unix]
 *   PROC null, echo TEXT, add "A B", blob N, peer, or a number (no arguments).
 * Calls 127.0.0.1:PORT directly (no portmapper), with AUTH_UNIX when "unix" is given. Prints
 * the result on one line ("ok ..." or the client's error text) and exits with the call
 * status (0 success). The call time-out is CALL_TIMEOUT_SEC, or TIRPC_CLIENT_TIMEOUT seconds.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "testprog_tirpc.h"

/* libtirpc keeps some allocations until exit; they are not this system's to find. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
  return "detect_leaks=0";
}

#define CALL_TIMEOUT_SEC 10

int main(int argc, char** argv) {
  struct sockaddr_in a;
  struct timeval tv = {CALL_TIMEOUT_SEC, 0};
  int sock = RPC_ANYSOCK;
  CLIENT* cl;
  enum clnt_stat st;
  const char* proc;
  const char* arg;
  unsigned vers;
  if (getenv("TIRPC_CLIENT_TIMEOUT")) tv.tv_sec = atoi(getenv("TIRPC_CLIENT_TIMEOUT"));
  if (argc < 5) {
    fprintf(stderr, "usage: %s udp|tcp PORT VERSION PROC [ARG] [unix]\n", argv[0]);
    return 100;
  }
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((unsigned short)atoi(argv[2]));
  vers = (unsigned)atoi(argv[3]);
  proc = argv[4];
  arg = argc > 5 ? argv[5] : "";
  if (strcmp(argv[1], "udp") == 0) {
    struct timeval retry = {1, 0};
    cl = clntudp_create(&a, TESTPROG, vers, retry, &sock);
  } else {
    cl = clnttcp_create(&a, TESTPROG, vers, &sock, 0, 0);
  }
  if (!cl) {
    printf("%s\n", clnt_spcreateerror("create"));
    return 101;
  }
  if (argc > 6 ? strcmp(argv[6], "unix") == 0 : strcmp(arg, "unix") == 0) {
    auth_destroy(cl->cl_auth);
    cl->cl_auth = authunix_create_default();
  }
  if (strcmp(proc, "null") == 0) {
    st = clnt_call(cl, TESTPROC_NULL, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, tv);
    if (st == RPC_SUCCESS) printf("ok null\n");
  } else if (strcmp(proc, "echo") == 0) {
    char* in = (char*)arg;
    char* out = NULL;
    st = clnt_call(cl, TESTPROC_ECHO, (xdrproc_t)xdr_wrapstring, (caddr_t)&in,
                   (xdrproc_t)xdr_wrapstring, (caddr_t)&out, tv);
    if (st == RPC_SUCCESS) printf("ok %s\n", out);
    clnt_freeres(cl, (xdrproc_t)xdr_wrapstring, (caddr_t)&out);
  } else if (strcmp(proc, "add") == 0) {
    struct Pair p = {0, 0};
    int sum = 0;
    sscanf(arg, "%d %d", &p.a, &p.b);
    st = clnt_call(cl, TESTPROC_ADD, (xdrproc_t)xdr_pair, (caddr_t)&p, (xdrproc_t)xdr_int,
                   (caddr_t)&sum, tv);
    if (st == RPC_SUCCESS) printf("ok %d\n", sum);
  } else if (strcmp(proc, "blob") == 0) {
    u_int n = (u_int)strtoul(arg, NULL, 10), i, bad = 0;
    struct Blob b = {0, NULL};
    st = clnt_call(cl, TESTPROC_BLOB, (xdrproc_t)xdr_u_int, (caddr_t)&n, (xdrproc_t)xdr_blob,
                   (caddr_t)&b, tv);
    if (st == RPC_SUCCESS) {
      for (i = 0; i < b.len; ++i)
        if (b.data[i] != (char)(i * 7 % 251)) ++bad;
      printf("ok %u bytes, %u wrong\n", b.len, bad);
    }
    clnt_freeres(cl, (xdrproc_t)xdr_blob, (caddr_t)&b);
  } else if (strcmp(proc, "peer") == 0) {
    int v = 0;
    st = clnt_call(cl, TESTPROC_PEER, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_int, (caddr_t)&v,
                   tv);
    if (st == RPC_SUCCESS) printf("ok %d\n", v);
  } else {
    st = clnt_call(cl, (u_long)strtoul(proc, NULL, 10), (xdrproc_t)xdr_void, NULL,
                   (xdrproc_t)xdr_void, NULL, tv);
    if (st == RPC_SUCCESS) printf("ok\n");
  }
  if (st != RPC_SUCCESS) printf("%s\n", clnt_sperror(cl, "call"));
  /* The client handle does not own its credentials: release them first. */
  if (cl->cl_auth) auth_destroy(cl->cl_auth);
  clnt_destroy(cl);
  return (int)st;
}
