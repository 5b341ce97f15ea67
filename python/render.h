// The render of one array onto the engine: its rows read where they lie when they hold
// R, G, B, A side by side, else first turned into such rows; the engine's row kernels
// (engine/rows.h) on the calling thread or in bands of rows on oneTBB's threads.
#pragma once

#include <cstdint>

#include "offset_info.h"

namespace python_render {

enum class Depth { k8, k16, kFloat };

// An array of height x width pixels of `channels` channels, as NumPy describes it: the
// first channel of the first pixel and the steps in bytes between rows, pixels and
// channels, any of them negative.
struct View {
  char* data = nullptr;
  int64_t height = 0, width = 0, channels = 0;
  int64_t row_step = 0, pixel_step = 0, channel_step = 0;
};

struct Job {
  View in, out;
  Depth depth = Depth::k8;
  bool premultiplied = false;
  int threads = 0;  // 0: oneTBB's default, all cores
  OffsetInfo info;  // for a layer of in's size, read in place
};

// Renders job.in into job.out, which have the same size and channels and do not overlap.
// Throws std::bad_alloc when scratch rows cannot be had, and what oneTBB throws when it
// cannot start its threads.
void Render(const Job& job);

}  // namespace python_render
