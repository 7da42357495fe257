// pro.h - the embedded-SQL runtime face of the stand-in engine (namespace vtr::sim::pro):
// the dynamic-SQL calls the Progress driver makes, over one in-memory SQLite session to which
// each connected database file is attached under its logical name.
//
// The operations, one per row of the runtime's call table:
//   start the runtime ............ Start          stop the runtime ....... Stop
//   set option 1 (lock callback) . SetLockCallback set option 2 (mode) ... SetLockMode
//   set status location .......... SetStatusLocation
//   next message ................. NextMessage
//   connect ...................... Connect        disconnect ............. Disconnect
//   commit; rollback ............. Commit, Rollback
//   prepare ...................... Prepare
//   count result columns ......... CountColumns   count parameters ....... CountParams
//   describe result columns ...... DescribeColumns describe parameters ... DescribeParams
//   allocate descriptor .......... AllocDescriptor free descriptor ........ FreeDescriptor
//   open ......................... Open           fetch .................. Fetch
//   close request ................ CloseRequest
// and one beside them: RowsChanged, the rows the last open changed.
//
// Status: every call sets the int32_t registered with SetStatusLocation (when one is): 0 done,
// 100 no (more) rows - also an UPDATE, DELETE or INSERT ... SELECT that touched none, with a
// message queued - negative an error with its message queued. Messages end "(nnn)" with the
// product's number: 962 no such table, 132 exists or duplicate, 963 value count, 1217 index
// exists, 1986 no such index, 223 data type or CHECK, 1205 lock wait ended, 247 syntax, 4365
// connect refused, 6000 any other.
//
// Start and connect lines are split into words against an allow-list: one database name
// [A-Za-z0-9_]{1,30}, -ld <name>, -U <user>, -P <password> at most once each, -1, -RO, -NL
// and -H/-S/-N <value> accepted and ignored; -pf, any other option and a second name are
// refused. Passwords never reach messages or the trace; _User keeps salted digests. The file
// of database D is <root>/pro/D/D.db. At most kMaxAttached databases are connected at once.
//
// Transactions are the session's, over every connected file: the first data-changing
// statement begins one (reads stay outside), Commit and Rollback end it. A commit over several
// files is atomic per file, not across them. A statement that waits for another session's write
// lock asks the lock callback (event 1, user "unknown", the logical name) at each retry: -1
// waits on, 0 ends the statement with 1205; the face never sleeps itself. Mode 2 waits without
// a callback up to the core's cap.
//
// Schema tables _File, _Field, _Index, _Index-Field and _User are real tables of each file,
// read-only to clients (and _User's _Password, the digests, is not readable by them), rebuilt in the same transaction after each DDL statement (rolled back
// with it). The dialect is pro_sql.h's.
//
// Fault rules (engine/faults.h) by call name: "pro_open", "pro_fetch", "pro_commit",
// "pro_prepare" (=n: the call fails with message number n).
#pragma once
#include <cstdint>
#include <string>

namespace vtr::sim::pro {

// Descriptor type codes.
enum : int16_t {
  PRO_CHAR = 1,
  PRO_VARCHAR = 12,
  PRO_DECIMAL = 2,
  PRO_NUMERIC = 3,
  PRO_INTEGER = 4,
  PRO_SMALLINT = 5,
  PRO_FLOAT = 6,
  PRO_REAL = 7,
  PRO_DOUBLE = 8,
  PRO_LOGICAL = -2,
  PRO_DATE = -1,
};

constexpr int kDescNameBytes = 33;  // a name of 32 bytes and its zero
constexpr int kDateBufferBytes = 14;  // "mm/dd/yyyy" and its zero, rounded up

struct DescEntry {
  void* data;          // the value: text (length + 1 bytes), int32, int16, byte, double, date text
  int32_t* indicator;  // -1 NULL, else 0
  int32_t length;
  int16_t type;
  int16_t scale;
  int16_t precision;
  int16_t nullable;
  char name[kDescNameBytes];
};

struct Descriptor {
  int32_t count;
  DescEntry* entries;
};

struct Request;  // a prepared statement; owned by the face until CloseRequest(r, 1) or Stop

// event, user, place: -1 wait on, 0 stop waiting.
using LockCallback = int (*)(int event, const char* user, const char* place);

int Start(const char* startLine, const char* mode);
void Stop();
void SetLockCallback(LockCallback cb);
void SetLockMode(int mode);  // 1 with the callback, 2 without
void SetStatusLocation(int32_t* status, void* reserved);
bool NextMessage(std::string& text);
int Connect(const char* line);
void Disconnect(const char* logicalName);
void Commit();
void Rollback();
void Prepare(Request** out, const char* sql, const char* cursorName);
void CountColumns(Request* r, int32_t* count);
void CountParams(Request* r, int32_t* count);  // -1 when none
int DescribeColumns(Request* r, Descriptor* d);  // -1 on failure
int DescribeParams(Request* r, Descriptor* d);   // non-zero on failure
Descriptor* AllocDescriptor(int32_t entries);
void FreeDescriptor(Descriptor* d);
void Open(Request* r, Descriptor* input);
void Fetch(Request* r, Descriptor* output);
void CloseRequest(Request* r, int mode);  // 2 close its cursor, 1 drop it
// Rows the last Open changed; -1 when it cannot tell (a DDL statement, a query).
int64_t RowsChanged();

}  // namespace vtr::sim::pro
