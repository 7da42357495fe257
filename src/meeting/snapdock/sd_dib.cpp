// sd_dib.cpp - CDib: attaching, reading, writing, palettes, drawing and compression.
#include "meeting/snapdock/sd_dib.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dib/dib_format.h"
#include "platform/os_calls.h"

namespace vtr {

namespace {

// Holds a bitmap as one block (40-byte header, colour table, pixel rows) and moves it between
// memory, files, palettes and painters. AttachMemory, Load, MakeSection and Compress check sizes
// and end in Adopt, which takes the block, derives pointers into it and builds the palette;
// OpenMapped goes through AttachMemory. m_headerOwner tells Release how to free the block: 1 by
// free, 2 through its global handle. Blocks come zeroed and at least one byte long, so null means
// out of memory. Release also drops m_image, the cached QImage.
uint8_t* NewBlock(size_t n) { return static_cast<uint8_t*>(std::calloc(n ? n : 1, 1)); }

}  // namespace

CDib::CDib() = default;

CDib::CDib(QSize size, int bitCount) {
  DibInfo info;
  info.width = size.width();
  info.height = size.height();
  info.bitCount = uint16_t(bitCount);
  int64_t entries = dib_CountColors(info);
  info.clrUsed = info.clrImportant = uint32_t(entries);
  // Header and colour table only: m_bits stays null until MakeSection adds rows. With 256 entries
  // this is 40 + 4 * 256 = 1064 bytes; if it cannot be had, the object stays empty.
  m_header = NewBlock(40 + 4 * size_t(entries));
  if (!m_header) return;
  dib_WriteInfo(m_header, info);
  m_headerOwner = 1;
  m_colorTable = m_header + 40;
  m_nColorTableEntries = int(entries);
}

CDib::~CDib() { Release(); }

QSize CDib::PixelSize() const {
  if (!m_header) return QSize(0, 0);
  DibInfo i = dib_ReadInfo(m_header);
  return QSize(i.width, i.height);
}

int CDib::BitCount() const { return m_header ? dib_Get16(m_header + 14) : 0; }
uint32_t CDib::Compression() const { return m_header ? dib_Get32(m_header + 16) : 0; }

void CDib::Release() {
  if (m_header) {
    if (m_headerOwner == 1) std::free(m_header);
    if (m_headerOwner == 2) {
      GlobalUnlock(m_hMem);
      GlobalFree(m_hMem);
    }
  }
  // The table and the bits point into the header's block, so one free covers all three, and a
  // second Release finds no header and frees nothing.
  m_header = m_colorTable = m_bits = nullptr;
  m_imageSize = 0;
  m_nColorTableEntries = 0;
  m_headerOwner = m_bitsOwner = 0;
  m_hMem = 0;
  m_hPal.reset();
  m_hSection = false;
  m_image = QImage();
}

void CDib::DeriveFromHeader() {
  DibLayout l;
  // Called for the layout alone; the size passed is just a bound too large to be exceeded.
  dib_Check(m_header, size_t(-1) / 2, &l, nullptr);  // the block was checked already
  m_colorTable = m_header + 40;
  m_nColorTableEntries = int(l.entries);
  m_imageSize = l.imageBytes;
  // Pixels follow the table directly: with 16 entries they start at 40 + 64 = 104.
  m_bits = m_colorTable + 4 * l.entries;
}

// Takes a bottom-up block as the picture; a block that fails the check is freed as its
// owner says.
bool CDib::Adopt(uint8_t* block, size_t size, int headerOwner, HGLOBAL handle) {
  DibLayout l;
  if (!dib_Check(block, size, &l, nullptr)) {
    if (headerOwner == 1) std::free(block);
    if (headerOwner == 2) {
      GlobalUnlock(handle);
      GlobalFree(handle);
    }
    return false;
  }
  // Nothing is released here: a block still held would leak, so callers run Release first.
  m_header = block;
  m_headerOwner = headerOwner;
  m_hMem = handle;
  DeriveFromHeader();
  MakePalette();
  return true;
}

bool CDib::AttachMemory(uint8_t* block, bool owns, HGLOBAL handle, size_t size) {
  // The old picture goes before the new block is checked, so a failure leaves the DIB empty, and
  // the block must not be this DIB's own.
  Release();
  if (size == 0 && handle) size = GlobalSize(handle);
  // Each way out that does not pass the given block to Adopt has to call this. It does nothing
  // when the caller keeps ownership.
  auto freeGiven = [&] {
    if (!owns || !block) return;
    if (handle) {
      GlobalUnlock(handle);
      GlobalFree(handle);
    } else {
      std::free(block);
    }
  };
  DibLayout l;
  std::string why;
  if (!block || !dib_Check(block, size, &l, &why)) {
    if (!why.empty()) TRACE("%s\n", why.c_str());
    freeGiven();
    AfxMessageBox("AttachMemory error");
    return false;
  }
  if (l.topDown || !owns) {
    // A copy of our own (top-down rows turned bottom-up), so the caller's block may go.
    size_t n = l.headerBytes + l.imageBytes;
    uint8_t* copy = NewBlock(n);
    if (!copy) {
      freeGiven();
      AfxMessageBox("AttachMemory error");
      return false;
    }
    std::memcpy(copy, block, l.headerBytes);
    if (l.topDown) {
      // Widened before the sign is turned, because the lowest 32-bit height has no positive 32-bit
      // counterpart.
      size_t h = size_t(-int64_t(l.info.height));
      // With three rows, row 0 goes to place 2, row 1 stays and row 2 goes to place 0.
      for (size_t r = 0; r < h; ++r)
        std::memcpy(copy + l.headerBytes + (h - 1 - r) * l.rowBytes, block + l.headerBytes + r * l.rowBytes,
                    l.rowBytes);
      DibInfo info = l.info;
      // The height must turn positive with the rows, or later readers would take the copy as still
      // top-down.
      info.height = int32_t(h);
      info.sizeImage = uint32_t(l.rowBytes * h);
      dib_WriteInfo(copy, info);
      n = l.headerBytes + l.rowBytes * h;
    } else {
      std::memcpy(copy + l.headerBytes, block + l.headerBytes, l.imageBytes);
    }
    freeGiven();
    return Adopt(copy, n, 1, 0);
  }
  return Adopt(block, size, handle ? 2 : 1, handle);
}

bool CDib::OpenMapped(const std::string& path, bool /*shareRead*/) {
  int fd = os_Open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // An empty file cannot be mapped, so it is refused here, together with anything that is not a
  // regular file or is over the size limit.
  if (fd < 0 || os_Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      uint64_t(st.st_size) > kGlobalMaxBytes) {
    if (fd >= 0) os_Close(fd);
    AfxMessageBox("Empty bitmap file");
    return false;
  }
  size_t len = size_t(st.st_size);
  void* view = os_Mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
  // A mapping stays valid after its descriptor is closed.
  os_Close(fd);
  if (view == MAP_FAILED) {
    AfxMessageBox("Empty bitmap file");
    return false;
  }
  // Copied out at once: the file may change under a mapping.
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(view), static_cast<uint8_t*>(view) + len);
  os_Munmap(view, len);
  if (len < 2 || bytes[0] != 'B' || bytes[1] != 'M') {
    AfxMessageBox("Invalid bitmap file");
    return false;
  }
  // Up to here a failure leaves the current picture in place; from here on it is gone.
  Release();
  DibLayout l;
  DibFileHeader fh = len >= kDibFileHeaderBytes ? dib_ReadFileHeader(bytes.data()) : DibFileHeader{};
  // An offset beyond the end gives 0 instead of wrapping round. In the test below, the offset is
  // compared before 14 is subtracted from it, for the same reason.
  size_t room = fh.bitsOffset <= len ? len - fh.bitsOffset : 0;
  if (len < kDibFileHeaderBytes || fh.bitsOffset < kDibFileHeaderBytes || fh.bitsOffset > len ||
      !dib_CheckHeader(bytes.data() + 14, fh.bitsOffset - 14, &room, &l, nullptr)) {
    AfxMessageBox("AttachMemory error");
    return false;
  }
  // Joins the header to the pixels and drops any gap between them: with 104 header bytes the
  // pixels could start at 118, so an offset of 128 skips 10 bytes.
  std::vector<uint8_t> packed(l.headerBytes + l.imageBytes);
  std::memcpy(packed.data(), bytes.data() + 14, l.headerBytes);
  std::memcpy(packed.data() + l.headerBytes, bytes.data() + fh.bitsOffset, l.imageBytes);
  // Passed as not owned, so AttachMemory makes its own copy before the vector goes.
  return AttachMemory(packed.data(), false, 0, packed.size());
}

