#include "header_checks.h"

#include <cstdint>

#include "errors.h"
#include "saturating_arithmetic.h"

namespace tidewarp {
namespace {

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
  auto read_word = [&] {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
      const int b = reader.Next();
      if (b < 0) throw FileError(InputFailure(path, "its OpenEXR header is cut short"));
      word |= static_cast<uint32_t>(b) << (8 * i);
    }
    return word;
  };
  const uint32_t version = read_word();
  const bool multipart = (version & 0x1000) != 0;
  // OpenEXR's file layout allows names of attributes, of their types and of channels of at
  // most 31 bytes, or 255 where the version field's long-names bit is set. OpenEXR 3.1's
  // C++ reader takes up to 255 either way (and refuses longer ones); a file that breaks the
  // rule is refused here all the same, so that what the tool takes does not rest on one
  // reader's leniency.
  const size_t longest = (version & 0x400) != 0 ? 255 : 31;
  auto too_long = [&](const std::string& what) {
    throw FileError(InputFailure(path, "its OpenEXR header holds " + what + " longer than " +
                                           std::to_string(longest) + " bytes" +
                                           (longest == 31 ? " without the long-names flag" : "")));
  };
  auto read_text = [&](const char* what) {
    std::string text;
    for (;;) {
      const int b = reader.Next();
      if (b < 0) throw FileError(InputFailure(path, "its OpenEXR header is cut short"));
      if (b == 0) return text;
      if (text.size() >= longest) too_long(std::string("an attribute ") + what);
      text += static_cast<char>(b);
    }
  };
  // A channel list: each channel's name, then 16 bytes (pixel type, linearity and three
  // reserved bytes, x and y sampling), and an empty name at the end, all within `size`.
  auto check_channel_names = [&](size_t at, size_t size) {
    const size_t end = at + size;
    while (at < end && bytes[at] != 0) {
      size_t length = 0;
      while (at + length < end && bytes[at + length] != 0) ++length;
      if (length > longest) too_long("a channel name");
      at += length + 1 + 16;
    }
  };
  for (;;) {
    bool empty = true;
    for (;;) {
      const std::string name = read_text("name");
      if (name.empty()) break;
      empty = false;
      const std::string type = read_text("type");
      const uint32_t size = read_word();
      if (static_cast<int32_t>(size) < 0 || size > bytes.size() - reader.Position()) {
        throw FileError(InputFailure(path, "its OpenEXR header attribute '" + name + "' claims " +
                                               std::to_string(static_cast<int32_t>(size)) +
                                               " bytes, more than the file holds"));
      }
      if (type == "chlist") check_channel_names(reader.Position(), size);
      reader.Skip(size);
    }
    // A single-part file has one header; the headers of a multi-part file end with an
    // empty one.
    if (!multipart || empty) break;
  }
}

// The most pixels a side of a PNG input: libpng's default user limit, which the library's
// reader keeps.
constexpr uint32_t kPngReadMaxSide = 1000000;

// libpng allocates a chunk at the length the file claims before reading it. The chunks
// are walked here first: every one must fit in the file, up to IEND.
void CheckPngChunks(const std::vector<unsigned char>& bytes, const std::string& path) {
  size_t at = 8;
  for (;;) {
    if (bytes.size() < at || bytes.size() - at < 12) {
      throw FileError(InputFailure(path, "its PNG chunks end before IEND: the file is cut short"));
    }
    const unsigned char* head = bytes.data() + at;
    const uint32_t length = Word(head, true);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (length > 0x7FFFFFFFu || length > bytes.size() - at - 12) {
      throw FileError(InputFailure(path, "its PNG chunk '" + type + "' claims " +
                                             std::to_string(length) +
                                             " bytes, more than the file holds"));
    }
    if (type == "IEND") return;
    // OpenImageIO's reader keeps libpng's default limit of a million pixels a side, and
    // libpng prints its refusal on stderr besides: said here, once, in the tool's words.
    if (at == 8 && type == "IHDR" && length >= 8) {
      const uint32_t width = Word(head + 8, true), height = Word(head + 12, true);
      if (width > kPngReadMaxSide || height > kPngReadMaxSide) {
        throw FileError(InputFailure(path, "its PNG header declares " + std::to_string(width) +
                                               " x " + std::to_string(height) +
                                               " pixels; the PNG reader takes at most " +
                                               std::to_string(kPngReadMaxSide) + " a side"));
      }
    }
    at += 12 + size_t{length};
  }
}

