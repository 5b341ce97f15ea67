// Whole frames through the headless host: the built module loaded as the host loads it,
// rendered by the smart route, so that the time includes IteratePixels and the host's
// iterate with its worker threads.
#include <benchmark/benchmark.h>

#include "benches.h"
#include "cases.h"

namespace bench {
namespace {

// One host for every frame, loaded on first use and kept to the end of the run.
headless::Host& ModuleHost() {
  static headless::Host* const host = [] {
    auto* h = new headless::Host(TIDEWARP_PLUGIN_PATH);
    h->Start();
    return h;
  }();
  return *host;
}

void Frame(benchmark::State& state, Shift shift, int32_t tiling, headless::Depth depth,
           int threads) {
  headless::Host& host = ModuleHost();
  host.SetThreads(threads);
  const headless::Image& src = SourceFrame(depth);
  headless::Image out(depth, kWidth, kHeight);
  headless::RenderJob job;
  job.input = &src;
  job.output = &out;
  job.params = ParamsOf(shift, tiling);
  OffsetOf(shift, tiling, src.world());  // throws unless the shift takes the intended path
  for (auto _ : state) {
    const headless::SmartResult result = host.RenderSmart(job);
    if (result.pre_render != PF_Err_NONE || result.render != PF_Err_NONE)
      state.SkipWithError("the smart render failed");
    host.ClearRecords();
  }
}

}  // namespace

std::string FrameCase(Shift shift) {
  return std::string("frame:") + PathName(shift.path) + ":" + PlacementName(shift.placement);
}

void RegisterFrameBenchmarks() {
  const Shift shifts[] = {{Path::kCopy, Placement::kInside},
                          {Path::kCopy, Placement::kWrapped},
                          {Path::kDiagonal, Placement::kWrapped}};
  for (const Shift shift : shifts) {
    for (headless::Depth depth : kDepths) {
      for (int32_t tiling : kModes) {
        if (shift.placement == Placement::kInside && tiling != 2) continue;
        for (int threads : {1, AllThreads()}) {
          Entry entry;
          entry.kase = FrameCase(shift);
          entry.depth = DepthName(depth);
          entry.mode = ModeName(tiling);
          entry.threads = threads;
          entry.role = Role::kOurs;
          entry.peer_name = PeerName(shift, tiling, depth, threads);
          if (!entry.peer_name.empty()) entry.peer = PeerLabel(shift);
          Add(entry, [=](benchmark::State& state) {
            Frame(state, shift, tiling, depth, threads);
          })->MinTime(kShortRun);
        }
      }
    }
  }
}

}  // namespace bench
