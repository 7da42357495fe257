// oci.cpp - the call interface's functions over the engine: logins, cursors, parse,
// describe, define, bind, execute, fetch, LONG pieces and message texts.
//
// Invariants: every call runs under one mutex; data areas carry ids with serials, looked up
// in the handle tables below (engine/handles.h), so a stale or forged area is answered ORA-01012 / ORA-01001 and never
// dereferenced; caller buffers are written only inside the element length they gave.
#include "oci/oci.h"

#include <dirent.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/digest.h"
#include "engine/calls.h"
#include "engine/handles.h"
#include "engine/users.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/trace.h"
#include "engine/typed.h"
#include "oci/ora_convert.h"
#include "oci/ora_errors.h"
#include "oci/ora_funcs.h"
#include "oci/ora_internal.h"

namespace vtr::sim::ora {

namespace {

// 16 << 20 is 16,777,216 bytes. TextArg stops looking for a terminator there, and oparse answers
// 1009 for an explicit length above it.
constexpr size_t kMaxSqlBytes = size_t{16} << 20;
// DoLogin stops attaching other users' files once the session lists kMaxAttached + 1 = 11 schemas.
constexpr size_t kMaxAttached = 10;

// One output column as odefin recorded it. The pointers belong to the caller and are written at
// fetch time, so they must stay valid until the last fetch that uses them. In an array fetch row k
// lands at buf + k * len, and its indicator, length and code at index k.
struct Define {
  uint8_t* buf = nullptr;
  int32_t len = 0;
  int ftype = 0;
  int16_t* ind = nullptr;
  uint16_t* rlen = nullptr;
  uint16_t* rcode = nullptr;
  // Tells a defined position from one that exists because defs was sized for the whole select
  // list; Fetch passes over the latter.
  bool set = false;
};

struct OraColumn {
  std::string name;
  OraType type;
  bool nullable = true;
};

// State of one cursor from oopen to oclose: parse fills rw, st or block, and cols; binds and defs
// collect the caller's buffers; execute opens the query. Rows then reach the caller through
// NextRow, which asks failed, pending, the streamed statement and rows in that order. The session
// is held by id and serial, not by pointer, so a cursor that outlives its session is noticed at
// its next call.
struct OraCursor {
  uint32_t id = 0, serial = 0;
  uint32_t session = 0, sessionSerial = 0;
  bool parsed = false;
  bool pendingDdl = false;  // deferred DDL waits for the execute
  Rewritten rw;
  Statement st;
  Block block;
  std::vector<OraColumn> cols;
  Binds binds;
  std::vector<Define> defs;
  Rows rows;            // rows read ahead (a query settled before a write), from next on
  // Index of the first unread row in rows.
  size_t next = 0;
  bool streaming = false;  // the statement is stepped as the rows are fetched
  bool havePending = false;
  int failed = 0;              // the query ended early: its next fetch answers this
  std::vector<Value> pending;  // the row read at the execute, not yet fetched
  std::vector<Value> last;     // the row of the last fetch, for oflng
  // Set by the execute of a query and kept at the end of the data, so further fetches answer 1403;
  // a cursor without an executed query answers 1002.
  bool open = false;
  bool haveRow = false;
};

// Both tables are guarded by mu, which the call entry points take once. The helpers here expect it
// to be held and must not lock it themselves, because std::mutex is not recursive.
struct Registry {
  std::mutex mu;
  HandleTable<OraSession> sessions{0x5101};
  HandleTable<OraCursor> cursors{0x5101};
};

Registry& Reg() {
  static Registry r;
  return r;
}

std::string OciNum(int64_t v) { return IntegerText(v); }

// Null for a null area, or when id and serial name no live session. The pointer is good while the
// caller keeps the lock, since ologof erases sessions under it.
OraSession* FindSession(const Lda_Def* lda) {
  return lda ? Reg().sessions.Find(lda->session, lda->serial) : nullptr;
}

OraCursor* FindCursor(const Cda_Def* cda) {
  return cda ? Reg().cursors.Find(cda->cursor, cda->serial) : nullptr;
}

OraSession* SessionOf(const OraCursor* c) { return Reg().sessions.Find(c->session, c->sessionSerial); }

// The fault armed for this call, as an Oracle number (0 = none); warning flags go to wrn.
int OraFault(const char* call, uint8_t* wrn = nullptr, int* columnCode = nullptr) {
  CallFault f = vtr::sim::FaultFor(call);
  // The flags are merged in, so bits already set in the caller's area stay set.
  if (wrn) *wrn = static_cast<uint8_t>(*wrn | f.warning);
  if (columnCode && f.column) *columnCode = f.columnCode;
  return f.fail;
}

// A null pointer gives empty text and a negative length means zero-terminated text. Otherwise
// exactly len bytes are taken, embedded zero bytes included.
std::string TextArg(const char* p, sword len) {
  if (!p) return {};
  if (len < 0) return std::string(p, strnlen(p, kMaxSqlBytes));
  return std::string(p, static_cast<size_t>(len));
}

// ---- login ----------------------------------------------------------------------------

// The text of this thread's last login that the system refused a file of ("TNS:permission
// denied: <path>"): no session holds it, so oerhms answers it for its number.
struct LoginFailure {
  int number = 0;
  std::string text;
};
// DoLogin clears it before doing anything else, so oerhms cannot explain a later failure with an
// earlier login's refused file.
thread_local LoginFailure t_loginFailure;

// Returns the number it stored, so a login step can record the text and leave in one statement.
int Refused(const Error& err) {
  t_loginFailure.number = MapError(err);
  t_loginFailure.text = MessageText(t_loginFailure.number) + ": " + err.detail;
  return t_loginFailure.number;
}

// Splits the credentials, picks the database, checks the files, opens the user's file, attaches
// SYS, checks the user, and then adds the other schemas. Returns 0 or an Oracle number; out is
// assigned just before success, so a failure leaves it as it was. A non-null given replaces the
// root from the environment and makes the user check run without a password.
int DoLogin(std::string user, std::string pswd, std::string db, const Root* given,
            std::unique_ptr<OraSession>& out) {
  // A destructor does the wiping because the function has many early returns, and each of them
  // passes through it.
  struct Wiped {  // the login's copy of the password goes with it
    std::string& s;
    ~Wiped() { WipeString(s); }
  } wiped{pswd};
  t_loginFailure = {};
  if (pswd.empty()) {
    // The combined form: SCOTT/TIGER@DB with an empty password becomes user SCOTT and password
    // TIGER@DB, and the next step cuts that into TIGER and database DB.
    auto slash = user.find('/');
    if (slash != std::string::npos) {
      pswd = user.substr(slash + 1);
      // Overwritten before the resize, because shrinking a string moves its end and leaves the old
      // characters in the buffer.
      std::fill(user.begin() + static_cast<std::ptrdiff_t>(slash), user.end(), '\0');
      user.resize(slash);
    }
  }
  auto at = pswd.find('@');
  if (at != std::string::npos) {
    db = pswd.substr(at + 1);
    pswd.resize(at);
  }
  // Looked at after the password, so a database named in the user text wins: user SCOTT@X with
  // password TIGER@Y selects X.
  at = user.find('@');
  if (at != std::string::npos) {
    db = user.substr(at + 1);
    user.resize(at);
  }
  if (db.empty()) {
    const char* sid = GetEnv("ORACLE_SID");
    db = sid ? sid : "";
  }
  Root root;
  Error err;
  if (given) root = *given;
  // The database name becomes part of a path below, so it is checked first; the user name gets the
  // same check before userPath is built.
  if (!ValidName(db)) return 1034;
  if (!given && !Root::FromEnvironment(root, err)) {
    return err.kind == ErrorKind::NoAccess ? Refused(err) : 1034;
  }
  std::string sidDir = root.Path("ora", {db});
  std::string sysPath = root.Path("ora", {db, "SYS"}, ".db");
  // A file the system refuses goes through Refused, so oerhms can name it; other trouble with the
  // SYS file or the directory reads as a database that is not available, 1034.
  err = CheckDatabaseFile(sysPath);
  if (err.kind == ErrorKind::NoAccess) return Refused(err);
  if (!IsRealDirectory(sidDir) || !err.ok()) return 1034;
  if (!ValidName(user)) return 1017;
  user = UpperAscii(user);
  db = UpperAscii(db);
  std::string userPath = root.Path("ora", {db, user}, ".db");
  err = CheckDatabaseFile(userPath);
  if (err.kind == ErrorKind::NoAccess) return Refused(err);
  if (!err.ok()) return 1017;
  auto s = std::make_unique<OraSession>();
  s->user = user;
  s->sid = db;
  s->db = Session::Open(userPath, false, err);
  if (!s->db) return err.kind == ErrorKind::NoAccess ? Refused(err) : 1034;
  // For SYS the opened file is itself the SYS schema, so nothing is attached and its tables are
  // reached as main. The same choice between main and SYS returns in CheckUser's argument and in
  // SideTableWrite.
  if (user != "SYS" && !s->db->Attach(sysPath, "SYS", err)) {
    return err.kind == ErrorKind::NoAccess ? Refused(err) : 1034;
  }
  // SYS's tables (DUAL, the users) are shared by every user: theirs to read only.
  if (user != "SYS") s->db->SetSchemaReadOnly("SYS");
  // An Oracle 7 password is kept and compared without its case (CreateUser keeps capitals).
  for (char& ch : pswd)  // in place: no second copy
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  // An error of kind Login means the credentials did not match and becomes 1017; other errors come
  // from the database and become 1034.
  if (!CheckUser(*s->db, user == "SYS" ? "main" : "SYS", user, given ? nullptr : &pswd, err)) {
    return err.kind == ErrorKind::Login ? 1017 : 1034;
  }
  // The other users of the database, by name, while the attach limit allows.
  std::vector<std::string> others;
  // Collects the base names of the .db files: SCOTT.db gives SCOTT, while scott.db is passed over
  // because it differs from its capitals. If the directory cannot be opened the list stays empty
  // and the login goes on.
  if (DIR* d = opendir(sidDir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() < 4 || n.compare(n.size() - 3, 3, ".db") != 0) continue;
      n.resize(n.size() - 3);
      if (!ValidName(n) || n != UpperAscii(n) || n == user || n == "SYS") continue;
      others.push_back(n);
    }
    closedir(d);
  }
  // Directory order is unspecified; sorting makes the choice of users repeatable when the limit
  // cuts the list short.
  std::sort(others.begin(), others.end());
  for (const auto& o : others) {
    if (s->db->schemas().size() >= kMaxAttached + 1) break;
    // A schema that cannot be attached does not fail the login; the session simply goes without
    // it.
    Error ignored;
    s->db->Attach(root.Path("ora", {db, o}, ".db"), o, ignored);
  }
  if (!RegisterFunctions(*s->db, user, err)) return 600;
  s->db->SetAutocommit(false);
  out = std::move(s);
  return 0;
}

// The raw pointer is taken before the move, as the unique_ptr is empty afterwards. Id and serial
// are stored in the session as well as in the caller's area, because the session's cursors copy
// them from there. The caller holds the registry lock.
void Install(std::unique_ptr<OraSession> s, Lda_Def* lda) {
  OraSession* raw = s.get();
  Handle h = Reg().sessions.Add(std::move(s));
  raw->id = h.id;
  raw->serial = h.serial;
  lda->session = h.id;
  lda->serial = h.serial;
}

// ---- describe -------------------------------------------------------------------------

// The type of MIN or MAX of a column: the column's, read from the item's type query.
bool AggregateType(OraSession& s, const SelectItem& item, OraType& type) {
  // A statement of its own, prepared but not run, since the declared type is known without reading
  // a row. The cursor's statement is not touched, and a query that does not prepare just makes the
  // answer false.
  Rewritten rw;
  Statement st;
  size_t peo = 0;
  return PrepareClient(s, item.typeQuery, rw, st, peo) == 0 && st.ColumnCount() == 1 &&
         TypeFromDecl(st.Column(0).declType, type);
}

// Builds cols after a query is prepared. The sources of a type are tried from the surest to the
// weakest: row id, declared type, the type query of a MIN or MAX, the type noted by the rewriter,
// an INT declaration, and finally VARCHAR2 of 2000.
void Describe(OraSession& s, OraCursor& c) {
  c.cols.clear();
  int n = c.st.ColumnCount();
  // Item i describes column i only when the counts agree and no item is a star. A star may expand
  // to several columns and shift those after it, so its presence turns off item lookups for the
  // whole list.
  bool aligned = static_cast<int>(c.rw.items.size()) == n;
  for (const auto& it : c.rw.items) {
    if (it.star) aligned = false;
  }
  for (int i = 0; i < n; ++i) {
    ColumnInfo ci = c.st.Column(i);
    OraColumn col;
    const SelectItem* item = aligned ? &c.rw.items[static_cast<size_t>(i)] : nullptr;
    // A column that comes from ROWID and is declared INTEGER is described as an 18-character row
    // id, which is the width Fetch pads the integer to.
    bool rowid = !ci.origin.empty() && UpperAscii(ci.origin) == "ROWID" &&
                 UpperAscii(ci.declType) == "INTEGER";
    if (item && item->rowid) rowid = true;
    if (rowid) {
      col.type = {kRowid, 18, 18, 0, 0};
      col.nullable = false;
    } else if (TypeFromDecl(ci.declType, col.type)) {
      col.nullable = !ci.notNull;
    } else if (item && !item->typeQuery.empty() && AggregateType(s, *item, col.type)) {
      col.nullable = true;
    } else if (item && item->hasType) {
      col.type = item->type;
    } else if (UpperAscii(ci.declType).find("INT") != std::string::npos) {
      col.type = {kNumber, 22, 40, 0, 0};
    } else {
      col.type = {kVarchar2, 2000, 2000, 0, 0};
    }
    if (item && !item->heading.empty()) col.name = item->heading;
    else col.name = UpperAscii(ci.name);
    // Replaces the engine's column name, but a heading given in the select list is kept.
    if (rowid && (!item || item->heading.empty())) col.name = "ROWID";
    c.cols.push_back(std::move(col));
  }
}

// Ends the cursor's query: its statement reset, its rows freed.
void EndQuery(OraCursor& c) {
  if (c.streaming) c.st.Start();
  c.streaming = false;
  c.havePending = false;
  // Noted before the swap empties rows, so the heap is trimmed only when rows read ahead were
  // really held.
  bool held = !c.rows.empty();
  // Swapping with a temporary gives the storage back; clear would keep the vector's capacity.
  Rows().swap(c.rows);
  if (held) malloc_trim(0);  // rows read ahead are many small blocks: give them back
  std::vector<Value>().swap(c.pending);
  std::vector<Value>().swap(c.last);
  c.next = 0;
  c.failed = 0;
  c.open = false;
  c.haveRow = false;
}

// The cursor's next row into c.last: 0, 1403 at the end, or the Oracle number of a failure.
int NextRow(OraCursor& c) {
  if (c.failed) {
    // Copied first because EndQuery sets failed to 0. EndQuery also closes the query, so the
    // number is answered once and the fetch after it gets 1002.
    int failed = c.failed;
    EndQuery(c);
    return failed;
  }
  // The row read by the execute precedes whatever the statement yields next, so it is handed out
  // before stepping.
  if (c.havePending) {
    c.last = std::move(c.pending);
    c.havePending = false;
    return 0;
  }
  if (c.streaming) {
    Error err;
    bool done = false;
    if (c.st.Step(c.last, done, err)) return 0;
    // Cleared at the end of the data as well as on an error, so the next call does not step the
    // finished statement again.
    c.streaming = false;
    return done ? 1403 : MapError(err);
  }
  if (c.next < c.rows.size()) {
    c.last = std::move(c.rows[c.next++]);
    // The storage is freed as soon as the last row is taken, while next keeps its value: after
    // three rows next is 3, rows is empty, and the test 3 < 0 sends the following call to 1403.
    if (c.next == c.rows.size()) Rows().swap(c.rows);
    return 0;
  }
  return 1403;
}

// Before a write or DDL of session s: the rest of each of its open queries is read into memory
// and its statement reset, so that a query shows the rows as they were when it began, whatever
// its own session changes afterwards, and holds no read snapshot while the session writes (a
// snapshot older than another session's commit would refuse the write). All of them together are
// held to kMaxResultBytes: a query that would pass it, or fails while it is read, ends, and
// its next fetch answers why (ORA-04030 for the bound).
void SettleQueries(OraSession& s) {
  // Running total over the session's cursors. Each adds the unread rows it already holds, and a
  // streamed one adds what is drained from it, so the bound applies to the sum counted so far and
  // not to each query alone.
  size_t bytes = 0;
  Reg().cursors.ForEach([&](Handle, OraCursor& c) {
    // Returning from the lambda moves on to the next cursor. Id and serial are both compared, so
    // the cursors of an ended session are passed over.
    if (c.session != s.id || c.sessionSerial != s.serial) return;
    for (size_t r = c.next; r < c.rows.size(); ++r)
      for (const Value& v : c.rows[r]) bytes += v.Bytes();
    if (!c.streaming) return;
    Rows rest;
    size_t held = 0;
    if (c.havePending) {
      for (const Value& v : c.pending) held += v.Bytes();
      // The pending row goes in first to keep the order in which the query produced its rows.
      rest.push_back(std::move(c.pending));
      c.havePending = false;
    }
    int failed = 0;
    for (;;) {
      std::vector<Value> row;
      Error err;
      bool done = false;
      if (!c.st.Step(row, done, err)) {
        if (!done) failed = MapError(err);
        break;
      }
      for (const Value& v : row) held += v.Bytes();
      if (bytes + held > kMaxResultBytes) {
        failed = 4030;
        break;
      }
      rest.push_back(std::move(row));
    }
    if (failed) {
      EndQuery(c);
      // EndQuery has just closed the query. It is opened again so that the next fetch gets as far
      // as NextRow and finds the stored number, instead of stopping at 1002.
      c.open = true;
      c.failed = failed;
      return;
    }
    bytes += held;
    c.streaming = false;  // a streamed query holds no rows read ahead
    c.rows = std::move(rest);
    c.next = 0;
  });
}

// Run by oparse before a new statement and again when the parse fails. Binds and defines go with
// the old statement, so a caller must repeat both after each parse.
void ResetCursor(OraCursor& c) {
  c.parsed = false;
  c.pendingDdl = false;
  c.st.Finalize();
  c.block = Block();
  c.cols.clear();
  c.binds.clear();
  c.defs.clear();
  EndQuery(c);
}

// ---- execute --------------------------------------------------------------------------

int BindRow(OraCursor& c, size_t row) {
  // Binds the statement's parameters from one row of the caller's arrays. The buffers are read
  // here, at the execute and not at the bind call, so a caller may change their contents between
  // executes. A parameter with no bind under its name answers 1008.
  c.st.ClearBindings();
  int n = c.st.ParamCount();
  for (int i = 1; i <= n; ++i) {
    std::string name = c.st.ParamName(i);
    auto it = c.binds.find(name);
    if (it == c.binds.end()) return 1008;
    Value v;
    int rc = ReadBind(it->second, row, v);
    if (rc) return rc;
    Error err;
    if (!c.st.Bind(i, v, err)) return MapError(err);
  }
  return 0;
}

// COMMENT, GRANT and REVOKE are kept as rows of two tables in the SYS schema. The old row is
// deleted before a new one is inserted, so repeating a statement replaces its row and does not add
// a second. Without a named owner the session's user is taken.
int SideTableWrite(OraSession& s, const Rewritten& rw) {
  Error err;
  std::string owner = rw.owner.empty() ? s.user : rw.owner;
  bool ok = true;
  std::string sys = s.user == "SYS" ? "main" : "SYS";
  if (rw.kind == StmtKind::Comment) {
    // IS rather than = for the column: a comment on the table itself stores NULL there, and =
    // would not match it, leaving the old row behind.
    ok = s.db->Exec("DELETE FROM " + sys + "._sa_comments WHERE owner = ?1 AND table_name = ?2 AND "
                    "column_name IS ?3",
                    {Value::Text(owner), Value::Text(rw.table),
                     rw.column.empty() ? Value::Null() : Value::Text(rw.column)},
                    err) &&
         s.db->Exec("INSERT INTO " + sys + "._sa_comments (owner, table_name, column_name, comments) "
                    "VALUES (?1, ?2, ?3, ?4)",
                    {Value::Text(owner), Value::Text(rw.table),
                     rw.column.empty() ? Value::Null() : Value::Text(rw.column),
                     rw.text.empty() ? Value::Null() : Value::Text(rw.text)},
                    err);
  } else {
    // Splits the list at commas, one round for each privilege. For SELECT,INSERT (13 characters)
    // the rounds start at 0 and 7, and then b becomes 14. The step to size + 1 is what ends the
    // loop, since b equal to size still counts as one more, empty item.
    std::string privs = rw.privilege;
    size_t b = 0;
    while (ok && b <= privs.size()) {
      auto e = privs.find(',', b);
      std::string p = privs.substr(b, e == std::string::npos ? std::string::npos : e - b);
      b = e == std::string::npos ? privs.size() + 1 : e + 1;
      ok = s.db->Exec("DELETE FROM " + sys + "._sa_grants WHERE owner = ?1 AND table_name = ?2 AND "
                      "grantee = ?3 AND privilege = ?4",
                      {Value::Text(owner), Value::Text(rw.table), Value::Text(rw.grantee),
                       Value::Text(p)},
                      err);
      // A revoke stops at the delete.
      if (ok && !rw.revoke) {
        ok = s.db->Exec("INSERT INTO " + sys + "._sa_grants (grantor, grantee, owner, table_name, "
                        "privilege, grantable) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        {Value::Text(s.user), Value::Text(rw.grantee), Value::Text(owner),
                         Value::Text(rw.table), Value::Text(p),
                         Value::Text(rw.text == "YES" ? "YES" : "NO")},
                        err);
      }
    }
  }
  return ok ? 0 : MapError(err);
}

