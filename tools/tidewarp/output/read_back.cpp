#include "read_back.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errors.h"
#include "png_writer.h"

namespace tidewarp {
namespace {

using OIIO::TypeDesc;

std::string ImageText(const ExpectedImage& image) {
  std::string text = std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
                     std::to_string(image.channels) + " channels";
  if (!image.formats.empty()) {
    text += " of ";
    for (size_t c = 0; c < image.formats.size(); ++c) {
      if (c > 0 && image.formats[c] == image.formats[c - 1]) continue;
      text += std::string(c > 0 ? "," : "") + image.formats[c].c_str();
    }
  }
  if (image.bits_per_sample != 0) text += " (" + std::to_string(image.bits_per_sample) + " bits)";
  return text;
}

ExpectedImage Found(const OIIO::ImageSpec& spec, bool with_bits) {
  ExpectedImage found;
  found.width = spec.width;
  found.height = spec.height;
  found.channels = spec.nchannels;
  for (int c = 0; c < spec.nchannels; ++c) found.formats.push_back(spec.channelformat(c));
  if (with_bits) found.bits_per_sample = spec.get_int_attribute("oiio:BitsPerSample", 0);
  return found;
}

bool Same(const ExpectedImage& a, const ExpectedImage& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels &&
         a.formats == b.formats && a.bits_per_sample == b.bits_per_sample;
}

// libpng's errors come back through setjmp; the frame that calls it holds no C++ object.
struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  char message[256] = {};
};

void PngError(png_structp png, png_const_charp message) {
  auto* header = static_cast<PngHeader*>(png_get_error_ptr(png));
  std::snprintf(header->message, sizeof header->message, "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The header of the PNG file `file` and every chunk before its image data, read and
// CRC-checked by libpng, allowed the format's own size: OpenImageIO's reader keeps libpng's
// default limit of a million pixels a side, and would refuse the wider files the tool writes.
bool ReadPngHeader(std::FILE* file, PngHeader& header) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &header, PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_init_io(png, file);
  png_read_info(png, info);
  int interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png, info, &header.width, &header.height, &header.bit_depth, &header.colour_type,
               &interlace, &compression, &filter);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// What OpenImageIO's reader would report of the PNG file `file`, read by libpng.
ExpectedImage FoundPng(const std::string& file, const std::string& failure) {
  PngHeader header;
  std::FILE* stream = std::fopen(file.c_str(), "rbe");
  if (stream == nullptr) throw FileError(failure + "does not open: " + std::strerror(errno));
  const bool read = ReadPngHeader(stream, header);
  std::fclose(stream);
  if (!read) throw FileError(failure + "does not open: " + header.message);
  ExpectedImage found;
  found.width = static_cast<int>(header.width);
  found.height = static_cast<int>(header.height);
  // Grey, grey with alpha, RGB (palette images read as RGB), RGB with alpha.
  switch (header.colour_type) {
    case PNG_COLOR_TYPE_GRAY:
      found.channels = 1;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      found.channels = 2;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      found.channels = 4;
      break;
    default:
      found.channels = 3;
      break;
  }
  found.formats.assign(static_cast<size_t>(found.channels),
                       header.bit_depth == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
  return found;
}

}  // namespace

ExpectedImage ExpectedOf(const OIIO::ImageSpec& spec, const std::string& format) {
  ExpectedImage expected;
  expected.width = spec.width;
  expected.height = spec.height;
  expected.channels = format == "jpeg" ? (spec.nchannels >= 3 ? 3 : 1) : spec.nchannels;
  for (int c = 0; c < expected.channels; ++c) {
    TypeDesc type = format == "jpeg" ? TypeDesc(TypeDesc::UINT8) : spec.channelformat(c);
    expected.formats.push_back(type);
  }
  const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
  if (format == "dpx" && bits != 0 && bits != static_cast<int>(spec.format.size() * 8)) {
    expected.bits_per_sample = bits;
  }
  return expected;
}

void CheckReadBack(const std::string& file, const std::string& format,
                   const std::vector<ExpectedImage>& expected) {
  const std::string failure = "cannot write " + file + ": the written file, read back, ";
  if (format == "png") {
    const ExpectedImage found = FoundPng(file, failure);
    if (expected.size() != 1 || !Same(found, expected.front())) {
      throw FileError(failure + "holds " + ImageText(found) + " where " +
                      (expected.empty() ? std::string("nothing") : ImageText(expected.front())) +
                      " was written");
    }
    return;
  }
  auto in = OIIO::ImageInput::create(format);
  if (!in) throw FileError(failure + "has no reader: " + OIIO::geterror());
  OIIO::ImageSpec spec;
  if (!in->open(file, spec)) throw FileError(failure + "does not open: " + in->geterror());
  const bool with_bits = std::any_of(expected.begin(), expected.end(),
                                     [](const auto& e) { return e.bits_per_sample; });
  std::vector<ExpectedImage> found;
  for (int s = 0; in->seek_subimage(s, 0); ++s) found.push_back(Found(in->spec(), with_bits));
  (void)in->geterror();  // the seek past the last image
  in->close();
  (void)in->geterror();
  if (found.size() != expected.size()) {
    throw FileError(failure + "holds " + std::to_string(found.size()) + " of the " +
                    std::to_string(expected.size()) + " images written");
  }
  for (size_t s = 0; s < found.size(); ++s) {
    if (!Same(found[s], expected[s])) {
      throw FileError(failure + "holds " + ImageText(found[s]) + " where " +
                      ImageText(expected[s]) + " was written" +
                      (found.size() > 1 ? " (image " + std::to_string(s) + ")" : ""));
    }
  }
}

}  // namespace tidewarp
