// Tests of the SQLite reference driver: the contract conformance suite (alone and behind a
// stand-in cursor layer put over its table), round trips of every cell type, NULLs and row blocks,
// errors and their messages, transactions, read-only connections, options and type information.
#include "driver/sqlite_ref/sqlite_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/fake/conformance.h"
#include "driver/sqlite_ref/sqlite_ref_internal.h"
#include "driver/sqlite_ref/sqlite_ref_testing.h"

namespace vtr {
namespace {

// --- the conformance suite ---

void FillMemory(ConnectParams* params) {
  // The name is a heap copy, not the literal, because the field is an owned string: connect may
  // replace it, and its holder releases it with ut_Free, as the layer test below does.
  params->database = ut_TryStrDup(":memory:");
}

// The layer's table needs static storage, since engine->ops still points at it after LayerInstall
// has returned.
DriverOps gLayer{};
int gLayerFrees = 0;
ErrorCode (*gDriverFree)(CursorHandle) = nullptr;
// Counts the call before forwarding it, so a free that the driver refuses would be counted too.
ErrorCode LayerFree(CursorHandle h) {
  ++gLayerFrees;
  return gDriverFree(h);
}
// Copies the engine's current table and swaps one slot in the copy, so the driver's own table
// stays unchanged. The engine must already have its table, and the layer must go on only once per
// initialised engine: a second call would save LayerFree itself as the driver's slot, and
// LayerFree would then call itself without end.
ErrorCode LayerInstall(DbEngine* engine) {
  gLayer = *engine->ops;
  // Saved before the slot is overwritten; LayerFree has no other way to reach the driver's
  // function.
  gDriverFree = gLayer.FreeCursor;
  gLayer.FreeCursor = &LayerFree;
  engine->ops = &gLayer;
  return ERR_SUCCESS;
}
// The counter is global and would otherwise carry frees over from an earlier test.
void LayeredSetUp() {
  sqr_Reset();
  gLayerFrees = 0;
}

// The default connection (an empty database name) is an in-memory database too.
const ConformanceTarget kSqlite = {"SQLite", &sqr_Ops, &sqr_Reset, &sqr_Reset, &FillMemory, false};
// With no fill function the parameters keep their empty database name, which takes the run through
// the driver's default.
const ConformanceTarget kSqliteDefault = {
    "SQLiteDefaultDatabase", &sqr_Ops, &sqr_Reset, &sqr_Reset, nullptr, false};
// LayerInstall copies engine->ops, so it depends on sqr_InitEngine having filled that pointer
// first.
const ConformanceTarget kSqliteLayered = {
    "SQLiteBehindLayer", &sqr_Ops,     &LayeredSetUp, &sqr_Reset, &FillMemory, false, nullptr,
    &sqr_InitEngine,     &LayerInstall};

// The suite's parameters are addresses, so the targets have to be objects of static storage that
// are still there when the tests run.
INSTANTIATE_TEST_SUITE_P(SqliteRef, DriverConformance,
                         ::testing::Values(&kSqlite, &kSqliteDefault, &kSqliteLayered),
                         ConformanceName);

// Builds the engine by hand instead of using the fixture, because the layer must be in place
// before the first cursor exists and the record count must be able to fall to zero at the end.
TEST(SqliteRefLayer, DisconnectFreesCursorsThroughTheInstalledSlotAndLeavesNothing) {
  LayeredSetUp();
  DbEngine engine{};
  ASSERT_EQ(sqr_InitEngine(&engine), ERR_SUCCESS);
  ASSERT_EQ(LayerInstall(&engine), ERR_SUCCESS);  // the driver keeps this engine
  EnvHandle env = 0;
  ConnHandle conn = 0;
  CursorHandle a = 0, b = 0;
  ConnectParams params{};
  ASSERT_EQ(engine.ops->AllocEnv(nullptr, &env), ERR_SUCCESS);
  ASSERT_EQ(engine.ops->Connect(env, &params, &conn), ERR_SUCCESS);
  EXPECT_STREQ(params.database, ":memory:");  // the default, written back
  // After connect the field holds a string the driver allocated, and the caller has to release it.
  ut_Free(params.database);
  ASSERT_EQ(engine.ops->Cursor(conn, &a), ERR_SUCCESS);
  ASSERT_EQ(engine.ops->Cursor(conn, &b), ERR_SUCCESS);
  ASSERT_EQ(engine.ops->Prepare(a, "SELECT 1"), ERR_SUCCESS);
  ASSERT_EQ(engine.ops->Execute(a), ERR_SUCCESS);  // an open statement at disconnect
  // The environment is in use while the connection is open.
  EXPECT_EQ(engine.ops->FreeEnv(env), ERR_S1010);
  // Must succeed although cursor a still has a statement standing on a row; the caller frees
  // neither cursor first.
  ASSERT_EQ(engine.ops->Disconnect(conn), ERR_SUCCESS);
  // One free for a and one for b. A driver that called its own function directly would leave the
  // count at 0, and a real layer would keep its records for cursors that are gone.
  EXPECT_EQ(gLayerFrees, 2);
  EXPECT_EQ(engine.ops->FreeEnv(env), ERR_SUCCESS);
  EXPECT_EQ(sqr_LiveObjects(), 0u);
  // The driver keeps a pointer to engine, which is a local variable here; the reset makes it
  // forget that pointer before the variable goes out of scope.
  sqr_Reset();
}

// --- round trips ---

// A parameter of one storage type, set into row r of a parameter row set.
struct ParamCase {
  const char* declared;        // column type in CREATE TABLE
  int32_t storage;             // parameter storage type
  uint32_t width;              // parameter declared width
  // Raw cell bytes in the machine's own layout for fixed types; for text and binary types the
  // content without a terminator.
  std::vector<uint8_t> bytes;  // cell image for fixed cells, or text
  int32_t sqlType;             // described SQL type of the column
  // May differ from the storage type sent in: a VARCHAR(10) column is written from CT_VARCHAR2 or
  // CT_CHAR but described as CT_CSTRING in both cases.
  int32_t resultStorage;       // described storage type
  // Binary values are compared as hexadecimal digits, so the bytes 0, 1, 0xFF, 0 read "0001FF00".
  const char* expected;        // fetched value as text
};

// Copies the object representation, so T must be trivially copyable and have exactly the type that
// the cell stores: an int32_t gives four bytes, an int16_t two.
template <typename T>
std::vector<uint8_t> Bytes(T value) {
  std::vector<uint8_t> out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}
// Stops at the first zero byte, which is why the binary cases spell out their vectors instead.
std::vector<uint8_t> Text(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

class SqliteRoundTrip : public SqliteDriverTest {};

// Sends all cases as the columns of a single table, one parameter row of values and one of NULLs,
// and reads both back. Adding a case needs no other change, because the SQL, the descriptions and
// the checks are all built from the list.
TEST_F(SqliteRoundTrip, EveryCellTypeAndNullsThroughParametersAndBack) {
  // Some values sit on a limit. BIGINT travels as text of width 20, which -9223372036854775808
  // fills exactly with its sign and 19 digits; NUMERIC(10,2) needs 12 for ten digits, a sign and a
  // point. "ab" in CHAR(6) comes back padded with four blanks, and second 61 is accepted in a
  // time.
  const std::vector<ParamCase> cases = {
      {"INTEGER", CT_INTEGER, 0, Bytes(int32_t{-10}), 4, CT_INTEGER, "-10"},
      {"INTEGER", CT_UINTEGER, 0, Bytes(uint32_t{2147483647u}), 4, CT_INTEGER, "2147483647"},
      {"SMALLINT", CT_SMALLINT, 0, Bytes(int16_t{-32768}), 5, CT_SMALLINT, "-32768"},
      {"SMALLINT", CT_USMALLINT, 0, Bytes(uint16_t{32767}), 5, CT_SMALLINT, "32767"},
      {"TINYINT", CT_TINYINT, 0, Bytes(int8_t{-128}), -6, CT_TINYINT, "-128"},
      {"BIT", CT_BIT, 0, Bytes(uint8_t{1}), -7, CT_BIT, "1"},
      {"BIGINT", CT_CSTRING, 20, Text("-9223372036854775808"), -5, CT_CSTRING,
       "-9223372036854775808"},
      {"REAL", CT_REAL, 0, Bytes(1.5f), 7, CT_REAL, "1.5"},
      {"DOUBLE", CT_DOUBLE, 0, Bytes(0.1), 8, CT_DOUBLE, "0.10000000000000001"},
      {"FLOAT", CT_DOUBLE, 0, Bytes(-2.25), 6, CT_DOUBLE, "-2.25"},
      {"NUMERIC(10,2)", CT_CSTRING, 12, Text("12345678.91"), 2, CT_CSTRING, "12345678.91"},
      {"DATE", CT_DATE, 0, Bytes(RsDate{2000, 2, 29}), 9, CT_DATE, "2000-02-29"},
      {"TIME", CT_TIME, 0, Bytes(RsTime{23, 59, 61}), 10, CT_TIME, "23:59:61"},
      {"TIMESTAMP", CT_TIMESTAMP, 0, Bytes(RsTimestamp{1997, 3, 4, 5, 6, 7, 250000000}), 11,
       CT_TIMESTAMP, "1997-03-04 05:06:07.250000000"},
      {"CHAR(6)", CT_CSTRING, 6, Text("ab"), 1, CT_CHAR, "ab    "},
      {"VARCHAR(10)", CT_VARCHAR2, 10, Text("O'Brien"), 12, CT_CSTRING, "O'Brien"},
      {"VARCHAR(10)", CT_CHAR, 4, Text("wxyz"), 12, CT_CSTRING, "wxyz"},
      {"TEXT", CT_LONGTEXT, 0, Text("a long text \xC3\xA9"), -1, CT_LONGTEXT,
       "a long text \xC3\xA9"},
      {"BLOB", CT_LONGBINARY, 0, std::vector<uint8_t>{0, 1, 0xFF, 0}, -4, CT_LONGBINARY,
       "0001FF00"},
      {"BINARY(3)", CT_BINARY, 3, std::vector<uint8_t>{0xAB, 0, 0xCD}, -2, CT_BINARY, "AB00CD"},
      {"VARBINARY(8)", CT_VARBIN1, 8, std::vector<uint8_t>{0x10, 0x00}, -3, CT_VARBIN2, "1000"},
  };
  std::string create = "CREATE TABLE t (";
  std::string insert = "INSERT INTO t VALUES (";
  // Case i becomes column ci, so the texts grow as "c0 INTEGER, c1 INTEGER" and "?, ?"; the
  // separator is left out only for the first.
  for (size_t i = 0; i < cases.size(); ++i) {
    create += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].declared;
    insert += i ? ", ?" : "?";
  }
  MustRun(create + ")");
  ASSERT_EQ(ops_->Prepare(cursor_, (insert + ")").c_str()), ERR_SUCCESS);
  uint16_t count = 0;
  ColumnDescriptor* params = nullptr;
  ASSERT_EQ(ops_->DescribeParams(cursor_, &count, &params), ERR_SUCCESS);
  EXPECT_EQ(count, cases.size());
  // The description array belongs to the caller and is freed with the count that came with it.
  RS_FreeColDescs(params, count);

  // Row 0 holds the values, row 1 only NULLs.
  std::vector<ColumnDescriptor> descs(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    descs[i].storageType = cases[i].storage;
    descs[i].storageWidth = cases[i].width;
  }
  RowSet* values = RS_New();
  ASSERT_NE(values, nullptr);
  // Makes room for two rows. Row 1 is never written below and is expected back as NULL throughout,
  // so the test also relies on new cells starting out as NULL.
  ASSERT_EQ(RS_FromColDescs(descs.data(), static_cast<uint16_t>(descs.size()), 2, values),
            ERR_SUCCESS);
  for (uint16_t i = 0; i < cases.size(); ++i) {
    const ParamCase& k = cases[i];
    // Types with a width in the type table are copied straight into the cell. The two long types
    // are excluded whatever that width says, because their content has to go through RS_SetBytes.
    bool fixed =
        RS_TypeInfo(k.storage).width != 0 && k.storage != CT_LONGTEXT && k.storage != CT_LONGBINARY;
    if (fixed) {
      std::memcpy(RS_Cell(values, 0, i), k.bytes.data(), k.bytes.size());
      // A raw copy does not touch the indicator, so the cell would still count as NULL without
      // this line.
      values->columns[i].indicators[0] = 0;
    } else {
      ASSERT_EQ(RS_SetBytes(values, 0, i, k.bytes.data(), k.bytes.size()), ERR_SUCCESS);
    }
  }
  // The 2 given to RS_FromColDescs is only capacity; the number of rows in use has to be set
  // separately.
  values->rowCount = 2;
  // No test here frees a row set after a successful SetParams; from then on it is the cursor's.
  ASSERT_EQ(ops_->SetParams(cursor_, values), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(cursor_), ERR_SUCCESS) << Messages(cursor_);
  char buffer[kInfoBufferSize];
  ASSERT_EQ(ops_->GetInfo(cursor_, INFO_ROW_COUNT, buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  // The count is the total over both parameter rows, not the 1 of the last insert.
  EXPECT_EQ(INFO_GetInt(buffer), 2);

  // The order by rowid puts the row of values first and the row of NULLs second, which the checks
  // below rely on.
  ASSERT_EQ(Run("SELECT * FROM t ORDER BY rowid"), ERR_SUCCESS);
  ColumnDescriptor* cols = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(cursor_, &count, &cols), ERR_SUCCESS);
  ASSERT_EQ(count, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cols[i].sqlType, cases[i].sqlType) << cases[i].declared;
    EXPECT_EQ(cols[i].storageType, cases[i].resultStorage) << cases[i].declared;
  }
  RS_FreeColDescs(cols, count);
  SqrRows rows = FetchAll();
  ASSERT_EQ(rows.size(), 2u);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[0][i], SqrCell(cases[i].expected)) << cases[i].declared;
    EXPECT_EQ(rows[1][i], std::nullopt) << cases[i].declared;
  }
}

