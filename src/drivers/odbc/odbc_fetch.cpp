// odbc_fetch.cpp - fetching blocks of rows into RowSets (odbc_Fetch).
//
// Columns are bound with an explicit C type from their storage type (never SQL_C_DEFAULT,
// whose widths differ from the cells: TINYINT defaults to one byte in a two-byte cell) and
// with the RowSet column's cell width. The block fetch binds column-wise, where the stride is
// the buffer length; so the length-prefixed types 20 and 23 are bound to a scratch array of
// n x (w - 4) bytes and each value is then copied behind its prefix. Rows whose status is
// success or success with information are values; rows that the data source marks deleted
// or in error are left out and the rows after them move up, so a RowSet's rows are always
// rows 0 .. rowCount - 1. Returned lengths that are negative (other than NULL) or larger than
// the cell are cut to the cell. The row-by-row fetch binds each column once per block, to
// a buffer of one value, and copies every row's values into their cells. Every fetch unbinds
// the columns again before it returns.
//
// A text or byte value longer than its cell (a data source that does not hold its values to
// the described size, or a long column cut to kOdbcLongCut) is read again whole with
// SQLGetData (after SQLSetPos onto its row in a block; a variant that fetches in blocks only
// reads a result with text or byte columns in blocks of one row, as drivers refuse to
// position in a block), up to the long-cell bound
// AGENT_MAX_TEXT; its column then travels as a long column (types 15 and 16) in this
// RowSet. A value that cannot be read whole, or is longer than the bound, keeps what fits and
// the fetch answers 74 (IM902) with a 01004 message that gives its true length.
//
// Where a result's values travel as the driver's text (odbc_ValuesAsText: SQLite, whose
// columns keep any value), its dates, times and timestamps are read row by row as text: a
// plain literal of the column's type fills its cell, and a column one of whose values is
// none (a time in a TIMESTAMP column, a text, a number) travels in that RowSet as long text
// of every row's text, never as a value the data source's driver made up.
//
// A blob in a column of another type, which the SQLite driver gives as its literal X'...',
// travels as its bytes where every value of the column in the RowSet is one
// (ApplyBlobTexts).
//
// A timestamp a driver could not read comes as today's date at midnight (the PostgreSQL
// driver's answer for a year past 9999): such a cell is checked against the value's text,
// read again on its row, and where the text is no plain literal of it the column travels in
// that RowSet as text (the other rows as their literals), so the client's conversion
// answers for the value (22008 into a timestamp) and no invented date reaches it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "driver/datetime.h"
#include "drivers/odbc/odbc_internal.h"
#include "util/alloc.h"
#include "wire/agent_records.h"

