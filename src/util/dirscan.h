// dirscan.h - directory scans by wildcard pattern (prefix ut_Find).
//
// ut_FindFirst(pattern, data, mask) opens a scan of the pattern's directory (the part up
// to the last "/", else the current directory) and answers the first entry whose name
// matches the last component (fnmatch; "*.*" means "*"). An entry is returned when it has
// none of the attributes hidden, system and directory, or when the mask asks for one of
// those it has. On Linux: hidden = the name starts with "."; directory = a directory (not
// followed through a symbolic link); system = neither a regular file nor a directory
// (FIFO, socket, device, symbolic link); a volume label never occurs.
//
// Each FindData has one scan state, kept in a process-wide list by the FindData's address:
// a new ut_FindFirst on the same FindData first closes the previous scan. The directory
// is closed when the scan reaches its end; ut_FindClose releases the state for good.
#pragma once
#include <climits>
#include <cstdint>

namespace vtr {

enum : uint32_t { FA_HIDDEN = 0x02, FA_SYSTEM = 0x04, FA_VOLUME = 0x08, FA_DIRECTORY = 0x10 };

struct FindData {
  void* scan;           // the scan state (owned by the process-wide list)
  uint32_t size;        // low 32 bits of the file size
  uint32_t attributes;  // FA_*
  uint16_t date;        // DOS date of the last write, local time
  uint16_t time;        // DOS time of the last write, local time (2-second steps)
  char name[NAME_MAX + 1];
};

// 0 when an entry was found, -1 when none; 8 (errno ENOMEM, "not enough memory") when no
// scan state can be made.
int ut_FindFirst(const char* pattern, FindData* data, uint32_t mask);
int ut_FindNext(FindData* data);    // 0 or -1
void ut_FindClose(FindData* data);  // closes the scan and frees its state

// DOS date and time of a time stamp in local time (clamped to 1980-01-01 .. 2107-12-31).
void ut_DosDateTime(int64_t unixTime, uint16_t* date, uint16_t* time);

}  // namespace vtr
