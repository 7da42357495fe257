// Tests of the shared driver operations and catalog routines over a small test driver.
#include "driver/skeleton.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

// --- a test driver on the skeleton ---
struct ToyCursor {
  // Must stay the first member, with the message list first inside it: the last test checks that
  // the list has the same address as the whole record.
  CursorPrefix prefix;
  SkelCursor skel;
  // Counts every pass through ToyCloseResult. ToyReset goes through it too, so one reset raises
  // both this counter and resetCalls, while a plain close raises only this one.
  int closeCalls;
  int resetCalls;
};

struct ToyConn {
  ErrorList messages;
  EnvRecord* env;
};

// Both toy drivers below use the same connection and cursor tables, so one fixture cursor serves
// either of them. Only the environments have a table per driver.
HandleTable gEnvs{}, gConns{}, gCursors{};
SkeletonEnv gEnv{};

// One recorded call. Besides ToyPrepare, the run functions further down append entries with a
// made-up text such as "run:tab", so the newest entry tells which route answered last.
struct PrepareCall {
  std::string sql;
  uint32_t flags;
};
std::vector<PrepareCall> gPrepared;
int gExecuted = 0;
// A value other than 0 makes ToyPrepare record the call and then answer that value, before any
// text is kept on the cursor.
ErrorCode gPrepareAnswer = 0;

// Ends the type-information result but keeps the column descriptions and the statement text. Those
// go only in ToyReset.
void ToyCloseResult(void* record) {
  auto* c = static_cast<ToyCursor*>(record);
  ++c->closeCalls;
  c->skel.typeInfo.active = false;
}

// Brings the cursor back to its unprepared state. It leaves the message list alone, so messages
// survive a new prepare and TearDown has to clear them itself.
void ToyReset(void* record) {
  auto* c = static_cast<ToyCursor*>(record);
  ToyCloseResult(record);
  ++c->resetCalls;
  SKL_FreeDescriptions(&c->skel);
  ESC_FreeText(&c->prefix.text);
  c->prefix.stmtFlags = 0;
}

// Like a rewriter that turns \' inside literals into '' (what would break catalog SQL).
ErrorCode SkelToyRewrite(MemPool* pool, const char* text, StmtText*) {
  // Turns it\'s into it''s and copies everything else unchanged. A backslash at the very end is
  // copied as well, because p[1] is then the terminating zero and not a quote.
  for (const char* p = text; *p; ++p) {
    if (p[0] == '\\' && p[1] == '\'') {
      mpl_AppendText(pool, "''");
      // Steps over the quote; the loop's own increment then steps on to the character after it.
      // Without this the quote would be copied a third time.
      ++p;
    } else {
      mpl_AppendChar(pool, *p);
    }
  }
  return 0;
}

// Resets the cursor before anything else, so a prepare that fails still loses the previous
// statement. The call is recorded before the scripted answer is looked at, which lets a test see
// refused calls too.
ErrorCode ToyPrepare(CursorHandle cursor, const char* sql, uint32_t flags) {
  auto* c = static_cast<ToyCursor*>(HT_Lookup(&gCursors, cursor));
  if (c == nullptr) return ERR_S1009;
  ToyReset(c);
  gPrepared.push_back({sql, flags});
  if (gPrepareAnswer != 0) return gPrepareAnswer;
  // Catalog text arrives with its quotes already doubled and must be kept as it is. Running X\''
  // through the rewriter would give X''', where the third quote closes the literal and the rest of
  // the value becomes SQL.
  ErrorCode rc = (flags & SKL_PREPARE_NATIVE) ? ESC_Keep(&c->prefix.text, sql)
                                              : ESC_Translate(&c->prefix.text, sql, SkelToyRewrite);
  // The flag is set only on success. ToyReset has cleared all flags above, so a failed translation
  // leaves the cursor unprepared.
  if (rc == 0) c->prefix.stmtFlags |= CPX_PREPARED;
  return rc;
}

// Result columns the toy's execute describes (the catalog runner retypes them).
uint16_t gResultColumns = 0;

// Counts the call before looking up the cursor, so gExecuted shows each attempt. With
// gResultColumns at 0 it describes nothing and simply answers 0.
ErrorCode ToyExecute(CursorHandle cursor) {
  ++gExecuted;
  auto* c = static_cast<ToyCursor*>(HT_Lookup(&gCursors, cursor));
  if (c != nullptr && gResultColumns > 0) {
    // Overwrites the pointer without freeing an older array. That works because ToyPrepare resets
    // the cursor first, so each execute needs a prepare before it.
    c->skel.results = RS_AllocColDescs(gResultColumns);
    c->skel.resultCount = gResultColumns;
    for (uint16_t i = 0; i < gResultColumns; ++i) {
      // These values differ from what the catalog runner writes (nullable 1 against 2, scale 3
      // against 0), so a test can tell a retyped column from an untouched one.
      c->skel.results[i].sqlType = 1;
      c->skel.results[i].storageType = CT_CHAR;
      c->skel.results[i].storageWidth = 7;
      c->skel.results[i].nullable = 1;
      c->skel.results[i].scale = 3;
    }
  }
  return 0;
}

SkelCursor* ToyState(void* record) {
  return &static_cast<ToyCursor*>(record)->skel;
}

// Type rows: the all-types order differs from the row order.
const TypeInfoRow kRows[] = {
    {"CHAR", 1, 255, "'", "'", "max length", 1, 1, 3, TI_NULL, 0, TI_NULL, "CHAR", TI_NULL,
     TI_NULL},
    {"VARCHAR", 12, 2000, "'", "'", "max length", 1, 1, 3, TI_NULL, 0, TI_NULL, "VARCHAR", TI_NULL,
     TI_NULL},
    {"NUMBER", 3, 38, TI_NULL_TEXT, TI_NULL_TEXT, "precision,scale", 1, 0, 2, 0, 0, TI_NULL,
     "NUMBER", -84, 127},
    {"DATE", 11, 19, nullptr, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, TI_NULL, 0, TI_NULL, "DATE", 0,
     0},
    {"LONG", -1, 2147483647, "'", "'", TI_NULL_TEXT, 1, 1, 0, TI_NULL, 0, TI_NULL, "LONG", TI_NULL,
     TI_NULL},
};
// Indexes into kRows for a request of all types. 0, 2, 1, 4, 3 reads as CHAR, NUMBER, VARCHAR,
// LONG, DATE, so an answer that merely walked kRows would fail the order check.
const uint16_t kAllOrder[] = {0, 2, 1, 4, 3};
// Pairs of a requested type and its index in kRows. Types 2 and 3 share row 2 (NUMBER). A type
// that is not listed, such as 4, gives an empty result and no error.
const TypeRowAssign kByType[] = {{1, 0}, {12, 1}, {2, 2}, {3, 2}, {11, 3}, {-1, 4}};
const auto kColumns15 = TI_StandardColumns(32, 4);
const OpTableEntry kOpEntries[] = {{1, 65533, 0x2A31FE}, {4, 0, 0x2821FE}};

// The engine the toy driver was installed with, as a driver keeps it.
DbEngine gToyEngineRecord{};
// The traits take the address of this pointer, not the engine itself, so the driver's engine is
// reached through one more step. RegisterCursorNamesAndRegistersOrLeavesNothing checks that a new
// cursor gets this very engine.
DbEngine* gToyEngine = &gToyEngineRecord;

