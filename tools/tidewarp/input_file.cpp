#include "input_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>

#include "errors.h"

namespace tidewarp {
namespace {

struct FormatInfo {
  FileFormat format;
  const char* title;
  const char* plugin;
  std::vector<const char*> extensions;
};

const std::vector<FormatInfo>& Formats() {
  static const std::vector<FormatInfo> formats = {
      {FileFormat::kPng, "PNG", "png", {"png"}},
      {FileFormat::kJpeg, "JPEG", "jpeg", {"jpg", "jpeg"}},
      {FileFormat::kTiff, "TIFF", "tiff", {"tif", "tiff"}},
      {FileFormat::kOpenExr, "OpenEXR", "openexr", {"exr"}},
      {FileFormat::kDpx, "DPX", "dpx", {"dpx"}},
      {FileFormat::kCineon, "Cineon", "cineon", {"cin"}},
  };
  return formats;
}

const FormatInfo& InfoOf(FileFormat format) {
  for (const FormatInfo& info : Formats()) {
    if (info.format == format) return info;
  }
  return Formats().front();
}

std::string Failure(const std::string& path, const std::string& cause) {
  return "cannot read input " + path + ": " + cause;
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe (FIFO), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// The bytes a channel of this file takes once read: 8-bit and 16-bit files as they are,
// anything else as float.
uint64_t ReadChannelBytes(const OIIO::ImageSpec& spec) {
  for (const OIIO::TypeDesc& channel : spec.channelformats) {
    if (channel != spec.format) return 4;
  }
  if (spec.format == OIIO::TypeDesc::UINT8) return 1;
  if (spec.format == OIIO::TypeDesc::UINT16) return 2;
  return 4;
}

// Half of a limit in bytes from the cgroup the process runs in, when it sets one.
std::optional<uint64_t> CgroupMemoryLimit() {
  std::ifstream file("/sys/fs/cgroup/memory.max");
  std::string text;
  if (!(file >> text) || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The bytes of a file held in memory, read from an offset on.
class ByteReader {
 public:
  ByteReader(const std::vector<unsigned char>& bytes, size_t at) : bytes_(bytes), at_(at) {}
  int Next() { return at_ < bytes_.size() ? bytes_[at_++] : -1; }
  size_t Position() const { return at_; }
  void Skip(size_t bytes) { at_ += bytes; }

 private:
  const std::vector<unsigned char>& bytes_;
  size_t at_;
};

// OpenEXR's reader allocates every header attribute at the size the file claims before
// reading it, so a file of a few bytes could claim gigabytes. The headers are walked
// here first: every attribute must fit in the file.
void CheckExrHeaders(const std::vector<unsigned char>& bytes, const std::string& path) {
  ByteReader reader(bytes, 4);
  uint32_t version = 0;
  for (int i = 0; i < 4; ++i) {
    const int b = reader.Next();
    if (b < 0) throw FileError(Failure(path, "its OpenEXR header is cut short"));
    version |= static_cast<uint32_t>(b) << (8 * i);
  }
  const bool multipart = (version & 0x1000) != 0;
  // Names and types longer than this are read by OpenEXR as cut there, after which it
  // reads the rest of the header out of step.
  const size_t longest = (version & 0x400) != 0 ? 255 : 31;
  auto read_text = [&](const char* what) {
    std::string text;
    for (;;) {
      const int b = reader.Next();
      if (b < 0) throw FileError(Failure(path, "its OpenEXR header is cut short"));
      if (b == 0) return text;
      if (text.size() >= longest) {
        throw FileError(Failure(path, std::string("its OpenEXR header holds an attribute ") + what +
                                          " longer than " + std::to_string(longest) + " bytes"));
      }
      text += static_cast<char>(b);
    }
  };
  for (;;) {
    bool empty = true;
    for (;;) {
      const std::string name = read_text("name");
      if (name.empty()) break;
      empty = false;
      read_text("type");
      uint32_t size = 0;
      for (int i = 0; i < 4; ++i) {
        const int b = reader.Next();
        if (b < 0) throw FileError(Failure(path, "its OpenEXR header is cut short"));
        size |= static_cast<uint32_t>(b) << (8 * i);
      }
      if (static_cast<int32_t>(size) < 0 || size > bytes.size() - reader.Position()) {
        throw FileError(Failure(path, "its OpenEXR header attribute '" + name + "' claims " +
                                          std::to_string(static_cast<int32_t>(size)) +
                                          " bytes, more than the file holds"));
      }
      reader.Skip(size);
    }
    // A single-part file has one header; the headers of a multi-part file end with an
    // empty one.
    if (!multipart || empty) break;
  }
}

// libpng allocates a chunk at the length the file claims before reading it. The chunks
// are walked here first: every one must fit in the file, up to IEND.
void CheckPngChunks(const std::vector<unsigned char>& bytes, const std::string& path) {
  size_t at = 8;
  for (;;) {
    if (bytes.size() < at || bytes.size() - at < 12) {
      throw FileError(Failure(path, "its PNG chunks end before IEND: the file is cut short"));
    }
    const unsigned char* head = bytes.data() + at;
    const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                            (uint32_t{head[2]} << 8) | uint32_t{head[3]};
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (length > 0x7FFFFFFFu || length > bytes.size() - at - 12) {
      throw FileError(Failure(path, "its PNG chunk '" + type + "' claims " +
                                        std::to_string(length) +
                                        " bytes, more than the file holds"));
    }
    if (type == "IEND") return;
    at += 12 + size_t{length};
  }
}

// A header's numbers, in the byte order its magic number says.
uint32_t Word(const unsigned char* at, bool big_endian) {
  return big_endian ? (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) |
                          uint32_t{at[3]}
                    : (uint32_t{at[3]} << 24) | (uint32_t{at[2]} << 16) | (uint32_t{at[1]} << 8) |
                          uint32_t{at[0]};
}
uint16_t Half(const unsigned char* at, bool big_endian) {
  return static_cast<uint16_t>(big_endian ? (at[0] << 8) | at[1] : (at[1] << 8) | at[0]);
}

// The fewest bytes `count` samples of `bits` bits can take, however they are packed.
uint64_t LeastBytes(uint64_t count, unsigned bits) {
  return SaturatingMultiply(count, bits) / 8;
}

// The DPX and Cineon readers size their buffers and reads by the header: the image's size,
// its elements, their bit depths, where their data begins, the user data. Each is checked
// here against the file's size before any reader sees it.
void CheckDpxHeader(const std::vector<unsigned char>& bytes, const std::string& path) {
  constexpr size_t kHeader = 1664;  // file and image information, and orientation
  unsigned char h[kHeader];
  if (bytes.size() < kHeader) throw FileError(Failure(path, "its DPX header is cut short"));
  std::memcpy(h, bytes.data(), kHeader);
  const bool be = h[0] == 'S';
  auto fail = [&](const std::string& what) {
    throw FileError(Failure(path, "its DPX header " + what));
  };
  const uint64_t size = bytes.size();
  const uint32_t image_offset = Word(h + 4, be);
  const uint32_t user_size = Word(h + 32, be);
  if (image_offset < kHeader || image_offset > size) {
    fail("puts the image data at byte " + std::to_string(image_offset) + ", outside the file's " +
         std::to_string(size) + " bytes");
  }
  if (user_size != 0xFFFFFFFFu && user_size > size - 2048 && user_size != 0) {
    fail("claims " + std::to_string(user_size) + " bytes of user data, more than the file holds");
  }
  const unsigned elements = Half(h + 770, be);
  const uint32_t width = Word(h + 772, be), height = Word(h + 776, be);
  if (elements < 1 || elements > 8) {
    fail("declares " + std::to_string(elements) + " image elements (1 to 8 are possible)");
  }
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    fail("declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  }
  for (unsigned e = 0; e < elements; ++e) {
    const unsigned char* el = h + 780 + 72 * e;
    const unsigned descriptor = el[20], bits = el[23];
    const unsigned packing = Half(el + 24, be), encoding = Half(el + 26, be);
    uint32_t offset = Word(el + 28, be);
    if (offset == 0 || offset == 0xFFFFFFFFu) offset = image_offset;
    const std::string which = "element " + std::to_string(e);
    if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 &&
        bits != 64) {
      fail("gives " + which + " " + std::to_string(bits) + " bits a sample");
    }
    if (packing > 2) fail("gives " + which + " the unknown packing " + std::to_string(packing));
    if (encoding != 0)
      fail("gives " + which + " run-length encoding, which the tool does not read");
    // Samples a pixel, by the descriptor: colour difference pairs, RGB, RGBA and the like.
    unsigned samples = 1;
    if (descriptor == 7) samples = 2;
    if (descriptor == 50 || descriptor == 102) samples = 3;
    if (descriptor == 51 || descriptor == 52 || descriptor == 101 || descriptor == 103) {
      samples = 4;
    }
    if (descriptor == 100) samples = 2;
    if (descriptor >= 150 && descriptor <= 156) samples = descriptor - 148;
    const uint64_t least = LeastBytes(SaturatingMultiply(uint64_t{width} * height, samples), bits);
    if (offset > size || least > size - offset) {
      fail("gives " + which + " " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels of " + std::to_string(bits) + " bits from byte " + std::to_string(offset) +
           ", more than the file's " + std::to_string(size) + " bytes hold");
    }
  }
}

void CheckCineonHeader(const std::vector<unsigned char>& bytes, const std::string& path) {
  constexpr size_t kHeader = 712;  // file and image information
  unsigned char h[kHeader];
  if (bytes.size() < kHeader) throw FileError(Failure(path, "its Cineon header is cut short"));
  std::memcpy(h, bytes.data(), kHeader);
  const bool be = h[0] == 0x80;
  auto fail = [&](const std::string& what) {
    throw FileError(Failure(path, "its Cineon header " + what));
  };
  const uint64_t size = bytes.size();
  const uint32_t image_offset = Word(h + 4, be);
  if (image_offset < kHeader || image_offset > size) {
    fail("puts the image data at byte " + std::to_string(image_offset) + ", outside the file's " +
         std::to_string(size) + " bytes");
  }
  const unsigned elements = h[193];
  if (elements < 1 || elements > 8) {
    fail("declares " + std::to_string(elements) + " channels (1 to 8 are possible)");
  }
  uint64_t least = 0;
  for (unsigned e = 0; e < elements; ++e) {
    const unsigned char* el = h + 196 + 28 * e;
    const unsigned bits = el[2];
    const uint32_t width = Word(el + 4, be), height = Word(el + 8, be);
    const std::string which = "channel " + std::to_string(e);
    if (bits != 1 && bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32) {
      fail("gives " + which + " " + std::to_string(bits) + " bits a sample");
    }
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
      fail("gives " + which + " " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels");
    }
    least = SaturatingAdd(least, LeastBytes(uint64_t{width} * height, bits));
  }
  if (least > size - image_offset) {
    fail("declares " + std::to_string(least) + " bytes of pixels from byte " +
         std::to_string(image_offset) + ", more than the file's " + std::to_string(size) +
         " bytes hold");
  }
}

}  // namespace

const char* FormatTitle(FileFormat format) {
  return InfoOf(format).title;
}

const char* FormatPluginName(FileFormat format) {
  return InfoOf(format).plugin;
}

std::optional<FileFormat> FormatOfExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const FormatInfo& info : Formats()) {
    for (const char* e : info.extensions) {
      if (extension == e) return info.format;
    }
  }
  return std::nullopt;
}

std::optional<FileFormat> FormatOfContent(const unsigned char* bytes, size_t size) {
  auto starts = [&](std::initializer_list<unsigned char> magic) {
    return size >= magic.size() && std::equal(magic.begin(), magic.end(), bytes);
  };
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return FileFormat::kPng;
  if (starts({0xFF, 0xD8, 0xFF})) return FileFormat::kJpeg;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
      starts({'M', 'M', 0, 43})) {
    return FileFormat::kTiff;
  }
  if (starts({0x76, 0x2F, 0x31, 0x01})) return FileFormat::kOpenExr;
  if (starts({'S', 'D', 'P', 'X'}) || starts({'X', 'P', 'D', 'S'})) return FileFormat::kDpx;
  if (starts({0x80, 0x2A, 0x5F, 0xD7}) || starts({0xD7, 0x5F, 0x2A, 0x80})) {
    return FileFormat::kCineon;
  }
  return std::nullopt;
}

std::string SupportedFormatsText(bool written) {
  std::string text;
  std::vector<FormatInfo> formats;
  for (const FormatInfo& info : Formats()) {
    if (!written || info.format != FileFormat::kCineon) formats.push_back(info);
  }
  for (size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) text += i + 1 == formats.size() ? " or " : ", ";
    text += std::string(formats[i].title) + " (";
    for (size_t e = 0; e < formats[i].extensions.size(); ++e) {
      text += std::string(e > 0 ? ", ." : ".") + formats[i].extensions[e];
    }
    text += ")";
  }
  return text;
}

