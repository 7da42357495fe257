// xdr_rec_test.cpp - record stream: fragments, batching, scrambling, bad marks, sizes.
//
// A Pipe fixture stands for the connection: writes append to `wire` (each write call is
// counted), reads hand out `wire` in chunks of at most `chunk` bytes, so fragment and buffer
// boundaries fall anywhere. A socketpair test covers a peer that closes mid-fragment.
#include "rpc/xdr_rec.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rpc/rpc_msg.h"
#include "rpc/xdr_scramble.h"
#include "util/alloc.h"
#include "util/netconfig.h"

namespace vtr {
namespace {

// Drives the record stream through an in-memory connection and checks both the exact bytes on the
// wire and what a reader gets back. A typical test opens a writer on a Pipe, sends records through
// writeRecord, then opens a second stream on the same Pipe and reads them with readRecord. The
// Pipe must outlive the reads and writes of its streams, since they hold it by pointer. A fake
// clock, reset to 1000 for each test, supplies the start values of scrambled fragments and so
// makes them predictable. The last test swaps the Pipe for a real socketpair.
struct Pipe {
  std::string wire;
  size_t readPos = 0;
  size_t chunk = 1 << 20;
  int writes = 0;
  int failWrites = 0;  // 1: answer -1; 2: answer a short count
  int failReads = 0;   // 1: answer -1; 2: answer 0

