// xdr_records_test.cpp - wire form of the agent records: golden hex fixtures, every
// truncation of each fixture, cell round trips, and the bounds that refuse huge or
// malformed counts before anything large is allocated.
#include "wire/xdr_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/alloc.h"
#include "wire/fetchblock.h"

namespace vtr {
namespace {

using Bytes = std::vector<uint8_t>;

// Digits pair up high nibble first, and other characters are skipped, so the spaces between words
// in a fixture carry no meaning: "0000 2a" gives 00 00 2a. An odd last digit is dropped without
// notice.
Bytes Hex(const char* text) {
  Bytes out;
  int nibble = -1;
  for (const char* p = text; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      v = *p - 'A' + 10;
    else
      continue;
    // A nibble of -1 means no high digit is waiting. Zero could not serve as that mark, since 0 is
    // a digit too.
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

// Prints lower case with a space before each fourth byte but the first, the grouping used in the
// fixtures. The tests compare these strings rather than the vectors, so that a mismatch shows as
// readable words.
std::string ToHex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i && i % 4 == 0) s += ' ';
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    s += buf;
  }
  return s;
}

// Encodes through a memory stream sized by the sizing stream; nullopt when it fails.
template <auto F, typename T>
std::optional<Bytes> Encode(T* object) {
  // The same routine runs twice, first to count and then to write. A negative size is a refusal at
  // the counting stage; callers get nullopt for that and for a failed write alike.
  int64_t size = xdr_Sizeof(XdrProc<F>, object);
  if (size < 0) return std::nullopt;
  // The spare byte keeps data() non-null when the size is 0. The stream is told the size without
  // it, so a routine that writes more than it counted fails instead of using the spare.
  Bytes out(static_cast<size_t>(size) + 1);
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(out.data()), static_cast<uint32_t>(size), XDR_ENCODE);
  if (!F(&x, object)) return std::nullopt;
  // A write shorter than the count would leave zero bytes at the end, so the result is cut to the
  // stream position and the two lengths are then compared.
  out.resize(xdr_getpos(&x));
  EXPECT_EQ(out.size(), static_cast<size_t>(size));
  return out;
}

// Decodes bytes into object (value-initialised by the caller); answers whether the routine
// succeeded and consumed every byte.
template <auto F, typename T>
bool Decode(const Bytes& bytes, T* object) {
  // xdrmem_create takes a non-const pointer, hence the copy. The stream's length is that of bytes,
  // so the byte added next can't be read as input and a truncated prefix really ends where it was
  // cut.
  Bytes copy = bytes;
  copy.push_back(0);  // never hand out a null buffer
  XDR x;
  xdrmem_create(&x, reinterpret_cast<char*>(copy.data()), static_cast<uint32_t>(bytes.size()),
                XDR_DECODE);
  // After a failure the object may be half filled and own some blocks already. The caller has to
  // run the free pass on it in either case.
  bool ok = F(&x, object);
  return ok && xdr_getpos(&x) == bytes.size();
}

// A decoded record released by the free pass at scope end.
template <auto F, typename T>
struct Decoded {
  // Must start zeroed: the free pass visits the whole record even when decoding stopped early, so
  // pointers the decoder did not reach have to be null.
  T value{};
  bool ok = false;
  explicit Decoded(const Bytes& bytes) { ok = Decode<F>(bytes, &value); }
  // Runs whether or not ok is set. The truncation and failed-allocation tests depend on this to
  // release what a partial decode had already stored.
  ~Decoded() { xdr_free(XdrProc<F>, &value); }
  // A copy would hold the same pointers, and the two destructors would release them twice.
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
};

// --- golden fixtures ----------------------------------------------------------------------

struct Fixture {
  const char* name;
  const char* hex;
  std::function<std::optional<Bytes>()> encode;          // null: decode-only fixture
  std::function<bool(const Bytes&, bool check)> decode;  // decodes, checks, frees
};

// Binds the routine F and the record type T inside two closures, so that fixtures of unrelated
// records fit in one vector. Pass reencodes as false where decoding changes the form, because the
// bytes then can't be reproduced from the decoded record.
template <auto F, typename T>
Fixture Make(const char* name, const char* hex, std::function<void(T*)> build,
             std::function<void(const T&)> check, bool reencodes = true) {
  Fixture f;
  f.name = name;
  f.hex = hex;
  if (build) {
    f.encode = [build]() {
      // build fills a zeroed record, and the free pass releases it whether or not encoding worked.
      // Whatever build stores must therefore come from the ut_ allocator; a literal or static
      // array would be handed to ut_Free.
      T v{};
      build(&v);
      auto out = Encode<F>(&v);
      xdr_free(XdrProc<F>, &v);
      return out;
    };
  }
  f.decode = [check, reencodes](const Bytes& bytes, bool doCheck) {
    // d lives until the closure returns, so check may look at the record's pointers but must
    // neither keep nor release them.
    Decoded<F, T> d(bytes);
    if (d.ok && doCheck) {
      if (check) check(d.value);
      // Second half of the round trip: the decoded record has to encode to the very bytes it came
      // from. This catches a field that is decoded wrongly but not looked at by check.
      if (reencodes) {
        auto again = Encode<F>(&d.value);
        EXPECT_TRUE(again.has_value());
        if (again) {
          EXPECT_EQ(ToHex(*again), ToHex(bytes));
        }
      }
    }
    return d.ok;
  };
  return f;
}

// The free pass of xdr_cstring releases texts with ut_Free, so a fixture needs a copy from the
// matching allocator rather than the literal itself.
char* Dup(const char* s) {
  return ut_StrDup(s);
}

// A row set of one column of type, declared width, rows rows (cells NULL).
void OneColumn(RowSet* rs, int32_t type, uint32_t declared, uint16_t rows) {
  ColumnDescriptor d{};
  d.storageType = type;
  d.storageWidth = declared;
  // ASSERT_EQ returns from the function it stands in, which only works in one returning void; that
  // is why the set is filled through a pointer.
  ASSERT_EQ(RS_FromColDescs(&d, 1, rows, rs), ERR_SUCCESS);
  // The rows passed to RS_FromColDescs are capacity. The number in use is a separate field that
  // has to be set as well.
  rs->rowCount = rows;
}

