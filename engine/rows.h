// The offset a whole row at a time, for a binding that owns its loop over rows (the
// Python module): the pixels FillFunc gives, with the edge mapping done once per column
// and once per row instead of once per tap, and 8-bit channels turned into the filter's
// values by tables made once per render. Every output value comes from the same IEEE
// operations in the same order as FillFunc's (fill.h), so the bits are the same; the
// tests render both and compare them.
//
// Pixels hold four channels side by side, in the order a layout names: the engine's A, R,
// G, B, or R, G, B, A as NumPy images and most file formats keep them, so that a caller
// reads and writes its own images where they lie.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__) && !defined(TIDEWARP_PORTABLE_FILL)
#include <immintrin.h>
#endif

#include "fill.h"
#include "offset_info.h"
#include "tiling.h"

namespace rows {

struct OrderArgb {
  static constexpr int a = 0, r = 1, g = 2, b = 3;
};
struct OrderRgba {
  static constexpr int r = 0, g = 1, b = 2, a = 3;
};

// The source column that layer column i reads after edge mapping, or -1 for none; the
// source row of layer row j likewise. As FillFunc maps a tap's column and row.
inline int32_t SourceColumnIndex(const OffsetInfo& info, int32_t i) {
  const int32_t mi = TileCoord(i, info.layer_width, info.tiling);
  if (mi < 0) return -1;
  const int64_t si = int64_t{mi} - info.src_left;
  return si >= 0 && si < info.src_width ? static_cast<int32_t>(si) : -1;
}
inline int32_t SourceRowIndex(const OffsetInfo& info, int32_t j) {
  const int32_t mj = TileCoord(j, info.layer_height, info.tiling);
  if (mj < 0) return -1;
  const int64_t sj = int64_t{mj} - info.src_top;
  return sj >= 0 && sj < info.src_height ? static_cast<int32_t>(sj) : -1;
}

// The source columns of output columns 0 to n - 1: `left` for the column each samples,
// `right` for the one after it (read by the blend only). Once per render.
inline void MapColumns(const OffsetInfo& info, int32_t n, int32_t* left, int32_t* right) {
  using fill_detail::WrapAdd;
  for (int32_t x = 0; x < n; ++x) {
    const int32_t X = WrapAdd(WrapAdd(x, info.out_left), info.shift_x);
    left[x] = SourceColumnIndex(info, X);
    right[x] = SourceColumnIndex(info, WrapAdd(X, 1));
  }
}

// The source rows output row y samples: `top` for its own, `below` for the next one.
inline void MapRow(const OffsetInfo& info, int32_t y, int32_t& top, int32_t& below) {
  using fill_detail::WrapAdd;
  const int32_t Y = WrapAdd(WrapAdd(y, info.out_top), info.shift_y);
  top = SourceRowIndex(info, Y);
  below = SourceRowIndex(info, WrapAdd(Y, 1));
}

// The copy path: output pixel x is source pixel left[x] of `row`, bit for bit, or
// transparent black where there is none (or no row). Runs of neighbouring columns, the
// whole row but where the edge mapping turns, move as one block.
template <typename Channel>
inline void CopyRow(const Channel* row, const int32_t* left, int32_t n, Channel* out) {
  constexpr size_t kPixel = 4 * sizeof(Channel);
  if (row == nullptr) {
    std::memset(out, 0, kPixel * static_cast<size_t>(n));
    return;
  }
  int32_t x = 0;
  while (x < n) {
    if (left[x] < 0) {
      std::memset(out + 4 * int64_t{x}, 0, kPixel);
      ++x;
      continue;
    }
    int32_t end = x + 1;
    while (end < n && left[end] == left[end - 1] + 1) ++end;
    std::memcpy(out + 4 * int64_t{x}, row + 4 * int64_t{left[x]},
                kPixel * static_cast<size_t>(end - x));
    x = end;
  }
}

// The blend's weights in FillFunc's tap order, and for 8-bit channels the filter's
// values of every channel value: c / 255, and w x a / 255 for each weight, the very
// divisions FillFunc makes per tap. Made once per render, read by every row.
template <typename Channel>
struct Filter {
  double w[4];
};
template <>
struct Filter<uint8_t> {
  double w[4];
  double colour[256];
  double weighted[4][256];
};

template <typename Channel>
inline void MakeFilter(const OffsetInfo& info, Filter<Channel>& f) {
  const double fx = info.frac_x;
  const double fy = info.frac_y;
  f.w[0] = (1.0 - fx) * (1.0 - fy);
  f.w[1] = fx * (1.0 - fy);
  f.w[2] = (1.0 - fx) * fy;
  f.w[3] = fx * fy;
  if constexpr (std::is_same_v<Channel, uint8_t>) {
    for (int c = 0; c < 256; ++c) {
      f.colour[c] = c / 255.0;
      for (int k = 0; k < 4; ++k) f.weighted[k][c] = (f.w[k] * c) / 255.0;
    }
  }
}

namespace detail {

// The channel values of the three depths as FillFunc's PixelTraits read them: 8 bits by
// the tables, 16 bits with white at 65535 (PixelWide16), float as it is.
inline double Colour(const Filter<uint8_t>& f, uint8_t c) {
  return f.colour[c];
}
inline double Weighted(const Filter<uint8_t>& f, int k, uint8_t a) {
  return f.weighted[k][a];
}
inline double Colour(const Filter<uint16_t>&, uint16_t c) {
  return c / 65535.0;
}
inline double Weighted(const Filter<uint16_t>& f, int k, uint16_t a) {
  return (f.w[k] * a) / 65535.0;
}
inline double Colour(const Filter<float>&, float c) {
  return c;
}
inline double Weighted(const Filter<float>& f, int k, float a) {
  return f.w[k] * a;
}

// 0 below 0, white for 1 and above and for a NaN, else the nearest value, half up.
template <typename Channel>
inline Channel Quantise(double v, double white) {
  v = 0.0 > v ? 0.0 : v;
  v = v < 1.0 ? v : 1.0;
  return static_cast<Channel>(static_cast<int32_t>(v * white + 0.5));
}

template <typename Channel, typename Order>
inline void Store(double t, double r, double g, double b, Channel* out) {
  if constexpr (std::is_same_v<Channel, float>) {
    out[Order::a] = static_cast<float>(t);
    out[Order::r] = static_cast<float>(r / t);
    out[Order::g] = static_cast<float>(g / t);
    out[Order::b] = static_cast<float>(b / t);
  } else {
    constexpr double kWhite = std::is_same_v<Channel, uint8_t> ? 255.0 : 65535.0;
    out[Order::a] = Quantise<Channel>(t, kWhite);
    out[Order::r] = Quantise<Channel>(r / t, kWhite);
    out[Order::g] = Quantise<Channel>(g / t, kWhite);
    out[Order::b] = Quantise<Channel>(b / t, kWhite);
  }
}

}  // namespace detail

// The blend path: output pixel x filters the taps (left[x], top), (right[x], top),
// (left[x], below), (right[x], below) of source rows `top` and `below` (null: no row), in
// that order, each counted by its weight times its alpha; a tap of weight 0 or with no
// pixel adds nothing. See Blend in fill.h for why the filter weights by alpha.
template <typename Channel, typename Order>
inline void BlendRowExactly(const Filter<Channel>& f, const Channel* top, const Channel* below,
                            const int32_t* left, const int32_t* right, int32_t n, Channel* out) {
  using detail::Colour;
  using detail::Weighted;
  const bool taps[4] = {f.w[0] > 0.0, f.w[1] > 0.0, f.w[2] > 0.0, f.w[3] > 0.0};
  // Where all four taps are there (most of a frame), the same sums without the tests.
  const bool all_taps =
      taps[0] && taps[1] && taps[2] && taps[3] && top != nullptr && below != nullptr;
  for (int32_t x = 0; x < n; ++x, out += 4) {
    const int32_t columns[2] = {left[x], right[x]};
    double t = 0.0, r = 0.0, g = 0.0, b = 0.0;
    const auto add = [&](int k, const Channel* p) {
      const double wa = Weighted(f, k, p[Order::a]);
      t += wa;
      r += wa * Colour(f, p[Order::r]);
      g += wa * Colour(f, p[Order::g]);
      b += wa * Colour(f, p[Order::b]);
    };
    if (all_taps && columns[0] >= 0 && columns[1] >= 0) {
      add(0, top + 4 * int64_t{columns[0]});
      add(1, top + 4 * int64_t{columns[1]});
      add(2, below + 4 * int64_t{columns[0]});
      add(3, below + 4 * int64_t{columns[1]});
    } else {
      for (int k = 0; k < 4; ++k) {
        const Channel* row = k < 2 ? top : below;
        const int32_t column = columns[k & 1];
        if (taps[k] && row != nullptr && column >= 0) add(k, row + 4 * int64_t{column});
      }
    }
    if (t <= 1e-9) {
      std::memset(out, 0, 4 * sizeof(Channel));
      continue;
    }
    detail::Store<Channel, Order>(t, r, g, b, out);
  }
}

#if defined(__SSE2__) && !defined(TIDEWARP_PORTABLE_FILL)
namespace detail {

// 8 bits in single precision, one pixel's four channels a vector. What the exact path
// rounds, floor(x) with x = 255 v + 0.5, is here x = (sum of w a c) / (sum of w a) + 0.5
// for a colour and (sum of w a) + 0.5 for alpha: the same value in real numbers. In
// single precision each weight is rounded once, each w a and each w a c once more, the
// sums of terms of one sign thrice and the quotient once: at most 12 roundings of 2^-24,
// under 8e-7 of the quotient, which is at most 255, and the + 0.5 one more of x, at most
// 256: x is off by less than 2.2e-4 (the exact path's own error, some 1e-13, aside).
// Where x lies further than 5e-4 from a whole number both give the same integer. Nearer
// (a blend half-way between two values, say), and where the sum of w a is small enough
// to meet the exact path's cut-off, the pixel goes the exact way.
constexpr float kMargin = 5e-4f;
constexpr float kSmallestSum = 1e-5f;  // the exact path's cut-off is 255e-9

inline __m128 Lanes(const uint8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero));
}

