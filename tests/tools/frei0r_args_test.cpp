// `tidewarp frei0r-args`: the frei0r filter's line for each host, the values worked out by
// hand from the mapping (x / 100000, a negative x 1 + x / 100000; Tiling the middle of its
// quarter; Threads / 1000); the host tests run the lines in the hosts themselves.
#include "tool_test.h"

namespace tool_test {
namespace {

using Frei0rArgsTest = ToolTest;

TEST_F(Frei0rArgsTest, PrintsEachHostsLineFromRealUnits) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"ffmpeg"}, "frei0r=qz_tidewarp:0.0|0.0009|0.0|0.375|y\n"},
      {{"ffmpeg", "--distance", "7", "--direction", "90", "--speed", "0", "--tiling", "repeat"},
       "frei0r=qz_tidewarp:0.00007|0.0009|0.0|0.375|y\n"},
      {{"melt", "--distance", "-12.75", "--direction", "300", "--speed", "33.3", "--tiling",
        "MIRROR", "--threads", "3"},
       "frei0r.qz_tidewarp Distance=0.9998725 Direction=0.003 Speed=0.000333 Tiling=0.625 "
       "Threads=0.003\n"},
      {{"gstreamer", "--distance", "30000", "--direction", "-32768", "--speed", "-30000",
        "--tiling", "slide"},
       // -32768 is 0.67232; 0.67, -33000, is bounded to the same end of the range.
       "frei0r-filter-qz-tidewarp distance=0.3 direction=0.67 speed=0.7 tiling=0.875\n"},
      {{"melt", "--tiling", "off", "--speed", "0.0001"},
       "frei0r.qz_tidewarp Distance=0.0 Direction=0.0009 Speed=0.000000001 Tiling=0.125\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"frei0r-args"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTool(dir, args);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output, c.line);
  }
}

// --offset X,Y as render takes it: ffmpeg's frei0r filter, given the line, moves a picture
// exactly as oiiotool's --cshift moves it, whole pixels wrapped around (Repeat), here and
// with the shift's sign reversed.
TEST_F(Frei0rArgsTest, OffsetMovesAsOiiotoolShifts) {
#ifndef TIDEWARP_FREI0R_MODULE_DIR
  GTEST_SKIP() << "the frei0r module is not built to load into ffmpeg here";
#else
  for (const char* program : {"ffmpeg", "oiiotool"}) {
    if (!HaveProgram(program)) {
      if (InCi()) FAIL() << program << " is missing (./build.sh deps installs it)";
      GTEST_SKIP() << program << " is missing";
    }
  }
  WritePicture(Path("in.png"), Varied<uint8_t>(64, 48, 3, 255));
  const std::string module_dir = TIDEWARP_FREI0R_MODULE_DIR;
  for (const auto& [offset, cshift] : std::vector<std::pair<std::string, std::string> >{
           {"21,37", "+21+37"}, {"-5,-200", "-5-200"}, {"250,-3", "+250-3"}}) {
    SCOPED_TRACE(offset);
    const RunResult line =
        RunTool(dir, {"frei0r-args", "ffmpeg", "--offset", offset, "--tiling", "repeat"});
    ASSERT_EQ(line.exit_code, 0) << line.output;
    ASSERT_EQ(line.output.find("warning"), std::string::npos) << line.output;
    const std::string filter = line.output.substr(0, line.output.size() - 1);
    const RunResult moved =
        RunShell("cd " + ShellQuoted(dir.string()) + " && FREI0R_PATH=" + ShellQuoted(module_dir) +
                 " ffmpeg -v error -y -i in.png -vf " + ShellQuoted(filter) +
                 " -frames:v 1 -pix_fmt rgb24 ffmpeg.png && oiiotool in.png --cshift " + cshift +
                 " -o oiio.png && oiiotool ffmpeg.png oiio.png --diff 2>&1");
    EXPECT_EQ(moved.exit_code, 0) << filter << "\n" << moved.output;
  }
#endif
}

TEST_F(Frei0rArgsTest, RefusesWhatTheFilterCannotTakeAsGiven) {
  struct Case {
    std::vector<std::string> args;
    const char* in_message;
  } cases[] = {
      {{"vlc"}, "'vlc' is not one of ffmpeg, gstreamer, melt"},
      {{"ffmpeg", "--distance", "1.23456"}, "four decimals at most"},
      {{"ffmpeg", "--distance", "30000.5"}, "outside -30000 to 30000"},
      {{"melt", "--speed", "nan"}, "not a finite number"},
      {{"melt", "--direction", "32768"}, "outside -32768"},
      {{"gstreamer", "--tiling", "wrap"}, "not one of off, repeat, mirror, slide"},
      {{"gstreamer", "--threads", "1001"}, "outside 0 to 1000"},
      {{"melt", "--offset", "1,2", "--distance", "3"},
       "--offset and --distance both set the shift"},
      {{"melt", "--direction", "3", "--offset", "1,2"},
       "--offset and --direction both set the shift"},
      {{"ffmpeg", "--offset", "1;2"}, "--offset '1;2' is not X,Y"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"frei0r-args"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunTool(dir, args);
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_NE(r.output.find(c.in_message), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace tool_test
