// ifx_stmt.cpp - Informix cursors, prepare with describe, execute with the parameter values
// in the runtime's host forms, and the block fetch (inf_Cursor, inf_FreeCursor, inf_Prepare,
// inf_Execute, inf_Fetch, inf_BindParams) and the skeleton's two hooks.
//
// Statement and cursor names are "ST" and "CN" and the hexadecimal digits of a per-agent
// counter. A query (and a procedure with results) is declared as a cursor at prepare and
// opened by execute; other statements are executed, BEGIN, COMMIT and ROLLBACK WORK become
// steps of the transaction machine. An ORDER BY column that is not selected (-309) is added
// before the select list's FROM, at most kInfMaxOrderRewrites times and never twice, and
// hidden from the client.
//
// Parameter values are converted into an InfInput of the execute's own (the client's row
// set stays as it came): dates, times and timestamps the runtime refuses answer 60 with
// nothing executed, a fraction goes in as milliseconds, long values travel whole in
// locators, a non-long text over 32767 bytes answers 57.
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/stmt_options.h"
#include "drivers/informix/ifx_internal.h"
#include "util/alloc.h"
#include "util/check.h"
#include "util/log.h"
#include "util/strutil.h"

namespace vtr {

// Storage for one parameter in whichever host form its type needs. The matching sqlvar_struct
// points into this slot (value, indicator, locator or text), so a slot must not move or change its
// text between conversion and execute.
struct InfSlot {
  int16_t indicator;
  int16_t shortValue;
  int32_t longValue;
  float floatValue;
  double doubleValue;
  ifx_date date;
  dtime_t dt;
  loc_t loc;
  std::string text;
};

// slots[i] holds the value that vars[i] describes, and area points at vars. Both vectors get their
// size once, before any pointer is taken; growing or copying them later would leave the
// descriptors pointing at old storage.
struct InfInput {
  std::vector<InfSlot> slots;
  std::vector<sqlvar_struct> vars;
  sqlda area{};
};

namespace {

// Each qualifier is used twice for a value: as dt_qual, which must be set before dtcvasc parses
// the text, and as the sqllen of the host variable.
constexpr int16_t kQualHourToSecond = 1642;
constexpr int16_t kQualYearToFraction5 = 4879;

// The statement types, as describe answers them, that inf_Execute treats specially; every other
// type takes its default branch and is run by execute.
enum : int32_t { kTypeQuery = 0, kTypeBegin = 34, kTypeCommit = 35, kTypeRollback = 36,
                 kTypeProcedure = 56 };

// Posts on the cursor's own list and hands the code back, so a caller can post and return in one
// statement.
ErrorCode Post(InfCursor* c, ErrorCode code, const char* text = nullptr) {
  if (text != nullptr)
    ERR_PostText(&c->prefix.messages, code, 0, text);
  else
    ERR_Post(&c->prefix.messages, code);
  return code;
}

// Sets the pointer to null as well, so a second call on the same cursor does nothing.
void FreeInput(InfCursor* c) {
  delete c->input;
  c->input = nullptr;
}

const char* CursorName(const InfCursor* c) {
  return c->skel.cursorName != nullptr ? c->skel.cursorName : "";
}

// The statement is reset first, while its names are still there for the runtime to close and free.
// The record itself goes last, and its handle must already be out of the table or never have been
// put in.
void DestroyCursor(InfCursor* c) {
  inf_ResetStatement(c);
  FreeInput(c);
  ut_Free(c->bindings);
  SKL_FreeCursorState(&c->skel);
  ERR_Clear(&c->prefix.messages);
  ut_Free(c);
}

// The select list's FROM of a query text, or npos.
size_t FindFrom(std::string_view text) {
  // Counts open parentheses, so the FROM of a subquery in the select list is passed over: in
  // "SELECT (SELECT MAX(a) FROM u), b FROM t" only the second FROM stands at depth 0.
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quote != 0) {
      if (ch == quote) {
        // A doubled quote inside a quoted text stands for one quote character: both are skipped
        // and the text goes on. A single one ends it.
        if (i + 1 < text.size() && text[i + 1] == quote)
          ++i;
        else
          quote = 0;
      }
      continue;
    }
    if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '(') {
      ++depth;
    } else if (ch == ')') {
      // A stray closing parenthesis cannot take the depth below 0, which would hide a later FROM.
      if (depth > 0) --depth;
    } else if (depth == 0 && (ch == 'F' || ch == 'f') && i > 0 &&
               (static_cast<unsigned char>(text[i - 1]) <= ' ') && i + 4 <= text.size() &&
               ut_StrNCaseCmp(text.data() + i, "FROM", 4) == 0 &&
               (i + 4 == text.size() || static_cast<unsigned char>(text[i + 4]) <= ' ')) {
      // The word must have a blank or control character before it, and one after it unless the
      // text ends there, so names such as FROMAGE or DATE_FROM do not match.
      return i;
    }
  }
  return std::string_view::npos;
}

// Prepares the native text, adding each ORDER BY column the runtime names in -309 before
// the FROM; the rewrites made are the hidden columns. The runtime code on failure.
int32_t PrepareText(InfCursor* c) {
  const InfRuntime& rt = inf_Runtime();
  std::string text = c->prefix.text.nativeText != nullptr ? c->prefix.text.nativeText : "";
  std::vector<std::string> added;
  // Each round prepares the text again under the same statement name. For "SELECT a, b FROM t
  // ORDER BY c" the runtime answers -309 naming c, and the next round sends "SELECT a, b , c FROM
  // t ORDER BY c" with hiddenColumns at 1.
  for (;;) {
    int32_t rc = rt.prepare(c->statementName, text.c_str());
    if (rc != -309) return rc;
    const sqlca_s& ca = inf_Ca();
    // The column name is copied out of the runtime's area, bounded by the field's size because the
    // field need not end in a NUL.
    std::string column(ca.sqlerrm, strnlen(ca.sqlerrm, sizeof ca.sqlerrm));
    size_t from = FindFrom(text);
    bool repeated = false;
    for (const std::string& a : added) repeated = repeated || ut_StrCaseCmp(a.c_str(), column.c_str()) == 0;
    if (from == std::string::npos || column.empty() || repeated ||
        static_cast<int>(added.size()) >= kInfMaxOrderRewrites) {
      // Giving up hands back -309 with the runtime's area untouched since that prepare, so the
      // caller can still post the error from it.
      return rc;
    }
    // The new column goes to the end of the select list. Hidden columns therefore always trail the
    // visible ones, which the counts in DescribeResult and the loops of inf_Fetch rely on.
    text = text.substr(0, from) + ", " + column + " " + text.substr(from);
    added.push_back(column);
    c->hiddenColumns = static_cast<int32_t>(added.size());
  }
}

