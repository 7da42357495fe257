// pro_escape_test.cpp - the Progress driver's SQL translation as text tables: escapes, the
// dialect's characters, nesting, the outer join's WHERE, locate and pi, ALTER TABLE, and the
// logical-literal retry with each of its switches.
#include <gtest/gtest.h>

#include <string>

#include "drivers/progress/pro_internal.h"
#include "util/env.h"

namespace vtr {
namespace {

// Calls the translator directly on strings, with no connection opened. Two tests drive
// pro_TranslateText, which returns a code and fills an output string; expected texts are compared
// whole, so the extra blanks left where an escape stood are part of the contract. The last test
// drives pro_FixLogicals, which edits its argument in place and depends on environment variables,
// so each case must set those and call pro_ResetSwitches before the call.
TEST(ProEscape, TranslatesEscapesAndTheDialectsCharacters) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT a-b FROM t", "SELECT a\\-b FROM t"},
      {"SELECT 'a-b', \"c-d\" FROM t", "SELECT 'a-b', \"c-d\" FROM t"},
      {"SELECT {fn ucase(name)} FROM t", "SELECT  caps(name) FROM t"},
      {"SELECT {fn curdate()} FROM t", "SELECT  today FROM t"},
      {"SELECT {fn CONVERT(qty, SQL_CHAR)} FROM t", "SELECT string(qty) FROM t"},
      {"SELECT {fn CONVERT(qty, SQL_DATE)} FROM t", "SELECT qty FROM t"},
      {"SELECT {fn pi()} FROM t", "SELECT  3.14159265358979 FROM t"},
      {"SELECT {fn locate('b', name, 2)} FROM t", "SELECT  index(name, 'b', 2) FROM t"},
      {"SELECT {fn ltrim(n)} FROM t", "SELECT  left\\-trim(n) FROM t"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x} WHERE a.y = 1",
       "SELECT * FROM a LEFT JOIN b ON a.x = b.x WHERE a.y = 1"},
      {"SELECT * FROM t WHERE d = {d '1997-08-06'}", "SELECT * FROM t WHERE d = 08\\/06\\/1997"},
      {"SELECT * FROM t WHERE d = {ts '1997-08-06 10:00:00'}",
       "SELECT * FROM t WHERE d = 08\\/06\\/1997"},
      {"SELECT * FROM t WHERE d = --(*vendor(Microsoft),product(ODBC) d '1997-08-06' *)--",
       "SELECT * FROM t WHERE d = 08\\/06\\/1997"},
      {"SELECT qty@2, a@@b, a@b FROM t", "SELECT qty[2], a@b, a@b FROM t"},
      {"SELECT x FROM t -- a-b stays\n", "SELECT x FROM t -- a-b stays\n"},
      {"SELECT \xc3\xa9t\xe9 FROM t\x01", "SELECT \xc3\xa9t\xe9 FROM t "},
      {"ALTER TABLE t DROP c", "ALTER TABLE t DROP COLUMN c"},
      {"ALTER TABLE t ADD c integer", "ALTER TABLE t ADD COLUMN c integer"},
      {"ALTER TABLE t ADD COLUMN c integer", "ALTER TABLE t ADD COLUMN c integer"},
      {"SELECT x FROM t WHERE {nosuch p}", "SELECT x FROM t WHERE "},
  };
  for (const Case& c : cases) {
    std::string out;
    // ASSERT ends the whole test at the first text that fails to translate, while a mere
    // difference in the output below lets the remaining rows run.
    ASSERT_EQ(pro_TranslateText(c.in, out), ERR_SUCCESS) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // The database has no procedures: a call is refused, not dropped.
  for (const char* call : {"{call p}", "{CALL p(?)}", "{? = call f(?)}", "{?=call f}"}) {
    std::string out;
    EXPECT_EQ(pro_TranslateText(call, out), ERR_S1C00) << call;
  }
}

TEST(ProEscape, NestingBeyondTheLimitIsRefused) {
  std::string deep = "SELECT ";
  // Forty openings are matched by forty closings, so the text is balanced and only its depth is at
  // issue.
  for (int i = 0; i < 40; ++i) deep += "{fn ucase(";
  deep += "x";
  for (int i = 0; i < 40; ++i) deep += ")}";
  deep += " FROM t";
  std::string out;
  EXPECT_EQ(pro_TranslateText(deep.c_str(), out), ERR_37000);
  // A single level with its closing brace absent gives the same code as excessive depth.
  EXPECT_EQ(pro_TranslateText("SELECT {fn ucase(x) FROM t", out), ERR_37000);
}

TEST(ProEscape, FixLogicalsFollowsItsSwitches) {
  struct Case {
    // Null when the row runs with none of the four variables set.
    const char* var;
    const char* value;
    const char* text;
    ErrorCode rc;
    // Null where only the return code is checked.
    const char* out;
  } cases[] = {
      {nullptr, nullptr, "INSERT INTO t VALUES (\"TRUE\")", ERR_37000, nullptr},
      {"PB_INSERT_LOGICAL", "yes", "INSERT INTO t VALUES (\"TRUE\", \"false\")", ERR_SUCCESS,
       "INSERT INTO t VALUES ( TRUE ,  false )"},
      {"UPDATE_LOGICAL", "Y", "UPDATE t SET b = \"True\"", ERR_SUCCESS, "UPDATE t SET b =  True "},
      {"INSERT_LOGICAL", "no", "INSERT INTO t VALUES (\"TRUE\")", ERR_37000, nullptr},
      {"PB_UPDATE_LOGICAL", "y", "SELECT \"TRUE\" FROM t", ERR_37000, nullptr},
      {"PB_UPDATE_LOGICAL", "y", "INSERT INTO t VALUES (\"maybe\")", ERR_37000, nullptr},
  };
  for (const Case& c : cases) {
    // Clears all four names, so that neither an earlier row nor the caller's environment decides
    // this one.
    for (const char* v : {"PB_INSERT_LOGICAL", "INSERT_LOGICAL", "PB_UPDATE_LOGICAL", "UPDATE_LOGICAL"})
      ut_SetEnv(v, nullptr);
    if (c.var) ut_SetEnv(c.var, c.value);
    pro_ResetSwitches();
    std::string text = c.text;
    EXPECT_EQ(pro_FixLogicals(text), c.rc) << c.text;
    // Each quote becomes a blank and the letter case stays: "True" turns into the bare word with
    // one blank on either side, the length unchanged.
    if (c.out) EXPECT_EQ(text, c.out);
  }
  // Both names of the insert switch are set, to opposite values.
  ut_SetEnv("PB_INSERT_LOGICAL", "y");
  ut_SetEnv("INSERT_LOGICAL", "n");  // the later variable decides
  pro_ResetSwitches();
  std::string text = "INSERT INTO t VALUES (\"TRUE\")";
  EXPECT_EQ(pro_FixLogicals(text), ERR_37000);
  // The environment outlives the test, so the variables and the switches are put back for whatever
  // runs next in this process.
  ut_SetEnv("PB_INSERT_LOGICAL", nullptr);
  ut_SetEnv("INSERT_LOGICAL", nullptr);
  pro_ResetSwitches();
}

}  // namespace
}  // namespace vtr
