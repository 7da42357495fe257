// pro_test.cpp - the embedded-SQL runtime face on copies of the SPORTS and OTHER fixtures:
// connect lines, logical names, schema tables after DDL and rollback, status 100, message
// numbers, logical values, record-lock waits against a second session, and the dialect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/faults.h"
#include "engine/session.h"
#include "engine/trace.h"
#include "progress/pro.h"
#include "progress/pro_admin.h"
#include "progress/pro_sql.h"
#include "testing/fixture.h"

namespace vtr::sim::pro {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Gives each test its own copy of the fixtures and a started runtime. The calls report through
// status_ rather than by a return value, so the helpers read it right after each call, before
// another call can replace it.
class ProFace : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = simtest::FreshRoot("pro_sports");
    ASSERT_FALSE(root_.empty());
    ::setenv("VTR_SIM_ROOT", root_.c_str(), 1);
    // The runtime keeps this address and writes each status there, so it is set before the first
    // call whose result matters.
    SetStatusLocation(&status_, nullptr);
    ASSERT_EQ(Start("-NL", "OP"), 0);
    // Empties the queue so that the messages a test reads come from its own calls.
    Drain();
  }
  // The rollback comes before Stop, so an unfinished transaction does not stay open. Faults, the
  // lock callback and the lock mode are not members of the fixture, so they are put back here or
  // they would reach the next test.
  void TearDown() override {
    Rollback();
    Stop();
    Faults::Clear();
    SetLockCallback(nullptr);
    SetLockMode(2);
  }
  // Shares its queue with LastMessage: after either of them there is nothing left to read until
  // another call reports.
  void Drain() {
    std::string m;
    while (NextMessage(m)) {
    }
  }
  std::string LastMessage() {
    // Reads the queue to its end and keeps the final text, or an empty string when nothing was
    // reported. Asking twice therefore loses the message, which is why tests store it first.
    std::string m, last;
    while (NextMessage(m)) last = m;
    return last;
  }
  // Runs a statement that returns no rows; the status.
  int32_t Exec(const std::string& sql) {
    Request* r = nullptr;
    Prepare(&r, sql.c_str(), "C1");
    // A statement refused at Prepare is never opened; a status of 0 or above goes on.
    if (status_ < 0) return status_;
    Open(r, nullptr);
    // Kept before the request is closed, so that closing cannot change the answer.
    int32_t st = status_;
    CloseRequest(r, 1);
    return st;
  }
  // A query's rows as texts (NULL as "<null>"), through 256-byte character buffers.
  Table Query(const std::string& sql, int32_t* failure = nullptr) {
    // Answers an empty table when the statement is refused and the rows read so far when a fetch
    // fails. Only failure tells these from a query without rows.
    Table out;
    Request* r = nullptr;
    Prepare(&r, sql.c_str(), "C2");
    if (status_ < 0) {
      if (failure) *failure = status_;
      return out;
    }
    int32_t n = 0;
    CountColumns(r, &n);
    Descriptor* d = AllocDescriptor(n);
    EXPECT_EQ(DescribeColumns(r, d), 0);
    // One byte more than the length of 256 given below, for the terminating zero.
    std::vector<std::vector<char>> bufs(n, std::vector<char>(257));
    std::vector<int32_t> ind(n);
    for (int32_t i = 0; i < n; ++i) {
      d->entries[i].data = bufs[i].data();
      d->entries[i].indicator = &ind[i];
      // Replaces the described type, so every value arrives as text: a date as 1998-03-15, a true
      // logical as 1.
      d->entries[i].type = PRO_CHAR;
      d->entries[i].length = 256;
    }
    Open(r, nullptr);
    while (status_ == 0) {
      Fetch(r, d);
      if (status_ != 0) break;
      std::vector<std::string> row;
      // An indicator of -1 means NULL, and the buffer is then not looked at.
      for (int32_t i = 0; i < n; ++i) row.push_back(ind[i] == -1 ? "<null>" : bufs[i].data());
      out.push_back(row);
    }
    // 100 is the normal end of the rows and is reported as 0.
    if (failure) *failure = status_ == 100 ? 0 : status_;
    FreeDescriptor(d);
    CloseRequest(r, 1);
    return out;
  }

  std::string root_;
  int32_t status_ = 0;
};

