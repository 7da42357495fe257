// convert.cpp - RowSet cells to ODBC C types; see convert.h.
#include "client/convert.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "client/params.h"
#include "client/trace.h"
#include "util/check.h"
#include "util/strutil.h"

namespace vtr {
namespace {

int16_t Fail(ConvTarget& out, ErrorCode code) {
  out.error = code;
  return kRcError;
}

int16_t PutFixed(ConvTarget& out, const void* bytes, size_t n) {
  std::memcpy(out.value, bytes, n);
  if (out.indicator) *out.indicator = static_cast<SQLLEN>(n);
  return kRcSuccess;
}

template <class T>
int16_t Put(ConvTarget& out, T v) {
  return PutFixed(out, &v, sizeof v);
}

// The integer C types: range and how the value is stored.
struct IntTarget {
  int64_t lowest;
  int64_t highest;
};

bool IntTargetOf(int16_t cType, IntTarget* t) {
  switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
      *t = {INT32_MIN, INT32_MAX};
      return true;
    case SQL_C_ULONG:
      *t = {0, UINT32_MAX};
      return true;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      *t = {INT16_MIN, INT16_MAX};
      return true;
    case SQL_C_USHORT:
      *t = {0, UINT16_MAX};
      return true;
    case SQL_C_TINYINT:  // signed in ODBC 2
    case SQL_C_STINYINT:
      *t = {INT8_MIN, INT8_MAX};
      return true;
    case SQL_C_UTINYINT:
      *t = {0, UINT8_MAX};
      return true;
    case SQL_C_BIT:
      *t = {0, 1};
      return true;
    // The 64-bit types of ODBC 3 applications (a PostgreSQL count(*) through pyodbc). An
    // unsigned value above the signed range cannot come from a cell and is not needed.
    case SQL_C_SBIGINT:
      *t = {INT64_MIN, INT64_MAX};
      return true;
    case SQL_C_UBIGINT:
      *t = {0, INT64_MAX};
      return true;
    default:
      return false;
  }
}

// Stores a value already known to be in the target's range.
int16_t PutInt(ConvTarget& out, int16_t cType, int64_t v) {
  switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return Put(out, static_cast<int32_t>(v));
    case SQL_C_ULONG:
      return Put(out, static_cast<uint32_t>(v));
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return Put(out, static_cast<int16_t>(v));
    case SQL_C_USHORT:
      return Put(out, static_cast<uint16_t>(v));
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return Put(out, static_cast<int8_t>(v));
    case SQL_C_UTINYINT:
      return Put(out, static_cast<uint8_t>(v));
    case SQL_C_SBIGINT:
      return Put(out, v);
    case SQL_C_UBIGINT:
      return Put(out, static_cast<uint64_t>(v));
    default:  // SQL_C_BIT
      return Put(out, static_cast<uint8_t>(v));
  }
}

// An infinity stays one; a finite value beyond the float range does not fit.
int16_t PutFloatFromDouble(ConvTarget& out, double v) {
  if (std::isnan(v) || (std::isfinite(v) && std::fabs(v) > static_cast<double>(FLT_MAX)))
    return Fail(out, ERR_22003);
  return Put(out, static_cast<float>(v));
}

uint16_t Clamp99(uint16_t v) {
  return v >= 100 ? 99 : v;
}
int ClampYear(int v) {
  return v > 9999 ? 9999 : (v < 0 ? 0 : v);
}

// The parts a date, time or timestamp value has.
constexpr unsigned kDatePart = 1;
constexpr unsigned kTimePart = 2;

int16_t ConvertDateTime(const RsTimestamp& value, unsigned parts, int scale, const void* bytes,
                        size_t size, int16_t cType, ConvTarget& out);

// Source span of a text or byte cell.
struct CellSpan {
  const uint8_t* data;
  size_t length;
  bool binary;
};

// 0 with the span; 15 for a cell whose length word exceeds its storage.
ErrorCode SpanOf(const RowSetColumn& col, const uint8_t* cell, CellSpan* span) {
  const uint32_t width = col.width;
  switch (col.type) {
    case CT_CHAR:
    case CT_CSTRING:
      *span = {cell, ::strnlen(reinterpret_cast<const char*>(cell), width), false};
      return ERR_SUCCESS;
    case CT_BINARY:
      *span = {cell, width, true};
      return ERR_SUCCESS;
    case CT_LONGTEXT:
    case CT_LONGBINARY: {
      if (width < sizeof(RsLongCell)) return ERR_S1000;
      RsLongCell lc;
      std::memcpy(&lc, cell, sizeof lc);
      if (lc.length > 0 && !lc.data) return ERR_S1000;
      *span = {reinterpret_cast<const uint8_t*>(lc.data), lc.length, col.type == CT_LONGBINARY};
      return ERR_SUCCESS;
    }
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4: {
      const bool binary = col.type >= CT_VARBIN1;
      const int kind = binary ? col.type - CT_VARBIN1 : col.type - CT_VARCHAR1;
      const uint32_t prefix = kind == 0 ? 1 : (kind == 1 ? 2 : 4);
      if (width < prefix) return ERR_S1000;
      uint64_t n = 0;
      if (prefix == 1) {
        n = cell[0];
      } else if (prefix == 2) {
        uint16_t v;
        std::memcpy(&v, cell, 2);
        n = v;
      } else {
        uint32_t v;
        std::memcpy(&v, cell, 4);
        n = v;
      }
      if (n > width - prefix) return ERR_S1000;  // a length word beyond its cell
      *span = {cell + prefix, static_cast<size_t>(n), binary};
      return ERR_SUCCESS;
    }
    default:
      return ERR_07006;
  }
}

// Clears a target for a NULL cell.
void ClearTarget(const ColumnTarget& t, int16_t cType) {
  size_t n = 0;
  switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      n = 4;
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      n = 2;
      break;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      n = 8;
      break;
    case SQL_C_DATE:
    case SQL_C_TIME:
      n = 6;
      break;
    case SQL_C_TIMESTAMP:
      n = 16;
      break;
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      n = 1;
      break;
    case SQL_C_CHAR:
    case SQL_C_BINARY:
      n = t.bufferLength >= 1 ? 1 : 0;
      break;
    default:
      break;
  }
  if (n) std::memset(t.value, 0, n);
}

}  // namespace

int16_t DefaultCType(int16_t sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_VARCHAR:
    case SQL_BIGINT:
    case SQL_LONGVARCHAR:
      return SQL_C_CHAR;
    case SQL_INTEGER:
      return SQL_C_LONG;
    case SQL_SMALLINT:
      return SQL_C_SHORT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_DATE:
      return SQL_C_DATE;
    case SQL_TIME:
      return SQL_C_TIME;
    case SQL_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_TINYINT;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      return SQL_C_BINARY;
    default:
      return sqlType;
  }
}

