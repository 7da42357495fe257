// catalog.h - the catalog calls: SQLTables, SQLColumns, SQLColumnPrivileges,
// SQLTablePrivileges, SQLPrimaryKeys, SQLForeignKeys, SQLProcedures, SQLProcedureColumns,
// SQLSpecialColumns, SQLStatistics and SQLGetTypeInfo (prefix *Handler, QuoteNameList).
//
// A catalog call opens a result on the statement as an execute does: the agent runs the
// catalog query (driver operations 25 to 35) and the rows are fetched as usual.
//
// Invariants:
// - Every text argument is copied with its length (-3 zero-terminated); a negative length
//   other than -3 answers 21 (S1009), except for SQLTables, which reads any negative length
//   as -3. An absent argument (a null pointer) travels as none, apart from an empty text:
//   the data source reads the two differently.
// - The table-type list of SQLTables travels quoted item by item with the input's own
//   quotes dropped, so a list can never close a literal of the agent's catalog query.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

#include "client/objects.h"

namespace vtr {

// "TABLE, VIEW" -> "'TABLE','VIEW'"; "" -> ""; a list that begins with "%" -> "%"; the blanks
// around each item and single quotes of the input dropped, blanks inside an item kept.
std::string QuoteNameList(std::string_view list);

// The catalog texts of a handler, each with its length, in the order of its call: the
// qualifier, owner and name of the table or procedure (t0 to t2), then the column name or
// SQLTables' type list (t3); SQLForeignKeys: the primary key's table (t0 to t2), then the
// foreign key's (t3 to t5). The handlers' definitions take the same names.
// clang-format off
#define VTR_CATALOG_PARAMS3 \
  const char* t0, SQLSMALLINT n0, const char* t1, SQLSMALLINT n1, const char* t2, SQLSMALLINT n2
#define VTR_CATALOG_PARAMS4 VTR_CATALOG_PARAMS3, const char* t3, SQLSMALLINT n3
#define VTR_CATALOG_PARAMS6 \
  VTR_CATALOG_PARAMS4, const char* t4, SQLSMALLINT n4, const char* t5, SQLSMALLINT n5
// clang-format on

int16_t TablesHandler(Stmt* stmt, VTR_CATALOG_PARAMS4);
int16_t ColumnsHandler(Stmt* stmt, VTR_CATALOG_PARAMS4);
int16_t ColumnPrivilegesHandler(Stmt* stmt, VTR_CATALOG_PARAMS4);
int16_t TablePrivilegesHandler(Stmt* stmt, VTR_CATALOG_PARAMS3);
int16_t PrimaryKeysHandler(Stmt* stmt, VTR_CATALOG_PARAMS3);
int16_t ForeignKeysHandler(Stmt* stmt, VTR_CATALOG_PARAMS6);
int16_t ProceduresHandler(Stmt* stmt, VTR_CATALOG_PARAMS3);
int16_t ProcedureColumnsHandler(Stmt* stmt, VTR_CATALOG_PARAMS4);
int16_t SpecialColumnsHandler(Stmt* stmt, SQLUSMALLINT columnType, VTR_CATALOG_PARAMS3,
                              SQLUSMALLINT scope, SQLUSMALLINT nullable);
int16_t StatisticsHandler(Stmt* stmt, VTR_CATALOG_PARAMS3, SQLUSMALLINT unique,
                          SQLUSMALLINT accuracy);
int16_t GetTypeInfoHandler(Stmt* stmt, SQLSMALLINT sqlType);

}  // namespace vtr
