// sd_gif.h - the GIF converter: a packed DIB in global memory becomes a GIF file with LZW
// image data (GifWriteFromDib, GifWriteFile), and a GIF file becomes a DIB again
// (GifReadFile). Every problem is told in a message box of the converter's own (German
// texts, caption "PIXMILL.DLL"; the version question "PIXMILL_DLL").
//
// Writer: the DIB is checked against its block's GlobalSize first. Top-down, 16-bit and
// 32-bit DIBs are turned into bottom-up 24-bit ones (top-down ones of 8 bits or fewer into
// bottom-up 8-bit ones), 24-bit DIBs are reduced by the bitmap library's ordinal 36 and
// compressed ones expanded by ordinal 18; the caller's DIB is never changed. At most
// 2^bits colour entries are written, black padding up to 2^bits. The file is written as
// named; callers that must not leave a partial file write under a temporary name.
//
// Reader: sizes in 64 bits, the DIB at most kDibMaxSide on each side; every pixel write
// stays inside the image, the decoder's stack inside 4096 entries; the first code after a
// clear code (or at the start) must be a root code; a code above the next free one, or
// equal to it with no previous code, is "Ungültiger LZW-Code %d!" and ends that image.
// After the end code the rest of the image's sub-blocks are skipped.
#pragma once
#include <cstdio>

#include "dib/dib_global.h"

namespace vtr {

inline constexpr const char* kGifCaption = "PIXMILL.DLL";
inline constexpr const char* kGifQuestionCaption = "PIXMILL_DLL";

struct GifOptions {
  int version = 87;         // 87 or 89
  bool globalTable = true;  // else a local table after the image descriptor
  bool interlace = false;
  bool dither = false;      // handed to ordinal 36
};

bool GifWriteFromDib(const char* fileName, HGLOBAL dib);
bool GifWriteFile(const char* fileName, HGLOBAL dib, const GifOptions& options);
HGLOBAL GifReadFile(const char* fileName);  // the caller owns the handle; 0 on failure
HGLOBAL GifReadStream(std::FILE* in);       // the same from an open stream (not closed)
bool GifIsFile(const char* fileName);

}  // namespace vtr
