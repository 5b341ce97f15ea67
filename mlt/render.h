// The render of one MLT frame onto the engine, its rows shared out over MLT's slice
// threads. Everything it needs is in its arguments and on its stack: MLT renders frames of
// one filter on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mlt_mapping.h"

namespace mlt_render {

// The largest image the engine renders: a row's bytes fit its int32 stride, and a side
// stays below 2^30, the bound of its edge mapping.
inline constexpr int32_t kMaxWidth = 0x1fffffff;   // 4 bytes a pixel: 2^31 - 4 bytes a row
inline constexpr int32_t kMaxHeight = 0x3fffffff;  // 2^30 - 1

// Whether the engine renders an image of width x height, and its bytes (R, G, B, A each).
bool Renderable(int32_t width, int32_t height, size_t& bytes);

// Renders `image` (frame.width x frame.height R, G, B, A bytes, rows top first, no padding)
// into `out`, a separate buffer of the same size; `image` is only read. A part-pixel move
// needs a scratch copy of the image in the engine's channel order, from MLT's pool. False,
// with `out` not written, for a size that is not Renderable or whose bytes exceed MLT's
// int sizes, and when there is no memory for the copy.
bool Render(const mlt_mapping::Values& values, const mlt_mapping::Frame& frame,
            const uint8_t* image, uint8_t* out);

}  // namespace mlt_render
