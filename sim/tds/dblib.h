/* dblib.h - the DB-Library face of the T-SQL stand-in: the calls the SQL Server driver makes,
 * with the numbers it relies on, over the T-SQL core (tds_conn.h). C linkage; the project's own
 * header (no product header is copied).
 *
 * DBPROCESS and LOGINREC pointers are tokens (an id and a serial), never dereferenced: a closed
 * or forged one is found nowhere and answers FAIL (library error 10005) instead of touching
 * memory. Handlers run inside the call that caused them, with the face's lock held (a handler
 * may call back into the face). A batch runs whole at dbsqlexec; its results are read back by
 * dbresults, dbnextrow and the column calls, so a cancel never leaves half a batch unrun.
 *
 * The command buffer: dbcmd appends; after dbsqlexec it survives, and the next dbcmd clears it
 * first; dbsqlexec alone sends it again. A new dbsqlexec with results pending is error 10038.
 * Every server message of severity above 10 is followed by library error 10007.
 *
 * dbbind writes at most the length the caller gives: fixed-size types need varlen 0 or at least
 * their size; VARYCHARBIND and VARYBINBIND write a 2-byte length and then at most varlen bytes;
 * NTBSTRINGBIND writes at most varlen bytes including the terminating zero (varlen >= 1). A NULL
 * value binds as 0, an empty text or a zero length. Library error numbers: 10005 dead or unknown
 * DBPROCESS, 10007 server error, 10010 a conversion failed or overflowed, 10012 a bad argument,
 * 10018 unknown server, 10024 a lock wait past the query time-out, 10038 results pending. */
#ifndef VTR_SIM_TDS_DBLIB_H
#define VTR_SIM_TDS_DBLIB_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t RETCODE;
typedef int32_t DBINT;
typedef int32_t STATUS;
typedef uint8_t BYTE;
typedef int DBBOOL;
typedef struct vtr_dbprocess DBPROCESS;
typedef struct vtr_loginrec LOGINREC;

enum { FAIL = 0, SUCCEED = 1, NO_MORE_RESULTS = 2 };
enum { REG_ROW = -1, NO_MORE_ROWS = -2 };
/* Login items. */
enum { DBSETHOST = 1, DBSETUSER = 2, DBSETPWD = 3, DBSETAPP = 4, DBSETLANG = 6, DBSETCHARSET = 9 };
/* Bind types. */
enum {
  TINYBIND = 1,
  SMALLBIND = 2,
  INTBIND = 3,
  VARYBINBIND = 5,
  BITBIND = 6,
  DATETIMEBIND = 7,
  MONEYBIND = 8,
  FLT8BIND = 9,
  VARYCHARBIND = 11,
  NTBSTRINGBIND = 12,
  REALBIND = 14
};
/* Options of dbsetopt. */
enum { DBROWCOUNT = 2, DBSETTIME = 17 };
/* Column types. */
enum {
  DBT_IMAGE = 34,
  DBT_TEXT = 35,
  DBT_VARBINARY = 37,
  DBT_VARCHAR = 39,
  DBT_BINARY = 45,
  DBT_CHAR = 47,
  DBT_TINYINT = 48,
  DBT_BIT = 50,
  DBT_SMALLINT = 52,
  DBT_INT = 56,
  DBT_SMALLDATETIME = 58,
  DBT_REAL = 59,
  DBT_MONEY = 60,
  DBT_DATETIME = 61,
  DBT_FLOAT = 62,
  DBT_DECIMAL = 106,
  DBT_NUMERIC = 108,
  DBT_SMALLMONEY = 122
};
/* Error handler answers. */
enum { INT_EXIT = 0, INT_CONTINUE = 1, INT_CANCEL = 2 };
/* dbcolinfo kinds. */
enum { CI_REGULAR = 1 };

typedef struct {
  DBINT mnyhigh;
  uint32_t mnylow;
} DBMONEY; /* 1/10,000 */
typedef struct {
  DBINT mny4;
} DBMONEY4;
typedef struct {
  DBINT dtdays;
  DBINT dttime;
} DBDATETIME; /* days from 1900, 1/300 s */
typedef struct {
  uint16_t numdays;
  uint16_t numminutes;
} DBDATETIME4;
typedef struct {
  BYTE precision;
  BYTE scale;
  BYTE array[33];
} DBNUMERIC; /* array[0] 1 = positive */
typedef struct {
  DBINT year, quarter, month, dayofyear, day, week, weekday, hour, minute, second, millisecond;
} DBDATEREC; /* month 1-12, weekday 1 = Sunday */
typedef struct {
  DBINT SizeOfStruct;
  char Name[31];
  DBINT Type;
  DBINT MaxLength;
  BYTE Precision;
  BYTE Scale;
  BYTE Null; /* 1 when the column may hold NULL */
} DBCOL;

