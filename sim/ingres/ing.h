/* ing.h - the embedded-SQL runtime as the stand-in offers it to the OpenIngres driver.
 *
 * One runtime per process, one open database at a time (<root>/ing/<DB>.db; a "node::" prefix
 * of the name is ignored), over the stand-in engine. Every call reports into the sqlca that the
 * last IIsqInit named (or the runtime's own, IIsqlca()): sqlcode 0, 100 (no more rows) or a
 * negative error number; sqlerrd[2] the rows of the last change; sqlerrm the message, cut to
 * fit and always zero-terminated. The whole message is read with IILQisInqSqlio.
 *
 * Calls and the order the driver makes them in:
 *   IIsqConnect (database, flags)             connect; the flags pass an allow-list
 *   IIsqDisconnect, IIsqCommit, IIsqRollback  DISCONNECT, COMMIT, ROLLBACK
 *   IIsqPrepare, IIsqDescribe                 PREPARE, DESCRIBE (at most sqln entries written,
 *                                             sqld the statement's true column count)
 *   IIsqExStmt, IIsqDaIn, IIsyncup            EXECUTE [USING DESCRIPTOR]
 *   IIsqExImmed, IIsyncup                     EXECUTE IMMEDIATE
 *   IIcsOpen, IIwritio..., IIsqDaIn, IIcsQuery        OPEN a cursor over a prepared statement
 *                                             (named at IIcsOpen) or over the text pieces that
 *                                             IIwritio writes; a host value written by IIwritio
 *                                             is bound as a parameter, never put into the text
 *   IIcsRetrieve, IIcsDaGet, IIcsERetrieve    FETCH USING DESCRIPTOR (IIcsRetrieve answers 1
 *                                             with a row, 0 at the end or on an error)
 *   IIcsGetio                                 the column get of a static cursor (a FETCH INTO)
 *   IIcsClose                                 CLOSE
 *   IIsqMods, IIwritio..., IIretinit, IInextget, IIgetdomio..., IIsqFlush   a singleton SELECT
 *   IILQisInqSqlio                            INQUIRE_SQL (error text, number, row count, the
 *                                             last database message and its number)
 *   IILQshSetHandler                          the error (1) and message (5) handlers
 *   IILQlgd_LoGetData, IILQlpd_LoPutData      long values in segments, from inside a data
 *                                             handler (host type 46) of a fetch or an execute
 * Handlers run inside the failing call after the sqlca is set and may call the runtime again
 * (IILQisInqSqlio): the runtime's lock is re-entrant for its own thread.
 *
 * Transactions begin with the first data-changing statement; COMMIT and ROLLBACK (calls or
 * SQL text) close every open cursor and forget every prepared statement: a later FETCH answers
 * -59000 (cursor not open), a later EXECUTE -30120 (statement not prepared).
 *
 * Values: host types 20 (CHAR, blank padded in a fetch), 21 (VARCHAR: a 2-byte length and the
 * bytes), 23 (BYTE: len bytes, zero padded in a fetch), 24 (BYTE VARYING: a 2-byte length and
 * the bytes), 30 (integers of 1, 2, 4 or 8 bytes), 31 (floats of 4 or 8 bytes), 32 (a
 * zero-terminated text) and 46 (a data handler); a negative type is a nullable one whose
 * indicator (int16_t, -1 NULL) is read and written; a text fetched into a host variable too
 * short for it is cut to it and its indicator, when it has one, set to the text's whole length
 * (at most 32767), as the product does. A DATE column is stored as the text
 * 'YYYY-MM-DD[ HH:MM:SS]' and fetched as 25 characters in the layout II_DATE_FORMAT selects
 * (US: dd-mmm-yyyy, MULTINATIONAL dd/mm/yy, MULTINATIONAL4 dd/mm/yyyy, GERMAN dd.mm.yyyy, YMD
 * yyyy-mm-dd, ISO yymmdd; the time after a blank when the value has one), blanks for the empty
 * date. date('yyyy_mm_dd[ hh:mm:ss]') and the other forms the driver writes are read as dates;
 * a host value of exactly the form 'yyyy_mm_dd[ hh:mm:ss]' (the driver's date parameters) is
 * taken as that date's stored text, and such a text stored into a DATE column is stored so.
 *
 * Long values: IILQlpd_LoPutData adds a segment to the value being sent (at most
 * ING_LONG_MAX bytes, beyond that the statement fails with -39100; segments of a byte type, 23
 * to 25, make a binary value); IILQlgd_LoGetData writes
 * at most maxlen bytes and a NUL (the buffer holds maxlen + 1) and says when the value ends.
 */
#ifndef VTR_SIM_ING_H
#define VTR_SIM_ING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Column and host types (negative: nullable). */
#define ING_DATE 3
#define ING_MONEY 5
#define ING_DECIMAL 10
#define ING_CHAR 20
#define ING_VARCHAR 21
#define ING_LVCH 22
#define ING_BYTE 23
#define ING_VBYTE 24
#define ING_LBYTE 25
#define ING_INT 30
#define ING_FLOAT 31
#define ING_STRING 32
#define ING_HDLR 46

