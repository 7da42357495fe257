// road_direct_gen.h - the generated comparison of the tiers with the data source's own
// driver. Each case, from its own seed, makes a column of a generated type (SQLite: any value
// in any column as well), writes a generated value twice (as a literal or as a parameter of
// its C and SQL type) into a fresh table on both sides, and reads it back in one of the
// ways an application does: SQLGetData into a C type (SQL_C_DEFAULT, short buffers among
// them), SQLGetData in pieces, a bound column with SQLFetch, bound columns with
// SQLExtendedFetch at rowset sizes 1 to 3, a WHERE with the value as a parameter, and the
// description (SQLDescribeCol, SQLColAttributes). Every call's return code, SQLSTATE, bytes
// and indicator are compared.
//
// The direct driver's answer decides, except where a rule of kRules applies: there ODBC
// 2.x's conversion table gives the answer, and the tiers must give that one whatever the
// direct driver does. The bound column, the rowset rows and the pieces must answer as the
// tiers' own SQLGetData of the same cell (one rule on every read path; a row whose value
// does not convert is the row's error, SQL_ROW_ERROR with 01S01, at any rowset size).
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "odbc_app_session.h"
#include "road_gen.h"

namespace {
namespace roaddirect {

// What a value is, or what a column holds: the classes of ODBC 2.x's tables.
enum class Kind { kChar, kBinary, kNumber, kDate, kTime, kStamp };

struct ColumnType {
  const char* ddl;
  Kind kind;
  bool integer;   // a number without fraction
  bool bytea;     // PostgreSQL's bytes
  // A type outside ODBC 2.x's (or money): only described, with this value.
  const char* described = nullptr;
};

const ColumnType kSqliteColumns[] = {
    {"INTEGER", Kind::kNumber, true, false},  {"REAL", Kind::kNumber, false, false},
    {"DOUBLE", Kind::kNumber, false, false},  {"FLOAT", Kind::kNumber, false, false},
    {"TEXT", Kind::kChar, false, false},      {"VARCHAR(40)", Kind::kChar, false, false},
    {"BLOB", Kind::kBinary, false, false},    {"DATE", Kind::kDate, false, false},
    {"TIME", Kind::kTime, false, false},      {"TIMESTAMP", Kind::kStamp, false, false},
};
const ColumnType kPgColumns[] = {
    {"INTEGER", Kind::kNumber, true, false},       {"SMALLINT", Kind::kNumber, true, false},
    {"BIGINT", Kind::kNumber, true, false},        {"REAL", Kind::kNumber, false, false},
    {"FLOAT8", Kind::kNumber, false, false},       {"NUMERIC(20,6)", Kind::kNumber, false, false},
    {"VARCHAR(300)", Kind::kChar, false, false},   {"TEXT", Kind::kChar, false, false},
    {"BYTEA", Kind::kBinary, false, true},         {"DATE", Kind::kDate, false, false},
    {"TIME", Kind::kTime, false, false},           {"TIMESTAMP", Kind::kStamp, false, false},
    {"BOOLEAN", Kind::kChar, false, false},
    {"MONEY", Kind::kChar, false, false, "'12.5'"},
    {"UUID", Kind::kChar, false, false, "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
    {"INTERVAL", Kind::kChar, false, false, "'1 day'"},
};

// A generated value: its SQL literal and its parameter (C type, SQL type, bytes).
struct Value {
  Kind kind = Kind::kChar;
  bool null = false;
  std::string literal;
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN precision = 0;
  SQLSMALLINT scale = 0;
  std::string bytes;      // the parameter's buffer
  bool bindable = true;   // written by parameter as well
  std::string shown;      // for the case line
  bool dateLike = false;  // a text near a date or time literal (read as one more often)
};

// The road's seeded generator (road_gen.h): the same cases from the same seed on every machine.
using Rng = vtr::roadgen::Prng;

uint64_t Pick(Rng& g, uint64_t n) {
  return g.Below(n);
}

std::string Hex(const std::string& b, bool upper = true) {
  static const char* lower = "0123456789abcdef";
  static const char* higher = "0123456789ABCDEF";
  const char* d = upper ? higher : lower;
  std::string out;
  for (unsigned char c : b) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// Texts: quotes, blanks, UTF-8 (and for SQLite Latin-1 bytes), numbers and dates written
// as text, lengths from 0 to 1 MiB.
std::string GenText(Rng& g, bool pg) {
  static const char* kPieces[] = {"a", "Z", "'", "''", " ", "x y", "\xc3\xa9", "\xe2\x82\xac",
                                  "\xf0\x9f\x98\x80", "0", "9", ".", "-", "%", "_", "\\"};
  const uint64_t form = Pick(g, 12);
  if (form == 0) return "";
  if (form == 1) {
    const auto v = static_cast<int64_t>(g.Next());
    return std::to_string(v >> Pick(g, 63));
  }
  if (form == 2) return "12x";
  if (form == 3 && !pg) return "caf\xe9";  // Latin-1
  size_t n = 1 + Pick(g, form == 4 ? 70000 : 40);
  if (form == 5 && Pick(g, 8) == 0) n = (size_t{1} << 20) - Pick(g, 3);
  std::string t;
  while (t.size() < n) t += kPieces[Pick(g, std::size(kPieces))];
  return t;
}

std::string GenBytes(Rng& g) {
  size_t n = Pick(g, 6) == 0 ? 0 : 1 + Pick(g, Pick(g, 4) == 0 ? 5000 : 24);
  std::string b;
  for (size_t i = 0; i < n; ++i) b += static_cast<char>(g.Next());
  return b;
}

// A number of the column's type: edges, many digits, fractions, tiny and huge doubles, -0.
std::string GenNumber(Rng& g, const ColumnType& c, bool pg, double* asDouble) {
  std::string ddl = c.ddl;
  char t[64];
  if (c.integer) {
    int64_t lo = INT64_MIN, hi = INT64_MAX;
    if (pg && ddl == "INTEGER") lo = INT32_MIN, hi = INT32_MAX;
    if (pg && ddl == "SMALLINT") lo = INT16_MIN, hi = INT16_MAX;
    const int64_t edges[] = {0, 1, -1, 300, 123456789, lo, hi, lo + 1, hi - 1, 255, 32767};
    int64_t v = edges[Pick(g, std::size(edges))];
    if (Pick(g, 3) != 0) {
      v = static_cast<int64_t>(g.Next());
      v >>= Pick(g, 64);
    }
    if (v < lo || v > hi) v = static_cast<int64_t>(static_cast<uint64_t>(v) % 100000);
    std::snprintf(t, sizeof t, "%" PRId64, v);
    *asDouble = static_cast<double>(v);
    return t;
  }
  if (ddl.rfind("NUMERIC", 0) == 0) {
    const int whole = static_cast<int>(Pick(g, 15));
    const int fraction = static_cast<int>(Pick(g, 7));
    std::string s = Pick(g, 2) ? "-" : "";
    for (int i = 0; i < whole; ++i) s += static_cast<char>('0' + (i == 0 ? 1 + Pick(g, 9) : Pick(g, 10)));
    if (whole == 0) s += "0";
    if (fraction) {
      s += ".";
      for (int i = 0; i < fraction; ++i) s += static_cast<char>('0' + Pick(g, 10));
    }
    *asDouble = std::strtod(s.c_str(), nullptr);
    return s;
  }
  const double edges[] = {0.0, -0.0, 2.75, -2.75, 0.5, 1.5, 300.25, 5e-324, 2.2250738585072014e-308,
                          1.7976931348623157e308, 1e21, 123456.789, -1e-7, 3.0};
  double d;
  if (Pick(g, 2) == 0) {
    d = edges[Pick(g, std::size(edges))];
  } else {
    uint64_t bits = g.Next();
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) d = 1.25;
  }
  const bool single = ddl == "REAL" && pg;
  if (single) {
    const float f = static_cast<float>(d);
    d = std::isfinite(f) ? static_cast<double>(f) : 1.5;
    std::snprintf(t, sizeof t, "%.9g", d);
  } else {
    std::snprintf(t, sizeof t, "%.17g", d);
  }
  *asDouble = d;
  return t;
}

struct DateParts {
  int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0;
  unsigned fraction = 0;  // nanoseconds
};

DateParts GenDate(Rng& g, bool pg) {
  DateParts p;
  const int years[] = {1, 1900, 1970, 1999, 2000, 2020, 2038, 9999};
  p.y = Pick(g, 3) == 0 ? years[Pick(g, std::size(years))] : 1 + static_cast<int>(Pick(g, 9999));
  p.m = 1 + static_cast<int>(Pick(g, 12));
  p.d = 1 + static_cast<int>(Pick(g, 28));
  p.hh = static_cast<int>(Pick(g, 24));
  p.mi = static_cast<int>(Pick(g, 60));
  p.ss = static_cast<int>(Pick(g, 60));
  // PostgreSQL keeps microseconds, the SQLite driver milliseconds
  if (Pick(g, 2))
    p.fraction = pg ? static_cast<unsigned>(Pick(g, 1000000)) * 1000u
                    : static_cast<unsigned>(Pick(g, 1000)) * 1000000u;
  return p;
}

std::string DateText(const DateParts& p, Kind k) {
  char t[64];
  if (k == Kind::kDate) std::snprintf(t, sizeof t, "%04d-%02d-%02d", p.y, p.m, p.d);
  else if (k == Kind::kTime) std::snprintf(t, sizeof t, "%02d:%02d:%02d", p.hh, p.mi, p.ss);
  else if (p.fraction == 0)
    std::snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d", p.y, p.m, p.d, p.hh, p.mi, p.ss);
  else
    std::snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d.%06u", p.y, p.m, p.d, p.hh, p.mi,
                  p.ss, p.fraction / 1000u);
  return t;
}

template <class T>
std::string BytesOf(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// A value for column c; SQLite also puts values of other kinds into it.
Value GenValue(Rng& g, const ColumnType& c, bool pg) {
  Value v;
  if (c.described != nullptr) {
    v.literal = c.described;
    v.shown = c.described;
    v.bindable = false;
    return v;
  }
  if (Pick(g, 20) == 0) {
    v.null = true;
    v.kind = c.kind;
    v.literal = "NULL";
    v.shown = "NULL";
    return v;
  }
  Kind kind = c.kind;
  if (!pg && Pick(g, 4) == 0) kind = static_cast<Kind>(Pick(g, 6));  // SQLite keeps any value
  v.kind = kind;
  switch (kind) {
    case Kind::kNumber: {
      double d = 0;
      const ColumnType& numeric = c.kind == Kind::kNumber ? c : kSqliteColumns[Pick(g, 2)];
      v.literal = GenNumber(g, numeric, pg, &d);
      if (!pg && c.kind == Kind::kNumber && !c.integer && Pick(g, 6) == 0) {
        v.literal = Pick(g, 2) ? "9e999" : "-9e999";  // SQLite keeps an infinity
        v.bindable = false;
      }
      v.shown = v.literal;
      if (numeric.integer && std::strtoll(v.literal.c_str(), nullptr, 10) >= INT32_MIN &&
          std::strtoll(v.literal.c_str(), nullptr, 10) <= INT32_MAX && Pick(g, 2)) {
        const SQLINTEGER l = static_cast<SQLINTEGER>(std::strtol(v.literal.c_str(), nullptr, 10));
        v.cType = SQL_C_SLONG;
        v.sqlType = SQL_INTEGER;
        v.bytes = BytesOf(l);
      } else if (!numeric.integer && std::string(numeric.ddl).rfind("NUMERIC", 0) != 0) {
        v.cType = SQL_C_DOUBLE;
        v.sqlType = SQL_DOUBLE;
        v.bytes = BytesOf(d);
      } else {
        v.cType = SQL_C_CHAR;
        v.sqlType = numeric.integer ? SQL_BIGINT : SQL_NUMERIC;
        v.precision = 20;
        v.scale = numeric.integer ? 0 : 6;
        v.bytes = v.literal;
      }
      if (pg && c.ddl == std::string("SMALLINT") && v.cType == SQL_C_SLONG) v.sqlType = SQL_SMALLINT;
      break;
    }
    case Kind::kChar: {
      std::string text = GenText(g, pg);
      if (Pick(g, 3) == 0) {
        // texts near the date and time literals: with blanks, short fields, other forms
        static const char* kDateLike[] = {
            " 2020-01-02 ", "1:2:3",       "2020-1-2",         "12:34:56",  "9:08:07",
            "2020-01-02 03:04:05",         " 10:11:12",        "2020-02-30", "12:3:45",
            "{d '2021-03-04'}",            "2020-01-02  03:04:05", "24:00:00", "2020-01-2",
            "2020-01-02 3:04:05",          "\t2021-12-31\t", "2020-01-02T03:04:05"};
        text = kDateLike[Pick(g, std::size(kDateLike))];
        v.dateLike = true;
      }
      if (pg && c.ddl == std::string("BOOLEAN")) text = Pick(g, 2) ? "true" : "false";
      if (pg && c.ddl == std::string("VARCHAR(300)") && text.size() > 300) text.resize(300);
      if (pg && c.ddl == std::string("VARCHAR(300)")) {
        // a multibyte character cut in the middle is no text
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80)) text.pop_back();
      }
      v.literal = Quote(text);
      v.cType = SQL_C_CHAR;
      v.sqlType = text.size() > 254 ? SQL_LONGVARCHAR : SQL_VARCHAR;
      v.precision = text.size() ? text.size() : 1;
      v.bytes = text;
      v.shown = text.size() > 24 ? "text(" + std::to_string(text.size()) + ")" : Quote(text);
      break;
    }
    case Kind::kBinary: {
      const std::string b = GenBytes(g);
      v.literal = pg ? "decode('" + Hex(b) + "', 'hex')" : "X'" + Hex(b) + "'";
      v.cType = SQL_C_BINARY;
      v.sqlType = SQL_LONGVARBINARY;
      v.precision = b.size() ? b.size() : 1;
      v.bytes = b;
      v.shown = "bytes(" + std::to_string(b.size()) + ")";
      if (!pg && c.kind != Kind::kBinary) v.bindable = false;  // the driver sends a text's type
      break;
    }
    case Kind::kDate:
    case Kind::kTime:
    case Kind::kStamp: {
      const DateParts p = GenDate(g, pg);
      const std::string text = DateText(p, kind);
      v.literal = Quote(text);
      if (pg) v.literal += kind == Kind::kDate ? "::date" : (kind == Kind::kTime ? "::time" : "::timestamp");
      v.shown = text;
      if (kind == Kind::kDate) {
        SQL_DATE_STRUCT s{static_cast<SQLSMALLINT>(p.y), static_cast<SQLUSMALLINT>(p.m),
                          static_cast<SQLUSMALLINT>(p.d)};
        v.cType = SQL_C_DATE;
        v.sqlType = SQL_DATE;
        v.bytes = BytesOf(s);
      } else if (kind == Kind::kTime) {
        SQL_TIME_STRUCT s{static_cast<SQLUSMALLINT>(p.hh), static_cast<SQLUSMALLINT>(p.mi),
                          static_cast<SQLUSMALLINT>(p.ss)};
        v.cType = SQL_C_TIME;
        v.sqlType = SQL_TIME;
        v.bytes = BytesOf(s);
      } else {
        SQL_TIMESTAMP_STRUCT s{static_cast<SQLSMALLINT>(p.y),  static_cast<SQLUSMALLINT>(p.m),
                               static_cast<SQLUSMALLINT>(p.d),  static_cast<SQLUSMALLINT>(p.hh),
                               static_cast<SQLUSMALLINT>(p.mi), static_cast<SQLUSMALLINT>(p.ss),
                               p.fraction};
        v.cType = SQL_C_TIMESTAMP;
        v.sqlType = SQL_TIMESTAMP;
        v.precision = 26;
        v.scale = 6;
        v.bytes = BytesOf(s);
        if (!pg) v.bindable = false;  // the driver writes its own form of the fraction
      }
      if (!pg && kind != c.kind) v.bindable = false;
      break;
    }
  }
  if (!pg && kind != c.kind && kind != Kind::kChar) v.bindable = v.bindable && kind == Kind::kNumber;
  return v;
}

// --- calls and their answers ---

std::string StateOf(SQLHSTMT s) {
  std::string state = "-";
  EachDiag(SQL_HANDLE_STMT, s, [&](const char* st, const char*) {
    if (state == "-") state = st;
  });
  return state;
}

uint64_t Fnv(const char* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  return h;
}

// Bytes as the answer shows them: hexadecimal, or their length and hash when long.
std::string Shown(const char* p, size_t n) {
  if (n <= 48) return Hex(std::string(p, n));
  char t[64];
  std::snprintf(t, sizeof t, "len=%zu fnv=%016" PRIx64, n, Fnv(p, n));
  return t;
}

size_t FixedSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_LONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SSHORT: case SQL_C_SHORT: case SQL_C_USHORT: return 2;
    case SQL_C_DOUBLE: case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
    case SQL_C_DATE: case SQL_C_TIME: return 6;
    case SQL_C_TIMESTAMP: return 16;
    case SQL_C_BIT: case SQL_C_UTINYINT: case SQL_C_STINYINT: case SQL_C_TINYINT: return 1;
    default: return 0;
  }
}

