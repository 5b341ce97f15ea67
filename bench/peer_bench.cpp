// The peers, on the same frame: OpenImageIO's circular_shift for a whole-pixel Repeat
// shift, and its warp by a translation with the triangle filter and the matching wrap mode
// for a sub-pixel shift.
#include <Imath/ImathMatrix.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <benchmark/benchmark.h>

#include <cstring>

#include "benches.h"
#include "cases.h"
#include "fill.h"

namespace bench {
namespace {

using OIIO::ImageBuf;

OIIO::TypeDesc TypeOf(headless::Depth depth) {
  switch (depth) {
    case headless::Depth::k8:
      return OIIO::TypeDesc::UINT8;
    case headless::Depth::k16:
      return OIIO::TypeDesc::UINT16;
    case headless::Depth::kFloat:
    default:
      return OIIO::TypeDesc::FLOAT;
  }
}

ImageBuf::WrapMode WrapOf(int32_t tiling) {
  switch (tiling) {
    case 2:
      return ImageBuf::WrapPeriodic;
    case 3:
      return ImageBuf::WrapMirror;
    case 4:
      return ImageBuf::WrapClamp;
    default:
      return ImageBuf::WrapBlack;
  }
}

OIIO::ImageSpec SpecOf(headless::Depth depth) {
  return OIIO::ImageSpec(kWidth, kHeight, 4, TypeOf(depth));
}

// The source frame as OpenImageIO sees it: the same pixels, wrapped without a copy (the
// frame's rows are tightly packed). The channel order does not matter to either call.
ImageBuf SourceBuf(headless::Depth depth) {
  return ImageBuf(SpecOf(depth), const_cast<void*>(SourceFrame(depth).world()->data));
}

// The effect's own output for a whole-pixel shift, through FillFunc directly.
template <typename Pixel>
void Reference(const OffsetInfo& info, headless::Image& out) {
  OffsetInfo copy = info;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      FillFunc<Pixel>(&copy, x, y, nullptr, &out.At<Pixel>(x, y));
    }
  }
}

bool SameAsEffect(const ImageBuf& result, Shift shift, int32_t tiling, headless::Depth depth) {
  const headless::Image& src = SourceFrame(depth);
  const OffsetInfo info = OffsetOf(shift, tiling, src.world());
  headless::Image ours(depth, kWidth, kHeight);
  switch (depth) {
    case headless::Depth::k8:
      Reference<PF_Pixel>(info, ours);
      break;
    case headless::Depth::k16:
      Reference<PF_Pixel16>(info, ours);
      break;
    case headless::Depth::kFloat:
      Reference<PF_PixelFloat>(info, ours);
      break;
  }
  return std::memcmp(result.localpixels(), ours.world()->data,
                     static_cast<size_t>(FrameBytes(depth))) == 0;
}

void CircularShift(benchmark::State& state, Shift shift, headless::Depth depth, int threads) {
  const OffsetInfo info = OffsetOf(shift, 2, SourceFrame(depth).world());
  const ImageBuf src = SourceBuf(depth);
  ImageBuf dst(SpecOf(depth));
  for (auto _ : state) {
    if (!OIIO::ImageBufAlgo::circular_shift(dst, src, -info.shift_x, -info.shift_y, 0, {}, threads))
      state.SkipWithError("circular_shift failed");
  }
  // The peer does the same work: its output is the effect's, byte for byte.
  if (!SameAsEffect(dst, shift, 2, depth))
    state.SkipWithError("circular_shift's output differs from the effect's");
}

void Warp(benchmark::State& state, Shift shift, int32_t tiling, headless::Depth depth,
          int threads) {
  const OffsetInfo info = OffsetOf(shift, tiling, SourceFrame(depth).world());
  const ImageBuf src = SourceBuf(depth);
  ImageBuf dst(SpecOf(depth));
  // The effect samples the layer at x + shift + frac, so the image moves by -(shift + frac).
  const float tx = static_cast<float>(-(info.shift_x + info.frac_x));
  const float ty = static_cast<float>(-(info.shift_y + info.frac_y));
  const Imath::M33f translate(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, tx, ty, 1.0f);
  for (auto _ : state) {
    if (!OIIO::ImageBufAlgo::warp(dst, src, translate, "triangle", 0.0f, false, WrapOf(tiling),
                                  dst.roi(), threads))
      state.SkipWithError("warp failed");
  }
}

std::string PeerCase(Shift shift) {
  return shift.path == Path::kCopy ? "peer:oiio_circular_shift" : "peer:oiio_warp";
}

}  // namespace

std::string PeerLabel(Shift shift) {
  return shift.path == Path::kCopy ? "oiio_circular_shift" : "oiio_warp";
}

std::string PeerName(Shift shift, int32_t tiling, headless::Depth depth, int threads) {
  if (shift.placement != Placement::kWrapped) return "";
  if (shift.path == Path::kCopy && tiling != 2) return "";
  if (shift.path == Path::kHorizontal) return "";
  Entry entry;
  entry.kase = PeerCase(shift);
  entry.depth = DepthName(depth);
  entry.mode = ModeName(tiling);
  entry.threads = threads;
  return NameOf(entry);
}

void RegisterPeerBenchmarks() {
  for (headless::Depth depth : kDepths) {
    for (int threads : {1, AllThreads()}) {
      const Shift whole{Path::kCopy, Placement::kWrapped};
      Entry entry;
      entry.kase = PeerCase(whole);
      entry.depth = DepthName(depth);
      entry.mode = ModeName(2);
      entry.threads = threads;
      entry.role = Role::kPeer;
      Add(entry, [=](benchmark::State& state) {
        CircularShift(state, whole, depth, threads);
      })->MinTime(kShortRun);

      const Shift diagonal{Path::kDiagonal, Placement::kWrapped};
      for (int32_t tiling : kModes) {
        entry.kase = PeerCase(diagonal);
        entry.mode = ModeName(tiling);
        auto* b = Add(
            entry, [=](benchmark::State& state) { Warp(state, diagonal, tiling, depth, threads); });
        // A single-threaded warp of the frame takes seconds: one frame a repetition, two
        // repetitions.
        if (threads == 1) {
          b->Iterations(1)->Repetitions(2);
        } else {
          b->MinTime(kShortRun);
        }
      }
    }
  }
}

}  // namespace bench
