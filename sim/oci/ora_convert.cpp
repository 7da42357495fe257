// ora_convert.cpp - external type conversions of binds and defines.
#include "oci/ora_convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/dates.h"
#include "oci/ora_funcs.h"

namespace vtr::sim::ora {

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
  if (d.day > DaysInMonth(d.year, d.month)) return 1839;
  if (d.hour < 0 || d.hour > 23) return 1850;
  if (d.minute < 0 || d.minute > 59) return 1851;
  if (d.second < 0 || d.second > 59) return 1852;
  text = FormatDateText(d);
  return 0;
}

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

}  // namespace

std::string LongBytes(const Value& v) {
  return v.IsNumber() ? OraNumberText(v) : v.s;
}

int ReadExternal(const uint8_t* p, size_t len, int ftype, Value& out) {
  auto text = [&](size_t n) {
    out = n == 0 ? Value::Null() : Value::Text(std::string(reinterpret_cast<const char*>(p), n));
  };
  auto blob = [&](const uint8_t* q, size_t n) {
    out = n == 0 ? Value::Null() : Value::Blob(std::string(reinterpret_cast<const char*>(q), n));
  };
  switch (ftype) {
    case kExtVarchar2:
    case kExtChar:
    case kExtLong:
    case kExtRowid:
      text(len);
      return 0;
    case kExtString: {
      const void* z = std::memchr(p, 0, len);
      text(z ? static_cast<size_t>(static_cast<const uint8_t*>(z) - p) : len);
      return 0;
    }
    case kExtVarchar:
    case kExtVarraw: {
      if (len < 2) return 3115;
      uint16_t n;
      std::memcpy(&n, p, 2);
      if (n > len - 2) return 3115;
      if (ftype == kExtVarchar) {
        out = n == 0 ? Value::Null() : Value::Text(std::string(reinterpret_cast<const char*>(p + 2), n));
      } else {
        blob(p + 2, n);
      }
      return 0;
    }
    case kExtLongVarchar:
    case kExtLongVarraw: {
      if (len < 4) return 3115;
      int32_t n;
      std::memcpy(&n, p, 4);
      if (n < 0 || static_cast<size_t>(n) > len - 4) return 3115;
      if (ftype == kExtLongVarchar) {
        out = n == 0 ? Value::Null()
                     : Value::Text(std::string(reinterpret_cast<const char*>(p + 4), static_cast<size_t>(n)));
      } else {
        blob(p + 4, static_cast<size_t>(n));
      }
      return 0;
    }
    case kExtRaw:
    case kExtLongRaw:
      blob(p, len);
      return 0;
    case kExtInteger:
      switch (len) {
        case 1: { int8_t v; std::memcpy(&v, p, 1); out = Value::Int(v); return 0; }
        case 2: { int16_t v; std::memcpy(&v, p, 2); out = Value::Int(v); return 0; }
        case 4: { int32_t v; std::memcpy(&v, p, 4); out = Value::Int(v); return 0; }
        case 8: { int64_t v; std::memcpy(&v, p, 8); out = Value::Int(v); return 0; }
        default: return 3115;
      }
    case kExtUnsigned:
      switch (len) {
        case 1: out = Value::Int(p[0]); return 0;
        case 2: { uint16_t v; std::memcpy(&v, p, 2); out = Value::Int(v); return 0; }
        case 4: { uint32_t v; std::memcpy(&v, p, 4); out = Value::Int(v); return 0; }
        case 8: {
          uint64_t v;
          std::memcpy(&v, p, 8);
          if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            out = Value::Real(static_cast<double>(v));
          } else {
            out = Value::Int(static_cast<int64_t>(v));
          }
          return 0;
        }
        default: return 3115;
      }
    case kExtFloat:
      if (len == 4) {
        float f;
        std::memcpy(&f, p, 4);
        out = Value::Real(f);
      } else if (len == 8) {
        double d;
        std::memcpy(&d, p, 8);
        out = Value::Real(d);
      } else {
        return 3115;
      }
      if (!std::isfinite(out.r)) return 1722;
      return 0;
    case kExtDate: {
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
  auto copyText = [&](const std::string& s, size_t prefix, bool pad, bool zero) {
    size_t room = cap > prefix ? cap - prefix : 0;
    if (zero) room = room > 0 ? room - 1 : 0;
    size_t n = s.size() < room ? s.size() : room;
    full = s.size();
    if (cap < prefix + (zero ? 1 : 0)) {
      code = 1406;
      return;
    }
    std::memcpy(p + prefix, s.data(), n);
    if (n < s.size()) code = 1406;
    if (prefix == 2) Put<uint16_t>(p, static_cast<uint16_t>(n));
    if (prefix == 4) Put<int32_t>(p, static_cast<int32_t>(n));
    size_t end = prefix + n;
    if (pad) {
      std::memset(p + end, ' ', cap - end);
      end = cap;
    }
    if (zero) p[end] = 0;
    rlen = pad ? cap - prefix : n;
  };
  switch (ftype) {
    case kExtVarchar2:
    case kExtLong:
    case kExtRowid:
      copyText(TextForm(v), 0, false, false);
      return 0;
    case kExtChar:
      copyText(TextForm(v), 0, true, false);
      return 0;
    case kExtString:
      copyText(TextForm(v), 0, false, true);
      return 0;
    case kExtVarchar:
      copyText(TextForm(v), 2, false, false);
      return 0;
    case kExtLongVarchar:
      copyText(LongBytes(v), 4, false, false);
      return 0;
    case kExtRaw:
    case kExtLongRaw:
      copyText(LongBytes(v), 0, false, false);
      return 0;
    case kExtVarraw:
      copyText(LongBytes(v), 2, false, false);
      return 0;
    case kExtLongVarraw:
      copyText(LongBytes(v), 4, false, false);
      return 0;
    case kExtInteger:
    case kExtUnsigned: {
      Value n;
      if (!NumberFrom(v, n)) return 1722;
      if (cap != 1 && cap != 2 && cap != 4 && cap != 8) return 3115;
      full = rlen = cap;
      // Oracle rounds to the nearest integer.
      long double x = n.type == ValueType::Integer ? static_cast<long double>(n.i)
                                                   : std::roundl(static_cast<long double>(n.r));
      long double lo, hi;
      bool sign = ftype == kExtInteger;
      int bits = static_cast<int>(cap * 8);
      if (sign) {
        hi = std::ldexp(1.0L, bits - 1) - 1;
        lo = -std::ldexp(1.0L, bits - 1);
      } else {
        hi = std::ldexp(1.0L, bits) - 1;
        lo = 0;
      }
      if (x < lo || x > hi) {
        code = 1455;
        return 0;
      }
      int64_t iv = n.type == ValueType::Integer ? n.i : static_cast<int64_t>(x);
      if (!sign && cap == 8 && x > static_cast<long double>(std::numeric_limits<int64_t>::max())) {
        Put<uint64_t>(p, static_cast<uint64_t>(x));
        return 0;
      }
      switch (cap) {
        case 1: Put<int8_t>(p, static_cast<int8_t>(iv)); break;
        case 2: Put<int16_t>(p, static_cast<int16_t>(iv)); break;
        case 4: Put<int32_t>(p, static_cast<int32_t>(iv)); break;
        default: Put<int64_t>(p, iv); break;
      }
      return 0;
    }
    case kExtFloat: {
      Value n;
      if (!NumberFrom(v, n)) return 1722;
      double d = n.type == ValueType::Integer ? static_cast<double>(n.i) : n.r;
      full = rlen = cap;
      if (cap == 4) Put<float>(p, static_cast<float>(d));
      else if (cap == 8) Put<double>(p, d);
      else return 3115;
      return 0;
    }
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
