#include "dpx_words.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>

#include "ae_effect.h"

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

// The host's float of every 10-bit code, made once per frame (a few microseconds) rather
// than kept: the tool keeps no mutable state, and a constant table would be the same
// arithmetic written out.
std::array<float, 1024> HostFloats() {
  std::array<float, 1024> floats{};
  for (uint32_t code = 0; code < floats.size(); ++code) {
    floats[code] = static_cast<float>(Widened(code) / 65535.0);
  }
  return floats;
}

// The 10-bit codes of a host pixel's four floats: the 16-bit samples FillFileBuffer makes
// of them, their top ten bits. The same arithmetic (the clamp, NaN as 0, then one product
// and one sum in double and the truncation), so the same samples to the bit; with SSE2, four
// channels at a time and without the branches a plain clamp compiles to, which noisy
// pictures mispredict.
void Codes(const PF_PixelFloat& pixel, uint32_t code[4]) {
#if defined(__SSE2__)
  // max(v, 0) gives its second operand, 0, where v is NaN.
  const __m128 clamped =
      _mm_min_ps(_mm_max_ps(_mm_loadu_ps(&pixel.alpha), _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128d scale = _mm_set1_pd(65535.0), half = _mm_set1_pd(0.5);
  const __m128d first = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(clamped), scale), half);
  const __m128d second =
      _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(clamped, clamped)), scale), half);
  const __m128i samples = _mm_unpacklo_epi64(_mm_cvttpd_epi32(first), _mm_cvttpd_epi32(second));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(code), _mm_srli_epi32(samples, 6));
#else
  const float channels[4] = {pixel.alpha, pixel.red, pixel.green, pixel.blue};
  for (int c = 0; c < 4; ++c) {
    const double n = channels[c];
    const double low = n > 0.0 ? n : 0.0;
    const double clamped = low < 1.0 ? low : 1.0;
    code[c] = static_cast<uint32_t>(static_cast<int32_t>(clamped * 65535.0 + 0.5)) >> 6;
  }
#endif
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

void UnpackRgb10(const DpxWords& layout, const unsigned char* bytes, headless::Image& image) {
  const std::array<float, 1024> floats = HostFloats();
  const unsigned low = layout.method_b ? 0 : 2;
  const size_t width = layout.width;
  EachRow(layout.height, [&](size_t y) {
    const unsigned char* in = bytes + layout.offset + y * width * 4;
    PF_PixelFloat* out = &image.At<PF_PixelFloat>(0, static_cast<int32_t>(y));
    for (size_t x = 0; x < width; ++x, in += 4) {
      const uint32_t word = Load(in, layout.big_endian) >> low;
      out[x] = PF_PixelFloat{1.0f, floats[word >> 20 & 0x3FF], floats[word >> 10 & 0x3FF],
                             floats[word & 0x3FF]};
    }
  });
}

void PackRgb10(const DpxWords& layout, const headless::Image& image, int x0, int y0,
               unsigned char* bytes) {
  const unsigned low = layout.method_b ? 0 : 2;
  const size_t width = layout.width;
  EachRow(layout.height, [&](size_t y) {
    const PF_PixelFloat* in = &image.At<PF_PixelFloat>(x0, y0 + static_cast<int32_t>(y));
    unsigned char* out = bytes + layout.offset + y * width * 4;
    for (size_t x = 0; x < width; ++x, out += 4) {
      uint32_t code[4];  // alpha, red, green, blue
      Codes(in[x], code);
      Store(out, (code[1] << 20 | code[2] << 10 | code[3]) << low, layout.big_endian);
    }
  });
}

}  // namespace tidewarp
