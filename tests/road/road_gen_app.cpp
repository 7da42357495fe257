// road_gen_app.cpp - the generated round trips of one road agent: for each column type of the
// agent's face (road_gen.h) a table GEN<n> (K, V), and for each value the generator draws from
// the seed, the value written with each binding ODBC 2.x's conversion table allows for the
// column's SQL type (whole, in pieces with SQLPutData, or as a literal, the {d}, {t} and {ts}
// escapes among them) and read back by one of SQLGetData whole or in pieces, a bound column
// with SQLFetch and SQLExtendedFetch, as text or as the type's own C type. What reads back must
// be what the product keeps under its rule, or the write refused in class 22 (never S1000),
// nothing stored, and the same statement handle then counts the rows. A failure is shrunk to
// the simplest binding and the smallest value that still fail and printed as one line:
//   FAIL seed=S agent=A type=T value=V write=W read=R: what happened
// with the CASE that replays it alone. The types a face lacks are each refused at CREATE TABLE.
//
// Usage: road_gen_app AGENT SEED COUNT CONNECT-STRING [CASE]
//   COUNT: random values per type besides its edges; CASE "type|value|write|read" replays one.
// Prints "seed S", the failures, then "cases N failures F" and "done"; status 0 when it ran
// to its end, 2 when it could not go on.
#include <sql.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "odbc_app_session.h"
#include "road_gen.h"

