// What the tool keeps of a file besides the pixels of its colour: attributes, data formats,
// compression and quality, every channel under its name, every part, the windows. Each
// test writes a file with OpenImageIO, runs the tool and reads the output back with
// OpenImageIO; expected pixels are the input's, moved by hand.
#include <fstream>
#include <map>

#include "tool_test.h"

namespace {

using namespace tool_test;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// One part of a file: its spec and its pixels as float, channel after channel as stored.
struct Part {
  ImageSpec spec;
  std::vector<float> pixels;
  float At(int x, int y, int c) const {  // data-window coordinates
    return pixels[(static_cast<size_t>(y) * spec.width + x) * spec.nchannels + c];
  }
};

// Values in [0.1, 1) that differ from pixel to pixel and channel to channel.
std::vector<float> Ramp(const ImageSpec& spec, int seed) {
  std::vector<float> values;
  for (size_t i = 0; i < spec.image_pixels() * spec.nchannels; ++i) {
    values.push_back(0.1f + static_cast<float>((i * 37 + seed * 11) % 90) / 100.0f);
  }
  return values;
}

// Writes the parts of a file; the pixels are given as float and stored in each spec's format.
void WriteParts(const std::string& path, std::vector<Part> parts) {
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  std::vector<ImageSpec> specs;
  for (const Part& p : parts) specs.push_back(p.spec);
  const bool many = parts.size() > 1;
  ASSERT_TRUE(many ? out->open(path, static_cast<int>(specs.size()), specs.data())
                   : out->open(path, specs[0]))
      << out->geterror();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(out->open(path, specs[i], OIIO::ImageOutput::AppendSubimage)) << out->geterror();
    }
    ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, parts[i].pixels.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close()) << out->geterror();
}

std::vector<Part> ReadParts(const std::string& path) {
  std::vector<Part> parts;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return parts;
  for (int s = 0; in->seek_subimage(s, 0); ++s) {
    Part p{in->spec(), {}};
    p.pixels.resize(p.spec.image_pixels() * p.spec.nchannels);
    EXPECT_TRUE(in->read_image(s, 0, 0, p.spec.nchannels, TypeDesc::FLOAT, p.pixels.data()));
    parts.push_back(std::move(p));
  }
  return parts;
}

std::vector<std::string> Names(const ImageSpec& spec) {
  return std::vector<std::string>(spec.channelnames.begin(), spec.channelnames.end());
}

std::vector<std::string> Formats(const ImageSpec& spec) {
  std::vector<std::string> formats;
  for (int c = 0; c < spec.nchannels; ++c) formats.push_back(spec.channelformat(c).c_str());
  return formats;
}

class FidelityTest : public ToolTest {
 protected:
  RunResult Render(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"render"};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
  }
};

