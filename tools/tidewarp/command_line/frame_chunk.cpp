#include "frame_chunk.h"

#include <algorithm>
#include <cstdint>

#include "errors.h"
#include "value_parsing.h"

namespace tidewarp {

FrameChunk ParseChunk(const std::string& text, int first, int frames) {
  const size_t slash = text.find('/');
  const auto index = WholeNumber<int>(text.substr(0, slash));
  const auto count =
      slash == std::string::npos ? std::nullopt : WholeNumber<int>(text.substr(slash + 1));
  if (!index || !count || *index < 0 || *count < 1) {
    throw UsageError("--chunk " + Quoted(text) +
                     " is not K/N, chunk K of N counted from 0, such as 0/8 to 7/8");
  }
  if (*index >= *count) {
    throw UsageError("--chunk " + text +
                     ": chunks are counted from 0, as job array task ids "
                     "are, so the chunks of " +
                     std::to_string(*count) + " are 0/" + std::to_string(*count) + " to " +
                     std::to_string(*count - 1) + "/" + std::to_string(*count));
  }
  if (*count > frames) {
    throw UsageError("--chunk " + text + ": the range has " + std::to_string(frames) +
                     (frames == 1 ? " frame" : " frames") + ", too few for " +
                     std::to_string(*count) + " chunks (give --frames the whole range)");
  }
  return FrameChunk{*index, *count, first, frames};
}

std::pair<int, int> ChunkFrames(const FrameChunk& chunk) {
  // The first `frames % count` chunks take one frame more.
  const int64_t base = chunk.whole_frames / chunk.count, extra = chunk.whole_frames % chunk.count;
  const int64_t start = chunk.index * base + std::min<int64_t>(chunk.index, extra);
  const int64_t size = base + (chunk.index < extra ? 1 : 0);
  return {static_cast<int>(chunk.whole_first + start), static_cast<int>(size)};
}

}  // namespace tidewarp
