// version.h - the project's own version and build date, printed in every banner.
#pragma once

namespace vtr {

const char* ut_Version();
const char* ut_BuildDate();

}  // namespace vtr
