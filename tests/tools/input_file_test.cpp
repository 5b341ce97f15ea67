// The tool's checks of what comes in, called directly: formats by content and extension,
// the reader given the checked bytes, the memory estimate against hand-worked figures and
// the budget of the frames in flight, sizes, frame numbers, time bases and thread counts
// at their bounds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "errors.h"
#include "file_format.h"
#include "frame_budget.h"
#include "frame_pattern.h"
#include "header_checks.h"
#include "input_file.h"
#include "memory_estimate.h"
#include "offset_info.h"
#include "offset_option.h"
#include "param_index.h"
#include "read_frame.h"
#include "sequence_on_disk.h"
#include "terminal_text.h"
#include "thread_limit.h"
#include "tiling.h"
#include "time_base.h"
#include "value_parsing.h"

namespace tidewarp {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

TEST(InputFormat, ByContent) {
  const struct {
    std::string bytes;
    std::optional<FileFormat> format;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n", FileFormat::kPng},
      {"\x89PNG\r\n\x1a", std::nullopt},  // one byte short of the signature
      {"\xff\xd8\xff\xe0", FileFormat::kJpeg},
      {std::string("II*\0", 4), FileFormat::kTiff},
      {std::string("MM\0*", 4), FileFormat::kTiff},
      {std::string("II+\0", 4), FileFormat::kTiff},  // BigTIFF
      {"\x76\x2f\x31\x01", FileFormat::kOpenExr},
      {"BM6\x01", std::nullopt},
      {"DDS |", std::nullopt},
      {"FOR4", std::nullopt},
      {std::string("\x01\xda\x01\x01", 4), std::nullopt},  // SGI
      {"SDPX", FileFormat::kDpx},                          // big-endian
      {"XPDS", FileFormat::kDpx},                          // little-endian
      {"SDP", std::nullopt},
      {"\x80\x2a\x5f\xd7", FileFormat::kCineon},
      {"\xd7\x5f\x2a\x80", FileFormat::kCineon},
      {"\x80\x2a\x5f\xd6", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(FormatOfContent(bytes, c.bytes.size()), c.format) << c.bytes;
  }
}

TEST(InputFormat, ByExtension) {
  const struct {
    std::string path;
    std::optional<FileFormat> format;
  } cases[] = {
      {"a.png", FileFormat::kPng},          {"dir/A.PNG", FileFormat::kPng},
      {"a.jpg", FileFormat::kJpeg},         {"a.Jpeg", FileFormat::kJpeg},
      {"a.tif", FileFormat::kTiff},         {"a.tiff", FileFormat::kTiff},
      {"a.exr", FileFormat::kOpenExr},      {"a.bmp", std::nullopt},
      {"a.dpx", FileFormat::kDpx},          {"A.CIN", FileFormat::kCineon},
      {"a.cineon", std::nullopt},           {"a.dpx2", std::nullopt},
      {"x.null?RES=64x64x4", std::nullopt}, {"dir.png/file", std::nullopt},
      {"noextension", std::nullopt},        {"/dev/zero", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatOfExtension(c.path), c.format) << c.path;
}

ImageSpec Spec(int width, int height, int channels, TypeDesc type, int depth = 1) {
  ImageSpec spec(width, height, channels, type);
  spec.depth = depth;
  return spec;
}

// Estimates worked out by hand. Per pixel, while a part is read: its C channels as read
// (b = 1 or 2 bytes for 8- and 16-bit files, 4 for anything else, plus 4 for the float
// copy of a render at a lower resolution) and G host input images of h bytes; while it is
// written: G host output images, and per channel the output's buffer (u bytes), its
// conversion to the stored type (s bytes, only where u differs) and the writer's k copies
// of the stored image. So C * b + G * h + G * h + C * (u + [s] + k * s).
TEST(MemoryBudget, EstimateAndLimit) {
  const PartFootprint worst;  // G 1, h 16, u 4, s 4, k 1
  const PartFootprint png8{1, 4, 1, 1, 1, false};
  const PartFootprint tiff16{1, 8, 2, 2, 1, false};
  const PartFootprint exr_half{1, 16, 4, 2, 4, false};
  const PartFootprint exr_half_30_groups{30, 16, 4, 2, 4, false};
  const PartFootprint png8_scaled{1, 4, 1, 1, 1, true};
  const struct {
    ImageSpec spec;
    PartFootprint footprint;
    uint64_t estimate;
  } cases[] = {
      // 8-bit RGBA to PNG: 4 * 1 + 4 + 4 + 4 * (1 + 1) = 20.
      {Spec(8, 6, 4, TypeDesc::UINT8), png8, 48 * 20},
      // 16-bit grey to TIFF: 2 + 8 + 8 + (2 + 2) = 22.
      {Spec(10, 10, 1, TypeDesc::UINT16), tiff16, 100 * 22},
      // Float RGB, the worst output: 12 + 16 + 16 + 3 * (4 + 4) = 68.
      {Spec(4, 4, 3, TypeDesc::FLOAT), worst, 16 * 68},
      // Half RGB to OpenEXR: read as float, 12 + 16 + 16 + 3 * (4 + 2 + 4 * 2) = 86.
      {Spec(4, 4, 3, TypeDesc::HALF), exr_half, 16 * 86},
      // 90 half channels (30 groups) to OpenEXR at 1920 x 1080:
      // 90 * 4 + 30 * 16 + 30 * 16 + 90 * (4 + 2 + 8) = 360 + 480 + 480 + 1260 = 2580.
      {Spec(1920, 1080, 90, TypeDesc::HALF), exr_half_30_groups, 2073600ull * 2580},
      // 8-bit RGBA to PNG at a lower resolution: 4 * (1 + 4) + 4 + 4 + 4 * 2 = 36.
      {Spec(8, 6, 4, TypeDesc::UINT8), png8_scaled, 48 * 36},
      // 8-bit grey, the worst output: 1 + 16 + 16 + (4 + 4) = 41.
      {Spec(40000, 40000, 1, TypeDesc::UINT8), worst, 1600000000ull * 41},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderMemoryEstimate(c.spec, c.footprint).Total(), c.estimate);
    EXPECT_NO_THROW(CheckMemoryBudget({c.spec}, {c.footprint}, 0, c.estimate, "in.exr"));
    try {
      CheckMemoryBudget({c.spec}, {c.footprint}, 0, c.estimate - 1, "in.exr");
      ADD_FAILURE() << "not refused: " << c.estimate;
    } catch (const FileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("needs about " + BytesText(c.estimate) +
                             ", above the memory limit of " + BytesText(c.estimate - 1)),
                std::string::npos)
          << message;
    }
  }
  // Two subimages need both, and the file's bytes, held while it is read, come on top.
  const ImageSpec small = Spec(8, 6, 4, TypeDesc::UINT8);
  EXPECT_THROW(CheckMemoryBudget({small, small}, {png8, png8}, 0, 1919, "in.exr"), FileError);
  EXPECT_NO_THROW(CheckMemoryBudget({small, small}, {png8, png8}, 0, 1920, "in.exr"));
  EXPECT_THROW(CheckMemoryBudget({small}, {png8}, 100, 1059, "in.png"), FileError);
  EXPECT_EQ(CheckMemoryBudget({small}, {png8}, 100, 1060, "in.png").Total(), 1060u);
}

TEST(MemoryBudget, RefusesWhatCannotRender) {
  ImageSpec deep = Spec(4, 4, 4, TypeDesc::FLOAT);
  deep.deep = true;
  // A header's channel count, without the names a spec made with it would allocate.
  ImageSpec channels = Spec(INT_MAX, 1, 1, TypeDesc::FLOAT);
  channels.nchannels = INT_MAX;
  const struct {
    ImageSpec spec;
    std::string message;
  } cases[] = {
      {Spec(8, 8, 3, TypeDesc::UINT8, 4), "it is a volume image (8 x 8 x 4)"},
      {deep, "it is a deep image"},
      {Spec(0, 8, 3, TypeDesc::UINT8), "its header declares no pixels (0 x 8, 3 channels)"},
      {Spec(8, -1, 3, TypeDesc::UINT8), "declares no pixels"},
      {Spec(8, 8, 0, TypeDesc::UINT8), "declares no pixels (8 x 8, 0 channels)"},
      {Spec(46341, 46341, 1, TypeDesc::UINT8), "pixels are more than 2^31 - 1"},
      // The estimate saturates instead of wrapping round to something small.
      {channels, "needs about more than 16 EiB"},
  };
  for (const auto& c : cases) {
    try {
      CheckMemoryBudget({c.spec}, {}, 0, UINT64_MAX - 1, "in.tif");
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Options, Sizes) {
  const struct {
    std::string text;
    uint64_t bytes;  // 0: refused
  } cases[] = {
      {"4096", 4096},
      {"1k", 1024},
      {"512M", 512ull << 20},
      {"2G", 2ull << 30},
      {"2GiB", 2ull << 30},
      {"2gb", 2ull << 30},
      {"1.5G", 3ull << 29},
      {"1T", 1ull << 40},
      {"", 0},
      {"lots", 0},
      {"-1", 0},
      {"0", 0},
      {"1X", 0},
      {"1e3", 0},
      {"G", 0},
      {"99999999999T", 0},
  };
  for (const auto& c : cases) {
    if (c.bytes == 0) {
      EXPECT_THROW(ParseSize(c.text), UsageError) << c.text;
    } else {
      EXPECT_EQ(ParseSize(c.text), c.bytes) << c.text;
    }
  }
}

// Frame numbers as printf writes them into a buffer wide enough for any width.
TEST(Options, FrameNumbersAreNeverCut) {
  const struct {
    const char* conversion;
    int frame;
  } cases[] = {{"%040d", 7}, {"%99d", 123},      {"%05d", -3},
               {"%5d", 42},  {"%d", 2147483647}, {"%02d", 12345}};
  for (const auto& c : cases) {
    const auto pattern = FramePattern::Find(std::string("f_") + c.conversion + ".png", "OUTPUT");
    ASSERT_TRUE(pattern);
    char expected[256];
    std::snprintf(expected, sizeof expected, (std::string("f_") + c.conversion + ".png").c_str(),
                  c.frame);
    EXPECT_EQ(pattern->Format(c.frame), expected) << c.conversion;
  }
  EXPECT_THROW(FramePattern::Find("f_%0100d.png", "OUTPUT"), UsageError);
}

// A name is of a pattern when the pattern writes that very name for its number: 0012 is
// frame 12 of %04d and of ####, not of %d; %5d pads with spaces.
TEST(Options, FileNamesMatchTheirPattern) {
  const struct {
    const char* pattern;
    const char* name;
    int frame;  // -1: no match
  } cases[] = {{"a.####.exr", "a.0012.exr", 12},   {"a.####.exr", "a.12345.exr", 12345},
               {"a.####.exr", "a.012.exr", -1},    {"a.%d.exr", "a.0012.exr", -1},
               {"a.%d.exr", "a.12.exr", 12},       {"a.%5d.exr", "a.   12.exr", 12},
               {"a.####.exr", "a.-012.exr", -1},   {"a.####.exr", "a.00x2.exr", -1},
               {"a.####.exr", "b.0012.exr", -1},   {"a.####.exr", "a.0012.exr.part", -1},
               {"d/a_@@.png", "d/a_07.png", 7},    {"a.%d.exr", "a.99999999999.exr", -1},
               {"50%% a.%d.exr", "50% a.3.exr", 3}};
  for (const auto& c : cases) {
    const auto pattern = FramePattern::Find(c.pattern, "INPUT");
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->Match(c.name).value_or(-1), c.frame) << c.pattern << " " << c.name;
  }
}

// The folder is searched up to a bound; past it the run found could be short, so the
// tool asks for the frames.
TEST(Options, TheSearchForFramesOnDiskIsBounded) {
  const std::string folder = ::testing::TempDir() + "frames_on_disk_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  for (int n = 7; n <= 9; ++n)
    std::fclose(std::fopen((folder + "/f." + std::to_string(n) + ".png").c_str(), "w"));
  const std::string input = folder + "/f.%d.png";
  const auto pattern = FramePattern::Find(input, "INPUT");
  ASSERT_TRUE(pattern);
  const FrameRun run = FindFramesOnDisk(*pattern, input, 10);
  EXPECT_EQ(run.first, 7);
  EXPECT_EQ(run.last, 9);
  try {
    FindFramesOnDisk(*pattern, input, 4);  // 3 files and the folder's . and ..
    ADD_FAILURE() << "a folder beyond the bound was searched";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("holds more than 4 entries"), std::string::npos)
        << e.what();
  }
  for (int n = 7; n <= 9; ++n) std::remove((folder + "/f." + std::to_string(n) + ".png").c_str());
  ::rmdir(folder.c_str());
}

// Text for the terminal: controls and bytes that are not UTF-8 escaped, byte by byte;
// printable UTF-8 kept.
TEST(TerminalText, EscapesControlsAndInvalidUtf8) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"plate.0001.exr", "plate.0001.exr"},
               {"a\x1b[2Jb", "a\\x1b[2Jb"},
               {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
               {"tab\there\n", "tab\\x09here\\x0a"},
               {"del\x7f", "del\\x7f"},
               {"\xc3\x89"
                "b\xc3\xa8ne \xe5\x90\x88\xe6\x88\x90 \xf0\x9f\x8e\xac",
                "\xc3\x89"
                "b\xc3\xa8ne \xe5\x90\x88\xe6\x88\x90 \xf0\x9f\x8e\xac"},
               {"csi\xc2\x9b"
                "2J",
                "csi\\xc2\\x9b2J"},  // U+009B, the one-byte CSI as UTF-8
               {"\x9b"
                "2J",
                "\\x9b"
                "2J"},  // the raw C1 byte
               {"\xff\xfe", "\\xff\\xfe"},
               {"cut\xe5\x90", "cut\\xe5\\x90"},
               {"\xc0\xaf", "\\xc0\\xaf"},                     // overlong /
               {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a surrogate
               {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}};  // beyond U+10FFFF
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.out;
}

