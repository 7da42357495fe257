// sd_afx.h - the base of the clipboard tool's class library over Qt: message boxes and the
// debug trace behind replaceable sinks, files and archives that throw CFileException, the
// mirror file a save goes through, and the device context and palettes that bitmaps draw
// with.
//
// Message boxes: AfxMessageBox and MessageBox hand text, caption and style to the sink; the
// default sink (no window library) writes the text to standard error and answers IDOK; the
// program installs one that shows a QMessageBox; tests install one that records and answers.
// TRACE formats printf-style into the trace sink (standard error by default).
#pragma once
#include <QColor>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRect>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace vtr {

// Message box styles and answers (the platform's numbers).
inline constexpr unsigned MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ICONQUESTION = 0x20,
                          MB_ICONEXCLAMATION = 0x30, MB_TASKMODAL = 0x2000;
inline constexpr int IDOK = 1, IDCANCEL = 2;

using MessageSink = std::function<int(const std::string& text, const std::string& caption, unsigned style)>;
using TraceSink = std::function<void(const std::string& line)>;

// Installs a sink (an empty function restores the default); answers the one it replaced.
MessageSink afx_SetMessageSink(MessageSink sink);
TraceSink afx_SetTraceSink(TraceSink sink);

// The application's message box (caption: the program's display name).
int AfxMessageBox(const std::string& text, unsigned style = MB_OK);
int MessageBox(const std::string& text, const std::string& caption, unsigned style);
void TRACE(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline constexpr const char* kAppDisplayName = "Snapdock";

class CFileException : public std::exception {
 public:
  enum Cause { none, generic, fileNotFound, accessDenied, diskFull, endOfFile, badFormat };
  CFileException(Cause cause, std::string file, int osError = 0);
  const char* what() const noexcept override { return text_.c_str(); }
  Cause m_cause;
  std::string m_strFileName;
  int m_lOsError;

 private:
  std::string text_;
};

// An open file. Open answers false (with the exception's cause in *error); Read answers
// the bytes read (fewer at the end of the file); Write, Seek and Flush throw on failure.
class CFile {
 public:
  enum OpenFlags : unsigned { modeRead = 0x0, modeWrite = 0x1, modeReadWrite = 0x2, modeCreate = 0x1000 };
  CFile() = default;
  ~CFile();
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);
  size_t Read(void* buffer, size_t count);
  void Write(const void* buffer, size_t count);
  uint64_t GetPosition() const;
  uint64_t GetLength() const;
  void Seek(uint64_t to);
  void Flush();
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& GetFilePath() const { return path_; }
  int Descriptor() const { return fd_; }
  // For the mirror file: adopt an open descriptor.
  void Attach(int fd, std::string path);

 private:
  int fd_ = -1;
  std::string path_;
};

// A file written for a save: a new file under a temporary name in the target's folder,
// renamed over the target by Commit; dropped (the target untouched) when not committed.
class CMirrorFile {
 public:
  explicit CMirrorFile(std::string target);
  ~CMirrorFile();
  bool Open(CFileException* error);
  CFile& File() { return file_; }
  void Commit();  // throws CFileException
 private:
  std::string target_, temp_;
  CFile file_;
  bool committed_ = false;
};

class CArchive {
 public:
  enum Mode { load = 1, store = 0 };
  CArchive(CFile* file, Mode mode) : file_(file), mode_(mode) {}
  bool IsStoring() const { return mode_ == store; }
  bool IsLoading() const { return mode_ == load; }
  CFile* GetFile() { return file_; }
  void Flush() {
    if (IsStoring()) file_->Flush();
  }

 private:
  CFile* file_;
  Mode mode_;
};

// A logical palette: at most 256 colours.
struct CPalette {
  QList<QRgb> entries;
  int GetEntryCount() const { return int(entries.size()); }
};
// The fixed halftone palette: a 6 x 6 x 6 colour cube, then 40 greys.
const CPalette& afx_HalftonePalette();

// A device context over a painter (or none, for contexts that are only asked about).
class CDC {
 public:
  explicit CDC(QPainter* painter = nullptr) : painter_(painter) {}
  QPainter* Painter() { return painter_; }
  // Selects a palette (null: none); answers the one selected before.
  const CPalette* SelectPalette(const CPalette* palette, bool background);
  // Maps the selected palette; answers the number of entries mapped (0 without one).
  int RealizePalette();
  const CPalette* SelectedPalette() const { return palette_; }
  bool background() const { return background_; }
  // Stretches the image into the rectangle (rows and columns dropped or repeated, never
  // blended).
  void StretchImage(const QRect& target, const QImage& image);

 private:
  QPainter* painter_;
  const CPalette* palette_ = nullptr;
  bool background_ = false;
};

}  // namespace vtr
