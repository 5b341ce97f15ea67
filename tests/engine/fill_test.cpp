// FillFunc on small images built by hand and OffsetInfo records
// filled directly.
#include "fill.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// A source image whose rows may be padded (pad extra pixels a row, filled with `filler`)
// or stored bottom-up (negative rowbytes, data at the top row). `pixels` lists the rows
// top to bottom.
template <typename Pixel>
class Image {
 public:
  Image(int32_t width, int32_t height, const std::vector<Pixel>& pixels, int32_t pad = 0,
        bool bottom_up = false, Pixel filler = Pixel{})
      : storage_(static_cast<size_t>((width + pad) * height), filler) {
    const int32_t stride = width + pad;
    for (int32_t y = 0; y < height; ++y) {
      const int32_t row = bottom_up ? height - 1 - y : y;
      for (int32_t x = 0; x < width; ++x) storage_[row * stride + x] = pixels[y * width + x];
    }
    def_ = PF_LayerDef{};
    const int32_t rowbytes = stride * static_cast<int32_t>(sizeof(Pixel));
    def_.data = bottom_up ? &storage_[(height - 1) * stride] : storage_.data();
    def_.rowbytes = bottom_up ? -rowbytes : rowbytes;
    def_.width = width;
    def_.height = height;
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const PF_LayerDef* def() const { return &def_; }

 private:
  std::vector<Pixel> storage_;
  PF_LayerDef def_;
};

// The record as BuildOffsetInfo and the render command would leave it: the whole image
// as the window at the layer's origin, output at the layer's origin.
OffsetInfo MakeInfo(const PF_LayerDef* src, int32_t tiling, int32_t layer_width,
                    int32_t layer_height, int32_t shift_x, int32_t shift_y, double fx = 0,
                    double fy = 0) {
  OffsetInfo info = {};
  info.tiling = tiling;
  info.shift_x = shift_x;
  info.shift_y = shift_y;
  info.frac_x = fx;
  info.frac_y = fy;
  info.whole_shift = fx == 0 && fy == 0;
  info.src = src;
  info.src_width = src != nullptr ? src->width : 0;
  info.src_height = src != nullptr ? src->height : 0;
  info.layer_width = layer_width;
  info.layer_height = layer_height;
  return info;
}

template <typename Pixel>
std::array<double, 4> Channels(const Pixel& p) {
  return {static_cast<double>(p.alpha), static_cast<double>(p.red), static_cast<double>(p.green),
          static_cast<double>(p.blue)};
}

// Runs FillFunc on one output pixel, which starts out as garbage so that every channel
// must be written.
template <typename Pixel>
Pixel Fill(const OffsetInfo& info, int32_t x = 0, int32_t y = 0) {
  Pixel out;
  std::memset(&out, 0xA5, sizeof out);
  EXPECT_EQ(FillFunc<Pixel>(const_cast<OffsetInfo*>(&info), x, y, nullptr, &out), PF_Err_NONE);
  return out;
}

// ---------------------------------------------------------------------------------------
// The numeric cases of the sampler on a 2 x 2 layer that is the whole source image. The
// sample's upper-left pixel is (x0, 0); the image lists (0,0) (1,0) (0,1) (1,1).

template <typename Pixel>
struct SampleCase {
  const char* name;
  int32_t tiling;
  int32_t x0;
  double fx, fy;
  Pixel image[4];
  Pixel expected;
};

template <typename Pixel, size_t N>
void RunSampleCases(const SampleCase<Pixel> (&cases)[N]) {
  for (const SampleCase<Pixel>& c : cases) {
    SCOPED_TRACE(c.name);
    const Image<Pixel> image(2, 2, {c.image[0], c.image[1], c.image[2], c.image[3]});
    const OffsetInfo info = MakeInfo(image.def(), c.tiling, 2, 2, c.x0, 0, c.fx, c.fy);
    EXPECT_EQ(Channels(Fill<Pixel>(info)), Channels(c.expected));
  }
}

TEST(FillFunc, Samples8) {
  const PF_Pixel kOpaque = {255, 10, 20, 30};
  const PF_Pixel kClearGreen = {0, 0, 255, 0};  // transparent, but colour stored
  const PF_Pixel kBlack = {255, 0, 0, 0};
  const PF_Pixel kWhite = {255, 255, 255, 255};
  const PF_Pixel kDistinct = {255, 200, 100, 50};
  const PF_Pixel kZero = {0, 0, 0, 0};
  const SampleCase<PF_Pixel> cases[] = {
      {"fx 0.5: half of an opaque tap",
       Repeat,
       0,
       0.5,
       0,
       {kOpaque, kClearGreen, kDistinct, kDistinct},
       {128, 10, 20, 30}},
      {"Off at the right edge, fx 0.25",
       Off,
       1,
       0.25,
       0,
       {kDistinct, kOpaque, kDistinct, kDistinct},
       {191, 10, 20, 30}},
      {"fx = fy = 0.5, black and white columns",
       Repeat,
       0,
       0.5,
       0.5,
       {kBlack, kWhite, kBlack, kWhite},
       {255, 128, 128, 128}},
      {"transparent throughout",
       Repeat,
       0,
       0.5,
       0.5,
       {kClearGreen, kClearGreen, kClearGreen, {0, 9, 9, 9}},
       kZero},
      // T = (1/4096)^2 x 1/255, about 2.3e-10: not above 1e-9.
      {"T at most 1e-9",
       Repeat,
       0,
       1.0 / 4096,
       1.0 / 4096,
       {kClearGreen, kClearGreen, kClearGreen, {1, 9, 9, 9}},
       kZero},
      {"every tap outside the layer under Off",
       Off,
       2,
       0.5,
       0.5,
       {kWhite, kWhite, kWhite, kWhite},
       kZero},
  };
  RunSampleCases(cases);
}

TEST(FillFunc, Samples16) {
  const PF_Pixel16 kDistinct = {32768, 5, 6, 7};
  const PF_Pixel16 kOver = {40000, 40000, 0, 0};
  const SampleCase<PF_Pixel16> cases[] = {
      {"fx 0.5: half of an opaque tap",
       Repeat,
       0,
       0.5,
       0,
       {{32768, 1000, 2000, 3000}, {0, 0, 32768, 0}, kDistinct, kDistinct},
       {16384, 1000, 2000, 3000}},
      {"channels above 32768 are clamped",
       Repeat,
       0,
       0.5,
       0.5,
       {kOver, kOver, kOver, kOver},
       {32768, 32768, 0, 0}},
  };
  RunSampleCases(cases);
}

// OpenFX's 16-bit pixels, white at 65535, worked by hand.
TEST(FillFunc, SamplesWide16) {
  const PixelWide16 kDistinct = {65535, 5, 6, 7};
  const SampleCase<PixelWide16> cases[] = {
      {"fx 0.5: half of an opaque tap",
       Repeat,
       0,
       0.5,
       0,
       {{65535, 1000, 2000, 3000}, {0, 0, 65535, 0}, kDistinct, kDistinct},
       {32768, 1000, 2000, 3000}},  // 65535 / 2 rounds up
      {"fx 0.5 between white and half alpha: alpha (65535 + 32767) / 2, colour by alpha",
       Repeat,
       0,
       0.5,
       0,
       {{65535, 65535, 0, 0}, {32767, 0, 0, 65535}, kDistinct, kDistinct},
       // red 65535 x 65535 / 98302 = 43690.33, blue 32767 x 65535 / 98302 = 21844.67
       {49151, 43690, 0, 21845}},
      {"a whole shift copies 65535 as it is",
       Repeat,
       1,
       0,
       0,
       {kDistinct, {65535, 65535, 1, 65534}, kDistinct, kDistinct},
       {65535, 65535, 1, 65534}},
  };
  RunSampleCases(cases);
}

TEST(FillFunc, SamplesFloat) {
  const PF_PixelFloat kDistinct = {1.0f, 0.7f, 0.8f, 0.9f};
  const PF_PixelFloat kBright = {2.0f, 1.5f, -0.25f, 0.5f};
  const SampleCase<PF_PixelFloat> cases[] = {
      {"fx 0.5: half of an opaque tap",
       Repeat,
       0,
       0.5,
       0,
       {{1.0f, 0.1f, 0.2f, 0.3f}, {0.0f, 0.0f, 1.0f, 0.0f}, kDistinct, kDistinct},
       {0.5f, 0.1f, 0.2f, 0.3f}},
      {"values are not clamped",
       Repeat,
       0,
       0.5,
       0.5,
       {kBright, kBright, kBright, kBright},
       {2.0f, 1.5f, -0.25f, 0.5f}},
  };
  RunSampleCases(cases);
}

// The bilinear path maps its columns and its rows by the edge mode, each axis on its own.
// A layer of two pixels, A = (255, 0, 0, 0) and B = (255, 255, 255, 255), laid out as a
// row (2 x 1, fx 0.5) or as a column (1 x 2, fy 0.5); the sample's first tap is at
// layer position v on that axis, the second at v + 1. Each tap weighs 0.5, so wa = 0.5:
//   two opaque taps of B, or of A: T = 1, alpha 255, the colour of the taps;
//   A with B: T = 1, colour 0.5 x 255 + 0.5 = 128 (integer part), so (255, 128, 128, 128);
//   one opaque tap alone: T = 0.5, alpha 0.5 x 255 + 0.5 = 128, colour that tap's;
//   no tap: T = 0, the all-zero pixel.
// Where the taps land on a side of 2 (v = 1 is the last pixel, v = 2 and 3 lie beyond the
// far edge, v = -1 beyond the near one):
//   Off     -1: none   2: none   3: none
//   Repeat  -1: B      2: A      3: B
//   Mirror  -1: A      2: B      3: A
//   Slide   -1: A      2: B      3: B
TEST(FillFunc, BilinearEdgeMappingPerAxis) {
  const PF_Pixel kA = {255, 0, 0, 0}, kB = {255, 255, 255, 255};
  const PF_Pixel kGrey = {255, 128, 128, 128}, kHalfA = {128, 0, 0, 0},
                 kHalfB = {128, 255, 255, 255}, kZero = {0, 0, 0, 0};
  struct Case {
    int32_t tiling;
    int32_t v;  // layer position of the first tap on the axis that moves
    PF_Pixel expected;
  };
  const Case cases[] = {
      // Taps v = 1 (B) and 2.
      {Off, 1, kHalfB},
      {Repeat, 1, kGrey},
      {Mirror, 1, kB},
      {Slide, 1, kB},
      // Taps v = -1 and 0 (A).
      {Off, -1, kHalfA},
      {Repeat, -1, kGrey},
      {Mirror, -1, kA},
      {Slide, -1, kA},
      // Both taps beyond the far edge, v = 2 and 3.
      {Off, 2, kZero},
      {Repeat, 2, kGrey},
      {Mirror, 2, kGrey},
      {Slide, 2, kB},
  };
  const Image<PF_Pixel> row(2, 1, {kA, kB});
  const Image<PF_Pixel> column(1, 2, {kA, kB});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.tiling << ", first tap at " << c.v);
    const OffsetInfo across = MakeInfo(row.def(), c.tiling, 2, 1, c.v, 0, 0.5, 0);
    EXPECT_EQ(Channels(Fill<PF_Pixel>(across)), Channels(c.expected)) << "columns";
    const OffsetInfo down = MakeInfo(column.def(), c.tiling, 1, 2, 0, c.v, 0, 0.5);
    EXPECT_EQ(Channels(Fill<PF_Pixel>(down)), Channels(c.expected)) << "rows";
  }
}

