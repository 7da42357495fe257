// dirscan.cpp - directory scans over opendir/readdir/fnmatch/lstat (prefix ut_Find).
//
// The scan states form a singly linked, process-wide list keyed by the FindData address,
// so a FindData whose `scan` field was never set is still safe to pass. The states are
// plain records from the utility allocator, so the allocation fault injection reaches
// them. Nothing here locks: scans are made from one thread.
#include "util/dirscan.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "util/alloc.h"

namespace vtr {
namespace {

struct ScanState {
  ScanState* nextState;
  FindData* owner;
  DIR* dir;
  uint32_t mask;
  char directory[PATH_MAX];  // with a trailing "/" unless empty (current directory)
  char pattern[PATH_MAX];
};

ScanState* g_scans = nullptr;

ScanState* FindState(FindData* data) {
  for (ScanState* s = g_scans; s; s = s->nextState)
    if (s->owner == data) return s;
  return nullptr;
}

void CloseDir(ScanState* s) {
  if (s->dir) closedir(s->dir);
  s->dir = nullptr;
}

bool Admitted(uint32_t attributes, uint32_t mask) {
  constexpr uint32_t kSpecial = FA_HIDDEN | FA_SYSTEM | FA_DIRECTORY;
  if ((mask & FA_VOLUME) && (attributes & FA_VOLUME)) return true;
  if ((attributes & kSpecial) == 0) return true;
  return (attributes & mask & kSpecial) != 0;
}

// Reads entries until one matches and is admitted; fills data. 0 or -1.
int Advance(ScanState* s, FindData* data) {
  if (!s->dir) return -1;
  while (dirent* entry = readdir(s->dir)) {
    if (fnmatch(s->pattern, entry->d_name, 0) != 0) continue;
    char path[PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s%s", s->directory, entry->d_name);
    if (n < 0 || size_t(n) >= sizeof path) continue;
    struct stat st;
    if (lstat(path, &st) != 0) continue;  // gone since readdir
    uint32_t attributes = 0;
    if (entry->d_name[0] == '.') attributes |= FA_HIDDEN;
    if (S_ISDIR(st.st_mode))
      attributes |= FA_DIRECTORY;
    else if (!S_ISREG(st.st_mode))
      attributes |= FA_SYSTEM;
    if (!Admitted(attributes, s->mask)) continue;
    data->size = uint32_t(uint64_t(st.st_size));
    data->attributes = attributes;
    ut_DosDateTime(st.st_mtime, &data->date, &data->time);
    std::snprintf(data->name, sizeof data->name, "%s", entry->d_name);
    return 0;
  }
  CloseDir(s);
  return -1;
}

}  // namespace

void ut_DosDateTime(int64_t unixTime, uint16_t* date, uint16_t* time) {
  time_t t = time_t(unixTime);
  struct tm tm;
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    *date = (1 << 5) | 1;  // 1980-01-01 00:00:00
    *time = 0;
    return;
  }
  if (tm.tm_year > 80 + 127) {
    *date = uint16_t((127 << 9) | (12 << 5) | 31);
    *time = uint16_t((23 << 11) | (59 << 5) | 29);
    return;
  }
  *date = uint16_t(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int ut_FindFirst(const char* pattern, FindData* data, uint32_t mask) {
  if (!data) return -1;
  ScanState* s = FindState(data);
  if (s) {
    CloseDir(s);
  } else {
    s = static_cast<ScanState*>(ut_TryCalloc(1, sizeof(ScanState)));
    if (!s) {
      errno = ENOMEM;
      return 8;
    }
    s->owner = data;
    s->nextState = g_scans;
    g_scans = s;
  }
  data->scan = s;
  s->mask = mask;
  if (!pattern) return -1;

  const char* slash = std::strrchr(pattern, '/');
  size_t dirLen = slash ? size_t(slash - pattern) + 1 : 0;
  const char* name = pattern + dirLen;
  if (dirLen >= sizeof s->directory || std::strlen(name) >= sizeof s->pattern) return -1;
  std::memcpy(s->directory, pattern, dirLen);
  s->directory[dirLen] = '\0';
  std::snprintf(s->pattern, sizeof s->pattern, "%s", std::strcmp(name, "*.*") == 0 ? "*" : name);
  if (!*s->pattern) return -1;

  s->dir = opendir(dirLen ? s->directory : ".");
  if (!s->dir) return -1;
  return Advance(s, data);
}

int ut_FindNext(FindData* data) {
  if (!data) return -1;
  ScanState* s = FindState(data);
  return s ? Advance(s, data) : -1;
}

void ut_FindClose(FindData* data) {
  for (ScanState** link = &g_scans; *link; link = &(*link)->nextState) {
    ScanState* s = *link;
    if (s->owner != data) continue;
    CloseDir(s);
    *link = s->nextState;
    ut_Free(s);
    data->scan = nullptr;
    return;
  }
}

}  // namespace vtr
