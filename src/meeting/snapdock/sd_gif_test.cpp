// sd_gif_test.cpp - the GIF converter: a table of DIBs written and decoded by giflib (and by
// Qt's GIF reader and our own), the file's structure (code sizes, colour tables, sub-blocks,
// trailer), giftext on a written file, the table-full path of the encoder, interlace round
// trips, the version question, the caller's DIB left alone, oversized DIBs refused, and the
// reader against hostile files: errors, never a crash.
#include "meeting/snapdock/sd_gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>

#include "meeting/snapdock/sd_test_util.h"

namespace vtr {
namespace {

using namespace sdtest;

// A GIF decoded by giflib: size, colour table and pixels (one byte each, rows top-down).
struct Decoded {
  // Stays false unless the file opens, decodes to its end and holds exactly one image, so the
  // other fields count only when this is true.
  bool ok = false;
  int width = 0, height = 0, colors = 0, interlace = 0;
  std::vector<QRgb> table;
  std::vector<uint8_t> pixels;
};

// The width and height come from the logical screen, yet the pixels are copied from the first
// image's raster as width times height bytes. That fits only files whose single image fills the
// screen, as the GIFs written in these tests do.
Decoded WithGiflib(const std::string& path) {
  Decoded d;
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (!g) return d;
  if (DGifSlurp(g) == GIF_OK && g->ImageCount == 1) {
    d.ok = true;
    d.width = g->SWidth;
    d.height = g->SHeight;
    // The global table wins. A file written with a local table only has no screen map, so the map
    // of its image descriptor is taken.
    ColorMapObject* map = g->SColorMap ? g->SColorMap : g->SavedImages[0].ImageDesc.ColorMap;
    d.colors = map ? map->ColorCount : 0;
    for (int i = 0; i < d.colors; ++i)
      d.table.push_back(qRgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
    d.interlace = g->SavedImages[0].ImageDesc.Interlace;
    // The raster and the colour map belong to giflib, so both are copied into the result before
    // DGifCloseFile frees them.
    const SavedImage& s = g->SavedImages[0];
    // DGifSlurp puts interlaced rows in their places already.
    d.pixels.assign(s.RasterBits, s.RasterBits + size_t(d.width) * size_t(d.height));
  }
  DGifCloseFile(g, &err);
  return d;
}

// Turns indices into colours through the decoded table. An index beyond the table becomes the odd
// colour 1, 2, 3, which shows up as a picture mismatch instead of reading past the vector.
QImage ImageOf(const Decoded& d) {
  QImage img(d.width, d.height, QImage::Format_RGB32);
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) {
      uint8_t v = d.pixels[size_t(y) * size_t(d.width) + size_t(x)];
      img.setPixel(x, y, v < d.table.size() ? d.table[v] : qRgb(1, 2, 3));
    }
  return img;
}

// Gives each test its own folder and its own message recorder. googletest builds a new fixture
// object per test, so boxes recorded by one test do not reach the next.
class GifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApp();
    dir_ = MakeTempDir("sd_gif_test");
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Path(const char* name) { return dir_ + "/" + name; }
  std::string dir_;
  MessageRecorder messages_;
};

// Each DIB is written once and then decoded by giflib, Qt and GifReadFile. The giflib picture is
// the reference for the other two, and where the case is exact it must also equal the source DIB.
TEST_F(GifTest, GiflibAndQtReadEveryGifWritten) {
  // Only two colours occur, so the reduction from 24 to 8 bits has room for both and the case can
  // demand exact pixels.
  QImage few(23, 9, QImage::Format_RGB32);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 23; ++x) few.setPixel(x, y, (x * y) % 4 == 0 ? qRgb(200, 10, 10) : qRgb(10, 10, 200));
  struct Case {
    const char* name;
    std::vector<uint8_t> dib;
    int bits;          // of what is written
    // When false, only the comparison with the source DIB is dropped. The size, the table and the
    // agreement of the three decoders are still checked.
    bool exact = true; // pixels equal to the DIB's
    GifOptions options{};
  };
  std::vector<Case> cases = {
      {"1 bit", MakeDib(35, 6, 1), 1},
      {"4 bits", MakeDib(17, 5, 4), 4},
      {"8 bits, 20 colours", MakeDib(30, 7, 8, 20), 8},
      {"8 bits noise 256 x 256", MakeDib(256, 256, 8, 0, 99), 8},
      {"24 bits, few colours", dib_FromImage(few, 24), 8},
      {"32 bits", MakeDib(9, 4, 32), 8, false},
      {"top-down 8 bits", MakeDib(8, -5, 8, 16), 8},
      {"RLE8", Compressed(MakeDib(44, 6, 8)), 8},
      {"RLE4", Compressed(MakeDib(21, 6, 4)), 4},
      {"interlaced, local table, 89a", MakeDib(13, 19, 8, 40), 8, true, GifOptions{89, false, true, false}},
  };
  for (const auto& c : cases) {
    HGLOBAL h = ToGlobal(c.dib);
    std::string path = Path("out.gif");
    // Default options go through the short entry point and others through GifWriteFile, so one
    // table covers both. Dither is not looked at here, and no case sets it.
    bool written = c.options.version == 87 && c.options.globalTable && !c.options.interlace
                       ? GifWriteFromDib(path.c_str(), h)
                       : GifWriteFile(path.c_str(), h, c.options);
    ASSERT_TRUE(written) << c.name;
    EXPECT_EQ(FromGlobal(h), c.dib) << c.name << ": the caller's DIB changed";
    GlobalFree(h);
    Decoded g = WithGiflib(path);
    ASSERT_TRUE(g.ok) << c.name;
    QImage expect = dib_ToImage(c.dib.data(), c.dib.size()).convertToFormat(QImage::Format_RGB32);
    // The table has 2^bits entries whatever the DIB uses: the case with 20 colours still expects 1
    // << 8 = 256.
    EXPECT_EQ(g.colors, 1 << c.bits) << c.name;
    EXPECT_EQ(QSize(g.width, g.height), expect.size()) << c.name;
    if (c.exact) {
      EXPECT_EQ(ImageOf(g), expect) << c.name;
    }
    QImage qt(QString::fromStdString(path), "GIF");
    EXPECT_EQ(qt.convertToFormat(QImage::Format_RGB32), ImageOf(g)) << c.name;
    // Our reader gives the same picture back.
    HGLOBAL back = GifReadFile(path.c_str());
    ASSERT_NE(back, 0u) << c.name;
    std::vector<uint8_t> b = FromGlobal(back);
    GlobalFree(back);
    EXPECT_EQ(dib_ToImage(b.data(), b.size()).convertToFormat(QImage::Format_RGB32), ImageOf(g)) << c.name;
    std::vector<uint8_t> file = ReadFile(path);
    EXPECT_EQ(file.back(), ';') << c.name;
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), c.options.version == 89 ? "GIF89a" : "GIF87a");
  }
  EXPECT_TRUE(messages_.boxes.empty());
}

