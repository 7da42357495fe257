// engine_test.cpp - the stand-in core: names under the root, lexer, dates, faults, and the
// guards a session puts on client statements, and the exact decimals of DECIMAL columns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "engine/dates.h"
#include "engine/decimal.h"
#include "engine/digest.h"
#include "engine/faults.h"
#include "engine/lexer.h"
#include "engine/root.h"
#include "engine/session.h"
#include "engine/statement.h"

namespace vtr::sim {
namespace {

// The length limit is tried from both sides, 30 characters accepted and 31 refused. The last case
// is one accented letter in UTF-8, so letters outside ASCII are refused too.
TEST(SimRoot, NamesThatBecomePathsAreValidated) {
  struct Case { const char* name; bool ok; } cases[] = {
      {"SCOTT", true}, {"a_b$c#1", true}, {"", false}, {"../x", false}, {"A/B", false},
      {"a b", false}, {"x.db", false}, {"123456789012345678901234567890", true},
      {"1234567890123456789012345678901", false}, {"\xc3\xa9", false}};
  for (const auto& c : cases) EXPECT_EQ(ValidName(c.name), c.ok) << c.name;
  Root r("/tmp/r");
  // The parts in the list come out in capitals, while the leading "ora" and the extension keep
  // their case.
  EXPECT_EQ(r.Path("ora", {"t1", "scott"}, ".db"), "/tmp/r/ora/T1/SCOTT.db");
  // One bad part empties the whole path, so a caller cannot end up with a shortened one.
  EXPECT_EQ(r.Path("ora", {"..", "scott"}, ".db"), "");
  EXPECT_EQ(r.Path("ora", {"T1", "A/B"}), "");
}

TEST(SimLexer, TokensKeepOffsetsAndRefuseUnterminatedText) {
  std::vector<Token> t;
  Error err;
  ASSERT_TRUE(Lex("SELECT 'it''s', \"A\"\"B\" -- c\n, :1, x$#, 1.5e3 /* d */ FROM t", {}, t, err));
  // Twelve tokens: both comments vanish, and each of the four commas counts as one.
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(StringValue(t[1]), "it's");
  // A quoted name keeps its case and its doubled quote becomes one; the unquoted x$# two checks
  // below is put into capitals.
  EXPECT_EQ(NameOf(t[3]), "A\"B");
  EXPECT_EQ(t[5].type, TokType::Marker);
  EXPECT_EQ(NameOf(t[7]), "X$#");
  EXPECT_EQ(t[9].type, TokType::Number);
  // "SELECT " is seven bytes long, so the literal starts at offset 7, counted from the start of
  // the statement.
  EXPECT_EQ(t[1].pos, 7u);
  for (const char* bad : {"SELECT 'abc", "SELECT \"abc", "SELECT /* x"}) {
    EXPECT_FALSE(Lex(bad, {}, t, err)) << bad;
    // The offset points at the opening quote or comment sign, not at the end of the text where the
    // lexer noticed that it was unclosed.
    EXPECT_EQ(err.offset, 7) << bad;
  }
}

TEST(SimDates, CalendarChecks) {
  DateTime d;
  // 2000 is a leap year because 400 divides it; 1900 is not, as 100 divides it and 400 does not.
  EXPECT_TRUE(ParseDateText("2000-02-29 23:59:59", d));
  EXPECT_FALSE(ParseDateText("1900-02-29", d));
  EXPECT_FALSE(ParseDateText("2001-13-01", d));
  // The hours end at 23, so midnight cannot be written as 24:00:00.
  EXPECT_FALSE(ParseDateText("2001-01-01 24:00:00", d));
  EXPECT_TRUE(ParseDateText("9999-12-31", d));
  // A date read without a time is written with midnight. d still holds the value parsed on the
  // line before.
  EXPECT_EQ(FormatDateText(d), "9999-12-31 00:00:00");
  ASSERT_TRUE(ParseDateText("1997-03-05", d));
  EXPECT_EQ(DayOfWeek(d), 4);  // a Wednesday; Sunday is 1
  ASSERT_TRUE(ParseDateText("2026-12-13", d));
  EXPECT_EQ(DayOfWeek(d), 1);
  // 13 December is 18 days before the 31st, and 365 - 18 = 347.
  EXPECT_EQ(DayOfYear(d), 347);
}

// A product's date forms: each order, separator and year width; the stored text or nothing.
TEST(SimDates, ProductFormsReadOrRefuse) {
  // The second field lists the separators a form accepts, and an empty one means that the digits
  // follow each other directly. The third is the year's width; 0 takes two or four digits, as the
  // cases "3-15-98" and "03/15/1998" show. Two-digit years fall into different centuries: 98 is
  // 1998 and 49 is 2049.
  const DateForm mdy{DateOrder::MDY, "/-", 0}, dmy{DateOrder::DMY, ".", 4},
      ymd6{DateOrder::YMD, "", 2};
  struct Case {
    const char* text;
    const DateForm* form;  // null: the month-name form
    const char* stored;    // null: refused
  } cases[] = {
      {"03/15/1998", &mdy, "1998-03-15"},
      {"3-15-98", &mdy, "1998-03-15"},
      {"03/15/49 10:20:30", &mdy, "2049-03-15 10:20:30"},
      {"03/15-1998", &mdy, nullptr},  // one separator throughout
      {"15/03/1998", &mdy, nullptr},
      {"02/29/2023", &mdy, nullptr},
      {"03/15/19985", &mdy, nullptr},
      {"29.02.2024", &dmy, "2024-02-29"},
      {"29.02.24", &dmy, nullptr},  // four-digit years only
      {"980315", &ymd6, "1998-03-15"},
      {"98031", &ymd6, nullptr},
      {"15-mar-1998", nullptr, "1998-03-15"},
      {"15-MAR-1998 23:59:59", nullptr, "1998-03-15 23:59:59"},
      {"31-feb-1998", nullptr, nullptr},
      {"15-xyz-1998", nullptr, nullptr},
      {"garbage", &mdy, nullptr},
  };
  for (const Case& c : cases) {
    DateTime d;
    // Tells StoredDateText whether the text had a time, so that a plain date is stored without a
    // midnight added.
    bool hasTime = false;
    bool ok = c.form ? ParseDateForm(c.text, *c.form, d, hasTime) : ParseMonthNameDate(c.text, d, hasTime);
    EXPECT_EQ(ok, c.stored != nullptr) << c.text;
    // Both conditions are needed: a form wrongly accepted has no stored text to compare with, and
    // the check above has already reported it.
    if (ok && c.stored) {
      EXPECT_EQ(StoredDateText(d, hasTime), c.stored) << c.text;
    }
  }
}

TEST(SimFaults, RulesFireOnceOnTheirTurn) {
  // The rules belong to the process and not to an object, so they are cleared before the test and
  // again after it.
  Faults::Clear();
  // Three rules in one text: the first waits for the second call of oexec, the others fire on the
  // first call of theirs.
  ASSERT_TRUE(Faults::Parse("oexec#2=1476;ofen=c1406;ocom=w20"));
  // The first call passes, the second fires with 1476, and the third passes again because the rule
  // is used up.
  EXPECT_FALSE(Faults::Hit("oexec"));
  auto f = Faults::Hit("oexec");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->action, FaultAction::Fail);
  EXPECT_EQ(f->value, 1476);
  EXPECT_FALSE(Faults::Hit("oexec"));
  EXPECT_EQ(Faults::Hit("ofen")->value, 1406);
  // The digits after w are hexadecimal, unlike those after c.
  EXPECT_EQ(Faults::Hit("ocom")->value, 0x20);
  // In order: no value, no name, a turn of 0 where counting starts at 1, a w value wider than a
  // byte, a value that is no number, and one that is too large.
  for (const char* bad : {"oexec", "=1", "x#0=1", "x=w1ff", "x=abc", "x#1=999999"}) {
    EXPECT_FALSE(Faults::Parse(bad)) << bad;
  }
  Faults::Clear();
}

TEST(SimDigest, SaltedAndChecked) {
  std::string a = MakeDigest("TIGER"), b = MakeDigest("TIGER");
  ASSERT_FALSE(a.empty());
  // The same password gives two digests because each has a fresh salt. Comparing digests with each
  // other therefore says nothing about the passwords.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find("TIGER"), std::string::npos);
  EXPECT_TRUE(CheckDigest("TIGER", a));
  // The trailing blank counts: a password is compared whole and not trimmed.
  EXPECT_FALSE(CheckDigest("TIGER ", a));
  EXPECT_FALSE(CheckDigest("TIGER", ""));
  // Checks in a row, as a program logging in again makes them: a match is remembered, and
  // what differs from it in password or digest is checked in full.
  struct Check {
    const char* password;
    const std::string* digest;
    bool match;
  } const checks[] = {{"TIGER", &a, true},  {"TIGER", &a, true},   {"TIGEr", &a, false},
                      {"", &a, false},      {"TIGER", &b, true},   {"TIGER", &a, true},
                      {"TIGER ", &b, false}, {"TIGER", &b, true}};
  for (const Check& c : checks)
    EXPECT_EQ(CheckDigest(c.password, *c.digest), c.match)
        << c.password << (c.digest == &a ? " against a" : " against b");
  const std::string other = MakeDigest("LION");
  EXPECT_TRUE(CheckDigest("LION", other));
  // The digest is the one just remembered for LION, but the password differs, so the quick
  // comparison must not answer yes.
  EXPECT_FALSE(CheckDigest("TIGER", other));
  // The reverse: the remembered password against another digest.
  EXPECT_FALSE(CheckDigest("LION", a));
}

// Gives each test its own directory with a new database, whose table emp holds one row. The tests
// read that row to see whether a refused statement changed anything.
class SimSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vtrsim_engine_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    Error err;
    // true allows the file to be created; with false a missing file is an error, as the last test
    // shows.
    s_ = Session::Open(dir_ + "/main.db", true, err);
    ASSERT_TRUE(s_) << err.message;
    ASSERT_TRUE(s_->Exec("CREATE TABLE emp (n INTEGER)", err));
    ASSERT_TRUE(s_->Exec("INSERT INTO emp VALUES (1)", err));
  }
  void TearDown() override {
    // Closes the session first, so the database is no longer open when its directory is removed.
    s_.reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Runs sql the way a client's statement goes, with the third argument of Prepare set to true,
  // and returns the error of whichever step failed. A kind of None means that both steps passed.
  Error Client(const std::string& sql) {
    Statement st;
    Error err;
    if (st.Prepare(*s_, sql, true, err)) st.Run(err);
    return err;
  }
  std::string dir_;
  std::unique_ptr<Session> s_;
};

