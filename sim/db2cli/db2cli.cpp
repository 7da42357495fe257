// db2cli.cpp - the DB2 call-level interface stand-in over the unixODBC driver manager: each
// call traced, open to injected faults and forwarded once to libodbc's function of its name,
// with the additions db2cli.h lists.
#include "db2cli/db2cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "db2cli/db2cli_internal.h"
#include "engine/decimal.h"
#include "engine/faults.h"
#include "engine/root.h"
#include "engine/trace.h"

namespace vtr::sim::db2cli {
namespace {

constexpr SQLULEN kNoDeclaredLength = 2147483647;
constexpr SQLULEN kLongVarcharBytes = 32700;  // DB2's LONG VARCHAR
// What the SQLite ODBC driver reports as the length of a type declared without one (others
// answer 0 or SQL_NO_TOTAL). Read as "none", a declared length of 255 only makes the cell
// larger than it need be, never too small.
constexpr SQLULEN kDriverDefaultLength = 255;
constexpr int kMaxDrained = 64;  // diagnostics of a refused call read and dropped
constexpr size_t kMaxDsnName = SQL_MAX_DSN_LENGTH + 1;

// The interface's own diagnostics, by the handle they belong to.
struct DiagState {
  std::mutex mu;
  std::map<const void*, std::deque<Diag>> byHandle;
};
DiagState& Diags() {
  static DiagState s;
  return s;
}
void ClearDiags(const void* h) {
  if (h == nullptr) return;
  std::lock_guard<std::mutex> lock(Diags().mu);
  Diags().byHandle.erase(h);
}
bool TakeDiag(const void* h, Diag* out) {
  if (h == nullptr) return false;
  std::lock_guard<std::mutex> lock(Diags().mu);
  auto it = Diags().byHandle.find(h);
  if (it == Diags().byHandle.end() || it->second.empty()) return false;
  *out = std::move(it->second.front());
  it->second.pop_front();
  if (it->second.empty()) Diags().byHandle.erase(it);
  return true;
}

// A text argument of the call as it was given (SQL_NTS or a length).
std::string Str(const SQLCHAR* t, SQLINTEGER n) {
  if (t == nullptr) return {};
  const char* c = reinterpret_cast<const char*>(t);
  if (n == SQL_NTS) return c;
  return n > 0 ? std::string(c, static_cast<size_t>(n)) : std::string();
}
std::string Q(const SQLCHAR* t, SQLINTEGER n) {
  if (t == nullptr) return "<null>";
  return Trace::Quote(Str(t, n));
}
std::string N(long long v) {
  return std::to_string(v);
}

// The diagnostic of an injected failure.
SQLRETURN Injected(const void* h, const char* call, const FaultRule& rule) {
  switch (rule.action) {
    case FaultAction::Kill:
      Post(h, {"08S01", -30081, std::string("[db2cli] communication with the data source lost in ") + call});
      break;
    case FaultAction::Message:
      Post(h, {"HY000", rule.value,
               "[db2cli] " + (rule.text.empty() ? std::string("injected message") : rule.text)});
      break;
    default:
      Post(h, {rule.value == -911 ? "40001" : "HY000", rule.value,
               std::string("[db2cli] injected failure of ") + call + " (" + N(rule.value) + ")"});
      break;
  }
  return SQL_ERROR;
}

// One call: the handle's own diagnostics go, a fault rule of the call's name fires or the
// call is forwarded, and the trace gets its line.
template <typename F>
SQLRETURN Run(const char* name, const void* h, const std::string& args, F&& forward) {
  ClearDiags(h);
  SQLRETURN rc;
  std::optional<FaultRule> rule = Faults::Hit(name);
  if (rule && rule->action != FaultAction::Delay && rule->action != FaultAction::Warning) {
    rc = Injected(h, name, *rule);
  } else {
    if (rule) Faults::Pause(*rule);
    rc = forward();
    if (rule && rule->action == FaultAction::Warning && SQL_SUCCEEDED(rc)) {
      Post(h, {"01000", rule->value, std::string("[db2cli] injected warning of ") + name});
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  Trace::Line(std::string(name) + "(" + args + ") = " + N(rc));
  return rc;
}

bool SameAscii(const std::string& a, const std::string& b) {
  return UpperAscii(a) == UpperAscii(b);
}

// The data source name the driver manager lists for alias (ASCII case ignored).
bool ListedDataSource(const std::string& alias, std::string* listed) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(::SQLAllocEnv(&env))) return false;
  bool found = false;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (int guard = 0; guard < 100000 && !found; ++guard) {
    SQLCHAR name[kMaxDsnName + 1] = {};
    SQLCHAR description[256] = {};
    SQLSMALLINT nameLength = 0, descriptionLength = 0;
    SQLRETURN rc = ::SQLDataSources(env, direction, name, sizeof name - 1, &nameLength,
                                    description, sizeof description, &descriptionLength);
    if (!SQL_SUCCEEDED(rc)) break;
    direction = SQL_FETCH_NEXT;
    if (rc == SQL_SUCCESS_WITH_INFO) continue;  // a name longer than any alias
    std::string candidate(reinterpret_cast<const char*>(name));
    if (SameAscii(candidate, alias)) {
      *listed = candidate;
      found = true;
    }
  }
  ::SQLFreeEnv(env);
  return found;
}

// The connection of each statement, for the catalog look-up of a decimal column's scale.
struct StatementOwners {
  std::mutex mu;
  std::map<SQLHSTMT, SQLHDBC> of;
};
StatementOwners& Owners() {
  static StatementOwners o;
  return o;
}
SQLHDBC OwnerOf(SQLHSTMT stmt) {
  std::lock_guard<std::mutex> lock(Owners().mu);
  auto it = Owners().of.find(stmt);
  return it == Owners().of.end() ? SQL_NULL_HDBC : it->second;
}

// Copies text into a caller's buffer of size bytes; true when it fit.
bool CopyOut(const std::string& text, SQLCHAR* out, size_t size) {
  if (out == nullptr || size == 0) return text.empty() && out != nullptr;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n == text.size();
}

// Reads and drops what the driver manager holds for a refused call on stmt.
void DrainStatement(SQLHSTMT stmt) {
  for (int i = 0; i < kMaxDrained; ++i) {
    SQLCHAR state[6], text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (::SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, &native, text, sizeof text,
                   &length) != SQL_SUCCESS)
      return;
  }
}

// The graphic and LOB type of a result column, by its declared type name. Drivers name the
// type without its length (the SQLite driver does) and report the declared length as the
// column's precision; reported is that precision.
bool DeclaredDb2Type(SQLHSTMT stmt, SQLUSMALLINT column, SQLULEN reported, SQLSMALLINT* type,
                     SQLULEN* precision) {
  SQLCHAR name[128] = {};
  SQLSMALLINT length = 0;
  SQLLEN number = 0;
  SQLRETURN rc = ::SQLColAttributes(stmt, column, SQL_COLUMN_TYPE_NAME, name, sizeof name - 1,
                                    &length, &number);
  if (!SQL_SUCCEEDED(rc)) return false;
  const char* declared = reinterpret_cast<const char*>(name);
  // A TEXT column (of a table the data source's own tools made) has no length: the size the
  // driver behind reports for it (65,536) would cut a longer value that no fetch of a block
  // can read again (it cannot position on a row of one).
  if (UpperAscii(declared) == "TEXT") {
    *type = SQL_LONGVARCHAR;
    *precision = kNoDeclaredLength;
    return true;
  }
  if (!Db2TypeOf(declared, type, precision)) return false;
  const bool named = std::strchr(declared, '(') != nullptr;
  if (!named && reported != 0 && reported != static_cast<SQLULEN>(SQL_NO_TOTAL) &&
      reported != kDriverDefaultLength && reported <= kNoDeclaredLength) {
    *precision = reported;
  }
  return true;
}

// A statement call that failed: the data source's diagnostics become the interface's own, a
// column CHECK's refusal as the state DB2 answers (WithColumnChecks).
SQLRETURN Refusal(SQLHSTMT stmt, SQLRETURN rc) {
  if (rc != SQL_ERROR || stmt == SQL_NULL_HSTMT) return rc;
  std::vector<Diag> seen = DriverDiags(stmt);
  for (const Diag& d : seen) {
    Diag mapped;
    if (RefusedByCheck(d.text, &mapped.state, &mapped.native, &mapped.text)) {
      Post(stmt, std::move(mapped));
      return rc;
    }
  }
  for (Diag& d : seen) Post(stmt, std::move(d));
  return rc;
}

// A CREATE TABLE naming a column type DB2 does not offer: refused on stmt as DB2 refuses it,
// before the data source behind (which takes any word) sees it.
bool UndefinedType(SQLHSTMT stmt, const std::string& sql) {
  const std::string type = UndefinedColumnType(sql);
  if (type.empty()) return false;
  Post(stmt, Diag{"37000", -204, "[db2cli] SQL0204N \"" + type + "\" is an undefined name."});
  return true;
}

// "(p, s)" at the end of a declared type name; false when there is none.
bool DeclaredPrecisionScale(const std::string& name, SQLULEN* precision, SQLSMALLINT* scale) {
  unsigned p = 0, sc = 0;
  const size_t open = name.find('(');
  if (open == std::string::npos) return false;
  const int n = std::sscanf(name.c_str() + open, "( %u , %u )", &p, &sc);
  if (n < 1 || p == 0 || p > 31 || sc > p) return false;
  *precision = p;
  *scale = static_cast<SQLSMALLINT>(n == 2 ? sc : 0);
  return true;
}

// The declared type name of column name of table as the catalog of stmt's connection holds it
// ("DECIMAL(12,2)"); empty when there is none.
std::string CatalogTypeOf(SQLHSTMT stmt, std::string tableName, std::string columnName) {
  const SQLHDBC dbc = OwnerOf(stmt);
  if (dbc == SQL_NULL_HDBC || tableName.empty() || columnName.empty()) return {};
  SQLCHAR* table = reinterpret_cast<SQLCHAR*>(tableName.data());
  SQLCHAR* name = reinterpret_cast<SQLCHAR*>(columnName.data());
  SQLHSTMT q = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(::SQLAllocStmt(dbc, &q))) return {};
  // The names are patterns to the catalog ("_" any character): the row of exactly this one.
  std::string found;
  if (SQL_SUCCEEDED(::SQLColumns(q, nullptr, 0, nullptr, 0, table, SQL_NTS, name, SQL_NTS))) {
    for (int row = 0; row < kMaxDrained && found.empty() && SQL_SUCCEEDED(::SQLFetch(q)); ++row) {
      SQLCHAR t[256] = {}, c[256] = {}, type[128] = {};
      SQLLEN got = 0;
      if (SQL_SUCCEEDED(::SQLGetData(q, 3, SQL_C_CHAR, t, sizeof t, &got)) &&
          SQL_SUCCEEDED(::SQLGetData(q, 4, SQL_C_CHAR, c, sizeof c, &got)) &&
          SQL_SUCCEEDED(::SQLGetData(q, 6, SQL_C_CHAR, type, sizeof type, &got)) && got >= 0 &&
          SameAscii(reinterpret_cast<char*>(t), reinterpret_cast<char*>(table)) &&
          SameAscii(reinterpret_cast<char*>(c), reinterpret_cast<char*>(name)))
        found = reinterpret_cast<const char*>(type);
    }
  }
  ::SQLFreeStmt(q, SQL_DROP);
  return found;
}