// How the samples of a line of DPX or Cineon data lie in the file, as OpenImageIO's readers
// read them: whole bytes for 8, 16, 32 and 64 bits; 10 and 12 bits either packed end to end
// into 32-bit words, or filled (10 bits three to a 32-bit word, 12 bits one to a 16-bit
// word).
enum class Layout { kBytes, kPacked, kFilled };

std::string LayoutText(Layout layout, unsigned bits) {
  if (layout == Layout::kPacked) return " packed into 32-bit words";
  if (layout == Layout::kFilled) {
    return bits == 10 ? " filled three to a 32-bit word" : " filled one to a 16-bit word";
  }
  return "";
}

// The bytes of one line of `samples` samples (pixels times samples a pixel, at most 2^34,
// so nothing here overflows).
uint64_t LineBytes(uint64_t samples, unsigned bits, Layout layout) {
  switch (layout) {
    case Layout::kPacked:
      return (samples * bits + 31) / 32 * 4;
    case Layout::kFilled:
      return bits == 10 ? (samples + 2) / 3 * 4 : samples * 2;
    case Layout::kBytes:
      break;
  }
  return samples * (bits / 8);
}

// The bytes the reader reads of an image of `lines` lines of `line` bytes, each but the
// last followed by `padding` bytes.
uint64_t ImageBytes(uint64_t lines, uint64_t line, uint64_t padding) {
  return SaturatingAdd(SaturatingMultiply(lines, line), SaturatingMultiply(lines - 1, padding));
}

// The reader of 10-bit samples filled three to a word reads a line's last word only when it
// holds two or three of them: with one, that sample is not read from the file at all.
bool LastFilledWordMisread(uint64_t samples, unsigned bits, Layout layout) {
  return layout == Layout::kFilled && bits == 10 && samples % 3 == 1;
}

// DPX's descriptors and the samples a pixel each has for the reader.
unsigned DpxSamples(unsigned descriptor) {
  switch (descriptor) {
    case 50:   // RGB
    case 101:  // CbYACrYA (4:2:2:4)
    case 102:  // CbYCr
      return 3;
    case 51:   // RGBA
    case 52:   // ABGR
    case 103:  // CbYCrA
      return 4;
    case 100:  // CbYCrY (4:2:2)
      return 2;
    default:
      break;
  }
  if (descriptor >= 150 && descriptor <= 156) return descriptor - 148;  // user-defined
  return 1;  // one component: R, G, B, A, luma, colour difference, depth and the like
}

