/* tirpc_server.c - the test program served by libtirpc, as an independent peer.
 *
 * Usage: vtr_tirpc_server. Serves TESTPROG version TESTVERS_LOW on a UDP and a TCP socket of
 * 127.0.0.1 with ports the system picks, prints "udp=PORT tcp=PORT" on one line, and serves
 * until it is killed. Never registers with a portmapper.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testprog_tirpc.h"

/* libtirpc keeps some allocations until exit; they are not this system's to find. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
  return "detect_leaks=0";
}

static int BoundSocket(int type) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  int s = socket(AF_INET, type, 0);
  if (s < 0) return -1;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, (struct sockaddr*)&a, sizeof a) != 0) return -1;
  if (type == SOCK_STREAM && listen(s, 8) != 0) return -1;
  getsockname(s, (struct sockaddr*)&a, &len);
  return s;
}

static int PortOf(int s) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  getsockname(s, (struct sockaddr*)&a, &len);
  return ntohs(a.sin_port);
}

static void Dispatch(struct svc_req* rq, SVCXPRT* xprt) {
  switch (rq->rq_proc) {
    case TESTPROC_NULL:
      svc_sendreply(xprt, (xdrproc_t)xdr_void, NULL);
      return;
    case TESTPROC_ECHO: {
      char* text = NULL;
      if (!svc_getargs(xprt, (xdrproc_t)xdr_wrapstring, (caddr_t)&text)) {
        svcerr_decode(xprt);
        return;
      }
      svc_sendreply(xprt, (xdrproc_t)xdr_wrapstring, (caddr_t)&text);
      svc_freeargs(xprt, (xdrproc_t)xdr_wrapstring, (caddr_t)&text);
      return;
    }
    case TESTPROC_ADD: {
      struct Pair p = {0, 0};
      int sum;
      if (!svc_getargs(xprt, (xdrproc_t)xdr_pair, (caddr_t)&p)) {
        svcerr_decode(xprt);
        return;
      }
      sum = p.a + p.b;
      svc_sendreply(xprt, (xdrproc_t)xdr_int, (caddr_t)&sum);
      return;
    }
    case TESTPROC_BLOB: {
      u_int n = 0, i;
      struct Blob b;
      if (!svc_getargs(xprt, (xdrproc_t)xdr_u_int, (caddr_t)&n) || n > TESTPROC_MAXBLOB) {
        svcerr_decode(xprt);
        return;
      }
      b.len = n;
      b.data = malloc(n ? n : 1);
      for (i = 0; i < n; ++i) b.data[i] = (char)(i * 7 % 251);
      svc_sendreply(xprt, (xdrproc_t)xdr_blob, (caddr_t)&b);
      free(b.data);
      return;
    }
    default:
      svcerr_noproc(xprt);
  }
}

int main(void) {
  int us = BoundSocket(SOCK_DGRAM), ts = BoundSocket(SOCK_STREAM);
  SVCXPRT *u, *t;
  if (us < 0 || ts < 0) {
    perror("socket");
    return 1;
  }
  u = svcudp_create(us);
  t = svctcp_create(ts, 0, 0);
  if (!u || !t || !svc_register(u, TESTPROG, TESTVERS_LOW, Dispatch, 0) ||
      !svc_register(t, TESTPROG, TESTVERS_LOW, Dispatch, 0)) {
    fprintf(stderr, "cannot register\n");
    return 1;
  }
  printf("udp=%d tcp=%d\n", PortOf(us), PortOf(ts));
  fflush(stdout);
  svc_run();
  return 1;
}