// False, writing nothing, where the exact path must decide.
template <typename Order>
inline bool QuickPixel(const __m128 w[4], const uint8_t* const p[4], uint8_t* out) {
  constexpr int kA = Order::a;
  __m128 sum = _mm_setzero_ps(), weight = _mm_setzero_ps();
  for (int k = 0; k < 4; ++k) {
    const __m128 v = Lanes(p[k]);
    const __m128 wa = _mm_mul_ps(w[k], _mm_shuffle_ps(v, v, _MM_SHUFFLE(kA, kA, kA, kA)));
    weight = _mm_add_ps(weight, wa);
    sum = _mm_add_ps(sum, _mm_mul_ps(wa, v));
  }
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 alpha_lane = _mm_castsi128_ps(
      _mm_set_epi32(kA == 3 ? -1 : 0, kA == 2 ? -1 : 0, kA == 1 ? -1 : 0, kA == 0 ? -1 : 0));
  const __m128 colour = _mm_add_ps(_mm_div_ps(sum, weight), half);
  const __m128 x = _mm_or_ps(_mm_andnot_ps(alpha_lane, colour),
                             _mm_and_ps(alpha_lane, _mm_add_ps(weight, half)));
  const __m128i whole = _mm_cvttps_epi32(x);
  const __m128 frac = _mm_sub_ps(x, _mm_cvtepi32_ps(whole));
  // Written so that a NaN fails every test.
  const __m128 clear = _mm_and_ps(_mm_cmpge_ps(frac, _mm_set1_ps(kMargin)),
                                  _mm_cmple_ps(frac, _mm_set1_ps(1.0f - kMargin)));
  const __m128 enough = _mm_cmpge_ps(weight, _mm_set1_ps(kSmallestSum));
  if (_mm_movemask_ps(_mm_and_ps(clear, enough)) != 0xf) return false;
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
  const int32_t v = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &v, sizeof v);
  return true;
}

