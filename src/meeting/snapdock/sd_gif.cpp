// sd_gif.cpp - GIF writer (screen, colour table, image, LZW encoder with a successor table)
// and reader (blocks, images, LZW decoder).
#include "meeting/snapdock/sd_gif.h"

#include <QImage>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dib/dib_format.h"
#include "dib/dibdll.h"
#include "meeting/snapdock/sd_afx.h"

namespace vtr {
namespace {

// Converts between GIF streams and packed DIBs held in global memory blocks. Writing goes from
// GifWriteFile through Prepare, which brings the picture to an uncompressed DIB of at most 8 bits
// per pixel, to WriteImage, which feeds LzwEncoder one byte per pixel. Reading goes from
// GifReadStream, which sizes the DIB from the screen descriptor, to ReadImage, where DecodeImage
// drives LzwDecoder and PackRow copies each image into that one DIB. Encoder and decoder derive
// the code width from their own table growth, so a change to one side's table rules needs the
// matching change on the other.
constexpr int kLzwCodes = 4096;
// One past the largest 12-bit code, so it cannot clash with a real code and still fits the
// uint16_t prefix arrays.
constexpr int kNone = 4096;  // no prefix, empty successor slot
constexpr int kSuccessorSlots = 12;

void Warn(const std::string& text) {
  MessageBox(text, kGifCaption, MB_TASKMODAL | MB_ICONEXCLAMATION | MB_OK);
}

// The rows of GIF's interlaced order: place[r] is where image row r goes in the stream.
std::vector<uint32_t> InterlacePlaces(int height) {
  std::vector<uint32_t> place(static_cast<size_t>(height));
  uint32_t at = 0;
  // Four passes over the rows. For height 10, rows 0 and 8 get places 0 and 1, row 4 gets 2, rows
  // 2 and 6 get 3 and 4, and the odd rows get 5 to 9.
  const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int r = starts[pass]; r < height; r += steps[pass]) place[size_t(r)] = at++;
  return place;
}

// ---- writer -----------------------------------------------------------------------

struct LzwEncoder {
  std::FILE* out = nullptr;
  // clear is 1 << minSize, end is clear + 1, and next is the code the next new string will get, so
  // the first string code is clear + 2. With minSize 8 these are 256, 257 and 258.
  int minSize = 0, clear = 0, end = 0, next = 0, width = 0;
  // Code of the longest known string that matches the pixels read but not yet emitted; kNone
  // before the first pixel.
  int prefix = kNone;
  std::array<uint16_t, kLzwCodes> prefixOf{};
  std::array<uint8_t, kLzwCodes> lastByte{};
  std::vector<int32_t> successors;  // kLzwCodes x kSuccessorSlots (0x30000 bytes)
  uint8_t block[256] = {};
  int used = 0;         // data bytes in block
  uint32_t bits = 0;    // pending bits, least significant first
  int bitCount = 0;
  bool ok = true;