namespace vtr {
namespace {

bool Prefixed(int32_t type) {
  return type == CT_VARCHAR4 || type == CT_VARBIN4;
}

SQLSMALLINT CTypeOf(int32_t storage) {
  switch (storage) {
    case CT_CSTRING:
    case CT_VARCHAR4:
      return SQL_C_CHAR;
    case CT_BINARY:
    case CT_VARBIN4:
      return SQL_C_BINARY;
    case CT_TINYINT:
      return SQL_C_BIT;
    case CT_SMALLINT:
      return SQL_C_SSHORT;
    case CT_INTEGER:
      return SQL_C_SLONG;
    case CT_REAL:
      return SQL_C_FLOAT;
    case CT_DOUBLE:
      return SQL_C_DOUBLE;
    case CT_DATE:
      return SQL_C_DATE;
    case CT_TIME:
      return SQL_C_TIME;
    case CT_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    default:
      return 0;
  }
}

// What a bound column needs during one fetch.
struct ColumnBind {
  bool bound = false;
  bool dateText = false;  // a date, time or timestamp read as its text (odbc_ValuesAsText)
  SQLSMALLINT cType = 0;
  SQLLEN bufferLength = 0;  // bytes the data source may write per value
  SQLLEN* lengths = nullptr;
  uint8_t* scratch = nullptr;  // types 20/23 in a block fetch
};

struct FetchBuffers {
  std::vector<ColumnBind> columns;
  SQLLEN* lengths = nullptr;  // n per column
  SQLUSMALLINT* statuses = nullptr;
  std::vector<uint8_t*> scratch;
  ~FetchBuffers() {
    ut_Free(lengths);
    ut_Free(statuses);
    for (uint8_t* s : scratch) ut_Free(s);
  }
};

// The value length in a cell of room bytes (text leaves one for its terminator).
SQLLEN CutLength(SQLLEN length, SQLLEN room) {
  if (length == SQL_NULL_DATA) return SQL_NULL_DATA;
  if (length < 0 || length > room) return room;
  return length;
}

// Sets the cell of row r of column c from its returned length.
void StoreCell(RowSetColumn& col, const ColumnBind& cb, uint16_t r, SQLLEN length,
               const uint8_t* scratchValue) {
  if (length == SQL_NULL_DATA) {
    col.indicators[r] = -1;
    return;
  }
  col.indicators[r] = 0;
  if (!Prefixed(col.type)) return;
  SQLLEN room = cb.bufferLength - (cb.cType == SQL_C_CHAR ? 1 : 0);
  if (room < 0) room = 0;
  uint32_t n = static_cast<uint32_t>(CutLength(length, room));
  uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  if (scratchValue != nullptr) std::memcpy(cell + 4, scratchValue, n);
  std::memcpy(cell, &n, 4);
  if (cb.cType == SQL_C_CHAR && n < col.width - 4) cell[4 + n] = '\0';
}

// --- values longer than their cell ---

// Bytes of the first SQLGetData piece; the rest comes in one call when the length is known.
constexpr SQLLEN kFirstPiece = 64 * 1024;
// Long values one RowSet carries at most (the wire bounds a RowSet by kRowSetMaxBytes).
constexpr uint64_t kLongValuesBudget = kRowSetMaxBytes / 2;

// A value read whole for row `row` of column `column` of the RowSet.
struct LongValue {
  uint16_t row;
  uint16_t column;
  std::string bytes;
};

struct LongValues {
  std::vector<LongValue> values;
  uint64_t bytes = 0;
};

// True when the length returned for a bound text or byte cell says the value did not fit.
bool Overflowed(const RowSetColumn& col, const ColumnBind& cb, SQLLEN length) {
  if (!cb.bound || length == SQL_NULL_DATA) return false;
  if (col.type != CT_CSTRING && col.type != CT_VARCHAR4 && col.type != CT_VARBIN4 &&
      col.type != CT_BINARY)
    return false;
  if (length == SQL_NO_TOTAL) return true;
  SQLLEN room = cb.bufferLength - (cb.cType == SQL_C_CHAR ? 1 : 0);
  return length > room;
}

// Posts the note of a value that reaches the client cut.
void PostCut(OdbcStmt* stmt, uint16_t column, uint32_t row, int64_t full, uint64_t sent) {
  char text[kErrorTextBytes];
  if (full >= 0) {
    std::snprintf(text, ERR_TextLimit(),
                  "Data was truncated: column %u of row %u holds %lld bytes, %llu were sent",
                  static_cast<unsigned>(column + 1), static_cast<unsigned>(row + 1),
                  static_cast<long long>(full), static_cast<unsigned long long>(sent));
  } else {
    std::snprintf(text, ERR_TextLimit(),
                  "Data was truncated: column %u of row %u holds more than the %llu bytes sent",
                  static_cast<unsigned>(column + 1), static_cast<unsigned>(row + 1),
                  static_cast<unsigned long long>(sent));
  }
  int32_t keep = stmt->prefix.messages.keep;
  stmt->prefix.messages.keep = 1;
  ERR_PostText(&stmt->prefix.messages, ERR_01004, 0, text);
  stmt->prefix.messages.keep = keep;
  stmt->warned = true;
}

// Reads column c of the data source's current row whole with SQLGetData into *bytes, at most
// `bound` bytes. True when the whole value was read; false with *full the value's length
// when the data source tells it (else -1) and *bytes empty when nothing could be read.
bool ReadWhole(OdbcStmt* stmt, uint16_t c, SQLSMALLINT cType, uint64_t bound, std::string* bytes,
               int64_t* full) {
  const OdbcApi& api = odbc_A();
  const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
  bytes->clear();
  *full = -1;
  std::vector<char> piece(static_cast<size_t>(kFirstPiece));
  for (;;) {
    SQLLEN length = 0;
    SQLRETURN r = api.GetData(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1), cType, piece.data(),
                              static_cast<SQLLEN>(piece.size()), &length);
    if (r == SQL_NO_DATA_FOUND) return true;  // nothing left after the last piece
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
      odbc_Check(stmt->henv, stmt->hdbc, stmt->hstmt, nullptr, "SQLGetData", r);
      bytes->clear();
      return false;
    }
    if (r == SQL_SUCCESS_WITH_INFO)  // "more to come": its 01004 is not the client's
      odbc_Check(stmt->henv, stmt->hdbc, stmt->hstmt, nullptr, "SQLGetData", r);
    if (length == SQL_NULL_DATA) return true;
    const SQLLEN room = static_cast<SQLLEN>(piece.size()) - terminator;
    const bool known = length >= 0;
    if (known && *full < 0) *full = static_cast<int64_t>(bytes->size()) + length;
    size_t got = static_cast<size_t>(!known || length > room ? room : length);
    if (bytes->size() + got > bound) {
      bytes->append(piece.data(), static_cast<size_t>(bound - bytes->size()));
      return false;
    }
    bytes->append(piece.data(), got);
    if (r == SQL_SUCCESS) return true;
    // The rest in one piece when its length is known and within the bound.
    if (known && length > room) {
      uint64_t rest = static_cast<uint64_t>(length - room);
      uint64_t want = rest < bound - bytes->size() ? rest : bound - bytes->size() + 1;
      piece.assign(static_cast<size_t>(want) + static_cast<size_t>(terminator), '\0');
    }
  }
}

// The value of a cell of column col before it became long: its bytes and length (a fixed
// binary cell is its whole width, as the client reads it).
void CellValue(const RowSetColumn& col, uint16_t r, const uint8_t** bytes, size_t* length) {
  const uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  if (col.type == CT_VARCHAR4 || col.type == CT_VARBIN4) {
    uint32_t n = 0;
    std::memcpy(&n, cell, 4);
    *bytes = cell + 4;
    *length = n <= col.width - 4 ? n : col.width - 4;
  } else if (col.type == CT_CSTRING) {
    *bytes = cell;
    *length = strnlen(reinterpret_cast<const char*>(cell), col.width);
  } else {
    *bytes = cell;
    *length = col.width;
  }
}