// DDL and its kin: commit before, run, commit after (nothing to roll back).
int RunDdl(OraSession& s, OraCursor& c) {
  Error err;
  SettleQueries(s);
  if (!s.db->Commit(err)) return MapError(err);
  if (c.rw.kind == StmtKind::Comment || c.rw.kind == StmtKind::Grant) {
    int rc = SideTableWrite(s, c.rw);
    return rc;
  }
  if (!c.rw.table.empty() && c.rw.kind == StmtKind::Ddl) {  // CREATE OR REPLACE VIEW
    std::string q = (c.rw.owner.empty() || c.rw.owner == s.user ? std::string("main")
                                                                : QuoteName(c.rw.owner)) +
                    "." + QuoteName(c.rw.table);
    // Client mode is on for the drop alone and is switched off before the result is looked at, so
    // a failure cannot leave it on.
    s.db->SetClientMode(true);
    bool ok = s.db->Exec("DROP VIEW IF EXISTS " + q, err);
    s.db->SetClientMode(false);
    if (!ok) return MapError(err);
    // Leaves the statement unprepared, so the step below prepares it now that the old view is
    // gone.
    c.st.Finalize();
  }
  if (!c.st.prepared()) {
    size_t peo = 0;
    int rc = PrepareRewritten(s, c.rw, c.st, peo);
    if (rc) return rc;
  }
  if (!c.st.Run(err)) return MapError(err);
  // The number and date columns a CREATE or ALTER made store their values through the face:
  // the triggers update a row only where the function changes its value, so that a write of
  // values already in their stored form (a million whole numbers) costs no second write.
  std::string schema = c.rw.tableOwner.empty() || c.rw.tableOwner == s.user ? "" : c.rw.tableOwner;
  for (const Normaliser& n : c.rw.normalisers) {
    // With function F and arguments 10, 2 the trigger's condition gains: NEW.col IS NOT F(NEW.col,
    // 10, 2) COLLATE BINARY. Without arguments the call is F(NEW.col).
    std::string value = "NEW." + QuoteName(n.column);
    // Compared byte for byte: under the column's own collation an exact number's text equals
    // its exponent form ('6.5e+15' and '6500000000000000'), which must still be rewritten.
    std::string changed = " IS NOT NULL AND " + value + " IS NOT " + n.function + "(" + value +
                          (n.args.empty() ? "" : ", " + n.args) + ") COLLATE BINARY BEGIN";
    for (std::string sql : WriteNormaliserSql(schema, c.rw.tableName, n.column, n.function, n.args)) {
      size_t at = sql.find(" IS NOT NULL BEGIN");
      // Only SQL holding this phrase gets the extra test; other statements from WriteNormaliserSql
      // run as they came.
      if (at != std::string::npos) sql.replace(at, std::strlen(" IS NOT NULL BEGIN"), changed);
      if (!s.db->Exec(sql, err)) return MapError(err);
    }
  }
  return 0;
}

