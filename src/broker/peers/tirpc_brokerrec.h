/* tirpc_brokerrec.h - an independent coder of the broker's version-1 records, built on
 * libtirpc's XDR primitives only (none of this system's code).
 *
 * Shared by the peers that speak the broker's program: vtr_tirpc_brokerrec (decodes and
 * re-encodes records) and the libtirpc client of the broker's system tests. Every routine
 * is static inline, so a program that uses only some of them builds without warnings.
 * Texts are the protocol's own form: a word n, 0 for a null text, else length + 1, then
 * the characters padded to a word (at most 65535). */
#ifndef VTR_TIRPC_BROKERREC_H
#define VTR_TIRPC_BROKERREC_H
#include <rpc/rpc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static inline bool_t cstring(XDR* x, char** s) {
  u_int n = 0, len = 0;
  if (x->x_op == XDR_ENCODE) {
    if (*s) {
      len = (u_int)strlen(*s);
      n = len + 1;
    }
    if (!xdr_u_int(x, &n)) return FALSE;
    return len == 0 ? TRUE : xdr_opaque(x, *s, len);
  }
  if (x->x_op == XDR_DECODE) {
    if (!xdr_u_int(x, &n) || n > 65535) return FALSE;
    if (n == 0) {
      *s = NULL;
      return TRUE;
    }
    *s = calloc(n, 1);
    if (!*s) return FALSE;
    return n == 1 ? TRUE : xdr_opaque(x, *s, n - 1);
  }
  free(*s);
  *s = NULL;
  return TRUE;
}

struct request {
  char *domain, *database, *connectopts, *serveropts, *user, *password;
  bool_t readonly;
  int32_t marker;
  char *opsys, *application, *machine;
  int32_t pid;
};
static inline bool_t x_request(XDR* x, struct request* r) {
  return cstring(x, &r->domain) && cstring(x, &r->database) && cstring(x, &r->connectopts) &&
         cstring(x, &r->serveropts) && cstring(x, &r->user) && cstring(x, &r->password) &&
         xdr_bool(x, &r->readonly) && xdr_int32_t(x, &r->marker) && cstring(x, &r->opsys) &&
         cstring(x, &r->application) && cstring(x, &r->machine) && xdr_int32_t(x, &r->pid);
}

struct reply {
  int32_t status;
  char* message;
  u_short port;
  uint32_t conn, id;
  bool_t readonly;
};
static inline bool_t x_reply(XDR* x, struct reply* r) {
  return xdr_int32_t(x, &r->status) && cstring(x, &r->message) && xdr_u_short(x, &r->port) &&
         xdr_uint32_t(x, &r->conn) && xdr_uint32_t(x, &r->id) && xdr_bool(x, &r->readonly);
}

struct logline {
  short level;
  char* text;
};
static inline bool_t x_logline(XDR* x, struct logline* r) {
  return xdr_short(x, &r->level) && cstring(x, &r->text);
}

struct control {
  int kind;
  int32_t a;       /* selector or target */
  u_short b;       /* flags or opcode */
  char* user;      /* kind 2 */
  char raw[512];   /* other kinds */
};
static inline bool_t x_control(XDR* x, struct control* r) {
  if (!xdr_int(x, &r->kind)) return FALSE;
  if (r->kind == 1) return xdr_int32_t(x, &r->a) && xdr_u_short(x, &r->b);
  if (r->kind == 2) return xdr_int32_t(x, &r->a) && xdr_u_short(x, &r->b) && cstring(x, &r->user);
  return xdr_vector(x, r->raw, 512, sizeof(char), (xdrproc_t)xdr_char);
}

struct conninfo {
  int32_t id;
  char* t[7];
  int32_t pid;
  short ro;
  uint32_t when;
};
static inline bool_t x_conninfo(XDR* x, struct conninfo* c) {
  int i;
  if (!xdr_int32_t(x, &c->id)) return FALSE;
  for (i = 0; i < 7; i++)
    if (!cstring(x, &c->t[i])) return FALSE;
  return xdr_int32_t(x, &c->pid) && xdr_short(x, &c->ro) && xdr_uint32_t(x, &c->when);
}

struct agentinfo {
  int32_t id;
  char* section;
  int32_t pid;
  u_short count, udp, tcp, spx;
  u_int nconn;
  struct conninfo* conns;
};
static inline bool_t x_agentinfo(XDR* x, struct agentinfo* a) {
  return xdr_int32_t(x, &a->id) && cstring(x, &a->section) && xdr_int32_t(x, &a->pid) &&
         xdr_u_short(x, &a->count) && xdr_u_short(x, &a->udp) && xdr_u_short(x, &a->tcp) &&
         xdr_u_short(x, &a->spx) &&
         xdr_array(x, (char**)&a->conns, &a->nconn, 65535, sizeof(struct conninfo),
                   (xdrproc_t)x_conninfo);
}

struct controlreply {
  int kind;
  int status;
  u_int nagents;
  struct agentinfo* agents;
  char* message;
  int32_t reserved;
  short rshort;
  char raw[512];
};
static inline bool_t x_controlreply(XDR* x, struct controlreply* r) {
  if (!xdr_int(x, &r->kind)) return FALSE;
  if (r->kind == 1)
    return xdr_int(x, &r->status) &&
           xdr_array(x, (char**)&r->agents, &r->nagents, 65535, sizeof(struct agentinfo),
                     (xdrproc_t)x_agentinfo) &&
           cstring(x, &r->message) && xdr_int32_t(x, &r->reserved);
  if (r->kind == 2) return xdr_int(x, &r->status) && xdr_short(x, &r->rshort) && cstring(x, &r->message);
  return xdr_vector(x, r->raw, 512, sizeof(char), (xdrproc_t)xdr_char);
}

#endif /* VTR_TIRPC_BROKERREC_H */
