// dblib.cpp - the DB-Library calls over the T-SQL core: logins, connections, the command
// buffer, results, binding, conversions, options, handlers, the call trace and faults.
//
// Invariants: every call runs under the face lock; DBPROCESS and LOGINREC are tokens looked
// up in handle tables (engine/handles.h), never dereferenced; caller buffers are written only
// inside the length they gave.
#include "tds/dblib.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/calls.h"
#include "engine/digest.h"
#include "engine/facelock.h"
#include "engine/handles.h"
#include "engine/trace.h"
#include "tds/tds_conn.h"
#include "tds/tds_face.h"

namespace vtr::sim::tds {

namespace {

// Numbers handed to the error handler, where the name tells which failure they stand for.
// kServerError follows a server message above severity 10, and kPending answers dbuse or dbsqlexec
// while results are still unread.
constexpr int kDead = 10005, kServerError = 10007, kConvert = 10010, kBadArg = 10012,
              kNoServer = 10018, kPending = 10038;
// dbcmd holds its buffer to the same limit as a batch, so text it accepts is not longer than
// kMaxBatchBytes.
constexpr size_t kMaxCmdBytes = kMaxBatchBytes;
constexpr int kExInfo = 1, kExProgram = 7, kExServer = 5, kExTime = 6, kExComm = 9,
              kExConversion = 4;

// One login record, filled by dbsetlname and read by dbopen. Copying is disabled so the password
// stays in a single record, whose destructor wipes it.
struct Login {
  std::string host, user, password, app, lang;
  uint16_t packet = 512;
  Login() = default;
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  ~Login() { WipeString(password); }
};

// Where dbnextrow puts one column. A null addr marks a column that was not bound, which dbnextrow
// skips. The address belongs to the caller and must stay valid as long as rows are fetched into
// it.
struct Binding {
  int vartype = 0;
  DBINT varlen = 0;
  BYTE* addr = nullptr;
};

// The state behind one DBPROCESS. dbcmd fills cmd, dbsqlexec runs it and stores the whole answer
// in results, dbresults moves cur through them, and dbnextrow moves row through the current one.
// These fields change together, so use DbClearResults rather than resetting some of them by hand.
struct Proc {
  std::unique_ptr<Connection> conn;
  std::string cmd;
  bool sent = false;  // the buffer went out: the next dbcmd clears it
  std::vector<Result> results;
  bool pending = false;  // dbsqlexec answered, dbresults not yet NO_MORE_RESULTS
  // Starts at -1 so that the first dbresults, which takes cur + 1, lands on result 0. After the
  // last result it equals results.size(), which Current reads as no result.
  int cur = -1;          // the result dbresults gave last
  // Set when dbsqlexec has already passed on the messages of result 0, so that dbresults does not
  // deliver them a second time.
  bool firstDelivered = false;
  // A count, not an index: after the first dbnextrow it is 1 and the row in hand is rows[0].
  size_t row = 0;  // rows of the current result read by dbnextrow
  bool haveRow = false;
  // Slot i belongs to column i + 1. The list is empty until the first dbbind of a result and is
  // emptied again by dbresults.
  std::vector<Binding> binds;
  // Copies of the current result's column names, kept because dbcolname hands out a writable char
  // pointer.
  std::vector<std::string> names;
  void* user = nullptr;
  bool killed = false;
  DBINT count = -1;
  bool hasStatus = false;
  DBINT status = 0;
};

// The state all calls share: one pair of handlers and one pair of handle tables for the process.
// Hold mu before touching any member. The handlers are called while it is held.
struct DbRegistry {
  FaceLock mu;
  HandleTable<Proc> procs{0x7d01};
  HandleTable<Login> logins{0x7d01};
  MHANDLEFUNC msg = nullptr;
  EHANDLEFUNC err = nullptr;
  std::string rootForTests;
  bool caseSensitiveForTests = false;
};

DbRegistry& DbReg() {
  static DbRegistry* r = new DbRegistry();  // lives as long as the process: handlers may run late
  return *r;
}

DBPROCESS* ProcToken(const Handle& h) {
  return HandleToken<DBPROCESS>(h);
}

// Gives the entry even when its connection is dead or killed, which lets calls such as dbcount and
// dbcancel still work then. Calls that need the connection go through DbLive instead.
Proc* Find(DBPROCESS* p) {
  return p ? DbReg().procs.Find(UnpackHandle(p)) : nullptr;
}
Login* FindLogin(LOGINREC* l) {
  return l ? DbReg().logins.Find(UnpackHandle(l)) : nullptr;
}

std::string Q(const char* s) {
  return TraceArg(s);
}
std::string DbN(int64_t v) {
  return IntegerText(v);
}

// The library's error handler (its answer is not needed: every failure ends the call).
void LibError(DBPROCESS* p, int number, int severity, const std::string& text) {
  // Without a handler the error goes unreported here, and the caller learns of it only from the
  // return value of the call.
  if (!DbReg().err) return;
  // The handler takes writable char pointers, so it gets local copies that last just for the call.
  std::string t = text, os;
  DbReg().err(p, severity, number, -1, t.data(), os.data());
}

void ServerMessage(DBPROCESS* p, const Message& m, const std::string& server) {
  if (DbReg().msg) {
    std::string text = m.text, srv = server, proc = m.proc;
    DbReg().msg(p, m.number, m.state, m.severity, text.data(), srv.data(), proc.data(), m.line);
  }
  // An error above severity 10 reaches the program twice: first the message itself through the
  // message handler, then this general error through the error handler. At severity 10 or below
  // only the message handler runs.
  if (m.severity > 10)
    LibError(p, kServerError, kExServer,
             "General SQL Server error: Check messages from the SQL Server.");
}

void Deliver(DBPROCESS* p, Proc& pr, const Result& r) {
  std::string srv = pr.conn ? pr.conn->server() : std::string();
  // Messages go out in the order the result holds them, and before the timeout error, so the
  // program sees what the statement said before it hears that it was cut off.
  for (const auto& m : r.messages) ServerMessage(p, m, srv);
  if (r.libError == kLockTimeoutError) {
    LibError(p, kLockTimeoutError, kExTime, "SQL Server connection timed out.");
  }
}

// A live process, or null after the library error.
Proc* DbLive(DBPROCESS* p) {
  // An unknown token, a killed process, a missing connection and a dead connection all count as
  // dead and give the same error. The order of the tests matters, since each one guards the next.
  Proc* pr = Find(p);
  if (!pr || pr->killed || !pr->conn || pr->conn->dead()) {
    LibError(p, kDead, kExProgram, "DBPROCESS is dead or not enabled.");
    return nullptr;
  }
  return pr;
}

// The fault armed for call: answers true when the call must fail (after its handlers ran).
bool DbFault(DBPROCESS* p, Proc* pr, const char* call) {
  // A kill is handled before a plain failure and ends the connection for good. dbopen passes a
  // null pr, so a kill has nothing to act on there and only the fail number counts.
  CallFault f = FaultFor(call);
  if (f.kill && pr) {
    pr->killed = true;
    if (pr->conn) pr->conn->MarkDead();
    LibError(p, kDead, kExComm, "DBPROCESS is dead or not enabled.");
    return true;
  }
  if (f.fail == 0) return false;
  // A fault with a severity or a text plays a server message, and the severity decides the
  // outcome: at 16 the call fails, at 10 the message is delivered and the call carries on. With
  // neither, it is a library error and the call fails.
  if (f.severity > 0 || !f.text.empty()) {
    Message m = MakeMessage(f.fail);
    m.severity = f.severity;
    if (!f.text.empty()) m.text = f.text;
    ServerMessage(p, m, pr && pr->conn ? pr->conn->server() : std::string());
    return f.severity > 10;
  }
  LibError(p, f.fail, kExProgram, "Injected failure.");
  return true;
}

// Null before the first dbresults (cur is -1), after the last one (cur equals the size) and after
// the results were cleared. Callers rely on this instead of testing cur themselves.
const Result* Current(Proc& pr) {
  return pr.cur >= 0 && static_cast<size_t>(pr.cur) < pr.results.size()
             ? &pr.results[static_cast<size_t>(pr.cur)]
             : nullptr;
}

// Columns count from 1. The result is null when there is no row in hand or no such column, while a
// pointer to an empty Cell means the value is NULL; dbdatlen depends on that difference.
const Cell* CellAt(Proc& pr, int column) {
  const Result* r = Current(pr);
  if (!r || !pr.haveRow || column < 1 || static_cast<size_t>(column) > r->cols.size() ||
      pr.row == 0)
    return nullptr;
  return &r->rows[pr.row - 1][static_cast<size_t>(column - 1)];
}

// Whether native bytes of type code read back as a value whenever they have a text: their
// value need not be made before the text is (a float's text, "NaN" say, may not read back).
bool TextReadsBack(int code) {
  switch (code) {
    case kTinyInt:
    case kBit:
    case kSmallInt:
    case kInt:
    case kMoney:
    case kSmallMoney:
    case kNumeric:
    case kDecimal:
    case kDateTime:
    case kSmallDateTime:
    case kBinary:
    case kVarBinary:
    case kImage:
      return true;
    // Types not listed, such as real and float, must first pass ValueOfNative in WriteBind before
    // their text is used.
    default:
      return false;
  }
}

// Writes one bound cell; false on a failed conversion (nothing past varlen is ever written).
bool WriteBind(const Binding& b, const Result& r, int column, const Cell& cell) {
  const TdsType& ct = r.cols[static_cast<size_t>(column - 1)].type;
  const uint8_t* data = cell ? reinterpret_cast<const uint8_t*>(cell->data()) : nullptr;
  const size_t size = cell ? cell->size() : 0;
  // Writes a value of fixed width. NULL becomes zero bytes, so the program cannot tell it from a
  // real zero in the bound variable. The converted size must equal width exactly, because the copy
  // takes width bytes from it.
  auto fixed = [&](const TdsType& t, size_t width) {
    if (!data) {
      std::memset(b.addr, 0, width);
      return true;
    }
    std::string n;
    if (!NativeToNative(ct.code, data, size, t, n) || n.size() != width) return false;
    std::memcpy(b.addr, n.data(), width);
    return true;
  };
  // The fixed-width bind types, each the native type of its width.
  static const struct {
    int vartype, code;
    int32_t width;
  } kFixedBinds[] = {{TINYBIND, kTinyInt, 1}, {BITBIND, kBit, 1},     {SMALLBIND, kSmallInt, 2},
                     {INTBIND, kInt, 4},      {REALBIND, kReal, 4},   {FLT8BIND, kFloat, 8},
                     {DATETIMEBIND, kDateTime, 8}};
  // Table types are tried first; money is left to the switch because its width depends on varlen.
  for (const auto& f : kFixedBinds) {
    if (b.vartype == f.vartype) return fixed({f.code, f.width}, static_cast<size_t>(f.width));
  }
  switch (b.vartype) {
    case MONEYBIND:
      // A length of 4 selects smallmoney and any other length the 8-byte money, the same choice
      // DbFixedSize makes when dbbind checks the room.
      return b.varlen == 4 ? fixed({kSmallMoney, 4}, 4) : fixed({kMoney, 8}, 8);
    case NTBSTRINGBIND:
    case VARYCHARBIND: {
      // Stays empty for NULL, so a string bind gives just its terminator and a VARYCHARBIND a
      // length of 0.
      std::string text;
      if (data) {
        Value v;
        // Character data is copied as it is. Other types are turned into text, and those
        // TextReadsBack does not list must first yield a value, or the bind fails.
        if (ct.code == kChar || ct.code == kVarChar || ct.code == kText)
          text.assign(reinterpret_cast<const char*>(data), size);
        else if ((!TextReadsBack(ct.code) && !ValueOfNative(ct.code, data, size, v)) ||
                 !NativeToText(ct.code, data, size, ct.scale, text))
          return false;
      }
      if (b.vartype == NTBSTRINGBIND) {
        // One byte is kept for the terminator, and longer text is cut without an error: with
        // varlen 5, "abcdefg" arrives as "abcd" and a zero. dbbind refuses a varlen below 1, so
        // the subtraction cannot wrap.
        size_t n = std::min(text.size(), static_cast<size_t>(b.varlen) - 1);
        std::memcpy(b.addr, text.data(), n);
        b.addr[n] = 0;
      } else {
        size_t n = std::min(text.size(), static_cast<size_t>(b.varlen));
        // Fits in 16 bits because dbbind refuses a varlen above INT16_MAX for this type, and n is
        // never more than varlen.
        int16_t len = static_cast<int16_t>(n);
        std::memcpy(b.addr, &len, 2);
        std::memcpy(b.addr + 2, text.data(), n);
      }
      return true;
    }
    case VARYBINBIND: {
      std::string bytes;
      if (data) {
        // dbbind already refuses this pairing; the test keeps the rule next to the copy that
        // depends on it.
        if (ct.code != kBinary && ct.code != kVarBinary && ct.code != kImage) return false;
        bytes.assign(reinterpret_cast<const char*>(data), size);
      }
      size_t n = std::min(bytes.size(), static_cast<size_t>(b.varlen));
      int16_t len = static_cast<int16_t>(n);
      std::memcpy(b.addr, &len, 2);
      std::memcpy(b.addr + 2, bytes.data(), n);
      return true;
    }
    default:
      return false;
  }
}

// The bytes WriteBind will write for a fixed-width bind, or 0 for types whose length the caller
// sets. It must agree with kFixedBinds and the money case there: a smaller answer here would let
// dbbind accept a buffer that WriteBind then overruns.
size_t DbFixedSize(int vartype, DBINT varlen) {
  switch (vartype) {
    case TINYBIND:
    case BITBIND:
      return 1;
    case SMALLBIND:
      return 2;
    case INTBIND:
    case REALBIND:
      return 4;
    case FLT8BIND:
    case DATETIMEBIND:
      return 8;
    case MONEYBIND:
      return varlen == 4 ? 4 : 8;
    default:
      return 0;
  }
}

// Drops the answer and what hangs on it, and clears pending so that a new command may run. The
// command text, the last count and the return status stay. Pointers given out by dbdata and
// dbcolname end here.
void DbClearResults(Proc& pr) {
  pr.results.clear();
  pr.pending = false;
  pr.cur = -1;
  pr.row = 0;
  pr.haveRow = false;
  pr.binds.clear();
  pr.names.clear();
}

}  // namespace

// Gives -1 for an unknown process or one without a connection. It looks up with Find, so asking
// does not call the error handler.
int DbTrancount(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  return pr && pr->conn ? pr->conn->trancount() : -1;
}

// On false the three strings are left as they were, so test the answer before using them.
bool DbLoginRecord(DBPROCESS* p, std::string& server, std::string& user, std::string& database) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  if (!pr || !pr->conn) return false;
  server = pr->conn->server();
  user = pr->conn->user();
  database = pr->conn->database();
  return true;
}

