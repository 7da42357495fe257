// sybc_info.cpp - the Sybase driver's information items at connection and statement level
// and its option slot (sybc_GetInfo, sybc_SetOption): its facts for the Transact-SQL drivers'
// shared answers (tsql_info.h).
#include <cstring>
#include <string>

#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_info.h"

namespace vtr {
namespace {

// What this server answers differently from the other Transact-SQL server: its attributes
// 2, 3, 5 and 6 in both forms; its messages on the connection.
SybConnFacts Facts(SybcConn* conn) {
  return SybConnFacts{&conn->messages,
                      {"sybase_agent.EXE", "SYBASE", "10.00.0000", " ", 106495, conn->database,
                       conn->user, conn->readOnly != 0},
                      conn->autocommit ? 1 : 0,
                      conn->accessMode ? 1 : 0,
                      (1u << 2) | (1u << 3) | (1u << 5) | (1u << 6),
                      false};
}

EngineSettings& Settings() {
  return sybc_State().settings;
}

const SybLevels<SybcConn, SybcCursor> kLevels{
    sybc_Traits, sybc_LookupConn,    sybc_LookupCursor, Facts,
    Settings,    sybc_SetConnOption, sybc_SetStmtOption};

}  // namespace

ErrorCode sybc_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  return syb_GetInfo(kLevels, h, id, buffer, length, outLength);
}

ErrorCode sybc_SetOption(Handle h, InfoId id, const void* value) {
  return syb_SetOption(kLevels, h, id, value);
}

}  // namespace vtr