  // Hands out the smallest of what is left, `chunk` and the size asked for, advancing readPos. An
  // exhausted wire answers -1, so a reader that wants more than was written fails instead of
  // looping.
  static int32_t read(void* h, char* buf, int32_t size) {
    auto* p = static_cast<Pipe*>(h);
    if (p->failReads == 1) return -1;
    const size_t left = p->wire.size() - p->readPos;
    if (left == 0 || p->failReads == 2) return p->failReads == 2 ? 0 : -1;  // closed
    const size_t n = std::min({left, p->chunk, static_cast<size_t>(size)});
    std::memcpy(buf, p->wire.data() + p->readPos, n);
    p->readPos += n;
    return static_cast<int32_t>(n);
  }
  static int32_t write(void* h, const char* buf, int32_t size) {
    auto* p = static_cast<Pipe*>(h);
    ++p->writes;
    if (p->failWrites == 1) return -1;
    // The shortened count is both stored and answered, so wire and return value agree: asked for 8
    // bytes, 7 are appended and 7 reported.
    if (p->failWrites == 2) size -= 1;
    p->wire.append(buf, static_cast<size_t>(size));
    return size;
  }
};

// Reads a big-endian word at any offset, aligned or not. Bytes widen to uint32_t before the shift,
// so a mark with bit 31 set never passes through a signed int. The caller must ensure that four
// bytes exist at `at`.
uint32_t be32(const std::string& s, size_t at) {
  unsigned char b[4];
  std::memcpy(b, s.data() + at, 4);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// Steps on every reading, so two fragments begun one after the other get different times and
// therefore different start values.
uint32_t g_fakeNow = 1000;
uint32_t fakeClock() {
  return g_fakeNow++;
}

class RecStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fakeNow = 1000;
    xdrrec_SetClock(fakeClock);
  }
  void TearDown() override {
    // The tests never destroy streams made by open(); they are released here, while the fake clock
    // is still installed.
    for (XDR& x : streams_) xdr_destroy(&x);
    xdrrec_SetClock(nullptr);
  }
  // A deque keeps its elements in place when it grows at the end, so pointers returned earlier
  // stay valid while a test opens more streams. EXPECT is used because gtest's ASSERT macros need
  // a function returning void.
  XDR* open(Pipe* p, int64_t sendSize, int64_t recvSize, bool scramble) {
    streams_.emplace_back();
    XDR* x = &streams_.back();
    EXPECT_TRUE(xdrrec_CreateEx(x, sendSize, recvSize, p, Pipe::read, Pipe::write, scramble));
    return x;
  }
  // Writes `data` as one record (opaque bytes).
  static bool writeRecord(XDR* x, const std::string& data, bool_t sendNow = 1) {
    // The bytes go straight to x_putbytes, without a length word or padding, so wire sizes are
    // data plus marks. With sendNow 0 the record is closed but may stay buffered until a later
    // send or flush.
    x->x_op = XDR_ENCODE;
    std::string copy = data;
    return x->x_ops->x_putbytes(x, copy.data(), static_cast<uint32_t>(copy.size())) &&
           xdrrec_endofrecord(x, sendNow);
  }
  // Skipping comes first, so any unread rest of the previous record is dropped before this one is
  // read. The record carries no length of its own, so the caller must know n.
  static bool readRecord(XDR* x, size_t n, std::string* out) {
    x->x_op = XDR_DECODE;
    if (!xdrrec_skiprecord(x)) return false;
    out->assign(n, '\0');
    return x->x_ops->x_getbytes(x, out->data(), static_cast<uint32_t>(n));
  }
  std::deque<XDR> streams_;
};

TEST_F(RecStreamTest, PlainRecordIsStandardRecordMarking) {
  Pipe p;
  XDR* w = open(&p, 0, 0, false);
  w->x_op = XDR_ENCODE;
  int32_t v = 1;
  ASSERT_TRUE(xdr_int(w, &v));
  ASSERT_TRUE(xdrrec_endofrecord(w, 1));
  // The explicit length 8 is needed because the literal holds NUL bytes. The mark is bit 31 for
  // the last fragment plus a count of 4, followed by the integer 1.
  EXPECT_EQ(p.wire, std::string("\x80\0\0\x04\0\0\0\x01", 8));
  EXPECT_EQ(p.writes, 1);
}

TEST_F(RecStreamTest, SizesAreRoundedAndCapped) {
  // Sizes below 100 fall back to 4000, others round up to a multiple of 4, so 4001 gives 4004. The
  // inputs near the 32-bit limit check that rounding up does not wrap round before the cap
  // applies.
  const std::pair<int64_t, uint32_t> cases[] = {
      {0, 4000},
      {50, 4000},
      {99, 4000},
      {100, 100},
      {-1, 4000},
      {4001, 4004},
      {4004, 4004},
      {0x7fffffffLL, XDRREC_MAXSIZE},
      {0x7ffffffdLL, XDRREC_MAXSIZE},
      {INT64_MAX, XDRREC_MAXSIZE},
      {XDRREC_MAXSIZE, XDRREC_MAXSIZE},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xdrrec_RoundSize(in), out) << in;
}

TEST_F(RecStreamTest, LongRecordTravelsInFragments) {
  Pipe p;
  // The send size of 100 includes the 4-byte mark, which leaves 96 data bytes per full fragment
  // and puts the marks at offsets 0, 100 and 200.
  XDR* w = open(&p, 100, 0, false);
  std::string data(250, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  ASSERT_TRUE(writeRecord(w, data));
  // 96 + 96 + 58 data bytes, only the last mark with bit 31.
  ASSERT_EQ(p.wire.size(), 250u + 12);
  EXPECT_EQ(be32(p.wire, 0), 96u);
  EXPECT_EQ(be32(p.wire, 100), 96u);
  EXPECT_EQ(be32(p.wire, 200), 0x80000000u | 58);
  EXPECT_EQ(p.writes, 3);
  // A chunk of 1 splits even the marks across reads, while 4096 delivers the whole wire at once. A
  // fresh reader starts from offset 0 for each size.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    p.readPos = 0;
    p.chunk = chunk;
    XDR* r = open(&p, 0, 100, false);
    std::string got;
    ASSERT_TRUE(readRecord(r, 250, &got));
    EXPECT_EQ(got, data);
    char extra;
    EXPECT_FALSE(r->x_ops->x_getbytes(r, &extra, 1));  // past the last fragment
  }
}

// With a transfer size the fragments keep the send size as their bound (the same marks as
// without) but leave in one write; scrambled or not, readers with a small or a large buffer
// read the same records; a stream in use keeps its buffers.
TEST_F(RecStreamTest, TransferSizeJoinsWritesNotFragments) {
  for (bool scramble : {false, true}) {
    SCOPED_TRACE(scramble);
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    Pipe plain, joined;
    // The clock goes back to 1000 before each step, so both streams start from the same time and
    // neither depends on how many readings the other took.
    g_fakeNow = 1000;
    XDR* a = open(&plain, 100, 0, scramble);
    g_fakeNow = 1000;
    XDR* b = open(&joined, 100, 0, scramble);
    g_fakeNow = 1000;  // the first fragment begins again on SetTransferSize
    // Four fragments of 100 bytes fit into 450. The 1000 data bytes need 11 fragments, at 96 bytes
    // each plain or 92 scrambled, so they leave in writes of 4, 4 and 3.
    ASSERT_TRUE(xdrrec_SetTransferSize(b, 450));
    g_fakeNow = 1000;
    ASSERT_TRUE(writeRecord(a, data));
    g_fakeNow = 1000;
    // (the plain stream drew its start values one per fragment; so does the joined one)
    ASSERT_TRUE(writeRecord(b, data));
    EXPECT_EQ(plain.wire.size(), joined.wire.size());
    if (!scramble) {
      EXPECT_EQ(plain.wire, joined.wire) << "the same fragments";
    }
    EXPECT_GT(plain.writes, 10);
    EXPECT_EQ(joined.writes, 3) << "four fragments of 100 bytes per write";
    for (int32_t recv : {0, 64 * 1024}) {
      joined.readPos = 0;
      // 37 does not divide 100, so reads end in the middle of marks and data.
      joined.chunk = 37;
      // The reader is opened without scrambling in both rounds: bit 30 of each mark tells it what
      // to undo, not its own setting.
      XDR* r = open(&joined, 0, 0, false);
      if (recv) {
        ASSERT_TRUE(xdrrec_SetTransferSize(r, static_cast<uint32_t>(recv)));
      }
      std::string got;
      ASSERT_TRUE(readRecord(r, data.size(), &got));
      EXPECT_EQ(got, data);
    }
  }
  Pipe p;
  XDR* w = open(&p, 0, 0, false);
  // With sendNow 0 the finished record stays in the send buffer, and replacing the buffer now
  // would lose it, so the size change is refused.
  ASSERT_TRUE(writeRecord(w, "first", 0));
  EXPECT_FALSE(xdrrec_SetTransferSize(w, XDRREC_TRANSFERSIZE)) << "a record is waiting";
  ASSERT_TRUE(xdrrec_Flush(w));
  EXPECT_EQ(p.writes, 1) << "the batched record left";
  ASSERT_TRUE(xdrrec_Flush(w));
  EXPECT_EQ(p.writes, 1) << "nothing more to write";
  XDR* r = open(&p, 0, 0, false);
  std::string got;
  ASSERT_TRUE(readRecord(r, 5, &got));
  EXPECT_EQ(got, "first");
}

TEST_F(RecStreamTest, ScrambledFragmentWireForm) {
  Pipe p;
  XDR* w = open(&p, 0, 0, true);  // begins its first fragment at clock 1000
  const std::string data = "scramble me please";
  ASSERT_TRUE(writeRecord(w, data));
  ASSERT_EQ(p.wire.size(), 8 + data.size());
  // The count covers the start value as well as the data: 18 + 4 = 22, so the mark is 0xC0000016.
  EXPECT_EQ(be32(p.wire, 0), 0x80000000u | 0x40000000u | (data.size() + 4));
  const uint32_t start = be32(p.wire, 4);
  EXPECT_EQ(start, xdrscr_StartValue(1000));
  // Independent recomputation of the key stream.
  std::string expect = data;
  uint32_t s = start;
  for (char& c : expect) {
    // XOR comes before the step, so the first byte uses the start value itself. Here 1000 ^
    // XDRSCR_STARTMIX is 0x5A17C001, whose low byte 0x01 turns 's' (0x73) into 0x72.
    c = static_cast<char>(c ^ (s & 0xff));
    s = (s * XDRSCR_MULTIPLIER + XDRSCR_ADDEND) % XDRSCR_MODULUS;
  }
  EXPECT_EQ(p.wire.substr(8), expect);
  EXPECT_NE(p.wire.substr(8), data);
}

// Our two ends, each scrambling or not: every combination reads back the same records.
TEST_F(RecStreamTest, ScramblingRoundTripsWhateverTheReaderSetting) {
  for (bool writerScrambles : {false, true})
    for (bool readerScrambles : {false, true}) {
      SCOPED_TRACE(std::to_string(writerScrambles) + std::to_string(readerScrambles));
      Pipe p;
      p.chunk = 5;
      XDR* w = open(&p, 100, 0, writerScrambles);
      std::string big(333, 'q');
      // The pattern varies from byte to byte, so a fragment joined in the wrong place or
      // unscrambled with a shifted state would show. At 333 bytes the record needs four fragments
      // either way.
      for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
      ASSERT_TRUE(writeRecord(w, "first"));
      ASSERT_TRUE(writeRecord(w, big));
      XDR* r = open(&p, 0, 100, readerScrambles);
      std::string got;
      ASSERT_TRUE(readRecord(r, 5, &got));
      EXPECT_EQ(got, "first");
      ASSERT_TRUE(readRecord(r, big.size(), &got));
      EXPECT_EQ(got, big);
    }
}

TEST_F(RecStreamTest, EachScrambledFragmentHasItsOwnStartValue) {
  Pipe p;
  XDR* w = open(&p, 100, 0, true);
  ASSERT_TRUE(writeRecord(w, std::string(200, 'z')));
  // 92 data bytes per fragment (mark + start value): 92, 92, 16.
  std::vector<uint32_t> starts;
  size_t at = 0;
  int last = 0;
  while (at < p.wire.size()) {
    const uint32_t mark = be32(p.wire, at);
    EXPECT_TRUE(mark & XDRREC_SCRAMBLED);
    last += (mark & XDRREC_LASTFRAG) ? 1 : 0;
    starts.push_back(be32(p.wire, at + 4));
    // The mask drops bits 31 and 30 and leaves the count, which includes the start value. A full
    // fragment has count 96, so the walk moves 100 bytes to the next mark.
    at += 4 + (mark & 0x3fffffff);
  }
  EXPECT_EQ(at, p.wire.size());
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(last, 1);
  EXPECT_NE(starts[0], starts[1]);
  EXPECT_NE(starts[1], starts[2]);
}

TEST_F(RecStreamTest, SameContentTwiceDiffersWhenScrambled) {
  Pipe p;
  XDR* w = open(&p, 0, 0, true);
  ASSERT_TRUE(writeRecord(w, "same reply"));
  const std::string first = p.wire;
  // Emptying the wire puts the second record's mark at offset 0, so the same offsets serve for
  // both. Offset 8 skips the mark and the start value.
  p.wire.clear();
  ASSERT_TRUE(writeRecord(w, "same reply"));
  EXPECT_NE(be32(first, 4), be32(p.wire, 4));
  EXPECT_NE(first.substr(8), p.wire.substr(8));
}

TEST_F(RecStreamTest, ScrambledMarkBelowFourKillsTheStream) {
  for (uint32_t count : {0u, 1u, 3u}) {
    SCOPED_TRACE(count);
    Pipe p;
    // The mark sets both the last-fragment and the scrambled bit, with a count too small for the
    // 4-byte start value. Data follows, so the failure comes from the mark and not from running
    // out of bytes.
    p.wire = std::string("\xc0\0\0", 3) + static_cast<char>(count) + std::string(16, 'x');
    XDR* r = open(&p, 0, 0, false);
    std::string got;
    EXPECT_FALSE(readRecord(r, 1, &got));
    EXPECT_FALSE(xdrrec_skiprecord(r));  // stays dead
    EXPECT_FALSE(r->x_ops->x_getbytes(r, got.data(), 1));
  }
  // Exactly 4: an empty scrambled fragment is fine.
  Pipe p;
  // The literal is split after \x04 because a hex escape takes every hex digit that follows, and
  // "abcd" would be swallowed. The record mixes an empty scrambled fragment with a plain last one,
  // so the reader must decide per fragment.
  p.wire = std::string(
      "\x40\0\0\x04"
      "abcd"
      "\x80\0\0\x01"
      "k",
      13);
  XDR* r = open(&p, 0, 0, false);
  std::string got;
  ASSERT_TRUE(readRecord(r, 1, &got));
  EXPECT_EQ(got, "k");
}

TEST_F(RecStreamTest, BatchedRecordsGoOutWithTheNextSend) {
  Pipe p;
  XDR* w = open(&p, 0, 0, true);
  ASSERT_TRUE(writeRecord(w, "batched", 0));
  EXPECT_EQ(p.writes, 0);
  EXPECT_TRUE(p.wire.empty());
  ASSERT_TRUE(writeRecord(w, "now", 1));
  // Both records leave in one write, the batched one first.
  EXPECT_EQ(p.writes, 1);
  XDR* r = open(&p, 0, 0, false);
  std::string got;
  ASSERT_TRUE(readRecord(r, 7, &got));
  EXPECT_EQ(got, "batched");
  ASSERT_TRUE(readRecord(r, 3, &got));
  EXPECT_EQ(got, "now");
}

TEST_F(RecStreamTest, EofTellsWhetherAnotherRecordIsBuffered) {
  Pipe p;
  XDR* w = open(&p, 0, 0, false);
  ASSERT_TRUE(writeRecord(w, "one1"));
  ASSERT_TRUE(writeRecord(w, "two2"));
  XDR* r = open(&p, 0, 0, false);
  std::string got;
  // Two bytes of "one1" stay unread, so the eof check has to get past them to find the next
  // record.
  ASSERT_TRUE(readRecord(r, 2, &got));  // first record only partly read
  EXPECT_FALSE(xdrrec_eof(r));          // the second has arrived too
  // The eof check above must not have consumed "two2": the skip inside readRecord still lands on
  // it.
  ASSERT_TRUE(readRecord(r, 4, &got));
  EXPECT_EQ(got, "two2");
  EXPECT_TRUE(xdrrec_eof(r));
}

TEST_F(RecStreamTest, SkipRecordDropsTheRestIncludingFragments) {
  Pipe p;
  XDR* w = open(&p, 100, 0, true);
  // 300 bytes at 92 per fragment make four fragments. The reader takes 10 bytes, so the next skip
  // must drop the rest of the first fragment and three whole ones.
  ASSERT_TRUE(writeRecord(w, std::string(300, 's')));
  ASSERT_TRUE(writeRecord(w, "after"));
  XDR* r = open(&p, 0, 0, false);
  std::string got;
  ASSERT_TRUE(readRecord(r, 10, &got));
  ASSERT_TRUE(readRecord(r, 5, &got));
  EXPECT_EQ(got, "after");
}

TEST_F(RecStreamTest, TransferFailuresFailTheOperation) {
  {
    Pipe p;
    p.failWrites = 1;
    XDR* w = open(&p, 0, 0, false);
    // The record fits in the send buffer, so the failed write surfaces when the record is ended.
    EXPECT_FALSE(writeRecord(w, "x"));
  }
  {
    Pipe p;
    p.failWrites = 2;  // short write
    XDR* w = open(&p, 0, 0, false);
    EXPECT_FALSE(writeRecord(w, "xyz"));
  }
  // A complete record is waiting on the wire, so only the callback's answer can cause the failure;
  // 0 counts as a failure just as -1 does.
  for (int mode : {1, 2}) {
    Pipe p;
    p.wire = std::string(
        "\x80\0\0\x08"
        "abcdefgh",
        12);
    p.failReads = mode;
    XDR* r = open(&p, 0, 0, false);
    std::string got;
    EXPECT_FALSE(readRecord(r, 4, &got)) << mode;
  }
}

TEST_F(RecStreamTest, PositionAndInline) {
  Pipe p;
  XDR* w = open(&p, 0, 0, false);
  EXPECT_EQ(xdr_getpos(w), UINT32_MAX);
  EXPECT_FALSE(xdr_setpos(w, 0));
  p.wire = std::string(
      "\x80\0\0\x08"
      "abcdefgh",
      12);
  XDR* plain = open(&p, 0, 0, false);
  plain->x_op = XDR_DECODE;
  ASSERT_TRUE(xdrrec_skiprecord(plain));
  int32_t v;
  ASSERT_TRUE(xdr_int(plain, &v));           // fetches the mark and the data
  // The integer took 4 of the 8 bytes. The refused request consumes nothing, as the next one still
  // gets the remaining 4.
  EXPECT_EQ(xdr_inline(plain, 8), nullptr);  // fewer bytes in the fragment than asked
  EXPECT_NE(xdr_inline(plain, 4), nullptr);
  Pipe q;
  // The count 12 is the 4-byte start value plus 8 data bytes. After one integer 4 bytes remain, so
  // the refusal below is not for lack of data.
  q.wire = std::string(
      "\xc0\0\0\x0c"
      "SSSS"
      "abcdefgh",
      16);
  XDR* scr = open(&q, 0, 0, false);
  scr->x_op = XDR_DECODE;
  ASSERT_TRUE(xdrrec_skiprecord(scr));
  ASSERT_TRUE(xdr_int(scr, &v));
  EXPECT_EQ(xdr_inline(scr, 4), nullptr);  // scrambled: copy only
}

TEST_F(RecStreamTest, CallMessageOverTheStream) {
  Pipe p;
  XDR* w = open(&p, 0, 0, true);
  rpc_msg call;
  call.rm_xid = 99;
  call.rm_call.cb_prog = 300272;
  call.rm_call.cb_vers = 1;
  call.rm_call.cb_proc = 4;
  w->x_op = XDR_ENCODE;
  ASSERT_TRUE(xdr_callmsg(w, &call));
  ASSERT_TRUE(xdrrec_endofrecord(w, 1));
  XDR* r = open(&p, 0, 0, false);
  r->x_op = XDR_DECODE;
  ASSERT_TRUE(xdrrec_skiprecord(r));
  rpc_msg got;
  ASSERT_TRUE(xdr_callmsg(r, &got));
  EXPECT_EQ(got.rm_xid, 99u);
  EXPECT_EQ(got.rm_call.cb_proc, 4u);
  // Runs the same routine in its free pass to release what decoding allocated inside `got`.
  xdr_free(XdrProc<xdr_callmsg>, &got);
}

TEST_F(RecStreamTest, CreateFollowsTheSettingAndSurvivesOutOfMemory) {
  const int32_t saved = g_netRuntime.dataEncryption;
  g_netRuntime.dataEncryption = 1;
  Pipe p;
  XDR x;
  ASSERT_TRUE(xdrrec_create(&x, 0, 0, &p, Pipe::read, Pipe::write));
  // The setting is put back before the record is written, yet the record is still scrambled: the
  // choice is fixed when the stream is created.
  g_netRuntime.dataEncryption = saved;
  ASSERT_TRUE(writeRecord(&x, "s"));
  EXPECT_TRUE(be32(p.wire, 0) & XDRREC_SCRAMBLED);
  xdr_destroy(&x);
  // Fails the first allocation, then the second, so creation is also stopped with one buffer
  // already obtained. Passing 0 afterwards switches the forced failure off.
  for (long n : {1L, 2L}) {
    XDR y;
    ut_FailAllocAfter(n);
    EXPECT_FALSE(xdrrec_CreateEx(&y, 0, 0, &p, Pipe::read, Pipe::write, false));
    ut_FailAllocAfter(0);
    xdr_destroy(&y);  // harmless
  }
}

// A peer that sends part of a fragment and closes: the read fails, it does not hang.
int32_t sockRead(void* h, char* buf, int32_t size) {
  const ssize_t n = ::read(*static_cast<int*>(h), buf, static_cast<size_t>(size));
  return n <= 0 ? -1 : static_cast<int32_t>(n);
}
int32_t sockWrite(void* h, const char* buf, int32_t size) {
  const ssize_t n = ::send(*static_cast<int*>(h), buf, static_cast<size_t>(size), MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

TEST_F(RecStreamTest, PeerClosingMidFragmentOverSocketpair) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  const char partial[] =
      "\x80\0\0\x64"
      "0123456789";  // claims 100 bytes, sends 10
  // 14 is the 4-byte mark plus 10 digits; sizeof would also count the literal's closing NUL. The
  // bytes stay readable after the sending end closes.
  ASSERT_EQ(::send(sv[1], partial, 14, MSG_NOSIGNAL), 14);
  ::close(sv[1]);
  streams_.emplace_back();
  XDR* r = &streams_.back();
  ASSERT_TRUE(xdrrec_CreateEx(r, 0, 0, &sv[0], sockRead, sockWrite, false));
  r->x_op = XDR_DECODE;
  ASSERT_TRUE(xdrrec_skiprecord(r));
  char buf[100];
  // The 10 bytes that arrived cannot satisfy 100, and the next read reports the close.
  EXPECT_FALSE(r->x_ops->x_getbytes(r, buf, 100));
  // Writing to the closed peer fails without SIGPIPE.
  r->x_op = XDR_ENCODE;
  int32_t v = 5;
  // Encoding succeeds because it only fills the buffer; the broken connection shows when the
  // record is sent.
  ASSERT_TRUE(xdr_int(r, &v));
  EXPECT_FALSE(xdrrec_endofrecord(r, 1));
  ::close(sv[0]);
}

}  // namespace
}  // namespace vtr
