// Every output format from real-looking inputs: photos with EXIF, ICC and XMP, 8- and
// 16-bit TIFF, grey and palette PNG, a multilayer OpenEXR render, 10-bit DPX and Cineon.
// Each output is read back by readers that are not the tool's: OpenImageIO's oiiotool,
// libtiff's tiffinfo, ImageMagick's identify and ffmpeg's ffprobe, where they read the
// format.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "tool_test.h"

namespace tool_test {
namespace {

// Skips the test when a reader is missing, outside CI; in CI a missing reader fails.
#define REQUIRE_PROGRAM(program)                                                    \
  do {                                                                              \
    if (!HaveProgram(program)) {                                                    \
      if (InCi()) FAIL() << program << " is missing (./build.sh deps installs it)"; \
      GTEST_SKIP() << program << " is missing";                                     \
    }                                                                               \
  } while (0)

constexpr int kWidth = 40, kHeight = 30;

// A small ICC profile of a monitor in RGB: a header as libpng checks it (the length, the
// signature, the D50 illuminant) and one tag, the media white point.
std::vector<unsigned char> SmallIccProfile() {
  std::vector<unsigned char> p(164, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  put(0, 164);
  put(8, 0x02100000);  // version 2.1
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], "RGB ", 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  put(68, 0x0000F6D6);  // D50: X 0.9642, Y 1, Z 0.8249 in s15.16
  put(72, 0x00010000);
  put(76, 0x0000D32D);
  put(128, 1);  // one tag: wtpt, 20 bytes at 144
  std::memcpy(&p[132], "wtpt", 4);
  put(136, 144);
  put(140, 20);
  std::memcpy(&p[144], "XYZ ", 4);
  put(152, 0x0000F6D6);
  put(156, 0x00010000);
  put(160, 0x0000D32D);
  return p;
}

// Pixels of `channels` channels varied enough to show any channel out of place.
std::vector<float> Values(int channels) {
  std::vector<float> values;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < channels; ++c) {
        values.push_back(static_cast<float>(((x * 7 + y * 13 + c * 29) % 64) / 63.0));
      }
    }
  }
  return values;
}

void Write(const std::string& path, OIIO::ImageSpec spec) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, Values(spec.nchannels).data()))
      << out->geterror();
  ASSERT_TRUE(out->close()) << out->geterror();
}

void WithExif(OIIO::ImageSpec& spec) {
  spec.attribute("Make", "Tidewarp Test Camera");
  spec.attribute("Exif:ExposureTime", 1.0f / 125);
  spec.attribute("Exif:FNumber", 5.6f);
  spec.attribute("Exif:ColorSpace", 1);  // sRGB, as every sRGB PNG and JPEG reads
}

struct Input {
  std::string name;  // the file, in the test's folder
  std::function<void(const fs::path& dir)> make;
  // Output extensions refused today, with the reason in a comment where they are listed.
  std::vector<std::string> refused = {};
};