InputFile::~InputFile() {
  if (reader_) reader_->close();
  reader_.reset();
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<InputFile> OpenInputFile(const std::string& path, const OIIO::ImageSpec* config,
                                         uint64_t max_bytes, const InputHooks& hooks) {
  const auto named = FormatOfExtension(path);
  if (!named) {
    throw FileError(Failure(
        path, "its extension is not one of the formats the tool reads, " + SupportedFormatsText()));
  }
  std::unique_ptr<InputFile> input(new InputFile);
  // Non-blocking, so that a FIFO or a device cannot hold the open; only a regular file
  // passes the check after it.
  input->fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (input->fd_ < 0) throw FileError(Failure(path, std::strerror(errno)));
  struct stat checked {};
  if (::fstat(input->fd_, &checked) != 0) throw FileError(Failure(path, std::strerror(errno)));
  if (!S_ISREG(checked.st_mode)) throw FileError(Failure(path, KindOf(checked.st_mode)));
  const uint64_t size = static_cast<uint64_t>(std::max<off_t>(checked.st_size, 0));
  if (size > max_bytes) {
    throw FileError(Failure(path, "its " + BytesText(size) + " are more than the memory limit of " +
                                      BytesText(max_bytes) + " (--max-memory raises it)"));
  }

  if (hooks.before_read) hooks.before_read(size);
  // The whole file, once, through the checked descriptor: what is checked below is what
  // the reader reads.
  std::vector<unsigned char>& bytes = input->bytes_;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw FileError(Failure(path, "no memory for its " + BytesText(size)));
  }
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n =
        ::pread(input->fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(Failure(path, std::strerror(errno)));
    if (n == 0) throw FileError(Failure(path, "it became shorter while being read"));
    got += static_cast<size_t>(n);
  }

  const auto content = FormatOfContent(bytes.data(), bytes.size());
  if (!content) {
    throw FileError(Failure(path, std::string("its content is not a ") + FormatTitle(*named) +
                                      " image, nor any other format the tool reads"));
  }
  if (*content != *named) {
    throw FileError(Failure(path, std::string("its content is ") + FormatTitle(*content) +
                                      " but its extension says " + FormatTitle(*named)));
  }
  input->format_ = *content;

  if (*content == FileFormat::kOpenExr) CheckExrHeaders(bytes, path);
  if (*content == FileFormat::kPng) CheckPngChunks(bytes, path);
  if (*content == FileFormat::kDpx) CheckDpxHeader(bytes, path);
  if (*content == FileFormat::kCineon) CheckCineonHeader(bytes, path);
  if (hooks.after_checks) hooks.after_checks();

  // The reader of that one format, made by its name: no other reader ever sees the file.
  auto in = OIIO::ImageInput::create(FormatPluginName(*content));
  if (!in) throw FileError(Failure(path, OIIO::geterror()));
  std::string name = path;
  if (in->supports("ioproxy")) {
    input->proxy_ = std::make_unique<OIIO::Filesystem::IOMemReader>(bytes.data(), bytes.size());
    if (!in->set_ioproxy(input->proxy_.get())) {
      throw FileError(Failure(path, "the reader cannot read from memory"));
    }
  } else {
    name = "/proc/self/fd/" + std::to_string(input->fd_);
  }
  OIIO::ImageSpec spec;
  const bool opened = config != nullptr ? in->open(name, spec, *config) : in->open(name, spec);
  if (!opened) {
    std::string cause = in->geterror();
    // The reader names what it opened; the user knows the file by its path.
    for (size_t at = cause.find(name); name != path && at != std::string::npos;
         at = cause.find(name, at + path.size())) {
      cause.replace(at, name.size(), path);
    }
    throw FileError(Failure(path, cause.empty() ? "the reader cannot open it" : cause));
  }
  input->reader_ = std::move(in);
  return input;
}

