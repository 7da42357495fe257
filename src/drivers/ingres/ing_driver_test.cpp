// Tests of the OpenIngres driver over the stand-in runtime, through its DriverOps table: the
// connect rules (join, flags, other database, a connect after the last disconnect), the
// shared transaction with its autocommit delay and commit failures, results closed by another
// connection's commit, fetch limits and failures, date texts, numeric parameters, long values
// both ways, the escape translation and regroup, NativeSql against the prepare, row hooks,
// the initial SQL file, catalog searches and information items; and its row of the
// conformance suite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/fake/conformance.h"
#include "driver/fake/claims.h"
#include "driver/fake/drv_testing.h"
#include "drivers/ingres/ing_internal.h"
#include "engine/faults.h"
#include "engine/trace.h"
#include "platform/testing/log_capture.h"
#include "testing/fixture.h"
#include "util/alloc.h"
#include "util/env.h"
#include "ingres/ing_admin.h"
#include "util/mpl.h"

namespace vtr {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A fetched cell as text: numbers in decimal, timestamps "yyyy-mm-dd hh:mm:ss", texts as held.
std::string Cell(const RowSet& rs, uint16_t row, uint16_t col) {
  // The null test comes first because the bytes of a null cell hold no value worth formatting. The
  // marker text lets a test compare whole rows, nulls included.
  if (RS_IsNull(&rs, row, col)) return "<null>";
  const RowSetColumn& k = rs.columns[col];
  const uint8_t* cell = RS_Cell(&rs, row, col);
  int64_t i = 0;
  // Whatever RS_GetInt can read leaves here in decimal, so the switch below sees only the cells it
  // declines.
  if (RS_GetInt(&rs, row, col, &i)) return std::to_string(i);
  char b[64];
  switch (k.type) {
    case CT_TINYINT: return std::to_string(static_cast<int8_t>(cell[0]));
    case CT_DOUBLE: {
      double v;
      // Values are copied out of the cell bytes instead of being read through a cast pointer,
      // which would break the alignment and aliasing rules.
      std::memcpy(&v, cell, 8);
      std::snprintf(b, sizeof b, "%.10g", v);
      return b;
    }
    case CT_TIMESTAMP: {
      RsTimestamp t;
      std::memcpy(&t, cell, sizeof t);
      std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                    t.minute, t.second);
      return b;
    }
    case CT_VARCHAR2: {
      // The cell starts with a two-byte length and the characters follow it, so the text needs no
      // terminator and keeps its trailing blanks.
      uint16_t n;
      std::memcpy(&n, cell, 2);
      return std::string(reinterpret_cast<const char*>(cell) + 2, n);
    }
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      // The cell holds only a pointer and a length; the text lies elsewhere. The returned string
      // is a copy, so it stays valid after the row set is freed. A cell without data gives an
      // empty string, which differs from the null marker.
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      return lc.data ? std::string(lc.data, lc.length) : std::string();
    }
    default:
      // The length is bounded by the column's width, because a text that fills its cell leaves no
      // room for a terminator.
      return std::string(reinterpret_cast<const char*>(cell), strnlen(reinterpret_cast<const char*>(cell), k.width));
  }
}

// Gives each test its own data root and a reset driver, then wraps the operations table in short
// helpers. Connect allocates the environment at its first use, Run joins prepare, parameters and
// execute, and Fetch drains a result. The helpers that return an ErrorCode leave the judgement to
// the test, so refusals can be checked too. Tests may leave handles open, since TearDown frees
// them through ing_Reset.
class IngDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = simtest::FreshRoot("ing_driver");
    ASSERT_FALSE(root_.empty());
    // The root is in the environment before the driver is reset and registered, so this test's
    // connects find its own tables and no rows left by another test.
    ut_SetEnv("VTR_SIM_ROOT", root_.c_str());
    ing_Reset();
    // Armed faults and trace lines belong to the process, not to the fixture, so leftovers of an
    // earlier test would fire or be counted here.
    sim::Faults::Clear();
    sim::Trace::ClearRecent();
    ASSERT_EQ(ing_InitEngine(&engine_), ERR_SUCCESS);
    // The table is taken from the engine record that ing_InitEngine has just filled, so this line
    // must follow the call.
    ops_ = engine_.ops;
  }
  void TearDown() override {
    // Faults go first, so one that was armed and never reached cannot fire during the reset or in
    // the next test.
    sim::Faults::Clear();
    ing_Reset();
    // These variables outlive the fixture object. Putting them back here covers a test that
    // stopped at a failed assertion before its own cleanup.
    ut_SetEnv("AUTOCOMMITDELAY", "");
    ut_SetEnv("II_DATE_FORMAT", "");
    // Counted after the reset: a record that the reset did not reach shows up here as a leak.
    EXPECT_EQ(ing_LiveObjects(), 0u);
  }
  void Env() {
    AllocEnvArgs args{};
    ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
  }
  ErrorCode Connect(const char* user, const char* db, ConnHandle* out, const char* options = nullptr) {
    if (env_ == 0) Env();
    ConnectParams p{};
    // A null argument stays null instead of becoming an empty text, so a test can leave a field
    // out.
    p.user = user ? ut_TryStrDup(user) : nullptr;
    p.password = ut_TryStrDup("never used");
    p.database = db ? ut_TryStrDup(db) : nullptr;
    p.options = options ? ut_TryStrDup(options) : nullptr;
    ErrorCode rc = ops_->Connect(env_, &p, out);
    // The texts are freed as soon as the connect returns, whether it succeeded or not. The driver
    // must have copied whatever it keeps, or it would read freed memory later.
    for (char** t : {&p.user, &p.password, &p.database, &p.options}) ut_Free(*t);
    return rc;
  }
  ConnHandle Open(const char* db = "demo", const char* user = "alice") {
    ConnHandle c = 0;
    // The messages come from the environment, because a failed connect yields no connection handle
    // to ask.
    EXPECT_EQ(Connect(user, db, &c), ERR_SUCCESS) << Messages(env_);
    return c;
  }
  CursorHandle Cursor(ConnHandle conn) {
    CursorHandle c = 0;
    EXPECT_EQ(ops_->Cursor(conn, &c), ERR_SUCCESS);
    return c;
  }
  // Stops at the first step that fails and returns its code, so a refused prepare is never
  // followed by an execute. The same cursor can be run again with another text without being freed
  // in between.
  ErrorCode Run(CursorHandle c, const std::string& sql, RowSet* params = nullptr) {
    ErrorCode rc = ops_->Prepare(c, sql.c_str());
    if (rc == ERR_SUCCESS && params) rc = ops_->SetParams(c, params);
    return rc == ERR_SUCCESS ? ops_->Execute(c) : rc;
  }
  std::string Messages(Handle h) { return DrvTestMessages(ops_, h); }
  // Reads blocks until an empty row set ends the result and returns all rows as texts. The closing
  // empty block is recorded in sizes as well, so 20 rows in blocks of 15 give 15, 5, 0. With last
  // given, a failure is handed to the caller; without it, a failure fails the test.
  Rows Fetch(CursorHandle c, uint16_t block, std::vector<uint16_t>* sizes = nullptr, ErrorCode* last = nullptr) {
    Rows rows;
    // The bound ends the loop even if the driver never answers an empty row set.
    for (int guard = 0; guard < 1000; ++guard) {
      RowSet rs{};
      ErrorCode rc = ops_->Fetch(c, block, &rs);
      if (last) *last = rc; else EXPECT_EQ(rc, ERR_SUCCESS) << Messages(c);
      if (rc != ERR_SUCCESS) break;
      if (sizes) sizes->push_back(rs.rowCount);
      DrvTestAppendRows(rs, &rows, Cell);
      // The count is saved first, because the row set is freed before the count is tested.
      uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (n == 0) break;
    }
    return rows;
  }
  // Counts the recent trace lines that start with the given text. Callers clear the trace just
  // before the step they measure, otherwise earlier work is counted too.
  int Traced(const std::string& what) {
    int n = 0;
    // Searching backwards from position 0 can match only at the start of the line; the comparison
    // adds 1 or 0.
    for (const std::string& line : sim::Trace::Recent()) n += line.rfind(what, 0) == 0;
    return n;
  }
  // One row of text parameters (CT_CSTRING, width 40), nullopt-free.
  static RowSet* TextParams(const std::vector<std::string>& values) {
    RowSet* rs = RS_New();
    std::vector<ColumnDescriptor> d(values.size());
    // Every value travels as text, numbers included, so a test using this helper also exercises
    // the conversion to the type the statement expects. Values have to fit the width of 40.
    for (auto& x : d) x.storageType = CT_CSTRING, x.storageWidth = 40;
    RS_FromColDescs(d.data(), static_cast<uint16_t>(d.size()), 1, rs);
    // Laying out the columns and declaring the row present are separate steps; the count is set by
    // hand before the cells are filled.
    rs->rowCount = 1;
    for (size_t i = 0; i < values.size(); ++i) RS_SetString(rs, 0, static_cast<uint16_t>(i), values[i].c_str());
    return rs;
  }

  std::string root_;
  // The driver keeps a pointer to this record, so it must live until ing_Reset has run in
  // TearDown.
  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  // Zero means not allocated yet; Connect tests for it and calls Env once.
  EnvHandle env_ = 0;
};

