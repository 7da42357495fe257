// tsql_escape_test.cpp - Transact-SQL rewriting as tables of ODBC texts -> Transact-SQL
// texts (with class, parameter count, flags and answer), every map row, hostile texts, the
// column completion with its marker offsets, the read-only check and LIKE patterns.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "driver/escape.h"
#include "drivers/tsql/tsql_escape.h"

namespace vtr {
namespace {

// Runs ODBC statement texts through the real rewriter and classifier and compares the results with
// Transact-SQL written out by hand. Most tests go through Translate, which copies the outcome of
// one ESC_Translate call into this struct and releases the driver's record, so a test can compare
// values without owning memory. RunTable adds a check that the recorded marker offsets agree with
// the bytes of the text. The read-only test keeps the StmtText itself, because syb_CheckReadOnly
// reads that record, and the LIKE test calls its function directly. The tests share no mutable
// state and can run in any order.
struct Out {
  ErrorCode rc;
  std::string text;
  // Follows the classifier: 1 for a SELECT, 2 for INSERT, UPDATE or DELETE, 3 for other
  // statements, a procedure call among them.
  int16_t kind;
  // Can be one more than offsets.size(): the result marker of {?= call ...} counts as a parameter
  // but has no byte in the text.
  uint32_t params;
  uint16_t flags;
  // Zero-based byte positions in text, in the order the record holds them; RunTable relies on that
  // order being ascending.
  std::vector<uint32_t> offsets;
};

// Works through c_str(), so an input would end at its first NUL byte. A failed translation is not
// reported here: the caller gets the code in rc and decides what to expect.
Out Translate(const std::string& in) {
  // Value initialisation clears the record, so its pointers and counts start from zero.
  StmtText t{};
  ErrorCode rc = ESC_Translate(&t, in.c_str(), syb_RewriteEscapes, syb_Classify);
  // The initialiser is positional, so it must follow the member order of Out. The null test is
  // needed because constructing a std::string from a null pointer is undefined; a record without
  // text yields an empty string.
  Out o{rc, t.nativeText ? t.nativeText : "", t.kind, t.paramCount, t.flags, {}};
  for (uint32_t k = 0; k < t.markerCount; ++k) o.offsets.push_back(t.markerOffsets[k]);
  // Must come after the text and offsets are copied, since both are read through pointers held by
  // the record.
  ESC_FreeText(&t);
  return o;
}

// A count of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The lookups depend on the sort order, so a row added out of place could make existing names
// impossible to find. The fixed counts also catch a row that was dropped by accident; update them
// together with the map and the tables below.
TEST(TsqlEscapes, MapsAreSortedAndComplete) {
  EXPECT_EQ(kSybScalarFunctions.size(), 68u);
  EXPECT_EQ(kSybConversions.size(), 19u);
  EXPECT_TRUE(ESC_TableSorted(kSybScalarFunctions.data(), kSybScalarFunctions.size()));
  EXPECT_TRUE(ESC_TableSorted(kSybConversions.data(), kSybConversions.size()));
}

// Every function row through a whole statement, each expected text written out (never built
// from the row's own template, so a wrong template fails); a map row without its line here
// fails too.
TEST(TsqlEscapes, EveryScalarFunctionRow) {
  const struct {
    const char* escape;
    const char* call;
  } rows[] = {
      {"{fn abs(x)}", "abs(x)"},
      {"{fn acos(x)}", "acos(x)"},
      {"{fn ascii(x)}", "ascii(x)"},
      {"{fn asin(x)}", "asin(x)"},
      {"{fn atan(x)}", "atan(x)"},
      // atn2: the server has no atan2
      {"{fn atan2(y, x)}", "atn2(y, x)"},
      {"{fn ceiling(x)}", "ceiling(x)"},
      {"{fn char(x)}", "char(x)"},
      {"{fn concat(x, 2)}", "x +  2"},
      {"{fn cos(x)}", "cos(x)"},
      {"{fn cot(x)}", "cot(x)"},
      {"{fn curdate()}", "getdate()"},
      {"{fn curtime()}", "getdate()"},
      // weekday: datename(day, ...) would be the day of the month as a number
      {"{fn dayname(x)}", "datename(weekday,(x))"},
      {"{fn dayofmonth(x)}", "datepart(day,(x))"},
      {"{fn dayofweek(x)}", "datepart(weekday,(x))"},
      {"{fn dayofyear(x)}", "datepart(dayofyear,(x))"},
      {"{fn dbname()}", "db_name()"},
      {"{fn degrees(x)}", "degrees(x)"},
      {"{fn difference(x)}", "difference(x)"},
      {"{fn exp(x)}", "exp(x)"},
      {"{fn floor(x)}", "floor(x)"},
      {"{fn hour(x)}", "datepart(hour,(x))"},
      {"{fn ifnull(x)}", "isnull(x)"},
      {"{fn insert(s, 1, 2, 'x')}", "stuff(s, 1, 2, 'x')"},
      {"{fn lcase(x)}", "lower(x)"},
      // substring: the server has no substrb
      {"{fn left(s, 2)}", "substring(s,1, 2)"},
      {"{fn length(x)}", "char_length(x)"},
      {"{fn locate('b', s)}", "charindex('b', s)"},
      {"{fn log(x)}", "log(x)"},
      {"{fn log10(x)}", "log10(x)"},
      {"{fn ltrim(x)}", "ltrim(x)"},
      {"{fn minute(x)}", "datepart(minute,(x))"},
      {"{fn month(x)}", "datepart(month,(x))"},
      {"{fn monthname(x)}", "datename(month,(x))"},
      {"{fn now()}", "getdate()"},
      {"{fn pi()}", "pi()"},
      {"{fn power(x)}", "power(x)"},
      {"{fn quarter(x)}", "datepart(quarter,(x))"},
      {"{fn radians(x)}", "radians(x)"},
      {"{fn rand(x)}", "rand(x)"},
      {"{fn repeat(x)}", "replicate(x)"},
      {"{fn right(x)}", "right(x)"},
      {"{fn round(x)}", "round(x)"},
      {"{fn rtrim(x)}", "rtrim(x)"},
      {"{fn second(x)}", "datepart(second,(x))"},
      {"{fn sign(x)}", "sign(x)"},
      {"{fn sin(x)}", "sin(x)"},
      {"{fn soundex(x)}", "soundex(x)"},
      {"{fn space(x)}", "space(x)"},
      {"{fn SQLTSIDAY()}", "day"},
      {"{fn SQLTSIFRAC()}", "millisecond"},
      {"{fn SQLTSIHOUR()}", "hour"},
      {"{fn SQLTSIMINUTE()}", "minute"},
      {"{fn SQLTSIMONTH()}", "month"},
      {"{fn SQLTSIQUARTER()}", "quarter"},
      {"{fn SQLTSISECOND()}", "second"},
      {"{fn SQLTSIWEEK()}", "week"},
      {"{fn SQLTSIYEAR()}", "year"},
      {"{fn sqrt(x)}", "sqrt(x)"},
      // substring itself: the server has no substrb
      {"{fn substring(s, 1, 2)}", "substring(s, 1, 2)"},
      {"{fn tan(x)}", "tan(x)"},
      {"{fn timestampadd(SQL_TSI_MONTH, 1, d)}", "dateadd( month , 1, d)"},
      {"{fn timestampdiff(SQL_TSI_MONTH, 1, d)}", "datediff( month , 1, d)"},
      {"{fn ucase(x)}", "upper(x)"},
      {"{fn user()}", "user_name()"},
      {"{fn week(x)}", "datepart(week,(x))"},
      {"{fn year(x)}", "datepart(year,(x))"},
  };
  // Together with the name loop at the end, this ties the table to the map: the counts must agree
  // and each map name must have a line.
  EXPECT_EQ(std::size(rows), kSybScalarFunctions.size());
  for (const auto& row : rows) {
    // The escape is placed between other words so that the blanks around it and the text behind it
    // are compared too.
    const std::string in = std::string("SELECT ") + row.escape + " FROM t";
    Out o = Translate(in);
    EXPECT_EQ(o.rc, ERR_SUCCESS) << in;
    // Two blanks follow SELECT because the rewritten function starts with one of its own, so
    // "SELECT {fn abs(x)}" becomes "SELECT  abs(x)". The comparison is exact, and a change in
    // spacing fails here.
    EXPECT_EQ(o.text, std::string("SELECT  ") + row.call + " FROM t") << in;
  }
  for (const NameMapRow& row : kSybScalarFunctions) {
    // The opening parenthesis is part of the prefix so that one name cannot stand in for a longer
    // one: without it, "{fn log" would also be satisfied by the line for log10, and "{fn atan" by
    // the one for atan2.
    const std::string escape = std::string("{fn ") + row.name + "(";
    bool listed = false;
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    // It is case-sensitive, so a line must spell the function exactly as the map row does, even
    // though the rewriter's lookup folds case.
    for (const auto& r : rows) listed = listed || std::string(r.escape).rfind(escape, 0) == 0;
    EXPECT_TRUE(listed) << row.name;
  }
}

// Every conversion row, the expected texts written out; an empty template writes the value
// alone.
TEST(TsqlEscapes, EveryConversionRow) {
  const struct {
    const char* type;
    const char* converted;
  } rows[] = {
      {"SQL_BIGINT", "f(b, 'x,y')"},
      {"SQL_BINARY", "convert(binary,f(b, 'x,y'))"},
      {"SQL_BIT", "convert(bit,f(b, 'x,y'))"},
      {"SQL_CHAR", "convert(varchar,f(b, 'x,y'))"},
      {"SQL_DATE", "f(b, 'x,y')"},
      {"SQL_DECIMAL", "f(b, 'x,y')"},
      {"SQL_DOUBLE", "convert(float,f(b, 'x,y'))"},
      {"SQL_FLOAT", "convert(float,f(b, 'x,y'))"},
      {"SQL_INTEGER", "convert(int,f(b, 'x,y'))"},
      {"SQL_LONGVARBINARY", "convert(image,f(b, 'x,y'))"},
      {"SQL_LONGVARCHAR", "convert(text,f(b, 'x,y'))"},
      {"SQL_NUMERIC", "f(b, 'x,y')"},
      {"SQL_REAL", "convert(real,f(b, 'x,y'))"},
      {"SQL_SMALLINT", "convert(smallint,f(b, 'x,y'))"},
      {"SQL_TIME", "f(b, 'x,y')"},
      {"SQL_TIMESTAMP", "convert(datetime,f(b, 'x,y'))"},
      {"SQL_TINYINT", "convert(tinyint,f(b, 'x,y'))"},
      {"SQL_VARBINARY", "convert(varbinary,f(b, 'x,y'))"},
      {"SQL_VARCHAR", "convert(varchar,f(b, 'x,y'))"},
  };
  // A new map row needs a line in the table above, or the counts differ.
  EXPECT_EQ(std::size(rows), kSybConversions.size());
  for (const auto& row : rows) {
    const std::string in =
        std::string("SELECT a, {fn CONVERT(f(b, 'x,y'), ") + row.type + ")} c FROM t";
    Out o = Translate(in);
    EXPECT_EQ(o.rc, ERR_SUCCESS) << in;
    // The blank after the comma is the input's own and the second comes from the rewrite. For
    // SQL_BIGINT, whose template is empty, the result is "SELECT a,  f(b, 'x,y') c FROM t".
    EXPECT_EQ(o.text, std::string("SELECT a,  ") + row.converted + " c FROM t") << in;
  }
}

// One text with its expected outcome. When rc is an error the remaining fields are not compared,
// and the rows fill them with an empty text and zeros.
struct Case {
  std::string in;
  ErrorCode rc;
  std::string out;
  int16_t kind;
  // Counts parameters, not marker bytes: "{?= call p(?)}" has 2 although its text holds a single
  // byte 1.
  uint32_t params;
  uint16_t flags;  // besides STMT_MARKERS, which follows params
};

// Uses EXPECT throughout, so one failing row does not hide the rows after it.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Out o = Translate(c.in);
    // The message is cut to 100 characters to keep the output readable if a row holds a very long
    // text.
    EXPECT_EQ(o.rc, c.rc) << c.in.substr(0, 100);
    // After an expected failure there is no result to compare, so the row ends here.
    if (c.rc != ERR_SUCCESS) continue;
    EXPECT_EQ(o.text, c.out) << c.in;
    EXPECT_EQ(o.kind, c.kind) << c.in;
    EXPECT_EQ(o.params, c.params) << c.in;
    // The marker flag is derived from the parameter count instead of being repeated in each row.
    // For "{?= call p(?)}" the row gives STMT_CALL | SYB_RETURNS_VALUE, 4 | 8 = 12, and its 2
    // parameters add STMT_MARKERS, making 14.
    uint16_t flags = c.flags | (c.params != 0 ? STMT_MARKERS : 0);
    EXPECT_EQ(o.flags, flags) << c.in;
    // every byte 1 of the result stands at a recorded offset, and every offset holds one
    size_t k = 0;
    // Walks the text and the offset list side by side; k is the next offset not yet met. One pass
    // is enough only because offsets ascend, so an offset out of order would never be matched and
    // would leave k short.
    for (size_t i = 0; i < o.text.size(); ++i) {
      if (o.text[i] != '\x01') continue;
      bool recorded = k < o.offsets.size() && o.offsets[k] == i;
      // A client may send byte 1 itself, for example inside a literal, and such a byte is copied
      // without being recorded. In the row with '\x01' followed by a marker, the first byte 1
      // passes on this ground and only the second advances k.
      bool client = c.in.find('\x01') != std::string::npos;
      if (recorded) ++k;
      EXPECT_TRUE(recorded || client) << c.in << " at " << i;
    }
    // Catches the opposite error, a recorded offset at which the text holds no marker byte.
    EXPECT_EQ(k, o.offsets.size()) << c.in;
  }
}

