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
