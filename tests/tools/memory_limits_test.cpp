// The tool under an address-space limit (prlimit --as, as `ulimit -v` sets on some
// clusters): a sequence whose frames fit renders whatever their order, with its resident
// size within --max-memory, and memory that runs out ends the run with exit 3 and one line.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "tool_test.h"

namespace tool_test {
namespace {

constexpr int kFile = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// An 8-bit RGBA picture of smooth ramps, quick to encode and decode at any size.
Picture<uint8_t> Ramps(int width, int height) {
  Picture<uint8_t> picture{width, height, 4, {}};
  picture.data.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.data.insert(picture.data.end(),
                          {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                           static_cast<uint8_t>(x + y), static_cast<uint8_t>(255 - (x ^ y) % 64)});
    }
  }
  return picture;
}

class AddressSpaceTest : public ToolTest {
 protected:
  void SetUp() override {
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer needs more address space";
    ToolTest::SetUp();
  }

  // The tool under `prlimit --as=BYTES`, always under a time bound.
  RunResult RunLimited(uint64_t bytes, const std::vector<std::string>& args) {
    std::string command = "cd " + ShellQuoted(dir.string()) +
                          " && timeout -s KILL 300 prlimit --as=" + std::to_string(bytes) + " " +
                          ShellQuoted(TIDEWARP_TOOL_PATH);
    for (const auto& arg : args) command += " " + ShellQuoted(arg);
    return RunShell(command + " 2>&1");
  }
};

// The most resident memory of any process this test has waited for, in bytes.
uint64_t PeakResidentOfChildren() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

// A 64 x 48 frame, then 2800 x 2800 frames under 1.5 GB of address space. The process's
// address space once grew frame by frame (an allocator arena reserved for every worker
// thread that allocated, frame buffers mapped and unmapped) until an allocation failed,
// after 5 frames even with one frame in flight, though one such frame renders alone. Now
// it renders by the default budget, with one frame in flight, and with --max-memory 600M,
// the frames' resident memory within those 600 MiB: the peak resident size is at most
// that above the process's own (its libraries and the module, measured by the render of
// the small frame alone), which the budget does not count.
TEST_F(AddressSpaceTest, ASmallFrameThenBigFramesRenderUnderTheLimit) {
  constexpr int kBig = 8;
  WritePicture(Path("in.0001.png"), Varied<uint8_t>(64, 48, 4, 255));
  WritePicture(Path("in.0002.png"), Ramps(2800, 2800));
  for (int i = 3; i <= kBig + 1; ++i) {
    fs::copy_file(Path("in.0002.png"), Path("in.000" + std::to_string(i) + ".png"));
  }
  // First: the peak of this test's processes is then the process's own.
  ASSERT_EQ(RunLimited(1500000000, {"render", "in.0001.png", "-o", "small.png"}).exit_code, 0);
  const uint64_t own = PeakResidentOfChildren();
  const std::vector<std::string> render = {
      "render", "in.%04d.png", "-o", "out.%04d.png", "--frames", "1-" + std::to_string(kBig + 1)};
  const struct {
    std::vector<std::string> extra;
    bool resident_within = false;  // the peak resident size is checked (the first big run)
  } runs[] = {
      {{"--max-memory", "600M"}, true},
      {{}, false},
      {{"--jobs", "1", "--max-memory", "600M"}, false},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = render;
    args.insert(args.end(), run.extra.begin(), run.extra.end());
    SCOPED_TRACE(::testing::PrintToString(run.extra));
    for (int i = 1; i <= kBig + 1; ++i) fs::remove(Path("out.000" + std::to_string(i) + ".png"));
    const RunResult result = RunLimited(1500000000, args);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    for (int i = 1; i <= kBig + 1; ++i) {
      EXPECT_TRUE(fs::exists(Path("out.000" + std::to_string(i) + ".png"))) << i;
    }
    if (run.resident_within) {
      const uint64_t peak = PeakResidentOfChildren();
      EXPECT_LE(peak, own + (uint64_t{600} << 20));
      std::printf(
          "peak resident size with --max-memory 600M: %.1f MiB, %.1f MiB above the "
          "process's own\n",
          static_cast<double>(peak) / (1 << 20),
          static_cast<double>(peak - std::min(peak, own)) / (1 << 20));
    }
  }
}

// An allocation that fails, here under an address-space limit a single frame cannot fit
// in, given a --max-memory far above it: exit 3 and one line saying what was being done
// and the limit, never "std::bad_alloc" and exit 1; no file is left behind. The limit is
// found as the lowest (to 16 MiB) under which a small frame renders on one thread, as the
// tool's own libraries and threads take what they take on the machine it runs on; a
// 3000 x 3000 RGBA frame needs about 180 MiB more.
TEST_F(AddressSpaceTest, MemoryRunningOutIsExitThreeWithOneLine) {
  WritePicture(Path("small.png"), Varied<uint8_t>(64, 48, 4, 255));
  WritePicture(Path("big.png"), Ramps(3000, 3000));
  const std::vector<std::string> common = {"--threads", "1", "--max-memory", "8G"};
  auto render = [&](uint64_t mib, const std::string& input) {
    std::vector<std::string> args = {"render", input, "-o", "out.png"};
    args.insert(args.end(), common.begin(), common.end());
    const RunResult result = RunLimited(mib << 20, args);
    fs::remove(Path("out.png"));
    return result;
  };
  uint64_t low = 64, high = 4096;  // MiB: fails, renders
  ASSERT_EQ(render(high, "small.png").exit_code, 0);
  while (high - low > 16) {
    const uint64_t mid = (low + high) / 2;
    (render(mid, "small.png").exit_code == 0 ? high : low) = mid;
  }
  const RunResult run = render(high + 48, "big.png");
  EXPECT_EQ(run.exit_code, kFile) << "under " << high + 48 << " MiB: " << run.output;
  EXPECT_EQ(run.output.rfind("tidewarp: error: memory ran out while ", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("within the memory limit of 8.0 GiB (--max-memory) under an "
                            "address-space limit of "),
            std::string::npos)
      << run.output;
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  EXPECT_EQ(Files(), (std::vector<std::string>{"big.png", "small.png"}));
}

}  // namespace
}  // namespace tool_test