// Walks a result whose size is not a multiple of the block size, then tries the cursor past its
// end, after a close and after a second execute.
TEST_F(SqliteRoundTrip, BlocksOfRowsEndWithAnEmptyRowSetAndStayEnded) {
  MustRun("CREATE TABLE n (i INTEGER, s VARCHAR(12))");
  // The second marker is an integer joined to a text, so parameter 5 is stored as "row 5"; this
  // shows that integers are bound as numbers and converted by the database.
  ASSERT_EQ(ops_->Prepare(cursor_, "INSERT INTO n VALUES (?, 'row ' || ?)"), ERR_SUCCESS);
  ColumnDescriptor d[2]{};
  d[0].storageType = d[1].storageType = CT_INTEGER;
  RowSet* values = RS_New();
  constexpr uint16_t kRows = 1000;
  ASSERT_EQ(RS_FromColDescs(d, 2, kRows, values), ERR_SUCCESS);
  // Both columns of row r get the value r, so a row that was lost, repeated or shifted shows up in
  // the comparison below.
  for (uint16_t r = 0; r < kRows; ++r) {
    for (uint16_t c = 0; c < 2; ++c) {
      int32_t v = r;
      std::memcpy(RS_Cell(values, r, c), &v, 4);
      values->columns[c].indicators[r] = 0;
    }
  }
  values->rowCount = kRows;
  ASSERT_EQ(ops_->SetParams(cursor_, values), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(cursor_), ERR_SUCCESS) << Messages(cursor_);

  ASSERT_EQ(Run("SELECT i, s FROM n ORDER BY i"), ERR_SUCCESS);
  std::vector<uint16_t> blocks;
  // Starts at a value other than ERR_SUCCESS, so the check below fails if FetchAll never writes
  // it.
  ErrorCode answer = 1;
  SqrRows rows = FetchAll(cursor_, 7, &answer, &blocks);
  EXPECT_EQ(answer, ERR_SUCCESS);
  ASSERT_EQ(rows.size(), kRows);
  for (uint16_t r = 0; r < kRows; ++r) {
    ASSERT_EQ(rows[r][0], SqrCell(std::to_string(r)));
    ASSERT_EQ(rows[r][1], SqrCell("row " + std::to_string(r)));
  }
  ASSERT_EQ(blocks.size(), 143u);  // 142 blocks of 7 and one of 6
  EXPECT_EQ(blocks.back(), 6);
  // After the end: empty row sets, no error.
  for (int i = 0; i < 2; ++i) {
    RowSet more{};
    EXPECT_EQ(ops_->Fetch(cursor_, 7, &more), ERR_SUCCESS);
    // Zero columns marks the end; a caller tells it from a failure by the ERR_SUCCESS that comes
    // with it.
    EXPECT_EQ(more.columnCount, 0);
    RS_Free(&more);
  }
  // Closing ends the result; fetching then is a sequence error. Re-executing starts over.
  ASSERT_EQ(ops_->CloseCursor(cursor_), ERR_SUCCESS);
  RowSet none{};
  EXPECT_EQ(ops_->Fetch(cursor_, 7, &none), ERR_S1010);
  Messages(cursor_);
  // No new prepare is needed: closing ends the result but keeps the prepared statement.
  ASSERT_EQ(ops_->Execute(cursor_), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(cursor_, 500).size(), kRows);
}