// The declared type name of result column `column` as the catalog holds it: the driver's
// description names the type alone and reports no scale.
std::string CatalogTypeName(SQLHSTMT stmt, SQLUSMALLINT column) {
  SQLCHAR table[256] = {}, name[256] = {};
  SQLSMALLINT length = 0;
  SQLLEN number = 0;
  if (!SQL_SUCCEEDED(::SQLColAttributes(stmt, column, SQL_COLUMN_TABLE_NAME, table,
                                        sizeof table - 1, &length, &number)) ||
      !SQL_SUCCEEDED(::SQLColAttributes(stmt, column, SQL_COLUMN_NAME, name, sizeof name - 1,
                                        &length, &number)))
    return {};
  return CatalogTypeOf(stmt, reinterpret_cast<const char*>(table),
                       reinterpret_cast<const char*>(name));
}

// DB2's description of a DECIMAL or NUMERIC result column (the driver behind describes it as
// text, and a value of full precision with its sign and point would not fit that text's
// length): SQL_DECIMAL or SQL_NUMERIC with the declared precision and scale.
bool DeclaredDecimal(SQLHSTMT stmt, SQLUSMALLINT column, SQLULEN reported, SQLSMALLINT* type,
                     SQLULEN* precision, SQLSMALLINT* scale) {
  SQLCHAR name[128] = {};
  SQLSMALLINT length = 0;
  SQLLEN number = 0;
  if (!SQL_SUCCEEDED(::SQLColAttributes(stmt, column, SQL_COLUMN_TYPE_NAME, name, sizeof name - 1,
                                        &length, &number)))
    return false;
  const std::string declared = UpperAscii(reinterpret_cast<const char*>(name));
  const std::string word = declared.substr(0, declared.find_first_of(" ("));
  if (word != "DECIMAL" && word != "DEC" && word != "NUMERIC" && word != "NUM") return false;
  *type = word[0] == 'D' ? SQL_DECIMAL : SQL_NUMERIC;
  *precision = 5;  // DB2's DECIMAL without a precision is DECIMAL(5,0)
  *scale = 0;
  if (!DeclaredPrecisionScale(declared, precision, scale) &&
      !DeclaredPrecisionScale(CatalogTypeName(stmt, column), precision, scale) && reported > 0 &&
      reported <= 31) {
    *precision = reported;
  }
  return true;
}

// The bound columns of each statement, and the statements whose result is a SQLColumns list:
// the driver behind lists a DECIMAL(12,2) column as VARCHAR of precision 2 and scale 10 (it
// misreads the declared type), which the interface writes over with DB2's answer after each
// fetch (CatalogDecimals).
struct ColumnLists {
  std::mutex mu;
  std::map<SQLHSTMT, std::map<SQLUSMALLINT, Binding>> bindings;
  std::set<SQLHSTMT> listing;
  // The C type each column of a statement's result was bound or read in last.
  std::map<SQLHSTMT, std::map<SQLUSMALLINT, SQLSMALLINT>> readTypes;
  // The scale of each DECIMAL or NUMERIC column of a statement's result (-1: another type).
  std::map<SQLHSTMT, std::map<SQLUSMALLINT, int>> scales;
  // What a prepared CREATE TABLE runs after it (ScaleTriggers).
  std::map<SQLHSTMT, std::vector<std::string>> after;
  // The select list of each statement's SELECT (ReadSelectShape).
  std::map<SQLHSTMT, SelectShape> shapes;
  // Per marker of each statement's INSERT or UPDATE, the text column it writes and the bytes
  // that column holds (0: none, or no text column), and the marker's bound input.
  struct TextLimit {
    std::string column;
    SQLULEN bytes = 0;
  };
  std::map<SQLHSTMT, std::vector<TextLimit>> limits;
  struct Input {
    SQLSMALLINT cType = 0;
    SQLPOINTER value = nullptr;
    SQLLEN* length = nullptr;
  };
  std::map<SQLHSTMT, std::map<SQLUSMALLINT, Input>> inputs;
  // Inputs the data source's driver would not read as DB2 does reach it in another form,
  // made from the application's value at each execution: a signed byte as a 16-bit integer
  // (the SQLite driver reads SQL_C_STINYINT as unsigned), a timestamp with digits past the
  // millisecond as its text with the six fraction digits DB2 keeps (that driver writes
  // milliseconds only), or for a date at midnight as the date (that driver writes the
  // timestamp whole); any other timestamp goes as the application bound it.
  struct Widened {
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    const void* value = nullptr;
    SQLLEN* length = nullptr;  // the application's indicator
    SQLULEN precision = 0;
    SQLSMALLINT scale = 0;
    SQLSMALLINT wide = 0;
    char text[64] = {};
    SQLLEN indicator = 0;
  };
  std::map<SQLHSTMT, std::map<SQLUSMALLINT, Widened>> widened;
};
ColumnLists& Lists() {
  static ColumnLists l;
  return l;
}

// sql with each marker written whole into an exact DECIMAL column wrapped (engine/decimal.h),
// so that a double bound there keeps every digit; the columns from the data source's catalog,
// asked only when a marker writes a column.
std::string WithExactMarkers(SQLHSTMT stmt, const std::string& sql) {
  struct Column {
    std::string name, type;
  };
  std::map<std::string, std::vector<Column>> tables;
  auto columnsOf = [&](const std::string& table) -> const std::vector<Column>& {
    auto [at, added] = tables.try_emplace(table);
    const SQLHDBC dbc = OwnerOf(stmt);
    SQLHSTMT q = SQL_NULL_HSTMT;
    if (!added || dbc == SQL_NULL_HDBC || !SQL_SUCCEEDED(::SQLAllocStmt(dbc, &q))) return at->second;
    std::string name = table;
    if (SQL_SUCCEEDED(::SQLColumns(q, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(name.data()),
                                   static_cast<SQLSMALLINT>(name.size()), nullptr, 0))) {
      SQLCHAR column[256], type[256];
      SQLLEN columnLength = 0, typeLength = 0;
      ::SQLBindCol(q, 4, SQL_C_CHAR, column, sizeof column, &columnLength);
      ::SQLBindCol(q, 6, SQL_C_CHAR, type, sizeof type, &typeLength);
      while (SQL_SUCCEEDED(::SQLFetch(q))) {
        at->second.push_back({columnLength > 0 ? reinterpret_cast<const char*>(column) : "",
                              typeLength > 0 ? reinterpret_cast<const char*>(type) : ""});
      }
    }
    ::SQLFreeStmt(q, SQL_DROP);
    return at->second;
  };
  ExactCatalog catalog;
  catalog.exact = [&](const std::string&, const std::string& table, const std::string& column) {
    for (const Column& c : columnsOf(table)) {
      if (UpperAscii(c.name) == UpperAscii(column)) return IsExactDecimalColumn(c.type, "");
    }
    return false;
  };
  catalog.columns = [&](const std::string&, const std::string& table) {
    std::vector<std::string> names;
    for (const Column& c : columnsOf(table)) names.push_back(c.name);
    return names;
  };
  std::string wrapped = WrapExactMarkers(sql, catalog);
  return wrapped.empty() ? sql : wrapped;
}

