// ing_exec.cpp - OpenIngres statements: cursors, prepare with describe, execute with the
// parameter area built from the statement's values, the fetch through a descriptor area
// pointed at the row set's cells, long values in segments both ways, and the two skeleton
// hooks.
//
// Every execute builds its own input area and scratch: numbers the client sent as text are
// converted there (the whole text must read as the number: 22005, out of range: 22003), so
// the statement's values stay as they were set. Names of statements and cursors are "ST" and
// "CN" with the hexadecimal digits of a per-agent counter. A long value read stops at
// kIngLongMax (19, with a message); a long value sent travels in segments of kIngSegment.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/stmt_options.h"
#include "drivers/ingres/ing_internal.h"
#include "util/alloc.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {
namespace {

IISQLCA gCa;
const unsigned char kZero[8] = {};  // the value of a NULL parameter

constexpr uint32_t kLongPrecision = 2147483646;

IISQLDA* NewArea(int16_t n) {
  if (n < 1) n = 1;
  auto* da = static_cast<IISQLDA*>(ut_TryCalloc(1, ING_SQLDA_SIZE(n)));
  if (da == nullptr) return nullptr;
  da->sqln = n;
  for (int16_t i = 0; i < n; ++i) {
    da->sqlvar[i].sqltype = ING_CHAR;
    da->sqlvar[i].sqllen = 1;
  }
  return da;
}

void Describe(ColumnDescriptor* d, const IISQLVAR& e) {
  char name[41] = {};
  size_t n = std::min<size_t>(e.sqlname.sqlnamel < 0 ? 0 : static_cast<size_t>(e.sqlname.sqlnamel),
                              std::min<size_t>(40, sizeof e.sqlname.sqlnamec));
  std::memcpy(name, e.sqlname.sqlnamec, n);
  RS_SetColumnName(d, name);
  d->nullable = e.sqltype < 0 ? 1 : 0;
  int type = e.sqltype < 0 ? -e.sqltype : e.sqltype;
  d->nativeType = static_cast<int16_t>(type);
  uint32_t len = e.sqllen < 0 ? 0 : static_cast<uint32_t>(e.sqllen);
  switch (type) {
    case ING_DATE: RS_SetColumnType(d, 11, 16, 0, 19, CT_TIMESTAMP, 6); return;
    case ING_MONEY: RS_SetColumnType(d, 8, 12, 2, 17, CT_DOUBLE, 8); return;
    case ING_DECIMAL: {
      // Its exact text ("-", the digits, "." and a "0" before it), described with precision
      // and scale; it used to travel as a double, which kept 15 of its digits.
      uint32_t p = len >> 8, s = len & 0xFF;
      RS_SetColumnType(d, 3, p, static_cast<uint16_t>(s), p + 2, CT_VARCHAR2, p + 3);
      return;
    }
    case ING_CHAR: RS_SetColumnType(d, 1, len, 0, len, CT_CSTRING, len); return;
    case ING_VARCHAR: RS_SetColumnType(d, 12, len, 0, len, CT_VARCHAR2, len); return;
    case ING_LVCH:
      RS_SetColumnType(d, -1, kLongPrecision, 0, kLongPrecision, CT_LONGTEXT, 0);
      return;
    case ING_LBYTE:
      RS_SetColumnType(d, -4, kLongPrecision, 0, kLongPrecision, CT_LONGBINARY, 0);
      return;
    case ING_BYTE: RS_SetColumnType(d, -2, len, 0, 2 * len, CT_BINARY, len); return;
    case ING_VBYTE: RS_SetColumnType(d, -3, len, 0, 2 * len, CT_VARBIN2, len + 2); return;
    case ING_INT:
      if (len == 1) return RS_SetColumnType(d, -6, 3, 0, 4, CT_TINYINT, 1);
      if (len == 2) return RS_SetColumnType(d, 5, 5, 0, 6, CT_SMALLINT, 2);
      if (len == 4) return RS_SetColumnType(d, 4, 10, 0, 11, CT_INTEGER, 4);
      LOGMSG(LOG_ERROR, "unknown INT length %d", static_cast<int>(len));
      return;
    case ING_FLOAT:
      if (len == 4) return RS_SetColumnType(d, 7, 7, 0, 13, CT_REAL, 4);
      if (len == 8) return RS_SetColumnType(d, 8, 15, 0, 22, CT_DOUBLE, 8);
      return;
    case 52: RS_SetColumnType(d, 1, len, 0, len, CT_CHAR, len); return;
    default: LOGMSG(LOG_ERROR, "unknown data type %d", type); return;
  }
}

// The statement's runtime error on its list; the code for it.
ErrorCode Failure(IngCursor* c, ErrorCode fallback) {
  ing_PostError(&c->prefix.messages);
  return ing_SqlcodeToError(ing_State().lastErrorCode, fallback);
}

int32_t RuntimePrepare(IngCursor* c) {
  IIsqInit(&gCa);
  IIsqPrepare(c->statementName, c->prefix.text.nativeText);
  return gCa.sqlcode;
}

int32_t RuntimeDescribe(IngCursor* c) {
  if (c->outputArea == nullptr && (c->outputArea = NewArea(5)) == nullptr) return ING_E_INTERNAL;
  IIsqInit(&gCa);
  IIsqDescribe(c->statementName, c->outputArea);
  if (gCa.sqlcode < 0) return gCa.sqlcode;
  if (c->outputArea->sqld > c->outputArea->sqln) {
    auto n = static_cast<int16_t>(std::min(c->outputArea->sqld + 5, INT16_MAX - 0));
    ut_Free(c->outputArea);
    if ((c->outputArea = NewArea(n)) == nullptr) return ING_E_INTERNAL;
    IIsqInit(&gCa);
    IIsqDescribe(c->statementName, c->outputArea);
  }
  return gCa.sqlcode;
}

// ---- parameters ----

// A long value's pair: the contract's in-memory long cell, sent as text or as bytes.
struct WriteHandler {
  IISQLHDLR h;
  RsLongCell pair;
  bool binary;
};

int WriteLong(void* arg) {
  const auto* w = static_cast<WriteHandler*>(arg);
  const RsLongCell* pair = &w->pair;
  const int32_t type = w->binary ? ING_LBYTE : ING_STRING;
  size_t at = 0;
  while (at < pair->length) {
    size_t n = std::min<size_t>(kIngSegment, pair->length - at);
    IILQlpd_LoPutData(3, type, 0, pair->data + at, static_cast<int32_t>(n), 0);
    if (IIsqlca()->sqlcode < 0) return 0;
    at += n;
  }
  IILQlpd_LoPutData(3, type, 0, "", 0, 1);
  return 0;
}

// What one execute owns: the input area and every converted value.
struct ExecScratch {
  IISQLDA* area = nullptr;
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::vector<std::unique_ptr<WriteHandler>> handlers;
  ~ExecScratch() { ut_Free(area); }
  unsigned char* Block(size_t n) {
    blocks.emplace_back(new (std::nothrow) unsigned char[n + 1]());
    return blocks.back().get();
  }
};

ErrorCode BadNumber(IngCursor* c, ErrorCode code, const char* text) {
  std::string m = std::string(code == ERR_22005 ? "the parameter value '" : "the value '") +
                  text + (code == ERR_22005 ? "' is not a number" : "' is out of range");
  return ing_PostText(&c->prefix.messages, code, m.c_str());
}

// The text of a character cell (types 1 and 17: up to the width or the NUL).
std::string CellText(const RowSet* p, uint16_t col) {
  const RowSetColumn& k = p->columns[col];
  const uint8_t* cell = RS_Cell(p, 0, col);
  if (k.type == CT_VARCHAR2) {
    uint32_t n = RS_ReadPrefix(cell, 2);
    return std::string(reinterpret_cast<const char*>(cell) + 2, std::min(n, k.width - 2));
  }
  return std::string(reinterpret_cast<const char*>(cell), strnlen(reinterpret_cast<const char*>(cell), k.width));
}

// An exact numeric parameter's text [first, last) of t, checked, as a text host value: never
// through a double, which kept 15 of its digits.
ErrorCode ExactNumber(IngCursor* c, ExecScratch& x, IISQLVAR& e, const std::string& t, const char* first,
                      const char* last) {
  double approx = 0;
  auto r = std::from_chars(first, last, approx);
  if (t.empty() || r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) ||
      std::isnan(approx)) {
    return BadNumber(c, ERR_22005, t.c_str());
  }
  if (r.ec == std::errc::result_out_of_range || !std::isfinite(approx)) return BadNumber(c, ERR_22003, t.c_str());
  size_t n = static_cast<size_t>(last - first);
  unsigned char* blk = x.Block(n);
  if (blk == nullptr) return ing_Post(&c->prefix.messages, ERR_S1001);
  std::memcpy(blk, first, n);
  e.sqldata = blk, e.sqltype = -ING_CHAR, e.sqllen = static_cast<int16_t>(std::min<size_t>(n, INT16_MAX));
  return ERR_SUCCESS;
}