TEST_F(IngDriver, ConnectRules) {
  ConnHandle a = 0, b = 0, c = 0;
  // A flag outside the allow-list is refused, naming the word; nothing is opened.
  EXPECT_EQ(Connect("alice", "demo", &a, "-l -uroot"), ERR_08004);
  EXPECT_NE(Messages(env_).find("-uroot"), std::string::npos) << Messages(env_);
  // The refusal has to come before the database is opened. Otherwise the next connect would count
  // as a join and be held to the identity of a refused one.
  EXPECT_FALSE(ing_State().dbOpen);
  // A database name that carries path parts is refused with the same code as a bad flag.
  EXPECT_EQ(Connect("alice", "../x", &a), ERR_08004);
  // Two blanks between the flags must not produce an empty word that the allow-list would then
  // refuse.
  EXPECT_EQ(Connect("alice", "demo", &a, "-l  +w"), ERR_SUCCESS) << Messages(env_);
  // The same database in another case joins; another user or database does not.
  EXPECT_EQ(Connect("alice", "DEMO", &b), ERR_SUCCESS) << Messages(env_);
  // Both refusals happen while a and b still hold the database, which is what makes the join rule
  // apply; c stays without a connection.
  EXPECT_EQ(Connect("mallory", "demo", &c), ERR_08004);
  EXPECT_NE(Messages(env_).find("08004"), std::string::npos);
  EXPECT_EQ(Connect("alice", "road", &c), ERR_08004);
  // The joined connection leaves first. The database stays open for the remaining one and closes
  // with the second disconnect.
  EXPECT_EQ(ops_->Disconnect(b), ERR_SUCCESS);
  EXPECT_EQ(ops_->Disconnect(a), ERR_SUCCESS);
  // After the last disconnect nothing is left to join: a new connect opens again, even for
  // another database and user.
  EXPECT_FALSE(ing_State().dbOpen);
  EXPECT_EQ(Connect("bob", "road", &c), ERR_SUCCESS) << Messages(env_);
  EXPECT_EQ(ing_State().openDatabase, "road");
  EXPECT_EQ(ops_->Disconnect(c), ERR_SUCCESS);
}

// With a delay of 3 the two inserts bring the count to 2, the SELECT leaves it there, and the
// third insert reaches 3 and commits once. If queries counted, the commit would already show after
// the SELECT and the first check would find 1.
TEST_F(IngDriver, AutocommitDelayCountsChangesNotQueries) {
  ut_SetEnv("AUTOCOMMITDELAY", "3");
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // Cleared after the connect, so only commits from the inserts onwards are counted.
  sim::Trace::ClearRecent();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Run(c, "INSERT INTO parts (id, code) VALUES (" + std::to_string(20 + i) + ", 'Q" +
                         std::to_string(i) + "')"), ERR_SUCCESS) << Messages(c);
  }
  ASSERT_EQ(Run(c, "SELECT count(*) FROM parts"), ERR_SUCCESS);
  Fetch(c, 10);
  EXPECT_EQ(Traced("COMMIT sent"), 0);
  ASSERT_EQ(Run(c, "INSERT INTO parts (id, code) VALUES (22, 'Q2')"), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(Traced("COMMIT sent"), 1);
}

// The autocommit after a change forgets every prepared statement, the changing one too: its
// next execute prepares again instead of answering "not prepared".
TEST_F(IngDriver, APreparedChangeRunsAgainAfterItsOwnCommit) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // Prepared once outside the loop: each round sets new values and executes, so rounds two and
  // three depend on the driver preparing again by itself.
  ASSERT_EQ(ops_->Prepare(c, "INSERT INTO tx VALUES (?)"), ERR_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ops_->SetParams(c, TextParams({std::to_string(i)})), ERR_SUCCESS);
    ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << i << ": " << Messages(c);
  }
  CursorHandle q = Cursor(conn);
  ASSERT_EQ(Run(q, "SELECT count(*) FROM tx"), ERR_SUCCESS);
  // Three rows show that each round inserted exactly once; neither the commit nor the repeated
  // prepare lost or doubled a change.
  EXPECT_EQ(Fetch(q, 5), (Rows{{"3"}}));
}

