// ing_info.cpp - what the OpenIngres driver answers about itself: information items,
// connection and statement options, the type-information rows, the conversion table and the
// option value map. Texts are copied bounded by the caller's buffer: a text that does not fit
// is cut and answers 19 ("S1004", 01004 at the client).
#include <array>
#include <cstring>

#include "driver/stmt_options.h"
#include "drivers/ingres/ing_internal.h"
#include "util/strutil.h"

namespace vtr {
namespace {

// Answers questions about the driver and stores option changes, next to constant tables that
// describe types and conversions. An id is split into level, class, item and kind; the level
// decides which handle is looked up, and a failed lookup ends the call with S1009 before anything
// is read or stored. Answers mix fields of the connection or cursor with session state from
// ing_State(), which the connections share. The type tables refer to one another by row position,
// so their order matters as much as their contents.
constexpr OpTableEntry kOpRows[] = {
    {1, 32767, 0x2A31EC}, {5, 0, 0x2821EC}, {4, 0, 0x2821EC},  {7, 0, 0x2821EC},
    {8, 0, 0x2821EC},     {9, 0, 0x282200}, {-2, 65533, 0x2A3000}, {11, 0, 0x282800},
};

const char* const kQ = "'";
// Opens a binary literal; the rows that use it close with the plain quote kQ, as in X'0A'.
const char* const kX = "X'";
constexpr int16_t N = TI_NULL;
// A row is known by its zero-based position, which kAllTypes and kByType use. Inserting or moving
// a row means renumbering both; appending at the end leaves existing numbers valid. Cells without
// a value hold TI_NULL_TEXT for text and N for numbers.
const TypeInfoRow kTypeRows[] = {
    {"C", 1, 2000, kQ, kQ, "maxlength", 1, 1, 3, N, 0, 0, TI_NULL_TEXT, N, N},
    {"TEXT", 12, 2000, kQ, kQ, "maxlength", 1, 1, 3, N, 0, 0, TI_NULL_TEXT, N, N},
    {"CHAR", 1, 2000, kQ, kQ, "maxlength", 1, 1, 3, N, 0, 0, TI_NULL_TEXT, N, N},
    {"VARCHAR", 12, 2000, kQ, kQ, "maxlength", 1, 1, 3, N, 0, 0, TI_NULL_TEXT, N, N},
    {"INTEGER1", -6, 3, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, 0, 0},
    {"SMALLINT", 5, 5, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, 0, 0},
    {"INTEGER", 4, 10, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, 0, 0},
    {"FLOAT", 6, 15, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, 0, 0},
    {"FLOAT", 8, 15, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, 0, 10},
    {"FLOAT4", 7, 7, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, 0, 0},
    {"MONEY", 8, 16, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 1, 0, TI_NULL_TEXT, 0, 2},
    {"DATE", 11, 20, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, N, N},
    {"DECIMAL", 3, 31, TI_NULL_TEXT, TI_NULL_TEXT, "precision, scale", 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, 0, 0},
    {"LONG VARCHAR", -1, 2147483647, kQ, kQ, "maxlength", 1, 1, 0, 0, 0, 0, TI_NULL_TEXT, N, N},
    {"BYTE VARYING", -3, 2000, kX, kQ, "maxlength", 1, 1, 0, 0, 0, 0, TI_NULL_TEXT, N, N},
    {"LONG BYTE", -4, 2147483647, kX, kQ, "maxlength", 1, 1, 0, 0, 0, 0, TI_NULL_TEXT, N, N},
    {"DATE", 9, 10, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 3, 0, 0, 0, TI_NULL_TEXT, N, N},
    {"DATE", 10, 8, TI_NULL_TEXT, TI_NULL_TEXT, TI_NULL_TEXT, 1, 0, 2, 0, 0, 0, TI_NULL_TEXT, N, N},
};
// Rows 16 and 17, the DATE rows with codes 9 and 10, are left out here and are reached through
// kByType. The DATE row in this list is row 11, with code 11.
constexpr uint16_t kAllTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Pairs an ODBC type code with a row position in kTypeRows. It settles which row wins when several
// share a code: code 1 gives row 2, CHAR, not row 0, C, and code 12 gives row 3, VARCHAR, not
// TEXT. A code without a row of its own borrows one: -7 takes INTEGER1 and -5 takes the FLOAT row
// at 7.
constexpr TypeRowAssign kByType[] = {
    {-7, 4}, {-6, 4}, {-5, 7}, {-4, 15}, {-3, 14}, {-1, 13}, {1, 2}, {2, 12}, {3, 12},
    {4, 6},  {5, 5},  {6, 7},  {7, 9},   {8, 8},   {9, 16},  {10, 17}, {11, 11}, {12, 3},
};

std::array<ColumnDescriptor, kTypeInfoColumns> TypeColumns() {
  auto c = TI_StandardColumns(32, 2);
  RS_SetColumnName(&c[13], "MINIMUN_SCALE");
  c[12].precision = c[12].displaySize = c[12].storageWidth = 16;
  // The native type follows from the storage type, so it needs no list of its own: strings become
  // ING_CHAR and everything else ING_INT.
  for (auto& d : c) d.nativeType = d.storageType == CT_CSTRING ? ING_CHAR : ING_INT;
  return c;
}
// Filled during static initialization, so it has to stay above kIngTypeInfo, which is built from
// it; within one source file such objects are initialized in order of definition.
const std::array<ColumnDescriptor, kTypeInfoColumns> kTypeColumns = TypeColumns();

constexpr char kSpecialChars[] = "&*@:,#$\"=/<>()-%.+?;' _|";

// An ODBC item as a text (kind text) or a number; false: not answered (IM001).
bool Item(uint16_t item, const IngConn* conn, const char** text, int32_t* number) {
  // Both outputs get a default first, so an item asked for in the other kind still gives a defined
  // value: item 8 as text is empty, and item 47 as a number is 0.
  const IngState& s = ing_State();
  *text = "";
  *number = 0;
  switch (item) {
    case 2: *text = " "; return true;
    case 6: *text = "VTRODBC.DLL"; return true;
    case 7: *text = "01.01.0101"; return true;
    case 10: *text = "02.50.0000"; return true;
    case 13: *text = "OpenIngres 6"; return true;
    case 14: *text = "\\"; return true;
    case 17: *text = "OPENINGRES"; return true;
    case 18: *text = "06.05.0101"; return true;
    case 29: *text = "\""; return true;
    case 39: *text = "Owner"; return true;
    case 40: *text = "Stored Procedure"; return true;
    case 41: *text = "."; return true;
    case 45: *text = "Table"; return true;
    // Points into the session state rather than at a constant, so the text has to be copied before
    // the user name changes; ing_GetInfo hands it on at once.
    case 47: *text = s.userName.c_str(); return true;
    case 77: *text = "02.50"; return true;
    case 94: *text = kSpecialChars; return true;
    case 21: case 27: case 36: case 38: case 87: case 90: case 111: case 113: *text = "Y"; return true;
    case 11: case 19: case 20: case 37: case 73: case 103: *text = "N"; return true;
    // Reads through conn, so the caller must have checked it for null.
    case 25: *text = conn->readOnly ? "Y" : "N"; return true;
    case 0: case 1: case 97: case 98: case 99: *number = 16; return true;
    case 8: *number = 191; return true;
    case 9: case 12: case 23: case 24: case 48: case 74: case 75: case 85: *number = 1; return true;
    case 15: case 88: *number = 2; return true;
    // Depends on whether the session has a database open, as item 46 does, so the answer can
    // change between two calls.
    case 26: case 72: *number = s.dbOpen ? 2 : 1; return true;
    case 28: case 93: *number = 4; return true;
    case 30: case 31: case 32: case 33: case 34: case 35: *number = 24; return true;
    case 43: *number = 11; return true;
    case 44: case 96: *number = 3; return true;
    case 46: *number = s.dbOpen ? 1 : 0; return true;
    case 49: *number = 93513; return true;  // without TAN: the escape map has no row for it
    case 50: *number = 4721; return true;
    case 51: *number = 7; return true;
    case 52: *number = 8167; return true;
    case 53: case 55: case 58: case 59: case 60: case 61: case 64: case 65: case 68: *number = 29689; return true;
    case 56: case 62: case 70: *number = 193529; return true;
    case 57: case 67: *number = 164609; return true;
    case 79: case 91: case 95: *number = 31; return true;
    case 81: case 106: *number = 15; return true;
    case 82: *number = 74; return true;
    case 100: case 101: *number = 127; return true;
    case 104: case 108: case 112: *number = 2000; return true;
    case 107: *number = 18; return true;
    // Needs its own case because it lies above the limit tested in the default branch.
    case 65003: *number = 127; return true;
    // Unlisted items up to 114 count as answered, with the empty text and zero set at the top;
    // higher ones are refused. Item 22 therefore succeeds with an empty value, while 115 becomes
    // IM001.
    default: return item <= 114;
  }
}

}  // namespace

const TypeInfoTable kIngTypeInfo{kTypeRows, kAllTypes, kByType, kTypeColumns};
const std::span<const OpTableEntry> kIngOpTable(kOpRows);
const std::span<const OptionValueMap> kIngOptionMap(kOptStandardMap);

// Looks up the handle for the id's level, then narrows by class and item. Refusals are returned as
// bare codes without a message being posted, unlike in ing_SetOption. A valid environment handle
// still gets IM001, since no item is answered at that level.
ErrorCode ing_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(ing_Traits(), h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      IngConn* conn = ing_LookupConn(h);
      if (conn == nullptr) return ERR_S1009;
      switch (INFO_Class(id)) {
        case INFO_CLASS_AGENT:
          if (id == INFO_ATTR_DRIVER) return SKL_AnswerInt(buffer, length, outLength, 196076);
          if (id == INFO_ATTR_BIND_REQUIRED || id == INFO_ATTR_MORE_RESULTS || id == INFO_ATTR_SCROLLABLE) {
            return SKL_AnswerInt(buffer, length, outLength, 1);
          }
          // The count belongs to the shared session, so it also covers transactions ended through
          // other connections.
          if (id == INFO_ATTR_TRANSACTION_ENDS) {
            return SKL_AnswerInt(buffer, length, outLength,
                                 static_cast<int32_t>(ing_State().transactionEnds));
          }
          return ERR_IM001;
        case INFO_CLASS_OPTION:
          if (id == INFO_OPT_AUTOCOMMIT) return SKL_AnswerInt(buffer, length, outLength, conn->autocommit ? 1 : 0);
          if (id == INFO_OPT_ACCESS_MODE) return SKL_AnswerInt(buffer, length, outLength, conn->accessMode ? 1 : 0);
          return ERR_IM001;
        case INFO_CLASS_ODBC: {
          const char* text = nullptr;
          int32_t number = 0;
          if (!Item(static_cast<uint16_t>(INFO_Item(id)), conn, &text, &number)) return ERR_IM001;
          // The kind encoded in the id, not the item, decides which of the two outputs is sent.
          if (INFO_Kind(id) == INFO_KIND_INT) return SKL_AnswerInt(buffer, length, outLength, number);
          return SKL_AnswerText(buffer, length, outLength, text, &conn->messages);
        }
        default: return ERR_IM001;
      }
    }
    case INFO_LEVEL_STMT: {
      IngCursor* c = ing_LookupCursor(h);
      if (c == nullptr) return ERR_S1009;
      // Matched on the whole id ahead of the class test below, which turns away anything that is
      // not an option. Queries report totalRows and other statements rowCount.
      if (id == INFO_ROW_COUNT) {
        bool query = c->prefix.text.kind == STMT_QUERY;
        return SKL_AnswerInt(buffer, length, outLength, static_cast<int32_t>(query ? c->totalRows : c->rowCount));
      }
      if (INFO_Class(id) != INFO_CLASS_OPTION) return ERR_IM001;
      int32_t v = 0;
      switch (INFO_Item(id)) {
        // Combines the session's limit with the statement's own, so the answer may differ from the
        // value last set.
        case kOptMaxRows: v = static_cast<int32_t>(OPT_RowLimit(ing_State().settings.maxRows, c->maxRows)); break;
        case kOptNoScan: v = c->noScan; break;
        case kOptMaxLength: v = static_cast<int32_t>(c->maxLength); break;
        default:
          // Items not handled above are offered to the shared scroll options; false means the item
          // is unknown there too.
          if (!SKL_GetScrollOption(c->prefix.scroll, INFO_Item(id), &v)) return ERR_IM001;
      }
      return SKL_AnswerInt(buffer, length, outLength, v);
    }
    default: return ERR_IM001;
  }
}

