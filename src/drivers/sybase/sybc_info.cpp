// sybc_info.cpp - the Sybase driver's information items at connection and statement level
// and its option slot (sybc_GetInfo, sybc_SetOption).
//
// Every item has both forms: an item with a text answers 0 when asked as an integer, one
// with a number the empty text when asked as text. A text that does not fit the caller's
// buffer is cut and says so (19).
#include <cstring>
#include <string>

#include "drivers/sybase/sybc_internal.h"
#include "drivers/tsql/tsql_info.h"

namespace vtr {
namespace {

// What this server answers differently from the other Transact-SQL server.
SybInfoFacts Facts(const SybcConn* conn) {
  return SybInfoFacts{"sybase_agent.EXE", "SYBASE", "10.00.0000", " ", 106495, conn->database, conn->user,
                      conn->readOnly != 0};
}

ErrorCode ConnInfo(SybcConn* conn, InfoId id, void* buffer, uint16_t length, uint16_t* out) {
  ErrorList* list = &conn->messages;
  switch (INFO_Class(id)) {
    case INFO_CLASS_AGENT:
      switch (INFO_Item(id)) {
        case 1: return syb_AnswerInfo(list, id, "", 0x0022098F, buffer, length, out);
        case 2: case 3: case 5: case 6: return syb_AnswerInfo(list, id, "", 1, buffer, length, out);
        default: return ERR_IM001;
      }
    case INFO_CLASS_OPTION:
      if (id == INFO_OPT_AUTOCOMMIT)
        return syb_AnswerInfo(list, id, "", conn->autocommit ? 1 : 0, buffer, length, out);
      if (id == INFO_OPT_ACCESS_MODE)
        return syb_AnswerInfo(list, id, "", conn->accessMode ? 1 : 0, buffer, length, out);
      return ERR_IM001;
    case INFO_CLASS_ODBC: {
      SybItemAnswer a;
      if (!syb_OdbcItem(static_cast<uint16_t>(INFO_Item(id)), Facts(conn), &a)) return ERR_IM001;
      return syb_AnswerInfo(list, id, a.text, a.number, buffer, length, out);
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode StmtInfo(SybcCursor* c, InfoId id, void* buffer, uint16_t length, uint16_t* out) {
  const SybStmtFacts facts{&c->prefix.messages, c->rowsAffected,
                          OPT_RowLimit(sybc_State().settings.maxRows, c->maxRows), c->noScan,
                          c->maxLength, &c->prefix.scroll};
  return syb_StmtInfo(facts, id, buffer, length, out);
}

const SybLevels<SybcConn, SybcCursor> kLevels{sybc_Traits, sybc_LookupConn, sybc_LookupCursor,
                                               ConnInfo,    StmtInfo,        sybc_SetConnOption,
                                               sybc_SetStmtOption};

}  // namespace

ErrorCode sybc_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  return syb_GetInfo(kLevels, h, id, buffer, length, outLength);
}

ErrorCode sybc_SetOption(Handle h, InfoId id, const void* value) {
  return syb_SetOption(kLevels, h, id, value);
}

}  // namespace vtr
