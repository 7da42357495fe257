// log.cpp - leveled logging to registered sinks (prefix logmsg_).
//
// logmsg works in three steps, all on the caller's stack: the format is expanded into a work
// text ("%F", "%L", "%m" substituted, every "%" of a substituted text doubled so it prints as
// itself, the text cut at its first newline and ended by exactly one), the work text is
// formatted once with the arguments, and the line is written to each admitting sink. The
// sink loop runs under one mutex and each sink gets its line (with any date line) in a single
// write, so lines of different threads never mix. Sinks are only appended, never removed
// (outside the test reset); the caller's errno is preserved.
#include "util/log.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

#include "util/alloc.h"
#include "util/list.h"
#include "util/logtext.h"
#include "util/options.h"
#include "util/privfile.h"
#include "util/mutex.h"

namespace vtr {
namespace {

constexpr size_t kWorkMax = 2048;    // work text and message, with newline and NUL
constexpr size_t kPrefixMax = 1024;  // time stamp, level, program name, source position
constexpr size_t kDateLineMax = 64;
constexpr uint32_t kLogChannel = 1;  // the channel bit of every logmsg message

const char* const kLevelNames[8] = {"EMERG",   "ALERT",  "CRIT", "ERROR",
                                    "WARNING", "NOTICE", "INFO", "DEBUG"};

Mutex g_sinkMutex;
UtList* g_sinks VTR_GUARDED_BY(g_sinkMutex) = nullptr;  // of LogSink*
std::atomic<LogClock> g_clock{nullptr};

int ClampLevel(int level) {
  return level < 0 ? 0 : (level > 7 ? 7 : level);
}

// Appends bytes to the work text while they fit (whole units only).
struct WorkText {
  char buf[kWorkMax];
  size_t len = 0;
  static constexpr size_t kCap = kWorkMax - 2;  // room for "\n" and NUL
  bool full = false;

