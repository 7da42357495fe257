// thread_annotations.cpp - the program's main thread, for the debug checks of code that only
// that thread may run (see thread_annotations.h).
#include "util/thread_annotations.h"

#include <atomic>
#include <thread>

namespace vtr {
namespace {
std::atomic<std::thread::id> g_mainThread{};
}  // namespace

void ut_MarkMainThread() {
  g_mainThread.store(std::this_thread::get_id());
}

bool ut_OnMainThread() {
  const std::thread::id main = g_mainThread.load();
  return main == std::thread::id() || main == std::this_thread::get_id();
}

}  // namespace vtr
