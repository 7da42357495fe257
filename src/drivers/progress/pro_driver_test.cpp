// pro_driver_test.cpp - the Progress driver over DriverOps on copies of the SPORTS fixture,
// and its rows of the road suite (driver/fake/road.h, on a ROAD fixture of its own) and of
// the conformance suite:
// environment and lock-wait settings, connect lines and logical names, transactions and
// their failures, statements (row limits, names, parameters, fetch failures, row counts),
// information items, type information, catalog results from the schema tables, and the
// TableView file.
#include <chrono>
#include <fstream>
#include <thread>

#include "driver/fake/claims.h"
#include "driver/fake/conformance.h"
#include "drivers/progress/pro_testing.h"
#include "engine/session.h"

namespace vtr::protest {
namespace {

// Both AllocEnv calls answer the same handle and the frees are counted: the first leaves the
// runtime running, the second stops it, and a third finds no environment and answers ERR_S1009.
TEST_F(ProDriver, EnvironmentIsSharedAndTheRuntimeStopsAtTheLastFree) {
  AllocEnvArgs args{};
  EnvHandle a = 0, b = 0;
  ASSERT_EQ(ops_->AllocEnv(&args, &a), ERR_SUCCESS);
  ASSERT_EQ(ops_->AllocEnv(&args, &b), ERR_SUCCESS);
  EXPECT_EQ(a, b);
  env_ = a;
  EXPECT_EQ(ops_->FreeEnv(a), ERR_SUCCESS);
  ConnHandle c = 0;
  EXPECT_EQ(Connect(&c), ERR_SUCCESS) << "the runtime still runs after the first free";
  EXPECT_EQ(ops_->Disconnect(c), ERR_SUCCESS);
  EXPECT_EQ(ops_->FreeEnv(a), ERR_SUCCESS);
  EXPECT_FALSE(pro_State().runtimeStarted);
  EXPECT_EQ(ops_->FreeEnv(a), ERR_S1009);
  // The handle is dead after the second free, so the fixture's member is cleared and does not keep
  // it.
  env_ = 0;
}

// The setting is held within limits: unset or above 3600 gives 3600, zero or negative gives 120,
// and a value between is kept, so "2" stays 2.
TEST_F(ProDriver, DeadlockTimeoutSetsTheLockWait) {
  struct Case {
    const char* value;
    int32_t timeout;
  } cases[] = {{nullptr, 3600}, {"0", 120}, {"-5", 120}, {"2", 2}, {"3600", 3600}, {"99999", 3600}};
  for (const Case& c : cases) {
    ut_SetEnv("DEADLOCK_TIMEOUT", c.value);
    AllocEnvArgs args{};
    EnvHandle e = 0;
    ASSERT_EQ(ops_->AllocEnv(&args, &e), ERR_SUCCESS);
    EXPECT_EQ(pro_State().lockTimeout, c.timeout) << (c.value ? c.value : "unset");
    // Freeing inside the loop matters: the environment is shared, and the next AllocEnv has to
    // start afresh to take up the next value of the variable.
    ASSERT_EQ(ops_->FreeEnv(e), ERR_SUCCESS);
  }
  ut_SetEnv("DEADLOCK_TIMEOUT", nullptr);
}

// The callback is called directly here, without a real lock. With a limit of 1, the first wait
// event is answered -1 and the second 0, because the limit is then used up.
TEST_F(ProDriver, LockWaitCallbackCountsAndTimesOut) {
  pro_State().lockTimeout = 1;
  pro_State().waited = 0;
  EXPECT_EQ(pro_LockWait(3, "u", "p"), -3) << "other events answer at once";
  EXPECT_EQ(pro_LockWait(1, "u", "p"), -1);
  EXPECT_EQ(pro_LockWait(1, "u", "p"), 0);
  // After the timeout waited holds -1, which no count of waits can be, so a timeout can be told
  // from a wait that is still counting.
  EXPECT_EQ(pro_State().waited, -1);
}

// Checks the text handed to the runtime: connection options first, then the database, then -ld, -U
// and -P, each part followed by a blank. Without options the line starts with that blank, and an
// empty user and password leave out -U and -P.
TEST_F(ProDriver, ConnectLinesNeverCarryClientOptions) {
  std::string line;
  EXPECT_TRUE(pro_ConnectLine("-1", "SPORTS", "pro1", "ann", "secret", line));
  EXPECT_EQ(line, "-1 SPORTS -ld pro1 -U ann -P secret ");
  EXPECT_TRUE(pro_ConnectLine(nullptr, "SPORTS", nullptr, "", "", line));
  EXPECT_EQ(line, " SPORTS ") << "a TableView connection has no -ld";
  // The runtime splits its line at blanks and takes a leading dash as an option, so a value with a
  // blank, a tab or a dash in front could add options of its own. User, password and database are
  // each tried with the three forms.
  for (const char* bad : {"a -db b", "-pf", "a\tb"}) {
    EXPECT_FALSE(pro_ConnectLine(nullptr, "SPORTS", "pro1", bad, "x", line)) << bad;
    EXPECT_FALSE(pro_ConnectLine(nullptr, "SPORTS", "pro1", "ann", bad, line)) << bad;
    EXPECT_FALSE(pro_ConnectLine(nullptr, bad, "pro1", "ann", "x", line)) << bad;
  }
  // Options of 1020 characters make the whole line too long; it is refused, not cut short.
  EXPECT_FALSE(pro_ConnectLine(std::string(1020, 'x').c_str(), "SPORTS", "pro1", "", "", line));
  ConnHandle c = 0;
  // The same check seen from outside: a user name with blanks ends in ERR_08004, the code a wrong
  // password gives too.
  EXPECT_EQ(Connect(&c, "a -db b"), ERR_08004);
  EXPECT_EQ(Connect(&c, "ann", "wrong"), ERR_08004);
  // No connection came into being, so the database's message has to be read from the environment
  // handle.
  EXPECT_NE(Messages(env_).find("(710)"), std::string::npos);
}

// Numbers are given back at Disconnect: a holds pro1 and b pro2, and once a is gone the next
// connection takes pro1 again, not pro3.
TEST_F(ProDriver, LogicalNamesReuseTheLowestFreeNumber) {
  ConnHandle a = 0, b = 0, c = 0;
  ASSERT_EQ(Connect(&a), ERR_SUCCESS);
  ASSERT_EQ(Connect(&b), ERR_SUCCESS);
  EXPECT_EQ(pro_LookupConn(b)->logical, "pro2");
  ASSERT_EQ(ops_->Disconnect(a), ERR_SUCCESS);
  ASSERT_EQ(Connect(&c), ERR_SUCCESS);
  EXPECT_EQ(pro_LookupConn(c)->logical, "pro1");
  char buffer[16] = {};
  uint16_t n = 0;
  ASSERT_EQ(ops_->GetInfo(c, INFO_OdbcText(16), buffer, sizeof buffer, &n), ERR_SUCCESS);
  EXPECT_STREQ(buffer, "pro1");
  ops_->Disconnect(b);
  ops_->Disconnect(c);
}

// The native number is the one in the last parentheses of the text, so "a (7) then (962)" gives
// 962. A text without one gives 0, which maps to success, and a number without a state of its own,
// such as 9999, falls back to ERR_S1000.
TEST_F(ProDriver, MessagesGiveTheirNativeNumbersAndStates) {
  struct Case {
    const char* text;
    int32_t native;
    ErrorCode state;
  } cases[] = {{"** Duplicate value (132)", 132, ERR_23000}, {"no parenthesis", 0, ERR_SUCCESS},
               {"a (7) then (962)", 962, ERR_S0002}, {"(963)", 963, ERR_21S01},
               {"(1205)", 1205, ERR_40001},         {"Connect refused (4365)", 4365, ERR_S1000},
               {"(1217)", 1217, ERR_S0011},         {"(1986)", 1986, ERR_S0012},
               {"(223)", 223, ERR_22005},           {"(9999)", 9999, ERR_S1000},
               {"(247)", 247, ERR_37000},           {"(960)", 960, ERR_S0022},
               {"(710)", 710, ERR_28000},           {"(4003)", 4003, ERR_22001},
               {"(85)", 85, ERR_22008},             {"(275)", 275, ERR_23000},
               {"(4004)", 4004, ERR_22003},         {"(6006)", 6006, ERR_08S01}};
  for (const Case& c : cases) {
    int32_t native = pro_NativeOf(c.text);
    EXPECT_EQ(native, c.native) << c.text;
    EXPECT_EQ(pro_SqlState(native), c.native == 0 ? ERR_SUCCESS : c.state) << c.text;
  }
  CursorHandle cur = Cursor();
  // The return code and the state in the message are separate things: the call answers ERR_37000
  // while the text carries S0001. The state also depends on more than the number, since 132 on its
  // own maps to ERR_23000 in the table above.
  EXPECT_EQ(Run(cur, "CREATE TABLE customer (x INTEGER)"), ERR_37000);
  int32_t native = 0;
  std::string m = Messages(cur, &native);
  EXPECT_EQ(native, 132);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(m.rfind("[Progress Server]", 0), 0u) << m;
  EXPECT_NE(m.find("[SQLSTATE:S0001]"), std::string::npos) << m;
  // 223 is both a text that is no number and a number too large for its DECIMAL: told apart.
  ASSERT_EQ(Run(cur, "CREATE TABLE dec8 (d DECIMAL(8,2), f FLOAT)"), ERR_SUCCESS) << Messages(cur);
  // DECIMAL(8,2) leaves six digits before the point, so 1000000.5 with its seven is out of range,
  // while 'abc' is no number at all. 1.8e308 lies just past the largest double, about 1.797e308,
  // on either side of zero.
  const struct {
    const char* sql;
    int32_t native;
    const char* state;
  } refusals[] = {{"INSERT INTO dec8 (d) VALUES (1000000.5)", 223, "[SQLSTATE:22003]"},
                  {"INSERT INTO dec8 (d) VALUES ('abc')", 223, "[SQLSTATE:22005]"},
                  {"INSERT INTO dec8 (f) VALUES (1.8e308)", 4004, "[SQLSTATE:22003]"},
                  {"INSERT INTO dec8 (f) VALUES (-1.8e308)", 4004, "[SQLSTATE:22003]"}};
  for (const auto& r : refusals) {
    EXPECT_NE(Run(cur, r.sql), ERR_SUCCESS) << r.sql;
    m = Messages(cur, &native);
    EXPECT_EQ(native, r.native) << r.sql << " " << m;
    EXPECT_NE(m.find(r.state), std::string::npos) << r.sql << " " << m;
  }
  // The largest finite double must still be accepted, which pins the range check to its exact
  // edge.
  EXPECT_EQ(Run(cur, "INSERT INTO dec8 (f) VALUES (1.7976931348623157e308)"), ERR_SUCCESS) << Messages(cur);
}

// The names come from what the driver itself claims, so a function claimed without a translation
// fails here.
TEST_F(ProDriver, ClaimedFunctionEscapesTranslateAndOthersAreRefusedByName) {
  CursorHandle cur = Cursor();
  std::vector<std::string> claimed = DrvTestClaimedFunctions(ops_, conn_);
  EXPECT_FALSE(claimed.empty());
  for (const std::string& name : claimed) {
    std::string out;
    // The text is translated and not run, so two arguments do for functions that take one: abs
    // becomes abs(1, 2), while locate has its arguments swapped and becomes index(2, 1).
    EXPECT_EQ(pro_TranslateText(("SELECT {fn " + name + "(1, 2)} FROM t").c_str(), out),
              ERR_SUCCESS)
        << name;
  }
  EXPECT_EQ(ops_->Prepare(cur, "SELECT {fn nosuchfn(1)} FROM customer"), ERR_37000);
  EXPECT_NE(Messages(cur).find("Unknown escape function nosuchfn"), std::string::npos)
      << Messages(cur);
}

// With autocommit off the change stays open until Commit or Rollback is called, so each injected
// failure meets a transaction that has something to end.
TEST_F(ProDriver, FailedCommitsAndRollbacksAnswer15WithTheirMessage) {
  CursorHandle c = Cursor();
  const int32_t off = 0;
  ASSERT_EQ(ops_->SetOption(conn_, INFO_OPT_AUTOCOMMIT, &off), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "UPDATE orders SET note = 'x' WHERE order-num = 10"), ERR_SUCCESS);
  // An injected fault names the runtime call and the native number it fails with. It is used up by
  // one call, which is why the second rollback below succeeds without any clearing.
  ASSERT_TRUE(sim::Faults::Parse("pro_commit=5555"));
  EXPECT_EQ(ops_->Commit(conn_), ERR_S1000);
  EXPECT_NE(Messages(conn_).find("(5555)"), std::string::npos);
  ASSERT_TRUE(sim::Faults::Parse("pro_rollback=5556"));
  EXPECT_EQ(ops_->Rollback(conn_), ERR_S1000);
  EXPECT_NE(Messages(conn_).find("(5556)"), std::string::npos);
  // Ends the open transaction after the two failures, so the autocommit part does not start inside
  // it.
  EXPECT_EQ(ops_->Rollback(conn_), ERR_SUCCESS);
  // With autocommit on, a failed commit after the change answers 15 too.
  const int32_t on = 1;
  ASSERT_EQ(ops_->SetOption(conn_, INFO_OPT_AUTOCOMMIT, &on), ERR_SUCCESS);
  ASSERT_TRUE(sim::Faults::Parse("pro_commit=5557"));
  EXPECT_EQ(Run(c, "UPDATE orders SET note = 'y' WHERE order-num = 10"), ERR_S1000);
  // Here the commit ran as part of the statement, so its message is on the cursor; after an
  // explicit Commit it was on the connection.
  EXPECT_NE(Messages(c).find("(5557)"), std::string::npos);
  ops_->FreeCursor(c);
}

// The row count is read from the cursor after the change: customer 1 has two orders. A change that
// meets no row is not a plain success but answers ERR_IM902 with native number 100.
TEST_F(ProDriver, ChangesAnswerTheirRowCountsAndNoRowAnswers74) {
  CursorHandle c = Cursor();
  char b[4];
  uint16_t n = 0;
  ASSERT_EQ(Run(c, "UPDATE orders SET note = 'both' WHERE cust-num = 1"), ERR_SUCCESS);
  ASSERT_EQ(ops_->GetInfo(c, INFO_ROW_COUNT, b, sizeof b, &n), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(b), 2);
  EXPECT_EQ(Run(c, "UPDATE orders SET note = 'none' WHERE cust-num = 99"), ERR_IM902);
  EXPECT_NE(Messages(c).find("(100)"), std::string::npos);
  ops_->FreeCursor(c);
}

TEST_F(ProDriver, RowLimitsTakeTheSmallerOfAgentAndStatement) {
  CursorHandle c = Cursor();
  ASSERT_EQ(Run(c, "CREATE TABLE big (k INTEGER)"), ERR_SUCCESS);
  ASSERT_EQ(Run(c, "INSERT INTO big VALUES (1)"), ERR_SUCCESS);
  // Each turn adds the current row count to the existing keys and so doubles the table: 1, 2, 4
  // and so on up to 128 rows after seven turns, with the keys 1 to 128. That is more than the
  // limit of 100 set next.
  for (int i = 0; i < 7; ++i)
    ASSERT_EQ(Run(c, "INSERT INTO big SELECT k + (SELECT count(*) FROM big) FROM big"), ERR_SUCCESS)
        << Messages(c);
  pro_Settings().maxRows = 100;
  ASSERT_EQ(Run(c, "SELECT k FROM big"), ERR_SUCCESS);
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(c, 95, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 95);
  // The caller owns the rows of a fetch and frees them before the same RowSet is filled again.
  RS_Free(&rs);
  // The limit counts over the whole result and not per call: 95 rows are gone, so a request for 10
  // gets the last 5, and the next one gets an empty set with success.
  ASSERT_EQ(ops_->Fetch(c, 10, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 5) << "maxrows 100 after 95 rows";
  RS_Free(&rs);
  ASSERT_EQ(ops_->Fetch(c, 10, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 0);
  RS_Free(&rs);
  const int32_t ten = 10;
  EXPECT_EQ(ops_->SetOption(c, INFO_STMT_MAX_ROWS, &ten), ERR_SUCCESS);
  char b[4];
  uint16_t n = 0;
  ASSERT_EQ(ops_->GetInfo(c, INFO_STMT_MAX_ROWS, b, sizeof b, &n), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(b), 10);
  // The limit of 100 is still set, so ten rows here show that the smaller value wins.
  ASSERT_EQ(Run(c, "SELECT k FROM big"), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c, 4).size(), 10u);
  const int32_t zero = 0;
  // Zero is not taken as given: the answer is 01S02, the state for an option value that was
  // changed.
  EXPECT_EQ(ops_->SetOption(c, INFO_STMT_MAX_ROWS, &zero), ERR_01S02);
  ops_->FreeCursor(c);
}

// The helper compares, for each statement, what NativeSql answers with what Prepare makes, and
// returns the differences as text; an empty string means none.
TEST_F(ProDriver, NativeSqlAnswersTheTextThePrepareMakes) {
  CursorHandle c = Cursor();
  EXPECT_EQ(DrvTestNativeSqlMismatches(pro_Traits(), ops_, conn_, c,
                                       {"ALTER TABLE orders ADD note2 CHARACTER",
                                        "SELECT {fn ucase(note)} FROM orders",
                                        "SELECT {fn curdate()}, {fn length(note)} FROM orders",
                                        "UPDATE orders SET note = {fn ucase('a')} WHERE "
                                        "cust-num = ?",
                                        "SELECT 1"}),
            "");
  // The Progress form of ALTER TABLE is what both give.
  char native[128] = {};
  uint16_t n = 0;
  ASSERT_EQ(ops_->NativeSql(conn_, "ALTER TABLE orders ADD note2 CHARACTER", native,
                            sizeof native, &n),
            ERR_SUCCESS);
  // pro_Classify puts the word in after " ADD ", so the text becomes ALTER TABLE orders ADD COLUMN
  // note2 CHARACTER.
  EXPECT_NE(std::strstr(native, "COLUMN"), nullptr) << native;
  ops_->FreeCursor(c);
}

// An array element is named qty@2 to the client, and anything after the bracket is dropped. The
// escape translation goes the other way and writes @2 as [2], so a client can use a described name
// in its SQL.
TEST_F(ProDriver, DescriptionsNameExpressionsAndArrayFields) {
  ColumnDescriptor d{};
  sim::pro::DescEntry e{};
  e.type = 2;
  e.precision = 0;
  std::snprintf(e.name, sizeof e.name, "qty[2]x");
  pro_BuildColDesc(&d, e);
  EXPECT_STREQ(d.name, "qty@2");
  // The entry gives a precision of 0, so these numbers are the defaults for this type and not
  // values from the runtime.
  EXPECT_EQ(d.precision, 10u);
  EXPECT_EQ(d.scale, 2);
  EXPECT_EQ(d.displaySize, 15u);
  ColumnDescriptor f[3] = {};
  // One selected field that yields three columns is an array, so pro_FixNames numbers the equal
  // names from 1.
  for (auto& x : f) RS_SetColumnName(&x, "f");
  pro_FixNames("SELECT f FROM t", f, 3);
  EXPECT_STREQ(f[0].name, "f@1");
  EXPECT_STREQ(f[1].name, "f@2");
  EXPECT_STREQ(f[2].name, "f@3");

  CursorHandle c = Cursor();
  ASSERT_EQ(ops_->Prepare(c, "SELECT 1 + 1, name, 2 + 2 FROM customer"), ERR_SUCCESS);
  uint16_t count = 0;
  ColumnDescriptor* got = nullptr;
  ASSERT_EQ(ops_->DescribeColumns(c, &count, &got), ERR_SUCCESS);
  ASSERT_EQ(count, 3);
  // Expressions have a count of their own: the third column is the second expression and so is
  // EXPR_2.
  EXPECT_STREQ(got[0].name, "EXPR_1");
  EXPECT_STREQ(got[1].name, "name");
  EXPECT_STREQ(got[2].name, "EXPR_2");
  RS_FreeColDescs(got, count);
  ops_->FreeCursor(c);
}

TEST_F(ProDriver, ParametersNullWiderRowSetsAndMissingValues) {
  CursorHandle c = Cursor();
  // A null value pointer stands for NULL, whatever type goes with it.
  ASSERT_EQ(Run(c, "UPDATE customer SET balance = ? WHERE cust-num = ?",
                Params({{CT_CSTRING, nullptr}, {CT_INTEGER, "1"}})),
            ERR_SUCCESS)
      << Messages(c);
  EXPECT_EQ(Query(c, "SELECT balance FROM customer WHERE cust-num = 1"), (Rows{{"<null>"}}));
  // More columns than markers: the extra column is not read.
  ASSERT_EQ(Run(c, "SELECT name FROM customer WHERE cust-num = ?",
                Params({{CT_INTEGER, "2"}, {CT_CSTRING, "extra"}, {CT_INTEGER, "9"}})),
            ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c), (Rows{{"Beta"}}));
  // Too few values are refused with ERR_07001, whereas extra ones, as just above, are let through.
  EXPECT_EQ(Run(c, "SELECT name FROM customer WHERE cust-num = ? OR name = ?",
                Params({{CT_INTEGER, "2"}})),
            ERR_07001);
  // A time is no kind the runtime takes a value of: refused, and nothing changes.
  EXPECT_EQ(Run(c, "UPDATE customer SET name = ? WHERE cust-num = 2",
                Params({{CT_TIME, "10:00:00"}})),
            ERR_07006);
  EXPECT_EQ(Query(c, "SELECT name FROM customer WHERE cust-num = 2"), (Rows{{"Beta"}}));
  ops_->FreeCursor(c);
  // A new cursor has no values left from the statements above, so Execute really meets a marker
  // without one.
  c = Cursor();
  ASSERT_EQ(ops_->Prepare(c, "SELECT name FROM customer WHERE cust-num = ?"), ERR_SUCCESS);
  EXPECT_EQ(ops_->Execute(c), ERR_07001) << "no values set";
  ops_->FreeCursor(c);
}

// Rows read before a failure are not lost: the fetch that hits it still succeeds with what it has,
// and the error waits for the next call.
TEST_F(ProDriver, AFetchFailureDeliversTheRowsReadThenAnswers68) {
  CursorHandle c = Cursor();
  ASSERT_EQ(Run(c, "INSERT INTO orders SELECT order-num + 10, cust-num, note FROM orders"),
            ERR_SUCCESS);
  ASSERT_EQ(Run(c, "SELECT order-num FROM orders ORDER BY 1"), ERR_SUCCESS);
  // The #4 picks the fourth row read, so three rows arrive first and native 7001 follows on the
  // next Fetch.
  ASSERT_TRUE(sim::Faults::Parse("pro_fetch#4=7001"));
  RowSet rs{};
  ASSERT_EQ(ops_->Fetch(c, 10, &rs), ERR_SUCCESS);
  EXPECT_EQ(rs.rowCount, 3);
  RS_Free(&rs);
  EXPECT_EQ(ops_->Fetch(c, 10, &rs), ERR_37000);
  EXPECT_NE(Messages(c).find("(7001)"), std::string::npos);
  RS_Free(&rs);
  ASSERT_EQ(Run(c, "SELECT order-num FROM orders"), ERR_SUCCESS);
  ASSERT_TRUE(sim::Faults::Parse("pro_fetch=7002"));
  EXPECT_EQ(ops_->Fetch(c, 10, &rs), ERR_37000) << "no row read: answered at once";
  RS_Free(&rs);
  ops_->FreeCursor(c);
}

TEST_F(ProDriver, InformationItemsAndTypeInformation) {
  CursorHandle c = Cursor();
  char b[64];
  uint16_t n = 0;
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_OdbcText(13), b, sizeof b, &n), ERR_SUCCESS);
  EXPECT_STREQ(b, "PROGRESS 8");
  // Four bytes hold three characters and the terminator, so the text is cut to "PRO" and the cut
  // is reported as ERR_S1004.
  EXPECT_EQ(ops_->GetInfo(conn_, INFO_OdbcText(13), b, 4, &n), ERR_S1004) << "a cut text";
  EXPECT_STREQ(b, "PRO");
  ASSERT_EQ(ops_->GetInfo(conn_, INFO_OdbcInt(50), b, 4, &n), ERR_SUCCESS);
  EXPECT_EQ(INFO_GetInt(b), 97500);
  EXPECT_EQ(ops_->GetInfo(conn_, INFO_OdbcInt(115), b, 4, &n), ERR_IM001);
  // 12 is the ODBC code for VARCHAR and finds one type. The code -1 below has none here, which
  // gives an empty result and no error.
  ASSERT_EQ(ops_->DDTypeInfo(c, 12), ERR_SUCCESS);
  Rows rows = FetchAll(c);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "CHARACTER");
  EXPECT_EQ(rows[0][12], "CHARACTER");
  ASSERT_EQ(ops_->DDTypeInfo(c, -1), ERR_SUCCESS);
  EXPECT_TRUE(FetchAll(c).empty());
  const int32_t big = 500;
  EXPECT_EQ(ops_->SetOption(c, INFO_STMT_ROWSET_SIZE, &big), ERR_01S02);
  OpTable t{2, 0, nullptr};
  EXPECT_EQ(ops_->GetOpTable(conn_, &t), ERR_S1C00);
  ops_->FreeCursor(c);
}