// What a read wrote: "rc=R STATE ind=N [bytes]" (no bytes for a failure or a NULL).
std::string Answer(SQLRETURN rc, const std::string& state, SQLSMALLINT cType, const char* buffer,
                   SQLLEN bufferLength, SQLLEN ind) {
  std::string a = "rc=" + std::to_string(rc) + " " + (rc == SQL_SUCCESS ? "-" : state);
  if (!SQL_SUCCEEDED(rc)) return a;
  a += " ind=" + std::to_string(static_cast<long>(ind));
  if (ind == SQL_NULL_DATA) return a;
  size_t n = FixedSize(cType);
  if (n == 0) {
    const size_t room = bufferLength > 0 ? static_cast<size_t>(bufferLength) : 0;
    if (cType == SQL_C_CHAR)
      n = room ? ::strnlen(buffer, room) : 0;
    else
      n = ind >= 0 && static_cast<size_t>(ind) < room ? static_cast<size_t>(ind) : room;
  }
  return a + " [" + Shown(buffer, n) + "]";
}

// The C types a read asks for.
const SQLSMALLINT kCTypes[] = {SQL_C_CHAR,  SQL_C_CHAR,   SQL_C_BINARY,   SQL_C_SLONG,
                               SQL_C_SSHORT, SQL_C_UTINYINT, SQL_C_BIT,    SQL_C_SBIGINT,
                               SQL_C_DOUBLE, SQL_C_FLOAT,  SQL_C_DATE,     SQL_C_TIME,
                               SQL_C_TIMESTAMP, SQL_C_DEFAULT};