  // Bits needed to write n, kept within 3 to 12: 511 gives 9, 512 gives 10.
  static int CodeWidth(int n) {
    int w = 0;
    while ((1 << w) <= n) ++w;  // highest set bit + 1
    return w < 3 ? 3 : (w > 12 ? 12 : w);
  }
  // Makes codes below clear stand for the single pixel values and empties the rest. It reads clear
  // and fills successors at its present size, so both must be set up before the first call.
  void ResetTable() {
    for (int c = 0; c < kLzwCodes; ++c) {
      prefixOf[size_t(c)] = uint16_t(kNone);
      lastByte[size_t(c)] = uint8_t(c < clear ? c : 0);
    }
    std::fill(successors.begin(), successors.end(), kNone);
  }
  // Writes one GIF sub-block: a length byte, then that many data bytes. An empty block is skipped
  // because a length of 0 would end the image data.
  void FlushBlock() {
    if (used == 0) return;
    uint8_t len = uint8_t(used);
    if (std::fwrite(&len, 1, 1, out) != 1 || std::fwrite(block, 1, size_t(used), out) != size_t(used)) ok = false;
    used = 0;
  }
  void PutByte(uint8_t b) {
    block[used++] = b;
    // A sub-block's length is a single byte, so 255 data bytes is the most it can hold.
    if (used == 255) FlushBlock();
  }
  void PutCode(int code, int w) {
    // Codes are packed from the low bit up and may straddle bytes. At most 7 bits are left over
    // from the last call, so a 12-bit code needs no more than 19 of the 32 bits.
    bits |= uint32_t(code) << bitCount;
    bitCount += w;
    while (bitCount >= 8) {
      PutByte(uint8_t(bits));
      bits >>= 8;
      bitCount -= 8;
    }
  }
  void Finish() {
    // The last partial byte goes out with its unused high bits zero; then the remaining sub-block
    // is flushed and a zero length closes the image data.
    if (bitCount > 0) PutByte(uint8_t(bits));
    bits = 0;
    bitCount = 0;
    FlushBlock();
    uint8_t zero = 0;
    if (std::fwrite(&zero, 1, 1, out) != 1) ok = false;
  }
  // Returns the code for the current prefix followed by pixel c, or kNone when the table has no
  // such string yet.
  int Find(int c) {
    if (prefix != kNone) {
      const int32_t* succ = &successors[size_t(prefix) * kSuccessorSlots];
      for (int s = 0; s < kSuccessorSlots; ++s) {
        // Slots are filled from the front and emptied only all together, so the first empty one
        // proves that no further successor exists.
        if (succ[s] == kNone) return kNone;
        if (lastByte[size_t(succ[s])] == c) return succ[s];
      }
    }
    // Reached with no prefix, where a pixel matches its own root code, or when all twelve slots
    // are taken by other pixels. A thirteenth successor has no slot and is found only by this
    // scan.
    for (int code = prefix == kNone ? 0 : clear + 2; code < next; ++code)
      if (prefixOf[size_t(code)] == prefix && lastByte[size_t(code)] == c &&
          (prefix != kNone || code < clear))
        return code;
    return kNone;
  }
  // Takes pixels as well as the clear and end codes through one entry. This works because pixel
  // values stay below clear: a 4-bit image has pixels 0 to 15 and clear is 16.
  void AddPixel(int c) {
    if (c == clear) {
      // Starts the stream but leaves the string table and next alone; WriteImage sets those up
      // beforehand.
      prefix = kNone;
      width = minSize + 1;
      used = 0;
      bits = 0;
      bitCount = 0;
      PutCode(clear, width);
      return;
    }
    if (c == end) {
      if (prefix != kNone) PutCode(prefix, width);
      PutCode(end, width);
      Finish();
      return;
    }
    int found = Find(c);
    // The string grows and nothing is written until a pixel arrives that makes it unknown.
    if (found != kNone) {
      prefix = found;
      return;
    }
    // All 4096 codes are in use. The pending string and the clear code still go out at the old
    // width, because the decoder narrows its width only after it has read the clear code; pixel c
    // then starts the first string of the new table.
    if (next == kLzwCodes) {
      PutCode(prefix, width);
      next = clear + 2;
      ResetTable();
      PutCode(clear, width);
      width = minSize + 1;
      prefix = c;
      return;
    }
    prefixOf[size_t(next)] = uint16_t(prefix);
    lastByte[size_t(next)] = uint8_t(c);
    int32_t* succ = &successors[size_t(prefix) * kSuccessorSlots];
    // When no slot is free the new string stays out of the list, and Find reaches it through its
    // scan.
    for (int s = 0; s < kSuccessorSlots; ++s)
      if (succ[s] == kNone) {
        succ[s] = next;
        break;
      }
    PutCode(prefix, width);
    // The width follows the entry just added, after the prefix has gone out at the old width. The
    // decoder is one entry behind: when 512 is added here, it adds 511 on the same code, its next
    // becomes 512, and both go on with 10 bits.
    width = CodeWidth(next);
    ++next;
    prefix = c;
  }
};

bool Put(std::FILE* f, const void* p, size_t n) { return std::fwrite(p, 1, n, f) == n; }
bool Put16(std::FILE* f, unsigned v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return Put(f, b, 2);
}

bool WriteColorTable(std::FILE* f, const DibLayout& l, const uint8_t* table) {
  // The table size in a GIF is a power of two, so a DIB palette with fewer entries is filled up
  // with black. A 4-bit DIB with 10 colours gives 10 entries and 6 black ones.
  size_t full = size_t(1) << l.info.bitCount;
  size_t n = std::min(l.entries, full);
  for (size_t e = 0; e < full; ++e) {
    uint8_t rgb[3] = {0, 0, 0};
    if (e < n) {
      // DIB palette entries are blue, green, red and a spare byte; GIF wants red, green, blue.
      rgb[0] = table[4 * e + 2];
      rgb[1] = table[4 * e + 1];
      rgb[2] = table[4 * e];
    }
    if (!Put(f, rgb, 3)) return false;
  }
  return true;
}

void UnpackRow(const uint8_t* row, uint8_t* out, int width, int bitCount) {
  for (int x = 0; x < width; ++x) {
    switch (bitCount) {
      // The leftmost pixel is in the highest bit, and in the high half of the byte for 4-bit rows.
      case 1: out[x] = (row[x / 8] >> (7 - x % 8)) & 1; break;
      case 4: out[x] = (x % 2) ? row[x / 2] & 0x0F : row[x / 2] >> 4; break;
      default: out[x] = row[x];
    }
  }
}

bool WriteImage(std::FILE* f, const uint8_t* dib, const DibLayout& l, const GifOptions& o) {
  int w = l.info.width, h = l.info.height, bits = l.info.bitCount;
  bool ok = Put(f, ",", 1) && Put16(f, 0) && Put16(f, 0) && Put16(f, unsigned(w)) && Put16(f, unsigned(h));
  // Bit 0x80 announces a local colour table, 0x40 interlaced rows, and the low three bits hold the
  // table size as bits - 1. The local table is written only when there is no global one.
  uint8_t flags = uint8_t((o.globalTable ? 0 : 0x80) | (o.interlace ? 0x40 : 0) | (bits - 1));
  ok = ok && Put(f, &flags, 1);
  if (ok && !o.globalTable) ok = WriteColorTable(f, l, dib + 40);
  if (!ok) return false;
  std::vector<uint8_t> pixels;
  try {
    pixels.assign(size_t(w) * size_t(h), 0);
  } catch (const std::bad_alloc&) {
    Warn("Zu wenig Speicher für Bitmap vorhanden!");
    return false;
  }
  std::vector<uint32_t> place;
  if (o.interlace) place = InterlacePlaces(h);
  const uint8_t* rows = dib + l.headerBytes;
  for (int stored = 0; stored < h; ++stored) {
    // Stored row 0 is the bottom of the picture, so in a picture 10 rows high it becomes image row
    // 9. Top-down input has been converted by Prepare before it gets here.
    int r = h - 1 - stored;  // DIB rows are bottom-up
    size_t at = o.interlace ? place[size_t(r)] : size_t(r);
    UnpackRow(rows + size_t(stored) * l.rowBytes, &pixels[at * size_t(w)], w, bits);
  }
  LzwEncoder e;
  e.out = f;
  // GIF has no minimum code size below 2, so two-colour pictures use 2 as well, which makes clear
  // 4 and the first codes 3 bits wide.
  e.minSize = bits == 1 ? 2 : bits;
  uint8_t size = uint8_t(e.minSize);
  if (!Put(f, &size, 1)) return false;
  try {
    e.successors.assign(size_t(kLzwCodes) * kSuccessorSlots, kNone);
  } catch (const std::bad_alloc&) {
    Warn("Zu wenig Speicher für Präfixtabelle vorhanden!");
    return false;
  }
  e.clear = 1 << e.minSize;
  e.end = e.clear + 1;
  e.next = e.clear + 2;
  // Needs clear and the allocated successors from the lines above, and must come before the first
  // pixel so that the root codes can be found.
  e.ResetTable();
  e.AddPixel(e.clear);
  for (size_t i = 0; i < pixels.size(); ++i) e.AddPixel(pixels[i]);
  e.AddPixel(e.end);
  return e.ok;
}

// The DIB to write, as a block of its own when conversions were needed.
std::vector<uint8_t> Prepare(const uint8_t* dib, size_t size, const GifOptions& o, bool* ok) {
  *ok = false;
  DibLayout l;
  // The layout l describes cur and is refreshed after each conversion, since the later steps
  // choose their work by its bit count and compression.
  if (!dib_Check(dib, size, &l, nullptr)) return {};
  std::vector<uint8_t> cur(dib, dib + l.headerBytes + l.imageBytes);
  // The row loop in WriteImage expects bottom-up rows, and the steps below handle 24-bit and
  // compressed input only, so these cases go through QImage first and come out with 8 or 24 bits.
  if (l.topDown || l.info.bitCount == 16 || l.info.bitCount == 32) {
    QImage img = dib_ToImage(cur.data(), cur.size());
    cur = dib_FromImage(img, img.format() == QImage::Format_Indexed8 ? 8 : 24);
    if (cur.empty()) return {};
    dib_Check(cur.data(), cur.size(), &l, nullptr);
  }
  // Runs one conversion on a global copy of cur. The copy and the result are both freed here, and
  // cur is replaced only when the conversion returned a block.
  auto viaLibrary = [&](const std::function<HGLOBAL(HGLOBAL)>& fn) {
    HGLOBAL h = GlobalAlloc(GHND, cur.size());
    if (!h) return false;
    std::memcpy(GlobalLock(h), cur.data(), cur.size());
    GlobalUnlock(h);
    HGLOBAL r = fn(h);
    GlobalFree(h);
    if (!r) return false;
    auto* p = static_cast<uint8_t*>(GlobalLock(r));
    cur.assign(p, p + GlobalSize(r));
    GlobalUnlock(r);
    GlobalFree(r);
    return dib_Check(cur.data(), cur.size(), &l, nullptr);
  };
  if (l.info.bitCount == 24) {
    auto reduce = reinterpret_cast<DibReduceProc>(DibDll_Proc(kDibOrdinalReduce));
    if (!viaLibrary([&](HGLOBAL h) { return reduce(h, o.dither ? 1 : 0); })) return {};
  }
  if (l.info.compression != BI_RGB) {
    auto expand = reinterpret_cast<DibExpandProc>(DibDll_Proc(kDibOrdinalExpand));
    if (!viaLibrary(expand)) return {};
  }
  // UnpackRow and the colour tables handle at most 8 bits per pixel, so whatever the conversions
  // left outside that is refused.
  if (l.info.bitCount > 8 || l.info.compression != BI_RGB) return {};
  *ok = true;
  return cur;
}

// ---- reader -----------------------------------------------------------------------

struct GifReader {
  std::FILE* in = nullptr;
  int Byte() { return std::fgetc(in); }
  bool Read(void* p, size_t n) { return std::fread(p, 1, n, in) == n; }
  bool Read16(unsigned* v) {
    uint8_t b[2];
    if (!Read(b, 2)) return false;
    *v = unsigned(b[0] | b[1] << 8);
    return true;
  }
  void SkipSubBlocks() {
    for (;;) {
      int len = Byte();
      // A zero length ends the chain, and EOF, being negative, stops it in the same way.
      if (len <= 0) return;
      for (int i = 0; i < len; ++i)
        if (Byte() == EOF) return;
    }
  }
};

struct LzwDecoder {
  int size = 0, clear = 0, end = 0, next = 0, width = 0, mask = 0;
  // prev is the code handled last, kNone right after a clear; first is the first pixel of its
  // string.
  int prev = kNone, first = 0;
  std::array<uint16_t, kLzwCodes> prefixOf{};
  std::array<uint8_t, kLzwCodes> lastByte{};
  std::array<uint8_t, kLzwCodes> stack{};
  uint8_t* out = nullptr;
  uint64_t capacity = 0, written = 0;

