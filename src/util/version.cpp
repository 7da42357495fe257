// version.cpp - the project's version and build date, for banners.
#include "util/version.h"

namespace vtr {

const char* ut_Version() { return VTR_VERSION; }
const char* ut_BuildDate() { return __DATE__; }

}  // namespace vtr
