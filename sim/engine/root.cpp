// root.cpp - the stand-in root, validated names and the folder checks behind them.
#include "engine/root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vtr::sim {

namespace {
// Turns product names into paths under one root folder and tells why a database there cannot be
// opened. FromEnvironment finds the root through GetEnv, so a replacement lookup must be set
// before it runs. Path works on text alone, while the checks below ask the system. They use lstat,
// so a symbolic link at the path itself counts as neither folder nor file.
EnvLookup g_lookup = nullptr;
}

void SetEnvLookup(EnvLookup fn) { g_lookup = fn; }

const char* GetEnv(const char* name) { return g_lookup ? g_lookup(name) : std::getenv(name); }

// The ranges are spelled out so that the locale plays no part. "." and "/" are outside them, so a
// name cannot add or climb a path level.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$' || c == '#';
    if (!ok) return false;
  }
  return true;
}

// out is folded in place while it is checked, so after a refusal it may hold a half-folded name
// and should not be used.
bool ApplyNameRule(const NameRule& rule, std::string_view name, std::string& out) {
  out.assign(name);
  if (out.empty() || out.size() > rule.maxLength) return false;
  for (auto& c : out) {
    if (rule.fold == NameRule::Fold::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (rule.fold == NameRule::Fold::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // letter covers digits too. NUL is refused even if chars contains one, because a C path would
    // end there.
    if (!letter && (c == '\0' || rule.chars.find(c) == std::string::npos)) return false;
  }
  return true;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool Root::FromEnvironment(Root& out, Error& err) {
  const char* v = GetEnv("VTR_SIM_ROOT");
  if (!v || v[0] != '/') {
    err = Error::Of(ErrorKind::NoDatabase, "VTR_SIM_ROOT is not set to an absolute path");
    return false;
  }
  // Trailing slashes are cut, so "/data/sim//" becomes "/data/sim", but a lone "/" stays.
  std::string dir(v);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (!IsRealDirectory(dir)) {
    err = CheckDatabaseFolder(dir);
    // Only a refusal keeps its own error, which names the refused place; anything else is reported
    // in terms of the setting.
    if (err.kind != ErrorKind::NoAccess) {
      err = Error::Of(ErrorKind::NoDatabase, "VTR_SIM_ROOT is not a folder");
    }
    return false;
  }
  out = Root(dir);
  return true;
}

// With root "/r", face "ifx", part "Stores" and suffix ".db" this gives "/r/ifx/STORES.db". The
// face is validated but keeps its case, and the suffix is added unchecked.
std::string Root::Path(std::string_view face, std::initializer_list<std::string_view> parts,
                       std::string_view suffix) const {
  if (dir_.empty() || !ValidName(face)) return {};
  std::string p = dir_ + "/" + std::string(face);
  for (auto part : parts) {
    std::string ruled;
    if (hasRule_ && !ApplyNameRule(rule_, part, ruled)) return {};
    std::string_view name = hasRule_ ? std::string_view(ruled) : part;
    // The root's own check still applies after the rule, since a rule may allow characters such as
    // "-" or a longer name.
    if (!ValidName(name)) return {};
    p += "/" + UpperAscii(name);
  }
  p += suffix;
  return p;
}

namespace {

Error Refused(const std::string& path) {
  Error e = Error::Of(ErrorKind::NoAccess, "permission denied: " + path);
  e.detail = path;
  return e;
}

// AT_EACCESS asks with the effective user and group, the ones that count when a file is opened.
// Other failures, such as a missing file, are not refusals.
bool Refuses(const std::string& path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 && errno == EACCES;
}

// The place the system refuses on the way to path, once a lookup of path failed with EACCES:
// the first folder this process may not search, else path's own folder.
Error RefusedOnTheWay(const std::string& path) {
  // For "/a/b/c.db" this tries "/a" and then "/a/b"; starting at 1 skips the leading slash.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (Refuses(folder, X_OK)) return Refused(folder);
  }
  if (Refuses("/", X_OK)) return Refused("/");
  // Reached when no folder refuses any more, for instance because permissions changed after the
  // failed lookup.
  auto last = path.find_last_of('/');
  return Refused(last == std::string::npos || last == 0 ? std::string("/") : path.substr(0, last));
}

// NoAccess for a refusal; else ok, with there false when no such file (or folder) is there.
Error Check(const std::string& path, bool folder, bool& there) {
  there = false;
  struct stat st;
  if (path.empty()) return {};
  // Errors other than EACCES come back as ok with there false, which the callers turn into
  // NoDatabase.
  if (lstat(path.c_str(), &st) != 0) return errno == EACCES ? RefusedOnTheWay(path) : Error{};
  there = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  // A folder must be readable and searchable, a file readable and writable.
  if (there && Refuses(path, folder ? (R_OK | X_OK) : (R_OK | W_OK))) return Refused(path);
  return {};
}

}  // namespace

Error CheckDatabaseFile(const std::string& path) {
  bool there = false;
  Error e = Check(path, false, there);
  if (e.ok() && !there) e = Error::Of(ErrorKind::NoDatabase, "database file missing");
  return e;
}

Error CheckDatabaseFolder(const std::string& path) {
  bool there = false;
  Error e = Check(path, true, there);
  if (e.ok() && !there) e = Error::Of(ErrorKind::NoDatabase, "database folder missing");
  return e;
}

bool IsRealDirectory(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Parents are made first, by recursion that ends at an existing folder or at the top level.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  if (IsRealDirectory(path)) return true;
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
    return false;
  }
  // EEXIST is accepted because another process may have made the folder in the meantime; the last
  // check then rejects a file or link of that name.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return IsRealDirectory(path);
}

}  // namespace vtr::sim
