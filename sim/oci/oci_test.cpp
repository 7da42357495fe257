// oci_test.cpp - the Oracle call-interface face call by call, on copies of a fixture database
// made by vtrsimload: logins, the statement shapes of the driver, describe and define of every type,
// binds, LONG pieces, transactions, the dictionary, PL/SQL calls, errors, trace and faults.
#include "oci/oci.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/faults.h"
#include "engine/session.h"
#include "engine/trace.h"
#include "oci/ora_admin.h"
#include "oci/ora_sql.h"
#include "testing/fixture.h"

namespace {

using vtr::sim::Faults;
using vtr::sim::Trace;

using Table = std::vector<std::vector<std::string>>;

// Gives each test its own copy of the fixture database, one login and one cursor, and tears them
// down after it. Run, Select and One work on the shared cursor unless they are handed another, so
// a test that must keep a query open while other statements run has to open its own cursor for it.
class Oci : public ::testing::Test {
 protected:
  // The order matters. The environment must be set before Login, because orlon gets no path and
  // finds the database through VTR_SIM_ROOT and ORACLE_SID. The fault rules are cleared first too,
  // since one left over for orlon or oopen would hit the calls made here. The busy timeout bounds
  // how long a blocked writer waits before it gets error 54.
  void SetUp() override {
    root_ = vtr::simtest::FreshRoot("oci_t1");
    ASSERT_FALSE(root_.empty());
    setenv("VTR_SIM_ROOT", root_.c_str(), 1);
    setenv("ORACLE_SID", "T1", 1);
    vtr::sim::SetBusyTimeoutForTests(200);
    Faults::Clear();
    Login(lda_);
    ASSERT_EQ(oopen(&cda_, &lda_, nullptr, -1, -1, nullptr, -1), 0);
  }
  // The cursor is closed before its login. The answers of oclose and ologof are not checked,
  // because a test may already have ended the login they belong to. The directory goes last, after
  // the session that has it open, and the timeout is put back to 0 because it outlives the fixture
  // object.
  void TearDown() override {
    oclose(&cda_);
    ologof(&lda_);
    Faults::Clear();
    vtr::sim::SetBusyTimeoutForTests(0);
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // A length of -1 tells orlon to take the text up to its terminating zero. ASSERT_EQ leaves just
  // this helper when it fails, so a caller goes on and then meets the failure again at its next
  // call with the unusable login data area.
  static void Login(Lda_Def& lda, const char* user = "SCOTT", const char* pw = "TIGER") {
    ub1 hda[OCI_HDA_SIZE] = {};
    ASSERT_EQ(orlon(&lda, hda, user, -1, pw, -1, 0), 0) << user;
  }
  // Parses and executes, and answers the first error number it meets. The caller therefore cannot
  // tell whether the parse or the execute refused the statement, which keeps the error tables free
  // of that detail. Nothing is fetched here; a query's rows need Select.
  sword Run(const char* sql, Cda_Def* c = nullptr) {
    c = c ? c : &cda_;
    sword rc = oparse(c, sql, -1, 0, 2);
    return rc ? rc : oexec(c);
  }
  // Every column as a zero-terminated text ("NULL" for NULL).
  Table Select(const char* sql, Cda_Def* c = nullptr) {
    c = c ? c : &cda_;
    Table out;
    EXPECT_EQ(oparse(c, sql, -1, 1, 2), 0) << sql;
    std::vector<std::vector<char>> bufs;
    // The indicators get their full size at once because odefin keeps the address of each element
    // until the fetch; a vector that grew here would move them. This sets a precondition: the
    // select list has at most 64 items.
    std::vector<sb2> ind(64);
    for (sword pos = 1;; ++pos) {
      sb4 size;
      sb2 type;
      // The number of columns is not known beforehand, so positions are described from 1 upwards
      // until odescr refuses one, which it does with -303 just past the select list.
      if (odescr(c, pos, &size, &type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) break;
      // Growing the outer vector moves the inner ones but not their heap blocks, so the addresses
      // already given to odefin stay good. 4001 bytes hold a text of up to 4000 and the zero that
      // type 5 adds.
      bufs.emplace_back(4001);
      EXPECT_EQ(odefin(c, pos, reinterpret_cast<ub1*>(bufs.back().data()), 4001, 5, 0,
                       &ind[static_cast<size_t>(pos - 1)], nullptr, -1, -1, nullptr, nullptr), 0);
    }
    EXPECT_EQ(oexec(c), 0) << sql << " " << c->rc;
    // Rows are fetched one at a time because ofen answers 4 at the end of the result even when it
    // filled part of a block. With a block of one row there can be no such partial block, so
    // stopping at the first nonzero answer drops no row.
    while (ofen(c, 1) == 0) {
      std::vector<std::string> row;
      // The indicator is looked at first: for a NULL the buffer's content says nothing about this
      // row and may still be the text of the row before.
      for (size_t i = 0; i < bufs.size(); ++i) row.push_back(ind[i] < 0 ? "NULL" : bufs[i].data());
      out.push_back(row);
    }
    // The loop above also stops on an error, so the code is checked to tell a normal end, 1403,
    // from a fetch that failed halfway.
    EXPECT_EQ(c->rc, 1403);
    return out;
  }
  std::string One(const char* sql) {
    Table t = Select(sql);
    return t.empty() || t[0].empty() ? "<none>" : t[0][0];
  }

  std::string root_;
  // The default login. A test that ends it must log in again before it returns, so that TearDown
  // has a live login to end.
  Lda_Def lda_{};
  // The default cursor. Every Run, Select or One without a cursor argument parses a new statement
  // on it, which replaces the statement, binds and defines it held before.
  Cda_Def cda_{};
};

// An unknown user and a wrong password give the same 1017, while a database that cannot be found
// gives 1034. Names that would step out of the directory, such as "../x" as database or "../SYS"
// as user, are answered like names that do not exist.
TEST_F(Oci, LoginChecksNamesPasswordsAndDatabase) {
  struct Case { const char* user; const char* pw; const char* sid; int rc; } cases[] = {
      {"SCOTT", "TIGER", "T1", 0},     {"scott", "TIGER", "t1", 0},
      {"SCOTT", "tiger", "T1", 0},     {"SCOTT", "TIGEr", "T1", 0},  // without case, as Oracle 7
      {"SCOTT", "TIGERS", "T1", 1017}, {"ADAMS", "SECRET PW", "T1", 0},
      {"ADAMS", "secret", "T1", 1017}, {"NOBODY", "x", "T1", 1017},
      {"A/B", "x", "T1", 1017},        {"SCOTT", "TIGER", "../x", 1034},
      {"SCOTT", "TIGER", "T2", 1034},  {"ADAMS", "secret pw", "T1", 0},
      {"SYS", "", "T1", 1017},         {"../SYS", "TIGER", "T1", 1017},
  };
  // Every case sets ORACLE_SID anew because orlon reads it at the call. The rc field is checked
  // beside the answer, since the two must agree, and a login that succeeds is ended at once so
  // that the cases do not pile up sessions.
  for (const auto& c : cases) {
    setenv("ORACLE_SID", c.sid, 1);
    Lda_Def lda{};
    ub1 hda[OCI_HDA_SIZE];
    EXPECT_EQ(orlon(&lda, hda, c.user, -1, c.pw, -1, 0), c.rc) << c.user << "@" << c.sid;
    EXPECT_EQ(lda.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(ologof(&lda), 0);
    }
  }
  setenv("ORACLE_SID", "T1", 1);
  Lda_Def lda{};
  // User, password and database may come in one text, with no separate password given. The host
  // data area may be null as well.
  EXPECT_EQ(orlon(&lda, nullptr, "SCOTT/TIGER@T1", -1, nullptr, 0, 0), 0);
  ologof(&lda);
  // The root is looked up at each login: with the variable gone, the user and password that worked
  // before now get 1034. It is set again right after.
  unsetenv("VTR_SIM_ROOT");
  EXPECT_EQ(orlon(&lda, nullptr, "SCOTT", -1, "TIGER", -1, 0), 1034);
  setenv("VTR_SIM_ROOT", root_.c_str(), 1);
  // The user file is never created by a login.
  struct stat st;
  EXPECT_NE(stat((root_ + "/ora/T1/NOBODY.db").c_str(), &st), 0);
}

TEST_F(Oci, MessageTextsWithAndWithoutLogin) {
  char buf[128];
  EXPECT_GT(oerhms(nullptr, 1017, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "ORA-01017: invalid username/password; logon denied\n");
  char small[10];
  std::memset(small, 'x', sizeof small);
  // A size of 8 leaves room for 7 characters and the zero, so the answer is 7 and "ORA-00942" is
  // cut to "ORA-009". The 'x' at index 8 shows that nothing was written past the size given, and a
  // size of 0 writes nothing and answers 0.
  EXPECT_EQ(oerhms(&lda_, 942, small, 8), 7);
  EXPECT_STREQ(small, "ORA-009");
  EXPECT_EQ(small[8], 'x');
  EXPECT_EQ(oerhms(&lda_, 942, small, 0), 0);
}

TEST_F(Oci, OneStatementPerCallAndNoEngineOnlyStatements) {
  // A file that the ATTACH and VACUUM INTO cases below would create if they reached the engine.
  // The check further down that it does not exist proves more than the error numbers alone.
  std::string probe = root_ + "/probe.db";
  // Statements the engine could understand but Oracle has no place for, next to plain mistakes,
  // with the error number expected for each. BEGIN TRANSACTION gives 6550 rather than 900 because
  // a leading BEGIN is taken as the start of a PL/SQL block.
  struct Case { std::string sql; int rc; } cases[] = {
      {"SELECT 1 FROM DUAL; DELETE FROM EMP", 911},
      {"DELETE FROM EMP;", 911},
      {"SELECT 1 FROM DUAL WHERE 1 = ?", 911},
      {"ATTACH 'file:" + probe + "?mode=rwc' AS X", 900},
      {"VACUUM INTO '" + probe + "'", 900},
      {"PRAGMA writable_schema = 1", 900},
      {"SELECT load_extension('" + probe + "') FROM DUAL", 1031},
      {"SELECT * FROM SYS._sa_users", 1031},
      {"SELECT * FROM _sa_users", 1031},
      {"CREATE VIRTUAL TABLE V USING fts5(A)", 901},
      {"SAVEPOINT A", 900},
      {"BEGIN TRANSACTION", 6550},
      {"CREATE TABLE W (A NUMBER) WITHOUT ROWID", 922},
      {"CREATE TABLE W (ROWID NUMBER)", 904},
      {"SELECT ENAME FROM EMP FOR UPDATE OF SAL NOWAIT NOW", 933},
      {"SELECT ENAME FRM EMP", 933},
      {"SELECT FROM EMP", 933},
      {"SELECT 'abc FROM DUAL", 1756},
      {"SELECT NOPE FROM EMP", 904},
      {"SELECT * FROM NOPE", 942},
      {"CREATE TABLE EMP (A NUMBER)", 955},
      {"ALTER TABLE EMP ADD (ENAME VARCHAR2(5))", 1430},
      {"INSERT INTO EMP (EMPNO) VALUES (:1)", 1008},
      // SYS's tables are every user's: read only.
      {"INSERT INTO DUAL VALUES ('Y')", 1031},
      {"UPDATE SYS.DUAL SET DUMMY = 'Z'", 1031},
      {"DELETE FROM DUAL", 1031},
      {"CREATE INDEX SYS.D_I ON DUAL (DUMMY)", 1031},
      {"DROP TABLE SYS.DUAL", 1031},
  };
  // The two counts that follow guard against a statement that is refused only after it has done
  // something: a DELETE that ran before its trailing semicolon was noticed would leave EMP with 0
  // rows instead of 4.
  for (const auto& c : cases) EXPECT_EQ(Run(c.sql.c_str()), c.rc) << c.sql;
  EXPECT_EQ(One("SELECT COUNT(*) FROM EMP"), "4");
  EXPECT_EQ(One("SELECT COUNT(*) FROM DUAL"), "1");
  struct stat st;
  EXPECT_NE(stat(probe.c_str(), &st), 0);
  // The parse error offset points into the caller's text.
  EXPECT_EQ(Run("SELECT ENAME FROM EMP WHERE SAL > 1 ORDER"), 936);
  EXPECT_EQ(Run("SELECT ENAME, FROM EMP"), 933);
  EXPECT_GE(cda_.peo, 12);
  // Offsets count from 0 in the text as the caller wrote it, not in the rewritten one. The closing
  // quote of 'x' is at 32, so the semicolon is at 33.
  EXPECT_EQ(Run("DELETE FROM EMP WHERE ENAME = 'x';"), 911);
  EXPECT_EQ(cda_.peo, 33);
}

TEST_F(Oci, DialectRewrites) {
  // The rewritten text is compared byte for byte, so spaces count too. Constraint names carry the
  // error number that a violation is reported with: 1401 for a text too long, 1722 for no number,
  // 1438 for too many whole digits. NUMBER(3,1) leaves 3 - 1 = 2 whole digits, hence the bound
  // 1e2. The cast to BLOB makes length count bytes instead of characters.
  struct Case { const char* in; const char* out; } cases[] = {
      {"SELECT :1, :name FROM DUAL", "SELECT :1 , :NAME FROM DUAL"},
      {"SELECT SYSDATE, USER FROM DUAL", "SELECT ORA_SYSDATE() , ORA_USER() FROM DUAL"},
      {"SELECT * FROM scott.EMP", "SELECT * FROM main . EMP"},
      {"SELECT DIZIZO7.LEFT(ENAME, 2) FROM EMP", "SELECT DIZIZO7_LEFT ( ENAME , 2 ) FROM EMP"},
      {"SELECT 1 FROM DUAL WHERE 1 = ANY (SELECT 1 FROM DUAL)",
       "SELECT 1 FROM DUAL WHERE 1 IN ( SELECT 1 FROM DUAL )"},
      {"SELECT 1 FROM DUAL HAVING 0=1", "SELECT 1 FROM DUAL GROUP BY NULL HAVING 0 = 1"},
      {"SELECT A FROM T GROUP BY A HAVING 0=1", "SELECT A FROM T GROUP BY A HAVING 0 = 1"},
      {"SELECT A FROM T MINUS SELECT A FROM U", "SELECT A FROM T EXCEPT SELECT A FROM U"},
      {"SELECT A FROM T FOR UPDATE OF A NOWAIT", "SELECT A FROM T"},
      {"SELECT '' FROM DUAL", "SELECT NULL FROM DUAL"},
      {"CREATE TABLE t (a varchar2(5), b number(3,1), c integer, d long, e char)",
       "CREATE TABLE T ( \"A\" VARCHAR2(5) CONSTRAINT ORA_1401 CHECK (length(CAST(\"A\" AS BLOB)) <= 5) "
       ", \"B\" NUMBER(3,1) CONSTRAINT ORA_1722 CHECK (typeof(\"B\") IN ('integer', 'real', 'null')) "
       "CONSTRAINT ORA_1438 CHECK (abs(\"B\") < 1e2) , \"C\" NUMBER TEXT(38,0) COLLATE SA_DECIMAL "
       ", \"D\" LONG VARCHAR , \"E\" CHAR(1) COLLATE "
       "RTRIM CONSTRAINT ORA_1401 CHECK (length(CAST(\"E\" AS BLOB)) <= 1) )"},
      {"TRUNCATE TABLE emp", "DELETE FROM emp"},
  };
  // Rewrite is called directly and no statement is run, so the tables named in the cases need not
  // exist. The user is passed because a schema prefix equal to it, as in scott.EMP, turns into the
  // session's own database.
  for (const auto& c : cases) {
    vtr::sim::ora::Rewritten r;
    vtr::sim::ora::SqlError err;
    ASSERT_TRUE(vtr::sim::ora::Rewrite(c.in, "SCOTT", r, err)) << c.in << " " << err.number;
    EXPECT_EQ(r.sql, c.out);
  }
}

TEST_F(Oci, FunctionsWithOracleRules) {
  // Values that differ from common SQL practice. MOD by 0 gives the dividend, and MOD takes the
  // dividend's sign: -7 = -2 * 3 - 1. SUBSTR treats start 0 as 1. DECODE matches NULL with NULL.
  // MONTH is padded to 9 characters, so MARCH gets 4 blanks. March 5, 1997 is day 31 + 28 + 5 =
  // 64, which lies in week (64 - 1) / 7 + 1 = 10.
  struct Case { const char* expr; const char* value; } cases[] = {
      {"NVL(NULL, 'a')", "a"},
      {"DECODE(2, 1, 'one', 2, 'two', 'x')", "two"},
      {"DECODE(NULL, NULL, 'null', 'x')", "null"},
      {"DECODE(3, 1, 'one', 'other')", "other"},
      {"MOD(5, 0)", "5"},
      {"MOD(-7, 3)", "-1"},
      {"SUBSTR('abcdef', 0, 2)", "ab"},
      {"SUBSTR('abcdef', -3)", "def"},
      {"SUBSTR('abc', 5)", "NULL"},
      {"TRANSLATE('NY', 'NY', '01')", "01"},
      {"TO_NUMBER(TRANSLATE('Y', 'NY', '01'))", "1"},
      {"TO_NUMBER('12.5')", "12.5"},
      {"0.5 + 0", ".5"},
      {"NLS_UPPER('abc')", "ABC"},
      {"TRUNC(12.987, 1)", "12.9"},
      {"CHR(65) || ASCII('a')", "A97"},
      {"CONCAT('a', NULL)", "a"},
      {"TO_CHAR(TO_DATE('1997-03-05 13:05:09', 'YYYY-MM-DD HH24:MI:SS'), 'YYYY-MM-DD HH24:MI:SS')",
       "1997-03-05 13:05:09"},
      {"TO_CHAR(TO_DATE('1997-03-05', 'YYYY-MM-DD'), 'D')", "4"},
      {"TO_CHAR(TO_DATE('1997-03-05', 'YYYY-MM-DD'), 'DAY')", "WEDNESDAY"},
      {"TO_CHAR(TO_DATE('1997-03-05', 'YYYY-MM-DD'), 'MONTH')", "MARCH    "},
      {"TO_CHAR(TO_DATE('1997-03-05', 'YYYY-MM-DD'), 'Q')", "1"},
      {"TO_CHAR(TO_DATE('1997-03-05', 'YYYY-MM-DD'), 'WW')", "10"},
      {"TO_CHAR(TO_DATE('1997-03-05', 'YYYY-MM-DD'), 'DDD')", "064"},
      {"TO_NUMBER(TO_CHAR(TO_DATE('13:05:09', 'HH24:MI:SS'), 'MI'))", "5"},
      {"DIZIZO7.LEFT('abcd', 2)", "ab"},
      {"DIZIZO7.RIGHT('abcd', 3)", "bcd"},
      {"DIZIZO7.REPEAT('ab', 3)", "ababab"},
      {"DIZIZO7.REPEAT(' ', 2) || 'x'", "  x"},
      {"DIZIZO7.LOCATE('c', 'abcabc', 4)", "6"},
      {"DIZIZO7.INSERT_STRING('abcdef', 2, 3, 'XY')", "aXYef"},
      {"ROUND(DIZIZO7.DEGREES(3.14159265358979))", "180"},
      {"GREATEST(1, 5, 3)", "5"},
      {"LPAD('7', 3, '0')", "007"},
      {"USER", "SCOTT"},
  };
  for (const auto& c : cases) {
    std::string sql = std::string("SELECT ") + c.expr + " FROM DUAL";
    EXPECT_EQ(One(sql.c_str()), c.value) << c.expr;
  }
  // Run does not fetch, yet these errors show up, because the first row is read during the execute
  // and its errors become the execute's answer.
  EXPECT_EQ(Run("SELECT TO_NUMBER('x') FROM DUAL"), 1722);
  EXPECT_EQ(Run("SELECT TO_DATE('1997-02-30', 'YYYY-MM-DD') FROM DUAL"), 1839);
  EXPECT_EQ(Run("SELECT TO_DATE('1997-13-01', 'YYYY-MM-DD') FROM DUAL"), 1843);
  // The result would be 2 * 100000 = 200000 characters, more than the function may return, so it
  // answers an error and no shortened text.
  EXPECT_EQ(Run("SELECT DIZIZO7.REPEAT('ab', 100000) FROM DUAL"), 6502);
}

// What odescr must answer for one select-list expression. nullok is 1 when the column may be NULL.
// Precision and scale are 0 for an expression that has none of its own; a FLOAT column shows up as
// precision 126 with scale -127.
struct Desc {
  const char* expr;
  sb2 type;
  sb4 size;
  sb2 prec, scale, nullok;
  const char* name;
};

// A number column keeps what Oracle's NUMBER keeps: its scale rounded half away from zero
// on the digits written (literal, bound text, UPDATE), no more whole digits
// than its precision (ORA-01438), nothing of 1e126 or more (ORA-01426), nothing below 1e-130
// (it is 0). A refused write stores nothing.
TEST_F(Oci, NumberColumnsRoundToTheirScaleAndHoldOraclesRange) {
  ASSERT_EQ(Run("CREATE TABLE NUMS (K NUMBER(4), P NUMBER(6,2), I INTEGER, H NUMBER(5,-2), "
                "F FLOAT, N NUMBER, Q NUMBER(3,1), R NUMBER(4))"), 0);
  // Rounding comes before the precision check: 9999.995 becomes 10000.00, whose five whole digits
  // do not fit NUMBER(6,2), while 9999.994 becomes 9999.99 and fits. Scale -2 rounds to hundreds,
  // so 12351 gives 12400 and -49 gives 0. The value 1.005 must be rounded on its decimal digits,
  // since the nearest binary double lies just below it and would give 1.
  struct Case { const char* column; const char* value; int rc; const char* stored; } cases[] = {
      {"P", "1.005", 0, "1.01"},      {"P", "-1.005", 0, "-1.01"},   {"P", "1.004", 0, "1"},
      {"P", "9999.994", 0, "9999.99"}, {"P", "9999.995", 1438, ""}, {"P", "12345", 1438, ""},
      {"I", "3.9", 0, "4"},           {"I", "-3.5", 0, "-4"},        {"I", "2.4999", 0, "2"},
      {"R", "12.5", 0, "13"},         {"H", "12351", 0, "12400"},    {"H", "-49", 0, "0"},
      {"Q", "0.25", 0, ".3"},         {"F", "0.5", 0, ".5"},         {"F", "1e-300", 0, "0"},
      {"F", "1.8e308", 1426, ""},     {"N", "1e126", 1426, ""},      {"N", "-1e126", 1426, ""},
      {"N", "9.5e125", 0, "9.5E+125"}, {"N", "1e-131", 0, "0"},      {"N", "1.25e-130", 0, "1.25E-130"},
      {"N", "1.005", 0, "1.005"},
  };
  // The key goes up for refused cases too, so each case owns one key and the count for a refused
  // one can be checked to be 0.
  int k = 0;
  for (const auto& c : cases) {
    ++k;
    std::string sql = "INSERT INTO NUMS (K, " + std::string(c.column) + ") VALUES (" +
                      std::to_string(k) + ", " + c.value + ")";
    EXPECT_EQ(Run(sql.c_str()), c.rc) << sql;
    std::string back = "SELECT " + std::string(c.column) + " FROM NUMS WHERE K = " + std::to_string(k);
    std::string count = "SELECT COUNT(*) FROM NUMS WHERE K = " + std::to_string(k);
    if (c.rc == 0) EXPECT_EQ(One(back.c_str()), c.stored) << sql;
    else EXPECT_EQ(One(count.c_str()), "0") << sql;
  }
  // An UPDATE rounds the same; a bound text too.
  ASSERT_EQ(Run("UPDATE NUMS SET P = 2.345 WHERE K = 1"), 0);
  EXPECT_EQ(One("SELECT P FROM NUMS WHERE K = 1"), "2.35");
  // 99999 has five whole digits where four fit. The read that follows shows that the refused
  // update left the value of the update before it.
  EXPECT_EQ(Run("UPDATE NUMS SET P = 99999 WHERE K = 1"), 1438);
  EXPECT_EQ(One("SELECT P FROM NUMS WHERE K = 1"), "2.35");
  // The name :1 stands twice in the statement but is bound once, and that one value serves both
  // columns. Each column then rounds it by its own scale: -7.125 gives -7.13 for P and -7 for I.
  ASSERT_EQ(oparse(&cda_, "INSERT INTO NUMS (K, P, I) VALUES (100, :1, :1)", -1, 0, 2), 0);
  char text[] = "-7.125";
  ASSERT_EQ(obndrv(&cda_, ":1", -1, reinterpret_cast<ub1*>(text), static_cast<sword>(sizeof text), 5, 0,
                   nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda_), 0);
  EXPECT_EQ(Select("SELECT P, I FROM NUMS WHERE K = 100"), (Table{{"-7.13", "-7"}}));
}

// A column added with a CHECK to a table that has rows: the rows are read against it, and the
// CHECK refuses what it refuses (ORA-02290) with nothing stored.
TEST_F(Oci, AColumnAddedWithACheckHoldsIt) {
  ASSERT_EQ(Run("CREATE TABLE CHK (K NUMBER(4))"), 0);
  ASSERT_EQ(Run("INSERT INTO CHK VALUES (1)"), 0);
  // The row already there gets NULL for the new column. NULL > 0 is unknown and not false, so that
  // row passes the check and the ALTER succeeds.
  ASSERT_EQ(Run("ALTER TABLE CHK ADD (P NUMBER(6,2) CHECK (P > 0))"), 0);
  EXPECT_EQ(Run("INSERT INTO CHK VALUES (2, -1)"), 2290);
  EXPECT_EQ(Run("INSERT INTO CHK VALUES (3, 1.005)"), 0);
  EXPECT_EQ(Select("SELECT K, P FROM CHK ORDER BY K"), (Table{{"1", "NULL"}, {"3", "1.01"}}));
}

// A DATE column stores only a date it can give back: a text that is none is refused
// (ORA-01861), a number too (ORA-00932), and nothing is stored; also a column added later.
TEST_F(Oci, DateColumnsRefuseWhatIsNoDate) {
  ASSERT_EQ(Run("CREATE TABLE DAYS (K NUMBER(4))"), 0);
  // The date column is added afterwards on purpose, so that the cases below test the rule as ALTER
  // TABLE builds it.
  ASSERT_EQ(Run("ALTER TABLE DAYS ADD (D DATE)"), 0);
  struct Case { const char* value; int rc; const char* stored; } cases[] = {
      {"'1998-03-15'", 0, "1998-03-15 00:00:00"}, {"'15-MAR-1998'", 0, "1998-03-15 00:00:00"},
      {"'0001-01-01 10:20:30'", 0, "0001-01-01 10:20:30"}, {"'garbage'", 1861, ""},
      {"'2001-13-40'", 1861, ""}, {"'12345-01-01'", 1861, ""}, {"'2001-02-29'", 1861, ""},
      {"12", 932, ""},
  };
  int k = 0;
  for (const auto& c : cases) {
    std::string n = std::to_string(++k);
    std::string sql = "INSERT INTO DAYS VALUES (" + n + ", " + c.value + ")";
    EXPECT_EQ(Run(sql.c_str()), c.rc) << sql;
    // The GROUP BY is what makes a refused insert visible: with no matching row there is no group
    // and the result is empty, whereas COUNT(*) alone would still give one row with 0.
    std::string back = "SELECT TO_CHAR(D, 'YYYY-MM-DD HH24:MI:SS'), COUNT(*) FROM DAYS WHERE K = " + n +
                       " GROUP BY D";
    EXPECT_EQ(Select(back.c_str()), c.rc ? Table{} : (Table{{c.stored, "1"}})) << sql;
  }
  EXPECT_EQ(Run("UPDATE DAYS SET D = 'garbage' WHERE K = 1"), 1861);
  EXPECT_EQ(One("SELECT TO_CHAR(D, 'YYYY-MM-DD') FROM DAYS WHERE K = 1"), "1998-03-15");
}

TEST_F(Oci, DescribeEveryTypeAndExpression) {
  Desc cases[] = {
      {"EMPNO", 2, 22, 4, 0, 0, "EMPNO"},
      {"ENAME", 1, 10, 0, 0, 1, "ENAME"},
      {"JOB", 96, 9, 0, 0, 1, "JOB"},
      {"SAL", 2, 22, 7, 2, 1, "SAL"},
      {"HIREDATE", 12, 7, 0, 0, 1, "HIREDATE"},
      {"NOTES", 8, 0, 0, 0, 1, "NOTES"},
      {"PHOTO", 23, 8, 0, 0, 1, "PHOTO"},
      {"RATE", 2, 22, 126, -127, 1, "RATE"},
      {"ROWID", 11, 18, 0, 0, 0, "ROWID"},
      {"e.ROWID", 11, 18, 0, 0, 0, "ROWID"},
      {"COUNT(*)", 2, 22, 0, 0, 1, "COUNT(*)"},
      {"'abc'", 96, 3, 0, 0, 1, "'abc'"},
      {"12", 2, 22, 0, 0, 1, "12"},
      {"sal * 2", 2, 22, 0, 0, 1, "SAL*2"},
      {"ename || 'x'", 1, 2000, 0, 0, 1, "ENAME||'x'"},
      {"ename \"Name\"", 1, 10, 0, 0, 1, "Name"},
      {"ename AS nm", 1, 10, 0, 0, 1, "NM"},
      {"DEPTNO", 2, 22, 38, 0, 0, "DEPTNO"},  // DEPT's key: no NULL
      // MIN and MAX of a column have the column's type.
      {"MAX(sal)", 2, 22, 7, 2, 1, "MAX(SAL)"},
      {"MIN(e.hiredate)", 12, 7, 0, 0, 1, "MIN(E.HIREDATE)"},
      {"max(ename) top", 1, 10, 0, 0, 1, "TOP"},
      {"MAX(EMPNO)", 2, 22, 4, 0, 1, "MAX(EMPNO)"},
      {"MAX(sal + 1)", 2, 22, 0, 0, 1, "MAX(SAL+1)"},
  };
  for (const auto& c : cases) {
    std::string sql = std::string("SELECT ") + c.expr + " FROM EMP e" +
                      (std::strcmp(c.name, "DEPTNO") == 0 ? ", DEPT" : "") +
                      (std::strcmp(c.expr, "COUNT(*)") == 0 ? "" : "");
    if (std::strcmp(c.name, "DEPTNO") == 0) sql = "SELECT DEPTNO FROM DEPT";
    ASSERT_EQ(oparse(&cda_, sql.c_str(), -1, 1, 2), 0) << sql << " " << cda_.rc;
    // The outputs start at -1, a value that no case expects, so a field odescr leaves unset cannot
    // pass by chance. namelen goes both ways: on entry it is the room in the buffer, on return the
    // length of the name, which is not zero-terminated and therefore must be used with it.
    sb4 size = -1, dsize = -1, namelen = 40;
    sb2 type = -1, prec = -1, scale = -1, nullok = -1;
    sb1 name[41] = {};
    ASSERT_EQ(odescr(&cda_, 1, &size, &type, name, &namelen, &dsize, &prec, &scale, &nullok), 0);
    EXPECT_EQ(type, c.type) << c.expr;
    EXPECT_EQ(size, c.size) << c.expr;
    EXPECT_EQ(prec, c.prec) << c.expr;
    EXPECT_EQ(scale, c.scale) << c.expr;
    EXPECT_EQ(nullok, c.nullok) << c.expr;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name), static_cast<size_t>(namelen)), c.name);
    // The select list has one item, so position 2 is the first one past it. This answer is what
    // loops over the columns stop at.
    EXPECT_EQ(odescr(&cda_, 2, &size, &type, name, &namelen, &dsize, &prec, &scale, &nullok), -303);
  }
  // The name is never written past the length given.
  ASSERT_EQ(oparse(&cda_, "SELECT ENAME FROM EMP", -1, 1, 2), 0);
  sb1 name[8];
  // With room for 3, ENAME is cut to "ENA" and the fourth byte must still be '#'. The null
  // pointers in the call show that a caller may leave out the outputs it does not want.
  std::memset(name, '#', sizeof name);
  sb4 namelen = 3;
  ASSERT_EQ(odescr(&cda_, 1, nullptr, nullptr, name, &namelen, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(namelen, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 4), "ENA#");
  // A star list describes every column.
  ASSERT_EQ(oparse(&cda_, "SELECT e.*, e.ROWID FROM EMP e", -1, 1, 2), 0);
  int n = 0;
  while (odescr(&cda_, n + 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0) ++n;
  // EMP has 8 columns, and e.ROWID adds the ninth; the star itself does not bring the ROWID.
  EXPECT_EQ(n, 9);
}

TEST_F(Oci, DefinesOfEachExternalTypeWithNullTruncationAndOverflow) {
  ASSERT_EQ(oparse(&cda_, "SELECT ENAME, JOB, EMPNO, SAL, HIREDATE, RATE, SAL FROM EMP ORDER BY EMPNO", -1, 1, 2), 0);
  // One define's buffer with its per-row arrays. Index r in ind, rlen and rcode belongs to row r
  // of the current block, and so does the element at r * length in data.
  struct Buf { std::vector<ub1> data; sb2 ind[8]; ub2 rlen[8]; ub2 rcode[8]; };
  Buf b[8];
  // The order here is not that of the select list. b[i] below follows this table, so b[2] is the
  // second SAL at position 7 and b[6] is EMPNO at position 3.
  struct Def { sword pos, len, type; } defs[] = {
      {1, 4, 1},   // VARCHAR2 of 4: SMITH is cut
      {2, 12, 96}, // CHAR: blank-padded
      {7, 1, 3},   // INTEGER of 1 byte: 800 overflows
      {4, 8, 4},   // FLOAT 8
      {5, 7, 12},  // DATE
      {6, 4, 4},   // FLOAT 4, NULL in rows 2 and 4
      {3, 8, 68},  // UNSIGNED of 8 on the same column (redefined)
  };
  for (size_t i = 0; i < 7; ++i) {
    // Room for four rows and one byte more, filled with 0xEE, while at most three rows are fetched
    // at a time. For the 4-byte text the extra byte is at index 16, and it must keep its value.
    b[i].data.assign(static_cast<size_t>(defs[i].len) * 4 + 1, 0xEE);
    ASSERT_EQ(odefin(&cda_, defs[i].pos, b[i].data.data(), defs[i].len, defs[i].type, 0, b[i].ind,
                     nullptr, -1, -1, b[i].rlen, b[i].rcode), 0) << i;
  }
  ASSERT_EQ(oexec(&cda_), 0);
  EXPECT_EQ(ofen(&cda_, 3), 0);
  EXPECT_EQ(cda_.rpc, 3u);
  // VARCHAR2 cut: indicator = whole length, code 1406, never past the element.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b[0].data.data()), 4), "SMIT");
  // When a value is cut, the indicator tells the length it had, here 5, while rlen tells what was
  // stored. A caller can find out from it how large a buffer would have been needed.
  EXPECT_EQ(b[0].ind[0], 5);
  EXPECT_EQ(b[0].rcode[0], 1406);
  EXPECT_EQ(b[0].rlen[1], 4);  // ALLEN cut too
  EXPECT_EQ(b[0].rcode[2], 0);  // WARD fits
  EXPECT_EQ(b[0].rlen[2], 4);
  EXPECT_EQ(b[0].data[16], 0xEE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b[1].data.data()), 12), "CLERK       ");
  EXPECT_EQ(b[1].rcode[0], 0);
  // A signed byte ends at 127, so 800 cannot be stored. The overflow is reported for this column
  // and row through rcode, and the fetch as a whole still answers 0.
  EXPECT_EQ(b[2].rcode[0], 1455);
  double sal;
  // Elements lie one after the other without gaps, so row 1 of an 8-byte column starts at byte 8.
  // memcpy is used because a byte buffer need not be aligned for the type.
  std::memcpy(&sal, b[3].data.data() + 8, 8);
  EXPECT_DOUBLE_EQ(sal, 1600.5);
  // The external DATE form: century and year each plus 100, month and day as they are, then hour,
  // minute and second each plus 1. So 19 and 97 become 119 and 197, and 13:05:09 becomes 14, 6,
  // 10.
  const ub1 date[7] = {119, 197, 3, 5, 14, 6, 10};  // 1997-03-05 13:05:09
  EXPECT_EQ(std::memcmp(b[4].data.data() + 7, date, 7), 0);
  EXPECT_EQ(b[5].ind[1], -1);
  EXPECT_EQ(b[5].rcode[1], 1405);
  float rate;
  std::memcpy(&rate, b[5].data.data() + 8, 4);
  EXPECT_FLOAT_EQ(rate, 0.25f);
  uint64_t empno;
  std::memcpy(&empno, b[6].data.data() + 16, 8);
  EXPECT_EQ(empno, 7521u);
  // The partial last block: answer 4, rows filled, rpc cumulative.
  EXPECT_EQ(ofen(&cda_, 3), 4);
  EXPECT_EQ(cda_.rc, 1403);
  EXPECT_EQ(cda_.rpc, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b[1].data.data()), 7), "MANAGER");
  // Asking again after the end repeats the answer 4 and leaves the row count at 4, so a caller
  // that fetches once too often counts no row twice.
  EXPECT_EQ(ofen(&cda_, 3), 4);
  EXPECT_EQ(cda_.rpc, 4u);
}

