// sybc_info.cpp - the Sybase driver's information items at connection and statement level
// and its option slot (sybc_GetInfo, sybc_SetOption).
//
// Every item has both forms: an item with a text answers 0 when asked as an integer, one
// with a number the empty text when asked as text. A text that does not fit the caller's
// buffer is cut and says so (19).
#include <cstring>
#include <string>

#include "drivers/sybase/sybc_internal.h"
#include "util/env.h"

namespace vtr {
namespace {

struct ItemAnswer {
  const char* text = "";
  int32_t number = 0;
};

bool OdbcItem(uint16_t item, const SybcConn* conn, ItemAnswer* a) {
  switch (item) {
    case 0: case 1: case 97: case 98: case 99: a->number = 16; return true;
    case 2: case 29: a->text = " "; return true;
    case 6: a->text = "sybase_agent.EXE"; return true;
    case 7: a->text = "3.23.0805P"; return true;
    case 8: a->number = 0xBF; return true;
    case 9: case 12: case 46: case 48: case 75: case 92: case 114: a->number = 1; return true;
    case 10: a->text = "02.50.0000"; return true;
    case 11: case 90: case 103: case 113: a->text = "N"; return true;
    case 13: a->text = "SYBASE"; return true;
    case 14: a->text = "\\"; return true;
    case 15: case 23: case 24: case 26: case 72: case 74: a->number = 2; return true;
    case 16: {
      const char* dsquery = ut_GetEnv("DSQUERY");
      a->text = conn->database[0] != '\0' ? conn->database : (dsquery ? dsquery : "");
      return true;
    }
    case 17: a->text = "SQL Server"; return true;
    case 18: a->text = "10.00.0000"; return true;
    case 19: case 20: case 21: case 27: case 36: case 37: case 38: case 73: case 87: case 111:
      a->text = "Y";
      return true;
    case 25: a->text = conn->readOnly ? "Y" : "N"; return true;
    case 28: case 44: case 86: case 88: case 93: case 96: a->number = 3; return true;
    case 30: case 32: case 33: case 34: case 35: case 107: a->number = 30; return true;
    case 31: a->number = 32; return true;
    case 39: a->text = "Owner"; return true;
    case 40: a->text = "Stored Procedure"; return true;
    case 41: a->text = "."; return true;
    case 42: a->text = "Database"; return true;
    case 43: a->number = 9; return true;
    case 45: a->text = "Table"; return true;
    case 47: a->text = conn->user; return true;
    case 49: a->number = 0x7FFFFF; return true;
    case 50: a->number = 0x6FEDC; return true;
    case 51: a->number = 7; return true;
    case 52: a->number = 0x19FFF; return true;
    case 54: case 69: a->number = 0x42D19; return true;
    case 55: a->number = 0x3D79; return true;
    case 56: case 70: a->number = 0x60F01; return true;
    case 59: case 60: case 64: a->number = 0x3078; return true;
    case 61: case 65: case 68: a->number = 0x3D78; return true;
    case 67: a->number = 0x20C00; return true;
    case 71: a->number = 0xC00; return true;
    case 77: a->text = "02.50"; return true;
    case 79: case 91: case 95: a->number = 0x1F; return true;
    case 81: a->number = 0xB; return true;
    case 82: a->number = 0x4A; return true;
    case 89: a->text = ""; return true;
    case 94: a->text = "#@"; return true;
    case 101: a->number = 250; return true;
    case 104: a->number = 1962; return true;
    case 65003: a->number = 59; return true;
    default: return item < 115;  // the empty text or 0
  }
}

ErrorCode Answer(ErrorList* list, InfoId id, const char* text, int32_t number, void* buffer,
                 uint16_t length, uint16_t* outLength) {
  if (buffer == nullptr) return ERR_S1009;
  if (INFO_Kind(id) == INFO_KIND_TEXT) {
    if (ut_StrCopyOut(text, static_cast<char*>(buffer), length, outLength) != 0) {
      ERR_Post(list, ERR_S1004);
      return ERR_S1004;
    }
    return ERR_SUCCESS;
  }
  if (INFO_Kind(id) != INFO_KIND_INT || length < 4) return ERR_IM001;
  INFO_PutInt(buffer, number);
  if (outLength != nullptr) *outLength = 4;
  return ERR_SUCCESS;
}

ErrorCode ConnInfo(SybcConn* conn, InfoId id, void* buffer, uint16_t length, uint16_t* out) {
  ErrorList* list = &conn->messages;
  switch (INFO_Class(id)) {
    case INFO_CLASS_AGENT:
      switch (INFO_Item(id)) {
        case 1: return Answer(list, id, "", 0x0022098F, buffer, length, out);
        case 2: case 3: case 5: case 6: return Answer(list, id, "", 1, buffer, length, out);
        default: return ERR_IM001;
      }
    case INFO_CLASS_OPTION:
      if (id == INFO_OPT_AUTOCOMMIT)
        return Answer(list, id, "", conn->autocommit ? 1 : 0, buffer, length, out);
      if (id == INFO_OPT_ACCESS_MODE)
        return Answer(list, id, "", conn->accessMode ? 1 : 0, buffer, length, out);
      return ERR_IM001;
    case INFO_CLASS_ODBC: {
      ItemAnswer a;
      if (!OdbcItem(static_cast<uint16_t>(INFO_Item(id)), conn, &a)) return ERR_IM001;
      return Answer(list, id, a.text, a.number, buffer, length, out);
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode StmtInfo(SybcCursor* c, InfoId id, void* buffer, uint16_t length, uint16_t* out) {
  ErrorList* list = &c->prefix.messages;
  if (id == INFO_ROW_COUNT) return Answer(list, id, "", c->rowsAffected, buffer, length, out);
  if (INFO_Class(id) != INFO_CLASS_OPTION) return ERR_IM001;
  const ScrollCursor& s = c->prefix.scroll;
  int32_t v = 0;
  switch (INFO_Item(id)) {
    case 1: v = static_cast<int32_t>(syb_RowLimit(sybc_State().settings.maxRows, c->maxRows)); break;
    case 2: v = c->noScan; break;
    case 3: v = static_cast<int32_t>(c->maxLength); break;
    case 6: v = s.cursorType; break;
    case 7: v = s.concurrency; break;
    case 8: v = s.keysetSize; break;
    case 9: v = s.rowsetSize; break;
    case 10: v = s.simulateCursor; break;
    case 11: v = s.retrieveData; break;
    case 12: v = s.useBookmarks; break;
    case 13: case 14: v = 0; break;
    default: return ERR_IM001;
  }
  return Answer(list, id, "", v, buffer, length, out);
}

}  // namespace

ErrorCode sybc_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(sybc_Traits(), h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      SybcConn* conn = sybc_LookupConn(h);
      return conn == nullptr ? ERR_S1009 : ConnInfo(conn, id, buffer, length, outLength);
    }
    case INFO_LEVEL_STMT: {
      SybcCursor* c = sybc_LookupCursor(h);
      return c == nullptr ? ERR_S1009 : StmtInfo(c, id, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode sybc_SetOption(Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(sybc_Traits(), h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      SybcConn* conn = sybc_LookupConn(h);
      if (conn == nullptr || value == nullptr) return ERR_S1009;
      return sybc_SetConnOption(conn, id, value);
    }
    case INFO_LEVEL_STMT: {
      SybcCursor* c = sybc_LookupCursor(h);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      return sybc_SetStmtOption(c, id, INFO_GetInt(value));
    }
    default:
      return ERR_IM001;
  }
}

}  // namespace vtr
