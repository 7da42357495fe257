// pro_stmt.cpp - Progress cursors, prepare with the description of results and parameters,
// execution with parameter values through an input descriptor, and fetching into row sets
// through bound output buffers (and the skeleton's two hooks).
//
// Cursor names are "CN" and the hexadecimal digits of a per-agent counter. A fetch error ends
// the block with the rows read (answer 0) and is answered (68) at the next fetch; with no row
// read it is answered at once. A commit after an autocommitted change that fails answers 15.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "driver/datetime.h"
#include "driver/stmt_options.h"
#include "drivers/progress/pro_internal.h"
#include "util/alloc.h"
#include "util/log.h"

namespace vtr {
namespace {

using sim::pro::DescEntry;
using sim::pro::Descriptor;

// Clearing PRO_BOUND makes the next pro_Fetch run BindOutput again. The output descriptor itself
// survives, but its entries still hold pointers into the released block, so they must be bound
// again before the runtime writes through them.
void FreeOutput(ProCursor* c) {
  c->block.clear();
  c->block.shrink_to_fit();
  c->indicators.clear();
  c->flags &= static_cast<uint16_t>(~PRO_BOUND);
}

// The commit after an autocommitted change: 0, or 15 with the runtime's message on list.
ErrorCode CommitAutocommitted(ErrorList* list) {
  // The status is a shared variable that the runtime writes, so it is zeroed before the call and a
  // negative value afterwards belongs to this commit.
  pro_Status() = 0;
  sim::pro::Commit();
  if (pro_Status() < 0) {
    pro_PostStatus(list, pro_Status());
    return ERR_S1000;
  }
  // pro_NewError takes the next waiting message as its text, so anything a successful commit left
  // in the queue would otherwise be reported with a later, unrelated error.
  pro_DrainMessages();
  return ERR_SUCCESS;
}

// pro_ResetStatement may still post close errors to the cursor's list, so the list is cleared
// after it and the record deleted last. The handle table is not touched here: pro_FreeCursor
// removes the handle first, and pro_Cursor comes here when registration failed.
void DestroyCursor(ProCursor* c) {
  pro_ResetStatement(c);
  SKL_FreeCursorState(&c->skel);
  ERR_Clear(&c->prefix.messages);
  delete c;
}

// Binds the output descriptor's entries to buffers of the column descriptions.
ErrorCode BindOutput(ProCursor* c) {
  // The buffers live in one zeroed block, and each descriptor entry points at its own offset in
  // it. With no output descriptor (a statement without result columns) this succeeds and leaves
  // PRO_BOUND clear.
  FreeOutput(c);
  if (c->output == nullptr) return ERR_SUCCESS;
  size_t total = 0;
  uint16_t n = c->skel.resultCount;
  std::vector<size_t> offsets(n);
  std::vector<int16_t> codes(n);
  std::vector<uint32_t> bytes(n);
  for (uint16_t i = 0; i < n; ++i) {
    const ColumnDescriptor& d = c->skel.results[i];
    if (!pro_CellTypeCode(d.storageType, d.storageWidth, &codes[i], &bytes[i]))
      return pro_Post(&c->prefix.messages, ERR_07006);
    offsets[i] = total;
    // Sizes are rounded up to a multiple of 8 so that a double or an integer starts at an aligned
    // offset. A text of width 20 needs 21 bytes and takes 24, so a double behind it sits at offset
    // 24 and the total is 32.
    total += (static_cast<size_t>(bytes[i]) + 7) & ~size_t{7};
  }
  try {
    // The extra 8 bytes keep the block from being empty. The entries keep raw pointers into both
    // vectors, so neither may be resized while PRO_BOUND is set; pro_Fetch just overwrites the
    // contents.
    c->block.assign(total + 8, 0);
    c->indicators.assign(n > 0 ? n : 1, 0);
  } catch (const std::bad_alloc&) {
    return pro_Post(&c->prefix.messages, ERR_S1001);
  }
  for (uint16_t i = 0; i < n && i < c->output->count; ++i) {
    DescEntry& e = c->output->entries[i];
    const ColumnDescriptor& d = c->skel.results[i];
    e.data = c->block.data() + offsets[i];
    e.indicator = &c->indicators[i];
    e.type = codes[i];
    // A text entry's length leaves out the terminating zero, although its buffer has room for one;
    // pro_Fetch relies on this when it scans length + 1 bytes.
    e.length = codes[i] == sim::pro::PRO_CHAR ? static_cast<int32_t>(d.storageWidth)
                                           : static_cast<int32_t>(bytes[i]);
  }
  c->flags |= PRO_BOUND;
  return ERR_SUCCESS;
}

// Fills c->output with the runtime's description and c->skel.results with the driver's. A count of
// zero is a success with neither allocated. After a failure the output descriptor may stay on the
// cursor, where pro_ResetStatement releases it.
ErrorCode DescribeColumns(ProCursor* c) {
  int32_t count = 0;
  sim::pro::CountColumns(c->request, &count);
  if (count <= 0) return ERR_SUCCESS;
  // The skeleton's column counts are 16 bits wide, so a larger count is refused before the casts
  // below could cut it.
  if (count > UINT16_MAX) return pro_Post(&c->prefix.messages, ERR_S1000);
  c->output = sim::pro::AllocDescriptor(count);
  if (c->output == nullptr) return pro_Post(&c->prefix.messages, ERR_S1001);
  if (sim::pro::DescribeColumns(c->request, c->output) == -1) {
    LOGMSG(LOG_WARNING, "sqldyndesc failed");
    return pro_Post(&c->prefix.messages, ERR_37000);
  }
  ColumnDescriptor* d = RS_AllocColDescs(static_cast<uint16_t>(count));
  if (d == nullptr) return pro_Post(&c->prefix.messages, ERR_S1001);
  uint32_t unnamed = 0;
  for (int32_t i = 0; i < count; ++i) {
    DescEntry& e = c->output->entries[i];
    // An expression without a name is numbered among the unnamed ones: K, K + 1, K + 2 become K,
    // EXPR_1, EXPR_2. The name is lent to the entry just while pro_BuildColDesc copies it.
    // pro_FixNames recognises these columns by the EXPR_ prefix.
    if (e.name[0] == '\0') {
      char name[24];
      std::snprintf(name, sizeof name, "EXPR_%u", ++unnamed);
      std::snprintf(e.name, sizeof e.name, "%s", name);
      pro_BuildColDesc(&d[i], e);
      e.name[0] = '\0';
    } else {
      pro_BuildColDesc(&d[i], e);
    }
  }
  c->skel.results = d;
  c->skel.resultCount = static_cast<uint16_t>(count);
  if (c->prefix.text.kind == STMT_QUERY && c->prefix.text.nativeText != nullptr)
    pro_FixNames(c->prefix.text.nativeText, d, c->skel.resultCount);
  return ERR_SUCCESS;
}

// The runtime's descriptor is temporary here and is freed on success and failure alike; what stays
// on the cursor is the column descriptions, whose count tells pro_Execute how many values to send.
ErrorCode DescribeParams(ProCursor* c) {
  int32_t count = 0;
  sim::pro::CountParams(c->request, &count);
  if (count <= 0) return ERR_SUCCESS;
  if (count > UINT16_MAX) return pro_Post(&c->prefix.messages, ERR_S1000);
  Descriptor* p = sim::pro::AllocDescriptor(count);
  if (p == nullptr) return pro_Post(&c->prefix.messages, ERR_S1001);
  ColumnDescriptor* d = nullptr;
  ErrorCode rc = ERR_SUCCESS;
  if (sim::pro::DescribeParams(c->request, p) != 0) {
    rc = pro_Post(&c->prefix.messages, ERR_37000);
  } else if ((d = RS_AllocColDescs(static_cast<uint16_t>(count))) == nullptr) {
    rc = pro_Post(&c->prefix.messages, ERR_S1001);
  } else {
    for (int32_t i = 0; i < count; ++i) pro_BuildColDesc(&d[i], p->entries[i]);
    c->skel.paramDescs = d;
    c->skel.paramDescCount = static_cast<uint16_t>(count);
  }
  sim::pro::FreeDescriptor(p);
  return rc;
}

// The parameter as a text of n bytes, kept with a terminating zero.
void TextParam(const char* p, size_t n, DescEntry& e, std::string& bytes) {
  // The length excludes the added zero. The text is copied, so the caller's cell may change
  // afterwards, but bytes must outlive the runtime's use of the entry.
  bytes.assign(p, n);
  bytes.push_back('\0');
  e.type = sim::pro::PRO_CHAR;
  e.length = static_cast<int32_t>(n);
}

// A NULL: ten zero bytes of the column's runtime type (a text when it has none).
void NullParam(const RowSetColumn& k, DescEntry& e, std::string& bytes) {
  bytes.assign(10, '\0');
  e.length = 10;
  e.type = sim::pro::PRO_CHAR;
  // A kind without a runtime code, such as CT_BIT or CT_VARCHAR1, comes back as -9999, which must
  // not reach the runtime; the next line turns it into a text.
  pro_CellTypeCode(k.type, 10, &e.type, nullptr);
  if (e.type == -9999) e.type = sim::pro::PRO_CHAR;
}

// A floating value as the shortest fixed-point text that reads back as the same double (ten
// decimals lost 1/3's last digits and made 1e-300 a zero); false when it has none.
bool FloatParam(double v, DescEntry& e, std::string& bytes) {
  char b[400];  // the longest such text, of the least denormal, has some 345 characters
  // The fixed format keeps exponents out of the text: 1e-7 is written 0.0000001.
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return false;
  TextParam(b, static_cast<size_t>(r.ptr - b), e, bytes);
  return true;
}

// A date, or a timestamp's date, as the runtime's "mm/dd/yyyy".
void DateParam(int32_t type, const uint8_t* cell, DescEntry& e, std::string& bytes) {
  // The time of day of a timestamp is dropped: 1999-12-31 23:59:58 goes out as "12/31/1999".
  // pro_Execute runs DateParamValid beforehand, which keeps the year within four digits and the
  // text at the 10 characters given as its length.
  RsDate d{};
  if (type == CT_DATE) {
    std::memcpy(&d, cell, sizeof d);
  } else {
    RsTimestamp t;
    std::memcpy(&t, cell, sizeof t);
    d = {t.year, t.month, t.day};
  }
  char b[32];
  std::snprintf(b, sizeof b, "%02u/%02u/%04u", unsigned{d.month}, unsigned{d.day},
                static_cast<unsigned>(d.year));
  bytes.assign(b, std::strlen(b) + 1);
  e.type = sim::pro::PRO_DATE;
  e.length = 10;
}

// A text with a length prefix, its length bounded by the cell.
void VarcharParam(const RowSetColumn& k, const uint8_t* cell, DescEntry& e, std::string& bytes) {
  uint32_t prefix = RS_PrefixBytes(k.type);
  uint32_t n = RS_ReadPrefix(cell, prefix);
  // With a cell of 22 bytes and a 2-byte prefix, a stored length of 50 is cut to 20, so the read
  // stays inside the cell. The subtraction is unsigned and needs a width no smaller than the
  // prefix.
  if (n > k.width - prefix) n = k.width - prefix;
  TextParam(reinterpret_cast<const char*>(cell + prefix), n, e, bytes);
}

// A 32-bit integer of the runtime.
void IntegerParam(int32_t x, DescEntry& e, std::string& bytes) {
  bytes.assign(reinterpret_cast<const char*>(&x), sizeof x);
  e.type = sim::pro::PRO_INTEGER;
  e.length = 4;
}

// An integer column's value: a 32-bit integer, or its decimal text past 32 bits.
void WideIntegerParam(const RowSet* rs, uint16_t col, DescEntry& e, std::string& bytes) {
  // An unsigned 3000000000 does not fit the runtime's signed integer and goes as the text
  // "3000000000"; 2147483647 still goes as an integer.
  int64_t v = 0;
  RS_GetInt(rs, 0, col, &v);
  if (v > INT32_MAX || v < INT32_MIN) {
    std::string t = std::to_string(v);
    TextParam(t.data(), t.size(), e, bytes);
    return;
  }
  IntegerParam(static_cast<int32_t>(v), e, bytes);
}

// A parameter value of row 0 in the runtime's form, kept in its own bytes; false for a kind
// the runtime takes no value of.
bool ParamValue(const RowSet* rs, uint16_t col, DescEntry& e, std::string& bytes) {
  // Dispatches on the cell kind of the bound column, not on the type the runtime described for the
  // parameter. Numbers and structures are copied out with memcpy, which asks no alignment of the
  // cell.
  const RowSetColumn& k = rs->columns[col];
  const uint8_t* cell = RS_Cell(rs, 0, col);
  switch (k.type) {
    case CT_DOUBLE: {
      double v;
      std::memcpy(&v, cell, sizeof v);
      return FloatParam(v, e, bytes);
    }
    case CT_REAL: {
      float v;
      std::memcpy(&v, cell, sizeof v);
      // The text is the shortest for the widened double, not for the float: a REAL 0.1 is sent as
      // 0.10000000149011612.
      return FloatParam(static_cast<double>(v), e, bytes);
    }
    case CT_DATE:
    case CT_TIMESTAMP:
      DateParam(k.type, cell, e, bytes);
      return true;
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      // A long cell holds a pointer and a length, not the data. A null pointer is sent as an empty
      // text, which is different from a NULL parameter.
      TextParam(static_cast<const char*>(lc.data), lc.data ? lc.length : 0, e, bytes);
      return true;
    }
    case CT_CHAR:
    case CT_CSTRING:
      // A value that fills its cell may have no terminating zero, so the scan stops at the cell's
      // width.
      TextParam(reinterpret_cast<const char*>(cell),
                strnlen(reinterpret_cast<const char*>(cell), k.width), e, bytes);
      return true;
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
      VarcharParam(k, cell, e, bytes);
      return true;
    case CT_INTEGER:
    case CT_UINTEGER:
      WideIntegerParam(rs, col, e, bytes);
      return true;
    case CT_SMALLINT:
    case CT_USMALLINT:
    case CT_TINYINT:
    case CT_UTINYINT:
    case CT_BIT: {
      int64_t v = 0;
      RS_GetInt(rs, 0, col, &v);
      IntegerParam(static_cast<int32_t>(v), e, bytes);
      return true;
    }
    default:
      return false;
  }
}

// False when parameter col is a date or timestamp that names no real day of the years 1 to
// 9999 (the runtime's "mm/dd/yyyy" holds no other): refused, never written as another date.
bool DateParamValid(const RowSet* rs, uint16_t col) {
  const RowSetColumn& k = rs->columns[col];
  // Other types, a row set without rows and NULL values pass, since ParamEntry writes no date for
  // them.
  if ((k.type != CT_DATE && k.type != CT_TIMESTAMP) || rs->rowsAllocated == 0 || RS_IsNull(rs, 0, col))
    return true;
  const uint8_t* cell = RS_Cell(rs, 0, col);
  RsDate d{};
  if (k.type == CT_DATE) {
    std::memcpy(&d, cell, sizeof d);
  } else {
    RsTimestamp t;
    std::memcpy(&t, cell, sizeof t);
    // The time is checked although DateParam drops it, so a timestamp with hour 25 is refused
    // instead of being sent as its date alone.
    if (!ut_ValidTime(t.hour, t.minute, t.second) || t.fraction >= 1000000000u) return false;
    d = {t.year, t.month, t.day};
  }
  // The year is tested first, so a zero or negative one does not reach the unsigned cast.
  return d.year >= 1 && ut_ValidDate(static_cast<unsigned>(d.year), d.month, d.day);
}

// A parameter value in the runtime's form, kept in its own bytes.
bool ParamEntry(const RowSet* rs, uint16_t col, DescEntry& e, std::string& bytes) {
  // e.data points into bytes, so the string must be neither changed nor moved until the runtime
  // has read the entry. A row set without rows counts as a NULL for the column.
  e.indicator = nullptr;
  if (rs->rowsAllocated == 0 || RS_IsNull(rs, 0, col)) {
    NullParam(rs->columns[col], e, bytes);
    e.data = bytes.data();
    return true;  // the indicator is set by the caller
  }
  if (!ParamValue(rs, col, e, bytes)) return false;
  e.data = bytes.data();
  return true;
}

// A date text "mm/dd/yyyy" of the runtime.
bool ParseDate(const char* t, RsDate* d) {
  // Reads n digits at a fixed position and gives -1 at a non-digit, so "01/02/2001" yields 1, 2
  // and 2001.
  auto num = [&](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
      if (t[at + i] < '0' || t[at + i] > '9') return -1;
      v = v * 10 + (t[at + i] - '0');
    }
    return v;
  };
  // The positions read go up to index 9, so a shorter text, such as an empty one, is refused
  // first. pro_Fetch stores a NULL for a text refused here.
  if (std::strlen(t) < 10) return false;
  int m = num(0, 2), day = num(3, 2), y = num(6, 4);
  if (m < 0 || day < 0 || y < 0) return false;
  d->year = static_cast<int16_t>(y);
  d->month = static_cast<uint16_t>(m);
  d->day = static_cast<uint16_t>(day);
  return true;
}

}  // namespace

