// sd_gif_fuzz.cpp - fuzz target of the GIF reader: any bytes as a GIF stream; the version
// question is answered OK, so unknown versions are read too.
#include <cstdint>
#include <cstdio>

#include "dib/dib_format.h"
#include "dib/dib_global.h"
#include "meeting/snapdock/sd_afx.h"
#include "meeting/snapdock/sd_gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vtr;
  static bool quiet = [] {
    afx_SetMessageSink([](const std::string&, const std::string&, unsigned) { return IDOK; });
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  HGLOBAL h = GifReadStream(f);
  std::fclose(f);
  if (h) {
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    if (!dib_Check(p, GlobalSize(h), nullptr, nullptr)) __builtin_trap();  // the reader's DIB is always sound
    GlobalUnlock(h);
    GlobalFree(h);
  }
  return 0;
}
