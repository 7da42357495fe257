// cv_testing.h - fixtures of the meeting server's tests (prefix cvt_): a process-wide
// unixODBC configuration whose data source "dsn_sql6" is the SQLite ODBC driver, a store
// made from schema/sqlite.sql in a temporary folder, the server running in the test process
// on a free port of 127.0.0.1, a scripted raw TCP peer with bounded waits, and a recorder of
// console lines.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting/convocat/cv_server.h"
#include "util/mutex.h"

namespace vtr {

inline constexpr int kPeerWaitMs = 10000;   // a peer waits this long for an expected answer
inline constexpr int kSilenceMs = 300;      // how long a peer listens to see that nothing comes

// Writes the unixODBC files once for the process; false with the reason when the SQLite
// ODBC driver is missing.
bool cvt_ProcessOdbc(std::string* why);
// A SQLite database from the schema, then the extra statements; false on failure.
bool cvt_MakeDatabase(const std::string& file, const std::string& extraSql = "");
// Runs SQL on a SQLite file with the sqlite3 shell: its output (rows '|'-separated).
std::string cvt_Sqlite(const std::string& file, const std::string& sql);
std::string cvt_TempDir();
void cvt_RemoveTree(const std::string& dir);
std::string cvt_ReadFile(const std::string& path);
void cvt_WriteFile(const std::string& path, const std::string& text);
// The names in a folder, sorted, those that begin with a dot left out; empty when it cannot
// be read.
std::vector<std::string> cvt_FileNames(const std::string& dir);

// Console lines seen while it lives.
class cvt_Console {
 public:
  cvt_Console();
  ~cvt_Console();
  bool Has(const std::string& part);
  bool WaitFor(const std::string& part, int ms = kPeerWaitMs);
  std::vector<std::string> Lines();

 private:
  int id_;
  Mutex mutex_;
  std::vector<std::string> lines_ VTR_GUARDED_BY(mutex_);
};

// The server over its own store, in this process.
struct cvt_Server {
  // extraSql runs on the new database; false (with why) when something is missing.
  // maxSessions 0: the descriptor limit's. The bounds on the peers' waits are those set
  // in the members below before the start (none by default).
  bool Start(std::string* why, const std::string& extraSql = "", int maxSessions = 0,
             uint64_t maxSend = kDefaultMaxSendBytes);
  ~cvt_Server();
  std::string Query(const std::string& sql) { return cvt_Sqlite(dbFile, sql); }

  int64_t logonIdleMs = -1, lineMs = -1, sessionIdleMs = -1;
  int share = 0;  // the sessions of one address or user (0: the server's default)
  std::string dir, dbFile, filesDir, keyFile;
  std::unique_ptr<DB> db;
  std::unique_ptr<KeyCounter> keys;
  std::unique_ptr<Server> server;
};

class cvt_Peer {
 public:
  ~cvt_Peer();
  // from: the local address to connect from (any of 127.0.0.0/8; empty: the kernel's).
  bool Connect(int port, const std::string& from = "");
  bool Send(const std::string& bytes);
  bool Line(const std::string& text) { return Send(text + "\r\n"); }
  bool Counted(const std::string& utf8);
  // The next answer line (without CR LF), or none on time-out or close.
  std::optional<std::string> ReadLine(int ms = kPeerWaitMs);
  std::optional<std::string> ReadCounted(int ms = kPeerWaitMs);
  // Counted strings up to and including the one equal to `last`.
  std::vector<std::string> ReadStream(const std::string& last = "end", int ms = kPeerWaitMs);
  // True when nothing arrives within ms (and the connection stays open).
  bool Silent(int ms = kSilenceMs);
  // True when the server closes the connection within ms.
  bool Closed(int ms = kPeerWaitMs);
  // Logs in: "user", "pwd"; the reply to the password.
  std::optional<std::string> Login(const std::string& name, const std::string& password);
  void Close();
  int fd() const { return fd_; }

 private:
  bool Fill(int ms);
  int fd_ = -1;
  std::string buf_;
};

}  // namespace vtr