// Four neighbouring pixels at once, by channel (one lane a pixel), where their taps are
// four neighbouring source pixels (left[x + i] = left[x] + i, right likewise): the same
// arithmetic and the same test as QuickPixel, lane by lane. Writes all four and returns
// the lanes (bit i for pixel i) that the exact path must write again.
template <typename Order>
inline int QuickFour(const __m128 w[4], const uint8_t* const p[4], uint8_t* out) {
  const __m128i low_byte = _mm_set1_epi32(0xff);
  const auto channel = [&](__m128i v, int c) {
    return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(v, 8 * c), low_byte));
  };
  __m128 weight = _mm_setzero_ps(), sum[3] = {weight, weight, weight};
  constexpr int kColour[3] = {Order::r, Order::g, Order::b};
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[k]));
    const __m128 wa = _mm_mul_ps(w[k], channel(v, Order::a));
    weight = _mm_add_ps(weight, wa);
    for (int c = 0; c < 3; ++c) sum[c] = _mm_add_ps(sum[c], _mm_mul_ps(wa, channel(v, kColour[c])));
  }
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 x[4];
  x[Order::a] = _mm_add_ps(weight, half);
  for (int c = 0; c < 3; ++c) x[kColour[c]] = _mm_add_ps(_mm_div_ps(sum[c], weight), half);
  __m128 clear = _mm_cmpge_ps(weight, _mm_set1_ps(kSmallestSum));
  __m128i packed = _mm_setzero_si128();
  for (int c = 0; c < 4; ++c) {
    const __m128i whole = _mm_cvttps_epi32(x[c]);
    const __m128 frac = _mm_sub_ps(x[c], _mm_cvtepi32_ps(whole));
    clear = _mm_and_ps(clear, _mm_and_ps(_mm_cmpge_ps(frac, _mm_set1_ps(kMargin)),
                                         _mm_cmple_ps(frac, _mm_set1_ps(1.0f - kMargin))));
    // Each value is 0 to 255 where the test passes.
    packed = _mm_or_si128(packed, _mm_slli_epi32(_mm_and_si128(whole, low_byte), 8 * c));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return ~_mm_movemask_ps(clear) & 0xf;
}

