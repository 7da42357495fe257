// tsql_info.h - the information answers the SQL Server and Sybase drivers share: the ODBC
// items (with the few texts in which the two servers differ as facts), the answer in the
// asked form, the statement-level items and options, and the level dispatch of the
// information and option slots (prefix syb_).
//
// Every item has both forms: an item with a text answers 0 when asked as an integer, one with
// a number the empty text when asked as text. A text that does not fit the caller's buffer is
// cut and says so (19).
#pragma once
#include <cstdint>
#include <span>

#include "driver/cursor_prefix.h"
#include "driver/engine.h"
#include "driver/errors.h"
#include "driver/ops.h"
#include "driver/skeleton.h"
#include "driver/stmt_options.h"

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

// A connection's own values for its items.
struct SybConnFacts {
  ErrorList* list;  // where a cut text is said
  SybInfoFacts info;
  int32_t autocommit;  // as answered
  int32_t accessMode;  // as answered
  // Bit n set: agent attribute n answers 1; attribute 1, the driver's own, answers 0x0022098F.
  uint32_t agentOnes;
  bool agentIntOnly;  // an agent attribute asked as text answers IM001 (else the empty text)
};
// The agent attributes, the connection options (autocommit, access mode) and the ODBC items;
// IM001 for other items.
ErrorCode syb_ConnInfo(const SybConnFacts& facts, InfoId id, void* buffer, uint16_t length,
                       uint16_t* outLength);

// A statement's own values for its items.
struct SybStmtFacts {
  ErrorList* list;
  int32_t rowsAffected;
  uint32_t rowLimit;  // OPT_RowLimit of the agent's and the statement's
  int32_t noScan;
  uint32_t maxLength;
  const ScrollOptions* scroll;
};
// The row count and the statement options; IM001 for other items.
ErrorCode syb_StmtInfo(const SybStmtFacts& facts, InfoId id, void* buffer, uint16_t length,
                       uint16_t* outLength);

// The facts of a statement record of either driver (the fields both records name alike).
template <class Cursor>
SybStmtFacts syb_CursorFacts(Cursor* c, int32_t agentMaxRows) {
  return SybStmtFacts{&c->prefix.messages, c->rowsAffected, OPT_RowLimit(agentMaxRows, c->maxRows),
                      c->noScan,           c->maxLength,    &c->prefix.scroll};
}

// Sets statement option 1 (row limit: 75 when the agent's limit is smaller or none is asked
// under it), 2 (no scan), 3 (longest value) or one of the scroll options
// (SKL_SetScrollOption, rowset at most 100); a refusal is posted on list. *handled false for
// another option (nothing done).
ErrorCode syb_SetStmtOption(ScrollOptions& scroll, uint32_t* maxRows, int32_t* noScan,
                            uint32_t* maxLength, int32_t agentMaxRows, uint32_t option,
                            int32_t value, ErrorList* list, bool* handled);

// --- the information and option slots by level ---
// A driver's own facts at connection and statement level. The environment level answers 1
// (IM001) to every item and 22 (S1C00) to every option; a handle the driver does not hold at
// the id's level answers 21, as does a null option value.
template <class Conn, class Cursor>
struct SybLevels {
  const DriverTraits& (*traits)();
  Conn* (*lookupConn)(Handle);
  Cursor* (*lookupCursor)(Handle);
  SybConnFacts (*connFacts)(Conn*);
  EngineSettings& (*settings)();  // the agent's row limit
  ErrorCode (*setConn)(Conn*, InfoId, const void*);
  ErrorCode (*setStmt)(Cursor*, InfoId, int32_t);
};

template <class Conn, class Cursor>
ErrorCode syb_GetInfo(const SybLevels<Conn, Cursor>& l, Handle h, InfoId id, void* buffer,
                      uint16_t length, uint16_t* outLength) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(l.traits(), h) != nullptr ? ERR_IM001 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      Conn* conn = l.lookupConn(h);
      return conn == nullptr ? ERR_S1009
                             : syb_ConnInfo(l.connFacts(conn), id, buffer, length, outLength);
    }
    case INFO_LEVEL_STMT: {
      Cursor* c = l.lookupCursor(h);
      if (c == nullptr) return ERR_S1009;
      return syb_StmtInfo(syb_CursorFacts(c, l.settings().maxRows), id, buffer, length, outLength);
    }
    default:
      return ERR_IM001;
  }
}

template <class Conn, class Cursor>
ErrorCode syb_SetOption(const SybLevels<Conn, Cursor>& l, Handle h, InfoId id, const void* value) {
  switch (INFO_Level(id)) {
    case INFO_LEVEL_ENV:
      return SKL_EnvRecord(l.traits(), h) != nullptr ? ERR_S1C00 : ERR_S1009;
    case INFO_LEVEL_CONN: {
      Conn* conn = l.lookupConn(h);
      if (conn == nullptr || value == nullptr) return ERR_S1009;
      return l.setConn(conn, id, value);
    }
    case INFO_LEVEL_STMT: {
      Cursor* c = l.lookupCursor(h);
      if (c == nullptr || value == nullptr) return ERR_S1009;
      return l.setStmt(c, id, INFO_GetInt(value));
    }
    default:
      return ERR_IM001;
  }
}

}  // namespace vtr
