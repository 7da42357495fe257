// tds_conn.h - one connection of the T-SQL core (namespace vtr::sim::tds), the part every
// Transact-SQL face stands on: login against the server's MASTER.db, the current database,
// batches run statement by statement, the transaction manager, set options, procedures run
// from a batch and the catalog procedures.
//
// Files: <root>/tds/<SERVER>/MASTER.db holds the logins (salted digests), the databases'
// names and their owners; <DB>.db beside it is one database with its procedures and grants in
// side tables. Only the database's owner and SA create tables, indexes and views in it; any
// other login gets 262. Server, database and login names are checked names (a leading letter or "_",
// then [A-Za-z0-9_$#], at most 30) and never create a file: only the loader makes them.
//
// A batch runs whole at Run: split and rewritten first (a syntax error: nothing runs), then
// each statement prepared at its turn (a table made early in the batch exists for the later
// ones) and its results materialised (at most kMaxResultBytes, else 701; the rows beyond the
// first block wait in a temporary file, engine/rows.h, so an open result costs a block of
// memory). A run-time error ends its statement only. A lock wait lasts at most the query
// time-out (else kDefaultLockWaitMs); past it the statement answers libError 10024 and the
// batch ends.
//
// The system tables (sysobjects ... sysdatabases) are the session's TEMP tables: current
// whenever a statement names one (rebuilt after DDL, and after a rollback that undid a
// rebuild), and any statement but a SELECT that names one answers 259. "dbo." before a name,
// and "db.dbo." before a system table's, name no SQLite schema.
//
// Transactions: "begin tran" counts (@@trancount); the SQLite transaction (and its write
// lock) opens at the first statement inside it that is not a SELECT; "commit" at 1 commits,
// deeper ones count down; "rollback" ends all of them, or with a savepoint's name undoes back to it; "save tran name" is one of the core's savepoints.
#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/procedures.h"
#include "engine/root.h"
#include "engine/rows.h"
#include "engine/session.h"
#include "engine/statement.h"
#include "tds/tds_errors.h"
#include "tds/tds_values.h"
#include "tds/tsql.h"

namespace vtr::sim::tds {

constexpr const char* kFace = "tds";
constexpr const char* kDefaultServer = "SYBASE";
// The server's default text size: text and image values are cut here unless "set textsize".
constexpr int32_t kDefaultTextSize = 4096;
// How long a lock wait lasts when the caller set no query time-out.
constexpr int kDefaultLockWaitMs = 30000;
// The longest batch the server takes: 65,536 network packets of the default 4 KB, so that a
// statement carrying a text or image value of the 16 MiB a cell travels with fits.
constexpr size_t kMaxBatchBytes = size_t{256} << 20;
constexpr int kLockTimeoutError = 10024;

// The server, database and login names the core accepts.
bool ValidTdsName(std::string_view name);

// getdate(): the clock (tests fix it; 0 restores the real time).
void SetClockForTests(std::time_t t);

struct Column {
  std::string name;
  TdsType type;
  bool nullable = true;
};

struct Result {
  std::vector<Column> cols;  // empty: a statement without rows
  RowStore rows;  // beyond its first block in a temporary file (engine/rows.h)
  std::vector<Message> messages;  // raised while it ran
  int32_t count = -1;             // rows affected or returned; -1 none
  bool failed = false;            // a server error (severity above 10) ended it
  int libError = 0;               // kLockTimeoutError when a lock wait timed out
  bool hasStatus = false;         // a procedure's return status
  int32_t status = 0;
  bool params = false;            // the output parameters of a remote procedure call (one row)
};

// A parameter of a remote procedure call: by name ("@P", any case) or, with the name empty,
// by its place; output asks for its value back.
struct RpcParam {
  std::string name;
  Value value;
  bool output = false;
};

class Connection {
 public:
  ~Connection();
  // Logs in (password null: the loader's own login, no check). Answers 0 with out set; -1
  // for an unknown server (a library error, msgs empty); else the server message number in
  // msgs (4002 for an unknown login or a wrong password alike, 911 unknown database).
  static int Open(const Root& root, const std::string& server, const std::string& user,
                  const std::string* password, const std::string& database, const Dialect& d,
                  std::unique_ptr<Connection>& out, std::vector<Message>& msgs);

  // Switches the database (911 when unknown, 226 inside a transaction).
  bool Use(const std::string& database, std::vector<Message>& msgs);
  // Runs a batch; false when it was refused whole (its syntax message is results[0]). With
  // params, the batch's "?" markers take their values in order (bound, never written into
  // the text); too few values answer 137 at the statement that lacks one.
  bool Run(std::string_view batch, std::vector<Result>& results,
           const std::vector<Value>* params = nullptr);
  // Run for the columns of the results only: each statement runs as Run runs it (the same
  // counts, messages and errors), but the rows of its results are counted, not kept.
  bool Describe(std::string_view batch, std::vector<Result>& results,
                const std::vector<Value>* params = nullptr);
  // Describe as a server describes a query's output without running it: each SELECT stops
  // reading once every column has its type (a column without a declared type takes its
  // first value that is not NULL), and @@rowcount and @@error stay as they were.
  bool DescribeColumns(std::string_view batch, std::vector<Result>& results,
                       const std::vector<Value>* params = nullptr);
  // A remote procedure call: the procedure's registered parameters take the values (never
  // written into any text); its results, then (when an output was asked for) one params
  // result with the outputs in the procedure's order, then the status result. Unknown: 2812.
  void Rpc(const std::string& name, const std::vector<RpcParam>& params,
           std::vector<Result>& results);

