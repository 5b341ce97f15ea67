#include "tiff_writer.h"

#include <OpenImageIO/filesystem.h>
#include <tbb/parallel_for.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "errors.h"
#include "igzip_deflate.h"

namespace tidewarp {
namespace {

using OIIO::TypeDesc;

// How a tag of the main directory is read through libtiff: its standard tags are given
// back as their own types (a rational as float), not as their fields describe them.
enum class Kind { kText, kShort, kLong, kRational, kBytes, kLongs };

struct Copied {
  uint16_t tag;
  Kind kind;
};

// The tags of the main directory copied from the library's file, beyond the structure this
// encoder sets itself and the pointer to the Exif directory.
constexpr Copied kCopied[] = {
    {TIFFTAG_SUBFILETYPE, Kind::kLong},
    {TIFFTAG_DOCUMENTNAME, Kind::kText},
    {TIFFTAG_IMAGEDESCRIPTION, Kind::kText},
    {TIFFTAG_MAKE, Kind::kText},
    {TIFFTAG_MODEL, Kind::kText},
    {TIFFTAG_ORIENTATION, Kind::kShort},
    {TIFFTAG_XRESOLUTION, Kind::kRational},
    {TIFFTAG_YRESOLUTION, Kind::kRational},
    {TIFFTAG_PAGENAME, Kind::kText},
    {TIFFTAG_XPOSITION, Kind::kRational},
    {TIFFTAG_YPOSITION, Kind::kRational},
    {TIFFTAG_RESOLUTIONUNIT, Kind::kShort},
    {TIFFTAG_SOFTWARE, Kind::kText},
    {TIFFTAG_DATETIME, Kind::kText},
    {TIFFTAG_ARTIST, Kind::kText},
    {TIFFTAG_HOSTCOMPUTER, Kind::kText},
    {TIFFTAG_XMLPACKET, Kind::kBytes},
    {TIFFTAG_PIXAR_IMAGEFULLWIDTH, Kind::kLong},
    {TIFFTAG_PIXAR_IMAGEFULLLENGTH, Kind::kLong},
    {TIFFTAG_COPYRIGHT, Kind::kText},
    {TIFFTAG_RICHTIFFIPTC, Kind::kLongs},
    {TIFFTAG_PHOTOSHOP, Kind::kBytes},
    {TIFFTAG_ICCPROFILE, Kind::kBytes},
};

// The tags of the structure: the size, the samples, the strips and how they are coded.
constexpr uint16_t kStructure[] = {
    TIFFTAG_IMAGEWIDTH,      TIFFTAG_IMAGELENGTH,  TIFFTAG_BITSPERSAMPLE,   TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC,     TIFFTAG_STRIPOFFSETS, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_ROWSPERSTRIP,
    TIFFTAG_STRIPBYTECOUNTS, TIFFTAG_PLANARCONFIG, TIFFTAG_PREDICTOR,       TIFFTAG_EXTRASAMPLES,
    TIFFTAG_SAMPLEFORMAT};

// A TIFF file in memory, for libtiff to read or write through its client procedures.
struct Memory {
  std::vector<unsigned char> bytes;
  uint64_t at = 0;
  bool failed = false;
  char message[512] = {};
};

tmsize_t ReadProc(thandle_t handle, void* to, tmsize_t size) {
  auto* m = static_cast<Memory*>(handle);
  if (size < 0 || m->at >= m->bytes.size()) return 0;
  const size_t n = std::min<uint64_t>(static_cast<uint64_t>(size), m->bytes.size() - m->at);
  std::memcpy(to, m->bytes.data() + m->at, n);
  m->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* from, tmsize_t size) {
  auto* m = static_cast<Memory*>(handle);
  if (size < 0 || m->failed) return -1;
  const uint64_t end = m->at + static_cast<uint64_t>(size);
  try {
    if (end > m->bytes.size()) {
      // Grown by half again at least, so that a directory written piece by piece after
      // the strips is not copied once a piece.
      if (end > m->bytes.capacity())
        m->bytes.reserve(std::max<uint64_t>(end, m->bytes.size() * 3 / 2));
      m->bytes.resize(end);
    }
  } catch (const std::bad_alloc&) {
    m->failed = true;
    std::snprintf(m->message, sizeof m->message, "out of memory for the encoded file");
    return -1;
  }
  std::memcpy(m->bytes.data() + m->at, from, static_cast<size_t>(size));
  m->at = end;
  return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(handle);
  const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes.size() : 0;
  m->at = base + offset;
  return m->at;
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return static_cast<Memory*>(handle)->bytes.size();
}

int MapProc(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's errors and warnings go to this file's own message, not to the library's
// process-wide handlers (which print them).
int ErrorHandler(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<Memory*>(user);
  if (m->message[0] == '\0') {
    const int n = std::snprintf(m->message, sizeof m->message, "%s: ", module ? module : "libtiff");
    if (n > 0 && static_cast<size_t>(n) < sizeof m->message) {
      std::vsnprintf(m->message + n, sizeof m->message - static_cast<size_t>(n), format, args);
    }
  }
  return 1;
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle Open(Memory& memory, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, ErrorHandler, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(options, WarningHandler, &memory);
  TIFF* tif = TIFFClientOpenExt("frame.tif", mode, &memory, ReadProc, WriteProc, SeekProc,
                                CloseProc, SizeProc, MapProc, UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return TiffHandle(tif);
}

uint16_t Little16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Little32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The tags of the directory at `at` (the first where 0) of a little-endian classic TIFF
// file, or nothing where another directory follows it or the file is not such a file.
std::optional<std::vector<uint16_t>> TagsOf(const std::vector<unsigned char>& file,
                                            uint64_t at = 0) {
  if (file.size() < 8 || std::memcmp(file.data(), "II*\0", 4) != 0) return std::nullopt;
  if (at == 0) at = Little32(&file[4]);
  if (at > file.size() || file.size() - at < 2) return std::nullopt;
  const size_t count = Little16(&file[at]);
  if (file.size() - at < 2 + 12 * count + 4) return std::nullopt;
  if (Little32(&file[at + 2 + 12 * count]) != 0) return std::nullopt;
  std::vector<uint16_t> tags;
  for (size_t i = 0; i < count; ++i) tags.push_back(Little16(&file[at + 2 + 12 * i]));
  return tags;
}

// The library's TIFF file of one pixel of `spec`, written to `scratch` and read back: the
// same tags as the whole image's but its size and strips.
std::optional<std::vector<unsigned char>> LibraryFile(const OIIO::ImageSpec& spec,
                                                      const std::string& scratch) {
  OIIO::ImageSpec one = spec;
  one.width = one.height = 1;
  // The full size's tags are written where it differs from the image's: so too of the one
  // pixel (their values are set to the whole image's after).
  one.full_width = spec.full_width == spec.width ? 1 : 2;
  one.full_height = spec.full_height == spec.height ? 1 : 2;
  bool written = false;
  {
    const auto out = OIIO::ImageOutput::create("tiff");
    const std::vector<unsigned char> pixel(one.pixel_bytes(), 0);
    written = out && out->open(scratch, one) && out->write_image(one.format, pixel.data()) &&
              out->close();
    if (out) out->geterror();
    OIIO::geterror();  // the library's writer, given the whole image, says why
  }
  std::vector<unsigned char> file;
  if (written) {
    std::ifstream in(scratch, std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    written = !in.bad();
  }
  std::error_code ignored;
  std::filesystem::remove(scratch, ignored);
  if (!written) return std::nullopt;
  return file;
}

using Shape = TiffTag::Shape;

template <typename T>
bool GetScalar(TIFF* tif, uint16_t t, int type, TiffTag& tag) {
  T v{};
  if (TIFFGetField(tif, t, &v) != 1) return false;
  tag.tag = t;
  tag.shape = Shape::kScalar;
  tag.type = type;
  tag.size = sizeof(T);
  tag.bytes.resize(sizeof(T));
  std::memcpy(tag.bytes.data(), &v, sizeof(T));
  return true;
}

bool GetText(TIFF* tif, uint16_t t, TiffTag& tag) {
  const char* text = nullptr;
  if (TIFFGetField(tif, t, &text) != 1 || text == nullptr) return false;
  tag.tag = t;
  tag.shape = Shape::kText;
  tag.type = TIFF_ASCII;
  tag.bytes.assign(text, text + std::strlen(text) + 1);
  return true;
}

bool GetCounted(TIFF* tif, uint16_t t, int count_size, size_t value_size, TiffTag& tag) {
  uint16_t count16 = 0;
  uint32_t count32 = 0;
  const void* data = nullptr;
  const int got = count_size == 2 ? TIFFGetField(tif, t, &count16, &data)
                                  : TIFFGetField(tif, t, &count32, &data);
  const uint32_t count = count_size == 2 ? count16 : count32;
  if (got != 1 || (data == nullptr && count > 0)) return false;
  tag.tag = t;
  tag.shape = Shape::kCounted;
  tag.size = count_size;
  tag.count = count;
  const auto* p = static_cast<const unsigned char*>(data);
  tag.bytes.assign(p, p + size_t{count} * value_size);
  return true;
}

// A tag of the main directory, as kCopied describes it.
bool ReadTag(TIFF* tif, const Copied& copied, TiffTag& tag) {
  switch (copied.kind) {
    case Kind::kText:
      return GetText(tif, copied.tag, tag);
    case Kind::kShort:
      return GetScalar<uint16_t>(tif, copied.tag, TIFF_SHORT, tag);
    case Kind::kLong:
      return GetScalar<uint32_t>(tif, copied.tag, TIFF_LONG, tag);
    case Kind::kRational:
      return GetScalar<float>(tif, copied.tag, TIFF_RATIONAL, tag);
    case Kind::kBytes:
      return GetCounted(tif, copied.tag, 4, 1, tag);
    case Kind::kLongs:
      return GetCounted(tif, copied.tag, 4, 4, tag);
  }
  return false;
}

// A tag of the Exif directory (read into `tif`), as its field describes it.
bool ReadExifTag(TIFF* tif, uint16_t t, TiffTag& tag) {
  const TIFFField* field = TIFFFieldWithTag(tif, t);
  if (field == nullptr || TIFFFieldIsAnonymous(field)) return false;
  const int type = TIFFFieldDataType(field);
  const int size = TIFFFieldSetGetSize(field);
  if (size <= 0 || size > 8) return false;
  tag.type = type;
  if (TIFFFieldPassCount(field)) {
    const int count_size = TIFFFieldSetGetCountSize(field);
    if (count_size != 2 && count_size != 4) return false;
    if (!GetCounted(tif, t, count_size, static_cast<size_t>(size), tag)) return false;
    tag.type = type;
    return true;
  }
  if (type == TIFF_ASCII) return GetText(tif, t, tag);
  const int count = TIFFFieldReadCount(field);
  if (count == 1) {
    switch (size) {
      case 1:
        return GetScalar<uint8_t>(tif, t, type, tag);
      case 2:
        return GetScalar<uint16_t>(tif, t, type, tag);
      case 4:
        return GetScalar<uint32_t>(tif, t, type, tag);
      default:
        return GetScalar<uint64_t>(tif, t, type, tag);
    }
  }
  if (count < 2) return false;  // a variable count that the field does not pass
  const void* data = nullptr;
  if (TIFFGetField(tif, t, &data) != 1 || data == nullptr) return false;
  tag.tag = t;
  tag.shape = Shape::kArray;
  tag.size = size;
  const auto* p = static_cast<const unsigned char*>(data);
  tag.bytes.assign(p, p + size_t(count) * size_t(size));
  return true;
}

bool IsReal(int type) {
  return type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT ||
         type == TIFF_DOUBLE;
}

bool WriteTag(TIFF* tif, const TiffTag& tag) {
  switch (tag.shape) {
    case Shape::kText:
      return TIFFSetField(tif, tag.tag, reinterpret_cast<const char*>(tag.bytes.data())) == 1;
    case Shape::kScalar: {
      // Passed as C passes it through `...`: small integers as int, reals as double.
      if (IsReal(tag.type)) {
        double v = 0;
        if (tag.size == 4) {
          float f;
          std::memcpy(&f, tag.bytes.data(), 4);
          v = f;
        } else {
          std::memcpy(&v, tag.bytes.data(), 8);
        }
        return TIFFSetField(tif, tag.tag, v) == 1;
      }
      switch (tag.size) {
        case 1:
          return TIFFSetField(tif, tag.tag, int{tag.bytes[0]}) == 1;
        case 2: {
          uint16_t v;
          std::memcpy(&v, tag.bytes.data(), 2);
          return TIFFSetField(tif, tag.tag, int{v}) == 1;
        }
        case 4: {
          uint32_t v;
          std::memcpy(&v, tag.bytes.data(), 4);
          return TIFFSetField(tif, tag.tag, v) == 1;
        }
        default: {
          uint64_t v;
          std::memcpy(&v, tag.bytes.data(), 8);
          return TIFFSetField(tif, tag.tag, v) == 1;
        }
      }
    }
    case Shape::kArray:
      return TIFFSetField(tif, tag.tag, tag.bytes.data()) == 1;
    case Shape::kCounted:
      return tag.size == 2
                 ? TIFFSetField(tif, tag.tag, static_cast<int>(tag.count), tag.bytes.data()) == 1
                 : TIFFSetField(tif, tag.tag, tag.count, tag.bytes.data()) == 1;
  }
  return false;
}

// Deflate only: uncompressed strips written by the tool cost as much as the library's (the
// copy into memory and the tags' file of one pixel take what the strips save), and the
// library's PackBits is as fast as any; those stay the library's.
bool TakesCompression(const std::string& compression) {
  return compression == "zip" || compression.rfind("zip:", 0) == 0;
}

// Horizontal differencing of one row of `values` samples of `T`, `stride` to a pixel, as
// libtiff's predictor 2 makes it: each sample less the same sample of the pixel before. From
// `from` into `to`, so that the loop has no dependence between its steps.
template <typename T>
void DifferenceRow(const unsigned char* from, unsigned char* to, size_t values, size_t stride) {
  std::vector<T> in(values), out(values);
  std::memcpy(in.data(), from, values * sizeof(T));
  for (size_t i = 0; i < std::min(stride, values); ++i) out[i] = in[i];
  for (size_t i = stride; i < values; ++i) out[i] = static_cast<T>(in[i] - in[i - stride]);
  std::memcpy(to, out.data(), values * sizeof(T));
}

// The floating-point predictor (3) of one row of 32-bit values: the row's bytes regrouped
// by significance (every value's most significant byte first, then the next), then each
// byte less the byte `stride` before it.
void FloatPredictRow(unsigned char* row, size_t values, size_t stride,
                     std::vector<unsigned char>& scratch) {
  constexpr size_t kBytes = 4;
  scratch.assign(row, row + values * kBytes);
  for (size_t v = 0; v < values; ++v) {
    for (size_t b = 0; b < kBytes; ++b) {
      // b counts from the least significant byte, as a little-endian value lies in memory.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      row[b * values + v] = scratch[kBytes * v + b];
#else
      row[(kBytes - 1 - b) * values + v] = scratch[kBytes * v + b];
#endif
    }
  }
  for (size_t i = values * kBytes; i-- > stride;) {
    row[i] = static_cast<unsigned char>(row[i] - row[i - stride]);
  }
}

}  // namespace

std::optional<TiffPlan> PlanTiff(const OIIO::ImageSpec& spec, TypeDesc buffer,
                                 const std::string& scratch) {
  TiffPlan plan;
  // A classic TIFF file ends within 4 GiB: larger images are the library's (BigTIFF).
  if (spec.width <= 0 || spec.height <= 0 || spec.nchannels < 1 || spec.tile_width != 0 ||
      !spec.channelformats.empty() || spec.image_bytes() > (OIIO::imagesize_t{1} << 31)) {
    return std::nullopt;
  }
  if (spec.format == TypeDesc::UINT8 || spec.format == TypeDesc::UINT16 ||
      spec.format == TypeDesc::FLOAT) {
    plan.stored = spec.format;
  } else if (spec.format == TypeDesc::HALF) {
    plan.stored = TypeDesc::FLOAT;  // as the library's writer stores half
  } else {
    return std::nullopt;
  }
  if (buffer != plan.stored && buffer != TypeDesc::FLOAT) return std::nullopt;
  const uint16_t compression = COMPRESSION_ADOBE_DEFLATE;
  if (!TakesCompression(spec.get_string_attribute("compression", "none"))) return std::nullopt;
  std::optional<std::vector<unsigned char>> file = LibraryFile(spec, scratch);
  if (!file) return std::nullopt;
  const std::optional<std::vector<uint16_t>> tags = TagsOf(*file);
  if (!tags) return std::nullopt;
  Memory memory;
  memory.bytes = std::move(*file);
  const TiffHandle tif = Open(memory, "r");
  if (!tif) return std::nullopt;

  uint16_t file_compression = 0, planar = 0, samples = 0;
  if (TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &file_compression) != 1 ||
      file_compression != compression ||
      TIFFGetField(tif.get(), TIFFTAG_PLANARCONFIG, &planar) != 1 ||
      planar != PLANARCONFIG_CONTIG ||
      TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 ||
      samples != spec.nchannels ||
      TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &plan.photometric) != 1 ||
      (plan.photometric != PHOTOMETRIC_MINISBLACK && plan.photometric != PHOTOMETRIC_RGB) ||
      TIFFGetField(tif.get(), TIFFTAG_BITSPERSAMPLE, &plan.bits) != 1 ||
      plan.bits != plan.stored.size() * 8) {
    return std::nullopt;
  }
  plan.compression = compression;
  plan.sample_format = plan.stored == TypeDesc::FLOAT ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  TIFFGetField(tif.get(), TIFFTAG_SAMPLEFORMAT, &sample_format);
  if (sample_format != plan.sample_format) return std::nullopt;
  const bool has_predictor =
      std::find(tags->begin(), tags->end(), TIFFTAG_PREDICTOR) != tags->end();
  if (has_predictor && (compression != COMPRESSION_ADOBE_DEFLATE ||
                        TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &plan.predictor) != 1)) {
    return std::nullopt;
  }
  if (plan.predictor != PREDICTOR_NONE && plan.predictor != PREDICTOR_HORIZONTAL &&
      plan.predictor != PREDICTOR_FLOATINGPOINT) {
    return std::nullopt;
  }
  if ((plan.predictor == PREDICTOR_FLOATINGPOINT) !=
      (plan.stored == TypeDesc::FLOAT && plan.predictor != PREDICTOR_NONE)) {
    return std::nullopt;
  }
  if (std::find(tags->begin(), tags->end(), TIFFTAG_EXTRASAMPLES) != tags->end()) {
    uint16_t count = 0;
    const uint16_t* extra = nullptr;
    if (TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &count, &extra) != 1 ||
        (extra == nullptr && count > 0)) {
      return std::nullopt;
    }
    plan.extra_samples.assign(extra, extra + count);
  }
  uint64_t exif_at = 0;
  for (const uint16_t t : *tags) {
    if (std::find(std::begin(kStructure), std::end(kStructure), t) != std::end(kStructure)) {
      continue;
    }
    if (t == TIFFTAG_EXIFIFD) {
      if (TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exif_at) != 1 || exif_at == 0) {
        return std::nullopt;
      }
      continue;
    }
    const auto* copied = std::find_if(std::begin(kCopied), std::end(kCopied),
                                      [&](const Copied& c) { return c.tag == t; });
    if (copied == std::end(kCopied)) return std::nullopt;
    TiffTag tag;
    if (!ReadTag(tif.get(), *copied, tag)) return std::nullopt;
    if (t == TIFFTAG_PIXAR_IMAGEFULLWIDTH || t == TIFFTAG_PIXAR_IMAGEFULLLENGTH) {
      const uint32_t full = static_cast<uint32_t>(
          t == TIFFTAG_PIXAR_IMAGEFULLWIDTH ? spec.full_width : spec.full_height);
      std::memcpy(tag.bytes.data(), &full, 4);
    }
    plan.tags.push_back(std::move(tag));
  }
  if (exif_at != 0) {
    const std::optional<std::vector<uint16_t>> exif = TagsOf(memory.bytes, exif_at);
    if (!exif || TIFFReadEXIFDirectory(tif.get(), exif_at) != 1) return std::nullopt;
    for (const uint16_t t : *exif) {
      TiffTag tag;
      if (!ReadExifTag(tif.get(), t, tag)) return std::nullopt;
      plan.exif_tags.push_back(std::move(tag));
    }
    plan.exif = true;
  }
  plan.igzip_level = IgzipLevel(std::clamp(spec.get_int_attribute("tiff:zipquality", 6), 1, 9));
  return plan;
}

