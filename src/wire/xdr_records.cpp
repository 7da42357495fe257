// xdr_records.cpp - XDR routines of the agent program's records (see xdr_records.h).
//
// Decoding starts from value-initialised records and stores every allocation in the record
// as soon as it is made, so a decode that fails half-way leaves only owning-or-null
// pointers and the free pass of the same routine releases them. Cells are read and written
// with memcpy (a cell's address need not suit its type). Sizes from the wire are checked in
// 64-bit arithmetic before allocation; a decoded row set, its cells and long values
// together stay within kRowSetMaxBytes.
#include "wire/xdr_records.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "util/alloc.h"
#include "wire/fetchblock.h"

namespace vtr {

namespace {

inline bool IsEncode(const XDR* x) {
  return x->x_op == XDR_ENCODE;
}
inline bool IsDecode(const XDR* x) {
  return x->x_op == XDR_DECODE;
}
inline bool IsFree(const XDR* x) {
  return x->x_op == XDR_FREE;
}

// Reads and drops n bytes of the stream.
bool_t SkipBytes(XDR* x, uint64_t n) {
  char scratch[256];
  while (n > 0) {
    uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(n, sizeof scratch));
    if (!x->x_ops->x_getbytes(x, scratch, step)) return 0;
    n -= step;
  }
  return 1;
}

// A string that is never null on the wire: a null text encodes as the empty text.
bool_t NonNullString(XDR* x, char** text, uint32_t maxsize) {
  if (IsEncode(x) && *text == nullptr) {
    uint32_t zero = 0;
    return xdr_u_int(x, &zero);
  }
  return xdr_string(x, text, maxsize);
}

// A count word that must not exceed bound.
bool_t BoundedCount(XDR* x, uint32_t* count, uint32_t bound) {
  if (IsEncode(x) && *count > bound) return 0;
  if (!xdr_u_int(x, count)) return 0;
  return IsDecode(x) && *count > bound ? 0 : 1;
}

// --- row set cells ------------------------------------------------------------------------

// The type a column travels as.
int32_t WireType(int32_t type) {
  if (type >= CT_CSTRING && type <= CT_VARCHAR4) return CT_LONGTEXT;
  if (type >= CT_VARBIN1 && type <= kColTypeMax) return CT_LONGBINARY;
  return type;
}

// The fixed cell width of types 0 and 2-13 (0 for the others).
uint32_t FixedWidth(int32_t type) {
  if (type == CT_NONE || (type >= CT_UTINYINT && type <= CT_TIMESTAMP)) {
    uint32_t width = 0;
    RS_CellWidth(type, 0, &width);
    return width;
  }
  return 0;
}

// --- words of the cells, straight from or into the stream's buffer where it gives them ---
// The same bytes as xdr_u_int word by word; a stream that cannot give n words at once (the
// end of a fragment or of its buffer, a sizing stream) takes them one by one.

bool_t PutWords(XDR* x, const uint32_t* words, uint32_t n) {
  if (int32_t* p = x->x_ops->x_inline(x, n * XDR_UNIT)) {
    char* out = reinterpret_cast<char*>(p);
    for (uint32_t i = 0; i < n; ++i) xdr_PutWord(out + i * XDR_UNIT, words[i]);
    return 1;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t w = words[i];
    if (!xdr_u_int(x, &w)) return 0;
  }
  return 1;
}

bool_t GetWords(XDR* x, uint32_t* words, uint32_t n) {
  if (const int32_t* p = x->x_ops->x_inline(x, n * XDR_UNIT)) {
    const char* in = reinterpret_cast<const char*>(p);
    for (uint32_t i = 0; i < n; ++i) words[i] = xdr_GetWord(in + i * XDR_UNIT);
    return 1;
  }
  for (uint32_t i = 0; i < n; ++i)
    if (!xdr_u_int(x, &words[i])) return 0;
  return 1;
}

// A one-word value: signed values travel sign-extended, as xdr_int and xdr_short send them.
inline bool_t PutWord(XDR* x, uint32_t w) {
  return PutWords(x, &w, 1);
}
inline uint32_t Signed(int32_t v) {
  return static_cast<uint32_t>(v);
}

// Counted bytes of a cell's value: a length word and the bytes padded to a word.
bool_t EncodeCounted(XDR* x, const char* bytes, uint64_t length) {
  if (length > AGENT_MAX_TEXT || (length && !bytes)) return 0;
  uint32_t n = static_cast<uint32_t>(length);
  const uint32_t padded = static_cast<uint32_t>(xdr_RoundUp(n));
  if (int32_t* p = x->x_ops->x_inline(x, XDR_UNIT + padded)) {
    char* out = reinterpret_cast<char*>(p);
    xdr_PutWord(out, n);
    if (n) std::memcpy(out + XDR_UNIT, bytes, n);
    std::memset(out + XDR_UNIT + n, 0, padded - n);
    return 1;
  }
  if (!xdr_u_int(x, &n)) return 0;
  return xdr_opaque(x, const_cast<char*>(bytes), n);
}

// A long value of a decoded cell: length word, then the bytes into a new block (length + 1
// with a NUL for text, length for binary, none for an empty binary value).
bool_t DecodeLong(XDR* x, const RowSetColumn& col, uint8_t* cell, uint64_t* budget) {
  uint32_t length = 0;
  if (!GetWords(x, &length, 1)) return 0;
  if (length > AGENT_MAX_TEXT) return 0;
  const uint64_t need = uint64_t{length} + (col.type == CT_LONGTEXT ? 1 : 0);
  if (need > *budget) return 0;
  *budget -= need;
  RsLongCell v{length, nullptr};
  if (need) {
    // Filled at once from the stream: only the text's terminator needs writing.
    v.data = static_cast<char*>(ut_TryMalloc(static_cast<size_t>(need)));
    if (!v.data) return 0;
    if (need > length) v.data[length] = '\0';
  }
  std::memcpy(cell, &v, sizeof v);  // owned by the row set from here on
  if (length == 0) return 1;
  const uint32_t padded = static_cast<uint32_t>(xdr_RoundUp(length));
  if (const int32_t* p = x->x_ops->x_inline(x, padded)) {
    std::memcpy(v.data, p, length);
    return 1;
  }
  return xdr_opaque(x, v.data, length);
}

// Words of a cell on the stream's direction.
bool_t CodeWords(XDR* x, uint32_t* words, uint32_t n) {
  return IsEncode(x) ? PutWords(x, words, n) : GetWords(x, words, n);
}

// A fixed-width cell's value as a T: taken out of the cell before an encode, put into it
// after a decode; code moves it on the stream.
template <typename T, typename Code>
bool_t ThroughValue(XDR* x, uint8_t* cell, Code code) {
  T v{};
  if (IsEncode(x)) std::memcpy(&v, cell, sizeof v);
  if (!code(v)) return 0;
  if (IsDecode(x)) std::memcpy(cell, &v, sizeof v);
  return 1;
}

// One cell of a column on the stream's direction. Decoding allocates the block of a long
// value within the budget; text cells with a NUL or a length prefix travel as long text,
// so they are only ever encoded (their columns are refused before a decode allocates).
bool_t CodeCell(XDR* x, const RowSetColumn& col, uint8_t* cell, uint64_t* budget) {
  switch (col.type) {
    case CT_NONE:
      return 1;
    case CT_CHAR:
    case CT_BINARY:
      return xdr_opaque(x, reinterpret_cast<char*>(cell), col.width);
    case CT_UTINYINT:
    case CT_BIT:
      return ThroughValue<uint8_t>(x, cell, [x](uint8_t& v) { return xdr_UInt8(x, &v); });
    case CT_TINYINT:
      return ThroughValue<int8_t>(x, cell, [x](int8_t& v) { return xdr_Int8(x, &v); });
    case CT_SMALLINT:  // sent sign-extended; the low 16 bits of the word taken
      return ThroughValue<int16_t>(x, cell, [x](int16_t& v) {
        uint32_t w = Signed(v);
        if (!CodeWords(x, &w, 1)) return 0;
        v = static_cast<int16_t>(w & 0xFFFF);
        return 1;
      });
    case CT_USMALLINT:
      return ThroughValue<uint16_t>(x, cell, [x](uint16_t& v) {
        uint32_t w = v;
        if (!CodeWords(x, &w, 1)) return 0;
        v = static_cast<uint16_t>(w & 0xFFFF);
        return 1;
      });
    case CT_INTEGER:
    case CT_UINTEGER:
    case CT_REAL:  // the word's bits (a float's, as xdr_float sends them)
      return ThroughValue<uint32_t>(x, cell, [x](uint32_t& v) { return CodeWords(x, &v, 1); });
    case CT_DOUBLE:  // the double's bits, high word first, as xdr_double sends them
      return ThroughValue<uint64_t>(x, cell, [x](uint64_t& v) {
        uint32_t w[2] = {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
        if (!CodeWords(x, w, 2)) return 0;
        v = (uint64_t{w[0]} << 32) | w[1];
        return 1;
      });
    case CT_DATE:
      return ThroughValue<RsDate>(x, cell, [x](RsDate& v) {
        return xdr_short(x, &v.year) && xdr_u_short(x, &v.month) && xdr_u_short(x, &v.day);
      });
    case CT_TIME:
      return ThroughValue<RsTime>(x, cell, [x](RsTime& v) {
        return xdr_u_short(x, &v.hour) && xdr_u_short(x, &v.minute) && xdr_u_short(x, &v.second);
      });
    case CT_TIMESTAMP:
      return ThroughValue<RsTimestamp>(x, cell, [x](RsTimestamp& v) {
        return xdr_short(x, &v.year) && xdr_u_short(x, &v.month) && xdr_u_short(x, &v.day) &&
               xdr_u_short(x, &v.hour) && xdr_u_short(x, &v.minute) && xdr_u_short(x, &v.second) &&
               xdr_u_int(x, &v.fraction);
      });
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      if (IsDecode(x)) return DecodeLong(x, col, cell, budget);
      RsLongCell v;
      std::memcpy(&v, cell, sizeof v);
      return EncodeCounted(x, v.data, v.length);
    }
    case CT_CSTRING: {
      if (!IsEncode(x)) return 0;
      const char* text = reinterpret_cast<const char*>(cell);
      return EncodeCounted(x, text, strnlen(text, col.width));
    }
    default: {  // 18-23: a length prefix inside the cell
      if (!IsEncode(x)) return 0;
      const uint32_t prefix = RS_PrefixBytes(col.type);
      const uint32_t length = RS_ReadPrefix(cell, prefix);
      if (length > col.width - prefix) return 0;  // a length that leaves the cell
      return EncodeCounted(x, reinterpret_cast<const char*>(cell + prefix), length);
    }
  }
}

// True when a column of `rows` rows can be sent: a known type, cells where there are rows,
// and a width that holds what the cells of the type are read as.
bool Encodable(const RowSetColumn& col, uint16_t rows) {
  const int32_t type = col.type;
  if (type < 0 || type > kColTypeMax) return false;
  if (rows && (!col.data || !col.indicators)) return false;
  if (const uint32_t fixed = FixedWidth(type); fixed && col.width != fixed) return false;
  if (RS_IsLongType(type) && col.width < kLongCellWidth) return false;
  if (type >= CT_CSTRING && col.width <= RS_PrefixBytes(type)) return false;
  return col.width <= INT32_MAX;
}

// Counted bytes on the wire: the length word and the bytes padded to a word; false where
// EncodeCounted fails.
bool CountedBytes(const void* bytes, uint64_t length, uint64_t* total) {
  if (length > AGENT_MAX_TEXT || (length && !bytes)) return false;
  *total += XDR_UNIT + xdr_RoundUp(length);
  return true;
}

// The bytes CodeCell writes for a cell that is not NULL, counted without writing them;
// false exactly where CodeCell's encode fails.
bool CellBytes(const RowSetColumn& col, const uint8_t* cell, uint64_t* total) {
  switch (col.type) {
    case CT_NONE:
      return true;
    case CT_CHAR:
    case CT_BINARY:
      *total += xdr_RoundUp(col.width);
      return true;
    case CT_DOUBLE:
      *total += 2 * XDR_UNIT;
      return true;
    case CT_DATE:
    case CT_TIME:  // three words
      *total += 3 * XDR_UNIT;
      return true;
    case CT_TIMESTAMP:  // six words and the fraction
      *total += 7 * XDR_UNIT;
      return true;
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell v;
      std::memcpy(&v, cell, sizeof v);
      return CountedBytes(v.data, v.length, total);
    }
    case CT_CSTRING:
      return CountedBytes(cell, strnlen(reinterpret_cast<const char*>(cell), col.width), total);
    default:
      if (col.type < CT_VARCHAR1) {  // the one-word types
        *total += XDR_UNIT;
        return true;
      } else {
        const uint32_t prefix = RS_PrefixBytes(col.type);
        const uint32_t length = RS_ReadPrefix(cell, prefix);
        if (length > col.width - prefix) return false;
        return CountedBytes(cell + prefix, length, total);
      }
  }
}