// Runs the parsed statement for the array rows from up to but not including to, and returns 0 or
// an Oracle number. rpc starts at 0 on each execute, and Fetch adds to it afterwards.
int Execute(OraCursor& c, OraSession& s, Cda_Def* cda, size_t from, size_t to) {
  Error err;
  cda->rpc = 0;
  EndQuery(c);
  // This cursor's own query was ended on the line above, so it is not read into memory just to be
  // dropped. Commit and rollback settle the other queries too, while a plain query leaves them
  // streaming.
  if (c.rw.kind != StmtKind::Query || c.rw.forUpdate) SettleQueries(s);
  switch (c.rw.kind) {
    case StmtKind::Commit:
      return s.db->Commit(err) ? 0 : MapError(err);
    case StmtKind::Rollback:
      return s.db->Rollback(err) ? 0 : MapError(err);
    case StmtKind::Ddl:
    case StmtKind::Comment:
    case StmtKind::Grant:
      if (!c.pendingDdl) return 0;  // ran at parse
      // Cleared before the run, so the statement is run at most once for each parse.
      c.pendingDdl = false;
      return RunDdl(s, c);
    case StmtKind::Truncate: {
      if (!s.db->Commit(err)) return MapError(err);
      if (!c.st.Run(err)) return MapError(err);
      cda->rpc = static_cast<ub4>(c.st.changes());
      return 0;
    }
    case StmtKind::Plsql: {
      uint32_t rows = 0;
      std::string detail;
      // Only a block that may write takes the write lock (DESCRIBE_PROCEDURE reads).
      bool writes = false;
      for (const auto& st : c.block.steps) writes = writes || !st.describe;
      if (writes && !s.db->autocommit() && !s.db->BeginWrite(err)) return MapError(err);
      int rc = RunBlock(s, c.block, c.binds, from, to, rows, detail);
      cda->rpc = rows;
      if (rc == 0 && s.db->autocommit() && !s.db->Commit(err)) rc = MapError(err);
      return rc;
    }
    case StmtKind::Query: {
      if (c.rw.forUpdate && !s.db->autocommit() && !s.db->BeginWrite(err)) return MapError(err);
      // A query uses the single bind row at from; the remaining iterations do not repeat it.
      int rc = BindRow(c, from);
      if (rc) return rc;
      // The first row is read here, so that what fails on it fails the execute.
      c.st.Start();
      bool done = false;
      // Step is false both at the end and on an error, and done tells them apart. An empty result
      // leaves nothing pending and nothing streaming but still opens the query, so the first fetch
      // answers 1403.
      if (!c.st.Step(c.pending, done, err) && !done) return MapError(err);
      c.havePending = !done;
      c.streaming = !done;
      c.open = true;
      return 0;
    }
    case StmtKind::Insert:
    case StmtKind::Update:
    case StmtKind::Delete: {
      // With autocommit off the first write begins the transaction; with it on, an array
      // execute is one transaction.
      bool own = s.db->autocommit() && to - from > 1 && !s.db->InTransaction();
      // With autocommit on, rows 0 to 3 of an array set own and share one transaction, whereas a
      // single row or a transaction already open does not.
      if ((!s.db->autocommit() || own) && !s.db->BeginWrite(err)) return MapError(err);
      int rc = 0;
      uint64_t total = 0;
      // Stops at the first row that fails to bind or run. The total, and so rpc, then covers the
      // rows changed before it.
      for (size_t r = from; r < to && rc == 0; ++r) {
        rc = BindRow(c, r);
        if (rc == 0 && !c.st.Run(err)) rc = MapError(err);
        if (rc == 0) total += static_cast<uint64_t>(c.st.changes());
      }
      cda->rpc = static_cast<ub4>(total);
      // Reached after a failed row as well, so under autocommit the rows before it are committed.
      // The commit's own error is reported only when no earlier one is waiting.
      if (s.db->autocommit() && (s.db->InTransaction() || s.db->TransactionLost())) {
        Error cerr;
        if (!s.db->Commit(cerr) && rc == 0) rc = MapError(cerr);
      }
      return rc;
    }
  }
  return 0;
}