// The runtime takes "TRUE" in double quotes for text and refuses it with 223. With the switch on,
// pro_FixLogicals turns both quotes into blanks and the statement is tried again; the text keeps
// its length.
TEST_F(ProDriver, QuotedLogicalsAreRetriedBareWhenSwitchedOn) {
  CursorHandle c = Cursor();
  const char* insert = "INSERT INTO customer VALUES (9, 'x', 0, \"TRUE\", NULL)";
  EXPECT_EQ(Run(c, insert), ERR_37000);
  EXPECT_NE(Messages(c).find("(223)"), std::string::npos);
  ut_SetEnv("PB_INSERT_LOGICAL", "Yes");
  // The switch is read once and then kept in g_logicals, so a change of the variable has no effect
  // until it is reset. The same goes for switching it off at the end.
  pro_ResetSwitches();
  EXPECT_EQ(Run(c, insert), ERR_SUCCESS) << Messages(c);
  // One variable covers INSERT and UPDATE, and the word is matched without regard to case.
  EXPECT_EQ(Run(c, "UPDATE customer SET active = \"false\" WHERE cust-num = 9"), ERR_SUCCESS)
      << Messages(c);
  EXPECT_EQ(Query(c, "SELECT active FROM customer WHERE cust-num = 9"), (Rows{{"0"}}));
  ut_SetEnv("PB_INSERT_LOGICAL", nullptr);
  pro_ResetSwitches();
  ops_->FreeCursor(c);
}