TEST_F(IngDriver, CommitFailuresAreAnswered) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // The number after the name says which call fails, counted from the arming: 1 is the very next
  // commit.
  sim::Faults::Arm({"IIsqCommit", 1, sim::FaultAction::Fail, ING_E_DEADLOCK, 0, ""});
  EXPECT_EQ(ops_->Commit(conn), ERR_S1000);
  // The message carries the runtime's own number and sits on the connection, the handle the commit
  // was called with.
  EXPECT_NE(Messages(conn).find("-49900"), std::string::npos) << Messages(conn);
  // The commit after a statement in autocommit fails the execute.
  sim::Faults::Arm({"IIsqCommit", 1, sim::FaultAction::Fail, ING_E_DEADLOCK, 0, ""});
  // Here the commit is the driver's own, issued inside the execute, so its failure is returned by
  // the execute and its message is found on the cursor.
  EXPECT_EQ(Run(c, "UPDATE parts SET name = 'x' WHERE id = 1"), ERR_S1000);
  EXPECT_NE(Messages(c).find("[Ingres Server]"), std::string::npos) << Messages(c);
}

// A connection of the same user joining in autocommit and leaving again leaves the first
// connection's open work to its own rollback or commit, and its later changes stay open too.
TEST_F(IngDriver, AJoiningConnectionEndsNothingOfAnotherConnectionsWork) {
  ConnHandle a = Open();
  CursorHandle c = Cursor(a);
  const int32_t off = 0;
  // With autocommit off, the updates below stay open until the explicit commit or rollback.
  ASSERT_EQ(ops_->SetOption(a, INFO_OPT_AUTOCOMMIT, &off), ERR_SUCCESS);
  // The cases build on each other. The first has another connection come and go before the
  // rollback, the second checks that the first connection is still in manual commit afterwards,
  // and the third shows that its commit still works.
  const struct {
    const char* name;
    bool commit;
  } cases[] = {{"joined", false}, {"after", false}, {"kept", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(Run(c, std::string("UPDATE parts SET name = '") + k.name + "' WHERE id = 1"),
              ERR_SUCCESS)
        << Messages(c);
    // The temporary connection opens in autocommit and disconnects while the update is pending. A
    // commit at either moment would make the rollback below come too late.
    if (std::string(k.name) == "joined") EXPECT_EQ(ops_->Disconnect(Open()), ERR_SUCCESS);
    EXPECT_EQ(k.commit ? ops_->Commit(a) : ops_->Rollback(a), ERR_SUCCESS) << Messages(a);
    ASSERT_EQ(Run(c, "SELECT name FROM parts WHERE id = 1"), ERR_SUCCESS) << Messages(c);
    const Rows name = Fetch(c, 5);
    ASSERT_EQ(name.size(), 1u);
    // The new name must be there exactly when the case committed. For "joined" the rollback
    // restores the old name, so both sides are false and the check holds.
    EXPECT_EQ(name[0][0] == k.name, k.commit) << name[0][0];
  }
}

// A procedure call's bound values reach the procedure, as its literals do.
TEST_F(IngDriver, ProcedureCallsTakeBoundValuesAndLiterals) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  ASSERT_EQ(Run(c, "{call addpart(30, 'P30', 'literal')}"), ERR_SUCCESS) << Messages(c);
  // All three arguments are markers, and the number 31 is sent as text.
  ASSERT_EQ(Run(c, "{call addpart(?, ?, ?)}", TextParams({"31", "P31", "bound"})), ERR_SUCCESS)
      << Messages(c);
  // Only the markers take values: two values serve three arguments, since 32 is written in the
  // call. Counting arguments instead of markers would shift the texts by one place.
  ASSERT_EQ(Run(c, "{call addpart(32, ?, ?)}", TextParams({"P32", "mixed"})), ERR_SUCCESS)
      << Messages(c);
  ASSERT_EQ(Run(c, "SELECT id, name FROM parts WHERE id >= 30 ORDER BY id"), ERR_SUCCESS);
  EXPECT_EQ(Fetch(c, 10), (Rows{{"30", "literal"}, {"31", "bound"}, {"32", "mixed"}}));
}

