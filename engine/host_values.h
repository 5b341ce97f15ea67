// Host values as the engine's parameter records take them, for the bindings: the records
// a binding fills for one frame, the controls set in them as the host plug-in's controls
// hold their values, and, for hosts that hand over any double (keyframe interpolation and
// expressions reach far beyond the controls' ranges), the angle as the host plug-in's
// 16.16 fixed point and a value kept within a control's range.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ae_effect.h"
#include "host_time.h"
#include "offset_info.h"
#include "param_index.h"

namespace host_values {

// What the engine's BuildOffsetInfo reads of a frame, filled as the host plug-in's host
// fills it. `src` is the source layer for the bindings that render through FillFunc.
struct EngineRecords {
  PF_InData in_data;
  PF_ParamDef defs[PARAM_COUNT];
  PF_ParamDef* params[PARAM_COUNT];
  PF_LayerDef src;
};

// A frame at full resolution (no downsample) of width x height at the time `t`, as the
// bindings whose hosts always render whole frames fill it; everything else in `in_data` is 0.
inline void SetFullFrame(EngineRecords& r, const host_time::FrameTime& t, int32_t width,
                         int32_t height) {
  std::memset(&r.in_data, 0, sizeof(r.in_data));
  r.in_data.current_time = t.current_time;
  r.in_data.time_step = 1;
  r.in_data.time_scale = t.time_scale;
  r.in_data.width = width;
  r.in_data.height = height;
  r.in_data.downsample_x = PF_RationalScale{1, 1};
  r.in_data.downsample_y = PF_RationalScale{1, 1};
}

// The four controls in their records, and every parameter pointing at its record (the
// input's is empty: the bindings hand over their pixels apart from the parameters).
inline void SetControls(EngineRecords& r, double distance, PF_Fixed direction, double speed,
                        int32_t tiling) {
  r.defs[PARAM_DISTANCE].u.fs_d.value = distance;
  r.defs[PARAM_DIRECTION].u.ad.value = direction;
  r.defs[PARAM_SPEED].u.fs_d.value = speed;
  r.defs[PARAM_TILING].u.pd.value = tiling;
  for (int i = 0; i < PARAM_COUNT; ++i) r.params[i] = &r.defs[i];
}

// The engine's record of a render whose output is the whole of `source`'s layer, its first
// pixel the layer's: what a binding that hands over one frame at a time renders.
inline OffsetInfo WholeLayerOffset(const EngineRecords& r, const PF_LayerDef& source) {
  OffsetInfo info;
  std::memset(&info, 0, sizeof(info));
  BuildOffsetInfo(&r.in_data, r.params, &source, PF_LRect{0, 0, source.width, source.height},
                  source.width, source.height, info);
  info.out_left = 0;
  info.out_top = 0;
  return info;
}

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