  bool Put(const char* s, size_t n) {
    if (full || len + n > kCap) {
      full = true;
      return false;
    }
    std::memcpy(buf + len, s, n);
    len += n;
    return true;
  }
  // A substituted text: every "%" doubled; cut before a character that no longer fits.
  void PutLiteral(const char* s) {
    for (; *s && !full; ++s) {
      if (*s == '%') {
        Put("%%", 2);
      } else {
        Put(s, 1);
      }
    }
  }
};

// Length of the printf conversion starting at p ("%" ...), or 0 when the text ends (or a
// newline comes) before its conversion character.
size_t ConversionLength(const char* p) {
  const char* q = p + 1;
  while (*q && std::strchr("-+ #0'I$123456789*.", *q)) ++q;
  while (*q && std::strchr("hlLqjzZt", *q)) ++q;
  if (*q == '\0' || *q == '\n') return 0;
  return static_cast<size_t>(q - p) + 1;
}

void ExpandFormat(WorkText& w, const char* format, const char* file, int line, int err) {
  for (const char* p = format; *p && *p != '\n' && !w.full;) {
    if (*p != '%') {
      w.Put(p, 1);
      ++p;
      continue;
    }
    switch (p[1]) {
      case 'F':
        w.PutLiteral(file ? file : "");
        p += 2;
        continue;
      case 'L': {
        char num[16];
        int n = std::snprintf(num, sizeof num, "%d", line);
        w.Put(num, static_cast<size_t>(n));
        p += 2;
        continue;
      }
      case 'm': {
        const char* text = strerrordesc_np(err);
        if (text) {
          w.PutLiteral(text);
        } else {
          char num[32];
          std::snprintf(num, sizeof num, "error %d", err);
          w.PutLiteral(num);
        }
        p += 2;
        continue;
      }
      case '%':
        w.Put(p, 2);
        p += 2;
        continue;
      default: {
        size_t n = ConversionLength(p);
        if (n == 0) {  // an unfinished conversion: the line ends before it
          p += std::strlen(p);
          continue;
        }
        w.Put(p, n);
        p += n;
        continue;
      }
    }
  }
  w.buf[w.len++] = '\n';
  w.buf[w.len] = '\0';
}

locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// One write and flush; false when either failed (the stream's error mark is cleared, so the
// next write is tried anew).
bool StreamWrite(FILE* stream, const char* text, size_t length) {
  errno = 0;
  bool ok = std::fwrite(text, 1, length, stream) == length;
  ok = std::fflush(stream) == 0 && ok;
  ok = ok && !std::ferror(stream);  // an unbuffered stream may count a failed write as done
  if (!ok) std::clearerr(stream);
  return ok;
}

// A line that did not reach the sink: counted, and the date line written again with the next.
void CountLost(LogSink* sink) {
  ++sink->lost;
  sink->lostErrno = errno != 0 ? errno : EIO;
  sink->day = 0;
}

// Writes one line (with its date line when due) to one sink in a single stream write.
void WriteToSink(LogSink* sink, int level, const char* file, int line, const struct tm& tm,
                 const char* message, size_t messageLen) {
  char out[kDateLineMax + (kPrefixMax + 160) + kPrefixMax + kWorkMax];  // date, note, line
  size_t len = 0;
  const uint32_t flags = sink->flags;

  if ((flags & LOGF_DATELINE) && (sink->day != tm.tm_mday || sink->month != tm.tm_mon + 1 ||
                                  sink->year != tm.tm_year + 1900)) {
    locale_t loc = CLocale();
    size_t n = loc ? strftime_l(out, kDateLineMax, "\n\t\t%a %h %d %Y\n", &tm, loc)
                   : std::strftime(out, kDateLineMax, "\n\t\t%a %h %d %Y\n", &tm);
    len += n;
    sink->day = tm.tm_mday;
    sink->month = tm.tm_mon + 1;
    sink->year = tm.tm_year + 1900;
  }

  char* prefix = out + len;
  size_t plen = 0;
  auto add = [&](const char* fmt, auto... args) {
    if (plen >= kPrefixMax - 2) return;  // keep room for ": "
    int n = std::snprintf(prefix + plen, kPrefixMax - 2 - plen, fmt, args...);
    if (n > 0) plen += std::min(static_cast<size_t>(n), kPrefixMax - 3 - plen);
  };
  if (flags & LOGF_TIME) {
    if (flags & LOGF_DATELINE) {
      add("%02u:%02u:%02u ", unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
    } else {
      add("%02u/%02u/%04u %02u:%02u:%02u ", unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday),
          unsigned(tm.tm_year + 1900), unsigned(tm.tm_hour), unsigned(tm.tm_min),
          unsigned(tm.tm_sec));
    }
  }
  if (flags & LOGF_LEVEL) add("%s ", kLevelNames[level]);
  if (flags & LOGF_PROGRAM) add("%s ", opt_ProgramName());
  if ((flags & LOGF_SOURCE) && file) add("(%s:%d) ", file, line);
  if ((flags & (LOGF_LEVEL | LOGF_PROGRAM | LOGF_SOURCE)) && plen > 0 && prefix[plen - 1] == ' ') {
    prefix[plen - 1] = ':';
    prefix[plen++] = ' ';
  }
  len += plen;

  if (!sink->stream) return;
  // Lines lost to a full disk or a failing file are counted; the first line written after
  // them comes with one more before it, saying how many went and the reason of the last
  // failure (the same write: both arrive, or both count as lost).
  char note[kPrefixMax + 160];
  size_t noteLen = 0;
  if (sink->lost > 0) {
    int n = std::snprintf(note, sizeof note, "%.*s%llu log line%s could not be written (%s)\n",
                          static_cast<int>(plen), prefix,
                          static_cast<unsigned long long>(sink->lost), sink->lost == 1 ? "" : "s",
                          std::strerror(sink->lostErrno));
    noteLen = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof note - 1);
    std::memmove(prefix + noteLen, prefix, plen);
    std::memcpy(prefix, note, noteLen);
    len += noteLen;
  }
  std::memcpy(out + len, message, messageLen);
  len += messageLen;
  if (StreamWrite(sink->stream, out, len)) {
    sink->lost = 0;
  } else {
    CountLost(sink);
  }
}

// The sink is complete before it joins the list, so no writer sees it half made.
LogSink* AddSink(int level, uint32_t channels, int32_t kind, uint32_t flags, FILE* stream) {
  LogSink* sink = static_cast<LogSink*>(ut_TryCalloc(1, sizeof(LogSink)));
  if (!sink) return nullptr;
  logmsg_SetLevels(sink->masks, level, channels);
  sink->kind = kind;
  sink->flags = flags;
  sink->stream = stream;
  MutexLock lock(g_sinkMutex);
  if (!g_sinks) g_sinks = list_Create(nullptr, 0);
  if (!g_sinks || !list_Append(g_sinks, sink)) {
    ut_Free(sink);
    return nullptr;
  }
  return sink;
}

}  // namespace

