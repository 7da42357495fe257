// ifx_driver_test.cpp - the Informix driver through its DriverOps table, once per build, on
// a copy per test of the ifx_driver fixture (stores logged on OnLine, unlogged, ANSI, and
// logged on SE): the join rule, the transaction machine as the trace shows what was sent,
// prepare with the -309 rewriting, fetch limits and values, parameter conversions, messages,
// information items and options, the current qualifier, initial SQL files and the catalog.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "driver/fake/claims.h"
#include "driver/fake/drv_testing.h"
#include "drivers/informix/ifx_internal.h"
#include "engine/faults.h"
#include "engine/trace.h"
#include "informix/ifx_admin.h"
#include "testing/fixture.h"
#include "util/alloc.h"

namespace vtr {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using sim::Faults;
using sim::Trace;

// Renders one cell as text, so that tests compare whole rows as strings; Fetch passes it to
// DrvTestAppendRows. Null is tested before the bytes are looked at and gives "<null>", which stays
// apart from an empty text.
std::string Cell(const RowSet& rs, uint16_t r, uint16_t k) {
  if (RS_IsNull(&rs, r, k)) return "<null>";
  const RowSetColumn& c = rs.columns[k];
  const uint8_t* cell = RS_Cell(&rs, r, k);
  char b[64];
  switch (c.type) {
    // The length is bounded by the column width, so a text that fills its cell with no terminator
    // does not run on past it. Trailing blanks are kept: a CHAR(15) name reads as "Philip" and
    // nine blanks, and expected rows must spell them out.
    case CT_CSTRING:
      return std::string(reinterpret_cast<const char*>(cell),
                         strnlen(reinterpret_cast<const char*>(cell), c.width));
    // Here and in the cases below the value is copied out with memcpy, because a cell is a plain
    // byte address and need not be aligned for the type.
    case CT_SMALLINT: {
      int16_t v;
      std::memcpy(&v, cell, sizeof v);
      return std::to_string(v);
    }
    case CT_INTEGER: {
      int32_t v;
      std::memcpy(&v, cell, sizeof v);
      return std::to_string(v);
    }
    // %g prints at most six significant digits and drops trailing zeros, so an expected double
    // must be written in that form.
    case CT_DOUBLE: {
      double v;
      std::memcpy(&v, cell, sizeof v);
      std::snprintf(b, sizeof b, "%g", v);
      return b;
    }
    case CT_DATE: {
      RsDate d;
      std::memcpy(&d, cell, sizeof d);
      std::snprintf(b, sizeof b, "%04d-%02u-%02u", d.year, d.month, d.day);
      return b;
    }
    // The fraction counts nanoseconds and is padded to nine digits: 5000000 prints as
    // ".005000000". Without the padding it would read as half a second.
    case CT_TIMESTAMP: {
      RsTimestamp t;
      std::memcpy(&t, cell, sizeof t);
      std::snprintf(b, sizeof b, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month, t.day,
                    t.hour, t.minute, t.second, t.fraction);
      return b;
    }
    // The cell holds a pointer and a length; the text is copied by the length, so zero bytes
    // inside it survive. The copy must be made before the row set is freed, since the data goes
    // with it. A null data pointer gives an empty text, not "<null>".
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      return lc.data != nullptr ? std::string(lc.data, lc.length) : "";
    }
    // A type without a case gives "?", so a test that meets one fails on the comparison instead of
    // misreading the bytes.
    default:
      return "?";
  }
}

// Keeps the recent trace lines that end in " sent" (five characters), in trace order. The size
// check comes first because size() - 5 would wrap round on a shorter line. The result covers
// everything since the last Trace::ClearRecent, so a test clears the trace just before the step it
// measures.
std::vector<std::string> Sent() {
  std::vector<std::string> out;
  for (const std::string& l : Trace::Recent())
    if (l.size() > 5 && l.compare(l.size() - 5, 5, " sent") == 0) out.push_back(l);
  return out;
}

