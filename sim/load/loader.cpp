// loader.cpp - database folders and files, scripts and the loader program's steps.
#include "load/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
  std::string names;
  for (const auto& f : faces) names += std::string(names.empty() ? "" : "|") + f.name;
  std::fprintf(stderr, "usage: vtrsimload --face %s <root> <db> <file.sql>\n",
               names.empty() ? "<face>" : names.c_str());
  return 2;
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
  } else if (!face->load(Root(rootDir), db, text, err)) {
    std::fprintf(stderr, "vtrsimload: %s\n", err.message.c_str());
    rc = 1;
  }
  umask(old);
  return rc;
}

}  // namespace vtr::sim
