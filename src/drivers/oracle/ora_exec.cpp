// ora_exec.cpp - Oracle execution and fetch (ora_Execute, ora_Fetch) with the external types
// and the 7-byte DATE codec; the parameter values come from the skeleton's SetParams slot.
//
// Parameters are bound by marker number on the cell arrays of skel.params. Values that need
// another form (timestamps as Oracle DATEs, date escapes in fixed text) are encoded into
// buffers owned by the execute; skel.params stays as the client set it, so an execute
// repeated without new values sees the same values. Several rows run as one array execute,
// except when a LONG column (storage 15/16) is bound: its rows are separate blocks, so the
// statement runs once per row.
//
// Fetch defines every column on the row set's own column arrays and fetches a block in one
// call; a result with a LONG column is fetched one row at a time and each LONG value is read
// in pieces of kOraLongPiece bytes, whole up to kOraLongMax; a longer one is cut to it and the
// fetch answers 74 (IM902) with a 01004 note giving its true length, its row kept. A value
// cut by the define (Oracle code 1406) answers 19 ("S1004"), an overflow (1455) 58 ("22003").
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/datetime.h"
#include "driver/stmt_options.h"
#include "drivers/oracle/ora_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

constexpr int32_t kNoExternalType = -9999;

// External types.
enum : int32_t {
  kExtInteger = 3,
  kExtFloat = 4,
  kExtString = 5,
  kExtVarchar = 9,
  kExtDate = 12,
  kExtVarraw = 15,
  kExtLongRaw = 24,
  kExtUnsigned = 68,
  kExtLongVarchar = 94,
  kExtLongVarraw = 95,
  kExtChar = 96,
};

// A time alone as an Oracle DATE: on the first day of 1996.
RsTimestamp TimeAsDate(uint16_t hour, uint16_t minute, uint16_t second) {
  return RsTimestamp{1996, 1, 1, hour, minute, second, 0};
}

bool IsDateEscape(const uint8_t* cell, uint32_t width, const char** keywordEnd) {
  uint32_t i = 0;
  while (i < width && (cell[i] == ' ' || cell[i] == '\t')) ++i;
  if (i >= width || cell[i] != '{') return false;
  ++i;
  while (i < width && (cell[i] == ' ' || cell[i] == '\t')) ++i;
  uint32_t k = i;
  while (k < width && ((cell[k] | 0x20) >= 'a' && (cell[k] | 0x20) <= 'z')) ++k;
  uint32_t n = k - i;
  if (k >= width || cell[k] != ' ') return false;
  char a = static_cast<char>(cell[i] | 0x20);
  char b = n == 2 ? static_cast<char>(cell[i + 1] | 0x20) : 0;
  bool ok = (n == 1 && (a == 'd' || a == 't')) || (n == 2 && a == 't' && b == 's');
  if (ok && keywordEnd != nullptr) *keywordEnd = reinterpret_cast<const char*>(cell + k);
  return ok;
}

// Encodes the date escape of one fixed-text cell; false when it is not a valid one.
bool EncodeEscapeCell(const uint8_t* cell, uint32_t width, uint8_t out[7]) {
  const char* after = nullptr;
  if (!IsDateEscape(cell, width, &after)) return false;
  std::string text(reinterpret_cast<const char*>(cell), strnlen(reinterpret_cast<const char*>(cell), width));
  size_t open = text.find('{');
  size_t close = text.find('}', open);
  if (close == std::string::npos) return false;
  size_t kw = open + 1;
  while (kw < text.size() && (text[kw] == ' ' || text[kw] == '\t')) ++kw;
  size_t kwEnd = kw;
  while (kwEnd < close && text[kwEnd] != ' ') ++kwEnd;
  std::string keyword = text.substr(kw, kwEnd - kw);
  std::string literal = text.substr(kwEnd, close - kwEnd);
  size_t q = literal.find_first_not_of(" \t");
  literal = q == std::string::npos ? std::string() : literal.substr(q);
  RsTimestamp ts{};
  char k0 = static_cast<char>(keyword[0] | 0x20);
  if (keyword.size() == 2) {
    SqlTimestamp v;
    if (!ut_ParseTimestamp(&v, literal.c_str())) return false;
    ts = RsTimestamp{static_cast<int16_t>(v.year), v.month, v.day, v.hour, v.minute, v.second, 0};
  } else if (k0 == 'd') {
    SqlDate v;
    if (!ut_ParseDate(&v, literal.c_str())) return false;
    ts = RsTimestamp{static_cast<int16_t>(v.year), v.month, v.day, 0, 0, 0, 0};
  } else {
    SqlTime v;
    if (!ut_ParseTime(&v, literal.c_str())) return false;
    ts = TimeAsDate(v.hour, v.minute, v.second);
  }
  return ora_EncodeDate(ts, out);
}