TEST_F(SimSession, ClientStatementsCannotReachFilesOrTheConnection) {
  struct Case { std::string sql; ErrorKind kind; } cases[] = {
      {"ATTACH 'file:" + dir_ + "/x.db?mode=rwc' AS x", ErrorKind::Denied},
      {"VACUUM INTO '" + dir_ + "/y.db'", ErrorKind::Denied},
      {"/* c */ vacuum", ErrorKind::Denied},
      {"PRAGMA writable_schema = 1", ErrorKind::Denied},
      {"SELECT load_extension('/tmp/x')", ErrorKind::Denied},
      {"SELECT fts3_tokenizer('x')", ErrorKind::Denied},
      {"CREATE VIRTUAL TABLE v USING fts5(a)", ErrorKind::Denied},
      {"BEGIN", ErrorKind::Denied},
      {"SAVEPOINT a", ErrorKind::Denied},
      {"CREATE TEMP TABLE t (a)", ErrorKind::Denied},
      {"CREATE TRIGGER tr AFTER INSERT ON emp BEGIN DELETE FROM emp; END", ErrorKind::Denied},
      {"SELECT 1; DELETE FROM emp", ErrorKind::Tail},
      {"SELECT 1;", ErrorKind::None},  // SQLite takes its own terminator; faces decide
      {"SELECT 1 -- fine\n", ErrorKind::None},
      {"PRAGMA quick_check", ErrorKind::Denied},
      {"PRAGMA quick_check(_sa_users)", ErrorKind::Denied},
  };
  // The kind tells a forbidden statement (Denied) from a second statement after the first (Tail).
  for (const auto& c : cases) EXPECT_EQ(Client(c.sql).kind, c.kind) << c.sql;
  // The error alone would not show that nothing happened first, so the test also looks for the
  // files that ATTACH and VACUUM INTO name.
  EXPECT_NE(access((dir_ + "/x.db").c_str(), F_OK), 0);
  EXPECT_NE(access((dir_ + "/y.db").c_str(), F_OK), 0);
  Rows rows;
  Error err;
  ASSERT_TRUE(s_->Query("SELECT count(*) FROM emp", {}, rows, err));
  // The row is still there, so neither the DELETE behind "SELECT 1;" nor the one in the trigger
  // has run.
  EXPECT_EQ(rows[0][0].i, 1);
}

