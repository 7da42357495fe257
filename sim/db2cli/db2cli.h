// db2cli.h - the DB2 call-level interface stand-in (namespace vtr::sim::db2cli): the SQL*
// calls the DB2 driver makes, with unixODBC's prototypes (64-bit SQLLEN / SQLULEN), over the
// unixODBC driver manager and the data sources it lists.
//
// Each call is forwarded once to the driver manager's function of the same name (the names
// here are namespaced, so ::SQLConnect below is always libodbc's), traced by the stand-in
// core's Trace (VTR_SIM_TRACE; passwords "***") and open to its Faults (VTR_SIM_FAULTS, by
// the call's name: "SQLExecute=-911", "SQLFetch=d200", "SQLConnect=k"). What the interface
// adds to forwarding:
//   - SQLConnect opens only a data source that SQLDataSources lists (ASCII case ignored), by
//     its listed name with the user and password as separate arguments; any other alias
//     answers 08001 (the driver manager would open [Default] for an unknown name);
//   - SQLNativeSql is answered here (the text as given) and never forwarded;
//   - SQLDescribeCol and SQLColAttributes report the graphic and LOB types by the column's
//     declared type name (GRAPHIC -95, VARGRAPHIC -96, LONG VARGRAPHIC -97, BLOB -98,
//     CLOB -99, DBCLOB -350) with the declared length as precision, 2,147,483,647 when the
//     declaration has none, and LONG VARCHAR as SQL_LONGVARCHAR of 32,700; DECIMAL and NUMERIC columns as SQL_DECIMAL and SQL_NUMERIC with
//     their declared precision and scale (from the catalog when the type name has none), and
//     so are they in the rows SQLColumns lists (TYPE_NAME, DATA_TYPE, PRECISION, LENGTH and
//     SCALE of their bound cells written over after each fetch);
//   - CREATE TABLE is passed on with CHECKs that refuse, as DB2 does at the write, a text
//     longer than its column (22001), a number out of its type's range (22003) or no number
//     (22018), and a date, time or timestamp that is none (22008): SQLExecute, SQLExecDirect
//     and SQLSetPos answer the state with nothing stored;
//   - SQLSetStmtOption(SQL_CONCURRENCY, 2) is taken; a data source that refuses it leaves
//     its own concurrency, and the answer is SUCCESS_WITH_INFO with 01S02;
//   - open query results stream side by side on one connection: before a statement executes,
//     every other open query result of its connection is read to its end into a store of the
//     interface's own (a block in memory, the rest in an unnamed temporary file) and served
//     from there, the data source behind stepping one query of a connection at a time
//     (db2cli_internal.h).
// Diagnostics the interface makes itself come from SQLError before the driver manager's.
// Thread-safe as the driver manager is; the interface's own diagnostics sit under a lock.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vtr::sim::db2cli {

SQLRETURN SQLAllocEnv(SQLHENV* env);
SQLRETURN SQLAllocConnect(SQLHENV env, SQLHDBC* dbc);
SQLRETURN SQLConnect(SQLHDBC dbc, SQLCHAR* dsn, SQLSMALLINT dsnLength, SQLCHAR* user,
                     SQLSMALLINT userLength, SQLCHAR* password, SQLSMALLINT passwordLength);
SQLRETURN SQLDisconnect(SQLHDBC dbc);
SQLRETURN SQLFreeConnect(SQLHDBC dbc);
SQLRETURN SQLFreeEnv(SQLHENV env);
SQLRETURN SQLSetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLULEN value);
SQLRETURN SQLGetConnectOption(SQLHDBC dbc, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN SQLGetInfo(SQLHDBC dbc, SQLUSMALLINT item, SQLPOINTER value, SQLSMALLINT size,
                     SQLSMALLINT* length);
SQLRETURN SQLGetFunctions(SQLHDBC dbc, SQLUSMALLINT function, SQLUSMALLINT* supported);
SQLRETURN SQLTransact(SQLHENV env, SQLHDBC dbc, SQLUSMALLINT kind);
SQLRETURN SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native,
                   SQLCHAR* text, SQLSMALLINT size, SQLSMALLINT* length);
