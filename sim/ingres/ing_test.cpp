// Tests of the OpenIngres runtime face on a copy of the demo database: connect names and
// flags, the singleton with host values, DESCRIBE into a short area, handlers that inquire
// from inside a failing call, COMMIT closing cursors and forgetting statements, long values
// in segments both ways, the date layouts, the padded catalogs and their LIKE ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/faults.h"
#include "engine/trace.h"
#include "ingres/ing.h"
#include "ingres/ing_admin.h"
#include "ingres/ing_sql.h"
#include "testing/fixture.h"

namespace vtr::sim::ing {
namespace {

// The one SQLCA all the tests share. It is handed to IIsqInit before a statement; the later calls
// take no SQLCA argument, yet their outcome is read here, so a code has to be checked or saved
// before the next IIsqInit.
IISQLCA ca;

int32_t Code() { return ca.sqlcode; }

// Each test runs on its own fresh root with the face's state reset before and after. Connect, Exec
// and Query wrap the call sequences; they leave the outcome in ca and assert nothing, so a test
// checks Code() itself.
class IngFace : public ::testing::Test {
 protected:
  // The environment variable and the fault table belong to the process, so what an earlier test
  // set would carry over if they were not cleared here. An empty root is a fatal failure, which
  // makes gtest skip the test body but still run TearDown.
  void SetUp() override {
    ResetForTests();
    Faults::Clear();
    unsetenv("II_DATE_FORMAT");
    root_ = simtest::FreshRoot("ing_demo");
    ASSERT_FALSE(root_.empty());
    SetRootForTests(root_);
  }
  void TearDown() override {
    ResetForTests();
    SetRootForTests("");
    unsetenv("II_DATE_FORMAT");
  }
  // The flags go over as a count and a pointer; the default is a count of 0. A refused connect is
  // not a failure here, since some tests expect one.
  void Connect(const char* db = "demo", std::vector<const char*> flags = {}) {
    IIsqInit(&ca);
    IIsqConnect(db, static_cast<int32_t>(flags.size()), flags.data());
  }
  // Runs a text without parameters. IIsyncup closes the sequence, and callers read Code() only
  // after it.
  void Exec(const std::string& sql) {
    IIsqInit(&ca);
    IIsqExImmed(sql.c_str());
    IIsyncup();
  }
  // A query's rows as texts through a cursor over the text, every column fetched as a string.
  std::vector<std::vector<std::string>> Query(const std::string& sql, int cols) {
    // The cursor takes its text in three steps: IIcsOpen names it, IIwritio sends the SQL and
    // IIcsQuery runs it. The name "q" is reused by each call, which is why the cursor is closed at
    // the end.
    IIsqInit(&ca);
    IIcsOpen("q", nullptr);
    IIwritio(0, nullptr, 0, 0, sql.c_str());
    IIcsQuery("q");
    std::vector<std::vector<std::string>> out;
    // A refused query returns no rows, just as an empty result does. Tests that must tell the two
    // apart look at Code() or expect a definite row.
    if (Code() < 0) return out;
    // An IISQLDA ends in a run of entries whose number varies, so its memory is a byte buffer
    // sized for cols entries rather than a plain object.
    std::vector<char> area(ING_SQLDA_SIZE(cols));
    auto* da = reinterpret_cast<IISQLDA*>(area.data());
    // sqln is the number of entries there is room for, sqld the number in use; here both are the
    // column count.
    da->sqln = da->sqld = static_cast<int16_t>(cols);
    std::vector<std::vector<char>> bufs(static_cast<size_t>(cols), std::vector<char>(300));
    std::vector<int16_t> inds(static_cast<size_t>(cols));
    for (int i = 0; i < cols; ++i) {
      // The negative type marks the entry as nullable, so its indicator is filled. The entry
      // points into bufs and inds, which must not be resized while the area is in use.
      da->sqlvar[i] = {static_cast<int16_t>(-ING_STRING), 300, bufs[i].data(), &inds[i], {}};
    }
    // IIcsRetrieve answers 1 for each row and something else at the end. Within a row the values
    // are taken with IIcsDaGet before IIcsERetrieve finishes it.
    while (IIcsRetrieve("q") == 1) {
      IIcsDaGet(da);
      IIcsERetrieve();
      std::vector<std::string> row;
      // An indicator of -1 means NULL, and then the buffer is not read: it may still hold the
      // previous row's text.
      for (int i = 0; i < cols; ++i) row.push_back(inds[i] == -1 ? "<null>" : bufs[i].data());
      out.push_back(row);
    }
    IIcsClose("q");
    return out;
  }
  std::string root_;
};

// Accepted names differ in case or carry a node prefix; path-like, empty and unknown names answer
// one code, and refused flags another.
TEST_F(IngFace, DatabaseNamesAndConnectFlags) {
  struct Case {
    const char* db;
    std::vector<const char*> flags;
    int32_t code;
  } cases[] = {
      {"demo", {}, 0},
      {"DEMO", {"-l", "", "+w"}, 0},  // an empty word between two blanks is no flag
      {"here::demo", {}, 0},
      {"../x", {}, ING_E_NO_DATABASE},
      {"a/b", {}, ING_E_NO_DATABASE},
      {"", {}, ING_E_NO_DATABASE},
      {"nosuch", {}, ING_E_NO_DATABASE},  // never created
      {"demo", {"-uroot"}, ING_E_FLAG},
      {"demo", {"-Radmin"}, ING_E_FLAG},
      {"demo", {"-f/etc/passwd"}, ING_E_FLAG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db + std::string(c.flags.empty() ? "" : c.flags[0]));
    Connect(c.db, c.flags);
    EXPECT_EQ(Code(), c.code) << ca.sqlerrm;
    // Only a successful connect is undone, so each case starts without a session left by the one
    // before.
    if (c.code == 0) {
      IIsqInit(&ca);
      IIsqDisconnect();
      EXPECT_EQ(Code(), 0);
    }
  }
  // The refused "nosuch" must not leave a file behind, as opening a missing SQLite database by
  // default would. The path has the name in upper case.
  EXPECT_FALSE(IsRegularFile(root_ + "/ing/NOSUCH.db"));
}

TEST_F(IngFace, SingletonWithHostValuesNeverSplicesThem) {
  Connect();
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  // The name travels as a value: its quote cannot end the literal.
  const char* evil = "x' OR '1'='1";
  // Starts at -1 so that a fetch which never stores anything cannot pass for the expected count of
  // 0.
  int32_t n = -1;
  IIsqInit(&ca);
  IIsqMods(1);
  IIwritio(0, nullptr, 0, 0, "select count(*) from parts where name =");
  // The type ING_STRING makes this piece a host value, where type 0 above is statement text.
  // Spliced between quotes it would read name = 'x' OR '1'='1', which holds for each row, and the
  // count would be 3 instead of 0.
  IIwritio(1, nullptr, ING_STRING, 0, evil);
  // The singleton's order of calls: IIretinit runs the statement, IInextget steps to the row,
  // IIgetdomio takes one column per call in select order, and IIsqFlush ends it.
  ASSERT_EQ(IIretinit(), 1) << ca.sqlerrm;
  ASSERT_EQ(IInextget(), 1);
  IIgetdomio(nullptr, 1, ING_INT, 4, &n);
  IIsqFlush();
  EXPECT_EQ(n, 0);
  // dbmsinfo into 49-byte buffers: at most 48 characters and a NUL.
  char db[49], user[49];
  IIsqInit(&ca);
  IIsqMods(1);
  IIwritio(0, nullptr, 0, 0, "select dbmsinfo('database'), dbmsinfo('username')");
  ASSERT_EQ(IIretinit(), 1);
  ASSERT_EQ(IInextget(), 1);
  IIgetdomio(nullptr, 1, ING_STRING, sizeof db, db);
  IIgetdomio(nullptr, 1, ING_STRING, sizeof user, user);
  IIsqFlush();
  EXPECT_STREQ(db, "demo");
  EXPECT_EQ(std::string(user), AgentUser());
}

TEST_F(IngFace, DescribeFillsAtMostSqlnEntries) {
  Connect();
  IIsqInit(&ca);
  IIsqPrepare("s1", "select id, code, name, made, price, id, code, name from parts");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  // An area of 5 entries in a buffer of 8, the rest a canary.
  std::vector<unsigned char> area(ING_SQLDA_SIZE(8), 0xAB);
  auto* da = reinterpret_cast<IISQLDA*>(area.data());
  // The area claims 5 entries although the buffer holds 8, so a describe that writes all eight
  // columns lands in the 0xAB bytes and is seen, without running past the vector.
  da->sqln = 5;
  IIsqDescribe("s1", da);
  EXPECT_EQ(Code(), 0);
  // sqld is the full number of columns even though only five entries were filled; a client
  // compares it with sqln to learn that its area was too short.
  EXPECT_EQ(da->sqld, 8);
  for (size_t i = ING_SQLDA_SIZE(5); i < area.size(); ++i) ASSERT_EQ(area[i], 0xAB) << i;
  EXPECT_EQ(da->sqlvar[0].sqltype, ING_INT);  // NOT NULL
  EXPECT_EQ(da->sqlvar[0].sqllen, 4);
  EXPECT_EQ(da->sqlvar[1].sqltype, ING_CHAR);
  EXPECT_EQ(da->sqlvar[1].sqllen, 8);
  // A negative type means the column may be NULL. id and code come back positive, the other three
  // negative.
  EXPECT_EQ(da->sqlvar[2].sqltype, -ING_VARCHAR);
  EXPECT_EQ(da->sqlvar[3].sqltype, -ING_DATE);
  EXPECT_EQ(da->sqlvar[4].sqltype, -ING_MONEY);
  EXPECT_EQ(std::string(da->sqlvar[2].sqlname.sqlnamec, da->sqlvar[2].sqlname.sqlnamel), "name");
  // Size and offset are pinned because clients lay out this memory themselves; a changed field or
  // padding would shift each entry after it.
  EXPECT_EQ(sizeof(IISQLVAR), 64u);
  EXPECT_EQ(offsetof(IISQLDA, sqlvar), 16u);
  // Aggregates have the product's types: MIN and MAX the column's, COUNT and the SUM of an
  // integer an INTEGER, the SUM of a MONEY a MONEY, AVG a FLOAT; never a text.
  Exec("create table agg (i integer, n decimal(8,2), f float)");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  // A DECIMAL's length packs precision * 256 + scale. SUM(n) of a DECIMAL(8,2) widens to precision
  // 31, giving 31 * 256 + 2 = 7938, while MAX(n) keeps the column's own 8 * 256 + 2 = 2050.
  const struct {
    const char* sql;
    std::vector<std::pair<int16_t, int16_t>> types;  // type, length (0: not checked)
  } queries[] = {
      {"select min(made), max(p.price), count(*), sum(id), sum(price), avg(id) from parts p",
       {{-ING_DATE, 0}, {-ING_MONEY, 0}, {-ING_INT, 4}, {-ING_INT, 4}, {-ING_MONEY, 0}, {-ING_FLOAT, 8}}},
      {"select sum(n), max(n), sum(f) from agg",
       {{-ING_DECIMAL, 31 * 256 + 2}, {-ING_DECIMAL, 8 * 256 + 2}, {-ING_FLOAT, 8}}},
  };
  for (const auto& q : queries) {
    IIsqInit(&ca);
    IIsqPrepare("s2", q.sql);
    ASSERT_EQ(Code(), 0) << ca.sqlerrm;
    // The same area is used again with sqln set to the number of expected types, 6 and then 3. A
    // longer list than 8 would need a larger buffer above.
    da->sqln = static_cast<int16_t>(q.types.size());
    IIsqDescribe("s2", da);
    ASSERT_EQ(da->sqld, da->sqln) << q.sql;
    for (size_t i = 0; i < q.types.size(); ++i) {
      EXPECT_EQ(da->sqlvar[i].sqltype, q.types[i].first) << q.sql << " " << i;
      if (q.types[i].second != 0) {
        EXPECT_EQ(da->sqlvar[i].sqllen, q.types[i].second) << q.sql << " " << i;
      }
    }
  }
}

// The handler takes no argument, so what it learns is passed to the test through these globals.
char g_inquired[600];
int32_t g_inquiredNo = 0;
// Runs while the failing call is still under way, so the text and number of the error must already
// be set when the handler is called, and inquiring must not disturb them.
int OnError() {
  IILQisInqSqlio(nullptr, 1, ING_STRING, sizeof g_inquired, g_inquired, ING_INQ_ERRORTEXT);
  IILQisInqSqlio(nullptr, 1, ING_INT, 4, &g_inquiredNo, ING_INQ_ERRORNO);
  return 0;
}

TEST_F(IngFace, TheErrorHandlerInquiresFromInsideTheFailingCall) {
  Connect();
  IILQshSetHandler(1, OnError);
  // Emptied first, so that a text found afterwards can only come from the handler.
  g_inquired[0] = '\0';
  IIsqInit(&ca);
  IIsqPrepare("s", "select * from nosuch");
  EXPECT_EQ(Code(), ING_E_NO_TABLE);
  EXPECT_EQ(g_inquiredNo, ING_E_NO_TABLE);
  EXPECT_NE(std::string(g_inquired).find("nosuch"), std::string::npos) << g_inquired;
  IIsqInit(&ca);
  IIsqPrepare("s", "select nope from parts");
  EXPECT_EQ(Code(), ING_E_NO_COLUMN);
  EXPECT_EQ(g_inquiredNo, ING_E_NO_COLUMN);
}

TEST_F(IngFace, CommitClosesCursorsAndForgetsStatements) {
  Connect();
  IIsqInit(&ca);
  // Prepared before the COMMIT and executed after it, to show that the statement is gone. Its one
  // marker is filled from the area further down.
  IIsqPrepare("ins", "insert into parts (id, code) values (?, 'P9')");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  IIsqInit(&ca);
  IIcsOpen("c", nullptr);
  IIwritio(0, nullptr, 0, 0, "select id from parts for readonly ");
  IIcsQuery("c");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  ASSERT_EQ(IIcsRetrieve("c"), 1);
  IIcsERetrieve();
  // Cleared just before the COMMIT, so that a "COMMIT sent" line found later belongs to this one
  // and not to earlier work.
  Trace::ClearRecent();
  Exec("COMMIT");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  IIsqInit(&ca);
  // A result of 0 alone would also fit a cursor that has run out of rows; the code checked next
  // tells a closed cursor from an exhausted one.
  EXPECT_EQ(IIcsRetrieve("c"), 0);
  EXPECT_EQ(Code(), ING_E_NO_CURSOR);
  int32_t id = 9;
  char area[ING_SQLDA_SIZE(1)];
  auto* da = reinterpret_cast<IISQLDA*>(area);
  da->sqln = da->sqld = 1;
  da->sqlvar[0] = {ING_INT, 4, &id, nullptr, {}};
  IIsqInit(&ca);
  // A prepared statement with parameters goes in three steps: IIsqExStmt names it, IIsqDaIn gives
  // the values and IIsyncup completes it. The result is checked after the last.
  IIsqExStmt("ins");
  IIsqDaIn(da);
  IIsyncup();
  EXPECT_EQ(Code(), ING_E_NOT_PREPARED);
  bool sent = false;
  for (const auto& l : Trace::Recent()) sent = sent || l == "COMMIT sent";
  EXPECT_TRUE(sent);
}

// The long value written in segments: 16000, 16000, 8000 and an empty last one.
struct PutState {
  // Borrowed, not owned: the string has to live until the insert has finished calling the handler.
  const std::string* value;
  std::vector<int32_t> segments;
};
// Called by the face while the insert runs. It cuts the value into pieces of at most 16000 bytes,
// so 40000 bytes go as 16000, 16000 and 8000, and records each length for the test.
int PutHandler(void* arg) {
  auto* st = static_cast<PutState*>(arg);
  size_t at = 0;
  while (at < st->value->size()) {
    auto n = static_cast<int32_t>(std::min<size_t>(16000, st->value->size() - at));
    IILQlpd_LoPutData(3, ING_STRING, 0, st->value->data() + at, n, 0);
    st->segments.push_back(n);
    at += static_cast<size_t>(n);
  }
  // The last argument, 1, ends the value. Sending it with an empty segment means the loop need not
  // know which piece is the last, and an empty value takes the same path.
  IILQlpd_LoPutData(3, ING_STRING, 0, "", 0, 1);
  st->segments.push_back(0);
  return 0;
}
struct GetState {
  std::string value;
  std::vector<int32_t> segments;
  bool overrun = false;
};
// Asks for at most 15999 bytes a time until the end flag is set, collecting the pieces and
// checking that each call stays within the bytes it was given.
int GetHandler(void* arg) {
  auto* st = static_cast<GetState*>(arg);
  std::vector<char> seg(16001, '#');
  int32_t end = 0;
  while (!end) {
    int32_t n = 0;
    IILQlgd_LoGetData(3, ING_STRING, 0, seg.data(), 15999, &n, &end);
    // Leaves the loop on an error, where the end flag might never be set and the loop would not
    // stop.
    if (IIsqlca()->sqlcode < 0 || n < 0) break;
    // A full segment puts its NUL at index 15999, so the '#' at index 16000 must survive. A
    // shorter segment must have its NUL right after its n bytes.
    st->overrun = st->overrun || seg[15999 + 1] != '#' || seg[static_cast<size_t>(n)] != '\0';
    st->value.append(seg.data(), static_cast<size_t>(n));
    st->segments.push_back(n);
  }
  return 0;
}

// Inserts a row of docs, its body given in segments by put's handler.
void InsertDoc(int32_t id, PutState& put) {
  // The second parameter's data pointer leads to this handler block instead of to a value. Block,
  // id and area are locals, which works because IIsyncup completes the statement before the
  // function returns.
  IISQLHDLR h{&put, PutHandler};
  char area[ING_SQLDA_SIZE(2)];
  auto* da = reinterpret_cast<IISQLDA*>(area);
  da->sqln = da->sqld = 2;
  da->sqlvar[0] = {ING_INT, 4, &id, nullptr, {}};
  da->sqlvar[1] = {ING_HDLR, 0, &h, nullptr, {}};
  IIsqInit(&ca);
  IIsqPrepare("ins", "insert into docs values (?, ?)");
  IIsqExStmt("ins");
  IIsqDaIn(da);
  IIsyncup();
}

TEST_F(IngFace, LongValuesTravelInSegments) {
  Connect();
  std::string value(40000, 'a');
  // The letters repeat every 26 bytes, which does not divide 16000 (the remainder is 10), so a
  // lost or repeated segment shifts the letters and the comparison fails.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
  PutState put{&value, {}};
  InsertDoc(7, put);
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  EXPECT_EQ(put.segments, (std::vector<int32_t>{16000, 16000, 8000, 0}));
  // Read back both: the 40000 bytes just written and the fixture's 70000.
  for (int32_t want : {7, 1}) {
    GetState get;
    IISQLHDLR gh{&get, GetHandler};
    int16_t ind = 0;
    char out[ING_SQLDA_SIZE(1)];
    auto* od = reinterpret_cast<IISQLDA*>(out);
    od->sqln = od->sqld = 1;
    // On the way out the entry is the nullable handler type: IIcsDaGet calls GetHandler, which
    // pulls the value itself, so no buffer length is given.
    od->sqlvar[0] = {-ING_HDLR, 0, &gh, &ind, {}};
    IIsqInit(&ca);
    IIcsOpen("c", nullptr);
    IIwritio(0, nullptr, 0, 0, "select body from docs where id = ");
    IIwritio(1, nullptr, ING_INT, 4, &want);
    IIcsQuery("c");
    ASSERT_EQ(IIcsRetrieve("c"), 1) << ca.sqlerrm;
    IIcsDaGet(od);
    IIcsClose("c");
    EXPECT_FALSE(get.overrun);
    if (want == 7) {
      EXPECT_EQ(get.value, value);
      // 40000 = 15999 + 15999 + 8002. Unlike the writing side, the end flag comes with the last
      // piece of data, with no empty segment after it.
      EXPECT_EQ(get.segments, (std::vector<int32_t>{15999, 15999, 8002}));
    } else {
      EXPECT_EQ(get.value, std::string(70000, 'x'));
      // 70000 bytes take four full segments (63996) and one of 6004.
      EXPECT_EQ(get.segments.size(), 5u);
    }
  }
}

TEST_F(IngFace, ALongValuePastTheBoundFailsTheStatement) {
  Connect();
  // One byte over the bound, the smallest value that must be refused.
  std::string big(ING_LONG_MAX + 1, 'z');
  PutState put{&big, {}};
  InsertDoc(8, put);
  EXPECT_EQ(Code(), ING_E_LONG);
  // The refusal has to undo the whole insert; a row with a cut or empty body would be counted
  // here.
  EXPECT_EQ(Query("select count(*) from docs where id = 8", 1)[0][0], "0");
}

TEST_F(IngFace, DateLayoutsOfTheSetting) {
  Connect();
  struct Case {
    const char* setting;  // null: unset
    const char* dated;    // id 2, a time of day
    const char* plain;    // id 1, a date alone
  } cases[] = {
      {nullptr, "31-dec-2005 23:59:58", "04-mar-1997"},
      {"MULTINATIONAL", "31/12/05 23:59:58", "04/03/97"},
      {"MULTINATIONAL4", "31/12/2005 23:59:58", "04/03/1997"},
      {"GERMAN", "31.12.2005 23:59:58", "04.03.1997"},
      {"YMD", "2005-12-31 23:59:58", "1997-03-04"},
      {"ISO", "051231 23:59:58", "970304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "US");
    // Changed after the connect and between queries, so the face must read the setting anew rather
    // than keep the one it saw when the session began.
    if (c.setting) setenv("II_DATE_FORMAT", c.setting, 1); else unsetenv("II_DATE_FORMAT");
    char buf[26];
    int16_t ind = 0;
    IIsqInit(&ca);
    IIcsOpen("d", nullptr);
    IIwritio(0, nullptr, 0, 0, "select made from parts order by id");
    IIcsQuery("d");
    std::vector<std::string> got;
    while (IIcsRetrieve("d") == 1) {
      // The fetch asks for 25 characters of fixed-length text, so the test sets the terminator in
      // the 26th byte itself.
      buf[25] = '\0';
      ASSERT_EQ(IIcsGetio(&ind, -ING_CHAR, 25, buf), 1);
      IIcsERetrieve();
      got.push_back(ind == -1 ? "<null>" : buf);
    }
    IIcsClose("d");
    std::string plain = c.plain, dated = c.dated;
    // A fetched date fills its 25 characters with blanks, so the expected texts are padded to the
    // same width.
    plain.resize(25, ' ');
    dated.resize(25, ' ');
    // Rows come in id order: the plain date, then the one with a time, then the NULL.
    EXPECT_EQ(got, (std::vector<std::string>{plain, dated, "<null>"}));
  }
  // The driver's literal and parameter form meets a DATE as a date.
  Exec("update parts set made = '2001_02_03 04:05:06' where id = 3");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  setenv("II_DATE_FORMAT", "YMD", 1);
  EXPECT_EQ(Query("select made from parts where made = date('2001_02_03 04:05:06')", 1),
            (std::vector<std::vector<std::string>>{{"2001-02-03 04:05:06      "}}));
}

// A DATE column takes the setting's own forms and the ones every setting reads, an INTEGER
// column numbers of its width; anything else is refused at the write and nothing is stored.
TEST_F(IngFace, TypedColumnsTakeWhatTheProductTakes) {
  Connect();
  Exec("create table w (id integer not null, d date, q integer2, f float, t varchar(5))");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  struct Case {
    const char* setting;  // null: unset (US)
    const char* values;   // the row after the id
    const char* stored;   // read back under YMD as d, q; null: refused
  } cases[] = {
      {nullptr, "'15-mar-1998', 1, 0", "1998-03-15"},
      {nullptr, "'03/15/1998', 1, 0", "1998-03-15"},
      {nullptr, "'03/15/98 10:20:30', 1, 0", "1998-03-15 10:20:30"},
      {"GERMAN", "'29.02.2024', 1, 0", "2024-02-29"},
      {"GERMAN", "'15-MAR-1998', 1, 0", "1998-03-15"},
      {"MULTINATIONAL", "'15/03/1998', 1, 0", "1998-03-15"},
      {"ISO", "'980315', 1, 0", "1998-03-15"},
      {nullptr, "'', 1, 0", ""},
      {nullptr, "'garbage', 1, 0", nullptr},
      {nullptr, "'2001-13-40', 1, 0", nullptr},
      {nullptr, "'12345-01-01', 1, 0", nullptr},
      {"GERMAN", "'03/15/1998', 1, 0", nullptr},
      {nullptr, "'29.02.2023', 1, 0", nullptr},
      {nullptr, "17, 1, 0", nullptr},
      {nullptr, "null, '12abc', 0", nullptr},
      {nullptr, "null, 40000, 0", nullptr},
      {nullptr, "null, 1, 'x'", nullptr},
      {nullptr, "null, '12', 0", "<null>|12"},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values);
    if (c.setting) setenv("II_DATE_FORMAT", c.setting, 1); else unsetenv("II_DATE_FORMAT");
    // Each case has an id of its own, so the read-back sees just its row, and a refused case must
    // show none.
    ++id;
    Exec("insert into w (id, d, q, f) values (" + std::to_string(id) + ", " + c.values + ")");
    // Saved at once, because Query below initialises the same SQLCA and would overwrite the
    // insert's code.
    int32_t written = Code();
    // The write used the case's layout; reading back under one fixed layout lets each expected
    // date be written the same way.
    setenv("II_DATE_FORMAT", "YMD", 1);
    auto rows = Query("select trim(char(d)), q from w where id = " + std::to_string(id), 2);
    if (c.stored == nullptr) {
      EXPECT_LT(written, 0);
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << ca.sqlerrm;
    std::string want = c.stored;
    // A case that gives only a date expects q to be 1, so "1998-03-15" stands for "1998-03-15|1".
    // An empty date becomes "|1", which keeps it apart from NULL.
    if (want.find('|') == std::string::npos) want += "|1";
    EXPECT_EQ(rows[0][0] + "|" + rows[0][1], want);
  }
  // A text longer than its column is refused, never cut.
  Exec("insert into w (id, t) values (90, 'abcde')");
  EXPECT_EQ(Code(), 0) << ca.sqlerrm;
  Exec("insert into w (id, t) values (91, 'abcdef')");
  EXPECT_EQ(Code(), ING_E_LENGTH);
  EXPECT_EQ(Query("select count(*) from w where id = 91", 1), (std::vector<std::vector<std::string>>{{"0"}}));
  // A DECIMAL keeps all its digits, rounded to its scale, and compares as a number; a value too
  // wide for it or no number is refused.
  using Rows = std::vector<std::vector<std::string>>;
  // Precision 31 with scale 2 leaves 29 digits before the point: the first case fills them all,
  // and the 30-digit case is out of range.
  Exec("create table x (id integer not null, n decimal(31,2))");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  struct Exact { const char* in; int32_t code; const char* out; } exact[] = {
      {"'-12345678901234567890123456789.12'", 0, "-12345678901234567890123456789.12"},
      {"12.345", 0, "12.35"},
      {"'1e3'", 0, "1000.00"},
      {"'123456789012345678901234567890'", ING_E_RANGE, nullptr},
      {"'12abc'", ING_E_CONVERT, nullptr},
  };
  for (const Exact& c : exact) {
    SCOPED_TRACE(c.in);
    Exec("insert into x values (" + std::to_string(++id) + ", " + c.in + ")");
    EXPECT_EQ(Code(), c.code) << ca.sqlerrm;
    EXPECT_EQ(Query("select n from x where id = " + std::to_string(id), 1), c.out ? Rows{{c.out}} : Rows{});
  }
  // Of the five cases the third, 1000.00, has id - 2. Compared as text "1000.00" sorts before
  // "999" and would be missed, so finding it proves a numeric comparison.
  EXPECT_EQ(Query("select id from x where n > 999 order by n", 1), (Rows{{std::to_string(id - 2)}}));
  Exec("create table y (n decimal(32,2))");
  EXPECT_LT(Code(), 0);
  // An update is held to the same rule.
  unsetenv("II_DATE_FORMAT");
  Exec("update w set d = 'garbage' where id = 1");
  EXPECT_EQ(Code(), ING_E_DATE);
  setenv("II_DATE_FORMAT", "YMD", 1);
  EXPECT_EQ(Query("select trim(char(d)) from w where id = 1", 1),
            (std::vector<std::vector<std::string>>{{"1998-03-15"}}));
}

// Refusals in the product's words, naming the table and key the product names; never the
// engine's sentences.
TEST_F(IngFace, RefusalsNameTheirTableInTheProductsWords) {
  Connect();
  Exec("create table u (id integer not null, n integer)");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  Exec("create unique index u_id on u (id)");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  Exec("insert into u values (1, 1)");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  // The duplicate must name the table and its key column, not the index u_id. The four refused
  // CREATE TABLEs can share the name odd because none of them creates it.
  const struct {
    const char* sql;
    int32_t code;
    const char* text;
  } cases[] = {
      {"insert into u values (1, 2)", ING_E_DUPLICATE,
       "E_VT30200 Duplicate key on INSERT or UPDATE into table 'u' (id)."},
      {"select n from nosuchtab", ING_E_NO_TABLE, "E_VT30100 Table or view 'nosuchtab' not found. Check the name."},
      {"select from u", ING_E_SYNTAX, "E_VT30130 line 1, Syntax error on 'from'."},
      {"create table odd (x foobar)", ING_E_DATATYPE,
       "E_VT30140 CREATE TABLE: 'foobar' is not a valid datatype for column 'x'."},
      {"create table odd (x wibble(3))", ING_E_DATATYPE,
       "E_VT30140 CREATE TABLE: 'wibble' is not a valid datatype for column 'x'."},
      {"create table odd (x time)", ING_E_DATATYPE,
       "E_VT30140 CREATE TABLE: 'time' is not a valid datatype for column 'x'."},
      {"create table odd (x timestamp)", ING_E_DATATYPE,
       "E_VT30140 CREATE TABLE: 'timestamp' is not a valid datatype for column 'x'."},
  };
  for (const auto& c : cases) {
    Exec(c.sql);
    EXPECT_EQ(Code(), c.code) << c.sql;
    // The SQLCA holds the text cut to its field.
    const std::string text(c.text);
    // sqlerrm has a fixed size with its last byte kept for the NUL, so a longer message is
    // compared by its beginning only.
    EXPECT_EQ(std::string(ca.sqlerrm), text.substr(0, std::min(text.size(), sizeof ca.sqlerrm - 1))) << c.sql;
  }
}

// A text fetched into a host variable too short for it is cut to it, and its indicator says
// how long it was (an expression is described as VARCHAR(2000) whatever its length).
TEST_F(IngFace, ATextCutToItsHostVariableSetsItsWholeLength) {
  Connect();
  // 400 letters and one more make 401 characters, far over the 100 declared below; the second
  // column fits and serves as the contrast.
  const std::string sql = "select '" + std::string(400, 'a') + "' || 'b', 'short'";
  for (int16_t type : {-ING_STRING, -ING_CHAR, -ING_VARCHAR}) {
    SCOPED_TRACE(type);
    IIsqInit(&ca);
    IIcsOpen("q", nullptr);
    IIwritio(0, nullptr, 0, 0, sql.c_str());
    IIcsQuery("q");
    ASSERT_EQ(Code(), 0) << ca.sqlerrm;
    std::vector<char> area(ING_SQLDA_SIZE(2));
    auto* da = reinterpret_cast<IISQLDA*>(area.data());
    da->sqln = da->sqld = 2;
    char a[120] = {}, b[120] = {};
    int16_t ia = 0, ib = 0;
    da->sqlvar[0] = {type, 100, a, &ia, {}};
    da->sqlvar[1] = {type, 100, b, &ib, {}};
    ASSERT_EQ(IIcsRetrieve("q"), 1);
    IIcsDaGet(da);
    IIcsERetrieve();
    // The indicator carries the length before the cut, 401, while 0 says that the value is whole
    // and not NULL.
    EXPECT_EQ(ia, 401);
    EXPECT_EQ(ib, 0);
    IIcsClose("q");
  }
}

TEST_F(IngFace, PaddedCatalogsAndTheirLikeRanges) {
  Connect();
  // The padded names match the '\[ \]%' form, case-sensitively, and "=" ignores the padding.
  EXPECT_EQ(Query("select trim(table_name) from iitables where table_name like 'T\\[ \\]%' "
                  "escape '\\' order by 1",
                  1),
            (std::vector<std::vector<std::string>>{}));
  EXPECT_EQ(Query("select trim(table_name) from iitables where table_name like 'tx\\[ \\]%' "
                  "escape '\\'", 1),
            (std::vector<std::vector<std::string>>{{"tx"}}));
  // Brackets without the escape are plain characters, so this finds the table really named T[x]
  // and not a range of one letter.
  EXPECT_EQ(Query("select trim(table_name) from iitables where table_name like 'T[x]\\[ \\]%' "
                  "escape '\\'", 1),
            (std::vector<std::vector<std::string>>{{"T[x]"}}));
  EXPECT_EQ(Query("select count(*) from iitables where table_name = 'parts'", 1)[0][0], "1");
  // The catalog's type code is a concatenation; on other texts "+" stays a number.
  EXPECT_EQ(Query("select system_use + table_type from iitables where table_name = 'cheap'", 1),
            (std::vector<std::vector<std::string>>{{"UV"}}));
  EXPECT_EQ(Query("select 'a' + 'b'", 1), (std::vector<std::vector<std::string>>{{"0"}}));
  // Columns: nullable types negative, the storage key's sequence.
  EXPECT_EQ(Query("select trim(column_name), column_ingdatatype, column_length, key_sequence "
                  "from iicolumns where table_name = 'parts' order by column_sequence", 4),
            (std::vector<std::vector<std::string>>{{"id", "30", "4", "1"},
                                                   {"code", "20", "8", "0"},
                                                   {"name", "-21", "40", "0"},
                                                   {"made", "-3", "12", "0"},
                                                   {"price", "-5", "8", "0"}}));
  EXPECT_EQ(Query("select trim(x.index_name), x.unique_rule, trim(i.column_name) from iiindexes x, "
                  "iiindex_columns i where i.index_name = x.index_name and x.base_name = 'parts' "
                  "order by 1", 3),
            (std::vector<std::vector<std::string>>{{"parts_code", "U", "code"},
                                                   {"parts_name", "D", "name"}}));
  // A join of two padded catalogs with a literal on each side (the unique-index search):
  // SQLite's automatic indexes lose the RTRIM collation here, so the face turns them off.
  EXPECT_EQ(Query("select trim(c.column_name) from iicolumns c, iiindex_columns ic where "
                  "c.column_name = ic.column_name and c.table_name = 'parts' and "
                  "ic.index_name = 'parts_code'", 1),
            (std::vector<std::vector<std::string>>{{"code"}}));
  EXPECT_EQ(Query("select column_length from iicolumns where table_name = 'docs' and "
                  "column_name = 'body'", 1)[0][0], "0");
  // A grant to public has NULL as its user. The named user is selected without trim, so its blank
  // padding is part of the expected text.
  EXPECT_EQ(Query("select trim(object_name), permit_user, text_segment from iipermits order by "
                  "text_sequence, 3", 3),
            (std::vector<std::vector<std::string>>{
                {"parts", "<null>", "GRANT SELECT ON parts TO public"},
                {"parts", "alice                           ", "GRANT UPDATE ON parts TO alice"}}));
  EXPECT_EQ(Query("select trim(procedure_name) from iiprocedures where text_sequence = 1", 1),
            (std::vector<std::vector<std::string>>{{"addpart"}}));
  // The catalog is read-only to clients.
  Exec("delete from iitables");
  EXPECT_LT(Code(), 0);
}

TEST_F(IngFace, ProceduresAndDialect) {
  Connect();
  Exec("execute procedure addpart (10, 'P10', 'pin')");
  ASSERT_EQ(Code(), 0) << ca.sqlerrm;
  EXPECT_EQ(Query("(select name from parts where id = 10) union all ( select name from parts "
                  "where id = 1) for readonly ", 1),
            (std::vector<std::vector<std::string>>{{"pin"}, {"bolt"}}));
  EXPECT_EQ(Query("select \"name\" from parts where id = 2 FOR UPDATE", 1),
            (std::vector<std::vector<std::string>>{{"nut"}}));
  EXPECT_EQ(Query("select locate('abcabc', 'c'), uppercase('x'), left('abc', 2), int2(7), "
                  "date_part('yr', made) from parts where id = 2", 5),
            (std::vector<std::vector<std::string>>{{"3", "X", "ab", "7", "2005"}}));
  Exec("select int1(300)");
  EXPECT_EQ(Code(), ING_E_ARGUMENT);
  // One text may hold one statement only. The count at the end is 4, the three demo rows and part
  // 10 added above, so the DELETE did not run.
  Exec("select 1; delete from parts");
  EXPECT_LT(Code(), 0);
  EXPECT_EQ(Query("select count(*) from parts", 1)[0][0], "4");
}

TEST_F(IngFace, InjectedFaultsAnswerTheirNumber) {
  Connect();
  // The fault names the entry point and the code it must answer; no real deadlock is set up. It
  // stays armed after this test until the next SetUp clears it.
  ASSERT_TRUE(Faults::Parse("IIsqCommit=-49900"));
  IIsqInit(&ca);
  IIsqCommit();
  EXPECT_EQ(Code(), ING_E_DEADLOCK);
}

}  // namespace
}  // namespace vtr::sim::ing
