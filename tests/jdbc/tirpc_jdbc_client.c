/* tirpc_jdbc_client.c - an independent client of jdbc_agent (programs 300273 version 1 and
 * 300272 version 2), on libtirpc only, with its own coder of program 300273's scrambled
 * strings and ColDesc record. Usage:
 *   vtr_tirpc_jdbc_client UDPPORT TCPPORT DSNTEXT
 * Prints one line per step:
 *   "v2: mismatch LOW HIGH"          300273 version 2 over TCP
 *   "agent P tcp: STATUS"            300272 v2 procedures 0, 8 and 4 over TCP
 *   "agent 4 udp: code C handle H"   RPC_AllocEnv over UDP from this host
 *   "jdbc udp: STATUS"               300273 over UDP
 *   "connect: set|0", "statement: set|0", "execimm: N", "coldesc: N label=.. type=.. ..",
 *   "fetch: N", "data: TEXT"         a query over 300273 on TCP
 * Exit status 0 when every step got an answer it could decode. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Drives an RPC server on the loopback address through a fixed series of calls and prints what
   comes back. Each step in main opens a client with make, sends one request through call, and lets
   a pair of XDR routines encode the argument record and decode the result. Strings pass through
   xdr_jstring, which wraps the scramble and unscramble pair. The last step keeps one TCP client
   open, because the connection handle it obtains leads to the statement handle that the later
   calls pass. Problems add to g_failures, which decides the exit status. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
  /* AddressSanitizer calls this hook at startup. With leak detection off, memory still held at
     exit cannot change the exit status. */
  return "detect_leaks=0";
}

/* Reducing by 255 and then adding 1 keeps each scrambled byte in 1..255, so a zero byte never goes
   out. */
#define MODULUS 255u
#define TIMEOUT_SEC 30
/* Counts clients that could not be created and failed calls in the steps that need an answer.
   Steps that expect a refusal only print their status. */
static int g_failures = 0;

/* --- the scramble and the string form ---------------------------------------------------- */

static void scramble(const unsigned char* in, u_int n, unsigned char* out) {
  uint32_t s = n;
  for (u_int i = 0; i < n; i++) {
    uint32_t shift = (uint32_t)(s * (uint32_t)(i + 1)) % MODULUS;
    out[n - 1 - i] = (unsigned char)(((in[i] - 1u) + shift) % MODULUS + 1u);
    /* The byte is added as signed, so 0xC3 lowers the sum by 61. Both directions must share this
       and the 32-bit wrap of the product, or text with high bytes stops decoding. */
    s += (uint32_t)(int32_t)(signed char)in[i];
  }
}

/* Reads from the end, since the first plain byte was stored last. Each shift depends on the bytes
   already recovered, so the loop must run in plain-text order. For the bytes 200, 67: 67-1-2=64
   gives 65 'A', then 200-1-134=65 gives 66 'B'. */
static void unscramble(const unsigned char* in, u_int n, unsigned char* out) {
  uint32_t s = n;
  for (u_int i = 0; i < n; i++) {
    int v = (int)in[n - 1 - i] - 1 - (int)((uint32_t)(s * (uint32_t)(i + 1)) % MODULUS);
    if (v < 0) v += MODULUS;
    out[i] = (unsigned char)(v + 1);
    s += (uint32_t)(int32_t)(signed char)out[i];
  }
}

/* Plain text in a fixed buffer of 1024 bytes. */
typedef struct {
  char text[1024];
  int present;
} jstring;

/* The length word is the byte count plus one, and the terminator itself is not sent: "AB" goes out
   as 3, two scrambled bytes and XDR's padding to four. Absent and empty text both encode as the
   word 0. */