// A column added with a CHECK or NOT NULL: SQLite reads the table's rows against it (its
// quick_check of that table), and one that fails it leaves the table as it was. The faces that
// take ALTER TABLE have SUBSTR, which SQLite's rewrite of the table's definition calls.
TEST_F(SimSession, AColumnAddedWithACheckIsCheckedAgainstTheRows) {
  // Has to come before the ALTER TABLE statements, which go through Client and its rules for
  // functions.
  s_->AllowFunction("SUBSTR");
  // The existing row gets NULL in c, and a CHECK whose result is NULL passes in SQL.
  EXPECT_EQ(Client("ALTER TABLE emp ADD COLUMN c INTEGER CHECK (c > 0)").kind, ErrorKind::None);
  // Here the default gives the existing row a 0, which fails d < 0, so the column is refused.
  EXPECT_NE(Client("ALTER TABLE emp ADD COLUMN d INTEGER DEFAULT 0 CHECK (d < 0)").kind, ErrorKind::None);
  // NOT NULL needs the default, since the row already in the table has to get a value.
  EXPECT_EQ(Client("ALTER TABLE emp ADD COLUMN e INTEGER NOT NULL DEFAULT 1").kind, ErrorKind::None);
  Rows rows;
  Error err;
  ASSERT_TRUE(s_->Query("SELECT count(*) FROM pragma_table_info('emp')", {}, rows, err)) << err.message;
  EXPECT_EQ(rows[0][0].i, 3);  // n, c and e
}