// The bytes EncodeColumn writes, counted: the type and width words, then an indicator word
// per row and the cell of each row that is not NULL.
bool ColumnBytes(const RowSetColumn& col, uint16_t rows, uint64_t* total) {
  if (!Encodable(col, rows)) return false;
  *total += 2 * XDR_UNIT + uint64_t{rows} * XDR_UNIT;
  for (uint16_t r = 0; r < rows; ++r) {
    if (col.indicators[r] != 0) continue;
    if (!CellBytes(col, col.data + static_cast<size_t>(r) * col.width, total)) return false;
  }
  return true;
}

// Counted bytes straight into the stream's buffer: the length word, the bytes, the padding.
char* WriteCounted(char* out, const void* bytes, uint32_t length) {
  xdr_PutWord(out, length);
  if (length) std::memcpy(out + XDR_UNIT, bytes, length);
  const uint32_t padded = static_cast<uint32_t>(xdr_RoundUp(length));
  std::memset(out + XDR_UNIT + length, 0, padded - length);
  return out + XDR_UNIT + padded;
}

// The same bytes as CodeCell's encode of a cell that CellBytes counted, written into a
// buffer of that many bytes: one word per field, as the XDR primitives send them.
void WriteCell(char* out, const RowSetColumn& col, const uint8_t* cell) {
  auto word = [&out](uint32_t w) {
    xdr_PutWord(out, w);
    out += XDR_UNIT;
  };
  auto read = [cell]<typename T>(T* v) { std::memcpy(v, cell, sizeof *v); };
  switch (col.type) {
    case CT_NONE:
      return;
    case CT_CHAR:
    case CT_BINARY: {
      std::memcpy(out, cell, col.width);
      std::memset(out + col.width, 0, xdr_RoundUp(col.width) - col.width);
      return;
    }
    case CT_UTINYINT:
    case CT_BIT:
      word(cell[0]);
      return;
    case CT_TINYINT:  // sign-extended, as xdr_char sends it
      word(static_cast<uint32_t>(int32_t{static_cast<int8_t>(cell[0])}));
      return;
    case CT_SMALLINT: {
      int16_t v;
      read(&v);
      word(Signed(v));
      return;
    }
    case CT_USMALLINT: {
      uint16_t v;
      read(&v);
      word(v);
      return;
    }
    case CT_INTEGER:
    case CT_UINTEGER:
    case CT_REAL: {
      uint32_t v;
      read(&v);
      word(v);
      return;
    }
    case CT_DOUBLE: {
      uint64_t v;
      read(&v);
      word(static_cast<uint32_t>(v >> 32));
      word(static_cast<uint32_t>(v));
      return;
    }
    case CT_DATE: {
      RsDate v;
      read(&v);
      word(Signed(v.year));
      word(v.month);
      word(v.day);
      return;
    }
    case CT_TIME: {
      RsTime v;
      read(&v);
      word(v.hour);
      word(v.minute);
      word(v.second);
      return;
    }
    case CT_TIMESTAMP: {
      RsTimestamp v;
      read(&v);
      word(Signed(v.year));
      word(v.month);
      word(v.day);
      word(v.hour);
      word(v.minute);
      word(v.second);
      word(v.fraction);
      return;
    }
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      RsLongCell v;
      read(&v);
      WriteCounted(out, v.data, v.length);
      return;
    }
    case CT_CSTRING: {
      const char* text = reinterpret_cast<const char*>(cell);
      WriteCounted(out, text, static_cast<uint32_t>(strnlen(text, col.width)));
      return;
    }
    default: {  // 18-23: a length prefix inside the cell
      const uint32_t prefix = RS_PrefixBytes(col.type);
      WriteCounted(out, cell + prefix, RS_ReadPrefix(cell, prefix));
      return;
    }
  }
}

