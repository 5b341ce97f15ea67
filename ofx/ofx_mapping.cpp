#include "ofx_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host_time.h"
#include "host_values.h"
#include "param_table.h"

namespace ofx_mapping {
namespace {

// A render scale as the engine's rational downsample: the exact fraction where the scale
// is one with a denominator up to 65536 (1, 1/2, 1/3, ...), otherwise the nearest 2^-20.
// A scale that is not positive and finite is 1.
PF_RationalScale Downsample(double scale) {
  if (!(scale > 0.0 && scale <= 1e6)) return PF_RationalScale{1, 1};
  const host_time::FrameTime f = host_time::FromHostTime(scale, 1.0);
  if (f.current_time <= 0) return PF_RationalScale{1, 1};
  return PF_RationalScale{f.current_time, f.time_scale};
}

int ToInt(double v) {
  constexpr double kMin = std::numeric_limits<int>::min();
  constexpr double kMax = std::numeric_limits<int>::max();
  return static_cast<int>(std::clamp(v, kMin, kMax));
}

}  // namespace

double UsableFrameRate(double rate) {
  return rate > 0.0 && std::isfinite(rate) ? rate : kFallbackFrameRate;
}

void MakeEngineRecords(const Values& values, OfxTime time, double frame_rate,
                       const OfxPointD& render_scale, EngineRecords& r) {
  std::memset(&r, 0, sizeof(r));
  // Time in frames over frames a second: the seconds, found as an exact fraction where
  // there is one, so that frame N at 30000/1001 fps is N x 1001 / 30000 s exactly.
  const host_time::FrameTime t =
      host_time::FromHostTime(std::isfinite(time) ? time : 0.0, UsableFrameRate(frame_rate));
  r.in_data.current_time = t.current_time;
  r.in_data.time_step = 1;
  r.in_data.time_scale = t.time_scale;
  r.in_data.downsample_x = Downsample(render_scale.x);
  r.in_data.downsample_y = Downsample(render_scale.y);

  // An index outside the choices behaves as Off, as any unknown mode does in the engine.
  host_values::SetControls(
      r,
      host_values::Clamp(values.distance, params::kDistance.valid_min, params::kDistance.valid_max),
      host_values::FixedDegrees(values.direction),
      host_values::Clamp(values.speed, params::kSpeed.valid_min, params::kSpeed.valid_max),
      values.tiling >= 0 && values.tiling < params::kTiling.num_choices ? values.tiling + 1 : Off);
}

OfxRectI PixelRect(const OfxRectD& c, const OfxPointD& scale, double par) {
  const double sx = scale.x / (par > 0.0 && std::isfinite(par) ? par : 1.0);
  const double sy = scale.y;
  const double x1 = std::floor(c.x1 * sx), y1 = std::floor(c.y1 * sy);
  const double x2 = std::ceil(c.x2 * sx), y2 = std::ceil(c.y2 * sy);
  if (!(std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2)) ||
      !(x2 > x1 && y2 > y1)) {
    return OfxRectI{0, 0, 0, 0};
  }
  return OfxRectI{ToInt(x1), ToInt(y1), ToInt(x2), ToInt(y2)};
}

}  // namespace ofx_mapping
