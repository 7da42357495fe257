// sd_test_util.h - helpers of the clipboard tool's tests: packed DIBs and BMP files built in
// the test, a recording message sink, temporary folders and global blocks.
#pragma once
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dib/dib_format.h"
#include "dib/dib_global.h"
#include "meeting/snapdock/sd_afx.h"

namespace vtr::sdtest {

// A packed DIB with `entries` colours (clrUsed, 0: the bit count's table) and patterned
// pixels of runs and noise.
inline std::vector<uint8_t> MakeDib(int w, int h, int bits, uint32_t clrUsed = 0, unsigned seed = 1) {
  DibInfo info;
  info.width = w;
  info.height = h;
  info.bitCount = uint16_t(bits);
  info.clrUsed = clrUsed;
  // For a clrUsed of 0 the table size follows from the bit count, so the buffer is sized from this
  // result and not from clrUsed.
  int64_t entries = dib_CountColors(info);
  size_t row = size_t(dib_RowBytes(w, bits));
  // A negative height marks a top-down DIB; the buffer needs its absolute value, while the header
  // keeps the sign.
  size_t absH = size_t(h < 0 ? -h : h);
  // The zero fill matters: the 1 and 4 bit cases below OR their pixels into the bytes, and row
  // padding stays 0.
  std::vector<uint8_t> d(40 + 4 * size_t(entries) + row * absH, 0);
  dib_WriteInfo(d.data(), info);
  for (int64_t e = 0; e < entries; ++e) {
    // The casts wrap modulo 256, so entry 7 gets 7 * 37 = 259, stored as 3. The fourth byte of an
    // entry stays 0.
    d[40 + 4 * e] = uint8_t(e * 37);
    d[41 + 4 * e] = uint8_t(255 - e * 11);
    d[42 + 4 * e] = uint8_t(e * 5 + 3);
  }
  // The standard fixes the output of mt19937, so a seed gives the same pixels on each run.
  std::mt19937 rng(seed);
  uint8_t* px = d.data() + 40 + 4 * entries;
  // Without a colour table 256 stands in, which keeps the modulus below from being zero.
  unsigned limit = entries ? unsigned(entries) : 256u;
  for (size_t y = 0; y < absH; ++y)
    for (int x = 0; x < w; ++x) {
      // Runs are five pixels wide and shift by one index per row: x 0 to 4 give 0 in row 0 and 1
      // in row 1.
      unsigned v = (unsigned(x) / 5 + unsigned(y)) % limit;
      // About a third of the pixels become noise, so the data mixes runs with unequal neighbours.
      if (rng() % 3 == 0) v = rng() % limit;
      uint8_t* r = px + y * row;
      switch (bits) {
        // The leftmost pixel is the top bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        case 1: if (v & 1) r[x / 8] |= uint8_t(0x80 >> (x % 8)); break;
        // An even x takes the high half of the byte, an odd x the low half.
        case 4: r[x / 2] |= uint8_t((x % 2) ? (v & 15) : (v & 15) << 4); break;
        case 8: r[x] = uint8_t(v); break;
        // Deeper formats ignore v and derive their bytes from the position: x = 2, y = 1, b = 1
        // gives 26 + 7 + 50 = 83.
        default: for (int b = 0; b < bits / 8; ++b) r[size_t(x) * size_t(bits / 8) + size_t(b)] = uint8_t(x * 13 + y * 7 + b * 50); break;
      }
    }
  return d;
}

// The DIB compressed with RLE (4 or 8 bits).
inline std::vector<uint8_t> Compressed(const std::vector<uint8_t>& d) {
  DibLayout l;
  // The result is not tested, so the caller must pass a DIB that dib_Check accepts.
  dib_Check(d.data(), d.size(), &l, nullptr);
  std::vector<uint8_t> rle = dib_RleCompress(d.data() + l.headerBytes, l.rowBytes, l.info.bitCount,
                                             l.info.width, l.info.height);
  std::vector<uint8_t> c(d.begin(), d.begin() + long(l.headerBytes));
  DibInfo info = l.info;
  info.compression = info.bitCount == 8 ? BI_RLE8 : BI_RLE4;
  info.sizeImage = uint32_t(rle.size());
  // c holds just the header and colour table here; the header is rewritten in place before the
  // compressed pixels are appended.
  dib_WriteInfo(c.data(), info);
  c.insert(c.end(), rle.begin(), rle.end());
  return c;
}

// Puts a 14 byte file header before the DIB and gap zero bytes between colour table and pixels.
// With 40 header bytes, no table and a gap of 8, bitsOffset is 62.
inline std::vector<uint8_t> BmpFile(const std::vector<uint8_t>& dib, size_t gap = 0) {
  DibLayout l;
  // A DIB that dib_Check refuses still becomes a file, with the header size worked out from its
  // own fields, so tests can build damaged files.
  size_t header = dib_Check(dib.data(), dib.size(), &l, nullptr) ? l.headerBytes
                                                                   : 40 + 4 * size_t(dib_CountColors(dib_ReadInfo(dib.data())));
  std::vector<uint8_t> f(14 + header + gap, 0);
  DibFileHeader fh;
  fh.fileSize = uint32_t(14 + gap + dib.size());
  fh.bitsOffset = uint32_t(14 + header + gap);
  dib_WriteFileHeader(f.data(), fh);
  // A DIB shorter than its header is copied as far as it goes; the rest stays zero.
  std::memcpy(f.data() + 14, dib.data(), std::min(header, dib.size()));
  if (dib.size() > header) f.insert(f.end(), dib.begin() + long(header), dib.end());
  return f;
}

// The caller owns the returned block, which is no longer locked.
inline HGLOBAL ToGlobal(const std::vector<uint8_t>& d) {
  HGLOBAL h = GlobalAlloc(GHND, d.size());
  if (h) std::memcpy(GlobalLock(h), d.data(), d.size());
  GlobalUnlock(h);
  return h;
}

// Copies the bytes out; the block stays with the caller.
inline std::vector<uint8_t> FromGlobal(HGLOBAL h) {
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  std::vector<uint8_t> v(p, p + GlobalSize(h));
  GlobalUnlock(h);
  return v;
}

// Records every message box and answers from a list (IDOK when it runs out).
struct MessageRecorder {
  struct Box {
    std::string text, caption;
    unsigned style;
  };
  std::vector<Box> boxes;
  std::vector<int> answers;
  // The sink found at construction comes back in the destructor, so nested recorders must end in
  // reverse order.
  MessageSink old;
  MessageRecorder() {
    // The lambda holds this, so the recorder must stay at its address while installed.
    old = afx_SetMessageSink([this](const std::string& t, const std::string& c, unsigned s) {
      boxes.push_back({t, c, s});
      if (answers.empty()) return IDOK;
      int a = answers.front();
      answers.erase(answers.begin());
      return a;
    });
  }
  ~MessageRecorder() { afx_SetMessageSink(old); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (auto& b : boxes) t.push_back(b.text);
    return t;
  }
};

struct QuietTrace {
  TraceSink old = afx_SetTraceSink([this](const std::string& l) { lines.push_back(l); });
  std::vector<std::string> lines;
  ~QuietTrace() { afx_SetTraceSink(old); }
};

// mkdtemp overwrites the six X in place, hence the writable, zero-terminated copy. Removing the
// folder is up to the caller.
inline std::string MakeTempDir(const char* tag) {
  std::string t = std::string("/tmp/") + tag + "XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  return ::mkdtemp(buf.data());
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void EnsureGuiApp() {
  // QGuiApplication keeps references to argc and argv, so they must outlive this call.
  static int argc = 1;
  static char name[] = "snapdock_test";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object at a time, so one that a test has already made is kept.
  if (!QCoreApplication::instance()) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
}

}  // namespace vtr::sdtest