// Outer joins show the most rewriting. In "{oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1
// ORDER BY 1" the tables become "a , b", the ON condition moves into a WHERE with "=" turned into
// "*=", and the statement's own condition follows as "AND ( ... )". That parenthesis has to close
// before ORDER BY, and a GROUP BY inside a subquery must not close it early.
TEST(TsqlEscapes, TextTable) {
  // Short names keep the rows readable. A plain {call ...} carries only CALL; the "?=" form
  // carries both.
  const uint16_t CALL = STMT_CALL, RET = SYB_RETURNS_VALUE;
  // Fractions of a second are decimal: ".5" becomes 500 milliseconds, not 5, and ".123456" is cut
  // to 123. Missing parts are filled in, so "7:5" gives '07:05:00' and a timestamp without a time
  // gets midnight. Column completion adds " null" only where a definition says nothing: "not
  // null", IDENTITY, primary key and table constraints stay as they are, and the word goes before
  // a trailing comment, where it still takes effect.
  RunTable({
      // The edge cases: functions, literals, outer joins, calls, column completion.
      {"SELECT {fn UCASE(name)} FROM t", 0, "SELECT  upper(name) FROM t", 1, 0, 0},
      {"SELECT {fn CONCAT(a, b)} FROM t", 0, "SELECT  a +  b FROM t", 1, 0, 0},
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)} FROM t", 0,
       "SELECT  dateadd( day , 1, d) FROM t", 1, 0, 0},
      {"SELECT * FROM t WHERE d = {d '1997-03-05'}", 0,
       "SELECT * FROM t WHERE d = '1997/03/05'", 1, 0, 0},
      {"SELECT {ts '1997-03-05 10:11:12.5'}", 0, "SELECT '1997/03/05 10:11:12:500'", 1, 0, 0},
      {"SELECT {ts '1997-03-05 10:11:12.123456'}, {ts '1997/3/5'}", 0,
       "SELECT '1997/03/05 10:11:12:123', '1997/03/05 00:00:00:000'", 1, 0, 0},
      {"SELECT {t '13:05:09'}, {t '7:5'}, {dt '1997-03-05 01:02:03'}", 0,
       "SELECT '13:05:09', '07:05:00', '1997/03/05 01:02:03:000'", 1, 0, 0},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1 ORDER BY 1", 0,
       "SELECT * FROM a , b WHERE ( a.x  *=  b.y )  AND (  a.z = 1 ) ORDER BY 1", 1, 0, 0},
      {"{call p(1, 'x')}", 0, "p 1, 'x'", 3, 0, CALL},
      {"{?= call p(?)}", 0, "p \x01", 3, 2, CALL | RET},
      {"{call p}", 0, "p", 3, 0, CALL},
      {"CREATE TABLE t (a int, b char(5) not null, c bit)", 0,
       "CREATE TABLE t (a int null, b char(5) not null, c bit)", 3, 0, 0},
      {"SELECT 'a{b}?', \"c?\" FROM t", 0, "SELECT 'a{b}?', \"c?\" FROM t", 1, 0, 0},
      // Two-argument templates split at the first comma outside literals and calls.
      {"SELECT {fn CONCAT('a,b', c)} FROM t", 0, "SELECT  'a,b' +  c FROM t", 1, 0, 0},
      {"SELECT {fn LEFT(f(x, y), 2)} FROM t", 0, "SELECT  substring(f(x, y),1, 2) FROM t", 1, 0,
       0},
      {"SELECT {fn CONCAT({fn UCASE(a)}, ?)} FROM t", 0, "SELECT   upper(a) +  \x01 FROM t", 1, 1,
       0},
      {"SELECT {fn CONCAT(a)} FROM t", ERR_37000, "", 0, 0, 0},
      // Intervals; an unknown interval fails.
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, a, b)} FROM t", 0,
       "SELECT  datediff( millisecond , a, b) FROM t", 1, 0, 0},
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_FORTNIGHT, 1, d)} FROM t", ERR_37000, "", 0, 0, 0},
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY)} FROM t", ERR_37000, "", 0, 0, 0},
      // Unknown functions are refused (not passed to the server); so is CONVERT without a
      // type.
      {"SELECT {fn mystery(x)} FROM t", ERR_37000, "", 0, 0, 0},
      {"SELECT {fn CONVERT(b, )} FROM t", ERR_37000, "", 0, 0, 0},
      {"SELECT {fn CONVERT(b, SQL_NOSUCH)} FROM t", 0, "SELECT  b FROM t", 1, 0, 0},
      // Outer joins: three deep, comparison operators other than "=" kept, a subquery's
      // GROUP BY inside the joined WHERE, right and inner joins.
      {"SELECT * FROM {oj a LEFT OUTER JOIN {oj b LEFT OUTER JOIN {oj c LEFT OUTER JOIN d ON "
       "c.k = d.k} ON b.k = c.k} ON a.x = b.y}",
       0,
       "SELECT * FROM a , b , c , d WHERE ( c.k  *=  d.k ) AND ( b.k  *=  c.k ) AND ( a.x  *=  "
       "b.y ) ",
       1, 0, 0},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x >= b.y AND a.p <> b.q AND a.r != b.s AND "
       "a.t = b.u}",
       0,
       "SELECT * FROM a , b WHERE ( a.x >= b.y AND a.p <> b.q AND a.r != b.s AND a.t  *=  b.u ) ",
       1, 0, 0},
      {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y} WHERE a.z IN (SELECT k FROM u "
       "GROUP BY k) ORDER BY 1",
       0,
       "SELECT * FROM a , b WHERE ( a.x  =*  b.y )  AND (  a.z IN (SELECT k FROM u GROUP BY k) ) "
       "ORDER BY 1",
       1, 0, 0},
      {"SELECT * FROM {oj a INNER JOIN b ON a.x = b.y} WHERE a.xhaving = 1", 0,
       "SELECT * FROM a , b WHERE ( a.x  =  b.y )  AND (  a.xhaving = 1)", 1, 0, 0},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = ?} WHERE c = ?", 0,
       "SELECT * FROM a , b WHERE ( a.x  *=  \x01 )  AND (  c = \x01)", 1, 2, 0},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.k = c.k ON a.x = b.y}", 0,
       "SELECT * FROM a  , b , c WHERE ( b.k  *=  c.k ) AND ( a.x  *=  b.y ) ", 1, 0, 0},
      {"SELECT * FROM {oj a FULL OUTER JOIN b ON a.x = b.y}", ERR_37000, "", 0, 0, 0},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b}", ERR_37000, "", 0, 0, 0},
      // LIKE escape.
      {"SELECT a FROM t WHERE a LIKE 'x\\_%' {escape '\\'}", 0,
       "SELECT a FROM t WHERE a LIKE 'x\\_%'  escape '\\'", 1, 0, 0},
      // The comment form, literals and comments holding what looks like escapes or markers.
      {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x)*)-- FROM t", 0,
       "SELECT  upper(x) FROM t", 1, 0, 0},
      {"SELECT '{', '?', '--', '\x01', ? FROM t", 0, "SELECT '{', '?', '--', '\x01', \x01 FROM t",
       1, 1, 0},
      {"SELECT a -- it's ?\n, ? /* it's ? {fn x} */ FROM t", 0,
       "SELECT a -- it's ?\n, \x01 /* it's ? {fn x} */ FROM t", 1, 1, 0},
      {"SELECT [it's ?], ? FROM t /* a /* nested ? */ ' */", 0,
       "SELECT [it's ?], \x01 FROM t /* a /* nested ? */ ' */", 1, 1, 0},
      // Open escapes, unknown escapes and unterminated literals fail, losing nothing.
      {"SELECT a, {x b} c FROM t", ERR_37000, "", 0, 0, 0},
      {"DELETE FROM t {WHERE a = 1", ERR_37000, "", 0, 0, 0},
      {"SELECT a FROM t WHERE b = 'x", ERR_37000, "", 0, 0, 0},
      {"SELECT a FROM t /* open", ERR_37000, "", 0, 0, 0},
      {"SELECT {} FROM t", ERR_37000, "", 0, 0, 0},
      {"SELECT {d '1997-03-x'}", ERR_37000, "", 0, 0, 0},
      {"SELECT {d '99999999999-01-01'}", ERR_37000, "", 0, 0, 0},
      {"SELECT {call p(1}", ERR_37000, "", 0, 0, 0},
      {"{?= p(?)}", ERR_37000, "", 0, 0, 0},
      // Bytes from 128 stay; control characters outside literals become blanks.
      {"SELECT col\xe2\x82\xac FROM \xc3\xa9t\xc3\xa9\tWHERE\r\nx = 1", 0,
       "SELECT col\xe2\x82\xac FROM \xc3\xa9t\xc3\xa9 WHERE\n\nx = 1", 1, 0, 0},
      // Classes.
      {"(SELECT 1)", 0, "(SELECT 1)", 1, 0, 0},
      {"update t set a = ?", 0, "update t set a = \x01", 2, 1, 0},
      {"INSERT INTO t VALUES ({fn now()})", 0, "INSERT INTO t VALUES ( getdate())", 2, 0, 0},
      {"DELETE FROM t", 0, "DELETE FROM t", 2, 0, 0},
      {"EXEC sp_who", 0, "EXEC sp_who", 3, 0, 0},
      // Column completion: constraints, IDENTITY, literals with commas, ALTER TABLE ADD.
      {"CREATE TABLE t (id int IDENTITY(1,1), a numeric(5, 2), b char(3) default 'x,y', "
       "c int NULL, CONSTRAINT pk PRIMARY KEY (id), CHECK (a > 0), d int primary key)",
       0,
       "CREATE TABLE t (id int IDENTITY(1,1), a numeric(5, 2) null, b char(3) default 'x,y' "
       "null, c int NULL, CONSTRAINT pk PRIMARY KEY (id), CHECK (a > 0), d int primary key)",
       3, 0, 0},
      {"create table [my t] (a int -- first, not a part\n, b varchar(9))", 0,
       "create table [my t] (a int null -- first, not a part\n, b varchar(9) null)", 3, 0, 0},
      {"ALTER TABLE t ADD a int, b int not null", 0, "ALTER TABLE t ADD a int null, b int not null",
       3, 0, 0},
      {"ALTER TABLE t DROP COLUMN a", 0, "ALTER TABLE t DROP COLUMN a", 3, 0, 0},
      {"CREATE TABLE t (a int default ?, b int)", 0,
       "CREATE TABLE t (a int default \x01 null, b int null)", 3, 1, 0},
      {"CREATE TABLE t (n\xc3\xa4me int)", 0, "CREATE TABLE t (n\xc3\xa4me int null)", 3, 0, 0},
      {"CREATE TABLE dbo.[a (b] (c int)", 0, "CREATE TABLE dbo.[a (b] (c int null)", 3, 0, 0},
      {"CREATE TABLE x'(a int)' (c int)", 0, "CREATE TABLE x'(a int)' (c int)", 3, 0, 0},
      {"CREATE TABLE t ([a(b] int, c char(2) default ')')", 0,
       "CREATE TABLE t ([a(b] int null, c char(2) default ')' null)", 3, 0, 0},
      {"CREATE TABLE t (a int", 0, "CREATE TABLE t (a int", 3, 0, 0},
  });
}

