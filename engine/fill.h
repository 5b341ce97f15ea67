// The per-pixel callback of the offset: one template over the host's three pixel types,
// handed to the host's iterate suites with the render's OffsetInfo as refcon.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The filter's totals have two implementations of the same arithmetic (below): SSE2 where
// the target has it, portable scalar code elsewhere. TIDEWARP_PORTABLE_FILL selects the
// portable one on any target, so that it is built and tested on this one too.
#if defined(__SSE2__) && !defined(TIDEWARP_PORTABLE_FILL)
#define TIDEWARP_FILL_SSE2 1
#include <emmintrin.h>
#endif

#include "ae_effect.h"
#include "offset_info.h"
#include "tiling.h"

// Where the three depths differ: how a channel becomes a normalised value and back.
template <typename Pixel>
struct PixelTraits;

template <>
struct PixelTraits<PF_Pixel> {
  using Channel = uint8_t;
  static constexpr bool kClamped = true;
  static constexpr double kMax = 255.0;
  static double Colour(Channel c) { return c / 255.0; }
  static double WeightedAlpha(double w, Channel a) { return (w * a) / 255.0; }
};

template <>
struct PixelTraits<PF_Pixel16> {
  using Channel = uint16_t;
  static constexpr bool kClamped = true;
  static constexpr double kMax = 32768.0;          // the host's 16-bit white, not 65535
  static constexpr double kScale = 1.0 / 32768.0;  // 2^-15, exact
  static double Colour(Channel c) { return c * kScale; }
  static double WeightedAlpha(double w, Channel a) { return (w * a) * kScale; }
};

// A 16-bit pixel whose white is 65535, as OpenFX hosts store 16-bit images, where the
// host's PF_Pixel16 has its white at 32768. The same channels in the same order.
struct PixelWide16 {
  uint16_t alpha, red, green, blue;
};

template <>
struct PixelTraits<PixelWide16> {
  using Channel = uint16_t;
  static constexpr bool kClamped = true;
  static constexpr double kMax = 65535.0;
  static double Colour(Channel c) { return c / 65535.0; }
  static double WeightedAlpha(double w, Channel a) { return (w * a) / 65535.0; }
};

template <>
struct PixelTraits<PF_PixelFloat> {
  using Channel = float;
  static constexpr bool kClamped = false;  // float values pass through unbounded
  static double Colour(Channel c) { return c; }
  static double WeightedAlpha(double w, Channel a) { return w * a; }
};