TEST_F(Oci, LengthPrefixedAndIntegerWidths) {
  ASSERT_EQ(Run("UPDATE EMP SET PHOTO = NULL WHERE EMPNO = 7369"), 0);
  ASSERT_EQ(oparse(&cda_, "UPDATE EMP SET PHOTO = :1 WHERE EMPNO = 7369", -1, 0, 2), 0);
  ub1 raw[6] = {3, 0, 0xAB, 0x00, 0xCD, 0xFF};  // VARRAW: 2-byte length 3, then the bytes
  // The bind is 6 bytes long, but the length at its front says 3. The last byte, 0xFF, lies beyond
  // that and must not be stored, which the length of 3 read back through type 95 confirms.
  ASSERT_EQ(obndrn(&cda_, 1, raw, 6, 15, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda_), 0);
  ASSERT_EQ(oparse(&cda_, "SELECT ENAME, PHOTO, PHOTO, EMPNO, EMPNO, ENAME FROM EMP WHERE EMPNO = 7369",
                   -1, 1, 2), 0);
  ub1 v9[12], v23[8], v95[10], v94[12];
  int16_t i2 = 0;
  int32_t i4 = 0;
  sb2 ind[6] = {};
  ub2 rcode[6] = {};
  ASSERT_EQ(odefin(&cda_, 1, v9, 12, 9, 0, &ind[0], nullptr, -1, -1, nullptr, &rcode[0]), 0);
  ASSERT_EQ(odefin(&cda_, 2, v23, 8, 23, 0, &ind[1], nullptr, -1, -1, nullptr, &rcode[1]), 0);
  ASSERT_EQ(odefin(&cda_, 3, v95, 10, 95, 0, &ind[2], nullptr, -1, -1, nullptr, &rcode[2]), 0);
  ASSERT_EQ(odefin(&cda_, 4, reinterpret_cast<ub1*>(&i2), 2, 3, 0, &ind[3], nullptr, -1, -1, nullptr, &rcode[3]), 0);
  ASSERT_EQ(odefin(&cda_, 5, reinterpret_cast<ub1*>(&i4), 4, 68, 0, &ind[4], nullptr, -1, -1, nullptr, &rcode[4]), 0);
  ASSERT_EQ(odefin(&cda_, 6, v94, 12, 94, 0, &ind[5], nullptr, -1, -1, nullptr, &rcode[5]), 0);
  ASSERT_EQ(oexec(&cda_), 0);
  ASSERT_EQ(ofen(&cda_, 1), 0);
  uint16_t n2;
  std::memcpy(&n2, v9, 2);
  EXPECT_EQ(n2, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(v9 + 2), 5), "SMITH");
  EXPECT_EQ(std::memcmp(v23, raw + 2, 3), 0);
  int32_t n4;
  std::memcpy(&n4, v95, 4);
  EXPECT_EQ(n4, 3);
  EXPECT_EQ(std::memcmp(v95 + 4, raw + 2, 3), 0);
  EXPECT_EQ(i2, 7369);
  EXPECT_EQ(i4, 7369);
  std::memcpy(&n4, v94, 4);
  EXPECT_EQ(n4, 5);
  for (ub2 c : rcode) EXPECT_EQ(c, 0);
}