// A NULL parameter: the zero value, typed as the value would have gone (numeric: the binding
// converts a text to a number).
void NullInput(IISQLVAR& e, const RowSetColumn& k, const ParamBinding* numeric) {
  e.sqldata = const_cast<unsigned char*>(kZero);
  if (numeric != nullptr) {
    e.sqltype = static_cast<int16_t>(numeric->sqlType == 6 ? -ING_FLOAT : -ING_INT);
    e.sqllen = numeric->sqlType == 6 ? 8 : 4;
  } else if (k.type >= 2 && k.type <= 8) {
    e.sqltype = -ING_INT, e.sqllen = 4;
  } else if (k.type == 9 || k.type == 10) {
    e.sqltype = -ING_FLOAT, e.sqllen = 8;
  } else {
    e.sqltype = -ING_VARCHAR, e.sqllen = 1;
  }
}

// A copy of n bytes at data in the execute's scratch, as the host value e of the given type.
ErrorCode CopyInput(IngCursor* c, ExecScratch& x, IISQLVAR& e, const void* data, size_t n, int16_t type) {
  unsigned char* blk = x.Block(n);
  if (blk == nullptr) return ing_Post(&c->prefix.messages, ERR_S1001);
  std::memcpy(blk, data, n);
  e.sqldata = blk, e.sqltype = type, e.sqllen = static_cast<int16_t>(std::min<size_t>(n, INT16_MAX));
  return ERR_SUCCESS;
}

// A text parameter [first, last) of t the binding converts to a FLOAT8 (sqlType 6) or an
// INTEGER4: the whole text reads as the number (22005), within the type (22003).
ErrorCode ConvertedNumber(IngCursor* c, ExecScratch& x, IISQLVAR& e, const std::string& t, const char* first,
                          const char* last, bool real) {
  double d = 0;
  int32_t v = 0;
  auto r = real ? std::from_chars(first, last, d) : std::from_chars(first, last, v);
  if (t.empty() || r.ptr != last || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) {
    return BadNumber(c, ERR_22005, t.c_str());
  }
  if (r.ec == std::errc::result_out_of_range || (real && !std::isfinite(d))) {
    return BadNumber(c, ERR_22003, t.c_str());
  }
  return real ? CopyInput(c, x, e, &d, 8, -ING_FLOAT) : CopyInput(c, x, e, &v, 4, -ING_INT);
}

// A text parameter the binding converts to a number, blanks around it dropped and a leading
// "+" read.
ErrorCode NumericInput(IngCursor* c, ExecScratch& x, IISQLVAR& e, const RowSet* p, uint16_t i,
                       int32_t sqlType) {
  std::string t = CellText(p, i);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  size_t a = t.find_first_not_of(' ');
  t = a == std::string::npos ? std::string() : t.substr(a);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (!t.empty() && *first == '+') ++first;
  if (sqlType == 3) return ExactNumber(c, x, e, t, first, last);
  return ConvertedNumber(c, x, e, t, first, last, sqlType == 6);
}

