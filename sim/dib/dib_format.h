// dib_format.h - device-independent bitmaps as bytes: the BMP file header and the 40-byte
// information header read and written field by field (little-endian, 32-bit LONG and DWORD),
// the checks every packed DIB passes before use, the RLE4/RLE8 codec, and the conversion to
// and from QImage.
//
// A packed DIB is the information header, its colour table (RGBQUAD: blue, green, red, 0)
// and the bits in one block. dib_Check accepts only what every later step can use without
// reading past the block: header size 40, width 1..kDibMaxSide, |height| 1..kDibMaxSide,
// one plane, bit count 1/4/8/16/24/32, compression none (any bit count), RLE8 (8 bits) or
// RLE4 (4 bits), at most 256 colour entries and at most 2^bits for 8 bits or fewer, the
// uncompressed image at most kDibMaxImageBytes, and header + table + image bytes within the
// block. All sizes are computed in 64 bits.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QImage;

namespace vtr {

inline constexpr size_t kDibFileHeaderBytes = 14;
inline constexpr size_t kDibInfoHeaderBytes = 40;
inline constexpr int64_t kDibMaxSide = 32768;
inline constexpr int64_t kDibMaxImageBytes = int64_t(256) << 20;
inline constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2;

struct DibInfo {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = BI_RGB;
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t clrUsed = 0;
  uint32_t clrImportant = 0;
};

struct DibFileHeader {
  uint16_t type = 0x4D42;  // "BM"
  uint32_t fileSize = 0;
  uint16_t reserved1 = 0, reserved2 = 0;
  uint32_t bitsOffset = 0;
};

// What dib_Check found out about a valid packed DIB.
struct DibLayout {
  DibInfo info;
  size_t entries = 0;      // colour table entries
  size_t headerBytes = 0;  // 40 + 4 x entries
  size_t imageBytes = 0;   // bytes of the bits (the header's image size, or row bytes x |height|)
  size_t rowBytes = 0;     // of the uncompressed image
  bool topDown = false;
};

uint16_t dib_Get16(const uint8_t* p);
uint32_t dib_Get32(const uint8_t* p);
void dib_Put16(uint8_t* p, uint16_t v);
void dib_Put32(uint8_t* p, uint32_t v);

DibInfo dib_ReadInfo(const uint8_t* p);  // 40 bytes
void dib_WriteInfo(uint8_t* p, const DibInfo& info);
DibFileHeader dib_ReadFileHeader(const uint8_t* p);  // 14 bytes
void dib_WriteFileHeader(uint8_t* p, const DibFileHeader& h);

// Row bytes padded to 4, in 64 bits: ((bits x width + 31) / 32) x 4.
int64_t dib_RowBytes(int64_t width, int bitCount);
// The table size of the header: colours used when not 0, else 2, 16, 256 or 0 by bit count.
int64_t dib_CountColors(const DibInfo& info);

// Checks the header at `block` (of `size` bytes; `size` counts what may be read). With
// `bitsRoom` not null the bits are elsewhere and that many bytes of them may be read;
// otherwise they follow the colour table. false with the reason in *why.
bool dib_CheckHeader(const uint8_t* block, size_t size, const size_t* bitsRoom, DibLayout* out,
                     std::string* why);
bool dib_Check(const uint8_t* block, size_t size, DibLayout* out, std::string* why);

// Expands RLE8 (bitCount 8) or RLE4 (bitCount 4) data into bottom-up rows of rowBytes
// (`out` has rowBytes x height bytes, zero-filled by the caller). Every run, delta and line
// end stays inside the image; a stream that ends before its end-of-bitmap mark is an error.
bool dib_RleExpand(const uint8_t* src, size_t n, int bitCount, int width, int height,
                   uint8_t* out, size_t rowBytes, std::string* why);
// Compresses bottom-up rows of a 4- or 8-bit image; the result ends with the end-of-bitmap
// mark. The output buffer is sized for the worst case before encoding.
std::vector<uint8_t> dib_RleCompress(const uint8_t* bits, size_t rowBytes, int bitCount,
                                     int width, int height);

// The packed DIB as an image (compressed ones expanded, 16 bits as 5-5-5); a null image
// when it does not pass dib_Check.
QImage dib_ToImage(const uint8_t* block, size_t size);
// A packed bottom-up DIB of an image: bitCount 24 (any image) or 8 (Indexed8 images, with
// their colour table).
std::vector<uint8_t> dib_FromImage(const QImage& image, int bitCount);

}  // namespace vtr
