// tsql_test.cpp - the T-SQL core layer by layer: batches to statements, statements to SQLite
// text, the syntax errors that refuse a whole batch, and the exact value codecs (the direct
// paths of values already in their native form give what the general conversions give).
#include "tds/tsql.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/like.h"
#include "tds/tds_values.h"

namespace {

using namespace vtr::sim;
using namespace vtr::sim::tds;

std::vector<std::string> Sql(const std::string& batch, bool qi = false) {
  std::vector<Piece> pieces;
  TsqlError err;
  std::vector<std::string> out;
  if (!SplitBatch(batch, qi, pieces, err)) return {"error " + std::to_string(err.number)};
  for (const auto& p : pieces) {
    std::string sql;
    if (p.kind == Kind::Begin || p.kind == Kind::Commit || p.kind == Kind::Rollback ||
        p.kind == Kind::Save || p.kind == Kind::Set || p.kind == Kind::Use ||
        p.kind == Kind::Exec || p.kind == Kind::Print || p.kind == Kind::Grant ||
        p.kind == Kind::Revoke) {
      out.push_back("<" + std::string(batch.substr(p.begin, p.end - p.begin)) + ">");
      continue;
    }
    // Columns hired and seen are a datetime and a smalldatetime in every table of the cases,
    // and sal is a money column.
    const DateColumns dates = {{"HIRED", "DATETIME"}, {"SEEN", "SMALLDATETIME"}};
    const ScaledColumns scaled = {{"SAL", 4}};
    if (!RewritePiece(p, Dialect{}, {}, sql, err, &scaled, &dates))
      return {"error " + std::to_string(err.number)};
    out.push_back(sql);
  }
  return out;
}

TEST(TsqlBatch, SplitsAndRewritesEachStatement) {
  struct Case {
    const char* batch;
    std::vector<std::string> sql;
    bool quotedIdentifier = false;
  };
  const std::string ci = std::string(" COLLATE ") + kRtrimNocase;
  const Case cases[] = {
      // statements begin at their keywords, with or without ";"
      {"select 1 select 2; select 3", {"select 1", "select 2", "select 3"}},
      {"update t set a = 1 set rowcount 0", {"update t set a = 1", "<set rowcount 0>"}},
      {"insert into t select a from u union select b from v",
       {"insert into t select a from u union select b from v"}},
      {"create view v as select a from t delete from t",
       {"create view v as select a from t", "delete from t"}},
      {"grant select, update on t to bob select 1",
       {"<grant select, update on t to bob>", "select 1"}},
      {"begin tran commit transaction rollback work save tran s",
       {"<begin tran>", "<commit transaction>", "<rollback work>", "<save tran s>"}},
      {"p 1, 'x' exec q", {"<p 1, 'x'>", "<exec q>"}},  // a batch may begin with a bare call
      // names, strings and literals
      {"select [a b], [x]]y] from [t]", {"select \"a b\" , \"x]y\" from \"t\""}},
      {"select \"it's\"", {"select 'it''s'"}},
      {"select \"a\" from t", {"select \"a\" from t"}, true},
      {"select 0x1f, 0xabc", {"select X'1f' , X'0abc'"}},
      {"/* a /* nested */ comment */ select 1 -- tail", {"select 1"}},
      // "+" becomes the core's SA_PLUS over its whole operands
      {"select a + b * c + 'x' from t", {"select SA_PLUS( SA_PLUS( a , b * c) , 'x') from t"}},
      {"select f(a) + (b - c) from t", {"select SA_PLUS( f ( a ) , ( b - c )) from t"}},
      {"select +1, -a + 2", {"select + 1 , SA_PLUS( - a , 2)"}},
      // comparisons ignore trailing blanks and case
      {"select a from t where b = 'x' and c <> d",
       {"select a from t where b = 'x'" + ci + " and c <> d" + ci}},
      // an assigned value is no comparison; a comparison inside SET's value still is
      {"update t set a = 'x', b = case when c = 'y' then 1 end where d = 'z'",
       {"update t set a = 'x' , b = case when c = 'y'" + ci + " then 1 end where d = 'z'" +
        ci}},
      {"select a from t where c = case when b = 'x' then 'y' end",
       {"select a from t where c = case when b = 'x'" + ci + " then 'y' end"}},
      // a string or parameter compared with a datetime column is read as a value of its type
      {"select a from t where hired = '1980-12-17' or hired <> '1980/12/17T10:00'",
       {"select a from t where hired = '1980-12-17 00:00:00.000' or hired <> '1980-12-17 "
        "10:00:00.000'"}},
      {"select a from t where '1980-12-17 10:00:00.0015' < e.hired and seen >= '2000-01-01 "
       "10:00:31'",
       {"select a from t where '1980-12-17 10:00:00.000' < e . hired and seen >= '2000-01-01 "
        "10:01:00'"}},
      {"select a from t where hired between '1980-12-17' and '1981-01-01' and seen not in "
       "('2000-01-01', x, @p)",
       {"select a from t where hired between '1980-12-17 00:00:00.000' and '1981-01-01 "
        "00:00:00.000' and seen not in ( '2000-01-01 00:00:00' , x , SA_CONVERT('SMALLDATETIME', "
        "@p) )"}},
      {"select a from t where hired = @d or hired = 'soon'",
       {"select a from t where hired = SA_CONVERT('DATETIME', @d) or hired = "
        "SA_CONVERT('DATETIME', 'soon')"}},
      // not when the column is part of an expression, or the string is
      {"select a from t where hired + 1 = '1980-12-17' or hired = '1980-12-17' + b",
       {"select a from t where SA_PLUS( hired , 1) = '1980-12-17'" + ci +
        " or hired = SA_PLUS( '1980-12-17' , b)"}},
      // a statement that reads a money column does "-" and "*" exactly, decimals and sums too
      {"select sal * 2 - 1.5, sum(sal), a - b * c / d from t where sal > 0.25",
       {"select SA_CALC( SA_CALC( SA_UNSCALE( sal, 4) , 2, '*') , SA_UNSCALE(15, 1), '-') , "
        "SA_UNSCALE( SUM ( sal ) , 4) , SA_CALC( a , SA_CALC( b , c, '*') / d, '-') from t where "
        "SA_UNSCALE( sal, 4) > SA_UNSCALE(25, 2)" +
        ci}},
      {"select a - b * c, 1.5 from t", {"select a - b * c , 1.5 from t"}},
      // a table or an alias named as a money column is no column
      {"select x as sal from sal where sal > 1", {"select x as sal from sal where "
        "SA_UNSCALE( sal, 4) > 1" + ci}},
      {"select a from t, sal s where s.sal = 2", {"select a from t , sal s where "
        "SA_UNSCALE( s . sal, 4) = 2" + ci}},
      {"select a from t sal where a = 3", {"select a from t sal where a = 3" + ci}},
      {"select -sal * 2, 3 - -0.5 from t", {"select SA_CALC( SA_CALC( 0 , SA_UNSCALE( sal, 4), '-') , 2, "
        "'*') , SA_CALC( 3 , SA_CALC( 0 , SA_UNSCALE(5, 1), '-'), '-') from t"}},
      // functions and globals
      {"select getdate(), @@trancount, datepart(mm, d), convert(varchar(5), x), isnull(a, 1)",
       {"select SA_GETDATE ( ) , SA_GLOBAL('TRANCOUNT') , SA_DATEPART('MM' , d ) , "
        "SA_CONVERT('VARCHAR(5)' , "
        "x ) , IFNULL ( a , 1 )"}},
      // DDL types and their checks
      {"create table t (a tinyint, b char(2) not null)",
       {"create table t ( \"a\" TINYINT NOT NULL CONSTRAINT \"TDS_220\" CHECK (typeof(\"a\") IN "
        "('integer', "
        "'null') AND \"a\" BETWEEN 0 AND 255), \"b\" CHAR(2) not null CONSTRAINT \"TDS_8152\" "
        "CHECK "
        "(typeof(\"b\") IN ('text', 'null') AND length(\"b\") <= 2) )"}},
      // a DEFAULT NULL says neither NULL nor NOT NULL: the server's default NOT NULL holds
      {"create table t (a int default null)",
       {"create table t ( \"a\" INT default null NOT NULL CONSTRAINT \"TDS_8115\" CHECK "
        "(typeof(\"a\") IN ('integer', 'null') AND \"a\" BETWEEN -2147483648 AND 2147483647) )"}},
      // MIN and MAX of a money column read its stored form: they have its type
      {"select max(sal), min(t.sal) low, max(sal) + 1 from t",
       {"select max ( sal ) , min ( t . sal ) low , SA_PLUS( max ( SA_UNSCALE( sal, 4) ) , 1) "
        "from t"}},
      {"create clustered index i on t (a) drop index t.i",
       {"create index i on t ( a )", "drop index i"}},
      {"truncate table t", {"DELETE FROM t"}},
      // refused whole
      {"select 1 select (2", {"error 102"}},
      {"select 1 select 'x", {"error 105"}},
      {"select 1 /* x", {"error 113"}},
      {"select 1 declare @x int", {"error 156"}},
      {"select 1 select ?", {"error 102"}},
      {"select 1 select a into t2 from t", {"error 156"}},
      {"select 1 from t where", {"error 102"}},  // SQLite's own parser judges the rest
      {"create table t (a widget)", {"error 2715"}},
      {"create table t (a int identity)", {"error 156"}},
      {"select 1 attach 'x' as y", {"error 102"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sql(c.batch, c.quotedIdentifier), c.sql) << c.batch;
}

TEST(TsqlBatch, TypedWrapsOfInsertAndUpdateValues) {
  struct Case {
    const char* stmt;
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> values;  // each item's tokens as written
  };
  const Case cases[] = {
      {"insert into t values (1, 'a', f(2, 3))", "t", {}, {"1", "'a'", "f(2,3)"}},
      {"insert into dbo.t (a, [b c]) values (-1, NULL), (2, 3)",
       "t",
       {"a", "b c"},
       {"-1", "NULL", "2", "3"}},
      {"update t set a = a + 1, b = 'x' where c = 2", "t", {}, {"a+1", "'x'"}},
      {"insert into t (a, b) select x + 1, f(y, z) from u union select 1, 2",
       "t",
       {"a", "b"},
       {"x+1", "f(y,z)"}},
  };
  for (const auto& c : cases) {
    std::vector<Piece> ps;
    TsqlError err;
    ASSERT_TRUE(SplitBatch(c.stmt, false, ps, err)) << c.stmt;
    Targets tg;
    ASSERT_TRUE(FindTargets(ps[0], tg)) << c.stmt;
    EXPECT_EQ(tg.table, c.table) << c.stmt;
    EXPECT_EQ(tg.columns, c.columns) << c.stmt;
    std::vector<std::string> values;
    for (const auto& it : tg.items) {
      std::string v;
      for (size_t k = it.first; k <= it.last; ++k) v += std::string(ps[0].toks[k].text);
      values.push_back(v);
    }
    EXPECT_EQ(values, c.values) << c.stmt;
  }
  // A wrapped number goes in as its text, so that no double stands between it and the store.
  std::vector<Piece> ps;
  TsqlError err;
  ASSERT_TRUE(SplitBatch("insert into t values (922337203685477.5807, -1)", false, ps, err));
  Targets tg;
  ASSERT_TRUE(FindTargets(ps[0], tg));
  std::vector<Wrap> wraps;
  for (const auto& it : tg.items) wraps.push_back({it.first, it.last, "MONEY"});
  std::string sql;
  ASSERT_TRUE(RewritePiece(ps[0], Dialect{}, wraps, sql, err));
  EXPECT_EQ(sql,
            "insert into t values ( SA_STORE('MONEY', '922337203685477.5807') , SA_STORE('MONEY', "
            "'-1') )");
}

TEST(TdsValues, CodecsAreExactAndRangeChecked) {
  struct Case {
    const char* decl;
    Value in;
    int rc;            // StoreValue's answer
    const char* text;  // the native value shown as text, when stored
  };
  const Case cases[] = {
      {"MONEY", Value::Text("-922337203685477.5808"), 0, "-922337203685477.5808"},
      {"MONEY", Value::Text("922337203685477.58075"), 8115, nullptr},  // rounds past the top
      {"MONEY", Value::Real(0.1), 0, "0.1000"},
      {"SMALLMONEY", Value::Text("-214748.3648"), 0, "-214748.3648"},
      {"SMALLMONEY", Value::Text("-214748.3649"), 8115, nullptr},
      {"NUMERIC(38,10)", Value::Text("-9999999999999999999999999999.9999999999"), 0,
       "-9999999999999999999999999999.9999999999"},
      {"NUMERIC(5,2)", Value::Text("1e2"), 0, "100.00"},
      {"NUMERIC(5,2)", Value::Text("abc"), 8114, nullptr},
      {"DECIMAL(18,0)", Value::Int(999999999999999999), 0, "999999999999999999"},
      {"DECIMAL(18,0)", Value::Text("1000000000000000000"), 8115, nullptr},
      {"DATETIME", Value::Text("1753-01-01"), 0, "1753-01-01 00:00:00.000"},
      {"DATETIME", Value::Text("1752-12-31"), 241, nullptr},
      {"DATETIME", Value::Text("9999-12-31 23:59:59.997"), 0, "9999-12-31 23:59:59.997"},
      {"DATETIME", Value::Text("9999-12-31 23:59:59.999"), 241,
       nullptr},  // rounds past the last day
      {"DATETIME", Value::Text("2000-02-29 12:00:00.333"), 0, "2000-02-29 12:00:00.333"},
      {"DATETIME", Value::Text("1900-02-29"), 241, nullptr},
      {"SMALLDATETIME", Value::Text("2079-06-06 23:59"), 0, "2079-06-06 23:59:00"},
      {"SMALLDATETIME", Value::Text("1899-12-31"), 241, nullptr},
      {"TINYINT", Value::Int(255), 0, "255"},
      {"TINYINT", Value::Real(255.9), 0, "255"},  // conversion to an integer type truncates
      {"SMALLINT", Value::Int(-32769), 220, nullptr},
      {"INT", Value::Real(1e10), 8115, nullptr},
      {"INT", Value::Text(std::string(50, '1')), 8115, nullptr},  // a numeral, too large
      {"INT", Value::Text("12abc"), 8114, nullptr},
      {"BIT", Value::Int(7), 0, "1"},
      {"REAL", Value::Real(1e39), 8115, nullptr},
      {"CHAR(3)", Value::Text("ab"), 0, "ab "},
      {"VARCHAR(3)", Value::Text("abcd"), 8152, nullptr},
      {"BINARY(2)", Value::Text("ab"), 257, nullptr},
  };
  for (const auto& c : cases) {
    TdsType t;
    ASSERT_TRUE(TypeFromDecl(c.decl, t)) << c.decl;
    Value stored;
    EXPECT_EQ(StoreValue(t, c.in, stored), c.rc) << c.decl << " " << c.in.s;
    if (c.rc || !c.text) continue;
    std::string native, text;
    ASSERT_EQ(NativeOf(t, stored, native), 0) << c.decl;
    ASSERT_TRUE(NativeToText(t.code, reinterpret_cast<const uint8_t*>(native.data()), native.size(),
                             t.scale, text));
    EXPECT_EQ(text, c.text) << c.decl;
  }
  // The money layout: the high word signed, the low word unsigned.
  for (int64_t v : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX, int64_t{1} << 32}) {
    EXPECT_EQ(ScaledFromMoney(MoneyFromScaled(v)), v);
  }
  EXPECT_EQ(MoneyFromScaled(-1).high, -1);
  EXPECT_EQ(MoneyFromScaled(-1).low, 0xFFFFFFFFu);
  DateTime8 d;
  ASSERT_TRUE(DateTimeFromText("1900-01-01 00:00:01", d));
  EXPECT_EQ(d.days, 0);
  EXPECT_EQ(d.ticks, 300);
  ASSERT_TRUE(DateTimeFromText("1899-12-31", d));
  EXPECT_EQ(d.days, -1);
}

template <class T>
std::string Raw(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string Shown(int code, const std::string& native) {
  std::string text;
  if (!NativeToText(code, reinterpret_cast<const uint8_t*>(native.data()), native.size(), 0, text))
    return "<no text>";
  return text;
}

// The stored forms of a column's own type go straight to native bytes: every boundary gives
// the bytes, text and refusal that the general checks give.
TEST(TdsValues, StoredFormsOfTheirOwnTypeGiveTheCheckedBytes) {
  struct Case {
    const char* decl;
    Value stored;
    int rc;
    const char* text;
  };
  const Case cases[] = {
      {"TINYINT", Value::Int(0), 0, "0"},
      {"TINYINT", Value::Int(255), 0, "255"},
      {"TINYINT", Value::Int(256), 220, nullptr},
      {"TINYINT", Value::Int(-1), 220, nullptr},
      {"BIT", Value::Int(-3), 0, "1"},
      {"BIT", Value::Int(0), 0, "0"},
      {"SMALLINT", Value::Int(-32768), 0, "-32768"},
      {"SMALLINT", Value::Int(32768), 220, nullptr},
      {"INT", Value::Int(INT32_MIN), 0, "-2147483648"},
      {"INT", Value::Int(int64_t{INT32_MAX} + 1), 8115, nullptr},
      {"DECIMAL(12,2)", Value::Int(0), 0, "0.00"},
      {"DECIMAL(12,2)", Value::Int(-5), 0, "-0.05"},
      {"DECIMAL(12,2)", Value::Int(370037), 0, "3700.37"},
      {"DECIMAL(12,5)", Value::Int(5), 0, "0.00005"},
      {"DECIMAL(12,5)", Value::Int(-123456), 0, "-1.23456"},
      {"NUMERIC(10,0)", Value::Int(-7), 0, "-7"},
      {"NUMERIC(18,0)", Value::Int(999999999999999999), 0, "999999999999999999"},
      {"NUMERIC(18,4)", Value::Int(-999999999999999999), 0, "-99999999999999.9999"},
      {"VARCHAR(3)", Value::Text("abc"), 0, "abc"},
      {"VARCHAR(3)", Value::Text("abcd"), 8152, nullptr},
      {"VARCHAR(3)", Value::Text(""), 0, ""},
      {"TEXT", Value::Text(std::string(5000, 'x')), 0, nullptr},
  };
  for (const auto& c : cases) {
    TdsType t;
    ASSERT_TRUE(TypeFromDecl(c.decl, t)) << c.decl;
    std::string native;
    EXPECT_EQ(NativeOf(t, c.stored, native), c.rc) << c.decl << " " << c.stored.i;
    if (c.rc) continue;
    if (c.text) {
      EXPECT_EQ(Shown(t.code, native), c.text) << c.decl;
    }
    // What the value reads back as is what the general checks store for it.
    Value back, again;
    ASSERT_TRUE(ValueOfNative(t.code, reinterpret_cast<const uint8_t*>(native.data()),
                              native.size(), back))
        << c.decl;
    ASSERT_EQ(StoreValue(t, back, again), 0) << c.decl;
    if (t.code == kText) {
      EXPECT_EQ(native.size(), 5000u);
    }
  }
  // A stored integer past the precision still shows whole (the checks are the store's).
  TdsType n18;
  ASSERT_TRUE(TypeFromDecl("NUMERIC(18,4)", n18));
  for (int64_t v : {INT64_MIN, INT64_MAX}) {
    std::string native;
    ASSERT_EQ(NativeOf(n18, Value::Int(v), native), 0);
    EXPECT_EQ(Shown(kNumeric, native), v < 0 ? "-922337203685477.5808" : "922337203685477.5807");
  }
  // Numerics of every magnitude, across the 19-digit parts of the text.
  for (const char* digits : {"9999999999999999999", "10000000000000000000",
                             "10000000000000000000000000000000000000",
                             "99999999999999999999999999999999999999", "1"}) {
    TdsType t;
    ASSERT_TRUE(TypeFromDecl("NUMERIC(38,0)", t));
    Value stored;
    ASSERT_EQ(StoreValue(t, Value::Text(std::string("-") + digits), stored), 0) << digits;
    std::string native;
    ASSERT_EQ(NativeOf(t, stored, native), 0) << digits;
    EXPECT_EQ(Shown(t.code, native), std::string("-") + digits);
  }
  // Datetimes outside the years a column holds still show as they always did.
  EXPECT_EQ(Shown(kDateTime, Raw(DateTime8{2958464, 0})), "10000-01-01 00:00:00.000");
  EXPECT_EQ(Shown(kDateTime, Raw(DateTime8{-693901, 299})), "0000-03-01 00:00:00.997");
  EXPECT_EQ(Shown(kDateTime, Raw(DateTime8{-693962, -7})), "-001-12-31 00:00:00.000");
  EXPECT_EQ(Shown(kDateTime, Raw(DateTime8{0, 300 * 86400 + 1})), "1900-01-01 00:00:00.003");
  EXPECT_EQ(Shown(kSmallDateTime, Raw(DateTime4{65535, 1439})), "2079-06-06 23:59:00");
}

// The stored forms of a date and time read at their fixed places answer what the general
// reading answers for the same text (blanks around it take the general reading).
TEST(TdsValues, StoredStampsReadAsAnyStampReads) {
  const char* stamps[] = {
      "2001-02-28 13:45:59.997", "2000-02-29 00:00:00.000", "1900-02-29 00:00:00.000",
      "2001-04-31 10:00:00.000", "2001-00-10 10:00:00.000", "2001-13-10 10:00:00.000",
      "2001-01-00 10:00:00.000", "2001-01-10 24:00:00.000", "2001-01-10 23:60:00.000",
      "2001-01-10 23:59:60.000", "1752-12-31 23:59:59.999", "1753-01-01 00:00:00.001",
      "9999-12-31 23:59:59.998", "9999-12-31 23:59:59.999", "2079-06-06 23:59:29",
      "2079-06-06 23:59:30",     "1899-12-31 23:59:59",     "2001-07-04 12:30:00",
      "2001/07/04 12:30:00.500", "2001-07-04T12:30:00.500", "2001-07-04 12:30:00.5x0",
  };
  for (const char* stamp : stamps) {
    const std::string padded = std::string(" ") + stamp + " ";
    DateTime8 fixed{}, general{};
    const bool ok = DateTimeFromText(stamp, fixed);
    EXPECT_EQ(DateTimeFromText(padded, general), ok) << stamp;
    if (ok) {
      EXPECT_EQ(fixed.days, general.days) << stamp;
      EXPECT_EQ(fixed.ticks, general.ticks) << stamp;
    }
    DateTime4 small{}, smallGeneral{};
    const bool smallOk = SmallDateTimeFromText(stamp, small);
    EXPECT_EQ(SmallDateTimeFromText(padded, smallGeneral), smallOk) << stamp;
    if (smallOk) {
      EXPECT_EQ(small.days, smallGeneral.days) << stamp;
      EXPECT_EQ(small.minutes, smallGeneral.minutes) << stamp;
    }
  }
  DateTime8 d;
  ASSERT_TRUE(DateTimeFromText("2001-02-28 13:45:59.997", d));
  EXPECT_EQ(TextFromDateTime(d), "2001-02-28 13:45:59.997");
  EXPECT_FALSE(DateTimeFromText("2001-02-29 00:00:00.000", d));
}

// Native bytes into a native type answer exactly what the trip through a value answers, for
// bytes already in that form and for the ones that are not (short, out of range, denormal).
TEST(TdsValues, NativeToNativeIsTheTripThroughAValue) {
  struct Case {
    int code;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {kInt, Raw(int32_t{INT32_MIN})}, {kInt, Raw(int32_t{7})},      {kInt, "\x01\x02\x03"},
      {kInt, Raw(int64_t{-2})},        {kSmallInt, Raw(int16_t{-1})}, {kSmallInt, "\x05"},
      {kTinyInt, "\xff"},              {kTinyInt, ""},                {kBit, "\x02"},
      {kBit, std::string(1, '\0')},    {kBit, "\x01"},                {kFloat, Raw(-0.0)},
      {kMoney, Raw(MoneyFromScaled(12345))},
  };
  const int32_t day = 300 * 86400;
  for (int32_t days : {-53690, -53691, 0, 37000, 2958463, 2958464}) {
    for (int32_t ticks : {0, 1, 2, 299, day - 1, day, -1})
      cases.push_back({kDateTime, Raw(DateTime8{days, ticks})});
  }
  for (int32_t k = 0; k < 300; ++k) cases.push_back({kDateTime, Raw(DateTime8{1, 3600 * 300 + k})});
  cases.push_back({kDateTime, "\x01\x02"});
  TdsType targets[] = {{kInt, 4},      {kSmallInt, 2}, {kTinyInt, 1},      {kBit, 1},
                       {kDateTime, 8}, {kFloat, 8},    {kSmallDateTime, 4}, {kMoney, 8}};
  for (const auto& c : cases) {
    for (const TdsType& t : targets) {
      const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
      Value v;
      std::string viaValue, direct;
      bool ok = ValueOfNative(c.code, data, c.bytes.size(), v) && NativeOfValue(v, t, viaValue);
      EXPECT_EQ(NativeToNative(c.code, data, c.bytes.size(), t, direct), ok)
          << c.code << " -> " << t.code << " " << Shown(c.code, c.bytes);
      if (ok) {
        EXPECT_EQ(direct, viaValue) << c.code << " -> " << t.code << " " << Shown(c.code, c.bytes);
      }
    }
  }
  std::string out = "x";
  EXPECT_TRUE(NativeToNative(kInt, nullptr, 0, {kInt, 4}, out));
  EXPECT_EQ(out, "");
}

}  // namespace
