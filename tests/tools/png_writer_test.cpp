// The tool's PNG encoder against the library's PNG writer on the same description: the same
// chunks but the image data, and pixels that libpng, OpenImageIO, ffmpeg and ImageMagick
// read back exactly, for every colour type and depth, sizes of one band and of many, and the
// metadata outputs keep.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "png_writer.h"

namespace tidewarp {
namespace {

struct Chunk {
  std::string type;
  std::vector<unsigned char> data;
};

std::vector<Chunk> ChunksOf(const std::vector<unsigned char>& file) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 |
                          size_t(file[at + 2]) << 8 | file[at + 3];
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                      {file.begin() + at + 8, file.begin() + at + 8 + length}});
    at += 12 + length;
  }
  return chunks;
}

// Every chunk but the image data, and the count of IDAT chunks apart.
std::vector<Chunk> Ancillary(const std::vector<unsigned char>& file) {
  std::vector<Chunk> kept;
  for (Chunk& c : ChunksOf(file)) {
    if (c.type != "IDAT") kept.push_back(std::move(c));
  }
  return kept;
}

// The rows as stored (16-bit values big-endian), read by libpng with no transformation.
std::vector<unsigned char> LibpngRows(const std::vector<unsigned char>& file) {
  struct Reader {
    const std::vector<unsigned char>* file;
    size_t at = 0;
  } reader{&file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<unsigned char> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return {};
  }
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep to, size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    if (r->at + n > r->file->size()) png_error(p, "past the end");
    std::memcpy(to, r->file->data() + r->at, n);
    r->at += n;
  });
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  const png_bytepp pointers = png_get_rows(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y) {
    rows.insert(rows.end(), pointers[y], pointers[y] + row_bytes);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return rows;
}

struct Case {
  std::string name;
  int width, height, channels;
  OIIO::TypeDesc type;
  bool smooth;  // a gradient with some noise, as frames are; else noise
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The description StageFrame gives the library's writer for a PNG output, with metadata.
OIIO::ImageSpec SpecOf(const Case& c, int variant) {
  OIIO::ImageSpec spec(c.width, c.height, c.channels, c.type);
  if (c.channels == 2 || c.channels == 4) {
    spec.alpha_channel = c.channels - 1;
    spec.attribute("oiio:UnassociatedAlpha", 1);
  }
  spec.attribute("compression", "zip:1");
  spec.attribute("png:compressionLevel", 1);
  spec.attribute("png:filter", 32);
  switch (variant % 4) {
    case 0:
      spec.attribute("oiio:ColorSpace", "sRGB");
      spec.attribute("ImageDescription", "a frame");
      break;
    case 1: {
      // A profile libpng accepts: its length, a display class in the image's colour space,
      // XYZ connection space, the "acsp" mark, the D50 illuminant and no tags.
      std::vector<unsigned char> icc(1000, 0);
      auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) icc[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
      };
      put(0, uint32_t(icc.size()));
      put(8, 0x02100000);
      std::memcpy(&icc[12], "mntr", 4);
      std::memcpy(&icc[16], c.channels < 3 ? "GRAY" : "RGB ", 4);
      std::memcpy(&icc[20], "XYZ ", 4);
      std::memcpy(&icc[36], "acsp", 4);
      put(68, 0x0000F6D6);
      put(72, 0x00010000);
      put(76, 0x0000D32D);
      spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())),
                     icc.data());
      spec.attribute("XResolution", 300.0f);
      spec.attribute("YResolution", 150.0f);
      spec.attribute("ResolutionUnit", "inch");
      break;
    }
    case 2:
      spec.attribute("oiio:ColorSpace", "GammaCorrected");
      spec.attribute("oiio:Gamma", 2.2f);
      spec.attribute("Exif:ExposureTime", 0.01f);
      spec.attribute("Artist", "someone");
      spec.x = 12;
      spec.y = -3;
      break;
    default:
      spec.attribute("oiio:ColorSpace", "Linear");
      spec.attribute("Copyright", "none");
      break;
  }
  return spec;
}