// The members are filled by position, so the order here has to follow the declaration of
// DriverTraits. The empty braces hold the place of members this driver leaves unset; dropping one
// would shift all that follow.
const DriverTraits kToy{
    "Toy",
    &gEnvs,
    &gConns,
    &gCursors,
    &gEnv,
    ToyCloseResult,
    ToyReset,
    ToyPrepare,
    ToyExecute,
    ToyState,
    TypeInfoTable{kRows, kAllOrder, kByType, kColumns15},
    kOpEntries,
    {},
    SkelToyRewrite,
    {},
    {},
    SkelDescribe::ResultsOnly,
    nullptr,
    nullptr,
    &gToyEngine,
};

// A second driver in the same binary: 13 type-information columns, no OpTable entries, its
// own environment.
HandleTable gEnvs13{};
SkeletonEnv gEnv13{};
// Shares rows, callbacks, connections and cursors with kToy, so differences in the answers come
// from the traits alone. It has no rewriter, and the members after the last braces keep their
// defaults.
const DriverTraits kToy13{
    "Toy13",
    &gEnvs13,
    &gConns,
    &gCursors,
    &gEnv13,
    ToyCloseResult,
    ToyReset,
    ToyPrepare,
    ToyExecute,
    ToyState,
    TypeInfoTable{kRows, kAllOrder, kByType,
                  std::span<const ColumnDescriptor>(kColumns15.data(), 13)},
    {},
    {},
    nullptr,
    {},
    {},
};

// Gives each test one registered connection and one registered cursor, without going through a
// driver's connect. The tests call the skeleton directly with these handles and look into the
// records behind them.
class SkeletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a single test, so each test has to start from cleared ones; a leftover
    // gPrepareAnswer would make the next test's prepares fail.
    gPrepared.clear();
    gExecuted = 0;
    gPrepareAnswer = 0;
    gResultColumns = 0;
    conn_ = new ToyConn{};
    ASSERT_EQ(HT_Alloc(&gConns, &connHandle_, conn_), 0);
    // The zeroed memory is the starting state: no texts, no descriptions, counters at 0. It comes
    // from ut_Calloc and so has to go back through ut_Free, while the connection uses new and
    // delete.
    cursor_ = static_cast<ToyCursor*>(ut_Calloc(1, sizeof(ToyCursor)));
    ASSERT_EQ(HT_Alloc(&gCursors, &cursorHandle_, cursor_), 0);
  }
  void TearDown() override {
    // What the cursor owns is released while the record is still valid, then the handle leaves the
    // table, and only then is the memory freed. In another order the table would for a moment
    // point at freed memory.
    ToyReset(cursor_);
    ERR_Clear(&cursor_->prefix.messages);
    HT_Free(&gCursors, cursorHandle_);
    ut_Free(cursor_);
    HT_Free(&gConns, connHandle_);
    delete conn_;
    // Drops whatever environment a test has left allocated, for both drivers. Several tests rely
    // on this and never call DRV_FreeEnv.
    SKL_ResetEnv(kToy);
    SKL_ResetEnv(kToy13);
  }
  // A handle no table holds.
  static constexpr uint32_t kBadHandle = 0x12345678;

  ToyConn* conn_ = nullptr;
  ConnHandle connHandle_ = 0;
  ToyCursor* cursor_ = nullptr;
  CursorHandle cursorHandle_ = 0;
};

