// The row kernels against FillFunc: every pixel of every row, bit for bit, at the three
// depths, in every edge mode (and an unknown one), for whole and part shifts near and far,
// a source window smaller than the layer and an output placed off the layer's origin; the
// float frames hold NaN, infinities, negative and above-white values.
#include "rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "fill.h"

namespace {

template <typename Pixel>
Pixel RandomPixel(std::mt19937& rng) {
  Pixel p;
  if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
    constexpr float kOdd[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              -0.5f,
                              2.5f,
                              0.0f,
                              1.0f};
    float* c = &p.alpha;
    for (int i = 0; i < 4; ++i) {
      const uint32_t pick = rng() % 40;
      c[i] = pick < 7 ? kOdd[pick] : static_cast<float>(rng() % 1000) / 999.0f;
    }
  } else {
    using Channel = decltype(p.alpha);
    const uint32_t white = std::numeric_limits<Channel>::max();
    auto* c = &p.alpha;
    for (int i = 0; i < 4; ++i) c[i] = static_cast<Channel>(rng() % (white + 1));
    if (rng() % 5 == 0) p.alpha = 0;
    if (rng() % 4 == 0) p.alpha = static_cast<Channel>(white);
  }
  return p;
}

// The same bits in every channel; a NaN equals any NaN, as which of two NaNs an addition
// passes on depends on the order the compiler puts the operands in, in FillFunc too.
template <typename Pixel>
bool SameChannels(const Pixel* a, const Pixel* b, int32_t n) {
  using Channel = decltype(Pixel{}.alpha);
  const auto* x = reinterpret_cast<const Channel*>(a);
  const auto* y = reinterpret_cast<const Channel*>(b);
  for (int32_t i = 0; i < 4 * n; ++i) {
    if constexpr (std::is_same_v<Channel, float>) {
      if (std::isnan(x[i]) && std::isnan(y[i])) continue;
    }
    if (std::memcmp(&x[i], &y[i], sizeof(Channel)) != 0) return false;
  }
  return true;
}

struct Case {
  int32_t shift_x, shift_y;
  double frac_x, frac_y;
};

template <typename Pixel>
void ExpectRowsAreFillFunc() {
  using Channel = decltype(Pixel{}.alpha);
  std::mt19937 rng(7);
  constexpr int32_t kLayerW = 29, kLayerH = 17;
  // The source: a window of the layer, its rows padded.
  constexpr int32_t kSrcW = 25, kSrcH = 15, kPad = 3;
  std::vector<Pixel> storage(static_cast<size_t>((kSrcW + kPad) * kSrcH));
  for (Pixel& p : storage) p = RandomPixel<Pixel>(rng);
  PF_LayerDef src{};
  src.data = storage.data();
  src.rowbytes = (kSrcW + kPad) * static_cast<int32_t>(sizeof(Pixel));
  src.width = kSrcW;
  src.height = kSrcH;

  const Case cases[] = {{0, 0, 0, 0},
                        {-3, 2, 0, 0},
                        {40, -70, 0, 0},
                        {-2, 0, 0.5, 0},
                        {0, 3, 0, 0.25},
                        {-8, 7, 0.92893, 0.07107},
                        {31, -45, 1.0 / 4096, 4095.0 / 4096},
                        {-1000, 999, 0.3, 0.6},
                        // Fractions a render's arithmetic makes: a shift of 7.3, -4.6 and one
                        // a hair under a half, whose blends sit on or just off a rounding
                        // boundary in many pixels, where only the double arithmetic decides.
                        {-8, 4, 1.0 - 0.3000000000000007, 0.5999999999999996},
                        {-3, 0, 0.49999999999999994, 0},
                        {0, -3, 0, 0.5000000000000001}};
  // And fractions drawn at random, where the 8-bit single-precision path meets values near
  // its rounding margin.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  std::uniform_real_distribution<double> fraction(1.0 / 4096, 4095.0 / 4096);
  for (int i = 0; i < 40; ++i) {
    all.push_back(Case{static_cast<int32_t>(rng() % 9) - 4, static_cast<int32_t>(rng() % 9) - 4,
                       fraction(rng), i % 3 == 0 ? 0.5 : fraction(rng)});
  }
  for (int32_t tiling : {1, 2, 3, 4, 7}) {
    for (const Case& c : all) {
      for (const auto& [src_left, out_left] : {std::pair{0, 0}, std::pair{2, -3}}) {
        OffsetInfo info{};
        info.tiling = tiling;
        info.shift_x = c.shift_x;
        info.shift_y = c.shift_y;
        info.frac_x = c.frac_x;
        info.frac_y = c.frac_y;
        info.whole_shift = c.frac_x == 0 && c.frac_y == 0;
        info.src = &src;
        info.src_left = src_left;
        info.src_top = 1;
        info.src_width = kSrcW;
        info.src_height = kSrcH;
        info.layer_width = kLayerW;
        info.layer_height = kLayerH;
        info.out_left = out_left;
        info.out_top = 2;

        constexpr int32_t kOutW = 27, kOutH = 19;
        std::vector<int32_t> left(kOutW), right(kOutW);
        rows::MapColumns(info, kOutW, left.data(), right.data());
        rows::Filter<Channel> filter;
        rows::MakeFilter(info, filter);
        for (int32_t y = 0; y < kOutH; ++y) {
          Pixel expected[kOutW], got[kOutW];
          for (int32_t x = 0; x < kOutW; ++x) FillFunc<Pixel>(&info, x, y, nullptr, &expected[x]);
          int32_t top = -1, below = -1;
          rows::MapRow(info, y, top, below);
          const auto row = [&](int32_t j) {
            return j < 0 ? nullptr
                         : reinterpret_cast<const Channel*>(static_cast<const char*>(src.data) +
                                                            int64_t{j} * src.rowbytes);
          };
          auto* out = reinterpret_cast<Channel*>(got);
          if (info.whole_shift) {
            rows::CopyRow(row(top), left.data(), kOutW, out);
          } else {
            rows::BlendRow<Channel, rows::OrderArgb>(filter, row(top), row(below), left.data(),
                                                     right.data(), kOutW, out);
          }
          ASSERT_TRUE(SameChannels(expected, got, kOutW))
              << "tiling " << tiling << " shift " << c.shift_x << "," << c.shift_y << " frac "
              << c.frac_x << "," << c.frac_y << " src_left " << src_left << " row " << y;
        }
      }
    }
  }
}