static bool_t xdr_jstring(XDR* x, jstring* s) {
  u_int n = 0;
  if (x->x_op == XDR_ENCODE) {
    u_int len = s->present ? (u_int)strlen(s->text) : 0;
    unsigned char wire[1024];
    n = len ? len + 1 : 0;
    if (!xdr_u_int(x, &n)) return FALSE;
    if (!len) return TRUE;
    scramble((const unsigned char*)s->text, len, wire);
    return xdr_opaque(x, (char*)wire, len);
  }
  if (x->x_op == XDR_DECODE) {
    unsigned char wire[1024];
    /* A length word of at most 1024 means at most 1023 bytes, which leaves room for the terminator
       written below. */
    if (!xdr_u_int(x, &n) || n > sizeof wire) return FALSE;
    /* Words 0 and 1 both carry no bytes, so empty text decodes as not present. */
    s->present = n > 1;
    s->text[0] = 0;
    if (n <= 1) return TRUE;
    if (!xdr_opaque(x, (char*)wire, n - 1)) return FALSE;
    unscramble(wire, n - 1, (unsigned char*)s->text);
    s->text[n - 1] = 0;
    return TRUE;
  }
  /* XDR_FREE has nothing to release, as the text lives inside the record. */
  return TRUE;
}

/* --- argument and result records ---------------------------------------------------------- */

typedef struct { jstring text; } a_string;
typedef struct { int32_t h; } a_handle;
typedef struct { int32_t h; jstring sql; } a_handle_string;
typedef struct { int32_t h; int32_t column; int32_t length; } a_getdata;

static bool_t x_string(XDR* x, a_string* a) { return xdr_jstring(x, &a->text); }
static bool_t x_handle(XDR* x, a_handle* a) { return xdr_int(x, &a->h); }
static bool_t x_handle_string(XDR* x, a_handle_string* a) {
  return xdr_int(x, &a->h) && xdr_jstring(x, &a->sql);
}
static bool_t x_getdata(XDR* x, a_getdata* a) {
  return xdr_int(x, &a->h) && xdr_int(x, &a->column) && xdr_int(x, &a->length);
}
static bool_t x_long(XDR* x, int32_t* v) { return xdr_int(x, v); }
static bool_t x_jstring(XDR* x, jstring* s) { return xdr_jstring(x, s); }

typedef struct {
  jstring label, catalog, schema, table, column, type;
  short sqlType, scale, reserved1, nullable, updatable;
  int32_t precision, displaySize, reserved2;
  bool_t autoIncrement, caseSensitive, searchable, currency, isSigned;
} coldesc;

/* The order of this chain is the wire order and differs from the struct: precision comes before
   scale, and displaySize before reserved1. */
static bool_t x_coldesc(XDR* x, coldesc* d) {
  return xdr_jstring(x, &d->label) && xdr_jstring(x, &d->catalog) &&
         xdr_jstring(x, &d->schema) && xdr_jstring(x, &d->table) &&
         xdr_jstring(x, &d->column) && xdr_jstring(x, &d->type) && xdr_short(x, &d->sqlType) &&
         xdr_int(x, &d->precision) && xdr_short(x, &d->scale) && xdr_int(x, &d->displaySize) &&
         xdr_short(x, &d->reserved1) && xdr_int(x, &d->reserved2) &&
         xdr_short(x, &d->nullable) && xdr_short(x, &d->updatable) &&
         xdr_bool(x, &d->autoIncrement) && xdr_bool(x, &d->caseSensitive) &&
         xdr_bool(x, &d->searchable) && xdr_bool(x, &d->currency) && xdr_bool(x, &d->isSigned);
}

#define MAX_DESCS 8
typedef struct {
  u_int count;
  int present[MAX_DESCS];
  coldesc items[MAX_DESCS];
} descs;

static bool_t x_descs(XDR* x, descs* d) {
  /* Checked before the loop, so a larger count fails the decode before either array is written. */
  if (!xdr_u_int(x, &d->count) || d->count > MAX_DESCS) return FALSE;
  for (u_int i = 0; i < d->count; i++) {
    /* Each element has its own presence word; a record follows only when it is nonzero. */
    bool_t present = 0;
    if (!xdr_bool(x, &present)) return FALSE;
    d->present[i] = present;
    if (present && !x_coldesc(x, &d->items[i])) return FALSE;
  }
  return TRUE;
}

