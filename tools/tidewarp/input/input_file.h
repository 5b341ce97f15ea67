// Opening an input image safely: only regular files, only the formats the tool supports
// (chosen by the file's content and checked against its extension, never by trying every
// reader), no more bytes than the memory limit, every header walked before a reader sees
// it (header_checks), and every read checked to the end. The formats are file_format's;
// the estimate of a render's memory is memory_estimate's; the tool's own rules for inputs
// (no movies, flat parts) are input_parts'.
#pragma once

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_format.h"

namespace tidewarp {

// What runs at two steps of OpenInputFile: `before_read` with the file's size, before its
// bytes are read (it may throw to stop there); `after_checks` between the checks and the
// making of the reader (tests change the path there).
struct InputHooks {
  std::function<void(uint64_t bytes)> before_read;
  std::function<void()> after_checks;
};

// A checked input and the reader over it. The file's bytes are read once, through the
// descriptor that was checked, and the reader reads those bytes through OpenImageIO's
// in-memory I/O proxy: it never opens the path again, which by then may name another
// file, a pipe or nothing at all. The header walks run on the same bytes. A reader that
// cannot read from memory (Cineon's) reads a private, sealed copy of those bytes in an
// anonymous file, through /proc/self/fd: not the checked file, which may be rewritten in
// place while it reads. Another reader over the same checked bytes (ReopenInputFile)
// shares them and that copy: a still that every frame of a render reads is read from its
// file once.
class InputFile {
 public:
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  OIIO::ImageInput* operator->() const { return reader_.get(); }
  OIIO::ImageInput& operator*() const { return *reader_; }
  // The file as it was checked and as the reader sees it.
  const std::vector<unsigned char>& bytes() const { return *bytes_; }
  // The memory the file's bytes take while it is read: twice its size where the reader
  // reads a private copy.
  uint64_t held_bytes() const { return uint64_t{bytes_->size()} * (copy_fd_ >= 0 ? 2 : 1); }
  FileFormat format() const { return format_; }

 private:
  friend std::unique_ptr<InputFile> OpenInputFile(const std::string&, const OIIO::ImageSpec*,
                                                  uint64_t, const InputHooks&);
  friend std::unique_ptr<InputFile> ReopenInputFile(const InputFile&, const std::string&,
                                                    const OIIO::ImageSpec*, const InputHooks&);
  friend void OpenReader(InputFile&, const std::string&, const OIIO::ImageSpec*);

  InputFile() = default;

  FileFormat format_ = FileFormat::kPng;
  std::shared_ptr<const std::vector<unsigned char>> bytes_;
  std::unique_ptr<OIIO::Filesystem::IOMemReader> proxy_;
  int copy_fd_ = -1;  // the private copy of the bytes, open while the reader may read it
  std::unique_ptr<OIIO::ImageInput> reader_;  // last: closed before what it reads goes
};

// Opens `path` for reading: a regular file whose content is one of the allowed formats and
// agrees with its extension, of at most `max_bytes` bytes (the file is held in memory while
// it is read). Throws FileError naming the file and the cause.
std::unique_ptr<InputFile> OpenInputFile(const std::string& path, const OIIO::ImageSpec* config,
                                         uint64_t max_bytes, const InputHooks& hooks = {});

// A new reader over the bytes `checked` holds, checked when it was opened from `path`: the
// file is not opened or read again. The hooks run as OpenInputFile runs them, with the
// size of the bytes. Throws FileError as OpenInputFile does when the reader cannot open them.
std::unique_ptr<InputFile> ReopenInputFile(const InputFile& checked, const std::string& path,
                                           const OIIO::ImageSpec* config,
                                           const InputHooks& hooks = {});

// After read_image/read_scanlines: the reader's error state and any "incomplete data" warning
// become a FileError naming the file.
void CheckReadComplete(OIIO::ImageInput& in, const std::string& path);

}  // namespace tidewarp
