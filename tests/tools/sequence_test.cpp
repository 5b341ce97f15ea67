// Frames in flight: a run with several frames at once writes the files the same run writes
// one frame at a time, byte for byte, each frame from its own input and time, reported in
// frame order; and a failed frame stops the run with the frames before it and nothing else.
#include <fstream>
#include <iterator>
#include <sstream>

#include "tool_test.h"

namespace tool_test {
namespace {

constexpr int kFile = 3, kModule = 4;

std::string Numbered(const char* pattern, int n) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, n);
  return name;
}

// A file's bytes, with any "YYYY:MM:DD HH:MM:SS" in them blanked: the TIFF writer stamps
// each file with the time it is written.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  const std::string form = "dddd:dd:dd dd:dd:dd";
  for (size_t at = 0; at + form.size() <= bytes.size(); ++at) {
    bool stamp = true;
    for (size_t i = 0; i < form.size() && stamp; ++i) {
      const char c = bytes[at + i];
      stamp = form[i] == 'd' ? (c >= '0' && c <= '9') : c == form[i];
    }
    if (stamp) bytes.replace(at, form.size(), form);
  }
  return bytes;
}

// The frame numbers of the progress lines ("frame N (k/total) -> ..."), in the order shown.
std::vector<int> ProgressFrames(const std::string& output) {
  std::vector<int> frames;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    int frame = 0, done = 0, total = 0;
    if (std::sscanf(line.c_str(), "frame %d (%d/%d)", &frame, &done, &total) == 3) {
      frames.push_back(frame);
    }
  }
  return frames;
}

class SequenceTest : public ToolTest {
 protected:
  // Frames 3 to 14 of a pan, sub-pixel in every frame.
  static constexpr int kFirst = 3, kCount = 12;
  std::vector<int> Numbers() const {
    std::vector<int> n;
    for (int i = 0; i < kCount; ++i) n.push_back(kFirst + i);
    return n;
  }
  // Runs the tool with `args` and the frame range, writing OUTPUT (a pattern) into `folder`.
  RunResult RunInto(const std::string& folder, const std::string& output,
                    std::vector<std::string> args, const std::vector<std::string>& extra,
                    const std::string& env = "") const {
    fs::create_directories(dir / folder);
    args.insert(args.end(), {"-o", folder + "/" + output, "--frame", std::to_string(kFirst),
                             "--frames", std::to_string(kCount), "--speed", "37.3", "--direction",
                             "120", "--fps", "29.97"});
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args, env);
  }
};

struct InFlightCase {
  std::string name;
  std::string input;   // a still, or a numbered input
  std::string output;  // the output pattern
  std::vector<std::string> args;
};

void PrintTo(const InFlightCase& c, std::ostream* os) {
  *os << c.name;
}

class InFlightTest : public SequenceTest, public ::testing::WithParamInterface<InFlightCase> {};

// One frame at a time with one thread, against several frames in flight with fewer threads
// than frames and with the automatic count; numbered inputs differ from frame to frame, so
// a frame rendered from another's input or at another's time shows.
TEST_P(InFlightTest, WritesTheFilesOfOneFrameAtATimeInFrameOrder) {
  const InFlightCase& c = GetParam();
  WritePicture(Path("still8.png"), Varied<uint8_t>(61, 37, 4, 255));
  WritePicture(Path("still16.png"), Varied<uint16_t>(45, 29, 3, 65535));
  for (int n : Numbers()) {
    WritePicture(Path(Numbered("in_%04d.png", n)), Varied<uint8_t>(50, 31, 4, 255, n));
  }
  const std::vector<std::string> args = {"render", c.input, "--tiling"};
  std::vector<std::string> base = args;
  base.insert(base.end(), c.args.begin(), c.args.end());

  const RunResult alone = RunInto("alone", c.output, base, {"--jobs", "1", "--threads", "1"});
  ASSERT_EQ(alone.exit_code, 0) << alone.output;
  for (const auto& [folder, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"five_on_three", {"--jobs", "5", "--threads", "3"}}, {"automatic", {}}}) {
    SCOPED_TRACE(folder);
    const RunResult run = RunInto(folder, c.output, base, extra);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ProgressFrames(run.output), Numbers()) << run.output;
    for (int n : Numbers()) {
      const std::string name = Numbered(c.output.c_str(), n);
      const std::string bytes = Bytes(Path(folder + "/" + name));
      EXPECT_FALSE(bytes.empty()) << name;
      EXPECT_TRUE(bytes == Bytes(Path("alone/" + name))) << name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / folder), fs::directory_iterator{}),
              kCount);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InFlightTest,
    ::testing::Values(InFlightCase{"still_png", "still8.png", "out_%04d.png", {"mirror"}},
                      InFlightCase{"still_16bit_tiff", "still16.png", "out_%04d.tif", {"slide"}},
                      InFlightCase{"numbered_png", "in_%04d.png", "out_%04d.png", {"repeat"}},
                      InFlightCase{"numbered_tiff_classic",
                                   "in_%04d.png",
                                   "out_%04d.tif",
                                   {"off", "--route", "classic"}}),
    [](const auto& info) { return info.param.name; });