// Feeds input that is too deep, too long or never closed. Such texts have to end in an error code,
// not in exhausted stack or silently shortened output.
TEST(TsqlEscapes, HostileTexts) {
  // Balanced and otherwise valid, so the nesting depth alone makes it fail; the 32-level text
  // below has the same shape and must pass.
  const std::string nest40 = "SELECT " + Repeat("{fn abs(", 40) + "1" + Repeat(")}", 40);
  const std::string nest32 = "SELECT " + Repeat("{fn abs(", 32) + "1" + Repeat(")}", 32);
  EXPECT_EQ(Translate(nest40).rc, ERR_37000);
  Out ok = Translate(nest32);
  EXPECT_EQ(ok.rc, ERR_SUCCESS);
  // None of these braces is closed, so both the depth limit and the unfinished escape rule it out.
  EXPECT_EQ(Translate(std::string(100000, '{')).rc, ERR_37000);
  // The same attempt with "--(*", the start of the comment form of an escape.
  EXPECT_EQ(Translate(Repeat("--(*", 30000)).rc, ERR_37000);
  // 65535 markers are fine; 70,000 answer 68, as does a result marker on top of 65535.
  std::string at = "SELECT a FROM t WHERE x IN (?" + Repeat(",?", 65534) + ")";
  // One marker plus 65534 repeats makes 65535, the largest count accepted.
  Out full = Translate(at);
  EXPECT_EQ(full.rc, ERR_SUCCESS);
  EXPECT_EQ(full.params, 65535u);
  // One marker plus 69999 repeats makes 70000.
  EXPECT_EQ(Translate("SELECT a FROM t WHERE x IN (?" + Repeat(",?", 69999) + ")").rc,
            ERR_37000);
  // The text alone holds 65535 markers, which would pass; the "?=" result marker raises the
  // parameter count to 65536. The limit therefore applies to the parameters, not only to the bytes
  // in the text.
  EXPECT_EQ(Translate("{?= call p(?" + Repeat(",?", 65534) + ")}").rc, ERR_37000);
  // A long text of plain bytes comes out as long as it went in.
  std::string big = "SELECT '" + std::string(1 << 20, 'x') + "' FROM t";
  // The literal is 1 << 20, or 1048576, bytes long, so a fixed-size buffer or a length cut
  // anywhere on the way would show in the comparison.
  Out b = Translate(big);
  EXPECT_EQ(b.rc, ERR_SUCCESS);
  EXPECT_EQ(b.text, big);
  // Rebuilt outer joins ask for another pass each; too many fail instead of recursing.
  std::string chain = "SELECT * FROM {oj t0";
  // Writes 39 joins whose conditions come afterwards in reverse order, because the first ON
  // belongs to the innermost join: with two joins it would read "t0 LEFT OUTER JOIN t1 LEFT OUTER
  // JOIN t2 ON t0.k = t2.k ON t0.k = t1.k". TextTable accepts a two-join text of this form, so
  // here the number of passes decides.
  for (int i = 1; i < 40; ++i) chain += " LEFT OUTER JOIN t" + std::to_string(i);
  for (int i = 39; i >= 1; --i) chain += " ON t0.k = t" + std::to_string(i) + ".k";
  chain += "}";
  EXPECT_EQ(Translate(chain).rc, ERR_37000);
}