int logmsg(int level, const char* file, int line, const char* format, ...) {
  const int savedErrno = errno;
  level = ClampLevel(level);

  WorkText work;
  ExpandFormat(work, format ? format : "", file, line, savedErrno);

  char message[kWorkMax];
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(message, sizeof message, work.buf, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  size_t messageLen;
  if (n < 0) {
    message[0] = '\n';
    messageLen = 1;
  } else if (static_cast<size_t>(n) >= sizeof message) {  // cut: the line still ends
    messageLen = sizeof message - 1;
    message[messageLen - 1] = '\n';
  } else {
    messageLen = static_cast<size_t>(n);
  }
  // The format ends at its first newline, so a control character before the line end came
  // from an argument: outside text, escaped so that it cannot forge a line of its own.
  char escaped[kWorkMax];
  if (messageLen > 1 && ut_HasControls(std::string_view(message, messageLen - 1))) {
    std::string_view body(message, messageLen - 1);
    messageLen = ut_EscapeControls(body, escaped, sizeof escaped - 2);
    escaped[messageLen++] = '\n';
    escaped[messageLen] = '\0';
    std::memcpy(message, escaped, messageLen + 1);
  }

  {
    MutexLock lock(g_sinkMutex);
    if (g_sinks && g_sinks->count > 0) {
      LogClock clock = g_clock.load();
      time_t now = clock ? static_cast<time_t>(clock()) : std::time(nullptr);
      struct tm tm;
      if (!localtime_r(&now, &tm)) std::memset(&tm, 0, sizeof tm);
      UtListNode* cursor = nullptr;
      while (void* data = list_Next(g_sinks, &cursor)) {
        LogSink* sink = static_cast<LogSink*>(data);
        if (sink->masks[level] & kLogChannel) {
          WriteToSink(sink, level, file, line, tm, message, messageLen);
        }
      }
    }
  }
  errno = savedErrno;
  return 0;
}

void logmsg_SetLevels(uint32_t masks[8], int level, uint32_t channels) {
  if (!masks) return;
  level = ClampLevel(level);
  for (int i = 0; i < 8; ++i) {
    if (i <= level) {
      masks[i] |= channels;
    } else {
      masks[i] &= ~channels;
    }
  }
}

LogSink* logmsg_AddSink(int level, uint32_t channels, int32_t kind, uint32_t flags) {
  return AddSink(level, channels, kind, flags, nullptr);
}

LogSink* logmsg_AddFile(FILE* stream, int level, uint32_t channels, uint32_t flags) {
  if (!stream) return nullptr;
  return AddSink(level, channels, 1, flags, stream);
}

FILE* logmsg_OpenFile(const char* path, std::string* why) {
  FILE* stream = ut_OpenPrivateStream(path, PrivateMode::kAppend, why);
  if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

void logmsg_SetClock(LogClock clock) {
  g_clock.store(clock);
}

void logmsg_ResetSinks() {
  MutexLock lock(g_sinkMutex);
  if (!g_sinks) return;
  UtListNode* cursor = nullptr;
  while (void* data = list_Next(g_sinks, &cursor)) ut_Free(data);
  list_Destroy(g_sinks);
  g_sinks = nullptr;
}

}  // namespace vtr