// Each hex string is a run of big-endian 32-bit words. An entry added here is used by both golden
// tests, so its bytes must be exact and no shorter prefix of them may be a valid record.
std::vector<Fixture> Fixtures() {
  std::vector<Fixture> v;
  // Null and empty stay distinct on the wire: null is count 0, while an empty text is count 1, for
  // the NUL alone, with no characters after it.
  v.push_back(Make<xdr_cstring, char*>(
      "cstring null", "00000000", [](char** t) { *t = nullptr; },
      [](char* const& t) { EXPECT_EQ(t, nullptr); }));
  v.push_back(Make<xdr_cstring, char*>(
      "cstring empty", "00000001", [](char** t) { *t = Dup(""); },
      [](char* const& t) {
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, "");
      }));
  // The count is 4, three characters plus the NUL, but only the three characters are sent. The
  // closing 00 is padding to the word, and the decoder's own NUL comes from its zeroed block.
  v.push_back(Make<xdr_cstring, char*>(
      "cstring abc", "00000004 61626300", [](char** t) { *t = Dup("abc"); },
      [](char* const& t) {
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, "abc");
      }));
  // With no rows the column bodies are left out and only the two counts travel. Decoding gives a
  // set without columns, so the count of 3 is lost and re-encoding can't restore it.
  v.push_back(Make<xdr_RowSet, RowSet>(
      "row set of 3 columns and no rows", "00000003 00000000",
      [](RowSet* rs) {
        ColumnDescriptor d[3] = {};
        for (auto& c : d) c.storageType = CT_INTEGER;
        ASSERT_EQ(RS_FromColDescs(d, 3, 0, rs), ERR_SUCCESS);
        rs->columnCount = 3;
        rs->rowCount = 0;
      },
      [](const RowSet& rs) {
        EXPECT_EQ(rs.columnCount, 0);
        EXPECT_EQ(rs.rowCount, 0);
        EXPECT_EQ(rs.columns, nullptr);
      },
      /*reencodes=*/false));
  // In words: 1 column, 2 rows, type 15, width 6 (one prefix byte plus the declared 5), indicator
  // 0, length 2, "hi" padded, then -1 for the NULL. The decoded column has the width of a long
  // cell, so the 6 would not come back on re-encoding.
  v.push_back(Make<xdr_RowSet, RowSet>(
      "type-18 column travels as 15",
      "00000001 00000002 0000000f 00000006 00000000 00000002 68690000 ffffffff",
      [](RowSet* rs) {
        OneColumn(rs, CT_VARCHAR1, 5, 2);
        ASSERT_EQ(RS_SetString(rs, 0, 0, "hi"), ERR_SUCCESS);
      },
      [](const RowSet& rs) {
        ASSERT_EQ(rs.columnCount, 1);
        ASSERT_EQ(rs.rowCount, 2);
        EXPECT_EQ(rs.columns[0].type, CT_LONGTEXT);
        EXPECT_EQ(rs.columns[0].width, kLongCellWidth);
        // The cell is copied out of raw column bytes with memcpy, which needs no alignment. c.data
        // still points at the row set's block, so it is valid only while the set lives.
        RsLongCell c;
        std::memcpy(&c, RS_Cell(&rs, 0, 0), sizeof c);
        EXPECT_EQ(c.length, 2u);
        EXPECT_STREQ(c.data, "hi");
        EXPECT_TRUE(RS_IsNull(&rs, 1, 0));
      },
      /*reencodes=*/false));
  // The length word of a long value is the plain 3, without a NUL, whereas xdr_cstring would send
  // 4 for the same text. The wire width is the fixed 8 whatever the value's length.
  v.push_back(Make<xdr_RowSet, RowSet>(
      "long text column", "00000001 00000001 0000000f 00000008 00000000 00000003 78797a00",
      [](RowSet* rs) {
        OneColumn(rs, CT_LONGTEXT, 0, 1);
        ASSERT_EQ(RS_SetString(rs, 0, 0, "xyz"), ERR_SUCCESS);
      },
      [](const RowSet& rs) {
        RsLongCell c;
        std::memcpy(&c, RS_Cell(&rs, 0, 0), sizeof c);
        EXPECT_EQ(c.length, 3u);
        EXPECT_STREQ(c.data, "xyz");
      }));
  // No value word follows a -1 indicator, so a reader has to look at the indicator before it takes
  // the four bytes of an integer.
  v.push_back(Make<xdr_RowSet, RowSet>(
      "NULL cell is the indicator -1 alone", "00000001 00000001 00000005 00000004 ffffffff",
      [](RowSet* rs) { OneColumn(rs, CT_INTEGER, 0, 1); },
      [](const RowSet& rs) { EXPECT_TRUE(RS_IsNull(&rs, 0, 0)); }));
  v.push_back(Make<xdr_InfoValue, InfoValue>(
      "info value text", "00000001 00000003 6f6e0000",
      [](InfoValue* iv) {
        iv->kind = IV_TEXT;
        iv->text = Dup("on");
      },
      [](const InfoValue& iv) {
        EXPECT_EQ(iv.kind, IV_TEXT);
        EXPECT_STREQ(iv.text, "on");
      }));
  // The kind word picks which single field follows: 2 is followed by the integer, 0x2a for 42, and
  // the text field is not sent at all.
  v.push_back(Make<xdr_InfoValue, InfoValue>(
      "info value integer", "00000002 0000002a",
      [](InfoValue* iv) {
        iv->kind = IV_INT;
        iv->integer = 42;
      },
      [](const InfoValue& iv) { EXPECT_EQ(iv.integer, 42); }));
  // 942 is 0x3ae. "a" goes as count 2 and a padded word, and the entry left null by ut_Calloc goes
  // as a bare count 0, so positions in the list are kept.
  v.push_back(Make<xdr_MessageList, MessageList>(
      "message list with a null entry", "000003ae 00000002 00000002 61000000 00000000",
      [](MessageList* m) {
        m->nativeCode = 942;
        m->count = 2;
        m->texts = static_cast<char**>(ut_Calloc(2, sizeof(char*)));
        m->texts[0] = Dup("a");
      },
      [](const MessageList& m) {
        EXPECT_EQ(m.nativeCode, 942);
        ASSERT_EQ(m.count, 2);
        EXPECT_STREQ(m.texts[0], "a");
        EXPECT_EQ(m.texts[1], nullptr);
      }));
  // The name is sent with its plain length, 2 for "ID", while text4 uses the cstring form, 4 for
  // "NUM". Three null texts stand between them. -9999 becomes ffffd8f1, and the zero between 0xa
  // and 0xb is the scale, which build leaves unset.
  v.push_back(Make<xdr_ColumnDescriptor, ColumnDescriptor>(
      "column descriptor",
      "00000002 49440000 00000000 00000000 00000000 00000004 4e554d00 ffffd8f1 00000004"
      " 00000001 0000000a 00000000 0000000b 00000005 00000004",
      [](ColumnDescriptor* d) {
        RS_SetColumnName(d, "ID");
        d->text4 = Dup("NUM");
        d->nativeType = -9999;
        d->sqlType = 4;
        d->nullable = 1;
        d->precision = 10;
        d->displaySize = 11;
        d->storageType = CT_INTEGER;
        d->storageWidth = 4;
      },
      [](const ColumnDescriptor& d) {
        EXPECT_STREQ(d.name, "ID");
        EXPECT_STREQ(d.text4, "NUM");
        EXPECT_EQ(d.nativeType, -9999);
        EXPECT_EQ(d.storageWidth, 4u);
      }));
  // In order: 2 statuses announced, the row set (1 column, 1 row, type 5, width 4, indicator 0,
  // value 7), then the statuses 0 and 3. The statuses come last, after the rows they describe.
  v.push_back(Make<xdr_FetchBlock, FetchBlock>(
      "fetch block of 2 statuses and 1 row",
      "00000002 00000001 00000001 00000005 00000004 00000000 00000007 00000000 00000003",
      [](FetchBlock* b) {
        ASSERT_EQ(FB_Reset(b, 2), ERR_SUCCESS);
        OneColumn(b->rows, CT_INTEGER, 0, 1);
        ASSERT_EQ(RS_SetInt(b->rows, 0, 0, 7), ERR_SUCCESS);
        // Only the first status is set here. The 3 expected for the second is the value FB_Reset
        // left in it.
        b->statuses[0] = 0;
      },
      [](const FetchBlock& b) {
        ASSERT_EQ(b.rowCount, 2u);
        EXPECT_EQ(b.statuses[0], 0);
        EXPECT_EQ(b.statuses[1], 3);
        int64_t value = 0;
        EXPECT_TRUE(RS_GetInt(b.rows, 0, 0, &value));
        EXPECT_EQ(value, 7);
      }));
  v.push_back(Make<xdr_ConnectArgs, ConnectArgs>(
      "connect without parameters", "00000005 00000000", [](ConnectArgs* a) { a->env = 5; },
      [](const ConnectArgs& a) { EXPECT_EQ(a.params, nullptr); }));
  v.push_back(Make<xdr_ConnectResult, ConnectResult>(
      "connect result without message", "00000000 00000009 00000000",
      [](ConnectResult* r) { r->handle = 9; },
      [](const ConnectResult& r) { EXPECT_EQ(r.message, nullptr); }));
  // After the leading 0 comes a presence word of 1 for the table pointer, then kind 1, count 1,
  // and the three words of the single entry.
  v.push_back(Make<xdr_OpTableResult, OpTableResult>(
      "op table result", "00000000 00000001 00000001 00000001 00000001 00000002 00001ffe",
      [](OpTableResult* r) {
        static const OpTableEntry entry{1, 2, 0x1ffe};
        r->table = static_cast<OpTable*>(ut_Calloc(1, sizeof(OpTable)));
        r->table->kind = 1;
        r->table->count = 1;
        // The static entry is copied into an allocated block, since the free pass releases both
        // the table and its entries.
        auto* e = static_cast<OpTableEntry*>(ut_Calloc(1, sizeof(OpTableEntry)));
        *e = entry;
        r->table->entries = e;
      },
      [](const OpTableResult& r) {
        ASSERT_NE(r.table, nullptr);
        ASSERT_EQ(r.table->count, 1u);
        EXPECT_EQ(r.table->entries[0].mask, 0x1ffeu);
      }));
  v.push_back(Make<xdr_ExtFetchResult, ExtFetchResult>(
      "block fetch result without block", "00000000 00000000 00000000 ffffffff",
      [](ExtFetchResult* r) { r->rowCount = -1; },
      [](const ExtFetchResult& r) {
        EXPECT_EQ(r.block, nullptr);
        EXPECT_EQ(r.rowCount, -1);
      }));
  // The column numbers are 16 bits in memory, but each takes a whole word on the wire. Their
  // count, 2, stands after the three zero words and just before them.
  v.push_back(Make<xdr_SetPosArgs, SetPosArgs>(
      "set position arguments",
      "00000007 00000001 00000000 00000000 00000000 00000002 00000001 00000002",
      [](SetPosArgs* a) {
        a->handle = 7;
        a->row = 1;
        a->columnCount = 2;
        a->columns = static_cast<uint16_t*>(ut_Calloc(2, sizeof(uint16_t)));
        a->columns[0] = 1;
        a->columns[1] = 2;
      },
      [](const SetPosArgs& a) {
        ASSERT_EQ(a.columnCount, 2u);
        EXPECT_EQ(a.columns[1], 2);
        EXPECT_EQ(a.values, nullptr);
      }));
  // This text is counted without a NUL, 3 for "abc", unlike xdr_cstring, and so is not held to the
  // 16-bit count of that form.
  v.push_back(Make<xdr_HandleText, HandleText>(
      "handle and SQL text", "00000003 00000003 61626300",
      [](HandleText* a) {
        a->handle = 3;
        a->text = Dup("abc");
      },
      [](const HandleText& a) { EXPECT_STREQ(a.text, "abc"); }));
  return v;
}

