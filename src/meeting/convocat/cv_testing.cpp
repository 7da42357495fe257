// cv_testing.cpp - the meeting server's test fixtures.
#include "meeting/convocat/cv_testing.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "drivers/odbc/testing/odbc_ini.h"
#include "meeting/convocat/cv_console.h"
#include "meeting/wire/meeting_wire.h"
#include "util/env.h"
#include "util/mutex.h"

namespace vtr {

// Supplies what a meeting server test runs on: temporary files, an ODBC configuration, a SQLite
// store, a live server, a console recorder and a TCP peer. cvt_Server::Start goes in a fixed
// order, ODBC files, folder, database, ini file, store, keys and server, and the destructor takes
// it down in reverse. Test SQL runs in the sqlite3 shell, apart from the server's own connection.
// The peer collects received bytes in buf_ and cuts lines and counted strings from it, so one
// arrival may hold part of an answer or several.
std::string cvt_TempDir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array; a failure gives
  // an empty string.
  char tmpl[] = "/tmp/convocat_test_XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d ? d : "";
}

void cvt_RemoveTree(const std::string& dir) { odbcini_RemoveTree(dir); }

// A file that cannot be read gives an empty string, which cvt_MakeDatabase takes as a missing
// schema.
std::string cvt_ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void cvt_WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> cvt_FileNames(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// The first successful call makes the folder and later ones reuse it, with the mutex keeping two
// threads from both making it. The driver is looked up on every call, so a missing one always
// fills in the reason.
bool cvt_ProcessOdbc(std::string* why) {
  static std::string folder;
  static Mutex m;
  MutexLock lock(m);
  std::string driver = odbcini_SqliteDriverPath();
  if (driver.empty()) {
    *why = "the SQLite ODBC driver is not installed";
    return false;
  }
  if (!folder.empty()) return true;
  folder = cvt_TempDir();
  cvt_WriteFile(folder + "/odbcinst.ini", "[SQLite3]\nDriver=" + driver + "\nThreading=2\nDontDLClose=1\n");
  // A server's own database reaches the driver as DATABASE in the connect string, so the file
  // named here merely completes the entry.
  cvt_WriteFile(folder + "/odbc.ini", "[dsn_sql6]\nDriver=SQLite3\nDatabase=" + folder +
                                          "/unused.db\nTimeout=2000\n");
  // unixODBC finds its files through these variables, so they have to be set before the process
  // first connects.
  ut_SetEnv("ODBCSYSINI", folder.c_str());
  ut_SetEnv("ODBCINI", (folder + "/odbc.ini").c_str());
  return true;
}

// The SQL is passed in a file, so its quotes never meet the command shell. Error text is merged
// into the output, and final newlines are cut, so a count compares as "1".
std::string cvt_Sqlite(const std::string& file, const std::string& sql) {
  std::string sqlFile = file + ".query.sql";
  cvt_WriteFile(sqlFile, sql + "\n");
  std::string cmd = "sqlite3 '" + file + "' < '" + sqlFile + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool cvt_MakeDatabase(const std::string& file, const std::string& extraSql) {
  std::string schema = cvt_ReadFile(VTR_CONVOCAT_SCHEMA);
  if (schema.empty()) return false;
  std::string out = cvt_Sqlite(file, schema + "\n" + extraSql);
  // sqlite3 prints nothing on success, so any output counts as a failure; extraSql must therefore
  // not print rows itself.
  if (!out.empty()) std::fprintf(stderr, "sqlite3: %s\n", out.c_str());
  return out.empty();
}

// The listener captures this, so the destructor has to remove it before the members go. Lines can
// come from server threads, hence the mutex.
cvt_Console::cvt_Console() {
  id_ = cv_AddConsoleListener([this](const std::string& line) {
    MutexLock lock(mutex_);
    lines_.push_back(line);
  });
}

cvt_Console::~cvt_Console() { cv_RemoveConsoleListener(id_); }

bool cvt_Console::Has(const std::string& part) {
  MutexLock lock(mutex_);
  for (auto& l : lines_) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// Looks at least once and then every 10 ms: ms = 20 gives looks after 0, 10 and 20. Sleeps are
// counted, not clock time, so the real wait can be somewhat longer.
bool cvt_Console::WaitFor(const std::string& part, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    if (Has(part)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Returns a copy, so the caller can walk through it while new lines arrive.
std::vector<std::string> cvt_Console::Lines() {
  MutexLock lock(mutex_);
  return lines_;
}

bool cvt_Server::Start(std::string* why, const std::string& extraSql, int maxSessions,
                       uint64_t maxSend) {
  if (!cvt_ProcessOdbc(why)) return false;
  dir = cvt_TempDir();
  dbFile = dir + "/meeting.db";
  filesDir = dir + "/files";
  keyFile = dir + "/key.ini";
  if (::mkdir(filesDir.c_str(), 0700) != 0 || !cvt_MakeDatabase(dbFile, extraSql)) {
    *why = "cannot make the store in " + dir;
    return false;
  }
  cvt_WriteFile(keyFile, "41");
  cvt_WriteFile(dir + "/server.ini", "db = " + dbFile + "\ndir = " + filesDir + "\n");
  IniFile ini;
  ini.readIniFile(dir + "/server.ini");
  db = std::make_unique<DB>();
  db->init(ini.getUser(), ini.getPwd(), DBURL::getConnectString(ini));
  if (!db->isOpen()) {
    *why = "the store does not open";
    return false;
  }
  keys = std::make_unique<KeyCounter>(keyFile, ini.getDir());
  // The services hold plain pointers to db and keys, so both have to outlive the server.
  MeetingServices services{db.get(), keys.get(), maxSend};
  services.logonIdleMs = logonIdleMs;
  services.lineMs = lineMs;
  services.sessionIdleMs = sessionIdleMs;
  server = std::make_unique<Server>(services, maxSessions, share);
  // Port 0 lets the kernel pick a free port, so servers of parallel tests do not collide.
  return server->startServer(0, why, "127.0.0.1");
}

cvt_Server::~cvt_Server() {
  // The server is stopped and destroyed before the store and the keys it points to. After an early
  // failure of Start it is null, and dir may still be empty.
  if (server) server->stopServer();
  server.reset();
  keys.reset();
  db.reset();
  if (!dir.empty()) cvt_RemoveTree(dir);
}

cvt_Peer::~cvt_Peer() { Close(); }

void cvt_Peer::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting the descriptor lets a test close early without the destructor closing the same
  // number again.
  fd_ = -1;
}

bool cvt_Peer::Connect(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && !from.empty()) {
    // The local port stays 0, so only the address is fixed. On failure fd_ keeps the socket, and
    // Close releases it.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

bool cvt_Peer::Send(const std::string& bytes) { return mw_WriteAll(fd_, bytes); }

bool cvt_Peer::Counted(const std::string& utf8) { return Send(mw_CountedString(utf8)); }

// Waits once and reads once. False covers a time-out, an error and a closed connection alike.
bool cvt_Peer::Fill(int ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buf_.append(buf, size_t(n));
  return true;
}

std::optional<std::string> cvt_Peer::ReadLine(int ms) {
  // The deadline is set once, so an answer that trickles in cannot stretch the wait. Bytes after
  // the line end stay in buf_ for the next read.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    size_t end = buf_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buf_.substr(0, end);
      buf_.erase(0, end + 2);
      return line;
    }
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !Fill(left)) return std::nullopt;
  }
}

std::optional<std::string> cvt_Peer::ReadCounted(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (buf_.size() >= 2) {
      // The length is two bytes, high byte first, and counts encoded bytes: 1 and 2 give 258.
      // Without the unsigned casts a byte from 128 up would turn negative.
      size_t n = (size_t(static_cast<unsigned char>(buf_[0])) << 8) | static_cast<unsigned char>(buf_[1]);
      if (buf_.size() >= n + 2) {
        std::string text;
        bool ok = mw_DecodeModified(std::string_view(buf_).substr(2, n), &text);
        // The string is removed even when it does not decode, so the next read starts at the next
        // length.
        buf_.erase(0, n + 2);
        if (!ok) return std::nullopt;
        return text;
      }
    }
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0 || !Fill(left)) return std::nullopt;
  }
}