// Writes up to nrows rows into the defined buffers and adds their number to rpc, which runs on
// from fetch to fetch. With 25 rows and nrows 10 the calls leave rpc at 10, 20 and 25, and the
// third answers 1403 although it delivered five rows. Callers must therefore look at rpc before
// treating 1403 as nothing fetched.
int Fetch(OraCursor& c, Cda_Def* cda, size_t nrows, int injected) {
  if (!c.open) return 1002;
  size_t n = 0;
  for (size_t k = 0; k < nrows; ++k) {
    int next = NextRow(c);
    if (next == 1403) break;
    if (next) {
      // Rows 0 to k - 1 are already in the caller's buffers, so they are counted before the
      // failure is returned.
      cda->rpc += static_cast<ub4>(k);
      if (k > 0) c.haveRow = true;
      return next;
    }
    n = k + 1;
    const auto& row = c.last;
    // Stops at the shorter of the two lists, so a query with no defines still advances and its row
    // can be read with oflng.
    for (size_t i = 0; i < c.defs.size() && i < row.size(); ++i) {
      Define& d = c.defs[i];
      if (!d.set) continue;
      const Value& v = row[i];
      int16_t ind = 0;
      uint16_t rlen = 0, rcode = 0;
      if (v.IsNull()) {
        // Without an indicator the caller could not learn of the NULL, so the fetch fails with
        // 1405. With one, the indicator is -1 and the same number goes to the column code alone.
        if (!d.ind) {
          cda->rpc += static_cast<ub4>(k);
          return 1405;
        }
        ind = -1;
        rcode = 1405;
      } else {
        Value out = v;
        if (c.cols[i].type.code == kRowid && v.type == ValueType::Integer) {
          std::string digits = IntegerText(v.i);
          // A row id held as an integer is padded on the left to its described width: 42 becomes
          // sixteen zeros followed by 42.
          if (digits.size() < 18) digits.insert(0, 18 - digits.size(), '0');
          out = Value::Text(digits);
        }
        size_t len = static_cast<size_t>(d.len);
        uint8_t* p = d.buf + k * len;
        size_t written = 0, full = 0;
        int code = 0;
        int rc = WriteExternal(p, len, d.ftype, out, written, full, code);
        if (rc) {
          cda->rpc += static_cast<ub4>(k);
          return rc;
        }
        // The length array has 16-bit elements, so longer values are reported as 65535.
        rlen = static_cast<uint16_t>(std::min<size_t>(written, 65535));
        rcode = static_cast<uint16_t>(code);
        // For a truncated value the indicator gives the full length: 50 bytes cut to fit a 10-byte
        // buffer give 50. A length above 32767 does not fit the signed 16-bit indicator and is
        // given as -2.
        if (code == 1406) ind = full > 32767 ? -2 : static_cast<int16_t>(full);
      }
      // An armed column code replaces the code of the first column in the first row of this call;
      // the value, length and indicator stay as fetched.
      if (injected && i == 0 && k == 0 && !v.IsNull()) rcode = static_cast<uint16_t>(injected);
      if (d.ind) d.ind[k] = ind;
      if (d.rlen) d.rlen[k] = rlen;
      if (d.rcode) d.rcode[k] = rcode;
    }
  }
  cda->rpc += static_cast<ub4>(n);
  if (n > 0) c.haveRow = true;
  return n < nrows ? 1403 : 0;
}

}  // namespace

