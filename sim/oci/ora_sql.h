// ora_sql.h - the Oracle face's statement rewriter, DDL rewriter and type descriptions
// (prefix ora; namespace vtr::sim::ora).
//
// Client text is Oracle SQL; what reaches SQLite is the rewrite below, one statement only:
//   :n and :name markers upper-cased; "?" refused (ORA-00911); any ";" refused (ORA-00911);
//   SYSDATE and USER become functions; <login user>.x becomes main.x; pkg.fn( becomes
//   pkg_fn(; "= ANY (" becomes "IN ("; MINUS becomes EXCEPT; HAVING without GROUP BY gets
//   "GROUP BY NULL"; a closing FOR UPDATE [OF ...] [NOWAIT] is stripped (the caller takes the
//   write lock); '' is NULL, as in Oracle.
// DDL: names upper-cased; Oracle types stored under names the describe reads back, with
// CHECK constraints that enforce the declared sizes (ORA-01401, ORA-01438, ORA-01722):
//   VARCHAR2(n), VARCHAR(n) -> VARCHAR2(n); CHAR[(n)] -> CHAR(n) COLLATE RTRIM;
//   NUMBER[(p[,s])], DECIMAL, NUMERIC -> NUMBER...; INTEGER, INT, SMALLINT -> NUMBER(38) (never
//   a rowid alias); FLOAT[(b)], REAL, DOUBLE PRECISION -> FLOAT(b); DATE; LONG -> LONG VARCHAR
//   (text affinity); RAW(n); LONG RAW. WITHOUT ROWID and a column named ROWID are refused.
//   A number column's values pass ORA_STORE_NUMBER (ora_funcs.h) on every write: rounded to
//   the column's scale, outside Oracle's range refused or made 0; a DATE's ORA_STORE_DATE.
// The first keyword must be one the face offers (SELECT INSERT UPDATE DELETE CREATE DROP
// ALTER COMMIT ROLLBACK COMMENT GRANT REVOKE TRUNCATE BEGIN), else ORA-00900.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/rewrite.h"

namespace vtr::sim::ora {

// Oracle internal type codes as odescr answers them.
enum : int {
  kVarchar2 = 1, kNumber = 2, kLong = 8, kRowid = 11, kDate = 12, kRaw = 23, kLongRaw = 24,
  kChar = 96,
};

struct OraType {
  int code = kVarchar2;
  int32_t size = 0;   // dbsize
  int32_t dsize = 0;  // display size
  int16_t prec = 0;
  int16_t scale = 0;
};

// Reads a stored declared type; false when it is not one of ours.
bool TypeFromDecl(std::string_view decl, OraType& t);

enum class StmtKind { Query, Insert, Update, Delete, Ddl, Commit, Rollback, Plsql, Comment,
                      Grant, Truncate };

struct SelectItem {
  std::string heading;
  bool star = false;     // "*" or "t.*"
  bool rowid = false;    // a ROWID reference
  bool column = false;   // a plain column reference
  bool hasType = false;  // type inferred from the expression
  OraType type;
  // MIN or MAX of a column: "SELECT <column> FROM <the query's FROM clause>", whose
  // column has the type the item has.
  std::string typeQuery;
};

// The face's function that stores every value written into a column: function(value, args).
struct Normaliser {
  std::string column, function, args;
};

struct Rewritten {
  StmtKind kind = StmtKind::Query;
  std::string sql;
  bool forUpdate = false;
  bool dictionary = false;  // mentions an ALL_* view
  std::vector<SelectItem> items;
  OffsetMap map;  // (output offset, source offset), ascending
  // COMMENT ON / GRANT / REVOKE / TRUNCATE operands.
  std::string owner, table, column, text, privilege, grantee;
  bool revoke = false;
  // CREATE TABLE and ALTER TABLE ADD: the table ([owner.]name) and the write normalisers of
  // its new columns.
  std::string tableOwner, tableName;
  std::vector<Normaliser> normalisers;
};

struct SqlError {
  int number = 0;
  size_t offset = 0;
  std::string detail;
};

// Rewrites one client statement. loginUser is the session's user (upper case).
bool Rewrite(std::string_view sql, const std::string& loginUser, Rewritten& out, SqlError& err);
// Source offset of an offset in out.sql.
size_t SourceOffset(const Rewritten& r, int outOffset);
// The names of the dictionary views the face builds.
const std::vector<std::string>& DictionaryViews();

}  // namespace vtr::sim::ora