// --offset X,Y through the engine itself: every whole offset within 1800 px of the origin
// (a grid of them, odd steps so that no axis is favoured) lands on exactly that whole
// shift, with no fraction left to resample.
TEST(Offset, WholeOffsetsLandOnWholePixelsInTheEngine) {
  PF_InData in_data{};
  in_data.time_scale = 24;
  in_data.time_step = 1;
  in_data.downsample_x = PF_RationalScale{1, 1};
  in_data.downsample_y = PF_RationalScale{1, 1};
  constexpr int32_t kLayer = 1 << 20;  // Off clamps beyond the layer: far beyond the grid
  int tried = 0;
  for (int y = -1800; y <= 1800; y += 37) {
    for (int x = -1800; x <= 1800; x += 13) {
      if (x * x + y * y > 1800 * 1800) continue;
      const OffsetParams p = ParamsForOffset(x, y);
      PF_ParamDef defs[PARAM_COUNT] = {};
      defs[PARAM_DISTANCE].u.fs_d.value = p.distance;
      defs[PARAM_DIRECTION].u.ad.value = p.direction;
      defs[PARAM_TILING].u.pd.value = Off;
      PF_ParamDef* params[PARAM_COUNT] = {nullptr, &defs[1], &defs[2], &defs[3], &defs[4]};
      OffsetInfo info{};
      BuildOffsetInfo(&in_data, params, nullptr, PF_LRect{0, 0, kLayer, kLayer}, kLayer, kLayer,
                      info);
      // The engine samples at minus the shift.
      ASSERT_TRUE(info.whole_shift) << x << "," << y;
      ASSERT_EQ(info.shift_x, -x) << x << "," << y;
      ASSERT_EQ(info.shift_y, -y) << x << "," << y;
      ++tried;
    }
  }
  EXPECT_GT(tried, 5000);
  // Beyond, the 16.16 angle's step shows: this one misses by more than the snap.
  const OffsetParams far = ParamsForOffset(10000, 7);
  EXPECT_GT(std::abs(far.y - 7), kWholePixelSnap);
}

