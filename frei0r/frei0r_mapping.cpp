#include "frei0r_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace frei0r_mapping {

void MakeEngineRecords(const frei0r_params::Values& values, double time, int32_t width,
                       int32_t height, uint32_t* pixels, EngineRecords& r) {
  const host_time::FrameTime frame_time =
      host_time::FromHostTime(time, values.milliseconds ? 1000.0 : 1.0);
  std::memset(&r.in_data, 0, sizeof(r.in_data));
  r.in_data.current_time = frame_time.current_time;
  r.in_data.time_step = 1;
  r.in_data.time_scale = frame_time.time_scale;
  r.in_data.width = width;
  r.in_data.height = height;
  r.in_data.downsample_x = PF_RationalScale{1, 1};
  r.in_data.downsample_y = PF_RationalScale{1, 1};

  // The mapping keeps Direction within the fixed-point range: the angle is rounded to the
  // nearest value, as the host's angle control stores what is typed.
  std::memset(r.defs, 0, sizeof(r.defs));
  host_values::SetControls(r, values.distance, host_values::FixedDegrees(values.direction),
                           values.speed, values.tiling);

  std::memset(&r.src, 0, sizeof(r.src));
  r.src.data = pixels;
  r.src.rowbytes = width * 4;
  r.src.width = width;
  r.src.height = height;
}

}  // namespace frei0r_mapping
