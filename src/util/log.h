// log.h - leveled logging to registered sinks (prefix logmsg_).
//
// One call, logmsg, formats one line and writes it to every sink whose level filter admits
// it. In the format, "%F" stands for the source file, "%L" for the line and "%m" for the
// C library's text of errno at the time of the call; the format is cut at its first newline.
// Outside text is always an argument, never part of a format; the control characters the
// arguments bring into the line are escaped (util/logtext.h), so one call writes one line
// whatever its arguments hold. Thread-safe: one mutex around the sink loop, one write per
// line. A line a sink cannot write (a full disk) is counted, and the first line it writes
// again is preceded by one saying how many were lost and why.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vtr {

enum LogLevel : int {
  LOG_EMERG = 0, LOG_ALERT = 1, LOG_CRIT = 2, LOG_ERROR = 3,
  LOG_WARNING = 4, LOG_NOTICE = 5, LOG_INFO = 6, LOG_DEBUG = 7,
};

// Prefix flags of a sink.
enum : uint32_t {
  LOGF_DATELINE = 1, LOGF_TIME = 2, LOGF_LEVEL = 4, LOGF_PROGRAM = 8, LOGF_SOURCE = 0x10,
};

struct LogSink {
  uint32_t masks[8];   // channel mask per level
  int32_t kind;        // 1 stream
  uint32_t flags;      // LOGF_*
  FILE* stream;
  int day, month, year;  // date of the last date line written (0 at first)
  uint64_t lost;         // lines that could not be written since the last one that was
  int lostErrno;         // why the last of them failed
};

int logmsg(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
LogSink* logmsg_AddSink(int level, uint32_t channels, int32_t kind, uint32_t flags);
LogSink* logmsg_AddFile(FILE* stream, int level, uint32_t channels, uint32_t flags);
void logmsg_SetLevels(uint32_t masks[8], int level, uint32_t channels);

// Opens a log file for appending through the private-file opener (util/privfile.h: no
// symbolic link, a regular file of the caller, mode 0600); answers an unbuffered stream, or
// null with errno set and `why` (when given) saying what was refused.
FILE* logmsg_OpenFile(const char* path, std::string* why = nullptr);

// Test hooks. The clock answers the time used for date lines and stamps (null: the system
// clock). ResetSinks forgets every sink (their streams stay open; the caller owns them).
using LogClock = int64_t (*)();  // seconds since the epoch
void logmsg_SetClock(LogClock clock);
void logmsg_ResetSinks();

}  // namespace vtr

// The usual call: LOGMSG(vtr::LOG_ERROR, "cannot open %s: %m", path);
#define LOGMSG(level, ...) ::vtr::logmsg((level), __FILE__, __LINE__, __VA_ARGS__)
