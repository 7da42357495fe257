// sd_dib_fuzz.cpp - fuzz target of CDib's readers: the bytes as a BMP file (Load, through
// an in-memory file) and as a clipboard block (AttachMemory of a global block); whatever is
// accepted is drawn and stored again.
#include <sys/mman.h>
#include <unistd.h>

#include <QImage>
#include <cstdint>
#include <cstring>

#include "dib/dib_global.h"
#include "meeting/snapdock/sd_afx.h"
#include "meeting/snapdock/sd_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vtr;
  static bool quiet = [] {
    afx_SetMessageSink([](const std::string&, const std::string&, unsigned) { return IDOK; });
    afx_SetTraceSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  int fd = memfd_create("bmp", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size) (void)!::write(fd, data, size);
  ::lseek(fd, 0, SEEK_SET);
  CFile file;
  file.Attach(fd, "fuzz.bmp");
  CDib dib;
  // Images of more than 4 Mi pixels are valid but only slow the search down.
  if (dib.Load(file) && dib.ImageBytes() <= (4u << 20) &&
      int64_t(dib.PixelSize().width()) * dib.PixelSize().height() <= (4 << 20)) {
    QImage canvas(8, 8, QImage::Format_RGB32);
    QPainter p(&canvas);
    CDC dc(&p);
    dib.Paint(dc, QPoint(0, 0), QSize(8, 8));
    int out = memfd_create("out", MFD_CLOEXEC);
    CFile o;
    o.Attach(out, "out.bmp");
    dib.Store(o);
  }
  HGLOBAL h = GlobalAlloc(GHND, size);
  if (h) {
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    if (size) std::memcpy(p, data, size);
    CDib clip;
    if (!clip.AttachMemory(p, true, h)) {
      if (GlobalLock(h)) __builtin_trap();  // a failed attach frees the block it owned
    }
  }
  return 0;
}