// Building and decoding are checked against the same constant bytes. A round trip alone would miss
// a mistake made the same way in both directions.
TEST(AgentRecordsGolden, EncodesAndDecodesEachFixture) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    Bytes golden = Hex(f.hex);
    if (f.encode) {
      auto bytes = f.encode();
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(ToHex(*bytes), ToHex(golden));
    }
    EXPECT_TRUE(f.decode(golden, true));
  }
}

// The assertions see only that decoding fails; a leak shows when the test runs under a leak
// checker. The prefixes start at 0 bytes and also end inside words, so each read of each routine
// gets its turn to fail.
TEST(AgentRecordsGolden, EveryTruncationFailsAndLeaksNothing) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    Bytes golden = Hex(f.hex);
    for (size_t n = 0; n < golden.size(); ++n) {
      Bytes prefix(golden.begin(), golden.begin() + static_cast<long>(n));
      EXPECT_FALSE(f.decode(prefix, false)) << "prefix of " << n << " bytes decoded";
    }
  }
}

// --- cstring bounds -----------------------------------------------------------------------

TEST(AgentRecordsCstring, CountIsSixteenBits) {
  // The longest text has 65534 characters, whose count with the NUL is 65535, the largest 16-bit
  // value. One character more would need 65536.
  std::string longest(AGENT_MAX_CSTRING, 'x');
  // The text is borrowed from the string. Encode runs no free pass on its argument, so the pointer
  // does not reach ut_Free.
  char* text = longest.data();
  EXPECT_TRUE(Encode<xdr_cstring>(&text).has_value());
  std::string tooLong(AGENT_MAX_CSTRING + 1, 'x');
  text = tooLong.data();
  EXPECT_FALSE(Encode<xdr_cstring>(&text).has_value()) << "65535 characters must not encode";

  Decoded<xdr_cstring, char*> wide(Hex("00010000"));  // count 65536
  EXPECT_FALSE(wide.ok);
  Decoded<xdr_cstring, char*> huge(Hex("ffffffff"));
  EXPECT_FALSE(huge.ok);
  // The pointer is still null because the bound is tested before the block is allocated and
  // stored.
  EXPECT_EQ(huge.value, nullptr);
}

