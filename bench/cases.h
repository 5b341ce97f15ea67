// What every measurement shares: the one frame, the shifts, the edge modes and the names
// the summary uses for them.
#pragma once

#include <cstdint>
#include <string>

#include "headless_host.h"
#include "offset_info.h"

namespace bench {

constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

constexpr headless::Depth kDepths[] = {headless::Depth::k8, headless::Depth::k16,
                                       headless::Depth::kFloat};
constexpr int32_t kModes[] = {1, 2, 3, 4};  // Off, Repeat, Mirror, Slide

// Which branch of the kernel a shift takes.
enum class Path { kCopy, kHorizontal, kDiagonal };
// Inside: the sampled position stays within the layer but for the last row or column.
// Wrapped: a shift of about a thousand pixels in x and y, so that more than a third of
// the reads fall outside the layer and go through the edge mapping.
enum class Placement { kInside, kWrapped };

struct Shift {
  Path path;
  Placement placement;
};

const char* DepthName(headless::Depth depth);
const char* ModeName(int32_t tiling);
const char* PathName(Path path);
const char* PlacementName(Placement placement);

// The effect parameters that give this shift.
headless::ParamValues ParamsOf(Shift shift, int32_t tiling);

// The offset record the module builds from ParamsOf(shift, tiling) for a frame-sized layer
// whose image is `src`; throws when the shift does not take the intended path.
OffsetInfo OffsetOf(Shift shift, int32_t tiling, const PF_LayerDef* src);

// The source frame of this depth, the same for every measurement: opaque, transparent and
// partly transparent pixels of varied colour. Made on first use.
const headless::Image& SourceFrame(headless::Depth depth);

// The frame's pixels, as a tightly packed copy of SourceFrame (for OpenImageIO).
int64_t FrameBytes(headless::Depth depth);

// The thread count of the "all threads" cases: std::thread::hardware_concurrency() (at
// least 1) unless SetAllThreads chose another before the cases were registered.
int AllThreads();
void SetAllThreads(int threads);

}  // namespace bench