// Maps a cell kind to the runtime's type code and the buffer bytes it needs. A CT_CSTRING of
// length 20 needs 21 bytes, one for the terminating zero; the fixed kinds ignore length. An
// unmapped kind gives -9999, 0 bytes and false. Either output pointer may be null.
bool pro_CellTypeCode(int32_t cellKind, uint32_t length, int16_t* code, uint32_t* bytes) {
  int16_t c = -9999;
  uint32_t b = 0;
  switch (cellKind) {
    case CT_CHAR: case CT_LONGTEXT: case CT_CSTRING: c = 1; b = length + 1; break;
    case CT_UTINYINT: c = -2; b = 1; break;
    case CT_SMALLINT: case CT_USMALLINT: c = 5; b = 2; break;
    case CT_INTEGER: case CT_UINTEGER: c = 4; b = 4; break;
    case CT_REAL: c = 6; b = 4; break;
    case CT_DOUBLE: c = 8; b = 8; break;
    case CT_DATE: case CT_TIMESTAMP: c = -1; b = sim::pro::kDateBufferBytes; break;
    default: break;
  }
  if (code) *code = c;
  if (bytes) *bytes = b;
  return c != -9999;
}

// Translates a runtime entry into the driver's description: the name, the nullability and, by type
// code, the SQL type and the cell that carries it. BindOutput later derives the fetch buffers from
// that cell, so a change of cell kind here must be matched in pro_CellTypeCode and pro_Fetch.
void pro_BuildColDesc(ColumnDescriptor* d, const DescEntry& e) {
  char name[sizeof e.name];
  std::snprintf(name, sizeof name, "%s", e.name);
  // An array element's subscript is rewritten in place: MONTHS[3] becomes MONTHS@3, cut off behind
  // the digits.
  if (char* br = std::strchr(name, '[')) {
    *br = '@';
    char* p = br + 1;
    while (*p >= '0' && *p <= '9') ++p;
    *p = '\0';
  }
  RS_SetColumnName(d, name);
  d->nativeType = e.type;
  d->nullable = e.nullable ? 1 : 0;
  uint32_t len = e.length > 0 ? static_cast<uint32_t>(e.length) : 0;
  switch (e.type) {
    case 1: case 12:
      RS_SetColumnType(d, 12, len, 0, len, CT_CSTRING, len);
      break;
    case 2: case 3:
      // An exact decimal travels as its text ("-", the digits, "." and a "0" before it) and
      // is described with its precision and scale; it used to be described a double, which
      // kept 15 of its digits.
      if (e.precision > 0) {
        // The cell takes p + 3 characters because the sign, the point and a leading zero can all
        // join the digits: with precision 2 and scale 2, -0.25 has 5. BindOutput adds the byte for
        // the terminating zero.
        uint32_t p = static_cast<uint32_t>(e.precision);
        uint16_t s = static_cast<uint16_t>(e.scale < 0 ? 0 : e.scale);
        RS_SetColumnType(d, 3, p, s, p + 2, CT_CSTRING, p + 3);
        break;
      }
      // A DECIMAL without a precision: the text of a number of 10 digits and 2 decimals.
      RS_SetColumnType(d, 8, 10, 2, 15, CT_CSTRING, 15);
      break;
    case 6: case 7: case 8:
      // A FLOAT travels as its double: a text in a cell of 18 held neither every double's
      // digits nor DBL_MAX, which was stored and then could not be read back (4003).
      RS_SetColumnType(d, 8, 15, 0, 22, CT_DOUBLE, 8);
      break;
    case 4: RS_SetColumnType(d, 4, 10, 0, 11, CT_INTEGER, 4); break;
    case 5: RS_SetColumnType(d, 5, 5, 0, 6, CT_SMALLINT, 2); break;
    case -2: RS_SetColumnType(d, -7, 1, 0, 1, CT_UTINYINT, 1); break;
    case -1: RS_SetColumnType(d, 9, 10, 0, 10, CT_DATE, 6); break;
    default: break;
  }
}