TEST(Rows, EightBitsAreFillFunc) {
  ExpectRowsAreFillFunc<PF_Pixel>();
}
// 8 bits over a domain small enough to walk whole: two rows of 65,537 pixels in which
// output column x blends a top pixel of alpha x mod 256 with a pixel below of alpha
// x / 256, so that every pair of alphas meets, with colours that sweep their range at
// different rates; at fractions whose weights put many blends exactly on a rounding
// boundary (halves, quarters, fifths and those of the shift 7.3, -4.6) and random ones.
// The rows are long enough that many stretches of undecided groups fill and are written.
TEST(Rows, EightBitsOverEveryPairOfAlphasAreFillFunc) {
  constexpr int32_t kW = 65537;
  std::vector<PF_Pixel> storage(static_cast<size_t>(2 * kW));
  for (int32_t x = 0; x < kW; ++x) {
    const uint32_t i = static_cast<uint32_t>(x);
    storage[i] = PF_Pixel{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7),
                          static_cast<uint8_t>(i * 13 + 5), static_cast<uint8_t>(i >> 3)};
    storage[kW + i] = PF_Pixel{static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(255 - i * 3),
                               static_cast<uint8_t>(i * 11 + i / 256), static_cast<uint8_t>(i)};
  }
  PF_LayerDef src{};
  src.data = storage.data();
  src.rowbytes = kW * static_cast<int32_t>(sizeof(PF_Pixel));
  src.width = kW;
  src.height = 2;
  std::vector<std::pair<double, double>> fractions = {
      {0.0, 0.5},
      {0.0, 0.25},
      {0.0, 0.2},
      {0.5, 0.5},
      {0.25, 0.75},
      {0.2, 0.4},
      {1.0 - 0.3000000000000007, 0.5999999999999996}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> fraction(1.0 / 4096, 4095.0 / 4096);
  for (int i = 0; i < 3; ++i) fractions.emplace_back(fraction(rng), fraction(rng));
  for (int32_t tiling : {1, 2, 3, 4}) {
    for (const auto& [fx, fy] : fractions) {
      OffsetInfo info{};
      info.tiling = tiling;
      info.frac_x = fx;
      info.frac_y = fy;
      info.src = &src;
      info.src_width = kW;
      info.src_height = 2;
      info.layer_width = kW;
      info.layer_height = 2;
      std::vector<int32_t> left(kW), right(kW);
      rows::MapColumns(info, kW, left.data(), right.data());
      rows::Filter<uint8_t> filter;
      rows::MakeFilter(info, filter);
      for (int32_t y = 0; y < 2; ++y) {
        std::vector<PF_Pixel> expected(kW), got(kW);
        for (int32_t x = 0; x < kW; ++x) FillFunc<PF_Pixel>(&info, x, y, nullptr, &expected[x]);
        int32_t top = -1, below = -1;
        rows::MapRow(info, y, top, below);
        const auto row = [&](int32_t j) {
          return j < 0 ? nullptr : &storage[static_cast<size_t>(j) * kW].alpha;
        };
        rows::BlendRow<uint8_t, rows::OrderArgb>(filter, row(top), row(below), left.data(),
                                                 right.data(), kW, &got[0].alpha);
        for (int32_t x = 0; x < kW; ++x) {
          ASSERT_TRUE(SameChannels(&expected[x], &got[x], 1))
              << "tiling " << tiling << " frac " << fx << "," << fy << " row " << y << " column "
              << x;
        }
      }
    }
  }
}

TEST(Rows, SixteenBitsOfFullRangeAreFillFunc) {
  ExpectRowsAreFillFunc<PixelWide16>();
}
TEST(Rows, FloatsAreFillFunc) {
  ExpectRowsAreFillFunc<PF_PixelFloat>();
}

}  // namespace