// The text columns the markers of sql write (ReadMarkerTargets), with their sizes from the
// data source's catalog: a table made by the data source's own tools carries none of the
// CHECKs of WithColumnChecks, and the driver behind stores a longer text whole.
std::vector<ColumnLists::TextLimit> TextLimitsOf(SQLHSTMT stmt, const std::string& sql) {
  const MarkerTargets targets = ReadMarkerTargets(sql);
  bool any = false;
  for (const auto& m : targets.markers) any = any || !m.column.empty() || m.ordinal > 0;
  if (!any) return {};
  const SQLHDBC dbc = OwnerOf(stmt);
  SQLHSTMT q = SQL_NULL_HSTMT;
  if (dbc == SQL_NULL_HDBC || !SQL_SUCCEEDED(::SQLAllocStmt(dbc, &q))) return {};
  struct Column {
    std::string name, type;  // the type as declared ("VARCHAR(20)") or named ("varchar")
    SQLINTEGER size;
  };
  std::vector<Column> columns;
  std::string table = targets.table;
  if (SQL_SUCCEEDED(::SQLColumns(q, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table.data()),
                                 static_cast<SQLSMALLINT>(table.size()), nullptr, 0))) {
    // By the type's name: the driver behind lists a DECIMAL column as a VARCHAR.
    SQLCHAR name[256], type[256];
    SQLLEN nameLength = 0, typeLength = 0, sizeLength = 0;
    SQLINTEGER size = 0;
    ::SQLBindCol(q, 4, SQL_C_CHAR, name, sizeof name, &nameLength);
    ::SQLBindCol(q, 6, SQL_C_CHAR, type, sizeof type, &typeLength);
    ::SQLBindCol(q, 7, SQL_C_SLONG, &size, 0, &sizeLength);
    while (SQL_SUCCEEDED(::SQLFetch(q))) {
      columns.push_back({nameLength > 0 ? reinterpret_cast<const char*>(name) : "",
                         typeLength > 0 ? reinterpret_cast<const char*>(type) : "",
                         sizeLength == SQL_NULL_DATA ? 0 : size});
    }
  }
  ::SQLFreeStmt(q, SQL_DROP);
  std::vector<ColumnLists::TextLimit> limits;
  for (const auto& m : targets.markers) {
    ColumnLists::TextLimit limit;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Column& c = columns[i];
      const bool that = m.ordinal > 0 ? static_cast<size_t>(m.ordinal) == i + 1
                                      : UpperAscii(c.name) == UpperAscii(m.column);
      if (!that) continue;
      // CHAR(n), CHARACTER(n), VARCHAR(n), CHAR VARYING(n): n from the declaration, else the
      // catalog's size.
      const std::string type = UpperAscii(c.type);
      std::string word = type.substr(0, type.find('('));
      while (!word.empty() && word.back() == ' ') word.pop_back();
      const bool text = word == "CHAR" || word == "CHARACTER" || word == "VARCHAR" ||
                        word == "CHAR VARYING" || word == "CHARACTER VARYING";
      long long bytes = c.size;
      if (const size_t open = type.find('('); open != std::string::npos)
        bytes = std::atoll(type.c_str() + open + 1);
      if (text && bytes > 0) {
        limit.column = UpperAscii(c.name);  // as DB2 names an ordinary identifier
        limit.bytes = static_cast<SQLULEN>(bytes);
      }
      break;
    }
    limits.push_back(std::move(limit));
  }
  return limits;
}

// True, with 22001 posted on stmt, when a text bound to one of its markers is longer than the
// column it writes, as DB2 refuses it whoever made the table; nothing then reaches the data
// source.
bool TextTooLong(SQLHSTMT stmt) {
  Diag refused;
  {
    std::lock_guard<std::mutex> lock(Lists().mu);
    auto limits = Lists().limits.find(stmt);
    auto inputs = Lists().inputs.find(stmt);
    if (limits == Lists().limits.end() || inputs == Lists().inputs.end()) return false;
    for (size_t m = 0; m < limits->second.size() && refused.state.empty(); ++m) {
      const ColumnLists::TextLimit& limit = limits->second[m];
      auto in = inputs->second.find(static_cast<SQLUSMALLINT>(m + 1));
      if (limit.bytes == 0 || in == inputs->second.end() || in->second.cType != SQL_C_CHAR ||
          in->second.value == nullptr)
        continue;
      SQLLEN n = in->second.length ? *in->second.length : SQL_NTS;
      if (n == SQL_NTS) n = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(in->second.value)));
      if (n >= 0 && static_cast<SQLULEN>(n) > limit.bytes)
        refused = {"22001", -302, "[db2cli] a value is too long for column " + limit.column};
    }
  }
  if (refused.state.empty()) return false;
  Post(stmt, std::move(refused));
  return true;
}
void ForgetDecimalReads(SQLHSTMT stmt);

// A new result on stmt: the C types its last one was read in go.
void NewResult(SQLHSTMT stmt) {
  ForgetDecimalReads(stmt);
  std::lock_guard<std::mutex> lock(Lists().mu);
  Lists().listing.erase(stmt);
  Lists().readTypes.erase(stmt);
  Lists().scales.erase(stmt);
}
void ReadIn(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType) {
  std::lock_guard<std::mutex> lock(Lists().mu);
  Lists().readTypes[stmt][column] = cType;
}

// After stmt's CREATE TABLE succeeded (rc): the statements that complete its table, on the
// same connection. One that fails drops the table again (a table without them would keep what
// DB2 refuses) and answers the failure on stmt.
SQLRETURN RunAfter(SQLHSTMT stmt, const std::vector<std::string>& after, SQLRETURN rc) {
  if (after.empty()) return rc;
  SQLHSTMT q = SQL_NULL_HSTMT;
  const SQLHDBC dbc = OwnerOf(stmt);
  if (dbc == SQL_NULL_HDBC || !SQL_SUCCEEDED(::SQLAllocStmt(dbc, &q))) {
    Post(stmt, {"S1001", 0, "[db2cli] no statement for the table's triggers"});
    return SQL_ERROR;
  }
  for (const std::string& sql : after) {
    std::string text = sql;
    if (SQL_SUCCEEDED(::SQLExecDirect(q, reinterpret_cast<SQLCHAR*>(text.data()),
                                      static_cast<SQLINTEGER>(text.size()))))
      continue;
    for (Diag& d : DriverDiags(q)) Post(stmt, std::move(d));
    // Each trigger names its table, quoted, after ON.
    const size_t on = sql.find(" ON ") + 4;
    std::string drop = "DROP TABLE " + sql.substr(on, sql.find(" WHEN ") - on);
    ::SQLExecDirect(q, reinterpret_cast<SQLCHAR*>(drop.data()), static_cast<SQLINTEGER>(drop.size()));
    ::SQLFreeStmt(q, SQL_DROP);
    return SQL_ERROR;
  }
  ::SQLFreeStmt(q, SQL_DROP);
  return rc;
}

// DB2's type of an aggregate result column of stmt (the driver behind describes one as text):
// COUNT an INTEGER; MAX and MIN the column's numeric, date, time or timestamp type; SUM an INTEGER of a SMALLINT or
// INTEGER column, a DECIMAL(31,s) of a DECIMAL(p,s), a DOUBLE of a floating one. False for
// any other column.
bool AggregateType(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT* type, SQLULEN* precision,
                   SQLSMALLINT* scale) {
  SelectShape::Item item;
  std::string table;
  {
    std::lock_guard<std::mutex> lock(Lists().mu);
    auto it = Lists().shapes.find(stmt);
    if (it == Lists().shapes.end() || column < 1 || column > it->second.items.size()) return false;
    item = it->second.items[column - 1];
    table = it->second.table;
  }
  auto set = [&](SQLSMALLINT t, SQLULEN p, SQLSMALLINT s) {
    *type = t;
    *precision = p;
    *scale = s;
    return true;
  };
  if (item.function == "COUNT") return set(SQL_INTEGER, 10, 0);
  if (item.function.empty()) return false;
  const std::string declared = UpperAscii(CatalogTypeOf(stmt, table, item.column));
  const std::string word = declared.substr(0, declared.find_first_of(" ("));
  const bool sum = item.function == "SUM";
  if (word == "SMALLINT") return sum ? set(SQL_INTEGER, 10, 0) : set(SQL_SMALLINT, 5, 0);
  if (word == "INTEGER" || word == "INT") return set(SQL_INTEGER, 10, 0);
  if (word == "BIGINT") return set(SQL_BIGINT, 19, 0);
  if (word == "DOUBLE" || word == "FLOAT" || (word == "REAL" && sum)) return set(SQL_DOUBLE, 15, 0);
  if (word == "REAL") return set(SQL_REAL, 7, 0);
  if (!sum && word == "DATE") return set(SQL_DATE, 10, 0);
  if (!sum && word == "TIME") return set(SQL_TIME, 8, 0);
  if (!sum && word == "TIMESTAMP") return set(SQL_TIMESTAMP, 26, 6);
  if (word == "DECIMAL" || word == "DEC" || word == "NUMERIC" || word == "NUM") {
    SQLULEN p = 5;
    SQLSMALLINT sc = 0;
    DeclaredPrecisionScale(declared, &p, &sc);
    return set(word[0] == 'D' ? SQL_DECIMAL : SQL_NUMERIC, sum ? 31 : p, sc);
  }
  return false;
}