// Runs each test once per build against its own copy of the databases. The driver's state is the
// process's, not the fixture's, so SetUp and TearDown both reset it. The helpers work on one
// implied cursor, cursor_: Open sets it, and Run, Fetch and Query use it.
class IfxDriver : public ::testing::TestWithParam<const InfBuildTraits*> {
 protected:
  // The order matters: the reset drops what an earlier test left in the process, the build is
  // chosen before the engine is initialised with its table, and the root is in place before a test
  // can connect. A failed ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    inf_Reset();
    ASSERT_EQ(inf_SetBuild(*GetParam()), ERR_SUCCESS);
    root_ = simtest::FreshRoot("ifx_driver");
    ASSERT_FALSE(root_.empty());
    sim::ifx::SetRootForTests(root_);
    sim::ifx::SetOrderByRule(false);
    sim::ifx::SetMessageFileUsable(true);
    Faults::Clear();
    ASSERT_EQ(DRV_InitEngine(&engine_, inf_Ops()), ERR_SUCCESS);
    // Taken from the engine and not from inf_Ops(), so the tests call through the table that
    // DRV_InitEngine set up.
    ops_ = engine_.ops;
    AllocEnvArgs args{};
    ASSERT_EQ(ops_->AllocEnv(&args, &env_), ERR_SUCCESS);
  }
  // Faults go first, so that one left armed by a failed assertion cannot strike during the reset.
  // The driver is reset before the root is deleted, while the files of an open database still
  // exist.
  void TearDown() override {
    Faults::Clear();
    inf_Reset();
    sim::ifx::SetOrderByRule(false);
    sim::ifx::SetRootForTests("");
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  // Returns the code unchecked, so that refusals can be tested too. The texts are heap copies
  // because the driver may replace them: inf_Connect puts "default" in place of a missing database
  // name through DRV_ReplaceText. A null db leads to that path.
  ErrorCode Connect(ConnHandle* out, const char* db = "stores", const char* user = "joe",
                    const char* password = "secret") {
    ConnectParams p{};
    p.database = db ? ut_TryStrDup(db) : nullptr;
    p.user = ut_TryStrDup(user);
    p.password = ut_TryStrDup(password);
    ErrorCode rc = ops_->Connect(env_, &p, out);
    // The list is built after the call, so it holds the pointer p.database has by then, replaced
    // or not. Freeing here is possible because the driver keeps its own copies of the database
    // name and the password.
    for (char* t : {p.database, p.user, p.password}) ut_Free(t);
    return rc;
  }
  // Connects and makes a new cursor the implied one. A test that opens a second connection must
  // save cursor_ first if it still needs the old cursor. Failures are only recorded, so the
  // returned handle can be 0.
  ConnHandle Open(const char* db = "stores") {
    ConnHandle c = 0;
    EXPECT_EQ(Connect(&c, db), ERR_SUCCESS) << Messages(env_);
    CursorHandle k = 0;
    EXPECT_EQ(ops_->Cursor(c, &k), ERR_SUCCESS);
    cursor_ = k;
    return c;
  }
  std::string Messages(Handle h) { return DrvTestMessages(ops_, h); }
  // Takes over the row set in values. If the prepare fails, SetParams is never reached and the row
  // set is destroyed here; once it has been passed to SetParams it is the driver's, whatever the
  // outcome. A caller therefore builds a new one for each run.
  ErrorCode Run(const std::string& sql, RowSet* values = nullptr) {
    ErrorCode rc = ops_->Prepare(cursor_, sql.c_str());
    if (rc != ERR_SUCCESS) {
      if (values) RS_Destroy(values);
      return rc;
    }
    if (values && (rc = ops_->SetParams(cursor_, values)) != ERR_SUCCESS) return rc;
    return ops_->Execute(cursor_);
  }
  // Blocks of `block` rows; the row count of each block in *sizes when given.
  Rows Fetch(uint16_t block = 50, std::vector<int>* sizes = nullptr) {
    // Reads until a block comes back empty or a fetch fails; the closing empty block is entered in
    // *sizes as well. The guard ends the loop if the driver never reports the end.
    Rows rows;
    for (int guard = 0; guard < 10000; ++guard) {
      RowSet rs{};
      ErrorCode rc = ops_->Fetch(cursor_, block, &rs);
      EXPECT_EQ(rc, ERR_SUCCESS) << Messages(cursor_);
      if (sizes) sizes->push_back(rs.rowCount);
      DrvTestAppendRows(rs, &rows, Cell);
      // The count is saved before RS_Free, because the loop's end is decided after the row set is
      // gone.
      uint16_t n = rs.rowCount;
      RS_Free(&rs);
      if (n == 0 || rc != ERR_SUCCESS) break;
    }
    return rows;
  }
  // Yields no rows when the statement fails, so the fetch is not tried on a cursor without a
  // result and the caller's comparison fails as well.
  Rows Query(const std::string& sql, RowSet* values = nullptr) {
    ErrorCode rc = Run(sql, values);
    EXPECT_EQ(rc, ERR_SUCCESS) << sql << "\n" << Messages(cursor_);
    return rc == ERR_SUCCESS ? Fetch() : Rows{};
  }
  // Builds a row set of one row with the given column types. The row is counted here, but its
  // cells still have to be filled with Put or RS_SetString. The result is null on failure, and
  // passing it to Run hands it over.
  static RowSet* Values(std::initializer_list<ColumnDescriptor> columns) {
    RowSet* rs = RS_New();
    std::vector<ColumnDescriptor> d(columns);
    if (rs == nullptr || RS_FromColDescs(d.data(), static_cast<uint16_t>(d.size()), 1, rs) != 0)
      return nullptr;
    rs->rowCount = 1;
    return rs;
  }
  // The width matters for character columns; the fixed-size and long types are used with 0.
  static ColumnDescriptor Col(int32_t type, uint32_t width = 0) {
    ColumnDescriptor d{};
    d.storageType = type;
    d.storageWidth = width;
    return d;
  }
  // Copies sizeof(T) raw bytes with no conversion, so T must be exactly the column's storage type.
  // That is why callers write uint16_t{40000}: a plain 40000 is an int and would put four bytes
  // into a two-byte cell. The zero indicator marks the value as present.
  template <class T>
  static void Put(RowSet* rs, uint16_t k, const T& v) {
    std::memcpy(RS_Cell(rs, 0, k), &v, sizeof v);
    rs->columns[k].indicators[0] = 0;
  }
  int32_t IntInfo(Handle h, InfoId id) {
    char b[8] = {};
    uint16_t n = 0;
    EXPECT_EQ(ops_->GetInfo(h, id, b, sizeof b, &n), ERR_SUCCESS);
    return INFO_GetInt(b);
  }
  // Takes the bare item number, such as the 6, 13 and 18 named in InfBuildTraits, and adds the
  // text form with INFO_OdbcText.
  std::string TextInfo(Handle h, uint16_t item) {
    char b[256] = {};
    uint16_t n = 0;
    EXPECT_EQ(ops_->GetInfo(h, INFO_OdbcText(item), b, sizeof b, &n), ERR_SUCCESS);
    return b;
  }
  // Returns the code unchecked, since several tests expect the option to be refused or adjusted.
  ErrorCode SetInt(Handle h, InfoId id, int32_t v) {
    char b[4];
    INFO_PutInt(b, v);
    return ops_->SetOption(h, id, b);
  }
  // Binary mode keeps "\r\n" and a missing last line end just as the test wrote them. The stream
  // is a temporary, closed at the end of its statement, so the file is complete when the path is
  // returned.
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = root_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The test's own copy of the databases, which also holds the files from WriteFile; TearDown
  // deletes the whole directory.
  std::string root_;
  DbEngine engine_{};
  const DriverOps* ops_ = nullptr;
  EnvHandle env_ = 0;
  // The cursor that Run, Fetch and Query work on. A disconnect frees its connection's cursors, so
  // tests that go on afterwards set this to 0 or open again.
  CursorHandle cursor_ = 0;
};

// Gives "Informix7" and "Informix5". Test name suffixes must be unique and may hold only letters,
// digits and underscores, so the titles with their blanks would not do.
std::string BuildName(const ::testing::TestParamInfo<const InfBuildTraits*>& p) {
  return "Informix" + std::to_string(p.param->version);
}
INSTANTIATE_TEST_SUITE_P(Builds, IfxDriver,
                         ::testing::Values(&kInformix7Build, &kInformix5Build), BuildName);

// Covers both branches of inf_Connect. While a database is open, its name is compared first,
// without regard to case, and then DRV_JoinCheck compares user and password exactly: "STORES"
// joins, "JOE" does not. With none open, whoever connects opens.
TEST_P(IfxDriver, JoiningConnectsPresentTheOpenersUserAndPassword) {
  ConnHandle first = Open("Stores");
  const struct {
    const char* db;
    const char* user;
    const char* password;
    ErrorCode rc;
  } cases[] = {
      {"stores", "joe", "secret", ERR_SUCCESS},  // the database's name in any case
      {"STORES", "joe", "secret", ERR_SUCCESS},
      {"stores", "ann", "other", ERR_08004},     // another user never works as joe
      {"stores", "joe", "wrong", ERR_08004},     // nor does joe without his password
      {"stores", "JOE", "secret", ERR_08004},
      {"nolog", "joe", "secret", ERR_08004},     // another database: the wrong agent
  };
  std::vector<ConnHandle> joined;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.db) + " " + c.user + " " + c.password);
    ConnHandle h = 0;
    EXPECT_EQ(Connect(&h, c.db, c.user, c.password), c.rc);
    // A refused connect leaves no connection to ask, so its message is looked for on the
    // environment.
    if (c.rc == ERR_SUCCESS) joined.push_back(h);
    else EXPECT_NE(Messages(env_).find("08004"), std::string::npos);
  }
  // The joined connections leave first. The opener still counts, so these disconnects close
  // nothing; only the one of first brings the count to zero.
  for (ConnHandle h : joined) EXPECT_EQ(ops_->Disconnect(h), ERR_SUCCESS);
  cursor_ = 0;
  EXPECT_EQ(ops_->Disconnect(first), ERR_SUCCESS);
  // The last disconnect forgot the database and its login: another user opens afresh.
  ConnHandle again = 0;
  // The same database and user would have been refused above. Now openDatabase is empty, so
  // inf_Connect takes the opening branch and checks against no earlier login.
  EXPECT_EQ(Connect(&again, "nolog", "ann", "other"), ERR_SUCCESS) << Messages(env_);
  EXPECT_EQ(ops_->Disconnect(again), ERR_SUCCESS);
}

