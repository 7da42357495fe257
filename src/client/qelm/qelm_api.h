// qelm_api.h - the function table of the QELM build (cli_QelmApi): the 44 ODBC 2.x
// functions of the client library, reached only through this table.
//
// The functions are internal to the library: no SQL* name is defined, so nothing that
// links the QELM build can bind (or be bound by) a driver manager's or another bridge's
// names. Each runs synchronously through qelm_Call with the library's settings in force.
// SQLAllocEnv of the first environment starts the library (ClientLibInit) and SQLFreeEnv
// of the last one stops it (ClientLibTerm). SQLDriverConnect parses the connect string with
// ConnStrParse and never prompts.
// SQLCancel passes the busy check of every call: on a connection with a call running it
// answers -1 with 22 (S1010) and touches nothing; otherwise it closes the statement's
// cursor (there is no helper thread to interrupt). SQLTransact uses hdbc when it is given,
// else every connection of henv. SQLExtendedFetch and SQLSetPos answer -1 with S1C00
// until the client library has their handlers.
#pragma once
#include "client/call_level_api.h"

namespace vtr {

const CallLevelApi* cli_QelmApi();

}  // namespace vtr
