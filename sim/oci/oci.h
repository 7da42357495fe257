/* oci.h - the Oracle call interface (version 7 calls) as the stand-in offers it.
 *
 * The calls the Oracle driver uses, one function each, over the stand-in engine: logins
 * (orlon, ologof), transaction control (ocon, ocof, ocom, orol), cursors (oopen, oclose),
 * statements (oparse, odescr, odefin, obndrn, obndrv, obndra, oexec, oexn, ofen, oflng, ocan)
 * and message texts (oerhms). Every call answers 0 on success; on failure the Oracle error number
 * is in the data area's rc field and is also the answer, except:
 *   ofen  answers 4 (rc 1403) when the end of the result was met, also after a partial block;
 *   odescr answers -303 (rc 1007) for a position past the select list.
 *
 * Data areas hold plain values only (ids with serials, never pointers): copying a login data
 * area by value is safe, and a stale copy is detected (ORA-01012 for a login, ORA-01001 for a
 * cursor). oclose of a cursor whose login is gone frees it and answers 0.
 *
 * A query's rows are read from the database as ofen asks for them (the first at the execute,
 * so that its errors are the execute's); ocan ends a query before its end. Before a write or
 * DDL of a session the rest of its open queries is read into memory (a query shows the rows as
 * they were when it began), at most 256 MiB for all of them: a query past that bound ends, and
 * its next ofen answers ORA-04030.
 *
 * Widths are fixed on every platform: sword and sb4 are 32-bit, ub2/sb2 16-bit. Bind and
 * define buffers are read and written at execute and fetch time, element r at
 * buffer + r * element length, never past element length * count.
 *
 * External types: 1 VARCHAR2, 2 NUMBER (text form here), 3 INTEGER (1, 2, 4, 8 bytes),
 * 4 FLOAT (4, 8), 5 STRING (zero-terminated), 8 LONG, 9 VARCHAR (2-byte length first),
 * 11 ROWID (18 digits), 12 DATE (7 bytes), 15 VARRAW (2-byte length first), 23 RAW,
 * 24 LONG RAW, 68 UNSIGNED (1, 2, 4, 8), 94 LONG VARCHAR and 95 LONG VARRAW (4-byte length
 * first), 96 CHAR (blank-padded on fetch).
 *
 * oflng copies bytes of a LONG or LONG RAW column of the current row from offset on; with
 * types 94 and 95 the buffer starts with the 4-byte length of the piece. retl receives the
 * number of data bytes copied (0 past the end).
 */
#ifndef VTR_SIM_OCI_H
#define VTR_SIM_OCI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t sword;
typedef int32_t sb4;
typedef uint32_t ub4;
typedef int16_t sb2;
typedef uint16_t ub2;
typedef int8_t sb1;
typedef uint8_t ub1;

/* Size the caller reserves for the host data area of a login. */
#define OCI_HDA_SIZE 256

typedef struct Lda_Def {
  sb4 rc;       /* Oracle error number of the last call, 0 after success */
  ub4 session;  /* login id */
  ub4 serial;   /* serial of that id: a logged-off login's copies stay stale */
  ub4 spare;
} Lda_Def;

typedef struct Cda_Def {
  sb4 rc;       /* Oracle error number of the last call */
  ub4 rpc;      /* rows processed: cumulative over the fetches of a result */
  ub2 peo;      /* parse error offset */
  ub1 wrn;      /* warning flags (0x20: see the execute's warning) */
  ub1 fc;       /* code of the last call */
  ub4 cursor;   /* cursor id */
  ub4 serial;   /* serial of that id */
} Cda_Def;

sword orlon(Lda_Def* lda, ub1* hda, const char* uid, sword uidl, const char* pswd, sword pswdl,
            sword audit);
sword ologof(Lda_Def* lda);
sword ocon(Lda_Def* lda);
sword ocof(Lda_Def* lda);
sword ocom(Lda_Def* lda);
sword orol(Lda_Def* lda);
sword oopen(Cda_Def* cursor, Lda_Def* lda, const char* dbn, sword dbnl, sword arsize,
            const char* uid, sword uidl);
sword oclose(Cda_Def* cursor);
sword oparse(Cda_Def* cursor, const char* sqlstm, sb4 sqllen, sword defflg, ub4 lngflg);
sword odescr(Cda_Def* cursor, sword pos, sb4* dbsize, sb2* dbtype, sb1* cbuf, sb4* cbufl,
             sb4* dsize, sb2* prec, sb2* scale, sb2* nullok);
sword odefin(Cda_Def* cursor, sword pos, ub1* buf, sword bufl, sword ftype, sword scale,
             sb2* indp, const char* fmt, sword fmtl, sword fmtt, ub2* rlen, ub2* rcode);
sword obndrn(Cda_Def* cursor, sword sqlvn, ub1* progv, sword progvl, sword ftype, sword scale,
             sb2* indp, const char* fmt, sword fmtl, sword fmtt);
sword obndrv(Cda_Def* cursor, const char* sqlvar, sword sqlvl, ub1* progv, sword progvl,
             sword ftype, sword scale, sb2* indp, const char* fmt, sword fmtl, sword fmtt);
sword obndra(Cda_Def* cursor, const char* sqlvar, sword sqlvl, ub1* progv, sword progvl,
             sword ftype, sword scale, sb2* indp, ub2* alen, ub2* arcode, ub4 maxsiz,
             ub4* cursiz, const char* fmt, sword fmtl, sword fmtt);
sword oexec(Cda_Def* cursor);
sword oexn(Cda_Def* cursor, sword iters, sword rowoff);
sword ofen(Cda_Def* cursor, sword nrows);
sword oflng(Cda_Def* cursor, sword pos, ub1* buf, sb4 bufl, sword dtype, ub4* retl,
            sb4 offset);
sword ocan(Cda_Def* cursor);
sword oerhms(Lda_Def* lda, sb2 rcode, char* buf, sword bufsiz);

#ifdef __cplusplus
}
#endif

#endif /* VTR_SIM_OCI_H */
