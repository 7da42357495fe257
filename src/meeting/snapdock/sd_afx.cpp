// sd_afx.cpp - message and trace sinks, files, the mirror file, palettes and the device
// context.
#include "meeting/snapdock/sd_afx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/os_calls.h"
#include "util/mutex.h"

namespace vtr {
namespace {

// Supplies the layer the bitmap code stands on: messages and traces through replaceable sinks,
// file access that turns errno into CFileException, saving through a temporary file, and a device
// context that remembers a palette. Both sinks are process-wide and share one mutex, held just
// long enough to copy or swap them. CMirrorFile works through a CFile: Open attaches a new
// descriptor, the caller writes, and Commit syncs, closes and renames in that order.
Mutex g_sinkMutex;
MessageSink g_messageSink VTR_GUARDED_BY(g_sinkMutex);
TraceSink g_traceSink VTR_GUARDED_BY(g_sinkMutex);

int DefaultMessage(const std::string& text, const std::string& caption, unsigned) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  return IDOK;
}

CFileException::Cause CauseOf(int err) {
  switch (err) {
    case ENOENT: return CFileException::fileNotFound;
    case EACCES: case EPERM: case EROFS: return CFileException::accessDenied;
    case ENOSPC: case EDQUOT: return CFileException::diskFull;
    default: return CFileException::generic;
  }
}

}  // namespace

MessageSink afx_SetMessageSink(MessageSink sink) {
  MutexLock lock(g_sinkMutex);
  // The swap hands back the old sink for a later restore. It is empty if the default was in force,
  // and passing that empty value in again restores the default.
  std::swap(sink, g_messageSink);
  return sink;
}

TraceSink afx_SetTraceSink(TraceSink sink) {
  MutexLock lock(g_sinkMutex);
  std::swap(sink, g_traceSink);
  return sink;
}

int MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  MessageSink sink;
  {
    MutexLock lock(g_sinkMutex);
    // The copy is called outside the lock, so a sink may show another message or install a sink
    // without deadlock, and a replacement by another thread cannot destroy it during the call.
    sink = g_messageSink;
  }
  return sink ? sink(text, caption, style) : DefaultMessage(text, caption, style);
}

int AfxMessageBox(const std::string& text, unsigned style) {
  return MessageBox(text, kAppDisplayName, style | MB_ICONEXCLAMATION);
}

void TRACE(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // Longer text is cut to 1023 characters and a terminator.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  TraceSink sink;
  {
    MutexLock lock(g_sinkMutex);
    sink = g_traceSink;
  }
  if (sink) sink(buf);
  else std::fputs(buf, stderr);
}