bool_t EncodeColumn(XDR* x, const RowSetColumn& col, uint16_t rows) {
  if (!Encodable(col, rows)) return 0;
  const int32_t type = col.type;
  int32_t wireType = WireType(type);
  int32_t wireWidth = RS_IsLongType(type) ? static_cast<int32_t>(kLongCellWireWidth)
                                          : static_cast<int32_t>(col.width);
  if (!xdr_int(x, &wireType) || !xdr_int(x, &wireWidth)) return 0;
  // Texts in a cell of their own (a terminated text, or one with a 4-byte length prefix, as
  // the agents fill them): each value's length is found once, and the indicator, the length
  // and the bytes go into the stream's buffer in one piece where it has room.
  const bool terminated = type == CT_CSTRING;
  const bool prefixed = type == CT_VARCHAR4 || type == CT_VARBIN4;
  for (uint16_t r = 0; r < rows; ++r) {
    const int16_t indicator = col.indicators[r];
    uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
    if (indicator == 0 && (terminated || prefixed)) {
      const uint32_t room = prefixed ? col.width - 4 : col.width;
      uint32_t length = 0;
      if (terminated) {
        length = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(cell), col.width));
      } else {
        std::memcpy(&length, cell, 4);
        if (length > room) return 0;  // a length that leaves the cell
      }
      if (length > AGENT_MAX_TEXT) return 0;
      const uint8_t* bytes = prefixed ? cell + 4 : cell;
      if (int32_t* p = x->x_ops->x_inline(
              x, static_cast<uint32_t>(2 * XDR_UNIT + xdr_RoundUp(length)))) {
        char* out = reinterpret_cast<char*>(p);
        xdr_PutWord(out, 0);
        WriteCounted(out + XDR_UNIT, bytes, length);
        continue;
      }
      if (!PutWord(x, 0) || !EncodeCounted(x, reinterpret_cast<const char*>(bytes), length))
        return 0;
      continue;
    }
    // The indicator and the cell in one piece of the stream's buffer where it has room.
    uint64_t need = XDR_UNIT;
    if (indicator == 0 && !CellBytes(col, cell, &need)) return 0;
    if (need <= UINT32_MAX) {
      if (int32_t* p = x->x_ops->x_inline(x, static_cast<uint32_t>(need))) {
        char* out = reinterpret_cast<char*>(p);
        xdr_PutWord(out, Signed(indicator));
        if (indicator == 0) WriteCell(out + XDR_UNIT, col, cell);
        continue;
      }
    }
    if (!PutWord(x, Signed(indicator))) return 0;
    if (indicator != 0) continue;
    if (!CodeCell(x, col, cell, nullptr)) return 0;
  }
  return 1;
}

