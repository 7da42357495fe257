// ora_info.cpp - what the Oracle driver tells about itself and how it takes settings
// (ora_GetInfo, ora_SetOption), its type-information rows, OpTable and option map.
#include <cstring>

#include "driver/stmt_options.h"
#include "drivers/oracle/ora_internal.h"

namespace vtr {
namespace {



// Short names for the null text and null number cells, so that each type row below fits on one
// line.
const char* const N = TI_NULL_TEXT;
constexpr int16_t X = TI_NULL;
// kAllTypes and kByType point into this table by position, counted from 0. A row put in or taken
// out anywhere but at the end shifts those behind it, and both index tables must change with it.
// RAW stands here twice, as type -2 (row 7) and as type -3 (row 8).
const TypeInfoRow kTypeRows[] = {
    {"CHAR", 1, 255, "'", "'", "max length", 1, 1, 3, X, 0, X, "CHAR", X, X},
    {"VARCHAR2", 12, 2000, "'", "'", "max length", 1, 1, 3, X, 0, X, "VARCHAR2", X, X},
    {"LONG", -1, 2147483647, "'", "'", N, 1, 1, 0, X, 0, X, "LONG", X, X},
    {"LONG VARCHAR", -1, 2147483647, "'", "'", N, 1, 1, 0, X, 0, X, "LONG VARCHAR", X, X},
    {"NUMBER", 3, 38, N, N, "precision,scale", 1, 0, 2, 0, 0, X, "NUMBER", -84, 127},
    {"REAL", 8, 15, N, N, N, 1, 0, 2, 0, 0, 0, "REAL", X, X},
    {"FLOAT", 6, 15, N, N, N, 1, 0, 2, 0, 0, X, "FLOAT", X, X},
    {"RAW", -2, 255, "0x", N, "max length", 1, 0, 0, X, 0, X, "RAW", X, X},
    {"RAW", -3, 255, "0x", N, "max length", 1, 0, 0, X, 0, X, "RAW", X, X},
    {"LONG RAW", -4, 2147483647, "0x", N, N, 1, 0, 0, X, 0, X, "LONG RAW", X, X},
    {"DATE", 11, 19, N, N, N, 1, 0, 2, X, 0, X, "DATE", 0, 0},
};
// Row positions, in the order they are sent when type 0 asks for all types: CHAR, VARCHAR2,
// NUMBER, FLOAT, RAW as -3, DATE, LONG VARCHAR, LONG RAW. LONG, REAL and the RAW row with -2 are
// left out here and come only when asked for by type.
constexpr uint16_t kAllTypes[] = {0, 1, 4, 6, 8, 10, 3, 9};
// Pairs of asked type and row position. Several types may share a row: 2 and 3 both lead to row 4
// (NUMBER), 6 and 8 to row 5 (REAL), -3 and -2 to row 7, so the row's own type number can differ
// from the one asked. A type without a pair, such as 4 or 9, gives an empty result, not an error.
constexpr TypeRowAssign kByType[] = {{-4, 9}, {-3, 7}, {-2, 7}, {-1, 2}, {1, 0}, {2, 4},
                                     {3, 4},  {6, 5},  {8, 5},  {11, 10}, {12, 1}};
// Stands ahead of kOraTypeInfo, which is built from it: objects in one source file are initialised
// in the order of their definitions.
const std::array<ColumnDescriptor, kTypeInfoColumns> kTypeColumns = TI_StandardColumns(32, 4);

constexpr OpTableEntry kOpRows[] = {
    {1, 65533, 0x2A31FE}, {-7, 0, 0x2821FE}, {-6, 0, 0x2821FE}, {5, 0, 0x2821FE},
    {4, 0, 0x2821FE},     {7, 0, 0x2821FE},  {8, 0, 0x2821FE},  {-2, 65533, 0x2A3000},
    {11, 0, 0x800},
};

// One text joined by the compiler from adjacent literals. Each piece but the last must end in a
// comma, or its last word would run into the first word of the next piece. "RAW MLSLABEL" is a
// single entry with a blank inside.
constexpr const char kKeywords[] =
    "ACCESS,ADMIN,AFTER,ANALYSE,ARCHIVE,ARCHIVELOG,AUDIT,BACKUP,BECOME,BEFORE,BLOCK,BODY,CACHE,"
    "CANCEL,CHANGE,CHECKPOINT,CLUSTER,COLUMN,COMMENT,COMPILE,COMPRESS,CONTENTS,CONTROLFILE,"
    "CURSOR,CYCLE,DATABASE,DATAFILE,DBA,DISABLE,DISMOUNT,DUMP,EACH,ENABLE,EVENTS,EXCEPTIONS,"
    "EXCLUSIVE,EXPLAIN,EXTENT,EXTERNALLY,FILE,FLUSH,FORCE,FREELIST,FREELISTS,FUNCTION,GROUPS,"
    "IDENTIFIED,INCLUDING,INCREMENT,INFILE,INITIAL,INITRANS,INSTANCE,INT,LAYER,LINK,LISTS,LOCK,"
    "LOGFILE,LONG,MANAGE,MANUAL,MAXDATAFILES,MAXEXTENTS,MAXINSTANCES,MAXLOGFILES,MAXLOGHISTORY,"
    "MAXLOGMEMBERS,MAXTRANS,MAXVALUE,MINEXTENTS,MINUS,MINVALUE,MLSLABEL,MOD,MODE,MODIFY,MODULE,"
    "MOUNT,NEW,NEXTVAL,NOARCHIVELOG,NOAUDIT,NOCACHE,NOCOMPRESS,NOCYCLE,NOMAXVALUE,NOMINVALUE,"
    "NONE,NOORDER,NORESETLOGS,NORMAL,NOSORT,NOWAIT,NUMBER,OFF,OFFLINE,OLD,ONLINE,OTHERS,OUT,OWN,"
    "PACKAGE,PARALLEL,PARTITION,PCTFREE,PCTINCREASE,PCTUSED,PLAN,POSITIVE,PRAGMA,PRIVATE,"
    "PROFILE,QUOTA,RAW,RAW MLSLABEL,READ,REAL,RECOVER,REFERENCING,REM,RENAME,RESETLOGS,"
    "RESOURCE,RESTRICTED,RETURN,REUSE,ROLE,ROLES,ROW,ROWID,ROWLABEL,ROWNUM,SAVEPOINT,SCN,"
    "SEGMENT,SEPARATE,SHARE,SHARED,SNAPSHOT,SORT,SQLERRM,START,STATEMENT,STATEMENT_ID,"
    "STATISTICS,STDDEV,STOP,STORAGE,SUBTYPE,SUCCESSFUL,SWITCH,SYNONYM,SYSDATE,SYSTEM,TABAUTH,"
    "TABLES,TABLESPACE,TASK,TERMINATE,THIS,THREAD,TRACING,TRIGGER,TRIGGERS,TRUNCATE,TYPE,UID,"
    "UNDER,UNLIMITED,UNTIL,UPDATE,USE,VALIDATE,VARCHAR2,WHILE,WRITE";

// An ODBC item: its text or its number (the other form is the empty text or 0).
struct ItemAnswer {
  // The defaults are part of the answer: an item sets at most one of the two members, and the
  // other goes out as it stands here when the caller asks for the wrong form.
  const char* text = "";
  int32_t number = 0;
};

// Fills in the answer for one item and returns false when the number is unknown, which the caller
// turns into ERR_IM001. It doesn't know which form was asked for, so a known item succeeds in
// both.
bool OdbcItem(uint16_t item, const OraConn* conn, ItemAnswer* a) {
  // Read from the driver-wide state, not from the connection. Items 28, 29 and 93 depend on it and
  // must agree with each other: with quoting on they answer 1, a double quote and 3; with it off
  // 4, a blank and 4.
  const bool quoted = ora_State().quotedIdentifiers;
  switch (item) {
    case 0: case 1: a->number = 16; return true;
    case 2: a->text = " "; return true;
    case 6: a->text = "oracle_agent.EXE"; return true;
    case 7: a->text = "1.02.0804"; return true;
    case 8: a->number = 191; return true;
    case 9: case 12: case 22: case 46: case 48: case 75: case 86: a->number = 1; return true;
    case 10: a->text = "02.50.0000"; return true;
    case 11: case 36: case 73: case 90: case 103: case 111: a->text = "N"; return true;
    case 13: a->text = "Oracle 7"; return true;
    case 14: a->text = "\\"; return true;
    case 15: case 23: case 24: case 74: case 88: case 114: a->number = 2; return true;
    // A connection without a database name answers the empty text, so that the text handed on is
    // not a null pointer. Item 47 does the same for the user name.
    case 16: a->text = conn->database != nullptr ? conn->database : ""; return true;
    case 17: a->text = "ORACLE "; return true;
    case 18: a->text = "07.00.0101"; return true;
    case 19: case 20: case 21: case 27: case 37: case 38: case 87: case 113:
      a->text = "Y";
      return true;
    // Follows readOnly, while INFO_OPT_ACCESS_MODE reads and writes accessMode; setting that
    // option later does not change this answer.
    case 25: a->text = conn->readOnly ? "Y" : "N"; return true;
    case 26: case 72: case 98: a->number = 16; return true;
    case 28: a->number = quoted ? 1 : 4; return true;
    case 29: a->text = quoted ? "\"" : " "; return true;
    case 30: case 31: case 32: case 33: case 34: case 35: a->number = 32; return true;
    case 39: a->text = "Owner"; return true;
    case 40: a->text = "Stored Procedure"; return true;
    case 41: a->text = "@"; return true;
    case 43: a->number = 11; return true;
    case 44: case 96: a->number = 3; return true;
    case 45: a->text = "Table"; return true;
    case 47: a->text = conn->userName != nullptr ? conn->userName : ""; return true;
    case 49: a->number = 16646113; return true;
    case 50: a->number = 425983; return true;
    case 51: a->number = 5; return true;
    case 52: a->number = 106495; return true;
    case 53: case 58: case 59: case 60: case 61: case 62: case 63: case 64: case 65: case 68:
      a->number = 25599;
      return true;
    case 56: case 70: a->number = 254975; return true;
    case 57: a->number = 769; return true;
    case 66: case 67: a->number = 257; return true;
    case 77: a->text = "02.50"; return true;
    case 79: case 91: case 95: a->number = 31; return true;
    case 81: a->number = 15; return true;
    case 82: a->number = 74; return true;
    case 89: a->text = kKeywords; return true;
    case 93: a->number = quoted ? 3 : 4; return true;
    case 94: a->text = "$#"; return true;
    case 102: a->number = 2000; return true;
    case 107: a->number = 30; return true;
    case 65003: a->number = 59; return true;
    default:
      // Numbers below 115 that have no case are still known items: 42 succeeds with the empty text
      // or 0, while 115 and 200 are refused. 65003 lies far above the bound and is known only
      // through its own case.
      return item < 115;  // the empty text or 0
  }
}

ErrorCode AnswerInt(void* buffer, uint16_t length, uint16_t* outLength, int32_t value) {
  return SKL_AnswerInt(buffer, length, outLength, value);
}

// A text that doesn't fit is cut and the reason is posted to list: with a length of 100 the
// keyword list comes back as its first 99 characters, with ERR_S1004 as the code.
ErrorCode AnswerText(void* buffer, uint16_t length, uint16_t* outLength, const char* text,
                     ErrorList* list) {
  return SKL_AnswerText(buffer, length, outLength, text, list);
}

// The class in the id chooses between fixed driver attributes, the two connection options and the
// ODBC items. What none of them knows ends in ERR_IM001, and no message is posted for it.
ErrorCode ConnInfo(OraConn* conn, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  uint32_t cls = INFO_Class(id);
  if (cls == INFO_CLASS_AGENT) {
    int32_t value = 0;
    switch (id) {
      case INFO_ATTR_DRIVER: value = 0x2A39FF; break;
      case INFO_ATTR_BIND_REQUIRED: value = 0; break;
      case INFO_ATTR_MORE_RESULTS: value = 1; break;
      // This question also changes the connection: asking it switches zeroTerminatedText on, and
      // nothing here switches it off again.
      case INFO_ATTR_WIDEN_CHAR_PARAMS:
        value = 1;
        conn->zeroTerminatedText = 1;
        break;
      case INFO_ATTR_SCROLLABLE: value = 1; break;
      default: return ERR_IM001;
    }
    return AnswerInt(buffer, length, outLength, value);
  }
  if (cls == INFO_CLASS_OPTION) {
    if (id == INFO_OPT_AUTOCOMMIT) return AnswerInt(buffer, length, outLength, conn->autocommit);
    if (id == INFO_OPT_ACCESS_MODE)
      return AnswerInt(buffer, length, outLength, conn->accessMode ? 1 : 0);
    return ERR_IM001;
  }
  if (cls == INFO_CLASS_ODBC) {
    ItemAnswer a;
    if (!OdbcItem(static_cast<uint16_t>(INFO_Item(id)), conn, &a)) return ERR_IM001;
    // The kind in the id, not the item, decides which form is sent. Item 6 is a text, so asked for
    // as a number it succeeds with 0. A kind that is neither text nor number falls through to
    // ERR_IM001.
    if (INFO_Kind(id) == INFO_KIND_TEXT) return AnswerText(buffer, length, outLength, a.text, &conn->messages);
    if (INFO_Kind(id) == INFO_KIND_INT) return AnswerInt(buffer, length, outLength, a.number);
  }
  return ERR_IM001;
}

ErrorCode StmtInfo(OraCursor* c, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  // Compared by its whole id ahead of the class check, so the row count is answered whatever class
  // its id carries.
  if (id == INFO_ROW_COUNT)
    return AnswerInt(buffer, length, outLength, static_cast<int32_t>(c->rowsLastFetch));
  if (INFO_Class(id) != INFO_CLASS_OPTION) return ERR_IM001;
  int32_t v = 0;
  switch (INFO_Item(id)) {
    // Reports the limit in effect, not the value that was set: with an agent limit of 20, a cursor
    // set to 50 or to 0 reads back 20, and one set to 10 reads back 10.
    case kOptMaxRows: v = static_cast<int32_t>(OPT_RowLimit(ora_Settings().maxRows, c->maxRows)); break;
    case kOptNoScan: v = c->noScan; break;
    case kOptMaxLength: v = static_cast<int32_t>(c->maxLength); break;
    default:
      // Options not kept in the cursor itself are looked up in the scroll options; a false return
      // means that they don't know the number either.
      if (!SKL_GetScrollOption(c->prefix.scroll, INFO_Item(id), &v)) return ERR_IM001;
      break;
  }
  return AnswerInt(buffer, length, outLength, v);
}

// Stores one statement option, or refuses it with ERR_S1C00 and a message on the cursor. ERR_01S02
// is a warning: the option was taken, but another value than the asked one is in force.
ErrorCode SetStmtOption(OraCursor* c, InfoId id, int32_t v) {
  ErrorList* list = &c->prefix.messages;
  ScrollOptions& s = c->prefix.scroll;
  if (INFO_Class(id) != INFO_CLASS_OPTION) return ora_Post(list, ERR_S1C00);
  uint32_t option = INFO_Item(id);
  switch (option) {
    case kOptMaxRows: {
      c->maxRows = v < 0 ? 0 : static_cast<uint32_t>(v);
      int32_t agent = ora_Settings().maxRows;
      // The asked value stays stored, and the agent's ceiling is applied when the limit is worked
      // out in StmtInfo. The caller is warned when the two differ: under a ceiling of 20, asking
      // for 50 or for 0 (no limit) gives ERR_01S02, asking for 10 gives success. An agent value of
      // 0 sets no ceiling.
      if (agent > 0 && (v == 0 || v > agent)) return ora_Post(list, ERR_01S02);
      return ERR_SUCCESS;
    }
    case kOptNoScan: c->noScan = v != 0; return ERR_SUCCESS;
    // Negative lengths are stored as 0; the cast alone would turn -1 into 4294967295.
    case kOptMaxLength: c->maxLength = v < 0 ? 0 : static_cast<uint32_t>(v); return ERR_SUCCESS;
    default: {
      // Tells an unknown option apart from a known one whose value was refused or replaced. The
      // code in rc counts only when this has become true.
      bool handled = false;
      ErrorCode rc = SKL_SetScrollOption(s, kOptStandardMap, option, v, kMaxRowsetSize, list, &handled);
      return handled ? rc : ora_Post(list, ERR_S1C00);
    }
  }
}

}  // namespace

const TypeInfoTable kOraTypeInfo{kTypeRows, kAllTypes, kByType, kTypeColumns};
const std::span<const OpTableEntry> kOraOpTable(kOpRows);
// The same map that SetStmtOption hands to SKL_SetScrollOption, so both places work from one set
// of substitutes. Like kOraOpTable this is a view without a copy, and the array behind it must
// live as long as the program.
const std::span<const OptionValueMap> kOraOptionMap(kOptStandardMap);

// The level in the id says what kind of handle h has to be, and the handle is looked up as that
// kind before the item is examined. A handle of another kind therefore gives ERR_S1009 even for a
// known item.
ErrorCode ora_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      // The environment has no items of its own; the lookup only serves to tell a bad handle from
      // an unknown item.
      return SKL_EnvRecord(ora_Traits(), h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      OraConn* conn = ora_LookupConn(h);
      if (conn == nullptr) return ERR_S1009;
      return ConnInfo(conn, id, buffer, length, outLength);
    }
    case INFO_LEVEL_STMT: {
      OraCursor* c = ora_LookupCursor(h);
      if (c == nullptr) return ERR_S1009;
      return StmtInfo(c, id, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

// Takes the id apart as ora_GetInfo does, but value points to the new setting, and at connection
// and statement level a null pointer is refused with ERR_S1009. An option that can't be set there
// answers ERR_S1C00 with a message on the handle, where a question would get ERR_IM001.
ErrorCode ora_SetOption(Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(ora_Traits(), h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      OraConn* conn = ora_LookupConn(h);
      if (conn == nullptr || value == nullptr) return ERR_S1009;
      // Connection options are integers here; another kind is turned away before value is read as
      // one.
      if (INFO_Kind(id) != INFO_KIND_INT) return ora_Post(&conn->messages, ERR_S1C00);
      int32_t v = INFO_GetInt(value);
      if (id == INFO_OPT_AUTOCOMMIT) {
        // Cleared first so that a number found after a failure belongs to this call and not to an
        // earlier one.
        conn->lda.rc = 0;
        if ((v != 0 ? ocon(&conn->lda) : ocof(&conn->lda)) != 0) {
          // Taken out once, so that the posted message and the returned code speak of the same
          // error. Numbers without a mapping of their own, such as 3113, return ERR_S1000; 1476
          // returns ERR_22012.
          int32_t number = conn->lda.rc;
          ora_PostError(&conn->messages, &conn->lda, number);
          return ora_MapError(number, ERR_S1000);
        }
        // Changed only after the server has agreed. After a failed call the flag still holds the
        // old mode, and that is what INFO_OPT_AUTOCOMMIT goes on reporting.
        conn->autocommit = v != 0;
        return ERR_SUCCESS;
      }
      if (id == INFO_OPT_ACCESS_MODE) {
        // Only remembered on the connection; unlike autocommit, no call to the server is made
        // here.
        conn->accessMode = v != 0;
        return ERR_SUCCESS;
      }
      return ora_Post(&conn->messages, ERR_S1C00);
    }
    case INFO_LEVEL_STMT: {
      OraCursor* c = ora_LookupCursor(h);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      return SetStmtOption(c, id, INFO_GetInt(value));
    }
    default:
      return ERR_IM001;
  }
}

}  // namespace vtr
