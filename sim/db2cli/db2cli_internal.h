// db2cli_internal.h - what the DB2 interface stand-in's files share: its own diagnostics, the
// columns an application binds, the description of a result column in DB2's types
// (db2cli.cpp), and the open results it sets aside (db2cli_aside.cpp).
//
// Setting aside: the data source behind (the SQLite ODBC driver with StepAPI) steps one query
// of a connection at a time and reads a query executed while another one steps whole into
// memory at its execution. DB2 streams any number of open cursors of a connection, so before a
// statement executes (SQLExecute, SQLExecDirect; a catalog call's result the data source makes
// whole and leaves a stepping query be), the interface reads every other open query result of
// its connection to its end into a row store of its own (engine/rows.h: the first 64 KiB in
// memory, the rest in an unnamed temporary file, gone when the result closes), closes that
// cursor at the data source, and answers the statement's later calls on its result from the
// store: SQLFetch, SQLExtendedFetch (forward), SQLGetData, SQLNumResultCols, SQLDescribeCol,
// SQLRowCount, SQLGetStmtOption(SQL_ROW_NUMBER) and SQLFreeStmt; SQLSetPos and
// SQLColAttributes answer S1C00 there, a fetch in another C type than the one a column was
// read in answers 07006, and a new execution, preparation or catalog call 24000 until the
// result is closed. Each value is read in the C type the application bound or read that
// column in last, else in the C type of its described SQL type (SetAsideCType), and kept as
// the data source gave it: bytes, lengths, NULLs. A result larger than the bound
// (SetAsideBound) keeps the rows before it; the fetch that reaches them answers 57011
// (SQL0930N, native -930), as does one after a failure of the temporary file.
//
// A separate data-source connection per open result would not do: it would not see the
// connection's uncommitted writes, and SQLite's locks would block a write while it reads.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/rows.h"

namespace vtr::sim::db2cli {

struct Diag {
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
};

// Posts one of the interface's own diagnostics on a handle (SQLError reads them first).
void Post(const void* h, Diag d);
// Reads (and so removes) what the driver manager holds for stmt.
std::vector<Diag> DriverDiags(SQLHSTMT stmt);

// The text of a value of result column `column` of stmt as DB2 gives it: a DECIMAL's with
// every digit of its scale; any other unchanged.
std::string DecimalText(SQLHSTMT stmt, SQLUSMALLINT column, std::string text);

struct Binding {
  SQLSMALLINT cType;
  SQLPOINTER value;
  SQLLEN size;
  SQLLEN* length;
};
// The columns bound on stmt now.
std::map<SQLUSMALLINT, Binding> BindingsOf(SQLHSTMT stmt);
// The C type each column of stmt's result was bound or read in last (since its execution).
std::map<SQLUSMALLINT, SQLSMALLINT> ReadTypesOf(SQLHSTMT stmt);

// SQLDescribeCol at the data source with DB2's graphic, LOB and decimal descriptions.
SQLRETURN DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* precision,
                         SQLSMALLINT* scale, SQLSMALLINT* nullable);

// --- open results set aside (db2cli_aside.cpp) ---

// The C type a value of a described SQL type is read in when nothing was bound for its column:
// the one a DB2 application binds it to (texts, decimals and big integers as text, graphic and
// LOB types but CLOB as bytes).
SQLSMALLINT SetAsideCType(SQLSMALLINT sqlType);

// The rows of one result set aside, and where its reader is.
class AsideResult {
 public:
  struct Column {
    std::string name;
    SQLSMALLINT type = 0;
    SQLULEN precision = 0;
    SQLSMALLINT scale = 0;
    SQLSMALLINT nullable = 0;
    SQLSMALLINT cType = 0;  // the C type its values were read in
  };

  // A fetch of the next rowset into the bound columns: extended for SQLExtendedFetch (rows
  // and statuses as it reports them), else SQLFetch.
  SQLRETURN Fetch(SQLHSTMT stmt, bool extended, SQLUSMALLINT orientation, SQLULEN* rows,
                  SQLUSMALLINT* statuses);
  SQLRETURN GetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                    SQLLEN size, SQLLEN* length);
  SQLRETURN DescribeCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size,
                        SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* precision,
                        SQLSMALLINT* scale, SQLSMALLINT* nullable) const;
  SQLRETURN NumResultCols(SQLSMALLINT* count) const;
  SQLRETURN RowCount(SQLLEN* count) const;
  // The number of the row SQLGetData reads (0: none), for SQL_ROW_NUMBER.
  SQLULEN RowNumber() const;
  // A rowset size or binding kind the application sets on the statement.
  void SetOption(SQLUSMALLINT option, SQLULEN value);

  // Reads the rest of stmt's open result from the data source and closes its cursor there.
  // fetchKind: the fetch call the application used on it (0 none); onRow: its last fetch
  // succeeded, so the data source stands on a row SQLGetData may still read.
  static std::shared_ptr<AsideResult> SetAside(SQLHSTMT stmt, int fetchKind, bool onRow);

 private:
  enum class At { kBefore, kRow, kPastRowset, kEnd };  // where SQLGetData reads

  const std::vector<Cell>* CurrentRow() const;
  void HoldCurrentRow(SQLHSTMT stmt, uint64_t bound);
  void WriteBound(const std::map<SQLUSMALLINT, Binding>& bound, size_t slot,
                  const std::vector<Cell>& row, bool* truncated) const;

  std::vector<Column> columns_;
  SQLRETURN rowCountRc_ = SQL_SUCCESS;
  SQLLEN rowCount_ = 0;
  std::vector<Cell> heldRow_;  // the row the reader was on when the result was set aside
  bool haveHeldRow_ = false;
  RowStore rows_;
  std::vector<Diag> endError_;  // what cut the result short (empty: its end)
  SQLULEN rowsetSize_ = 1;
  SQLULEN bindType_ = SQL_BIND_BY_COLUMN;
  int fetchKind_ = 0;          // 0 none yet, 1 SQLFetch, 2 SQLExtendedFetch (never mixed)
  SQLULEN rowNumberBase_ = 0;  // rows the data source had given before
  size_t next_ = 0;            // the first row of rows_ not yet fetched
  At at_ = At::kBefore;
  size_t current_ = 0;           // the row of rows_ SQLGetData reads when at_ is kRow
  std::vector<size_t> pieceAt_;  // per column: bytes of the current value given out
  std::vector<bool> pieceDone_;  // per column: its last piece was given
};

// A statement was allocated, closed or dropped: nothing of an earlier result on its handle
// stays (a handle may be reused by the driver manager).
void AsideForget(SQLHSTMT stmt);
// A connection ends: every statement of it goes.
void AsideForgetConnection(SQLHDBC dbc);
// stmt of dbc executed successfully: when its result has columns, it is open at the data
// source.
void AsideExecuted(SQLHDBC dbc, SQLHSTMT stmt);
// A fetch of stmt forwarded to the data source answered rc.
void AsideFetched(SQLHSTMT stmt, bool extended, SQLRETURN rc);
// Before a statement of dbc other than stmt executes: every open result of dbc at the data
// source is set aside.
void SetAsideOthers(SQLHDBC dbc, SQLHSTMT stmt);
// The result of stmt set aside, or null.
std::shared_ptr<AsideResult> AsideOf(SQLHSTMT stmt);

}  // namespace vtr::sim::db2cli