// Walks the select list alongside the described columns to tell array elements apart. One list
// item may yield several columns of the same name: for SELECT MONTHS, K with three elements, the
// columns MONTHS, MONTHS, MONTHS, K become MONTHS@1, MONTHS@2, MONTHS@3, K. pos is where the
// search for the current item starts.
void pro_FixNames(const char* text, ColumnDescriptor* d, uint16_t count) {
  std::string t = text;
  // Names are looked up without regard to case in this copy. Converting byte by byte keeps its
  // length, so a position found in it is valid in t too.
  std::string upper = t;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  size_t pos = 6;  // behind SELECT
  bool listEnded = false;
  std::string last;
  int lastIndex = -1, counter = 0;
  for (uint16_t i = 0; i < count; ++i) {
    std::string name = d[i].name;
    // A generated name does not occur in the text, so the walk just steps over a comma.
    if (name.rfind("EXPR_", 0) == 0) {
      size_t comma = t.find(',', pos);
      if (comma == std::string::npos) listEnded = true; else pos = comma + 1;
      continue;
    }
    std::string uname = name;
    for (char& ch : uname) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    size_t at = listEnded ? std::string::npos : upper.find(uname, pos);
    size_t comma = listEnded ? std::string::npos : t.find(',', pos);
    // A match counts just when it lies before the next comma; behind it, the name belongs to a
    // later item.
    if (at != std::string::npos && (comma == std::string::npos || at < comma)) {
      pos = at + uname.size();
      if (pos < t.size() && (t[pos] == '[' || t[pos] == '@')) {
        // A subscript written in the statement names the element itself: QTY[2] gives QTY@2.
        int n = std::atoi(t.c_str() + pos + 1);
        RS_SetColumnName(&d[i], (name + "@" + std::to_string(n)).c_str());
      }
      last = uname;
      lastIndex = i;
      counter = 0;
    } else if (uname != last) {
      last = uname;
      lastIndex = i;
      counter = 0;
    } else {
      // The second column of a name shows that the first was an element too, so that one is
      // renamed @1 after the fact and counting goes on from 2.
      if (counter == 0 && lastIndex >= 0) {
        RS_SetColumnName(&d[lastIndex], (std::string(d[lastIndex].name) + "@1").c_str());
        counter = 2;
      }
      RS_SetColumnName(&d[i], (name + "@" + std::to_string(counter++)).c_str());
    }
    // Searched again because pos may have moved behind the name found above.
    comma = listEnded ? std::string::npos : t.find(',', pos);
    if (comma == std::string::npos) {
      listEnded = true;
    } else {
      pos = comma + 1;
      while (pos < t.size() && t[pos] == ' ') ++pos;
    }
  }
}

