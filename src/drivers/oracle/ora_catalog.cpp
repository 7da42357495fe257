// ora_catalog.cpp - the Oracle driver's catalog operations (slots 25 to 34) as SQL over the
// ALL_* dictionary views, or over the site's VANTOREL$SQL_* views when ODBC_CATALOGS is Y,
// and the post-fetch steps that turn dictionary type names into ODBC types. The slots are
// rows of one catalog table (kRows) that the skeleton's runner runs (CAT_Run).
//
// Every client argument stands inside a '...' literal of its template, where TPL_Expand
// doubles its quotes; the SQL is prepared without escape translation, so a backslash stays
// the LIKE escape character whatever HANDLE_ESC_QUOTE says. Two arguments stand outside
// quotes and are the driver's own SQL, marked pre-built: the constant radix selector "1" of
// the columns query and the rebuilt type list of the tables query (quoted items, quotes
// doubled). Unless quoted identifiers are on, arguments are upper-cased (ASCII) first,
// because Oracle keeps unquoted names in upper case.
//
// A post-fetch step reads TYPE_NAME by its storage type (a CHAR cell with its blanks
// trimmed, a zero-terminated text, a length-prefixed text); rows of any other form stay as
// they came.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/oracle/ora_internal.h"
#include "util/log.h"