// Writes v into row r of a bound column of a 16- or 32-bit integer or a text.
void PutNumber(const Binding& b, SQLULEN r, long v) {
  char* base = static_cast<char*>(b.value);
  SQLLEN n = 0;
  if (base == nullptr) return;
  if (b.cType == SQL_C_SHORT || b.cType == SQL_C_SSHORT || b.cType == SQL_C_USHORT) {
    const int16_t x = static_cast<int16_t>(v);
    std::memcpy(base + r * sizeof x, &x, sizeof x);
    n = sizeof x;
  } else if (b.cType == SQL_C_LONG || b.cType == SQL_C_SLONG || b.cType == SQL_C_ULONG) {
    const int32_t x = static_cast<int32_t>(v);
    std::memcpy(base + r * sizeof x, &x, sizeof x);
    n = sizeof x;
  } else if (b.cType == SQL_C_CHAR && b.size > 0) {
    const std::string t = std::to_string(v);
    if (t.size() + 1 > static_cast<size_t>(b.size)) return;
    std::memcpy(base + r * static_cast<size_t>(b.size), t.c_str(), t.size() + 1);
    n = static_cast<SQLLEN>(t.size());
  } else {
    return;
  }
  if (b.length != nullptr) b.length[r] = n;
}

// After a fetch of `rows` rows of a SQLColumns list: DB2's TYPE_NAME, DATA_TYPE, PRECISION,
// LENGTH and SCALE of each DECIMAL or NUMERIC column, from its declared type name, and
// INTEGER for a column declared INT.
void CatalogDecimals(SQLHSTMT stmt, SQLULEN rows, const SQLUSMALLINT* statuses) {
  std::lock_guard<std::mutex> lock(Lists().mu);
  if (Lists().listing.count(stmt) == 0) return;
  const auto& bound = Lists().bindings[stmt];
  const auto name = bound.find(6);
  if (name == bound.end() || name->second.cType != SQL_C_CHAR || name->second.size <= 0) return;
  const Binding& nb = name->second;
  for (SQLULEN r = 0; r < rows; ++r) {
    if (statuses != nullptr && statuses[r] != SQL_ROW_SUCCESS &&
        statuses[r] != SQL_ROW_SUCCESS_WITH_INFO)
      continue;
    if (nb.length != nullptr && nb.length[r] == SQL_NULL_DATA) continue;
    char* text = static_cast<char*>(nb.value) + r * static_cast<size_t>(nb.size);
    const std::string declared = UpperAscii(std::string(text, strnlen(text, nb.size)));
    const std::string word = declared.substr(0, declared.find_first_of(" ("));
    if (word == "INT" && nb.size > 7) {  // a key column's (engine/keys.h): DB2 names it INTEGER
      std::memcpy(text, "INTEGER", 8);
      if (nb.length != nullptr) nb.length[r] = 7;
      continue;
    }
    if (word != "DECIMAL" && word != "DEC" && word != "NUMERIC" && word != "NUM") continue;
    SQLULEN p = 5;
    SQLSMALLINT sc = 0;
    DeclaredPrecisionScale(declared, &p, &sc);
    const std::string shown = word[0] == 'D' ? "DECIMAL" : "NUMERIC";
    std::memcpy(text, shown.c_str(), shown.size() + 1);
    if (nb.length != nullptr) nb.length[r] = static_cast<SQLLEN>(shown.size());
    const std::pair<SQLUSMALLINT, long> fields[] = {{5, word[0] == 'D' ? SQL_DECIMAL : SQL_NUMERIC},
                                                    {7, static_cast<long>(p)},
                                                    {8, static_cast<long>(p) + 2},
                                                    {9, sc}};
    for (const auto& [column, v] : fields) {
      const auto it = bound.find(column);
      if (it != bound.end()) PutNumber(it->second, r, v);
    }
  }
}

// The scale of result column `column` of stmt when it is a DECIMAL or NUMERIC, else -1.
int ColumnScale(SQLHSTMT stmt, SQLUSMALLINT column) {
  {
    std::lock_guard<std::mutex> lock(Lists().mu);
    auto& known = Lists().scales[stmt];
    const auto it = known.find(column);
    if (it != known.end()) return it->second;
  }
  SQLSMALLINT type = 0, scale = 0;
  SQLULEN precision = 0;
  const int found = DeclaredDecimal(stmt, column, 0, &type, &precision, &scale) ||
                            (AggregateType(stmt, column, &type, &precision, &scale) &&
                             (type == SQL_DECIMAL || type == SQL_NUMERIC))
                        ? scale
                        : -1;
  std::lock_guard<std::mutex> lock(Lists().mu);
  Lists().scales[stmt][column] = found;
  return found;
}

// The text of a decimal as DB2 gives it: with every digit of its scale ("1.00" of a
// DECIMAL(6,2), where the data source behind gives "1"). Any other text stays as it is.
std::string WithScale(const std::string& text, int scale) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t whole = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == whole) return text;
  size_t fraction = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++fraction;
  }
  if (i != text.size() || fraction >= static_cast<size_t>(scale)) return text;
  std::string out = text;
  if (fraction == 0 && out.back() != '.') out += '.';
  out.append(static_cast<size_t>(scale) - fraction, '0');
  return out;
}

// Writes a decimal's text with its scale over a character value the data source wrote
// (value, its buffer size, its length), where the value was whole.
void PadDecimal(char* value, SQLLEN size, SQLLEN* length, int scale) {
  if (value == nullptr || size <= 0) return;
  if (length != nullptr && (*length == SQL_NULL_DATA || *length < 0 || *length >= size)) return;
  const std::string text(value, strnlen(value, static_cast<size_t>(size)));
  const std::string shown = WithScale(text, scale);
  if (shown.size() == text.size() || shown.size() >= static_cast<size_t>(size)) return;
  std::memcpy(value, shown.c_str(), shown.size() + 1);
  if (length != nullptr) *length = static_cast<SQLLEN>(shown.size());
}

// The text of a decimal column of the current row read with SQLGetData, in pieces: what of
// it was given, by statement and column (cleared by every fetch and new result).
struct DecimalRead {
  std::string text;
  size_t given = 0;
  bool null = false;
  bool done = false;
};
std::mutex& DecimalReadsMu() {
  static std::mutex mu;
  return mu;
}
std::map<SQLHSTMT, std::map<SQLUSMALLINT, DecimalRead>>& DecimalReads() {
  static std::map<SQLHSTMT, std::map<SQLUSMALLINT, DecimalRead>> reads;
  return reads;
}
void ForgetDecimalReads(SQLHSTMT stmt) {
  std::lock_guard<std::mutex> lock(DecimalReadsMu());
  DecimalReads().erase(stmt);
}

// SQLGetData of a decimal column as text: its text with its scale (WithScale), in pieces as
// any text is read, the rest after a piece that did not fit.
SQLRETURN DecimalPiece(SQLHSTMT stmt, SQLUSMALLINT column, SQLPOINTER value, SQLLEN size,
                       SQLLEN* length) {
  DecimalRead read;
  {
    std::lock_guard<std::mutex> lock(DecimalReadsMu());
    auto& byColumn = DecimalReads()[stmt];
    const auto it = byColumn.find(column);
    if (it != byColumn.end()) read = it->second;
  }
  if (read.done) return SQL_NO_DATA_FOUND;
  if (read.given == 0 && read.text.empty() && !read.null) {
    char raw[128] = {};
    SQLLEN got = 0;
    const SQLRETURN rc = ::SQLGetData(stmt, column, SQL_C_CHAR, raw, sizeof raw, &got);
    if (!SQL_SUCCEEDED(rc)) return rc;
    ReadIn(stmt, column, SQL_C_CHAR);
    if (rc == SQL_SUCCESS_WITH_INFO || got == SQL_NO_TOTAL || got >= static_cast<SQLLEN>(sizeof raw)) {
      Post(stmt, {"HY000", 0, "[db2cli] a decimal value is longer than any decimal"});
      return SQL_ERROR;
    }
    read.null = got == SQL_NULL_DATA;
    if (!read.null) read.text = DecimalText(stmt, column, std::string(raw, static_cast<size_t>(got)));
  }
  SQLRETURN rc = SQL_SUCCESS;
  if (read.null) {
    if (length != nullptr) *length = SQL_NULL_DATA;
    read.done = true;
  } else {
    const size_t rest = read.text.size() - read.given;
    if (length != nullptr) *length = static_cast<SQLLEN>(rest);
    const size_t room = size > 0 ? static_cast<size_t>(size) - 1 : 0;
    const size_t n = rest < room ? rest : room;
    if (value != nullptr && size > 0) {
      std::memcpy(value, read.text.data() + read.given, n);
      static_cast<char*>(value)[n] = '\0';
    }
    read.given += n;
    if (n < rest) {
      Post(stmt, {"01004", 0, "[db2cli] Data truncated"});
      rc = SQL_SUCCESS_WITH_INFO;
    } else {
      read.done = true;
    }
  }
  std::lock_guard<std::mutex> lock(DecimalReadsMu());
  DecimalReads()[stmt][column] = read;
  return rc;
}