// The values of a long column decoded into one piece of memory (CompactLongColumn): the
// non-exiting allocator only, as everywhere in code an application's process runs.
struct LongValues {
  static constexpr uint32_t kNullValue = UINT32_MAX;
  uint8_t* bytes = nullptr;  // every value, one after the other
  size_t used = 0;
  size_t room = 0;
  uint32_t* lengths = nullptr;  // per row; kNullValue for NULL
  void Release() {
    ut_Free(bytes);
    ut_Free(lengths);
    *this = LongValues{};
  }
  // Room for more bytes; false when memory runs out.
  bool Grow(size_t more) {
    if (used + more <= room) return true;
    size_t want = std::max<size_t>({room * 2, used + more, size_t{4096}});
    auto* grown = static_cast<uint8_t*>(ut_TryRealloc(bytes, want));
    if (!grown) return false;
    bytes = grown;
    room = want;
    return true;
  }
};

// One long column's rows read off the stream into values, within the budget: what
// DecodeLong checks and charges, without a block per value.
bool_t ReadLongValues(XDR* x, int32_t type, uint16_t rows, uint64_t* budget, LongValues* values) {
  values->lengths = static_cast<uint32_t*>(ut_TryMalloc(size_t{rows} * sizeof(uint32_t)));
  if (!values->lengths) return 0;
  for (uint16_t r = 0; r < rows; ++r) values->lengths[r] = LongValues::kNullValue;
  for (uint16_t r = 0; r < rows; ++r) {
    uint32_t word = 0;
    if (!GetWords(x, &word, 1)) return 0;
    if ((word & 0xFFFF) != 0) continue;  // NULL, as DecodeColumn reads the indicator
    uint32_t length = 0;
    if (!GetWords(x, &length, 1)) return 0;
    if (length > AGENT_MAX_TEXT) return 0;
    const uint64_t need = uint64_t{length} + (type == CT_LONGTEXT ? 1 : 0);
    if (need > *budget) return 0;
    *budget -= need;
    values->lengths[r] = length;
    if (length == 0) continue;
    if (!values->Grow(length)) return 0;
    uint8_t* at = values->bytes + values->used;
    values->used += length;
    const uint32_t padded = static_cast<uint32_t>(xdr_RoundUp(length));
    if (const int32_t* p = x->x_ops->x_inline(x, padded)) {
      std::memcpy(at, p, length);
    } else if (!xdr_opaque(x, reinterpret_cast<char*>(at), length)) {
      return 0;
    }
  }
  return 1;
}

