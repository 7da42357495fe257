// fixture.h - a test's own copy of a fixture template (namespace vtr::simtest).
//
// A template is a folder of stand-in databases that the build makes once from scripts
// (vtr_sim_fixture, vtr_sqlite_fixture in cmake/VtrFixtures.cmake) under VTR_SIMFIX_DIR,
// which vtr_use_fixtures gives the test program. A test never opens a template itself (its
// files are read-only): FreshRoot(name) copies the whole folder into a new private folder
// (mkdtemp under $TMPDIR, else /tmp), gives the copy's files back to their owner for writing
// and answers its path. Modes and the tree are kept (the loader's 0700 folders and 0600
// files). Every copy is removed when the process that made it exits normally; a child
// forked after the copy leaves it alone when it exits. Copies share nothing, so any number
// of processes may copy one template at once.
//
// On failure the answer is an empty path and the message says why, and for a missing
// template which target builds it. A template that holds a -wal, -shm or -journal file was
// copied while a database was still open and is refused.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace vtr::simtest {

namespace fixture_detail {

struct Copies {
  std::mutex mu;
  pid_t owner = 0;  // the process whose exit removes them
  std::vector<std::string> paths;
};

inline Copies& TheCopies() {
  static Copies* c = new Copies();  // outlives every static destructor; used at exit
  return *c;
}

inline void RemoveCopies() {
  Copies& c = TheCopies();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.owner != ::getpid()) return;
  for (const std::string& p : c.paths) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
  }
  c.paths.clear();
}

inline void Register(const std::string& path) {
  Copies& c = TheCopies();
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.owner != ::getpid()) {
    // First copy of this process (or of a child forked after copies were made: those
    // belong to the parent and are not this process's to remove).
    if (c.owner == 0) std::atexit(RemoveCopies);
    c.owner = ::getpid();
    c.paths.clear();
  }
  c.paths.push_back(path);
}

inline bool EndsWith(const std::string& s, const char* tail) {
  std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Copies the tree under from into the existing folder to; why says what failed.
inline bool CopyTree(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string& why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(from, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& src = it->path();
    fs::path dst = to / fs::relative(src, from, ec);
    if (ec) break;
    fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    std::string leaf = src.filename().string();
    if (fs::is_directory(st)) {
      fs::create_directory(dst, src, ec);  // with the template folder's mode
    } else if (fs::is_regular_file(st)) {
      if (EndsWith(leaf, "-wal") || EndsWith(leaf, "-shm") || EndsWith(leaf, "-journal")) {
        why = "the template holds " + src.string() +
              ", left by a database that was open; remake the template";
        return false;
      }
      fs::copy_file(src, dst, ec);  // with the file's mode, which lacks write
      if (!ec) fs::permissions(dst, fs::perms::owner_write, fs::perm_options::add, ec);
    } else {
      why = "the template holds " + src.string() + ", which is not a folder or a file";
      return false;
    }
    if (ec) break;
  }
  if (ec) {
    why = "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace fixture_detail

// A fresh copy of the template templates/name; an empty path with why on failure.
inline std::string FreshRootIn(const std::string& templates, const std::string& name,
                               std::string& why) {
  namespace fs = std::filesystem;
  fs::path from = fs::path(templates) / name;
  std::error_code ec;
  if (name.empty() || name.find('/') != std::string::npos || !fs::is_directory(from, ec)) {
    why = "fixture template " + from.string() +
          " is missing: build it with cmake --build <build folder> --target simfix_" + name +
          " (or the test program, which depends on it)";
    return std::string();
  }
  const char* tmp = ::getenv("TMPDIR");
  std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  std::string pattern = base + "/simfix_" + name + ".XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    why = "cannot make a folder like " + pattern;
    return std::string();
  }
  std::string root = buf.data();
  fixture_detail::Register(root);  // removed at exit even when the copy fails half-way
  if (!fixture_detail::CopyTree(from, root, why)) return std::string();
  return root;
}

#ifdef VTR_SIMFIX_DIR
// A fresh copy of the build's template name (vtr_use_fixtures); on failure an empty path,
// and the reason on stderr.
inline std::string FreshRoot(const std::string& name) {
  std::string why;
  std::string root = FreshRootIn(VTR_SIMFIX_DIR, name, why);
  if (root.empty()) std::fprintf(stderr, "FreshRoot(%s): %s\n", name.c_str(), why.c_str());
  return root;
}
#endif

}  // namespace vtr::simtest
