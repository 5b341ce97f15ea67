#include "frame_plan.h"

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

}  // namespace tidewarp
