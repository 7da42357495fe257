// dib_fuzz.cpp - fuzz target of the packed-DIB checks, the conversion to an image (which
// expands RLE data) and the RLE decoder on its own.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QImage>

#include "dib/dib_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vtr;
  DibLayout l;
  // Images of more than 4 Mi pixels are valid but only slow the search down.
  if (dib_Check(data, size, &l, nullptr) && l.rowBytes * uint64_t(std::abs(int64_t(l.info.height))) <= (4u << 20))
    (void)dib_ToImage(data, size);
  // The first four bytes as width, height and bit count of a raw RLE stream.
  if (size >= 4) {
    int w = 1 + data[0] % 64, h = 1 + data[1] % 64, bits = data[2] & 1 ? 8 : 4;
    size_t row = size_t(dib_RowBytes(w, bits));
    std::vector<uint8_t> out(row * size_t(h), 0);
    dib_RleExpand(data + 4, size - 4, bits, w, h, out.data(), row, nullptr);
  }
  return 0;
}