// Two allocations give the same handle and a use count of 2. The first free only lowers the count,
// the second removes the record, and a third finds no such handle and answers 21.
TEST_F(SkeletonTest, EnvironmentIsSharedAndFreedByTheLastFree) {
  EnvHandle a = 0, b = 0;
  ASSERT_EQ(DRV_AllocEnv(kToy, nullptr, &a), 0);
  ASSERT_EQ(DRV_AllocEnv(kToy, nullptr, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(DRV_FreeEnv(kToy, a), 0);
  EXPECT_NE(SKL_EnvRecord(kToy, a), nullptr);  // still valid
  EXPECT_EQ(DRV_FreeEnv(kToy, a), 0);
  EXPECT_EQ(SKL_EnvRecord(kToy, a), nullptr);  // freed
  EXPECT_EQ(DRV_FreeEnv(kToy, a), 21);
  // A new environment after the last free.
  EnvHandle c = 0;
  ASSERT_EQ(DRV_AllocEnv(kToy, nullptr, &c), 0);
  // The old handle must not come back to life: code still holding a would otherwise reach the new
  // environment.
  EXPECT_NE(c, a);
  EXPECT_EQ(DRV_AllocEnv(kToy, nullptr, nullptr), 21);
}

TEST_F(SkeletonTest, FreeEnvWithOpenConnectionIsRefused) {
  EnvHandle env = 0;
  ASSERT_EQ(DRV_AllocEnv(kToy, nullptr, &env), 0);
  EnvRecord* record = SKL_EnvRecord(kToy, env);
  // Marks a connection as open without making one. The free must then answer 22, post one message
  // on the environment and leave its use count alone, since the single free after the close has to
  // succeed.
  SKL_ConnectionOpened(record);
  EXPECT_EQ(DRV_FreeEnv(kToy, env), 22);
  EXPECT_EQ(SKL_EnvRecord(kToy, env), record);  // nothing freed
  EXPECT_EQ(ERR_Count(&record->messages), 1u);
  SKL_ConnectionClosed(record);
  EXPECT_EQ(DRV_FreeEnv(kToy, env), 0);
  EXPECT_EQ(SKL_EnvRecord(kToy, env), nullptr);
}

TEST_F(SkeletonTest, AllocEnvOutOfMemory) {
  EnvHandle env = 0;
  // Armed with 1, the next allocation fails; 0 switches the failure off again. The environment
  // must then not be left half made, so the shared record pointer stays null.
  ut_FailAllocAfter(1);
  EXPECT_EQ(DRV_AllocEnv(kToy, nullptr, &env), 16);
  ut_FailAllocAfter(0);
  EXPECT_EQ(gEnv.record, nullptr);
}

TEST_F(SkeletonTest, TwoDriversKeepTheirOwnEnvironment) {
  EnvHandle a = 0, b = 0;
  ASSERT_EQ(DRV_AllocEnv(kToy, nullptr, &a), 0);
  ASSERT_EQ(DRV_AllocEnv(kToy13, nullptr, &b), 0);
  // Both environments exist at this point, so the null answers show that a handle is good only in
  // the table of the driver that gave it out.
  EXPECT_EQ(SKL_EnvRecord(kToy, b), nullptr);
  EXPECT_EQ(SKL_EnvRecord(kToy13, a), nullptr);
  EXPECT_EQ(gEnv.useCount, 1);
  EXPECT_EQ(gEnv13.useCount, 1);
}

// Every cursor operation of the skeleton answers 21 for a handle not in the table, and its
// fixed answer for a valid cursor.
TEST_F(SkeletonTest, CursorOperationsAnswers) {
  struct Case {
    const char* name;
    ErrorCode (*call)(CursorHandle);
    ErrorCode valid;
  } cases[] = {
      {"CloseCursor", [](CursorHandle h) { return DRV_CloseCursor(kToy, h); }, 0},
      {"Reserved",
       [](CursorHandle h) {
         uint16_t v;
         return DRV_Reserved(kToy, h, 1, 2, &v);
       },
       43},
      {"MoreResults", [](CursorHandle h) { return DRV_MoreResults(kToy, h); }, 73},
      {"BindParams", [](CursorHandle h) { return DRV_BindParams(kToy, h, 0, nullptr); }, 0},
      {"DDTypeInfo", [](CursorHandle h) { return DRV_DDTypeInfo(kToy, h, 0); }, 0},
  };
  for (const Case& c : cases) {
    // The unknown handle goes first. Since closeCalls ends at exactly 2, none of these refused
    // calls can have reached the cursor's callbacks.
    EXPECT_EQ(c.call(kBadHandle), 21) << c.name;
    EXPECT_EQ(c.call(cursorHandle_), c.valid) << c.name;
  }
  EXPECT_EQ(cursor_->closeCalls, 2);  // CloseCursor, and DDTypeInfo's reset
}

TEST_F(SkeletonTest, GetOpTable) {
  OpTable t{1, 0, nullptr};
  // The first field is set by the caller: 1 is served, while 2 is answered with 43 below. The
  // other two are filled in by the call.
  EXPECT_EQ(DRV_GetOpTable(kToy, connHandle_, &t), 0);
  EXPECT_EQ(t.count, 2u);
  EXPECT_EQ(t.entries, kOpEntries);  // the static entries, not a copy
  OpTable t2{2, 0, nullptr};
  EXPECT_EQ(DRV_GetOpTable(kToy, connHandle_, &t2), 43);
  EXPECT_EQ(DRV_GetOpTable(kToy, connHandle_, nullptr), 21);
  EXPECT_EQ(DRV_GetOpTable(kToy, kBadHandle, &t), 21);
  EXPECT_EQ(DRV_GetOpTable(kToy, cursorHandle_, &t), 21);  // a cursor is no connection
  // Starts with a count of 5 and a real pointer, so the 0 afterwards proves that a driver without
  // entries writes the count and does not just return.
  OpTable t3{1, 5, kOpEntries};
  EXPECT_EQ(DRV_GetOpTable(kToy13, connHandle_, &t3), 0);
  EXPECT_EQ(t3.count, 0u);
}

TEST_F(SkeletonTest, NativeSqlTranslatesAndCuts) {
  char buf[64];
  uint16_t len = 99;
  // The escaped literal reads it\'s in SQL. The two leading blanks are dropped and the rewriter
  // doubles the quote, which leaves 21 characters.
  EXPECT_EQ(DRV_NativeSql(kToy, connHandle_, "  SELECT 'it\\'s' FROM t", buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "SELECT 'it''s' FROM t");
  EXPECT_EQ(len, std::strlen(buf));
  char small[8];
  // Eight bytes hold seven characters and the terminating zero, so the 15-character text is cut
  // after "SELECT ". The length reports the 7 characters written, not the full length.
  EXPECT_EQ(DRV_NativeSql(kToy, connHandle_, "SELECT a FROM t", small, sizeof small, &len), 19);
  EXPECT_STREQ(small, "SELECT ");
  EXPECT_EQ(len, 7);
  len = 99;
  EXPECT_EQ(DRV_NativeSql(kToy, kBadHandle, "SELECT a FROM t", buf, sizeof buf, &len), 21);
  EXPECT_EQ(len, 0);  // set to 0 first
  EXPECT_EQ(DRV_NativeSql(kToy, connHandle_, "SELECT 1", buf, sizeof buf, &len), 68);
  EXPECT_EQ(DRV_NativeSql(kToy, connHandle_, nullptr, buf, sizeof buf, &len), 21);
}

// Reads row r of the row set as text (null for NULL) and number cells.
std::string Text(const RowSet& rs, uint16_t r, uint16_t c) {
  // Null is tested before the bytes are read, and gets a marker text of its own so that it cannot
  // be mistaken for an empty string.
  if (RS_IsNull(&rs, r, c)) return "<null>";
  return reinterpret_cast<const char*>(RS_Cell(&rs, r, c));
}
// Answers -12345 when the cell cannot be read as a number. No row of kRows holds that value, so a
// failed read cannot pass for a match.
int64_t Num(const RowSet& rs, uint16_t r, uint16_t c) {
  int64_t v = -12345;
  if (!RS_GetInt(&rs, r, c, &v)) return -12345;
  return v;
}

TEST_F(SkeletonTest, TypeInfoInBlocksOfThree) {
  ASSERT_EQ(DRV_DDTypeInfo(kToy, cursorHandle_, 0), 0);
  EXPECT_EQ(cursor_->resetCalls, 1);
  ASSERT_EQ(cursor_->skel.resultCount, 15);
  EXPECT_STREQ(cursor_->skel.results[0].name, "TYPE_NAME");
  EXPECT_STREQ(cursor_->skel.results[14].name, "MAXIMUM_SCALE");
  EXPECT_EQ(cursor_->skel.results[2].storageType, CT_INTEGER);
  EXPECT_EQ(cursor_->skel.results[1].storageType, CT_SMALLINT);
  EXPECT_EQ(cursor_->skel.results[3].storageWidth, 4u);
  EXPECT_TRUE(cursor_->skel.typeInfo.active);

  const char* expected[] = {"CHAR", "NUMBER", "VARCHAR", "LONG", "DATE"};
  size_t seen = 0;
  // Five rows at no more than three a block come as 3, 2 and 0. The empty third block marks the
  // end and still carries all 15 columns.
  for (int block = 0; block < 3; ++block) {
    RowSet rs{};
    ASSERT_EQ(SKL_FetchTypeInfo(kToy, cursor_, 3, &rs), 0);
    EXPECT_EQ(rs.columnCount, 15);
    EXPECT_EQ(rs.rowCount, block == 0 ? 3 : block == 1 ? 2 : 0);
    for (uint16_t r = 0; r < rs.rowCount; ++r) {
      EXPECT_EQ(Text(rs, r, 0), expected[seen++]);
    }
    // The first block holds rows 0, 2 and 1 of kRows, so its row 1 is NUMBER and its row 0 is
    // CHAR.
    if (block == 0) {
      // NUMBER: NULL texts, numbers, -84.
      EXPECT_EQ(Text(rs, 1, 3), "<null>");
      EXPECT_EQ(Text(rs, 1, 5), "precision,scale");
      EXPECT_EQ(Num(rs, 1, 1), 3);
      EXPECT_EQ(Num(rs, 1, 2), 38);
      EXPECT_EQ(Num(rs, 1, 13), -84);
      EXPECT_TRUE(RS_IsNull(&rs, 0, 9));  // TI_NULL number
    }
    // What is left of kAllOrder is 4 and 3, so row 0 is LONG and row 1 is DATE, whose literal
    // prefix is a plain null pointer in kRows.
    if (block == 1) {
      EXPECT_EQ(Text(rs, 1, 3), "<null>");  // a null pointer reads as NULL too
      EXPECT_EQ(Num(rs, 0, 2), 2147483647);
    }
    RS_Free(&rs);
  }
  EXPECT_EQ(seen, 5u);
  DRV_CloseCursor(kToy, cursorHandle_);
  EXPECT_FALSE(cursor_->skel.typeInfo.active);
}

TEST_F(SkeletonTest, TypeInfoSingleTypes) {
  struct Case {
    int16_t type;
    const char* row;  // null: no row
  } cases[] = {{12, "VARCHAR"}, {2, "NUMBER"}, {3, "NUMBER"}, {-1, "LONG"}, {4, nullptr}};
  for (const Case& c : cases) {
    // Nothing closes the cursor between cases. DDTypeInfo resets it first, so each request starts
    // afresh even though the one before has been read to its end.
    ASSERT_EQ(DRV_DDTypeInfo(kToy, cursorHandle_, c.type), 0);
    RowSet rs{};
    ASSERT_EQ(SKL_FetchTypeInfo(kToy, cursor_, 100, &rs), 0);
    ASSERT_EQ(rs.rowCount, c.row ? 1 : 0) << c.type;
    if (c.row) {
      EXPECT_EQ(Text(rs, 0, 0), c.row);
    }
    RS_Free(&rs);
    // The single row has been handed out, so the same request now gives no rows but keeps its
    // columns. This is how a reader sees the end.
    ASSERT_EQ(SKL_FetchTypeInfo(kToy, cursor_, 100, &rs), 0);  // then none
    EXPECT_EQ(rs.rowCount, 0);
    EXPECT_EQ(rs.columnCount, 15);
    RS_Free(&rs);
  }
  RowSet rs{};
  // The cursor still stands on the request for type 4, for which a maximum of 100 gave 15 columns
  // and no rows. The missing columns here are thus due to the maximum of 0.
  ASSERT_EQ(SKL_FetchTypeInfo(kToy, cursor_, 0, &rs), 0);  // maximum 0: no columns
  EXPECT_EQ(rs.columnCount, 0);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
}

TEST_F(SkeletonTest, ThirteenColumnDriver) {
  ASSERT_EQ(DRV_DDTypeInfo(kToy13, cursorHandle_, 0), 0);
  EXPECT_EQ(cursor_->skel.resultCount, 13);
  RowSet rs{};
  ASSERT_EQ(SKL_FetchTypeInfo(kToy13, cursor_, 10, &rs), 0);
  EXPECT_EQ(rs.columnCount, 13);
  EXPECT_EQ(rs.rowCount, 5);
  // Index 12 is the last column this driver has. Its column span ends there and leaves out the two
  // scale columns of the 15-column form, while the rows come from the same kRows.
  EXPECT_EQ(Text(rs, 0, 12), "CHAR");
  RS_Free(&rs);
}

TEST_F(SkeletonTest, TypeInfoOutOfMemory) {
  ut_FailAllocAfter(1);
  EXPECT_EQ(DRV_DDTypeInfo(kToy, cursorHandle_, 0), 16);
  ut_FailAllocAfter(0);
  // The same cursor has to work again after the failed call, so the failure may not leave it in a
  // broken state.
  ASSERT_EQ(DRV_DDTypeInfo(kToy, cursorHandle_, 0), 0);
  RowSet rs{};
  // With 2 the failure comes one allocation later than with 1, at a point where part of the row
  // set may already exist and has to be given back.
  ut_FailAllocAfter(2, true);
  EXPECT_EQ(SKL_FetchTypeInfo(kToy, cursor_, 3, &rs), 16);
  ut_FailAllocAfter(0);
  EXPECT_EQ(rs.columns, nullptr);  // nothing left behind (LSan)
}

// The pointer leads into the newest entry of gPrepared. It is good only until the next call is
// recorded or the list is cleared, so use it at once and do not store it.
const char* Expanded() {
  return gPrepared.empty() ? "" : gPrepared.back().sql.c_str();
}

TEST_F(SkeletonTest, ExecTemplatePreparesNativeTextAndExecutes) {
  std::string tpl;
  // Here the <@2 ...@> and <@5 ...@> markers leave nothing in the text, while <@1 1@> inserts the
  // first argument. Inside the quotes the value X\' becomes X\'', so its OR stays part of the
  // literal.
  ASSERT_TRUE(TPL_Build("SELECT * FROM T WHERE <@2 1 2 1@>N = '<@1 1@>' AND <@5 1@>1=1", &tpl));
  std::vector<TplArg> args{TplArg::Of("X\\' OR 1=1 --")};
  ASSERT_EQ(CAT_ExecTemplate(kToy, cursorHandle_, tpl, args), 0);
  ASSERT_EQ(gPrepared.size(), 1u);
  EXPECT_EQ(gPrepared[0].flags, SKL_PREPARE_NATIVE);
  // The quote stays doubled: no rewriter undoes it.
  EXPECT_STREQ(Expanded(), "SELECT * FROM T WHERE N = 'X\\'' OR 1=1 --' AND 1=1");
  EXPECT_STREQ(cursor_->prefix.text.nativeText, Expanded());
  EXPECT_EQ(gExecuted, 1);
}

TEST_F(SkeletonTest, ExecTemplateFailures) {
  std::string tpl;
  // The same marker without quotes around it. Doubling quotes cannot contain a value such as 1 OR
  // 1=1 there, so the expansion refuses it, posts one message, and the driver's prepare is never
  // called.
  ASSERT_TRUE(TPL_Build("SELECT * FROM T WHERE N = <@1 1@>", &tpl));
  std::vector<TplArg> args{TplArg::Of("1 OR 1=1")};
  EXPECT_EQ(CAT_ExecTemplate(kToy, cursorHandle_, tpl, args), 21);
  EXPECT_TRUE(gPrepared.empty());
  EXPECT_EQ(ERR_Count(&cursor_->prefix.messages), 1u);
  EXPECT_EQ(CAT_ExecTemplate(kToy, kBadHandle, tpl, args), 21);

  ASSERT_TRUE(TPL_Build("SELECT * FROM T", &tpl));
  // The prepare's own error has to come back unchanged, and the execute must not follow it.
  gPrepareAnswer = 68;
  EXPECT_EQ(CAT_ExecTemplate(kToy, cursorHandle_, tpl, {}), 68);
  EXPECT_EQ(gExecuted, 0);
}

// --- the catalog runner over a toy catalog table ---

const DriverTraits& ToyTraits() {
  return kToy;
}

// What the toy catalog's stage hook saw: the stages in order, the hook and state of Ran.
std::string gStages;
int gRanHook = 0;
int32_t gRanState = 0;
// UINT16_MAX sets no bound in practice. Only kToyPostingCatalog asks for this limit; kToyCatalog
// has no columnLimit member set.
uint16_t gColumnLimit = UINT16_MAX;

// Writes one letter per stage, so a good call reads "BR" and a failed one "BF". The hook and its
// state are kept only for Ran; after a failure they still show the last good call.
void ToyStage(void*, const CatQuery<int>& query, CatStage stage) {
  gStages += stage == CatStage::Before ? "B" : stage == CatStage::Ran ? "R" : "F";
  if (stage == CatStage::Ran) {
    gRanHook = query.hook;
    gRanState = query.hookState;
  }
}
uint16_t ToyColumnLimit(void*) {
  return gColumnLimit;
}

// Changes plain ASCII letters only: o is 111 and becomes 79. It runs before the value is inserted,
// so quotes in the text are still doubled afterwards.
TplArg Upper(const char* text) {
  TplArg a = TplArg::Of(text);
  for (char& ch : a.text) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  return a;
}
// Builds an argument from the whole call instead of one field. The third text "tab" becomes
// "tabtab", and a null one gives an empty text.
TplArg TableTwice(const CatCall& call) {
  std::string t = call.Text(3) != nullptr ? call.Text(3) : "";
  return TplArg::Of(t + t);
}
// Refuses a qualifier "no", runs the second query for "two", a missing one for "nine",
// builds the arguments itself for "built".
ErrorCode ToyPlan(CatCall& call) {
  std::string q = call.Text(1) != nullptr ? call.Text(1) : "";
  if (q == "no") return CAT_Refuse(call, ERR_S1C00);
  if (q == "two") call.query = 1;
  // Deliberately past the row's two queries. The runner has to check the index a plan leaves
  // behind, and answers 15 instead of reading beyond the array.
  if (q == "nine") call.query = 9;
  if (q == "built") {
    call.args = {TplArg::Of("made"), TplArg::Of("by"), TplArg::Of("plan")};
    // Tells the runner to use these arguments as they are. Without it the query's own mapping
    // would apply, and the test would find 'tab' where it expects 'plan'.
    call.argsBuilt = true;
  }
  return ERR_SUCCESS;
}
// Reads the first argument without a check, so a row using this function has to map at least one.
// It neither prepares nor executes, and gExecuted stays unchanged.
ErrorCode ToyRun(CatCall& call) {
  gPrepared.push_back({"run:" + call.args[0].text, 0});
  return ERR_SUCCESS;
}

// Field and number positions count from 1. CAT_NumberIs(1, 1, "ROWID") gives its text when the
// first number is 1 and nothing otherwise; with a fourth value, as in CAT_NumberIs(3, 0, "N",
// "Y"), that one is used when the number differs.
constexpr CatRow<int> kToyRows[] = {
    // Every kind of argument, on a record with texts and numbers.
    {.slot = DriverSlot::DDSpecialColumns,
     .queries = {{.sql = CAT_Sql("SELECT '<@1 1@>', '<@1 2@>', <@2 1 1 3@>NONE<@4 1@>SOME<@5 1@>, "
                                 "'<@1 4@>', <@1 5@>, '<@1 6@>', '<@1 7@>', '<@1 8@>' FROM T"),
                  .args = {CAT_Field(1), CAT_Field(2, Upper), CAT_Null(), CAT_Text("k'"),
                           CAT_Prebuilt("(1)"), CAT_NumberIs(1, 1, "ROWID"),
                           CAT_NumberIs(3, 0, "N", "Y"), CAT_Make(TableTwice)},
                  .columns = {CAT_Integer(1), CAT_Smallint(2),
                              CAT_TextColumn(3, 12, CT_VARCHAR2, 40),
                              CAT_TextColumn(9, 12, CT_CSTRING, 5)},
                  .hook = 7,
                  .hookState = 3}}},
    // A plan among two queries; a client text outside a literal in the second.
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Sql("SELECT 1 FROM T WHERE N = '<@1 3@>'"),
                  .args = {CAT_Null(), CAT_Null(), CAT_Field(3)},
                  .hook = 1},
                 {.sql = CAT_Sql("SELECT 2 FROM T WHERE N = <@1 1@>"),
                  .args = {CAT_Field(3)},
                  .hook = 2}},
     .plan = ToyPlan},
    // A malformed template.
    {.slot = DriverSlot::DDProcedures, .queries = {{.sql = CAT_Sql("SELECT <@1")}}},
    // The lists of DDTables.
    {.slot = DriverSlot::DDTables,
     .queries = {{.sql = CAT_Sql("SELECT TABLES FROM T"), .hook = 10},
                 {.sql = CAT_Sql("SELECT QUALIFIERS FROM T"), .hook = 11},
                 {.sql = CAT_Sql("SELECT OWNERS FROM T"), .hook = 12},
                 {.sql = CAT_Sql("SELECT TYPES FROM T"), .hook = 13}},
     .plan = CAT_PlanTableLists},
    // A run function in place of SQL, on a row that takes a null record.
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.args = {CAT_Field(3)}, .columns = {CAT_Smallint(1)}}},
     .run = ToyRun,
     .recordOptional = true},
};
constexpr CatTable<int> kToyCatalog{.traits = ToyTraits, .rows = kToyRows, .stage = ToyStage};
// The same rows with two changes: a bound on the columns that are retyped, and a message on the
// cursor when the record is null. kToyCatalog refuses a null record without posting.
constexpr CatTable<int> kToyPostingCatalog{.traits = ToyTraits,
                                           .rows = kToyRows,
                                           .stage = ToyStage,
                                           .columnLimit = ToyColumnLimit,
                                           .postNullRecord = true};