// --- kinds --------------------------------------------------------------------------------

TEST(AgentRecordsKinds, UndefinedKindsFailBothWays) {
  InfoValue iv{3, nullptr, 0};
  EXPECT_FALSE(Encode<xdr_InfoValue>(&iv).has_value());
  Decoded<xdr_InfoValue, InfoValue> d(Hex("00000003"));
  EXPECT_FALSE(d.ok);

  // The count is 0, so both the table and its two words are complete apart from the kind. Kind 2
  // is the only ground for refusal, not a null array or a short stream.
  OpTable t{2, 0, nullptr};
  EXPECT_FALSE(Encode<xdr_OpTable>(&t).has_value());
  Decoded<xdr_OpTable, OpTable> dt(Hex("00000002 00000000"));
  EXPECT_FALSE(dt.ok);
}

// The limit of ten applies in both directions. One array serves for both sides of it: only count
// changes between the attempts, while the eleven texts stay as they are.
TEST(AgentRecordsMessages, ElevenTextsDoNotTravel) {
  MessageList m{};
  m.count = 11;
  m.texts = static_cast<char**>(ut_Calloc(11, sizeof(char*)));
  for (int i = 0; i < 11; ++i) m.texts[i] = Dup("m");
  EXPECT_FALSE(Encode<xdr_MessageList>(&m).has_value());
  m.count = 10;
  EXPECT_TRUE(Encode<xdr_MessageList>(&m).has_value());
  // The free pass goes by count, so it must be 11 again; at 10 the last text would stay allocated.
  m.count = 11;
  xdr_free(XdrProc<xdr_MessageList>, &m);

  Decoded<xdr_MessageList, MessageList> d(Hex("00000000 0000000b"));
  EXPECT_FALSE(d.ok);
}

// --- descriptor names ---------------------------------------------------------------------

TEST(AgentRecordsDescriptor, LongNameIsCutAndFieldsAfterItStayIntact) {
  // The decoder keeps only what fits the name field but has to consume the whole name and its
  // padding, or the fields behind it would be read from name bytes. The lengths include some that
  // need padding (43 needs one byte) and some that don't (44).
  for (size_t length : {43u, 44u, 200u, 255u, 256u, 300u, 65535u}) {
    SCOPED_TRACE(length);
    std::string name(length, 'N');
    Bytes wire;
    // Appends a word with its high byte first, whatever the host's byte order: 12 gives 00 00 00
    // 0c.
    auto word = [&wire](uint32_t w) {
      for (int s = 24; s >= 0; s -= 8) wire.push_back(static_cast<uint8_t>(w >> s));
    };
    word(static_cast<uint32_t>(length));
    wire.insert(wire.end(), name.begin(), name.end());
    while (wire.size() % 4) wire.push_back(0);
    for (int i = 0; i < 4; ++i) word(0);  // four null texts
    // The eight values differ from one another, so a shift by even one field shows. A descriptor
    // may carry storage type 17, although a row-set column of that type is refused on the wire.
    for (uint32_t w : {5u, 12u, 1u, 30u, 2u, 31u, 17u, 21u}) word(w);
    Decoded<xdr_ColumnDescriptor, ColumnDescriptor> d(wire);
    ASSERT_TRUE(d.ok);
    // One place of the name field is kept for the NUL, hence the size less one. Shorter names come
    // back whole, since substr stops at the end of the text.
    EXPECT_EQ(std::string(d.value.name), name.substr(0, kColumnNameSize - 1));
    EXPECT_EQ(d.value.nativeType, 5);
    EXPECT_EQ(d.value.sqlType, 12);
    EXPECT_EQ(d.value.nullable, 1);
    EXPECT_EQ(d.value.precision, 30u);
    EXPECT_EQ(d.value.scale, 2);
    EXPECT_EQ(d.value.displaySize, 31u);
    EXPECT_EQ(d.value.storageType, 17);
    EXPECT_EQ(d.value.storageWidth, 21u);
  }
  Decoded<xdr_ColumnDescriptor, ColumnDescriptor> tooLong(Hex("00010000"));
  EXPECT_FALSE(tooLong.ok);
}

// --- cell round trips ---------------------------------------------------------------------

uint32_t DeclaredWidth(int32_t type) {
  // The widths leave room for the longest value CellValue makes. The largest number is 3 * 7 + 23
  // = 44, so a value is at most "v44" plus a NUL and "b", five bytes.
  switch (type) {
    case CT_CHAR:
    case CT_BINARY:
      return 6;
    case CT_CSTRING:
    case CT_VARCHAR1:
    case CT_VARCHAR2:
    case CT_VARCHAR4:
    case CT_VARBIN1:
    case CT_VARBIN2:
    case CT_VARBIN4:
      return 9;
    default:
      // The remaining types get 0 because their width follows from the type: an integer declared
      // with 0 still has width 4 in the fixtures.
      return 0;
  }
}

// The bytes a cell of row r holds as a value (the texts/bytes of the counted types).
std::string CellValue(int32_t type, uint16_t r) {
  // The number depends on both row and type, so a value that lands in the wrong row does not
  // match. The byte types also get a NUL in the middle, which would cut the value short in code
  // that looks for a terminator.
  std::string s = "v" + std::to_string(r * 7 + type);
  if (type == CT_BINARY || type == CT_LONGBINARY || type >= CT_VARBIN1)
    s += std::string(1, '\0') + "b";
  return s;
}

