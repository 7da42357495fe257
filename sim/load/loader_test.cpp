// loader_test.cpp - the loader: scripts cut into statements ("go" lines too), the statement
// loop, the face table (an unknown face, a face's name rule, a staged load that fails or
// adds to a database) in-process, and the real vtrsimload program with --face ora, a failed
// load of every other face, and an unknown face.
#include "load/loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/digest.h"
#include "engine/session.h"

namespace vtr::sim {
namespace {

// Each test runs against a folder of its own under /tmp, which holds its scripts, output files and
// the root it loads into, so tests don't see each other's databases.
class SimLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vtrsim_load_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Puts a script into the test's folder and returns its path, so a call can stand inside a
  // command line. An existing file of that name is replaced, which lets loops reuse "bad.sql". A
  // failed open is reported with EXPECT, because the ASSERT macros can't be used in a function
  // that returns a value.
  std::string Write(const std::string& name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    FILE* f = std::fopen(p.c_str(), "w");
    EXPECT_TRUE(f);
    if (f) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
    return p;
  }
  // Exit status of the real program.
  int Program(const std::string& args) {
    // The arguments go through the shell unquoted, so no path or name passed here may hold blanks
    // or shell characters. Messages on stderr are dropped; tests that read them build their own
    // command.
    std::string cmd = std::string(VTR_SIMLOAD) + " " + args + " 2>/dev/null";
    int st = std::system(cmd.c_str());
    // -1 is no exit status a program can return, so an abnormal end can't be taken for an expected
    // 1 or 2.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // lstat looks at the link itself, so a symbolic link counts as existing even when its target is
  // missing.
  static bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  // Only the permission bits are returned. A missing path gives 0, which matches none of the modes
  // the tests expect.
  static unsigned Mode(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  }
  std::string dir_;
};

// The pieces are compared exactly: the separating semicolon is gone, but blanks, line ends and
// comments around a statement stay, as in "A; B" giving "A" and " B". Pieces of only blanks and
// comments are dropped.
TEST(SimLoadScript, StatementsAreCutOutsideQuotesAndComments) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> out;
    bool ok;
  } cases[] = {
      {"two statements", "CREATE TABLE t (a);INSERT INTO t VALUES (1);",
       {"CREATE TABLE t (a)", "INSERT INTO t VALUES (1)"}, true},
      {"last without ;", "A; B", {"A", " B"}, true},
      {"; in a string", "INSERT INTO t VALUES ('a;b'); C", {"INSERT INTO t VALUES ('a;b')", " C"}, true},
      {"; in a name", "SELECT \"x;y\" FROM t", {"SELECT \"x;y\" FROM t"}, true},
      {"; in comments", "A -- x;y\n; /* ; */ B", {"A -- x;y\n", " /* ; */ B"}, true},
      {"blank statements dropped", " ;\n; -- only\n;", {}, true},
      {"unterminated string", "INSERT INTO t VALUES ('a;", {}, false},
      {"unterminated comment", "A; /* B;", {}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out;
    Error err;
    EXPECT_EQ(SplitScript(c.text, out, err), c.ok) << c.what;
    // For a refused script only the result is checked; what the output list holds then is left
    // open.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.what;
    }
  }
}