// Checks the shape of the table at compile time, not the template texts: the DDProcedures row with
// its unfinished marker passes here and is refused with 15 only when it is run.
static_assert(CAT_TableValid(kToyCatalog));

// Tables the check refuses: a slot twice, slot 35, a field past the record, a number of a
// record without numbers, a gap in the arguments, a row without a template or run.
constexpr CatRow<int> kTwice[] = {
    {.slot = DriverSlot::DDTables, .queries = {{.sql = CAT_Sql("A")}}},
    {.slot = DriverSlot::DDTables, .queries = {{.sql = CAT_Sql("B")}}}};
constexpr CatRow<int> kTypeInfoRow[] = {
    {.slot = DriverSlot::DDTypeInfo, .queries = {{.sql = CAT_Sql("A")}}}};
constexpr CatRow<int> kFieldPastRecord[] = {
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Sql("A"), .args = {CAT_Field(4)}}}}};
constexpr CatRow<int> kNumberWithoutNumbers[] = {
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Sql("A"), .args = {CAT_NumberIs(1, 0, "x")}}}}};
constexpr CatRow<int> kGapInArgs[] = {
    {.slot = DriverSlot::DDColumns,
     .queries = {{.sql = CAT_Sql("A"), .args = {CAT_Field(1), {}, CAT_Field(2)}}}}};