SQLRETURN SQLNativeSql(SQLHDBC dbc, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                       SQLINTEGER size, SQLINTEGER* outLength);
SQLRETURN SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* stmt);
SQLRETURN SQLFreeStmt(SQLHSTMT stmt, SQLUSMALLINT option);
SQLRETURN SQLGetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN SQLSetStmtOption(SQLHSTMT stmt, SQLUSMALLINT option, SQLULEN value);
SQLRETURN SQLGetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT size, SQLSMALLINT* length);
SQLRETURN SQLSetCursorName(SQLHSTMT stmt, SQLCHAR* name, SQLSMALLINT length);
SQLRETURN SQLPrepare(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLExecute(SQLHSTMT stmt);
SQLRETURN SQLExecDirect(SQLHSTMT stmt, SQLCHAR* text, SQLINTEGER length);
SQLRETURN SQLNumResultCols(SQLHSTMT stmt, SQLSMALLINT* count);
SQLRETURN SQLDescribeCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT size,
                         SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* precision,
                         SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN SQLColAttributes(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                           SQLPOINTER text, SQLSMALLINT size, SQLSMALLINT* length,
                           SQLLEN* number);
SQLRETURN SQLNumParams(SQLHSTMT stmt, SQLSMALLINT* count);
SQLRETURN SQLDescribeParam(SQLHSTMT stmt, SQLUSMALLINT marker, SQLSMALLINT* type,
                           SQLULEN* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN SQLBindParameter(SQLHSTMT stmt, SQLUSMALLINT marker, SQLSMALLINT direction,
                           SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN precision,
                           SQLSMALLINT scale, SQLPOINTER value, SQLLEN size, SQLLEN* length);
SQLRETURN SQLBindCol(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length);
SQLRETURN SQLFetch(SQLHSTMT stmt);
SQLRETURN SQLExtendedFetch(SQLHSTMT stmt, SQLUSMALLINT orientation, SQLLEN offset,
                           SQLULEN* rows, SQLUSMALLINT* statuses);
SQLRETURN SQLRowCount(SQLHSTMT stmt, SQLLEN* count);
SQLRETURN SQLTables(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                    SQLSMALLINT n2, SQLCHAR* table, SQLSMALLINT n3, SQLCHAR* kind,
                    SQLSMALLINT n4);
SQLRETURN SQLColumns(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                     SQLSMALLINT n2, SQLCHAR* table, SQLSMALLINT n3, SQLCHAR* column,
                     SQLSMALLINT n4);
SQLRETURN SQLColumnPrivileges(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                              SQLSMALLINT n2, SQLCHAR* table, SQLSMALLINT n3, SQLCHAR* column,
                              SQLSMALLINT n4);
SQLRETURN SQLForeignKeys(SQLHSTMT stmt, SQLCHAR* pkQualifier, SQLSMALLINT n1, SQLCHAR* pkOwner,
                         SQLSMALLINT n2, SQLCHAR* pkTable, SQLSMALLINT n3, SQLCHAR* fkQualifier,
                         SQLSMALLINT n4, SQLCHAR* fkOwner, SQLSMALLINT n5, SQLCHAR* fkTable,
                         SQLSMALLINT n6);
SQLRETURN SQLPrimaryKeys(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                         SQLSMALLINT n2, SQLCHAR* table, SQLSMALLINT n3);
SQLRETURN SQLProcedureColumns(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                              SQLSMALLINT n2, SQLCHAR* procedure, SQLSMALLINT n3,
                              SQLCHAR* column, SQLSMALLINT n4);
SQLRETURN SQLProcedures(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                        SQLSMALLINT n2, SQLCHAR* procedure, SQLSMALLINT n3);
SQLRETURN SQLSpecialColumns(SQLHSTMT stmt, SQLUSMALLINT kind, SQLCHAR* qualifier,
                            SQLSMALLINT n1, SQLCHAR* owner, SQLSMALLINT n2, SQLCHAR* table,
                            SQLSMALLINT n3, SQLUSMALLINT scope, SQLUSMALLINT nullable);
SQLRETURN SQLStatistics(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                        SQLSMALLINT n2, SQLCHAR* table, SQLSMALLINT n3, SQLUSMALLINT unique,
                        SQLUSMALLINT accuracy);
SQLRETURN SQLTablePrivileges(SQLHSTMT stmt, SQLCHAR* qualifier, SQLSMALLINT n1, SQLCHAR* owner,
                             SQLSMALLINT n2, SQLCHAR* table, SQLSMALLINT n3);
SQLRETURN SQLGetTypeInfo(SQLHSTMT stmt, SQLSMALLINT type);
SQLRETURN SQLGetData(SQLHSTMT stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                     SQLLEN size, SQLLEN* length);
SQLRETURN SQLSetPos(SQLHSTMT stmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                    SQLUSMALLINT lock);

// The most bytes one open result set aside may hold (db2cli_internal.h; tests); 0 restores
// the default, the stand-in core's kMaxResultBytes.
void SetAsideBound(uint64_t bytes);

// The graphic and LOB type of a declared type name ("CLOB(1048576)", "vargraphic (20)"), with
// its precision; false for any other name (tests, and the two calls above).
bool Db2TypeOf(const char* declared, SQLSMALLINT* type, SQLULEN* precision);

// A CREATE TABLE text with a CHECK for each typed column that refuses what DB2 refuses at the
// write, and its key columns NOT NULL (engine/keys.h) (db2cli_checks.cpp); any other text as
// it is.
std::string WithColumnChecks(const std::string& sql);
// The first column type of a CREATE TABLE text that DB2 does not offer ("FOOBAR"), which the
// interface refuses itself (SQL0204N, as DB2 names an undefined type) where the data source
// behind would take any word; empty when every type is one of DB2's or for any other text.
std::string UndefinedColumnType(const std::string& sql);
// The statements to run after that CREATE TABLE: triggers that cut the digits of each DECIMAL
// column's value past its scale and the fraction of each integer column's, toward zero, as DB2
// stores them (1.005 into DECIMAL(6,2) is 1.00, 3.9 into INTEGER 3); none for any other text.
std::vector<std::string> ScaleTriggers(const std::string& sql);
// The select list of a SELECT over one table: per item, the aggregate it is (COUNT, SUM, MAX or
// MIN, of the column named, none for COUNT(*)), empty for any other item; no items for any
// other text.
struct SelectShape {
  struct Item {
    std::string function;  // empty: no aggregate
    std::string column;
  };
  std::string table;  // the one table of FROM (empty: none, or more than one)
  std::vector<Item> items;
};
SelectShape ReadSelectShape(const std::string& sql);
// The column each parameter marker of an INSERT ... VALUES or UPDATE ... SET writes, in marker
// order: by its name, by its place in the table (an INSERT without a column list), or none
// (a marker inside an expression, or in a WHERE); no markers for any other text.
struct MarkerTargets {
  struct Target {
    std::string column;  // empty: see ordinal
    int ordinal = 0;     // the column's place in the table, from 1; 0: none
  };
  std::string table;
  std::vector<Target> markers;
};
MarkerTargets ReadMarkerTargets(const std::string& sql);
// True when a diagnostic's text is the refusal of one of those CHECKs, of a NULL into a NOT
// NULL column, of a duplicate key (SQL0803N), of a table that is not there (SQL0204N) or of a
// statement the parser cannot read (SQL0104N, naming the token): its SQLSTATE, native error
// and the interface's own text then.
bool RefusedByCheck(const std::string& message, std::string* state, SQLINTEGER* native,
                    std::string* text);

}  // namespace vtr::sim::db2cli