ErrorCode PostDateError(OraCursor* c, uint16_t column, uint16_t row) {
  char text[96];
  std::snprintf(text, ERR_TextLimit(), "parameter %u, row %u is not a valid date or time",
                unsigned{column} + 1, unsigned{row} + 1);
  return ora_PostText(&c->prefix.messages, ERR_22008, text);
}

}  // namespace

ErrorCode ora_BindValue(OraCursor* c, uint16_t i, OraBound* b) {
  RowSet* values = c->skel.params;
  if (values == nullptr) {
    LOGMSG(LOG_WARNING, "Parameters not set");
    return ora_Post(&c->prefix.messages, ERR_07001);
  }
  RowSetColumn& col = values->columns[i];
  uint16_t rows = values->rowCount;
  b->type = ora_ExternalType(col.type, false, c->conn->zeroTerminatedText != 0);
  b->buffer = col.data;
  b->length = static_cast<int32_t>(col.width);
  b->indicators = col.indicators;
  if (col.type == CT_CHAR && c->noScan == 0 && rows > 0 && col.indicators[0] == 0 &&
      IsDateEscape(col.data, col.width, nullptr)) {
    b->scratch.assign(size_t{7} * rows, 0);
    for (uint16_t r = 0; r < rows; ++r) {
      if (col.indicators[r] == -1) continue;
      if (!EncodeEscapeCell(col.data + size_t{r} * col.width, col.width, &b->scratch[size_t{7} * r]))
        return PostDateError(c, i, r);
    }
    b->buffer = b->scratch.data();
    b->length = 7;
    b->type = kExtDate;
  } else if (col.type == CT_TIMESTAMP || col.type == CT_DATE || col.type == CT_TIME) {
    // An Oracle DATE holds all three: a date at midnight, a time as TimeAsDate makes it.
    b->scratch.assign(size_t{7} * rows, 0);
    for (uint16_t r = 0; r < rows; ++r) {
      if (col.indicators[r] == -1) continue;
      const uint8_t* cell = col.data + size_t{r} * col.width;
      RsTimestamp ts{};
      if (col.type == CT_DATE) {
        RsDate d;
        std::memcpy(&d, cell, sizeof d);
        ts = RsTimestamp{d.year, d.month, d.day, 0, 0, 0, 0};
      } else if (col.type == CT_TIME) {
        RsTime t;
        std::memcpy(&t, cell, sizeof t);
        ts = TimeAsDate(t.hour, t.minute, t.second);
      } else {
        std::memcpy(&ts, cell, sizeof ts);
      }
      if (!ora_EncodeDate(ts, &b->scratch[size_t{7} * r])) return PostDateError(c, i, r);
    }
    b->buffer = b->scratch.data();
    b->length = 7;
    b->type = kExtDate;
  } else if (RS_IsLongType(col.type)) {
    b->perRow = true;
    b->length = 0;
    b->buffer = nullptr;
  }
  return ERR_SUCCESS;
}