// Prepares SQL that has already been rewritten, for oparse, for RunDdl and for PrepareClient. On
// failure it returns the Oracle number.
int PrepareRewritten(OraSession& s, const Rewritten& rw, Statement& st, size_t& peo) {
  Error err;
  if (rw.dictionary) {
    SettleQueries(s);  // the dictionary is rebuilt in TEMP
    if (!EnsureDictionary(s, err)) return MapError(err);
  }
  if (!st.Prepare(*s.db, rw.sql, true, err)) {
    // The engine's offset counts in the rewritten SQL, so it is mapped back to the caller's text;
    // a negative offset means no position is known and gives 0.
    peo = err.offset >= 0 ? SourceOffset(rw, err.offset) : 0;
    return MapError(err);
  }
  return 0;
}

int PrepareClient(OraSession& s, const std::string& sql, Rewritten& rw, Statement& st,
                  size_t& peo) {
  SqlError serr;
  if (!Rewrite(sql, s.user, rw, serr)) {
    // Taken as it stands, because the rewriter read the caller's own text.
    peo = serr.offset;
    return serr.number;
  }
  return PrepareRewritten(s, rw, st, peo);
}

int AdminLogin(const Root& root, const std::string& sid, const std::string& user, Lda_Def* lda) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  std::unique_ptr<OraSession> s;
  // The blank keeps the password from being empty, so a slash in the user name is not taken as a
  // separator. Passing the root makes DoLogin leave out the environment and the password
  // comparison.
  int rc = DoLogin(user, " ", sid, &root, s);
  lda->rc = rc;
  if (rc == 0) Install(std::move(s), lda);
  Trace::Line("admin login(uid=" + Trace::Quote(user) + ") = " + OciNum(rc));
  return rc;
}

}  // namespace vtr::sim::ora

using namespace vtr::sim;
using namespace vtr::sim::ora;

