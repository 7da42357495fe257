// road_direct_app.cpp - the differential application of the road: one table of cases (a
// column type, a value written as a literal or bound as a parameter, the C type it is read
// into and the way it is read), each run through the tiers (libvtrodbc -> vtrbroker ->
// odbc_agent -> the data source's driver) and on the data source's own driver, with the
// answers compared. The direct driver's answer decides, except in the cases that name the
// answer ODBC 2.x's own tables give (their reason says why the direct driver's is not it).
// Seeded cases follow the table: generated integers and doubles, the same on every run.
//
// Then the generated comparison (road_direct_gen.h) of COUNT cases from FIRST of SEED.
//
// Usage: road_direct_app {sqlite|pg} ROAD-CONNECT DIRECT-CONNECT [SEED FIRST COUNT
// REPRODUCE]. Prints "case NAME ANSWER" for each case, "mismatch NAME tiers=...
// decider=..." for one the tiers answer otherwise (a generated one ends with the
// REPRODUCE command and the seed and case that reproduce it), and "done" at the end
// (status 0); status 2 on a failure it cannot go on from. With a SEED only the generated
// cases run.
#include <sql.h>
#include <sqlext.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "odbc_app_session.h"
#include "road_direct_gen.h"

namespace {

enum class Read { kGetData, kBindCol, kDescribe, kName };

// A column name of 100 characters: through the tiers as on the direct driver (whole on
// SQLite, PostgreSQL's first 63).
const std::string kLongName = "c" + std::string(99, 'n');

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
  const std::string select =
      c.read == Read::kName ? "SELECT v AS " + kLongName + " FROM dt" : "SELECT v FROM dt";
  Must(SQLExecDirect(s, (SQLCHAR*)select.c_str(), SQL_NTS), SQL_HANDLE_STMT, s, "select");
  std::string answer;
  if (c.read == Read::kName) {
    SQLCHAR name[300] = {};
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN precision = 0;
    SQLRETURN rc = SQLDescribeCol(s, 1, name, sizeof name, &nameLength, &type, &precision,
                                  &scale, &nullable);
    SQLFreeStmt(s, SQL_DROP);
    return "rc=" + std::to_string(rc) + " length=" + std::to_string(nameLength) + " " +
           reinterpret_cast<char*>(name);
  }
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
    {"long-column-name", "both", "INTEGER", "1", SQL_C_CHAR, Read::kName},
    // A type outside ODBC 2.x travels as its text, never as NULL.
    {"pg-uuid-as-text", "pg", "UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", SQL_C_CHAR,
     Read::kGetData},
    {"pg-uuid-described", "pg", "UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", SQL_C_CHAR,
     Read::kDescribe, "type=12 precision=37 scale=0 display=37",
     "a type outside ODBC 2.x (SQL_GUID) is described as the VARCHAR it travels as"},
    {"pg-double-digits", "pg", "FLOAT8", "-0.5317586770103255", SQL_C_DOUBLE, Read::kBindCol},
    {"pg-timestamp-fraction", "pg", "TIMESTAMP", "'1999-12-31 00:00:01.398758'",
     SQL_C_TIMESTAMP, Read::kGetData},
    // A year past 9999: the driver's text of it is all zeros, its timestamp today's date.
    {"pg-timestamp-year-10000-as-text", "pg", "TIMESTAMP", "'10000-01-01'::timestamp",
     SQL_C_CHAR, Read::kGetData},
    {"pg-timestamp-year-10000", "pg", "TIMESTAMP", "'10000-01-01'::timestamp", SQL_C_TIMESTAMP,
     Read::kGetData, "rc=-1 22008",
     "ODBC 2.x: a value that is no timestamp answers 22008; the driver gives today's date"},
    {"pg-timestamp-year-10000-bound", "pg", "TIMESTAMP", "'10000-01-01 12:00:00.5'::timestamp",
     SQL_C_TIMESTAMP, Read::kBindCol, "rc=1 01S01",
     "ODBC 2.x: a value that is no timestamp does not convert (22008); the driver manager "
     "passes SQLFetch on as SQLExtendedFetch of one row, where it is the row's error (01S01); "
     "the driver gives today's date"},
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


// Parameters bound with another SQL type than their column's, run by SQLPrepare and
// SQLExecute ("prepared") and by SQLExecDirect ("direct"): each reaches the data source's
// driver with the C type, SQL type, precision and scale the application bound. The wire
// does not tell the two ways apart (the client prepares and then executes for both), and
// the PostgreSQL driver converts them differently: by SQLExecDirect it sends the value as
// the bound SQL type, by SQLPrepare as a value whose type the server infers from the
// statement. The tiers run what the application bound as the bound SQL type, as ODBC 2.x
// has it; where the prepared way answers otherwise directly, the case names the answer and
// why.
struct ParamCase {
  const char* name;
  const char* db;
  const char* ddl;    // the columns of pt
  const char* setup;  // an INSERT run first, or null
  const char* sql;    // the statement with its marker
  SQLSMALLINT paramC;
  SQLSMALLINT paramSql;
  const char* value;     // as text for the C type (a time as hh:mm:ss)
  const char* stored;    // a SELECT of what the statement stored, or null
  const char* prepared;  // the prepared way's answer where ODBC 2.x decides, or null
  const char* why;
};

constexpr ParamCase kParamCases[] = {
    {"pg-long-as-tinyint-into-boolean", "pg", "b BOOLEAN", nullptr,
     "INSERT INTO pt (b) VALUES (?)", SQL_C_SLONG, SQL_TINYINT, "0", "SELECT b FROM pt",
     "rc=-1", "ODBC 2.x: the value is a TINYINT, which PostgreSQL does not assign to a boolean"},
    {"pg-double-as-tinyint-into-numeric", "pg", "n NUMERIC(10,4)", nullptr,
     "INSERT INTO pt (n) VALUES (?)", SQL_C_DOUBLE, SQL_TINYINT, "0.92", "SELECT n FROM pt",
     "rc=-1",
     "ODBC 2.x: the value is a TINYINT (its fraction cut); the driver sends the double's digits "
     "as a smallint's text, which the server refuses, as it does by SQLExecDirect"},
    {"pg-time-as-timestamp-compared-with-time", "pg", "t TIME", "INSERT INTO pt VALUES ('12:34:56')",
     "SELECT t FROM pt WHERE t = ?", SQL_C_TIME, SQL_TIMESTAMP, "12:34:56", nullptr, "rc=-1",
     "ODBC 2.x: the value is a TIMESTAMP (today at that time), which PostgreSQL does not "
     "compare with a time"},
    {"pg-text-as-real-into-integer", "pg", "i INTEGER", nullptr, "INSERT INTO pt (i) VALUES (?)",
     SQL_C_CHAR, SQL_REAL, "-2147483649", "SELECT i FROM pt", "rc=0 stored=[-2147483648]",
     "ODBC 2.x: the value is a REAL, -2147483648 to its precision, which fits the column"},
    {"pg-text-as-integer-compared-with-text", "pg", "t VARCHAR(5)", nullptr,
     "SELECT '555' > ?", SQL_C_CHAR, SQL_INTEGER, "6", nullptr, "rc=0 value=[1]",
     "ODBC 2.x: the value is an INTEGER, so the comparison is of numbers"},
    {"long-as-integer", "both", "i INTEGER", nullptr, "INSERT INTO pt (i) VALUES (?)",
     SQL_C_SLONG, SQL_INTEGER, "-2147483648", "SELECT i FROM pt", nullptr, nullptr},
    {"sqlite-long-as-tinyint", "sqlite", "b BOOLEAN", nullptr, "INSERT INTO pt (b) VALUES (?)",
     SQL_C_SLONG, SQL_TINYINT, "0", "SELECT b FROM pt", nullptr, nullptr},
    {"sqlite-time-as-timestamp", "sqlite", "t TIME", "INSERT INTO pt VALUES ('12:34:56')",
     "SELECT t FROM pt WHERE t = ?", SQL_C_TIME, SQL_TIMESTAMP, "12:34:56", nullptr, nullptr,
     nullptr},
};

// Runs a parameter case one way; its answer: rc, a fetched value, the stored value. A
// refusal's SQLSTATE is printed but not compared: the tiers answer in ODBC 2.x's states
// (37000 for PostgreSQL's class 42, S1000 for another), where the direct driver hands its
// server's own state through.
std::string RunParam(Session& db, const ParamCase& c, bool direct) {
  db.Try("DROP TABLE pt");
  db.Exec(std::string("CREATE TABLE pt (") + c.ddl + ")");
  if (c.setup != nullptr) db.Exec(c.setup);
  SQLHSTMT s = db.Stmt();
  SQLINTEGER l = 0;
  double d = 0;
  SQL_TIME_STRUCT t{};
  SQLLEN ind = SQL_NTS;
  void* value = (void*)c.value;
  if (c.paramC == SQL_C_SLONG) {
    l = static_cast<SQLINTEGER>(std::strtol(c.value, nullptr, 10));
    value = &l;
    ind = sizeof l;
  } else if (c.paramC == SQL_C_DOUBLE) {
    d = std::strtod(c.value, nullptr);
    value = &d;
    ind = sizeof d;
  } else if (c.paramC == SQL_C_TIME) {
    unsigned h = 0, m = 0, sec = 0;
    std::sscanf(c.value, "%u:%u:%u", &h, &m, &sec);
    t = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m),
         static_cast<SQLUSMALLINT>(sec)};
    value = &t;
    ind = sizeof t;
  }
  SQLRETURN rc;
  if (direct) {
    Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, c.paramC, c.paramSql, 0, 0, value, 0, &ind),
         SQL_HANDLE_STMT, s, "bind");
    rc = SQLExecDirect(s, (SQLCHAR*)c.sql, SQL_NTS);
  } else {
    Must(SQLPrepare(s, (SQLCHAR*)c.sql, SQL_NTS), SQL_HANDLE_STMT, s, "prepare");
    Must(SQLBindParameter(s, 1, SQL_PARAM_INPUT, c.paramC, c.paramSql, 0, 0, value, 0, &ind),
         SQL_HANDLE_STMT, s, "bind");
    rc = SQLExecute(s);
  }
  std::string answer = "rc=" + std::to_string(rc);
  if (rc == SQL_SUCCESS_WITH_INFO) answer += " " + State(s);
  if (!SQL_SUCCEEDED(rc)) std::printf("refused %s %s\n", c.name, State(s).c_str());
  if (SQL_SUCCEEDED(rc) && std::strncmp(c.sql, "SELECT", 6) == 0) {
    char text[64] = {};
    SQLLEN got = 0;
    SQLRETURN f = SQLFetch(s);
    if (SQL_SUCCEEDED(f)) SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &got);
    answer += SQL_SUCCEEDED(f) ? std::string(" value=[") + text + "]" : " no row";
  }
  SQLFreeStmt(s, SQL_DROP);
  if (SQL_SUCCEEDED(rc) && c.stored != nullptr) {
    s = db.Stmt();
    Must(SQLExecDirect(s, (SQLCHAR*)c.stored, SQL_NTS), SQL_HANDLE_STMT, s, "stored");
    char text[64] = {};
    SQLLEN got = 0;
    if (SQL_SUCCEEDED(SQLFetch(s))) SQLGetData(s, 1, SQL_C_CHAR, text, sizeof text, &got);
    answer += std::string(" stored=[") + text + "]";
    SQLFreeStmt(s, SQL_DROP);
  }
  return answer;
}

