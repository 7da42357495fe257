// ora_convert_test.cpp - the external type codecs held to the general conversions over the
// boundary values of each type: a number written into a number type is its text written, every
// form written reads back as what was written, and the date bytes and the date text agree.
#include "oci/ora_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/dates.h"
#include "oci/ora_funcs.h"

namespace {

using namespace vtr::sim;
using namespace vtr::sim::ora;

// One write into a buffer of cap bytes, with everything the call reports.
struct Written {
  int rc = 0, code = 0;
  size_t rlen = 0, full = 0;
  std::string bytes;
  bool operator==(const Written& o) const {
    return rc == o.rc && code == o.code && rlen == o.rlen && full == o.full && bytes == o.bytes;
  }
};

Written Write(int ftype, size_t cap, const Value& v) {
  Written w;
  std::string buf(cap + 1, '\x5a');  // a byte past the element shows a write outside it
  w.rc = WriteExternal(reinterpret_cast<uint8_t*>(buf.data()), cap, ftype, v, w.rlen, w.full,
                       w.code);
  EXPECT_EQ(buf[cap], '\x5a') << ftype << " " << cap;
  buf.resize(cap);
  w.bytes = buf;
  return w;
}

std::string Shown(const Value& v) {
  switch (v.type) {
    case ValueType::Null: return "null";
    case ValueType::Integer: return IntegerText(v.i);
    case ValueType::Real: return NumberText(v.r);
    default: return "'" + v.s + "'";
  }
}

bool SameValue(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  if (a.type == ValueType::Integer) return a.i == b.i;
  if (a.type == ValueType::Real) return a.r == b.r;
  return a.s == b.s;
}

// The boundary numbers of the integer and float forms: zero, signs, each width's ends and one
// past them, halves that round away from zero, doubles at and past the 64-bit ends.
std::vector<Value> BoundaryNumbers() {
  std::vector<Value> v;
  for (int64_t i : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{127}, int64_t{128}, int64_t{-128},
                    int64_t{-129}, int64_t{255}, int64_t{256}, int64_t{32767}, int64_t{32768},
                    int64_t{-32768}, int64_t{-32769}, int64_t{65535}, int64_t{65536},
                    int64_t{INT32_MAX}, int64_t{INT32_MAX} + 1, int64_t{INT32_MIN},
                    int64_t{INT32_MIN} - 1, int64_t{UINT32_MAX}, int64_t{UINT32_MAX} + 1,
                    int64_t{9007199254740993}, INT64_MAX, INT64_MIN}) {
    v.push_back(Value::Int(i));
  }
  for (double d : {0.5, -0.5, 1.5, -2.5, 127.5, 127.49, -128.5, 255.5, 32767.5, -32768.5,
                   0.49999999999999994, -0.0, 1e-300, 2147483647.5, 4294967295.5,
                   9223372036854775808.0, -9223372036854775808.0, 18446744073709549568.0,
                   18446744073709551616.0, 1e19, -1e19, 3.4028234663852886e38, 3.5e38, 1e125,
                   -1e125, 1.25e-40}) {
    v.push_back(Value::Real(d));
  }
  return v;
}

// A number value goes into INTEGER, UNSIGNED and FLOAT of every width exactly as its text
// does (a column's value read as a number): the same answer, report and bytes.
TEST(OraConvert, NumbersWriteAsTheirTextsWrite) {
  struct Form {
    int ftype;
    size_t cap;
  };
  const Form forms[] = {{kExtInteger, 1},  {kExtInteger, 2},  {kExtInteger, 4},
                        {kExtInteger, 8},  {kExtUnsigned, 1}, {kExtUnsigned, 2},
                        {kExtUnsigned, 4}, {kExtUnsigned, 8}, {kExtFloat, 4},
                        {kExtFloat, 8},    {kExtInteger, 3},  {kExtFloat, 2}};
  for (const Value& v : BoundaryNumbers()) {
    const Value text = Value::Text(OraNumberText(v));
    for (const Form& f : forms) {
      Written direct = Write(f.ftype, f.cap, v), general = Write(f.ftype, f.cap, text);
      EXPECT_TRUE(direct == general) << Shown(v) << " as " << f.ftype << "/" << f.cap << ": rc "
                                     << direct.rc << "/" << general.rc << " code " << direct.code
                                     << "/" << general.code;
    }
  }
  // A text that is no number, blanks around a number, and the empty text.
  for (const char* t : {"abc", "", "1e", "--1", "0x10"}) {
    EXPECT_EQ(Write(kExtInteger, 4, Value::Text(t)).rc, 1722) << t;
    EXPECT_EQ(Write(kExtFloat, 8, Value::Text(t)).rc, 1722) << t;
  }
  EXPECT_TRUE(Write(kExtInteger, 4, Value::Text(" 12 ")) == Write(kExtInteger, 4, Value::Int(12)));
}

