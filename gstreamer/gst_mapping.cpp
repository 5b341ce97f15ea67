#include "gst_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gst_mapping {
namespace {

void SetBounded(double& field, double v, const DoubleRange& range) {
  if (std::isnan(v)) return;
  field = std::clamp(v, range.min, range.max);
}

}  // namespace

Values Defaults() {
  return Values{kDistanceRange.dephault, kDirectionRange.dephault, kSpeedRange.dephault,
                params::kTiling.dephault};
}

void SetDistance(Values& values, double v) {
  SetBounded(values.distance, v, kDistanceRange);
}
void SetDirection(Values& values, double v) {
  SetBounded(values.direction, v, kDirectionRange);
}
void SetSpeed(Values& values, double v) {
  SetBounded(values.speed, v, kSpeedRange);
}
void SetTiling(Values& values, int32_t mode) {
  for (const TilingChoice& c : kTiling) {
    if (c.mode == mode) values.tiling = mode;
  }
}

host_time::FrameTime TimeOf(uint64_t stream_time_ns, bool valid) {
  if (!valid) return host_time::FrameTime{0, 1};
  // Nanoseconds are exact in a double for 104 days of stream; the finder rounds beyond.
  return host_time::FromHostTime(static_cast<double>(stream_time_ns), 1e9);
}

const Layout* LayoutNamed(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Layout& l : kLayouts) {
    if (std::strcmp(l.name, name) == 0) return &l;
  }
  return nullptr;
}

void MakeEngineRecords(const Values& values, const host_time::FrameTime& time, int32_t width,
                       int32_t height, EngineRecords& r) {
  host_values::SetFullFrame(r, time, width, height);

  // The properties keep Direction within the fixed-point range.
  std::memset(r.defs, 0, sizeof(r.defs));
  host_values::SetControls(r, values.distance, host_values::FixedDegrees(values.direction),
                           values.speed, values.tiling);
}

}  // namespace gst_mapping