// Keys 1 and 2 go in before key 3 collides with the existing row. The savepoint around the
// parameter rows undoes them, so the table ends with 1 row; without it there would be 3.
TEST_F(SqliteRoundTrip, ParameterRowsOfAChangeTakeEffectAllOrNone) {
  MustRun("CREATE TABLE u (k INTEGER PRIMARY KEY, v TEXT)");
  MustRun("INSERT INTO u VALUES (3, 'existing')");
  ASSERT_EQ(ops_->Prepare(cursor_, "INSERT INTO u VALUES (?, 'new')"), ERR_SUCCESS);
  ColumnDescriptor d{};
  d.storageType = CT_INTEGER;
  RowSet* values = RS_New();
  ASSERT_EQ(RS_FromColDescs(&d, 1, 3, values), ERR_SUCCESS);
  for (uint16_t r = 0; r < 3; ++r) {
    int32_t k = r + 1;  // 1, 2, 3: the third collides
    std::memcpy(RS_Cell(values, r, 0), &k, 4);
    values->columns[0].indicators[r] = 0;
  }
  values->rowCount = 3;
  ASSERT_EQ(ops_->SetParams(cursor_, values), ERR_SUCCESS);
  // The whole execute answers the error of the one row that failed.
  EXPECT_EQ(ops_->Execute(cursor_), ERR_23000);
  EXPECT_NE(Messages(cursor_).find("[SQLSTATE:23000]"), std::string::npos);
  EXPECT_EQ(Query("SELECT count(*) FROM u"), (SqrRows{{SqrCell("1")}}));
}

