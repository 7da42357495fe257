// env.h - the process's own environment list (prefix ut_).
//
// The list is a vector of "NAME=value" texts, copied from `environ` at the first use.
// ut_SetEnv sets, replaces or removes an entry in it and, while mirroring is on, repeats
// the change with setenv/unsetenv, so getenv sees it too. Mirroring is for the time before
// threads start: a program switches it off (ut_EnvMirror(false)) before it starts threads,
// since setenv is not safe beside another thread's getenv. Programs that start others pass
// a copy of the list (ut_EnvCopy) as the child's environment, changing the copy where the
// child needs other values; nobody sets and restores the own list around a start.
#pragma once
#include <string>
#include <vector>

namespace vtr {

constexpr size_t UT_ENV_ENTRY_MAX = 1023;  // characters of one "NAME=value" entry

// Sets or replaces NAME=value; a null or empty value removes the name. 0, or -1 for a null
// or empty name, a name holding "=", or an entry longer than UT_ENV_ENTRY_MAX characters
// (the list is then unchanged).
int ut_SetEnv(const char* name, const char* value);

// The same change applied to a given list (no mirroring).
int ut_EnvSet(std::vector<std::string>& env, const char* name, const char* value);

// Looks a name up in the own list: the value, or null (valid until the next change).
const char* ut_GetEnv(const char* name);

// A copy of the own list.
std::vector<std::string> ut_EnvCopy();

// Switches the setenv/unsetenv mirror (on at start).
void ut_EnvMirror(bool on);

// A list turned into an envp array for execve/posix_spawn: holds its own copies, so the
// pointers stay valid while the block lives.
class EnvBlock {
 public:
  explicit EnvBlock(std::vector<std::string> entries);
  char* const* envp() const { return pointers_.data(); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace vtr
