// ifx_driver.h - the Informix driver: the driver of informix7_agent and informix5_agent
// (prefix inf_).
//
// One library serves both agents; what differs between them is one constant traits record
// per build (InfBuildTraits), which the program's main hands over before anything else
// (inf_SetBuild): the runtime facade it calls, the names and versions it reports, the
// column-type mask, the national character types and the size of its error texts.
//
// The runtime keeps one current database per process, so the agent holds one open database:
// the first connection opens it, later connections to the same database join it (the same
// user, and a password matching the digest the opening connect left), every other request
// is refused with 53. The transaction state (work pending, work begun, autocommit) is the
// process's, shared by all connections.
//
// Invariants:
// - Every operation looks its handle up first and answers 21 when it is not in its table.
// - Runtime errors are posted as "<template with the parameter put in as text> (<code>)"
//   through ERR_PostText; a failed BEGIN, COMMIT or ROLLBACK WORK is answered, never dropped.
// - Parameter values are never changed by an execute: converted values live in the
//   execute's own buffers. Long values travel whole in locators; a fetched long value is
//   copied out of the runtime's buffer, which stays the runtime's.
// Single-threaded, as the agent's request loop is; inf_ExitHook alone runs on the agent's
// shutdown thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "driver/engine.h"
#include "driver/ops.h"
#include "driver/sqlstate.h"

namespace vtr {

// What one build of the driver is.
struct InfBuildTraits {
  int version;                // 7 or 5: the runtime facade called
  const char* title;          // the agent's title
  const char* driverName;     // item 6
  const char* driverVersion;  // item 7
  const char* dbmsVersion;    // item 18
  const char* serverOnline;   // item 13 on an OnLine server
  const char* serverSe;       // item 13 on an SE server
  int32_t typeMask;           // base type of a catalog column type code
  bool nationalTypes;         // NCHAR and NVARCHAR described as CHAR and VARCHAR
  size_t errorTextLimit;      // ErrorRecord text bytes, terminator included
};

inline constexpr InfBuildTraits kInformix7Build{
    7,           "Vantorel Informix 7 Database Agent", "informix7_agent.EXE", "1.15.0811",
    "07.00.0101", "Informix 7 Online",                  "Informix 7 SE",       0x1F,
    true,        512};
inline constexpr InfBuildTraits kInformix5Build{
    5,           "Vantorel Informix 5 Database Agent", "informix5_agent.EXE", "3.23.0805P",
    "05.00.0101", "Informix 5 Online",                  "Informix 5 SE",       0x0F,
    false,       200};

// Chooses the build (and sets the error text limit); the main calls it first, tests per
// test. 9 when the text limit is refused.
ErrorCode inf_SetBuild(const InfBuildTraits& build);
const InfBuildTraits& inf_Build();

// The driver's table (slots 0-35).
const DriverOps* inf_Ops();
ErrorCode inf_InitEngine(DbEngine* engine);
// The agent's command-line settings (row ceiling, initial SQL, autocommit off, svast).
void inf_SetSettings(const EngineSettings& settings);
EngineSettings& inf_Settings();
// The driver shutdown hook: stops a running database call, then ends the runtime's work.
// Nothing when no database was ever opened.
void inf_ExitHook();
// Frees every record and forgets the open database and the transaction state (tests).
void inf_Reset();
uint32_t inf_LiveObjects();

// Runtime codes to ErrorCodes: 0 -> 0, -206 -> 10 (S0002), any other -> fallback; the code
// is compared in its low 16 bits.
ErrorCode inf_SqlcodeToError(int32_t code, ErrorCode fallback);

// Named limits.
inline constexpr int kInfMaxOrderRewrites = 16;   // -309 rewrites of one prepare
inline constexpr size_t kInfNameColumns = 40;     // characters of a described column name
// The described length of BYTE and TEXT, in a result and in the catalog alike: what travels,
// the long cell's bound (it used to be 65533 in a result and -1 in the catalog).
inline constexpr uint32_t kInfLongLength = 16u << 20;
inline constexpr size_t kInfLoginField = 18;      // characters of a login text
inline constexpr size_t kInfUserName = 63;        // characters of the agent's user name
inline constexpr int32_t kInfShortValueMax = 32767;  // a non-long parameter value
inline constexpr size_t kInfInitSqlMax = size_t{16} << 20;  // initial SQL file

}  // namespace vtr