// ---------------------------------------------------------------------------------------

// The copy path moves the bytes unchanged: a transparent pixel keeps its colour, and float
// values that arithmetic would alter (-0, a NaN payload, a denormal) come through as they
// are. Shift 1 under Repeat: output column 0 reads column 1, column 1 wraps to column 0.
template <typename Pixel>
void ExpectCopiedBitForBit(const Pixel& a, const Pixel& b) {
  const Image<Pixel> image(2, 1, {a, b});
  const OffsetInfo info = MakeInfo(image.def(), Repeat, 2, 1, 1, 0);
  const Pixel out0 = Fill<Pixel>(info, 0, 0);
  const Pixel out1 = Fill<Pixel>(info, 1, 0);
  EXPECT_EQ(std::memcmp(&out0, &b, sizeof(Pixel)), 0);
  EXPECT_EQ(std::memcmp(&out1, &a, sizeof(Pixel)), 0);
}

TEST(FillFunc, CopyPathIsBitForBit) {
  ExpectCopiedBitForBit(PF_Pixel{0, 17, 200, 255}, PF_Pixel{128, 1, 2, 3});
  ExpectCopiedBitForBit(PF_Pixel16{0, 65535, 32769, 1}, PF_Pixel16{16384, 1, 2, 3});
  float nan_payload;
  const uint32_t bits = 0x7FC12345u;
  std::memcpy(&nan_payload, &bits, sizeof bits);
  ExpectCopiedBitForBit(PF_PixelFloat{0.0f, -0.0f, nan_payload, 1e-40f},
                        PF_PixelFloat{-3.5f, 7.25f, std::numeric_limits<float>::infinity(), 0.1f});
}