// Each bind's bytes as the statement reads them back as text, or the error the execute
// answers for bytes that do not hold a value of their type.
TEST_F(Oci, BindsOfEachExternalTypeReadBackOrAreRefused) {
  // The byte lists have the low byte first, as a little-endian host keeps its integers. The pair
  // INTEGER and UNSIGNED with the same byte 0xFB shows the difference: 251 unsigned, 251 - 256 =
  // -5 signed. In the first case the 'x' lies past the stated length of 2 and must not come back.
  struct Case {
    const char* what;
    sword ftype;
    std::vector<ub1> bytes;
    const char* text;  // null: the execute is refused with code
    sword code;
  } cases[] = {
      {"VARCHAR", 9, {2, 0, 'h', 'i', 'x'}, "hi", 0},
      {"VARCHAR longer than its buffer", 9, {9, 0, 'h', 'i'}, nullptr, 3115},
      {"VARCHAR without its length", 9, {2}, nullptr, 3115},
      {"LONG VARCHAR", 94, {2, 0, 0, 0, 'o', 'k'}, "ok", 0},
      {"LONG VARCHAR of a negative length", 94, {0xFF, 0xFF, 0xFF, 0xFF, 'o'}, nullptr, 3115},
      {"LONG VARRAW", 95, {1, 0, 0, 0, 0xAB}, "AB", 0},
      {"INTEGER of 1 byte", 3, {0xFB}, "-5", 0},
      {"INTEGER of 2 bytes", 3, {0x00, 0x80}, "-32768", 0},
      {"INTEGER of 8 bytes", 3, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "-1", 0},
      {"INTEGER of 3 bytes", 3, {1, 0, 0}, nullptr, 3115},
      {"UNSIGNED of 1 byte", 68, {0xFB}, "251", 0},
      {"UNSIGNED of 2 bytes", 68, {0x00, 0x80}, "32768", 0},
      {"UNSIGNED of 4 bytes", 68, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295", 0},
      {"UNSIGNED of 8 bytes", 68, {7, 0, 0, 0, 0, 0, 0, 0}, "7", 0},
      {"UNSIGNED of 3 bytes", 68, {1, 0, 0}, nullptr, 3115},
      {"FLOAT of 4 bytes", 4, {0, 0, 0x20, 0x40}, "2.5", 0},
      {"FLOAT of 8 bytes", 4, {0, 0, 0, 0, 0, 0, 0x12, 0xC0}, "-4.5", 0},
      {"FLOAT of 2 bytes", 4, {0, 0}, nullptr, 3115},
      {"FLOAT that is not finite", 4, {0, 0, 0x80, 0x7F}, nullptr, 1722},
  };
  // The bytes are bound by address and read at the execute, so the loop takes the case by
  // reference and the buffer stays in place until then. A bad value is therefore refused by oexec,
  // while obndrn still answers 0.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(oparse(&cda_, "SELECT :1 FROM DUAL", -1, 1, 2), 0);
    ASSERT_EQ(obndrn(&cda_, 1, c.bytes.data(), static_cast<sword>(c.bytes.size()), c.ftype, 0, nullptr,
                     nullptr, -1, -1), 0);
    char out[64] = {};
    sb2 ind = 0;
    ASSERT_EQ(odefin(&cda_, 1, reinterpret_cast<ub1*>(out), sizeof out, 5, 0, &ind, nullptr, -1, -1,
                     nullptr, nullptr), 0);
    sword rc = oexec(&cda_);
    if (!c.text) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(cda_.rc, c.code);
      continue;
    }
    ASSERT_EQ(rc, 0) << cda_.rc;
    ASSERT_EQ(ofen(&cda_, 1), 0);
    EXPECT_EQ(ind, 0);
    EXPECT_STREQ(out, c.text);
  }
}