// Makes column c of rs a long column (15 text, 16 bytes) holding its rows' values, with
// the values read whole (or a date's text) in place of their cells; bytes when `binary`,
// else of the column's own sort.
ErrorCode MakeLongColumn(RowSet* rs, uint16_t c, const LongValues& whole, bool binary = false) {
  RowSetColumn& old = rs->columns[c];
  RowSetColumn wide{};
  wide.type = binary || old.type == CT_VARBIN4 || old.type == CT_BINARY ? CT_LONGBINARY
                                                                        : CT_LONGTEXT;
  wide.width = kLongCellWidth;
  ErrorCode rc = RS_AllocColumn(&wide, rs->rowsAllocated);
  if (rc != ERR_SUCCESS) return rc;
  RowSet view{1, rs->rowsAllocated, 1, rs->rowsAllocated, &wide};
  std::vector<const LongValue*> byRow(rs->rowCount, nullptr);  // the last value of a row wins
  for (const LongValue& v : whole.values)
    if (v.column == c && v.row < rs->rowCount) byRow[v.row] = &v;
  for (uint16_t r = 0; r < rs->rowCount && rc == ERR_SUCCESS; ++r) {
    if (old.indicators[r] == -1) continue;  // stays NULL
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    CellValue(old, r, &bytes, &length);
    if (const LongValue* v = byRow[r]) {
      bytes = reinterpret_cast<const uint8_t*>(v->bytes.data());
      length = v->bytes.size();
    }
    rc = RS_SetBytes(&view, r, 0, bytes, length);
  }
  if (rc != ERR_SUCCESS) {
    RS_FreeColumn(&wide, rs->rowsAllocated);
    return rc;
  }
  RS_FreeColumn(&old, rs->rowsAllocated);
  old = wide;
  return ERR_SUCCESS;
}

// Reads the overflowing cells of RowSet row `row` (the data source's current row) whole.
// columns and lengths describe the binding; lengthIndex selects the row's returned length.
ErrorCode ReadRowOverflow(OdbcStmt* stmt, RowSet* rs, const std::vector<ColumnBind>& columns,
                          size_t lengthIndex, uint16_t row, bool* positioned,
                          SQLSETPOSIROW position, LongValues* whole) {
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    const ColumnBind& cb = columns[c];
    const RowSetColumn& col = rs->columns[c];
    SQLLEN length = cb.bound ? cb.lengths[lengthIndex] : SQL_NULL_DATA;
    if (!Overflowed(col, cb, length)) continue;
    const uint64_t sentCut = static_cast<uint64_t>(cb.bufferLength - (cb.cType == SQL_C_CHAR));
    if (!*positioned && position != 0) {
      SQLRETURN r = odbc_A().SetPos(stmt->hstmt, position, SQL_POSITION, SQL_LOCK_NO_CHANGE);
      if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
        odbc_Check(stmt->henv, stmt->hdbc, stmt->hstmt, nullptr, "SQLSetPos", r);
        PostCut(stmt, c, stmt->rowsDelivered + row, length, sentCut);
        continue;
      }
      *positioned = true;
    }
    uint64_t room = kLongValuesBudget > whole->bytes ? kLongValuesBudget - whole->bytes : 0;
    uint64_t bound = room < AGENT_MAX_TEXT ? room : AGENT_MAX_TEXT;
    LongValue v{row, c, {}};
    int64_t full = length >= 0 ? length : -1;
    int64_t told = -1;
    bool ok = ReadWhole(stmt, c, cb.cType, bound, &v.bytes, &told);
    if (told >= 0) full = told;
    if (!ok) {
      PostCut(stmt, c, stmt->rowsDelivered + row, full,
              v.bytes.empty() ? sentCut : v.bytes.size());
      if (v.bytes.size() <= sentCut) continue;  // the cell already holds as much
    }
    whole->bytes += v.bytes.size();
    whole->values.push_back(std::move(v));
  }
  return ERR_SUCCESS;
}