// Each text goes through both steps, first GoLinesToSemicolons and then SplitScript, so the cases
// check the statements that come out and not the form of the rewritten text.
TEST(SimLoadScript, GoLinesEndStatementsOutsideQuotesAndComments) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<std::string> out;
  } cases[] = {
      {"go lines", "CREATE DATABASE d\ngo\nUSE d\nGo\nselect 1\n", {"CREATE DATABASE d\n", "\nUSE d\n", "\nselect 1\n"}},
      {"blanks and CR around go", "A\r\n  go \r\nB", {"A\r\n", " \r\nB"}},
      {"go at the end, no newline", "A\ngo", {"A\n"}},
      {"go within a line stays", "A go\ngo B\nselect go from t", {"A go\ngo B\nselect go from t"}},
      {"go in a string or comment stays", "insert into t values ('\ngo\n')\n/*\ngo\n*/ B",
       {"insert into t values ('\ngo\n')\n/*\ngo\n*/ B"}},
      {"a word beginning with go stays", "A\ngoto\nB", {"A\ngoto\nB"}},
      {"; and go mixed", "A;\ngo\nB", {"A", "\nB"}},
  };
  // Both sides are trimmed so that the test doesn't depend on which statement keeps the line end
  // next to a go line. Text of only blanks gives an empty string, since substr must not be called
  // with npos. For " \r\nB" both b and e are 3, so "B" is left.
  auto trim = [](std::string t) {  // the blanks and line ends around a statement
    size_t b = t.find_first_not_of(" \t\r\n"), e = t.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
  };
  for (const auto& c : cases) {
    // The rewrite changes its argument in place, so the literal is copied into a string first.
    std::string text = c.text;
    std::vector<std::string> out;
    Error err;
    // A fatal check, because splitting a text whose rewrite failed would only add a misleading
    // second failure.
    ASSERT_TRUE(GoLinesToSemicolons(text, err)) << c.what << ": " << err.message;
    ASSERT_TRUE(SplitScript(text, out, err)) << c.what;
    std::vector<std::string> got, want;
    for (const auto& o : out) got.push_back(trim(o));
    for (const auto& w : c.out) want.push_back(trim(w));
    EXPECT_EQ(got, want) << c.what;
  }
  // The go line before the open quote is valid, so the refusal must come from the quote that never
  // closes.
  std::string open = "A\ngo\n'open";
  Error err;
  EXPECT_FALSE(GoLinesToSemicolons(open, err)) << "an unterminated string is refused";
}

// Drives LoadScript with a recording step and a counter as its end callback. The callback must run
// once per load in each of the three outcomes: a step that fails, a full run, and a script that
// can't be cut.
TEST(SimLoadScript, TheLoopNamesTheFailingStatementAndAlwaysEnds) {
  std::vector<std::string> seen;
  int ended = 0;
  // The statement is recorded before it is judged, so the refused one appears in the list too. The
  // text put in "why" becomes the tail of the loader's message.
  auto step = [&](const std::string& s, std::string& why) {
    seen.push_back(s);
    if (s.find("BAD") != std::string::npos) {
      why = "refused here";
      return false;
    }
    return true;
  };
  Error err;
  EXPECT_FALSE(LoadScript("A;B;BAD;D", step, err, [&] { ++ended; }));
  // Statements are numbered from 1: A is 1, B is 2 and BAD is 3.
  EXPECT_EQ(err.message, "statement 3: refused here");
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "BAD"})) << "nothing after the failure runs";
  EXPECT_EQ(ended, 1);
  // Only the list is cleared. The counter runs on through the test, so the later checks expect 2
  // and then 3.
  seen.clear();
  EXPECT_TRUE(LoadScript("A;B", step, err, [&] { ++ended; }));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(ended, 2);
  // Here the cutting fails on the open quote, and the end callback is still due.
  EXPECT_FALSE(LoadScript("A; 'open", step, err, [&] { ++ended; }));
  EXPECT_EQ(ended, 3);
}

// A face of the test: databases under <root>/tst/<DB>/ with one table made by the script.
bool TstName(std::string_view given, std::string& out) {
  // The length limit belongs to this test face: "TOOLONGNAME" has 11 characters and is refused
  // although its letters are plain. The output name is set only when the name is accepted.
  if (!ValidName(given) || given.size() > 8) return false;
  out = UpperAscii(given);
  return true;
}

