// netaddr_hostfile.cpp - the HostFile of IPX host names (prefix net_HostFile).
//
// The file named by [Protocol SPX] HostFile holds lines "address name name ...": an IPX
// address (net_ParseIpxAddr), then names separated by blanks or tabs. Leading white space is
// skipped; empty lines and lines that begin with '#' are ignored. A line holds at most 255
// characters: the rest of a longer line is discarded with a WARNING (never read as a line of
// its own), and a name cut by that limit is dropped, so that no cut name can match.
// The reader is process-wide: opened on first use, rewound for every lookup.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "rpc/netaddr.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

constexpr size_t kLineMax = 255;
FILE* g_hostFile = nullptr;

// Reads one line of at most kLineMax characters into `line`. *cut is set when the line was
// longer (its rest has been consumed). false at end of file.
bool ReadLine(FILE* f, std::string* line, bool* cut) {
  line->clear();
  *cut = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    if (line->size() < kLineMax)
      line->push_back(static_cast<char>(c));
    else
      *cut = true;
  }
  return any;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

int net_HostFileOpen() {
  if (g_hostFile) return 0;
  char* path = nullptr;
  if (net_ConfigGet(NC_HostFile, &path, NCF_ALLOC, 0) != 0 || !path || !*path) {
    ut_Free(path);
    return -1;
  }
  g_hostFile = std::fopen(path, "re");
  ut_Free(path);
  return g_hostFile ? 0 : -1;
}

void net_HostFileClose() {
  if (g_hostFile) std::fclose(g_hostFile);
  g_hostFile = nullptr;
}

int net_HostFileLookup(int mode, NetAddr* address, std::string* name) {
  if (!g_hostFile || !address || !name) return -1;
  std::rewind(g_hostFile);
  std::string line;
  bool cut = false;
  unsigned lineNo = 0;
  while (ReadLine(g_hostFile, &line, &cut)) {
    ++lineNo;
    if (cut)
      LOGMSG(LOG_WARNING, "HostFile line %u longer than %zu characters, rest ignored", lineNo,
             kLineMax);
    size_t p = 0;
    while (p < line.size() && IsBlank(line[p])) ++p;
    if (p == line.size() || line[p] == '#') continue;
    NetAddr entry;
    const char* start = line.c_str() + p;
    const char* end = net_ParseIpxAddr(start, &entry);
    if (end == start) continue;
    p += static_cast<size_t>(end - start);
    if (p < line.size() && !IsBlank(line[p])) continue;  // address not followed by a blank
    bool first = true;
    while (p < line.size()) {
      while (p < line.size() && IsBlank(line[p])) ++p;
      size_t q = p;
      while (q < line.size() && !IsBlank(line[q])) ++q;
      if (q == p) break;
      if (cut && q == line.size()) break;  // the name that the limit cut
      std::string token = line.substr(p, q - p);
      p = q;
      if (mode == 1) {
        if (strcasecmp(token.c_str(), name->c_str()) == 0) {
          int32_t kind = address->kind;
          *address = entry;
          address->kind = kind == NET_SPX ? NET_SPX : NET_IPX;
          return 0;
        }
      } else if (mode == 0 && first) {
        static constexpr uint8_t kZero[4] = {};
        bool nodeEq = std::memcmp(entry.node, address->node, 6) == 0;
        bool netOk =
            std::memcmp(entry.net, kZero, 4) == 0 || std::memcmp(entry.net, address->net, 4) == 0;
        if (nodeEq && netOk) {
          *name = token;
          return 0;
        }
        break;
      }
      first = false;
    }
  }
  return -1;
}

}  // namespace vtr