// --- one side of a case ---

// Writes the value twice into a fresh table g (v TYPE).
std::string WriteRows(Session& db, const ColumnType& c, const Value& v, bool byParam) {
  db.Try("DROP TABLE g");
  db.Exec(std::string("CREATE TABLE g (v ") + c.ddl + ")");
  std::string answers;
  for (int row = 0; row < 2; ++row) {
    SQLHSTMT s = db.Stmt();
    SQLRETURN rc;
    if (byParam && v.bindable) {
      SQLLEN ind = v.null ? SQL_NULL_DATA : static_cast<SQLLEN>(v.bytes.size());
      std::string buffer = v.bytes;
      buffer.push_back('\0');
      SQLBindParameter(s, 1, SQL_PARAM_INPUT, v.cType, v.sqlType, v.precision, v.scale,
                       buffer.data(), static_cast<SQLLEN>(buffer.size()), &ind);
      rc = SQLExecDirect(s, (SQLCHAR*)"INSERT INTO g VALUES (?)", SQL_NTS);
    } else {
      const std::string sql = "INSERT INTO g VALUES (" + v.literal + ")";
      rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    }
    // (a refusal's SQLSTATE is printed, not compared: the tiers answer in ODBC 2.x's
    // states where the direct driver hands its server's own through)
    answers += "rc=" + std::to_string(rc) + ";";
    if (!SQL_SUCCEEDED(rc)) std::printf("refused write %s\n", StateOf(s).c_str());
    SQLFreeStmt(s, SQL_DROP);
  }
  return answers;
}

SQLHSTMT Select(Session& db) {
  SQLHSTMT s = db.Stmt();
  SQLExecDirect(s, (SQLCHAR*)"SELECT v FROM g", SQL_NTS);
  return s;
}

// The described SQL type of v (for SQL_C_DEFAULT).
SQLSMALLINT DescribedType(Session& db) {
  SQLHSTMT s = Select(db);
  SQLSMALLINT type = 0, scale = 0, nullable = 0, nameLength = 0;
  SQLULEN precision = 0;
  SQLCHAR name[64];
  SQLDescribeCol(s, 1, name, sizeof name, &nameLength, &type, &precision, &scale, &nullable);
  SQLFreeStmt(s, SQL_DROP);
  return type;
}

std::string GetDataOnce(Session& db, SQLSMALLINT cType, SQLLEN bufferLength) {
  SQLHSTMT s = Select(db);
  std::string a;
  SQLRETURN f = SQLFetch(s);
  if (!SQL_SUCCEEDED(f)) {
    a = "fetch rc=" + std::to_string(f) + " " + StateOf(s);
  } else {
    std::vector<char> buffer(static_cast<size_t>(bufferLength) + 8, '\x5A');
    SQLLEN ind = -77;
    SQLRETURN rc = SQLGetData(s, 1, cType, buffer.data(), bufferLength, &ind);
    a = Answer(rc, StateOf(s), cType, buffer.data(), bufferLength, ind);
  }
  SQLFreeStmt(s, SQL_DROP);
  return a;
}

// SQLGetData in pieces of bufferLength until 100 or a failure: the codes, the bytes
// joined (without the terminators of `resolved`, the C type cType stands for) and the
// first indicator.
std::string GetDataPieces(Session& db, SQLSMALLINT cType, SQLSMALLINT resolved,
                          SQLLEN bufferLength) {
  SQLHSTMT s = Select(db);
  std::string codes, joined;
  SQLLEN first = -77;
  if (!SQL_SUCCEEDED(SQLFetch(s))) {
    SQLFreeStmt(s, SQL_DROP);
    return "no row";
  }
  for (int i = 0; i < 100000; ++i) {
    std::vector<char> buffer(static_cast<size_t>(bufferLength) + 1, '\0');
    SQLLEN ind = -77;
    SQLRETURN rc = SQLGetData(s, 1, cType, buffer.data(), bufferLength, &ind);
    codes += std::to_string(rc);
    if (rc == SQL_ERROR) codes += StateOf(s);
    if (!SQL_SUCCEEDED(rc)) break;
    if (i == 0) first = ind;
    if (ind == SQL_NULL_DATA) break;
    const size_t room = static_cast<size_t>(bufferLength) - (resolved == SQL_C_CHAR ? 1 : 0);
    const size_t got = ind >= 0 && static_cast<size_t>(ind) < room ? static_cast<size_t>(ind) : room;
    joined.append(buffer.data(), got);
    if (rc == SQL_SUCCESS) break;
  }
  SQLFreeStmt(s, SQL_DROP);
  if (codes.size() > 16) codes = codes.substr(0, 4) + "...(" + std::to_string(codes.size()) + ")" +
                                 codes.substr(codes.size() - 4);
  return "codes=" + codes + " ind=" + std::to_string(static_cast<long>(first)) + " [" +
         Shown(joined.data(), joined.size()) + "]";
}

// The bound column at SQLFetch: as SQLGetData answers.
std::string BoundFetch(Session& db, SQLSMALLINT cType, SQLLEN bufferLength) {
  SQLHSTMT s = db.Stmt();
  std::vector<char> buffer(static_cast<size_t>(bufferLength) + 8, '\x5A');
  SQLLEN ind = -77;
  SQLBindCol(s, 1, cType, buffer.data(), bufferLength, &ind);
  SQLExecDirect(s, (SQLCHAR*)"SELECT v FROM g", SQL_NTS);
  SQLRETURN rc = SQLFetch(s);
  std::string a = Answer(rc, StateOf(s), cType, buffer.data(), bufferLength, ind);
  SQLFreeStmt(s, SQL_DROP);
  return a;
}

// Bound columns with SQLExtendedFetch at rowset size n (two rows in the table): the code,
// state, rows fetched, every row's status and the rows' answers.
std::string Extended(Session& db, SQLSMALLINT cType, SQLLEN bufferLength, int n) {
  SQLHSTMT s = db.Stmt();
  SQLSetStmtOption(s, SQL_ROWSET_SIZE, static_cast<SQLULEN>(n));
  const size_t stride = static_cast<size_t>(bufferLength) + 8;
  std::vector<char> buffer(stride * 3, '\x5A');
  std::vector<SQLLEN> ind(3, -77);
  SQLSetStmtOption(s, SQL_BIND_TYPE, SQL_BIND_BY_COLUMN);
  const size_t fixed = FixedSize(cType);
  // column-wise: a fixed C type steps by its size, others by the buffer length
  const size_t step = fixed ? fixed : static_cast<size_t>(bufferLength);
  SQLBindCol(s, 1, cType, buffer.data(), bufferLength, ind.data());
  SQLExecDirect(s, (SQLCHAR*)"SELECT v FROM g", SQL_NTS);
  SQLULEN fetched = 0;
  SQLUSMALLINT statuses[3] = {99, 99, 99};
  SQLRETURN rc = SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &fetched, statuses);
  std::string a = "rc=" + std::to_string(rc) + " " + (rc == SQL_SUCCESS ? "-" : StateOf(s)) +
                  " rows=" + std::to_string(fetched) + " status=";
  for (int i = 0; i < n; ++i) a += std::to_string(statuses[i]) + (i + 1 < n ? "," : "");
  if (SQL_SUCCEEDED(rc)) {
    for (SQLULEN i = 0; i < fetched && i < 3; ++i) {
      if (statuses[i] == SQL_ROW_ERROR) continue;
      a += " row" + std::to_string(i) + "=" +
           Answer(SQL_SUCCESS, "-", cType, buffer.data() + step * i, bufferLength, ind[i]);
    }
  }
  SQLFreeStmt(s, SQL_DROP);
  return a;
}

