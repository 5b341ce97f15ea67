// The tool's OpenEXR writer against readers it did not write: OpenEXR's own C++ reader
// gives back the exact values it was given (or, of float values, those of OpenImageIO's
// uncompressed file of them), exrheader shows the header of the file OpenImageIO writes
// uncompressed but for its compression, and oiiotool, ffmpeg and ImageMagick decode it as
// they decode that file; for half, float and uint channels, 1 to
// 12 channels, odd sizes, a data window apart from the display window, test-sized and
// bench-sized frames. Then the tool itself, rendering to ZIP, against its own uncompressed
// output.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "exr_writer.h"
#include "tool_test.h"

namespace tidewarp {
namespace {

using tool_test::HaveProgram;
using tool_test::InCi;
using tool_test::RunShell;
using tool_test::ShellQuoted;

struct Case {
  std::string name;
  int width, height;
  std::vector<std::string> channels;
  std::vector<OIIO::TypeDesc> types;  // one per channel
  std::string compression;
  int x = 0, y = 0;                     // the data window's origin
  int full_width = 0, full_height = 0;  // the display window, from 0,0; 0: the data window
  bool smooth = true;                   // gradients and a little noise; else noise alone
};

std::vector<OIIO::TypeDesc> All(size_t n, OIIO::TypeDesc type) {
  return std::vector<OIIO::TypeDesc>(n, type);
}

const std::vector<std::string> kRgba = {"R", "G", "B", "A"};
const std::vector<std::string> kTwelve = {"R",   "G",   "B",   "A",   "N.X",     "N.Y",
                                          "N.Z", "P.X", "P.Y", "P.Z", "depth.Z", "mask.Y"};

OIIO::ImageSpec SpecOf(const Case& c) {
  OIIO::ImageSpec spec(c.width, c.height, int(c.channels.size()), c.types[0]);
  spec.channelnames = c.channels;
  spec.channelformats = c.types;
  spec.x = c.x;
  spec.y = c.y;
  spec.full_x = spec.full_y = 0;
  spec.full_width = c.full_width > 0 ? c.full_width : c.width;
  spec.full_height = c.full_height > 0 ? c.full_height : c.height;
  if (spec.channelnames.size() >= 4 && spec.channelnames[3] == "A") spec.alpha_channel = 3;
  spec.attribute("compression", c.compression);
  spec.attribute("Copyright", "Tidewarp test");
  // Else the library stamps each file with the time it is written.
  spec.attribute("DateTime", "2026:01:02 03:04:05");
  spec.attribute("PixelAspectRatio", 1.5f);
  spec.attribute("openexr:ImageHistory", "made by exr_writer_test");
  spec.attribute("oiio:subimagename", "");
  return spec;
}

// Interleaved pixels in each channel's own type: finite values only, so that every reader
// compares them as numbers.
std::vector<unsigned char> Pixels(const Case& c, const OIIO::ImageSpec& spec) {
  std::mt19937 random(static_cast<unsigned>(c.width * 131 + c.height));
  std::normal_distribution<float> noise(0.0f, c.smooth ? 0.01f : 0.3f);
  std::vector<unsigned char> pixels(spec.image_bytes(true));
  unsigned char* at = pixels.data();
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      for (size_t ch = 0; ch < c.channels.size(); ++ch) {
        const float base =
            c.smooth ? float(x + 2 * y + int(ch) * 37) / float(c.width + c.height) : 0.5f;
        const float value = base + noise(random);
        const OIIO::TypeDesc type = c.types[ch];
        if (type == OIIO::TypeDesc::UINT) {
          const uint32_t id = uint32_t(x / 7 + y / 5 * 1000) ^ uint32_t(random() & 3);
          std::memcpy(at, &id, 4);
        } else {
          OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &value, type, at, 1);
        }
        at += type.size();
      }
    }
  }
  return pixels;
}