const char* CTypeName(int16_t cType) {
  switch (cType) {
    case SQL_C_CHAR:
      return "SQL_C_CHAR";
    case SQL_C_LONG:
      return "SQL_C_LONG";
    case SQL_C_SHORT:
      return "SQL_C_SHORT";
    case SQL_C_FLOAT:
      return "SQL_C_FLOAT";
    case SQL_C_DOUBLE:
      return "SQL_C_DOUBLE";
    case SQL_C_DATE:
      return "SQL_C_DATE";
    case SQL_C_TIME:
      return "SQL_C_TIME";
    case SQL_C_TIMESTAMP:
      return "SQL_C_TIMESTAMP";
    case SQL_C_ULONG:
      return "SQL_C_ULONG";
    case SQL_C_USHORT:
      return "SQL_C_USHORT";
    case SQL_C_SLONG:
      return "SQL_C_SLONG";
    case SQL_C_SSHORT:
      return "SQL_C_SSHORT";
    case SQL_C_BIT:
      return "SQL_C_BIT";
    case SQL_C_TINYINT:
      return "SQL_C_TINYINT";
    case SQL_C_STINYINT:
      return "SQL_C_STINYINT";
    case SQL_C_UTINYINT:
      return "SQL_C_UTINYINT";
    case SQL_C_BINARY:
      return "SQL_C_BINARY";
    default:
      return "{unknown type}";
  }
}

int16_t CopyToBuffer(const void* source, size_t length, bool addTerminator, bool truncationAllowed,
                     ConvTarget& out, size_t* copied) {
  if (copied) *copied = 0;
  if (out.bufferLength < 0) return Fail(out, ERR_S1009);
  if (out.indicator) *out.indicator = static_cast<SQLLEN>(length);
  const uint64_t term = addTerminator ? 1 : 0;
  const uint64_t room = static_cast<uint64_t>(out.bufferLength);
  auto* buffer = static_cast<char*>(out.value);
  if (length + term > room) {
    if (!truncationAllowed) return Fail(out, ERR_22003);
    size_t n = 0;
    if (room > 0) {
      n = static_cast<size_t>(room - term);
      std::memcpy(buffer, source, n);
      if (addTerminator) buffer[n] = '\0';
    }
    if (copied) *copied = n;
    VTR_BOUND("convert.text_cut");
    out.error = ERR_S1004;
    return kRcSuccessInfo;
  }
  if (length) std::memcpy(buffer, source, length);
  if (addTerminator) buffer[length] = '\0';
  if (copied) *copied = length;
  return kRcSuccess;
}

