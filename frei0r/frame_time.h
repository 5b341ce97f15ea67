// The host's time of a frame as the engine takes it: a whole count of units and the
// units in a second.
#pragma once

#include <cstdint>

namespace frei0r_time {

struct FrameTime {
  int32_t current_time;
  uint32_t time_scale;  // at least 1
};

// The largest time scale recovered as an exact fraction. Frame times are whole multiples
// of a frame duration such as 1/24 or 1001/30000 s, whose denominators lie far below it.
constexpr uint32_t kMaxExactScale = 65536;

// A host passes the time of a frame as a double in its own unit (seconds or milliseconds):
// `host_time` / `units_per_second` seconds, rounded on the host's way. When that is within
// 1e-10 s of a fraction whose denominator is at most kMaxExactScale, the result is that
// fraction, exactly: the frame N / 24 s comes back as N / 24 (in lowest terms) however the
// host rounded it, so that the engine's division gives the same double as for a host that
// counts in frames. Distinct fractions with such denominators lie more than 2e-10 apart, so
// the one found is the only candidate. Any other time is rounded to the nearest 1/2^20 s,
// or a coarser power of two where the count would not fit 32 bits; a time that is not a
// number is 0.
FrameTime FromHostTime(double host_time, double units_per_second);

}  // namespace frei0r_time
