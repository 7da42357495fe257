// sd_dib_test.cpp - CDib: BMP files of every bit count read and cross-checked with Qt's BMP
// reader, stored and read back; hostile headers refused with "Read error" or
// "AttachMemory error" and an empty DIB; attaching clipboard blocks (owned ones freed on
// failure, top-down ones turned); the read-only "mapped" open; compression round trips;
// palettes; drawing stretched; serialisation through archives and the mirror file.
#include "meeting/snapdock/sd_dib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QPainter>

#include "meeting/snapdock/sd_test_util.h"

namespace vtr {
namespace {

using namespace sdtest;

// Fixture for the CDib tests. Each test gets its own temporary directory, removed with its
// contents in TearDown, and a recorder that collects the message boxes, so a test can check both a
// method's result and the exact texts shown to the user. The helpers that build bitmaps and files
// come from the shared test utilities.
class DibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApp();
    dir_ = MakeTempDir("sd_dib_test");
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  // False means either that the file did not open or that Load refused it. A test that must tell
  // the two apart also looks at messages_ or at the state of the DIB.
  bool LoadFile(CDib& dib, const std::string& path) {
    CFile f;
    if (!f.Open(path, CFile::modeRead)) return false;
    return dib.Load(f);
  }
  std::string dir_;
  MessageRecorder messages_;
  QuietTrace trace_;
};

TEST_F(DibTest, BmpFilesOfEveryKindReadAsQtReadsThemAndStoreBack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> dib;
    // Expected number of colour table entries. HeaderBytes must equal 40 + 4 * entries, so the
    // case with 20 colours expects 120 bytes and the 24-bit and 32-bit cases exactly 40.
    size_t entries;
    size_t gap = 0;  // bytes between the colour table and the bits
  };
  std::vector<uint8_t> zeroSize = MakeDib(33, 3, 1);  // image size 0: 8 bytes a row
  std::vector<Case> cases = {
      {"1 bit, 33 wide", zeroSize, 2},
      {"4 bits", MakeDib(15, 7, 4), 16},
      {"8 bits, 20 colours used", MakeDib(9, 5, 8, 20), 20},
      {"24 bits", MakeDib(7, 4, 24), 0},
      {"32 bits", MakeDib(5, 3, 32), 0},
      {"RLE4", Compressed(MakeDib(31, 6, 4)), 16},
      {"RLE8", Compressed(MakeDib(40, 6, 8)), 256},
      {"top-down 8 bits", MakeDib(6, -4, 8, 16), 16},
      {"bits after a gap", MakeDib(6, 4, 8, 4), 4, 10},
  };
  for (const auto& c : cases) {
    std::string path = Path("in.bmp");
    // All cases reuse in.bmp, so the file must be rewritten before Qt and CDib read it.
    WriteFile(path, BmpFile(c.dib, c.gap));
    QImage qt(QString::fromStdString(path), "BMP");
    ASSERT_FALSE(qt.isNull()) << c.name;
    CDib dib;
    ASSERT_TRUE(LoadFile(dib, path)) << c.name;
    EXPECT_EQ(dib.HeaderBytes(), 40 + 4 * c.entries) << c.name;
    EXPECT_EQ(dib.PixelSize(), qt.size()) << c.name;  // top-down ones are turned: height > 0
    // QImage equality also compares the pixel format, and the two readers may pick different ones
    // for the same file. Both sides are brought to RGB32 so that only the colours count.
    EXPECT_EQ(dib.ToImage().convertToFormat(QImage::Format_RGB32), qt.convertToFormat(QImage::Format_RGB32))
        << c.name;
    // Stored with file size 0, read back the same.
    {
      // The inner block ends the life of out before the file is read back below.
      CFile out;
      ASSERT_TRUE(out.Open(Path("out.bmp"), CFile::modeCreate | CFile::modeWrite));
      ASSERT_TRUE(dib.Store(out)) << c.name;
    }
    std::vector<uint8_t> stored = ReadFile(Path("out.bmp"));
    // dib_ReadFileHeader is handed a bare pointer, so the 14 bytes of the file header must be
    // there before it runs.
    ASSERT_GE(stored.size(), 14u);
    EXPECT_EQ(dib_ReadFileHeader(stored.data()).fileSize, 0u);
    // Store writes the bits directly behind the colour table. The case with a gap of 10 and 4
    // colours therefore comes back without its gap, with the bits at 14 + 40 + 16 = 70.
    EXPECT_EQ(dib_ReadFileHeader(stored.data()).bitsOffset, 14 + dib.HeaderBytes());
    EXPECT_EQ(stored.size(), 14 + dib.HeaderBytes() + dib.ImageBytes());
    CDib again;
    ASSERT_TRUE(LoadFile(again, Path("out.bmp"))) << c.name;
    EXPECT_EQ(again.ToImage(), dib.ToImage()) << c.name;
  }
  EXPECT_TRUE(messages_.boxes.empty());
  CDib one;
  // The comma expression writes z.bmp first and then yields its path, so the file exists by the
  // time LoadFile opens it.
  ASSERT_TRUE(LoadFile(one, (WriteFile(Path("z.bmp"), BmpFile(zeroSize)), Path("z.bmp"))));
  // 33 pixels of one bit take 5 bytes, and rows are padded to a multiple of 4, which gives 8 bytes
  // for each of the 3 rows.
  EXPECT_EQ(one.ImageBytes(), 8u * 3);
}

