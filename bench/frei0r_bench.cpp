// tidewarp_frei0r_bench [benchmark flags]: the frei0r module's render of one 1920 x 1080
// frame against its parts: the two pixel-order passes (frei0r's R, G, B, A to the engine's
// A, R, G, B and back), FillFunc over the frame on frames already in the engine's order,
// and whole updates on one thread and on all. The counter per_px is the time a pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ae_effect.h"
#include "fill.h"
#include "frei0r_mapping_pixels.h"
#include "frei0r_mapping_values.h"
#include "instance.h"
#include "offset_info.h"
#include "param_index.h"

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr int64_t kPixels = int64_t{kW} * kH;

// Whole shift (the copy path) and a diagonal part-pixel shift (the four-tap blend).
struct Shift {
  const char* name;
  double distance, direction;
};
constexpr Shift kCopy{"copy", 7, 90};
constexpr Shift kDiagonal{"diagonal", 3.3, 135};

std::vector<uint32_t> Frame() {
  std::vector<uint32_t> f(kPixels);
  uint32_t s = 12345;
  for (uint32_t& p : f) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    p = s;
  }
  return f;
}

// Seconds per pixel, which the table shows in nanoseconds ("1.5n").
void PerPixel(benchmark::State& state) {
  state.counters["per_px"] = benchmark::Counter(
      static_cast<double>(kPixels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RgbaToArgb(benchmark::State& state) {
  const std::vector<uint32_t> in = Frame();
  std::vector<uint32_t> out(kPixels);
  for (auto _ : state) {
    pixel_order::RgbaToArgb(in.data(), out.data(), kPixels);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}

void ArgbToRgbaInPlace(benchmark::State& state) {
  std::vector<uint32_t> frame = Frame();
  for (auto _ : state) {
    pixel_order::ArgbToRgbaInPlace(frame.data(), kPixels);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}

// FillFunc over every pixel of frames already in the engine's order, on one thread: what
// an update does without the two pixel-order passes.
void FillLoop(benchmark::State& state, Shift shift) {
  std::vector<uint32_t> source = Frame();
  std::vector<uint32_t> out(kPixels);
  PF_InData in_data;
  std::memset(&in_data, 0, sizeof(in_data));
  in_data.time_scale = 24;
  in_data.downsample_x = in_data.downsample_y = PF_RationalScale{1, 1};
  PF_ParamDef defs[PARAM_COUNT];
  std::memset(defs, 0, sizeof(defs));
  defs[PARAM_DISTANCE].u.fs_d.value = shift.distance;
  defs[PARAM_DIRECTION].u.ad.value = static_cast<PF_Fixed>(shift.direction * 65536);
  defs[PARAM_TILING].u.pd.value = Repeat;
  PF_ParamDef* params[PARAM_COUNT] = {nullptr, &defs[1], &defs[2], &defs[3], &defs[4]};
  PF_LayerDef src;
  std::memset(&src, 0, sizeof(src));
  src.data = source.data();
  src.rowbytes = kW * 4;
  src.width = kW;
  src.height = kH;
  OffsetInfo info;
  std::memset(&info, 0, sizeof(info));
  BuildOffsetInfo(&in_data, params, &src, PF_LRect{0, 0, kW, kH}, kW, kH, info);
  for (auto _ : state) {
    for (int32_t y = 0; y < kH; ++y) {
      auto* row = reinterpret_cast<PF_Pixel*>(out.data() + int64_t{y} * kW);
      for (int32_t x = 0; x < kW; ++x) FillFunc<PF_Pixel>(&info, x, y, row + x, row + x);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}

// A whole f0r_update: both pixel-order passes and the FillFunc loop, on `threads`.
void Update(benchmark::State& state, Shift shift) {
  const int threads = static_cast<int>(state.range(0));
  std::unique_ptr<frei0r_module::Instance> s = frei0r_module::MakeInstance(kW, kH);
  // The values in the effect's units, as the mapping leaves them.
  s->values.distance = shift.distance;
  s->values.direction = shift.direction;
  s->values.threads = threads;
  const std::vector<uint32_t> in = Frame();
  std::vector<uint32_t> out(kPixels);
  for (auto _ : state) {
    frei0r_module::Update(*s, 0.0, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerPixel(state);
}

int HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace

int main(int argc, char** argv) {
  const int all = HardwareThreads();
  benchmark::RegisterBenchmark("pixel_order:rgba_to_argb", RgbaToArgb)->UseRealTime();
  benchmark::RegisterBenchmark("pixel_order:argb_to_rgba_in_place", ArgbToRgbaInPlace)
      ->UseRealTime();
  for (const Shift& shift : {kCopy, kDiagonal}) {
    benchmark::RegisterBenchmark((std::string("fill_loop:") + shift.name).c_str(), FillLoop, shift)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("update:") + shift.name).c_str(), Update, shift)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(4)
        ->Arg(all)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