extern "C" {

sword orlon(Lda_Def* lda, ub1* hda, const char* uid, sword uidl, const char* pswd, sword pswdl,
            sword audit) {
  (void)hda;
  (void)audit;
  std::lock_guard<std::mutex> lock(Reg().mu);
  std::string user = TextArg(uid, uidl), pw = TextArg(pswd, pswdl);
  // Cut at the slash, because uid may carry the password in the form user/password and this text
  // is traced.
  std::string args = "uid=" + Trace::Quote(user.substr(0, user.find('/'))) + ", pswd=***";
  if (!lda) return Answer("orlon", args, 1009);
  // Zeroed before the attempt, so after a failed login the area does not still name an older
  // session.
  lda->session = lda->serial = 0;
  int rc = OraFault("orlon");
  std::unique_ptr<OraSession> s;
  if (!rc) rc = DoLogin(user, pw, {}, nullptr, s);
  WipeString(pw);
  lda->rc = rc;
  if (rc == 0) Install(std::move(s), lda);
  return Answer("orlon", args, rc);
}

sword ologof(Lda_Def* lda) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraSession* s = FindSession(lda);
  if (!s) {
    if (lda) lda->rc = 1012;
    return Answer("ologof", "", 1012);
  }
  int rc = OraFault("ologof");
  Error err;
  s->db->Rollback(err);  // uncommitted work is not kept
  // Done even when a fault is armed: the fault changes the answer, not the logoff. The session's
  // cursors stay in their table, and calls that go through Enter answer 1012 for them from then
  // on.
  Reg().sessions.Erase(s->id, s->serial);
  lda->rc = rc;
  return Answer("ologof", "", rc);
}

namespace {

// Shared body of the four calls below; what is 0 for ocon, 1 for ocof, 2 for ocom and anything
// else for orol. An armed fault is answered without doing the work.
sword TxCall(const char* name, Lda_Def* lda, int what) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraSession* s = FindSession(lda);
  if (!s) {
    if (lda) lda->rc = 1012;
    return Answer(name, "", 1012);
  }
  int rc = OraFault(name);
  Error err;
  if (!rc) {
    switch (what) {
      // Turning autocommit on also commits the work still pending.
      case 0: s->db->SetAutocommit(true); if (!s->db->Commit(err)) rc = MapError(err); break;
      case 1: s->db->SetAutocommit(false); break;
      case 2: if (!s->db->Commit(err)) rc = MapError(err); break;
      default: if (!s->db->Rollback(err)) rc = MapError(err); break;
    }
  }
  lda->rc = rc;
  return Answer(name, "", rc);
}

}  // namespace

sword ocon(Lda_Def* lda) { return TxCall("ocon", lda, 0); }
sword ocof(Lda_Def* lda) { return TxCall("ocof", lda, 1); }
sword ocom(Lda_Def* lda) { return TxCall("ocom", lda, 2); }
sword orol(Lda_Def* lda) { return TxCall("orol", lda, 3); }

sword oopen(Cda_Def* cursor, Lda_Def* lda, const char* dbn, sword dbnl, sword arsize,
            const char* uid, sword uidl) {
  (void)dbn; (void)dbnl; (void)arsize; (void)uid; (void)uidl;
  std::lock_guard<std::mutex> lock(Reg().mu);
  if (!cursor) return Answer("oopen", "", 1009);
  // Cleared before the login is looked up, so a failed open leaves an area with cursor id 0 and
  // its rc readable.
  std::memset(cursor, 0, sizeof *cursor);
  OraSession* s = FindSession(lda);
  int rc = s ? OraFault("oopen") : 1012;
  if (rc) {
    cursor->rc = rc;
    if (lda) lda->rc = rc;
    return Answer("oopen", "", rc);
  }
  auto c = std::make_unique<OraCursor>();
  OraCursor* raw = c.get();
  c->session = s->id;
  c->sessionSerial = s->serial;
  Handle h = Reg().cursors.Add(std::move(c));
  raw->id = h.id;
  raw->serial = h.serial;
  cursor->cursor = h.id;
  cursor->serial = h.serial;
  lda->rc = 0;
  return Answer("oopen", "cursor=" + OciNum(cursor->cursor), 0);
}

// Looks up the cursor alone and not its session, so a cursor left behind by ologof is still found
// and removed.
sword oclose(Cda_Def* cursor) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c = FindCursor(cursor);
  if (!c) {
    if (cursor) cursor->rc = 1001;
    return Answer("oclose", "", 1001);
  }
  // Built before the erase, since c is gone after it.
  std::string args = "cursor=" + OciNum(c->id);
  EndQuery(*c);
  Reg().cursors.Erase(c->id, c->serial);
  cursor->rc = 0;
  return Answer("oclose", args, 0);
}

namespace {

// Cursor and session of a statement call; rc set on failure.
bool Enter(Cda_Def* cda, OraCursor*& c, OraSession*& s, sword& rc) {
  c = FindCursor(cda);
  if (!c) {
    rc = 1001;
    if (cda) cda->rc = 1001;
    return false;
  }
  s = SessionOf(c);
  if (!s) {
    rc = 1012;
    cda->rc = 1012;
    return false;
  }
  // Calls that succeed rely on this: several return without setting rc again.
  cda->rc = 0;
  return true;
}

}  // namespace

sword oparse(Cda_Def* cursor, const char* sqlstm, sb4 sqllen, sword defflg, ub4 lngflg) {
  (void)lngflg;
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer("oparse", "", rc);
  cursor->peo = 0;
  cursor->wrn = 0;
  cursor->rpc = 0;
  // Done before the arguments are checked, so a refused parse also leaves the cursor unparsed, and
  // later describes and executes answer 1003.
  ResetCursor(*c);
  // A length of -1 means zero-terminated text; smaller values are refused.
  if (!sqlstm || sqllen < -1 || (sqllen >= 0 && static_cast<size_t>(sqllen) > kMaxSqlBytes)) {
    cursor->rc = 1009;
    return Answer("oparse", "", 1009);
  }
  std::string sql = TextArg(sqlstm, sqllen);
  std::string args = "sql=" + Trace::Quote(sql) + ", deferred=" + OciNum(defflg);
  rc = OraFault("oparse");
  size_t peo = 0;
  if (!rc) {
    SqlError serr;
    if (!Rewrite(sql, s->user, c->rw, serr)) {
      rc = serr.number;
      peo = serr.offset;
    }
  }
  if (!rc) {
    switch (c->rw.kind) {
      case StmtKind::Commit:
      case StmtKind::Rollback:
        break;
      case StmtKind::Plsql: {
        std::string detail;
        rc = ParseBlock(*s, sql, c->block, detail);
        break;
      }
      case StmtKind::Comment:
      case StmtKind::Grant:
        c->pendingDdl = true;
        break;
      case StmtKind::Ddl:
        c->pendingDdl = true;
        if (c->rw.table.empty()) {  // CREATE OR REPLACE VIEW prepares after its drop
          rc = PrepareRewritten(*s, c->rw, c->st, peo);
        }
        break;
      default:
        // Queries, data changes and TRUNCATE are prepared right away, so their errors and
        // positions surface here and not at the execute.
        rc = PrepareRewritten(*s, c->rw, c->st, peo);
        if (!rc && c->rw.kind == StmtKind::Query) Describe(*s, *c);
    }
  }
  // With defflg 0 the DDL runs within the parse, and clearing the flag makes a following execute
  // do nothing. With another value it waits for that execute.
  if (!rc && c->pendingDdl && defflg == 0) {
    c->pendingDdl = false;
    rc = RunDdl(*s, *c);
  }
  if (rc) {
    cursor->rc = rc;
    // The field has 16 bits, so an error further into the text is reported at 65535.
    cursor->peo = static_cast<ub2>(std::min<size_t>(peo, 65535));
    ResetCursor(*c);
    return Answer("oparse", args, rc);
  }
  c->parsed = true;
  return Answer("oparse", args, 0);
}