// The independent check of the run above: every frame of a numbered input in flight against
// the engine called directly on that frame's input at that frame's time.
TEST_F(SequenceTest, EachFrameInFlightIsItsOwnInputAtItsOwnTime) {
  std::vector<Picture<uint8_t>> inputs;
  for (int n : Numbers()) {
    inputs.push_back(Varied<uint8_t>(23, 17, 4, 255, n));
    WritePicture(Path(Numbered("in_%04d.png", n)), inputs.back());
  }
  const RunResult run =
      RunInto("out", "f_%04d.png", {"render", "in_%04d.png", "--tiling", "mirror"},
              {"--jobs", "6", "--threads", "4"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  for (int n : Numbers()) {
    Render render;
    render.direction = 120;
    render.speed = 37.3;
    render.tiling = Mirror;
    render.current_time = n * 1001;
    render.time_scale = 30000;
    EXPECT_EQ(ReadPicture<uint8_t>(Path(Numbered("out/f_%04d.png", n))).data,
              FileChannels8(Reference(Host8(inputs[n - kFirst]), render), 4))
        << "frame " << n;
  }
}

// A frame whose render fails while frames after it are already rendered (it waits before
// failing): those are thrown away, the frames before it stay, and nothing else is left.
TEST_F(SequenceTest, AFailedFrameInFlightLeavesTheFramesBeforeItAndNothingElse) {
  WritePicture(Path("in.png"), Varied<uint8_t>(40, 30, 4, 255));
  const int failing = kFirst + 4;
  for (const char* route : {"smart", "classic"}) {
    SCOPED_TRACE(route);
    const std::string cmd = std::string(route) == "smart" ? "24" : "11";
    const std::string folder = std::string("out_") + route;
    // current_time of frame N at 29.97 fps is N * 1001.
    const RunResult run =
        RunInto(folder, "f_%04d.png", {"render", "in.png", "--tiling", "repeat"},
                {"--jobs", "6", "--threads", "4", "--route", route, "--plugin",
                 TIDEWARP_FAULTY_MODULE_PATH},
                "TIDEWARP_TEST_FAULT=" + cmd + ":512@" + std::to_string(failing * 1001) + "+300");
    EXPECT_EQ(run.exit_code, kModule) << run.output;
    EXPECT_NE(run.output.find("returned code 512 (PF_Err_INTERNAL_STRUCT_DAMAGED) at frame " +
                              std::to_string(failing)),
              std::string::npos)
        << run.output;
    std::vector<std::string> expected;
    for (int n = kFirst; n < failing; ++n) expected.push_back(Numbered("f_%04d.png", n));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / folder)) {
      files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, expected);
    std::vector<int> shown(expected.size());
    for (size_t i = 0; i < shown.size(); ++i) shown[i] = kFirst + static_cast<int>(i);
    EXPECT_EQ(ProgressFrames(run.output), shown) << run.output;
  }
}

