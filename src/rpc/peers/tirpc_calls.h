/* tirpc_calls.h - call helpers shared by the libtirpc test clients of the agent and the
 * broker (C, libtirpc only). Each call prints "what: " and, on failure, the status text
 * without its "RPC: " prefix; `must` also counts the failure in g_failures, which the
 * client's exit status reports. The including file defines CALL_TIMEOUT_SEC first. */
#ifndef VTR_TIRPC_CALLS_H
#define VTR_TIRPC_CALLS_H

#include <rpc/rpc.h>
#include <stdio.h>
#include <string.h>

static int g_failures = 0;

static int call(CLIENT* cl, const char* what, u_long proc, xdrproc_t xargs, void* args,
                xdrproc_t xres, void* res) {
  struct timeval tv = {CALL_TIMEOUT_SEC, 0};
  enum clnt_stat st = clnt_call(cl, proc, xargs, (caddr_t)args, xres, (caddr_t)res, tv);
  printf("%s: ", what);
  if (st != RPC_SUCCESS) {
    const char* text = clnt_sperrno(st);
    if (strncmp(text, "RPC: ", 5) == 0) text += 5;
    printf("%s\n", text);
    return 0;
  }
  return 1;
}

/* A call that must succeed. */
static int must(CLIENT* cl, const char* what, u_long proc, xdrproc_t xargs, void* args,
                xdrproc_t xres, void* res) {
  if (call(cl, what, proc, xargs, args, xres, res)) return 1;
  g_failures++;
  return 0;
}

#endif
