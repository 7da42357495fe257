// datetime.cpp - the date, time and timestamp literal parsers (see datetime.h).
//
// Each parser walks the text once: a number, then one separator of the allowed set, then the
// next number. A separator that is not in the set ends the walk and leaves the remaining
// parts 0. Numbers saturate instead of wrapping, so a huge number is reported invalid rather
// than read as a small one.
#include "driver/datetime.h"

#include <cstring>

namespace vtr {
namespace {

constexpr uint32_t kSaturated = 0xFFFFFFFFu;

// Reads a decimal number at *p; answers false when there is no digit. *p moves past it.
bool ReadNumber(const char** p, uint32_t* value) {
  const char* s = *p;
  uint64_t v = 0;
  bool any = false;
  while (*s >= '0' && *s <= '9') {
    any = true;
    if (v < kSaturated) v = v * 10 + uint64_t(*s - '0');
    if (v > kSaturated) v = kSaturated;
    ++s;
  }
  *p = s;
  *value = uint32_t(v);
  return any;
}

bool IsSep(char c, const char* set) {
  return c != '\0' && std::strchr(set, c) != nullptr;
}

// Reads up to `count` numbers; number i (i < count - 1) must be followed by one of seps[i].
// Answers how many numbers had digits before the walk stopped.
int ReadParts(const char** p, uint32_t* parts, int count, const char* const* seps) {
  int present = 0;
  for (int i = 0; i < count; ++i) parts[i] = 0;
  for (int i = 0; i < count; ++i) {
    if (!ReadNumber(p, &parts[i])) break;
    ++present;
    if (i + 1 == count) break;
    if (!IsSep(**p, seps[i])) break;
    ++*p;
  }
  return present;
}

uint16_t Narrow(uint32_t v) {
  return v > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(v);
}

const char* SkipQuote(const char* text) {
  return *text == '\'' ? text + 1 : text;
}

bool DateValid(uint32_t y, uint32_t m, uint32_t d) {
  if (y > 9999 || m < 1 || m > 12) return false;
  return d >= 1 && d <= uint32_t(ut_DaysInMonth(y, m));
}

bool TimeValid(uint32_t h, uint32_t mi, uint32_t s) {
  return h <= 23 && mi <= 59 && s <= 61;
}

}  // namespace

bool ut_ValidDate(unsigned year, unsigned month, unsigned day) { return DateValid(year, month, day); }
bool ut_ValidTime(unsigned hour, unsigned minute, unsigned second) {
  return TimeValid(hour, minute, second);
}

int ut_DaysInMonth(unsigned year, unsigned month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

bool ut_ParseDate(SqlDate* out, const char* text) {
  uint32_t v[3] = {0, 0, 0};
  int present = 0;
  if (text != nullptr) {
    const char* p = SkipQuote(text);
    static const char* const kSeps[] = {"-/", "-/"};
    present = ReadParts(&p, v, 3, kSeps);
  }
  if (out != nullptr) *out = SqlDate{Narrow(v[0]), Narrow(v[1]), Narrow(v[2])};
  return present == 3 && DateValid(v[0], v[1], v[2]);
}

bool ut_ParseTime(SqlTime* out, const char* text) {
  uint32_t v[3] = {0, 0, 0};
  int present = 0;
  if (text != nullptr) {
    const char* p = SkipQuote(text);
    static const char* const kSeps[] = {":", ":"};
    present = ReadParts(&p, v, 3, kSeps);
  }
  if (out != nullptr) *out = SqlTime{Narrow(v[0]), Narrow(v[1]), Narrow(v[2])};
  return present >= 2 && TimeValid(v[0], v[1], v[2]);
}

bool ut_ParseTimestamp(SqlTimestamp* out, const char* text) {
  uint32_t v[6] = {0, 0, 0, 0, 0, 0};
  uint32_t fraction = 0;
  int present = 0;
  if (text != nullptr) {
    const char* p = SkipQuote(text);
    static const char* const kSeps[] = {"-/", "-/", "-/ ", ":", ":", ":."};
    present = ReadParts(&p, v, 6, kSeps);
    // The fraction follows the point (or colon) after the seconds: up to nine digits count,
    // the rest are cut; fewer are padded (".25" is a quarter second).
    if (present == 6 && (*p == '.' || *p == ':')) {
      ++p;
      int digits = 0;
      while (*p >= '0' && *p <= '9') {
        if (digits < 9) fraction = fraction * 10 + uint32_t(*p - '0');
        ++digits;
        ++p;
      }
      for (int i = digits; i < 9; ++i) fraction *= 10;
    }
  }
  if (out != nullptr) {
    *out = SqlTimestamp{Narrow(v[0]), Narrow(v[1]), Narrow(v[2]), Narrow(v[3]),
                        Narrow(v[4]), Narrow(v[5]), fraction};
  }
  // A date alone is a valid timestamp at midnight; a time part, once begun, needs hour and
  // minute.
  if (present < 3 || !DateValid(v[0], v[1], v[2])) return false;
  if (present == 4) return false;
  return TimeValid(v[3], v[4], v[5]);
}

}  // namespace vtr