std::vector<std::string> cvt_Peer::ReadStream(const std::string& last, int ms) {
  std::vector<std::string> out;
  // Each string gets the full ms. A time-out or close also ends the loop, and then the final
  // element is not `last`.
  while (auto s = ReadCounted(ms)) {
    out.push_back(*s);
    if (*s == last) break;
  }
  return out;
}

bool cvt_Peer::Silent(int ms) {
  if (!buf_.empty()) return false;
  pollfd p{fd_, POLLIN, 0};
  // A closed connection makes poll report the socket as readable, so only a true time-out counts
  // as silence.
  return ::poll(&p, 1, ms) == 0;
}

bool cvt_Peer::Closed(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Data that still arrives is thrown away until the end; a reset counts as closed too.
    if (n <= 0) return true;
  }
}

std::optional<std::string> cvt_Peer::Login(const std::string& name, const std::string& password) {
  // The server has to answer the name with "0" before the password is sent; the reply to the
  // password is left for the test to judge.
  if (!Line("user " + name) || ReadLine() != "0") return std::nullopt;
  Line("pwd " + password);
  return ReadLine();
}

}  // namespace vtr

// What the SQLite ODBC driver and the installer library keep past a disconnect belongs to
// them, not to the server (the test configuration keeps the driver loaded, DontDLClose; the
// installer library, which the drivers load and unload, is pinned so its keepings are named).
// The meeting client's window tests link these fixtures too: Qt's font database keeps what
// fontconfig hands it, and on an X display the D-Bus connection keeps a buffer.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this function by its fixed name and ignores leaks whose stack matches one
  // of the patterns.
  return "leak:libsqlite3odbc\nleak:libodbcinst\nleak:libfontconfig\nleak:libdbus-1\n";
}
namespace {
[[maybe_unused]] void* const g_pinnedInstaller =
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}  // namespace