// Channel c of eight 8-bit pixels as floats: byte c of each 32-bit lane, by one shuffle.
[[gnu::target("avx2")]] inline __m256 ChannelOfEight(__m256i v, int c) {
  const __m256i pick =
      _mm256_setr_epi8(c, -1, -1, -1, 4 + c, -1, -1, -1, 8 + c, -1, -1, -1, 12 + c, -1, -1, -1,  //
                       c, -1, -1, -1, 4 + c, -1, -1, -1, 8 + c, -1, -1, -1, 12 + c, -1, -1, -1);
  return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(v, pick));
}

// The same eight pixels at once, on processors with AVX2 (chosen when a row is rendered):
// QuickFour's sums, with the three quotients made from one reciprocal of the summed alpha.
// That adds one rounding to the quotient's 12: 13 of 2^-24, so a quotient q of at most 255
// is off by less than 2e-4. Here the value tested is q itself, not q + 0.5: the integer n
// nearest to it (rounded explicitly, whatever the processor's rounding mode) is the exact
// path's floor(q + 0.5) where |q - n|, which single precision gives exactly, is under
// 0.5 - 5e-4. One test of the largest |q - n| of a pixel's four channels decides it. A lane
// that fails may hold any value, in its own 32 bits only: it is written again. Returns the
// lanes (bit i for pixel i) that the exact path must write.
//
// Not FMA: with it the compiler may fuse the exact path's products and sums where this
// code is inlined, and their bits would no longer be FillFunc's.
template <typename Order>
[[gnu::target("avx2")]] inline uint32_t QuickEight(const float w[4], const uint8_t* const p[4],
                                                   uint8_t* out) {
  __m256 weight = _mm256_setzero_ps(), sum[3] = {weight, weight, weight};
  constexpr int kColour[3] = {Order::r, Order::g, Order::b};
  for (int k = 0; k < 4; ++k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[k]));
    const __m256 wa = _mm256_mul_ps(_mm256_set1_ps(w[k]), ChannelOfEight(v, Order::a));
    weight = _mm256_add_ps(weight, wa);
    for (int c = 0; c < 3; ++c) {
      sum[c] = _mm256_add_ps(sum[c], _mm256_mul_ps(wa, ChannelOfEight(v, kColour[c])));
    }
  }
  const __m256 inverse = _mm256_div_ps(_mm256_set1_ps(1.0f), weight);
  __m256 q[4];
  q[Order::a] = weight;
  for (int c = 0; c < 3; ++c) q[kColour[c]] = _mm256_mul_ps(sum[c], inverse);
  // Where the summed alpha passes its test no quotient is a NaN; where it fails, the lane
  // fails whatever max makes of one.
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256i whole[4];
  __m256 furthest = _mm256_setzero_ps();
  for (int c = 0; c < 4; ++c) {
    const __m256 nearest = _mm256_round_ps(q[c], _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    furthest = _mm256_max_ps(furthest, _mm256_and_ps(_mm256_sub_ps(q[c], nearest), magnitude));
    whole[c] = _mm256_cvttps_epi32(nearest);
  }
  // Channel c of pixels 0 to 3 (4 to 7 in the upper half) in bytes 4c to 4c + 3, then each
  // pixel's four side by side. Lanes that pass hold 0 to 255; others saturate, in their own
  // bytes.
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(whole[0], whole[1]),
                                            _mm256_packs_epi32(whole[2], whole[3]));
  const __m256i by_pixel =
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,  //
                       0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256 enough = _mm256_cmp_ps(weight, _mm256_set1_ps(kSmallestSum), _CMP_GE_OQ);
  const __m256 clear =
      _mm256_and_ps(enough, _mm256_cmp_ps(furthest, _mm256_set1_ps(0.5f - kMargin), _CMP_LT_OQ));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(bytes, by_pixel));
  return ~static_cast<uint32_t>(_mm256_movemask_ps(clear)) & 0xffu;
}

}  // namespace detail
#endif