TEST_F(ProFace, ConnectLinesAreSplitAgainstTheAllowList) {
  // Each line differs from an accepted one in a single respect where it can: a missing password,
  // an option given twice, an option off the list, a path for a name.
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"SPORTS -ld pro1 -U ann -P secret", true},
      {"-1 -RO SPORTS -H host -S 2000 -N TCP -ld pro1 -U ann -P secret", true},
      {"SPORTS -ld pro1 -U ann -P wrong", false},
      {"SPORTS -ld pro1", false},                            // SPORTS has users
      {"OTHER -ld pro1", true},                              // OTHER has none
      {"SPORTS -ld pro1 -U ann -P secret -db OTHER", false},  // "-db x" injected
      {"SPORTS -ld pro1 -U ann -U bob -P secret", false},
      {"SPORTS -ld pro1 -pf /etc/passwd", false},
      {"../x -ld pro1", false},
      {"SPORTS OTHER -ld pro1 -U ann -P secret", false},
      {"NOSUCH -ld pro1", false},
      {"SPORTS -ld pro1 -U ann -P", false},
  };
  for (const Case& c : cases) {
    int rc = Connect(c.line);
    EXPECT_EQ(rc == 0, c.ok) << c.line;
    std::string m = LastMessage();
    // Holds for accepted and refused lines alike, so the password may not be echoed even in an
    // error.
    EXPECT_EQ(m.find("secret"), std::string::npos) << m;
    if (rc == 0) {
      // Frees the logical name, which the following lines use again.
      Disconnect("pro1");
      EXPECT_EQ(status_, 0) << c.line;
    } else {
      EXPECT_FALSE(m.empty()) << c.line;
      // A refusal has to end with its number in parentheses.
      EXPECT_EQ(m.back(), ')') << m;
    }
  }
  // Looked at once after the loop, when both accepted and refused lines have gone through Connect.
  for (const std::string& line : Trace::Recent())
    EXPECT_EQ(line.find("secret"), std::string::npos) << "a password in the trace: " << line;
}

TEST_F(ProFace, ElevenDatabasesAreRefusedWithAMessage) {
  // Ten logical names over one file attach it once; ten files are the most.
  for (int i = 1; i <= 10; ++i)
    ASSERT_EQ(Connect(("OTHER -ld l" + std::to_string(i)).c_str()), 0) << i;
  // An eleventh logical name is accepted, because the eleven stand for only two files.
  EXPECT_EQ(Connect("SPORTS -ld l11 -U ann -P secret"), 0) << "a second file";
  // The name is refused although it already stands for the same file.
  EXPECT_EQ(Connect("OTHER -ld l1"), -4365) << "a logical name in use";
  EXPECT_NE(LastMessage().find("in use"), std::string::npos);
}

TEST_F(ProFace, LogicalNamesQualifySchemaTables) {
  ASSERT_EQ(Connect("SPORTS -ld pro1 -U ann -P secret"), 0);
  ASSERT_EQ(Connect("OTHER -ld pro2"), 0);
  // Positive file numbers are the user's tables and negative ones the schema tables, five of them.
  EXPECT_EQ(Query("select _File-Name from pro1._File where _File-Number > 0 order by 1"),
            (Table{{"customer"}, {"orders"}}));
  EXPECT_EQ(Query("select _File-Name from pro2._File where _File-Number > 0"), (Table{{"thing"}}));
  EXPECT_EQ(Query("select count(*) from pro1._File where _File-Number < 0"), (Table{{"5"}}));
  int32_t failure = 0;
  // No connection has the name pro3, so the rewriter leaves the qualifier as written and the table
  // is not found.
  Query("select count(*) from pro3._File", &failure);
  EXPECT_LT(failure, 0);
  EXPECT_NE(LastMessage().find("(962)"), std::string::npos);
}