typedef struct { char* serverOptions; char* serverType; } allocenv_args;
/* Ignores the pointer, so any text set in allocenv_args would not be sent. */
static bool_t x_cstring_null(XDR* x, char** s) {
  u_int n = 0;
  return xdr_u_int(x, &n);  /* a null text: the word 0 */
}
static bool_t x_allocenv(XDR* x, allocenv_args* a) {
  return x_cstring_null(x, &a->serverOptions) && x_cstring_null(x, &a->serverType);
}
typedef struct { int32_t code; int32_t handle; } handle_result;
static bool_t x_handle_result(XDR* x, handle_result* r) {
  return xdr_int(x, &r->code) && xdr_int(x, &r->handle);
}

/* --- calls -------------------------------------------------------------------------------- */

static CLIENT* make(const char* proto, u_short port, u_long prog, u_long vers) {
  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int sock = RPC_ANYSOCK;
  /* The UDP resend interval; the overall limit comes from call. */
  struct timeval wait = {1, 0};
  CLIENT* cl = strcmp(proto, "udp") == 0 ? clntudp_create(&sin, prog, vers, wait, &sock)
                                         : clnttcp_create(&sin, prog, vers, &sock, 0, 0);
  if (!cl) {
    printf("%s client for %lu/%lu: %s\n", proto, prog, vers, clnt_spcreateerror(""));
    g_failures++;
  }
  return cl;
}

static enum clnt_stat call(CLIENT* cl, u_long proc, xdrproc_t xa, void* a, xdrproc_t xr,
                           void* r) {
  struct timeval tv = {TIMEOUT_SEC, 0};
  return clnt_call(cl, proc, xa, (caddr_t)a, xr, (caddr_t)r, tv);
}