namespace {

using namespace vtr::roadgen;

enum class Path { Bound, Pieces, Literal, Escape };

// One way of writing a value: how, the C type, and the SQL type (0: the column's).
struct Write {
  const char* name;
  Path path;
  SQLSMALLINT c;
  SQLSMALLINT sql;
  bool pyodbc = false;  // a timestamp sized from SQLGetTypeInfo(SQL_TYPE_TIMESTAMP), as pyodbc does
};

enum class ReadPath { GetWhole, GetPieces, Fetch, ExtendedFetch };
struct Read {
  const char* name;
  ReadPath path;
  bool text;  // as SQL_C_CHAR; else the type's own C type
};
const Read kReads[] = {
    {"getdata", ReadPath::GetWhole, true},      {"getdata-native", ReadPath::GetWhole, false},
    {"getdata-pieces", ReadPath::GetPieces, true}, {"fetch-bound", ReadPath::Fetch, false},
    {"fetch-bound-text", ReadPath::Fetch, true}, {"extendedfetch", ReadPath::ExtendedFetch, false},
    {"extendedfetch-text", ReadPath::ExtendedFetch, true},
};

// The writes ODBC 2.x's conversion table allows from C types into the kind's SQL type; the
// first of each is the simplest (a shrink tries it first).
std::vector<Write> WritesOf(Kind k) {
  switch (k) {
    case Kind::Integer:
    case Kind::Exact:
    case Kind::Approx: {
      std::vector<Write> w = {{"char", Path::Bound, SQL_C_CHAR, 0},
                              {"literal", Path::Literal, 0, 0},
                              {"char-as-varchar", Path::Bound, SQL_C_CHAR, SQL_VARCHAR},
                              {"double", Path::Bound, SQL_C_DOUBLE, 0},
                              {"double-as-double", Path::Bound, SQL_C_DOUBLE, SQL_DOUBLE},
                              {"slong", Path::Bound, SQL_C_SLONG, 0},
                              {"slong-as-integer", Path::Bound, SQL_C_SLONG, SQL_INTEGER},
                              {"sshort", Path::Bound, SQL_C_SSHORT, 0},
                              {"stinyint", Path::Bound, SQL_C_STINYINT, 0},
                              {"float", Path::Bound, SQL_C_FLOAT, 0}};
      if (k == Kind::Exact) w.push_back({"char-as-numeric", Path::Bound, SQL_C_CHAR, SQL_NUMERIC});
      return w;
    }
    case Kind::Char:
    case Kind::VarChar:
    case Kind::LongChar:
      return {{"char", Path::Bound, SQL_C_CHAR, 0},
              {"literal", Path::Literal, 0, 0},
              {"char-as-varchar", Path::Bound, SQL_C_CHAR, SQL_VARCHAR},
              {"char-as-longvarchar", Path::Bound, SQL_C_CHAR, SQL_LONGVARCHAR},
              {"char-putdata", Path::Pieces, SQL_C_CHAR, 0},
              {"binary", Path::Bound, SQL_C_BINARY, 0}};
    case Kind::Binary:
    case Kind::VarBinary:
    case Kind::LongBinary:
      return {{"binary", Path::Bound, SQL_C_BINARY, 0},
              {"literal", Path::Literal, 0, 0},
              {"binary-as-varbinary", Path::Bound, SQL_C_BINARY, SQL_VARBINARY},
              {"binary-as-longvarbinary", Path::Bound, SQL_C_BINARY, SQL_LONGVARBINARY},
              {"binary-putdata", Path::Pieces, SQL_C_BINARY, 0},
              {"hex-char", Path::Bound, SQL_C_CHAR, 0},
              {"hex-char-as-varbinary", Path::Bound, SQL_C_CHAR, SQL_VARBINARY}};
    case Kind::Date:
      return {{"char", Path::Bound, SQL_C_CHAR, 0},
              {"literal", Path::Literal, 0, 0},
              {"escape", Path::Escape, 0, 0},
              {"date", Path::Bound, SQL_C_DATE, 0},
              {"date-as-date", Path::Bound, SQL_C_TYPE_DATE, SQL_TYPE_DATE},
              {"timestamp", Path::Bound, SQL_C_TIMESTAMP, 0}};
    case Kind::Time:
      return {{"char", Path::Bound, SQL_C_CHAR, 0},
              {"literal", Path::Literal, 0, 0},
              {"escape", Path::Escape, 0, 0},
              {"time", Path::Bound, SQL_C_TIME, SQL_TIME},
              {"time-as-time", Path::Bound, SQL_C_TYPE_TIME, SQL_TYPE_TIME}};
    case Kind::Timestamp:
      return {{"char", Path::Bound, SQL_C_CHAR, 0},
              {"literal", Path::Literal, 0, 0},
              {"escape", Path::Escape, 0, 0},
              {"timestamp", Path::Bound, SQL_C_TIMESTAMP, 0},
              {"timestamp-pyodbc", Path::Bound, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, true},
              {"date", Path::Bound, SQL_C_DATE, 0}};
  }
  return {};
}

bool IsTextKind(Kind k) { return k == Kind::Char || k == Kind::VarChar || k == Kind::LongChar; }
bool IsBinaryKind(Kind k) {
  return k == Kind::Binary || k == Kind::VarBinary || k == Kind::LongBinary;
}

// The significant digits of a decimal text, and whether it is a whole number.
int SignificantDigits(const std::string& text, bool* whole) {
  std::string d;
  bool frac = false, fracNonZero = false;
  for (char c : text) {
    if (c == '.') frac = true;
    if (c < '0' || c > '9') continue;
    if (frac && c != '0') fracNonZero = true;
    d += c;
  }
  *whole = !fracNonZero;
  const size_t a = d.find_first_not_of('0');
  if (a == std::string::npos) return 0;
  size_t b = d.find_last_not_of('0');
  return static_cast<int>(b - a + 1);
}

// Whether the write can carry the value exactly (a C type that cannot hold it is the
// application's choice, not the driver's case).
bool Carries(const Face& f, const TypeRule& t, const Value& v, const Write& w) {
  if (w.path == Path::Literal && IsBinaryKind(t.kind) && f.binaryLiteral == nullptr) return false;
  if (w.path == Path::Literal && t.kind == Kind::Approx && f.plainNumberLiterals &&
      v.text.find('e') != std::string::npos)
    return false;
  if ((w.path == Path::Literal || w.path == Path::Escape) && v.text.size() > 2000) return false;
  if (w.path == Path::Escape && t.kind == Kind::Date && v.d > 99) return true;
  // ODBC 2's SQL_TIME and its escape hold no fraction of a second.
  if (t.kind == Kind::Time && v.fracDigits > 0 &&
      (w.path == Path::Escape || (w.sql == SQL_TIME || w.sql == SQL_TYPE_TIME) ||
       (w.sql == 0 && t.sqlType == SQL_TIME)))
    return false;
  if (t.textReadByDriver && w.c == SQL_C_CHAR && w.sql == 0 &&
      (Keep(t, v).refused || v.fracDigits > t.scale))
    return false;
  switch (w.c) {
    case SQL_C_SLONG:
    case SQL_C_SSHORT:
    case SQL_C_STINYINT: {
      bool whole = false;
      SignificantDigits(v.text, &whole);
      if (!whole || v.text.find('e') != std::string::npos || v.text.size() > 12) return false;
      const long long x = std::strtoll(v.text.c_str(), nullptr, 10);
      if (w.c == SQL_C_SLONG) return x >= INT32_MIN && x <= INT32_MAX;
      if (w.c == SQL_C_SSHORT) return x >= -32768 && x <= 32767;
      return x >= -128 && x <= 127;
    }
    case SQL_C_DOUBLE: {
      // A double that is the number written: 15 digits at most, and with the column's own
      // SQL type no more fraction digits than the column's scale (the driver writes a double
      // of the scale bound).
      if (t.kind == Kind::Approx) return true;
      bool whole = false;
      if (SignificantDigits(v.text, &whole) > 15 || v.text == "-0") return false;
      const size_t digitsBefore = v.text.find('.') == std::string::npos ? v.text.size() : v.text.find('.');
      if (digitsBefore > 16) return false;  // past 10^15 a double is not the number written
      const size_t dot = v.text.find('.');
      const int fraction = dot == std::string::npos ? 0 : static_cast<int>(v.text.size() - dot - 1);
      return fraction <= (t.kind == Kind::Exact ? t.scale : 0);
    }
    case SQL_C_FLOAT:
      return t.kind == Kind::Approx && static_cast<double>(static_cast<float>(v.real)) == v.real &&
             std::fabs(v.real) <= 3.4e38;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      if (t.kind == Kind::Timestamp) return v.h == 0 && v.mi == 0 && v.s == 0 && v.ns == 0;
      return true;
    case SQL_C_TIMESTAMP:
      // A date's timestamp at midnight.
      return true;
    default:
      return true;
  }
}

std::string Unhex(const std::string& hex) {
  std::string b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return b;
}

std::string Quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The SQL text of the value as a literal.
std::string LiteralOf(const Face& f, const TypeRule& t, const Value& v, bool escape) {
  const std::string text = TextOf(v);
  if (IsBinaryKind(t.kind)) {
    char b[64];
    std::string out;
    std::snprintf(b, sizeof b, f.binaryLiteral, "@");
    out = b;
    return out.replace(out.find('@'), 1, text);
  }
  if (IsTextKind(t.kind)) return Quote(text);
  if (t.kind == Kind::Date) return escape ? "{d " + Quote(text) + "}" : Quote(text);
  if (t.kind == Kind::Time) return escape ? "{t " + Quote(text) + "}" : Quote(text);
  if (t.kind == Kind::Timestamp) return escape ? "{ts " + Quote(text) + "}" : Quote(text);
  return text;
}

// The code an ODBC 3 application is given for an ODBC 2 datetime type.
SQLSMALLINT Odbc3Type(SQLSMALLINT type) {
  switch (type) {
    case SQL_DATE: return SQL_TYPE_DATE;
    case SQL_TIME: return SQL_TYPE_TIME;
    case SQL_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return type;
  }
}

struct Diag {
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
};
Diag FirstDiag(SQLHSTMT h) {
  Diag d;
  SQLCHAR state[6] = {};
  SQLCHAR text[1024] = {};
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h, 1, state, &d.native, text, sizeof text, &length))) {
    d.state = reinterpret_cast<char*>(state);
    d.text = reinterpret_cast<char*>(text);
  }
  return d;
}
std::string Describe(const Diag& d) {
  return d.state + " (" + std::to_string(d.native) + ") " + d.text;
}
bool IsGeneralError(const Diag& d) {
  return d.state == "S1000" || d.state == "HY000" || d.text.find("General error") != std::string::npos;
}