// What a number form writes without a report reads back as the number the general rounding
// gives (half away from zero for the integers; a float keeps what its width keeps), and a
// value the form cannot hold is reported (1455) or refused, never written as another.
TEST(OraConvert, WrittenNumbersReadBackAsTheRoundedValue) {
  for (const Value& v : BoundaryNumbers()) {
    const double x = v.type == ValueType::Integer ? static_cast<double>(v.i) : v.r;
    for (size_t cap : {1, 2, 4, 8}) {
      for (int ftype : {kExtInteger, kExtUnsigned}) {
        Written w = Write(ftype, cap, v);
        ASSERT_EQ(w.rc, 0) << Shown(v);
        if (w.code != 0) {
          EXPECT_EQ(w.code, 1455) << Shown(v);
          continue;
        }
        Value back;
        ASSERT_EQ(ReadExternal(reinterpret_cast<const uint8_t*>(w.bytes.data()), cap, ftype, back),
                  0);
        if (v.type == ValueType::Integer) {
          EXPECT_TRUE(SameValue(back, v)) << Shown(v) << " read back " << Shown(back);
        } else {
          const long double want = std::roundl(static_cast<long double>(x));
          const long double got = back.type == ValueType::Integer
                                      ? static_cast<long double>(back.i)
                                      : static_cast<long double>(back.r);
          EXPECT_EQ(got, want) << Shown(v) << " as " << ftype << "/" << cap;
        }
      }
    }
    for (size_t cap : {4, 8}) {
      Written w = Write(kExtFloat, cap, v);
      ASSERT_EQ(w.rc, 0) << Shown(v);
      Value back;
      int rc = ReadExternal(reinterpret_cast<const uint8_t*>(w.bytes.data()), cap, kExtFloat, back);
      // A float form holds what it was written or the write was reported: it never holds a
      // value the face refuses to read.
      if (w.code != 0) {
        EXPECT_EQ(w.code, 1455) << Shown(v);
        EXPECT_EQ(cap, 4u) << Shown(v);
        continue;
      }
      EXPECT_EQ(rc, 0) << Shown(v) << " as FLOAT/" << cap;
      if (rc == 0) {
        const double want = cap == 4 ? static_cast<double>(static_cast<float>(x)) : x;
        EXPECT_EQ(back.r, want) << Shown(v);
      }
    }
  }
}