// SQLite stores values that a column's declared type would not admit, so the mismatch first shows
// when a cell is stored into its described type. For example 1099511627776 is 2^40, which an
// INTEGER column keeps but a 32-bit cell cannot hold, and 'twelve' stays text even in an INTEGER
// column.
TEST_F(SqliteRoundTrip, ValuesThatDoNotFitTheirDescriptionFailTheFetchAndLoseNoRow) {
  struct Case {
    const char* declared;
    const char* value;
    ErrorCode expected;
  } cases[] = {
      {"VARCHAR(3)", "'abcdef'", ERR_22001},  // SQLite keeps any length
      {"INTEGER", "1099511627776", ERR_22003},
      {"INTEGER", "'twelve'", ERR_22005},
      {"INTEGER", "2.5", ERR_22005},
      {"SMALLINT", "40000", ERR_22003},
      {"DATE", "'1997-02-30'", ERR_22008},
      {"TIME", "'25:00:00'", ERR_22008},
      {"TIMESTAMP", "'1997-13-01 00:00:00'", ERR_22008},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.declared) + " " + k.value);
    MustRun("DROP TABLE IF EXISTS f");
    MustRun(std::string("CREATE TABLE f (i INTEGER, v ") + k.declared + ")");
    // The NULL rows on either side convert without trouble, which lets the test see that the rows
    // before and after the bad one both arrive.
    MustRun(std::string("INSERT INTO f VALUES (1, NULL), (2, ") + k.value + "), (3, NULL)");
    ASSERT_EQ(Run("SELECT i, v FROM f ORDER BY i"), ERR_SUCCESS);
    // The first block stops before the bad row; the next fetch answers its error; the row
    // after it still comes.
    RowSet rows{};
    // Ten rows are asked for and one comes back with success; the failure met at row 2 is held in
    // the cursor's deferred field until the next call.
    ASSERT_EQ(ops_->Fetch(cursor_, 10, &rows), ERR_SUCCESS);
    EXPECT_EQ(rows.rowCount, 1);
    // Emptied here because the same variable is passed to the next fetch.
    RS_Free(&rows);
    EXPECT_EQ(ops_->Fetch(cursor_, 10, &rows), k.expected);
    std::string messages = Messages(cursor_);
    // The message counts columns from 1 and adds the name.
    EXPECT_NE(messages.find("column 2 (v)"), std::string::npos) << messages;
    SqrRows rest = FetchAll();
    EXPECT_EQ(rest, (SqrRows{{SqrCell("3"), std::nullopt}}));
  }
}

// --- statements, errors and messages ---

class SqliteStatements : public SqliteDriverTest {};

