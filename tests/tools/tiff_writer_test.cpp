// The tool's own TIFF encoder, end to end: what it writes (deflate) read by
// libtiff, OpenImageIO, ffmpeg and ImageMagick, every one of them finding the pixels of an
// input that oiiotool wrote (the render moves nothing); and the directory it writes, tag for
// tag, as the library's own TIFF writer writes it for the same output (LZW, which the tool
// leaves to the library).
#include <regex>
#include <sstream>

#include "tool_test.h"

namespace {

using namespace tool_test;

#define REQUIRE_PROGRAM(program)                                                    \
  do {                                                                              \
    if (!HaveProgram(program)) {                                                    \
      if (InCi()) FAIL() << program << " is missing (./build.sh deps installs it)"; \
      GTEST_SKIP() << program << " is missing";                                     \
    }                                                                               \
  } while (0)

struct Case {
  int width, height, channels;
  std::string type;
  std::vector<std::string> compressions;
};

class TiffWriterTest : public ToolTest {
 protected:
  void CheckCases(const std::vector<Case>& cases) const;
};

// A textured input of `channels` (an opaque alpha last where there are 2 or 4, so that
// moving nothing leaves every value as it is), uncompressed, by oiiotool.
std::string MakeInput(const std::string& path, int width, int height, int channels,
                      const std::string& type) {
  static const char* kChannels[] = {"", "R", "R,A=1.0", "R,G,B", "R,G,B,A=1.0"};
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return "oiiotool --pattern fill:topleft=0.9,0.2,0.1:topright=0.1,0.6,0.9:bottomleft=0.2,0.8,"
         "0.3:bottomright=0.9,0.9,0.2 " +
         size + " 3 --noise:type=gaussian:stddev=0.05 --clamp:min=0:max=1 --ch " +
         kChannels[channels] + " -d " + type + " --compression none -o " + ShellQuoted(path) +
         " 2>&1";
}

std::string Md5(const std::string& command) {
  const RunResult r = RunShell(command + " | md5sum");
  return r.output.substr(0, 32);
}

// Each reader finds the same pixels in `out` as in `in`.
void ExpectSamePixels(const std::string& in, const std::string& out, const std::string& type,
                      const std::string& what) {
  const RunResult cmp =
      RunShell("tiffcmp -t " + ShellQuoted(in) + " " + ShellQuoted(out) + " 2>&1");
  EXPECT_EQ(cmp.exit_code, 0) << what << ", libtiff's tiffcmp:\n" << cmp.output;
  const RunResult info = RunShell("tiffinfo -D " + ShellQuoted(out) + " 2>&1 >/dev/null");
  EXPECT_EQ(info.exit_code, 0) << what << ", tiffinfo -D:\n" << info.output;
  EXPECT_EQ(info.output, "") << what << ", tiffinfo -D";
  const RunResult diff = RunShell("oiiotool " + ShellQuoted(in) + " " + ShellQuoted(out) +
                                  " --fail 0 --warn 0 --diff 2>&1");
  EXPECT_EQ(diff.exit_code, 0) << what << ", oiiotool --diff:\n" << diff.output;
  // ffmpeg 5.1's TIFF decoder holds no floating-point samples, of any writer.
  if (type != "float") {
    auto ffmpeg = [](const std::string& f) {
      return "ffmpeg -v error -nostdin -i " + ShellQuoted(f) + " -f rawvideo -";
    };
    EXPECT_EQ(Md5(ffmpeg(out)), Md5(ffmpeg(in))) << what << ", ffmpeg";
    EXPECT_NE(Md5(ffmpeg(in)), Md5("true")) << what << ", ffmpeg read nothing";
  }
  auto magick = [](const std::string& f) {
    return RunShell("identify-im6.q16 -format '%#' " + ShellQuoted(f) + " 2>&1").output;
  };
  EXPECT_EQ(magick(out), magick(in)) << what << ", ImageMagick's pixel signature";
}

// Renders each case's input, moving nothing, in each compression and checks the output.
void TiffWriterTest::CheckCases(const std::vector<Case>& cases) const {
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
                             std::to_string(c.channels) + "_" + c.type;
    const std::string in = Path(name + "_in.tif");
    const RunResult made = RunShell(MakeInput(in, c.width, c.height, c.channels, c.type));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    for (const std::string& compression : c.compressions) {
      const std::string what = name + ", " + compression;
      const std::string out =
          Path(name + "_" + compression.substr(compression.size() - 1) + "_out.tif");
      fs::remove(out);
      const RunResult r =
          Run({"render", in, "-o", out, "--distance", "0", "--compression", compression});
      ASSERT_EQ(r.exit_code, 0) << what << ": " << r.output;
      // Written by the tool's encoder: the library's writer puts the directory first.
      const RunResult dump = RunShell("tiffdump " + ShellQuoted(out));
      EXPECT_EQ(dump.output.find("Directory 0: offset 8 "), std::string::npos) << what;
      EXPECT_NE(dump.output.find("Compression (259) SHORT (3) 1<8>"), std::string::npos)
          << what << "\n"
          << dump.output;
      EXPECT_NE(dump.output.find(c.type == "float" ? "Predictor (317) SHORT (3) 1<3>"
                                                   : "Predictor (317) SHORT (3) 1<2>"),
                std::string::npos)
          << what << "\n"
          << dump.output;
      ExpectSamePixels(in, out, c.type, what);
    }
  }
}

