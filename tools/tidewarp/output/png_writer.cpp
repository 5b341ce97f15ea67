#include "png_writer.h"

#include <OpenImageIO/filesystem.h>
#include <isa-l/igzip_lib.h>
#include <png.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include "errors.h"
#include "igzip_deflate.h"

namespace tidewarp {
namespace {

// The filtered bytes a band aims at: enough that the bands lose little to their separate
// dictionaries (32 KiB each), few enough that one frame spreads over the cores.
constexpr size_t kBandBytes = size_t{512} << 10;
// The largest IDAT chunk written: a band larger than this is split over several chunks.
constexpr size_t kMaxChunk = size_t{1} << 30;

struct Chunk {
  char type[5] = {};
  std::vector<unsigned char> data;
};

uint32_t BigEndian32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The chunks of a PNG file, in order; a file the library wrote, so only checked for size.
std::vector<Chunk> ChunksOf(const std::vector<unsigned char>& file) {
  std::vector<Chunk> chunks;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const size_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - 12) break;
    Chunk chunk;
    std::memcpy(chunk.type, &file[at + 4], 4);
    chunk.data.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// The chunks OpenImageIO's PNG writer makes of `spec`, from a file of one pixel of it: the
// ancillary chunks do not depend on the image's size.
std::vector<Chunk> LibraryChunks(const OIIO::ImageSpec& spec) {
  OIIO::ImageSpec one = spec;
  one.width = one.height = 1;
  OIIO::Filesystem::IOVecOutput memory;
  {
    const auto out = OIIO::ImageOutput::create("png");
    const std::vector<unsigned char> pixel(one.pixel_bytes(), 0);
    if (!out || !out->set_ioproxy(&memory) || !out->open("frame.png", one) ||
        !out->write_image(one.format, pixel.data()) || !out->close()) {
      throw FileError("the PNG writer refused the output's description: " +
                      (out ? out->geterror() : OIIO::geterror()));
    }
  }
  return ChunksOf(memory.buffer());
}

// One band of rows, filtered and compressed into raw deflate.
struct Band {
  std::vector<unsigned char> compressed;
  uint32_t adler = 1;
  size_t filtered_bytes = 0;
};

// Rows first to first + count of the image, each a filter byte and its bytes in file order:
// the first row of the image unfiltered (none), every other "up", as libpng filters them.
// The row before the first, all zeros, makes "up" of the first row the row itself.
// Float values are converted to the file's as the library's writer converts them.
void FilterRows(const OIIO::ImageSpec& spec, OIIO::TypeDesc buffer, const unsigned char* pixels,
                int first, int count, std::vector<unsigned char>& out) {
  const size_t values = size_t(spec.width) * size_t(spec.nchannels);
  const bool wide = spec.format == OIIO::TypeDesc::UINT16;
  const size_t row_bytes = values * (wide ? 2 : 1);
  const size_t buffer_row_bytes = values * buffer.size();
  out.resize(size_t(count) * (row_bytes + 1));
  std::vector<unsigned char> previous(row_bytes, 0), current(row_bytes);
  std::vector<unsigned char> converted(buffer == spec.format ? 0 : row_bytes);
  auto file_order = [&](int y, unsigned char* to) {
    const unsigned char* row = pixels + size_t(y) * buffer_row_bytes;
    if (!converted.empty()) {
      OIIO::convert_pixel_values(buffer, row, spec.format, converted.data(), int(values));
      row = converted.data();
    }
    if (!wide) {
      std::memcpy(to, row, row_bytes);
      return;
    }
    for (size_t i = 0; i < values; ++i) {
      uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);
      to[2 * i] = static_cast<unsigned char>(v >> 8);
      to[2 * i + 1] = static_cast<unsigned char>(v & 0xff);
    }
  };
  if (first > 0) file_order(first - 1, previous.data());
  for (int r = 0; r < count; ++r) {
    const int y = first + r;
    unsigned char* to = out.data() + size_t(r) * (row_bytes + 1);
    file_order(y, current.data());
    to[0] = y == 0 ? 0 : 2;
    for (size_t i = 0; i < row_bytes; ++i) {
      to[1 + i] = static_cast<unsigned char>(current[i] - previous[i]);
    }
    previous.swap(current);
  }
}

// libpng's errors come back through setjmp; the frame that calls it holds no C++ object.
struct Writer {
  std::vector<unsigned char> file;
  char message[256] = {};
};

void Append(png_structp png, png_bytep data, size_t length) {
  auto* writer = static_cast<Writer*>(png_get_io_ptr(png));
  writer->file.insert(writer->file.end(), data, data + length);
}

void Flush(png_structp) {}

void Error(png_structp png, png_const_charp message) {
  auto* writer = static_cast<Writer*>(png_get_error_ptr(png));
  std::snprintf(writer->message, sizeof writer->message, "%s", message);
  png_longjmp(png, 1);
}

void Warning(png_structp, png_const_charp) {}

struct ChunkRef {
  const char* type;
  const unsigned char* data;
  size_t length;
};

// The signature and header, then `chunks` in order, by libpng (CRCs included).
bool WriteFile(Writer& writer, const OIIO::ImageSpec& spec, int bit_depth, int colour_type,
               const ChunkRef* chunks, size_t count) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, Error, Warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &writer, Append, Flush);
  // The format's own limit on either side, not libpng's default of a million pixels.
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width),
               static_cast<png_uint_32>(spec.height), bit_depth, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (size_t i = 0; i < count; ++i) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(chunks[i].type), chunks[i].data,
                    chunks[i].length);
  }
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool PngEncoderTakes(const OIIO::ImageSpec& spec, OIIO::TypeDesc buffer) {
  const bool depth = spec.format == OIIO::TypeDesc::UINT8 || spec.format == OIIO::TypeDesc::UINT16;
  return depth && (buffer == spec.format || buffer == OIIO::TypeDesc::FLOAT) &&
         spec.channelformats.empty() && spec.nchannels >= 1 && spec.nchannels <= 4 &&
         spec.width > 0 && spec.height > 0 &&
         (spec.alpha_channel < 0 || spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0) &&
         spec.find_attribute("png:compressionLevel", OIIO::TypeDesc::INT) != nullptr &&
         spec.get_int_attribute("png:filter", 0) == PNG_FILTER_UP &&
         spec.get_int_attribute("png:interlace", 0) == 0;
}