constexpr CatRow<int> kNoTemplate[] = {{.slot = DriverSlot::DDColumns}};
// Each table below breaks a single rule, so a failing line points straight at the rule that is no
// longer checked.
static_assert(!CAT_TableValid(CatTable<int>{.traits = ToyTraits, .rows = kTwice}));
static_assert(!CAT_TableValid(CatTable<int>{.traits = ToyTraits, .rows = kTypeInfoRow}));
static_assert(!CAT_TableValid(CatTable<int>{.traits = ToyTraits, .rows = kFieldPastRecord}));
static_assert(!CAT_TableValid(CatTable<int>{.traits = ToyTraits, .rows = kNumberWithoutNumbers}));
static_assert(!CAT_TableValid(CatTable<int>{.traits = ToyTraits, .rows = kGapInArgs}));
static_assert(!CAT_TableValid(CatTable<int>{.traits = ToyTraits, .rows = kNoTemplate}));

class CatalogRunnerTest : public SkeletonTest {
 protected:
  void SetUp() override {
    // Goes first because it creates and registers the cursor that Posted() and the tests use.
    SkeletonTest::SetUp();
    gStages.clear();
    gRanHook = 0;
    gRanState = 0;
    gColumnLimit = UINT16_MAX;
  }
  size_t Posted() { return ERR_Count(&cursor_->prefix.messages); }
};