// A statement without result columns leaves the cursor as the reset made it. Otherwise the
// descriptions and the host types are allocated together and handed to the cursor only when
// complete; the next inf_ResetStatement releases them.
ErrorCode DescribeResult(InfCursor* c, const sqlda* area) {
  uint16_t n = area != nullptr && area->sqld > 0 ? static_cast<uint16_t>(area->sqld) : 0;
  if (n == 0) return ERR_SUCCESS;
  ColumnDescriptor* d = RS_AllocColDescs(n);
  auto* types = static_cast<int16_t*>(ut_TryCalloc(n, sizeof(int16_t)));
  if (d == nullptr || types == nullptr) {
    if (d != nullptr) RS_FreeColDescs(d, n);
    ut_Free(types);
    return Post(c, ERR_S1001);
  }
  for (uint16_t i = 0; i < n; ++i) {
    const sqlvar_struct& v = area->sqlvar[i];
    char name[kInfNameColumns + 1] = {};
    // A name longer than kInfNameColumns characters is cut to fit.
    if (v.sqlname != nullptr) std::snprintf(name, sizeof name, "%s", v.sqlname);
    RS_SetColumnName(&d[i], name);
    types[i] = v.sqltype;
    inf_DescribeColumn(&d[i], v.sqltype, v.sqllen, c->maxLength, i);
    // Prepare goes on with a warning here, so the statement itself is not refused because of one
    // such column.
    if (d[i].storageType == CT_NONE) {
      LOGMSG(LOG_WARNING, "column %u has a type the driver does not know (%d)", unsigned{i},
             static_cast<int>(v.sqltype));
    }
  }
  c->skel.results = d;
  c->columnCount = n;
  // With 3 described columns and 1 hidden, the client sees 2. The descriptions of all 3 stay,
  // because the runtime fetches every column.
  int32_t visible = static_cast<int32_t>(n) - c->hiddenColumns;
  c->skel.resultCount = static_cast<uint16_t>(visible > 0 ? visible : 0);
  c->hostTypes = types;
  return ERR_SUCCESS;
}

// --- parameters ---

ErrorCode BadDate(InfCursor* c, const char* what, const std::string& value) {
  LOGMSG(LOG_INFO, "%s conversion failed (%s)", what, value.c_str());
  std::string text = std::string("the ") + what + " value " + value + " is not valid";
  return Post(c, ERR_22008, text.c_str());
}

// Copies nothing: loc_buffer points at the caller's bytes, in the parameter row set or in the
// slot's text, which must stay in place until the statement has run. Null data becomes an empty
// text, so the buffer pointer is never null.
void Locator(InfSlot& s, sqlvar_struct& v, const char* data, size_t length, bool bytes) {
  s.loc = loc_t{};
  s.loc.loc_loctype = 1;
  s.loc.loc_indicator = 0;
  s.loc.loc_type = bytes ? IFX_SQLBYTES : IFX_SQLTEXT;
  s.loc.loc_size = static_cast<int32_t>(length);
  s.loc.loc_bufsize = static_cast<int32_t>(length);
  s.loc.loc_buffer = const_cast<char*>(data != nullptr ? data : "");
  v.sqltype = IFX_CLOCATOR;
  v.sqllen = static_cast<int16_t>(sizeof(loc_t));
  v.sqldata = reinterpret_cast<char*>(&s.loc);
}

// The length counts the closing NUL, so "abc" gives 4. It is held to 32767, the largest value
// sqllen can carry.
void TextSlot(InfSlot& s, sqlvar_struct& v, int16_t type) {
  v.sqltype = type;
  v.sqllen = static_cast<int16_t>(s.text.size() + 1 > 32767 ? 32767 : s.text.size() + 1);
  v.sqldata = s.text.data();
}

void Host(sqlvar_struct& v, int16_t type, int16_t length, void* data) {
  v.sqltype = type;
  v.sqllen = length;
  v.sqldata = reinterpret_cast<char*>(data);
}

template <typename T>
T CellValue(const uint8_t* cell) {
  // Copied byte by byte, since a cell's address need not be aligned for T.
  T x;
  std::memcpy(&x, cell, sizeof x);
  return x;
}