namespace fill_detail {

// Two's-complement addition: the same as int32 addition wherever that does not
// overflow, and defined where it would.
inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The source pixel that layer position (i, j) reads after edge mapping, or null when
// there is none. The window test comes before any access to src.
template <typename Pixel>
inline const Pixel* SourcePixel(const OffsetInfo& info, int32_t i, int32_t j) {
  const int32_t mi = TileCoord(i, info.layer_width, info.tiling);
  if (mi < 0) return nullptr;
  const int32_t mj = TileCoord(j, info.layer_height, info.tiling);
  if (mj < 0) return nullptr;
  const int64_t si = int64_t{mi} - info.src_left;
  const int64_t sj = int64_t{mj} - info.src_top;
  if (si < 0 || si >= info.src_width || sj < 0 || sj >= info.src_height) return nullptr;
  const char* data = static_cast<const char*>(info.src->data);
  if (data == nullptr) return nullptr;
  return reinterpret_cast<const Pixel*>(data + sj * info.src->rowbytes +
                                        si * static_cast<int64_t>(sizeof(Pixel)));
}

// SourcePixel split by axis, for the bilinear path, whose four taps share two columns and
// two rows: each is mapped once. A tap exists exactly when both its column and its row do,
// so the pair gives the same pixel as SourcePixel.
//
// The byte offset of layer column i within a source row, or -1 when there is none.
template <typename Pixel>
inline int64_t SourceColumn(const OffsetInfo& info, int32_t i) {
  const int32_t mi = TileCoord(i, info.layer_width, info.tiling);
  if (mi < 0) return -1;
  const int64_t si = int64_t{mi} - info.src_left;
  if (si < 0 || si >= info.src_width) return -1;
  return si * static_cast<int64_t>(sizeof(Pixel));
}

// The first byte of the source row that layer row j reads, or null when there is none.
inline const char* SourceRow(const OffsetInfo& info, int32_t j) {
  const int32_t mj = TileCoord(j, info.layer_height, info.tiling);
  if (mj < 0) return nullptr;
  const int64_t sj = int64_t{mj} - info.src_top;
  if (sj < 0 || sj >= info.src_height) return nullptr;
  const char* data = static_cast<const char*>(info.src->data);
  if (data == nullptr) return nullptr;
  return data + sj * info.src->rowbytes;
}

template <typename Pixel>
inline const Pixel* Tap(const char* row, int64_t column) {
  return row != nullptr && column >= 0 ? reinterpret_cast<const Pixel*>(row + column) : nullptr;
}

// The totals of the alpha-weighted filter, T, R, G and B, and the pixel they make. Two
// implementations of the same arithmetic: SSE2 keeps the totals as the pairs (T, R) and
// (G, B) and does the divisions two at a time; the portable one is plain scalar code.
// Each lane of a packed operation is the IEEE operation the scalar code does on that
// value, in the same order, so both give the same bits. A skipped or unavailable tap adds
// nothing; the totals start at +0.0, as the scalar code's do.
#if defined(TIDEWARP_FILL_SSE2)

// The four channels of a pixel as doubles, (alpha, red) and (green, blue).
inline void Channels(const PF_Pixel* p, __m128d& ar, __m128d& gb) {
  int32_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  ar = _mm_cvtepi32_pd(c);
  gb = _mm_cvtepi32_pd(_mm_shuffle_epi32(c, _MM_SHUFFLE(3, 2, 3, 2)));
}
inline void Channels(const PF_Pixel16* p, __m128d& ar, __m128d& gb) {
  const __m128i c =
      _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
  ar = _mm_cvtepi32_pd(c);
  gb = _mm_cvtepi32_pd(_mm_shuffle_epi32(c, _MM_SHUFFLE(3, 2, 3, 2)));
}
inline void Channels(const PixelWide16* p, __m128d& ar, __m128d& gb) {
  Channels(reinterpret_cast<const PF_Pixel16*>(p), ar, gb);  // the same layout
}
inline void Channels(const PF_PixelFloat* p, __m128d& ar, __m128d& gb) {
  const __m128 c = _mm_loadu_ps(&p->alpha);
  ar = _mm_cvtps_pd(c);
  gb = _mm_cvtps_pd(_mm_movehl_ps(c, c));
}

// From (w x alpha, red) and (green, blue) to (weighted alpha, r) and (g, b).
inline void Normalise(const PF_Pixel*, __m128d& ar, __m128d& gb) {
  const __m128d max = _mm_set1_pd(255.0);
  ar = _mm_div_pd(ar, max);
  gb = _mm_div_pd(gb, max);
}
inline void Normalise(const PF_Pixel16*, __m128d& ar, __m128d& gb) {
  const __m128d scale = _mm_set1_pd(PixelTraits<PF_Pixel16>::kScale);
  ar = _mm_mul_pd(ar, scale);
  gb = _mm_mul_pd(gb, scale);
}
inline void Normalise(const PixelWide16*, __m128d& ar, __m128d& gb) {
  const __m128d max = _mm_set1_pd(65535.0);
  ar = _mm_div_pd(ar, max);
  gb = _mm_div_pd(gb, max);
}
inline void Normalise(const PF_PixelFloat*, __m128d&, __m128d&) {}

template <typename Pixel>
struct Totals {
  __m128d tr = _mm_setzero_pd();  // (T, R)
  __m128d gb = _mm_setzero_pd();  // (G, B)