// After a fetch of `rows` rows: the decimal columns bound as text show their scale.
void DecimalTexts(SQLHSTMT stmt, SQLULEN rows, const SQLUSMALLINT* statuses) {
  for (const auto& [column, b] : BindingsOf(stmt)) {
    if (b.cType != SQL_C_CHAR || b.size <= 0) continue;
    const int scale = ColumnScale(stmt, column);
    if (scale <= 0) continue;
    for (SQLULEN r = 0; r < rows; ++r) {
      if (statuses != nullptr && statuses[r] != SQL_ROW_SUCCESS &&
          statuses[r] != SQL_ROW_SUCCESS_WITH_INFO)
        continue;
      PadDecimal(static_cast<char*>(b.value) + r * static_cast<size_t>(b.size), b.size,
                 b.length != nullptr ? b.length + r : nullptr, scale);
    }
  }
}

}  // namespace

std::string DecimalText(SQLHSTMT stmt, SQLUSMALLINT column, std::string text) {
  const int scale = ColumnScale(stmt, column);
  return scale > 0 ? WithScale(text, scale) : text;
}

void Post(const void* h, Diag d) {
  if (h == nullptr) return;
  std::lock_guard<std::mutex> lock(Diags().mu);
  auto& list = Diags().byHandle[h];
  if (list.size() < kMaxDrained) list.push_back(std::move(d));
}

std::vector<Diag> DriverDiags(SQLHSTMT stmt) {
  std::vector<Diag> seen;
  for (int i = 0; i < kMaxDrained; ++i) {
    SQLCHAR state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(::SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt, state, &native, text,
                                  sizeof text, &length)))
      break;
    seen.push_back(
        {reinterpret_cast<const char*>(state), native, reinterpret_cast<const char*>(text)});
  }
  return seen;
}

std::map<SQLUSMALLINT, Binding> BindingsOf(SQLHSTMT stmt) {
  std::lock_guard<std::mutex> lock(Lists().mu);
  auto it = Lists().bindings.find(stmt);
  return it == Lists().bindings.end() ? std::map<SQLUSMALLINT, Binding>{} : it->second;
}

std::map<SQLUSMALLINT, SQLSMALLINT> ReadTypesOf(SQLHSTMT stmt) {
  std::lock_guard<std::mutex> lock(Lists().mu);
  auto it = Lists().readTypes.find(stmt);
  return it == Lists().readTypes.end() ? std::map<SQLUSMALLINT, SQLSMALLINT>{} : it->second;
}

SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* precision,
                         SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  SQLRETURN rc =
      ::SQLDescribeCol(stmt, column, name, size, nameLength, type, precision, scale, nullable);
  SQLSMALLINT db2 = 0, s = 0;
  SQLULEN p = 0;
  if (SQL_SUCCEEDED(rc) && DeclaredDb2Type(stmt, column, precision ? *precision : 0, &db2, &p)) {
    if (type) *type = db2;
    if (precision) *precision = p;
  } else if (SQL_SUCCEEDED(rc) &&
             (DeclaredDecimal(stmt, column, precision ? *precision : 0, &db2, &p, &s) ||
              AggregateType(stmt, column, &db2, &p, &s))) {
    if (type) *type = db2;
    if (precision) *precision = p;
    if (scale) *scale = s;
  }
  return rc;
}

bool Db2TypeOf(const char* declared, SQLSMALLINT* type, SQLULEN* precision) {
  if (declared == nullptr) return false;
  std::string t = UpperAscii(declared);
  size_t start = t.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  t = t.substr(start);
  // Longest names first, so VARGRAPHIC is not read as GRAPHIC.
  static const struct {
    const char* name;
    SQLSMALLINT code;
  } kNames[] = {{"LONG VARGRAPHIC", -97}, {"LONG VARCHAR", SQL_LONGVARCHAR},
                {"VARGRAPHIC", -96},      {"GRAPHIC", -95},
                {"DBCLOB", -350},         {"CLOB", -99},       {"BLOB", -98}};
  for (const auto& n : kNames) {
    size_t len = std::strlen(n.name);
    if (t.compare(0, len, n.name) != 0) continue;
    size_t at = len;
    while (at < t.size() && t[at] == ' ') ++at;
    // LONG VARCHAR has no length: it holds DB2's 32,700 bytes.
    SQLULEN p = n.code == SQL_LONGVARCHAR ? kLongVarcharBytes : kNoDeclaredLength;
    if (at < t.size() && t[at] == '(') {
      ++at;
      while (at < t.size() && t[at] == ' ') ++at;
      unsigned long long v = 0;
      size_t digits = 0;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9' && digits < 12) {
        v = v * 10 + static_cast<unsigned>(t[at] - '0');
        ++at;
        ++digits;
      }
      if (digits == 0) return false;
      if (at < t.size() && (t[at] == 'K' || t[at] == 'M' || t[at] == 'G')) {
        v <<= t[at] == 'K' ? 10 : t[at] == 'M' ? 20 : 30;
        ++at;
      }
      while (at < t.size() && t[at] == ' ') ++at;
      if (at >= t.size() || t[at] != ')') return false;
      ++at;
      p = v > kNoDeclaredLength ? kNoDeclaredLength : static_cast<SQLULEN>(v);
    }
    if (at < t.size() && t[at] != ' ') return false;  // another name that starts alike
    if (type) *type = n.code;
    if (precision) *precision = p;
    return true;
  }
  return false;
}

namespace {

// A call that starts a new result on a statement whose result was set aside and is still open:
// the driver manager's answer for an open cursor.
bool StillOpen(SQLHSTMT stmt) {
  if (!AsideOf(stmt)) return false;
  Post(stmt, {"24000", 0, "[db2cli] invalid cursor state: the statement's result is still open"});
  return true;
}

// Runs an execution of stmt: the other open results of its connection are set aside first, so
// that the data source steps this one, and a result it opens is noted.
template <typename F>
SQLRETURN Executing(SQLHSTMT stmt, F&& execute) {
  if (StillOpen(stmt)) return SQL_ERROR;
  {
    std::lock_guard<std::mutex> lock(Lists().mu);
    auto widened = Lists().widened.find(stmt);
    if (widened != Lists().widened.end()) {
      for (auto& [marker, w] : widened->second) {
        w.indicator = w.length != nullptr && *w.length == SQL_NULL_DATA ? SQL_NULL_DATA : 0;
        if (w.indicator == SQL_NULL_DATA) continue;
        if (w.cType == SQL_C_TIMESTAMP || w.cType == SQL_C_TYPE_TIMESTAMP) {
          const auto* ts = static_cast<const SQL_TIMESTAMP_STRUCT*>(w.value);
          const bool midnight = ts->hour == 0 && ts->minute == 0 && ts->second == 0 && ts->fraction == 0;
          const bool date = w.sqlType == SQL_DATE || w.sqlType == SQL_TYPE_DATE;
          // A timestamp the data source's driver writes as DB2 keeps it goes as it is.
          if (!(date && midnight) && ts->fraction % 1000000u == 0) {
            ::SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, w.cType, w.sqlType, w.precision, w.scale,
                               const_cast<void*>(w.value), 0, w.length);
            continue;
          }
          ::SQLBindParameter(stmt, marker, SQL_PARAM_INPUT, SQL_C_CHAR, w.sqlType, 26, 6, w.text,
                             sizeof w.text, &w.indicator);
          if (date && midnight) {
            std::snprintf(w.text, sizeof w.text, "%04d-%02u-%02u", int{ts->year}, unsigned{ts->month},
                          unsigned{ts->day});
          } else {
            std::snprintf(w.text, sizeof w.text, "%04d-%02u-%02u %02u:%02u:%02u.%06u", int{ts->year},
                          unsigned{ts->month}, unsigned{ts->day}, unsigned{ts->hour},
                          unsigned{ts->minute}, unsigned{ts->second},
                          static_cast<unsigned>(ts->fraction / 1000u));
          }
          w.indicator = SQL_NTS;
        } else {
          w.wide = *static_cast<const SQLSCHAR*>(w.value);
        }
      }
    }
  }
  const SQLHDBC dbc = OwnerOf(stmt);
  if (dbc != SQL_NULL_HDBC) SetAsideOthers(dbc, stmt);
  const SQLRETURN rc = execute();
  // A refused execution leaves the statement as it was (an open result stays open).
  if (dbc != SQL_NULL_HDBC && SQL_SUCCEEDED(rc)) AsideExecuted(dbc, stmt);
  return rc;
}

