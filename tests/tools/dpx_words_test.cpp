// The tool's own 10-bit DPX words: a few pixels' words in both fillings and both byte
// orders worked out by hand, the layouts it takes and the ones it leaves to OpenImageIO,
// its samples against OpenImageIO's reader and its files against ffmpeg's decoder.
#include "dpx_words.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ae_effect.h"
#include "dpx_file.h"

namespace tidewarp {
namespace {

using Bytes = std::vector<unsigned char>;

// Three pixels by hand, as 10-bit codes (red, green, blue):
//   (341, 682, 1), (1023, 0, 512), (0, 1023, 0).
// Method A puts red at bits 31-22, green at 21-12, blue at 11-2:
//   341 << 22 | 682 << 12 | 1 << 2    = 0x556AA004
//   1023 << 22 | 0 | 512 << 2         = 0xFFC00800
//   0 | 1023 << 12 | 0                = 0x003FF000
// Method B puts them at bits 29-20, 19-10 and 9-0:
//   341 << 20 | 682 << 10 | 1         = 0x155AA801
//   1023 << 20 | 0 | 512              = 0x3FF00200
//   0 | 1023 << 10 | 0                = 0x000FFC00
// A big-endian file holds a word's highest byte first, a little-endian one its lowest.
struct HandWords {
  bool big_endian;
  bool method_b;
  Bytes words;
};
const HandWords kHand[] = {
    {true, false, {0x55, 0x6A, 0xA0, 0x04, 0xFF, 0xC0, 0x08, 0x00, 0x00, 0x3F, 0xF0, 0x00}},
    {false, false, {0x04, 0xA0, 0x6A, 0x55, 0x00, 0x08, 0xC0, 0xFF, 0x00, 0xF0, 0x3F, 0x00}},
    {true, true, {0x15, 0x5A, 0xA8, 0x01, 0x3F, 0xF0, 0x02, 0x00, 0x00, 0x0F, 0xFC, 0x00}},
    {false, true, {0x01, 0xA8, 0x5A, 0x15, 0x00, 0x02, 0xF0, 0x3F, 0x00, 0xFC, 0x0F, 0x00}},
};
// The codes read as 16 bits, their bits repeated (c << 6 | c >> 4): 341 -> 21845,
// 682 -> 43690, 1 -> 64, 1023 -> 65535, 512 -> 32800.
const std::vector<uint16_t> kSamples = {21845, 43690, 64, 65535, 0, 32800, 0, 65535, 0};

DpxWords Layout(const HandWords& hand, uint32_t width, uint32_t height) {
  DpxWords layout;
  layout.big_endian = hand.big_endian;
  layout.method_b = hand.method_b;
  layout.offset = 0;
  layout.width = width;
  layout.height = height;
  return layout;
}

TEST(DpxWordsTest, HandWorkedWordsUnpackAndPackInBothFillingsAndByteOrders) {
  for (const HandWords& hand : kHand) {
    SCOPED_TRACE(std::string(hand.method_b ? "method B, " : "method A, ") +
                 (hand.big_endian ? "big-endian" : "little-endian"));
    // As one row of three pixels and as one column of three rows.
    for (const auto& [width, height] : {std::pair{3u, 1u}, std::pair{1u, 3u}}) {
      const DpxWords layout = Layout(hand, width, height);
      std::vector<uint16_t> samples(9);
      UnpackRgb10(layout, hand.words.data(), samples.data());
      EXPECT_EQ(samples, kSamples);
      Bytes packed(12, 0xEE);
      PackRgb10(layout, kSamples.data(), packed.data());
      EXPECT_EQ(packed, hand.words);
    }
    // A 16-bit sample keeps its top ten bits, unrounded: 341 * 64 + 63 is still 341, 127
    // is 1, 63 is 0.
    std::vector<uint16_t> above = kSamples;
    above[0] = 341 * 64 + 63;
    above[2] = 127;  // 1
    above[4] = 63;   // 0
    Bytes packed(12);
    PackRgb10(Layout(hand, 3, 1), above.data(), packed.data());
    EXPECT_EQ(packed, hand.words);
  }
}

// Float host pixels of the hand-worked samples' fractions, and the float host image the words
// unpack to: each channel v / 65535 as a float, alpha 1.
TEST(DpxWordsTest, HandWorkedWordsGoStraightBetweenFloatHostImages) {
  for (const HandWords& hand : kHand) {
    const DpxWords layout = Layout(hand, 3, 1);
    headless::Image image(headless::Depth::kFloat, 3, 1);
    UnpackRgb10(layout, hand.words.data(), image);
    for (int x = 0; x < 3; ++x) {
      const PF_PixelFloat& p = image.At<PF_PixelFloat>(x, 0);
      EXPECT_EQ(p.alpha, 1.0f);
      EXPECT_EQ(p.red, static_cast<float>(kSamples[x * 3] / 65535.0));
      EXPECT_EQ(p.green, static_cast<float>(kSamples[x * 3 + 1] / 65535.0));
      EXPECT_EQ(p.blue, static_cast<float>(kSamples[x * 3 + 2] / 65535.0));
    }
    Bytes packed(12);
    PackRgb10(layout, image, 0, 0, packed.data());
    EXPECT_EQ(packed, hand.words);
  }
}

// The codes of floats in and out of range and on either side of every rounding boundary
// the 10-bit codes have: the 16-bit sample is v * 65535 + 0.5 floored after the clamp (NaN
// as 0), and its code its top ten bits, as FillFileBuffer and OpenImageIO's writer make them.
TEST(DpxWordsTest, FloatCodesAreTheWritersCodesAtEveryBoundary) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               -0.25f,
                               1.5f,
                               std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min()};
  for (int sample = 64; sample < 65536; sample += 64) {
    // The least value that rounds to `sample`, and the floats about it.
    const float edge = static_cast<float>((sample - 0.5) / 65535.0);
    float v = std::nextafter(std::nextafter(edge, 0.0f), 0.0f);
    for (int k = 0; k < 5; ++k, v = std::nextafter(v, 2.0f)) values.push_back(v);
  }
  const int width = static_cast<int>(values.size());
  headless::Image image(headless::Depth::kFloat, width, 1);
  for (int x = 0; x < width; ++x) {
    const float v = values[static_cast<size_t>(x)];
    image.At<PF_PixelFloat>(x, 0) = PF_PixelFloat{0.5f, v, v, v};
  }
  DpxWords layout;
  layout.big_endian = false;
  layout.method_b = true;
  layout.width = static_cast<uint32_t>(width);
  layout.height = 1;
  Bytes packed(static_cast<size_t>(width) * 4);
  PackRgb10(layout, image, 0, 0, packed.data());
  for (int x = 0; x < width; ++x) {
    const double v = values[static_cast<size_t>(x)];
    const double clamped = std::isnan(v) ? 0.0 : std::min(1.0, std::max(0.0, v));
    const auto expected = static_cast<uint32_t>(std::floor(clamped * 65535.0 + 0.5)) >> 6;
    uint32_t word;
    std::memcpy(&word, &packed[static_cast<size_t>(x) * 4], 4);
    ASSERT_EQ(word, expected << 20 | expected << 10 | expected) << "value " << v;
  }
}

