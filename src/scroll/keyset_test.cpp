// Tests of keysets on the recording fake driver: the generated keyset, row-by-key, update,
// delete, insert and lock texts, refusals, the spill to the cache and the window, parameter
// rows of key values, and wire-shaped bad input to the positioned operations.
#include "scroll/keyset.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/fake/fake_driver.h"
#include "scroll/keyset_cache.h"
#include "scroll/scroll_internal.h"
#include "scroll/scroll_testing.h"
#include "util/alloc.h"
#include "util/check.h"

namespace vtr {
namespace {

// Counts the entries of /proc/self/fd. The result includes ".", ".." and the descriptor opendir
// itself holds, so it means something just as a difference between two calls. It is -1 where the
// directory cannot be opened.
int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// The best-row identifier result of DRV_DDSpecialColumns: one row per key column.
FakeResult SpecialColumns(const std::vector<std::string>& keys, int32_t sqlType = 4) {
  // The columns stay described even when keys is empty. The result then has no rows, which is how
  // the tests script a table without a row identifier.
  FakeResult r;
  r.columns = {fake_Column("SCOPE", CT_SMALLINT),     fake_Column("COLUMN_NAME", CT_CSTRING, 128),
               fake_Column("DATA_TYPE", CT_SMALLINT), fake_Column("TYPE_NAME", CT_CSTRING, 128),
               fake_Column("PRECISION", CT_INTEGER),  fake_Column("LENGTH", CT_INTEGER),
               fake_Column("SCALE", CT_SMALLINT),     fake_Column("PSEUDO_COLUMN", CT_SMALLINT)};
  for (const std::string& k : keys) {
    // The name and DATA_TYPE follow the arguments. TYPE_NAME and the sizes stay those of an
    // INTEGER whatever sqlType says.
    r.rows.push_back({"2", k, std::to_string(sqlType), "INTEGER", "10", "4", "0", "1"});
  }
  return r;
}

// n key rows of one integer column, keys base, base + 1, ...
FakeResult IntKeys(int32_t n, int32_t base = 1) {
  // With the default base, the key at zero-based keyset row i is i + 1: row 11,999 holds key
  // 12,000. The window tests rely on this to tell which row they were given.
  FakeResult r;
  r.columns = {fake_Column("K", CT_INTEGER)};
  r.rows.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) r.rows.push_back({std::to_string(base + i)});
  return r;
}

// Texts are compared with blank runs squeezed; the analyser's normal form writes an ORDER BY
// list as "a , k".
class KeysetFake : public ::testing::Test {
 protected:
  // Start is a method of its own so that a test can set up the whole fake again in the middle of
  // its run, as InjectedFailuresFreeEverythingOnce does for every slot and count.
  void SetUp() override { Start(); }
  void Start() {
    // The fake's scripts and recorded calls are shared by the whole process, so they are cleared
    // before anything is opened. Engine, environment and connection follow in that order because
    // each needs the handle or table of the one before.
    fake_Reset();
    ASSERT_EQ(fake_InitEngine(&engine_), ERR_SUCCESS);
    ops_ = engine_.ops;
    ASSERT_EQ(ops_->AllocEnv(nullptr, &env_), ERR_SUCCESS);
    ConnectParams p{};
    ASSERT_EQ(ops_->Connect(env_, &p, &conn_), ERR_SUCCESS);
    // p was zeroed before Connect, so any strings in it now were put there by Connect, and the
    // caller releases them.
    ut_Free(p.dataSource);
    ut_Free(p.database);
    // Unless a test scripts something else, a table has the single key column k and a keyset of
    // the three keys 1, 2 and 3.
    fake_ScriptResult("DRV_DDSpecialColumns", SpecialColumns({"k"}));
    fake_DefaultResult(IntKeys(3));
    ASSERT_EQ(stmt_.Open(&engine_, conn_, fake_CursorTable(), false), ERR_SUCCESS);
  }
  void TearDown() override {
    // The statement is closed first, while the fake still knows its cursors. The cache bound and
    // the cursor table are process-wide, so they are put back here too, even when an assertion
    // ended the test early.
    stmt_.Close();
    KC_SetDataLimit(0);
    fake_Reset();
    scs_SetCursorTable(nullptr);
  }