// A long value of length bytes at data (binary: bytes, else text), sent in segments by
// WriteLong.
bool LongInput(ExecScratch& x, IISQLVAR& e, uint32_t length, char* data, bool binary) {
  auto h = std::unique_ptr<WriteHandler>(new (std::nothrow) WriteHandler{});
  if (!h) return false;
  h->pair = RsLongCell{length, data};
  h->binary = binary;
  h->h = IISQLHDLR{h.get(), WriteLong};
  e.sqldata = &h->h, e.sqltype = -ING_HDLR, e.sqllen = 0;
  x.handlers.push_back(std::move(h));
  return true;
}

// A character cell as CHAR, longer than a CHAR holds as a long value.
ErrorCode TextInput(IngCursor* c, ExecScratch& x, IISQLVAR& e, const RowSet* p, uint16_t i) {
  std::string t = CellText(p, i);
  if (ErrorCode rc = CopyInput(c, x, e, t.data(), t.size(), -ING_CHAR); rc != ERR_SUCCESS) return rc;
  char* copy = static_cast<char*>(e.sqldata);  // the copy CopyInput made
  if (t.size() > static_cast<size_t>(INT16_MAX) && !LongInput(x, e, static_cast<uint32_t>(t.size()), copy, false)) {
    return ing_Post(&c->prefix.messages, ERR_S1001);
  }
  return ERR_SUCCESS;
}

// An integer cell of any width as an INTEGER8.
ErrorCode IntegerInput(IngCursor* c, ExecScratch& x, IISQLVAR& e, int32_t type, const uint8_t* cell) {
  int64_t v = 0;
  if (type == CT_TINYINT) { int8_t y; std::memcpy(&y, cell, 1); v = y; }
  else if (type == CT_UTINYINT || type == CT_BIT) { uint8_t y; std::memcpy(&y, cell, 1); v = y; }
  else if (type == CT_SMALLINT) { int16_t y; std::memcpy(&y, cell, 2); v = y; }
  else if (type == CT_USMALLINT) { uint16_t y; std::memcpy(&y, cell, 2); v = y; }
  else if (type == CT_INTEGER) { int32_t y; std::memcpy(&y, cell, 4); v = y; }
  else { uint32_t y; std::memcpy(&y, cell, 4); v = y; }
  return CopyInput(c, x, e, &v, 8, -ING_INT);
}

// A date, time or timestamp cell as the runtime's text of it.
ErrorCode DateInput(IngCursor* c, ExecScratch& x, IISQLVAR& e, int32_t type, const uint8_t* cell) {
  char t[40];
  if (type == CT_DATE) {
    RsDate d; std::memcpy(&d, cell, sizeof d);
    std::snprintf(t, sizeof t, "%04u_%02u_%02u", unsigned(d.year), unsigned(d.month), unsigned(d.day));
  } else if (type == CT_TIME) {
    RsTime d; std::memcpy(&d, cell, sizeof d);
    std::snprintf(t, sizeof t, "%02u:%02u:%02u", unsigned(d.hour), unsigned(d.minute), unsigned(d.second));
  } else {
    RsTimestamp d; std::memcpy(&d, cell, sizeof d);
    std::snprintf(t, sizeof t, "%04u_%02u_%02u %02u:%02u:%02u", unsigned(d.year), unsigned(d.month),
                  unsigned(d.day), unsigned(d.hour), unsigned(d.minute), unsigned(d.second));
  }
  return CopyInput(c, x, e, t, std::strlen(t), -ING_CHAR);
}

// A value of the parameter row set's column i (cell) as the host value e: by the cell's type.
ErrorCode CellInput(IngCursor* c, ExecScratch& x, IISQLVAR& e, const RowSet* p, uint16_t i, uint8_t* cell) {
  const RowSetColumn& k = p->columns[i];
  e.sqltype = 0;
  switch (k.type) {
    case CT_CHAR: case CT_CSTRING:
      return TextInput(c, x, e, p, i);
    case CT_UTINYINT: case CT_SMALLINT: case CT_INTEGER: case CT_UINTEGER:
    case CT_TINYINT: case CT_BIT: case CT_USMALLINT:
      return IntegerInput(c, x, e, k.type, cell);
    case CT_REAL: e.sqltype = -ING_FLOAT, e.sqllen = 4; return ERR_SUCCESS;
    case CT_DOUBLE: e.sqltype = -ING_FLOAT, e.sqllen = 8; return ERR_SUCCESS;
    case CT_DATE: case CT_TIME: case CT_TIMESTAMP:
      return DateInput(c, x, e, k.type, cell);
    case CT_LONGTEXT: case CT_LONGBINARY: {
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      bool sent = LongInput(x, e, lc.length, lc.data, k.type == CT_LONGBINARY);
      return sent ? ERR_SUCCESS : ing_Post(&c->prefix.messages, ERR_S1001);
    }
    case CT_BINARY:
      // Fixed bytes of the cell's width as a BYTE value, a longer one as a long value.
      if (k.width > static_cast<uint32_t>(INT16_MAX)) {
        bool sent = LongInput(x, e, k.width, reinterpret_cast<char*>(cell), true);
        return sent ? ERR_SUCCESS : ing_Post(&c->prefix.messages, ERR_S1001);
      }
      e.sqltype = -ING_BYTE, e.sqllen = static_cast<int16_t>(k.width);
      return ERR_SUCCESS;
    case CT_VARCHAR4: case CT_VARBIN4: case CT_VARBIN2: {
      uint32_t bytes = RS_PrefixBytes(k.type);
      uint32_t n = std::min(RS_ReadPrefix(cell, bytes), k.width - bytes);
      bool sent = LongInput(x, e, n, reinterpret_cast<char*>(cell) + bytes, k.type != CT_VARCHAR4);
      return sent ? ERR_SUCCESS : ing_Post(&c->prefix.messages, ERR_S1001);
    }
    case CT_VARCHAR2:
      e.sqltype = -ING_VARCHAR, e.sqllen = static_cast<int16_t>(std::min<uint32_t>(k.width - 2, INT16_MAX));
      return ERR_SUCCESS;
    default:
      LOGMSG(LOG_WARNING, "unknown bind type [%d] in parameters", static_cast<int>(k.type));
      return ing_Post(&c->prefix.messages, ERR_S1000);
  }
}

