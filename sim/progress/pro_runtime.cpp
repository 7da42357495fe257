// pro_runtime.cpp - the runtime face's calls (pro.h): one in-memory session, the connected
// files attached to it under internal schema names, requests, descriptors and messages.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/digest.h"
#include "engine/faults.h"
#include "engine/facelock.h"
#include "engine/lexer.h"
#include "engine/messages.h"
#include "engine/statement.h"
#include "engine/trace.h"
#include "progress/pro.h"
#include "progress/pro_internal.h"
#include "progress/pro_sql.h"

namespace vtr::sim::pro {

struct ColMeta {
  int16_t type = PRO_CHAR;
  int32_t length = 255;
  int16_t precision = 0, scale = 0, nullable = 1;
  std::string name;
};

// Built by Prepare and kept in Runtime::requests until DropRequest deletes it. st holds the
// compiled statement; open says that Fetch may step it; valid turns false when a file attached at
// prepare time is detached, after which Open and Fetch refuse it with 6004 and only CloseRequest
// is left to do.
struct Request {
  Statement st;
  Rewritten rw;
  std::string cursorName;
  std::vector<ColMeta> cols;
  int32_t params = 0;
  bool open = false;
  bool valid = true;
  std::set<std::string> schemas;  // attached when it was prepared
};

namespace {

// One attached file. uses counts the logical names that point to it: database D connected with -ld
// A and again with -ld B is attached once, with uses 2, and is detached when the second name goes.
struct Attached {
  std::string schema;  // "f<n>"
  std::string db;      // upper case
  int uses = 0;
};
// One logical name. order grows with each connect, and the name with the lowest one still
// connected gives the default schema that Prepare hands to Rewrite.
struct Logical {
  std::string schema;
  std::string db;
  uint64_t order;
};

// The state of the whole face. Each public call except AllocDescriptor and FreeDescriptor holds
// lock for its full length, and the helpers above Start count on that and take no lock themselves.
// s is null until Start succeeds and again after Stop. serial is never reset, so a schema name
// such as f3 is not given out twice.
struct Runtime {
  FaceLock lock;
  std::unique_ptr<Session> s;
  Root root;
  int32_t* status = nullptr;
  std::deque<std::string> messages;
  LockCallback cb = nullptr;
  int mode = 2;
  std::map<std::string, Attached> files;     // by database (upper case)
  std::map<std::string, Logical> logicals;   // by logical name (upper case)
  std::set<Request*> requests;
  uint64_t serial = 0, order = 0;
  int64_t changed = -1;
  std::string user, dbname, place;
};

// Allocated once and never deleted, so calls made while the process shuts down still find it.
Runtime& R() {
  static Runtime* r = new Runtime;
  return *r;
}

void SetStatus(int32_t v) {
  if (R().status) *R().status = v;
}

// Queues the message (it ends with its number) and sets the status.
void Fail(int number, const std::string& text, int32_t status = 0) {
  R().messages.push_back(text);
  // Errors store the negated number, so 962 becomes -962. A status is passed only where that would
  // be wrong, as for the 100 of no rows, which would otherwise read as the error -100.
  SetStatus(status != 0 ? status : -number);
}

// The name of an integer column's range check (pro_sql.cpp).
const std::string kRangeCheck = std::string(kCheckPrefix) + "4004";

// A duplicate of a unique index's fields in the product's words: "** T already exists with
// the same A and B. (132)".
std::string DuplicateText(const Error& e) {
  std::string table, fields;
  if (!UniqueKeyNames(e, " and ", table, fields)) return "** A record already exists with the same key. (132)";
  return "** " + table + " already exists with the same " + fields + ". (132)";
}

// The product's message of an engine error.
void FailWith(const Error& e) {
  std::string m = e.message;
  auto has = [&](const char* w) { return m.find(w) != std::string::npos; };
  // The object the engine names ("no such table: X"), never the engine's own sentence.
  const std::string& what = e.detail.empty() ? m : e.detail;
  // The database rolled the whole transaction back: the failure says so, and so does the
  // commit after it.
  if (e.kind == ErrorKind::RolledBack)
    return Fail(6007, "** The transaction was rolled back by the database: " + m + ". (6007)");
  if (e.rolledBack)
    return Fail(6007, "** " + m + ": the transaction is rolled back. (6007)");
  switch (e.kind) {
    case ErrorKind::NoSuchTable:
      if (has("index")) return Fail(1986, "** Index " + what + " not found. (1986)");
      return Fail(962, "** Table " + what + " not found. (962)");
    case ErrorKind::AlreadyExists:
      if (has("index")) return Fail(1217, "** Index already exists: " + m + ". (1217)");
      return Fail(132, "** Already exists: " + m + ". (132)");
    case ErrorKind::Unique: return Fail(132, DuplicateText(e));
    case ErrorKind::DuplicateColumn:
      return Fail(132, "** Field " + what + " is defined twice. (132)");
    case ErrorKind::Function:
      // A face function's own refusal, "PRO-nnnnn: text".
      if (m.rfind("PRO-", 0) == 0 && m.size() > 11 && m[9] == ':') {
        // "PRO-00085: Invalid date input: x" gives atoi("00085: ...") = 85, and the text starts at
        // 11, behind the number, the colon and the blank.
        int n = std::atoi(m.c_str() + 4);
        return Fail(n, "** " + m.substr(11) + ". (" + std::to_string(n) + ")");
      }
      return Fail(6000, "** " + m + ". (6000)");
    case ErrorKind::Check:
      // A character column's width check, and an integer column's range check (its name
      // holds the number it answers), have messages of their own, without the engine's check
      // expression, which is no text of the product's.
      if (has("length(")) return Fail(4003, "** Value is longer than the field. (4003)");
      if (has(kRangeCheck.c_str()))
        return Fail(4004, "** Value out of range for the field. (4004)");
      return Fail(223, "** Incompatible data types or value out of range. (223)");
    case ErrorKind::Mismatch:
      return Fail(223, "** Incompatible data types or value out of range: " + m + ". (223)");
    case ErrorKind::Dead:
      return Fail(6006, "** The connection to the database is lost. (6006)");
    case ErrorKind::Busy:
      return Fail(1205, "** Record is locked by another user: wait ended. (1205)");
    case ErrorKind::NoSuchColumn:
      return Fail(960, "** Column " + what + " not found. (960)");
    case ErrorKind::NotNull: {
      // The field by its name ("T.K": K), as the product names a mandatory field left unknown.
      const size_t dot = what.rfind('.');
      const std::string field = dot == std::string::npos ? what : what.substr(dot + 1);
      return Fail(275, "** " + field + " is mandatory, but has a value of ?. (275)");
    }
    case ErrorKind::Syntax:
    case ErrorKind::Incomplete:
    case ErrorKind::Tail:
    case ErrorKind::BadKeyword: {
      // Tested before the general syntax answers below, since a wrong number of values can arrive
      // under these kinds too and would otherwise end as 247.
      if (has("values were supplied") || has("values for"))
        return Fail(963, "** Number of values does not match the columns: " + m + ". (963)");
      // The word the compiler stopped at, in the compiler's words; never the engine's sentence.
      std::string token;
      if (e.kind == ErrorKind::Incomplete) return Fail(247, "** Unable to understand the end of the statement. (247)");
      if (e.kind == ErrorKind::Syntax && SyntaxToken(m, token))
        return Fail(247, "** Unable to understand \"" + token + "\". (247)");
      return Fail(247, "** Unable to understand: " + m + ". (247)");
    }
    default:
      if (has("values were supplied"))
        return Fail(963, "** Number of values does not match the columns: " + m + ". (963)");
      if (has("no such index: ")) return Fail(1986, "** Index " + m.substr(m.find("no such index: ") + 15) + " not found. (1986)");
      return Fail(6000, "** " + m + ". (6000)");
  }
}

bool Started() {
  if (R().s) return true;
  Fail(6001, "** The runtime is not started. (6001)");
  return false;
}

// A fault rule on call fires: its number is the message.
bool Injected(const char* call) {
  auto rule = Faults::Hit(call);
  if (!rule) return false;
  int n = rule->value < 0 ? -rule->value : rule->value;
  Fail(n, "** Injected failure of " + std::string(call) + ". (" + std::to_string(n) + ")");
  return true;
}

// Words of a start or connect line.
std::vector<std::string> Words(const char* line) {
  // Sized once, so that no growth leaves a copy of a word (a password) in a freed block.
  const size_t length = line ? std::strlen(line) : 0;
  std::vector<std::string> w;
  // A word takes at least one byte plus a separator: "a b c" has 5 bytes and 3 words, and 5 / 2 +
  // 1 is 3, so the vector never grows. There is no quoting, so a value cannot hold a blank.
  w.reserve(length / 2 + 1);
  std::string cur;
  cur.reserve(length);
  struct Wiped {
    std::string& s;
    ~Wiped() { WipeString(s); }
  } wiped{cur};
  for (const char* p = line ? line : ""; *p; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
      if (!cur.empty()) w.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  if (!cur.empty()) w.push_back(cur);
  return w;
}

// Copying is deleted so that the password is held once in here, and the destructor wipes it on
// every way out of Start and Connect.
struct ConnectLine {
  std::string db, logical, user, password;
  bool hasUser = false, hasPassword = false;
  ConnectLine() = default;
  ConnectLine(const ConnectLine&) = delete;
  ConnectLine& operator=(const ConnectLine&) = delete;
  ~ConnectLine() { WipeString(password); }
};

// The allow-list of both lines; connect: a database name is wanted.
bool ParseLine(const char* line, bool connect, ConnectLine& out, std::string& why) {
  std::vector<std::string> w = Words(line);
  struct Wiped {  // the words held the password too
    std::vector<std::string>& words;
    ~Wiped() {
      for (std::string& word : words) WipeString(word);
    }
  } wiped{w};
  std::set<std::string> seen;
  for (size_t i = 0; i < w.size(); ++i) {
    const std::string& a = w[i];
    // Only an option is read without its case: a value (a password) gets no second copy.
    const std::string u = !a.empty() && a[0] == '-' ? UpperAscii(a) : std::string();
    if (u == "-1" || u == "-RO" || u == "-NL") continue;
    // On a start line -LD, -U and -P are not valued options and fall through to the refusal below.
    // -H, -S and -N may repeat, as only the other three enter seen.
    bool valued = u == "-H" || u == "-S" || u == "-N" ||
                  (connect && (u == "-LD" || u == "-U" || u == "-P"));
    if (valued) {
      if (i + 1 >= w.size()) {
        why = "option " + a + " needs a value";
        return false;
      }
      if ((u == "-LD" || u == "-U" || u == "-P") && !seen.insert(u).second) {
        why = "option " + a + " given twice";
        return false;
      }
      // The next word is taken as the value whatever it looks like, so "-P -1" sets the password
      // "-1"; the extra step of i keeps it from being read as an option.
      const std::string& v = w[++i];
      if (u == "-LD") {
        if (!ValidDbName(v)) {
          why = "bad logical name";
          return false;
        }
        out.logical = UpperAscii(v);
      } else if (u == "-U") {
        out.user = v;
        out.hasUser = true;
      } else if (u == "-P") {
        out.password = v;
        out.hasPassword = true;
      }
      continue;
    }
    if (!a.empty() && a[0] == '-') {
      why = "option " + (u == "-PF" ? std::string("-pf (parameter files are not read)")
                                    : Trace::Quote(a.substr(0, 32))) + " is refused";
      return false;
    }
    if (!connect) {
      why = "unexpected word in the start line";
      return false;
    }
    if (!out.db.empty()) {
      why = "a second database name";
      return false;
    }
    if (!ValidDbName(a)) {
      why = "bad database name";
      return false;
    }
    out.db = UpperAscii(a);
  }
  if (connect && out.db.empty()) {
    why = "no database name";
    return false;
  }
  return true;
}

std::map<std::string, std::string> Aliases() {
  std::map<std::string, std::string> a;
  for (const auto& [name, l] : R().logicals) a[name] = l.schema;
  return a;
}

// The oldest logical name still connected wins. With A (order 1) and B (order 2), dropping A makes
// B's schema the default; with none connected the text is empty.
std::string DefaultSchema() {
  const Logical* best = nullptr;
  for (const auto& [name, l] : R().logicals)
    if (!best || l.order < best->order) best = &l;
  return best ? best->schema : std::string();
}

// Called after each connect and disconnect, with the same choice as DefaultSchema. dbname is the
// very string PRO_DBNAME reads through its pointer, so dbname() follows at once; place goes to the
// lock callback.
void SetPlace() {
  const Logical* best = nullptr;
  std::string name;
  for (const auto& [n, l] : R().logicals)
    if (!best || l.order < best->order) {
      best = &l;
      name = n;
    }
  R().place = name;
  R().dbname = name;
}

// Called after each change of session, callback or mode. Without a session it does nothing, which
// is why Start calls it again: a callback or mode set earlier takes effect then. Mode 1 with no
// callback behaves as mode 2.
void ApplyLockMode() {
  Runtime& r = R();
  if (!r.s) return;
  r.s->SetBusyWait(kBusyWaitNoLimit);
  if (r.mode == 1 && r.cb) {
    // Translates the answers: the client's -1 (wait on) becomes 1, try again, and anything else 0,
    // give up. It runs inside the waiting call, while the lock of the face is held.
    r.s->SetBusyCallback([](int) {
      Runtime& rt = R();
      return rt.cb && rt.cb(1, "unknown", rt.place.c_str()) == -1 ? 1 : 0;
    });
  } else {
    r.s->SetBusyCallback({});
  }
}

// The declared type of an aggregate of a column of the statement's first table, as the product
// types it: MAX and MIN the column's type, SUM an integer column's INTEGER and a decimal's
// DECIMAL of the widest precision and its scale, AVG a DECIMAL of ten decimals (a FLOAT stays
// FLOAT); empty when the column is not found. They used to be described as texts.
std::string AggregateType(const Rewritten& rw, const ItemHint& h) {
  if (rw.from.empty() || rw.fromSchema.empty()) return {};
  Rows cols;
  Error err;
  if (!R().s->Query("SELECT type FROM pragma_table_info(?, ?) WHERE upper(name) = ?",
                    {Value::Text(rw.from), Value::Text(rw.fromSchema), Value::Text(h.column)}, cols, err) ||
      cols.empty()) {
    return {};
  }
  std::string d = DeclaredType(cols[0][0].s);
  if (h.aggregate == "MAX" || h.aggregate == "MIN" || d == "FLOAT") return d;
  bool integral = d == "INT" || d == "INTEGER" || d == "SMALLINT";
  if (h.aggregate == "SUM" && integral) return "INTEGER";
  int scale = 0;
  // For "DECIMAL(10,2)" the comma is at 10 and atoi("2)") gives 2, so the SUM of that column is
  // DECIMAL(50,2).
  if (d.rfind("DECIMAL(", 0) == 0 && d.find(',') != std::string::npos) scale = std::atoi(d.c_str() + d.find(',') + 1);
  if (h.aggregate == "AVG") return "DECIMAL(50,10)";
  return integral || d.rfind("DECIMAL(", 0) == 0 ? "DECIMAL(50," + std::to_string(scale) + ")" : std::string();
}

// Column description from a declared type.
ColMeta Describe(const ColumnInfo& c, const ItemHint* hint) {
  ColMeta m;
  // The declared type decides first; the hint only serves columns whose declared type matches none
  // of the names below, such as expressions. With neither, the column is described as a text of
  // 255 characters.
  std::string d = DeclaredType(c.declType);
  m.nullable = c.notNull ? 0 : 1;
  int a = 0, b = 0;
  if (d.rfind("CHARACTER(", 0) == 0) {
    DeclaredArgs(d, 10, a, b);
    m.type = PRO_CHAR;
    m.length = a > 0 ? a : 8;
  } else if (d == "INT" || d == "INTEGER" || d == "RECID") {
    m.type = PRO_INTEGER;
    m.length = 4;
    m.precision = 10;
  } else if (d == "SMALLINT") {
    m.type = PRO_SMALLINT;
    m.length = 2;
    m.precision = 5;
  } else if (d.rfind("DECIMAL(", 0) == 0) {
    DeclaredArgs(d, 8, a, b);
    m.type = PRO_DECIMAL;
    m.precision = static_cast<int16_t>(a);
    m.scale = static_cast<int16_t>(b);
    // Text width with room to spare: DECIMAL(10,2) gives 15, while 10 digits with sign, point and
    // a leading zero need 13.
    m.length = a + b + 3;
  } else if (d == "FLOAT") {
    m.type = PRO_DOUBLE;
    m.precision = 15;
    m.length = 8;
  } else if (d == "LOGICAL") {
    m.type = PRO_LOGICAL;
    m.length = 1;
  } else if (d == "DATE") {
    m.type = PRO_DATE;
    m.length = 10;
  } else if (hint && hint->type != 0) {
    m.type = hint->type;
    m.length = hint->type == PRO_CHAR ? hint->length : hint->type == PRO_INTEGER ? 4 : 0;
    if (hint->type == PRO_INTEGER) m.precision = 10;
  } else {
    m.type = PRO_CHAR;
    m.length = 255;
  }
  // An expression has no origin column, so its name is left empty instead of showing the one
  // SQLite makes up.
  m.name = c.origin.empty() ? std::string() : c.name;
  return m;
}


// mm/dd/yyyy into ISO; false when not a date.
bool DateIn(std::string_view t, std::string& iso) {
  DateTime d;
  // Pointers in input order, so one loop reads all three parts: "3/7/2024" fills month 3, day 7,
  // year 2024 and gives 2024-03-07. A part takes at most four digits, which keeps v small; a fifth
  // is no separator and fails the text.
  int* parts[3] = {&d.month, &d.day, &d.year};
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    int v = 0, n = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && n < 4) v = v * 10 + (t[i++] - '0'), ++n;
    if (n == 0) return false;
    *parts[k] = v;
    if (k < 2) {
      if (i >= t.size() || (t[i] != '/' && t[i] != '-')) return false;
      ++i;
    }
  }
  if (i != t.size() || !ValidDateTime(d)) return false;
  iso = FormatDateText(d).substr(0, 10);
  return true;
}

// A value of type T at p, and written at p, whatever p's alignment.
template <typename T>
T Bytes(const void* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
template <typename T>
void PutBytes(void* p, T x) {
  std::memcpy(p, &x, sizeof x);
}

// num as an integer of type T at p; false (message queued) when it is out of T's range.
template <typename T>
bool PutInteger(void* p, double num, const char* what) {
  // The negated test also refuses NaN. In range, the cast cuts the fraction: 2.7 is stored as 2
  // and -2.7 as -2.
  if (!(num >= static_cast<double>(std::numeric_limits<T>::min()) &&
        num <= static_cast<double>(std::numeric_limits<T>::max()))) {
    Fail(4004, std::string("** Value out of range for ") + what + ". (4004)");
    return false;
  }
  PutBytes(p, static_cast<T>(num));
  return true;
}

// Writes v into the entry as its type code asks; false (message queued) when it cannot.
bool Store(const Value& v, const ColMeta& col, DescEntry& e) {
  // The indicator is set first, and for NULL the data buffer keeps its old content, so the caller
  // has to look at the indicator before the data.
  if (e.indicator) *e.indicator = v.IsNull() ? -1 : 0;
  if (v.IsNull() || !e.data) return true;
  double num = 0;
  switch (e.type) {
    case PRO_CHAR:
    case PRO_VARCHAR: {
      std::string t = ValueText(v);
      if (col.type == PRO_LOGICAL) t = (v.type == ValueType::Integer && v.i != 0) ? "1" : "";
      // A DECIMAL travels as its exact text with the column's scale (an expression's double
      // as its shortest text).
      std::string exact;
      if (col.type == PRO_DECIMAL && col.precision > 0 && RoundDecimalText(t, col.scale, exact)) t = exact;
      // length leaves out the closing zero: a text of 10 characters fits length 10 but writes 11
      // bytes, so the buffer needs length + 1. Longer text fails with 4003 and is not cut.
      if (e.length < 0 || t.size() > static_cast<size_t>(e.length)) {
        Fail(4003, "** Value of " + col.name + " is longer than its buffer of " +
                       std::to_string(e.length) + " characters. (4003)");
        return false;
      }
      std::memcpy(e.data, t.data(), t.size());
      static_cast<char*>(e.data)[t.size()] = '\0';
      return true;
    }
    case PRO_DATE: {
      DateTime d;
      if (!ParseDateText(ValueText(v), d)) {
        Fail(85, "** Stored value is not a date. (85)");
        return false;
      }
      // e.length is not looked at here: the buffer must have kDateBufferBytes (14) bytes, although
      // DescribeColumns reports 10 for a DATE.
      std::snprintf(static_cast<char*>(e.data), kDateBufferBytes, "%02d/%02d/%04d", d.month,
                    d.day, d.year);
      return true;
    }
    default:
      break;
  }
  if (!NumberOf(v, num)) {
    Fail(223, "** Value is not a number. (223)");
    return false;
  }
  switch (e.type) {
    case PRO_INTEGER: return PutInteger<int32_t>(e.data, num, "an integer");
    case PRO_SMALLINT: return PutInteger<int16_t>(e.data, num, "a small integer");
    case PRO_LOGICAL:
      *static_cast<uint8_t*>(e.data) = num != 0;
      return true;
    case PRO_FLOAT: PutBytes(e.data, static_cast<float>(num)); return true;
    case PRO_DOUBLE: PutBytes(e.data, num); return true;
    default:
      Fail(223, "** Type code " + std::to_string(e.type) + " cannot be written. (223)");
      return false;
  }
}

// A parameter value from an input entry.
bool Load(const DescEntry& e, Value& v) {
  // Either the indicator or a null data pointer makes the parameter NULL, so entries fresh from
  // AllocDescriptor bind as NULL.
  if ((e.indicator && *e.indicator == -1) || !e.data) {
    v = Value::Null();
    return true;
  }
  switch (e.type) {
    case PRO_CHAR:
    case PRO_VARCHAR: {
      // length is an upper bound, and the text ends earlier at a zero byte; a length of 0 or less
      // gives an empty text, not NULL.
      size_t n = e.length > 0 ? strnlen(static_cast<const char*>(e.data), e.length) : 0;
      v = Value::Text(std::string(static_cast<const char*>(e.data), n));
      return true;
    }
    case PRO_INTEGER: v = Value::Int(Bytes<int32_t>(e.data)); return true;
    case PRO_SMALLINT: v = Value::Int(Bytes<int16_t>(e.data)); return true;
    case PRO_LOGICAL: v = Value::Int(*static_cast<const uint8_t*>(e.data) != 0); return true;
    case PRO_FLOAT: v = Value::Real(Bytes<float>(e.data)); return true;
    case PRO_DOUBLE: v = Value::Real(Bytes<double>(e.data)); return true;
    case PRO_DATE: {
      size_t n = strnlen(static_cast<const char*>(e.data), e.length > 0 ? e.length : 10);
      std::string iso;
      if (!DateIn(std::string_view(static_cast<const char*>(e.data), n), iso)) {
        Fail(85, "** Invalid date input. (85)");
        return false;
      }
      v = Value::Text(iso);
      return true;
    }
    default:
      Fail(223, "** Type code " + std::to_string(e.type) + " cannot be read. (223)");
      return false;
  }
}

// The request leaves the set before its memory goes, since Open, Fetch, CloseRequest and the
// describe calls test a handle against the set before they read through it.
void DropRequest(Request* r) {
  R().requests.erase(r);
  delete r;
}

}  // namespace

int Start(const char* startLine, const char* mode) {
  std::lock_guard<FaceLock> g(R().lock);
  Runtime& r = R();
  ConnectLine ignored;
  std::string why;
  Trace::Line("pro.Start " + Trace::Quote(startLine ? startLine : ""));
  if (r.s) {
    r.messages.push_back("** The runtime is started already. (6002)");
    return -6002;
  }
  if (!ParseLine(startLine, false, ignored, why)) {
    r.messages.push_back("** Start refused: " + why + ". (4365)");
    return -4365;
  }
  (void)mode;
  Error err;
  if (!Root::FromEnvironment(r.root, err)) {
    r.messages.push_back("** No database folder: " + err.message + ". (4365)");
    return -4365;
  }
  r.s = Session::OpenMemory(err);
  // The functions get the addresses of the runtime's own strings, so userid() and dbname() answer
  // with what Connect and SetPlace put there later.
  if (!r.s || !AddFunctions(*r.s, &r.user, &r.dbname, err)) {
    // Back to null, so Started() keeps refusing calls and Start can be tried again.
    r.s.reset();
    r.messages.push_back("** The runtime could not start: " + err.message + ". (4365)");
    return -4365;
  }
  r.s->SetAutocommit(false);
  ApplyLockMode();
  return 0;
}

void Stop() {
  std::lock_guard<FaceLock> g(R().lock);
  Runtime& r = R();
  Trace::Line("pro.Stop");
  // Walks a copy, as DropRequest erases from r.requests. The requests go before Close because
  // their compiled statements belong to the session; the caller's handles are dead after this.
  for (Request* q : std::set<Request*>(r.requests)) DropRequest(q);
  if (r.s) {
    Error ignored;
    if (r.s->InTransaction()) r.s->Rollback(ignored);
    r.s->Close();
  }
  r.s.reset();
  r.files.clear();
  r.logicals.clear();
  r.changed = -1;
}

void SetLockCallback(LockCallback cb) {
  std::lock_guard<FaceLock> g(R().lock);
  R().cb = cb;
  ApplyLockMode();
}

void SetLockMode(int mode) {
  std::lock_guard<FaceLock> g(R().lock);
  R().mode = mode == 1 ? 1 : 2;
  ApplyLockMode();
}

void SetStatusLocation(int32_t* status, void*) {
  std::lock_guard<FaceLock> g(R().lock);
  R().status = status;
}

bool NextMessage(std::string& text) {
  std::lock_guard<FaceLock> g(R().lock);
  // Messages come oldest first and each is handed out once; with an empty queue text is left as it
  // was.
  if (R().messages.empty()) return false;
  text = std::move(R().messages.front());
  R().messages.pop_front();
  return true;
}

int Connect(const char* line) {
  std::lock_guard<FaceLock> g(R().lock);
  Runtime& r = R();
  SetStatus(0);
  if (!Started()) return -6001;
  ConnectLine c;
  std::string why;
  // The result is kept until after the trace line, so a refused line is traced as well, with its
  // password masked.
  bool parsed = ParseLine(line, true, c, why);
  Trace::Line("pro.Connect db=" + c.db + " ld=" + c.logical + " user=" + Trace::Quote(c.user) +
              (c.hasPassword ? " password=***" : ""));
  auto refuse = [&](const std::string& text) {
    Fail(4365, "** Connect refused: " + text + ". (4365)");
    return -4365;
  };
  if (!parsed) return refuse(why);
  std::string logical = c.logical.empty() ? c.db : c.logical;
  if (r.logicals.count(logical)) return refuse("logical name " + logical + " is in use");
  auto f = r.files.find(c.db);
  // True for a file not yet connected. Nothing records this connect until the maps are filled at
  // the end, so a refusal after a successful Attach has to detach the file itself.
  bool attach = f == r.files.end();
  std::string schema;
  Error err;
  if (attach) {
    if (r.files.size() >= kMaxAttached) return refuse("at most 10 databases are connected");
    std::string path = DatabaseFile(r.root, c.db);
    if (path.empty()) return refuse("no database " + c.db);
    err = CheckDatabaseFile(path);
    if (err.kind == ErrorKind::NoAccess) return refuse(err.message);
    if (!err.ok()) return refuse("no database " + c.db);
    schema = "f" + std::to_string(++r.serial);
    if (!r.s->Attach(path, schema, err)) return refuse(err.message);
    for (const auto& t : SchemaTableNames()) r.s->SetTableReadOnly(schema, t);
    // The users' password digests are the runtime's own: no client statement reads them.
    r.s->SetColumnHidden(schema, "_User", "_Password");
  } else {
    schema = f->second.schema;
  }
  // Users: when the database has any, the user must be one of them with its password.
  Rows users;
  if (!r.s->Query("SELECT count(*) FROM " + QuoteName(schema) + ".\"_User\"", {}, users, err)) {
    Error ignored;
    if (attach) r.s->Detach(schema, ignored);
    return refuse("no schema tables in " + c.db);
  }
  int64_t count = users[0][0].i;
  // This also runs for a file already attached, so a second logical name needs the user and
  // password again.
  if (count > 0) {
    Rows mine;
    r.s->Query("SELECT \"_Password\" FROM " + QuoteName(schema) +
                   ".\"_User\" WHERE \"_Userid\" = ?",
               {Value::Text(c.user)}, mine, err);
    // A missing -U, an unknown user and a wrong password give the same 710, so the message does
    // not tell which names exist.
    if (!c.hasUser || mine.empty() || !CheckDigest(c.password, mine[0][0].s)) {
      if (attach) {
        Error ignored;
        r.s->Detach(schema, ignored);
      }
      Fail(710, "** Userid/password is incorrect. (710)");
      return -710;
    }
  }
  if (attach) r.files[c.db] = Attached{schema, c.db, 0};
  r.files[c.db].uses++;
  r.logicals[logical] = Logical{schema, c.db, ++r.order};
  if (r.user.empty()) r.user = c.user;
  SetPlace();
  return 0;
}

void Disconnect(const char* logicalName) {
  std::lock_guard<FaceLock> g(R().lock);
  Runtime& r = R();
  SetStatus(0);
  if (!Started()) return;
  std::string name = UpperAscii(logicalName ? logicalName : "");
  Trace::Line("pro.Disconnect " + Trace::Quote(name));
  auto l = r.logicals.find(name);
  if (l == r.logicals.end()) return Fail(1012, "** Database " + name + " is not connected. (1012)");
  // SQLite cannot detach a file inside a transaction, so the client has to commit or roll back
  // first. The test also holds for a name that is not the file's last.
  if (r.s->InTransaction())
    return Fail(6003, "** Disconnect of " + name + " inside a transaction. (6003)");
  std::string schema = l->second.schema, db = l->second.db;
  r.logicals.erase(l);
  Attached& a = r.files[db];
  if (--a.uses == 0) {
    // Compiled statements could keep the file in use, so they are finalized before Detach.
    // Requests prepared while the file was attached are made invalid even if they do not name it;
    // the Request itself stays until CloseRequest or Stop.
    for (Request* q : r.requests)
      if (q->schemas.count(schema)) {
        q->st.Finalize();
        q->open = false;
        q->valid = false;
      }
    Error err;
    if (!r.s->Detach(schema, err)) FailWith(err);
    r.files.erase(db);
  }
  SetPlace();
}

namespace {

// Commit and Rollback: the session's transaction ended one way or the other.
void EndTransaction(bool commit) {
  std::lock_guard<FaceLock> g(R().lock);
  SetStatus(0);
  // An injected failure returns before the session is touched, so the transaction is still open
  // afterwards.
  if (!Started() || Injected(commit ? "pro_commit" : "pro_rollback")) return;
  Trace::Line(commit ? "pro.Commit" : "pro.Rollback");
  Error err;
  if (!(commit ? R().s->Commit(err) : R().s->Rollback(err))) FailWith(err);
}

}  // namespace

void Commit() { EndTransaction(true); }

void Rollback() { EndTransaction(false); }

void Prepare(Request** out, const char* sql, const char* cursorName) {
  std::lock_guard<FaceLock> g(R().lock);
  Runtime& r = R();
  SetStatus(0);
  *out = nullptr;
  if (!Started() || Injected("pro_prepare")) return;
  Trace::Line("pro.Prepare " + Trace::Quote(sql ? sql : ""));
  // Owned here until the last line, so each early return frees the request and leaves *out null.
  auto q = std::make_unique<Request>();
  SqlError se;
  if (!Rewrite(sql ? sql : "", Aliases(), DefaultSchema(), q->rw, se)) return Fail(se.number, se.text);
  Error err;
  if (!q->st.Prepare(*r.s, q->rw.sql, !q->rw.internal, err)) return FailWith(err);
  // Refuses the statement when a target column listed in logicalTexts is LOGICAL. An entry is a
  // column name in capitals or a position: "#0" is the first column, as cid counts from 0.
  if (!q->rw.logicalTexts.empty()) {
    Rows cols;
    if (r.s->Query("SELECT cid, name, type FROM pragma_table_info(?)", {Value::Text(q->rw.target)},
                   cols, err)) {
      for (const auto& c : cols) {
        if (UpperAscii(c[2].s) != "LOGICAL") continue;
        for (const std::string& name : q->rw.logicalTexts)
          if (name == UpperAscii(c[1].s) || name == "#" + std::to_string(c[0].i))
            return Fail(223, "** Incompatible data types in expression or assignment: " + c[1].s +
                                 " is LOGICAL. (223)");
      }
    }
  }
  q->cursorName = cursorName ? cursorName : "";
  q->params = q->st.ParamCount();
  int n = q->rw.kind == StmtKind::Select ? q->st.ColumnCount() : 0;
  // Hints go to columns by position, so they are used only when there is exactly one per column.
  bool hints = q->rw.items.size() == static_cast<size_t>(n);
  for (int i = 0; i < n; ++i) {
    ColumnInfo c = q->st.Column(i);
    if (hints && !q->rw.items[i].aggregate.empty()) c.declType = AggregateType(q->rw, q->rw.items[i]);
    q->cols.push_back(Describe(c, hints ? &q->rw.items[i] : nullptr));
  }
  // All files connected now are noted, not just those the statement names, so a later detach of
  // any of them ends this request.
  for (const auto& [db, a] : r.files) q->schemas.insert(a.schema);
  *out = q.get();
  r.requests.insert(q.release());
}

void CountColumns(Request* r, int32_t* count) {
  std::lock_guard<FaceLock> g(R().lock);
  SetStatus(0);
  *count = r ? static_cast<int32_t>(r->cols.size()) : 0;
}

void CountParams(Request* r, int32_t* count) {
  std::lock_guard<FaceLock> g(R().lock);
  SetStatus(0);
  *count = r && r->params > 0 ? r->params : -1;
}

int DescribeColumns(Request* r, Descriptor* d) {
  std::lock_guard<FaceLock> g(R().lock);
  SetStatus(0);
  if (!r || !d || !R().requests.count(r)) return -1;
  for (int32_t i = 0; i < d->count && i < static_cast<int32_t>(r->cols.size()); ++i) {
    const ColMeta& m = r->cols[i];
    DescEntry& e = d->entries[i];
    e.type = m.type;
    e.length = m.length;
    e.precision = m.precision;
    e.scale = m.scale;
    e.nullable = m.nullable;
    std::snprintf(e.name, sizeof e.name, "%s", m.name.c_str());
  }
  return 0;
}

int DescribeParams(Request* r, Descriptor* d) {
  std::lock_guard<FaceLock> g(R().lock);
  SetStatus(0);
  if (!r || !d || !R().requests.count(r)) return 1;
  for (int32_t i = 0; i < d->count && i < r->params; ++i) {
    DescEntry& e = d->entries[i];
    // SQLite parameters carry no type, so each is offered as a text of 255 characters. The caller
    // may set another type code before Open, and Load follows the code it finds.
    e.type = PRO_CHAR;
    e.length = 255;
    e.precision = e.scale = 0;
    e.nullable = 1;
    e.name[0] = '\0';
  }
  return 0;
}

Descriptor* AllocDescriptor(int32_t entries) {
  if (entries < 0 || entries > 32767) return nullptr;
  auto* d = new (std::nothrow) Descriptor{entries, nullptr};
  if (!d) return nullptr;
  // The closing parentheses zero the entries, so data and indicator start as null. One entry is
  // allocated even for a count of 0.
  d->entries = new (std::nothrow) DescEntry[entries > 0 ? entries : 1]();
  if (!d->entries) {
    delete d;
    return nullptr;
  }
  return d;
}

void FreeDescriptor(Descriptor* d) {
  if (!d) return;
  // Only the entry array is freed; the buffers behind data and indicator belong to the caller.
  delete[] d->entries;
  delete d;
}

void Open(Request* q, Descriptor* input) {
  std::lock_guard<FaceLock> g(R().lock);
  Runtime& r = R();
  SetStatus(0);
  r.changed = -1;
  if (!Started()) return;
  // Set membership is tested before q->valid is read, because q may point to a request already
  // deleted.
  if (!q || !r.requests.count(q) || !q->valid)
    return Fail(6004, "** The request is no longer valid. (6004)");
  if (Injected("pro_open")) return;
  q->open = false;
  q->st.ClearBindings();
  // SQLite takes binds only on a statement that has been reset. Parameters beyond the input's
  // count stay cleared and so are NULL.
  q->st.Start();
  Error err;
  for (int32_t i = 0; input && i < input->count && i < q->params; ++i) {
    Value v;
    if (!Load(input->entries[i], v)) return;
    if (!q->st.Bind(i + 1, v, err)) return FailWith(err);
  }
  if (q->rw.kind == StmtKind::Select) {
    // A query does not run here: Fetch steps it, and no transaction is begun for it.
    q->open = true;
    return;
  }
  if (!r.s->InTransaction() && !r.s->BeginWrite(err)) return FailWith(err);
  if (!DropNormalisers(*r.s, q->rw, err) || !q->st.Run(err) || !AddNormalisers(*r.s, q->rw, err))
    return FailWith(err);
  if (q->rw.kind == StmtKind::Ddl) {
    for (const auto& [db, a] : r.files)
      if (!RefreshSchema(*r.s, a.schema, err)) return FailWith(err);
    return;
  }
  r.changed = q->st.changes();
  bool none = r.changed == 0 && (q->rw.kind != StmtKind::Insert || q->rw.insertSelect);
  if (none) Fail(100, "** No record was found to change. (100)", 100);
}

void Fetch(Request* q, Descriptor* output) {
  std::lock_guard<FaceLock> g(R().lock);
  Runtime& r = R();
  SetStatus(0);
  if (!Started()) return;
  if (!q || !r.requests.count(q) || !q->valid)
    return Fail(6004, "** The request is no longer valid. (6004)");
  if (!q->open) return Fail(6005, "** Fetch of a request that is not open. (6005)");
  if (Injected("pro_fetch")) return;
  std::vector<Value> row;
  bool done = false;
  Error err;
  if (!q->st.Step(row, done, err)) {
    // End of rows and failure both close the cursor, so a further Fetch answers 6005 until the
    // next Open.
    q->open = false;
    if (done) return SetStatus(100);
    return FailWith(err);
  }
  // The row is consumed already: when one value cannot be stored, the entries before it are filled
  // and the next Fetch goes on with the following row.
  for (int32_t i = 0; output && i < output->count && i < static_cast<int32_t>(row.size()); ++i)
    if (!Store(row[i], q->cols[i], output->entries[i])) return;
}

void CloseRequest(Request* q, int mode) {
  std::lock_guard<FaceLock> g(R().lock);
  SetStatus(0);
  if (!q || !R().requests.count(q)) return;
  if (mode == 1) return DropRequest(q);
  q->open = false;
  // Disconnect may have finalized the statement, hence the test. The reset lets SQLite release
  // what an unfinished read holds, and a request that is still valid can be opened again.
  if (q->st.prepared()) q->st.Start();
}

int64_t RowsChanged() {
  std::lock_guard<FaceLock> g(R().lock);
  // Open sets -1 at its start, so a failed Open leaves -1 as well and not the count of an earlier
  // statement.
  return R().changed;
}

}  // namespace vtr::sim::pro