// Runs a catalog call on stmt (its result is made whole by the data source, which goes on
// stepping another statement's query beside it).
template <typename F>
SQLRETURN Listing(SQLHSTMT stmt, F&& list) {
  if (StillOpen(stmt)) return SQL_ERROR;
  const SQLRETURN rc = list();
  if (SQL_SUCCEEDED(rc)) NewResult(stmt);
  return rc;
}

// A catalog call named call, traced with args: run as a listing of stmt.
template <typename F>
SQLRETURN Catalog(const char* call, SQLHSTMT stmt, const std::string& args, F&& list) {
  return Run(call, stmt, args, [&] { return Listing(stmt, list); });
}

// The trace text of a catalog call's name arguments, "|" between them.
std::string Names(std::initializer_list<std::pair<const SQLCHAR*, SQLSMALLINT>> names) {
  std::string out;
  for (const auto& [text, length] : names) out += (out.empty() ? "" : "|") + Q(text, length);
  return out;
}

// The interface's answer for a call its set-aside results do not serve.
SQLRETURN NotAside(SQLHSTMT stmt, const char* call) {
  Post(stmt, {"S1C00", 0,
              std::string("[db2cli] driver not capable: ") + call +
                  " on a result read ahead while another statement of its connection runs"});
  return SQL_ERROR;
}

}  // namespace

// --- environment and connection ---

SQLRETURN SQLAllocEnv(SQLHENV* env) {
  HoldExactDecimals();
  return Run("SQLAllocEnv", nullptr, "", [&] { return ::SQLAllocEnv(env); });
}
SQLRETURN SQLAllocConnect(SQLHENV env, SQLHDBC* dbc) {
  return Run("SQLAllocConnect", env, "", [&] { return ::SQLAllocConnect(env, dbc); });
}
SQLRETURN SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                     SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength) {
  const std::string alias = Str(dsn, dsnLength);
  return Run("SQLConnect", dbc, Q(dsn, dsnLength) + "|" + Q(user, userLength) + "|***", [&] {
    std::string listed;
    if (dbc == SQL_NULL_HDBC) return static_cast<SQLRETURN>(SQL_INVALID_HANDLE);
    if (alias.empty() || alias.size() > SQL_MAX_DSN_LENGTH || !ListedDataSource(alias, &listed)) {
      Post(dbc, {"08001", -1013,
                 "[db2cli] the database alias " + Trace::Quote(alias) +
                     " is not a data source of this machine"});
      return static_cast<SQLRETURN>(SQL_ERROR);
    }
    return ::SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(listed.data()), SQL_NTS, user,
                        userLength, password, passwordLength);
  });
}
SQLRETURN SQLDisconnect(SQLHDBC dbc) {
  return Run("SQLDisconnect", dbc, "", [&] {
    const SQLRETURN rc = ::SQLDisconnect(dbc);
    if (SQL_SUCCEEDED(rc)) AsideForgetConnection(dbc);
    return rc;
  });
}
SQLRETURN SQLFreeConnect(SQLHDBC dbc) {
  return Run("SQLFreeConnect", dbc, "", [&] {
    const SQLRETURN rc = ::SQLFreeConnect(dbc);
    if (SQL_SUCCEEDED(rc)) AsideForgetConnection(dbc);
    return rc;
  });
}
SQLRETURN SQLFreeEnv(SQLHENV env) {
  return Run("SQLFreeEnv", env, "", [&] { return ::SQLFreeEnv(env); });
}
SQLRETURN SQLSetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value) {
  return Run("SQLSetConnectOption", dbc, N(option) + "|" + N(static_cast<long long>(value)),
             [&] { return ::SQLSetConnectOption(dbc, option, value); });
}
SQLRETURN SQLGetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLPOINTER value) {
  return Run("SQLGetConnectOption", dbc, N(option),
             [&] { return ::SQLGetConnectOption(dbc, option, value); });
}
SQLRETURN SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT item, SQLPOINTER value, SQLSMALLINT size,
                     SQLSMALLINT* length) {
  return Run("SQLGetInfo", dbc, N(item) + "|" + N(size),
             [&] { return ::SQLGetInfo(dbc, item, value, size, length); });
}
SQLRETURN SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  return Run("SQLGetFunctions", dbc, N(function),
             [&] { return ::SQLGetFunctions(dbc, function, supported); });
}
SQLRETURN SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT kind) {
  return Run("SQLTransact", dbc ? dbc : env, N(kind),
             [&] { return ::SQLTransact(env, dbc, kind); });
}

SQLRETURN SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native,
                   SQLCHAR* text, SQLSMALLINT size, SQLSMALLINT* length) {
  // The interface's own diagnostics of the handle first, then the driver manager's.
  const void* h = stmt ? stmt : dbc ? dbc : env;
  Diag d;
  if (TakeDiag(h, &d)) {
    if (state) CopyOut(d.state.substr(0, 5), state, 6);
    if (native) *native = d.native;
    if (length) *length = static_cast<SQLSMALLINT>(d.text.size());
    if (text && size > 0) CopyOut(d.text, text, static_cast<size_t>(size));
    Trace::Line("SQLError() = 0 " + d.state);
    return SQL_SUCCESS;
  }
  SQLRETURN rc = ::SQLError(env, dbc, stmt, state, native, text, size, length);
  Trace::Line("SQLError() = " + N(rc));
  return rc;
}

