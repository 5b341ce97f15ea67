#include "frei0r_mapping_values.h"

#include <algorithm>
#include <cmath>

#include "param_table.h"
#include "tiling.h"

namespace frei0r_params {
namespace {

// The explanations state the mapping and the ranges of the shared table; a test holds
// them to it.
constexpr Info kInfo[kCount] = {
    {params::kDistance.name, Type::Double,
     "Pixels at full resolution = 100000 x value, the value taken modulo 1 into -0.5 to 0.5 "
     "(-12.5 px is 0.999875), to 1/10000 px, within -30000 to 30000 (default 0)"},
    {params::kDirection.name, Type::Double,
     "Degrees clockwise from the top (0 moves the image up, 90 right) = 100000 x value, the "
     "value taken modulo 1 into -0.5 to 0.5, to 1/10000 degree, within -32768 to 32768 "
     "(default 90 degrees, 0.0009)"},
    {params::kSpeed.name, Type::Double,
     "Pixels per second added to Distance as time goes on = 100000 x value, the value taken "
     "modulo 1 into -0.5 to 0.5, to 1/10000 px/s, within -30000 to 30000 (default 0)"},
    {params::kTiling.name, Type::Double,
     "Edge mode by quarters of the value: below 0.25 Off, below 0.5 Repeat (default, 0.375), "
     "below 0.75 Mirror, from 0.75 Slide"},
    {"Milliseconds", Type::Bool,
     "Whether the host passes the time in milliseconds (ffmpeg) rather than seconds, the "
     "frei0r rule (MLT, GStreamer; default)"},
    {"Threads", Type::Double,
     "Threads over the frame's rows = 1000 x value, rounded, 0 to 1000: 0 as many as the "
     "machine has (default), 0.001 the host's thread alone"},
};

struct Linear {
  double min, max;
};

Linear RangeOf(int index) {
  switch (index) {
    case kDistance:
      return {params::kDistance.valid_min, params::kDistance.valid_max};
    case kSpeed:
      return {params::kSpeed.valid_min, params::kSpeed.valid_max};
    default:
      return {kDirectionMin, kDirectionMax};
  }
}

// The nearest multiple of 1/10000: the count is a whole number below 2^53, and its
// division by 10000 (both exact) is correctly rounded, as the reading of the decimal is.
double TenThousandths(double x) {
  return std::round(x * 1e4) / 1e4;
}

}  // namespace

const Info* InfoOf(int index) {
  return index >= 0 && index < kCount ? &kInfo[index] : nullptr;
}

Values Defaults() {
  Values v;
  v.distance = params::kDistance.dephault;
  v.direction = params::kDirection.dephault_degrees;
  v.speed = params::kSpeed.dephault;
  v.tiling = params::kTiling.dephault;
  v.milliseconds = false;
  v.threads = 0;
  return v;
}

double FromFrei0r(int index, double v) {
  switch (index) {
    case kDistance:
    case kDirection:
    case kSpeed: {
      const Linear range = RangeOf(index);
      if (v > 1.0) return range.max;
      if (v < -0.5) return range.min;
      // v - 1 is exact for v from 0.5 to 1.
      const double turn = v > 0.5 ? v - 1.0 : v;
      return std::clamp(TenThousandths(kFactor * turn), range.min, range.max);
    }
    case kTiling:
      return 1 + std::min(3.0, std::floor(std::clamp(v, 0.0, 1.0) * 4.0));
    case kThreads:
      return std::round(std::clamp(v, 0.0, 1.0) * kThreadsFactor);
    default:
      return 0.0;
  }
}

double ToFrei0r(int index, double x) {
  switch (index) {
    case kDistance:
    case kDirection:
    case kSpeed:
      return x >= 0.0 ? x / kFactor : 1.0 + x / kFactor;
    case kTiling:
      return (x - 0.5) / 4.0;
    case kThreads:
      return x / kThreadsFactor;
    default:
      return 0.0;
  }
}

void SetValue(Values& values, int index, double v) {
  if (std::isnan(v)) return;
  switch (index) {
    case kDistance:
      values.distance = FromFrei0r(index, v);
      break;
    case kDirection:
      if (std::isfinite(v)) values.direction = FromFrei0r(index, v);
      break;
    case kSpeed:
      values.speed = FromFrei0r(index, v);
      break;
    case kTiling:
      values.tiling = static_cast<int32_t>(FromFrei0r(index, v));
      break;
    case kMilliseconds:
      values.milliseconds = v >= 0.5;
      break;
    case kThreads:
      values.threads = static_cast<int32_t>(FromFrei0r(index, v));
      break;
    default:
      break;
  }
}

double GetValue(const Values& values, int index) {
  switch (index) {
    case kDistance:
      return ToFrei0r(index, values.distance);
    case kDirection:
      return ToFrei0r(index, values.direction);
    case kSpeed:
      return ToFrei0r(index, values.speed);
    case kTiling:
      return ToFrei0r(index, values.tiling);
    case kMilliseconds:
      return values.milliseconds ? 1.0 : 0.0;
    case kThreads:
      return ToFrei0r(index, values.threads);
    default:
      return 0.0;
  }
}

const char* TilingName(int32_t mode) {
  switch (mode) {
    case Off:
      return "off";
    case Repeat:
      return "repeat";
    case Mirror:
      return "mirror";
    case Slide:
      return "slide";
    default:
      return nullptr;
  }
}

}  // namespace frei0r_params
