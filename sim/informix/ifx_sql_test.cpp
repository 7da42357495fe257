// ifx_sql_test.cpp - the runtime face's rewriter, one row per rule: the product's text and what
// SQLite is given (the rows these give are checked through the runtime in ifx_test.cpp); the
// refusals with their numbers and offsets; and hostile texts that must be answered, not crash.
#include "informix/ifx_sql.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vtr::sim::ifx::Rewrite;
using vtr::sim::ifx::RewriteOptions;
using vtr::sim::ifx::Rewritten;
using vtr::sim::ifx::SqlError;

// Feeds one client text per row to Rewrite with default options and compares the SQL it gives with
// the row's. The comparison is exact, double blanks and the blanks around points included, so a
// change in how the rewriter joins its tokens fails rows whose meaning has not changed.
TEST(IfxSql, EachRuleRewritesItsForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Some rows hold derived numbers. a[2,4] becomes a substring from 2 of length 4 - 2 + 1 = 3.
  // MONEY(6,2) leaves 6 - 2 = 4 digits before the point, hence the bound abs < 1e4. With OUTER u
  // first in FROM the join turns to RIGHT JOIN, which keeps the columns of * in the client's
  // order.
  const Case cases[] = {
      {"SELECT a FROM \"informix\".systables WHERE b = \"x\"", "SELECT a FROM \"systables\" WHERE b = 'x'"},
      {"SELECT t.a FROM joe.t", "SELECT t . \"a\" FROM \"t\""},
      {"SELECT a[2,4] FROM t", "SELECT substring( a , 2, 3) FROM t"},
      {"(SELECT a FROM t) UNION (SELECT a FROM u)", "SELECT a FROM t UNION SELECT a FROM u"},
      {"SELECT a FROM t HAVING 0=1", "SELECT a FROM t WHERE 0 = 1"},
      {"SELECT a FROM t GROUP BY a HAVING count(*) > 1", "SELECT a FROM t GROUP BY a HAVING count ( * ) > 1"},
      {"SELECT UNIQUE a FROM t", "SELECT DISTINCT a FROM t"},
      {"SELECT a FROM t WHERE d > DATETIME(1997-02-01) YEAR TO DAY", "SELECT a FROM t WHERE d > '1997-02-01'"},
      {"SELECT today, current, user FROM t", "SELECT ifx_today() , ifx_current(4365) , ifx_user() FROM t"},
      {"SELECT extend(d, hour to minute) FROM t", "SELECT ifx_extend( d , 1128) FROM t"},
      {"SELECT weekday(d), logn(x), trunc(x), mod(a, b), length(c) FROM t",
       "SELECT ifx_weekday ( d ) , ln ( x ) , ifx_trunc ( x ) , ifx_mod ( a , b ) , ifx_length ( c ) FROM t"},
      {"SELECT a FROM t FOR UPDATE OF a, b", "SELECT a FROM t"},
      {"SELECT t.a, u.b FROM t, OUTER u WHERE t.k = u.k AND t.a > 1",
       "SELECT t . \"a\" , u . \"b\" FROM t LEFT JOIN u ON ( t . \"k\" = u . \"k\" ) WHERE ( t . \"a\" > 1 )"},
      {"SELECT t.a FROM t, OUTER u WHERE t.k = u.k AND u.v BETWEEN 1 AND 2",
       "SELECT t . \"a\" FROM t LEFT JOIN u ON ( t . \"k\" = u . \"k\" ) AND ( u . \"v\" BETWEEN 1 AND 2 )"},
      {"SELECT t.a FROM t, OUTER u, v WHERE v.k = u.k AND v.j = t.j",
       "SELECT t . \"a\" FROM t , v LEFT JOIN u ON ( v . \"k\" = u . \"k\" ) WHERE ( v . \"j\" = t . \"j\" )"},
      {"SELECT * FROM OUTER u, t WHERE t.k = u.k ORDER BY 1",
       "SELECT * FROM u RIGHT JOIN t ON ( t . \"k\" = u . \"k\" ) ORDER BY 1"},
      {"SELECT a FROM t {a comment} WHERE b LIKE \"a\\%\"", "SELECT a FROM t WHERE b LIKE 'a\\%'"},
      {"CREATE TABLE T (A CHAR(4), B DECIMAL(5,2), C SERIAL, D INTEGER PRIMARY KEY, E DATETIME HOUR TO "
       "SECOND) EXTENT SIZE 16 LOCK MODE ROW",
       "CREATE TABLE \"t\" ( \"a\" CHAR(4) COLLATE RTRIM  CONSTRAINT IFX_1279 CHECK (length(CAST(\"a\" AS "
       "BLOB)) <= 4) , \"b\" DECIMAL TEXT(5,2) COLLATE SA_DECIMAL , \"c\" SERIAL DEFAULT 0  "
       "CONSTRAINT IFX_1213 CHECK (typeof(\"c\") IN ('integer', 'null') OR (typeof(\"c\") = 'real' AND "
       "abs(\"c\") >= 9223372036854775808.0)) CONSTRAINT IFX_1215 CHECK (\"c\" "
       "BETWEEN -2147483647 AND 2147483647) , \"d\" INT  CONSTRAINT IFX_1213 CHECK (typeof(\"d\") IN "
       "('integer', 'null') OR (typeof(\"d\") = 'real' AND abs(\"d\") >= 9223372036854775808.0)) CONSTRAINT IFX_1215 CHECK (\"d\" BETWEEN -2147483647 AND 2147483647) primary key , "
       "\"e\" DATETIME_HOUR_TO_SECOND )"},
      {"CREATE DISTINCT CLUSTER INDEX ix ON joe.t (a)", "CREATE UNIQUE index ix on \"t\" ( a )"},
      // ALTER TABLE: one statement per column (joined here by "; "), types as CREATE TABLE's.
      {"ALTER TABLE joe.T ADD (A CHAR(4) NOT NULL DEFAULT 'x', B MONEY(6,2)), DROP c",
       "ALTER TABLE main.\"t\" ADD COLUMN \"a\" CHAR(4) COLLATE RTRIM  CONSTRAINT IFX_1279 CHECK "
       "(length(CAST(\"a\" AS BLOB)) <= 4) not null default 'x'; ALTER TABLE main.\"t\" ADD "
       "COLUMN \"b\" MONEY(6,2)  CONSTRAINT IFX_1213 CHECK (typeof(\"b\") IN ('integer', 'real', 'null')) "
       "CONSTRAINT IFX_1226 CHECK (\"b\" IS NULL OR abs(\"b\") < 1e4); ALTER TABLE main.\"t\" DROP COLUMN \"c\""},
      {"ALTER TABLE t ADD e DATETIME YEAR TO DAY", "ALTER TABLE main.\"t\" ADD COLUMN \"e\" DATETIME_YEAR_TO_DAY"},
      {"ALTER TABLE t DROP (a, b)", "ALTER TABLE main.\"t\" DROP COLUMN \"a\"; ALTER TABLE main.\"t\" DROP COLUMN \"b\""},
  };
  for (const auto& c : cases) {
    // Made anew for each row, so that a list such as alterSteps cannot carry entries over from the
    // row before.
    Rewritten r;
    SqlError e;
    // A refusal ends the test here, since r.sql then holds no answer to compare.
    ASSERT_TRUE(Rewrite(c.in, RewriteOptions{}, r, e)) << c.in << " -> " << e.number;
    std::string got = r.sql;
    // sql already is the first step, so the loop begins at the second. Two columns added and one
    // dropped make three steps, of which two are appended; a statement with no steps skips the
    // loop.
    for (size_t k = 1; k < r.alterSteps.size(); ++k) got += "; " + r.alterSteps[k];
    EXPECT_EQ(got, c.out) << c.in;
  }
}

