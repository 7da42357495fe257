// ini.h - the INI file reader (prefix ini_).
//
// Reads meaningful lines one at a time: section lines, key = value lines and bare lines;
// comments after ";" outside quotes are dropped; names compare without regard to ASCII case;
// only the first section of a name is searched. A line longer than the buffer is cut and
// the rest of it discarded with a WARNING, never read as a line of its own. The reader never
// ends the program: when memory runs out ini_Open answers INI_OUT_OF_MEMORY, and so do
// ini_Next and ini_Find (the copy of a section name), the reader then staying at its end
// until ini_Rewind.
#pragma once
#include <cstdint>
#include <cstdio>

namespace vtr {

enum : uint16_t {
  INI_OPEN = 0x8000, INI_EOF = 0x4000, INI_NOMEM = 0x2000, INI_KIND_MASK = 0x000F,
  INI_SECTION = 1, INI_KEYVALUE = 2, INI_BARE = 3,
};

struct IniReader {
  FILE* stream;
  char* fileName;
  char line[2048];
  char* section;      // current section name (copy) or null
  char* key;          // into line
  char* value;        // into line
  uint16_t state;
  long lineNumber;    // of the last line read (for messages)
};

constexpr int INI_OUT_OF_MEMORY = -2;

int ini_Open(IniReader** reader, const char* fileName);  // 0; -1 (no file); INI_OUT_OF_MEMORY
// 0 with the next meaningful line; -1 at the end; INI_OUT_OF_MEMORY.
int ini_Next(IniReader* reader);
int ini_Rewind(IniReader* reader);
// 0 when found (key null: the section); -1 when not; INI_OUT_OF_MEMORY.
int ini_Find(IniReader* reader, const char* section, const char* key);
void ini_Close(IniReader* reader);

}  // namespace vtr