// Turns the columns with values read whole into long columns.
ErrorCode ApplyLongValues(RowSet* rs, const LongValues& whole) {
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    bool any = false;
    for (const LongValue& v : whole.values) any = any || v.column == c;
    if (!any) continue;
    ErrorCode rc = MakeLongColumn(rs, c, whole);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// --- dates and times read as text ---

bool IsDateCell(int32_t type) {
  return type == CT_DATE || type == CT_TIME || type == CT_TIMESTAMP;
}

// Bytes of the text of a date, time or timestamp (longer ones are no plain literal).
constexpr SQLLEN kDateTextBuffer = 64;

// True when text has exactly the shape: 'd' a digit, any other character itself.
bool HasShape(const std::string& text, const char* shape) {
  if (text.size() != std::strlen(shape)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// Writes the plain literal `text` of a column of cell type `type` into cell: a date
// yyyy-mm-dd, a time hh:mm:ss, a timestamp yyyy-mm-dd hh:mm:ss with a fraction of up to nine
// digits, each a real date and time. False for any other text: the cell could not give it
// back as it is (a time in a timestamp column, a text, a number), so it travels as text.
bool CellFromLiteral(int32_t type, const std::string& text, uint8_t* cell) {
  if (type == CT_DATE) {
    SqlDate v{};
    if (!HasShape(text, "dddd-dd-dd") || !ut_ParseDate(&v, text.c_str())) return false;
    const RsDate d{static_cast<int16_t>(v.year), v.month, v.day};
    std::memcpy(cell, &d, sizeof d);
    return true;
  }
  if (type == CT_TIME) {
    SqlTime v{};
    if (!HasShape(text, "dd:dd:dd") || !ut_ParseTime(&v, text.c_str())) return false;
    const RsTime t{v.hour, v.minute, v.second};
    std::memcpy(cell, &t, sizeof t);
    return true;
  }
  // The fraction: a point and one to nine digits.
  const std::string fraction = text.size() > 19 ? text.substr(19) : "";
  const std::string digits = fraction.size() > 1 ? fraction.substr(1) : "";
  const bool fractionShape =
      fraction.empty() || (fraction[0] == '.' && !digits.empty() && digits.size() <= 9 &&
                           HasShape(digits, std::string(digits.size(), 'd').c_str()));
  SqlTimestamp v{};
  if (!HasShape(text.substr(0, 19), "dddd-dd-dd dd:dd:dd") || !fractionShape ||
      !ut_ParseTimestamp(&v, text.c_str()))
    return false;
  const RsTimestamp ts{static_cast<int16_t>(v.year), v.month, v.day, v.hour, v.minute, v.second,
                       v.fraction};
  std::memcpy(cell, &ts, sizeof ts);
  return true;
}

// The texts of the date columns of one fetch, by column and row; a column one of whose texts
// is no plain literal travels as text.
struct DateTexts {
  std::vector<std::vector<std::string>> texts;  // [column][row]
  std::vector<std::vector<bool>> given;         // [column][row]: texts[c][r] was read
  std::vector<bool> asText;                     // [column]
  void Init(uint16_t columns) {
    texts.assign(columns, {});
    given.assign(columns, {});
    asText.assign(columns, false);
  }
  void Put(uint16_t c, uint16_t r, std::string text) {
    texts[c].resize(r + 1u);
    given[c].resize(r + 1u, false);
    texts[c][r] = std::move(text);
    given[c][r] = true;
  }
};

// Stores the text row r of date column c read as (value, length; the data source is on
// that row): in its cell when it is a plain literal, else the column is marked to travel as
// text. A text longer than the buffer is read whole (SQLGetData), as the long values are.
void StoreDateText(OdbcStmt* stmt, RowSetColumn& col, uint16_t c, uint16_t r,
                   const uint8_t* value, SQLLEN length, DateTexts* dates) {
  if (length == SQL_NULL_DATA) {
    col.indicators[r] = -1;
    return;
  }
  col.indicators[r] = 0;
  std::string text(reinterpret_cast<const char*>(value),
                   static_cast<size_t>(CutLength(length, kDateTextBuffer - 1)));
  const bool longer = length < 0 || length > kDateTextBuffer - 1;
  if (longer) {
    std::string whole;
    int64_t full = -1;
    const bool read = ReadWhole(stmt, c, SQL_C_CHAR, AGENT_MAX_TEXT, &whole, &full);
    if (!read)
      PostCut(stmt, c, stmt->rowsDelivered + r, full, std::max(whole.size(), text.size()));
    if (whole.size() > text.size()) text = std::move(whole);
  }
  if (longer || !CellFromLiteral(col.type, text, col.data + static_cast<size_t>(r) * col.width))
    dates->asText[c] = true;
  dates->Put(c, r, std::move(text));
}

// The literal of a timestamp cell: yyyy-mm-dd hh:mm:ss, and a fraction that is not zero
// with its trailing zeros dropped.
std::string TimestampLiteral(const uint8_t* cell) {
  RsTimestamp ts;
  std::memcpy(&ts, cell, sizeof ts);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month,
                        ts.day, ts.hour, ts.minute, ts.second);
  if (ts.fraction != 0 && ts.fraction <= 999999999u && n > 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09u", static_cast<unsigned>(ts.fraction));
    std::string f = digits;
    while (!f.empty() && f.back() == '0') f.pop_back();
    return std::string(text) + "." + f;
  }
  return text;
}

// True when a timestamp cell holds today's date at midnight: what a driver writes for a
// value it could not read (the PostgreSQL driver's answer for a year past 9999).
bool TodayAtMidnight(const uint8_t* cell) {
  RsTimestamp ts;
  std::memcpy(&ts, cell, sizeof ts);
  if (ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0) return false;
  const time_t now = std::time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) return false;
  return ts.year == local.tm_year + 1900 && ts.month == local.tm_mon + 1 &&
         ts.day == local.tm_mday;
}

// A timestamp cell of RowSet row `row` that may be a value the data source's driver made up
// (TodayAtMidnight) is checked against the value's text, read again on its row: when the
// text is no plain literal of the same timestamp (the driver could not read the value), the
// column travels as text with that row's text, so the client's conversion answers for it
// (22008 into a timestamp) and no invented date reaches the application.
void CheckTimestamps(OdbcStmt* stmt, RowSet* rs, const std::vector<ColumnBind>& columns,
                     size_t lengthIndex, uint16_t row, bool* positioned, SQLSETPOSIROW position,
                     DateTexts* dates) {
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    const ColumnBind& cb = columns[c];
    const RowSetColumn& col = rs->columns[c];
    if (!cb.bound || cb.dateText || col.type != CT_TIMESTAMP ||
        cb.lengths[lengthIndex] == SQL_NULL_DATA)
      continue;
    const uint8_t* cell = col.data + static_cast<size_t>(row) * col.width;
    if (!TodayAtMidnight(cell)) continue;
    if (!*positioned && position != 0) {
      SQLRETURN r = odbc_A().SetPos(stmt->hstmt, position, SQL_POSITION, SQL_LOCK_NO_CHANGE);
      if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
        odbc_Check(stmt->henv, stmt->hdbc, stmt->hstmt, nullptr, "SQLSetPos", r);
        continue;
      }
      *positioned = true;
    }
    std::string text;
    int64_t full = -1;
    if (!ReadWhole(stmt, c, SQL_C_CHAR, kDateTextBuffer, &text, &full)) continue;
    uint8_t again[sizeof(RsTimestamp)] = {};
    if (CellFromLiteral(CT_TIMESTAMP, text, again) &&
        std::memcmp(again, cell, sizeof(RsTimestamp)) == 0)
      continue;
    dates->asText[c] = true;
    dates->Put(c, row, std::move(text));
  }
}