  // The texts prepared on a cursor, in order.
  std::vector<std::string> Prepared(CursorHandle cursor) {
    std::vector<std::string> out;
    for (const FakeCall& c : fake_Calls()) {
      // Calls are matched by cursor because a keyset statement uses two: the keyset SELECT and the
      // positioned changes go to updateCursor, the row-by-key SELECT to the statement's own
      // cursor.
      if (c.slot == DriverSlot::Prepare && c.handle == cursor) out.push_back(SqueezeSpaces(c.text));
    }
    return out;
  }
  std::string LastPrepared(CursorHandle cursor) {
    auto all = Prepared(cursor);
    // A cursor on which nothing was prepared gives an empty text, so a comparison fails with a
    // readable message instead of reading the back of an empty vector.
    return all.empty() ? "" : all.back();
  }
  size_t CallsOn(DriverSlot slot, CursorHandle cursor) {
    size_t n = 0;
    // The comparison adds 0 or 1. The count runs from the last fake_Reset or fake_ClearCalls, so
    // tests clear the calls before the step they measure.
    for (const FakeCall& c : fake_Calls()) n += c.slot == slot && c.handle == cursor;
    return n;
  }

  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
  ConnHandle conn_ = 0;
  // Declared last, so it is destroyed before the engine it was opened on.
  ScrollTestCursor stmt_;
};

// A driver that names no best row identifier: the primary key serves, in key order, with
// the types its columns have; a key column the table does not describe is refused.
TEST_F(KeysetFake, PrimaryKeyWhenNoRowIdentifierIsNamed) {
  fake_ScriptResult("DRV_DDSpecialColumns", SpecialColumns({}));
  FakeResult keys;
  keys.columns = {fake_Column("TABLE_QUALIFIER", CT_CSTRING, 128),
                  fake_Column("TABLE_OWNER", CT_CSTRING, 128),
                  fake_Column("TABLE_NAME", CT_CSTRING, 128),
                  fake_Column("COLUMN_NAME", CT_CSTRING, 128), fake_Column("KEY_SEQ", CT_SMALLINT)};
  // The rows come with KEY_SEQ 2 before 1, so k1 can come out first below just by sorting on
  // KEY_SEQ, not by order of arrival.
  keys.rows = {{"", "", "t", "k2", "2"}, {"", "", "t", "k1", "1"}};
  fake_ScriptResult("DRV_DDPrimaryKeys", keys);
  FakeResult columns;
  columns.columns = {fake_Column("Q", CT_CSTRING, 128),        fake_Column("O", CT_CSTRING, 128),
                     fake_Column("T", CT_CSTRING, 128),        fake_Column("COLUMN_NAME", CT_CSTRING, 128),
                     fake_Column("DATA_TYPE", CT_SMALLINT),    fake_Column("TYPE_NAME", CT_CSTRING, 128),
                     fake_Column("PRECISION", CT_INTEGER),     fake_Column("LENGTH", CT_INTEGER),
                     fake_Column("SCALE", CT_SMALLINT)};
  // The primary key result carries no types, so k2's type 12 and precision 8 can come from this
  // result alone. Column a is no key column and has to be passed over.
  columns.rows = {{"", "", "t", "a", "12", "VARCHAR", "20", "20", "0"},
                  {"", "", "t", "k1", "4", "INTEGER", "10", "4", "0"},
                  {"", "", "t", "k2", "12", "VARCHAR", "8", "8", "0"}};
  fake_ScriptResult("DRV_DDColumns", columns);
  // Prepare alone fills keyColumns; no Execute is needed before they are read.
  ASSERT_EQ(stmt_.Prepare("select a from t"), ERR_SUCCESS);
  ASSERT_EQ(stmt_.sc->keyset->keyColumns->count, 2);
  const ColumnEntry* first = SNL_At<ColumnEntry>(stmt_.sc->keyset->keyColumns, 0);
  const ColumnEntry* second = SNL_At<ColumnEntry>(stmt_.sc->keyset->keyColumns, 1);
  EXPECT_STREQ(first->column, "k1");
  EXPECT_EQ(first->sqlType, 4);
  EXPECT_STREQ(second->column, "k2");
  EXPECT_EQ(second->sqlType, 12);
  EXPECT_EQ(second->precision, 8);
  // This takes away the description of k2, which the primary key still names. The next Prepare
  // then has a key column without a type and refuses the statement.
  columns.rows.pop_back();
  fake_ScriptResult("DRV_DDColumns", columns);
  EXPECT_EQ(stmt_.Prepare("select a from t"), ERR_IM909);
}

TEST_F(KeysetFake, KeysetAndRowByKeyTexts) {
  fake_ScriptResult("DRV_DDSpecialColumns", SpecialColumns({"k1", "k2"}));
  FakeResult keys;
  keys.columns = {fake_Column("K1", CT_INTEGER), fake_Column("K2", CT_INTEGER)};
  keys.rows = {{"1", "10"}, {"2", "20"}, {"3", "30"}};
  fake_DefaultResult(keys);
  // The second argument is the rowset size. Two rows by two key columns give the four markers
  // checked below.
  ASSERT_EQ(stmt_.Prepare("select a, b from t where c = 1", 2), ERR_SUCCESS);
  ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
  ScrollCursor* sc = stmt_.sc;
  EXPECT_EQ(LastPrepared(sc->updateCursor), "SELECT k1, k2 FROM t WHERE c = 1 ORDER BY k1 , k2");
  EXPECT_EQ(sc->rowCount, 3);
  FetchBlock* block = nullptr;
  ASSERT_EQ(stmt_.Fetch(1, &block), ERR_SUCCESS);
  // There is one group of key comparisons for each row of the rowset. The brackets keep the OR
  // between the groups from mixing with the statement's own condition, and the ORDER BY returns
  // the rows in keyset order.
  EXPECT_EQ(LastPrepared(stmt_.cursor),
            "SELECT a, b FROM t WHERE ( k1 = ? AND k2 = ? OR k1 = ? AND k2 = ? ) AND ( c = 1 ) "
            "ORDER BY k1 , k2");
  // The key values of rows 1 and 2 in marker order.
  const RowSet* params = fake_CursorParams(stmt_.cursor);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->columnCount, 4);
  int64_t v[4];
  for (uint16_t c = 0; c < 4; ++c) ASSERT_TRUE(RS_GetInt(params, 0, c, &v[c]));
  EXPECT_EQ(std::vector<int64_t>(v, v + 4), (std::vector<int64_t>{1, 10, 2, 20}));
  // The last rowset repeats the last key for the missing row.
  ASSERT_EQ(stmt_.Fetch(3, &block), ERR_SUCCESS);
  // Position 3 is the last of three keys, while the prepared text still has markers for two rows.
  // Filling the second group with the same key lets the text serve without another Prepare, and it
  // cannot select an extra row.
  params = fake_CursorParams(stmt_.cursor);
  for (uint16_t c = 0; c < 4; ++c) ASSERT_TRUE(RS_GetInt(params, 0, c, &v[c]));
  EXPECT_EQ(std::vector<int64_t>(v, v + 4), (std::vector<int64_t>{3, 30, 3, 30}));
  // Before the start and past the end.
  EXPECT_EQ(stmt_.Fetch(-4, &block), ERR_IM910);
  // Position -4 in a keyset of 3 gives index 3 - 4 = -1, which is before the start and leaves
  // rowsetStart at 0. Position 4 gives index 3, past the last index 2, and leaves it at -1.
  EXPECT_EQ(sc->rowsetStart, 0);
  EXPECT_EQ(stmt_.Fetch(4, &block), ERR_IM911);
  EXPECT_EQ(sc->rowsetStart, -1);
}

// A null keysetSelect just skips the comparison of the text. It stands with answer 0 for the
// statement with the odd literal, whose texts are compared after the loop.
struct TextCase {
  std::string sql;
  std::vector<std::string> keys;
  const char* keysetSelect;  // null: the prepare or execute answers `answer`
  ErrorCode answer;
};