// A long column of a block that is read and thrown away: its values in cells of a
// length-prefixed type (20 text, 23 bytes) as wide as the longest of them, where those cells
// take at most twice the memory of long cells and their blocks; no block per value. The
// value each cell gives is the same (its bytes and length; a text's terminator is not part
// of it). Else long cells, as DecodeColumn makes them. False when memory runs out.
bool_t CompactLongColumn(RowSetColumn* col, int32_t type, uint16_t rows, const LongValues& v) {
  uint64_t longest = 0;
  for (uint16_t r = 0; r < rows; ++r)
    if (v.lengths[r] != LongValues::kNullValue && v.lengths[r] > longest) longest = v.lengths[r];
  const uint64_t asLong = uint64_t{rows} * kLongCellWidth + v.used + rows;
  const uint64_t width = 4 + std::max<uint64_t>(longest, 1);
  const bool compact = uint64_t{rows} * width <= 2 * asLong;
  col->type = compact ? (type == CT_LONGTEXT ? CT_VARCHAR4 : CT_VARBIN4) : type;
  col->width = compact ? static_cast<uint32_t>(width) : kLongCellWidth;
  if (RS_AllocColumn(col, rows) != ERR_SUCCESS) return 0;
  size_t at = 0;
  for (uint16_t r = 0; r < rows; ++r) {
    const uint32_t length = v.lengths[r];
    uint8_t* cell = col->data + static_cast<size_t>(r) * col->width;
    if (length == LongValues::kNullValue) {
      col->indicators[r] = -1;
      continue;
    }
    col->indicators[r] = 0;
    const uint8_t* bytes = v.bytes + at;
    at += length;
    if (compact) {
      std::memcpy(cell, &length, 4);
      if (length) std::memcpy(cell + 4, bytes, length);
      continue;
    }
    const size_t need = length + (type == CT_LONGTEXT ? 1 : 0);
    RsLongCell lc{length, nullptr};
    if (need) {
      lc.data = static_cast<char*>(ut_TryMalloc(need));
      if (!lc.data) return 0;
      if (length) std::memcpy(lc.data, bytes, length);
      if (need > length) lc.data[length] = '\0';
    }
    std::memcpy(cell, &lc, sizeof lc);  // owned by the row set from here on
  }
  return 1;
}

bool_t DecodeColumn(XDR* x, RowSetColumn* col, uint16_t rows, uint64_t* budget,
                    bool compactLong = false) {
  int32_t type = 0;
  int32_t wireWidth = 0;
  if (!xdr_int(x, &type) || !xdr_int(x, &wireWidth)) return 0;
  // Conforming senders convert types 17-23 to 15 and 16.
  if (type < 0 || type > CT_LONGBINARY || wireWidth < 0) return 0;
  uint32_t width = static_cast<uint32_t>(wireWidth);
  if (RS_IsLongType(type)) {
    width = kLongCellWidth;
  } else if (type == CT_NONE) {
    if (width > 1) return 0;
    width = FixedWidth(CT_NONE);
  } else if (type == CT_CHAR || type == CT_BINARY) {
    if (width > AGENT_MAX_TEXT) return 0;
  } else if (width != FixedWidth(type)) {
    return 0;
  }
  const uint64_t bytes = uint64_t{rows} * width + 1 + uint64_t{rows} * sizeof(int16_t);
  if (bytes > *budget) return 0;
  *budget -= bytes;
  if (compactLong && RS_IsLongType(type)) {
    LongValues values;  // one piece for the column's values, freed once they are in cells
    const bool_t ok = ReadLongValues(x, type, rows, budget, &values) &&
                      CompactLongColumn(col, type, rows, values);
    values.Release();
    return ok;
  }
  col->type = type;
  col->width = width;
  if (RS_AllocColumn(col, rows) != ERR_SUCCESS) return 0;
  for (uint16_t r = 0; r < rows; ++r) {
    uint32_t word = 0;
    if (!GetWords(x, &word, 1)) return 0;
    if ((word & 0xFFFF) != 0) {  // the low 16 bits, as xdr_short keeps them
      col->indicators[r] = -1;
      continue;
    }
    col->indicators[r] = 0;
    if (!CodeCell(x, *col, col->data + static_cast<size_t>(r) * width, budget)) return 0;
  }
  return 1;
}

// A row-set count: a u16 field; a word above 65535 is refused rather than cut.
bool_t RowSetCount(XDR* x, uint16_t* count) {
  uint32_t w = *count;
  if (!xdr_u_int(x, &w)) return 0;
  if (IsDecode(x)) {
    if (w > 0xFFFF) return 0;
    *count = static_cast<uint16_t>(w);
  }
  return 1;
}

bool_t RowSetWithBudget(XDR* x, RowSet* rows, uint64_t* budget, bool compactLong = false) {
  if (IsFree(x)) {
    RS_Free(rows);
    return 1;
  }
  if (IsEncode(x)) {
    uint16_t columns = rows->columnCount;
    uint16_t filled = rows->rowCount;
    if (columns && filled &&
        (columns > rows->columnsAllocated || filled > rows->rowsAllocated || !rows->columns))
      return 0;
    if (!RowSetCount(x, &columns) || !RowSetCount(x, &filled)) return 0;
    if (!columns || !filled) return 1;
    if (xdrsize_Is(x)) {  // a reply being sized: its cells counted, not written
      uint64_t bytes = 0;
      for (uint16_t c = 0; c < columns; ++c)
        if (!ColumnBytes(rows->columns[c], filled, &bytes)) return 0;
      return xdrsize_Add(x, bytes);
    }
    for (uint16_t c = 0; c < columns; ++c)
      if (!EncodeColumn(x, rows->columns[c], filled)) return 0;
    return 1;
  }
  uint16_t columns = 0;
  uint16_t filled = 0;
  if (!RowSetCount(x, &columns) || !RowSetCount(x, &filled)) return 0;
  *rows = RowSet{};
  if (!columns || !filled) return 1;
  const uint64_t arrayBytes = uint64_t{columns} * sizeof(RowSetColumn);
  if (arrayBytes > *budget) return 0;
  *budget -= arrayBytes;
  if (RS_Init(rows, columns) != ERR_SUCCESS) return 0;
  rows->columnCount = columns;
  rows->rowCount = filled;
  rows->rowsAllocated = filled;
  for (uint16_t c = 0; c < columns; ++c)
    if (!DecodeColumn(x, &rows->columns[c], filled, budget, compactLong)) return 0;
  return 1;
}

// Counted array of u16 values with a 32-bit count (statuses, column numbers).
bool_t U16Array(XDR* x, uint16_t** values, uint32_t* count) {
  return xdr_array(x, reinterpret_cast<char**>(values), count, AGENT_MAX_ARRAY, sizeof(uint16_t),
                   XdrProc<xdr_UInt16>);
}