TEST_F(GifTest, FileStructure) {
  // 1 bit: minimum code size 2, clear 4 then end 5, a 2-entry table.
  std::vector<uint8_t> one = MakeDib(3, 1, 1);
  HGLOBAL h = ToGlobal(one);
  ASSERT_TRUE(GifWriteFromDib(Path("one.gif").c_str(), h));
  GlobalFree(h);
  std::vector<uint8_t> f = ReadFile(Path("one.gif"));
  // The sum is 13 bytes of signature and screen descriptor, 6 of table (2 entries of 3 bytes), 10
  // of image descriptor, then code size, sub-block length and first data byte. The highest index
  // read below is 13 + 6 + 12 = 31, so 32 bytes are enough.
  ASSERT_GE(f.size(), 13u + 6 + 10 + 3);
  EXPECT_EQ(f[10], 0x80);                 // global table, resolution 1, 2 entries
  EXPECT_EQ(f[13 + 6], ',');              // image right after the 2-entry table
  EXPECT_EQ(f[13 + 6 + 9], 0x00);         // image flags: no local table, not interlaced
  EXPECT_EQ(f[13 + 6 + 10], 2);           // minimum code size
  EXPECT_EQ(f[13 + 6 + 12] & 0x07, 4);    // the first code is clear (3 bits)
  // 20 colours: 20 entries, then 236 black ones.
  std::vector<uint8_t> twenty = MakeDib(4, 4, 8, 20);
  h = ToGlobal(twenty);
  ASSERT_TRUE(GifWriteFromDib(Path("twenty.gif").c_str(), h));
  GlobalFree(h);
  f = ReadFile(Path("twenty.gif"));
  // 0xF7 is 0x80 for a global table, 0x70 for a colour resolution of 7 + 1 = 8 bits, and 7 for
  // 2^(7 + 1) = 256 entries.
  EXPECT_EQ(f[10], 0xF7);
  // The DIB's table starts after its 40-byte header and stores blue, green, red, unused. Red is
  // therefore at 42 and the order is reversed in the GIF.
  EXPECT_EQ(f[13], twenty[42]);  // red, green, blue of the first entry
  EXPECT_EQ(f[14], twenty[41]);
  EXPECT_EQ(f[15], twenty[40]);
  for (size_t e = 20; e < 256; ++e)
    for (int k = 0; k < 3; ++k) ASSERT_EQ(f[13 + 3 * e + size_t(k)], 0) << e;
  // A colours-used field above 2^bits cannot pass: at most 2^bits entries are ever written.
  // Sub-blocks: full ones of 255, a shorter last one, a 0 byte, the trailer.
  std::vector<uint8_t> noise = MakeDib(256, 256, 8, 0, 7);
  h = ToGlobal(noise);
  ASSERT_TRUE(GifWriteFromDib(Path("noise.gif").c_str(), h));
  GlobalFree(h);
  f = ReadFile(Path("noise.gif"));
  // Skips the header, the table of 256 * 3 = 768 bytes, the image descriptor and the code size
  // byte, so this is the length byte of the first sub-block.
  size_t at = 13 + 768 + 10 + 1;
  std::vector<int> lengths;
  while (at < f.size() && f[at] != 0) {
    lengths.push_back(f[at]);
    at += 1 + f[at];
  }
  ASSERT_GE(lengths.size(), 3u);
  for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 255) << i;
  // This depends on the test image: a stream whose length is a multiple of 255 would end in a full
  // block. Another size or seed for the noise may need this line adapted.
  EXPECT_LT(lengths.back(), 255);
  ASSERT_EQ(at + 2, f.size());
  EXPECT_EQ(f[at], 0);
  EXPECT_EQ(f[at + 1], ';');
  // The code stream: after the table is full (4096 entries) the pending code and a clear
  // code follow at 12 bits, and the codes go on at 9 bits.
  {
    std::vector<uint8_t> data;
    // The length bytes are taken out first, because a code may begin in one sub-block and end in
    // the next.
    for (size_t p = 13 + 768 + 10 + 1; f[p] != 0; p += 1 + f[p]) data.insert(data.end(), &f[p + 1], &f[p + 1 + f[p]]);
    size_t bit = 0;
    // Reads w bits, lowest bit first, and moves on. It does not check the end of the data, so the
    // loop below tests the remaining bits before each call.
    auto code = [&](int w) {
      int c = 0;
      for (int i = 0; i < w; ++i, ++bit) c |= ((data[bit / 8] >> (bit % 8)) & 1) << i;
      return c;
    };
    // Follows the table as a decoder sees it. With 8-bit pixels, 256 is clear, 257 is end and 258
    // is the first free code, so reading starts at 9 bits.
    int width = 9, next = 258, clears = 0, codes = 0;
    bool first = true;
    ASSERT_EQ(code(9), 256);
    while (bit + size_t(width) <= data.size() * 8) {
      int c = code(width);
      ++codes;
      if (c == 257) break;
      // Clear is accepted only with a full table. The counter stops at 4096, so these checks show
      // that the clear did not come early.
      if (c == 256) {
        EXPECT_EQ(width, 12);
        EXPECT_EQ(next, 4096);
        ++clears;
        width = 9;
        next = 258;
        first = true;
        continue;
      }
      // A code equal to the next free one is legal: it names the string that this very code
      // completes.
      ASSERT_LE(c, next) << "code " << codes;
      // The first code after a clear has no predecessor and adds no entry. Each later one adds
      // one, and the width grows when the counter reaches 512, 1024 and 2048. At 4096 it must stay
      // at 12 bits, hence the second bound.
      if (!first && next < 4096 && ++next < 4096 && (next & (next - 1)) == 0) ++width;
      first = false;
    }
    // One filling takes 4096 - 258 = 3838 entries. Noise needs nearly one code per pixel, so 65536
    // pixels give up to about 17 fillings, and 10 leaves a margin for repeated pairs.
    EXPECT_GE(clears, 10);
  }
  // 65536 noise pixels fill the table many times over; giflib follows the clears.
  Decoded g = WithGiflib(Path("noise.gif"));
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(ImageOf(g), dib_ToImage(noise.data(), noise.size()).convertToFormat(QImage::Format_RGB32));
}