SQLRETURN SQLNativeSql(SQLHDBC dbc, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                       SQLINTEGER size, SQLINTEGER* outLength) {
  // Answered here: the interface's SQL is the data source's, so the text comes back as given.
  return Run("SQLNativeSql", dbc, Q(in, inLength) + "|" + N(size), [&]() -> SQLRETURN {
    if (dbc == SQL_NULL_HDBC) return SQL_INVALID_HANDLE;
    if (in == nullptr || (inLength < 0 && inLength != SQL_NTS)) {
      Post(dbc, {in == nullptr ? "HY009" : "HY090", 0, "[db2cli] invalid argument"});
      return SQL_ERROR;
    }
    const std::string text = Str(in, inLength);
    if (outLength) *outLength = static_cast<SQLINTEGER>(text.size());
    if (out == nullptr) return SQL_SUCCESS;
    if (size < 0) {
      Post(dbc, {"HY090", 0, "[db2cli] invalid buffer length"});
      return SQL_ERROR;
    }
    if (!CopyOut(text, out, static_cast<size_t>(size))) {
      Post(dbc, {"01004", 0, "[db2cli] string data, right truncated"});
      return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
  });
}

// --- statements ---

SQLRETURN SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* stmt) {
  return Run("SQLAllocStmt", dbc, "", [&] {
    SQLRETURN rc = ::SQLAllocStmt(dbc, stmt);
    if (SQL_SUCCEEDED(rc) && stmt != nullptr) {
      {
        std::lock_guard<std::mutex> lock(Owners().mu);
        Owners().of[*stmt] = dbc;
      }
      // The handle of a statement freed with its connection may come back: nothing of it stays.
      AsideForget(*stmt);
      std::lock_guard<std::mutex> lock(Lists().mu);
      Lists().bindings.erase(*stmt);
      Lists().listing.erase(*stmt);
      Lists().readTypes.erase(*stmt);
      Lists().scales.erase(*stmt);
      ForgetDecimalReads(*stmt);
      Lists().after.erase(*stmt);
      Lists().shapes.erase(*stmt);
    }
    return rc;
  });
}
SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option) {
  return Run("SQLFreeStmt", stmt, N(option), [&] {
    SQLRETURN rc = ::SQLFreeStmt(stmt, option);
    if ((option == SQL_CLOSE || option == SQL_DROP) && rc == SQL_SUCCESS) AsideForget(stmt);
    if (option == SQL_DROP && rc == SQL_SUCCESS) {
      std::lock_guard<std::mutex> lock(Owners().mu);
      Owners().of.erase(stmt);
    }
    if (rc == SQL_SUCCESS && (option == SQL_RESET_PARAMS || option == SQL_DROP)) {
      std::lock_guard<std::mutex> lock(Lists().mu);
      Lists().inputs.erase(stmt);
      Lists().widened.erase(stmt);
      if (option == SQL_DROP) Lists().limits.erase(stmt);
    }
    if (rc == SQL_SUCCESS && option != SQL_RESET_PARAMS) {
      std::lock_guard<std::mutex> lock(Lists().mu);
      if (option != SQL_UNBIND) Lists().listing.erase(stmt);
      if (option == SQL_UNBIND || option == SQL_DROP) Lists().bindings.erase(stmt);
      if (option == SQL_DROP) Lists().readTypes.erase(stmt);
      if (option == SQL_DROP || option == SQL_CLOSE) Lists().scales.erase(stmt);
      if (option == SQL_DROP || option == SQL_CLOSE) ForgetDecimalReads(stmt);
      if (option == SQL_DROP) Lists().after.erase(stmt);
      if (option == SQL_DROP) Lists().shapes.erase(stmt);
    }
    return rc;
  });
}
SQLRETURN SQLGetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLPOINTER value) {
  return Run("SQLGetStmtOption", stmt, N(option), [&] {
    auto aside = option == SQL_ROW_NUMBER && value != nullptr ? AsideOf(stmt) : nullptr;
    if (aside == nullptr) return ::SQLGetStmtOption(stmt, option, value);
    const SQLULEN number = aside->RowNumber();
    std::memcpy(value, &number, sizeof number);
    return static_cast<SQLRETURN>(SQL_SUCCESS);
  });
}
SQLRETURN SQLSetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLULEN value) {
  return Run("SQLSetStmtOption", stmt, N(option) + "|" + N(static_cast<long long>(value)),
             [&]() -> SQLRETURN {
               SQLRETURN rc = ::SQLSetStmtOption(stmt, option, value);
               if (auto aside = SQL_SUCCEEDED(rc) ? AsideOf(stmt) : nullptr)
                 aside->SetOption(option, value);
               if (option == SQL_CONCURRENCY && value == SQL_CONCUR_LOCK && rc == SQL_ERROR) {
                 // The data source keeps a concurrency of its own.
                 DrainStatement(stmt);
                 Post(stmt, {"01S02", 0,
                             "[db2cli] option value changed: the data source "
                             "keeps its own concurrency"});
                 return SQL_SUCCESS_WITH_INFO;
               }
               return rc;
             });
}
SQLRETURN SQLGetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT size, SQLSMALLINT* length) {
  return Run("SQLGetCursorName", stmt, N(size),
             [&] { return ::SQLGetCursorName(stmt, name, size, length); });
}
SQLRETURN SQLSetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT length) {
  return Run("SQLSetCursorName", stmt, Q(name, length),
             [&] { return ::SQLSetCursorName(stmt, name, length); });
}
SQLRETURN SQLPrepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  return Run("SQLPrepare", stmt, Q(text, length), [&] {
    if (StillOpen(stmt)) return static_cast<SQLRETURN>(SQL_ERROR);
    SQLRETURN rc;
    std::vector<std::string> after;
    SelectShape shape;
    if (text == nullptr || (length < 0 && length != SQL_NTS)) {
      rc = ::SQLPrepare(stmt, text, length);
    } else {
      shape = ReadSelectShape(Str(text, length));
      std::string sql = WithColumnChecks(WithExactLiterals(Str(text, length)));
      after = ScaleTriggers(sql);
      if (UndefinedType(stmt, sql)) {
        rc = SQL_ERROR;
      } else {
        sql = WithExactMarkers(stmt, sql);
        rc = Refusal(stmt, ::SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(sql.data()),
                                        static_cast<SQLINTEGER>(sql.size())));
      }
    }
    if (SQL_SUCCEEDED(rc)) NewResult(stmt);
    std::vector<ColumnLists::TextLimit> limits;
    if (SQL_SUCCEEDED(rc)) limits = TextLimitsOf(stmt, Str(text, length));
    std::lock_guard<std::mutex> lock(Lists().mu);
    Lists().limits[stmt] = std::move(limits);
    Lists().shapes[stmt] = std::move(shape);
    if (SQL_SUCCEEDED(rc) && !after.empty()) {
      Lists().after[stmt] = std::move(after);
    } else {
      Lists().after.erase(stmt);
    }
    return rc;
  });
}
SQLRETURN SQLExecute(SQLHSTMT stmt) {
  return Run("SQLExecute", stmt, "", [&] {
    return Executing(stmt, [&] {
      if (TextTooLong(stmt)) return static_cast<SQLRETURN>(SQL_ERROR);
      SQLRETURN rc = Refusal(stmt, ::SQLExecute(stmt));
      std::vector<std::string> after;
      {
        std::lock_guard<std::mutex> lock(Lists().mu);
        auto it = Lists().after.find(stmt);
        if (it != Lists().after.end()) after = it->second;
      }
      return SQL_SUCCEEDED(rc) ? RunAfter(stmt, after, rc) : rc;
    });
  });
}
SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length) {
  return Run("SQLExecDirect", stmt, Q(text, length), [&] {
    return Executing(stmt, [&] {
      SQLRETURN rc;
      if (text == nullptr || (length < 0 && length != SQL_NTS)) {
        rc = ::SQLExecDirect(stmt, text, length);
      } else {
        std::vector<ColumnLists::TextLimit> limits = TextLimitsOf(stmt, Str(text, length));
        {
          std::lock_guard<std::mutex> lock(Lists().mu);
          Lists().after.erase(stmt);  // a statement prepared before is gone
          Lists().shapes[stmt] = ReadSelectShape(Str(text, length));
          Lists().limits[stmt] = std::move(limits);
        }
        if (TextTooLong(stmt)) return static_cast<SQLRETURN>(SQL_ERROR);
        std::string sql = WithColumnChecks(WithExactLiterals(Str(text, length)));
        if (UndefinedType(stmt, sql)) return static_cast<SQLRETURN>(SQL_ERROR);
        const std::vector<std::string> after = ScaleTriggers(sql);
        sql = WithExactMarkers(stmt, sql);
        rc = Refusal(stmt, ::SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(sql.data()),
                                           static_cast<SQLINTEGER>(sql.size())));
        if (SQL_SUCCEEDED(rc)) rc = RunAfter(stmt, after, rc);
      }
      if (SQL_SUCCEEDED(rc)) NewResult(stmt);
      return rc;
    });
  });
}
SQLRETURN SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count) {
  return Run("SQLNumResultCols", stmt, "", [&] {
    auto aside = AsideOf(stmt);
    return aside ? aside->NumResultCols(count) : ::SQLNumResultCols(stmt, count);
  });
}
SQLRETURN SQLDescribeCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* precision,
                         SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return Run("SQLDescribeCol", stmt, N(column), [&] {
    if (auto aside = AsideOf(stmt))
      return aside->DescribeCol(stmt, column, name, size, nameLength, type, precision, scale,
                                nullable);
    return DescribeColumn(stmt, column, name, size, nameLength, type, precision, scale, nullable);
  });
}
SQLRETURN SQLColAttributes(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                           SQLSMALLINT size, SQLSMALLINT* length, SQLLEN* number) {
  return Run("SQLColAttributes", stmt, N(column) + "|" + N(field), [&] {
    if (AsideOf(stmt)) return NotAside(stmt, "SQLColAttributes");
    SQLRETURN rc = ::SQLColAttributes(stmt, column, field, text, size, length, number);
    SQLSMALLINT db2 = 0, s = 0;
    SQLULEN p = 0;
    SQLLEN reported = 0;
    if (SQL_SUCCEEDED(rc) && number != nullptr &&
        (field == SQL_COLUMN_TYPE || field == SQL_COLUMN_PRECISION) &&
        SQL_SUCCEEDED(::SQLColAttributes(stmt, column, SQL_COLUMN_PRECISION, nullptr, 0, nullptr,
                                         &reported)) &&
        DeclaredDb2Type(stmt, column, reported > 0 ? static_cast<SQLULEN>(reported) : 0, &db2,
                        &p)) {
      *number = field == SQL_COLUMN_TYPE ? db2 : static_cast<SQLLEN>(p);
    } else if (SQL_SUCCEEDED(rc) && number != nullptr &&
               (field == SQL_COLUMN_TYPE || field == SQL_COLUMN_PRECISION ||
                field == SQL_COLUMN_SCALE) &&
               DeclaredDecimal(stmt, column, reported > 0 ? static_cast<SQLULEN>(reported) : 0,
                               &db2, &p, &s)) {
      *number = field == SQL_COLUMN_TYPE    ? db2
                : field == SQL_COLUMN_SCALE ? s
                                            : static_cast<SQLLEN>(p);
    }
    return rc;
  });
}
SQLRETURN SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count) {
  return Run("SQLNumParams", stmt, "", [&] { return ::SQLNumParams(stmt, count); });
}
SQLRETURN SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT marker, SQLSMALLINT* type,
                           SQLULEN* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return Run("SQLDescribeParam", stmt, N(marker),
             [&] { return ::SQLDescribeParam(stmt, marker, type, precision, scale, nullable); });
}
SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT marker, SQLSMALLINT direction,
                           SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN precision,
                           SQLSMALLINT scale, SQLPOINTER value, SQLLEN size, SQLLEN* length) {
  return Run("SQLBindParameter", stmt,
             N(marker) + "|" + N(direction) + "|" + N(cType) + "|" + N(sqlType) + "|" +
                 N(static_cast<long long>(precision)) + "|" + N(scale) + "|" + N(size),
             [&] {
               const bool signedByte = cType == SQL_C_STINYINT || cType == SQL_C_TINYINT;
               const bool timestamp = cType == SQL_C_TIMESTAMP || cType == SQL_C_TYPE_TIMESTAMP;
               const bool widen = direction == SQL_PARAM_INPUT && value != nullptr &&
                                  (signedByte || (timestamp && (sqlType == SQL_TIMESTAMP || sqlType == SQL_TYPE_TIMESTAMP ||
                                                   sqlType == SQL_DATE || sqlType == SQL_TYPE_DATE)));
               SQLRETURN rc;
               if (widen) {
                 std::lock_guard<std::mutex> lock(Lists().mu);
                 ColumnLists::Widened& w = Lists().widened[stmt][marker];
                 w = ColumnLists::Widened{cType, sqlType, value, length, precision, scale};
                 rc = signedByte ? ::SQLBindParameter(stmt, marker, direction, SQL_C_SSHORT, sqlType,
                                                      precision, scale, &w.wide, 0, length)
                                 : ::SQLBindParameter(stmt, marker, direction, cType, sqlType, precision,
                                                      scale, value, size, length);
               } else {
                 rc = ::SQLBindParameter(stmt, marker, direction, cType, sqlType, precision, scale,
                                         value, size, length);
               }
               if (SQL_SUCCEEDED(rc)) {
                 std::lock_guard<std::mutex> lock(Lists().mu);
                 auto& inputs = Lists().inputs[stmt];
                 if (direction == SQL_PARAM_OUTPUT) inputs.erase(marker);
                 else inputs[marker] = {cType, value, length};
                 if (!widen) {
                   auto widened = Lists().widened.find(stmt);
                   if (widened != Lists().widened.end()) widened->second.erase(marker);
                 }
               }
               return rc;
             });
}
SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length) {
  return Run("SQLBindCol", stmt, N(column) + "|" + N(cType) + "|" + N(size),
             [&] {
               SQLRETURN rc = ::SQLBindCol(stmt, column, cType, value, size, length);
               if (SQL_SUCCEEDED(rc)) {
                 std::lock_guard<std::mutex> lock(Lists().mu);
                 auto& bound = Lists().bindings[stmt];
                 if (value == nullptr) {
                   bound.erase(column);
                 } else {
                   bound[column] = Binding{cType, value, size, length};
                   Lists().readTypes[stmt][column] = cType;
                 }
               }
               return rc;
             });
}
SQLRETURN SQLFetch(SQLHSTMT stmt) {
  return Run("SQLFetch", stmt, "", [&] {
    if (auto aside = AsideOf(stmt))
      return aside->Fetch(stmt, false, SQL_FETCH_NEXT, nullptr, nullptr);
    ForgetDecimalReads(stmt);
    SQLRETURN rc = ::SQLFetch(stmt);
    AsideFetched(stmt, false, rc);
    if (SQL_SUCCEEDED(rc)) CatalogDecimals(stmt, 1, nullptr);
    if (SQL_SUCCEEDED(rc)) DecimalTexts(stmt, 1, nullptr);
    return rc;
  });
}
SQLRETURN SQLExtendedFetch(SQLHSTMT stmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows,
                           SQLUSMALLINT* statuses) {
  return Run("SQLExtendedFetch", stmt, N(orientation) + "|" + N(offset), [&] {
    if (auto aside = AsideOf(stmt)) return aside->Fetch(stmt, true, orientation, rows, statuses);
    ForgetDecimalReads(stmt);
    SQLRETURN rc = ::SQLExtendedFetch(stmt, orientation, offset, rows, statuses);
    AsideFetched(stmt, true, rc);
    if (SQL_SUCCEEDED(rc)) CatalogDecimals(stmt, rows != nullptr ? *rows : 1, statuses);
    if (SQL_SUCCEEDED(rc)) DecimalTexts(stmt, rows != nullptr ? *rows : 1, statuses);
    return rc;
  });
}
SQLRETURN SQLRowCount(SQLHSTMT stmt, SQLLEN* count) {
  return Run("SQLRowCount", stmt, "", [&] {
    auto aside = AsideOf(stmt);
    return aside ? aside->RowCount(count) : ::SQLRowCount(stmt, count);
  });
}
SQLRETURN SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length) {
  return Run("SQLGetData", stmt, N(column) + "|" + N(cType) + "|" + N(size), [&] {
    if (auto aside = AsideOf(stmt)) return aside->GetData(stmt, column, cType, value, size, length);
    if (cType == SQL_C_CHAR && ColumnScale(stmt, column) > 0)
      return DecimalPiece(stmt, column, value, size, length);
    const SQLRETURN rc = ::SQLGetData(stmt, column, cType, value, size, length);
    if (SQL_SUCCEEDED(rc)) ReadIn(stmt, column, cType);
    return rc;
  });
}
SQLRETURN SQLSetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  return Run("SQLSetPos", stmt, N(static_cast<long long>(row)) + "|" + N(operation), [&] {
    if (AsideOf(stmt)) return NotAside(stmt, "SQLSetPos");
    ForgetDecimalReads(stmt);
    return Refusal(stmt, ::SQLSetPos(stmt, row, operation, lock));
  });
}