// The statement's markers' values: only as many as it has, so that values a statement of
// fewer markers left set (and a value that failed) never reach another statement.
ErrorCode BuildInput(IngCursor* c, ExecScratch& x) {
  const RowSet* p = c->skel.params;
  const bool counted = (c->prefix.stmtFlags & ING_NATIVE_TEXT) == 0;
  const auto count = static_cast<uint16_t>(
      p == nullptr ? 0 : counted ? std::min<uint32_t>(p->columnCount, c->prefix.text.paramCount) : p->columnCount);
  if (count == 0) return ERR_SUCCESS;
  x.area = NewArea(static_cast<int16_t>(count));
  if (x.area == nullptr) return ing_Post(&c->prefix.messages, ERR_S1001);
  x.area->sqld = static_cast<int16_t>(count);
  for (uint16_t i = 0; i < count; ++i) {
    const RowSetColumn& k = p->columns[i];
    IISQLVAR& e = x.area->sqlvar[i];
    uint8_t* cell = RS_Cell(p, 0, i);
    e.sqldata = cell;
    e.sqllen = static_cast<int16_t>(std::min<uint32_t>(k.width, INT16_MAX));
    e.sqlind = k.indicators;
    // The binding's numeric conversion of a text value.
    const ParamBinding* b = i < c->bindingCount ? &c->bindings[i] : nullptr;
    bool numeric = (c->prefix.stmtFlags & ING_NUMERIC_PARAMS) != 0 && b != nullptr &&
                   b->cType == 1 && (b->sqlType == 6 || b->sqlType == 4 || b->sqlType == 3) &&
                   (k.type == CT_CHAR || k.type == CT_CSTRING || k.type == CT_VARCHAR2);
    ErrorCode rc = ERR_SUCCESS;
    if (RS_IsNull(p, 0, i) || cell == nullptr) {
      NullInput(e, k, numeric ? b : nullptr);
    } else if (numeric) {
      rc = NumericInput(c, x, e, p, i, b->sqlType);
    } else {
      rc = CellInput(c, x, e, p, i, cell);
    }
    if (rc != ERR_SUCCESS) return rc;
  }
  return ERR_SUCCESS;
}

// ---- fetch ----

struct ReadHandler {
  IISQLHDLR h;
  IngCursor* c;
  RsLongCell* pair;
  bool text;
  bool tooLong;
  bool noMemory;
};

int ReadLong(void* arg) {
  auto* r = static_cast<ReadHandler*>(arg);
  IngCursor* c = r->c;
  std::unique_ptr<char[]> seg(new (std::nothrow) char[kIngReadSegment + 2]);
  if (!seg) {
    r->noMemory = true;
    return 0;
  }
  size_t held = 0;
  int32_t end = 0;
  while (!end) {
    int32_t n = 0;
    IILQlgd_LoGetData(3, ING_STRING, 0, seg.get(), static_cast<int32_t>(kIngReadSegment), &n, &end);
    if (IIsqlca()->sqlcode < 0 || n < 0) break;
    if (held + static_cast<size_t>(n) > kIngLongMax) {
      r->tooLong = true;
      n = static_cast<int32_t>(kIngLongMax - held);
    }
    if (held + static_cast<size_t>(n) + 1 > c->longBufferSize) {
      // By kIngLongStep at first, then by half of what it holds: 32000, 64000, 96000, 144000 ...
      // (a fixed step copied a 16 MiB value some 500 times over).
      size_t step = std::max<size_t>(kIngLongStep, c->longBufferSize / 2);
      size_t grown = c->longBufferSize + std::max<size_t>(step, static_cast<size_t>(n) + 1);
      auto* bigger = static_cast<char*>(ut_TryRealloc(c->longBuffer, grown));
      if (bigger == nullptr) {
        LOGMSG(LOG_ALERT, "%s", "_handler_read: NO MORE MEMORY");
        r->noMemory = true;
        return 0;
      }
      c->longBuffer = bigger;
      c->longBufferSize = grown;
    }
    std::memcpy(c->longBuffer + held, seg.get(), static_cast<size_t>(n));
    held += static_cast<size_t>(n);
    if (r->tooLong) break;
  }
  char* block = static_cast<char*>(ut_TryCalloc(held + 1, 1));
  if (block == nullptr) {
    r->noMemory = true;
    return 0;
  }
  if (held) std::memcpy(block, c->longBuffer, held);
  block[held] = '\0';
  r->pair->length = static_cast<uint32_t>(held);
  r->pair->data = block;
  return 0;
}

int Digits(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : 0);
  return v;
}

int Pivot(int yy) { return yy < kIngYearPivot ? 2000 + yy : 1900 + yy; }

}  // namespace