// Bytes of each integer width read as a value that writes back into the same bytes: the
// reading and the writing of a form are one another's inverse over the width's ends.
TEST(OraConvert, IntegerBytesReadAndWriteBackTheSame) {
  std::vector<std::string> cases;
  auto add = [&](auto v) { cases.push_back(std::string(reinterpret_cast<const char*>(&v), sizeof v)); };
  add(int8_t{0}); add(int8_t{-1}); add(INT8_MIN); add(INT8_MAX);
  add(int16_t{-1}); add(INT16_MIN); add(INT16_MAX);
  add(int32_t{-1}); add(INT32_MIN); add(INT32_MAX);
  add(int64_t{-1}); add(INT64_MIN); add(INT64_MAX); add(int64_t{1} << 53);
  add(uint64_t{1} << 63); add(UINT64_MAX); add(UINT64_MAX - 1024); add(UINT64_MAX - 2048);
  for (const std::string& bytes : cases) {
    for (int ftype : {kExtInteger, kExtUnsigned}) {
      Value v;
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
      int rc = ReadExternal(p, bytes.size(), ftype, v);
      if (rc != 0) {
        // Refused: an unsigned value past the signed range that a number does not hold exactly.
        EXPECT_EQ(rc, 1426) << ftype << "/" << bytes.size();
        EXPECT_EQ(ftype, kExtUnsigned);
        continue;
      }
      Written w = Write(ftype, bytes.size(), v);
      EXPECT_EQ(w.rc, 0);
      EXPECT_EQ(w.code, 0) << ftype << "/" << bytes.size() << " read as " << Shown(v);
      EXPECT_EQ(w.bytes, bytes) << ftype << "/" << bytes.size() << " read as " << Shown(v);
    }
  }
  Value v;
  const uint8_t three[3] = {1, 2, 3};
  EXPECT_EQ(ReadExternal(three, 3, kExtInteger, v), 3115);
  EXPECT_EQ(ReadExternal(three, 3, kExtUnsigned, v), 3115);
}

// Texts of every text form, the empty one and one that fills the element exactly, write and
// read back as the text (the empty one as null, as the product reads it); one byte more is
// cut and reported.
TEST(OraConvert, TextFormsWriteAndReadBackTheText) {
  struct Form {
    int ftype;
    size_t prefix;  // a length before the bytes
    bool pad, zero;
  };
  const Form forms[] = {{kExtVarchar2, 0, false, false}, {kExtChar, 0, true, false},
                        {kExtString, 0, false, true},    {kExtVarchar, 2, false, false},
                        {kExtLongVarchar, 4, false, false}, {kExtLong, 0, false, false},
                        {kExtRaw, 0, false, false},      {kExtVarraw, 2, false, false},
                        {kExtLongVarraw, 4, false, false}};
  const size_t cap = 40;
  for (const Form& f : forms) {
    const size_t room = cap - f.prefix - (f.zero ? 1 : 0);
    const bool raw = f.ftype == kExtRaw || f.ftype == kExtVarraw || f.ftype == kExtLongVarraw;
    for (const std::string& s : {std::string(), std::string("a"), std::string(room, 'x'),
                                 std::string(room + 1, 'y'), std::string("two  ")}) {
      const Value v = raw ? Value::Blob(s) : Value::Text(s);
      Written w = Write(f.ftype, cap, v);
      ASSERT_EQ(w.rc, 0) << f.ftype;
      const size_t kept = std::min(s.size(), room);
      EXPECT_EQ(w.code, s.size() > room ? 1406 : 0) << f.ftype << " " << s.size();
      EXPECT_EQ(w.full, s.size()) << f.ftype;
      Value back;
      // A zero-ended or counted form reads its own length; the others the written bytes.
      size_t len = f.prefix || f.zero ? cap : w.rlen;
      ASSERT_EQ(ReadExternal(reinterpret_cast<const uint8_t*>(w.bytes.data()), len, f.ftype, back), 0);
      std::string want = s.substr(0, kept);
      if (f.pad) want.append(cap - kept, ' ');
      if (want.empty()) {
        EXPECT_TRUE(back.IsNull()) << f.ftype;
      } else {
        EXPECT_EQ(back.s, want) << f.ftype << " " << s.size();
        EXPECT_EQ(back.type, raw ? ValueType::Blob : ValueType::Text) << f.ftype;
      }
    }
  }
  // A count past the element is refused, not read outside it.
  const uint8_t counted[4] = {9, 0, 'a', 'b'};
  Value v;
  EXPECT_EQ(ReadExternal(counted, 4, kExtVarchar, v), 3115);
  EXPECT_EQ(ReadExternal(counted, 1, kExtVarchar, v), 3115);
}