bool CDib::SaveMapped(const std::string& path) {
  if (!m_header) return false;
  size_t total = 14 + HeaderBytes() + m_imageSize;
  CMirrorFile mirror(path);
  // Each false answer below leaves the target untouched, as the mirror's destructor removes the
  // temporary file.
  if (!mirror.Open(nullptr)) return false;
  int fd = mirror.File().Descriptor();
  // Room first: a shared mapping of a file the disk cannot hold faults on the first write.
  if (os_Fallocate(fd, 0, off_t(total)) != 0) return false;
  void* view = os_Mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return false;
  auto* v = static_cast<uint8_t*>(view);
  DibFileHeader fh;
  fh.fileSize = uint32_t(total);
  fh.bitsOffset = uint32_t(14 + HeaderBytes());
  dib_WriteFileHeader(v, fh);
  std::memcpy(v + 14, m_header, HeaderBytes());
  std::memcpy(v + 14 + HeaderBytes(), m_bits, m_imageSize);
  // The copies above report no write errors; a failed write-back shows up here, before the rename.
  bool ok = os_Msync(view, total, MS_SYNC) == 0;
  os_Munmap(view, total);
  if (!ok) return false;
  try {
    mirror.Commit();
  } catch (const CFileException&) {
    return false;
  }
  // The DIB keeps its own copy of what the file now holds.
  return true;
}

