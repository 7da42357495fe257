// ifx_test.cpp - the runtime face through both builds' facades, on a copy per test of the
// fixture template ifx_stores (logged, unlogged, ANSI and SE databases made by vtrsimload): the statement shapes and catalog queries the driver
// sends, the transaction rules of each database kind, lock waits, error numbers, fetch bounds,
// names that must never become paths, interrupts, faults and messages.
#include "informix/ifx.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/faults.h"
#include "engine/root.h"
#include "engine/session.h"
#include "engine/trace.h"
#include "informix/ifx_admin.h"
#include "informix/ifx_errors.h"
#include "testing/fixture.h"

namespace {

using vtr::sim::Faults;
using vtr::sim::Trace;
using Table = std::vector<std::vector<std::string>>;

// One build's calls.
struct Face {
  // Shown in the test names by BuildName and compared by the tests in which the builds differ, so
  // a new text here must be changed there too.
  const char* name;
  int32_t (*dbase)(const char*, int32_t);
  int32_t (*dbclose)();
  int32_t (*begin)();
  int32_t (*commit)();
  int32_t (*rollback)();
  int32_t (*prep)(const char*, const char*);
  int32_t (*describe)(const char*, sqlda**);
  int32_t (*declare)(const char*, const char*, int32_t);
  int32_t (*open)(const char*, sqlda*);
  int32_t (*execute)(const char*, sqlda*);
  int32_t (*fetch)(const char*, sqlda*);
  int32_t (*close)(const char*);
  int32_t (*free)(const char*);
  int32_t (*eximm)(const char*);
  sqlca_s* (*ca)();
  ifx_login* (*login)();
};

// The 5 build's area is the global wsqlca; this gives it the function form Face::ca needs.
sqlca_s* Copy5() { return &wsqlca; }

// Filled by position. dbclose, begin, commit and rollback share one type, and so do open, execute
// and fetch, so two entries in the wrong order would compile and call the wrong function.
const Face kBuild7 = {"build7", iqdbase, iqdbclose, iqbeginwork, iqcommit, iqrollback, iqnprep,
                      iqdescribe, iqcddcl, iqdcopen, iqexecute, iqcftch, iqclose, iqfree, iqeximm,
                      fnsqlca, fninetlogin};
const Face kBuild5 = {"build5", wiqdbase, wiqdbclose, wiqbeginwork, wiqcommit, wiqrollback,
                      wiqnprep, wiqdescribe, wiqcddcl, wiqdcopen, wiqexecute, wiqcftch, wiqclose,
                      wiqfree, wiqeximm, Copy5, wlogin};

// Cuts at 18 characters and a terminator without telling the caller, so a test that needs a longer
// name must pass it another way. The field must have room for 19 bytes.
void SetText(char* field, const char* value) { std::snprintf(field, 19, "%s", value); }

// Base of the runtime tests. A test body runs once per instantiated Face through F(), on a private
// copy of the databases, with joe logged in and stores open. Exec sends a statement that gives no
// rows, Query one that does, and OtherCount looks at the file from outside the face. The helpers
// use fixed statement and cursor names (tst_exec, tst_q, tst_c), so tests should choose others for
// their own.
class Ifx : public ::testing::TestWithParam<const Face*> {
 protected:
  const Face& F() const { return *GetParam(); }