#define REQUIRE_READERS()                                                               \
  for (const char* p :                                                                  \
       {"oiiotool", "tiffcmp", "tiffinfo", "tiffdump", "ffmpeg", "identify-im6.q16"}) { \
    REQUIRE_PROGRAM(p);                                                                 \
  }

TEST_F(TiffWriterTest, EveryReaderFindsThePixelsOfOddSizesInEachChannelCountAndType) {
  REQUIRE_READERS();
  std::vector<Case> cases;
  // Odd sizes, one with a last strip of one row, and a single pixel.
  for (int c = 1; c <= 4; ++c) {
    for (const std::string t : {"uint8", "uint16", "float"}) {
      // Each igzip level (zip:1 to 3, 4 to 6, 7 to 9) on one channel count.
      cases.push_back({37, 23, c, t,
                       c == 3 ? std::vector<std::string>{"zip", "zip:5", "zip:9"}
                              : std::vector<std::string>{"zip"}});
      cases.push_back({5, 65, c, t, {"zip"}});
      cases.push_back({1, 1, c, t, {"zip"}});
    }
  }
  CheckCases(cases);
}

TEST_F(TiffWriterTest, EveryReaderFindsThePixelsOfFramesOfTheBenchmarksSize) {
  REQUIRE_READERS();
  CheckCases({{1920, 1080, 3, "uint8", {"zip"}},
              {1920, 1080, 4, "uint16", {"zip"}},
              {1920, 1080, 1, "float", {"zip"}}});
}

// The directory of `file` as tiffdump lists it, without what differs between two writers
// of the same image in different compressions: where things lie, the strips' sizes, the
// compression itself and the time of writing.
std::string Tags(const std::string& file) {
  const RunResult dump = RunShell("tiffdump " + ShellQuoted(file));
  std::istringstream lines(dump.output);
  std::string line, tags;
  std::getline(lines, line);  // the file's name
  const std::regex layout(
      R"(^(Directory \d+: offset|StripOffsets|StripByteCounts|Compression|DateTime) |^34665 )");
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, layout)) tags += line + "\n";
  }
  return tags;
}

TEST_F(TiffWriterTest, TagsAreThoseTheLibrarysWriterWrites) {
  for (const char* p : {"oiiotool", "tiffdump", "tiffinfo", "tiffcmp"}) REQUIRE_PROGRAM(p);
  // A JPEG (an Exif directory, a colour space) and TIFFs with text, resolution, a position
  // and a display window larger than the picture, in each type.
  const std::string jpeg = Path("in.jpg");
  ASSERT_EQ(RunShell("oiiotool --pattern checker:width=8:height=8 61x45 3 --noise "
                     "--attrib ImageDescription 'a description' --attrib Artist someone "
                     "-d uint8 -o " +
                     ShellQuoted(jpeg) + " 2>&1")
                .exit_code,
            0);
  std::vector<std::string> inputs = {jpeg};
  for (const std::string t : {"uint8", "uint16", "float"}) {
    const std::string tif = Path("in_" + t + ".tif");
    const RunResult made = RunShell(
        "oiiotool --pattern checker:width=8:height=8 61x45 4 --noise --fullsize 80x60 "
        "--origin +3+2 --attrib Copyright 'c (2027)' --attrib DocumentName doc "
        "--attrib XResolution 300.0 --attrib YResolution 300.0 --attrib ResolutionUnit in "
        "--attrib Make maker --attrib Model model -d " +
        t + " -o " + ShellQuoted(tif) + " 2>&1");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    inputs.push_back(tif);
  }
  int n = 0;
  for (const std::string& in : inputs) {
    const std::string ours = Path("ours_" + std::to_string(n) + ".tif");
    const std::string library = Path("library_" + std::to_string(n++) + ".tif");
    const std::vector<std::string> move = {"--distance", "7.5",      "--direction",
                                           "120",        "--tiling", "mirror"};
    std::vector<std::string> a = {"render", in, "-o", ours, "--compression", "zip"};
    std::vector<std::string> b = {"render", in, "-o", library, "--compression", "lzw"};
    a.insert(a.end(), move.begin(), move.end());
    b.insert(b.end(), move.begin(), move.end());
    RunResult r = Run(a);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = Run(b);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string tags = Tags(ours);
    EXPECT_EQ(tags, Tags(library)) << in;
    EXPECT_NE(
        RunShell("tiffdump " + ShellQuoted(ours)).output.find("Compression (259) SHORT (3) 1<8>"),
        std::string::npos);
    // The Exif directory, too.
    const std::regex offsets(R"(\n[^\n]*(offset|Offset)[^\n]*)");
    auto exif = [&](const std::string& f) {
      return std::regex_replace(RunShell("tiffinfo " + ShellQuoted(f) + " 2>&1").output, offsets,
                                "");
    };
    const std::string ours_info = exif(ours), library_info = exif(library);
    EXPECT_EQ(
        ours_info.substr(ours_info.find("EXIF") == std::string::npos ? ours_info.size()
                                                                     : ours_info.find("EXIF")),
        library_info.substr(library_info.find("EXIF") == std::string::npos
                                ? library_info.size()
                                : library_info.find("EXIF")))
        << in;
    const RunResult cmp =
        RunShell("tiffcmp -t " + ShellQuoted(ours) + " " + ShellQuoted(library) + " 2>&1");
    EXPECT_EQ(cmp.exit_code, 0) << in << "\n" << cmp.output;
  }
}

}  // namespace
