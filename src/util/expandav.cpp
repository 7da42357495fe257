// expandav.cpp - rebuilding a program's argument vector (ut_ExpandArgv): a trailing "@file"
// response file and wildcard arguments (prefix ut_).
//
// The new vector is made of copies, so the caller's vector is never changed. A response file
// gives words separated by blanks, tabs and line ends ("\r" included); a word that begins with
// a quote runs to the same quote, a line end or the end of the file, without the quotes; a
// word holds at most kResponseWordMax characters and the rest begins the next word (a quoted
// word goes on quoted). A response file cannot name another one. Wildcard results keep the
// names and the "/" as found on disk, sorted by name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/alloc.h"
#include "util/argv.h"
#include "util/dirscan.h"
#include "util/log.h"

namespace vtr {

namespace {

bool IsWordSeparator(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Appends the words of the response file `path`; false when it cannot be opened.
bool ReadResponseFile(const char* path, std::vector<std::string>& out) {
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  std::string word;
  int c;
  auto add = [&](int ch) {
    if (word.size() == static_cast<size_t>(kResponseWordMax)) {
      out.push_back(std::move(word));
      word.clear();
    }
    word += static_cast<char>(ch);
  };
  while ((c = std::getc(f)) != EOF) {
    if (IsWordSeparator(c)) continue;
    word.clear();
    if (c == '"' || c == '\'') {
      const int quote = c;
      while ((c = std::getc(f)) != EOF && c != quote && c != '\n') add(c);
      if (c == '\n' && !word.empty() && word.back() == '\r') word.pop_back();
    } else {
      add(c);
      while ((c = std::getc(f)) != EOF && !IsWordSeparator(c)) add(c);
    }
    out.push_back(std::move(word));
    word.clear();
  }
  std::fclose(f);
  return true;
}

// Appends the normal files matching `pattern` (directory part kept as written); false when
// nothing matches.
bool ExpandWildcard(const char* pattern, std::vector<std::string>& out) {
  const char* slash = std::strrchr(pattern, '/');
  const std::string dir =
      slash ? std::string(pattern, static_cast<size_t>(slash - pattern + 1)) : std::string();
  std::vector<std::string> names;
  FindData data{};
  if (ut_FindFirst(pattern, &data, 0) == 0) {
    do {
      names.push_back(dir + data.name);
    } while (ut_FindNext(&data) == 0);
  }
  ut_FindClose(&data);
  if (names.empty()) return false;
  std::sort(names.begin(), names.end());
  out.insert(out.end(), names.begin(), names.end());
  return true;
}

bool HasWildcard(const char* arg) {
  const char* slash = std::strrchr(arg, '/');
  const char* last = slash ? slash + 1 : arg;
  return std::strpbrk(last, "*?") != nullptr;
}

}  // namespace

void ut_ExpandArgv(int* argc, char*** argv, uint32_t flags) {
  if (!argc || !argv || !*argv || *argc < 1) return;
  const int n = *argc;
  char** in = *argv;
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n) + 20);
  out.emplace_back(in[0] ? in[0] : "");  // the program itself is never expanded
  for (int i = 1; i < n; ++i) {
    const char* arg = in[i] ? in[i] : "";
    if (i == n - 1 && arg[0] == '@' && (flags & 2)) {
      if (!ReadResponseFile(arg + 1, out)) {
        LOGMSG(LOG_ERROR, "unable to open response file %s", arg + 1);
        ProgramExit(1);
      }
    } else if ((flags & 1) && HasWildcard(arg)) {
      if (!ExpandWildcard(arg, out)) out.emplace_back(arg);
    } else {
      out.emplace_back(arg);
    }
  }
  *argc = static_cast<int>(out.size());
  *argv = ut_MakeArgv(out);
}

}  // namespace vtr