template <auto Proc, typename T>
bool_t Optional(XDR* x, T** object) {
  return xdr_pointer(x, reinterpret_cast<char**>(object), sizeof(T), XdrProc<Proc>);
}

}  // namespace

// --- scalars ------------------------------------------------------------------------------

bool_t xdr_Int32(XDR* x, int32_t* v) {
  return xdr_int(x, v) ? 1 : 0;
}
bool_t xdr_Long32(XDR* x, int32_t* v) {
  return xdr_long(x, v) ? 1 : 0;
}
bool_t xdr_UInt32(XDR* x, uint32_t* v) {
  return xdr_u_int(x, v) ? 1 : 0;
}
bool_t xdr_Int16(XDR* x, int16_t* v) {
  return xdr_short(x, v) ? 1 : 0;
}
bool_t xdr_UInt16(XDR* x, uint16_t* v) {
  return xdr_u_short(x, v) ? 1 : 0;
}
bool_t xdr_Int64(XDR* x, int64_t* v) {
  return xdr_hyper(x, v) ? 1 : 0;
}

bool_t xdr_Int8(XDR* x, int8_t* v) {
  char c = IsEncode(x) ? static_cast<char>(*v) : 0;
  if (!xdr_char(x, &c)) return 0;
  if (IsDecode(x)) *v = static_cast<int8_t>(c);
  return 1;
}

bool_t xdr_UInt8(XDR* x, uint8_t* v) {
  unsigned char c = IsEncode(x) ? *v : 0;
  if (!xdr_u_char(x, &c)) return 0;
  if (IsDecode(x)) *v = c;
  return 1;
}

// --- inner records ------------------------------------------------------------------------

bool_t xdr_InfoValue(XDR* x, InfoValue* v) {
  if (IsFree(x)) {
    if (v->kind == IV_TEXT) xdr_cstring(x, &v->text);
    return 1;
  }
  if (IsEncode(x) && v->kind != IV_NONE && v->kind != IV_TEXT && v->kind != IV_INT) return 0;
  if (!xdr_short(x, &v->kind)) return 0;
  switch (v->kind) {
    case IV_NONE:
      return 1;
    case IV_TEXT:
      return xdr_cstring(x, &v->text);
    case IV_INT:
      return xdr_int(x, &v->integer);
    default:
      return 0;
  }
}

bool_t xdr_AllocEnvArgs(XDR* x, AllocEnvArgs* a) {
  return xdr_cstring(x, &a->serverOptions) && xdr_cstring(x, &a->serverType);
}

bool_t xdr_ConnectParams(XDR* x, ConnectParams* p) {
  return xdr_cstring(x, &p->host) && xdr_cstring(x, &p->serverOptions) &&
         xdr_cstring(x, &p->serverType) && xdr_cstring(x, &p->database) &&
         xdr_cstring(x, &p->dataSource) && xdr_cstring(x, &p->options) &&
         xdr_bool(x, &p->readOnly) && xdr_cstring(x, &p->user) && xdr_secret(x, &p->password) &&
         xdr_u_short(x, &p->loginTimeout) && xdr_cstring(x, &p->protocol) &&
         xdr_u_short(x, &p->reserved);
}

bool_t xdr_CatalogArgs3(XDR* x, CatalogArgs3* a) {
  return xdr_cstring(x, &a->qualifier) && xdr_cstring(x, &a->owner) && xdr_cstring(x, &a->name);
}

bool_t xdr_CatalogArgs4(XDR* x, CatalogArgs4* a) {
  return xdr_cstring(x, &a->qualifier) && xdr_cstring(x, &a->owner) && xdr_cstring(x, &a->name) &&
         xdr_cstring(x, &a->pattern);
}

bool_t xdr_CatalogArgs6(XDR* x, CatalogArgs6* a) {
  return xdr_cstring(x, &a->pkQualifier) && xdr_cstring(x, &a->pkOwner) &&
         xdr_cstring(x, &a->pkTable) && xdr_cstring(x, &a->fkQualifier) &&
         xdr_cstring(x, &a->fkOwner) && xdr_cstring(x, &a->fkTable);
}

bool_t xdr_SpecialColumnsArgs(XDR* x, SpecialColumnsArgs* a) {
  return xdr_cstring(x, &a->qualifier) && xdr_cstring(x, &a->owner) && xdr_cstring(x, &a->table) &&
         xdr_u_short(x, &a->identifierType) && xdr_u_short(x, &a->scope) &&
         xdr_u_short(x, &a->nullable);
}

bool_t xdr_StatisticsArgs(XDR* x, StatisticsArgs* a) {
  return xdr_cstring(x, &a->qualifier) && xdr_cstring(x, &a->owner) && xdr_cstring(x, &a->table) &&
         xdr_u_short(x, &a->unique) && xdr_u_short(x, &a->accuracy);
}

bool_t xdr_MessageList(XDR* x, MessageList* m) {
  if (IsFree(x)) {
    if (m->texts) {
      for (int32_t i = 0; i < m->count; ++i) ut_Free(m->texts[i]);
      ut_Free(m->texts);
    }
    m->texts = nullptr;
    m->count = 0;
    return 1;
  }
  if (!xdr_int(x, &m->nativeCode)) return 0;
  if (IsEncode(x)) {
    if (m->count < 0 || m->count > AGENT_MAX_MESSAGES) return 0;
    if (m->count > 0 && !m->texts) return 0;
    uint32_t n = static_cast<uint32_t>(m->count);
    if (!xdr_u_int(x, &n)) return 0;
    for (int32_t i = 0; i < m->count; ++i)
      if (!xdr_cstring(x, &m->texts[i])) return 0;
    return 1;
  }
  uint32_t n = 0;
  if (!BoundedCount(x, &n, AGENT_MAX_MESSAGES)) return 0;
  m->count = 0;
  m->texts = nullptr;
  if (n == 0) return 1;
  m->texts = static_cast<char**>(ut_TryCalloc(n, sizeof(char*)));
  if (!m->texts) return 0;
  m->count = static_cast<int32_t>(n);
  for (uint32_t i = 0; i < n; ++i)
    if (!xdr_cstring(x, &m->texts[i])) return 0;
  return 1;
}