// A minimal header of one element of w x h 10-bit RGB filled by method A, big-endian, its
// words from byte 2048, and the words; then each change that takes it off the tool's path.
Bytes Header(uint32_t width, uint32_t height) {
  Bytes file(2048 + size_t{width} * height * 4, 0);
  auto word = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  std::memcpy(file.data(), "SDPX", 4);
  word(4, 2048);
  file[771] = 1;  // elements
  word(772, width);
  word(776, height);
  file[800] = 50;  // RGB
  file[803] = 10;  // bits
  file[805] = 1;   // method A
  word(808, 2048);
  return file;
}

TEST(DpxWordsTest, TakesOnlyOneUnencodedElementOfFilledRgb) {
  const Bytes plain = Header(5, 4);
  const auto layout = FilledRgb10(plain.data(), plain.size());
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->big_endian);
  EXPECT_FALSE(layout->method_b);
  EXPECT_EQ(layout->offset, 2048u);
  EXPECT_EQ(layout->width, 5u);
  EXPECT_EQ(layout->height, 4u);
  struct Change {
    const char* what;
    size_t at;
    unsigned char value;
  };
  for (const Change& change :
       {Change{"two elements", 771, 2}, Change{"RGBA", 800, 51}, Change{"luma", 800, 6},
        Change{"12 bits", 803, 12}, Change{"16 bits", 803, 16}, Change{"packed", 805, 0},
        Change{"run-length encoded", 807, 1}, Change{"signed", 783, 1},
        Change{"padded lines", 815, 4}, Change{"no magic", 0, 'X'}}) {
    Bytes file = plain;
    file[change.at] = change.value;
    EXPECT_FALSE(FilledRgb10(file.data(), file.size())) << change.what;
  }
  EXPECT_FALSE(FilledRgb10(plain.data(), plain.size() - 1)) << "a word short";
  EXPECT_FALSE(FilledRgb10(plain.data(), 1000)) << "a header short";
}

// A folder of this process's own for the files a test writes, gone with it.
struct TempFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("dpx_words_test_" + std::to_string(::getpid()));
  TempFolder() { std::filesystem::create_directories(path); }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A picture of every 10-bit code in each channel, in a different order in each.
std::vector<uint16_t> EveryCode(int width, int height) {
  std::vector<uint16_t> samples(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < samples.size() / 3; ++i) {
    const auto code = [](size_t n) {
      return static_cast<uint16_t>((n % 1024) << 6 | (n % 1024) >> 4);
    };
    samples[i * 3] = code(i);
    samples[i * 3 + 1] = code(i * 7 + 3);
    samples[i * 3 + 2] = code(1023 - i % 1024);
  }
  return samples;
}

