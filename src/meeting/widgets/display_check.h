// display_check.h - the meeting programs' check before their windows: Qt ends the process
// with an abort when it finds no display, so a program without one says so in one line and
// ends by itself instead.
#pragma once
#include <cstdio>
#include <cstdlib>

namespace vtr {

// True when Qt has where to show windows: a platform named by QT_QPA_PLATFORM (offscreen
// runs without a display), or DISPLAY or WAYLAND_DISPLAY set. Otherwise one line on the
// standard error stream, and false.
inline bool mt_HaveDisplay(const char* program) {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return true;
  std::fprintf(stderr,
               "%s: no display: set DISPLAY (or WAYLAND_DISPLAY), or QT_QPA_PLATFORM=offscreen "
               "to run without one\n",
               program);
  return false;
}

}  // namespace vtr
