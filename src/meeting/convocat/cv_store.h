// cv_store.h - the meeting store (prefix cv_ for free functions): the shared database
// connection (DB), the connect string built from the settings (DBURL) and the records of
// the store with their SQL (Meeting, User, Contribution, Part, Reference).
//
// One connection serves every session. Its driver may carry one statement at a time, so the
// DB lock covers each whole store operation: a query reads all its rows (the nested
// reference and part rows of a contribution stream included) before the lock is released,
// and the caller writes them to the client afterwards. A failed query therefore fails
// before any byte reaches the client. Every value travels as a parameter of a prepared
// statement; a failure prints its console line and the operation answers its failure value
// (key 0 for a failed insert, which no stored row has: keys are never reused).
//
// Passwords of new users are stored as salted digests (ut_MakeDigest: crypt(3) text, yescrypt
// on this system); a stored digest of any method the library knows still checks, and a
// stored value that is not a digest (rows made elsewhere) is compared as it stands.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "meeting/convocat/cv_settings.h"
#include "meeting/convocat/cv_sqlcli.h"
#include "util/mutex.h"

namespace vtr {

using SqlRows = std::vector<std::vector<SqlValue>>;

// The ODBC data source of the store.
inline constexpr const char* kDataSource = "dsn_sql6";

class DB {
 public:
  // Allocates the environment ("registers the driver"); a failure is printed and the
  // store stays usable (every operation then fails).
  DB();
  // Opens the shared connection once.
  // False when the store cannot be opened (the reason printed on the console).
  bool init(const std::string& user, const std::string& pwd, const std::string& connectString);
  bool isOpen() const { return con_.IsOpen(); }

  // The DB lock: held across each whole store operation (Run, executeSql and connection
  // check in a debug build that the caller holds it).
  std::unique_lock<Mutex> Lock() { return std::unique_lock<Mutex>(mutex_); }
  // Runs one statement under the caller's lock; false with *error on failure.
  bool Run(const std::string& sql, const std::vector<SqlParam>& params, SqlResult* result,
           std::string* error);
  // The rows of a query under the caller's lock, or none (the error line is printed with
  // errorPrefix, the statement and the failure).
  std::optional<SqlResult> executeSql(const std::string& sql, const std::vector<SqlParam>& params,
                                      const std::string& errorPrefix);
  SqlConnection& connection() {
    mutex_.AssertHeld();
    return con_;
  }

 private:
  Mutex mutex_;
  SqlConnection con_;
  bool registered_ = false;
};

// The statement with its values in place of the markers, for console lines.
std::string cv_ShowStatement(const std::string& sql, const std::vector<SqlParam>& params);

struct DBURL {
  // The connect string of the shared connection: DSN=dsn_sql6 and the non-empty settings
  // (UID, PWD, DATABASE, HOST), values braced where needed.
  static std::string getConnectString(const IniFile& ini);
  // The connection URL for the console, the password's value left out.
  static std::string getDBURL(const IniFile& ini);
};

struct User {
  std::string user_name = "none";
  std::string user_password = "none";
  std::string user_description = "none";

  // Checks name and password; registers an unknown name. *code: 4 registered, 5 wrong
  // password (or the store failed), 6 logged in. True for 4 and 6.
  bool Login(DB& db, int* code);
  // 0 no such user, 1 no row with this password, 2 a row matches; -1 the query failed.
  // Under the caller's lock.
  static int CheckUser(DB& db, const std::string& name, const std::string& password);
  static bool newUser(DB& db, const std::string& name, const std::string& password,
                      const std::string& description);
};

// Password digests and the check of stored values (util/digest.h).
std::string cv_HashPassword(const std::string& password);
bool cv_PasswordMatches(const std::string& stored, const std::string& given);

struct Meeting {
  int32_t meeting_id = 1;
  std::string meeting_name = "none";
  std::string meeting_location;
  std::string meeting_start;
  std::string meeting_end;
  std::string meeting_description;

  // Stores the meeting with its owner; the new key (0 when the insert failed), also set in
  // the record.
  int32_t addMeeting(DB& db, const std::string& owner);
  bool checkMeeting(DB& db);
  static std::optional<SqlRows> selectMeeting(DB& db);
  static std::optional<SqlRows> selectMeetingId(DB& db, int32_t key);
};

// One contribution of a contribution stream: its columns, the keys it refers to, its parts.
struct ContributionItem {
  std::vector<SqlValue> columns;
  std::vector<SqlValue> references;
  SqlRows parts;
};

struct Contribution {
  int32_t contribution_id = 1;
  int32_t meeting_id = 1;
  std::string user_name;
  int32_t parent = 1;
  std::string contribution_name;
  std::string start_time;
  std::string annotation;
  bool update = false;

  int32_t addContribution(DB& db);  // the new key, 0 when the insert failed
  bool updateContribution(DB& db);
  // Deletes the contribution with its references and parts in one transaction: 1 done,
  // 0 failed (nothing deleted).
  static int deleteContribution(DB& db, int32_t key);
  static bool checkKey(DB& db, int32_t key);
  // The stored author of a contribution; none when there is no such row or the query failed.
  static std::optional<std::string> authorOf(DB& db, int32_t key);
  static std::optional<std::vector<ContributionItem>> selectAll(DB& db, int32_t meetingKey);
  static std::optional<std::vector<ContributionItem>> selectContributionId(DB& db, int32_t key);
  static std::optional<SqlRows> selectParts(DB& db, int32_t key);
  static std::optional<SqlRows> selectMimeTypes(DB& db);
};

struct Part {
  int32_t contribution_part_id = 1;
  int32_t contribution_id = 1;
  std::string content_type;
  std::string content_subtype;
  std::string storage_path;
  std::string file_name;
  std::string file_ext;

  int32_t addPart(DB& db);  // the new key, 0 when the insert failed
  static int deletePart(DB& db, int32_t key);
  static bool checkKey(DB& db, int32_t key);  // a contribution with that key exists
  // The contribution that holds a part; none when there is no such part.
  static std::optional<int32_t> contributionOf(DB& db, int32_t partKey);
};

struct Reference {
  static void addReference(DB& db, int32_t refersTo, int32_t isReferredBy);
  static void deleteReferences(DB& db, int32_t refersTo, int32_t isReferredBy);
};

}  // namespace vtr