ErrorCode ora_BindMarker(OraCursor* c, uint16_t i, int32_t marker, OraBound& b, uint16_t row,
                         bool single) {
  uint8_t* buffer = b.buffer;
  int32_t length = b.length;
  int16_t* indicators = b.indicators;
  const RowSetColumn& col = c->skel.params->columns[i];
  if (b.perRow) {
    RsLongCell cell{};
    std::memcpy(&cell, col.data + size_t{row} * col.width, sizeof cell);
    bool isNull = col.indicators[row] == -1;
    buffer = isNull || cell.data == nullptr ? nullptr : reinterpret_cast<uint8_t*>(cell.data);
    length = buffer == nullptr ? 0 : static_cast<int32_t>(cell.length);
    indicators = col.indicators + row;
  } else if (single) {
    buffer += size_t{row} * static_cast<size_t>(length);
    indicators += row;
  }
  c->cda.rc = 0;
  if (obndrn(&c->cda, marker, buffer, length, b.type, 0, indicators, nullptr, -1, -1) != 0)
    return ora_CursorFailure(c, ERR_37000);
  return ERR_SUCCESS;
}

int32_t ora_ExternalType(int32_t storage, bool fetching, bool zeroTerminatedText) {
  switch (storage) {
    case CT_CHAR:
      return fetching ? kExtChar : (zeroTerminatedText ? kExtString : kExtChar);
    case CT_UTINYINT:
    case CT_TINYINT:
    case CT_SMALLINT:
    case CT_INTEGER:
      return kExtInteger;
    case CT_BIT:
    case CT_USMALLINT:
    case CT_UINTEGER:
      return kExtUnsigned;
    case CT_REAL:
    case CT_DOUBLE:
      return kExtFloat;
    case CT_TIMESTAMP:
      return kExtDate;
    case CT_BINARY:
      return kExtLongRaw;
    case CT_LONGTEXT:
      return fetching ? kExtLongVarchar : kExtChar;
    case CT_LONGBINARY:
      return fetching ? kExtLongVarraw : kExtLongRaw;
    case CT_CSTRING:
      return kExtString;
    case CT_VARCHAR2:
      return kExtVarchar;
    case CT_VARCHAR4:
      return kExtLongVarchar;
    case CT_VARBIN2:
      return kExtVarraw;
    case CT_VARBIN4:
      return kExtLongVarraw;
    default:
      return kNoExternalType;
  }
}

bool ora_EncodeDate(const RsTimestamp& ts, uint8_t out[7]) {
  if (ts.year < 1 || ts.year > 9999 || ts.month < 1 || ts.month > 12 || ts.day < 1 ||
      ts.day > ut_DaysInMonth(static_cast<unsigned>(ts.year), ts.month) || ts.hour > 23 ||
      ts.minute > 59 || ts.second > 59)
    return false;
  out[0] = static_cast<uint8_t>(ts.year / 100 + 100);
  out[1] = static_cast<uint8_t>(ts.year % 100 + 100);
  out[2] = static_cast<uint8_t>(ts.month);
  out[3] = static_cast<uint8_t>(ts.day);
  out[4] = static_cast<uint8_t>(ts.hour + 1);
  out[5] = static_cast<uint8_t>(ts.minute + 1);
  out[6] = static_cast<uint8_t>(ts.second + 1);
  return true;
}

RsTimestamp ora_DecodeDate(const uint8_t in[7]) {
  RsTimestamp ts{};
  ts.year = static_cast<int16_t>(100 * in[0] + in[1] - 10100);
  ts.month = in[2];
  ts.day = in[3];
  ts.hour = static_cast<uint16_t>(in[4] - 1);
  ts.minute = static_cast<uint16_t>(in[5] - 1);
  ts.second = static_cast<uint16_t>(in[6] - 1);
  ts.fraction = 0;
  return ts;
}