// The description of v: type, precision, scale, nullable and the column attributes.
struct Described {
  SQLSMALLINT type = 0, scale = 0, nullable = 0;
  SQLULEN precision = 0;
  SQLLEN length = 0, display = 0, searchable = 0, caseSensitive = 0, money = 0, unsignedness = 0;
  std::string typeName;
  std::string Line() const {
    char t[256];
    std::snprintf(t, sizeof t,
                  "type=%d precision=%lu scale=%d nullable=%d length=%ld display=%ld name=%s "
                  "searchable=%ld case=%ld money=%ld unsigned=%ld",
                  type, static_cast<unsigned long>(precision), scale, nullable,
                  static_cast<long>(length), static_cast<long>(display), typeName.c_str(),
                  static_cast<long>(searchable), static_cast<long>(caseSensitive),
                  static_cast<long>(money), static_cast<long>(unsignedness));
    return t;
  }
};

Described Describe(Session& db) {
  Described d;
  SQLHSTMT s = Select(db);
  SQLCHAR name[64];
  SQLSMALLINT nameLength = 0;
  SQLDescribeCol(s, 1, name, sizeof name, &nameLength, &d.type, &d.precision, &d.scale,
                 &d.nullable);
  SQLColAttributes(s, 1, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &d.length);
  SQLColAttributes(s, 1, SQL_COLUMN_DISPLAY_SIZE, nullptr, 0, nullptr, &d.display);
  SQLColAttributes(s, 1, SQL_COLUMN_SEARCHABLE, nullptr, 0, nullptr, &d.searchable);
  SQLColAttributes(s, 1, SQL_COLUMN_CASE_SENSITIVE, nullptr, 0, nullptr, &d.caseSensitive);
  SQLColAttributes(s, 1, SQL_COLUMN_MONEY, nullptr, 0, nullptr, &d.money);
  SQLColAttributes(s, 1, SQL_COLUMN_UNSIGNED, nullptr, 0, nullptr, &d.unsignedness);
  char typeName[130] = {};
  SQLSMALLINT typeNameLength = 0;
  SQLLEN unused = 0;
  SQLColAttributes(s, 1, SQL_COLUMN_TYPE_NAME, typeName, sizeof typeName, &typeNameLength, &unused);
  d.typeName = typeName;
  SQLFreeStmt(s, SQL_DROP);
  return d;
}

// A type's flags in the data source's type list, by the type's name (case aside).
struct TypeFlags {
  bool found = false;
  SQLLEN searchable = 0, caseSensitive = 0, money = 0;
};

TypeFlags TypeListFlags(Session& db, const std::string& typeName) {
  TypeFlags f;
  SQLHSTMT s = db.Stmt();
  if (SQL_SUCCEEDED(SQLGetTypeInfo(s, SQL_ALL_TYPES))) {
    while (!f.found && SQL_SUCCEEDED(SQLFetch(s))) {
      char name[130] = {};
      SQLLEN ind = 0;
      SQLGetData(s, 1, SQL_C_CHAR, name, sizeof name, &ind);
      if (ind == SQL_NULL_DATA || ::strcasecmp(name, typeName.c_str()) != 0) continue;
      SQLSMALLINT v[3] = {};
      const SQLUSMALLINT columns[3] = {8, 9, 11};
      for (int i = 0; i < 3; ++i) SQLGetData(s, columns[i], SQL_C_SSHORT, &v[i], 0, &ind);
      f = TypeFlags{true, v[1], v[0], v[2]};
    }
  }
  SQLFreeStmt(s, SQL_DROP);
  return f;
}

// SELECT COUNT(*) FROM g WHERE v = ?, the value bound as written.
std::string Where(Session& db, const Value& v) {
  SQLHSTMT s = db.Stmt();
  SQLLEN ind = static_cast<SQLLEN>(v.bytes.size());
  std::string buffer = v.bytes;
  buffer.push_back('\0');
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, v.cType, v.sqlType, v.precision, v.scale, buffer.data(),
                   static_cast<SQLLEN>(buffer.size()), &ind);
  SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"SELECT COUNT(*) FROM g WHERE v = ?", SQL_NTS);
  std::string a = "rc=" + std::to_string(rc);
  if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(s))) {
    SQLINTEGER n = -1;
    SQLLEN nInd = 0;
    SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &nInd);
    a += " count=" + std::to_string(n);
  }
  SQLFreeStmt(s, SQL_DROP);
  return a;
}

// --- the rules ---

// What a case knows of its cell when the rules are asked.
struct Cell {
  const std::string& db;
  Kind column;
  Kind value;            // what the stored value is (SQLite: a text in a number's column)
  bool null;
  SQLSMALLINT cType;     // SQL_C_DEFAULT resolved by the described SQL type
  SQLLEN bufferLength;
  std::string text;      // the tiers' whole SQL_C_CHAR text of the value ("" when none)
  std::string bytes;     // the direct driver's whole SQL_C_BINARY bytes
  size_t binaryLength;   // the tiers' whole SQL_C_BINARY length
  SQLSMALLINT sqlType;   // described
  SQLULEN precision;     // described
  SQLSMALLINT scale;     // described
  std::string directText;  // the direct driver's whole SQL_C_CHAR text
  bool defaulted;        // read as SQL_C_DEFAULT
  const char* ddl;       // the column's type
};

bool IsInteger(SQLSMALLINT c) {
  return c == SQL_C_SLONG || c == SQL_C_SSHORT || c == SQL_C_UTINYINT || c == SQL_C_BIT ||
         c == SQL_C_SBIGINT;
}
bool IsNumberC(SQLSMALLINT c) {
  return IsInteger(c) || c == SQL_C_DOUBLE || c == SQL_C_FLOAT;
}
bool IsDateC(SQLSMALLINT c) {
  return c == SQL_C_DATE || c == SQL_C_TIME || c == SQL_C_TIMESTAMP;
}

// The characters before a number's point; all of them with an exponent or no point.
size_t WholeOf(const std::string& t) {
  if (t.find_first_of("eE") != std::string::npos) return t.size();
  const size_t p = t.find('.');
  return p == std::string::npos ? t.size() : p;
}

// The blanks a value may have around it: white space, as the client reads it.
bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool NumericLiteral(const std::string& t) {
  size_t p = 0, n = t.size();
  while (p < n && Blank(t[p])) ++p;
  while (n > p && Blank(t[n - 1])) --n;
  if (p < n && (t[p] == '+' || t[p] == '-')) ++p;
  bool digits = false, point = false;
  for (; p < n && (std::isdigit(static_cast<unsigned char>(t[p])) || (t[p] == '.' && !point)); ++p) {
    if (t[p] == '.') point = true; else digits = true;
  }
  if (!digits) return false;
  if (p < n && (t[p] == 'e' || t[p] == 'E')) {
    ++p;
    if (p < n && (t[p] == '+' || t[p] == '-')) ++p;
    if (p >= n || !std::isdigit(static_cast<unsigned char>(t[p]))) return false;
    while (p < n && std::isdigit(static_cast<unsigned char>(t[p]))) ++p;
  }
  return p == n;
}

bool Infinity(const std::string& t) {
  return t == "Inf" || t == "-Inf" || t == "inf" || t == "-inf" || t == "Infinity" ||
         t == "-Infinity";
}

unsigned PlainParts(const std::string& s, DateParts* p);

// A date, time or timestamp literal with blanks around it (or its escape clause): the
// parts it has (1 date, 2 time), 0 when it is none.
unsigned LiteralParts(const std::string& t, DateParts* p) {
  size_t b = 0, e = t.size();
  while (b < e && Blank(t[b])) ++b;
  while (e > b && Blank(t[e - 1])) --e;
  std::string s = t.substr(b, e - b);
  // the same inside its escape clause
  unsigned escape = 0;
  for (const auto& [open, parts] : {std::pair<const char*, unsigned>{"{ts '", 3},
                                    {"{d '", 1}, {"{t '", 2}}) {
    const size_t n = std::strlen(open);
    if (escape == 0 && s.size() > n + 2 && s.compare(0, n, open) == 0 &&
        s.compare(s.size() - 2, 2, "'}") == 0) {
      s = s.substr(n, s.size() - n - 2);
      escape = parts;
    }
  }
  const unsigned plain = PlainParts(s, p);
  return escape == 0 || escape == plain ? plain : 0;
}