std::vector<unsigned char> EncodePng(const OIIO::ImageSpec& spec, const void* pixels,
                                     OIIO::TypeDesc buffer) {
  if (buffer == OIIO::TypeDesc::UNKNOWN) buffer = spec.format;
  const std::vector<Chunk> library = LibraryChunks(spec);
  if (library.empty() || std::strcmp(library.front().type, "IHDR") != 0 ||
      library.front().data.size() != 13 || library.front().data[12] != 0) {
    throw FileError("the PNG writer described the output in a way the encoder does not take");
  }
  const int bit_depth = library.front().data[8], colour_type = library.front().data[9];
  static constexpr int kColourTypes[] = {0, 4, 2, 6};  // grey, grey-alpha, RGB, RGBA
  if (bit_depth != int(spec.format.size()) * 8 || colour_type != kColourTypes[spec.nchannels - 1]) {
    throw FileError("the PNG writer described the output in a way the encoder does not take");
  }

  const int level = IgzipLevel(std::clamp(spec.get_int_attribute("png:compressionLevel", 1), 1, 9));
  const size_t row_bytes = size_t(spec.width) * size_t(spec.nchannels) * spec.format.size() + 1;
  const int rows_per_band =
      static_cast<int>(std::clamp<size_t>(kBandBytes / row_bytes, 1, size_t(spec.height)));
  const int bands = (spec.height + rows_per_band - 1) / rows_per_band;
  std::vector<Band> compressed(static_cast<size_t>(bands));
  const auto* bytes = static_cast<const unsigned char*>(pixels);
  tbb::parallel_for(0, bands, [&](int b) {
    const int first = b * rows_per_band;
    const int count = std::min(rows_per_band, spec.height - first);
    std::vector<unsigned char> filtered;
    FilterRows(spec, buffer, bytes, first, count, filtered);
    Band& band = compressed[static_cast<size_t>(b)];
    band.adler = isal_adler32(1, filtered.data(), filtered.size());
    band.filtered_bytes = filtered.size();
    band.compressed = IgzipDeflate(filtered.data(), filtered.size(), level,
                                   b == bands - 1 ? DeflateForm::kLastBand : DeflateForm::kBand,
                                   "the PNG encoder");
  });

  // One zlib stream: its header (deflate, 32 KiB window, fastest), the bands, the Adler-32
  // of all the filtered bytes, joined from the bands' by zlib.
  std::vector<unsigned char> stream = {0x78, 0x01};
  uLong adler = compressed.front().adler;
  for (size_t b = 0; b < compressed.size(); ++b) {
    stream.insert(stream.end(), compressed[b].compressed.begin(), compressed[b].compressed.end());
    if (b > 0) {
      adler = adler32_combine(adler, compressed[b].adler,
                              static_cast<z_off_t>(compressed[b].filtered_bytes));
    }
    std::vector<unsigned char>().swap(compressed[b].compressed);
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    stream.push_back(static_cast<unsigned char>((adler >> shift) & 0xff));
  }

  std::vector<ChunkRef> chunks;
  size_t idat = 0;
  for (size_t c = 1; c < library.size(); ++c) {
    const Chunk& chunk = library[c];
    if (std::strcmp(chunk.type, "IDAT") == 0) {
      if (idat++ > 0) continue;  // the image data is written here, once
      for (size_t at = 0; at < stream.size(); at += kMaxChunk) {
        chunks.push_back({"IDAT", stream.data() + at, std::min(kMaxChunk, stream.size() - at)});
      }
      continue;
    }
    chunks.push_back({chunk.type, chunk.data.data(), chunk.data.size()});
  }
  if (idat == 0 || std::strcmp(chunks.back().type, "IEND") != 0) {
    throw FileError("the PNG writer described the output in a way the encoder does not take");
  }
  Writer writer;
  writer.file.reserve(stream.size() + 4096);
  if (!WriteFile(writer, spec, bit_depth, colour_type, chunks.data(), chunks.size())) {
    throw FileError(std::string("libpng refused to write the file: ") + writer.message);
  }
  return std::move(writer.file);
}

}  // namespace tidewarp