std::vector<unsigned char> Pixels(const Case& c, unsigned seed) {
  std::mt19937 random(seed);
  const size_t values = size_t(c.width) * c.height * c.channels;
  std::vector<unsigned char> bytes(values * c.type.size());
  for (size_t i = 0; i < values; ++i) {
    const size_t x = (i / c.channels) % c.width, y = i / c.channels / c.width;
    const unsigned noise = random();
    const unsigned v =
        c.smooth ? unsigned(x * 37 + y * 11 + i % c.channels * 5000) + noise % 700 : noise;
    if (c.type == OIIO::TypeDesc::UINT8) {
      bytes[i] = static_cast<unsigned char>(c.smooth ? v >> 8 : v);
    } else {
      const uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(&bytes[2 * i], &w, 2);
    }
  }
  return bytes;
}

// The values as the file stores them: 16-bit big-endian.
std::vector<unsigned char> FileOrder(const Case& c, std::vector<unsigned char> bytes) {
  if (c.type == OIIO::TypeDesc::UINT16) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  }
  return bytes;
}

std::vector<unsigned char> LibraryFile(const OIIO::ImageSpec& spec, const void* pixels) {
  OIIO::Filesystem::IOVecOutput memory;
  {
    auto out = OIIO::ImageOutput::create("png");
    EXPECT_TRUE(out->set_ioproxy(&memory) && out->open("x.png", spec) &&
                out->write_image(spec.format, pixels) && out->close());
  }
  return memory.buffer();
}

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

bool Have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class PngEncoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(PngEncoderTest, ReadsBackExactlyWithTheLibrarysChunks) {
  const Case& c = GetParam();
  for (int variant = 0; variant < 4; ++variant) {
    SCOPED_TRACE("metadata " + std::to_string(variant));
    const OIIO::ImageSpec spec = SpecOf(c, variant);
    ASSERT_TRUE(PngEncoderTakes(spec, spec.format));
    const std::vector<unsigned char> pixels = Pixels(c, 17u + unsigned(variant));
    const std::vector<unsigned char> ours = EncodePng(spec, pixels.data());
    const std::vector<unsigned char> theirs = LibraryFile(spec, pixels.data());

    const std::vector<Chunk> a = Ancillary(ours), b = Ancillary(theirs);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].type, b[i].type);
      EXPECT_TRUE(a[i].data == b[i].data) << a[i].type;
    }
    const std::vector<unsigned char> stored = FileOrder(c, pixels);
    EXPECT_TRUE(LibpngRows(ours) == stored) << "libpng";

    OIIO::Filesystem::IOMemReader reader(ours.data(), ours.size());
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);  // the values as stored
    auto in = OIIO::ImageInput::create("png");
    OIIO::ImageSpec opened;
    ASSERT_TRUE(in && in->set_ioproxy(&reader) && in->open("x.png", opened, config))
        << OIIO::geterror();
    std::vector<unsigned char> read(pixels.size());
    ASSERT_TRUE(in->read_image(0, 0, 0, c.channels, c.type, read.data()));
    EXPECT_TRUE(read == pixels) << "OpenImageIO";

    // At the default level no larger than the library's file by more than 5 %.
    if (c.smooth) {
      EXPECT_LT(double(ours.size()) / double(theirs.size()), 1.05);
    }
  }
}

