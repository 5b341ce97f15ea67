#include "offset_info.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "param_index.h"
#include "tiling.h"

namespace {

constexpr double kSnap = 1.0 / 4096.0;                  // 0.000244140625
constexpr double kSnapHigh = 4095.0 / 4096.0;           // 0.999755859375
constexpr double kFixedToDegrees = 0.0000152587890625;  // 2^-16
constexpr double kDegreesToRadians = 0.017453292519943295;

double ResolutionFactor(const PF_RationalScale& s) {
  return static_cast<double>(s.num) / (s.den == 0 ? 1.0 : static_cast<double>(s.den));
}

// Reduces a displacement by whole periods (Repeat, Mirror), which leaves the picture as
// it is, or limits it to a little beyond the layer (everything else), past which Off
// shows nothing and Slide only the edge.
double WrapDisplacement(double v, int32_t n, int32_t tiling) {
  if (tiling == Repeat && n > 0) {
    v = std::fmod(v, static_cast<double>(n));
  } else if (tiling == Mirror && n > 0) {
    v = std::fmod(v, 2.0 * n);
  } else {
    const double b = static_cast<double>(n) + 2.0;
    if (v < -b) {
      v = -b;
    } else if (v > b) {
      v = b;
    }
  }
  // A NaN Distance or Speed, or an infinity that fmod turns into NaN, would leave no
  // whole number to shift by: such an axis does not move.
  return std::isfinite(v) ? v : 0.0;
}

// Splits the sampling position -v into a whole shift and a fraction, snapping a
// fraction within 1/4096 of a whole pixel to that pixel.
void SplitShift(double v, int32_t& shift, double& frac) {
  const double u = -v;
  double w = std::floor(u);
  double f = u - w;
  if (f < kSnap) {
    f = 0.0;
  } else if (f > kSnapHigh) {
    f = 0.0;
    w += 1.0;
  }
  // Exact below layer sides of 2^30; beyond, the shift saturates instead of overflowing.
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  shift = static_cast<int32_t>(std::clamp(w, kMin, kMax));
  frac = f;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

void BuildOffsetInfo(const PF_InData* in_data, PF_ParamDef* const* params, const PF_LayerDef* src,
                     const PF_LRect& src_rect, int32_t layer_width, int32_t layer_height,
                     OffsetInfo& offset_info) {
  const double distance = params[PARAM_DISTANCE]->u.fs_d.value;
  const double direction = static_cast<double>(params[PARAM_DIRECTION]->u.ad.value);
  const double speed = params[PARAM_SPEED]->u.fs_d.value;
  const int32_t tiling = params[PARAM_TILING]->u.pd.value;

  offset_info.tiling = tiling;

  const double time_scale =
      in_data->time_scale == 0 ? 1.0 : static_cast<double>(in_data->time_scale);
  const double t = static_cast<double>(in_data->current_time) / time_scale;
  const double d = t * speed + distance;

  const double theta = direction * kFixedToDegrees * kDegreesToRadians;
  const double sin_theta = std::sin(theta);
  const double cos_theta = std::cos(theta);

  const double kx = ResolutionFactor(in_data->downsample_x);
  const double ky = ResolutionFactor(in_data->downsample_y);

  // y grows downward, so 0 degrees (cos 1) moves the image up: clockwise from the top.
  const double dx = kx * (sin_theta * d);
  const double dy = ky * (cos_theta * (-d));

  SplitShift(WrapDisplacement(dx, layer_width, tiling), offset_info.shift_x, offset_info.frac_x);
  SplitShift(WrapDisplacement(dy, layer_height, tiling), offset_info.shift_y, offset_info.frac_y);
  offset_info.whole_shift = offset_info.frac_x == 0.0 && offset_info.frac_y == 0.0;

  offset_info.src = src;
  offset_info.src_left = src_rect.left;
  offset_info.src_top = src_rect.top;
  if (src != nullptr) {
    // The rectangle's sides are differenced in 64 bits: a degenerate rectangle from the
    // host must not overflow.
    offset_info.src_width =
        std::min(src->width, ClampToInt32(int64_t{src_rect.right} - src_rect.left));
    offset_info.src_height =
        std::min(src->height, ClampToInt32(int64_t{src_rect.bottom} - src_rect.top));
  } else {
    offset_info.src_width = 0;
    offset_info.src_height = 0;
  }
  offset_info.layer_width = layer_width;
  offset_info.layer_height = layer_height;
}