TEST(FillFunc, NullRefconLeavesOutput) {
  PF_Pixel out8 = {1, 2, 3, 4};
  PF_Pixel16 out16 = {5, 6, 7, 8};
  PF_PixelFloat outf = {0.5f, 0.25f, 0.125f, 2.0f};
  EXPECT_EQ(FillFunc<PF_Pixel>(nullptr, 0, 0, nullptr, &out8), PF_Err_NONE);
  EXPECT_EQ(FillFunc<PF_Pixel16>(nullptr, 3, 4, nullptr, &out16), PF_Err_NONE);
  EXPECT_EQ(FillFunc<PF_PixelFloat>(nullptr, -1, 7, nullptr, &outf), PF_Err_NONE);
  EXPECT_EQ(Channels(out8), Channels(PF_Pixel{1, 2, 3, 4}));
  EXPECT_EQ(Channels(out16), Channels(PF_Pixel16{5, 6, 7, 8}));
  EXPECT_EQ(Channels(outf), Channels(PF_PixelFloat{0.5f, 0.25f, 0.125f, 2.0f}));
}

// A tap of weight 0 is not looked up. The taps that must be skipped hold NaN: were one
// read, 0 x NaN would turn the totals into NaN.
TEST(FillFunc, ZeroWeightTapsAreNotRead) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const PF_PixelFloat kPoison = {nan, nan, nan, nan};
  const PF_PixelFloat kA = {1.0f, 0.25f, 0.5f, 0.75f};
  const PF_PixelFloat kB = {1.0f, 0.75f, 0.5f, 0.25f};
  struct Case {
    const char* name;
    double fx, fy;
    std::vector<PF_PixelFloat> image;  // (0,0) (1,0) (0,1) (1,1)
  };
  const Case cases[] = {
      {"fy 0: taps 3 and 4 skipped", 0.5, 0, {kA, kB, kPoison, kPoison}},
      {"fx 0: taps 2 and 4 skipped", 0, 0.5, {kA, kPoison, kB, kPoison}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image<PF_PixelFloat> image(2, 2, c.image);
    const OffsetInfo info = MakeInfo(image.def(), Repeat, 2, 2, 0, 0, c.fx, c.fy);
    EXPECT_EQ(Channels(Fill<PF_PixelFloat>(info)), Channels(PF_PixelFloat{1.0f, 0.5f, 0.5f, 0.5f}));
  }
}