TEST_F(KeysetFake, KeysetSelectOrderQuotingAndRefusals) {
  const std::string literal = "'\xFF\x01\x01 \x01\x01\x01 x'";
  // A number in ORDER BY is replaced by the select item it counts to, so "order by 2" becomes b;
  // one past the list, or one into "*", cannot be replaced and is refused. The key columns are
  // added behind the statement's own order, which gives rows with equal values a fixed place. Key
  // names are quoted where they need it, with an inner quote doubled. The last rows are statements
  // whose result rows cannot be traced to one table row by key.
  const TextCase cases[] = {
      {"select a from t order by a", {"k"}, "SELECT k FROM t ORDER BY a , k", 0},
      {"select a, b from t order by 2", {"k"}, "SELECT k FROM t ORDER BY b , k", 0},
      {"select a, b + 1 as bee from t order by bee desc", {"k"},
       "SELECT k FROM t ORDER BY b + 1 DESC, k", 0},
      {"select a from t order by 3", {"k"}, nullptr, ERR_37000},
      {"select * from t order by 1", {"k"}, nullptr, ERR_37000},
      {"select a from \"my t\"", {"k"}, "SELECT k FROM \"my t\" ORDER BY k", 0},
      {"select a from o.t", {"my key", "a\"b", "ok_1$#"},
       "SELECT \"my key\", \"a\"\"b\", ok_1$# FROM o.t ORDER BY \"my key\" , \"a\"\"b\" , ok_1$#", 0},
      {"select a from t where b = " + literal, {"k"}, nullptr, 0},
      {"select a, count(*) from t group by a", {"k"}, nullptr, ERR_IM913},
      {"select distinct a from t", {"k"}, nullptr, ERR_IM913},
      {"select count(*) from t", {"k"}, nullptr, ERR_IM913},
      {"select a from t union select a from u", {"k"}, nullptr, ERR_IM914},
      {"select a from {oj t left outer join u on t.a = u.a}", {"k"}, nullptr, ERR_IM912},
      {"select a from t", {}, nullptr, ERR_IM909},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.sql);
    fake_ScriptResult("DRV_DDSpecialColumns", SpecialColumns(c.keys));
    ErrorCode rc = stmt_.Prepare(c.sql);
    // Some refusals may come from Prepare and others from Execute. The table doesn't tell them
    // apart: rc is the first failure, or success when both pass.
    if (rc == ERR_SUCCESS) rc = stmt_.Execute();
    EXPECT_EQ(rc, c.answer);
    if (c.keysetSelect) {
      EXPECT_EQ(LastPrepared(stmt_.sc->updateCursor), c.keysetSelect);
    }
  }
  // The literal holding the template escape and the marker bytes is kept byte for byte.
  fake_ScriptResult("DRV_DDSpecialColumns", SpecialColumns({"k"}));
  ASSERT_EQ(stmt_.Prepare("select a from t where b = " + literal), ERR_SUCCESS);
  ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
  EXPECT_EQ(LastPrepared(stmt_.sc->updateCursor),
            SqueezeSpaces("SELECT k FROM t WHERE b = " + literal + " ORDER BY k"));
  FetchBlock* block = nullptr;
  // The fetch analyses the statement's text once more in PrepareRowSelect before it adds the key
  // condition, so the literal has to survive a second pass through the analyser.
  ASSERT_EQ(stmt_.Fetch(1, &block), ERR_SUCCESS);
  EXPECT_EQ(
      LastPrepared(stmt_.cursor),
      SqueezeSpaces("SELECT a FROM t WHERE ( k = ? ) AND ( b = " + literal + " ) ORDER BY k"));
  // The catalog is asked with the unquoted names.
  ASSERT_EQ(stmt_.Prepare("select a from \"o x\".\"my t\""), ERR_SUCCESS);
  // The loop keeps the last match, because the statements prepared earlier in this test asked the
  // catalog as well.
  std::string asked;
  for (const FakeCall& call : fake_Calls()) {
    if (call.slot == DriverSlot::DDSpecialColumns) asked = call.text;
  }
  EXPECT_EQ(asked, "(null)|o x|my t");  // no qualifier (none, not an empty one), owner, table
}