// Kills quietly: no handler runs now, and the program finds out from dbdead or from the next call
// that goes through DbLive. The entry stays in the table until dbclose or dbexit.
void DbKill(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  if (!pr) return;
  pr->killed = true;
  if (pr->conn) pr->conn->MarkDead();
}

// Read by dbopen at each login, so a change affects connections opened after it.
void DbSetRootForTests(const std::string& dir) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  DbReg().rootForTests = dir;
}

// dbopen turns this into the Dialect of the new connection, so set it before opening.
void DbSetCaseSensitiveForTests(bool on) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  DbReg().caseSensitiveForTests = on;
}

}  // namespace vtr::sim::tds

using namespace vtr::sim;
using namespace vtr::sim::tds;

extern "C" {

// There is nothing to prepare, since DbReg builds the registry on first use.
RETCODE dbinit(void) {
  return Answer("dbinit", "", SUCCEED);
}

void dbexit(void) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  // The handles are gathered first and erased afterwards, so the table does not change while
  // ForEach walks it. Login records and the installed handlers are left alone.
  std::vector<Handle> all;
  DbReg().procs.ForEach([&](Handle h, Proc&) { all.push_back(h); });
  for (const auto& h : all) DbReg().procs.Erase(h.id, h.serial);
  Answer("dbexit", "", 0);
}