// A connection of the same user joining in autocommit and leaving again leaves the first
// connection's open work to its own rollback or commit.
TEST_P(IfxDriver, AJoiningConnectionEndsNothingOfAnotherConnectionsWork) {
  // Rollback has to come first. After the commit round the city is 'joined' for good, and a
  // rollback round that followed could no longer show that its own update was undone.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    ConnHandle a = Open();
    // Saved because the second Open below replaces cursor_ with a cursor of the other connection,
    // which dies with it.
    const CursorHandle mine = cursor_;
    ASSERT_EQ(SetInt(a, INFO_OPT_AUTOCOMMIT, 0), ERR_SUCCESS);
    ASSERT_EQ(Run("UPDATE customer SET city = 'joined' WHERE customer_num = 3"), ERR_SUCCESS)
        << Messages(cursor_);
    // This connect finds a connection count of 1, so inf_Connect skips its inf_Txn call. Event 1
    // there would end the pending work and commit the first connection's update.
    ConnHandle b = Open();
    // B's autocommit set on although it has it (an application may send the option) ends
    // nothing of A's.
    EXPECT_EQ(SetInt(b, INFO_OPT_AUTOCOMMIT, 1), ERR_SUCCESS) << Messages(b);
    // One connection remains, so inf_Disconnect skips the branch that commits pending work and
    // closes the database.
    EXPECT_EQ(ops_->Disconnect(b), ERR_SUCCESS);
    cursor_ = mine;
    EXPECT_EQ(commit ? ops_->Commit(a) : ops_->Rollback(a), ERR_SUCCESS) << Messages(a);
    const Rows city = Query("SELECT city FROM customer WHERE customer_num = 3");
    if (commit) {
      EXPECT_EQ(city, (Rows{{"joined"}}));
    } else {
      EXPECT_NE(city, (Rows{{"joined"}}));
    }
    cursor_ = 0;
    EXPECT_EQ(ops_->Disconnect(a), ERR_SUCCESS);
  }
}

// The session lost beneath the agent: the statement answers 08S01 with the database's
// number and text.
TEST_P(IfxDriver, ALostSessionAnswersACommunicationFailure) {
  Open();
  // Armed only after Open, so that the connect runs undisturbed and the UPDATE is the statement
  // that meets it. The ASSERT matters: with a specification that was not accepted, the test would
  // run without its fault.
  ASSERT_TRUE(Faults::Parse("iqexecute=k"));
  const ErrorCode rc = Run("UPDATE customer SET city = 'z' WHERE customer_num = 3");
  const std::string messages = Messages(cursor_);
  EXPECT_EQ(rc, ERR_08S01) << messages;
  EXPECT_NE(messages.find("08S01"), std::string::npos) << messages;
  Faults::Clear();
}

// The expected lines follow from inf_Txn. In a logged database manual commit needs an explicit
// BEGIN WORK, and inf_Commit (event 6) ends the work and begins the next. In ANSI mode BeginWork
// sends nothing, yet EndWork sends COMMIT WORK whenever work is pending: after the statement in
// autocommit, at the commit otherwise. Without a log inf_Txn returns at once.
TEST_P(IfxDriver, TransactionStatementsSentPerDatabaseMode) {
  const struct {
    const char* db;
    bool autocommit;
    std::vector<std::string> update, commit;
  } cases[] = {
      {"stores", true, {}, {}},
      {"stores", false, {"BEGIN WORK sent"}, {"COMMIT WORK sent", "BEGIN WORK sent"}},
      {"ansi", true, {"COMMIT WORK sent"}, {}},
      {"ansi", false, {}, {"COMMIT WORK sent"}},
      {"nolog", true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.db) + (c.autocommit ? " autocommit" : " manual"));
    ConnHandle conn = Open(c.db);
    if (!c.autocommit) ASSERT_EQ(SetInt(conn, INFO_OPT_AUTOCOMMIT, 0), ERR_SUCCESS);
    if (std::string(c.db) == "nolog") {
      // Without a log manual commit is refused and the connection stays in autocommit.
      EXPECT_EQ(SetInt(conn, INFO_OPT_AUTOCOMMIT, 0), ERR_S1C00);
      EXPECT_NE(Messages(conn).find("S1C00"), std::string::npos) << Messages(conn);
      // inf_Connect gives a database without a log autocommit 1 whatever the settings say, and the
      // refused option must not have changed it.
      EXPECT_EQ(inf_LookupConn(conn)->autocommit, 1);
    }
    // Cleared after the option is set, so the BEGIN WORK expected in manual mode is shown to go
    // out with the statement and not with the option.
    Trace::ClearRecent();
    ASSERT_EQ(Run("UPDATE customer SET city = 'x' WHERE customer_num = 3"), ERR_SUCCESS)
        << Messages(cursor_);
    EXPECT_EQ(Sent(), c.update);
    Trace::ClearRecent();
    // In ANSI autocommit nothing is expected here: the UPDATE's own commit already cleared
    // INF_WORK_PENDING, and EndWork returns before it sends anything.
    EXPECT_EQ(ops_->Commit(conn), ERR_SUCCESS) << Messages(conn);
    EXPECT_EQ(Sent(), c.commit);
    // The connection must go before the next case, whose database may be another one: the join
    // rule would refuse it while this one is open.
    EXPECT_EQ(ops_->Disconnect(conn), ERR_SUCCESS);
  }
}

TEST_P(IfxDriver, FailedCommitIsAnsweredAndTheApplicationsCommitKeepsAutocommit) {
  ConnHandle conn = Open();
  ASSERT_EQ(SetInt(conn, INFO_OPT_AUTOCOMMIT, 0), ERR_SUCCESS);
  ASSERT_EQ(Run("UPDATE customer SET city = 'y' WHERE customer_num = 3"), ERR_SUCCESS);
  ASSERT_TRUE(Faults::Parse("iqcommit=-255"));
  // PostWorkFailure turns any failed commit into S1000; the database's own number, here -255,
  // shows only in the message.
  EXPECT_EQ(ops_->Commit(conn), ERR_S1000);
  EXPECT_NE(Messages(conn).find("(-255)"), std::string::npos);
  Faults::Clear();
  // This succeeds because EndWork returns on a failure before it clears its flags: the work still
  // counts as begun and pending, so there is something to roll back once the fault is gone.
  ASSERT_EQ(ops_->Rollback(conn), ERR_SUCCESS);

  // With autocommit on, the application's BEGIN ... COMMIT WORK ends its own transaction;
  // the statements after it commit each again.
  ASSERT_EQ(SetInt(conn, INFO_OPT_AUTOCOMMIT, 1), ERR_SUCCESS);
  // inf_TxnUse keeps INF_AUTOCOMMIT_ON off while INF_APP_WORK is set, even for a connection in
  // autocommit. That is what keeps a statement inside the application's own transaction from being
  // committed alone.
  ASSERT_EQ(Run("BEGIN WORK"), ERR_SUCCESS);
  ASSERT_EQ(Run("UPDATE customer SET city = 'a' WHERE customer_num = 3"), ERR_SUCCESS);
  Trace::ClearRecent();
  ASSERT_EQ(Run("COMMIT WORK"), ERR_SUCCESS);
  // Exactly one line: no second commit follows from autocommit, and no BEGIN WORK as there is
  // after inf_Commit in manual mode.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"COMMIT WORK sent"}));
  ASSERT_EQ(Run("UPDATE customer SET city = 'b' WHERE customer_num = 3"), ERR_SUCCESS);
  Trace::ClearRecent();
  // The update of 'b' was committed as it ran, so this rollback finds nothing pending and 'b' must
  // still be there.
  ASSERT_EQ(ops_->Rollback(conn), ERR_SUCCESS);
  EXPECT_EQ(Query("SELECT city FROM customer WHERE customer_num = 3"), (Rows{{"b"}}));
}

