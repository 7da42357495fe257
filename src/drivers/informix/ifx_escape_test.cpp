// ifx_escape_test.cpp - the Informix escape rewriter: client texts and the Informix SQL they
// become (literals, functions with their corrected templates, CONVERT, calls, LIKE escapes,
// outer joins joined to the statement's WHERE), marker counts, the classification, and the
// refusal of escapes nested too deep. What the rewritten outer joins return on the stand-in
// is the road tests' (ifx_road_test.cpp, tests/road).
#include <gtest/gtest.h>

#include <string>

#include "drivers/informix/ifx_internal.h"

namespace vtr {
namespace {

// What one translation leaves, held by value: the text is a std::string of its own, so a test can
// still compare it after the StmtText it came from has been freed.
struct Translated {
  ErrorCode rc;
  std::string text;
  uint32_t markers;
  int16_t kind;
  int16_t selectCount;
};

// Runs a client text through the driver's whole translation, SKL_Translate with the Informix
// traits, and not through inf_RewriteEscapes directly, so classification and marker counting are
// tested together with the rewriting. A null nativeText becomes an empty string, which is how a
// refused statement can be compared like the others.
Translated Translate(const std::string& sql) {
  StmtText t{};
  ErrorCode rc = SKL_Translate(inf_Traits(), &t, sql.c_str());
  // Everything is copied here, before ESC_FreeText below releases the record; reading t.nativeText
  // after that call would read freed memory.
  Translated out{rc, t.nativeText ? t.nativeText : "", t.paramCount, t.kind, t.selectCount};
  ESC_FreeText(&t);
  return out;
}

// Blanks count in these comparisons. Function puts one blank before a template from the scalar
// map, so "SELECT {fn UCASE(name)}" gets two blanks before upper, while CONVERT adds none. For {fn
// concat(a, b)} the second argument keeps its own leading blank behind " || ", which gives "a ||
// b".
TEST(IfxEscapes, ClientTextsBecomeInformixSql) {
  const struct {
    const char* sql;
    const char* native;
  } cases[] = {
      {"SELECT {fn UCASE(name)} FROM t", "SELECT  upper(name) FROM t"},
      {"SELECT {fn lcase(name)} FROM t", "SELECT  lower(name) FROM t"},
      {"SELECT {fn concat(a, b)} FROM t", "SELECT  a ||  b FROM t"},
      {"SELECT {fn concat('Mr ', n)} FROM t", "SELECT  'Mr ' ||  n FROM t"},
      {"SELECT {fn concat('a,b', f(x, y))} FROM t", "SELECT  'a,b' ||  f(x, y) FROM t"},
      {"SELECT {fn month(d)}, {fn curdate()} FROM t", "SELECT  month(d),  today FROM t"},
      {"SELECT {fn dayofweek(d)}, {fn pi()} FROM t",
       "SELECT  (weekday(d)+1),  3.14159265358979 FROM t"},
      {"SELECT {fn CONVERT(x, SQL_INTEGER)} FROM t", "SELECT trunc(x) FROM t"},
      {"SELECT {fn CONVERT(x, SQL_DATE)} FROM t", "SELECT x FROM t"},
      {"SELECT {fn CONVERT(x, SQL_WHATEVER)} FROM t", "SELECT x FROM t"},
      {"SELECT a FROM t WHERE d = {d '1997-02-01'}",
       "SELECT a FROM t WHERE d = DATETIME(1997-02-01) YEAR TO DAY"},
      {"SELECT a FROM t WHERE h = {t '9:05:00'}",
       "SELECT a FROM t WHERE h = DATETIME(09:05:00) HOUR TO SECOND"},
      {"SELECT a FROM t WHERE s = {ts '1997-02-01 10:11:12.5'}",
       "SELECT a FROM t WHERE s = DATETIME(1997-02-01 10:11:12.50000) YEAR TO FRACTION(5)"},
      {"SELECT a FROM t WHERE s = {ts '1997-02-01 10:11:12.1234567'}",
       "SELECT a FROM t WHERE s = DATETIME(1997-02-01 10:11:12.12345) YEAR TO FRACTION(5)"},
      {"SELECT a FROM t WHERE d = --(*vendor(Microsoft),product(ODBC) d '1997-02-01' *)--",
       "SELECT a FROM t WHERE d = DATETIME(1997-02-01) YEAR TO DAY"},
      {"{call p(?)}", "execute procedure p(?)"},
      {"{call p}", "execute procedure p()"},
      {"{?= call p(?)}", ""},
      {"SELECT a FROM t WHERE n LIKE 'a\\_%' {escape '\\'}",
       "SELECT a FROM t WHERE n LIKE 'a\\_%'  ESCAPE '\\'"},
      {"SELECT a FROM t WHERE n = '{fn x} ?'", "SELECT a FROM t WHERE n = '{fn x} ?'"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x=b.x} WHERE a.y=1 OR a.z=2",
       "SELECT * FROM a, OUTER b WHERE a.x=b.x AND (a.y=1 OR a.z=2)"},
      {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x=b.x} WHERE a.y=1 OR a.z=2 ORDER BY 1",
       "SELECT * FROM OUTER a, b WHERE a.x=b.x AND (a.y=1 OR a.z=2) ORDER BY 1"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x=b.x} ORDER BY 1",
       "SELECT * FROM a, OUTER b WHERE a.x=b.x ORDER BY 1"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN lemon ON a.x=lemon.x}",
       "SELECT * FROM a, OUTER lemon WHERE a.x=lemon.x"},
      {"SELECT a FROM t {foo bar}", "SELECT a FROM t "},
  };
  for (const auto& c : cases) {
    // Only the text is compared in this test, not the return code: the row for {?= call p(?)},
    // which Clause refuses with ERR_S1C00, shows as an empty text.
    Translated t = Translate(c.sql);
    EXPECT_EQ(t.text, c.native) << c.sql;
  }
}