TEST_F(IngDriver, AnotherConnectionsCommitClosesAResultBeingRead) {
  ConnHandle one = Open(), two = Open();
  CursorHandle reader = Cursor(one), writer = Cursor(two);
  ASSERT_EQ(Run(reader, "SELECT id FROM parts ORDER BY id"), ERR_SUCCESS) << Messages(reader);
  RowSet rs{};
  // One row of three is read, so the result is still open when the other connection writes.
  ASSERT_EQ(ops_->Fetch(reader, 1, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 1);
  RS_Free(&rs);
  // This update runs in autocommit, so it ends the transaction that both connections share, and
  // the reader's result with it.
  ASSERT_EQ(Run(writer, "UPDATE parts SET name = 'y' WHERE id = 2"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Fetch(reader, 1, &rs), ERR_24000);
  EXPECT_NE(Messages(reader).find("24000"), std::string::npos);
  // A new execute prepares the statement again and reads from the start.
  sim::Trace::ClearRecent();
  ASSERT_EQ(ops_->Execute(reader), ERR_SUCCESS) << Messages(reader);
  // Exactly one prepare, although the test calls only Execute: the driver notices that the
  // statement was forgotten and prepares it itself.
  EXPECT_EQ(Traced("IIsqPrepare("), 1);
  // All three rows come back, not the two that were left, so the position of the closed result is
  // not carried over.
  EXPECT_EQ(Fetch(reader, 10).size(), 3u);
}

TEST_F(IngDriver, RowLimitsAndFetchFailures) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(Run(c, "INSERT INTO tx VALUES (" + std::to_string(i) + ")"), ERR_SUCCESS);
  }
  // Two limits apply at once, 50 from the settings and 20 from the statement, over a table of 30
  // rows. The smaller one wins: blocks of 15 give 15, then 20 - 15 = 5, then 0.
  ing_Settings().maxRows = 50;
  char v[4];
  INFO_PutInt(v, 20);
  ASSERT_EQ(ops_->SetOption(c, INFO_STMT_MAX_ROWS, v), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "SELECT a FROM tx"), ERR_SUCCESS);
  std::vector<uint16_t> sizes;
  Fetch(c, 15, &sizes);
  EXPECT_EQ(sizes, (std::vector<uint16_t>{15, 5, 0}));
  // The limit lowered below the rows already read: an empty row set, no wrap-around.
  ASSERT_EQ(Run(c, "SELECT a FROM tx"), ERR_SUCCESS);
  sizes.clear();
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(c, 10, &rs), ERR_SUCCESS);
  RS_Free(&rs);
  // Ten rows are already read when the limit becomes 5. The remainder would be 5 - 10, which as an
  // unsigned number is huge and would let the whole rest through.
  INFO_PutInt(v, 5);
  ops_->SetOption(c, INFO_STMT_MAX_ROWS, v);
  ASSERT_EQ(ops_->Fetch(c, 10, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  // A failure after two rows: the two rows, then 68.
  INFO_PutInt(v, 0);
  ops_->SetOption(c, INFO_STMT_MAX_ROWS, v);
  ing_Settings().maxRows = 0;
  ASSERT_EQ(Run(c, "SELECT a FROM tx"), ERR_SUCCESS);
  // The third retrieve fails, after two good rows. The driver hands those out with success and
  // must remember the failure for the following fetch, or the caller would take the short block
  // for the end of the data.
  sim::Faults::Arm({"IIcsRetrieve", 3, sim::FaultAction::Fail, ING_E_INTERNAL, 0, ""});
  ASSERT_EQ(ops_->Fetch(c, 10, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 2);
  RS_Free(&rs);
  EXPECT_EQ(ops_->Fetch(c, 10, &rs), ERR_37000);
  // With no row read the failure answers at once.
  ASSERT_EQ(Run(c, "SELECT a FROM tx"), ERR_SUCCESS);
  sim::Faults::Arm({"IIcsRetrieve", 1, sim::FaultAction::Fail, ING_E_INTERNAL, 0, ""});
  EXPECT_EQ(ops_->Fetch(c, 10, &rs), ERR_37000);
}

TEST_F(IngDriver, DateTextsOfEveryLayout) {
  // The expected values fix the field order. Slashed and dotted dates have the day first, so
  // 04/03/1997 is 4 March, while a text of six bare digits starts with the year. Two-digit years
  // turn at 50: 05 becomes 2005 and 97 becomes 1997.
  struct Case {
    const char* text;
    bool value;
    RsTimestamp want;
  } cases[] = {
      {"04-mar-1997 10:11:12      ", true, {1997, 3, 4, 10, 11, 12, 0}},
      {"31/12/05                  ", true, {2005, 12, 31, 0, 0, 0, 0}},  // before the pivot: 20yy
      {"31/12/03 01:02:03         ", true, {2003, 12, 31, 1, 2, 3, 0}},
      {"31/12/97                  ", true, {1997, 12, 31, 0, 0, 0, 0}},
      {"04/03/1997 23:59:58       ", true, {1997, 3, 4, 23, 59, 58, 0}},
      {"04.03.1997                ", true, {1997, 3, 4, 0, 0, 0, 0}},
      {"1997-03-04 01:00:00       ", true, {1997, 3, 4, 1, 0, 0, 0}},
      {"970304                    ", true, {1997, 3, 4, 0, 0, 0, 0}},
      {"040304 12:00:00           ", true, {2004, 3, 4, 12, 0, 0, 0}},
      {"                          ", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RsTimestamp t{};
    char buf[26];
    // Exactly 25 characters are passed on, padding blanks included, and the terminator is added by
    // hand in the 26th byte.
    std::memcpy(buf, c.text, 25);
    buf[25] = 0;
    // A blank text reports no value, and the fields of the timestamp are then not looked at.
    ASSERT_EQ(ing_DateText(buf, &t), c.value);
    if (!c.value) continue;
    EXPECT_EQ(t.year, c.want.year);
    EXPECT_EQ(t.month, c.want.month);
    EXPECT_EQ(t.day, c.want.day);
    EXPECT_EQ(t.hour, c.want.hour);
    EXPECT_EQ(t.minute, c.want.minute);
    EXPECT_EQ(t.second, c.want.second);
  }
}

TEST_F(IngDriver, DatesThroughEverySetting) {
  for (const char* setting : {"US", "MULTINATIONAL", "MULTINATIONAL4", "GERMAN", "YMD", "ISO"}) {
    SCOPED_TRACE(setting);
    ut_SetEnv("II_DATE_FORMAT", setting);
    ConnHandle conn = Open();
    CursorHandle c = Cursor(conn);
    // The setting is tested in both directions: the literal must be sent, and the column read
    // back, in the same layout. If 1997-03-04 were taken as 3 April, the row of 4 March would fall
    // out of the condition.
    ASSERT_EQ(Run(c, "SELECT made FROM parts WHERE made >= {d '1997-03-04'} ORDER BY id"), ERR_SUCCESS)
        << Messages(c);
    EXPECT_EQ(Fetch(c, 10), (Rows{{"1997-03-04 00:00:00"}, {"2005-12-31 23:59:58"}}));
    ops_->FreeCursor(c);
    // Closing the only connection closes the database, so the next round opens it anew under its
    // own setting instead of joining this one.
    ops_->Disconnect(conn);
  }
  ut_SetEnv("II_DATE_FORMAT", "");
}

TEST_F(IngDriver, TextNumbersAreCheckedAndTheValuesStay) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // The cells hold text in every case; the declared binding decides how that text is checked
  // before it is sent.
  ParamBinding asInt{4, 1, 10, 0, PB_INPUT};
  ParamBinding asDec{3, 1, 10, 2, PB_INPUT};
  // A text that is no whole number, such as 12.7 for the integer, is refused with 22005 rather
  // than cut to 12. A well-formed number that is too large answers 22003: 3000000000 exceeds the
  // 32-bit maximum of 2147483647, and 1e999 exceeds the range of a double.
  struct Case {
    ParamBinding b;
    const char* text;
    ErrorCode rc;
  } cases[] = {
      {asInt, "42", ERR_SUCCESS}, {asInt, "abc", ERR_22005}, {asInt, "12.7", ERR_22005},
      {asInt, "3000000000", ERR_22003}, {asDec, "12.50", ERR_SUCCESS}, {asDec, "1e999", ERR_22003},
      {asDec, "", ERR_22005},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    ASSERT_EQ(ops_->Prepare(c, "SELECT count(*) FROM parts WHERE id < ?"), ERR_SUCCESS);
    // The prepare and the values are repeated for each case, so a refused value cannot linger in
    // the next one.
    ASSERT_EQ(ops_->SetParams(c, TextParams({k.text})), ERR_SUCCESS);
    ASSERT_EQ(ops_->BindParams(c, 1, &k.b), ERR_SUCCESS);
    EXPECT_EQ(ops_->Execute(c), k.rc) << Messages(c);
    if (k.rc != ERR_SUCCESS) continue;
    Rows first = Fetch(c, 5);
    // A second execute with the same values reads them as they were set.
    ASSERT_EQ(ops_->Execute(c), ERR_SUCCESS) << Messages(c);
    EXPECT_EQ(Fetch(c, 5), first);
    EXPECT_EQ(first, (Rows{{"3"}}));
  }
}

TEST_F(IngDriver, LongValuesBothWays) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // 40000 bytes need three segments of at most 16000: 16000, 16000 and 8000. The alphabet repeats
  // every 26 bytes, which does not divide 16000, so the second segment starts at 'k' and a lost,
  // doubled or swapped segment changes the text.
  std::string value(40000, ' ');
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
  ColumnDescriptor d[2] = {};
  d[0].storageType = CT_INTEGER;
  d[1].storageType = CT_LONGTEXT;
  RowSet* p = RS_New();
  ASSERT_EQ(RS_FromColDescs(d, 2, 1, p), ERR_SUCCESS);
  p->rowCount = 1;
  RS_SetInt(p, 0, 0, 5);
  ASSERT_EQ(RS_SetBytes(p, 0, 1, value.data(), value.size()), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "INSERT INTO docs VALUES (?, ?)", p), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(Run(c, "SELECT body FROM docs ORDER BY id"), ERR_SUCCESS) << Messages(c);
  std::vector<uint16_t> sizes;
  // A block of 50 is requested, yet a long column makes the driver answer row by row.
  Rows rows = Fetch(c, 50, &sizes);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(sizes, (std::vector<uint16_t>{1, 1, 0}));  // one row per call with a long column
  // This row was in the table before the insert. At 15999 bytes a read it takes five reads, and it
  // outgrows the reader's 32000-byte step twice.
  EXPECT_EQ(rows[0][0], std::string(70000, 'x'));
  EXPECT_EQ(rows[1][0], value);
}

// No memory while a long value is read: 16, never a silently empty value.
TEST_F(IngDriver, ALongValueReadWithoutMemoryAnswers16) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  int refused = 0;
  // Moves the point of failure one allocation further each round, so different steps of the long
  // read meet the refusal.
  for (long n = 1; n <= 12; ++n) {
    SCOPED_TRACE(n);
    // Runs before the failure is armed, so only the fetch is short of memory.
    ASSERT_EQ(Run(c, "SELECT body FROM docs WHERE id = 1"), ERR_SUCCESS) << Messages(c);
    RowSet rs{};
    ut_FailAllocAfter(n, true);
    ErrorCode rc = ops_->Fetch(c, 1, &rs);
    // Switched off at once, before the checks below allocate anything themselves.
    ut_FailAllocAfter(0);
    // Two outcomes are allowed: the complete value, or ERR_S1001 with no row. A shortened value
    // with success fails the test.
    if (rc == ERR_SUCCESS) {
      ASSERT_EQ(rs.rowCount, 1);
      EXPECT_EQ(Cell(rs, 0, 0), std::string(70000, 'x'));
    } else {
      EXPECT_EQ(rc, ERR_S1001);
      EXPECT_EQ(rs.rowCount, 0);
      ++refused;
    }
    RS_Free(&rs);
  }
  // Guards the test itself: if no round had been refused, the loop would have shown nothing about
  // missing memory.
  EXPECT_GT(refused, 0);
}