struct Runner {
  const Face& face;
  Session& db;
  SQLHSTMT h = SQL_NULL_HSTMT;
  long key = 0;
  long cases = 0;
  int timestampSize = 0;  // SQLGetTypeInfo(SQL_TYPE_TIMESTAMP)'s COLUMN_SIZE, 19 when none
  std::vector<char> buffer;

  Runner(const Face& f, Session& s) : face(f), db(s) {
    h = db.Stmt();
    buffer.resize(1 << 20);
    timestampSize = 19;
    if (SQL_SUCCEEDED(SQLGetTypeInfo(h, SQL_TYPE_TIMESTAMP)) && SQL_SUCCEEDED(SQLFetch(h))) {
      SQLINTEGER size = 0;
      SQLLEN ind = 0;
      if (SQL_SUCCEEDED(SQLGetData(h, 3, SQL_C_SLONG, &size, 0, &ind)) && ind != SQL_NULL_DATA)
        timestampSize = size;
    }
    SQLFreeStmt(h, SQL_CLOSE);
  }

  void Reset() {
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
    SQLFreeStmt(h, SQL_RESET_PARAMS);
  }

  // Runs sql on the case's handle; the diagnostic when it failed.
  bool Exec(const std::string& sql, Diag* d) {
    SQLRETURN rc = SQLExecDirect(h, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) return true;
    if (d) *d = FirstDiag(h);
    return false;
  }