void FillCell(RowSet* rs, int32_t type, uint16_t r) {
  uint8_t* cell = RS_Cell(rs, r, 0);
  ASSERT_NE(cell, nullptr);
  const uint32_t width = rs->columns[0].width;
  switch (type) {
    case CT_NONE:
      // There are no value bytes to write for this type; the indicator alone tells a present cell
      // from a NULL one.
      rs->columns[0].indicators[r] = 0;
      return;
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
    case CT_VARBIN4: {
      std::string v = CellValue(type, r);
      // The length is passed explicitly because of the NUL inside byte values. RS_SetBytes also
      // marks the cell as present, so this arm returns without reaching the indicator line at the
      // end.
      ASSERT_EQ(RS_SetBytes(rs, r, 0, v.data(), v.size()), ERR_SUCCESS);
      return;
    }
    case CT_REAL: {
      float f = 1.5f + r;
      std::memcpy(cell, &f, 4);
      break;
    }
    case CT_DOUBLE: {
      double d = -2.25 - r;
      std::memcpy(cell, &d, 8);
      break;
    }
    case CT_TIMESTAMP: {
      RsTimestamp ts{static_cast<int16_t>(1999 + r), 12, 31, 23, 59, 58, 999999999u - r};
      std::memcpy(cell, &ts, sizeof ts);
      break;
    }
    default:  // integers, dates, times: a pattern of bytes that fits each field
      // Each byte has its high bit set, for example 81 84 87 8a in row 0, so an integer type
      // narrower than a word must survive being widened to one and cut back.
      for (uint32_t i = 0; i < width; ++i) cell[i] = static_cast<uint8_t>(0x81 + r + i * 3);
      if (type == CT_DATE || type == CT_TIME) {
        // Odd bytes are overwritten with the row number: six bytes in row 2 become 83 02 89 02 8f
        // 02.
        for (uint32_t i = 1; i < width; i += 2) cell[i] = static_cast<uint8_t>(r);
      }
      break;
  }
  // Cells start out NULL and the arms above write only bytes, so without this line the value would
  // be there but would not travel.
  rs->columns[0].indicators[r] = 0;
}

// The value bytes of a decoded cell, as the counted types carry them.
std::string DecodedLong(const RowSet& rs, uint16_t r) {
  RsLongCell c;
  std::memcpy(&c, RS_Cell(&rs, r, 0), sizeof c);
  return c.length ? std::string(c.data, c.length) : std::string();
}

// Covers each type number from 0 up, with no rows, one row and four rows. Moving the NULL over the
// rows, and having none at all, checks that a cell without value bytes does not shift its
// neighbours.
TEST(AgentRecordsRowSet, EveryCellTypeRoundTripsWithNullsInEachPosition) {
  for (int32_t type = 0; type <= kColTypeMax; ++type) {
    for (uint16_t rows : {0, 1, 4}) {
      // nullAt == rows: no NULL; otherwise that row is NULL.
      for (uint16_t nullAt = 0; nullAt <= rows; ++nullAt) {
        SCOPED_TRACE("type " + std::to_string(type) + " rows " + std::to_string(rows) +
                     " null at " + std::to_string(nullAt));
        RowSet rs{};
        OneColumn(&rs, type, DeclaredWidth(type), rows);
        for (uint16_t r = 0; r < rows; ++r)
          if (r != nullAt) FillCell(&rs, type, r);
        auto bytes = Encode<xdr_RowSet>(&rs);
        ASSERT_TRUE(bytes.has_value());
        Decoded<xdr_RowSet, RowSet> d(*bytes);
        ASSERT_TRUE(d.ok);
        if (rows == 0) {
          EXPECT_EQ(d.value.columnCount, 0);
          EXPECT_EQ(d.value.columns, nullptr);
          // rs is a plain struct without a destructor, so leaving the round early has to release
          // it here as well.
          RS_Free(&rs);
          continue;
        }
        ASSERT_EQ(d.value.columnCount, 1);
        ASSERT_EQ(d.value.rowCount, rows);
        const RowSetColumn& got = d.value.columns[0];
        // Both ranges rest on the numeric order of the types: the counted texts are contiguous and
        // the counted byte types are the highest. Decoding folds them into the two long types,
        // while other types keep their own.
        const bool text = type >= CT_CSTRING && type <= CT_VARCHAR4;
        const bool binary = type >= CT_VARBIN1;
        EXPECT_EQ(got.type, text ? CT_LONGTEXT : binary ? CT_LONGBINARY : type);
        for (uint16_t r = 0; r < rows; ++r) {
          EXPECT_EQ(RS_IsNull(&d.value, r, 0), r == nullAt) << "row " << r;
          if (r == nullAt) continue;
          if (text || binary || type == CT_LONGTEXT || type == CT_LONGBINARY) {
            std::string want = CellValue(type, r);
            if (type == CT_CSTRING) want = want.substr(0, want.find('\0'));
            EXPECT_EQ(DecodedLong(d.value, r), want) << "row " << r;
            if (got.type == CT_LONGTEXT) {
              RsLongCell c;
              std::memcpy(&c, RS_Cell(&d.value, r, 0), sizeof c);
              ASSERT_NE(c.data, nullptr);
              // A long text must have a NUL just past its length, so that it can be used as a C
              // string. For long bytes no such promise is tested.
              EXPECT_EQ(c.data[c.length], '\0');
            }
          } else {
            ASSERT_EQ(got.width, rs.columns[0].width);
            // The whole cell is compared, not just the value, so for CT_CHAR and CT_BINARY the
            // fill after a short value has to survive too.
            EXPECT_EQ(0, std::memcmp(RS_Cell(&d.value, r, 0), RS_Cell(&rs, r, 0), got.width))
                << "row " << r;
          }
        }
        RS_Free(&rs);
      }
    }
  }
}

TEST(AgentRecordsRowSet, SeveralColumnsRoundTripInOrder) {
  ColumnDescriptor d[3] = {};
  d[0].storageType = CT_INTEGER;
  d[1].storageType = CT_CSTRING;
  d[1].storageWidth = 10;
  d[2].storageType = CT_DOUBLE;
  RowSet rs{};
  ASSERT_EQ(RS_FromColDescs(d, 3, 3, &rs), ERR_SUCCESS);
  rs.rowCount = 3;
  for (uint16_t r = 0; r < 3; ++r) {
    RS_SetInt(&rs, r, 0, 100 + r);
    // A null pointer stores NULL, which puts the middle row's gap between two columns that do have
    // values there.
    RS_SetString(&rs, r, 1, r == 1 ? nullptr : "text");
    double v = r / 4.0;
    std::memcpy(RS_Cell(&rs, r, 2), &v, 8);
    // The double is copied in as raw bytes, so its indicator has to be set by hand; the RS_Set
    // calls above do that themselves.
    rs.columns[2].indicators[r] = 0;
  }
  auto bytes = Encode<xdr_RowSet>(&rs);
  ASSERT_TRUE(bytes.has_value());
  Decoded<xdr_RowSet, RowSet> got(*bytes);
  ASSERT_TRUE(got.ok);
  for (uint16_t r = 0; r < 3; ++r) {
    int64_t i = 0;
    EXPECT_TRUE(RS_GetInt(&got.value, r, 0, &i));
    EXPECT_EQ(i, 100 + r);
    EXPECT_EQ(RS_IsNull(&got.value, r, 1), r == 1);
    double v = 0;
    std::memcpy(&v, RS_Cell(&got.value, r, 2), 8);
    EXPECT_EQ(v, r / 4.0);
  }
  RS_Free(&rs);
}