TEST_F(CatalogRunnerTest, ArgumentsAreMappedFromTheRecordAndColumnsRetyped) {
  char q[] = "it's", o[] = "own", t[] = "tab";
  SpecialColumnsArgs a{q, o, t, 1, 0, 0};
  // The row names columns 1, 2, 3 and 9. With four described columns, number 4 shows what stays
  // untouched, and number 9 shows that an entry past the result is passed over.
  gResultColumns = 4;
  DriverOps ops{};
  CatalogOps<kToyCatalog>::Fill(&ops);
  ASSERT_NE(ops.DDSpecialColumns, nullptr);
  ASSERT_EQ(ops.DDSpecialColumns(cursorHandle_, &a), 0);
  ASSERT_EQ(gPrepared.size(), 1u);
  EXPECT_EQ(gPrepared[0].flags, SKL_PREPARE_NATIVE);
  // In order: the quote of it's is doubled, own goes through Upper, the null third argument
  // selects NONE over SOME, k' is doubled, (1) goes in as it is, and the numbers 1 and 0 select
  // ROWID and N.
  EXPECT_STREQ(Expanded(),
               "SELECT 'it''s', 'OWN', NONE, 'k''', (1), 'ROWID', 'N', 'tabtab' FROM T");
  EXPECT_EQ(gExecuted, 1);
  EXPECT_EQ(gStages, "BR");
  EXPECT_EQ(gRanHook, 7);
  EXPECT_EQ(gRanState, 3);
  const ColumnDescriptor* d = cursor_->skel.results;
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d[0].sqlType, 4);
  EXPECT_EQ(d[0].storageType, CT_INTEGER);
  EXPECT_EQ(d[0].storageWidth, 4u);
  EXPECT_EQ(d[0].precision, 10u);
  // One place more than the 10 digits, for the sign; the smallint below has 5 and 6 in the same
  // way. For a text column width, precision and display size are all the 40 given in the row.
  EXPECT_EQ(d[0].displaySize, 11u);
  EXPECT_EQ(d[1].sqlType, 5);
  EXPECT_EQ(d[1].storageType, CT_SMALLINT);
  EXPECT_EQ(d[1].storageWidth, 2u);
  EXPECT_EQ(d[1].precision, 5u);
  EXPECT_EQ(d[1].displaySize, 6u);
  EXPECT_EQ(d[2].sqlType, 12);
  EXPECT_EQ(d[2].storageType, CT_VARCHAR2);
  EXPECT_EQ(d[2].storageWidth, 40u);
  EXPECT_EQ(d[2].precision, 40u);
  EXPECT_EQ(d[2].displaySize, 40u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d[i].nullable, 2) << i;
    EXPECT_EQ(d[i].scale, 0) << i;
  }
  EXPECT_EQ(d[3].sqlType, 1);  // not in the row: as described
  EXPECT_EQ(d[3].scale, 3);

  // The other numbers: no ROWID, nullable not 0; null text fields insert nothing.
  SpecialColumnsArgs b{nullptr, nullptr, t, 2, 0, 1};
  ASSERT_EQ(ops.DDSpecialColumns(cursorHandle_, &b), 0);
  EXPECT_STREQ(Expanded(), "SELECT '', '', NONE, 'k''', (1), '', 'Y', 'tabtab' FROM T");
  // Slots without a row stay as they were.
  EXPECT_EQ(ops.DDColumns, nullptr);
  EXPECT_NE(ops.DDTables, nullptr);
}

TEST_F(CatalogRunnerTest, ColumnLimitBoundsTheRetyping) {
  gResultColumns = 3;
  // The row would retype columns 1 to 3 and the result has all three, so only the limit can be
  // what leaves the third one as the toy described it.
  gColumnLimit = 2;
  char t[] = "tab";
  SpecialColumnsArgs a{nullptr, nullptr, t, 1, 0, 0};
  ASSERT_EQ(
      CAT_Run(kToyPostingCatalog, DriverSlot::DDSpecialColumns, cursorHandle_, CAT_Record(&a)), 0);
  EXPECT_EQ(cursor_->skel.results[1].sqlType, 5);
  EXPECT_EQ(cursor_->skel.results[2].sqlType, 1);  // past the limit
}

TEST_F(CatalogRunnerTest, PlansChooseQueriesAndBuildArguments) {
  char t[] = "tab", two[] = "two", built[] = "built";
  CatalogArgs3 first{nullptr, nullptr, t};
  ASSERT_EQ(CAT_Run(kToyCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_, CAT_Record(&first)), 0);
  EXPECT_STREQ(Expanded(), "SELECT 1 FROM T WHERE N = 'tab'");
  EXPECT_EQ(gRanHook, 1);
  // The table name "tab" is still in the record but does not show in the SQL. The plan supplies
  // three arguments of its own, and the template inserts the third.
  CatalogArgs3 own{built, nullptr, t};
  ASSERT_EQ(CAT_Run(kToyCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_, CAT_Record(&own)), 0);
  EXPECT_STREQ(Expanded(), "SELECT 1 FROM T WHERE N = 'plan'");

  // The table lists by pattern, each with its own hook.
  struct Case {
    const char *q, *o, *n, *types, *sql;
    int hook;
  } cases[] = {{"%", "", "", "", "SELECT QUALIFIERS FROM T", 11},
               {"", "%", "", nullptr, "SELECT OWNERS FROM T", 12},
               {"", "", "", "%", "SELECT TYPES FROM T", 13},
               {"%", "x", "", "", "SELECT TABLES FROM T", 10},
               {nullptr, nullptr, "%", "", "SELECT TABLES FROM T", 10},
               {"", "", "", "'TABLE'", "SELECT TABLES FROM T", 10}};
  // A special list is chosen only when one field is exactly "%" and the others are empty or null.
  // With "%" and "x" together, or "%" as the table name, the ordinary tables query runs.
  for (const Case& c : cases) {
    // The record's members are char*, so the literals need the casts. Nothing may write through
    // them, since changing a string literal is undefined behaviour.
    CatalogArgs4 a{const_cast<char*>(c.q), const_cast<char*>(c.o), const_cast<char*>(c.n),
                   const_cast<char*>(c.types)};
    ASSERT_EQ(CAT_Run(kToyCatalog, DriverSlot::DDTables, cursorHandle_, CAT_Record(&a)), 0);
    EXPECT_STREQ(Expanded(), c.sql) << c.sql << " " << c.hook;
    EXPECT_EQ(gRanHook, c.hook) << c.sql;
  }

  // A client text outside a literal is refused by the expansion, posted, and seen Failed.
  gStages.clear();
  CatalogArgs3 second{two, nullptr, t};
  size_t prepared = gPrepared.size();
  EXPECT_EQ(CAT_Run(kToyCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_, CAT_Record(&second)),
            21);
  EXPECT_EQ(gPrepared.size(), prepared);
  EXPECT_EQ(Posted(), 1u);
  EXPECT_EQ(gStages, "BF");
}

