// tsql.h - the Transact-SQL layer's batch splitter and rewriter (prefix tsql; namespace
// vtr::sim::tds), shared by every face of the T-SQL core.
//
// A batch is lexed whole with the core lexer's T-SQL options ([names], @names, 0x literals,
// nested comments, "..." a name with quoted_identifier on and a string with it off), split
// into statements (at ";" and at the keywords that begin a statement, at parenthesis depth 0)
// and each statement rewritten to SQLite text before anything runs: a syntax error anywhere
// (102, 156, 105, 113) answers the batch and nothing of it runs. Rewrites: [x] and "x" become
// SQLite names; strings are re-quoted; 0x1f becomes X'1f'; "+" next to a string literal
// concatenates; comparisons of the face's queries ignore trailing blanks (and, with
// caseInsensitive, ASCII case); @@globals and the Transact-SQL functions become the core's
// registered SA_ functions; DDL types become the stored forms of tds_values.h with CHECKs.
// Column types of INSERT and UPDATE targets are only known at the statement's turn, so the
// typed wrap (SA_STORE) is added by RewriteTyped there.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lexer.h"

namespace vtr::sim::tds {

LexOptions TsqlLexOptions(bool quotedIdentifier);

enum class Kind {
  Select,
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateIndex,
  CreateView,
  Drop,
  Alter,
  Begin,
  Commit,
  Rollback,
  Save,
  Set,
  Use,
  Exec,
  Print,
  Grant,
  Revoke,
  Truncate,
};

struct Piece {
  Kind kind = Kind::Select;
  size_t begin = 0, end = 0;  // bytes of the batch
  int line = 1;               // line of the batch where it starts
  std::vector<Token> toks;    // views into the batch text
};

struct TsqlError {
  int number = 0;
  int line = 1;
  std::string text;  // the message text
};

struct Dialect {
  bool caseInsensitive = true;  // comparisons and LIKE ignore ASCII case
  // "?" parameter markers are taken (a dynamic statement or cursor of a face): each becomes
  // the numbered SQLite marker ?n, n its place among the piece's markers, and is bound.
  bool markers = false;
  // The server answers in Sybase's words where they differ from SQL Server's (a duplicate key
  // is 2601 naming the unique index, not 2627 naming the constraint), and keeps Sybase's
  // default arithabort numeric_truncation on: a NUMERIC or DECIMAL value that would lose
  // digits past its column's scale is refused (241 "Scale error ..."), where SQL Server
  // rounds it.
  bool sybase = false;
};

// Splits and classifies; false with the batch's syntax error. A "?" is a syntax error
// unless markers is set.
bool SplitBatch(std::string_view batch, bool quotedIdentifier, std::vector<Piece>& out,
                TsqlError& err, bool markers = false);
// The system tables every database shows (sysobjects ... sysdatabases), by name in any case.
bool SystemTable(std::string_view name);
// The number of "?" markers of a piece.
size_t MarkerCount(const Piece& p);

// One column target of an INSERT or UPDATE value: tokens [first, last] of the piece.
struct Wrap {
  size_t first = 0, last = 0;
  std::string decl;  // the column's declared type
};

// Columns stored as scaled integers (money, numeric up to 18 digits) by upper-case name, with
// their scale: inside expressions they are read through SA_UNSCALE, so that comparisons and
// arithmetic see the value; a select item that is the column alone keeps the stored form
// (and with it the declared type the describe reads). A statement that reads one does its
// "+", "-" and "*" through SA_PLUS and SA_CALC, its decimal literals and its sum() of such a
// column exactly (tds_funcs.cpp says how, and when it refuses with 8115).
using ScaledColumns = std::map<std::string, int>;

// Columns of type datetime or smalldatetime by upper-case name, with that declared type. A
// string or parameter compared with one (=, <>, <, >, <=, >=, BETWEEN, IN) is compared as a
// value of the column's type: a literal in the stored spelling, a parameter through
// SA_CONVERT; the comparison then needs no collation (and an index on the column serves).
using DateColumns = std::map<std::string, std::string>;

// The SQLite text of a piece of kind Select, Insert, Update, Delete, Create*, Drop, Alter or
// Truncate; false with a syntax error. wraps: the typed wraps (empty in the first pass).
bool RewritePiece(const Piece& p, const Dialect& d, const std::vector<Wrap>& wraps,
                  std::string& sql, TsqlError& err, const ScaledColumns* scaled = nullptr,
                  const DateColumns* dates = nullptr);

// The target table and, per value, the column it goes to: for INSERT ... VALUES the column
// list (empty: every column in order) and each row's values; for UPDATE the SET items.
struct Targets {
  std::string table;
  std::vector<std::string> columns;  // named columns (empty: all, in order)
  struct Item {
    size_t first, last;
    size_t ordinal;      // place in columns (or in the table)
    std::string column;  // UPDATE: the column named
  };
  std::vector<Item> items;
};
bool FindTargets(const Piece& p, Targets& out);

// Per select item of a SELECT piece, the column (upper-case) of an item that is MIN, MAX or SUM
// of a column alone, else empty: MIN and MAX read the column's stored form and have its type,
// SUM has the type of the column's sum (ExtremeItem::sum).
struct ExtremeItem {
  std::string column;
  bool sum = false;
};
std::vector<ExtremeItem> ExtremeItems(const Piece& p);

// The ten catalog procedures and the transaction words are read by the executor from the
// piece's tokens; these helpers read a piece's words.
bool IsWord(const Token& t, const char* upper);
// A name as written: a word keeps its case (names compare without regard to it), a quoted
// name loses its quotes.
std::string Ident(const Token& t);
// A syntax check of SQLite text alone (a scratch connection: names need not exist).
bool SqliteSyntaxOk(const std::string& sql, std::string& near);

// The fuzz entry (a row of the shared sim fuzz target): lex, split and rewrite data as a batch
// under both quoted_identifier settings, with and without "?" markers; false when a refusal
// came without a message number.
bool FuzzBatch(std::string_view data);

}  // namespace vtr::sim::tds