// Each statement must fail with the right code and also with a message of the fixed form. Some
// fail at prepare and others at execute; Run answers whichever came first.
TEST_F(SqliteStatements, DatabaseErrorsCarryTheirSqlStateAndTheProductName) {
  MustRun("CREATE TABLE e (a INTEGER NOT NULL UNIQUE)");
  MustRun("INSERT INTO e VALUES (1)");
  struct Case {
    const char* sql;
    ErrorCode expected;
    const char* state;
  } cases[] = {
      {"SELEC a FROM e", ERR_37000, "37000"},
      {"SELECT a FROM missing", ERR_S0002, "S0002"},
      {"SELECT nope FROM e", ERR_S0022, "S0022"},
      {"CREATE TABLE e (x)", ERR_S0001, "S0001"},
      {"INSERT INTO e VALUES (1)", ERR_23000, "23000"},
      {"INSERT INTO e VALUES (NULL)", ERR_23000, "23000"},
      {"", ERR_37000, "37000"},
      {"SELECT 1; DROP TABLE e", ERR_37000, "37000"},  // one statement at a time
      {"{call p(1)}", ERR_S1C00, "S1C00"},
      {"SELECT {d '1997-02-30'} FROM e", ERR_22008, "22008"},
      {"SELECT {fn UCASE('a') FROM e", ERR_37000, "37000"},  // escape not closed
      {"ATTACH ':memory:' AS other", ERR_S1000, "S1000"},    // attaching is switched off
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    EXPECT_EQ(Run(k.sql), k.expected);
    std::string messages = Messages(cursor_);
    // Searching backwards from position 0 can only match at the very start, so this checks a
    // prefix.
    EXPECT_EQ(messages.rfind("[SQLite Server]", 0), 0u) << messages;
    EXPECT_NE(messages.find(std::string("[SQLSTATE:") + k.state + "]"), std::string::npos)
        << messages;
  }
  // Still the one row from the setup: both inserts were refused, and the DROP behind the semicolon
  // never ran.
  EXPECT_EQ(Query("SELECT count(*) FROM e"), (SqrRows{{SqrCell("1")}}));  // e survived
}

// Compares the rewritten text and then runs the original through a cursor, so the rewriting has to
// yield SQL the database accepts. Date parts are padded to full width, '1997-3-4' becoming
// '1997-03-04', since SQLite compares such values as text. Braces inside a literal or a comment
// stay as they are.
TEST_F(SqliteStatements, EscapeClausesBecomeSqliteDialect) {
  struct Case {
    const char* sql;
    // Null when only the value is checked.
    const char* native;
    const char* value;
  } cases[] = {
      {"SELECT {fn UCASE('abc')}", "SELECT upper('abc')", "ABC"},
      {"SELECT {fn LCASE({fn UCASE('Ab')})}", "SELECT lower(upper('Ab'))", "ab"},
      {"SELECT {fn CONVERT('12', SQL_INTEGER)} + 1", "SELECT CAST('12' AS INTEGER) + 1", "13"},
      {"SELECT {d '1997-3-4'}", "SELECT '1997-03-04'", "1997-03-04"},
      {"SELECT {ts '1997-03-04 05:06:07.25'}", "SELECT '1997-03-04 05:06:07.25'",
       "1997-03-04 05:06:07.25"},
      {"SELECT {t '5:06:07'}", "SELECT '05:06:07'", "05:06:07"},
      {"SELECT '{fn UCASE(''x'')}'", "SELECT '{fn UCASE(''x'')}'", "{fn UCASE('x')}"},
      {"SELECT 'a' LIKE 'a\\_' {escape '\\'}", "SELECT 'a' LIKE 'a\\_' ESCAPE '\\'", "0"},
      {"SELECT {fn LENGTH('abcd')} -- {fn not an escape}", nullptr, "4"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sql);
    char native[256];
    uint16_t length = 0;
    ASSERT_EQ(ops_->NativeSql(conn_, k.sql, native, sizeof native, &length), ERR_SUCCESS);
    if (k.native != nullptr) {
      EXPECT_STREQ(native, k.native);
    }
    EXPECT_EQ(Query(k.sql), (SqrRows{{SqrCell(k.value)}}));
  }
  // NativeSql into a short buffer: cut, 19.
  char shortBuffer[8];
  uint16_t length = 0;
  EXPECT_EQ(
      ops_->NativeSql(conn_, "SELECT {fn UCASE('abc')}", shortBuffer, sizeof shortBuffer, &length),
      ERR_S1004);
  EXPECT_STREQ(shortBuffer, "SELECT ");
}

TEST_F(SqliteStatements, MissingParametersAndSequenceErrors) {
  MustRun("CREATE TABLE q (a INTEGER)");
  EXPECT_EQ(ops_->Prepare(cursor_, "INSERT INTO q VALUES (?)"), ERR_SUCCESS);
  // Prepare accepts a statement with markers; that values are missing is only noticed at execute.
  EXPECT_EQ(ops_->Execute(cursor_), ERR_07001);  // no values set
  Messages(cursor_);
  RowSet none{};
  EXPECT_EQ(ops_->Fetch(cursor_, 5, &none), ERR_S1010);  // no result open
  Messages(cursor_);
  // An invalid date parameter is refused, nothing is written.
  ColumnDescriptor d{};
  d.storageType = CT_DATE;
  RowSet* values = RS_New();
  ASSERT_EQ(RS_FromColDescs(&d, 1, 1, values), ERR_SUCCESS);
  // The cell holds plain numbers, so 30 February can be stored and passed to SetParams; the date
  // is checked when the cell is bound during execute.
  RsDate bad{1997, 2, 30};
  std::memcpy(RS_Cell(values, 0, 0), &bad, sizeof bad);
  values->columns[0].indicators[0] = 0;
  values->rowCount = 1;
  ASSERT_EQ(ops_->SetParams(cursor_, values), ERR_SUCCESS);
  EXPECT_EQ(ops_->Execute(cursor_), ERR_22008);
  Messages(cursor_);
  EXPECT_EQ(Query("SELECT count(*) FROM q"), (SqrRows{{SqrCell("0")}}));
}

