// qelm_probe.cpp - a shared object that carries the QELM build of the client library the
// way a client-library bridge does: its one exported name hands out the function table;
// every name of the library stays inside (the system test checks with nm -D).
#include "client/qelm/qelm_api.h"

extern "C" __attribute__((visibility("default"))) const vtr::CallLevelApi* vtr_qelm_probe_api() {
  return vtr::cli_QelmApi();
}
