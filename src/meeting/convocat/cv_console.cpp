// cv_console.cpp - console lines to standard output and to the listeners.
#include "meeting/convocat/cv_console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "platform/os_calls.h"
#include "util/mutex.h"

namespace vtr {
namespace {

// Writes console lines to standard output and hands them to the registered listeners. One mutex
// guards the echo switch, the id counter and the listener map. cv_Print holds it from the write
// through the last listener, so lines from different threads do not mix and a slow listener holds
// up every other printing thread.
Mutex& ConsoleMutex() {
  static Mutex m;
  return m;
}
std::map<int, std::function<void(const std::string&)>>& Listeners() VTR_REQUIRES(ConsoleMutex()) {
  static std::map<int, std::function<void(const std::string&)>> l;
  return l;
}
int g_nextId VTR_GUARDED_BY(ConsoleMutex()) = 1;
bool g_echo VTR_GUARDED_BY(ConsoleMutex()) = true;
std::atomic<bool> g_debug{false};

}  // namespace

void cv_Print(std::string_view text) {
  std::string line(text);
  MutexLock lock(ConsoleMutex());
  if (g_echo) {
    std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
      // A write may take only part of the line: if 4 of 10 bytes go out, the next call sends the
      // other 6. Errors other than EINTR end the echo, but listeners still get the line.
      ssize_t n = os_Write(STDOUT_FILENO, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  for (auto& [id, listener] : Listeners()) listener(line);
}

void cv_Debug(std::string_view text) {
  if (g_debug.load(std::memory_order_relaxed)) cv_Print(text);
}

void cv_SetConsoleDebug(bool on) {
  g_debug.store(on, std::memory_order_relaxed);
}

std::string cv_Shown(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    // "a\nb" becomes "a?b", so a text stays on one line; UTF-8 bytes from 0x80 up pass unchanged.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

int cv_AddConsoleListener(std::function<void(const std::string&)> listener) {
  MutexLock lock(ConsoleMutex());
  int id = g_nextId++;
  Listeners()[id] = std::move(listener);
  return id;
}

void cv_RemoveConsoleListener(int id) {
  MutexLock lock(ConsoleMutex());
  Listeners().erase(id);
}

void cv_SetConsoleEcho(bool on) {
  MutexLock lock(ConsoleMutex());
  g_echo = on;
}

}  // namespace vtr
