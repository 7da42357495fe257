// dibdll.cpp - the three functions of the bitmap library and their ordinals.
#include "dib/dibdll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cstring>
#include <vector>

#include "dib/dib_format.h"

namespace vtr {
namespace {

// Loads, expands and reduces packed DIBs, and hands those functions out by ordinal. Each one has
// the header checked before it copies any pixels, and the checked layout then gives the sizes for
// allocation and copying. Results are new blocks, while an input handle is only locked for the
// length of the call.
HGLOBAL Copy(const uint8_t* p, size_t n) {
  HGLOBAL h = GlobalAlloc(GHND, n);
  if (!h) return 0;
  std::memcpy(GlobalLock(h), p, n);
  GlobalUnlock(h);
  return h;
}

// The locked bytes of a handle, unlocked again at the end of the scope.
struct Locked {
  explicit Locked(HGLOBAL h) : handle(h), bytes(static_cast<uint8_t*>(GlobalLock(h))), size(GlobalSize(h)) {}
  ~Locked() {
    // A failed lock leaves bytes null, and then there is nothing to unlock. Users of this type
    // test bytes before reading.
    if (bytes) GlobalUnlock(handle);
  }
  HGLOBAL handle;
  uint8_t* bytes;
  size_t size;
};

}  // namespace

HGLOBAL dibdll_LoadBmp(const char* path) {
  if (!path) return 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  std::vector<uint8_t> file;
  // A file that fails any of these tests leaves the vector empty. The length check after close
  // then refuses it, so the descriptor is closed on every path.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kGlobalMaxBytes) {
    file.resize(size_t(st.st_size));
    size_t got = 0;
    // One read may deliver fewer bytes than asked for. The loop goes on until an error or the end,
    // and the vector is cut to what arrived, so later checks see only real bytes.
    while (got < file.size()) {
      ssize_t n = ::read(fd, file.data() + got, file.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    file.resize(got);
  }
  ::close(fd);
  if (file.size() < kDibFileHeaderBytes + kDibInfoHeaderBytes) return 0;
  DibFileHeader fh = dib_ReadFileHeader(file.data());
  // 0x4D42 is "BM" read as a little-endian number. The two offset bounds keep the unsigned
  // subtractions below from wrapping around.
  if (fh.type != 0x4D42 || fh.bitsOffset > file.size() || fh.bitsOffset < kDibFileHeaderBytes) return 0;
  size_t room = file.size() - fh.bitsOffset;
  DibLayout l;
  // The header may use only the bytes between the file header and the pixels. With a 14-byte file
  // header and pixels at 1078 that is 1064 bytes: 40 of header and 256 colours of 4 bytes.
  if (!dib_CheckHeader(file.data() + kDibFileHeaderBytes, fh.bitsOffset - kDibFileHeaderBytes, &room,
                       &l, nullptr))
    return 0;
  HGLOBAL h = GlobalAlloc(GHND, l.headerBytes + l.imageBytes);
  if (!h) return 0;
  auto* d = static_cast<uint8_t*>(GlobalLock(h));
  std::memcpy(d, file.data() + kDibFileHeaderBytes, l.headerBytes);
  // Pixels are taken from bitsOffset but placed right after the header, so any gap the file leaves
  // between them is dropped.
  std::memcpy(d + l.headerBytes, file.data() + fh.bitsOffset, l.imageBytes);
  GlobalUnlock(h);
  return h;
}

HGLOBAL dibdll_Expand(HGLOBAL dib) {
  Locked in(dib);
  DibLayout l;
  if (!in.bytes || !dib_Check(in.bytes, in.size, &l, nullptr)) return 0;
  if (l.info.compression == BI_RGB) return Copy(in.bytes, l.headerBytes + l.imageBytes);
  int h = l.info.height;
  size_t image = l.rowBytes * size_t(h);
  HGLOBAL out = GlobalAlloc(GHND, l.headerBytes + image);
  if (!out) return 0;
  auto* d = static_cast<uint8_t*>(GlobalLock(out));
  std::memcpy(d, in.bytes, l.headerBytes);
  bool ok = dib_RleExpand(in.bytes + l.headerBytes, l.imageBytes, l.info.bitCount, l.info.width, h,
                          d + l.headerBytes, l.rowBytes, nullptr);
  DibInfo info = l.info;
  // The copied header still describes the compressed picture, so its compression and image size
  // are rewritten to match the expanded rows.
  info.compression = BI_RGB;
  info.sizeImage = uint32_t(image);
  dib_WriteInfo(d, info);
  GlobalUnlock(out);
  if (!ok) {
    GlobalFree(out);
    return 0;
  }
  return out;
}

HGLOBAL dibdll_Reduce(HGLOBAL dib, int dither) {
  Locked in(dib);
  DibLayout l;
  if (!in.bytes || !dib_Check(in.bytes, in.size, &l, nullptr)) return 0;
  // Only bottom-up pictures take this shortcut. A top-down one goes through QImage below even at 8
  // bits or fewer.
  if (l.info.bitCount <= 8 && !l.topDown) {
    if (l.info.compression == BI_RGB) return Copy(in.bytes, l.headerBytes + l.imageBytes);
    return dibdll_Expand(dib);
  }
  QImage img = dib_ToImage(in.bytes, in.size);
  if (img.isNull()) return 0;
  QImage reduced = img.convertToFormat(
      QImage::Format_Indexed8, Qt::ColorOnly | (dither ? Qt::DiffuseDither : Qt::ThresholdDither));
  std::vector<uint8_t> packed = dib_FromImage(reduced, 8);
  if (packed.empty()) return 0;
  return Copy(packed.data(), packed.size());
}

DibProc DibDll_Proc(int ordinal) {
  // DibProc is only a common carrier type. The caller must cast the pointer back to the type that
  // belongs to the ordinal before calling it.
  switch (ordinal) {
    case kDibOrdinalLoadBmp: return reinterpret_cast<DibProc>(&dibdll_LoadBmp);
    case kDibOrdinalExpand: return reinterpret_cast<DibProc>(&dibdll_Expand);
    case kDibOrdinalReduce: return reinterpret_cast<DibProc>(&dibdll_Reduce);
    default: return nullptr;
  }
}

}  // namespace vtr
