// mss_info.cpp - the SQL Server driver's catalog operations (the server's catalog procedures
// run as statements) and the information and option slots (mss_GetInfo, mss_SetOption); its
// type-information rows, OpTable and option map are the Transact-SQL drivers' shared ones.
//
// A catalog argument goes into the call as a quoted literal (quotes doubled), NULL when it is
// absent or empty; an argument the procedure matches with LIKE has the ODBC-escaped wildcards
// "\_" and "\%" in the bracket form (syb_LikePattern), so an escaped underscore matches only
// an underscore. The call is prepared as the driver's own text: no escape translation, no
// read-only refusal and no DDL rule.
#include <cstring>
#include <string>

#include "driver/sqlbuild.h"
#include "drivers/sqlserver/mss_internal.h"
#include "drivers/tsql/tsql_escape.h"
#include "util/env.h"

namespace vtr {
namespace {

// One argument of a catalog call.
struct CatArg {
  const char* value;
  bool pattern;  // matched by LIKE
};

void AppendArg(std::string* call, const CatArg& a) {
  if (a.value == nullptr || a.value[0] == '\0') {
    call->append("NULL");
    return;
  }
  const std::string text = a.pattern ? syb_LikePattern(a.value) : std::string(a.value);
  std::string literal;
  SB_QuoteLiteral(text, &literal);
  call->append(literal);
}

// Runs "procedure arg,arg,..." (then the letters, each quoted) on the statement.
ErrorCode RunCall(CursorHandle cursor, const char* procedure, std::initializer_list<CatArg> args,
                  std::initializer_list<const char*> letters = {}) {
  if (mss_LookupCursor(cursor) == nullptr) return ERR_S1009;
  std::string call = std::string(procedure) + " ";
  bool first = true;
  for (const CatArg& a : args) {
    if (!first) call.push_back(',');
    first = false;
    AppendArg(&call, a);
  }
  for (const char* l : letters) call += std::string(",'") + l + "'";
  ErrorCode rc = mss_Prepare(cursor, call.c_str(), SKL_PREPARE_NATIVE);
  return rc == ERR_SUCCESS ? mss_Execute(cursor) : rc;
}

// An ODBC item's answer: its text or its number (the other form is the empty text or 0).
struct ItemAnswer {
  const char* text = "";
  int32_t number = 0;
};

bool OdbcItem(uint16_t item, const MssConn* conn, ItemAnswer* a) {
  switch (item) {
    case 0: case 1: case 97: case 98: case 99: a->number = 16; return true;
    case 2: a->text = " "; return true;
    case 6: a->text = "sqlserver_agent.EXE"; return true;
    case 7: a->text = "3.23.0805P"; return true;
    case 8: a->number = 191; return true;
    case 9: case 12: case 46: case 48: case 75: case 92: case 114: a->number = 1; return true;
    case 10: a->text = "02.50.0000"; return true;
    case 11: case 90: case 103: case 113: a->text = "N"; return true;
    case 13: case 17: a->text = "SQL Server"; return true;
    case 14: a->text = "\\"; return true;
    case 15: case 23: case 24: case 26: case 72: case 74: a->number = 2; return true;
    case 16: {
      const char* dsquery = ut_GetEnv("DSQUERY");
      a->text = conn->database[0] != '\0' ? conn->database : (dsquery ? dsquery : "");
      return true;
    }
    case 18: a->text = "06.01.0000"; return true;
    case 19: case 20: case 21: case 27: case 36: case 37: case 38: case 73: case 87: case 111:
      a->text = "Y";
      return true;
    case 25: a->text = conn->readOnly ? "Y" : "N"; return true;
    case 28: case 44: case 86: case 88: case 93: case 96: a->number = 3; return true;
    case 29: a->text = "\""; return true;
    case 30: case 32: case 33: case 34: case 35: case 107: a->number = 30; return true;
    case 31: a->number = 32; return true;
    case 39: a->text = "Owner"; return true;
    case 40: a->text = "Stored Procedure"; return true;
    case 41: a->text = "."; return true;
    case 42: a->text = "Database"; return true;
    case 43: a->number = 9; return true;
    case 45: a->text = "Table"; return true;
    case 47: a->text = conn->user; return true;
    case 49: a->number = 8388607; return true;
    case 50: a->number = 458460; return true;
    case 51: a->number = 7; return true;
    case 52: a->number = 131071; return true;
    case 54: case 69: a->number = 273689; return true;
    case 55: a->number = 15737; return true;
    case 56: case 70: a->number = 397057; return true;
    case 59: case 60: case 64: a->number = 12408; return true;
    case 61: case 65: case 68: a->number = 15736; return true;
    case 67: a->number = 134144; return true;
    case 71: a->number = 3072; return true;
    case 77: a->text = "02.50"; return true;
    case 79: case 91: case 95: a->number = 31; return true;
    case 81: a->number = 11; return true;
    case 82: a->number = 74; return true;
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
    // A text that does not fit is cut and says so.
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

ErrorCode ConnInfo(MssConn* conn, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  ErrorList* list = &mss_State().global;
  switch (INFO_Class(id)) {
    case INFO_CLASS_AGENT:
      switch (id) {
        case INFO_ATTR_DRIVER: return Answer(list, id, "", 0x0022098F, buffer, length, outLength);
        case INFO_ATTR_BIND_REQUIRED:
        case INFO_ATTR_MORE_RESULTS:
        case INFO_ATTR_SCROLLABLE: return Answer(list, id, "", 1, buffer, length, outLength);
        default: return ERR_IM001;
      }
    case INFO_CLASS_OPTION:
      if (id == INFO_OPT_AUTOCOMMIT)
        return Answer(list, id, "", conn->autocommit, buffer, length, outLength);
      if (id == INFO_OPT_ACCESS_MODE)
        return Answer(list, id, "", conn->accessMode ? 1 : 0, buffer, length, outLength);
      return ERR_IM001;
    case INFO_CLASS_ODBC: {
      ItemAnswer a;
      if (!OdbcItem(static_cast<uint16_t>(INFO_Item(id)), conn, &a)) return ERR_IM001;
      return Answer(list, id, a.text, a.number, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode StmtInfo(MssCursor* c, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  ErrorList* list = &c->prefix.messages;
  if (id == INFO_ROW_COUNT) return Answer(list, id, "", c->rowsAffected, buffer, length, outLength);
  if (INFO_Class(id) != INFO_CLASS_OPTION) return ERR_IM001;
  const ScrollCursor& s = c->prefix.scroll;
  int32_t v = 0;
  switch (INFO_Item(id)) {
    case 1: v = static_cast<int32_t>(syb_RowLimit(mss_State().settings.maxRows, c->maxRows)); break;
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
  return Answer(list, id, "", v, buffer, length, outLength);
}

}  // namespace


ErrorCode mss_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(mss_Traits(), h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      MssConn* conn = mss_LookupConn(h);
      return conn == nullptr ? ERR_S1009 : ConnInfo(conn, id, buffer, length, outLength);
    }
    case INFO_LEVEL_STMT: {
      MssCursor* c = mss_LookupCursor(h);
      return c == nullptr ? ERR_S1009 : StmtInfo(c, id, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode mss_SetOption(Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(mss_Traits(), h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      MssConn* conn = mss_LookupConn(h);
      if (conn == nullptr || value == nullptr) return ERR_S1009;
      return mss_SetConnOption(conn, id, value);
    }
    case INFO_LEVEL_STMT: {
      MssCursor* c = mss_LookupCursor(h);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      return mss_SetStmtOption(c, id, INFO_GetInt(value));
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode mss_DDColumnPrivileges(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_column_privileges",
                 {{a->name, false}, {a->owner, false}, {a->qualifier, false}, {a->pattern, true}});
}

ErrorCode mss_DDColumns(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_columns",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}, {a->pattern, true}});
}

ErrorCode mss_DDForeignKeys(CursorHandle cursor, CatalogArgs6* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_fkeys",
                 {{a->pkTable, false}, {a->pkOwner, false}, {a->pkQualifier, false},
                  {a->fkTable, false}, {a->fkOwner, false}, {a->fkQualifier, false}});
}

ErrorCode mss_DDPrimaryKeys(CursorHandle cursor, CatalogArgs3* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_pkeys", {{a->name, false}, {a->owner, false}, {a->qualifier, false}});
}

ErrorCode mss_DDProcedureColumns(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_sproc_columns",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}, {a->pattern, true}});
}

ErrorCode mss_DDProcedures(CursorHandle cursor, CatalogArgs3* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_stored_procedures",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}});
}

ErrorCode mss_DDSpecialColumns(CursorHandle cursor, SpecialColumnsArgs* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_special_columns",
                 {{a->table, false}, {a->owner, false}, {a->qualifier, false}},
                 {a->identifierType == 2 ? "V" : "R", a->scope == 0 ? "C" : "T",
                  a->nullable == 1 ? "U" : "O"});
}

ErrorCode mss_DDStatistics(CursorHandle cursor, StatisticsArgs* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_statistics",
                 {{a->table, false}, {a->owner, false}, {a->qualifier, false}},
                 {"%", a->unique == 1 ? "N" : "Y", a->accuracy != 0 ? "E" : "Q"});
}

ErrorCode mss_DDTablePrivileges(CursorHandle cursor, CatalogArgs3* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_table_privileges",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}});
}

ErrorCode mss_DDTables(CursorHandle cursor, CatalogArgs4* a) {
  if (a == nullptr) return ERR_S1009;
  return RunCall(cursor, "sp_tables",
                 {{a->name, true}, {a->owner, true}, {a->qualifier, false}, {a->pattern, false}});
}

}  // namespace vtr
