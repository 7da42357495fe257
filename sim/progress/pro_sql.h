// pro_sql.h - the embedded-SQL runtime face's dialect: its statements rewritten into SQLite's
// (namespace vtr::sim::pro).
//
// What the driver, its catalog texts and the cursor layer send: names with "-" (also written
// "\-", a lone "\-" is a minus) emitted quoted; dates mm\/dd\/yyyy (or with "/" escaped only in
// part) outside literals become ISO literals; "..." literals are strings; DESCENDING and
// ASCENDING; recid(x) is x.rowid; can-do(pattern, value); today; the functions of the driver's
// maps (asc, chr, day, week, lc, left, index, fill, right-trim, left-trim, caps, userid, year,
// month, integer, string, decimal, dbname); a trailing FOR UPDATE is removed; a qualifier that
// is a logical name becomes the attached schema behind it. CREATE TABLE and ALTER TABLE ...
// ADD [COLUMN] map the column types: CHARACTER(n) (CHAR, VARCHAR; 8 without n) keeps within n
// by a length CHECK and compares without case; INTEGER, SMALLINT, DECIMAL(p,s) (an exact
// text, engine/decimal.h), FLOAT,
// LOGICAL (0/1 with a CHECK), DATE (ISO text), RECID. Unqualified CREATE TABLE and CREATE
// INDEX go to the default schema. ALTER TABLE ... ALTER COLUMN and statements other than
// SELECT, INSERT, UPDATE, DELETE, CREATE, DROP and ALTER are refused.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr::sim::pro {

enum class StmtKind : uint8_t { Select, Insert, Update, Delete, Ddl };

// A top-level select item whose type the text tells.
struct ItemHint {
  int16_t type = 0;  // 0 unknown, else a descriptor type code
  int32_t length = 0;
  // MAX, MIN, SUM or AVG of a plain column: the aggregate and the column (upper case).
  std::string aggregate, column;
};

struct Rewritten {
  std::string sql;
  StmtKind kind = StmtKind::Select;
  bool insertSelect = false;  // INSERT ... SELECT
  std::vector<ItemHint> items;  // of a SELECT
  std::string from, fromSchema;  // a SELECT's first table (upper case) and its attached schema
  std::vector<std::string> tables;  // names the statement creates or changes (upper case)
  // An ALTER TABLE of checked names and literals only: SQLite's ALTER reads and rewrites its
  // own schema as it works, which the client guards refuse, so it runs as the face's text.
  bool internal = false;
  // INSERT and UPDATE: the target table and the columns given a string literal TRUE or FALSE
  // (for an INSERT without a column list, "#<n>" for the n-th value from 0). The runtime
  // refuses the statement (223) when one of them is a LOGICAL column, as the product's
  // compiler does.
  std::string target;
  std::vector<std::string> logicalTexts;
  // CREATE TABLE, ALTER TABLE ADD: the DATE columns (of the table tables names), whose writes
  // the runtime normalises to the stored text.
  std::vector<std::string> dateColumns;
  // CREATE TABLE, ALTER TABLE ADD: the DECIMAL columns and their "precision, scale", whose
  // writes the runtime stores as exact texts (engine/decimal.h).
  std::vector<std::pair<std::string, std::string>> decimalColumns;
  std::string schema;  // CREATE TABLE, ALTER TABLE: the attached schema of the table
  std::string droppedColumn;  // ALTER TABLE DROP
};

// The prefix of the CHECK constraints that stand for the product's refusals (engine/messages.h).
inline constexpr const char* kCheckPrefix = "PRO_";

struct SqlError {
  int number = 0;  // the product's message number
  std::string text;
};

// aliases: logical name (upper case) -> attached schema; defaultSchema for CREATE.
bool Rewrite(std::string_view text, const std::map<std::string, std::string>& aliases,
             const std::string& defaultSchema, Rewritten& out, SqlError& err);

// The fuzz entry: any text is rewritten or refused with a number; false on a broken rule.
bool FuzzRewrite(const uint8_t* data, size_t size);

}  // namespace vtr::sim::pro
