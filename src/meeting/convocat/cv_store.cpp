// cv_store.cpp - the shared connection, the connect string and the store's records.
#include "meeting/convocat/cv_store.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "meeting/convocat/cv_console.h"
#include "util/digest.h"

namespace vtr {
namespace {


// Holds the SQL of the meeting store and turns its rows into keys, yes/no answers and row lists.
// Record methods take the DB lock, then go through the helpers here: Change for writes, Rows and
// HasRow for reads, InsertWithKey for an insert plus its new key. These end in DB::Run, which
// requires the lock and uses the one shared connection. User::CheckUser and User::newUser take no
// lock themselves and rely on the one Login holds. Failures are printed on the console and reach
// the caller as false, 0, -1 or an empty optional.
bool ToKey(const SqlValue& v, int32_t* key) {
  // SQL NULL and empty text are no key. On every refusal *key keeps its old value, which callers
  // use as their default.
  if (!v || v->empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long n = std::strtoll(v->c_str(), &end, 10);
  // The whole text must be a number that fits 32 bits: "12" passes, "12x" stops at the x and is
  // refused, and "2147483648" is one above the maximum.
  if (errno != 0 || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
  *key = int32_t(n);
  return true;
}

// The single integer of a one-column query (the highest key): 0 when none.
int32_t LastKey(DB& db, const char* sql, const char* errorPrefix) {
  auto r = db.executeSql(sql, {}, errorPrefix);
  int32_t key = 0;
  // MAX over an empty table gives one row holding NULL; ToKey refuses it and the 0 stays.
  if (r && !r->rows.empty() && !r->rows[0].empty()) ToKey(r->rows[0][0], &key);
  return key;
}

// A failed query also answers false, so callers cannot tell it from a missing row except by the
// console line.
bool HasRow(DB& db, const std::string& sql, int32_t key, const char* errorPrefix) {
  auto r = db.executeSql(sql, {key}, errorPrefix);
  return r && !r->rows.empty();
}

// Runs an insert, update or delete under the caller's lock; prints the error line on failure.
bool Change(DB& db, const std::string& sql, const std::vector<SqlParam>& params,
            const std::string& errorPrefix, bool echo, const std::string* shown = nullptr) {
  // The same text serves the echo and the error line, so a caller with a secret among its
  // parameters must pass a masked version in shown.
  std::string text = shown ? *shown : cv_ShowStatement(sql, params);
  if (echo) cv_Debug(text);
  SqlResult result;
  std::string error;
  // Success means the statement ran, not that it changed a row: an update or delete that matches
  // nothing also returns true.
  if (db.Run(sql, params, &result, &error)) return true;
  cv_Print(errorPrefix + text);
  cv_Print(cv_Shown(error));
  return false;
}

// An insert and, when it succeeded, the highest key of its table (the DB lock is held by the
// caller across both); 0 when the insert failed.
int32_t InsertWithKey(DB& db, const std::string& sql, const std::vector<SqlParam>& params,
                      const std::string& errorPrefix, bool echo, const char* lastKeySql) {
  // Stopping here matters, because after a failed insert MAX would return the key of an older row.
  if (!Change(db, sql, params, errorPrefix, echo)) return 0;
  return LastKey(db, lastKeySql, "ERROR: User.addUser(): SQLException:");
}

// None means the query failed, while an empty list means it ran and matched nothing. The column
// labels are dropped, so callers depend on column order.
std::optional<SqlRows> Rows(DB& db, const std::string& sql, const std::vector<SqlParam>& params,
                            const std::string& errorPrefix) {
  auto r = db.executeSql(sql, params, errorPrefix);
  if (!r) return std::nullopt;
  return std::move(r->rows);
}

// Runs the outer query, then two more for each row found, all under one lock. Both callers select
// whole contribution rows and differ only in the condition.
std::optional<std::vector<ContributionItem>> Contributions(DB& db, const std::string& sql,
                                                           int32_t key) {
  cv_Debug("select stmt: " + cv_ShowStatement(sql, {key}));
  auto lock = db.Lock();
  auto rows = Rows(db, sql, {key}, "ERROR: Contribution(): SQLException:");
  if (!rows) return std::nullopt;
  std::vector<ContributionItem> items;
  // The outer rows are already in memory and their statement is closed, so the nested queries
  // never overlap it on the connection.
  for (auto& row : *rows) {
    ContributionItem item;
    item.columns = std::move(row);
    int32_t id = 0;
    // Column 0 must be the contribution key, which ties this code to the column order of the
    // table. A row whose first column is not a valid key is still returned, with no references and
    // no parts.
    if (!item.columns.empty() && ToKey(item.columns[0], &id)) {
      static const std::string kRefs = "SELECT refers_to FROM reference WHERE is_referred_by = ?";
      if (auto refs = Rows(db, kRefs, {id}, "ERROR: (): SQLException:")) {
        for (auto& r : *refs) item.references.push_back(r.empty() ? SqlValue{} : r[0]);
      }
      static const std::string kParts = "SELECT * FROM contribution_part WHERE contribution_id = ?";
      if (auto parts = Rows(db, kParts, {id}, "ERROR: Contribution(): SQLException:"))
        item.parts = std::move(*parts);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

DB::DB() {
  std::string error;
  // A failure here is not final, since opening the connection tries to allocate the environment
  // again.
  registered_ = con_.Init(&error);
  if (!registered_) cv_Print("ERROR: DB.init() cannot find database driver");
}

bool DB::init(const std::string& user, const std::string& pwd, const std::string& connectString) {
  (void)user;
  (void)pwd;  // both travel inside the connect string
  std::string error;
  auto lock = Lock();
  // Tested under the lock, so of two sessions starting together one opens the connection and the
  // other finds it open. The connect string of a later call is then ignored.
  if (con_.IsOpen()) return true;
  if (!con_.Open(connectString, &error)) {
    cv_Print("ERROR: cannot open the store through the data source of its connect string: " +
             cv_Shown(error));
    return false;
  }
  return true;
}

// Prints nothing itself; Change and executeSql add the console lines.
bool DB::Run(const std::string& sql, const std::vector<SqlParam>& params, SqlResult* result,
             std::string* error) {
  mutex_.AssertHeld();
  return con_.Exec(sql, params, result, error);
}

std::optional<SqlResult> DB::executeSql(const std::string& sql, const std::vector<SqlParam>& params,
                                        const std::string& errorPrefix) {
  SqlResult result;
  std::string error;
  if (!Run(sql, params, &result, &error)) {
    // Parameter values appear in this line in clear. CheckUser therefore passes just the user name
    // and compares the password after the rows are read.
    cv_Print(errorPrefix + cv_ShowStatement(sql, params));
    cv_Print(cv_Shown(error));
    return std::nullopt;
  }
  return result;
}

// Fills the markers from left to right: "a = ? AND b = ?" with 7 and "x" becomes "a = 7 AND b =
// 'x'". The text is for reading and is not what gets executed.
std::string cv_ShowStatement(const std::string& sql, const std::vector<SqlParam>& params) {
  std::string out;
  size_t next = 0;
  for (char c : sql) {
    // Once the values run out, further markers are copied as they are.
    if (c != '?' || next >= params.size()) {
      out.push_back(c);
      continue;
    }
    const SqlParam& p = params[next++];
    if (auto* i = std::get_if<int32_t>(&p)) {
      out += std::to_string(*i);
    } else {
      out += "'" + cv_Shown(std::get<std::string>(p)) + "'";
    }
  }
  return out;
}

std::string DBURL::getConnectString(const IniFile& ini) {
  // A value holding ; { } = or blanks at its ends goes in braces, '}' doubled inside, as the
  // driver manager and the drivers read connect strings.
  auto braced = [](const std::string& v) {
    // front() and back() need a non-empty value, which the loop below ensures by skipping empty
    // settings. As an example, a;b} becomes {a;b}}}: the inner brace is doubled and the last one
    // closes.
    bool plain = v.find_first_of(";{}=") == std::string::npos && v.front() != ' ' && v.back() != ' ';
    if (plain) return v;
    std::string out = "{";
    for (char c : v) out += c == '}' ? std::string("}}") : std::string(1, c);
    return out + "}";
  };
  std::string out = std::string("DSN=") + kDataSource;
  const std::pair<const char*, const std::string*> items[] = {
      {"UID", &ini.getUser()}, {"PWD", &ini.getPwd()}, {"DATABASE", &ini.getDb()},
      {"HOST", &ini.getHost()}};
  // With only user ann and database m set, the result is DSN=dsn_sql6;UID=ann;DATABASE=m.
  for (auto& [name, value] : items) {
    if (!value->empty()) out += std::string(";") + name + "=" + braced(*value);
  }
  return out;
}

std::string DBURL::getDBURL(const IniFile& ini) {
  return "jdbc:vantorel://QELM/HOST=" + ini.getHost() + "/DATABASE=" + ini.getDb() + "/DSN=" +
         kDataSource + "/UID=" + ini.getUser() + "/PWD=";
}

// An empty result means no digest could be made, and newUser then refuses to store the user.
// Because of the salt, two digests of one password differ, so checks must go through
// cv_PasswordMatches and not compare fresh digests.
std::string cv_HashPassword(const std::string& password) {
  char digest[kUtDigestSize];
  return ut_MakeDigest(password.c_str(), digest, sizeof digest) ? digest : "";
}

bool cv_PasswordMatches(const std::string& stored, const std::string& given) {
  // The form of the stored value picks the check, so rows of both kinds can stand in the same
  // table.
  if (ut_IsDigest(stored.c_str())) return ut_DigestMatches(stored.c_str(), given.c_str());
  return ut_SameSecret(stored, given);
}

int User::CheckUser(DB& db, const std::string& name, const std::string& password) {
  static const std::string kSql = "SELECT * FROM meeting_user WHERE user_name = ?";
  auto r = db.executeSql(kSql, {name}, "ERROR: User.SelectUsers(): SQLException:");
  // Kept apart from 0, because Login registers a new user on 0 and a failed query must not lead to
  // that.
  if (!r) return -1;
  if (r->rows.empty()) return 0;
  int nameCol = -1, pwdCol = -1;
  for (size_t i = 0; i < r->labels.size(); ++i) {
    // Columns are found by label without regard to case, since databases differ in the case they
    // report.
    if (strcasecmp(r->labels[i].c_str(), "user_name") == 0) nameCol = int(i);
    if (strcasecmp(r->labels[i].c_str(), "user_password") == 0) pwdCol = int(i);
  }
  // Without both columns no password can be checked, so the answer is the same as for a wrong one.
  if (nameCol < 0 || pwdCol < 0) return 1;
  for (auto& row : r->rows) {
    const SqlValue& n = row[size_t(nameCol)];
    const SqlValue& p = row[size_t(pwdCol)];
    // The name is compared again byte for byte, because the database may match without regard to
    // case. If "ann" finds only the row "Ann", the answer is 1: neither logged in nor registered
    // anew.
    if (n && p && *n == name && cv_PasswordMatches(*p, password)) return 2;
  }
  return 1;
}

// Needs the caller's lock, as Change reaches DB::Run. The insert names no columns, so the values
// must follow the table's own order.
bool User::newUser(DB& db, const std::string& name, const std::string& password,
                   const std::string& description) {
  static const std::string kSql = "INSERT INTO meeting_user VALUES (?, ?, ?)";
  std::string hash = cv_HashPassword(password);
  if (hash.empty()) {
    cv_Print("ERROR: Person.getAllPersons(): SQLException: no password hash for " + cv_Shown(name));
    return false;
  }
  // The error line shows **** where the statement carries the digest.
  std::string shown = cv_ShowStatement(kSql, {name, std::string("****"), description});
  return Change(db, kSql, {name, hash, description}, "ERROR: Person.getAllPersons(): SQLException:",
                false, &shown);
}

bool User::Login(DB& db, int* code) {
  auto lock = db.Lock();  // the check and the registration are one step
  int answer = CheckUser(db, user_name, user_password);
  // When the insert fails, control falls through to code 5, the same end as for answers 1 and -1.
  if (answer == 0 && newUser(db, user_name, user_password, "")) {
    *code = 4;
    return true;
  }
  if (answer == 2) {
    *code = 6;
    return true;
  }
  *code = 5;
  return false;
}

// The owner comes as an argument because the record has no field for it. The insert and the key
// query share one lock, so no other session's insert on this connection comes between them.
int32_t Meeting::addMeeting(DB& db, const std::string& owner) {
  static const std::string kSql =
      "INSERT INTO meeting (meeting_name, meeting_location, meeting_start, meeting_end, "
      "meeting_description, meeting_owner) VALUES (?, ?, ?, ?, ?, ?)";
  auto lock = db.Lock();
  // The record's key is overwritten even on failure, when it becomes 0.
  meeting_id = InsertWithKey(
      db, kSql, {meeting_name, meeting_location, meeting_start, meeting_end, meeting_description, owner},
      "ERROR: Meeting.addMeeting():SQLException:", false, "SELECT MAX(meeting_id) FROM meeting");
  return meeting_id;
}

// Tests the key held in the record, so meeting_id must be set first.
bool Meeting::checkMeeting(DB& db) {
  auto lock = db.Lock();
  return HasRow(db, "SELECT * FROM meeting WHERE meeting_id = ?", meeting_id,
                "ERROR: User.addUser(): SQLException:");
}

std::optional<SqlRows> Meeting::selectMeeting(DB& db) {
  auto lock = db.Lock();
  return Rows(db, "SELECT * FROM meeting", {}, "ERROR: Meeting.selectMeeting(): SQLException:");
}

// An unknown key gives an empty list and not none, which is kept for a failed query.
std::optional<SqlRows> Meeting::selectMeetingId(DB& db, int32_t key) {
  auto lock = db.Lock();
  return Rows(db, "SELECT * FROM meeting WHERE meeting_id = ?", {key},
              "ERROR: Meeting.selectMeeting(): SQLException:");
}

int32_t Contribution::addContribution(DB& db) {
  static const std::string kSql =
      "INSERT INTO contribution (meeting_id, user_name, parent, contribution_name, start_time, "
      "annotation) VALUES (?, ?, ?, ?, ?, ?)";
  auto lock = db.Lock();
  // The stored start time is the current Actual::getDate(), not the record's start_time member,
  // which stays unchanged.
  contribution_id = InsertWithKey(
      db, kSql, {meeting_id, user_name, parent, contribution_name, Actual::getDate(), annotation},
      "ERROR: Contribution.addContribution(): SQLException:", false,
      "SELECT MAX(contribution_id) FROM contribution");
  return contribution_id;
}

// Replaces the start time with the current one and leaves contribution_name as stored. True does
// not prove that the row existed.
bool Contribution::updateContribution(DB& db) {
  static const std::string kSql =
      "UPDATE contribution SET meeting_id = ?, user_name = ?, parent = ?, annotation = ?, "
      "start_time = ? WHERE contribution_id = ?";
  auto lock = db.Lock();
  return Change(db, kSql, {meeting_id, user_name, parent, annotation, Actual::getDate(), contribution_id},
                "ERROR: Contribution.updateContribution(): SQLException:", true);
}

// Removes the dependent rows first and the contribution last. A key without a row still answers 1,
// since deletes that match nothing succeed.
int Contribution::deleteContribution(DB& db, int32_t key) {
  static const char* kSql[] = {"DELETE FROM reference WHERE is_referred_by = ?",
                               "DELETE FROM contribution_part WHERE contribution_id = ?",
                               "DELETE FROM contribution WHERE contribution_id = ?"};
  static const std::string kPrefix = "ERROR: Contribution.addContribution(): SQLException:";
  auto lock = db.Lock();
  std::string error;
  // From here the three deletes form one transaction. If the switch fails, nothing has been
  // deleted yet and the method can simply leave.
  if (!db.connection().SetAutocommit(false, &error)) {
    cv_Print(kPrefix + cv_ShowStatement(kSql[0], {key}));
    cv_Print(cv_Shown(error));
    return 0;
  }
  bool ok = true;
  for (const char* sql : kSql) {
    // Assigns and tests in one go: the first failed delete ends the loop and leaves ok false for
    // the rollback below.
    if (!(ok = Change(db, sql, {key}, kPrefix, false))) break;
  }
  // Commits when all three deletes ran, otherwise rolls back.
  if (!db.connection().EndTransaction(ok, &error)) {
    cv_Print(kPrefix + "COMMIT");
    cv_Print(cv_Shown(error));
    // After a failed commit the transaction may still be open, and turning autocommit on would
    // commit it; hence the rollback first.
    if (ok) db.connection().EndTransaction(false, &error);
    ok = false;
  }
  // The connection is shared, so leaving autocommit off would keep later changes of every session
  // uncommitted. A failure here is printed but does not alter the result, as the transaction has
  // already ended.
  if (!db.connection().SetAutocommit(true, &error)) cv_Print(cv_Shown(error));
  return ok ? 1 : 0;
}

bool Contribution::checkKey(DB& db, int32_t key) {
  auto lock = db.Lock();
  return HasRow(db, "SELECT contribution_id FROM contribution WHERE contribution_id = ?", key,
                "ERROR: User.addUser(): SQLException:");
}

// A row whose author is SQL NULL also gives none, so none does not prove that the contribution is
// missing.
std::optional<std::string> Contribution::authorOf(DB& db, int32_t key) {
  auto lock = db.Lock();
  auto r = db.executeSql("SELECT user_name FROM contribution WHERE contribution_id = ?", {key},
                         "ERROR: User.addUser(): SQLException:");
  if (!r || r->rows.empty() || r->rows[0].empty() || !r->rows[0][0]) return std::nullopt;
  return r->rows[0][0];
}

std::optional<std::vector<ContributionItem>> Contribution::selectAll(DB& db, int32_t meetingKey) {
  return Contributions(db, "SELECT * FROM contribution WHERE meeting_id = ?", meetingKey);
}

// Gives a list of at most one item for a unique key, in the same form as selectAll, so callers can
// treat both alike.
std::optional<std::vector<ContributionItem>> Contribution::selectContributionId(DB& db, int32_t key) {
  return Contributions(db, "SELECT * FROM contribution WHERE contribution_id = ?", key);
}

std::optional<SqlRows> Contribution::selectParts(DB& db, int32_t key) {
  auto lock = db.Lock();
  return Rows(db, "SELECT * FROM contribution_part WHERE contribution_id = ?", {key},
              "ERROR: Contribution(): SQLException:");
}

std::optional<SqlRows> Contribution::selectMimeTypes(DB& db) {
  auto lock = db.Lock();
  return Rows(db, "SELECT * FROM tool", {}, "ERROR: Contribution(): SQLException:");
}

// Stores only the row that describes the part; the file behind storage_path is not touched.
// contribution_id must already be set, and contribution_part_id receives the new key or 0.
int32_t Part::addPart(DB& db) {
  static const std::string kSql =
      "INSERT INTO contribution_part (contribution_id, content_type, content_subtype, "
      "storage_path, file_name, file_ext) VALUES (?, ?, ?, ?, ?, ?)";
  auto lock = db.Lock();
  contribution_part_id = InsertWithKey(
      db, kSql, {contribution_id, content_type, content_subtype, storage_path, file_name, file_ext},
      "ERROR: Contribution.addContribution(): SQLException:", true,
      "SELECT MAX(contribution_part_id) FROM contribution_part");
  return contribution_part_id;
}

// Removes the row alone, not the stored file, and answers 1 even if no part has that key.
int Part::deletePart(DB& db, int32_t key) {
  auto lock = db.Lock();
  return Change(db, "DELETE FROM contribution_part WHERE contribution_part_id = ?", {key},
                "ERROR: Contribution.addContribution(): SQLException:", true)
             ? 1
             : 0;
}

// Expects a contribution's key, not a part's; to start from a part, call contributionOf first.
bool Part::checkKey(DB& db, int32_t key) { return Contribution::checkKey(db, key); }

std::optional<int32_t> Part::contributionOf(DB& db, int32_t partKey) {
  auto lock = db.Lock();
  auto r = db.executeSql("SELECT contribution_id FROM contribution_part WHERE contribution_part_id = ?",
                         {partKey}, "ERROR: User.addUser(): SQLException:");
  int32_t key = 0;
  // A failed query, a missing part and an unusable key all end as none.
  if (!r || r->rows.empty() || r->rows[0].empty() || !ToKey(r->rows[0][0], &key)) return std::nullopt;
  return key;
}

// Values go in by position, so refers_to must be the table's first column. The result of Change is
// dropped, and a failure shows only on the console.
void Reference::addReference(DB& db, int32_t refersTo, int32_t isReferredBy) {
  auto lock = db.Lock();
  Change(db, "INSERT INTO reference VALUES (?, ?)", {refersTo, isReferredBy},
         "ERROR: Contribution.addContribution(): SQLException:", true);
}

// Deletes just the given direction; a reference from the second contribution's target back to it
// is a separate row and stays.
void Reference::deleteReferences(DB& db, int32_t refersTo, int32_t isReferredBy) {
  auto lock = db.Lock();
  Change(db, "DELETE FROM reference WHERE refers_to = ? AND is_referred_by = ?", {refersTo, isReferredBy},
         "ERROR: Contribution.addContribution(): SQLException:", true);
}

}  // namespace vtr