// A value past the long-cell bound is refused whole with 19, never cut silently.
class IngDriverLarge : public IngDriver {};
TEST_F(IngDriverLarge, ALongValuePastTheCellBoundAnswers19) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // The statement builds the value itself: 10485760 zero bytes become 20971520 hex digits, all
  // '0', which are then replaced by 'z'. That passes the bound without a parameter of this size.
  ASSERT_EQ(Run(c, "INSERT INTO docs VALUES (9, replace(hex(zeroblob(10485760)), '0', 'z'))"),
            ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(Run(c, "SELECT body FROM docs WHERE id = 9"), ERR_SUCCESS) << Messages(c);
  RowSet rs{};
  EXPECT_EQ(ops_->Fetch(c, 1, &rs), ERR_S1004);
  // No row is delivered along with the refusal, so the caller cannot mistake a part for the value.
  EXPECT_EQ(rs.rowCount, 0);
  EXPECT_NE(Messages(c).find("longer than"), std::string::npos) << Messages(c);
  RS_Free(&rs);
}

TEST_F(IngDriver, EscapeTranslation) {
  // Outputs are compared to the character, doubled blanks included. Some rewrites do more than
  // rename: locate swaps its arguments, a timestamp loses its fraction, the dashes of a date
  // become underscores, and convert to a type without a conversion function leaves the bare
  // argument.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT {fn ucase(name)} FROM t", "SELECT  uppercase(name) FROM t"},
      {"SELECT {fn CURDATE()} FROM t", "SELECT  date('today') FROM t"},
      {"SELECT {fn convert(x, SQL_INTEGER)} FROM t", "SELECT int4(x) FROM t"},
      {"SELECT {fn convert(x, SQL_DECIMAL)} FROM t", "SELECT x FROM t"},
      {"SELECT {fn convert(x, SQL_WHATEVER)} FROM t", "SELECT x FROM t"},
      {"SELECT {d '1997-03-04'} FROM t", "SELECT date('1997_03_04') FROM t"},
      {"SELECT {ts '1997-03-04 05:06:07.5'} FROM t", "SELECT date('1997_03_04 05:06:07') FROM t"},
      {"SELECT {t '05:06:07'} FROM t", "SELECT date('05:06:07') FROM t"},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k} WHERE a.x = 1",
       "SELECT * FROM  (a LEFT JOIN b ON a.k = b.k)  WHERE a.x = 1"},
      {"{call proc(1)}", "execute procedure  proc(1)"},
      {"SELECT a FROM t WHERE a LIKE 'x\\_%' {escape '\\'}", "SELECT a FROM t WHERE a LIKE 'x\\_%'  ESCAPE '\\'"},
      {"SELECT {fn locate('b', 'abc')} FROM t", "SELECT  locate('abc', 'b') FROM t"},
      {"SELECT {fn pi()} FROM t", "SELECT  3.14159265358979 FROM t"},
      {"SELECT {fn ucase({fn lcase(x)})} FROM t", "SELECT  uppercase( lowercase(x)) FROM t"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.in);
    StmtText t{};
    ASSERT_EQ(ing_Translate(&t, k.in, false), ERR_SUCCESS);
    EXPECT_STREQ(t.nativeText, k.out);
    ESC_FreeText(&t);
  }
  // A function the map does not hold is refused.
  StmtText unknown{};
  // The refusal leaves its reason in ESC_Refusal, which is read before another translation can
  // replace it.
  EXPECT_EQ(ing_Translate(&unknown, "SELECT {fn nosuch(1)} FROM t", false), ERR_37000);
  EXPECT_STREQ(ESC_Refusal(), "Unknown escape function nosuch");
  ESC_FreeText(&unknown);
  // 40 nested escapes are refused.
  std::string deep;
  // The text is balanced and uses a function the map holds, so nesting depth is the only reason
  // left for refusing it.
  for (int i = 0; i < 40; ++i) deep += "{fn ucase(";
  deep += "x";
  for (int i = 0; i < 40; ++i) deep += ")}";
  StmtText t{};
  EXPECT_EQ(ing_Translate(&t, ("SELECT " + deep + " FROM t").c_str(), false), ERR_37000);
  ESC_FreeText(&t);
}