// Float values for every channel, as the tool hands them to a writer: many that half
// rounds (either way, and ties), beyond half's range, below its normals, negative, zero.
std::vector<float> FloatPixels(const Case& c) {
  std::mt19937 random(static_cast<unsigned>(c.width * 7 + c.height * 3 + 1));
  std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
  static const float kEdges[] = {
      0.0f,    -0.0f, 65504.0f, 65520.0f, 1e6f, -1e6f, 6e-8f, 3e-5f, 1.0f + 1.0f / 2048.0f,
      4096.5f, 1e-3f, 70000.25f};
  std::vector<float> values(size_t(c.width) * size_t(c.height) * c.channels.size());
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = random() % 17 == 0 ? kEdges[random() % 12] : unit(random);
  }
  return values;
}

std::vector<unsigned char> WriteWithLibrary(const OIIO::ImageSpec& spec, const void* pixels,
                                            OIIO::TypeDesc buffer = OIIO::TypeDesc::UNKNOWN) {
  OIIO::Filesystem::IOVecOutput memory;
  const auto out = OIIO::ImageOutput::create("openexr");
  EXPECT_TRUE(out && out->set_ioproxy(&memory) && out->open("frame.exr", spec) &&
              out->write_image(buffer, pixels) && out->close())
      << (out ? out->geterror() : OIIO::geterror());
  return memory.buffer();
}

