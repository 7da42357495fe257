// ctlib_test.cpp - the Client-Library and CS-Library face on a copy of the fixture server T1:
// logins, several commands on one connection, each command kind (language, RPC with outputs
// and status, dynamic statement, cursor), results and binding, ct_get_data's native bytes,
// conversions, user data, options, messages, the command log and every fault hook.
#include "tds/ctlib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/faults.h"
#include "engine/session.h"
#include "engine/trace.h"
#include "testing/fixture.h"

namespace {

using vtr::sim::Faults;
using vtr::sim::Trace;

using Table = std::vector<std::vector<std::string>>;

// Message numbers collected by the three callbacks below. OnServer appends to server, severities
// and texts together, so index i in each of them belongs to the same message. A test assigns a new
// Seen{} just before the call it looks at, so that messages from earlier steps do not count.
struct Seen {
  std::vector<CS_INT> client;  // client message numbers
  std::vector<CS_INT> cslib;   // CS-Library message numbers
  std::vector<CS_INT> server;  // server message numbers
  std::vector<CS_INT> severities;
  std::vector<std::string> texts;  // server message texts
};
// Global because the library calls plain function pointers that carry no test object. SetUp
// empties it, so each test starts with no messages, but everything from the first login on is
// recorded until a test resets it.
Seen g_seen;

CS_RETCODE OnClient(CS_CONTEXT*, CS_CONNECTION*, CS_CLIENTMSG* m) {
  g_seen.client.push_back(m->msgnumber);
  return CS_SUCCEED;
}
CS_RETCODE OnServer(CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG* m) {
  g_seen.server.push_back(m->msgnumber);
  g_seen.severities.push_back(m->severity);
  // The text is taken by its length and not as a terminated string, so the copy stays valid after
  // the callback returns and does not depend on a closing zero.
  g_seen.texts.push_back(std::string(m->text, static_cast<size_t>(m->textlen)));
  return CS_SUCCEED;
}
CS_RETCODE OnCsLib(CS_CONTEXT*, CS_CLIENTMSG* m) {
  g_seen.cslib.push_back(m->msgnumber);
  return CS_SUCCEED;
}

// Tells only that the number arrived at least once; other messages and their order do not matter
// here. Tests that need the exact sequence compare the whole vector instead.
bool Has(const std::vector<CS_INT>& v, CS_INT n) {
  return std::find(v.begin(), v.end(), n) != v.end();
}

// One result of a command: its type, its rows as text (NULL for NULL), and the row count of
// the CS_CMD_DONE after it.
struct Res {
  CS_INT type;
  Table rows;
};

CS_DATAFMT Fmt(CS_INT datatype, CS_INT maxlength, CS_INT format = CS_FMT_UNUSED, CS_INT count = 1) {
  // Value-initialised, so name, status, precision and scale start at zero. Callers that convert to
  // decimal or numeric set precision and scale afterwards.
  CS_DATAFMT f{};
  f.datatype = datatype;
  f.maxlength = maxlength;
  f.format = format;
  f.count = count;
  return f;
}

// Gives each test its own copy of the fixture root, a context, a logged-in connection con_ and a
// command cmd_ on it. The helpers pair up: Lang sends and calls Drain, Drain calls Fetch for each
// fetchable result, and Rows and One cut Lang's answer down to a table or a single value.
class CtLib : public ::testing::Test {
 public:
  void SetUp() override {
    root_ = vtr::simtest::FreshRoot("tds_t1");
    ASSERT_FALSE(root_.empty());
    // Both variables must be set before the first Connect: the login there passes no server name,
    // so DSQUERY decides which server is meant.
    setenv("VTR_SIM_ROOT", root_.c_str(), 1);
    setenv("DSQUERY", "T1", 1);
    vtr::sim::SetBusyTimeoutForTests(200);
    Faults::Clear();
    g_seen = Seen{};
    ASSERT_EQ(cs_ctx_alloc(CS_VERSION_100, &ctx_), CS_SUCCEED);
    // The CS-Library callback is set through cs_config on the context, apart from the two
    // ct_callback handlers. Refused conversions and context user data report here and land in
    // g_seen.cslib.
    ASSERT_EQ(cs_config(ctx_, CS_SET, CS_MESSAGE_CB, reinterpret_cast<CS_VOID*>(OnCsLib), CS_UNUSED,
                        nullptr),
              CS_SUCCEED);
    ASSERT_EQ(ct_init(ctx_, CS_VERSION_100), CS_SUCCEED);
    // Both callbacks are installed on the context after ct_init and before Connect, so that
    // messages of a login, failed ones included, are already recorded.
    ASSERT_EQ(
        ct_callback(ctx_, nullptr, CS_SET, CS_CLIENTMSG_CB, reinterpret_cast<CS_VOID*>(OnClient)),
        CS_SUCCEED);
    ASSERT_EQ(
        ct_callback(ctx_, nullptr, CS_SET, CS_SERVERMSG_CB, reinterpret_cast<CS_VOID*>(OnServer)),
        CS_SUCCEED);
    con_ = Connect("scott", "tiger");
    ASSERT_NE(con_, nullptr);
    ASSERT_EQ(ct_cmd_alloc(con_, &cmd_), CS_SUCCEED);
  }
  void TearDown() override {
    // Tests may leave connections open and results unread, so the exit is forced. It has to come
    // before cs_ctx_drop, which fails while the Client-Library is still in use on the context.
    EXPECT_EQ(ct_exit(ctx_, CS_FORCE_EXIT), CS_SUCCEED);
    EXPECT_EQ(cs_ctx_drop(ctx_), CS_SUCCEED);
    Faults::Clear();
    // Puts back the value SetUp changed, so that the 200 does not carry over into other tests of
    // the process.
    vtr::sim::SetBusyTimeoutForTests(0);
  }
  // Allocates, fills in the login and connects. It returns null when either the allocation or the
  // login fails, and a handle whose login failed is dropped first, so the caller has nothing to
  // clean up. A returned connection is closed by the caller or by the forced exit in TearDown.
  CS_CONNECTION* Connect(const char* user, const char* pw, const char* server = nullptr) {
    CS_CONNECTION* c = nullptr;
    if (ct_con_alloc(ctx_, &c) != CS_SUCCEED) return nullptr;
    ct_con_props(c, CS_SET, CS_USERNAME, const_cast<char*>(user), CS_NULLTERM, nullptr);
    ct_con_props(c, CS_SET, CS_PASSWORD, const_cast<char*>(pw), CS_NULLTERM, nullptr);
    ct_con_props(c, CS_SET, CS_APPNAME, const_cast<char*>("tests"), CS_NULLTERM, nullptr);
    // A null server goes with length 0, which leaves the choice to DSQUERY; a given name is passed
    // as terminated text.
    if (ct_connect(c, const_cast<char*>(server), server ? CS_NULLTERM : 0) != CS_SUCCEED) {
      ct_con_drop(c);
      return nullptr;
    }
    return c;
  }
  // Reads every result of a sent command; each column bound as terminated text.
  std::vector<Res> Drain(CS_COMMAND* cmd, CS_RETCODE* last = nullptr) {
    std::vector<Res> out;
    CS_INT type;
    CS_RETCODE rc;
    // The loop ends at the first code other than CS_SUCCEED, whether that is the normal end or a
    // failure. The caller can tell them apart through last.
    while ((rc = ct_results(cmd, &type)) == CS_SUCCEED) {
      Res r{type, {}};
      // These four kinds carry rows and are read to their end before the next ct_results. A status
      // or an output parameter is therefore also a table, of one row.
      if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT || type == CS_PARAM_RESULT ||
          type == CS_STATUS_RESULT) {
        r.rows = Fetch(cmd);
      } else if (type == CS_CMD_DONE) {
        // Starts at a value that is no row count and differs from the library's -1 for "no count",
        // so an unanswered ct_res_info would show up as "-2" in the compared table.
        CS_INT n = -2;
        ct_res_info(cmd, CS_ROW_COUNT, &n, CS_UNUSED, nullptr);
        r.rows = {{std::to_string(n)}};
      }
      out.push_back(r);
      // Keeps a command that never stops giving results from hanging the test. It stops after 201
      // results, and last then holds CS_SUCCEED.
      if (out.size() > 200) break;
    }
    if (last) *last = rc;
    return out;
  }
  // Binds every column as text and reads up to most rows. It binds anew on each call, because the
  // buffers live only as long as the call. That lets a caller read one row, run something else and
  // come back for the rest, as the cursor test does.
  Table Fetch(CS_COMMAND* cmd, size_t most = 1000) {
    CS_INT n = 0;
    ct_res_info(cmd, CS_NUMDATA, &n, CS_UNUSED, nullptr);
    // All three vectors get their full size before the first ct_bind and are not resized later:
    // the library keeps the addresses and writes to them on each ct_fetch.
    std::vector<std::vector<char>> bufs(static_cast<size_t>(n), std::vector<char>(512));
    std::vector<CS_SMALLINT> ind(static_cast<size_t>(n));
    std::vector<CS_INT> len(static_cast<size_t>(n));
    for (CS_INT i = 0; i < n; ++i) {
      CS_DATAFMT f = Fmt(CS_CHAR_TYPE, 512, CS_FMT_NULLTERM);
      EXPECT_EQ(ct_bind(cmd, i + 1, &f, bufs[static_cast<size_t>(i)].data(),
                        &len[static_cast<size_t>(i)], &ind[static_cast<size_t>(i)]),
                CS_SUCCEED);
    }
    Table t;
    CS_INT got;
    // The row limit is tested before the fetch, so with most = 1 the second row is not consumed
    // and stays for the next call. Any code other than CS_SUCCEED ends the loop, including a row
    // that failed.
    while (t.size() < most && ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &got) == CS_SUCCEED) {
      std::vector<std::string> row;
      // An indicator of -1 marks NULL. It becomes the text "NULL", so the tables cannot tell it
      // from a column holding that same word.
      for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        row.push_back(ind[i] == -1 ? "NULL" : std::string(bufs[i].data()));
      t.push_back(row);
    }
    return t;
  }
  // Sends one batch on cmd, or on cmd_ when none is given, and reads all its results. A refused
  // ct_send gives an empty vector and its code in send, while an error found by the server comes
  // back as a CS_CMD_FAIL result plus a recorded message.
  std::vector<Res> Lang(const std::string& text, CS_COMMAND* cmd = nullptr,
                        CS_RETCODE* send = nullptr) {
    cmd = cmd ? cmd : cmd_;
    EXPECT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>(text.c_str()), CS_NULLTERM, CS_UNUSED),
              CS_SUCCEED);
    CS_RETCODE rc = ct_send(cmd);
    if (send) *send = rc;
    if (rc != CS_SUCCEED) return {};
    return Drain(cmd);
  }
  Table Rows(const std::string& text, CS_COMMAND* cmd = nullptr) {
    // Lang has already read the whole batch when the loop starts, so returning at the first row
    // result leaves nothing pending on the connection. No row result and an empty one both give an
    // empty table.
    for (const auto& r : Lang(text, cmd)) {
      if (r.type == CS_ROW_RESULT) return r.rows;
    }
    return {};
  }
  std::string One(const std::string& text) {
    Table t = Rows(text);
    return t.empty() || t[0].empty() ? "<none>" : t[0][0];
  }
  static std::vector<CS_INT> Types(const std::vector<Res>& rs) {
    std::vector<CS_INT> t;
    for (const auto& r : rs) t.push_back(r.type);
    return t;
  }
  // Adds one parameter to the command being built, so it must be called between ct_command,
  // ct_cursor or ct_dynamic and the ct_send. Without a name the parameter goes by position. Null
  // data is sent with indicator -1, which makes it a NULL, as used for the output parameter @sal.
  void Param(CS_COMMAND* cmd, const char* name, CS_INT datatype, const void* data, CS_INT len,
             bool output = false) {
    CS_DATAFMT f = Fmt(datatype, len);
    if (name) {
      std::strcpy(f.name, name);
      f.namelen = CS_NULLTERM;
    }
    f.status = output ? CS_RETURN : CS_INPUTVALUE;
    EXPECT_EQ(ct_param(cmd, &f, const_cast<void*>(data), len, data ? 0 : -1), CS_SUCCEED);
  }
  // Sends a description (input or output) of the prepared statement id and reads each
  // column's datatype from it; the results after it are drained.
  void DescribedTypes(CS_COMMAND* dyn, const char* id, CS_INT op, std::vector<CS_INT>* types) {
    // Emptied first, so a failed assertion cannot leave the types of an earlier description
    // behind. The ASSERT macros need a void function, which is why the result goes out through a
    // pointer and callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    types->clear();
    ASSERT_EQ(ct_dynamic(dyn, op, const_cast<char*>(id), CS_NULLTERM, nullptr, CS_UNUSED),
              CS_SUCCEED);
    ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
    CS_INT type = 0;
    ASSERT_EQ(ct_results(dyn, &type), CS_SUCCEED);
    ASSERT_EQ(type, CS_DESCRIBE_RESULT);
    CS_INT n = -1;
    ASSERT_EQ(ct_res_info(dyn, CS_NUMDATA, &n, CS_UNUSED, nullptr), CS_SUCCEED);
    for (CS_INT i = 1; i <= n; ++i) {
      CS_DATAFMT f{};
      ASSERT_EQ(ct_describe(dyn, i, &f), CS_SUCCEED);
      types->push_back(f.datatype);
    }
    // The description is followed by further results; they have to be read before the connection
    // takes another command.
    Drain(dyn);
  }
  // A command of the given connection, or of con_ by default. Tests seldom drop it; the forced
  // exit in TearDown ends its connection.
  CS_COMMAND* NewCmd(CS_CONNECTION* c = nullptr) {
    CS_COMMAND* cmd = nullptr;
    EXPECT_EQ(ct_cmd_alloc(c ? c : con_, &cmd), CS_SUCCEED);
    return cmd;
  }

  std::string root_;
  CS_CONTEXT* ctx_ = nullptr;
  CS_CONNECTION* con_ = nullptr;
  CS_COMMAND* cmd_ = nullptr;
};