// The column completion moves the offsets of markers behind it.
TEST(TsqlEscapes, CompletionMovesMarkerOffsets) {
  Out o = Translate("CREATE TABLE t (a int, b int default ?, c char(1) default ?)");
  ASSERT_EQ(o.rc, ERR_SUCCESS);
  // Without this count the loop below would pass on an empty list.
  ASSERT_EQ(o.offsets.size(), 2u);
  for (uint32_t at : o.offsets) EXPECT_EQ(o.text[at], '\x01');
}

// The check runs on the rewritten text, where {call p} is just "p" and no keyword shows that it is
// a call. Transact-SQL needs no semicolon between statements, so "SELECT 1 DELETE FROM t" is
// already two and must be refused, while the second SELECT of a UNION ALL belongs to the same
// query. SELECT ... INTO is refused because it creates a table. Words inside literals and comments
// do not count.
TEST(TsqlEscapes, ReadOnlyCheckOnTheTranslatedText) {
  // Hides the Case of the enclosing namespace within this test; only the input and the answer
  // matter here.
  struct Case {
    const char* in;
    ErrorCode rc;
  };
  const Case cases[] = {
      {"SELECT a FROM t WHERE b = ?", 0},
      {"SELECT a FROM t UNION ALL SELECT b FROM u", 0},
      {"SELECT 'DELETE FROM t' FROM t -- EXEC sp_who", 0},
      {"SELECT {fn UCASE(a)} FROM t", 0},
      {"SELECT 1 DELETE FROM t", ERR_IM916},
      {"SELECT 1 EXEC sp_who", ERR_IM916},
      {"SELECT 1; DROP TABLE t", ERR_IM916},
      {"SELECT a INTO t2 FROM t", ERR_IM916},
      {"SELECT 1 SELECT 2", ERR_IM916},
      {"SELECT 1 WAITFOR DELAY '01:00'", ERR_IM916},
      {"{call p}", ERR_IM916},
      {"UPDATE t SET a = 1", ERR_IM916},
  };
  for (const Case& c : cases) {
    StmtText t{};
    // ASSERT ends the test if the translation fails, so the check below never judges a record
    // without a finished text.
    ASSERT_EQ(ESC_Translate(&t, c.in, syb_RewriteEscapes, syb_Classify), ERR_SUCCESS) << c.in;
    EXPECT_EQ(syb_CheckReadOnly(&t), c.rc) << c.in;
    // Freed only after the check, which reads the record; each round then starts with a new one.
    ESC_FreeText(&t);
  }
}

// The backslashes are doubled for C++: "a\\_b" is the pattern a\_b and becomes a[_]b. Wildcards
// without a backslash stay wildcards, and a lone backslash at the end is kept. Only "[" needs
// brackets, since "]" has no special meaning outside them, so "[x]" becomes "[[]x]".
TEST(TsqlEscapes, LikePatterns) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a\\_b", "a[_]b"}, {"50\\%", "50[%]"},   {"[x]", "[[]x]"},
      {"a_b%", "a_b%"},   {"c:\\\\d", "c:\\d"}, {"end\\", "end\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(syb_LikePattern(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vtr
