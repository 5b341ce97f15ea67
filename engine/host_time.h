// The host's time of a frame as the engine takes it: a whole count of units and the
// units in a second, for the bindings whose hosts pass time as a double (frei0r, OpenFX,
// MLT, GStreamer, Python); the OpenFX plug-in finds its render scale with it too.
#pragma once

#include <cstdint>

namespace host_time {

struct FrameTime {
  int32_t current_time;
  uint32_t time_scale;  // at least 1
};

// The largest time scale recovered as an exact fraction. Frame times are whole multiples
// of a frame duration such as 1/24 or 1001/30000 s, whose denominators lie far below it.
constexpr uint32_t kMaxExactScale = 65536;

// Every frame of 24, 25, 30, 48, 50, 60, 120 fps and of their 1000/1001 rates lies on a
// multiple of 1/720000 s; the multiples lie 1.4 us apart.
constexpr uint32_t kFrameGrid = 720000;

// A host passes the time of a frame as a double in its own unit (seconds or milliseconds):
// `host_time` / `units_per_second` seconds, rounded on the host's way. The result is the
// fraction of a second that time stands for, exactly, in lowest terms, so that the
// engine's division gives the same double as for a host that counts in frames:
// - a time within 2e-9 s of a multiple of 1/kFrameGrid s is that multiple. GStreamer
//   passes its timestamps, whole nanoseconds cut down from the frame's exact time, in
//   seconds: the frame N / 24 s comes back as N / 24 although the host passed up to 1 ns
//   less. Any fraction with a denominator up to 65536 that is not such a multiple lies
//   further than that from every one, unless its denominator shares little with
//   720000 (a rate of some 700 frames to 1001 s and the like);
// - otherwise a time within 1e-10 s of a fraction whose denominator is at most
//   kMaxExactScale is that fraction (ffmpeg's and MLT's times are within 1e-15 s of the
//   frame's fraction). Distinct such fractions lie more than 2e-10 apart, so the one found
//   is the only candidate;
// - any other time is rounded to the nearest 1/2^20 s, or a coarser power of two where the
//   count would not fit 32 bits; a time that is not a number is 0.
FrameTime FromHostTime(double host_time, double units_per_second);

}  // namespace host_time