TEST_F(KeysetFake, FiveThousandKeysStayInMemoryAndOneMoreSpills) {
  // This many keys fill the window exactly, the largest keyset that needs no cache file.
  fake_DefaultResult(IntKeys(kKsWindowRows));
  int before = OpenDescriptors();
  // The counter runs on for the whole process, so the checks compare it with this starting value
  // instead of with 0 or 1.
  const uint64_t spills = ut_BoundCount("keyset.window_spill");
  ASSERT_EQ(stmt_.Prepare("select a from t"), ERR_SUCCESS);
  ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
  Keyset* ks = stmt_.sc->keyset;
  EXPECT_EQ(stmt_.sc->rowCount, kKsWindowRows);
  EXPECT_EQ(ks->windowStart, 0);
  EXPECT_EQ(ks->dataFile, nullptr);
  EXPECT_EQ(OpenDescriptors(), before);  // no cache file before a spill
  EXPECT_EQ(ks->window->rowCount, kKsWindowRows);
  EXPECT_EQ(ut_BoundCount("keyset.window_spill"), spills);

  fake_DefaultResult(IntKeys(kKsWindowRows + 1));
  // ks is used further on without being read again from the statement: the Keyset object stays the
  // same through another Prepare.
  ASSERT_EQ(stmt_.Prepare("select a from t"), ERR_SUCCESS);
  ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
  // The spill is counted just in builds with checks on; elsewhere the counter does not move and
  // the difference is 0.
  EXPECT_EQ(ut_BoundCount("keyset.window_spill") - spills, ut_ChecksOn() ? 1u : 0u);
  EXPECT_EQ(stmt_.sc->rowCount, kKsWindowRows + 1);
  // After the spill the keys are in the cache and the window stands for no part of the keyset
  // until KS_LoadWindow gives it a start.
  EXPECT_EQ(ks->windowStart, -1);
  ASSERT_NE(ks->dataFile, nullptr);
  // One descriptor is for the data file and one for the index file.
  EXPECT_EQ(OpenDescriptors(), before + 2);
  EXPECT_EQ(KC_RowCount(ks->dataFile), kKsWindowRows + 1);
  // A new statement closes them.
  ASSERT_EQ(stmt_.Prepare("select a from t"), ERR_SUCCESS);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(KeysetFake, WindowsOfALargeKeyset) {
  // The count is above 65,535 on purpose: a row number cut to 16 bits anywhere on the way would
  // give a wrong key below.
  fake_DefaultResult(IntKeys(70000));
  ASSERT_EQ(stmt_.Prepare("select a from t", 10), ERR_SUCCESS);
  ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
  Keyset* ks = stmt_.sc->keyset;
  ASSERT_EQ(stmt_.sc->rowCount, 70000);
  ASSERT_EQ(KS_RowCount(ks), 70000);
  // Keyset row 11,999 with a rowset of 10: the window starts 2,495 rows before.
  ASSERT_EQ(KS_LoadWindow(ks, 11999, 10), ERR_SUCCESS);
  // The lead of 2,495 is half of what a 5,000-row window has left beside the rowset: (5000 - 10) /
  // 2. So 11,999 - 2,495 = 9,504, and scrolling a little either way stays within the loaded rows.
  EXPECT_EQ(ks->windowStart, 9504);
  uint16_t row = 0;
  ASSERT_EQ(KS_WindowRow(ks, 11999, &row), ERR_SUCCESS);
  int64_t key = 0;
  ASSERT_TRUE(RS_GetInt(ks->window, row, 0, &key));
  EXPECT_EQ(key, 12000);
  // These are the rows just before and just after the window. KS_WindowRow refuses them rather
  // than loading another window, so KS_LoadWindow has to come first.
  EXPECT_EQ(KS_WindowRow(ks, 9503, &row), ERR_S1000);
  EXPECT_EQ(KS_WindowRow(ks, 9504 + ks->window->rowCount, &row), ERR_S1000);
  // Past 65,535 the positions and keys stay right.
  ASSERT_EQ(KS_LoadWindow(ks, 65536, 10), ERR_SUCCESS);
  // Cut to 16 bits, 65,536 would be row 0 and the key 1; the expected key is 65,537.
  ASSERT_EQ(KS_WindowRow(ks, 65536, &row), ERR_SUCCESS);
  ASSERT_TRUE(RS_GetInt(ks->window, row, 0, &key));
  EXPECT_EQ(key, 65537);
  // The last rows: the window ends with the keyset.
  FetchBlock* block = nullptr;
  ASSERT_EQ(stmt_.Fetch(-1, &block), ERR_SUCCESS);
  // Position -1 gives index 70,000 - 1 = 69,999, and rowsetStart counts from 1. One row is left
  // for a rowset of 10.
  EXPECT_EQ(stmt_.sc->rowsetStart, 70000);
  const RowSet* params = fake_CursorParams(stmt_.cursor);
  ASSERT_TRUE(RS_GetInt(params, 0, 0, &key));
  EXPECT_EQ(key, 70000);
  // A rowset wider than the window keeps the whole rowset in it.
  ASSERT_EQ(KS_LoadWindow(ks, 30000, 6000), ERR_SUCCESS);
  // With 6,000 rows asked for there is no room for a lead, so the window starts at the rowset
  // itself and grows past its usual size to hold it.
  EXPECT_EQ(ks->windowStart, 30000);
  EXPECT_EQ(ks->window->rowCount, 6000);
}

// Wide text keys (a SQLite "text" column is described 60,000 bytes wide) take the window and
// the cache their values' lengths, through the spill and back, and reach the row-by-key
// SELECT in the kind they were fetched in; narrow ones stay as they are.
TEST_F(KeysetFake, WideTextKeysTakeTheirOwnLengthThroughTheCache) {
  const struct {
    int32_t type;
    uint32_t width;
    // True where the key is expected to be held as a long cell, which takes the value's own
    // length, instead of in a cell of the described width.
    bool compact;
  } kinds[] = {{CT_VARCHAR4, 60000, true}, {CT_CSTRING, 60000, true}, {CT_CSTRING, 10, false}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.type);
    FakeResult keys;
    keys.columns = {fake_Column("K", kind.type, kind.width)};
    char text[16];
    // With 6,000 keys the window overflows and the keys go through the cache. Each text carries
    // its own position, so a fetched key shows which row it came from.
    for (int i = 0; i < 6000; ++i) {
      std::snprintf(text, sizeof text, "k%05d", i + 1);
      keys.rows.push_back({std::string(text)});
    }
    fake_DefaultResult(keys);
    ASSERT_EQ(stmt_.Prepare("select a from t", 5), ERR_SUCCESS);
    ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
    Keyset* ks = stmt_.sc->keyset;
    ASSERT_EQ(KS_RowCount(ks), 6000);
    ASSERT_NE(ks->dataFile, nullptr);  // spilled
    ASSERT_EQ(KS_LoadWindow(ks, 4000, 5), ERR_SUCCESS);
    EXPECT_EQ(ks->window->columns[0].type, kind.compact ? CT_LONGTEXT : kind.type);
    EXPECT_LE(ks->window->columns[0].width, kind.compact ? kLongCellWidth : kind.width + 5);
    // The three positions take the first row, one in the middle and the last, so the window has to
    // be loaded again from the cache between them.
    for (int32_t position : {1, 4001, -1}) {
      FetchBlock* block = nullptr;
      ASSERT_EQ(stmt_.Fetch(position, &block), ERR_SUCCESS) << position;
      const RowSet* params = fake_CursorParams(stmt_.cursor);
      ASSERT_NE(params, nullptr);
      ASSERT_EQ(params->columnCount, 5);
      EXPECT_EQ(params->columns[0].type, kind.type);
      const uint8_t* cell = RS_Cell(params, 0, 0);
      // Counted kinds carry their length in a prefix before the text. A CT_CSTRING has no prefix,
      // so its end is looked for within the column's width.
      const uint32_t prefix = RS_PrefixBytes(kind.type);
      std::string got(reinterpret_cast<const char*>(cell) + prefix,
                      prefix ? RS_ReadPrefix(cell, prefix)
                             : strnlen(reinterpret_cast<const char*>(cell), params->columns[0].width));
      std::snprintf(text, sizeof text, "k%05d", position > 0 ? position : 6000);
      EXPECT_EQ(got, text) << position;
    }
  }
}