bool ing_DateText(const char* t, RsTimestamp* out) {
  if (t[0] == ' ' || t[0] == '\0') return false;
  *out = RsTimestamp{};
  int timeAt;
  if (t[2] == '-') {
    static const char kMon[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    out->day = static_cast<uint16_t>(Digits(t, 2));
    out->month = 0;
    for (int m = 0; m < 12; ++m) {
      if (std::strncmp(kMon + 3 * m, t + 3, 3) == 0) out->month = static_cast<uint16_t>(m + 1);
    }
    out->year = static_cast<int16_t>(Digits(t + 7, 4));
    timeAt = 12;
  } else if (t[2] == '/' && t[8] == ' ') {
    out->day = static_cast<uint16_t>(Digits(t, 2));
    out->month = static_cast<uint16_t>(Digits(t + 3, 2));
    out->year = static_cast<int16_t>(Pivot(Digits(t + 6, 2)));
    timeAt = 9;
  } else if (t[2] == '/' || t[2] == '.') {
    out->day = static_cast<uint16_t>(Digits(t, 2));
    out->month = static_cast<uint16_t>(Digits(t + 3, 2));
    out->year = static_cast<int16_t>(Digits(t + 6, 4));
    timeAt = 11;
  } else if (t[4] == '-') {
    out->year = static_cast<int16_t>(Digits(t, 4));
    out->month = static_cast<uint16_t>(Digits(t + 5, 2));
    out->day = static_cast<uint16_t>(Digits(t + 8, 2));
    timeAt = 11;
  } else {
    out->year = static_cast<int16_t>(Pivot(Digits(t, 2)));
    out->month = static_cast<uint16_t>(Digits(t + 2, 2));
    out->day = static_cast<uint16_t>(Digits(t + 4, 2));
    timeAt = 7;
  }
  const char* tm = t + timeAt;
  if (tm[0] != ' ' && tm[0] != '\0') {
    out->hour = static_cast<uint16_t>(Digits(tm, 2));
    out->minute = static_cast<uint16_t>(Digits(tm + 3, 2));
    out->second = static_cast<uint16_t>(Digits(tm + 6, 2));
  }
  return true;
}

void ing_CloseResult(void* record) {
  auto* c = static_cast<IngCursor*>(record);
  if ((c->prefix.stmtFlags & ING_CURSOR_OPEN) != 0) {
    char name[64];
    std::snprintf(name, sizeof name, "%s", c->skel.cursorName ? c->skel.cursorName : "");
    IIsqInit(&gCa);
    IIcsClose(name);
  }
  c->prefix.stmtFlags &= ~(ING_CURSOR_OPEN | ING_CLOSED_BY_TXN);
  c->rowCount = 0;
  c->totalRows = 0;
  c->pendingError = ERR_SUCCESS;
  c->skel.typeInfo.active = false;
}

void ing_ResetStatement(void* record) {
  auto* c = static_cast<IngCursor*>(record);
  ing_CloseResult(c);
  c->prefix.stmtFlags &= ~(uint32_t{CPX_PREPARED} | ING_EXECUTED | ING_END | ING_PREPARE_AGAIN |
                           ING_NUMERIC_PARAMS | ING_NATIVE_TEXT);
  SKL_FreeDescriptions(&c->skel);
  ut_Free(c->bindings);
  c->bindings = nullptr;
  c->bindingCount = 0;
  ut_Free(c->longBuffer);
  c->longBuffer = nullptr;
  c->longBufferSize = 0;
  c->rowHook = nullptr;
  c->catalogFlags = 0;
  ESC_FreeText(&c->prefix.text);
  c->prefix.text = StmtText{};
}

ErrorCode ing_Cursor(ConnHandle connHandle, CursorHandle* out) {
  if (out != nullptr) *out = 0;
  IngConn* conn = ing_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  auto* c = static_cast<IngCursor*>(ut_TryCalloc(1, sizeof(IngCursor)));
  if (c == nullptr) return ing_Post(&conn->messages, ERR_S1001);
  c->conn = conn;
  // One number names both the cursor (CN) and its prepared statement (ST); a freed cursor's
  // number is taken first, so the runtime holds no more statements than cursors were open.
  IngState& st = ing_State();
  uint32_t n = 0;
  if (!st.freeNumbers.empty()) {
    n = st.freeNumbers.back();
    st.freeNumbers.pop_back();
  } else {
    n = ++st.serial;
  }
  c->number = n;
  std::snprintf(c->statementName, sizeof c->statementName, "ST%X", n);
  ErrorCode rc = SKL_RegisterCursor(ing_Traits(), connHandle, c, n, out);
  if (rc != ERR_SUCCESS) {
    SKL_FreeCursorState(&c->skel);
    ut_Free(c);
    return ing_Post(&conn->messages, rc);
  }
  return ERR_SUCCESS;
}

ErrorCode ing_FreeCursor(CursorHandle handle) {
  IngCursor* c = ing_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  HT_Free(&ing_State().cursors, handle);
  ing_ResetStatement(c);
  try {
    ing_State().freeNumbers.push_back(c->number);
  } catch (const std::bad_alloc&) {
    // the number stays unused: only its name's statement is kept
  }
  ut_Free(c->outputArea);
  SKL_FreeCursorState(&c->skel);
  ERR_Clear(&c->prefix.messages);
  ut_Free(c);
  return ERR_SUCCESS;
}

ErrorCode ing_BindParams(CursorHandle handle, uint16_t count, const ParamBinding* bindings) {
  IngCursor* c = ing_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ut_Free(c->bindings);
  c->bindings = nullptr;
  c->bindingCount = 0;
  if (count == 0 || bindings == nullptr) return ERR_SUCCESS;
  c->prefix.stmtFlags &= ~ING_NUMERIC_PARAMS;
  auto* copy = static_cast<ParamBinding*>(ut_TryCalloc(count, sizeof(ParamBinding)));
  if (copy == nullptr) return ing_Post(&c->prefix.messages, ERR_S1001);
  for (uint16_t i = 0; i < count; ++i) {
    copy[i] = bindings[i];
    if (copy[i].cType != 1 && copy[i].cType != 12) continue;
    int32_t t = copy[i].sqlType;
    if (t == 2 || t == 3) {
      // An exact number goes as its checked text, never through a double (which kept 15 digits).
      copy[i].sqlType = 3, copy[i].cType = 1;
      c->prefix.stmtFlags |= ING_NUMERIC_PARAMS;
    } else if (t == 6 || t == 7 || t == 8) {
      copy[i].sqlType = 6, copy[i].cType = 1;
      c->prefix.stmtFlags |= ING_NUMERIC_PARAMS;
    } else if (t == 4 || t == 5 || t == -7 || t == -5) {
      copy[i].sqlType = 4, copy[i].cType = 1;
      c->prefix.stmtFlags |= ING_NUMERIC_PARAMS;
    }
  }
  c->bindings = copy;
  c->bindingCount = count;
  return ERR_SUCCESS;
}

ErrorCode ing_Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  IngCursor* c = ing_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ing_ResetStatement(c);
  ErrorList* list = &c->prefix.messages;
  if (sql == nullptr) return ing_Post(list, ERR_S1009);
  StmtText* text = &c->prefix.text;
  bool native = c->noScan != 0 || (flags & SKL_PREPARE_NATIVE) != 0;
  ErrorCode rc = native ? ESC_Keep(text, sql, ing_Classify)
                        : ing_Translate(text, sql, (c->prefix.stmtFlags & CPX_ROW_BY_KEY) != 0);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Request prepare failed: %s", sql);
    ing_ResetStatement(c);
    const char* refusal = native ? nullptr : ESC_Refusal();
    return refusal != nullptr ? ing_PostText(list, rc, refusal) : ing_Post(list, rc);
  }
  if (text->kind == STMT_OTHER) {
    if (c->outputArea == nullptr && (c->outputArea = NewArea(5)) == nullptr) return ing_Post(list, ERR_S1001);
    c->outputArea->sqld = 0;
  } else {
    if (RuntimePrepare(c) < 0 || RuntimeDescribe(c) < 0) {
      Failure(c, ERR_37000);  // the message keeps its SQLSTATE; a prepare answers 68
      ing_ResetStatement(c);
      return ERR_37000;
    }
  }
  if (text->kind != STMT_QUERY && (c->conn->readOnly || c->conn->accessMode)) {
    LOGMSG(LOG_DEBUG, "%s", "Non SELECT in r/o connection");
    ing_ResetStatement(c);
    return ing_Post(list, ERR_IM916);
  }
  uint16_t n = static_cast<uint16_t>(std::max<int16_t>(c->outputArea->sqld, 0));
  if (n > 0) {
    ColumnDescriptor* d = RS_AllocColDescs(n);
    if (d == nullptr) return ing_Post(list, ERR_S1001);
    for (uint16_t i = 0; i < n; ++i) Describe(&d[i], c->outputArea->sqlvar[i]);
    c->skel.results = d;
    c->skel.resultCount = n;
  }
  rc = CAT_DefaultColDescs(ing_Traits(), c);
  if (rc != ERR_SUCCESS) {
    ing_ResetStatement(c);
    return ing_Post(list, rc);
  }
  c->prefix.stmtFlags |= CPX_PREPARED | (native ? static_cast<uint32_t>(ING_NATIVE_TEXT) : 0u);
  return ERR_SUCCESS;
}

