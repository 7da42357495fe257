// dibdll.h - the bitmap library reached by ordinal: DibDll_Proc(ordinal) gives the function
// behind 12 (load a BMP file), 18 (expand a compressed DIB) or 36 (reduce a DIB to a colour
// table), and null for any other number. Every function takes and returns packed DIBs in
// global memory (dib_global.h); a returned handle is the caller's, 0 means failure. Inputs
// pass dib_Check first, against the size of their block.
#pragma once
#include "dib/dib_global.h"

namespace vtr {

inline constexpr int kDibOrdinalLoadBmp = 12;
inline constexpr int kDibOrdinalExpand = 18;
inline constexpr int kDibOrdinalReduce = 36;

using DibLoadBmpProc = HGLOBAL (*)(const char* path);
using DibExpandProc = HGLOBAL (*)(HGLOBAL dib);
using DibReduceProc = HGLOBAL (*)(HGLOBAL dib, int dither);

using DibProc = void (*)();
DibProc DibDll_Proc(int ordinal);

// The functions themselves.
HGLOBAL dibdll_LoadBmp(const char* path);  // a BMP file's picture as an uncompressed-or-not packed DIB
HGLOBAL dibdll_Expand(HGLOBAL dib);        // compression none, same bit count
// At most 8 bits with a colour table: 8-bit or fewer pass unchanged (a copy, expanded when
// compressed); deeper ones are reduced to 8 bits, diffusion-dithered when dither is not 0.
HGLOBAL dibdll_Reduce(HGLOBAL dib, int dither);

}  // namespace vtr
