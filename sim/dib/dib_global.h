// dib_global.h - global memory of the bitmap library: movable blocks named by handles.
//
// A handle (HGLOBAL) is a key of one process-wide table, never an address; 0 is none. A
// block is zero-filled when allocated, keeps its address while it lives (GlobalLock gives
// the same pointer each time) and is bounded by kGlobalMaxBytes. The table is guarded by a
// lock, so blocks may be made and freed on any thread.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vtr {

using HGLOBAL = uint32_t;
inline constexpr size_t kGlobalMaxBytes = size_t(512) << 20;
inline constexpr unsigned GMEM_MOVEABLE = 0x0002, GMEM_ZEROINIT = 0x0040, GMEM_SHARE = 0x2000;
inline constexpr unsigned GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes);  // 0 when too large or out of memory
void* GlobalLock(HGLOBAL h);                         // nullptr for an unknown handle
bool GlobalUnlock(HGLOBAL h);
HGLOBAL GlobalFree(HGLOBAL h);                       // 0 on success, else h
size_t GlobalSize(HGLOBAL h);                        // 0 for an unknown handle
size_t GlobalCount();                                // blocks alive (for tests)

}  // namespace vtr