// Stores each statement's text as a row instead of running it, so a test can read back exactly how
// the script was cut. The text is bound as a parameter, so quotes inside it need no escaping.
bool TstLoad(const Root& root, const std::string& db, const std::string& text, Error& err) {
  auto s = CreateDatabase(root, "tst", db, "MAIN", {"CREATE TABLE IF NOT EXISTS t (x TEXT)"}, err);
  if (!s) return false;
  // The statement's own error goes into a separate Error and is handed on through "why";
  // LoadScript then writes err with the statement's number in front.
  return LoadScript(text, [&](const std::string& stmt, std::string& why) {
    Error e;
    if (s->Exec("INSERT INTO t VALUES (?1)", {Value::Text(stmt)}, e)) return true;
    why = e.message;
    return false;
  }, err);
}

// A staged face: its database is the folder <root>/stg/<DB>/; a statement "BAD" fails the load
// after the ones before it were written.
std::string StgPlace(const Root& root, const std::string& db) { return root.Path("stg", {db}); }

bool StgLoad(const Root& root, const std::string& db, const std::string& text, Error& err) {
  // IF NOT EXISTS lets the same function serve a new database and one that already holds rows from
  // an earlier load.
  auto s = CreateDatabase(root, "stg", db, "MAIN", {"CREATE TABLE IF NOT EXISTS t (x TEXT)"}, err);
  if (!s) return false;
  return LoadScript(text, [&](const std::string& stmt, std::string& why) {
    Error e;
    if (stmt.find("BAD") != std::string::npos) {
      why = "refused";
      return false;
    }
    // The trim removes the blanks and line ends left beside go lines and semicolons, so a row
    // reads "two" and not a newline followed by "two".
    if (s->Exec("INSERT INTO t VALUES (trim(?1, ' ' || char(10)))", {Value::Text(stmt)}, e)) return true;
    why = e.message;
    return false;
  }, err);
}

// A staged face of one file per database, <root>/one/<DB>.db.
std::string OnePlace(const Root& root, const std::string& db) { return root.Path("one", {db}, ".db"); }

// The file is made private before the session opens it, so the database is never created with the
// wider mode of a plain open. The table is made only if absent, since a second load works on a
// file that already has it.
bool OneLoad(const Root& root, const std::string& db, const std::string& text, Error& err) {
  std::string path = OnePlace(root, db);
  if (!MakeDirectories(root.dir() + "/one") || !MakePrivateFile(path, err)) return false;
  auto s = Session::Open(path, true, err);
  if (!s || !s->Exec("CREATE TABLE IF NOT EXISTS t (x TEXT)", err)) return false;
  return LoadScript(text, [&](const std::string& stmt, std::string& why) {
    Error e;
    if (s->Exec("INSERT INTO t VALUES (trim(?1, ' ' || char(10)))", {Value::Text(stmt)}, e)) return true;
    why = e.message;
    return false;
  }, err);
}

// The entries differ on purpose. "tst" gives no place function and is written directly, "stg" and
// "one" give one and are staged as a folder and as a single file. Only "stg" sets the last flag,
// which turns go lines into statement ends.
const FaceLoader kTestFaces[] = {{"tst", TstName, TstLoad},
                                 {"stg", TstName, StgLoad, "<db>", StgPlace, true},
                                 {"one", TstName, OneLoad, "<db>", OnePlace}};

// Runs the loader inside the test process with the test faces, and returns what would be the exit
// status. The arguments are taken by value, so adding the program name doesn't alter the caller's
// list.
int Main(std::vector<std::string> args) {
  args.insert(args.begin(), "vtrsimload");
  std::vector<char*> argv;
  // The pointers stay valid because args doesn't grow after this point; an insert later could move
  // the strings.
  for (auto& a : args) argv.push_back(a.data());
  // The closing null follows the convention for argv and isn't counted in the size passed on.
  argv.push_back(nullptr);
  return LoaderMain(static_cast<int>(args.size()), argv.data(), kTestFaces);
}

