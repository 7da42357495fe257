// Tests of the escape-clause core: classification, translation with a rewriter, the limits
// on counts, and the name-table lookups.
#include "driver/escape.h"

#include <gtest/gtest.h>

#include <string>

#include "util/alloc.h"

namespace vtr {
namespace {

// One row of the classification table. rc, kind and selectCount are all checked, also when rc is
// 68: "SELECT 1" still has kind 1 because its keyword was recognised, with selectCount 0 because
// no list was counted. A null after means that the text must come back byte for byte.
struct ClassifyCase {
  const char* sql;
  ErrorCode rc;
  int16_t kind;
  int16_t selectCount;
  bool asterisk;
  const char* after;  // nativeText after classification (null: unchanged)
};

// Carries no state of its own; each row runs as a separate test with a fresh record.
class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, Table) {
  const ClassifyCase& c = GetParam();
  StmtText t{};
  // The text must be a heap copy: ESC_Classify may overwrite a byte of nativeText in place, which
  // a string literal forbids, and ESC_FreeText releases it at the end.
  t.nativeText = ut_StrDup(c.sql);
  EXPECT_EQ(ESC_Classify(&t), c.rc) << c.sql;
  EXPECT_EQ(t.kind, c.kind) << c.sql;
  EXPECT_EQ(t.selectCount, c.selectCount) << c.sql;
  // Only the asterisk bit is masked out, so a row says nothing about the other flags.
  EXPECT_EQ((t.flags & STMT_ASTERISK) != 0, c.asterisk) << c.sql;
  EXPECT_STREQ(t.nativeText, c.after ? c.after : c.sql);
  ESC_FreeText(&t);
}

// Only commas at depth 0 outside quotes separate items: "a, f(b, c), 'x,y'" holds four commas, two
// of them counted, hence 3 items. Parentheses before SELECT do not count towards the depth, but an
// unmatched ")" after it does, so "SELECT a) FROM t" has no FROM at depth 0 and answers 68. An
// asterisk counts inside COUNT(*) but not inside quotes. Rows with an after text show the control
// character before the top-level FROM turning into a blank, while the tab inside the literal
// stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, Classify,
    ::testing::Values(ClassifyCase{"SELECT a, f(b, c), 'x,y' FROM t", 0, 1, 3, false, nullptr},
                      ClassifyCase{"SELECT * FROM t", 0, 1, 1, true, nullptr},
                      ClassifyCase{"SELECT COUNT(*) FROM t", 0, 1, 1, true, nullptr},
                      ClassifyCase{"((SELECT a FROM t))", 0, 1, 1, false, nullptr},
                      ClassifyCase{"SELECT 1", 68, 1, 0, false, nullptr},
                      ClassifyCase{"select a,\nfrom t", 0, 1, 2, false, "select a, from t"},
                      ClassifyCase{"update t set a = 1", 0, 2, 0, false, nullptr},
                      ClassifyCase{"  Insert into t values (1)", 0, 2, 0, false, nullptr},
                      ClassifyCase{"DELETE FROM t", 0, 2, 0, false, nullptr},
                      ClassifyCase{"CREATE TABLE t (a INT)", 0, 3, 0, false, nullptr},
                      ClassifyCase{"SELECTED FROM t", 0, 3, 0, false, nullptr},
                      ClassifyCase{"SELECT 'a FROM b' FROM t", 0, 1, 1, false, nullptr},
                      ClassifyCase{"SELECT (SELECT x FROM y) FROM t", 0, 1, 1, false, nullptr},
                      ClassifyCase{"SELECT a, (SELECT x, y FROM z), b FROM t", 0, 1, 3, false,
                                   nullptr},
                      ClassifyCase{"SELECT 'x\tFROM y',\tb\tFROM t", 0, 1, 2, false,
                                   "SELECT 'x\tFROM y',\tb FROM t"},
                      ClassifyCase{"SELECT \"a,FROM\" FROM t", 0, 1, 1, false, nullptr},
                      ClassifyCase{"SELECT 'it''s, FROM' , b FROM t", 0, 1, 2, false, nullptr},
                      ClassifyCase{"SELECT '*' FROM t", 0, 1, 1, false, nullptr},
                      ClassifyCase{"SELECT 'open FROM t", 68, 1, 0, false, nullptr},
                      ClassifyCase{"SELECT a) FROM t", 68, 1, 0, false, nullptr},
                      ClassifyCase{"SELECT a FROMAGE FROM t", 0, 1, 1, false, nullptr},
                      ClassifyCase{"SELECT a FROM", 0, 1, 1, false, nullptr},
                      ClassifyCase{"SELECT a from t", 0, 1, 1, false, nullptr}));

