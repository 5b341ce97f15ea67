// The limits every other measurement is set against: memcpy of the frame, and a trivial
// callback that only copies the source pixel at (x, y), run through the headless host's
// iterate exactly as the module's FillFunc is.
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <stdexcept>

#include "ae_suites.h"
#include "benches.h"
#include "cases.h"

namespace bench {
namespace {

// Times copying one frame, in a single call on one thread or in row bands on several. Both images
// are made before the timed loop, so allocation does not count.
void Memcpy(benchmark::State& state, headless::Depth depth, int threads) {
  const headless::Image& src = SourceFrame(depth);
  headless::Image out(depth, kWidth, kHeight);
  const PF_LayerDef* from = src.world();
  PF_LayerDef* to = out.world();
  const size_t bytes = static_cast<size_t>(FrameBytes(depth));
  // A single memcpy of the whole frame, and row offsets shared by source and target, need equal
  // strides and rows without padding.
  if (from->rowbytes != to->rowbytes ||
      static_cast<size_t>(from->rowbytes) * static_cast<size_t>(kHeight) != bytes)
    throw std::logic_error("bench: frames are not tightly packed");
  // One thread bypasses oneTBB, so scheduling cost stays out of this figure.
  if (threads == 1) {
    for (auto _ : state) {
      std::memcpy(to->data, from->data, bytes);
      benchmark::ClobberMemory();
    }
    return;
  }
  // Bands of rows over the threads, as the headless host's iterate splits the frame.
  tbb::task_arena arena(threads);
  const size_t row = static_cast<size_t>(from->rowbytes);
  for (auto _ : state) {
    // Running inside the arena holds parallel_for to the arena's thread count; called outside, it
    // would use the default arena.
    arena.execute([&] {
      tbb::parallel_for(tbb::blocked_range<int32_t>(0, kHeight),
                        [&](const tbb::blocked_range<int32_t>& rows) {
                          // A band is copied in one call from its first row: at 4 bytes a pixel a
                          // row is 15360 bytes, so a band starting at row 540 begins at byte
                          // 8294400. Bands do not overlap, so they need no lock.
                          const size_t first = static_cast<size_t>(rows.begin()) * row;
                          std::memcpy(static_cast<char*>(to->data) + first,
                                      static_cast<const char*>(from->data) + first,
                                      static_cast<size_t>(rows.size()) * row);
                        });
    });
    benchmark::ClobberMemory();
  }
}

// The least any per-pixel callback can do: fetch the source pixel at (x, y) and store it.
template <typename Pixel>
PF_Err CopyAt(void* refcon, int32_t x, int32_t y, Pixel* /*in*/, Pixel* out) {
  // The source comes through refcon and the input pointer is ignored, because Floor gives iterate
  // the output world as its source as well.
  const PF_LayerDef* src = static_cast<const PF_LayerDef*>(refcon);
  *out = *reinterpret_cast<const Pixel*>(static_cast<const char*>(src->data) +
                                         static_cast<int64_t>(y) * src->rowbytes +
                                         static_cast<int64_t>(x) * int64_t{sizeof(Pixel)});
  return PF_Err_NONE;
}

// Looks up a host suite and casts it to Suite. The cast is unchecked, so the template argument has
// to match the name and version; RunFloor keeps these together for each depth.
template <typename Suite>
const Suite* Acquire(SPBasicSuite* basic, const char* name, int32_t version) {
  const void* suite = nullptr;
  if (basic->AcquireSuite(name, version, &suite) != 0 || suite == nullptr)
    throw std::runtime_error(std::string("bench: no ") + name);
  return static_cast<const Suite*>(suite);
}

// Times the host's iterate with CopyAt as the callback, so the figure holds the cost of per-pixel
// calls and threading without any kernel work.
template <typename Suite, typename Pixel>
void Floor(benchmark::State& state, headless::Depth depth, int threads, const char* name,
           int32_t version) {
  const headless::Image& src = SourceFrame(depth);
  headless::Image out(depth, kWidth, kHeight);
  headless::Host host;  // no module: its suites answer the bench directly
  host.SetThreads(threads);
  headless::HostScope scope(host);
  PF_InData in_data = host.MakeInData();
  const Suite* suite = Acquire<Suite>(in_data.pica_basicP, name, version);
  void* refcon = const_cast<PF_LayerDef*>(src.world());
  PF_LayerDef* world = out.world();
  for (auto _ : state) {
    const PF_Err err =
        suite->iterate(&in_data, 0, kHeight, world, nullptr, refcon, CopyAt<Pixel>, world);
    if (err != PF_Err_NONE) state.SkipWithError("iterate failed");
    host.ClearRecords();
  }
  in_data.pica_basicP->ReleaseSuite(name, version);
  // Compared after the timed loop, so the check costs nothing in the figure. Without it, an
  // iterate that skipped pixels would pass for a faster limit.
  if (!out.SamePixels(src)) state.SkipWithError("the trivial callback did not copy the frame");
}

void RunFloor(benchmark::State& state, headless::Depth depth, int threads) {
  switch (depth) {
    case headless::Depth::k8:
      return Floor<PF_Iterate8Suite2, PF_Pixel>(state, depth, threads, kPFIterate8Suite,
                                                kPFIterate8SuiteVersion2);
    case headless::Depth::k16:
      return Floor<PF_iterate16Suite2, PF_Pixel16>(state, depth, threads, kPFIterate16Suite,
                                                   kPFIterate16SuiteVersion2);
    case headless::Depth::kFloat:
      return Floor<PF_iterateFloatSuite1, PF_PixelFloat>(
          state, depth, threads, kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1);
  }
}

}  // namespace

void RegisterLimitBenchmarks() {
  for (headless::Depth depth : kDepths) {
    for (int threads : {1, AllThreads()}) {
      Entry entry;
      entry.depth = DepthName(depth);
      entry.threads = threads;
      entry.kase = "memcpy";
      entry.role = Role::kMemcpy;
      // Captures by value, since the bench runs after this function has returned and its loop
      // variables are gone.
      Add(entry, [=](benchmark::State& state) {
        Memcpy(state, depth, threads);
      })->MinTime(kShortRun);
      // The same entry is added again under a new name and role; depth and threads carry over.
      entry.kase = "floor:trivial_callback";
      entry.role = Role::kFloor;
      Add(entry, [=](benchmark::State& state) {
        RunFloor(state, depth, threads);
      })->MinTime(kShortRun);
    }
  }
}

}  // namespace bench