unsigned PlainParts(const std::string& s, DateParts* p) {
  auto digits = [&](size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = 0; i < n; ++i)
      if (!std::isdigit(static_cast<unsigned char>(s[at + i]))) return false;
    return true;
  };
  auto num = [&](size_t at, size_t n) { return std::atoi(s.substr(at, n).c_str()); };
  auto validDate = [&]() {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (p->y < 1 || p->m < 1 || p->m > 12 || p->d < 1 || p->d > kDays[p->m - 1]) return false;
    const bool leap = (p->y % 4 == 0 && p->y % 100 != 0) || p->y % 400 == 0;
    return !(p->m == 2 && p->d == 29 && !leap);
  };
  auto validTime = [&]() { return p->hh <= 23 && p->mi <= 59 && p->ss <= 61; };
  if (s.size() == 8 && digits(0, 2) && s[2] == ':' && digits(3, 2) && s[5] == ':' && digits(6, 2)) {
    p->hh = num(0, 2), p->mi = num(3, 2), p->ss = num(6, 2);
    return validTime() ? 2 : 0;
  }
  if (s.size() < 10 || !digits(0, 4) || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2))
    return 0;
  p->y = num(0, 4), p->m = num(5, 2), p->d = num(8, 2);
  if (!validDate()) return 0;
  if (s.size() == 10) return 1;
  if (s.size() < 19 || s[10] != ' ' || !digits(11, 2) || s[13] != ':' || !digits(14, 2) ||
      s[16] != ':' || !digits(17, 2))
    return 0;
  p->hh = num(11, 2), p->mi = num(14, 2), p->ss = num(17, 2);
  if (!validTime()) return 0;
  if (s.size() == 19) return 3;
  if (s[19] != '.' || s.size() == 20 || s.size() > 29 || !digits(20, s.size() - 20)) return 0;
  std::string f = s.substr(20);
  f.resize(9, '0');
  p->fraction = static_cast<unsigned>(std::atoi(f.c_str()));
  return 3;
}

std::string Fixed(const std::string& bytes, SQLLEN ind) {
  return "rc=0 - ind=" + std::to_string(static_cast<long>(ind)) + " [" + Hex(bytes) + "]";
}

// A rule: where it applies, the answer ODBC 2.x's tables give (a prefix of the answer).
struct Rule {
  const char* name;
  bool (*applies)(const Cell&);
  std::string (*answer)(const Cell&);
};