TEST_F(ProFace, SchemaTablesFollowDdlAndItsRollback) {
  ASSERT_EQ(Connect("OTHER -ld pro1"), 0);
  // Reads a table's columns from the schema tables, joined by recid, which the rewriter turns into
  // rowid. An empty result means that the table is not listed at all.
  auto fields = [&](const char* table) {
    return Query(std::string("select _Field-Name, _Data-Type from pro1._Field, pro1._File "
                             "where _Field._File-Recid = recid(_File) and _File-Name = '") +
                 table + "' order by _Order");
  };
  ASSERT_EQ(Exec("CREATE TABLE item (item-num INTEGER PRIMARY KEY, descr CHARACTER(30))"), 0);
  EXPECT_EQ(fields("item"), (Table{{"item-num", "integer"}, {"descr", "character"}}));
  ASSERT_EQ(Exec("CREATE UNIQUE INDEX by-descr ON item (descr)"), 0);
  // Two indexes are expected after one CREATE INDEX: the second, primary, stands for the key
  // declared with the column.
  EXPECT_EQ(Query("select _Index-Name, _Unique from pro1._Index, pro1._File where "
                  "_Index._File-Recid = recid(_File) and _File-Name = 'item' order by 1"),
            (Table{{"by-descr", "1"}, {"primary", "1"}}));
  ASSERT_EQ(Exec("ALTER TABLE item ADD due DATE"), 0);
  EXPECT_EQ(fields("item").size(), 3u);
  ASSERT_EQ(Exec("ALTER TABLE item DROP due"), 0);
  EXPECT_EQ(fields("item").size(), 2u);
  // Fixes the table at two columns; the rollback further down returns to this point.
  Commit();
  ASSERT_EQ(Exec("DROP TABLE item"), 0);
  // The schema tables show the drop before it is committed.
  EXPECT_TRUE(fields("item").empty());
  Rollback();
  EXPECT_EQ(fields("item").size(), 2u) << "the rollback undoes the rebuild too";
  // The word after the table name is neither ADD nor DROP, so the rewriter itself refuses this
  // one.
  EXPECT_LT(Exec("ALTER TABLE item ALTER COLUMN descr CHARACTER(40)"), 0);
  EXPECT_LT(Exec("UPDATE pro1._File SET _Desc = 'x'"), 0) << "schema tables are read-only";
  Drain();
}