bool CDib::Load(CFile& file) {
  Release();
  try {
    uint8_t fhBytes[14];
    if (file.Read(fhBytes, 14) != 14) throw CFileException(CFileException::endOfFile, file.GetFilePath());
    DibFileHeader fh = dib_ReadFileHeader(fhBytes);
    if (fh.type != 0x4D42) throw CFileException(CFileException::badFormat, file.GetFilePath());
    // Offsets count from where this bitmap's file header began, which need not be the start of the
    // file.
    uint64_t start = file.GetPosition() - 14;
    uint64_t length = file.GetLength();
    if (fh.bitsOffset < 14 + 40 || start + fh.bitsOffset > length)
      throw CFileException(CFileException::badFormat, file.GetFilePath());
    size_t headerRoom = fh.bitsOffset - 14;
    if (headerRoom > 40 + 1024) headerRoom = 40 + 1024;  // at most 256 entries are read
    std::vector<uint8_t> header(headerRoom);
    if (file.Read(header.data(), headerRoom) != headerRoom)
      throw CFileException(CFileException::endOfFile, file.GetFilePath());
    size_t room = size_t(length - start - fh.bitsOffset);
    DibLayout l;
    std::string why;
    if (!dib_CheckHeader(header.data(), headerRoom, &room, &l, &why)) {
      TRACE("%s\n", why.c_str());
      throw CFileException(CFileException::badFormat, file.GetFilePath());
    }
    size_t n = l.headerBytes + l.imageBytes;
    uint8_t* block = NewBlock(n);
    if (!block) throw CFileException(CFileException::generic, file.GetFilePath(), ENOMEM);
    std::memcpy(block, header.data(), l.headerBytes);
    // The header read may have stopped short of the pixels: an offset of 2000 leaves 1986 bytes,
    // of which 1064 were read.
    file.Seek(start + fh.bitsOffset);
    if (file.Read(block + l.headerBytes, l.imageBytes) != l.imageBytes) {
      std::free(block);
      throw CFileException(CFileException::endOfFile, file.GetFilePath());
    }
    // Both calls take over the block and free it if they refuse it; AttachMemory is needed for
    // turning the rows.
    if (l.topDown) return AttachMemory(block, true, 0, n);
    return Adopt(block, n, 1, 0);
  } catch (const CFileException&) {
    Release();
    AfxMessageBox("Read error");
    return false;
  }
}