TEST_F(KeysetFake, ACacheThatCannotGrowFailsTheBuild) {
  fake_DefaultResult(IntKeys(6000));
  KC_SetDataLimit(4096);
  // Prepare passes under the small bound because no keys are written until Execute builds the
  // keyset.
  ASSERT_EQ(stmt_.Prepare("select a from t"), ERR_SUCCESS);
  EXPECT_EQ(stmt_.Execute(), ERR_S1000);
  // The client reads why, not a bare general error, and the files are gone.
  std::string texts;
  if (const ErrorList* list = scs_CursorMessages(stmt_.sc, stmt_.cursor)) {
    for (const ErrorRecord* r = list->first; r != nullptr; r = r->next) texts += r->text;
  }
  EXPECT_NE(texts.find("Could not write the keyset cache: the keys pass its bound of 4096 "
                       "bytes (+keysetmb)"),
            std::string::npos)
      << texts;
  EXPECT_EQ(stmt_.sc->keyset->dataFile, nullptr);
  EXPECT_EQ(stmt_.sc->keyset->indexFile, nullptr);
  KC_SetDataLimit(0);
  // The same prepared statement runs again once the bound is lifted: a failed build leaves it
  // usable without another Prepare.
  EXPECT_EQ(stmt_.Execute(), ERR_SUCCESS);
  EXPECT_EQ(stmt_.sc->rowCount, 6000);
}