// The select count is the number of columns at the top level: "a, f(b, c), 'x,y'" counts 3, since
// the commas inside the parentheses and inside the quotes separate nothing. In the same way the
// '?' within quotes is no marker.
TEST(IfxEscapes, MarkersClassificationAndDepth) {
  const struct {
    const char* sql;
    ErrorCode rc;
    uint32_t markers;
    int16_t kind;
    int16_t selectCount;
  } cases[] = {
      {"SELECT a, f(b, c), 'x,y' FROM t", ERR_SUCCESS, 0, STMT_QUERY, 3},
      {"SELECT a FROM t WHERE a = ? AND b = '?'", ERR_SUCCESS, 1, STMT_QUERY, 1},
      {"{call p(?, ?)}", ERR_SUCCESS, 2, STMT_OTHER, 0},
      {"UPDATE t SET a = ?", ERR_SUCCESS, 1, STMT_CHANGE, 0},
      {"SELECT 1", ERR_37000, 0, STMT_QUERY, 0},
      // Functions without a row (ceiling and floor among them) are refused, not passed on.
      {"SELECT {fn ceiling(2.1)}, {fn floor(-2.5)} FROM t", ERR_37000, 0, 0, 0},
      {"SELECT {fn zeta(1)} FROM t", ERR_37000, 0, 0, 0},
      {"SELECT a FROM t WHERE {fn x y}", ERR_37000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Translated t = Translate(c.sql);
    EXPECT_EQ(t.rc, c.rc) << c.sql;
    // For a refused statement the code is all that is checked, so the marker, kind and count
    // columns of those rows carry no expectation.
    if (c.rc != ERR_SUCCESS) continue;
    EXPECT_EQ(t.markers, c.markers) << c.sql;
    EXPECT_EQ(t.kind, c.kind) << c.sql;
    if (c.kind == STMT_QUERY) EXPECT_EQ(t.selectCount, c.selectCount) << c.sql;
  }
  // Forty abs calls, each inside the one before, with as many ")}" as "{fn abs(". The text is
  // balanced and abs has a row in the map, so the refusal comes from the depth alone.
  std::string deep = "SELECT a FROM t WHERE ";
  for (int i = 0; i < 40; ++i) deep += "{fn abs(";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += ")}";
  EXPECT_EQ(Translate(deep).rc, ERR_37000);
}

// A new row must go in at its sorted place, for example atan before atan2, or this test fails.
TEST(IfxEscapes, NameMapsAreSortedForTheirLookup) {
  EXPECT_TRUE(ESC_TableSorted(kInfScalarFunctions.data(), kInfScalarFunctions.size()));
  EXPECT_TRUE(ESC_TableSorted(kInfConversions.data(), kInfConversions.size()));
  // The null answer is what takes Function past its templates and on to ESC_RefuseFunction, so a
  // row added for ceiling would end the refusal tested above.
  EXPECT_EQ(ESC_Lookup(kInfScalarFunctions.data(), kInfScalarFunctions.size(), "ceiling"),
            nullptr);
}

}  // namespace
}  // namespace vtr
