#include "time_base.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "errors.h"
#include "value_parsing.h"

namespace tidewarp {

TimeBase TimeBaseOf(double fps) {
  if (!std::isfinite(fps) || !(fps >= kMinFps) || fps > kMaxFps) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", fps);
    throw UsageError(std::string("--fps: ") + text + " is not a frame rate from 0.001 to 1000000");
  }
  // Whole and NTSC rates from 1 frame a second up; below, thousandths, of which the
  // lowest rate is still one (1/1000).
  const double whole = std::round(fps);
  if (whole >= 1 && std::abs(fps - whole) < 1e-9) {
    return TimeBase{static_cast<uint32_t>(whole), 1};
  }
  const double ntsc = std::round(fps * 1.001);
  if (ntsc >= 1 && std::abs(fps * 1.001 - ntsc) < 0.0015) {
    return TimeBase{static_cast<uint32_t>(ntsc * 1000), 1001};
  }
  const uint32_t scale = static_cast<uint32_t>(std::round(fps * 1000));
  if (scale == 0) throw UsageError("--fps " + NumberText(fps) + " is too small");
  const uint32_t divisor = std::gcd(scale, 1000u);
  return TimeBase{scale / divisor, static_cast<int32_t>(1000 / divisor)};
}

}  // namespace tidewarp
