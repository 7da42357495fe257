// dib_test.cpp - the bitmap library stand-in: the packed-DIB checks against hostile headers,
// the RLE codec (round trips, and our RLE files read by Qt's BMP reader), loading BMP files,
// expanding and reducing, the ordinal table and the global memory table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstring>
#include <fstream>
#include <random>

#include "dib/dib_format.h"
#include "dib/dib_global.h"
#include "dib/dibdll.h"

namespace vtr {
namespace {

// A packed DIB: header, `entries` grey colour entries, then the bits (rowBytes x |height|).
std::vector<uint8_t> MakeDib(int w, int h, int bits, uint32_t clrUsed = 0, unsigned seed = 1) {
  DibInfo info;
  info.width = w;
  info.height = h;
  info.bitCount = uint16_t(bits);
  info.clrUsed = clrUsed;
  // With clrUsed 0 this is the default of the bit depth: 16 entries at 4 bits, none at 24.
  int64_t entries = dib_CountColors(info);
  size_t row = size_t(dib_RowBytes(w, bits));
  size_t absH = size_t(h < 0 ? -h : h);
  // sizeImage stays 0 in the header, so dib_Check works out the image size from the rows. The zero
  // fill also leaves row padding at 0, which later byte comparisons rely on.
  std::vector<uint8_t> d(40 + 4 * size_t(entries) + row * absH, 0);
  dib_WriteInfo(d.data(), info);
  for (int64_t e = 0; e < entries; ++e) {
    // The ramp runs from 0 to 255 over the table, with blue rising, green falling and red at half.
    // The max avoids dividing by zero for a single entry.
    uint8_t v = uint8_t(e * 255 / std::max<int64_t>(1, entries - 1));
    d[40 + 4 * e] = v;
    d[41 + 4 * e] = uint8_t(255 - v);
    d[42 + 4 * e] = uint8_t(v / 2);
  }
  std::mt19937 rng(seed);
  uint8_t* px = d.data() + 40 + 4 * entries;
  for (size_t y = 0; y < absH; ++y)
    for (int x = 0; x < w; ++x) {
      // runs and noise, every value within the table
      unsigned v = (x / 5 + y) % (entries ? unsigned(entries) : 256u);
      // About a third of the pixels become noise, so encoders meet both runs and literals. The
      // generator is seeded, so equal arguments give equal bytes.
      if (rng() % 3 == 0) v = rng() % (entries ? unsigned(entries) : 256u);
      uint8_t* r = px + y * row;
      switch (bits) {
        // The OR works because the buffer starts at zero.
        case 1: if (v & 1) r[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
        case 4: r[x / 2] |= uint8_t((x % 2) ? (v & 15) : (v & 15) << 4); break;
        case 8: r[x] = uint8_t(v); break;
        default: for (int b = 0; b < bits / 8; ++b) r[x * bits / 8 + b] = uint8_t(rng()); break;
      }
    }
  return d;
}

// headerBytes covers the information header and colour table but not the file header: with 20
// entries it is 120, and the bits start at file offset 134.
std::vector<uint8_t> AsBmpFile(const std::vector<uint8_t>& dib, size_t headerBytes) {
  std::vector<uint8_t> f(14 + dib.size());
  DibFileHeader h;
  h.fileSize = uint32_t(f.size());
  h.bitsOffset = uint32_t(14 + headerBytes);
  dib_WriteFileHeader(f.data(), h);
  std::memcpy(f.data() + 14, dib.data(), dib.size());
  return f;
}

// Creates the application object once per process and leaves it alive for later tests. argc and
// argv are static because Qt refers to them for as long as the object lives, and the platform must
// be chosen before construction.
void EnsureGui() {
  static int argc = 1;
  static char name[] = "dib_test";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

// Each case damages one thing in a valid 10 x 6 DIB of 4 bits, so a refusal can be traced to that
// field. The intact block has 40 + 64 + 48 = 152 bytes; the last case rewrites the size with its
// own value and only drops a byte, leaving 47 of the 48 image bytes.
TEST(DibCheck, HostileHeadersAreRefusedWithAReason) {
  struct Case {
    const char* name;
    size_t at;   // field offset
    int width;   // 2 or 4 bytes
    uint32_t value;
    size_t cut;  // bytes cut from the end
  } cases[] = {
      {"OS/2 12-byte header", 0, 4, 12, 0},
      {"colours used 300", 32, 4, 300, 0},
      {"colours used 17 at 4 bits", 32, 4, 17, 0},
      {"height -2^31", 8, 4, 0x80000000u, 0},
      {"height 0", 8, 4, 0, 0},
      {"width 2^30", 4, 4, 1u << 30, 0},
      {"width 0", 4, 4, 0, 0},
      {"width -1", 4, 4, 0xFFFFFFFFu, 0},
      {"bit count 2", 14, 2, 2, 0},
      {"two planes", 12, 2, 2, 0},
      {"compression 7", 16, 4, 7, 0},
      {"RLE8 on a 4-bit image", 16, 4, BI_RLE8, 0},
      {"image size beyond the block", 20, 4, 1u << 20, 0},
      {"image size below the rows", 20, 4, 3, 0},
      {"short bits", 0, 4, 40, 1},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> d = MakeDib(10, 6, 4);
    // The field width matters: a 4-byte write at the bit count would also overwrite part of the
    // compression field.
    if (c.width == 4) dib_Put32(d.data() + c.at, c.value);
    else dib_Put16(d.data() + c.at, uint16_t(c.value));
    d.resize(d.size() - c.cut);
    std::string why;
    EXPECT_FALSE(dib_Check(d.data(), d.size(), nullptr, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    // The conversion must refuse the same blocks, since it depends on dib_Check for its bounds.
    EXPECT_TRUE(dib_ToImage(d.data(), d.size()).isNull()) << c.name;
  }
  std::vector<uint8_t> d = MakeDib(10, 6, 4);
  // One byte short of the information header.
  EXPECT_FALSE(dib_Check(d.data(), 39, nullptr, nullptr));
  EXPECT_FALSE(dib_Check(nullptr, 0, nullptr, nullptr));
}

// The row sizes are worked out by hand and not taken from dib_RowBytes. For example, 3 pixels at
// 24 bits are 72 bits, which round up to 96 bits or 12 bytes. The height of -4 checks that topDown
// is set and that the image size uses the absolute height.
TEST(DibCheck, LayoutOfValidBitmaps) {
  struct Case {
    int w, h, bits;
    uint32_t clrUsed;
    size_t entries, row;
  } cases[] = {
      {33, 3, 1, 0, 2, 8},  // a 1-bit row of 33 pixels has 8 bytes
      {7, 2, 4, 0, 16, 4},  {5, 2, 8, 20, 20, 8},  {3, -4, 24, 0, 0, 12},
      {3, 4, 32, 0, 0, 12}, {3, 4, 16, 0, 0, 8},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> d = MakeDib(c.w, c.h, c.bits, c.clrUsed);
    DibLayout l;
    std::string why;
    ASSERT_TRUE(dib_Check(d.data(), d.size(), &l, &why)) << why;
    EXPECT_EQ(l.entries, c.entries);
    EXPECT_EQ(l.headerBytes, 40 + 4 * c.entries);
    EXPECT_EQ(l.rowBytes, c.row);
    EXPECT_EQ(l.imageBytes, c.row * size_t(std::abs(c.h)));
    EXPECT_EQ(l.topDown, c.h < 0);
  }
}

// Encodes, decodes with dib_RleExpand, then decodes again through dib_ToImage and through Qt.
// Widths 257 and 600 exceed the 255 pixels one code can hold, so longer rows must be split; odd
// widths exercise the half-used byte of 4-bit rows.
TEST(DibRle, RoundTripsAndQtReadsOurRleFiles) {
  EnsureGui();
  for (int bits : {4, 8})
    for (int w : {1, 2, 3, 7, 64, 257, 600})
      for (int h : {1, 5}) {
        std::vector<uint8_t> d = MakeDib(w, h, bits, 0, unsigned(w * h));
        DibLayout l;
        ASSERT_TRUE(dib_Check(d.data(), d.size(), &l, nullptr));
        std::vector<uint8_t> rle =
            dib_RleCompress(d.data() + l.headerBytes, l.rowBytes, bits, w, h);
        // The same bound that dib_RleCompress reserves, so passing means the encoder stayed within
        // its reservation.
        ASSERT_LE(rle.size(), size_t(h) * (2 * size_t(w) + 4) + 2);
        std::vector<uint8_t> back(l.rowBytes * size_t(h), 0);
        std::string why;
        ASSERT_TRUE(dib_RleExpand(rle.data(), rle.size(), bits, w, h, back.data(), l.rowBytes, &why))
            << why << " bits " << bits << " w " << w;
        // the padding bits of each row do not count
        QImage orig = dib_ToImage(d.data(), d.size());
        // Builds the compressed DIB from the original header and table; only compression and image
        // size change, and the size must be the RLE length because 0 is refused.
        std::vector<uint8_t> c(d.begin(), d.begin() + long(l.headerBytes));
        DibInfo info = l.info;
        info.compression = bits == 8 ? BI_RLE8 : BI_RLE4;
        info.sizeImage = uint32_t(rle.size());
        dib_WriteInfo(c.data(), info);
        c.insert(c.end(), rle.begin(), rle.end());
        EXPECT_EQ(dib_ToImage(c.data(), c.size()), orig) << "bits " << bits << " w " << w;
        // Qt's own BMP reader decodes the compressed file to the same pixels.
        std::vector<uint8_t> file = AsBmpFile(c, l.headerBytes);
        QImage qt;
        ASSERT_TRUE(qt.loadFromData(file.data(), int(file.size()), "BMP")) << "bits " << bits << " w " << w;
        // Compared as colours, so a different indexed format or table layout in Qt's result does
        // not matter.
        EXPECT_EQ(qt.convertToFormat(QImage::Format_RGB32), orig.convertToFormat(QImage::Format_RGB32))
            << "bits " << bits << " w " << w << " h " << h;
      }
}

// All streams target an image 4 pixels wide and 2 high. Three line ends take y to 3, past the
// permitted 2; the short absolute run promises 4 bytes and has 2; the run of 5 fails on its fifth
// pixel.
TEST(DibRle, HostileStreamsAreErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"no end mark", {2, 1}},
      {"run past the row", {5, 1, 0, 1}},
      {"delta past the image", {0, 2, 9, 0, 0, 1}},
      {"delta down past the image", {0, 2, 0, 3, 0, 1}},
      {"too many line ends", {0, 0, 0, 0, 0, 0, 0, 1}},
      {"absolute run cut short", {0, 4, 1, 2}},
      {"absolute run past the row", {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}},
      {"delta cut short", {0, 2, 1}},
  };
  for (const auto& c : cases) {
    // Rows are 8 bytes for 4 pixels, so a fifth pixel would still land inside the buffer: the
    // refusal has to come from the width test.
    std::vector<uint8_t> out(8 * 2, 0);
    std::string why;
    EXPECT_FALSE(dib_RleExpand(c.data.data(), c.data.size(), 8, 4, 2, out.data(), 8, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // The run leaves the cursor at (2, 0), the delta adds (1, 1), and the pixel 9 lands at column 3
  // of row 1, which is out[11].
  std::vector<uint8_t> ok = {2, 7, 0, 2, 1, 1, 1, 9, 0, 1};  // run, delta, one pixel, end
  std::vector<uint8_t> out(16, 0);
  ASSERT_TRUE(dib_RleExpand(ok.data(), ok.size(), 8, 4, 2, out.data(), 8, nullptr));
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[8 + 3], 9);
}

// Gives each test a fresh directory and removes it with its contents afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/dib_testXXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::string p = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return p;
  }
  std::string dir_;
};

using DibLibrary = TempDir;

TEST_F(DibLibrary, LoadBmpGivesThePackedBitmapAndRefusesBadFiles) {
  EnsureGui();
  // The block is 120 bytes of header and table plus 4 rows of 36 bytes, 264 in all.
  std::vector<uint8_t> d = MakeDib(33, 4, 8, 20);
  std::vector<uint8_t> file = AsBmpFile(d, 40 + 80);
  file[2] = file[3] = file[4] = file[5] = 0;  // file size 0 is allowed: only the offset counts
  // The lookup result has to be cast to the signature belonging to that ordinal before it is
  // called.
  auto load = reinterpret_cast<DibLoadBmpProc>(DibDll_Proc(kDibOrdinalLoadBmp));
  ASSERT_NE(load, nullptr);
  // Compared again after the good load and after all refused ones, so a block left behind on an
  // error path shows up.
  size_t before = GlobalCount();
  HGLOBAL h = load(Write("a.bmp", file).c_str());
  ASSERT_NE(h, 0u);
  ASSERT_EQ(GlobalSize(h), d.size());
  EXPECT_EQ(std::memcmp(GlobalLock(h), d.data(), d.size()), 0);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), 0u);
  EXPECT_EQ(GlobalCount(), before);

  std::vector<uint8_t> low = file;
  // The offset counts from the start of the file, where the information header occupies bytes 14
  // to 53.
  dib_Put32(low.data() + 10, 20);  // bits offset 20: inside the header
  std::vector<uint8_t> high = file;
  dib_Put32(high.data() + 10, uint32_t(file.size() + 10));
  std::vector<uint8_t> notbm = file;
  notbm[0] = 'X';
  // One byte missing at the end leaves the last row incomplete.
  std::vector<uint8_t> cut(file.begin(), file.end() - 1);
  for (auto* f : {&low, &high, &notbm, &cut}) EXPECT_EQ(load(Write("bad.bmp", *f).c_str()), 0u);
  EXPECT_EQ(load((dir_ + "/missing.bmp").c_str()), 0u);
  // A directory is a path that exists but holds no bitmap, and must give 0 as well.
  EXPECT_EQ(load(dir_.c_str()), 0u);
  EXPECT_EQ(load(nullptr), 0u);
  EXPECT_EQ(GlobalCount(), before);
}

// The literal numbers pin the ordinals themselves, and the neighbours on both sides must stay
// empty.
TEST(DibLibraryOrdinals, OnlyTheThreeNumbers) {
  EXPECT_NE(DibDll_Proc(12), nullptr);
  EXPECT_NE(DibDll_Proc(18), nullptr);
  EXPECT_NE(DibDll_Proc(36), nullptr);
  for (int n : {0, 1, 11, 13, 17, 19, 35, 37, -1}) EXPECT_EQ(DibDll_Proc(n), nullptr) << n;
}

// The caller owns the returned handle and must free it. The lock is released here, so the block is
// handed over with no lock outstanding.
HGLOBAL ToGlobal(const std::vector<uint8_t>& d) {
  HGLOBAL h = GlobalAlloc(GHND, d.size());
  std::memcpy(GlobalLock(h), d.data(), d.size());
  GlobalUnlock(h);
  return h;
}

TEST(DibLibraryOrdinals, ReduceAndExpand) {
  EnsureGui();
  auto reduce = reinterpret_cast<DibReduceProc>(DibDll_Proc(kDibOrdinalReduce));
  auto expand = reinterpret_cast<DibExpandProc>(DibDll_Proc(kDibOrdinalExpand));
  // 24 bits with few colours: reduced without loss, same result both times.
  QImage img(37, 11, QImage::Format_RGB32);
  // Only two colours occur, so an 8-bit table can hold them exactly and dithering has no error to
  // spread.
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x) img.setPixel(x, y, (x + y) % 3 == 0 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
  std::vector<uint8_t> d = dib_FromImage(img, 24);
  HGLOBAL h = ToGlobal(d);
  for (int dither : {0, 1}) {
    HGLOBAL r = reduce(h, dither);
    ASSERT_NE(r, 0u);
    DibLayout l;
    auto* p = static_cast<uint8_t*>(GlobalLock(r));
    ASSERT_TRUE(dib_Check(p, GlobalSize(r), &l, nullptr));
    EXPECT_EQ(l.info.bitCount, 8);
    EXPECT_GE(l.entries, 2u);
    // The reduced DIB comes back as an indexed image, so it is converted before comparing with the
    // RGB32 source.
    EXPECT_EQ(dib_ToImage(p, GlobalSize(r)).convertToFormat(QImage::Format_RGB32), img);
    GlobalUnlock(r);
    GlobalFree(r);
  }
  EXPECT_EQ(std::memcmp(GlobalLock(h), d.data(), d.size()), 0);  // the caller's DIB is unchanged
  GlobalUnlock(h);
  GlobalFree(h);

  // A compressed 8-bit DIB expands to the same pixels.
  std::vector<uint8_t> e = MakeDib(50, 7, 8);
  DibLayout l;
  ASSERT_TRUE(dib_Check(e.data(), e.size(), &l, nullptr));
  std::vector<uint8_t> rle = dib_RleCompress(e.data() + l.headerBytes, l.rowBytes, 8, 50, 7);
  std::vector<uint8_t> c(e.begin(), e.begin() + long(l.headerBytes));
  DibInfo info = l.info;
  info.compression = BI_RLE8;
  info.sizeImage = uint32_t(rle.size());
  dib_WriteInfo(c.data(), info);
  c.insert(c.end(), rle.begin(), rle.end());
  HGLOBAL ch = ToGlobal(c);
  HGLOBAL x = expand(ch);
  ASSERT_NE(x, 0u);
  // Equal size means the full table was kept: 40 + 1024 + 7 rows of 52 bytes = 1428.
  ASSERT_EQ(GlobalSize(x), e.size());
  auto* xp = static_cast<uint8_t*>(GlobalLock(x));
  EXPECT_EQ(dib_ReadInfo(xp).compression, BI_RGB);
  // Compares raw bytes, so the two padding bytes of each row must be zero in the expanded block
  // too.
  EXPECT_EQ(std::memcmp(xp + l.headerBytes, e.data() + l.headerBytes, l.imageBytes), 0);
  GlobalUnlock(x);
  GlobalFree(x);
  // A hostile block is refused: its header claims more than the block.
  dib_Put32(static_cast<uint8_t*>(GlobalLock(ch)) + 20, 1u << 24);
  GlobalUnlock(ch);
  // The image size field now claims 16 MiB, far more than the block has after its table.
  EXPECT_EQ(expand(ch), 0u);
  EXPECT_EQ(reduce(ch, 1), 0u);
  GlobalFree(ch);
  EXPECT_EQ(expand(0), 0u);
}

// Follows two blocks through their lives, one of them empty. Block `a` is locked twice and never
// unlocked, yet GlobalFree still succeeds, because the lock count does not hold a block back.
TEST(DibGlobalMemory, HandlesAreKeysNotAddresses) {
  HGLOBAL a = GlobalAlloc(GHND, 10);
  HGLOBAL b = GlobalAlloc(GHND, 0);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  auto* p = static_cast<uint8_t*>(GlobalLock(a));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(GlobalLock(a), p);
  EXPECT_EQ(GlobalSize(a), 10u);
  EXPECT_EQ(GlobalSize(b), 0u);
  EXPECT_EQ(GlobalFree(a), 0u);
  // A second free finds no entry and returns the handle itself, which is the failure result.
  EXPECT_EQ(GlobalFree(a), a);
  EXPECT_EQ(GlobalLock(a), nullptr);
  EXPECT_EQ(GlobalSize(a), 0u);
  EXPECT_EQ(GlobalAlloc(GHND, kGlobalMaxBytes + 1), 0u);
  GlobalFree(b);
}

}  // namespace
}  // namespace vtr