// Each rule below says in its comment what ODBC 2.x's conversion table has for the cell;
// the tiers answer so on every data source, where the direct drivers depart from it.
const Rule kRules[] = {
    // A conversion the table does not list answers 07006: numbers have none to the date
    // and time types, dates none to numbers or times, times none to numbers or dates,
    // timestamps none to numbers, and binary data converts to character and binary only.
    {"no-such-conversion",
     [](const Cell& c) {
       if (c.null) return false;
       switch (c.value) {
         case Kind::kNumber: return IsDateC(c.cType);
         case Kind::kDate: return IsNumberC(c.cType) || c.cType == SQL_C_TIME;
         case Kind::kTime: return IsNumberC(c.cType) || c.cType == SQL_C_DATE;
         case Kind::kStamp: return IsNumberC(c.cType);
         case Kind::kBinary: return IsNumberC(c.cType) || IsDateC(c.cType);
         default: return false;
       }
     },
     [](const Cell&) { return std::string("rc=-1 07006"); }},
    // A number read as text whose whole digits do not fit the buffer answers 22003; only
    // its fraction may be cut, with 01004.
    {"number-text-whole-digits",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kNumber && c.cType == SQL_C_CHAR && !c.text.empty() &&
              static_cast<size_t>(c.bufferLength) <= WholeOf(c.text);
     },
     [](const Cell&) { return std::string("rc=-1 22003"); }},
    {"number-text-fraction-cut",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kNumber && c.cType == SQL_C_CHAR && !c.text.empty() &&
              static_cast<size_t>(c.bufferLength) > WholeOf(c.text) &&
              static_cast<size_t>(c.bufferLength) <= c.text.size();
     },
     [](const Cell& c) {
       return "rc=1 01004 ind=" + std::to_string(c.text.size()) + " [" +
              Hex(c.text.substr(0, static_cast<size_t>(c.bufferLength) - 1)) + "]";
     }},
    // A date read as text needs 11 bytes, a time 9, a timestamp 20 (22003 below); a longer
    // timestamp text is cut in its fraction with 01004.
    {"date-text-too-short",
     [](const Cell& c) {
       const SQLLEN least = c.value == Kind::kDate ? 11 : c.value == Kind::kTime ? 9 : 20;
       return !c.null && (c.value == Kind::kDate || c.value == Kind::kTime || c.value == Kind::kStamp) &&
              c.cType == SQL_C_CHAR && c.bufferLength < least;
     },
     [](const Cell&) { return std::string("rc=-1 22003"); }},
    // The binary form of a number, date, time or timestamp that is longer than the buffer
    // answers 22003; it is never cut.
    {"binary-form-too-long",
     [](const Cell& c) {
       return !c.null && c.value != Kind::kChar && c.value != Kind::kBinary &&
              c.cType == SQL_C_BINARY && static_cast<size_t>(c.bufferLength) < c.binaryLength;
     },
     [](const Cell&) { return std::string("rc=-1 22003"); }},
    // A character value that is no numeric literal answers 22005 in a number type.
    {"text-no-number",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kChar && IsNumberC(c.cType) && !NumericLiteral(c.text);
     },
     [](const Cell&) { return std::string("rc=-1 22005"); }},
    // A character value converts to a date, time or timestamp only as a literal of one,
    // blanks around it allowed (22008 otherwise); a date takes a timestamp whose time is
    // zero, a time a timestamp whose fraction is, and a timestamp all three (a time on
    // today's date).
    {"text-date-literal",
     [](const Cell& c) { return !c.null && c.value == Kind::kChar && IsDateC(c.cType); },
     [](const Cell& c) -> std::string {
       DateParts p;
       const unsigned parts = LiteralParts(c.text, &p);
       if (parts == 0 || (c.cType == SQL_C_DATE && !(parts & 1)) ||
           (c.cType == SQL_C_TIME && !(parts & 2)))
         return "rc=-1 22008";
       if (c.cType == SQL_C_DATE) {
         SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(p.y), static_cast<SQLUSMALLINT>(p.m),
                           static_cast<SQLUSMALLINT>(p.d)};
         if (p.hh || p.mi || p.ss || p.fraction) return "rc=1 01004";
         return Fixed(BytesOf(d), 6);
       }
       if (c.cType == SQL_C_TIME) {
         SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(p.hh), static_cast<SQLUSMALLINT>(p.mi),
                           static_cast<SQLUSMALLINT>(p.ss)};
         if (p.fraction) return "rc=1 01004";
         return Fixed(BytesOf(t), 6);
       }
       if (parts == 2) return "rc=0 - ind=16";  // today's date
       SQL_TIMESTAMP_STRUCT s{static_cast<SQLSMALLINT>(p.y),  static_cast<SQLUSMALLINT>(p.m),
                              static_cast<SQLUSMALLINT>(p.d),  static_cast<SQLUSMALLINT>(p.hh),
                              static_cast<SQLUSMALLINT>(p.mi), static_cast<SQLUSMALLINT>(p.ss),
                              p.fraction};
       return Fixed(BytesOf(s), 16);
     }},
    // A number with a fraction read into an integer type gives its whole part with 01004;
    // one whose whole part is beyond the type (an infinity among them) answers 22003.
    {"number-into-integer",
     [](const Cell& c) {
       return !c.null && IsInteger(c.cType) &&
              (c.value == Kind::kNumber || (c.value == Kind::kChar && NumericLiteral(c.text)));
     },
     [](const Cell& c) -> std::string {
       if (Infinity(c.text)) return "rc=-1 22003";
       if (c.text.find_first_of(".eE") == std::string::npos) {
         // a whole number: exactly, in 64 bits
         errno = 0;
         const long long v = std::strtoll(c.text.c_str(), nullptr, 10);
         long long lo = INT32_MIN, hi = INT32_MAX;
         if (c.cType == SQL_C_SSHORT) lo = INT16_MIN, hi = INT16_MAX;
         if (c.cType == SQL_C_UTINYINT) lo = 0, hi = 255;
         if (c.cType == SQL_C_BIT) lo = 0, hi = 1;
         if (c.cType == SQL_C_SBIGINT) lo = INT64_MIN, hi = INT64_MAX;
         if (errno == ERANGE || v < lo || v > hi) return "rc=-1 22003";
         return "";
       }
       const double d = std::strtod(c.text.c_str(), nullptr);
       const double whole = std::trunc(d);
       double lo = INT32_MIN, hi = INT32_MAX;
       if (c.cType == SQL_C_SSHORT) lo = INT16_MIN, hi = INT16_MAX;
       if (c.cType == SQL_C_UTINYINT) lo = 0, hi = 255;
       if (c.cType == SQL_C_BIT) lo = 0, hi = 1;
       if (c.cType == SQL_C_SBIGINT) lo = -9223372036854775808.0, hi = 9223372036854775807.0;
       if (whole < lo || whole > hi || (c.cType == SQL_C_SBIGINT && whole >= 9223372036854775808.0) ||
           (c.cType == SQL_C_BIT && d < 0))
         return "rc=-1 22003";
       if (whole != d) return "rc=1 01004";
       // the whole value exactly (a SQLite driver reads "-4.8e+15" as -4)
       const auto v = static_cast<long long>(whole);
       switch (c.cType) {
         case SQL_C_SLONG: return Fixed(BytesOf(static_cast<int32_t>(v)), 4);
         case SQL_C_SSHORT: return Fixed(BytesOf(static_cast<int16_t>(v)), 2);
         case SQL_C_UTINYINT: return Fixed(BytesOf(static_cast<uint8_t>(v)), 1);
         case SQL_C_BIT: return Fixed(BytesOf(static_cast<uint8_t>(v)), 1);
         default: return Fixed(BytesOf(static_cast<int64_t>(v)), 8);
       }
     }},
    // A number's text beyond the double range (a SQLite driver's text of the largest double,
    // rounded to 15 digits) answers 22003 as a double or a float.
    {"number-beyond-floating",
     [](const Cell& c) {
       const double d = std::strtod(c.text.c_str(), nullptr);
       return !c.null && !Infinity(c.text) &&
              (c.value == Kind::kNumber || (c.value == Kind::kChar && NumericLiteral(c.text))) &&
              ((c.cType == SQL_C_DOUBLE && std::isinf(d)) ||
               (c.cType == SQL_C_FLOAT && !(std::fabs(d) <= FLT_MAX)));
     },
     [](const Cell&) { return std::string("rc=-1 22003"); }},
    // A timestamp's text is yyyy-mm-dd hh:mm:ss with the digits of its fraction that are
    // not zero (at least the column's scale), cut in the fraction with 01004 from 20 bytes.
    {"timestamp-text",
     [](const Cell& c) {
       DateParts p;
       return !c.null && c.value == Kind::kStamp && c.cType == SQL_C_CHAR &&
              LiteralParts(c.directText, &p) == 3 && c.bufferLength >= 20;
     },
     [](const Cell& c) {
       DateParts p;
       LiteralParts(c.directText, &p);
       char t[64];
       std::snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d", p.y, p.m, p.d, p.hh, p.mi, p.ss);
       std::string text = t;
       if (p.fraction || c.scale > 0) {
         std::snprintf(t, sizeof t, ".%09u", p.fraction);
         std::string f = t;
         while (f.size() > 1 + static_cast<size_t>(c.scale) && f.back() == '0') f.pop_back();
         if (f.size() > 1) text += f;
       }
       if (static_cast<size_t>(c.bufferLength) > text.size())
         return "rc=0 - ind=" + std::to_string(text.size()) + " [" + Hex(text) + "]";
       return "rc=1 01004 ind=" + std::to_string(text.size()) + " [" +
              Hex(text.substr(0, static_cast<size_t>(c.bufferLength) - 1)) + "]";
     }},
    // SQL_C_DEFAULT of a BIGINT is SQL_C_CHAR: its text.
    {"bigint-default-is-text",
     [](const Cell& c) { return !c.null && c.defaulted && c.sqlType == SQL_BIGINT; },
     [](const Cell& c) {
       return "rc=0 - ind=" + std::to_string(c.text.size()) + " [" + Hex(c.text) + "]";
     }},
    // A character value read as text that does not fit (with its terminator) is cut with
    // 01004, a buffer of no bytes included.
    {"text-cut",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kChar && c.cType == SQL_C_CHAR &&
              static_cast<size_t>(c.bufferLength) <= c.text.size();
     },
     [](const Cell& c) {
       const size_t room = c.bufferLength > 0 ? static_cast<size_t>(c.bufferLength) - 1 : 0;
       return "rc=1 01004 ind=" + std::to_string(c.text.size()) + " [" +
              Shown(c.text.data(), room) + "]";
     }},
    // A character value read as binary data is its bytes, cut with 01004.
    {"text-as-binary",
     [](const Cell& c) { return !c.null && c.value == Kind::kChar && c.cType == SQL_C_BINARY; },
     [](const Cell& c) {
       if (static_cast<size_t>(c.bufferLength) >= c.text.size())
         return "rc=0 - ind=" + std::to_string(c.text.size()) + " [" +
                Shown(c.text.data(), c.text.size()) + "]";
       return "rc=1 01004 ind=" + std::to_string(c.text.size()) + " [" +
              Shown(c.text.data(), static_cast<size_t>(c.bufferLength)) + "]";
     }},
    // A number read as binary data is the value as the data source keeps it: PostgreSQL's
    // integers and floating values as such, its NUMERIC and BIGINT (and every SQLite number)
    // as their text.
    {"number-as-binary",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kNumber && c.cType == SQL_C_BINARY && c.db == "pg";
     },
     [](const Cell& c) -> std::string {
       const std::string ddl = c.ddl;
       std::string bytes = c.text;
       if (ddl == "INTEGER") bytes = BytesOf(static_cast<int32_t>(std::strtol(c.text.c_str(), nullptr, 10)));
       if (ddl == "SMALLINT") bytes = BytesOf(static_cast<int16_t>(std::strtol(c.text.c_str(), nullptr, 10)));
       if (ddl == "REAL") bytes = BytesOf(std::strtof(c.text.c_str(), nullptr));
       if (ddl == "FLOAT8") bytes = BytesOf(std::strtod(c.text.c_str(), nullptr));
       if (static_cast<size_t>(c.bufferLength) < bytes.size()) return "rc=-1 22003";
       return Fixed(bytes, static_cast<SQLLEN>(bytes.size()));
     }},
    // A REAL read as a double is the single-precision value itself (the PostgreSQL driver
    // reads its rounded text back).
    {"real-as-double",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kNumber && c.cType == SQL_C_DOUBLE && c.db == "pg" &&
              std::string(c.ddl) == "REAL";
     },
     [](const Cell& c) {
       return Fixed(BytesOf(static_cast<double>(std::strtof(c.text.c_str(), nullptr))), 8);
     }},
    // A REAL's text is the shortest that reads back as the same float (the PostgreSQL
    // driver's may carry fewer digits, or an exponent).
    {"real-text",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kNumber && c.cType == SQL_C_CHAR && c.db == "pg" &&
              std::string(c.ddl) == "REAL" && static_cast<size_t>(c.bufferLength) > 32;
     },
     [](const Cell& c) {
       char t[32];
       const auto [end, ec] = std::to_chars(t, t + sizeof t, std::strtof(c.directText.c_str(), nullptr));
       (void)ec;
       const std::string text(t, end);
       return "rc=0 - ind=" + std::to_string(text.size()) + " [" + Hex(text) + "]";
     }},
    // A date, time or timestamp read as binary data is its structure's bytes.
    {"date-as-binary",
     [](const Cell& c) {
       DateParts p;
       return !c.null && (c.value == Kind::kDate || c.value == Kind::kTime || c.value == Kind::kStamp) &&
              c.cType == SQL_C_BINARY && LiteralParts(c.text, &p) != 0;
     },
     [](const Cell& c) {
       DateParts p;
       LiteralParts(c.text, &p);
       std::string bytes;
       if (c.value == Kind::kDate) {
         bytes = BytesOf(SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(p.y), static_cast<SQLUSMALLINT>(p.m),
                                         static_cast<SQLUSMALLINT>(p.d)});
       } else if (c.value == Kind::kTime) {
         bytes = BytesOf(SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(p.hh), static_cast<SQLUSMALLINT>(p.mi),
                                         static_cast<SQLUSMALLINT>(p.ss)});
       } else {
         bytes = BytesOf(SQL_TIMESTAMP_STRUCT{
             static_cast<SQLSMALLINT>(p.y), static_cast<SQLUSMALLINT>(p.m),
             static_cast<SQLUSMALLINT>(p.d), static_cast<SQLUSMALLINT>(p.hh),
             static_cast<SQLUSMALLINT>(p.mi), static_cast<SQLUSMALLINT>(p.ss), p.fraction});
       }
       if (static_cast<size_t>(c.bufferLength) < bytes.size()) return std::string("rc=-1 22003");
       return Fixed(bytes, static_cast<SQLLEN>(bytes.size()));
     }},
    // An infinite floating value stays infinite as a double or a float.
    {"infinity-as-floating",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kNumber && Infinity(c.text) &&
              (c.cType == SQL_C_DOUBLE || c.cType == SQL_C_FLOAT);
     },
     [](const Cell& c) {
       const bool negative = c.text[0] == '-';
       if (c.cType == SQL_C_FLOAT) return Fixed(BytesOf(negative ? -HUGE_VALF : HUGE_VALF), 4);
       return Fixed(BytesOf(negative ? -HUGE_VAL : HUGE_VAL), 8);
     }},
    // A timestamp read as a date drops its time, read as a time its fraction: 01004 when
    // what is dropped is not zero.
    {"timestamp-parts-dropped",
     [](const Cell& c) {
       DateParts p;
       return !c.null && c.value == Kind::kStamp && LiteralParts(c.text, &p) == 3 &&
              ((c.cType == SQL_C_DATE && (p.hh || p.mi || p.ss || p.fraction)) ||
               (c.cType == SQL_C_TIME && p.fraction));
     },
     [](const Cell&) { return std::string("rc=1 01004"); }},
    // Binary data longer than the buffer is cut with 01004 (a buffer of no bytes included).
    {"binary-cut",
     [](const Cell& c) {
       return !c.null && c.value == Kind::kBinary && c.cType == SQL_C_BINARY &&
              static_cast<size_t>(c.bufferLength) < c.bytes.size();
     },
     [](const Cell& c) {
       return "rc=1 01004 ind=" + std::to_string(c.bytes.size()) + " [" +
              Shown(c.bytes.data(), static_cast<size_t>(c.bufferLength)) + "]";
     }},
    // Binary data read as text is two hexadecimal digits a byte, cut with 01004.
    {"binary-as-hex",
     [](const Cell& c) { return !c.null && c.value == Kind::kBinary && c.cType == SQL_C_CHAR; },
     [](const Cell& c) {
       const std::string hex = Hex(c.bytes);
       if (static_cast<size_t>(c.bufferLength) > hex.size())
         return "rc=0 - ind=" + std::to_string(hex.size()) + " [" + Shown(hex.data(), hex.size()) + "]";
       const size_t room = c.bufferLength > 0 ? static_cast<size_t>(c.bufferLength) - 1 : 0;
       return "rc=1 01004 ind=" + std::to_string(hex.size()) + " [" + Shown(hex.data(), room) + "]";
     }},
};

