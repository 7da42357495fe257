/* tirpc_side.c - the libtirpc half of the XDR cross-check (prefix tp_).
 *
 * Encodes and decodes a fixed set of values, call and reply messages and records with
 * libtirpc's own routines, over plain byte buffers, so that the test beside it can compare
 * them with this system's encoding. Only this file sees the libtirpc headers. */
#include "tirpc_side.h"

#include <rpc/rpc.h>
#include <string.h>

/* Runs libtirpc's XDR routines over memory supplied by the caller and reports the outcome as a
   plain int. One helper carries the value set in both directions: x_op decides whether its
   variables are sources or targets, so encoder and decoder share one field order. The call and
   reply functions fill or unpack an rpc_msg around a memory stream. The record functions put a
   record stream on top of a small buffer struct instead, whose two callbacks take the place of a
   socket. */
static bool_t values(XDR* x, int check) {
  int i = -2;
  u_int u = 0xffffffffu;
  /* xdr_long puts 4 bytes on the wire even where long has 8, so the value must fit 32 bits. */
  long l = 0x01020304;
  quad_t h = 1;
  u_quad_t uh = 0x0102030405060708ull;
  short s = -1;
  u_short us = 0xabcd;
  char c = 'A';
  /* Any nonzero bool is encoded as 1: 7 goes out as 1, and the check after decoding expects 1. */
  bool_t b = 7;
  enum_t e = 5;
  float f = -2.5f;
  double d = 1.0;
  char op[5] = {'a', 'b', 'c', 'd', 'e'};
  char hi[] = "hi";
  /* A NULL pointer makes xdr_string allocate when decoding. The same holds for byp, arrp and ptr
     below, which is why all four are released at the end. */
  char* str = x->x_op == XDR_DECODE ? NULL : hi;
  char by[3] = {1, 2, 3};
  char* byp = x->x_op == XDR_DECODE ? NULL : by;
  u_int byn = 3;
  int arr[2] = {7, -1};
  char* arrp = x->x_op == XDR_DECODE ? NULL : (char*)arr;
  u_int arrn = 2;
  int nine = 9;
  char* ptr = x->x_op == XDR_DECODE ? NULL : (char*)&nine;
  char* nul = NULL;
  int ok;
  /* Wiped before decoding, so that a routine that stores nothing cannot pass the check on the
     starting value. */
  if (x->x_op == XDR_DECODE) {
    i = 0;
    u = 0;
    l = 0;
    h = 0;
    uh = 0;
    s = 0;
    us = 0;
    c = 0;
    b = 0;
    e = 0;
    f = 0;
    d = 0;
    memset(op, 0, sizeof op);
  }
  /* The order is the wire layout, and the chain stops at the first failure. A full run takes 108
     bytes: the 5 opaque bytes are padded to 8, "hi" takes 4 for its length and 4 padded, and the
     null pointer is a single 4-byte 0. */
  ok = xdr_int(x, &i) && xdr_u_int(x, &u) && xdr_long(x, &l) && xdr_hyper(x, &h) &&
       xdr_u_hyper(x, &uh) && xdr_short(x, &s) && xdr_u_short(x, &us) && xdr_char(x, &c) &&
       xdr_bool(x, &b) && xdr_enum(x, &e) && xdr_float(x, &f) && xdr_double(x, &d) &&
       xdr_opaque(x, op, 5) && xdr_string(x, &str, 10) && xdr_bytes(x, &byp, &byn, 10) &&
       xdr_array(x, &arrp, &arrn, 10, sizeof(int), (xdrproc_t)xdr_int) &&
       xdr_pointer(x, &ptr, sizeof(int), (xdrproc_t)xdr_int) &&
       xdr_pointer(x, &nul, sizeof(int), (xdrproc_t)xdr_int);
  if (ok && check) {
    ok = i == -2 && u == 0xffffffffu && l == 0x01020304 && h == 1 && uh == 0x0102030405060708ull &&
         s == -1 && us == 0xabcd && c == 'A' && b == 1 && e == 5 && f == -2.5f && d == 1.0 &&
         memcmp(op, "abcde", 5) == 0 && str && strcmp(str, "hi") == 0 && byn == 3 && byp &&
         byp[2] == 3 && arrn == 2 && arrp && ((int*)arrp)[1] == -1 && ptr && *(int*)ptr == 9 &&
         nul == NULL;
  }
  /* Also runs after a failed decode, when some pointers may still be NULL, which free accepts.
     xdr_free passes its routine two arguments, so the string needs xdr_wrapstring in place of the
     three-argument xdr_string. */
  if (x->x_op == XDR_DECODE) {
    xdr_free((xdrproc_t)xdr_wrapstring, (char*)&str);
    free(byp);
    free(arrp);
    free(ptr);
  }
  return ok;
}