bool CDib::ReadSection(CFile& file, CDC& dc) {
  // Load would show its own message; silencing it leaves the user with one. The old sink must be
  // back before that one is shown.
  auto quiet = afx_SetMessageSink([](const std::string&, const std::string&, unsigned) { return IDOK; });
  bool ok = Load(file);
  afx_SetMessageSink(quiet);
  // A section needs plain rows, so run-length pictures are dropped again.
  if (ok && Compression() != BI_RGB) {
    Release();
    ok = false;
  }
  if (!ok) {
    AfxMessageBox("ReadSection error");
    return false;
  }
  RealizeInto(dc, false);
  m_hSection = true;
  return true;
}

bool CDib::Store(CFile& file) {
  if (!m_header) return false;  // nothing to write from
  try {
    uint8_t fhBytes[14];
    DibFileHeader fh;
    fh.fileSize = 0;
    fh.bitsOffset = uint32_t(14 + HeaderBytes());
    dib_WriteFileHeader(fhBytes, fh);
    file.Write(fhBytes, 14);
    file.Write(m_header, HeaderBytes());
    file.Write(m_bits, m_imageSize);
  } catch (const CFileException&) {
    AfxMessageBox("write error");
    return false;
  }
  return true;
}

void CDib::Serialize(CArchive& ar) {
  TRACE("CDib::Serialize -- pos = %lld\n", static_cast<long long>(ar.GetFile()->GetPosition()));
  ar.Flush();
  TRACE("CDib::Serialize -- pos = %lld\n", static_cast<long long>(ar.GetFile()->GetPosition()));
  bool ok = ar.IsStoring() ? Store(*ar.GetFile()) : Load(*ar.GetFile());
  // Load and Store catch their own file exceptions, so a failure arrives here as false and leaves
  // as badFormat, whatever the cause was.
  if (!ok) throw CFileException(CFileException::badFormat, ar.GetFile()->GetFilePath());
}

int CDib::RealizeInto(CDC& dc, bool background) {
  if (!m_hPal) return 0;
  // The context keeps a bare pointer to this palette, which Release and MakePalette destroy.
  dc.SelectPalette(m_hPal.get(), background);
  return dc.RealizePalette();
}

QImage CDib::ToImage() const {
  if (!m_header || !m_bits) return QImage();
  // Built at the first request and then reused; code that changes pixels in place has to clear
  // m_image, or the old picture is drawn.
  if (m_image.isNull()) m_image = dib_ToImage(m_header, HeaderBytes() + m_imageSize);
  return m_image;
}

bool CDib::Paint(CDC& dc, QPoint origin, QSize size) {
  if (!m_header || !m_bits) return false;
  if (m_hPal) dc.SelectPalette(m_hPal.get(), true);
  dc.StretchImage(QRect(origin, size), ToImage());
  return true;
}

bool CDib::MakePalette() {
  if (m_nColorTableEntries == 0) return false;
  TRACE("CDib::MakePalette -- m_nColorTableEntries = %d\n", m_nColorTableEntries);
  auto pal = std::make_unique<CPalette>();
  // Table entries are stored blue, green, red and a spare byte, so 10, 20, 30, 0 becomes qRgb(30,
  // 20, 10).
  for (int e = 0; e < m_nColorTableEntries; ++e)
    pal->entries.push_back(qRgb(m_colorTable[4 * e + 2], m_colorTable[4 * e + 1], m_colorTable[4 * e]));
  m_hPal = std::move(pal);
  return true;
}

