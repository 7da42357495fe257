// ing_sql.h - the OpenIngres face's statement rewriter (namespace vtr::sim::ing).
//
// Client text is the product's SQL as the driver, its catalog templates and the cursor layer
// send it; what reaches SQLite is the rewrite below, one statement only. Only these forms are
// rewritten, everything else is passed as written:
//   "..." are names (the core's lexer); a closing " for readonly " or FOR UPDATE [OF ...] is
//   removed; the parentheses around the members of (SELECT ...) UNION [ALL] (SELECT ...) are
//   removed; "system_use + table_type" (the catalog's type code) becomes a concatenation
//   ("+" between other texts stays SQLite's "+", which answers a number); COMMIT [WORK] and
//   ROLLBACK [WORK] are the face's transaction ends; GRANT is kept for iipermits;
//   EXECUTE PROCEDURE name [(args)] runs a procedure of the registry; left( and right( call
//   the face's functions (SQLite reads the words as join keywords).
// DDL: WITH NULL, WITH DEFAULT and NOT DEFAULT are dropped; the DATE columns of a CREATE
// TABLE are named so that the face normalises what is stored in them, its DECIMAL(p,s)
// columns (p at most 31) become exact texts with a normaliser of their own, its BYTE(n) and
// BYTE VARYING(n) columns (n 1 to 2000) bytes of at most n with one; a column type the server
// does not offer (TIME, TIMESTAMP, any other word) is refused (-30140); WITHOUT ROWID is
// refused. The product's functions (dbmsinfo, date, date_part, ...) are SQL functions of the
// face's sessions, not rewrites.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr::sim::ing {

// The prefix of the CHECK constraints that stand for the face's own refusals (engine/messages.h).
inline constexpr const char* kCheckPrefix = "ING_";

enum class Kind { Query, Change, CreateTable, Ddl, Commit, Rollback, Grant, ExecProc };

// What the describe of a select-list item can tell without running it.
enum class ItemType { Unknown, Integer1, Integer2, Integer4, Integer8, Float8, Text, Null };

struct ProcArg {
  bool marker = false;
  std::string literal;  // a literal's SQL text
};

struct Rewritten {
  Kind kind = Kind::Query;
  std::string sql;
  int markers = 0;
  std::vector<ItemType> items;  // top-level select-list items of a query, in order
  // Per item: MIN, MAX, SUM or AVG of a plain column, the aggregate (upper case) and the
  // column; empty for any other item. The tables of the first FROM (their names' text).
  std::vector<std::pair<std::string, std::string>> aggregates;
  std::vector<std::string> fromTables;
  // CREATE TABLE: the table, its DATE columns, and its DECIMAL columns with their
  // "precision, scale" (stored as exact texts, engine/decimal.h).
  std::string table;
  std::vector<std::string> dateColumns;
  std::vector<std::pair<std::string, std::string>> decimalColumns;
  // Its BYTE and BYTE VARYING columns with their "size, fixed" (1 for BYTE).
  std::vector<std::pair<std::string, std::string>> byteColumns;
  // GRANT: the object, the grantees and the text kept for iipermits.
  std::string object;
  std::vector<std::string> grantees;
  std::string grantText;
  // EXECUTE PROCEDURE.
  std::string proc;
  std::vector<ProcArg> args;
};

struct SqlError {
  int number = -30130;
  size_t offset = 0;
  std::string text;
};

bool Rewrite(std::string_view sql, Rewritten& out, SqlError& err);

// A text of the form 'yyyy_mm_dd[ hh:mm:ss]' (or with "-" or "/") as the stored date text
// 'YYYY-MM-DD[ HH:MM:SS]' (midnight as the date alone); false when it is not a valid date.
bool NormaliseDateText(std::string_view text, std::string& out);

// The whole of one fuzz input: rewritten or refused with an offset inside it, never a crash;
// false when an answer breaks that (the shared sim fuzz target's row for this face).
bool FuzzRewrite(const uint8_t* data, size_t size);

}  // namespace vtr::sim::ing