namespace {

// A numeric literal read from a text: blanks, one sign, digits with at most one point,
// an optional exponent, blanks. The digits are those of the mantissa without the point;
// the value is 0.digits * 10^point.
struct NumberText {
  bool negative = false;
  const char* digits = nullptr;  // the mantissa's characters, the point among them
  size_t span = 0;               // characters of the mantissa, point included
  int64_t point = 0;             // where the point stands among the digits, the exponent applied
  size_t firstNonZero = 0;       // index among the digits of the first non-zero one
  size_t digitCount = 0;
  const char* number = nullptr;  // the literal without its sign, for a floating read
  size_t numberLength = 0;
};

// The exponent read is bounded: a magnitude of this many decimal places is beyond every
// target already.
constexpr int64_t kExponentBound = 1000000;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// True when text[0..n) is a numeric literal.
bool ReadNumberText(const char* text, size_t n, NumberText* out) {
  size_t p = 0;
  while (p < n && ut_IsSpace(text[p])) ++p;
  if (p < n && (text[p] == '+' || text[p] == '-')) out->negative = text[p++] == '-';
  out->number = text + p;
  out->digits = text + p;
  size_t whole = 0, count = 0;
  bool point = false, nonZero = false;
  for (; p < n; ++p) {
    if (IsDigit(text[p])) {
      if (!nonZero && text[p] != '0') {
        nonZero = true;
        out->firstNonZero = count;
      }
      ++count;
      if (!point) ++whole;
    } else if (text[p] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (count == 0) return false;
  out->span = static_cast<size_t>(text + p - out->digits);
  out->digitCount = count;
  if (!nonZero) out->firstNonZero = count;
  int64_t exponent = 0;
  if (p < n && (text[p] == 'e' || text[p] == 'E')) {
    ++p;
    bool negativeExponent = false;
    if (p < n && (text[p] == '+' || text[p] == '-')) negativeExponent = text[p++] == '-';
    if (p >= n || !IsDigit(text[p])) return false;
    for (; p < n && IsDigit(text[p]); ++p)
      if (exponent < kExponentBound) exponent = exponent * 10 + (text[p] - '0');
    if (negativeExponent) exponent = -exponent;
  }
  out->numberLength = static_cast<size_t>(text + p - out->number);
  while (p < n && ut_IsSpace(text[p])) ++p;
  if (p != n) return false;
  out->point = static_cast<int64_t>(whole) + exponent;
  return true;
}

// True when text[0..length) is a numeric literal with a minus sign.
bool NegativeText(const char* text, size_t length) {
  NumberText t;
  return ReadNumberText(text, ::strnlen(text, length), &t) && t.negative;
}

}  // namespace

ErrorCode CharToNumber(const char* text, size_t length, int64_t lowest, int64_t highest,
                       int64_t* value, bool* truncated) {
  const size_t n = text ? ::strnlen(text, length) : 0;
  if (cli_TraceOn())
    TraceMessage("CharToNumber: %.*s", static_cast<int>(n > 512 ? 512 : n), text ? text : "");
  if (truncated) *truncated = false;
  NumberText t;
  if (!ReadNumberText(text, n, &t)) return ERR_22005;
  // The largest magnitude allowed on this side of zero.
  uint64_t limit = 0;
  if (t.negative)
    limit = lowest < 0 ? static_cast<uint64_t>(-(lowest + 1)) + 1 : 0;
  else
    limit = highest > 0 ? static_cast<uint64_t>(highest) : 0;
  // The whole digits are those before the point, with zeros where the point lies beyond
  // them; a whole part of more than 20 digits is beyond every 64-bit limit.
  if (t.firstNonZero < t.digitCount && t.point - static_cast<int64_t>(t.firstNonZero) > 20)
    return ERR_22003;
  const int64_t wholeDigits = t.point < 0 ? 0 : t.point;
  uint64_t acc = 0;
  bool cut = false;  // a fraction digit that is not zero
  auto add = [&](uint64_t d) {
    if (d > limit || acc > (limit - d) / 10) return false;
    acc = acc * 10 + d;
    return true;
  };
  int64_t i = 0;
  for (size_t k = 0; k < t.span && !cut; ++k) {
    if (t.digits[k] == '.') continue;
    const uint64_t d = static_cast<uint64_t>(t.digits[k] - '0');
    if (i++ < wholeDigits)
      if (!add(d)) return ERR_22003;
    if (i > wholeDigits) cut = d != 0;
  }
  for (; i < wholeDigits; ++i)
    if (!add(0)) return ERR_22003;
  if (cut && !truncated) return ERR_22005;
  const int64_t v = !t.negative ? static_cast<int64_t>(acc)
                                : (acc == 0 ? 0 : -static_cast<int64_t>(acc - 1) - 1);
  if (v < lowest || v > highest) return ERR_22003;
  if (value) *value = v;
  if (truncated) *truncated = cut;
  return ERR_SUCCESS;
}

ErrorCode CharToDecimal(const char* text, size_t length, double* value) {
  const size_t n = text ? ::strnlen(text, length) : 0;
  if (cli_TraceOn())
    TraceMessage("CharToDecimal: %.*s", static_cast<int>(n > 512 ? 512 : n), text ? text : "");
  size_t p = 0;
  if (p < n && text[p] == '$') ++p;
  NumberText t;
  if (!ReadNumberText(text + p, n - p, &t)) return ERR_22005;
  double v = 0;
  auto [end, ec] =
      std::from_chars(t.number, t.number + t.numberLength, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range above, or a magnitude below its smallest value: zero.
    if (t.point > static_cast<int64_t>(t.firstNonZero)) return ERR_22003;
    v = 0;
  } else if (ec != std::errc() || end != t.number + t.numberLength) {
    return ERR_22005;
  }
  if (value) *value = t.negative ? -v : v;
  return ERR_SUCCESS;
}

namespace {

// A date, time or timestamp in the form a character value gives it: the ODBC literal
// "yyyy-mm-dd", "hh:mm:ss" or "yyyy-mm-dd hh:mm:ss[.f...]" with every field of its full
// width, or the same inside its escape clause ({d '...'}, {t '...'}, {ts '...'}), blanks
// around it allowed and nothing else: "1:2:3" or "2020-1-2" is no literal.
struct DateTimeText {
  RsTimestamp value{};
  unsigned parts = 0;     // kDatePart, kTimePart
  bool fractionCut = false;  // fraction digits beyond nanoseconds that are not zero
};

class LiteralReader {
 public:
  LiteralReader(const char* text, size_t n) : p_(text), end_(text + n) {}
  bool AtEnd() const { return p_ == end_; }
  bool AtBlank() const { return p_ < end_ && ut_IsSpace(*p_); }
  void SkipBlanks() {
    while (p_ < end_ && ut_IsSpace(*p_)) ++p_;
  }
  bool Take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool TakeWord(const char* w) {
    const size_t n = std::strlen(w);
    if (static_cast<size_t>(end_ - p_) < n) return false;
    for (size_t i = 0; i < n; ++i)
      if ((p_[i] | 0x20) != w[i]) return false;
    p_ += n;
    return true;
  }
  bool PeekDigits(size_t n) const {
    if (static_cast<size_t>(end_ - p_) < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (!IsDigit(p_[i])) return false;
    return true;
  }
  // minDigits to maxDigits decimal digits.
  bool Number(size_t minDigits, size_t maxDigits, unsigned* v) {
    size_t k = 0;
    *v = 0;
    while (k < maxDigits && p_ < end_ && IsDigit(*p_)) {
      *v = *v * 10 + static_cast<unsigned>(*p_++ - '0');
      ++k;
    }
    return k >= minDigits;
  }
  bool Date(RsTimestamp* ts) {
    unsigned y = 0, m = 0, d = 0;
    if (!Number(4, 4, &y) || !Take('-') || !Number(2, 2, &m) || !Take('-') || !Number(2, 2, &d))
      return false;
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (m == 2 && d == 29 && !leap) return false;
    ts->year = static_cast<int16_t>(y);
    ts->month = static_cast<uint16_t>(m);
    ts->day = static_cast<uint16_t>(d);
    return true;
  }
  // hh:mm:ss, then a fraction when allowed.
  bool Time(RsTimestamp* ts, bool fraction, bool* cut) {
    unsigned h = 0, mi = 0, sec = 0;
    if (!Number(2, 2, &h) || !Take(':') || !Number(2, 2, &mi) || !Take(':') ||
        !Number(2, 2, &sec))
      return false;
    // seconds up to 61 hold the leap seconds
    if (h > 23 || mi > 59 || sec > 61) return false;
    ts->hour = static_cast<uint16_t>(h);
    ts->minute = static_cast<uint16_t>(mi);
    ts->second = static_cast<uint16_t>(sec);
    if (fraction && Take('.')) {
      uint32_t f = 0;
      int k = 0;
      if (!(p_ < end_ && IsDigit(*p_))) return false;
      for (; p_ < end_ && IsDigit(*p_); ++p_, ++k) {
        if (k < kMaxFractionDigits)
          f = f * 10 + static_cast<uint32_t>(*p_ - '0');
        else if (*p_ != '0')
          *cut = true;
      }
      for (; k < kMaxFractionDigits; ++k) f *= 10;
      ts->fraction = f;
    }
    return true;
  }

 private:
  const char* p_;
  const char* end_;
};

// The value's parts as the literal has them; false when it is no date, time or timestamp.
bool ReadDateTimeText(const char* text, size_t n, DateTimeText* out) {
  LiteralReader r(text, n);
  r.SkipBlanks();
  unsigned escape = 0;  // the parts the escape clause names
  if (r.Take('{')) {
    r.SkipBlanks();
    if (r.TakeWord("ts"))
      escape = kDatePart | kTimePart;
    else if (r.TakeWord("d"))
      escape = kDatePart;
    else if (r.TakeWord("t"))
      escape = kTimePart;
    else
      return false;
    r.SkipBlanks();
    if (!r.Take('\'')) return false;
  }
  // A date begins with four digits and a dash, a time with two digits and a colon; a
  // timestamp's date and time are one blank apart.
  const bool date = r.PeekDigits(4) && !r.PeekDigits(5);
  if (date) {
    if (!r.Date(&out->value)) return false;
    out->parts = kDatePart;
    if (r.Take(' ') && !r.AtEnd() && !r.AtBlank()) {
      if (!r.Time(&out->value, true, &out->fractionCut)) return false;
      out->parts |= kTimePart;
    }
  } else {
    if (!r.Time(&out->value, false, &out->fractionCut)) return false;
    out->parts = kTimePart;
  }
  if (escape) {
    if (escape != out->parts || !r.Take('\'')) return false;
    r.SkipBlanks();
    if (!r.Take('}')) return false;
  }
  r.SkipBlanks();
  return r.AtEnd();
}

}  // namespace

namespace {

// --- ODBC 2.x's conversion table ---
//
// A cell converts by its source kind, the class of SQL types ODBC 2.x's tables group
// (character, binary, numeric, date, time, timestamp), and the class of the C type it is
// read into. Each pair has no conversion (07006), converts as a value (a number or a date
// with its own range and truncation answers: 22003 out of range, 01004 for a fraction or a
// time part dropped, 22005 or 22008 for a text that is no number, date or time), or writes
// a text or bytes into the buffer in one of these ways when they do not fit:
enum class Fit : uint8_t {
  kNone,   // no such conversion: 07006
  kValue,  // converted as a value, whatever the buffer length
  kCut,    // as much as fits with 01004; the rest comes with the next SQLGetData
  kWhole,  // a number's text: only its fraction may be cut (01004); when the whole digits
           // do not fit, 22003
  kAll,    // all or nothing: 22003 when the buffer is too short (a date's text needs 11
           // bytes, a time's 9; a value's binary form its own size)
  kStamp,  // a timestamp's text: 22003 below 20 bytes, else its fraction cut with 01004
};
enum Kind : uint8_t { kKindChar, kKindBinary, kKindNumber, kKindDate, kKindTime, kKindTimestamp };
enum Into : uint8_t { kIntoChar, kIntoBinary, kIntoNumber, kIntoDate, kIntoTime, kIntoTimestamp };

constexpr Fit kConversions[6][6] = {
    //             SQL_C_CHAR   SQL_C_BINARY numbers      SQL_C_DATE   SQL_C_TIME   SQL_C_TIMESTAMP
    /* char   */ {Fit::kCut,   Fit::kCut,   Fit::kValue, Fit::kValue, Fit::kValue, Fit::kValue},
    /* binary */ {Fit::kCut,   Fit::kCut,   Fit::kNone,  Fit::kNone,  Fit::kNone,  Fit::kNone},
    /* number */ {Fit::kWhole, Fit::kAll,   Fit::kValue, Fit::kNone,  Fit::kNone,  Fit::kNone},
    /* date   */ {Fit::kAll,   Fit::kAll,   Fit::kNone,  Fit::kValue, Fit::kNone,  Fit::kValue},
    /* time   */ {Fit::kAll,   Fit::kAll,   Fit::kNone,  Fit::kNone,  Fit::kValue, Fit::kValue},
    /* stamp  */ {Fit::kStamp, Fit::kAll,   Fit::kNone,  Fit::kValue, Fit::kValue, Fit::kValue},
};

Fit FitOf(Kind kind, Into into) {
  return kConversions[kind][into];
}

// The class of a C type; false for one this library does not convert to.
bool IntoOf(int16_t cType, Into* into) {
  switch (cType) {
    case SQL_C_CHAR:
      *into = kIntoChar;
      return true;
    case SQL_C_BINARY:
      *into = kIntoBinary;
      return true;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      *into = kIntoNumber;
      return true;
    case SQL_C_DATE:
      *into = kIntoDate;
      return true;
    case SQL_C_TIME:
      *into = kIntoTime;
      return true;
    case SQL_C_TIMESTAMP:
      *into = kIntoTimestamp;
      return true;
    default: {
      IntTarget t;
      *into = kIntoNumber;
      return IntTargetOf(cType, &t);
    }
  }
}

// The kind of a described SQL type; false for a type the tables do not name (0 when there
// is no description).
bool KindOfSqlType(int32_t sqlType, Kind* kind) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      *kind = kKindChar;
      return true;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      *kind = kKindBinary;
      return true;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_BIT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      *kind = kKindNumber;
      return true;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      *kind = kKindDate;
      return true;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      *kind = kKindTime;
      return true;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      *kind = kKindTimestamp;
      return true;
    default:
      return false;
  }
}

unsigned PartsOf(Kind kind) {
  return kind == kKindDate ? kDatePart
                           : (kind == kKindTime ? kTimePart : kDatePart | kTimePart);
}

// An infinity's text as a data source writes a floating value's ("Inf", "-Infinity"),
// blanks around it allowed; *negative for a minus sign.
bool InfinityText(const char* text, size_t n, bool* negative) {
  size_t p = 0;
  while (p < n && ut_IsSpace(text[p])) ++p;
  *negative = false;
  if (p < n && (text[p] == '+' || text[p] == '-')) *negative = text[p++] == '-';
  auto word = [&](const char* w) {
    const size_t k = std::strlen(w);
    if (n - p < k) return false;
    for (size_t i = 0; i < k; ++i)
      if ((text[p + i] | 0x20) != w[i]) return false;
    p += k;
    return true;
  };
  if (!word("inf")) return false;
  word("inity");
  while (p < n && ut_IsSpace(text[p])) ++p;
  return p == n;
}

// The kind of a text cell: its column's when the text is a value of that kind (a numeric
// literal, or an infinity, for a number; the literal of its own kind for a date, time or
// timestamp, then in *dateTime), else character (a data source that keeps any value in any
// column: a text in a SQLite INTEGER column).
Kind TextKind(const char* text, size_t n, int32_t sqlType, DateTimeText* dateTime) {
  Kind kind = kKindChar;
  if (!KindOfSqlType(sqlType, &kind)) return kKindChar;
  switch (kind) {
    case kKindNumber: {
      NumberText t;
      bool negative = false;
      return ReadNumberText(text, n, &t) || InfinityText(text, n, &negative) ? kKindNumber
                                                                             : kKindChar;
    }
    case kKindDate:
    case kKindTime:
    case kKindTimestamp:
      return ReadDateTimeText(text, n, dateTime) && dateTime->parts == PartsOf(kind) ? kind
                                                                                      : kKindChar;
    default:
      return kKindChar;
  }
}

// How many characters of a number's text must fit (with the terminator) for it to be cut
// with 01004: those before its point; all of them when it has no point or an exponent.
size_t WholeCharacters(const char* text, size_t n) {
  size_t point = n;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == 'e' || text[i] == 'E') return n;
    if (text[i] == '.' && point == n) point = i;
  }
  return point;
}