TEST_F(CtLib, LoginsCheckNamesPasswordsServersAndDatabases) {
  struct Case {
    const char* user;
    const char* pw;
    const char* server;
    CS_INT server_msg;  // server message expected, 0 none
    CS_INT client_msg;  // client message expected, 0 none
  };
  // A row with both message numbers 0 must log in; otherwise the one that is set says who refuses.
  // The server answers bad credentials with 4002, while the client side answers the five unusable
  // server names with CS_MSG_NOSERVER. One of those names has 31 characters and one starts with a
  // digit.
  const Case cases[] = {
      {"scott", "tiger", nullptr, 0, 0},  // DSQUERY names the server
      {"SCOTT", "tiger", "t1", 0, 0},
      {"adams", "secret pw", "T1", 0, 0},
      {"scott", "wrong", nullptr, 4002, 0},  // a wrong password and an unknown login alike
      {"nobody", "tiger", nullptr, 4002, 0},
      {"../x", "tiger", nullptr, 4002, 0},
      {"scott", "tiger", "../x", 0, CS_MSG_NOSERVER},  // never a path outside the root
      {"scott", "tiger", "a/b", 0, CS_MSG_NOSERVER},
      {"scott", "tiger", "NOPE", 0, CS_MSG_NOSERVER},
      {"scott", "tiger", "S234567890123456789012345678901", 0, CS_MSG_NOSERVER},
      {"scott", "tiger", "1T", 0, CS_MSG_NOSERVER},
  };
  for (const auto& c : cases) {
    g_seen = Seen{};
    CS_CONNECTION* k = Connect(c.user, c.pw, c.server);
    EXPECT_EQ(k != nullptr, c.server_msg == 0 && c.client_msg == 0)
        << c.user << "@" << (c.server ? c.server : "-");
    if (c.server_msg) {
      EXPECT_TRUE(Has(g_seen.server, c.server_msg)) << c.user;
    }
    if (c.client_msg) {
      EXPECT_TRUE(Has(g_seen.client, c.client_msg)) << c.server;
    }
    // The close must come first, since ct_con_drop fails on an open connection.
    if (k) {
      EXPECT_EQ(ct_close(k, CS_UNUSED), CS_SUCCEED);
      EXPECT_EQ(ct_con_drop(k), CS_SUCCEED);
    }
  }
  std::string server, user, db;
  // The record holds the login as SCOTT although the connection was opened as "scott"; the
  // CS_USERNAME property further down still returns the spelling that was given.
  ASSERT_TRUE(vtr::sim::tds::CtLoginRecord(con_, server, user, db));
  EXPECT_EQ(server + "/" + user + "/" + db, "T1/SCOTT/PUBS");  // the login's default database
  // The refused login to NOPE must not have created a directory for that server under the root.
  struct stat st;
  EXPECT_NE(stat((root_ + "/tds/NOPE").c_str(), &st), 0);
  // "use" is a language command of the core: hostile names make no file.
  const std::pair<const char*, CS_INT> uses[] = {
      {"use nodb", 911}, {"use [../x]", 911}, {"use master", 5701}};
  // The order matters: "use master" comes last, so the connection ends in MASTER, which the
  // db_name() check after the loop relies on. The two refused names leave the database as it was.
  for (const auto& [text, number] : uses) {
    g_seen = Seen{};
    Lang(text);
    EXPECT_TRUE(Has(g_seen.server, number)) << text;
  }
  EXPECT_EQ(One("select db_name()"), "MASTER");
  EXPECT_NE(stat((root_ + "/tds/T1/NODB.db").c_str(), &st), 0);
  // The password never reaches the command log, and is never handed back.
  char buf[64];
  CS_INT len;
  EXPECT_EQ(ct_con_props(con_, CS_GET, CS_PASSWORD, buf, sizeof buf, &len), CS_FAIL);
  EXPECT_EQ(ct_con_props(con_, CS_GET, CS_USERNAME, buf, sizeof buf, &len), CS_SUCCEED);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "scott");
  // Finding no password in the log would prove little if the call were not logged at all. The flag
  // therefore also demands a ct_con_props line with *** in the value's place.
  bool masked = false;
  for (const auto& line : Trace::Recent()) {
    EXPECT_EQ(line.find("tiger"), std::string::npos) << line;
    EXPECT_EQ(line.find("secret pw"), std::string::npos) << line;
    if (line.find("ct_con_props(34, 9101, ***)") != std::string::npos) masked = true;
  }
  EXPECT_TRUE(masked);
}

// A duplicate key answers in Sybase's words: 2601 naming the table and its unique index (a
// key's constraint name, or the one the server gave it).
TEST_F(CtLib, ADuplicateKeyNamesItsUniqueIndex) {
  struct Case {
    const char* create;
    const char* duplicate;
    const char* text;
  } cases[] = {
      {"create table k1 (a int, b int null, constraint PK_K1 primary key (a))",
       "insert into k1 values (1, 1) insert into k1 values (1, 2)",
       "Attempt to insert duplicate key row in object 'k1' with unique index 'PK_K1'"},
      {"create table k2 (a int, b int null unique)",
       "insert into k2 values (1, 5) insert into k2 values (2, 5)",
       "Attempt to insert duplicate key row in object 'k2' with unique index 'UQ__k2__1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.create);
    Lang(c.create);
    // Reset between the two batches, so the exact comparison below sees only what the inserts
    // caused. In the first case the second row repeats a = 1; in the second case a differs but b =
    // 5 repeats, so the unique column's index is the one named.
    g_seen = Seen{};
    Lang(c.duplicate);
    // Compares the whole list, so a second message, or one for the accepted first insert, would
    // fail the test.
    ASSERT_EQ(g_seen.server, std::vector<CS_INT>{2601});
    EXPECT_EQ(g_seen.texts, std::vector<std::string>{c.text});
  }
}

TEST_F(CtLib, EachCommandKindGivesItsResults) {
  struct Case {
    const char* what;
    std::vector<CS_INT> types;
    Table firstRows;   // of the first fetchable result
    CS_INT serverMsg;  // seen, or 0
  };
  // The cases run in order on one database and build on each other. The insert of 40 makes the
  // count 3, and noargs then lists OPS as its third row. Department 50 is absent from that list,
  // because a syntax error at the end of a batch stops the insert before it too, while the unknown
  // table of error 208 leaves the earlier statements done.
  const Case cases[] = {
      {"select deptno, dname from dept order by deptno",
       {CS_ROW_RESULT, CS_CMD_DONE},
       {{"10", "ACCOUNTING"}, {"20", "RESEARCH"}},
       0},
      {"insert into dept values (40, 'OPS') select count(*) from dept select x from nosuch",
       {CS_CMD_SUCCEED, CS_CMD_DONE, CS_ROW_RESULT, CS_CMD_DONE, CS_CMD_FAIL, CS_CMD_DONE},
       {{"3"}},
       208},
      {"insert into dept values (50, 'X') select (1",
       {CS_CMD_FAIL, CS_CMD_DONE},
       {},
       102},  // a syntax error: nothing runs
      {"exec noargs",
       {CS_ROW_RESULT, CS_CMD_DONE, CS_STATUS_RESULT, CS_CMD_DONE},
       {{"ACCOUNTING"}, {"RESEARCH"}, {"OPS"}},
       0},
  };
  for (const auto& c : cases) {
    g_seen = Seen{};
    auto out = Lang(c.what);
    EXPECT_EQ(Types(out), c.types) << c.what;
    for (const auto& r : out) {
      // Only the first row result is compared; that a case expecting no rows has none is already
      // proved by the list of types.
      if (r.type == CS_ROW_RESULT) {
        EXPECT_EQ(r.rows, c.firstRows) << c.what;
        break;
      }
    }
    if (c.serverMsg) {
      EXPECT_TRUE(Has(g_seen.server, c.serverMsg)) << c.what;
    }
  }
  // The row count of an insert and of a select reach CS_CMD_DONE.
  auto out = Lang("update emp set grade = 3 where deptno = 10");
  // An ASSERT, because out[1] is read next and would be out of range if the update gave fewer
  // results.
  ASSERT_EQ(Types(out), (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE}));
  EXPECT_EQ(out[1].rows, (Table{{"2"}}));
}