void CheckReadComplete(OIIO::ImageInput& in, const std::string& path) {
  if (in.has_error()) {
    std::string cause = in.geterror();
    while (!cause.empty() && cause.back() == '\n') cause.pop_back();
    throw FileError(Failure(path, "its data is incomplete or damaged: " + cause));
  }
}

uint64_t MemoryEstimate::Total() const {
  return SaturatingAdd(input, output);
}

MemoryEstimate RenderMemoryEstimate(const OIIO::ImageSpec& spec, const PartFootprint& footprint) {
  const uint64_t pixels =
      SaturatingMultiply(SaturatingMultiply(static_cast<uint64_t>(std::max(spec.width, 0)),
                                            static_cast<uint64_t>(std::max(spec.height, 0))),
                         static_cast<uint64_t>(std::max(spec.depth, 1)));
  const uint64_t channels = static_cast<uint64_t>(std::max(spec.nchannels, 0));
  const uint64_t host = SaturatingMultiply(static_cast<uint64_t>(std::max(footprint.groups, 1)),
                                           static_cast<uint64_t>(footprint.host_bytes));
  // A pixel while it is read: every channel of the file as read, a float copy of them when
  // the render is at a lower resolution, and the host's input images.
  const uint64_t read_bytes = ReadChannelBytes(spec) + (footprint.scaled ? 4 : 0);
  const uint64_t in = SaturatingAdd(SaturatingMultiply(channels, read_bytes), host);
  // A pixel while it is written: the host's output images, the output file's buffer, its
  // conversion to the stored type when that differs, and the copies its writer holds.
  const uint64_t stored = static_cast<uint64_t>(footprint.stored_bytes);
  const uint64_t file_bytes = static_cast<uint64_t>(footprint.buffer_bytes) +
                              (footprint.buffer_bytes != footprint.stored_bytes ? stored : 0) +
                              static_cast<uint64_t>(std::max(footprint.writer_copies, 1)) * stored;
  const uint64_t out = SaturatingAdd(host, SaturatingMultiply(channels, file_bytes));
  return MemoryEstimate{SaturatingMultiply(pixels, in), SaturatingMultiply(pixels, out)};
}

