// The farm command without a cluster: what it refuses before anything is submitted, a
// cluster whose programs are missing, and a cluster of fakes whose programs say what a test
// needs. The cluster itself is in tests/farm/.
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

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

// A cluster of fakes for the farm: sbatch records its arguments in fake/sbatch_args, says
// what fake/sbatch_err holds on stderr and fake/sbatch_out on stdout (4242 without it),
// and then, given fake/sbatch_exit, exits with its code; or it runs the array's tasks itself, one
// after another, but for those listed in fake/skip; squeue prints fake/squeue (its "%K %T" lines,
// none: the job is over); scontrol prints fake/scontrol.
class FakeClusterTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "fake");
    Program("sbatch", R"sh(#!/bin/sh
printf '%s\n' "$@" > fake/sbatch_args
[ -f fake/sbatch_err ] && cat fake/sbatch_err >&2
if [ -f fake/sbatch_exit ]; then cat fake/sbatch_out; exit "$(cat fake/sbatch_exit)"; fi
for a; do
  case $a in --array=0-*) last=${a#--array=0-}; last=${last%%\%*} ;; esac
  script=$a
done
k=0
while [ "$k" -le "$last" ]; do
  grep -qx "$k" fake/skip 2>/dev/null || SLURM_ARRAY_TASK_ID=$k sh "$script" >/dev/null 2>&1
  k=$((k + 1))
done
if [ -f fake/sbatch_out ]; then cat fake/sbatch_out; else echo 4242; fi
)sh");
    Program("squeue", "#!/bin/sh\ncat fake/squeue 2>/dev/null\nexit 0\n");
    Program("scontrol", "#!/bin/sh\n[ -f fake/scontrol ] || exit 1\ncat fake/scontrol\n");
    WritePicture(Path("in.png"), Varied<uint8_t>(8, 8, 4, 255));
  }
  void Program(const std::string& name, const std::string& text) const {
    Put("bin/" + name, text);
    fs::permissions(dir / "bin" / name, fs::perms::owner_all);
  }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary) << text;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  RunResult Farm(const std::vector<std::string>& args) const {
    return Run(args, "PATH=" + Path("bin") + ":/usr/bin:/bin");
  }
  // `farm slurm OPTIONS -- render in.png -o f_%d.png --frames FRAMES`.
  RunResult Submit(std::vector<std::string> options, const std::string& frames = "1-4") const {
    options.insert(options.begin(), {"farm", "slurm"});
    for (const char* a : {"--", "render", "in.png", "-o", "f_%d.png", "--frames"}) {
      options.push_back(a);
    }
    options.push_back(frames);
    return Farm(options);
  }
};