// With autocommit off a transaction is opened before a statement, so each insert stays open until
// commit, rollback or the switch back to autocommit.
TEST_F(SqliteStatements, TransactionsFollowAutocommitAndEndWithCommitOrRollback) {
  MustRun("CREATE TABLE w (a INTEGER)");
  int32_t off = 0;
  ASSERT_EQ(ops_->SetOption(conn_, INFO_OPT_AUTOCOMMIT, &off), ERR_SUCCESS);
  MustRun("INSERT INTO w VALUES (1)");
  ASSERT_EQ(ops_->Rollback(conn_), ERR_SUCCESS);
  EXPECT_EQ(Query("SELECT count(*) FROM w"), (SqrRows{{SqrCell("0")}}));
  MustRun("INSERT INTO w VALUES (2)");
  ASSERT_EQ(ops_->Commit(conn_), ERR_SUCCESS);
  // After the commit nothing is left to undo: the call must succeed and row 2 must stay.
  ASSERT_EQ(ops_->Rollback(conn_), ERR_SUCCESS);
  EXPECT_EQ(Query("SELECT a FROM w"), (SqrRows{{SqrCell("2")}}));
  // Turning autocommit on commits what is open.
  MustRun("INSERT INTO w VALUES (3)");
  int32_t on = 1;
  ASSERT_EQ(ops_->SetOption(conn_, INFO_OPT_AUTOCOMMIT, &on), ERR_SUCCESS);
  // Switching autocommit on has already committed row 3, so this rollback finds no transaction and
  // the count stays 2.
  ASSERT_EQ(ops_->Rollback(conn_), ERR_SUCCESS);
  EXPECT_EQ(Query("SELECT count(*) FROM w"), (SqrRows{{SqrCell("2")}}));
  char buffer[kInfoBufferSize];
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_OPT_AUTOCOMMIT, buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
}

// Uses a file because an in-memory database disappears with its connection and could not be looked
// at afterwards.
TEST_F(SqliteStatements, WorkNotCommittedIsRolledBackAtDisconnect) {
  std::string path = testing::TempDir() + "sqr_disconnect.db";
  // A file left by an interrupted run would make CREATE TABLE fail.
  std::remove(path.c_str());
  ConnHandle a = Connect(path.c_str(), false);
  ASSERT_NE(a, 0u);
  CursorHandle c = 0;
  ASSERT_EQ(ops_->Cursor(a, &c), ERR_SUCCESS);
  ASSERT_EQ(Run("CREATE TABLE d (x)", c), ERR_SUCCESS);
  // Switched off only after the table was created, so the table is permanent and just the insert
  // is pending.
  int32_t off = 0;
  ASSERT_EQ(ops_->SetOption(a, INFO_OPT_AUTOCOMMIT, &off), ERR_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO d VALUES (1)", c), ERR_SUCCESS);
  ASSERT_EQ(ops_->Disconnect(a), ERR_SUCCESS);
  ConnHandle b = Connect(path.c_str(), false);
  ASSERT_NE(b, 0u);
  // The handle in c went away with the first connection, so the variable is filled again for the
  // second.
  ASSERT_EQ(ops_->Cursor(b, &c), ERR_SUCCESS);
  ASSERT_EQ(Run("SELECT count(*) FROM d", c), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c), (SqrRows{{SqrCell("0")}}));
  ASSERT_EQ(ops_->Disconnect(b), ERR_SUCCESS);
  std::remove(path.c_str());
}

TEST_F(SqliteStatements, ReadOnlyConnectionRefusesChangesButAnswersQueries) {
  ConnHandle ro = Connect(":memory:", true);
  ASSERT_NE(ro, 0u);
  CursorHandle c = 0;
  ASSERT_EQ(ops_->Cursor(ro, &c), ERR_SUCCESS);
  for (const char* sql : {"CREATE TABLE r (a)", "PRAGMA user_version = 3"}) {
    EXPECT_EQ(ops_->Prepare(c, sql), ERR_IM916) << sql;
    EXPECT_NE(Messages(c).find("[SQLSTATE:IM916]"), std::string::npos);
  }
  ASSERT_EQ(Run("SELECT 1 + 1", c), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c), (SqrRows{{SqrCell("2")}}));
  char buffer[kInfoBufferSize];
  ASSERT_EQ(ops_->GetInfo(ro, INFO_OdbcText(25), buffer, sizeof buffer, nullptr), ERR_SUCCESS);
  EXPECT_STREQ(buffer, "Y");
}

// The prefix is recognised in either case. The third name is a plain path in a directory that does
// not exist, so there the database itself fails to open it.
TEST_F(SqliteStatements, ConnectRefusesUriNamesAndUnopenableFilesOnTheEnvironment) {
  for (const char* name :
       {"file:x.db?mode=memory", "FILE:/tmp/x.db", "/nonexistent-dir-for-sqr/sub/db.sqlite"}) {
    SCOPED_TRACE(name);
    ErrorCode answer = 0;
    EXPECT_EQ(Connect(name, false, &answer), 0u);
    EXPECT_EQ(answer, ERR_08001);
    // A failed connect leaves no connection handle to ask, so the messages are read from the
    // environment.
    EXPECT_NE(Messages(env_).find("[SQLSTATE:08001]"), std::string::npos);
  }
}