namespace vtr {
namespace {

// --- the templates (readable form: <@a b c d@> is 0xFF a b c d) ---

// 25 column privileges
constexpr const char kColumnPrivileges[] =
    R"tpl( SELECT NULL "TABLE_QUALIFIER", T1.OWNER "TABLE_OWNER", T1.TABLE_NAME, )tpl"
    R"tpl(T1.COLUMN_NAME, T1.GRANTOR, T1.GRANTEE, T1.PRIVILEGE, T1.GRANTABLE "IS_GRANTABLE" )tpl"
    R"tpl(FROM ALL_COL_PRIVS_RECD T1 WHERE <@2 1 2 2@> <@2 2 3 2@> T1.OWNER LIKE '<@1 2@>' )tpl"
    R"tpl(ESCAPE '\' AND <@4 2@> T1.OWNER = '<@1 2@>' AND <@5 2@> <@5 1@> <@2 1 2 3@> )tpl"
    R"tpl(<@2 2 3 3@> T1.TABLE_NAME LIKE '<@1 3@>' ESCAPE '\' AND <@4 2@> T1.TABLE_NAME = )tpl"
    R"tpl('<@1 3@>' AND <@5 2@> <@5 1@> <@2 1 2 4@> <@2 2 3 4@> T1.COLUMN_NAME LIKE '<@1 4@>' )tpl"
    R"tpl(ESCAPE '\' AND <@4 2@> T1.COLUMN_NAME = '<@1 4@>' AND <@5 2@> <@5 1@> 1 = 1 ORDER )tpl"
    R"tpl(BY 2, 3, 6 )tpl";
// 26 columns
constexpr const char kColumns[] =
    R"tpl( SELECT NULL "TABLE_QUALIFIER", T1.OWNER "TABLE_OWNER", T1.TABLE_NAME, )tpl"
    R"tpl(T1.COLUMN_NAME, 0 "DATA_TYPE", T1.DATA_TYPE "TYPE_NAME", NVL (T1.DATA_PRECISION, 0) )tpl"
    R"tpl("PRECISION", T1.DATA_LENGTH "LENGTH", T1.DATA_SCALE "SCALE", decode(<@1 5@>, )tpl"
    R"tpl(1,decode(T1.DATA_TYPE,'FLOAT',2,'NUMBER',10,NULL), 10) "RADIX", TO_NUMBER )tpl"
    R"tpl((TRANSLATE (T1.NULLABLE, 'NY', '01')) "NULLABLE", T2.COMMENTS "REMARKS" FROM )tpl"
    R"tpl(All_TAB_COLUMNS T1, ALL_COL_COMMENTS T2 WHERE <@2 1 1 6@> NLS_UPPER(T1.TABLE_NAME) )tpl"
    R"tpl(= T1.TABLE_NAME AND <@5 1@> <@2 1 2 2@> <@2 2 3 2@> T1.OWNER LIKE '<@1 2@>' ESCAPE )tpl"
    R"tpl('\' AND <@4 2@> T1.OWNER = '<@1 2@>' AND <@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> )tpl"
    R"tpl(T1.TABLE_NAME LIKE '<@1 3@>' ESCAPE '\' AND <@4 2@> T1.TABLE_NAME = '<@1 3@>' AND )tpl"
    R"tpl(<@5 2@> <@5 1@> <@2 1 2 4@> <@2 2 3 4@> T1.COLUMN_NAME LIKE '<@1 4@>' ESCAPE '\' )tpl"
    R"tpl(AND <@4 2@> T1.COLUMN_NAME = '<@1 4@>' AND <@5 2@> <@5 1@> T1.OWNER = T2.OWNER AND )tpl"
    R"tpl(T1.TABLE_NAME = T2.TABLE_NAME AND T1.COLUMN_NAME = T2.COLUMN_NAME ORDER BY 2, 3, )tpl"
    R"tpl(T1.COLUMN_ID  )tpl";
// 27 foreign keys, view
constexpr const char kForeignKeysView[] =
    R"tpl( SELECT * FROM VANTOREL$SQL_FOREIGN_KEYS WHERE <@2 1 2 2@> <@2 2 3 2@> )tpl"
    R"tpl(PKTABLE_OWNER LIKE '<@1 2@>' ESCAPE '\' AND <@4 2@> PKTABLE_OWNER = '<@1 2@>' AND )tpl"
    R"tpl(<@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> PKTABLE_NAME LIKE '<@1 3@>' ESCAPE '\' AND )tpl"
    R"tpl(<@4 2@> PKTABLE_NAME = '<@1 3@>' AND <@5 2@> <@5 1@> <@2 1 2 5@> <@2 2 3 5@> )tpl"
    R"tpl(FKTABLE_OWNER LIKE '<@1 5@>' ESCAPE '\' AND <@4 2@> FKTABLE_OWNER = '<@1 5@>' AND )tpl"
    R"tpl(<@5 2@> <@5 1@> <@2 1 2 6@> <@2 2 3 6@> FKTABLE_NAME LIKE '<@1 6@>' ESCAPE '\' AND )tpl"
    R"tpl(<@4 2@> FKTABLE_NAME = '<@1 6@>' AND <@5 2@> <@5 1@> 1=1 ORDER BY 2,3,9 )tpl";
// 27 foreign keys, default
constexpr const char kForeignKeys[] =
    R"tpl( SELECT NULL "PKTABLE_QUALIFIER", NULL "PKTABLE_OWNER", NULL "PKTABLE_NAME", NULL )tpl"
    R"tpl("PKCOLUMN_NAME", NULL "FKTABLE_QUALIFIER", NULL "FKTABLE_OWNER", NULL )tpl"
    R"tpl("FKTABLE_NAME", NULL "FKCOLUMN_NAME", 0 "KEY_SEQ", 0 "UPDATE_RULE", 0 "DELETE_RULE" )tpl"
    R"tpl(FROM DUAL HAVING 0=1 )tpl";
// 28 primary keys, view
constexpr const char kPrimaryKeysView[] =
    R"tpl( SELECT * FROM VANTOREL$SQL_PRIMARY_KEYS WHERE <@2 1 2 2@> <@2 2 3 2@> TABLE_OWNER )tpl"
    R"tpl(LIKE '<@1 2@>' ESCAPE '\' AND <@4 2@> TABLE_OWNER = '<@1 2@>' AND <@5 2@> <@5 1@> )tpl"
    R"tpl(<@2 1 2 3@> <@2 2 3 3@> TABLE_NAME LIKE '<@1 3@>' ESCAPE '\' AND <@4 2@> TABLE_NAME )tpl"
    R"tpl(= '<@1 3@>' AND <@5 2@> <@5 1@> 1=1 ORDER BY 2,3,5 )tpl";
// 28 primary keys, default
constexpr const char kPrimaryKeys[] =
    R"tpl( SELECT NULL "TABLE_QUALIFIER", T1.OWNER "TABLE_OWNER", T1.TABLE_NAME, )tpl"
    R"tpl(T2.COLUMN_NAME, T2.POSITION "KEY_SEQ" FROM ALL_CONSTRAINTS T1, ALL_CONS_COLUMNS T2 )tpl"
    R"tpl(WHERE <@2 1 2 2@> T1.OWNER = '<@1 2@>' AND <@5 1@> <@2 1 2 3@> T1.TABLE_NAME = )tpl"
    R"tpl('<@1 3@>' AND <@5 1@> T1.CONSTRAINT_TYPE = 'P' AND T1.OWNER = T2.OWNER AND )tpl"
    R"tpl(T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME AND T1.TABLE_NAME = T2.TABLE_NAME ORDER BY )tpl"
    R"tpl(2,3,5 )tpl";
// 29 procedure columns, view
constexpr const char kProcColumnsView[] =
    R"tpl( SELECT * FROM VANTOREL$SQL_PROC_COLUMNS WHERE <@2 1 2 2@> <@2 2 3 2@> )tpl"
    R"tpl(PROCEDURE_OWNER LIKE '<@1 2@>' ESCAPE '\' AND <@4 2@> PROCEDURE_OWNER = '<@1 2@>' )tpl"
    R"tpl(AND <@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> PROCEDURE_NAME LIKE '<@1 3@>' ESCAPE )tpl"
    R"tpl('\' AND <@4 2@> PROCEDURE_NAME = '<@1 3@>' AND <@5 2@> <@5 1@> <@2 1 2 4@> )tpl"
    R"tpl(<@2 2 3 4@> COLUMN_NAME LIKE '<@1 4@>' ESCAPE '\' AND <@4 2@> COLUMN_NAME = )tpl"
    R"tpl('<@1 4@>' AND <@5 2@> <@5 1@> 1=1 ORDER BY 2,3,4 )tpl";
// 29 procedure columns, default
constexpr const char kProcColumns[] =
    R"tpl( SELECT NULL "PROCEDURE_QUALIFIER", NULL "PROCEDURE_OWNER", NULL "PROCEDURE_NAME", )tpl"
    R"tpl(NULL "COLUMN_NAME", NULL "COLUMN_TYPE", 0 "DATA_TYPE", NULL "TYPE_NAME", NULL )tpl"
    R"tpl("PRECISION", 0 "LENGTH", 0 "SCALE", 0 "RADIX", NULL "NULLABLE", NULL "REMARKS" FROM )tpl"
    R"tpl(DUAL HAVING 0=1 )tpl";
// 30 procedures, view with counts
constexpr const char kProceduresView[] =
    R"tpl( SELECT * FROM VANTOREL$SQL_PROCEDURES WHERE <@2 1 2 2@> <@2 2 3 2@> )tpl"
    R"tpl(PROCEDURE_OWNER LIKE '<@1 2@>' ESCAPE '\' AND <@4 2@> PROCEDURE_OWNER = '<@1 2@>' )tpl"
    R"tpl(AND <@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> PROCEDURE_NAME LIKE '<@1 3@>' ESCAPE )tpl"
    R"tpl('\' AND <@4 2@> PROCEDURE_NAME = '<@1 3@>' AND <@5 2@> <@5 1@> 1=1 ORDER BY 2,3,4 )tpl";
// 30 procedures, view without counts
constexpr const char kProceduresNoCountView[] =
    R"tpl( SELECT * FROM VANTOREL$SQL_PROCS_NOCOUNT WHERE <@2 1 2 2@> <@2 2 3 2@> )tpl"
    R"tpl(PROCEDURE_OWNER LIKE '<@1 2@>' ESCAPE '\' AND <@4 2@> PROCEDURE_OWNER = '<@1 2@>' )tpl"
    R"tpl(AND <@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> PROCEDURE_NAME LIKE '<@1 3@>' ESCAPE )tpl"
    R"tpl('\' AND <@4 2@> PROCEDURE_NAME = '<@1 3@>' AND <@5 2@> <@5 1@> 1=1 ORDER BY 2,3,4 )tpl";
// 30 procedures, default
constexpr const char kProcedures[] =
    R"tpl( SELECT NULL "PROCEDURE_QUALIFIER", T.OWNER "PROCEDURE_OWNER", T.OBJECT_NAME )tpl"
    R"tpl("PROCEDURE_NAME", -1 "NUM_INPUT_PARAMETERS", -1 "NUM_OUTPUT_PARAMETERS", -1 )tpl"
    R"tpl("NUM_RESULT_SETS", NULL "REMARKS" FROM ALL_OBJECTS T WHERE <@2 1 2 2@> <@2 2 3 2@> )tpl"
    R"tpl(T.OWNER LIKE '<@1 2@>' ESCAPE '\' AND <@4 2@> T.OWNER = '<@1 2@>' AND <@5 2@> )tpl"
    R"tpl(<@5 1@> <@2 1 2 3@> <@2 2 3 3@> T.OBJECT_NAME LIKE '<@1 3@>' ESCAPE '\' AND <@4 2@> )tpl"
    R"tpl(T.OBJECT_NAME = '<@1 3@>' AND <@5 2@> <@5 1@> T.OBJECT_TYPE IN )tpl"
    R"tpl(('PROCEDURE','FUNCTION') ORDER BY 2, 3 )tpl";
// 31 special columns, view
constexpr const char kSpecialColumnsView[] =
    R"tpl( SELECT * FROM VANTOREL$SQL_SPEC_COLUMNS WHERE <@2 1 1 4@> 1 = 0 <@4 1@> TABLE_NAME )tpl"
    R"tpl(= '<@1 3@>' <@2 2 2 2@> AND TABLE_OWNER = '<@1 2@>' <@5 2@> <@5 1@> ORDER BY )tpl"
    R"tpl(INT_ID, INT_COLS, INDEX_NAME, INT_POS )tpl";
// 31 special columns, default
constexpr const char kSpecialColumns[] =
    R"tpl( SELECT 2 "SCOPE", MIN('ROWID') "COLUMN_NAME", 1 "DATA_TYPE", 'CHARACTER' )tpl"
    R"tpl("TYPE_NAME", NULL "PRECISION", 18 "LENGTH", 0 "SCALE", 1 "INT_ID", 1 "INT_COLS", 1 )tpl"
    R"tpl("INT_POS", ' ' "TABLE_OWNER", ' ' "TABLE_NAME", ' ' "INDEX_NAME" FROM DUAL HAVING )tpl"
    R"tpl(<@2 1 1 4@> 1 = 0 <@4 1@> 1 = ANY (SELECT 1 FROM ALL_TABLES WHERE TABLE_NAME = )tpl"
    R"tpl('<@1 3@>' <@2 2 2 2@> AND OWNER = '<@1 2@>' <@5 2@>) <@5 1@> )tpl";
// 32 statistics
constexpr const char kStatistics[] =
    R"tpl( SELECT NULL "TABLE_QUALIFIER", T1.TABLE_OWNER, T1.TABLE_NAME, )tpl"
    R"tpl(TO_NUMBER(TRANSLATE(SUBSTR(T1.UNIQUENESS,1,1),' NU','110')) "NON_UNIQUE", )tpl"
    R"tpl(T2.INDEX_OWNER "INDEX_QUALIFIER", T2.INDEX_NAME, )tpl"
    R"tpl(TO_NUMBER(TRANSLATE(SUBSTR(T1.TABLE_TYPE,1,1),'TCH','312')) "TYPE", )tpl"
    R"tpl(T2.COLUMN_POSITION "SEQ_IN_INDEX", T2.COLUMN_NAME, 'A' "COLLATION", NULL )tpl"
    R"tpl("CARDINALITY", NULL "PAGES" FROM ALL_INDEXES T1, ALL_IND_COLUMNS T2 WHERE )tpl"
    R"tpl(<@2 1 2 2@> T1.TABLE_OWNER = '<@1 2@>' AND <@5 1@> <@2 1 2 3@> T1.TABLE_NAME = )tpl"
    R"tpl('<@1 3@>' AND <@5 1@> <@2 1 2 4@> T1.UNIQUENESS = 'UNIQUE' AND <@5 1@> )tpl"
    R"tpl(T1.TABLE_OWNER = T2.INDEX_OWNER AND T1.INDEX_NAME = T2.INDEX_NAME AND )tpl"
    R"tpl(T1.TABLE_OWNER = T2.TABLE_OWNER AND T1.TABLE_NAME = T2.TABLE_NAME ORDER BY )tpl"
    R"tpl(4,7,5,6,8 )tpl";
// 33 table privileges
constexpr const char kTablePrivileges[] =
    R"tpl( SELECT NULL "TABLE_QUALIFIER", T1.TABLE_SCHEMA "TABLE_OWNER", T1.TABLE_NAME, )tpl"
    R"tpl(T1.GRANTOR, T1.GRANTEE, T1.PRIVILEGE, T1.GRANTABLE "IS_GRANTABLE" FROM )tpl"
    R"tpl(ALL_TAB_PRIVS T1 WHERE <@2 1 2 2@> <@2 2 3 2@> T1.TABLE_SCHEMA LIKE '<@1 2@>' )tpl"
    R"tpl(ESCAPE '\' AND <@4 2@> T1.TABLE_SCHEMA = '<@1 2@>' AND <@5 2@> <@5 1@> <@2 1 2 3@> )tpl"
    R"tpl(<@2 2 3 3@> T1.TABLE_NAME LIKE '<@1 3@>' ESCAPE '\' AND <@4 2@> T1.TABLE_NAME = )tpl"
    R"tpl('<@1 3@>' AND <@5 2@> <@5 1@> 1 = 1 ORDER BY 2, 3, 6 )tpl";
// 34 tables
constexpr const char kTables[] =
    R"tpl( SELECT NULL TABLE_QUALIFIER, OWNER TABLE_OWNER, OBJECT_NAME TABLE_NAME, )tpl"
    R"tpl(<@2 1 2 5@> decode(OWNER,'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM )tpl"
    R"tpl(TABLE','VIEW','SYSTEM TABLE',OBJECT_TYPE),OBJECT_TYPE) TABLE_TYPE, <@4 1@> )tpl"
    R"tpl(decode(OWNER,'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM )tpl"
    R"tpl(VIEW',OBJECT_TYPE),OBJECT_TYPE) TABLE_TYPE, <@5 1@> NULL REMARKS FROM ALL_OBJECTS )tpl"
    R"tpl(WHERE <@2 1 1 6@> NLS_UPPER(OBJECT_NAME)=OBJECT_NAME AND <@5 1@> <@2 1 2 2@> )tpl"
    R"tpl(<@2 2 3 2@> OWNER LIKE '<@1 2@>' ESCAPE '\' AND <@4 2@> OWNER = '<@1 2@>' AND )tpl"
    R"tpl(<@5 2@> <@5 1@> <@2 1 2 3@> <@2 2 3 3@> OBJECT_NAME LIKE '<@1 3@>' ESCAPE '\' AND )tpl"
    R"tpl(<@4 2@> OBJECT_NAME IN ('<@1 3@>') AND <@5 2@> <@5 1@> <@2 1 2 4@> <@2 2 2 5@> )tpl"
    R"tpl(decode(OWNER,'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM )tpl"
    R"tpl(TABLE',OBJECT_TYPE),OBJECT_TYPE) in (<@1 4@>) and <@4 2@> )tpl"
    R"tpl(decode(OWNER,'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM )tpl"
    R"tpl(VIEW',OBJECT_TYPE),OBJECT_TYPE) in (<@1 4@>) and <@5 2@> <@4 1@> OBJECT_TYPE IN )tpl"
    R"tpl(('TABLE','VIEW') and <@5 1@> OBJECT_TYPE NOT IN ('SYNONYM') ORDER BY 1, 2, 3 )tpl";
// 34 qualifiers
constexpr const char kQualifiers[] =
    R"tpl( SELECT NULL TABLE_QUALIFIER, NULL TABLE_OWNER, NULL TABLE_NAME, NULL TABLE_TYPE, )tpl"
    R"tpl(NULL REMARKS FROM ALL_TAB_COMMENTS WHERE 0=1 )tpl";
// 34 owners
constexpr const char kOwners[] =
    R"tpl( SELECT DISTINCT NULL TABLE_QUALIFIER, OWNER TABLE_OWNER, NULL TABLE_NAME, NULL )tpl"
    R"tpl(TABLE_TYPE, NULL REMARKS FROM ALL_OBJECTS WHERE OBJECT_TYPE IN ('TABLE','VIEW') )tpl"
    R"tpl(ORDER BY 2 )tpl";
// 34 table types
constexpr const char kTableTypes[] =
    R"tpl( SELECT DISTINCT NULL TABLE_QUALIFIER, NULL TABLE_OWNER, NULL TABLE_NAME, )tpl"
    R"tpl(<@2 1 2 1@> decode(OWNER,'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM )tpl"
    R"tpl(TABLE','VIEW','SYSTEM TABLE',OBJECT_TYPE),OBJECT_TYPE) TABLE_TYPE, <@4 1@> )tpl"
    R"tpl(decode(OWNER,'SYS',decode(OBJECT_TYPE,'TABLE','SYSTEM TABLE','VIEW','SYSTEM )tpl"
    R"tpl(VIEW',OBJECT_TYPE),OBJECT_TYPE) TABLE_TYPE, <@5 1@> NULL REMARKS FROM ALL_OBJECTS )tpl"
    R"tpl(WHERE OBJECT_TYPE IN ('TABLE','VIEW') ORDER BY 4 )tpl";

int gViews = -1;  // ODBC_CATALOGS: -1 not found yet, else 0 or 1

void UpperAscii(std::string* s) {
  for (char& ch : *s) {
    auto u = static_cast<unsigned char>(ch);
    if (u >= 'a' && u <= 'z') ch = static_cast<char>(u - 'a' + 'A');
  }
}

// A client argument: null stays null; upper-cased unless quoted identifiers are on.
TplArg ClientArg(const char* text) {
  TplArg a = TplArg::Of(text);
  if (a.present && !ora_State().quotedIdentifiers) UpperAscii(&a.text);
  return a;
}

// "Y" when quoted identifiers are on, else "" (the columns and tables queries).
TplArg QuotedFlag(const CatCall&) {
  return TplArg::Of(ora_State().quotedIdentifiers ? "Y" : "");
}

// The text of a cell by its storage type; false for a NULL or a form that holds no text.
bool CellText(const RowSet* rows, uint16_t row, uint16_t column, std::string* out) {
  if (column >= rows->columnCount || RS_IsNull(rows, row, column)) return false;
  const RowSetColumn& col = rows->columns[column];
  const uint8_t* cell = RS_Cell(rows, row, column);
  if (cell == nullptr) return false;
  const char* p = reinterpret_cast<const char*>(cell);
  switch (col.type) {
    case CT_CHAR: {
      size_t n = col.width;
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
      out->assign(p, n);
      return true;
    }
    case CT_CSTRING:
      out->assign(p, strnlen(p, col.width));
      return true;
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4: {
      uint32_t bytes = RS_PrefixBytes(col.type);
      uint32_t n = RS_ReadPrefix(cell, bytes);
      if (n > col.width - bytes) return false;
      out->assign(p + bytes, n);
      return true;
    }
    default:
      return false;
  }
}

int32_t IntCell(const RowSet* rows, uint16_t row, uint16_t column) {
  int64_t v = 0;
  if (column >= rows->columnCount || !RS_GetInt(rows, row, column, &v)) return 0;
  return static_cast<int32_t>(v);
}

// Sets DATA_TYPE, PRECISION and LENGTH (columns from 0) of one row from its TYPE_NAME.
void MapRow(RowSet* rows, uint16_t r, uint16_t typeName, uint16_t dataType, uint16_t precision,
            uint16_t length, uint16_t scale) {
  std::string name;
  if (!CellText(rows, r, typeName, &name)) return;
  OraMappedType m = ora_MapTypeName(name, IntCell(rows, r, precision), IntCell(rows, r, length),
                                    IntCell(rows, r, scale), ora_Settings().jetFix);
  RS_SetInt(rows, r, dataType, m.dataType);
  RS_SetInt(rows, r, precision, m.precision);
  RS_SetInt(rows, r, length, m.length);
}

ErrorCode ColumnTypeFixup(OraCursor* c, RowSet* rows) {
  (void)c;
  for (uint16_t r = 0; r < rows->rowCount; ++r) MapRow(rows, r, 5, 4, 6, 7, 8);
  return ERR_SUCCESS;
}

ErrorCode SpecialColumnsFixup(OraCursor* c, RowSet* rows) {
  for (uint16_t r = 0; r < rows->rowCount; ++r) {
    ++c->typeInfoType;
    if (IntCell(rows, r, 9) != c->typeInfoType) {
      // Only the columns of the first index (or the ROWID row) are delivered.
      rows->rowCount = r;
      c->flags |= ORA_AT_END;
      c->rowsLastFetch = r;
      break;
    }
    MapRow(rows, r, 3, 2, 4, 5, 6);
  }
  return ERR_SUCCESS;
}

// The client's table-type list as SQL: each item trimmed, one pair of enclosing quotes
// removed, as a literal with its quotes doubled; empty items dropped.
std::string TypeListSql(const std::string& list) {
  std::string sql;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string item = list.substr(start, comma - start);
    size_t b = item.find_first_not_of(" \t");
    size_t e = item.find_last_not_of(" \t");
    item = b == std::string::npos ? std::string() : item.substr(b, e - b + 1);
    if (item.size() >= 2 && item.front() == '\'' && item.back() == '\'')
      item = item.substr(1, item.size() - 2);
    if (!item.empty()) {
      if (!sql.empty()) sql += ',';
      sql += '\'';
      for (char ch : item) {
        sql += ch;
        if (ch == '\'') sql += '\'';
      }
      sql += '\'';
    }
    start = comma + 1;
  }
  return sql;
}

// --- the table: one row per slot ---

// The catalog views (ODBC_CATALOGS) choose the first query, the dictionary the second.
ErrorCode PlanViews(CatCall& call) {
  call.query = ora_CatalogViews() ? 0 : 1;
  return ERR_SUCCESS;
}

// Procedures: the views with parameter counts, the views without, or the dictionary.
ErrorCode PlanProcedures(CatCall& call) {
  call.query = !ora_CatalogViews() ? 2 : ora_State().countProcParams ? 0 : 1;
  return ERR_SUCCESS;
}

// The tables query's name: one enclosing quote off either end.
TplArg TableName(const CatCall& call) {
  TplArg table = ClientArg(call.Text(3));
  if (table.present && !table.text.empty() && table.text.front() == '\'') table.text.erase(0, 1);
  if (table.present && !table.text.empty() && table.text.back() == '\'') table.text.pop_back();
  return table;
}

// The tables query's type list, rebuilt as quoted items (null when none is left).
TplArg TypeList(const CatCall& call) {
  if (call.Text(4) == nullptr) return TplArg::Null();
  std::string sql = TypeListSql(ClientArg(call.Text(4)).text);
  return sql.empty() ? TplArg::Null() : TplArg::Prebuilt(std::move(sql));
}

TplArg SystemViewsFlag(const CatCall&) {
  return TplArg::Of(ora_Settings().systemViewsAsTables ? "Y" : "");
}

// Every query's post-fetch step goes on the cursor, and the special-columns row counter
// starts again.
void Stage(void* record, const CatQuery<OraPostFetch>& query, CatStage stage) {
  if (stage != CatStage::Ran) return;
  auto* c = static_cast<OraCursor*>(record);
  c->postFetch = query.hook;
  c->typeInfoType = 0;
}

// A row whose queries (the catalog views' and the dictionary's) differ only in their SQL.
constexpr CatRow<OraPostFetch> Alike(DriverSlot slot, std::initializer_list<const char*> sql,
                                     CatPlanFn plan, const CatQuery<OraPostFetch>& query) {
  CatRow<OraPostFetch> row{.slot = slot, .plan = plan};
  size_t i = 0;
  for (const char* text : sql) {
    row.queries[i] = query;
    row.queries[i++].sql = CAT_Sql(text);
  }
  return row;
}

#define ORA_ARGS3 CAT_Field(1, ClientArg), CAT_Field(2, ClientArg), CAT_Field(3, ClientArg)
#define ORA_ARGS4 ORA_ARGS3, CAT_Field(4, ClientArg)
#define ORA_ARGS6 \
  ORA_ARGS3, CAT_Field(4, ClientArg), CAT_Field(5, ClientArg), CAT_Field(6, ClientArg)

constexpr CatRow<OraPostFetch> kRows[] = {
    {.slot = DriverSlot::DDColumnPrivileges,
     .queries = {{.sql = CAT_Sql(kColumnPrivileges), .args = {ORA_ARGS4}}}},
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Sql(kColumns),
                  .args = {ORA_ARGS4, CAT_Prebuilt("1"), CAT_Make(QuotedFlag)},
                  .columns = {CAT_Smallint(5), CAT_Integer(7), CAT_Integer(8), CAT_Smallint(9),
                              CAT_Smallint(10), CAT_Smallint(11)},
                  .hook = ColumnTypeFixup}}},
    Alike(DriverSlot::DDForeignKeys, {kForeignKeysView, kForeignKeys}, PlanViews,
          {.args = {ORA_ARGS6}, .columns = {CAT_Smallint(9), CAT_Smallint(10), CAT_Smallint(11)}}),
    Alike(DriverSlot::DDPrimaryKeys, {kPrimaryKeysView, kPrimaryKeys}, PlanViews,
          {.args = {ORA_ARGS3}, .columns = {CAT_Smallint(5)}}),
    Alike(DriverSlot::DDProcedureColumns, {kProcColumnsView, kProcColumns}, PlanViews,
          {.args = {ORA_ARGS4},
           .columns = {CAT_Smallint(5), CAT_Smallint(6), CAT_Integer(8), CAT_Integer(9),
                       CAT_Smallint(10), CAT_Smallint(11), CAT_Smallint(12)}}),
    Alike(DriverSlot::DDProcedures, {kProceduresView, kProceduresNoCountView, kProcedures},
          PlanProcedures,
          {.args = {ORA_ARGS3}, .columns = {CAT_Smallint(4), CAT_Smallint(5), CAT_Smallint(6)}}),
    Alike(DriverSlot::DDSpecialColumns, {kSpecialColumnsView, kSpecialColumns}, PlanViews,
          {.args = {ORA_ARGS3, CAT_NumberIs(1, 1, "ROWID")},
           .columns = {CAT_Smallint(1), CAT_Smallint(3), CAT_Integer(5), CAT_Integer(6),
                       CAT_Smallint(7), CAT_Smallint(8), CAT_Smallint(9), CAT_Smallint(10)},
           .hook = SpecialColumnsFixup}),
    {.slot = DriverSlot::DDStatistics,
     .queries = {{.sql = CAT_Sql(kStatistics),
                  .args = {ORA_ARGS3, CAT_NumberIs(1, 0, "UNIQUE")},
                  .columns = {CAT_Smallint(4), CAT_Smallint(7), CAT_Smallint(8), CAT_Smallint(11),
                              CAT_Integer(12)}}}},
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.sql = CAT_Sql(kTablePrivileges), .args = {ORA_ARGS3}}}},
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Sql(kTables),
                  .args = {CAT_Field(1, ClientArg), CAT_Field(2, ClientArg), CAT_Make(TableName),
                           CAT_Make(TypeList), CAT_Make(SystemViewsFlag), CAT_Make(QuotedFlag)}},
                 {.sql = CAT_Sql(kQualifiers)},
                 {.sql = CAT_Sql(kOwners)},
                 {.sql = CAT_Sql(kTableTypes)}},
     .plan = CAT_PlanTableLists},
};

}  // namespace