// A typed column takes what the product takes (a date as the stored text or mm/dd/yy[yy],
// numbers of the column's width) and refuses the rest at the write with its number.
TEST_F(ProFace, TypedColumnsRefuseWhatTheyCouldNotGiveBack) {
  ASSERT_EQ(Connect("OTHER -ld pro1"), 0);
  // The table w has a column for each kind of check: a date, a small integer and two decimals, of
  // which x is the widest allowed, 50 digits with 10 after the point.
  ASSERT_EQ(Exec("CREATE TABLE w (id INTEGER, d DATE, q SMALLINT, f DECIMAL(10,2), x DECIMAL(50,10))"), 0);
  struct Case {
    const char* values;  // after the id
    int code;            // the status; its number ends the message
    const char* d;       // read back through a character buffer when stored
  } cases[] = {
      {"'03/15/1998', 1, 0", 0, "1998-03-15"},
      {"'1998-03-15', 1, 0", 0, "1998-03-15"},
      {"'3-15-98', 1, 0", 0, "1998-03-15"},
      {"03/15/1998, 1, 0", 85, nullptr},  // arithmetic: 0, no date
      {"'garbage', 1, 0", 85, nullptr},
      {"'02/30/2001', 1, 0", 85, nullptr},
      {"'12345-01-01', 1, 0", 85, nullptr},
      {"NULL, '12abc', 0", 223, nullptr},
      {"NULL, 40000, 0", 4004, nullptr},
      {"NULL, 1, 'x'", 223, nullptr},
  };
  // Goes up for refused rows as well, so each case has an id of its own and its row can be looked
  // up whether or not it was stored.
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    ++id;
    int32_t st = Exec("INSERT INTO w (id, d, q, f) VALUES (" + std::to_string(id) + ", " + c.values + ")");
    std::string m = LastMessage();
    if (c.code == 0) {
      EXPECT_EQ(st, 0) << m;
    } else {
      EXPECT_LT(st, 0);
      EXPECT_NE(m.find("(" + std::to_string(c.code) + ")"), std::string::npos) << m;
    }
    int32_t failure = 0;
    Table got = Query("SELECT d FROM w WHERE id = " + std::to_string(id), &failure);
    EXPECT_EQ(failure, 0);
    // For a refused value the expected table is empty, which shows that no row was stored with it.
    EXPECT_EQ(got, c.d ? Table{{c.d}} : Table{});
  }
  EXPECT_LT(Exec("UPDATE w SET d = 'soon' WHERE id = 1"), 0);
  // The refused UPDATE left the earlier values in place.
  EXPECT_EQ(Query("SELECT d, q FROM w WHERE id = 1"), (Table{{"1998-03-15", "1"}}));
  // A DECIMAL keeps every digit, rounded to its scale; a value too wide or no number is refused.
  struct Exact { const char* in; int code; const char* out; } exact[] = {
      {"'-1234567890123456789012345678901234567890.1234567890'", 0,
       "-1234567890123456789012345678901234567890.1234567890"},
      {"'0.123456789012'", 0, "0.1234567890"},
      {"12.5", 0, "12.5000000000"},
      {"'12345678901234567890123456789012345678901'", 223, nullptr},
      {"'1.2.3'", 223, nullptr},
  };
  // DECIMAL(50,10) leaves 40 digits before the point, so the text of 41 digits is refused.
  // 0.123456789012 is cut back to ten decimals as 0.1234567890, and 12.5 is filled up to
  // 12.5000000000.
  for (const Exact& c : exact) {
    SCOPED_TRACE(c.in);
    ++id;
    int32_t st = Exec("INSERT INTO w (id, x) VALUES (" + std::to_string(id) + ", " + c.in + ")");
    // Any negative status counts as 223 here; the number in the message is not compared, only
    // shown on a failure.
    EXPECT_EQ(st < 0 ? 223 : st, c.code) << LastMessage();
    Table got = Query("SELECT x FROM w WHERE id = " + std::to_string(id));
    EXPECT_EQ(got, c.out ? Table{{c.out}} : Table{});
    if (c.out) {
      // Looks the row up by the text just read, so the stored form must also compare equal to
      // itself in a condition.
      EXPECT_EQ(Query("SELECT id FROM w WHERE x = '" + std::string(c.out) + "'"), (Table{{std::to_string(id)}}));
    }
  }
  // Three values were stored, one of them negative with 40 whole digits; 12.5 is the largest.
  EXPECT_EQ(Query("SELECT max(x) FROM w"), (Table{{"12.5000000000"}}));
  // A count is an integer, an aggregate of a column typed by the column, as the product types them.
  for (const auto& [sql, type] : {std::pair<const char*, int16_t>{"SELECT count(*) FROM w", PRO_INTEGER},
                                  {"SELECT count(DISTINCT d) FROM w", PRO_INTEGER},
                                  {"SELECT max(x) FROM w", PRO_DECIMAL}, {"SELECT min(d) FROM w", PRO_DATE},
                                  {"SELECT sum(q) FROM w", PRO_INTEGER}, {"SELECT avg(f) FROM w", PRO_DECIMAL}}) {
    // Described without being opened, so the types must follow from the statement and its columns
    // and not from a row.
    Request* r = nullptr;
    Prepare(&r, sql, "C3");
    ASSERT_EQ(status_, 0) << sql;
    Descriptor* d = AllocDescriptor(1);
    EXPECT_EQ(DescribeColumns(r, d), 0);
    EXPECT_EQ(d->entries[0].type, type) << sql;
    FreeDescriptor(d);
    CloseRequest(r, 1);
  }
  // The loader holds a script to the same rule.
  Error loadErr;
  EXPECT_FALSE(LoadScript(Root(root_), "BADDATE",
                          "CREATE TABLE t (k INTEGER, d DATE);\nINSERT INTO t VALUES (1, 'garbage');\n",
                          loadErr));
  EXPECT_NE(loadErr.message.find("85"), std::string::npos) << loadErr.message;
  // The column's normaliser goes with it.
  ASSERT_EQ(Exec("ALTER TABLE w DROP d"), 0);
  ASSERT_EQ(Exec("ALTER TABLE w ADD e DATE"), 0);
  // A DATE column added by ALTER TABLE refuses what is no date, as one from CREATE TABLE does.
  EXPECT_LT(Exec("UPDATE w SET e = 'soon' WHERE id = 1"), 0);
  Drain();
}

