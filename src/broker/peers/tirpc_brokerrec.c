/* tirpc_brokerrec.c - an independent coder of the broker's version-1 records.
 *
 * Built on libtirpc's XDR primitives only (none of this system's code). Usage:
 *   vtr_tirpc_brokerrec RECORD < hex
 * reads the hex form of one encoded record from standard input, decodes it with its own
 * routines, and prints one line with the decoded fields ("field=value", a null text as
 * "(null)") and one line with the hex form of the record encoded again. RECORD is one of
 * request, reply, logline, control, controlreply. Exit status 2 when decoding fails. The
 * coder itself is in tirpc_brokerrec.h. */
#include <rpc/rpc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tirpc_brokerrec.h"

static const char* S(const char* s) { return s ? s : "(null)"; }

static void dump(const char* which, void* obj) {
  if (!strcmp(which, "request")) {
    struct request* r = obj;
    printf("domain=%s database=%s connectopts=%s serveropts=%s user=%s password=%s "
           "readonly=%d marker=%d opsys=%s application=%s machine=%s pid=%d\n",
           S(r->domain), S(r->database), S(r->connectopts), S(r->serveropts), S(r->user),
           S(r->password), (int)r->readonly, (int)r->marker, S(r->opsys), S(r->application),
           S(r->machine), (int)r->pid);
  } else if (!strcmp(which, "reply")) {
    struct reply* r = obj;
    printf("status=%d message=%s port=%u conn=%u id=%u readonly=%d\n", (int)r->status,
           S(r->message), (unsigned)r->port, (unsigned)r->conn, (unsigned)r->id, (int)r->readonly);
  } else if (!strcmp(which, "logline")) {
    struct logline* r = obj;
    printf("level=%d text=%s\n", r->level, S(r->text));
  } else if (!strcmp(which, "control")) {
    struct control* r = obj;
    if (r->kind == 1 || r->kind == 2)
      printf("kind=%d a=%d b=%u user=%s\n", r->kind, (int)r->a, (unsigned)r->b, S(r->user));
    else
      printf("kind=%d raw0=%d raw511=%d\n", r->kind, r->raw[0], r->raw[511]);
  } else {
    struct controlreply* r = obj;
    u_int i, j;
    printf("kind=%d", r->kind);
    if (r->kind == 1) {
      printf(" status=%d agents=%u", r->status, r->nagents);
      for (i = 0; i < r->nagents; i++) {
        struct agentinfo* a = &r->agents[i];
        printf(" [id=%d section=%s pid=%d count=%u ports=%u/%u/%u conns=%u", (int)a->id,
               S(a->section), (int)a->pid, a->count, a->udp, a->tcp, a->spx, a->nconn);
        for (j = 0; j < a->nconn; j++)
          printf(" (id=%d user=%s machine=%s ro=%d when=%u)", (int)a->conns[j].id,
                 S(a->conns[j].t[3]), S(a->conns[j].t[6]), a->conns[j].ro,
                 (unsigned)a->conns[j].when);
        printf("]");
      }
      printf(" message=%s", S(r->message));
    } else if (r->kind == 2) {
      printf(" status=%d message=%s", r->status, S(r->message));
    }
    printf("\n");
  }
}

int main(int argc, char** argv) {
  static char in[1 << 20], buf[1 << 20], out[1 << 20];
  static union {
    struct request a;
    struct reply b;
    struct logline c;
    struct control d;
    struct controlreply e;
  } obj;
  xdrproc_t proc;
  size_t n = 0, len, i;
  XDR x;
  int c;
  if (argc != 2) return 1;
  if (!strcmp(argv[1], "request")) proc = (xdrproc_t)x_request;
  else if (!strcmp(argv[1], "reply")) proc = (xdrproc_t)x_reply;
  else if (!strcmp(argv[1], "logline")) proc = (xdrproc_t)x_logline;
  else if (!strcmp(argv[1], "control")) proc = (xdrproc_t)x_control;
  else if (!strcmp(argv[1], "controlreply")) proc = (xdrproc_t)x_controlreply;
  else return 1;
  while ((c = getchar()) != EOF && n + 1 < sizeof in)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) in[n++] = (char)c;
  len = n / 2;
  for (i = 0; i < len; i++) {
    unsigned v;
    sscanf(in + 2 * i, "%2x", &v);
    buf[i] = (char)v;
  }
  xdrmem_create(&x, buf, (u_int)len, XDR_DECODE);
  if (!proc(&x, &obj, 0)) return 2;
  if (xdr_getpos(&x) != len) return 3; /* the whole input is the record */
  dump(argv[1], &obj);
  xdrmem_create(&x, out, sizeof out, XDR_ENCODE);
  if (!proc(&x, &obj, 0)) return 4;
  len = xdr_getpos(&x);
  for (i = 0; i < len; i++) printf("%02x", (unsigned char)out[i]);
  printf("\n");
  xdr_free(proc, (char*)&obj);
  return 0;
}
