// Layers into formats that cannot hold them: a multilayer OpenEXR frame as a 3D renderer
// writes it (half colour, float depth, half normals and more) to PNG, TIFF and JPEG gives a
// file other readers open, with the colour layer chosen and one line saying what was left
// out; --channels picks a layer; an output without alpha gets the colour composited over
// the background. Files are read back with OpenImageIO, libtiff's tiffinfo, ImageMagick and
// ffprobe.
#include <cstdlib>
#include <sstream>

#include "tool_test.h"

namespace tool_test {
namespace {

constexpr int kUsage = 2;

// The programs a test reads its files back with: missing, the test is skipped, unless in CI
// (CI=true), where every one is installed by ./build.sh deps and a missing one fails.
std::string MissingPrograms(const std::vector<std::string>& programs) {
  std::string missing;
  for (const std::string& p : programs) {
    if (!HaveProgram(p)) missing += " " + p;
  }
  return missing;
}
#define NEED_PROGRAMS(...)                                                               \
  do {                                                                                   \
    const std::string missing = MissingPrograms({__VA_ARGS__});                          \
    if (!missing.empty()) {                                                              \
      if (InCi()) FAIL() << "missing:" << missing << " (./build.sh deps installs them)"; \
      GTEST_SKIP() << "not installed:" << missing;                                       \
    }                                                                                    \
  } while (0)

// The channels of a frame a renderer writes with every pass in one part, in the order
// OpenImageIO reads them back (layers by name, each layer's R, G, B, A in that order), and
// the value each holds everywhere.
struct Pass {
  const char* name;
  float value;
};
const std::vector<Pass>& Passes() {
  static const std::vector<Pass> passes = {
      {"ViewLayer.Combined.R", 0.8f}, {"ViewLayer.Combined.G", 0.4f},
      {"ViewLayer.Combined.B", 0.2f}, {"ViewLayer.Combined.A", 1.0f},
      {"ViewLayer.Depth.Z", 5.0f},    {"ViewLayer.Emit.R", 0.0f},
      {"ViewLayer.Emit.G", 0.0f},     {"ViewLayer.Emit.B", 0.0f},
      {"ViewLayer.Mist.Z", 0.9f},     {"ViewLayer.Normal.X", 0.1f},
      {"ViewLayer.Normal.Y", 0.2f},   {"ViewLayer.Normal.Z", 0.3f},
  };
  return passes;
}

// 16 x 12 pixels of the passes: half channels, depth in float.
void WriteMultilayer(const std::string& path) {
  const int n = static_cast<int>(Passes().size());
  OIIO::ImageSpec spec(16, 12, n, OIIO::TypeDesc::HALF);
  spec.channelnames.clear();
  for (const Pass& p : Passes()) {
    spec.channelnames.push_back(p.name);
    spec.channelformats.push_back(
        std::string(p.name) == "ViewLayer.Depth.Z" ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF);
  }
  spec.alpha_channel = 3;
  spec.z_channel = 4;
  std::vector<float> values;
  for (int i = 0; i < 16 * 12; ++i) {
    for (const Pass& p : Passes()) values.push_back(p.value);
  }
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec)) << OIIO::geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// The lines of `output` that hold `text`.
int LinesWith(const std::string& output, const std::string& text) {
  std::istringstream lines(output);
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
  return count;
}

class LayersTest : public ToolTest {};

// Twelve channels to each preview format: a readable file, the colour layer in it (the
// combined pass's values, not another pass's), and exactly one warning line.
TEST_F(LayersTest, AMultilayerFrameGoesToEveryPreviewFormat) {
  NEED_PROGRAMS("oiiotool", "tiffinfo", "identify-im6.q16", "ffprobe");
  WriteMultilayer(Path("frame.exr"));
  const struct {
    std::string output;
    std::string warning;                // in the one warning line
    std::string oiiotool;               // in oiiotool --info
    std::vector<std::string> tiffinfo;  // in tiffinfo's report
    std::string identify;               // identify-im6.q16 -format "%w %h %[channels]"
    std::string ffprobe;                // width,height,pix_fmt
    int channels;                       // read back
  } cases[] = {
      {"out.png",
       "PNG holds grey or RGB with or without alpha (1 to 4 channels), not these 12: writing "
       "ViewLayer.Combined.{R,G,B,A}, leaving out ViewLayer.Depth.Z, ViewLayer.Emit.{R,G,B}, "
       "ViewLayer.Mist.Z, ViewLayer.Normal.{X,Y,Z} (--channels picks others)",
       "16 x   12, 4 channel, uint16 png",
       {},
       "16 12 rgba",
       "16,12,rgba64be",
       4},
      {"out.jpg",
       "JPEG holds grey or RGB (1 or 3 channels, no alpha), not these 12: writing "
       "ViewLayer.Combined.{R,G,B,A}, leaving out ViewLayer.Depth.Z",
       "16 x   12, 3 channel, uint8 jpeg",
       {},
       "16 12 srgb",
       "16,12,yuvj",
       3},
      {"out.tif",
       "TIFF holds one data format for all channels: writing the half and float channels as "
       "float",
       "16 x   12, 12 channel, float tiff",
       // Three colour samples and nine more, the first of them alpha.
       {"Image Width: 16 Image Length: 12", "Bits/Sample: 32", "Sample Format: IEEE floating point",
        "Photometric Interpretation: RGB color", "Extra Samples: 9<assoc-alpha,"},
       "16 12 ",
       "",
       12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult run = Run({"render", "frame.exr", "-o", c.output, "--distance", "0"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(LinesWith(run.output, "warning"), 1) << run.output;
    EXPECT_EQ(LinesWith(run.output, "tidewarp: warning: frame.exr: " + c.warning), 1) << run.output;

    const RunResult info = RunShell("oiiotool --info " + ShellQuoted(Path(c.output)) + " 2>&1");
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find(c.oiiotool), std::string::npos) << info.output;
    const RunResult identify = RunShell("identify-im6.q16 -format '%w %h %[channels]' " +
                                        ShellQuoted(Path(c.output)) + " 2>&1");
    EXPECT_EQ(identify.exit_code, 0) << identify.output;
    EXPECT_EQ(identify.output.rfind(c.identify, 0), 0u) << identify.output;
    if (!c.tiffinfo.empty()) {
      const RunResult tiff = RunShell("tiffinfo " + ShellQuoted(Path(c.output)) + " 2>&1");
      EXPECT_EQ(tiff.exit_code, 0) << tiff.output;
      for (const std::string& line : c.tiffinfo) {
        EXPECT_NE(tiff.output.find(line), std::string::npos) << line << "\n" << tiff.output;
      }
    }
    if (!c.ffprobe.empty()) {
      const RunResult probe =
          RunShell("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " +
                   ShellQuoted(Path(c.output)) + " 2>&1");
      EXPECT_EQ(probe.exit_code, 0) << probe.output;
      EXPECT_EQ(probe.output.rfind(c.ffprobe, 0), 0u) << probe.output;
    }

    // The combined pass, as the file's type holds it (JPEG within its loss).
    const Picture<float> back = ReadPicture<float>(Path(c.output));
    ASSERT_EQ(back.channels, c.channels);
    const double tolerance = c.output == "out.jpg" ? 0.02 : 0.001;
    for (int ch = 0; ch < c.channels; ++ch) {
      EXPECT_NEAR(back.At(7, 5, ch), Passes()[static_cast<size_t>(ch)].value, tolerance) << ch;
    }
  }
}

// --channels picks a layer by its prefix, or channels by name in the order given; what it
// names must be there and fit the format.
TEST_F(LayersTest, ChannelsPicksWhatIsWritten) {
  WriteMultilayer(Path("frame.exr"));
  const struct {
    std::string output, channels;
    std::vector<float> values;
  } cases[] = {
      {"normal.png", "ViewLayer.Normal", {0.1f, 0.2f, 0.3f}},
      {"depth.tif", "ViewLayer.Depth.Z", {5.0f}},
      {"mixed.tif", "ViewLayer.Mist.Z,ViewLayer.Combined", {0.9f, 0.8f, 0.4f, 0.2f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult run =
        Run({"render", "frame.exr", "-o", c.output, "--distance", "0", "--channels", c.channels});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    const Picture<float> back = ReadPicture<float>(Path(c.output));
    ASSERT_EQ(back.channels, static_cast<int>(c.values.size()));
    for (size_t ch = 0; ch < c.values.size(); ++ch) {
      EXPECT_NEAR(back.At(3, 3, static_cast<int>(ch)), c.values[ch], 1e-3) << ch;
    }
  }
  const struct {
    std::string output, channels, message;
  } refused[] = {
      {"x.png", "ViewLayer.Nope",
       "--channels: 'ViewLayer.Nope' is neither a channel nor a layer of the input, whose "
       "channels are ViewLayer.Combined.{R,G,B,A}, ViewLayer.Depth.Z"},
      {"x.jpg", "ViewLayer.Combined,ViewLayer.Depth.Z",
       "--channels picks 4 channels besides alpha (ViewLayer.Combined.{R,G,B,A}, "
       "ViewLayer.Depth.Z), and JPEG holds grey or RGB (1 or 3 channels, no alpha)"},
  };
  for (const auto& c : refused) {
    const RunResult run = Run({"render", "frame.exr", "-o", c.output, "--channels", c.channels});
    EXPECT_EQ(run.exit_code, kUsage) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(Path(c.output)));
  }
}

// Straight alpha into JPEG: the colour over the background, as compositing tools write it.
// A 32 x 16 RGBA PNG, opaque (200, 100, 50) on the left half and the same at alpha 128 on
// the right, the halves meeting at a block boundary of the JPEG's 16 x 16 units. Over black
// the right half is the colour times 128/255: 100.4, 50.2, 25.1; over white it gains
// 255 * 127/255 = 127 more: 227.4, 177.2, 152.1. JPEG at quality 100 keeps flat blocks
// within a few levels.
TEST_F(LayersTest, JpegGetsTheColourCompositedOverTheBackground) {
  Picture<uint8_t> picture{32, 16, 4, {}};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 32; ++x) {
      for (uint8_t v : {uint8_t{200}, uint8_t{100}, uint8_t{50}, uint8_t(x < 16 ? 255 : 128)}) {
        picture.data.push_back(v);
      }
    }
  }
  WritePicture(Path("edge.png"), picture);
  const struct {
    std::vector<std::string> background;
    double right[3];
  } cases[] = {
      {{}, {100.4, 50.2, 25.1}},
      {{"--background", "white"}, {227.4, 177.2, 152.1}},
      {{"--background", "1,1,1"}, {227.4, 177.2, 152.1}},
      {{"--background", "#ffffff"}, {227.4, 177.2, 152.1}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render",     "edge.png", "-o",        "edge.jpg",
                                     "--distance", "0",        "--quality", "100"};
    args.insert(args.end(), c.background.begin(), c.background.end());
    const RunResult run = Run(args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Picture<uint8_t> back = ReadPicture<uint8_t>(Path("edge.jpg"));
    ASSERT_EQ(back.channels, 3);
    const double left[3] = {200, 100, 50};
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(back.At(4, 8, ch), left[ch], 3) << ch;
      EXPECT_NEAR(back.At(27, 8, ch), c.right[ch], 3) << ch;
    }
  }
  const RunResult bad = Run({"render", "edge.png", "-o", "bad.jpg", "--background", "1,2,0"});
  EXPECT_EQ(bad.exit_code, kUsage) << bad.output;
  EXPECT_NE(bad.output.find("--background: '1,2,0' is not a colour"), std::string::npos)
      << bad.output;
}

// The warning names the file as the other messages do: a control byte in its name is
// written out, never sent to the terminal.
TEST_F(LayersTest, TheWarningEscapesTheFilesName) {
  const std::string name = "frame\x1b]0;title\x07.exr";
  WriteMultilayer(Path(name));
  const RunResult run = Run({"render", name, "-o", "out.png", "--distance", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_EQ(LinesWith(run.output, "tidewarp: warning: frame\\x1b]0;title\\x07.exr: PNG holds"), 1)
      << run.output;
}

}  // namespace
}  // namespace tool_test
