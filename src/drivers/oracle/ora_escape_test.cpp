// ora_escape_test.cpp - the Oracle escape rewriter as a text table: markers, scalar functions,
// conversions, date and time literals, outer joins, calls, quotes, the comment form, nesting
// limits; and every scalar-function row run on the stand-in with checked values.
#include <gtest/gtest.h>

#include <string>

#include "driver/escape.h"
#include "drivers/oracle/ora_internal.h"

namespace vtr {
namespace {

// The result of one rewrite, held by value so the assertions can read it after the StmtText behind
// it is freed.
struct Out {
  ErrorCode rc;
  std::string text;
  uint32_t params;
  uint16_t flags;
};

// Runs ora_RewriteEscapes through ESC_Translate and returns the outcome without asserting, so the
// same helper serves successes and refusals.
Out Rewrite(const std::string& in) {
  StmtText t{};
  ErrorCode rc = ESC_Translate(&t, in.c_str(), ora_RewriteEscapes);
  // The text is copied before ESC_FreeText releases it. A null nativeText becomes "", because
  // building a std::string from a null pointer is undefined.
  Out o{rc, t.nativeText ? t.nativeText : "", t.paramCount, t.flags};
  ESC_FreeText(&t);
  return o;
}

// One client text and the exact native text expected for it, blanks included.
struct Case {
  const char* in;
  const char* out;
};

// A row added to either map must go in at its sorted place, and the count has to change both here
// and in the static_assert beside the table.
TEST(OraEscapes, TablesAreSortedAndComplete) {
  EXPECT_EQ(kOraScalarFunctions.size(), 53u);
  EXPECT_EQ(kOraConversions.size(), 19u);
  EXPECT_TRUE(ESC_TableSorted(kOraScalarFunctions.data(), kOraScalarFunctions.size()));
  EXPECT_TRUE(ESC_TableSorted(kOraConversions.data(), kOraConversions.size()));
}

// Builds each expected text from the row's own template. The "%" takes the whole argument list
// with its parentheses, so log10 with "log(10,%)" gives "log(10,(x))". A template without "%"
// drops the arguments, so now(x) gives "sysdate".
TEST(OraEscapes, EveryScalarFunctionRow) {
  ora_SetEscQuote(0);
  for (const NameMapRow& row : kOraScalarFunctions) {
    std::string in = std::string("SELECT {fn ") + row.name + "(x)} FROM DUAL";
    std::string tmpl = row.tmpl;
    size_t mark = tmpl.find('%');
    // Two blanks follow SELECT: one from the statement, one that Function puts before a mapped
    // result.
    std::string expect = "SELECT  " + (mark == std::string::npos
                                           ? tmpl
                                           : tmpl.substr(0, mark) + "(x)" + tmpl.substr(mark + 1)) +
                         " FROM DUAL";
    Out o = Rewrite(in);
    EXPECT_EQ(o.rc, ERR_SUCCESS) << in;
    EXPECT_EQ(o.text, expect) << in;
  }
  EXPECT_EQ(Rewrite("SELECT {fn pi()} FROM DUAL").text, "SELECT  3.14159265358979 FROM DUAL");
}

// Here "%" takes the bare value, since the conversion templates bring their own parentheses:
// SQL_INTEGER gives "trunc(to_number(col))". An empty template leaves nothing between the two
// blanks around the escape.
TEST(OraEscapes, EveryConversionRow) {
  for (const NameMapRow& row : kOraConversions) {
    std::string in = std::string("SELECT {fn CONVERT(col, ") + row.name + ")} FROM t";
    std::string tmpl = row.tmpl;
    size_t mark = tmpl.find('%');
    std::string conv =
        mark == std::string::npos ? tmpl : tmpl.substr(0, mark) + "col" + tmpl.substr(mark + 1);
    EXPECT_EQ(Rewrite(in).text, "SELECT " + conv + " FROM t") << in;
  }
}

// Blanks are compared exactly, so a change in the pieces OuterJoin appends shows up here. For a
// LEFT join on a.x = b.y, the operand is followed by " (+) ", one more blank and " ) ", which
// makes the three blanks before the parenthesis.
TEST(OraEscapes, TextTable) {
  // The switch must be off for the {escape '\'} row: with it on, the backslash would take the
  // closing quote into the string.
  ora_SetEscQuote(0);
  const Case cases[] = {
      {"SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = :1 AND b = :2"},
      {"SELECT {fn UCASE(name)} FROM t", "SELECT  nls_upper(name) FROM t"},
      {"SELECT {fn curdate()} FROM t", "SELECT  to_char(sysdate,'YYYY-MM-DD') FROM t"},
      {"SELECT {fn CONVERT(col, SQL_BIT)} FROM t", "SELECT  FROM t"},
      {"SELECT {fn CONVERT(col SQL_CHAR)} FROM t", "SELECT  FROM t"},
      {"SELECT * FROM t WHERE d = {d '1997-03-05'}",
       "SELECT * FROM t WHERE d = TO_DATE('03051997','MMDDYYYY')"},
      {"SELECT * FROM t WHERE d = {t '13:05:09'}",
       "SELECT * FROM t WHERE d = TO_DATE('130509','HH24MISS')"},
      {"SELECT * FROM t WHERE d = {ts '1997-03-05 13:05:09.123456'}",
       "SELECT * FROM t WHERE d = TO_DATE('03051997130509','MMDDYYYYHH24MISS')"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1",
       "SELECT * FROM a , b WHERE ( a.x = b.y (+)   )  AND (  a.z = 1 ) "},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON b.y = a.x} WHERE a.z = 1",
       "SELECT * FROM a , b WHERE ( b.y (+) = a.x  )  AND (  a.z = 1 ) "},
      {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y}",
       "SELECT * FROM a , b WHERE ( a.x (+) = b.y  ) "},
      {"SELECT * FROM {oj a RIGHT OUTER JOIN b ON b.y = a.x}",
       "SELECT * FROM a , b WHERE ( b.y = a.x (+)   ) "},
      {"SELECT * FROM {oj a INNER JOIN b ON a.x = b.y}",
       "SELECT * FROM a , b WHERE ( a.x = b.y  ) "},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON x = y}", "SELECT * FROM a , b WHERE ( x = y (+)   ) "},
      {"SELECT * FROM {oj emp e LEFT OUTER JOIN dept d ON d.no = e.no} WHERE e.z = 1 ORDER BY 1",
       "SELECT * FROM emp e , dept d WHERE ( d.no (+) = e.no  )  AND (  e.z = 1  ) ORDER BY 1"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1 GROUP BY a.z",
       "SELECT * FROM a , b WHERE ( a.x = b.y (+)   )  AND (  a.z = 1  ) GROUP BY a.z"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN {oj b LEFT OUTER JOIN c ON b.k = c.k} ON a.x = b.y}",
       "SELECT * FROM a , b , c WHERE ( b.k = c.k (+)   ) AND ( a.x = b.y (+)   ) "},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.k = c.k ON a.x = b.y}",
       "SELECT * FROM a  , b , c WHERE ( b.k = c.k (+)   ) AND ( a.x = b.y (+)   ) "},
      {"{call p(?)}", "p(:1)"},
      {"{?= call f(?)}", ":1:= f(:2)"},
      {"SELECT 'it''s ?', \"a?b\" FROM t", "SELECT 'it''s ?', \"a?b\" FROM t"},
      {"SELECT * FROM t WHERE a LIKE 'x\\%' {escape '\\'}",
       "SELECT * FROM t WHERE a LIKE 'x\\%'  ESCAPE '\\'"},
      {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x)*)-- FROM t",
       "SELECT  nls_upper(x) FROM t"},
      {"SELECT --(* fn lcase(x) *)-- FROM t", "SELECT  nls_lower(x)  FROM t"},
      {"SELECT a\tb\nFROM t\r", "SELECT a b FROM t\n"},
      {"SELECT {fn mod(?, {fn abs(?)})} FROM t", "SELECT  mod(:1,  abs(:2)) FROM t"},
      {"SELECT {fn concat('a}', x)} FROM t", "SELECT  concat('a}', x) FROM t"},
      {"SELECT {unknown x} FROM t", "SELECT  FROM t"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
  // tells which row failed.
  for (const Case& c : cases) {
    Out o = Rewrite(c.in);
    EXPECT_EQ(o.rc, ERR_SUCCESS) << c.in;
    EXPECT_EQ(o.text, c.out) << c.in;
  }
}