// The date columns marked to travel as text become long text columns of their texts.
ErrorCode ApplyDateTexts(RowSet* rs, const DateTexts& dates) {
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    if (!dates.asText[c]) continue;
    // Rows whose text was not read give their cell's literal.
    LongValues texts;
    const RowSetColumn& col = rs->columns[c];
    for (uint16_t r = 0; r < rs->rowCount; ++r) {
      if (col.indicators[r] == -1) continue;
      const bool given = r < dates.given[c].size() && dates.given[c][r];
      texts.values.push_back(LongValue{
          r, c,
          given ? dates.texts[c][r]
                : TimestampLiteral(col.data + static_cast<size_t>(r) * col.width)});
    }
    ErrorCode rc = MakeLongColumn(rs, c, texts);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// --- blobs in columns of another type ---

// The value of a text cell of any text type; false for a column that holds no texts.
bool TextOfCell(const RowSetColumn& col, uint16_t r, const uint8_t** bytes, size_t* length) {
  if (col.type == CT_LONGTEXT) {
    RsLongCell lc{};
    std::memcpy(&lc, col.data + static_cast<size_t>(r) * col.width, sizeof lc);
    *bytes = reinterpret_cast<const uint8_t*>(lc.data);
    *length = lc.data != nullptr ? lc.length : 0;
    return true;
  }
  if (col.type != CT_CSTRING && col.type != CT_VARCHAR4) return false;
  CellValue(col, r, bytes, length);
  return true;
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of the text the SQLite driver writes for a blob, X'...' with two upper-case
// hexadecimal digits a byte; false for any other text.
bool BlobOfText(const uint8_t* text, size_t n, std::string* bytes) {
  if (n < 3 || text[0] != 'X' || text[1] != '\'' || text[n - 1] != '\'' || (n - 3) % 2 != 0)
    return false;
  bytes->clear();
  for (size_t i = 2; i + 1 < n; i += 2) {
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// Where a result's values travel as the driver's text (SQLite, whose columns keep any
// value), a blob in a column of another type (a text, a date, a number) comes as the
// driver's literal X'...': a column all of whose values in this RowSet are such literals
// travels as the blobs' bytes (long binary), so that SQL_C_BINARY reads the bytes as the
// driver gives them. A column that mixes blobs with other values keeps its texts.
ErrorCode ApplyBlobTexts(const OdbcStmt* stmt, RowSet* rs) {
  if (!odbc_ValuesAsText(stmt)) return ERR_SUCCESS;
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    const RowSetColumn& col = rs->columns[c];
    if (col.type != CT_CSTRING && col.type != CT_VARCHAR4 && col.type != CT_LONGTEXT) continue;
    LongValues blobs;
    bool all = true;
    for (uint16_t r = 0; r < rs->rowCount && all; ++r) {
      if (col.indicators[r] == -1) continue;
      const uint8_t* text = nullptr;
      size_t length = 0;
      LongValue v{r, c, {}};
      all = TextOfCell(col, r, &text, &length) && BlobOfText(text, length, &v.bytes);
      blobs.values.push_back(std::move(v));
    }
    if (!all || blobs.values.empty()) continue;
    const ErrorCode rc = MakeLongColumn(rs, c, blobs, true);
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// True when a result column is a date, time or timestamp read as its text.
bool HasDateTextColumns(const OdbcStmt* stmt) {
  if (!odbc_ValuesAsText(stmt)) return false;
  for (uint16_t c = 0; c < stmt->skel.resultCount; ++c) {
    if (IsDateCell(stmt->skel.results[c].storageType)) return true;
  }
  return false;
}

ErrorCode PrepareBinds(OdbcStmt* stmt, RowSet* rs, uint16_t n, bool block, FetchBuffers* fb) {
  const bool datesAsText = odbc_ValuesAsText(stmt);
  fb->columns.resize(rs->columnCount);
  uint64_t lengthCount = static_cast<uint64_t>(rs->columnCount) * (block ? n : 1);
  fb->lengths = static_cast<SQLLEN*>(ut_TryCalloc(lengthCount ? lengthCount : 1, sizeof(SQLLEN)));
  if (fb->lengths == nullptr) return ERR_S1001;
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    ColumnBind& cb = fb->columns[c];
    const RowSetColumn& col = rs->columns[c];
    cb.lengths = fb->lengths + static_cast<size_t>(c) * (block ? n : 1);
    for (uint16_t i = 0; i < (block ? n : 1); ++i) cb.lengths[i] = SQL_NULL_DATA;
    const ColumnDescriptor& d = stmt->skel.results[c];
    cb.cType = CTypeOf(col.type);
    cb.bound = odbc_BoundSqlType(d.sqlType) && cb.cType != 0 && col.width > 0;
    if (!cb.bound) continue;
    if (datesAsText && IsDateCell(col.type) && !block) {
      cb.dateText = true;
      cb.cType = SQL_C_CHAR;
      cb.bufferLength = kDateTextBuffer;
      continue;
    }
    if (Prefixed(col.type)) {
      if (col.width <= 4) {
        cb.bound = false;
        continue;
      }
      cb.bufferLength = static_cast<SQLLEN>(col.width - 4);
      if (block) {
        cb.scratch = static_cast<uint8_t*>(ut_TryCalloc(n, col.width - 4));
        if (cb.scratch == nullptr) return ERR_S1001;
        fb->scratch.push_back(cb.scratch);
      }
    } else {
      cb.bufferLength = static_cast<SQLLEN>(col.width);
    }
  }
  return ERR_SUCCESS;
}

// Upper bound of the bytes of a RowSet of n rows over the descriptors, with the fetch's own
// arrays; false when it passes kRowSetMaxBytes.
bool FitsSize(const OdbcStmt* stmt, uint16_t n) {
  uint64_t total = 0;
  for (uint16_t c = 0; c < stmt->skel.resultCount; ++c) {
    uint32_t width = 0;
    const ColumnDescriptor& d = stmt->skel.results[c];
    if (!RS_CellWidth(d.storageType, d.storageWidth, &width)) return false;
    uint64_t perRow = static_cast<uint64_t>(width) + sizeof(int16_t) + sizeof(SQLLEN);
    if (Prefixed(d.storageType)) perRow += width;  // scratch of the block fetch
    total += perRow * n + 1;
    if (total > kRowSetMaxBytes) return false;
  }
  return true;
}

// True when a result column holds texts or bytes that may be longer than their cells.
bool HasVaryingColumns(const OdbcStmt* stmt) {
  for (uint16_t c = 0; c < stmt->skel.resultCount; ++c) {
    int32_t t = stmt->skel.results[c].storageType;
    if (t == CT_CSTRING || t == CT_VARCHAR4 || t == CT_VARBIN4 || t == CT_BINARY) return true;
  }
  return false;
}

// Fetches up to n rows one at a time: by SQLFetch, or (oneRowBlocks) by SQLExtendedFetch
// of blocks of one row. Either way the data source stands on the row just fetched, so a
// value longer than its cell is read again whole with SQLGetData, with no positioning.
ErrorCode RowFetch(OdbcStmt* stmt, RowSet* rs, uint16_t n, bool oneRowBlocks) {
  const OdbcApi& api = odbc_A();
  FetchBuffers fb;
  ErrorCode rc = PrepareBinds(stmt, rs, n, false, &fb);
  if (rc != ERR_SUCCESS) return rc;
  rc = odbc_CheckStmt(stmt, "SQLFreeStmt(UNBIND)", api.FreeStmt(stmt->hstmt, SQL_UNBIND));
  if (rc != ERR_SUCCESS) return rc;
  if (oneRowBlocks && stmt->blockRows != 1) {
    stmt->blockRows = 0;
    rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(BIND_TYPE)",
                        api.SetStmtOption(stmt->hstmt, SQL_BIND_TYPE, SQL_BIND_BY_COLUMN));
    if (rc == ERR_IM001) {  // column-wise already, as in the block fetch
      ERR_Clear(&stmt->prefix.messages);
      rc = ERR_SUCCESS;
    }
    if (rc == ERR_SUCCESS) {
      rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(ROWSET_SIZE)",
                          api.SetStmtOption(stmt->hstmt, SQL_ROWSET_SIZE, 1));
    }
    if (rc != ERR_SUCCESS) return rc;
    stmt->blockRows = 1;
  } else if (stmt->blockRows > 1) {
    // An earlier block fetch of the statement set a rowset size, which some drivers apply
    // to SQLFetch as well: one row per SQLFetch here.
    rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(ROWSET_SIZE)",
                        api.SetStmtOption(stmt->hstmt, SQL_ROWSET_SIZE, 1));
    if (rc != ERR_SUCCESS) return rc;
    stmt->blockRows = 1;
  }
  // Each column is bound once, to a buffer of one value, and every row's values are
  // copied into their cells: no rebinding per row.
  std::vector<std::vector<uint8_t>> values(rs->columnCount);
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    ColumnBind& cb = fb.columns[c];
    if (!cb.bound) continue;
    values[c].assign(static_cast<size_t>(cb.bufferLength) + 1, 0);
    rc = odbc_CheckStmt(stmt, "SQLBindCol",
                        api.BindCol(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1), cb.cType,
                                    values[c].data(), cb.bufferLength, cb.lengths));
    if (rc != ERR_SUCCESS) return rc;
  }
  LongValues whole;
  DateTexts dates;
  dates.Init(rs->columnCount);
  uint16_t rows = 0;
  for (uint16_t r = 0; r < n; ++r) {
    for (uint16_t c = 0; c < rs->columnCount; ++c) fb.columns[c].lengths[0] = SQL_NULL_DATA;
    SQLULEN fetched = 1;
    SQLUSMALLINT status = SQL_ROW_SUCCESS;
    SQLRETURN r2 = oneRowBlocks
                       ? api.ExtendedFetch(stmt->hstmt, SQL_FETCH_NEXT, 0, &fetched, &status)
                       : api.Fetch(stmt->hstmt);
    if (r2 == SQL_NO_DATA_FOUND || fetched == 0 || status == SQL_ROW_NOROW) {
      stmt->endOfData = true;
      break;
    }
    rc = odbc_CheckStmt(stmt, oneRowBlocks ? "SQLExtendedFetch" : "SQLFetch", r2);
    if (rc != ERR_SUCCESS) break;
    if (status != SQL_ROW_SUCCESS && status != SQL_ROW_SUCCESS_WITH_INFO &&
        status != SQL_ROW_UPDATED && status != SQL_ROW_ADDED) {
      continue;  // a row the data source marks deleted or in error is left out
    }
    for (uint16_t c = 0; c < rs->columnCount; ++c) {
      ColumnBind& cb = fb.columns[c];
      if (!cb.bound) continue;
      RowSetColumn& col = rs->columns[c];
      const SQLLEN length = cb.lengths[0];
      if (cb.dateText) {
        StoreDateText(stmt, col, c, rows, values[c].data(), length, &dates);
        continue;
      }
      if (length != SQL_NULL_DATA && !Prefixed(col.type)) {
        uint8_t* cell = col.data + static_cast<size_t>(rows) * col.width;
        if (cb.cType == SQL_C_CHAR) {  // the text and its terminator, as the driver wrote it
          const SQLLEN room = col.width > 0 ? static_cast<SQLLEN>(col.width) - 1 : 0;
          const size_t text = static_cast<size_t>(CutLength(length, room));
          std::memcpy(cell, values[c].data(), text);
          cell[text] = '\0';
        } else {
          std::memcpy(cell, values[c].data(), col.width);
        }
      }
      StoreCell(col, cb, rows, length, Prefixed(col.type) ? values[c].data() : nullptr);
    }
    bool positioned = true;  // SQLFetch leaves the data source on this row
    ReadRowOverflow(stmt, rs, fb.columns, 0, rows, &positioned, 0, &whole);
    CheckTimestamps(stmt, rs, fb.columns, 0, rows, &positioned, 0, &dates);
    ++rows;
  }
  rs->rowCount = rows;
  ErrorCode applied = ApplyLongValues(rs, whole);
  if (applied == ERR_SUCCESS) applied = ApplyDateTexts(rs, dates);
  if (applied == ERR_SUCCESS) applied = ApplyBlobTexts(stmt, rs);
  return rc != ERR_SUCCESS ? rc : applied;
}