std::vector<unsigned char> EncodeTiff(const TiffPlan& plan, const OIIO::ImageSpec& spec,
                                      const void* pixels, TypeDesc buffer) {
  const size_t values = size_t(spec.width) * size_t(spec.nchannels);
  const size_t row_bytes = values * plan.stored.size();
  const size_t buffer_row_bytes = values * buffer.size();
  const int strips = (spec.height + kTiffRowsPerStrip - 1) / kTiffRowsPerStrip;
  const auto* bytes = static_cast<const unsigned char*>(pixels);

  // The strips as stored: converted, predicted and compressed, each on its own.
  std::vector<std::vector<unsigned char>> coded(static_cast<size_t>(strips));
  tbb::parallel_for(0, strips, [&](int s) {
    const int first = s * kTiffRowsPerStrip;
    const int count = std::min(kTiffRowsPerStrip, spec.height - first);
    std::vector<unsigned char> strip(size_t(count) * row_bytes);
    std::vector<unsigned char> converted(buffer == plan.stored ? 0 : row_bytes), scratch;
    const size_t stride = size_t(spec.nchannels);
    for (int r = 0; r < count; ++r) {
      const unsigned char* from = bytes + size_t(first + r) * buffer_row_bytes;
      unsigned char* row = strip.data() + size_t(r) * row_bytes;
      if (!converted.empty()) {
        OIIO::convert_pixel_values(buffer, from, plan.stored, converted.data(), int(values));
        from = converted.data();
      }
      if (plan.predictor == PREDICTOR_HORIZONTAL && plan.bits == 8) {
        DifferenceRow<uint8_t>(from, row, values, stride);
      } else if (plan.predictor == PREDICTOR_HORIZONTAL && plan.bits == 16) {
        DifferenceRow<uint16_t>(from, row, values, stride);
      } else {
        std::memcpy(row, from, row_bytes);
        if (plan.predictor == PREDICTOR_FLOATINGPOINT) {
          FloatPredictRow(row, values, stride, scratch);
        }
      }
    }
    coded[size_t(s)] = IgzipDeflate(strip.data(), strip.size(), plan.igzip_level,
                                    DeflateForm::kZlib, "the TIFF encoder");
  });

  Memory memory;
  size_t total = 4096 + plan.tags.size() * 64;
  for (const TiffTag& tag : plan.tags) total += tag.bytes.size();
  for (const TiffTag& tag : plan.exif_tags) total += tag.bytes.size();
  for (const auto& strip : coded) total += strip.size();
  memory.bytes.reserve(total);
  {
    const TiffHandle tif = Open(memory, "w");
    auto fail = [&](const std::string& what) {
      throw FileError("libtiff refused to write the file (" + what + ")" +
                      (memory.message[0] != '\0' ? std::string(": ") + memory.message : ""));
    };
    if (!tif) fail("open");
    TIFF* t = tif.get();
    // The Exif directory first, so that the main one, written last, can point at it and
    // nothing written is read back or rewritten.
    uint64_t exif_at = 0;
    if (plan.exif) {
      if (TIFFCreateEXIFDirectory(t) != 0) fail("the Exif directory");
      for (const TiffTag& tag : plan.exif_tags) {
        if (!WriteTag(t, tag)) fail("Exif tag " + std::to_string(tag.tag));
      }
      if (TIFFWriteCustomDirectory(t, &exif_at) != 1) fail("the Exif directory");
      // The Exif directory's values are freed before the main one starts: starting a
      // directory does not free the one before.
      TIFFFreeDirectory(t);
      if (TIFFCreateDirectory(t) != 0) fail("the Exif directory");
    }
    const bool structure =
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(spec.width)) == 1 &&
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(spec.height)) == 1 &&
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, int{plan.bits}) == 1 &&
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spec.nchannels) == 1 &&
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, int{plan.sample_format}) == 1 &&
        TIFFSetField(t, TIFFTAG_COMPRESSION, int{plan.compression}) == 1 &&
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, int{plan.photometric}) == 1 &&
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(kTiffRowsPerStrip)) == 1 &&
        (plan.predictor == PREDICTOR_NONE ||
         TIFFSetField(t, TIFFTAG_PREDICTOR, int{plan.predictor}) == 1) &&
        (plan.extra_samples.empty() ||
         TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(plan.extra_samples.size()),
                      plan.extra_samples.data()) == 1);
    if (!structure) fail("the image's structure");
    for (const TiffTag& tag : plan.tags) {
      if (!WriteTag(t, tag)) fail("tag " + std::to_string(tag.tag));
    }
    if (plan.exif && TIFFSetField(t, TIFFTAG_EXIFIFD, exif_at) != 1) fail("the Exif pointer");
    for (int s = 0; s < strips; ++s) {
      std::vector<unsigned char>& data = coded[size_t(s)];
      if (TIFFWriteRawStrip(t, static_cast<uint32_t>(s), data.data(),
                            static_cast<tmsize_t>(data.size())) !=
          static_cast<tmsize_t>(data.size())) {
        fail("strip " + std::to_string(s));
      }
      std::vector<unsigned char>().swap(data);
    }
    if (TIFFWriteDirectory(t) != 1) fail("the directory");
  }
  if (memory.failed) {
    throw FileError(std::string("libtiff refused to write the file: ") + memory.message);
  }
  return std::move(memory.bytes);
}

}  // namespace tidewarp