// A frame whose file cannot be put in place (a folder holds its name) fails at its turn:
// the frames before it stay, the frames after it, already written under hidden names, are
// removed, and the folder is left as it was.
TEST_F(SequenceTest, AFrameThatCannotBePutInPlaceStopsTheRunAndLeavesNoHiddenFile) {
  WritePicture(Path("in.png"), Varied<uint8_t>(40, 30, 3, 255));
  const int blocked = kFirst + 2;
  fs::create_directories(dir / "out" / Numbered("f_%04d.tif", blocked));
  const RunResult run = RunInto("out", "f_%04d.tif", {"render", "in.png", "--tiling", "slide"},
                                {"--jobs", "8", "--threads", "2"});
  EXPECT_EQ(run.exit_code, kFile) << run.output;
  EXPECT_NE(run.output.find("cannot write out/" + Numbered("f_%04d.tif", blocked)),
            std::string::npos)
      << run.output;
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (int n = kFirst; n <= blocked; ++n) expected.push_back(Numbered("f_%04d.tif", n));
  EXPECT_EQ(files, expected);  // the last is the folder
  EXPECT_TRUE(fs::is_empty(dir / "out" / Numbered("f_%04d.tif", blocked)));
}

// --chunk K/N: chunk K (from 0) of N contiguous chunks of the range, the longer ones first,
// worked by hand for 10 frames from 1001 in 4 chunks (3, 3, 2, 2 frames).
TEST_F(SequenceTest, ChunksSplitTheRangeIntoContiguousBalancedParts) {
  WritePicture(Path("in.png"), Varied<uint8_t>(12, 9, 4, 255));
  const std::vector<std::vector<int>> expected = {
      {1001, 1002, 1003}, {1004, 1005, 1006}, {1007, 1008}, {1009, 1010}};
  for (int k = 0; k < 4; ++k) {
    const RunResult run = Run({"render", "in.png", "-o", "c_%04d.png", "--frames", "1001-1010",
                               "--chunk", std::to_string(k) + "/4", "--speed", "10"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(ProgressFrames(run.output), expected[static_cast<size_t>(k)]) << run.output;
  }
  EXPECT_EQ(Files().size(), 11u);  // the input and the ten frames, each written once
}

// Chunks rendered apart write the files of one run of the whole range, byte for byte, also
// when time 0 is the range's first frame (not each chunk's).
TEST_F(SequenceTest, ChunksRenderedApartWriteTheFilesOfOneRun) {
  for (int n : Numbers()) {
    WritePicture(Path(Numbered("in_%04d.png", n)), Varied<uint8_t>(21, 15, 4, 255, n));
  }
  const std::vector<std::string> args = {"render", "in_%04d.png",   "--tiling",
                                         "mirror", "--time-origin", "first"};
  const RunResult whole = RunInto("whole", "f_%04d.png", args, {});
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  for (int k = 0; k < 5; ++k) {
    const RunResult run =
        RunInto("chunks", "f_%04d.png", args, {"--chunk", std::to_string(k) + "/5"});
    ASSERT_EQ(run.exit_code, 0) << run.output;
  }
  for (int n : Numbers()) {
    const std::string name = Numbered("f_%04d.png", n);
    EXPECT_TRUE(Bytes(Path("chunks/" + name)) == Bytes(Path("whole/" + name))) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "chunks"), fs::directory_iterator{}),
            kCount);
}

TEST_F(SequenceTest, ChunksOutsideTheRangeAreRefused) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 8, 4, 255));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"4/4", "counted from 0"}, {"3/4", "too few for 4 chunks"},
      {"0/0", "is not K/N"},     {"-1/2", "is not K/N"},
      {"1", "is not K/N"},       {"a/b", "is not K/N"}};
  for (const auto& [chunk, words] : cases) {
    const RunResult run =
        Run({"render", "in.png", "-o", "r_%d.png", "--frames", "3", "--chunk", chunk});
    EXPECT_EQ(run.exit_code, 2) << chunk << ": " << run.output;
    EXPECT_NE(run.output.find(words), std::string::npos) << chunk << ": " << run.output;
  }
  EXPECT_EQ(Files().size(), 1u);
}