// A number cell as a host short, long, float or double; an unsigned long past a long's
// range as its text.
void NumberValue(const RowSetColumn& col, const uint8_t* cell, InfSlot& s, sqlvar_struct& v) {
  switch (col.type) {
    case CT_BIT: s.shortValue = cell[0] != 0 ? 1 : 0; break;
    case CT_UTINYINT: s.shortValue = cell[0]; break;
    case CT_TINYINT: s.shortValue = static_cast<int8_t>(cell[0]); break;
    case CT_SMALLINT: s.shortValue = CellValue<int16_t>(cell); break;
    case CT_USMALLINT: {
      // Values below 32768 fit a short; 40000 does not and goes as a long.
      uint16_t x = CellValue<uint16_t>(cell);
      if (x < 32768) {
        s.shortValue = static_cast<int16_t>(x);
        break;
      }
      s.longValue = x;
      return Host(v, IFX_CLONG, 4, &s.longValue);
    }
    case CT_INTEGER:
    case CT_UINTEGER: {
      uint32_t raw = CellValue<uint32_t>(cell);
      // The largest host long is 2147483647, so an unsigned 3000000000 is sent as the text
      // "3000000000" instead of turning negative.
      if (col.type == CT_UINTEGER && raw > static_cast<uint32_t>(INT32_MAX)) {
        s.text = std::to_string(raw);
        return TextSlot(s, v, IFX_CSTRING);
      }
      s.longValue = static_cast<int32_t>(raw);
      return Host(v, IFX_CLONG, 4, &s.longValue);
    }
    case CT_REAL:
      s.floatValue = CellValue<float>(cell);
      return Host(v, IFX_CFLOAT, 4, &s.floatValue);
    default:  // CT_DOUBLE
      s.doubleValue = CellValue<double>(cell);
      return Host(v, IFX_CDOUBLE, 8, &s.doubleValue);
  }
  // Reached by the cases that filled shortValue and left the switch; the wider types have returned
  // with their own host form.
  Host(v, IFX_CSHORT, 2, &s.shortValue);
}

// A date, time or timestamp cell as the host's date or datetime; a value that names no
// real date or time is refused.
ErrorCode DateValue(InfCursor* c, const RowSetColumn& col, const uint8_t* cell, InfSlot& s,
                    sqlvar_struct& v) {
  // Each branch writes the cell as text and lets the runtime's own parser judge it, so a day such
  // as February 30 is refused here, before the statement is sent.
  char buffer[96];
  if (col.type == CT_DATE) {
    RsDate d = CellValue<RsDate>(cell);
    // The year in four digits, as the format reads it: 999 is "0999".
    std::snprintf(buffer, sizeof buffer, "%04d/%02u/%02u", int{d.year}, unsigned{d.month},
                  unsigned{d.day});
    if (rdefmtdate(&s.date, "yyyy/mm/dd", buffer) != 0) return BadDate(c, "date", buffer);
    Host(v, IFX_CDATE, 4, &s.date);
    return ERR_SUCCESS;
  }
  if (col.type == CT_TIME) {
    RsTime t = CellValue<RsTime>(cell);
    std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u", unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second});
    s.dt = dtime_t{};
    s.dt.dt_qual = kQualHourToSecond;
    if (dtcvasc(buffer, &s.dt) != 0) return BadDate(c, "time", buffer);
    Host(v, IFX_CDTIME, kQualHourToSecond, &s.dt);
    return ERR_SUCCESS;
  }
  RsTimestamp t = CellValue<RsTimestamp>(cell);
  // The five fraction digits a DATETIME holds at most (FRACTION(5)); the column keeps its own.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %u:%02u:%02u.%05u", int{t.year},
                unsigned{t.month}, unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute},
                unsigned{t.second}, static_cast<unsigned>(t.fraction / 10000u));
  s.dt = dtime_t{};
  s.dt.dt_qual = kQualYearToFraction5;
  // A fraction counts billionths of a second: 123456789 divided by 10000 gives the digits 12345.
  // From 1000000000 on the quotient would have six digits, so such a value is refused without
  // being parsed.
  if (t.fraction >= 1000000000u || dtcvasc(buffer, &s.dt) != 0)
    return BadDate(c, "datetime parameter", buffer);
  Host(v, IFX_CDTIME, kQualYearToFraction5, &s.dt);
  return ERR_SUCCESS;
}

// A text or bytes cell: a host text, or past a host text's length the whole value through
// a locator (TEXT, or refused by a shorter column), never cut; bytes always by locator.
void TextValue(const RowSetColumn& col, const uint8_t* cell, InfSlot& s, sqlvar_struct& v) {
  const char* chars = reinterpret_cast<const char*>(cell);
  switch (col.type) {
    case CT_CHAR:
      // A wide cell goes by locator and ends at its first zero byte, or at the full width when it
      // has none.
      if (col.width > static_cast<uint32_t>(kInfShortValueMax))
        return Locator(s, v, chars, strnlen(chars, col.width), false);
      // A short one keeps its full width, fill included, since a fixed character value carries its
      // length in sqllen and not by a NUL.
      s.text.assign(chars, col.width);
      return Host(v, IFX_CFIXCHAR, static_cast<int16_t>(col.width), s.text.data());
    case CT_BINARY: return Locator(s, v, chars, col.width, true);
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell lc = CellValue<RsLongCell>(cell);
      // The cell holds only a pointer and a length; the value's bytes stay where the client's row
      // set has them.
      return Locator(s, v, lc.data, lc.length, col.type == CT_LONGBINARY);
    }
    case CT_CSTRING: {
      size_t n = strnlen(chars, col.width);
      if (n > static_cast<size_t>(kInfShortValueMax)) return Locator(s, v, chars, n, false);
      s.text.assign(chars, n);
      return TextSlot(s, v, IFX_CSTRING);
    }
    default: {  // the length-prefixed texts and bytes
      uint32_t prefix = RS_PrefixBytes(col.type);
      uint32_t n = RS_ReadPrefix(cell, prefix);
      // A prefix that claims more than the cell can hold is cut to the room behind it: a cell of
      // width 22 with a 2-byte prefix gives at most 20 bytes.
      if (n > col.width - prefix) n = col.width - prefix;
      const char* data = reinterpret_cast<const char*>(cell + prefix);
      // Depends on the order of the type codes: the VARBIN types have to come after the VARCHAR
      // types, or texts would be sent as bytes.
      if (col.type >= CT_VARBIN1) return Locator(s, v, data, n, true);
      if (n > static_cast<uint32_t>(kInfShortValueMax)) return Locator(s, v, data, n, false);
      s.text.assign(data, n);
      return TextSlot(s, v, IFX_CSTRING);
    }
  }
}

