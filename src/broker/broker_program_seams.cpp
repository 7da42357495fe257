// broker_program_seams.cpp - the stand-ins of the ping
// watchdog and the SPX/SAP service (see broker_program_seams.h).
#include "broker/broker_program_seams.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "broker/inivalue.h"
#include "broker/openconf.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/regexp.h"
#include "util/strutil.h"

namespace vtr {

namespace {
std::atomic<int> g_pingHosts{0};
}  // namespace

int32_t CalloutRun() {
  return -1;
}

int PingerInit() {
  return 0;
}

void PingHostAdd(const NetAddr&) {
  g_pingHosts.fetch_add(1);
}

void PingHostRelease(const NetAddr&) {
  g_pingHosts.fetch_sub(1);
}

int PingHostCount() {
  return g_pingHosts.load();
}

int SpxListen(uint16_t*) {
  return 0;
}
void SapBroadcast(int) {}
void SapHostName() {}
int StartSapReplyService() {
  return 0;
}

}  // namespace vtr