TEST_F(SimSession, SecondWriterIsBusyAfterTheBusyTime) {
  // Keeps the wait of the second writer short. The call names no session, so the value is put back
  // to 0 at the end.
  SetBusyTimeoutForTests(100);
  Error err;
  // A second connection to the same file, opened with false because the file exists already.
  auto other = Session::Open(dir_ + "/main.db", false, err);
  ASSERT_TRUE(other) << err.message;
  ASSERT_TRUE(s_->BeginWrite(err));
  // The first session holds the write lock from BeginWrite until its Commit, so this one waits out
  // the busy time and fails.
  EXPECT_FALSE(other->BeginWrite(err));
  EXPECT_EQ(err.kind, ErrorKind::Busy);
  ASSERT_TRUE(s_->Commit(err));
  // The same session succeeds once the lock is free, so the failed attempt has not left it
  // unusable.
  EXPECT_TRUE(other->BeginWrite(err)) << err.message;
  ASSERT_TRUE(other->Rollback(err));
  SetBusyTimeoutForTests(0);
}

TEST_F(SimSession, ResultsAreMaterialisedAndBounded) {
  Statement st;
  Error err;
  ASSERT_TRUE(st.Prepare(*s_, "SELECT n, zeroblob(1000) FROM emp", false, err));
  // The single row carries a blob of 1000 bytes, twice the limit of 500, so the run fails instead
  // of returning part of the result.
  EXPECT_FALSE(st.Run(err, 500));
  EXPECT_EQ(err.kind, ErrorKind::NoMemory);
  // The same prepared statement runs again without that limit, so it can be used after a failure.
  ASSERT_TRUE(st.Run(err));
  EXPECT_EQ(st.rows().size(), 1u);
}