// Column i of the parameter row set (row 0) in its host form.
ErrorCode ConvertValue(InfCursor* c, const RowSet& values, uint16_t i, InfSlot& s,
                       sqlvar_struct& v) {
  const RowSetColumn& col = values.columns[i];
  v.sqlind = &s.indicator;
  s.indicator = 0;
  // A null is sent as an empty string with indicator -1, whatever the column's type.
  // ConvertToLocator looks at that indicator first, so a null long parameter becomes a null
  // locator and not an empty value.
  if (RS_IsNull(&values, 0, i)) {
    s.indicator = -1;
    s.text.clear();
    TextSlot(s, v, IFX_CSTRING);
    return ERR_SUCCESS;
  }
  const uint8_t* cell = RS_Cell(&values, 0, i);
  switch (col.type) {
    case CT_BIT:
    case CT_UTINYINT:
    case CT_TINYINT:
    case CT_SMALLINT:
    case CT_USMALLINT:
    case CT_INTEGER:
    case CT_UINTEGER:
    case CT_REAL:
    case CT_DOUBLE:
      NumberValue(col, cell, s, v);
      return ERR_SUCCESS;
    case CT_DATE:
    case CT_TIME:
    case CT_TIMESTAMP:
      return DateValue(c, col, cell, s, v);
    case CT_CHAR:
    case CT_BINARY:
    case CT_LONGTEXT:
    case CT_LONGBINARY:
    case CT_CSTRING:
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4:
      TextValue(col, cell, s, v);
      return ERR_SUCCESS;
    default:
      LOGMSG(LOG_WARNING, "unknown bind type in parameters");
      return Post(c, ERR_S1000);
  }
}

bool IsLongSqlType(int32_t sqlType) {
  return sqlType == -1 || sqlType == -4;
}

// A parameter declared as long data: its value as the text or bytes of a locator.
void ConvertToLocator(InfSlot& s, sqlvar_struct& v, int32_t sqlType) {
  bool bytes = sqlType == -4;
  if (s.indicator == -1) {
    Locator(s, v, "", 0, bytes);
    s.loc.loc_indicator = -1;
    return;
  }
  char buffer[64];
  switch (v.sqltype) {
    case IFX_CCHAR:
    case IFX_CFIXCHAR:
    case IFX_CSTRING:
      // The text without the zero bytes that fill its cell (a text holds none): an empty
      // text is no text of one zero byte.
      s.text.resize(strnlen(s.text.data(), s.text.size()));
      break;
    case IFX_CSHORT:
      s.text = std::to_string(s.shortValue);
      break;
    case IFX_CINT:
    case IFX_CLONG:
      std::snprintf(buffer, sizeof buffer, "%" PRId32, s.longValue);
      s.text = buffer;
      break;
    case IFX_CFLOAT:
      std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(s.floatValue));
      s.text = buffer;
      break;
    case IFX_CDOUBLE:
      std::snprintf(buffer, sizeof buffer, "%f", s.doubleValue);
      s.text = buffer;
      break;
    case IFX_CLOCATOR:
      s.loc.loc_type = bytes ? IFX_SQLBYTES : IFX_SQLTEXT;
      return;
    default:
      LOGMSG(LOG_WARNING, "ConvertParams: unable to convert");
      return;
  }
  Locator(s, v, s.text.data(), s.text.size(), bytes);
}

// Works in two passes: first each value is converted by the type of its cell, then the declared
// bindings change long and decimal parameters. A failure in the first pass frees the whole input,
// so nothing half converted can be sent.
ErrorCode BuildInput(InfCursor* c) {
  FreeInput(c);
  const RowSet* values = c->skel.params;
  // Values stay with the cursor until replaced; a statement takes as many as it has markers.
  uint32_t markers = c->prefix.text.paramCount;
  uint16_t n = values != nullptr ? values->columnCount : 0;
  // With 5 values kept on the cursor and 2 markers in the statement, only the first 2 are
  // converted.
  if (markers < n) n = static_cast<uint16_t>(markers);
  if (n == 0) return ERR_SUCCESS;
  auto* input = new (std::nothrow) InfInput;
  if (input == nullptr) return Post(c, ERR_S1001);
  try {
    input->slots.resize(n);
    input->vars.resize(n);
  } catch (...) {
    delete input;
    return Post(c, ERR_S1001);
  }
  // The cursor owns the input from here on, so the error path below releases it through FreeInput.
  c->input = input;
  for (uint16_t i = 0; i < n; ++i) {
    ErrorCode rc = ConvertValue(c, *values, i, input->slots[i], input->vars[i]);
    if (rc != ERR_SUCCESS) {
      FreeInput(c);
      return rc;
    }
  }
  uint16_t bound = c->bindingCount;
  // There may be fewer bindings than values; a value without one keeps the form its cell type gave
  // it.
  for (uint16_t i = 0; i < n && i < bound; ++i) {
    const ParamBinding& b = c->bindings[i];
    InfSlot& s = input->slots[i];
    sqlvar_struct& v = input->vars[i];
    if ((c->prefix.stmtFlags & INF_LONG_PARAMS) != 0 && i >= c->firstLongParam &&
        IsLongSqlType(b.sqlType)) {
      ConvertToLocator(s, v, b.sqlType);
    } else if ((c->prefix.stmtFlags & INF_DECIMAL_PARAMS) != 0 && b.sqlType == 3 &&
               b.cType == 8 && v.sqltype == IFX_CDOUBLE) {
      // Right-aligned in the declared precision, with the declared scale's digits.
      char buffer[400];
      // Precision 10 and scale 2 turn 3.14159 into "3.14" with six blanks before it. With both
      // held to 60, even the largest double, 309 digits before the point, fits the 400 characters.
      int width = b.precision > 60 ? 60 : static_cast<int>(b.precision);
      int scale = b.scale > 60 ? 60 : static_cast<int>(b.scale);
      std::snprintf(buffer, sizeof buffer, "%*.*f", width, scale, s.doubleValue);
      s.text = buffer;
      TextSlot(s, v, IFX_CSTRING);
    }
  }
  input->area.sqld = static_cast<int16_t>(n > 32767 ? 32767 : n);
  input->area.sqlvar = input->vars.data();
  return ERR_SUCCESS;
}