// sbatch's options as sbatch reads them: short ones grouped and glued to their values,
// long ones abbreviated and given with "=" or the next word. Every spelling of one the
// farm sets is refused before anything is submitted; the rest reach sbatch as typed.
TEST_F(FakeClusterTest, ReadsSbatchOptionsAsSbatchDoes) {
  struct Case {
    std::vector<std::string> options;
    std::string refusal;  // empty: passed to sbatch
  };
  const std::vector<Case> cases = {
      {{"-a0-9"}, "sbatch's --array (-a)"},
      {{"--arr=0-9"}, "sbatch's --array (-a)"},
      {{"--arr", "0-9"}, "sbatch's --array (-a)"},
      {{"-Qa0-9"}, "sbatch's --array (-a)"},
      {{"-o/dev/null"}, "sbatch's --output (-o)"},
      {{"--outp=/dev/null"}, "sbatch's --output (-o)"},
      {{"-e/dev/null"}, "sbatch's --error (-e)"},
      {{"--err", "x.log"}, "sbatch's --error (-e)"},
      {{"--pars"}, "sbatch's --parsable"},
      {{"--open=truncate"}, "sbatch's --open-mode"},
      {{"--no-req"}, "sbatch's --no-requeue"},
      {{"--requeue"}, "sbatch's --requeue"},
      {{"-W"}, "sbatch's --wait (-W)"},
      {{"--wai"}, "sbatch's --wait"},
      {{"--wait-a=1"}, "sbatch's --wait-all-nodes"},
      {{"-D/tmp"}, "sbatch's --chdir (-D)"},
      {{"--ex=x"}, "'--ex=x' is ambiguous: --exclude, --exclusive"},
      {{"render"}, "'render' is not an sbatch option"},
      {{"--mem-per-cpu=1G", "2G"}, "'2G' is not an sbatch option"},
      {{"--time"}, "'--time' needs a value"},
      {{"-p", "farm"}, ""},
      {{"-pfarm"}, ""},
      {{"--part=farm", "--time", "10:00"}, ""},
      // Values that look like the farm's options are values.
      {{"-J", "-a0-9"}, ""},
      {{"--comment", "--array=1"}, ""},
      {{"-vk", "--nice", "--exclusive"}, ""},
      {{"--some-later-option=1"}, ""},
  };
  Put("fake/skip", "0\n1\n");  // no task renders
  for (const Case& c : cases) {
    fs::remove(Path("fake/sbatch_args"));
    std::vector<std::string> options = {"--chunks", "2"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const RunResult run = Submit(options);
    const std::string args = Get("fake/sbatch_args");
    if (c.refusal.empty()) {
      std::string passed;
      for (const std::string& o : c.options) passed += o + "\n";
      EXPECT_EQ(run.exit_code, 0) << c.options[0] << ": " << run.output;
      EXPECT_NE(args.find("--output=./tidewarp_farm/chunk_%a.log\n" + passed +
                          "./tidewarp_farm/task.sh\n"),
                std::string::npos)
          << c.options[0] << ": " << args;
    } else {
      EXPECT_EQ(run.exit_code, 2) << c.options[0] << ": " << run.output;
      EXPECT_NE(run.output.find(c.refusal), std::string::npos) << run.output;
      EXPECT_EQ(args, "") << c.options[0];
    }
  }
}

// The job id is sbatch's standard output; what it says on standard error is passed on, as
// lines, with their other control bytes escaped.
TEST_F(FakeClusterTest, TakesTheJobIdFromSbatchsOutputAlone) {
  struct Case {
    std::string out, err;
    int sbatch_exit;
    int exit_code;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"4242\n",
       "sbatch: warning: no account given, using the default\n",
       0,
       0,
       {"tidewarp: warning: sbatch said, submitting job 4242:\n"
        "  sbatch: warning: no account given, using the default\n",
        "tidewarp farm: job 4242, frames 1-4 in 2 chunks"}},
      {"4242;cluster2\n", "", 0, 0, {"tidewarp farm: job 4242,"}},
      {"",
       "sbatch: error: Batch job submission failed:\nInvalid account \x1b[2J\n",
       1,
       5,
       {"tidewarp: error: sbatch refused the job (exit 1):\n"
        "  sbatch: error: Batch job submission failed:\n"
        "  Invalid account \\x1b[2J\n"}},
      {"Submitted batch job 4242\n", "", 0, 5, {"sbatch refused the job:\n"}},
  };
  for (const Case& c : cases) {
    Put("fake/sbatch_out", c.out);
    Put("fake/sbatch_err", c.err);
    fs::remove(Path("fake/sbatch_exit"));
    if (c.sbatch_exit != 0) Put("fake/sbatch_exit", std::to_string(c.sbatch_exit));
    const RunResult run = Submit({"--chunks", "2"});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    for (const std::string& w : c.words) {
      EXPECT_NE(run.output.find(w), std::string::npos) << w << " in: " << run.output;
    }
    EXPECT_EQ(run.output.find("\\x0a"), std::string::npos) << run.output;
    // The job id alone on a line of its own, once submitted.
    EXPECT_EQ(run.exit_code == 0, ("\n" + run.output).find("\n4242\n") != std::string::npos)
        << run.output;
  }
}

