// The per-pixel callback of the offset: one template over the host's three pixel types,
// handed to the host's iterate suites with the render's OffsetInfo as refcon.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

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

template <typename Channel>
inline Channel ToChannel(double v, double max) {
  return static_cast<Channel>(std::floor((v < 1.0 ? v : 1.0) * max + 0.5));
}

}  // namespace fill_detail

template <typename Pixel>
PF_Err FillFunc(void* refcon, int32_t x, int32_t y, Pixel* /*in*/, Pixel* out) {
  using Traits = PixelTraits<Pixel>;
  using Channel = typename Traits::Channel;
  using fill_detail::SourcePixel;
  using fill_detail::WrapAdd;

  if (refcon == nullptr) return PF_Err_NONE;
  const OffsetInfo& info = *static_cast<const OffsetInfo*>(refcon);

  const int32_t X = WrapAdd(WrapAdd(x, info.out_left), info.shift_x);
  const int32_t Y = WrapAdd(WrapAdd(y, info.out_top), info.shift_y);

  if (info.whole_shift) {
    const Pixel* p = SourcePixel<Pixel>(info, X, Y);
    if (p != nullptr) {
      std::memcpy(out, p, sizeof(Pixel));  // bit for bit, colour under zero alpha included
    } else {
      std::memset(out, 0, sizeof(Pixel));
    }
    return PF_Err_NONE;
  }

  // Alpha-weighted bilinear filter: each tap's colour counts by weight times alpha, so a
  // nearly transparent pixel lends almost no colour. Half-way between an opaque red pixel
  // and a transparent pixel that happens to store green, a plain average would give a
  // half-transparent olive; weighting by alpha gives a half-transparent red, and the
  // totals are divided by the summed alpha T rather than by the weights.
  const double fx = info.frac_x;
  const double fy = info.frac_y;
  const int32_t X1 = WrapAdd(X, 1);
  const int32_t Y1 = WrapAdd(Y, 1);
  const struct {
    int32_t i, j;
    double w;
  } taps[4] = {
      {X, Y, (1.0 - fx) * (1.0 - fy)},
      {X1, Y, fx * (1.0 - fy)},
      {X, Y1, (1.0 - fx) * fy},
      {X1, Y1, fx * fy},
  };

  double T = 0.0, R = 0.0, G = 0.0, B = 0.0;
  for (const auto& tap : taps) {
    if (tap.w <= 0.0) continue;  // not even looked up
    const Pixel* p = SourcePixel<Pixel>(info, tap.i, tap.j);
    if (p == nullptr) continue;  // unavailable: fully transparent
    const double wa = Traits::WeightedAlpha(tap.w, p->alpha);
    T += wa;
    R += wa * Traits::Colour(p->red);
    G += wa * Traits::Colour(p->green);
    B += wa * Traits::Colour(p->blue);
  }

  if (T <= 1e-9) {
    std::memset(out, 0, sizeof(Pixel));
    return PF_Err_NONE;
  }
  const double qr = R / T;
  const double qg = G / T;
  const double qb = B / T;
  if constexpr (Traits::kClamped) {
    using fill_detail::ToChannel;
    out->alpha = ToChannel<Channel>(T, Traits::kMax);
    out->red = qr < 0.0 ? Channel{0} : ToChannel<Channel>(qr, Traits::kMax);
    out->green = qg < 0.0 ? Channel{0} : ToChannel<Channel>(qg, Traits::kMax);
    out->blue = qb < 0.0 ? Channel{0} : ToChannel<Channel>(qb, Traits::kMax);
  } else {
    out->alpha = static_cast<float>(T);
    out->red = static_cast<float>(qr);
    out->green = static_cast<float>(qg);
    out->blue = static_cast<float>(qb);
  }
  return PF_Err_NONE;
}