// Ends the current result but keeps the request, its descriptions and the prepared state, so
// pro_Execute can run the statement again. The buffers go too and are bound anew at the next
// fetch. pro_ResetStatement goes further and gives up the request itself.
void pro_CloseResult(void* record) {
  auto* c = static_cast<ProCursor*>(record);
  if (c->request != nullptr && (c->flags & PRO_PREPARED) != 0) {
    pro_Status() = 0;
    sim::pro::SetStatusLocation(&pro_Status(), nullptr);
    sim::pro::CloseRequest(c->request, 2);
    pro_PostStatus(&c->prefix.messages, pro_Status());
  }
  c->flags &= static_cast<uint16_t>(~(PRO_RESULT_OPEN | PRO_AT_END));
  c->rowCount = 0;
  c->rowsFetched = 0;
  c->resultKind = PRO_RESULT_DB;
  c->skel.typeInfo.active = false;
  // An error held back for the next fetch belongs to the result being closed and must not surface
  // on the following one.
  c->pendingError = ERR_SUCCESS;
  FreeOutput(c);
}

void pro_ResetStatement(void* record) {
  auto* c = static_cast<ProCursor*>(record);
  // This must come while PRO_PREPARED is still set, because pro_CloseResult closes the runtime's
  // result just under that flag.
  pro_CloseResult(c);
  c->flags &= static_cast<uint16_t>(~PRO_PREPARED);
  c->prefix.stmtFlags &= ~CPX_PREPARED;
  if (c->request != nullptr) {
    pro_Status() = 0;
    sim::pro::CloseRequest(c->request, 1);
    pro_PostStatus(&c->prefix.messages, pro_Status());
    // A null request keeps a repeated reset from closing it twice. The message list is left alone
    // throughout, so a caller can reset and then post its error.
    c->request = nullptr;
  }
  SKL_FreeDescriptions(&c->skel);
  sim::pro::FreeDescriptor(c->output);
  c->output = nullptr;
  c->selected.clear();
  c->callback = nullptr;
  c->callbackRows = 0;
  ESC_FreeText(&c->prefix.text);
  c->prefix.text = StmtText{};
}

