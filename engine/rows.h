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

#include <cstdint>
#include <cstring>
#include <type_traits>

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
inline void BlendRow(const Filter<Channel>& f, const Channel* top, const Channel* below,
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

}  // namespace rows