// Attributes survive, in every format, and the JPEG's Orientation stays as it was.
TEST_F(FidelityTest, KeepsAttributes) {
  struct Case {
    const char* file;
    TypeDesc type;
    std::vector<std::pair<std::string, std::string>> strings;  // name, value
  };
  const std::vector<Case> cases = {
      {"photo.jpg",
       TypeDesc::UINT8,
       {{"Exif:DateTimeOriginal", "2020:01:02 03:04:05"}, {"Make", "Camera Maker"}}},
      {"plate.tif", TypeDesc::UINT16, {{"Artist", "someone"}, {"DocumentName", "plate 7"}}},
      {"scene.exr", TypeDesc::HALF, {{"Copyright", "the studio"}, {"studio:shot", "12a"}}},
      {"grade.png", TypeDesc::UINT16, {{"oiio:ColorSpace", "Gamma2.2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageSpec spec(12, 8, 3, c.type);
    for (const auto& [name, value] : c.strings) spec.attribute(name, value);
    const std::string format = fs::path(c.file).extension().string();
    if (format == ".jpg") spec.attribute("Orientation", 6);
    const std::vector<unsigned char> icc(96, 42);
    if (format == ".tif") spec.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, 96), icc.data());
    const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
    if (format == ".exr") spec.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), chroma);
    WriteParts(Path(c.file), {{spec, Ramp(spec, 1)}});
    const std::string out = "out" + format;
    const RunResult run = Render({c.file, "-o", out, "--distance", "2", "--tiling", "repeat"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<Part> parts = ReadParts(Path(out));
    ASSERT_EQ(parts.size(), 1u);
    const ImageSpec& got = parts[0].spec;
    for (const auto& [name, value] : c.strings) {
      EXPECT_EQ(got.get_string_attribute(name), value) << name;
    }
    if (format == ".jpg") {
      EXPECT_EQ(got.get_int_attribute("Orientation"), 6);
    }
    if (format == ".tif") {
      const OIIO::ParamValue* p = got.find_attribute("ICCProfile");
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(std::vector<unsigned char>(static_cast<const unsigned char*>(p->data()),
                                           static_cast<const unsigned char*>(p->data()) + 96),
                icc);
    }
    if (format == ".exr") {
      const OIIO::ParamValue* p = got.find_attribute("chromaticities");
      ASSERT_NE(p, nullptr);
      for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(static_cast<const float*>(p->data())[i], chroma[i]);
    }
    EXPECT_EQ(got.width, 12);
    EXPECT_EQ(got.height, 8);
  }
}

// The quantisation tables of a baseline JPEG, as stored.
std::vector<unsigned char> JpegTables(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
  std::vector<unsigned char> tables;
  for (size_t i = 2; i + 4 < bytes.size() && bytes[i] == 0xFF;) {
    const size_t length = (bytes[i + 2] << 8) | bytes[i + 3];
    if (bytes[i + 1] == 0xDB) tables.insert(tables.end(), &bytes[i + 4], &bytes[i + 2 + length]);
    if (bytes[i + 1] == 0xDA) break;
    i += 2 + length;
  }
  return tables;
}

// Data formats, compression and quality: the input's unless an option says otherwise.
TEST_F(FidelityTest, KeepsStorageUnlessTold) {
  struct Case {
    const char* name;
    const char* in;
    TypeDesc type;
    const char* compression;  // written into the input; "" for the format's default
    std::vector<std::string> options;
    const char* out;
    std::string format;  // read back
    std::string compression_back;
    int dwa_level = 0;  // openexr:dwaCompressionLevel read back, 0: not checked
  };
  const std::vector<Case> cases = {
      {"half_dwab", "in.exr", TypeDesc::HALF, "dwab:45", {}, "out.exr", "half", "dwab", 45},
      {"float_piz", "in.exr", TypeDesc::FLOAT, "piz", {}, "out.exr", "float", "piz"},
      {"half_to_zip",
       "in.exr",
       TypeDesc::HALF,
       "dwab",
       {"--compression", "zip"},
       "out.exr",
       "half",
       "zip"},
      {"half_depth_32",
       "in.exr",
       TypeDesc::HALF,
       "zip",
       {"--depth", "32"},
       "out.exr",
       "float",
       "zip"},
      {"png_16", "in.png", TypeDesc::UINT16, "", {}, "out.png", "uint16", ""},
      {"png_float_is_16",
       "in.png",
       TypeDesc::UINT8,
       "",
       {"--depth", "32"},
       "out.png",
       "uint16",
       ""},
      {"tiff_16_lzw", "in.tif", TypeDesc::UINT16, "lzw", {}, "out.tif", "uint16", "lzw"},
      {"tiff_to_none",
       "in.tif",
       TypeDesc::UINT8,
       "lzw",
       {"--compression", "none"},
       "out.tif",
       "uint8",
       "none"},
      // OpenImageIO writes half TIFFs as float, which more readers read.
      {"half_exr_to_tiff", "in.exr", TypeDesc::HALF, "dwab", {}, "out.tif", "float", "zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec spec(16, 8, 4, c.type);
    spec.alpha_channel = 3;
    if (*c.compression != '\0') spec.attribute("compression", c.compression);
    WriteParts(Path(c.in), {{spec, Ramp(spec, 2)}});
    std::vector<std::string> args = {c.in, "-o", c.out, "--distance", "1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = Render(args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<Part> parts = ReadParts(Path(c.out));
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(Formats(parts[0].spec), std::vector<std::string>(4, c.format));
    if (!c.compression_back.empty()) {
      EXPECT_EQ(parts[0].spec.get_string_attribute("compression"), c.compression_back);
    }
    if (c.dwa_level != 0) {
      EXPECT_EQ(parts[0].spec.get_float_attribute("openexr:dwaCompressionLevel"), c.dwa_level);
    }
  }

  // A JPEG keeps its quality (the same quantisation tables) and chroma subsampling.
  ImageSpec jpeg(32, 16, 3, TypeDesc::UINT8);
  jpeg.attribute("CompressionQuality", 61);
  jpeg.attribute("jpeg:subsampling", "4:4:4");
  WriteParts(Path("in.jpg"), {{jpeg, Ramp(jpeg, 3)}});
  ASSERT_EQ(Render({"in.jpg", "-o", "kept.jpg", "--distance", "3"}).exit_code, 0);
  ASSERT_EQ(Render({"in.jpg", "-o", "told.jpg", "--distance", "3", "--quality", "95"}).exit_code,
            0);
  EXPECT_FALSE(JpegTables(Path("in.jpg")).empty());
  EXPECT_EQ(JpegTables(Path("kept.jpg")), JpegTables(Path("in.jpg")));
  EXPECT_NE(JpegTables(Path("told.jpg")), JpegTables(Path("in.jpg")));
  EXPECT_EQ(ReadParts(Path("kept.jpg"))[0].spec.get_string_attribute("jpeg:subsampling"), "4:4:4");
}

// Every channel comes out under its name, moved as the colour moves (here one whole pixel to
// the right, wrapped), and every part of a multi-part file is rendered.
TEST_F(FidelityTest, EveryChannelAndPartMoves) {
  ImageSpec beauty(6, 4, 8, TypeDesc::FLOAT);
  beauty.channelnames = {"R", "G", "B", "A", "Z", "N.x", "N.y", "N.z"};
  beauty.alpha_channel = 3;
  beauty.z_channel = 4;
  beauty.attribute("name", "beauty");
  std::vector<float> values = Ramp(beauty, 4);
  ImageSpec extra(6, 4, 4, TypeDesc::HALF);
  extra.channelnames = {"diffuse.R", "diffuse.G", "diffuse.B", "Y"};
  extra.attribute("name", "passes");
  WriteParts(Path("in.exr"), {{beauty, values}, {extra, Ramp(extra, 5)}});
  const std::vector<Part> in = ReadParts(Path("in.exr"));
  ASSERT_EQ(in.size(), 2u);

  const RunResult run = Render(
      {"in.exr", "-o", "out.exr", "--distance", "1", "--direction", "90", "--tiling", "repeat"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::vector<Part> out = ReadParts(Path("out.exr"));
  ASSERT_EQ(out.size(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(out[p].spec.get_string_attribute("name"), in[p].spec.get_string_attribute("name"));
    EXPECT_EQ(Names(out[p].spec), Names(in[p].spec));
    EXPECT_EQ(Formats(out[p].spec), Formats(in[p].spec));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        for (int c = 0; c < in[p].spec.nchannels; ++c) {
          const float expected = in[p].At((x + 5) % 6, y, c);
          EXPECT_NEAR(out[p].At(x, y, c), expected, 2e-3 * expected)
              << "x " << x << " y " << y << " " << in[p].spec.channel_name(c);
        }
      }
    }
  }
}

// --channels on a file of several parts picks from one of them: a choice that no one part
// holds is refused naming the parts that hold each name, and one that a part holds renders
// that part alone.
TEST_F(FidelityTest, ChannelsAcrossPartsNameTheParts) {
  std::vector<std::pair<std::vector<std::string>, std::string>> layout = {
      {{"R", "G", "B", "A"}, "rgba"},
      {{"Z"}, "depth"},
      {{"N.x", "N.y", "N.z"}, "normal"},
      {{"Y"}, "grey"}};
  std::vector<Part> parts;
  for (const auto& [names, name] : layout) {
    ImageSpec spec(6, 4, static_cast<int>(names.size()), TypeDesc::HALF);
    spec.channelnames = names;
    spec.attribute("name", name);
    if (names.size() == 4) spec.alpha_channel = 3;
    parts.push_back({spec, Ramp(spec, 3)});
  }
  WriteParts(Path("in.exr"), parts);
  const RunResult refused = Render({"in.exr", "-o", "out.exr", "--channels", "Z,R"});
  EXPECT_EQ(refused.exit_code, 2) << refused.output;
  EXPECT_NE(refused.output.find("no one part of the input holds every name given"),
            std::string::npos)
      << refused.output;
  EXPECT_NE(refused.output.find("'Z' is in part 1 (depth), 'R' is in part 0 (rgba)"),
            std::string::npos)
      << refused.output;
  EXPECT_FALSE(fs::exists(Path("out.exr")));
  const RunResult depth = Render({"in.exr", "-o", "z.exr", "--channels", "Z", "--distance", "0"});
  ASSERT_EQ(depth.exit_code, 0) << depth.output;
  const std::vector<Part> out = ReadParts(Path("z.exr"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Names(out[0].spec), std::vector<std::string>{"Z"});
}

// Grey stays grey, with or without alpha, under its channel names, and grey values move as
// they are.
TEST_F(FidelityTest, GreyStaysGrey) {
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const Picture<uint8_t> in = Varied<uint8_t>(5, 3, channels, 255);
    WritePicture(Path("grey.png"), in);
    const RunResult run = Render({"grey.png", "-o", "out.png", "--distance", "2", "--direction",
                                  "180", "--tiling", "repeat"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Picture<uint8_t> out = ReadPicture<uint8_t>(Path("out.png"));
    ASSERT_EQ(out.channels, channels);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        for (int c = 0; c < channels; ++c) {
          // 180 degrees moves the image down: row y shows row y - 2, wrapped.
          EXPECT_EQ(out.At(x, y, c), in.At(x, (y + 1) % 3, c)) << x << "," << y;
        }
      }
    }
  }
  for (const std::vector<std::string>& names :
       std::vector<std::vector<std::string>>{{"Y"}, {"A", "Y"}}) {
    SCOPED_TRACE(names.size());
    ImageSpec spec(4, 2, static_cast<int>(names.size()), TypeDesc::HALF);
    spec.channelnames.assign(names.begin(), names.end());
    spec.alpha_channel = names.size() > 1 ? 0 : -1;
    WriteParts(Path("grey.exr"), {{spec, Ramp(spec, 8)}});
    const Part in = ReadParts(Path("grey.exr"))[0];
    const RunResult run = Render({"grey.exr", "-o", "out.exr", "--distance", "1", "--direction",
                                  "270", "--tiling", "repeat"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Part out = ReadParts(Path("out.exr"))[0];
    EXPECT_EQ(Names(out.spec), Names(in.spec));
    EXPECT_EQ(out.spec.nchannels, static_cast<int>(names.size()));
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < spec.nchannels; ++c) {
        // 270 degrees moves left: column x shows column x + 1, wrapped.
        EXPECT_NEAR(out.At(x, 1, c), in.At((x + 1) % 4, 1, c), 2e-3) << x;
      }
    }
  }
}

// The layer is the display window: the data window's pixels sit at their offset in it, the
// rest is transparent, Repeat tiles the whole frame, and the output keeps the display window
// and a data window covering the input's and whatever the render filled.
TEST_F(FidelityTest, DisplayAndDataWindows) {
  ImageSpec spec(6, 3, 4, TypeDesc::FLOAT);
  spec.x = 5;
  spec.y = 2;
  spec.full_x = 0;
  spec.full_y = 0;
  spec.full_width = 12;
  spec.full_height = 6;
  spec.alpha_channel = 3;
  std::vector<float> values = Ramp(spec, 6);
  for (size_t i = 3; i < values.size(); i += 4) values[i] = 1.0f;  // opaque: exact colour
  WriteParts(Path("in.exr"), {{spec, values}});
  const Part in = ReadParts(Path("in.exr"))[0];

  // 8 to the right, wrapped by the 12-pixel frame: columns 5..10 land on 13..18 mod 12,
  // that is 1..6; the data window grows from 5..10 to 1..10.
  const RunResult run = Render(
      {"in.exr", "-o", "out.exr", "--distance", "8", "--direction", "90", "--tiling", "repeat"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const Part out = ReadParts(Path("out.exr"))[0];
  EXPECT_EQ(out.spec.full_x, 0);
  EXPECT_EQ(out.spec.full_y, 0);
  EXPECT_EQ(out.spec.full_width, 12);
  EXPECT_EQ(out.spec.full_height, 6);
  EXPECT_EQ(out.spec.x, 1);
  EXPECT_EQ(out.spec.y, 2);
  EXPECT_EQ(out.spec.width, 10);
  EXPECT_EQ(out.spec.height, 3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) {
      const int layer_x = 1 + x;
      const int from = (layer_x - 8 + 12) % 12;  // the layer column shown here
      for (int c = 0; c < 4; ++c) {
        const float expected = from >= 5 && from <= 10 ? in.At(from - 5, y, c) : 0.0f;
        EXPECT_FLOAT_EQ(out.At(x, y, c), expected) << "layer x " << layer_x << " y " << y + 2;
      }
    }
  }

  // --region keeps its position: the data window's origin in OpenEXR, the position tags in
  // TIFF.
  for (const char* file : {"part.exr", "part.tif"}) {
    SCOPED_TRACE(file);
    const RunResult r = Render({"in.exr", "-o", file, "--region", "4,1,9,5", "--distance", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const Part part = ReadParts(Path(file))[0];
    EXPECT_EQ(part.spec.x, 4);
    EXPECT_EQ(part.spec.y, 1);
    EXPECT_EQ(part.spec.width, 5);
    EXPECT_EQ(part.spec.height, 4);
    EXPECT_FLOAT_EQ(part.At(1, 1, 0), in.At(0, 0, 0));  // layer 5,2: the data window's origin
    EXPECT_FLOAT_EQ(part.At(0, 0, 3), 0.0f);            // layer 4,1: outside it, transparent
  }
}

// Light without coverage (alpha 0, colour not 0, in associated alpha) cannot be held by
// straight host pixels: it is counted in a warning.
TEST_F(FidelityTest, WarnsOfGlowWithoutAlpha) {
  ImageSpec spec(4, 2, 4, TypeDesc::HALF);
  spec.alpha_channel = 3;
  std::vector<float> values(4 * 2 * 4, 0.5f);
  for (int pixel : {1, 6}) values[static_cast<size_t>(pixel) * 4 + 3] = 0.0f;
  WriteParts(Path("glow.exr"), {{spec, values}});
  // Counted in the file, also when the render is at a lower resolution.
  for (const char* downsample : {"1", "1/2"}) {
    const RunResult run =
        Render({"glow.exr", "-o", "out.exr", "--distance", "0", "--downsample", downsample});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("warning: glow.exr: 2 pixels have alpha 0 but colour"),
              std::string::npos)
        << run.output;
  }
  ASSERT_EQ(Render({"glow.exr", "-o", "out.exr", "--distance", "0"}).exit_code, 0);
  const RunResult clean = Render({"out.exr", "-o", "again.exr"});
  EXPECT_EQ(clean.output.find("warning"), std::string::npos) << clean.output;
}

// Movies are refused by name, pointing to the ways that work; never read as one still.
TEST_F(FidelityTest, RefusesMovies) {
  for (const char* movie : {"clip.mp4", "clip.MOV"}) {
    std::ofstream(Path(movie)) << "not really a movie";
    SCOPED_TRACE(movie);
    const RunResult run = Render({movie, "-o", "out_%04d.png", "--frames", "2"});
    EXPECT_EQ(run.exit_code, 3) << run.output;
    EXPECT_NE(run.output.find(std::string("cannot read input ") + movie + ": it is a movie"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("frei0r module qz_tidewarp.so"), std::string::npos);
    EXPECT_NE(run.output.find("extract its frames"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("out_0000.png")));
  }
}

}  // namespace