  void Emit(uint8_t b) {
    // Pixels beyond the buffer are counted but not stored, so DecodeImage can still notice a
    // surplus when the data ends without an end code.
    if (written < capacity) out[written] = b;
    ++written;
  }
  void Reset() {
    width = size + 1;
    mask = (1 << width) - 1;
    next = clear + 2;
    prev = kNone;
  }
  bool Code(int code) {
    if (code == clear) {
      Reset();
      return true;
    }
    // The first code after a clear must be a plain pixel. Later ones may be at most next, the
    // string that is only now being completed.
    if (code > next || (prev == kNone && code >= clear)) {
      char text[64];
      std::snprintf(text, sizeof text, "Ungültiger LZW-Code %d!", code);
      Warn(text);
      return false;
    }
    if (prev == kNone) {
      Emit(uint8_t(code));
      first = code;
      prev = code;
      return true;
    }
    int in = code;
    size_t sp = 0;
    // The encoder used a string in the very step after defining it. Such a string is the previous
    // one plus its own first pixel: with clear 4, the codes 4, 1, 6 meet next == 6 and decode 6 as
    // the pixels 1, 1.
    if (code == next) {
      stack[sp++] = uint8_t(first);
      code = prev;
    }
    // Walks from the last pixel back to the root, so the stack holds the string reversed. A prefix
    // is always a smaller code than its string, which makes the walk end.
    while (code > clear) {
      if (sp >= stack.size()) return false;
      stack[sp++] = lastByte[size_t(code)];
      code = prefixOf[size_t(code)];
    }
    if (sp >= stack.size()) return false;
    first = code;
    stack[sp++] = uint8_t(first);
    // A full table stays as it is and codes remain 12 bits wide until a clear code arrives.
    if (next < kLzwCodes) {
      prefixOf[size_t(next)] = uint16_t(prev);
      lastByte[size_t(next)] = uint8_t(first);
      ++next;
      // The width grows as soon as next no longer fits: at next == 512 it goes from 9 to 10 bits.
      if (next < kLzwCodes && (next & (next - 1)) == 0) {
        ++width;
        mask = (1 << width) - 1;
      }
    }
    prev = in;
    while (sp > 0) Emit(stack[--sp]);
    return true;
  }
};

// Reads the code size and the sub-blocks of one image and writes one byte per pixel. An end code
// finishes with true whatever the number of pixels, and pixels it did not deliver keep the
// caller's zeros.
bool DecodeImage(GifReader& r, uint8_t* pixels, uint64_t count) {
  int size = r.Byte();
  if (size < 2 || size > 8) {
    Warn("Fehler im LZW-Teil des GIF-Bildes!");
    r.SkipSubBlocks();
    return false;
  }
  LzwDecoder d;
  d.size = size;
  d.clear = 1 << size;
  d.end = d.clear + 1;
  d.out = pixels;
  d.capacity = count;
  d.Reset();
  for (int c = 0; c < d.clear; ++c) {
    d.prefixOf[size_t(c)] = uint16_t(kNone);
    d.lastByte[size_t(c)] = uint8_t(c);
  }
  uint32_t bits = 0;
  int nbits = 0;
  for (;;) {
    int len = r.Byte();
    if (len <= 0) break;
    uint8_t data[255];
    size_t got = std::fread(data, 1, size_t(len), r.in);
    if (got < size_t(len)) Warn("Fehler in Leseschleife!");
    for (size_t i = 0; i < got; ++i) {
      bits |= uint32_t(data[i]) << nbits;
      nbits += 8;
      // Codes may span sub-blocks, so bits and nbits live outside the block loop. d.width is read
      // again for each code because Code can change it.
      while (nbits >= d.width) {
        int code = int(bits & uint32_t(d.mask));
        bits >>= d.width;
        nbits -= d.width;
        if (code == d.end) {
          // The current sub-block is already in data, so skipping starts at the next length byte
          // and leaves the stream at the following GIF block.
          r.SkipSubBlocks();
          return true;
        }
        if (!d.Code(code)) {
          r.SkipSubBlocks();
          return false;
        }
      }
    }
    if (got < size_t(len)) break;
  }
  // Reached only when the data stopped without an end code; then exactly count pixels must have
  // come out.
  if (d.written != count) {
    Warn("Fehler im LZW-Teil des GIF-Bildes!");
    return false;
  }
  return true;
}

void PackRow(uint8_t* dibRow, const uint8_t* imageRow, int count, int bits) {
  for (int x = 0; x < count; ++x) {
    uint8_t v = imageRow[x];
    switch (bits) {
      case 1: {
        uint8_t m = uint8_t(0x80 >> (x % 8));
        // Changes only the bits of this pixel, so neighbours in a shared byte at the right edge of
        // an image keep what an earlier image put there.
        dibRow[x / 8] = (v & 1) ? (dibRow[x / 8] | m) : (dibRow[x / 8] & ~m);
        break;
      }
      case 4:
        dibRow[x / 2] = (x % 2) ? uint8_t((dibRow[x / 2] & 0xF0) | (v & 0x0F))
                                : uint8_t((dibRow[x / 2] & 0x0F) | (v & 0x0F) << 4);
        break;
      default: dibRow[x] = v;
    }
  }
}

void ReadTable(GifReader& r, uint8_t* table, int entries, bool* ok) {
  for (int e = 0; e < entries; ++e) {
    uint8_t rgb[3];
    if (!r.Read(rgb, 3)) {
      *ok = false;
      return;
    }
    table[4 * e] = rgb[2];
    table[4 * e + 1] = rgb[1];
    table[4 * e + 2] = rgb[0];
    table[4 * e + 3] = 0;
  }
}

// false: the reading ends (the message was shown).
bool ReadImage(GifReader& r, uint8_t* dib) {
  DibInfo info = dib_ReadInfo(dib);
  unsigned left, top, w, h;
  int flags;
  if (!r.Read16(&left) || !r.Read16(&top) || !r.Read16(&w) || !r.Read16(&h) || (flags = r.Byte()) == EOF) {
    Warn("Vorzeitiges Ende der GIF-Datei!");
    return false;
  }
  int bits = info.bitCount;
  if (flags & 0x80) {
    int entries = 1 << ((flags & 7) + 1);
    // The palette room was fixed by the screen descriptor. A 4-bit DIB has 16 entries, so a local
    // table of 32 would run into the pixel rows.
    if (entries > (1 << bits)) {
      Warn("Falsche Farbinformation im Image Descriptor");
      return false;
    }
    // clrImportant also serves as the mark that a colour table has been loaded. A local table
    // overwrites the DIB's only palette, so it applies to earlier images and to later ones without
    // a table too.
    info.clrImportant = uint32_t(entries);
    dib_WriteInfo(dib, info);
    bool ok = true;
    ReadTable(r, dib + 40, entries, &ok);
    if (!ok) {
      Warn("Vorzeitiges Ende der GIF-Datei!");
      return false;
    }
  } else if (info.clrImportant == 0) {
    Warn("Dieses GIF-Bild besitzt keine Farbtabelle!");
    return false;
  }
  // Widened to 64 bits before multiplying, because two 16-bit sides reach almost 2^32, and checked
  // against the limit before any memory is taken.
  uint64_t count = uint64_t(w) * h;
  std::vector<uint8_t> pixels;
  if (count > uint64_t(kDibMaxImageBytes)) {
    Warn("Zu wenig Speicher für Bitmap vorhanden!");
    return false;
  }
  try {
    pixels.assign(size_t(count), 0);
  } catch (const std::bad_alloc&) {
    Warn("Zu wenig Speicher für Bitmap vorhanden!");
    return false;
  }
  if (!DecodeImage(r, pixels.data(), count)) return false;
  int64_t dibW = info.width, dibH = info.height;
  // Checked only after decoding, so the stream already stands at the next block and reading can go
  // on.
  if (int64_t(top) >= dibH || int64_t(left) >= dibW) return true;  // outside: dropped
  int64_t rows = std::min<int64_t>(h, dibH - top), cols = std::min<int64_t>(w, dibW - left);
  int64_t startX = left;
  // PackRow begins at a byte boundary, so the start column is rounded down: left 13 becomes 8 with
  // 1 bit per pixel and 12 with 4 bits. The clipped width is still counted from left, so the row
  // cannot overrun.
  if (bits == 1) startX &= ~int64_t(7);
  if (bits == 4) startX &= ~int64_t(1);
  size_t rowBytes = size_t(dib_RowBytes(dibW, bits));
  uint8_t* base = dib + 40 + 4 * (size_t(1) << bits);
  std::vector<uint32_t> place;
  if (flags & 0x40) place = InterlacePlaces(int(h));
  for (int64_t row = 0; row < rows; ++row) {
    size_t src = (flags & 0x40) ? place[size_t(row)] : size_t(row);
    uint8_t* dibRow = base + size_t(dibH - 1 - (top + row)) * rowBytes + size_t(startX * bits / 8);
    PackRow(dibRow, pixels.data() + src * w, int(cols), bits);
  }
  return true;
}

}  // namespace