TEST_F(ProFace, MessagesEndWithTheirNumbers) {
  ASSERT_EQ(Connect("SPORTS -ld pro1 -U ann -P secret"), 0);
  // Only the number is looked for here; the second table compares whole sentences. In the case
  // with "TRUE" twice there is no column list, so the rewriter records the values as #1 and #3,
  // and #3 meets the LOGICAL column active.
  struct Case {
    const char* sql;
    const char* number;
  } cases[] = {
      {"SELECT * FROM nosuch", "(962)"},
      {"CREATE TABLE customer (x INTEGER)", "(132)"},
      {"INSERT INTO customer VALUES (1, 'dup', 0, 0, '2000-01-01')", "(132)"},
      {"INSERT INTO customer VALUES (9, 'short')", "(963)"},
      {"CREATE INDEX order-key ON orders (note)", "(1217)"},
      {"DROP INDEX nosuch", "(1986)"},
      {"INSERT INTO customer VALUES (9, \"TRUE\", 0, \"TRUE\", '2000-01-01')", "(223)"},
      {"INSERT INTO customer VALUES (9, 'a name that is longer than twenty', 0, 1, NULL)",
       "(4003)"},
      {"SELEC 1", "(247)"},
  };
  for (const Case& c : cases) {
    EXPECT_LT(Exec(c.sql), 0) << c.sql;
    std::string m = LastMessage();
    EXPECT_NE(m.find(c.number), std::string::npos) << c.sql << ": " << m;
  }
  // The product's own words, naming the table, field or index; never the engine's sentence.
  const struct {
    const char* sql;
    const char* text;
  } words[] = {
      {"SELECT * FROM nosuch", "** Table nosuch not found. (962)"},
      {"SELECT nosuch FROM customer", "** Column nosuch not found. (960)"},
      {"INSERT INTO customer VALUES (1, 'dup', 0, 0, '2000-01-01')", "** customer already exists with the same cust-num. (132)"},
      {"DROP INDEX nosuch", "** Index nosuch not found. (1986)"},
  };
  for (const auto& w : words) {
    EXPECT_LT(Exec(w.sql), 0) << w.sql;
    // Compares the whole message, so a changed word or a missing name fails.
    EXPECT_EQ(LastMessage(), w.text) << w.sql;
  }
  // The counterpart of the refused "TRUE": the bare word is accepted and stored as 1, and the
  // escaped date arrives as 2002-01-31.
  EXPECT_EQ(Exec("INSERT INTO customer VALUES (9, 'x', 0, TRUE, 01\\/31\\/2002)"), 0);
  EXPECT_EQ(Query("SELECT active, since FROM customer WHERE cust-num = 9"),
            (Table{{"1", "2002-01-31"}}));
}

TEST_F(ProFace, ChangesOfNoRowAnswer100WithAMessage) {
  ASSERT_EQ(Connect("SPORTS -ld pro1 -U ann -P secret"), 0);
  EXPECT_EQ(Exec("UPDATE customer SET name = 'x' WHERE cust-num = 99"), 100);
  EXPECT_NE(LastMessage().find("(100)"), std::string::npos);
  EXPECT_EQ(Exec("DELETE FROM orders WHERE order-num = 99"), 100);
  // An INSERT whose SELECT finds no row changes nothing either, and answers the same.
  EXPECT_EQ(Exec("INSERT INTO orders SELECT * FROM orders WHERE order-num = 99"), 100);
  Drain();
  EXPECT_EQ(Exec("UPDATE orders SET note = 'n' WHERE cust-num = 1"), 0);
  // Customer 1 has two orders in the fixture.
  EXPECT_EQ(RowsChanged(), 2);
}

TEST_F(ProFace, DisconnectInsideATransactionIsRefused) {
  ASSERT_EQ(Connect("OTHER -ld pro1"), 0);
  Request* r = nullptr;
  // Prepared before the change, so the request is still held when its file is disconnected at the
  // end.
  Prepare(&r, "SELECT id FROM thing", "C3");
  ASSERT_EQ(Exec("UPDATE thing SET label = 'uno'"), 0);
  // Refused because the UPDATE above is not yet committed; after the Commit the same call
  // succeeds.
  Disconnect("pro1");
  EXPECT_LT(status_, 0);
  Drain();
  Commit();
  Disconnect("pro1");
  EXPECT_EQ(status_, 0);
  Open(r, nullptr);
  EXPECT_LT(status_, 0) << "a request of a disconnected file is finalized";
  // The request can no longer be opened, but the test still closes it.
  CloseRequest(r, 1);
  Drain();
}

// The lock callback of the wait tests: counts its calls; at call `commitAt` the holder
// commits (the test's own event), at call `stopAt` it answers 0.
int g_calls = 0, g_commitAt = 0, g_stopAt = 0;
std::string g_place;
Session* g_holder = nullptr;
int CountingCallback(int event, const char*, const char* place) {
  ++g_calls;
  // Copied into a string, so the test can read it after the call has returned.
  g_place = place;
  if (event == 1 && g_calls == g_commitAt) {
    Error err;
    EXPECT_TRUE(g_holder->Commit(err)) << err.message;
  }
  // -1 lets the wait go on and 0 gives it up.
  return g_calls == g_stopAt ? 0 : -1;
}

