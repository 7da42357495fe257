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

int16_t TablesHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                      const char* owner, SQLSMALLINT ownerLength, const char* name,
                      SQLSMALLINT nameLength, const char* types, SQLSMALLINT typesLength);
int16_t ColumnsHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                       const char* owner, SQLSMALLINT ownerLength, const char* table,
                       SQLSMALLINT tableLength, const char* column, SQLSMALLINT columnLength);
int16_t ColumnPrivilegesHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                                const char* owner, SQLSMALLINT ownerLength, const char* table,
                                SQLSMALLINT tableLength, const char* column,
                                SQLSMALLINT columnLength);
int16_t TablePrivilegesHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                               const char* owner, SQLSMALLINT ownerLength, const char* table,
                               SQLSMALLINT tableLength);
int16_t PrimaryKeysHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                           const char* owner, SQLSMALLINT ownerLength, const char* table,
                           SQLSMALLINT tableLength);
int16_t ForeignKeysHandler(Stmt* stmt, const char* pkQualifier, SQLSMALLINT pkQualifierLength,
                           const char* pkOwner, SQLSMALLINT pkOwnerLength, const char* pkTable,
                           SQLSMALLINT pkTableLength, const char* fkQualifier,
                           SQLSMALLINT fkQualifierLength, const char* fkOwner,
                           SQLSMALLINT fkOwnerLength, const char* fkTable,
                           SQLSMALLINT fkTableLength);
int16_t ProceduresHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                          const char* owner, SQLSMALLINT ownerLength, const char* procedure,
                          SQLSMALLINT procedureLength);
int16_t ProcedureColumnsHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                                const char* owner, SQLSMALLINT ownerLength, const char* procedure,
                                SQLSMALLINT procedureLength, const char* column,
                                SQLSMALLINT columnLength);
int16_t SpecialColumnsHandler(Stmt* stmt, SQLUSMALLINT columnType, const char* qualifier,
                              SQLSMALLINT qualifierLength, const char* owner,
                              SQLSMALLINT ownerLength, const char* table, SQLSMALLINT tableLength,
                              SQLUSMALLINT scope, SQLUSMALLINT nullable);
int16_t StatisticsHandler(Stmt* stmt, const char* qualifier, SQLSMALLINT qualifierLength,
                          const char* owner, SQLSMALLINT ownerLength, const char* table,
                          SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT accuracy);
int16_t GetTypeInfoHandler(Stmt* stmt, SQLSMALLINT sqlType);

}  // namespace vtr