TEST(Options, TimeBasesAtTheBoundsOfTheFrameRate) {
  const struct {
    double fps;
    uint32_t scale;
    int32_t step;
  } cases[] = {{0.001, 1, 1000},      {0.5, 1, 2},   {24, 24, 1},       {29.97, 30000, 1001},
               {23.976, 24000, 1001}, {12.5, 25, 2}, {1e6, 1000000, 1}, {999999.5, 1999999, 2}};
  for (const auto& c : cases) {
    const TimeBase base = TimeBaseOf(c.fps);
    EXPECT_EQ(base.time_scale, c.scale) << c.fps;
    EXPECT_EQ(base.time_step, c.step) << c.fps;
  }
  for (double fps : {0.0, -1.0, 1e-100, 0.0009, 1e6 + 1, 1e300}) {
    EXPECT_THROW(TimeBaseOf(fps), UsageError) << fps;
  }
}

TEST(Options, Threads) {
  EXPECT_NO_THROW(CheckThreads(0, "--threads"));
  EXPECT_NO_THROW(CheckThreads(MaxThreads(), "--threads"));
  for (int threads : {MaxThreads() + 1, -1, 70000, INT_MAX}) {
    EXPECT_THROW(CheckThreads(threads, "--threads"), UsageError) << threads;
  }
}