ErrorCode pro_Cursor(ConnHandle connHandle, CursorHandle* out) {
  // The caller's handle is zeroed before the first check, so a failed call does not leave an old
  // value in it.
  if (out != nullptr) *out = 0;
  ProConn* conn = pro_LookupConn(connHandle);
  if (conn == nullptr || out == nullptr) return ERR_S1009;
  auto* c = new (std::nothrow) ProCursor{};
  if (c == nullptr) return pro_Post(&conn->messages, ERR_S1001);
  c->conn = conn;
  // The serial is raised before registration, so a failed attempt uses up a number and the next
  // cursor gets a different one. Errors go to the connection's list because the cursor is
  // destroyed.
  ErrorCode rc = SKL_RegisterCursor(pro_Traits(), connHandle, c, ++pro_State().cursorSerial, out);
  if (rc != ERR_SUCCESS) {
    DestroyCursor(c);
    return pro_Post(&conn->messages, rc);
  }
  return ERR_SUCCESS;
}

ErrorCode pro_FreeCursor(CursorHandle handle) {
  ProCursor* c = pro_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  // The handle goes first, so a lookup can no longer find the record while it is being destroyed.
  HT_Free(&pro_State().cursors, handle);
  DestroyCursor(c);
  return ERR_SUCCESS;
}