// Returns the handler that was set before so a program can put it back. A null handler turns
// server messages off, though severe ones still reach the error handler.
MHANDLEFUNC dbmsghandle(MHANDLEFUNC handler) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  MHANDLEFUNC old = DbReg().msg;
  DbReg().msg = handler;
  return old;
}

EHANDLEFUNC dberrhandle(EHANDLEFUNC handler) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  EHANDLEFUNC old = DbReg().err;
  DbReg().err = handler;
  return old;
}

LOGINREC* dblogin(void) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Handle h = DbReg().logins.Add(std::make_unique<Login>());
  Answer("dblogin", "", h.id ? SUCCEED : FAIL);
  return h.id ? reinterpret_cast<LOGINREC*>(static_cast<uintptr_t>(PackHandle(h))) : nullptr;
}

// Frees the record and, through its destructor, wipes the password. An unknown token is only
// traced as a failure, as the call has no return value.
void dbloginfree(LOGINREC* login) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Handle h = UnpackHandle(login);
  Answer("dbloginfree", "", DbReg().logins.Erase(h.id, h.serial) ? SUCCEED : FAIL);
}

RETCODE dbsetlname(LOGINREC* login, const char* value, int item) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Login* l = FindLogin(login);
  // The password is masked before anything is traced, so it stays out of the trace on the failing
  // paths too.
  std::string args = DbN(item) + ", " + (item == DBSETPWD ? std::string("***") : Q(value));
  if (!l) return Answer("dbsetlname", args, FAIL);
  // At most 256 bytes are taken, and a longer value is cut without an error. Null counts as an
  // empty value.
  std::string v = value ? std::string(value, strnlen(value, 256)) : std::string();
  switch (item) {
    case DBSETHOST:
      l->host = v;
      break;
    case DBSETUSER:
      l->user = v;
      break;
    case DBSETPWD:
      WipeString(l->password);  // a new password leaves nothing of the old one
      l->password = v;
      // The local copy is wiped as well, because an ordinary string destructor would leave its
      // bytes in memory.
      WipeString(v);
      break;
    case DBSETAPP:
      l->app = v;
      break;
    case DBSETLANG:
      l->lang = v;
      break;
    // Accepted so that programs which set a character set keep working, but nothing is stored.
    case DBSETCHARSET:
      break;
    default:
      return Answer("dbsetlname", args, FAIL);
  }
  return Answer("dbsetlname", args, SUCCEED);
}