int tp_encode_values(char* buf, unsigned cap) {
  XDR x;
  int n;
  xdrmem_create(&x, buf, cap, XDR_ENCODE);
  n = values(&x, 0) ? (int)xdr_getpos(&x) : -1;
  xdr_destroy(&x);
  return n;
}

int tp_decode_values(const char* buf, unsigned len) {
  XDR x;
  int ok;
  xdrmem_create(&x, (char*)buf, len, XDR_DECODE);
  /* The input must also be used up exactly; leftover bytes count as a failure. */
  ok = values(&x, 1) && xdr_getpos(&x) == len;
  xdr_destroy(&x);
  return ok;
}

int tp_encode_call(char* buf, unsigned cap, unsigned xid, unsigned prog, unsigned vers,
                   unsigned proc) {
  struct rpc_msg m;
  XDR x;
  AUTH* a = authnone_create();
  int n;
  memset(&m, 0, sizeof m);
  m.rm_xid = xid;
  m.rm_direction = CALL;
  m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  m.rm_call.cb_prog = prog;
  m.rm_call.cb_vers = vers;
  m.rm_call.cb_proc = proc;
  /* Both are the empty authenticator, a flavour and a zero length of 4 bytes each. With the six
     words before them the message has 40 bytes. */
  m.rm_call.cb_cred = a->ah_cred;
  m.rm_call.cb_verf = a->ah_verf;
  xdrmem_create(&x, buf, cap, XDR_ENCODE);
  n = xdr_callmsg(&x, &m) ? (int)xdr_getpos(&x) : -1;
  xdr_destroy(&x);
  return n;
}

int tp_decode_call(const char* buf, unsigned len, unsigned out[6]) {
  struct rpc_msg m;
  XDR x;
  char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
  int ok;
  memset(&m, 0, sizeof m);
  /* With oa_base set, decoding copies into these arrays instead of allocating, so nothing has to
     be freed. A longer body than MAX_AUTH_BYTES is refused by libtirpc. */
  m.rm_call.cb_cred.oa_base = cred;
  m.rm_call.cb_verf.oa_base = verf;
  xdrmem_create(&x, (char*)buf, len, XDR_DECODE);
  ok = xdr_callmsg(&x, &m);
  if (ok) {
    out[0] = m.rm_xid;
    out[1] = m.rm_call.cb_prog;
    out[2] = m.rm_call.cb_vers;
    out[3] = m.rm_call.cb_proc;
    out[4] = (unsigned)m.rm_call.cb_cred.oa_flavor;
    out[5] = m.rm_call.cb_cred.oa_length;
  }
  xdr_destroy(&x);
  return ok;
}

int tp_encode_reply(char* buf, unsigned cap, int kind, unsigned xid) {
  struct rpc_msg m;
  XDR x;
  int result = 42, n;
  memset(&m, 0, sizeof m);
  m.rm_xid = xid;
  m.rm_direction = REPLY;
  if (kind <= 2) {
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    m.acpted_rply.ar_verf = _null_auth;
    if (kind == 0) {
      m.acpted_rply.ar_stat = SUCCESS;
      /* xdr_replymsg calls proc on where only for SUCCESS, so result must stay alive until the
         encoding below is done. */
      m.acpted_rply.ar_results.where = (caddr_t)&result;
      m.acpted_rply.ar_results.proc = (xdrproc_t)xdr_int;
    } else if (kind == 1) {
      m.acpted_rply.ar_stat = PROG_MISMATCH;
      m.acpted_rply.ar_vers.low = 2;
      m.acpted_rply.ar_vers.high = 3;
    } else {
      m.acpted_rply.ar_stat = GARBAGE_ARGS;
    }
  } else {
    m.rm_reply.rp_stat = MSG_DENIED;
    if (kind == 3) {
      m.rjcted_rply.rj_stat = RPC_MISMATCH;
      m.rjcted_rply.rj_vers.low = 2;
      m.rjcted_rply.rj_vers.high = 2;
    } else {
      m.rjcted_rply.rj_stat = AUTH_ERROR;
      m.rjcted_rply.rj_why = AUTH_REJECTEDCRED;
    }
  }
  xdrmem_create(&x, buf, cap, XDR_ENCODE);
  n = xdr_replymsg(&x, &m) ? (int)xdr_getpos(&x) : -1;
  xdr_destroy(&x);
  return n;
}