// Translates or keeps the text, checks it against the connection's mode, has the runtime prepare
// it and describes its columns and parameters. PRO_PREPARED is set last; a failure on the way
// resets the statement, so pro_Execute refuses it.
ErrorCode pro_Prepare(CursorHandle handle, const char* sql, uint32_t flags) {
  ProCursor* c = pro_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  pro_ResetStatement(c);
  ErrorList* list = &c->prefix.messages;
  if (sql == nullptr) return pro_Post(list, ERR_S1009);
  StmtText* text = &c->prefix.text;
  bool native = c->noScan != 0 || (flags & SKL_PREPARE_NATIVE) != 0;
  ErrorCode rc = native ? ESC_Keep(text, sql) : pro_Translate(text, sql);
  // A query the translation rejects as a syntax error still goes to the runtime if a native text
  // came out, and the runtime's own answer decides.
  if (rc == ERR_37000 && text->kind == STMT_QUERY && text->nativeText != nullptr) rc = ERR_SUCCESS;
  if (rc != ERR_SUCCESS) {
    LOGMSG(LOG_DEBUG, "Request prepare failed: %s", sql);
    pro_ResetStatement(c);
    const char* refusal = native ? nullptr : ESC_Refusal();
    return refusal != nullptr ? pro_PostText(list, rc, refusal) : pro_Post(list, rc);
  }
  // The statement kind is known just after the text has been processed, so the read-only check
  // stands here, still ahead of the runtime.
  if (text->kind != STMT_QUERY && (c->conn->readOnly || c->conn->accessMode)) {
    LOGMSG(LOG_DEBUG, "Non SELECT in r/o connection");
    pro_ResetStatement(c);
    return pro_Post(list, ERR_IM916);
  }
  c->callback = nullptr;
  std::string prepared = pro_QualifyTables(c->conn, text->nativeText);
  pro_Status() = 0;
  sim::pro::SetStatusLocation(&pro_Status(), nullptr);
  sim::pro::Prepare(&c->request, prepared.c_str(), c->skel.cursorName);
  // One second attempt is made when pro_FixLogicals succeeds on the text. The first attempt's
  // messages are drained, or they would be taken for the second's.
  if (pro_Status() < 0 && pro_FixLogicals(prepared) == ERR_SUCCESS) {
    pro_DrainMessages();
    pro_Status() = 0;
    sim::pro::Prepare(&c->request, prepared.c_str(), c->skel.cursorName);
  }
  if (pro_Status() < 0) {
    // The error is posted before the reset, which makes further runtime calls that overwrite the
    // status. The request is set to null so that the reset does not close one that was not
    // prepared.
    pro_PostStatus(list, pro_Status());
    c->request = nullptr;
    pro_ResetStatement(c);
    return ERR_37000;
  }
  if ((rc = DescribeColumns(c)) != ERR_SUCCESS || (rc = DescribeParams(c)) != ERR_SUCCESS) {
    pro_ResetStatement(c);
    return rc;
  }
  c->flags |= PRO_PREPARED;
  c->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

ErrorCode pro_Execute(CursorHandle handle) {
  ProCursor* c = pro_LookupCursor(handle);
  if (c == nullptr) return ERR_S1009;
  ErrorList* list = &c->prefix.messages;
  if ((c->flags & PRO_PREPARED) == 0) {
    LOGMSG(LOG_WARNING, "execute without prior prepare");
    return pro_Post(list, ERR_S1010);
  }
  if ((c->flags & PRO_RESULT_OPEN) != 0) pro_CloseResult(c);
  // A statement that is not a query starts out at its end, so a fetch on it answers zero rows
  // without asking the runtime.
  bool select = c->prefix.text.kind == STMT_QUERY;
  if (select)
    c->flags &= static_cast<uint16_t>(~PRO_AT_END);
  else
    c->flags |= PRO_AT_END;
  Descriptor* input = nullptr;
  std::vector<std::string> bytes;
  std::vector<int32_t> indicators;
  uint16_t params = c->skel.paramDescCount;
  if (params > 0) {
    const RowSet* rs = c->skel.params;
    if (rs == nullptr) {
      LOGMSG(LOG_WARNING, "execute without prior parameters set");
      return pro_Post(list, ERR_07001);
    }
    // Surplus columns in the row set are ignored; too few are an error.
    if (rs->columnCount < params) return pro_Post(list, ERR_07001);
    input = sim::pro::AllocDescriptor(params);
    if (input == nullptr) return pro_Post(list, ERR_S1001);
    // Both vectors get their full size before the loop because the entries point into them.
    // Growing them later would move the indicators, and the bytes of short strings, away from
    // those pointers.
    bytes.resize(params);
    indicators.resize(params);
    for (uint16_t i = 0; i < params; ++i) {
      DescEntry& e = input->entries[i];
      if (!DateParamValid(rs, i)) {
        sim::pro::FreeDescriptor(input);
        return pro_Post(list, ERR_22008);
      }
      if (!ParamEntry(rs, i, e, bytes[i])) {
        sim::pro::FreeDescriptor(input);
        return pro_Post(list, ERR_07006);
      }
      indicators[i] = rs->rowsAllocated == 0 || RS_IsNull(rs, 0, i) ? -1 : 0;
      e.indicator = &indicators[i];
    }
  }
  ProState& st = pro_State();
  pro_Status() = 0;
  sim::pro::SetStatusLocation(&pro_Status(), nullptr);
  // Cleared before the call so that a value found afterwards comes from this statement: -1 marks a
  // lock wait that ended without the lock and is reported as 1205.
  st.waited = 0;
  sim::pro::Open(c->request, input);
  // The values are needed just during Open, so the descriptor is freed here, ahead of the error
  // branches. The status is then copied because the commits below reset the shared one.
  sim::pro::FreeDescriptor(input);
  int32_t status = pro_Status();
  // In autocommit a change leaves nothing open, whatever it matched or however it failed: the
  // runtime's transaction (and its write lock) that the statement began ends with it. A failed
  // statement's own changes are undone already; what ends it is said by its own message.
  const bool autocommitted = !select && c->conn->autocommit;
  if (status < 0) {
    const bool lockWait = st.waited == -1;
    pro_PostStatus(list, lockWait ? 1205 : status);
    if (autocommitted) {
      // The statement's error has already been posted, so the outcome of this commit is not looked
      // at and its messages are dropped.
      pro_Status() = 0;
      sim::pro::Commit();
      pro_DrainMessages();
    }
    return lockWait ? ERR_40001 : ERR_37000;
  }
  // Status 100 means that no row was concerned. The change is still committed in autocommit, and a
  // failing commit takes precedence over ERR_IM902.
  if (status == 100) {
    pro_PostStatus(list, status);
    c->rowCount = 0;
    if (autocommitted && CommitAutocommitted(list) != ERR_SUCCESS) return ERR_S1000;
    return ERR_IM902;
  }
  if (c->prefix.text.kind == STMT_CHANGE) {
    int64_t changed = sim::pro::RowsChanged();
    // A negative answer is recorded as one row.
    c->rowCount = changed >= 0 ? static_cast<uint32_t>(changed) : 1;
  }
  if (st.waited != 0) LOGMSG(LOG_DEBUG, "Executing waited %d seconds to get a lock", st.waited);
  c->flags |= PRO_RESULT_OPEN;
  if (autocommitted) return CommitAutocommitted(list);
  return ERR_SUCCESS;
}

// Type information and table views have their own fetch paths and are served first. For other
// results, rows are read one at a time into the bound buffers and copied into the row set until it
// is full, the data ends, an error occurs or the callback stops it.
ErrorCode pro_Fetch(CursorHandle handle, uint16_t maximum, RowSet* rows) {
  ProCursor* c = pro_LookupCursor(handle);
  if (c == nullptr || rows == nullptr) return ERR_S1009;
  c->rowCount = 0;
  if (c->skel.typeInfo.active) return SKL_FetchTypeInfo(pro_Traits(), c, maximum, rows);
  if (c->resultKind == PRO_RESULT_TV_TABLES || c->resultKind == PRO_RESULT_TV_COLUMNS)
    return pro_FetchTableView(c, maximum, rows);
  ErrorList* list = &c->prefix.messages;
  // Answers the error that cut the previous block short, once. PRO_AT_END was set with it, so the
  // fetch after this one answers success with no rows.
  if (c->pendingError != ERR_SUCCESS) {
    ErrorCode rc = c->pendingError;
    c->pendingError = ERR_SUCCESS;
    return rc;
  }
  if ((c->flags & PRO_BOUND) == 0) {
    ErrorCode rc = BindOutput(c);
    if (rc != ERR_SUCCESS) return rc;
  }
  if ((c->flags & PRO_RESULT_OPEN) == 0) return pro_Post(list, ERR_S1010);
  uint32_t n = maximum;
  // The limit covers the whole result, not one block: with a limit of 25 and blocks of 10, the
  // third call asks for 5 rows and the fourth for none.
  if (uint32_t limit = OPT_RowLimit(pro_Settings().maxRows, c->maxRows); limit != 0)
    n = c->rowsFetched >= limit ? 0 : std::min<uint32_t>(n, limit - c->rowsFetched);
  if (n == 0 || (c->flags & PRO_AT_END) != 0) return ERR_SUCCESS;
  if (c->output == nullptr || c->output->count != c->skel.resultCount) return pro_Post(list, ERR_S1000);
  ErrorCode rc = RS_FromColDescs(c->skel.results, c->skel.resultCount, static_cast<uint16_t>(n), rows);
  if (rc != ERR_SUCCESS) return pro_Post(list, rc);
  uint16_t got = 0;
  while (got < n) {
    // Zeroing removes the previous row's bytes, which a shorter value would otherwise leave behind
    // it; the copy below takes the full cell width.
    std::fill(c->block.begin(), c->block.end(), 0);
    pro_Status() = 0;
    sim::pro::SetStatusLocation(&pro_Status(), nullptr);
    sim::pro::Fetch(c->request, c->output);
    int32_t status = pro_Status();
    if (status < 0) {
      pro_PostStatus(list, status);
      c->flags |= PRO_AT_END;
      // With no row read there is nothing to hand over, so the row set is freed and the error
      // answered now; otherwise the rows are delivered and the error waits in pendingError.
      if (got == 0) {
        RS_Free(rows);
        return ERR_37000;
      }
      c->pendingError = ERR_37000;
      break;
    }
    if (status == 100) {
      c->flags |= PRO_AT_END;
      break;
    }
    for (uint16_t k = 0; k < c->skel.resultCount; ++k) {
      const DescEntry& e = c->output->entries[k];
      RowSetColumn& col = rows->columns[k];
      if (*e.indicator == -1) {
        RS_SetNull(rows, got, k);
        continue;
      }
      auto* data = static_cast<char*>(e.data);
      uint8_t* cell = RS_Cell(rows, got, k);
      // Trailing blanks are overwritten with zeros, so "R10  " arrives as "R10" and a text of
      // blanks becomes empty, not NULL.
      if (e.type == sim::pro::PRO_CHAR) {
        size_t len = strnlen(data, static_cast<size_t>(e.length) + 1);
        while (len > 0 && data[len - 1] == ' ') data[--len] = '\0';
      }
      int32_t sqlType = c->skel.results[k].sqlType;
      if (sqlType == 9 || sqlType == 11) {
        RsDate d{};
        if (!ParseDate(data, &d)) {
          RS_SetNull(rows, got, k);
          continue;
        }
        if (sqlType == 9) {
          std::memcpy(cell, &d, sizeof d);
        } else {
          // The runtime's text has no time of day, so the timestamp keeps the zeros it was
          // initialised with.
          RsTimestamp t{};
          t.year = d.year;
          t.month = d.month;
          t.day = d.day;
          std::memcpy(cell, &t, sizeof t);
        }
      } else {
        std::memcpy(cell, data, col.width);
      }
      col.indicators[got] = 0;
    }
    // The callback sees the finished row at index got. When it answers false, the result ends and
    // that row is not counted, since got is not raised.
    if (c->callback != nullptr && !c->callback(c, rows, got)) {
      c->flags |= PRO_AT_END;
      break;
    }
    ++got;
  }
  rows->rowCount = got;
  c->rowCount = got;
  c->rowsFetched += got;
  return ERR_SUCCESS;
}

// Prepares and opens a catalog query in one go, without parameters, leaving the cursor ready for
// pro_Fetch with no pro_Execute between. On failure the remains stay on the cursor until the next
// pro_ResetStatement.
ErrorCode pro_RunCatalogQuery(ProCursor* c, const std::string& sql, ProRowCallback callback) {
  pro_ResetStatement(c);
  ErrorList* list = &c->prefix.messages;
  ErrorCode rc = pro_Translate(&c->prefix.text, sql.c_str());
  if (rc != ERR_SUCCESS) return pro_Post(list, rc);
  // Set after the reset, which clears the callback; pro_Fetch then runs it on each row it reads.
  c->callback = callback;
  pro_Status() = 0;
  sim::pro::SetStatusLocation(&pro_Status(), nullptr);
  sim::pro::Prepare(&c->request, c->prefix.text.nativeText, c->skel.cursorName);
  if (pro_Status() < 0) {
    pro_PostStatus(list, pro_Status());
    c->request = nullptr;
    return ERR_37000;
  }
  if ((rc = DescribeColumns(c)) != ERR_SUCCESS) return rc;
  pro_Status() = 0;
  sim::pro::Open(c->request, nullptr);
  if (pro_Status() < 0) {
    pro_PostStatus(list, pro_Status());
    return ERR_37000;
  }
  c->flags |= PRO_PREPARED | PRO_RESULT_OPEN;
  c->flags &= static_cast<uint16_t>(~PRO_AT_END);
  c->prefix.stmtFlags |= CPX_PREPARED;
  return ERR_SUCCESS;
}

// Overrides the description of one catalog column. It must run before the first fetch, because
// BindOutput sizes the buffers from these descriptions. A column out of range is ignored, and an
// SQL type not listed changes just the nullability and the scale.
void pro_SetColType(ProCursor* c, uint16_t column, int32_t sqlType) {
  if (column >= c->skel.resultCount) return;
  ColumnDescriptor* d = &c->skel.results[column];
  d->nullable = 2;
  d->scale = 0;
  switch (sqlType) {
    case 4: RS_SetColumnType(d, 4, 10, 0, 11, CT_INTEGER, 4); break;
    case 5: RS_SetColumnType(d, 5, 5, 0, 6, CT_SMALLINT, 2); break;
    case 12: RS_SetColumnType(d, 12, 1, 0, 1, CT_CHAR, 1); break;
    default: break;
  }
}

// Stops at the shorter of the two lists, so surplus names are ignored and surplus columns keep the
// names they had.
void pro_NameColumns(ProCursor* c, std::span<const char* const> names) {
  for (size_t i = 0; i < names.size() && i < c->skel.resultCount; ++i)
    RS_SetColumnName(&c->skel.results[i], names[i]);
}

}  // namespace vtr