CFileException::CFileException(Cause cause, std::string file, int osError)
    : m_cause(cause), m_strFileName(std::move(file)), m_lOsError(osError) {
  text_ = "file error";
  if (!m_strFileName.empty()) text_ += " on " + m_strFileName;
  // The system's text wins over the cause; with osError 0, badFormat on a.bmp reads "file error on
  // a.bmp: unexpected file format".
  if (osError) text_ += std::string(": ") + std::strerror(osError);
  else if (cause == badFormat) text_ += ": unexpected file format";
  else if (cause == endOfFile) text_ += ": unexpected end of file";
}

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, unsigned flags, CFileException* error) {
  // Closing comes first, so a failed Open leaves the object closed, though path_ still names the
  // earlier file.
  Close();
  int o = O_CLOEXEC;
  // modeRead is 0 and cannot be tested as a bit, so it is what remains when neither write flag is
  // set.
  if (flags & modeReadWrite) o |= O_RDWR;
  else if (flags & modeWrite) o |= O_WRONLY;
  else o |= O_RDONLY;
  if (flags & modeCreate) o |= O_CREAT | O_TRUNC;
  int fd = os_Open(path.c_str(), o, 0644);
  if (fd < 0) {
    if (error) *error = CFileException(CauseOf(errno), path, errno);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void CFile::Attach(int fd, std::string path) {
  Close();
  fd_ = fd;
  path_ = std::move(path);
}

size_t CFile::Read(void* buffer, size_t count) {
  size_t got = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  // One read may deliver less than asked, so the loop goes on until count is reached or a read
  // gives 0; a short result therefore means end of file.
  while (got < count) {
    ssize_t n = os_Read(fd_, p + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CFileException(CauseOf(errno), path_, errno);
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

void CFile::Write(const void* buffer, size_t count) {
  size_t put = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (put < count) {
    ssize_t n = os_Write(fd_, p + put, count - put);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes 0 bytes sets no errno and would repeat forever, so it is reported as a
    // full disk.
    if (n <= 0) throw CFileException(CauseOf(n < 0 ? errno : ENOSPC), path_, n < 0 ? errno : ENOSPC);
    put += size_t(n);
  }
}

uint64_t CFile::GetPosition() const {
  off_t at = os_Lseek(fd_, 0, SEEK_CUR);
  return at < 0 ? 0 : uint64_t(at);
}

uint64_t CFile::GetLength() const {
  struct stat st {};
  return os_Fstat(fd_, &st) == 0 ? uint64_t(st.st_size) : 0;
}

void CFile::Seek(uint64_t to) {
  if (os_Lseek(fd_, off_t(to), SEEK_SET) < 0) throw CFileException(CauseOf(errno), path_, errno);
}

void CFile::Flush() {
  // fsync gives EINVAL for descriptors that cannot be synced, such as pipes; that does not count
  // as failure.
  if (fd_ >= 0 && os_Fsync(fd_) != 0 && errno != EINVAL)
    throw CFileException(CauseOf(errno), path_, errno);
}

void CFile::Close() {
  if (fd_ >= 0) os_Close(fd_);
  fd_ = -1;
}

CMirrorFile::CMirrorFile(std::string target) : target_(std::move(target)) {}

CMirrorFile::~CMirrorFile() {
  file_.Close();
  // Also cleans up after a Commit that threw, since committed_ is set last. An empty temp_ means
  // Open did not succeed and there is nothing to remove.
  if (!committed_ && !temp_.empty()) os_Unlink(temp_.c_str());
}

bool CMirrorFile::Open(CFileException* error) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", unsigned(rd()));
    std::string temp = target_ + suffix;
    // O_EXCL refuses an existing name with EEXIST, the one error that leads to another random
    // suffix, up to 16 tries.
    int fd = os_Open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      temp_ = temp;
      file_.Attach(fd, temp);
      return true;
    }
    if (errno != EEXIST) {
      if (error) *error = CFileException(CauseOf(errno), target_, errno);
      return false;
    }
  }
  if (error) *error = CFileException(CFileException::generic, target_, EEXIST);
  return false;
}

void CMirrorFile::Commit() {
  // Syncing before the rename keeps a crash from leaving the target's name on data that had not
  // reached the disk.
  file_.Flush();
  file_.Close();
  if (os_Rename(temp_.c_str(), target_.c_str()) != 0)
    throw CFileException(CauseOf(errno), target_, errno);
  committed_ = true;
}

const CPalette& afx_HalftonePalette() {
  static const CPalette p = [] {
    CPalette h;
    // Six levels in steps of 51 reach 255 and give 216 colours; r=1, g=2, b=3 lands at 36 + 12 + 3
    // = 51. The 40 greys bring the total to 256.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) h.entries.push_back(qRgb(r * 51, g * 51, b * 51));
    for (int i = 0; i < 40; ++i) h.entries.push_back(qRgb(i * 255 / 39, i * 255 / 39, i * 255 / 39));
    return h;
  }();
  return p;
}

const CPalette* CDC::SelectPalette(const CPalette* palette, bool background) {
  const CPalette* old = palette_;
  // Only the pointer is kept, so the palette must outlive its selection.
  palette_ = palette;
  background_ = background;
  return old;
}

int CDC::RealizePalette() { return palette_ ? palette_->GetEntryCount() : 0; }

void CDC::StretchImage(const QRect& target, const QImage& image) {
  if (!painter_ || image.isNull() || target.isEmpty()) return;
  // Save and restore keep the changed hint from leaking into the caller's later drawing.
  painter_->save();
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_->drawImage(target, image);
  painter_->restore();
}

}  // namespace vtr