// --- refusals -----------------------------------------------------------------------------

struct Refusal {
  const char* name;
  const char* hex;
};

// The words are column count, row count, then type, width and cells for each column. In the 65535
// x 16 MiB case the width is at its bound, but the product is about 1 TiB and does not fit 32
// bits. In the budget case each column takes 16 x 8 MiB = 128 MiB, so the sum over the columns has
// to be checked too.
TEST(AgentRecordsRowSet, MalformedColumnsAreRefused) {
  const Refusal cases[] = {
      {"type 17 on the wire", "00000001 00000001 00000011 00000008 ffffffff"},
      {"type 23 on the wire", "00000001 00000001 00000017 00000008 ffffffff"},
      {"type 24", "00000001 00000001 00000018 00000004 ffffffff"},
      {"negative type", "00000001 00000001 ffffffff 00000004 ffffffff"},
      {"negative width", "00000001 00000001 00000001 ffffffff ffffffff"},
      {"integer of width 2", "00000001 00000001 00000005 00000002 ffffffff"},
      {"double of width 4", "00000001 00000001 0000000a 00000004 ffffffff"},
      {"timestamp of width 14", "00000001 00000001 0000000d 0000000e ffffffff"},
      {"column count above 16 bits", "00010001 00000001"},
      {"row count above 16 bits", "00000001 00010001"},
      {"fixed text wider than 16 MiB", "00000001 00000001 00000001 01000001 ffffffff"},
      {"fixed text of 65535 x 16 MiB", "00000001 0000ffff 00000001 01000000 ffffffff"},
      {"long text of 4 GiB", "00000001 00000001 0000000f 00000008 00000000 ffffffff"},
      {"long text above 16 MiB", "00000001 00000001 0000000f 00000008 00000000 01000001"},
      {"columns beyond the row-set budget",
       "00000002 00000010 00000001 00800000 ffffffff ffffffff ffffffff ffffffff ffffffff"
       " ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff ffffffff"
       " ffffffff ffffffff 00000001 00800000"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded<xdr_RowSet, RowSet> d(Hex(c.hex));
    EXPECT_FALSE(d.ok);
  }
}

// The counts probe different edges: ffffffff is the largest word, 00010000 is one past 16 bits,
// 7fffffff is the largest positive signed value and 80000000 turns negative when taken as signed.
// Where a pointer is checked, null shows that no array had been stored.
TEST(AgentRecordsArrays, HugeCountsAreRefusedBeforeAllocation) {
  // Under ASan an allocation of these sizes would be reported; the counts must be refused.
  {
    Decoded<xdr_BindParamsArgs, BindParamsArgs> d(Hex("00000001 ffffffff"));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.value.bindings, nullptr);
  }
  {
    Decoded<xdr_BindParamsArgs, BindParamsArgs> d(Hex("00000001 00010000"));
    EXPECT_FALSE(d.ok);
  }
  {
    Decoded<xdr_DescribeResult, DescribeResult> d(Hex("00000000 7fffffff"));
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.value.descriptors, nullptr);
  }
  {
    Decoded<xdr_SetPosArgs, SetPosArgs> d(
        Hex("00000001 00000001 00000000 00000000 00000000 80000000"));
    EXPECT_FALSE(d.ok);
  }
  {
    Decoded<xdr_HandleText, HandleText> d(Hex("00000001 01000001"));  // 16 MiB + 1
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.value.text, nullptr);
  }
  {
    Decoded<xdr_OpTableResult, OpTableResult> d(Hex("00000000 00000001 00000001 ffffffff"));
    EXPECT_FALSE(d.ok);
  }
}

TEST(AgentRecordsFetchBlock, RowCountsAreBounded) {
  {
    Decoded<xdr_FetchBlock, FetchBlock> d(Hex("00011170"));  // 70000
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.value.statuses, nullptr);
  }
  {
    // Two statuses but a row set of three rows.
    Decoded<xdr_FetchBlock, FetchBlock> d(
        Hex("00000002 00000001 00000003 00000005 00000004 ffffffff ffffffff ffffffff"
            " 00000000 00000000"));
    // The three NULL cells and both statuses are present in full, so the refusal comes from the
    // mismatch of the counts and not from a short stream.
    EXPECT_FALSE(d.ok);
  }
  {
    // Three statuses, a row set of one row (a partial last block) is fine.
    Decoded<xdr_FetchBlock, FetchBlock> d(
        Hex("00000003 00000001 00000001 00000005 00000004 ffffffff 00000000 00000003"
            " 00000003"));
    // The rule is one-sided: a row set may have fewer rows than there are statuses, but not more.
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.value.rowCount, 3u);
    EXPECT_EQ(d.value.rows->rowCount, 1);
  }
  {
    // A block without data: statuses only.
    Decoded<xdr_FetchBlock, FetchBlock> d(Hex("00000001 00000000 00000000 00000005"));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.value.statuses[0], 5);
    // The row set is still there, only without columns, so a reader can follow the pointer in a
    // block that has no data.
    EXPECT_EQ(d.value.rows->columnCount, 0);
  }
  FetchBlock big{};
  // statuses is null here, so the count must be refused before the encoder reads the array.
  big.rowCount = 70000;
  EXPECT_FALSE(Encode<xdr_FetchBlock>(&big).has_value());
}

TEST(AgentRecordsRowSet, EncoderRefusesCellsThatLeaveTheirColumn) {
  RowSet rs{};
  OneColumn(&rs, CT_VARCHAR1, 4, 1);
  // The declared width of 4 gives a cell of one prefix byte and four characters. Trusting a prefix
  // of 200 would read far past the column's memory.
  rs.columns[0].data[0] = 200;  // a length prefix beyond the 5-byte cell
  rs.columns[0].indicators[0] = 0;
  EXPECT_FALSE(Encode<xdr_RowSet>(&rs).has_value());
  rs.rowCount = 2;  // more rows than allocated
  // Puts the prefix right again, so that the row count is the only thing left to refuse.
  rs.columns[0].data[0] = 1;
  EXPECT_FALSE(Encode<xdr_RowSet>(&rs).has_value());
  RS_Free(&rs);
}

