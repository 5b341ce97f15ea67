#include "dpx_words.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstring>

namespace tidewarp {
namespace {

constexpr size_t kHeader = 1664;  // file and image information, and orientation
constexpr size_t kElement = 780;  // the first image element's fields

uint32_t Load(const unsigned char* at, bool big_endian) {
  uint32_t word;
  std::memcpy(&word, at, sizeof word);
  // The host is little-endian (x86-64 and the other targets the tool is built for).
  return big_endian ? __builtin_bswap32(word) : word;
}

void Store(unsigned char* at, uint32_t word, bool big_endian) {
  if (big_endian) word = __builtin_bswap32(word);
  std::memcpy(at, &word, sizeof word);
}

uint16_t Half(const unsigned char* at, bool big_endian) {
  return static_cast<uint16_t>(big_endian ? at[0] << 8 | at[1] : at[1] << 8 | at[0]);
}

// Rows go to the cores in bands of this many: a 2K plate's 1556 rows make 25 bands, enough
// for the frames in flight and this frame's bands to share the cores evenly.
constexpr size_t kRowsPerBand = 64;

template <typename Row>
void EachRow(uint32_t height, const Row& row) {
  tbb::parallel_for(tbb::blocked_range<size_t>(0, height, kRowsPerBand),
                    [&](const tbb::blocked_range<size_t>& rows) {
                      for (size_t y = rows.begin(); y != rows.end(); ++y) row(y);
                    });
}

uint16_t Widened(uint32_t code) {
  return static_cast<uint16_t>(code << 6 | code >> 4);
}

}  // namespace

std::optional<DpxWords> FilledRgb10(const unsigned char* bytes, size_t size) {
  if (size < kHeader ||
      (std::memcmp(bytes, "SDPX", 4) != 0 && std::memcmp(bytes, "XPDS", 4) != 0)) {
    return std::nullopt;
  }
  const bool be = bytes[0] == 'S';
  const unsigned char* el = bytes + kElement;
  const uint32_t image_offset = Load(bytes + 4, be);
  uint32_t offset = Load(el + 28, be);
  if (offset == 0 || offset == 0xFFFFFFFFu) offset = image_offset;
  const uint32_t line_padding = Load(el + 32, be);
  const uint32_t sign = Load(el, be);
  const unsigned descriptor = el[20], bits = el[23];
  const unsigned packing = Half(el + 24, be), encoding = Half(el + 26, be);
  DpxWords layout;
  layout.big_endian = be;
  layout.method_b = packing == 2;
  layout.offset = offset;
  layout.width = Load(bytes + 772, be);
  layout.height = Load(bytes + 776, be);
  if (Half(bytes + 770, be) != 1 || descriptor != 50 || bits != 10 ||
      (packing != 1 && packing != 2) || encoding != 0 || sign != 0 ||
      (line_padding != 0 && line_padding != 0xFFFFFFFFu) || layout.width == 0 ||
      layout.height == 0) {
    return std::nullopt;
  }
  // header_checks proved the words lie in the file; proved here again, as this reads them.
  const uint64_t words = uint64_t{layout.width} * layout.height;
  if (offset > size || words > (size - offset) / 4) return std::nullopt;
  return layout;
}

void UnpackRgb10(const DpxWords& layout, const unsigned char* bytes, uint16_t* samples) {
  const unsigned low = layout.method_b ? 0 : 2;
  const size_t width = layout.width;
  EachRow(layout.height, [&](size_t y) {
    const unsigned char* in = bytes + layout.offset + y * width * 4;
    uint16_t* out = samples + y * width * 3;
    for (size_t x = 0; x < width; ++x, in += 4, out += 3) {
      const uint32_t word = Load(in, layout.big_endian) >> low;
      out[0] = Widened(word >> 20 & 0x3FF);
      out[1] = Widened(word >> 10 & 0x3FF);
      out[2] = Widened(word & 0x3FF);
    }
  });
}

void PackRgb10(const DpxWords& layout, const uint16_t* samples, unsigned char* bytes) {
  const unsigned low = layout.method_b ? 0 : 2;
  const size_t width = layout.width;
  EachRow(layout.height, [&](size_t y) {
    const uint16_t* in = samples + y * width * 3;
    unsigned char* out = bytes + layout.offset + y * width * 4;
    for (size_t x = 0; x < width; ++x, in += 3, out += 4) {
      const uint32_t r = in[0], g = in[1], b = in[2];
      const uint32_t word = (r >> 6) << 20 | (g >> 6) << 10 | b >> 6;
      Store(out, word << low, layout.big_endian);
    }
  });
}

}  // namespace tidewarp
