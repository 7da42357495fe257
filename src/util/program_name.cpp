// program_name.cpp - the program name that log lines and messages carry (prefix opt_): set
// by a program's option parser, or by a library for the application it runs in.
#include <string>

#include "util/options.h"

namespace vtr {
namespace {

std::string g_programName;
bool g_programNameSet = false;

}  // namespace

std::string opt_DeriveProgramName(const char* argv0) {
  if (!argv0) return std::string();
  const char* base = argv0;
  for (const char* p = argv0; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  std::string name(base);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  for (char& ch : name) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return name;
}

const char* opt_ProgramName() {
  return g_programName.c_str();
}

bool opt_ProgramNameSet() {
  return g_programNameSet;
}

void opt_SetProgramName(const char* name) {
  g_programName = name ? name : "";
  g_programNameSet = name != nullptr;
}

}  // namespace vtr