TEST_F(DibTest, HostileFilesGiveReadErrorAndAnEmptyDib) {
  // 10 pixels of 8 bits pad to 12 bytes a row, so the sound file has 14 + 40 + 16 * 4 + 12 * 4 =
  // 166 bytes. Each case damages a fresh copy of it.
  std::vector<uint8_t> good = BmpFile(MakeDib(10, 4, 8, 16));
  struct Case {
    const char* name;
    // Byte offset in the whole file. Offsets written as 14 + n fall in the information header; 10
    // is the bits offset in the file header.
    size_t at;
    uint32_t value;
    // Bytes dropped from the end. The two cases that only shorten the file write 'B' over the 'B'
    // at offset 0, which changes nothing.
    size_t cut;
  } cases[] = {
      {"bits offset 20", 10, 20, 0},
      {"bits offset beyond the file", 10, 100000, 0},
      {"colours used 300", 14 + 32, 300, 0},
      {"height -2^31", 14 + 8, 0x80000000u, 0},
      {"width 2^30", 14 + 4, 1u << 30, 0},
      {"image size beyond the file", 14 + 20, 1u << 20, 0},
      {"OS/2 header", 14, 12, 0},
      {"bit count 3", 14 + 14, 3, 0},
      {"short bits", 0, 'B', 5},
      {"header only", 0, 'B', 40 + 64 + 40},
      {"not BM", 0, 'X', 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f = good;
    // The bit count is a 16-bit field with the compression field right behind it, so a 32-bit
    // write here would damage both.
    if (c.at == 14 + 14) dib_Put16(f.data() + c.at, uint16_t(c.value));
    else if (c.at == 0) f[0] = uint8_t(c.value);
    else dib_Put32(f.data() + c.at, c.value);
    f.resize(f.size() - c.cut);
    WriteFile(Path("bad.bmp"), f);
    // The recorder keeps adding up. Clearing it lets the check below demand exactly one box for
    // each case.
    messages_.boxes.clear();
    CDib dib;
    EXPECT_FALSE(LoadFile(dib, Path("bad.bmp"))) << c.name;
    EXPECT_TRUE(dib.IsEmpty()) << c.name;
    EXPECT_EQ(dib.ImageBytes(), 0u) << c.name;
    EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Read error"}) << c.name;
  }
  // The lengths sit at the edges of the headers: nothing at all, one byte short of the file
  // header, the file header alone, and one byte short of both headers (14 + 40 = 54).
  for (size_t n : {size_t(0), size_t(13), size_t(14), size_t(53)}) {
    WriteFile(Path("short.bmp"), std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
    CDib dib;
    EXPECT_FALSE(LoadFile(dib, Path("short.bmp"))) << n;
  }
}

TEST_F(DibTest, AttachingClipboardBlocks) {
  // Number of live global blocks before the test. Returning to it shows that a block was freed,
  // and before + 1 that the DIB still holds one.
  size_t before = GlobalCount();
  // An owned block that fails is freed, and the DIB stays empty.
  std::vector<uint8_t> os2 = MakeDib(4, 4, 8);
  // The first field of the header is its own size. With 12 there it no longer announces the
  // 40-byte header that CDib requires.
  dib_Put32(os2.data(), 12);
  HGLOBAL h = ToGlobal(os2);
  CDib dib;
  EXPECT_FALSE(dib.AttachMemory(static_cast<uint8_t*>(GlobalLock(h)), true, h));
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"AttachMemory error"});
  EXPECT_TRUE(dib.IsEmpty());
  EXPECT_EQ(GlobalCount(), before);
  CFile out;
  ASSERT_TRUE(out.Open(Path("empty.bmp"), CFile::modeCreate | CFile::modeWrite));
  EXPECT_FALSE(dib.Store(out));  // nothing to write from
  EXPECT_EQ(out.GetLength(), 0u);

  // A block whose header claims more than the block holds.
  std::vector<uint8_t> big = MakeDib(16, 16, 8);
  // The header asks for 40 + 1024 + 256 = 1320 bytes and the block now has 1319, so a single
  // missing byte must be enough for a refusal.
  big.resize(big.size() - 1);
  h = ToGlobal(big);
  EXPECT_FALSE(dib.AttachMemory(static_cast<uint8_t*>(GlobalLock(h)), true, h));
  EXPECT_EQ(GlobalCount(), before);

  // A good one is owned until released; a top-down one is turned bottom-up.
  std::vector<uint8_t> td = MakeDib(5, -3, 24);
  // The expected picture is taken from the vector before the attach, because the DIB turns the
  // rows of its own block.
  QImage expect = dib_ToImage(td.data(), td.size());
  h = ToGlobal(td);
  ASSERT_TRUE(dib.AttachMemory(static_cast<uint8_t*>(GlobalLock(h)), true, h));
  EXPECT_EQ(dib.PixelSize(), QSize(5, 3));
  EXPECT_EQ(dib.ToImage(), expect);
  EXPECT_EQ(dib.Palette(), nullptr);
  dib.Release();
  EXPECT_EQ(GlobalCount(), before);
  std::vector<uint8_t> bu = MakeDib(5, 3, 8, 7);
  h = ToGlobal(bu);
  ASSERT_TRUE(dib.AttachMemory(static_cast<uint8_t*>(GlobalLock(h)), true, h));
  EXPECT_EQ(GlobalCount(), before + 1);
  ASSERT_NE(dib.Palette(), nullptr);
  // The palette has as many entries as the colour table, 7 here, not the 256 that 8 bits could
  // address.
  EXPECT_EQ(dib.Palette()->GetEntryCount(), 7);
  dib.Release();
  EXPECT_EQ(GlobalCount(), before);
  // Not owned: the caller's block stays the caller's.
  ASSERT_TRUE(dib.AttachMemory(bu.data(), false, 0, bu.size()));
  EXPECT_EQ(dib.ToImage(), dib_ToImage(bu.data(), bu.size()));
  EXPECT_FALSE(dib.AttachMemory(bu.data(), false, 0, 0));  // no size, no handle
}