// A command line the loader can't accept must give 2, and a script it can't read must give 1. The
// accepted load then checks the name's upper case, the modes of what was made and the rows.
TEST_F(SimLoad, FaceTableNameRulesAndPrivateFiles) {
  std::string script = Write("s.sql", "one; 'two;2'; three");
  std::string root = dir_ + "/root";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int rc;
  } refused[] = {
      {"unknown face", {"--face", "ora", root, "DB1", script}, 2},
      {"face in another case", {"--face", "TST", root, "DB1", script}, 2},
      {"no --face", {"--fac", "tst", root, "DB1", script}, 2},
      {"too few arguments", {"--face", "tst", root, "DB1"}, 2},
      {"relative root", {"--face", "tst", "root", "DB1", script}, 2},
      {"name the face refuses", {"--face", "tst", root, "TOOLONGNAME", script}, 2},
      {"name no path may take", {"--face", "tst", root, "../x", script}, 2},
      {"script missing", {"--face", "tst", root, "DB1", dir_ + "/none.sql"}, 1},
      {"script a folder", {"--face", "tst", root, "DB1", dir_}, 1},
  };
  // All cases share one root that no load has succeeded in yet, so a DB1 folder found here was
  // made by the case just run.
  for (const auto& c : refused) {
    EXPECT_EQ(Main(c.args), c.rc) << c.what;
    EXPECT_FALSE(Exists(root + "/tst/DB1")) << c.what << ": nothing made";
  }
  EXPECT_FALSE(Exists(dir_ + "/x")) << "no folder outside the root";
  ASSERT_EQ(Main({"--face", "tst", root, "db1", script}), 0);
  EXPECT_EQ(Mode(root + "/tst"), 0700u);
  EXPECT_EQ(Mode(root + "/tst/DB1"), 0700u);
  EXPECT_EQ(Mode(root + "/tst/DB1/MAIN.db"), 0600u);
  Error err;
  auto s = Session::Open(root + "/tst/DB1/MAIN.db", false, err);
  ASSERT_TRUE(s) << err.message;
  Rows r;
  ASSERT_TRUE(s->Query("SELECT x FROM t ORDER BY rowid", {}, r, err));
  ASSERT_EQ(r.size(), 3u);
  // The middle statement keeps its inner semicolon and also the blank after the previous one, as
  // this face stores the text untrimmed.
  EXPECT_EQ(r[1][0].s, " 'two;2'");
  // A symbolic link where the main file goes is not followed.
  ASSERT_EQ(mkdir((root + "/tst/DB2").c_str(), 0700), 0);
  // The link's target doesn't exist. An open that followed the link would create it, so its
  // absence afterwards shows that nothing was written through the link.
  ASSERT_EQ(symlink((dir_ + "/elsewhere.db").c_str(), (root + "/tst/DB2/MAIN.db").c_str()), 0);
  EXPECT_EQ(Main({"--face", "tst", root, "DB2", script}), 1);
  EXPECT_FALSE(Exists(dir_ + "/elsewhere.db"));
}

