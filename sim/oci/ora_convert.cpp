// ora_convert.cpp - external type conversions of binds and defines.
#include "oci/ora_convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/dates.h"
#include "oci/ora_funcs.h"

namespace vtr::sim::ora {

// Converts single values between the engine's Value and the caller's raw buffers, by external type
// code. ReadExternal picks a reader and builds a Value; WriteExternal clears its three reports,
// wraps them with the buffer in an ExtOut and passes that to CopyOut, WriteInteger or WriteFloat,
// or encodes a DATE itself. Errors that fail the call are returned, while a cut or out-of-range
// value is reported through code with a return of 0. The switches here, in ReadExternal and in
// WriteExternal accept the same codes, so a new type belongs in all three; kExtNumber is in none
// of them.
bool KnownExternalType(int t) {
  switch (t) {
    case kExtVarchar2: case kExtInteger: case kExtFloat: case kExtString: case kExtLong:
    case kExtVarchar: case kExtRowid: case kExtDate: case kExtVarraw: case kExtRaw:
    case kExtLongRaw: case kExtUnsigned: case kExtLongVarchar: case kExtLongVarraw: case kExtChar:
      return true;
    default:
      return false;
  }
}

// Needs seven readable bytes. Century and year of century are stored plus 100, hour, minute and
// second plus 1, month and day as they are: 120, 100, 2, 29, 1, 1, 1 is 2000-02-29 00:00:00. text
// is set only when every field passes.
int DecodeDate(const uint8_t* b, std::string& text) {
  if (b[0] < 100 || b[1] < 100) return 1841;
  DateTime d;
  d.year = (b[0] - 100) * 100 + (b[1] - 100);
  d.month = b[2];
  d.day = b[3];
  d.hour = b[4] - 1;
  d.minute = b[5] - 1;
  d.second = b[6] - 1;
  if (d.year < 1 || d.year > 9999) return 1841;
  if (d.month < 1 || d.month > 12) return 1843;
  if (d.day < 1 || d.day > 31) return 1847;
  // The month is already known to be 1 to 12 here, so DaysInMonth gets a real month; 29 February
  // passes for 2000 and gives 1839 for 1900.
  if (d.day > DaysInMonth(d.year, d.month)) return 1839;
  if (d.hour < 0 || d.hour > 23) return 1850;
  if (d.minute < 0 || d.minute > 59) return 1851;
  if (d.second < 0 || d.second > 59) return 1852;
  text = FormatDateText(d);
  return 0;
}

// The inverse of DecodeDate: year 1999 becomes the bytes 119 and 199, and midnight becomes 1, 1,
// 1. b is left untouched when the text does not parse.
bool EncodeDate(const std::string& text, uint8_t* b) {
  DateTime d;
  if (!ParseDateText(text, d)) return false;
  b[0] = static_cast<uint8_t>(d.year / 100 + 100);
  b[1] = static_cast<uint8_t>(d.year % 100 + 100);
  b[2] = static_cast<uint8_t>(d.month);
  b[3] = static_cast<uint8_t>(d.day);
  b[4] = static_cast<uint8_t>(d.hour + 1);
  b[5] = static_cast<uint8_t>(d.minute + 1);
  b[6] = static_cast<uint8_t>(d.second + 1);
  return true;
}

namespace {

// Renders a value as characters, a blob as two upper-case hex digits a byte, so the byte 0xAF
// comes out as AF. LongBytes instead keeps a blob's bytes as they are.
std::string TextForm(const Value& v) {
  static const char hex[] = "0123456789ABCDEF";
  switch (v.type) {
    case ValueType::Integer:
    case ValueType::Real: return OraNumberText(v);
    case ValueType::Blob: {
      std::string out;
      for (unsigned char c : v.s) {
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      return out;
    }
    default: return v.s;
  }
}

bool NumberFrom(const Value& v, Value& n) {
  if (v.IsNumber()) {
    n = v;
    return true;
  }
  return ParseNumber(v.s, n);
}

template <typename T>
void Put(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
T Get(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Empty text or bytes read as null.
Value TextOrNull(const uint8_t* p, size_t n) {
  return n == 0 ? Value::Null() : Value::Text(std::string(reinterpret_cast<const char*>(p), n));
}
Value BlobOrNull(const uint8_t* p, size_t n) {
  return n == 0 ? Value::Null() : Value::Blob(std::string(reinterpret_cast<const char*>(p), n));
}

// VARCHAR, VARRAW (a 2-byte length first), LONG VARCHAR, LONG VARRAW (a 4-byte one): the
// length must be within the buffer.
int ReadCounted(const uint8_t* p, size_t len, size_t prefix, bool text, Value& out) {
  // The prefix must fit before it is read, and this check also keeps len - prefix below from
  // wrapping.
  if (len < prefix) return 3115;
  int64_t n = prefix == 2 ? int64_t{Get<uint16_t>(p)} : int64_t{Get<int32_t>(p)};
  // The sign is tested first, since a negative 4-byte count would turn into a huge size_t. A
  // VARCHAR count of 9 in a 4-byte element is held against the 2 bytes left and refused.
  if (n < 0 || static_cast<size_t>(n) > len - prefix) return 3115;
  out = text ? TextOrNull(p + prefix, static_cast<size_t>(n)) : BlobOrNull(p + prefix, static_cast<size_t>(n));
  return 0;
}

int ReadSigned(const uint8_t* p, size_t len, Value& out) {
  switch (len) {
    case 1: out = Value::Int(Get<int8_t>(p)); return 0;
    case 2: out = Value::Int(Get<int16_t>(p)); return 0;
    case 4: out = Value::Int(Get<int32_t>(p)); return 0;
    case 8: out = Value::Int(Get<int64_t>(p)); return 0;
    default: return 3115;
  }
}

// An unsigned 8-byte value past the signed range reads as a real, which must hold it exactly:
// one it would round (to another value, or past the type's range) is refused (1426), as the
// face could not give it back.
int ReadUnsigned(const uint8_t* p, size_t len, Value& out) {
  switch (len) {
    case 1: out = Value::Int(p[0]); return 0;
    case 2: out = Value::Int(Get<uint16_t>(p)); return 0;
    case 4: out = Value::Int(Get<uint32_t>(p)); return 0;
    case 8: {
      uint64_t v = Get<uint64_t>(p);
      if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        const double d = static_cast<double>(v);
        // Order matters: 18446744073709551615 rounds up to 2^64 as a double, and casting that back
        // to uint64_t would be undefined, so the bound is tested before the round trip. 2^63
        // survives the trip; 2^63 + 1 comes back as 2^63 and is refused.
        if (d >= 18446744073709551616.0 || static_cast<uint64_t>(d) != v) return 1426;
        out = Value::Real(d);
      } else {
        out = Value::Int(static_cast<int64_t>(v));
      }
      return 0;
    }
    default: return 3115;
  }
}

int ReadFloat(const uint8_t* p, size_t len, Value& out) {
  if (len == 4) {
    out = Value::Real(Get<float>(p));
  } else if (len == 8) {
    out = Value::Real(Get<double>(p));
  } else {
    return 3115;
  }
  // Infinities and NaN are refused, but out has already been assigned by then, so a caller must go
  // by the return code.
  if (!std::isfinite(out.r)) return 1722;
  return 0;
}

// The caller's buffer a define writes into, and what the write reports: rlen the bytes
// written (past any length prefix), full the value's whole length, code 1406 when cut.
struct ExtOut {
  uint8_t* p;
  size_t cap;
  size_t& rlen;
  size_t& full;
  int& code;
};

// Bytes after a length prefix of 0, 2 or 4 bytes; CHAR is blank-padded to the buffer,
// STRING ends with a zero.
int CopyOut(const ExtOut& o, const std::string& s, size_t prefix, bool pad, bool zero) {
  size_t room = o.cap > prefix ? o.cap - prefix : 0;
  if (zero) room = room > 0 ? room - 1 : 0;
  size_t n = s.size() < room ? s.size() : room;
  o.full = s.size();
  // Without space for the prefix or the closing zero nothing is written at all, and even an empty
  // value is reported as cut.
  if (o.cap < prefix + (zero ? 1 : 0)) {
    o.code = 1406;
    return 0;
  }
  std::memcpy(o.p + prefix, s.data(), n);
  if (n < s.size()) o.code = 1406;
  // The prefix holds the count actually copied, not the full length: abcd into a 4-byte VARCHAR
  // element stores 2 and ab, with full 4 and code 1406.
  if (prefix == 2) Put<uint16_t>(o.p, static_cast<uint16_t>(n));
  if (prefix == 4) Put<int32_t>(o.p, static_cast<int32_t>(n));
  size_t end = prefix + n;
  // Padding counts as data: ab into a 5-byte CHAR gives rlen 5 and full 2.
  if (pad) {
    std::memset(o.p + end, ' ', o.cap - end);
    end = o.cap;
  }
  // This byte was held back from room above, so end is still inside the buffer: abcd into 4 bytes
  // gives abc and a zero, with rlen 3.
  if (zero) o.p[end] = 0;
  o.rlen = pad ? o.cap - prefix : n;
  return 0;
}

// INTEGER or UNSIGNED of the buffer's size (1, 2, 4 or 8); a value out of its range is 1455.
int WriteInteger(const ExtOut& o, bool sign, const Value& v) {
  Value n;
  if (!NumberFrom(v, n)) return 1722;
  if (o.cap != 1 && o.cap != 2 && o.cap != 4 && o.cap != 8) return 3115;
  o.full = o.rlen = o.cap;
  // Oracle rounds to the nearest integer.
  long double x = n.type == ValueType::Integer ? static_cast<long double>(n.i)
                                               : std::roundl(static_cast<long double>(n.r));
  long double lo, hi;
  int bits = static_cast<int>(o.cap * 8);
  if (sign) {
    hi = std::ldexp(1.0L, bits - 1) - 1;
    lo = -std::ldexp(1.0L, bits - 1);
  } else {
    hi = std::ldexp(1.0L, bits) - 1;
    lo = 0;
  }
  // Tested after rounding: for a signed byte 127.49 becomes 127 and fits, while 127.5 becomes 128
  // and is reported with the buffer left alone.
  if (x < lo || x > hi) {
    o.code = 1455;
    return 0;
  }
  int64_t iv = n.type == ValueType::Integer ? n.i : static_cast<int64_t>(x);
  if (!sign && o.cap == 8 && x > static_cast<long double>(std::numeric_limits<int64_t>::max())) {
    Put<uint64_t>(o.p, static_cast<uint64_t>(x));
    return 0;
  }
  // The signed casts serve UNSIGNED too, because the low bytes are the same: 255 in one byte is
  // stored as -1, the bit pattern 0xFF.
  switch (o.cap) {
    case 1: Put<int8_t>(o.p, static_cast<int8_t>(iv)); break;
    case 2: Put<int16_t>(o.p, static_cast<int16_t>(iv)); break;
    case 4: Put<int32_t>(o.p, static_cast<int32_t>(iv)); break;
    default: Put<int64_t>(o.p, iv); break;
  }
  return 0;
}

// FLOAT of 4 or 8 bytes. A number has no negative zero (its text is "0"), and one past a
// 4-byte float's range is reported as an integer's is (1455), never written as an infinity the
// face would not read back.
int WriteFloat(const ExtOut& o, const Value& v) {
  Value n;
  if (!NumberFrom(v, n)) return 1722;
  double d = n.type == ValueType::Integer ? static_cast<double>(n.i) : n.r;
  if (d == 0) d = 0;
  o.full = o.rlen = o.cap;
  if (o.cap == 4 && std::fabs(d) > std::numeric_limits<float>::max()) {
    o.code = 1455;
    return 0;
  }
  if (o.cap == 4) Put<float>(o.p, static_cast<float>(d));
  else if (o.cap == 8) Put<double>(o.p, d);
  else return 3115;
  return 0;
}

}  // namespace

std::string LongBytes(const Value& v) {
  return v.IsNumber() ? OraNumberText(v) : v.s;
}

int ReadExternal(const uint8_t* p, size_t len, int ftype, Value& out) {
  switch (ftype) {
    case kExtVarchar2:
    case kExtChar:
    case kExtLong:
    case kExtRowid:
      out = TextOrNull(p, len);
      return 0;
    case kExtString: {
      // The search is bounded by len, so a missing zero means the whole element is the text, and a
      // zero in the first byte reads as null.
      const void* z = std::memchr(p, 0, len);
      out = TextOrNull(p, z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : len);
      return 0;
    }
    case kExtVarchar: return ReadCounted(p, len, 2, true, out);
    case kExtVarraw: return ReadCounted(p, len, 2, false, out);
    case kExtLongVarchar: return ReadCounted(p, len, 4, true, out);
    case kExtLongVarraw: return ReadCounted(p, len, 4, false, out);
    case kExtRaw:
    case kExtLongRaw:
      out = BlobOrNull(p, len);
      return 0;
    case kExtInteger: return ReadSigned(p, len, out);
    case kExtUnsigned: return ReadUnsigned(p, len, out);
    case kExtFloat: return ReadFloat(p, len, out);
    case kExtDate: {
      // DecodeDate takes no length and reads seven bytes, so the size is settled here; bytes after
      // the seventh are ignored.
      if (len < 7) return 3115;
      std::string t;
      int rc = DecodeDate(p, t);
      if (rc) return rc;
      out = Value::Text(t);
      return 0;
    }
    default:
      return 3115;
  }
}

int WriteExternal(uint8_t* p, size_t cap, int ftype, const Value& v, size_t& rlen, size_t& full,
                  int& code) {
  code = 0;
  rlen = 0;
  full = 0;
  ExtOut o{p, cap, rlen, full, code};
  switch (ftype) {
    case kExtVarchar2:
    case kExtLong:
    case kExtRowid: return CopyOut(o, TextForm(v), 0, false, false);
    case kExtChar: return CopyOut(o, TextForm(v), 0, true, false);
    case kExtString: return CopyOut(o, TextForm(v), 0, false, true);
    case kExtVarchar: return CopyOut(o, TextForm(v), 2, false, false);
    case kExtLongVarchar: return CopyOut(o, LongBytes(v), 4, false, false);
    case kExtRaw:
    case kExtLongRaw: return CopyOut(o, LongBytes(v), 0, false, false);
    case kExtVarraw: return CopyOut(o, LongBytes(v), 2, false, false);
    case kExtLongVarraw: return CopyOut(o, LongBytes(v), 4, false, false);
    case kExtInteger: return WriteInteger(o, true, v);
    case kExtUnsigned: return WriteInteger(o, false, v);
    case kExtFloat: return WriteFloat(o, v);
    case kExtDate: {
      if (cap < 7) return 3115;
      if (v.type != ValueType::Text) return 932;
      if (!EncodeDate(v.s, p)) return 1861;
      full = rlen = 7;
      return 0;
    }
    default:
      return 3115;
  }
}

}  // namespace vtr::sim::ora