TEST_F(DibTest, OpenMappedReadsReadOnlyFilesAndChecksTheirLength) {
  std::vector<uint8_t> file = BmpFile(MakeDib(12, 5, 4));
  WriteFile(Path("ro.bmp"), file);
  ::chmod(Path("ro.bmp").c_str(), 0444);
  CDib dib;
  ASSERT_TRUE(dib.OpenMapped(Path("ro.bmp"), true));
  EXPECT_EQ(dib.PixelSize(), QSize(12, 5));
  // Opening must leave the bytes on disk as they were.
  EXPECT_EQ(ReadFile(Path("ro.bmp")), file);
  WriteFile(Path("empty.bmp"), {});
  EXPECT_FALSE(dib.OpenMapped(Path("empty.bmp"), true));
  EXPECT_FALSE(dib.OpenMapped(Path("missing.bmp"), true));
  std::vector<uint8_t> notbm = file;
  notbm[1] = 'X';
  WriteFile(Path("notbm.bmp"), notbm);
  EXPECT_FALSE(dib.OpenMapped(Path("notbm.bmp"), true));
  // Files refused for being empty, missing or without the BM mark are turned away before the old
  // picture is given up. The cut file below gets as far as the attach, and a failed attach empties
  // the DIB.
  EXPECT_FALSE(dib.IsEmpty());  // keeps what it held
  std::vector<uint8_t> cut(file.begin(), file.end() - 3);
  WriteFile(Path("cut.bmp"), cut);
  EXPECT_FALSE(dib.OpenMapped(Path("cut.bmp"), true));
  EXPECT_TRUE(dib.IsEmpty());
  // One box for each of the four failures, in order. A missing file gives the same text as an
  // empty one.
  EXPECT_EQ(messages_.Texts(), (std::vector<std::string>{"Empty bitmap file", "Empty bitmap file",
                                                         "Invalid bitmap file", "AttachMemory error"}));
}