TEST_F(Oci, LongValuesInPieces) {
  // The buffer holds 16388 - 4 = 16384 data bytes. The sizes are chosen around that: no value,
  // exactly one piece, one byte more than a piece, and several pieces, since 100000 = 6 * 16384 +
  // 1696.
  for (size_t size : {size_t{0}, size_t{16384}, size_t{16385}, size_t{100000}}) {
    std::string value(size, 'x');
    // The pattern repeats after 26 bytes, and 16384 is not a multiple of 26, so a piece read
    // twice, or left out, does not line up with the expected text.
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(oparse(&cda_, "UPDATE EMP SET NOTES = :1 WHERE EMPNO = 7369", -1, 0, 2), 0);
    // The empty value is bound as NULL through the indicator, and the fetch must give the
    // indicator -1 back; there are then no pieces to read.
    sb2 ind = size ? 0 : -1;
    ASSERT_EQ(obndrn(&cda_, 1, reinterpret_cast<ub1*>(value.data()), static_cast<sword>(size), 8, 0,
                     &ind, nullptr, -1, -1), 0);
    ASSERT_EQ(oexec(&cda_), 0);
    ASSERT_EQ(oparse(&cda_, "SELECT NOTES FROM EMP WHERE EMPNO = 7369", -1, 1, 2), 0);
    std::vector<ub1> buf(16388);
    sb2 find = 0;
    ub2 rcode = 0;
    ASSERT_EQ(odefin(&cda_, 1, buf.data(), 16388, 94, 0, &find, nullptr, -1, -1, nullptr, &rcode), 0);
    ASSERT_EQ(oexec(&cda_), 0);
    ASSERT_EQ(ofen(&cda_, 1), 0);
    if (size == 0) {
      EXPECT_EQ(find, -1);
      continue;
    }
    std::string got;
    // Reading starts again from offset 0, although the fetch already put a first piece in the
    // buffer. A piece shorter than 16384 is the last one. A value of exactly 16384 bytes takes a
    // second call, which copies 0 bytes and ends the loop.
    for (sb4 off = 0;;) {
      ub4 retl = 0;
      ASSERT_EQ(oflng(&cda_, 1, buf.data(), 16388, 94, &retl, off), 0);
      int32_t piece;
      std::memcpy(&piece, buf.data(), 4);
      EXPECT_EQ(static_cast<ub4>(piece), retl);
      got.append(reinterpret_cast<char*>(buf.data() + 4), retl);
      off += static_cast<sb4>(retl);
      if (retl < 16384) break;
    }
    EXPECT_EQ(got, value) << size;
  }
}

