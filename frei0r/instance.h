// One frei0r instance: the frame size it was made for, its parameter values and what it
// renders with. Everything a render needs is here or on its stack; instances share
// nothing, so hosts may run any number of them at once on their own threads.
#pragma once

#include <tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "frei0r_mapping_values.h"

namespace frei0r_module {

// The largest frame the engine renders: a row's bytes fit the engine's int32 stride, and
// a side stays below 2^30, the bound of its edge mapping.
constexpr uint32_t kMaxWidth = 0x1fffffff;   // 4 bytes a pixel: 2^31 - 4 bytes a row
constexpr uint32_t kMaxHeight = 0x3fffffff;  // 2^30 - 1

struct Instance {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t frame_bytes = 0;   // width x height x 4
  bool frame_fits = false;  // whether that product fits size_t at all
  bool renderable = false;  // otherwise every frame passes through unchanged
  frei0r_params::Values values = frei0r_params::Defaults();
  std::vector<uint32_t> source;            // the input frame, as the engine's A, R, G, B
  std::unique_ptr<tbb::task_arena> arena;  // for a Threads value other than 0 and 1
  int arena_threads = 0;
};

// An instance for frames of width x height. Sizes the engine cannot render, and a scratch
// frame that cannot be allocated, give an instance that passes frames through. Null only
// when the instance itself cannot be allocated.
std::unique_ptr<Instance> MakeInstance(uint32_t width, uint32_t height) noexcept;

// Renders `in` (R, G, B, A bytes, width x 4 bytes a row) into `out` at the host's `time`.
// `in` and `out` may be the same frame. Without an input the output is cleared; a frame
// that the instance cannot render is copied unchanged. Never throws.
void Update(Instance& instance, double time, const uint32_t* in, uint32_t* out) noexcept;

}  // namespace frei0r_module