#if defined(__SSE2__) && !defined(TIDEWARP_PORTABLE_FILL)
namespace detail {

// The 8-bit blend of a row: groups of `kGroup` neighbouring pixels (8 with AVX2, else 4)
// in single precision where their taps are neighbours too, a pixel at a time otherwise,
// and the exact path wherever single precision cannot decide. `use_right` and
// `use_below`: whether a tap of weight above 0 reads the right column and the row below;
// a tap of weight 0 adds nothing in either path, and reads its neighbour's pixel here,
// which may be all there is.
// BlendRowExactly's sums for a pixel whose taps p[0] to p[3] are all there. A tap of
// weight 0, which that path skips, adds +0.0 to sums that are +0.0 or above, which leaves
// them as they are: here it is added, from whichever pixel p names.
template <typename Order>
inline void ExactPixel(const Filter<uint8_t>& f, const uint8_t* const p[4], uint8_t* out) {
  double t = 0.0, r = 0.0, g = 0.0, b = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double wa = f.weighted[k][p[k][Order::a]];
    t += wa;
    r += wa * f.colour[p[k][Order::r]];
    g += wa * f.colour[p[k][Order::g]];
    b += wa * f.colour[p[k][Order::b]];
  }
  if (t <= 1e-9) {
    std::memset(out, 0, 4);
    return;
  }
  Store<uint8_t, Order>(t, r, g, b, out);
}