// Answers null when there are no parameters, so callers pass the result straight to open or
// execute.
sqlda* InputArea(InfCursor* c) {
  return c->input != nullptr && c->input->area.sqld > 0 ? &c->input->area : nullptr;
}

// Reads the runtime's current error area, so it has to run before any other runtime call, a
// reset's close and free included. A code without a class of its own answers 37000.
ErrorCode Failure(InfCursor* c) {
  return inf_PostError(&c->prefix.messages, ERR_37000);
}

// A date, timestamp or long cell filled from the row's scratch values.
struct FetchScratch {
  ifx_date date = 0;
  dtime_t dt{};
  loc_t loc{};
};

// Stops at the first character that is not a digit and answers what it has read so far, 0 when
// there is none.
unsigned Digits(const char* text, size_t at, size_t count) {
  unsigned v = 0;
  for (size_t i = 0; i < count; ++i) {
    char ch = text[at + i];
    if (ch < '0' || ch > '9') return v;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  return v;
}

}  // namespace

size_t inf_FindFrom(const char* text) {
  return text != nullptr ? FindFrom(text) : std::string_view::npos;
}

// Ends the current result but keeps the statement prepared and its cursor declared, so inf_Execute
// can call this and then open the same cursor again.
void inf_CloseResult(void* record) {
  auto* c = static_cast<InfCursor*>(record);
  c->prefix.stmtFlags &= ~(INF_EXECUTED | INF_AT_END);
  c->rowCount = 0;
  c->totalRows = 0;
  c->skel.typeInfo.active = false;
  if ((c->prefix.stmtFlags & INF_CURSOR_OPEN) != 0) {
    if (c->declaredName != nullptr) inf_Runtime().close(c->declaredName);
    c->prefix.stmtFlags &= ~INF_CURSOR_OPEN;
  }
}

// Takes the cursor back to its state before any prepare. The bindings go too, so inf_BindParams
// has to follow inf_Prepare; the parameter row set in skel.params is not touched here.
void inf_ResetStatement(void* record) {
  auto* c = static_cast<InfCursor*>(record);
  inf_CloseResult(c);
  const InfRuntime& rt = inf_Runtime();
  // The order is close (done above), free the cursor, then free the statement it was declared on.
  if (c->declaredName != nullptr) {
    rt.free(c->declaredName);
    ut_Free(c->declaredName);
    c->declaredName = nullptr;
  }
  if ((c->prefix.stmtFlags & CPX_PREPARED) != 0) rt.free(c->statementName);
  c->prefix.stmtFlags &= ~(uint32_t{CPX_PREPARED} | INF_LONG_PARAMS | INF_DECIMAL_PARAMS | INF_DECLARED);
  c->hiddenColumns = 0;
  c->columnCount = 0;
  c->statementType = 0;
  ut_Free(c->hostTypes);
  c->hostTypes = nullptr;
  SKL_FreeDescriptions(&c->skel);
  ut_Free(c->bindings);
  c->bindings = nullptr;
  c->bindingCount = 0;
  c->firstLongParam = 0;
  FreeInput(c);
  ESC_FreeText(&c->prefix.text);
  c->prefix.text = StmtText{};
}

ErrorCode inf_Cursor(ConnHandle connHandle, CursorHandle* out) {
  // Cleared first, so a call refused by the checks below leaves a zero handle behind.
  if (out != nullptr) *out = 0;
  InfConn* conn = inf_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  auto* c = static_cast<InfCursor*>(ut_TryCalloc(1, sizeof(InfCursor)));
  if (c == nullptr) return ERR_Post(&conn->messages, ERR_S1001), ERR_S1001;
  c->conn = conn;
  // One number names both the cursor (CN) and its statement (ST).
  uint32_t serial = ++inf_State().serial;
  // Serial 31 gives "ST1F". The longest name has two letters, eight digits and the NUL, 11 of the
  // 24 characters.
  std::snprintf(c->statementName, sizeof c->statementName, "ST%X", serial);
  ErrorCode rc = SKL_RegisterCursor(inf_Traits(), connHandle, c, serial, out);
  if (rc != ERR_SUCCESS) {
    DestroyCursor(c);
    // Posted on the connection, because the cursor and its own message list are already gone.
    ERR_Post(&conn->messages, rc);
    return rc;
  }
  return ERR_SUCCESS;
}

ErrorCode inf_FreeCursor(CursorHandle handle) {
  InfCursor* c = inf_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  // The handle is taken out of the table before the record is destroyed, so a lookup cannot find a
  // record that is being freed.
  HT_Free(&inf_State().cursors, handle);
  DestroyCursor(c);
  return ERR_SUCCESS;
}

// Replaces the earlier bindings and their two flags as a whole; a count of 0 or a null array just
// removes them. The flags record that a long or a decimal parameter is present, and BuildInput
// converts such parameters only when they are set.
ErrorCode inf_BindParams(CursorHandle handle, uint16_t count, const ParamBinding* bindings) {
  InfCursor* c = inf_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ut_Free(c->bindings);
  c->bindings = nullptr;
  c->bindingCount = 0;
  c->prefix.stmtFlags &= ~(INF_LONG_PARAMS | INF_DECIMAL_PARAMS);
  if (count == 0 || bindings == nullptr) return ERR_SUCCESS;
  c->bindings = static_cast<ParamBinding*>(ut_TryCalloc(count, sizeof(ParamBinding)));
  if (c->bindings == nullptr) return Post(c, ERR_S1001);
  std::memcpy(c->bindings, bindings, sizeof(ParamBinding) * count);
  c->bindingCount = count;
  for (uint16_t i = 0; i < count; ++i) {
    // Only the first long parameter is noted; later ones are recognised by their own sqlType.
    if (IsLongSqlType(bindings[i].sqlType) && (c->prefix.stmtFlags & INF_LONG_PARAMS) == 0) {
      c->prefix.stmtFlags |= INF_LONG_PARAMS;
      c->firstLongParam = i;
    }
    if (bindings[i].sqlType == 3 && bindings[i].cType == 8)
      c->prefix.stmtFlags |= INF_DECIMAL_PARAMS;
  }
  return ERR_SUCCESS;
}