// The DPX and Cineon readers size their buffers and reads by the header: the image's size,
// its elements, their bit depths and packing, where their data begins, the padding after
// each line, the user data. Each is checked here against the file's size before any reader
// sees it, to the byte the reader reads (it does not notice a read cut short, and a file
// cut short would come out with rows of whatever its buffers held), and a layout the reader
// would misread or stop the process on is refused.
void CheckDpxHeader(const std::vector<unsigned char>& bytes, const std::string& path) {
  constexpr size_t kHeader = 1664;  // file and image information, and orientation
  if (bytes.size() < kHeader) throw FileError(InputFailure(path, "its DPX header is cut short"));
  const unsigned char* h = bytes.data();
  const bool be = h[0] == 'S';
  auto fail = [&](const std::string& what) {
    throw FileError(InputFailure(path, "its DPX header " + what));
  };
  const uint64_t size = bytes.size();
  const uint32_t image_offset = Word(h + 4, be);
  const uint32_t user_size = Word(h + 32, be);
  if (image_offset < kHeader || image_offset > size) {
    fail("puts the image data at byte " + std::to_string(image_offset) + ", outside the file's " +
         std::to_string(size) + " bytes");
  }
  // User data follows the 2048-byte header; a file shorter than that holds none.
  if (user_size != 0xFFFFFFFFu && user_size != 0 && (size < 2048 || user_size > size - 2048)) {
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
    uint32_t line_padding = Word(el + 32, be);
    if (line_padding == 0xFFFFFFFFu) line_padding = 0;  // not given: none
    const uint32_t image_padding = Word(el + 36, be);
    const std::string which = "element " + std::to_string(e);
    // 1-bit samples come out of the reader as doubles of whatever its buffer held.
    if (bits != 8 && bits != 10 && bits != 12 && bits != 16 && bits != 32 && bits != 64) {
      fail("gives " + which + " " + std::to_string(bits) +
           " bits a sample, which the tool does not read (8, 10, 12, 16, 32 and 64 it does)");
    }
    if (packing > 2) fail("gives " + which + " the unknown packing " + std::to_string(packing));
    if (encoding != 0)
      fail("gives " + which + " run-length encoding, which the tool does not read");
    const Layout layout = bits != 10 && bits != 12 ? Layout::kBytes
                          : packing == 0           ? Layout::kPacked
                                                   : Layout::kFilled;
    const uint64_t samples = uint64_t{width} * DpxSamples(descriptor);
    if (LastFilledWordMisread(samples, bits, layout)) {
      fail("gives " + which + " lines of " + std::to_string(samples) +
           " 10-bit samples filled three to a 32-bit word, the last word holding one, which "
           "the reader does not read");
    }
    const uint64_t line = LineBytes(samples, bits, layout);
    const uint64_t data = ImageBytes(height, line, line_padding);
    const uint64_t end = SaturatingAdd(offset, data);
    if (offset > size || data > size - offset) {
      fail("gives " + which + " " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels of " + std::to_string(bits) + " bits" + LayoutText(layout, bits) +
           (line_padding != 0 ? " with " + std::to_string(line_padding) + " bytes after each line"
                              : std::string()) +
           " from byte " + std::to_string(offset) + ", more than the file's " +
           std::to_string(size) + " bytes hold: they need " +
           (end == UINT64_MAX ? "more than 16 EiB" : std::to_string(end) + " bytes"));
    }
    if (image_padding != 0xFFFFFFFFu && image_padding > size - end) {
      fail("gives " + which + " " + std::to_string(image_padding) +
           " bytes of padding after its data, which end at byte " + std::to_string(end) +
           ", more than the file's " + std::to_string(size) + " bytes hold");
    }
  }
}

