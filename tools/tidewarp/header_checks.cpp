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
  // Names and types longer than this are read by OpenEXR as cut there, after which it
  // reads the rest of the header out of step.
  const size_t longest = (version & 0x400) != 0 ? 255 : 31;
  auto read_text = [&](const char* what) {
    std::string text;
    for (;;) {
      const int b = reader.Next();
      if (b < 0) throw FileError(InputFailure(path, "its OpenEXR header is cut short"));
      if (b == 0) return text;
      if (text.size() >= longest) {
        throw FileError(InputFailure(path, std::string("its OpenEXR header holds an attribute ") +
                                               what + " longer than " + std::to_string(longest) +
                                               " bytes"));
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
      const uint32_t size = read_word();
      if (static_cast<int32_t>(size) < 0 || size > bytes.size() - reader.Position()) {
        throw FileError(InputFailure(path, "its OpenEXR header attribute '" + name + "' claims " +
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

// The fewest bytes `count` samples of `bits` bits can take, however they are packed.
uint64_t LeastBytes(uint64_t count, unsigned bits) {
  return SaturatingMultiply(count, bits) / 8;
}

// The DPX and Cineon readers size their buffers and reads by the header: the image's size,
// its elements, their bit depths, where their data begins, the user data. Each is checked
// here against the file's size before any reader sees it.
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

void CheckHeaders(FileFormat format, const std::vector<unsigned char>& bytes,
                  const std::string& path) {
  if (format == FileFormat::kOpenExr) CheckExrHeaders(bytes, path);
  if (format == FileFormat::kPng) CheckPngChunks(bytes, path);
  if (format == FileFormat::kDpx) CheckDpxHeader(bytes, path);
  if (format == FileFormat::kCineon) CheckCineonHeader(bytes, path);
}

}  // namespace tidewarp
