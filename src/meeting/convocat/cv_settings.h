// cv_settings.h - the meeting server's settings file "server.ini" (IniFile), the counter
// that names received files ("key.ini", KeyCounter) and the date text of contributions
// (Actual).
//
// server.ini: for each line the keys "host", "port", "user", "pwd", "dir", "db", "idle" are
// tried in that order; the first that occurs anywhere in the line (exact case) takes the
// line's value: the line from its sixth character on, trimmed of blanks and control
// characters. Later lines overwrite earlier ones. The file holds the database password: keep
// it mode 0600. "idle" is the seconds a connection that has not logged in may say nothing
// before it is closed (getIdleSec; kDefaultLogonIdleSec when the line is missing or not a
// positive number, which is reported on the console).
//
// key.ini holds the decimal key of the next received file. The counter is taken and
// advanced under one process-wide lock; the new value is written to a temporary file,
// flushed to disk and renamed over key.ini, so a crash leaves the old or the new value.
// A missing or unreadable key.ini restarts from the highest numeric file name in the
// received-files folder plus one. A file is always made new (never replacing one): when
// its name is taken, the counter moves past the taken names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "util/mutex.h"

namespace vtr {

// How long a connection that has not logged in may say nothing, unless server.ini says.
inline constexpr int kDefaultLogonIdleSec = 120;

// The keys of server.ini in the order they are tried on a line (see above).
inline constexpr const char* kServerIniKeys[] = {"host", "port", "user", "pwd", "dir", "db", "idle"};

class IniFile {
 public:
  // Reads the settings; an empty name does nothing, a file that cannot be read is reported
  // on the console and leaves every setting as it was. False for such a file.
  bool readIniFile(const std::string& fileName);
  const std::string& getHost() const { return host_; }
  const std::string& getPort() const { return port_; }
  const std::string& getUser() const { return user_; }
  const std::string& getPwd() const { return pwd_; }
  const std::string& getDir() const { return dir_; }
  const std::string& getDb() const { return db_; }
  int getIdleSec() const;

 private:
  std::string host_, port_, user_, pwd_, dir_, db_, idle_;
};

// The received files' folder and the key counter.
class KeyCounter {
 public:
  // keyFile: the path of key.ini; dir: the folder of received files ("" = working folder).
  KeyCounter(std::string keyFile, std::string dir);
  ~KeyCounter();
  KeyCounter(const KeyCounter&) = delete;
  KeyCounter& operator=(const KeyCounter&) = delete;

  // The decimal text of the next key (the counter advances by one); none when the folder
  // of received files cannot be read and key.ini gives no number either.
  std::optional<std::string> getKey();

  // Makes a new file for a received part: the next key, with the extension when it is a
  // plain one (letters, digits, '_', '+', '-'; at most 16), else the key alone. Answers the
  // open descriptor (-1 on failure, with *error) and the path to store (*storagePath).
  int CreateReceivedFile(const std::string& ext, std::string* storagePath, std::string* error);
  // Removes a received file again (an incomplete transfer, a part that was not stored).
  void RemoveReceivedFile(const std::string& storagePath);

  static bool PlainExtension(const std::string& ext);

 private:
  int64_t HighestNumericName() VTR_REQUIRES(mutex_);
  bool OpenDir(std::string* error) VTR_REQUIRES(mutex_);
  std::optional<int64_t> ReadCounter() VTR_REQUIRES(mutex_);
  bool WriteCounter(int64_t next) VTR_REQUIRES(mutex_);

  Mutex mutex_;
  std::string keyFile_, dir_;  // set at construction
  // The folder of received files, opened at its first use by whichever session comes first.
  int dirFd_ VTR_GUARDED_BY(mutex_) = -1;
};

// The current date and time in the locale's medium date-and-time style.
struct Actual {
  static std::string getDate();
};

}  // namespace vtr
