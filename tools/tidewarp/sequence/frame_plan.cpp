#include "frame_plan.h"

#include <cmath>
#include <cstdio>

namespace tidewarp {

FramePlan::FramePlan(const RenderOptions& options)
    : input_(options.input),
      output_(options.output),
      input_pattern_(FramePattern::Find(options.input, "INPUT")),
      output_pattern_(FramePattern::Find(options.output, "OUTPUT")),
      first_(options.frame),
      count_(options.frames) {}

Frame FramePlan::At(int index) const {
  const int n = first_ + index;
  return Frame{n, input_pattern_ ? input_pattern_->Format(n) : input_,
               output_pattern_ ? output_pattern_->Format(n) : output_};
}

int32_t TimeOriginFrame(const RenderOptions& options) {
  switch (options.time_origin) {
    case TimeOrigin::kZero:
      break;
    case TimeOrigin::kFirst:
      return options.frame;
    case TimeOrigin::kFrame:
      return options.time_origin_frame;
  }
  return 0;
}

std::string FrameNumberList(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += " to " + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

std::string TimeOriginNote(const RenderOptions& options, double distance, double speed) {
  if (speed == 0) return "";
  // A chunk's first frame is not the run's: the note is about the whole range.
  const int64_t first = options.chunk ? options.chunk->whole_first : options.frame;
  const int64_t origin = TimeOriginFrame(options);
  const double seconds = static_cast<double>(first - origin) * options.time.time_step /
                         static_cast<double>(options.time.time_scale);
  if (!(std::abs(seconds) >= 1.0)) return "";
  char text[400];
  std::snprintf(text, sizeof text,
                "tidewarp: note: time 0 is at frame %lld%s, so the first frame, %lld, is %.1f s "
                "into the motion, the image %.0f px away; --time-origin first "
                "starts the motion at the first frame rendered",
                static_cast<long long>(origin),
                options.time_origin == TimeOrigin::kZero ? "" : " (--time-origin)",
                static_cast<long long>(first), seconds, std::abs(distance + speed * seconds));
  return text;
}

}  // namespace tidewarp
