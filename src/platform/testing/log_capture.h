// log_capture.h - a log sink of tests (class LogCapture): every line at the given level
// (DEBUG) and above, with its level, goes to a temporary file that the test reads back,
// whole or from a mark on. The destructor forgets every sink.
#pragma once
#include <cstdio>
#include <string>

#include "util/log.h"

namespace vtr {

class LogCapture {
 public:
  explicit LogCapture(int level = LOG_DEBUG) : file_(std::tmpfile()) {
    logmsg_AddFile(file_, level, ~0u, LOGF_LEVEL);
  }
  ~LogCapture() {
    logmsg_ResetSinks();
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }
  // Where the text ends now; Since(mark) is what was logged after it.
  long Mark() const {
    std::fflush(file_);
    return std::ftell(file_);
  }
  std::string Since(long mark) const {
    const std::string all = Text();
    return mark >= 0 && static_cast<size_t>(mark) <= all.size() ? all.substr(mark) : all;
  }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
  size_t CountOf(const std::string& text) const {
    const std::string all = Text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

 private:
  FILE* file_;
};

}  // namespace vtr
