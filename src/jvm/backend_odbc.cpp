// backend_odbc.cpp - the back end of the ODBC bridges (vtrjodbc, vtrmsjodbc): the driver
// manager, loaded by name.
#include "jdbc/capi.h"
#include "jvm/natives.h"

namespace vtr::jvm {

const CallLevelApi* JVM_BackEnd(const char** why) {
  return CAPI_UnixOdbcApi(why);
}

}  // namespace vtr::jvm