TEST_F(Oci, BadDateBytesAreRefusedAndNothingStored) {
  // Each refused case breaks one field, so the error number shows which check caught it. Hour byte
  // 25 means hour 24, one too many, and century byte 99 would be a century below zero. In the last
  // case 119 and 200 give 1900 + 100 = 2000, a leap year, so February 29 holds.
  struct Case { ub1 d[7]; int rc; } cases[] = {
      {{119, 197, 0, 5, 1, 1, 1}, 1843},
      {{119, 197, 3, 0, 1, 1, 1}, 1847},
      {{119, 197, 2, 30, 1, 1, 1}, 1839},
      {{119, 197, 3, 5, 25, 1, 1}, 1850},
      {{99, 197, 3, 5, 1, 1, 1}, 1841},
      {{119, 200, 2, 29, 1, 1, 1}, 0},  // 2000-02-29
  };
  for (const auto& c : cases) {
    ASSERT_EQ(oparse(&cda_, "UPDATE EMP SET HIREDATE = :1 WHERE EMPNO = 7521", -1, 0, 2), 0);
    ASSERT_EQ(obndrn(&cda_, 1, const_cast<ub1*>(c.d), 7, 12, 0, nullptr, nullptr, -1, -1), 0);
    EXPECT_EQ(oexec(&cda_), c.rc);
  }
  EXPECT_EQ(One("SELECT TO_CHAR(HIREDATE, 'YYYY-MM-DD') FROM EMP WHERE EMPNO = 7521"), "2000-02-29");
}