// A build that runs out of memory at any allocation leaves no keyset that claims more rows
// than it has statuses for: a fetch after it answers without rows instead of reading
// statuses that are not there.
TEST_F(KeysetFake, ABuildOutOfMemoryLeavesNoRowsWithoutStatuses) {
  ASSERT_EQ(stmt_.Prepare("select a from t"), ERR_SUCCESS);
  int failed = 0, succeeded = 0;
  // Each round makes a later allocation fail, until two Executes have got through without meeting
  // it. The bound of 200 keeps the loop finite should that not happen.
  for (long n = 1; n < 200 && succeeded < 2; ++n) {
    ut_FailAllocAfter(n);
    const ErrorCode rc = stmt_.Execute();
    // Switched off before the checks, so the failure hits the build and not the fetch that
    // follows.
    ut_FailAllocAfter(0);
    if (rc == ERR_SUCCESS) {
      ++succeeded;
      continue;
    }
    ASSERT_EQ(rc, ERR_S1001) << "allocation " << n;
    ++failed;
    EXPECT_TRUE(scs_WindowHolds(stmt_.sc)) << "allocation " << n;
    FetchBlock* block = nullptr;
    const ErrorCode fetched = stmt_.Fetch(1, &block);
    // With no rows, position 1 gives index 0, which is past the last index -1, hence ERR_IM911.
    // Success is allowed as well, since a complete keyset may remain, and then it has to have its
    // three rows.
    EXPECT_TRUE(fetched == ERR_IM911 || fetched == ERR_SUCCESS)
        << "allocation " << n << ": " << fetched;
    if (fetched == ERR_SUCCESS) {  // a keyset that was built whole before the failure
      EXPECT_EQ(stmt_.sc->rowCount, 3) << "allocation " << n;
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_EQ(succeeded, 2);
  FetchBlock* block = nullptr;
  ASSERT_EQ(stmt_.Fetch(1, &block), ERR_SUCCESS);
  EXPECT_EQ(block->statuses[0], KS_ROW_SUCCESS);
}

// Executed again, the statement starts before the first row of its new keyset, which may be
// shorter: no rowset of the last result is taken to lie in it.
TEST_F(KeysetFake, AnotherExecuteStartsBeforeTheNewKeyset) {
  ASSERT_EQ(stmt_.Prepare("select a from t"), ERR_SUCCESS);
  ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
  FetchBlock* block = nullptr;
  ASSERT_EQ(stmt_.Fetch(3, &block), ERR_SUCCESS);
  EXPECT_EQ(stmt_.sc->rowsetStart, 3);
  fake_DefaultResult(IntKeys(1));  // two rows went meanwhile
  ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
  EXPECT_EQ(stmt_.sc->rowCount, 1);
  // A rowsetStart still at 3 would point past the single key of the new keyset, and
  // scs_WindowHolds, which scs_KeysetFetch checks first, would fail.
  EXPECT_EQ(stmt_.sc->rowsetStart, 0);
  EXPECT_EQ(stmt_.sc->currentRow, 0);
  EXPECT_TRUE(scs_WindowHolds(stmt_.sc));
  // Index 1 is past the last index 0. This fetch moves the position behind the end, and the next
  // one shows that a valid position brings it back.
  EXPECT_EQ(stmt_.Fetch(2, &block), ERR_IM911);
  ASSERT_EQ(stmt_.Fetch(1, &block), ERR_SUCCESS);
  EXPECT_EQ(stmt_.sc->rowsetStart, 1);
}

// ---- parameter rows ----

TEST(KeysetParams, ExtractParamsTable) {
  RowSet rs{};
  ASSERT_EQ(RS_Init(&rs, 3), ERR_SUCCESS);
  // Columns are described before RS_AllocRows, which needs their widths to lay out the rows.
  rs.columnCount = 3;
  rs.columns[0] = {CT_CHAR, 3, nullptr, nullptr};
  rs.columns[1] = {CT_CSTRING, 11, nullptr, nullptr};
  rs.columns[2] = {CT_INTEGER, 4, nullptr, nullptr};
  ASSERT_EQ(RS_AllocRows(&rs, 2), ERR_SUCCESS);
  rs.rowCount = 2;
  ASSERT_EQ(RS_SetString(&rs, 0, 0, "USA"), ERR_SUCCESS);  // fills its cell: no terminator
  ASSERT_EQ(RS_SetString(&rs, 1, 0, "GB"), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(&rs, 0, 1, "hello"), ERR_SUCCESS);
  ASSERT_EQ(RS_SetBytes(&rs, 1, 1, "", 0), ERR_SUCCESS);  // empty, not NULL
  ASSERT_EQ(RS_SetInt(&rs, 0, 2, 7), ERR_SUCCESS);  // row 1 column 2 stays NULL

  // widths lists the columns of the one output row, which holds the chosen rows side by side: 2
  // rows of 3 columns would give 6 before columns with NULLs are left out.
  struct Case {
    uint16_t first, count;
    bool widen, textLength, skipNull;
    std::vector<uint32_t> widths;
    std::vector<std::string> texts;  // of the character columns, in order
    uint16_t nulls;
  };
  // A CT_CSTRING is cut to its text and terminator: "hello" takes 6, an empty one 1. A CT_CHAR
  // keeps its 3 bytes unless textLength cuts "GB" to 2; widen adds one, so "USA" takes 4. With
  // skipNull, a column that is NULL in one chosen row is left out of both: the integer column goes
  // although row 0 has a 7, leaving 4 of 6. Rows past the last repeat it: first 1, count 3 gives
  // "GB" three times.
  const Case cases[] = {
      {0, 1, false, false, false, {3, 6, 4}, {"USA", "hello"}, 0},
      {0, 1, false, true, false, {3, 6, 4}, {"USA", "hello"}, 0},
      {0, 1, true, true, false, {4, 6, 4}, {"USA", "hello"}, 0},
      {1, 1, false, true, false, {2, 1, 4}, {"GB", ""}, 0},
      {1, 1, false, false, false, {3, 1, 4}, {"GB", ""}, 0},
      {0, 2, false, true, true, {3, 6, 2, 1}, {"USA", "hello", "GB", ""}, 1},
      {1, 3, false, true, false, {2, 1, 4, 2, 1, 4, 2, 1, 4}, {"GB", "", "GB", "", "GB", ""}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count);
    RowSet* out = nullptr;
    // Starts at a value no case expects, so a count that was not written is noticed.
    uint16_t nullCount = 99;
    int16_t* map = nullptr;
    ASSERT_EQ(KS_ExtractParams(&rs, c.first, c.count, &out, c.widen, c.textLength, c.skipNull,
                               &nullCount, &map),
              ERR_SUCCESS);
    ASSERT_EQ(out->rowCount, 1);
    ASSERT_EQ(out->columnCount, c.widths.size());
    std::vector<std::string> texts;
    for (uint16_t k = 0; k < out->columnCount; ++k) {
      EXPECT_EQ(out->columns[k].width, c.widths[k]) << "column " << k;
      if (out->columns[k].type == CT_INTEGER) continue;
      const char* cell = reinterpret_cast<const char*>(out->columns[k].data);
      // A full CT_CHAR cell has no terminator, so the search for one must stop at the column's
      // width.
      texts.emplace_back(cell, strnlen(cell, out->columns[k].width));
    }
    EXPECT_EQ(texts, c.texts);
    if (c.skipNull) {
      EXPECT_EQ(nullCount, c.nulls);
      ASSERT_NE(map, nullptr);
      // The map has one entry for each source column, 1 where it was left out because of a NULL.
      EXPECT_EQ(map[2], 1);
      EXPECT_EQ(map[0], 0);
    }
    ut_Free(map);
    RS_Destroy(out);
  }
  RowSet* out = nullptr;
  // A count of zero rows is refused, and so is skipNull without places for the NULL count and the
  // map, since the caller could not tell which columns are missing.
  EXPECT_EQ(KS_ExtractParams(&rs, 0, 0, &out, false, false, false, nullptr, nullptr), ERR_S1000);
  EXPECT_EQ(KS_ExtractParams(&rs, 0, 1, &out, false, false, true, nullptr, nullptr), ERR_S1000);
  RS_Free(&rs);

  // A long cell gets a block of its own with the same text; a NULL one gets none.
  RowSet longs{};
  ASSERT_EQ(RS_Init(&longs, 1), ERR_SUCCESS);
  longs.columnCount = 1;
  longs.columns[0] = {CT_LONGTEXT, sizeof(RsLongCell), nullptr, nullptr};
  ASSERT_EQ(RS_AllocRows(&longs, 2), ERR_SUCCESS);
  longs.rowCount = 2;
  ASSERT_EQ(RS_SetString(&longs, 0, 0, "a long key"), ERR_SUCCESS);
  RS_SetNull(&longs, 1, 0);
  ASSERT_EQ(KS_ExtractParams(&longs, 0, 2, &out, false, false, false, nullptr, nullptr),
            ERR_SUCCESS);
  ASSERT_EQ(out->columnCount, 2);
  RsLongCell from{}, copy{}, none{};
  // The cells lie in a byte buffer, so they are copied out instead of being read through a cast
  // pointer.
  std::memcpy(&from, RS_Cell(&longs, 0, 0), sizeof from);
  std::memcpy(&copy, out->columns[0].data, sizeof copy);
  std::memcpy(&none, out->columns[1].data, sizeof none);
  // The two row sets must not share the block, because both are freed below and each frees its own
  // long cells.
  EXPECT_NE(copy.data, from.data);
  EXPECT_EQ(copy.length, 10u);
  EXPECT_STREQ(copy.data, "a long key");
  EXPECT_EQ(out->columns[0].indicators[0], 0);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(out->columns[1].indicators[0], -1);
  RS_Destroy(out);
  RS_Free(&longs);
}

// ---- positioned changes on the fake: texts and wire-shaped bad input ----

class PositionedFake : public KeysetFake {
 protected:
  // A five-column statement over t keyed by k, executed and positioned on rows 1-3.
  void Ready(int32_t concurrency = 3, const char* sql = "select a, b, c, d, e from t") {
    // Scripted under the statement's text, so Prepare finds five result columns. The keyset SELECT
    // has another text and gets the default keys 1, 2 and 3.
    FakeResult r;
    r.columns = {fake_Column("A", CT_INTEGER), fake_Column("B", CT_CSTRING, 10),
                 fake_Column("C", CT_INTEGER), fake_Column("D", CT_INTEGER),
                 fake_Column("E", CT_INTEGER)};
    fake_ScriptResult(sql, r);
    ASSERT_EQ(stmt_.Prepare(sql, 3, concurrency), ERR_SUCCESS);
    ASSERT_EQ(stmt_.Execute(), ERR_SUCCESS);
    ASSERT_EQ(stmt_.sc->resultColumnCount, 5);
    // Set by hand in place of a fetch, so that the positioned calls find a rowset of three rows
    // starting at keyset row 1.
    stmt_.sc->rowsetStart = 1;
    fake_ClearCalls();
  }
  // values: rows x the listed columns, integers (strings for column 2).
  RowSet* Values(uint16_t rows, const std::vector<uint16_t>& columns) {
    RowSet* v = RS_New();
    EXPECT_EQ(RS_Init(v, static_cast<uint16_t>(columns.size())), ERR_SUCCESS);
    v->columnCount = static_cast<uint16_t>(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      // Column 2 gets a CHAR(4) that "abcd" fills to the last byte, so the changes have to take
      // its length from the width and not from a terminator.
      v->columns[i] = columns[i] == 2 ? RowSetColumn{CT_CHAR, 4, nullptr, nullptr}
                                      : RowSetColumn{CT_INTEGER, 4, nullptr, nullptr};
    }
    EXPECT_EQ(RS_AllocRows(v, rows), ERR_SUCCESS);
    for (uint16_t r = 0; r < rows; ++r) {
      for (size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == 2) {
          RS_SetString(v, r, static_cast<uint16_t>(i), "abcd");
        } else {
          RS_SetInt(v, r, static_cast<uint16_t>(i), 100 + r);
        }
      }
    }
    v->rowCount = rows;
    return v;
  }
  uint16_t* Columns(const std::vector<uint16_t>& columns) {
    // Allocated on the heap because the positioned calls take over the list, as they do the row
    // set from Values; the tests don't free either after such a call. The extra element keeps the
    // size above zero for an empty list.
    auto* out = static_cast<uint16_t*>(ut_TryCalloc(columns.size() + 1, sizeof(uint16_t)));
    for (size_t i = 0; i < columns.size(); ++i) out[i] = columns[i];
    return out;
  }
};

// A generated change that affects one row.
void OneRow(const std::string& sql) {
  // The script is found by the statement's text, so sql has to match the generated text exactly.
  FakeResult r;
  r.rowCount = 1;
  fake_ScriptResult(sql, r);
}

TEST_F(PositionedFake, UpdateDeleteInsertAndLockTexts) {
  Ready();
  for (const char* sql : {"UPDATE t SET b = ?, d = ? WHERE k = ?", "DELETE FROM t WHERE k = ?",
                          "UPDATE t SET k = ? WHERE k = ?"}) {
    OneRow(sql);
  }
  ScrollCursor* sc = stmt_.sc;
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  // The numbers 2 and 4 are positions in the select list, which the change turns into the table
  // columns b and d.
  EXPECT_EQ(scs_PosUpdate(sc, 1, &statuses, &count, Values(1, {2, 4}), Columns({2, 4}), 2),
            ERR_SUCCESS);
  EXPECT_EQ(LastPrepared(sc->updateCursor), "UPDATE t SET b = ?, d = ? WHERE k = ?");
  EXPECT_EQ(count, 1);
  EXPECT_EQ(statuses[0], KS_ROW_UPDATED);
  // New values first (the full CHAR(4) cell at its width), then the key.
  const RowSet* p = fake_CursorParams(sc->updateCursor);
  ASSERT_EQ(p->columnCount, 3);
  EXPECT_EQ(p->columns[0].width, 4u);
  int64_t key = 0;
  // Index 2 is the marker after the two new values, the one in the WHERE clause.
  ASSERT_TRUE(RS_GetInt(p, 0, 2, &key));
  EXPECT_EQ(key, 1);
  ut_Free(statuses);

  // Row -2 stands for the whole rowset: the three rows are deleted one by one. The return is the
  // warning that more than one row was changed, not a failure, and the statuses are filled.
  EXPECT_EQ(scs_PosDelete(sc, -2, &statuses, &count), ERR_01S04);
  EXPECT_EQ(LastPrepared(sc->updateCursor), "DELETE FROM t WHERE k = ?");
  EXPECT_EQ(count, 3);
  // One run from the update before and three from the deletes.
  EXPECT_EQ(CallsOn(DriverSlot::Execute, sc->updateCursor), 4u);
  ut_Free(statuses);

  EXPECT_EQ(scs_PosAdd(sc, -2, &statuses, &count, Values(3, {1, 2}), Columns({1, 2}), 2),
            ERR_SUCCESS);
  EXPECT_EQ(LastPrepared(sc->updateCursor), "INSERT INTO t ( a, b ) VALUES ( ?, ? )");
  EXPECT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(statuses[i], KS_ROW_ADDED);
  ut_Free(statuses);

  // The three rows go back to status 0, so that the lock starts from rows without the marks of the
  // changes above.
  sc->keyset->statuses[0] = sc->keyset->statuses[1] = sc->keyset->statuses[2] = 0;
  EXPECT_EQ(scs_LockRows(sc), ERR_SUCCESS);
  EXPECT_EQ(LastPrepared(sc->updateCursor), "UPDATE t SET k = ? WHERE k = ?");
  // Read-only concurrency runs nothing.
  sc->options->concurrency = 1;
  fake_ClearCalls();
  EXPECT_EQ(scs_PosUpdate(sc, 1, &statuses, &count, Values(1, {1}), Columns({1}), 1), ERR_S1009);
  EXPECT_EQ(CallsOn(DriverSlot::Prepare, sc->updateCursor), 0u);
  ut_Free(statuses);
}

TEST_F(PositionedFake, ResultColumnsAreWrittenAsTheirTableColumns) {
  Ready(3, "select a, b as b, c as x, d + 1, \"E\" from o.t");
  OneRow("UPDATE o.t SET a = ?, b = ?, \"E\" = ? WHERE k = ?");
  ScrollCursor* sc = stmt_.sc;
  uint16_t* statuses = nullptr;
  uint16_t count = 0;
  EXPECT_EQ(scs_PosUpdate(sc, 1, &statuses, &count, Values(1, {1, 2, 5}), Columns({1, 2, 5}), 3),
            ERR_SUCCESS);
  EXPECT_EQ(LastPrepared(sc->updateCursor), "UPDATE o.t SET a = ?, b = ?, \"E\" = ? WHERE k = ?");
  ut_Free(statuses);
  // An alias naming another column, and an expression, are refused.
  for (uint16_t column : {3, 4}) {
    // Cleared for each column, so the count of executions below belongs to this round alone.
    fake_ClearCalls();
    EXPECT_EQ(scs_PosUpdate(sc, 1, &statuses, &count, Values(1, {column}), Columns({column}), 1),
              ERR_S1009);
    EXPECT_EQ(scs_PosAdd(sc, 1, &statuses, &count, Values(1, {column}), Columns({column}), 1),
              ERR_S1009);
    EXPECT_EQ(CallsOn(DriverSlot::Execute, sc->updateCursor), 0u);
    ut_Free(statuses);
  }
}

TEST_F(PositionedFake, WireShapedBadInputRunsNothing) {
  Ready();
  ScrollCursor* sc = stmt_.sc;
  struct Case {
    const char* what;
    int32_t row;
    uint16_t valueRows;
    std::vector<uint16_t> valueColumns;  // the values row set's columns
    std::vector<uint16_t> columns;       // the column list sent
  };
  // The rowset has 3 rows and the result 5 columns. So two values rows are too few for row -2, row
  // 4 lies past the rowset and column 9 past the result. Rows count from 1 or are -2, and a column
  // list has to rise strictly, which rules out both the descending and the repeated one.
  const Case cases[] = {
      {"too few values rows", -2, 2, {1}, {1}},
      {"descending columns", 1, 1, {3, 1}, {3, 1}},
      {"column 0", 1, 1, {1}, {0}},
      {"column past the result", 1, 1, {9}, {9}},
      {"duplicate columns", 1, 1, {2, 2}, {2, 2}},
      {"fewer columns than values", 1, 1, {1, 2}, {1}},
      {"row past the rowset", 4, 1, {1}, {1}},
      {"row 0", 0, 1, {1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool add : {false, true}) {
      fake_ClearCalls();
      uint16_t* statuses = nullptr;
      uint16_t count = 0;
      // Built anew for each call, because the callee takes values and columns over even when it
      // refuses the request.
      RowSet* values = Values(c.valueRows, c.valueColumns);
      uint16_t* columns = Columns(c.columns);
      ErrorCode rc = add ? scs_PosAdd(sc, c.row, &statuses, &count, values,
                                      columns, static_cast<uint16_t>(c.columns.size()))
                         : scs_PosUpdate(sc, c.row, &statuses, &count, values, columns,
                                         static_cast<uint16_t>(c.columns.size()));
      EXPECT_EQ(rc, ERR_S1009) << (add ? "add" : "update");
      // No Prepare means the request was refused before any text reached the driver, not merely
      // before it ran.
      EXPECT_EQ(CallsOn(DriverSlot::Prepare, sc->updateCursor), 0u);
      EXPECT_EQ(CallsOn(DriverSlot::Execute, sc->updateCursor), 0u);
      ut_Free(statuses);
    }
  }
  // Positioned changes before any fetch, and a position outside the keyset.
  uint16_t* statuses = nullptr;
  sc->rowsetStart = 0;
  EXPECT_EQ(scs_PosDelete(sc, 1, &statuses, nullptr), ERR_S1009);
  // Row 2 of a rowset starting at 3 would be keyset row 4, and there are 3 keys. The row fits the
  // rowset size of 3, so this is caught by the keyset's length alone.
  sc->rowsetStart = 3;
  EXPECT_EQ(scs_PosDelete(sc, 2, &statuses, nullptr), ERR_S1009);
  ut_Free(statuses);
}

TEST_F(KeysetFake, InjectedFailuresFreeEverythingOnce) {
  const DriverSlot slots[] = {DriverSlot::DDSpecialColumns, DriverSlot::Cursor,
                              DriverSlot::Prepare,          DriverSlot::SetParams,
                              DriverSlot::Execute,          DriverSlot::Fetch,
                              DriverSlot::BindParams,       DriverSlot::GetInfo};
  for (DriverSlot slot : slots) {
    for (int nth = 1; nth <= 4; ++nth) {
      SCOPED_TRACE(testing::Message() << DRV_SlotName(static_cast<int>(slot)) << " #" << nth);
      // Start opens the statement itself, but the driver information has to be set before Open. So
      // it is closed again, the value is set and the statement is opened a second time.
      stmt_.Close();
      Start();
      stmt_.Close();
      // With binding required, the fetch goes through KS_KeyBindings and BindParams; without it
      // the BindParams slot would not be reached there.
      fake_SetInfo(INFO_ATTR_BIND_REQUIRED, 1);
      ASSERT_EQ(stmt_.Open(&engine_, conn_, fake_CursorTable(), false), ERR_SUCCESS);
      // Fail the nth call of the slot from here on.
      for (int i = 1; i < nth; ++i) fake_ScriptAnswer(slot, ERR_SUCCESS);
      fake_ScriptAnswer(slot, ERR_S1000, "injected");
      ErrorCode rc = stmt_.Prepare("select a from t", 2);
      if (rc == ERR_SUCCESS) rc = stmt_.Execute();
      FetchBlock* block = nullptr;
      if (rc == ERR_SUCCESS) rc = stmt_.Fetch(1, &block);
      uint16_t* statuses = nullptr;
      RowSet* values = RS_New();
      RS_Init(values, 1);
      values->columnCount = 1;
      values->columns[0] = {CT_INTEGER, 4, nullptr, nullptr};
      RS_AllocRows(values, 2);
      values->rowCount = 2;
      auto* columns = static_cast<uint16_t*>(ut_TryCalloc(1, sizeof(uint16_t)));
      columns[0] = 1;
      // scs_PosUpdate takes over values and columns, so they are freed here just when it isn't
      // called. Freeing them in both cases would release them twice.
      if (rc == ERR_SUCCESS) {
        scs_PosUpdate(stmt_.sc, -2, &statuses, nullptr, values, columns, 1);
      } else {
        RS_Destroy(values);
        ut_Free(columns);
      }
      ut_Free(statuses);
      statuses = nullptr;
      // rc is still that of the fetch, so the delete runs even when the update met the injected
      // failure. Neither result is checked: the point is that memory is released once on each
      // path, which a crash or a memory checker would show.
      if (rc == ERR_SUCCESS) scs_PosDelete(stmt_.sc, 1, &statuses, nullptr);
      ut_Free(statuses);
    }
  }
}

}  // namespace
}  // namespace vtr
