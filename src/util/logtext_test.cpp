// logtext_test.cpp - control characters of outside text: the escape itself, the trace's
// per-argument formatter, and a logmsg line that cannot be split by its arguments.
#include "util/logtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "util/log.h"

namespace vtr {
namespace {

TEST(LogTextTest, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text 100%", "plain text 100%"},
      {"a\nb", "a\\nb"},
      {"cr\r\t", "cr\\r\\t"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2K\x7f", "\\x1b[2K\\x7f"},
      {"caf\xc3\xa9 \\n", "caf\xc3\xa9 \\n"},  // UTF-8 and a written backslash stay
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ut_EscapeControls(c.in), c.out);
    EXPECT_EQ(ut_HasControls(c.in), c.in != c.out);
  }
  // Into a buffer: never a part of an escape.
  char buf[8];
  EXPECT_EQ(ut_EscapeControls("abcdef\n", buf, 7), 6u);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(ut_EscapeControls("abcdef\n", buf, 8), 8u);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  std::string out;
  va_list ap;
  va_start(ap, format);
  ut_AppendFormatEscaped(&out, format, ap);
  va_end(ap);
  return out;
}

TEST(LogTextTest, FormatterEscapesArgumentsAndKeepsTheFormatsOwnLineFeeds) {
  EXPECT_EQ(Format("\nSQLPrepare [%s]\n", "select 1;\ndrop"), "\nSQLPrepare [select 1;\\ndrop]\n");
  EXPECT_EQ(
      Format("%d|%5u|%-4s|%ld|%lX|%lld|%zu|%%", -3, 42u, "ab", -7L, 0xABCL, 1LL << 40, size_t{9}),
      "-3|   42|ab  |-7|ABC|1099511627776|9|%");
  EXPECT_EQ(Format("[%.*s] [%*d]", 3, "a\nbcdef", 4, 7), "[a\\n] [   7]");
  // A null text argument is written "(null)": the compiler's warning about it is the case.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-overflow"
#endif
  EXPECT_EQ(Format("%c%c %s %p", 'x', '\r', static_cast<const char*>(nullptr), nullptr),
            "x\\r (null) (nil)");
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  EXPECT_EQ(Format("%.2f %g", 1.5, 0.25), "1.50 0.25");
}

TEST(LogTextTest, LogLineIsOneLineWhateverItsArgumentsHold) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  logmsg_ResetSinks();
  logmsg_AddFile(f, LOG_DEBUG, 1, 0);
  LOGMSG(LOG_INFO, "user=%s db=%s", "eve\n08:12 FAKE root logged in", "d\rb");
  logmsg_ResetSinks();
  std::rewind(f);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "user=eve\\n08:12 FAKE root logged in db=d\\rb\n");
}

}  // namespace
}  // namespace vtr