TEST(EscClassify, NullRecordOrText) {
  EXPECT_EQ(ESC_Classify(nullptr), 21);
  StmtText t{};
  EXPECT_EQ(ESC_Classify(&t), 21);
}

// Probes both sides of the limit: one item too many is refused, exactly 32767 is accepted. The
// record is reused, which works because ESC_FreeText has nulled nativeText before the new copy is
// stored.
TEST(EscClassify, SelectListBeyondLimitAnswers68) {
  std::string sql = "SELECT a";
  for (int i = 0; i < 32767; ++i) sql += ",a";  // 32768 items
  sql += " FROM t";
  StmtText t{};
  t.nativeText = ut_StrDup(sql.c_str());
  EXPECT_EQ(ESC_Classify(&t), 68);
  ESC_FreeText(&t);
  sql = "SELECT a";
  for (int i = 0; i < 32766; ++i) sql += ",a";  // 32767 items: the limit
  sql += " FROM t";
  t.nativeText = ut_StrDup(sql.c_str());
  EXPECT_EQ(ESC_Classify(&t), 0);
  EXPECT_EQ(t.selectCount, 32767);
  ESC_FreeText(&t);
}

// A small rewriter: "?" becomes ":n"; "{call " marks a procedure call.
ErrorCode ToyRewrite(MemPool* pool, const char* text, StmtText* record) {
  // Incremented before use, so numbering starts at 1: "a = ? AND b = ?" gives ":1" and ":2".
  // Quotes are not tracked, so a "?" inside a literal is replaced and counted too.
  uint32_t n = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '?') {
      std::string m = ":" + std::to_string(++n);
      mpl_AppendText(pool, m.c_str());
      record->flags |= STMT_MARKERS;
    } else {
      mpl_AppendChar(pool, *p);
    }
  }
  if (std::string(text).find("{call ") != std::string::npos) record->flags |= STMT_CALL;
  // Assigned even when zero, so a reused record does not keep the count of its previous statement.
  // The flags are only ever added to here, so clearing them is left to ESC_Translate.
  record->paramCount = n;
  return 0;
}

// Answers a code that differs from the 16, 21 and 68 of ESC_Translate itself, so the test can tell
// that the rewriter's answer is passed through unchanged.
ErrorCode FailingRewrite(MemPool*, const char*, StmtText*) {
  return 15;
}

TEST(EscTranslate, KeepsClientTextAndClassifiesTheRewrite) {
  StmtText t{};
  ASSERT_EQ(ESC_Translate(&t, " \n SELECT * FROM t WHERE a = ? AND b = ?", ToyRewrite), 0);
  EXPECT_STREQ(t.clientText, "SELECT * FROM t WHERE a = ? AND b = ?");
  EXPECT_STREQ(t.nativeText, "SELECT * FROM t WHERE a = :1 AND b = :2");
  EXPECT_EQ(t.paramCount, 2u);
  EXPECT_EQ(t.kind, STMT_QUERY);
  // Compares the whole flag word, so this also proves that STMT_CALL is clear.
  EXPECT_EQ(t.flags, STMT_ASTERISK | STMT_MARKERS);
  // A second translation replaces the texts (ASan: the first ones are freed).
  ASSERT_EQ(ESC_Translate(&t, "UPDATE t SET a = 1", ToyRewrite), 0);
  EXPECT_STREQ(t.nativeText, "UPDATE t SET a = 1");
  EXPECT_EQ(t.paramCount, 0u);
  EXPECT_EQ(t.flags, 0);
  EXPECT_EQ(t.kind, STMT_CHANGE);
  ESC_FreeText(&t);
  EXPECT_EQ(t.clientText, nullptr);
  EXPECT_EQ(t.nativeText, nullptr);
}