TEST_F(IngDriver, OnlyRowByKeySelectsAreRegrouped) {
  std::string terms;
  // Ten equal terms with two markers each make 20 markers. The regroup splits them into two
  // SELECTs of five terms.
  for (int i = 0; i < 10; ++i) terms += std::string(i ? " OR " : "") + "( k1 = ? AND k2 = ? )";
  const std::string byKey = "SELECT a FROM t WHERE " + terms;
  StmtText t{};
  ASSERT_EQ(ing_Translate(&t, byKey.c_str(), true), ERR_SUCCESS);
  std::string five;
  for (int i = 0; i < 5; ++i) five += std::string(i ? " OR " : "") + "( k1 = ? AND k2 = ? )";
  EXPECT_EQ(std::string(t.nativeText),
            "SELECT a FROM t WHERE " + five + " UNION ALL SELECT a FROM t WHERE " + five);
  // The markers keep their number and order, so values set for the original text still fit the
  // regrouped one.
  EXPECT_EQ(t.paramCount, 20u);
  ESC_FreeText(&t);
  // The same text from a client, and 20 equal terms of a count, stay as written.
  ASSERT_EQ(ing_Translate(&t, byKey.c_str(), false), ERR_SUCCESS);
  EXPECT_EQ(std::string(t.nativeText), byKey);
  ESC_FreeText(&t);
  std::string count = "SELECT count(*) FROM t WHERE a = ?";
  for (int i = 1; i < 20; ++i) count += " OR a = ?";
  ASSERT_EQ(ing_Translate(&t, count.c_str(), false), ERR_SUCCESS);
  EXPECT_EQ(std::string(t.nativeText), count);
  ESC_FreeText(&t);
  // Terms that differ are never regrouped.
  std::string differ = "SELECT a FROM t WHERE ( k = ? AND j = ? )";
  for (int i = 1; i < 10; ++i) differ += " OR ( k = ? AND j = ? )";
  // Only the first term changes; 19 is the length of the replaced term. The row-by-key flag is on
  // in the call below, so the one differing term alone prevents the regroup.
  differ.replace(differ.find("( k = ? AND j = ? )"), 19, "( k = ? AND x = ? )");
  ASSERT_EQ(ing_Translate(&t, differ.c_str(), true), ERR_SUCCESS);
  EXPECT_EQ(std::string(t.nativeText), differ);
  ESC_FreeText(&t);
}

TEST_F(IngDriver, CatalogSearches) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // The best row identifier is the unique index, not the storage key.
  SpecialColumnsArgs sc{nullptr, nullptr, const_cast<char*>("parts"), 1, 0, 1};
  ASSERT_EQ(ops_->DDSpecialColumns(c, &sc), ERR_SUCCESS) << Messages(c);
  Rows rows = Fetch(c, 10);
  ASSERT_EQ(rows.size(), 1u);
  // Positions count from 0: column 1 is the column's name and column 3 its type name.
  EXPECT_EQ(rows[0][1], "code");
  EXPECT_EQ(rows[0][3], "CHAR");
  // A runtime failure while the unique index is looked for answers 68, not the storage key.
  sim::Faults::Arm({"IIcsQuery", 2, sim::FaultAction::Fail, ING_E_INTERNAL, 0, ""});
  EXPECT_EQ(ops_->DDSpecialColumns(c, &sc), ERR_37000);
  // Statistics in the order of unique rule, owner, name: the non-unique index, the storage
  // key named after the table, the unique index.
  StatisticsArgs st{nullptr, nullptr, const_cast<char*>("parts"), 1, 0};
  ASSERT_EQ(ops_->DDStatistics(c, &st), ERR_SUCCESS) << Messages(c);
  rows = Fetch(c, 20);
  ASSERT_EQ(rows.size(), 3u);
  // Column 5 is the index name and column 3 tells whether it is non-unique, so "1" marks
  // parts_name as allowing duplicates.
  EXPECT_EQ(rows[0][5], "parts_name");
  EXPECT_EQ(rows[0][3], "1");
  EXPECT_EQ(rows[1][5], "parts");
  EXPECT_EQ(rows[1][3], "0");
  EXPECT_EQ(rows[2][5], "parts_code");
  EXPECT_EQ(rows[2][3], "0");  // unique
  EXPECT_EQ(rows[0][0], "<null>");
  // A unique argument of 0 asks for unique indexes only. That drops parts_name and leaves two of
  // the three rows.
  st.unique = 0;
  ASSERT_EQ(ops_->DDStatistics(c, &st), ERR_SUCCESS);
  EXPECT_EQ(Fetch(c, 20).size(), 2u);
  // Columns with their type fix; table privileges from the permits.
  CatalogArgs4 cols{nullptr, nullptr, const_cast<char*>("parts"), nullptr};
  ASSERT_EQ(ops_->DDColumns(c, &cols), ERR_SUCCESS) << Messages(c);
  rows = Fetch(c, 20);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3][3], "made");
  EXPECT_EQ(rows[3][4], "11");
  EXPECT_EQ(rows[3][5], "DATE");
  // Column 10 tells whether nulls are allowed: the date column takes them, the first column does
  // not.
  EXPECT_EQ(rows[3][10], "1");
  EXPECT_EQ(rows[0][10], "0");
  CatalogArgs3 priv{nullptr, nullptr, const_cast<char*>("parts")};
  ASSERT_EQ(ops_->DDTablePrivileges(c, &priv), ERR_SUCCESS) << Messages(c);
  rows = Fetch(c, 20);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], "SELECT");
  EXPECT_EQ(rows[1][5], "UPDATE");
  // Tables of one type list.
  CatalogArgs4 tabs{nullptr, nullptr, const_cast<char*>("%"), const_cast<char*>("'VIEW'")};
  ASSERT_EQ(ops_->DDTables(c, &tabs), ERR_SUCCESS) << Messages(c);
  rows = Fetch(c, 20);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "cheap");
  EXPECT_EQ(rows[0][3], "VIEW");
}

