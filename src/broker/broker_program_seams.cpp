// broker_program_seams.cpp - the stand-in of the SPX/SAP service (see
// broker_program_seams.h).
#include "broker/broker_program_seams.h"

namespace vtr {

int SpxListen(uint16_t*) {
  return 0;
}
void SapBroadcast(int) {}
void SapHostName() {}
int StartSapReplyService() {
  return 0;
}

}  // namespace vtr