  void Add(double w, const Pixel* p) {
    __m128d ar, gb_in;
    Channels(p, ar, gb_in);
    ar = _mm_mul_sd(ar, _mm_set_sd(w));  // w x alpha; red passes as it is
    Normalise(p, ar, gb_in);
    const __m128d wa = _mm_unpacklo_pd(ar, ar);
    // (wa x 1, wa x r): the first is wa itself, whatever its value.
    tr = _mm_add_pd(tr, _mm_mul_pd(wa, _mm_move_sd(ar, _mm_set_sd(1.0))));
    gb = _mm_add_pd(gb, _mm_mul_pd(wa, gb_in));
  }

  double T() const { return _mm_cvtsd_f64(tr); }

  // T is above 1e-9. The pairs become (T, R / T) and (G / T, B / T).
  void Write(Pixel* out) const {
    const __m128d t = _mm_set1_pd(T());
    const __m128d aq = _mm_move_sd(_mm_div_pd(tr, t), t);
    const __m128d q = _mm_div_pd(gb, t);
    Store(aq, q, out);
  }

  // Clamped depths: 0 if v < 0, else the integer part of min(1, v) x M + 0.5. max(0, v)
  // keeps v when v is not below 0 (a NaN included), min(v, 1) gives 1 for a NaN; the sum
  // is never below 0.5, so truncation is the integer part. The alpha lane, T, is positive.
  static __m128i Quantise(__m128d v, double max) {
    v = _mm_min_pd(_mm_max_pd(_mm_setzero_pd(), v), _mm_set1_pd(1.0));
    return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(max)), _mm_set1_pd(0.5)));
  }
  static __m128i Quantise4(__m128d aq, __m128d q, double max) {
    return _mm_unpacklo_epi64(Quantise(aq, max), Quantise(q, max));
  }
  static void Store(__m128d aq, __m128d q, PF_Pixel* out) {
    const __m128i c = Quantise4(aq, q, PixelTraits<PF_Pixel>::kMax);  // each 0 to 255
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(c, c), _mm_setzero_si128());
    const int32_t v = _mm_cvtsi128_si32(bytes);
    std::memcpy(out, &v, sizeof v);
  }
  // Four channels of 0 to 65535 (or less) as 16-bit values: moved down by 32768 to fit
  // the signed pack, and back by flipping each 16-bit result's top bit.
  static void StoreUnsigned16(__m128i c, void* out) {
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(c, _mm_set1_epi32(0x8000)), c);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(packed, _mm_set1_epi16(-0x8000)));
  }
  static void Store(__m128d aq, __m128d q, PF_Pixel16* out) {
    StoreUnsigned16(Quantise4(aq, q, PixelTraits<PF_Pixel16>::kMax), out);  // each 0 to 32768
  }
  static void Store(__m128d aq, __m128d q, PixelWide16* out) {
    StoreUnsigned16(Quantise4(aq, q, PixelTraits<PixelWide16>::kMax), out);  // each 0 to 65535
  }
  static void Store(__m128d aq, __m128d q, PF_PixelFloat* out) {
    // Each double rounded to the nearest float, as a conversion of each one alone.
    _mm_storeu_ps(&out->alpha, _mm_movelh_ps(_mm_cvtpd_ps(aq), _mm_cvtpd_ps(q)));
  }
};

#else  // portable

template <typename Channel>
inline Channel ToChannel(double v, double max) {
  return static_cast<Channel>(std::floor((v < 1.0 ? v : 1.0) * max + 0.5));
}

template <typename Pixel>
struct Totals {
  using Traits = PixelTraits<Pixel>;
  using Channel = typename Traits::Channel;
  double t = 0.0, r = 0.0, g = 0.0, b = 0.0;

  void Add(double w, const Pixel* p) {
    const double wa = Traits::WeightedAlpha(w, p->alpha);
    t += wa;
    r += wa * Traits::Colour(p->red);
    g += wa * Traits::Colour(p->green);
    b += wa * Traits::Colour(p->blue);
  }

  double T() const { return t; }