RETCODE dbsetlpacket(LOGINREC* login, uint16_t size) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Login* l = FindLogin(login);
  if (l) l->packet = size;
  return Answer("dbsetlpacket", DbN(size), l ? SUCCEED : FAIL);
}

// Tries in order the login record, an armed fault, the data root and the connection itself. Each
// failure is reported with a null DBPROCESS, since no process exists yet, and answered with null.
// The login record is only read, so the caller still owns it and may open again with it.
DBPROCESS* dbopen(LOGINREC* login, const char* server) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Login* l = FindLogin(login);
  std::string args = Q(server) + ", " + (l ? Q(l->user.c_str()) : "null");
  if (!l) {
    LibError(nullptr, kBadArg, kExProgram, "Login record is not valid.");
    Answer("dbopen", args, FAIL);
    return nullptr;
  }
  if (DbFault(nullptr, nullptr, "dbopen")) {
    Answer("dbopen", args, FAIL);
    return nullptr;
  }
  Root root;
  Error rootErr;
  std::string srv = server ? std::string(server, strnlen(server, 256)) : std::string();
  if (!FaceRoot(DbReg().rootForTests, root, rootErr)) {
    // A root that exists but may not be entered is reported as a server message, while any other
    // root failure looks like a server that is not there.
    if (rootErr.kind == ErrorKind::NoAccess) {
      ServerMessage(nullptr, MapError(rootErr), srv);
    } else {
      LibError(nullptr, kNoServer, kExComm,
               "Unable to connect: SQL Server is unavailable or does not exist.");
    }
    Answer("dbopen", args, FAIL);
    return nullptr;
  }
  std::unique_ptr<Connection> c;
  std::vector<Message> msgs;
  int rc = Connection::Open(root, srv, l->user, &l->password, "",
                            Dialect{!DbReg().caseSensitiveForTests}, c, msgs);
  if (rc != 0) {
    // A negative code means no server answered, so there are no messages to show. A positive one
    // means the server refused the login, and its messages say why.
    if (rc < 0) {
      LibError(nullptr, kNoServer, kExComm,
               "Unable to connect: SQL Server is unavailable or does not exist.");
    } else {
      for (const auto& m : msgs) ServerMessage(nullptr, m, srv);
    }
    Answer("dbopen", args, FAIL);
    return nullptr;
  }
  auto pr = std::make_unique<Proc>();
  pr->conn = std::move(c);
  Handle h = DbReg().procs.Add(std::move(pr));
  Answer("dbopen", args, SUCCEED);
  return ProcToken(h);
}