// The change is refused at Prepare, before anything could run, while a SELECT on the same cursor
// still goes through.
TEST_F(ProDriver, ReadOnlyConnectionsRefuseChanges) {
  ConnHandle ro = 0;
  ASSERT_EQ(Connect(&ro, "ann", "secret", "SPORTS", 1), ERR_SUCCESS);
  CursorHandle c = 0;
  ASSERT_EQ(ops_->Cursor(ro, &c), ERR_SUCCESS);
  EXPECT_EQ(ops_->Prepare(c, "DELETE FROM orders"), ERR_IM916);
  EXPECT_EQ(ops_->Prepare(c, "SELECT * FROM orders"), ERR_SUCCESS);
  ops_->FreeCursor(c);
  ops_->Disconnect(ro);
}

TEST(ProCatalog, FormatWidthsAndPatterns) {
  // Width counts printed places and digits only the numeric ones: "->>,>>9.99" is 10 places with 7
  // digits. In "!(3)~x(" the count gives 3, and the escaped x and the open bracket one each, 5 in
  // all. An unclosed "x(12" gives 0, and 999 is held to 255.
  struct Width {
    const char* format;
    int32_t type, width, digits;
  } widths[] = {{"x(30)", 1, 30, 0},       {"->>,>>9.99", 5, 10, 7}, {"->,>>>,>>9.99", 5, 13, 9},
                {"yes/no", 3, 3, 0},       {"99/99/99", 2, 8, 0},    {"x(12", 1, 0, 0},
                {"!(3)~x(", 1, 5, 0},      {"x(999)", 1, 255, 0},    {"->,>>>,>>9", 4, 10, 7}};
  for (const Width& w : widths) {
    ProFormatWidth got = pro_FormatWidth(w.format, w.type);
    EXPECT_EQ(got.width, w.width) << w.format;
    EXPECT_EQ(got.digits, w.digits) << w.format;
  }
  // The kind tells how a name must be searched: 0 is a plain name with its escapes removed, 1
  // needs matching, with % as * and _ as a dot, and 2 matches anything, as a null argument does. A
  // comma makes a list and so counts as kind 1.
  struct Pattern {
    const char* in;
    int kind;
    const char* out;
  } patterns[] = {{nullptr, 2, "*"},    {"%", 2, "*"},        {"cust%", 1, "cust*"},
                  {"c_st", 1, "c.st"},  {"a,b", 1, "a,b"},    {"A\\_B", 0, "A_B"},
                  {"cust", 0, "cust"},  {"50\\%", 0, "50%"}};
  for (const Pattern& p : patterns) {
    std::string out;
    EXPECT_EQ(pro_CanDoPattern(p.in, out), p.kind) << (p.in ? p.in : "null");
    EXPECT_EQ(out, p.out);
  }
}