int32_t ing_ExecuteImmediate(const char* text) {
  IIsqInit(&gCa);
  IIsqExImmed(text);
  IIsyncup();
  return gCa.sqlcode;
}

namespace {

bool IsTxnText(const char* text, bool* commit) {
  std::string_view t(text);
  size_t a = t.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return false;
  t = t.substr(a);
  *commit = ut_StrNCaseCmp(t.data(), "commit", 6) == 0;
  return *commit || ut_StrNCaseCmp(t.data(), "rollback", 8) == 0;
}

}  // namespace

ErrorCode ing_Execute(CursorHandle handle) {
  IngCursor* c = ing_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ErrorList* list = &c->prefix.messages;
  if ((c->prefix.stmtFlags & CPX_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "%s", "execute without prior prepare");
    return ing_Post(list, ERR_S1010);
  }
  uint32_t markers = c->prefix.text.paramCount;
  const RowSet* p = c->skel.params;
  if (markers > 0 && (p == nullptr || p->columnCount < markers)) {
    LOGMSG(LOG_WARNING, "%s", "execute without prior parameters set");
    return ing_Post(list, ERR_07001);
  }
  // The runtime runs a procedure with inputs alone and hands nothing back: an output, an
  // input-output or a return value marker would go as an input (the output buffer's old
  // value, or none) and stay unfilled, so the call is refused before it runs.
  if (PB_AnyOutput(c->bindings, c->bindingCount)) {
    return ing_PostText(list, ERR_S1C00,
                        "procedure outputs and return values are not supported: a procedure "
                        "runs with its inputs alone");
  }
  ing_CloseResult(c);
  c->prefix.stmtFlags &= ~(ING_END | ING_EXECUTED);
  int16_t kind = c->prefix.text.kind;
  if ((c->prefix.stmtFlags & ING_PREPARE_AGAIN) != 0 && kind != STMT_OTHER) {
    if (RuntimePrepare(c) < 0) return Failure(c, ERR_37000);
  }
  c->prefix.stmtFlags &= ~ING_PREPARE_AGAIN;
  ExecScratch x;
  ErrorCode rc = BuildInput(c, x);
  if (rc != ERR_SUCCESS) return rc;
  IISQLDA* in = x.area != nullptr && x.area->sqld > 0 ? x.area : nullptr;
  if (kind == STMT_CHANGE || kind == STMT_OTHER) {
    ing_Txn(4, list);
    IIsqInit(&gCa);
    if (kind == STMT_CHANGE) {
      IIsqExStmt(c->statementName);
      if (in) IIsqDaIn(in);
      IIsyncup();
    } else if (in != nullptr) {
      // Another kind with markers (a procedure call): prepared, then run with its values.
      if (RuntimePrepare(c) < 0) return Failure(c, ERR_37000);
      IIsqInit(&gCa);
      IIsqExStmt(c->statementName);
      IIsqDaIn(in);
      IIsyncup();
    } else {
      IIsqExImmed(c->prefix.text.nativeText);
      IIsyncup();
    }
    if (gCa.sqlcode < 0) return Failure(c, ERR_37000);
    int32_t rows = 0;
    IILQisInqSqlio(nullptr, 1, ING_INT, 4, &rows, ING_INQ_ROWCOUNT);
    c->rowCount = rows < 0 ? 0 : static_cast<uint32_t>(rows);
    bool commit = false;
    if (kind == STMT_OTHER && IsTxnText(c->prefix.text.nativeText, &commit)) {
      // The text ended the transaction itself: statements are closed as the runtime did.
      ing_MarkTxnEnd();
      ing_State().workPending = false;
      ing_State().statementCounter = 0;
    } else {
      ing_TxnUse(c->conn);
      rc = ing_Txn(3, list);
      if (rc != ERR_SUCCESS) return rc;
    }
    // A commit made here forgot this statement too: ING_PREPARE_AGAIN stays as it set it.
    c->prefix.stmtFlags |= ING_END | ING_EXECUTED;
    return ERR_SUCCESS;
  }
  IIsqInit(&gCa);
  IIcsOpen(c->skel.cursorName, c->statementName);
  if (in) IIsqDaIn(in);
  IIcsQuery(c->skel.cursorName);
  if (gCa.sqlcode < 0) return Failure(c, ERR_37000);
  c->prefix.stmtFlags |= ING_CURSOR_OPEN | ING_EXECUTED;
  return ERR_SUCCESS;
}

