// dib_format.cpp - header fields, the packed-DIB checks, the RLE codec and QImage
// conversion.
#include "dib/dib_format.h"

#include <QImage>
#include <algorithm>
#include <cstring>

namespace vtr {

// Turns packed DIB bytes into checked layouts and QImages, and QImages back into packed DIBs. The
// byte accessors carry each multi-byte header field, so host byte order and struct padding do not
// matter. dib_CheckHeader is the gate: it fills a DibLayout whose sizes dib_ToImage uses for its
// pointer arithmetic, after expanding RLE data into a temporary buffer. dib_FromImage goes the
// other way and writes uncompressed, bottom-up rows. The functions share no state, and the raw
// field readers and writers do no bounds checks, so callers must size the buffer first.
uint16_t dib_Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t dib_Get32(const uint8_t* p) {
  // Each byte is widened before the shift: as an int, a top byte of 0x80 or more shifted by 24
  // would not fit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void dib_Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void dib_Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Decodes without judging. The signed casts turn 0xFFFFFFFF into -1, which lets dib_CheckHeader
// refuse a negative width and recognise a top-down height.
DibInfo dib_ReadInfo(const uint8_t* p) {
  DibInfo i;
  i.size = dib_Get32(p);
  i.width = int32_t(dib_Get32(p + 4));
  i.height = int32_t(dib_Get32(p + 8));
  i.planes = dib_Get16(p + 12);
  i.bitCount = dib_Get16(p + 14);
  i.compression = dib_Get32(p + 16);
  i.sizeImage = dib_Get32(p + 20);
  i.xPelsPerMeter = int32_t(dib_Get32(p + 24));
  i.yPelsPerMeter = int32_t(dib_Get32(p + 28));
  i.clrUsed = dib_Get32(p + 32);
  i.clrImportant = dib_Get32(p + 36);
  return i;
}

void dib_WriteInfo(uint8_t* p, const DibInfo& i) {
  dib_Put32(p, i.size);
  dib_Put32(p + 4, uint32_t(i.width));
  dib_Put32(p + 8, uint32_t(i.height));
  dib_Put16(p + 12, i.planes);
  dib_Put16(p + 14, i.bitCount);
  dib_Put32(p + 16, i.compression);
  dib_Put32(p + 20, i.sizeImage);
  dib_Put32(p + 24, uint32_t(i.xPelsPerMeter));
  dib_Put32(p + 28, uint32_t(i.yPelsPerMeter));
  dib_Put32(p + 32, i.clrUsed);
  dib_Put32(p + 36, i.clrImportant);
}

DibFileHeader dib_ReadFileHeader(const uint8_t* p) {
  DibFileHeader h;
  h.type = dib_Get16(p);
  h.fileSize = dib_Get32(p + 2);
  h.reserved1 = dib_Get16(p + 6);
  h.reserved2 = dib_Get16(p + 8);
  h.bitsOffset = dib_Get32(p + 10);
  return h;
}

void dib_WriteFileHeader(uint8_t* p, const DibFileHeader& h) {
  dib_Put16(p, h.type);
  dib_Put32(p + 2, h.fileSize);
  dib_Put16(p + 6, h.reserved1);
  dib_Put16(p + 8, h.reserved2);
  dib_Put32(p + 10, h.bitsOffset);
}

// For 33 pixels at 1 bit, (33 + 31) / 32 = 2 groups of 32 bits, so 8 bytes.
int64_t dib_RowBytes(int64_t width, int bitCount) { return ((bitCount * width + 31) / 32) * 4; }

int64_t dib_CountColors(const DibInfo& info) {
  // A nonzero count is returned as it stands, at 24 bits too; dib_CheckHeader applies the limits.
  if (info.clrUsed != 0) return info.clrUsed;
  switch (info.bitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

namespace {
bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}
}  // namespace

// The tests build on each other: the block length comes before any field is read, and the side
// limits before the sizes are multiplied. *out is written only on success, so after a failure it
// keeps its old contents.
bool dib_CheckHeader(const uint8_t* block, size_t size, const size_t* bitsRoom, DibLayout* out,
                     std::string* why) {
  if (!block || size < kDibInfoHeaderBytes) return Fail(why, "the block is shorter than a header");
  DibInfo i = dib_ReadInfo(block);
  if (i.size != kDibInfoHeaderBytes)
    return Fail(why, "Not a valid Windows bitmap -- probably an OS/2 bitmap");
  int64_t w = i.width, h = i.height;
  if (w < 1 || w > kDibMaxSide) return Fail(why, "width out of range");
  if (h == 0 || h < -kDibMaxSide || h > kDibMaxSide) return Fail(why, "height out of range");
  if (i.planes != 1) return Fail(why, "more than one plane");
  switch (i.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return Fail(why, "unknown bit count");
  }
  if (!(i.compression == BI_RGB || (i.compression == BI_RLE8 && i.bitCount == 8) ||
        (i.compression == BI_RLE4 && i.bitCount == 4)))
    return Fail(why, "unknown compression");
  // Expansion fills rows from the bottom row up, so compressed data never carries the top-down
  // flag past this point.
  if (i.compression != BI_RGB && h < 0) return Fail(why, "a compressed bitmap cannot be top-down");
  int64_t entries = dib_CountColors(i);
  // At 4 bits 17 entries fail, since 1 << 4 is 16. Above 8 bits a table of up to 256 entries is
  // accepted and merely skipped over.
  if (entries > 256 || (i.bitCount <= 8 && entries > (int64_t(1) << i.bitCount)))
    return Fail(why, "too many colour table entries");
  int64_t absH = h < 0 ? -h : h;
  int64_t row = dib_RowBytes(w, i.bitCount);
  // The largest sides at 32 bits give 131072 x 32768 = 4 GiB, which needs the 64-bit product to be
  // compared correctly.
  int64_t full = row * absH;
  if (full > kDibMaxImageBytes) return Fail(why, "image too large");
  int64_t image = i.sizeImage;
  if (i.compression == BI_RGB) {
    // Uncompressed images may leave the size at 0. A declared size above the rows is kept, and
    // must then fit the room as well.
    if (image == 0) image = full;
    if (image < full) return Fail(why, "image size below the rows it needs");
  } else if (image == 0) {
    // The length of RLE data cannot be worked out from width and height, so 0 is no use here.
    return Fail(why, "compressed bitmap without its size");
  }
  int64_t header = int64_t(kDibInfoHeaderBytes) + 4 * entries;
  // Must come before the subtraction below, which would otherwise give a negative room.
  if (header > int64_t(size)) return Fail(why, "colour table beyond the block");
  int64_t room = bitsRoom ? int64_t(*bitsRoom) : int64_t(size) - header;
  if (image > room) return Fail(why, "image beyond the block");
  if (out) {
    out->info = i;
    out->entries = size_t(entries);
    out->headerBytes = size_t(header);
    out->imageBytes = size_t(image);
    out->rowBytes = size_t(row);
    out->topDown = h < 0;
  }
  return true;
}

bool dib_Check(const uint8_t* block, size_t size, DibLayout* out, std::string* why) {
  return dib_CheckHeader(block, size, nullptr, out, why);
}

// Walks the stream with a cursor (x, y), where y = 0 is the bottom row. The cursor may rest at x
// == width or y == height, but put refuses to write there. On failure, pixels already written stay
// in `out`.
bool dib_RleExpand(const uint8_t* src, size_t n, int bitCount, int width, int height,
                   uint8_t* out, size_t rowBytes, std::string* why) {
  if (bitCount != 4 && bitCount != 8) return Fail(why, "RLE needs 4 or 8 bits");
  size_t p = 0;
  int64_t x = 0, y = 0;
  auto put = [&](int v) -> bool {
    if (x >= width || y >= height) return false;
    uint8_t* row = out + size_t(y) * rowBytes;
    if (bitCount == 8) {
      row[x] = uint8_t(v);
    } else {
      uint8_t& b = row[x / 2];
      // Replaces one nibble and keeps its neighbour; even x is the high nibble.
      b = (x % 2) ? uint8_t((b & 0xF0) | (v & 0x0F)) : uint8_t((b & 0x0F) | (v & 0x0F) << 4);
    }
    ++x;
    return true;
  };
  while (true) {
    // p never exceeds n, because each advance follows a length test, so this unsigned subtraction
    // cannot wrap.
    if (n - p < 2) return Fail(why, "RLE data end before the end-of-bitmap mark");
    int count = src[p], value = src[p + 1];
    p += 2;
    if (count > 0) {
      for (int k = 0; k < count; ++k) {
        // In RLE4 one byte holds two alternating pixels: count 3 with value 0x12 gives 1, 2, 1.
        int v = bitCount == 8 ? value : ((k % 2) ? value & 0x0F : value >> 4);
        if (!put(v)) return Fail(why, "RLE run beyond the image");
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        // y may reach height, so a line end after the last row is accepted if the end mark
        // follows.
        if (++y > height) return Fail(why, "RLE line end beyond the image");
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // delta
        if (n - p < 2) return Fail(why, "RLE data end inside a delta");
        // Skipped pixels are not written and keep what the caller put in the buffer.
        x += src[p];
        y += src[p + 1];
        p += 2;
        if (x > width || y > height) return Fail(why, "RLE delta beyond the image");
        break;
      }
      default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
        size_t bytes = bitCount == 8 ? size_t(value) : (size_t(value) + 1) / 2;
        // Five RLE4 pixels take 3 bytes and are stored as 4; skipping the pad keeps the next code
        // pair aligned.
        size_t padded = bytes + (bytes & 1);
        if (n - p < padded) return Fail(why, "RLE data end inside an absolute run");
        for (int k = 0; k < value; ++k) {
          int v = bitCount == 8 ? src[p + k] : ((k % 2) ? src[p + k / 2] & 0x0F : src[p + k / 2] >> 4);
          if (!put(v)) return Fail(why, "RLE run beyond the image");
        }
        p += padded;
      }
    }
  }
}

// Encodes each row on its own, so no run crosses a line end. At each position it emits a run if at
// least two pixels match, else collects literals until a run of three begins.
std::vector<uint8_t> dib_RleCompress(const uint8_t* bits, size_t rowBytes, int bitCount,
                                     int width, int height) {
  // Worst case: every pixel an encoded run of one (2 bytes), a line end per row, the mark.
  std::vector<uint8_t> out;
  // Literals stay within this bound: three 8-bit ones take 2 + 3 + 1 pad = 6 bytes, the same as
  // three runs of one.
  out.reserve(size_t(height) * (2 * size_t(width) + 4) + 2);
  std::vector<uint8_t> px(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = bits + size_t(y) * rowBytes;
    for (int x = 0; x < width; ++x)
      px[x] = bitCount == 8 ? row[x] : ((x % 2) ? row[x / 2] & 0x0F : row[x / 2] >> 4);
    int x = 0;
    auto runAt = [&](int at) {
      int r = 1;
      while (at + r < width && r < 255 && px[at + r] == px[at]) ++r;
      return r;
    };
    while (x < width) {
      int r = runAt(x);
      if (r >= 2) {
        out.push_back(uint8_t(r));
        out.push_back(bitCount == 8 ? px[x] : uint8_t(px[x] << 4 | px[x]));
        x += r;
        continue;
      }
      int len = 0;  // literal pixels up to the next run of three or more
      // A run of two or more was handled above, so the first pixel differs from the next and len
      // reaches at least 1; without that the outer loop would not advance.
      while (x + len < width && len < 255) {
        if (x + len + 2 < width && px[x + len] == px[x + len + 1] && px[x + len] == px[x + len + 2]) break;
        ++len;
      }
      // Absolute counts 0, 1 and 2 are the codes for line end, bitmap end and delta, so one or two
      // literals must be written as runs of one.
      if (len < 3) {
        for (int k = 0; k < len; ++k) {
          out.push_back(1);
          out.push_back(bitCount == 8 ? px[x + k] : uint8_t(px[x + k] << 4));
        }
      } else {
        out.push_back(0);
        out.push_back(uint8_t(len));
        size_t bytes = 0;
        if (bitCount == 8) {
          for (int k = 0; k < len; ++k) out.push_back(px[x + k]);
          bytes = size_t(len);
        } else {
          for (int k = 0; k < len; k += 2)
            out.push_back(uint8_t(px[x + k] << 4 | (k + 1 < len ? px[x + k + 1] : 0)));
          bytes = (size_t(len) + 1) / 2;
        }
        if (bytes & 1) out.push_back(0);
      }
      x += len;
    }
    out.push_back(0);
    // The last row closes with the end-of-bitmap code in place of a line end.
    out.push_back(y + 1 == height ? 1 : 0);
  }
  // With no rows the loop above never writes the mark.
  if (height == 0) {
    out.push_back(0);
    out.push_back(1);
  }
  return out;
}

QImage dib_ToImage(const uint8_t* block, size_t size) {
  DibLayout l;
  if (!dib_Check(block, size, &l, nullptr)) return QImage();
  const DibInfo& i = l.info;
  int w = i.width, h = l.topDown ? -i.height : i.height;
  const uint8_t* bits = block + l.headerBytes;
  std::vector<uint8_t> expanded;
  if (i.compression != BI_RGB) {
    // Zero fill matters because deltas and early line ends leave pixels unwritten; those show
    // colour 0.
    expanded.assign(l.rowBytes * size_t(h), 0);
    if (!dib_RleExpand(bits, l.imageBytes, i.bitCount, w, h, expanded.data(), l.rowBytes, nullptr))
      return QImage();
    bits = expanded.data();
  }
  // QImage rows start at the top: in a bottom-up image of 4 rows, r = 0 reads stored row 3.
  auto rowOf = [&](int r) { return bits + size_t(l.topDown ? r : h - 1 - r) * l.rowBytes; };
  if (i.bitCount <= 8) {
    QImage img(w, h, QImage::Format_Indexed8);
    if (img.isNull()) return img;
    // Sized for every index the bit depth can hold, so pixels beyond the stored entries come out
    // black and not outside the table.
    QList<QRgb> table(1 << i.bitCount, qRgb(0, 0, 0));
    const uint8_t* t = block + kDibInfoHeaderBytes;
    for (size_t e = 0; e < l.entries; ++e) table[qsizetype(e)] = qRgb(t[4 * e + 2], t[4 * e + 1], t[4 * e]);
    img.setColorTable(table);
    for (int r = 0; r < h; ++r) {
      const uint8_t* s = rowOf(r);
      uchar* d = img.scanLine(r);
      for (int x = 0; x < w; ++x) {
        switch (i.bitCount) {
          // The leftmost pixel is the top bit: x = 9 reads byte 1 shifted right by 6.
          case 1: d[x] = (s[x / 8] >> (7 - x % 8)) & 1; break;
          case 4: d[x] = (x % 2) ? s[x / 2] & 0x0F : s[x / 2] >> 4; break;
          default: d[x] = s[x];
        }
      }
    }
    return img;
  }
  QImage img(w, h, QImage::Format_RGB32);
  if (img.isNull()) return img;
  for (int r = 0; r < h; ++r) {
    const uint8_t* s = rowOf(r);
    auto* d = reinterpret_cast<QRgb*>(img.scanLine(r));
    for (int x = 0; x < w; ++x) {
      switch (i.bitCount) {
        case 16: {
          unsigned v = dib_Get16(s + 2 * x);
          int rr = (v >> 10) & 31, gg = (v >> 5) & 31, bb = v & 31;
          // Repeating the top bits in the low ones stretches 5 bits to the full range: 31 becomes
          // 248 | 7 = 255.
          d[x] = qRgb(rr << 3 | rr >> 2, gg << 3 | gg >> 2, bb << 3 | bb >> 2);
          break;
        }
        case 24: d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
        default: d[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
      }
    }
  }
  return img;
}

std::vector<uint8_t> dib_FromImage(const QImage& image, int bitCount) {
  if (image.isNull() || image.width() > kDibMaxSide || image.height() > kDibMaxSide) return {};
  int w = image.width(), h = image.height();
  DibInfo info;
  info.width = w;
  info.height = h;
  // Any bitCount other than 8 produces 24 bits.
  info.bitCount = uint16_t(bitCount == 8 ? 8 : 24);
  size_t row = size_t(dib_RowBytes(w, info.bitCount));
  size_t entries = 0;
  QImage src;
  if (info.bitCount == 8) {
    if (image.format() != QImage::Format_Indexed8) return {};
    src = image;
    // At least one entry, because clrUsed 0 would mean 256 colours and the pixel clamp below needs
    // a valid index 0.
    entries = size_t(std::min<qsizetype>(256, std::max<qsizetype>(1, src.colorCount())));
    info.clrUsed = uint32_t(entries);
  } else {
    src = image.convertToFormat(QImage::Format_RGB32);
  }
  // Fits 32 bits even at the largest sides: 98304 x 32768 is 3 GiB.
  info.sizeImage = uint32_t(row * size_t(h));
  std::vector<uint8_t> out(kDibInfoHeaderBytes + 4 * entries + row * size_t(h), 0);
  dib_WriteInfo(out.data(), info);
  uint8_t* t = out.data() + kDibInfoHeaderBytes;
  for (size_t e = 0; e < entries; ++e) {
    QRgb c = e < size_t(src.colorCount()) ? src.color(int(e)) : qRgb(0, 0, 0);
    t[4 * e] = uint8_t(qBlue(c));
    t[4 * e + 1] = uint8_t(qGreen(c));
    t[4 * e + 2] = uint8_t(qRed(c));
  }
  uint8_t* bits = t + 4 * entries;
  for (int r = 0; r < h; ++r) {
    uint8_t* d = bits + size_t(h - 1 - r) * row;
    if (info.bitCount == 8) {
      const uchar* s = src.constScanLine(r);
      // Clamps indices to the written table: with 20 entries, pixel 25 becomes 19.
      for (int x = 0; x < w; ++x) d[x] = uint8_t(std::min<int>(s[x], int(entries) - 1));
    } else {
      auto* s = reinterpret_cast<const QRgb*>(src.constScanLine(r));
      for (int x = 0; x < w; ++x) {
        d[3 * x] = uint8_t(qBlue(s[x]));
        d[3 * x + 1] = uint8_t(qGreen(s[x]));
        d[3 * x + 2] = uint8_t(qRed(s[x]));
      }
    }
  }
  return out;
}

}  // namespace vtr