  // The rows of key K in the table, counted on the case's handle (-1: the count failed).
  long Count(const std::string& table, long k, Diag* d) {
    Reset();
    if (!Exec("SELECT COUNT(*) FROM " + table + " WHERE K = " + std::to_string(k), d)) return -1;
    SQLINTEGER n = -1;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLFetch(h)) || !SQL_SUCCEEDED(SQLGetData(h, 1, SQL_C_SLONG, &n, 0, &ind))) {
      *d = FirstDiag(h);
      n = -1;
    }
    Reset();
    return n;
  }

  // Writes v with w into key k; rc of the statement.
  SQLRETURN WriteValue(const std::string& table, const TypeRule& t, const Value& v, const Write& w,
                       long k, Prng& prng) {
    const std::string head = "INSERT INTO " + table + " (K, V) VALUES (" + std::to_string(k) + ", ";
    if (w.path == Path::Literal || w.path == Path::Escape)
      return SQLExecDirect(h, (SQLCHAR*)(head + LiteralOf(face, t, v, w.path == Path::Escape) + ")").c_str(),
                           SQL_NTS);
    const SQLSMALLINT sql = w.sql ? w.sql : t.sqlType;
    std::string data;
    SQLULEN size = t.size > 0 ? t.size : 1;
    SQLSMALLINT digits = 0;
    SQLINTEGER slong = 0;
    SQLSMALLINT sshort = 0;
    SQLSCHAR stiny = 0;
    double dbl = 0;
    float flt = 0;
    DATE_STRUCT date{};
    TIME_STRUCT time{};
    TIMESTAMP_STRUCT ts{};
    SQLPOINTER p = nullptr;
    SQLLEN length = 0;
    switch (w.c) {
      case SQL_C_CHAR:
        data = TextOf(v);
        if (IsBinaryKind(t.kind)) {
          size = std::max<SQLULEN>(1, data.size() / 2);
        } else if (IsTextKind(t.kind) || t.kind == Kind::Exact || t.kind == Kind::Integer) {
          size = std::max<SQLULEN>(size, data.size());
        } else {
          size = std::max<SQLULEN>(1, data.size());
        }
        if (t.kind == Kind::Exact) {
          digits = static_cast<SQLSMALLINT>(t.scale);
          if (w.sql == SQL_NUMERIC) {  // as pyodbc sizes a Decimal: its digits and its scale
            const size_t dot = data.find('.');
            digits = dot == std::string::npos ? 0 : static_cast<SQLSMALLINT>(data.size() - dot - 1);
            bool whole = false;
            size = std::max(1, SignificantDigits(data, &whole) + digits);
          }
        }
        p = data.data();
        length = static_cast<SQLLEN>(data.size());
        break;
      case SQL_C_BINARY:
        data = v.text;
        p = data.data();
        length = static_cast<SQLLEN>(data.size());
        size = std::max<SQLULEN>(1, data.size());
        break;
      case SQL_C_SLONG:
        slong = static_cast<SQLINTEGER>(std::strtoll(v.text.c_str(), nullptr, 10));
        p = &slong;
        break;
      case SQL_C_SSHORT:
        sshort = static_cast<SQLSMALLINT>(std::strtol(v.text.c_str(), nullptr, 10));
        p = &sshort;
        break;
      case SQL_C_STINYINT:
        stiny = static_cast<SQLSCHAR>(std::strtol(v.text.c_str(), nullptr, 10));
        p = &stiny;
        break;
      case SQL_C_DOUBLE:
        dbl = t.kind == Kind::Approx ? v.real : std::strtod(v.text.c_str(), nullptr);
        p = &dbl;
        size = t.kind == Kind::Exact ? t.size : 15;
        if (t.kind == Kind::Exact) digits = static_cast<SQLSMALLINT>(t.scale);
        break;
      case SQL_C_FLOAT:
        flt = static_cast<float>(v.real);
        p = &flt;
        size = 7;
        break;
      case SQL_C_DATE:
      case SQL_C_TYPE_DATE:
        date = {static_cast<SQLSMALLINT>(v.y), static_cast<SQLUSMALLINT>(v.mo), static_cast<SQLUSMALLINT>(v.d)};
        p = &date;
        size = 10;
        break;
      case SQL_C_TIME:
      case SQL_C_TYPE_TIME:
        time = {static_cast<SQLUSMALLINT>(v.h), static_cast<SQLUSMALLINT>(v.mi), static_cast<SQLUSMALLINT>(v.s)};
        p = &time;
        size = 8;
        break;
      case SQL_C_TIMESTAMP:
      case SQL_C_TYPE_TIMESTAMP:
        ts = {static_cast<SQLSMALLINT>(v.y),  static_cast<SQLUSMALLINT>(v.mo),
              static_cast<SQLUSMALLINT>(v.d), static_cast<SQLUSMALLINT>(v.h),
              static_cast<SQLUSMALLINT>(v.mi), static_cast<SQLUSMALLINT>(v.s), v.ns};
        if (t.kind == Kind::Date) ts.hour = ts.minute = ts.second = 0, ts.fraction = 0;
        size = 19 + (t.scale ? t.scale + 1 : 0);
        digits = static_cast<SQLSMALLINT>(t.scale);
        if (w.pyodbc) {
          // pyodbc: the column size of the type's information, its fraction cut to that.
          size = timestampSize;
          digits = static_cast<SQLSMALLINT>(timestampSize > 20 ? timestampSize - 20 : 0);
          uint32_t unit = 1;
          for (int i = digits; i < 9; ++i) unit *= 10;
          ts.fraction -= ts.fraction % unit;
        }
        p = &ts;
        break;
    }
    SQLLEN ind = length;
    if (w.path == Path::Pieces) ind = SQL_LEN_DATA_AT_EXEC(length);
    SQLRETURN rc = SQLBindParameter(h, 1, SQL_PARAM_INPUT, w.c, sql, size, digits,
                                    w.path == Path::Pieces ? reinterpret_cast<SQLPOINTER>(1) : p,
                                    length, &ind);
    if (!SQL_SUCCEEDED(rc)) return rc;
    rc = SQLExecDirect(h, (SQLCHAR*)(head + "?)").c_str(), SQL_NTS);
    if (w.path != Path::Pieces || rc != SQL_NEED_DATA) return rc;
    SQLPOINTER token = nullptr;
    rc = SQLParamData(h, &token);
    if (rc != SQL_NEED_DATA) return rc;
    size_t at = 0;
    do {
      const size_t piece = std::min(data.size() - at, static_cast<size_t>(prng.Range(1, std::max<int>(1, static_cast<int>(data.size() / 3) + 1))));
      rc = SQLPutData(h, data.data() + at, static_cast<SQLLEN>(piece));
      if (!SQL_SUCCEEDED(rc)) return rc;
      at += piece;
    } while (at < data.size());
    return SQLParamData(h, &token);
  }

  // The C type a native read of the type asks for.
  static SQLSMALLINT NativeC(const TypeRule& t, const Kept& want) {
    switch (t.sqlType) {
      case SQL_DATE: return SQL_C_DATE;
      case SQL_TIME: return SQL_C_TIME;
      case SQL_TIMESTAMP: return SQL_C_TIMESTAMP;
      default: break;
    }
    if (IsBinaryKind(t.kind)) return SQL_C_BINARY;
    if (t.kind == Kind::Approx) return SQL_C_DOUBLE;
    if (t.kind == Kind::Integer && !want.refused && want.value.kind == Kind::Integer &&
        want.value.text.size() <= 9)
      return SQL_C_SLONG;
    return SQL_C_CHAR;
  }

  // The C value in buffer as the text Matches reads.
  std::string TextOfC(SQLSMALLINT c, const char* b, SQLLEN ind) {
    char out[64];
    switch (c) {
      case SQL_C_SLONG:
        return std::to_string(*reinterpret_cast<const SQLINTEGER*>(b));
      case SQL_C_DOUBLE:
        std::snprintf(out, sizeof out, "%.17g", *reinterpret_cast<const double*>(b));
        return out;
      case SQL_C_DATE: {
        const DATE_STRUCT* d = reinterpret_cast<const DATE_STRUCT*>(b);
        std::snprintf(out, sizeof out, "%04d-%02u-%02u", d->year, d->month, d->day);
        return out;
      }
      case SQL_C_TIME: {
        const TIME_STRUCT* d = reinterpret_cast<const TIME_STRUCT*>(b);
        std::snprintf(out, sizeof out, "%02u:%02u:%02u", d->hour, d->minute, d->second);
        return out;
      }
      case SQL_C_TIMESTAMP: {
        const TIMESTAMP_STRUCT* d = reinterpret_cast<const TIMESTAMP_STRUCT*>(b);
        std::snprintf(out, sizeof out, "%04d-%02u-%02u %02u:%02u:%02u.%09u", d->year, d->month,
                      d->day, d->hour, d->minute, d->second, static_cast<unsigned>(d->fraction));
        return out;
      }
      case SQL_C_BINARY:
        return std::string(b, static_cast<size_t>(ind));
      default:
        return std::string(b, std::strlen(b));
    }
  }

  // Reads V of key k by the path; false with why when the read itself failed.
  bool ReadValue(const std::string& table, const TypeRule& t, const Kept& want, const Read& r,
                 long k, bool* null, std::string* got, std::string* why) {
    Reset();
    const SQLSMALLINT c = r.text ? SQL_C_CHAR : NativeC(t, want);
    Diag d;
    if (!Exec("SELECT V FROM " + table + " WHERE K = " + std::to_string(k), &d)) {
      *why = "select: " + Describe(d);
      return false;
    }
    SQLLEN ind = 0;
    char* b = buffer.data();
    std::memset(b, 0, 64);
    const SQLLEN room = static_cast<SQLLEN>(buffer.size());
    SQLRETURN rc;
    if (r.path == ReadPath::GetWhole || r.path == ReadPath::GetPieces) {
      rc = SQLFetch(h);
      if (!SQL_SUCCEEDED(rc)) {
        *why = rc == SQL_NO_DATA ? "no row" : "fetch: " + Describe(FirstDiag(h));
        return false;
      }
      if (r.path == ReadPath::GetWhole) {
        rc = SQLGetData(h, 1, c, b, room, &ind);
        if (rc != SQL_SUCCESS) {
          *why = "getdata rc=" + std::to_string(rc) + ": " + Describe(FirstDiag(h));
          return false;
        }
      } else {
        // Pieces of seven bytes (and the NUL of a text).
        std::string all;
        const SQLLEN piece = 8;
        for (int n = 0;; ++n) {
          char part[8];
          SQLLEN partInd = 0;
          rc = SQLGetData(h, 1, c, part, piece, &partInd);
          if (rc == SQL_NO_DATA) {
            if (n == 0) {
              *why = "getdata: no data at the first piece";
              return false;
            }
            break;
          }
          if (!SQL_SUCCEEDED(rc)) {
            *why = "getdata piece " + std::to_string(n) + ": " + Describe(FirstDiag(h));
            return false;
          }
          if (partInd == SQL_NULL_DATA) {
            ind = SQL_NULL_DATA;
            break;
          }
          const size_t have = c == SQL_C_CHAR ? std::strlen(part) : static_cast<size_t>(
              partInd == SQL_NO_TOTAL || partInd > piece ? piece : partInd);
          all.append(part, have);
          if (rc == SQL_SUCCESS) break;
        }
        if (ind != SQL_NULL_DATA) {
          if (all.size() + 1 > buffer.size()) buffer.resize(all.size() + 1);
          b = buffer.data();
          std::memcpy(b, all.data(), all.size());
          b[all.size()] = 0;
          ind = static_cast<SQLLEN>(all.size());
        }
      }
    } else {
      rc = SQLBindCol(h, 1, c, b, room, &ind);
      if (!SQL_SUCCEEDED(rc)) {
        *why = "bindcol: " + Describe(FirstDiag(h));
        return false;
      }
      if (r.path == ReadPath::Fetch) {
        rc = SQLFetch(h);
      } else {
        SQLULEN rows = 0;
        SQLUSMALLINT status[1] = {0};
        rc = SQLExtendedFetch(h, SQL_FETCH_NEXT, 0, &rows, status);
        if (rc == SQL_SUCCESS && (rows != 1 || status[0] != SQL_ROW_SUCCESS)) {
          *why = "extendedfetch rows=" + std::to_string(rows) + " status=" + std::to_string(status[0]);
          return false;
        }
      }
      if (rc != SQL_SUCCESS) {
        *why = rc == SQL_NO_DATA ? "no row" : "fetch rc=" + std::to_string(rc) + ": " + Describe(FirstDiag(h));
        return false;
      }
    }
    *null = ind == SQL_NULL_DATA;
    if (!*null) {
      *got = TextOfC(c, b, ind);
      if (IsBinaryKind(t.kind) && c == SQL_C_CHAR) *got = Unhex(*got);
    }
    Reset();
    return true;
  }

  // One case; empty when it held, else what happened.
  std::string Run(const std::string& table, const TypeRule& t, const Value& v, const Write& w,
                  const Read& r, Prng& prng) {
    ++cases;
    const long k = ++key;
    Kept want = Keep(t, v);
    const bool asText = w.path == Path::Literal || w.path == Path::Escape || w.c == SQL_C_CHAR;
    if (asText && t.kind == Kind::Approx && face.textRealsNeighbour) want.neighbour = true;
    if (t.textFractionMost >= 0 && !want.refused) {
      const bool number = t.kind == Kind::Integer || t.kind == Kind::Exact;
      const size_t dot = v.text.find('.');
      const int digits = !number ? v.fracDigits
                         : dot == std::string::npos ? 0
                                                    : static_cast<int>(v.text.size() - dot - 1);
      if ((number ? w.c == SQL_C_CHAR : asText && (w.path != Path::Escape || t.escapeFraction < 0)) &&
          digits > t.textFractionMost)
        want.refused = true;
    }
    // The driver writes the fraction of an escape's time, and of a bound C timestamp, cut to
    // its digits.
    const bool boundTime = w.c == SQL_C_TIMESTAMP || w.c == SQL_C_TYPE_TIMESTAMP;
    if ((w.path == Path::Escape || boundTime) && t.escapeFraction >= 0 && v.fracDigits > t.escapeFraction) {
      Value sent = v;
      uint32_t unit = 1;
      for (int i = t.escapeFraction; i < 9; ++i) unit *= 10;
      sent.ns -= sent.ns % unit;
      sent.fracDigits = t.escapeFraction;
      want = Keep(t, sent);
    }
    if (w.c == SQL_C_STINYINT && face.signedByteUnsigned && std::strtol(v.text.c_str(), nullptr, 10) < 0) {
      Value sent = v;
      sent.text = std::to_string(std::strtol(v.text.c_str(), nullptr, 10) + 256);
      want = Keep(t, sent);
    }
    if (w.pyodbc && !want.refused) {
      // pyodbc sends the fraction digits its type information names, cut.
      Value sent = v;
      const int digits = timestampSize > 20 ? timestampSize - 20 : 0;
      uint32_t unit = 1;
      for (int i = digits; i < 9; ++i) unit *= 10;
      sent.ns -= sent.ns % unit;
      const Kept cut = Keep(t, sent);
      if (digits < t.scale && cut.value.ns != want.value.ns)
        return "SQLGetTypeInfo(SQL_TYPE_TIMESTAMP) answers a size of " + std::to_string(timestampSize) +
               ": pyodbc sends " + std::to_string(digits) + " fraction digits of the " +
               std::to_string(t.scale) + " the column holds";
      want = cut;
    }
    Reset();
    const SQLRETURN rc = WriteValue(table, t, v, w, k, prng);
    Diag d;
    if (!SQL_SUCCEEDED(rc)) d = FirstDiag(h);
    Reset();
    if (!SQL_SUCCEEDED(rc) || want.refused) {
      Diag cd;
      const long n = Count(table, k, &cd);
      if (n < 0) return "the handle serves no next statement: " + Describe(cd) + " (after " +
                        (SQL_SUCCEEDED(rc) ? std::string("success") : Describe(d)) + ")";
      if (SQL_SUCCEEDED(rc)) {
        if (n == 0) return "the write answered success and stored nothing";
        bool null = false;
        std::string got, why;
        if (ReadValue(table, t, want, kReads[0], k, &null, &got, &why))
          return "stored " + (null ? std::string("NULL") : Show(Bytes(t, got))) + " where the product refuses it";
        return "stored where the product refuses it";
      }
      if (IsGeneralError(d) && !(face.generalState && d.text.find("General error") == std::string::npos))
        return "refused with a general error: " + Describe(d);
      if (!want.refused) return "refused: " + Describe(d) + "; the product keeps " + Show(want.value);
      if (n != 0) return "refused (" + Describe(d) + ") and stored all the same";
      if (d.state.compare(0, 2, "22") != 0 && !(face.generalState && IsGeneralError(d)))
        return "refused outside class 22: " + Describe(d);
      return "";
    }
    bool null = false;
    std::string got, why;
    const Read* read = &r;
    if (t.readMax > 0 && std::fabs(want.value.real) > t.readMax && !r.text) read = &kReads[0];
    if (!ReadValue(table, t, want, *read, k, &null, &got, &why)) return why;
    if (Matches(t, want, null, got, &why)) return "";
    return why + ": read " + (null ? std::string("NULL") : Show(Bytes(t, got))) + ", the product keeps " +
           Show(want.value);
  }

  // The text of a read, shown as a value of the column.
  static Value Bytes(const TypeRule& t, const std::string& got) {
    Value v;
    v.kind = IsBinaryKind(t.kind) ? t.kind : Kind::VarChar;
    v.text = got;
    return v;
  }
};