  void Write(Pixel* out) const {
    const double qr = r / t;
    const double qg = g / t;
    const double qb = b / t;
    if constexpr (Traits::kClamped) {
      out->alpha = ToChannel<Channel>(t, Traits::kMax);
      out->red = qr < 0.0 ? Channel{0} : ToChannel<Channel>(qr, Traits::kMax);
      out->green = qg < 0.0 ? Channel{0} : ToChannel<Channel>(qg, Traits::kMax);
      out->blue = qb < 0.0 ? Channel{0} : ToChannel<Channel>(qb, Traits::kMax);
    } else {
      out->alpha = static_cast<float>(t);
      out->red = static_cast<float>(qr);
      out->green = static_cast<float>(qg);
      out->blue = static_cast<float>(qb);
    }
  }
};

#endif

}  // namespace fill_detail

namespace fill_detail {

// Alpha-weighted bilinear filter: each tap's colour counts by weight times alpha, so a
// nearly transparent pixel lends almost no colour. Half-way between an opaque red pixel
// and a transparent pixel that happens to store green, a plain average would give a
// half-transparent olive; weighting by alpha gives a half-transparent red, and the
// totals are divided by the summed alpha T rather than by the weights.
//
// The taps are visited in the order (X, Y), (X + 1, Y), (X, Y + 1), (X + 1, Y + 1); a
// tap of weight 0 is not looked up, and its column or row is not even mapped. Kept out of
// line, so that the copy path does not pay for the registers this path needs.
template <typename Pixel>
[[gnu::noinline]] PF_Err Blend(const OffsetInfo& info, int32_t X, int32_t Y, Pixel* out) {
  const double fx = info.frac_x;
  const double fy = info.frac_y;
  const double w1 = (1.0 - fx) * (1.0 - fy);
  const double w2 = fx * (1.0 - fy);
  const double w3 = (1.0 - fx) * fy;
  const double w4 = fx * fy;

  const int64_t column0 = SourceColumn<Pixel>(info, X);
  const int64_t column1 = w2 > 0.0 || w4 > 0.0 ? SourceColumn<Pixel>(info, WrapAdd(X, 1)) : -1;
  const char* const row0 = SourceRow(info, Y);
  const char* const row1 = w3 > 0.0 || w4 > 0.0 ? SourceRow(info, WrapAdd(Y, 1)) : nullptr;

  Totals<Pixel> totals;
  if (w1 > 0.0) {
    if (const Pixel* p = Tap<Pixel>(row0, column0)) totals.Add(w1, p);
  }
  if (w2 > 0.0) {
    if (const Pixel* p = Tap<Pixel>(row0, column1)) totals.Add(w2, p);
  }
  if (w3 > 0.0) {
    if (const Pixel* p = Tap<Pixel>(row1, column0)) totals.Add(w3, p);
  }
  if (w4 > 0.0) {
    if (const Pixel* p = Tap<Pixel>(row1, column1)) totals.Add(w4, p);
  }

  if (totals.T() <= 1e-9) {
    std::memset(out, 0, sizeof(Pixel));
    return PF_Err_NONE;
  }
  totals.Write(out);
  return PF_Err_NONE;
}

}  // namespace fill_detail

template <typename Pixel>
PF_Err FillFunc(void* refcon, int32_t x, int32_t y, Pixel* /*in*/, Pixel* out) {
  using fill_detail::WrapAdd;

  if (refcon == nullptr) return PF_Err_NONE;
  const OffsetInfo& info = *static_cast<const OffsetInfo*>(refcon);

  const int32_t X = WrapAdd(WrapAdd(x, info.out_left), info.shift_x);
  const int32_t Y = WrapAdd(WrapAdd(y, info.out_top), info.shift_y);

  if (!info.whole_shift) return fill_detail::Blend(info, X, Y, out);

  const Pixel* p = fill_detail::SourcePixel<Pixel>(info, X, Y);
  if (p != nullptr) {
    std::memcpy(out, p, sizeof(Pixel));  // bit for bit, colour under zero alpha included
  } else {
    std::memset(out, 0, sizeof(Pixel));
  }
  return PF_Err_NONE;
}
