// ifx_sql.h - the runtime face's statement rewriter (namespace vtr::sim::ifx).
//
// Client text is the product's SQL, as the driver, its catalog templates and the cursor layer
// send it; what reaches SQLite is the rewrite below, one statement only (a tail after ";" is
// -201). Only these forms are rewritten:
//   "..." is a literal; {...} is a comment; owner prefixes ("informix".t, joe.t) are dropped
//   in table positions; x[a,b] becomes substring(x, a, b - a + 1); the member parentheses of
//   (SELECT ...) UNION (SELECT ...) go; HAVING without GROUP BY and WHERE becomes WHERE;
//   SELECT UNIQUE is DISTINCT; DATETIME(...) q TO q literals become their canonical text;
//   today, current [q TO q], user, extend(x, q TO q), weekday, day, month, year, logn, log10,
//   pow, trunc, round, mod, length become the face's functions; a closing FOR UPDATE [OF ...]
//   is removed; FROM a, OUTER b WHERE ... becomes FROM a LEFT JOIN b ON the top-level
//   conjuncts naming b (a top-level OR naming b, OUTER (...), a second OUTER and OUTER in a
//   subquery are refused with -201, never guessed).
// DDL: names lower-cased; CHAR(n) is stored COLLATE RTRIM; DECIMAL(p,s) is an exact text of
// up to p digits (engine/decimal.h); a floating DECIMAL(p) and MONEY get a CHECK (IFX_1226)
// that refuses a value of more significant digits than p or than SQLite keeps (so does a number
// literal of more than SQLite keeps, anywhere but as a value stored into a DECIMAL(p,s)
// column, which keeps all its digits); an
// INTEGER PRIMARY KEY is stored as INT (never a rowid alias); the product's storage clauses
// (IN dbspace, EXTENT SIZE, NEXT SIZE, LOCK MODE) and Informix-style trailing CONSTRAINT names
// are dropped; WITHOUT ROWID is refused. ALTER TABLE ADD and DROP of columns (the forms the driver
// announces) write each added column as CREATE TABLE does, one SQLite statement per column.
// Statements the face carries out itself, never sent to SQLite: BEGIN/COMMIT/ROLLBACK WORK,
// SET LOCK MODE TO [NOT] WAIT [n], SET ISOLATION, EXECUTE PROCEDURE, GRANT and REVOKE (kept in
// the face's side table), CREATE DATABASE (EXECUTE IMMEDIATE only). DATABASE and CLOSE
// DATABASE are refused here (-201): they are calls of their own.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decimal.h"
#include "engine/rewrite.h"
#include "engine/value.h"
#include "informix/ifx_types.h"