static const char* text(enum clnt_stat st) {
  const char* t = clnt_sperrno(st);
  return strncmp(t, "RPC: ", 5) == 0 ? t + 5 : t;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s UDPPORT TCPPORT DSNTEXT\n", argv[0]);
    return 2;
  }
  u_short udp = (u_short)atoi(argv[1]), tcp = (u_short)atoi(argv[2]);

  /* 300273 version 2: the version range. */
  CLIENT* cl = make("tcp", tcp, 300273, 2);
  if (cl) {
    int32_t r = 0;
    a_handle a = {0};
    enum clnt_stat st = call(cl, 1, (xdrproc_t)x_handle, &a, (xdrproc_t)x_long, &r);
    struct rpc_err err;
    /* Must come before clnt_destroy. The version range is meaningful only for a version mismatch,
       hence the test before reading it. */
    clnt_geterr(cl, &err);
    if (st == RPC_PROGVERSMISMATCH)
      printf("v2: mismatch %lu %lu\n", (unsigned long)err.re_vers.low,
             (unsigned long)err.re_vers.high);
    else
      printf("v2: %s\n", text(st));
    clnt_destroy(cl);
  }

  /* 300272 version 2 over TCP: nothing but refusals. */
  cl = make("tcp", tcp, 300272, 2);
  if (cl) {
    u_long procs[] = {0, 8, 4};
    for (int i = 0; i < 3; i++) {
      allocenv_args a = {0, 0};
      handle_result r = {0, 0};
      enum clnt_stat st = procs[i] == 4
                              ? call(cl, 4, (xdrproc_t)x_allocenv, &a, (xdrproc_t)x_handle_result, &r)
                              : call(cl, procs[i], (xdrproc_t)xdr_void, 0, (xdrproc_t)xdr_void, 0);
      printf("agent %lu tcp: %s\n", procs[i], text(st));
    }
    clnt_destroy(cl);
  }

  /* RPC_AllocEnv over UDP from this host. */
  cl = make("udp", udp, 300272, 2);
  if (cl) {
    allocenv_args a = {0, 0};
    handle_result r = {-1, -1};
    enum clnt_stat st = call(cl, 4, (xdrproc_t)x_allocenv, &a, (xdrproc_t)x_handle_result, &r);
    if (st == RPC_SUCCESS)
      printf("agent 4 udp: code %d handle %d\n", r.code, r.handle);
    else {
      printf("agent 4 udp: %s\n", text(st));
      g_failures++;
    }
    clnt_destroy(cl);
  }

  /* 300273 over UDP. */
  cl = make("udp", udp, 300273, 1);
  if (cl) {
    int32_t r = 0;
    a_handle a = {0};
    printf("jdbc udp: %s\n", text(call(cl, 3, (xdrproc_t)x_handle, &a, (xdrproc_t)x_long, &r)));
    clnt_destroy(cl);
  }

  /* A query over 300273 on TCP. */
  cl = make("tcp", tcp, 300273, 1);
  /* The remaining steps all need this client. */
  if (!cl) return 1;
  a_string cs;
  memset(&cs, 0, sizeof cs);
  snprintf(cs.text.text, sizeof cs.text.text, "%s", argv[3]);
  cs.text.present = 1;
  int32_t conn = 0, stmt = 0, rc = 0;
  if (call(cl, 1, (xdrproc_t)x_string, &cs, (xdrproc_t)x_long, &conn) != RPC_SUCCESS) g_failures++;
  /* Prints whether a handle came back, not its value, so the line does not vary with the handle
     number. */
  printf("connect: %s\n", conn ? "set" : "0");
  a_handle h = {conn};
  if (call(cl, 3, (xdrproc_t)x_handle, &h, (xdrproc_t)x_long, &stmt) != RPC_SUCCESS) g_failures++;
  printf("statement: %s\n", stmt ? "set" : "0");
  a_handle_string q;
  memset(&q, 0, sizeof q);
  q.h = stmt;
  /* The two escaped bytes are é in UTF-8, both negative as signed char, so the query exercises the
     signed sum in scramble. */
  snprintf(q.sql.text, sizeof q.sql.text, "select 'h\xC3\xA9llo' as greeting, 42 as answer");
  q.sql.present = 1;
  if (call(cl, 8, (xdrproc_t)x_handle_string, &q, (xdrproc_t)x_long, &rc) != RPC_SUCCESS)
    g_failures++;
  printf("execimm: %d\n", rc);
  descs d;
  memset(&d, 0, sizeof d);
  /* The same record now carries the statement for the column and fetch calls, and goes back to the
     connection before the last call. */
  h.h = stmt;
  if (call(cl, 15, (xdrproc_t)x_handle, &h, (xdrproc_t)x_descs, &d) != RPC_SUCCESS) g_failures++;
  printf("coldesc: %u", d.count);
  for (u_int i = 0; i < d.count; i++)
    if (d.present[i])
      printf(" %s/%d", d.items[i].label.present ? d.items[i].label.text : "-",
             d.items[i].sqlType);
  printf("\n");
  if (call(cl, 11, (xdrproc_t)x_handle, &h, (xdrproc_t)x_long, &rc) != RPC_SUCCESS) g_failures++;
  printf("fetch: %d\n", rc);
  a_getdata g = {stmt, 1, 0};
  jstring value;
  memset(&value, 0, sizeof value);
  if (call(cl, 37, (xdrproc_t)x_getdata, &g, (xdrproc_t)x_jstring, &value) != RPC_SUCCESS)
    g_failures++;
  printf("data: %s\n", value.present ? value.text : "(absent)");
  h.h = conn;
  /* The status is ignored, so a failure here does not affect the exit status. */
  call(cl, 2, (xdrproc_t)x_handle, &h, (xdrproc_t)xdr_void, 0);
  clnt_destroy(cl);
  return g_failures ? 1 : 0;
}
