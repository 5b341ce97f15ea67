#include "frei0r_mapping.h"

#include <cstring>

namespace frei0r_mapping {

void MakeEngineRecords(const frei0r_params::Values& values, double time, int32_t width,
                       int32_t height, uint32_t* pixels, EngineRecords& r) {
  host_values::SetFullFrame(r, host_time::FromHostTime(time, values.milliseconds ? 1000.0 : 1.0),
                            width, height);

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
