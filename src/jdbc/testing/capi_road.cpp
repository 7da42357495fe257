// capi_road.cpp - one run of the call-interface core's 40 calls over a real back end; see
// capi_road.h.
#include "jdbc/testing/capi_road.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "jdbc/capi.h"

namespace vtr {
namespace {

// Copies the text before freeing it, so the caller must not touch the pointer again. A null
// becomes the marker "<absent>", which keeps it apart from an empty string: the checks below rely
// on that to tell SQL NULL from "". CAPI_Free is called for a null pointer too.
std::string Take(char* text) {
  std::string v = text ? text : "<absent>";
  CAPI_Free(text);
  return v;
}
// Takes over the array: the strings are copied out first, then the whole array is released with
// the same count it was handed out with. With a count of 0 the loop is skipped and the result is
// empty, which is how a statement without columns shows up in the checks.
std::vector<std::string> Texts(char** texts, int32_t count) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < count; ++i) v.push_back(texts[i] ? texts[i] : "<absent>");
  CAPI_FreeTextArray(texts, count);
  return v;
}
std::vector<std::string> Names(uint32_t stmt) {
  int32_t n = 0;
  char** names = CAPI_StmtGetColNames(stmt, &n);
  return Texts(names, n);
}
// Reads the names from the column descriptors, not from the plain name list that Names uses. The
// two can differ for one and the same result: the schema, catalog and table type lists below have
// one descriptor but five names.
std::vector<std::string> DescNames(uint32_t stmt) {
  int32_t n = 0;
  ColDesc** d = CAPI_StmtGetColDesc(stmt, &n);
  std::vector<std::string> v;
  for (int32_t i = 0; i < n; ++i) v.push_back(d[i]->columnName ? d[i]->columnName : "<absent>");
  CAPI_FreeColDescArray(d, n);
  return v;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
// Every message waiting on the statement (or the connection), bounded.
std::vector<std::string> Messages(uint32_t conn, uint32_t stmt) {
  std::vector<std::string> all;
  // Each call hands out one message and removes it, and null means none are left. Reading is
  // therefore destructive: a second call of Messages for the same failure finds nothing. The limit
  // of 20 ends the loop even if the core kept returning messages.
  for (int i = 0; i < 20; ++i) {
    char* m = CAPI_ErrorGetErrors(conn, stmt);
    if (!m) break;
    all.push_back(Take(m));
  }
  return all;
}
std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

void Exec(uint32_t conn, uint32_t stmt, const std::string& sql) {
  // GoogleTest evaluates the streamed text only when the check fails, so a successful statement
  // does not drain any messages here. EXPECT_EQ records the failure and lets the run go on; later
  // steps then meet whatever state the failed SQL left.
  EXPECT_EQ(CAPI_StmtExecimm(stmt, sql.c_str()), 0) << sql << "\n" << Joined(Messages(conn, stmt));
}

// The rows of the current result, every column read in order as the Java side reads them.
std::vector<std::vector<std::string>> Rows(uint32_t stmt, int32_t columns) {
  std::vector<std::vector<std::string>> rows;
  int32_t rc;
  // CAPI_StmtFetch gives 1 for a row, 0 at the end of the data and -1 for a failure. The check
  // after the loop accepts only 0, so a broken fetch is not mistaken for a short result. A result
  // of 1000 rows or more also fails it, because the loop then stops with rc still 1.
  for (int i = 0; i < 1000 && (rc = CAPI_StmtFetch(stmt)) == 1; ++i) {
    std::vector<std::string> row;
    // Columns count from 1 in the call but from 0 in the returned row: row[2] holds column 3. The
    // length 0 asks for the value without a cut.
    for (int32_t c = 1; c <= columns; ++c) row.push_back(Take(CAPI_StmtGetData(stmt, c, 0)));
    rows.push_back(row);
  }
  EXPECT_EQ(rc, 0);
  return rows;
}

}  // namespace

