// backend_qelm.cpp - the back end of the client-library bridges (vtrjqelm, vtrmsjqelm): the
// QELM build of the client library, which reaches the databases through the broker.
#include "client/qelm/qelm_api.h"
#include "jvm/natives.h"

namespace vtr::jvm {

const CallLevelApi* JVM_BackEnd(const char** why) {
  if (why) *why = nullptr;
  return cli_QelmApi();
}

}  // namespace vtr::jvm