// A first frame a second or more from time 0 while Speed moves the image is said before the
// render, in every Tiling mode, with --time-origin first as the way out: frame 1001 at 24
// frames a second is 1001 / 24 = 41.7 s into the motion, 240 px/s carries the image
// 10010 px. Frame 24 is exactly 1 s in; frame 23 and Speed 0 are not noted.
TEST_F(ToolTest, FarIntoTheMotionIsNotedInEveryTilingMode) {
  WritePicture(Path("in.png"), Varied<uint8_t>(8, 6, 3, 255));
  const std::string note =
      "note: time 0 is at frame 0, so the first frame, 1001, is 41.7 s into "
      "the motion, the image 10010 px away; --time-origin first starts the "
      "motion at the first frame rendered";
  const struct {
    std::string tiling, frame, speed;
    std::vector<std::string> extra;
    std::string expected;  // empty: no note
  } cases[] = {
      {"off", "1001", "240", {}, note},
      {"repeat", "1001", "240", {}, note},
      {"mirror", "1001", "240", {}, note},
      {"slide", "1001", "240", {}, note},
      {"repeat", "1001", "-240", {}, "is 41.7 s into the motion, the image 10010 px away"},
      {"repeat", "24", "10", {}, "the first frame, 24, is 1.0 s into the motion, the image 10 px"},
      {"repeat", "23", "10", {}, ""},
      {"repeat", "1001", "0", {}, ""},
      {"repeat", "1001", "240", {"--time-origin", "first"}, ""},
      {"repeat", "1001", "240", {"--time-origin", "1000"}, ""},
      {"repeat", "1001", "240", {"--time-origin", "900"}, "time 0 is at frame 900 (--time-origin)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tiling + " frame " + c.frame + " speed " + c.speed);
    std::vector<std::string> args = {"render",  "in.png", "-o",    "out.png", "--frame",  c.frame,
                                     "--speed", c.speed,  "--fps", "24",      "--tiling", c.tiling};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = Run(args);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    if (c.expected.empty()) {
      EXPECT_EQ(run.output.find("note: time 0"), std::string::npos) << run.output;
    } else {
      EXPECT_NE(run.output.find(c.expected), std::string::npos) << run.output;
    }
  }
  // A chunk of the range is about the range's first frame, which its time counts from.
  const RunResult chunk = Run({"render", "in.png", "-o", "out_%d.png", "--frames", "1001-1004",
                               "--chunk", "1/2", "--speed", "240", "--fps", "24"});
  ASSERT_EQ(chunk.exit_code, 0) << chunk.output;
  EXPECT_NE(chunk.output.find(note), std::string::npos) << chunk.output;
}

// --missing hold and black say which frames they filled, as runs of frame numbers: of
// frames 1 to 11 with 2, 6, 7, 8 and 10 on disk, 1, 3 to 5, 9 and 11 are missing.
TEST_F(ToolTest, MissingFramesFilledAreNamed) {
  for (int n : {2, 6, 7, 8, 10}) {
    WritePicture(Path("in_" + std::to_string(n) + ".png"), Varied<uint8_t>(8, 6, 3, 255));
  }
  const struct {
    std::string mode, line;
  } cases[] = {
      {"hold",
       "tidewarp: --missing hold: 6 frames of 11 missing from in_%d.png, frames 1, 3-5, 9, 11, "
       "each filled with the frame before its run (at the start, the first frame found)\n"},
      {"black",
       "tidewarp: --missing black: 6 frames of 11 missing from in_%d.png, frames 1, 3-5, 9, 11, "
       "each rendered from a transparent black frame\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = Run(
        {"render", "in_%d.png", "-o", c.mode + "_%d.png", "--frames", "1-11", "--missing", c.mode});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
  }
  // Nothing missing, nothing said.
  const RunResult whole =
      Run({"render", "in_%d.png", "-o", "w_%d.png", "--frames", "6-8", "--missing", "hold"});
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  EXPECT_EQ(whole.output.find("--missing"), std::string::npos) << whole.output;
}

}  // namespace
}  // namespace tool_test