// Checks that a refused text answers the right number at the right place. Unlike the test of the
// rewrites it goes on after a wrong row, so one run lists them all.
TEST(IfxSql, RefusalsCarryTheirNumberAndOffset) {
  struct Case {
    const char* in;
    int number;
    // Counted from 0 in the client's text, not the rewritten one. In "SELECT 1 FROM t; DROP TABLE
    // t" the D stands at 17. A statement that ends too early gives the length of the text, 13 for
    // "ALTER TABLE t", so the offset may lie one past the last character.
    size_t offset;
    const char* near;  // the token a syntax error names (its sqlerrm); null: not checked
  };
  const Case cases[] = {
      {"SELECT 1 FROM t; DROP TABLE t", -201, 17, "DROP"},
      {"DATABASE stores", -201, 0, "DATABASE"},
      {"CREATE DATABASE x", -201, 0, "CREATE"},
      {"SELECT a FROM t WHERE a = 1.23456789012345678", -1226, 26, nullptr},  // not a value stored into a column
      {"SELECT a FROM t, OUTER u WHERE t.k = u.k OR u.v = 1", -201, 17, nullptr},
      {"SELECT a FROM t, OUTER (u, v) WHERE t.k = u.k", -201, 17, nullptr},
      {"SELECT * FROM t, OUTER u, v WHERE t.k = u.k", -201, 17, nullptr},
      {"SELECT t.* FROM OUTER u, t, v WHERE t.k = u.k", -201, 16, nullptr},
      {"SELECT a FROM OUTER u", -201, 14, "OUTER"},
      {"SELECT a FROM t WHERE d = DATETIME(1997-02-30) YEAR TO DAY", -1263, 26, nullptr},
      {"SELECT a FROM t WHERE d = DATETIME(1997-02) YEAR TO DAY", -1262, 26, nullptr},
      {"SELECT a FROM t WHERE x = :name", -201, 26, nullptr},
      {"SELECT a[1] FROM t", -201, 8, "["},
      {"SET LOCK MODE TO WAIT -1", -201, 17, nullptr},
      {"CREATE TABLE t (a BOOLEAN)", -201, 18, "BOOLEAN"},
      {"CREATE TABLE t (a INT) WITHOUT ROWID", -201, 31, nullptr},
      {"CREATE TEMP TABLE t (a INT)", -201, 7, nullptr},
      {"ALTER TABLE t MODIFY (a INT)", -201, 14, nullptr},  // SQLite cannot change a column's type
      {"ALTER TABLE t ADD (a INT BEFORE b)", -201, 25, nullptr},
      {"ALTER TABLE t ADD s SERIAL", -201, 20, nullptr},
      {"ALTER TABLE t ADD CONSTRAINT UNIQUE (a)", -201, 18, nullptr},
      {"ALTER TABLE t ADD (a INT),", -201, 25, nullptr},
      {"ALTER TABLE t DROP (a b)", -201, 20, nullptr},
      {"ALTER TABLE t", -201, 13, "the end of the statement"},
      {"ALTER TABLE t ADD a INT CHECK (a > 0)", -201, 24, nullptr},  // no client expression in the steps
      {"ALTER TABLE t ADD a CHAR(2) COLLATE nocase", -201, 28, nullptr},
      {"ALTER TABLE _sa_users ADD a INT", -201, 12, nullptr},
      {"ALTER TABLE \"informix\".systables DROP tabid", -201, 23, nullptr},  // neither the driver nor the cursor layer sends it
      {"SELECT 'open", -201, 7, "'open"},
  };
  for (const auto& c : cases) {
    Rewritten r;
    SqlError e;
    EXPECT_FALSE(Rewrite(c.in, RewriteOptions{}, r, e)) << c.in;
    EXPECT_EQ(e.number, c.number) << c.in;
    EXPECT_EQ(e.offset, c.offset) << c.in;
    if (c.near) {
      EXPECT_EQ(e.detail, c.near) << c.in;
    }
    // A syntax error must name something even in the rows that do not say what. The other numbers,
    // -1226, -1262 and -1263 here, are not held to this.
    if (c.number == -201) {
      EXPECT_FALSE(e.detail.empty()) << c.in;
    }
  }
  Rewritten r;
  SqlError e;
  // The table above refuses CREATE DATABASE under the default options; with immediate set it is
  // taken, and its two clauses and its name come back as fields.
  RewriteOptions immediate;
  immediate.immediate = true;
  ASSERT_TRUE(Rewrite("CREATE DATABASE x WITH LOG MODE ANSI", immediate, r, e));
  EXPECT_TRUE(r.withLog && r.ansi);
  EXPECT_EQ(r.database, "x");
}

