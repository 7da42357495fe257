// db2_api.h - the DB2 driver (prefix db2_): the ODBC back end in its DB2 variant
// (kDb2Variant) over the DB2 call-level interface, here the stand-in of sim/db2cli linked in
// statically. db2_Api() is the back end's OdbcApi filled from the interface's calls;
// db2_InitEngine chooses it with the variant and registers the back end.
#pragma once
#include "driver/engine.h"
#include "drivers/odbc/odbc_api.h"

namespace vtr {

// The interface's calls as the back end's table (complete).
const OdbcApi* db2_Api();

// odbc_Configure(db2_Api(), kDb2Variant), then odbc_InitEngine.
ErrorCode db2_InitEngine(DbEngine* engine);

}  // namespace vtr