void CompareParams(Session& road, Session& direct, const std::string& db) {
  for (const ParamCase& c : kParamCases) {
    if (std::strcmp(c.db, "both") != 0 && db != c.db) continue;
    for (bool execDirect : {true, false}) {
      const std::string name = std::string(c.name) + (execDirect ? "-direct" : "-prepared");
      const std::string tiers = RunParam(road, c, execDirect);
      const std::string own = RunParam(direct, c, execDirect);
      std::printf("case %s tiers=[%s] direct=[%s]\n", name.c_str(), tiers.c_str(), own.c_str());
      if (!execDirect && c.prepared != nullptr) {
        if (tiers.rfind(c.prepared, 0) != 0)
          std::printf("mismatch %s tiers=[%s] odbc2=[%s] (%s)\n", name.c_str(), tiers.c_str(),
                      c.prepared, c.why);
      } else if (tiers != own) {
        std::printf("mismatch %s tiers=[%s] direct=[%s]\n", name.c_str(), tiers.c_str(),
                    own.c_str());
      }
    }
  }
  road.Try("DROP TABLE pt");
  direct.Try("DROP TABLE pt");
}

// The catalog functions with each argument ODBC lets be absent given as NULL and as '': the
// data source reads the two apart (an empty pattern matches nothing), through the tiers as
// directly. The answer: rc, the rows and those that name the table ct.
struct CatalogCall {
  const char* name;
  SQLRETURN (*call)(SQLHSTMT, SQLCHAR* v, SQLSMALLINT n);
  // The answer ODBC 2.x gives where the direct one is not it, and why.
  const char* odbc2 = nullptr;
  const char* why = nullptr;
};