// Takes one root through a failed first load, a good one, a failed addition and a good addition,
// and then loads beside an open session. The order matters, as each step checks the rows left by
// those before it.
TEST_F(SimLoad, AStagedLoadIsMovedInPlaceWholeOrLeavesTheRootAsItWas) {
  std::string root = dir_ + "/root";
  // Opens a new session at each call, so it sees what is on disk at that moment. A missing
  // database gives an empty list, the same as an empty table.
  auto rows = [&]() {
    Error err;
    Rows r;
    std::vector<std::string> out;
    auto s = Session::Open(root + "/stg/DB1/MAIN.db", false, err);
    if (s && s->Query("SELECT x FROM t ORDER BY rowid", {}, r, err))
      for (const auto& row : r) out.push_back(row[0].s);
    return out;
  };
  auto entries = [&]() {  // what the root holds besides the face's folder
    std::vector<std::string> out;
    // The iterator throws when the folder is missing, so the root itself has to exist even after a
    // failed first load.
    for (const auto& e : std::filesystem::directory_iterator(root))
      if (e.path().filename() != "stg" && e.path().filename() != "one")
        out.push_back(e.path().filename().string());
    return out;
  };
  EXPECT_EQ(Main({"--face", "stg", root, "db1", Write("bad.sql", "one\ngo\nBAD\ngo\n")}), 1);
  EXPECT_FALSE(Exists(root + "/stg/DB1")) << "a failed load makes nothing";
  EXPECT_TRUE(entries().empty()) << "no staging folder is left";
  ASSERT_EQ(Main({"--face", "stg", root, "db1", Write("a.sql", "one\ngo\ntwo\n")}), 0);
  EXPECT_EQ(rows(), (std::vector<std::string>{"one", "two"})) << "go lines end statements";
  EXPECT_EQ(Mode(root + "/stg/DB1"), 0700u);
  EXPECT_EQ(Mode(root + "/stg/DB1/MAIN.db"), 0600u);
  // A load into a database that is there adds to it, or leaves it as it was.
  EXPECT_EQ(Main({"--face", "stg", root, "db1", Write("c.sql", "three\ngo\nBAD\n")}), 1);
  // "three" had been accepted before BAD failed the load, yet it must not show up here.
  EXPECT_EQ(rows(), (std::vector<std::string>{"one", "two"}));
  // Semicolons still end statements for a face that takes go lines, and the newline before "four"
  // is trimmed on insert.
  ASSERT_EQ(Main({"--face", "stg", root, "db1", Write("d.sql", "three;\nfour")}), 0);
  EXPECT_EQ(rows(), (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_TRUE(entries().empty()) << "no staging folder is left";
  // What a session that has the file open committed (still in its log) is in the copy.
  ASSERT_EQ(Main({"--face", "one", root, "db1", Write("f.sql", "one")}), 0);
  {
    Error err;
    // This session stays open across the next load, so its row may not yet be in the main file
    // when the loader copies the database. The block's end closes it before the result is read.
    auto live = Session::Open(root + "/one/DB1.db", true, err);
    ASSERT_TRUE(live && live->Exec("INSERT INTO t VALUES ('live')", err)) << err.message;
    ASSERT_EQ(Main({"--face", "one", root, "db1", Write("g.sql", "two")}), 0);
  }
  {
    Error err;
    Rows r;
    auto s = Session::Open(root + "/one/DB1.db", false, err);
    ASSERT_TRUE(s && s->Query("SELECT group_concat(x, ' ') FROM t", {}, r, err)) << err.message;
    // All three rows must survive: the first load's, the open session's and the second load's.
    EXPECT_EQ(r[0][0].s, "one live two");
    EXPECT_EQ(Mode(root + "/one/DB1.db"), 0600u);
  }
  // "tst" doesn't set the go flag, so the script has no separator at all and is stored as one row.
  EXPECT_EQ(Main({"--face", "tst", root, "db2", Write("e.sql", "x\ngo\ny")}), 0);
  Error err;
  Rows r;
  auto s = Session::Open(root + "/tst/DB2/MAIN.db", false, err);
  ASSERT_TRUE(s && s->Query("SELECT x FROM t", {}, r, err)) << err.message;
  EXPECT_EQ(r.size(), 1u) << "go lines are a statement's text for a face without them";
}

// A statement the face refuses reaches the loader's user in the product's words, as a
// program's statement gets them: no constraint name of the stand-in's own.
TEST_F(SimLoad, AFaceRefusalReadsAsTheProductsMessage) {
  const std::string root = dir_ + "/root";
  const std::string out = dir_ + "/refusal.txt";
  // Calls the program directly instead of through Program, which would throw away the stderr text
  // this test is about. The value has six characters for a column of three.
  const std::string cmd = std::string(VTR_SIMLOAD) + " --face ing " + root + " shop " +
                          Write("long.sql", "CREATE TABLE t (a VARCHAR(3));\n"
                                            "INSERT INTO t VALUES ('abcdef');\n") +
                          " 2> " + out;
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 1);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("E_VT30330 A text longer than its column was refused."),
            std::string::npos) << text.str();
  // "CHECK constraint" is how SQLite words such a failure, so finding it would mean the engine's
  // own message came through.
  EXPECT_EQ(text.str().find("CHECK constraint"), std::string::npos) << text.str();
}