// Task counts and frame ranges to the ends of their types: one task for the largest
// --frames-per-task, and a range ending at the last frame number checked to its end.
TEST_F(FakeClusterTest, CountsAndRangesToTheLastFrameNumber) {
  const RunResult one = Submit({"--frames-per-task", "2147483647"});
  EXPECT_EQ(one.exit_code, 0) << one.output;
  EXPECT_NE(Get("fake/sbatch_args").find("\n--array=0-0\n"), std::string::npos)
      << Get("fake/sbatch_args");
  EXPECT_NE(Get("tidewarp_farm/task.sh").find("--chunk \"$SLURM_ARRAY_TASK_ID/1\" -n\n"),
            std::string::npos)
      << Get("tidewarp_farm/task.sh");
  EXPECT_NE(one.output.find("frames 1-4 in 1 chunks"), std::string::npos) << one.output;

  // Chunk 2 of 3 (frames 2147483646 and 2147483647) never runs.
  Put("fake/skip", "2\n");
  const RunResult end =
      Submit({"--chunks", "3", "--wait", "--logs", "end"}, "2147483640-2147483647");
  EXPECT_EQ(end.exit_code, 5) << end.output;
  EXPECT_NE(end.output.find("chunk 2/3 (frames 2147483646-2147483647): frames 2147483646 to "
                            "2147483647 missing;"),
            std::string::npos)
      << end.output;
  EXPECT_EQ(end.output.find("chunk 0/3"), std::string::npos) << end.output;
  EXPECT_EQ(end.output.find("chunk 1/3"), std::string::npos) << end.output;
  EXPECT_TRUE(fs::exists(Path("f_2147483645.png")));
  EXPECT_FALSE(fs::exists(Path("f_2147483646.png")));
}

