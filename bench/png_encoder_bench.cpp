// tidewarp_png_bench: one 1080p RGBA 8-bit frame (gradients and grain, as a photograph gives
// an encoder) to PNG in memory, up-filtered, at the tool's default level: OpenImageIO's
// writer (libpng and zlib level 1) against the tool's encoder (igzip level 1 in bands) on
// one thread and on all.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include <random>
#include <vector>

#include "png_writer.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kChannels = 4;

// Both encoders get this spec, so they compress the same pixels with the same settings. Alpha is
// declared unassociated because a PNG stores colour that is not multiplied by alpha; without it
// the writer would convert the pixels first.
OIIO::ImageSpec Spec() {
  OIIO::ImageSpec spec(kWidth, kHeight, kChannels, OIIO::TypeDesc::UINT8);
  spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  spec.attribute("png:compressionLevel", 1);
  spec.attribute("png:filter", 32);
  return spec;
}

// Built once, on the first call, and shared by both benchmarks. The fixed seed makes the grain
// repeat from run to run.
const std::vector<unsigned char>& Frame() {
  static const std::vector<unsigned char> frame = [] {
    std::vector<unsigned char> pixels(size_t(kWidth) * kHeight * kChannels);
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0, 7);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool check = ((x / 96) + (y / 96)) % 2 == 0;
        for (int c = 0; c < kChannels; ++c) {
          // Alpha is a smooth ramp without grain, from 255 in the top row to 255 - 1079 * 127 /
          // 1080, stored as 128, in the last. Colour ramps can pass 255 towards the bottom right,
          // hence the clamp before the cast.
          const double base = c == 3 ? 255 - y * 127.0 / kHeight
                                     : (x * (c + 1) * 0.04 + y * (3 - c) * 0.07) + (check ? 38 : 0);
          const double v = base + (c == 3 ? 0 : grain(random));
          pixels[(size_t(y) * kWidth + x) * kChannels + c] =
              static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
        }
      }
    }
    return pixels;
  }();
  return frame;
}

void BM_LibraryZlib1(benchmark::State& state) {
  const OIIO::ImageSpec spec = Spec();
  size_t bytes = 0;
  for (auto _ : state) {
    OIIO::Filesystem::IOVecOutput memory;
    auto out = OIIO::ImageOutput::create("png");
    // The proxy has to be set before open, so that the name "f.png" creates nothing on disk.
    out->set_ioproxy(&memory);
    out->open("f.png", spec);
    out->write_image(OIIO::TypeDesc::UINT8, Frame().data());
    out->close();
    bytes = memory.buffer().size();
  }
  state.counters["MB"] = double(bytes) / 1e6;
}

void BM_OwnIgzip1(benchmark::State& state) {
  const OIIO::ImageSpec spec = Spec();
  const int threads = static_cast<int>(state.range(0));
  // An argument of 0 means as many threads as TBB chooses; the arena caps the parallel work
  // started inside execute.
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  size_t bytes = 0;
  for (auto _ : state) {
    arena.execute([&] { bytes = tidewarp::EncodePng(spec, Frame().data()).size(); });
  }
  state.counters["MB"] = double(bytes) / 1e6;
}

// Wall-clock time, since CPU time of the calling thread would miss work done by others.
BENCHMARK(BM_LibraryZlib1)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_OwnIgzip1)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