std::string Line(uint64_t seed, const Face& f, const TypeRule& t, const Value& v, const Write& w,
                 const Read& r, const std::string& what) {
  return "FAIL seed=" + std::to_string(seed) + " agent=" + f.agent + " type=" + t.ddl + " (" +
         KindName(t.kind) + ") value=" + Show(v) + " write=" + w.name + " read=" + r.name + ": " +
         what + "\n  replay: CASE='" + t.ddl + "|" + KindName(t.kind) + "|" + Show(v) + "|" + w.name +
         "|" + r.name + "'";
}

const Read* ReadNamed(const std::string& name) {
  for (const Read& r : kReads) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t next; (next = s.find(sep, at)) != std::string::npos; at = next + 1)
    parts.push_back(s.substr(at, next - at));
  parts.push_back(s.substr(at));
  return parts;
}

int Main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: road_gen_app AGENT SEED COUNT CONNECT-STRING [CASE]\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const Face* face = FaceOf(argv[1]);
  if (face == nullptr) {
    std::printf("no type table for %s\n", argv[1]);
    return 2;
  }
  const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const int count = std::atoi(argv[3]);
  // The share (percent) of the edge values each binding past the first two writes: all of
  // them unless VTR_GEN_SHARE says fewer (the fixed run of the test suite).
  const char* shareSetting = std::getenv("VTR_GEN_SHARE");
  const int share = shareSetting != nullptr && *shareSetting ? std::atoi(shareSetting) : 100;
  std::printf("seed %llu count %d share %d agent %s\n", static_cast<unsigned long long>(seed), count, share,
              face->agent);
  Session db(argv[4], 3);
  Runner run(*face, db);
  Prng prng(seed);
  long failures = 0;
  std::vector<std::string> only;
  if (argc == 6) only = Split(argv[5], '|');

  // The types the product lacks: each CREATE TABLE refused with the product's answer.
  for (size_t i = 0; i < face->missing.size() && only.empty(); ++i) {
    const Missing& m = face->missing[i];
    const std::string table = "GENX" + std::to_string(i);
    run.Reset();
    run.Exec("DROP TABLE " + table, nullptr);
    run.Reset();
    Diag d;
    ++run.cases;
    if (run.Exec(std::string("CREATE TABLE ") + table + " (K " + face->keyDdl + ", V " + m.ddl + ")", &d)) {
      std::printf("FAIL seed=%llu agent=%s type=%s: the product has no such type, and its CREATE TABLE succeeded\n",
                  static_cast<unsigned long long>(seed), face->agent, m.ddl);
      ++failures;
      run.Reset();
      run.Exec("DROP TABLE " + table, nullptr);
    } else if (d.text.find("General error") != std::string::npos || d.text.find(m.answer) == std::string::npos) {
      std::printf("FAIL seed=%llu agent=%s type=%s: refused with %s, not the product's answer %s\n",
                  static_cast<unsigned long long>(seed), face->agent, m.ddl, Describe(d).c_str(), m.answer);
      ++failures;
    }
  }

  for (size_t i = 0; i < face->types.size(); ++i) {
    const TypeRule& t = face->types[i];
    if (!only.empty() && (only.size() != 5 || only[0] != t.ddl || only[1] != KindName(t.kind))) continue;
    const std::string table = "GEN" + std::to_string(i);
    run.Reset();
    run.Exec("DROP TABLE " + table, nullptr);
    run.Reset();
    Diag d;
    if (!run.Exec(std::string("CREATE TABLE ") + table + " (K " + face->keyDdl + ", V " + t.ddl + ")", &d)) {
      std::printf("FAIL seed=%llu agent=%s type=%s: CREATE TABLE refused: %s\n",
                  static_cast<unsigned long long>(seed), face->agent, t.ddl, Describe(d).c_str());
      ++failures;
      continue;
    }
    run.Reset();
    // The SQL type the driver describes.
    if (run.Exec("SELECT V FROM " + table + " WHERE K = -1", &d)) {
      SQLSMALLINT type = 0, digits = 0, nullable = 0, nameLength = 0;
      SQLULEN size = 0;
      SQLCHAR name[64];
      if (SQL_SUCCEEDED(SQLDescribeCol(run.h, 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable)) &&
          type != t.sqlType && type != Odbc3Type(t.sqlType) && only.empty()) {
        std::printf("FAIL seed=%llu agent=%s type=%s: described as SQL type %d (size %lu, scale %d), not %d\n",
                    static_cast<unsigned long long>(seed), face->agent, t.ddl, type,
                    static_cast<unsigned long>(size), digits, t.sqlType);
        ++failures;
      }
    }
    run.Reset();
    const std::vector<Write> writes = WritesOf(t.kind);
    if (!only.empty()) {
      Value v;
      const Read* r = ReadNamed(only[4]);
      const Write* w = nullptr;
      for (const Write& x : writes) {
        if (only[3] == x.name) w = &x;
      }
      if (!Parse(t, only[2], &v) || r == nullptr || w == nullptr) {
        std::printf("the case does not name a value, write and read of the type\n");
        return 2;
      }
      const std::string what = run.Run(table, t, v, *w, *r, prng);
      if (!what.empty()) {
        std::printf("%s\n", Line(seed, *face, t, v, *w, *r, what).c_str());
        ++failures;
      }
      continue;
    }
    // A fault of a type shows in its first failures: two printed (shrunk) per write, the
    // rest counted.
    std::vector<int> failed(writes.size(), 0);
    const std::vector<Value> values = Values(t, prng, count, face->charset);
    const size_t edges = values.size() - static_cast<size_t>(count);
    for (size_t vi = 0; vi < values.size(); ++vi) {
      const Value& v = values[vi];
      for (size_t wi = 0; wi < writes.size(); ++wi) {
        const Write& w = writes[wi];
        if (!Carries(*face, t, v, w) || failed[wi] >= 2) continue;
        // The edges with every write (or a share of them), the values at random with some.
        if (vi >= edges && wi > 1 && !prng.Chance(40)) continue;
        if (vi < edges && wi > 1 && share < 100 && !prng.Chance(share)) continue;
        // Pieces of a value are for texts and bytes; any other value comes whole.
        const Read* pick = &kReads[prng.Below(sizeof kReads / sizeof kReads[0])];
        if (pick->path == ReadPath::GetPieces && !IsTextKind(t.kind) && !IsBinaryKind(t.kind))
          pick = &kReads[0];
        const Read& r = *pick;
        std::string what = run.Run(table, t, v, w, r, prng);
        if (what.empty()) continue;
        ++failures;
        if (++failed[wi] == 2) std::printf("(the next failures of %s with write %s are not run)\n", t.ddl, w.name);
        // Shrunk: the simplest write and read that still fail, then the smallest value.
        const Write* sw = &w;
        const Read* sr = &r;
        for (const Write& x : writes) {
          if (&x == &w || !Carries(*face, t, v, x)) continue;
          std::string again = run.Run(table, t, v, x, kReads[0], prng);
          if (!again.empty()) {
            sw = &x, sr = &kReads[0], what = again;
            break;
          }
          if (&x == &writes[1]) break;  // the simplest two tried
        }
        Value sv = v;
        for (int tries = 0; tries < 40;) {
          bool smaller = false;
          for (const Value& s : Shrinks(sv)) {
            if (!Carries(*face, t, s, *sw)) continue;
            ++tries;
            std::string again = run.Run(table, t, s, *sw, *sr, prng);
            if (!again.empty()) {
              sv = s, what = again, smaller = true;
              break;
            }
          }
          if (!smaller) break;
        }
        std::printf("%s\n", Line(seed, *face, t, sv, *sw, *sr, what).c_str());
      }
    }
    run.Reset();
    run.Exec("DROP TABLE " + table, nullptr);
  }
  run.Reset();
  SQLFreeStmt(run.h, SQL_DROP);
  std::printf("cases %ld failures %ld\ndone\n", run.cases, failures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