TEST(EscTranslate, Failures) {
  StmtText t{};
  EXPECT_EQ(ESC_Translate(nullptr, "x", ToyRewrite), 21);
  EXPECT_EQ(ESC_Translate(&t, nullptr, ToyRewrite), 21);
  EXPECT_EQ(ESC_Translate(&t, "SELECT 1", ToyRewrite), 68);  // no FROM
  EXPECT_EQ(ESC_Translate(&t, "SELECT a FROM t", FailingRewrite), 15);
  EXPECT_EQ(t.clientText, nullptr);
  EXPECT_EQ(t.nativeText, nullptr);
  // The argument names the allocation that fails, here the first, the client copy. These numbers
  // follow the order of allocations in ESC_Translate; if that order changes, they must change too.
  ut_FailAllocAfter(1);
  EXPECT_EQ(ESC_Translate(&t, "SELECT a FROM t", ToyRewrite), 16);
  ut_FailAllocAfter(0);
  EXPECT_EQ(t.clientText, nullptr);
  ut_FailAllocAfter(3);  // client copy, pool chunk, then the native copy fails
  EXPECT_EQ(ESC_Translate(&t, "SELECT a FROM t", ToyRewrite), 16);
  ut_FailAllocAfter(0);
  EXPECT_EQ(t.clientText, nullptr);
  EXPECT_EQ(t.nativeText, nullptr);
  ESC_FreeText(&t);
}

TEST(EscTranslate, MoreMarkersThanTheLimitAnswer68) {
  std::string sql = "INSERT INTO t VALUES (";
  // Runs from 0 to 65535 inclusive, giving 65536 markers, one above the limit. An INSERT needs no
  // FROM, so the 68 can only come from the marker count.
  for (uint32_t i = 0; i < kMaxParamMarkers + 1; ++i) sql += i ? ",?" : "?";
  sql += ")";
  StmtText t{};
  EXPECT_EQ(ESC_Translate(&t, sql.c_str(), ToyRewrite), 68);
  ESC_FreeText(&t);
}

TEST(EscKeep, SecondCopyWithoutRewriting) {
  StmtText t{};
  ASSERT_EQ(ESC_Keep(&t, "  SELECT a FROM t WHERE x = '?'"), 0);
  EXPECT_STREQ(t.clientText, "SELECT a FROM t WHERE x = '?'");
  EXPECT_STREQ(t.nativeText, t.clientText);
  // The texts must be equal but separate allocations, since ESC_FreeText frees both pointers.
  EXPECT_NE(t.nativeText, t.clientText);
  EXPECT_EQ(t.paramCount, 0u);
  EXPECT_EQ(t.flags & (STMT_MARKERS | STMT_CALL), 0);
  ESC_FreeText(&t);
}

// Rows must stay sorted under ASCII case folding or the binary search can miss them. "LCase" is
// mixed case on purpose: by raw bytes it would sort before "abs", folded it belongs between
// "curdate" and "pi".
const NameMapRow kFunctions[] = {
    {"abs", "abs%"},         {"curdate", "to_char(sysdate,'YYYY-MM-DD')"},
    {"LCase", "nls_lower%"}, {"pi", "3.14"},
    {"ucase", "nls_upper%"}, {"year", "YEAR(%)"},
};

