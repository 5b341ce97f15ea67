// FillFunc alone: called once per output pixel in a plain loop over the frame, through a
// function pointer the way a host calls it, so that nothing of the kernel is hoisted out
// of the loop.
#include <benchmark/benchmark.h>

#include "benches.h"
#include "cases.h"
#include "fill.h"

namespace bench {
namespace {

template <typename Pixel>
void FillLoop(benchmark::State& state, Shift shift, int32_t tiling, headless::Depth depth) {
  const headless::Image& src = SourceFrame(depth);
  headless::Image out(depth, kWidth, kHeight);
  OffsetInfo info = OffsetOf(shift, tiling, src.world());
  PF_Err (*fill)(void*, int32_t, int32_t, Pixel*, Pixel*) = FillFunc<Pixel>;
  benchmark::DoNotOptimize(fill);
  PF_LayerDef* world = out.world();
  for (auto _ : state) {
    for (int32_t y = 0; y < kHeight; ++y) {
      Pixel* row = reinterpret_cast<Pixel*>(static_cast<char*>(world->data) +
                                            static_cast<int64_t>(y) * world->rowbytes);
      for (int32_t x = 0; x < kWidth; ++x) fill(&info, x, y, row + x, row + x);
    }
    benchmark::ClobberMemory();
  }
}

void AddFill(Shift shift, int32_t tiling, headless::Depth depth) {
  Entry entry;
  entry.kase = std::string("fill:") + PathName(shift.path) + ":" + PlacementName(shift.placement);
  entry.depth = DepthName(depth);
  entry.mode = ModeName(tiling);
  entry.threads = 1;
  entry.role = Role::kOurs;
  Add(entry,
      [=](benchmark::State& state) {
        switch (depth) {
          case headless::Depth::k8:
            return FillLoop<PF_Pixel>(state, shift, tiling, depth);
          case headless::Depth::k16:
            return FillLoop<PF_Pixel16>(state, shift, tiling, depth);
          case headless::Depth::kFloat:
            return FillLoop<PF_PixelFloat>(state, shift, tiling, depth);
        }
      })
      ->MinTime(kShortRun)
      ->Repetitions(3);
}

}  // namespace

void RegisterFillBenchmarks() {
  for (Path path : {Path::kCopy, Path::kHorizontal, Path::kDiagonal}) {
    for (headless::Depth depth : kDepths) {
      for (Placement placement : {Placement::kInside, Placement::kWrapped}) {
        for (int32_t tiling : kModes) {
          // Inside the layer the edge mode only matters at the last row and column; Slide
          // maps without dividing, as Off does, and is measured by the whole frames.
          if (tiling == 4) continue;
          if (placement == Placement::kInside && tiling != 1 && tiling != 2) continue;
          AddFill(Shift{path, placement}, tiling, depth);
        }
      }
    }
  }
}

}  // namespace bench