TEST_F(IngDriver, ClaimedFunctionEscapesAreMappedAndOthersRefusedByName) {
  ConnHandle conn = Open();
  std::vector<std::string> claimed = DrvTestClaimedFunctions(ops_, conn);
  // An empty list would let the loop below pass without checking a single name.
  EXPECT_FALSE(claimed.empty());
  // A client that asks which functions exist will use them in escapes, so a claimed name missing
  // from the map would be refused at prepare. Claim and map have to be changed together.
  for (const std::string& name : claimed) {
    EXPECT_NE(ESC_Lookup(kIngScalarFunctions.data(), kIngScalarFunctions.size(), name.c_str()),
              nullptr)
        << name;
  }
  CursorHandle c = Cursor(conn);
  EXPECT_EQ(ops_->Prepare(c, "SELECT {fn nosuchfn(1)} FROM t"), ERR_37000);
  EXPECT_NE(Messages(c).find("Unknown escape function nosuchfn"), std::string::npos)
      << Messages(c);
}

TEST_F(IngDriver, InformationItems) {
  ConnHandle conn = Open();
  char buf[64];
  uint16_t n = 0;
  ASSERT_EQ(ops_->GetInfo(conn, INFO_OdbcText(94), buf, sizeof buf, &n), ERR_SUCCESS);
  EXPECT_STREQ(buf, "&*@:,#$\"=/<>()-%.+?;' _|");
  // A buffer of 10 takes nine characters and the terminator; the answer is cut to fit, and the
  // code reports it.
  EXPECT_EQ(ops_->GetInfo(conn, INFO_OdbcText(94), buf, 10, &n), ERR_S1004);
  EXPECT_EQ(std::strlen(buf), 9u);
  ASSERT_EQ(ops_->GetInfo(conn, INFO_OdbcText(47), buf, sizeof buf, &n), ERR_SUCCESS);
  // The user name item answers the agent's own identity, not the "alice" given at connect, because
  // the database is opened as the agent.
  EXPECT_EQ(std::string(buf), sim::ing::AgentUser());
  ASSERT_EQ(ops_->GetInfo(conn, INFO_OdbcText(113), buf, sizeof buf, &n), ERR_SUCCESS);
  EXPECT_STREQ(buf, "Y");
}


TEST_F(IngDriver, NativeSqlAnswersTheTextThePrepareMakes) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // The texts include some without escapes as well as functions, an outer join and a marker, since
  // the two paths could differ in any of these steps.
  EXPECT_EQ(DrvTestNativeSqlMismatches(
                ing_Traits(), ops_, conn, c,
                {"SELECT dbmsinfo('username')", "SELECT {fn ucase(name)} FROM parts",
                 "SELECT {fn curdate()}, {fn locate('b', code)} FROM parts",
                 "INSERT INTO tx VALUES (?)",
                 "SELECT * FROM {oj parts LEFT OUTER JOIN tx ON parts.id = tx.a}"}),
            "");
}

// A row hook that refuses the row holding 2: the result ends before it.
bool EndAtTwo(IngCursor*, RowSet* rows, uint16_t row) {
  int64_t v = 0;
  // A value that cannot be read as an integer, a null for instance, is accepted; only a readable 2
  // returns false.
  return !RS_GetInt(rows, row, 0, &v) || v != 2;
}

TEST_F(IngDriver, ARowHookThatRefusesItsRowEndsTheResultThere) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(Run(c, "INSERT INTO tx VALUES (" + std::to_string(i) + ")"), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "SELECT a FROM tx ORDER BY a"), ERR_SUCCESS) << Messages(c);
  // Set on the cursor's record after the execute and before the first fetch, so it sees every row
  // of this result.
  ing_LookupCursor(c)->rowHook = EndAtTwo;
  std::vector<uint16_t> sizes;
  EXPECT_EQ(Fetch(c, 3, &sizes), (Rows{{"0"}, {"1"}}));
  // The block of three ends after 0 and 1, and the next fetch is empty although 3, 4 and 5 are
  // still unread: the refusal ends the result, it does not skip a row.
  EXPECT_EQ(sizes, (std::vector<uint16_t>{2, 0}));
}

TEST_F(IngDriver, ARowsetSizeChangeDropsTheKeysetsRowByKeySelect) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // A reference into the cursor's own record, so the checks below see what SetOption wrote; it is
  // valid only while the cursor exists.
  ScrollOptions& scroll = ing_LookupCursor(c)->prefix.scroll;
  // The flag is set by hand in place of a keyset that has prepared its SELECT. That SELECT is
  // built for one rowset size, so a new size must clear the flag.
  scroll.state2 |= SC_STATE2_KEY_RESELECT;
  char v[4];
  INFO_PutInt(v, 7);
  ASSERT_EQ(ops_->SetOption(c, INFO_STMT_ROWSET_SIZE, v), ERR_SUCCESS);
  EXPECT_EQ(scroll.rowsetSize, 7);
  EXPECT_EQ(scroll.state2 & SC_STATE2_KEY_RESELECT, 0);
  EXPECT_NE(scroll.state & SC_STATE_ROWSET_CHANGED, 0);
}

