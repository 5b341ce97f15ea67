// tidewarp_ofx_bench [benchmark flags]: the OpenFX plug-in's render action of one 1920 x 1080
// frame through our test host, against the host plug-in's smart render of the same frame
// through the headless host, at each depth, on one thread and on all. The counter per_px
// is the time a pixel. The test host keeps its pool of threads from one multiThread call to
// the next, as the headless host keeps oneTBB's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "headless_host.h"
#include "pictures.h"
#include "test_host.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int64_t kPixels = int64_t{kW} * kH;

struct Shift {
  const char* name;
  double distance, direction;
};
// 7 pixels at 90 degrees is a whole shift to the right; 3.3 at 135 degrees is about 2.33 pixels on
// both axes, which leaves a fraction to blend.
constexpr Shift kShifts[] = {{"copy", 7, 90}, {"diagonal", 3.3, 135}};

unsigned int AllThreads() {
  const unsigned int n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

// The inverted rate is time divided by pixels times iterations: a frame has 2073600 pixels, so
// 2.0736 ms a frame shows as 1 ns.
void PerPixel(benchmark::State& state) {
  state.counters["per_px"] = benchmark::Counter(
      static_cast<double>(kPixels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Loads and describes the plug-in, creates an instance, fills its parameters and clips, then times
// the render action alone. Setup and teardown happen on every call, outside the timed loop.
void OfxRender(benchmark::State& state, const char* depth, Shift shift, unsigned int threads) {
  using namespace ofx_test;
  TestHost host;
  if (!host.Load(BundleFolder()) || host.LoadAction() != kOfxStatOK ||
      host.Describe() != kOfxStatOK ||
      host.DescribeInContext("OfxImageEffectContextFilter") != kOfxStatOK) {
    state.SkipWithError("the plug-in did not load");
    return;
  }
  host.cpus = threads;
  OfxStatus st = kOfxStatFailed;
  Effect* e = host.CreateInstance(depth, &st);
  TestHost::SetValue(e, "Distance", shift.distance);
  TestHost::SetValue(e, "Direction", shift.direction);
  // OpenFX counts choices from 0 and the host plug-in's parameter counts from 1, so this is the
  // same mode as tiling 2 in HostPluginRender.
  TestHost::SetValue(e, "Tiling", 1);
  e->Source()->picture = RandomPicture(OfxRectI{0, 0, kW, kH}, depth, 1, false);
  e->Source()->rod = OfxRectD{0, 0, kW, kH};
  e->Output()->rod = e->Source()->rod;
  e->Output()->picture = Picture::Make(OfxRectI{0, 0, kW, kH}, depth);
  PropertySet in;
  in.Double("OfxPropTime", {0.0});
  in.String("OfxImageEffectPropFieldToRender", {"OfxFieldNone"});
  // The window is x1, y1, x2, y2 with exclusive upper bounds, so it covers the full frame.
  in.Int("OfxImageEffectPropRenderWindow", {0, 0, kW, kH}, 4);
  in.Double("OfxImageEffectPropRenderScale", {1, 1}, 2);
  for (auto _ : state) {
    if (host.Call("OfxImageEffectActionRender", e->Handle(), &in, nullptr) != kOfxStatOK) {
      state.SkipWithError("the render failed");
      // Leaves the loop but not the function, so the instance is still destroyed and the plug-in
      // unloaded below.
      break;
    }
  }
  PerPixel(state);
  host.DestroyInstance(e);
  host.Unload();
}

// Loads and starts the module on first use. The host is shared by the HostPluginRender cases and
// not deleted, so its destructor does not run at exit.
headless::Host& ModuleHost() {
  static headless::Host* const host = [] {
    auto* h = new headless::Host(TIDEWARP_PLUGIN_PATH);
    h->Start();
    return h;
  }();
  return *host;
}

void HostPluginRender(benchmark::State& state, headless::Depth depth, Shift shift, int threads) {
  headless::Host& host = ModuleHost();
  // The host is shared, so the thread count of the previous case would otherwise carry over.
  host.SetThreads(threads);
  headless::Image src(depth, kW, kH);
  // The xorshift below needs a nonzero start, as 0 would stay 0. The fixed seed repeats the same
  // picture on every call.
  uint32_t s = 12345;
  for (int y = 0; y < kH; ++y) {
    auto* row = static_cast<unsigned char*>(src.PixelAt(0, y));
    for (int i = 0; i < kW * headless::BytesPerPixel(depth); ++i) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      row[i] = static_cast<unsigned char>(s);
    }
    // Random bits read as floats could be NaN or huge, so bytes are scaled to 0 to 1 instead. This
    // works in place: float i reads byte 4 * i before overwriting it, and later floats read
    // further on.
    if (depth == headless::Depth::kFloat) {
      auto* f = reinterpret_cast<float*>(row);
      for (int i = 0; i < kW * 4; ++i) f[i] = static_cast<float>(row[i * 4]) / 255.0f;
    } else if (depth == headless::Depth::k16) {
      auto* c = reinterpret_cast<uint16_t*>(row);
      // Folds the value into 0 to 32768, the full scale at this depth: 40000 becomes 7231.
      for (int i = 0; i < kW * 4; ++i) c[i] = static_cast<uint16_t>(c[i] % 32769);
    }
  }
  headless::Image out(depth, kW, kH);
  headless::RenderJob job;
  job.input = &src;
  job.output = &out;
  job.params.distance = shift.distance;
  job.params.direction = static_cast<PF_Fixed>(shift.direction * 65536.0);
  job.params.tiling = 2;
  for (auto _ : state) {
    const headless::SmartResult r = host.RenderSmart(job);
    if (r.pre_render != PF_Err_NONE || r.render != PF_Err_NONE) {
      state.SkipWithError("the smart render failed");
      break;
    }
    host.ClearRecords();
  }
  PerPixel(state);
}

void Register() {
  const struct {
    const char* ofx;
    headless::Depth host;
    const char* name;
  } depths[] = {{"OfxBitDepthByte", headless::Depth::k8, "8"},
                {"OfxBitDepthShort", headless::Depth::k16, "16"},
                {"OfxBitDepthFloat", headless::Depth::kFloat, "float"}};
  for (const Shift shift : kShifts) {
    for (const auto& d : depths) {
      for (unsigned int threads : {1u, AllThreads()}) {
        // Both plug-ins get the same suffix, giving pairs such as ofx/copy/8/threads:1 and
        // host_plugin/copy/8/threads:1.
        const std::string suffix =
            std::string(shift.name) + "/" + d.name + "/threads:" + std::to_string(threads);
        // The lambda copies d, an element of a local array, because it runs after Register has
        // returned. Real time is measured since the main thread's CPU time would miss work done on
        // pool threads.
        benchmark::RegisterBenchmark(
            ("ofx/" + suffix).c_str(),
            [=](benchmark::State& state) { OfxRender(state, d.ofx, shift, threads); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("host_plugin/" + suffix).c_str(),
                                     [=](benchmark::State& state) {
                                       HostPluginRender(state, d.host, shift,
                                                        static_cast<int>(threads));
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