ErrorCode inf_Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  InfCursor* c = inf_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  inf_ResetStatement(c);
  // A hook left from an earlier catalog result would otherwise correct, or end, the rows of this
  // statement.
  c->rowHook = nullptr;
  if (sql == nullptr) return Post(c, ERR_S1009);
  StmtText* text = &c->prefix.text;
  // Native text is kept as it stands; other text has its escapes translated. ESC_Refusal is asked
  // for a reason only after a translation.
  bool native = c->noScan != 0 || (flags & SKL_PREPARE_NATIVE) != 0;
  ErrorCode rc = native ? ESC_Keep(text, sql) : SKL_Translate(inf_Traits(), text, sql);
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Request prepare failed: %s", sql);
    inf_ResetStatement(c);
    return Post(c, rc, native ? nullptr : ESC_Refusal());
  }
  int32_t code = PrepareText(c);
  if (code != 0) {
    rc = Failure(c);
    inf_ResetStatement(c);
    return rc;
  }
  // Set as soon as the runtime knows the statement, so each failure below frees it through
  // inf_ResetStatement.
  c->prefix.stmtFlags |= CPX_PREPARED;
  sqlda* area = nullptr;
  code = inf_Runtime().describe(c->statementName, &area);
  if (code < 0) {
    rc = Failure(c);
    inf_ResetStatement(c);
    return rc;
  }
  // A negative answer was an error; otherwise the answer is the statement's type, with 0 for a
  // query.
  c->statementType = code;
  // On a read-only connection only type 0 passes. Procedures are refused whether or not they
  // change data, and so are BEGIN, COMMIT and ROLLBACK WORK.
  if (code != kTypeQuery && (c->conn->readOnly || c->conn->accessMode)) {
    LOGMSG(LOG_DEBUG, "Non SELECT in r/o connection");
    inf_ResetStatement(c);
    return Post(c, ERR_IM916);
  }
  if ((rc = DescribeResult(c, area)) != ERR_SUCCESS) {
    inf_ResetStatement(c);
    return rc;
  }
  // A procedure that describes no columns gets no cursor; inf_Execute then runs it like any other
  // statement.
  if (code == kTypeQuery || (code == kTypeProcedure && c->columnCount > 0)) {
    // A copy of its own, so close, fetch and free use the declared name even if the skeleton's
    // cursor name changes later.
    c->declaredName = ut_TryStrDup(CursorName(c));
    if (c->declaredName == nullptr) {
      inf_ResetStatement(c);
      return Post(c, ERR_S1001);
    }
    if (inf_Runtime().declare(c->declaredName, c->statementName, 0) != 0) {
      rc = Failure(c);
      // The declare failed, so the name is dropped before the reset, which would otherwise ask the
      // runtime to free a cursor it does not have.
      ut_Free(c->declaredName);
      c->declaredName = nullptr;
      inf_ResetStatement(c);
      return rc;
    }
    c->prefix.stmtFlags |= INF_DECLARED;
  }
  if ((rc = CAT_DefaultColDescs(inf_Traits(), c)) != ERR_SUCCESS) {
    inf_ResetStatement(c);
    return Post(c, rc);
  }
  return ERR_SUCCESS;
}