TEST_F(ProDriver, CatalogResultsComeFromTheSchemaTables) {
  CursorHandle c = Cursor();
  auto tables = [&](const char* owner, const char* name) {
    CatalogArgs4 a{nullptr, const_cast<char*>(owner), const_cast<char*>(name), nullptr};
    EXPECT_EQ(ops_->DDTables(c, &a), ERR_SUCCESS) << Messages(c);
    return FetchAll(c);
  };
  EXPECT_EQ(tables(nullptr, nullptr),
            (Rows{{"<null>", "pro1", "customer", "TABLE", ""},
                  {"<null>", "pro1", "orders", "TABLE", ""}}));
  EXPECT_EQ(Column(tables(nullptr, "cust%"), 2), (std::vector<std::string>{"customer"}));
  EXPECT_EQ(Column(tables(nullptr, "c_stomer"), 2), (std::vector<std::string>{"customer"}));
  // A list finds each of its names, and the rows come in name order, not in the order of the list.
  EXPECT_EQ(Column(tables(nullptr, "orders,customer"), 2),
            (std::vector<std::string>{"customer", "orders"}));
  EXPECT_EQ(Column(tables("pro1", "ORDERS"), 2), (std::vector<std::string>{"orders"}));
  // Text that cannot be a name ends in an empty result with success, as the lambda checks the
  // return code too.
  for (const char* bad : {"x' or '1'='1", "a'b", "pro1 where"}) {
    EXPECT_TRUE(tables(bad, nullptr).empty()) << bad;
    EXPECT_TRUE(tables(nullptr, bad).empty()) << bad;
  }
  std::string table = "customer";
  CatalogArgs4 cols{nullptr, nullptr, table.data(), nullptr};
  ASSERT_EQ(ops_->DDColumns(c, &cols), ERR_SUCCESS) << Messages(c);
  Rows rows = FetchAll(c);
  ASSERT_EQ(rows.size(), 5u);
  // name: format x(30); balance: decimal ->>,>>9.99 with its own scale.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"<null>", "pro1", "customer", "name", "12",
                                               "character", "30", "30", "0", "10", "0", "",
                                               "x(30)"}));
  // The display format ->>,>>9.99 gives the 7 digits, while the scale of 2 is the field's own.
  EXPECT_EQ(rows[2][4], "8");
  EXPECT_EQ(rows[2][6], "7");
  EXPECT_EQ(rows[2][8], "2");
  EXPECT_EQ(rows[4][4], "9") << "a date";
  CatalogArgs3 pk{nullptr, nullptr, table.data()};
  ASSERT_EQ(ops_->DDPrimaryKeys(c, &pk), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(FetchAll(c), (Rows{{"<null>", "pro1", "customer", "cust-num", "1"}}));
  std::string orders = "orders";
  SpecialColumnsArgs sc{nullptr, nullptr, orders.data(), 1, 0, 0};
  ASSERT_EQ(ops_->DDSpecialColumns(c, &sc), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(Column(FetchAll(c), 1), (std::vector<std::string>{"order-num"}));
  // The other identifier type has no columns to offer, yet the result keeps its full shape of 9
  // columns, so a client can still bind to it.
  sc.identifierType = 2;
  ASSERT_EQ(ops_->DDSpecialColumns(c, &sc), ERR_SUCCESS) << Messages(c);
  uint16_t count = 0;
  ASSERT_EQ(ops_->DescribeColumns(c, &count, nullptr), ERR_SUCCESS);
  EXPECT_EQ(count, 9);
  EXPECT_TRUE(FetchAll(c).empty());
  StatisticsArgs st{nullptr, nullptr, orders.data(), 1, 0};
  ASSERT_EQ(ops_->DDStatistics(c, &st), ERR_SUCCESS) << Messages(c);
  EXPECT_EQ(FetchAll(c), (Rows{{"<null>", "pro1", "orders", "0", "<null>", "order-key", "1", "1",
                                "order-num", "A", "1", "<null>"}}));
  CatalogArgs3 none{nullptr, nullptr, nullptr};
  // The database has no procedures, so the list is empty but well formed; a {call} escape is
  // refused by the translation for the same reason.
  ASSERT_EQ(ops_->DDProcedures(c, &none), ERR_SUCCESS) << Messages(c);
  ASSERT_EQ(ops_->DescribeColumns(c, &count, nullptr), ERR_SUCCESS);
  EXPECT_EQ(count, 7);
  EXPECT_TRUE(FetchAll(c).empty());
  ops_->FreeCursor(c);
}

// A TableView file of the test's own folder.
std::string WriteFile(const std::string& root, const char* name, const std::string& text) {
  std::string path = root + "/" + name;
  // Binary mode keeps the line ends as written, which matters to a parser that checks the last
  // one. The temporary stream closes at the end of the statement, so the file is complete when its
  // path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// L names the owner, T and V open a table or a view, F adds a column to the open one, and a dot
// closes a level. In an F line the type letter is followed by length, precision, scale, a radix
// and whether nulls are allowed.
const char kTableView[] =
    "header line skipped\n"
    "L sales\n"
    "T |CUST|customers\n"
    "F |cust-num|4|4|7|0|no|key\n"
    "F |name|1|30|0|0|yes|\n"
    "F |odd|6|0|0|0|yes|\n"
    ".\n"
    "V |orders|\n"
    "F |due|2|0|0|0|y|\n"
    ".\n"
    ".\n";

TEST(ProTableView, ParsesGoodFilesAndRefusesBrokenOnes) {
  ProTableView tv;
  ASSERT_TRUE(pro_ParseTableView(kTableView, tv));
  ASSERT_EQ(tv.tables.size(), 2u);
  EXPECT_EQ(tv.tables[0].owner, "sales");
  EXPECT_EQ(tv.tables[1].type, "VIEW");
  ASSERT_EQ(tv.columns.size(), 4u);
  EXPECT_EQ(tv.columns[0].dataType, 4);
  EXPECT_EQ(tv.columns[0].precision, 7);
  EXPECT_EQ(tv.columns[1].length, 30);
  EXPECT_EQ(tv.columns[1].nullable, 1);
  EXPECT_EQ(tv.columns[2].dataType, -3) << "type letter 6";
  EXPECT_EQ(tv.columns[2].typeName, "UNKNOWN");
  EXPECT_EQ(tv.columns[3].table, "orders");
  std::string noFeed = kTableView;
  // Takes off the final line feed; a last line without one counts as a file cut short.
  noFeed.pop_back();
  const std::string broken[] = {noFeed, "L o\nX |t|\n.\n", "L o\nT |t|\nF |c|1\n.\n.\n",
                                "L o\nT |t|\nQ\n"};
  for (const std::string& b : broken) {
    EXPECT_FALSE(pro_ParseTableView(b, tv)) << b;
    // On the first turn tv still holds the two tables of the good file, so this shows that a
    // failed parse empties it and leaves nothing half read.
    EXPECT_TRUE(tv.tables.empty());
  }
  std::string many = "L o\n";
  // The bound is inclusive, so the loop writes one table more than kProTableViewEntries.
  for (uint32_t i = 0; i <= kProTableViewEntries; ++i) many += "T |t|\n.\n";
  EXPECT_FALSE(pro_ParseTableView(many, tv)) << "more tables than the counts hold";
}

TEST_F(ProDriver, TableViewAnswersTablesAndColumnsAndQualifies) {
  std::string path = WriteFile(root_, "tv.txt", kTableView);
  ut_SetEnv("TABLEVIEW", path.c_str());
  ut_SetEnv("TABLEVIEW_QUALIFIER", "yes");
  CursorHandle c = Cursor();
  std::string pct = "%", cst = "c_st", name = "name";
  // Patterns work on the file as on the schema tables: c_st finds CUST, with _ standing for the U
  // and case ignored.
  CatalogArgs4 t{nullptr, pct.data(), cst.data(), nullptr};
  ASSERT_EQ(ops_->DDTables(c, &t), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c), (Rows{{"<null>", "sales", "CUST", "TABLE", "customers"}}));
  CatalogArgs4 k{nullptr, nullptr, nullptr, name.data()};
  ASSERT_EQ(ops_->DDColumns(c, &k), ERR_SUCCESS);
  EXPECT_EQ(FetchAll(c), (Rows{{"<null>", "sales", "CUST", "name", "12", "CHARACTER", "30", "30",
                                "<null>", "<null>", "1", "<null>"}}));
  ProConn* conn = pro_LookupConn(conn_);
  // Names after FROM get their owner when the file knows them, in subselects too, while t is
  // unknown and stays bare. After an alias the rest of the list is left as it is, so orders o
  // keeps its form. Literals and the target of an UPDATE are not touched.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT * FROM cust WHERE x = 1", "SELECT * FROM sales.cust WHERE x = 1"},
      {"SELECT * FROM cust c, orders o", "SELECT * FROM sales.cust c, orders o"},
      {"SELECT * FROM cust, orders WHERE a = 'x FROM cust'",
       "SELECT * FROM sales.cust, sales.orders WHERE a = 'x FROM cust'"},
      {"SELECT a FROM t WHERE b IN (SELECT c FROM orders)",
       "SELECT a FROM t WHERE b IN (SELECT c FROM sales.orders)"},
      {"UPDATE cust SET a = 1", "UPDATE cust SET a = 1"},
  };
  for (const Case& q : cases) EXPECT_EQ(pro_QualifyTables(conn, q.in), q.out) << q.in;
  ops_->FreeCursor(c);
  ut_SetEnv("TABLEVIEW", nullptr);
  ut_SetEnv("TABLEVIEW_QUALIFIER", nullptr);
}

