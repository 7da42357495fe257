// trace.cpp - the client library's trace file; see trace.h.
#include "client/trace.h"

#include <cstdarg>

#include "util/logtext.h"
#include "util/privfile.h"

namespace vtr {
namespace {

// What the trace keeps between calls: one object for the library.
struct TraceState {
  FILE* stream = nullptr;
  bool owned = false;  // opened by cli_TraceOpen
};
TraceState g_state;

}  // namespace

bool cli_TraceOpen(const char* path, std::string* why) {
  FILE* stream = ut_OpenPrivateStream(path, PrivateMode::kAppend, why);
  if (!stream) return false;
  cli_TraceClose();
  g_state.stream = stream;
  g_state.owned = true;
  return true;
}

void cli_TraceAttach(FILE* stream) {
  cli_TraceClose();
  g_state.stream = stream;
  g_state.owned = false;
}

void cli_TraceClose() {
  if (g_state.stream && g_state.owned) std::fclose(g_state.stream);
  g_state.stream = nullptr;
  g_state.owned = false;
}

bool cli_TraceOn() {
  return g_state.stream != nullptr;
}

void TraceMessage(const char* format, ...) {
  if (!g_state.stream || !format) return;
  // Texts from the application, the data source or the server are outside text: their
  // control characters are escaped, the format's own line feeds are kept.
  std::string line;
  va_list args;
  va_start(args, format);
  ut_AppendFormatEscaped(&line, format, args);
  va_end(args);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), g_state.stream);
  std::fflush(g_state.stream);
}

void TraceEnd() {
  TraceMessage("** normal end **");
}

}  // namespace vtr