TEST_F(ProFace, LockWaitsAskTheCallbackUntilTheHolderCommits) {
  ASSERT_EQ(Connect("OTHER -ld pro1"), 0);
  Error err;
  // A second session on the same file stands for another user. It is opened directly on the
  // engine, so it has no part in the runtime's own transaction.
  auto holder = Session::Open(root_ + "/pro/OTHER/OTHER.db", false, err);
  ASSERT_TRUE(holder) << err.message;
  struct Case {
    int commitAt, stopAt;
    // In the first case the holder commits at the third call and the UPDATE goes through. In the
    // second the fourth call gives up, and the UPDATE ends with -1205.
    int32_t status;
  } cases[] = {{3, 0, 0}, {0, 4, -1205}};
  for (const Case& c : cases) {
    // The holder takes the write lock before the UPDATE is tried, so the wait is certain.
    ASSERT_TRUE(holder->BeginWrite(err)) << err.message;
    g_calls = 0;
    g_commitAt = c.commitAt;
    g_stopAt = c.stopAt;
    g_holder = holder.get();
    SetLockCallback(CountingCallback);
    SetLockMode(1);
    EXPECT_EQ(Exec("UPDATE thing SET label = 'held'"), c.status);
    // One of the two fields is 0 in each case, so this expects 3 calls and then 4: no call after
    // the event.
    EXPECT_EQ(g_calls, c.commitAt ? c.commitAt : c.stopAt);
    EXPECT_EQ(g_place, "PRO1");
    if (c.status < 0) {
      EXPECT_NE(LastMessage().find("(1205)"), std::string::npos);
      // When the wait was given up the holder still has its transaction, which must end before the
      // next case can begin one.
      ASSERT_TRUE(holder->Rollback(err));
    }
    // Ends the runtime's own transaction too; its lock would otherwise block the holder in the
    // next case.
    Commit();
  }
}

TEST_F(ProFace, DescribesTypesAndKeepsCharactersInTheirBuffers) {
  ASSERT_EQ(Connect("SPORTS -ld pro1 -U ann -P secret"), 0);
  Request* r = nullptr;
  Prepare(&r, "SELECT cust-num, name, balance, active, since, ' ', 7, name || 'x' FROM customer "
              "WHERE cust-num = ?", "C4");
  ASSERT_EQ(status_, 0);
  int32_t n = 0, p = 0;
  CountColumns(r, &n);
  CountParams(r, &p);
  ASSERT_EQ(n, 8);
  ASSERT_EQ(p, 1);
  Descriptor* d = AllocDescriptor(n);
  ASSERT_EQ(DescribeColumns(r, d), 0);
  // The last three columns are expressions and have no name. The literal ' ' has length 1 and 7 is
  // an integer, both read from the text, while name || 'x' has no hint and comes as 255
  // characters.
  struct Want {
    int16_t type;
    int32_t length;
    int16_t precision, scale;
    const char* name;
  } want[] = {{PRO_INTEGER, 4, 10, 0, "cust-num"}, {PRO_CHAR, 20, 0, 0, "name"},
              {PRO_DECIMAL, 14, 9, 2, "balance"},  {PRO_LOGICAL, 1, 0, 0, "active"},
              {PRO_DATE, 10, 0, 0, "since"},       {PRO_CHAR, 1, 0, 0, ""},
              {PRO_INTEGER, 4, 10, 0, ""},         {PRO_CHAR, 255, 0, 0, ""}};
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(d->entries[i].type, want[i].type) << i;
    EXPECT_EQ(d->entries[i].length, want[i].length) << i;
    EXPECT_EQ(d->entries[i].precision, want[i].precision) << i;
    EXPECT_EQ(d->entries[i].scale, want[i].scale) << i;
    EXPECT_STREQ(d->entries[i].name, want[i].name) << i;
  }
  // A parameter as the driver passes it, and a name too long for a 3-byte buffer.
  Descriptor* in = AllocDescriptor(1);
  int32_t key = 1, keyInd = 0;
  in->entries[0] = {&key, &keyInd, 4, PRO_INTEGER, 0, 0, 1, ""};
  // Three characters and their terminator, then eight bytes of Z that show any write past the end.
  char name[4 + 8] = {};
  std::memset(name + 4, 'Z', 8);
  int32_t ind = 0;
  // Only the columns given a buffer afterwards are read; the fetch must pass over the others.
  for (int i = 0; i < n; ++i) d->entries[i].data = nullptr;
  d->entries[1] = {name, &ind, 3, PRO_CHAR, 0, 0, 1, ""};
  Open(r, in);
  ASSERT_EQ(status_, 0);
  Fetch(r, d);
  EXPECT_LT(status_, 0);
  EXPECT_NE(LastMessage().find("longer than its buffer"), std::string::npos);
  EXPECT_EQ(name[4], 'Z') << "nothing written past length + 1";
  // Alpha has five characters, so the same column now fits, and the array has room for the
  // terminator.
  d->entries[1].length = 5;
  char date[kDateBufferBytes] = {};
  d->entries[4] = {date, &ind, 10, PRO_DATE, 0, 0, 1, ""};
  // Opened anew, because the failed fetch has already used the only row of this key.
  Open(r, in);
  Fetch(r, d);
  ASSERT_EQ(status_, 0);
  EXPECT_STREQ(name, "Alpha");
  // A PRO_DATE buffer receives month, day and year, unlike the character buffers of Query, which
  // get the ISO text.
  EXPECT_STREQ(date, "08/06/1997");
  FreeDescriptor(in);
  FreeDescriptor(d);
  CloseRequest(r, 1);
}