// The program's own faces: a script failing halfway leaves no database behind, also where
// the face writes as it goes; one that runs makes the database.
TEST_F(SimLoad, ProgramLeavesNothingOfAFailedLoadOfEveryFace) {
  std::string root = dir_ + "/root";
  struct Case {
    const char* face;
    const char* db;
    // The path under the root that a good load must make, a file for some faces and a folder for
    // others. Names given in lower case appear in upper case, so "srv/shop" becomes
    // "ifx/SRV/SHOP.db".
    const char* place;
    const char* good;
    const char* bad;  // fails after statements that wrote
  } cases[] = {
      {"ifx", "shop", "ifx/SHOP.db", "CREATE DATABASE shop;\nCREATE TABLE t (a INTEGER);\n",
       "CREATE DATABASE shop WITH LOG;\nCREATE TABLE t (a INTEGER);\nINSERT INTO nosuch VALUES (1);\n"},
      {"ifx", "srv/shop", "ifx/SRV/SHOP.db", "CREATE DATABASE shop;\n",
       "CREATE DATABASE shop;\nCREATE USER u IDENTIFIED BY 'p';\nINSERT INTO nosuch VALUES (1);\n"},
      {"ing", "shop", "ing/SHOP.db", "CREATE TABLE t (a INTEGER);\n",
       "CREATE TABLE t (a INTEGER);\nINSERT INTO t VALUES (1);\nINSERT INTO nosuch VALUES (1);\n"},
      {"tds", "shop", "tds/SHOP", "CREATE DATABASE SHOP\ngo\nUSE SHOP\ngo\ncreate table t (a int)\ngo\n",
       "CREATE LOGIN U PASSWORD 'p'\ngo\nCREATE DATABASE SHOP\ngo\ninsert into NOSUCH values (1)\ngo\n"},
      {"pro", "shop", "pro/SHOP", "CREATE TABLE t (a INTEGER);\n",
       "CREATE USER U PASSWORD 'p';\nINSERT INTO NOSUCH VALUES (1);\n"},
      {"ora", "shop", "ora/SHOP", "CREATE USER U IDENTIFIED BY P;\n",
       "CREATE USER U IDENTIFIED BY P;\nCONNECT U;\nCREATE TABLE t (a NUMBER);\nINSERT INTO nosuch VALUES (1);\n"},
  };
  // The failing script runs first and the good one then uses the same root and name, so the second
  // load also shows that the first left nothing in its way.
  for (const auto& c : cases) {
    std::string where = std::string(c.face) + " " + c.db;
    EXPECT_EQ(Program(std::string("--face ") + c.face + " " + root + " " + c.db + " " +
                      Write("bad.sql", c.bad)),
              1)
        << where;
    EXPECT_FALSE(Exists(root + "/" + c.place)) << where << ": a failed load leaves nothing";
    ASSERT_EQ(Program(std::string("--face ") + c.face + " " + root + " " + c.db + " " +
                      Write("good.sql", c.good)),
              0)
        << where;
    EXPECT_TRUE(Exists(root + "/" + c.place)) << where;
  }
  // rfind with position 0 matches only at the start of the name, so this counts the entries that
  // begin with the staging prefix.
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(root))
    left += e.path().filename().string().rfind(".vtrsimload", 0) == 0;
  EXPECT_EQ(left, 0u) << "no staging folder is left";
  // The usage names the script argument and each face's database argument.
  std::string out = dir_ + "/usage.txt";
  // The script argument is left out, which must give the usage text and status 2.
  std::string cmd = std::string(VTR_SIMLOAD) + " --face ifx " + root + " shop 2> " + out;
  EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 2);
  FILE* f = std::fopen(out.c_str(), "r");
  ASSERT_TRUE(f);
  char buf[2048] = {};
  // At most 2047 bytes are read, which leaves room for the closing null; the usage text has to fit
  // in that for the checks below.
  buf[std::fread(buf, 1, sizeof buf - 1, f)] = 0;
  std::fclose(f);
  std::string usage = buf;
  for (const char* line : {"vtrsimload --face ifx <root> [<server>/]<db> <file.sql>",
                           "vtrsimload --face tds <root> <server> <file.sql>", "absolute path"})
    EXPECT_NE(usage.find(line), std::string::npos) << line << "\n" << usage;
}