// Rounding works on the digits of the text. As a binary double 1.005 lies a little under 1.005 and
// would round to 1.00; by its digits it gives 1.01. A carry may lengthen the number (9.995 to
// 10.00), a result of zero loses its sign (-0.004 to 0.00), and an exponent is applied first
// (25e-3 is 0.025, so 0.03).
TEST(IfxSql, DecimalTextsRoundHalfAwayFromZeroToTheScale) {
  struct Case {
    const char* in;
    int scale;
    const char* out;  // null: not a number
  };
  const Case cases[] = {
      {"1.005", 2, "1.01"},      {"-1.005", 2, "-1.01"},   {"9.995", 2, "10.00"},
      {"-0.004", 2, "0.00"},     {"0.5", 0, "1"},          {"12", 3, "12.000"},
      {"1.5e2", 1, "150.0"},     {"25e-3", 2, "0.03"},     {".5", 1, "0.5"},
      {"+7.25", 1, "7.3"},       {"1e401", 0, nullptr},    {"1.2.3", 0, nullptr},
      {"", 2, nullptr},          {"-", 2, nullptr},        {"1e", 2, nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    bool ok = vtr::sim::ifx::RoundDecimalText(c.in, c.scale, out);
    EXPECT_EQ(ok, c.out != nullptr) << c.in;
    // After a refusal nothing is asked of out's content.
    if (c.out) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(IfxSql, HostileTextIsAnsweredNeverCrashes) {
  // Strings with their length, not C strings: one case has a zero byte inside, and its explicit 15
  // keeps the " FROM t" after it. The runs of 5000 and 3000 brackets are for a parser that
  // recurses per bracket, which could run out of stack.
  const std::string cases[] = {
      "", "(", ")", "((((", "SELECT", "SELECT a[", "SELECT a[1,", "SELECT x FROM t, OUTER",
      "SELECT x FROM t, OUTER u WHERE", "EXECUTE PROCEDURE", "EXECUTE PROCEDURE p(", "GRANT",
      "GRANT SELECT ON", "CREATE TABLE", "CREATE TABLE t (", "CREATE TABLE t (a DATETIME YEAR TO",
      "SELECT DATETIME(", "SELECT extend(", "SELECT extend(d,", "SET LOCK MODE TO WAIT 99999999999",
      std::string("SELECT \0 FROM t", 15), std::string(5000, '('), "SELECT " + std::string(3000, '['),
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(vtr::sim::ifx::FuzzRewrite(reinterpret_cast<const uint8_t*>(c.data()), c.size())) << c;
  }
}

}  // namespace