SQLCHAR* Ct() {
  return (SQLCHAR*)"ct";
}

constexpr CatalogCall kCatalogCalls[] = {
    {"tables", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLTables(s, v, n, v, n, Ct(), SQL_NTS, v, n);
     }},
    {"tables-name", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLTables(s, nullptr, 0, nullptr, 0, v, n, nullptr, 0);
     }},
    {"columns", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLColumns(s, v, n, v, n, Ct(), SQL_NTS, v, n);
     }},
    {"columns-table", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLColumns(s, nullptr, 0, nullptr, 0, v, n, (SQLCHAR*)"k", SQL_NTS);
     }},
    {"primarykeys", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLPrimaryKeys(s, v, n, v, n, Ct(), SQL_NTS);
     }},
    {"statistics", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLStatistics(s, v, n, v, n, Ct(), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
     }},
    {"specialcolumns", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLSpecialColumns(s, SQL_BEST_ROWID, v, n, v, n, Ct(), SQL_NTS, SQL_SCOPE_CURROW,
                                SQL_NULLABLE);
     }},
    {"foreignkeys", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLForeignKeys(s, v, n, v, n, Ct(), SQL_NTS, v, n, v, n, v, n);
     }},
    {"procedures", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLProcedures(s, v, n, v, n, v, n);
     }},
    {"procedurecolumns", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLProcedureColumns(s, v, n, v, n, v, n, v, n);
     }},
    {"tableprivileges", [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLTablePrivileges(s, v, n, v, n, Ct(), SQL_NTS);
     }},
    {"columnprivileges",
     [](SQLHSTMT s, SQLCHAR* v, SQLSMALLINT n) {
       return SQLColumnPrivileges(s, v, n, v, n, Ct(), SQL_NTS, v, n);
     },
     "rc=-1 S1C00",
     "the data source's driver lacks the function, so the driver manager answers IM001; "
     "libvtrodbc has it and answers that the data source cannot (S1C00)"},
};