// Every contributing tap has the same colour: the 8-bit and 16-bit result is that colour
// exactly, over a grid of fractions and of per-tap alphas.
template <typename Pixel>
void ExpectConstantColourExact(const std::vector<std::array<uint16_t, 3>>& colours,
                               const std::vector<uint16_t>& alphas) {
  using Channel = decltype(Pixel{}.alpha);
  const double fractions[] = {0, 1.0 / 4096, 0.1, 0.25, 0.5, 0.7, 4095.0 / 4096};
  for (const auto& colour : colours) {
    for (double fx : fractions) {
      for (double fy : fractions) {
        if (fx == 0 && fy == 0) continue;
        const bool weighted[4] = {true, fx > 0, fy > 0, fx > 0 && fy > 0};
        for (size_t combo = 0;
             combo < alphas.size() * alphas.size() * alphas.size() * alphas.size(); ++combo) {
          std::vector<Pixel> pixels(4);
          bool contributes = false;
          size_t rest = combo;
          for (int i = 0; i < 4; ++i) {
            const uint16_t alpha = alphas[rest % alphas.size()];
            rest /= alphas.size();
            pixels[i] = Pixel{static_cast<Channel>(alpha), static_cast<Channel>(colour[0]),
                              static_cast<Channel>(colour[1]), static_cast<Channel>(colour[2])};
            contributes = contributes || (weighted[i] && alpha > 0);
          }
          if (!contributes) continue;  // T is 0: the all-zero pixel, tested elsewhere
          const Image<Pixel> image(2, 2, pixels);
          const OffsetInfo info = MakeInfo(image.def(), Off, 2, 2, 0, 0, fx, fy);
          const Pixel out = Fill<Pixel>(info);
          if (out.red != colour[0] || out.green != colour[1] || out.blue != colour[2]) {
            ADD_FAILURE() << "colour " << colour[0] << " " << colour[1] << " " << colour[2]
                          << ", fx " << fx << ", fy " << fy << ", alphas " << +pixels[0].alpha
                          << " " << +pixels[1].alpha << " " << +pixels[2].alpha << " "
                          << +pixels[3].alpha << ": got " << +out.red << " " << +out.green << " "
                          << +out.blue;
            return;
          }
        }
      }
    }
  }
}