TEST_F(GifTest, GiftextShowsTheStructure) {
  // A missing tool fails the test rather than skipping it, so giftext is a requirement of the test
  // machine.
  ASSERT_EQ(std::system("command -v giftext >/dev/null 2>&1"), 0) << "giftext (giflib-tools) is missing";
  std::vector<uint8_t> d = MakeDib(40, 30, 4);
  HGLOBAL h = ToGlobal(d);
  ASSERT_TRUE(GifWriteFromDib(Path("t.gif").c_str(), h));
  GlobalFree(h);
  std::string cmd = "giftext " + Path("t.gif") + " > " + Path("t.txt") + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::vector<uint8_t> out = ReadFile(Path("t.txt"));
  std::string text(out.begin(), out.end());
  for (const char* line : {"Screen Size - Width = 40, Height = 30.",
                           "ColorResolution = 4, BitsPerPixel = 4, BackGround = 0, Aspect = 0.",
                           "Has Global Color Map.", "Image Size - Left = 0, Top = 0, Width = 40, Height = 30.",
                           "Image is Non Interlaced.", "No Image Color Map.", "GIF file terminated normally."})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The messages are compared as one list at the end, so each refusal must raise exactly one box and
// the calls must keep their order.
TEST_F(GifTest, RefusalsOfTheWriter) {
  EXPECT_FALSE(GifWriteFromDib(Path("a.gif").c_str(), 0));
  std::vector<uint8_t> d = MakeDib(4, 4, 8);
  HGLOBAL h = ToGlobal(d);
  GifOptions v88;
  v88.version = 88;
  EXPECT_FALSE(GifWriteFile(Path("b.gif").c_str(), h, v88));
  EXPECT_FALSE(GifWriteFile((dir_ + "/no/such/folder.gif").c_str(), h, GifOptions{}));
  GlobalFree(h);
  // A header that claims 65536 pixels a row, and one that claims more than its block.
  std::vector<uint8_t> wide(40 + 1024, 0);
  DibInfo info;
  // 65536 is one more than a GIF's 16-bit width can hold. The block has no pixel bytes at all, yet
  // the size message is expected, not the one for an invalid DIB.
  info.width = 65536;
  info.height = 1;
  info.bitCount = 8;
  dib_WriteInfo(wide.data(), info);
  h = ToGlobal(wide);
  EXPECT_FALSE(GifWriteFromDib(Path("c.gif").c_str(), h));
  GlobalFree(h);
  std::vector<uint8_t> cut = MakeDib(64, 64, 8);
  // A row of 64 pixels at 8 bits takes 64 bytes, so exactly one row is missing while the header
  // still claims all 64.
  cut.resize(cut.size() - 64);
  h = ToGlobal(cut);
  EXPECT_FALSE(GifWriteFromDib(Path("d.gif").c_str(), h));
  GlobalFree(h);
  EXPECT_EQ(messages_.Texts(),
            (std::vector<std::string>{"Keine DIB vorhanden!", "Unbekanntes GIF-Format!",
                                      "GIF-Datei konnte nicht erzeugt werden!",
                                      "Bild zu groß für eine GIF-Datei (höchstens 65535 x 65535 Bildpunkte)!",
                                      "Keine gültige DIB vorhanden!"}));
  for (auto& b : messages_.boxes) EXPECT_EQ(b.caption, "PIXMILL.DLL");
}

TEST_F(GifTest, UnknownVersionAsksFirst) {
  std::vector<uint8_t> d = MakeDib(6, 6, 4);
  HGLOBAL h = ToGlobal(d);
  ASSERT_TRUE(GifWriteFromDib(Path("v.gif").c_str(), h));
  GlobalFree(h);
  std::vector<uint8_t> f = ReadFile(Path("v.gif"));
  // Byte 4 is the second digit of the version, so "GIF87a" becomes "GIF88a" and the rest of the
  // file stays valid.
  f[4] = '8';
  WriteFile(Path("v88.gif"), f);
  EXPECT_FALSE(GifIsFile(Path("v88.gif").c_str()));
  EXPECT_TRUE(GifIsFile(Path("v.gif").c_str()));
  // The first read is answered with OK and must deliver the picture; the second is cancelled and
  // must return 0. The count of two boxes below also shows that GifIsFile asks nothing and that
  // cancelling brings no further message.
  messages_.answers = {IDOK, IDCANCEL};
  HGLOBAL ok = GifReadFile(Path("v88.gif").c_str());
  ASSERT_NE(ok, 0u);
  std::vector<uint8_t> b = FromGlobal(ok);
  GlobalFree(ok);
  EXPECT_EQ(dib_ToImage(b.data(), b.size()), dib_ToImage(d.data(), d.size()));
  EXPECT_EQ(GifReadFile(Path("v88.gif").c_str()), 0u);
  ASSERT_EQ(messages_.boxes.size(), 2u);
  EXPECT_EQ(messages_.boxes[0].text, "Unbekannte GIF-Version: 88a\n\rWeiter?");
  EXPECT_EQ(messages_.boxes[0].caption, "PIXMILL_DLL");
  EXPECT_EQ(messages_.boxes[0].style, MB_OKCANCEL | MB_ICONQUESTION | MB_TASKMODAL);
}

// A GIF of one 4 x 2 image, 2-colour table, with the given LZW codes (minimum size 2).
std::vector<uint8_t> HandMadeGif(const std::vector<std::pair<int, int>>& codes, int minSize = 2,
                                 bool trailer = true) {
  // Sizes are stored low byte first. 0x80 announces a global table of two entries, black and
  // white, and the image covers the whole 4 x 2 screen.
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                            ',', 0, 0, 0, 0, 4, 0, 2, 0, 0, uint8_t(minSize)};
  std::vector<uint8_t> data;
  uint32_t acc = 0;
  int n = 0;
  // Codes enter above the bits still waiting, and full bytes leave from the bottom. For 4, 0, 1 at
  // 3 bits each the sum is 4 + (1 << 6) = 0x44; that byte is stored and one zero bit waits for the
  // next code.
  for (auto [code, width] : codes) {
    acc |= uint32_t(code) << n;
    n += width;
    while (n >= 8) {
      data.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  }
  // The last incomplete byte is filled up with zero bits.
  if (n) data.push_back(uint8_t(acc));
  for (size_t i = 0; i < data.size(); i += 255) {
    size_t len = std::min<size_t>(255, data.size() - i);
    f.push_back(uint8_t(len));
    f.insert(f.end(), data.begin() + long(i), data.begin() + long(i + len));
  }
  f.push_back(0);
  if (trailer) f.push_back(';');
  return f;
}

TEST_F(GifTest, HostileFilesGiveErrorsNeverACrash) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::string message;  // "" : read without a message
  };
  // In the first case clear is 4, end is 5 and the first free code is 6. Codes 0 and 1 give two
  // pixels and define 6 as "01". The first 6 gives two more and defines 7, which fills the 3-bit
  // range, so the second 6 is written with 4 bits. With 0 and 1 after it that makes 1 + 1 + 2 + 2
  // + 1 + 1 = 8 pixels, the whole 4 x 2 image.
  std::vector<Case> cases = {
      {"eight pixels, clear and end", HandMadeGif({{4, 3}, {0, 3}, {1, 3}, {6, 3}, {6, 4}, {0, 4}, {1, 4}, {5, 4}}), ""},
      {"first code at clear + 2", HandMadeGif({{4, 3}, {6, 3}, {5, 3}}), "Ungültiger LZW-Code 6!"},
      {"first code is the end after... none: code = next with no previous", HandMadeGif({{4, 3}, {6, 3}}),
       "Ungültiger LZW-Code 6!"},
      {"a code above next", HandMadeGif({{4, 3}, {0, 3}, {7, 3}}), "Ungültiger LZW-Code 7!"},
      {"too few pixels", HandMadeGif({{4, 3}, {0, 3}}), "Fehler im LZW-Teil des GIF-Bildes!"},
      {"minimum code size 12", HandMadeGif({{4, 3}}, 12), "Fehler im LZW-Teil des GIF-Bildes!"},
      {"no trailer", HandMadeGif({{4, 3}, {0, 3}, {1, 3}, {6, 3}, {6, 4}, {0, 4}, {1, 4}, {5, 4}}, 2, false),
       "Vorzeitiges Ende der GIF-Datei!"},
      {"not a GIF", {'P', 'N', 'G', '8', '9', 'a'}, "Keine GIF-Datei!"},
      {"short signature", {'G', 'I'}, "Keine GIF-Datei!"},
      {"short screen", {'G', 'I', 'F', '8', '9', 'a', 1, 0}, "Vorzeitiges Ende der GIF-Datei!"},
      {"width 0", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 1, 0, 0, 0, 0, ';'}, "Ungültige Bildgröße in der GIF-Datei!"},
      {"width 65535", {'G', 'I', 'F', '8', '9', 'a', 255, 255, 255, 255, 0x80, 0, 0}, "Ungültige Bildgröße in der GIF-Datei!"},
      {"unknown block", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 1, 1, 1, '?'}, "Illegaler GIF-Block!"},
      {"no colour table", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x00, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 0},
       "Dieses GIF-Bild besitzt keine Farbtabelle!"},
      {"local table larger than the DIB's", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x00, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0x87},
       "Falsche Farbinformation im Image Descriptor"},
      {"sub-block cut short", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 1, 1, 1, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 9, 4},
       "Fehler in Leseschleife!"},
      {"image 65535 x 65535 in a 1 x 1 screen", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 1, 1, 1, ',', 0, 0, 0, 0, 255, 255, 255, 255, 0, 2, 1, 0x44, 0},
       "Zu wenig Speicher für Bitmap vorhanden!"},
      {"image 4096 x 4096 in a 1 x 1 screen, too few pixels", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 1, 1, 1, ',', 0, 0, 0, 0, 0, 16, 0, 16, 0, 2, 1, 0x44, 0},
       "Fehler im LZW-Teil des GIF-Bildes!"},
  };
  // A long chain: a 1 x 4096 image of one colour makes the longest strings the table holds.
  {
    std::vector<uint8_t> d = MakeDib(4000, 1, 1);
    // The pixels start at 40 + 2 * 4 = 48. With one colour, each code covers one pixel more than
    // the code before: 1 + 2 + ... + 88 = 3916, so 4000 pixels take 89 pixel codes. Nearly all of
    // them equal the next free code, which exercises that branch of the reader.
    std::fill(d.begin() + 48, d.end(), 0);
    HGLOBAL h = ToGlobal(d);
    ASSERT_TRUE(GifWriteFromDib(Path("chain.gif").c_str(), h));
    GlobalFree(h);
    cases.push_back({"long chains", ReadFile(Path("chain.gif")), ""});
  }
  for (auto& c : cases) {
    // Boxes of the previous case must go, because only the first text of this case is compared.
    messages_.boxes.clear();
    WriteFile(Path("h.gif"), c.file);
    HGLOBAL h = GifReadFile(Path("h.gif").c_str());
    std::vector<std::string> t = messages_.Texts();
    if (c.message.empty()) {
      EXPECT_TRUE(t.empty()) << c.name << ": " << (t.empty() ? "" : t[0]);
      EXPECT_NE(h, 0u) << c.name;
    } else {
      // Where a message is expected, the handle may be 0 or not, and further messages may follow
      // the first.
      ASSERT_FALSE(t.empty()) << c.name;
      EXPECT_EQ(t[0], c.message) << c.name;
    }
    if (h) {
      std::vector<uint8_t> b = FromGlobal(h);
      // A picture handed back after an error must still be a well-formed DIB, so this check covers
      // the failing cases too.
      EXPECT_TRUE(dib_Check(b.data(), b.size(), nullptr, nullptr)) << c.name;
      GlobalFree(h);
    }
  }
  EXPECT_EQ(GifReadFile(Path("missing.gif").c_str()), 0u);
}

}  // namespace
}  // namespace vtr