// Text or bytes (a terminator added for text) into the buffer as fit says. *copied
// (optional) gets the source bytes written.
int16_t PutFitted(Fit fit, const void* source, size_t length, bool text, ConvTarget& out,
                  size_t* copied = nullptr) {
  if (fit == Fit::kCut) return CopyToBuffer(source, length, text, true, out, copied);
  bool cutAllowed = false;
  if (out.bufferLength >= 0 && length + (text ? 1u : 0u) > static_cast<uint64_t>(out.bufferLength)) {
    size_t keep = length;
    if (fit == Fit::kWhole)
      keep = WholeCharacters(static_cast<const char*>(source), length);
    else if (fit == Fit::kStamp)
      keep = 19;  // yyyy-mm-dd hh:mm:ss
    cutAllowed = keep < length && keep < static_cast<uint64_t>(out.bufferLength);
  }
  return CopyToBuffer(source, length, text, cutAllowed, out, copied);
}

// A character value for a number C type: a numeric literal converts (a fraction dropped
// answers 01004), anything else is 22005; an infinity (a number's column only) is one.
int16_t TextToNumber(const char* text, size_t length, Kind kind, int32_t sqlType,
                     int16_t cType, ConvTarget& out);
int16_t ConvertReal(double value, bool isFloat, int16_t cType, ConvTarget& out);

