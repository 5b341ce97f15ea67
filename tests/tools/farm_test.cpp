// The farm command's own command line, without a cluster: what it refuses before anything
// is submitted, and a cluster whose programs are missing. The cluster itself is in
// tests/farm/.
#include "tool_test.h"

namespace tool_test {
namespace {

// These tests run the farm command with no cluster and look at its exit code and words. Refused
// command lines must end with the usage code 2 and leave the folder as it was, help must succeed
// at each level, and a PATH without Slurm's programs must give the farm's own code 5. The fixture
// adds nothing to ToolTest.
class FarmTest : public ToolTest {};

TEST_F(FarmTest, RefusesWhatItCannotSubmit) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 8, 4, 255));
  // A render line that is fine for the farm, with a frame range and a numbered output. The cases
  // that use it are therefore refused for their farm half alone.
  const std::vector<std::string> render = {"render",   "in.png",   "-o",
                                           "f_%d.png", "--frames", "1-10"};
  struct Case {
    std::vector<std::string> farm;
    std::vector<std::string> render;
    std::string words;
  };
  // The "--" divides the two halves, and the same option can be wrong in one and right in the
  // other: -o x.log before it is refused as the farm's to set, while the render's -o after it is
  // needed. The second case has no "--" and so no render at all. Giving both --chunks and
  // --frames-per-task is refused with the same words as giving neither.
  const std::vector<Case> cases = {
      {{"farm", "pbs", "--chunks", "2", "--"}, render, "the one the farm knows is slurm"},
      {{"farm", "slurm", "--chunks", "2"}, {}, "the render follows '--'"},
      {{"farm", "slurm", "--chunks", "2", "--frames-per-task", "3", "--"},
       render,
       "give one of --chunks N and --frames-per-task F"},
      {{"farm", "slurm", "--"}, render, "give one of --chunks N and --frames-per-task F"},
      {{"farm", "slurm", "--chunks", "0", "--"}, render, "not a whole number of 1 or more"},
      {{"farm", "slurm", "--chunks", "2", "--array=0-3", "--"}, render, "is the farm's to set"},
      {{"farm", "slurm", "--chunks", "2", "-o", "x.log", "--"}, render, "is the farm's to set"},
      {{"farm", "slurm", "--chunks", "2", "--"},
       {"render", "in.png", "-o", "f_%d.png", "--frames", "4", "--chunk", "1/2"},
       "--chunk is the farm's to give"},
      {{"farm", "slurm", "--chunks", "2", "--"},
       {"render", "in.png", "--frames", "4"},
       "the render's command line"},
      {{"farm", "slurm", "--chunks", "2", "--"},
       {"render", "in.png", "-o", "f.png", "--frames", "4"},
       "needs a frame number"},
  };
  for (const Case& c : cases) {
    // The farm half, with its "--" where there is one, comes first and the render half is
    // appended, which gives the full command line.
    std::vector<std::string> args = c.farm;
    args.insert(args.end(), c.render.begin(), c.render.end());
    const RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, 2) << c.words << ": " << run.output;
    EXPECT_NE(run.output.find(c.words), std::string::npos) << run.output;
  }
  // A refusal may leave nothing behind, so the input picture is the only file after all the cases.
  EXPECT_EQ(Files(), std::vector<std::string>{"in.png"});
}

// The farm's usage answers --help at either level, and the tool's --help lists the farm.
TEST_F(FarmTest, HelpIsWhereAUserLooks) {
  // The temporary list lives until the loop ends, so the references into it stay valid.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"farm", "--help"},
                                             {"farm", "-h"},
                                             {"farm", "slurm", "--help"},
                                             {"farm", "slurm", "-h"}}) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, 0) << args.back() << ": " << run.output;
    EXPECT_NE(run.output.find("usage: tidewarp farm slurm (--chunks N | --frames-per-task F)"),
              std::string::npos)
        << run.output;
    // The search is for lower-case "error" anywhere, so wording the usage text with that word
    // would fail this too.
    EXPECT_EQ(run.output.find("error"), std::string::npos) << run.output;
  }
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  const size_t listed = help.output.find("Subcommands:");
  ASSERT_NE(listed, std::string::npos) << help.output;
  // Starting at the "Subcommands:" heading skips earlier mentions of the farm, and the newline
  // with two spaces requires a row of its own in the list.
  EXPECT_NE(help.output.find("\n  farm ", listed), std::string::npos) << help.output;
}

// Without sbatch on the PATH the farm says so and ends with the farm's exit code.
TEST_F(FarmTest, SaysWhenTheClustersProgramsAreMissing) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 8, 4, 255));
  // The command line is a good one, so it passes the checks that end with code 2 and gets as far
  // as starting sbatch. The replaced PATH keeps sbatch from being found even on a machine that has
  // Slurm.
  const RunResult run = Run({"farm", "slurm", "--chunks", "2", "--", "render", "in.png", "-o",
                             "f_%d.png", "--frames", "1-10"},
                            "PATH=/nonexistent");
  // Code 5 keeps this apart from the codes 2, 3 and 4 that the render tests expect.
  EXPECT_EQ(run.exit_code, 5) << run.output;
  EXPECT_NE(run.output.find("cannot run sbatch"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Slurm's programs on the PATH"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tool_test