bool GifWriteFromDib(const char* fileName, HGLOBAL dib) {
  if (!dib) {
    Warn("Keine DIB vorhanden!");
    return false;
  }
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  // The bit count is a 16-bit field at offset 14 of the 40-byte header; a shorter block counts as
  // 0 bits and leaves dithering off.
  int bits = p && GlobalSize(dib) >= 40 ? dib_Get16(p + 14) : 0;
  if (p) GlobalUnlock(dib);
  GifOptions o;
  o.dither = bits == 24;
  return GifWriteFile(fileName, dib, o);
}

bool GifWriteFile(const char* fileName, HGLOBAL dib, const GifOptions& o) {
  if (!dib || !GlobalLock(dib)) {
    Warn("Keine DIB vorhanden!");
    return false;
  }
  GlobalUnlock(dib);
  // An existing file is emptied here, before the version and the picture are checked, so after a
  // false result the caller must not rely on its contents.
  std::FILE* f = std::fopen(fileName, "wb");
  if (!f) {
    Warn("GIF-Datei konnte nicht erzeugt werden!");
    return false;
  }
  const char* signature = o.version == 87 ? "GIF87a" : o.version == 89 ? "GIF89a" : nullptr;
  if (!signature) {
    Warn("Unbekanntes GIF-Format!");
    std::fclose(f);
    return false;
  }
  bool ok = Put(f, signature, 6);
  auto* block = static_cast<uint8_t*>(GlobalLock(dib));
  size_t size = GlobalSize(dib);
  DibLayout l;
  if (size >= 40) {
    // The descriptors have 16 bits for each side.
    DibInfo raw = dib_ReadInfo(block);
    // Both sides are widened before use, since the height is negative for top-down DIBs and
    // negating the smallest 32-bit value would overflow.
    if (int64_t(raw.width) > 65535 || std::abs(int64_t(raw.height)) > 65535) {
      Warn("Bild zu groß für eine GIF-Datei (höchstens 65535 x 65535 Bildpunkte)!");
      ok = false;
    }
  }
  bool prepared = false;
  std::vector<uint8_t> cur;
  if (ok) {
    cur = Prepare(block, size, o, &prepared);
    if (!prepared) Warn("Keine gültige DIB vorhanden!");
  }
  GlobalUnlock(dib);
  // Prepare keeps its layout to itself, so l is filled here for the converted picture.
  ok = ok && prepared && dib_Check(cur.data(), cur.size(), &l, nullptr);
  if (ok) {
    int bits = l.info.bitCount;
    // Global table flag, colour resolution in bits 4 to 6 and table size in the low bits, both as
    // bits - 1: an 8-bit picture with a global table gives 0xF7, a 4-bit one 0xB3.
    uint8_t flags = uint8_t((o.globalTable ? 0x80 : 0) | (bits - 1) << 4 | (bits - 1));
    uint8_t zero[2] = {0, 0};
    ok = Put16(f, unsigned(l.info.width)) && Put16(f, unsigned(l.info.height)) && Put(f, &flags, 1) &&
         Put(f, zero, 2);
    if (ok && o.globalTable) ok = WriteColorTable(f, l, cur.data() + 40);
    ok = ok && WriteImage(f, cur.data(), l, o);
    ok = ok && Put(f, ";", 1);
  }
  // Buffered bytes may reach the disk only now, so a failed close counts as a failed write.
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

// Returns a DIB of the whole screen area, or 0 when the header is refused. Once the DIB exists,
// errors only end the loop, and the picture is returned with what was read so far. The caller
// keeps ownership of the stream.
HGLOBAL GifReadStream(std::FILE* in) {
  GifReader r;
  r.in = in;
  char sig[6];
  if (!r.Read(sig, 6) || std::memcmp(sig, "GIF", 3) != 0) {
    Warn("Keine GIF-Datei!");
    return 0;
  }
  if (std::memcmp(sig + 3, "87a", 3) != 0 && std::memcmp(sig + 3, "89a", 3) != 0) {
    char text[80];
    std::snprintf(text, sizeof text, "Unbekannte GIF-Version: %c%c%c\n\rWeiter?", sig[3], sig[4], sig[5]);
    if (MessageBox(text, kGifQuestionCaption, MB_OKCANCEL | MB_ICONQUESTION | MB_TASKMODAL) != IDOK) return 0;
  }
  unsigned w, h;
  int flags, background, aspect;
  if (!r.Read16(&w) || !r.Read16(&h) || (flags = r.Byte()) == EOF || (background = r.Byte()) == EOF ||
      (aspect = r.Byte()) == EOF) {
    Warn("Vorzeitiges Ende der GIF-Datei!");
    return 0;
  }
  int field = flags & 7;
  // DIBs have 1, 4 or 8 bits here, so the GIF depth is rounded up: 8 colours (field 2) use 4 bits,
  // 32 colours (field 4) use 8.
  int bits = field == 0 ? 1 : field <= 3 ? 4 : 8;
  if (w == 0 || h == 0 || w > kDibMaxSide || h > kDibMaxSide) {
    Warn("Ungültige Bildgröße in der GIF-Datei!");
    return 0;
  }
  int64_t row = dib_RowBytes(w, bits);
  // Room for 256 palette entries is always reserved, although the rows start right after the 1 <<
  // bits entries in use. GHND zeroes the block, so areas no image covers show colour 0.
  HGLOBAL dib = row * int64_t(h) > kDibMaxImageBytes ? 0 : GlobalAlloc(GHND, size_t(40 + 1024 + row * int64_t(h)));
  if (!dib) {
    Warn("Zu wenig Speicher für DIB vorhanden!");
    return 0;
  }
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  DibInfo info;
  info.width = int32_t(w);
  info.height = int32_t(h);
  info.bitCount = uint16_t(bits);
  info.sizeImage = uint32_t(row * int64_t(h));
  info.xPelsPerMeter = info.yPelsPerMeter = 2953;
  info.clrUsed = 1u << bits;
  info.clrImportant = 0;
  bool ok = true;
  if (flags & 0x80) {
    int entries = 1 << (field + 1);
    info.clrImportant = uint32_t(entries);
    ReadTable(r, p + 40, entries, &ok);
  }
  // Must precede the block loop, because ReadImage takes the size, depth and clrImportant from the
  // header in the block.
  dib_WriteInfo(p, info);
  if (!ok) Warn("Vorzeitiges Ende der GIF-Datei!");
  while (ok) {
    int c = r.Byte();
    // Stray zero bytes between blocks are tolerated.
    if (c == 0) continue;
    if (c == '!') {
      // Consumes the extension's label byte; the content is skipped unread, so delays and
      // transparency have no effect and later images simply paint over earlier ones.
      if (r.Byte() == EOF) {
        Warn("Vorzeitiges Ende der GIF-Datei!");
        break;
      }
      r.SkipSubBlocks();
    } else if (c == ',') {
      if (!ReadImage(r, p)) break;
    } else if (c == ';') {
      break;
    } else if (c == EOF) {
      Warn("Vorzeitiges Ende der GIF-Datei!");
      break;
    } else {
      Warn("Illegaler GIF-Block!");
      break;
    }
  }
  GlobalUnlock(dib);
  return dib;
}

HGLOBAL GifReadFile(const char* fileName) {
  std::FILE* f = fileName ? std::fopen(fileName, "rb") : nullptr;
  if (!f) {
    Warn("GIF-Datei nicht lesbar!");
    return 0;
  }
  HGLOBAL dib = GifReadStream(f);
  std::fclose(f);
  return dib;
}

// Looks at the signature only and shows no message. An unknown version is a plain false here,
// whereas GifReadStream lets the user decide to go on.
bool GifIsFile(const char* fileName) {
  std::FILE* f = fileName ? std::fopen(fileName, "rb") : nullptr;
  if (!f) return false;
  char sig[6];
  bool ok = std::fread(sig, 1, 6, f) == 6 && std::memcmp(sig, "GIF", 3) == 0 &&
            (std::memcmp(sig + 3, "87a", 3) == 0 || std::memcmp(sig + 3, "89a", 3) == 0);
  std::fclose(f);
  return ok;
}

}  // namespace vtr
