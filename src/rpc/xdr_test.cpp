// xdr_test.cpp - XDR primitives and the memory, stdio and sizing streams.
//
// Wire forms are checked against hand-written bytes of the XDR standard; the bound and
// free-pass cases run under ASan so a leak or overrun after a failed decode shows.
#include "rpc/xdr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "util/alloc.h"

namespace vtr {
namespace {

using Bytes = std::vector<unsigned char>;

// Encodes through `fn` into a memory stream and answers the bytes written.
Bytes encode(const std::function<bool_t(XDR*)>& fn, uint32_t cap = 256) {
  // `cap` must hold the whole encoding, or fn fails and the expectation reports it. Only the part
  // up to the stream's position is answered, so spare buffer space never reaches a comparison.
  std::vector<char> buf(cap);
  XDR x;
  xdrmem_create(&x, buf.data(), cap, XDR_ENCODE);
  EXPECT_TRUE(fn(&x));
  return Bytes(buf.begin(), buf.begin() + xdr_getpos(&x));
}

// Keeps the bytes alive next to the stream that reads them. `x` points into `data`, so a Decoder
// must not be copied: the copy's stream would still read the first object's bytes.
struct Decoder {
  explicit Decoder(Bytes b) : data(std::move(b)) {
    xdrmem_create(&x, reinterpret_cast<char*>(data.data()), static_cast<uint32_t>(data.size()),
                  XDR_DECODE);
  }
  Bytes data;
  XDR x;
};

// `wire` is the fixed point of a case: enc must produce exactly these bytes, and decodesBack
// starts from them rather than from the encoder's output, so matching mistakes in both directions
// cannot cancel out.
struct PrimitiveCase {
  const char* name;
  std::function<bool_t(XDR*)> enc;
  Bytes wire;
  std::function<bool(XDR*)> decodesBack;  // decodes and checks the value
};

TEST(XdrPrimitives, WireFormsAndRoundTrip) {
  const std::vector<PrimitiveCase> cases = {
      {"int -2",
       [](XDR* x) {
         int32_t v = -2;
         return xdr_int(x, &v);
       },
       {0xff, 0xff, 0xff, 0xfe},
       [](XDR* x) {
         int32_t v = 0;
         return xdr_int(x, &v) && v == -2;
       }},
      {"u_long max",
       [](XDR* x) {
         uint32_t v = 0xffffffffu;
         return xdr_u_long(x, &v);
       },
       {0xff, 0xff, 0xff, 0xff},
       [](XDR* x) {
         uint32_t v = 0;
         return xdr_u_long(x, &v) && v == 0xffffffffu;
       }},
      {"long is one word",
       [](XDR* x) {
         // Four different byte values, so any wrong byte order shows.
         int32_t v = 0x01020304;
         return xdr_long(x, &v);
       },
       {1, 2, 3, 4},
       [](XDR* x) {
         int32_t v = 0;
         return xdr_long(x, &v) && v == 0x01020304;
       }},
      {"hyper 1",
       [](XDR* x) {
         int64_t v = 1;
         return xdr_hyper(x, &v);
       },
       {0, 0, 0, 0, 0, 0, 0, 1},
       [](XDR* x) {
         int64_t v = 0;
         return xdr_hyper(x, &v) && v == 1;
       }},
      {"hyper -2",
       [](XDR* x) {
         // The sign fills the high word, which goes first: ff ff ff ff, then ff ff ff fe.
         int64_t v = -2;
         return xdr_hyper(x, &v);
       },
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe},
       [](XDR* x) {
         int64_t v = 0;
         return xdr_hyper(x, &v) && v == -2;
       }},
      {"u_hyper high first",
       [](XDR* x) {
         uint64_t v = 0x0102030405060708ull;
         return xdr_u_hyper(x, &v);
       },
       {1, 2, 3, 4, 5, 6, 7, 8},
       [](XDR* x) {
         uint64_t v = 0;
         return xdr_u_hyper(x, &v) && v == 0x0102030405060708ull;
       }},
      {"short -1 sign-extends",
       [](XDR* x) {
         // A short takes a full 4-byte word, widened with its sign, so -1 becomes four ff bytes.
         // The unsigned case below is widened with zeros: 0xabcd becomes 00 00 ab cd.
         int16_t v = -1;
         return xdr_short(x, &v);
       },
       {0xff, 0xff, 0xff, 0xff},
       [](XDR* x) {
         int16_t v = 0;
         return xdr_short(x, &v) && v == -1;
       }},
      {"u_short",
       [](XDR* x) {
         uint16_t v = 0xabcd;
         return xdr_u_short(x, &v);
       },
       {0, 0, 0xab, 0xcd},
       [](XDR* x) {
         uint16_t v = 0;
         return xdr_u_short(x, &v) && v == 0xabcd;
       }},
      {"char",
       [](XDR* x) {
         char v = 'A';
         return xdr_char(x, &v);
       },
       {0, 0, 0, 0x41},
       [](XDR* x) {
         char v = 0;
         return xdr_char(x, &v) && v == 'A';
       }},
      {"u_char",
       [](XDR* x) {
         // The high bit is set on purpose: sign extension would give ff ff ff fe instead of 00 00
         // 00 fe.
         unsigned char v = 0xfe;
         return xdr_u_char(x, &v);
       },
       {0, 0, 0, 0xfe},
       [](XDR* x) {
         unsigned char v = 0;
         return xdr_u_char(x, &v) && v == 0xfe;
       }},
      {"bool 7 encodes 1",
       [](XDR* x) {
         bool_t v = 7;
         return xdr_bool(x, &v);
       },
       {0, 0, 0, 1},
       [](XDR* x) {
         bool_t v = 0;
         return xdr_bool(x, &v) && v == 1;
       }},
      {"enum",
       [](XDR* x) {
         int32_t v = 5;
         return xdr_enum(x, &v);
       },
       {0, 0, 0, 5},
       [](XDR* x) {
         int32_t v = 0;
         return xdr_enum(x, &v) && v == 5;
       }},
      {"double 1.0",
       [](XDR* x) {
         // IEEE 754 with the high byte first: sign 0, biased exponent 1023 (0x3ff) and a zero
         // fraction give 3f f0 and six zero bytes.
         double v = 1.0;
         return xdr_double(x, &v);
       },
       {0x3f, 0xf0, 0, 0, 0, 0, 0, 0},
       [](XDR* x) {
         double v = 0;
         return xdr_double(x, &v) && v == 1.0;
       }},
      {"float -2.5",
       [](XDR* x) {
         // -2.5 is -1.25 * 2^1: sign 1, biased exponent 128 and fraction 0.25 make 0xC0200000.
         float v = -2.5f;
         return xdr_float(x, &v);
       },
       {0xc0, 0x20, 0, 0},
       [](XDR* x) {
         float v = 0;
         return xdr_float(x, &v) && v == -2.5f;
       }},
      {"opaque 5 padded",
       [](XDR* x) {
         char b[] = "abcde";
         return xdr_opaque(x, b, 5);
       },
       {'a', 'b', 'c', 'd', 'e', 0, 0, 0},
       [](XDR* x) {
         char b[5];
         // Position 8 shows that the three padding bytes were consumed along with the five data
         // bytes.
         return xdr_opaque(x, b, 5) && std::memcmp(b, "abcde", 5) == 0 && xdr_getpos(x) == 8;
       }},
      {"opaque 4 unpadded",
       [](XDR* x) {
         char b[] = "wxyz";
         return xdr_opaque(x, b, 4);
       },
       {'w', 'x', 'y', 'z'},
       [](XDR* x) {
         char b[4];
         return xdr_opaque(x, b, 4);
       }},
      {"string",
       [](XDR* x) {
         char t[] = "hi";
         char* p = t;
         return xdr_string(x, &p, 10);
       },
       {0, 0, 0, 2, 'h', 'i', 0, 0},
       [](XDR* x) {
         // A null pointer asks the decoder to allocate the text, which the caller then owns.
         char* p = nullptr;
         // The && keeps std::string from seeing a null pointer when the shortened input makes the
         // decode fail.
         bool ok = xdr_string(x, &p, 10) && std::string(p) == "hi";
         // xdr_free takes a routine without a bound argument, so it goes through xdr_wrapstring
         // instead of xdr_string. It also resets the pointer to null, which the next line checks.
         xdr_free(XdrProc<xdr_wrapstring>, &p);
         return ok && p == nullptr;
       }},
      {"empty string",
       [](XDR* x) {
         char t[] = "";
         char* p = t;
         return xdr_string(x, &p, 10);
       },
       {0, 0, 0, 0},
       [](XDR* x) {
         char* p = nullptr;
         // A zero length still yields an allocated text holding just the NUL, not a null pointer,
         // so it has to be freed like any other.
         bool ok = xdr_string(x, &p, 10) && p && *p == '\0';
         ut_Free(p);
         return ok;
       }},
      {"bytes",
       [](XDR* x) {
         char b[] = {1, 2, 3};
         char* p = b;
         uint32_t n = 3;
         // The bound equals the length, which shows that the limit is inclusive.
         return xdr_bytes(x, &p, &n, 3);
       },
       {0, 0, 0, 3, 1, 2, 3, 0},
       [](XDR* x) {
         char* p = nullptr;
         uint32_t n = 0;
         bool ok = xdr_bytes(x, &p, &n, 3) && n == 3 && p[2] == 3;
         ut_Free(p);
         return ok;
       }},
      {"array of ints",
       [](XDR* x) {
         int32_t a[] = {7, -1};
         char* p = reinterpret_cast<char*>(a);
         uint32_t n = 2;
         // The count goes first, then each element through xdr_int. The element size steps through
         // memory and need not match the size on the wire.
         return xdr_array(x, &p, &n, 10, sizeof(int32_t), XdrProc<xdr_int>);
       },
       {0, 0, 0, 2, 0, 0, 0, 7, 0xff, 0xff, 0xff, 0xff},
       [](XDR* x) {
         char* p = nullptr;
         uint32_t n = 0;
         bool ok = xdr_array(x, &p, &n, 10, sizeof(int32_t), XdrProc<xdr_int>) && n == 2;
         int32_t a[2];
         std::memcpy(a, p, sizeof a);
         ut_Free(p);
         return ok && a[0] == 7 && a[1] == -1;
       }},
      {"void",
       [](XDR* x) { return xdr_void(x, nullptr); },
       {},
       [](XDR* x) { return xdr_void(x, nullptr) == 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes wire = encode(c.enc);
    EXPECT_EQ(wire, c.wire);
    Decoder d(c.wire);
    EXPECT_TRUE(c.decodesBack(&d.x));
    // Counts padding too, so a decoder that left padding unread would fail here even with the
    // right value.
    EXPECT_EQ(xdr_getpos(&d.x), c.wire.size());
    // One byte short must fail, never read past the end.
    if (!c.wire.empty()) {
      // In the padded cases the missing byte is padding, not data; "hi" loses its last zero byte
      // and must still fail.
      Decoder shortD(Bytes(c.wire.begin(), c.wire.end() - 1));
      EXPECT_FALSE(c.decodesBack(&shortD.x));
    }
  }
}

TEST(XdrPrimitives, NarrowDecodesKeepLowBits) {
  // Values too wide for the target are cut, not refused: 0x1234abcd as a short keeps 0xabcd, and
  // 0x12345678 as a char keeps 0x78.
  Decoder d({0x12, 0x34, 0xab, 0xcd, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 2});
  int16_t s = 0;
  char c = 0;
  bool_t b = 0;
  ASSERT_TRUE(xdr_short(&d.x, &s));
  ASSERT_TRUE(xdr_char(&d.x, &c));
  ASSERT_TRUE(xdr_bool(&d.x, &b));
  // As a signed short the value is negative and would not equal 0xabcd, so it is compared
  // unsigned.
  EXPECT_EQ(static_cast<uint16_t>(s), 0xabcd);
  EXPECT_EQ(static_cast<unsigned char>(c), 0x78);
  EXPECT_EQ(b, 1);  // any non-zero decodes to 1
}

TEST(XdrPrimitives, PaddingReadIsDiscarded) {
  // The padding bytes are 9 instead of zero. They are accepted without a check, and the next
  // integer starts at offset 8.
  Decoder d({0, 0, 0, 1, 'z', 9, 9, 9, 0, 0, 0, 4});
  char* p = nullptr;
  ASSERT_TRUE(xdr_string(&d.x, &p, 8));
  EXPECT_STREQ(p, "z");
  int32_t next = 0;
  EXPECT_TRUE(xdr_int(&d.x, &next));
  EXPECT_EQ(next, 4);
  ut_Free(p);
}

// Lengths and counts above the caller's bound or the project bound fail before any byte is
// allocated or copied.
TEST(XdrBounds, LengthsAboveBoundFail) {
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t maxsize;
    std::function<bool_t(XDR*, uint32_t)> decode;
  };
  // The three helpers begin with a null pointer and expect it to be null still after the failure:
  // a refused length must not leave an allocation behind.
  auto str = [](XDR* x, uint32_t max) {
    char* p = nullptr;
    bool_t ok = xdr_string(x, &p, max);
    EXPECT_EQ(p, nullptr);
    return ok;
  };
  auto bytes = [](XDR* x, uint32_t max) {
    char* p = nullptr;
    uint32_t n = 0;
    bool_t ok = xdr_bytes(x, &p, &n, max);
    EXPECT_EQ(p, nullptr);
    return ok;
  };
  auto array = [](XDR* x, uint32_t max) {
    char* p = nullptr;
    uint32_t n = 0;
    bool_t ok = xdr_array(x, &p, &n, max, 4, XdrProc<xdr_int>);
    EXPECT_EQ(p, nullptr);
    return ok;
  };
  const std::vector<Case> cases = {
      {"string above caller bound", 11, 10, str},
      {"string above 16 MiB", XDR_MAXTEXT + 1, 0xffffffffu, str},
      {"string 4 GiB - 1", 0xffffffffu, 0xffffffffu, str},
      {"bytes above caller bound", 4, 3, bytes},
      {"bytes above 16 MiB", XDR_MAXTEXT + 1, 0xffffffffu, bytes},
      {"array above caller bound", 3, 2, array},
      {"array above 65535", XDR_MAXARRAY + 1, 0xffffffffu, array},
      {"array count 2^32-1", 0xffffffffu, 0xffffffffu, array},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the length as the big-endian word the decoder reads first.
    Bytes wire = {static_cast<unsigned char>(c.length >> 24),
                  static_cast<unsigned char>(c.length >> 16),
                  static_cast<unsigned char>(c.length >> 8), static_cast<unsigned char>(c.length)};
    // Filler follows the length, so small cases such as 11 against a bound of 10 have enough data
    // and can only fail on the bound.
    wire.resize(64, 'a');
    Decoder d(wire);
    EXPECT_FALSE(c.decode(&d.x, c.maxsize));
  }
}

TEST(XdrBounds, EncodingAboveBoundFails) {
  std::string big(11, 'x');
  char* p = big.data();
  // 64 bytes would hold the 16 that an 11-character text needs, so lack of space cannot be the
  // reason for the failure.
  std::vector<char> buf(64);
  XDR x;
  xdrmem_create(&x, buf.data(), 64, XDR_ENCODE);
  EXPECT_FALSE(xdr_string(&x, &p, 10));
  char* null = nullptr;
  EXPECT_FALSE(xdr_string(&x, &null, 10));  // nothing to encode
}

TEST(XdrBounds, CallerBufferGetsAtMostItsBound) {
  // A 3-byte text into a caller buffer of bound 3 (+1 for the NUL), then a 4-byte one fails.
  Decoder d({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 4, 'a', 'b', 'c', 'd'});
  char buffer[4];
  // A non-null pointer makes xdr_string decode in place: it stays unchanged and there is nothing
  // to free.
  char* p = buffer;
  ASSERT_TRUE(xdr_string(&d.x, &p, 3));
  EXPECT_EQ(p, buffer);
  EXPECT_STREQ(buffer, "abc");
  // Four characters and a NUL would need 5 bytes, one more than the buffer has; the bound of 3
  // refuses them before the copy.
  EXPECT_FALSE(xdr_string(&d.x, &p, 3));
}

// A record with two texts and an array of texts; decoding stops half-way and the free pass
// releases everything that was allocated (ASan reports a leak otherwise).
struct Rec {
  char* a;
  char* b;
  // Held as char* because xdr_array works on a char** whatever the element type is. Each element
  // is a text with its own allocation, so releasing the block alone would leak them.
  char* list;  // array of char*
  uint32_t count;
};

// The same routine encodes, decodes and frees, depending on the stream's operation. The && chain
// stops at the first failure and leaves later fields untouched, so a Rec must be zeroed before
// decoding or the free pass would follow stray pointers.
bool_t xdrRec(XDR* x, Rec* r) {
  return xdr_wrapstring(x, &r->a) && xdr_wrapstring(x, &r->b) &&
         xdr_array(x, &r->list, &r->count, 100, sizeof(char*), XdrProc<xdr_wrapstring>);
}

TEST(XdrFreePass, PartialDecodeIsReleased) {
  Rec in{};
  char a[] = "first", b[] = "second", e0[] = "x", e1[] = "yy", e2[] = "zzz";
  char* elems[] = {e0, e1, e2};
  in.a = a;
  in.b = b;
  in.list = reinterpret_cast<char*>(elems);
  in.count = 3;
  // 52 bytes: 12 for each text, 4 for the count and 8 for each of the three elements. The cuts
  // therefore fall inside lengths, data, padding and the array.
  const Bytes wire = encode([&](XDR* x) { return xdrRec(x, &in); });
  // Every cut point of the wire form: decode fails (except at full length), free pass is clean.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    Decoder d(Bytes(wire.begin(), wire.begin() + cut));
    Rec out{};
    const bool_t ok = xdrRec(&d.x, &out);
    EXPECT_EQ(ok != 0, cut == wire.size());
    if (ok) {
      char* got[3];
      // `list` is a plain char*, so the element pointers are copied out before use. Checking the
      // last one shows that the array was decoded to its end.
      std::memcpy(got, out.list, sizeof got);
      EXPECT_STREQ(got[2], "zzz");
    }
    // Runs after success and failure alike, so it must cope with fields that were never reached as
    // well as with an array filled only in part.
    xdr_free(XdrProc<xdrRec>, &out);
    EXPECT_EQ(out.a, nullptr);
    EXPECT_EQ(out.list, nullptr);
  }
}

TEST(XdrFreePass, AllocationFailureFailsDecode) {
  Rec in{};
  char a[] = "first", b[] = "second", e0[] = "x";
  char* elems[] = {e0};
  in.a = a;
  in.b = b;
  in.list = reinterpret_cast<char*>(elems);
  in.count = 1;
  const Bytes wire = encode([&](XDR* x) { return xdrRec(x, &in); });
  for (long n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    Decoder d(wire);
    Rec out{};
    // Makes the nth allocation from here fail. With n = 4 the array block already exists but its
    // element does not, so the free pass meets a null element.
    ut_FailAllocAfter(n);
    const bool_t ok = xdrRec(&d.x, &out);
    // Switched off before anything else runs: at n = 5 the failure has not struck yet and would
    // hit a later allocation.
    ut_FailAllocAfter(0);
    EXPECT_EQ(ok != 0, n == 5);  // four allocations: two texts, the array block, one element
    xdr_free(XdrProc<xdrRec>, &out);
  }
}

struct Node {
  int32_t value;
  Node* next;
};

// Recurses through xdr_pointer, which puts a word of 1 before a node that exists and a word of 0
// where the list ends. The recursion goes as deep as the list is long.
bool_t xdrNode(XDR* x, Node* n) {
  return xdr_int(x, &n->value) &&
         xdr_pointer(x, reinterpret_cast<char**>(&n->next), sizeof(Node), XdrProc<xdrNode>);
}

TEST(XdrPointer, ListRoundTripAndFree) {
  Node c{3, nullptr}, b{2, &c}, a{1, &b};
  const Bytes wire = encode([&](XDR* x) { return xdrNode(x, &a); });
  // Value and flag alternate: 1, more; 2, more; 3, end. Six words make 24 bytes.
  EXPECT_EQ(wire, (Bytes{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0}));
  Decoder d(wire);
  Node out{};
  ASSERT_TRUE(xdrNode(&d.x, &out));
  ASSERT_NE(out.next, nullptr);
  ASSERT_NE(out.next->next, nullptr);
  EXPECT_EQ(out.next->next->value, 3);
  EXPECT_EQ(out.next->next->next, nullptr);
  // The head lives on the stack and stays; the nodes that xdr_pointer allocated are released, and
  // the link is set to null.
  xdr_free(XdrProc<xdrNode>, &out);
  EXPECT_EQ(out.next, nullptr);
}

TEST(XdrUnion, ArmDefaultAndNoMatch) {
  // The entry with a null routine ends the table, so the search stops there and its discriminant 0
  // is not an arm.
  const xdr_discrim arms[] = {{1, XdrProc<xdr_int>}, {2, XdrProc<xdr_hyper>}, {0, nullptr}};
  struct Case {
    int32_t disc;
    // Used when no arm matches; null means such a discriminant is an error.
    xdrproc_t dfault;
    bool ok;
    size_t bytes;
  };
  // Sizes include the 4-byte discriminant: 4 + 4 for the int arm and 4 + 8 for the hyper. With no
  // match it has already been written when the call fails, so the position is 4 there too.
  const Case cases[] = {{1, nullptr, true, 8},
                        {2, nullptr, true, 12},
                        {9, nullptr, false, 4},
                        {9, xdr_void, true, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc);
    std::vector<char> buf(32);
    XDR x;
    xdrmem_create(&x, buf.data(), 32, XDR_ENCODE);
    int32_t disc = c.disc;
    // Eight bytes wide, so it can back the int arm as well as the hyper arm. Only the result and
    // the position are checked, not the encoded value.
    int64_t arm = 5;
    EXPECT_EQ(xdr_union(&x, &disc, reinterpret_cast<char*>(&arm), arms, c.dfault) != 0, c.ok);
    EXPECT_EQ(xdr_getpos(&x), c.bytes);
  }
}

TEST(XdrMem, EndOfBufferPositionAndInline) {
  // Aligned for int32_t because xdr_inline hands out a pointer into this buffer.
  alignas(4) char buf[8];
  XDR x;
  xdrmem_create(&x, buf, 8, XDR_ENCODE);
  int32_t v = 1;
  EXPECT_TRUE(xdr_int(&x, &v));
  EXPECT_TRUE(xdr_int(&x, &v));
  // The buffer is full after two words; the refused third one leaves the position at 8.
  EXPECT_FALSE(xdr_int(&x, &v));
  EXPECT_EQ(xdr_getpos(&x), 8u);
  EXPECT_TRUE(xdr_setpos(&x, 4));
  // One past the buffer size is refused, and the position stays at 4 as set by the call before.
  EXPECT_FALSE(xdr_setpos(&x, 9));
  EXPECT_EQ(xdr_getpos(&x), 4u);
  // Only 4 bytes remain. The refusal does not move the position, so the next request starts at buf
  // + 4 and then advances to 8.
  EXPECT_EQ(xdr_inline(&x, 8), nullptr);
  int32_t* p = xdr_inline(&x, 4);
  EXPECT_EQ(reinterpret_cast<char*>(p), buf + 4);
  EXPECT_EQ(xdr_getpos(&x), 8u);
  char b[2] = {};
  EXPECT_FALSE(xdr_opaque(&x, b, 1));  // partial writes do not happen
  xdr_destroy(&x);
}

TEST(XdrStdio, RoundTripThroughFile) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  XDR x;
  xdrstdio_create(&x, f, XDR_ENCODE);
  char t[] = "stdio";
  char* p = t;
  int64_t h = -3;
  ASSERT_TRUE(xdr_string(&x, &p, 100));
  ASSERT_TRUE(xdr_hyper(&x, &h));
  // The text takes 4 + 5 + 3 = 12 bytes and the hyper 8.
  EXPECT_EQ(xdr_getpos(&x), 20u);
  xdr_destroy(&x);
  // Destroying the stream leaves the file open, and the test closes it at the end. C requires a
  // repositioning or flush between writing and reading the same FILE, which the rewind provides.
  std::rewind(f);
  xdrstdio_create(&x, f, XDR_DECODE);
  char* q = nullptr;
  int64_t g = 0;
  ASSERT_TRUE(xdr_string(&x, &q, 100));
  ASSERT_TRUE(xdr_hyper(&x, &g));
  EXPECT_STREQ(q, "stdio");
  EXPECT_EQ(g, -3);
  EXPECT_FALSE(xdr_hyper(&x, &g));  // end of file
  ut_Free(q);
  std::fclose(f);
}

TEST(XdrSize, CountsEncodedBytes) {
  char t[] = "abcde";
  char* p = t;
  // 4 bytes of length, 5 of text and 3 of padding.
  EXPECT_EQ(xdr_Sizeof(XdrProc<xdr_wrapstring>, &p), 12);
  Node c{3, nullptr}, a{1, &c};
  // Two nodes of a value and a flag word each, so 4 * 4 = 16.
  EXPECT_EQ(xdr_Sizeof(XdrProc<xdrNode>, &a), 16);
  char* null = nullptr;
  // A null text cannot be encoded, so there is no size, and -1 keeps that apart from a size of 0.
  EXPECT_EQ(xdr_Sizeof(XdrProc<xdr_wrapstring>, &null), -1);
  XDR x;
  xdrsize_create(&x);
  int32_t v = 0;
  EXPECT_FALSE(x.x_ops->x_getlong(&x, &v));  // counting only
}

}  // namespace
}  // namespace vtr
