// sd_dib.h - CDib: one device-independent bitmap, the picture of a clipboard-tool document.
//
// Invariant: either the DIB is empty (every pointer null, every size 0) or m_header points
// to a 40-byte information header that passed dib_Check, m_colorTable = m_header + 40,
// m_nColorTableEntries and m_imageSize agree with it, and m_bits follows the colour table in
// the same block. Every block the DIB holds has been checked against its true size (the
// global block's size, the file's length); top-down bitmaps are turned bottom-up when they
// come in. A failed attach or read leaves the DIB empty, and frees a block it was given to
// own. The DIB owns copies: a BMP file opened "mapped" is mapped read-only and privately,
// checked against its length and copied.
//
// Messages: "AttachMemory error", "Empty bitmap file", "Invalid bitmap file", "Read error",
// "ReadSection error", "write error" (message boxes of the application), and the debug
// lines of the class.
#pragma once
#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <memory>
#include <string>

#include "dib/dib_global.h"
#include "meeting/snapdock/sd_afx.h"

namespace vtr {

class CDib {
 public:
  CDib();
  CDib(QSize size, int bitCount);  // a new header (owned), zero colour table, no bits
  ~CDib();
  CDib(const CDib&) = delete;
  CDib& operator=(const CDib&) = delete;

  QSize PixelSize() const;
  size_t ImageBytes() const { return m_imageSize; }
  size_t HeaderBytes() const { return 40 + 4 * size_t(m_nColorTableEntries); }
  bool IsEmpty() const { return m_header == nullptr; }
  const uint8_t* Header() const { return m_header; }
  const uint8_t* Bits() const { return m_bits; }
  int BitCount() const;
  uint32_t Compression() const;

  // Attaches a packed DIB. size 0 with a handle means the handle's GlobalSize; without a
  // handle the size must be given. owns: the DIB frees the block (by the handle when given,
  // else with std::free).
  bool AttachMemory(uint8_t* block, bool owns, HGLOBAL handle = 0, size_t size = 0);
  bool OpenMapped(const std::string& path, bool shareRead);
  bool SaveMapped(const std::string& path);
  bool Load(CFile& file);
  bool ReadSection(CFile& file, CDC& dc);
  bool Store(CFile& file);
  void Serialize(CArchive& archive);  // throws CFileException when the picture cannot be read or written

  int RealizeInto(CDC& dc, bool background);
  bool Paint(CDC& dc, QPoint origin, QSize size);
  bool MakePalette();
  bool UseHalftonePalette(CDC& dc);
  bool MakeSection(CDC& dc);
  QImage MakeDeviceBitmap(CDC& dc);  // a null image when there are no bits
  bool Compress(CDC& dc, bool compress);
  void Release();

  // The picture as an image (null when empty): what Paint draws.
  QImage ToImage() const;
  const CPalette* Palette() const { return m_hPal.get(); }
  bool HasSection() const { return m_hSection; }

 private:
  bool Adopt(uint8_t* block, size_t size, int headerOwner, HGLOBAL handle);
  void DeriveFromHeader();

  uint8_t* m_header = nullptr;
  uint8_t* m_colorTable = nullptr;
  uint8_t* m_bits = nullptr;
  size_t m_imageSize = 0;
  int m_nColorTableEntries = 0;
  int m_headerOwner = 0;  // 0 not ours; 1 std::free; 2 GlobalUnlock + GlobalFree of m_hMem
  int m_bitsOwner = 0;    // always 0 here: the bits lie in the header's block
  HGLOBAL m_hMem = 0;
  std::unique_ptr<CPalette> m_hPal;
  bool m_hSection = false;
  mutable QImage m_image;  // what ToImage made of the current bits, kept for the next paint
};

}  // namespace vtr