// ffmpeg's and ImageMagick's decoders, each given the file, give the stored values back.
TEST_P(PngEncoderTest, FfmpegAndImageMagickReadItBack) {
  const Case& c = GetParam();
  const OIIO::ImageSpec spec = SpecOf(c, 1);
  const std::vector<unsigned char> pixels = Pixels(c, 5);
  const std::vector<unsigned char> file = EncodePng(spec, pixels.data());
  const std::string path =
      ::testing::TempDir() + "png_encoder_" + c.name + "_" + std::to_string(::getpid()) + ".png";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  const std::vector<unsigned char> stored = FileOrder(c, pixels);
  const bool wide = c.type == OIIO::TypeDesc::UINT16;
  bool ran = false;
  if (Have("ffmpeg")) {
    static const char* kFormats[2][4] = {{"gray", "ya8", "rgb24", "rgba"},
                                         {"gray16be", "ya16be", "rgb48be", "rgba64be"}};
    const std::string raw = Shell("ffmpeg -v error -i " + path + " -f rawvideo -pix_fmt " +
                                  kFormats[wide][c.channels - 1] + " -");
    EXPECT_TRUE(std::vector<unsigned char>(raw.begin(), raw.end()) == stored) << "ffmpeg";
    ran = true;
  }
  if (Have("convert-im6.q16")) {
    static const char* kMaps[4] = {"gray:", "graya:", "rgb:", "rgba:"};
    const std::string raw = Shell(std::string("convert-im6.q16 ") + path + " -depth " +
                                  (wide ? "16 -endian MSB " : "8 ") + kMaps[c.channels - 1] + "-");
    EXPECT_TRUE(std::vector<unsigned char>(raw.begin(), raw.end()) == stored) << "ImageMagick";
    ran = true;
  }
  std::remove(path.c_str());
  if (!ran) {
    if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {
      FAIL() << "ffmpeg and ImageMagick are missing; ./build.sh deps installs them";
    }
    GTEST_SKIP() << "ffmpeg and ImageMagick are missing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PngEncoderTest,
    ::testing::Values(Case{"grey8_one_pixel", 1, 1, 1, OIIO::TypeDesc::UINT8, false},
                      Case{"grey_alpha8_column", 1, 700, 2, OIIO::TypeDesc::UINT8, true},
                      Case{"rgb8_bands", 1500, 300, 3, OIIO::TypeDesc::UINT8, true},
                      Case{"rgba8_bands_noise", 1024, 200, 4, OIIO::TypeDesc::UINT8, false},
                      Case{"grey16_row", 3001, 1, 1, OIIO::TypeDesc::UINT16, true},
                      Case{"grey_alpha16", 97, 61, 2, OIIO::TypeDesc::UINT16, false},
                      Case{"rgb16_bands", 1200, 160, 3, OIIO::TypeDesc::UINT16, true},
                      Case{"rgba16_bands", 1920, 90, 4, OIIO::TypeDesc::UINT16, true}),
    [](const auto& info) { return info.param.name; });

// Float values, out of range ones included, become the file's 8 or 16 bits as the library's
// writer makes them of the same float values.
TEST(PngEncoderFloat, ConvertsAsTheLibrarysWriter) {
  for (const OIIO::TypeDesc type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16}) {
    SCOPED_TRACE(type.c_str());
    const Case c{"float", 300, 7, 4, type, false};
    const OIIO::ImageSpec spec = SpecOf(c, 0);
    ASSERT_TRUE(PngEncoderTakes(spec, OIIO::TypeDesc::FLOAT));
    std::mt19937 random(3);
    std::vector<float> values(size_t(c.width) * c.height * c.channels);
    for (float& v : values) v = float(random() % 2400) / 2000.0f - 0.1f;
    OIIO::Filesystem::IOVecOutput memory;
    {
      auto out = OIIO::ImageOutput::create("png");
      ASSERT_TRUE(out->set_ioproxy(&memory) && out->open("x.png", spec) &&
                  out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close());
    }
    const std::vector<unsigned char> ours = EncodePng(spec, values.data(), OIIO::TypeDesc::FLOAT);
    const std::vector<unsigned char> rows = LibpngRows(ours);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(rows == LibpngRows(memory.buffer()));
  }
}

TEST(PngEncoderLevels, ZlibLevelsMapOntoIgzipsThree) {
  const int expected[10] = {1, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  for (int level = 0; level <= 9; ++level) EXPECT_EQ(IgzipLevel(level), expected[level]) << level;
}

// Described otherwise than the tool's PNG outputs are, a file is left to the library.
TEST(PngEncoderLevels, LeavesOtherDescriptionsToTheLibrary) {
  const Case c{"x", 4, 4, 4, OIIO::TypeDesc::UINT8, false};
  OIIO::ImageSpec associated = SpecOf(c, 0);
  associated.erase_attribute("oiio:UnassociatedAlpha");
  OIIO::ImageSpec five = SpecOf(Case{"x", 4, 4, 5, OIIO::TypeDesc::UINT8, false}, 0);
  OIIO::ImageSpec no_level = SpecOf(c, 0);
  no_level.erase_attribute("png:compressionLevel");
  const OIIO::ImageSpec plain = SpecOf(c, 0);
  EXPECT_TRUE(PngEncoderTakes(plain, OIIO::TypeDesc::UINT8));
  EXPECT_TRUE(PngEncoderTakes(plain, OIIO::TypeDesc::FLOAT));
  EXPECT_FALSE(PngEncoderTakes(plain, OIIO::TypeDesc::HALF));
  EXPECT_FALSE(PngEncoderTakes(associated, OIIO::TypeDesc::UINT8));
  EXPECT_FALSE(PngEncoderTakes(five, OIIO::TypeDesc::UINT8));
  EXPECT_FALSE(PngEncoderTakes(no_level, OIIO::TypeDesc::UINT8));
}

}  // namespace
}  // namespace tidewarp
