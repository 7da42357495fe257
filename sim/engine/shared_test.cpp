// shared_test.cpp - the pieces every face shares: users, the procedure registry, the catalog
// walker with its stamped rebuild, the message table and numbered CHECK names, rewrite
// offsets, and the call pattern (trace line, armed fault).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/calls.h"
#include "engine/catalog.h"
#include "engine/faults.h"
#include "engine/messages.h"
#include "engine/procedures.h"
#include "engine/rewrite.h"
#include "engine/session.h"
#include "engine/trace.h"
#include "engine/users.h"

namespace vtr::sim {
namespace {

// A database file of its own in a temporary folder, with the face's side tables.
class SimShared : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique suffix over the six X's, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/vtrsim_shared_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    Error err;
    s_ = Session::Open(dir_ + "/main.db", true, err);
    ASSERT_TRUE(s_) << err.message;
    // The tests go straight to CreateUser and to the registry, so the tables these write to have
    // to exist before a test body starts.
    ASSERT_TRUE(s_->Exec(kUsersTableSql, err)) << err.message;
    for (const auto& sql : ProcedureRegistry::TableSql()) ASSERT_TRUE(s_->Exec(sql, err)) << err.message;
  }
  void TearDown() override {
    // The session goes first, so that it lets go of the database while the folder is still there.
    s_.reset();
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Gives the integer in the first column of the first row. An empty result gives -1, which no
  // count(*) can return, so it cannot pass for a real count.
  int64_t Count(const std::string& sql) {
    Rows r;
    Error err;
    EXPECT_TRUE(s_->Query(sql, {}, r, err)) << err.message;
    return r.empty() ? -1 : r[0][0].i;
  }
  std::string dir_;
  std::unique_ptr<Session> s_;
};

TEST_F(SimShared, UsersKeepSaltedDigestsAndLoginsAreChecked) {
  Error err;
  // A name full of SQL goes in as a value, never as text of the statement.
  const std::string odd = "x'); DROP TABLE _sa_users; --";
  ASSERT_TRUE(CreateUser(*s_, "main", "SCOTT", "tiger", err)) << err.message;
  ASSERT_TRUE(CreateUser(*s_, "main", odd, "pw", err)) << err.message;
  ASSERT_TRUE(EnsureUserWithRandomPassword(*s_, "main", "SYS", err)) << err.message;
  Rows r;
  ASSERT_TRUE(s_->Query("SELECT digest FROM _sa_users WHERE name = 'SCOTT'", {}, r, err));
  ASSERT_EQ(r.size(), 1u);
  // What is stored must not hold the password in plain, not even as part of a longer text.
  EXPECT_EQ(r[0][0].s.find("tiger"), std::string::npos);
  // Kept to compare with the digest that the second CreateUser of SCOTT writes further down.
  std::string digest = r[0][0].s;
  std::string pw = "tiger", wrong = "TIGER", empty;
  struct Case {
    const char* what;
    std::string user;
    // A pointer, because null and empty differ: null asks only whether the user exists, while an
    // empty string is a password and is refused.
    const std::string* password;
    bool ok;
  } cases[] = {
      {"right password", "SCOTT", &pw, true},
      {"wrong case", "SCOTT", &wrong, false},
      {"empty password", "SCOTT", &empty, false},
      {"unknown user", "NOBODY", &pw, false},
      {"existence only", "SCOTT", nullptr, true},
      {"unknown, existence only", "NOBODY", nullptr, false},
      {"random password of SYS", "SYS", &empty, false},
      {"odd name", odd, nullptr, true},
  };
  for (const auto& c : cases) {
    // A fresh Error for each case, so the kind left by an earlier refusal cannot satisfy the check
    // of a later one.
    Error e;
    EXPECT_EQ(CheckUser(*s_, "main", c.user, c.password, e), c.ok) << c.what;
    if (!c.ok) {
      // A wrong password and an unknown user answer with the same kind.
      EXPECT_EQ(e.kind, ErrorKind::Login) << c.what;
    }
  }
  // A new password gets a new salt; the random one of SYS is kept when asked again.
  ASSERT_TRUE(CreateUser(*s_, "main", "SCOTT", "tiger", err));
  ASSERT_TRUE(s_->Query("SELECT digest FROM _sa_users WHERE name = 'SCOTT'", {}, r, err));
  // The password is "tiger" both times, so equal digests would mean that the salt was reused.
  EXPECT_NE(r[0][0].s, digest);
  ASSERT_TRUE(s_->Query("SELECT digest FROM _sa_users WHERE name = 'SYS'", {}, r, err));
  std::string sys = r[0][0].s;
  ASSERT_TRUE(EnsureUserWithRandomPassword(*s_, "main", "SYS", err));
  ASSERT_TRUE(s_->Query("SELECT digest FROM _sa_users WHERE name = 'SYS'", {}, r, err));
  EXPECT_EQ(r[0][0].s, sys);
  // SCOTT, the odd name and SYS. The second CreateUser of SCOTT replaced its row instead of adding
  // one, and the DROP TABLE inside the odd name was never run.
  EXPECT_EQ(Count("SELECT count(*) FROM _sa_users"), 3);
}

TEST_F(SimShared, RegistryKeepsStepsOfKnownKindsOnly) {
  // The registry is told which step kinds it may keep. They are compared exactly, as the refusal
  // of "sql" below shows.
  ProcedureRegistry reg({"SQL", "SET"});
  Procedure p;
  p.owner = "SCOTT";
  // Were this name spliced into a statement, its DELETE would empty the steps. The steps are read
  // back and counted below.
  p.name = "P'); DELETE FROM _sa_steps; --";
  p.kind = "PROCEDURE";
  // The semicolon and the doubled quote are part of the step's text and must come back unchanged,
  // neither split nor unescaped.
  p.steps = {{"SQL", "UPDATE emp SET sal = :A"}, {"SET", "x = 1; y = 'it''s'"}};
  // The fields are filled by position, so a change of their order in ProcArgument has to be
  // followed here. The checks below read back the name and mode of B and the radix of A.
  p.args = {ProcArgument{0, 1, 0, "A", 2, 0, 0, 22, 5, 0, 10},
            ProcArgument{0, 2, 0, "B", 1, 0, 1, 10, 0, 0, 0}};
  Error err;
  ASSERT_TRUE(reg.Add(*s_, "main", p, err)) << err.message;
  Procedure got;
  // Load answers twice: its return value says whether the lookup worked, and found says whether
  // there was such a procedure. An unknown name is therefore true with found false, not an error.
  bool found = false;
  ASSERT_TRUE(reg.Load(*s_, "main", "SCOTT", p.name, got, found, err)) << err.message;
  ASSERT_TRUE(found);
  EXPECT_EQ(got.kind, "PROCEDURE");
  ASSERT_EQ(got.steps.size(), 2u);
  EXPECT_EQ(got.steps[1].kind, "SET");
  EXPECT_EQ(got.steps[1].text, "x = 1; y = 'it''s'");
  ASSERT_EQ(got.args.size(), 2u);
  EXPECT_EQ(got.args[1].name, "B");
  EXPECT_EQ(got.args[1].mode, 1);
  EXPECT_EQ(got.args[0].radix, 10);

  struct Case {
    const char* what;
    std::string owner, name, kind;
  } refused[] = {
      {"unknown step kind", "SCOTT", "Q", "SHELL"},
      {"step kind in another case", "SCOTT", "Q", "sql"},
      {"empty step kind", "SCOTT", "Q", ""},
      {"no owner", "", "Q", "SQL"},
      {"no name", "SCOTT", "", "SQL"},
  };
  for (const auto& c : refused) {
    Procedure q;
    q.owner = c.owner;
    q.name = c.name;
    q.kind = "PROCEDURE";
    // The first step is a good one in every case, so a registry that wrote steps before checking
    // them all would leave a row behind for the counts after the loop to catch.
    q.steps = {{"SQL", "SELECT 1"}, {c.kind, "text"}};
    Error e;
    EXPECT_FALSE(reg.Add(*s_, "main", q, e)) << c.what;
    EXPECT_EQ(e.kind, ErrorKind::Invalid) << c.what;
  }
  EXPECT_EQ(Count("SELECT count(*) FROM _sa_procedures"), 1) << "nothing of a refused one is kept";
  // The two steps of the procedure added at the start.
  EXPECT_EQ(Count("SELECT count(*) FROM _sa_steps"), 2);

  // Adding again replaces, arguments and steps included.
  p.steps = {{"SQL", "SELECT 2"}};
  p.args.pop_back();
  ASSERT_TRUE(reg.Add(*s_, "main", p, err)) << err.message;
  ASSERT_TRUE(reg.Load(*s_, "main", "SCOTT", p.name, got, found, err));
  // got still holds two steps and two arguments from the first Load, so these sizes also show that
  // Load replaces what is in its target and does not append to it.
  EXPECT_EQ(got.steps.size(), 1u);
  EXPECT_EQ(got.args.size(), 1u);

  // A step whose kind was changed in the file behind the registry's back never runs as text.
  ASSERT_TRUE(s_->Exec("UPDATE _sa_steps SET kind = 'SHELL'", err));
  // The UPDATE left no step with a permitted kind. Load has to check kinds again when reading, and
  // it reports an error here instead of a procedure that was not found.
  EXPECT_FALSE(reg.Load(*s_, "main", "SCOTT", p.name, got, found, err));
  EXPECT_EQ(err.kind, ErrorKind::Invalid);
  // Unknown names are not found, and LIKE patterns are names like any other.
  Error e;
  EXPECT_TRUE(reg.Load(*s_, "main", "SCOTT", "P%", got, found, e));
  EXPECT_FALSE(found);
  EXPECT_TRUE(reg.Load(*s_, "main", "%", p.name, got, found, e));
  EXPECT_FALSE(found);
}

// The walker over two schemas into a small face table, with one side table in the stamp.
class SimCatalog : public SimShared {
 protected:
  void SetUp() override {
    // The base opens s_ and fills dir_, which everything below uses, so it has to run first.
    SimShared::SetUp();
    Error err;
    for (const char* sql : {
             "CREATE TABLE dept (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)",
             "CREATE TABLE \"e\"\"mp\" (n INTEGER, d INTEGER REFERENCES dept (id), "
             "c TEXT, UNIQUE (c, n))",
             "CREATE INDEX emp_c ON \"e\"\"mp\" (c)",
             "CREATE VIEW v AS SELECT n FROM \"e\"\"mp\"",
             "CREATE TABLE _sa_notes (note TEXT)",
         }) {
      ASSERT_TRUE(s_->Exec(sql, err)) << sql << ": " << err.message;
    }
    // A second schema whose name needs quoting.
    Session::Open(dir_ + "/other.db", true, err);
    ASSERT_TRUE(s_->Attach(dir_ + "/other.db", "O_2", err)) << err.message;
    ASSERT_TRUE(s_->Exec("CREATE TABLE O_2.t (x TEXT)", err)) << err.message;

    // CAT is a temporary table, which is why Rows_ reads it as temp.CAT.
    spec_.tables = {"CAT"};
    spec_.creates = {"CREATE TEMP TABLE CAT (what TEXT, sch TEXT, obj TEXT, detail TEXT)"};
    // Rows of this table count towards the stamp: an insert into _sa_notes causes a rebuild, while
    // one into dept does not.
    spec_.stampTables = {{"main", "_sa_notes"}};
    // Called for each table and view met in a build. The counter is how the tests tell a rebuild
    // from a call that found the stamp unchanged.
    spec_.object = [this](CatalogWriter& w, const CatalogObject& o) {
      ++objects_;
      return w.Insert("CAT", {Value::Text(o.table ? "table" : "view"), Value::Text(o.schema),
                              Value::Text(o.name), Value::Null()});
    };
    // The detail reads position:name:type, with ":nn" added for NOT NULL. The name column of dept
    // gives "1:name:TEXT:nn".
    spec_.column = [](CatalogWriter& w, const CatalogObject& o, const CatalogColumn& c) {
      return w.Insert("CAT", {Value::Text("column"), Value::Text(o.schema), Value::Text(o.name),
                              Value::Text(IntegerText(c.cid) + ":" + c.name + ":" + c.declType +
                                          (c.notNull ? ":nn" : ""))});
    };
    // The detail is the origin, then u or n for unique or not, then each position with its column.
    // UNIQUE (c, n) gives "u:u:0c1n", and the plain index made by CREATE INDEX gives "c:n:0c".
    spec_.index = [](CatalogWriter& w, const CatalogObject& o, const CatalogIndex& x) {
      std::string cols;
      for (const auto& [pos, col] : x.columns) cols += IntegerText(pos) + col;
      return w.Insert("CAT", {Value::Text("index"), Value::Text(o.schema), Value::Text(o.name),
                              Value::Text(x.origin + ":" + (x.unique ? "u:" : "n:") + cols)});
    };
    // The detail is the parent's table and column, an arrow, and the referring column:
    // "dept.id<-d".
    spec_.foreignKey = [](CatalogWriter& w, const CatalogObject& o, const CatalogForeignKey& f) {
      return w.Insert("CAT", {Value::Text("fk"), Value::Text(o.schema), Value::Text(o.name),
                              Value::Text(f.parent + "." + f.to + "<-" + f.from)});
    };
    spec_.side = [this](CatalogWriter& w) {
      // The flag is read when the callback runs, so a test can turn the failure on and off after
      // SetUp. The message goes into the writer's error, from where EnsureCatalog hands it to its
      // caller.
      if (failSide_) {
        w.err() = Error::Of(ErrorKind::Internal, "side failed");
        return false;
      }
      Rows r;
      if (!w.Query("SELECT note FROM _sa_notes", {}, r)) return false;
      for (const auto& n : r) {
        if (!w.Insert("CAT", {Value::Text("note"), Value::Null(), Value::Null(), n[0]})) return false;
      }
      return true;
    };
  }
  // Gives each matching row of CAT as "what|sch|obj|detail", in the order of insertion. The ifnull
  // calls are needed because joining a NULL with || makes the whole text NULL; a note thus reads
  // "note|||n1".
  std::vector<std::string> Rows_(const std::string& where) {
    Rows r;
    Error err;
    EXPECT_TRUE(s_->Query("SELECT what || '|' || ifnull(sch, '') || '|' || ifnull(obj, '') || '|' "
                          "|| ifnull(detail, '') FROM temp.CAT WHERE " + where + " ORDER BY rowid",
                          {}, r, err))
        << err.message;
    std::vector<std::string> out;
    for (const auto& row : r) out.push_back(row[0].s);
    return out;
  }
  CatalogSpec spec_;
  int objects_ = 0;
  bool failSide_ = false;
};

TEST_F(SimCatalog, WalksEverySchemaWithOddNamesAndHidesSideTables) {
  Error err;
  ASSERT_TRUE(EnsureCatalog(*s_, spec_, err)) << err.message;
  using V = std::vector<std::string>;
  EXPECT_EQ(Rows_("what IN ('table', 'view')"),
            (V{"table|main|dept|", "table|main|e\"mp|", "view|main|v|", "table|O_2|t|"}));
  EXPECT_EQ(Rows_("what = 'column' AND obj = 'dept'"),
            (V{"column|main|dept|0:id:INTEGER", "column|main|dept|1:name:TEXT:nn"}));
  // Every index with its origin and its columns in order.
  EXPECT_EQ(Rows_("what = 'index'"),
            (V{"index|main|dept|u:u:0name", "index|main|e\"mp|u:u:0c1n", "index|main|e\"mp|c:n:0c"}));
  EXPECT_EQ(Rows_("what = 'fk'"), (V{"fk|main|e\"mp|dept.id<-d"}));
  // Neither the face's side table nor SQLite's own internal objects may reach the catalog.
  EXPECT_EQ(Rows_("obj LIKE '_sa%' OR obj LIKE 'sqlite%'"), V{});
}

TEST_F(SimCatalog, RebuildsOnlyWhenTheStampMovesAndAFailedBuildKeepsTheFormer) {
  Error err;
  ASSERT_TRUE(EnsureCatalog(*s_, spec_, err)) << err.message;
  // Calls of the object callback so far. A second build would raise the number.
  int built = objects_;
  ASSERT_TRUE(EnsureCatalog(*s_, spec_, err));
  EXPECT_EQ(objects_, built) << "nothing changed: no rebuild";

  // The steps run in order on one database, each starting from the stamp the former left. "No
  // change" after the first insert thus shows that the rebuild also stored its new stamp.
  struct Step {
    const char* what;
    const char* sql;  // run before the next EnsureCatalog, or null
    bool rebuilds;
  } steps[] = {
      {"a row of a side table in the stamp", "INSERT INTO _sa_notes VALUES ('n1')", true},
      {"no change", nullptr, false},
      {"DDL in an attached schema", "CREATE TABLE O_2.u (y)", true},
      {"a row of an ordinary table", "INSERT INTO dept (name) VALUES ('x')", false},
  };
  for (const auto& st : steps) {
    if (st.sql) {
      ASSERT_TRUE(s_->Exec(st.sql, err)) << st.what << ": " << err.message;
    }
    int before = objects_;
    ASSERT_TRUE(EnsureCatalog(*s_, spec_, err)) << st.what << ": " << err.message;
    EXPECT_EQ(objects_ != before, st.rebuilds) << st.what;
  }
  EXPECT_EQ(Rows_("what = 'note'"), std::vector<std::string>{"note|||n1"});

  // A rebuild inside a transaction that is rolled back leaves the stamp of before, so the
  // next call builds again and sees the state after the rollback.
  ASSERT_TRUE(s_->Exec("BEGIN", err));
  ASSERT_TRUE(s_->Exec("INSERT INTO _sa_notes VALUES ('gone')", err));
  ASSERT_TRUE(EnsureCatalog(*s_, spec_, err));
  // Inside the transaction the rebuild sees both n1 and the row that is about to be rolled back.
  EXPECT_EQ(Rows_("what = 'note'").size(), 2u);
  ASSERT_TRUE(s_->Exec("ROLLBACK", err));
  ASSERT_TRUE(EnsureCatalog(*s_, spec_, err));
  EXPECT_EQ(Rows_("what = 'note'"), std::vector<std::string>{"note|||n1"});

  // A callback that fails: the error comes back, the tables built before stay as they were.
  ASSERT_TRUE(s_->Exec("INSERT INTO _sa_notes VALUES ('n2')", err));
  // The insert of n2 has moved the stamp. Without it EnsureCatalog would find nothing to do and
  // never reach the failing callback.
  failSide_ = true;
  Error e;
  EXPECT_FALSE(EnsureCatalog(*s_, spec_, e));
  EXPECT_EQ(e.message, "side failed");
  // _sa_notes has two rows by now, but CAT still shows the one from the last build that succeeded.
  EXPECT_EQ(Rows_("what = 'note'"), std::vector<std::string>{"note|||n1"});
  EXPECT_FALSE(s_->InTransaction()) << "the savepoint is gone";
  failSide_ = false;
  // Nothing has changed since the failure, yet this call builds: a failed build must not store the
  // new stamp, or n2 would stay out of the catalog.
  ASSERT_TRUE(EnsureCatalog(*s_, spec_, err)) << err.message;
  EXPECT_EQ(Rows_("what = 'note'").size(), 2u);
}

// Makes the prefix the message table puts before its own texts, for numbers it knows and for those
// it does not.
std::string Head(int n) { return "T-" + std::to_string(n) + ": "; }

TEST(SimMessages, TableReplacementAndNumberedChecks) {
  static constexpr MessageEntry kTexts[] = {{1, "one"}, {942, "no table"}};
  MessageTable t(Head, kTexts);
  EXPECT_EQ(t.Text(942), "T-942: no table");
  EXPECT_EQ(t.Text(7), "T-7: message 7 not found");
  // An empty replacement is still a replacement: Text then gives "" and does not fall back to the
  // built-in message.
  t.Replace(942, "");
  // Number 7 has no entry of its own and can be replaced all the same. The size of exactly 5000
  // below shows that a replacement is neither cut nor given the prefix.
  t.Replace(7, std::string(5000, 'x'));
  EXPECT_EQ(t.Text(942), "");
  EXPECT_EQ(t.Text(7).size(), 5000u);
  EXPECT_EQ(t.Text(1), "T-1: one");
  t.ClearReplacements();
  EXPECT_EQ(t.Text(942), "T-942: no table");

  EXPECT_EQ(CheckName("ORA_", 1401), "ORA_1401");
  struct Case {
    ErrorKind kind;
    const char* detail;
    int number;
  } cases[] = {
      {ErrorKind::Check, "ORA_1401", 1401}, {ErrorKind::Check, "ORA_0", 0},
      {ErrorKind::Check, "ORA_-5", 0},      {ErrorKind::Check, "ORA_14x", 0},
      {ErrorKind::Check, "ORA_", 0},        {ErrorKind::Check, "MY_CHECK", 0},
      {ErrorKind::Check, "ora_1401", 0},    {ErrorKind::Check, "ORA_99999999999", 0},
      {ErrorKind::Unique, "ORA_1401", 0},
  };
  // Zero means that the error carries no number. It is the answer for a name without the exact
  // prefix, for anything but a positive number after it, for a number too large for an int, and
  // for an error of another kind even when its detail would match.
  for (const auto& c : cases) {
    Error e = Error::Of(c.kind);
    e.detail = c.detail;
    EXPECT_EQ(CheckNumber(e, "ORA_"), c.number) << c.detail;
  }
}

TEST(SimRewrite, OffsetsMapBackToTheClientText) {
  RewriteOut out;
  out.Add("SELECT", 0);
  out.Add("main.x", 7);   // "scott.x" at 7
  out.Add("FROM", 15);
  // Add puts one blank between pieces, so they begin at 0, 7 and 14 in the output.
  EXPECT_EQ(out.sql, "SELECT main.x FROM");
  struct Case {
    int out;
    size_t src;
  } cases[] = {{-1, 0}, {0, 0}, {6, 0}, {7, 7}, {12, 7}, {14, 15}, {1000, 15}};
  // An offset maps to the source start of the piece it falls in, not to a place within it: 12 is
  // the last letter of "main.x" and gives 7. The blank at 6 belongs to the piece before it, a
  // negative offset gives 0, and one past the end gives the last piece.
  for (const auto& c : cases) EXPECT_EQ(SourceOffset(out.map, c.out), c.src) << c.out;
  EXPECT_EQ(SourceOffset(OffsetMap{}, 3), 0u);
}

// The ring keeps the last lines in the order they came, however often it went round.
TEST(SimCalls, TheTraceRingHoldsTheLastLinesInOrder) {
  // The ring is shared by the whole process, so lines from earlier tests have to go first.
  Trace::ClearRecent();
  // Seven lines beyond two full rounds, so the end does not fall on a round boundary, where a
  // wrong starting point could go unnoticed.
  const size_t total = Trace::kRingLines * 2 + 7;
  for (size_t i = 0; i < total; ++i) Trace::Line("line " + std::to_string(i));
  auto lines = Trace::Recent();
  ASSERT_EQ(lines.size(), Trace::kRingLines);
  // The oldest line kept is number total - kRingLines, that is kRingLines + 7.
  for (size_t k = 0; k < lines.size(); ++k)
    ASSERT_EQ(lines[k], "line " + std::to_string(total - Trace::kRingLines + k)) << k;
  Trace::ClearRecent();
  EXPECT_TRUE(Trace::Recent().empty());
  Trace::Line("after");
  EXPECT_EQ(Trace::Recent(), std::vector<std::string>{"after"});
  // INT64_MIN has no positive counterpart, so printing it by negating first would overflow.
  EXPECT_EQ(NumberArgs({1, -22, INT64_MIN}), "1, -22, -9223372036854775808");
  EXPECT_EQ(NumberArgs({}), "");
}

TEST(SimCalls, OneTraceLinePerCallAndTheFaultOfItsName) {
  Faults::Clear();
  Trace::ClearRecent();
  // Answer writes the trace line and hands back the code it was given.
  EXPECT_EQ(Answer("xcall", "a=1", -303), -303);
  auto lines = Trace::Recent();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "xcall(a=1) = -303");

