// readonly_sql.h - what a read-only connection may run: one query, nothing after it (prefix
// ROQ_).
//
// A read-only connection runs only queries. The data source's own read-only mode is the
// first guard; this check is the second, for data sources that ignore that mode or honour it
// only in part. A text passes when it holds exactly one statement, that statement begins
// with SELECT (after blanks, comments and opening parentheses) and the word INTO appears
// nowhere in it: "select 1; delete from t" (a second statement) and "select * into t2
// from t" (a table made from a query) are refused.
//
// A query may still act through the functions it calls. Where the data source has a
// read-only mode of its own the connection sets it, and what a query could do past that mode
// is refused by name: a function that loads code into the data source's process
// (load_extension), one that changes the session's settings, the read-only default among
// them (set_config), one that runs a query given as text, which no scan can read
// (query_to_xml and its kin, ts_stat, ts_rewrite), the functions of a link to another
// session (dblink...), those that make or change a large object, which PostgreSQL
// allows in a read-only transaction (lo_create, lo_open, lowrite...), and those that act on
// other sessions or on the server, which a read-only transaction allows too: ending or
// signalling another session (pg_terminate_backend, pg_cancel_backend), notifying it
// (pg_notify), advisory locks that others wait for (pg_advisory_lock, pg_try_advisory...),
// the server's configuration and log (pg_reload_conf, pg_rotate_logfile), its write-ahead
// log, backups, recovery, statistics and replication slots, and its files. The name counts
// bare or quoted (" ", ` `, [ ]), in any case; a name
// written with Unicode escapes (U&"...") is refused too, since its letters cannot be read
// without decoding it.
//
// Literals, quoted names and comments are skipped, and the rules that tell where they end
// differ between databases: one nests /* */ comments, another takes a backslash as an escape
// inside a literal, a third quotes names in [ ] or ` `, or starts a comment with # or { }.
// A text that ends a literal early for one database and late for another could hide a second
// statement from a scanner that knows only one of them. So the text is scanned once under
// each dialect of ROQ_Dialects and passes only when every scan finds one query without INTO.
// The scan reads bytes; it allocates nothing and never looks past the end of the view.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace vtr {

enum class RoqVerdict {
  kQuery,       // one SELECT statement without INTO: allowed
  kNotQuery,    // no statement, or one that does not begin with SELECT
  kSeveral,     // more than one statement
  kSelectInto,  // INTO in a query: it would write a table, a variable or a file
  kUnsafeCall,  // a function that loads code, changes settings, runs a query text or acts
                // on other sessions or the server
};

// The lexical rules of one dialect.
struct RoqDialect {
  const char* name = "";
  bool nestedComments = false;  // /* /* */ */ is one comment (PostgreSQL, Transact-SQL)
  bool dollarQuotes = false;    // $tag$ ... $tag$ literals (PostgreSQL)
  bool escapeStrings = false;   // E'...' takes backslash escapes (PostgreSQL)
  bool backslashSingle =
      false;  // a backslash escapes the next byte in '...' (MySQL; old PostgreSQL)
  bool backslashDouble = false;  // the same in "..." (MySQL)
  bool multibyteLead = false;    // in a literal, a byte >= 0x80 and the byte after it are one
                                 // character (two-byte client character sets)
  bool hashComments = false;     // # starts a comment to the line end (MySQL)
  bool dashNeedsBlank = false;   // -- starts a comment only before a blank (MySQL)
  bool bangIsCode = false;       // /*! ... */ is run, not skipped (MySQL)
  bool brackets = false;         // [name] (SQLite, Transact-SQL, Access)
  bool bracketDoubling = false;  // ]] inside [ ] stands for ] (Transact-SQL)
  bool backticks = false;        // `name` (MySQL, SQLite)
  bool braceComments = false;    // { ... } is a comment (Informix)
};

// The dialects every text is checked under.
std::span<const RoqDialect> ROQ_Dialects();

// The verdict of one dialect's scan.
RoqVerdict ROQ_Scan(std::string_view sql, const RoqDialect& dialect);

// The verdict for a read-only connection: kQuery when every dialect's scan says so, else
// the first other verdict found.
RoqVerdict ROQ_Check(std::string_view sql);

// ROQ_Check for a database that runs a batch of statements written one after another
// without separators ("SELECT 1 DELETE FROM t" is two statements there). Beyond ROQ_Check,
// a text is refused (kSeveral) when it holds, outside literals, quoted names and comments,
// a statement word (INSERT, UPDATE, DELETE, CREATE, DROP, ALTER, TRUNCATE, GRANT, REVOKE,
// EXEC, EXECUTE, WRITETEXT, UPDATETEXT, DUMP, LOAD, DBCC, KILL, SHUTDOWN, DECLARE, SET, USE,
// BEGIN, COMMIT, ROLLBACK, SAVE, WAITFOR; INTO is refused by ROQ_Check already), or a SELECT
// that does not open the text, follow UNION or UNION ALL, or open a subquery: a parenthesis
// after an operator, a comma, another parenthesis or a keyword that takes a subquery (a
// parenthesis after a name, a value or a closing parenthesis could start a new statement).
RoqVerdict ROQ_CheckBatch(std::string_view sql);

// A short English reason for a verdict other than kQuery (for the diagnostic).
const char* ROQ_Reason(RoqVerdict verdict);

}  // namespace vtr