TEST_F(IngDriver, InitialSqlRunsStatementByStatementAsTheSharedReaderSplitsIt) {
  const std::string path = root_ + "/start.sql";
  // Binary mode keeps the line ends as written, so the one "\r\n" inside a statement reaches the
  // reader unchanged.
  std::ofstream(path, std::ios::binary)
      << "# a comment; never sent\n"
         "INSERT INTO tx VALUES (1);\n"
         "\n"
         "INSERT INTO tx\r\n"
         "  VALUES (2);   \n"
         "INSERT INTO parts (id, code, name) VALUES (40, 'S1', 'a;b');\n"
         "INSERT INTO tx VALUES (3)\n";
  ing_Settings().initSql = root_ + "/start";  // ".sql" is added
  // Starts before the connect, because the file runs during the connect and its errors are logged
  // there.
  LogCapture log(LOG_ERROR);
  ConnHandle conn = Open();
  // Cleared after the connect that was meant to run the file, so no later connect runs it again.
  ing_Settings().initSql.clear();
  CursorHandle c = Cursor(conn);
  ASSERT_EQ(Run(c, "SELECT a FROM tx ORDER BY a"), ERR_SUCCESS) << Messages(c);
  // The last statement has no ";": it is refused, not run.
  EXPECT_EQ(Fetch(c, 10), (Rows{{"1"}, {"2"}}));
  ASSERT_EQ(Run(c, "SELECT name FROM parts WHERE id = 40"), ERR_SUCCESS) << Messages(c);
  // The semicolon inside the quoted text does not end the statement; the name arrives whole.
  EXPECT_EQ(Fetch(c, 10), (Rows{{"a;b"}}));
  // The reported line is the line of the file, with the comment and the blank line counted: the
  // unfinished statement stands on the seventh.
  EXPECT_TRUE(log.Has("Unterminated SQL request (line 7)")) << log.Text();
  EXPECT_FALSE(log.Has("comment")) << log.Text();
}

// The runtime's error text becomes the message's first sentence, blanks folded; a text of
// code -41300 is kept whole.
TEST_F(IngDriver, ErrorTextsKeepTheirFirstSentenceOrTheWholeText) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  // Each message is the prefix, the kept text and the number in brackets. "No stop at all" loses
  // its trailing blanks and gains a full stop; the point in 1000000.5 is followed by a digit and
  // so does not end the sentence.
  const struct {
    int32_t code;
    const char* text;
    const char* message;
  } cases[] = {
      // The runtime writes its "E_VTnnnnn " before the text.
      {ING_E_INTERNAL, "The disk failed. Call the operator.", "E_VT40000 The disk failed. (-40000)"},
      {ING_E_INTERNAL, "Two\n  lines\tin one. Rest", "E_VT40000 Two lines in one. (-40000)"},
      {ING_E_INTERNAL, "No stop at all  ", "E_VT40000 No stop at all. (-40000)"},
      // The point of a number ends no sentence.
      {ING_E_RANGE, "The value 1000000.5 does not fit DECIMAL(8,2). Rest",
       "E_VT30320 The value 1000000.5 does not fit DECIMAL(8,2). (-30320)"},
      {ING_E_INTERNAL, "Ends at 2.", "E_VT40000 Ends at 2. (-40000)"},
      {ING_E_WHOLE, "Kept whole. Even this.  \n", "E_VT41300 Kept whole. Even this. (-41300)"},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(Run(c, "SELECT id FROM parts"), ERR_SUCCESS) << Messages(c);
    // The fault hits the first retrieve, so no row precedes it and the fetch answers the failure
    // at once.
    sim::Faults::Arm({"IIcsRetrieve", 1, sim::FaultAction::Message, k.code, 16, k.text});
    RowSet rs{};
    EXPECT_NE(ops_->Fetch(c, 10, &rs), ERR_SUCCESS) << k.text;
    RS_Free(&rs);
    const std::string m = Messages(c);
    EXPECT_NE(m.find(k.message), std::string::npos) << k.text << "\n" << m;
    sim::Faults::Clear();
  }
}

// Table types by the agent's jetfix option, and type lists read with or without their
// quotes. (The stand-in's catalog holds no system tables, so svast shows nothing here.)
TEST_F(IngDriver, TableTypeNamesFollowJetfix) {
  ConnHandle conn = Open();
  CursorHandle c = Cursor(conn);
  auto types = [&](const char* name, const char* list) {
    // The arguments take writable text, so both are copied into local strings that live until the
    // rows are read.
    std::string n = name, t = list;
    CatalogArgs4 a{nullptr, nullptr, n.data(), t.data()};
    EXPECT_EQ(ops_->DDTables(c, &a), ERR_SUCCESS) << Messages(c);
    Rows out;
    for (const auto& row : Fetch(c, 50)) out.push_back({row[2], row[3]});
    return out;
  };
  // The expected rows also fix the order: by name, capitals before small letters, tables and views
  // mixed. With jetfix, parts is still found when tables are asked for and only its label changes,
  // so the list is matched against the real type.
  const struct {
    bool jetfix;
    const char* name;
    const char* list;
    Rows want;
  } cases[] = {
      {false, "%", "VIEW", {{"cheap", "VIEW"}}},
      {false, "%", "'VIEW'", {{"cheap", "VIEW"}}},
      {false, "parts", "table", {{"parts", "TABLE"}}},
      {false, "%", " 'TABLE' , VIEW", {{"T[x]", "TABLE"}, {"cheap", "VIEW"}, {"docs", "TABLE"},
                                       {"parts", "TABLE"}, {"tx", "TABLE"}}},
      {false, "parts", "'SYSTEM TABLE'", {}},
      // jetfix: a plain table is typed as a view.
      {true, "parts", "TABLE", {{"parts", "VIEW"}}},
      {true, "cheap", "VIEW", {{"cheap", "VIEW"}}},
  };
  for (const auto& k : cases) {
    ing_Settings().jetFix = k.jetfix;
    EXPECT_EQ(types(k.name, k.list), k.want) << k.name << " " << k.list << " " << k.jetfix;
  }
  // The settings are shared by the whole process, so the option is put back after the loop.
  ing_Settings().jetFix = false;
}

void ConformanceSetUp() {
  // Being static, the root is made at the first call and reused by later ones, while the driver is
  // still reset each time.
  static const std::string root = simtest::FreshRoot("ing_driver");
  ut_SetEnv("VTR_SIM_ROOT", root.c_str());
  ing_Reset();
}
void FillAlice(ConnectParams* p) {
  // Heap copies, as Connect in the fixture makes them; the options stay untouched, so no flags are
  // passed.
  p->user = ut_TryStrDup("alice");
  p->password = ut_TryStrDup("never used");
  p->database = ut_TryStrDup("demo");
}
// Hands the shared suite the operations table, the set-up and reset functions, the login and a
// query that reads a table of the demo database.
const ConformanceTarget kConformance = {"Ingres", &ing_Ops, &ConformanceSetUp, &ing_Reset,
                                        &FillAlice, false, "SELECT id FROM parts"};
INSTANTIATE_TEST_SUITE_P(Ingres, DriverConformance, ::testing::Values(&kConformance),
                         ConformanceName);

}  // namespace
}  // namespace vtr