template <typename Order>
inline void QuickRow(const Filter<uint8_t>& f, const uint8_t* top, const uint8_t* below,
                     const int32_t* left, const int32_t* right, int32_t n, uint8_t* out) {
  constexpr int32_t kGroup = 4;
  const float wf[4] = {static_cast<float>(f.w[0]), static_cast<float>(f.w[1]),
                       static_cast<float>(f.w[2]), static_cast<float>(f.w[3])};
  const __m128 w[4] = {_mm_set1_ps(wf[0]), _mm_set1_ps(wf[1]), _mm_set1_ps(wf[2]),
                       _mm_set1_ps(wf[3])};
  const bool use_right = f.w[1] > 0.0 || f.w[3] > 0.0;
  const bool use_below = f.w[2] > 0.0 || f.w[3] > 0.0;
  const uint8_t* const lower = use_below ? below : top;
  for (int32_t x = 0; x < n;) {
    if (x + kGroup <= n) {
      const int32_t c0 = left[x];
      const int32_t c1 = use_right ? right[x] : c0;
      // Each step of a mapped column adds at most 1, so a difference of kGroup - 1 over
      // as many steps is that many neighbours.
      if (c0 >= 0 && c1 >= 0 && left[x + kGroup - 1] == c0 + kGroup - 1 &&
          (!use_right || right[x + kGroup - 1] == c1 + kGroup - 1)) {
        const uint8_t* const p[4] = {top + 4 * int64_t{c0}, top + 4 * int64_t{c1},
                                     lower + 4 * int64_t{c0}, lower + 4 * int64_t{c1}};
        int again = QuickFour<Order>(w, p, out + 4 * int64_t{x});
        for (; again != 0; again &= again - 1) {
          const int i = __builtin_ctz(static_cast<unsigned>(again));
          const uint8_t* const q[4] = {p[0] + 4 * i, p[1] + 4 * i, p[2] + 4 * i, p[3] + 4 * i};
          ExactPixel<Order>(f, q, out + 4 * (int64_t{x} + i));
        }
        x += kGroup;
        continue;
      }
    }
    for (const int32_t end = std::min(n, x + kGroup); x < end; ++x) {
      const int32_t c0 = left[x];
      const int32_t c1 = use_right ? right[x] : c0;
      uint8_t* o = out + 4 * int64_t{x};
      if (c0 >= 0 && c1 >= 0) {
        const uint8_t* const p[4] = {top + 4 * int64_t{c0}, top + 4 * int64_t{c1},
                                     lower + 4 * int64_t{c0}, lower + 4 * int64_t{c1}};
        if (!QuickPixel<Order>(w, p, o)) ExactPixel<Order>(f, p, o);
        continue;
      }
      BlendRowExactly<uint8_t, Order>(f, top, below, left + x, right + x, 1, o);
    }
  }
}

// The groups of eight whose lanes single precision could not decide, kept while a stretch
// of the row is blended and written the exact way after it, in one pass with no branch a
// group: deciding them in place cost a mispredicted branch or more in every fifth group of
// a frame whose weights put many blends on a rounding boundary.
struct Undecided {
  int32_t x, left, right;  // the group's first output column and its taps' source columns
  uint32_t lanes;
};
constexpr int kUndecidedGroups = 64;

// ExactPixel with AVX2, its four channels as four doubles: lane by lane the same operations
// in the same order, colour[255], which is 1, standing for alpha's colour (t gains w a x 1,
// which is w a). The clamps are min and max, which give what Quantise's comparisons give, a
// NaN included, where Quantise's branches would be mispredicted about as often as taken.
template <typename Order>
[[gnu::target("avx2")]] inline void ExactPixelWide(const Filter<uint8_t>& f,
                                                   const uint8_t* const p[4], uint8_t* out) {
  constexpr int kA = Order::a;
  constexpr int kAlphaLanes = kA * 0x55;  // lane kA in all four places
  constexpr int kAlphaBit = 1 << kA;
  __m256d sums = _mm256_setzero_pd();
  for (int k = 0; k < 4; ++k) {
    const auto lane = [&](int c) { return c == kA ? 1.0 : f.colour[p[k][c]]; };
    const __m256d colour = _mm256_set_pd(lane(3), lane(2), lane(1), lane(0));
    const __m256d wa = _mm256_broadcast_sd(&f.weighted[k][p[k][kA]]);
    sums = _mm256_add_pd(sums, _mm256_mul_pd(wa, colour));
  }
  const __m256d t = _mm256_permute4x64_pd(sums, kAlphaLanes);
  if (_mm256_cvtsd_f64(t) <= 1e-9) {
    std::memset(out, 0, 4);
    return;
  }
  __m256d v = _mm256_blend_pd(_mm256_div_pd(sums, t), t, kAlphaBit);
  v = _mm256_min_pd(_mm256_max_pd(_mm256_setzero_pd(), v), _mm256_set1_pd(1.0));
  v = _mm256_add_pd(_mm256_mul_pd(v, _mm256_set1_pd(255.0)), _mm256_set1_pd(0.5));
  const __m128i whole = _mm256_cvttpd_epi32(v);  // 0 to 255
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
  const int32_t packed = _mm_cvtsi128_si32(bytes);
  std::memcpy(out, &packed, sizeof packed);
}

