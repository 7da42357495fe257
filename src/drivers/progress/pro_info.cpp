// pro_info.cpp - what the Progress driver tells about itself and the data source
// (pro_GetInfo), the options it takes (pro_SetOption), its type-information rows, OpTable and
// option map. A text item cut to the caller's buffer answers 19 ("S1004").
#include <cstring>

#include "driver/stmt_options.h"
#include "drivers/progress/pro_internal.h"

namespace vtr {
namespace {

// Answers information requests and stores options by taking a level from the id (environment,
// connection or statement), looking up the handle's record at that level, and then choosing by
// class and item. Options set through pro_SetOption land in the connection or cursor record, where
// pro_GetInfo reads them back. Most ODBC items are constants; a few come from the connection. An
// unknown handle gives S1009, an item without an answer IM001, and an option that cannot be set
// S1C00. The constant tables are published by the definitions after the unnamed namespace.
const char* const N = TI_NULL_TEXT;
constexpr int16_t X = TI_NULL;
// The index lists below refer to these rows by position, so inserting or moving a row means
// renumbering both of them. The second value is the SQL type code; a name may appear under several
// codes, as SMALLINT does for -6 and 5.
const TypeInfoRow kTypeRows[] = {
    {"CHARACTER", 1, 255, "'", "'", "maxlength", 1, 1, 2, X, 0, X, "CHAR", X, X},
    {"CHARACTER", 12, 255, "'", "'", "maxlength", 1, 1, 2, X, 0, X, "CHARACTER", X, X},
    {"LOGICAL", -7, 1, N, N, N, 1, 0, 2, 1, 0, 0, "LOGICAL", 0, 0},
    {"SMALLINT", -6, 3, N, N, N, 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0},
    {"SMALLINT", 5, 5, N, N, N, 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0},
    {"INTEGER", 4, 10, N, N, N, 1, 0, 2, 0, 0, 0, "INTEGER", 0, 0},
    {"DECIMAL", 7, 7, N, N, N, 1, 0, 2, 0, 0, 0, "DECIMAL", 0, 0},
    {"DECIMAL", 8, 15, N, N, "precision,scale", 1, 0, 2, 0, 0, 0, "DECIMAL", 0, 10},
    {"FLOAT", 6, 15, N, N, N, 1, 0, 2, 0, 0, 0, "FLOAT", 0, 0},
    {"DATE", 9, 10, N, N, N, 1, 0, 2, 0, 0, 0, "DATE", X, X},
};
// Holds one index for each of the ten rows; a row added above stays out of this list until its
// index is added too.
constexpr uint16_t kAllTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
// Pairs of SQL type and row index, in ascending type order: {4, 5} sends type 4 to row 5, INTEGER,
// and {12, 1} sends type 12 to row 1, the second CHARACTER row.
constexpr TypeRowAssign kByType[] = {{-7, 2}, {-6, 3}, {1, 0}, {4, 5}, {5, 4},
                                     {6, 8},  {7, 6},  {8, 7}, {9, 9}, {12, 1}};
const std::array<ColumnDescriptor, kTypeInfoColumns> kTypeColumns = TI_StandardColumns(16, 2);

constexpr OpTableEntry kOpRows[] = {
    {1, 256, 0x2000}, {-7, 0, 0x1}, {5, 0, 0x18C}, {4, 0, 0x18C},
    {7, 0, 0x18C},    {8, 0, 0x18C}, {9, 0, 0xA0000},
};

// An answer that no case fills in keeps these defaults, which read as an empty text or as 0
// depending on the kind requested.
struct ItemAnswer {
  // Borrowed, not owned: it points at a literal or into a string of the connection, so it must be
  // used before that string changes.
  const char* text = "";
  int32_t number = 0;
  bool isText = false;
};

// Fills the answer for one ODBC item number and returns whether the item is accepted. The two
// lambdas return true so that a case can store its value and leave in one statement.
bool OdbcItem(uint16_t item, const ProConn* conn, ItemAnswer* a) {
  auto text = [&](const char* t) {
    a->text = t;
    a->isText = true;
    return true;
  };
  auto number = [&](int32_t n) {
    a->number = n;
    return true;
  };
  switch (item) {
    case 0: case 1: return number(16);
    case 2: case 29: return text(" ");
    case 6: return text("VTRODBC.DLL");
    case 7: return text("01.01.0808");
    case 8: return number(191);
    case 10: return text("02.50.0000");
    case 13: return text("PROGRESS 8");
    case 14: return text("\\");
    case 16: return text(conn->logical.c_str());
    case 17: return text("PROGRESS");
    case 18: return text("08.01.0000");
    // Follows readOnly, not accessMode, so setting the access mode option does not alter this
    // answer.
    case 25: return text(conn->readOnly ? "Y" : "N");
    case 19: case 27: case 36: case 38: case 103: case 111: return text("Y");
    case 11: case 20: case 21: case 37: case 73: case 87: case 90: case 113: return text("N");
    case 9: case 12: case 15: case 23: case 24: case 26: case 46: case 48: case 72: case 74:
    case 75: case 81: case 91: case 92: case 114:
      return number(1);
    case 28: case 85: case 93: case 95: return number(4);
    case 30: case 31: case 32: case 33: case 34: case 35: case 107: return number(32);
    case 39: return text("Owner");
    case 40: return text("Stored Procedure");
    case 41: return text(".");
    case 43: return number(11);
    case 44: case 51: case 86: case 88: case 96: return number(3);
    case 45: return text("Table");
    case 47: return text(conn->user.c_str());
    case 49: return number(216321);  // not ROUND, TRUNCATE: the map has no row for them
    case 50: return number(97500);
    case 52: return number(302);
    case 77: return text("02.01");
    case 79: return number(31);
    case 82: return number(74);
    case 98: return number(10);
    // An item up to 114 without a case is still accepted and keeps the default answer: item 3
    // gives 0 or an empty text. From 115 on the caller returns IM001.
    default: return item <= 114;
  }
}

ErrorCode ConnInfo(ProConn* conn, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  switch (INFO_Class(id)) {
    case INFO_CLASS_AGENT: {
      int32_t value = 0;
      switch (id) {
        case INFO_ATTR_DRIVER: value = 2767359; break;
        case INFO_ATTR_BIND_REQUIRED: case INFO_ATTR_MORE_RESULTS:
        case INFO_ATTR_WIDEN_CHAR_PARAMS: value = 0; break;
        case INFO_ATTR_SCROLLABLE: value = 1; break;
        default: return ERR_IM001;
      }
      return SKL_AnswerInt(buffer, length, outLength, value);
    }
    case INFO_CLASS_OPTION:
      if (id == INFO_OPT_AUTOCOMMIT) return SKL_AnswerInt(buffer, length, outLength, conn->autocommit);
      if (id == INFO_OPT_ACCESS_MODE)
        return SKL_AnswerInt(buffer, length, outLength, conn->accessMode ? 1 : 0);
      return ERR_IM001;
    case INFO_CLASS_ODBC: {
      ItemAnswer a;
      // The item is checked before the kind, so an unknown item is refused whichever form is
      // requested.
      if (!OdbcItem(static_cast<uint16_t>(INFO_Item(id)), conn, &a)) return ERR_IM001;
      // The kind in the id, not the item, selects the form returned. Item 17 requested as an
      // integer gives 0, and item 8 requested as text gives an empty string.
      if (INFO_Kind(id) == INFO_KIND_TEXT)
        return SKL_AnswerText(buffer, length, outLength, a.isText ? a.text : "", &conn->messages);
      if (INFO_Kind(id) == INFO_KIND_INT) return SKL_AnswerInt(buffer, length, outLength, a.number);
      return ERR_IM001;
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode StmtInfo(ProCursor* c, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  // Matched on the full id ahead of the class test, so the row count does not depend on being in
  // the option class.
  if (id == INFO_ROW_COUNT)
    return SKL_AnswerInt(buffer, length, outLength, static_cast<int32_t>(c->rowCount));
  if (INFO_Class(id) != INFO_CLASS_OPTION) return ERR_IM001;
  int32_t v = 0;
  switch (INFO_Item(id)) {
    // Combines the agent's setting with the cursor's own limit, so the value read back can differ
    // from the one that was set.
    case kOptMaxRows: v = static_cast<int32_t>(OPT_RowLimit(pro_Settings().maxRows, c->maxRows)); break;
    case kOptNoScan: v = c->noScan; break;
    case kOptMaxLength: v = static_cast<int32_t>(c->maxLength); break;
    default:
      // Whatever is not handled above is tried as a scroll option, kept in the cursor prefix;
      // false means it is not one of those either.
      if (!SKL_GetScrollOption(c->prefix.scroll, INFO_Item(id), &v)) return ERR_IM001;
  }
  return SKL_AnswerInt(buffer, length, outLength, v);
}

ErrorCode SetStmtOption(ProCursor* c, InfoId id, int32_t v) {
  ErrorList* list = &c->prefix.messages;
  if (INFO_Class(id) != INFO_CLASS_OPTION) return pro_Post(list, ERR_S1C00);
  uint32_t option = INFO_Item(id);
  switch (option) {
    case kOptMaxRows: {
      // The requested value is stored before the agent's limit is looked at, so it is kept even
      // when the warning follows.
      c->maxRows = v < 0 ? 0 : static_cast<uint32_t>(v);
      int32_t agent = pro_Settings().maxRows;
      // Zero or less asks for unlimited rows, which also exceeds an agent limit. With a limit of
      // 100, both 500 and 0 give 01S02, while 50 succeeds.
      if (agent > 0 && (v <= 0 || v > agent)) return pro_Post(list, ERR_01S02);
      return ERR_SUCCESS;
    }
    case kOptNoScan: c->noScan = v != 0; return ERR_SUCCESS;
    case kOptMaxLength: c->maxLength = v < 0 ? 0 : static_cast<uint32_t>(v); return ERR_SUCCESS;
    default: {
      // Tells an option the shared routine does not know from one it knows but rejects; rc counts
      // only when this is set.
      bool handled = false;
      ErrorCode rc = SKL_SetScrollOption(c->prefix.scroll, kOptStandardMap, option, v,
                                         kProMaxRowsetSize, list, &handled);
      return handled ? rc : pro_Post(list, ERR_S1C00);
    }
  }
}

}  // namespace

// The extern declarations in pro_internal.h give these constants external linkage; without them a
// const at namespace scope would be local to this source.
const TypeInfoTable kProTypeInfo{kTypeRows, kAllTypes, kByType, kTypeColumns};
const std::span<const OpTableEntry> kProOpTable(kOpRows);
const std::span<const OptionValueMap> kProOptionMap(kOptStandardMap);

// The level in the id decides which kind of handle h has to be.
ErrorCode pro_GetInfo(Handle h, InfoId id, void* buffer, uint16_t length, uint16_t* outLength) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      // No item is answered at this level; the lookup only separates a valid environment from a
      // bad handle.
      return SKL_EnvRecord(pro_Traits(), h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      ProConn* conn = pro_LookupConn(h);
      if (conn == nullptr) return ERR_S1009;
      return ConnInfo(conn, id, buffer, length, outLength);
    }
    case INFO_LEVEL_STMT: {
      ProCursor* c = pro_LookupCursor(h);
      if (c == nullptr) return ERR_S1009;
      return StmtInfo(c, id, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode pro_SetOption(Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(pro_Traits(), h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      ProConn* conn = pro_LookupConn(h);
      // Returned without posting a message, since an unknown handle has no record whose list could
      // take one.
      if (conn == nullptr || value == nullptr) return ERR_S1009;
      // Read before the option is identified, so value must point to an integer even for an option
      // that is then refused.
      int32_t v = INFO_GetInt(value);
      if (id == INFO_OPT_AUTOCOMMIT) {
        // Only the flag changes here; no commit is made at this point.
        conn->autocommit = v != 0;
        return ERR_SUCCESS;
      }
      if (id == INFO_OPT_ACCESS_MODE) {
        conn->accessMode = v != 0;
        return ERR_SUCCESS;
      }
      return pro_Post(&conn->messages, ERR_S1C00);
    }
    case INFO_LEVEL_STMT: {
      ProCursor* c = pro_LookupCursor(h);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      return SetStmtOption(c, id, INFO_GetInt(value));
    }
    default:
      return ERR_IM001;
  }
}

}  // namespace vtr