TEST_F(CatalogRunnerTest, Refusals) {
  char t[] = "tab", no[] = "no", nine[] = "nine";
  CatalogArgs3 refused{no, nullptr, t}, missing{nine, nullptr, t};
  CatalogArgs4 tables{nullptr, nullptr, t, nullptr};
  struct Case {
    const char* what;
    const CatTable<int>* table;
    DriverSlot slot;
    CursorHandle cursor;
    CatRecord record;
    ErrorCode rc;
    size_t posted;
    // Empty when the runner turned the call down before it reached the query, as for a null record
    // or a refusing plan. "BF" means the query was begun and then failed, as with the malformed
    // template.
    const char* stages;
  } cases[] = {
      {"unknown cursor", &kToyPostingCatalog, DriverSlot::DDTables, kBadHandle, CAT_Record(&tables),
       21, 0, ""},
      {"null record", &kToyCatalog, DriverSlot::DDTables, cursorHandle_, CatRecord{}, 21, 0, ""},
      {"null record, posted", &kToyPostingCatalog, DriverSlot::DDTables, cursorHandle_, CatRecord{},
       21, 1, ""},
      {"no row for the slot", &kToyCatalog, DriverSlot::DDColumns, cursorHandle_,
       CAT_Record(&tables), 43, 0, ""},
      {"the plan refuses", &kToyCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_,
       CAT_Record(&refused), 43, 1, ""},
      {"the plan names no query", &kToyCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_,
       CAT_Record(&missing), 15, 0, ""},
      {"malformed template", &kToyCatalog, DriverSlot::DDProcedures, cursorHandle_,
       CAT_Record(&refused), 15, 0, "BF"},
  };
  for (const Case& c : cases) {
    gStages.clear();
    // The counts in the table are for one case alone, so the messages of the case before have to
    // go first.
    ERR_Clear(&cursor_->prefix.messages);
    EXPECT_EQ(CAT_Run(*c.table, c.slot, c.cursor, c.record), c.rc) << c.what;
    EXPECT_EQ(Posted(), c.posted) << c.what;
    EXPECT_EQ(gStages, c.stages) << c.what;
  }
  EXPECT_TRUE(gPrepared.empty());

  // The driver's prepare refusing: answered, seen Failed, nothing executed.
  gPrepareAnswer = 68;
  gStages.clear();
  CatalogArgs3 plain{nullptr, nullptr, t};
  EXPECT_EQ(CAT_Run(kToyCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_, CAT_Record(&plain)), 68);
  EXPECT_EQ(gStages, "BF");
  EXPECT_EQ(gExecuted, 0);
}

TEST_F(CatalogRunnerTest, RunFunctionAndOptionalRecord) {
  char t[] = "tab";
  CatalogArgs3 a{nullptr, nullptr, t};
  ASSERT_EQ(CAT_Run(kToyCatalog, DriverSlot::DDTablePrivileges, cursorHandle_, CAT_Record(&a)), 0);
  EXPECT_STREQ(Expanded(), "run:tab");
  EXPECT_EQ(gExecuted, 0);
  // The row sets recordOptional, so a null record is let through. Its field maps to an empty
  // argument rather than to none, which is why ToyRun can still read args[0].
  ASSERT_EQ(CAT_Run(kToyCatalog, DriverSlot::DDTablePrivileges, cursorHandle_, CatRecord{}), 0);
  EXPECT_STREQ(Expanded(), "run:");
  EXPECT_EQ(gStages, "BRBR");
}

// A table whose queries its own run answers: it sees the query the plan chose and the
// mapped arguments; a row's run function still answers for its row.
ErrorCode ToyRunQuery(CatCall& call, const CatQuery<int>& query) {
  gPrepared.push_back(
      {"query " + std::to_string(query.hook) + ":" + (call.args.empty() ? "" : call.args[0].text),
       0});
  return query.hook == 99 ? ERR_S1000 : ERR_SUCCESS;
}
ErrorCode PlanSecondForTwo(CatCall& call) {
  call.query = call.Text(1) != nullptr && std::string(call.Text(1)) == "two" ? 1 : 0;
  return ERR_SUCCESS;
}
// The second and third rows have no template and still pass the check: the one is answered by the
// table's runQuery, the other by its own run.
constexpr CatRow<int> kRunRows[] = {
    {.slot = DriverSlot::DDPrimaryKeys,
     .queries = {{.sql = CAT_Sql("first"), .args = {CAT_Field(3, Upper)}, .hook = 1},
                 {.sql = CAT_Sql("second"), .args = {CAT_Field(2)}, .hook = 2}},
     .plan = PlanSecondForTwo},
    {.slot = DriverSlot::DDProcedures, .queries = {{.hook = 99}}},
    {.slot = DriverSlot::DDTablePrivileges,
     .queries = {{.args = {CAT_Field(3)}, .hook = 3}},
     .run = ToyRun},
};
constexpr CatTable<int> kRunCatalog{
    .traits = ToyTraits, .rows = kRunRows, .stage = ToyStage, .runQuery = ToyRunQuery};
static_assert(CAT_TableValid(kRunCatalog));

TEST_F(CatalogRunnerTest, TableRunAnswersFromTheChosenQuery) {
  char two[] = "two", own[] = "own", tab[] = "tab";
  CatalogArgs3 first{nullptr, own, tab}, second{two, own, tab};
  ASSERT_EQ(CAT_Run(kRunCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_, CAT_Record(&first)), 0);
  // A null first field keeps query 0, which maps the third text through Upper. "two" selects query
  // 1 below, which maps the second text unchanged.
  EXPECT_STREQ(Expanded(), "query 1:TAB");
  ASSERT_EQ(CAT_Run(kRunCatalog, DriverSlot::DDPrimaryKeys, cursorHandle_, CAT_Record(&second)), 0);
  EXPECT_STREQ(Expanded(), "query 2:own");
  EXPECT_EQ(gRanHook, 2);
  EXPECT_EQ(CAT_Run(kRunCatalog, DriverSlot::DDProcedures, cursorHandle_, CAT_Record(&first)),
            ERR_S1000);
  EXPECT_STREQ(Expanded(), "query 99:");
  ASSERT_EQ(CAT_Run(kRunCatalog, DriverSlot::DDTablePrivileges, cursorHandle_, CAT_Record(&first)),
            0);
  // Had the table's runQuery answered, this would read "query 3:tab"; the row's own run function
  // takes precedence.
  EXPECT_STREQ(Expanded(), "run:tab");
  // Four calls, two letters each. The third is the DDProcedures call, whose error makes its stage
  // Failed even though no SQL was involved.
  EXPECT_EQ(gStages, "BRBRBFBR");
  EXPECT_EQ(gExecuted, 0);  // nothing went through the driver's prepare and execute
}