std::vector<Input> Inputs() {
  using OIIO::ImageSpec;
  using OIIO::TypeDesc;
  return {
      {"srgb.png",
       [](const fs::path& d) {
         ImageSpec spec(kWidth, kHeight, 3, TypeDesc::UINT8);
         spec.attribute("oiio:ColorSpace", "sRGB");
         Write((d / "srgb.png").string(), spec);
       }},
      {"exif.jpg",
       [](const fs::path& d) {
         ImageSpec spec(kWidth, kHeight, 3, TypeDesc::UINT8);
         WithExif(spec);
         Write((d / "exif.jpg").string(), spec);
       }},
      // Made by ImageMagick, as a photo editor would: the profile in APP2, XMP in APP1.
      {"icc_xmp.jpg",
       [](const fs::path& d) {
         const auto icc = SmallIccProfile();
         std::ofstream((d / "p.icc").string(), std::ios::binary)
             .write(reinterpret_cast<const char*>(icc.data()),
                    static_cast<std::streamsize>(icc.size()));
         std::ofstream((d / "p.xmp").string())
             << "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
                "xmlns:x='adobe:ns:meta/'><rdf:RDF "
                "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/></rdf:RDF></x:xmpmeta>"
                "<?xpacket end='w'?>";
         const std::string command = "cd " + ShellQuoted(d.string()) +
                                     " && convert-im6.q16 -size 40x30 gradient:red-blue -profile "
                                     "p.icc -profile p.xmp icc_xmp.jpg";
         ASSERT_EQ(std::system(command.c_str()), 0);
       }},
      {"exif8.tif",
       [](const fs::path& d) {
         ImageSpec spec(kWidth, kHeight, 4, TypeDesc::UINT8);
         spec.alpha_channel = 3;
         WithExif(spec);
         Write((d / "exif8.tif").string(), spec);
       }},
      {"exif16.tif",
       [](const fs::path& d) {
         ImageSpec spec(kWidth, kHeight, 3, TypeDesc::UINT16);
         WithExif(spec);
         Write((d / "exif16.tif").string(), spec);
       }},
      {"grey.png",
       [](const fs::path& d) {
         Write((d / "grey.png").string(), ImageSpec(kWidth, kHeight, 1, TypeDesc::UINT8));
       }},
      {"palette.png",
       [](const fs::path& d) {
         const std::string command = "cd " + ShellQuoted(d.string()) +
                                     " && convert-im6.q16 -size 40x30 plasma:fractal -colors 16 "
                                     "PNG8:palette.png";
         ASSERT_EQ(std::system(command.c_str()), 0);
       }},
      // As a 3D renderer writes its layers: colour and alpha in half, depth in float,
      // normals in half, all in one part.
      {"multilayer.exr",
       [](const fs::path& d) {
         ImageSpec spec(kWidth, kHeight, 8, TypeDesc::HALF);
         spec.channelnames = {"ViewLayer.Combined.R", "ViewLayer.Combined.G",
                              "ViewLayer.Combined.B", "ViewLayer.Combined.A",
                              "ViewLayer.Depth.Z",    "ViewLayer.Normal.X",
                              "ViewLayer.Normal.Y",   "ViewLayer.Normal.Z"};
         spec.channelformats.assign(8, TypeDesc::HALF);
         spec.channelformats[4] = TypeDesc::FLOAT;
         spec.alpha_channel = 3;
         Write((d / "multilayer.exr").string(), spec);
       }},
      {"ten.dpx",
       [](const fs::path& d) {
         ImageSpec spec(kWidth, kHeight, 3, TypeDesc::UINT16);
         spec.attribute("oiio:BitsPerSample", 10);
         spec.attribute("dpx:Transfer", "Printing density");
         spec.attribute("dpx:Colorimetric", "Printing density");
         spec.attribute("dpx:TimeCode", 0x01000000);
         spec.attribute("dpx:FrameRate", 24.0f);
         Write((d / "ten.dpx").string(), spec);
       }},
      // Made by ImageMagick: OpenImageIO has no Cineon writer.
      {"log.cin",
       [](const fs::path& d) {
         const std::string command = "cd " + ShellQuoted(d.string()) +
                                     " && convert-im6.q16 -size 40x30 gradient:white-black "
                                     "-depth 10 log.cin";
         ASSERT_EQ(std::system(command.c_str()), 0);
       }},
  };
}

void PrintTo(const Input& input, std::ostream* os) {
  *os << input.name;
}

class FormatsTest : public ToolTest, public ::testing::WithParamInterface<Input> {};