ErrorCode ora_Execute(CursorHandle handle) {
  OraCursor* c = ora_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ErrorList* list = &c->prefix.messages;
  if ((c->flags & ORA_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    return ora_Post(list, ERR_S1010);
  }
  ora_CloseResult(c);
  if ((c->flags & ORA_CALL) != 0) return ora_ExecuteCall(c);
  if (c->prefix.text.kind == STMT_QUERY)
    c->flags &= static_cast<uint16_t>(~ORA_AT_END);
  else
    c->flags |= ORA_AT_END;
  uint32_t markers = c->prefix.text.paramCount;
  uint16_t rows = 1;
  std::vector<OraBound> bound;
  bool perRow = false;
  if ((c->prefix.text.flags & STMT_MARKERS) != 0 && markers > 0) {
    RowSet* values = c->skel.params;
    if (values == nullptr || values->columnCount < markers || values->rowCount == 0) {
      LOGMSG(LOG_WARNING, "execute without prior parameters set");
      return ora_Post(list, ERR_07001);
    }
    rows = values->rowCount;
    bound.resize(markers);
    for (uint16_t i = 0; i < markers; ++i) {
      ErrorCode rc = ora_BindValue(c, i, &bound[i]);
      if (rc != ERR_SUCCESS) return rc;
      perRow = perRow || bound[i].perRow;
      rc = ora_BindMarker(c, i, i + 1, bound[i], 0, bound[i].perRow);
      if (rc != ERR_SUCCESS) return rc;
    }
  }
  c->cda.rc = 0;
  sword orc = 0;
  uint32_t processed = 0;
  uint8_t warnings = 0;
  if (rows > 1 && perRow) {
    // A LONG column's rows are separate blocks: one execute per row.
    for (uint16_t r = 0; r < rows && orc == 0; ++r) {
      for (uint16_t i = 0; i < markers; ++i) {
        ErrorCode rc = ora_BindMarker(c, i, i + 1, bound[i], r, true);
        if (rc != ERR_SUCCESS) return rc;
      }
      orc = oexec(&c->cda);
      processed += c->cda.rpc;
      warnings |= c->cda.wrn;
    }
  } else if (rows > 1) {
    orc = oexn(&c->cda, rows, 0);
    processed = c->cda.rpc;
    warnings = c->cda.wrn;
  } else {
    orc = oexec(&c->cda);
    processed = c->cda.rpc;
    warnings = c->cda.wrn;
  }
  c->rowsLastFetch = processed;
  if (orc != 0) return ora_CursorFailure(c, ERR_37000);
  c->flags |= ORA_RESULT_OPEN;
  if ((warnings & 0x20) != 0) return ora_Post(list, ERR_IM902);
  return ERR_SUCCESS;
}

namespace {

struct FetchScratch {
  std::vector<int16_t> indicators;
  std::vector<uint16_t> lengths;
  std::vector<uint16_t> codes;
};

bool HasLongColumn(const OraCursor* c) {
  for (uint16_t i = 0; i < c->skel.resultCount; ++i) {
    int16_t t = c->skel.results[i].nativeType;
    if (t == 8 || t == 24) return true;
  }
  return false;
}

// Posts the note of a LONG value that reaches the client cut to kOraLongMax: its true length
// (the rest of the value is counted, piece by piece, not kept).
void PostLongCut(OraCursor* c, uint16_t i, int32_t type, std::vector<uint8_t>& piece,
                 uint64_t full) {
  for (;;) {
    ub4 got = 0;
    c->cda.rc = 0;
    sword rc = oflng(&c->cda, i + 1, piece.data(), static_cast<sb4>(piece.size()), type, &got,
                     static_cast<sb4>(std::min<uint64_t>(full, INT32_MAX)));
    if (rc != 0 || got == 0 || full >= INT32_MAX) break;
    if (got > kOraLongPiece) got = kOraLongPiece;
    full += got;
    if (got < kOraLongPiece) break;
  }
  char text[kErrorTextBytes];
  std::snprintf(text, ERR_TextLimit(),
                "Data was truncated: column %u of row %u holds %llu bytes, %zu were sent",
                unsigned{i} + 1, static_cast<unsigned>(c->rowsDelivered),
                static_cast<unsigned long long>(full), kOraLongMax);
  int32_t keep = c->prefix.messages.keep;
  c->prefix.messages.keep = 1;
  ora_PostText(&c->prefix.messages, ERR_01004, text);
  c->prefix.messages.keep = keep;
}

// Reads the LONG value of column i of the current row whole into cell (0, i). 0, 4 at the
// end, 16, or the Oracle failure; a value longer than kOraLongMax is cut to it with a 01004
// note and *cut set, and the row is kept.
ErrorCode ReadLong(OraCursor* c, uint16_t i, int32_t type, std::vector<uint8_t>& piece,
                   RowSet* rows, bool* cut) {
  std::string value;
  for (;;) {
    ub4 got = 0;
    c->cda.rc = 0;
    sword rc = oflng(&c->cda, i + 1, piece.data(), static_cast<sb4>(piece.size()), type, &got,
                     static_cast<sb4>(value.size()));
    if (rc == 4) return 4;
    if (rc != 0) return ora_CursorFailure(c, ERR_37000);
    if (got > kOraLongPiece) got = kOraLongPiece;
    if (value.size() + got > kOraLongMax) {
      size_t fits = kOraLongMax - value.size();
      value.append(reinterpret_cast<const char*>(piece.data()) + 4, fits);
      PostLongCut(c, i, type, piece, value.size() + (got - fits));
      *cut = true;
      break;
    }
    value.append(reinterpret_cast<const char*>(piece.data()) + 4, got);
    if (got < kOraLongPiece) break;
  }
  if (value.empty()) {
    RsLongCell empty{0, nullptr};
    std::memcpy(RS_Cell(rows, 0, i), &empty, sizeof empty);
    rows->columns[i].indicators[0] = 0;
    return ERR_SUCCESS;
  }
  if (RS_SetBytes(rows, 0, i, value.data(), value.size()) != ERR_SUCCESS)
    return ora_Post(&c->prefix.messages, ERR_S1001);
  return ERR_SUCCESS;
}

ErrorCode ColumnCode(OraCursor* c, uint16_t i, uint16_t row, uint16_t code) {
  char text[160];
  std::snprintf(text, ERR_TextLimit(), "%s in column %u (%.43s), row %u",
                code == 1406 ? "value truncated" : "value out of range", unsigned{i} + 1,
                c->skel.results[i].name, unsigned{row} + 1);
  ERR_PostText(&c->prefix.messages, code == 1406 ? ERR_S1004 : ERR_22003, code, text);
  return code == 1406 ? ERR_S1004 : ERR_22003;
}

// The rows one fetch may bring: maximum, held within the statement's row limit, and one row
// at a time when a column is LONG.
uint16_t FetchCount(OraCursor* c, uint16_t maximum) {
  uint32_t limit = OPT_RowLimit(ora_Settings().maxRows, c->maxRows);
  if (limit != 0) {
    if (c->rowsDelivered >= limit)
      maximum = 0;
    else if (uint32_t{maximum} + c->rowsDelivered >= limit)
      maximum = static_cast<uint16_t>(limit - c->rowsDelivered);
  }
  bool longResult = HasLongColumn(c);
  if (longResult && maximum != 0) maximum = 1;
  return maximum;
}

// Defines every result column on the row set's cells (a LONG column on a piece buffer of its
// own), with the indicators, lengths and codes in s.
ErrorCode DefineColumns(OraCursor* c, RowSet* rows, uint16_t maximum, FetchScratch* s,
                        std::vector<std::vector<uint8_t>>* longBuffers) {
  for (uint16_t i = 0; i < c->skel.resultCount; ++i) {
    RowSetColumn& col = rows->columns[i];
    int32_t type = ora_ExternalType(col.type, true, false);
    size_t at = size_t{i} * maximum;
    uint8_t* buffer = col.data;
    int32_t length = static_cast<int32_t>(col.width);
    if (RS_IsLongType(col.type)) {
      (*longBuffers)[i].assign(kOraLongPiece + 4, 0);
      buffer = (*longBuffers)[i].data();
      length = static_cast<int32_t>((*longBuffers)[i].size());
    }
    c->cda.rc = 0;
    if (odefin(&c->cda, i + 1, buffer, length, type, 0, &s->indicators[at], nullptr, -1, -1,
               &s->lengths[at], &s->codes[at]) != 0)
      return ora_CursorFailure(c, ERR_37000);
  }
  return ERR_SUCCESS;
}

// The got rows fetched into their cells: indicators, the first truncation or range code
// (*answer), dates decoded, and a LONG column's value read whole. 0, or the failure that
// ends the fetch.
ErrorCode FinishRows(OraCursor* c, RowSet* rows, uint16_t maximum, uint32_t got,
                     const FetchScratch& s, std::vector<std::vector<uint8_t>>& longBuffers,
                     ErrorCode* answer) {
  for (uint16_t i = 0; i < c->skel.resultCount; ++i) {
    RowSetColumn& col = rows->columns[i];
    size_t at = size_t{i} * maximum;
    for (uint16_t r = 0; r < got; ++r) {
      bool isNull = s.indicators[at + r] == -1;
      col.indicators[r] = isNull ? -1 : 0;
      if (isNull) continue;
      uint16_t code = s.codes[at + r];
      if (!RS_IsLongType(col.type) && (code == 1406 || code == 1455) && *answer == ERR_SUCCESS)
        *answer = ColumnCode(c, i, r, code);
      if (col.type == CT_TIMESTAMP) {
        uint8_t* cell = col.data + size_t{r} * col.width;
        RsTimestamp ts = ora_DecodeDate(cell);
        std::memcpy(cell, &ts, sizeof ts);
      }
    }
    if (RS_IsLongType(col.type) && got > 0) {
      if (col.indicators[0] == -1) continue;
      bool cut = false;
      ErrorCode lrc =
          ReadLong(c, i, ora_ExternalType(col.type, true, false), longBuffers[i], rows, &cut);
      if (cut && *answer == ERR_SUCCESS) *answer = ERR_IM902;
      if (lrc == 4) {
        c->flags |= ORA_AT_END;
      } else if (lrc != ERR_SUCCESS) {
        return lrc;
      }
    }
  }
  return ERR_SUCCESS;
}

}  // namespace

ErrorCode ora_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  OraCursor* c = ora_LookupCursor(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  *rows = RowSet{};
  ErrorList* list = &c->prefix.messages;
  c->rowsLastFetch = 0;
  if (c->skel.typeInfo.active) {
    ErrorCode rc = SKL_FetchTypeInfo(ora_Traits(), c, maximum, rows);
    if (rc != ERR_SUCCESS) return ora_Post(list, rc);
    c->rowsLastFetch = rows->rowCount;
    return ERR_SUCCESS;
  }
  if ((c->flags & ORA_RESULT_OPEN) == 0) return ora_Post(list, ERR_S1010);
  if (maximum == 0 && c->pendingOutput != nullptr) {
    *rows = *c->pendingOutput;
    ut_Free(c->pendingOutput);
    c->pendingOutput = nullptr;
    return ERR_SUCCESS;
  }
  maximum = FetchCount(c, maximum);
  if (maximum == 0 || (c->flags & ORA_AT_END) != 0 || c->skel.resultCount == 0)
    return ERR_SUCCESS;
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, maximum, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    return ora_Post(list, rc);
  }
  const uint16_t columns = c->skel.resultCount;
  FetchScratch s;
  size_t cells = size_t{columns} * maximum;
  s.indicators.assign(cells, 0);
  s.lengths.assign(cells, 0);
  s.codes.assign(cells, 0);
  std::vector<std::vector<uint8_t>> longBuffers(columns);
  auto fail = [&](ErrorCode code) {
    RS_Free(rows);
    *rows = RowSet{};
    return code;
  };
  rc = DefineColumns(c, rows, maximum, &s, &longBuffers);
  if (rc != ERR_SUCCESS) return fail(rc);
  ub4 before = c->cda.rpc;
  c->cda.rc = 0;
  sword frc = ofen(&c->cda, maximum);
  if (frc == 4) {
    c->flags |= ORA_AT_END;
  } else if (frc != 0) {
    return fail(ora_CursorFailure(c, ERR_37000));
  }
  uint32_t got = c->cda.rpc - before;
  if (got > maximum) got = maximum;
  rows->rowCount = static_cast<uint16_t>(got);
  c->rowsLastFetch = got;
  c->rowsDelivered += got;
  ErrorCode answer = ERR_SUCCESS;
  rc = FinishRows(c, rows, maximum, got, s, longBuffers, &answer);
  if (rc != ERR_SUCCESS) return fail(rc);
  if (c->postFetch != nullptr) c->postFetch(c, rows);
  return answer;
}

}  // namespace vtr