RETCODE dbuse(DBPROCESS* p, const char* name) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  std::string args = Q(name);
  Proc* pr = DbLive(p);
  if (!pr) return Answer("dbuse", args, FAIL);
  if (DbFault(p, pr, "dbuse")) return Answer("dbuse", args, FAIL);
  // Changing the database counts as a new operation, so the results of the last batch must first
  // be read to the end or cancelled.
  if (pr->pending) {
    LibError(p, kPending, kExProgram,
             "Attempt to initiate a new SQL Server operation with results pending.");
    return Answer("dbuse", args, FAIL);
  }
  std::vector<Message> msgs;
  bool ok = pr->conn->Use(name ? std::string(name, strnlen(name, 256)) : std::string(), msgs);
  // Delivered before the answer and whether or not the change worked, since a success can carry
  // messages too.
  for (const auto& m : msgs) ServerMessage(p, m, pr->conn->server());
  return Answer("dbuse", args, ok ? SUCCEED : FAIL);
}

// Looks the handle up directly, so a dead or killed process can still be closed. Its connection,
// results and bindings go with it.
void dbclose(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Handle h = UnpackHandle(p);
  Answer("dbclose", "", DbReg().procs.Erase(h.id, h.serial) ? SUCCEED : FAIL);
}

// The same tests as DbLive without the error, so a program can ask, even inside its own cleanup,
// without setting off the error handler.
DBBOOL dbdead(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  return !pr || pr->killed || !pr->conn || pr->conn->dead();
}

// Only the pointer is kept. The caller owns what it points to, and dbclose does not free it.
void dbsetuserdata(DBPROCESS* p, void* data) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  if (Proc* pr = Find(p)) pr->user = data;
}

void* dbgetuserdata(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  return pr ? pr->user : nullptr;
}

RETCODE dbsetopt(DBPROCESS* p, int option, const char* param, int) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  std::string args = DbN(option) + ", " + Q(param);
  Proc* pr = DbLive(p);
  if (!pr) return Answer("dbsetopt", args, FAIL);
  Value v;
  // The value is checked before the option is looked at: it must be a whole number from 0 to
  // INT32_MAX, which also makes the casts below exact.
  if (!param || !ParseNumber(std::string(param, strnlen(param, 32)), v) ||
      v.type != ValueType::Integer || v.i < 0 || v.i > INT32_MAX) {
    LibError(p, kBadArg, kExProgram, "Option value is not a number.");
    return Answer("dbsetopt", args, FAIL);
  }
  if (option == DBROWCOUNT) {
    pr->conn->SetRowLimit(static_cast<int32_t>(v.i));
  } else if (option == DBSETTIME) {
    // Seconds become milliseconds, held at the top of the range: 30 gives 30000 and 2147483 gives
    // 2147483000, but 2147484 would overflow the product and gives INT32_MAX.
    pr->conn->SetTimeoutMs(v.i > INT32_MAX / 1000 ? INT32_MAX : static_cast<int>(v.i * 1000));
  } else {
    LibError(p, kBadArg, kExProgram, "Unknown option.");
    return Answer("dbsetopt", args, FAIL);
  }
  return Answer("dbsetopt", args, SUCCEED);
}

// Adds to the buffer with nothing in between, so "select a" followed by "from t" runs together
// unless the caller supplies the space.
RETCODE dbcmd(DBPROCESS* p, const char* text) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  // Reads one byte past the limit on purpose: text that is too long then measures kMaxCmdBytes + 1
  // and fails the size test below, instead of being cut and accepted.
  std::string t = text ? std::string(text, strnlen(text, kMaxCmdBytes + 1)) : std::string();
  std::string args = "\"" + Trace::Quote(t) + "\"";
  Proc* pr = DbLive(p);
  if (!pr) return Answer("dbcmd", args, FAIL);
  // Clearing waits until new text arrives, so calling dbsqlexec again without dbcmd runs the same
  // text once more.
  if (pr->sent) {
    pr->cmd.clear();
    pr->sent = false;
  }
  // Text that does not fit is refused whole, and what the buffer already held stays.
  if (pr->cmd.size() + t.size() > kMaxCmdBytes) {
    LibError(p, kBadArg, kExProgram, "Command buffer is full.");
    return Answer("dbcmd", args, FAIL);
  }
  pr->cmd += t;
  return Answer("dbcmd", args, SUCCEED);
}

