/* ifx.h - the embedded-SQL runtime as the stand-in offers it, for both builds of the driver.
 *
 * One runtime per process, one current database at a time, over the stand-in engine. Two
 * facades share one session layer and are declared together, so that one driver library
 * serves both agents:
 *   build 7: fninetlogin (the login structure), fnsqlca (the runtime's own sqlca), the iq*
 *            calls below, rgetlmsg;
 *   build 5: the wiq* wrappers: each connects first (wiqconnect, with the wrapper's login
 *            structure wlogin) and answers that failure in place of the call, then copies the
 *            runtime's sqlca into wsqlca after the call; rgetmsg.
 * Every call answers sqlca.sqlcode: 0, 100 (no more rows) or a negative error number; after
 * iqdescribe the code is the statement type (0 query, 34/35/36 BEGIN/COMMIT/ROLLBACK WORK,
 * 56 EXECUTE PROCEDURE, others as the first keyword gives). sqlerrm holds the error parameter
 * (a table, a column), cut to fit and always zero-terminated.
 *
 * Widths are fixed on every platform: host type 103 ("long") is int32_t, never C long; sqllen
 * is 16 bits, so long values travel only in locators (loc_size int32_t). dtime_t and loc_t
 * are this runtime's layouts: callers use sizeof, never the sizes of older platforms.
 *
 * Ownership: an sqlda handed out by iqdescribe belongs to the runtime until the statement is
 * freed, prepared again or the database closes. A locator fetched with loc_bufsize -1 gets a
 * buffer that the runtime owns until the next fetch on that cursor, its close or free, or the
 * database's close; a caller-sized locator never receives more than loc_bufsize bytes and
 * loc_size says the full length. A fetched text never passes sqllen (type 109: sqllen - 1
 * characters and a NUL); a cut sets sqlwarn1 and the indicator to the full length.
 *
 * sqlbreak may be called from any thread: it stops the running call (-213). sqlexit ends the
 * runtime: when a call is running it marks the runtime closed and stops it, and the database
 * is closed as that call returns; every later call answers -349.
 */
#ifndef VTR_SIM_IFX_H
#define VTR_SIM_IFX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Host types of sqlvar.sqltype for values the caller passes or receives. */
#define IFX_CCHAR 100
#define IFX_CSHORT 101
#define IFX_CINT 102
#define IFX_CLONG 103
#define IFX_CFLOAT 104
#define IFX_CDOUBLE 105
#define IFX_CFIXCHAR 108
#define IFX_CSTRING 109
#define IFX_CDATE 110
#define IFX_CDTIME 112
#define IFX_CLOCATOR 113

/* Column types as DESCRIBE and the catalog give them; IFX_NOTNULL flags a NOT NULL column. */
#define IFX_SQLCHAR 0
#define IFX_SQLSMINT 1
#define IFX_SQLINT 2
#define IFX_SQLFLOAT 3
#define IFX_SQLSMFLOAT 4
#define IFX_SQLDECIMAL 5
#define IFX_SQLSERIAL 6
#define IFX_SQLDATE 7
#define IFX_SQLMONEY 8
#define IFX_SQLDTIME 10
#define IFX_SQLBYTES 11
#define IFX_SQLTEXT 12
#define IFX_SQLVCHAR 13
#define IFX_SQLINTERVAL 14
#define IFX_SQLNCHAR 15
#define IFX_SQLNVCHAR 16
#define IFX_NOTNULL 0x100

/* Date-time units of a qualifier (digits * 256 + first * 16 + last). */
#define IFX_TU_YEAR 0
#define IFX_TU_MONTH 2
#define IFX_TU_DAY 4
#define IFX_TU_HOUR 6
#define IFX_TU_MINUTE 8
#define IFX_TU_SECOND 10
#define IFX_TU_F1 11
#define IFX_TU_F5 15

struct sqlca_s {
  int32_t sqlcode;
  char sqlerrm[72];
  int32_t sqlerrd[6]; /* [1] serial of an insert, [2] rows processed, [5] rowid of the last row */
  struct {
    char sqlwarn0; /* "W" when any other flag is set */
    char sqlwarn1; /* after DATABASE: the database has a log; after a fetch: a value was cut */
    char sqlwarn2; /* after DATABASE: ANSI mode */
    char sqlwarn3; /* after DATABASE: OnLine server */
    char sqlwarn4, sqlwarn5, sqlwarn6, sqlwarn7;
  } sqlwarn;
};