// Runs the steps in sequence on one connection and mostly on one statement, so each step inherits
// the tables, options and results of the one before. The flags in `road` choose the steps that a
// back end can take. A failed ASSERT leaves the function at once, without the drops and closes at
// the end; the drops at the start clear tables left by such a run.
void capiroad_Run(const CapiRoad& road) {
  SCOPED_TRACE(road.name);
  uint32_t conn = CAPI_ConnDriverConnect(road.connect.c_str());
  // Handle 0 means that no connection was made. There is then no handle to ask for the reason, so
  // the messages are read with 0 for both connection and statement.
  ASSERT_NE(conn, 0u) << Joined(Messages(0, 0));
  CAPI_ConnSetOpt(conn, kCapiOptAutoCommit, 1);
  EXPECT_EQ(CAPI_ConnGetOpt(conn, kCapiOptAutoCommit), 1);
  EXPECT_EQ(CAPI_ConnGetOpt(conn, 109), -1);  // a text option: never read as a number
  uint32_t stmt = CAPI_ConnCreateStatement(conn);
  ASSERT_NE(stmt, 0u);

  // --- a table, filled with text parameters -------------------------------------------
  CAPI_StmtExecimm(stmt, "DROP TABLE capi_road2");
  CAPI_StmtExecimm(stmt, "DROP TABLE capi_road1");
  // The two drops fail when the tables do not exist, which is normal on a first run, so their
  // results are not checked. Their messages are drained here to keep them out of the report of a
  // later failure. capi_road2 goes first because its ref column references capi_road1.
  Messages(conn, stmt);
  Exec(conn, stmt,
       "CREATE TABLE capi_road1 (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) NOT NULL, "
       "note VARCHAR(40000), born TIMESTAMP)");
  Exec(conn, stmt,
       "CREATE TABLE capi_road2 (k INTEGER NOT NULL PRIMARY KEY, ref INTEGER REFERENCES "
       "capi_road1(id), v VARCHAR(10))");
  // A statement that yields no result set has no column names, and a fetch on it reports 0, the
  // end of the data, not -1.
  EXPECT_TRUE(Names(stmt).empty());
  EXPECT_EQ(CAPI_StmtFetch(stmt), 0);

  const std::string big(39000, 'b');  // two pieces, within the column's 40000
  ASSERT_EQ(CAPI_StmtPrepare(stmt, "INSERT INTO capi_road1 VALUES (?, ?, ?, ?)"), 0)
      << Joined(Messages(conn, stmt));
  // Each row covers its own case: plain values with a timestamp, a quote and SQL text inside a
  // bound value together with an empty note, a long note, and a short row without a timestamp. A
  // null born selects the three-marker INSERT below.
  struct Row {
    const char *id, *name, *note, *born;
  } const rows[] = {{"1", "alpha", "first", "2026-01-02 03:04:05"},
                    {"2", "beta'; DROP TABLE capi_road1; --", "", nullptr},
                    {"3", "gamma", big.c_str(), "1999-12-31 23:59:59"},
                    {"4", "delta", "x", nullptr}};
  for (const Row& r : rows) {
    Parameter id{const_cast<char*>(r.id), SQL_INTEGER, 0, 0};
    Parameter name{const_cast<char*>(r.name), SQL_VARCHAR, 0, 0};
    // Compares addresses, not contents: only the third row points into `big`, so only that one is
    // sent as SQL_LONGVARCHAR. This holds as long as `big` is neither changed nor copied between
    // filling the table and this test.
    Parameter note{const_cast<char*>(r.note), r.note == big.c_str() ? SQL_LONGVARCHAR : SQL_VARCHAR,
                   0, 0};
    Parameter born{const_cast<char*>(r.born), 93, 0, 0};
    // When born is null the fourth entry is null too, but the count passed to CAPI_StmtExecute is
    // then 3, so the entry lies outside the parameters announced.
    Parameter* p[] = {&id, &name, &note, r.born ? &born : nullptr};
    if (!r.born) {
      // An absent position is not bound: the statement with three markers takes it.
      ASSERT_EQ(CAPI_StmtPrepare(stmt, "INSERT INTO capi_road1 (id, name, note) VALUES (?, ?, ?)"), 0);
    } else {
      ASSERT_EQ(CAPI_StmtPrepare(stmt, "INSERT INTO capi_road1 VALUES (?, ?, ?, ?)"), 0);
    }
    // Success is 1 here, unlike the 0 that CAPI_StmtExecimm and CAPI_StmtPrepare return.
    EXPECT_EQ(CAPI_StmtExecute(stmt, r.born ? 4 : 3, p), 1) << r.id << Joined(Messages(conn, stmt));
    EXPECT_EQ(CAPI_StmtRowcount(stmt), 1);
  }
  CAPI_ConnTransact(conn, 1);

  // --- results ------------------------------------------------------------------------
  Exec(conn, stmt, "SELECT id, name, note, born FROM capi_road1 ORDER BY id");
  std::vector<std::string> names = Names(stmt);
  // Back ends differ in the case they give unquoted identifiers, so column names are compared in
  // lower case.
  for (std::string& n : names) n = Lower(n);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "name", "note", "born"}));
  {
    int32_t n = 0;
    ColDesc** d = CAPI_StmtGetColDesc(stmt, &n);
    // Must be an ASSERT: the lines below index up to d[3], which a shorter array would not have.
    // Descriptors count from 0, so d[1] is name, declared VARCHAR(40), hence the precision of 40.
    ASSERT_EQ(n, 4);
    EXPECT_EQ(d[0]->sqlType, SQL_INTEGER);
    EXPECT_EQ(d[3]->sqlType, 93);
    EXPECT_EQ(d[1]->precision, 40);
    EXPECT_NE(d[2]->nullable, SQL_NO_NULLS);
    EXPECT_NE(d[1]->typeName, nullptr);
    EXPECT_EQ(d[0]->reserved1 + d[0]->reserved2, 0);
    CAPI_FreeColDescArray(d, n);
  }
  ASSERT_EQ(CAPI_StmtFetch(stmt), 1);
  EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 1, 0)), "1");
  EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 2, 4)), "alp");  // length 4: three characters
  // The first 19 characters are exactly "2026-01-02 03:04:05". Cutting there ignores any fraction
  // of a second that a driver appends.
  EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 4, 0)).substr(0, 19), "2026-01-02 03:04:05");
  ASSERT_EQ(CAPI_StmtFetch(stmt), 1);
  EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 2, 0)), "beta'; DROP TABLE capi_road1; --");
  EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 3, 0)), "<absent>");  // "" went in as SQL NULL
  ASSERT_EQ(CAPI_StmtFetch(stmt), 1);
  const std::string read = Take(CAPI_StmtGetData(stmt, 3, 0));  // in pieces
  // Compared inside EXPECT_TRUE so that a mismatch prints only the length read, not two texts of
  // 39000 characters.
  EXPECT_TRUE(read == big) << read.size();
  ASSERT_EQ(CAPI_StmtFetch(stmt), 1);
  EXPECT_EQ(CAPI_StmtFetch(stmt), 0);
  EXPECT_EQ(CAPI_StmtGetMoreResults(stmt), 0);

  // Row sets, positioning and a positioned update.
  ASSERT_GE(CAPI_StmtSetInteger(stmt, SQL_ROWSET_SIZE, 2), 0);
  // Cursor type and concurrency apply to the cursor that the next SELECT opens, so they have to be
  // set before it runs. Their results are not checked here; the row set steps below show whether
  // they work.
  if (road.positionedUpdate) {
    CAPI_StmtSetInteger(stmt, SQL_CONCURRENCY, SQL_CONCUR_LOCK);
    CAPI_StmtSetInteger(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_STATIC);
  }
  // Comes after the static cursor setting on purpose: a back end that names its own cursor type
  // overrides it. A negative value leaves the type as it is.
  if (road.rowSetCursor >= 0)
    EXPECT_GE(CAPI_StmtSetInteger(stmt, SQL_CURSOR_TYPE, road.rowSetCursor), 0);
  Exec(conn, stmt, "SELECT id, name FROM capi_road1 ORDER BY id");
  if (!road.rowSets) {
    // Refused by the back end: a failure with its message, never the end of the data.
    EXPECT_EQ(CAPI_StmtExtendedFetch(stmt, SQL_FETCH_NEXT, 0), -1);
    std::vector<std::string> m = Messages(conn, stmt);
    ASSERT_FALSE(m.empty());
    // A message starts with a five-character state in brackets. In "[IM001][..." the state fills
    // positions 1 to 5, so the closing and the next opening bracket stand at 6 and 7.
    EXPECT_EQ(m[0].substr(6, 2), "][");
    EXPECT_EQ(CAPI_StmtSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), 0);
  }
  if (road.rowSets) {
  // The row set size is 2 and the table has four rows: this fetch brings ids 1 and 2, the next one
  // ids 3 and 4, and the third returns 0.
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt, SQL_FETCH_NEXT, 0), 1) << Joined(Messages(conn, stmt));
  EXPECT_EQ(CAPI_StmtGetInteger(stmt, SQL_ROWSET_SIZE), 2);
  EXPECT_EQ(CAPI_StmtSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), 1);
  // Positioning has to succeed on every back end with row sets; only reading a column at the new
  // position depends on setPosReads. Row 1 of the set holds id 1, row 2 holds id 2.
  if (road.setPosReads) EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 1, 0)), "1");
  EXPECT_EQ(CAPI_StmtSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), 1)
      << Joined(Messages(conn, stmt));
  if (road.setPosReads) EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 1, 0)), "2");
  if (road.positionedUpdate) {
    Parameter keep{const_cast<char*>("1"), SQL_INTEGER, 0, 1};  // some drivers update whole rows
    Parameter name{const_cast<char*>("renamed"), SQL_VARCHAR, 0, 1};
    Parameter* p[] = {&keep, &name};
    EXPECT_EQ(CAPI_StmtAddUpdate(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE, 2, p), 0);  // past the set
    // The row is chosen by the argument 1, not by the current position, which CAPI_StmtSetPos left
    // on row 2. The SELECT further down confirms it by reading the new name from id 1. The id is
    // written back with its own value, so the key stays the same.
    EXPECT_EQ(CAPI_StmtAddUpdate(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, 2, p), 1)
        << Joined(Messages(conn, stmt));
  }
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt, SQL_FETCH_NEXT, 0), 1);
  EXPECT_EQ(CAPI_StmtExtendedFetch(stmt, SQL_FETCH_NEXT, 0), 0);
  }
  // Options stay with the statement, so the row set size, concurrency and cursor type are put back
  // before the rest of the run goes on with single-row fetches.
  ASSERT_GE(CAPI_StmtSetInteger(stmt, SQL_ROWSET_SIZE, 1), 0);
  CAPI_StmtSetInteger(stmt, SQL_CONCURRENCY, SQL_CONCUR_READ_ONLY);
  CAPI_StmtSetInteger(stmt, SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY);
  if (road.positionedUpdate) {
    Exec(conn, stmt, "SELECT name FROM capi_road1 WHERE id = 1");
    ASSERT_EQ(CAPI_StmtFetch(stmt), 1);
    // Exactly the value: no trailing zero stored with it.
    EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 1, 0)), "renamed");
    // Lets the back end do the comparison: a stored extra character that the reading side might
    // drop would make this count 0.
    Exec(conn, stmt, "SELECT COUNT(*) FROM capi_road1 WHERE name = 'renamed'");
    ASSERT_EQ(CAPI_StmtFetch(stmt), 1);
    EXPECT_EQ(Take(CAPI_StmtGetData(stmt, 1, 0)), "1");
  }

  // An UPDATE: its row count, no columns, no row.
  Exec(conn, stmt, "UPDATE capi_road1 SET note = 'n' WHERE id > 2");
  // Of ids 1 to 4, the condition id > 2 meets 3 and 4.
  EXPECT_EQ(CAPI_StmtRowcount(stmt), 2);
  EXPECT_TRUE(Names(stmt).empty());
  EXPECT_EQ(CAPI_StmtFetch(stmt), 0);

  // Cursor names (on a statement that has not run yet), cancel.
  {
    uint32_t named = CAPI_ConnCreateStatement(conn);
    CAPI_StmtSetCursorName(named, "road_cursor");
    const std::string name = Lower(Take(CAPI_StmtGetCursorName(named)));
    // Some name must come back on every back end, be it one the driver made up; that it is the
    // name just set is expected only with cursorNames.
    EXPECT_NE(name, "<absent>");
    if (road.cursorNames) EXPECT_EQ(name, "road_cursor") << Joined(Messages(conn, named));
    CAPI_StmtClose(named);
  }
  EXPECT_GE(CAPI_StmtCancel(stmt), 0);

  // A failure: -1, then its message in the core's form, then none.
  EXPECT_EQ(CAPI_StmtExecimm(stmt, "SELEC nothing"), -1);
  std::vector<std::string> messages = Messages(conn, stmt);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0][0], '[');
  EXPECT_EQ(messages[0].substr(6, 2), "][");
  EXPECT_NE(Lower(Joined(messages)).find("syntax"), std::string::npos) << Joined(messages);
  // Messages has already emptied the queue, so both the statement and the 0, 0 pair must now have
  // nothing left.
  EXPECT_EQ(CAPI_ErrorGetErrors(conn, stmt), nullptr);
  EXPECT_EQ(CAPI_ErrorGetErrors(0, 0), nullptr);

  // --- catalog results ----------------------------------------------------------------
  ASSERT_EQ(CAPI_CatGetTables(stmt, nullptr, nullptr, "capi_road%", 0, nullptr), 0)
      << Joined(Messages(conn, stmt));
  EXPECT_EQ(DescNames(stmt),
            (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE",
                                      "REMARKS"}));
  {
    std::vector<std::vector<std::string>> t = Rows(stmt, 5);
    ASSERT_EQ(t.size(), 2u);
    // Table names are compared without Lower, unlike column names, so the run expects a back end
    // that reports unquoted table names in lower case. The rows must also come ordered by name.
    EXPECT_EQ(t[0][2], "capi_road1");
    EXPECT_EQ(t[1][2], "capi_road2");
  }
  // Schemas, catalogs and table types: one JDBC column each, every ODBC column listed.
  struct OneColumn {
    const char *catalog, *schema;
    int32_t n;
    const char* name;
  } const oneColumn[] = {{nullptr, "%", 0, "TABLE_SCHEM"}, {"%", nullptr, 0, "TABLE_CAT"},
                         {nullptr, nullptr, 1, nullptr}};
  const char* percent[] = {"%"};
  for (const OneColumn& c : oneColumn) {
    ASSERT_EQ(CAPI_CatGetTables(stmt, c.catalog, c.schema, nullptr, c.n, percent), 0)
        << Joined(Messages(conn, stmt));
    std::vector<std::string> n = DescNames(stmt);
    ASSERT_EQ(n.size(), 1u);
    // The table type entry has no fixed name: its single descriptor must carry the name of the
    // fourth ODBC column, whatever the driver calls it.
    EXPECT_EQ(n[0], c.name ? c.name : Names(stmt)[3]);
    EXPECT_EQ(Names(stmt).size(), 5u);
    // Column 1 is the only one JDBC sees; the core has to map it to the right one of the five ODBC
    // columns.
    std::vector<std::vector<std::string>> rows = Rows(stmt, 1);
    if (!c.catalog && !c.schema) {
      // The table types come from ODBC column 4.
      bool table = false;
      for (const auto& r : rows) table = table || r[0] == "TABLE";
      EXPECT_TRUE(table);
    }
  }
  const char* tableType[] = {"TABLE"};
  EXPECT_EQ(CAPI_CatGetTables(stmt, nullptr, nullptr, "capi_road1", 1, tableType), 0);
  EXPECT_EQ(Rows(stmt, 3).size(), 1u);

  ASSERT_EQ(CAPI_CatGetColumns(stmt, nullptr, nullptr, "capi_road%", nullptr), 0)
      << Joined(Messages(conn, stmt));
  {
    std::vector<std::string> n = Names(stmt);
    ASSERT_GE(n.size(), 12u);
    EXPECT_EQ((std::vector<std::string>(n.begin(), n.begin() + 2)),
              (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM"}));
    EXPECT_EQ(n[6], "COLUMN_SIZE");
    EXPECT_EQ(n[9], "NUM_PREC_RADIX");
    std::vector<std::vector<std::string>> c;
    std::string seen;
    for (const auto& row : Rows(stmt, 18)) {
      seen += row[2] + "." + row[3] + " ";
      // Some drivers list the columns of the tables' indexes too.
      if (row[2] == "capi_road1" || row[2] == "capi_road2") c.push_back(row);
    }
    // Four columns of capi_road1 plus three of capi_road2. The ordinals therefore start again at 1
    // with the fifth entry.
    ASSERT_EQ(c.size(), 7u) << seen;
    std::vector<std::string> ordinals, columns;
    for (const auto& row : c) {
      ordinals.push_back(row[16]);
      columns.push_back(Lower(row[3]));
      EXPECT_EQ(row[12], "");   // COLUMN_DEF
      EXPECT_EQ(row[14], "0");  // SQL_DATETIME_SUB
      EXPECT_EQ(row[13], row[4]);
    }
    EXPECT_EQ(columns, (std::vector<std::string>{"id", "name", "note", "born", "k", "ref", "v"}));
    EXPECT_EQ(ordinals, (std::vector<std::string>{"1", "2", "3", "4", "1", "2", "3"}));
    // Twice the declared length: 2 x 40000 = 80000. Entry 2 is note, which allows NULL and so
    // reports "YES" below, while entry 0 is id, declared NOT NULL.
    EXPECT_EQ(c[2][15], "80000");  // CHAR_OCTET_LENGTH of VARCHAR(40000)
    EXPECT_EQ(c[0][17], "NO");
    EXPECT_EQ(c[2][17], "YES");
  }

  ASSERT_EQ(CAPI_CatGetPrimaryKeys(stmt, nullptr, nullptr, "capi_road1"), 0)
      << Joined(Messages(conn, stmt));
  {
    std::vector<std::string> n = DescNames(stmt);
    ASSERT_GE(n.size(), 4u);
    EXPECT_EQ(n[0], "TABLE_CAT");
    EXPECT_EQ(n[1], "TABLE_SCHEM");
    std::vector<std::vector<std::string>> k = Rows(stmt, 4);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(Lower(k[0][3]), "id");
  }
  ASSERT_EQ(CAPI_CatGetIndexInfo(stmt, nullptr, nullptr, "capi_road1", 1, 1), 0)
      << Joined(Messages(conn, stmt));
  {
    std::vector<std::string> n = Names(stmt);
    ASSERT_GE(n.size(), 10u);
    EXPECT_EQ(n[7], "ORDINAL_POSITION");
    EXPECT_EQ(n[9], "ASC_OR_DESC");
    // The rows are read but not compared, since their content depends on the driver. Rows still
    // checks that the fetches end with 0 and not with a failure.
    Rows(stmt, 13);
  }
  if (road.typeInfo) {
    ASSERT_EQ(CAPI_CatGetTypeInfo(stmt, SQL_ALL_TYPES), 0) << Joined(Messages(conn, stmt));
    std::vector<std::string> n = DescNames(stmt);
    ASSERT_GE(n.size(), 15u);
    EXPECT_EQ(n[10], "FIXED_PREC_SCALE");
    std::vector<std::vector<std::string>> t = Rows(stmt, 18);
    ASSERT_FALSE(t.empty());
    for (const auto& row : t) {
      EXPECT_EQ(row[15], row[1]);  // SQL_DATA_TYPE: the ODBC data type
      EXPECT_EQ(row[16], "0");
      EXPECT_EQ(row[17], "10");
    }
  }
  if (road.specialColumns) {
    ASSERT_EQ(CAPI_CatGetSpecialColumns(stmt, SQL_BEST_ROWID, nullptr, nullptr, "capi_road1",
                                        SQL_SCOPE_SESSION, SQL_NULLABLE),
              0)
        << Joined(Messages(conn, stmt));
    std::vector<std::string> n = Names(stmt);
    ASSERT_GE(n.size(), 7u);
    EXPECT_EQ(n[4], "COLUMN_SIZE");
    EXPECT_EQ(n[6], "DECIMAL_DIGITS");
    Rows(stmt, 8);
  }
  if (road.specialColumns) {
    ASSERT_EQ(CAPI_CatGetSpecialColumns(stmt, SQL_ROWVER, nullptr, nullptr, "capi_road1",
                                        SQL_SCOPE_SESSION, SQL_NULLABLE),
              0)
        << Joined(Messages(conn, stmt));
    std::vector<std::string> n = Names(stmt);
    ASSERT_GE(n.size(), 7u);
    EXPECT_EQ(n[5], "BUFFER_LENGTH");
    Rows(stmt, 8);
  }
  if (road.foreignKeys) {
    // The table with the primary key comes first, the one with the foreign key second. The only
    // reference between them is capi_road2.ref to capi_road1.id, hence one row.
    ASSERT_EQ(CAPI_CatGetCrossReference(stmt, nullptr, nullptr, "capi_road1", nullptr, nullptr,
                                        "capi_road2"),
              0)
        << Joined(Messages(conn, stmt));
    std::vector<std::string> n = Names(stmt);
    ASSERT_GE(n.size(), 13u);
    EXPECT_EQ(n[0], "PKTABLE_CAT");
    EXPECT_EQ(n[5], "FKTABLE_SCHEM");
    std::vector<std::vector<std::string>> k = Rows(stmt, 14);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(Lower(k[0][7]), "ref");
    EXPECT_EQ(k[0][13], "7");
  }
  if (road.tablePrivileges) {
    EXPECT_EQ(CAPI_CatGetTablePrivileges(stmt, nullptr, nullptr, "capi_road1"), 0)
        << Joined(Messages(conn, stmt));
    std::vector<std::string> n = DescNames(stmt);
    ASSERT_EQ(n.size(), 7u);
    EXPECT_EQ(n[0], "TABLE_CAT");
    Rows(stmt, 7);
  }
  if (road.columnPrivileges) {
    EXPECT_EQ(CAPI_CatGetColumnPrivileges(stmt, nullptr, nullptr, "capi_road1", "%"), 0)
        << Joined(Messages(conn, stmt));
    std::vector<std::string> n = DescNames(stmt);
    ASSERT_EQ(n.size(), 8u);
    EXPECT_EQ(n[0], "TABLE_CAT");
    Rows(stmt, 8);
  } else {
    // A failed catalog call: -1, no result, its message with the statement.
    EXPECT_EQ(CAPI_CatGetColumnPrivileges(stmt, nullptr, nullptr, "capi_road1", "%"), -1);
    EXPECT_TRUE(Names(stmt).empty());
    EXPECT_EQ(CAPI_StmtFetch(stmt), 0);
    std::vector<std::string> m = Messages(conn, stmt);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].substr(6, 2), "][");  // not supported: IM001 or S1C00
  }
  if (road.procedures) {
    EXPECT_EQ(CAPI_CatGetProcedures(stmt, nullptr, nullptr, "%"), 0)
        << Joined(Messages(conn, stmt));
    std::vector<std::string> n = Names(stmt);
    ASSERT_GE(n.size(), 2u);
    EXPECT_EQ(n[0], "PROCEDURE_CAT");
    EXPECT_EQ(n[1], "PROCEDURE_SCHEM");
    // No procedure has this name, so the call must succeed with an empty result: 0 from the fetch,
    // not -1.
    EXPECT_EQ(CAPI_CatGetProcedureColumns(stmt, nullptr, nullptr, "capi_road_nothing", "%"), 0)
        << Joined(Messages(conn, stmt));
    EXPECT_EQ(CAPI_StmtFetch(stmt), 0);
  }

  // --- information ----------------------------------------------------------------------
  EXPECT_NE(Take(CAPI_InfoGetString(conn, SQL_DBMS_NAME)), "<absent>");
  EXPECT_NE(Take(CAPI_InfoGetString(conn, SQL_STRING_FUNCTIONS)), "<absent>");
  EXPECT_GT(CAPI_InfoGetInteger(conn, SQL_MAX_COLUMN_NAME_LEN), 0);
  EXPECT_GE(CAPI_InfoGetInteger(conn, SQL_TXN_CAPABLE), 0);

  // --- the back end's own extras ----------------------------------------------------------
  if (road.nativeSql) {
    // Only the presence of a translation is checked, because each driver writes the escape in its
    // own way.
    EXPECT_NE(Take(CAPI_ConnNativeSQL(conn, "SELECT {fn UCASE('a')}")), "<absent>");
    // The statement is 70009 characters long: 8 before the run of n, 70000 in it and the closing
    // quote.
    const std::string longText = "SELECT '" + std::string(70000, 'n') + "'";
    EXPECT_EQ(CAPI_ConnNativeSQL(conn, longText.c_str()), nullptr);  // cut: absent
  }
  if (road.outputParams) {
    // An input, an output and an input-output parameter of a procedure call.
    Exec(conn, stmt,
         "CREATE OR REPLACE FUNCTION capi_road_twice(IN i INTEGER, OUT o INTEGER, INOUT t TEXT) "
         "AS 'SELECT i * 2, t || ''!''' LANGUAGE SQL");
    ASSERT_EQ(CAPI_StmtPrepare(stmt, "{call capi_road_twice(?, ?, ?)}"), 0)
        << Joined(Messages(conn, stmt));
    Parameter in{const_cast<char*>("21"), SQL_INTEGER, 0, 0};
    Parameter out{nullptr, SQL_INTEGER, 0, 1};
    Parameter inOut{const_cast<char*>("hey"), SQL_VARCHAR, 0, 1};
    Parameter* p[] = {&in, &out, &inOut};
    // Drivers may report a procedure call with or without a row, so anything but a failure is
    // accepted.
    EXPECT_NE(CAPI_StmtExecute(stmt, 3, p), -1) << Joined(Messages(conn, stmt));
    int32_t n = 0;
    char** values = CAPI_StmtFetchPar(stmt, &n);
    // One entry for each of the three markers: the pure input has no value to give back, the
    // output is 21 * 2 = 42, and the input-output text "hey" returns with "!" added.
    EXPECT_EQ(Texts(values, n), (std::vector<std::string>{"<absent>", "42", "hey!"}));
    // The values are handed out once. A second call gives null and sets n to 0, so there is
    // nothing to free.
    values = CAPI_StmtFetchPar(stmt, &n);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(n, 0);
    // The signature lists only the parameters that carry a value in, i and t; the OUT parameter is
    // not part of it.
    Exec(conn, stmt, "DROP FUNCTION capi_road_twice(INTEGER, TEXT)");
  }

  // --- the end: statements and the connection closed ------------------------------------
  Exec(conn, stmt, "DROP TABLE capi_road2");
  // Dropped after capi_road2, whose foreign key would otherwise stand in the way.
  Exec(conn, stmt, "DROP TABLE capi_road1");
  CAPI_ConnTransact(conn, 1);
  CAPI_StmtClose(stmt);
  // A closed handle gives -1, which differs from the 0 that an open statement without rows
  // returns.
  EXPECT_EQ(CAPI_StmtFetch(stmt), -1);  // closed: unknown
  // Left open on purpose, to show that closing the connection also ends its statements. The handle
  // must be unknown afterwards and both live counts back at 0, which requires that no other
  // connection is open in the process during this run.
  uint32_t left = CAPI_ConnCreateStatement(conn);
  EXPECT_NE(left, 0u);
  CAPI_ConnClose(conn);  // drops `left` as well
  EXPECT_EQ(CAPI_StmtGetInteger(left, SQL_ROWSET_SIZE), -1);
  EXPECT_EQ(CAPI_LiveConnections(), 0u);
  EXPECT_EQ(CAPI_LiveStatements(), 0u);
}

}  // namespace vtr
