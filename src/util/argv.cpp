// argv.cpp - splitting a command text into an argument vector (ut_BuildArgv), freeing such
// vectors, and the own-console note (prefix ut_).
//
// Words are gathered in std::string, so a word of any length is kept whole; the finished
// vector is one checked-allocation array of checked-allocation copies, null-terminated.
#include "util/argv.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/alloc.h"
#include "util/options.h"

namespace vtr {

namespace {
std::atomic<bool> g_ownConsole{false};
}  // namespace

// Makes a vector of copies (shared with the response-file expansion).
char** ut_MakeArgv(const std::vector<std::string>& words) {
  char** vec = static_cast<char**>(ut_Calloc(words.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < words.size(); ++i) {
    vec[i] = static_cast<char*>(ut_Calloc(words[i].size() + 1, 1));
    std::memcpy(vec[i], words[i].data(), words[i].size());
  }
  vec[words.size()] = nullptr;
  return vec;
}

int ut_BuildArgv(const char* text, int* count, char*** vector) {
  if (!text || !count || !vector) return -1;
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // a word has begun (a quoted empty part also begins one)
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
      continue;
    }
    inWord = true;
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\') {
      if (p[1]) word += *++p;  // a backslash at the very end is dropped
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  *count = static_cast<int>(words.size());
  *vector = ut_MakeArgv(words);
  return 0;
}

void ut_FreeArgv(char** vector) {
  if (!vector) return;
  for (char** p = vector; *p; ++p) ut_Free(*p);
  ut_Free(vector);
}

bool ut_DetectOwnConsole() {
  const char* v = std::getenv("VTR_OWN_CONSOLE");
  bool own = v && std::strcmp(v, "1") == 0;
  g_ownConsole.store(own);
  return own;
}

bool ut_HasOwnConsole() {
  return g_ownConsole.load();
}

void ut_PressReturnToExit() {
  if (!ut_HasOwnConsole()) return;
  std::fprintf(stderr, "\nPress RETURN to exit %s", opt_ProgramName());
  std::fflush(stderr);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

}  // namespace vtr