sword odescr(Cda_Def* cursor, sword pos, sb4* dbsize, sb2* dbtype, sb1* cbuf, sb4* cbufl,
             sb4* dsize, sb2* prec, sb2* scale, sb2* nullok) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer("odescr", "", rc);
  std::string args = "pos=" + OciNum(pos);
  if (!c->parsed) {
    cursor->rc = 1003;
    return Answer("odescr", args, 1003);
  }
  rc = OraFault("odescr");
  if (rc) {
    cursor->rc = rc;
    return Answer("odescr", args, rc);
  }
  if (pos < 1 || static_cast<size_t>(pos) > c->cols.size()) {
    // The two results differ here: the area's rc holds 1007 while the call itself returns -303.
    cursor->rc = 1007;
    return Answer("odescr", args, -303);
  }
  const OraColumn& col = c->cols[static_cast<size_t>(pos - 1)];
  if (dbsize) *dbsize = col.type.size;
  if (dbtype) *dbtype = static_cast<sb2>(col.type.code);
  if (cbufl) {
    size_t room = *cbufl > 0 ? static_cast<size_t>(*cbufl) : 0;
    // cbufl brings the room in and takes the copied length out. SALARY with room 4 gives SALA and
    // 4; no terminator is added.
    size_t n = std::min(room, col.name.size());
    if (cbuf && n) std::memcpy(cbuf, col.name.data(), n);
    *cbufl = static_cast<sb4>(n);
  }
  if (dsize) *dsize = col.type.dsize;
  if (prec) *prec = col.type.prec;
  if (scale) *scale = col.type.scale;
  if (nullok) *nullok = col.nullable ? 1 : 0;
  return Answer("odescr", args + ", name=" + Trace::Quote(col.name), 0);
}

sword odefin(Cda_Def* cursor, sword pos, ub1* buf, sword bufl, sword ftype, sword scale,
             sb2* indp, const char* fmt, sword fmtl, sword fmtt, ub2* rlen, ub2* rcode) {
  (void)scale; (void)fmt; (void)fmtl; (void)fmtt;
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer("odefin", "", rc);
  std::string args = "pos=" + OciNum(pos) + ", len=" + OciNum(bufl) + ", type=" + OciNum(ftype);
  rc = OraFault("odefin");
  // No columns means the statement is not a query, which is answered like an unparsed cursor.
  if (!rc && (!c->parsed || c->cols.empty())) rc = 1003;
  if (!rc && (pos < 1 || static_cast<size_t>(pos) > c->cols.size())) rc = 1007;
  if (!rc && !KnownExternalType(ftype)) rc = 3115;
  if (!rc && (!buf || bufl < 0)) rc = 1009;
  if (rc) {
    cursor->rc = rc;
    return Answer("odefin", args, rc);
  }
  // Sized for the whole select list on the first define, so positions may be defined in any order;
  // defining one again replaces it.
  if (c->defs.size() < c->cols.size()) c->defs.resize(c->cols.size());
  c->defs[static_cast<size_t>(pos - 1)] = Define{buf, bufl, ftype, indp, rlen, rcode, true};
  return Answer("odefin", args, 0);
}

namespace {

sword Bind(const char* call, Cda_Def* cursor, std::string name, BindSlot slot) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer(call, "", rc);
  // The name is brought to one spelling, colon first and in capitals, so dept and :Dept both
  // become :DEPT. BindRow looks the slot up under the statement's parameter name, so the two
  // spellings must agree.
  if (name.empty() || name[0] != ':') name.insert(0, ":");
  name = UpperAscii(name);
  std::string args = "name=" + Trace::Quote(name) + ", len=" + OciNum(slot.len) + ", type=" +
                     OciNum(slot.ftype);
  rc = OraFault(call);
  if (!rc && !c->parsed) rc = 1003;
  bool known = false;
  if (!rc) {
    // A block is run from its steps and not from one prepared statement, so its names are checked
    // against the markers found at parse.
    if (c->rw.kind == StmtKind::Plsql) {
      known = std::find(c->block.markers.begin(), c->block.markers.end(), name) !=
              c->block.markers.end();
    } else {
      known = c->st.ParamIndex(name) > 0;
    }
    if (!known) rc = 1036;
  }
  // A null buffer is accepted when the length is 0.
  if (!rc && (!KnownExternalType(slot.ftype) || slot.len < 0 || (!slot.buf && slot.len > 0))) {
    rc = KnownExternalType(slot.ftype) ? 1009 : 3115;
  }
  if (rc) {
    cursor->rc = rc;
    return Answer(call, args, rc);
  }
  // Stores the caller's pointers, which must stay valid until the executes that use them are over.
  // Binding the same name again replaces the slot.
  c->binds[name] = slot;
  return Answer(call, args, 0);
}

// The caller's buffer, its length, external type and indicator of a bind.
BindSlot Slot(ub1* progv, sword progvl, sword ftype, sb2* indp) {
  BindSlot b;
  b.buf = progv;
  b.len = progvl;
  b.ftype = ftype;
  b.ind = indp;
  return b;
}

}  // namespace

sword obndrn(Cda_Def* cursor, sword sqlvn, ub1* progv, sword progvl, sword ftype, sword scale,
             sb2* indp, const char* fmt, sword fmtl, sword fmtt) {
  (void)scale; (void)fmt; (void)fmtl; (void)fmtt;
  BindSlot b = Slot(progv, progvl, ftype, indp);
  // A numbered variable is bound under its number as a name: 3 becomes :3.
  return Bind("obndrn", cursor, ":" + OciNum(sqlvn), b);
}

sword obndrv(Cda_Def* cursor, const char* sqlvar, sword sqlvl, ub1* progv, sword progvl,
             sword ftype, sword scale, sb2* indp, const char* fmt, sword fmtl, sword fmtt) {
  (void)scale; (void)fmt; (void)fmtl; (void)fmtt;
  BindSlot b = Slot(progv, progvl, ftype, indp);
  return Bind("obndrv", cursor, TextArg(sqlvar, sqlvl), b);
}