namespace {

// The rows one fetch asks for: one at a time with a long column (its handler reads it whole),
// never past the row limit.
uint32_t FetchCount(const IngCursor* c, uint16_t maximum) {
  uint32_t n = maximum;
  bool hasLong = false;
  for (uint16_t i = 0; i < c->skel.resultCount; ++i) {
    if (RS_IsLongType(c->skel.results[i].storageType)) hasLong = true;
  }
  if (hasLong && n > 1) n = 1;
  uint32_t limit = OPT_RowLimit(ing_State().settings.maxRows, c->maxRows);
  if (limit) n = c->totalRows >= limit ? 0 : std::min<uint32_t>(n, limit - c->totalRows);
  return n;
}

// What one fetch reads a row through: per column a timestamp's text and a long value's reader.
struct FetchScratch {
  std::vector<std::array<char, 26>> dates;
  std::vector<ReadHandler> readers;
  std::string cut;  // the first value cut to its column's size (an expression's), for 01004
};

// Points the descriptor entry e at row r's cell of column i (a timestamp at its text, a long
// value at its reader); false for a type the fetch cannot read.
bool PointAt(IngCursor* c, RowSet* rows, uint32_t r, uint16_t i, IISQLVAR& e, FetchScratch& f) {
  RowSetColumn& k = rows->columns[i];
  uint8_t* cell = k.data + size_t{r} * k.width;
  e.sqldata = cell;
  e.sqlind = &k.indicators[r];
  switch (k.type) {
    case CT_TINYINT: case CT_SMALLINT: case CT_INTEGER: case CT_UTINYINT: case CT_BIT:
    case CT_USMALLINT: case CT_UINTEGER:
      e.sqltype = -ING_INT, e.sqllen = static_cast<int16_t>(k.width); return true;
    case CT_REAL: case CT_DOUBLE:
      e.sqltype = -ING_FLOAT, e.sqllen = static_cast<int16_t>(k.width); return true;
    case CT_TIMESTAMP:
      f.dates[i].fill(0);
      e.sqldata = f.dates[i].data(), e.sqltype = -ING_CHAR, e.sqllen = 25; return true;
    case CT_LONGTEXT: case CT_LONGBINARY:
      f.readers[i] = ReadHandler{{&f.readers[i], ReadLong}, c, reinterpret_cast<RsLongCell*>(cell),
                                 k.type == CT_LONGTEXT, false, false};
      e.sqldata = &f.readers[i].h, e.sqltype = -ING_HDLR, e.sqllen = 0; return true;
    case CT_CSTRING:
      e.sqltype = -ING_CHAR, e.sqllen = static_cast<int16_t>(std::min<uint32_t>(k.width - 1, INT16_MAX));
      return true;
    case CT_VARCHAR2:
      e.sqltype = -ING_VARCHAR, e.sqllen = static_cast<int16_t>(std::min<uint32_t>(k.width - 2, INT16_MAX));
      return true;
    case CT_BINARY:
      e.sqltype = -ING_BYTE, e.sqllen = static_cast<int16_t>(std::min<uint32_t>(k.width, INT16_MAX));
      return true;
    case CT_VARBIN2:
      e.sqltype = -ING_VBYTE, e.sqllen = static_cast<int16_t>(std::min<uint32_t>(k.width - 2, INT16_MAX));
      return true;
    default:
      LOGMSG(LOG_WARNING, "%s", "Fetch: illegal fetch type encountered");
      return false;
  }
}

// Row r's values as the runtime left them, made the row set's: a cut text noted for 01004, a
// timestamp read from its text, a fixed text's trailing blanks dropped; a long value that could
// not be read whole ends the fetch (the rows freed, the error answered).
ErrorCode SettleRow(RowSet* rows, uint16_t cols, uint32_t r, const IISQLDA* da, FetchScratch& f,
                    ErrorList* list) {
  for (uint16_t i = 0; i < cols; ++i) {
    RowSetColumn& k = rows->columns[i];
    uint8_t* cell = k.data + size_t{r} * k.width;
    if (k.indicators[r] == -1) continue;
    if (k.indicators[r] > 0 && (k.type == CT_CSTRING || k.type == CT_VARCHAR2)) {
      // The runtime cut the value and set its indicator to the whole length: 01004, never
      // silently (an expression is described as VARCHAR(2000)).
      if (f.cut.empty()) {
        f.cut = "column " + std::to_string(i + 1) + ": a value of " + std::to_string(k.indicators[r]) +
                " bytes was cut to the " + std::to_string(da->sqlvar[i].sqllen) + " its description gives";
      }
      k.indicators[r] = 0;
    }
    if (k.type == CT_TIMESTAMP) {
      RsTimestamp ts;
      if (!ing_DateText(f.dates[i].data(), &ts)) {
        k.indicators[r] = -1;
      } else {
        std::memcpy(cell, &ts, sizeof ts);
      }
    } else if (k.type == CT_CSTRING) {
      cell[k.width - 1] = 0;
      size_t len = strnlen(reinterpret_cast<char*>(cell), k.width - 1);
      while (len > 0 && cell[len - 1] == ' ') cell[--len] = 0;
    } else if (RS_IsLongType(k.type) && (f.readers[i].noMemory || f.readers[i].tooLong)) {
      RS_Free(rows);
      *rows = RowSet{};
      if (f.readers[i].noMemory) return ing_Post(list, ERR_S1001);
      std::string m = "a long value is longer than " + std::to_string(kIngLongMax) + " bytes";
      return ing_PostText(list, ERR_S1004, m.c_str());
    }
  }
  return ERR_SUCCESS;
}

// Reads the next row into da. Answers false when there is none to count: the end of the result
// (ING_END set) or a failure, which *rc answers at once when the block holds no row yet (rows
// freed) and otherwise at the next fetch; *counted tells a failed row the runtime read (its
// values may be partial).
bool RetrieveRow(IngCursor* c, IISQLDA* da, RowSet* rows, uint32_t got, ErrorCode* rc, bool* counted) {
  *rc = ERR_SUCCESS;
  *counted = false;
  IIsqInit(&gCa);
  int32_t have = IIcsRetrieve(c->skel.cursorName);
  if (have == 1) {
    IIcsDaGet(da);
    IIcsERetrieve();
  }
  if (have == 1 && gCa.sqlcode == 0) return true;
  if (gCa.sqlcode == 100 || (have == 0 && gCa.sqlcode == 0)) {
    c->prefix.stmtFlags |= ING_END;
    return false;
  }
  ErrorList* list = &c->prefix.messages;
  ing_PostError(list);
  ErrorCode e = ing_SqlcodeToError(ing_State().lastErrorCode, ERR_37000);
  *counted = have == 1;
  if (got + (*counted ? 1 : 0) == 0) {
    RS_Free(rows);
    *rows = RowSet{};
    c->prefix.stmtFlags |= ING_END;
    *rc = e;
    return false;
  }
  c->pendingError = e;
  return false;
}

}  // namespace