// Runs the whole buffer at once and keeps all its results in memory; dbresults and dbnextrow then
// only step through them.
RETCODE dbsqlexec(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = DbLive(p);
  if (!pr) return Answer("dbsqlexec", "", FAIL);
  // Tested before the buffer is marked as sent, so after this refusal further dbcmd text is still
  // added to the same command.
  if (pr->pending) {
    LibError(p, kPending, kExProgram,
             "Attempt to initiate a new SQL Server operation with results pending.");
    return Answer("dbsqlexec", "", FAIL);
  }
  std::string args = "\"" + Trace::Quote(pr->cmd) + "\"";
  // The buffer counts as sent whatever the answer: the next dbcmd starts a new one.
  pr->sent = true;
  if (DbFault(p, pr, "dbsqlexec")) return Answer("dbsqlexec", args, FAIL);
  DbClearResults(*pr);
  bool ok = pr->conn->Run(pr->cmd, pr->results);
  if (!ok) {
    // When the run itself fails there will be no dbresults, so the messages of all results are
    // delivered now and the results dropped.
    for (const auto& r : pr->results) Deliver(p, *pr, r);
    pr->results.clear();
    return Answer("dbsqlexec", args, FAIL);
  }
  pr->pending = true;
  pr->firstDelivered = false;
  if (!pr->results.empty()) {
    // The first statement's messages arrive with the execute, as its tokens would.
    Deliver(p, *pr, pr->results[0]);
    pr->firstDelivered = true;
    // A library error in the first statement ends the batch: the remaining results are dropped and
    // pending is cleared, so a new command can follow at once.
    if (pr->results[0].libError) {
      DbClearResults(*pr);
      return Answer("dbsqlexec", args, FAIL);
    }
  }
  // A first statement that failed with an ordinary server error still answers SUCCEED here; its
  // failure shows as FAIL from the first dbresults.
  return Answer("dbsqlexec", args, SUCCEED);
}

RETCODE dbresults(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = DbLive(p);
  if (!pr) return Answer("dbresults", "", FAIL);
  // Once the results are used up or cancelled this answers the same on each call, without an armed
  // fault being looked at.
  if (!pr->pending) return Answer("dbresults", "", NO_MORE_RESULTS);
  if (DbFault(p, pr, "dbresults")) return Answer("dbresults", "", FAIL);
  size_t next = static_cast<size_t>(pr->cur + 1);
  // Bindings and names belong to one result, so the program must bind again after each dbresults.
  pr->binds.clear();
  pr->names.clear();
  pr->row = 0;
  pr->haveRow = false;
  if (next >= pr->results.size()) {
    pr->pending = false;
    // Moves past the end so that Current gives null and the column calls stop answering for the
    // last result.
    pr->cur = static_cast<int>(pr->results.size());
    return Answer("dbresults", "", NO_MORE_RESULTS);
  }
  pr->cur = static_cast<int>(next);
  const Result& r = pr->results[next];
  if (!(next == 0 && pr->firstDelivered)) Deliver(p, *pr, r);
  pr->count = r.count;
  // The return status outlives results that carry neither a status nor columns. After a result
  // with status 3, a plain row count leaves 3 readable, while the next result with columns, or a
  // new batch, clears it.
  if (r.hasStatus) {
    pr->hasStatus = true;
    pr->status = r.status;
  } else if (next == 0 || !r.cols.empty()) {
    pr->hasStatus = false;
  }
  for (const auto& c : r.cols) pr->names.push_back(c.name);
  if (r.libError) {
    // This destroys the result r refers to, so r must not be used after it.
    DbClearResults(*pr);
    return Answer("dbresults", "", FAIL);
  }
  // A failed statement does not end the batch: pending stays set, and the next dbresults goes on
  // to the following statement.
  return Answer("dbresults", "", r.failed ? FAIL : SUCCEED);
}

// Drops the results whatever the state of the connection. The command text stays and still counts
// as sent if it was run.
RETCODE dbcancel(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  if (!pr) return Answer("dbcancel", "", FAIL);
  DbClearResults(*pr);
  return Answer("dbcancel", "", SUCCEED);
}

RETCODE dbcanquery(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  if (!pr) return Answer("dbcanquery", "", FAIL);
  // Skips the unread rows by counting them as read: with 3 rows and 1 fetched, row becomes 3 and
  // the next dbnextrow answers NO_MORE_ROWS. Later results are untouched.
  if (const Result* r = Current(*pr)) pr->row = r->rows.size();
  pr->haveRow = false;
  return Answer("dbcanquery", "", SUCCEED);
}

// The count of the result dbresults gave last, or -1 before there was one. It survives dbcancel
// and the end of the results.
DBINT dbcount(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  return pr ? pr->count : -1;
}

DBBOOL dbhasretstat(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  return pr && pr->hasStatus;
}

// Gives 0 when there is no status, which is also a valid status, so ask dbhasretstat first.
DBINT dbretstatus(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  return pr && pr->hasStatus ? pr->status : 0;
}

int dbnumcols(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  const Result* r = pr ? Current(*pr) : nullptr;
  return r ? static_cast<int>(r->cols.size()) : 0;
}

// The pointer leads into the names kept for this result. It ends with the next dbresults, a new
// execute, dbcancel or dbclose, so copy the name to keep it.
char* dbcolname(DBPROCESS* p, int column) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  if (!pr || column < 1 || static_cast<size_t>(column) > pr->names.size()) return nullptr;
  return pr->names[static_cast<size_t>(column - 1)].data();
}

