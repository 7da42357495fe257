// road_direct_app.cpp - the differential application of the road: one table of cases (a
// column type, a value written as a literal or bound as a parameter, the C type it is read
// into and the way it is read), each run through the tiers (libvtrodbc -> vtrbroker ->
// odbc_agent -> the data source's driver) and on the data source's own driver, with the
// answers compared. The direct driver's answer decides, except in the cases that name the
// answer ODBC 2.x's own tables give (their reason says why the direct driver's is not it).
// Seeded cases follow the table: generated integers and doubles, the same on every run.
//
// Usage: road_direct_app {sqlite|pg} ROAD-CONNECT DIRECT-CONNECT. Prints "case NAME ANSWER"
// for each case, "mismatch NAME tiers=... decider=..." for one the tiers answer otherwise,
// and "done" at the end (status 0); status 2 on a failure it cannot go on from.
#include <sql.h>
#include <sqlext.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "odbc_app_session.h"

namespace {

enum class Read { kGetData, kBindCol, kDescribe };

struct Case {
  const char* name;
  const char* db;       // "sqlite", "pg" or "both"
  const char* ddl;      // the column's type
  const char* literal;  // the value as SQL text, or null when it is bound
  SQLSMALLINT cType;    // the C type of the read (or of the bound value)
  Read read;
  // The answer ODBC 2.x's tables give where the direct driver's is not it; null: the direct
  // driver decides.
  const char* odbc2 = nullptr;
  const char* why = nullptr;
  // A bound value: its C type, SQL type and the value (as text for the C type).
  SQLSMALLINT paramC = 0;
  SQLSMALLINT paramSql = 0;
  const char* param = nullptr;
};

// The first SQLSTATE of a statement, or "-".
std::string State(SQLHSTMT s) {
  std::string state = "-";
  EachDiag(SQL_HANDLE_STMT, s, [&](const char* st, const char*) {
    if (state == "-") state = st;
  });
  return state;
}

// A value read into cType, as text; ind the indicator the call gave.
std::string Render(SQLSMALLINT cType, const void* v, SQLLEN ind) {
  if (ind == SQL_NULL_DATA) return "NULL";
  char b[128];
  switch (cType) {
    case SQL_C_SLONG:
      std::snprintf(b, sizeof b, "%d", *static_cast<const SQLINTEGER*>(v));
      return b;
    case SQL_C_DOUBLE:
      std::snprintf(b, sizeof b, "%.17g", *static_cast<const double*>(v));
      return b;
    case SQL_C_TIMESTAMP: {
      const auto* t = static_cast<const SQL_TIMESTAMP_STRUCT*>(v);
      std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%09u", t->year, t->month, t->day,
                    t->hour, t->minute, t->second, static_cast<unsigned>(t->fraction));
      return b;
    }
    default:
      return std::string(static_cast<const char*>(v)) + " len=" + std::to_string(ind);
  }
}

// Writes the case's value into a fresh table dt (v TYPE); "" or the failure's answer.
std::string Write(Session& db, const Case& c) {
  db.Try("DROP TABLE dt");
  db.Exec(std::string("CREATE TABLE dt (v ") + c.ddl + ")");
  SQLHSTMT s = db.Stmt();
  SQLRETURN rc;
  if (c.literal != nullptr) {
    const std::string sql = std::string("INSERT INTO dt VALUES (") + c.literal + ")";
    rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
  } else {
    SQLINTEGER l = 0;
    double d = 0;
    SQLLEN ind = 0;
    void* value = (void*)c.param;
    if (c.paramC == SQL_C_SLONG) {
      l = static_cast<SQLINTEGER>(std::strtol(c.param, nullptr, 10));
      value = &l;
      ind = sizeof l;
    } else if (c.paramC == SQL_C_DOUBLE) {
      d = std::strtod(c.param, nullptr);
      value = &d;
      ind = sizeof d;
    } else {
      ind = SQL_NTS;
    }
    Must(SQLPrepare(s, (SQLCHAR*)"INSERT INTO dt VALUES (?)", SQL_NTS), SQL_HANDLE_STMT, s,
         "prepare");
    Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, c.paramC, c.paramSql, 0, 0, value, 0, &ind),
         SQL_HANDLE_STMT, s, "bind");
    rc = SQLExecute(s);
  }
  std::string answer = SQL_SUCCEEDED(rc) ? "" : "write rc=" + std::to_string(rc) + " " + State(s);
  SQLFreeStmt(s, SQL_DROP);
  return answer;
}