ErrorCode ing_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  IngCursor* c = ing_LookupCursor(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  ErrorList* list = &c->prefix.messages;
  if (c->skel.typeInfo.active) return SKL_FetchTypeInfo(ing_Traits(), c, maximum, rows);
  if ((c->prefix.stmtFlags & ING_EXECUTED) == 0) return ing_Post(list, ERR_S1010);
  if (c->skel.resultCount == 0) {  // a statement without a result keeps its row count
    *rows = RowSet{};
    return ERR_SUCCESS;
  }
  c->rowCount = 0;
  if ((c->prefix.stmtFlags & ING_CLOSED_BY_TXN) != 0) {
    return ing_PostText(list, ERR_24000, "the result was closed by the end of a transaction");
  }
  if (c->pendingError != ERR_SUCCESS) {
    ErrorCode e = c->pendingError;
    c->pendingError = ERR_SUCCESS;
    c->prefix.stmtFlags |= ING_END;
    return e;
  }
  uint32_t n = FetchCount(c, maximum);
  *rows = RowSet{};
  if (n == 0 || (c->prefix.stmtFlags & ING_END) != 0 || c->skel.resultCount == 0) return ERR_SUCCESS;
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, static_cast<uint16_t>(n), rows);
  if (rc != ERR_SUCCESS) return ing_Post(list, rc);
  uint16_t cols = c->skel.resultCount;
  IISQLDA* da = c->outputArea;
  if (da == nullptr || da->sqln < static_cast<int16_t>(cols)) {
    RS_Free(rows);
    return ing_Post(list, ERR_S1000);
  }
  da->sqld = static_cast<int16_t>(cols);
  FetchScratch f{std::vector<std::array<char, 26>>(cols), std::vector<ReadHandler>(cols), {}};
  uint32_t got = 0;
  for (uint32_t r = 0; r < n; ++r) {
    for (uint16_t i = 0; i < cols; ++i) {
      if (!PointAt(c, rows, r, i, da->sqlvar[i], f)) {
        RS_Free(rows);
        return ing_Post(list, ERR_S1000);
      }
    }
    bool counted = false;
    if (!RetrieveRow(c, da, rows, got, &rc, &counted)) {
      if (rc != ERR_SUCCESS) return rc;
      got += counted ? 1 : 0;
      break;
    }
    if ((rc = SettleRow(rows, cols, r, da, f, list)) != ERR_SUCCESS) return rc;
    // A hook that refuses its row ends the result there: every row before it counted, so the
    // rows delivered are the block's first got rows, never one with a gap before it.
    if (c->rowHook != nullptr && !c->rowHook(c, rows, static_cast<uint16_t>(got))) {
      c->prefix.stmtFlags |= ING_END;
      break;
    }
    ++got;
  }
  rows->rowCount = static_cast<uint16_t>(got);
  c->rowCount = got;
  c->totalRows += got;
  if (!f.cut.empty()) return ing_PostText(list, ERR_01004, f.cut.c_str());
  return ERR_SUCCESS;
}

bool ing_QueryFirstRow(const char* cursor, std::span<const std::string> pieces,
                       std::span<const std::string> values, std::span<std::string> out,
                       bool* found, ErrorList* list) {
  *found = false;
  IIsqInit(&gCa);
  IIcsOpen(cursor, nullptr);
  for (size_t i = 0; i < pieces.size(); ++i) {
    IIwritio(0, nullptr, 0, 0, pieces[i].c_str());
    if (i < values.size()) IIwritio(1, nullptr, ING_STRING, 0, values[i].c_str());
  }
  IIwritio(0, nullptr, 0, 0, " for readonly ");
  IIcsQuery(cursor);
  if (gCa.sqlcode < 0) {
    ing_PostError(list);
    return false;
  }
  std::vector<std::array<char, 256>> bufs(out.size());
  IISQLDA* da = NewArea(static_cast<int16_t>(out.size()));
  if (da == nullptr) {
    IIcsClose(cursor);
    ing_Post(list, ERR_S1001);
    return false;
  }
  da->sqld = static_cast<int16_t>(out.size());
  std::vector<int16_t> inds(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    bufs[i].fill(0);
    da->sqlvar[i] = {static_cast<int16_t>(-ING_STRING), 256, bufs[i].data(), &inds[i], {}};
  }
  IIsqInit(&gCa);
  bool ok = true;
  if (IIcsRetrieve(cursor) == 1) {
    IIcsDaGet(da);
    IIcsERetrieve();
    *found = gCa.sqlcode >= 0;
    for (size_t i = 0; i < out.size(); ++i) out[i] = inds[i] == -1 ? std::string() : bufs[i].data();
  }
  if (gCa.sqlcode < 0) {
    ing_PostError(list);
    ok = false;
  }
  ut_Free(da);
  IIsqInit(&gCa);
  IIcsClose(cursor);
  return ok;
}

}  // namespace vtr