int dbcoltype(DBPROCESS* p, int column) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  const Result* r = pr ? Current(*pr) : nullptr;
  if (!r || column < 1 || static_cast<size_t>(column) > r->cols.size()) return -1;
  return r->cols[static_cast<size_t>(column - 1)].type.code;
}

DBINT dbcollen(DBPROCESS* p, int column) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  const Result* r = pr ? Current(*pr) : nullptr;
  if (!r || column < 1 || static_cast<size_t>(column) > r->cols.size()) return -1;
  const TdsType& t = r->cols[static_cast<size_t>(column - 1)].type;
  // Text and image columns report the connection's text size limit instead of a declared length.
  if (t.code == kText || t.code == kImage)
    return pr->conn ? pr->conn->textSize() : kDefaultTextSize;
  return t.length;
}

RETCODE dbcolinfo(DBPROCESS* p, int kind, DBINT column, DBINT, DBCOL* out) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  const Result* r = pr ? Current(*pr) : nullptr;
  // The caller must set SizeOfStruct before the call. A smaller structure is refused, since the
  // writes below would run past its end.
  if (!r || !out || kind != CI_REGULAR || column < 1 ||
      static_cast<size_t>(column) > r->cols.size() ||
      out->SizeOfStruct < static_cast<DBINT>(sizeof(DBCOL))) {
    return Answer("dbcolinfo", DbN(column), FAIL);
  }
  const Column& c = r->cols[static_cast<size_t>(column - 1)];
  std::memset(out->Name, 0, sizeof out->Name);
  // A long name is cut one byte short of the field, and the clearing above supplies the
  // terminating zero.
  std::memcpy(out->Name, c.name.data(), std::min(c.name.size(), sizeof out->Name - 1));
  out->Type = c.type.code;
  out->MaxLength = c.type.length;
  out->Precision = static_cast<BYTE>(c.type.precision);
  out->Scale = static_cast<BYTE>(c.type.scale);
  out->Null = c.nullable ? 1 : 0;
  return Answer("dbcolinfo", DbN(column), SUCCEED);
}

// Checks everything that can be known before a row is read, then records the binding; nothing is
// written to varaddr until dbnextrow. It needs a current result, so it comes after dbresults.
RETCODE dbbind(DBPROCESS* p, int column, int vartype, DBINT varlen, BYTE* varaddr) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  std::string args = NumberArgs({column, vartype, varlen});
  Proc* pr = Find(p);
  const Result* r = pr ? Current(*pr) : nullptr;
  auto bad = [&](const char* why) {
    LibError(p, kBadArg, kExProgram, why);
    return Answer("dbbind", args, FAIL);
  };
  if (!r || column < 1 || static_cast<size_t>(column) > r->cols.size())
    return bad("Column number out of range.");
  if (!varaddr || varlen < 0) return bad("Bind address or length not valid.");
  size_t fixed = DbFixedSize(vartype, varlen);
  if (fixed) {
    // A length of 0 means the variable has the natural width of its type. Any other length must
    // cover that width, so INTBIND accepts 0 or 4 but not 2.
    if (varlen != 0 && static_cast<size_t>(varlen) < fixed)
      return bad("Bind length shorter than the type.");
  } else if (vartype == NTBSTRINGBIND || vartype == VARYCHARBIND || vartype == VARYBINBIND) {
    // A string bind needs at least the byte for its terminator, and the other two store their
    // length in 16 bits.
    if (varlen < 1 || (vartype != NTBSTRINGBIND && varlen > INT16_MAX))
      return bad("Bind length not valid.");
  } else {
    return bad("Unknown bind type.");
  }
  // The column's type must convert to the bind's at all.
  int code = r->cols[static_cast<size_t>(column - 1)].type.code;
  bool binary = code == kBinary || code == kVarBinary || code == kImage;
  // Binary columns go only to VARYBINBIND and other columns never do, except that the two text
  // binds take both. So an int column with VARYBINBIND and a varbinary column with INTBIND are
  // refused, while either may be bound as a string.
  if ((vartype == VARYBINBIND) != binary && vartype != VARYCHARBIND && vartype != NTBSTRINGBIND) {
    LibError(p, kConvert, kExConversion, "Requested data conversion does not exist.");
    return Answer("dbbind", args, FAIL);
  }
  // Sized to all columns at once, so a column may be bound in any order and those left out keep a
  // null address. Binding a column again replaces its earlier entry.
  if (pr->binds.size() < r->cols.size()) pr->binds.resize(r->cols.size());
  pr->binds[static_cast<size_t>(column - 1)] = Binding{vartype, varlen, varaddr};
  return Answer("dbbind", args, SUCCEED);
}

STATUS dbnextrow(DBPROCESS* p) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = DbLive(p);
  if (!pr) return Answer("dbnextrow", "", FAIL);
  if (DbFault(p, pr, "dbnextrow")) return Answer("dbnextrow", "", FAIL);
  const Result* r = Current(*pr);
  if (!r || pr->row >= r->rows.size()) {
    pr->haveRow = false;
    return Answer("dbnextrow", "", NO_MORE_ROWS);
  }
  // The row counts as read before its columns are converted. If a bind fails, the earlier columns
  // are already written, dbdata can still read this row, and the next call moves on to the
  // following one.
  ++pr->row;
  pr->haveRow = true;
  const std::vector<Cell>& row = r->rows[pr->row - 1];
  for (size_t i = 0; i < pr->binds.size(); ++i) {
    const Binding& b = pr->binds[i];
    if (!b.addr) continue;
    if (!WriteBind(b, *r, static_cast<int>(i + 1), row[i])) {
      LibError(p, kConvert, kExConversion, "Data conversion resulted in overflow or failed.");
      return Answer("dbnextrow", "", FAIL);
    }
  }
  return Answer("dbnextrow", "", REG_ROW);
}

