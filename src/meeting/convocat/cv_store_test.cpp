// cv_store_test.cpp - the meeting store through unixODBC and the SQLite ODBC driver: query
// framing (no rows, NULL against the text "NULL", long values read whole), the connect
// string, logins (registration, wrong passwords, letter case, duplicate rows, hashed and
// plain stored passwords, two first logins at once), keys (failed inserts, many threads, no
// reuse), an update's time and a delete that fails half-way and is rolled back.
#include "meeting/convocat/cv_store.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "meeting/convocat/cv_testing.h"

namespace vtr {
namespace {

// Checks the meeting store against a real SQLite database that each fixture test builds for
// itself. A test calls Start first, with extra SQL that seeds rows or plants triggers; that brings
// up a cvt_Server, and db_ borrows the store it owns. Changes then go through the store's own
// classes, while srv_.Query reads the result with the sqlite3 shell over a separate connection, so
// it sees just what was committed. console_ records the error lines that failing statements print.
// The connect string and password tests need no database and use no fixture.
class StoreTest : public ::testing::Test {
 protected:
  void Start(const std::string& extraSql = "") {
    std::string why;
    ASSERT_TRUE(srv_.Start(&why, extraSql)) << why;
    db_ = srv_.db.get();
  }
  // Declared before srv_, so it listens before the server starts and is destroyed after it: lines
  // printed during start and stop are recorded too.
  cvt_Console console_;
  cvt_Server srv_;
  DB* db_ = nullptr;
};

TEST_F(StoreTest, QueriesComeBackWhole) {
  // The statements below count on this row getting meeting_id 2.
  Start("INSERT INTO meeting (meeting_name, meeting_location) VALUES ('NULL', NULL);");
  auto lock = db_->Lock();
  auto none = db_->executeSql("SELECT * FROM meeting WHERE meeting_id = ?", {int32_t(999)}, "E:");
  ASSERT_TRUE(none);
  // hasRows tells that the statement yields a result set, even an empty one; the UPDATE further
  // down has none and answers false.
  EXPECT_TRUE(none->hasRows);
  EXPECT_TRUE(none->rows.empty());
  auto r = db_->executeSql("SELECT meeting_name, meeting_location FROM meeting WHERE meeting_id = 2",
                           {}, "E:");
  ASSERT_TRUE(r && r->rows.size() == 1);
  EXPECT_EQ(r->rows[0][0], SqlValue("NULL"));  // the text
  EXPECT_EQ(r->rows[0][1], SqlValue());        // SQL NULL
  auto update = db_->executeSql("UPDATE meeting SET meeting_end = ? WHERE meeting_id = 2",
                                {std::string("x")}, "E:");
  ASSERT_TRUE(update);
  EXPECT_FALSE(update->hasRows);
  // With the two UTF-8 bytes added below, the value is 200,002 bytes long. The non-ASCII letter
  // stands at the very end, so both a cut value and a changed encoding fail the comparison.
  std::string big(200000, 'q');
  big += "\xC3\xA4";
  ASSERT_TRUE(db_->executeSql("UPDATE meeting SET meeting_description = ? WHERE meeting_id = 2",
                              {big}, "E:"));
  auto back = db_->executeSql("SELECT meeting_description FROM meeting WHERE meeting_id = 2", {}, "E:");
  ASSERT_TRUE(back && back->rows.size() == 1);
  EXPECT_EQ(back->rows[0][0], SqlValue(big));
  // A failed statement gives an empty result, which differs from a result without rows, and prints
  // the caller's prefix followed by the SQL.
  EXPECT_FALSE(db_->executeSql("SELECT * FROM no_such_table", {}, "ERROR: probe:"));
  EXPECT_TRUE(console_.Has("ERROR: probe:SELECT * FROM no_such_table"));
}

TEST(StoreConnect, ConnectStringAndUrl) {
  IniFile ini;
  // Without an ini file the unset fields are left out of the connect string, while the URL keeps
  // them with empty values.
  EXPECT_EQ(DBURL::getConnectString(ini), "DSN=dsn_sql6");
  EXPECT_EQ(DBURL::getDBURL(ini), "jdbc:vantorel://QELM/HOST=/DATABASE=/DSN=dsn_sql6/UID=/PWD=");
  std::string dir = cvt_TempDir();
  // The lines separate key and value in three ways: an equals sign, blanks alone, and an equals
  // sign between blanks. In the second line the equals sign belongs to the value.
  cvt_WriteFile(dir + "/server.ini", "user=ann\npwd  a;b}c=d\ndb = lite\nhost=h1\n");
  ini.readIniFile(dir + "/server.ini");
  // A semicolon would end the field, so the password is wrapped in braces and the closing brace
  // inside it is doubled.
  EXPECT_EQ(DBURL::getConnectString(ini), "DSN=dsn_sql6;UID=ann;PWD={a;b}}c=d};DATABASE=lite;HOST=h1");
  // PWD stays empty in the URL although a password is set.
  EXPECT_EQ(DBURL::getDBURL(ini), "jdbc:vantorel://QELM/HOST=h1/DATABASE=lite/DSN=dsn_sql6/UID=ann/PWD=");
  cvt_RemoveTree(dir);
}

TEST(StorePasswords, HashedAndPlainStoredValues) {
  std::string hash = cv_HashPassword("pw one");
  // rfind with position 0 is a starts-with test; the prefix is the one crypt(3) gives yescrypt
  // hashes.
  ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash;
  EXPECT_TRUE(cv_PasswordMatches(hash, "pw one"));
  EXPECT_FALSE(cv_PasswordMatches(hash, "pw two"));
  // The digest itself must not pass as the password: a stored value with the hash prefix is never
  // compared as plain text.
  EXPECT_FALSE(cv_PasswordMatches(hash, hash));
  // A stored value without the prefix is compared as text, with letter case and over its full
  // length, so "ab" does not accept "abc".
  EXPECT_TRUE(cv_PasswordMatches("plain", "plain"));
  EXPECT_FALSE(cv_PasswordMatches("plain", "Plain"));
  EXPECT_FALSE(cv_PasswordMatches("ab", "abc"));
}

TEST_F(StoreTest, Logins) {
  Start("INSERT INTO meeting_user VALUES ('old', 'plain pw', '');"
        "INSERT INTO meeting_user VALUES ('dup', 'first', '');"
        "INSERT INTO meeting_user VALUES ('dup', 'second', '');"
        // The digest of "pw one" as an earlier server stored it.
        "INSERT INTO meeting_user VALUES ('veteran', "
        "'$y$j9T$YzuvSJdmZalxZ0zkISpOu/$v2wEPJYXaJQbX713BrjNBj0fASefb9e9.YoNaA2Q2A7', '');");
  // The expected codes are 4 for a new registration, 6 for a login to an existing row and 5 for a
  // refusal. The names and passwords with an apostrophe show that values reach the SQL unharmed.
  struct Case {
    const char* name;
    const char* pwd;
    int code;
    bool ok;
  } cases[] = {
      {"ann", "secret", 4, true},   // registered
      {"ann", "secret", 6, true},   // logged in
      {"ann", "wrong", 5, false},   // stored password unchanged
      {"Ann", "secret", 4, true},   // SQLite compares with case: another account
      {"old", "plain pw", 6, true}, // a row made elsewhere, stored in clear
      {"old", "plain", 5, false},
      {"veteran", "pw one", 6, true},  // a digest written before still verifies
      {"veteran", "pw two", 5, false},
      {"dup", "second", 6, true},   // either row of a duplicate name
      {"dup", "first", 6, true},
      {"o'hara", "it's", 4, true},
      {"o'hara", "it's", 6, true},
  };
  // The cases run in order on one database and build on each other: the first login of ann
  // registers the row that the second finds and the third fails against.
  for (const auto& c : cases) {
    User u;
    u.user_name = c.name;
    u.user_password = c.pwd;
    int code = 0;
    EXPECT_EQ(u.Login(*db_, &code), c.ok) << c.name << "/" << c.pwd;
    EXPECT_EQ(code, c.code) << c.name << "/" << c.pwd;
  }
  // Three logins as ann leave one row: neither the repeated nor the refused login added another.
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM meeting_user WHERE user_name = 'ann'"), "1");
  std::string stored = srv_.Query("SELECT user_password, user_description FROM meeting_user "
                                  "WHERE user_name = 'ann'");
  EXPECT_EQ(stored.rfind("$y$", 0), 0u) << stored;
  EXPECT_EQ(stored.back(), '|');  // empty description
  EXPECT_FALSE(console_.Has("secret"));
}

// Every thread brings its own password, pw0 to pw7, so the outcome is fixed whichever comes first:
// one registers with 4, and the other seven find a row with a different password and get 5.
TEST_F(StoreTest, TwoFirstLoginsRegisterOnce) {
  Start();
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and nothing is reallocated
  // under them.
  std::vector<int> codes(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it; what is captured by reference lives
    // until the joins.
    threads.emplace_back([&, t] {
      User u;
      u.user_name = "racer";
      u.user_password = "pw" + std::to_string(t);
      u.Login(*db_, &codes[t]);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM meeting_user WHERE user_name = 'racer'"), "1");
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 4), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 5), kThreads - 1);
}

TEST_F(StoreTest, FailedUserQueryRegistersNobody) {
  // With the table renamed, the search for the user fails. Login has to refuse with 5 and not take
  // the error for an unknown name, which it would register.
  Start("ALTER TABLE meeting_user RENAME TO gone;");
  User u;
  u.user_name = "ann";
  u.user_password = "x";
  int code = 0;
  EXPECT_FALSE(u.Login(*db_, &code));
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(console_.Has("ERROR: User.SelectUsers(): SQLException:"));
}

// Eight threads insert ten contributions each through one store. Every returned key must lead to
// the row its own thread wrote, not to one another thread inserted in between.
TEST_F(StoreTest, KeysOfInsertsAreTheirOwnAndNeverReused) {
  Start();
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::vector<int32_t>> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Contribution c;
        c.user_name = "t" + std::to_string(t);
        c.contribution_name = c.user_name + "-" + std::to_string(i);
        // Each thread appends to its own inner vector, so the keys need no lock.
        keys[t].push_back(c.addContribution(*db_));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      int32_t k = keys[t][size_t(i)];
      all.insert(k);
      EXPECT_EQ(srv_.Query("SELECT contribution_name FROM contribution WHERE contribution_id = " +
                           std::to_string(k)),
                "t" + std::to_string(t) + "-" + std::to_string(i));
    }
  }
  // A key handed out twice would make the set smaller than 80.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  int32_t highest = *all.rbegin();
  EXPECT_EQ(Contribution::deleteContribution(*db_, highest), 1);
  Contribution next;
  // The newest row has just been deleted. A key taken as the greatest present id plus one would be
  // highest again; the store must go on to highest + 1.
  EXPECT_EQ(next.addContribution(*db_), highest + 1);
}

