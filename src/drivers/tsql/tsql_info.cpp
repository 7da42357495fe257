// tsql_info.cpp - the information items, and statement options the
// Transact-SQL drivers share (see tsql_info.h).
#include "drivers/tsql/tsql_info.h"

#include "driver/rowset.h"
#include "driver/skeleton.h"
#include "driver/stmt_options.h"
#include "drivers/tsql/tsql_driver.h"
#include "util/alloc.h"
#include "util/env.h"

namespace vtr {

// Answers information items and stores statement options from values the caller hands in, keeping
// no state of its own. syb_ConnInfo and syb_StmtInfo sort an id by its class, pick a text or a
// number and pass both forms to syb_AnswerInfo, which writes the one the id asks for. syb_OdbcItem
// is the fixed table behind the ODBC class; it fills one form and leaves the other untouched, so
// it needs a fresh SybItemAnswer. What syb_SetStmtOption stores comes back to syb_StmtInfo through
// SybStmtFacts.
bool syb_OdbcItem(uint16_t item, const SybInfoFacts& f, SybItemAnswer* a) {
  switch (item) {
    case 0: case 1: case 97: case 98: case 99: a->number = 16; return true;
    case 2: a->text = " "; return true;
    case 6: a->text = f.driverName; return true;
    case 7: a->text = "3.23.0805P"; return true;
    case 8: a->number = 191; return true;
    case 9: case 12: case 46: case 48: case 75: case 92: case 114: a->number = 1; return true;
    case 10: a->text = "02.50.0000"; return true;
    case 11: case 90: case 103: case 113: a->text = "N"; return true;
    case 13: a->text = f.dbmsName; return true;
    case 14: a->text = "\\"; return true;
    case 15: case 23: case 24: case 26: case 72: case 74: a->number = 2; return true;
    // The connection's database wins, then DSQUERY; with neither, the answer is the empty text.
    // f.database must not be null, since its first character is read.
    case 16: {
      const char* dsquery = ut_GetEnv("DSQUERY");
      a->text = f.database[0] != '\0' ? f.database : (dsquery ? dsquery : "");
      return true;
    }
    case 17: a->text = "SQL Server"; return true;
    case 18: a->text = f.dbmsVersion; return true;
    case 19: case 20: case 21: case 27: case 36: case 37: case 38: case 73: case 87: case 111:
      a->text = "Y";
      return true;
    case 25: a->text = f.readOnly ? "Y" : "N"; return true;
    case 28: case 44: case 86: case 88: case 93: case 96: a->number = 3; return true;
    case 29: a->text = f.quoteChar; return true;
    case 30: case 32: case 33: case 34: case 35: case 107: a->number = 30; return true;
    case 31: a->number = 32; return true;
    case 39: a->text = "Owner"; return true;
    case 40: a->text = "Stored Procedure"; return true;
    case 41: a->text = "."; return true;
    case 42: a->text = "Database"; return true;
    case 43: a->number = 9; return true;
    case 45: a->text = "Table"; return true;
    case 47: a->text = f.user; return true;
    case 49: a->number = 8386559; return true;  // not MOD: the map has no row for it
    case 50: a->number = 458460; return true;
    case 51: a->number = 7; return true;
    case 52: a->number = f.timeDateFunctions; return true;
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
    // An unlisted item below 115, such as 53, counts as known and keeps the defaults in a; item
    // 200 gives false, which syb_ConnInfo turns into IM001.
    default: return item < 115;  // the empty text or 0
  }
}

ErrorCode syb_AnswerInfo(ErrorList* list, InfoId id, const char* text, int32_t number,
                         void* buffer, uint16_t length, uint16_t* outLength) {
  if (buffer == nullptr) return ERR_S1009;
  // Text is handled before the length test because the four-byte minimum holds for integers alone;
  // a two-byte text buffer still reaches SKL_AnswerText.
  if (INFO_Kind(id) == INFO_KIND_TEXT) return SKL_AnswerText(buffer, length, outLength, text, list);
  if (INFO_Kind(id) != INFO_KIND_INT || length < 4) return ERR_IM001;
  return SKL_AnswerInt(buffer, length, outLength, number);
}

ErrorCode syb_ConnInfo(const SybConnFacts& f, InfoId id, void* buffer, uint16_t length,
                       uint16_t* outLength) {
  switch (INFO_Class(id)) {
    case INFO_CLASS_AGENT: {
      const uint32_t item = INFO_Item(id);
      // Item 1 is known whatever the mask says. The test against 32 comes before the shift, as
      // shifting a 32-bit value by 32 or more is undefined. With agentOnes 0x4C (bits 2, 3 and 6),
      // item 3 answers 1 and item 5 gives IM001.
      const bool known = item == 1 || (item < 32 && ((f.agentOnes >> item) & 1) != 0);
      if (!known || (f.agentIntOnly && INFO_Kind(id) != INFO_KIND_INT)) return ERR_IM001;
      return syb_AnswerInfo(f.list, id, "", item == 1 ? 0x0022098F : 1, buffer, length, outLength);
    }
    case INFO_CLASS_OPTION:
      // The whole id is compared here, so its level and kind must match as well as its item
      // number.
      if (id == INFO_OPT_AUTOCOMMIT)
        return syb_AnswerInfo(f.list, id, "", f.autocommit, buffer, length, outLength);
      if (id == INFO_OPT_ACCESS_MODE)
        return syb_AnswerInfo(f.list, id, "", f.accessMode, buffer, length, outLength);
      return ERR_IM001;
    case INFO_CLASS_ODBC: {
      SybItemAnswer a;
      // The answer starts as the empty text and 0, so an item that has only the other form still
      // answers: item 8 asked as text gives the empty text.
      if (!syb_OdbcItem(static_cast<uint16_t>(INFO_Item(id)), f.info, &a)) return ERR_IM001;
      return syb_AnswerInfo(f.list, id, a.text, a.number, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

ErrorCode syb_StmtInfo(const SybStmtFacts& f, InfoId id, void* buffer, uint16_t length,
                       uint16_t* outLength) {
  // Matched on the whole id ahead of the class test, so the row count is answered whatever class
  // its id carries.
  if (id == INFO_ROW_COUNT)
    return syb_AnswerInfo(f.list, id, "", f.rowsAffected, buffer, length, outLength);
  if (INFO_Class(id) != INFO_CLASS_OPTION) return ERR_IM001;
  int32_t v = 0;
  switch (INFO_Item(id)) {
    // This is the limit in force, already combined with the agent's by syb_CursorFacts, and so may
    // differ from the value the application set.
    case 1: v = static_cast<int32_t>(f.rowLimit); break;
    case 2: v = f.noScan; break;
    case 3: v = static_cast<int32_t>(f.maxLength); break;
    default:
      // Items other than 1 to 3 are offered to the scroll options; false means the item is not one
      // of those either.
      if (!SKL_GetScrollOption(*f.scroll, INFO_Item(id), &v)) return ERR_IM001;
      break;
  }
  return syb_AnswerInfo(f.list, id, "", v, buffer, length, outLength);
}

ErrorCode syb_SetStmtOption(ScrollOptions& scroll, uint32_t* maxRows, int32_t* noScan,
                            uint32_t* maxLength, int32_t agentMaxRows, uint32_t option, int32_t v,
                            ErrorList* list, bool* handled) {
  *handled = true;
  switch (option) {
    case 1:
      *maxRows = v < 0 ? 0 : static_cast<uint32_t>(v);
      // The asked value is stored before this test and is not lowered here; OPT_RowLimit combines
      // the two limits when they are read. With an agent limit of 100, asking 50 succeeds, while
      // 500 is stored as 500 and 0 as 0, both with 01S02. An agent limit of 0 or less never raises
      // the warning.
      if (agentMaxRows > 0 && (v <= 0 || v > agentMaxRows)) {
        ERR_Post(list, ERR_01S02);
        return ERR_01S02;
      }
      return ERR_SUCCESS;
    case 2: *noScan = v != 0; return ERR_SUCCESS;
    // A negative length is stored as 0, so the unsigned field cannot turn -1 into 4294967295.
    case 3: *maxLength = v < 0 ? 0 : static_cast<uint32_t>(v); return ERR_SUCCESS;
    default:
      // handled was set true on entry, and this call alone can clear it.
      return SKL_SetScrollOption(scroll, syb_OptionMap(), option, v, kMaxRowsetSize, list,
                                 handled);
  }
}

}  // namespace vtr
