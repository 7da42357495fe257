// env.cpp - the process's own environment list (prefix ut_).
//
// Invariant: every entry holds "=" after a non-empty name, and no name occurs twice (the
// copy from `environ` keeps the first of duplicates, as getenv would). One mutex guards
// the list; the mirror into the C library's environment is made under it as well.
#include "util/env.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/mutex.h"

extern char** environ;

namespace vtr {
namespace {

Mutex g_envMutex;
std::vector<std::string>* g_env VTR_GUARDED_BY(g_envMutex) = nullptr;  // built at first use, kept
bool g_mirror VTR_GUARDED_BY(g_envMutex) = true;

bool ValidName(const char* name) {
  return name && *name && std::strchr(name, '=') == nullptr;
}

// Index of name's entry in env, or env.size().
size_t FindName(const std::vector<std::string>& env, const char* name) {
  size_t len = std::strlen(name);
  for (size_t i = 0; i < env.size(); ++i)
    if (env[i].size() > len && env[i].compare(0, len, name) == 0 && env[i][len] == '=') return i;
  return env.size();
}

std::vector<std::string>& OwnList() VTR_REQUIRES(g_envMutex) {
  if (!g_env) {
    g_env = new std::vector<std::string>;
    for (char** e = environ; e && *e; ++e) {
      const char* eq = std::strchr(*e, '=');
      if (!eq || eq == *e) continue;
      std::string name(*e, size_t(eq - *e));
      if (FindName(*g_env, name.c_str()) == g_env->size()) g_env->emplace_back(*e);
    }
  }
  return *g_env;
}

}  // namespace

int ut_EnvSet(std::vector<std::string>& env, const char* name, const char* value) {
  if (!ValidName(name)) return -1;
  size_t at = FindName(env, name);
  if (!value || !*value) {
    if (at < env.size()) env.erase(env.begin() + ptrdiff_t(at));
    return 0;
  }
  size_t nameLen = std::strlen(name);
  size_t valueLen = std::strlen(value);
  if (nameLen + 1 + valueLen > UT_ENV_ENTRY_MAX) return -1;
  try {
    std::string entry;
    entry.reserve(nameLen + 1 + valueLen);
    entry.append(name).append(1, '=').append(value);
    if (at < env.size())
      env[at] = std::move(entry);
    else
      env.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    return -1;  // the list is unchanged
  }
  return 0;
}

int ut_SetEnv(const char* name, const char* value) {
  MutexLock lock(g_envMutex);
  if (ut_EnvSet(OwnList(), name, value) != 0) return -1;
  if (g_mirror) {
    if (value && *value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  return 0;
}

const char* ut_GetEnv(const char* name) {
  if (!ValidName(name)) return nullptr;
  MutexLock lock(g_envMutex);
  std::vector<std::string>& env = OwnList();
  size_t at = FindName(env, name);
  return at < env.size() ? env[at].c_str() + std::strlen(name) + 1 : nullptr;
}

std::vector<std::string> ut_EnvCopy() {
  MutexLock lock(g_envMutex);
  return OwnList();
}

void ut_EnvMirror(bool on) {
  MutexLock lock(g_envMutex);
  g_mirror = on;
}

EnvBlock::EnvBlock(std::vector<std::string> entries) : entries_(std::move(entries)) {
  pointers_.reserve(entries_.size() + 1);
  for (std::string& e : entries_) pointers_.push_back(e.data());
  pointers_.push_back(nullptr);
}

}  // namespace vtr
