// Many threads render at once through one loaded module, each thread with its own host,
// and every result must equal the same render done alone. The module claims threaded
// rendering, so a data race or shared state in it shows up here as a wrong pixel, and
// under ThreadSanitizer as a report.
//
// Environment knobs, so that the run fits a sanitizer's pace:
//   TIDEWARP_RENDER_THREADS   threads rendering at once (default 4 x the cores, at least 8)
//   TIDEWARP_ITERATE_THREADS  worker threads of each host's iterate (default 2)
//   TIDEWARP_RENDER_SECONDS   stop starting renders after this long (default 20)
//   TIDEWARP_RENDERS_PER_THREAD  at most this many renders per thread (default 100)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headless_host.h"
#include "module_fixture.h"

namespace {

using module_test::Values;

using headless::Depth;
using headless::Image;

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::max(0, std::atoi(text));
}

enum class Route { kClassic, kSmart };

// One frame: what is rendered and how. Its input is shared, read-only, by every thread
// that renders it.
struct Frame {
  Route route;
  Depth depth;
  int32_t width, height;  // the input image, at the render resolution
  headless::ParamValues params;
  int32_t current_time;
  PF_RationalScale downsample;  // smart route: the layer is the input scaled back up
  PF_LRect request;             // smart route: all 0 for the whole layer
  int32_t out_padding;
  bool out_bottom_up;
  std::unique_ptr<Image> input;
  std::unique_ptr<Image> expected;  // rendered alone
  PF_Err expected_code = PF_Err_NONE;

  int32_t OutWidth() const { return IsWhole() ? width : request.right - request.left; }
  int32_t OutHeight() const { return IsWhole() ? height : request.bottom - request.top; }
  bool IsWhole() const {
    return route == Route::kClassic ||
           (request.left == 0 && request.top == 0 && request.right == 0 && request.bottom == 0);
  }
};

// A spread of frames: both routes, the three depths, whole and fractional shifts in all
// four edge modes, moving and still, full and reduced resolution, whole and partial
// requests, and sizes that give iterate one band or several.
std::vector<Frame> MakeFrames() {
  const headless::ParamValues shifts[] = {
      Values(0, 90, 0, 2),       Values(17, 90, 0, 1),    Values(2.5, 30, 0, 2),
      Values(-40.75, 200, 0, 3), Values(1000, 135, 0, 4), Values(3, 45, 12.5, 3),
      Values(9.5, 300, -7, 0),   Values(64, 0, 0, 2),
  };
  const struct { int32_t w, h; } sizes[] = {{13, 7}, {96, 80}, {181, 97}, {64, 301}};
  std::vector<Frame> frames;
  int n = 0;
  for (Route route : {Route::kClassic, Route::kSmart}) {
    for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
      for (int k = 0; k < 4; ++k, ++n) {
        Frame f{};
        f.route = route;
        f.depth = depth;
        f.width = sizes[(n + k) % 4].w;
        f.height = sizes[(n + k) % 4].h;
        f.params = shifts[(n * 3 + k) % 8];
        f.current_time = (n % 5) * 7 - 3;
        f.downsample = (route == Route::kSmart && n % 3 == 1) ? PF_RationalScale{1, 2}
                                                              : PF_RationalScale{1, 1};
        f.request = PF_LRect{0, 0, 0, 0};
        if (route == Route::kSmart && k % 2 == 1) {
          f.request = PF_LRect{f.width / 5, f.height / 4, f.width - f.width / 7, f.height - 1};
        }
        f.out_padding = (n % 3) * BytesPerPixel(depth);
        f.out_bottom_up = n % 4 == 2;
        f.input = std::make_unique<Image>(depth, f.width, f.height, (n % 2) * 16, n % 5 == 3);
        module_test::FillPattern(*f.input, 100 + n);
        frames.push_back(std::move(f));
      }
    }
  }
  return frames;
}

headless::RenderJob JobOf(const Frame& f, Image& out) {
  headless::RenderJob job;
  job.input = f.input.get();
  job.output = &out;
  job.params = f.params;
  job.current_time = f.current_time;
  job.time_scale = 24;
  job.downsample_x = f.downsample;
  job.downsample_y = f.downsample;
  // At reduced resolution the layer at full size is the input scaled back up.
  job.layer_width = static_cast<int32_t>(f.width * int64_t{f.downsample.den} / f.downsample.num);
  job.layer_height = static_cast<int32_t>(f.height * int64_t{f.downsample.den} / f.downsample.num);
  job.request = f.request;
  return job;
}

// Renders `f` into `out` and returns the code of the render.
PF_Err RenderFrame(headless::Host& host, const Frame& f, Image& out) {
  const headless::RenderJob job = JobOf(f, out);
  if (f.route == Route::kClassic) return host.RenderClassic(job);
  const headless::SmartResult r = host.RenderSmart(job);
  return r.render_sent ? r.render : r.pre_render;
}

std::unique_ptr<Image> FreshOutput(const Frame& f) {
  auto out =
      std::make_unique<Image>(f.depth, f.OutWidth(), f.OutHeight(), f.out_padding, f.out_bottom_up);
  out->Fill(0xC3);
  return out;
}