// Checks the state and the parameters before touching the old result, then runs the statement by
// its type. Failures come back two ways: code holds a runtime code still to be posted by Failure,
// while rc holds an error that is already on the cursor's list.
ErrorCode inf_Execute(CursorHandle handle) {
  InfCursor* c = inf_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  if ((c->prefix.stmtFlags & CPX_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    return Post(c, ERR_S1010);
  }
  uint32_t markers = c->prefix.text.paramCount;
  const RowSet* values = c->skel.params;
  // More values than markers are accepted, fewer are not: 2 markers with 1 value answer 07001.
  if ((c->prefix.text.flags & STMT_MARKERS) != 0 &&
      (values == nullptr || values->columnCount < markers)) {
    LOGMSG(LOG_WARNING, "execute without prior parameters set");
    return Post(c, ERR_07001);
  }
  // A procedure hands its values back as a result row: an output, an input-output or a return
  // value marker has nothing to fill it, so the call is refused before it runs.
  if (PB_AnyOutput(c->bindings, c->bindingCount)) {
    return Post(c, ERR_S1C00,
                "procedure outputs and return values are not supported: a procedure's values "
                "come back as its result rows");
  }
  // Closes a cursor still open from an earlier execute, so a prepared query can be run again.
  inf_CloseResult(c);
  ErrorCode rc = BuildInput(c);
  if (rc != ERR_SUCCESS) return rc;
  const InfRuntime& rt = inf_Runtime();
  ErrorList* list = &c->prefix.messages;
  InfConn* conn = c->conn;
  // Comes before every inf_Txn call below, since it settles whose autocommit the transaction
  // machine goes by.
  inf_TxnUse(conn);
  int32_t code = 0;
  switch (c->statementType) {
    case kTypeQuery:
      code = rt.open(c->declaredName, InputArea(c));
      if (code == 0) c->prefix.stmtFlags |= INF_CURSOR_OPEN;
      break;
    case kTypeBegin:
      // Autocommit is switched off first, so the work that event 4 begins stays open for the
      // application's next statements.
      inf_Txn(2, list);
      rc = inf_Txn(4, list);
      if (rc == ERR_SUCCESS) inf_State().txn |= INF_APP_WORK;
      // Nothing can be fetched from this statement: a later inf_Fetch answers an empty row set.
      c->prefix.stmtFlags |= INF_AT_END;
      break;
    case kTypeCommit:
    case kTypeRollback:
      rc = inf_Txn(c->statementType == kTypeCommit ? 5 : 7, list);
      // Cleared even when the COMMIT or ROLLBACK WORK failed; the error stays in rc and is
      // answered at the end.
      inf_State().txn &= static_cast<uint16_t>(~INF_APP_WORK);
      inf_Txn(2, list);
      // The application's own COMMIT or ROLLBACK WORK ends its transaction; autocommit as
      // the connection has it goes on.
      if (conn->autocommit == 1) {
        ErrorCode back = inf_Txn(1, list);
        // The error of the COMMIT or ROLLBACK itself takes precedence over one from switching
        // autocommit back on.
        if (rc == ERR_SUCCESS) rc = back;
      }
      c->prefix.stmtFlags |= INF_AT_END;
      break;
    default:
      if ((rc = inf_Txn(4, list)) != ERR_SUCCESS) return rc;
      // Rows are still to be fetched, so event 3 is not raised here; inf_Fetch raises it when the
      // runtime reports the end of the rows.
      if (c->statementType == kTypeProcedure && (c->prefix.stmtFlags & INF_DECLARED) != 0) {
        code = rt.open(c->declaredName, InputArea(c));
        if (code == 0) c->prefix.stmtFlags |= INF_CURSOR_OPEN;
        break;
      }
      code = rt.execute(c->statementName, InputArea(c));
      if (code == 0) {
        const sqlca_s& ca = inf_Ca();
        // The counts are read before event 3, because a commit made there writes the same area
        // through the reference ca. A negative row count is taken as 0.
        c->rowCount = ca.sqlerrd[2] < 0 ? 0 : static_cast<uint32_t>(ca.sqlerrd[2]);
        c->lastSerial = ca.sqlerrd[1];
        c->lastRowid = ca.sqlerrd[5];
        rc = inf_Txn(3, list);
        c->prefix.stmtFlags |= INF_AT_END;
      }
      break;
  }
  if (code != 0) return Failure(c);
  if (rc != ERR_SUCCESS) return rc;
  c->prefix.stmtFlags |= INF_EXECUTED;
  return ERR_SUCCESS;
}

namespace {

// Points the fetch variable of column col at row r: numbers and texts straight into the
// cell, dates, timestamps and long values into the scratch values. False for a storage
// type that is never fetched.
bool BindFetchVar(RowSetColumn& col, uint16_t r, sqlvar_struct& v, FetchScratch& s) {
  v = sqlvar_struct{};
  v.sqlind = &col.indicators[r];
  uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  auto straight = [&](int16_t type, int16_t length) {
    v.sqltype = type;
    v.sqllen = length;
    v.sqldata = reinterpret_cast<char*>(cell);
  };
  switch (col.type) {
    case CT_CSTRING:
      straight(IFX_CSTRING, static_cast<int16_t>(col.width > 32767 ? 32767 : col.width));
      return true;
    case CT_SMALLINT: straight(IFX_CSHORT, 2); return true;
    case CT_INTEGER: straight(IFX_CLONG, 4); return true;
    case CT_REAL: straight(IFX_CFLOAT, 4); return true;
    case CT_DOUBLE: straight(IFX_CDOUBLE, 8); return true;
    case CT_DATE:
      v.sqltype = IFX_CDATE;
      v.sqllen = 4;
      v.sqldata = reinterpret_cast<char*>(&s.date);
      return true;
    case CT_TIMESTAMP:
      s.dt = dtime_t{};
      s.dt.dt_qual = kQualYearToFraction5;
      v.sqltype = IFX_CDTIME;
      v.sqllen = kQualYearToFraction5;
      v.sqldata = reinterpret_cast<char*>(&s.dt);
      return true;
    case CT_LONGTEXT:
    case CT_LONGBINARY:
      s.loc = loc_t{};
      s.loc.loc_loctype = 1;
      // A size of -1 leaves the buffer to the runtime, because a long value's length is not known
      // before the fetch; FinishFetchedCell copies from the buffer it reports.
      s.loc.loc_bufsize = -1;
      v.sqltype = IFX_CLOCATOR;
      v.sqllen = static_cast<int16_t>(sizeof(loc_t));
      v.sqldata = reinterpret_cast<char*>(&s.loc);
      return true;
    default:
      return false;
  }
}

// A timestamp's text "yyyy-mm-dd hh:mm:ss.fffff" as the cell's fields.
RsTimestamp TimestampOfText(const char* text, size_t size) {
  RsTimestamp t{};
  // The fields are read by fixed position: year at 0, month at 5, day at 8, hour at 11, minute at
  // 14, second at 17 and the fraction at 20.
  t.year = static_cast<int16_t>(Digits(text, 0, 4));
  t.month = static_cast<uint16_t>(Digits(text, 5, 2));
  t.day = static_cast<uint16_t>(Digits(text, 8, 2));
  t.hour = static_cast<uint16_t>(Digits(text, 11, 2));
  t.minute = static_cast<uint16_t>(Digits(text, 14, 2));
  t.second = static_cast<uint16_t>(Digits(text, 17, 2));
  size_t length = strnlen(text, size);
  unsigned fraction = 0;
  for (size_t f = 0; f < 5; ++f) {
    // Missing fraction digits count as zeros on the right: ".5" is read as 50000, and times 10000
    // that is 500000000 billionths, half a second.
    char ch = 20 + f < length ? text[20 + f] : '0';
    fraction = fraction * 10 + (ch >= '0' && ch <= '9' ? static_cast<unsigned>(ch - '0') : 0);
  }
  t.fraction = fraction * 10000u;
  return t;
}

// Finishes cell (r, k) from its scratch value after the fetch: a long value copied (cut to
// what a cell carries: 01004), a date or timestamp converted, the indicator set. 16 when a
// long value finds no memory.
ErrorCode FinishFetchedCell(InfCursor* c, RowSet* rows, uint16_t r, uint16_t k,
                            const FetchScratch& s) {
  RowSetColumn& col = rows->columns[k];
  uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  if (RS_IsLongType(col.type)) {
    // The cell starts as null, and a null locator leaves it so.
    col.indicators[r] = -1;
    if (s.loc.loc_indicator == -1) return ERR_SUCCESS;
    ErrorCode note = ERR_SUCCESS;
    size_t size = s.loc.loc_size > 0 ? static_cast<size_t>(s.loc.loc_size) : 0;
    if (size > kRsLongCellMax) {
      VTR_BOUND("cell.long_value_cut");
      size = kRsLongCellMax;
      Post(c, ERR_01004, "a long value was cut to the 16 MiB a cell carries");
      note = ERR_01004;
    }
    if (RS_SetBytes(rows, r, k, s.loc.loc_buffer, size) != ERR_SUCCESS) note = Post(c, ERR_S1001);
    return note;
  }
  if (col.indicators[r] == -1) return ERR_SUCCESS;
  // An indicator other than -1 means a value is there; what else the runtime put in it is not
  // passed on to the client.
  col.indicators[r] = 0;
  if (col.type == CT_DATE) {
    int16_t mdy[3] = {};
    rjulmdy(s.date, mdy);
    // rjulmdy answers month, day, year, while the cell wants year, month, day.
    RsDate d{mdy[2], static_cast<uint16_t>(mdy[0]), static_cast<uint16_t>(mdy[1])};
    std::memcpy(cell, &d, sizeof d);
  } else if (col.type == CT_TIMESTAMP) {
    char text[40] = {};
    // A value the runtime cannot write as text is delivered as null; the fetch goes on.
    if (dttoasc(&s.dt, text) != 0) {
      col.indicators[r] = -1;
      return ERR_SUCCESS;
    }
    const RsTimestamp t = TimestampOfText(text, sizeof text);
    std::memcpy(cell, &t, sizeof t);
  }
  return ERR_SUCCESS;
}

}  // namespace

// Fetches up to maximum rows one at a time straight into the row set. Rows already counted are
// kept when a later one fails, so a caller may get both rows and an error code, and 01004 comes
// back with the rows it concerns.
ErrorCode inf_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  InfCursor* c = inf_LookupCursor(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  c->rowCount = 0;
  if (c->skel.typeInfo.active) return inf_FetchTypeInfo(c, maximum, rows);
  if ((c->prefix.stmtFlags & INF_EXECUTED) == 0) return Post(c, ERR_S1010);
  uint32_t limit = OPT_RowLimit(inf_State().settings.maxRows, c->maxRows);
  if (limit != 0) {
    // With a limit of 10 and 8 rows delivered, a request for 100 is cut to 2; once the limit is
    // reached it becomes 0 and the answer is an empty row set. A limit of 0 means no limit.
    uint32_t left = limit > c->totalRows ? limit - c->totalRows : 0;
    if (left < maximum) maximum = static_cast<uint16_t>(left);
  }
  if (maximum == 0 || (c->prefix.stmtFlags & INF_AT_END) != 0 ||
      (c->prefix.stmtFlags & INF_CURSOR_OPEN) == 0 || c->columnCount == 0) {
    return RS_Init(rows, 0);
  }
  // Made with all columns, hidden ones included, because the runtime needs a place for each value
  // it returns.
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->columnCount, maximum, rows);
  if (rc != ERR_SUCCESS) return Post(c, rc);
  std::vector<FetchScratch> scratch;
  std::vector<sqlvar_struct> vars;
  try {
    scratch.resize(c->columnCount);
    vars.resize(c->columnCount);
  } catch (...) {
    RS_Free(rows);
    return Post(c, ERR_S1001);
  }
  sqlda area{static_cast<int16_t>(c->columnCount), vars.data()};
  const InfRuntime& rt = inf_Runtime();
  uint16_t visible = c->skel.resultCount;
  ErrorCode failure = ERR_SUCCESS;
  uint16_t got = 0;
  for (uint16_t r = 0; r < maximum; ++r) {
    for (uint16_t k = 0; k < c->columnCount; ++k) {
      if (!BindFetchVar(rows->columns[k], r, vars[k], scratch[k])) {
        LOGMSG(LOG_WARNING, "Fetch: illegal fetch type encountered");
        RS_Free(rows);
        return Post(c, ERR_S1000);
      }
    }
    int32_t code = rt.fetch(c->declaredName, &area);
    // 100 is the runtime's code for no more rows. For a procedure this is also the point where its
    // statement is over, so the transaction machine is told now.
    if (code == 100) {
      c->prefix.stmtFlags |= INF_AT_END;
      if (c->statementType == kTypeProcedure) {
        ErrorCode t = inf_Txn(3, &c->prefix.messages);
        if (t != ERR_SUCCESS) failure = t;
      }
      break;
    }
    if (code != 0) {
      failure = Failure(c);
      break;
    }
    // The runtime cut a value to its description (an expression's VARCHAR(255)): 01004, never
    // silently.
    if (inf_Ca().sqlwarn.sqlwarn1 == 'W' && failure == ERR_SUCCESS) {
      failure = Post(c, ERR_01004, "a value was cut to the length its column is described with");
    }
    for (uint16_t k = 0; k < visible; ++k) {
      const ErrorCode cell = FinishFetchedCell(c, rows, r, k, scratch[k]);
      if (cell != ERR_SUCCESS) failure = cell;
    }
    if (failure == ERR_S1001) break;
    // Comes after the cells are finished, so the hook sees converted values. A row it refuses is
    // not counted, and the next fetch is empty.
    if (c->rowHook != nullptr && !c->rowHook(c, rows, r)) {
      c->prefix.stmtFlags |= INF_AT_END;
      break;
    }
    ++got;
  }
  rows->rowCount = got;
  c->rowCount = got;
  c->totalRows += got;
  // Lowering the count hides the trailing ORDER BY columns from the client.
  rows->columnCount = visible;
  return failure;
}

}  // namespace vtr