// --- catalog ---

SQLRETURN SQLTables(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                    SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4) {
  return Catalog("SQLTables", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}, {a4, n4}}),
                 [&] { return ::SQLTables(stmt, a1, n1, a2, n2, a3, n3, a4, n4); });
}
SQLRETURN SQLColumns(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                     SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4) {
  return Run("SQLColumns", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}, {a4, n4}}), [&] {
    SQLRETURN rc =
        Listing(stmt, [&] { return ::SQLColumns(stmt, a1, n1, a2, n2, a3, n3, a4, n4); });
    if (SQL_SUCCEEDED(rc)) {
      std::lock_guard<std::mutex> lock(Lists().mu);
      Lists().listing.insert(stmt);
    }
    return rc;
  });
}
SQLRETURN SQLColumnPrivileges(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2,
                              SQLSMALLINT n2, SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4,
                              SQLSMALLINT n4) {
  return Catalog("SQLColumnPrivileges", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}, {a4, n4}}),
                 [&] { return ::SQLColumnPrivileges(stmt, a1, n1, a2, n2, a3, n3, a4, n4); });
}
SQLRETURN SQLForeignKeys(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                         SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4, SQLSMALLINT n4, SQLCHAR* a5,
                         SQLSMALLINT n5, SQLCHAR* a6, SQLSMALLINT n6) {
  return Catalog(
      "SQLForeignKeys", stmt,
      Names({{a1, n1}, {a2, n2}, {a3, n3}, {a4, n4}, {a5, n5}, {a6, n6}}),
      [&] { return ::SQLForeignKeys(stmt, a1, n1, a2, n2, a3, n3, a4, n4, a5, n5, a6, n6); });
}
SQLRETURN SQLPrimaryKeys(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                         SQLCHAR* a3, SQLSMALLINT n3) {
  return Catalog("SQLPrimaryKeys", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}}),
                 [&] { return ::SQLPrimaryKeys(stmt, a1, n1, a2, n2, a3, n3); });
}
SQLRETURN SQLProcedureColumns(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2,
                              SQLSMALLINT n2, SQLCHAR* a3, SQLSMALLINT n3, SQLCHAR* a4,
                              SQLSMALLINT n4) {
  return Catalog("SQLProcedureColumns", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}, {a4, n4}}),
                 [&] { return ::SQLProcedureColumns(stmt, a1, n1, a2, n2, a3, n3, a4, n4); });
}
SQLRETURN SQLProcedures(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                        SQLCHAR* a3, SQLSMALLINT n3) {
  return Catalog("SQLProcedures", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}}),
                 [&] { return ::SQLProcedures(stmt, a1, n1, a2, n2, a3, n3); });
}
SQLRETURN SQLSpecialColumns(SQLHSTMT stmt, SQLUSMALLINT kind, SQLCHAR* a1, SQLSMALLINT n1,
                            SQLCHAR* a2, SQLSMALLINT n2, SQLCHAR* a3, SQLSMALLINT n3,
                            SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  return Catalog(
      "SQLSpecialColumns", stmt, N(kind) + "|" + Names({{a1, n1}, {a2, n2}, {a3, n3}}),
      [&] { return ::SQLSpecialColumns(stmt, kind, a1, n1, a2, n2, a3, n3, scope, nullable); });
}
SQLRETURN SQLStatistics(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2, SQLSMALLINT n2,
                        SQLCHAR* a3, SQLSMALLINT n3, SQLUSMALLINT unique,
                        SQLUSMALLINT accuracy) {
  return Catalog("SQLStatistics", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}}),
                 [&] { return ::SQLStatistics(stmt, a1, n1, a2, n2, a3, n3, unique, accuracy); });
}
SQLRETURN SQLTablePrivileges(SQLHSTMT stmt, SQLCHAR* a1, SQLSMALLINT n1, SQLCHAR* a2,
                             SQLSMALLINT n2, SQLCHAR* a3, SQLSMALLINT n3) {
  return Catalog("SQLTablePrivileges", stmt, Names({{a1, n1}, {a2, n2}, {a3, n3}}),
                 [&] { return ::SQLTablePrivileges(stmt, a1, n1, a2, n2, a3, n3); });
}
SQLRETURN SQLGetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type) {
  return Catalog("SQLGetTypeInfo", stmt, N(type), [&] { return ::SQLGetTypeInfo(stmt, type); });
}

}  // namespace vtr::sim::db2cli