// ora_Execute binds parameters only when STMT_MARKERS is set and the count is above zero, so both
// are checked. The result marker of "{?= call f(?)}" counts too: it is :1 and the argument :2,
// while a "?" inside quotes counts as nothing.
TEST(OraEscapes, CountsAndFlags) {
  Out o = Rewrite("SELECT * FROM t WHERE a = ? AND b = ?");
  EXPECT_EQ(o.params, 2u);
  EXPECT_NE(o.flags & STMT_MARKERS, 0);
  o = Rewrite("{call p(?)}");
  EXPECT_NE(o.flags & STMT_CALL, 0);
  EXPECT_EQ(o.params, 1u);
  o = Rewrite("{?= call f(?)}");
  EXPECT_NE(o.flags & STMT_CALL, 0);
  EXPECT_EQ(o.params, 2u);
  o = Rewrite("SELECT 'a?b' FROM t");
  EXPECT_EQ(o.params, 0u);
  EXPECT_EQ(o.flags & STMT_MARKERS, 0);
}

// With the switch on, a backslash before a quote is rewritten as a doubled quote. With it off,
// 'it\' is a complete string and the later '' an empty one, so the quotes balance and the text
// passes unchanged.
TEST(OraEscapes, EscapedQuoteSwitch) {
  ora_SetEscQuote(1);
  EXPECT_EQ(Rewrite("SELECT 'it\\'s' FROM t").text, "SELECT 'it''s' FROM t");
  ora_SetEscQuote(0);  // the backslash stays: the string ends at its quote
  EXPECT_EQ(Rewrite("SELECT 'it\\'s'' FROM t").text, "SELECT 'it\\'s'' FROM t");
  // The switch is shared by the whole process; -1 makes the next rewrite read HANDLE_ESC_QUOTE
  // again.
  ora_SetEscQuote(-1);
}