TEST_F(StoreTest, FailedInsertsAnswerKeyZero) {
  // The triggers abort each insert into the two tables, so the statements fail in the database
  // itself.
  Start("CREATE TRIGGER no_meetings BEFORE INSERT ON meeting BEGIN SELECT RAISE(ABORT, 'refused'); END;"
        "CREATE TRIGGER no_parts BEFORE INSERT ON contribution_part BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  Meeting m;
  m.meeting_name = "m";
  EXPECT_EQ(m.addMeeting(*db_, "ann"), 0);
  // The object must not keep a key either, or it would point to a meeting that was never stored.
  EXPECT_EQ(m.meeting_id, 0);
  EXPECT_TRUE(console_.Has("ERROR: Meeting.addMeeting():SQLException:INSERT INTO meeting"));
  Part p;
  EXPECT_EQ(p.addPart(*db_), 0);
}

TEST_F(StoreTest, UpdateRenewsTheTimeAndKeepsTheName) {
  Start("INSERT INTO contribution (contribution_id, meeting_id, user_name, parent, contribution_name, "
        "start_time, annotation) VALUES (5, 1, 'o''hara', 1, 'name', 'long ago', 'old');");
  Contribution c;
  c.contribution_id = 5;
  c.user_name = "o'hara";
  c.annotation = "new text";
  // This name must not reach the row; the check below still expects the stored 'name'.
  c.contribution_name = "ignored";
  ASSERT_TRUE(c.updateContribution(*db_));
  std::string row = srv_.Query("SELECT user_name, contribution_name, start_time, annotation FROM "
                               "contribution WHERE contribution_id = 5");
  // The row prints as user|name|time|annotation: the start shows author and name kept, and the two
  // checks after it show the old time gone and the new text stored.
  EXPECT_EQ(row.rfind("o'hara|name|", 0), 0u) << row;
  EXPECT_EQ(row.find("long ago"), std::string::npos) << row;
  EXPECT_NE(row.find("|new text"), std::string::npos) << row;
}

TEST_F(StoreTest, AFailingDeleteIsRolledBack) {
  // The trigger refuses the contribution row but not its references and parts, so their rows come
  // back only through a rollback.
  Start("INSERT INTO contribution (contribution_id, meeting_id, user_name, parent, contribution_name) "
        "VALUES (5, 1, 'ann', 1, 'c');"
        "INSERT INTO reference VALUES (1, 5);"
        "INSERT INTO contribution_part (contribution_id, content_type) VALUES (5, 'text/plain');"
        "CREATE TRIGGER keep BEFORE DELETE ON contribution BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  EXPECT_EQ(Contribution::deleteContribution(*db_, 5), 0);
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM reference WHERE is_referred_by = 5"), "1");
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM contribution_part WHERE contribution_id = 5"), "1");
  // The connection is back in autocommit: a later change stays.
  Reference::addReference(*db_, 1, 5);
  // The shell sees committed rows only, so a count of 2 shows that the insert did not stay in an
  // open transaction.
  EXPECT_EQ(srv_.Query("SELECT COUNT(*) FROM reference WHERE is_referred_by = 5"), "2");
  EXPECT_TRUE(console_.Has("ERROR: Contribution.addContribution(): SQLException:DELETE FROM contribution "));
}

TEST_F(StoreTest, ContributionItemsCarryTheirReferencesAndParts) {
  Start("INSERT INTO contribution (contribution_id, meeting_id, user_name, parent, contribution_name) "
        "VALUES (5, 3, 'ann', 1, 'c5'), (6, 3, 'bob', 5, 'c6');"
        "INSERT INTO reference VALUES (6, 5), (6, 5), (1, 5);"
        "INSERT INTO contribution_part (contribution_id, content_type, file_name) VALUES (5, 'image/gif', 'a');");
  auto items = Contribution::selectAll(*db_, 3);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].columns.size(), 8u);
  // These are the first columns of the rows whose is_referred_by is 5, in the order of insertion,
  // with the duplicate 6 kept.
  EXPECT_EQ((*items)[0].references, (std::vector<SqlValue>{"6", "6", "1"}));
  ASSERT_EQ((*items)[0].parts.size(), 1u);
  EXPECT_EQ((*items)[0].parts[0][2], SqlValue("image/gif"));
  EXPECT_TRUE((*items)[1].references.empty());
  EXPECT_TRUE((*items)[1].parts.empty());
  EXPECT_EQ(Contribution::authorOf(*db_, 6), std::optional<std::string>("bob"));
  // An unknown id gives no author at all, not an empty name.
  EXPECT_EQ(Contribution::authorOf(*db_, 99), std::nullopt);
}

}  // namespace
}  // namespace vtr
