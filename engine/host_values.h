// Host values as the engine's parameter records take them, for bindings whose hosts hand
// over any double (keyframe interpolation and expressions reach far beyond the controls'
// ranges): the angle as the host plug-in's 16.16 fixed point, and a value kept within a
// control's range.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "ae_effect.h"

namespace host_values {

// Degrees to the 16.16 fixed-point angle, to the nearest value. An angle beyond its range
// (about +-32768 degrees) is first brought within one turn, where it points the same way;
// one that is not finite is 0.
inline PF_Fixed FixedDegrees(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  constexpr double kLowest = std::numeric_limits<PF_Fixed>::min();
  constexpr double kHighest = std::numeric_limits<PF_Fixed>::max();
  double fixed = std::round(degrees * 65536.0);
  if (!(fixed >= kLowest && fixed <= kHighest)) {
    fixed = std::round(std::fmod(degrees, 360.0) * 65536.0);
  }
  return static_cast<PF_Fixed>(fixed);
}

// Within [low, high]. NaN stays NaN, which the engine reads as no movement on that axis.
inline double Clamp(double v, float low, float high) {
  if (std::isnan(v)) return v;
  return std::min<double>(std::max<double>(v, low), high);
}

}  // namespace host_values