template <typename Order>
[[gnu::target("avx2")]] inline void DecideExactly(const Filter<uint8_t>& f, const uint8_t* top,
                                                  const uint8_t* lower, Undecided* undecided,
                                                  int count, uint8_t* out) {
  undecided[count].lanes = 0;  // read, never used, when the walk steps past the last group
  int e = 0;
  uint32_t lanes = undecided[0].lanes;
  while (e < count) {
    const Undecided& u = undecided[e];
    const int i = __builtin_ctz(lanes);
    const uint8_t* const p[4] = {top + 4 * (int64_t{u.left} + i), top + 4 * (int64_t{u.right} + i),
                                 lower + 4 * (int64_t{u.left} + i),
                                 lower + 4 * (int64_t{u.right} + i)};
    ExactPixelWide<Order>(f, p, out + 4 * (int64_t{u.x} + i));
    const uint32_t next = undecided[e + 1].lanes;
    const uint32_t rest = lanes & (lanes - 1);
    e += rest == 0 ? 1 : 0;
    lanes = rest != 0 ? rest : next;
  }
}

// QuickRow's blend, eight pixels a group, on processors with AVX2.
template <typename Order>
[[gnu::target("avx2")]] inline void QuickRowWide(const Filter<uint8_t>& f, const uint8_t* top,
                                                 const uint8_t* below, const int32_t* left,
                                                 const int32_t* right, int32_t n, uint8_t* out) {
  constexpr int32_t kGroup = 8;
  const float wf[4] = {static_cast<float>(f.w[0]), static_cast<float>(f.w[1]),
                       static_cast<float>(f.w[2]), static_cast<float>(f.w[3])};
  const __m128 w[4] = {_mm_set1_ps(wf[0]), _mm_set1_ps(wf[1]), _mm_set1_ps(wf[2]),
                       _mm_set1_ps(wf[3])};
  const bool use_right = f.w[1] > 0.0 || f.w[3] > 0.0;
  const bool use_below = f.w[2] > 0.0 || f.w[3] > 0.0;
  const uint8_t* const lower = use_below ? below : top;
  Undecided undecided[kUndecidedGroups + 1];
  int count = 0;
  for (int32_t x = 0; x < n;) {
    if (x + kGroup <= n) {
      const int32_t c0 = left[x];
      const int32_t c1 = use_right ? right[x] : c0;
      // Each step of a mapped column adds at most 1, so a difference of kGroup - 1 over
      // as many steps is that many neighbours.
      if (c0 >= 0 && c1 >= 0 && left[x + kGroup - 1] == c0 + kGroup - 1 &&
          (!use_right || right[x + kGroup - 1] == c1 + kGroup - 1)) {
        const uint8_t* const p[4] = {top + 4 * int64_t{c0}, top + 4 * int64_t{c1},
                                     lower + 4 * int64_t{c0}, lower + 4 * int64_t{c1}};
        const uint32_t lanes = QuickEight<Order>(wf, p, out + 4 * int64_t{x});
        undecided[count] = Undecided{x, c0, c1, lanes};
        count += lanes != 0 ? 1 : 0;
        if (count == kUndecidedGroups) {
          DecideExactly<Order>(f, top, lower, undecided, count, out);
          count = 0;
        }
        x += kGroup;
        continue;
      }
    }
    for (const int32_t end = std::min(n, x + kGroup); x < end; ++x) {
      const int32_t c0 = left[x];
      const int32_t c1 = use_right ? right[x] : c0;
      uint8_t* o = out + 4 * int64_t{x};
      if (c0 >= 0 && c1 >= 0) {
        const uint8_t* const p[4] = {top + 4 * int64_t{c0}, top + 4 * int64_t{c1},
                                     lower + 4 * int64_t{c0}, lower + 4 * int64_t{c1}};
        if (!QuickPixel<Order>(w, p, o)) ExactPixel<Order>(f, p, o);
        continue;
      }
      BlendRowExactly<uint8_t, Order>(f, top, below, left + x, right + x, 1, o);
    }
  }
  DecideExactly<Order>(f, top, lower, undecided, count, out);
}