TEST_F(CtLib, RemoteProcedureCallsBindParametersAndReturnOutputsAndStatus) {
  CS_INT empno = 7369;
  struct Case {
    const char* proc;
    std::vector<CS_INT> types;
    Table rows;    // of the first row result
    Table params;  // of the parameter result
    std::string status;
    CS_INT serverMsg;
  };
  // An output parameter adds a CS_PARAM_RESULT between the procedure's rows and its status;
  // check_emp and noargs have none and go straight to the status. An unknown procedure gives
  // neither rows nor status, only a failure with message 2812.
  const Case cases[] = {
      {"get_sal",
       {CS_ROW_RESULT, CS_CMD_DONE, CS_PARAM_RESULT, CS_STATUS_RESULT, CS_CMD_DONE},
       {{"SMITH", "800.0000"}},
       {{"14738.0000"}},
       "0",
       0},
      {"check_emp",
       {CS_ROW_RESULT, CS_CMD_DONE, CS_STATUS_RESULT, CS_CMD_DONE},
       {{"1"}},
       {},
       "-4",  // a negative status, and the raise step's message of its number and severity
       50001},
      {"noargs",
       {CS_ROW_RESULT, CS_CMD_DONE, CS_STATUS_RESULT, CS_CMD_DONE},
       {{"ACCOUNTING"}, {"RESEARCH"}},
       {},
       "7",
       0},
      {"nosuch", {CS_CMD_FAIL, CS_CMD_DONE}, {}, {}, "", 2812},
  };
  for (const auto& c : cases) {
    g_seen = Seen{};
    ASSERT_EQ(ct_command(cmd_, CS_RPC_CMD, const_cast<char*>(c.proc), CS_NULLTERM, CS_UNUSED),
              CS_SUCCEED);
    // noargs takes no parameter, so none is added. The unknown procedure does get one, which shows
    // that 2812 is reported all the same.
    if (std::string(c.proc) != "noargs") Param(cmd_, "@empno", CS_INT_TYPE, &empno, sizeof empno);
    // The output parameter is sent as a NULL money value; the value the procedure sets comes back
    // in the parameter result.
    if (std::string(c.proc) == "get_sal") Param(cmd_, "@sal", CS_MONEY_TYPE, nullptr, 0, true);
    ASSERT_EQ(ct_send(cmd_), CS_SUCCEED) << c.proc;
    auto out = Drain(cmd_);
    EXPECT_EQ(Types(out), c.types) << c.proc;
    for (const auto& r : out) {
      if (r.type == CS_ROW_RESULT && !c.rows.empty()) {
        EXPECT_EQ(r.rows, c.rows) << c.proc;
      }
      if (r.type == CS_PARAM_RESULT) {
        EXPECT_EQ(r.rows, c.params) << c.proc;
      }
      if (r.type == CS_STATUS_RESULT) {
        EXPECT_EQ(r.rows, (Table{{c.status}})) << c.proc;
      }
    }
    if (c.serverMsg) {
      // An ASSERT, since the back() calls below need at least one recorded message. The raise's
      // message must also be the last one.
      ASSERT_TRUE(Has(g_seen.server, c.serverMsg)) << c.proc;
      if (c.serverMsg == 50001) {
        EXPECT_EQ(g_seen.severities.back(), 16);
        EXPECT_EQ(g_seen.texts.back(), "no such employee");
      }
    }
  }
  // The output parameter is described as the procedure declares it, with CS_RETURN.
  ASSERT_EQ(ct_command(cmd_, CS_RPC_CMD, const_cast<char*>("get_sal"), CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  Param(cmd_, nullptr, CS_INT_TYPE, &empno, sizeof empno);  // by position
  Param(cmd_, nullptr, CS_MONEY_TYPE, nullptr, 0, true);
  ASSERT_EQ(ct_send(cmd_), CS_SUCCEED);
  CS_INT type;
  // Steps over the row result and its end without fetching, and stops with type at the parameter
  // result. The ASSERT after the loop catches the case where the results ran out first.
  while (ct_results(cmd_, &type) == CS_SUCCEED && type != CS_PARAM_RESULT) {
  }
  ASSERT_EQ(type, CS_PARAM_RESULT);
  CS_DATAFMT f{};
  ASSERT_EQ(ct_describe(cmd_, 1, &f), CS_SUCCEED);
  // No name was sent this time, so the name in the description can only come from the procedure's
  // declaration. It is returned in upper case.
  EXPECT_EQ(std::string(f.name, static_cast<size_t>(f.namelen)), "@SAL");
  EXPECT_EQ(f.datatype, CS_MONEY_TYPE);
  EXPECT_TRUE(f.status & CS_RETURN);
  CS_MONEY m{};
  CS_DATAFMT mf = Fmt(CS_MONEY_TYPE, sizeof m);
  ASSERT_EQ(ct_bind(cmd_, 1, &mf, &m, nullptr, nullptr), CS_SUCCEED);
  ASSERT_EQ(ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr), CS_SUCCEED);
  EXPECT_EQ(m.mnyhigh, 0);
  // 14738 x 10,000 = 147,380,000, which is below 2^32, so the whole amount sits in the low half
  // and the high half is 0.
  EXPECT_EQ(m.mnylow, 147380000u);  // 14738 in 1/10,000
  // The parameter result was not read to its end, so the rest is discarded here; otherwise the
  // next ct_send on this connection would be refused as pending.
  ct_cancel(nullptr, cmd_, CS_CANCEL_ALL);
  // Values are bound, never pasted: a quote in one is only data (and no int).
  ASSERT_EQ(ct_command(cmd_, CS_RPC_CMD, const_cast<char*>("check_emp"), CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  const char* hostile = "1; drop table emp --'";
  Param(cmd_, "@empno", CS_CHAR_TYPE, hostile, static_cast<CS_INT>(std::strlen(hostile)));
  ASSERT_EQ(ct_send(cmd_), CS_SUCCEED);
  // Reset after the send, because the server's messages are delivered while the results are read,
  // not by ct_send.
  g_seen = Seen{};
  EXPECT_EQ(Types(Drain(cmd_)), (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE}));
  EXPECT_TRUE(Has(g_seen.server, 8114));
  EXPECT_EQ(One("select count(*) from emp"), "3");
  // The command log names the call and its parameters.
  bool logged = false;
  // Wants all three parts in one log line: the rpc send, the procedure's name and the argument
  // list with its return code. An input shows its value, and the NULL output parameter is marked
  // as output.
  for (const auto& line : Trace::Recent()) {
    if (line.find("ct_send(rpc ") != std::string::npos &&
        line.find("get_sal") != std::string::npos &&
        line.find("(7369, NULL output)) = 1") != std::string::npos)
      logged = true;
  }
  EXPECT_TRUE(logged);
  // Nothing of the syntax error's batch ran.
  EXPECT_EQ(One("select count(*) from dept where deptno = 50"), "0");
}

TEST_F(CtLib, SeveralCommandsShareOneConnection) {
  CS_COMMAND* other = NewCmd();
  // A send while another command's results are pending: CS_FAIL and a client message.
  ASSERT_EQ(ct_command(cmd_, CS_LANG_CMD, const_cast<char*>("select empno from emp"), CS_NULLTERM,
                       CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd_), CS_SUCCEED);
  g_seen = Seen{};
  CS_RETCODE rc;
  // The send is refused before anything runs, so Lang returns no results and only rc and the
  // client message tell of it. The refusal leaves cmd_ alone: its two results, the rows and their
  // end, are still read below.
  Lang("select 1", other, &rc);
  EXPECT_EQ(rc, CS_FAIL);
  EXPECT_TRUE(Has(g_seen.client, CS_MSG_PENDING));
  EXPECT_EQ(ct_cmd_drop(cmd_), CS_FAIL);  // its results are pending too
  EXPECT_EQ(Drain(cmd_).size(), 2u);
  EXPECT_EQ(Rows("select 1", other), (Table{{"1"}}));
  // One transaction spans the connection's commands (the core's manager, @@trancount).
  Lang("begin tran", other);
  Lang("insert into dept values (60, 'T') begin tran", cmd_);
  // One "begin tran" came from each command, so the shared count is 2. The single rollback from
  // the other command then ends both levels, takes the count to 0 and undoes the insert made
  // through cmd_.
  EXPECT_EQ(vtr::sim::tds::CtTrancount(con_), 2);
  EXPECT_EQ(Rows("select @@trancount", other), (Table{{"2"}}));
  Lang("rollback", other);
  EXPECT_EQ(vtr::sim::tds::CtTrancount(con_), 0);
  EXPECT_EQ(One("select count(*) from dept where deptno = 60"), "0");
  // A cursor (its name holding quotes) stays open across other commands.
  const char* name = "it's \"mine\"";
  CS_COMMAND* cur = NewCmd();
  ASSERT_EQ(ct_cursor(cur, CS_CURSOR_DECLARE, const_cast<char*>(name), CS_NULLTERM,
                      const_cast<char*>("select empno from emp where empno > ? order by empno"),
                      CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cur), CS_SUCCEED);
  EXPECT_EQ(Types(Drain(cur)), (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE}));
  // The open repeats neither name nor text: both belong to the command that declared the cursor.
  // The value for the "?" is added after this call and before the send.
  ASSERT_EQ(ct_cursor(cur, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED),
            CS_SUCCEED);
  CS_INT low = 7000;
  Param(cur, nullptr, CS_INT_TYPE, &low, sizeof low);
  ASSERT_EQ(ct_send(cur), CS_SUCCEED);
  CS_INT type;
  ASSERT_EQ(ct_results(cur, &type), CS_SUCCEED);
  ASSERT_EQ(type, CS_CURSOR_RESULT);
  // Reads just one of the three rows, so the cursor is still in the middle of its result while the
  // other command deletes 7521.
  EXPECT_EQ(Fetch(cur, 1), (Table{{"7369"}}));
  // other commands run while the cursor is open, a change among them
  EXPECT_EQ(Types(Lang("delete from emp where empno = 7521", other)),
            (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE}));
  EXPECT_EQ(Rows("select count(*) from emp", other), (Table{{"2"}}));
  // Fetch binds new buffers and carries on at the second row. 7521 still appears although the
  // table no longer has it, because the cursor's rows were fixed when it was opened.
  EXPECT_EQ(Fetch(cur), (Table{{"7499"}, {"7521"}}));  // the rows read at open
  EXPECT_EQ(Types(Drain(cur)), (std::vector<CS_INT>{CS_CMD_DONE}));
  ASSERT_EQ(ct_cursor(cur, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED),
            CS_SUCCEED);
  Param(cur, nullptr, CS_INT_TYPE, &low, sizeof low);
  g_seen = Seen{};
  // ct_cursor accepts the request, and the wrong order is found by ct_send on the client side.
  // That differs from the second declare below, where the send succeeds and the server's refusal
  // arrives as a CS_CMD_FAIL result.
  EXPECT_EQ(ct_send(cur), CS_FAIL);  // open already
  EXPECT_TRUE(Has(g_seen.client, CS_MSG_SEQUENCE));
  // A second declare of the name on the connection is refused; close and deallocate free it.
  CS_COMMAND* again = NewCmd();
  ASSERT_EQ(ct_cursor(again, CS_CURSOR_DECLARE, const_cast<char*>(name), CS_NULLTERM,
                      const_cast<char*>("select 1"), CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(again), CS_SUCCEED);
  g_seen = Seen{};
  EXPECT_EQ(Types(Drain(again)), (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE}));
  EXPECT_TRUE(Has(g_seen.server, 16916));
  // The close has to precede the deallocation. Each step is sent and drained on its own, so that
  // the next request finds the command free.
  for (CS_INT op : {CS_CURSOR_CLOSE, CS_CURSOR_DEALLOC}) {
    ASSERT_EQ(ct_cursor(cur, op, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED), CS_SUCCEED);
    ASSERT_EQ(ct_send(cur), CS_SUCCEED);
    Drain(cur);
  }
  ASSERT_EQ(ct_cursor(cur, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED),
            CS_SUCCEED);
  g_seen = Seen{};
  EXPECT_EQ(ct_send(cur), CS_FAIL);  // deallocated
  EXPECT_TRUE(Has(g_seen.client, CS_MSG_NOOBJECT));
  // Dynamic statements: ids holding quotes are names of the connection, never SQL.
  const char* id = "d'1\"; drop table emp";
  CS_COMMAND* dyn = NewCmd();
  ASSERT_EQ(
      ct_dynamic(dyn, CS_PREPARE, const_cast<char*>(id), CS_NULLTERM,
                 const_cast<char*>("select ename, sal from emp where deptno = ?"), CS_NULLTERM),
      CS_SUCCEED);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  EXPECT_EQ(Types(Drain(dyn)), (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE}));
  struct Describe {
    CS_INT op;
    std::vector<CS_INT> datatypes;
  };
  // A marker is described as the column it is compared with.
  const Describe describes[] = {{CS_DESCRIBE_INPUT, {CS_INT_TYPE}},
                                {CS_DESCRIBE_OUTPUT, {CS_CHAR_TYPE, CS_MONEY_TYPE}}};
  for (const auto& d : describes) {
    std::vector<CS_INT> got;
    ASSERT_NO_FATAL_FAILURE(DescribedTypes(dyn, id, d.op, &got));
    EXPECT_EQ(got, d.datatypes) << d.op;
  }
  EXPECT_EQ(One("select count(*) from emp"), "2");  // describing ran nothing that changes
  // Each marker as the column it is compared with, on either side and qualified; a marker
  // compared with no column is a varchar.
  const char* typedId = "typed";
  // Five markers cover both sides of a comparison, a qualified column and operators other than
  // "=". In order they take their types from sal, small, hired, ename and grade, which gives
  // money, decimal, datetime, char and tinyint.
  ASSERT_EQ(ct_dynamic(dyn, CS_PREPARE, const_cast<char*>(typedId), CS_NULLTERM,
                       const_cast<char*>("select ename from emp e where e.sal = ? and ? < small "
                                         "and hired >= ? and ename like ? and grade <> ?"),
                       CS_NULLTERM),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  Drain(dyn);
  ASSERT_EQ(ct_dynamic(dyn, CS_DESCRIBE_INPUT, const_cast<char*>(typedId), CS_NULLTERM, nullptr,
                       CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  ASSERT_EQ(ct_results(dyn, &type), CS_SUCCEED);
  ASSERT_EQ(type, CS_DESCRIBE_RESULT);
  std::vector<CS_INT> typed;
  CS_DATAFMT small{};
  for (CS_INT i = 1; i <= 5; ++i) {
    CS_DATAFMT f{};
    ASSERT_EQ(ct_describe(dyn, i, &f), CS_SUCCEED);
    typed.push_back(f.datatype);
    // The second marker stands against small, a decimal, whose type alone says too little; its
    // description is kept so that precision and scale can be checked as well.
    if (i == 2) small = f;
  }
  EXPECT_EQ(typed, (std::vector<CS_INT>{CS_MONEY_TYPE, CS_DECIMAL_TYPE, CS_DATETIME_TYPE,
                                        CS_CHAR_TYPE, CS_TINYINT_TYPE}));
  EXPECT_EQ(small.precision, 7);
  EXPECT_EQ(small.scale, 2);
  Drain(dyn);
  EXPECT_EQ(One("select count(*) from emp"), "2");
  // A value compared with a money column is compared as a number, whatever its datatype;
  // a text that is no number is refused.
  const char* moneyId = "money";
  ASSERT_EQ(ct_dynamic(dyn, CS_PREPARE, const_cast<char*>(moneyId), CS_NULLTERM,
                       const_cast<char*>("select ename from emp where ? = sal"), CS_NULLTERM),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  Drain(dyn);
  CS_MONEY money{};
  CS_DATAFMT text = Fmt(CS_CHAR_TYPE, 9), native = Fmt(CS_MONEY_TYPE, sizeof money);
  // Builds the native money value from the same text that the first case sends as characters, so
  // both forms stand for one amount.
  ASSERT_EQ(cs_convert(ctx_, &text, const_cast<char*>("1600.5000"), &native, &money, nullptr),
            CS_SUCCEED);
  // The text "1600.5" differs from "1600.5000" but is the same number, so both must find the one
  // matching row. "1600.4" is the counter-check that the comparison does not match everything.
  struct Compared {
    CS_INT datatype;
    const void* value;
    CS_INT length;
    size_t rows;
  } const compared[] = {{CS_CHAR_TYPE, "1600.5000", 9, 1},
                        {CS_CHAR_TYPE, "1600.5", 6, 1},
                        {CS_MONEY_TYPE, &money, sizeof money, 1},
                        {CS_CHAR_TYPE, "1600.4", 6, 0}};
  for (const Compared& c : compared) {
    ASSERT_EQ(ct_dynamic(dyn, CS_EXECUTE, const_cast<char*>(moneyId), CS_NULLTERM, nullptr,
                         CS_UNUSED),
              CS_SUCCEED);
    Param(dyn, nullptr, c.datatype, c.value, c.length);
    ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
    size_t rows = 0;
    // Counts rows over every row result, so a failed execution simply adds nothing.
    for (const auto& r : Drain(dyn)) rows += r.type == CS_ROW_RESULT ? r.rows.size() : 0;
    EXPECT_EQ(rows, c.rows) << c.datatype << " " << c.length;
  }
  ASSERT_EQ(ct_dynamic(dyn, CS_EXECUTE, const_cast<char*>(moneyId), CS_NULLTERM, nullptr,
                       CS_UNUSED),
            CS_SUCCEED);
  Param(dyn, nullptr, CS_CHAR_TYPE, "lots", 4);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  g_seen = Seen{};
  size_t rows = 0;
  for (const auto& r : Drain(dyn)) rows += r.type == CS_ROW_RESULT ? r.rows.size() : 0;
  EXPECT_EQ(rows, 0u);
  EXPECT_TRUE(Has(g_seen.server, 8114));
  // The first statement is run again after two others were prepared on the same command, so each
  // id must still lead to its own text.
  ASSERT_EQ(ct_dynamic(dyn, CS_EXECUTE, const_cast<char*>(id), CS_NULLTERM, nullptr, CS_UNUSED),
            CS_SUCCEED);
  CS_INT dept = 10;
  Param(dyn, nullptr, CS_INT_TYPE, &dept, sizeof dept);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  auto out = Drain(dyn);
  ASSERT_FALSE(out.empty());
  // Department 10 had two employees in the fixture; the delete of 7521 made through the other
  // command left ALLEN as the only row.
  EXPECT_EQ(out[0].rows, (Table{{"ALLEN", "1600.5000"}}));
  // A marker without a value answers the core's message; the statement stays prepared.
  ASSERT_EQ(ct_dynamic(dyn, CS_EXECUTE, const_cast<char*>(id), CS_NULLTERM, nullptr, CS_UNUSED),
            CS_SUCCEED);
  // The send succeeds without a value for the marker, and the server reports 137 when the results
  // are read. The next step can still deallocate the statement, as it stays prepared.
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  g_seen = Seen{};
  EXPECT_EQ(Types(Drain(dyn)), (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE}));
  EXPECT_TRUE(Has(g_seen.server, 137));
  ASSERT_EQ(ct_dynamic(dyn, CS_DEALLOC, const_cast<char*>(id), CS_NULLTERM, nullptr, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  Drain(dyn);
  ASSERT_EQ(ct_dynamic(dyn, CS_EXECUTE, const_cast<char*>(id), CS_NULLTERM, nullptr, CS_UNUSED),
            CS_SUCCEED);
  // After the deallocation the id is unknown to the client side, so the send itself fails and
  // nothing is left to drain.
  EXPECT_EQ(ct_send(dyn), CS_FAIL);
  EXPECT_EQ(One("select count(*) from emp"), "2");
  // A "?" in a language command is no Transact-SQL.
  g_seen = Seen{};
  EXPECT_EQ(Types(Lang("select ?")), (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE}));
  EXPECT_TRUE(Has(g_seen.server, 102));
}

TEST_F(CtLib, ADescriptionOfAQueryReadsWhatTypesItsColumnsAndLeavesTheRowCount) {
  Lang("create table many (k int not null)");
  for (int k = 1; k <= 6; ++k) Lang("insert into many values (" + std::to_string(k) + ")");
  // Leaves @@rowcount at 3, the value the check after the description relies on. A counting
  // statement placed between the two would spoil the test.
  EXPECT_EQ(Rows("select k from many where k <= 3").size(), 3u);  // @@rowcount 3
  // The second column has no declared type: the first value that is not NULL (row 3) gives it.
  const char* id = "described";
  CS_COMMAND* dyn = NewCmd();
  // The case has no else, so rows 1 and 2 give NULL and row 3 gives 30. Finding the int type means
  // reading as far as the third row.
  ASSERT_EQ(ct_dynamic(dyn, CS_PREPARE, const_cast<char*>(id), CS_NULLTERM,
                       const_cast<char*>("select k, case when k > 2 then k * 10 end from many "
                                         "order by k"),
                       CS_NULLTERM),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  Drain(dyn);
  std::vector<CS_INT> got;
  ASSERT_NO_FATAL_FAILURE(DescribedTypes(dyn, id, CS_DESCRIBE_OUTPUT, &got));
  EXPECT_EQ(got, (std::vector<CS_INT>{CS_INT_TYPE, CS_INT_TYPE}));
  // As the server's own description, it ran nothing that counts.
  EXPECT_EQ(One("select @@rowcount"), "3");
  // Executed, the statement gives every row and counts them.
  ASSERT_EQ(ct_dynamic(dyn, CS_EXECUTE, const_cast<char*>(id), CS_NULLTERM, nullptr, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(dyn), CS_SUCCEED);
  size_t rows = 0;
  for (const auto& r : Drain(dyn))
    if (r.type == CS_ROW_RESULT) rows += r.rows.size();
  EXPECT_EQ(rows, 6u);
  EXPECT_EQ(One("select @@rowcount"), "6");
}

TEST_F(CtLib, ArrayBindingTruncationAndNativeBytes) {
  std::string fill = "create table t12 (n int not null)";
  for (int i = 1; i <= 12; ++i) fill += " insert into t12 values (" + std::to_string(i) + ")";
  Lang(fill);
  // ct_bind count 5 over 12 rows: 5, 5, 2, then the end; nothing written past 5 values.
  ASSERT_EQ(ct_command(cmd_, CS_LANG_CMD, const_cast<char*>("select n from t12 order by n"),
                       CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd_), CS_SUCCEED);
  CS_INT type;
  ASSERT_EQ(ct_results(cmd_, &type), CS_SUCCEED);
  // One place more than the bind count of 5. The sixth is never a target and serves as a guard
  // against writing too far.
  CS_INT vals[6];
  CS_INT lens[6];
  CS_SMALLINT inds[6];
  CS_DATAFMT f = Fmt(CS_INT_TYPE, sizeof(CS_INT), CS_FMT_UNUSED, 5);
  ASSERT_EQ(ct_bind(cmd_, 1, &f, vals, lens, inds), CS_SUCCEED);
  std::vector<CS_INT> counts, seen;
  CS_INT got;
  for (;;) {
    // Refilled before each fetch, so values left from the previous block cannot pass for new ones,
    // and the guard is tested each time.
    std::fill(std::begin(vals), std::end(vals), -7);
    CS_RETCODE rc = ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, &got);
    if (rc != CS_SUCCEED) {
      EXPECT_EQ(rc, CS_END_DATA);
      break;
    }
    counts.push_back(got);
    // Only the first got places belong to this fetch. In the last block that is 2, and the places
    // after them hold no row.
    for (CS_INT i = 0; i < got; ++i) seen.push_back(vals[i]);
    EXPECT_EQ(vals[5], -7);  // the sixth place is never written
  }
  EXPECT_EQ(counts, (std::vector<CS_INT>{5, 5, 2}));
  EXPECT_EQ(seen.size(), 12u);
  EXPECT_EQ(seen.back(), 12);
  Drain(cmd_);
  // A count whose size would overflow is refused.
  ASSERT_EQ(ct_command(cmd_, CS_LANG_CMD,
                       const_cast<char*>("select ename, sal, small, seen, hired, big "
                                         "from emp where empno = 7369"),
                       CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  Lang("update emp set small = 12.5, seen = '1997-08-06 16:18', big = -1.5 where empno = 7369",
       NewCmd());
  ASSERT_EQ(ct_send(cmd_), CS_SUCCEED);
  ASSERT_EQ(ct_results(cmd_, &type), CS_SUCCEED);
  char name[8];
  // 4 places of INT32_MAX bytes are 8,589,934,588 bytes, more than a 32-bit length can hold. The
  // bind must fail without touching the 8 bytes of name.
  CS_DATAFMT big = Fmt(CS_CHAR_TYPE, INT32_MAX, CS_FMT_NULLTERM, 4);
  EXPECT_EQ(ct_bind(cmd_, 1, &big, name, nullptr, nullptr), CS_FAIL);
  // Truncation: CS_ROW_FAIL, the full length in the indicator, a client message, and nothing
  // past maxlength.
  std::memset(name, '#', sizeof name);
  // Three bytes including the terminator leave room for two characters. SMITH becomes "SM" and a
  // zero, copied is 2 without the terminator, the indicator gives the full length 5, and name[3]
  // keeps its '#'.
  CS_DATAFMT cut = Fmt(CS_CHAR_TYPE, 3, CS_FMT_NULLTERM);
  CS_INT copied = -1;
  CS_SMALLINT ind = -9;
  ASSERT_EQ(ct_bind(cmd_, 1, &cut, name, &copied, &ind), CS_SUCCEED);
  g_seen = Seen{};
  // CS_ROW_FAIL still leaves the row current, so the columns after the first can be read from it
  // with ct_get_data below.
  EXPECT_EQ(ct_fetch(cmd_, CS_UNUSED, CS_UNUSED, CS_UNUSED, &got), CS_ROW_FAIL);
  EXPECT_TRUE(Has(g_seen.client, CS_MSG_TRUNCATED));
  EXPECT_STREQ(name, "SM");
  EXPECT_EQ(name[3], '#');
  EXPECT_EQ(ind, 5);
  EXPECT_EQ(copied, 2);
  // ct_get_data: the native bytes of money, decimal, smalldatetime and datetime, in pieces,
  // equal to what cs_convert makes of their texts.
  struct Native {
    CS_INT item;
    CS_INT datatype;
    const char* text;
    size_t size;
  };
  // Items 2 to 6 are the columns that were not bound, read in ascending order from the same row.
  // The texts for small, seen and big are the values the update stored; those for sal and hired
  // come from the fixture.
  const Native natives[] = {
      {2, CS_MONEY_TYPE, "800", sizeof(CS_MONEY)},
      {3, CS_DECIMAL_TYPE, "12.50", sizeof(CS_NUMERIC)},
      {4, CS_DATETIME4_TYPE, "1997-08-06 16:18", sizeof(CS_DATETIME4)},
      {5, CS_DATETIME_TYPE, "1980-12-17", sizeof(CS_DATETIME)},
      {6, CS_NUMERIC_TYPE, "-1.5", sizeof(CS_NUMERIC)},
  };
  for (const auto& n : natives) {
    std::vector<uint8_t> bytes;
    CS_RETCODE rc;
    // Pieces of 3 bytes make each value take several calls; the 8 bytes of a money arrive as 3, 3
    // and 2. The last piece comes together with the end code, so the bytes are appended before rc
    // is tested.
    do {
      uint8_t piece[3];
      CS_INT len = -1;
      rc = ct_get_data(cmd_, n.item, piece, sizeof piece, &len);
      // len starts at -1, so a call that leaves it unset stops here, before piece + len is used as
      // the end of a range.
      ASSERT_GE(len, 0);
      bytes.insert(bytes.end(), piece, piece + len);
    } while (rc == CS_SUCCEED);
    // The end code depends on the place: the last column of the row ends with CS_END_DATA, the
    // ones before it with CS_END_ITEM.
    EXPECT_EQ(rc, n.item == 6 ? CS_END_DATA : CS_END_ITEM) << n.item;
    ASSERT_EQ(bytes.size(), n.size) << n.item;
    std::vector<uint8_t> want(n.size);
    CS_DATAFMT src = Fmt(CS_CHAR_TYPE, static_cast<CS_INT>(std::strlen(n.text)));
    CS_DATAFMT dst = Fmt(n.datatype, static_cast<CS_INT>(n.size));
    // Precision and scale are part of a numeric's native form, so the expected value must be made
    // with those of the column: 7 and 2 for small, 38 and 10 for big.
    if (n.datatype == CS_DECIMAL_TYPE) {
      dst.precision = 7;
      dst.scale = 2;
    } else if (n.datatype == CS_NUMERIC_TYPE) {
      dst.precision = 38;
      dst.scale = 10;
    }
    ASSERT_EQ(cs_convert(ctx_, &src, const_cast<char*>(n.text), &dst, want.data(), nullptr),
              CS_SUCCEED);
    EXPECT_EQ(bytes, want) << n.item;
    CS_IODESC io{};
    ASSERT_EQ(ct_data_info(cmd_, CS_GET, n.item, &io), CS_SUCCEED);
    // For a fixed-size type the total length is the size of the native form, not the length of its
    // text.
    EXPECT_EQ(io.total_txtlen, static_cast<CS_INT>(n.size));
  }
  Drain(cmd_);
  // The money bytes are the layout's: 800 in 1/10,000.
  CS_MONEY m{};
  CS_DATAFMT src = Fmt(CS_CHAR_TYPE, 3);
  CS_DATAFMT dst = Fmt(CS_MONEY_TYPE, sizeof m);
  ASSERT_EQ(cs_convert(ctx_, &src, const_cast<char*>("800"), &dst, &m, nullptr), CS_SUCCEED);
  // 800 x 10,000 = 8,000,000, which fits the low half.
  EXPECT_EQ(m.mnyhigh, 0);
  EXPECT_EQ(m.mnylow, 8000000u);
}

TEST_F(CtLib, ConversionsAreExactOrRefused) {
  struct Case {
    const char* text;
    CS_INT datatype;
    CS_INT maxlength;
    bool ok;
  };
  // Mostly pairs on both sides of a limit: 255 and 256 for tinyint, 32767 and 32768 for smallint.
  // 214748.3648 is 2,147,483,648 in 1/10,000, one more than a signed 32-bit value holds. The dates
  // lie one day outside their types' ranges, which begin at 1753-01-01 and end at 2079-06-06.
  const Case cases[] = {
      {"255", CS_TINYINT_TYPE, 1, true},
      {"256", CS_TINYINT_TYPE, 1, false},
      {"-1", CS_TINYINT_TYPE, 1, false},
      {"32767", CS_SMALLINT_TYPE, 2, true},
      {"32768", CS_SMALLINT_TYPE, 2, false},
      {"2147483647", CS_INT_TYPE, 4, true},
      {"2147483648", CS_INT_TYPE, 4, false},
      {"12abc", CS_INT_TYPE, 4, false},
      {"922337203685477.5807", CS_MONEY_TYPE, 8, true},
      {"922337203685477.5808", CS_MONEY_TYPE, 8, false},
      {"214748.3648", CS_MONEY4_TYPE, 4, false},
      {"1752-12-31", CS_DATETIME_TYPE, 8, false},
      {"2079-06-07", CS_DATETIME4_TYPE, 4, false},
      {"1997-08-06", CS_CHAR_TYPE, 10, true},
      {"1997-08-06", CS_CHAR_TYPE, 9, false},  // never a cut text
  };
  for (const auto& c : cases) {
    g_seen = Seen{};
    uint8_t out[64];
    // A known fill makes writes visible. After a refusal the first byte must still be 0xEE, and
    // after a success the byte just past maxlength must be.
    std::memset(out, 0xEE, sizeof out);
    CS_DATAFMT src = Fmt(CS_CHAR_TYPE, static_cast<CS_INT>(std::strlen(c.text)));
    CS_DATAFMT dst = Fmt(c.datatype, c.maxlength);
    CS_INT len = -1;
    // Compares success with the expected flag, so any code other than CS_SUCCEED counts as a
    // refusal.
    EXPECT_EQ(cs_convert(ctx_, &src, const_cast<char*>(c.text), &dst, out, &len) == CS_SUCCEED,
              c.ok)
        << c.text << " -> " << c.datatype;
    if (!c.ok) {
      EXPECT_TRUE(Has(g_seen.cslib, CS_MSG_CS_CONVERT)) << c.text;
      EXPECT_EQ(out[0], 0xEE) << c.text;  // nothing written
    } else {
      EXPECT_LE(len, c.maxlength);
      EXPECT_EQ(out[c.maxlength], 0xEE) << c.text;
    }
  }
  // An int back to text, and cs_dt_crack with months from 0.
  CS_INT v = -42;
  char text[8] = {};
  CS_DATAFMT is = Fmt(CS_INT_TYPE, 4), cs = Fmt(CS_CHAR_TYPE, sizeof text, CS_FMT_NULLTERM);
  ASSERT_EQ(cs_convert(ctx_, &is, &v, &cs, text, nullptr), CS_SUCCEED);
  EXPECT_STREQ(text, "-42");
  struct Crack {
    const char* text;
    CS_INT datatype;
    CS_DATEREC want;
  };
  // Besides months from 0, these check the day of the year and the weekday from Sunday = 0:
  // 1997-01-15 is day 15 and a Wednesday, 3; 2000-12-31 is day 366 of a leap year and a Sunday, 0.
  // The fraction .5 becomes 500 milliseconds, and the smaller type has neither seconds nor
  // fraction.
  const Crack cracks[] = {
      {"1997-01-15 16:18:09.5", CS_DATETIME_TYPE, {1997, 0, 15, 15, 3, 16, 18, 9, 500, 0}},
      {"2000-12-31 23:59", CS_DATETIME4_TYPE, {2000, 11, 31, 366, 0, 23, 59, 0, 0, 0}},
  };
  for (const auto& c : cracks) {
    uint8_t val[8];
    CS_DATAFMT src = Fmt(CS_CHAR_TYPE, static_cast<CS_INT>(std::strlen(c.text)));
    CS_DATAFMT dst = Fmt(c.datatype, 8);
    ASSERT_EQ(cs_convert(ctx_, &src, const_cast<char*>(c.text), &dst, val, nullptr), CS_SUCCEED);
    // Zeroed first because the whole record is compared byte by byte, so a field that is left
    // unset counts as 0.
    CS_DATEREC r{};
    ASSERT_EQ(cs_dt_crack(ctx_, c.datatype, val, &r), CS_SUCCEED);
    EXPECT_EQ(std::memcmp(&r, &c.want, sizeof r), 0)
        << c.text << ": " << r.dateyear << "-" << r.datemonth << "-" << r.datedmonth << " "
        << r.datedyear << " " << r.datedweek << " " << r.datehour << ":" << r.dateminute << ":"
        << r.datesecond << "." << r.datemsecond;
  }
  // Times count in 1/300 second, so 300 x 86,400 = 25,920,000 is a full day and one past the last
  // valid value. The crack must refuse it and not carry it over into the next day.
  CS_DATETIME bad{0, 300 * 86400};
  CS_DATEREC r;
  EXPECT_EQ(cs_dt_crack(ctx_, CS_DATETIME_TYPE, &bad, &r), CS_FAIL);
}

TEST_F(CtLib, UserDataIsAWholePointer) {
  int record = 0;
  // The user data is the pointer itself, so the calls are given the address of mine and the
  // pointer's size. Reading it back must give the same address, not a copy of record.
  void* mine = &record;
  struct Case {
    const char* what;
    // Plain function pointers made from lambdas without captures, so the test object is handed in
    // as an argument. This lets one loop drive three different property calls.
    CS_RETCODE (*set)(CtLib&, void*, CS_INT);
    CS_RETCODE (*get)(CtLib&, void*, CS_INT);
    CS_INT message;
    // Says which callback reports the refusal: the context's data is set through CS-Library, that
    // of connections and commands through Client-Library.
    bool cslib;
  };
  const Case cases[] = {
      {"context",
       [](CtLib& t, void* b, CS_INT n) {
         return cs_config(t.ctx_, CS_SET, CS_USERDATA, b, n, nullptr);
       },
       [](CtLib& t, void* b, CS_INT n) {
         return cs_config(t.ctx_, CS_GET, CS_USERDATA, b, n, nullptr);
       },
       CS_MSG_CS_USERDATA, true},
      {"connection",
       [](CtLib& t, void* b, CS_INT n) {
         return ct_con_props(t.con_, CS_SET, CS_USERDATA, b, n, nullptr);
       },
       [](CtLib& t, void* b, CS_INT n) {
         return ct_con_props(t.con_, CS_GET, CS_USERDATA, b, n, nullptr);
       },
       CS_MSG_USERDATA, false},
      {"command",
       [](CtLib& t, void* b, CS_INT n) {
         return ct_cmd_props(t.cmd_, CS_SET, CS_USERDATA, b, n, nullptr);
       },
       [](CtLib& t, void* b, CS_INT n) {
         return ct_cmd_props(t.cmd_, CS_GET, CS_USERDATA, b, n, nullptr);
       },
       CS_MSG_USERDATA, false},
  };
  for (const auto& c : cases) {
    g_seen = Seen{};
    EXPECT_EQ(c.set(*this, &mine, 4), CS_FAIL) << c.what;  // half a pointer
    EXPECT_TRUE(Has(c.cslib ? g_seen.cslib : g_seen.client, c.message)) << c.what;
    ASSERT_EQ(c.set(*this, &mine, sizeof mine), CS_SUCCEED) << c.what;
    void* back = nullptr;
    // A read into too short a buffer must fail as a whole; back stays null instead of holding part
    // of an address.
    EXPECT_EQ(c.get(*this, &back, 4), CS_FAIL) << c.what;
    EXPECT_EQ(back, nullptr);
    ASSERT_EQ(c.get(*this, &back, sizeof back), CS_SUCCEED) << c.what;
    EXPECT_EQ(back, mine) << c.what;
  }
}

TEST_F(CtLib, OptionsLimitRowsQuoteNamesAndCutTexts) {
  CS_INT two = 2;
  ASSERT_EQ(ct_options(con_, CS_SET, CS_OPT_ROWCOUNT, &two, CS_UNUSED, nullptr), CS_SUCCEED);
  EXPECT_EQ(Rows("select empno from emp order by empno").size(), 2u);
  // With the limit at 2 an update without a where clause changes only two employees, which the
  // count of grade 9 confirms after the limit is lifted.
  auto out = Lang("update emp set grade = 9");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].rows, (Table{{"2"}}));  // the limit holds for UPDATE and DELETE too
  CS_INT back = -1;
  ASSERT_EQ(ct_options(con_, CS_GET, CS_OPT_ROWCOUNT, &back, CS_UNUSED, nullptr), CS_SUCCEED);
  EXPECT_EQ(back, 2);
  // A row count of 0 means no limit. The option belongs to the connection and holds until it is
  // changed.
  CS_INT zero = 0;
  ASSERT_EQ(ct_options(con_, CS_SET, CS_OPT_ROWCOUNT, &zero, CS_UNUSED, nullptr), CS_SUCCEED);
  EXPECT_EQ(One("select count(*) from emp where grade = 9"), "2");
  struct Quoted {
    CS_INT on;
    const char* want;
  };
  // The same text means two things: with the option on, "empno" is the column and gives 7369; with
  // it off, it is a string and comes back as the word itself.
  for (const Quoted q : {Quoted{CS_TRUE, "7369"}, Quoted{CS_FALSE, "empno"}}) {
    CS_INT v = q.on;
    ASSERT_EQ(ct_options(con_, CS_SET, CS_OPT_QUOTED_IDENT, &v, CS_UNUSED, nullptr), CS_SUCCEED);
    EXPECT_EQ(One("select \"empno\" from emp where empno = 7369"), q.want) << q.on;
  }
  CS_INT five = 5;
  ASSERT_EQ(ct_options(con_, CS_SET, CS_OPT_TEXTSIZE, &five, CS_UNUSED, nullptr), CS_SUCCEED);
  EXPECT_EQ(One("select notes from emp where empno = 7369"), "first");
  CS_INT negative = -1;
  g_seen = Seen{};
  // Refused on the client side with a bad-argument message, before it could become a limit.
  EXPECT_EQ(ct_options(con_, CS_SET, CS_OPT_ROWCOUNT, &negative, CS_UNUSED, nullptr), CS_FAIL);
  EXPECT_TRUE(Has(g_seen.client, CS_MSG_BADARG));
}

TEST_F(CtLib, MessagesArriveInOrderWithTheirSeverities) {
  g_seen = Seen{};
  Lang("print 'one' select x from nosuch print 'two'");
  // An ASSERT, because the lines below index the lists up to 2. The failed select in the middle
  // does not stop the batch, so 'two' still arrives after it.
  ASSERT_EQ(g_seen.server.size(), 3u);
  EXPECT_EQ(g_seen.texts[0], "one");
  EXPECT_EQ(g_seen.severities[0], 0);  // a notice reaches the callback; the driver drops it
  EXPECT_EQ(g_seen.server[1], 208);
  EXPECT_EQ(g_seen.severities[1], 16);
  EXPECT_EQ(g_seen.texts[2], "two");
  // A connection's own callback takes its messages from the context's.
  std::vector<CS_INT> mine;
  // Static, because a lambda converted to a library callback cannot capture. It points at the
  // local vector, so it must be set before the callback is installed, and no message may reach
  // this callback once the test has ended.
  static std::vector<CS_INT>* sink;
  sink = &mine;
  CS_SERVERMSG_FUNC f = [](CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG* m) -> CS_RETCODE {
    sink->push_back(m->msgnumber);
    return CS_SUCCEED;
  };
  ASSERT_EQ(ct_callback(nullptr, con_, CS_SET, CS_SERVERMSG_CB, reinterpret_cast<CS_VOID*>(f)),
            CS_SUCCEED);
  g_seen = Seen{};
  Lang("select x from nosuch");
  EXPECT_EQ(mine, (std::vector<CS_INT>{208}));
  EXPECT_TRUE(g_seen.server.empty());
  // Inside a callback, a call that would free or change what the causing call works on fails.
  static CS_COMMAND* busy;
  static CS_CONNECTION* busyCon;
  static std::vector<CS_RETCODE> answers;
  busy = cmd_;
  busyCon = con_;
  answers.clear();
  // Tries to cancel, read on, close and drop from inside the very call that delivers the message.
  // Each would change the state that the outer ct_results is still using.
  CS_SERVERMSG_FUNC meddle = [](CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG*) -> CS_RETCODE {
    CS_INT type;
    answers.push_back(ct_cancel(nullptr, busy, CS_CANCEL_ALL));
    answers.push_back(ct_results(busy, &type));
    answers.push_back(ct_close(busyCon, CS_FORCE_CLOSE));
    answers.push_back(ct_cmd_drop(busy));
    return CS_SUCCEED;
  };
  ASSERT_EQ(ct_callback(nullptr, con_, CS_SET, CS_SERVERMSG_CB, reinterpret_cast<CS_VOID*>(meddle)),
            CS_SUCCEED);
  auto out = Lang("select x from nosuch select 2");
  // Exactly four answers also show that the callback ran once. The results after it prove that the
  // refused calls did no harm: the second select still gives its rows.
  EXPECT_EQ(answers, (std::vector<CS_RETCODE>{CS_FAIL, CS_FAIL, CS_FAIL, CS_FAIL}));
  EXPECT_EQ(Types(out),
            (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE, CS_ROW_RESULT, CS_CMD_DONE}));
}

TEST_F(CtLib, EveryFaultHookFires) {
  struct Case {
    const char* spec;
    CS_INT client;  // client message seen, or 0
    CS_INT server;  // server message seen, or 0
    bool dead;
  };
  // The expectations show the forms: a plain number gives a client message, "m" a server message
  // with number, severity and text, and "k" a dead connection. For "d20" no message is expected,
  // and the connection must go on working.
  const Case cases[] = {
      {"ct_send=20001", CS_MSG_INJECTED, 0, false},
      {"ct_results=20002", CS_MSG_INJECTED, 0, false},
      {"ct_fetch=20003", CS_MSG_INJECTED, 0, false},
      {"ct_send=m50010/16/injected", 0, 50010, false},
      {"ct_send=m50011/5/notice", 0, 50011, false},
      {"ct_send=d20", 0, 0, false},
      {"ct_fetch=k", CS_MSG_DEAD, 0, true},
  };
  for (const auto& c : cases) {
    // Each case has its own connection, as a dead one cannot be used again. It logs in before the
    // rule is parsed, so the rule can only meet the command that follows.
    CS_CONNECTION* k = Connect("scott", "tiger");
    ASSERT_NE(k, nullptr);
    CS_COMMAND* cmd = NewCmd(k);
    Faults::Clear();
    ASSERT_TRUE(Faults::Parse(c.spec)) << c.spec;
    g_seen = Seen{};
    Lang("select 1", cmd);
    // An injected failure can leave results unread; cancelling them makes the command ready for
    // the second one below.
    ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
    if (c.client) {
      EXPECT_TRUE(Has(g_seen.client, c.client)) << c.spec;
    }
    if (c.server) {
      EXPECT_TRUE(Has(g_seen.server, c.server)) << c.spec;
    }
    if (c.dead) {
      // Reset, so that the dead message must come from the new command and not from the one that
      // killed the connection.
      g_seen = Seen{};
      CS_RETCODE rc;
      Lang("select 5", cmd, &rc);
      EXPECT_EQ(rc, CS_FAIL);
      EXPECT_TRUE(Has(g_seen.client, CS_MSG_DEAD));
    } else {
      EXPECT_EQ(Rows("select 5", cmd), (Table{{"5"}})) << c.spec;  // a rule fires once
    }
    ct_close(k, CS_FORCE_CLOSE);
    ct_con_drop(k);
  }
  Faults::Clear();
  ASSERT_TRUE(Faults::Parse("ct_connect=20004"));
  g_seen = Seen{};
  EXPECT_EQ(Connect("scott", "tiger"), nullptr);
  EXPECT_TRUE(Has(g_seen.client, CS_MSG_INJECTED));
  // The second login succeeds because the rule was used up by the first. This connection is left
  // for the forced exit in TearDown.
  EXPECT_NE(Connect("scott", "tiger"), nullptr);
}

TEST_F(CtLib, HandlesAreTokensNotPointers) {
  // A dropped or forged handle is found nowhere.
  CS_COMMAND* cmd = NewCmd();
  ASSERT_EQ(ct_cmd_drop(cmd), CS_SUCCEED);
  EXPECT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("select 1"), CS_NULLTERM, CS_UNUSED),
            CS_FAIL);
  // These values belong to no handle that was given out. The calls must look them up and fail;
  // treating them as addresses would crash the test.
  EXPECT_EQ(ct_send(reinterpret_cast<CS_COMMAND*>(uintptr_t{0x1234})), CS_FAIL);
  EXPECT_EQ(ct_connect(reinterpret_cast<CS_CONNECTION*>(uintptr_t{0x99}), nullptr, 0), CS_FAIL);
  // An open connection is closed before it is dropped; a forced exit closes the rest.
  EXPECT_EQ(ct_con_drop(con_), CS_FAIL);
  // Without force the exit is refused while con_ is open, and the context cannot be dropped before
  // the exit. All three refusals must leave everything in place, since TearDown then ends the same
  // handles for real.
  EXPECT_EQ(ct_exit(ctx_, CS_UNUSED), CS_FAIL);
  EXPECT_EQ(cs_ctx_drop(ctx_), CS_FAIL);
}

// The catalog queries the Sybase driver sends, over the system tables: the union of the
// selects for key positions 1 to n.
std::string Union(int n, const std::function<std::string(int)>& select, const char* order) {
  // select is called with each position from 1 to n, and the texts are joined with "union", which
  // also removes equal rows. The single order by at the end sorts the whole union, so callers name
  // columns by number, as in "2, 3, 5".
  std::string q;
  for (int k = 1; k <= n; ++k) q += (k > 1 ? " union " : "") + select(k);
  return q + " order by " + order;
}

// Gives one more condition for a where clause, or nothing for an empty argument, so it must follow
// an existing condition. "emp%" gives " and o.name like 'emp%'", and "it's" gives " and o.name =
// 'it''s'", with the quote doubled. An underscore makes a pattern too, even when it is just part
// of a name.
std::string Filter(const char* column, const std::string& arg) {
  if (arg.empty()) return "";
  bool pattern = arg.find_first_of("%_") != std::string::npos;
  std::string quoted;
  for (char c : arg) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return std::string(" and ") + column + (pattern ? " like '" : " = '") + quoted + "'";
}

// Builds query texts only; nothing here touches a connection. The column titles stand in double
// quotes, so the test turns quoted identifiers on before it sends them.
struct CatalogQueries {
  static std::string Databases() {
    return "select distinct name \"TABLE_QUALIFIER\", convert(char(1), null) \"TABLE_OWNER\", "
           "convert(char(1), null) \"TABLE_NAME\", convert(char(1), null) \"TABLE_TYPE\", "
           "convert(char(1), null) \"REMARKS\" from master.dbo.sysdatabases order by 1";
  }
  static std::string Owners() {
    return "select distinct convert(char(1), null) \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", "
           "convert(char(1), null) \"TABLE_NAME\", convert(char(1), null) \"TABLE_TYPE\", "
           "convert(char(1), null) \"REMARKS\" from sysusers u, sysobjects o where u.uid = o.uid "
           "order by 2";
  }
  static std::string Types() {
    return "select distinct convert(char(1), null) \"TABLE_QUALIFIER\", convert(char(1), null) "
           "\"TABLE_OWNER\", convert(char(1), null) \"TABLE_NAME\", convert(char(12), o.type) "
           "\"TABLE_TYPE\", convert(char(1), null) \"REMARKS\" from sysobjects o order by 4";
  }
  // Either argument may be empty, which leaves that condition out, or hold a pattern. The type is
  // converted to char(12), so a table shows as "U" followed by 11 blanks in the expected rows.
  static std::string Tables(const std::string& owner, const std::string& name) {
    return "select db_name() \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
           "convert(char(12), o.type) \"TABLE_TYPE\", convert(char(1), null) \"REMARKS\" from "
           "sysobjects o, sysusers u where o.uid = u.uid and o.type in ('S', 'U', 'V')" +
           Filter("u.name", owner) + Filter("o.name", name) + " order by 2, 3";
  }
  static std::string Columns(const std::string& table) {
    return "select db_name() \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
           "c.name \"COLUMN_NAME\", convert(smallint, c.type) \"DATA_TYPE\", convert(char(16), ' "
           "') "
           "\"TYPE_NAME\", convert(int, c.length) \"PRECISION\", convert(int, c.length) "
           "\"LENGTH\", "
           "0 \"SCALE\", 10 \"RADIX\", convert(smallint, c.status) \"NULLABLE\", convert(char(1), "
           "null) \"REMARKS\" from sysobjects o, syscolumns c, sysusers u where o.id = c.id and "
           "o.uid = u.uid" +
           Filter("o.name", table) + " order by 2, 3, c.colid";
  }
  static std::string ProcedureColumns(const std::string& proc) {
    return "select convert(char(1), null) \"PROCEDURE_QUALIFIER\", u.name \"PROCEDURE_OWNER\", "
           "o.name \"PROCEDURE_NAME\", c.name \"COLUMN_NAME\", 0 \"COLUMN_TYPE\", "
           "convert(smallint, "
           "c.type) \"DATA_TYPE\", convert(char(16), ' ') \"TYPE_NAME\", convert(int, c.length) "
           "\"PRECISION\", convert(int, c.length) \"LENGTH\" from sysobjects o, syscolumns c, "
           "sysusers u where o.type = 'P' and o.id = c.id and o.uid = u.uid" +
           Filter("o.name", proc) + " order by 2, 3, c.colid";
  }
  static std::string Procedures() {
    return "select db_name() \"PROCEDURE_QUALIFIER\", u.name \"PROCEDURE_OWNER\", o.name "
           "\"PROCEDURE_NAME\", -1 \"NUM_INPUT_PARAMETERS\", -1 \"NUM_OUTPUT_PARAMETERS\", -1 "
           "\"NUM_RESULT_SETS\", convert(char(1), null) \"REMARKS\" from sysobjects o, sysusers u "
           "where o.type = 'P' and o.uid = u.uid order by 2, 3";
  }
  // Each of the eight selects looks at one key position, joining the column whose colid equals
  // y.key1, y.key2 and so on. Only the first gives the database name, so for the key of pk3 column
  // a has PUBS and columns b and c have NULL there.
  static std::string PrimaryKeys(const std::string& table) {
    return Union(
        8,
        [&](int k) {
          std::string n = std::to_string(k);
          return std::string("select ") + (k == 1 ? "db_name()" : "convert(char(1), null)") +
                 " \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", c.name "
                 "\"COLUMN_NAME\", convert(smallint, " +
                 n +
                 ") \"KEY_SEQ\" from syskeys y, "
                 "sysobjects o, sysusers u, syscolumns c where y.type = 1 and y.id = o.id and "
                 "o.type = 'U' and o.uid = u.uid and c.id = o.id and c.colid = y.key" +
                 n + " and o.name = '" + table + "'";
        },
        "2, 3, 5");
  }
  // A row of type 2 in syskeys links two tables: y.id is the one holding the reference, y.depid
  // the one referred to. Position k pairs y.depkey with y.key of the same number, so the columns
  // of a longer key stay matched.
  static std::string ForeignKeys(const std::string& pkTable) {
    return Union(
        5,
        [&](int k) {
          std::string n = std::to_string(k);
          return "select convert(char(1), null) \"PKTABLE_QUALIFIER\", pu.name \"PKTABLE_OWNER\", "
                 "po.name \"PKTABLE_NAME\", pc.name \"PKCOLUMN_NAME\", convert(char(1), null) "
                 "\"FKTABLE_QUALIFIER\", fu.name \"FKTABLE_OWNER\", fo.name \"FKTABLE_NAME\", "
                 "fc.name "
                 "\"FKCOLUMN_NAME\", convert(smallint, " +
                 n +
                 ") \"KEY_SEQ\" from syskeys y, "
                 "sysobjects po, sysobjects fo, sysusers pu, sysusers fu, syscolumns pc, "
                 "syscolumns "
                 "fc where y.type = 2 and y.id = fo.id and y.depid = po.id and fo.type = 'U' and "
                 "po.type = 'U' and po.uid = pu.uid and fo.uid = fu.uid and pc.id = po.id and "
                 "pc.colid = y.depkey" +
                 n + " and fc.id = fo.id and fc.colid = y.key" + n + " and po.name = '" + pkTable +
                 "'";
        },
        "2, 3, 9");
  }
  // Lists the columns of each unique index of the table. The test keycnt + (status & 16) / 16 > n
  // ends the list: with a count of 2 and that bit clear only position 1 passes, and with a count
  // of 4 positions 1 to 3 do. The sort by count, index and position puts the index with the fewest
  // columns first.
  static std::string BestRowId(const std::string& table) {
    return Union(
        8,
        [&](int k) {
          std::string n = std::to_string(k);
          return "select convert(smallint, 3) \"SCOPE\", index_col(o.name, i.indid, " + n +
                 ") \"COLUMN_NAME\", convert(smallint, c.type) \"DATA_TYPE\", convert(int, "
                 "c.length) "
                 "\"LENGTH\", i.indid \"ID\", i.keycnt \"KCNT\", " +
                 n +
                 " \"SEQ\" from sysindexes i, "
                 "sysobjects o, sysusers u, syscolumns c where i.id = o.id and o.uid = u.uid and "
                 "o.name = '" +
                 table +
                 "' and i.status & 2 = 2 and i.indid > 0 and i.indid < 255 and "
                 "i.keycnt + (i.status & 16) / 16 > " +
                 n +
                 " and c.id = o.id and c.name = "
                 "index_col(o.name, i.indid, " +
                 n + ")";
        },
        "6, 5, 7");
  }
  static std::string RowVersion(const std::string& table) {
    return "select convert(smallint, 3) \"SCOPE\", c.name \"COLUMN_NAME\", -2 \"DATA_TYPE\", "
           "'TIMESTAMP' \"TYPE_NAME\" from syscolumns c, sysobjects o where c.id = o.id and "
           "o.name = '" +
           table + "' and c.type = 37 and c.length = 10";
  }
  // As above, one select per key position, but for all indexes unless unique adds the status test.
  // The column titled NON_UNIQUE carries the raw status, and sorting it in descending order puts
  // emp_dept with 16 before the two indexes with 2.
  static std::string Statistics(const std::string& table, bool unique) {
    return Union(
        8,
        [&](int k) {
          std::string n = std::to_string(k);
          return std::string("select ") + (k == 1 ? "db_name()" : "convert(char(1), null)") +
                 " \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
                 "convert(smallint, i.status) \"NON_UNIQUE\", o.name \"INDEX_QUALIFIER\", i.name "
                 "\"INDEX_NAME\", 3 \"TYPE\", " +
                 n + " \"SEQ_IN_INDEX\", index_col(o.name, i.indid, " + n +
                 ") \"COLUMN_NAME\", 'A' \"COLLATION\" from sysindexes i, sysobjects o, sysusers "
                 "u where i.id = o.id and o.uid = u.uid and o.type in ('U', 'S') and i.indid > 0 "
                 "and "
                 "i.indid < 255 and i.keycnt + (i.status & 16) / 16 > " +
                 n + " and o.name = '" + table + "'" + (unique ? " and i.status & 2 = 2" : "");
        },
        "4 desc, 5, 6, 8");
  }
  // The action number picks a slot of six letters from the string: 193 starts at 1 and gives
  // SELECT, 195 at 13 gives INSERT, 196 at 19 gives DELETE, 197 at 25 gives UPDATE. The slot of
  // X's belongs to 194, which the where clause leaves out.
  static std::string TablePrivileges(const std::string& table) {
    return "select db_name() \"TABLE_QUALIFIER\", u.name \"TABLE_OWNER\", o.name \"TABLE_NAME\", "
           "u.name \"GRANTOR\", g.name \"GRANTEE\", substring('SELECTXXXXXXINSERTDELETEUPDATE', 1 "
           "+ 6 * (p.action - 193), 6) \"PRIVILEGE\", convert(char(3), null) \"IS_GRANTABLE\" from "
           "sysprotects p, sysobjects o, sysusers u, sysusers g where p.id = o.id and o.uid = "
           "u.uid and p.uid = g.uid and p.action in (193, 195, 196, 197) and p.protecttype = 205" +
           Filter("o.name", table) + " order by 2, 3, 6";
  }
  // The condition 1 = 0 holds for no row, so this gives the columns with their types and an empty
  // result. The test still expects a row result, not a failure.
  static std::string ColumnPrivileges() {
    return "select convert(char(30), null) \"TABLE_QUALIFIER\", convert(char(30), null) "
           "\"TABLE_OWNER\", convert(char(30), null) \"TABLE_NAME\", convert(char(30), null) "
           "\"COLUMN_NAME\", convert(char(30), null) \"GRANTOR\", convert(char(30), null) "
           "\"GRANTEE\", convert(char(6), null) \"PRIVILEGE\", convert(char(3), null) "
           "\"ISGRANTABLE\" from sysprotects where 1 = 0";
  }
};

TEST_F(CtLib, CatalogQueriesReadTheSystemTables) {
  CS_INT on = CS_TRUE;
  ASSERT_EQ(ct_options(con_, CS_SET, CS_OPT_QUOTED_IDENT, &on, CS_UNUSED, nullptr), CS_SUCCEED);
  using Q = CatalogQueries;
  struct Case {
    std::string query;
    Table rows;
  };
  // Each query must give a row result first, raise no server message and match its rows exactly,
  // order included. The text in when tells which of the four passes failed, as the same lists are
  // checked more than once.
  auto check = [&](const std::vector<Case>& cases, const char* when) {
    for (const auto& c : cases) {
      g_seen = Seen{};
      auto out = Lang(c.query);
      ASSERT_FALSE(out.empty()) << when << ": " << c.query;
      EXPECT_EQ(out[0].type, CS_ROW_RESULT) << when << ": " << c.query;
      EXPECT_TRUE(g_seen.server.empty())
          << when << ": " << c.query << " -> " << (g_seen.texts.empty() ? "" : g_seen.texts[0]);
      EXPECT_EQ(out[0].rows, c.rows) << when << ": " << c.query;
    }
  };
  const Table empNames = {{"PUBS", "dbo", "emp", "U           "},
                          {"PUBS", "dbo", "emp_sal", "V           "}};
  // Cuts each row to its first n columns, so the comparison can leave out the REMARKS column. It
  // takes the table by value and changes only its copy.
  auto lead = [](Table t, size_t n) {
    for (auto& r : t) r.resize(std::min(r.size(), n));
    return t;
  };
  // This list is checked again after the tables below are created. That works because its queries
  // name emp or dept, or list databases, owners, types and procedures, none of which the new
  // tables change.
  std::vector<Case> fixture = {
      {Q::Databases(),
       {{"MASTER", "NULL", "NULL", "NULL", "NULL"}, {"PUBS", "NULL", "NULL", "NULL", "NULL"}}},
      {Q::Owners(), {{"NULL", "dbo", "NULL", "NULL", "NULL"}}},
      {Q::Types(),
       {{"NULL", "NULL", "NULL", "P           ", "NULL"},
        {"NULL", "NULL", "NULL", "S           ", "NULL"},
        {"NULL", "NULL", "NULL", "U           ", "NULL"},
        {"NULL", "NULL", "NULL", "V           ", "NULL"}}},
      {Q::Columns("dept"),
       {{"PUBS", "dbo", "dept", "deptno", "56", "                ", "4", "4", "0", "10", "0",
         "NULL"},
        {"PUBS", "dbo", "dept", "dname", "39", "                ", "14", "14", "0", "10", "8",
         "NULL"}}},
      {Q::ProcedureColumns("get%"),
       {{"NULL", "dbo", "GET_SAL", "@EMPNO", "0", "38", "                ", "4", "4"},
        {"NULL", "dbo", "GET_SAL", "@SAL", "0", "110", "                ", "8", "8"}}},
      {Q::Procedures(),
       {{"PUBS", "dbo", "CHECK_EMP", "-1", "-1", "-1", "NULL"},
        {"PUBS", "dbo", "GET_SAL", "-1", "-1", "-1", "NULL"},
        {"PUBS", "dbo", "NOARGS", "-1", "-1", "-1", "NULL"}}},
      {Q::PrimaryKeys("emp"), {{"PUBS", "dbo", "emp", "empno", "1"}}},
      {Q::ForeignKeys("dept"),
       {{"NULL", "dbo", "dept", "deptno", "NULL", "dbo", "emp", "deptno", "1"}}},
      {Q::BestRowId("emp"),
       {{"3", "ename", "39", "10", "2", "2", "1"}, {"3", "empno", "56", "4", "3", "2", "1"}}},
      {Q::RowVersion("emp"), {}},
      {Q::Statistics("emp", false),
       {{"PUBS", "dbo", "emp", "16", "emp", "emp_dept", "3", "1", "deptno", "A"},
        {"PUBS", "dbo", "emp", "2", "emp", "PK__emp__1", "3", "1", "empno", "A"},
        {"PUBS", "dbo", "emp", "2", "emp", "emp_name", "3", "1", "ename", "A"}}},
      {Q::Statistics("emp", true),
       {{"PUBS", "dbo", "emp", "2", "emp", "PK__emp__1", "3", "1", "empno", "A"},
        {"PUBS", "dbo", "emp", "2", "emp", "emp_name", "3", "1", "ename", "A"}}},
      {Q::TablePrivileges("emp"), {{"PUBS", "dbo", "emp", "dbo", "adams", "SELECT", "NULL"}}},
      {Q::ColumnPrivileges(), {}},
  };
  check(fixture, "fixture");
  // The table list: by pattern, any type asked lists system tables and views too, and the
  // side tables never show.
  EXPECT_EQ(lead(Rows(Q::Tables("%", "emp%")), 4), empNames);
  Table all = lead(Rows(Q::Tables("", "")), 4);
  EXPECT_NE(std::find(all.begin(), all.end(),
                      std::vector<std::string>{"PUBS", "dbo", "sysobjects", "S           "}),
            all.end());
  // rfind with position 0 finds the text only at the very start of the name, so the loop rejects
  // names with these prefixes and not names that merely contain them.
  for (const auto& r : all) {
    EXPECT_NE(r[2].rfind("_sa_", 0), 0u) << r[2];
    EXPECT_NE(r[2].rfind("tds_", 0), 0u) << r[2];
  }
  // The owner dbo names no schema; a database before it only for the system tables, which
  // are the connection's own.
  EXPECT_EQ(One("select count(*) from dbo.emp e where e.deptno = 10"), "2");
  EXPECT_EQ(One("select count(*) from pubs.dbo.sysobjects where name = 'emp'"), "1");
  g_seen = Seen{};
  EXPECT_EQ(Types(Lang("select count(*) from master.dbo.emp")),
            (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE}));  // never another database's table
  EXPECT_FALSE(g_seen.server.empty());
  // The system tables are read only.
  for (const char* change : {"delete from sysobjects", "update syscolumns set status = 0",
                             "insert into sysusers values (9, 9, 0, 'me')", "drop table sysobjects",
                             "create table sysindexes (a int)"}) {
    g_seen = Seen{};
    EXPECT_EQ(Types(Lang(change)), (std::vector<CS_INT>{CS_CMD_FAIL, CS_CMD_DONE})) << change;
    EXPECT_TRUE(Has(g_seen.server, 259)) << change;
  }
  // After DDL the system tables follow: a key of three columns, two unique indexes of
  // different widths, a quote in a table's name, a new grant.
  Lang(
      "create table pk3 (a int not null, b int not null, c varchar(5) not null, primary key (a, "
      "b, c)) create unique index pk3_b on pk3 (b) create table [it's] (x int null) grant insert "
      "on pk3 to adams");
  // In pk3 the primary key has three columns and pk3_b only one, so BestRowId must list pk3_b
  // first and then a, b and c in key order. The table it's checks that Filter's doubled quote
  // finds the right name.
  std::vector<Case> later = {
      {Q::PrimaryKeys("pk3"),
       {{"PUBS", "dbo", "pk3", "a", "1"},
        {"NULL", "dbo", "pk3", "b", "2"},
        {"NULL", "dbo", "pk3", "c", "3"}}},
      {Q::BestRowId("pk3"),
       {{"3", "b", "56", "4", "1", "2", "1"},
        {"3", "a", "56", "4", "2", "4", "1"},
        {"3", "b", "56", "4", "2", "4", "2"},
        {"3", "c", "39", "5", "2", "4", "3"}}},
      {Q::Columns("it's"),
       {{"PUBS", "dbo", "it's", "x", "38", "                ", "4", "4", "0", "10", "8", "NULL"}}},
      {Q::TablePrivileges("pk3"), {{"PUBS", "dbo", "pk3", "dbo", "adams", "INSERT", "NULL"}}},
  };
  check(later, "after DDL");
  // A rolled-back DDL leaves nothing behind, also when the tables were rebuilt inside it.
  Lang("begin tran create table gone (a int) rollback");
  EXPECT_EQ(Rows(Q::Tables("", "gone")), Table{});
  Lang("begin tran create table gone2 (a int)");
  // Asked inside the open transaction, so the system tables must already show gone2 there. The
  // rollback then has to take back the table and what this query caused to be rebuilt.
  EXPECT_EQ(lead(Rows(Q::Tables("", "gone2")), 3), (Table{{"PUBS", "dbo", "gone2"}}));
  Lang("rollback");
  EXPECT_EQ(Rows(Q::Tables("", "gone2")), Table{});
  check(fixture, "after the rollback");
  check(later, "after the rollback");
}