// The length ODBC 2.x gives a column: the bytes SQL_C_DEFAULT transfers.
SQLLEN ColumnLength(SQLSMALLINT type, SQLULEN precision) {
  switch (type) {
    case SQL_NUMERIC: case SQL_DECIMAL: return static_cast<SQLLEN>(precision) + 2;
    case SQL_BIGINT: return 20;
    case SQL_BIT: case SQL_TINYINT: return 1;
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER: case SQL_REAL: return 4;
    case SQL_FLOAT: case SQL_DOUBLE: return 8;
    case SQL_DATE: case SQL_TIME: return 6;
    case SQL_TIMESTAMP: return 16;
    default: return static_cast<SQLLEN>(precision);
  }
}

// --- the comparison ---

struct Runner {
  Session& road;
  Session& direct;
  const std::string& db;
  const std::string& reproduce;
  int mismatches = 0;

  void Mismatch(const std::string& name, const std::string& tiers, const std::string& want,
                const char* why, uint64_t seed, int index) {
    ++mismatches;
    std::printf("mismatch %s tiers=[%s] %s=[%s] reproduce: VTR_GEN_SEED=%" PRIu64
                " VTR_ROAD_FIRST=%d VTR_GEN_COUNT=1 %s\n",
                name.c_str(), tiers.c_str(), why, want.c_str(), seed, index, reproduce.c_str());
  }

  // tiers against the rule that applies, else against the direct driver's answer.
  void Check(const std::string& name, const Cell& cell, const std::string& tiers,
             const std::string& own, uint64_t seed, int index) {
    for (const Rule& r : kRules) {
      if (!r.applies(cell)) continue;
      const std::string want = r.answer(cell);
      if (want.empty()) break;  // the direct driver decides
      if (tiers.rfind(want, 0) != 0) Mismatch(name, tiers, want, r.name, seed, index);
      return;
    }
    if (tiers != own) Mismatch(name, tiers, own, "direct", seed, index);
  }

