#include "frei0r_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace frei0r_mapping {
namespace {

// Degrees to the host's 16.16 fixed-point angle, rounded to the nearest value as the
// host's angle control stores what is typed. The mapping keeps Direction within the
// fixed-point range.
PF_Fixed FixedDegrees(double degrees) {
  constexpr double kLowest = std::numeric_limits<PF_Fixed>::min();
  constexpr double kHighest = std::numeric_limits<PF_Fixed>::max();
  return static_cast<PF_Fixed>(std::clamp(std::round(degrees * 65536.0), kLowest, kHighest));
}

}  // namespace

void MakeEngineRecords(const frei0r_params::Values& values, double time, int32_t width,
                       int32_t height, uint32_t* pixels, EngineRecords& r) {
  const frei0r_time::FrameTime frame_time =
      frei0r_time::FromHostTime(time, values.milliseconds ? 1000.0 : 1.0);
  std::memset(&r.in_data, 0, sizeof(r.in_data));
  r.in_data.current_time = frame_time.current_time;
  r.in_data.time_step = 1;
  r.in_data.time_scale = frame_time.time_scale;
  r.in_data.width = width;
  r.in_data.height = height;
  r.in_data.downsample_x = PF_RationalScale{1, 1};
  r.in_data.downsample_y = PF_RationalScale{1, 1};

  std::memset(r.defs, 0, sizeof(r.defs));
  r.defs[PARAM_DISTANCE].u.fs_d.value = values.distance;
  r.defs[PARAM_DIRECTION].u.ad.value = FixedDegrees(values.direction);
  r.defs[PARAM_SPEED].u.fs_d.value = values.speed;
  r.defs[PARAM_TILING].u.pd.value = values.tiling;
  r.params[PARAM_INPUT] = nullptr;
  for (int i = PARAM_DISTANCE; i <= PARAM_TILING; ++i) r.params[i] = &r.defs[i];

  std::memset(&r.src, 0, sizeof(r.src));
  r.src.data = pixels;
  r.src.rowbytes = width * 4;
  r.src.width = width;
  r.src.height = height;
}

}  // namespace frei0r_mapping