// An option value the driver cannot offer is replaced and answered with ERR_01S02, and reading the
// option back gives the value in force; a value or option it cannot accept at all is an error.
TEST_F(SqliteStatements, StatementOptionsAreKeptAndNegotiated) {
  MustRun("CREATE TABLE m (a INTEGER)");
  MustRun("INSERT INTO m VALUES (1), (2), (3), (4), (5)");
  int32_t three = 3;
  ASSERT_EQ(ops_->SetOption(cursor_, INFO_STMT_MAX_ROWS, &three), ERR_SUCCESS);
  // The table has five rows; the limit ends the result after three, without an error.
  EXPECT_EQ(Query("SELECT a FROM m ORDER BY a").size(), 3u);
  // Keyset-driven is not offered: forward only comes back with 75.
  int32_t keyset = 1;
  EXPECT_EQ(ops_->SetOption(cursor_, INFO_STMT_CURSOR_TYPE, &keyset), ERR_01S02);
  char buffer[kInfoBufferSize];
  ASSERT_EQ(ops_->GetInfo(cursor_, INFO_STMT_CURSOR_TYPE, buffer, sizeof buffer, nullptr),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0);
  int32_t lock = 2;
  EXPECT_EQ(ops_->SetOption(cursor_, INFO_STMT_CONCURRENCY, &lock), ERR_01S02);
  ASSERT_EQ(ops_->GetInfo(cursor_, INFO_STMT_CONCURRENCY, buffer, sizeof buffer, nullptr),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
  Messages(cursor_);
  int32_t zero = 0;
  EXPECT_EQ(ops_->SetOption(cursor_, INFO_STMT_ROWSET_SIZE, &zero), ERR_S1009);
  EXPECT_EQ(ops_->SetOption(cursor_, INFO_StmtOption(99), &zero), ERR_S1C00);
  // No scan: the escape stays as written and the database refuses it.
  int32_t on = 1;
  ASSERT_EQ(ops_->SetOption(cursor_, INFO_STMT_NOSCAN, &on), ERR_SUCCESS);
  EXPECT_EQ(ops_->Prepare(cursor_, "SELECT {fn UCASE('a')}"), ERR_37000);
  Messages(cursor_);
}

// Text that does not fit is cut and reported, while an integer is never cut: a buffer of 3 bytes
// is refused outright.
TEST_F(SqliteStatements, InformationItemsByLevel) {
  char buffer[kInfoBufferSize];
  uint16_t length = 0;
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_OdbcText(17), buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_STREQ(buffer, "SQLite");
  // The length leaves out the terminator.
  EXPECT_EQ(length, 6);
  // Four bytes take three characters and the terminator.
  EXPECT_EQ(ops_->GetInfo(conn_, INFO_OdbcText(17), buffer, 4, &length), ERR_S1004);
  EXPECT_STREQ(buffer, "SQL");
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_OdbcInt(44), buffer, sizeof buffer, &length), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 1);
  EXPECT_EQ(ops_->GetInfo(conn_, INFO_OdbcInt(44), buffer, 3, &length), ERR_S1009);
  EXPECT_EQ(ops_->GetInfo(conn_, INFO_OdbcInt(9999), buffer, sizeof buffer, &length), ERR_IM001);
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_CURRENT_QUALIFIER, buffer, sizeof buffer, &length),
            ERR_SUCCESS);
  EXPECT_STREQ(buffer, "main");
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_ATTR_BIND_REQUIRED, buffer, sizeof buffer, &length),
            ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(buffer), 0);
  // A connection attribute asked of a cursor is refused, and so is the cursor's row count asked of
  // a connection below.
  EXPECT_EQ(ops_->GetInfo(cursor_, INFO_ATTR_BIND_REQUIRED, buffer, sizeof buffer, &length),
            ERR_S1009);
  EXPECT_EQ(ops_->GetInfo(conn_, INFO_ROW_COUNT, buffer, sizeof buffer, &length), ERR_S1009);
}

TEST_F(SqliteStatements, CursorNamesAreUniquePerConnectionAndBounded) {
  CursorHandle other = 0;
  ASSERT_EQ(ops_->Cursor(conn_, &other), ERR_SUCCESS);
  ASSERT_EQ(ops_->SetCursorName(cursor_, "C1"), ERR_SUCCESS);
  // Names are compared without regard to case, so "c1" collides with "C1" on the same connection.
  EXPECT_EQ(ops_->SetCursorName(other, "c1"), ERR_3C000);
  EXPECT_EQ(ops_->SetCursorName(other, ""), ERR_34000);
  // The limit is inclusive: 129 characters are refused and 128 are taken.
  EXPECT_EQ(ops_->SetCursorName(other, std::string(129, 'n').c_str()), ERR_S1090);
  EXPECT_EQ(ops_->SetCursorName(other, std::string(128, 'n').c_str()), ERR_SUCCESS);
}

TEST_F(SqliteStatements, TypeInformationInBlocksOneTypeAndATypeWithoutARow) {
  // Type 0 asks for all types; another number selects the rows of that type.
  ASSERT_EQ(ops_->DDTypeInfo(cursor_, 0), ERR_SUCCESS);
  uint16_t count = 0;
  ColumnDescriptor* cols = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(cursor_, &count, &cols), ERR_SUCCESS);
  EXPECT_EQ(count, 15);
  RS_FreeColDescs(cols, count);
  std::vector<uint16_t> blocks;
  // The 19 rows come in blocks of 5, 5, 5 and 4.
  SqrRows all = FetchAll(cursor_, 5, nullptr, &blocks);
  ASSERT_EQ(all.size(), 19u);
  EXPECT_EQ(blocks.front(), 5);
  // Column 1, counted from 0, is DATA_TYPE. It is compared as a number because text order would
  // misplace negative values, and equal neighbours are allowed since several types may share a
  // number.
  for (size_t i = 1; i < all.size(); ++i)  // ordered by DATA_TYPE
    EXPECT_LE(std::stoi(*all[i - 1][1]), std::stoi(*all[i][1])) << i;
  ASSERT_EQ(ops_->DDTypeInfo(cursor_, 12), ERR_SUCCESS);
  SqrRows one = FetchAll();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0][0], SqrCell("VARCHAR"));
  // A type number without a row gives an empty result, not an error.
  ASSERT_EQ(ops_->DDTypeInfo(cursor_, 99), ERR_SUCCESS);
  EXPECT_TRUE(FetchAll().empty());
  // A prepare after it leaves type-information mode.
  EXPECT_EQ(Query("SELECT 7"), (SqrRows{{SqrCell("7")}}));
}