TEST(OraEscapes, RefusalsLoseNothingSilently) {
  // Deep nesting fails instead of recursing without bound.
  std::string deep = "SELECT ";
  // Every escape is closed again below and abs is in the map, so depth is the only ground for
  // refusal.
  for (int i = 0; i < 40; ++i) deep += "{fn abs(";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += ")}";
  deep += " FROM t";
  EXPECT_EQ(Rewrite(deep).rc, ERR_37000);
  // The counterpart: eight levels must stay within kEscMaxDepth, so the limit can't be lowered
  // below that unnoticed.
  std::string ok = "SELECT ";
  for (int i = 0; i < 8; ++i) ok += "{fn abs(";
  ok += "1";
  for (int i = 0; i < 8; ++i) ok += ")}";
  ok += " FROM t";
  EXPECT_EQ(Rewrite(ok).rc, ERR_SUCCESS);
  EXPECT_EQ(Rewrite("SELECT {fn abs(1) FROM t").rc, ERR_37000);  // never closed
  EXPECT_EQ(Rewrite("SELECT {fn mystery(x)} FROM t").rc, ERR_37000);  // no row in the map
  // The refusal text lives outside the StmtText, which Rewrite has already freed.
  EXPECT_STREQ(ESC_Refusal(), "Unknown escape function mystery");
  // These three literals have the right form but name no real value: month 13, 29 February in a
  // year that isn't a leap year, and hour 24. Literal answers ERR_22008 as soon as the parser
  // refuses them.
  EXPECT_EQ(Rewrite("SELECT {d '1997-13-05'} FROM t").rc, ERR_22008);
  EXPECT_EQ(Rewrite("SELECT {ts '1997-02-29 10:00:00'} FROM t").rc, ERR_22008);
  EXPECT_EQ(Rewrite("SELECT {t '24:00:00'} FROM t").rc, ERR_22008);
}

}  // namespace
}  // namespace vtr