// ---------------------------------------------------------------------------------------
// DPX and Cineon layouts, sized to the byte their readers read.

// A big-endian header of `format` with its image data from byte 2048 and `data` bytes of
// it after the header.
struct FilmLayout {
  FileFormat format;
  uint32_t width, height;
  unsigned samples;  // DPX: the descriptor; Cineon: the channels
  unsigned bits, packing;
  uint32_t line_padding;
  unsigned orientation;  // Cineon
  uint64_t data;         // hand-worked: the bytes of pixels the reader reads
};

std::vector<unsigned char> FilmFile(const FilmLayout& l, uint64_t data) {
  std::vector<unsigned char> b(2048 + data, 0);
  auto put = [&](size_t at, uint32_t v, int bytes = 4) {
    for (int i = 0; i < bytes; ++i)
      b[at + i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
  };
  if (l.format == FileFormat::kDpx) {
    put(0, 0x53445058);  // SDPX
    put(4, 2048);
    put(770, 1, 2);
    put(772, l.width);
    put(776, l.height);
    b[780 + 20] = static_cast<unsigned char>(l.samples);
    b[780 + 23] = static_cast<unsigned char>(l.bits);
    put(780 + 24, l.packing, 2);
    put(780 + 28, 2048);
    put(780 + 32, l.line_padding);
  } else {
    put(0, 0x802A5FD7);
    put(4, 2048);
    b[192] = static_cast<unsigned char>(l.orientation);
    b[193] = static_cast<unsigned char>(l.samples);
    for (unsigned c = 0; c < l.samples; ++c) {
      b[196 + 28 * c + 2] = static_cast<unsigned char>(l.bits);
      put(196 + 28 * c + 4, l.width);
      put(196 + 28 * c + 8, l.height);
    }
    b[681] = static_cast<unsigned char>(l.packing);
    put(684, l.line_padding);
  }
  return b;
}

// Each layout passes with exactly its bytes and is refused one byte short, naming both
// sizes. The figures are worked by hand from the layouts (and were confirmed by reading such
// files with OpenImageIO: padded past them it reads nothing more, one byte short the last
// sample changes).
TEST(FilmHeaders, DataIsSizedToTheByteEachLayoutTakes) {
  const FileFormat dpx = FileFormat::kDpx, cin = FileFormat::kCineon;
  const FilmLayout cases[] = {
      // DPX, RGB (50) unless said: 10 bits filled, 48 samples in 16 words: 64 bytes a line.
      {dpx, 16, 12, 50, 10, 1, 0, 0, 12 * 64},
      {dpx, 16, 12, 50, 10, 2, 0, 0, 12 * 64},
      {dpx, 16, 12, 50, 10, 1, 0xFFFFFFFFu, 0, 12 * 64},  // padding not given: none
      // Packed: 480 bits, 15 words.
      {dpx, 16, 12, 50, 10, 0, 0, 0, 12 * 60},
      // Grey (6), 17 samples: filled in 6 words; packed, 170 bits, in 6 words too.
      {dpx, 17, 12, 6, 10, 1, 0, 0, 12 * 24},
      {dpx, 17, 12, 6, 10, 0, 0, 0, 12 * 24},
      // 12 bits packed: 576 bits, 18 words; filled: 2 bytes a sample.
      {dpx, 16, 12, 50, 12, 0, 0, 0, 12 * 72},
      {dpx, 16, 12, 50, 12, 1, 0, 0, 12 * 96},
      // Whole bytes, lines not rounded to words: 17 x 3 bytes.
      {dpx, 17, 12, 50, 8, 1, 0, 0, 12 * 51},
      {dpx, 16, 12, 51, 16, 0, 0, 0, 12 * 128},  // RGBA
      {dpx, 16, 12, 50, 32, 0, 0, 0, 12 * 192},
      {dpx, 16, 12, 50, 64, 0, 0, 0, 12 * 384},
      // Colour difference (7) is one sample a pixel.
      {dpx, 16, 12, 7, 16, 0, 0, 0, 12 * 32},
      // Padding after each line but the last.
      {dpx, 16, 12, 50, 10, 1, 64, 0, 12 * 64 + 11 * 64},
      // Cineon, three channels unless said: 10 bits filled (5, 6) or packed (0).
      {cin, 16, 12, 3, 10, 5, 0, 0, 12 * 64},
      {cin, 16, 12, 3, 10, 6, 0xFFFFFFFFu, 0, 12 * 64},
      {cin, 16, 12, 3, 10, 0, 0, 0, 12 * 60},
      {cin, 16, 12, 3, 12, 0, 0, 0, 12 * 72},
      {cin, 16, 12, 3, 8, 5, 0, 0, 12 * 48},
      {cin, 16, 12, 3, 16, 0, 0, 0, 12 * 96},
      {cin, 16, 12, 3, 32, 0, 0, 0, 12 * 192},
      // One channel, 17 x 12 packed: 170 bits a line in 6 words. Rotated (orientation 4 to
      // 7), the lines are the 12-sample columns: 120 bits in 4 words, 17 of them.
      {cin, 17, 12, 1, 10, 0, 0, 0, 12 * 24},
      {cin, 17, 12, 1, 10, 0, 0, 4, 17 * 16},
  };
  for (const FilmLayout& c : cases) {
    const std::string what = std::string(FormatTitle(c.format)) + " " + std::to_string(c.width) +
                             "x" + std::to_string(c.height) + " " + std::to_string(c.bits) +
                             " bits, packing " + std::to_string(c.packing);
    EXPECT_NO_THROW(CheckHeaders(c.format, FilmFile(c, c.data), "in")) << what;
    try {
      CheckHeaders(c.format, FilmFile(c, c.data - 1), "in");
      ADD_FAILURE() << what << ": one byte short passed";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("more than the file's " + std::to_string(2047 + c.data) +
                                           " bytes hold: they need " +
                                           std::to_string(2048 + c.data) + " bytes"),
                std::string::npos)
          << what << ": " << e.what();
    }
  }
}

