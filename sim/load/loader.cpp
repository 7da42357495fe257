// loader.cpp - database folders and files, scripts and the loader program's steps.
#include "load/loader.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/lexer.h"

namespace vtr::sim {

const FaceLoader* FindFace(std::span<const FaceLoader> faces, std::string_view name) {
  for (const auto& f : faces) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

bool MakePrivateFile(const std::string& path, Error& err) {
  if (IsRegularFile(path)) return true;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    err = Error::Of(ErrorKind::NoDatabase, "cannot create " + path + ": " + std::strerror(errno));
    return false;
  }
  close(fd);
  return true;
}

std::unique_ptr<Session> CreateDatabase(const Root& root, std::string_view face,
                                        const std::string& db, const std::string& main,
                                        const std::vector<std::string>& schemaSql, Error& err) {
  std::string dir = root.Path(face, {db});
  std::string file = root.Path(face, {db, main}, ".db");
  if (dir.empty() || file.empty()) {
    err = Error::Of(ErrorKind::Invalid, "bad database name");
    return nullptr;
  }
  if (!MakeDirectories(dir)) {
    err = Error::Of(ErrorKind::NoDatabase, "cannot make " + dir);
    return nullptr;
  }
  if (!MakePrivateFile(file, err)) return nullptr;
  auto s = Session::Open(file, true, err);
  if (!s) return nullptr;
  for (const auto& sql : schemaSql) {
    if (!s->Exec(sql, err)) return nullptr;
  }
  return s;
}

bool SplitScript(const std::string& text, std::vector<std::string>& out, Error& err) {
  std::vector<Token> t;
  if (!Lex(text, LexOptions{}, t, err)) return false;
  size_t b = 0;
  for (const auto& k : t) {
    if (k.IsPunct(";")) {
      std::string s = text.substr(b, k.pos - b);
      if (!OnlyBlanks(s, 0)) out.push_back(s);
      b = k.pos + 1;
    }
  }
  if (!OnlyBlanks(text, b)) out.push_back(text.substr(b));
  return true;
}

bool GoLinesToSemicolons(std::string& text, Error& err) {
  std::vector<Token> t;
  if (!Lex(text, LexOptions{}, t, err)) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  for (const auto& k : t) {
    if (!k.Is("GO")) continue;
    size_t b = k.pos, e = k.pos + k.len;
    while (b > 0 && blank(text[b - 1])) --b;
    while (e < text.size() && blank(text[e])) ++e;
    if ((b == 0 || text[b - 1] == '\n') && (e == text.size() || text[e] == '\n'))
      text.replace(k.pos, k.len, "; ");  // same length: the later tokens keep their offsets
  }
  return true;
}

bool LoadScript(const std::string& text, const ScriptStep& step, Error& err,
                const std::function<void()>& end) {
  std::vector<std::string> stmts;
  bool ok = SplitScript(text, stmts, err);
  for (size_t n = 0; ok && n < stmts.size(); ++n) {
    std::string why;
    if (!step(stmts[n], why)) {
      err = Error::Of(ErrorKind::Invalid, "statement " + std::to_string(n + 1) + ": " + why);
      ok = false;
    }
  }
  if (end) end();
  return ok;
}

bool ReadScriptFile(const char* path, std::string& out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxScriptBytes) {
    close(fd);
    return false;
  }
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  bool failed = false;
  while (got < out.size()) {
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return !failed;
}

namespace {

int Usage(std::span<const FaceLoader> faces) {
  std::fprintf(stderr, "usage: vtrsimload --face <face> <root> <db> <file.sql>\n");
  for (const auto& f : faces)
    std::fprintf(stderr, "       vtrsimload --face %s <root> %s <file.sql>\n", f.name, f.argument);
  std::fprintf(stderr, "<root> is an absolute path (the agents' VTR_SIM_ROOT)\n");
  return 2;
}

namespace fs = std::filesystem;

// A consistent copy of the SQLite file from into the file to (made private when missing),
// through SQLite's backup: what a running session committed into its log is in the copy, and
// sessions that have to open see the new content as one change.
bool CopyDatabaseFile(const std::string& from, const std::string& to, Error& err) {
  if (!MakePrivateFile(to, err)) return false;
  sqlite3* src = nullptr;
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(src, BusyTimeoutMs());
    sqlite3_busy_timeout(dst, BusyTimeoutMs());
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) {
      rc = sqlite3_errcode(dst);
    } else {
      rc = sqlite3_backup_step(b, -1);
      int end = sqlite3_backup_finish(b);
      rc = rc == SQLITE_DONE ? end : rc;
    }
  }
  if (rc != SQLITE_OK)
    err = Error::Of(ErrorKind::NoDatabase, "cannot copy " + from + ": " + sqlite3_errstr(rc));
  sqlite3_close(src);
  sqlite3_close(dst);
  return rc == SQLITE_OK;
}

// Runs each(from, to) for every .db file of the folder from, to naming the file of the same
// name in the folder to, until one fails.
bool EachDatabaseFile(const std::string& from, const std::string& to, Error& err,
                      bool (*each)(const std::string&, const std::string&, Error&)) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(from, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".db") == 0 &&
        !each(e.path().string(), to + "/" + name, err))
      return false;
  }
  if (ec) err = Error::Of(ErrorKind::NoDatabase, "cannot read " + from + ": " + ec.message());
  return !ec;
}

