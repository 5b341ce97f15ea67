// Every failure the tool reports: its message, its exit code and no file left behind.
#include <fstream>

#include "tool_test.h"

namespace tool_test {
namespace {

// One table of failing command lines drives most of these tests: each entry becomes a test that
// writes the same two input files, runs render, and checks the exit code, a part of the message
// and the exact files left. Failures inside the module are provoked by a faulty module that reads
// its orders from an environment variable. Two further tests cover runs of several frames, where
// the moment of the failure matters. The three codes separate a bad command line, a file that
// cannot be read or written, and a module that fails.
constexpr int kUsage = 2, kFile = 3, kModule = 4;

struct ErrorCase {
  // This becomes part of the googletest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  std::vector<std::string> args;  // after "render"
  std::string message;            // a part of what the tool prints
  int exit_code;
  // The first number matches the command in the expected message and the second the code returned:
  // "11:4" gives "classic render (command 11) returned code 4". A non-empty value also makes the
  // test load the faulty module.
  std::string fault;  // TIDEWARP_TEST_FAULT for the faulty module, or empty
};

// ValuesIn calls this while the tests are being registered, before a fixture exists, so entries
// may hold only plain strings and numbers and name files that the test body writes later.
std::vector<ErrorCase> ErrorCases() {
  const std::vector<std::string> ok = {"in.png", "-o", "out.png"};
  // Copies the base line before adding to it, so no case sees another's options. The capture by
  // reference is fine because the lambda is used only inside this function.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = ok;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // Values sit just past or clearly beyond a limit: 30000.5 exceeds the Distance maximum of 30000
  // by a half, and 40000 exceeds a signed 16.16 number, which ends just below 32768. Region
  // 5,5,5,9 is empty because its left and right edges are both 5. The pattern in_%04d.png with
  // frame 0 must be reported as in_0000.png. Code -7 has no name, so the message goes straight on
  // to the frame.
  return {
      {"missing_input",
       {"missing.png", "-o", "out.png"},
       "cannot read input missing.png",
       kFile,
       ""},
      {"unreadable_input",
       {"garbage.png", "-o", "out.png"},
       "cannot read input garbage.png",
       kFile,
       ""},
      // A frame named (without one, the frames on disk are rendered: none here).
      {"missing_sequence_frame",
       {"in_%04d.png", "-o", "out.png", "--frame", "0"},
       "cannot read input in_0000.png: it does not exist",
       kFile,
       ""},
      {"no_sequence_frame_on_disk",
       {"in_%04d.png", "-o", "out.png"},
       "cannot read input in_%04d.png: no file in . has a name of this pattern",
       kFile,
       ""},
      {"unknown_option", with({"--bogus", "1"}), "--bogus", kUsage, ""},
      {"no_output", {"in.png"}, "--output is required", kUsage, ""},
      {"unknown_mode", with({"--tiling", "wrap"}),
       "'wrap' is not one of the choices of Tiling: off, repeat, mirror, slide", kUsage, ""},
      {"malformed_number", with({"--distance", "1x"}), "1x", kUsage, ""},
      {"malformed_frame", with({"--frame", "two"}), "two", kUsage, ""},
      {"not_a_number", with({"--speed", "nan"}), "--speed nan is not a finite number", kUsage, ""},
      {"distance_out_of_range", with({"--distance", "30000.5"}),
       "outside the valid range of Distance, -30000 to 30000", kUsage, ""},
      {"speed_out_of_range", with({"--speed", "-40000"}),
       "outside the valid range of Speed, -30000 to 30000", kUsage, ""},
      {"direction_beyond_fixed_point", with({"--direction", "40000"}),
       "outside the range of a 16.16 angle", kUsage, ""},
      {"unknown_depth", with({"--depth", "12"}), "--depth", kUsage, ""},
      {"unknown_route", with({"--route", "fast"}), "--route", kUsage, ""},
      {"zero_fps", with({"--fps", "0"}), "--fps", kUsage, ""},
      {"upsampling", with({"--downsample", "2/1"}),
       "--downsample: '2/1' is not a fraction above 0 and at most 1", kUsage, ""},
      {"malformed_fraction", with({"--downsample", "half"}), "'half' is not a fraction such as 1/2",
       kUsage, ""},
      {"region_short", with({"--region", "1,2,3"}), "--region", kUsage, ""},
      {"region_malformed", with({"--region", "1,2,x,4"}), "--region", kUsage, ""},
      {"region_empty", with({"--region", "5,5,5,9"}), "--region 5,5,5,9 is empty", kUsage, ""},
      {"region_off_layer", with({"--region", "100,100,200,200"}),
       "--region 100,100,200,200 does not overlap the layer, which is 0,0,8,6", kUsage, ""},
      {"region_classic", with({"--region", "0,0,4,4", "--route", "classic"}),
       "only the smart route", kUsage, ""},
      {"frames_without_number", with({"--frames", "3"}), "needs a frame number", kUsage, ""},
      {"bad_frame_number",
       {"in.png", "-o", "out_%4s.png"},
       "a frame number is written as %d",
       kUsage,
       ""},
      {"two_frame_numbers",
       {"in.png", "-o", "out_%04d_####.png"},
       "holds more than one frame number",
       kUsage,
       ""},
      {"output_folder_missing",
       {"in.png", "-o", "nowhere/out.png"},
       "cannot write nowhere/out.png",
       kFile,
       ""},
      {"output_format_unknown",
       {"in.png", "-o", "out.xyz"},
       "cannot write out.xyz: its extension is not one of the formats the tool writes",
       kFile,
       ""},
      {"module_missing", with({"--plugin", "nothing.so"}), "the module does not load", kModule, ""},
      {"module_not_a_module", with({"--plugin", "garbage.png"}), "the module does not load",
       kModule, ""},
      {"registration_fails", ok,
       "registration (PluginDataEntryFunction2) returned code 516 (PF_Err_BAD_CALLBACK_PARAM)",
       kModule, "register:516"},
      {"registration_skipped", ok, "returned without registering", kModule, "register:0"},
      {"global_setup_fails", ok,
       "GlobalSetup (command 1) returned code 512 (PF_Err_INTERNAL_STRUCT_DAMAGED)", kModule,
       "1:512"},
      {"params_setup_fails", ok, "ParamsSetup (command 4) returned code 513", kModule, "4:513"},
      {"smart_pre_render_fails", ok,
       "smart pre-render (command 23) returned code 512 (PF_Err_INTERNAL_STRUCT_DAMAGED) at frame "
       "0",
       kModule, "23:512"},
      {"smart_render_fails", ok,
       "smart render (command 24) returned code 516 (PF_Err_BAD_CALLBACK_PARAM) at frame 0",
       kModule, "24:516"},
      {"classic_render_fails", with({"--route", "classic"}),
       "classic render (command 11) returned code 4 (PF_Err_OUT_OF_MEMORY) at frame 0", kModule,
       "11:4"},
      {"unnamed_code", ok, "smart render (command 24) returned code -7 at frame 0", kModule,
       "24:-7"},
  };
}

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorTest : public ToolTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorTest, ReportsAndLeavesNoFile) {
  const ErrorCase& c = GetParam();
  // The 8 by 6 size is what the region_off_layer case expects to read back as the layer 0,0,8,6.
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the tool reads the file.
  std::ofstream(Path("garbage.png")) << "not an image";
  std::vector<std::string> args = {"render"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // Added only with a fault, so that module_missing and module_not_a_module keep the --plugin of
  // their own.
  if (!c.fault.empty()) args.insert(args.end(), {"--plugin", TIDEWARP_FAULTY_MODULE_PATH});
  const RunResult run = Run(args, c.fault.empty() ? "" : "TIDEWARP_TEST_FAULT=" + c.fault);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
  EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  // Both inputs are written for every case, even where unused, so that one list fits all of them.
  // An output or a partly written file left in the folder makes the comparison fail.
  EXPECT_EQ(Files(), (std::vector<std::string>{"garbage.png", "in.png"}));
}

// The generator turns an entry's name into the end of the test name, as in
// Render/ErrorTest.ReportsAndLeavesNoFile/zero_fps, so a single case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Render, ErrorTest, ::testing::ValuesIn(ErrorCases()),
                         [](const auto& info) { return info.param.name; });

class SequenceErrorTest : public ToolTest {};

// A frame that fails leaves no file, and the frames before it stay complete. One frame at a
// time, so that the second smart render is frame 1's.
TEST_F(SequenceErrorTest, AFailedFrameLeavesNoFileAndTheFramesBeforeItStay) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  // In the fault 24:512:1 the last number counts smart renders from 0, so 1 is the second one.
  // More than one job could give that second call to another frame.
  const RunResult run = Run({"render", "in.png", "-o", "out_%d.png", "--frames", "3", "--speed",
                             "5", "--jobs", "1", "--plugin", TIDEWARP_FAULTY_MODULE_PATH},
                            "TIDEWARP_TEST_FAULT=24:512:1");
  EXPECT_EQ(run.exit_code, kModule) << run.output;
  EXPECT_NE(run.output.find("smart render (command 24) returned code 512"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("at frame 1"), std::string::npos) << run.output;
  // Frame 2 was asked for too, but out_2.png must be absent: the run ends at the failure.
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.png", "out_0.png"}));
  // Reading the picture back shows that out_0.png can be decoded and is not just a name in the
  // folder.
  EXPECT_EQ(ReadPicture<uint8_t>(Path("out_0.png")).width, 8);
}

// A still rendered two billion times starts at once: the outputs are checked as their
// frames come, not all before the first, so the first render's failure ends the run
// promptly. (Checking all 2147483647 outputs first takes hours; the bound kills that.)
// Frame 0's render fails, at its time rather than as the first call: with frames in flight,
// another frame's render may be the first to reach the module.
TEST_F(SequenceErrorTest, AHugeCountOfAStillReachesItsFirstFrameAtOnce) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 4, 255));
  // The command is put together by hand because timeout has to stand between the environment
  // setting and the tool. If the 120 seconds run out, the tool is killed and cannot end with the
  // module's exit code, so the check below fails instead of the test hanging.
  std::string command = "cd " + ShellQuoted(dir.string()) +
                        " && TIDEWARP_TEST_FAULT=24:512@0 timeout -s KILL 120 " +
                        ShellQuoted(TIDEWARP_TOOL_PATH);
  // 2147483647 is the largest 32-bit signed integer, so the count is also at the edge of what an
  // int holds.
  for (const char* arg : {"render", "in.png", "-o", "out_%d.png", "--frames", "2147483647",
                          "--plugin", TIDEWARP_FAULTY_MODULE_PATH}) {
    command += " " + ShellQuoted(arg);
  }
  // The messages are searched in run.output, so standard error is joined to standard output here.
  const RunResult run = RunShell(command + " 2>&1");
  EXPECT_EQ(run.exit_code, kModule) << run.output;
  EXPECT_NE(run.output.find("returned code 512"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("at frame 0"), std::string::npos) << run.output;
  // Frames that were in flight beside frame 0 must not leave an output either.
  EXPECT_EQ(Files(), (std::vector<std::string>{"in.png"}));
}

}  // namespace
}  // namespace tool_test