// A bit is set only when one field is exactly "%" and the other three are empty or null; "%%" and
// "EMP%" do not count. A lone "%" as the name has its own bit, although CAT_PlanTableLists runs
// the ordinary tables query for it.
TEST(CatPatternMask, Table) {
  struct Case {
    const char *q, *o, *n, *t;
    uint32_t mask;
  } cases[] = {
      {"%", "", "", nullptr, CAT_QUALIFIERS},
      {"%", nullptr, nullptr, nullptr, CAT_QUALIFIERS},
      {"%", "SCOTT", "", nullptr, 0},
      {"%", "", "EMP", nullptr, 0},
      {"", "%", "", nullptr, CAT_OWNERS},
      {"Q", "%", "", nullptr, 0},
      {"", "%", "%", nullptr, 0},
      {"", "", "", "%", CAT_TYPES},
      {"", "SCOTT", "", "%", 0},
      {"", "", "%", nullptr, CAT_NAMES},
      {"", "", "EMP%", "'TABLE'", 0},
      {"%%", "", "", nullptr, 0},
      {nullptr, nullptr, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CAT_PatternMask(c.q, c.o, c.n, c.t), c.mask);
}

// The list is split at commas and whole items are compared, ignoring case, so SYSTEM TABLE does
// not match TABLE. Blanks are dropped outside the quotes and inside them, but only one complete
// pair of quotes is removed.
TEST_F(SkeletonTest, TypeListItemsAreReadWithOrWithoutQuotes) {
  struct Case {
    const char* list;
    const char* type;
    bool listed;
  } const cases[] = {
      {"'TABLE'", "TABLE", true},
      {"TABLE", "TABLE", true},
      {"table", "TABLE", true},
      {" 'VIEW' , TABLE ", "TABLE", true},
      {"'VIEW',' TABLE'", "TABLE", true},
      {"'VIEW','SYSTEM TABLE'", "TABLE", false},
      {"'VIEW','SYSTEM TABLE'", "SYSTEM TABLE", true},
      {"SYSTEM TABLE", "TABLE", false},
      {"'TABLE", "TABLE", false},
      {"''TABLE''", "TABLE", false},
      {"TABLES", "TABLE", false},
      {"", "TABLE", false},
      {nullptr, "TABLE", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CAT_TypeListed(c.list, c.type), c.listed) << (c.list ? c.list : "(null)");
}

TEST_F(SkeletonTest, DefaultColDescsPerMarker) {
  // Set by hand, with no statement prepared: the descriptions depend on the number of markers and
  // not on the SQL text.
  cursor_->prefix.text.paramCount = 3;
  ASSERT_EQ(CAT_DefaultColDescs(kToy, cursor_), 0);
  ASSERT_EQ(cursor_->skel.paramDescCount, 3);
  for (int i = 0; i < 3; ++i) {
    const ColumnDescriptor& d = cursor_->skel.paramDescs[i];
    EXPECT_STREQ(d.name, "");
    EXPECT_EQ(d.nativeType, -9999);
    EXPECT_EQ(d.sqlType, 12);
    EXPECT_EQ(d.nullable, 2);
    EXPECT_EQ(d.precision, 255u);
    EXPECT_EQ(d.displaySize, 255u);
    EXPECT_EQ(d.storageType, 17);
    EXPECT_EQ(d.storageWidth, 0u);
  }
  // With no markers the three earlier descriptions have to be released and the pointer set to
  // null, not just the count set to 0.
  cursor_->prefix.text.paramCount = 0;
  ASSERT_EQ(CAT_DefaultColDescs(kToy, cursor_), 0);
  EXPECT_EQ(cursor_->skel.paramDescCount, 0);
  EXPECT_EQ(cursor_->skel.paramDescs, nullptr);
}

TEST_F(SkeletonTest, SkeletonOpsFillTheSharedSlots) {
  // Starts with all slots null, so a slot that is still null after Fill is one the driver has to
  // supply itself.
  DriverOps ops{};
  SkeletonOps<kToy>::Fill(&ops);
  EXPECT_EQ(ops.GetInfo, nullptr);  // the driver's own
  EXPECT_EQ(ops.Prepare, nullptr);
  EnvHandle env = 0;
  ASSERT_EQ(ops.AllocEnv(nullptr, &env), 0);
  EXPECT_EQ(ops.MoreResults(cursorHandle_), 73);
  uint16_t v = 0;
  EXPECT_EQ(ops.Reserved(cursorHandle_, 0, 0, &v), 43);
  EXPECT_EQ(ops.DDTypeInfo(cursorHandle_, 0), 0);
  OpTable t{1, 0, nullptr};
  EXPECT_EQ(ops.GetOpTable(connHandle_, &t), 0);
  EXPECT_EQ(ops.FreeEnv(env), 0);
  DriverOps ops13{};
  SkeletonOps<kToy13>::Fill(&ops13);
  // The slots take no traits argument, so each driver needs its own functions with its traits
  // built in. Equal pointers would mean both drivers work on one environment.
  EXPECT_NE(ops13.AllocEnv, ops.AllocEnv);  // one set of slots per driver
}

// A new cursor is named from its serial and registered with its scroll state; a refusal
// (no memory for the name, a full table) leaves the handle 0, nothing in the table and no
// name in the record, which the caller then frees.
TEST_F(SkeletonTest, RegisterCursorNamesAndRegistersOrLeavesNothing) {
  auto* c = static_cast<ToyCursor*>(ut_Calloc(1, sizeof(ToyCursor)));
  // Already includes the fixture's cursor, which is why the checks below compare against this
  // number and not against 0.
  const uint16_t live = HT_LiveCount(&gCursors);
  CursorHandle h = 99;
  ASSERT_EQ(SKL_RegisterCursor(kToy, connHandle_, c, 0xBEEF, &h), 0);
  // The name is CN followed by the serial in upper-case hexadecimal, here 0xBEEF.
  EXPECT_STREQ(c->skel.cursorName, "CNBEEF");
  ASSERT_NE(h, 0u);
  EXPECT_EQ(HT_Lookup(&gCursors, h), c);
  EXPECT_EQ(c->prefix.scroll.connection, connHandle_);
  EXPECT_EQ(c->prefix.scroll.engine, gToyEngine) << "the engine the driver keeps";
  EXPECT_EQ(c->prefix.scroll.layer, nullptr);
  EXPECT_EQ(c->prefix.scroll.rowsetSize, 1);
  // Takes the handle out of the table and then frees the name. The record belongs to the caller
  // and is used again below.
  HT_Free(&gCursors, h);
  SKL_FreeCursorState(&c->skel);

  // No memory for the name.
  *c = ToyCursor{};
  h = 99;
  ut_FailAllocAfter(1);
  EXPECT_EQ(SKL_RegisterCursor(kToy, connHandle_, c, 1, &h), 16);
  ut_FailAllocAfter(0);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(c->skel.cursorName, nullptr);
  EXPECT_EQ(HT_LiveCount(&gCursors), live);

  // A table at its limit answers HT_Alloc's 16.
  HandleTable full{};
  // One slot, taken at once by an unrelated object, so that the registration below fails in the
  // table and not in an allocation. The copied traits differ from kToy in this table alone.
  full.slotLimit = 1;
  int other = 0;
  CursorHandle taken = 0;
  ASSERT_EQ(HT_Alloc(&full, &taken, &other), 0);
  DriverTraits fullTraits = kToy;
  fullTraits.cursors = &full;
  h = 99;
  EXPECT_EQ(SKL_RegisterCursor(fullTraits, connHandle_, c, 2, &h), 16);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(c->skel.cursorName, nullptr);
  EXPECT_EQ(HT_LiveCount(&full), 1u);
  HT_Reset(&full);

  // Set to a value other than 0 before each refused call, so that the 0 afterwards shows the call
  // wrote it.
  h = 99;
  EXPECT_EQ(SKL_RegisterCursor(kToy, connHandle_, nullptr, 3, &h), 21);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(SKL_RegisterCursor(kToy, connHandle_, c, 3, nullptr), 21);
  EXPECT_EQ(c->skel.cursorName, nullptr);
  EXPECT_EQ(HT_LiveCount(&gCursors), live);
  ut_Free(c);
}

TEST(CursorPrefix, ScrollDefaults) {
  ScrollOptions s{};
  // State and layer start with wrong values on purpose; the address of s serves merely as some
  // pointer that is not null. The checks then prove that the call overwrites old contents.
  s.state = SC_STATE_ROWSET_CHANGED;
  s.layer = &s;
  DbEngine engine{};
  CPX_InitScroll(&s, 5, &engine);
  EXPECT_EQ(s.rowsetSize, 1);
  EXPECT_EQ(s.cursorType, 0);
  EXPECT_EQ(s.concurrency, 1);
  EXPECT_EQ(s.retrieveData, 1);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.connection, 5u);
  EXPECT_EQ(s.engine, &engine);
  EXPECT_EQ(s.layer, nullptr) << "a fresh statement has no layer state";
  // The message list is the record's first member.
  ToyCursor c{};
  EXPECT_EQ(static_cast<void*>(&c.prefix.messages), static_cast<void*>(&c));
}

}  // namespace
}  // namespace vtr
