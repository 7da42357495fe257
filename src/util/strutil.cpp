// strutil.cpp - string and path routines (prefix ut_).
//
// Nothing here depends on the locale. ut_ChangeExt's answer lives in a per-thread buffer of
// PATH_MAX bytes; every other routine works in the caller's memory or answers a new text.
#include "util/strutil.h"

#include <cstring>

#include "util/alloc.h"

namespace vtr {
namespace {

// Position of the last component of path (after the last "/" or "\").
const char* LastComponent(const char* path) {
  // Without a separator the whole path is the component; after a trailing one, as in "dir/", the
  // answer points at the terminating NUL.
  const char* start = path;
  for (const char* p = path; *p; ++p)
    if (ut_IsPathSep(*p)) start = p + 1;
  return start;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Copies n bytes of text into out (room UT_SPLIT_*), when out is given.
void PutPart(char* out, const char* text, size_t n) {
  if (!out) return;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int ut_StrCaseCmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(ut_ToLower(*a));
    unsigned char cb = static_cast<unsigned char>(ut_ToLower(*b));
    // A text that ends first has 0 here against a larger byte, so it sorts first; "ab" against "a"
    // gives 98 - 0.
    if (ca != cb || ca == 0) return int(ca) - int(cb);
  }
}

int ut_StrNCaseCmp(const char* a, const char* b, size_t n) {
  // With n = 0 neither text is read and the answer is equal.
  for (; n > 0; --n, ++a, ++b) {
    unsigned char ca = static_cast<unsigned char>(ut_ToLower(*a));
    unsigned char cb = static_cast<unsigned char>(ut_ToLower(*b));
    if (ca != cb || ca == 0) return int(ca) - int(cb);
  }
  return 0;
}

char* ut_ChangeExt(const char* path, const char* extension, int mode) {
  thread_local char buffer[PATH_MAX];
  if (!path) return nullptr;
  if (mode != UT_EXT_REMOVE && mode != UT_EXT_REPLACE && mode != UT_EXT_ADD) return nullptr;
  if (mode != UT_EXT_REMOVE && !extension) return nullptr;

  size_t pathLen = std::strlen(path);
  // Only the last component is searched, so the dot of "/etc/a.d/x" is not taken for an extension.
  const char* dot = std::strrchr(LastComponent(path), '.');
  // The dot itself is left out of the base: "x.y.z" has a base of 3 characters.
  size_t baseLen = dot ? size_t(dot - path) : pathLen;
  size_t extLen = extension ? std::strlen(extension) : 0;

  size_t keep = baseLen;  // characters of path kept
  bool addExt = false;
  switch (mode) {
    case UT_EXT_REMOVE:
      break;
    case UT_EXT_REPLACE:
      addExt = true;
      break;
    case UT_EXT_ADD:
      // A bare trailing dot counts as an extension too, so "init." stays as it is.
      if (dot)
        keep = pathLen;
      else
        addExt = true;
      break;
  }
  // The 1 is for the dot put before the extension; the comparison below uses >= to leave a byte
  // for the NUL.
  size_t total = keep + (addExt ? 1 + extLen : 0);
  if (total >= sizeof buffer) return nullptr;
  std::memcpy(buffer, path, keep);
  char* end = buffer + keep;
  if (addExt) {
    *end++ = '.';
    std::memcpy(end, extension, extLen);
    end += extLen;
  }
  *end = '\0';
  return buffer;
}

const char* ut_StrCaseStr(const char* text, const char* word) {
  if (!text || !word) return nullptr;
  size_t n = std::strlen(word);
  for (const char* p = text;; ++p) {
    // Comparing before testing for the end lets an empty word match even in an empty text. The
    // compare stops at the NUL, so it does not read past a text shorter than word.
    if (ut_StrNCaseCmp(p, word, n) == 0) return p;
    if (*p == '\0') return nullptr;
  }
}

const char* ut_MatchKeyword(const char* keyword, const char* text) {
  if (!keyword || !*keyword || !text) return nullptr;
  text = ut_SkipBlanks(text);
  size_t n = std::strlen(keyword);
  if (ut_StrNCaseCmp(text, keyword, n) != 0) return nullptr;
  // Reading text[n] is in bounds because the n matching characters before it were not NUL. This
  // test is what refuses "selected" for the keyword "select".
  if (text[n] != '\0' && !ut_IsSpace(text[n])) return nullptr;
  return ut_SkipBlanks(text + n);
}

char* ut_TrimRight(char* text) {
  if (!text) return nullptr;
  char* end = text + std::strlen(text);
  while (end > text && ut_IsSpace(end[-1])) --end;
  *end = '\0';
  // end is one past the last kept character, so stepping back is valid only when something is
  // left.
  return end > text ? end - 1 : nullptr;
}

const char* ut_SkipBlanks(const char* text) {
  if (!text) return nullptr;
  while (ut_IsSpace(*text)) ++text;
  return text;
}

char* ut_StpCpy(char* destination, const char* text) {
  size_t n = std::strlen(text);
  // The n + 1 takes the NUL along; the next copy in a chain starts on that NUL and overwrites it.
  std::memcpy(destination, text, n + 1);
  return destination + n;
}

char* ut_ListItem(const char* list, size_t n) {
  if (!list || !*list || n == 0) return nullptr;
  const char* item = list;
  // Each step passes one comma, so item 2 of "a," is the empty text at the end and item 3 is null.
  for (size_t i = 1; i < n; ++i) {
    item = std::strchr(item, ',');
    if (!item) return nullptr;
    ++item;
  }
  const char* end = std::strchr(item, ',');
  if (!end) end = item + std::strlen(item);
  while (item < end && ut_IsSpace(*item)) ++item;
  while (end > item && ut_IsSpace(end[-1])) --end;
  size_t len = size_t(end - item);
  // An empty item still gets one byte for its NUL, so a caller can tell it from a missing item,
  // which is null.
  char* copy = static_cast<char*>(ut_TryCalloc(len + 1, 1));
  if (!copy) return nullptr;
  std::memcpy(copy, item, len);
  copy[len] = '\0';
  return copy;
}

size_t ut_ListFind(const char* list, const char* word) {
  if (!list || !word) return 0;
  const size_t n = std::strlen(word);
  size_t position = 1;
  for (const char* item = list;; ++position) {
    while (ut_IsSpace(*item)) ++item;
    // The character after the n equal ones must end the item, otherwise "VIEW" would be found in
    // "VIEWS".
    if (std::strncmp(item, word, n) == 0 && (item[n] == ',' || item[n] == '\0')) return position;
    item = std::strchr(item, ',');
    if (!item) return 0;
    ++item;
  }
}

void ut_SlashToBackslash(char* path) {
  if (!path) return;
  for (; *path; ++path)
    if (*path == '/') *path = '\\';
}

int ut_SplitPath(const char* path, char* drive, char* directory, char* name, char* extension) {
  // Emptying the outs before any check is what lets the -1 returns below leave them empty.
  PutPart(drive, "", 0);
  PutPart(directory, "", 0);
  PutPart(name, "", 0);
  PutPart(extension, "", 0);
  if (!path) return -1;
  while (*path == ' ' || *path == '\t') ++path;
  size_t len = std::strlen(path);
  if (len > UT_SPLIT_INPUT) return -1;

  const char* p = path;
  size_t driveLen = 0;
  if (len >= 2 && IsAsciiLetter(p[0]) && p[1] == ':') driveLen = 2;
  const char* rest = p + driveLen;
  const char* comp = LastComponent(rest);
  const char* compEnd = p + len;
  // Moving comp to the end gives "." or ".." to the directory and leaves name and extension empty:
  // "dir/.." is all directory.
  if (std::strcmp(comp, ".") == 0 || std::strcmp(comp, "..") == 0) comp = compEnd;
  size_t dirLen = size_t(comp - rest);
  const char* dot = nullptr;
  for (const char* q = comp; q < compEnd; ++q)
    if (*q == '.') dot = q;
  // The dot belongs to the extension, so a last component ".ini" has an empty name and the
  // extension ".ini".
  const char* nameEnd = dot ? dot : compEnd;
  size_t nameLen = size_t(nameEnd - comp);
  size_t extLen = size_t(compEnd - nameEnd);
  // A length equal to the buffer size is refused because the NUL needs a byte. All parts are
  // checked before one is written.
  if (dirLen >= UT_SPLIT_PART || nameLen >= UT_SPLIT_PART || extLen >= UT_SPLIT_PART) return -1;

  int flags = 0;
  if (driveLen) flags |= UT_SPLIT_DRIVEF;
  if (dirLen) flags |= UT_SPLIT_DIR;
  if (nameLen) flags |= UT_SPLIT_NAME;
  if (extLen) flags |= UT_SPLIT_EXT;
  // Wildcards are looked for in the last component only; a "*" in the directory sets no flag.
  for (const char* q = comp; q < compEnd; ++q)
    if (*q == '*' || *q == '?') flags |= UT_SPLIT_WILD;
  PutPart(drive, p, driveLen);
  PutPart(directory, rest, dirLen);
  PutPart(name, comp, nameLen);
  PutPart(extension, nameEnd, extLen);
  return flags;
}

bool ut_ParseWholeNumber(const char* text, uint64_t max, uint64_t* value) {
  if (!text || !*text) return false;
  // The result is gathered here and stored after the last digit, so a refused text leaves *value
  // alone. Leading zeros are accepted.
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > max) return false;
  }
  *value = v;
  return true;
}

bool ut_ParseYesNo(const char* text, bool* value) {
  if (!text) return false;
  text = ut_SkipBlanks(text);
  // The text is const, so trailing blanks are dropped by shortening n instead of cutting in place.
  size_t n = std::strlen(text);
  while (n > 0 && ut_IsSpace(text[n - 1])) --n;
  static constexpr struct {
    const char* word;
    bool yes;
  } kWords[] = {{"1", true},   {"on", true},   {"true", true},   {"yes", true}, {"y", true},
                {"0", false},  {"off", false}, {"false", false}, {"no", false}, {"n", false}};
  for (const auto& w : kWords) {
    // Equal lengths are required first; comparing n characters alone would take "ye" for "yes".
    if (std::strlen(w.word) == n && ut_StrNCaseCmp(text, w.word, n) == 0) {
      if (value) *value = w.yes;
      return true;
    }
  }
  return false;
}

}  // namespace vtr