sword obndra(Cda_Def* cursor, const char* sqlvar, sword sqlvl, ub1* progv, sword progvl,
             sword ftype, sword scale, sb2* indp, ub2* alen, ub2* arcode, ub4 maxsiz,
             ub4* cursiz, const char* fmt, sword fmtl, sword fmtt) {
  (void)scale; (void)fmt; (void)fmtl; (void)fmtt;
  BindSlot b = Slot(progv, progvl, ftype, indp);
  // The fields below are set for array binds alone; the other two calls leave them at the defaults
  // of BindSlot.
  b.alen = alen;
  b.arcode = arcode;
  b.maxsiz = maxsiz;
  b.cursiz = cursiz;
  b.array = true;
  return Bind("obndra", cursor, TextArg(sqlvar, sqlvl), b);
}

namespace {

sword Exec(const char* call, Cda_Def* cursor, sword iters, sword rowoff) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer(call, "", rc);
  std::string args = "iters=" + OciNum(iters) + ", rowoff=" + OciNum(rowoff);
  cursor->wrn = 0;
  rc = OraFault(call, &cursor->wrn);
  if (!rc && !c->parsed) rc = 1003;
  // iters is the end of the range and not a count: iters 5 with rowoff 2 runs rows 2, 3 and 4. An
  // offset at or past iters would leave nothing to run and is refused.
  if (!rc && (iters < 1 || rowoff < 0 || rowoff >= iters)) rc = iters < 1 ? 24333 : 1009;
  // Emptied before the run, so a unique violation is not named after one from an earlier call.
  LastUniqueDetail().clear();
  if (!rc) rc = Execute(*c, *s, cursor, static_cast<size_t>(rowoff), static_cast<size_t>(iters));
  if (rc == 1) {
    std::string name = UniqueConstraintName(*s, LastUniqueDetail());
    // Number 0 means no text of the session's own, and oerhms then falls back to the general
    // message.
    s->messageNumber = name.empty() ? 0 : 1;
    s->messageText = name.empty() ? std::string() : "ORA-00001: unique constraint (" + name + ") violated";
  }
  cursor->rc = rc;
  if (rc) cursor->wrn = 0;
  return Answer(call, args + ", rpc=" + OciNum(cursor->rpc), rc);
}

}  // namespace

sword oexec(Cda_Def* cursor) { return Exec("oexec", cursor, 1, 0); }
sword oexn(Cda_Def* cursor, sword iters, sword rowoff) { return Exec("oexn", cursor, iters, rowoff); }

sword ofen(Cda_Def* cursor, sword nrows) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer("ofen", "", rc);
  std::string args = "nrows=" + OciNum(nrows);
  int injected = 0;
  rc = OraFault("ofen", &cursor->wrn, &injected);
  if (!rc && nrows < 1) rc = 24333;
  if (!rc) rc = Fetch(*c, cursor, static_cast<size_t>(nrows), injected);
  cursor->rc = rc;
  // The end of the data is returned as 4, while the area's rc keeps 1403.
  sword answer = rc == 1403 ? 4 : rc;
  return Answer("ofen", args + ", rpc=" + OciNum(cursor->rpc), answer);
}

sword oflng(Cda_Def* cursor, sword pos, ub1* buf, sb4 bufl, sword dtype, ub4* retl, sb4 offset) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer("oflng", "", rc);
  std::string args = "pos=" + OciNum(pos) + ", len=" + OciNum(bufl) + ", offset=" + OciNum(offset);
  if (retl) *retl = 0;
  rc = OraFault("oflng");
  // The piece comes from the row kept in last, so a row must have been fetched; after an array
  // fetch that is the last row delivered.
  if (!rc && (!c->open || !c->haveRow)) rc = 1002;
  if (!rc && (pos < 1 || static_cast<size_t>(pos) > c->cols.size())) rc = 1007;
  // These two types start with a 4-byte length that counts against bufl, so a buffer under 4 bytes
  // is refused below.
  bool prefixed = dtype == kExtLongVarchar || dtype == kExtLongVarraw;
  if (!rc && (!buf || bufl < (prefixed ? 4 : 0) || offset < 0 || !KnownExternalType(dtype))) {
    rc = 1009;
  }
  if (rc) {
    cursor->rc = rc;
    return Answer("oflng", args, rc);
  }
  if (static_cast<size_t>(pos) > c->last.size()) {
    cursor->rc = 1007;
    return Answer("oflng", args, 1007);
  }
  const Value& v = c->last[static_cast<size_t>(pos - 1)];
  // A number is spelled out; text and bytes are read where they stand (a LONG is read in
  // many pieces).
  std::string spelled;
  if (v.IsNumber()) spelled = LongBytes(v);
  const std::string& bytes = v.IsNull() || v.IsNumber() ? spelled : v.s;
  size_t off = static_cast<size_t>(offset);
  size_t room = static_cast<size_t>(bufl) - (prefixed ? 4 : 0);
  // With bufl 104 and a prefix the room is 100; a 250-byte value read at offset 200 then gives 50
  // bytes. An offset at or past the end gives 0 and no error, and testing it first keeps the
  // unsigned subtraction from wrapping.
  size_t n = off >= bytes.size() ? 0 : std::min(room, bytes.size() - off);
  if (n) std::memcpy(buf + (prefixed ? 4 : 0), bytes.data() + off, n);
  if (prefixed) {
    int32_t len = static_cast<int32_t>(n);
    // Copied bytewise because the caller's buffer need not be aligned for an integer.
    std::memcpy(buf, &len, 4);
  }
  if (retl) *retl = static_cast<ub4>(n);
  return Answer("oflng", args + ", retl=" + OciNum(static_cast<int64_t>(n)), 0);
}

sword ocan(Cda_Def* cursor) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  OraCursor* c;
  OraSession* s;
  sword rc = 0;
  if (!Enter(cursor, c, s, rc)) return Answer("ocan", "", rc);
  // Ends only the open query. The parse, binds and defines remain, so the cursor can be executed
  // again.
  EndQuery(*c);
  return Answer("ocan", "cursor=" + OciNum(c->id), 0);
}

sword oerhms(Lda_Def* lda, sb2 rcode, char* buf, sword bufsiz) {
  // The texts need no login; a session's own text of its last failure names more.
  std::string m;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    const OraSession* s = FindSession(lda);
    // The stored text is used only when the number asked for is the one it was written for. It is
    // copied while the lock is held, since the session may be erased once the lock is released.
    if (s && s->messageNumber != 0 && s->messageNumber == rcode) m = s->messageText;
  }
  // Tried after the session's text and before the general one; a failed login leaves no session to
  // hold it.
  if (m.empty() && t_loginFailure.number != 0 && t_loginFailure.number == rcode) {
    m = t_loginFailure.text;
  }
  if (m.empty()) m = MessageText(rcode);
  m += "\n";
  if (!buf || bufsiz <= 0) return 0;
  size_t n = CopyOut(m, buf, static_cast<size_t>(bufsiz));
  Trace::Line("oerhms(rcode=" + OciNum(rcode) + ") = " + OciNum(static_cast<int64_t>(n)));
  return static_cast<sword>(n);
}

}  // extern "C"
