// trace.cpp - the client library's trace file; see trace.h.
#include "client/trace.h"

#include <cstdarg>

#include "util/logtext.h"
#include "util/privfile.h"

namespace vtr {
namespace {

FILE* g_trace = nullptr;
bool g_owned = false;  // opened by cli_TraceOpen

}  // namespace

bool cli_TraceOpen(const char* path, std::string* why) {
  FILE* stream = ut_OpenPrivateStream(path, PrivateMode::kAppend, why);
  if (!stream) return false;
  cli_TraceClose();
  g_trace = stream;
  g_owned = true;
  return true;
}

void cli_TraceAttach(FILE* stream) {
  cli_TraceClose();
  g_trace = stream;
  g_owned = false;
}

void cli_TraceClose() {
  if (g_trace && g_owned) std::fclose(g_trace);
  g_trace = nullptr;
  g_owned = false;
}

bool cli_TraceOn() {
  return g_trace != nullptr;
}

void TraceMessage(const char* format, ...) {
  if (!g_trace || !format) return;
  // Texts from the application, the data source or the server are outside text: their
  // control characters are escaped, the format's own line feeds are kept.
  std::string line;
  va_list args;
  va_start(args, format);
  ut_AppendFormatEscaped(&line, format, args);
  va_end(args);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), g_trace);
  std::fflush(g_trace);
}

void TraceEnd() {
  TraceMessage("** normal end **");
}

}  // namespace vtr