int16_t TextToNumber(const char* text, size_t length, Kind kind, int32_t sqlType,
                     int16_t cType, ConvTarget& out) {
  bool negative = false;
  if (kind == kKindNumber && InfinityText(text, ::strnlen(text, length), &negative))
    return ConvertReal(negative ? -HUGE_VAL : HUGE_VAL, false, cType, out);
  // A floating column's text stands for its binary value, which is what a whole number is
  // taken from (its shortest text may differ from it in the last digits).
  const bool floating =
      kind == kKindNumber && (sqlType == SQL_REAL || sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE);
  if (cType == SQL_C_FLOAT || cType == SQL_C_DOUBLE || floating) {
    double d = 0;
    ErrorCode rc = CharToDecimal(text, length, &d);
    if (rc != ERR_SUCCESS) return Fail(out, rc);
    if (cType != SQL_C_FLOAT && cType != SQL_C_DOUBLE) return ConvertReal(d, false, cType, out);
    return cType == SQL_C_FLOAT ? PutFloatFromDouble(out, d) : Put(out, d);
  }
  IntTarget t;
  if (!IntTargetOf(cType, &t)) return Fail(out, ERR_07006);
  int64_t v = 0;
  bool cut = false;
  ErrorCode rc = CharToNumber(text, length, t.lowest, t.highest, &v, &cut);
  // a bit takes 0 to 2 (exclusive): a value below zero is out of its range however small
  if (rc == ERR_SUCCESS && cType == SQL_C_BIT && cut && v == 0 && NegativeText(text, length))
    rc = ERR_22003;
  if (rc != ERR_SUCCESS) return Fail(out, rc);
  const int16_t put = PutInt(out, cType, v);
  if (!cut) return put;
  out.error = ERR_01004;
  return kRcSuccessInfo;
}

// Bytes as upper-case hexadecimal digits and a terminator, from the low digit of the first
// byte when half: as many digits as fit, *digits of them written; the indicator gets the
// digits there are.
int16_t HexOut(const uint8_t* bytes, size_t length, bool half, ConvTarget& out,
               size_t* digits) {
  *digits = 0;
  if (out.bufferLength < 0) return Fail(out, ERR_S1009);
  static constexpr char kHex[] = "0123456789ABCDEF";
  const uint64_t first = half ? 1 : 0;
  const uint64_t total = 2 * static_cast<uint64_t>(length) - (length ? first : 0);
  const uint64_t room = static_cast<uint64_t>(out.bufferLength);
  const uint64_t n = total + 1 <= room ? total : (room >= 1 ? room - 1 : 0);
  auto* buffer = static_cast<char*>(out.value);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t d = i + first;
    const uint8_t b = bytes[d / 2];
    buffer[i] = kHex[d % 2 == 0 ? b >> 4 : b & 0x0F];
  }
  if (room >= 1) buffer[n] = '\0';
  if (out.indicator) *out.indicator = static_cast<SQLLEN>(total);
  *digits = static_cast<size_t>(n);
  if (n < total) {
    VTR_BOUND("convert.digits_cut");
    out.error = ERR_S1004;
    return kRcSuccessInfo;
  }
  return kRcSuccess;
}

// An integer of a cell, its binary form `width` bytes (1, 2 or 4).
int16_t ConvertInteger(int64_t value, int width, int16_t cType, ConvTarget& out) {
  if (cli_TraceOn())  // the line's arguments cost a cell's conversion time when not traced
    TraceMessage("ConvertInteger: value(%lld) to %s", static_cast<long long>(value),
                 CTypeName(cType));
  switch (cType) {
    case SQL_C_CHAR: {
      char text[24];
      auto [end, ec] = std::to_chars(text, text + sizeof text, value);
      (void)ec;  // 24 characters hold every 64-bit value
      return PutFitted(FitOf(kKindNumber, kIntoChar), text, static_cast<size_t>(end - text),
                       true, out);
    }
    case SQL_C_FLOAT:
      return Put(out, static_cast<float>(value));
    case SQL_C_DOUBLE:
      return Put(out, static_cast<double>(value));
    case SQL_C_BINARY: {
      unsigned char raw[4];
      if (width == 1) {
        raw[0] = static_cast<unsigned char>(value);
      } else if (width == 2) {
        uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(raw, &v, 2);
      } else {
        uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(raw, &v, 4);
      }
      return PutFitted(FitOf(kKindNumber, kIntoBinary), raw, static_cast<size_t>(width), false,
                       out);
    }
    default: {
      IntTarget t;
      if (!IntTargetOf(cType, &t)) return Fail(out, ERR_07006);
      if (value < t.lowest || value > t.highest) return Fail(out, ERR_22003);
      return PutInt(out, cType, value);
    }
  }
}