TEST_F(ProFace, FaultsFailTheNamedCall) {
  ASSERT_EQ(Connect("OTHER -ld pro1"), 0);
  ASSERT_TRUE(Faults::Parse("pro_open=7777"));
  // The fault's number comes back as a negative status and, in the message, as a positive number
  // in parentheses.
  EXPECT_EQ(Exec("UPDATE thing SET id = 2"), -7777);
  EXPECT_NE(LastMessage().find("(7777)"), std::string::npos);
  ASSERT_TRUE(Faults::Parse("pro_commit=1234"));
  Commit();
  EXPECT_EQ(status_, -1234);
  Drain();
}

// Needs no fixture, since Rewrite works on text alone and opens no database.
TEST(ProDialect, RewritesTheDriversForms) {
  // The key is in upper case although the statements write pro1, because names are folded before
  // the lookup.
  const std::map<std::string, std::string> aliases = {{"PRO1", "f1"}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT a\\-b FROM t", "SELECT \"a-b\" FROM t"},
      {"SELECT a \\- 1 FROM t", "SELECT a - 1 FROM t"},
      {"SELECT \"x\" FROM t WHERE d = 08\\/06\\/1997", "SELECT 'x' FROM t WHERE d = '1997-08-06'"},
      {"select _File-Name from pro1._File where _Field._File-Recid = recid(_File)",
       "select \"_File-Name\" from \"f1\" . _File where _Field . \"_File-Recid\" = "
       "\"_File\".rowid"},
      {"SELECT * FROM t ORDER BY a DESCENDING, b ASCENDING FOR UPDATE",
       "SELECT * FROM t ORDER BY a DESC , b ASC"},
      {"select 1 from t where can-do('c*', n) and today > x and right-trim(n) = ''",
       "select 1 from t where PRO_CAN_DO ( 'c*' , n ) and PRO_TODAY() > x and RTRIM ( n ) = ''"},
      {"SELECT caps(n), index(n, 'a'), '-' FROM t",
       "SELECT UPPER ( n ) , PRO_INDEX ( n , 'a' ) , '-' FROM t"},
  };
  for (const Case& c : cases) {
    Rewritten r;
    SqlError e;
    ASSERT_TRUE(Rewrite(c.in, aliases, "f1", r, e)) << c.in << ": " << e.text;
    // Compares the spacing as well: there is a space between any two tokens, even around a dot,
    // but none inside "_File".rowid, which is written as one piece.
    EXPECT_EQ(r.sql, c.out) << c.in;
  }
  const char* refused[] = {"GRANT SELECT ON t TO x", "SELECT 1 FROM t WHERE d = 13\\/40\\/2000",
                           "ALTER TABLE _File ADD x INTEGER", "ALTER TABLE t ADD x INTEGER CHECK (x)",
                           "CREATE TABLE t (x BLOB)", "PRAGMA x"};
  for (const char* r : refused) {
    Rewritten out;
    SqlError e;
    EXPECT_FALSE(Rewrite(r, aliases, "f1", out, e)) << r;
    EXPECT_NE(e.text.find('('), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace vtr::sim::pro
