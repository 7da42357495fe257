// ora_catalog_test.cpp - the Oracle driver's catalog operations on the stand-in's dictionary
// and on a site's VANTOREL$SQL_* views: the enumerations of DDTables, names and patterns,
// upper-casing and quoted identifiers, quotes and backslashes in arguments, type lists, the
// type mapping of DDColumns and DDSpecialColumns (also for a CHAR TYPE_NAME), unique
// indexes, procedures, privileges, and a missing site view.
#include <optional>

#include "drivers/oracle/ora_testing.h"

namespace vtr {
namespace {

using namespace oratest;
using Rows = std::vector<std::vector<std::string>>;
using Text = std::optional<std::string>;

// Owned, writable argument texts for one catalog call.
struct Args {
  // Every text gets an inner vector of its own. When the outer vector grows, it moves the inner
  // ones and their heap blocks stay put, so pointers from earlier Put calls remain valid for the
  // life of the Args.
  std::vector<std::vector<char>> keep;
  // An absent text becomes a null pointer and an empty one a buffer holding just the NUL. The
  // catalog calls need the two kept apart: "" takes part in the enumeration forms, null means no
  // restriction.
  char* Put(const Text& t) {
    if (!t) return nullptr;
    keep.emplace_back(t->begin(), t->end());
    keep.back().push_back('\0');
    return keep.back().data();
  }
};

// Columns of each row, picked by position.
Rows Pick(const Rows& rows, std::initializer_list<size_t> columns) {
  Rows out;
  for (const auto& r : rows) {
    std::vector<std::string> p;
    for (size_t c : columns) p.push_back(c < r.size() ? r[c] : "<none>");
    out.push_back(p);
  }
  return out;
}

// Fixture that keeps one connection and one cursor for the helpers below. A test calls Open first,
// and again whenever a changed environment variable has to take effect, because ora_Connect reads
// the driver's switches at connect time.
class OraCatalog : public OraDriver {
 protected:
  // The three variables are cleared so that settings of the calling shell cannot change the
  // expected rows.
  void SetUp() override {
    OraDriver::SetUp();
    ::unsetenv("ODBC_CATALOGS");
    ::unsetenv("VTR_ORA_QUOTED_IDENTIFIERS");
    ::unsetenv("VTR_ORA_COUNT_PROC_PARMS");
  }
  // The cursor goes before its connection. Both are freed here rather than in the tests, so a test
  // that stops at a failed ASSERT still gives them back.
  void TearDown() override {
    if (c_ != 0) ops_->FreeCursor(c_);
    if (conn_ != 0) ops_->Disconnect(conn_);
    ::unsetenv("ODBC_CATALOGS");
    ::unsetenv("VTR_ORA_QUOTED_IDENTIFIERS");
    ::unsetenv("VTR_ORA_COUNT_PROC_PARMS");
    OraDriver::TearDown();
  }
  // Replaces the current cursor and connection with new ones to db, as SCOTT. The old cursor is
  // freed before its connection ends.
  void Open(const char* db = "T1") {
    if (c_ != 0) ops_->FreeCursor(c_);
    if (conn_ != 0) ops_->Disconnect(conn_);
    ASSERT_EQ(Connect("SCOTT", "TIGER", db, &conn_), ERR_SUCCESS) << Messages(env_);
    c_ = Cursor(conn_);
  }
  // Runs DDTables and returns its rows. The 7 is the block size of the fetch, so longer results
  // also cross block borders. When an error is wanted nothing is fetched and the result is empty.
  Rows Tables(Text q, Text o, Text n, Text types, ErrorCode want = ERR_SUCCESS) {
    Args a;
    CatalogArgs4 args{a.Put(q), a.Put(o), a.Put(n), a.Put(types)};
    EXPECT_EQ(ops_->DDTables(c_, &args), want) << Messages(c_);
    return want == ERR_SUCCESS ? FetchAll(c_, 7) : Rows{};
  }
  // The null column argument asks for all columns of SCOTT's table.
  Rows Columns(const char* table) {
    Args a;
    CatalogArgs4 args{nullptr, a.Put("SCOTT"), a.Put(table), nullptr};
    EXPECT_EQ(ops_->DDColumns(c_, &args), ERR_SUCCESS) << Messages(c_);
    return FetchAll(c_, 4);
  }
  // Type 1 asks for the columns that identify a row, type 2 for the other kind ODBC defines. No
  // owner is passed, so the table is found by name alone.
  Rows Special(const char* table, uint16_t type) {
    Args a;
    SpecialColumnsArgs args{nullptr, nullptr, a.Put(table), type, 0, 1};
    EXPECT_EQ(ops_->DDSpecialColumns(c_, &args), ERR_SUCCESS) << Messages(c_);
    return FetchAll(c_, 2);
  }
  // The description of result column i (from 1).
  ColumnDescriptor Described(uint16_t i) {
    // Copies one descriptor out of the array. With i = 5 it reads d[4]. An i of 0 or beyond n
    // leaves the zeroed descriptor, so the caller's check fails without a read past the array.
    uint16_t n = 0;
    ColumnDescriptor* d = nullptr;
    EXPECT_EQ(ops_->DescribeColumns(c_, &n, &d), ERR_SUCCESS);
    ColumnDescriptor out{};
    if (i >= 1 && i <= n) out = d[i - 1];
    // The text pointers are cleared because the array they came with is released next, and the
    // returned copy must not carry pointers that outlive it.
    out.text1 = out.text2 = out.text3 = out.text4 = nullptr;
    RS_FreeColDescs(d, n);
    return out;
  }
  // 0 in either handle means nothing is open. Open and TearDown test for it before freeing.
  ConnHandle conn_ = 0;
  CursorHandle c_ = 0;
};

// Each case runs on the same cursor, so a catalog call must also replace the result of the one
// before it.
TEST_F(OraCatalog, TablesEnumerationsNamesAndPatterns) {
  Open();
  struct Case {
    // std::nullopt passes a null pointer, which is not the same as "".
    Text q, o, n, types;
    Rows want;  // owner, name, type
  };
  // A lone "%" with the other names empty lists qualifiers, owners or types instead of tables. The
  // order of the wanted rows counts: AXB comes before A_B because 'X' sorts before '_'. The C++
  // text "A\\_B" reaches the driver as A\_B, where the underscore is literal and AXB no longer
  // matches. Lower-case emp finds EMP because names are upper-cased while quoted identifiers are
  // off.
  const Case cases[] = {
      {"%", "", "", std::nullopt, {}},
      {"", "%", "", std::nullopt, {{"ADAMS", "<null>", "<null>"}, {"SCOTT", "<null>", "<null>"},
                                   {"SYS", "<null>", "<null>"}}},
      {"", "", "", "%", {{"<null>", "<null>", "SYSTEM TABLE"}, {"<null>", "<null>", "TABLE"},
                         {"<null>", "<null>", "VIEW"}}},
      {std::nullopt, std::nullopt, "EMP", std::nullopt, {{"SCOTT", "EMP", "TABLE"}}},
      {std::nullopt, std::nullopt, "emp", std::nullopt, {{"SCOTT", "EMP", "TABLE"}}},
      {std::nullopt, std::nullopt, "'EMP'", std::nullopt, {{"SCOTT", "EMP", "TABLE"}}},
      {std::nullopt, std::nullopt, "EMP%", std::nullopt,
       {{"SCOTT", "EMP", "TABLE"}, {"SCOTT", "EMP_V", "VIEW"}}},
      {std::nullopt, "SCOTT", "EMP%", "'VIEW'", {{"SCOTT", "EMP_V", "VIEW"}}},
      {std::nullopt, "SCOTT", "EMP%", " 'TABLE', VIEW ",
       {{"SCOTT", "EMP", "TABLE"}, {"SCOTT", "EMP_V", "VIEW"}}},
      {std::nullopt, std::nullopt, "%", "O'X", {}},
      {std::nullopt, std::nullopt, "A\\_B", std::nullopt, {{"SCOTT", "A_B", "TABLE"}}},
      {std::nullopt, std::nullopt, "A_B", std::nullopt,
       {{"SCOTT", "AXB", "TABLE"}, {"SCOTT", "A_B", "TABLE"}}},
      {std::nullopt, "O'BRIEN", "%", std::nullopt, {}},
      {std::nullopt, "%", "DUAL", std::nullopt, {{"SYS", "DUAL", "SYSTEM TABLE"}}},
      {std::nullopt, std::nullopt, "GET_SAL", std::nullopt, {}},  // procedures are no tables
  };
  for (const Case& k : cases) {
    Rows rows = Tables(k.q, k.o, k.n, k.types);
    // Position 0, the qualifier, is left out of the comparison.
    EXPECT_EQ(Pick(rows, {1, 2, 3}), k.want)
        << (k.q ? *k.q : "null") << "|" << (k.o ? *k.o : "null") << "|" << (k.n ? *k.n : "null")
        << "|" << (k.types ? *k.types : "null");
  }
  // Five columns whatever the form.
  Tables("%", "", "", std::nullopt);
  // Described gives an empty name when there are fewer than five columns, so this also checks the
  // count.
  EXPECT_STREQ(Described(5).name, "REMARKS");
}

// Each argument holds a quote that would end its SQL literal if it were pasted in unchanged. The
// condition behind it would then match every row, so an empty result shows that the text stayed
// data.
TEST_F(OraCatalog, ArgumentsStayInsideTheirLiterals) {
  Open();
  // The backslash is the LIKE escape also when the rewriter would treat it as a quote.
  ora_SetEscQuote(1);
  EXPECT_EQ(Tables(std::nullopt, std::nullopt, "X\\' OR 1=1 --", std::nullopt), Rows{});
  EXPECT_EQ(Tables(std::nullopt, "SCOTT' OR 'A'='A", "%", std::nullopt), Rows{});
  EXPECT_EQ(Tables(std::nullopt, "SCOTT", "%", "') OR 1=1 --"), Rows{});
  // A plain name still finds its row under the same setting, so the empty results above come from
  // the arguments and not from a broken query.
  EXPECT_EQ(Pick(Tables(std::nullopt, std::nullopt, "EMP", std::nullopt), {2}), (Rows{{"EMP"}}));
  ora_SetEscQuote(-1);
  Args a;
  // The column argument gets the same treatment: the call succeeds and no column has that name.
  CatalogArgs4 args{nullptr, a.Put("SCOTT"), a.Put("EMP"), a.Put("X' OR 'A'='A")};
  ASSERT_EQ(ops_->DDColumns(c_, &args), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(FetchAll(c_, 4), Rows{});
}

TEST_F(OraCatalog, ColumnTypesFromTheDictionaryNames) {
  Open();
  struct Want {
    // The expected values are texts because FetchAll renders each cell as text. The data types are
    // ODBC type codes, such as 5 for SMALLINT and 12 for VARCHAR.
    const char* column;
    const char* dataType;
    const char* precision;
    const char* length;
  };
  // Looks each wanted column up by name at position 3 and compares data type, precision and length
  // at positions 4, 6 and 7. The rows are returned for checks beyond these.
  auto check = [&](const char* table, std::vector<Want> wants) {
    Rows rows = Columns(table);
    for (const Want& w : wants) {
      // Without this flag a column missing from the result would pass, since no comparison would
      // run for it.
      bool found = false;
      for (const auto& r : rows) {
        if (r[3] != w.column) continue;
        found = true;
        EXPECT_EQ(r[4], w.dataType) << w.column;
        EXPECT_EQ(r[6], w.precision) << w.column;
        EXPECT_EQ(r[7], w.length) << w.column;
      }
      EXPECT_TRUE(found) << w.column;
    }
    return rows;
  };
  // The values follow the rules that TypeNameMappingTable checks directly. EMPNO with precision 4
  // and no scale is a two-byte SMALLINT, while SAL with precision 7 and a scale is a DECIMAL of
  // length 22.
  Rows emp = check("EMP", {{"EMPNO", "5", "4", "2"},
                           {"ENAME", "12", "10", "10"},
                           {"JOB", "1", "9", "9"},
                           {"SAL", "3", "7", "22"},
                           {"HIREDATE", "11", "19", "16"},
                           {"NOTES", "-1", "2147483646", "2147483646"},
                           {"PHOTO", "-3", "8", "8"},
                           {"RATE", "8", "38", "22"}});  // FLOAT(126): a number beyond a double
  // Stops before the rows are indexed below, and shows that EMP has no columns besides the eight
  // listed.
  ASSERT_EQ(emp.size(), 8u);
  // Positions 9, 10 and 11 are radix, nullable and remarks.
  EXPECT_EQ(Pick(emp, {3, 10, 11})[0], (std::vector<std::string>{"EMPNO", "0", "<null>"}));
  EXPECT_EQ(Pick(emp, {3, 9, 10, 11})[1],
            (std::vector<std::string>{"ENAME", "<null>", "1", "Family name"}));
  // Described counts from 1 and the rows from 0, so column 5 is the data type at position 4 and
  // column 7 the precision at position 6.
  EXPECT_EQ(Described(5).storageType, CT_SMALLINT);
  EXPECT_EQ(Described(7).storageType, CT_INTEGER);
  EXPECT_EQ(Described(7).precision, 10u);
  check("WIDE", {{"A1", "-6", "2", "1"},
                 {"A3", "4", "9", "4"},
                 {"A4", "8", "12", "8"},
                 {"A5", "3", "20", "22"},
                 {"A6", "3", "10", "22"},
                 {"A7", "3", "38", "38"},
                 {"A16", "4", "5", "4"}});
  // The setting takes effect on the open connection. The decimals become doubles of length 8, and
  // A7, which has no declared precision, drops from 38 to 15 digits.
  ora_Settings().jetFix = true;
  check("WIDE", {{"A5", "8", "20", "8"}, {"A6", "8", "10", "8"}, {"A7", "8", "15", "8"}});
  // The setting is shared by the whole driver, so it is turned off before the next catalog call.
  ora_Settings().jetFix = false;
  // Radix: 10 for numbers, else NULL.
  Rows nums = Columns("NUMS");
  ASSERT_EQ(nums.size(), 1u);
  EXPECT_EQ(nums[0][9], "10");
}

// Calls the mapping function directly, without a connection, so that combinations no table holds
// can be tried too.
TEST_F(OraCatalog, TypeNameMappingTable) {
  struct Case {
    // The inputs are name, precision, length, scale and the jet switch. The expected data type,
    // precision and length follow.
    const char* name;
    int32_t precision, length, scale;
    bool jet;
    int16_t type;
    int32_t p, l;
  };
  // Without a scale, NUMBER precisions 2, 4, 9 and 15 give lengths 1, 2, 4 and 8, and precision 30
  // falls back to DECIMAL. With jet on, NUMBER(7,2) becomes a double but NUMBER(20,2) stays
  // DECIMAL. FLOAT counts binary digits: 50 times 0.301 is 15.05, expected as 16 decimal digits.
  // Names are matched by case, so "number" is handled like an unknown name and becomes CHAR.
  const Case cases[] = {
      {"VARCHAR2", 0, 30, 0, false, 12, 30, 30}, {"CHAR", 0, 5, 0, false, 1, 5, 5},
      {"ROWID", 0, 18, 0, false, 1, 18, 18},    {"MLSLABEL", 0, 5, 0, false, 1, 5, 5},
      {"SOMETHING", 0, 7, 0, false, 1, 7, 7},   {"NUMBER", 7, 22, 2, true, 8, 7, 8},
      {"NUMBER", 20, 22, 2, true, 3, 20, 22},   {"NUMBER", 7, 22, 2, false, 3, 7, 22},
      {"NUMBER", 0, 22, 0, true, 8, 15, 8},     {"NUMBER", 0, 22, 0, false, 3, 38, 38},
      {"NUMBER", 2, 22, 0, false, -6, 2, 1},    {"NUMBER", 4, 22, 0, false, 5, 4, 2},
      {"NUMBER", 9, 22, 0, false, 4, 9, 4},     {"NUMBER", 15, 22, 0, false, 8, 15, 8},
      {"NUMBER", 30, 22, 0, true, 8, 30, 8},    {"NUMBER", 30, 22, 0, false, 3, 30, 22},
      {"FLOAT", 126, 22, 0, false, 8, 38, 22}, {"FLOAT", 126, 22, 0, true, 8, 38, 8},
      {"FLOAT", 50, 22, 0, false, 8, 16, 8},    {"DATE", 0, 7, 0, false, 11, 19, 16},
      {"LONG", 0, 0, 0, false, -1, 2147483646, 2147483646},
      {"RAW", 0, 8, 0, false, -3, 8, 8},
      {"LONG RAW", 0, 0, 0, false, -4, 2147483646, 2147483646},
      {"LONG", 0, 100, 0, false, -1, 100, 100},   {"number", 4, 22, 0, false, 1, 22, 22},
  };
  for (const Case& k : cases) {
    OraMappedType m = ora_MapTypeName(k.name, k.precision, k.length, k.scale, k.jet);
    EXPECT_EQ(m.dataType, k.type) << k.name << " " << k.precision;
    EXPECT_EQ(m.precision, k.p) << k.name << " " << k.precision;
    EXPECT_EQ(m.length, k.l) << k.name << " " << k.precision;
  }
}

TEST_F(OraCatalog, SpecialColumnsKeysStatisticsAndPrivileges) {
  Open();
  // ROWID is reported as an 18-character CHAR, in line with its row in the mapping table.
  Rows rowid = Special("EMP", 1);
  EXPECT_EQ(Pick(rowid, {0, 1, 2, 3, 4, 5, 6}),
            (Rows{{"2", "ROWID", "1", "CHARACTER", "18", "18", "0"}}));
  EXPECT_EQ(Special("emp", 2), Rows{});
  EXPECT_EQ(Special("EMP_V", 1), Rows{});  // a view has no row identifier
  EXPECT_EQ(Special("NOSUCH", 1), Rows{});

  Args a;
  CatalogArgs3 pk{nullptr, a.Put("SCOTT"), a.Put("EMP")};
  ASSERT_EQ(ops_->DDPrimaryKeys(c_, &pk), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Pick(FetchAll(c_, 5), {1, 2, 3, 4}), (Rows{{"SCOTT", "EMP", "EMPNO", "1"}}));

  // 0 asks for unique indexes and 1 for all of them. Position 3 tells whether an index allows
  // duplicates, so the primary key shows "0" and EMP_NAME "1".
  for (uint16_t unique : {0, 1}) {
    StatisticsArgs st{nullptr, a.Put("SCOTT"), a.Put("EMP"), unique, 0};
    ASSERT_EQ(ops_->DDStatistics(c_, &st), ERR_SUCCESS) << Messages(c_);
    Rows rows = Pick(FetchAll(c_, 5), {3, 5, 8});
    if (unique == 0)
      EXPECT_EQ(rows, (Rows{{"0", "PK_EMP", "EMPNO"}}));
    else
      EXPECT_EQ(rows, (Rows{{"0", "PK_EMP", "EMPNO"}, {"1", "EMP_NAME", "ENAME"}}));
  }

  CatalogArgs3 tp{nullptr, a.Put("SCOTT"), a.Put("EMP")};
  ASSERT_EQ(ops_->DDTablePrivileges(c_, &tp), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Pick(FetchAll(c_, 5), {1, 2, 3, 4, 5}),
            (Rows{{"SCOTT", "EMP", "SCOTT", "ADAMS", "SELECT"}}));
  CatalogArgs4 cp{nullptr, a.Put("%"), a.Put("EMP"), a.Put("%")};
  ASSERT_EQ(ops_->DDColumnPrivileges(c_, &cp), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(FetchAll(c_, 5), Rows{});

  // Just the side of the referenced table is given. The result is empty, yet its columns must
  // still be described, which the ninth column shows.
  CatalogArgs6 fk{nullptr, a.Put("SCOTT"), a.Put("EMP"), nullptr, nullptr, nullptr};
  ASSERT_EQ(ops_->DDForeignKeys(c_, &fk), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(FetchAll(c_, 5), Rows{});
  EXPECT_EQ(Described(9).storageType, CT_SMALLINT);
}

TEST_F(OraCatalog, ProceduresFromTheDictionary) {
  Open();
  Args a;
  // The underscore is a pattern character here and stands for any one character, so the pattern
  // matches both GET_SAL and RAISE_SAL.
  CatalogArgs3 p{nullptr, a.Put("SCOTT"), a.Put("%_SAL")};
  ASSERT_EQ(ops_->DDProcedures(c_, &p), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Pick(FetchAll(c_, 5), {1, 2, 3, 4, 5}),
            (Rows{{"SCOTT", "GET_SAL", "-1", "-1", "-1"}, {"SCOTT", "RAISE_SAL", "-1", "-1", "-1"}}));
  EXPECT_EQ(Described(4).storageType, CT_SMALLINT);
  // The dictionary yields no procedure columns, but the call succeeds with a described, empty
  // result.
  CatalogArgs4 pc{nullptr, a.Put("SCOTT"), a.Put("GET_SAL"), nullptr};
  ASSERT_EQ(ops_->DDProcedureColumns(c_, &pc), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(FetchAll(c_, 5), Rows{});
  EXPECT_EQ(Described(8).storageType, CT_INTEGER);
}

TEST_F(OraCatalog, SiteViewsWhenCatalogsAreSwitchedOn) {
  ::setenv("ODBC_CATALOGS", "yes", 1);
  Open("T3");
  Args a;
  // The site's TYPE_NAME is a CHAR column: read with its blanks trimmed, and only the first
  // index's columns come.
  Rows spec = Special("EMP", 1);
  // The reported name keeps its padding, "NUMBER" with two blanks. Type 5 shows that the trimmed
  // name was mapped, as an unknown name would have given 1.
  EXPECT_EQ(Pick(spec, {1, 2, 3, 4, 5}),
            (Rows{{"EMPNO", "5", "NUMBER  ", "4", "2"}, {"ENAME", "12", "VARCHAR2", "10", "10"}}));
  CatalogArgs3 pk{nullptr, a.Put("SCOTT"), a.Put("EMP")};
  ASSERT_EQ(ops_->DDPrimaryKeys(c_, &pk), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Pick(FetchAll(c_, 5), {3, 4}), (Rows{{"EMPNO", "1"}, {"ENAME", "2"}}));
  // With a table named on both sides, the rows are those that link BONUS to EMP. Position 8
  // numbers the columns of the key.
  CatalogArgs6 fk{nullptr, a.Put("SCOTT"), a.Put("EMP"), nullptr, nullptr, a.Put("BONUS")};
  ASSERT_EQ(ops_->DDForeignKeys(c_, &fk), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Pick(FetchAll(c_, 5), {3, 6, 8}), (Rows{{"EMPNO", "BONUS", "1"}, {"ENAME", "BONUS", "2"}}));
  CatalogArgs4 pc{nullptr, a.Put("SCOTT"), a.Put("GET_SAL"), a.Put("E%")};
  ASSERT_EQ(ops_->DDProcedureColumns(c_, &pc), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Pick(FetchAll(c_, 5), {3, 7}), (Rows{{"EMPNO", "22"}, {"ENAME", "22"}}));
  for (bool counted : {false, true}) {
    if (counted) ::setenv("VTR_ORA_COUNT_PROC_PARMS", "Y", 1);
    // The variable is read by ora_Connect, so the count appears after a new connection. Until then
    // the procedure shows -1 and the remark "not counted".
    Open("T3");
    CatalogArgs3 p{nullptr, a.Put("SCOTT"), a.Put("GET_SAL")};
    ASSERT_EQ(ops_->DDProcedures(c_, &p), ERR_SUCCESS) << Messages(c_);
    EXPECT_EQ(Pick(FetchAll(c_, 5), {3, 6}),
              (Rows{{counted ? "1" : "-1", counted ? "counted" : "not counted"}}));
  }
  // The switch holds once found, also when the variable goes.
  ::unsetenv("ODBC_CATALOGS");
  EXPECT_TRUE(ora_CatalogViews());
  // A database without the views answers Oracle's error; the cursor stays usable.
  Open("T1");
  // The views are still switched on, so the call queries one that T1 lacks. Error 942 becomes
  // S0002 through ora_MapError.
  CatalogArgs3 missing{nullptr, a.Put("SCOTT"), a.Put("EMP")};
  EXPECT_EQ(ops_->DDPrimaryKeys(c_, &missing), ERR_S0002);
  EXPECT_NE(Messages(c_).find("ORA-00942"), std::string::npos) << Messages(c_);
  ASSERT_EQ(Run(c_, "SELECT COUNT(*) FROM EMP"), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c_, 2), (Rows{{"4"}}));
}

TEST_F(OraCatalog, SystemViewsAndQuotedIdentifiers) {
  Open("T3");
  // The setting changes how a system view is labelled in a table listing, without a new
  // connection. The enumeration of types stays the same under both values.
  for (bool svast : {false, true}) {
    ora_Settings().systemViewsAsTables = svast;
    EXPECT_EQ(Pick(Tables(std::nullopt, "SYS", "SYS_NOTES", std::nullopt), {3}),
              (Rows{{svast ? "SYSTEM TABLE" : "SYSTEM VIEW"}}));
    EXPECT_EQ(Pick(Tables("", "", "", "%"), {3}),
              (Rows{{"SYSTEM TABLE"}, {"SYSTEM VIEW"}, {"TABLE"}, {"VIEW"}}));
  }
  ora_Settings().systemViewsAsTables = false;

  Open("T1");
  // The quotes make Oracle store the name in lower case. An unquoted name would be stored as
  // MIXED.
  ASSERT_EQ(Run(c_, "CREATE TABLE \"mixed\" (\"n\" NUMBER(5))"), ERR_SUCCESS) << Messages(c_);
  EXPECT_EQ(Tables(std::nullopt, std::nullopt, "mixed", std::nullopt), Rows{});
  // Leaving the types out must find as many tables as naming TABLE and VIEW, as SCOTT owns nothing
  // of another type.
  EXPECT_EQ(Pick(Tables(std::nullopt, "SCOTT", "%", std::nullopt), {2}).size(),
            Pick(Tables(std::nullopt, "SCOTT", "%", "TABLE,VIEW"), {2}).size());
  ::setenv("VTR_ORA_QUOTED_IDENTIFIERS", "Y", 1);
  // A new connection picks the variable up. Names are then matched as written: mixed is found,
  // while emp no longer finds EMP.
  Open("T1");
  EXPECT_EQ(Pick(Tables(std::nullopt, std::nullopt, "mixed", std::nullopt), {2}), (Rows{{"mixed"}}));
  EXPECT_EQ(Tables(std::nullopt, std::nullopt, "emp", std::nullopt), Rows{});
  EXPECT_EQ(Pick(Columns("mixed"), {3}), (Rows{{"n"}}));
  // Removes the table so that it does not turn up in later listings of T1.
  ASSERT_EQ(Run(c_, "DROP TABLE \"mixed\""), ERR_SUCCESS) << Messages(c_);
}

}  // namespace
}  // namespace vtr