std::string RunCatalog(Session& db, const CatalogCall& c, bool empty) {
  SQLHSTMT s = db.Stmt();
  // An empty text zero-terminated: the wire carries a text, not the length it was given
  // with, and the PostgreSQL driver's SQLProcedures alone reads a zero length as absent.
  SQLRETURN rc = empty ? c.call(s, (SQLCHAR*)"", SQL_NTS) : c.call(s, nullptr, 0);
  std::string answer = "rc=" + std::to_string(rc) + " " + (rc == SQL_SUCCESS ? "-" : State(s));
  if (SQL_SUCCEEDED(rc)) {
    int rows = 0, ct = 0;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
      ++rows;
      char name[128] = {};
      SQLLEN got = 0;
      if (SQL_SUCCEEDED(SQLGetData(s, 3, SQL_C_CHAR, name, sizeof name, &got)) &&
          std::strcmp(name, "ct") == 0)
        ++ct;
    }
    answer += " rows=" + std::to_string(rows) + " ct=" + std::to_string(ct);
  }
  SQLFreeStmt(s, SQL_DROP);
  return answer;
}

void CompareCatalogs(Session& road, Session& direct) {
  for (Session* db : {&road, &direct}) {
    db->Try("DROP TABLE ct");
    db->Exec("CREATE TABLE ct (k INTEGER PRIMARY KEY, a VARCHAR(5))");
  }
  for (const CatalogCall& c : kCatalogCalls) {
    for (bool empty : {false, true}) {
      const std::string name = std::string("catalog-") + c.name + (empty ? "-empty" : "-null");
      const std::string tiers = RunCatalog(road, c, empty);
      const std::string own = RunCatalog(direct, c, empty);
      std::printf("case %s tiers=[%s] direct=[%s]\n", name.c_str(), tiers.c_str(), own.c_str());
      if (c.odbc2 != nullptr) {
        if (tiers != c.odbc2)
          std::printf("mismatch %s tiers=[%s] odbc2=[%s] (%s)\n", name.c_str(), tiers.c_str(),
                      c.odbc2, c.why);
      } else if (tiers != own) {
        std::printf("mismatch %s tiers=[%s] direct=[%s]\n", name.c_str(), tiers.c_str(),
                    own.c_str());
      }
    }
  }
  road.Try("DROP TABLE ct");
  direct.Try("DROP TABLE ct");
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
  if (argc != 4 && argc != 8) {
    std::fprintf(stderr,
                 "usage: road_direct_app {sqlite|pg} ROAD-CONNECT DIRECT-CONNECT "
                 "[SEED FIRST COUNT REPRODUCE]\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string db = argv[1];
  Session road(argv[2], 2);
  Session direct(argv[3], 2);
  if (argc == 8) {
    const uint64_t seed = std::strtoull(argv[4], nullptr, 10);
    const int first = std::atoi(argv[5]);
    const int count = std::atoi(argv[6]);
    const int mismatches = roaddirect::GeneratedCompare(road, direct, db, seed, first, count, argv[7]);
    std::printf("generated %d cases from %d of seed %" PRIu64 ": %d mismatches\ndone\n", count,
                first, seed, mismatches);
    return 0;
  }
  for (const Case& c : kCases) {
    if (std::strcmp(c.db, "both") != 0 && db != c.db) continue;
    Compare(road, direct, c.name, c);
  }
  CompareParams(road, direct, db);
  CompareCatalogs(road, direct);
  Seeded(road, direct, db == "pg");
  road.Try("DROP TABLE dt");
  std::printf("done\n");
  return 0;
}
