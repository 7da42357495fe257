// catalog.h - the walk of a session's catalog into a face's TEMP tables (namespace vtr::sim).
//
// A face that offers catalog views (a data dictionary, system tables) names its typed TEMP
// tables and fills them through callbacks while the walker reads each schema of the session:
// its tables and views (not SQLite's own, not the side tables "_sa_*"), their columns,
// indexes with their columns, and foreign keys, then whatever side tables the face reads
// itself. Schemas and table names reach SQLite as bound values only (the pragma functions
// take them as arguments), and names are compared with "=", never with LIKE.
//
// The tables are rebuilt under a savepoint when the catalog changed since the last build:
// the stamp is the session's schema stamp plus the count and highest rowid of each side
// table the face names, kept in TEMP too, so a rollback that undoes a rebuild undoes its
// stamp and the next call builds again. A failed build leaves the former tables.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/session.h"
#include "engine/value.h"

namespace vtr::sim {

struct CatalogObject {
  std::string schema;  // as the session names it ("main", an attached schema)
  std::string name;
  bool table = true;   // false for a view
};

struct CatalogColumn {
  int64_t cid = 0;     // 0-based
  std::string name;
  std::string declType;
  bool notNull = false;
};

struct CatalogIndex {
  std::string name;
  bool unique = false;
  std::string origin;  // "c" (CREATE INDEX), "u" (UNIQUE), "pk"
  // A "u" or "pk" index: the name its CREATE TABLE gave the constraint (CONSTRAINT name),
  // empty when none; place: the constraint's place among the table's keys (1, 2, ...).
  std::string given;
  int place = 0;
  std::vector<std::pair<int64_t, std::string>> columns;  // (0-based position, column)
};

struct CatalogForeignKey {
  int64_t id = 0, seq = 0;  // the key, and the column's place in it
  std::string parent;       // the parent table
  std::string from;         // the child's column
  std::string to;           // the parent's column (empty: its primary key)
};

// What the callbacks write with.
class CatalogWriter {
 public:
  CatalogWriter(Session& s, Error& err) : s_(s), err_(err) {}
  // INSERT INTO temp.<table> the values (table: one of the face's own tables).
  bool Insert(const std::string& table, std::vector<Value> values);
  // A query of the face's own (side tables), with bound values.
  bool Query(const std::string& sql, const std::vector<Value>& args, Rows& rows);
  Session& session() { return s_; }
  Error& err() { return err_; }

 private:
  Session& s_;
  Error& err_;
};

struct CatalogSpec {
  std::vector<std::string> tables;    // the face's TEMP tables, dropped before a rebuild
  std::vector<std::string> creates;   // their CREATE TEMP TABLE statements
  // Side tables (schema, table) whose changes count: their rows are the face's to read.
  std::vector<std::pair<std::string, std::string>> stampTables;
  std::function<bool(CatalogWriter&, const CatalogObject&)> object;
  std::function<bool(CatalogWriter&, const CatalogObject&, const CatalogColumn&)> column;
  std::function<bool(CatalogWriter&, const CatalogObject&, const CatalogIndex&)> index;
  std::function<bool(CatalogWriter&, const CatalogObject&, const CatalogForeignKey&)> foreignKey;
  std::function<bool(CatalogWriter&)> side;  // after every schema
};

// Makes sure the face's tables are current for s.
bool EnsureCatalog(Session& s, const CatalogSpec& spec, Error& err);

// The table and the unique index whose key a failure of kind Unique names (its detail
// "T.A, T.B"): false when e is no such failure or no unique index of T has those columns.
bool UniqueIndexOf(Session& s, const Error& e, CatalogObject& table, CatalogIndex& index);

}  // namespace vtr::sim