TEST_P(FormatsTest, EveryOutputOpensInEveryReader) {
  for (const char* program : {"oiiotool", "tiffinfo", "identify-im6.q16", "ffprobe"}) {
    REQUIRE_PROGRAM(program);
  }
  REQUIRE_PROGRAM("convert-im6.q16");
  const Input& input = GetParam();
  input.make(dir);
  ASSERT_TRUE(fs::exists(Path(input.name)));
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  for (const std::string ext : {"png", "jpg", "tif", "exr", "dpx"}) {
    SCOPED_TRACE(input.name + " to ." + ext);
    const std::string output = "out." + ext;
    // Repeat covers the whole layer, so every format's data window is the whole image.
    const RunResult run = Run({"render", input.name, "-o", output, "--distance", "7", "--direction",
                               "120", "--tiling", "repeat"});
    const bool refused =
        std::find(input.refused.begin(), input.refused.end(), ext) != input.refused.end();
    if (refused) {
      EXPECT_EQ(run.exit_code, 3) << run.output;
      EXPECT_FALSE(fs::exists(Path(output)));
      continue;
    }
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string file = ShellQuoted(Path(output));
    // OpenImageIO.
    const RunResult oiio = RunShell("oiiotool " + file + " --echo '{TOP.width}x{TOP.height}' 2>&1");
    EXPECT_EQ(oiio.exit_code, 0) << oiio.output;
    EXPECT_NE(oiio.output.find(size), std::string::npos) << oiio.output;
    // libtiff: every directory read, no field missing.
    if (ext == "tif") {
      const RunResult tiff = RunShell("tiffinfo " + file + " 2>&1");
      EXPECT_EQ(tiff.exit_code, 0) << tiff.output;
      EXPECT_EQ(tiff.output.find("issing required"), std::string::npos) << tiff.output;
      EXPECT_NE(tiff.output.find("Image Width: " + std::to_string(kWidth) +
                                 " Image Length: " + std::to_string(kHeight)),
                std::string::npos)
          << tiff.output;
    }
    // ImageMagick reads all but OpenEXR in this build.
    if (ext != "exr") {
      const RunResult magick = RunShell("identify-im6.q16 -format '%wx%h\\n' " + file + " 2>&1");
      EXPECT_EQ(magick.exit_code, 0) << magick.output;
      // Its PNG reader warns of any profile shorter than a full one, as the test's is.
      const std::string last = size + "\n";
      EXPECT_TRUE(magick.output.size() >= last.size() &&
                  magick.output.compare(magick.output.size() - last.size(), last.size(), last) == 0)
          << magick.output;
    }
    // ffmpeg reads every format, but not OpenEXR files without R, G, B or Y channels
    // (named layers, Cineon's I, I2, I3), nor TIFFs of more than four samples a pixel (the
    // multilayer file's eight channels, kept whole in one data format).
    const bool named_layers = input.name == "multilayer.exr" || input.name == "log.cin";
    if (!(ext == "exr" && named_layers) && !(ext == "tif" && input.name == "multilayer.exr")) {
      const RunResult ffprobe = RunShell(
          "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
          "csv=p=0 " +
          file + " 2>&1");
      EXPECT_EQ(ffprobe.exit_code, 0) << ffprobe.output;
      EXPECT_EQ(ffprobe.output, std::to_string(kWidth) + "," + std::to_string(kHeight) + "\n");
    }
    fs::remove(Path(output));
  }
}

class WidePngTest : public ToolTest {};