namespace vtr::sim::ifx {

enum class Kind {
  Query, Insert, Update, Delete, CreateTable, DropTable, Ddl, Begin, Commit, Rollback,
  LockMode, Isolation, ExecProc, Grant, CreateDatabase,
};

// DESCRIBE's statement types.
enum : int {
  kStQuery = 0, kStUpdate = 4, kStDelete = 5, kStInsert = 6, kStCreateDb = 12, kStCreateTable = 14,
  kStDropTable = 15, kStCreateIndex = 16, kStDropIndex = 17, kStGrant = 18, kStRevoke = 19,
  kStCreateView = 20, kStDropView = 21, kStBegin = 34, kStCommit = 35, kStRollback = 36,
  kStLockMode = 38, kStIsolation = 40, kStOther = 50, kStExecProc = 56,
};

struct SelectItem {
  std::string name;      // alias, column name, or "(expression)" / "(count(*))"
  bool column = false;   // a plain column reference
  bool hasType = false;  // type inferred from the expression
  IfxType type;
  // MIN, MAX, SUM or AVG of a plain column: the aggregate (upper case) and the column (lower
  // case), typed from the column's declared type when the statement is described.
  std::string aggregate, argument;
};

struct ProcArg {
  bool marker = false;
  std::string literal;  // the value's text
  bool number = false;
};

struct Rewritten {
  Kind kind = Kind::Query;
  int stmtType = kStQuery;
  std::string sql;
  OffsetMap map;
  std::vector<SelectItem> items;
  std::vector<std::string> fromTables;  // a query's tables after FROM (lower case)
  bool star = false;
  int markers = 0;
  bool catalog = false;                   // names a system catalog table
  std::vector<std::string> orderColumns;  // plain columns of a closing ORDER BY
  // INSERT and UPDATE: the column each marker stores into, by marker order ("" unknown, "#n"
  // the n-th column of the table when the INSERT names none).
  std::vector<std::string> markerColumns;
  // INSERT and UPDATE: each number literal stored as a whole value, its column named as above
  // and its place in the client's text (a sign included).
  struct Literal {
    std::string column;
    size_t pos = 0, len = 0;
  };
  std::vector<Literal> literalColumns;
  // CREATE TABLE: the table and its SERIAL column (empty: none); DROP TABLE, INSERT: the table.
  std::string table, serialColumn;
  // CREATE TABLE, ALTER TABLE ADD: the DATE columns, whose writes the face normalises to the
  // stored text; ALTER TABLE DROP: the columns dropped.
  std::vector<std::string> dateColumns, droppedColumns;
  // CREATE TABLE, ALTER TABLE ADD: the fixed-point DECIMAL columns and their "precision, scale",
  // kept as exact texts (engine/decimal.h) by a normaliser of their own.
  std::vector<std::pair<std::string, std::string>> decimalColumns;
  std::vector<std::pair<std::string, std::string>> dateTimeColumns;  // with the qualifier
  // ALTER TABLE: one SQLite statement per column added or dropped, run in order (sql is the first).
  std::vector<std::string> alterSteps;
  // SET LOCK MODE: -2 NOT WAIT, -1 WAIT without limit, else seconds.
  int lockWait = -2;
  // EXECUTE PROCEDURE.
  std::string proc;
  std::vector<ProcArg> args;
  // GRANT / REVOKE: the letters of the rights (s u i d a x r), the grantee, grantable.
  std::string rights, grantee;
  bool revoke = false, grantable = false;
  // CREATE DATABASE: name, WITH LOG, MODE ANSI.
  std::string database;
  bool withLog = false, ansi = false;
};

struct SqlError {
  int number = -201;
  size_t offset = 0;
  std::string detail;  // the error parameter (sqlerrm)
};

struct RewriteOptions {
  bool immediate = false;  // EXECUTE IMMEDIATE: CREATE DATABASE allowed
};

bool Rewrite(std::string_view sql, const RewriteOptions& opt, Rewritten& out, SqlError& err);

// Significant digits of a number's text (from the first to the last nonzero digit; the
// exponent not counted); 0 for a text that is not a number.
int SignificantDigits(std::string_view number);
// SQLite keeps a number of this many significant digits exactly; a decimal of more is refused.
inline constexpr int kMaxExactDigits = 15;
// The number texts the face reads: any number of digits, an exponent of at most 400.
inline constexpr DecimalTextBounds kDecimalTextBounds{SIZE_MAX, 400};
// A number's text rounded half away from zero to scale decimals, written with exactly that many
// ("1.005" at 2 is "1.01", "-9.996" "-10.00", "1.5e2" at 1 "150.0"); false when the text is not
// a plain number (an exponent beyond 400 included). The engine's rounding (engine/decimal.h)
// within the face's bounds.
inline bool RoundDecimalText(std::string_view number, int scale, std::string& out) {
  return vtr::sim::RoundDecimalText(number, scale, out, kDecimalTextBounds);
}
// The value a DECIMAL or MONEY column of type t stores for a number's text, rounded to its scale
// (text receives the rounded text): 0; 1 when the text is not a number (the column's check
// refuses it); -1226 when the rounded value needs more digits before the point than the column
// has, or more significant digits than SQLite keeps (a floating decimal: more than p).
// exact: the column keeps an exact text (engine/decimal.h), which out then is, of any digits.
int DecimalToStore(std::string_view number, const IfxType& t, std::string& text, Value& out,
                   bool exact = false);

// The whole of one fuzz input, as a client's text and as EXECUTE IMMEDIATE's: the rewriter
// must answer a text or a negative number with an offset inside the input, never crash; false
// when an answer breaks that. The shared sim fuzz target's selector row for this face calls it.
bool FuzzRewrite(const uint8_t* data, size_t size);

}  // namespace vtr::sim::ifx
