// Opening an input image safely: only regular files, only the formats the tool supports
// (chosen by the file's content and checked against its extension, never by trying every
// reader), a memory budget checked from the header before any pixel is allocated, and
// every read checked to the end.
#pragma once

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tidewarp {

// The image formats the tool reads; it writes all but Cineon.
enum class FileFormat { kPng, kJpeg, kTiff, kOpenExr, kDpx, kCineon };

// "PNG", "JPEG", "TIFF", "OpenEXR", "DPX", "Cineon".
const char* FormatTitle(FileFormat format);
// OpenImageIO's name of the format: "png", "jpeg", "tiff", "openexr", "dpx", "cineon".
const char* FormatPluginName(FileFormat format);
// The format `path`'s extension names (any case: .png, .jpg, .jpeg, .tif, .tiff, .exr, .dpx,
// .cin).
std::optional<FileFormat> FormatOfExtension(const std::string& path);
// The format whose signature the first bytes of a file hold.
std::optional<FileFormat> FormatOfContent(const unsigned char* bytes, size_t size);
// "PNG (.png), JPEG (.jpg, .jpeg), ..., DPX (.dpx) or Cineon (.cin)": the formats read, or
// with `written` those written.
std::string SupportedFormatsText(bool written = false);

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
// cannot read from memory reads the checked descriptor itself, through /proc/self/fd,
// which names that open file and no other whatever happens to the path.
class InputFile {
 public:
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  OIIO::ImageInput* operator->() const { return reader_.get(); }
  OIIO::ImageInput& operator*() const { return *reader_; }
  // The file as it was checked and as the reader sees it.
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  FileFormat format() const { return format_; }

 private:
  friend std::unique_ptr<InputFile> OpenInputFile(const std::string&, const OIIO::ImageSpec*,
                                                  uint64_t, const InputHooks&);

  InputFile() = default;

  FileFormat format_ = FileFormat::kPng;
  std::vector<unsigned char> bytes_;
  std::unique_ptr<OIIO::Filesystem::IOMemReader> proxy_;
  int fd_ = -1;  // the checked descriptor, open while the reader may read it
  std::unique_ptr<OIIO::ImageInput> reader_;  // last: closed before what it reads goes
};

// Opens `path` for reading: a regular file whose content is one of the allowed formats and
// agrees with its extension, of at most `max_bytes` bytes (the file is held in memory while
// it is read). Throws FileError naming the file and the cause.
std::unique_ptr<InputFile> OpenInputFile(const std::string& path, const OIIO::ImageSpec* config,
                                         uint64_t max_bytes, const InputHooks& hooks = {});

// After read_image/read_scanlines: the reader's error state and any "incomplete data" warning
// become a FileError naming the file.
void CheckReadComplete(OIIO::ImageInput& in, const std::string& path);

// What a render does with the pixels of one part, for its memory estimate.
struct PartFootprint {
  int groups = 1;         // host images per direction: the part's groups of three channels
  int host_bytes = 16;    // bytes of a host pixel: 4, 8 or 16
  int buffer_bytes = 4;   // bytes of a channel in the output file's buffer: 1, 2 or 4
  int stored_bytes = 4;   // bytes of a channel as the output file stores it
  int writer_copies = 1;  // copies of the stored image its writer holds, the encoded file's
                          // among them (OpenEXR's writer: 4)
  bool scaled = false;    // read at a lower resolution (through a float copy of the file)
};

// The memory a render of a part needs at most, from its header: while it is read, the
// file's channels as read, once (1, 2 or 4 bytes each), and the host's input images; while
// it is rendered and written, the host's output images, the output file's buffer and what
// the writer holds. Both halves are counted as held at once. Saturates at UINT64_MAX; no
// header can overflow it.
struct MemoryEstimate {
  uint64_t input = 0;   // the file's channels as read and the host's input images
  uint64_t output = 0;  // the host's output images and the output file's memory
  uint64_t Total() const;
};
MemoryEstimate RenderMemoryEstimate(const OIIO::ImageSpec& spec, const PartFootprint& footprint);

// The memory a render of these input parts will need, with the file's `file_bytes` held in
// memory, against the limit (--max-memory). `footprints` holds one a part, or none for the
// worst case of each (float host images and output). Throws FileError with the estimate and
// the limit. Also refuses what the tool cannot render at all: volume images (depth above 1),
// deep images, and empty or channel-less images.
MemoryEstimate CheckMemoryBudget(const std::vector<OIIO::ImageSpec>& subimages,
                                 const std::vector<PartFootprint>& footprints, uint64_t file_bytes,
                                 uint64_t limit_bytes, const std::string& path);

// The default of --max-memory: half the machine's physical memory, or half the process's
// address-space limit where that is lower.
uint64_t DefaultMemoryLimit();

// "512 MiB", "1.5 GiB": a byte count as people read it.
std::string BytesText(uint64_t bytes);

}  // namespace tidewarp