// Loads one script with a user, a table, a quoted semicolon and a function, then opens the files
// it made to see where each part went: users and procedures in SYS.db, the user's table in
// SCOTT.db.
TEST_F(SimLoad, ProgramLoadsTheOracleFaceAndRefusesAnUnknownOne) {
  std::string script = Write("ora.sql",
                             "CREATE USER scott IDENTIFIED BY tiger;\n"
                             "CONNECT scott;\n"
                             "CREATE TABLE emp (n NUMBER(4), name VARCHAR2(10));\n"
                             "INSERT INTO emp VALUES (1, 'a;b');\n"
                             "CREATE FUNCTION twice (x IN NUMBER) RETURN NUMBER AS SELECT :X * 2 FROM DUAL;\n");
  std::string root = dir_ + "/root";
  EXPECT_EQ(Program("--face xyz " + root + " T1 " + script), 2);
  // The face's name is missing, so the root stands where the name should be and must be refused
  // like any unknown face.
  EXPECT_EQ(Program("--face " + root + " T1 " + script), 2);
  EXPECT_FALSE(Exists(root)) << "an unknown face makes nothing";
  ASSERT_EQ(Program("--face ora " + root + " t1 " + script), 0);
  EXPECT_EQ(Mode(root + "/ora/T1"), 0700u);
  EXPECT_EQ(Mode(root + "/ora/T1/SYS.db"), 0600u);
  EXPECT_EQ(Mode(root + "/ora/T1/SCOTT.db"), 0600u);
  Error err;
  auto sys = Session::Open(root + "/ora/T1/SYS.db", false, err);
  ASSERT_TRUE(sys) << err.message;
  Rows r;
  ASSERT_TRUE(sys->Query("SELECT digest FROM _sa_users WHERE name = 'SCOTT'", {}, r, err));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(CheckDigest("TIGER", r[0][0].s)) << "an Oracle 7 password is kept without case";
  // The function is expected as one step of kind "SQL". The join on owner and name ties the step
  // to its entry in the procedure table, where the kind must be FUNCTION.
  ASSERT_TRUE(sys->Query("SELECT s.kind, s.text FROM _sa_steps s JOIN _sa_procedures p USING "
                         "(owner, name) WHERE owner = 'SCOTT' AND name = 'TWICE' AND p.kind = "
                         "'FUNCTION'",
                         {}, r, err))
      << err.message;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].s, "SQL");
  // The body is kept as the script wrote it, with :X still a placeholder for the argument.
  EXPECT_EQ(r[0][1].s, "SELECT :X * 2 FROM DUAL");
  auto scott = Session::Open(root + "/ora/T1/SCOTT.db", false, err);
  ASSERT_TRUE(scott) << err.message;
  ASSERT_TRUE(scott->Query("SELECT NAME FROM EMP", {}, r, err)) << err.message;
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].s, "a;b");
  // A failing statement is named, and the exit status says so.
  std::string bad = Write("bad.sql", "CONNECT scott;\nINSERT INTO nosuch VALUES (1);\n");
  EXPECT_EQ(Program("--face ora " + root + " T1 " + bad), 1);
}

}  // namespace
}  // namespace vtr::sim