TEST(SimDecimal, StoredTextsKeepEveryDigitOrAreRefused) {
  // p and s are the column's precision and scale, and at most p - s digits may stand before the
  // point. The two long integers sit on either side of that limit for (31,2): 29 digits fit and 30
  // do not.
  struct Case { const char* in; int p, s; DecimalFit fit; const char* out; } cases[] = {
      {"12345678901234567.89", 20, 2, DecimalFit::Fits, "12345678901234567.89"},
      {" -1234567890123456789012345678901234567890.1234567890 ", 50, 10, DecimalFit::Fits,
       "-1234567890123456789012345678901234567890.1234567890"},
      {"12.345", 12, 2, DecimalFit::Fits, "12.35"},       // half away from zero
      {"-0.004", 5, 2, DecimalFit::Fits, "0.00"},         // no negative zero
      {"1.5e3", 6, 2, DecimalFit::Fits, "1500.00"},
      {"99999.995", 7, 2, DecimalFit::TooWide, "100000.00"},  // rounds past the precision
      {"12345678901234567890123456789", 31, 2, DecimalFit::Fits, "12345678901234567890123456789.00"},
      {"123456789012345678901234567890", 31, 2, DecimalFit::TooWide, "123456789012345678901234567890.00"},
      {"12abc", 10, 2, DecimalFit::NotANumber, ""},
      {"", 10, 2, DecimalFit::NotANumber, ""},
      {"0.5", 2, 2, DecimalFit::Fits, "0.50"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(StoredDecimal(c.in, c.p, c.s, out), c.fit) << c.in;
    // A text that is no number leaves out untouched, so there is nothing to compare. A TooWide one
    // is compared, because its rounded text is written all the same.
    if (c.fit != DecimalFit::NotANumber) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST_F(SimSession, ExactDecimalColumnsCompareAndSortAsNumbers) {
  Error err;
  ASSERT_TRUE(s_->Exec("CREATE TABLE d (k INTEGER, n " + ExactDecimalColumn(20, 2) + ")", err)) << err.message;
  // Rows 1 and 4 differ in their 19th digit, which a double cannot hold, so they would be equal as
  // doubles.
  ASSERT_TRUE(s_->Exec("INSERT INTO d VALUES (1, '12345678901234567.89'), (2, '9.50'), (3, '-10.00'), "
                       "(4, '12345678901234567.88'), (5, '10.00')", err)) << err.message;
  Rows rows;
  ASSERT_TRUE(s_->Query("SELECT group_concat(k, ',') FROM (SELECT k FROM d ORDER BY n)", {}, rows, err));
  // That is -10, 9.5, 10 and then the two long values. In byte order "9.50" would come last, after
  // every text that starts with 1.
  EXPECT_EQ(rows[0][0].s, "3,2,5,4,1");
  // Each condition takes exactly one parameter, so those that need none for n carry a "k > ?" that
  // all rows pass. The bound 9.5 becomes the text "9.5" through the column's affinity and still
  // equals the stored "9.50".
  struct Case { const char* where; Value v; const char* keys; } cases[] = {
      {"n = ?", Value::Text("12345678901234567.89"), "1"},
      {"n = ?", Value::Real(9.5), "2"},
      {"n = ?", Value::Text("9.5"), "2"},
      {"n > ?", Value::Int(9), "1,2,4,5"},
      {"n < 0 AND k > ?", Value::Int(0), "3"},
      {"n = (SELECT max(n) FROM d) AND k > ?", Value::Int(0), "1"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(s_->Query(std::string("SELECT group_concat(k, ',') FROM (SELECT k FROM d WHERE ") + c.where +
                              " ORDER BY k)", {c.v}, rows, err)) << err.message;
    EXPECT_EQ(rows[0][0].s, c.keys) << c.where;
  }
}

// A marker that is the whole value written into an exact column is wrapped, in each write form;
// a marker in an expression, in a WHERE or into another column is not.
TEST_F(SimSession, MarkersWrittenIntoExactColumnsAreWrapped) {
  Error err;
  // n is exact through its collation and t through its declared type, so both ways of recognising
  // a column are covered. k and r are the columns whose markers must stay bare.
  ASSERT_TRUE(s_->Exec("CREATE TABLE d (k INTEGER PRIMARY KEY, r REAL, n " + ExactDecimalColumn(25, 0) +
                           ", t NUMBER TEXT(30,6))", err)) << err.message;
  const std::string w = std::string(kExactReal) + "(";
  // An empty wrapped text means that the statement has nothing to wrap. The first case has no
  // column list, so its markers find their columns by the table's order k, r, n, t.
  struct Case { const char* sql; std::string wrapped; } cases[] = {
      {"INSERT INTO d VALUES (?, ?, ?, ?)", "INSERT INTO d VALUES (?, ?, " + w + "?), " + w + "?))"},
      {"insert into main.D (N, k) values (?1, ?2), (:v, 3)",
       "insert into main.D (N, k) values (" + w + "?1), ?2), (" + w + ":v), 3)"},
      {"INSERT OR REPLACE INTO d AS x (k, t) SELECT ?, ? UNION ALL SELECT 2, ? FROM d WHERE n = ?",
       "INSERT OR REPLACE INTO d AS x (k, t) SELECT ?, " + w + "?) UNION ALL SELECT 2, " + w + "?) FROM d WHERE n = ?"},
      {"WITH c(v) AS (SELECT ?) INSERT INTO d (k, n) SELECT v, ? FROM c",
       "WITH c(v) AS (SELECT ?) INSERT INTO d (k, n) SELECT v, " + w + "?) FROM c"},
      {"UPDATE d SET r = ?, n = ?, \"t\" = ? WHERE n = ?",
       "UPDATE d SET r = ?, n = " + w + "?), \"t\" = " + w + "?) WHERE n = ?"},
      {"UPDATE OR IGNORE d SET (k, n) = (?, ?)", "UPDATE OR IGNORE d SET (k, n) = (?, " + w + "?))"},
      {"INSERT INTO d (k, n) VALUES (1, ?) ON CONFLICT (k) DO UPDATE SET n = ?, r = ?",
       "INSERT INTO d (k, n) VALUES (1, " + w + "?)) ON CONFLICT (k) DO UPDATE SET n = " + w + "?), r = ?"},
      {"INSERT INTO d (k, n) VALUES (?, ? + 1)", ""},
      {"INSERT INTO d (k, r) VALUES (?, ?)", ""},
      {"UPDATE d SET n = n + ? WHERE k = ?", ""},
      {"SELECT ? FROM d", ""},
      {"DELETE FROM d WHERE n = ?", ""},
      {"INSERT INTO nosuch VALUES (?)", ""},
      {"INSERT INTO d DEFAULT VALUES", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WrapExactMarkers(s_->db(), c.sql), c.wrapped) << c.sql;
    Statement st;
    // Each statement must also prepare against the real table, which shows that the cases are
    // valid SQL. The one that names nosuch is excepted, as its table does not exist.
    EXPECT_TRUE(st.Prepare(*s_, c.sql, true, err) || std::string(c.sql).find("nosuch") != std::string::npos)
        << c.sql << ": " << err.message;
  }
}

// A double bound into an exact column is stored as the shortest text that reads back as the
// same double (every one of up to 17 digits); any other value or column keeps SQLite's rules.
TEST_F(SimSession, BoundDoublesKeepEveryDigitInExactColumns) {
  Error err;
  // The scale of 0 has no effect here: no trigger rounds the values in this table, so the
  // fractions stay and show the text exactly as it was written.
  ASSERT_TRUE(s_->Exec("CREATE TABLE d (k INTEGER, r REAL, n " + ExactDecimalColumn(38, 0) + ")", err))
      << err.message;
  struct Case { const char* sql; Value v; const char* stored; const char* type; } cases[] = {
      {"INSERT INTO d (k, n) VALUES (1, ?)", Value::Real(6589497815132731.0), "6589497815132731", "text"},
      {"INSERT INTO d VALUES (2, NULL, ?)", Value::Real(1234567890.123456), "1234567890.123456", "text"},
      {"INSERT INTO d (k, n) SELECT 3, ?", Value::Real(12345678901234568.0), "12345678901234568", "text"},
      {"INSERT INTO d (k, n) VALUES (3, ?)", Value::Real(-1.5e-7), "-1.5e-07", "text"},
      {"INSERT INTO d (k, n) VALUES (4, ?)", Value::Int(1234567890123456789), "1234567890123456789", "text"},
      {"INSERT INTO d (k, n) VALUES (5, ?)", Value::Text("0.10"), "0.10", "text"},
      {"INSERT INTO d (k, n) VALUES (6, ? + 0)", Value::Real(6589497815132731.0), "6.58949781513273e+15", "text"},
      {"INSERT INTO d (k, r) VALUES (7, ?)", Value::Real(6589497815132731.0), "6.589497815132731e+15", "real"},
      {"INSERT INTO d (k, n) VALUES (8, ?)", Value::Null(), nullptr, "null"},
  };
  for (const auto& c : cases) {
    // Leaves a single row per case, so the query below needs no WHERE.
    ASSERT_TRUE(s_->Exec("DELETE FROM d", err));
    ASSERT_TRUE(s_->Exec(c.sql, {c.v}, err)) << c.sql << ": " << err.message;
    Rows rows;
    // Each case fills either n or r, and coalesce picks that one for its type. 17 significant
    // digits are enough to read a double back exactly, and the "!" lets SQLite's printf write more
    // than 16.
    ASSERT_TRUE(s_->Query("SELECT typeof(coalesce(n, r)), printf('%!.17g', r), n FROM d", {}, rows, err));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].s, c.type) << c.sql;
    if (c.stored && std::string(c.type) == "text") EXPECT_EQ(rows[0][2].s, c.stored) << c.sql;
    // A REAL is compared as a number, since its printed text may differ in form from the one in
    // the table of cases.
    if (std::string(c.type) == "real") EXPECT_EQ(std::strtod(rows[0][1].s.c_str(), nullptr), c.v.r) << c.sql;
  }
  // Seeded doubles of every magnitude: the stored text reads back as the double bound.
  ASSERT_TRUE(s_->Exec("DELETE FROM d", err));
  // A fixed seed makes a failure repeat with the same values.
  std::mt19937_64 gen(91);
  for (int k = 0; k < 200; ++k) {
    double x = 0;
    do {
      // Random bits reach the whole range of exponents, the smallest and the largest included.
      // Infinities and NaN turn up as well, and the loop draws again for them.
      uint64_t bits = gen();
      std::memcpy(&x, &bits, sizeof x);
    } while (!std::isfinite(x));
    // Every second value is an integer instead: the shift leaves 53 bits, which a double holds
    // exactly, and ldexp multiplies them by 2^0 to 2^19.
    if (k % 2) x = std::ldexp(static_cast<double>(gen() >> 11), static_cast<int>(gen() % 20));  // 16, 17 digits
    // In the first round the UPDATE finds no row and the INSERT adds one. Later the UPDATE writes
    // and the INSERT adds nothing, so both forms of writing are tried.
    ASSERT_TRUE(s_->Exec("UPDATE d SET n = ?", {Value::Real(x)}, err) && s_->Exec("INSERT INTO d (n) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM d)", {Value::Real(x)}, err)) << err.message;
    Rows rows;
    ASSERT_TRUE(s_->Query("SELECT n FROM d", {}, rows, err));
    ASSERT_EQ(rows.size(), 1u);
    // to_chars writes no terminator, so one byte is held back for it.
    char shortest[64];
    *std::to_chars(shortest, shortest + sizeof shortest - 1, x).ptr = '\0';
    EXPECT_EQ(rows[0][0].s, shortest);
    // Checked apart from the spelling: the text must also read back as exactly the double that was
    // bound.
    EXPECT_EQ(std::strtod(rows[0][0].s.c_str(), nullptr), x) << rows[0][0].s;
  }
}

TEST_F(SimSession, MissingFilesAreNotCreatedOnOpen) {
  Error err;
  EXPECT_FALSE(Session::Open(dir_ + "/none.db", false, err));
  EXPECT_EQ(err.kind, ErrorKind::NoDatabase);
  // The failed open must not leave an empty file behind.
  EXPECT_NE(access((dir_ + "/none.db").c_str(), F_OK), 0);
  // The link points at a database that opens under its own name, so the refusal is due to the link
  // itself.
  ASSERT_EQ(symlink((dir_ + "/main.db").c_str(), (dir_ + "/link.db").c_str()), 0);
  EXPECT_FALSE(Session::Open(dir_ + "/link.db", false, err));
}

}  // namespace
}  // namespace vtr::sim