// Takes the same path as ing_GetInfo, but the value must not be null for a connection or
// statement. Options that are not supported there are posted to the handle's message list as
// S1C00.
ErrorCode ing_SetOption(Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(ing_Traits(), h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      IngConn* conn = ing_LookupConn(h);
      if (conn == nullptr || value == nullptr) return ERR_S1009;
      int32_t v = INFO_GetInt(value);
      if (id == INFO_OPT_AUTOCOMMIT) {
        // Autocommit turned on ends the connection's own open work. The connections share
        // one session and its transaction, and its end closes every open result: while
        // another connection is in manual commit, its work and results stay (they used to
        // be committed and closed by a joining connection's explicit autocommit-on), for
        // their owners' commit or rollback, or for the next autocommitted change.
        const bool turnsOn = v != 0 && conn->autocommit == 0;
        ErrorCode rc = ERR_SUCCESS;
        // Switching off calls ing_Txn with 2 even if autocommit was already off. Switching on
        // calls it with 1 only on a real change and when no other connection is in manual commit;
        // otherwise just the flag changes. The flag keeps its old value until the call returns.
        if (v == 0 || (turnsOn && !ing_OtherInManualCommit(conn)))
          rc = ing_Txn(v != 0 ? 1 : 2, &conn->messages);
        conn->autocommit = v != 0;
        return rc;
      }
      if (id == INFO_OPT_ACCESS_MODE) {
        // Kept apart from readOnly, which is what information item 25 reports.
        conn->accessMode = v != 0;
        return ERR_SUCCESS;
      }
      return ing_Post(&conn->messages, ERR_S1C00);
    }
    case INFO_LEVEL_STMT: {
      IngCursor* c = ing_LookupCursor(h);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      int32_t v = INFO_GetInt(value);
      ErrorList* list = &c->prefix.messages;
      if (INFO_Class(id) != INFO_CLASS_OPTION) return ing_Post(list, ERR_S1C00);
      switch (INFO_Item(id)) {
        case kOptMaxRows: {
          c->maxRows = v < 0 ? 0 : static_cast<uint32_t>(v);
          int32_t agent = ing_State().settings.maxRows;
          // The requested limit is stored even when the session's is stricter, and 01S02 tells the
          // client so. With a session limit of 100, asking for 500 or for 0 (no limit) gives
          // 01S02, while 50 succeeds quietly. A session limit of 0 or less never warns.
          return agent > 0 && (v == 0 || v > agent) ? ing_Post(list, ERR_01S02) : ERR_SUCCESS;
        }
        case kOptNoScan: c->noScan = v != 0; return ERR_SUCCESS;
        // Negative values become 0 before the cast; otherwise -1 would turn into 4294967295.
        case kOptMaxLength: c->maxLength = v < 0 ? 0 : static_cast<uint32_t>(v); return ERR_SUCCESS;
        default: {
          bool handled = false;
          ErrorCode rc = SKL_SetScrollOption(c->prefix.scroll, kOptStandardMap, INFO_Item(id), v,
                                             kIngMaxRowset, list, &handled);
          // The return code counts only if the shared scroll code recognized the item; handled
          // tells an unknown option apart from a known one that failed.
          return handled ? rc : ing_Post(list, ERR_S1C00);
        }
      }
    }
    default: return ERR_IM001;
  }
}

}  // namespace vtr