TEST(EscLookup, FoldsCaseAndFindsBothEnds) {
  EXPECT_TRUE(ESC_TableSorted(kFunctions, std::size(kFunctions)));
  const size_t n = std::size(kFunctions);
  EXPECT_STREQ(ESC_Lookup(kFunctions, n, "UCASE"), "nls_upper%");
  EXPECT_STREQ(ESC_Lookup(kFunctions, n, "lcase"), "nls_lower%");
  EXPECT_STREQ(ESC_Lookup(kFunctions, n, "ABS"), "abs%");      // first row
  EXPECT_STREQ(ESC_Lookup(kFunctions, n, "Year"), "YEAR(%)");  // last row
  EXPECT_EQ(ESC_Lookup(kFunctions, n, "zzz"), nullptr);        // beyond the last
  EXPECT_EQ(ESC_Lookup(kFunctions, n, "aaa"), nullptr);        // before the first
  EXPECT_EQ(ESC_Lookup(kFunctions, n, nullptr), nullptr);
  EXPECT_EQ(ESC_Lookup(kFunctions, 0, "abs"), nullptr);
  // A heap copy sized exactly: ASan reports any read past rowCount - 1.
  for (size_t count = 1; count <= n; ++count) {
    auto* copy = new NameMapRow[count];
    std::copy(kFunctions, kFunctions + count, copy);
    // Each table size from 1 to 6 is searched for its own last row and then for a name beyond it,
    // which drives the search to the upper end of the allocation.
    EXPECT_STREQ(ESC_Lookup(copy, count, kFunctions[count - 1].name), kFunctions[count - 1].tmpl);
    EXPECT_EQ(ESC_Lookup(copy, count, "zzzz"), nullptr);
    delete[] copy;
  }
}

TEST(EscLookup, UnsortedTableIsReported) {
  const NameMapRow bad[] = {{"b", ""}, {"A", ""}};
  EXPECT_FALSE(ESC_TableSorted(bad, 2));
  // Names equal under folding count as unsorted, because each must be strictly greater than the
  // one before.
  const NameMapRow dup[] = {{"a", ""}, {"A", ""}};
  EXPECT_FALSE(ESC_TableSorted(dup, 2));
}

// Covers the template forms: empty, "%" in the middle, and no "%" at all. An empty template
// differs from a missing row: SQL_BIT writes nothing, while an unknown type writes the value
// unchanged.
const NameMapRow kConvert[] = {
    {"SQL_BIT", ""},
    {"SQL_CHAR", "to_char(%)"},
    {"SQL_DATE", "to_date(%,'YYYY-MM-DD')"},
    {"SQL_FIXED", "CONST"},
};

TEST(EscConvert, Table) {
  struct Case {
    const char* value;
    const char* type;
    const char* out;
  } cases[] = {
      {"col", "SQL_CHAR", "to_char(col)"},
      {"col", "sql_char", "to_char(col)"},
      {"d", "SQL_DATE", "to_date(d,'YYYY-MM-DD')"},
      {"col", "SQL_BIT", ""},
      {"col", "SQL_FIXED", "CONST"},
      {"col", "SQL_UNKNOWN", "col"},
  };
  for (const Case& c : cases) {
    MemPool pool;
    mpl_Init(&pool);
    EXPECT_EQ(ESC_Convert(&pool, c.value, c.type, kConvert, std::size(kConvert)), 1);
    // The conversion adds no terminating zero, so one is appended before the object is read as a C
    // string.
    mpl_AppendChar(&pool, '\0');
    EXPECT_STREQ(mpl_Finish(&pool), c.out) << c.type;
    mpl_Free(&pool);
  }
}

TEST(EscMatchKeyword, AsciiFoldOnly) {
  const char* after = nullptr;
  EXPECT_TRUE(ESC_MatchKeyword("select\tx", "SELECT", &after));
  // The position stops directly behind the keyword; the separating tab is not skipped.
  EXPECT_STREQ(after, "\tx");
  EXPECT_TRUE(ESC_MatchKeyword("SELECT", "SELECT"));
  EXPECT_FALSE(ESC_MatchKeyword("SELECTx", "SELECT"));
  EXPECT_FALSE(ESC_MatchKeyword("SEL", "SELECT"));
  // Bytes above 127 never fold onto ASCII letters.
  EXPECT_FALSE(ESC_MatchKeyword("S\xC9LECT a", "SELECT"));
}

}  // namespace
}  // namespace vtr