typedef int (*MHANDLEFUNC)(DBPROCESS*, DBINT msgno, int msgstate, int severity, char* msgtext,
                           char* srvname, char* procname, int line);
typedef int (*EHANDLEFUNC)(DBPROCESS*, int severity, int dberr, int oserr, char* dberrstr,
                           char* oserrstr);

RETCODE dbinit(void);
void dbexit(void);
MHANDLEFUNC dbmsghandle(MHANDLEFUNC handler);
EHANDLEFUNC dberrhandle(EHANDLEFUNC handler);

LOGINREC* dblogin(void);
void dbloginfree(LOGINREC* login);
RETCODE dbsetlname(LOGINREC* login, const char* value, int item);
RETCODE dbsetlpacket(LOGINREC* login, uint16_t size);

DBPROCESS* dbopen(LOGINREC* login, const char* server);
RETCODE dbuse(DBPROCESS* dbproc, const char* name);
void dbclose(DBPROCESS* dbproc);
DBBOOL dbdead(DBPROCESS* dbproc);
void dbsetuserdata(DBPROCESS* dbproc, void* data);
void* dbgetuserdata(DBPROCESS* dbproc);
RETCODE dbsetopt(DBPROCESS* dbproc, int option, const char* param, int intParam);

RETCODE dbcmd(DBPROCESS* dbproc, const char* text);
RETCODE dbsqlexec(DBPROCESS* dbproc);
RETCODE dbresults(DBPROCESS* dbproc);
RETCODE dbcancel(DBPROCESS* dbproc);
RETCODE dbcanquery(DBPROCESS* dbproc);
DBINT dbcount(DBPROCESS* dbproc);
DBBOOL dbhasretstat(DBPROCESS* dbproc);
DBINT dbretstatus(DBPROCESS* dbproc);

int dbnumcols(DBPROCESS* dbproc);
char* dbcolname(DBPROCESS* dbproc, int column);
int dbcoltype(DBPROCESS* dbproc, int column);
DBINT dbcollen(DBPROCESS* dbproc, int column);
RETCODE dbcolinfo(DBPROCESS* dbproc, int kind, DBINT column, DBINT computeId, DBCOL* out);
RETCODE dbbind(DBPROCESS* dbproc, int column, int vartype, DBINT varlen, BYTE* varaddr);
STATUS dbnextrow(DBPROCESS* dbproc);
BYTE* dbdata(DBPROCESS* dbproc, int column);
DBINT dbdatlen(DBPROCESS* dbproc, int column);
/* Converts srclen bytes of type srctype into dest (at most destlen bytes); answers the bytes
 * written (character targets: without a terminator), or -1. */
DBINT dbconvert(DBPROCESS* dbproc, int srctype, const BYTE* src, DBINT srclen, int desttype,
                BYTE* dest, DBINT destlen);
RETCODE dbdatecrack(DBPROCESS* dbproc, DBDATEREC* out, const DBDATETIME* value);

#ifdef __cplusplus
} /* extern "C" */

#include <string>

namespace vtr::sim::tds {
// Test API: the connection's @@trancount, its login (server, user, database; never the
// password), and a kill as the server would do it (the DBPROCESS is dead from then on).
int DbTrancount(DBPROCESS* dbproc);
bool DbLoginRecord(DBPROCESS* dbproc, std::string& server, std::string& user,
                   std::string& database);
void DbKill(DBPROCESS* dbproc);
// Tests: the root the face opens servers under (empty: VTR_SIM_ROOT).
void DbSetRootForTests(const std::string& dir);
// Tests: connections opened from now on compare with regard to case (the other T-SQL
// server's dialect; trailing blanks are still ignored).
void DbSetCaseSensitiveForTests(bool on);
}  // namespace vtr::sim::tds
#endif

#endif /* VTR_SIM_TDS_DBLIB_H */
