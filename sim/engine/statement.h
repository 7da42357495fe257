// statement.h - one prepared SQLite statement of a session (namespace vtr::sim).
//
// Prepare takes exactly one statement: any text after it but blanks and comments is an error
// (kind Tail), so "SELECT 1; DELETE FROM T" can never run its second half. Run steps the
// statement to its end and keeps the rows it made, at most kMaxResultBytes of them; Step reads
// a query a row at a time instead, so its rows cost nothing until they are fetched.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/session.h"
#include "engine/value.h"

namespace vtr::sim {

constexpr size_t kMaxResultBytes = size_t{256} << 20;

struct ColumnInfo {
  std::string name;      // SQLite's heading
  std::string declType;  // declared type of a table column, empty for expressions
  std::string database;  // schema, table and column behind a plain column reference
  std::string table;
  std::string origin;
  bool notNull = false;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // client: the session's client guards apply while preparing and while it runs; a client
  // statement whose first keyword is VACUUM is refused (Denied).
  bool Prepare(Session& s, const std::string& sql, bool client, Error& err);
  bool prepared() const { return st_ != nullptr; }
  void Finalize();

  int ParamCount() const;
  std::string ParamName(int index) const;  // with its leading ':' (empty for '?')
  int ParamIndex(const std::string& name) const;  // 0 when absent
  bool Bind(int index, const Value& v, Error& err);
  void ClearBindings();

  int ColumnCount() const;
  ColumnInfo Column(int index) const;
  bool ReadOnly() const;

  // Runs to the end, keeping result rows up to limitBytes (beyond: NoMemory).
  bool Run(Error& err, size_t limitBytes = kMaxResultBytes);
  // A query read as it is fetched: Start resets the statement, each Step reads its next row
  // into row (false with done set at the end, or with err on a failure; either resets it).
  void Start();
  bool Step(std::vector<Value>& row, bool& done, Error& err);
  const Rows& rows() const { return rows_; }
  Rows TakeRows() { return std::move(rows_); }
  int64_t changes() const { return changes_; }
  int64_t lastRowid() const { return lastRowid_; }

 private:
  void ReadRow(std::vector<Value>& row) const;  // the current row's values
  Session* s_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  bool client_ = false;  // the client guards hold while it runs, too
  Rows rows_;
  int64_t changes_ = 0;
  int64_t lastRowid_ = 0;
};

}  // namespace vtr::sim