void CheckCineonHeader(const std::vector<unsigned char>& bytes, const std::string& path) {
  constexpr size_t kHeader = 712;  // file and image information
  if (bytes.size() < kHeader) throw FileError(InputFailure(path, "its Cineon header is cut short"));
  const unsigned char* h = bytes.data();
  const bool be = h[0] == 0x80;
  auto fail = [&](const std::string& what) {
    throw FileError(InputFailure(path, "its Cineon header " + what));
  };
  const uint64_t size = bytes.size();
  const uint32_t image_offset = Word(h + 4, be);
  if (image_offset < kHeader || image_offset > size) {
    fail("puts the image data at byte " + std::to_string(image_offset) + ", outside the file's " +
         std::to_string(size) + " bytes");
  }
  // The reader allocates the user data at the size claimed and reads it from the end of the
  // 2048-byte header.
  const uint32_t user_size = Word(h + 16, be);
  if (user_size != 0xFFFFFFFFu && user_size != 0 && (size < 2048 || user_size > size - 2048)) {
    fail("claims " + std::to_string(user_size) + " bytes of user data, more than the file holds");
  }
  const unsigned elements = h[193];
  if (elements < 1 || elements > 8) {
    fail("declares " + std::to_string(elements) + " channels (1 to 8 are possible)");
  }
  // The reader reads every channel at channel 0's bit depth and the largest size of any.
  const unsigned bits = h[196 + 2];
  const uint32_t width = Word(h + 196 + 4, be), height = Word(h + 196 + 8, be);
  for (unsigned e = 0; e < elements; ++e) {
    const unsigned char* el = h + 196 + 28 * e;
    const unsigned own_bits = el[2];
    const uint32_t own_width = Word(el + 4, be), own_height = Word(el + 8, be);
    const std::string which = "channel " + std::to_string(e);
    if (own_bits != 8 && own_bits != 10 && own_bits != 12 && own_bits != 16 && own_bits != 32) {
      fail("gives " + which + " " + std::to_string(own_bits) +
           " bits a sample, which the tool does not read (8, 10, 12, 16 and 32 it does)");
    }
    if (own_width == 0 || own_height == 0 || own_width > 0x7FFFFFFFu || own_height > 0x7FFFFFFFu) {
      fail("gives " + which + " " + std::to_string(own_width) + " x " + std::to_string(own_height) +
           " pixels");
    }
    if (own_bits != bits || own_width != width || own_height != height) {
      fail("gives " + which + " " + std::to_string(own_width) + " x " + std::to_string(own_height) +
           " pixels of " + std::to_string(own_bits) + " bits and channel 0 " +
           std::to_string(width) + " x " + std::to_string(height) + " of " + std::to_string(bits) +
           ": the reader reads every channel alike");
    }
  }
  // Rotated images are stored column by column.
  const bool rotated = h[192] >= 4 && h[192] <= 7;
  const uint64_t columns = rotated ? height : width, rows = rotated ? width : height;
  const unsigned packing = h[681];
  const uint32_t line_padding = Word(h + 684, be);
  if (line_padding != 0 && line_padding != 0xFFFFFFFFu) {
    fail("declares " + std::to_string(line_padding) +
         " bytes of padding after each line, which the reader does not skip");
  }
  // 10-bit samples are read packed (0) or filled into 32-bit words (5 and 6); 12-bit ones
  // packed only; other packings of them the reader fails on.
  Layout layout = Layout::kBytes;
  if (bits == 10 || bits == 12) {
    if (packing == 0) {
      layout = Layout::kPacked;
    } else if (bits == 10 && (packing == 5 || packing == 6)) {
      layout = Layout::kFilled;
    } else {
      fail("gives " + std::to_string(bits) + "-bit samples the packing " + std::to_string(packing) +
           ", which the reader does not read (" + (bits == 10 ? "0, 5 and 6" : "0") + " it does)");
    }
  }
  const uint64_t samples = columns * elements;
  if (LastFilledWordMisread(samples, bits, layout)) {
    fail("gives lines of " + std::to_string(samples) +
         " 10-bit samples filled three to a 32-bit word, the last word holding one, which the "
         "reader does not read");
  }
  const uint64_t data = ImageBytes(rows, LineBytes(samples, bits, layout), 0);
  if (data > size - image_offset) {
    fail("declares " + std::to_string(data) + " bytes of pixels from byte " +
         std::to_string(image_offset) + ", more than the file's " + std::to_string(size) +
         " bytes hold: they need " + std::to_string(SaturatingAdd(image_offset, data)) + " bytes");
  }
}

}  // namespace

void CheckHeaders(FileFormat format, const std::vector<unsigned char>& bytes,
                  const std::string& path) {
  if (format == FileFormat::kOpenExr) CheckExrHeaders(bytes, path);
  if (format == FileFormat::kPng) CheckPngChunks(bytes, path);
  if (format == FileFormat::kDpx) CheckDpxHeader(bytes, path);
  if (format == FileFormat::kCineon) CheckCineonHeader(bytes, path);
}

}  // namespace tidewarp