std::string Save(const std::string& name, const std::vector<unsigned char>& bytes) {
  const std::string path =
      ::testing::TempDir() + "exr_writer_" + name + "_" + std::to_string(::getpid()) + ".exr";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The interleaved values of `path` as OpenEXR's C++ reader gives them, each channel in
// its type in `spec`, and the file's compression.
std::vector<unsigned char> ReadWithOpenExr(const std::string& path, const OIIO::ImageSpec& spec,
                                           Imf::Compression& compression) {
  Imf::InputFile file(path.c_str());
  compression = file.header().compression();
  const Imath::Box2i window = file.header().dataWindow();
  EXPECT_EQ(window.min.x, spec.x);
  EXPECT_EQ(window.min.y, spec.y);
  EXPECT_EQ(window.max.x - window.min.x + 1, spec.width);
  EXPECT_EQ(window.max.y - window.min.y + 1, spec.height);
  std::vector<unsigned char> pixels(spec.image_bytes(true));
  const size_t x_stride = spec.pixel_bytes(true);
  const size_t y_stride = x_stride * size_t(spec.width);
  Imf::FrameBuffer frame;
  size_t offset = 0;
  for (int ch = 0; ch < spec.nchannels; ++ch) {
    const OIIO::TypeDesc type = spec.channelformat(ch);
    const Imf::PixelType pixel_type = type == OIIO::TypeDesc::HALF    ? Imf::HALF
                                      : type == OIIO::TypeDesc::FLOAT ? Imf::FLOAT
                                                                      : Imf::UINT;
    char* base = reinterpret_cast<char*>(pixels.data()) + offset -
                 ptrdiff_t(spec.x) * ptrdiff_t(x_stride) - ptrdiff_t(spec.y) * ptrdiff_t(y_stride);
    frame.insert(spec.channelnames[size_t(ch)], Imf::Slice(pixel_type, base, x_stride, y_stride));
    offset += type.size();
  }
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return pixels;
}

// exrheader's report of `path` but the line naming it and its compression.
std::string HeaderOf(const std::string& path) {
  std::istringstream lines(RunShell("exrheader " + ShellQuoted(path)).output);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.rfind("file " + path, 0) == 0 || line.rfind("compression ", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

class ExrBlocksTest : public ::testing::TestWithParam<Case> {};

// OpenEXR's own reader gives back the values written, exactly: those given in each
// channel's own type, and of float values given, those of the library's own uncompressed
// file of them. The header is the one the library wrote; the file is within 10 % of the
// library's own ZIP or ZIPS file.
TEST_P(ExrBlocksTest, OpenExrReadsBackTheValuesAndTheHeader) {
  const Case& c = GetParam();
  const OIIO::ImageSpec spec = SpecOf(c);
  const std::vector<unsigned char> pixels = Pixels(c, spec);
  ExrBlocks blocks;
  ASSERT_TRUE(ExrEncoderTakes(spec, blocks));
  EXPECT_EQ(blocks.single_lines, c.compression.rfind("zips", 0) == 0);
  OIIO::ImageSpec uncompressed_spec = spec;
  uncompressed_spec.attribute("compression", "none");
  Imf::Compression compression = Imf::NUM_COMPRESSION_METHODS;

  const std::vector<unsigned char> ours =
      EncodeExr(spec, pixels.data(), OIIO::TypeDesc::UNKNOWN, blocks, "frame.exr");
  const std::vector<unsigned char> theirs = WriteWithLibrary(spec, pixels.data());
  const std::string ours_path = Save(c.name + "_ours", ours);
  const std::string plain_path =
      Save(c.name + "_plain", WriteWithLibrary(uncompressed_spec, pixels.data()));
  EXPECT_TRUE(ReadWithOpenExr(ours_path, spec, compression) == pixels) << "OpenEXR";
  EXPECT_EQ(compression, blocks.single_lines ? Imf::ZIPS_COMPRESSION : Imf::ZIP_COMPRESSION);
  if (HaveProgram("exrheader")) {
    const std::string header = HeaderOf(ours_path);
    EXPECT_NE(header.find("owner (type string): \"Tidewarp test\""), std::string::npos) << header;
    EXPECT_EQ(header, HeaderOf(plain_path));
  } else if (InCi()) {
    ADD_FAILURE() << "exrheader is missing; ./build.sh deps installs it";
  }
  const double ratio = double(ours.size()) / double(theirs.size());
  EXPECT_LT(ratio, 1.10) << ours.size() << " bytes against the library's " << theirs.size();
  std::cout << c.name << ": " << ours.size() << " bytes, the library's " << theirs.size() << " ("
            << ratio << ")\n";

  const std::vector<float> floats = FloatPixels(c);
  const std::string from_floats =
      Save(c.name + "_floats", EncodeExr(spec, floats.data(), OIIO::TypeDesc::FLOAT, blocks, "f"));
  const std::string plain_floats =
      Save(c.name + "_plain_floats",
           WriteWithLibrary(uncompressed_spec, floats.data(), OIIO::TypeDesc::FLOAT));
  EXPECT_TRUE(ReadWithOpenExr(from_floats, spec, compression) ==
              ReadWithOpenExr(plain_floats, spec, compression))
      << "OpenEXR, float values given";
  for (const std::string& path : {ours_path, plain_path, from_floats, plain_floats}) {
    std::remove(path.c_str());
  }
}

// oiiotool, ffmpeg and ImageMagick decode the file as they decode the library's
// uncompressed one: every value the same.
TEST_P(ExrBlocksTest, OiiotoolFfmpegAndImageMagickReadItAsTheUncompressedFile) {
  const Case& c = GetParam();
  const OIIO::ImageSpec spec = SpecOf(c);
  const std::vector<unsigned char> pixels = Pixels(c, spec);
  ExrBlocks blocks;
  ASSERT_TRUE(ExrEncoderTakes(spec, blocks));
  OIIO::ImageSpec uncompressed_spec = spec;
  uncompressed_spec.attribute("compression", "none");
  const std::string ours =
      Save(c.name + "_ours2", EncodeExr(spec, pixels.data(), OIIO::TypeDesc::UNKNOWN, blocks, "f"));
  const std::string plain =
      Save(c.name + "_plain2", WriteWithLibrary(uncompressed_spec, pixels.data()));
  int ran = 0;
  if (HaveProgram("oiiotool")) {
    const auto diff = RunShell("oiiotool --fail 0 --warn 0 " + ShellQuoted(ours) + " " +
                               ShellQuoted(plain) + " --diff 2>&1");
    EXPECT_EQ(diff.exit_code, 0) << diff.output;
    EXPECT_NE(diff.output.find("PASS"), std::string::npos) << diff.output;
    ++ran;
  }
  // ffmpeg's own decoder reads the colour channels (Y, or R, G, B and A) as float.
  const bool colour = c.channels == std::vector<std::string>{"Y"} ||
                      (c.channels.size() >= 3 && c.channels[0] == "R" && c.channels[1] == "G" &&
                       c.channels[2] == "B");
  if (colour && HaveProgram("ffmpeg")) {
    auto decode = [](const std::string& path) {
      return RunShell("ffmpeg -v error -i " + ShellQuoted(path) +
                      " -f rawvideo -pix_fmt gbrapf32le - 2>/dev/null")
          .output;
    };
    const std::string expected = decode(plain);
    EXPECT_GT(expected.size(), size_t(0));
    EXPECT_TRUE(decode(ours) == expected) << "ffmpeg";
    ++ran;
  }
  if (colour && HaveProgram("convert-im6.q16")) {
    auto decode = [](const std::string& path) {
      return RunShell("convert-im6.q16 " + ShellQuoted(path) + " -depth 16 rgba:- 2>/dev/null")
          .output;
    };
    const std::string expected = decode(plain);
    EXPECT_GT(expected.size(), size_t(0));
    EXPECT_TRUE(decode(ours) == expected) << "ImageMagick";
    ++ran;
  }
  std::remove(ours.c_str());
  std::remove(plain.c_str());
  if (ran == 0) {
    if (InCi()) FAIL() << "oiiotool, ffmpeg and ImageMagick are missing; ./build.sh deps";
    GTEST_SKIP() << "oiiotool, ffmpeg and ImageMagick are missing";
  }
}

const OIIO::TypeDesc kHalf = OIIO::TypeDesc::HALF, kFloat = OIIO::TypeDesc::FLOAT;

INSTANTIATE_TEST_SUITE_P(
    Layouts, ExrBlocksTest,
    ::testing::Values(
        Case{"one_pixel_half_y", 1, 1, {"Y"}, All(1, kHalf), "zip"},
        Case{"odd_rgba_half_offset", 333, 217, kRgba, All(4, kHalf), "zip", 5, -7, 400, 300},
        Case{"odd_rgb_float_zips", 97, 45, {"R", "G", "B"}, All(3, kFloat), "zips:6", -3, 11},
        Case{"two_half_noise", 61, 33, {"R", "G"}, All(2, kHalf), "zip:9", 0, 0, 0, 0, false},
        Case{"rgba_float_noise_zips", 40, 19, kRgba, All(4, kFloat), "zips", 0, 0, 0, 0, false},
        Case{"twelve_half_odd", 131, 37, kTwelve, All(12, kHalf), "zip:4", 1, 2, 140, 50},
        Case{"mixed_half_float_uint",
             50,
             17,
             {"R", "G", "B", "Z", "id"},
             {kHalf, kHalf, kHalf, kFloat, OIIO::TypeDesc::UINT},
             "zip"},
        Case{"bench_1080p_rgba_half", 1920, 1080, kRgba, All(4, kHalf), "zip"},
        Case{"bench_1080p_twelve_half", 1920, 1080, kTwelve, All(12, kHalf), "zip"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Outputs the library keeps: tiled, other compressions, another line order.
TEST(ExrEncoderTakes, LeavesToTheLibraryWhatItDoesNotWrite) {
  OIIO::ImageSpec spec(8, 8, 3, OIIO::TypeDesc::HALF);
  ExrBlocks blocks;
  EXPECT_TRUE(ExrEncoderTakes(spec, blocks)) << "no compression named: the library's zip";
  EXPECT_FALSE(blocks.single_lines);
  EXPECT_EQ(blocks.igzip_level, 2) << "OpenEXR's own zlib level, 4";
  for (const auto& [named, level] : std::vector<std::pair<std::string, int>>{
           {"zip:1", 1}, {"zips:3", 1}, {"zip:6", 2}, {"zips", 2}, {"zip:7", 3}, {"zip:9", 3}}) {
    OIIO::ImageSpec s = spec;
    s.attribute("compression", named);
    ASSERT_TRUE(ExrEncoderTakes(s, blocks)) << named;
    EXPECT_EQ(blocks.igzip_level, level) << named;
  }
  for (const char* other : {"none", "piz", "dwaa:45", "rle", "pxr24", "b44"}) {
    OIIO::ImageSpec s = spec;
    s.attribute("compression", other);
    EXPECT_FALSE(ExrEncoderTakes(s, blocks)) << other;
  }
  OIIO::ImageSpec tiled = spec;
  tiled.tile_width = tiled.tile_height = 4;
  EXPECT_FALSE(ExrEncoderTakes(tiled, blocks));
  OIIO::ImageSpec decreasing = spec;
  decreasing.attribute("openexr:lineOrder", "decreasingY");
  EXPECT_FALSE(ExrEncoderTakes(decreasing, blocks));
}

// The tool's own outputs: a render to ZIP or ZIPS holds the header (the input's metadata,
// windows, channels) and the values of the same render written uncompressed, which the
// library writes alone.
class ExrOutputTest : public tool_test::ToolTest {};

TEST_F(ExrOutputTest, ZipOutputsHoldTheUncompressedOutputsHeaderAndValues) {
  const Case c{"input", 203, 71, {"R", "G", "B", "A", "Z"}, All(5, kHalf), "zip", 4, 9, 220, 90};
  OIIO::ImageSpec spec = SpecOf(c);
  spec.attribute("DateTime", "2026:12:31 23:59:59");
  spec.attribute(
      "chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8),
      std::vector<float>{0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f}.data());
  const std::vector<unsigned char> pixels = Pixels(c, spec);
  const std::vector<unsigned char> input = WriteWithLibrary(spec, pixels.data());
  std::ofstream(Path("in.exr"), std::ios::binary)
      .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  const auto plain =
      Run({"render", "in.exr", "-o", "plain.exr", "--offset", "3,-2", "--compression", "none"});
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(Path("plain.exr"));
  ASSERT_TRUE(in);
  const OIIO::ImageSpec written = in->spec();
  in.reset();
  Imf::Compression compression = Imf::NUM_COMPRESSION_METHODS;
  const std::vector<unsigned char> expected =
      ReadWithOpenExr(Path("plain.exr"), written, compression);
  EXPECT_EQ(compression, Imf::NO_COMPRESSION);
  for (const std::string name : {"zip", "zips", "zip:7", ""}) {
    std::vector<std::string> args = {"render", "in.exr", "-o", "out.exr", "--offset", "3,-2"};
    if (!name.empty()) args.insert(args.end(), {"--compression", name});
    const auto out = Run(args);
    ASSERT_EQ(out.exit_code, 0) << name << ": " << out.output;
    EXPECT_TRUE(ReadWithOpenExr(Path("out.exr"), written, compression) == expected) << name;
    EXPECT_EQ(compression,
              name.rfind("zips", 0) == 0 ? Imf::ZIPS_COMPRESSION : Imf::ZIP_COMPRESSION)
        << name;
    if (HaveProgram("exrheader")) {
      const std::string header = HeaderOf(Path("out.exr"));
      EXPECT_EQ(header, HeaderOf(Path("plain.exr"))) << name;
      EXPECT_NE(header.find("chromaticities"), std::string::npos) << header;
      EXPECT_NE(header.find("2026:12:31 23:59:59"), std::string::npos) << header;
    }
  }
}

}  // namespace
}  // namespace tidewarp
