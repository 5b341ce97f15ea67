// Each frame of a render by its index in the run: its frame number and its input and output
// file names, made one at a time as they are rendered. Nothing is made up front, so a run
// of two billion frames costs no more to start than a run of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_pattern.h"
#include "render_options.h"

namespace tidewarp {

struct Frame {
  int number;  // its time is number * time_step in units of time_scale
  std::string input;
  std::string output;
};

// The frames of a render, with the frame numbers put into numbered file names.
class FramePlan {
 public:
  // Throws UsageError for a malformed frame number in INPUT or OUTPUT.
  explicit FramePlan(const RenderOptions& options);
  int count() const { return count_; }
  // Whether INPUT and OUTPUT hold a frame number; an INPUT without one is a still, the
  // same file for every frame.
  bool numbered_input() const { return input_pattern_.has_value(); }
  bool numbered_output() const { return output_pattern_.has_value(); }
  // Frame `index` of the run, 0 to count() - 1.
  Frame At(int index) const;

 private:
  std::string input_, output_;
  std::optional<FramePattern> input_pattern_, output_pattern_;
  int first_;
  int count_;
};

// The frame number at which time is 0, as --time-origin says: 0, the first frame rendered
// or the frame given.
int32_t TimeOriginFrame(const RenderOptions& options);

// The note for a render whose first frame lies a second or more from time 0 while Speed
// moves the image (`distance` and `speed` as the module takes them, in pixels and pixels a
// second): footage numbered from 1001 at time origin 0 starts far into the motion, in every
// Tiling mode. Empty when there is nothing to say.
std::string TimeOriginNote(const RenderOptions& options, double distance, double speed);

// Frame numbers, ascending, as a short list of runs: "3, 7 to 9".
std::string FrameNumberList(const std::vector<int>& numbers);

}  // namespace tidewarp
