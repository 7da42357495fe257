// tsql_info.h - the information answers the SQL Server and Sybase drivers share: the ODBC
// items (with the few texts in which the two servers differ as facts), the answer in the
// asked form and the statement-level items and options (prefix syb_).
//
// Every item has both forms: an item with a text answers 0 when asked as an integer, one with
// a number the empty text when asked as text. A text that does not fit the caller's buffer is
// cut and says so (19).
#pragma once
#include <cstdint>
#include <span>

#include "driver/cursor_prefix.h"
#include "driver/errors.h"
#include "driver/ops.h"

namespace vtr {

// What one server answers differently, and the connection's own values.
struct SybInfoFacts {
  const char* driverName;   // item 6, the agent program
  const char* dbmsName;     // item 13
  const char* dbmsVersion;  // item 18
  const char* quoteChar;    // item 29, the identifier quote
  int32_t timeDateFunctions;  // item 52, the mask of the time and date functions
  const char* database;     // the connection's database ("" none: DSQUERY's value)
  const char* user;
  bool readOnly;
};

// An ODBC item's answer: its text or its number (the other form is the empty text or 0).
struct SybItemAnswer {
  const char* text = "";
  int32_t number = 0;
};

// Fills a for ODBC item; false for an item above the known range.
bool syb_OdbcItem(uint16_t item, const SybInfoFacts& facts, SybItemAnswer* a);

// Writes the answer in the form id asks (text or 4-byte integer): 9 (S1009) for no buffer,
// 19 (S1004, posted to list) for a cut text, IM001 for another form or a buffer under 4 bytes.
ErrorCode syb_AnswerInfo(ErrorList* list, InfoId id, const char* text, int32_t number,
                         void* buffer, uint16_t length, uint16_t* outLength);

// A statement's own values for its items.
struct SybStmtFacts {
  ErrorList* list;
  int32_t rowsAffected;
  uint32_t rowLimit;  // syb_RowLimit of the agent's and the statement's
  int32_t noScan;
  uint32_t maxLength;
  const ScrollCursor* scroll;
};
// The row count and the statement options; IM001 for other items.
ErrorCode syb_StmtInfo(const SybStmtFacts& facts, InfoId id, void* buffer, uint16_t length,
                       uint16_t* outLength);

// Sets statement option 1 (row limit: 75 when the agent's limit is smaller or none is asked
// under it), 2 (no scan), 3 (longest value) or one of the scroll options
// (SKL_SetScrollOption, rowset at most 100); a refusal is posted on list. *handled false for
// another option (nothing done).
ErrorCode syb_SetStmtOption(ScrollCursor& scroll, uint32_t* maxRows, int32_t* noScan,
                            uint32_t* maxLength, int32_t agentMaxRows, uint32_t option,
                            int32_t value, ErrorList* list, bool* handled);

}  // namespace vtr