TEST_F(DibTest, CompressAndExpandKeepThePixels) {
  // Compress takes a device context, and a CDC needs a painter, so a one-pixel image serves as the
  // device.
  QImage dummy(1, 1, QImage::Format_RGB32);
  QPainter p(&dummy);
  CDC dc(&p);
  for (int bits : {4, 8}) {
    std::vector<uint8_t> d = MakeDib(61, 9, bits);
    CDib dib;
    ASSERT_TRUE(dib.AttachMemory(d.data(), false, 0, d.size()));
    QImage before = dib.ToImage();
    ASSERT_TRUE(dib.Compress(dc, true));
    EXPECT_EQ(dib.Compression(), bits == 4 ? BI_RLE4 : BI_RLE8);
    EXPECT_EQ(dib.ToImage(), before);
    ASSERT_TRUE(dib.Compress(dc, false));
    EXPECT_EQ(dib.Compression(), BI_RGB);
    // Rows of 61 pixels are padded to 32 bytes at 4 bits and 64 bytes at 8 bits, so the expanded
    // sizes are 288 and 576 bytes.
    EXPECT_EQ(dib.ImageBytes(), size_t(dib_RowBytes(61, bits)) * 9);
    EXPECT_EQ(dib.ToImage(), before);
  }
  std::vector<uint8_t> d24 = MakeDib(3, 3, 24);
  CDib dib;
  ASSERT_TRUE(dib.AttachMemory(d24.data(), false, 0, d24.size()));
  // Run-length coding of bitmaps exists for 4 and 8 bits only, so a 24-bit picture is refused.
  EXPECT_FALSE(dib.Compress(dc, true));
}