int16_t ConvertReal(double value, bool isFloat, int16_t cType, ConvTarget& out) {
  // The value's text is made only when it is asked for or traced.
  // It is the shortest text that reads back as the same value (a REAL's as a float), in
  // the shorter of fixed and exponent notation.
  char shown[32];
  char* end = shown;
  if (cType == SQL_C_CHAR || cli_TraceOn()) {
    auto [last, ec] = isFloat ? std::to_chars(shown, shown + sizeof shown - 1,
                                              static_cast<float>(value))
                              : std::to_chars(shown, shown + sizeof shown - 1, value);
    if (ec == std::errc()) end = last;
  }
  *end = '\0';
  if (cli_TraceOn())
    TraceMessage(isFloat ? "ConvertFLOAT: value (%s) to %s" : "ConvertDOUBLE: value (%s) to %s",
                 shown, CTypeName(cType));
  switch (cType) {
    case SQL_C_CHAR:
      return PutFitted(FitOf(kKindNumber, kIntoChar), shown, static_cast<size_t>(end - shown),
                       true, out);
    case SQL_C_FLOAT:
      if (isFloat) return Put(out, static_cast<float>(value));
      return PutFloatFromDouble(out, value);
    case SQL_C_DOUBLE:
      return Put(out, value);
    case SQL_C_BINARY: {
      const Fit fit = FitOf(kKindNumber, kIntoBinary);
      if (isFloat) {
        float f = static_cast<float>(value);
        return PutFitted(fit, &f, sizeof f, false, out);
      }
      return PutFitted(fit, &value, sizeof value, false, out);
    }
    default: {
      // The whole part, with 01004 when a fraction is dropped; a bit takes 0 to 2
      // (exclusive).
      IntTarget t;
      if (!IntTargetOf(cType, &t)) return Fail(out, ERR_07006);
      if (std::isnan(value)) return Fail(out, ERR_22003);
      if (cType == SQL_C_BIT && value > -1.0 && value < 0.0) return Fail(out, ERR_22003);
      const double whole = std::trunc(value);
      // 2^63 is the first double past the 64-bit range (INT64_MAX rounds up to it).
      constexpr double kPast64 = 9223372036854775808.0;
      if (whole < static_cast<double>(t.lowest) || whole > static_cast<double>(t.highest) ||
          whole >= kPast64)
        return Fail(out, ERR_22003);
      PutInt(out, cType, static_cast<int64_t>(whole));
      if (whole == value) return kRcSuccess;
      out.error = ERR_01004;
      return kRcSuccessInfo;
    }
  }
}

// A date, time or timestamp value to a C type: the value lifted into a timestamp (the parts
// it does not have are zero; a time read as a timestamp gets the current date), the parts
// it has, and its own bytes for SQL_C_BINARY. Text is "YYYY-MM-DD", "HH:MM:SS" or both one
// space apart; a timestamp's carries `scale` fraction digits, or more when the fraction has
// more that are not zero. A timestamp read as a date or a time drops its time or its
// fraction with 01004 when they are not zero.
int16_t ConvertDateTime(const RsTimestamp& value, unsigned parts, int scale, const void* bytes,
                        size_t size, int16_t cType, ConvTarget& out) {
  const Kind kind = parts == kDatePart ? kKindDate : (parts == kTimePart ? kKindTime : kKindTimestamp);
  Into into;
  if (!IntoOf(cType, &into) || FitOf(kind, into) == Fit::kNone) return Fail(out, ERR_07006);
  auto dropped = [&](bool cut, int16_t rc) -> int16_t {
    if (rc != kRcSuccess || !cut) return rc;
    out.error = ERR_01004;
    return kRcSuccessInfo;
  };
  switch (cType) {
    case SQL_C_CHAR: {
      char text[48];
      int n = 0;
      if (parts & kDatePart)
        n += std::snprintf(text, sizeof text, "%04d-%02u-%02u", ClampYear(value.year),
                           static_cast<unsigned>(Clamp99(value.month)),
                           static_cast<unsigned>(Clamp99(value.day)));
      if (parts & kTimePart)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s%02u:%02u:%02u",
                           n ? " " : "", static_cast<unsigned>(Clamp99(value.hour)),
                           static_cast<unsigned>(Clamp99(value.minute)),
                           static_cast<unsigned>(Clamp99(value.second)));
      if (kind == kKindTimestamp) {
        // The fraction with the column's scale of digits, or as many as a fraction beyond
        // it needs: no digit that is not zero is dropped.
        const uint32_t fraction = value.fraction > 999999999u ? 999999999u : value.fraction;
        int digits = kMaxFractionDigits;
        for (uint32_t f = fraction; digits > 0 && f % 10 == 0; f /= 10) --digits;
        if (fraction == 0) digits = 0;
        if (digits < scale) digits = scale;
        if (digits > 0) {
          uint32_t divisor = 1;
          for (int i = digits; i < kMaxFractionDigits; ++i) divisor *= 10;
          n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%0*u", digits,
                             static_cast<unsigned>(fraction / divisor));
        }
      }
      return PutFitted(FitOf(kind, into), text, static_cast<size_t>(n), true, out);
    }
    case SQL_C_DATE: {
      RsDate d{value.year, value.month, value.day};
      return dropped(value.hour || value.minute || value.second || value.fraction,
                     PutFixed(out, &d, sizeof d));
    }
    case SQL_C_TIME: {
      RsTime t{value.hour, value.minute, value.second};
      return dropped(value.fraction != 0, PutFixed(out, &t, sizeof t));
    }
    case SQL_C_TIMESTAMP: {
      if (parts & kDatePart) return PutFixed(out, &value, sizeof value);
      // a time gets the current date
      RsTimestamp ts = value;
      const time_t now = std::time(nullptr);
      struct tm local{};
      localtime_r(&now, &local);
      ts.year = static_cast<int16_t>(local.tm_year + 1900);
      ts.month = static_cast<uint16_t>(local.tm_mon + 1);
      ts.day = static_cast<uint16_t>(local.tm_mday);
      return PutFixed(out, &ts, sizeof ts);
    }
    default:  // SQL_C_BINARY
      return PutFitted(FitOf(kind, into), bytes, size, false, out);
  }
}

// A character value for SQL_C_DATE, SQL_C_TIME or SQL_C_TIMESTAMP: a valid literal
// converts (parts it drops that are not zero answer 01004), anything else is 22008.
int16_t CharToDateTime(const char* text, size_t length, int16_t cType, ConvTarget& out) {
  DateTimeText t;
  if (!ReadDateTimeText(text, ::strnlen(text, length), &t)) return Fail(out, ERR_22008);
  if ((cType == SQL_C_DATE && !(t.parts & kDatePart)) ||
      (cType == SQL_C_TIME && !(t.parts & kTimePart)))
    return Fail(out, ERR_22008);
  // As a timestamp: the parts a date or a time drops answer 01004 there.
  const int16_t rc = ConvertDateTime(t.value, t.parts == kTimePart ? kTimePart
                                                                   : kDatePart | kTimePart,
                                     0, &t.value, sizeof t.value, cType, out);
  if (rc != kRcSuccess || !t.fractionCut) return rc;
  out.error = ERR_01004;
  return kRcSuccessInfo;
}