// Layouts the readers misread or fail on are refused whatever the file's size.
TEST(FilmHeaders, LayoutsTheReaderMisreadsAreRefused) {
  const FileFormat dpx = FileFormat::kDpx, cin = FileFormat::kCineon;
  const struct {
    FilmLayout layout;
    std::string message;
  } cases[] = {
      // 16 grey samples filled three to a word leave one in the last word, which neither
      // reader reads.
      {{dpx, 16, 12, 6, 10, 1, 0, 0, 0},
       "its DPX header gives element 0 lines of 16 10-bit samples filled three to a 32-bit "
       "word, the last word holding one, which the reader does not read"},
      {{cin, 16, 12, 1, 10, 5, 0, 0, 0}, "its Cineon header gives lines of 16 10-bit samples"},
      {{dpx, 16, 12, 50, 1, 0, 0, 0, 0}, "gives element 0 1 bits a sample"},
      {{cin, 16, 12, 3, 1, 0, 0, 0, 0}, "gives channel 0 1 bits a sample"},
      {{cin, 16, 12, 3, 64, 0, 0, 0, 0}, "gives channel 0 64 bits a sample"},
      // 10 bits in 16-bit cells, and "as many as possible a cell" (bit 7).
      {{cin, 16, 12, 3, 10, 3, 0, 0, 0},
       "gives 10-bit samples the packing 3, which the reader does not read (0, 5 and 6 it "
       "does)"},
      {{cin, 16, 12, 3, 10, 0x85, 0, 0, 0}, "gives 10-bit samples the packing 133"},
      {{cin, 16, 12, 3, 12, 6, 0, 0, 0}, "gives 12-bit samples the packing 6"},
      {{cin, 16, 12, 3, 8, 0, 1, 0, 0},
       "declares 1 bytes of padding after each line, which the reader does not skip"},
  };
  for (const auto& c : cases) {
    try {
      CheckHeaders(c.layout.format, FilmFile(c.layout, 1 << 16), "in");
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Channels of other depths: the reader reads them all at channel 0's.
  FilmLayout mixed{cin, 16, 12, 3, 10, 5, 0, 0, 0};
  std::vector<unsigned char> bytes = FilmFile(mixed, 1 << 16);
  bytes[196 + 56 + 2] = 16;
  try {
    CheckHeaders(cin, bytes, "in");
    ADD_FAILURE() << "channels of other depths passed";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("gives channel 2 16 x 12 pixels of 16 bits and channel 0 "
                                         "16 x 12 of 10: the reader reads every channel alike"),
              std::string::npos)
        << e.what();
  }
}

// ---------------------------------------------------------------------------------------
// The reader reads what was checked.

// A Cineon file of `width` x `height` RGB 8-bit pixels, every value `value`, made by hand
// (OpenImageIO writes no Cineon): the 2048-byte header, then the pixels.
std::string FlatCineon(int width, int height, unsigned char value) {
  std::string h(2048, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  const uint32_t data = static_cast<uint32_t>(width * height * 3);
  put(0, 0x802A5FD7);
  put(4, 2048);  // the image, after the generic and the industry header
  put(8, 1024);
  put(12, 1024);
  put(20, 2048 + data);
  h[193] = 3;
  for (int c = 0; c < 3; ++c) {
    const size_t e = 196 + 28 * c;
    h[e + 1] = static_cast<char>(1 + c);  // printing density red, green, blue
    h[e + 2] = 8;
    put(e + 4, static_cast<uint32_t>(width));
    put(e + 8, static_cast<uint32_t>(height));
  }
  return h + std::string(data, static_cast<char>(value));
}

// A picture of `width` x `height` RGB 8-bit pixels, every value `value`, written by
// OpenImageIO to `path` (its extension names the format), or by hand for Cineon.
void WriteFlat(const std::string& path, int width, int height, unsigned char value) {
  if (path.size() > 4 && path.substr(path.size() - 4) == ".cin") {
    const std::string bytes = FlatCineon(width, height, value);
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return;
  }
  const ImageSpec spec(width, height, 3, TypeDesc::UINT8);
  const std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3, value);
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out && out->open(path, spec) && out->write_image(TypeDesc::UINT8, pixels.data()) &&
              out->close())
      << path;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CheckedInputTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("tidewarp_checked_input_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    path = (dir / ("in." + GetParam())).string();
    other = (dir / ("other." + GetParam())).string();
    WriteFlat(path, 8, 6, 200);
    WriteFlat(other, 12, 10, 40);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Opens `path` with `change` run between the checks and the reader, then reads all of
  // it: the reader must see the picture that was checked, 8 x 6 of 200.
  void ExpectTheCheckedPicture(const std::function<void()>& change) {
    InputHooks hooks;
    hooks.after_checks = change;
    const auto in = OpenInputFile(path, nullptr, uint64_t{1} << 30, hooks);
    const ImageSpec& spec = (*in)->spec();
    EXPECT_EQ(spec.width, 8);
    EXPECT_EQ(spec.height, 6);
    std::vector<unsigned char> pixels(static_cast<size_t>(spec.image_pixels()) * 3);
    ASSERT_TRUE((*in)->read_image(0, 0, 0, 3, TypeDesc::UINT8, pixels.data())) << (*in)->geterror();
    for (unsigned char v : pixels) ASSERT_NEAR(v, 200, 2);  // JPEG is lossy
  }

  std::filesystem::path dir;
  std::string path, other;
};

// Another picture written over the checked file in place (the same inode, so no check of
// the file's identity sees it): the reader reads the bytes that were checked.
TEST_P(CheckedInputTest, ContentWrittenInPlaceAfterTheChecksIsNotRead) {
  ExpectTheCheckedPicture([&] {
    const std::string bytes = FileBytes(other);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  });
}

// The path renamed to another file, or to a FIFO that would block an open for ever: the
// reader never opens the path again.
TEST_P(CheckedInputTest, ThePathReplacedAfterTheChecksIsNotOpened) {
  ExpectTheCheckedPicture([&] { std::filesystem::rename(other, path); });
  WriteFlat(path, 8, 6, 200);
  // A reader that opened the FIFO would wait there for ever: a writer's end opened
  // without blocking succeeds only while a reader waits, and lets it go at once.
  std::atomic<bool> done{false}, opened{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) opened = true;
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  try {
    ExpectTheCheckedPicture([&] {
      std::filesystem::remove(path);
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    });
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  done = true;
  writer.join();
  EXPECT_FALSE(opened) << "the reader opened the FIFO put at the path after the checks";
}

// Cineon's reader takes no in-memory proxy: it reads a private copy of the checked bytes.
INSTANTIATE_TEST_SUITE_P(Formats, CheckedInputTest,
                         ::testing::Values("png", "jpg", "tif", "exr", "dpx", "cin"),
                         [](const auto& info) { return info.param; });

// ---------------------------------------------------------------------------------------
// The budget of the frames in flight.

TEST(FrameBudget, AFrameWaitsUntilTheOthersLeaveRoom) {
  FrameBudget budget(100);
  BudgetHold first(budget), second(budget);
  ASSERT_TRUE(first.TryGrow(60));
  EXPECT_FALSE(second.TryGrow(50));  // 60 + 50 > 100
  EXPECT_EQ(second.held(), 0u);
  EXPECT_TRUE(second.TryGrow(40));  // 60 + 40 fits exactly
  EXPECT_FALSE(second.TryGrow(41));
  EXPECT_EQ(second.held(), 40u);
  second.Release();
  // A frame alone holds what it needs: it was checked to fit the limit on its own.
  BudgetHold alone(budget);
  first.Release();
  EXPECT_TRUE(alone.TryGrow(100));
  alone.Release();

  // A waiting frame starts once the frame before it gives back, and not before.
  ASSERT_TRUE(first.TryGrow(70));
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    BudgetHold hold(budget);
    hold.Take(50);
    started = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(started);
  first.Release();
  waiter.join();
  EXPECT_TRUE(started);
}

// A frame whose file does not fit beside another frame's hold gives back all it holds,
// waits until the other lets go, then reads its file again and holds its estimate.
TEST(FrameBudget, AFrameThatMustWaitReadsWhenTheOtherLetsGo) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tidewarp_budget_wait_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "in.png").string();
  WriteFlat(path, 8, 6, 200);
  FrameBudget budget(1 << 20);
  BudgetHold other(budget), mine(budget);
  ASSERT_TRUE(other.TryGrow(1 << 20));
  ReadSettings settings;
  settings.memory_limit = 1 << 20;
  settings.output_format = "png";
  settings.hold = &mine;
  std::atomic<bool> read{false};
  std::thread frame([&] {
    const InputFrame input = ReadFrame(path, settings);
    EXPECT_EQ(input.parts.size(), 1u);
    EXPECT_EQ(mine.held(), input.estimate.Total());
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(read);
  EXPECT_EQ(mine.held(), 0u);  // waiting, it holds nothing
  other.Release();
  frame.join();
  EXPECT_TRUE(read);
  // 8 x 6 RGB 8-bit to PNG: 3 + 4 + 4 + 3 * (1 + 1) = 17 bytes a pixel, and the file.
  EXPECT_EQ(mine.held(), 48u * 17 + std::filesystem::file_size(path));
  std::filesystem::remove_all(dir);
}

// What a still read once keeps for the run counts against every frame.
TEST(FrameBudget, WhatIsKeptCountsForEveryFrame) {
  FrameBudget budget(100);
  budget.Keep(30);
  BudgetHold a(budget), b(budget);
  ASSERT_TRUE(a.TryGrow(40));
  EXPECT_FALSE(b.TryGrow(31));  // 30 + 40 + 31 > 100
  EXPECT_TRUE(b.TryGrow(30));
}

}  // namespace
}  // namespace tidewarp