// farm status and farm wait read what the submission recorded in its log folder (found by
// the job id through the controller, or named), and report every chunk: its state, the
// frames written and missing, and the exit code --wait gives.
TEST_F(FakeClusterTest, StatusAndWaitReportAJobAlreadySubmitted) {
  Put("fake/skip", "1\n");  // frames 3 and 4 are not rendered
  ASSERT_EQ(Submit({"--chunks", "2", "--logs", "farm logs"}).exit_code, 0);
  fs::create_directories(Path("f_3.png"));  // named like a frame, and not one
  const nlohmann::json record = nlohmann::json::parse(Get("farm logs/job.json"));
  EXPECT_EQ(record["job"], "4242");
  EXPECT_EQ(record["workdir"], fs::canonical(dir).string());
  EXPECT_EQ(record["first"], 1);
  EXPECT_EQ(record["last"], 4);
  EXPECT_EQ(record["chunks"], 2);
  EXPECT_EQ(record["render"], nlohmann::json({"in.png", "-o", "f_%d.png", "--frames", "1-4"}));
  // The controller's line for a task: the script's path holds a space.
  Put("fake/scontrol",
      "JobId=4243 ArrayJobId=4242 ArrayTaskId=1 JobState=FAILED Restarts=1 "
      "ExitCode=4:0 Command=" +
          fs::canonical(dir).string() + "/farm logs/task.sh WorkDir=/x StdErr=/x\n");
  fs::create_directories(Path("elsewhere"));
  struct Case {
    std::vector<std::string> args;
    std::string squeue;
    int exit_code;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {{"status", "4242"},
       "",
       5,
       {"chunk 0/2 (frames 1-2): done; log farm logs/chunk_0.log\n",
        "chunk 1/2 (frames 3-4): frames 3 to 4 missing; task FAILED, exit 4:0, 1 requeued; "
        "log farm logs/chunk_1.log\n",
        "job 4242: finished; 1 of 2 chunks done, 1 incomplete; 2 of 4 frames written\n"}},
      {{"status", "farm logs"},
       "1 RUNNING\n",
       0,
       {"chunk 1/2 (frames 3-4): running, 0 of 2 frames written;",
        "job 4242: queued or running; 1 of 2 chunks done, 0 incomplete"}},
      {{"status", "farm logs/job.json"}, "[0-1%1] PENDING\n", 0, {"(frames 1-2): pending, 2 of 2"}},
      {{"wait", "4242"},
       "",
       5,
       {"tidewarp: error: chunk 1/2 (frames 3-4): frames 3 to 4 missing;",
        "1 of 2 chunks of job 4242 are incomplete; submitting the same command again renders "
        "only the missing frames"}},
      {{"status", "4242_1"}, "", 5, {"job 4242: finished; 1 of 2 chunks done"}},
      {{"status", "4243"}, "", 5, {"job 4242: finished; 1 of 2 chunks done"}},
      {{"status", "nowhere"}, "", 3, {"cannot read the farm's record nowhere"}},
      {{"status", "elsewhere"}, "", 3, {"cannot read the farm's record elsewhere/job.json"}},
      {{"wait"}, "", 2, {"farm wait needs a job id or a log folder"}},
      {{"status", "--all", "4242"}, "", 2, {"unknown option '--all'"}},
  };
  for (const Case& c : cases) {
    Put("fake/squeue", c.squeue);
    std::vector<std::string> args = {"farm"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Farm(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[1] << ": " << run.output;
    for (const std::string& w : c.words) {
      EXPECT_NE(run.output.find(w), std::string::npos) << w << " in: " << run.output;
    }
  }
  // A job the controller places in this log folder, where a later job is recorded; one it
  // no longer knows.
  const std::string controllers = Get("fake/scontrol");
  Put("fake/scontrol", "JobId=4100 ArrayJobId=4100 ArrayTaskId=0 Command=" +
                           fs::canonical(dir).string() + "/farm logs/task.sh WorkDir=/x\n");
  const RunResult earlier = Farm({"farm", "status", "4100"});
  EXPECT_EQ(earlier.exit_code, 5) << earlier.output;
  EXPECT_NE(earlier.output.find("job 4100's log folder " + fs::canonical(dir).string() +
                                "/farm logs holds the record of job 4242"),
            std::string::npos)
      << earlier.output;
  fs::remove(Path("fake/scontrol"));
  const RunResult forgotten = Farm({"farm", "wait", "4242"});
  EXPECT_EQ(forgotten.exit_code, 5) << forgotten.output;
  EXPECT_NE(forgotten.output.find("the cluster does not know job 4242 (it forgets finished jobs "
                                  "after a while): name the job's log folder instead"),
            std::string::npos)
      << forgotten.output;
  Put("fake/scontrol", controllers);
  // From another folder, the frames and logs are the tasks' folder's.
  const RunResult away = RunTool(dir / "elsewhere", {"farm", "status", "../farm logs"},
                                 "PATH=" + Path("bin") + ":/usr/bin:/bin");
  EXPECT_EQ(away.exit_code, 5) << away.output;
  EXPECT_NE(away.output.find("(frames 1-2): done; log " + fs::canonical(dir).string() +
                             "/farm logs/chunk_0.log\n"),
            std::string::npos)
      << away.output;
  // --json: the same report for scripts, and the same exit code.
  Put("fake/squeue", "");
  const RunResult json = Farm({"farm", "wait", "--json", "farm logs"});
  EXPECT_EQ(json.exit_code, 5) << json.output;
  const nlohmann::json report = nlohmann::json::parse(json.output);
  EXPECT_EQ(report["job"], "4242");
  EXPECT_EQ(report["finished"], true);
  ASSERT_EQ(report["chunks"].size(), 2u);
  EXPECT_EQ(report["chunks"][0]["state"], "done");
  EXPECT_EQ(report["chunks"][0]["written"], 2);
  EXPECT_EQ(report["chunks"][1]["state"], "incomplete");
  EXPECT_EQ(report["chunks"][1]["missing"], nlohmann::json::parse("[[3, 4]]"));
  EXPECT_EQ(report["chunks"][1]["task"]["state"], "FAILED");
  // Rendered since: all written, exit 0.
  fs::remove(Path("f_3.png"));
  ASSERT_EQ(Run({"render", "in.png", "-o", "f_%d.png", "--frames", "1-4", "-n"}).exit_code, 0);
  const RunResult done = Farm({"farm", "wait", "4242"});
  EXPECT_EQ(done.exit_code, 0) << done.output;
  EXPECT_NE(done.output.find("all 4 frames of 1-4 written by this render"), std::string::npos)
      << done.output;
}

// While the job last submitted from a log folder has tasks queued or running, a second
// submission from it is refused, naming the job and how to wait on it; --resubmit submits.
TEST_F(FakeClusterTest, RefusesASecondJobWhileTheFirstRuns) {
  Put("fake/skip", "0\n1\n");
  ASSERT_EQ(Submit({"--chunks", "2"}).exit_code, 0);
  Put("fake/sbatch_out", "4300\n");
  Put("fake/squeue", "1 RUNNING\n0 PENDING\n");
  fs::remove(Path("fake/sbatch_args"));
  const RunResult again = Submit({"--chunks", "2"});
  EXPECT_EQ(again.exit_code, 5) << again.output;
  for (const std::string w :
       {"job 4242, of this render, is still running (2 of 2 tasks queued or running)",
        "`tidewarp farm wait 4242` waits for it", "`scancel 4242` cancels it", "--resubmit"}) {
    EXPECT_NE(again.output.find(w), std::string::npos) << w << " in: " << again.output;
  }
  EXPECT_FALSE(fs::exists(Path("fake/sbatch_args")));
  const RunResult other = Farm({"farm", "slurm", "--chunks", "2", "--", "render", "in.png", "-o",
                                "g_%d.png", "--frames", "1-4", "-n"});
  EXPECT_EQ(other.exit_code, 5) << other.output;
  EXPECT_NE(other.output.find("job 4242, of another render, is still running"), std::string::npos)
      << other.output;
  const RunResult forced = Submit({"--chunks", "2", "--resubmit"});
  EXPECT_EQ(forced.exit_code, 0) << forced.output;
  EXPECT_EQ(nlohmann::json::parse(Get("tidewarp_farm/job.json"))["job"], "4300");
  // Once the job is over, the same command is submitted again.
  Put("fake/squeue", "");
  Put("fake/sbatch_out", "4301\n");
  EXPECT_EQ(Submit({"--chunks", "2"}).exit_code, 0);
}

// Two submissions of the same render at once: one is submitted, the other finds it
// running and is refused, however their checks and submissions interleave.
TEST_F(FakeClusterTest, OfTwoSubmissionsAtOnceOneIsRefused) {
  Put("fake/skip", "0\n1\n");
  Put("fake/squeue", "0 PENDING\n1 PENDING\n");
  // A slow sbatch: the other submission checks while this one is being submitted.
  const std::string sbatch = Get("bin/sbatch");
  Program("sbatch", "#!/bin/sh\nsleep 0.5\n" + sbatch.substr(sbatch.find('\n') + 1));
  const std::string farm = "PATH=" + ShellQuoted(Path("bin")) + ":/usr/bin:/bin " +
                           ShellQuoted(TIDEWARP_TOOL_PATH) +
                           " farm slurm --chunks 2 -- render in.png -o f_%d.png --frames 1-4";
  const RunResult run =
      RunShell("cd " + ShellQuoted(dir.string()) + " && { " + farm +
               " >a.txt 2>&1; echo $? >a; } & " + "cd " + ShellQuoted(dir.string()) + " && { " +
               farm + " >b.txt 2>&1; echo $? >b; }; wait; cat a b");
  EXPECT_TRUE(run.output == "0\n5\n" || run.output == "5\n0\n")
      << run.output << Get("a.txt") << Get("b.txt");
  EXPECT_NE((Get("a.txt") + Get("b.txt")).find("job 4242, of this render, is still running"),
            std::string::npos)
      << Get("a.txt") << Get("b.txt");
}

// Interrupted while it waits, the farm stops waiting and says the job goes on and how to
// cancel it; it wrote no frame and says nothing of frames.
TEST_F(FakeClusterTest, AnInterruptedWaitNamesTheJobStillRunning) {
  Put("fake/skip", "0\n1\n");
  Put("fake/squeue", "0 RUNNING\n1 PENDING\n");
  for (const char* sig : {"INT", "TERM"}) {
    fs::remove(Path("out.txt"));
    const std::string tool = ShellQuoted(TIDEWARP_TOOL_PATH);
    const RunResult run = RunShell(
        "cd " + ShellQuoted(dir.string()) + " && PATH=" + ShellQuoted(Path("bin")) +
        ":/usr/bin:/bin; export PATH; " + tool +
        " farm slurm --chunks 2 --wait --resubmit -- render in.png -o f_%d.png --frames 1-4 "
        ">out.txt 2>err.txt & pid=$!; until [ -s out.txt ]; do sleep 0.05; done; kill -" +
        sig + " $pid; wait $pid; echo \"exit $?\"; cat err.txt");
    const std::string code = std::string("exit ") + (sig == std::string("INT") ? "130" : "143");
    EXPECT_NE(run.output.find(code), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("stopped waiting; job 4242 still runs on the cluster: `tidewarp "
                              "farm wait 4242` waits for it again, `scancel 4242` cancels it"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("frames written"), std::string::npos) << run.output;
  }
}

// A frame older than the render's first submission is another render's: -n keeps it, and
// the report says to remove it and submit again.
TEST_F(FakeClusterTest, SaysWhatToDoWithFramesOfAnotherRender) {
  ASSERT_EQ(Run({"render", "in.png", "-o", "f_%d.png", "--frames", "3-3"}).exit_code, 0);
  ASSERT_EQ(RunShell("touch -d '1 hour ago' " + ShellQuoted(Path("f_3.png"))).exit_code, 0);
  const RunResult run = Submit({"--chunks", "2", "--wait"});
  EXPECT_EQ(run.exit_code, 5) << run.output;
  EXPECT_NE(run.output.find("chunk 1/2 (frames 3-4): frames 3 older than this render"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("1 of 2 chunks of job 4242 are incomplete; the frames older than "
                            "this render's first submission are another render's, and -n "
                            "keeps a frame that exists: remove them (such as f_3.png) and "
                            "submit the same command again to render them"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("renders only the missing frames"), std::string::npos) << run.output;
}

// A record that is not one the farm wrote (damaged, edited, or another file) is refused
// with exit 3, naming what is wrong, before anything asks the cluster of it.
TEST_F(FakeClusterTest, RefusesARecordItDidNotWrite) {
  const std::string good =
      R"("job": "4242", "workdir": "/tmp", "logs": "l", "render": ["in.png"], )"
      R"("output": "f_%d.png", "submitted_ns": 0)";
  struct Case {
    std::string text;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"", "not a JSON object"},
      {"[1, 2]", "not a JSON object"},
      {"{" + good + "}", "'first' not found"},
      {"{" + good + R"(, "first": "1", "last": 4, "chunks": 2})", "type must be number"},
      {"{" + good + R"(, "first": 5, "last": 4, "chunks": 1})", "not a range of frame numbers"},
      {"{" + good + R"(, "first": 1, "last": 2147483648, "chunks": 1})",
       "not a range of frame numbers"},
      {"{" + good + R"(, "first": -2147483648, "last": 2147483647, "chunks": 1})",
       "longer than a render's"},
      {"{" + good + R"(, "first": 1, "last": 4, "chunks": 5})", "chunks are not from 1"},
      {"{" + good + R"(, "first": 1, "last": 4, "chunks": 0})", "chunks are not from 1"},
      {R"({"job": "42; rm -rf /", "workdir": "/tmp", "logs": "l", "render": [], )"
       R"("output": "o.png", "submitted_ns": 0, "first": 1, "last": 4, "chunks": 1})",
       "its job id is not a number"},
      {R"({"job": "42", "workdir": "tmp", "logs": "l", "render": [], "output": "o.png", )"
       R"("submitted_ns": 0, "first": 1, "last": 4, "chunks": 1})",
       "not an absolute path"},
      {std::string(size_t{1} << 20, ' ') + "{}", "not a file of at most 1 MiB"},
  };
  fs::create_directories(Path("l"));
  for (const Case& c : cases) {
    Put("l/job.json", c.text);
    const RunResult run = Farm({"farm", "status", "l"});
    EXPECT_EQ(run.exit_code, 3) << c.words << ": " << run.output;
    EXPECT_NE(run.output.find(c.words), std::string::npos) << c.words << ": " << run.output;
  }
}

}  // namespace
}  // namespace tool_test
