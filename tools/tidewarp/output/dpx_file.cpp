#include "dpx_file.h"

#include <OpenImageIO/filesystem.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "bulk_memory.h"
#include "errors.h"
#include "output_plan.h"

namespace tidewarp {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

// The fields of a DPX header that count lines: the file's size, the lines of the image and
// the original (scanned) height in the orientation header.
constexpr size_t kFileSize = 16, kLines = 776, kOriginalLines = 1428;

uint32_t Load(const std::vector<unsigned char>& bytes, size_t at, bool big_endian) {
  uint32_t word;
  std::memcpy(&word, bytes.data() + at, sizeof word);
  return big_endian ? __builtin_bswap32(word) : word;
}

void Put(std::vector<unsigned char>& bytes, size_t at, uint32_t value, bool big_endian) {
  if (big_endian) value = __builtin_bswap32(value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

struct SmallFile {
  std::vector<unsigned char> bytes;
  ImageSpec spec;
};

// The whole file OpenImageIO's writer makes of `spec` cut to `lines` black lines.
SmallFile WriteLines(const ImageSpec& spec, int lines) {
  ImageSpec small = spec;
  small.height = lines;
  if (spec.full_height == spec.height) small.full_height = lines;
  SmallFile file;
  OIIO::Filesystem::IOVecOutput encoded;
  {
    const auto out = CreateOutput("frame.dpx");
    const std::vector<uint16_t> black(static_cast<size_t>(spec.width) * lines * 3, 0);
    if (!out->set_ioproxy(&encoded) || !out->open("frame.dpx", small) ||
        !out->write_image(TypeDesc::UINT16, black.data()) || !out->close()) {
      throw FileError("cannot write a DPX header: " + out->geterror());
    }
    file.spec = out->spec();
  }
  file.bytes = encoded.buffer();
  return file;
}

}  // namespace

std::optional<OwnDpxFile> StartOwnDpx(const ImageSpec& spec) {
  if (spec.nchannels != 3 || spec.format != TypeDesc::UINT16 || !spec.channelformats.empty() ||
      spec.get_int_attribute("oiio:BitsPerSample", 0) != 10 || spec.width <= 0 ||
      spec.height <= 0 || spec.depth != 1) {
    return std::nullopt;
  }
  const SmallFile one = WriteLines(spec, 1), two = WriteLines(spec, 2);
  const std::optional<DpxWords> a = FilledRgb10(one.bytes.data(), one.bytes.size());
  const std::optional<DpxWords> b = FilledRgb10(two.bytes.data(), two.bytes.size());
  if (!a || !b || a->offset != b->offset || a->big_endian != b->big_endian ||
      a->method_b != b->method_b || a->width != static_cast<uint32_t>(spec.width) ||
      a->height != 1 || b->height != 2) {
    return std::nullopt;
  }
  const size_t offset = a->offset;
  const uint64_t line = uint64_t{a->width} * 4;
  // Nothing after the words, and a header that differs between one line and two only in
  // the fields that count them.
  if (one.bytes.size() != offset + line || two.bytes.size() != offset + 2 * line ||
      offset < kOriginalLines + 4) {
    return std::nullopt;
  }
  for (size_t i = 0; i < offset; ++i) {
    const bool counted = (i >= kFileSize && i < kFileSize + 4) || (i >= kLines && i < kLines + 4) ||
                         (i >= kOriginalLines && i < kOriginalLines + 4);
    if (!counted && one.bytes[i] != two.bytes[i]) return std::nullopt;
  }
  const bool be = a->big_endian;
  const uint32_t original_one = Load(one.bytes, kOriginalLines, be);
  const uint32_t original_two = Load(two.bytes, kOriginalLines, be);
  if (Load(one.bytes, kFileSize, be) != offset + line ||
      Load(two.bytes, kFileSize, be) != offset + 2 * line ||
      !(original_one == original_two || (original_one == 1 && original_two == 2))) {
    return std::nullopt;
  }
  const uint64_t size = offset + line * static_cast<uint64_t>(spec.height);
  if (size > UINT32_MAX) return std::nullopt;  // the header's size field holds no more

  OwnDpxFile file;
  file.layout = *a;
  file.layout.height = static_cast<uint32_t>(spec.height);
  file.spec = one.spec;
  file.spec.height = spec.height;
  file.spec.full_height = spec.full_height;
  try {
    headless::ReserveBulk(file.bytes, static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw FileError("cannot write a DPX frame: no memory for its " + std::to_string(size) +
                    " bytes");
  }
  file.bytes.assign(one.bytes.begin(), one.bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  file.bytes.resize(static_cast<size_t>(size));
  Put(file.bytes, kFileSize, static_cast<uint32_t>(size), be);
  Put(file.bytes, kLines, static_cast<uint32_t>(spec.height), be);
  if (original_one != original_two) {
    Put(file.bytes, kOriginalLines, static_cast<uint32_t>(spec.height), be);
  }
  return file;
}

}  // namespace tidewarp
