// odbc_preload.cpp - loading the data source's ODBC driver library ahead of the connect.
//
// A new agent spends the first connect mostly in the driver manager loading the data
// source's driver library and what that library needs. The broker names the data source the
// client asked for when it starts the agent; odbc_Preload looks the library up as the driver
// manager will (the source's "Driver" in odbc.ini, a path or the name of an odbcinst.ini
// entry whose "Driver" is the path) and loads it on a thread of its own, while the agent's
// main thread starts up and does its hand-shake. The library stays loaded, so the driver
// manager's own load at the connect finds it in place. Only a plain name is looked up, and
// only an absolute path is loaded: anything else is left to the connect itself.
//
// The thread is the only user of the driver manager's libraries while it runs;
// odbc_AwaitPreload joins it, and odbc_Connect calls that before its first driver-manager
// call. A failed lookup or load changes nothing: the connect loads (and reports) as before.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>

#include "drivers/odbc/odbc_driver.h"
#include "util/mutex.h"

namespace vtr {
namespace {

constexpr size_t kDataSourceMax = 128;  // longer names are not looked up
constexpr int kPathMax = 1024;

using GetProfileString = int (*)(const char* section, const char* entry, const char* fallback,
                                 char* out, int size, const char* file);

struct PreloadState {
  Mutex lock;
  std::thread* thread VTR_GUARDED_BY(lock) = nullptr;  // never destroyed: joined or left running at exit
};

PreloadState& State() {
  static PreloadState* state = new PreloadState;  // outlives the static destructors
  return *state;
}

bool PlainName(const char* name) {
  const size_t n = strnlen(name, kDataSourceMax + 1);
  if (n == 0 || n > kDataSourceMax) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f || c == '=' || c == ';' || c == '{' || c == '}') return false;
  }
  return true;
}

void LoadDriverOf(std::string dataSource) {
  // The installer library answers the lookups; the driver library needs it loaded anyway.
  void* installer = ::dlopen("libodbcinst.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (installer == nullptr) return;
  auto get = reinterpret_cast<GetProfileString>(::dlsym(installer, "SQLGetPrivateProfileString"));
  if (get == nullptr) return;
  char driver[kPathMax] = {};
  if (get(dataSource.c_str(), "Driver", "", driver, sizeof driver, "odbc.ini") <= 0) return;
  std::string path = driver;
  if (path[0] != '/') {
    char entry[kPathMax] = {};
    if (get(driver, "Driver", "", entry, sizeof entry, "odbcinst.ini") <= 0) return;
    path = entry;
  }
  if (path[0] != '/') return;
  ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);  // kept: the connect's own load finds it
}

}  // namespace

void odbc_Preload(const char* dataSource) {
  if (dataSource == nullptr || !PlainName(dataSource)) return;
  PreloadState& state = State();
  MutexLock hold(state.lock);
  if (state.thread != nullptr) return;
  try {
    state.thread = new std::thread(LoadDriverOf, std::string(dataSource));
  } catch (...) {
    state.thread = nullptr;  // no thread: the connect loads the library itself
  }
}

void odbc_AwaitPreload() {
  PreloadState& state = State();
  MutexLock hold(state.lock);
  if (state.thread == nullptr || !state.thread->joinable()) return;
  state.thread->join();
}

}  // namespace vtr