// Lets every thread start rendering at the same moment.
class StartLine {
 public:
  explicit StartLine(int count) : waiting_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (--waiting_ == 0) {
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [this] { return waiting_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int waiting_;
};

struct ThreadReport {
  int renders = 0;
  std::vector<std::string> failures;
  std::string ledger;  // empty when balanced
};

TEST(ConcurrentRenders, EachEqualsTheSameRenderDoneAlone) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int threads = EnvInt("TIDEWARP_RENDER_THREADS", std::max(8, static_cast<int>(4 * cores)));
  const int iterate_threads = EnvInt("TIDEWARP_ITERATE_THREADS", 2);
  const int seconds = EnvInt("TIDEWARP_RENDER_SECONDS", 20);
  const int per_thread = EnvInt("TIDEWARP_RENDERS_PER_THREAD", 100);
  ASSERT_GT(threads, 0);

  std::vector<Frame> frames = MakeFrames();
  {
    // The reference: each frame rendered alone, on one thread, by a host of its own.
    headless::Host alone(module_test::PluginPath());
    alone.Start();
    alone.SetThreads(1);
    for (Frame& f : frames) {
      f.expected = FreshOutput(f);
      f.expected_code = RenderFrame(alone, f, *f.expected);
      ASSERT_EQ(f.expected_code, PF_Err_NONE);
    }
    ASSERT_TRUE(alone.ledger().Balanced()) << alone.ledger().Describe();
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<ThreadReport> reports(threads);
  StartLine start(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ThreadReport& report = reports[t];
      // Every host opens the same module file, so all of them drive one loaded module.
      headless::Host host(module_test::PluginPath());
      host.Start();
      host.SetThreads(iterate_threads);
      host.ClearRecords();
      start.ArriveAndWait();
      // Each thread walks the frames from its own starting point and stride, so that at
      // any moment the threads render different frames, routes and depths.
      const size_t stride = 1 + 2 * (t % 5);
      size_t i = static_cast<size_t>(t) * 7;
      for (int r = 0; r < per_thread && std::chrono::steady_clock::now() < deadline; ++r) {
        const Frame& f = frames[i % frames.size()];
        i += stride;
        std::unique_ptr<Image> out = FreshOutput(f);
        const PF_Err code = RenderFrame(host, f, *out);
        ++report.renders;
        if (code != f.expected_code || !out->SamePixels(*f.expected)) {
          report.failures.push_back("frame " + std::to_string(i % frames.size()) + " code " +
                                    std::to_string(code));
        }
      }
      if (!host.ledger().Balanced()) report.ledger = host.ledger().Describe();
    });
  }
  for (std::thread& w : workers) w.join();

  int compared = 0;
  for (int t = 0; t < threads; ++t) {
    const ThreadReport& report = reports[t];
    compared += report.renders;
    EXPECT_TRUE(report.failures.empty()) << "thread " << t << ": " << report.failures.size()
                                         << " renders differ, first " << report.failures.front();
    EXPECT_TRUE(report.ledger.empty()) << "thread " << t << ": " << report.ledger;
    EXPECT_GT(report.renders, 0) << "thread " << t;
  }
  std::printf(
      "concurrent renders: %d compared, %d threads at once, %d iterate threads each, "
      "%zu frames\n",
      compared, threads, iterate_threads, frames.size());
}

// One iteration split over many threads the way a host's iterate splits it, with threads
// made here, so that ThreadSanitizer sees every hand-over (the hosts' own worker pools
// are invisible to it). All threads read one OffsetInfo and one source image at once,
// and pixels next to each other go to different threads: FillFunc may only read the
// record and the source and write its own pixel.
TEST(ConcurrentRenders, OneIterationOnManyThreadsReadsOnlyAndWritesItsOwnPixels) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const int threads = EnvInt("TIDEWARP_RENDER_THREADS", std::max(8, static_cast<int>(4 * cores)));
  const headless::ParamValues cases[] = {Values(2.5, 30, 0, 2), Values(-41, 90, 0, 3),
                                         Values(7.25, 250, 3, 4), Values(12, 180, 0, 1)};
  int compared = 0;
  for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
    for (const headless::ParamValues& params : cases) {
      SCOPED_TRACE(module_test::DepthName(depth));
      Image input(depth, 61, 43);
      module_test::FillPattern(input, 5);
      headless::RenderJob job;
      job.input = &input;
      job.params = params;
      job.current_time = 30;
      Image alone(depth, 61, 43), together(depth, 61, 43);
      module_test::ReferenceRender(job, 61, 43, 3, -2, alone);

      PF_InData in_data{};
      in_data.time_scale = 24;
      in_data.current_time = job.current_time;
      in_data.downsample_x = in_data.downsample_y = PF_RationalScale{1, 1};
      module_test::ParamRecords records(params);
      OffsetInfo info{};
      BuildOffsetInfo(&in_data, records.ptrs, input.world(), PF_LRect{0, 0, 61, 43}, 61, 43, info);
      info.out_left = 3;
      info.out_top = -2;

      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
          for (int32_t y = 0; y < together.height(); ++y) {
            for (int32_t x = (t + y) % threads; x < together.width(); x += threads) {
              void* p = together.PixelAt(x, y);
              switch (depth) {
                case Depth::k8:
                  FillFunc<PF_Pixel>(&info, x, y, nullptr, static_cast<PF_Pixel*>(p));
                  break;
                case Depth::k16:
                  FillFunc<PF_Pixel16>(&info, x, y, nullptr, static_cast<PF_Pixel16*>(p));
                  break;
                case Depth::kFloat:
                  FillFunc<PF_PixelFloat>(&info, x, y, nullptr, static_cast<PF_PixelFloat*>(p));
                  break;
              }
            }
          }
        });
      }
      for (std::thread& w : workers) w.join();
      EXPECT_TRUE(together.SamePixels(alone));
      ++compared;
    }
  }
  std::printf("one iteration on %d threads: %d renders compared\n", threads, compared);
}

}  // namespace