  int trancount() const { return trancount_; }
  const std::string& server() const { return server_; }
  const std::string& user() const { return user_; }
  const std::string& database() const { return database_; }
  const Dialect& dialect() const { return dialect_; }
  bool quotedIdentifier() const { return quotedIdentifier_; }
  int32_t textSize() const { return textSize_; }
  // The face's row limit (0: none); "set rowcount" has its own, the smaller one holds.
  void SetRowLimit(int32_t n) { faceRowLimit_ = n > 0 ? n : 0; }
  // The query time-out in milliseconds (0: kDefaultLockWaitMs for lock waits, no deadline).
  void SetTimeoutMs(int ms);
  Session& session() { return *db_; }
  void MarkDead();
  bool dead() const { return !db_ || db_->dead(); }

  // For the core's SQL functions.
  std::string Global(const std::string& name, bool& known) const;
  const Root& root() const { return root_; }

 private:
  Connection() = default;
  bool OpenDatabase(const std::string& name, std::vector<Message>& msgs);
  void RunPiece(const Piece& p, std::vector<Result>& out, bool& stop);
  bool RunSql(const Piece& p, Result& r);
  // The SQLite text of p at its turn, with the scaled columns of the tables it names.
  bool Rewrite(const Piece& p, const std::vector<Wrap>& wraps, std::string& sql, TsqlError& err);
  bool Transaction(const Piece& p, Result& r);
  bool SetOption(const Piece& p, Result& r);
  bool Exec(const Piece& p, std::vector<Result>& out);
  bool Call(const std::string& name, const std::vector<RpcParam>& args, bool outputs, int line,
            std::vector<Result>& out);
  // The system tables are current (built with the catalog tables) for a piece that names one;
  // a piece that would change one answers false with its message in r.
  bool SystemTables(const Piece& p, Result& r);
  bool Grant(const Piece& p, Result& r);
  // itemTypes: per result column the declared type it has where SQLite knows none (MIN or
  // MAX of a column, ExtremeItems), empty for the others.
  bool Materialise(Statement& st, Result& r, int32_t limit,
                   const std::vector<std::string>& itemTypes = {});
  // Appends one row of values to r in the native forms of its columns (false with the
  // message when a value has none, or the result grows past its bound).
  bool StoreRow(Result& r, const std::vector<Value>& row);
  void Fail(Result& r, Message m, int line);
  // MapError, with a duplicate key named as the server names it.
  Message Mapped(const Error& e);
  int32_t RowLimit() const;

  Root root_;
  Dialect dialect_;
  std::string server_, user_, database_;
  bool mayCreate_ = false;  // the login owns the current database, or is SA
  std::unique_ptr<Session> db_;
  int trancount_ = 0;
  std::map<std::string, std::string> savepoints_;  // client name (upper) -> the core's
  int32_t rowcount_ = 0;                           // "set rowcount"
  int32_t faceRowLimit_ = 0;
  int32_t textSize_ = kDefaultTextSize;
  bool quotedIdentifier_ = false;
  int timeoutMs_ = 0;
  int32_t lastCount_ = 0;
  int lastError_ = 0;
  int line_ = 1;
  const std::vector<Value>* params_ = nullptr;  // the values of Run's "?" markers
  std::vector<Cell> rowCells_;                  // StoreRow's cells, reused from row to row
  bool discardRows_ = false;                     // Describe: results keep no rows
  bool columnsOnly_ = false;                     // DescribeColumns: rows stop once typed
  size_t paramsUsed_ = 0;
  // The declared types of the columns the last rewritten piece names, by upper-case name
  // (empty where two of its tables declare them otherwise).
  std::map<std::string, std::string> declared_;
  friend struct CatalogAccess;
  friend struct ProcAccess;
};

// The catalog procedures (sp_tables ... sp_column_privileges): known false for any other name.
// The server's message of a duplicate key in s: the constraint or index and the table it
// names (MapError(e) when the key's index is not found).
Message DuplicateKeyMessage(Session& s, const Error& e, bool sybase);
bool CatalogProcedure(Session& s, const std::string& database, const std::string& name,
                      const std::vector<Value>& args, Result& out, bool& known);
// Makes the catalog tables and the system tables current for s (one build, one stamp).
bool EnsureTdsCatalog(Session& s, Error& err);
// Fills TEMP sysdatabases of s from the server's MASTER.db at masterPath; owners, when given,
// gets each database's owner login (upper case).
bool MakeSysDatabases(Session& s, const std::string& masterPath, Error& err,
                      std::map<std::string, std::string>* owners = nullptr);
// The procedure registry of the T-SQL core: steps "rows", "set", "return", "raise".
const ProcedureRegistry& Procedures();

}  // namespace vtr::sim::tds