BYTE* dbdata(DBPROCESS* p, int column) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  const Cell* c = pr ? CellAt(*pr, column) : nullptr;
  if (!c || !*c) return nullptr;
  // An empty value still has an address: NULL is the only value without one.
  static BYTE empty = 0;
  // Points into the stored result, not to a copy, so it lasts until the results are cleared. Take
  // the length from dbdatlen, since binary data may contain zero bytes.
  return (*c)->empty() ? &empty : reinterpret_cast<BYTE*>(const_cast<char*>((*c)->data()));
}

DBINT dbdatlen(DBPROCESS* p, int column) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  Proc* pr = Find(p);
  const Cell* c = pr ? CellAt(*pr, column) : nullptr;
  // No row or no such column gives -1. NULL and an empty value both give 0, and dbdata tells them
  // apart by returning null only for NULL.
  if (!c) return -1;
  return *c ? static_cast<DBINT>((*c)->size()) : 0;
}

// Returns the number of bytes written to dest, or -1. No terminator is added to character output.
// The process is only passed on to the error handler and not looked up, so a null one does not
// stop the conversion.
DBINT dbconvert(DBPROCESS* p, int srctype, const BYTE* src, DBINT srclen, int desttype, BYTE* dest,
                DBINT destlen) {
  std::lock_guard<FaceLock> lock(DbReg().mu);
  std::string args = NumberArgs({srctype, srclen, desttype, destlen});
  auto fail = [&]() {
    LibError(p, kConvert, kExConversion, "Requested data conversion does not exist or failed.");
    Answer("dbconvert", args, -1);
    return -1;
  };
  if (!src || !dest || srclen < 0 || destlen < 0) return fail();
  Value v;
  // The source must read as a value even when the target is text, so malformed bytes fail here
  // before anything is written.
  if (!ValueOfNative(srctype, src, static_cast<size_t>(srclen), v)) return fail();
  std::string out;
  if (desttype == DBT_CHAR || desttype == DBT_VARCHAR || desttype == DBT_TEXT) {
    if (srctype == DBT_CHAR || srctype == DBT_VARCHAR || srctype == DBT_TEXT) {
      out = v.s;
    } else if (!NativeToText(srctype, src, static_cast<size_t>(srclen), 0, out)) {
      return fail();
    }
  } else {
    TdsType t;
    t.code = desttype;
    t.length = destlen;
    // Fixed-width targets take their own length whatever destlen says; the binary ones keep
    // destlen as theirs. A type not listed fails.
    switch (desttype) {
      case DBT_TINYINT:
        t.length = 1;
        break;
      case DBT_BIT:
        t.length = 1;
        break;
      case DBT_SMALLINT:
        t.length = 2;
        break;
      case DBT_INT:
        t.length = 4;
        break;
      case DBT_REAL:
        t.length = 4;
        break;
      case DBT_FLOAT:
        t.length = 8;
        break;
      case DBT_MONEY:
        t.length = 8;
        break;
      case DBT_SMALLMONEY:
        t.length = 4;
        break;
      case DBT_DATETIME:
        t.length = 8;
        break;
      case DBT_SMALLDATETIME:
        t.length = 4;
        break;
      case DBT_BINARY:
      case DBT_VARBINARY:
      case DBT_IMAGE:
        break;
      default:
        return fail();
    }
    if (!NativeOfValue(v, t, out)) return fail();
  }
  // The last check before the copy. With destlen 4, the text "12345" is cut to "1234" and 4 is
  // returned, but a 4-byte int with destlen 2 fails, because part of a number would be a wrong
  // value.
  if (out.size() > static_cast<size_t>(destlen)) {
    if (desttype != DBT_CHAR && desttype != DBT_VARCHAR && desttype != DBT_TEXT) return fail();
    out.resize(static_cast<size_t>(destlen));  // character targets are cut to the room given
  }
  std::memcpy(dest, out.data(), out.size());
  return Answer("dbconvert", args, static_cast<DBINT>(out.size()));
}

RETCODE dbdatecrack(DBPROCESS*, DBDATEREC* out, const DBDATETIME* value) {
  if (!out || !value) return FAIL;
  DateTime8 d{value->dtdays, value->dttime};
  // Time of day counts in 300ths of a second, so a day has 25920000 ticks and the last valid one
  // is 25919999. Noon, for example, is 12960000.
  if (d.ticks < 0 || d.ticks >= 300 * 86400) return FAIL;
  DateParts parts = Crack(d);
  *out = DBDATEREC{parts.year,   parts.quarter, parts.month,      parts.dayofyear,
                   parts.day,    parts.week,    parts.weekday,    parts.hour,
                   parts.minute, parts.second,  parts.millisecond};
  return SUCCEED;
}

}  // extern "C"
