// Tests of statement-option negotiation and scs_DriverGetInfo over a driver's slot 0.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/ops.h"

namespace vtr {
namespace {

// A slot 0 that answers integer items from a settable mask and item 11 from a text.
struct InfoStub {
  static inline int32_t mask = 0;
  static inline const char* rowUpdates = "N";
  static inline ErrorCode answer = 0;
  static inline InfoId lastId = 0;
  static ErrorCode GetInfo(Handle, InfoId id, void* buffer, uint16_t length, uint16_t* out) {
    lastId = id;
    if (answer != 0) return answer;
    if (INFO_Kind(id) == INFO_KIND_INT) {
      INFO_PutInt(buffer, mask);
      if (out) *out = 4;
      return 0;
    }
    ut_StrCopyOut(rowUpdates, static_cast<char*>(buffer), length, out);
    return 0;
  }
};

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ops_ = DriverOps{};
    ops_.GetInfo = InfoStub::GetInfo;
    engine_ = DbEngine{&ops_};
    scroll_ = ScrollOptions{};
    scroll_.engine = &engine_;
    scroll_.connection = 7;
    InfoStub::mask = 0;
    InfoStub::answer = 0;
    InfoStub::rowUpdates = "N";
  }
  DriverOps ops_{};
  DbEngine engine_{};
  ScrollOptions scroll_{};
};

constexpr int32_t kConcurrencyFallbacks[] = {2, 3, 4, 3, OPT_END};
constexpr int32_t kConcurrencyPairs[] = {1, 1, 2, 2, 4, 3, 8, 4, OPT_END};
constexpr int32_t kCursorFallbacks[] = {2, 1, 3, 1, OPT_END};
constexpr int32_t kCursorPairs[] = {1, 0, 2, 1, 4, 2, 16, 3, OPT_END};
constexpr OptionValueMap kMap[] = {
    {7, 43, kConcurrencyFallbacks, kConcurrencyPairs},
    {6, 44, kCursorFallbacks, kCursorPairs},
    {0, 0, {}, {}},
};

struct NegotiateCase {
  int32_t option;
  int32_t mask;
  int32_t request;
  ErrorCode rc;
  int32_t result;
};

TEST_F(OptionsTest, NegotiateTable) {
  const NegotiateCase cases[] = {
      {7, 4, 2, 75, 3},   // only row versions: 2 becomes 3
      {7, 1, 2, 43, 2},   // no bit of 2, 3 or 4
      {7, 11, 2, 0, 2},   // bit 2 present
      {7, 9, 3, 75, 4},   // 3 falls back to 4
      {7, 1, 1, 0, 1},    // read only is there
      {7, 0, 1, 43, 1},   // 1 has no substitute
      {6, 3, 2, 75, 1},   // static falls back to keyset driven
      {6, 16, 1, 75, 3},  // keyset driven falls back to static... then dynamic (3)
      {6, 1, 2, 43, 2},  {6, 0, 99, 43, 99},  // unknown value: no bit, no substitute
  };
  for (const NegotiateCase& c : cases) {
    InfoStub::mask = c.mask;
    int32_t v = c.request;
    EXPECT_EQ(OPT_Negotiate(&scroll_, kMap, c.option, &v), c.rc)
        << c.option << " " << c.mask << " " << c.request;
    EXPECT_EQ(v, c.result) << c.option << " " << c.mask << " " << c.request;
  }
  EXPECT_EQ(InfoStub::lastId, INFO_OdbcInt(44));
}

TEST_F(OptionsTest, UnnegotiableValuesAreAccepted) {
  int32_t v = 5;
  EXPECT_EQ(OPT_Negotiate(&scroll_, kMap, 9, &v), 0);  // option without a row
  EXPECT_EQ(v, 5);
  InfoStub::answer = 1;  // the connection cannot tell
  EXPECT_EQ(OPT_Negotiate(&scroll_, kMap, 7, &v), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(OPT_Negotiate(&scroll_, kMap, 7, nullptr), 21);
  // A map without its end row still ends.
  EXPECT_EQ(OPT_FindMap(std::span<const OptionValueMap>(kMap, 2), 9)->option, 0);
}

TEST(OptMapValue, BothDirections) {
  EXPECT_EQ(OPT_MapValue(3, kConcurrencyPairs, true), 4);
  EXPECT_EQ(OPT_MapValue(4, kConcurrencyPairs, false), 3);
  EXPECT_EQ(OPT_MapValue(9, kConcurrencyPairs, true), 0);
  EXPECT_EQ(OPT_MapValue(OPT_END, kConcurrencyPairs, true), OPT_END);
  const int32_t unterminated[] = {1, 1, 2};
  EXPECT_EQ(OPT_MapValue(2, unterminated, false), 0);
}

TEST(OptNextFallback, SearchesOnFromTheSavedPosition) {
  size_t pos = 0;
  EXPECT_EQ(OPT_NextFallback(2, kConcurrencyFallbacks, &pos), 3);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(OPT_NextFallback(3, kConcurrencyFallbacks, &pos), 4);
  EXPECT_EQ(OPT_NextFallback(4, kConcurrencyFallbacks, &pos), 3);
  EXPECT_EQ(OPT_NextFallback(3, kConcurrencyFallbacks, &pos), OPT_END);
  EXPECT_EQ(OPT_NextFallback(2, kConcurrencyFallbacks, &pos), OPT_END);
  EXPECT_EQ(OPT_NextFallback(3, kConcurrencyFallbacks), 4);
  const int32_t unterminated[] = {1, 2};
  EXPECT_EQ(OPT_NextFallback(2, unterminated), OPT_END);
}

TEST_F(OptionsTest, DriverGetInfoItems) {
  InfoStub::mask = 0x1F;
  int32_t v = 0;
  uint16_t len = 0;
  EXPECT_EQ(scs_DriverGetInfo(&engine_, 7, 43, &v, 4, &len), 0);
  EXPECT_EQ(v, 0x1F);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(scs_DriverGetInfo(&engine_, 7, 43, &v, 2, &len), 21);  // too short
  EXPECT_EQ(scs_DriverGetInfo(&engine_, 7, 12, &v, 4, &len), 27);  // not a scroll item
  EXPECT_EQ(scs_DriverGetInfo(nullptr, 7, 43, &v, 4, &len), 21);
  InfoStub::answer = 21;
  EXPECT_EQ(scs_DriverGetInfo(&engine_, 7, 43, &v, 4, &len), 21);
  DriverOps empty{};
  DbEngine none{&empty};
  EXPECT_EQ(scs_DriverGetInfo(&none, 7, 43, &v, 4, &len), 1);
}

TEST_F(OptionsTest, DriverGetInfoRowUpdatesText) {
  InfoStub::rowUpdates = "YES";
  char buf[8];
  uint16_t len = 0;
  EXPECT_EQ(scs_DriverGetInfo(&engine_, 7, 11, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "YES");
  EXPECT_EQ(len, 3);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(scs_DriverGetInfo(&engine_, 7, 11, buf, 1, &len), 19);
  EXPECT_EQ(buf[0], '\0');  // cut like ut_StrCopyOut: always terminated
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(len, 3);  // the full length
  EXPECT_EQ(scs_DriverGetInfo(&engine_, 7, 11, buf, 3, &len), 19);
  EXPECT_STREQ(buf, "YE");
  EXPECT_EQ(InfoStub::lastId, INFO_OdbcText(11));
}

}  // namespace
}  // namespace vtr