TEST_F(Oci, ArrayExecuteIsOneCallAndSizesAreEnforced) {
  ASSERT_EQ(oparse(&cda_, "INSERT INTO EMP (EMPNO, ENAME) VALUES (:1, :2)", -1, 0, 2), 0);
  int32_t nos[3] = {1, 2, 3};
  char names[3][6] = {"ONE", "TWO", "THREE"};
  ASSERT_EQ(obndrn(&cda_, 1, reinterpret_cast<ub1*>(nos), 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda_, 2, reinterpret_cast<ub1*>(names), 6, 5, 0, nullptr, nullptr, -1, -1), 0);
  Trace::ClearRecent();
  ASSERT_EQ(oexn(&cda_, 3, 0), 0);
  EXPECT_EQ(cda_.rpc, 3u);
  // The calls are counted in the trace, because the stored rows would look the same if the array
  // had been sent row by row.
  int calls = 0;
  for (const auto& l : Trace::Recent()) calls += l.rfind("oexn(", 0) == 0 ? 1 : 0;
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(ocom(&lda_), 0);
  EXPECT_EQ(One("SELECT ENAME FROM EMP WHERE EMPNO = 3"), "THREE");
  // Declared sizes hold: text length, precision, raw length.
  EXPECT_EQ(Run("UPDATE EMP SET ENAME = 'ABCDEFGHIJK' WHERE EMPNO = 1"), 1401);
  EXPECT_EQ(Run("UPDATE EMP SET SAL = 123456 WHERE EMPNO = 1"), 1438);
  EXPECT_EQ(Run("UPDATE EMP SET SAL = 'abc' WHERE EMPNO = 1"), 1722);
  EXPECT_EQ(Run("INSERT INTO EMP (EMPNO) VALUES (1)"), 1);
  EXPECT_EQ(Run("INSERT INTO EMP (ENAME) VALUES ('X')"), 1400);
  ASSERT_EQ(oparse(&cda_, "UPDATE EMP SET PHOTO = :1 WHERE EMPNO = 1", -1, 0, 2), 0);
  ub1 raw[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(obndrn(&cda_, 1, raw, 9, 23, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexec(&cda_), 1401);
  // Binding again without a new parse replaces the earlier bind of :1. The same buffer is used
  // with a length of 8, which fits the column where 9 did not.
  ASSERT_EQ(obndrn(&cda_, 1, raw, 8, 23, 0, nullptr, nullptr, -1, -1), 0);
  EXPECT_EQ(oexec(&cda_), 0);
  // A RAW read as text comes back as two hexadecimal digits a byte, 16 characters here, while
  // LENGTH in the next line counts the 8 bytes.
  EXPECT_EQ(One("SELECT PHOTO FROM EMP WHERE EMPNO = 1"), "0001020304050607");
  EXPECT_EQ(One("SELECT LENGTH(PHOTO) FROM EMP WHERE EMPNO = 1"), "8");
  // Leading zeros of a LONG stay (text affinity).
  EXPECT_EQ(Run("UPDATE EMP SET NOTES = '00123' WHERE EMPNO = 1"), 0);
  EXPECT_EQ(One("SELECT NOTES FROM EMP WHERE EMPNO = 1"), "00123");
}

TEST_F(Oci, UpdateByRowidAfterAKeyUpdate) {
  // The ROWID is read before the key changes and used after it. It has to stay with the row: if it
  // were made from EMPNO, the update at the end would find no row and rpc would be 0 instead of 1.
  Table t = Select("SELECT ROWID, ENAME FROM EMP WHERE EMPNO = 7369");
  ASSERT_EQ(t.size(), 1u);
  std::string rowid = t[0][0];
  EXPECT_EQ(rowid.size(), 18u);
  ASSERT_EQ(Run("UPDATE EMP SET EMPNO = 9999 WHERE EMPNO = 7369"), 0);
  ASSERT_EQ(Run("UPDATE DEPT SET DEPTNO = 20"), 0);
  ASSERT_EQ(oparse(&cda_, "UPDATE EMP SET ENAME = 'X' WHERE ROWID = :1", -1, 0, 2), 0);
  ASSERT_EQ(obndrn(&cda_, 1, reinterpret_cast<ub1*>(rowid.data()), 18, 96, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda_), 0);
  EXPECT_EQ(cda_.rpc, 1u);
  EXPECT_EQ(One("SELECT ENAME FROM EMP WHERE EMPNO = 9999"), "X");
}

TEST_F(Oci, TransactionsLazyBeginBusyDdlCommitAndCursorsSurvive) {
  Lda_Def other{};
  Login(other);
  Cda_Def oc{};
  ASSERT_EQ(oopen(&oc, &other, nullptr, -1, -1, nullptr, -1), 0);
  // The first write opens a transaction without being asked. Until it ends, the other session goes
  // on reading the 4 committed rows, and a write of its own waits for the busy timeout and then
  // gets 54.
  ASSERT_EQ(Run("DELETE FROM EMP WHERE EMPNO = 7369"), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM EMP", &oc)[0][0], "4");  // not committed
  EXPECT_EQ(Run("DELETE FROM EMP WHERE EMPNO = 7499", &oc), 54);   // a second writer waits, then 54
  ASSERT_EQ(orol(&lda_), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM EMP", &oc)[0][0], "4");
  // DDL commits what came before it.
  ASSERT_EQ(Run("DELETE FROM EMP WHERE EMPNO = 7369"), 0);
  ASSERT_EQ(Run("CREATE TABLE T2 (A NUMBER)"), 0);
  // Here the rollback has nothing left to undo: the CREATE TABLE before it committed the DELETE,
  // so the other session counts 3 rows.
  ASSERT_EQ(orol(&lda_), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM EMP", &oc)[0][0], "3");
  // A cursor survives COMMIT and writes of its own session.
  Cda_Def q{};
  ASSERT_EQ(oopen(&q, &lda_, nullptr, -1, -1, nullptr, -1), 0);
  ASSERT_EQ(oparse(&q, "SELECT EMPNO FROM EMP ORDER BY EMPNO", -1, 1, 2), 0);
  int32_t no = 0;
  ASSERT_EQ(odefin(&q, 1, reinterpret_cast<ub1*>(&no), 4, 3, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 0);
  ASSERT_EQ(oexec(&q), 0);
  ASSERT_EQ(ofen(&q, 1), 0);
  // The query on q has given its first row, 7499, and is still open. The rows it has not delivered
  // yet are read into memory before this DELETE runs, so the next fetch gives 7521 although the
  // table is empty and the deletion is committed by then.
  ASSERT_EQ(Run("DELETE FROM EMP"), 0);
  ASSERT_EQ(ocom(&lda_), 0);
  ASSERT_EQ(ofen(&q, 1), 0);
  EXPECT_EQ(no, 7521);
  // With autocommit on every execute commits; off again, a rollback undoes.
  ASSERT_EQ(ocon(&lda_), 0);
  ASSERT_EQ(Run("INSERT INTO EMP (EMPNO) VALUES (1)"), 0);
  // The table was emptied above, so the 1 is the row just inserted. The other session sees it
  // without an ocom, which proves the commit came with the execute.
  EXPECT_EQ(Select("SELECT COUNT(*) FROM EMP", &oc)[0][0], "1");
  ASSERT_EQ(ocof(&lda_), 0);
  ASSERT_EQ(Run("INSERT INTO EMP (EMPNO) VALUES (2)"), 0);
  ASSERT_EQ(orol(&lda_), 0);
  EXPECT_EQ(Select("SELECT COUNT(*) FROM EMP", &oc)[0][0], "1");
  oclose(&q);
  oclose(&oc);
  ologof(&other);
}

TEST_F(Oci, DictionaryFollowsDdlAndRollback) {
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_TABLES WHERE OWNER = 'SCOTT'"), "2");
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OWNER = 'ADAMS'"), "1");
  // The backslash makes the underscore a plain character rather than a wildcard. The tables the
  // engine keeps for itself must not show up in the dictionary.
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OBJECT_NAME LIKE '\\_SA%' ESCAPE '\\'"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OWNER = 'SYS' AND OBJECT_NAME = 'DUAL'"), "1");
  ASSERT_EQ(Run("CREATE TABLE NEWT (A VARCHAR2(3))"), 0);
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_TABLES WHERE OWNER = 'SCOTT'"), "3");
  ASSERT_EQ(Run("DELETE FROM EMP WHERE EMPNO = 7369"), 0);  // a transaction is open
  ASSERT_EQ(Run("DROP TABLE NEWT"), 0);                      // commits
  // This opens a new transaction after the DROP, so the dictionary is read inside it. The rollback
  // that follows may undo the DELETE but must not bring NEWT back, as the drop was already
  // committed.
  ASSERT_EQ(Run("DELETE FROM EMP WHERE EMPNO = 7499"), 0);
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_TABLES WHERE OWNER = 'SCOTT'"), "2");  // rebuilt in it
  ASSERT_EQ(orol(&lda_), 0);
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_TABLES WHERE OWNER = 'SCOTT'"), "2");
  // The columns template's inner join: one row per column, with comments where made.
  Table cols = Select(
      "SELECT T1.COLUMN_NAME, T1.DATA_TYPE, NVL (T1.DATA_PRECISION, 0) \"PRECISION\", "
      "T1.DATA_LENGTH \"LENGTH\", T1.DATA_SCALE, TO_NUMBER (TRANSLATE (T1.NULLABLE, 'NY', '01')) "
      "\"NULLABLE\", T2.COMMENTS FROM All_TAB_COLUMNS T1, ALL_COL_COMMENTS T2 WHERE "
      "T1.TABLE_NAME LIKE 'EM%' ESCAPE '\\' AND T1.OWNER = T2.OWNER AND T1.TABLE_NAME = "
      "T2.TABLE_NAME AND T1.COLUMN_NAME = T2.COLUMN_NAME ORDER BY T1.COLUMN_ID");
  // The join is an inner one, so a column without a comment would drop out if ALL_COL_COMMENTS had
  // no row for it. Eight rows show that uncommented columns are listed there too, with NULL as the
  // comment.
  ASSERT_EQ(cols.size(), 8u);
  // The sixth value is the nullable flag after TRANSLATE, where N becomes 0 and Y becomes 1. EMPNO
  // is the key, so it has 0. ENAME in the next line has 1, and its precision of 0 is the NVL of a
  // NULL.
  EXPECT_EQ(cols[0], (std::vector<std::string>{"EMPNO", "NUMBER", "4", "22", "0", "0", "NULL"}));
  EXPECT_EQ(cols[1], (std::vector<std::string>{"ENAME", "VARCHAR2", "0", "10", "NULL", "1", "Family name"}));
  EXPECT_EQ(cols[7][1], "FLOAT");
  EXPECT_EQ(One("SELECT COMMENTS FROM ALL_TAB_COMMENTS WHERE TABLE_NAME = 'EMP'"), "Employees");
  Table pk = Select("SELECT T2.COLUMN_NAME, T2.POSITION FROM ALL_CONSTRAINTS T1, ALL_CONS_COLUMNS T2 "
                    "WHERE T1.TABLE_NAME = 'EMP' AND T1.CONSTRAINT_TYPE = 'P' AND T1.OWNER = T2.OWNER "
                    "AND T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME");
  EXPECT_EQ(pk, (Table{{"EMPNO", "1"}}));
  EXPECT_EQ(One("SELECT UNIQUENESS FROM ALL_INDEXES WHERE INDEX_NAME = 'EMP_NAME'"), "NONUNIQUE");
  // A unique key and a foreign key: constraints named for their table, the key's columns.
  ASSERT_EQ(Run("CREATE TABLE KIDS (ID NUMBER(4) PRIMARY KEY, CODE VARCHAR2(4) UNIQUE, "
                "BOSS NUMBER(4) REFERENCES EMP (EMPNO))"), 0);
  EXPECT_EQ(Select("SELECT T1.CONSTRAINT_NAME, T1.CONSTRAINT_TYPE, T1.R_CONSTRAINT_NAME, T2.COLUMN_NAME "
                   "FROM ALL_CONSTRAINTS T1, ALL_CONS_COLUMNS T2 WHERE T1.TABLE_NAME = 'KIDS' AND "
                   "T1.OWNER = T2.OWNER AND T1.CONSTRAINT_NAME = T2.CONSTRAINT_NAME ORDER BY 1"),
            (Table{{"FK_KIDS_1", "R", "PK_EMP", "BOSS"}, {"KIDS_UK1", "U", "NULL", "CODE"},
                   {"PK_KIDS", "P", "NULL", "ID"}}));
  EXPECT_EQ(One("SELECT UNIQUENESS FROM ALL_INDEXES WHERE INDEX_NAME = 'KIDS_UK1'"), "UNIQUE");
  // ORA-00001 names the key it broke as the dictionary does, for this session's text only.
  ASSERT_EQ(Run("CREATE UNIQUE INDEX KIDS_BOSS ON KIDS (BOSS)"), 0);
  ASSERT_EQ(Run("INSERT INTO KIDS VALUES (1, 'A', 7521)"), 0);
  // Each statement collides with the row just inserted in exactly one key and differs from it, or
  // has NULL, in the others. So the key named in the message cannot be a chance pick among
  // several.
  const struct { const char* sql; const char* text; } keys[] = {
      {"INSERT INTO KIDS VALUES (1, 'B', NULL)", "ORA-00001: unique constraint (SCOTT.PK_KIDS) violated\n"},
      {"INSERT INTO KIDS VALUES (2, 'A', NULL)", "ORA-00001: unique constraint (SCOTT.KIDS_UK1) violated\n"},
      {"INSERT INTO KIDS VALUES (3, 'C', 7521)", "ORA-00001: unique constraint (SCOTT.KIDS_BOSS) violated\n"},
  };
  for (const auto& k : keys) {
    EXPECT_EQ(Run(k.sql), 1) << k.sql;
    char text[200] = {};
    EXPECT_GT(oerhms(&lda_, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, k.text) << k.sql;
    // Without a login there is no session whose last violation could be named, so the same error
    // number gives the plain text. This is how the detail is kept out of what others read.
    EXPECT_GT(oerhms(nullptr, 1, text, sizeof text), 0);
    EXPECT_STREQ(text, "ORA-00001: unique constraint violated\n");
  }
  EXPECT_EQ(Select("SELECT ID, CODE FROM KIDS"), (Table{{"1", "A"}}));
  EXPECT_EQ(One("SELECT GRANTEE FROM ALL_TAB_PRIVS WHERE TABLE_NAME = 'EMP'"), "ADAMS");
  EXPECT_EQ(One("SELECT COUNT(*) FROM ALL_OBJECTS WHERE OBJECT_TYPE IN ('PROCEDURE','FUNCTION')"), "4");
  // The driver's default templates: HAVING without GROUP BY, = ANY.
  EXPECT_TRUE(Select("SELECT NULL \"PKTABLE_QUALIFIER\", 0 \"KEY_SEQ\" FROM DUAL HAVING 0=1").empty());
  EXPECT_EQ(Select("SELECT 2 \"SCOPE\", MIN('ROWID') \"COLUMN_NAME\" FROM DUAL HAVING 1 = ANY "
                   "(SELECT 1 FROM ALL_TABLES WHERE TABLE_NAME = 'EMP')").size(), 1u);
  // Clients cannot write the dictionary.
  EXPECT_EQ(Run("DELETE FROM ALL_TABLES"), 1031);
}

// Binds the DESCRIBE_PROCEDURE block and runs it for name; answers the rc and the rows.
struct Described {
  sword rc = 0;
  // The element count shared by the array binds. The execute writes the number of argument rows
  // here, and entries of the arrays from this index on carry nothing of the procedure described.
  ub4 rows = 0;
  // The arrays have 400 elements while at most 320 are offered to the call by default, so a result
  // that ran a little past the bound would still stay inside this struct.
  sb2 ovrld[400], pos[400], level[400], dtype[400], prec[400], scale[400];
  ub1 defsup[400], mode[400], radix[400];
  sb4 dtsiz[400], spare[400];
  // Names are stored in elements of 31 bytes and are not zero-terminated; the length of each is in
  // alen at the same index, and both are needed to read one.
  char argnam[400][31];
  ub2 alen[400];
};

// Fills d through the PL/SQL call. The answer of the execute goes into d.rc and is not asserted,
// because callers also look for failures, such as 4043 for an unknown name and 6513 when there are
// more than max rows.
void DescribeProc(Lda_Def* lda, const char* name, Described& d, ub4 max = 320) {
  Cda_Def c{};
  ASSERT_EQ(oopen(&c, lda, nullptr, -1, -1, nullptr, -1), 0);
  const char* block =
      "BEGIN\n SYS.DBMS_DESCRIBE.DESCRIBE_PROCEDURE (\n  :objnam, '', '', :ovrld, :pos, :level, "
      ":argnam, :dtype,\n  :defsup, :mode, :dtsiz, :prec, :scale, :radix, :spare);\nEND;";
  ASSERT_EQ(oparse(&c, block, -1, 0, 2), 0) << c.rc;
  ASSERT_EQ(obndrv(&c, ":objnam", -1, reinterpret_cast<ub1*>(const_cast<char*>(name)),
                   static_cast<sword>(std::strlen(name)), 96, 0, nullptr, nullptr, -1, -1), 0);
  struct A { const char* n; void* p; sword len; sword type; } arrays[] = {
      {":ovrld", d.ovrld, 2, 3}, {":pos", d.pos, 2, 3}, {":level", d.level, 2, 3},
      {":argnam", d.argnam, 31, 1}, {":dtype", d.dtype, 2, 3}, {":defsup", d.defsup, 1, 3},
      {":mode", d.mode, 1, 3}, {":dtsiz", d.dtsiz, 4, 3}, {":prec", d.prec, 2, 3},
      {":scale", d.scale, 2, 3}, {":radix", d.radix, 1, 3}, {":spare", d.spare, 4, 3}};
  for (const auto& a : arrays) {
    // Binds one output array: a.len is the size of an element, max the number of elements that may
    // be written. The length array goes along with the text array alone, since the integers have a
    // fixed width.
    ASSERT_EQ(obndra(&c, a.n, -1, static_cast<ub1*>(a.p), a.len, a.type, 0, nullptr,
                     a.type == 1 ? d.alen : nullptr, nullptr, max, &d.rows, nullptr, -1, -1), 0) << a.n;
  }
  d.rc = oexec(&c);
  oclose(&c);
}

TEST_F(Oci, PlsqlDescribeAndCalls) {
  Described d;
  DescribeProc(&lda_, "GET_SAL", d);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.rows, 2u);
  EXPECT_EQ(d.pos[0], 1);
  EXPECT_EQ(d.pos[1], 2);
  EXPECT_EQ(d.mode[1], 1);
  EXPECT_EQ(d.dtype[0], 2);
  EXPECT_EQ(std::string(d.argnam[1], d.alen[1]), "P_SAL");
  // A procedure without arguments still gives one row, with datatype 0, so a caller must look at
  // the type and not just at the row count. For the function DOUBLE_IT below, the row at position
  // 0 is its result.
  DescribeProc(&lda_, "NOARGS", d);
  ASSERT_EQ(d.rc, 0);
  ASSERT_EQ(d.rows, 1u);
  EXPECT_EQ(d.dtype[0], 0);
  DescribeProc(&lda_, "DOUBLE_IT", d);
  ASSERT_EQ(d.rows, 2u);
  EXPECT_EQ(d.pos[0], 0);
  DescribeProc(&lda_, "NOSUCH", d);
  EXPECT_EQ(d.rc, 4043);
  // 321 argument rows do not fit 320 elements.
  vtr::sim::ora::ProcDef big;
  big.owner = "SCOTT";
  big.name = "BIG";
  big.kind = "PROCEDURE";
  for (int i = 1; i <= 321; ++i) {
    vtr::sim::ora::ArgRow a;
    a.position = i;
    a.datatype = 2;
    a.name = "A" + std::to_string(i);
    big.args.push_back(a);
  }
  vtr::sim::Error err;
  // The procedure is added straight to the database on disk while the session is logged in, and
  // the describe that follows must already find it.
  ASSERT_TRUE(vtr::sim::ora::AddProcedure(vtr::sim::Root(root_), "T1", big, err)) << err.message;
  DescribeProc(&lda_, "BIG", d);
  EXPECT_EQ(d.rc, 6513);
  // Calls: OUT written back, IN OUT over three rows, a function's result.
  ASSERT_EQ(oparse(&cda_, "begin\nGET_SAL(:1, :2);\nend;", -1, 0, 2), 0);
  // The bind buffers serve in both directions: no is read at the execute, and sal is overwritten
  // by it with the salary of employee 7499.
  int32_t no = 7499;
  double sal = 0;
  sb2 ind = 0;
  ASSERT_EQ(obndrn(&cda_, 1, reinterpret_cast<ub1*>(&no), 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda_, 2, reinterpret_cast<ub1*>(&sal), 8, 4, 0, &ind, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda_), 0);
  EXPECT_DOUBLE_EQ(sal, 1600.5);
  ASSERT_EQ(oparse(&cda_, "begin\nRAISE_SAL(:1, :2);\nend;", -1, 0, 2), 0);
  int32_t nos[3] = {1, 2, 3};
  char vals[3][10] = {"1", "2.5", "40"};
  ASSERT_EQ(obndrn(&cda_, 1, reinterpret_cast<ub1*>(nos), 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda_, 2, reinterpret_cast<ub1*>(vals), 10, 5, 0, nullptr, nullptr, -1, -1), 0);
  // The block runs once for each of the three elements, and each result goes back to the element
  // its input came from: 1, 2.5 and 40 become 2, 5 and 80. The text stride is 10 bytes, the length
  // given in the bind.
  ASSERT_EQ(oexn(&cda_, 3, 0), 0);
  EXPECT_STREQ(vals[0], "2");
  EXPECT_STREQ(vals[1], "5");
  EXPECT_STREQ(vals[2], "80");
  ASSERT_EQ(oparse(&cda_, "begin\n:1 := DOUBLE_IT(:2);\nend;", -1, 0, 2), 0);
  char result[41] = {};
  sb2 rind = 0;
  no = 21;
  ASSERT_EQ(obndrn(&cda_, 1, reinterpret_cast<ub1*>(result), 41, 5, 0, &rind, nullptr, -1, -1), 0);
  ASSERT_EQ(obndrn(&cda_, 2, reinterpret_cast<ub1*>(&no), 4, 3, 0, nullptr, nullptr, -1, -1), 0);
  ASSERT_EQ(oexec(&cda_), 0);
  EXPECT_STREQ(result, "42");
  // A wrong argument count is refused at parse; so are unknown names and declarations.
  EXPECT_EQ(oparse(&cda_, "begin\nGET_SAL(:1);\nend;", -1, 0, 2), 6550);
  EXPECT_EQ(oparse(&cda_, "begin\nNOPE(:1);\nend;", -1, 0, 2), 6550);
  EXPECT_EQ(oparse(&cda_, "declare x number; begin null; end;", -1, 0, 2), 6550);
  // GET_SAL is a procedure and has no result, so using it on the right of := is refused even
  // though the argument count fits.
  EXPECT_EQ(oparse(&cda_, "begin\n:1 := GET_SAL(:2, :3);\nend;", -1, 0, 2), 6550);
  // "BEGIN stmt; ... END;" runs each statement.
  ASSERT_EQ(Run("BEGIN DELETE FROM EMP WHERE EMPNO = 7369; UPDATE EMP SET SAL = 1 WHERE EMPNO = 7499; END;"), 0);
  // Both statements of the block are checked by their effects: one row has the new salary, and one
  // of the four rows is gone.
  EXPECT_EQ(One("SELECT COUNT(*) FROM EMP WHERE SAL = 1"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) FROM EMP"), "3");
}

TEST_F(Oci, StaleAreasAreCaughtAndClosingAfterLogoffWorks) {
  Lda_Def copy = lda_;  // a by-value copy stays valid while the login lives
  Cda_Def c{};
  ASSERT_EQ(oopen(&c, &copy, nullptr, -1, -1, nullptr, -1), 0);
  // Logging off through the copy ends the login for every area that carries its id and serial. The
  // original lda_ and the cursors opened under it are therefore stale from here on and answer
  // 1012.
  ASSERT_EQ(ologof(&copy), 0);
  EXPECT_EQ(oparse(&c, "SELECT 1 FROM DUAL", -1, 0, 2), 1012);
  EXPECT_EQ(oparse(&cda_, "SELECT 1 FROM DUAL", -1, 0, 2), 1012);
  EXPECT_EQ(ocom(&lda_), 1012);
  EXPECT_EQ(oclose(&c), 0);
  EXPECT_EQ(oclose(&c), 1001);
  Cda_Def forged{};
  // The cursor id is one still in use, as cda_ was not closed; just the serial is off. The answer
  // is 1001 and not 1012, so the serial is compared before the login is looked at.
  forged.cursor = cda_.cursor;
  forged.serial = cda_.serial + 1;
  EXPECT_EQ(oexec(&forged), 1001);
  Login(lda_);  // for TearDown
}

TEST_F(Oci, TraceMasksThePasswordAndFaultsFire) {
  // The recent lines are dropped first, so that the login searched for below is the one made here
  // with a known password. The sawLogin flag keeps the test from passing when no login line was
  // traced at all.
  Trace::ClearRecent();
  Lda_Def l{};
  Login(l, "ADAMS", "secret pw");
  ologof(&l);
  bool sawLogin = false;
  for (const auto& line : Trace::Recent()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    if (line.rfind("orlon(", 0) == 0) {
      sawLogin = true;
      EXPECT_NE(line.find("pswd=***"), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(sawLogin);
  // Rules name a call and what it should answer. The plain oexec rule hits the first execute and
  // the one marked #2 the second, which succeeds but carries the warning flag 0x20. The calls
  // below must follow that order, because executes are counted.
  ASSERT_TRUE(Faults::Parse("oexec=1476;oexec#2=w20;ocom=54;oopen=1034;odefin=3115;oflng=1002;orlon=1017"));
  EXPECT_EQ(Run("SELECT 1 FROM DUAL"), 1476);
  EXPECT_EQ(Run("SELECT 1 FROM DUAL"), 0);
  EXPECT_EQ(cda_.wrn & 0x20, 0x20);
  EXPECT_EQ(ocom(&lda_), 54);
  EXPECT_EQ(lda_.rc, 54);
  Cda_Def c{};
  // An oopen that fails reports through the login's data area as well, since the cursor it was to
  // open does not exist yet.
  EXPECT_EQ(oopen(&c, &lda_, nullptr, -1, -1, nullptr, -1), 1034);
  EXPECT_EQ(lda_.rc, 1034);
  ASSERT_EQ(oparse(&cda_, "SELECT ENAME FROM EMP", -1, 1, 2), 0);
  char buf[20];
  EXPECT_EQ(odefin(&cda_, 1, reinterpret_cast<ub1*>(buf), 20, 5, 0, nullptr, nullptr, -1, -1, nullptr, nullptr), 3115);
  EXPECT_EQ(orlon(&l, nullptr, "SCOTT", -1, "TIGER", -1, 0), 1017);
  // This rule sets a column code and does not fail the call: ofen answers 0, and the code 1406
  // turns up in rcode although the name fits into 20 bytes.
  ASSERT_TRUE(Faults::Parse("ofen=c1406"));
  sb2 ind;
  ub2 rcode = 0;
  ASSERT_EQ(odefin(&cda_, 1, reinterpret_cast<ub1*>(buf), 20, 5, 0, &ind, nullptr, -1, -1, nullptr, &rcode), 0);
  ASSERT_EQ(oexec(&cda_), 0);
  ASSERT_EQ(ofen(&cda_, 1), 0);
  EXPECT_EQ(rcode, 1406);
}

TEST_F(Oci, TraceFileIsPrivate) {
  std::string path = root_ + "/trace.log";
  ASSERT_TRUE(Trace::SetFile(path.c_str()));
  One("SELECT 1 FROM DUAL");
  // Switching the trace off ends the use of the file before its size and mode are read.
  Trace::SetFile(nullptr);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_GT(st.st_size, 0);
  // The link points to the trace file that was accepted a moment ago, so the refusal can only be
  // due to its being a link.
  std::string link = root_ + "/link.log";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(Trace::SetFile(link.c_str()));
  Trace::SetFile(nullptr);
}

TEST_F(Oci, LoaderMakesPrivateFilesAndRefusesBadNames) {
  struct stat st;
  ASSERT_EQ(stat((root_ + "/ora/T1").c_str(), &st), 0);
  // The directory is open to its owner alone, and so is the file of each user checked below,
  // whatever umask the tests run under. The mask 0777 leaves out the file type bits of st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((root_ + "/ora/T1/SCOTT.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The loader is run as a program, so a refusal is seen in its exit status. The database name
  // must not lead out of the root, and the script is empty so that nothing else can fail it.
  std::string bad = std::string(VTR_SIMLOAD) + " --face ora " + root_ + " ../x /dev/null 2>/dev/null";
  EXPECT_NE(std::system(bad.c_str()), 0);
  std::string script = root_ + "/bad.sql";
  FILE* f = std::fopen(script.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("CREATE USER \"A/B\" IDENTIFIED BY x;\n", f);
  std::fclose(f);
  std::string cmd = std::string(VTR_SIMLOAD) + " --face ora " + root_ + " T1 " + script + " 2>/dev/null";
  EXPECT_NE(std::system(cmd.c_str()), 0);
  // A user's name becomes a file name in the database directory. Had "A/B" been taken as it is, a
  // directory A would have been made for it, and this checks that none was.
  EXPECT_NE(stat((root_ + "/ora/T1/A").c_str(), &st), 0);
}

}  // namespace