int tp_decode_reply(const char* buf, unsigned len, int out[6]) {
  struct rpc_msg m;
  XDR x;
  int result = 0, ok;
  memset(&m, 0, sizeof m);
  m.acpted_rply.ar_verf = _null_auth;
  /* Set before decoding, because a SUCCESS reply is decoded straight through this pointer. For
     other replies result stays 0 and out[5] is 0. */
  m.acpted_rply.ar_results.where = (caddr_t)&result;
  m.acpted_rply.ar_results.proc = (xdrproc_t)xdr_int;
  xdrmem_create(&x, (char*)buf, len, XDR_DECODE);
  ok = xdr_replymsg(&x, &m);
  if (ok) {
    out[0] = (int)m.rm_xid;
    out[1] = m.rm_reply.rp_stat;
    if (m.rm_reply.rp_stat == MSG_ACCEPTED) {
      out[2] = m.acpted_rply.ar_stat;
      /* ar_vers shares a union with ar_results, so these two hold a version range only with
         PROG_MISMATCH. */
      out[3] = (int)m.acpted_rply.ar_vers.low;
      out[4] = (int)m.acpted_rply.ar_vers.high;
    } else {
      out[2] = m.rjcted_rply.rj_stat;
      out[3] = (int)m.rjcted_rply.rj_vers.low;
      out[4] = m.rjcted_rply.rj_stat == AUTH_ERROR ? (int)m.rjcted_rply.rj_why
                                                   : (int)m.rjcted_rply.rj_vers.high;
    }
    out[5] = result;
  }
  xdr_destroy(&x);
  return ok;
}

/* ---- record stream over a byte buffer ---- */
struct membuf {
  char* data;
  /* Writing moves len towards cap, reading moves pos towards len. pos <= len <= cap keeps the
     unsigned differences in the callbacks from wrapping. */
  unsigned cap, len, pos;
};

static int memread(void* h, void* buf, int n) {
  struct membuf* m = h;
  unsigned left = m->len - m->pos;
  /* The record stream takes -1 as failure; shorter reads than asked for are fine. */
  if (left == 0) return -1;
  if ((unsigned)n > left) n = (int)left;
  memcpy(buf, m->data + m->pos, (size_t)n);
  m->pos += (unsigned)n;
  return n;
}

static int memwrite(void* h, void* buf, int n) {
  struct membuf* m = h;
  /* All or nothing. Comparing with the room left avoids the overflow that len + n could have. */
  if ((unsigned)n > m->cap - m->len) return -1;
  memcpy(m->data + m->len, buf, (size_t)n);
  m->len += (unsigned)n;
  return n;
}

int tp_rec_write(char* wire, unsigned cap, const char* data, unsigned n, unsigned sendsz) {
  struct membuf m = {wire, cap, 0, 0};
  XDR x;
  char* p = (char*)data;
  u_int len = n;
  int ok;
  xdrrec_create(&x, sendsz, 0, &m, memread, memwrite);
  /* xdrrec_create takes no direction, so it is set here before the first use. */
  x.x_op = XDR_ENCODE;
  /* The 1 sends the last fragment at once; without it the tail would stay in the stream's buffer
     and be missing from wire. */
  ok = xdr_bytes(&x, &p, &len, 1u << 20) && xdrrec_endofrecord(&x, 1);
  xdr_destroy(&x);
  return ok ? (int)m.len : -1;
}

int tp_rec_read(const char* wire, unsigned len, char* out, unsigned cap, unsigned* n) {
  struct membuf m = {(char*)wire, len, len, 0};
  XDR x;
  char* p = out;
  u_int got = 0;
  int ok;
  xdrrec_create(&x, 0, 100, &m, memread, memwrite);
  x.x_op = XDR_DECODE;
  /* A new stream stands before its first record, so xdrrec_skiprecord has to come first. As p is
     not NULL, the bytes go directly into out, with cap as the limit. The length is meaningful only
     when the answer is 1. */
  ok = xdrrec_skiprecord(&x) && xdr_bytes(&x, &p, &got, cap);
  *n = got;
  xdr_destroy(&x);
  return ok;
}