bool CDib::UseHalftonePalette(CDC& /*dc*/) {
  // Just for pictures without a colour table; the others keep the palette made from their own.
  if (m_nColorTableEntries != 0) return false;
  m_hPal = std::make_unique<CPalette>(afx_HalftonePalette());
  return true;
}

bool CDib::MakeSection(CDC& /*dc*/) {
  if (!m_header || m_bits) return false;
  DibInfo info = dib_ReadInfo(m_header);
  DibLayout l;
  size_t header = HeaderBytes();
  // DIB rows are padded to four bytes: 10 pixels at 8 bits take 12 bytes, and 5 such rows 60. The
  // 64-bit product is compared with the limit before it becomes a size.
  int64_t row = dib_RowBytes(info.width, info.bitCount);
  int64_t h = info.height < 0 ? -int64_t(info.height) : info.height;
  if (info.width < 1 || row * h > kDibMaxImageBytes || h == 0) return false;
  size_t n = header + size_t(row * h);
  uint8_t* block = NewBlock(n);
  if (!block) return false;
  std::memcpy(block, m_header, header);
  if (!dib_Check(block, n, &l, nullptr)) {
    std::free(block);
    return false;
  }
  // Comes after the copy and the check, because it frees the header that was copied from; a
  // failure above leaves the object as it was.
  Release();
  Adopt(block, n, 1, 0);
  m_hSection = true;
  return true;
}

QImage CDib::MakeDeviceBitmap(CDC& /*dc*/) {
  if (m_imageSize == 0) return QImage();
  return ToImage();
}

bool CDib::Compress(CDC& dc, bool compress) {
  int bits = BitCount();
  // Run-length coding exists for 4 and 8 bits only, and a section must keep its plain rows.
  if ((bits != 4 && bits != 8) || m_hSection) return false;
  TRACE("Compress: original palette size = %d\n", m_nColorTableEntries);
  // The exits below put the old palette back. After Release this is essential, since the palette
  // selected here is then destroyed.
  const CPalette* old = dc.SelectPalette(m_hPal.get(), false);
  DibLayout l;
  if (!dib_Check(m_header, HeaderBytes() + m_imageSize, &l, nullptr)) {
    dc.SelectPalette(old, false);
    return false;
  }
  int w = l.info.width, h = l.info.height;
  // Zero-filled, so pixels that a run-length stream skips come out as index 0.
  std::vector<uint8_t> plain(l.rowBytes * size_t(h), 0);
  if (l.info.compression == BI_RGB) {
    std::memcpy(plain.data(), m_bits, plain.size());
  } else if (!dib_RleExpand(m_bits, m_imageSize, bits, w, h, plain.data(), l.rowBytes, nullptr)) {
    dc.SelectPalette(old, false);
    return false;
  }
  // Both directions start from plain rows, so a picture that is already compressed is expanded and
  // coded anew.
  std::vector<uint8_t> image =
      compress ? dib_RleCompress(plain.data(), l.rowBytes, bits, w, h) : std::move(plain);
  DibInfo info = l.info;
  info.compression = compress ? (bits == 4 ? BI_RLE4 : BI_RLE8) : BI_RGB;
  // The length of run-length data cannot be worked out from width and height, so the header has to
  // carry it.
  info.sizeImage = uint32_t(image.size());
  size_t n = l.headerBytes + image.size();
  uint8_t* block = NewBlock(n);
  if (!block) {
    dc.SelectPalette(old, false);
    return false;
  }
  std::memcpy(block, m_header, l.headerBytes);
  dib_WriteInfo(block, info);
  std::memcpy(block + l.headerBytes, image.data(), image.size());
  TRACE("dib successfully created - height = %d\n", h);
  // Header and pixels are in the new block by now, so the old one may go. Should Adopt refuse the
  // new block, the DIB is left empty and the answer is false.
  Release();
  bool ok = Adopt(block, n, 1, 0);
  dc.SelectPalette(old, false);
  TRACE("Compress: new palette size = %d\n", m_nColorTableEntries);
  return ok;
}

}  // namespace vtr