/* Error numbers. */
#define ING_E_NO_TABLE (-30100)
#define ING_E_NO_COLUMN (-30110)
#define ING_E_NOT_PREPARED (-30120)
#define ING_E_SYNTAX (-30130)
#define ING_E_DATATYPE (-30140) /* a column type the server does not offer */
#define ING_E_DUPLICATE (-30200)
#define ING_E_NOT_NULL (-30210)
#define ING_E_OBJECT_EXISTS (-30220)
#define ING_E_ARGUMENT (-30300)
/* A value its column cannot hold: not of its type, out of its range, longer than its size, or
   a text that is no date. */
#define ING_E_CONVERT (-30310)
#define ING_E_RANGE (-30320)
#define ING_E_LENGTH (-30330)
#define ING_E_DATE (-30340)
#define ING_E_WHOLE (-41300) /* texts meant to be kept whole */
#define ING_E_NO_DATABASE (-38100)
#define ING_E_FLAG (-38200)
#define ING_E_NOT_CONNECTED (-39000)
#define ING_E_LONG (-39100)
#define ING_E_DEADLOCK (-49900) /* deadlock or lock time-out */
#define ING_E_NO_CURSOR (-59000)
#define ING_E_INTERNAL (-40000)

/* INQUIRE_SQL items. */
#define ING_INQ_ERRORTEXT 1
#define ING_INQ_ERRORNO 2
#define ING_INQ_ROWCOUNT 3
#define ING_INQ_MESSAGETEXT 4
#define ING_INQ_MESSAGENUMBER 5

#define ING_LONG_MAX (16u << 20)

struct IISQLCA {
  char sqlcaid[8];
  int32_t sqlcode;
  int32_t sqlerrd[6]; /* [2] rows changed by the last statement */
  int16_t sqlerrml;
  char sqlerrm[72];
};

struct IISQLVAR {
  int16_t sqltype;
  int16_t sqllen;
  void* sqldata;
  int16_t* sqlind;
  struct {
    int16_t sqlnamel;
    char sqlnamec[34];
  } sqlname;
};

/* The area: a 16-byte header, then sqln entries; allocate ING_SQLDA_SIZE(n) bytes. */
struct IISQLDA {
  char sqldaid[8];
  int32_t sqldabc;
  int16_t sqln;
  int16_t sqld;
  struct IISQLVAR sqlvar[1];
};
#define ING_SQLDA_SIZE(n) (offsetof(struct IISQLDA, sqlvar) + (size_t)(n) * sizeof(struct IISQLVAR))

/* A data handler (host type 46): the runtime calls sqlhdlr(sqlarg). */
struct IISQLHDLR {
  void* sqlarg;
  int (*sqlhdlr)(void*);
};

struct IISQLCA* IIsqlca(void);
void IIsqInit(struct IISQLCA* ca);
void IIsqConnect(const char* database, int32_t nflags, const char* const* flags);
void IIsqDisconnect(void);
void IIsqCommit(void);
void IIsqRollback(void);
void IIsqPrepare(const char* name, const char* text);
void IIsqDescribe(const char* name, struct IISQLDA* da);
void IIsqExStmt(const char* name);
void IIsqExImmed(const char* text);
void IIsqDaIn(struct IISQLDA* da);
void IIsyncup(void);
void IIcsOpen(const char* cursor, const char* statement);
void IIwritio(int32_t isvar, int16_t* ind, int32_t type, int32_t len, const void* addr);
void IIcsQuery(const char* cursor);
int32_t IIcsRetrieve(const char* cursor);
void IIcsDaGet(struct IISQLDA* da);
int32_t IIcsGetio(int16_t* ind, int32_t type, int32_t len, void* addr);
void IIcsERetrieve(void);
void IIcsClose(const char* cursor);
void IIsqMods(int32_t mode);
int32_t IIretinit(void);
int32_t IInextget(void);
void IIgetdomio(int16_t* ind, int32_t isvar, int32_t type, int32_t len, void* addr);
void IIsqFlush(void);
void IILQisInqSqlio(int16_t* ind, int32_t isvar, int32_t type, int32_t len, void* addr,
                    int32_t item);
void IILQshSetHandler(int32_t kind, int (*handler)(void));
void IILQlgd_LoGetData(int32_t flags, int32_t type, int32_t hostlen, char* addr, int32_t maxlen,
                       int32_t* seglen, int32_t* dataend);
void IILQlpd_LoPutData(int32_t flags, int32_t type, int32_t hostlen, const char* addr,
                       int32_t seglen, int32_t dataend);

#ifdef __cplusplus
}
#endif

#endif /* VTR_SIM_ING_H */