// Float pixels on processors with AVX2: a pixel's four channels as four doubles, lane by
// lane the exact path's operations in its order (t gains w a x 1, which is w a).
template <typename Order>
[[gnu::target("avx2")]] inline void BlendRowFloatWide(const Filter<float>& f, const float* top,
                                                      const float* below, const int32_t* left,
                                                      const int32_t* right, int32_t n, float* out) {
  constexpr int kA = Order::a;
  constexpr int kAlphaLanes = kA * 0x55;  // lane kA in all four places
  const bool taps[4] = {f.w[0] > 0.0, f.w[1] > 0.0, f.w[2] > 0.0, f.w[3] > 0.0};
  const __m256d one_at_alpha = _mm256_set_pd(kA == 3 ? 1.0 : 0.0, kA == 2 ? 1.0 : 0.0,
                                             kA == 1 ? 1.0 : 0.0, kA == 0 ? 1.0 : 0.0);
  constexpr int kAlphaBit = 1 << kA;
  for (int32_t x = 0; x < n; ++x, out += 4) {
    const int32_t columns[2] = {left[x], right[x]};
    __m256d sums = _mm256_setzero_pd();
    for (int k = 0; k < 4; ++k) {
      const float* row = k < 2 ? top : below;
      const int32_t column = columns[k & 1];
      if (!taps[k] || row == nullptr || column < 0) continue;
      const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(row + 4 * int64_t{column}));
      const __m256d wa =
          _mm256_mul_pd(_mm256_set1_pd(f.w[k]), _mm256_permute4x64_pd(v, kAlphaLanes));
      sums = _mm256_add_pd(sums, _mm256_mul_pd(wa, _mm256_blend_pd(v, one_at_alpha, kAlphaBit)));
    }
    const __m256d t = _mm256_permute4x64_pd(sums, kAlphaLanes);
    if (_mm256_cvtsd_f64(t) <= 1e-9) {
      std::memset(out, 0, 4 * sizeof(float));
      continue;
    }
    const __m256d q = _mm256_blend_pd(_mm256_div_pd(sums, t), t, kAlphaBit);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(q));
  }
}

}  // namespace detail
#endif

// Whether the rows may take their AVX2 kernels where the processor has AVX2. A test build
// leaves them out, so that the SSE2 kernels, which processors without AVX2 run, are tested on
// machines that have it.
#if defined(TIDEWARP_ROWS_WITHOUT_AVX2)
constexpr bool kAvx2Kernels = false;
#else
constexpr bool kAvx2Kernels = true;
#endif

template <typename Channel, typename Order>
inline void BlendRow(const Filter<Channel>& f, const Channel* top, const Channel* below,
                     const int32_t* left, const int32_t* right, int32_t n, Channel* out) {
#if defined(__SSE2__) && !defined(TIDEWARP_PORTABLE_FILL)
  if constexpr (std::is_same_v<Channel, uint8_t>) {
    const bool use_below = f.w[2] > 0.0 || f.w[3] > 0.0;
    if (top != nullptr && (!use_below || below != nullptr)) {
      if (kAvx2Kernels && __builtin_cpu_supports("avx2")) {
        detail::QuickRowWide<Order>(f, top, below, left, right, n, out);
      } else {
        detail::QuickRow<Order>(f, top, below, left, right, n, out);
      }
      return;
    }
  }
  if constexpr (std::is_same_v<Channel, float>) {
    if (kAvx2Kernels && __builtin_cpu_supports("avx2")) {
      detail::BlendRowFloatWide<Order>(f, top, below, left, right, n, out);
      return;
    }
  }
#endif
  BlendRowExactly<Channel, Order>(f, top, below, left, right, n, out);
}

}  // namespace rows
