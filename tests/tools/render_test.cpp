// The built tool on real files: pixels against the engine called directly, depths,
// channels, region, resolution, routes and sequences.
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include "tool_test.h"

namespace tool_test {
namespace {

using OIIO::TypeDesc;

class RenderTest : public ToolTest {};

TEST_F(RenderTest, DistanceZeroReproducesAn8BitRgbaPngByteForByte) {
  const auto in = Varied<uint8_t>(13, 7, 4, 255);
  WritePicture(Path("in.png"), in);
  const RunResult run = Run({"render", "in.png", "-o", "out.png", "--distance", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  TypeDesc format;
  const auto out = ReadPicture<uint8_t>(Path("out.png"), &format);
  EXPECT_EQ(format, TypeDesc::UINT8);
  EXPECT_EQ(out.channels, 4);
  EXPECT_EQ(out.data, in.data);  // transparent pixels keep their colour: nothing premultiplied
}

struct ShiftCase {
  std::string name;
  std::vector<std::string> args;
  Render render;
};

std::vector<ShiftCase> ShiftCases() {
  const char* modes[] = {"off", "repeat", "mirror", "slide"};
  std::vector<ShiftCase> cases;
  for (int32_t tiling = 1; tiling <= 4; ++tiling) {
    const std::string mode = modes[tiling - 1];
    // 3 px, and 24 px/s for the 2/24 s of frame 2 at 24 fps: 5 px to the right, whole.
    Render whole;
    whole.distance = 3;
    whole.speed = 24;
    whole.tiling = tiling;
    whole.current_time = 2;
    cases.push_back({mode + "_whole",
                     {"--distance", "3", "--speed", "24", "--frame", "2", "--tiling", mode},
                     whole});
    // 1.25 px right and 2.17 px up: fractions on both axes.
    Render fraction;
    fraction.distance = 2.5;
    fraction.direction = 30;
    fraction.tiling = tiling;
    cases.push_back({mode + "_subpixel",
                     {"--distance", "2.5", "--direction", "30", "--tiling", mode},
                     fraction});
  }
  // A direction that is not a whole 16.16 value, far beyond the layer.
  Render far;
  far.distance = -47.3;
  far.direction = 200.123456;
  far.tiling = Mirror;
  cases.push_back({"mirror_far_negative",
                   {"--distance", "-47.3", "--direction", "200.123456", "--tiling", "MIRROR"},
                   far});
  // 23.976 fps is the time base 24000/1001; at frame 100000 the rate taken as 23976/1000
  // would be 0.0125 s, 12.5 px at this speed, off.
  Render ntsc;
  ntsc.speed = 1000;
  ntsc.current_time = 100000 * 1001;
  ntsc.time_scale = 24000;
  cases.push_back(
      {"time_23_976", {"--speed", "1000", "--fps", "23.976", "--frame", "100000"}, ntsc});
  return cases;
}

void PrintTo(const ShiftCase& c, std::ostream* os) {
  *os << c.name;
}

class ShiftTest : public ToolTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(ShiftTest, MatchesTheEngine) {
  const auto in = Varied<uint8_t>(11, 8, 4, 255);
  WritePicture(Path("in.png"), in);
  std::vector<std::string> args = {"render", "in.png", "-o", "out.png"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult run = Run(args);
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto out = ReadPicture<uint8_t>(Path("out.png"));
  ASSERT_EQ(out.channels, 4);
  EXPECT_EQ(out.data, FileChannels8(Reference(Host8(in), GetParam().render), 4));
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ShiftTest, ::testing::ValuesIn(ShiftCases()),
                         [](const auto& info) { return info.param.name; });

// Round half up of n * to / from, in integers.
uint32_t Rescaled(uint32_t n, uint32_t to, uint32_t from) {
  return static_cast<uint32_t>((2ull * n * to + from) / (2ull * from));
}

// --depth 16: the host's own 16-bit path, for comparing with a host that renders so.
TEST_F(RenderTest, SixteenBitPngMapsToTheHostRangeAndBackByRounding) {
  const auto in = Varied<uint16_t>(9, 6, 4, 65535);
  WritePicture(Path("in.png"), in);
  const RunResult run = Run({"render", "in.png", "-o", "out.png", "--distance", "1.5",
                             "--direction", "100", "--tiling", "mirror", "--depth", "16"});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  HostPicture<PF_Pixel16> host{in.width, in.height, {}};
  for (int i = 0; i < in.width * in.height; ++i) {
    auto h = [&](int c) {
      return static_cast<uint16_t>(Rescaled(in.data[i * 4 + c], 32768, 65535));
    };
    host.pixels.push_back(PF_Pixel16{h(3), h(0), h(1), h(2)});
  }
  Render render;
  render.distance = 1.5;
  render.direction = 100;
  render.tiling = Mirror;
  std::vector<uint16_t> expected;
  for (const PF_Pixel16& p : Reference(host, render).pixels) {
    for (uint16_t h : {p.red, p.green, p.blue, p.alpha}) {
      expected.push_back(static_cast<uint16_t>(Rescaled(h, 65535, 32768)));
    }
  }
  TypeDesc format;
  const auto out = ReadPicture<uint16_t>(Path("out.png"), &format);
  EXPECT_EQ(format, TypeDesc::UINT16);
  EXPECT_EQ(out.data, expected);
}

// By default a 16-bit file renders in float, v / 65535, and is rounded once on output.
TEST_F(RenderTest, SixteenBitPngRendersInFloatAndIsRoundedOnce) {
  const auto in = Varied<uint16_t>(9, 6, 4, 65535);
  WritePicture(Path("in.png"), in);
  const RunResult run = Run({"render", "in.png", "-o", "out.png", "--distance", "1.5",
                             "--direction", "100", "--tiling", "mirror"});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  HostPicture<PF_PixelFloat> host{in.width, in.height, {}};
  for (int i = 0; i < in.width * in.height; ++i) {
    auto h = [&](int c) { return static_cast<float>(in.data[i * 4 + c] / 65535.0); };
    host.pixels.push_back(PF_PixelFloat{h(3), h(0), h(1), h(2)});
  }
  Render render;
  render.distance = 1.5;
  render.direction = 100;
  render.tiling = Mirror;
  std::vector<uint16_t> expected;
  for (const PF_PixelFloat& p : Reference(host, render).pixels) {
    for (float h : {p.red, p.green, p.blue, p.alpha}) {
      expected.push_back(
          static_cast<uint16_t>(std::floor(std::clamp(h, 0.0f, 1.0f) * 65535.0 + 0.5)));
    }
  }
  TypeDesc format;
  const auto out = ReadPicture<uint16_t>(Path("out.png"), &format);
  EXPECT_EQ(format, TypeDesc::UINT16);
  EXPECT_EQ(out.data, expected);
}

TEST_F(RenderTest, FloatExrIsUnpremultipliedForTheHostAndPremultipliedOnWrite) {
  // Straight values beyond 0..1 included; the file stores them premultiplied.
  auto straight = Varied<float>(8, 5, 4, 1.0);
  straight.data[1] = 1.75f;
  straight.data[6] = -0.25f;
  Picture<float> stored = straight;
  for (size_t i = 0; i < stored.data.size(); i += 4) {
    for (int c = 0; c < 3; ++c) stored.data[i + c] = straight.data[i + c] * straight.data[i + 3];
  }
  WritePicture(Path("in.exr"), stored);
  const RunResult run = Run({"render", "in.exr", "-o", "out.exr", "--distance", "2.5",
                             "--direction", "250", "--tiling", "off"});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  HostPicture<PF_PixelFloat> host{stored.width, stored.height, {}};
  for (size_t i = 0; i < stored.data.size(); i += 4) {
    const float a = stored.data[i + 3];
    auto c = [&](int k) { return a > 0 ? stored.data[i + k] / a : stored.data[i + k]; };
    host.pixels.push_back(PF_PixelFloat{a, c(0), c(1), c(2)});
  }
  Render render;
  render.distance = 2.5;
  render.direction = 250;
  render.tiling = Off;
  const auto reference = Reference(host, render);

  TypeDesc format;
  const auto out = ReadPicture<float>(Path("out.exr"), &format);
  EXPECT_EQ(format, TypeDesc::FLOAT);
  ASSERT_EQ(out.data.size(), reference.pixels.size() * 4);
  for (size_t i = 0; i < reference.pixels.size(); ++i) {
    const PF_PixelFloat& p = reference.pixels[i];
    const float expected[4] = {p.red * p.alpha, p.green * p.alpha, p.blue * p.alpha, p.alpha};
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(out.data[i * 4 + c], expected[c], 1e-5) << "pixel " << i << " channel " << c;
    }
  }
}

struct ChannelCase {
  int channels_in;
  std::string distance;
  std::string mode;
  int32_t tiling;
  int channels_out;
};

void PrintTo(const ChannelCase& c, std::ostream* os) {
  *os << c.channels_in << " channels, " << c.mode << " " << c.distance;
}

class ChannelTest : public ToolTest, public ::testing::WithParamInterface<ChannelCase> {};

// Grey reads as equal red, green and blue and no alpha as opaque; alpha is added only where
// the effect can uncover transparency.
TEST_P(ChannelTest, KeepsTheInputsChannelsUnlessTransparencyCanAppear) {
  const ChannelCase& c = GetParam();
  const auto in = Varied<uint8_t>(10, 7, c.channels_in, 255);
  WritePicture(Path("in.png"), in);
  const RunResult run = Run({"render", "in.png", "-o", "out.png", "--direction", "60", "--distance",
                             c.distance, "--tiling", c.mode});
  ASSERT_EQ(run.exit_code, 0) << run.output;

  Render render;
  render.direction = 60;
  render.distance = std::stod(c.distance);
  render.tiling = c.tiling;
  const auto out = ReadPicture<uint8_t>(Path("out.png"));
  ASSERT_EQ(out.channels, c.channels_out);
  EXPECT_EQ(out.data, FileChannels8(Reference(Host8(in), render), c.channels_out));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ChannelTest,
                         ::testing::Values(ChannelCase{1, "1.5", "repeat", Repeat, 1},
                                           ChannelCase{1, "1.5", "off", Off, 2},
                                           ChannelCase{2, "1.5", "slide", Slide, 2},
                                           ChannelCase{3, "1.5", "slide", Slide, 3},
                                           ChannelCase{3, "1.5", "off", Off, 4},
                                           ChannelCase{3, "0", "off", Off, 3},
                                           ChannelCase{4, "1.5", "repeat", Repeat, 4}));

TEST_F(RenderTest, DepthOtherThanTheFilesConvertsOnReadAndOnWrite) {
  const auto in8 = Varied<uint8_t>(6, 4, 4, 255);
  WritePicture(Path("in8.png"), in8);
  ASSERT_EQ(Run({"render", "in8.png", "-o", "out16.png", "--depth", "16"}).exit_code, 0);
  TypeDesc format;
  const auto out16 = ReadPicture<uint16_t>(Path("out16.png"), &format);
  EXPECT_EQ(format, TypeDesc::UINT16);
  ASSERT_EQ(out16.data.size(), in8.data.size());
  for (size_t i = 0; i < in8.data.size(); ++i) {
    EXPECT_EQ(out16.data[i], Rescaled(Rescaled(in8.data[i], 32768, 255), 65535, 32768)) << i;
  }

  const auto in16 = Varied<uint16_t>(6, 4, 4, 65535);
  WritePicture(Path("in16.png"), in16);
  ASSERT_EQ(Run({"render", "in16.png", "-o", "out8.png", "--depth", "8"}).exit_code, 0);
  const auto out8 = ReadPicture<uint8_t>(Path("out8.png"), &format);
  EXPECT_EQ(format, TypeDesc::UINT8);
  ASSERT_EQ(out8.data.size(), in16.data.size());
  for (size_t i = 0; i < in16.data.size(); ++i) {
    EXPECT_EQ(out8.data[i], Rescaled(in16.data[i], 255, 65535)) << i;
  }
}

TEST_F(RenderTest, RegionWritesThePartOfTheLayerTheModuleReports) {
  const auto in = Varied<uint8_t>(20, 12, 4, 255);
  WritePicture(Path("in.png"), in);
  Render render;
  render.distance = 2.5;
  render.direction = 30;
  for (const auto& [region, rect] : {std::pair{"5,3,15,9", PF_LRect{5, 3, 15, 9}},
                                     std::pair{"-4,-2,8,30", PF_LRect{0, 0, 8, 12}}}) {
    SCOPED_TRACE(region);
    const RunResult run = Run({"render", "in.png", "-o", "out.png", "--distance", "2.5",
                               "--direction", "30", "--region", region});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    render.output = rect;
    const auto out = ReadPicture<uint8_t>(Path("out.png"));
    EXPECT_EQ(out.width, rect.right - rect.left);
    EXPECT_EQ(out.height, rect.bottom - rect.top);
    EXPECT_EQ(out.data, FileChannels8(Reference(Host8(in), render), 4));
  }
}

TEST_F(RenderTest, DownsampleRendersAtTheLowerResolution) {
  const auto in = Varied<uint8_t>(24, 16, 3, 255);
  WritePicture(Path("in.png"), in);
  ASSERT_EQ(Run({"render", "in.png", "-o", "still.png", "--downsample", "1/2"}).exit_code, 0);
  const auto still = ReadPicture<uint8_t>(Path("still.png"));
  ASSERT_EQ(still.width, 12);
  ASSERT_EQ(still.height, 8);

  // The input handed to the effect is the file scaled by the image library.
  OIIO::ImageBuf file(Path("in.png"));
  const OIIO::ImageBuf scaled =
      OIIO::ImageBufAlgo::resize(file, "", 0, OIIO::ROI(0, 12, 0, 8, 0, 1, 0, 3));
  std::vector<float> expected(12 * 8 * 3);
  ASSERT_TRUE(scaled.get_pixels(OIIO::ROI::All(), TypeDesc::FLOAT, expected.data()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(still.data[i], expected[i] * 255.0, 0.51) << i;
  }

  // Distance is in full-resolution pixels: 4 of them are 2 at half resolution.
  ASSERT_EQ(Run({"render", "in.png", "-o", "moved.png", "--downsample", "1/2", "--distance", "4",
                 "--direction", "90", "--tiling", "repeat"})
                .exit_code,
            0);
  const auto moved = ReadPicture<uint8_t>(Path("moved.png"));
  ASSERT_EQ(moved.data.size(), still.data.size());
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(moved.At(x, y, c), still.At((x + 10) % 12, y, c)) << x << "," << y;
      }
    }
  }

  ASSERT_EQ(Run({"render", "in.png", "-o", "axes.png", "--downsample", "1/2,1/4"}).exit_code, 0);
  const auto axes = ReadPicture<uint8_t>(Path("axes.png"));
  EXPECT_EQ(axes.width, 12);
  EXPECT_EQ(axes.height, 4);
}

TEST_F(RenderTest, RoutesAndThreadCountsGiveTheSamePixels) {
  WritePicture(Path("in.png"), Varied<uint8_t>(33, 21, 4, 255));
  const std::vector<std::string> args = {"render",      "in.png", "--distance", "7.3",
                                         "--direction", "321",    "--tiling",   "slide"};
  auto render = [&](const std::string& out, std::vector<std::string> extra) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"-o", out});
    all.insert(all.end(), extra.begin(), extra.end());
    const RunResult run = Run(all);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return ReadPicture<uint8_t>(Path(out)).data;
  };
  const auto smart = render("smart.png", {});
  EXPECT_EQ(render("one.png", {"--threads", "1"}), smart);
  EXPECT_EQ(render("classic.png", {"--route", "classic", "--threads", "3"}), smart);
}