struct sqlvar_struct {
  int16_t sqltype;
  int16_t sqllen;
  char* sqldata;
  int16_t* sqlind;
  char* sqlname;
  int16_t sqlitype;
  int16_t sqlilen;
};

struct sqlda {
  int16_t sqld;
  struct sqlvar_struct* sqlvar;
};

/* A date: days since 31 December 1899 (day 0). */
typedef int32_t ifx_date;

/* A date-time value: its qualifier and its digits as text in the literal form. */
typedef struct dtime {
  int16_t dt_qual;
  char dt_text[32];
} dtime_t;

/* A locator for BYTE and TEXT values; this runtime keeps them in memory (loc_loctype 1). */
typedef struct ifx_loc {
  int16_t loc_loctype;
  int32_t loc_indicator; /* -1 NULL */
  int32_t loc_type;      /* IFX_SQLBYTES or IFX_SQLTEXT */
  int32_t loc_size;      /* full length of the value */
  char* loc_buffer;
  int32_t loc_bufsize;   /* -1: the runtime allocates (and owns) the buffer */
  int32_t loc_mflags;
  int32_t loc_status;
} loc_t;

/* The login structure (build 7: fninetlogin; build 5: wlogin). Fields hold 18 characters and a
 * NUL; a longer value is cut. Build 5 keeps a length byte after host, user and password. */
struct ifx_login {
  char server[19];
  char host[20];
  char user[20];
  char password[20];
  char service[19];
  char protocol[19];
};

/* ---- build 7 ---------------------------------------------------------------------------- */
struct ifx_login* fninetlogin(void);
struct sqlca_s* fnsqlca(void);
int32_t iqdbase(const char* name, int32_t exclusive);
int32_t iqdbclose(void);
int32_t iqbeginwork(void);
int32_t iqcommit(void);
int32_t iqrollback(void);
int32_t iqnprep(const char* statement, const char* text);
int32_t iqdescribe(const char* statement, struct sqlda** out);
int32_t iqcddcl(const char* cursor, const char* statement, int32_t hold);
int32_t iqdcopen(const char* cursor, struct sqlda* input);
int32_t iqexecute(const char* statement, struct sqlda* input);
int32_t iqcftch(const char* cursor, struct sqlda* output);
int32_t iqclose(const char* cursor);
int32_t iqfree(const char* name);
int32_t iqeximm(const char* text);
int32_t rgetlmsg(int32_t msgnum, char* buf, int32_t buflen, int32_t* msglen);

/* ---- build 5 ---------------------------------------------------------------------------- */
extern struct sqlca_s wsqlca;
struct ifx_login* wlogin(void);
int32_t wiqconnect(void);
int32_t wiqdbase(const char* name, int32_t exclusive);
int32_t wiqdbclose(void);
int32_t wiqbeginwork(void);
int32_t wiqcommit(void);
int32_t wiqrollback(void);
int32_t wiqnprep(const char* statement, const char* text);
int32_t wiqdescribe(const char* statement, struct sqlda** out);
int32_t wiqcddcl(const char* cursor, const char* statement, int32_t hold);
int32_t wiqdcopen(const char* cursor, struct sqlda* input);
int32_t wiqexecute(const char* statement, struct sqlda* input);
int32_t wiqcftch(const char* cursor, struct sqlda* output);
int32_t wiqclose(const char* cursor);
int32_t wiqfree(const char* name);
int32_t wiqeximm(const char* text);
int32_t rgetmsg(int16_t msgnum, char* buf, int16_t buflen);

/* ---- both builds ------------------------------------------------------------------------ */
int32_t sqlbreak(void);
int32_t sqlexit(void);

/* Conversions: 0 on success, a negative error number on refusal (nothing written then). */
int32_t rdefmtdate(ifx_date* out, const char* format, const char* text);
int32_t rtoday(ifx_date* out);
int32_t rjulmdy(ifx_date d, int16_t mdy[3]);
int32_t rmdyjul(const int16_t mdy[3], ifx_date* out);
int32_t dtcvasc(const char* text, dtime_t* value); /* value->dt_qual set by the caller */
int32_t dtcurrent(dtime_t* value);                 /* value->dt_qual set by the caller */
int32_t dttoasc(const dtime_t* value, char* out);  /* out holds at least 32 bytes */
int32_t rtypwidth(int32_t sqltype, int32_t sqllen);

#ifdef __cplusplus
}
#endif

#endif /* VTR_SIM_IFX_H */
