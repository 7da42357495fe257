// proxy_driver.h - the proxy agent's driver: the client library's remote driver, whose
// every operation is carried on through the broker of another machine to the agent that
// broker picks there (prefix proxy_).
//
// The engine of the proxy is the remote driver's table with no cursor table, so the
// scrollable-cursor layer the agent puts over its driver leaves it as it is: slots 36 and 37
// go to the far agent, whose own cursor layer does the scrolling. SetParams is the remote
// driver's: it takes the row set and frees it once sent, as the agent hands it over. proxy_Ops is
// RemoteOpTable with two entries wrapped:
// - Connect refuses, before any name lookup, a ConnectParams without a host (an agent
//   section without `Host`): 53, and the environment keeps the text kProxyNoHostText for
//   the next GetErrors on it.
// - GetErrors on such an environment hands that text out once (native code 53, tagged
//   [SQLSTATE:08004]); every other call goes to the remote driver, which keeps the far
//   broker's own reason of a failed connect on the environment the same way.
// - FreeEnv forgets such a text.
// - SetPos frees the values row set and the column numbers after sending them, on every
//   path: the agent's dispatcher hands them to slot 37 for good, while the remote driver
//   leaves them to its caller.
// Network error texts of the remote driver go to proxy_ShowNetError: with [Communications]
// ShowErrors on, one ERROR log line and one line "Vantorel PROXY Agent: <text>" on the
// standard error stream; nothing ever waits for a reader.
//
// Single-threaded: called under the agent's dispatch lock, one request at a time.
#pragma once
#include "driver/engine.h"
#include "driver/ops.h"

namespace vtr {

inline constexpr const char* kProxyTitle = "Vantorel Proxy Database Agent";
inline constexpr const char* kProxyNetErrorPrefix = "Vantorel PROXY Agent: ";
inline constexpr const char* kProxyNoHostText =
    "the agent section names no Host: the far broker cannot be reached";

// The proxy's table (RemoteOpTable with the entries above wrapped).
const DriverOps* proxy_Ops();

// Fills the proxy's engine: proxy_Ops and no cursor table (so no cursor layer goes over it);
// installs proxy_ShowNetError as the remote driver's sink. 0, or the registration's error.
ErrorCode proxy_InitEngine(DbEngine* engine);

// The remote driver's network error sink of the proxy (see above).
void proxy_ShowNetError(const char* text);

// Forgets the pending texts of environments (tests).
void proxy_Reset();

}  // namespace vtr