TEST_F(RenderTest, SequenceReadsFrameNOfANumberedInputAtTimeNOverFps) {
  std::vector<Picture<uint8_t>> inputs;
  for (int n = 4; n <= 6; ++n) {
    inputs.push_back(Varied<uint8_t>(9, 7, 4, 255, n));
    char name[32];
    std::snprintf(name, sizeof name, "in_%04d.png", n);
    WritePicture(Path(name), inputs.back());
  }
  const RunResult run =
      Run({"render", "in_%04d.png", "-o", "out_%04d.png", "--frame", "4", "--frames", "3",
           "--speed", "40", "--fps", "29.97", "--direction", "135", "--tiling", "mirror"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("frame 5 (2/3)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("3 frames in"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("frames/s"), std::string::npos) << run.output;
  EXPECT_EQ(Files(), (std::vector<std::string>{"in_0004.png", "in_0005.png", "in_0006.png",
                                               "out_0004.png", "out_0005.png", "out_0006.png"}));
  for (int n = 4; n <= 6; ++n) {
    Render render;
    render.direction = 135;
    render.speed = 40;
    render.tiling = Mirror;
    render.current_time = n * 1001;
    render.time_scale = 30000;
    char name[32];
    std::snprintf(name, sizeof name, "out_%04d.png", n);
    EXPECT_EQ(ReadPicture<uint8_t>(Path(name)).data,
              FileChannels8(Reference(Host8(inputs[n - 4]), render), 4))
        << name;
  }
}

// --fps as a fraction, as ffmpeg and GStreamer write rates, is the time base itself, and
// the NTSC decimals are the same time bases: frame N is at N * D / N' s. Worked by hand,
// moving right at Speed px/s in Repeat over a 64 px wide picture, each case lands on a
// whole shift: 30 frames at 30000/1001 are 1.001 s, 1001 px at 1000 px/s, 1001 mod 64 = 41;
// 24 at 24000/1001 the same; 25 frames at 25/1 1 s, 40 px at 40 px/s; 2997 frames at
// 2997/100 (exactly 29.97, not the NTSC rate) 100 s, 100 px at 1 px/s, 100 mod 64 = 36.
TEST_F(RenderTest, FpsTakesFractionsAndNtscDecimalsAlike) {
  const Picture<uint8_t> in = Varied<uint8_t>(64, 8, 4, 255);
  WritePicture(Path("in.png"), in);
  const struct {
    std::string fps, frame, speed;
    int shift;
  } cases[] = {
      {"30000/1001", "30", "1000", 41}, {"29.97", "30", "1000", 41},
      {"24000/1001", "24", "1000", 41}, {"23.976", "24", "1000", 41},
      {"25/1", "25", "40", 40},         {"50/2", "25", "40", 40},
      {"2997/100", "2997", "1", 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    const RunResult run =
        Run({"render", "in.png", "-o", "out.png", "--fps", c.fps, "--frame", c.frame, "--speed",
             c.speed, "--direction", "90", "--tiling", "repeat"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Picture<uint8_t> out = ReadPicture<uint8_t>(Path("out.png"));
    ASSERT_EQ(out.width, 64);
    int wrong = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 64; ++x) {
        for (int ch = 0; ch < 4; ++ch) {
          wrong += out.At(x, y, ch) != in.At((x - c.shift + 64) % 64, y, ch);
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  const struct {
    std::string fps, message;
  } refused[] = {
      {"30000/0", "--fps: 30000/0 is not a frame rate from 0.001 to 1000000"},
      {"1/10000", "--fps: 1/10000 is not a frame rate from 0.001 to 1000000"},
      {"30000/1001.5", "--fps '30000/1001.5' is not a frame rate such as 24, 29.97"},
      {"fast", "--fps 'fast' is not a frame rate such as 24, 29.97"},
  };
  for (const auto& c : refused) {
    const RunResult run = Run({"render", "in.png", "-o", "x.png", "--fps", c.fps});
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace tool_test