TEST_F(DibTest, PalettesAndStretchedPainting) {
  std::vector<uint8_t> d = MakeDib(2, 2, 24);
  CDib dib;
  ASSERT_TRUE(dib.AttachMemory(d.data(), false, 0, d.size()));
  QImage canvas(20, 20, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  {
    // The painter must end with this block: an image takes one active painter at a time, and
    // another is opened on the canvas further down.
    QPainter p(&canvas);
    CDC dc(&p);
    EXPECT_EQ(dib.RealizeInto(dc, false), 0);  // a 24-bit DIB has no palette
    EXPECT_TRUE(dib.UseHalftonePalette(dc));
    EXPECT_EQ(dib.RealizeInto(dc, false), 256);
    EXPECT_TRUE(dib.Paint(dc, QPoint(4, 4), QSize(10, 10)));
  }
  QImage src = dib.ToImage();
  // Two pixels stretched over ten give each source pixel a 5 by 5 square. The picture covers 4 to
  // 13 in both directions, so (5, 5) shows source pixel (0, 0), (13, 13) shows (1, 1), and 3 and
  // 14 stay white.
  EXPECT_EQ(canvas.pixel(5, 5), src.pixel(0, 0));
  EXPECT_EQ(canvas.pixel(13, 13), src.pixel(1, 1));
  EXPECT_EQ(canvas.pixel(3, 3), qRgb(255, 255, 255));
  EXPECT_EQ(canvas.pixel(14, 14), qRgb(255, 255, 255));
  CDib empty;
  QPainter p(&canvas);
  CDC dc(&p);
  EXPECT_FALSE(empty.Paint(dc, QPoint(), QSize(1, 1)));
  std::vector<uint8_t> d8 = MakeDib(2, 2, 8, 3);
  ASSERT_TRUE(dib.AttachMemory(d8.data(), false, 0, d8.size()));
  // A picture with a colour table of its own keeps it: the halftone palette is refused and the 3
  // entries are realized.
  EXPECT_FALSE(dib.UseHalftonePalette(dc));
  EXPECT_EQ(dib.RealizeInto(dc, true), 3);
}

TEST_F(DibTest, SerializeThroughTheMirrorFileAndSaveMapped) {
  std::vector<uint8_t> d = MakeDib(8, 8, 8, 12);
  CDib dib;
  ASSERT_TRUE(dib.AttachMemory(d.data(), false, 0, d.size()));
  std::string target = Path("doc.bmp");
  // The target already exists with other content, so the test also shows that Commit replaces an
  // old file.
  WriteFile(target, {'o', 'l', 'd'});
  {
    CMirrorFile mirror(target);
    ASSERT_TRUE(mirror.Open(nullptr));
    CArchive ar(&mirror.File(), CArchive::store);
    dib.Serialize(ar);
    mirror.Commit();
  }
  CDib back;
  {
    CFile f;
    ASSERT_TRUE(f.Open(target, CFile::modeRead));
    CArchive ar(&f, CArchive::load);
    back.Serialize(ar);
  }
  EXPECT_EQ(back.ToImage(), dib.ToImage());
  // An empty picture cannot be stored: the archive throws, and the old file stays.
  CDib empty;
  {
    CMirrorFile mirror(target);
    ASSERT_TRUE(mirror.Open(nullptr));
    CArchive ar(&mirror.File(), CArchive::store);
    // The exception leaves the block before any Commit, so the target keeps the picture stored
    // earlier.
    EXPECT_THROW(empty.Serialize(ar), CFileException);
  }
  // The earlier picture has 14 + 40 + 12 * 4 + 8 * 8 = 166 bytes.
  EXPECT_EQ(ReadFile(target).size(), 14 + back.HeaderBytes() + back.ImageBytes());
  // A file that is not a bitmap cannot be read: the archive throws.
  WriteFile(Path("text.bmp"), {'h', 'e', 'l', 'l', 'o'});
  {
    CFile f;
    ASSERT_TRUE(f.Open(Path("text.bmp"), CFile::modeRead));
    CArchive ar(&f, CArchive::load);
    // The failed read must leave this DIB empty, as the last check of the test expects SaveMapped
    // to refuse it.
    EXPECT_THROW(empty.Serialize(ar), CFileException);
  }
  // SaveMapped writes the true file size; Qt reads the file.
  ASSERT_TRUE(dib.SaveMapped(Path("mapped.bmp")));
  std::vector<uint8_t> m = ReadFile(Path("mapped.bmp"));
  ASSERT_EQ(m.size(), 14 + dib.HeaderBytes() + dib.ImageBytes());
  // SaveMapped fills in the real length, where Store leaves 0 in this field.
  EXPECT_EQ(dib_ReadFileHeader(m.data()).fileSize, m.size());
  EXPECT_EQ(QImage(QString::fromStdString(Path("mapped.bmp")), "BMP").convertToFormat(QImage::Format_RGB32),
            dib.ToImage().convertToFormat(QImage::Format_RGB32));
  EXPECT_FALSE(empty.SaveMapped(Path("e.bmp")));
}

}  // namespace
}  // namespace vtr
