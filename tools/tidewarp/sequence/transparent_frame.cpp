#include "transparent_frame.h"

#include <cmath>
#include <cstdio>

#include "frame_plan.h"

namespace tidewarp {
namespace {

template <typename Pixel>
bool AnyAlpha(const headless::Image& image) {
  for (int32_t y = 0; y < image.height(); ++y) {
    const Pixel* row = &image.At<Pixel>(0, y);
    for (int32_t x = 0; x < image.width(); ++x) {
      if (row[x].alpha > 0) return true;
    }
  }
  return false;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

bool HasCoverage(const headless::Image& image) {
  switch (image.depth()) {
    case headless::Depth::k8:
      return AnyAlpha<PF_Pixel>(image);
    case headless::Depth::k16:
      return AnyAlpha<PF_Pixel16>(image);
    case headless::Depth::kFloat:
      return AnyAlpha<PF_PixelFloat>(image);
  }
  return true;
}

std::string TransparentFrameWarning(const RenderOptions& options,
                                    const headless::ParamValues& values, int number) {
  const int64_t origin = TimeOriginFrame(options);
  const double seconds = static_cast<double>(number - origin) * options.time.time_step /
                         static_cast<double>(options.time.time_scale);
  const double travel = values.distance + values.speed * seconds;
  std::string text = "tidewarp: warning: frame " + std::to_string(number) +
                     " came out fully transparent from an input that is not: ";
  // Time 0 at frame 0 with footage numbered from far beyond it: the motion started long
  // before the first frame rendered.
  if (values.speed != 0 && options.time_origin == TimeOrigin::kZero && options.frame > 0) {
    text += "with time 0 at frame 0 it is " + Fixed(seconds, 1) + " s into the motion, " +
            Fixed(std::abs(travel), 0) +
            " px away, off the layer; --time-origin first starts the motion at the first "
            "frame rendered";
  } else {
    text += "it is " + Fixed(std::abs(travel), 0) + " px away, off the layer";
  }
  return text + " (said for the first such frame only)\n";
}

}  // namespace tidewarp