const char* const kPackings[] = {"Filled, method A", "Filled, method B"};
const char* const kEndians[] = {"big", "little"};

// Files OpenImageIO's writer makes in either filling and byte order: the tool takes their
// layout, and its samples are the reader's, every code of every channel.
TEST(DpxWordsTest, UnpacksWhatOpenImageIOReads) {
  const TempFolder folder;
  const int width = 64, height = 17;
  const std::vector<uint16_t> picture = EveryCode(width, height);
  for (const char* packing : kPackings) {
    for (const char* endian : kEndians) {
      SCOPED_TRACE(std::string(packing) + ", " + endian);
      OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT16);
      spec.attribute("oiio:BitsPerSample", 10);
      spec.attribute("dpx:Packing", packing);
      spec.attribute("oiio:Endian", endian);
      const std::string path = folder / "oiio.dpx";
      auto out = OIIO::ImageOutput::create(path);
      ASSERT_TRUE(out && out->open(path, spec) &&
                  out->write_image(OIIO::TypeDesc::UINT16, picture.data()) && out->close());
      const Bytes file = ReadAll(path);
      const auto layout = FilledRgb10(file.data(), file.size());
      ASSERT_TRUE(layout);
      EXPECT_EQ(layout->method_b, packing == kPackings[1]);
      EXPECT_EQ(layout->big_endian, endian == kEndians[0]);
      std::vector<uint16_t> ours(picture.size()), theirs(picture.size());
      UnpackRgb10(*layout, file.data(), ours.data());
      auto in = OIIO::ImageInput::open(path);
      ASSERT_TRUE(in && in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, theirs.data()));
      EXPECT_EQ(ours, theirs);
      EXPECT_EQ(ours, picture);
    }
  }
}

// The tool's own file of every code, in each filling and byte order: OpenImageIO's writer
// makes the same file of the same samples to the byte, and ffmpeg's decoder (not ours)
// gives back every code.
TEST(DpxWordsTest, OwnFilesAreTheWritersAndFfmpegDecodesThem) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const TempFolder folder;
  const int width = 64, height = 17;
  const std::vector<uint16_t> picture = EveryCode(width, height);
  for (const char* packing : kPackings) {
    for (const char* endian : kEndians) {
      SCOPED_TRACE(std::string(packing) + ", " + endian);
      OIIO::ImageSpec spec(width, height, 3, OIIO::TypeDesc::UINT16);
      spec.attribute("oiio:BitsPerSample", 10);
      spec.attribute("dpx:Packing", packing);
      spec.attribute("oiio:Endian", endian);
      spec.attribute("dpx:FrameRate", 24.0f);
      auto own = StartOwnDpx(spec);
      ASSERT_TRUE(own);
      PackRgb10(own->layout, picture.data(), own->bytes.data());
      const std::string theirs_path = folder / "theirs.dpx";
      auto out = OIIO::ImageOutput::create(theirs_path);
      ASSERT_TRUE(out && out->open(theirs_path, spec) &&
                  out->write_image(OIIO::TypeDesc::UINT16, picture.data()) && out->close());
      out.reset();
      Bytes theirs = ReadAll(theirs_path);
      // The file name field (36 to 135) is the name each was opened on.
      std::fill_n(theirs.begin() + 36, 100, 0);
      Bytes mine = own->bytes;
      std::fill_n(mine.begin() + 36, 100, 0);
      EXPECT_EQ(mine, theirs);

      const std::string own_path = folder / "own.dpx";
      std::ofstream(own_path, std::ios::binary)
          .write(reinterpret_cast<const char*>(own->bytes.data()),
                 static_cast<std::streamsize>(own->bytes.size()));
      const std::string raw = folder / "own.gbrp10";
      const std::string command = "ffmpeg -v error -nostdin -y -i '" + own_path +
                                  "' -f rawvideo -pix_fmt gbrp10le '" + raw + "'";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      const Bytes planes = ReadAll(raw);
      const size_t n = static_cast<size_t>(width) * height;
      ASSERT_EQ(planes.size(), n * 3 * 2);
      auto at = [&](int plane, size_t i) {
        return static_cast<unsigned>(planes[(plane * n + i) * 2] | planes[(plane * n + i) * 2 + 1]
                                                                       << 8);
      };
      for (size_t i = 0; i < n; ++i) {
        // ffmpeg's planes are green, blue, red.
        ASSERT_EQ(at(2, i), picture[i * 3] >> 6u) << "red of pixel " << i;
        ASSERT_EQ(at(0, i), picture[i * 3 + 1] >> 6u) << "green of pixel " << i;
        ASSERT_EQ(at(1, i), picture[i * 3 + 2] >> 6u) << "blue of pixel " << i;
      }
    }
  }
}

}  // namespace
}  // namespace tidewarp