// The seven DATE bytes of each boundary day and time are the date text's: the text encodes
// to bytes that decode to the engine's text of that date, and a text that is no date is
// refused; bytes of every field out of range are refused with that field's error.
TEST(OraConvert, DateBytesAreTheDateText) {
  const char* texts[] = {
      "0001-01-01 00:00:00", "9999-12-31 23:59:59", "2000-02-29 12:00:00", "1900-02-28 23:59:59",
      "2004-02-29",          "1999-12-31 23:59:59", "2000-01-01 00:00:00", "2001-01-31 00:00:01",
      "2001-04-30 10:10:10", "2001-12-31T23:59:59", "2001-06-15 08:30:00.75",
      "1900-02-29 00:00:00", "2001-04-31",          "2001-13-01",          "0000-12-31 23:59:59",
      "10000-01-01",         "2001-00-10",          "2001-01-00",          "2001-01-01 24:00:00",
      "2001-01-01 23:60:00", "2001-01-01 23:59:60", "",                    "not a date",
  };
  for (const char* t : texts) {
    DateTime d;
    const bool general = ParseDateText(t, d);
    uint8_t b[7] = {};
    EXPECT_EQ(EncodeDate(t, b), general) << t;
    Written w = Write(kExtDate, 7, Value::Text(t));
    EXPECT_EQ(w.rc, general ? 0 : 1861) << t;
    if (!general) continue;
    std::string back;
    ASSERT_EQ(DecodeDate(b, back), 0) << t;
    EXPECT_EQ(back, FormatDateText(d)) << t;
    EXPECT_EQ(w.bytes, std::string(reinterpret_cast<const char*>(b), 7)) << t;
    Value read;
    ASSERT_EQ(ReadExternal(b, 7, kExtDate, read), 0);
    EXPECT_EQ(read.s, back);
  }
  struct Bad {
    uint8_t bytes[7];
    int rc;
  };
  const Bad bad[] = {
      {{99, 101, 1, 1, 1, 1, 1}, 1841},    {{100, 99, 1, 1, 1, 1, 1}, 1841},
      {{100, 100, 1, 1, 1, 1, 1}, 1841},   {{200, 100, 1, 1, 1, 1, 1}, 1841},
      {{120, 101, 0, 1, 1, 1, 1}, 1843},   {{120, 101, 13, 1, 1, 1, 1}, 1843},
      {{120, 101, 1, 0, 1, 1, 1}, 1847},   {{120, 101, 1, 32, 1, 1, 1}, 1847},
      {{119, 100, 2, 29, 1, 1, 1}, 1839},  {{120, 101, 4, 31, 1, 1, 1}, 1839},
      {{120, 101, 1, 1, 0, 1, 1}, 1850},   {{120, 101, 1, 1, 25, 1, 1}, 1850},
      {{120, 101, 1, 1, 1, 0, 1}, 1851},   {{120, 101, 1, 1, 1, 61, 1}, 1851},
      {{120, 101, 1, 1, 1, 1, 0}, 1852},   {{120, 101, 1, 1, 1, 1, 61}, 1852},
  };
  for (const Bad& c : bad) {
    std::string text;
    EXPECT_EQ(DecodeDate(c.bytes, text), c.rc) << int{c.bytes[0]} << " " << int{c.bytes[2]};
  }
  // The last valid bytes of each field decode and encode back the same.
  const uint8_t edges[][7] = {{100, 101, 1, 1, 1, 1, 1}, {199, 199, 12, 31, 24, 60, 60},
                              {120, 100, 2, 29, 1, 1, 1}, {119, 100, 2, 28, 1, 1, 1}};
  for (const auto& e : edges) {
    std::string text;
    ASSERT_EQ(DecodeDate(e, text), 0) << int{e[0]} << " " << int{e[1]};
    uint8_t again[7] = {};
    ASSERT_TRUE(EncodeDate(text, again)) << text;
    EXPECT_EQ(std::memcmp(again, e, 7), 0) << text;
  }
  EXPECT_EQ(Write(kExtDate, 6, Value::Text("2001-01-01")).rc, 3115);
  EXPECT_EQ(Write(kExtDate, 7, Value::Int(20010101)).rc, 932);
}

}  // namespace