MemoryEstimate CheckMemoryBudget(const std::vector<OIIO::ImageSpec>& subimages,
                                 const std::vector<PartFootprint>& footprints, uint64_t file_bytes,
                                 uint64_t limit_bytes, const std::string& path) {
  MemoryEstimate estimate{file_bytes, 0};
  for (size_t s = 0; s < subimages.size(); ++s) {
    const OIIO::ImageSpec& spec = subimages[s];
    if (spec.depth > 1) {
      throw FileError(Failure(path, "it is a volume image (" + std::to_string(spec.width) + " x " +
                                        std::to_string(spec.height) + " x " +
                                        std::to_string(spec.depth) +
                                        "); only flat images can be rendered"));
    }
    if (spec.deep) throw FileError(Failure(path, "it is a deep image; only flat images render"));
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels < 1) {
      throw FileError(Failure(path, "its header declares no pixels (" + std::to_string(spec.width) +
                                        " x " + std::to_string(spec.height) + ", " +
                                        std::to_string(spec.nchannels) + " channels)"));
    }
    if (static_cast<uint64_t>(spec.width) * static_cast<uint64_t>(spec.height) >
        static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      throw FileError(
          Failure(path, "its " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                            " pixels are more than 2^31 - 1, the most the tool renders"));
    }
    const MemoryEstimate part =
        RenderMemoryEstimate(spec, s < footprints.size() ? footprints[s] : PartFootprint{});
    estimate.input = SaturatingAdd(estimate.input, part.input);
    estimate.output = SaturatingAdd(estimate.output, part.output);
  }
  if (estimate.Total() > limit_bytes) {
    const OIIO::ImageSpec& first = subimages.front();
    throw FileError(Failure(path, "a render of its " + std::to_string(first.width) + " x " +
                                      std::to_string(first.height) + " pixels, " +
                                      std::to_string(first.nchannels) + " channels, needs about " +
                                      BytesText(estimate.Total()) + ", above the memory limit of " +
                                      BytesText(limit_bytes) + " (--max-memory raises it)"));
  }
  return estimate;
}

uint64_t DefaultMemoryLimit() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  uint64_t available = pages > 0 && page_size > 0
                           ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                           : uint64_t{4} << 30;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    available = std::min<uint64_t>(available, limit.rlim_cur);
  }
  if (const auto cgroup = CgroupMemoryLimit()) available = std::min(available, *cgroup);
  return available / 2;
}

std::string BytesText(uint64_t bytes) {
  if (bytes == std::numeric_limits<uint64_t>::max()) return "more than 16 EiB";
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 6) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

}  // namespace tidewarp
