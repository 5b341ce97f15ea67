// The command line as a pipeline uses it: frame ranges and padding, time origin, missing
// frames, existing outputs, finding the module, version, usage, errors, progress and info.
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "tool_test.h"

namespace {

using namespace tool_test;

// Drives the tidewarp tool through whole command lines and judges it from outside, by exit code,
// printed text and the files it leaves. Each test writes its inputs into a scratch folder, starts
// the tool through Render or Run, then searches the output or compares pixels read back from disk.
// The codes expected are 0 for success, 2 for a command line that is refused, 3 for a file that
// cannot be read or written and 4 for a module that does not load. Cases within one test share the
// folder, so later steps see the files of earlier ones unless the test clears them.
class CommandLineTest : public ToolTest {
 protected:
  // Puts the render command in front, so tests give only what follows it. Tests of info, demo,
  // --version or a malformed command call Run with the full list instead.
  RunResult Render(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"render"};
    all.insert(all.end(), args.begin(), args.end());
    return Run(all);
  }
  // An opaque 8-bit RGB frame whose values tell the frames apart.
  void WriteFrame(const std::string& name, int seed) const {
    // The 6 by 4 size is relied on elsewhere: pixel loops run over 6 * 4, the motion tests count
    // on a layer 6 px wide, and info is expected to print 6x4. Frames that are compared with one
    // another need different seeds, or a mix-up would go unnoticed.
    WritePicture(Path(name), Varied<uint8_t>(6, 4, 3, 255, static_cast<uint32_t>(seed)));
  }
};

