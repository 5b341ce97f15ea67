// The render onto the engine: one frame of a packed RGB format, in bands of rows on
// oneTBB's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gst_mapping.h"

namespace gst_render {

// A frame as GStreamer maps it: its first row, the bytes from one row to the next (at
// least a row's pixels), and its size.
struct Frame {
  unsigned char* data;
  int64_t stride;
  int32_t width;
  int32_t height;
};

// Whether the engine renders frames of width x height in `layout`: its rows, as the
// engine's pixels, fit its int32 stride, and a side stays below 2^30, the bound of its edge
// mapping.
bool Renderable(const gst_mapping::Layout& layout, int64_t width, int64_t height);
// The largest width and height Renderable accepts (each with a side of 1 for the other).
int64_t MaxWidth(const gst_mapping::Layout& layout);
constexpr int64_t kMaxHeight = (int64_t{1} << 30) - 1;

// The bytes of the scratch copy a frame of width x height needs (Renderable sizes only).
size_t ScratchBytes(const gst_mapping::Layout& layout, int32_t width, int32_t height);

// Renders `in` into `out` (the same size; they may be the same frame) at `time`. `layout`
// is one of gst_mapping::kLayouts. Every output pixel may read any input pixel, so the
// input goes first into `scratch` (resized to ScratchBytes when shorter) as the engine's
// pixels, except for a whole-pixel shift of a format the engine copies as it is, which
// reads `in` where it lies unless it is `out`. Throws what oneTBB or an allocation throws;
// `out` is then partly rendered.
void RenderFrame(const gst_mapping::Layout& layout, const gst_mapping::Values& values,
                 const host_time::FrameTime& time, const Frame& in, const Frame& out,
                 std::vector<unsigned char>& scratch);

}  // namespace gst_render