// The post-fetch step of a query goes on the cursor once it has run.
constexpr CatTable<OraPostFetch> kOraCatalog{.traits = ora_Traits, .rows = kRows, .stage = Stage};
static_assert(CAT_TableValid(kOraCatalog));

OraMappedType ora_MapTypeName(std::string_view name, int32_t precision, int32_t length,
                              int32_t scale, bool jetfix) {
  auto floatPrecision = [](int32_t p) {
    return static_cast<int32_t>((static_cast<int64_t>(p) * 315653) >> 20) + 1;
  };
  if (name == "VARCHAR2") return {12, length, length};
  if (name == "NUMBER") {
    if (scale != 0) {
      if (precision < 15 && jetfix) return {8, precision, 8};
      return {3, precision, length};
    }
    if (precision == 0) return jetfix ? OraMappedType{8, 15, 8} : OraMappedType{3, 38, 38};
    if (precision <= 2) return {-6, precision, 1};
    if (precision <= 4) return {5, precision, 2};
    if (precision <= 9) return {4, precision, 4};
    if (precision <= 15 || jetfix) return {8, precision, 8};
    return {3, precision, length};
  }
  if (name == "FLOAT") {
    // Past 50 binary digits a number carried as its text.
    return {8, floatPrecision(precision), precision <= 50 || jetfix ? 8 : length};
  }
  if (name == "DATE") return {11, 19, 16};
  // The dictionary gives a LONG or LONG RAW column the length 0; its values
  // run to the same 2147483646 bytes a query on the column describes.
  const int32_t longLength = length == 0 ? 2147483646 : length;
  if (name == "LONG") return {-1, longLength, longLength};
  if (name == "RAW") return {-3, length, length};
  if (name == "LONG RAW") return {-4, longLength, longLength};
  return {1, length, length};  // CHAR, ROWID, MLSLABEL and any other name
}

bool ora_CatalogViews() {
  if (gViews < 0) {
    const char* v = std::getenv("ODBC_CATALOGS");
    if (v == nullptr) return false;
    gViews = (v[0] == 'Y' || v[0] == 'y') ? 1 : 0;
  }
  return gViews == 1;
}

void ora_ResetCatalogSwitch() {
  gViews = -1;
}

}  // namespace vtr
