// escape_walk_test.cpp - the shared escape walk over a small test dialect: literals and
// comments copied untouched (braces, "?", "--" and 0x01 inside them), the comment form,
// nesting and its bound, unterminated parts, marker offsets and the marker limit, re-walk
// passes, word starts, and the split and parenthesis helpers.
#include <gtest/gtest.h>

#include <string>

#include "driver/escape_walk.h"
#include "util/mpl.h"

namespace vtr {
namespace {

// Writes each clause as "[clause]"; a clause "again N" is rebuilt as "{again N-1}" and walked
// once more ("again forever" never stops asking); markers are ":n" or the byte 1.
struct TestDialect final : EscDialect {
  bool colonMarkers = false;
  bool wordMarks = false;
  ErrorCode Clause(std::string_view clause, bool, std::string& out, std::string& again,
                   bool& walkAgain) override {
    if (clause.substr(0, 6) == "again ") {
      std::string rest(clause.substr(6));
      if (rest == "forever") {
        again = "{again forever}";
        walkAgain = true;
        return ERR_SUCCESS;
      }
      int n = std::stoi(rest);
      if (n > 0) {
        again = "{again " + std::to_string(n - 1) + "}";
        walkAgain = true;
        return ERR_SUCCESS;
      }
    }
    if (clause == "fail") return ERR_22008;
    out += '[';
    out.append(clause);
    out += ']';
    return ERR_SUCCESS;
  }
  void WordStart(std::string_view, size_t, int parenDepth, std::string& out) override {
    if (wordMarks) out += static_cast<char>('0' + parenDepth);
  }
  void Marker(uint32_t n, std::string& out) override {
    if (colonMarkers) {
      out += ':' + std::to_string(n);
    } else {
      out += '\x01';
    }
  }
};

struct Result {
  ErrorCode rc;
  std::string text;
  std::vector<uint32_t> offsets;
};

Result Walk(const std::string& in, bool colon = false, bool words = false) {
  TestDialect d;
  d.colonMarkers = colon;
  d.wordMarks = words;
  MemPool pool;
  mpl_Init(&pool);
  StmtText record{};
  Result r{ESC_Walk(&pool, in.c_str(), &record, d), {}, {}};
  char* end = nullptr;
  char* start = mpl_Finish(&pool, &end);
  if (r.rc == ERR_SUCCESS && start != nullptr) r.text.assign(start, end);
  for (uint32_t k = 0; k < record.markerCount; ++k) r.offsets.push_back(record.markerOffsets[k]);
  EXPECT_EQ(record.paramCount, record.markerCount) << in;
  EXPECT_EQ(record.markerCount != 0, (record.flags & STMT_MARKERS) != 0) << in;
  ESC_FreeText(&record);
  mpl_Free(&pool);
  return r;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(EscapeWalk, TextTable) {
  const std::string nest32 = "SELECT " + Repeat("{x ", 32) + "1" + Repeat("}", 32) + " FROM t";
  const std::string nest33 = "SELECT " + Repeat("{x ", 33) + "1" + Repeat("}", 33) + " FROM t";
  struct Case {
    std::string in;
    ErrorCode rc;
    std::string out;
    std::vector<uint32_t> offsets;
  };
  const Case cases[] = {
      // Literals keep braces, markers, comment openers and the byte 1.
      {"SELECT '{?--\x01}', \"a?}\" , ? FROM t", 0, "SELECT '{?--\x01}', \"a?}\" , \x01 FROM t",
       {25}},
      {"SELECT 'it''s {?}' FROM t WHERE a = ?", 0, "SELECT 'it''s {?}' FROM t WHERE a = \x01",
       {36}},
      {"{fn f('}', ?)}", 0, "[fn f('}', \x01)]", {11}},
      // Comments are copied unchanged; an apostrophe or "?" in them opens nothing.
      {"SELECT a -- it's a ? {\n, ? FROM t", 0, "SELECT a -- it's a ? {\n, \x01 FROM t", {25}},
      {"SELECT /* it's { ? */ ? FROM t", 0, "SELECT /* it's { ? */ \x01 FROM t", {22}},
      {"SELECT 1 -- to the end ?", 0, "SELECT 1 -- to the end ?", {}},
      {"{fn f(1) /* } ' */ }", 0, "[fn f(1) /* } ' */ ]", {}},
      // The comment form, its vendor and product words skipped; nesting both forms.
      {"SELECT --(*vendor(Microsoft),product(ODBC) fn f(?) *)-- FROM t", 0,
       "SELECT [fn f(\x01) ] FROM t", {13}},
      {"--(* a {b ?} *)--", 0, "[ a [b \x01] ]", {7}},
      {"{a --(*b*)-- c}", 0, "[a [b] c]", {}},
      {"{a *)-- b\n}", 0, "[a *)-- b\n]", {}},  // no closer of a brace: a comment
      {"{a *)-- b}", ERR_37000, "", {}},
      // Control characters outside literals become blanks, line ends line feeds; bytes
      // from 128 stay.
      {"SELECT a\tb\r\nFROM \xe2\x82\xac", 0, "SELECT a b\n\nFROM \xe2\x82\xac", {}},
      {"SELECT '\t'", 0, "SELECT '\t'", {}},
      // Nesting: 32 open escapes are fine, 33 answer 68, as does a deep pile.
      {nest32, 0, "SELECT " + Repeat("[x ", 32) + "1" + Repeat("]", 32) + " FROM t", {}},
      {nest33, ERR_37000, "", {}},
      {std::string(100000, '{'), ERR_37000, "", {}},
      {Repeat("--(*", 50000), ERR_37000, "", {}},
      // Unterminated literal, block comment, escape: 68, nothing read past the end.
      {"SELECT 'abc", ERR_37000, "", {}},
      {"SELECT \"abc''", ERR_37000, "", {}},
      {"SELECT /* abc *", ERR_37000, "", {}},
      {"SELECT {fn f(1) FROM t", ERR_37000, "", {}},
      {"SELECT --(* fn f(1) *)", ERR_37000, "", {}},
      {"DELETE FROM t {WHERE a = 1", ERR_37000, "", {}},
      {"{fn f('a}", ERR_37000, "", {}},
      // A hook's failure fails the text; re-walk passes are bounded.
      {"SELECT {fail} FROM t", ERR_22008, "", {}},
      {"{again 5}", 0, "[[[[[[again 0]]]]]]", {}},
      {"{again forever}", ERR_37000, "", {}},
      // A stray closer outside escapes is an ordinary character.
      {"SELECT '}' } FROM t", 0, "SELECT '}' } FROM t", {}},
  };
  for (const Case& c : cases) {
    Result r = Walk(c.in);
    EXPECT_EQ(r.rc, c.rc) << c.in.substr(0, 80);
    if (c.rc != ERR_SUCCESS) continue;
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.offsets, c.offsets) << c.in;
  }
}

// The dialect switches: a backslash-escaped quote, nested block comments, [names].
TEST(EscapeWalk, DialectSwitches) {
  struct Case {
    const char* in;
    bool backslash, nested, brackets;
    ErrorCode rc;
    const char* out;
  };
  const Case cases[] = {
      {"SELECT 'it\\'s ?' , ?", true, false, false, 0, "SELECT 'it''s ?' , \x01"},
      {"SELECT 'it\\'s ?' , ?'", false, false, false, 0, "SELECT 'it\\'s \x01' , ?'"},
      {"SELECT 'it\\'s ?' , ?'", true, false, false, ERR_37000, ""},
      {"/* a /* b */ ? */ ?", true, true, false, 0, "/* a /* b */ ? */ \x01"},
      {"/* a /* b */ ? */ ?", false, false, false, 0, "/* a /* b */ \x01 */ \x01"},
      {"/* a /* b */", false, true, false, ERR_37000, ""},
      {"SELECT [it's ?], [a]]?] , ?", false, false, true, 0, "SELECT [it's ?], [a]]?] , \x01"},
      {"SELECT [it's ?] , ?", false, false, false, ERR_37000, ""},
      {"SELECT [open ?", false, false, true, ERR_37000, ""},
  };
  for (const Case& c : cases) {
    TestDialect d;
    d.backslashQuote = c.backslash;
    d.nestedComments = c.nested;
    d.bracketNames = c.brackets;
    std::string out;
    ErrorCode rc = ESC_WalkText(c.in, out, d);
    EXPECT_EQ(rc, c.rc) << c.in;
    if (rc != ERR_SUCCESS) continue;
    for (char& ch : out) ch = ch == kEscMarker ? '\x01' : ch;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(EscapeWalk, MarkerOffsetsPointAtEveryMarkerAndNothingElse) {
  // Markers of growing width (":1" .. ":12"), inside escapes, after literals holding ":5".
  std::string in = "SELECT ':5', ? FROM t WHERE {fn f(?, '?')} = ? -- ?\n";
  for (int i = 0; i < 9; ++i) in += " AND x = ?";
  Result r = Walk(in, true);
  ASSERT_EQ(r.rc, ERR_SUCCESS);
  ASSERT_EQ(r.offsets.size(), 12u);
  for (size_t k = 0; k < r.offsets.size(); ++k) {
    std::string mark = ":" + std::to_string(k + 1);
    EXPECT_EQ(r.text.compare(r.offsets[k], mark.size(), mark), 0) << k;
    if (k > 0) EXPECT_LT(r.offsets[k - 1], r.offsets[k]);
  }
  // A 0x01 the client wrote in a literal is never at a recorded offset.
  r = Walk("INSERT INTO t VALUES ('\x01', ?, '\x01\x01')");
  ASSERT_EQ(r.rc, ERR_SUCCESS);
  ASSERT_EQ(r.offsets, (std::vector<uint32_t>{27}));
  size_t ones = 0;
  for (char c : r.text) ones += c == '\x01';
  EXPECT_EQ(ones, 4u);
}

TEST(EscapeWalk, MarkerLimit) {
  std::string at = "SELECT a FROM t WHERE x IN (?" + Repeat(",?", 65534) + ")";
  Result r = Walk(at);
  EXPECT_EQ(r.rc, ERR_SUCCESS);
  EXPECT_EQ(r.offsets.size(), 65535u);
  EXPECT_EQ(Walk(at + " OR y = ?").rc, ERR_37000);
  EXPECT_EQ(Walk("SELECT {fn f(" + Repeat("?,", 70000) + "?)} FROM t").rc, ERR_37000);
}

TEST(EscapeWalk, WordStartsOnlyOutsideLiteralsCommentsAndEscapes) {
  Result r = Walk("SELECT a_1, 'b c' /* d */ -- e\n{f g} (h, (i)) x$y j\xc3\xa9k", false, true);
  ASSERT_EQ(r.rc, ERR_SUCCESS);
  EXPECT_EQ(r.text, "0SELECT 0a_1, 'b c' /* d */ -- e\n[f g] (1h, (2i)) 0x$y 0j\xc3\xa9k");
}

TEST(EscapeWalk, RecordIsRefilledAndFreed) {
  TestDialect d;
  StmtText record{};
  for (const char* text : {"? ?", "?", ""}) {
    MemPool pool;
    mpl_Init(&pool);
    ASSERT_EQ(ESC_Walk(&pool, text, &record, d), ERR_SUCCESS);
    mpl_Free(&pool);
  }
  EXPECT_EQ(record.markerCount, 0u);
  EXPECT_EQ(record.markerOffsets, nullptr);
  ESC_FreeText(&record);
  // Through ESC_Translate, and ESC_IsMarkerAt on the result.
  auto rewrite = [](MemPool* pool, const char* text, StmtText* rec) -> ErrorCode {
    TestDialect colon;
    colon.colonMarkers = true;
    return ESC_Walk(pool, text, rec, colon);
  };
  ASSERT_EQ(ESC_Translate(&record, "SELECT ':1', ? FROM t", rewrite), ERR_SUCCESS);
  EXPECT_STREQ(record.nativeText, "SELECT ':1', :1 FROM t");
  EXPECT_FALSE(ESC_IsMarkerAt(&record, 8));
  EXPECT_TRUE(ESC_IsMarkerAt(&record, 13));
  ASSERT_EQ(ESC_Translate(&record, "SELECT 1 FROM t", rewrite), ERR_SUCCESS);
  EXPECT_FALSE(ESC_IsMarkerAt(&record, 13));
  EXPECT_EQ(ESC_Translate(&record, "SELECT 'x FROM t", rewrite), ERR_37000);
  EXPECT_EQ(record.markerOffsets, nullptr);
  ESC_FreeText(&record);
}

TEST(EscapeWalk, SplitAndParenthesisHelpers) {
  struct Case {
    const char* in;
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {"a, b", {"a", " b"}},
      {"'a,b', c", {"'a,b'", " c"}},
      {"f(x, y), 2", {"f(x, y)", " 2"}},
      {"'it''s, x', \"q,\"", {"'it''s, x'", " \"q,\""}},
      {"", {""}},
      {"'open, a", {"'open, a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ESC_SplitTopLevel(c.in), c.parts) << c.in;
  EXPECT_EQ(ESC_MatchParen("(a, (b), ')') x", 0), 12u);
  EXPECT_EQ(ESC_MatchParen("(a, (b)", 0), std::string_view::npos);
  EXPECT_EQ(ESC_MatchParen("(')", 0), std::string_view::npos);
  EXPECT_TRUE(ESC_WordAt("a having b", 2, "HAVING"));
  EXPECT_FALSE(ESC_WordAt("xhaving b", 1, "HAVING"));
  EXPECT_FALSE(ESC_WordAt("\xc3\xa9having b", 2, "HAVING"));
  EXPECT_FALSE(ESC_WordAt("havings", 0, "HAVING"));
}

}  // namespace
}  // namespace vtr