// The added columns must go in front of the real FROM: the second case has the word inside a
// quoted text, where it must be passed over. The third case needs two columns added, not one.
TEST_P(IfxDriver, OrderColumnsAddedBeforeTheSelectListsFromAndHidden) {
  Open();
  // Turned on for this test alone; SetUp and TearDown turn it off, because the setting outlives
  // the fixture.
  sim::ifx::SetOrderByRule(true);
  const struct {
    const char* sql;
    Rows rows;
  } cases[] = {
      {"SELECT fname FROM customer ORDER BY lname", {{"Philip         "}, {"Ludwig         "},
                                                     {"Carole         "}}},
      {"SELECT 'x FROM y', customer_num FROM customer ORDER BY lname",
       {{"x FROM y", "3"}, {"x FROM y", "1"}, {"x FROM y", "2"}}},
      {"SELECT customer_num FROM customer ORDER BY lname, fname",
       {{"3"}, {"1"}, {"2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Query(c.sql), c.rows);
    uint16_t n = 0;
    ColumnDescriptor* d = nullptr;
    ASSERT_EQ(ops_->DescribeColumns(cursor_, &n, &d), ERR_SUCCESS);
    // An added column must be missing from the description as well as from the rows, or a client
    // would bind a column it never asked for. The descriptors belong to the caller, who frees them
    // with the same count.
    EXPECT_EQ(n, c.rows[0].size());
    RS_FreeColDescs(d, n);
  }
}

TEST_P(IfxDriver, FetchLimitsCountsAndValues) {
  ConnHandle conn = Open();
  // This ceiling is a setting of the process, not of the connection, so it is put back to 0 below
  // before the other queries.
  inf_Settings().maxRows = 10;
  ASSERT_EQ(Run("INSERT INTO many VALUES (1, 1)"), ERR_SUCCESS);
  // One row doubled 17 times makes 2^17 = 131072. Cut to 16 bits that count would be exactly 0, so
  // the number shows such a loss plainly.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(Run("INSERT INTO many SELECT * FROM many"), ERR_SUCCESS);
  // 131072 rows: the count of one UPDATE is not cut to 16 bits.
  ASSERT_EQ(Run("UPDATE many SET v = 2"), ERR_SUCCESS);
  EXPECT_EQ(IntInfo(cursor_, INFO_ROW_COUNT), 131072);

  std::vector<int> sizes;
  ASSERT_EQ(Run("SELECT k FROM many"), ERR_SUCCESS);
  Fetch(8, &sizes);
  // The ceiling of 10 falls inside the second block: 8 rows, then the 2 that are left, then the
  // empty block that ends the loop.
  EXPECT_EQ(sizes, (std::vector<int>{8, 2, 0}));
  // The statement's limit lowered below the rows already delivered: no more rows.
  ASSERT_EQ(Run("SELECT k FROM many"), ERR_SUCCESS);
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(cursor_, 8, &rs), ERR_SUCCESS);
  RS_Free(&rs);
  // Eight rows are out and the limit becomes 5, so the remainder is 5 - 8, below zero. It has to
  // count as none; taken as an unsigned number it would be huge.
  EXPECT_EQ(SetInt(cursor_, INFO_STMT_MAX_ROWS, 5), ERR_SUCCESS);
  ASSERT_EQ(ops_->Fetch(cursor_, 8, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  inf_Settings().maxRows = 0;

  EXPECT_EQ(Query("SELECT dt, d FROM stamps WHERE id = 1"),
            (Rows{{"1997-02-01 10:11:12.500000000", "1997-02-01"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM customer"), (Rows{{"3"}}));
  uint16_t n = 0;
  ColumnDescriptor* d = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(cursor_, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(d[0].storageType, CT_INTEGER);
  RS_FreeColDescs(d, n);
  // A date-time from YEAR is described with its own width and fraction digits.
  ASSERT_EQ(Run("CREATE TABLE quals (s DATETIME YEAR TO SECOND, f DATETIME YEAR TO FRACTION(3))"),
            ERR_SUCCESS);
  ASSERT_EQ(ops_->Prepare(cursor_, "SELECT s, f FROM quals"), ERR_SUCCESS);
  ASSERT_EQ(ops_->DescribeColumns(cursor_, &n, &d), ERR_SUCCESS);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(d[0].sqlType, 11);
  // "1997-02-01 10:11:12" has 19 characters; the point and three fraction digits of the other
  // column make 23.
  EXPECT_EQ(d[0].precision, 19u);
  EXPECT_EQ(d[0].scale, 0);
  EXPECT_EQ(d[1].precision, 23u);
  EXPECT_EQ(d[1].scale, 3);
  RS_FreeColDescs(d, n);
  // An expression is described as a VARCHAR(255): a longer value is cut to it with 01004.
  ASSERT_EQ(Run("SELECT '" + std::string(300, 'x') + "' || 'y' FROM customer WHERE customer_num = 3"),
            ERR_SUCCESS) << Messages(cursor_);
  RowSet cut{};
  // Called through the table because the fixture's Fetch expects success. The text has 301
  // characters and the described width is 255, so the row is still delivered, with a warning.
  EXPECT_EQ(ops_->Fetch(cursor_, 5, &cut), ERR_01004);
  EXPECT_EQ(cut.rowCount, 1);
  EXPECT_NE(Messages(cursor_).find("01004"), std::string::npos) << Messages(cursor_);
  RS_Free(&cut);
  (void)conn;
}

TEST_P(IfxDriver, ParametersConvertOrAreRefused) {
  Open();
  // A date that does not exist: 22008, and nothing is inserted.
  RowSet* v = Values({Col(CT_DATE)});
  Put(v, 0, RsDate{1997, 2, 30});
  EXPECT_EQ(Run("INSERT INTO stamps (id, d) VALUES (2, ?)", v), ERR_22008);
  EXPECT_NE(Messages(cursor_).find("22008"), std::string::npos);
  // Shows that the refusal came before the statement reached the table, not after a row was
  // stored.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM stamps WHERE id = 2"), (Rows{{"0"}}));
  // Dates and timestamps of the first millennium are stored: the year goes in four digits.
  const struct {
    RsDate date;
    const char* read;
  } early[] = {{{999, 5, 6}, "0999-05-06"}, {{1, 1, 1}, "0001-01-01"}};
  for (const auto& e : early) {
    v = Values({Col(CT_DATE)});
    Put(v, 0, e.date);
    ASSERT_EQ(Run("UPDATE stamps SET d = ? WHERE id = 1", v), ERR_SUCCESS) << Messages(cursor_);
    EXPECT_EQ(Query("SELECT d FROM stamps WHERE id = 1"), (Rows{{e.read}}));
  }
  v = Values({Col(CT_TIMESTAMP)});
  Put(v, 0, RsTimestamp{999, 5, 6, 7, 8, 9, 0});
  ASSERT_EQ(Run("UPDATE stamps SET dt = ? WHERE id = 1", v), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(Query("SELECT dt FROM stamps WHERE id = 1"), (Rows{{"0999-05-06 07:08:09.000000000"}}));

  const struct {
    uint32_t fraction;
    const char* read;
  } fractions[] = {{500000000, "1999-12-31 23:59:58.500000000"},
                   {5000000, "1999-12-31 23:59:58.005000000"},
                   {123456, "1999-12-31 23:59:58.000120000"}};  // YEAR TO FRACTION(5)
  // The fraction is in nanoseconds. 5000000 is .005 and needs its leading zeros; 123456 is
  // .000123456, of which five digits keep .00012, read back as 000120000.
  for (const auto& f : fractions) {
    v = Values({Col(CT_TIMESTAMP)});
    Put(v, 0, RsTimestamp{1999, 12, 31, 23, 59, 58, f.fraction});
    ASSERT_EQ(Run("UPDATE stamps SET dt = ? WHERE id = 1", v), ERR_SUCCESS) << Messages(cursor_);
    EXPECT_EQ(Query("SELECT dt FROM stamps WHERE id = 1"), (Rows{{f.read}})) << f.fraction;
  }

  // 40000 is above 32767, the largest signed 16-bit value; taken as signed it would arrive as
  // -25536. 30000 fits either way and goes into the other column.
  v = Values({Col(CT_USMALLINT), Col(CT_USMALLINT)});
  Put(v, 0, uint16_t{40000});
  Put(v, 1, uint16_t{30000});
  ASSERT_EQ(Run("UPDATE stamps SET u = ?, s = ? WHERE id = 1", v), ERR_SUCCESS)
      << Messages(cursor_);
  EXPECT_EQ(Query("SELECT u, s FROM stamps WHERE id = 1"), (Rows{{"40000", "30000"}}));

  // A double bound as DECIMAL(10,2), and an integer bound as LONGVARCHAR.
  ASSERT_EQ(ops_->Prepare(cursor_, "UPDATE stamps SET amount = ? WHERE id = 1"), ERR_SUCCESS);
  // The binding describes the parameter as the database should get it, while the row set only says
  // how the value is stored. It is set after the prepare and before SetParams, and the value
  // 3.14159 ends up with the two fraction digits asked for.
  ParamBinding dec{3, 8, 10, 2, PB_INPUT};
  ASSERT_EQ(ops_->BindParams(cursor_, 1, &dec), ERR_SUCCESS);
  v = Values({Col(CT_DOUBLE)});
  Put(v, 0, 3.14159);
  ASSERT_EQ(ops_->SetParams(cursor_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(cursor_), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(Query("SELECT amount FROM stamps WHERE id = 1"), (Rows{{"3.14"}}));

  ASSERT_EQ(ops_->Prepare(cursor_, "UPDATE notes SET t1 = ? WHERE id = 1"), ERR_SUCCESS);
  ParamBinding text{-1, 4, 0, 0, PB_INPUT};
  ASSERT_EQ(ops_->BindParams(cursor_, 1, &text), ERR_SUCCESS);
  v = Values({Col(CT_INTEGER)});
  Put(v, 0, int32_t{42});
  ASSERT_EQ(ops_->SetParams(cursor_, v), ERR_SUCCESS);
  ASSERT_EQ(ops_->Execute(cursor_), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(Query("SELECT t1 FROM notes WHERE id = 1"), (Rows{{"42"}}));

  // Long values travel whole; two TEXT columns each keep their own.
  std::string big(70000, 'x');
  // A different last byte makes a lost or shifted end visible. The length of 70000 also exceeds
  // what 16 bits can count.
  big[69999] = 'z';
  v = Values({Col(CT_LONGTEXT), Col(CT_LONGTEXT)});
  ASSERT_EQ(RS_SetString(v, 0, 0, big.c_str()), ERR_SUCCESS);
  ASSERT_EQ(RS_SetString(v, 0, 1, "second"), ERR_SUCCESS);
  ASSERT_EQ(Run("UPDATE notes SET t1 = ?, t2 = ? WHERE id = 1", v), ERR_SUCCESS)
      << Messages(cursor_);
  EXPECT_EQ(Query("SELECT t1, t2 FROM notes WHERE id = 1"), (Rows{{big, "second"}}));

  // A text over 32767 bytes that is not long data goes whole: into a TEXT column it is kept,
  // a shorter column refuses it (-1279); never cut.
  const Rows city = Query("SELECT city FROM customer WHERE customer_num = 3");
  const std::string longText(33000, 'q');
  // The column is a plain character type, not a long one, and wide enough for 33000 characters,
  // which is more than kInfShortValueMax (32767).
  v = Values({Col(CT_CSTRING, 40000)});
  ASSERT_EQ(RS_SetString(v, 0, 0, longText.c_str()), ERR_SUCCESS);
  EXPECT_NE(Run("UPDATE customer SET city = ? WHERE customer_num = 3", v), ERR_SUCCESS);
  EXPECT_NE(Messages(cursor_).find("(-1279)"), std::string::npos) << Messages(cursor_);
  EXPECT_EQ(Query("SELECT city FROM customer WHERE customer_num = 3"), city);
  // Built again because Run handed the previous row set to the driver, even though the statement
  // failed.
  v = Values({Col(CT_CSTRING, 40000)});
  ASSERT_EQ(RS_SetString(v, 0, 0, longText.c_str()), ERR_SUCCESS);
  ASSERT_EQ(Run("UPDATE notes SET t1 = ? WHERE id = 1", v), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(Query("SELECT t1 FROM notes WHERE id = 1"), (Rows{{longText}}));
}

TEST_P(IfxDriver, MessagesCarryTheParameterAsTextAndTheCode) {
  Open();
  EXPECT_EQ(Run("SELECT * FROM nosuch"), ERR_S0002);
  std::string m = Messages(cursor_);
  // Checks the whole shape at once: the parameter put into the template, the runtime's code in
  // parentheses, then the SQLSTATE to which the driver maps -206.
  EXPECT_NE(m.find("[Informix Server]The specified table (nosuch) is not in the database. (-206)"
                   "[SQLSTATE:S0002]"),
            std::string::npos)
      << m;
  sim::ifx::SetMessageFileUsable(false);
  EXPECT_EQ(Run("SELECT * FROM nosuch"), ERR_S0002);
  // With no template to fill, the parameter itself stands in the text's place, so the table name
  // and the code are still reported.
  EXPECT_NE(Messages(cursor_).find("[Informix Server]nosuch (-206)"), std::string::npos);
  sim::ifx::SetMessageFileUsable(true);
  EXPECT_EQ(Run("SELECT 1"), ERR_37000);  // a query without FROM
}

TEST_P(IfxDriver, ClaimedFunctionEscapesAreMappedAndOthersRefusedByName) {
  ConnHandle conn = Open();
  std::vector<std::string> claimed = DrvTestClaimedFunctions(ops_, conn);
  // Without this check an empty list would let the loop below pass with nothing tested.
  EXPECT_FALSE(claimed.empty());
  for (const std::string& name : claimed) {
    EXPECT_NE(ESC_Lookup(kInfScalarFunctions.data(), kInfScalarFunctions.size(), name.c_str()),
              nullptr)
        << name;
  }
  // The name is reported as the statement spells it. In the nested case the inner function is the
  // unknown one, so "zeta" is named and not the outer abs.
  const struct {
    const char* sql;
    const char* name;
  } refused[] = {
      {"SELECT {fn nosuchfn(1)} FROM systables", "nosuchfn"},
      {"SELECT a FROM t WHERE a = {fn CEILING(2.1)}", "CEILING"},
      {"SELECT {fn abs({fn zeta(1)})} FROM t", "zeta"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(Run(c.sql), ERR_37000) << c.sql;
    std::string messages = Messages(cursor_);
    EXPECT_NE(messages.find(std::string("Unknown escape function ") + c.name), std::string::npos)
        << c.sql << ": " << messages;
  }
  // A refusal's text is not left behind for the next failure of another kind.
  EXPECT_EQ(Run("SELECT 1"), ERR_37000);
  // Both failures carry the same code, 37000, so only the text can show whether the earlier
  // message was left over.
  EXPECT_EQ(Messages(cursor_).find("escape function"), std::string::npos);
}

TEST_P(IfxDriver, InformationItemsPerBuildAndDatabase) {
  ConnHandle conn = Open();
  const InfBuildTraits& b = *GetParam();
  EXPECT_EQ(TextInfo(conn, 6), b.driverName);
  EXPECT_EQ(TextInfo(conn, 13), b.serverOnline);
  EXPECT_EQ(TextInfo(conn, 16), "stores");
  // Fetch directions: every scroll of the cursor layer (next, first, last, prior, absolute,
  // relative) and bookmarks.
  constexpr int32_t kScrolls = 1 | 2 | 4 | 8 | 16 | 32, kBookmark = 128;
  // Only the bits of interest are compared, 63 for the scrolls plus 128, so the driver may report
  // further ones.
  EXPECT_EQ(IntInfo(conn, INFO_OdbcInt(8)) & (kScrolls | kBookmark), kScrolls | kBookmark);
  constexpr int32_t kTransactionsOfDataManipulation = 1;  // OnLine logs; no DDL in them
  EXPECT_EQ(IntInfo(conn, INFO_OdbcInt(46)), kTransactionsOfDataManipulation);
  // Every numeric function claimed runs on the database, as a client writes it.
  const struct {
    const char* name;
    const char* arguments;
  } numeric[] = {
      {"ABS", "-1"},    {"ACOS", "1"},   {"ASIN", "0"},   {"ATAN", "0"},     {"ATAN2", "1, 1"},
      {"CEILING", "1.5"}, {"COS", "0"},  {"COT", "1"},    {"DEGREES", "1"},  {"EXP", "0"},
      {"FLOOR", "1.5"}, {"LOG", "1"},    {"LOG10", "10"}, {"MOD", "5, 2"},   {"PI", ""},
      {"POWER", "2, 3"}, {"RADIANS", "1"}, {"RAND", ""},  {"ROUND", "1.5, 0"}, {"SIGN", "-2"},
      {"SIN", "0"},     {"SQRT", "4"},   {"TAN", "0"},    {"TRUNCATE", "1.5, 0"},
  };
  for (const DrvTestFunctionBit& f : kDrvTestFunctionBits) {
    if (f.item != 49) continue;
    const std::vector<std::string> claimed = DrvTestClaimedFunctions(ops_, conn);
    // Functions the build does not claim are skipped, so the table above may list more than a
    // build supports.
    if (std::find(claimed.begin(), claimed.end(), f.name) == claimed.end()) continue;
    const auto* c = std::find_if(std::begin(numeric), std::end(numeric), [&](const auto& n) {
      return strcasecmp(n.name, f.name) == 0;
    });
    // A function newly claimed by the driver stops the test here until it is given a case in the
    // table.
    ASSERT_NE(c, std::end(numeric)) << "no case for " << f.name;
    const std::string sql = std::string("SELECT {fn ") + c->name + "(" + c->arguments +
                            ")} FROM systables WHERE tabid = 1";
    // tabid = 1 selects a single row of systables, so a working function gives exactly one row.
    EXPECT_EQ(Query(sql).size(), 1u) << sql << ": " << Messages(cursor_);
  }
  char small[4] = {};
  uint16_t n = 0;
  // Four bytes hold three characters and the terminator. A longer text is cut to fit, still
  // terminated, and the cut is answered with S1004.
  EXPECT_EQ(ops_->GetInfo(conn, INFO_OdbcText(17), small, sizeof small, &n), ERR_S1004);
  EXPECT_STREQ(small, "INF");
  EXPECT_EQ(SetInt(cursor_, INFO_STMT_ROWSET_SIZE, 500), ERR_01S02);
  // The 500 asked for was not refused but lowered to 100, and 01S02 told the caller that the value
  // differs.
  EXPECT_EQ(IntInfo(cursor_, INFO_STMT_ROWSET_SIZE), 100);

  // The type names of the list (a name may serve several SQL types).
  auto typeNames = [&] {
    EXPECT_EQ(ops_->DDTypeInfo(cursor_, 0), ERR_SUCCESS);
    std::set<std::string> names;
    for (const auto& row : Fetch()) names.insert(row.at(0));
    return names;
  };
  std::set<std::string> online = typeNames();
  for (const char* t : {"CHAR", "SMALLINT", "INTEGER", "DECIMAL", "MONEY", "FLOAT", "DATE"})
    EXPECT_EQ(online.count(t), 1u) << t;
  // A process holds one open database, so this connection has to leave before "sestores" can be
  // opened.
  ASSERT_EQ(ops_->Disconnect(conn), ERR_SUCCESS);
  conn = Open("sestores");
  EXPECT_EQ(TextInfo(conn, 13), b.serverSe);
  // A Standard Engine database has no variable-length character and no blob types.
  std::set<std::string> se = typeNames();
  for (const char* t : {"VARCHAR", "BYTE", "TEXT"}) {
    EXPECT_EQ(online.count(t), 1u) << t;
    EXPECT_EQ(se.count(t), 0u) << t;
    online.erase(t);
  }
  // The three names were erased from the OnLine set, so equality proves that these types and no
  // others are missing on SE.
  EXPECT_EQ(se, online);
  // 12 is the ODBC number of VARCHAR. SE has no such type, so the list answers with CHAR and its
  // own maximum length.
  ASSERT_EQ(ops_->DDTypeInfo(cursor_, 12), ERR_SUCCESS);
  EXPECT_EQ(Fetch(), (Rows{{"CHAR", "1", "32767", "'", "'", "maxlength", "1", "1", "3", "<null>",
                            "0", "0", "<null>", "0", "0"}}));
}

TEST_P(IfxDriver, QualifierChangeMovesTheAgentsDatabaseOrReopensTheOldOne) {
  ConnHandle first = Open();
  ConnHandle joined = 0;
  ASSERT_EQ(Connect(&joined), ERR_SUCCESS);
  // Trying another database gives up the current one, so after a failure the old one has to be
  // opened again. inf_Connect keeps the password in st.password for this reopen; the login's
  // digest could not serve.
  EXPECT_EQ(ops_->SetOption(joined, INFO_CURRENT_QUALIFIER, "nosuchdb"), ERR_IM006);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM customer"), (Rows{{"3"}}));
  EXPECT_EQ(TextInfo(joined, 16), "stores");
  EXPECT_EQ(ops_->SetOption(joined, INFO_CURRENT_QUALIFIER, "nolog"), ERR_SUCCESS);
  // Changed through joined but read through first: the database is the process's, so the change
  // holds for all its connections.
  EXPECT_EQ(TextInfo(first, 16), "nolog");
  EXPECT_EQ(IntInfo(first, INFO_OdbcInt(46)), 0);
  ConnHandle third = 0;
  // The join rule must now compare with the new name; checked against "stores" this connect would
  // be refused.
  EXPECT_EQ(Connect(&third, "nolog"), ERR_SUCCESS) << Messages(env_);
}

TEST_P(IfxDriver, InitialSqlRunsWholeLinesStatementByStatement) {
  std::string longValue(600, 'v');
  WriteFile("init.sql",
            "# a comment\n"
            "UPDATE customer\n"
            "   SET city = 'three'\r\n"
            "   WHERE customer_num = 3;\n"
            "\n"
            "UPDATE customer SET fname = 'F' WHERE customer_num = 1;   \n"
            "INSERT INTO notes (id, t1) VALUES (7, '" + longValue + "');\n"
            "UPDATE customer SET fname = 'G' WHERE customer_num = 2;");
  inf_Settings().initSql = root_ + "/init";  // no extension: ".sql" is added
  ConnHandle conn = Open();
  // Cleared at once, because inf_Connect runs the file after each connect, joining ones included.
  inf_Settings().initSql.clear();
  EXPECT_EQ(Query("SELECT city FROM customer WHERE customer_num = 3"), (Rows{{"three"}}));
  EXPECT_EQ(Query("SELECT fname FROM customer WHERE customer_num = 1"), (Rows{{"F              "}}));
  EXPECT_EQ(Query("SELECT t1 FROM notes WHERE id = 7"), (Rows{{longValue}}));
  // The last line has its ";" but no line end: it runs too.
  EXPECT_EQ(Query("SELECT fname FROM customer WHERE customer_num = 2"), (Rows{{"G              "}}));
  // A statement without its ";" at the end of the file is unterminated: not run. The file
  // runs for a joining connection too.
  WriteFile("open.sql", "UPDATE customer SET fname = 'H'\nWHERE customer_num = 1\n");
  inf_Settings().initSql = root_ + "/open.sql";
  ConnHandle joined = 0;
  // Connect and not Open, so that cursor_ stays with the first connection for the query below.
  ASSERT_EQ(Connect(&joined), ERR_SUCCESS);
  inf_Settings().initSql.clear();
  // Still the 'F' of the first file: the unterminated statement would have made it 'H'.
  EXPECT_EQ(Query("SELECT fname FROM customer WHERE customer_num = 1"), (Rows{{"F              "}}));
  (void)conn;
}

TEST_P(IfxDriver, NativeSqlAnswersTheTextThePrepareMakes) {
  ConnHandle conn = Open();
  // The helper returns the differences as text, so an empty result means that both ways agree. The
  // statements cover a nested escape, a parameter marker and an UPDATE.
  EXPECT_EQ(DrvTestNativeSqlMismatches(
                inf_Traits(), ops_, conn, cursor_,
                {"SELECT {fn concat(fname, lname)}, {fn curdate()} FROM customer",
                 "SELECT {fn dayofweek({fn curdate()})} FROM customer WHERE customer_num = ?",
                 "UPDATE customer SET city = {fn concat('a', 'b')} WHERE customer_num = ?"}),
            "");
}

// The catalog calls no other test reaches, one case each on the stores fixture: the foreign
// key of orders (its rules NULL), the best row identifier (the first unique index only), the
// table privileges with "YES" whole, the procedures, and the system tables.
TEST_P(IfxDriver, CatalogForeignKeysSpecialColumnsPrivilegesProceduresAndSystemTables) {
  Open();
  // Adds a second unique index, which must not show among the columns of the row identifier
  // checked below.
  ASSERT_EQ(Run("CREATE UNIQUE INDEX c_idx ON alltypes (cn)"), ERR_SUCCESS) << Messages(cursor_);
  auto pick = [](const Rows& rows, std::initializer_list<size_t> columns) {
    Rows out;
    for (const auto& row : rows) {
      std::vector<std::string> kept;
      for (size_t k : columns) kept.push_back(k < row.size() ? row[k] : "<none>");
      out.push_back(kept);
    }
    return out;
  };
  // The argument records take writable character pointers, hence named strings and data() instead
  // of literals; they must outlive the call.
  std::string customer = "customer", orders = "orders", alltypes = "alltypes", none;
  CatalogArgs6 fk{nullptr, nullptr, customer.data(), nullptr, nullptr, orders.data()};
  ASSERT_EQ(ops_->DDForeignKeys(cursor_, &fk), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(pick(Fetch(), {2, 3, 6, 7, 8, 9, 10}),
            (Rows{{"customer", "customer_num", "orders", "customer_num", "1", "<null>", "<null>"}}));

  SpecialColumnsArgs special{nullptr, nullptr, alltypes.data(), 1, 0, 1};
  ASSERT_EQ(ops_->DDSpecialColumns(cursor_, &special), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(pick(Fetch(), {0, 1}), (Rows{{"3", "si"}, {"3", "i"}}));

  CatalogArgs3 privileges{nullptr, nullptr, customer.data()};
  ASSERT_EQ(ops_->DDTablePrivileges(cursor_, &privileges), ERR_SUCCESS) << Messages(cursor_);
  // Only ann's grants are kept, so the check does not depend on what other users hold on the
  // table.
  Rows granted;
  for (const auto& row : pick(Fetch(), {2, 4, 5, 6}))
    if (row[1] == "ann") granted.push_back(row);
  EXPECT_EQ(granted, (Rows{{"customer", "ann", "INSERT", "YES"},
                           {"customer", "ann", "SELECT", "NO"},
                           {"customer", "ann", "UPDATE", "YES"}}));

  CatalogArgs3 procedures{nullptr, nullptr, none.data()};
  ASSERT_EQ(ops_->DDProcedures(cursor_, &procedures), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(pick(Fetch(), {2, 3}), (Rows{{"order_count", "1"}}));

  // The setting is the process's, so it is put back before the rows are returned and one call
  // cannot affect the next. The rows are fetched while it is still in force.
  auto systemTables = [&](bool svast, const char* list) {
    inf_Settings().systemViewsAsTables = svast;
    std::string types = list;
    CatalogArgs4 tables{nullptr, nullptr, nullptr, types.data()};
    EXPECT_EQ(ops_->DDTables(cursor_, &tables), ERR_SUCCESS) << Messages(cursor_);
    Rows rows = pick(Fetch(), {2, 3});
    inf_Settings().systemViewsAsTables = false;
    return rows;
  };
  // The list is read with or without quotes; the stand-in's catalog has system tables only.
  const Rows plain = systemTables(false, "'SYSTEM TABLE'");
  ASSERT_FALSE(plain.empty());
  for (const auto& row : plain) EXPECT_EQ(row[1], "SYSTEM TABLE") << row[0];
  EXPECT_EQ(systemTables(false, "SYSTEM TABLE"), plain);
  EXPECT_EQ(systemTables(true, "system table"), plain);
}

TEST_P(IfxDriver, CatalogOwnersTablesKeysAndIndexes) {
  Open("ansi");
  std::string percent = "%", t = "customer", none;
  CatalogArgs4 owners{nullptr, percent.data(), nullptr, nullptr};
  ASSERT_EQ(ops_->DDTables(cursor_, &owners), ERR_SUCCESS) << Messages(cursor_);
  Rows rows = Fetch();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][1], "'joe'");  // quoted in an ANSI database
  // A "%" owner asks for the list of owners only when it stands alone; together with a table name
  // it is refused.
  CatalogArgs4 bad{nullptr, percent.data(), t.data(), nullptr};
  EXPECT_EQ(ops_->DDTables(cursor_, &bad), ERR_S1009);

  // The quoted owner given back selects joe's tables; "'" alone and O'BRIEN select nothing.
  for (const auto& [owner, count] : std::vector<std::pair<std::string, size_t>>{
           {"'joe'", 6u}, {"'", 0u}, {"O'BRIEN", 0u}}) {
    // A writable copy, as the argument record needs; the pair's own text is const here.
    std::string o = owner;
    CatalogArgs4 args{nullptr, o.data(), nullptr, nullptr};
    ASSERT_EQ(ops_->DDTables(cursor_, &args), ERR_SUCCESS) << owner << Messages(cursor_);
    // The quote inside a name must be treated as part of the value. If it ended the literal in the
    // catalog query, the call would fail instead of finding nothing.
    EXPECT_EQ(Fetch().size(), count) << owner;
  }
  // The table was created as alltypes, so the name has to be matched in lower case as well.
  std::string upper = "ALLTYPES";
  StatisticsArgs stats{nullptr, nullptr, upper.data(), 0, 0};
  ASSERT_EQ(ops_->DDStatistics(cursor_, &stats), ERR_SUCCESS) << Messages(cursor_);
  rows = Fetch();
  ASSERT_EQ(rows.size(), 2u);
  // Joins three values per row: the non-unique flag, the position in the index and the column
  // name. "01si" and "02i" are thus one unique index over si and then i.
  EXPECT_EQ(rows[0][3] + rows[0][7] + rows[0][8] + rows[1][3] + rows[1][7] + rows[1][8],
            "01si02i");
  CatalogArgs3 pk{nullptr, nullptr, t.data()};
  ASSERT_EQ(ops_->DDPrimaryKeys(cursor_, &pk), ERR_SUCCESS) << Messages(cursor_);
  EXPECT_EQ(Fetch(), (Rows{{"<null>", "'joe'", "customer", "customer_num", "1"}}));
  CatalogArgs4 columns{nullptr, nullptr, t.data(), nullptr};
  ASSERT_EQ(ops_->DDColumns(cursor_, &columns), ERR_SUCCESS) << Messages(cursor_);
  rows = Fetch();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 3, rows[2].begin() + 11),
            (std::vector<std::string>{"lname", "1", "CHAR", "15", "15", "<null>", "<null>", "0"}));
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

// Long values in bulk: every fetched TEXT is the row set's own copy of the runtime's buffer,
// freed with the row set (the sanitizer build's leak check holds it).
class IfxDriverLarge : public IfxDriver {};
INSTANTIATE_TEST_SUITE_P(Builds, IfxDriverLarge,
                         ::testing::Values(&kInformix7Build, &kInformix5Build), BuildName);

TEST_P(IfxDriverLarge, AThousandRowsOfLongTextFetchedWhole) {
  Open();
  std::string big(70000, 't');
  big.back() = 'e';
  RowSet* v = Values({Col(CT_LONGTEXT)});
  ASSERT_EQ(RS_SetString(v, 0, 0, big.c_str()), ERR_SUCCESS);
  ASSERT_EQ(Run("UPDATE notes SET t1 = ? WHERE id = 1", v), ERR_SUCCESS) << Messages(cursor_);
  // Ten doublings of one row give 1024 rows of 70000 bytes each, about 72 million bytes of text in
  // all.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(Run("INSERT INTO notes (id, t1) SELECT id, t1 FROM notes"), ERR_SUCCESS)
        << Messages(cursor_);
  ASSERT_EQ(Run("SELECT t1 FROM notes"), ERR_SUCCESS) << Messages(cursor_);
  size_t rows = 0, whole = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    RowSet rs{};
    ASSERT_EQ(ops_->Fetch(cursor_, 50, &rs), ERR_SUCCESS) << Messages(cursor_);
    // Counted instead of compared one by one, so a failure does not print the long texts; the two
    // totals tell missing rows from damaged ones.
    for (uint16_t r = 0; r < rs.rowCount; ++r) whole += Cell(rs, r, 0) == big;
    rows += rs.rowCount;
    uint16_t n = rs.rowCount;
    RS_Free(&rs);
    if (n == 0) break;
  }
  EXPECT_EQ(rows, 1024u);
  EXPECT_EQ(whole, 1024u);
}

}  // namespace
}  // namespace vtr

namespace vtr {
namespace {

TEST_P(IfxDriver, LoginTakesItsConnectOptionsAndCutsLongTexts) {
  ConnectParams p{};
  p.database = ut_TryStrDup("stores");
  p.user = ut_TryStrDup("joe");
  p.password = ut_TryStrDup("secret");
  // The switch -Z is not one whose value is checked; it stands in front of -S to show that reading
  // goes on after it. The host is given twice: the 7 build takes it from -H, the 5 build from
  // p.host.
  p.options = ut_TryStrDup("-V svc -Z x -S srv -H hostname");
  p.host = ut_TryStrDup("a-host-name-longer-than-eighteen");
  p.protocol = ut_TryStrDup("tcp");
  ConnHandle conn = 0;
  const bool five = GetParam()->version == 5;
  // The 7 build looks for stores on the server -S names, where there is none; the 5 build
  // ignores -S.
  EXPECT_EQ(ops_->Connect(env_, &p, &conn), five ? ERR_SUCCESS : ERR_08004) << Messages(env_);
  for (char* t : {p.database, p.user, p.password, p.options, p.host, p.protocol}) ut_Free(t);
  // The record can be read even though the 7 build's connect failed, because inf_Connect fills in
  // the login before it tries to open the database.
  const ifx_login* l = five ? wlogin() : fninetlogin();
  EXPECT_STREQ(l->service, "svc");
  EXPECT_STREQ(l->user, "joe");
  if (five) {
    EXPECT_STREQ(l->host, "a-host-name-longer");  // 18 characters, then its length byte
    EXPECT_EQ(l->host[sizeof l->host - 1], 18);
    EXPECT_STREQ(l->protocol, "tcp");
  } else {
    EXPECT_STREQ(l->server, "srv");
    EXPECT_STREQ(l->host, "hostname");
  }
  if (conn != 0) EXPECT_EQ(ops_->Disconnect(conn), ERR_SUCCESS);
}

}  // namespace
}  // namespace vtr
