/* cslib.h - the CS-Library half of the T-SQL stand-in's Client-Library face: the context, the
 * types and layouts both libraries share, value conversion and date cracking. C linkage; the
 * project's own header (no product header is copied).
 *
 * Sizes are fixed on every platform: CS_INT is 32 bits, lengths and row counts too, CS_SMALLINT
 * 16 bits; money, datetime and numeric have the T-SQL core's layouts (tds_values.h). User data
 * is a pointer and is given with its exact size: any other length answers CS_FAIL and a client
 * message (a 4-byte length would keep half a pointer).
 *
 * Contexts, connections and commands are tokens (an id and a serial), never dereferenced: a
 * dropped or forged one is found nowhere and answers CS_FAIL. Callbacks run inside the call
 * that causes them, in the order the messages arise. */
#ifndef VTR_SIM_TDS_CSLIB_H
#define VTR_SIM_TDS_CSLIB_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t CS_INT;
typedef uint32_t CS_UINT;
typedef int16_t CS_SMALLINT;
typedef uint16_t CS_USHORT;
typedef uint8_t CS_TINYINT;
typedef uint8_t CS_BYTE;
typedef uint8_t CS_BIT;
typedef char CS_CHAR;
typedef int32_t CS_BOOL;
typedef int32_t CS_RETCODE;
typedef float CS_REAL;
typedef double CS_FLOAT;
typedef void CS_VOID;

typedef struct vtr_cs_context CS_CONTEXT;
typedef struct vtr_cs_locale CS_LOCALE;

/* Answers. */
enum {
  CS_SUCCEED = 1,
  CS_FAIL = 0,
  CS_MEM_ERROR = -1,
  CS_CANCELED = -202,
  CS_ROW_FAIL = -203,
  CS_END_DATA = -204,
  CS_END_RESULTS = -205,
  CS_END_ITEM = -206
};
enum { CS_TRUE = 1, CS_FALSE = 0 };

/* Versions, actions, length markers. */
enum { CS_VERSION_100 = 112 };
enum { CS_GET = 33, CS_SET = 34, CS_CLEAR = 35 };
enum { CS_UNUSED = -99999, CS_NULLTERM = -9, CS_WILDCARD = -99999 };
/* Properties (cs_config, ct_con_props, ct_cmd_props, ct_config). */
enum {
  CS_USERNAME = 9100,
  CS_PASSWORD = 9101,
  CS_APPNAME = 9102,
  CS_HOSTNAME = 9103,
  CS_USERDATA = 9108,
  CS_MESSAGE_CB = 9119,
  CS_TIMEOUT = 9120
};

/* Datatypes. */
enum {
  CS_ILLEGAL_TYPE = -1,
  CS_CHAR_TYPE = 0,
  CS_BINARY_TYPE = 1,
  CS_LONGCHAR_TYPE = 2,
  CS_LONGBINARY_TYPE = 3,
  CS_TEXT_TYPE = 4,
  CS_IMAGE_TYPE = 5,
  CS_TINYINT_TYPE = 6,
  CS_SMALLINT_TYPE = 7,
  CS_INT_TYPE = 8,
  CS_REAL_TYPE = 9,
  CS_FLOAT_TYPE = 10,
  CS_BIT_TYPE = 11,
  CS_DATETIME_TYPE = 12,
  CS_DATETIME4_TYPE = 13,
  CS_MONEY_TYPE = 14,
  CS_MONEY4_TYPE = 15,
  CS_NUMERIC_TYPE = 16,
  CS_DECIMAL_TYPE = 17
};
/* Formats of CS_DATAFMT.format. */
enum { CS_FMT_UNUSED = 0, CS_FMT_NULLTERM = 0x1, CS_FMT_PADNULL = 0x2, CS_FMT_PADBLANK = 0x4 };
/* CS_DATAFMT.status bits. */
enum { CS_CANBENULL = 0x20, CS_INPUTVALUE = 0x100, CS_RETURN = 0x400 };
/* Client message severities. */
enum {
  CS_SV_INFORM = 0,
  CS_SV_API_FAIL = 1,
  CS_SV_RETRY_FAIL = 2,
  CS_SV_RESOURCE_FAIL = 3,
  CS_SV_CONFIG_FAIL = 4,
  CS_SV_COMM_FAIL = 5,
  CS_SV_INTERNAL_FAIL = 6,
  CS_SV_FATAL = 7
};
enum { CS_MAX_NAME = 132, CS_MAX_MSG = 1024, CS_MAX_PREC = 77, CS_MAX_NUMLEN = 33 };

/* Client message numbers (CS_CLIENTMSG.msgnumber): the layer in bits 24-31, the number below;
 * the low 8 bits tell the cause. */
