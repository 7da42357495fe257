// keys.h - the primary key columns of a client's CREATE TABLE (namespace vtr::sim).
//
// Every product refuses NULL in a column of a primary key, and none assigns a key the client
// did not send unless the column's type says so (SERIAL, IDENTITY). SQLite does both: it takes
// NULL into a key column, and makes an INTEGER PRIMARY KEY column (column or table constraint)
// an alias of the rowid, which fills a NULL or a left-out key with the next row number.
// KeyedTable rewrites the SQLite text of a CREATE TABLE so that each key column is NOT NULL
// and none is a rowid alias: a key column declared exactly INTEGER is written INT (the same
// affinity). Statement::Prepare applies it to every client CREATE TABLE, so every face that
// runs on the engine holds the rule; a face over another SQLite road (DB2's over ODBC) applies
// it to its own text.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vtr::sim {

struct KeyedTable {
  std::string sql;  // the statement with its key columns NOT NULL; empty: the text unchanged
  // The edits made, in ascending order: (offset in the source text, bytes added there; less
  // than 0 for bytes removed).
  std::vector<std::pair<size_t, int>> edits;

  // The offset in the source text of offset (one in sql).
  int Source(int offset) const;
};

// The CREATE TABLE text sql with its key columns NOT NULL and no rowid alias; nothing for any
// other statement (a CREATE TABLE ... AS SELECT, text that does not lex) or a table without
// a key.
KeyedTable KeyColumnsNotNull(std::string_view sql);

// The names a CREATE TABLE text gives its PRIMARY KEY and UNIQUE constraints (column and
// table forms), in the order SQLite numbers the indexes it makes for them
// (sqlite_autoindex_<table>_<n> is the n-th): "" for one the text gives no name.
std::vector<std::string> KeyConstraintNames(std::string_view sql);

}  // namespace vtr::sim