bool_t xdr_OpTableEntry(XDR* x, OpTableEntry* e) {
  return xdr_int(x, &e->cType) && xdr_int(x, &e->value) && xdr_u_int(x, &e->mask);
}

bool_t xdr_OpTable(XDR* x, OpTable* t) {
  if (IsFree(x)) {
    ut_Free(const_cast<OpTableEntry*>(t->entries));
    t->entries = nullptr;
    t->count = 0;
    return 1;
  }
  if (IsEncode(x) && t->kind != kOpTableKindConversions) return 0;
  if (!xdr_u_short(x, &t->kind)) return 0;
  if (t->kind != kOpTableKindConversions) return 0;
  auto** entries = reinterpret_cast<char**>(const_cast<OpTableEntry**>(&t->entries));
  return xdr_array(x, entries, &t->count, AGENT_MAX_ARRAY, sizeof(OpTableEntry),
                   XdrProc<xdr_OpTableEntry>);
}

bool_t xdr_ColumnDescriptor(XDR* x, ColumnDescriptor* d) {
  if (IsEncode(x)) {
    uint32_t length = static_cast<uint32_t>(strnlen(d->name, kColumnNameSize - 1));
    if (!xdr_u_int(x, &length) || !xdr_opaque(x, d->name, length)) return 0;
  } else if (IsDecode(x)) {
    // The name lands in the record's own field: kColumnNameSize - 1 characters are kept,
    // the rest skipped.
    uint32_t length = 0;
    if (!xdr_u_int(x, &length) || length > AGENT_MAX_NAME_WIRE) return 0;
    const uint32_t keep = std::min<uint32_t>(length, kColumnNameSize - 1);
    std::memset(d->name, 0, kColumnNameSize);
    if (keep && !x->x_ops->x_getbytes(x, d->name, keep)) return 0;
    if (!SkipBytes(x, xdr_RoundUp(length) - keep)) return 0;
  }
  return xdr_cstring(x, &d->text1) && xdr_cstring(x, &d->text2) && xdr_cstring(x, &d->text3) &&
         xdr_cstring(x, &d->text4) && xdr_short(x, &d->nativeType) && xdr_int(x, &d->sqlType) &&
         xdr_int(x, &d->nullable) && xdr_u_int(x, &d->precision) && xdr_u_short(x, &d->scale) &&
         xdr_u_int(x, &d->displaySize) && xdr_int(x, &d->storageType) &&
         xdr_u_int(x, &d->storageWidth);
}

bool_t xdr_ParamBinding(XDR* x, ParamBinding* b) {
  return xdr_int(x, &b->sqlType) && xdr_int(x, &b->cType) && xdr_u_int(x, &b->precision) &&
         xdr_u_short(x, &b->scale) && xdr_short(x, &b->direction);
}

bool_t xdr_RowSet(XDR* x, RowSet* rows) {
  uint64_t budget = kRowSetMaxBytes;
  return RowSetWithBudget(x, rows, &budget);
}

bool_t xdr_RowSetColumn(XDR* x, RowSetColumn* column, uint16_t rows) {
  switch (x->x_op) {
    case XDR_FREE:
      RS_FreeColumn(column, rows);
      return 1;
    case XDR_ENCODE:
      return EncodeColumn(x, *column, rows);
    case XDR_DECODE: {
      uint64_t budget = kRowSetMaxBytes;
      return DecodeColumn(x, column, rows, &budget);
    }
  }
  return 0;
}

bool_t xdr_FetchBlock(XDR* x, FetchBlock* b) {
  if (IsFree(x)) {
    FB_Clear(b);
    return 1;
  }
  if (IsEncode(x)) {
    uint32_t count = b->rowCount;
    if (count > static_cast<uint32_t>(FB_MAX_ROWS)) return 0;
    if (count && (!b->statuses || (b->rows && b->rows->rowCount > count))) return 0;
    if (!xdr_u_int(x, &count)) return 0;
    if (count == 0) return 1;
    RowSet empty{};
    if (!xdr_RowSet(x, b->rows ? b->rows : &empty)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t status = static_cast<uint16_t>(b->statuses[i]);
      if (!xdr_u_short(x, &status)) return 0;
    }
    return 1;
  }
  uint32_t count = 0;
  if (!xdr_u_int(x, &count)) return 0;
  if (count == 0) return 1;
  if (count > static_cast<uint32_t>(FB_MAX_ROWS)) return 0;
  if (FB_Reset(b, static_cast<int32_t>(count)) != ERR_SUCCESS) return 0;
  if (!xdr_RowSet(x, b->rows)) return 0;
  // Fewer rows than statuses is normal (a partial block); more is not.
  if (b->rows->rowCount > count) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t status = 0;
    if (!xdr_u_short(x, &status)) return 0;
    b->statuses[i] = static_cast<int16_t>(status);
  }
  return 1;
}

// --- argument records ---------------------------------------------------------------------

bool_t xdr_HandleArg(XDR* x, HandleArg* a) {
  return xdr_Handle(x, &a->handle);
}

bool_t xdr_HandleLong(XDR* x, HandleLong* a) {
  return xdr_Handle(x, &a->handle) && xdr_int(x, &a->value);
}