enum {
  CS_MSG_BADARG = 0x01010001,      /* an argument or property is not valid */
  CS_MSG_USERDATA = 0x01010002,    /* user data of a length other than a pointer's */
  CS_MSG_NOSERVER = 0x01010003,    /* unknown server: nothing was opened */
  CS_MSG_PENDING = 0x01010004,     /* another command's results are pending on the connection */
  CS_MSG_SEQUENCE = 0x01010005,    /* a call out of its order (no command, no result, busy) */
  CS_MSG_TRUNCATED = 0x01010006,   /* a bound value did not fit: CS_ROW_FAIL */
  CS_MSG_CONVERT = 0x01010007,     /* a conversion failed or overflowed */
  CS_MSG_TIMEOUT = 0x01010008,     /* a lock wait outlasted the time-out */
  CS_MSG_DEAD = 0x01010009,        /* the connection is dead */
  CS_MSG_INJECTED = 0x0101000a,    /* a failure armed by a test */
  CS_MSG_NOOBJECT = 0x0101000b,    /* an unknown dynamic statement id or cursor name */
  CS_MSG_CS_CONVERT = 0x02010007,  /* cs_convert failed or overflowed */
  CS_MSG_CS_USERDATA = 0x02010002, /* cs_config user data of a wrong length */
  CS_MSG_CS_BADARG = 0x02010001
};

typedef struct {
  CS_INT mnyhigh;
  CS_UINT mnylow;
} CS_MONEY; /* 1/10,000 */
typedef struct {
  CS_INT mny4;
} CS_MONEY4;
typedef struct {
  CS_INT dtdays;
  CS_INT dttime;
} CS_DATETIME; /* days from 1900-01-01, 1/300 s since midnight */
typedef struct {
  CS_USHORT days;
  CS_USHORT minutes;
} CS_DATETIME4;
typedef struct {
  CS_BYTE precision;
  CS_BYTE scale;
  CS_BYTE array[CS_MAX_NUMLEN]; /* array[0]: 1 positive, 0 negative; then big-endian */
} CS_NUMERIC;
typedef CS_NUMERIC CS_DECIMAL;

typedef struct {
  CS_INT dateyear;
  CS_INT datemonth;  /* 0-11 */
  CS_INT datedmonth; /* 1-31 */
  CS_INT datedyear;  /* 1-366 */
  CS_INT datedweek;  /* 0-6, 0 Sunday */
  CS_INT datehour;
  CS_INT dateminute;
  CS_INT datesecond;
  CS_INT datemsecond;
  CS_INT datetzone;
} CS_DATEREC;

typedef struct {
  CS_CHAR name[CS_MAX_NAME];
  CS_INT namelen;
  CS_INT datatype;
  CS_INT format;
  CS_INT maxlength;
  CS_INT scale;
  CS_INT precision;
  CS_INT status;
  CS_INT count;
  CS_INT usertype;
  CS_LOCALE* locale;
} CS_DATAFMT;

typedef struct {
  CS_INT severity;
  CS_INT msgnumber;
  CS_CHAR msgstring[CS_MAX_MSG];
  CS_INT msgstringlen;
  CS_INT osnumber;
  CS_CHAR osstring[CS_MAX_MSG];
  CS_INT osstringlen;
  CS_INT status;
  CS_BYTE sqlstate[8];
  CS_INT sqlstatelen;
} CS_CLIENTMSG;

typedef CS_RETCODE (*CS_CSLIBMSG_FUNC)(CS_CONTEXT*, CS_CLIENTMSG*);

CS_RETCODE cs_ctx_alloc(CS_INT version, CS_CONTEXT** ctx);
CS_RETCODE cs_ctx_drop(CS_CONTEXT* ctx);
/* CS_MESSAGE_CB (buf: the callback), CS_USERDATA (buf and buflen: a pointer's bytes). */
CS_RETCODE cs_config(CS_CONTEXT* ctx, CS_INT action, CS_INT property, CS_VOID* buf, CS_INT buflen,
                     CS_INT* outlen);
/* Converts srcfmt->maxlength bytes (the type's size for fixed types) of srcfmt->datatype into
 * destfmt->datatype, writing at most destfmt->maxlength bytes; a value that does not fit or is
 * out of the target's range answers CS_FAIL with a client message, never a cut or wrapped
 * value. */
CS_RETCODE cs_convert(CS_CONTEXT* ctx, CS_DATAFMT* srcfmt, CS_VOID* srcdata, CS_DATAFMT* destfmt,
                      CS_VOID* destdata, CS_INT* resultlen);
/* datetype CS_DATETIME_TYPE or CS_DATETIME4_TYPE; months count from 0. */
CS_RETCODE cs_dt_crack(CS_CONTEXT* ctx, CS_INT datetype, CS_VOID* dateval, CS_DATEREC* daterec);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VTR_SIM_TDS_CSLIB_H */
