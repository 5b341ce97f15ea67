// --chunk K/N: one of N contiguous chunks of a render's frame range, as the tasks of a job
// array render them, each frame in exactly one chunk.
#pragma once

#include <string>
#include <utility>

namespace tidewarp {

// Chunk `index` (from 0, as job array task ids count) of `count` contiguous chunks of a
// frame range, their sizes at most one apart, the longer ones first.
struct FrameChunk {
  int index = 0;
  int count = 1;
  int whole_first = 0;
  int whole_frames = 1;
};

// "K/N" as --chunk takes it, applied to the range `first`, `frames`: the chunk's first frame
// and frame count. Throws UsageError.
FrameChunk ParseChunk(const std::string& text, int first, int frames);
// The first frame and frame count of `chunk`.
std::pair<int, int> ChunkFrames(const FrameChunk& chunk);

}  // namespace tidewarp