bool_t xdr_HandleShort(XDR* x, HandleShort* a) {
  return xdr_Handle(x, &a->handle) && xdr_u_short(x, &a->value);
}

bool_t xdr_HandleShorts(XDR* x, HandleShorts* a) {
  return xdr_Handle(x, &a->handle) && xdr_u_short(x, &a->first) && xdr_u_short(x, &a->second);
}

bool_t xdr_HandleText(XDR* x, HandleText* a) {
  return xdr_Handle(x, &a->handle) && NonNullString(x, &a->text, AGENT_MAX_TEXT);
}

bool_t xdr_SetOptionArgs(XDR* x, SetOptionArgs* a) {
  return xdr_Handle(x, &a->handle) && xdr_u_int(x, &a->id) && xdr_InfoValue(x, &a->value);
}

bool_t xdr_ConnectArgs(XDR* x, ConnectArgs* a) {
  return xdr_Handle(x, &a->env) && Optional<xdr_ConnectParams>(x, &a->params);
}

bool_t xdr_ParamsArgs(XDR* x, ParamsArgs* a) {
  return xdr_Handle(x, &a->handle) && Optional<xdr_RowSet>(x, &a->rows);
}

bool_t xdr_BindParamsArgs(XDR* x, BindParamsArgs* a) {
  return xdr_Handle(x, &a->handle) &&
         xdr_array(x, reinterpret_cast<char**>(&a->bindings), &a->count, AGENT_MAX_ARRAY,
                   sizeof(ParamBinding), XdrProc<xdr_ParamBinding>);
}

bool_t xdr_Catalog3Args(XDR* x, Catalog3Args* a) {
  return xdr_Handle(x, &a->handle) && Optional<xdr_CatalogArgs3>(x, &a->args);
}

bool_t xdr_Catalog4Args(XDR* x, Catalog4Args* a) {
  return xdr_Handle(x, &a->handle) && Optional<xdr_CatalogArgs4>(x, &a->args);
}

bool_t xdr_Catalog6Args(XDR* x, Catalog6Args* a) {
  return xdr_Handle(x, &a->handle) && Optional<xdr_CatalogArgs6>(x, &a->args);
}

bool_t xdr_SpecialColumnsArgsPtr(XDR* x, SpecialColumnsArgsPtr* a) {
  return xdr_Handle(x, &a->handle) && Optional<xdr_SpecialColumnsArgs>(x, &a->args);
}

bool_t xdr_StatisticsArgsPtr(XDR* x, StatisticsArgsPtr* a) {
  return xdr_Handle(x, &a->handle) && Optional<xdr_StatisticsArgs>(x, &a->args);
}

bool_t xdr_TypeInfoArgs(XDR* x, TypeInfoArgs* a) {
  return xdr_Handle(x, &a->handle) && xdr_short(x, &a->sqlType);
}

bool_t xdr_SetPosArgs(XDR* x, SetPosArgs* a) {
  return xdr_Handle(x, &a->handle) && xdr_int(x, &a->row) && xdr_u_short(x, &a->operation) &&
         xdr_u_short(x, &a->lock) && Optional<xdr_RowSet>(x, &a->values) &&
         U16Array(x, &a->columns, &a->columnCount);
}

// --- result records -----------------------------------------------------------------------

bool_t xdr_Int32Result(XDR* x, Int32Result* r) {
  return xdr_int(x, &r->code);
}

bool_t xdr_HandleResult(XDR* x, HandleResult* r) {
  return xdr_int(x, &r->code) && xdr_Handle(x, &r->handle);
}

bool_t xdr_ConnectResult(XDR* x, ConnectResult* r) {
  return xdr_int(x, &r->code) && xdr_Handle(x, &r->handle) && xdr_cstring(x, &r->message);
}

bool_t xdr_InfoResult(XDR* x, InfoResult* r) {
  return xdr_int(x, &r->code) && xdr_InfoValue(x, &r->value);
}

bool_t xdr_TextResult(XDR* x, TextResult* r) {
  return xdr_int(x, &r->code) && NonNullString(x, &r->text, AGENT_MAX_TEXT);
}

bool_t xdr_MessagesResult(XDR* x, MessagesResult* r) {
  return xdr_int(x, &r->code) && xdr_MessageList(x, &r->messages);
}

bool_t xdr_ShortResult(XDR* x, ShortResult* r) {
  return xdr_int(x, &r->code) && xdr_u_short(x, &r->value);
}

bool_t xdr_DescribeResult(XDR* x, DescribeResult* r) {
  return xdr_int(x, &r->code) &&
         xdr_array(x, reinterpret_cast<char**>(&r->descriptors), &r->count, AGENT_MAX_ARRAY,
                   sizeof(ColumnDescriptor), XdrProc<xdr_ColumnDescriptor>);
}

bool_t xdr_FetchResult(XDR* x, FetchResult* r) {
  return xdr_int(x, &r->code) && xdr_RowSet(x, &r->rows);
}

bool_t xdr_FetchResultToRead(XDR* x, FetchResult* r) {
  uint64_t budget = kRowSetMaxBytes;
  return xdr_int(x, &r->code) && RowSetWithBudget(x, &r->rows, &budget, true);
}

bool_t xdr_OpTableResult(XDR* x, OpTableResult* r) {
  return xdr_int(x, &r->code) && Optional<xdr_OpTable>(x, &r->table);
}

bool_t xdr_ExtFetchResult(XDR* x, ExtFetchResult* r) {
  return xdr_int(x, &r->code) && Optional<xdr_FetchBlock>(x, &r->block) &&
         xdr_int(x, &r->rowsFetched) && xdr_int(x, &r->rowCount);
}

bool_t xdr_RowStatusResult(XDR* x, RowStatusResult* r) {
  return xdr_int(x, &r->code) && U16Array(x, &r->statuses, &r->count);
}

}  // namespace vtr