TEST_F(ProDriver, TableViewMissingOrBrokenGivesEmptyResults) {
  std::string noFeed = kTableView;
  noFeed.pop_back();
  // Neither file may stop a connection: Connect and DDTables both succeed, and the result is empty
  // instead of falling back to customer and orders from the schema tables.
  for (const std::string& file : {root_ + "/none.txt", WriteFile(root_, "bad.txt", noFeed)}) {
    ut_SetEnv("TABLEVIEW", file.c_str());
    ConnHandle h = 0;
    ASSERT_EQ(Connect(&h), ERR_SUCCESS) << Messages(Env());
    CursorHandle c = 0;
    ASSERT_EQ(ops_->Cursor(h, &c), ERR_SUCCESS);
    CatalogArgs4 t{nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(ops_->DDTables(c, &t), ERR_SUCCESS);
    EXPECT_TRUE(FetchAll(c).empty()) << file;
    ops_->FreeCursor(c);
    ops_->Disconnect(h);
  }
  ut_SetEnv("TABLEVIEW", nullptr);
}

// A second session holds the write lock of SPORTS: the driver's statement waits, second by
// second, until DEADLOCK_TIMEOUT passes and answers 70 with native 1205.
// Plain build only: the wait is DEADLOCK_TIMEOUT seconds of the callback's own sleeps.
using ProDriverRealTime = ProDriver;
// The alias gives this slow test a suite name of its own, so a test filter can pick it or leave it
// out.
TEST_F(ProDriverRealTime, LockWaitTimesOutWith70AndNative1205) {
  // Set before the cursor is made, because the lock wait is taken from the variable when the
  // environment is allocated.
  ut_SetEnv("DEADLOCK_TIMEOUT", "2");
  CursorHandle c = Cursor();
  sim::Error err;
  // Opens the database file directly, past the driver, so the lock belongs to a session the driver
  // knows nothing of.
  auto holder = sim::Session::Open(root_ + "/pro/SPORTS/SPORTS.db", false, err);
  ASSERT_TRUE(holder) << err.message;
  ASSERT_TRUE(holder->BeginWrite(err)) << err.message;
  EXPECT_EQ(Run(c, "UPDATE orders SET note = 'w'"), ERR_40001);
  int32_t native = 0;
  std::string m = Messages(c, &native);
  EXPECT_EQ(native, 1205);
  EXPECT_NE(m.find("[SQLSTATE:40001]"), std::string::npos) << m;
  ASSERT_TRUE(holder->Rollback(err));
  // The same cursor works again once the lock is gone, so the timeout leaves nothing behind that
  // blocks it.
  EXPECT_EQ(Run(c, "UPDATE orders SET note = 'w'"), ERR_SUCCESS) << Messages(c);
  ops_->FreeCursor(c);
  ut_SetEnv("DEADLOCK_TIMEOUT", nullptr);
}

// The road suite: decimals as text, DATE as dates, no parameter arrays.
void MakeRoad() {
  ASSERT_TRUE(RoadEnterRoot(simtest::FreshRoot("road_pro")));
  pro_Reset();
}
// The reverse of MakeRoad: the driver is reset while its root is still in place, and only then is
// the root left.
void DropRoad() {
  pro_Reset();
  RoadLeaveRoot();
}
void FillRider(ConnectParams* p) {
  RoadFillConnect(p, "RIDER", "SADDLE", "ROAD");
}
const DriverOps* RoadOps() {
  // The simulator reads its variables through the driver's own lookup, so values set with
  // ut_SetEnv reach both.
  sim::SetEnvLookup([](const char* name) { return ut_GetEnv(name); });
  return pro_Ops();
}

// The queries check the translation by its results. LOCATE('0', NAME) swaps its arguments and
// finds the 0 of R10 at 3. A timestamp is written as its date, so a DAY before 2001-01-03 10:00:00
// gives r1 and r2 but not r3. Braces inside a literal or a comment stay as they are. The timestamp
// value likewise comes back without its time.
const RoadTarget kProgressRoad = {
    "Progress",
    &RoadOps,
    &MakeRoad,
    &DropRoad,
    &FillRider,
    {
        {"SELECT {fn UCASE(NAME)}, {fn LENGTH(NAME)} FROM ROAD WHERE K = 10", {{"R10", "3"}}},
        {"SELECT NAME FROM ROAD WHERE DAY = {d '2001-01-02'}", {{"r2"}}},
        {"SELECT NAME FROM ROAD WHERE DAY < {ts '2001-01-03 10:00:00'} ORDER BY K",
         {{"r1"}, {"r2"}}},
        {"SELECT {fn ABS(QTY - 100)}, {fn LOCATE('0', NAME)} FROM ROAD WHERE K = 10",
         {{"0", "3"}}},
        {"SELECT K FROM ROAD WHERE QTY - 10 * K = 0 AND K = 5", {{"5"}}},
        {"SELECT COUNT(*) FROM ROAD WHERE NAME LIKE 'r1%'", {{"2"}}},
        {"SELECT NAME FROM ROAD WHERE NAME <> '{fn x}' -- a '{' in a comment\n AND K = 4",
         {{"r4"}}},
        // The WHERE after an outer join stays a WHERE: rows it removes do not come back.
        {"SELECT a.K, b.K FROM {oj ROAD a LEFT OUTER JOIN ROAD b ON b.K = a.K + 8} "
         "WHERE a.K < 4 ORDER BY a.K",
         {{"1", "9"}, {"2", "10"}, {"3", "<null>"}}},
    },
    {
        {CT_INTEGER, 0, "QTY", "-7", "-7"},
        {CT_DOUBLE, 0, "PRICE", "0.25", "0.25"},
        {CT_CSTRING, 20, "NAME", "it's", "it's"},
        {CT_TIMESTAMP, 0, "DAY", "1999-12-31 23:59:58", "1999-12-31"},
        {CT_CSTRING, 20, "NAME", nullptr, "<null>"},
        // Each kind the runtime takes a value of: small integers as integers, a float as
        // its text, a date as a date, prefixed, fixed and long texts as texts, and an
        // unsigned integer past 32 bits as its digits.
        {CT_SMALLINT, 0, "QTY", "-12", "-12"},
        {CT_REAL, 0, "PRICE", "0.75", "0.75"},
        {CT_DATE, 0, "DAY", "1998-06-30", "1998-06-30"},
        {CT_VARCHAR2, 20, "NAME", "two words", "two words"},
        {CT_CHAR, 20, "NAME", "fixed", "fixed"},
        {CT_LONGTEXT, 0, "NAME", "a long text", "a long text"},
        {CT_UINTEGER, 0, "NAME", "3000000000", "3000000000"},
    },
    {},
    {"ROAD"},
    {"K", "NAME", "QTY", "PRICE", "DAY"},
    10,
    false,
};
INSTANTIATE_TEST_SUITE_P(Progress, DriverRoad, ::testing::Values(&kProgressRoad), RoadName);

void ConformanceSetUp() {
  // Static, so the folder is made once per process however often the set-up runs, while pro_Reset
  // starts the driver over each time.
  static std::string root = simtest::FreshRoot("pro_driver");
  ut_SetEnv("VTR_SIM_ROOT", root.c_str());
  pro_Reset();
}
void FillAnn(ConnectParams* p) {
  p->user = ut_TryStrDup("ann");
  p->password = ut_TryStrDup("secret");
  p->database = ut_TryStrDup("SPORTS");
}
const ConformanceTarget kConformance = {"Progress", &pro_Ops, &ConformanceSetUp, &pro_Reset,
                                        &FillAnn, false};
INSTANTIATE_TEST_SUITE_P(Progress, DriverConformance, ::testing::Values(&kConformance),
                         ConformanceName);

}  // namespace
}  // namespace vtr::protest
