// ini.cpp - the INI file reader (prefix ini_).
//
// Lines are read byte by byte into the reader's 2048-byte buffer. A longer line keeps its
// first 2047 characters and the rest up to the line end is read and thrown away, with a
// WARNING naming the file and line, so that the tail never comes back as a line of its own.
// Key and value point into the line buffer and stay valid until the next read. Names are
// compared in ASCII case only.
#include "util/ini.h"

#include <cstring>

#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

constexpr size_t kLineMax = sizeof(IniReader::line) - 1;

void SetKind(IniReader* r, uint16_t kind) {
  r->state = uint16_t((r->state & ~INI_KIND_MASK) | kind);
}

void DropSection(IniReader* r) {
  ut_Free(r->section);
  r->section = nullptr;
}

// Reads the next physical line into r->line without its line end. false at end of file.
bool ReadLine(IniReader* r) {
  size_t n = 0;
  int c;
  bool any = false, cut = false, nul = false;
  while ((c = std::getc(r->stream)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c == '\0') nul = true;
    if (n < kLineMax)
      r->line[n++] = char(c == '\0' ? ' ' : c);
    else
      cut = true;
  }
  r->line[n] = '\0';
  if (!any) return false;
  ++r->lineNumber;
  if (cut)
    LOGMSG(LOG_WARNING, "%s line %ld is longer than %zu characters; the rest is ignored",
           r->fileName, r->lineNumber, kLineMax);
  if (nul)
    LOGMSG(LOG_WARNING, "%s line %ld holds a NUL byte; read as a blank", r->fileName,
           r->lineNumber);
  return true;
}

// Parses r->line; true when it is a meaningful line (kind set), false to skip it. When the
// copy of a section name finds no memory the reader is marked INI_NOMEM and ends.
bool ParseLine(IniReader* r) {
  char* line = r->line;
  if (line[0] == ';') return false;
  if (!ut_TrimRight(line)) return false;

  char* sep = nullptr;
  char quote = 0;
  for (char* p = line; *p; ++p) {
    if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == ';') {
      *p = '\0';
      break;
    } else if (*p == '=') {
      sep = p;
    }
  }
  if (!ut_TrimRight(line)) return false;

  size_t len = std::strlen(line);
  if (len >= 2 && line[0] == '[' && line[len - 1] == ']') {
    line[len - 1] = '\0';
    char* name = ut_TryStrDup(line + 1);
    DropSection(r);
    if (!name) {
      r->state |= INI_NOMEM | INI_EOF;
      return false;
    }
    r->section = name;
    SetKind(r, INI_SECTION);
    return true;
  }
  if (!sep) {
    r->value = ut_SkipBlanks(line);
    SetKind(r, INI_BARE);
    return true;
  }
  *sep = '\0';
  if (!ut_TrimRight(line)) return false;  // empty key
  r->key = line;
  char* value = ut_SkipBlanks(sep + 1);
  size_t vlen = std::strlen(value);
  if (vlen >= 2 && (value[0] == '"' || value[0] == '\'') && value[vlen - 1] == value[0]) {
    value[vlen - 1] = '\0';
    ++value;
  }
  r->value = value;
  SetKind(r, INI_KEYVALUE);
  return true;
}

}  // namespace

int ini_Open(IniReader** reader, const char* fileName) {
  if (!reader) return -1;
  *reader = nullptr;
  if (!fileName) return -1;
  auto* r = static_cast<IniReader*>(ut_TryCalloc(1, sizeof(IniReader)));
  if (!r) return INI_OUT_OF_MEMORY;
  r->fileName = ut_TryStrDup(fileName);
  if (!r->fileName || !(r->stream = std::fopen(fileName, "re"))) {
    const int rc = r->fileName ? -1 : INI_OUT_OF_MEMORY;
    ut_Free(r->fileName);
    ut_Free(r);
    return rc;
  }
  r->state = INI_OPEN;
  *reader = r;
  return 0;
}

int ini_Next(IniReader* r) {
  if (!r || !(r->state & INI_OPEN)) return -1;
  for (;;) {
    r->key = r->value = nullptr;
    SetKind(r, 0);
    if ((r->state & INI_EOF) || !ReadLine(r)) {
      DropSection(r);
      r->state |= INI_EOF;
      return (r->state & INI_NOMEM) ? INI_OUT_OF_MEMORY : -1;
    }
    if (ParseLine(r)) return 0;
    if (r->state & INI_NOMEM) return INI_OUT_OF_MEMORY;
  }
}

int ini_Rewind(IniReader* r) {
  if (!r || !(r->state & INI_OPEN)) return -1;
  std::rewind(r->stream);
  DropSection(r);
  r->key = r->value = nullptr;
  r->lineNumber = 0;
  r->state = INI_OPEN;
  return 0;
}

int ini_Find(IniReader* r, const char* section, const char* key) {
  if (!section || ini_Rewind(r) != 0) return -1;
  bool inside = false;
  int rc;
  while ((rc = ini_Next(r)) == 0) {
    int kind = r->state & INI_KIND_MASK;
    if (kind == INI_SECTION) {
      if (inside) return -1;
      if (ut_StrCaseCmp(r->section, section) == 0) {
        inside = true;
        if (!key) return 0;
      }
    } else if (inside && kind == INI_KEYVALUE && ut_StrCaseCmp(r->key, key) == 0) {
      return 0;
    }
  }
  return rc == INI_OUT_OF_MEMORY ? rc : -1;
}

void ini_Close(IniReader* r) {
  if (!r) return;
  if (r->stream) std::fclose(r->stream);
  ut_Free(r->fileName);
  ut_Free(r->section);
  ut_Free(r);
}

}  // namespace vtr