// Column 0, the bookmark: the row's absolute number.
int16_t GetBookmark(Stmt* stmt, uint16_t row, const ColumnTarget& target) {
  auto fail = [&](ErrorCode code) {
    stmt->error = code;
    return kRcError;
  };
  if (target.cType != SQL_C_ULONG && target.cType != kCTypeBookmark64) return fail(ERR_S1003);
  if (!target.value) return fail(ERR_S1009);
  int64_t base = stmt->cursorState.rowsetStart > 0 ? stmt->cursorState.rowsetStart : 1;
  uint64_t bookmark = static_cast<uint64_t>(base) + row;
  ConvTarget out{target.value, target.bufferLength, target.indicator, ERR_SUCCESS};
  if (target.cType == SQL_C_ULONG) {
    if (bookmark > UINT32_MAX) return fail(ERR_22003);
    return Put(out, static_cast<uint32_t>(bookmark));
  }
  return Put(out, bookmark);
}

// A text or byte span of kind `kind` to cType (a byte span read as text from the second
// digit of its first byte when half). When SQL_C_CHAR or SQL_C_BINARY is cut, `left` keeps
// the rest for the next piece; otherwise the cell is done.
int16_t ConvertSpan(const uint8_t* data, size_t length, bool binary, bool half, Kind kind,
                    int32_t sqlType, int16_t cType, ConvTarget& out, GetDataLeftover& left) {
  size_t consumed = 0;
  bool nextHalf = false;
  int16_t rc;
  if (binary && cType == SQL_C_CHAR) {
    size_t digits = 0;
    rc = HexOut(data, length, half, out, &digits);
    const size_t position = digits + (half ? 1 : 0);
    consumed = position / 2;
    nextHalf = position % 2 != 0;
  } else if (cType == SQL_C_CHAR || cType == SQL_C_BINARY) {
    if (cType == SQL_C_BINARY && (kind == kKindDate || kind == kKindTime || kind == kKindTimestamp)) {
      // a date's binary form is its structure, whatever text it travelled as
      DateTimeText t;  // a literal of the cell's own kind (TextKind)
      const char* text = reinterpret_cast<const char*>(data);
      ReadDateTimeText(text, ::strnlen(text, length), &t);
      left.remaining = 0;
      const RsTimestamp& v = t.value;
      const RsDate d{v.year, v.month, v.day};
      const RsTime tm{v.hour, v.minute, v.second};
      if (kind == kKindDate) return ConvertDateTime(v, t.parts, 0, &d, sizeof d, cType, out);
      if (kind == kKindTime) return ConvertDateTime(v, t.parts, 0, &tm, sizeof tm, cType, out);
      return ConvertDateTime(v, t.parts, 0, &v, sizeof v, cType, out);
    }
    rc = PutFitted(FitOf(kind, cType == SQL_C_CHAR ? kIntoChar : kIntoBinary), data, length,
                   cType == SQL_C_CHAR, out, &consumed);
  } else {
    const char* text = reinterpret_cast<const char*>(data);
    Into into = kIntoNumber;
    if (binary || !IntoOf(cType, &into) || FitOf(kind, into) == Fit::kNone) {
      rc = Fail(out, ERR_07006);
    } else if (into == kIntoNumber) {
      rc = TextToNumber(text, length, kind, sqlType, cType, out);
    } else if (kind == kKindChar) {
      rc = CharToDateTime(text, length, cType, out);
    } else {
      DateTimeText t;  // a literal of the cell's own kind (TextKind)
      ReadDateTimeText(text, ::strnlen(text, length), &t);
      rc = ConvertDateTime(t.value, t.parts, kMaxFractionDigits, &t.value, sizeof t.value,
                           cType, out);
      if (rc == kRcSuccess && t.fractionCut) {
        out.error = ERR_01004;
        rc = kRcSuccessInfo;
      }
    }
  }
  if (rc == kRcSuccessInfo && (cType == SQL_C_CHAR || cType == SQL_C_BINARY)) {
    left.binary = binary;
    left.data = data + consumed;
    left.remaining = length - consumed;
    left.halfDigit = nextHalf;
  } else {
    left.remaining = 0;
  }
  return rc;
}

// The next piece of a cell read in pieces, from where the last call stopped: the rest of a
// text or of bytes.
int16_t GetNextPiece(Stmt* stmt, const ColumnTarget& target) {
  GetDataLeftover& left = stmt->leftover;
  if (left.remaining == 0) return kRcNoData;
  if (target.cType != kCTypeDefault && target.cType != left.cType) return kRcNoData;
  if (!target.value) {
    stmt->error = ERR_S1009;
    return kRcError;
  }
  ConvTarget out{target.value, target.bufferLength, target.indicator, ERR_SUCCESS};
  const int16_t rc = ConvertSpan(left.data, left.remaining, left.binary, left.halfDigit,
                                 left.binary ? kKindBinary : kKindChar, SQL_CHAR, left.cType, out,
                                 left);
  if (rc != kRcSuccess) stmt->error = out.error;
  return rc;
}

// A cell's value of a fixed-width type to the C type.
template <typename T, typename Convert>
int16_t ConvertFixed(const uint8_t* cell, Convert convert) {
  T v;
  std::memcpy(&v, cell, sizeof v);
  return convert(v);
}

// An integer's binary form is as wide as its SQL type (a TINYINT may travel in a
// two-byte cell), or its cell's width.
int BinaryWidth(int16_t sqlType, int cellWidth) {
  const int typeWidth =
      sqlType == SQL_TINYINT || sqlType == SQL_BIT ? 1 : (sqlType == SQL_SMALLINT ? 2 : 4);
  return typeWidth < cellWidth ? typeWidth : cellWidth;
}

RsTimestamp Lift(const RsDate& d) { return RsTimestamp{d.year, d.month, d.day, 0, 0, 0, 0}; }
RsTimestamp Lift(const RsTime& t) { return RsTimestamp{0, 0, 0, t.hour, t.minute, t.second, 0}; }