  void RunCase(uint64_t seed, int index) {
    Rng g(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(index) * 0xBF58476D1CE4E5B9ull + 1);
    const bool pg = db == "pg";
    const ColumnType& column = pg ? kPgColumns[Pick(g, std::size(kPgColumns))]
                                  : kSqliteColumns[Pick(g, std::size(kSqliteColumns))];
    const Value v = GenValue(g, column, pg);
    const bool byParam = v.bindable && Pick(g, 2) == 0;
    const std::string name = "gen-" + std::to_string(seed) + "-" + std::to_string(index) + " " +
                             column.ddl + " " + v.shown + (byParam ? " param" : " literal");
    const std::string wroteTiers = WriteRows(road, column, v, byParam);
    const std::string wroteDirect = WriteRows(direct, column, v, byParam);
    if (wroteTiers != wroteDirect) {
      Mismatch(name + " write", wroteTiers, wroteDirect, "direct", seed, index);
      return;
    }
    if (wroteTiers.find("rc=-1") != std::string::npos) {
      std::printf("case %s refused %s\n", name.c_str(), wroteTiers.c_str());
      return;
    }
    // What the rules know of the cell: the tiers' text and binary length, the direct bytes.
    const SQLSMALLINT described = DescribedType(road);
    Described desc = Describe(road);
    constexpr SQLLEN kWhole = (SQLLEN{1} << 20) + 64;
    auto textOf = [&](Session& db) {
      std::string text;
      SQLHSTMT s = Select(db);
      std::vector<char> buffer(kWhole + 1);
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(SQLFetch(s)) &&
          SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, buffer.data(), kWhole, &ind)) && ind >= 0)
        text.assign(buffer.data(), static_cast<size_t>(ind) < static_cast<size_t>(kWhole) ? static_cast<size_t>(ind) : 0);
      SQLFreeStmt(s, SQL_DROP);
      return text;
    };
    const std::string text = textOf(road);
    const std::string directText = textOf(direct);
    auto binaryOf = [&](Session& db) {
      std::string bytes;
      SQLHSTMT s = Select(db);
      std::vector<char> buffer(kWhole);
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(SQLFetch(s)) &&
          SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_BINARY, buffer.data(), kWhole, &ind)) && ind >= 0 &&
          ind < kWhole)
        bytes.assign(buffer.data(), static_cast<size_t>(ind));
      SQLFreeStmt(s, SQL_DROP);
      return bytes;
    };
    const std::string directBytes = binaryOf(direct);
    const size_t tiersBinary = binaryOf(road).size();
    // A SQLite value's kind is what it is; a text in a number's column that is a number is one.
    // (a text that is a value of its column's kind is one: a numeric literal in a number's
    // column, a date's literal in a date's).
    // SQLite keeps every value but a blob as its text: its kind is its column's where the
    // text is a value of that kind, else character; a BLOB column's values are bytes.
    Kind kind = v.kind;
    if (pg && column.kind == Kind::kChar) kind = Kind::kChar;
    if (!pg && !v.null && column.kind == Kind::kBinary) kind = Kind::kBinary;
    if (!pg && !v.null && kind != Kind::kBinary) {
      DateParts p;
      const unsigned parts = LiteralParts(text, &p);
      kind = Kind::kChar;
      if (column.kind == Kind::kNumber && (NumericLiteral(text) || Infinity(text))) kind = Kind::kNumber;
      if ((column.kind == Kind::kDate && parts == 1) || (column.kind == Kind::kTime && parts == 2) ||
          (column.kind == Kind::kStamp && parts == 3))
        kind = column.kind;
    }

    for (int read = 0; read < (column.described != nullptr ? 0 : 4); ++read) {
      SQLSMALLINT cType = kCTypes[Pick(g, std::size(kCTypes))];
      static const SQLSMALLINT kDateCTypes[] = {SQL_C_DATE, SQL_C_TIME, SQL_C_TIMESTAMP};
      if (v.dateLike && Pick(g, 2) == 0) cType = kDateCTypes[Pick(g, 3)];
      SQLLEN bufferLength = Pick(g, 3) == 0 ? static_cast<SQLLEN>(Pick(g, 24)) : kWhole;
      if (FixedSize(cType)) bufferLength = static_cast<SQLLEN>(FixedSize(cType));
      SQLSMALLINT resolved = cType;
      if (cType == SQL_C_DEFAULT) {
        switch (described) {
          case SQL_INTEGER: resolved = SQL_C_SLONG; break;
          case SQL_SMALLINT: resolved = SQL_C_SSHORT; break;
          case SQL_REAL: resolved = SQL_C_FLOAT; break;
          case SQL_FLOAT: case SQL_DOUBLE: resolved = SQL_C_DOUBLE; break;
          case SQL_DATE: resolved = SQL_C_DATE; break;
          case SQL_TIME: resolved = SQL_C_TIME; break;
          case SQL_TIMESTAMP: resolved = SQL_C_TIMESTAMP; break;
          case SQL_BIT: resolved = SQL_C_BIT; break;
          case SQL_TINYINT: resolved = SQL_C_STINYINT; break;
          case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY: resolved = SQL_C_BINARY; break;
          default: resolved = SQL_C_CHAR; break;
        }
        bufferLength = FixedSize(resolved) ? static_cast<SQLLEN>(FixedSize(resolved)) : kWhole;
      }
      const Cell cell{db, column.kind, kind, v.null, resolved, bufferLength, text,
                      directBytes, tiersBinary, desc.type, desc.precision, desc.scale,
                      directText, cType == SQL_C_DEFAULT, column.ddl};
      const std::string how = std::string(" ctype=") + std::to_string(cType) + " buffer=" +
                              std::to_string(static_cast<long>(bufferLength));
      const std::string tiers = GetDataOnce(road, cType, bufferLength);
      const std::string own = GetDataOnce(direct, cType, bufferLength);
      std::printf("case %s getdata%s tiers=[%s] direct=[%s]\n", name.c_str(), how.c_str(),
                  tiers.c_str(), own.c_str());
      Check(name + " getdata" + how, cell, tiers, own, seed, index);
      // Every read path answers as SQLGetData does.
      const int path = static_cast<int>(Pick(g, 4));
      if (path == 0) {
        // (a driver manager that passes SQLFetch on as SQLExtendedFetch of one row answers a
        // value that does not convert as the row's error)
        const std::string bound = BoundFetch(road, cType, bufferLength);
        const bool rowError = tiers.rfind("rc=-1", 0) == 0 && bound.rfind("rc=1 01S01", 0) == 0;
        if (bound != tiers && !rowError)
          Mismatch(name + " bound" + how, bound, tiers, "getdata", seed, index);
      } else if (path == 1) {
        const int n = 1 + static_cast<int>(Pick(g, 3));
        const std::string rows = Extended(road, cType, bufferLength, n);
        std::string want;
        const bool failed = tiers.rfind("rc=-1", 0) == 0;
        std::string status;
        for (int i = 0; i < n; ++i)
          status += std::string(i < 2 ? (failed ? "5" : "0") : "3") + (i + 1 < n ? "," : "");
        const int fetched = n < 2 ? n : 2;
        if (failed) {
          want = "rc=1 01S01 rows=" + std::to_string(fetched) + " status=" + status;
        } else {
          const std::string rc = tiers.substr(0, tiers.find(" ind="));
          const std::string row = "rc=0 -" + tiers.substr(tiers.find(" ind="));
          want = rc + " rows=" + std::to_string(fetched) + " status=" + status;
          for (int i = 0; i < fetched; ++i) want += " row" + std::to_string(i) + "=" + row;
        }
        if (rows != want)
          Mismatch(name + " extended" + std::to_string(n) + how, rows, want, "getdata", seed, index);
      } else if (path == 2 && (kind == Kind::kChar || kind == Kind::kBinary) && !v.null &&
                 (resolved == SQL_C_CHAR || resolved == SQL_C_BINARY)) {
        const SQLLEN piece = 2 + static_cast<SQLLEN>(Pick(g, text.size() > 5000 ? 70000 : 9));
        const std::string tp = GetDataPieces(road, cType, resolved, piece);
        const std::string dp = GetDataPieces(direct, cType, resolved, piece);
        std::printf("case %s pieces %ld tiers=[%s] direct=[%s]\n", name.c_str(),
                    static_cast<long>(piece), tp.c_str(), dp.c_str());
        // The pieces join to the whole value: a text's bytes, binary data's bytes, or its
        // hexadecimal digits read as text.
        std::string whole = kind == Kind::kBinary ? directBytes : text;
        if (kind == Kind::kBinary && resolved == SQL_C_CHAR) whole = Hex(directBytes);
        const std::string joined = tp.substr(tp.find('[') + 1);
        if (joined != Shown(whole.data(), whole.size()) + "]" ||
            tp.find("codes=") == std::string::npos || tp.find("-1") != std::string::npos)
          Mismatch(name + " pieces " + std::to_string(piece) + how, tp,
                   Shown(whole.data(), whole.size()), "whole-value", seed, index);
      } else if (path == 3 && v.bindable && !v.null && kind == column.kind &&
                 column.kind != Kind::kBinary && text.size() < 300) {
        const std::string tw = Where(road, v);
        const std::string dw = Where(direct, v);
        if (tw != dw) Mismatch(name + " where", tw, dw, "direct", seed, index);
      }
    }
    // The description: the direct driver's, with what ODBC 2.x defines in its place.
    Described own = Describe(direct);
    std::printf("case %s describe tiers=[%s] direct=[%s]\n", name.c_str(), desc.Line().c_str(),
                own.Line().c_str());
    Described want = own;
    // The length is the bytes SQL_C_DEFAULT transfers (a character or binary column's
    // defined or largest length).
    want.length = ColumnLength(own.type, own.precision);
    // The fixed-size numbers have ODBC 2.x's precision and display size; binary data shows
    // as two hexadecimal digits a byte.
    switch (own.type) {
      case SQL_FLOAT: case SQL_DOUBLE: want.precision = 15, want.display = 22; break;
      case SQL_REAL: want.precision = 7, want.display = 13; break;
      case SQL_INTEGER: want.precision = 10, want.display = 11; break;
      case SQL_SMALLINT: want.precision = 5, want.display = 6; break;
      case SQL_BIGINT: want.precision = 19, want.display = 20; break;
      case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
        want.display = 2 * static_cast<SQLLEN>(own.precision); break;
      default: break;
    }
    // A long column whose largest length the data source does not tell has the largest
    // length a value travels in.
    if ((own.type == SQL_LONGVARBINARY || own.type == SQL_LONGVARCHAR) && own.precision == 0) {
      want.precision = desc.precision;
      want.length = static_cast<SQLLEN>(desc.precision);
      want.display = static_cast<SQLLEN>(desc.precision) * (own.type == SQL_LONGVARBINARY ? 2 : 1);
    }
    // A type outside ODBC 2.x's (a uuid) is described as the VARCHAR it travels as; a
    // character column's display size is its length.
    switch (own.type) {
      case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_NUMERIC: case SQL_DECIMAL:
      case SQL_INTEGER: case SQL_SMALLINT: case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
      case SQL_DATE: case SQL_TIME: case SQL_TIMESTAMP: case SQL_BINARY: case SQL_VARBINARY:
      case SQL_LONGVARBINARY: case SQL_BIGINT: case SQL_TINYINT: case SQL_BIT:
        break;
      default:
        want.type = SQL_VARCHAR;
        break;
    }
    if (want.type == SQL_CHAR || want.type == SQL_VARCHAR || want.type == SQL_LONGVARCHAR)
      want.display = static_cast<SQLLEN>(want.precision);
    // Unsigned is true for a column that is not numeric; these data sources' numbers are
    // signed.
    switch (own.type) {
      case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT: case SQL_FLOAT:
      case SQL_REAL: case SQL_DOUBLE: case SQL_TINYINT: case SQL_BIGINT:
        want.unsignedness = 0; break;
      default: want.unsignedness = 1; break;
    }
    // Searchable, case sensitive and money are the data source's type list's, in the row of
    // the column's own type name (where the list has one).
    const TypeFlags flags = TypeListFlags(direct, own.typeName);
    if (flags.found) {
      want.searchable = flags.searchable;
      want.caseSensitive = flags.caseSensitive;
      want.money = flags.money;
    } else {
      want.searchable = desc.searchable;
      want.caseSensitive = desc.caseSensitive;
      want.money = desc.money;
    }
    if (desc.Line() != want.Line())
      Mismatch(name + " describe", desc.Line(), want.Line(), "odbc2-description", seed, index);
  }
};

// Runs generated cases first .. first + count - 1 of `seed` on one database ("sqlite" or
// "pg"), each through the tiers (road) and on the data source's own driver (direct).
// Prints "case ..." lines, and for every answer the rules do not allow a "mismatch ..."
// line that ends with the command reproducing it. Returns the number of mismatches.
inline int GeneratedCompare(Session& road, Session& direct, const std::string& db, uint64_t seed,
                            int first, int count, const std::string& reproduce) {
  Runner r{road, direct, db, reproduce};
  for (int i = first; i < first + count; ++i) r.RunCase(seed, i);
  road.Try("DROP TABLE g");
  direct.Try("DROP TABLE g");
  return r.mismatches;
}

}  // namespace roaddirect
}  // namespace
