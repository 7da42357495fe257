// pl_settings.h - the meeting client's settings and form records: IniFile reads
// "client.ini" (host, port, user, path) into the connection settings and User; User holds
// the name, the password (typed into the login dialog, kept in memory only, never written
// or traced) and the hand-over folder; Meeting carries the five texts of the meeting form.
// All three are class-wide: one set per process.
//
// client.ini: each line is looked at for the key words "host", "port", "user", "path", in
// that order and with exact case, anywhere in the line; the first one found takes the rest
// of the line after its first four characters, trimmed of blanks and control characters.
// A port that is not a whole number from 0 to 65535 reads as 0 (the connect then fails with
// its warning). A file that cannot be opened is reported on standard output and changes
// nothing.
#pragma once
#include <string>

namespace vtr::parlando {

class IniFile {
 public:
  static void readIniFile(const std::string& filename);
  // A port text as a port number, 0 when it is none.
  static int parsePort(const std::string& text);
  // The connection settings of the window (empty and 0 until set).
  static std::string host;
  static int port;
};

class User {
 public:
  static void setUser(const std::string& user) { userName = user; }
  static void setPwd(const std::string& pwd) { userPassword = pwd; }
  static void setPath(const std::string& path) { userPath = path; }
  static const std::string& getUser() { return userName; }
  static const std::string& getPwd() { return userPassword; }
  static const std::string& getPath() { return userPath; }

 private:
  static std::string userName, userPassword, userPath;
};

class Meeting {
 public:
  static void setMeeting(const std::string& m, const std::string& location, const std::string& start,
                         const std::string& end, const std::string& desc);
  static const std::string& getMeeting() { return meeting; }
  static const std::string& getLocation() { return location; }
  static const std::string& getStart() { return start; }
  static const std::string& getEnd() { return end; }
  static const std::string& getDesc() { return desc; }

 private:
  static std::string meeting, location, start, end, desc;
};

}  // namespace vtr::parlando