ErrorCode BlockFetch(OdbcStmt* stmt, RowSet* rs, uint16_t n) {
  const OdbcApi& api = odbc_A();
  FetchBuffers fb;
  ErrorCode rc = PrepareBinds(stmt, rs, n, true, &fb);
  if (rc != ERR_SUCCESS) return rc;
  fb.statuses = static_cast<SQLUSMALLINT*>(ut_TryCalloc(n, sizeof(SQLUSMALLINT)));
  if (fb.statuses == nullptr) return ERR_S1001;
  // The binding kind and the rowset size stay set on the statement: they are set again
  // only when the block size changes (nothing else sets them on hstmt).
  if (stmt->blockRows != n) {
    stmt->blockRows = 0;
    rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(BIND_TYPE)",
                        api.SetStmtOption(stmt->hstmt, SQL_BIND_TYPE, SQL_BIND_BY_COLUMN));
    if (rc == ERR_IM001) {
      // Column-wise binding is the ODBC default and nothing here sets another; a driver
      // that does not take the option binds column-wise already.
      ERR_Clear(&stmt->prefix.messages);
      rc = ERR_SUCCESS;
    }
    if (rc == ERR_SUCCESS) {
      rc = odbc_CheckStmt(stmt, "SQLSetStmtOption(ROWSET_SIZE)",
                          api.SetStmtOption(stmt->hstmt, SQL_ROWSET_SIZE, n));
    }
    if (rc == ERR_SUCCESS) stmt->blockRows = n;
  }
  if (rc == ERR_SUCCESS) {
    rc = odbc_CheckStmt(stmt, "SQLFreeStmt(UNBIND)", api.FreeStmt(stmt->hstmt, SQL_UNBIND));
  }
  for (uint16_t c = 0; rc == ERR_SUCCESS && c < rs->columnCount; ++c) {
    ColumnBind& cb = fb.columns[c];
    if (!cb.bound) continue;
    void* target = cb.scratch ? static_cast<void*>(cb.scratch) : rs->columns[c].data;
    rc = odbc_CheckStmt(stmt, "SQLBindCol",
                        api.BindCol(stmt->hstmt, static_cast<SQLUSMALLINT>(c + 1), cb.cType, target,
                                    cb.bufferLength, cb.lengths));
  }
  if (rc != ERR_SUCCESS) return rc;
  SQLULEN fetched = 0;
  SQLRETURN r = api.ExtendedFetch(stmt->hstmt, SQL_FETCH_NEXT, 0, &fetched, fb.statuses);
  if (r == SQL_NO_DATA_FOUND) {
    stmt->endOfData = true;
    rs->rowCount = 0;
    for (uint16_t c = 0; c < rs->columnCount; ++c) {
      for (uint16_t i = 0; i < n; ++i) rs->columns[c].indicators[i] = -1;
    }
    return ERR_SUCCESS;
  }
  rc = odbc_CheckStmt(stmt, "SQLExtendedFetch", r);
  if (rc != ERR_SUCCESS) {
    rs->rowCount = 0;
    return rc;
  }
  if (fetched > n) fetched = n;
  if (fetched < n) stmt->endOfData = true;
  uint16_t rows = 0;
  LongValues whole;
  DateTexts dates;
  dates.Init(rs->columnCount);
  for (uint16_t i = 0; i < fetched; ++i) {
    SQLUSMALLINT status = fb.statuses[i];
    if (status == SQL_ROW_NOROW) {
      stmt->endOfData = true;
      break;
    }
    bool value = status == SQL_ROW_SUCCESS || status == SQL_ROW_SUCCESS_WITH_INFO ||
                 status == SQL_ROW_UPDATED || status == SQL_ROW_ADDED;
    if (!value) continue;
    for (uint16_t c = 0; c < rs->columnCount; ++c) {
      RowSetColumn& col = rs->columns[c];
      ColumnBind& cb = fb.columns[c];
      if (!cb.bound) {
        col.indicators[rows] = -1;
        continue;
      }
      if (rows != i && !cb.scratch) {  // move the row up over the rows left out
        std::memmove(col.data + static_cast<size_t>(rows) * col.width,
                     col.data + static_cast<size_t>(i) * col.width, col.width);
      }
      const uint8_t* sv =
          cb.scratch ? cb.scratch + static_cast<size_t>(i) * cb.bufferLength : nullptr;
      StoreCell(col, cb, rows, cb.lengths[i], sv);
    }
    bool positioned = false;
    ReadRowOverflow(stmt, rs, fb.columns, i, rows, &positioned, static_cast<SQLSETPOSIROW>(i + 1),
                    &whole);
    CheckTimestamps(stmt, rs, fb.columns, i, rows, &positioned,
                    static_cast<SQLSETPOSIROW>(i + 1), &dates);
    ++rows;
  }
  // Rows past the last one delivered stay NULL.
  for (uint16_t c = 0; c < rs->columnCount; ++c) {
    for (uint16_t i = rows; i < n; ++i) rs->columns[c].indicators[i] = -1;
  }
  rs->rowCount = rows;
  ErrorCode rc2 = ApplyLongValues(rs, whole);
  if (rc2 == ERR_SUCCESS) rc2 = ApplyDateTexts(rs, dates);
  return rc2 == ERR_SUCCESS ? ApplyBlobTexts(stmt, rs) : rc2;
}

}  // namespace