TEST(FillFunc, ConstantColourIsExact) {
  // The smallest alpha is chosen so that even the smallest weight, (1/4096)^2, keeps T
  // above 1e-9.
  ExpectConstantColourExact<PF_Pixel>({{0, 0, 0}, {255, 255, 255}, {1, 128, 254}, {37, 200, 3}},
                                      {0, 7, 128, 255});
  ExpectConstantColourExact<PF_Pixel16>(
      {{0, 0, 0}, {32768, 32768, 32768}, {1, 16385, 32767}, {12345, 3, 29999}},
      {0, 1000, 16384, 32768});
}

// Address arithmetic: padded rows and bottom-up rows (negative rowbytes) read the pixel
// that the image lists at each position. The padding holds a distinctive pixel.
TEST(FillFunc, RowLayouts) {
  struct Layout {
    const char* name;
    int32_t pad;
    bool bottom_up;
  };
  const Layout layouts[] = {
      {"tight", 0, false},
      {"padded", 3, false},
      {"bottom-up", 0, true},
      {"bottom-up, padded", 2, true},
  };
  constexpr int32_t kW = 3, kH = 3;
  std::vector<PF_Pixel> pixels;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      pixels.push_back(
          PF_Pixel{255, static_cast<uint8_t>(x + 1), static_cast<uint8_t>(2 * y + 1), 9});
    }
  }
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const Image<PF_Pixel> image(kW, kH, pixels, layout.pad, layout.bottom_up, {255, 99, 99, 99});
    const OffsetInfo copy = MakeInfo(image.def(), Off, kW, kH, 0, 0);
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        SCOPED_TRACE(testing::Message() << "x " << x << ", y " << y);
        EXPECT_EQ(Channels(Fill<PF_Pixel>(copy, x, y)), Channels(pixels[y * kW + x]));
      }
    }
    // The bilinear path goes through the same lookup: half-way between rows 1 and 2.
    const OffsetInfo blend = MakeInfo(image.def(), Off, kW, kH, 0, 1, 0, 0.5);
    EXPECT_EQ(Channels(Fill<PF_Pixel>(blend, 1, 0)), Channels(PF_Pixel{255, 2, 4, 9}));
  }
}

