// The conversions between file values and host pixels on their own: the values a file
// buffer gets from float host pixels, in and out of range, with and without alpha and
// premultiplication, and the host pixels a file's window gives, against values worked out
// by hand.
#include "pixel_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "output_plan.h"

namespace tidewarp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One row of float host pixels, each (v, v, v, alpha).
RenderedPart Row(const std::vector<float>& values, float alpha) {
  RenderedPart rendered;
  rendered.rect = PF_LRect{0, 0, static_cast<int32_t>(values.size()), 1};
  rendered.groups.emplace_back(headless::Depth::kFloat, static_cast<int32_t>(values.size()), 1);
  for (size_t x = 0; x < values.size(); ++x) {
    PF_PixelFloat& p = rendered.groups[0].At<PF_PixelFloat>(static_cast<int32_t>(x), 0);
    p.red = p.green = p.blue = values[x];
    p.alpha = alpha;
  }
  return rendered;
}

OutputPart PartOf(int width, OIIO::TypeDesc buffer, bool alpha, bool premultiplied) {
  OutputPart part;
  const int channels = alpha ? 4 : 3;
  part.spec = OIIO::ImageSpec(width, 1, channels, buffer);
  part.window = PF_LRect{0, 0, width, 1};
  part.groups = {ChannelGroup{0, 1, 2}};
  part.alpha = alpha ? 3 : -1;
  part.premultiply.assign(static_cast<size_t>(channels), 0);
  if (premultiplied) part.premultiply = {1, 1, 1, 0};
  part.buffer = buffer;
  return part;
}

template <typename T>
std::vector<T> Values(const std::vector<std::byte>& data) {
  std::vector<T> values(data.size() / sizeof(T));
  std::memcpy(values.data(), data.data(), data.size());
  return values;
}

// Rounded to nearest, clamped to the range, NaN as 0: v * 65535 + 0.5 and v * 255 + 0.5
// floored, by hand.
TEST(PixelConversionTest, FileValuesAreRoundedAndClampedInEveryPath) {
  const std::vector<float> in = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, -0.25f, 1.5f, kNaN, kInf, -kInf};
  const std::vector<uint16_t> wide = {0, 16384, 32768, 49151, 65535, 0, 65535, 0, 65535, 0};
  const std::vector<uint8_t> narrow = {0, 64, 128, 191, 255, 0, 255, 0, 255, 0};
  const int width = static_cast<int>(in.size());
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "without alpha");
    const RenderedPart rendered = Row(in, 1.0f);
    std::vector<std::byte> data;
    FillFileBuffer(PartOf(width, OIIO::TypeDesc::UINT16, alpha, false), rendered, data);
    const std::vector<uint16_t> got16 = Values<uint16_t>(data);
    const size_t n = alpha ? 4 : 3;
    ASSERT_EQ(got16.size(), in.size() * n);
    for (size_t x = 0; x < in.size(); ++x) {
      for (size_t c = 0; c < 3; ++c) EXPECT_EQ(got16[x * n + c], wide[x]) << "pixel " << x;
      if (alpha) {
        EXPECT_EQ(got16[x * n + 3], 65535);
      }
    }
    // A buffer reused for the next frame holds only that frame's values.
    FillFileBuffer(PartOf(width, OIIO::TypeDesc::UINT8, alpha, false), rendered, data);
    const std::vector<uint8_t> got8 = Values<uint8_t>(data);
    ASSERT_EQ(got8.size(), in.size() * n);
    for (size_t x = 0; x < in.size(); ++x) {
      for (size_t c = 0; c < 3; ++c) EXPECT_EQ(got8[x * n + c], narrow[x]) << "pixel " << x;
    }
  }
  // Stored multiplied by an alpha of one half: 0.5 * v, then clamped and rounded (0.375 *
  // 65535 + 0.5 = 24576.125; 0.125 * 65535 + 0.5 = 8192.375; 1.5 gives 0.75, in range:
  // 49151.25 + 0.5), alpha itself 32768.
  const RenderedPart half = Row({0.75f, 0.25f, 1.5f}, 0.5f);
  std::vector<std::byte> data;
  FillFileBuffer(PartOf(3, OIIO::TypeDesc::UINT16, true, true), half, data);
  EXPECT_EQ(Values<uint16_t>(data),
            (std::vector<uint16_t>{24576, 24576, 24576, 32768, 8192, 8192, 8192, 32768, 49151,
                                   49151, 49151, 32768}));
}

// A window of 2 x 1 file pixels at (1, 1) of a 4 x 3 layer: opaque inside, transparent
// black outside; 65535 is white, 0 black.
TEST(PixelConversionTest, OpaqueFilePixelsFillTheirWindowAndNothingElse) {
  const std::vector<uint16_t> file = {65535, 0, 65535, 0, 65535, 0};
  const std::vector<char> premultiplied(3, 0);
  const FilePixels source{
      reinterpret_cast<const std::byte*>(file.data()), 3, 1, 1, 2, 1, -1, &premultiplied};
  headless::Image image(headless::Depth::kFloat, 4, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) image.At<PF_PixelFloat>(x, y) = PF_PixelFloat{9, 9, 9, 9};
  }
  EXPECT_EQ(FillLayer(source, OIIO::TypeDesc::UINT16, ChannelGroup{0, 1, 2}, image), 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const PF_PixelFloat& p = image.At<PF_PixelFloat>(x, y);
      const bool inside = y == 1 && (x == 1 || x == 2);
      const float red = inside ? (x == 1 ? 1.0f : 0.0f) : 0.0f;
      const float green = inside ? (x == 1 ? 0.0f : 1.0f) : 0.0f;
      EXPECT_EQ(p.red, red) << x << "," << y;
      EXPECT_EQ(p.green, green) << x << "," << y;
      EXPECT_EQ(p.blue, inside ? (x == 1 ? 1.0f : 0.0f) : 0.0f) << x << "," << y;
      EXPECT_EQ(p.alpha, inside ? 1.0f : 0.0f) << x << "," << y;
    }
  }
  // The same row filling the whole width of a 2 x 1 layer.
  const FilePixels whole{
      reinterpret_cast<const std::byte*>(file.data()), 3, 0, 0, 2, 1, -1, &premultiplied};
  headless::Image row(headless::Depth::kFloat, 2, 1);
  FillLayer(whole, OIIO::TypeDesc::UINT16, ChannelGroup{0, 1, 2}, row);
  EXPECT_EQ(row.At<PF_PixelFloat>(0, 0).red, 1.0f);
  EXPECT_EQ(row.At<PF_PixelFloat>(0, 0).green, 0.0f);
  EXPECT_EQ(row.At<PF_PixelFloat>(1, 0).green, 1.0f);
  EXPECT_EQ(row.At<PF_PixelFloat>(1, 0).alpha, 1.0f);
}

}  // namespace
}  // namespace tidewarp
