#include "mlt_mapping.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <numeric>

#include "host_time.h"
#include "host_values.h"
#include "param_table.h"

namespace mlt_mapping {

Values Defaults() {
  return Values{params::kDistance.dephault,
                static_cast<double>(params::kDirection.dephault_degrees), params::kSpeed.dephault,
                params::kTiling.dephault};
}

int32_t TilingFromName(const char* name) {
  if (name == nullptr) return Off;
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(kTilingNames)); ++i) {
    if (strcasecmp(name, kTilingNames[i]) == 0) return Off + i;
  }
  return Off;
}

void FrameTime(int64_t position, int rate_num, int rate_den, int32_t& current_time,
               uint32_t& time_scale) {
  if (rate_num <= 0 || rate_den <= 0) {
    rate_num = kFallbackRateNum;
    rate_den = kFallbackRateDen;
  }
  // position x den / num, reduced: num and den first, then the count against the scale.
  const int64_t g = std::gcd(int64_t{rate_num}, int64_t{rate_den});
  const int64_t scale = rate_num / g;
  int64_t count = 0;
  if (!__builtin_mul_overflow(position, int64_t{rate_den} / g, &count)) {
    const int64_t h = std::gcd(count, scale);  // at least 1: scale is positive
    const int64_t c = count / h;
    if (c >= std::numeric_limits<int32_t>::min() && c <= std::numeric_limits<int32_t>::max()) {
      current_time = static_cast<int32_t>(c);
      time_scale = static_cast<uint32_t>(scale / h);
      return;
    }
  }
  const host_time::FrameTime t = host_time::FromHostTime(static_cast<double>(position),
                                                         static_cast<double>(rate_num) / rate_den);
  current_time = t.current_time;
  time_scale = t.time_scale;
}

PF_RationalScale Downsample(int32_t size, int full) {
  if (size <= 0 || full <= 0) return PF_RationalScale{1, 1};
  const int32_t g = std::gcd(size, int32_t{full});
  return PF_RationalScale{size / g, static_cast<uint32_t>(full / g)};
}

void MakeEngineRecords(const Values& values, const Frame& frame, void* pixels, EngineRecords& r) {
  std::memset(&r, 0, sizeof(r));
  FrameTime(frame.position, frame.rate_num, frame.rate_den, r.in_data.current_time,
            r.in_data.time_scale);
  r.in_data.time_step = 1;
  r.in_data.width = frame.profile_width;
  r.in_data.height = frame.profile_height;
  r.in_data.downsample_x = Downsample(frame.width, frame.profile_width);
  r.in_data.downsample_y = Downsample(frame.height, frame.profile_height);

  host_values::SetControls(
      r,
      host_values::Clamp(values.distance, params::kDistance.valid_min, params::kDistance.valid_max),
      host_values::FixedDegrees(values.direction),
      host_values::Clamp(values.speed, params::kSpeed.valid_min, params::kSpeed.valid_max),
      values.tiling);

  r.src.data = pixels;
  r.src.rowbytes = frame.width * 4;
  r.src.width = frame.width;
  r.src.height = frame.height;
}

}  // namespace mlt_mapping