SQLSMALLINT odbc_CTypeOf(int32_t storage) {
  return CTypeOf(storage);
}

ErrorCode odbc_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  OdbcStmt* stmt = odbc_LookupStmt(handle);
  if (stmt == nullptr || rows == nullptr) return ERR_S1009;
  *rows = RowSet{};
  stmt->rowsFetched = 0;
  if (maximum == 0 && stmt->outputs != nullptr) return odbc_TakeOutputs(stmt, rows);
  if (!stmt->resultOpen) {
    odbc_Post(&stmt->prefix.messages, ERR_S1010);
    return ERR_S1010;
  }
  uint32_t n = maximum;
  int32_t limit = odbc_RowLimit(stmt);
  if (limit > 0) {
    uint32_t left = stmt->rowsDelivered >= static_cast<uint32_t>(limit)
                        ? 0
                        : static_cast<uint32_t>(limit) - stmt->rowsDelivered;
    if (n > left) n = left;
  }
  if (n == 0 || stmt->endOfData || stmt->skel.resultCount == 0) return ERR_SUCCESS;
  uint16_t count = static_cast<uint16_t>(n);
  if (!FitsSize(stmt, count) && !odbc_State().variant.cutLongColumns) {
    // Uncut long columns: a block holds the rows that fit the row-set bound; the rest come
    // with the next fetch.
    uint16_t low = 0, high = count;  // FitsSize(low) or low 0; !FitsSize(high)
    while (high - low > 1) {
      uint16_t mid = static_cast<uint16_t>(low + (high - low) / 2);
      (FitsSize(stmt, mid) ? low : high) = mid;
    }
    if (low > 0) count = low;
  }
  if (!FitsSize(stmt, count)) {
    odbc_Post(&stmt->prefix.messages, ERR_S1001);
    return ERR_S1001;
  }
  ErrorCode rc = RS_FromColDescs(stmt->skel.results, stmt->skel.resultCount, count, rows);
  if (rc != ERR_SUCCESS) {
    RS_Free(rows);
    odbc_Post(&stmt->prefix.messages, rc);
    return rc;
  }
  // Texts and bytes longer than their cells are read again on their row with SQLGetData;
  // after SQLExtendedFetch that needs SQLSetPos onto the row, which drivers refuse (the
  // SQLite driver answers "row out of range"), so a result with such columns is fetched row
  // by row where the variant allows.
  // Dates read as their text are checked row by row too.
  // A variant that fetches in blocks only reads a result with such columns in blocks of one
  // row: the data source stands on the row, and no value depends on positioning.
  bool block = odbc_State().variant.alwaysBlockFetch ||
               (odbc_HasCapability(stmt->conn->handle, ODBC_CAP_EXTENDED_FETCH) &&
                !HasVaryingColumns(stmt) && !HasDateTextColumns(stmt));
  const bool oneRowBlocks = block && HasVaryingColumns(stmt);
  odbc_BeginWarnings(stmt);
  rc = block && !oneRowBlocks ? BlockFetch(stmt, rows, count)
                              : RowFetch(stmt, rows, count, oneRowBlocks);
  // The columns were bound to buffers of this call (and to the caller's RowSet): no binding
  // outlives them, or the next statement on hstmt that writes bound columns (a call that
  // fills its output parameters by fetching) writes into freed memory.
  SQLRETURN unbound = odbc_A().FreeStmt(stmt->hstmt, SQL_UNBIND);
  if (unbound != SQL_SUCCESS)
    odbc_Check(stmt->henv, stmt->hdbc, stmt->hstmt, nullptr, "SQLFreeStmt(UNBIND)", unbound);
  stmt->rowsFetched = rows->rowCount;
  stmt->rowsDelivered += rows->rowCount;
  return odbc_Warned(stmt, rc);
}

}  // namespace vtr
