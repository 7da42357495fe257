// root.h - the folder that holds every stand-in database, and names that become paths.
//
// Files live under one root, <root>/<face>/..., from the setting VTR_SIM_ROOT, which is read
// here and nowhere else. A name that becomes a path component is validated first
// ([A-Za-z0-9_$#], 1 to 30 bytes) and upper-cased; nothing else ever reaches a path. A face
// whose product tells names apart differently (by case, or by a shorter length) sets its name
// rule, which every part passes first, so that one name of the product is one file. The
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
std::string LowerAscii(std::string_view s);

// A face's rule for the names it turns into paths: the name is folded first, then it must be
// 1 to maxLength bytes of ASCII letters, digits and the characters in chars.
struct NameRule {
  enum class Fold { None, Lower, Upper };
  size_t maxLength = kMaxNameLength;
  Fold fold = Fold::None;
  std::string chars = "_$#";
};
// The name as rule reads it (folded) in out; false when the rule refuses it.
bool ApplyNameRule(const NameRule& rule, std::string_view name, std::string& out);

class Root {
 public:
  // The root from VTR_SIM_ROOT: an absolute path to an existing folder.
  static bool FromEnvironment(Root& out, Error& err);
  explicit Root(std::string dir = {}) : dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }
  // Every part of Path passes rule before the root's own check.
  void SetNameRule(NameRule rule) {
    rule_ = std::move(rule);
    hasRule_ = true;
  }
  // <root>/<face>/<part>/... with every part validated and upper-cased; empty on a bad part.
  std::string Path(std::string_view face, std::initializer_list<std::string_view> parts,
                   std::string_view suffix = {}) const;

 private:
  std::string dir_;
  NameRule rule_;
  bool hasRule_ = false;
};

// The database file at path as the stand-ins open it: ok when it is a regular file this
// process may read and write; ErrorKind::NoAccess ("permission denied: <p>", detail p) when
// the system refuses it a folder on the way (search) or the file itself (read and write),
// naming the first such place; ErrorKind::NoDatabase ("database file missing") otherwise.
// Every face opens its databases through this check, so that a refusal never reads as a
// database that is not there.
Error CheckDatabaseFile(const std::string& path);
// The same for a folder of the root (search and read).
Error CheckDatabaseFolder(const std::string& path);

// A real folder (not a symbolic link) at path.
bool IsRealDirectory(const std::string& path);
// A regular file (not a symbolic link) at path.
bool IsRegularFile(const std::string& path);
// Makes the folder (mode 0700) and its missing parents below an existing one.
bool MakeDirectories(const std::string& path);

}  // namespace vtr::sim