// Cells are written straight into the stream's buffer where it has room, word by word where
// it has not (a stdio stream never has): both must give the same bytes for every type.
TEST(AgentRecordsRowSet, BufferAndWordByWordWritesGiveTheSameBytes) {
  for (int32_t type = 0; type <= kColTypeMax; ++type) {
    SCOPED_TRACE("type " + std::to_string(type));
    const uint16_t rows = 4;
    RowSet rs{};
    OneColumn(&rs, type, DeclaredWidth(type), rows);
    // Row 2 stays NULL, so the comparison also covers going from a value to a bare indicator and
    // back.
    for (uint16_t r = 0; r < rows; ++r)
      if (r != 2) FillCell(&rs, type, r);
    auto buffered = Encode<xdr_RowSet>(&rs);
    ASSERT_TRUE(buffered.has_value());
    char* text = nullptr;
    size_t size = 0;
    FILE* file = ::open_memstream(&text, &size);
    ASSERT_NE(file, nullptr);
    XDR x;
    xdrstdio_create(&x, file, XDR_ENCODE);
    EXPECT_TRUE(xdr_RowSet(&x, &rs));
    // Destroying the XDR stream leaves the FILE open. It is closed separately, and only after that
    // are text and size final; the buffer then belongs to the test and is released with free.
    xdr_destroy(&x);
    std::fclose(file);
    EXPECT_EQ(Bytes(text, text + size), *buffered);
    std::free(text);
    RS_Free(&rs);
  }
}

