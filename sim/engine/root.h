// root.h - the folder that holds every stand-in database, and names that become paths.
//
// Files live under one root, <root>/<face>/..., from the setting VTR_SIM_ROOT, which is read
// here and nowhere else. A name that becomes a path component is validated first
// ([A-Za-z0-9_$#], 1 to 30 bytes) and upper-cased; nothing else ever reaches a path. The
// environment is read through one hook (getenv by default) so that a program which keeps its
// own environment vector can answer for it.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace vtr::sim {

using EnvLookup = const char* (*)(const char* name);
// Replaces the environment lookup (null restores getenv).
void SetEnvLookup(EnvLookup fn);
const char* GetEnv(const char* name);

constexpr size_t kMaxNameLength = 30;

// True for [A-Za-z0-9_$#]{1,30}.
bool ValidName(std::string_view name);
std::string UpperAscii(std::string_view s);

class Root {
 public:
  // The root from VTR_SIM_ROOT: an absolute path to an existing folder.
  static bool FromEnvironment(Root& out, Error& err);
  explicit Root(std::string dir = {}) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  // <root>/<face>/<part>/... with every part validated and upper-cased; empty on a bad part.
  std::string Path(std::string_view face, std::initializer_list<std::string_view> parts,
                   std::string_view suffix = {}) const;

 private:
  std::string dir_;
};

// A real folder (not a symbolic link) at path.
bool IsRealDirectory(const std::string& path);
// A regular file (not a symbolic link) at path.
bool IsRegularFile(const std::string& path);
// Makes the folder (mode 0700) and its missing parents below an existing one.
bool MakeDirectories(const std::string& path);

}  // namespace vtr::sim
