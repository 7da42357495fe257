/* tirpc_agent_client.c - an independent client of the agent program (300272 version 2).
 *
 * Built on libtirpc only (none of this system's code): its own coder of the records it
 * uses, written from the wire rules (RFC 1014 words; a protocol text is a word n, 0 for a
 * null text, else length + 1, then the characters padded to a word). Usage:
 *   vtr_tirpc_agent_client UDPPORT TCPPORT
 * Calls the agent on 127.0.0.1 directly (no portmapper): the environment and the connection
 * over UDP (the only way they are served), then an information call, an option, a failed
 * execute and its message, a prepare, an execute, a column description, a fetch block and
 * a few refusals over TCP, then it closes the session over UDP. One line per call, with
 * what it decoded ("set" for a non-zero handle); exit status 0 when every call got an
 * answer, 1 otherwise. Decoding is bounded: at most 16 columns, 64 rows and 1024 bytes per
 * value; a larger answer fails to decode. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* libtirpc keeps some allocations until exit; they are not this system's to find. */
const char* __asan_default_options(void);
/* The AddressSanitizer runtime looks this function up by name at startup, so it must keep its
   exact name and external linkage. The returned string turns off just the leak report; the other
   checks stay on. */
const char* __asan_default_options(void) {
  return "detect_leaks=0";
}

#define PROGRAM 300272
#define VERSION 2
#define CALL_TIMEOUT_SEC 10

#include "rpc/peers/tirpc_calls.h"
#define MAX_COLUMNS 16
#define MAX_ROWS 64
/* Counts characters without the terminator, so a cell is one byte longer than this. */
#define MAX_VALUE 1024

/* Procedure numbers are part of the wire protocol: they must match the agent's, so give new
   entries their explicit number. */
enum {
  P_GETINFO = 1, P_SETOPTION = 2, P_GETERRORS = 3, P_ALLOCENV = 4, P_FREEENV = 5,
  P_CONNECT = 6, P_DISCONNECT = 7, P_CURSOR = 8, P_FREECURSOR = 9, P_PREPARE = 12,
  P_EXECUTE = 14, P_DESCRIBECOLUMNS = 16, P_FETCH = 20
};
#define INFO_OPT_AUTOCOMMIT 0x22030000u
#define INFO_CURRENT_QUALIFIER 0x2103006Du

/* --- texts and small records ------------------------------------------------------------ */