// Reads v back as the case says.
std::string ReadBack(Session& db, const Case& c) {
  SQLHSTMT s = db.Stmt();
  Must(SQLExecDirect(s, (SQLCHAR*)"SELECT v FROM dt", SQL_NTS), SQL_HANDLE_STMT, s, "select");
  std::string answer;
  if (c.read == Read::kDescribe) {
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    SQLLEN display = 0;
    SQLDescribeCol(s, 1, name, sizeof name, &nameLength, &type, &precision, &scale, &nullable);
    SQLColAttributes(s, 1, SQL_COLUMN_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
    answer = "type=" + std::to_string(type) + " precision=" + std::to_string(precision) +
             " scale=" + std::to_string(scale) + " display=" + std::to_string(display);
    SQLFreeStmt(s, SQL_DROP);
    return answer;
  }
  alignas(8) unsigned char value[256] = {};
  SQLLEN ind = 0;
  SQLRETURN rc;
  if (c.read == Read::kBindCol) {
    SQLBindCol(s, 1, c.cType, value, sizeof value, &ind);
    rc = SQLFetch(s);
  } else {
    Must(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
    rc = SQLGetData(s, 1, c.cType, value, sizeof value, &ind);
  }
  answer = "rc=" + std::to_string(rc) + " " + (rc == SQL_SUCCESS ? "-" : State(s));
  if (SQL_SUCCEEDED(rc)) answer += " " + Render(c.cType, value, ind);
  SQLFreeStmt(s, SQL_DROP);
  return answer;
}

std::string Run(Session& db, const Case& c) {
  std::string w = Write(db, c);
  return w.empty() ? ReadBack(db, c) : w;
}

constexpr Case kCases[] = {
    // SQLite keeps any value in any column: each reaches the application as it is stored.
    {"sqlite-int64-min-in-integer", "sqlite", "INTEGER", "-9223372036854775808", SQL_C_CHAR,
     Read::kGetData},
    {"sqlite-text-in-integer", "sqlite", "INTEGER", "'abc'", SQL_C_CHAR, Read::kGetData},
    {"sqlite-time-in-timestamp", "sqlite", "TIMESTAMP", "'12:34:56'", SQL_C_CHAR,
     Read::kGetData},
    {"sqlite-fraction-in-timestamp", "sqlite", "TIMESTAMP", "'1999-12-31 00:00:01.398758'",
     SQL_C_TIMESTAMP, Read::kBindCol},
    {"sqlite-double-max-as-text", "sqlite", "DOUBLE", "1.7976931348623157e308", SQL_C_CHAR,
     Read::kGetData},
    {"sqlite-integer-as-long", "sqlite", "INTEGER", "-2147483648", SQL_C_SLONG, Read::kBindCol},
    {"sqlite-real-as-double", "sqlite", "REAL", "0.25", SQL_C_DOUBLE, Read::kGetData},
    // The SQLite driver answers 0 with success for a text that is no number.
    {"sqlite-text-in-integer-as-long", "sqlite", "INTEGER", "'abc'", SQL_C_SLONG,
     Read::kGetData, "rc=-1 22005",
     "ODBC 2.x: a character value that is not a numeric literal answers 22005, not 0"},
    // Descriptions: the fixed-size numbers have ODBC 2.x's precision and display size.
    {"sqlite-smallint-described", "sqlite", "SMALLINT", "1", SQL_C_CHAR, Read::kDescribe,
     "type=5 precision=5 scale=0 display=6", "ODBC 2.x: SMALLINT has precision 5, display 6"},
    {"sqlite-long-text-described", "sqlite", "TEXT", "'x'", SQL_C_CHAR, Read::kDescribe},
    {"pg-smallint-described", "pg", "SMALLINT", "1", SQL_C_CHAR, Read::kDescribe},
    {"pg-double-described", "pg", "FLOAT8", "1", SQL_C_CHAR, Read::kDescribe,
     "type=6 precision=15 scale=0 display=22",
     "ODBC 2.x: FLOAT has precision 15, display 22; the driver gives its own 17 and 24"},
    {"pg-integer-described", "pg", "INTEGER", "1", SQL_C_CHAR, Read::kDescribe},
    // A type outside ODBC 2.x travels as its text, never as NULL.
    {"pg-uuid-as-text", "pg", "UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", SQL_C_CHAR,
     Read::kGetData},
    {"pg-uuid-described", "pg", "UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", SQL_C_CHAR,
     Read::kDescribe, "type=12 precision=37 scale=0 display=37",
     "a type outside ODBC 2.x (SQL_GUID) is described as the VARCHAR it travels as"},
    {"pg-double-digits", "pg", "FLOAT8", "-0.5317586770103255", SQL_C_DOUBLE, Read::kBindCol},
    {"pg-timestamp-fraction", "pg", "TIMESTAMP", "'1999-12-31 00:00:01.398758'",
     SQL_C_TIMESTAMP, Read::kGetData},
    // Parameters: the value reaches the data source's driver as the application bound it.
    {"pg-param-long-into-integer", "pg", "INTEGER", nullptr, SQL_C_SLONG, Read::kGetData,
     nullptr, nullptr, SQL_C_SLONG, SQL_INTEGER, "-2147483648"},
    {"pg-param-double-into-float8", "pg", "FLOAT8", nullptr, SQL_C_DOUBLE, Read::kGetData,
     nullptr, nullptr, SQL_C_DOUBLE, SQL_DOUBLE, "-0.5317586770103255"},
    {"sqlite-param-text-into-integer", "sqlite", "INTEGER", nullptr, SQL_C_CHAR, Read::kGetData,
     nullptr, nullptr, SQL_C_CHAR, SQL_VARCHAR, "12x"},
};

// One comparison; prints its lines.
void Compare(Session& road, Session& direct, const std::string& name, const Case& c) {
  const std::string tiers = Run(road, c);
  const std::string own = Run(direct, c);
  std::printf("case %s tiers=[%s] direct=[%s]\n", name.c_str(), tiers.c_str(), own.c_str());
  if (c.odbc2 != nullptr) {
    if (tiers.rfind(c.odbc2, 0) != 0)
      std::printf("mismatch %s tiers=[%s] odbc2=[%s] (%s)\n", name.c_str(), tiers.c_str(),
                  c.odbc2, c.why);
  } else if (tiers != own) {
    std::printf("mismatch %s tiers=[%s] direct=[%s]\n", name.c_str(), tiers.c_str(),
                own.c_str());
  }
}

// Integers over the whole 64-bit range (SQLite keeps them all) and doubles of every
// magnitude, written as literals and read back as text (SQLite) or as doubles (PostgreSQL).
void Seeded(Session& road, Session& direct, bool pg) {
  std::mt19937_64 gen(81);
  char literal[64];
  for (int i = 0; i < 40; ++i) {
    const int64_t n = static_cast<int64_t>(gen()) >> (gen() % 63);
    std::snprintf(literal, sizeof literal, "%" PRId64, n);
    const Case c{"int", "both", pg ? "BIGINT" : "INTEGER", literal, SQL_C_CHAR, Read::kGetData};
    Compare(road, direct, std::string("seeded-integer-") + literal, c);
  }
  for (int i = 0; i < 40; ++i) {
    uint64_t bits = gen();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!(d == d) || d - d != 0) continue;  // NaN and infinities have no literal
    std::snprintf(literal, sizeof literal, "%.17g", d);
    const Case c{"dbl", "both", pg ? "FLOAT8" : "DOUBLE", literal,
                 static_cast<SQLSMALLINT>(pg ? SQL_C_DOUBLE : SQL_C_CHAR), Read::kGetData};
    Compare(road, direct, std::string("seeded-double-") + literal, c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: road_direct_app {sqlite|pg} ROAD-CONNECT DIRECT-CONNECT\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string db = argv[1];
  Session road(argv[2], 2);
  Session direct(argv[3], 2);
  for (const Case& c : kCases) {
    if (std::strcmp(c.db, "both") != 0 && db != c.db) continue;
    Compare(road, direct, c.name, c);
  }
  Seeded(road, direct, db == "pg");
  road.Try("DROP TABLE dt");
  std::printf("done\n");
  return 0;
}