// The source lookup through edge mapping and the source window. The 2 x 2 source image
// holds A B / C D. Output pixel (1, 1) with out_left 10, out_top -20 and the shift chosen
// so that the sample's upper-left pixel is layer position (X, Y).
TEST(FillFunc, SourceLookup) {
  const PF_Pixel kA = {255, 1, 2, 3}, kB = {255, 4, 5, 6}, kC = {255, 7, 8, 9},
                 kD = {255, 10, 11, 12}, kZero = {0, 0, 0, 0};
  const Image<PF_Pixel> image(2, 2, {kA, kB, kC, kD});
  struct Window {
    int32_t left, top, width, height;
  };
  struct Case {
    const char* name;
    int32_t tiling;
    int32_t layer_width, layer_height;
    Window window;
    int32_t X, Y;
    double fx;
    PF_Pixel expected;
  };
  const Window kWhole = {0, 0, 2, 2};
  const Window kInner = {1, 1, 2, 2};  // of a 4 x 3 layer, columns 1-2 and rows 1-2
  const Case cases[] = {
      {"inside", Off, 2, 2, kWhole, 1, 0, 0, kB},
      {"Off beyond the right edge", Off, 2, 2, kWhole, 2, 1, 0, kZero},
      {"Slide beyond the right edge", Slide, 2, 2, kWhole, 2, 1, 0, kD},
      {"Slide far beyond the right edge", Slide, 2, 2, kWhole, 1000, 0, 0, kB},
      {"Slide: edge pixel outside the window", Slide, 3, 2, kWhole, 3, 0, 0, kZero},
      {"window narrower than the image", Off, 2, 2, {0, 0, 1, 2}, 1, 0, 0, kZero},
      {"window shorter than the image", Off, 2, 2, {0, 0, 2, 1}, 0, 1, 0, kZero},
      {"window: first pixel", Repeat, 4, 3, kInner, 1, 1, 0, kA},
      {"window: last pixel", Repeat, 4, 3, kInner, 2, 2, 0, kD},
      {"in the layer, left of the window", Repeat, 4, 3, kInner, 0, 1, 0, kZero},
      {"in the layer, right of the window", Repeat, 4, 3, kInner, 3, 1, 0, kZero},
      {"in the layer, above the window", Repeat, 4, 3, kInner, 1, 0, 0, kZero},
      {"Repeat maps into the window", Repeat, 4, 3, kInner, 5, -1, 0, kC},
      {"Repeat maps outside the window", Repeat, 4, 3, kInner, 4, 1, 0, kZero},
      {"bilinear: tap 1 outside the window", Repeat, 4, 3, kInner, 0, 1, 0.5, {128, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OffsetInfo info =
        MakeInfo(image.def(), c.tiling, c.layer_width, c.layer_height, c.X - 11, c.Y + 19, c.fx, 0);
    info.src_left = c.window.left;
    info.src_top = c.window.top;
    info.src_width = c.window.width;
    info.src_height = c.window.height;
    info.out_left = 10;
    info.out_top = -20;
    EXPECT_EQ(Channels(Fill<PF_Pixel>(info, 1, 1)), Channels(c.expected));
  }
}

// The window's far edges on the bilinear path, and a source without data on both paths.
// The 2 x 2 image holds A B / C D and the layer is 2 x 2 under Off. With a window of A
// alone, a sample at (0, 0) finds B (column 1 = src_width) and C (row 1 = src_height)
// outside it: half of its weight is missing, so T = 0.5, alpha 128, A's colour. Without
// data the sample is at (1, 1), whose address would not be the null pointer.
TEST(FillFunc, WindowFarEdgesAndSourceWithoutData) {
  const PF_Pixel kA = {255, 1, 2, 3}, kB = {255, 4, 5, 6}, kC = {255, 7, 8, 9},
                 kD = {255, 10, 11, 12}, kHalfA = {128, 1, 2, 3}, kZero = {0, 0, 0, 0};
  const Image<PF_Pixel> image(2, 2, {kA, kB, kC, kD});
  PF_LayerDef no_data = *image.def();
  no_data.data = nullptr;
  struct Case {
    const char* name;
    const PF_LayerDef* src;
    int32_t window_width, window_height;
    int32_t X, Y;
    double fx, fy;
    PF_Pixel expected;
  };
  const Case cases[] = {
      {"bilinear: tap 2 right of the window", image.def(), 1, 1, 0, 0, 0.5, 0, kHalfA},
      {"bilinear: tap 3 below the window", image.def(), 1, 1, 0, 0, 0, 0.5, kHalfA},
      {"copy: no data", &no_data, 2, 2, 1, 1, 0, 0, kZero},
      {"bilinear: no data", &no_data, 2, 2, 1, 1, 0.5, 0.5, kZero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OffsetInfo info = MakeInfo(c.src, Off, 2, 2, c.X, c.Y, c.fx, c.fy);
    info.src_width = c.window_width;
    info.src_height = c.window_height;
    EXPECT_EQ(Channels(Fill<PF_Pixel>(info)), Channels(c.expected));
  }
}

}  // namespace
