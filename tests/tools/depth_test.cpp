// Data formats and depths end to end, read back by readers that are not the tool's: every
// value of a 16-bit file through a whole-pixel move (ImageMagick, ffmpeg), alpha read from
// 8- and 16-bit files into float as oiiotool reads it, what --data-format stores and
// refuses, and DPX outputs as ffmpeg decodes them.
#include <cstdio>

#include "tool_test.h"

namespace tool_test {
namespace {

using OIIO::TypeDesc;

// Skips the test when a reader is missing, outside CI; in CI a missing reader fails.
#define REQUIRE_PROGRAM(program)                                                    \
  do {                                                                              \
    if (!HaveProgram(program)) {                                                    \
      if (InCi()) FAIL() << program << " is missing (./build.sh deps installs it)"; \
      GTEST_SKIP() << program << " is missing";                                     \
    }                                                                               \
  } while (0)

class DepthTest : public ToolTest {};

// A command's standard output as bytes.
std::vector<unsigned char> OutputBytes(const std::string& command) {
  std::vector<unsigned char> bytes;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  pclose(pipe);
  return bytes;
}

// 256 x 256 RGBA holding every 16-bit value in red, in reverse in green, and spread
// differently in blue and alpha (alpha 0 with colour included).
Picture<uint16_t> EverySixteenBitValue() {
  Picture<uint16_t> p{256, 256, 4, {}};
  for (uint32_t v = 0; v < 65536; ++v) {
    for (uint32_t c : {v, 65535 - v, (v * 7) % 65536, (v * 13) % 65536}) {
      p.data.push_back(static_cast<uint16_t>(c));
    }
  }
  return p;
}

struct ExactCase {
  const char* name;
  const char* extension;
  std::vector<std::string> args;
  int dx, dy;  // the move, in pixels
  // DPX is read with associated alpha, as OpenImageIO reads it, and written so: colour
  // under alpha 0 is no colour there, and the source holds none.
  bool associated = false;
};

class SixteenBitExactTest : public DepthTest, public ::testing::WithParamInterface<ExactCase> {};

// The effect copies pixels when both axes move by whole pixels, so every stored value of
// the source comes back, moved: none goes through the host's 16-bit range (0..32768),
// which holds half as many steps as the file.
TEST_P(SixteenBitExactTest, EveryValueOfTheSourceComesBackMoved) {
  REQUIRE_PROGRAM("convert-im6.q16");
  const ExactCase& c = GetParam();
  auto in = EverySixteenBitValue();
  for (size_t i = 0; i < in.data.size() && c.associated; i += 4) {
    if (in.data[i + 3] == 0) in.data[i] = in.data[i + 1] = in.data[i + 2] = 0;
  }
  const std::string input = std::string("in.") + c.extension;
  const std::string output = std::string("out.") + c.extension;
  WritePicture(Path(input), in);
  std::vector<std::string> args = {"render", input, "-o", output};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult run = Run(args);
  ASSERT_EQ(run.exit_code, 0) << run.output;

  // The stored values as little-endian 16-bit RGBA: by ImageMagick (Q16), or for DPX, whose
  // alpha ImageMagick multiplies into the colour as it reads, by ffmpeg.
  const bool dpx = std::string(c.extension) == "dpx";
  if (dpx) REQUIRE_PROGRAM("ffmpeg");
  const auto bytes = OutputBytes(dpx ? "ffmpeg -v error -i " + ShellQuoted(Path(output)) +
                                           " -f rawvideo -pix_fmt rgba64le - 2>/dev/null"
                                     : "convert-im6.q16 " + ShellQuoted(Path(output)) +
                                           " -depth 16 -endian LSB rgba:- 2>/dev/null");
  ASSERT_EQ(bytes.size(), in.data.size() * 2);
  size_t wrong = 0;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const int sx = ((x - c.dx) % in.width + in.width) % in.width;
      const int sy = ((y - c.dy) % in.height + in.height) % in.height;
      for (int k = 0; k < 4; ++k) {
        const size_t at = (static_cast<size_t>(y) * in.width + x) * 4 + k;
        const uint16_t got = static_cast<uint16_t>(bytes[at * 2] | bytes[at * 2 + 1] << 8);
        if (got != in.At(sx, sy, k) && wrong++ < 5) {
          ADD_FAILURE() << "(" << x << "," << y << ") channel " << k << ": " << got << ", not "
                        << in.At(sx, sy, k);
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    PngTiffAndDpx, SixteenBitExactTest,
    ::testing::Values(
        ExactCase{"png_offset", "png", {"--offset", "21,37", "--tiling", "repeat"}, 21, 37},
        ExactCase{"tiff_offset", "tif", {"--offset", "-3,5", "--tiling", "repeat"}, -3, 5},
        ExactCase{"png_distance_0", "png", {"--distance", "0", "--tiling", "off"}, 0, 0},
        ExactCase{"tiff_whole_distance",
                  "tif",
                  {"--distance", "7", "--direction", "90", "--tiling", "repeat"},
                  7,
                  0},
        ExactCase{"dpx_offset", "dpx", {"--offset", "4,-9", "--tiling", "repeat"}, 4, -9, true},
        ExactCase{"dpx_distance_0", "dpx", {"--distance", "0"}, 0, 0, true}),
    [](const auto& info) { return info.param.name; });

struct AlphaCase {
  const char* name;
  const char* file;
  int bits;
};

class FloatAlphaTest : public DepthTest, public ::testing::WithParamInterface<AlphaCase> {};

// The float path takes an 8- or 16-bit file's values as stored, divided by the type's
// maximum, with straight alpha, and OpenEXR stores the colour multiplied by alpha: what
// oiiotool stores when told to keep the file's alpha straight and then premultiply (its
// default premultiplies in the file's own 8 or 16 bits, rounding the colour to them).
// The tool rounds the product once, oiiotool in steps: they agree to 2 float steps.
TEST_P(FloatAlphaTest, DistanceZeroStoresWhatOiiotoolStores) {
  REQUIRE_PROGRAM("oiiotool");
  const AlphaCase& c = GetParam();
  if (c.bits == 8) {
    // Every pair of colour value and alpha.
    Picture<uint8_t> in{256, 256, 4, {}};
    for (int v = 0; v < 65536; ++v) {
      for (int k : {v % 256, 255 - v % 256, (v * 7) % 256, v / 256}) {
        in.data.push_back(static_cast<uint8_t>(k));
      }
    }
    WritePicture(Path(c.file), in);
  } else {
    WritePicture(Path(c.file), EverySixteenBitValue());
  }
  const RunResult run =
      Run({"render", c.file, "--depth", "32", "-o", "tool.exr", "--distance", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const RunResult oiio = RunShell("cd " + ShellQuoted(dir.string()) +
                                  " && oiiotool --iconfig oiio:UnassociatedAlpha 1 " + c.file +
                                  " --premult -d float -o oiiotool.exr 2>&1");
  ASSERT_EQ(oiio.exit_code, 0) << oiio.output;
  TypeDesc format;
  const auto tool = ReadPicture<float>(Path("tool.exr"), &format);
  EXPECT_EQ(format, TypeDesc::FLOAT);
  const auto reference = ReadPicture<float>(Path("oiiotool.exr"));
  ASSERT_EQ(tool.data.size(), reference.data.size());
  size_t off = 0;
  for (size_t i = 0; i < tool.data.size(); ++i) {
    if (!(std::abs(tool.data[i] - reference.data[i]) <= 2.4e-7f) && off++ < 5) {
      ADD_FAILURE() << "value " << i << ": " << tool.data[i] << ", oiiotool " << reference.data[i];
    }
  }
  EXPECT_EQ(off, 0u);
}

INSTANTIATE_TEST_SUITE_P(EightAndSixteenBits, FloatAlphaTest,
                         ::testing::Values(AlphaCase{"png8", "in.png", 8},
                                           AlphaCase{"png16", "in.png", 16},
                                           AlphaCase{"tiff16", "in.tif", 16}),
                         [](const auto& info) { return info.param.name; });

// What --data-format stores, as oiiotool reads the file, and what each format refuses
// before anything is written.
TEST_F(DepthTest, DataFormatIsStoredOrRefusedPerFormat) {
  REQUIRE_PROGRAM("oiiotool");
  WritePicture(Path("in.png"), Varied<uint8_t>(12, 8, 4, 255));
  const struct {
    const char* output;
    const char* data_format;
    const char* stored;  // oiiotool's summary line, or "" for a refusal
    const char* refusal;
  } cases[] = {
      {"a.tif", "float", "4 channel, float tiff", ""},
      {"b.tif", "uint16", "4 channel, uint16 tiff", ""},
      {"c.exr", "half", "4 channel, half openexr", ""},
      {"d.png", "uint16", "4 channel, uint16 png", ""},
      {"e.dpx", "uint12", "4 channel, uint12 dpx", ""},
      {"f.jpg", "uint8", "3 channel, uint8 jpeg", ""},
      {"g.exr", "uint16", "", "--data-format uint16: OpenEXR outputs store half or float"},
      {"h.jpg", "uint16", "", "--data-format uint16: JPEG outputs store uint8"},
      {"i.tif", "half", "", "--data-format half: TIFF outputs store uint8, uint16 or float"},
      {"j.dpx", "float", "",
       "--data-format float: DPX outputs store uint8, uint10, uint12 or uint16"},
      {"k.png", "uint12", "", "--data-format uint12: PNG outputs store uint8 or uint16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.data_format);
    const RunResult run = Run({"render", "in.png", "-o", c.output, "--data-format", c.data_format});
    if (*c.refusal != '\0') {
      EXPECT_EQ(run.exit_code, 2) << run.output;
      EXPECT_NE(run.output.find(c.refusal), std::string::npos) << run.output;
      EXPECT_FALSE(fs::exists(Path(c.output)));
      continue;
    }
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const RunResult info = RunShell("oiiotool --info " + ShellQuoted(Path(c.output)) + " 2>&1");
    EXPECT_NE(info.output.find(c.stored), std::string::npos) << info.output;
  }
  const RunResult unknown = Run({"render", "in.png", "-o", "x.png", "--data-format", "int8"});
  EXPECT_EQ(unknown.exit_code, 2) << unknown.output;

  // OpenEXR's uint32 channels are ids, which half or float would not hold: they stay so.
  const RunResult ids = RunShell(
      "cd " + ShellQuoted(dir.string()) +
      " && oiiotool --pattern constant:color=0.5,0.5,0.5,1,3 8x6 5 --chnames R,G,B,A,id -d half "
      "-d id=uint -o ids.exr 2>&1");
  ASSERT_EQ(ids.exit_code, 0) << ids.output;
  const RunResult run = Run({"render", "ids.exr", "-o", "ids_float.exr", "--data-format", "float"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const RunResult info = RunShell("oiiotool --info -v " + ShellQuoted(Path("ids_float.exr")) +
                                  " 2>&1 | grep 'channel list'");
  EXPECT_EQ(info.output,
            "    channel list: R (float), G (float), B (float), A (float), id (uint)\n");
}

// DPX out of other formats: at the display window, 16 bits from half (which every DPX
// reader decodes), and 10 or 12 bits as asked, each value where ffmpeg decodes it.
TEST_F(DepthTest, DpxFromOtherFormatsAsFfmpegDecodesIt) {
  REQUIRE_PROGRAM("ffprobe");
  REQUIRE_PROGRAM("ffmpeg");
  // A half OpenEXR whose data window (12x8 at 5,3) lies inside a 20x16 display window.
  {
    OIIO::ImageSpec spec(12, 8, 4, TypeDesc::HALF);
    spec.x = 5;
    spec.y = 3;
    spec.full_width = 20;
    spec.full_height = 16;
    const std::vector<float> pixels(12 * 8 * 4, 0.5f);
    auto out = OIIO::ImageOutput::create(Path("window.exr"));
    ASSERT_TRUE(out && out->open(Path("window.exr"), spec));
    ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
  }
  RunResult run = Run({"render", "window.exr", "-o", "window.dpx"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const RunResult probe =
      RunShell("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 " +
               ShellQuoted(Path("window.dpx")) + " 2>&1");
  EXPECT_EQ(probe.output, "20,16,rgba64le\n");

  // 16-bit RGB holding every 10-bit (or 12-bit) code scaled to 16 bits, moved by 3,2.
  for (const int bits : {10, 12}) {
    SCOPED_TRACE(std::to_string(bits) + " bits");
    const int codes = 1 << bits, width = 64, height = codes / 64;
    Picture<uint16_t> in{width, height, 3, {}};
    std::vector<int> code;
    for (int i = 0; i < width * height; ++i) {
      for (int k : {i, codes - 1 - i, (i * 5) % codes}) {
        code.push_back(k);
        in.data.push_back(static_cast<uint16_t>(std::lround(k * 65535.0 / (codes - 1))));
      }
    }
    WritePicture(Path("codes.png"), in);
    const std::string name = "codes" + std::to_string(bits) + ".dpx";
    run = Run({"render", "codes.png", "-o", name, "--data-format", "uint" + std::to_string(bits),
               "--offset", "3,2", "--tiling", "repeat"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const RunResult info = Run({"info", name});
    EXPECT_NE(info.output.find("uint" + std::to_string(bits) + ", read as uint16"),
              std::string::npos)
        << info.output;
    // gbrp10le / gbrp12le: planes of green, blue, red, 16-bit little-endian.
    const auto bytes =
        OutputBytes("ffmpeg -v error -i " + ShellQuoted(Path(name)) + " -f rawvideo -pix_fmt gbrp" +
                    std::to_string(bits) + "le - 2>/dev/null");
    ASSERT_EQ(bytes.size(), static_cast<size_t>(width) * height * 3 * 2);
    size_t wrong = 0;
    const int plane_of[3] = {2, 0, 1};  // red, green, blue
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const int sx = (x - 3 + width) % width, sy = (y - 2 + height) % height;
        for (int k = 0; k < 3; ++k) {
          const size_t at = (static_cast<size_t>(plane_of[k]) * width * height +
                             static_cast<size_t>(y) * width + x) *
                            2;
          const int got = bytes[at] | bytes[at + 1] << 8;
          const int want = code[(static_cast<size_t>(sy) * width + sx) * 3 + k];
          if (got != want && wrong++ < 5) {
            ADD_FAILURE() << "(" << x << "," << y << ") channel " << k << ": " << got << ", not "
                          << want;
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// DPX holds no grey with alpha: the transparency the Off mode uncovers in an opaque grey
// image is composited over the background (black), as in JPEG, and the file stays grey.
TEST_F(DepthTest, OpaqueGreyToDpxUncoveredIsCompositedOverTheBackground) {
  REQUIRE_PROGRAM("ffmpeg");
  WritePicture(Path("grey.png"), Picture<uint16_t>{8, 6, 1, std::vector<uint16_t>(48, 30000)});
  const RunResult run = Run({"render", "grey.png", "-o", "grey.dpx", "--distance", "3",
                             "--direction", "90", "--tiling", "off"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto bytes = OutputBytes("ffmpeg -v error -i " + ShellQuoted(Path("grey.dpx")) +
                                 " -f rawvideo -pix_fmt gray16le - 2>/dev/null");
  ASSERT_EQ(bytes.size(), 48u * 2);
  for (int i = 0; i < 48; ++i) {
    EXPECT_EQ(bytes[i * 2] | bytes[i * 2 + 1] << 8, i % 8 < 3 ? 0 : 30000) << "pixel " << i;
  }
}

}  // namespace
}  // namespace tool_test