TEST_F(SqliteStatements, OutOfMemoryAnswers16AndLeavesTheCursorUsable) {
  MustRun("CREATE TABLE o (a INTEGER, t TEXT)");
  MustRun("INSERT INTO o VALUES (1, 'one'), (2, 'two')");
  // Taken before the failure, so a half-built cursor record left behind would show in the second
  // count.
  const uint32_t live = sqr_LiveObjects();
  CursorHandle extra = 0;
  // Makes the first allocation from here on fail; 0 switches the failures off again.
  ut_FailAllocAfter(1);
  EXPECT_EQ(ops_->Cursor(conn_, &extra), ERR_S1001);
  ut_FailAllocAfter(0);
  EXPECT_EQ(extra, 0u);
  EXPECT_EQ(sqr_LiveObjects(), live);
  Messages(conn_);
  // Whichever allocation of a block fails, no row is lost: the rows of the failed block
  // come with the next fetch.
  const SqrRows all = {{SqrCell("1"), SqrCell("one")}, {SqrCell("2"), SqrCell("two")}};
  // Once nth is larger than the number of allocations a fetch makes, the fetch simply succeeds, so
  // both branches below are needed.
  for (long nth = 1; nth <= 12; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_EQ(Run("SELECT a, t FROM o ORDER BY a"), ERR_SUCCESS);
    RowSet rows{};
    // Armed around the fetch alone, so that the allocations of Run and FetchAll are not hit.
    ut_FailAllocAfter(nth);
    ErrorCode rc = ops_->Fetch(cursor_, 10, &rows);
    ut_FailAllocAfter(0);
    SqrRows got;
    if (rc == ERR_SUCCESS) {
      // May be fewer than two rows: a failure after the first row can still deliver that row and
      // leave the rest for later.
      for (uint16_t r = 0; r < rows.rowCount; ++r)
        got.push_back({SqrCellText(rows, r, 0), SqrCellText(rows, r, 1)});
    } else {
      EXPECT_EQ(rc, ERR_S1001);
      EXPECT_EQ(rows.columnCount, 0);
      Messages(cursor_);
    }
    RS_Free(&rows);
    for (auto& row : FetchAll()) got.push_back(row);
    // Equality rules out a repeated row as well as a lost one.
    EXPECT_EQ(got, all);
  }
}

// Matching ignores case and blanks around the length. A character type with a missing, negative or
// too large length falls back to long text; 4294967296 is 2^32, which would wrap to 0 in 32 bits.
// "UNSIGNED BIG INT" becomes a plain integer, and only "bigint" travels as text.
TEST(SqliteTypes, DeclaredTypesMapToSqlAndStorageTypes) {
  struct Case {
    const char* declared;
    int16_t sqlType;
    int32_t storage;
    uint32_t width;
  } cases[] = {
      {nullptr, -1, CT_LONGTEXT, 0},
      {"", -1, CT_LONGTEXT, 0},
      {"int", 4, CT_INTEGER, 4},
      {"UNSIGNED BIG INT", 4, CT_INTEGER, 4},
      {"bigint", -5, CT_CSTRING, 20},
      {"smallint", 5, CT_SMALLINT, 2},
      {"varchar(20)", 12, CT_CSTRING, 20},
      {"NVARCHAR( 7 )", 12, CT_CSTRING, 7},
      {"character(3)", 1, CT_CHAR, 3},
      {"varchar", -1, CT_LONGTEXT, 0},
      {"varchar(99999)", -1, CT_LONGTEXT, 0},
      {"varchar(4294967296)", -1, CT_LONGTEXT, 0},
      {"varchar(-1)", -1, CT_LONGTEXT, 0},
      {"clob", -1, CT_LONGTEXT, 0},
      {"blob", -4, CT_LONGBINARY, 0},
      {"binary(4)", -2, CT_BINARY, 4},
      {"varbinary(4)", -3, CT_VARBIN2, 4},
      {"double precision", 8, CT_DOUBLE, 8},
      {"real", 7, CT_REAL, 4},
      {"decimal(10,2)", 3, CT_CSTRING, 12},
      {"numeric", 2, CT_CSTRING, 40},
      {"date", 9, CT_DATE, 0},
      {"datetime", 11, CT_TIMESTAMP, 0},
      {"time", 10, CT_TIME, 0},
      {"boolean", -7, CT_BIT, 1},
      {"mystery", -1, CT_LONGTEXT, 0},
  };
  for (const Case& k : cases) {
    // The first case has a null declared type, which cannot be printed as a string.
    SCOPED_TRACE(k.declared ? k.declared : "(null)");
    SqrTypeShape s = sqr_MapDeclType(k.declared);
    EXPECT_EQ(s.sqlType, k.sqlType);
    EXPECT_EQ(s.storageType, k.storage);
    EXPECT_EQ(s.storageWidth, k.width);
  }
}

// The lookup relies on the order of the tables, so an entry added out of place could make names
// impossible to find. The last check uses a lower-case name to show that case is folded.
TEST(SqliteTypes, NameMapsAreSortedUnderAsciiFolding) {
  EXPECT_TRUE(ESC_TableSorted(kSqrScalarFunctions.data(), kSqrScalarFunctions.size()));
  EXPECT_TRUE(ESC_TableSorted(kSqrConversions.data(), kSqrConversions.size()));
  EXPECT_STREQ(ESC_Lookup(kSqrScalarFunctions.data(), kSqrScalarFunctions.size(), "ucase"),
               "upper%");
}

}  // namespace
}  // namespace vtr