  // The order counts. The root must be set before the first open, and the login filled in before
  // it because the open checks the user. Faults, the ORDER BY rule and the message file switch are
  // reset first since they belong to the process, and a test that failed half-way may have left
  // them set. A fatal failure here skips the test body, while TearDown still runs.
  void SetUp() override {
    root_ = vtr::simtest::FreshRoot("ifx_stores");
    ASSERT_FALSE(root_.empty());
    setenv("VTR_SIM_ROOT", root_.c_str(), 1);
    Faults::Clear();
    vtr::sim::ifx::SetOrderByRule(false);
    vtr::sim::ifx::SetMessageFileUsable(true);
    Login("joe", "secret");
    ASSERT_EQ(Open("stores"), 0);
  }
  // Closes the database before its files are removed. The result of the close is not checked,
  // because a test may have closed the database itself.
  void TearDown() override {
    F().dbclose();
    Faults::Clear();
    vtr::sim::SetBusyTimeoutForTests(0);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string root_;
  // Fills the login areas of both builds, whichever is under test, and zeroes them first so that a
  // server named by an earlier call does not stay in force.
  void Login(const char* user, const char* password, const char* server = "") {
    for (ifx_login* l : {fninetlogin(), wlogin()}) {
      std::memset(l, 0, sizeof *l);
      SetText(l->user, user);
      SetText(l->password, password);
      SetText(l->server, server);
    }
  }
  int Open(const char* db) { return F().dbase(db, 0); }
  // File names are upper case: "stores" and "STORES" both give ifx/STORES.db under the root.
  std::string Path(const char* db) { return root_ + "/ifx/" + vtr::sim::UpperAscii(db) + ".db"; }

  // Returns the first code that is not 0, from the prepare or from the execute. No call follows a
  // failure, so the caller can still read its sqlerrm from ca().
  int Exec(const std::string& sql, sqlda* in = nullptr) {
    int rc = F().prep("tst_exec", sql.c_str());
    if (rc) return rc;
    rc = F().execute("tst_exec", in);
    return rc;
  }

  // Every column as text ("NULL" for NULL); rc_ holds the first failing code.
  Table Query(const std::string& sql, sqlda* in = nullptr, int16_t width = 512) {
    Table out;
    rc_ = F().prep("tst_q", sql.c_str());
    if (rc_) return out;
    sqlda* d = nullptr;
    // describe answers the statement's type: 0 for a query, 56 for a procedure. Any other type is
    // handed back in rc_ and the statement is not run, so Query of an INSERT leaves 6 there. A
    // negative code takes the same way out.
    int type = F().describe("tst_q", &d);
    if (type != 0 && type != 56) {
      rc_ = type;
      return out;
    }
    int n = d ? d->sqld : 0;
    names_.clear();
    types_.clear();
    // The buffers, indicators and locators get their final size here. The descriptor below keeps
    // pointers into them, which a later growth of a vector would leave dangling.
    std::vector<std::vector<char>> bufs(static_cast<size_t>(n));
    std::vector<int16_t> ind(static_cast<size_t>(n));
    std::vector<loc_t> locs(static_cast<size_t>(n));
    std::vector<sqlvar_struct> vars(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      names_.push_back(d->sqlvar[i].sqlname);
      types_.push_back({d->sqlvar[i].sqltype, d->sqlvar[i].sqllen});
      // The low byte is the type; the NOT NULL flag (256) lies above it and would hide a BYTE or
      // TEXT column from the test below.
      int base = d->sqlvar[i].sqltype & 0xff;
      sqlvar_struct& v = vars[static_cast<size_t>(i)];
      v.sqlind = &ind[static_cast<size_t>(i)];
      if (base == IFX_SQLBYTES || base == IFX_SQLTEXT) {
        v.sqltype = IFX_CLOCATOR;
        v.sqllen = sizeof(loc_t);
        v.sqldata = reinterpret_cast<char*>(&locs[static_cast<size_t>(i)]);
      } else {
        bufs[static_cast<size_t>(i)].assign(static_cast<size_t>(width), 0);
        v.sqltype = IFX_CSTRING;
        v.sqllen = width;
        v.sqldata = bufs[static_cast<size_t>(i)].data();
      }
    }
    sqlda outArea{static_cast<int16_t>(n), vars.data()};
    if ((rc_ = F().declare("tst_c", "tst_q", 0))) return out;
    if ((rc_ = F().open("tst_c", in))) return out;
    for (;;) {
      // A fetch writes its buffer and size into the locator, so it is reset before the next one. A
      // loc_bufsize of -1 asks the face to supply a buffer of the needed size.
      for (auto& l : locs) {
        l = loc_t{};
        l.loc_loctype = 1;
        l.loc_bufsize = -1;
      }
      int rc = F().fetch("tst_c", &outArea);
      // 100 is the end of the rows, not a failure, and leaves rc_ at 0.
      if (rc == 100) break;
      if (rc) {
        // The rows fetched so far are kept, so a test can see how far a cursor came before it
        // failed.
        rc_ = rc;
        break;
      }
      std::vector<std::string> row;
      for (int i = 0; i < n; ++i) {
        // On NULL the buffer may still hold the previous row's text, so the indicator decides
        // first.
        if (ind[static_cast<size_t>(i)] == -1) {
          row.push_back("NULL");
        } else if (vars[static_cast<size_t>(i)].sqltype == IFX_CLOCATOR) {
          const loc_t& l = locs[static_cast<size_t>(i)];
          // Built with its length, since a long value may hold zero bytes.
          row.push_back(std::string(l.loc_buffer, static_cast<size_t>(l.loc_size)));
        } else {
          row.push_back(bufs[static_cast<size_t>(i)].data());
        }
      }
      out.push_back(std::move(row));
    }
    F().close("tst_c");
    return out;
  }

  // count(*) of a table as a second session sees it (the file opened directly).
  int64_t OtherCount(const char* db, const char* table) {
    // A session of its own on the same file sees committed rows only, which is how the transaction
    // tests tell a pending change from a committed one.
    vtr::sim::Error err;
    auto s = vtr::sim::Session::Open(Path(db), false, err);
    EXPECT_TRUE(s) << err.message;
    vtr::sim::Rows r;
    EXPECT_TRUE(s->Query(std::string("SELECT count(*) FROM ") + table, {}, r, err)) << err.message;
    return r.empty() ? -1 : r[0][0].i;
  }

  int rc_ = 0;
  // Names and (type, length) pairs of the last Query that got as far as its describe. They are
  // filled even when no row comes.
  std::vector<std::string> names_;
  std::vector<std::pair<int, int>> types_;
};

// The trace lines that name a statement sent (the driver's tests read these).
std::vector<std::string> SentLines() {
  // Picks the lines that end in " sent". The size test comes first because size() - 5 would wrap
  // round for a shorter line.
  std::vector<std::string> out;
  for (const auto& l : Trace::Recent()) {
    if (l.size() > 5 && l.compare(l.size() - 5, 5, " sent") == 0) out.push_back(l);
  }
  return out;
}

std::string BuildName(const ::testing::TestParamInfo<const Face*>& p) { return p.param->name; }

INSTANTIATE_TEST_SUITE_P(Builds, Ifx, ::testing::Values(&kBuild7, &kBuild5),
                         BuildName);

// ---- statement shapes ---------------------------------------------------------------------

TEST_P(Ifx, StatementShapesOfTheDriverGiveTheirRows) {
  struct Case {
    const char* sql;
    Table rows;
  };
  // The fixture has customers 1 to 3 and orders 1001 to 1003, and customer 3 has no order, which
  // gives the NULL rows of the OUTER joins. A condition on the outer table belongs to the join:
  // with o.total > 10 customer 2 loses order 1003, whose total is 7.00, but customer 3 stays. CHAR
  // values come back padded to their width, though || drops the blanks.
  const Case cases[] = {
      {"SELECT fname, lname FROM \"informix\".customer WHERE customer_num = 1",
       {{"Ludwig         ", "Pauli          "}}},
      {"SELECT customer_num FROM joe.customer WHERE city = \"San Francisco\"", {{"2"}}},
      {"SELECT lname[1,3] FROM customer ORDER BY 1", {{"Cur"}, {"Pau"}, {"Sad"}}},
      {"(SELECT customer_num FROM customer WHERE customer_num = 1) UNION "
       "(SELECT customer_num FROM customer WHERE customer_num = 3) ORDER BY 1",
       {{"1"}, {"3"}}},
      {"SELECT \"\" AS a FROM \"informix\".customer HAVING 0=1", {}},
      {"SELECT UNIQUE customer_num FROM orders ORDER BY 1", {{"1"}, {"2"}}},
      {"SELECT count(*) FROM orders WHERE order_date < DATETIME(1997-03-01) YEAR TO DAY", {{"1"}}},
      {"SELECT year(order_date), month(order_date), day(order_date), weekday(order_date) FROM "
       "orders WHERE order_num = 1001",
       {{"1997", "2", "1", "6"}}},
      {"SELECT mod(10, 3), trunc(2.75), round(2.5), length('ab  '), pow(2, 3), logn(1) FROM orders "
       "WHERE order_num = 1001",
       {{"1", "2", "3", "2", "8", "0"}}},
      {"SELECT fname || '-' FROM customer WHERE customer_num = 3", {{"Philip-"}}},
      {"SELECT extend(order_date, year to month) FROM orders WHERE order_num = 1002", {{"1997-03"}}},
      {"SELECT c.customer_num, o.order_num FROM customer c, OUTER orders o WHERE c.customer_num = "
       "o.customer_num ORDER BY 1, 2",
       {{"1", "1001"}, {"2", "1002"}, {"2", "1003"}, {"3", "NULL"}}},
      {"SELECT c.customer_num, o.order_num FROM customer c, OUTER orders o WHERE c.customer_num = "
       "o.customer_num AND c.customer_num > 1 AND o.total > 10 ORDER BY 1, 2",
       {{"2", "1002"}, {"3", "NULL"}}},
      // The outer table by its owner too, its conjuncts naming it by alias or by name.
      {"SELECT c.customer_num, o.order_num FROM customer c, OUTER joe.orders o WHERE c.customer_num = "
       "o.customer_num ORDER BY 1, 2",
       {{"1", "1001"}, {"2", "1002"}, {"2", "1003"}, {"3", "NULL"}}},
      {"SELECT c.customer_num, orders.order_num FROM customer c, OUTER joe.orders WHERE c.customer_num = "
       "orders.customer_num AND orders.total > 10 ORDER BY 1, 2",
       {{"1", "1001"}, {"2", "1002"}, {"3", "NULL"}}},
      // OUTER anywhere in FROM: first (an escaped RIGHT OUTER JOIN) or between other tables.
      {"SELECT c.customer_num, o.order_num FROM OUTER orders o, customer c WHERE c.customer_num = "
       "o.customer_num ORDER BY 1, 2",
       {{"1", "1001"}, {"2", "1002"}, {"2", "1003"}, {"3", "NULL"}}},
      {"SELECT * FROM OUTER orders o, customer c WHERE o.customer_num = c.customer_num AND "
       "c.customer_num = 3",
       {{"NULL", "NULL", "NULL", "NULL", "3", "Philip         ", "Currie         ", "NULL"}}},
      {"SELECT c.customer_num, o.order_num, d.customer_num FROM customer c, OUTER orders o, customer d "
       "WHERE d.customer_num = o.customer_num AND d.customer_num = c.customer_num ORDER BY 1, 2",
       {{"1", "1001", "1"}, {"2", "1002", "2"}, {"2", "1003", "2"}, {"3", "NULL", "3"}}},
      {"SELECT fname FROM customer WHERE customer_num = 2 FOR UPDATE OF fname", {{"Carole         "}}},
      {"SELECT count(*) FROM customer WHERE lname LIKE 'p%'", {{"0"}}},
      {"SELECT count(*) FROM customer WHERE lname LIKE 'P%'", {{"1"}}},
      {"SELECT count(*) FROM orders WHERE order_date < today AND user = 'joe'", {{"3"}}},
      {"SELECT total FROM orders WHERE order_num = 1003", {{"7.00"}}},
      {"EXECUTE PROCEDURE order_count(2)", {{"2"}}},
  };
  for (const auto& c : cases) {
    Table got = Query(c.sql);
    // Checked apart from the rows, since a failed query and one without rows both give an empty
    // table.
    EXPECT_EQ(rc_, 0) << c.sql << " sqlerrm " << F().ca()->sqlerrm;
    EXPECT_EQ(got, c.rows) << c.sql;
  }
}

// Covers what describe answers before anything is run: one item per select column with name, type
// and length, and the statement's type as the return value. Lengths of decimals pack precision and
// scale as precision * 256 + scale, so DECIMAL(10,2) is 10 * 256 + 2 = 2562; a scale part of 255
// marks a floating decimal, as in avg.
TEST_P(Ifx, DescribeGivesTypesLengthsNamesAndStatementTypes) {
  sqlda* d = nullptr;
  ASSERT_EQ(F().prep("s1", "SELECT lname, d, dt, count(*), 'abc' || 'de', v AS vv FROM alltypes, "
                           "customer GROUP BY 1, 2, 3, 6"),
            0);
  ASSERT_EQ(F().describe("s1", &d), 0);
  ASSERT_EQ(d->sqld, 6);
  struct Want {
    const char* name;
    int type, len;
  };
  const Want want[] = {{"lname", IFX_SQLCHAR | IFX_NOTNULL, 15}, {"d", IFX_SQLDECIMAL, 2562},
                       {"dt", IFX_SQLDTIME, 4879},                {"(count(*))", IFX_SQLINT, 4},
                       {"(expression)", IFX_SQLVCHAR, 5},         {"vv", IFX_SQLVCHAR, 20}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(d->sqlvar[i].sqlname, want[i].name);
    EXPECT_EQ(d->sqlvar[i].sqltype, want[i].type) << want[i].name;
    EXPECT_EQ(d->sqlvar[i].sqllen, want[i].len) << want[i].name;
  }
  // Aggregates have the product's types: MIN and MAX the column's, COUNT an integer, SUM of an
  // exact number an exact DECIMAL(32) (of a MONEY a MONEY), of a float a FLOAT.
  ASSERT_EQ(F().prep("s4", "SELECT min(d), max(a.dd), count(i), sum(i), sum(d), sum(m), sum(f), avg(si), "
                           "max(lname) FROM alltypes a, customer"),
            0);
  ASSERT_EQ(F().describe("s4", &d), 0);
  ASSERT_EQ(d->sqld, 9);
  const Want aggregates[] = {{"", IFX_SQLDECIMAL, 2562},         {"", IFX_SQLDATE, 4},
                             {"", IFX_SQLINT, 4},                {"", IFX_SQLDECIMAL, 32 * 256},
                             {"", IFX_SQLDECIMAL, 32 * 256 + 2}, {"", IFX_SQLMONEY, 32 * 256 + 2},
                             {"", IFX_SQLFLOAT, 8},              {"", IFX_SQLDECIMAL, 32 * 256 + 255},
                             {"", IFX_SQLCHAR, 15}};
  for (int i = 0; i < 9; ++i) {
    // The NOT NULL flag is masked out because these rows pin the type and length alone.
    EXPECT_EQ(d->sqlvar[i].sqltype & ~IFX_NOTNULL, aggregates[i].type) << i;
    EXPECT_EQ(d->sqlvar[i].sqllen, aggregates[i].len) << i;
  }
  struct Kind {
    const char* sql;
    int type;
  };
  // These are prepared and described, not executed, so the DELETE and the UPDATE touch no row.
  const Kind kinds[] = {{"BEGIN WORK", 34}, {"COMMIT WORK", 35}, {"ROLLBACK WORK", 36},
                        {"EXECUTE PROCEDURE order_count(?)", 56}, {"INSERT INTO orders VALUES (1, 1, today, 1)", 6},
                        {"DELETE FROM orders", 5}, {"UPDATE orders SET total = 1", 4},
                        {"SET LOCK MODE TO WAIT 5", 38}};
  for (const auto& k : kinds) {
    ASSERT_EQ(F().prep("s2", k.sql), 0) << k.sql;
    EXPECT_EQ(F().describe("s2", &d), k.type) << k.sql;
  }
  // A procedure's result is described by its query's select list: its count an integer.
  ASSERT_EQ(F().prep("s3", "EXECUTE PROCEDURE order_count(?)"), 0);
  ASSERT_EQ(F().describe("s3", &d), 56);
  ASSERT_EQ(d->sqld, 1);
  EXPECT_EQ(d->sqlvar[0].sqltype, IFX_SQLINT);
}

// Each text is refused by the prepare, and the code must come back both as the result and in
// sqlcode. The end of the test shows that nothing was done: the name holds no statement, the
// customers are still three and no database file was made.
TEST_P(Ifx, RefusalsAnswerTheirNumberAndChangeNothing) {
  struct Case {
    const char* sql;
    int code;
    const char* sqlerrm;
  };
  const Case cases[] = {
      {"SELECT * FROM nosuch", -206, "nosuch"},
      {"SELECT nosuch FROM customer", -217, "nosuch"},
      {"SELECT 1 FROM customer; DELETE FROM customer", -201, "DELETE"},
      {"ATTACH DATABASE '/tmp/x.db' AS x", -201, "ATTACH"},
      {"PRAGMA writable_schema = 1", -201, "PRAGMA"},
      {"DATABASE nolog", -201, "DATABASE"},
      {"CLOSE DATABASE", -201, "CLOSE"},
      {"CREATE DATABASE made", -201, "CREATE"},
      {"SELECT name FROM _sa_users", -201, ""},
      {"SELECT * FROM customer c, OUTER orders o WHERE c.customer_num = o.customer_num OR o.total > 1",
       -201, "OUTER"},
      {"SELECT * FROM customer c, OUTER (orders o, alltypes a) WHERE c.customer_num = o.customer_num",
       -201, "OUTER"},
      {"SELECT * FROM customer c, OUTER orders o, OUTER alltypes a WHERE c.customer_num = o.customer_num",
       -201, "OUTER"},
      {"SELECT * FROM customer c, OUTER orders o, customer d WHERE c.customer_num = o.customer_num",
       -201, "OUTER"},  // moving orders behind d would reorder the columns of *
      {"SELECT * FROM customer WHERE customer_num IN (SELECT o.customer_num FROM orders o, OUTER "
       "customer d WHERE o.customer_num = d.customer_num)",
       -201, "OUTER"},
      {"SELECT * FROM orders WHERE order_date = DATETIME(1997-13-01) YEAR TO DAY", -1263, ""},
      {"SELECT * FROM orders WHERE order_date = DATETIME(1997-02-01 24:00) YEAR TO MINUTE", -1263, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(F().prep("bad", c.sql), c.code) << c.sql;
    EXPECT_EQ(F().ca()->sqlcode, c.code) << c.sql;
    EXPECT_STREQ(F().ca()->sqlerrm, c.sqlerrm) << c.sql;
  }
  // Nesting beyond the parser's depth (parentheses) or the expression bound (a long sum) is
  // a syntax error, not a memory failure.
  std::string deep = "SELECT " + std::string(300, '(') + "1" + std::string(300, ')') +
                     " FROM customer";
  // A sum groups to the left, so 1200 additions nest 1200 levels deep without a single
  // parenthesis.
  std::string sum = "SELECT 1";
  for (int i = 0; i < 1200; ++i) sum += "+1";
  sum += " FROM customer";
  for (const std::string& sql : {deep, sum}) {
    EXPECT_EQ(F().prep("bad", sql.c_str()), -201) << sql.substr(0, 40);
    EXPECT_EQ(F().ca()->sqlcode, -201);
    EXPECT_STREQ(F().ca()->sqlerrm, "");
  }
  EXPECT_EQ(F().execute("bad", nullptr), -481);
  EXPECT_EQ(Query("SELECT count(*) FROM customer"), (Table{{"3"}}));
  struct stat st;
  EXPECT_NE(stat((root_ + "/ifx/MADE.db").c_str(), &st), 0);
}

// Inserts one value per case under a key of its own, as a parameter or as a literal, and reads it
// back. The second result column, the value times 1000, shows digits the display could hide: a
// 1.005 stored unrounded would give 1005, not 1010.
TEST_P(Ifx, NumbersKeepTheirDigitsOrAreRefused) {
  char text[40];
  int16_t ind = 0;
  sqlvar_struct v{IFX_CSTRING, 40, text, &ind, nullptr, 0, 0};
  // One area serves the loop and the later inserts; each value is printed into text just before
  // the call. Literal rows pass it too, though they have no marker.
  sqlda in{1, &v};
  // A value given as a parameter or written as a literal is stored alike: rounded half away
  // from zero to the column's scale (shown as the value and as the value times 1000), or
  // refused when it needs more digits than the column or SQLite keeps.
  struct Case {
    const char* column;
    const char* value;
    bool literal;
    int code;
    const char* shown;  // column, then column * 1000
  };
  const Case cases[] = {
      {"wide", "1.2345678901234567", false, 0, "1.2345678901234567 1234.5678901234567"},  // 17 digits, exact
      {"wide", "1.5", false, 0, "1.5000000000000000 1500"},
      {"d", "123456789", false, -1226, ""},  // DECIMAL(10,2): 8 digits before the point
      {"d", "12345678.5", false, 0, "12345678.50 12345678500"},
      {"d", "abc", false, -1213, ""},  // no number: a conversion that failed, not a width
      {"m", "abc", false, -1213, ""},
      {"m", "'abc'", true, -1213, ""},
      {"df", "12ab", false, -1213, ""},
      {"d", "1.005", false, 0, "1.01 1010"},
      {"d", "      3.14", false, 0, "3.14 3140"},  // right-aligned in its precision's width
      {"d", "1.2345678901234567", false, 0, "1.23 1230"},
      {"d", "1.005", true, 0, "1.01 1010"},
      {"d", "-2.345", true, 0, "-2.35 -2350"},
      {"d", "2.5e-1", true, 0, "0.25 250"},
      {"d", "99999999.994", true, 0, "99999999.99 99999999990"},
      {"d", "99999999.995", true, -1226, ""},  // rounds up to nine digits before the point
      {"d", "123456789.5", true, -1226, ""},
      {"m", "1.999", true, 0, "2.00 2000"},
      {"df", "1234567890123456", true, 0, "1234567890123456 1234567890123456000"},
      {"df", "12345678901234567", true, -1226, ""},  // DECIMAL(16): 17 digits
  };
  // The keys follow the order of the table, and the updates below use k3, the row of 12345678.5. A
  // case put in before it would move that key to another row.
  int key = 0;
  for (const auto& c : cases) {
    std::string cn = "k" + std::to_string(key++);
    std::snprintf(text, sizeof text, "%s", c.value);
    std::string sql = "INSERT INTO alltypes (cn, " + std::string(c.column) + ") VALUES ('" + cn + "', " +
                      (c.literal ? c.value : "?") + ")";
    EXPECT_EQ(Exec(sql, &in), c.code) << sql;
    Table want;
    if (c.code == 0) {
      std::string a(c.shown);
      want = {{a.substr(0, a.find(' ')), a.substr(a.find(' ') + 1)}};
    }
    EXPECT_EQ(Query("SELECT " + std::string(c.column) + ", " + c.column + " * 1000 FROM alltypes WHERE cn = '" +
                    cn + "'"),
              want)
        << sql;
  }
  // UPDATE SET c = literal rounds as the INSERT does.
  ASSERT_EQ(Exec("UPDATE alltypes SET d = 2.675, m = -0.004 WHERE cn = 'k3'"), 0);
  // 2.675 gives 2.68 and so 2680; -0.004 rounds to zero and comes back without its sign.
  EXPECT_EQ(Query("SELECT d * 1000, m FROM alltypes WHERE cn = 'k3'"), (Table{{"2680", "0.00"}}));
  EXPECT_EQ(Exec("UPDATE alltypes SET d = 123456789 WHERE cn = 'k3'"), -1226);
  EXPECT_STREQ(F().ca()->sqlerrm, "d");
  // A fixed-point DECIMAL takes as many digits as its precision, kept exact and found by them;
  // one more before the point is refused, an arithmetic result too.
  ASSERT_EQ(Exec("CREATE TABLE wide31 (k INT, n DECIMAL(31,2))"), 0);
  // 29 digits before the point and 2 after it use up DECIMAL(31,2). The 30-digit whole number
  // further down is one digit too long, and times 100 this value would need 31 before the point.
  const char* widest = "-12345678901234567890123456789.12";
  std::snprintf(text, sizeof text, "%s", widest);
  EXPECT_EQ(Exec("INSERT INTO wide31 VALUES (1, ?)", &in), 0);
  EXPECT_EQ(Query("SELECT n FROM wide31 WHERE k = 1"), (Table{{widest}}));
  EXPECT_EQ(Query("SELECT k FROM wide31 WHERE n = '" + std::string(widest) + "'"), (Table{{"1"}}));
  std::snprintf(text, sizeof text, "%s", "123456789012345678901234567890");
  EXPECT_EQ(Exec("INSERT INTO wide31 VALUES (2, ?)", &in), -1226);
  EXPECT_EQ(Exec("UPDATE wide31 SET n = n * 100"), -1226);
  EXPECT_EQ(Query("SELECT count(*) FROM wide31"), (Table{{"1"}}));
}

// The fixture ends at customer 3, so the 0 asks for the next serial and sqlerrd[1] shows 4.
// sqlerrd[2] counts the rows changed: one for the insert, two for the update, which meets
// customers 3 and 4. sqlerrd[5] takes the rowid.
TEST_P(Ifx, SerialAndRowidReachTheirWords) {
  ASSERT_EQ(Exec("INSERT INTO customer (customer_num, lname) VALUES (0, 'New')"), 0);
  EXPECT_EQ(F().ca()->sqlerrd[1], 4);
  EXPECT_GT(F().ca()->sqlerrd[5], 0);
  EXPECT_EQ(F().ca()->sqlerrd[2], 1);
  ASSERT_EQ(Exec("UPDATE customer SET city = 'x' WHERE customer_num > 2"), 0);
  EXPECT_EQ(F().ca()->sqlerrd[2], 2);
}

// A key column takes no NULL (-703), in the table constraint form too; a SERIAL key left out
// or 0 takes its next number.
TEST_P(Ifx, KeyColumnsTakeNoNullAndASerialKeyItsNextNumber) {
  ASSERT_EQ(Exec("CREATE TABLE keyed (id SERIAL PRIMARY KEY, v INTEGER)"), 0);
  ASSERT_EQ(Exec("INSERT INTO keyed (v) VALUES (1)"), 0);
  ASSERT_EQ(Exec("INSERT INTO keyed (id, v) VALUES (0, 2)"), 0);
  EXPECT_EQ(Query("SELECT id, v FROM keyed ORDER BY id"), (Table{{"1", "1"}, {"2", "2"}}));
  // SQLite lets NULL into a primary key that is not its own rowid alias, and the face stores these
  // keys that way, so the refusal has to come from what the face adds.
  ASSERT_EQ(Exec("CREATE TABLE pk (id INTEGER, v INTEGER, PRIMARY KEY (id))"), 0);
  EXPECT_EQ(Exec("INSERT INTO pk (v) VALUES (1)"), -703);
  EXPECT_EQ(Exec("INSERT INTO pk (id, v) VALUES (NULL, 1)"), -703);
  EXPECT_EQ(Query("SELECT count(*) FROM pk"), (Table{{"0"}}));
}

// 2147483648 is 2^31, one more than a signed 32-bit word holds. As a rowid it would not fit
// sqlerrd[5], as a customer_num not its INTEGER column. The first insert is otherwise valid, so
// the count of 3 shows that no row of it stayed.
TEST_P(Ifx, WordsThatWouldWrapAreRefusedAndUndone) {
  EXPECT_EQ(Exec("INSERT INTO customer (rowid, customer_num, lname) VALUES (2147483648, 0, 'Big')"), -1215);
  EXPECT_EQ(Query("SELECT count(*) FROM customer"), (Table{{"3"}}));
  EXPECT_EQ(Exec("INSERT INTO customer (customer_num, lname) VALUES (2147483648, 'Big')"), -1215);
  EXPECT_EQ(Query("SELECT count(*) FROM customer"), (Table{{"3"}}));
  // sqlerrm is cut to its field, always terminated.
  std::string longName(200, 'q');
  EXPECT_EQ(F().prep("q", ("SELECT * FROM " + longName).c_str()), -206);
  EXPECT_EQ(std::strlen(F().ca()->sqlerrm), sizeof F().ca()->sqlerrm - 1);
}

TEST_P(Ifx, CallerWrittenSqlcaIsResetByTheNextCall) {
  F().ca()->sqlcode = 100;  // as the driver's row hook ends a fetch
  std::strcpy(F().ca()->sqlerrm, "hook");
  EXPECT_EQ(F().prep("q", "SELECT 1 FROM customer"), 0);
  EXPECT_EQ(F().ca()->sqlcode, 0);
  EXPECT_STREQ(F().ca()->sqlerrm, "");
}

// sqlwarn1 tells a logged database, sqlwarn2 an ANSI one, sqlwarn3 the online server kind as
// against SE, and sqlwarn0 is W in these rows, which have at least one of them set. "stores@se"
// opens by its server part and gets a blank sqlwarn3.
TEST_P(Ifx, DatabaseOpenReportsLogAnsiAndServerKind) {
  struct Case {
    const char* db;
    char log, ansi, online;
  };
  const Case cases[] = {{"stores", 'W', ' ', 'W'}, {"nolog", ' ', ' ', 'W'}, {"ansi", 'W', 'W', 'W'},
                        {"stores@se", 'W', ' ', ' '}};
  for (const auto& c : cases) {
    ASSERT_EQ(Open(c.db), 0) << c.db;
    EXPECT_EQ(F().ca()->sqlwarn.sqlwarn1, c.log) << c.db;
    EXPECT_EQ(F().ca()->sqlwarn.sqlwarn2, c.ansi) << c.db;
    EXPECT_EQ(F().ca()->sqlwarn.sqlwarn3, c.online) << c.db;
    EXPECT_EQ(F().ca()->sqlwarn.sqlwarn0, 'W') << c.db;
  }
}

// ---- transactions -------------------------------------------------------------------------

TEST_P(Ifx, EachDatabaseKindKeepsItsTransactionRules) {
  struct Step {
    const char* sql;  // null: check what a second session sees
    // With a statement this is the code it answers; without one it is the number of rows in orders
    // that a second session counts.
    int code;
  };
  struct Case {
    const char* db;
    std::vector<Step> steps;
  };
  const char* ins = "INSERT INTO orders (order_num, customer_num, total) VALUES (?, 1, 1)";
  // The three orders of the fixture are the starting count. Without a log a change is committed at
  // once and transactions are refused. With a log a change is pending only after BEGIN WORK: 3
  // during it, 3 after the rollback, then 4 for an insert outside. In the ANSI database a
  // transaction opens by itself, so the first insert shows only after COMMIT WORK.
  const Case cases[] = {
      {"nolog", {{"BEGIN WORK", -256}, {ins, 0}, {nullptr, 4}, {"COMMIT WORK", -256},
                 {"ROLLBACK WORK", -256}, {nullptr, 4}}},
      {"stores", {{"COMMIT WORK", -255}, {"ROLLBACK WORK", -255}, {"BEGIN WORK", 0},
                  {"BEGIN WORK", -535}, {ins, 0}, {nullptr, 3}, {"ROLLBACK WORK", 0},
                  {nullptr, 3}, {ins, 0}, {nullptr, 4}, {"BEGIN WORK", 0}, {ins, 0},
                  {"COMMIT WORK", 0}, {nullptr, 5}}},
      {"ansi", {{"COMMIT WORK", 0}, {ins, 0}, {nullptr, 3}, {"COMMIT WORK", 0}, {nullptr, 4},
                {ins, 0}, {"ROLLBACK WORK", 0}, {nullptr, 4}, {"BEGIN WORK", 0},
                {"BEGIN WORK", -535}, {ins, 0}, {"COMMIT WORK", 0}, {nullptr, 5}}},
  };
  int32_t key = 5000;
  for (const auto& c : cases) {
    ASSERT_EQ(Open(c.db), 0) << c.db;
    for (const auto& s : c.steps) {
      if (!s.sql) {
        EXPECT_EQ(OtherCount(c.db, "orders"), s.code) << c.db;
        continue;
      }
      int32_t k = key++;
      sqlvar_struct v{IFX_CINT, 4, reinterpret_cast<char*>(&k), nullptr, nullptr, 0, 0};
      sqlda in{1, &v};
      // Cleared so that the lines read below come from this step alone. Exec makes two calls, so
      // the last line is the execute's. The trace writes iqexecute for both builds.
      Trace::ClearRecent();
      EXPECT_EQ(Exec(s.sql, &in), s.code) << c.db << ": " << s.sql;
      auto lines = Trace::Recent();
      ASSERT_FALSE(lines.empty());
      EXPECT_NE(lines.back().find("iqexecute(statement="), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find(") = " + std::to_string(s.code)), std::string::npos) << lines.back();
      // A transaction statement is named once, whatever it answers; the insert names none.
      std::vector<std::string> want;
      if (std::string(s.sql).find("WORK") != std::string::npos) {
        want.push_back(std::string(s.sql) + " sent");
      }
      EXPECT_EQ(SentLines(), want) << c.db << ": " << s.sql;
    }
    F().dbclose();
  }
}

TEST_P(Ifx, CallsOfTheTransactionMachineAndCursorsEndingWithIt) {
  // Each call names its statement in the trace, also when it fails or a fault fails it;
  // a transaction statement only prepared names none.
  struct Sent {
    int32_t (*call)();
    const char* fault;
    int code;
    const char* line;
  };
  // The order matters: the first two run with no transaction open, BEGIN WORK opens one and the
  // last row ends it. The fault on the second row is used up by its one call, or the last rollback
  // would fail too.
  const Sent sent[] = {{F().commit, nullptr, -255, "COMMIT WORK sent"},
                       {F().rollback, "iqrollback=-255", -255, "ROLLBACK WORK sent"},
                       {F().begin, nullptr, 0, "BEGIN WORK sent"},
                       {F().rollback, nullptr, 0, "ROLLBACK WORK sent"}};
  for (const auto& c : sent) {
    if (c.fault) {
      ASSERT_TRUE(Faults::Parse(c.fault));
    }
    Trace::ClearRecent();
    EXPECT_EQ(c.call(), c.code) << c.line;
    EXPECT_EQ(SentLines(), std::vector<std::string>{c.line});
  }
  // Preparing BEGIN WORK must neither start a transaction nor leave a line; EXECUTE IMMEDIATE does
  // both. The immediate BEGIN answering 0 and not -535 shows that the prepare opened nothing.
  Trace::ClearRecent();
  ASSERT_EQ(F().prep("w", "BEGIN WORK"), 0);
  EXPECT_TRUE(SentLines().empty());
  EXPECT_EQ(F().eximm("BEGIN WORK"), 0);
  EXPECT_EQ(SentLines(), std::vector<std::string>{"BEGIN WORK sent"});
  EXPECT_EQ(F().rollback(), 0);

  EXPECT_EQ(F().commit(), -255);
  EXPECT_EQ(F().begin(), 0);
  EXPECT_EQ(F().begin(), -535);
  ASSERT_EQ(F().prep("q", "SELECT customer_num FROM customer"), 0);
  ASSERT_EQ(F().declare("c", "q", 0), 0);
  ASSERT_EQ(F().open("c", nullptr), 0);
  EXPECT_EQ(F().commit(), 0);
  char buf[16];
  sqlvar_struct v{IFX_CSTRING, 16, buf, nullptr, nullptr, 0, 0};
  sqlda out{1, &v};
  EXPECT_EQ(F().fetch("c", &out), -400);  // a cursor without hold ends with the transaction
  ASSERT_EQ(Open("nolog"), 0);
  EXPECT_EQ(F().begin(), -256);
  EXPECT_EQ(F().commit(), -256);
}

// A cursor steps its query as it is fetched; the session's own change (and another
// session's commit before it) settles it first: the cursor shows the rows as they were, and
// the change is not refused for the cursor's read.
TEST_P(Ifx, OpenCursorsKeepTheirRowsAcrossTheSessionsChanges) {
  char buf[16];
  int16_t ind = 0;
  sqlvar_struct v{IFX_CSTRING, 16, buf, &ind, nullptr, 0, 0};
  sqlda out{1, &v};
  // Copies buf after each successful fetch, because the next one overwrites it, and expects the
  // loop to end with 100.
  auto fetchAll = [&](const char* cursor) {
    std::vector<std::string> got;
    int rc;
    while ((rc = F().fetch(cursor, &out)) == 0) got.emplace_back(buf);
    EXPECT_EQ(rc, 100);
    return got;
  };
  ASSERT_EQ(F().prep("q", "SELECT order_num FROM orders ORDER BY 1"), 0);
  ASSERT_EQ(F().declare("c", "q", 0), 0);
  ASSERT_EQ(F().declare("d", "q", 0), 0);
  ASSERT_EQ(F().open("c", nullptr), 0);
  ASSERT_EQ(F().fetch("c", &out), 0);
  EXPECT_STREQ(buf, "1001");
  ASSERT_EQ(F().open("d", nullptr), 0);  // the same statement: c reads its rest first
  {
    vtr::sim::Error err;
    auto other = vtr::sim::Session::Open(Path("STORES"), false, err);
    ASSERT_TRUE(other) << err.message;
    // Changes no value but commits a write, so the session's open read now stands on an older
    // state of the file. SQLite refuses a write from such a read, which is why the cursors have to
    // be settled before the DELETE.
    ASSERT_TRUE(other->Exec("UPDATE customer SET customer_num = customer_num", err)) << err.message;
  }
  EXPECT_EQ(Exec("DELETE FROM orders WHERE order_num > 1001"), 0);
  EXPECT_EQ(fetchAll("c"), (std::vector<std::string>{"1002", "1003"}));
  // d had not been fetched from at all and still gives the deleted rows, as its open came before
  // the DELETE.
  EXPECT_EQ(fetchAll("d"), (std::vector<std::string>{"1001", "1002", "1003"}));
  ASSERT_EQ(F().open("c", nullptr), 0);
  EXPECT_EQ(fetchAll("c"), (std::vector<std::string>{"1001"}));
  ASSERT_EQ(F().open("c", nullptr), 0);
  EXPECT_EQ(F().close("c"), 0);
  EXPECT_EQ(F().fetch("c", &out), -400);
}

// The second session holds the write lock without writing anything. The test sets no lock wait, so
// the DELETE answers -244; the same statement succeeds once the lock is given back.
TEST_P(Ifx, SecondWriterIsRefusedAtOnceWithoutWait) {
  vtr::sim::Error err;
  auto other = vtr::sim::Session::Open(Path("STORES"), false, err);
  ASSERT_TRUE(other) << err.message;
  ASSERT_TRUE(other->BeginWrite(err)) << err.message;
  EXPECT_EQ(Exec("DELETE FROM orders WHERE order_num = 1003"), -244);
  EXPECT_EQ(Query("SELECT count(*) FROM orders"), (Table{{"3"}}));  // reads go on
  ASSERT_TRUE(other->Rollback(err));
  EXPECT_EQ(Exec("DELETE FROM orders WHERE order_num = 1003"), 0);
}

// The names used before the switch are tried again after it, and each call answers an unknown name
// with a number of its own: -400 from fetch, -481 from execute, -404 from free.
TEST_P(Ifx, SwitchingTheDatabaseFreesEveryNamedObject) {
  ASSERT_EQ(F().prep("q", "SELECT customer_num FROM customer"), 0);
  ASSERT_EQ(F().declare("c", "q", 0), 0);
  ASSERT_EQ(F().open("c", nullptr), 0);
  ASSERT_EQ(Open("nolog"), 0);
  char buf[16];
  sqlvar_struct v{IFX_CSTRING, 16, buf, nullptr, nullptr, 0, 0};
  sqlda out{1, &v};
  EXPECT_EQ(F().fetch("c", &out), -400);
  EXPECT_EQ(F().execute("q", nullptr), -481);
  EXPECT_EQ(F().free("q"), -404);
}

// ---- the system catalog -------------------------------------------------------------------

TEST_P(Ifx, CatalogEncodesEveryColumnType) {
  Table got = Query("SELECT c.colname, c.coltype, c.collength FROM \"informix\".syscolumns c, "
                    "\"informix\".systables t WHERE t.tabid = c.tabid AND t.tabname = 'alltypes' "
                    "ORDER BY c.colno");
  ASSERT_EQ(rc_, 0) << F().ca()->sqlerrm;
  // coltype is the type with 256 added for NOT NULL, as in cn. collength packs two numbers for
  // some types: df is 16 * 256 + 255 = 4351, a floating DECIMAL(16), and wide 32 * 256 + 16 =
  // 8208. v is 1044 = 4 * 256 + 20, whose low byte is the width that describe gives.
  Table want = {{"c", "0", "10"},     {"cn", "256", "10"},  {"d", "5", "2562"},   {"df", "5", "4351"},
                {"m", "8", "4098"},   {"s", "6", "4"},      {"dt", "10", "4879"}, {"v", "13", "1044"},
                {"b", "11", "56"},    {"t", "12", "56"},    {"n", "15", "8"},     {"si", "1", "2"},
                {"i", "2", "4"},      {"f", "3", "8"},      {"sf", "4", "4"},     {"dd", "7", "4"},
                {"hs", "10", "1642"}, {"wide", "5", "8208"}};
  EXPECT_EQ(got, want);
  // The parts are column positions counted from 1: si is the 12th column and i the 13th. An unused
  // part is 0.
  EXPECT_EQ(Query("SELECT i.idxtype, i.part1, i.part2, i.part3 FROM sysindexes i, systables t WHERE "
                  "i.tabid = t.tabid AND t.tabname = 'alltypes'"),
            (Table{{"U", "12", "13", "0"}}));
  // The INTEGER PRIMARY KEY of orders is a key the catalog shows.
  EXPECT_EQ(Query("SELECT o.constrtype, i.part1 FROM sysconstraints o, sysindexes i, systables t WHERE "
                  "o.tabid = t.tabid AND i.idxname = o.idxname AND t.tabname = 'orders' ORDER BY 1"),
            (Table{{"P", "1"}, {"R", "2"}}));
  // The fixture's own tables take tabid 100 to 102, so the next table created gets 103, which a
  // later test relies on.
  EXPECT_EQ(Query("SELECT tabname, owner, tabid FROM systables WHERE tabid >= 99 ORDER BY tabid"),
            (Table{{" VERSION", "informix", "99"}, {"customer", "joe", "100"}, {"orders", "joe", "101"},
                   {"alltypes", "joe", "102"}}));
}

// Joins n parenthesised members with UNION. Each # becomes the member's number, so Union(2, "a#",
// "b#", "t") gives "(a1) UNION (b2) t". first is a text of its own because a union takes its
// column names from its first member. The inner search may start over from the front after a
// replacement, as digits hold no # to find again.
std::string Union(int n, const std::string& first, const std::string& rest, const char* tail) {
  std::string out;
  for (int k = 1; k <= n; ++k) {
    std::string part = k == 1 ? first : rest;
    for (size_t at = part.find("#"); at != std::string::npos; at = part.find("#")) {
      part.replace(at, 1, std::to_string(k));
    }
    out += (k > 1 ? " UNION " : "") + std::string("(") + part + ")";
  }
  return out + " " + tail;
}

TEST_P(Ifx, CatalogTemplatesOfTheDriverGiveTheirRows) {
  const std::string owners =
      "SELECT distinct \"\" AS TABLE_QUALIFIER, OWNER AS TABLE_OWNER, \"\" AS TABLE_NAME, \"\" AS "
      "TABLE_TYPE, \"\" AS REMARKS FROM \"informix\".SYSTABLES WHERE TABNAME <> \" VERSION\" and "
      "TABTYPE <> \" \" ORDER BY 2";
  EXPECT_EQ(Query(owners), (Table{{"", "informix", "", "", ""}, {"", "joe", "", "", ""}}));

  const std::string tables =
      "SELECT \"\" AS TABLE_QUALIFIER, OWNER AS TABLE_OWNER, TABNAME AS TABLE_NAME, TABTYPE AS "
      "TABLE_TYPE, \"\" AS REMARKS FROM \"informix\".SYSTABLES WHERE OWNER LIKE '%' AND TABTYPE = 'T' "
      "AND TABNAME <> \" VERSION\" and TABTYPE <> \" \" AND OWNER = \"informix\" AND TABNAME[1,3] = "
      "\"sys\" UNION SELECT \"\" , OWNER , TABNAME , TABTYPE , \"\" FROM \"informix\".SYSTABLES WHERE "
      "OWNER LIKE '%' AND TABTYPE IN ('T','V') AND TABNAME <> \" VERSION\" and TABTYPE <> \" \" and "
      "TABNAME[1,3] <> \"sys\" ORDER BY 2, 3";
  Table t = Query(tables);
  ASSERT_EQ(rc_, 0) << F().ca()->sqlerrm;
  // Eight catalog tables of informix and three of joe. The order is by owner, then name, so index
  // 8 is joe's first table.
  ASSERT_EQ(t.size(), 11u);
  EXPECT_EQ(t[0][1], "informix");
  EXPECT_EQ(t[8], (std::vector<std::string>{"", "joe", "alltypes", "T", ""}));

  // One member per possible key column. The key of customer has one column, so the member for
  // PART1 gives a row and the other seven compare COLNO with 0, which no column has.
  std::string pk = Union(8,
                         "SELECT \"\" AS TABLE_QUALIFIER, T.OWNER AS TABLE_OWNER, T.TABNAME AS TABLE_NAME, "
                         "C.COLNAME AS COLUMN_NAME, # AS KEY_SEQ FROM \"informix\".SYSTABLES T, "
                         "\"informix\".SYSCOLUMNS C, \"informix\".SYSINDEXES I, \"informix\".SYSCONSTRAINTS O "
                         "WHERE T.TABNAME = 'customer' AND I.TABID = T.TABID AND I.IDXNAME = O.IDXNAME AND "
                         "O.TABID = T.TABID AND O.CONSTRTYPE = 'P' AND C.TABID = T.TABID AND C.COLNO = I.PART#",
                         "SELECT \"\", T.OWNER, T.TABNAME, C.COLNAME, # FROM \"informix\".SYSTABLES T, "
                         "\"informix\".SYSCOLUMNS C, \"informix\".SYSINDEXES I, \"informix\".SYSCONSTRAINTS O "
                         "WHERE T.TABNAME = 'customer' AND I.TABID = T.TABID AND I.IDXNAME = O.IDXNAME AND "
                         "O.TABID = T.TABID AND O.CONSTRTYPE = 'P' AND C.TABID = T.TABID AND C.COLNO = I.PART#",
                         "ORDER BY 2,3,5");
  EXPECT_EQ(Query(pk), (Table{{"", "joe", "customer", "customer_num", "1"}}));

  std::string stats = Union(8,
                            "SELECT \"\" AS TABLE_QUALIFIER, T.OWNER AS TABLE_OWNER, T.TABNAME AS TABLE_NAME, 1 AS "
                            "NON_UNIQUE, I.OWNER AS INDEX_QUALIFIER, I.IDXNAME AS INDEX_NAME, 3 AS TYPE, # AS "
                            "SEQ_IN_INDEX, C.COLNAME AS COLUMN_NAME, \"A\" AS COLLATION, 0 AS CARDINALITY, 0 AS "
                            "PAGES, I.IDXTYPE AS NON_UNIQUE FROM \"informix\".SYSTABLES T, \"informix\".SYSCOLUMNS "
                            "C, \"informix\".SYSINDEXES I WHERE T.TABNAME = 'alltypes' AND I.IDXTYPE = 'U' AND "
                            "C.TABID = T.TABID AND I.TABID = T.TABID AND C.COLNO = I.PART#",
                            "SELECT \"\", T.OWNER, T.TABNAME, 1, I.OWNER, I.IDXNAME, 3, #, C.COLNAME, \"A\", 0, 0, "
                            "I.IDXTYPE FROM \"informix\".SYSTABLES T, \"informix\".SYSCOLUMNS C, "
                            "\"informix\".SYSINDEXES I WHERE T.TABNAME = 'alltypes' AND I.IDXTYPE = 'U' AND "
                            "C.TABID = T.TABID AND I.TABID = T.TABID AND C.COLNO = I.PART#",
                            "ORDER BY 13,5,6,8");
  Table st = Query(stats);
  ASSERT_EQ(st.size(), 2u) << F().ca()->sqlerrm;
  // Columns 7 and 8 are SEQ_IN_INDEX and COLUMN_NAME: si first, i second.
  EXPECT_EQ(st[0][7] + st[0][8] + st[1][7] + st[1][8], "1si2i");

  // Privileges: lower-case letters are rights without grant option, upper-case with it.
  const char* privs[][3] = {{"SELECT", "s%", "S%"},    {"INSERT", "%i%", "%I%"}, {"DELETE", "%d%", "%D%"},
                            {"UPDATE", "%u%", "%U%"},  {"REFERENCES", "%r%", "%R%"},
                            {"INDEX", "%x%", "%X%"},   {"ALTER", "%a%", "%A%"}};
  std::string tp;
  bool first = true;
  for (const auto& p : privs) {
    // g picks the pattern in the row: 1 the lower-case letter, 2 the upper-case one. Seven rights
    // times two give fourteen members. LIKE must tell the cases apart, or a right would come back
    // both as NO and YES.
    for (int g = 1; g <= 2; ++g) {
      tp += first ? "" : " UNION ";
      tp += std::string("(SELECT \"\" AS TABLE_QUALIFIER, T.OWNER AS TABLE_OWNER, T.TABNAME AS TABLE_NAME, "
                        "A.GRANTOR, A.GRANTEE, \"") +
            p[0] + "\" AS PRIVILEGE, \"" + (g == 1 ? "NO" : "YES") +
            "\" AS IS_GRANTABLE FROM \"informix\".SYSTABAUTH A, \"informix\".SYSTABLES T WHERE "
            "T.TABNAME LIKE 'customer' AND A.TABID = T.TABID AND A.TABAUTH LIKE '" + p[g] + "')";
      first = false;
    }
  }
  tp += " ORDER BY 2,3,6";
  Table pr = Query(tp);
  ASSERT_EQ(rc_, 0) << F().ca()->sqlerrm;
  // The query orders by owner, table and privilege, which leaves the order of two grantees of one
  // right open. A set compares without it.
  std::set<std::string> got;
  for (const auto& r : pr) got.insert(r[4] + ":" + r[5] + ":" + r[6]);
  std::set<std::string> want = {"ann:SELECT:NO", "ann:INSERT:YES", "ann:UPDATE:YES", "joe:SELECT:YES",
                                "joe:INSERT:YES", "joe:DELETE:YES", "joe:UPDATE:YES", "joe:REFERENCES:YES",
                                "joe:INDEX:YES", "joe:ALTER:YES"};
  EXPECT_EQ(got, want);

  const std::string fkMember =
      "select \"\" as PKTABLE_QUALIFIER, tp.owner as PKTABLE_OWNER, tp.tabname as PKTABLE_NAME, "
                         "lp.colname as PKCOLUMN_NAME, \"\" as FKTABLE_QUALIFIER, tf.owner as FKTABLE_OWNER, "
                         "tf.tabname as FKTABLE_NAME, lf.colname as FKCOLUMN_NAME, # as KEY_SEQ, \"\" as "
                         "UPDATE_RULE, \"\" as DELETE_RULE from \"informix\".systables tp, \"informix\".systables tf, "
                         "\"informix\".sysreferences r, \"informix\".sysconstraints cp, \"informix\".sysconstraints cf, "
                         "\"informix\".sysindexes xp, \"informix\".sysindexes xf, \"informix\".syscolumns lp, "
                         "\"informix\".syscolumns lf where tp.tabname = 'customer' and tp.tabid = r.ptabid and "
                         "cf.constrid = r.constrid and cp.constrid = r.primary and tf.tabid = cf.tabid and xf.tabid "
                         "= cf.tabid and xf.owner = cf.owner and xf.idxname = cf.idxname and xp.tabid = cp.tabid and "
                         "xp.owner = cp.owner and xp.idxname = cp.idxname and lp.tabid = cp.tabid and lp.colno = "
                         "xp.part# and lf.tabid = cf.tabid and lf.colno = xf.part#";
  // Aliases in every member: SQLite takes them, and the rows are what is checked.
  std::string fk = Union(4, fkMember, fkMember,
                         "order by 2,3,9");
  EXPECT_EQ(Query(fk), (Table{{"", "joe", "customer", "customer_num", "", "joe", "orders", "customer_num", "1",
                               "", ""}}));

  EXPECT_EQ(Query("select \"\" as PROCEDURE_QUAL, p.owner as PROCEDURE_OWNER, p.procname as "
                  "PROCEDURE_NAME, p.numargs as NUM_INPUT_PARAMS, -1 as NUM_OUTPUT_PARAMS, -1 as "
                  "NUM_RESULT_SETS, \"\" as REMARKS from \"informix\".sysprocedures p where p.owner like "
                  "'%' and 1 = 1 order by 2, 3"),
            (Table{{"", "joe", "order_count", "1", "-1", "-1", ""}}));
  Table empty = Query("SELECT \"\" AS TABLE_QUALIFIER, \"\" AS TABLE_OWNER, \"\" AS TABLE_NAME, \"\" AS "
                      "COLUMN_NAME, \"\" AS GRANTOR, \"\" AS GRANTEE, \"\" AS PRIVILEGE, \"\" AS "
                      "IS_GRANTABLE FROM \"informix\".SYSUSERS HAVING 0=1");
  // HAVING without GROUP BY stands for WHERE here, so the false condition gives no row, yet the
  // eight columns are still described.
  EXPECT_EQ(rc_, 0);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(names_.size(), 8u);
}

TEST_P(Ifx, CatalogFollowsDdlAndGrants) {
  ASSERT_EQ(Exec("CREATE TABLE extra (k INT, PRIMARY KEY (k)) LOCK MODE ROW"), 0);
  ASSERT_EQ(Exec("GRANT SELECT ON extra TO ann"), 0);
  // The owner's row comes with the table: joe holds the rights in upper case, with grant option.
  // ann's single s is the GRANT above, without it.
  EXPECT_EQ(Query("SELECT t.tabid, a.grantee, a.tabauth FROM systables t, systabauth a WHERE "
                  "a.tabid = t.tabid AND t.tabname = 'extra' ORDER BY 2"),
            (Table{{"103", "ann", "s-------"}, {"103", "joe", "SU-IDXAR"}}));
  // Columns added carry their types as CREATE TABLE's do: CHAR compares without its blanks,
  // DECIMAL keeps its scale and range, DATETIME its qualifier; a dropped column is gone.
  ASSERT_EQ(Exec("ALTER TABLE extra ADD (c CHAR(4), d DECIMAL(5,2), h DATETIME HOUR TO SECOND), ADD gone INT"), 0);
  ASSERT_EQ(Exec("ALTER TABLE extra DROP gone"), 0);
  EXPECT_EQ(Query("SELECT c.colname, c.coltype, c.collength FROM syscolumns c, systables t WHERE "
                  "c.tabid = t.tabid AND t.tabname = 'extra' ORDER BY c.colno"),
            // the key column takes no NULL: its type has the NOT NULL bit (256)
            (Table{{"k", "258", "4"}, {"c", "0", "4"}, {"d", "5", "1282"}, {"h", "10", "1642"}}));
  ASSERT_EQ(Exec("INSERT INTO extra (k, c, d, h) VALUES (1, 'ab', 1.005, DATETIME(10:11:12) HOUR TO SECOND)"), 0);
  EXPECT_EQ(Query("SELECT c, d FROM extra WHERE c = 'ab  '"), (Table{{"ab  ", "1.01"}}));
  // DECIMAL(5,2) has 5 - 2 = 3 digits before the point and 1000 needs four.
  EXPECT_EQ(Exec("INSERT INTO extra (k, d) VALUES (2, 1000)"), -1226);
  // The columns are separate SQLite statements run in order: x succeeds, then k fails as a name
  // already there, and x has to be taken back.
  EXPECT_LT(Exec("ALTER TABLE extra ADD (x INT, k INT)"), 0);  // all or none: x is not added
  EXPECT_EQ(Query("SELECT count(*) FROM syscolumns c, systables t WHERE c.tabid = t.tabid AND "
                  "t.tabname = 'extra' AND c.colname = 'x'"),
            (Table{{"0"}}));
  ASSERT_EQ(Exec("REVOKE SELECT ON extra FROM ann"), 0);
  ASSERT_EQ(Exec("DROP TABLE extra"), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM systables WHERE tabname = 'extra'"), (Table{{"0"}}));
  // GRANT goes to the face's own side table, where SQLite would not miss the dropped table, so the
  // face has to check the name itself.
  EXPECT_EQ(Exec("GRANT SELECT ON extra TO ann"), -206);
  EXPECT_STREQ(F().ca()->sqlerrm, "extra");
}

// ---- fetch bounds -------------------------------------------------------------------------

TEST_P(Ifx, FetchNeverWritesPastTheCallersBuffers) {
  ASSERT_EQ(Exec("INSERT INTO alltypes (cn, t) VALUES ('k', 'hello')"), 0);
  // alltypes has just the row inserted here, so the join with one customer gives one row and the
  // second fetch answers 100.
  ASSERT_EQ(F().prep("q", "SELECT lname, lname, t FROM customer, alltypes WHERE customer_num = 1"), 0);
  ASSERT_EQ(F().declare("c", "q", 0), 0);
  ASSERT_EQ(F().open("c", nullptr), 0);
  char s[8], fix[8], tb[8];
  // The buffers are 8 bytes while the descriptors below claim 4, 3 and 2. The # bytes beyond those
  // lengths must survive the fetch.
  std::memset(s, '#', sizeof s);
  std::memset(fix, '#', sizeof fix);
  std::memset(tb, '#', sizeof tb);
  int16_t ind[3] = {};
  loc_t loc{};
  loc.loc_loctype = 1;
  loc.loc_buffer = tb;
  loc.loc_bufsize = 2;
  sqlvar_struct v[3] = {{IFX_CSTRING, 4, s, &ind[0], nullptr, 0, 0},
                        {IFX_CFIXCHAR, 3, fix, &ind[1], nullptr, 0, 0},
                        {IFX_CLOCATOR, sizeof(loc_t), reinterpret_cast<char*>(&loc), &ind[2], nullptr, 0, 0}};
  sqlda out{3, v};
  ASSERT_EQ(F().fetch("c", &out), 0);
  // A C string of length 4 takes three letters and its terminator; the fixed form of length 3
  // takes three letters and no terminator, so the # follows at once.
  EXPECT_STREQ(s, "Pau");
  EXPECT_EQ(s[4], '#');
  EXPECT_EQ(std::string(fix, 4), "Pau#");
  // The indicator of a cut value gives its full length, 15 for lname, and loc_size likewise says 5
  // though two bytes were copied. sqlwarn1 is the sign that something was cut.
  EXPECT_EQ(ind[0], 15);
  EXPECT_EQ(std::string(tb, 3), "he#");
  EXPECT_EQ(loc.loc_size, 5);
  EXPECT_EQ(F().ca()->sqlwarn.sqlwarn1, 'W');
  EXPECT_EQ(F().fetch("c", &out), 100);
}

TEST_P(Ifx, DatesAndDateTimesTravelInHostForm) {
  int32_t day = 0;
  dtime_t dt{};
  // The qualifier says which fields the value has, so it must be set before dtcvasc reads the text
  // and again before the fetch, as the memset below clears it.
  dt.dt_qual = 4879;
  int16_t ind[2] = {};
  sqlvar_struct v[2] = {{IFX_CDATE, 4, reinterpret_cast<char*>(&day), &ind[0], nullptr, 0, 0},
                        {IFX_CDTIME, sizeof(dtime_t), reinterpret_cast<char*>(&dt), &ind[1], nullptr, 0, 0}};
  sqlda io{2, v};
  day = 36584;  // 2000-02-29
  ASSERT_EQ(dtcvasc("1997-02-01 10:11:12.5", &dt), 0);
  ASSERT_EQ(Exec("INSERT INTO alltypes (cn, dd, dt) VALUES ('k', ?, ?)", &io), 0);
  EXPECT_EQ(Query("SELECT dd, dt FROM alltypes WHERE cn = 'k'"),
            (Table{{"02/29/2000", "1997-02-01 10:11:12.50000"}}));
  // Cleared, so that values left over from the INSERT cannot pass for fetched ones.
  day = 0;
  std::memset(&dt, 0, sizeof dt);
  dt.dt_qual = 4879;
  ASSERT_EQ(F().prep("q", "SELECT dd, dt FROM alltypes WHERE cn = 'k'"), 0);
  ASSERT_EQ(F().declare("c", "q", 0), 0);
  ASSERT_EQ(F().open("c", nullptr), 0);
  ASSERT_EQ(F().fetch("c", &io), 0);
  EXPECT_EQ(day, 36584);
  char text[32];
  ASSERT_EQ(dttoasc(&dt, text), 0);
  EXPECT_STREQ(text, "1997-02-01 10:11:12.50000");
}

// A typed column takes what the product takes (a date in DBDATE's form, the stored form or as a
// day number; numbers of the column's width) and refuses the rest at the write, storing nothing.
TEST_P(Ifx, TypedColumnsRefuseWhatTheyCouldNotGiveBack) {
  ASSERT_EQ(Exec("CREATE TABLE w (id INTEGER, d DATE, q SMALLINT, f FLOAT, t VARCHAR(5), c CHAR(3))"), 0);
  struct Case {
    const char* dbdate;  // null: unset (MDY4/)
    const char* values;  // after the id
    int code;
    const char* d;  // read back when stored
  } cases[] = {
      {nullptr, "'03/15/1998', 1, 0", 0, "03/15/1998"},
      {nullptr, "'1998-03-15', 1, 0", 0, "03/15/1998"},
      {nullptr, "36584, 1, 0", 0, "02/29/2000"},
      {"DMY4.", "'15.03.1998', 1, 0", 0, "03/15/1998"},
      {"Y4MD-", "'1998-03-15', 1, 0", 0, "03/15/1998"},
      {"DMY4.", "'03/15/1998', 1, 0", -1218, nullptr},
      {nullptr, "'15/03/1998', 1, 0", -1218, nullptr},
      {nullptr, "'garbage', 1, 0", -1218, nullptr},
      {nullptr, "'02/30/2001', 1, 0", -1218, nullptr},
      {nullptr, "NULL, '12abc', 0", -1213, nullptr},
      {nullptr, "NULL, 40000, 0", -1214, nullptr},
      {nullptr, "NULL, 1, 'x'", -1213, nullptr},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    // DBDATE governs how the INSERT reads a date, so it is set around that call alone and unset
    // before the read, which then shows the default form: '15.03.1998' under DMY4. comes back as
    // 03/15/1998.
    if (c.dbdate) setenv("DBDATE", c.dbdate, 1); else unsetenv("DBDATE");
    // Counted for refused cases too, so the SELECT looks for an id that no other case used and
    // finds nothing.
    ++id;
    EXPECT_EQ(Exec("INSERT INTO w (id, d, q, f) VALUES (" + std::to_string(id) + ", " + c.values + ")"), c.code);
    unsetenv("DBDATE");
    Table got = Query("SELECT d FROM w WHERE id = " + std::to_string(id));
    EXPECT_EQ(rc_, 0);
    EXPECT_EQ(got, c.d ? Table{{c.d}} : Table{});
  }
  // A text longer than its column is refused, never cut.
  EXPECT_EQ(Exec("INSERT INTO w (id, t, c) VALUES (90, 'abcde', 'abc')"), 0);
  EXPECT_EQ(Exec("INSERT INTO w (id, t) VALUES (91, 'abcdef')"), -1279);
  // The message names the column the rule is of, or the table when two columns have it.
  EXPECT_STREQ(F().ca()->sqlerrm, "w");
  EXPECT_EQ(Exec("INSERT INTO w (id, c) VALUES (92, 'abcd')"), -1279);
  // 40000 is past 32767, the end of a SMALLINT. w has one such column, so the message can name it.
  EXPECT_EQ(Exec("INSERT INTO w (id, q) VALUES (93, 40000)"), -1214);
  EXPECT_STREQ(F().ca()->sqlerrm, "q");
  // Ids 91 to 93 were the refused ones; the row 90 was stored and is left out.
  EXPECT_EQ(Query("SELECT count(*) FROM w WHERE id > 90"), (Table{{"0"}}));
  EXPECT_EQ(Exec("UPDATE w SET q = '7x' WHERE id = 1"), -1213);
  EXPECT_EQ(Exec("UPDATE w SET d = 'soon' WHERE id = 1"), -1218);
  EXPECT_EQ(Query("SELECT d, q FROM w WHERE id = 1"), (Table{{"03/15/1998", "1"}}));
}

// ---- names, users, trace ------------------------------------------------------------------

TEST_P(Ifx, HostileNamesNeverBecomePaths) {
  // Lists the paths under the whole root, not just ifx, so that a name with ../ which climbed out
  // of the database directory would show as well.
  auto listing = [this] {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      std::string p = e.path();
      if (p.size() < 4 || (p.compare(p.size() - 4, 4, "-wal") != 0 && p.compare(p.size() - 4, 4, "-shm") != 0)) {
        names.insert(p);  // the open databases' WAL files come and go
      }
    }
    return names;
  };
  auto before = listing();
  // Relative and nested paths, a server part that climbs, a separator, an empty name, an empty
  // server, and a 19-letter name that is refused for its length alone.
  const char* names[] = {"../x", "a/b", "abcdefghijklmnopqrs", "stores@../../etc", "x;y", "", "stores@"};
  for (const char* n : names) {
    EXPECT_EQ(Open(n), -329) << n;
    EXPECT_EQ(F().ca()->sqlcode, -329) << n;
  }
  // The 7 build takes the server from the login (-S); the 5 build ignores it.
  bool build7 = std::string(F().name) == "build7";
  Login("joe", "secret", "../../etc");
  EXPECT_EQ(Open("stores"), build7 ? -329 : 0);
  Login("joe", "secret", "se");
  EXPECT_EQ(Open("stores"), 0);
  EXPECT_EQ(Open("stores@se"), 0);
  // The quoted name is a string literal to the rewriter and so a syntax error, -201. The long one
  // is a proper word and gets as far as the name check, -329.
  EXPECT_EQ(F().eximm("CREATE DATABASE \"../up\""), -201);
  EXPECT_EQ(F().eximm("CREATE DATABASE abcdefghijklmnopqrs"), -329);
  EXPECT_EQ(listing(), before);
}

TEST_P(Ifx, UsersAreCheckedAndPasswordsNeverShow) {
  Trace::ClearRecent();
  Login("joe", "wrongpass");
  EXPECT_EQ(Open("stores"), -951);
  // Copied at once, because the next call resets the area.
  std::string wrong = F().ca()->sqlerrm;
  Login("nobody", "secret");
  // An unknown user gets the same number as a wrong password, so the number does not tell which of
  // the two was wrong.
  EXPECT_EQ(Open("stores"), -951);
  Login("ann", "other");
  EXPECT_EQ(Open("stores"), 0);
  EXPECT_EQ(Query("SELECT user FROM orders WHERE order_num = 1001"), (Table{{"ann"}}));
  for (const auto& line : Trace::Recent()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrongpass"), std::string::npos) << line;
    EXPECT_EQ(line.find("other"), std::string::npos) << line;
  }
  EXPECT_EQ(wrong.find("wrongpass"), std::string::npos);
}

// ---- switches, faults, messages -----------------------------------------------------------

TEST_P(Ifx, SwitchesAndFaultsOfTheCodeAbove) {
  vtr::sim::ifx::SetOrderByRule(true);
  // With the rule on, a column of ORDER BY must be in the select list, as the next prepare shows
  // by adding lname. With it off the first text is taken.
  EXPECT_EQ(F().prep("q", "SELECT fname FROM customer ORDER BY lname"), -309);
  EXPECT_STREQ(F().ca()->sqlerrm, "lname");
  EXPECT_EQ(F().prep("q", "SELECT fname, lname FROM customer ORDER BY lname"), 0);
  vtr::sim::ifx::SetOrderByRule(false);
  EXPECT_EQ(F().prep("q", "SELECT fname FROM customer ORDER BY lname"), 0);

  // The #2 lets the first fetch through and fails the second, so Query keeps one row and ends with
  // -244.
  ASSERT_TRUE(Faults::Parse("iqcftch#2=-244"));
  Table t = Query("SELECT customer_num FROM customer ORDER BY 1");
  EXPECT_EQ(t, (Table{{"1"}}));
  EXPECT_EQ(rc_, -244);
  ASSERT_TRUE(Faults::Parse("iqnprep=-201"));
  EXPECT_EQ(F().prep("q", "SELECT 1 FROM customer"), -201);
  // The fault was spent on the call before.
  EXPECT_EQ(F().prep("q", "SELECT 1 FROM customer"), 0);
  if (std::string(F().name) == "build5") {
    EXPECT_EQ(wsqlca.sqlcode, 0);
  }

  char buf[300];
  int32_t len = 0;
  vtr::sim::ifx::SetMessageFileUsable(false);
  EXPECT_EQ(rgetlmsg(-206, buf, sizeof buf, &len), -1227);
  EXPECT_EQ(rgetmsg(-206, buf, sizeof buf), -1227);
  vtr::sim::ifx::SetMessageFileUsable(true);
  ASSERT_EQ(rgetlmsg(-206, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "The specified table (%s) is not in the database.\n");
  // Room for 5 means four characters and a terminator. The cut is no error, and len counts what
  // was written, not the full message.
  EXPECT_EQ(rgetlmsg(-206, buf, 5, &len), 0);
  EXPECT_STREQ(buf, "The ");
  EXPECT_EQ(len, 4);
}

TEST(IfxMessages, EveryTemplateHoldsOnePlaceAndEndsTheSentence) {
  // Message texts are templates whose %s stands for the error's parameter. A missing place would
  // lose the table or column name, and a second % or another conversion would have no value to
  // take.
  for (const auto& m : vtr::sim::ifx::MessageEntries()) {
    std::string t = m.text;
    size_t first = t.find('%');
    ASSERT_NE(first, std::string::npos) << m.number;
    EXPECT_EQ(t.compare(first, 2, "%s"), 0) << m.number;
    EXPECT_EQ(t.find('%', first + 1), std::string::npos) << m.number;
    EXPECT_GE(t.size(), 2u);
    EXPECT_EQ(t.substr(t.size() - 2), ".\n") << m.number;
  }
}

// ---- interrupts ---------------------------------------------------------------------------

const char* kEndless =
    "SELECT count(*) FROM (WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < "
    "2000000000) SELECT n FROM r)";

// From another thread, stops (with stop) each statement of the runtime once it is running, until
// the call under test has returned: a stop that lands inside a running statement ends it, so
// no stop depends on when the thread gets the processor. Bounded, never a hang.
void StopEachRunningStatement(const std::atomic<bool>& returned, int32_t (*stop)()) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!returned.load() && std::chrono::steady_clock::now() < until) {
    if (vtr::sim::ifx::StatementRunningForTests()) {
      // A stop sent while nothing runs could be missed or hit the wrong call, so it waits for a
      // running statement and repeats until the caller has its result.
      stop();
    } else {
      std::this_thread::yield();
    }
  }
}

TEST_P(Ifx, BreakFromAnotherThreadStopsALongQuery) {
  std::atomic<bool> done{false};
  std::thread breaker([&] { StopEachRunningStatement(done, sqlbreak); });
  Table t = Query(kEndless);
  // Set before the join, since the thread loops until it sees it or its two minutes are over.
  done = true;
  breaker.join();
  EXPECT_EQ(rc_, -213);
  EXPECT_EQ(Query("SELECT count(*) FROM customer"), (Table{{"3"}}));  // the runtime goes on
}

// sqlexit from another thread does not pull the database from under the running call: the open is
// interrupted with -213, and the next prepare answers -349 because no database is open any more. A
// new open brings the runtime back.
TEST_P(Ifx, ExitDuringACallClosesTheDatabaseAsItReturns) {
  ASSERT_EQ(F().prep("endless", kEndless), 0);
  ASSERT_EQ(F().declare("ec", "endless", 0), 0);
  std::atomic<bool> done{false};
  // The open is the only call left: the statement that runs is the open's.
  std::thread exiter([&] { StopEachRunningStatement(done, sqlexit); });
  int rc = F().open("ec", nullptr);
  done = true;
  exiter.join();
  EXPECT_EQ(rc, -213);
  EXPECT_EQ(F().prep("q", "SELECT 1 FROM customer"), -349);
  EXPECT_EQ(Open("stores"), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM customer"), (Table{{"3"}}));
}

// The same fixture under another suite name, so that a test filter can pick or leave out the test
// that waits real seconds.
class IfxRealTime : public Ifx {};
// gtest does not pass on the instantiation of a base fixture, so without this line the suite's
// tests would not run.
INSTANTIATE_TEST_SUITE_P(Builds, IfxRealTime, ::testing::Values(&kBuild7, &kBuild5),
                         BuildName);

TEST_P(IfxRealTime, LockModeWaitWaitsItsSecondsThenGivesUp) {
  vtr::sim::Error err;
  auto other = vtr::sim::Session::Open(Path("stores"), false, err);
  ASSERT_TRUE(other) << err.message;
  ASSERT_TRUE(other->BeginWrite(err)) << err.message;
  ASSERT_EQ(Exec("SET LOCK MODE TO WAIT 2"), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exec("DELETE FROM orders WHERE order_num = 1003"), -244);
  // Only a lower bound, with 100 ms of slack for timers; a loaded machine may take longer. The
  // number is -244 with and without a wait, so the time is what shows the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  ASSERT_EQ(Exec("SET LOCK MODE TO NOT WAIT"), 0);
  EXPECT_EQ(Exec("DELETE FROM orders WHERE order_num = 1003"), -244);
  ASSERT_TRUE(other->Rollback(err));
}

// ---- conversions --------------------------------------------------------------------------

TEST(IfxConvert, DayNumbersAndRefusals) {
  struct Day {
    int32_t n;
    int16_t m, d, y;
  };
  // Day 0 is the last day of 1899. Day 60 is March 1, as 1900 was no leap year: 31 + 28 + 1. The
  // calls order the three parts as month, day, year.
  const Day days[] = {{0, 12, 31, 1899}, {1, 1, 1, 1900}, {60, 3, 1, 1900}, {36584, 2, 29, 2000}};
  for (const auto& c : days) {
    int16_t mdy[3];
    ASSERT_EQ(rjulmdy(c.n, mdy), 0);
    EXPECT_EQ(mdy[0], c.m);
    EXPECT_EQ(mdy[1], c.d);
    EXPECT_EQ(mdy[2], c.y);
    ifx_date back = -1;
    ASSERT_EQ(rmdyjul(mdy, &back), 0);
    EXPECT_EQ(back, c.n);
  }
  struct Fmt {
    const char* text;
    int code;
  };
  // The number tells what is wrong: the year, the month, the day, or a text that does not fit the
  // format. February 30 is refused for its day.
  const Fmt fmts[] = {{"1997/02/28", 0}, {"1997/02/30", -1206}, {"1997/13/01", -1205},
                      {"1997/2", -1218}, {"97/02/01", -1204},  {"1997/02/01x", -1218}};
  for (const auto& f : fmts) {
    // A refused text must leave the caller's date alone, which the 123 would betray.
    ifx_date d = 123;
    EXPECT_EQ(rdefmtdate(&d, "yyyy/mm/dd", f.text), f.code) << f.text;
    if (f.code) {
      EXPECT_EQ(d, 123) << f.text;
    }
  }
}

TEST(IfxConvert, DateTimesByQualifier) {
  struct Case {
    int qual;
    const char* in;
    int code;
    const char* out;
  };
  // The qualifier sets the fields read and the fraction digits written: .5 comes back as .500
  // under 4365. Refusals differ by cause: a field out of its range (-1263), a field missing
  // (-1262), more text than fields (-1264).
  const Case cases[] = {
      {1642, "10:11:12", 0, "10:11:12"},
      {4365, "1997-02-01 10:11:12.5", 0, "1997-02-01 10:11:12.500"},
      {4879, "1997-02-01 10:11:12.12345", 0, "1997-02-01 10:11:12.12345"},
      {4879, "1997-02-01 10:11:12", 0, "1997-02-01 10:11:12.00000"},
      {1642, "24:00:00", -1263, ""},
      {1642, "10:60:00", -1263, ""},
      {4879, "1997-02-30 10:00:00", -1263, ""},
      {1642, "10:11:", -1262, ""},
      {1642, "10:11:12x", -1264, ""},
  };
  for (const auto& c : cases) {
    dtime_t v{};
    v.dt_qual = static_cast<int16_t>(c.qual);
    EXPECT_EQ(dtcvasc(c.in, &v), c.code) << c.in;
    if (c.code) continue;
    char text[32];
    ASSERT_EQ(dttoasc(&v, text), 0);
    EXPECT_STREQ(text, c.out);
  }
  EXPECT_EQ(rtypwidth(IFX_SQLCHAR, 10), 10);
  // The longest INTEGER is a sign and ten digits, 11 characters. 25 and 8 further down are the
  // lengths of texts like 1997-02-01 10:11:12.12345 and 10:11:12.
  EXPECT_EQ(rtypwidth(IFX_SQLINT, 4), 11);
  EXPECT_EQ(rtypwidth(IFX_SQLDECIMAL, 2562), 13);
  EXPECT_EQ(rtypwidth(IFX_SQLDTIME, 4879), 25);
  EXPECT_EQ(rtypwidth(IFX_SQLDTIME, 1642), 8);
  EXPECT_EQ(rtypwidth(IFX_SQLVCHAR, 1044), 20);
}

// ---- long values --------------------------------------------------------------------------

class IfxLarge : public Ifx {};
INSTANTIATE_TEST_SUITE_P(Builds, IfxLarge, ::testing::Values(&kBuild7),
                         BuildName);

TEST_P(IfxLarge, ThousandLongTextsComeBackWhole) {
  ASSERT_EQ(Open("nolog"), 0);
  std::string value(70000, 'x');
  loc_t loc{};
  loc.loc_loctype = 1;
  loc.loc_type = IFX_SQLTEXT;
  // The locator points into value, which may change its letters below but not its length, or the
  // pointer could dangle.
  loc.loc_buffer = value.data();
  loc.loc_size = static_cast<int32_t>(value.size());
  loc.loc_bufsize = loc.loc_size;
  int32_t k = 0;
  sqlvar_struct v[2] = {{IFX_CINT, 4, reinterpret_cast<char*>(&k), nullptr, nullptr, 0, 0},
                        {IFX_CLOCATOR, sizeof(loc_t), reinterpret_cast<char*>(&loc), nullptr, nullptr, 0, 0}};
  sqlda in{2, v};
  ASSERT_EQ(F().prep("ins", "INSERT INTO alltypes (cn, i, t) VALUES ('L', ?, ?)"), 0);
  // k is both the loop's counter and the host variable that v[0] points to, so each execute sends
  // the current number without the area being touched.
  for (k = 0; k < 1000; ++k) {
    value[0] = static_cast<char>('a' + k % 26);
    ASSERT_EQ(F().execute("ins", &in), 0) << k;
  }
  ASSERT_EQ(F().prep("q", "SELECT i, t FROM alltypes WHERE cn = 'L' ORDER BY i"), 0);
  ASSERT_EQ(F().declare("c", "q", 0), 0);
  ASSERT_EQ(F().open("c", nullptr), 0);
  int32_t got = -1;
  loc_t out{};
  sqlvar_struct o[2] = {{IFX_CINT, 4, reinterpret_cast<char*>(&got), nullptr, nullptr, 0, 0},
                        {IFX_CLOCATOR, sizeof(loc_t), reinterpret_cast<char*>(&out), nullptr, nullptr, 0, 0}};
  sqlda outArea{2, o};
  for (int n = 0; n < 1000; ++n) {
    out = loc_t{};
    out.loc_bufsize = -1;
    ASSERT_EQ(F().fetch("c", &outArea), 0) << n;
    EXPECT_EQ(got, n);
    // Must hold before the buffer is read. The first letter goes through the alphabet with the row
    // number, so a text that came back for the row after its own would be noticed.
    ASSERT_EQ(out.loc_size, 70000);
    EXPECT_EQ(out.loc_buffer[0], static_cast<char>('a' + n % 26));
  }
  EXPECT_EQ(F().fetch("c", &outArea), 100);
  EXPECT_EQ(F().free("c"), 0);
}

}  // namespace