// Numbered names as pipelines write them, and plain % in a still's name.
TEST_F(CommandLineTest, FrameRangesAndPadding) {
  // The tool gets the pattern while the test makes and finds the files with the printf form, so
  // the two spellings check each other. Four # and a single # both stand for four digits, @@@ for
  // three and a single @ for no padding. A plain "2" in frames is a count, giving frames 0 and 1,
  // while "98-101" is a range that grows from two digits to three.
  struct Case {
    const char* input;  // a pattern
    const char* file;   // printf form of the same, to make the files
    const char* frames;
    std::vector<int> numbers;
    const char* output;
    const char* out_file;
  };
  const std::vector<Case> cases = {
      {"in_####.png",
       "in_%04d.png",
       "1001-1003",
       {1001, 1002, 1003},
       "out.####.png",
       "out.%04d.png"},
      {"in_@@@.png", "in_%03d.png", "98-101", {98, 99, 100, 101}, "out_%05d.png", "out_%05d.png"},
      {"in.#.png", "in.%04d.png", "2", {0, 1}, "out_@.png", "out_%d.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Starts each case from an empty folder, so that an output left by the case before cannot
    // satisfy the checks of this one.
    fs::remove_all(dir);
    fs::create_directories(dir);
    char name[64];
    for (int n : c.numbers) {
      std::snprintf(name, sizeof name, c.file, n);
      WriteFrame(name, n);
    }
    // No motion option is given, so each output has to equal the input of the same number. That
    // makes the pixel comparison below a check of which frame went to which file.
    const RunResult run = Render({c.input, "-o", c.output, "--frames", c.frames});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (int n : c.numbers) {
      std::snprintf(name, sizeof name, c.out_file, n);
      char in[64];
      std::snprintf(in, sizeof in, c.file, n);
      EXPECT_EQ(ReadPicture<uint8_t>(Path(name)).data, ReadPicture<uint8_t>(Path(in)).data) << name;
    }
  }
  // Both names hold text that printf would take for a conversion, "% g" in the input and "% d" in
  // the output. They must be used as they stand, since neither is meant as a frame pattern.
  WriteFrame("50% grey.png", 1);
  const RunResult still = Render({"50% grey.png", "-o", "100% done.png"});
  ASSERT_EQ(still.exit_code, 0) << still.output;
  EXPECT_TRUE(fs::exists(Path("100% done.png")));
}

// Footage numbered from 1001 moving at 200 px/s: with time 0 at frame 0 it is 8 341 px away
// (off the 6-pixel layer, transparent); with time 0 at the first frame rendered, that frame
// is the input itself.
TEST_F(CommandLineTest, TimeOrigin) {
  WriteFrame("in_1001.png", 3);
  // Tiling is off so that whatever moves out of the layer leaves transparency instead of wrapping
  // round. At 24 frames a second frame 1001 lies 1001 / 24 = 41.708 s after frame 0, and at 200
  // px/s that gives about 8341.7 px.
  const std::vector<std::string> base = {"in_%04d.png", "-o",  "out.png",  "--frame", "1001",
                                         "--speed",     "200", "--tiling", "off"};
  struct Case {
    std::vector<std::string> extra;
    bool transparent;
  };
  // The two middle cases name the same origin in different ways, by word and by number, and must
  // agree. The last spells out the default and must behave like the first, which gives no origin.
  for (const Case& c : std::vector<Case>{{{}, true},
                                         {{"--time-origin", "first"}, false},
                                         {{"--time-origin", "1001"}, false},
                                         {{"--time-origin", "zero"}, true}}) {
    std::vector<std::string> args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = Render(args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Picture<uint8_t> out = ReadPicture<uint8_t>(Path("out.png"));
    ASSERT_EQ(out.channels, 4);
    const Picture<uint8_t> in = ReadPicture<uint8_t>(Path("in_1001.png"));
    // The RGB input comes out with an alpha channel even where nothing is transparent, so the
    // strides differ: pixel 5 starts at byte 20 of the output and at byte 15 of the input. Colour
    // is compared only in the opaque cases, and only in the first channel.
    for (int i = 0; i < 6 * 4; ++i) {
      const uint8_t alpha = out.data[static_cast<size_t>(i) * 4 + 3];
      EXPECT_EQ(alpha, c.transparent ? 0 : 255) << i;
      if (!c.transparent) {
        EXPECT_EQ(out.data[static_cast<size_t>(i) * 4], in.data[static_cast<size_t>(i) * 3]);
      }
    }
  }
}

// The trap of the default time origin: footage numbered from 1001 at 100 px/s in Off is
// 4171 px away at its first frame, so every frame comes out empty. It is said once, naming
// the way out; nothing is said when a frame keeps some of the image, when the input itself
// is empty, or when time starts at the first frame.
TEST_F(CommandLineTest, AFrameEmptiedByTheTimeOriginIsSaidOnce) {
  WriteFrame("in.png", 1);
  Picture<uint8_t> clear = Varied<uint8_t>(6, 4, 4, 255);
  for (size_t i = 3; i < clear.data.size(); i += 4) clear.data[i] = 0;
  WritePicture(Path("clear.png"), clear);
  const auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  struct Case {
    std::vector<std::string> args;
    size_t warnings;
    size_t origin_named;  // the time origin is the cause
  };
  for (const Case& c : std::vector<Case>{
           {{"in.png", "--frames", "1001-1010", "--speed", "100", "--tiling", "off"}, 1, 1},
           {{"in.png", "--frames", "1001-1002", "--speed", "100", "--tiling", "off",
             "--time-origin", "first"},
            0,
            0},
           // 4 px a frame on a 6-px layer from frame 0: frames 2 and 3 are empty, as asked.
           {{"in.png", "--frames", "0-3", "--speed", "96", "--tiling", "off"}, 1, 0},
           {{"in.png", "--frames", "0-1", "--speed", "24", "--tiling", "off"}, 0, 0},
           {{"in.png", "--frames", "1001-1003", "--speed", "100", "--tiling", "repeat"}, 0, 0},
           {{"clear.png", "--frames", "1001-1003", "--speed", "100", "--tiling", "off"}, 0, 0},
       }) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out_%d.png"});
    const RunResult run = Render(args);
    SCOPED_TRACE(run.output);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(count(run.output, "came out fully transparent"), c.warnings);
    // In the warning itself; the note before the render is FarIntoTheMotionIsNoted's.
    EXPECT_EQ(count(run.output, "off the layer; --time-origin first"), c.origin_named);
  }
  const RunResult trap = Render(
      {"in.png", "-o", "out_%d.png", "--frames", "1001-1002", "--speed", "100", "--tiling", "off"});
  EXPECT_NE(trap.output.find("tidewarp: warning: frame 1001 came out fully transparent from an "
                             "input that is not: with time 0 at frame 0 it is 41.7 s into the "
                             "motion, 4171 px away"),
            std::string::npos)
      << trap.output;
}

// --offset X,Y in whole pixels is a circular shift in Repeat, pixel for pixel oiiotool's
// --cshift, however large (past the layer's size, past where the 16.16 Direction is
// still exact without a Distance chosen for it); it cannot be mixed with the polar
// options; a shift the 16.16 angle cannot reach within the snap is said, by how much.
TEST_F(CommandLineTest, OffsetIsTheWholePixelShiftOiiotoolMakes) {
  if (!HaveProgram("oiiotool")) {
    // In CI a missing oiiotool is a failure, since a skip there would quietly drop the comparison.
    // On other machines the test is only skipped.
    if (InCi()) FAIL() << "oiiotool is missing (openimageio-tools)";
    GTEST_SKIP() << "oiiotool is missing";
  }
  // Opaque: oiiotool premultiplies what it reads, which would clear transparent colour.
  WritePicture(Path("in.png"), Varied<uint8_t>(37, 23, 3, 255));
  // The --cshift argument is written as two signed numbers run together, and std::to_string gives
  // no plus sign. Zero takes a plus as well, so 0,-1 becomes "+0-1".
  const auto signed_text = [](int v) { return (v >= 0 ? "+" : "") + std::to_string(v); };
  // The layer is 37 by 23, and the list mixes small shifts, a full width and shifts of many
  // widths. A circular shift depends only on the remainder: 37,0 gives the input back, and
  // 1000,-1777 is the same as 1,-6, because 27 * 37 = 999 and 77 * 23 = 1771.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{21, 17},
                                                             {-5, -3},
                                                             {0, -1},
                                                             {-21, 9},
                                                             {37, 0},
                                                             {1000, -1777},
                                                             {-1234, 567},
                                                             {1700, -1000}}) {
    const std::string offset = std::to_string(x) + "," + std::to_string(y);
    SCOPED_TRACE(offset);
    const RunResult run =
        Render({"in.png", "-o", "out.png", "--offset", offset, "--tiling", "repeat"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // Each of these shifts has to be reached closely enough to snap to whole pixels, so a warning
    // here is a failure even if the pixels happen to match.
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    const RunResult peer =
        RunShell("cd " + ShellQuoted(dir.string()) + " && oiiotool in.png --cshift " +
                 signed_text(x) + signed_text(y) + " -o peer.png 2>&1");
    ASSERT_EQ(peer.exit_code, 0) << peer.output;
    EXPECT_EQ(ReadPicture<uint8_t>(Path("out.png")).data,
              ReadPicture<uint8_t>(Path("peer.png")).data);
  }
  // An offset that cannot be met exactly is still rendered, with exit code 0 and a warning. The
  // amount reported is the miss in Y, 7 - 6.998788488 = 0.001211512 px, as X is printed as exactly
  // 10000.
  const RunResult far = Render({"in.png", "-o", "out.png", "--offset=10000,7"});
  EXPECT_EQ(far.exit_code, 0) << far.output;
  EXPECT_NE(far.output.find("tidewarp: warning: --offset 10000,7 becomes a shift of "
                            "10000,6.998788488, 0.00121151194 px off"),
            std::string::npos)
      << far.output;
  // Distance and direction describe the same shift in polar form, so either one beside --offset
  // would leave two answers. The message must name the option that was actually given, which is
  // why extra[0] is part of the expected text.
  for (const std::vector<std::string>& extra :
       std::vector<std::vector<std::string>>{{"--distance", "3"}, {"--direction", "45"}}) {
    std::vector<std::string> args = {"in.png", "-o", "out.png", "--offset", "2,3"};
    args.insert(args.end(), extra.begin(), extra.end());
    const RunResult run = Render(args);
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_NE(run.output.find("tidewarp: error: --offset and " + extra[0] + " both set the shift"),
              std::string::npos)
        << run.output;
  }
  const RunResult bad = Render({"in.png", "-o", "out.png", "--offset", "2"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.output.find("--offset '2' is not X,Y"), std::string::npos) << bad.output;
}

// A numbered input without --frames renders the one run of frames on disk and says which;
// runs with gaps are named and refused, and no file of the pattern is a missing input.
TEST_F(CommandLineTest, ASequenceWithoutFramesRendersTheFramesOnDisk) {
  for (int n : {1001, 1002, 1003}) WriteFrame("in." + std::to_string(n) + ".png", n);
  WriteFrame("in.12.png", 12);  // not four digits: not of in.####.png
  // Number 1004 follows straight on from 1003, so a search that ignored the part of the name
  // before the number would find the run 1001-1004.
  WriteFrame("other.1004.png", 4);
  const RunResult run = Render({"in.####.png", "-o", "out.####.png"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("tidewarp: in.####.png: rendering the frames found, 1001-1003 "
                            "(--frames 1001-1003)"),
            std::string::npos)
      << run.output;
  for (int n : {1001, 1002, 1003}) {
    EXPECT_EQ(ReadPicture<uint8_t>(Path("out." + std::to_string(n) + ".png")).data,
              ReadPicture<uint8_t>(Path("in." + std::to_string(n) + ".png")).data);
  }
  // This is the name that frame 12 would get with four digits of padding, so its absence shows
  // that in.12.png was not taken into the sequence.
  EXPECT_FALSE(fs::exists(Path("out.0012.png")));
  // The same three frames are found through the printf spelling. With a still name as the output
  // each frame would overwrite the one before, so the command is refused as a usage error.
  const RunResult to_still = Render({"in.%04d.png", "-o", "out.png"});
  EXPECT_EQ(to_still.exit_code, 2) << to_still.output;
  EXPECT_NE(to_still.output.find("the 3 frames found of INPUT write several files: OUTPUT "
                                 "'out.png' needs a frame number"),
            std::string::npos)
      << to_still.output;

  // Leaves a hole at 1004, which other.1004.png must not fill. Two runs are ambiguous without
  // --frames, so this is a usage error with code 2, while a pattern that matches no file at all is
  // an unreadable input with code 3.
  WriteFrame("in.1005.png", 5);
  const RunResult gaps = Render({"in.####.png", "-o", "out.####.png"});
  EXPECT_EQ(gaps.exit_code, 2) << gaps.output;
  EXPECT_NE(gaps.output.find("tidewarp: error: INPUT 'in.####.png': frames 1001-1003, 1005 "
                             "found, not one run; give the frames to render with --frames"),
            std::string::npos)
      << gaps.output;
  const RunResult none = Render({"none.%d.png", "-o", "out.####.png"});
  EXPECT_EQ(none.exit_code, 3) << none.output;
  EXPECT_NE(none.output.find("cannot read input none.%d.png: no file in . has a name of this "
                             "pattern"),
            std::string::npos)
      << none.output;
}

// Counts and ranges that do not fit the frame numbers are refused as given, before any
// sum can wrap round.
TEST_F(CommandLineTest, RangesBeyondTheFrameNumbersAreRefusedAsGiven) {
  WriteFrame("in.png", 1);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Each case steps just past a different limit. 0-2147483647 has valid ends but holds 2147483648
  // frames, one more than the largest 32-bit signed value. Frame 5 with 2147483647 frames ends at
  // 5 + 2147483647 - 1 = 2147483651. In the last case the end of the range is itself too large, so
  // the complaint is about the range and not about the count.
  for (const Case& c : std::vector<Case>{
           {{"--frames", "0-2147483647"},
            "--frames 0-2147483647 is 2147483648 frames; a run renders at most 2147483647"},
           {{"--frames", "2147483648"},
            "--frames 2147483648 is more frames than a run renders, 2147483647"},
           {{"--frame", "5", "--frames", "2147483647"},
            "--frame 5 and --frames 2147483647 end at frame 2147483651, beyond the last frame "
            "number"},
           {{"--frame", "99999999999"}, "--frame 99999999999 is beyond the numbers it takes"},
           {{"--time-origin", "99999999999"},
            "--time-origin 99999999999 lies beyond the frame numbers"},
           {{"--frames", "0-2147483648"},
            "--frames '0-2147483648' is not a range FIRST-LAST of frame numbers from 0 to "
            "2147483647"},
       }) {
    std::vector<std::string> args = {"in.png", "-o", "out_%d.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Render(args);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find("tidewarp: error: " + std::string(c.message)), std::string::npos);
    EXPECT_EQ(run.output.find("-2147483649"), std::string::npos);
  }
}

// Gaps in a sequence are all found before the first render; black and hold fill them.
TEST_F(CommandLineTest, MissingFrames) {
  for (int n : {1, 3, 4, 5}) WriteFrame("in_" + std::to_string(n) + ".png", n);
  // A distance of 0 leaves the picture where it is, so outputs can be compared directly with the
  // input frames they came from. Of the eight frames asked for, 2, 6, 7 and 8 have no file, which
  // is the "4 of 8" in the message.
  const std::vector<std::string> base = {"in_%d.png", "-o",         "out_%d.png", "--frames",
                                         "1-8",       "--distance", "0"};
  const RunResult refused = Render(base);
  EXPECT_EQ(refused.exit_code, 3) << refused.output;
  EXPECT_NE(refused.output.find(
                "cannot read input in_2.png: 4 of 8 frames of in_%d.png are missing: 2, 6 to 8"),
            std::string::npos)
      << refused.output;
  // Frame 1 has its input and could have been rendered, so finding only the inputs in the folder
  // shows that the gaps stopped the run before anything was written.
  EXPECT_EQ(Files(), (std::vector<std::string>{"in_1.png", "in_3.png", "in_4.png", "in_5.png"}));

  std::vector<std::string> hold = base;
  hold.insert(hold.end(), {"--missing", "hold"});
  ASSERT_EQ(Render(hold).exit_code, 0);
  // Hold repeats the last frame before the gap. Frame 2 has a neighbour on both sides and must
  // take 1 and not 3, and frames 6 and 8 lie past the end of the files and both take 5.
  for (auto [out, in] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {4, 4}, {6, 5}, {8, 5}}) {
    EXPECT_EQ(ReadPicture<uint8_t>(Path("out_" + std::to_string(out) + ".png")).data,
              ReadPicture<uint8_t>(Path("in_" + std::to_string(in) + ".png")).data)
        << out;
  }
  std::vector<std::string> black = base;
  black.insert(black.end(), {"--missing", "black"});
  ASSERT_EQ(Render(black).exit_code, 0);
  // This replaces the out_2.png left by the hold run. Although the sequence is RGB, the filled
  // frame has four channels, all zero, so it is transparent as well as black, and it has the 6 by
  // 4 size of the frames that exist.
  const Picture<uint8_t> blank = ReadPicture<uint8_t>(Path("out_2.png"));
  EXPECT_EQ(blank.width, 6);
  EXPECT_EQ(blank.channels, 4);
  EXPECT_EQ(blank.data, std::vector<uint8_t>(6 * 4 * 4, 0));
}

// Existing outputs: replaced keeping their permissions, kept with -n, refused when one is
// an input under another name; a missing folder is named.
TEST_F(CommandLineTest, ExistingOutputs) {
  WriteFrame("in.png", 1);
  WriteFrame("old.png", 2);
  // Read-only permissions must neither stop the replacement nor be lost by it. The old picture has
  // another seed, so matching pixels show that the content really changed.
  ASSERT_EQ(::chmod(Path("old.png").c_str(), 0444), 0);
  ASSERT_EQ(Render({"in.png", "-o", "old.png", "--distance", "0"}).exit_code, 0);
  struct stat s {};
  ASSERT_EQ(::stat(Path("old.png").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0444u);
  EXPECT_EQ(ReadPicture<uint8_t>(Path("old.png")).data, ReadPicture<uint8_t>(Path("in.png")).data);

  // A count of 2 asks for frames 0 and 1, of which only 1 exists. With -n the existing file is
  // passed over and frame 0 is still rendered, and the run counts as a success.
  WriteFrame("kept_1.png", 7);
  const std::vector<uint8_t> kept = ReadPicture<uint8_t>(Path("kept_1.png")).data;
  const RunResult no_clobber =
      Render({"in.png", "-o", "kept_%d.png", "--frames", "2", "--distance", "0", "-n"});
  ASSERT_EQ(no_clobber.exit_code, 0) << no_clobber.output;
  EXPECT_EQ(ReadPicture<uint8_t>(Path("kept_1.png")).data, kept);
  EXPECT_EQ(ReadPicture<uint8_t>(Path("kept_0.png")).data,
            ReadPicture<uint8_t>(Path("in.png")).data);

  // A hard link is the same file under an unrelated name, so comparing paths would not reveal it,
  // and "./in.png" is the same path spelled differently. Writing to any of the three would destroy
  // the input, so each is refused.
  ASSERT_EQ(::link(Path("in.png").c_str(), Path("alias.png").c_str()), 0);
  for (const char* output : {"in.png", "alias.png", "./in.png"}) {
    const RunResult same = Render({"in.png", "-o", output});
    EXPECT_EQ(same.exit_code, 3) << same.output;
    EXPECT_NE(same.output.find("is one of the render's inputs"), std::string::npos) << same.output;
  }
  const RunResult folder = Render({"in.png", "-o", "no/such/out.png"});
  EXPECT_EQ(folder.exit_code, 3);
  EXPECT_NE(folder.output.find("the folder no/such does not exist"), std::string::npos)
      << folder.output;
}

// The installed tool, run from another folder, finds the installed module; TIDEWARP_PLUGIN
// names another.
TEST_F(CommandLineTest, InstalledToolFindsItsModule) {
  const fs::path prefix = dir / "prefix";
  const std::string install = ShellQuoted(CMAKE_COMMAND) + " --install " +
                              ShellQuoted(TIDEWARP_BUILD_DIR) + " --prefix " +
                              ShellQuoted(prefix.string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0);
  ASSERT_TRUE(fs::exists(prefix / "bin/tidewarp"));
  ASSERT_TRUE(fs::exists(prefix / "lib/tidewarp/QZ_Tidewarp.so"));
  // The manual page and the bash completion, where man and bash-completion's loader find
  // them for this prefix (man_page and bash_completion fail in CI where either is missing).
  const fs::path page = prefix / "share/man/man1/tidewarp.1";
  ASSERT_TRUE(fs::exists(page));
  ASSERT_TRUE(fs::exists(prefix / "share/bash-completion/completions/tidewarp"));
  if (HaveProgram("man")) {
    const RunResult found = RunShell("MANPATH=" + ShellQuoted((prefix / "share/man").string()) +
                                     " man -w tidewarp 2>&1");
    EXPECT_EQ(found.output, page.string() + "\n");
  }
  if (fs::exists("/usr/share/bash-completion/bash_completion")) {
    const RunResult loaded = RunShell(
        "XDG_DATA_DIRS=" + ShellQuoted((prefix / "share").string()) +
        " bash -c '. /usr/share/bash-completion/bash_completion && __load_completion tidewarp "
        "&& complete -p tidewarp' 2>&1");
    EXPECT_NE(loaded.output.find("-F _tidewarp tidewarp"), std::string::npos) << loaded.output;
  }
  fs::create_directories(dir / "elsewhere");
  WriteFrame("elsewhere/in.png", 1);
  auto run = [&](const std::string& env, const std::vector<std::string>& args) {
    std::string command = "cd " + ShellQuoted((dir / "elsewhere").string()) + " && env " + env +
                          " " + ShellQuoted((prefix / "bin/tidewarp").string());
    for (const auto& a : args) command += " " + ShellQuoted(a);
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    return std::make_pair(WEXITSTATUS(status), output);
  };
  const auto [code, output] = run("-u TIDEWARP_PLUGIN", {"render", "in.png", "-o", "out.png"});
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(fs::exists(dir / "elsewhere/out.png"));
  const auto [version_code, version] = run("-u TIDEWARP_PLUGIN", {"--version"});
  EXPECT_EQ(version_code, 0);
  EXPECT_NE(version.find((prefix / "bin/../lib/tidewarp/QZ_Tidewarp.so").string()),
            std::string::npos)
      << version;
  // A build folder moved elsewhere: the tool finds the module where the build put it,
  // relative to itself.
  const fs::path moved = dir / "moved";
  const fs::path module = fs::path(TIDEWARP_BUILD_DIR) / "host/QZ_Tidewarp.so";
  fs::create_directories(moved / "tools");
  fs::create_directories(moved / "host");
  fs::copy_file(TIDEWARP_TOOL_PATH, moved / "tools/tidewarp");
  fs::copy_file(module, moved / "host/QZ_Tidewarp.so");
  fs::permissions(moved / "tools/tidewarp", fs::perms::owner_all);
  const std::string moved_tool = "cd " + ShellQuoted((dir / "elsewhere").string()) +
                                 " && env -u TIDEWARP_PLUGIN " +
                                 ShellQuoted((moved / "tools/tidewarp").string());
  // Without the image library beside it, what reads no image still runs, and a render is
  // refused in one line with exit 1 (the installation is incomplete), writing nothing.
  const fs::path library = fs::path(TIDEWARP_TOOL_PATH).parent_path() / TIDEWARP_IMAGE_LIBRARY;
  const auto [no_library_code, no_library] =
      RunShell(moved_tool + " render in.png -o moved.png 2>&1");
  EXPECT_EQ(no_library_code, 1) << no_library;
  EXPECT_EQ(no_library.rfind("tidewarp: error: cannot load the tool's image library: ", 0), 0u)
      << no_library;
  EXPECT_EQ(std::count(no_library.begin(), no_library.end(), '\n'), 1) << no_library;
  EXPECT_FALSE(fs::exists(dir / "elsewhere/moved.png"));
  EXPECT_EQ(RunShell(moved_tool + " --version").exit_code, 0);
  EXPECT_EQ(RunShell(moved_tool + " render --help").exit_code, 0);
  // A file of that name that is not the library is refused the same way.
  fs::copy_file(module, moved / "tools" / TIDEWARP_IMAGE_LIBRARY);
  const auto [wrong_code, wrong] = RunShell(moved_tool + " render in.png -o moved.png 2>&1");
  EXPECT_EQ(wrong_code, 1) << wrong;
  EXPECT_NE(wrong.find(" is not the image library of tidewarp 1.0.0"), std::string::npos) << wrong;
  EXPECT_EQ(std::count(wrong.begin(), wrong.end(), '\n'), 1) << wrong;
  fs::copy_file(library, moved / "tools" / TIDEWARP_IMAGE_LIBRARY,
                fs::copy_options::overwrite_existing);
  const std::string moved_run = moved_tool + " render in.png -o moved.png >/dev/null 2>&1";
  EXPECT_EQ(std::system(moved_run.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir / "elsewhere/moved.png"));

  const auto [env_code, env_output] =
      run("TIDEWARP_PLUGIN=/nowhere/module.so", {"render", "in.png", "-o", "other.png"});
  EXPECT_EQ(env_code, 4);
  EXPECT_NE(env_output.find("/nowhere/module.so"), std::string::npos) << env_output;
}

// --version, usage, and readable errors under one prefix.
TEST_F(CommandLineTest, VersionUsageAndErrors) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // The tool and module versions are written out in full, so a release that changes them has to
  // change this list too. OpenImageIO is held only to its major version.
  for (const char* part : {"tidewarp 1.0.0\n", "module 1.0.0 release", "OpenImageIO 2."}) {
    EXPECT_NE(version.output.find(part), std::string::npos) << part << "\n" << version.output;
  }
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"rendr", "in.png"}}) {
    const RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, 2);
    // rfind with position 0 can match only at the very start, so this tests that the output begins
    // with the prefix. Other tests here use the same form.
    EXPECT_EQ(run.output.rfind("tidewarp: error: ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("usage: tidewarp render INPUT -o OUTPUT"), std::string::npos);
  }
  WriteFrame("in.png", 1);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // --frame goes together with a count, but a range brings its own first frame, so 3 against 1-2
  // is a contradiction. The values in the first two cases are well-formed numbers that make no
  // sense as a count or a range.
  for (const Case& c : std::vector<Case>{
           {{"--frames", "0"}, "--frames '0' is neither a count of 1 or more nor a range"},
           {{"--frames", "9-3"}, "--frames '9-3' is not a range FIRST-LAST"},
           {{"--fps", "1e9"}, "--fps: 1e+09 is not a frame rate from 0.001 to 1000000"},
           {{"--frame", "-1"}, "-1 is below 0"},
           {{"--threads", "-2"}, "--threads -2: the worker threads are 0 (all) up to"},
           {{"--quality", "101"}, "--quality"},
           {{"--time-origin", "later"}, "--time-origin 'later' is not zero, first or a frame"},
           {{"--frame", "3", "--frames", "1-2"}, "name different first frames"},
           {{"--bogus"}, "--bogus"},
       }) {
    std::vector<std::string> args = {"in.png", "-o", "out_%d.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Render(args);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.output.rfind("tidewarp: error: ", 0), 0u);
    EXPECT_NE(run.output.find(c.message), std::string::npos);
    EXPECT_LT(run.output.size(), 400u);  // no 300-digit range
  }
}

// A bad command line in the tool's own words, one error line under its prefix, the
// nearest option suggested for a slip of the keyboard, none for a name far from all.
TEST_F(CommandLineTest, CommandLineErrorsInTheToolsWords) {
  WriteFrame("in.png", 1);
  // Holds the full argument list, since the last two cases do not start with the render command.
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const std::vector<std::string> render = {"render", "in.png", "-o", "out.png"};
  // Adds the extra words to a command that is valid by itself, so the error reported can come only
  // from them.
  const auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = render;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  // An abbreviation such as --dist is not accepted as --distance, only answered with a suggestion.
  // The values for --jobs show two separate messages, one for a whole number out of range and one
  // for a number that is not whole.
  for (const Case& c : std::vector<Case>{
           {with({"--ofset", "10,0"}), "unknown option '--ofset'; did you mean '--offset'?"},
           {with({"--ofset=10,0"}), "unknown option '--ofset'; did you mean '--offset'?"},
           {with({"--tilling", "off"}), "unknown option '--tilling'; did you mean '--tiling'?"},
           {with({"--dist", "4"}), "unknown option '--dist'; did you mean '--distance'?"},
           {with({"--bogus", "1"}), "unknown option '--bogus'"},
           {with({"10,0"}),
            "unexpected argument '10,0': render takes one INPUT; every other value follows its "
            "option, such as --offset 10,0"},
           {with({"--distance"}), "--distance needs a value, PX"},
           {with({"--distance", "abc"}), "--distance 'abc' is not a number"},
           {with({"--region", "1,2"}), "--region needs 4 values, L,T,R,B"},
           {with({"--downsample", "1,1,1"}), "--downsample takes 1 to 2 values, X[,Y]"},
           {with({"--jobs", "99"}), "--jobs 99 is outside its range, 0 to 32"},
           {with({"--jobs", "1.5"}), "--jobs 1.5 is not a whole number, 0 to 32"},
           {with({"--depth", "12"}), "--depth '12' is not one of 8, 16, 32, auto"},
           {{"info", "in.png", "more.png"},
            "unexpected argument 'more.png': info takes at most one FILE"},
           {{"rendr", "in.png"}, "unknown command 'rendr'; did you mean 'render'?"},
       }) {
    const RunResult run = Run(c.args);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exit_code, 2);
    // The newline closes the expected line, so "unknown option '--bogus'" also fails if a
    // suggestion follows it.
    EXPECT_EQ(run.output.rfind("tidewarp: error: " + std::string(c.line) + "\n", 0), 0u);
    // Searching from position 1 steps over the prefix at the start, so a second error line would
    // be found here.
    EXPECT_EQ(run.output.find("tidewarp: error:", 1), std::string::npos);
    EXPECT_NE(run.output.find("usage: tidewarp render"), std::string::npos);
  }
}

// The demo command has to refuse a bad thread count with the same wording as render, and the
// length limit keeps the printed range short.
TEST_F(CommandLineTest, DemoRangeErrorIsReadable) {
  const RunResult run = Run({"demo", "--threads", "-1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(
      run.output.rfind("tidewarp: error: --threads -1: the worker threads are 0 (all) up to", 0),
      0u)
      << run.output;
  EXPECT_LT(run.output.size(), 400u);
}

TEST_F(CommandLineTest, ProgressShowsFrameRateAndTimeLeft) {
  WriteFrame("in.png", 1);
  const RunResult run = Render({"in.png", "-o", "out_%d.png", "--frames", "7-9"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The range starts at 7 so that a frame's number and its place in the run differ: frame 8 is 2
  // of 3. Speed and time left change from run to run, so only the words around them are matched.
  for (const char* part : {"frame 8 (2/3) -> out_8.png, ", " frames/s, ", " s left\n"}) {
    EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
  }
}

// info FILE: the file as the tool reads it, and the module, as JSON.
TEST_F(CommandLineTest, InfoDescribesFilesAndTheModuleAsJson) {
  // The stored pixels cover 6 by 3 at 5,2 inside a 12 by 6 picture, so data window and display
  // window differ in size and position. All the numbers of the data window differ as well, which
  // makes swapped fields show up.
  OIIO::ImageSpec spec(6, 3, 5, OIIO::TypeDesc::HALF);
  spec.channelnames = {"R", "G", "B", "A", "Z"};
  spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                         OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT};
  spec.alpha_channel = 3;
  spec.x = 5;
  spec.y = 2;
  spec.full_width = 12;
  spec.full_height = 6;
  spec.attribute("compression", "piz");
  auto out = OIIO::ImageOutput::create(Path("in.exr"));
  ASSERT_TRUE(out->open(Path("in.exr"), spec));
  // The pixel values do not matter, only the header is examined. One buffer of 6 * 3 * 5 = 90
  // floats serves all channels, as OpenImageIO converts it to each channel's own format while
  // writing.
  std::vector<float> zeros(6 * 3 * 5, 0.0f);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, zeros.data()));
  ASSERT_TRUE(out->close());

  const RunResult run = Run({"info", "in.exr", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const nlohmann::json info = nlohmann::json::parse(run.output);
  EXPECT_EQ(info["format"], "openexr");
  EXPECT_EQ(info["frames"], 1);
  ASSERT_EQ(info["parts"].size(), 1u);
  const nlohmann::json& part = info["parts"][0];
  EXPECT_EQ(part["display_window"], nlohmann::json({0, 0, 12, 6}));
  EXPECT_EQ(part["data_window"], nlohmann::json({5, 2, 6, 3}));
  EXPECT_EQ(part["channels"], nlohmann::json({"R", "G", "B", "A", "Z"}));
  EXPECT_EQ(part["formats"], nlohmann::json({"half", "half", "half", "half", "float"}));
  EXPECT_EQ(part["alpha"], "associated");
  EXPECT_EQ(part["host_depth"], "32");
  EXPECT_EQ(part["renders_per_frame"], 2);
  EXPECT_EQ(part["compression"], "piz");

  // The text form gives the size first and then the position, 6x3+5+2, where the JSON form lists
  // the position first, [5, 2, 6, 3].
  const RunResult text = Run({"info", "in.exr"});
  EXPECT_NE(text.output.find("data window  6x3+5+2"), std::string::npos) << text.output;

  // Without a file, info describes the module. Parameters are looked up by index, so their order
  // is checked along with their names and limits.
  const RunResult module = Run({"info", "--json"});
  ASSERT_EQ(module.exit_code, 0) << module.output;
  const nlohmann::json m = nlohmann::json::parse(module.output);
  EXPECT_EQ(m["match_name"], "QZ_Tidewarp");
  ASSERT_EQ(m["parameters"].size(), 5u);
  EXPECT_EQ(m["parameters"][1]["name"], "Distance");
  EXPECT_EQ(m["parameters"][1]["valid"], nlohmann::json({-30000.0, 30000.0}));
  EXPECT_EQ(m["parameters"][4]["choices"], nlohmann::json({"Off", "Repeat", "Mirror", "Slide"}));
}

// info leads with what a user looks for; every name from a file or a path reaches the
// terminal with its control bytes escaped, and JSON stays JSON whatever bytes the names
// hold (invalid UTF-8 becomes U+FFFD).
TEST_F(CommandLineTest, InfoLeadsWithTheImageAndPrintsNoControlBytes) {
  // The first escape sequence clears a terminal and the second sets its window title, ending with
  // the bell byte 07. The bytes ff and fe cannot occur in valid UTF-8, which tests the JSON output
  // in particular.
  const std::string hostile_name = "clear\x1b[2J\x1b]0;pwned\x07\xff\xfe.exr";
  OIIO::ImageSpec spec(4, 2, 7, OIIO::TypeDesc::HALF);
  spec.channelnames = {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "depth\x1b[31m.\xff\xfeZ"};
  spec.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                         OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                         OIIO::TypeDesc::FLOAT};
  spec.alpha_channel = 3;
  // The part name is read from the file and printed too, so it carries its own control bytes to
  // show that escaping covers more than the file name.
  spec.attribute("name", "beauty\x1b]2;title\x07");
  spec.attribute("compression", "zip");
  auto out = OIIO::ImageOutput::create(Path(hostile_name));
  ASSERT_TRUE(out->open(Path(hostile_name), spec));
  std::vector<float> zeros(4 * 2 * 7, 0.0f);
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, zeros.data()));
  ASSERT_TRUE(out->close());

  const RunResult text = Run({"info", hostile_name});
  ASSERT_EQ(text.exit_code, 0) << text.output;
  EXPECT_EQ(text.output.find('\x1b'), std::string::npos) << text.output;
  EXPECT_EQ(text.output.find('\x07'), std::string::npos) << text.output;
  EXPECT_EQ(text.output.find('\xff'), std::string::npos) << text.output;
  // Keeps the position of each expected line, so that the sort check after the loop can prove they
  // appear in this order. The main colour channels lead the layer list, whatever the names of the
  // other layers.
  std::vector<size_t> at;
  for (const char* line :
       {"file           clear\\x1b[2J\\x1b]0;pwned\\x07\\xff\\xfe.exr\n", "size           4x2\n",
        "channels       7 in 3 layers: R,G,B,A | depth\\x1b[31m.\\xff\\xfeZ | "
        "diffuse.{R,G}\n",
        "depth          half: R,G,B,A,diffuse.R,diffuse.G; float: "
        "depth\\x1b[31m.\\xff\\xfeZ\n",
        "format         openexr\n", "part 0 (beauty\\x1b]2;title\\x07)\n",
        "  compression  zip\n"}) {
    at.push_back(text.output.find(line));
    EXPECT_NE(at.back(), std::string::npos) << line << "\n" << text.output;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text.output;

  const RunResult json = Run({"info", hostile_name, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.output;
  const nlohmann::json info = nlohmann::json::parse(json.output);
  // OpenEXR keeps its channels sorted by name, after R, G, B and A.
  EXPECT_EQ(info["parts"][0]["channels"][4], "depth\x1b[31m.\xef\xbf\xbd\xef\xbf\xbdZ");
  // Layer 0 is the plain R, G, B and A, and layer 1 is the one whose name begins with "depth".
  EXPECT_EQ(info["parts"][0]["layers"][2]["name"], "diffuse");
  EXPECT_EQ(info["file"], "clear\x1b[2J\x1b]0;pwned\x07\xef\xbf\xbd\xef\xbf\xbd.exr");

  // An error names the file escaped too.
  const RunResult missing = Run({"info", "gone\x1b[2J.png"});
  EXPECT_EQ(missing.exit_code, 3) << missing.output;
  EXPECT_EQ(missing.output.find('\x1b'), std::string::npos) << missing.output;
  EXPECT_NE(missing.output.find("gone\\x1b[2J.png"), std::string::npos) << missing.output;
}

// info on a numbered pattern describes its first frame on disk and lists the runs found;
// on one frame of a sequence, it lists the frames beside it.
TEST_F(CommandLineTest, InfoOnAPatternGivesTheFramesOnDisk) {
  for (int n : {1001, 1002, 1003, 1007}) WriteFrame("plate." + std::to_string(n) + ".png", n);
  const RunResult text = Run({"info", "plate.####.png"});
  ASSERT_EQ(text.exit_code, 0) << text.output;
  EXPECT_EQ(text.output.rfind("file           plate.1001.png\nsize           6x4\n", 0), 0u)
      << text.output;
  EXPECT_NE(text.output.find("frames on disk plate.####.png: 1001-1003, 1007 (4 files;"),
            std::string::npos)
      << text.output;
  const nlohmann::json json =
      nlohmann::json::parse(Run({"info", "plate.####.png", "--json"}).output);
  EXPECT_EQ(json["frames_on_disk"], nlohmann::json({{1001, 1003}, {1007, 1007}}));
  // One frame named by itself: the frames beside it; a lone numbered file has none.
  const RunResult frame = Run({"info", "plate.1002.png"});
  EXPECT_NE(frame.output.find("frames on disk plate.%04d.png: 1001-1003, 1007 (4 files;"),
            std::string::npos)
      << frame.output;
  WriteFrame("take7.png", 7);
  EXPECT_EQ(Run({"info", "take7.png"}).output.find("frames on disk"), std::string::npos);
  EXPECT_EQ(Run({"info", "none.####.png"}).exit_code, 3);
  // Only files are frames: a folder and a pipe named like frames are not counted, a link to
  // a file is.
  fs::create_directory(Path("plate.1004.png"));
  ASSERT_EQ(::mkfifo(Path("plate.1005.png").c_str(), 0600), 0);
  fs::create_symlink("plate.1001.png", Path("plate.1006.png"));
  const RunResult others = Run({"info", "plate.####.png"});
  EXPECT_NE(others.output.find("frames on disk plate.####.png: 1001-1003, 1006-1007 (5 files;"),
            std::string::npos)
      << others.output;
}

}  // namespace