// PNG allows 2^31 - 1 pixels a side, where libpng's default stops at a million: a row of a
// million and one pixels is written, from 8-bit values and from half values (the float
// path), with nothing from libpng on stderr, and ffmpeg reads the values back. The library's
// reader keeps the default, so the tool refuses such a file as an input, in one line. 0.25 in half
// is exact, and 0.25 of 65535 rounds to 16384.
TEST_F(WidePngTest, RowsBeyondAMillionPixels) {
  REQUIRE_PROGRAM("ffmpeg");
  constexpr int kWide = 1000001;
  struct Case {
    std::string input;
    OIIO::TypeDesc type;
    float value;
    const char* pix_fmt;
    unsigned expected;
  };
  for (const Case& c : {Case{"wide.tif", OIIO::TypeDesc::UINT8, 0.6f, "rgb24", 153},
                        Case{"wide.exr", OIIO::TypeDesc::HALF, 0.25f, "rgb48le", 16384}}) {
    SCOPED_TRACE(c.input);
    OIIO::ImageSpec spec(kWide, 1, 3, c.type);
    const std::vector<float> values(size_t{kWide} * 3, c.value);
    auto out = OIIO::ImageOutput::create(Path(c.input));
    ASSERT_TRUE(out && out->open(Path(c.input), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
    ASSERT_TRUE(out->close());
    const RunResult run = Run({"render", c.input, "-o", "wide.png", "--distance", "0"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("libpng"), std::string::npos) << run.output;
    const RunResult raw = RunShell("ffmpeg -v error -i " + ShellQuoted(Path("wide.png")) +
                                   " -f rawvideo -pix_fmt " + c.pix_fmt + " -");
    const size_t bytes = c.type == OIIO::TypeDesc::UINT8 ? 1 : 2;
    ASSERT_EQ(raw.output.size(), size_t{kWide} * 3 * bytes);
    size_t wrong = 0;
    for (size_t i = 0; i < raw.output.size(); i += bytes) {
      unsigned v = static_cast<unsigned char>(raw.output[i]);
      if (bytes == 2) v |= unsigned(static_cast<unsigned char>(raw.output[i + 1])) << 8;
      wrong += v != c.expected;
    }
    EXPECT_EQ(wrong, 0u);
    // As an input, it is beyond what the PNG reader takes: refused in one line.
    const RunResult back = Run({"render", "wide.png", "-o", "back.png"});
    EXPECT_EQ(back.exit_code, 3) << back.output;
    EXPECT_EQ(std::count(back.output.begin(), back.output.end(), '\n'), 1) << back.output;
    EXPECT_EQ(back.output.rfind("tidewarp: error: cannot read input wide.png: its PNG header "
                                "declares 1000001 x 1 pixels",
                                0),
              0u)
        << back.output;
    fs::remove(Path("wide.png"));
  }
}

class FilmFormatsTest : public ToolTest {};

// 10-bit DPX stays 10-bit, with its attributes: the values come back exact (a whole-pixel
// move in Repeat only moves them), as oiiotool and ffprobe read them.
TEST_F(FilmFormatsTest, TenBitDpxKeepsItsBitsAndAttributes) {
  REQUIRE_PROGRAM("oiiotool");
  REQUIRE_PROGRAM("ffprobe");
  OIIO::ImageSpec spec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT16);
  spec.attribute("oiio:BitsPerSample", 10);
  spec.attribute("dpx:Transfer", "Printing density");
  spec.attribute("dpx:Colorimetric", "Printing density");
  spec.attribute("dpx:TimeCode", 0x01020304);
  spec.attribute("dpx:FrameRate", 24.0f);
  Write(Path("in.dpx"), spec);
  const RunResult run = Run({"render", "in.dpx", "-o", "out.dpx", "--distance", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const RunResult info = RunShell("oiiotool --info -v " + ShellQuoted(Path("out.dpx")) + " 2>&1");
  for (const std::string line : {"oiio:BitsPerSample: 10", "dpx:Transfer: \"Printing density\"",
                                 "dpx:Colorimetric: \"Printing density\"",
                                 "dpx:TimeCode: \"01:02:03:04\"", "dpx:FrameRate: 24"}) {
    EXPECT_NE(info.output.find(line), std::string::npos) << line << " in " << info.output;
  }
  const RunResult diff = RunShell("oiiotool " + ShellQuoted(Path("in.dpx")) + " " +
                                  ShellQuoted(Path("out.dpx")) + " --diff 2>&1");
  EXPECT_EQ(diff.exit_code, 0) << diff.output;
  const RunResult probe = RunShell("ffprobe -v error -show_entries stream=pix_fmt -of csv=p=0 " +
                                   ShellQuoted(Path("out.dpx")));
  EXPECT_NE(probe.output.find("10"), std::string::npos) << probe.output;
}

// A DPX header's file name is the output's, as ImageMagick reads it: not the name of the
// temporary it was written under, which would put a private folder's random name in every
// file. A name longer than the field is cut short of a character.
TEST_F(FilmFormatsTest, DpxHeaderNamesTheOutput) {
  REQUIRE_PROGRAM("identify-im6.q16");
  Write(Path("in.dpx"), OIIO::ImageSpec(kWidth, kHeight, 3, OIIO::TypeDesc::UINT16));
  // 98 ASCII bytes, then a two-byte character that would end on the field's 100th byte.
  const std::string long_name = std::string(98, 'a') + "\xc3\xa9.dpx";
  for (const auto& [name, field] : std::vector<std::pair<std::string, std::string>>{
           {"shot_0001.dpx", "shot_0001.dpx"}, {long_name, std::string(98, 'a')}}) {
    const RunResult run = Run({"render", "in.dpx", "-o", name, "--distance", "1"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const RunResult magick = RunShell("identify-im6.q16 -verbose " + ShellQuoted(Path(name)) +
                                      " 2>&1 | grep 'dpx:file.filename'");
    EXPECT_EQ(magick.output, "    dpx:file.filename: " + field + "\n");
  }
}

// Cineon's log code values go through as they are: 400, 500 and 600 of 1023 come out as
// those fractions of white, not made linear; `info` says so.
TEST_F(FilmFormatsTest, CineonCodeValuesPassThrough) {
  std::ofstream(Path("in.cin"), std::ios::binary) << HandMadeCineon();
  const RunResult run = Run({"render", "in.cin", "-o", "out.tif", "--distance", "0"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto out = ReadPicture<float>(Path("out.tif"));
  ASSERT_EQ(out.channels, 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(out.At(5, 7, c), (400 + 100 * c) / 1023.0, 0.5 / 1023) << c;
  }
  const RunResult info = Run({"info", "in.cin"});
  EXPECT_EQ(info.exit_code, 0) << info.output;
  EXPECT_NE(info.output.find("Cineon log code values, passed through"), std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("uint10, read as uint16"), std::string::npos) << info.output;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FormatsTest, ::testing::ValuesIn(Inputs()), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace tool_test