  // Entries are separated by semicolons. "#2" arms only the second call of that name, the digits
  // after w are read as hexadecimal (w20 is 0x20), and c sets a column code.
  ASSERT_TRUE(Faults::Parse("xexec#2=1476;xfetch=w20;xfetch#2=c1406"));
  struct Case {
    const char* call;
    int32_t fail;
    uint32_t warning;
    bool column;
    int32_t code;
  } cases[] = {
      {"xexec", 0, 0, false, 0},     {"xexec", 1476, 0, false, 0}, {"xexec", 0, 0, false, 0},
      {"xfetch", 0, 0x20, false, 0}, {"xfetch", 0, 0, true, 1406}, {"xother", 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    // Each FaultFor counts as one call of its name, so the order of the cases matters and it is
    // asked once per case. The first xfetch gets the warning; the second gets the column code of
    // "#2" instead.
    CallFault f = FaultFor(c.call);
    EXPECT_EQ(f.fail, c.fail) << c.call;
    EXPECT_EQ(f.warning, c.warning) << c.call;
    EXPECT_EQ(f.column, c.column) << c.call;
    EXPECT_EQ(f.columnCode, c.code) << c.call;
  }

  // The actions beyond fail, warn and column code reach the face through the same answer.
  ASSERT_TRUE(Faults::Parse("xnet=-244;xdrop=k;xraise=m50000/16/Deadlock victim;xslow=d1"));
  EXPECT_EQ(FaultFor("xnet").fail, -244);
  CallFault kill = FaultFor("xdrop");
  EXPECT_TRUE(kill.kill);
  EXPECT_EQ(kill.fail, 0);
  CallFault msg = FaultFor("xraise");
  // The m action holds number, severity and text, parted by slashes; the text may contain blanks.
  EXPECT_EQ(msg.fail, 50000);
  EXPECT_EQ(msg.severity, 16);
  EXPECT_EQ(msg.text, "Deadlock victim");
  CallFault slow = FaultFor("xslow");  // has slept; fails nothing
  EXPECT_EQ(slow.fail, 0);
  EXPECT_FALSE(slow.kill);
  // Armed faults outlive the test, so they are cleared for whatever runs next in this process.
  Faults::Clear();
}

}  // namespace
}  // namespace vtr::sim
