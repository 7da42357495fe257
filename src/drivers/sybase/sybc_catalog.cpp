// sybc_catalog.cpp - the Sybase driver's catalog operations: queries over the server's
// system tables (sysobjects, sysusers, syscolumns, syskeys, sysindexes, sysprotects and
// master.dbo.sysdatabases), run on the caller's statement, and the row hooks that turn the
// server's codes into ODBC's (sybc_FillCatalog).
//
// Arguments enter the queries only inside literals (TPL_Expand doubles their quotes). A name
// argument with an unescaped wildcard is compared by LIKE in the bracket form of its escaped
// wildcards (syb_LikePattern: "a\_b%" matches "a_b..." only), otherwise by equality with the
// escapes taken out. The slots are rows of one catalog table (kRows) that the skeleton's
// runner runs (CAT_Run).
#include <cstring>
#include <string>

#include "driver/sqlbuild.h"
#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_escape.h"

namespace vtr {
namespace {

// Null and "" count alike as an argument that was not given. NameFilter and ObjectTypes both rely
// on this to mean no restriction.
bool Empty(const char* s) {
  return s == nullptr || s[0] == '\0';
}

// " and column like '...'" or " and column = '...'" for a name argument, "" when empty.
TplArg NameFilter(const char* column, const char* arg) {
  // An empty filter still has to be an argument, because the query text has a marker for it.
  // Prebuilt pieces carry their own keywords and quotes, so the templates place them outside any
  // quotes.
  if (Empty(arg)) return TplArg::Prebuilt("");
  std::string exact(arg);
  // The test is given the copy, and that copy then serves as the exact name with its escapes
  // removed. The LIKE branch goes back to arg, since syb_LikePattern needs the escapes still in
  // place. For example a\_b gives = 'a_b', while a\_b% gives like 'a[_]b%'.
  const bool pattern = TPL_HasWildcard(&exact) == 1;
  std::string literal;
  SB_QuoteLiteral(pattern ? syb_LikePattern(arg) : exact, &literal);
  return TplArg::Prebuilt(std::string(" and ") + column + (pattern ? " like " : " = ") + literal);
}

// Turns a query written with readable <@...@> markers into the template form that the catalog
// runner expands. Union calls it once on the whole joined text, so the markers may repeat in every
// select.
std::string Build(const char* readable) {
  std::string out;
  TPL_Build(readable, &out);
  return out;
}

// Reads a character cell as a string, with "" for null. The column's storage type decides how the
// end is found: by a length prefix when the type has one, otherwise by the terminating NUL.
std::string Text(const RowSet* rows, uint16_t i, uint16_t k) {
  if (RS_IsNull(rows, i, k)) return "";
  const RowSetColumn& col = rows->columns[k];
  const uint8_t* cell = RS_Cell(rows, i, k);
  const uint32_t prefix = RS_PrefixBytes(col.type);
  if (prefix != 0) {
    const uint32_t n = RS_ReadPrefix(cell, prefix);
    // The prefix counts the bytes after itself, so the text starts at cell + prefix and no
    // terminator is looked for.
    return std::string(reinterpret_cast<const char*>(cell + prefix), n);
  }
  return std::string(reinterpret_cast<const char*>(cell));
}

// Null or a value that cannot be read as an integer becomes 0. The hooks build on that: type code
// 0 falls to UNKNOWN in RuleOf, and status 0 has none of the tested bits set.
int64_t Int(const RowSet* rows, uint16_t i, uint16_t k) {
  int64_t v = 0;
  return RS_GetInt(rows, i, k, &v) ? v : 0;
}

// Maps the first letter of sysobjects.type to the table type name reported to the application. A
// letter without a case, and the blank that stands for an empty value, give OTHER.
const char* TableTypeName(char letter) {
  switch (letter) {
    case 'D': return "DEFAULT";
    case 'L': return "LOG";
    case 'P': return "PROCEDURE";
    case 'R': return "RULE";
    case 'S': return "SYSTEM TABLE";
    case 'T': return "TRIGGER";
    case 'U': return "TABLE";
    case 'V': return "VIEW";
    default: return "OTHER";
  }
}

// Replaces the object letter in column 3 (TABLE_TYPE) by its name, in place. Both queries that use
// this hook select the letter as convert(char(12), o.type), which leaves room for the longest
// name, SYSTEM TABLE, at exactly 12 characters. Narrowing that convert would leave too little
// room.
void TableTypeHook(SybcCursor*, RowSet* rows) {
  if (rows->columnCount < 4) return;
  for (uint16_t i = 0; i < rows->rowCount; ++i) {
    if (RS_IsNull(rows, i, 3)) continue;
    const std::string t = Text(rows, i, 3);
    RS_SetString(rows, i, 3, TableTypeName(t.empty() ? ' ' : t[0]));
  }
}

// How one server type is reported. Values of zero or more are written into the row as they are;
// negative ones are instructions that RewriteType carries out, such as taking the precision from
// the byte length.
struct TypeRule {
  int16_t dataType;
  const char* name;
  int32_t precision;  // -1: LENGTH; -2: keep (0 becomes the default below)
  int32_t length;     // -1: keep; -3: PRECISION + 2
  int32_t scale;      // -1: keep
  // False forces NULLABLE to 0 whatever the column's status says, as for bit and for unknown
  // codes.
  bool nullableCan;
};

// The ODBC description of a server type code with its length.
TypeRule RuleOf(int64_t type, int64_t length) {
  // Codes 38, 109, 110 and 111 each stand for several sizes of a type, so the length chooses among
  // them: 109 with length 4 is real, with any other length double precision. The other codes
  // settle the type alone. The first member is the ODBC type number.
  switch (type) {
    case 34: return {-4, "image", 0, 0, -1, true};
    case 35: return {-1, "text", 0, 0, -1, true};
    case 37: return {-3, "varbinary", -1, -1, -1, true};
    case 38:
      if (length == 1) return {-6, "tinyint", 3, -1, -1, true};
      if (length == 2) return {5, "smallint", 5, -1, -1, true};
      return {4, "int", 10, -1, -1, true};
    case 39: return {12, "varchar", -1, -1, -1, true};
    case 45: return {-2, "binary", -1, -1, -1, true};
    case 47: return {1, "char", -1, -1, -1, true};
    case 48: return {-6, "tinyint", 3, -1, -1, true};
    case 50: return {-7, "bit", 1, -1, -1, false};
    case 52: return {5, "smallint", 5, -1, -1, true};
    // The precision selected by the query is kept and the length becomes that plus 2, for the sign
    // and the decimal point: DECIMAL(12,2) keeps precision 12 and gets length 14.
    case 55: case 106: return {3, "decimal", -2, -3, -1, true};
    case 56: return {4, "int", 10, -1, -1, true};
    case 58: return {11, "smalldatetime", 16, 16, 0, true};
    case 59: return {7, "real", 7, -1, -1, true};
    case 60: return {3, "money", 19, -1, 4, true};
    case 61: return {11, "datetime", 16, 16, 3, true};
    case 62: return {6, "double precision", 15, -1, -1, true};
    case 63: case 108: return {2, "numeric", -2, -3, -1, true};
    case 109:
      return length == 4 ? TypeRule{7, "real", 7, -1, -1, true}
                         : TypeRule{6, "double precision", 15, -1, -1, true};
    case 110:
      return length == 4 ? TypeRule{3, "smallmoney", 10, -1, 4, true}
                         : TypeRule{3, "money", 19, -1, 4, true};
    case 111:
      return length == 4 ? TypeRule{11, "smalldatetime", 16, 16, 0, true}
                         : TypeRule{11, "datetime", 16, 16, 3, true};
    case 122: return {3, "smallmoney", 10, -1, 4, true};
    default: return {1, "UNKNOWN", -2, -1, -1, false};
  }
}

// Rewrites DATA_TYPE .. SCALE (and NULLABLE when nullable >= 0) of row i, DATA_TYPE at d.
void RewriteType(RowSet* rows, uint16_t i, uint16_t d, int nullableColumn) {
  // The five columns must stand side by side in the select list, in the order DATA_TYPE,
  // TYPE_NAME, PRECISION, LENGTH, SCALE. Only the position of the first is passed in, so a column
  // inserted between them would make this overwrite the wrong cells.
  const uint16_t name = d + 1, precision = d + 2, length = d + 3, scale = d + 4;
  if (rows->columnCount <= length) return;
  // Code and length are read before anything is written, because the writes below replace both
  // cells and RuleOf needs the server's own values.
  const int64_t code = Int(rows, i, d);
  const int64_t len = Int(rows, i, length);
  const TypeRule r = RuleOf(code, len);
  RS_SetInt(rows, i, d, r.dataType);
  // The queries reserve the name's cell with convert(char(16), ' '), which is the size of the
  // longest name in RuleOf, "double precision".
  RS_SetString(rows, i, name, r.name);
  int64_t p = Int(rows, i, precision);
  // -1 copies the byte length, so a varchar column of length 30 reports precision 30. -2 matches
  // neither branch and leaves p as the query selected it.
  if (r.precision == -1) p = len;
  else if (r.precision >= 0) p = r.precision;
  RS_SetInt(rows, i, precision, static_cast<int32_t>(p));
  // Uses p as settled above, so the precision must be worked out first.
  if (r.length == -3) RS_SetInt(rows, i, length, static_cast<int32_t>(p + 2));
  else if (r.length >= 0) RS_SetInt(rows, i, length, r.length);
  if (r.scale >= 0 && rows->columnCount > scale) RS_SetInt(rows, i, scale, r.scale);
  // A caller without a NULLABLE column passes -1, as SpecialColumnsHook does.
  if (nullableColumn >= 0 && rows->columnCount > nullableColumn) {
    const uint16_t n = static_cast<uint16_t>(nullableColumn);
    // Nullable is the status bit 8, whatever other bits the column carries.
    const bool nullable = r.nullableCan && (Int(rows, i, n) & 8) != 0;
    RS_SetInt(rows, i, n, nullable ? 1 : 0);
  }
}

// The hook argument is the zero-based position of DATA_TYPE, which Stage copies from the query's
// hookState. NULLABLE is six columns further on, after SCALE and RADIX: with 4 for DDColumns it is
// column 10, with 5 for DDProcedureColumns column 11.
void ColumnTypeHook(SybcCursor* c, RowSet* rows) {
  const uint16_t d = static_cast<uint16_t>(c->hookArgument);
  for (uint16_t i = 0; i < rows->rowCount; ++i) RewriteType(rows, i, d, d + 6);
}

// The query selects the raw index status as NON_UNIQUE and this turns it into the flag: status 18
// has bit 2 set and gives 0, status 16 gives 1. The server has sorted by then, so the "4 desc" in
// the query's order works on the raw status and not on the flag.
void StatisticsHook(SybcCursor*, RowSet* rows) {
  // NON_UNIQUE: 1 unless the index's status has the unique bit (2).
  for (uint16_t i = 0; i < rows->rowCount; ++i)
    if (!RS_IsNull(rows, i, 3)) RS_SetInt(rows, i, 3, (Int(rows, i, 3) & 2) != 0 ? 0 : 1);
}

// Depends on the order of BestRow (key count, index id, key position): the first row belongs to
// the chosen index and that index's rows follow one another.
void SpecialColumnsHook(SybcCursor* c, RowSet* rows) {
  // Only the columns of the first index (fewest keys, then lowest id).
  constexpr uint16_t kId = 7;
  // Column 7 is the "ID" that BestRowSelect adds after SCALE. A result without it is left
  // untouched.
  if (rows->columnCount <= kId) return;
  uint16_t kept = 0;
  for (uint16_t i = 0; i < rows->rowCount; ++i, ++kept) {
    const int64_t id = Int(rows, i, kId);
    // Zero means that no index is chosen yet; the query admits only ids above 0, so it cannot
    // clash with a real one. The choice is kept on the statement, so a later block of the same
    // result is compared with the index of the first block.
    if (c->hookIndex == 0) c->hookIndex = static_cast<int32_t>(id);
    // The loop leaves before kept is incremented for this row. With ids 2, 2, 3 kept ends at 2 and
    // the third row is cut off; a later block that starts with another index ends up with no rows.
    if (id != c->hookIndex) break;
    RewriteType(rows, i, 2, -1);
  }
  rows->rowCount = kept;
}

// The union of n selects, made by select(k) for k = 1..n, then the order.
std::string Union(int n, std::string (*select)(int), const char* order) {
  // Each select covers one key position, since the system tables hold a key's columns side by side
  // and not as rows. The order is given by 1-based column positions, so adding or moving a column
  // in a select means changing the order string as well.
  std::string q;
  for (int k = 1; k <= n; ++k) q += (k > 1 ? " union " : "") + select(k);
  return Build((q + " order by " + order).c_str());
}

// Rows for the k-th column of the primary keys in syskeys (type 1). With k = 2 the join is on
// y.key2 and KEY_SEQ is 2. A key with fewer columns finds no matching column id at the unused
// positions and adds no rows there.
std::string PrimaryKeySelect(int k) {
  const std::string n = std::to_string(k);
  return std::string("select ") + (k == 1 ? "db_name()" : "convert(char(1), null)") +
         " \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", c.name "
         "\"COLUMN_NAME\", convert(smallint, " + n +
         ") \"KEY_SEQ\" from syskeys y, sysobjects o, sysusers u, syscolumns c where y.type = 1 "
         "and y.id = o.id and o.type = 'U' and o.uid = u.uid and c.id = o.id and c.colid = y.key" +
         n + "<@2 1 2 2@> and u.name = '<@1 2@>'<@5 1@><@2 1 2 3@> and o.name = '<@1 3@>'<@5 1@>";
}

// In a syskeys row of type 2, id is the referencing table and depid the referenced one, and keyN
// pairs with depkeyN. Both column lookups must therefore use the same n. Of the six arguments only
// owners and names (2, 3, 5, 6) take part; the qualifiers 1 and 4 do not.
std::string ForeignKeySelect(int k) {
  const std::string n = std::to_string(k);
  return "select convert(char(1), null) \"PKTABLE_QUALIFIER\", pu.name \"PKTABLE_OWNER\", "
         "po.name \"PKTABLE_NAME\", pc.name \"PKCOLUMN_NAME\", convert(char(1), null) "
         "\"FKTABLE_QUALIFIER\", fu.name \"FKTABLE_OWNER\", fo.name \"FKTABLE_NAME\", fc.name "
         "\"FKCOLUMN_NAME\", convert(smallint, " + n +
         ") \"KEY_SEQ\", convert(char(1), null) \"UPDATE_RULE\", convert(char(1), null) "
         "\"DELETE_RULE\" from syskeys y, sysobjects po, sysobjects fo, sysusers pu, sysusers fu, "
         "syscolumns pc, syscolumns fc where y.type = 2 and y.id = fo.id and y.depid = po.id and "
         "fo.type = 'U' and po.type = 'U' and po.uid = pu.uid and fo.uid = fu.uid and pc.id = "
         "po.id and pc.colid = y.depkey" + n + " and fc.id = fo.id and fc.colid = y.key" + n +
         "<@2 1 2 2@> and pu.name = '<@1 2@>'<@5 1@><@2 1 2 5@> and fu.name = '<@1 5@>'<@5 1@>"
         "<@2 1 2 3@> and po.name = '<@1 3@>'<@5 1@><@2 1 2 6@> and fo.name = '<@1 6@>'<@5 1@>";
}

// Index id 0 is the table itself and 255 its text and image data, so both are left out. The
// clustered bit (16) adds one to keycnt before the comparison with n: keycnt 2 with the bit gives
// 3 and passes for n = 1 and 2, just as keycnt 3 without it does.
std::string StatisticsSelect(int k) {
  const std::string n = std::to_string(k);
  return std::string("select ") + (k == 1 ? "db_name()" : "convert(char(1), null)") +
         " \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
         "convert(smallint, i.status) \"NON_UNIQUE\", o.name \"INDEX_QUALIFIER\", i.name "
         "\"INDEX_NAME\", 3 \"TYPE\", " + n + " \"SEQ_IN_INDEX\", index_col(o.name, i.indid, " +
         n + ") \"COLUMN_NAME\", 'A' \"COLLATION\", 0 \"CARDINALITY\", 0 \"PAGES\" from "
         "sysindexes i, sysobjects o, sysusers u where i.id = o.id and o.uid = u.uid and o.type "
         "in ('U', 'S') and i.indid > 0 and i.indid < 255 and i.keycnt + (i.status & 16) / 16 > " +
         n + "<@2 1 2 2@> and u.name = '<@1 2@>'<@5 1@><@2 1 2 3@> and o.name = '<@1 3@>'<@5 1@>"
         "<@2 1 2 4@> and i.status & 2 = 2<@5 1@>";
}

// Candidate columns from the unique indexes (status bit 2) of the named table, joined to
// syscolumns by name to get type and length. ID, KCNT and SEQ serve the sorting and
// SpecialColumnsHook, which picks one index out of the result.
std::string BestRowSelect(int k) {
  const std::string n = std::to_string(k);
  return "select convert(smallint, 3) \"SCOPE\", index_col(o.name, i.indid, " + n +
         ") \"COLUMN_NAME\", convert(smallint, c.type) \"DATA_TYPE\", convert(char(16), ' ') "
         "\"TYPE_NAME\", 0 \"PRECISION\", convert(int, c.length) \"LENGTH\", 0 \"SCALE\", "
         "i.indid \"ID\", i.keycnt \"KCNT\", " + n + " \"SEQ\" from sysindexes i, sysobjects o, "
         "sysusers u, syscolumns c where i.id = o.id and o.uid = u.uid and o.name = '<@1 3@>' "
         "and i.status & 2 = 2 and i.indid > 0 and i.indid < 255 and i.keycnt + (i.status & 16) "
         "/ 16 > " + n + " and c.id = o.id and c.name = index_col(o.name, i.indid, " + n + ")"
         "<@2 1 2 2@> and u.name = '<@1 2@>'<@5 1@>";
}

// --- the table: one row per slot ---

constexpr const char* kNull = "convert(char(1), null)";

// The lists of DDTables: qualifiers, owners and object types.
std::string_view QualifierList() {
  // Built on first use and kept for the life of the process. The returned view points into this
  // string, so it must stay static; a local string would leave the view dangling. The other query
  // builders below follow the same pattern.
  static const std::string q = std::string("select distinct name \"TABLE_QUALIFIER\", ") + kNull +
                               " \"TABLE_OWNER\", " + kNull + " \"TABLE_NAME\", " + kNull +
                               " \"TABLE_TYPE\", " + kNull +
                               " \"REMARKS\" from master.dbo.sysdatabases order by 1";
  return q;
}
std::string_view OwnerList() {
  static const std::string q = std::string("select distinct ") + kNull +
                               " \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", " + kNull +
                               " \"TABLE_NAME\", " + kNull + " \"TABLE_TYPE\", " + kNull +
                               " \"REMARKS\" from sysusers u, sysobjects o where u.uid = o.uid "
                               "order by 2";
  return q;
}
// Selects object letters and not names; TableTypeHook translates them after the fetch. TABLE_TYPE
// must therefore stay the fourth column, as in kTables, and keep its width of 12.
std::string_view TypeList() {
  static const std::string q = std::string("select distinct ") + kNull + " \"TABLE_QUALIFIER\", " +
                               kNull + " \"TABLE_OWNER\", " + kNull +
                               " \"TABLE_NAME\", convert(char(12), o.type) \"TABLE_TYPE\", " +
                               kNull + " \"REMARKS\" from sysobjects o order by 4";
  return q;
}

// Sorted by owner, table and KEY_SEQ, which brings the columns of one key together in key order
// although they come from eight different selects.
std::string_view PrimaryKeys() {
  static const std::string q = Union(8, PrimaryKeySelect, "2, 3, 5");
  return q;
}
// Eight key positions, as primary keys have.
std::string_view ForeignKeys() {
  static const std::string q = Union(8, ForeignKeySelect, "2, 3, 9");
  return q;
}
// Positions 4, 5, 6 and 8 are the raw status, the index qualifier, the index name and the position
// in the index.
std::string_view Statistics() {
  static const std::string q = Union(8, StatisticsSelect, "4 desc, 5, 6, 8");
  return q;
}
// Fewest keys first, then the lowest index id, then the key position: SpecialColumnsHook needs
// exactly this order.
std::string_view BestRow() {
  static const std::string q = Union(8, BestRowSelect, "9, 8, 10");
  return q;
}

// The markers <@1 n@> count the arguments in the order of the slot's .args in kRows: 1 is the
// owner filter, 2 the name filter, 3 the type list. All three are prebuilt SQL pieces, so they
// stand without quotes here.
constexpr const char* kTables =
    "select db_name() \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
    "convert(char(12), o.type) \"TABLE_TYPE\", convert(char(1), null) \"REMARKS\" from "
    "sysobjects o, sysusers u where o.uid = u.uid and o.type in (<@1 3@>)<@1 1@><@1 2@> "
    "order by 2, 3";

// A decimal or numeric column's PRECISION and SCALE are its own (syscolumns prec and scale).
// They used to be its byte length and 0, which told an application DECIMAL(12,2) was
// DECIMAL(17,0) and lost its fraction digits.
constexpr const char* kColumns =
    "select db_name() \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
    "c.name \"COLUMN_NAME\", convert(smallint, c.type) \"DATA_TYPE\", convert(char(16), ' ') "
    "\"TYPE_NAME\", convert(int, case when c.type in (55, 63, 106, 108) then c.prec else "
    "c.length end) \"PRECISION\", convert(int, c.length) \"LENGTH\", case when c.type in (55, "
    "63, 106, 108) then convert(int, c.scale) else 0 end \"SCALE\", 10 \"RADIX\", "
    "convert(smallint, c.status) \"NULLABLE\", convert(char(1), "
    "null) \"REMARKS\" from sysobjects o, syscolumns c, sysusers u where o.id = c.id and "
    "o.uid = u.uid and o.type in ('S', 'U', 'V')<@1 1@><@1 2@><@1 3@> order by 2, 3, c.colid";

// COLUMN_TYPE stands before DATA_TYPE, which moves the type columns one place to the right of
// those in kColumns; hence the hookState of 5 for this query.
constexpr const char* kProcedureColumns =
    "select convert(char(1), null) \"PROCEDURE_QUALIFIER\", u.name \"PROCEDURE_OWNER\", "
    "o.name \"PROCEDURE_NAME\", c.name \"COLUMN_NAME\", 0 \"COLUMN_TYPE\", convert(smallint, "
    "c.type) \"DATA_TYPE\", convert(char(16), ' ') \"TYPE_NAME\", convert(int, c.length) "
    "\"PRECISION\", convert(int, c.length) \"LENGTH\", 0 \"SCALE\", 10 \"RADIX\", "
    "convert(smallint, c.status) \"NULLABLE\", convert(char(1), null) \"REMARKS\" from "
    "sysobjects o, syscolumns c, sysusers u where o.type = 'P' and o.id = c.id and o.uid = "
    "u.uid<@1 1@><@1 2@> order by 2, 3, c.colid";

// The three counts are the constant -1; nothing is counted for them.
constexpr const char* kProcedures =
    "select db_name() \"PROCEDURE_QUALIFIER\", u.name \"PROCEDURE_OWNER\", o.name "
    "\"PROCEDURE_NAME\", -1 \"NUM_INPUT_PARAMETERS\", -1 \"NUM_OUTPUT_PARAMETERS\", -1 "
    "\"NUM_RESULT_SETS\", convert(char(1), null) \"REMARKS\" from sysobjects o, sysusers u "
    "where o.type = 'P' and o.uid = u.uid<@1 1@><@1 2@> order by 2, 3";

constexpr const char* kRowVersion =
    "select convert(smallint, 3) \"SCOPE\", c.name \"COLUMN_NAME\", -2 \"DATA_TYPE\", "
    "'TIMESTAMP' \"TYPE_NAME\", convert(int, c.length) \"PRECISION\", convert(int, c.length) "
    "\"LENGTH\", 0 \"SCALE\" from syscolumns c, sysobjects o, sysusers u where c.id = o.id and "
    "o.uid = u.uid and o.name = '<@1 3@>' and c.type = 37 and c.length = 10<@2 1 2 2@> and "
    "u.name = '<@1 2@>'<@5 1@>";

// The privilege name is cut out of a string of six-character pieces by the action code: 193 starts
// at 1 (SELECT), 195 at 13 (INSERT), 196 at 19 (DELETE), 197 at 25 (UPDATE). The X filler holds
// the place of 194, which the where clause excludes. Protecttype 205 restricts the rows to grants.
constexpr const char* kTablePrivileges =
    "select db_name() \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
    "u.name \"GRANTOR\", g.name \"GRANTEE\", substring('SELECTXXXXXXINSERTDELETEUPDATE', 1 + "
    "6 * (p.action - 193), 6) \"PRIVILEGE\", convert(char(3), null) \"IS_GRANTABLE\" from "
    "sysprotects p, sysobjects o, sysusers u, sysusers g where p.id = o.id and o.uid = u.uid "
    "and p.uid = g.uid and p.action in (193, 195, 196, 197) and p.protecttype = 205<@1 1@>"
    "<@1 2@> order by 2, 3, 6";

// No column privileges are kept: an empty result of the right shape, whatever was asked.
constexpr const char* kColumnPrivileges =
    "select convert(char(30), null) \"TABLE_QUALIFIER\", convert(char(30), null) "
    "\"TABLE_OWNER\", convert(char(30), null) \"TABLE_NAME\", convert(char(30), null) "
    "\"COLUMN_NAME\", convert(char(30), null) \"GRANTOR\", convert(char(30), null) "
    "\"GRANTEE\", convert(char(6), null) \"PRIVILEGE\", convert(char(3), null) "
    "\"ISGRANTABLE\" from sysprotects where 1 = 0";

TplArg OwnerFilter(const char* t) {
  return NameFilter("u.name", t);
}
TplArg ObjectFilter(const char* t) {
  return NameFilter("o.name", t);
}
TplArg ColumnFilter(const char* t) {
  return NameFilter("c.name", t);
}
// For queries that compare the table name unconditionally: a null argument becomes "", so the
// comparison stays well formed.
TplArg OrEmpty(const char* t) {
  return TplArg::Of(t != nullptr ? t : "");
}

// The type list (items quoted or not) chooses among tables, views and system tables (none
// named: all three); the object types stay within those three whatever the list holds.
TplArg ObjectTypes(const CatCall& call) {
  // Null, "" and "%" all mean no restriction and give the three types. A list such as TABLE,VIEW
  // gives 'U', 'V'. The caller's text is only searched for known names and never copied into the
  // query.
  const char* list = call.Text(4);
  std::string types;
  if (!Empty(list) && std::strcmp(list, "%") != 0) {
    if (CAT_TypeListed(list, "TABLE")) types += "'U'";
    if (CAT_TypeListed(list, "VIEW")) types += types.empty() ? "'V'" : ", 'V'";
    if (CAT_TypeListed(list, "SYSTEM TABLE")) types += types.empty() ? "'S'" : ", 'S'";
    // A list that names none of the three kinds still has to leave an item behind, or "in ()"
    // would be a syntax error. The blank literal matches no object type, so the result is empty.
    if (types.empty()) types = "''";
  } else {
    types = "'S', 'U', 'V'";
  }
  return TplArg::Prebuilt(types);
}

// The best row identifier is the first unique index's columns; the row version, a
// timestamp column.
ErrorCode PlanSpecialColumns(CatCall& call) {
  // The number is an index into the slot's queries in kRows, so BestRow must stay first and
  // kRowVersion second. The value 1 is ODBC's request for the best row identifier; any other value
  // gets the row version.
  call.query = call.Number(1) == 1 ? 0 : 1;
  return ERR_SUCCESS;
}

// A query's row hook goes on the statement, its first rewritten column beside it.
void Stage(void* record, const CatQuery<SybcRowHook>& query, CatStage stage) {
  // Acts only once the query has run, and only for queries that have a hook.
  if (stage != CatStage::Ran || query.hook == nullptr) return;
  auto* c = static_cast<SybcCursor*>(record);
  c->hook = query.hook;
  c->hookArgument = static_cast<int16_t>(query.hookState);
  // Clears the index chosen for an earlier result, so that SpecialColumnsHook takes it afresh from
  // the first row of this one.
  c->hookIndex = 0;
}

// Ties each catalog slot to its queries. The position of an entry in .args is the argument number
// in the query's markers, and .hookState is the zero-based column of DATA_TYPE, so a change to a
// select list or to the arguments must be made in both places. The fourth DDStatistics argument is
// never inserted as text; it only governs the clause that limits the result to unique indexes.
constexpr CatRow<SybcRowHook> kRows[] = {
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Sql(kTables),
                  .args = {CAT_Field(2, OwnerFilter), CAT_Field(3, ObjectFilter),
                           CAT_Make(ObjectTypes)},
                  .hook = TableTypeHook},
                 {.sql = CAT_Built(QualifierList)},
                 {.sql = CAT_Built(OwnerList)},
                 {.sql = CAT_Built(TypeList), .hook = TableTypeHook}},
     .plan = CAT_PlanTableLists},
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Sql(kColumns),
                  .args = {CAT_Field(2, OwnerFilter), CAT_Field(3, ObjectFilter),
                           CAT_Field(4, ColumnFilter)},
                  .hook = ColumnTypeHook,
                  .hookState = 4}}},
    {.slot = DriverSlot::DDProcedureColumns,
     .queries = {{.sql = CAT_Sql(kProcedureColumns),
                  .args = {CAT_Field(2, OwnerFilter), CAT_Field(3, ObjectFilter)},
                  .hook = ColumnTypeHook,
                  .hookState = 5}}},
    {.slot = DriverSlot::DDProcedures,
     .queries = {{.sql = CAT_Sql(kProcedures),
                  .args = {CAT_Field(2, OwnerFilter), CAT_Field(3, ObjectFilter)}}}},
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Built(PrimaryKeys),
                  .args = {CAT_Field(1), CAT_Field(2), CAT_Field(3)}}}},
    {.slot = DriverSlot::DDForeignKeys,
     .queries = {{.sql = CAT_Built(ForeignKeys),
                  .args = {CAT_Field(1), CAT_Field(2), CAT_Field(3), CAT_Field(4), CAT_Field(5),
                           CAT_Field(6)}}}},
    {.slot = DriverSlot::DDStatistics,
     .queries = {{.sql = CAT_Built(Statistics),
                  .args = {CAT_Field(1), CAT_Field(2), CAT_Field(3), CAT_NumberIs(1, 0, "UNIQUE")},
                  .hook = StatisticsHook}}},
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {{.sql = CAT_Built(BestRow),
                  .args = {CAT_Field(1), CAT_Field(2), CAT_Field(3, OrEmpty)},
                  .hook = SpecialColumnsHook},
                 {.sql = CAT_Sql(kRowVersion),
                  .args = {CAT_Field(1), CAT_Field(2), CAT_Field(3, OrEmpty)}}},
     .plan = PlanSpecialColumns},
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.sql = CAT_Sql(kTablePrivileges),
                  .args = {CAT_Field(2, OwnerFilter), CAT_Field(3, ObjectFilter)}}}},
    {.slot = DriverSlot::DDColumnPrivileges,
     .queries = {{.sql = CAT_Sql(kColumnPrivileges)}},
     .recordOptional = true},
};

constexpr CatTable<SybcRowHook> kCatalog{.traits = sybc_Traits, .rows = kRows, .stage = Stage};
// Checks the table at compile time, so a table that CAT_TableValid rejects stops the build.
static_assert(CAT_TableValid(kCatalog));

}  // namespace

void sybc_FillCatalog(DriverOps* ops) {
  // The table is passed as a template argument, which is why kCatalog and its rows have to be
  // constant expressions.
  CatalogOps<kCatalog>::Fill(ops);
}

}  // namespace vtr