static bool_t cstring(XDR* x, char** s) {
  u_int n = 0, len = 0;
  if (x->x_op == XDR_ENCODE) {
    if (*s) {
      len = (u_int)strlen(*s);
      /* Keeps n at 65535 or less, the same bound the decoder applies. */
      if (len > 65534) return FALSE;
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
    /* calloc of n bytes leaves the last one zero, so the n - 1 characters read below are already
       terminated. If that read fails, *s stays allocated and a later XDR_FREE pass releases it. */
    if (!*s) return FALSE;
    return n == 1 ? TRUE : xdr_opaque(x, *s, n - 1);
  }
  /* Frees whatever *s points to, so a struct holding string literals, such as the call arguments
     built in main, must not go through an XDR_FREE pass. Clearing the pointer makes a second pass
     harmless. */
  free(*s);
  *s = NULL;
  return TRUE;
}

struct handle_arg { u_int handle; };
static bool_t x_handle_arg(XDR* x, struct handle_arg* a) { return xdr_u_int(x, &a->handle); }

struct handle_long { u_int handle; int value; };
static bool_t x_handle_long(XDR* x, struct handle_long* a) {
  return xdr_u_int(x, &a->handle) && xdr_int(x, &a->value);
}

struct handle_short { u_int handle; u_short value; };
static bool_t x_handle_short(XDR* x, struct handle_short* a) {
  return xdr_u_int(x, &a->handle) && xdr_u_short(x, &a->value);
}

struct handle_text { u_int handle; char* text; };
/* The statement text uses the plain XDR string form, where the count is the length itself and not
   length + 1, so cstring can't replace xdr_string here. The limit is 16 MiB. */
static bool_t x_handle_text(XDR* x, struct handle_text* a) {
  return xdr_u_int(x, &a->handle) && xdr_string(x, &a->text, 16u << 20);
}

struct code_result { int code; };
static bool_t x_code_result(XDR* x, struct code_result* r) { return xdr_int(x, &r->code); }

struct handle_result { int code; u_int handle; };
static bool_t x_handle_result(XDR* x, struct handle_result* r) {
  return xdr_int(x, &r->code) && xdr_u_int(x, &r->handle);
}

struct allocenv_args { char* serverOptions; char* serverType; };
static bool_t x_allocenv_args(XDR* x, struct allocenv_args* a) {
  return cstring(x, &a->serverOptions) && cstring(x, &a->serverType);
}

struct connect_params {
  char *host, *serverOptions, *serverType, *database, *dataSource, *options;
  bool_t readOnly;
  char *user, *password;
  u_short loginTimeout;
  char* protocol;
  u_short reserved;
};
/* The order of this chain is the wire order, and the && stops at the first field that fails. Each
   u_short and the bool still take a full four-byte word. */
static bool_t x_connect_params(XDR* x, struct connect_params* p) {
  return cstring(x, &p->host) && cstring(x, &p->serverOptions) && cstring(x, &p->serverType) &&
         cstring(x, &p->database) && cstring(x, &p->dataSource) && cstring(x, &p->options) &&
         xdr_bool(x, &p->readOnly) && cstring(x, &p->user) && cstring(x, &p->password) &&
         xdr_u_short(x, &p->loginTimeout) && cstring(x, &p->protocol) &&
         xdr_u_short(x, &p->reserved);
}
struct connect_args { u_int env; struct connect_params* params; };
/* xdr_pointer sends a presence word before the record: 1 and then the fields when params is set,
   or 0 alone when it is null. */
static bool_t x_connect_args(XDR* x, struct connect_args* a) {
  return xdr_u_int(x, &a->env) && xdr_pointer(x, (char**)&a->params, sizeof(struct connect_params),
                                              (xdrproc_t)x_connect_params);
}
struct connect_result { int code; u_int handle; char* message; };
/* Also used by clnt_freeres. In XDR_FREE mode the integer routines do nothing and return TRUE, so
   the chain still reaches cstring, which releases the message. The code and handle keep their
   values. */
static bool_t x_connect_result(XDR* x, struct connect_result* r) {
  return xdr_int(x, &r->code) && xdr_u_int(x, &r->handle) && cstring(x, &r->message);
}

/* InfoValue: short kind; 1 a text, 2 an integer, 0 nothing. */
struct info_value { short kind; char* text; int integer; };
/* The kind is coded first and selects what follows. Zero the struct before a decode: if the call
   fails before kind is read, the free pass then sees 0 and leaves the text pointer alone. */
static bool_t x_info_value(XDR* x, struct info_value* v) {
  if (x->x_op == XDR_FREE) return v->kind == 1 ? cstring(x, &v->text) : TRUE;
  if (!xdr_short(x, &v->kind)) return FALSE;
  switch (v->kind) {
    case 0: return TRUE;
    case 1: return cstring(x, &v->text);
    case 2: return xdr_int(x, &v->integer);
    /* An unknown kind has an unknown length, so nothing after it could be located; the whole
       decode fails instead. */
    default: return FALSE;
  }
}
struct info_result { int code; struct info_value value; };
static bool_t x_info_result(XDR* x, struct info_result* r) {
  return xdr_int(x, &r->code) && x_info_value(x, &r->value);
}
struct setoption_args { u_int handle; u_int id; struct info_value value; };
static bool_t x_setoption_args(XDR* x, struct setoption_args* a) {
  return xdr_u_int(x, &a->handle) && xdr_u_int(x, &a->id) && x_info_value(x, &a->value);
}

/* MessageList: native code, a count (at most 10), the texts. */
struct messages_result { int code; int native; u_int count; char* texts[10]; };
/* The struct must be zeroed before decoding. If a text in the middle fails, count already holds
   the full number, and the free pass then meets null pointers for the texts not reached, which
   free accepts. */
static bool_t x_messages_result(XDR* x, struct messages_result* r) {
  u_int i;
  if (x->x_op == XDR_FREE) {
    for (i = 0; i < r->count && i < 10; i++) cstring(x, &r->texts[i]);
    return TRUE;
  }
  if (!xdr_int(x, &r->code) || !xdr_int(x, &r->native) || !xdr_u_int(x, &r->count)) return FALSE;
  /* The count comes from the peer and texts has ten slots. Resetting it keeps the free pass from
     walking entries that were never filled. */
  if (r->count > 10) {
    r->count = 0;
    return FALSE;
  }
  for (i = 0; i < r->count; i++)
    if (!cstring(x, &r->texts[i])) return FALSE;
  return TRUE;
}

/* ColumnDescriptor: the name as a counted string, four texts, then the numbers. */
struct column_desc {
  char* name;
  char *t1, *t2, *t3, *t4;
  short nativeType;
  int sqlType, nullable;
  u_int precision;
  u_short scale;
  u_int displaySize;
  int storageType;
  u_int storageWidth;
};
static bool_t x_column_desc(XDR* x, struct column_desc* d) {
  return xdr_string(x, &d->name, 65535) && cstring(x, &d->t1) && cstring(x, &d->t2) &&
         cstring(x, &d->t3) && cstring(x, &d->t4) && xdr_short(x, &d->nativeType) &&
         xdr_int(x, &d->sqlType) && xdr_int(x, &d->nullable) && xdr_u_int(x, &d->precision) &&
         xdr_u_short(x, &d->scale) && xdr_u_int(x, &d->displaySize) &&
         xdr_int(x, &d->storageType) && xdr_u_int(x, &d->storageWidth);
}
struct describe_result { int code; u_int count; struct column_desc* cols; };
/* cols must be null before a decode, since xdr_array allocates the array only then; otherwise it
   would write into whatever cols points to. The XDR_FREE pass releases the texts of each column
   and then the array. */
static bool_t x_describe_result(XDR* x, struct describe_result* r) {
  return xdr_int(x, &r->code) && xdr_array(x, (char**)&r->cols, &r->count, 65535,
                                            sizeof(struct column_desc), (xdrproc_t)x_column_desc);
}

/* RowSet, decode only: u32 columns, u32 rows (nothing more when either is 0); per column its
 * type and width, then per row a short indicator and, when it is 0, the value. Each value is
 * kept as printable text. */
struct rowset {
  /* The cells are stored inline, so a decode allocates nothing. The price is size: 16 * 64 * 1025
     bytes is a little over 1 MB, which is why main keeps its instance static. */
  u_int columns, rows;
  int types[MAX_COLUMNS];
  char cells[MAX_COLUMNS][MAX_ROWS][MAX_VALUE + 1];  /* "NULL" for a null */
};
/* Reads one non-null value of the given type and writes it to out as text. out must have room for
   MAX_VALUE + 1 bytes. Only types 1 and 14 use width. */
static bool_t cell_value(XDR* x, int type, u_int width, char* out) {
  switch (type) {
    case 0:
      strcpy(out, "");
      return TRUE;
    case 2: case 6: {
      u_char v;
      if (!xdr_u_char(x, &v)) return FALSE;
      sprintf(out, "%u", v);
      return TRUE;
    }
    case 3: {
      char v;
      if (!xdr_char(x, &v)) return FALSE;
      sprintf(out, "%d", v);
      return TRUE;
    }
    case 4: {
      short v;
      if (!xdr_short(x, &v)) return FALSE;
      sprintf(out, "%d", v);
      return TRUE;
    }
    case 7: {
      u_short v;
      if (!xdr_u_short(x, &v)) return FALSE;
      sprintf(out, "%u", v);
      return TRUE;
    }
    /* Both types travel as the same four-byte word and differ only in how they print: the word
       FFFFFFFF gives -1 for type 5 and 4294967295 for type 8. */
    case 5: case 8: {
      int v;
      if (!xdr_int(x, &v)) return FALSE;
      sprintf(out, type == 5 ? "%d" : "%u", v);
      return TRUE;
    }
    case 9: {
      float v;
      if (!xdr_float(x, &v)) return FALSE;
      sprintf(out, "%g", v);
      return TRUE;
    }
    case 10: {
      double v;
      if (!xdr_double(x, &v)) return FALSE;
      sprintf(out, "%g", v);
      return TRUE;
    }
    /* Fixed-width bytes carry no length of their own, so the column's width says how many to read.
       A width of 1024 is still accepted, and the terminator then lands in the extra last byte of
       the cell. */
    case 1: case 14:
      if (width > MAX_VALUE || !xdr_opaque(x, out, width)) return FALSE;
      out[width] = '\0';
      return TRUE;
    /* Here each value brings its own length and the column width is ignored. xdr_opaque also
       consumes the padding, so a 5-byte value takes 4 + 8 bytes on the wire. */
    case 15: case 16: {
      u_int n;
      if (!xdr_u_int(x, &n) || n > MAX_VALUE || !xdr_opaque(x, out, n)) return FALSE;
      out[n] = '\0';
      return TRUE;
    }
    default:
      return FALSE; /* dates and times are not used by this client */
  }
}
/* Values arrive column by column, so the outer loop runs over columns and a cell is addressed as
   [column][row]. Any value that can't be decoded fails the whole set, because the position of the
   next one would be lost. */
static bool_t x_rowset(XDR* x, struct rowset* r) {
  u_int c, w;
  /* Freeing succeeds with nothing to do, as the cells are inline; encoding is refused. */
  if (x->x_op != XDR_DECODE) return x->x_op == XDR_FREE;
  if (!xdr_u_int(x, &r->columns) || !xdr_u_int(x, &r->rows)) return FALSE;
  /* This returns before the limits are checked, so one count may be zero while the other is
     arbitrarily large. Code that loops over the result has to allow for that. */
  if (r->columns == 0 || r->rows == 0) return TRUE;
  if (r->columns > MAX_COLUMNS || r->rows > MAX_ROWS) return FALSE;
  for (c = 0; c < r->columns; c++) {
    int width;
    /* The sign is checked here because width is cast to unsigned for cell_value. */
    if (!xdr_int(x, &r->types[c]) || !xdr_int(x, &width) || width < 0) return FALSE;
    for (w = 0; w < r->rows; w++) {
      short indicator;
      if (!xdr_short(x, &indicator)) return FALSE;
      /* A null has no value bytes after its indicator, so reading must go straight on to the next
         indicator. */
      if (indicator != 0) {
        strcpy(r->cells[c][w], "NULL");
        continue;
      }
      if (!cell_value(x, r->types[c], (u_int)width, r->cells[c][w])) return FALSE;
    }
  }
  return TRUE;
}
struct fetch_result { int code; struct rowset rows; };
static bool_t x_fetch_result(XDR* x, struct fetch_result* r) {
  return xdr_int(x, &r->code) && x_rowset(x, &r->rows);
}

/* --- calls ------------------------------------------------------------------------------ */

static const char* set(u_int handle) { return handle ? "set" : "0"; }
/* Passing a null pointer to %s or strstr is undefined, and a decoded text may be null. */
static const char* S(const char* s) { return s ? s : "(null)"; }

static void print_info(const struct info_result* r) {
  printf("code=%d kind=%d", r->code, r->value.kind);
  if (r->value.kind == 1) printf(" text=%s", S(r->value.text));
  if (r->value.kind == 2) printf(" int=%d", r->value.integer);
  printf("\n");
}

/* Runs one fixed sequence in which each block depends on handles from earlier ones: env leads to
   conn, and conn to cursor. A handle stays 0 if its call brought no result, and the later requests
   then carry that 0. */
int main(int argc, char** argv) {
  static struct fetch_result fetched;
  struct sockaddr_in udpAddr, tcpAddr;
  struct timeval retry = {1, 0};
  int udpSock = RPC_ANYSOCK, tcpSock = RPC_ANYSOCK;
  CLIENT *udp, *tcp;
  u_int env = 0, conn = 0, cursor = 0;
  if (argc != 3) {
    fprintf(stderr, "usage: %s UDPPORT TCPPORT\n", argv[0]);
    return 100;
  }
  memset(&udpAddr, 0, sizeof udpAddr);
  udpAddr.sin_family = AF_INET;
  udpAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* Copied before the ports are set, so both addresses share the family and the loopback address
     and differ only in port. */
  tcpAddr = udpAddr;
  /* Both ports must be non-zero numbers. atoi turns other text into 0, and with port 0 the create
     calls would ask the portmapper. */
  udpAddr.sin_port = htons((unsigned short)atoi(argv[1]));
  tcpAddr.sin_port = htons((unsigned short)atoi(argv[2]));
  /* The one-second value is the interval between UDP resends, not the total time allowed.
     RPC_ANYSOCK lets the library open the sockets, and clnt_destroy closes them at the end. */
  udp = clntudp_create(&udpAddr, PROGRAM, VERSION, retry, &udpSock);
  tcp = clnttcp_create(&tcpAddr, PROGRAM, VERSION, &tcpSock, 0, 0);
  if (!udp || !tcp) {
    printf("%s\n", clnt_spcreateerror("create"));
    return 101;
  }

  { /* the session: only over UDP from this host */
    struct allocenv_args a = {"", "Test Agent"};
    struct handle_result r = {0, 0};
    if (must(udp, "allocenv udp", P_ALLOCENV, (xdrproc_t)x_allocenv_args, &a,
             (xdrproc_t)x_handle_result, &r))
      printf("code=%d env=%s\n", r.code, set(r.handle));
    /* Save the handle before the TCP attempt, which decodes into the same r and could overwrite
       it. */
    env = r.handle;
    /* This attempt is expected to be refused, so here an answer is what counts as a failure. */
    if (call(tcp, "allocenv tcp", P_ALLOCENV, (xdrproc_t)x_allocenv_args, &a,
             (xdrproc_t)x_handle_result, &r)) {
      printf("served over TCP\n");
      g_failures++;
    }
  }
  {
    struct connect_params p;
    struct connect_args a;
    struct connect_result r = {0, 0, NULL};
    /* Texts not set below stay null and are sent as a single 0 word; the numbers and the flag go
       out as 0. */
    memset(&p, 0, sizeof p);
    p.host = "127.0.0.1";
    p.database = "db1";
    p.dataSource = "Default";
    p.user = "peer";
    p.password = "peer-pw";
    p.protocol = "tcp";
    a.env = env;
    a.params = &p;
    if (must(udp, "connect udp", P_CONNECT, (xdrproc_t)x_connect_args, &a,
             (xdrproc_t)x_connect_result, &r))
      printf("code=%d conn=%s message=%s\n", r.code, set(r.handle), S(r.message));
    conn = r.handle;
    /* Must follow the printf, which still reads r.message. */
    clnt_freeres(udp, (xdrproc_t)x_connect_result, (caddr_t)&r);
  }

  { /* information and options over TCP */
    struct handle_long a = {conn, (int)INFO_OPT_AUTOCOMMIT};
    struct info_result r;
    struct setoption_args so;
    struct code_result c = {0};
    memset(&r, 0, sizeof r);
    if (must(tcp, "getinfo autocommit", P_GETINFO, (xdrproc_t)x_handle_long, &a,
             (xdrproc_t)x_info_result, &r))
      print_info(&r);
    clnt_freeres(tcp, (xdrproc_t)x_info_result, (caddr_t)&r);
    memset(&so, 0, sizeof so);
    so.handle = conn;
    so.id = INFO_CURRENT_QUALIFIER;
    so.value.kind = 1;
    /* A literal is fine because so is only encoded; it is never handed to clnt_freeres. */
    so.value.text = "peer_db";
    if (must(tcp, "setoption qualifier", P_SETOPTION, (xdrproc_t)x_setoption_args, &so,
             (xdrproc_t)x_code_result, &c))
      printf("code=%d\n", c.code);
    a.value = (int)INFO_CURRENT_QUALIFIER;
    memset(&r, 0, sizeof r);
    if (must(tcp, "getinfo qualifier", P_GETINFO, (xdrproc_t)x_handle_long, &a,
             (xdrproc_t)x_info_result, &r))
      print_info(&r);
    clnt_freeres(tcp, (xdrproc_t)x_info_result, (caddr_t)&r);
    /* Tests how the agent answers an unknown handle. The reply still has to arrive and decode; the
       refusal shows up in the printed code. */
    a.handle = 0x5a5a; /* nobody's */
    memset(&r, 0, sizeof r);
    if (must(tcp, "getinfo bad handle", P_GETINFO, (xdrproc_t)x_handle_long, &a,
             (xdrproc_t)x_info_result, &r))
      print_info(&r);
    clnt_freeres(tcp, (xdrproc_t)x_info_result, (caddr_t)&r);
  }

  { /* a statement: an error and its message, then a query and its rows */
    struct handle_arg h = {conn};
    struct handle_result hr = {0, 0};
    struct code_result c = {0};
    struct messages_result m;
    struct handle_text prep;
    struct describe_result d;
    struct handle_short f;
    u_int i, k;
    if (must(tcp, "cursor", P_CURSOR, (xdrproc_t)x_handle_arg, &h, (xdrproc_t)x_handle_result,
             &hr))
      printf("code=%d cursor=%s\n", hr.code, set(hr.handle));
    cursor = hr.handle;
    h.handle = cursor;
    /* Nothing has been prepared on this cursor yet, so this execute is meant to fail and leave a
       message for the geterrors call on the same handle. */
    if (must(tcp, "execute unprepared", P_EXECUTE, (xdrproc_t)x_handle_arg, &h,
             (xdrproc_t)x_code_result, &c))
      printf("code=%d\n", c.code);
    memset(&m, 0, sizeof m);
    if (must(tcp, "geterrors", P_GETERRORS, (xdrproc_t)x_handle_arg, &h,
             (xdrproc_t)x_messages_result, &m)) {
      /* The tag is 10 characters long, so state + 10 is the first character after it and %.5s
         prints five: "[SQLSTATE:42000]" gives 42000. state points into m.texts[0], so it must be
         printed before the results are freed. */
      const char* state = m.count ? strstr(S(m.texts[0]), "[SQLSTATE:") : NULL;
      printf("code=%d count=%u sqlstate=%.5s\n", m.code, m.count, state ? state + 10 : "?");
    }
    clnt_freeres(tcp, (xdrproc_t)x_messages_result, (caddr_t)&m);
    prep.handle = cursor;
    prep.text = "SELECT A, B FROM T";
    if (must(tcp, "prepare", P_PREPARE, (xdrproc_t)x_handle_text, &prep, (xdrproc_t)x_code_result,
             &c))
      printf("code=%d\n", c.code);
    if (must(tcp, "execute", P_EXECUTE, (xdrproc_t)x_handle_arg, &h, (xdrproc_t)x_code_result, &c))
      printf("code=%d\n", c.code);
    memset(&d, 0, sizeof d);
    if (must(tcp, "describecolumns", P_DESCRIBECOLUMNS, (xdrproc_t)x_handle_arg, &h,
             (xdrproc_t)x_describe_result, &d)) {
      printf("code=%d count=%u", d.code, d.count);
      for (i = 0; i < d.count; i++)
        printf(" %s/%d/%u", S(d.cols[i].name), d.cols[i].storageType, d.cols[i].storageWidth);
      printf("\n");
    }
    clnt_freeres(tcp, (xdrproc_t)x_describe_result, (caddr_t)&d);
    f.handle = cursor;
    f.value = 10;
    /* The same request is sent twice. The second lies past the end only if the first block took
       all the rows, so the query result has to fit in one block. */
    for (k = 0; k < 2; k++) {
      /* Clears the previous block, so a failed or empty second fetch can't show old counts or
         cells. No clnt_freeres is needed, since the rows own no heap memory. */
      memset(&fetched, 0, sizeof fetched);
      if (must(tcp, k == 0 ? "fetch" : "fetch after the end", P_FETCH, (xdrproc_t)x_handle_short,
               &f, (xdrproc_t)x_fetch_result, &fetched)) {
        u_int row, col;
        printf("code=%d columns=%u rows=%u", fetched.code, fetched.rows.columns,
               fetched.rows.rows);
        /* The test on columns matters when a reply has no columns but a large row count: without
           it, the loop would print an empty pair of brackets for each such row. */
        for (row = 0; fetched.rows.columns && row < fetched.rows.rows; row++) {
          printf(" [");
          for (col = 0; col < fetched.rows.columns; col++)
            printf("%s%s", col ? "|" : "", fetched.rows.cells[col][row]);
          printf("]");
        }
        printf("\n");
      }
    }
  }

  { /* refusals: a number that is not served, arguments that do not decode */
    struct handle_arg h = {cursor};
    struct info_result r;
    memset(&r, 0, sizeof r);
    if (call(tcp, "procedure 28", 28, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL)) {
      printf("served\n");
      g_failures++;
    }
    /* Sends the handle alone, 4 bytes, where getinfo takes a handle and a value, 8 bytes. The
       agent should refuse it, so a decoded answer is counted as a failure. */
    if (call(tcp, "getinfo short arguments", P_GETINFO, (xdrproc_t)x_handle_arg, &h,
             (xdrproc_t)x_info_result, &r)) {
      printf("decoded\n");
      g_failures++;
    }
  }

  { /* the end of the session */
    /* Handles are released in the reverse order of their creation: cursor, connection,
       environment. The cursor goes over TCP, the other two over UDP, the same transport that
       created each. */
    struct handle_arg h = {cursor};
    struct code_result c = {0};
    if (must(tcp, "freecursor", P_FREECURSOR, (xdrproc_t)x_handle_arg, &h,
             (xdrproc_t)x_code_result, &c))
      printf("code=%d\n", c.code);
    h.handle = conn;
    if (must(udp, "disconnect udp", P_DISCONNECT, (xdrproc_t)x_handle_arg, &h,
             (xdrproc_t)x_code_result, &c))
      printf("code=%d\n", c.code);
    h.handle = env;
    if (must(udp, "freeenv udp", P_FREEENV, (xdrproc_t)x_handle_arg, &h,
             (xdrproc_t)x_code_result, &c))
      printf("code=%d\n", c.code);
  }
  clnt_destroy(tcp);
  clnt_destroy(udp);
  return g_failures ? 1 : 0;
}