// A cell that is not null to the C type. A text or binary value cut to the buffer leaves
// the rest in `left` for the next call; a span the cell cannot give answers its code in
// *error. A fixed cell's kind is its own; a text's is its column's where the text is a
// value of that kind (TextKind), bytes are binary.
int16_t ConvertCell(const RowSetColumn& col, const uint8_t* cell, int16_t sqlType, int scale,
                    int16_t cType, ConvTarget& out, GetDataLeftover& left, ErrorCode* error) {
  switch (col.type) {
    case CT_UTINYINT:
    case CT_BIT:
      return ConvertInteger(cell[0], 1, cType, out);
    case CT_TINYINT:
      return ConvertInteger(static_cast<int8_t>(cell[0]), 1, cType, out);
    case CT_SMALLINT:
      return ConvertFixed<int16_t>(
          cell, [&](int16_t v) { return ConvertInteger(v, BinaryWidth(sqlType, 2), cType, out); });
    case CT_USMALLINT:
      return ConvertFixed<uint16_t>(
          cell, [&](uint16_t v) { return ConvertInteger(v, BinaryWidth(sqlType, 2), cType, out); });
    case CT_INTEGER:
      return ConvertFixed<int32_t>(
          cell, [&](int32_t v) { return ConvertInteger(v, BinaryWidth(sqlType, 4), cType, out); });
    case CT_UINTEGER:
      return ConvertFixed<uint32_t>(
          cell, [&](uint32_t v) { return ConvertInteger(v, BinaryWidth(sqlType, 4), cType, out); });
    case CT_REAL:
      return ConvertFixed<float>(cell, [&](float v) { return ConvertReal(v, true, cType, out); });
    case CT_DOUBLE:
      return ConvertFixed<double>(cell,
                                  [&](double v) { return ConvertReal(v, false, cType, out); });
    case CT_DATE:
      return ConvertFixed<RsDate>(cell, [&](const RsDate& v) {
        return ConvertDateTime(Lift(v), kDatePart, 0, &v, sizeof v, cType, out);
      });
    case CT_TIME:
      return ConvertFixed<RsTime>(cell, [&](const RsTime& v) {
        return ConvertDateTime(Lift(v), kTimePart, 0, &v, sizeof v, cType, out);
      });
    case CT_TIMESTAMP:
      return ConvertFixed<RsTimestamp>(cell, [&](const RsTimestamp& v) {
        const int digits = scale < 0 ? 0 : (scale > kMaxFractionDigits ? kMaxFractionDigits : scale);
        return ConvertDateTime(v, kDatePart | kTimePart, digits, &v, sizeof v, cType, out);
      });
    default: {
      CellSpan span{};
      *error = SpanOf(col, cell, &span);
      if (*error != ERR_SUCCESS) return kRcError;
      Kind kind = kKindBinary;
      if (!span.binary) {
        // A text that fits its character buffer comes whole whatever its kind: its kind is
        // looked at only where it decides.
        const bool fits = cType == SQL_C_CHAR &&
                          out.bufferLength >= 0 &&
                          span.length + (cType == SQL_C_CHAR ? 1u : 0u) <=
                              static_cast<uint64_t>(out.bufferLength);
        DateTimeText t;
        kind = fits ? kKindChar
                    : TextKind(reinterpret_cast<const char*>(span.data), span.length, sqlType, &t);
      }
      return ConvertSpan(span.data, span.length, span.binary, false, kind, sqlType, cType, out,
                         left);
    }
  }
}

}  // namespace

int16_t GetColumn(Stmt* stmt, uint16_t row, const ColumnTarget& target, const RowSet* rows,
                  const ColumnDescriptor* descriptor) {
  if (!stmt) return kRcInvalidHandle;
  auto fail = [&](ErrorCode code) {
    stmt->error = code;
    return kRcError;
  };
  const uint16_t columns = rows ? rows->columnCount : 0;
  if (target.column > columns || (target.column == 0 && !stmt->cursorState.useBookmarks)) {
    TraceMessage("GetColumn: col out of range (%d,%d)", static_cast<int>(target.column),
                 static_cast<int>(columns));
    return fail(ERR_S1002);
  }
  if (target.column == 0) return GetBookmark(stmt, row, target);

  GetDataLeftover& left = stmt->leftover;
  if (left.rowPlusOne == static_cast<uint32_t>(row) + 1 && left.column == target.column)
    return GetNextPiece(stmt, target);

  if (target.indicator) *target.indicator = SQL_NULL_DATA;
  if (!rows || row >= rows->rowCount) {
    TraceMessage("GetColumn: row out of range (%d,%d)", static_cast<int>(row),
                 static_cast<int>(rows ? rows->rowCount : 0));
    return fail(ERR_24000);
  }
  const int scale = descriptor ? descriptor->scale : target.scale;
  const int16_t sqlType = descriptor ? static_cast<int16_t>(descriptor->sqlType) : target.sqlType;
  const int16_t cType = target.cType == kCTypeDefault ? DefaultCType(sqlType) : target.cType;
  const uint16_t c = target.column - 1;
  const uint8_t* cell = RS_Cell(rows, row, c);
  if (!cell) return fail(ERR_S1000);

  if (RS_IsNull(rows, row, c)) {
    if (!target.value) return kRcSuccess;
    ClearTarget(target, cType);
    if (target.indicator) *target.indicator = SQL_NULL_DATA;
    return kRcSuccess;
  }
  if (!target.value) return fail(ERR_S1009);

  left = GetDataLeftover{};
  left.column = target.column;
  left.rowPlusOne = static_cast<uint32_t>(row) + 1;
  left.cType = cType;

  ConvTarget out{target.value, target.bufferLength, target.indicator, ERR_SUCCESS};
  ErrorCode spanError = ERR_SUCCESS;
  const int16_t rc = ConvertCell(rows->columns[c], cell, sqlType, scale, cType, out, left, &spanError);
  if (spanError != ERR_SUCCESS) return fail(spanError);
  if (rc != kRcSuccess) stmt->error = out.error;
  return rc;
}

const ColumnDescriptor* ResultColumnOf(const Stmt* stmt, uint16_t column) {
  if (column == 0 || column > stmt->colCount || !stmt->colDescs) return nullptr;
  return &stmt->colDescs[column - 1];
}

ColumnTarget BoundTarget(const Stmt* stmt, const ColBind& b, uint32_t r) {
  ColumnTarget t{};
  t.column = b.column;
  t.cType = b.cType;
  t.bufferLength = b.bufferLength;
  if (r == 0) {
    t.value = b.data;
    t.indicator = b.indicator;
    return t;
  }
  int64_t valueStride = stmt->bindType;
  if (valueStride == 0) {
    int16_t cType = b.cType;
    if (cType == kCTypeDefault) {
      const ColumnDescriptor* d = ResultColumnOf(stmt, b.column);
      cType = d ? DefaultCType(static_cast<int16_t>(d->sqlType)) : SQL_C_CHAR;
    }
    const int32_t size =
        cType == SQL_C_SBIGINT || cType == SQL_C_UBIGINT ? 8 : ParamValueSize(cType);
    valueStride = size > 0 ? size : b.bufferLength;  // SQL_NTS for character and binary
  }
  const int64_t indicatorStride =
      stmt->bindType ? int64_t{stmt->bindType} : static_cast<int64_t>(sizeof(SQLLEN));
  t.value = b.data ? static_cast<char*>(b.data) + valueStride * r : nullptr;
  t.indicator = b.indicator ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.indicator) +
                                                        indicatorStride * r)
                            : nullptr;
  return t;
}

int16_t GetResultColumn(Stmt* stmt, uint16_t row, const ColumnTarget& target) {
  return GetColumn(stmt, row, target, stmt->fetchBlock, ResultColumnOf(stmt, target.column));
}

}  // namespace vtr