// A reply is sized before it is written; the count of a row set must refuse exactly what
// the writer refuses (a count that passed and a write that failed would cut the record).
TEST(AgentRecordsRowSet, SizingRefusesWhatTheWriterRefuses) {
  // Calls the writer directly. Encode would not do, since it sizes first and would return before
  // the writer ran.
  auto writes = [](RowSet* rs) {
    std::vector<char> buffer(1 << 16);
    XDR x;
    xdrmem_create(&x, buffer.data(), static_cast<uint32_t>(buffer.size()), XDR_ENCODE);
    return xdr_RowSet(&x, rs) != 0;
  };
  struct Case {
    const char* name;
    int32_t type;
    // A plain function pointer, so the spoilers can't capture anything. Each one damages a set
    // that was sound until then, which ties the refusal to that one change.
    void (*spoil)(RowSet*);
  };
  const Case cases[] = {
      {"prefix beyond the cell", CT_VARCHAR1, [](RowSet* rs) { rs->columns[0].data[0] = 200; }},
      {"long text above the bound", CT_LONGTEXT,
       [](RowSet* rs) {
         static char block[1];  // never read: the length is refused first
         RsLongCell c{AGENT_MAX_TEXT + 1, block};
         std::memcpy(rs->columns[0].data, &c, sizeof c);
       }},
      {"long bytes without a block", CT_LONGBINARY,
       [](RowSet* rs) {
         // A null block is acceptable only for an empty value; with length 3 it must be refused
         // rather than sent as nothing.
         RsLongCell c{3, nullptr};
         std::memcpy(rs->columns[0].data, &c, sizeof c);
       }},
      {"integer of width 2", CT_INTEGER, [](RowSet* rs) { rs->columns[0].width = 2; }},
      {"type 24", CT_INTEGER, [](RowSet* rs) { rs->columns[0].type = kColTypeMax + 1; }},
      {"no cells", CT_INTEGER, [](RowSet* rs) { rs->columns[0].data = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowSet rs{};
    OneColumn(&rs, c.type, DeclaredWidth(c.type), 1);
    // The cell must count as present, because a NULL cell's value bytes are not looked at and the
    // damage would go unnoticed.
    rs.columns[0].indicators[0] = 0;
    // Keeps the three fields that the spoilers may overwrite. Without the saved pointer the cells
    // could not be released after the "no cells" case.
    uint8_t* data = rs.columns[0].data;
    const uint32_t width = rs.columns[0].width;
    const int32_t type = rs.columns[0].type;
    c.spoil(&rs);
    EXPECT_EQ(xdr_Sizeof(XdrProc<xdr_RowSet>, &rs), -1);
    EXPECT_FALSE(writes(&rs));
    rs.columns[0].data = data;  // whole again, so that it frees as it was made
    rs.columns[0].width = width;
    rs.columns[0].type = type;
    // Clears the damaged cell before the set is released. In the long-text case it holds a pointer
    // to a static array, which is not the row set's to free.
    std::memset(data, 0, width);
    RS_Free(&rs);
  }
}

// The value of a text or byte cell as the client reads it: its bytes, or "NULL".
std::string SpanText(const RowSet& rs, uint16_t c, uint16_t r) {
  // Brings long cells and length-prefixed cells to one string form, so that the two decodes can be
  // compared. "NULL" can't be mistaken for a value here, as the random values hold only lower-case
  // letters and NUL bytes.
  const RowSetColumn& col = rs.columns[c];
  if (col.indicators[r] != 0) return "NULL";
  const uint8_t* cell = col.data + static_cast<size_t>(r) * col.width;
  if (RS_IsLongType(col.type)) {
    RsLongCell lc;
    std::memcpy(&lc, cell, sizeof lc);
    // The length is given explicitly to keep NUL bytes inside the value, and an empty value may
    // have a null pointer, which is replaced by "".
    return std::string(lc.data ? lc.data : "", lc.length);
  }
  EXPECT_TRUE(col.type == CT_VARCHAR4 || col.type == CT_VARBIN4) << col.type;
  uint32_t n = 0;
  std::memcpy(&n, cell, 4);
  // The four prefix bytes and the value together must stay inside the cell, or the string built
  // below would run into the next row.
  EXPECT_LE(n + 4u, col.width);
  return std::string(reinterpret_cast<const char*>(cell + 4), n);
}

// A block decoded to be read once gives every cell's value as the usual decode does, in
// cells of a length-prefixed type where they stay within twice the memory of long cells
// (else long cells), and sent on again travels as the same long values. Random blocks of texts and bytes:
// NULLs, empty values, values with a NUL inside, now and then one value far longer than the
// rest.
TEST(AgentRecordsFetchResult, ReadOnceDecodeGivesTheSameValues) {
  // The fixed seed makes the rounds repeat, so the round number in the trace is enough to find a
  // failing block again.
  std::srand(97);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint16_t rows = static_cast<uint16_t>(1 + std::rand() % 70);
    const bool oneLong = std::rand() % 4 == 0;
    FetchResult sent{};
    ASSERT_EQ(RS_Init(&sent.rows, 2), ERR_SUCCESS);
    sent.rows.columnCount = 2;
    sent.rows.rowCount = rows;
    sent.rows.rowsAllocated = rows;
    for (uint16_t c = 0; c < 2; ++c) {
      RowSetColumn& col = sent.rows.columns[c];
      col.type = c == 0 ? CT_LONGTEXT : CT_LONGBINARY;
      col.width = kLongCellWidth;
      ASSERT_EQ(RS_AllocColumn(&col, rows), ERR_SUCCESS);
      for (uint16_t r = 0; r < rows; ++r) {
        if (std::rand() % 8 == 0) {
          col.indicators[r] = -1;
          continue;
        }
        size_t length = static_cast<size_t>(std::rand() % 60);
        // One value of 3000 to 5999 bytes among values below 60 makes equally wide cells wasteful,
        // which forces the fallback to long cells. When the middle row happens to be NULL, the
        // round has no such value.
        if (oneLong && r == rows / 2) length = 3000 + static_cast<size_t>(std::rand() % 3000);
        std::string value(length, '\0');
        for (char& ch : value) ch = static_cast<char>(std::rand() % 5 == 0 ? 0 : 'a' + std::rand() % 26);
        // A one-column set laid over col, so that RS_SetBytes at column 0 fills the column of
        // sent. It only borrows the column and must not be released.
        RowSet view{1, rows, 1, rows, &col};
        ASSERT_EQ(RS_SetBytes(&view, r, 0, value.data(), value.size()), ERR_SUCCESS);
      }
    }
    auto bytes = Encode<xdr_FetchResult>(&sent);
    ASSERT_TRUE(bytes.has_value());
    Decoded<xdr_FetchResult, FetchResult> usual(*bytes);
    Decoded<xdr_FetchResultToRead, FetchResult> once(*bytes);
    ASSERT_TRUE(usual.ok);
    ASSERT_TRUE(once.ok);
    ASSERT_EQ(once.value.rows.rowCount, rows);
    for (uint16_t c = 0; c < 2; ++c) {
      const RowSetColumn& col = once.value.rows.columns[c];
      uint64_t longest = 0, total = 0;
      for (uint16_t r = 0; r < rows; ++r) {
        EXPECT_EQ(SpanText(once.value.rows, c, r), SpanText(usual.value.rows, c, r)) << r;
        const std::string v = SpanText(usual.value.rows, c, r);
        if (v != "NULL") longest = std::max<uint64_t>(longest, v.size()), total += v.size();
      }
      // Suppose 16-byte long cells, 10 rows and 300 bytes of values. With a longest value of 50,
      // 10 * 54 = 540 is within 2 * (160 + 300 + 10) = 940, so prefixed cells are used. With 5300
      // bytes and a longest value of 5000, 50040 exceeds 10940 and the cells stay long. Each
      // column is decided separately.
      const bool fits = rows * (4 + std::max<uint64_t>(longest, 1)) <=
                        2 * (uint64_t{rows} * kLongCellWidth + total + rows);
      EXPECT_EQ(RS_IsLongType(col.type), !fits) << "longest " << longest;
    }
    // Sent on again, its cells travel as the same long values.
    auto again = Encode<xdr_FetchResult>(&once.value);
    ASSERT_TRUE(again.has_value());
    Decoded<xdr_FetchResult, FetchResult> resent(*again);
    ASSERT_TRUE(resent.ok);
    for (uint16_t c = 0; c < 2; ++c) {
      // The length-prefixed form is local to the reader: on the wire the columns have their long
      // types again.
      EXPECT_EQ(resent.value.rows.columns[c].type, sent.rows.columns[c].type);
      for (uint16_t r = 0; r < rows; ++r)
        EXPECT_EQ(SpanText(resent.value.rows, c, r), SpanText(usual.value.rows, c, r)) << r;
    }
    RS_Free(&sent.rows);
  }
}

// The read-once decode keeps the usual bounds: a value past the long-value bound, a text
// past the row set's budget, and every cut of a block are refused, and nothing leaks.
TEST(AgentRecordsFetchResult, ReadOnceDecodeRefusesWhatTheUsualOneRefuses) {
  // code 0, 1 column, 2 rows, long text: "ab", then NULL.
  const Bytes good = Hex(
      "00000000 00000001 00000002 0000000f 00000008 00000000 00000002 61620000 ffffffff");
  {
    Decoded<xdr_FetchResultToRead, FetchResult> d(good);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(SpanText(d.value.rows, 0, 0), "ab");
    EXPECT_EQ(SpanText(d.value.rows, 0, 1), "NULL");
  }
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Decoded<xdr_FetchResultToRead, FetchResult> d(Bytes(good.begin(), good.begin() + cut));
    EXPECT_FALSE(d.ok) << cut;
  }
  // A length past the long-value bound, and one past the budget of a row set.
  for (const char* length : {"01000001", "7fffffff"}) {
    // The stream ends right after the length word, so the case holds no value bytes at all, only
    // the claim of them.
    Decoded<xdr_FetchResultToRead, FetchResult> d(Hex(
        (std::string("00000000 00000001 00000001 0000000f 00000008 00000000 ") + length).c_str()));
    EXPECT_FALSE(d.ok) << length;
  }
  for (long nth = 1; nth <= 8; ++nth) {
    ut_FailAllocAfter(nth);
    {
      // The outcome is not asserted, because nth may exceed the number of allocations the decode
      // makes, and then it succeeds. What matters is that the record can be released in either
      // state.
      Decoded<xdr_FetchResultToRead, FetchResult> d(good);
      (void)d;
    }
    // Follows the inner block, so the record has been released before the forced failure is
    // switched off for the next round.
    ut_FailAllocAfter(0);
  }
}

TEST(AgentRecordsAlloc, FailedAllocationsFailTheDecodeAndLeakNothing) {
  // A row set with a long cell and a message list: fail each allocation in turn.
  const Bytes rows =
      Hex("00000002 00000002 0000000f 00000008 00000000 00000002 61620000"
          " 00000000 00000001 63000000 00000005 00000004 00000000 00000001"
          " ffffffff");
  // The set holds the texts "ab" and "c" in one column and 1 and NULL in the other, so later
  // failures strike when some long values are already owned and must be released.
  for (long nth = 1; nth <= 12; ++nth) {
    ut_FailAllocAfter(nth);
    {
      Decoded<xdr_RowSet, RowSet> d(rows);
      (void)d;
    }
    ut_FailAllocAfter(0);
  }
  // With failures off the same bytes decode, which shows that the rounds above were working on a
  // valid record.
  Decoded<xdr_RowSet, RowSet> ok(rows);
  EXPECT_TRUE(ok.ok);
}

}  // namespace
}  // namespace vtr