// Adds nothing to the fixture; it gives the test below a suite name of its own, so that tests
// which really wait can be picked or left out by name.
class CtLibRealTime : public CtLib {};

TEST_F(CtLibRealTime, ALockWaitEndsAfterTheTimeout) {
  CS_INT one = 1;
  // Set before the second connection is made, so the timeout is in place when that one starts to
  // wait.
  ASSERT_EQ(ct_config(ctx_, CS_SET, CS_TIMEOUT, &one, CS_UNUSED, nullptr), CS_SUCCEED);
  CS_CONNECTION* other = Connect("adams", "secret pw", "T1");
  ASSERT_NE(other, nullptr);
  CS_COMMAND* cmd = NewCmd(other);
  // Both connections have to write to the same database, or there would be no lock to wait for.
  Lang("use pubs", cmd);
  Lang("begin tran insert into dept values (90, 'LOCK')");
  // Makes sure the first transaction is really open; without it the second insert would go
  // straight through and nothing would be tested.
  ASSERT_EQ(vtr::sim::tds::CtTrancount(con_), 1);
  g_seen = Seen{};
  ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("insert into dept values (91, 'W')"),
                       CS_NULLTERM, CS_UNUSED),
            CS_SUCCEED);
  ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
  CS_INT type;
  // The send only hands the insert over; the wait for the lock happens in ct_results, which gives
  // up with a timeout message.
  EXPECT_EQ(ct_results(cmd, &type), CS_FAIL);
  EXPECT_TRUE(Has(g_seen.client, CS_MSG_TIMEOUT));
  Lang("commit");
  // The same insert goes through on the same command once the commit has released the lock, so the
  // timeout left the connection usable. The final count of 2, for 90 and 91, shows that the
  // timed-out attempt stored no row.
  EXPECT_EQ(Types(Lang("insert into dept values (91, 'W')", cmd)),
            (std::vector<CS_INT>{CS_CMD_SUCCEED, CS_CMD_DONE}));
  EXPECT_EQ(One("select count(*) from dept where deptno >= 90"), "2");
}

}  // namespace
