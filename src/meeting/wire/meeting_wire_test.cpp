// meeting_wire_test.cpp - the counted-string codec and the connection reader over a real
// socket pair: modified UTF-8 both ways, invalid bytes refused, the 65,535-byte limit, lone
// CR line ends from a peer that waits, over-long lines, and the three kinds of read sharing
// one buffer.
#include "meeting/wire/meeting_wire.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vtr {
namespace {

TEST(MeetingWire, ModifiedUtf8BothWays) {
  struct Case {
    std::string utf8, wire;
  } cases[] = {
      {"abc", "abc"},
      {std::string("a\0b", 3), "a\xC0\x80" "b"},
      {"\xC3\xA4", "\xC3\xA4"},                                  // U+00E4
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                          // U+20AC
      {"\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},          // U+1F600: two halves
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mw_EncodeModified(c.utf8), c.wire);
    std::string back;
    ASSERT_TRUE(mw_DecodeModified(c.wire, &back)) << c.wire;
    EXPECT_EQ(back, c.utf8);
  }
  std::string counted = mw_CountedString("hi");
  EXPECT_EQ(counted, std::string("\0\2hi", 4));
}

TEST(MeetingWire, InvalidCountedBytesAreRefused) {
  const char* bad[] = {"\xC3",                    // truncated
                       "\xC1\x81",                // overlong
                       "\x80",                    // stray continuation
                       "\xED\xA0\xBD",            // high half alone
                       "\xED\xB8\x80",            // low half alone
                       "\xF0\x9F\x98\x80",        // four-byte form
                       "\xE2\x28\xA1"};
  for (const char* b : bad) {
    std::string out;
    EXPECT_FALSE(mw_DecodeModified(b, &out)) << b;
  }
}

TEST(MeetingWire, LongTextsAreCutAtACharacterBoundary) {
  std::string text(65534, 'a');
  text += "\xE2\x82\xAC";  // a three-byte character across the limit
  bool cut = false;
  std::string wire = mw_EncodeModified(text, &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(wire.size(), 65534u);
  std::string exact(65535, 'b');
  EXPECT_EQ(mw_EncodeModified(exact, &cut).size(), 65535u);
  EXPECT_FALSE(cut);
  EXPECT_EQ(mw_Latin1ToUtf8("\xE4"), "\xC3\xA4");
  EXPECT_EQ(mw_Utf8ToLatin1("\xC3\xA4\xE2\x82\xAC"), "\xE4?");
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void Put(const std::string& s) { ASSERT_TRUE(mw_WriteAll(fds_[1], s)); }
  int fds_[2] = {-1, -1};
};

TEST_F(ReaderTest, LineEndsAndMixedUnits) {
  mw_Reader r(fds_[0]);
  Put("one\r\ntwo\nthree\rfour\r");
  Put(std::string("\n\0\3abc", 6));
  Put("send 3\r\nxyzafter\n");
  std::string s;
  for (const char* want : {"one", "two", "three", "four"}) {
    ASSERT_EQ(r.ReadLine(&s), MwRead::kOk);
    EXPECT_EQ(s, want);
  }
  ASSERT_EQ(r.ReadCounted(&s), MwRead::kOk);  // the LF after "four\r" is dropped first
  EXPECT_EQ(s, "abc");
  ASSERT_EQ(r.ReadLine(&s), MwRead::kOk);
  EXPECT_EQ(s, "send 3");
  std::string file;
  ASSERT_EQ(r.ReadBytes(3, [&](const char* p, size_t n) { file.append(p, n); return true; }),
            MwRead::kOk);
  EXPECT_EQ(file, "xyz");
  ASSERT_EQ(r.ReadLine(&s), MwRead::kOk);
  EXPECT_EQ(s, "after");
  ::close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(r.ReadLine(&s), MwRead::kEnd);
}

TEST_F(ReaderTest, ALoneCrIsAnsweredWithoutWaiting) {
  // The peer sends a line ended by CR alone and waits for the answer.
  mw_Reader r(fds_[0]);
  Put("user ann\r");
  std::string s;
  ASSERT_EQ(r.ReadLine(&s), MwRead::kOk);  // returns although no byte follows
  EXPECT_EQ(s, "user ann");
  Put("\npwd x\r\n");
  ASSERT_EQ(r.ReadLine(&s), MwRead::kOk);
  EXPECT_EQ(s, "pwd x");
}

TEST_F(ReaderTest, OverlongLineIsMarkedAndTheNextLineIsWhole) {
  mw_Reader r(fds_[0]);
  std::thread writer([this] {
    std::string big(kMaxLineBytes * 3, 'x');
    mw_WriteAll(fds_[1], big + "\r\nnext\r\n");
  });
  std::string s;
  bool overlong = false;
  ASSERT_EQ(r.ReadLine(&s, &overlong), MwRead::kOk);
  EXPECT_TRUE(overlong);
  EXPECT_EQ(s.size(), kMaxLineBytes);
  ASSERT_EQ(r.ReadLine(&s, &overlong), MwRead::kOk);
  EXPECT_FALSE(overlong);
  EXPECT_EQ(s, "next");
  writer.join();
}

TEST_F(ReaderTest, InputEndingInsideAUnitIsTheEnd) {
  mw_Reader r(fds_[0]);
  Put(std::string("\0\x10" "abc", 5));  // 16 announced, 3 sent
  ::close(fds_[1]);
  fds_[1] = -1;
  std::string s;
  EXPECT_EQ(r.ReadCounted(&s), MwRead::kEnd);
}

}  // namespace
}  // namespace vtr