// The loaded database at staged put in place of the one at target that is there: each of its
// files written into the one of the same name through SQLite (never renamed over a file a
// session may have open), a file new to the database moved in.
bool PutDatabase(const std::string& staged, const std::string& target, Error& err) {
  if (IsRealDirectory(staged)) return EachDatabaseFile(staged, target, err, PutDatabase);
  if (IsRegularFile(target)) return CopyDatabaseFile(staged, target, err);
  std::error_code ec;
  fs::rename(staged, target, ec);
  if (ec) err = Error::Of(ErrorKind::NoDatabase, "cannot move " + staged + ": " + ec.message());
  return !ec;
}

// The database at from (one file, or a folder of .db files) copied to to.
bool CopyDatabase(const std::string& from, const std::string& to, Error& err) {
  if (IsRegularFile(from)) return CopyDatabaseFile(from, to, err);
  if (!IsRealDirectory(from) || !MakeDirectories(to)) {
    err = Error::Of(ErrorKind::NoDatabase, "cannot copy " + from);
    return false;
  }
  return EachDatabaseFile(from, to, err, CopyDatabaseFile);
}

// Runs the face's load in a staging folder of rootDir and moves the database in place when
// the whole script ran; the staging folder is removed either way.
bool LoadStaged(const FaceLoader& face, const std::string& rootDir, const std::string& db,
                const std::string& text, Error& err) {
  std::string target = face.place(Root(rootDir), db);
  std::string tmpl = rootDir + "/.vtrsimload-XXXXXX";
  if (target.empty() || !mkdtemp(tmpl.data())) {
    err = Error::Of(ErrorKind::NoDatabase,
                    target.empty() ? "bad database name" : "cannot make a folder in " + rootDir);
    return false;
  }
  const std::string staging = tmpl;
  const std::string staged = face.place(Root(staging), db);
  std::error_code ec;
  bool ok = true;
  bool existed = fs::exists(fs::symlink_status(target, ec));
  ec.clear();
  if (existed) {
    // Loading into a database that is there already: the script runs on a copy of it.
    std::string parent = fs::path(staged).parent_path().string();
    if (!MakeDirectories(parent)) {
      err = Error::Of(ErrorKind::NoDatabase, "cannot make " + parent);
      ok = false;
    } else {
      ok = CopyDatabase(target, staged, err);
    }
  }
  ok = ok && face.load(Root(staging), db, text, err);
  if (ok) {
    std::string parent = fs::path(target).parent_path().string();
    if (!MakeDirectories(parent)) {
      err = Error::Of(ErrorKind::NoDatabase, "cannot make " + parent);
      ok = false;
    } else if (existed) {
      ok = PutDatabase(staged, target, err);
    } else {
      fs::rename(staged, target, ec);
    }
    if (ok && ec) {
      err = Error::Of(ErrorKind::NoDatabase, "cannot move " + staged + " to " + target + ": " +
                                                 ec.message());
      ok = false;
    }
  }
  fs::remove_all(staging, ec);
  return ok;
}

}  // namespace

int LoaderMain(int argc, char** argv, std::span<const FaceLoader> faces) {
  if (argc != 6 || std::strcmp(argv[1], "--face") != 0) return Usage(faces);
  const FaceLoader* face = FindFace(faces, argv[2]);
  if (!face) {
    std::fprintf(stderr, "vtrsimload: unknown face %s\n", argv[2]);
    return 2;
  }
  std::string rootDir = argv[3];
  if (rootDir.empty() || rootDir[0] != '/') {
    std::fprintf(stderr, "vtrsimload: the root must be an absolute path\n");
    return 2;
  }
  std::string db;
  if (!face->dbName(argv[4], db)) {
    std::fprintf(stderr, "vtrsimload: bad database name\n");
    return 2;
  }
  // What the loader makes is remade from its script when lost, never repaired: no fsync.
  SetUnsyncedWritesForLoader();
  mode_t old = umask(077);
  bool made = MakeDirectories(rootDir);
  std::string text;
  int rc = 0;
  Error err;
  if (!made) {
    std::fprintf(stderr, "vtrsimload: cannot make %s\n", rootDir.c_str());
    rc = 1;
  } else if (!ReadScriptFile(argv[5], text)) {
    std::fprintf(stderr, "vtrsimload: cannot read %s\n", argv[5]);
    rc = 1;
  } else if (face->goLines && !GoLinesToSemicolons(text, err)) {
    std::fprintf(stderr, "vtrsimload: %s: %s\n", argv[5], err.message.c_str());
    rc = 1;
  } else if (!(face->place ? LoadStaged(*face, rootDir, db, text, err)
                           : face->load(Root(rootDir), db, text, err))) {
    std::fprintf(stderr, "vtrsimload: %s\n", err.message.c_str());
    rc = 1;
  }
  umask(old);
  return rc;
}

}  // namespace vtr::sim
